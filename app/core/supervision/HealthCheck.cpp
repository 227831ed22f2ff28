/*
 * Prepares a health poll and judges its result without doing any network work. healthTarget()
 * supplies the address and the pid, the caller makes the request, and healthVerdict() compares the
 * reply with that pid. connectionAfterPoll() then merges the reply into the file's object.
 */
#include "HealthCheck.h"

#include "ServerConnection.h"
#include "core/JsonValues.h"

namespace velkora {

std::optional<HealthTarget> healthTarget(const QByteArray &connectionFile)
{
    const std::optional<QJsonObject> file = jsonObject(connectionFile);
    if (!file)
        return std::nullopt;
    const ServerConnection read = readConnection(*file);
    if (!read.adminPort || !read.pid)
        return std::nullopt;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/api/health").arg(*read.adminPort),
                   QUrl::StrictMode);
    // A port outside the valid range, such as 70000, makes the URL invalid and so gives no target.
    if (!url.isValid() || url.port() < 0)
        return std::nullopt;
    return HealthTarget{*file, url, *read.pid};
}

HealthVerdict healthVerdict(std::optional<int> statusCode, const QByteArray &body,
                            qint64 expectedPid)
{
    HealthVerdict verdict;
    // The parsed answer is kept even when the verdict is not running, for example with a JSON body
    // under status 500.
    if (!body.isEmpty())
        verdict.answer = jsonObject(body);
    if (!statusCode || *statusCode != 200 || !verdict.answer || verdict.answer->isEmpty())
        return verdict;
    const std::optional<qint64> pid = wholeNumber(verdict.answer->value(QStringLiteral("pid")));
    // Another process may answer on the same port, so a 200 counts only with the expected pid.
    verdict.running = pid && *pid == expectedPid;
    return verdict;
}

QJsonObject connectionAfterPoll(QJsonObject file, const std::optional<QJsonObject> &answer)
{
    if (answer) {
        const QJsonValue internet = answer->value(QStringLiteral("internet"));
        // A missing or non-object value leaves the file's own entry in place.
        if (internet.isObject())
            file.insert(QStringLiteral("internet"), internet);
    }
    return file;
}

} // namespace velkora
