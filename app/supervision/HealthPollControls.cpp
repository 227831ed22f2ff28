// VelkoraController: the health poll.
#include "VelkoraController.h"
#include "core/FileAccess.h"
#include "core/JsonValues.h"
#include "core/Logging.h"
#include "core/supervision/HealthCheck.h"
#include "platform/ProcessTable.h"
#include "supervision/HealthConnection.h"

#include <QFile>
#include <QLabel>

#include <utility>

using namespace velkora;

namespace {

// File times advance in coarse steps: a file changed within this much of its last read may
// carry the same time as the version read, so it is read again.
constexpr time_t uncertainSeconds = 1;

// The pid and admin port of a file that names a server, or nothing.
std::optional<std::pair<qint64, quint16>> namedServer(const QJsonObject &connectionFile)
{
    const ServerConnection named = readConnection(connectionFile);
    if (!named.pid || !named.adminPort || *named.adminPort < 1 || *named.adminPort > 65535)
        return std::nullopt;
    return std::pair{*named.pid, quint16(*named.adminPort)};
}

ProcessTable::Acceptance acceptedByNamedServer(const QJsonObject &connectionFile,
                                               const HealthConnection::Endpoints &endpoints)
{
    const auto named = namedServer(connectionFile);
    if (!named || endpoints.remote.port != named->second)
        return ProcessTable::Acceptance::Other;
    return ProcessTable::acceptedBy(named->first,
                                    textMember(connectionFile, QStringLiteral("processStart")),
                                    endpoints.local, endpoints.remote);
}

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
    ++connectionFileReading;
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
    health->get(
        quint16(target->url.port()),
        [weak, polled = *target,
         reading = connectionFileReading](const HealthConnection::Answer &answer) {
            if (weak)
                weak->finishPoll(polled, answer, reading);
        },
        [weak,
         file = target->file](const HealthConnection::Endpoints &endpoints) -> std::optional<bool> {
            if (!weak)
                return false;
            const ProcessTable::Acceptance accepted = acceptedByNamedServer(file, endpoints);
            if (accepted == ProcessTable::Acceptance::NotYetAccepted)
                return std::nullopt;
            if (accepted == ProcessTable::Acceptance::OurServer)
                weak->vouchedOnOpening = std::pair{file, endpoints.connection};
            return accepted == ProcessTable::Acceptance::OurServer;
        });
}

void VelkoraController::finishPoll(const HealthTarget &target,
                                   const HealthConnection::Answer &answer, quint64 reading)
{
    // Contents of one reading of the file are the same; only others are compared.
    const auto sameFile = [&](quint64 otherReading, const QJsonObject &other) {
        return (reading != 0 && otherReading == reading) || other == target.file;
    };
    // The same file and the same answer make the same verdict and the same connection.
    if (!lastAnswer || lastAnswer->statusCode != answer.statusCode ||
        lastAnswer->body != answer.body || !sameFile(lastAnswer->reading, lastAnswer->file)) {
        const HealthVerdict verdict = healthVerdict(answer.statusCode, answer.body, target.pid);
        lastAnswer = AnsweredPoll{target.file,
                                  answer.statusCode,
                                  answer.body,
                                  verdict.running,
                                  connectionAfterPoll(target.file, verdict.answer),
                                  reading};
    }
    lastAnswer->reading = reading;
    const AnsweredPoll &last = *lastAnswer;
    checking = false;
    bool verdict = last.running;
    const std::optional<quint64> carrier =
        answer.endpoints ? std::optional(answer.endpoints->connection) : std::nullopt;
    const std::optional<std::pair<QJsonObject, quint64>> opened =
        std::exchange(vouchedOnOpening, std::nullopt);
    const bool vouchedAsItOpened =
        opened && carrier && opened->first == target.file && opened->second == *carrier;
    if (verdict && (!running || !vouchedFile || vouchedConnection != carrier ||
                    !sameFile(vouchedReading, *vouchedFile))) {
        // The answer repeats the pid, but anyone who listens on the port can say it: the socket
        // that accepted this connection tells who answered. It was asked as the connection
        // opened, before the request went out (a server may close after its answer); a
        // kept-alive connection that was checked needs no second look.
        verdict = vouchedAsItOpened ||
                  (answer.endpoints && namedServerAnswered(target.file, *answer.endpoints));
        if (verdict) {
            vouchedFile = target.file;
            vouchedConnection = carrier;
            vouchedReading = reading;
        } else if (refusedFile != target.file) {
            refusedFile = target.file;
            qCWarning(lcSupervision, "the health answer does not come from our server");
        }
    }
    if (!verdict) {
        vouchedFile.reset();
        vouchedConnection.reset();
    } else {
        vouchedReading = reading; // the file vouched for is this reading's
    }
    // An answer that is not our server's says nothing about the internet state.
    connection = verdict || !last.running ? last.connection : target.file;
    unresponsive = !verdict && !last.running && namedServerListens(target.file);
    takeHealthVerdict(verdict);
}

void VelkoraController::takeHealthVerdict(bool nowRunning)
{
    update(nowRunning);
    if (startWhenStopped && !running && !busy && !unresponsive) {
        startWhenStopped = false;
        startServer();
    }
    // Who got in is read at the poll, and only while the server runs.
    participantPanel->countParticipants();
    // A server that runs again, however it came back, has not stopped unexpectedly.
    if (running && !unexpectedStopLine.isEmpty()) {
        if (errorLine == unexpectedStopLine)
            setErrorLine(Message());
        unexpectedStopLine = {};
    }
    // Only the first verdict carries out a request that waited for it; a request made during a
    // run is carried out when that run ends, which knows what the run did.
    // The first verdict is also when a server wanted at launch is started, unless a quit waited.
    if (!std::exchange(verdictKnown, true)) {
        const bool quitWaited = terminationPending;
        carryOutPendingTermination(LifecycleMoment::FirstVerdict);
        if (!quitWaited)
            startAtLaunchIfWanted();
    }
}

bool VelkoraController::namedServerAnswered(const QJsonObject &connectionFile,
                                            const HealthConnection::Endpoints &endpoints)
{
    const auto named = namedServer(connectionFile);
    // The connection went to the admin port the file names.
    if (!named || endpoints.remote.port != named->second)
        return false;
    return ProcessTable::answeredByOurServer(
        named->first, textMember(connectionFile, QStringLiteral("processStart")), endpoints.local,
        endpoints.remote);
}

bool VelkoraController::namedServerIsOurs(const QJsonObject &connectionFile) const
{
    const std::optional<HealthConnection::Endpoints> kept =
        health ? health->answeredConnection() : std::nullopt;
    if (kept)
        return namedServerAnswered(connectionFile, *kept);
    // A server that closes after each answer leaves no connection to ask: then its process must
    // hold a listener that takes 127.0.0.1 on the port. While it does, no other user can bind
    // one that takes it too, so every new connection there reaches our server.
    return namedServerListens(connectionFile);
}

bool VelkoraController::namedServerListens(const QJsonObject &connectionFile)
{
    const auto named = namedServer(connectionFile);
    return named && ProcessTable::serverIsOurs(
                        named->first, textMember(connectionFile, QStringLiteral("processStart")),
                        named->second);
}
