// VelkoraController: the ports tried before a start, and the button that gets past a taken one.
#include "VelkoraController.h"
#include "core/Logging.h"
#include "core/network/PortChoice.h"
#include "core/network/ServerConfiguration.h"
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
// Waiting is counted in these steps: SIGKILL follows at the 100th look (5000 ms), giving up at the
// 140th (7000 ms).
constexpr int oldServerLookMs = 50;

} // namespace

QString VelkoraController::serverEntry() const
{
    // The runtime resolves the launcher's links and starts the server that lies beside it.
    const QString launcher =
        QFileInfo(QDir(root).filePath(QStringLiteral("launcher.mjs"))).canonicalFilePath();
    // canonicalFilePath() is empty when the launcher does not exist, and then there is no entry to
    // name either.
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
    const QString host = chosenHost();
    // Where the server binds each port: the participants' on the chosen host, the admin port on
    // this computer only. Both are tried, so that one round names every taken port.
    struct Try
    {
        bool adminField;
        quint16 port;
        QString host;
        std::optional<ProcessTable::Holder> holder;
    };
    QList<Try> taken;
    for (Try attempt : {Try{false, quint16(*participants), host, {}},
                        Try{true, quint16(*administration), thisMachineHost, {}}}) {
        if (ProcessTable::portState(attempt.host, attempt.port) != ProcessTable::PortState::Taken)
            continue;
        attempt.holder =
            ProcessTable::portHolder(attempt.host, attempt.port, serverEntry(), dataDirectory());
        qCWarning(lcSupervision, "port %d is taken; no start", int(attempt.port));
        taken.append(attempt);
    }
    if (taken.isEmpty())
        return true;

    Message line;
    for (const Try &attempt : taken)
        line += portTakenMessage(
            attempt.port, attempt.holder ? std::optional(attempt.holder->holder) : std::nullopt);
    setErrorLine(line);

    PortOffer offer;
    offer.line = line;
    // Stopping the old server of this data folder frees whatever it holds.
    for (const Try &attempt : taken) {
        if (attempt.holder && attempt.holder->isOurServer) {
            offer.oldServerPid = attempt.holder->holder.pid;
            offer.oldServerStart = attempt.holder->startTime;
            break;
        }
    }
    if (offer.oldServerPid == 0) {
        // Each taken port moves on to a free one that differs from the other field's port, as it
        // will be once the offer is taken.
        quint16 participantPort = quint16(*participants);
        for (const Try &attempt : taken) {
            const quint16 other = attempt.adminField ? participantPort : quint16(*administration);
            const QString where = attempt.host;
            const std::optional<quint16> next =
                nextFreePort(attempt.port, other, [where](quint16 candidate) {
                    return ProcessTable::portState(where, candidate) ==
                           ProcessTable::PortState::Free;
                });
            if (!next) {
                offer = PortOffer();
                offer.line = line;
                break;
            }
            if (attempt.adminField) {
                offer.adminPort = next;
            } else {
                offer.port = next;
                participantPort = *next;
            }
        }
    }
    if (offer.port || offer.adminPort || offer.oldServerPid > 0) {
        portOffer = offer;
        showPortOffer();
    }
    return false;
}

void VelkoraController::showPortOffer()
{
    if (!portFix)
        return;
    if (!portOffer) {
        portFix->hide();
        return;
    }
    const PortOffer &offer = *portOffer;
    if (offer.oldServerPid > 0)
        portFix->setText(L(QStringLiteral("Stop de oude server")));
    else if (offer.port && offer.adminPort)
        portFix->setText(L(QStringLiteral("Gebruik deelnemerspoort %1 en beheerpoort %2"))
                             .arg(*offer.port)
                             .arg(*offer.adminPort));
    else if (offer.port)
        portFix->setText(L(QStringLiteral("Gebruik deelnemerspoort %1")).arg(*offer.port));
    else
        portFix->setText(L(QStringLiteral("Gebruik beheerpoort %1")).arg(*offer.adminPort));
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
    // The button goes; the focus goes on to what the user does next, the start (and to Stop
    // once the server runs), not down the window.
    if (portFix && portFix->hasFocus())
        start->setFocus(Qt::OtherFocusReason);
    hidePortOffer();
    if (offer.oldServerPid > 0) {
        stopOldServer(offer.oldServerPid, offer.oldServerStart);
        return;
    }
    if (offer.port)
        port->setText(QString::number(*offer.port));
    if (offer.adminPort)
        adminPort->setText(QString::number(*offer.adminPort));
    startServer();
}

// Ends the old server as the launcher ends one: each signal only while the pid still names the
// process that started at `startTime`; then the start goes on.
void VelkoraController::stopOldServer(qint64 pid, quint64 startTime)
{
    busy = true;
    setErrorLine(Message());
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
            setErrorLine(Message(QStringLiteral("De server kon niet gestopt worden.")));
            return;
        }
        startServer();
    });
    wait->timer->start();
}
