// The health poll's decisions: what to ask, and whether the answer is our own server.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QUrl>

#include <optional>

namespace velkora {

// What a poll needs from "connection.json": the health address and the pid it must hear back.
struct HealthTarget
{
    QJsonObject file;
    QUrl url;
    qint64 pid = 0;
};

// Nothing when the file's text is not a JSON object, lacks a whole "adminPort" or "pid", or
// gives no valid address.
std::optional<HealthTarget> healthTarget(const QByteArray &connectionFile);

struct HealthVerdict
{
    bool running = false;
    std::optional<QJsonObject> answer;
};

// `statusCode` is nothing when no HTTP response came (refused, timed out, cut off).
HealthVerdict healthVerdict(std::optional<int> statusCode, const QByteArray &body,
                            qint64 expectedPid);

// The file's object with the answer's "internet" object in place of the file's, when the
// answer carries one.
QJsonObject connectionAfterPoll(QJsonObject file, const std::optional<QJsonObject> &answer);

} // namespace velkora
