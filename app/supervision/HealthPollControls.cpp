// VelkoraController: the health poll.
#include "FileAccess.h"
#include "JsonValues.h"
#include "Logging.h"
#include "VelkoraController.h"
#include "platform/ProcessTable.h"
#include "supervision/HealthCheck.h"
#include "supervision/HealthConnection.h"
#include "supervision/PollMemory.h"

#include <QFile>

#include <utility>

namespace {

// File times advance in coarse steps: a file changed within this much of its last read may
// carry the same time as the version read, so it is read again.
constexpr time_t uncertainSeconds = 1;

} // namespace

const std::optional<HealthTarget> &VelkoraController::connectionTarget()
{
    dataDirectory(); // brings the file's path up to date
    PollMemory::ConnectionFile &file = memory->file;
    const std::optional<FileIdentity> identity = fileIdentity(memory->dataDirectory.connectionFile);
    if (identity && file.identity == identity)
        return file.target; // unchanged since it was read: nothing to read or parse

    const timespec readAt = wallClockNow();
    const std::optional<QByteArray> bytes = readRegularFile(
        QFile::decodeName(memory->dataDirectory.connectionFile), maximumServerDataSize);
    file.target = bytes ? healthTarget(*bytes) : std::nullopt;
    ++file.generation;
    const bool settled =
        identity && (readAt.tv_sec - identity->modified.tv_sec > uncertainSeconds &&
                     readAt.tv_sec - identity->changed.tv_sec > uncertainSeconds);
    file.identity = bytes && settled ? identity : std::nullopt;
    return file.target;
}

const ServerConnection &VelkoraController::serverConnection()
{
    PollMemory::Connection &read = memory->connection;
    if (!read.known || !(read.object == connection)) {
        read.read = readConnection(connection);
        read.object = connection;
        read.known = true;
        ++read.generation;
    }
    return read.read;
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
        update(false);
        return;
    }

    QPointer<VelkoraController> weak(this);
    const quint64 fileGeneration = memory->file.generation;
    health->get(quint16(target->url.port()),
                [weak, polled = *target, fileGeneration](const HealthConnection::Answer &answer) {
                    if (weak)
                        weak->finishPoll(polled, fileGeneration, answer);
                });
}

void VelkoraController::finishPoll(const HealthTarget &target, quint64 fileGeneration,
                                   const HealthConnection::Answer &answer)
{
    // The same file and the same answer make the same verdict and the same connection.
    PollMemory::Answer &last = memory->answer;
    if (!last.known || last.fileGeneration != fileGeneration ||
        last.statusCode != answer.statusCode || last.body != answer.body) {
        const HealthVerdict verdict = healthVerdict(answer.statusCode, answer.body, target.pid);
        last.known = true;
        last.fileGeneration = fileGeneration;
        last.statusCode = answer.statusCode;
        last.body = answer.body;
        last.running = verdict.running;
        last.connection = connectionAfterPoll(target.file, verdict.answer);
    }
    checking = false;
    bool verdict = last.running;
    if (verdict && (!running || vouchedFile != fileGeneration)) {
        // The answer repeats the pid, but anyone who listens on the port can say it.
        verdict = namedServerIsOurs(target.file);
        vouchedFile = verdict ? fileGeneration : 0;
        if (!verdict && std::exchange(refusedFile, fileGeneration) != fileGeneration)
            qCWarning(lcSupervision, "the health answer does not come from our server");
    }
    if (!verdict)
        vouchedFile = 0;
    // An answer that is not our server's says nothing about the internet state.
    connection = verdict || !last.running ? last.connection : target.file;
    unresponsive = !verdict && !last.running && namedServerIsOurs(target.file);
    update(verdict);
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
