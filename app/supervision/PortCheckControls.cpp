// VelkoraController: the ports tried before a start, and the button that gets past a taken one.
#include "Logging.h"
#include "VelkoraController.h"
#include "network/PortChoice.h"
#include "network/ServerConfiguration.h"
#include "platform/ProcessTable.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <memory>

using namespace velkora;

namespace {

// An old server gets this long to end after SIGTERM, then this long after SIGKILL.
constexpr int oldServerGraceMs = 5000;
constexpr int oldServerKillWaitMs = 2000;
constexpr int oldServerLookMs = 50;

} // namespace

QString VelkoraController::serverEntry() const
{
    // The runtime resolves the launcher's links and starts the server that lies beside it.
    const QString launcher =
        QFileInfo(QDir(root).filePath(QStringLiteral("launcher.mjs"))).canonicalFilePath();
    if (launcher.isEmpty())
        return QString();
    return QFileInfo(launcher).dir().filePath(QStringLiteral("server.mjs"));
}

bool VelkoraController::portsAreFree()
{
    hidePortOffer();
    const std::optional<qint64> participants = parsePort(port->text());
    const std::optional<qint64> administration = parsePort(adminPort->text());
    if (!participants || !administration)
        return true; // saveConfiguration() refused these already
    const QString host = hosts.value(std::max(0, interface->currentIndex()));
    // Where the server binds each port: the participants' on the chosen host, the admin port on
    // this computer only.
    struct Try
    {
        bool adminField;
        quint16 port;
        quint16 other;
        QString host;
    };
    const Try tries[] = {
        {false, quint16(*participants), quint16(*administration), host},
        {true, quint16(*administration), quint16(*participants), thisMachineHost},
    };
    for (const Try &attempt : tries) {
        if (ProcessTable::portState(attempt.host, attempt.port) != ProcessTable::PortState::Taken)
            continue;
        const std::optional<ProcessTable::Holder> holder =
            ProcessTable::portHolder(attempt.host, attempt.port, serverEntry(), dataDirectory());
        setErrorLine(portTakenText(attempt.port,
                                   holder ? std::optional(holder->holder) : std::nullopt,
                                   &VelkoraController::L));
        qCWarning(lcSupervision, "port %d is taken; no start", int(attempt.port));
        PortOffer offer;
        offer.adminField = attempt.adminField;
        if (holder && holder->isOurServer) {
            offer.oldServerPid = holder->holder.pid;
            offer.oldServerStart = holder->startTime;
        } else {
            const QString where = attempt.host;
            offer.port = nextFreePort(attempt.port, attempt.other, [where](quint16 candidate) {
                return ProcessTable::portState(where, candidate) == ProcessTable::PortState::Free;
            });
        }
        if (offer.port || offer.oldServerPid > 0) {
            portOffer = offer;
            showPortOffer();
        }
        return false;
    }
    return true;
}

void VelkoraController::showPortOffer()
{
    if (!portFix)
        return;
    if (!portOffer) {
        portFix->hide();
        return;
    }
    portFix->setText(portOffer->oldServerPid > 0
                         ? L(QStringLiteral("Stop de oude server"))
                         : L(QStringLiteral("Gebruik poort %1")).arg(*portOffer->port));
    portFix->show();
}

void VelkoraController::hidePortOffer()
{
    portOffer.reset();
    if (portFix)
        portFix->hide();
}

void VelkoraController::usePortOffer()
{
    if (!portOffer || busy || running || unresponsive)
        return;
    const PortOffer offer = *std::exchange(portOffer, std::nullopt);
    hidePortOffer();
    if (offer.oldServerPid > 0) {
        stopOldServer(offer.oldServerPid, offer.oldServerStart);
        return;
    }
    (offer.adminField ? adminPort : port)->setText(QString::number(*offer.port));
    startServer();
}

// Ends the old server as the launcher ends one: each signal only while the pid still names the
// process that started at `startTime`; then the start goes on.
void VelkoraController::stopOldServer(qint64 pid, quint64 startTime)
{
    busy = true;
    setErrorLine(QString());
    update(running);
    ProcessTable::signalSameProcess(pid, startTime, SIGTERM);

    struct Wait
    {
        QTimer *timer = nullptr;
        int waitedMs = 0;
        bool killed = false;
    };
    const auto wait = std::make_shared<Wait>();
    wait->timer = new QTimer(this);
    wait->timer->setInterval(oldServerLookMs);
    connect(wait->timer, &QTimer::timeout, this, [this, wait, pid, startTime] {
        wait->waitedMs += oldServerLookMs;
        const bool gone = !ProcessTable::isSameProcess(pid, startTime);
        if (!gone && !wait->killed && wait->waitedMs >= oldServerGraceMs) {
            wait->killed = true;
            ProcessTable::signalSameProcess(pid, startTime, SIGKILL);
            return;
        }
        if (!gone && wait->waitedMs < oldServerGraceMs + oldServerKillWaitMs)
            return;
        wait->timer->deleteLater();
        busy = false;
        update(running);
        if (terminationPending) {
            carryOutPendingTermination(LifecycleMoment::RunEnded);
            return;
        }
        if (!gone) {
            setErrorLine(L(QStringLiteral("De server kon niet gestopt worden.")));
            return;
        }
        startServer();
    });
    wait->timer->start();
}
