// VelkoraController: the health poll.
#include "FileAccess.h"
#include "JsonValues.h"
#include "Logging.h"
#include "VelkoraController.h"
#include "platform/ProcessTable.h"
#include "supervision/HealthCheck.h"
#include "supervision/HealthConnection.h"

#include <QFile>
#include <QLabel>

#include <utility>

using namespace velkora;

namespace {

// File times advance in coarse steps: a file changed within this much of its last read may
// carry the same time as the version read, so it is read again.
constexpr time_t uncertainSeconds = 1;

} // namespace

const std::optional<HealthTarget> &VelkoraController::connectionTarget()
{
    const QByteArray &path = resolveDataFolder().connectionFile;
    const std::optional<FileIdentity> identity = fileIdentity(path);
    if (identity && connectionFileIdentity == identity)
        return connectionFileTarget; // unchanged since it was read: nothing to read or parse

    const timespec readAt = wallClockNow();
    const std::optional<QByteArray> bytes =
        readRegularFile(QFile::decodeName(path), maximumServerDataSize);
    connectionFileTarget = bytes ? healthTarget(*bytes) : std::nullopt;
    const bool settled =
        identity && (readAt.tv_sec - identity->modified.tv_sec > uncertainSeconds &&
                     readAt.tv_sec - identity->changed.tv_sec > uncertainSeconds);
    connectionFileIdentity = bytes && settled ? identity : std::nullopt;
    return connectionFileTarget;
}

const ServerConnection &VelkoraController::serverConnection()
{
    if (!connectionReading || connectionReading->object != connection)
        connectionReading = ConnectionReading{connection, readConnection(connection)};
    return connectionReading->read;
}

void VelkoraController::checkServer()
{
    if (checking || busy)
        return;
    checking = true;

    const std::optional<HealthTarget> &target = connectionTarget();
    if (!target || !health) {
        checking = false;
        unresponsive = false;
        takeHealthVerdict(false);
        return;
    }

    QPointer<VelkoraController> weak(this);
    health->get(quint16(target->url.port()),
                [weak, polled = *target](const HealthConnection::Answer &answer) {
                    if (weak)
                        weak->finishPoll(polled, answer);
                });
}

void VelkoraController::finishPoll(const HealthTarget &target,
                                   const HealthConnection::Answer &answer)
{
    // The same file and the same answer make the same verdict and the same connection.
    if (!lastAnswer || lastAnswer->file != target.file ||
        lastAnswer->statusCode != answer.statusCode || lastAnswer->body != answer.body) {
        const HealthVerdict verdict = healthVerdict(answer.statusCode, answer.body, target.pid);
        lastAnswer = AnsweredPoll{target.file, answer.statusCode, answer.body, verdict.running,
                                  connectionAfterPoll(target.file, verdict.answer)};
    }
    const AnsweredPoll &last = *lastAnswer;
    checking = false;
    bool verdict = last.running;
    if (verdict && (!running || vouchedFile != target.file)) {
        // The answer repeats the pid, but anyone who listens on the port can say it.
        verdict = namedServerIsOurs(target.file);
        if (verdict)
            vouchedFile = target.file;
        else if (refusedFile != target.file) {
            refusedFile = target.file;
            qCWarning(lcSupervision, "the health answer does not come from our server");
        }
    }
    if (!verdict)
        vouchedFile.reset();
    // An answer that is not our server's says nothing about the internet state.
    connection = verdict || !last.running ? last.connection : target.file;
    unresponsive = !verdict && !last.running && namedServerIsOurs(target.file);
    takeHealthVerdict(verdict);
}

void VelkoraController::takeHealthVerdict(bool nowRunning)
{
    update(nowRunning);
    // Who got in is read at the poll, and only while the server runs.
    countParticipants();
    // A server that runs again, however it came back, has not stopped unexpectedly.
    if (running && !unexpectedStopLine.isEmpty()) {
        if (errorLine == unexpectedStopLine)
            setErrorLine(QString());
        unexpectedStopLine.clear();
    }
    // Only the first verdict carries out a request that waited for it; a request made during a
    // run is carried out when that run ends, which knows what the run did.
    if (!std::exchange(verdictKnown, true))
        carryOutPendingTermination({}, false);
}

bool VelkoraController::namedServerIsOurs(const QJsonObject &connectionFile)
{
    const ServerConnection named = readConnection(connectionFile);
    if (!named.pid || !named.adminPort || *named.adminPort < 1 || *named.adminPort > 65535)
        return false;
    return ProcessTable::serverIsOurs(*named.pid,
                                      textMember(connectionFile, QStringLiteral("processStart")),
                                      quint16(*named.adminPort));
}
