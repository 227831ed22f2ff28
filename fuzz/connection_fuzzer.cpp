// The health poll: "connection.json", then the health answer's status and body.
// Input: connection file NUL status code (empty: no HTTP response) NUL answer body.
#include "FuzzInput.h"

#include "core/JsonValues.h"
#include "core/supervision/HealthCheck.h"
#include "core/supervision/ServerConnection.h"
#include "core/ui/StatusPresentation.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

using namespace velkora;

namespace {

// A whole number is a JSON number equal to it, and every integral number within 64 bits is one.
void checkWholeNumber(const QJsonValue &value)
{
    const std::optional<qint64> number = wholeNumber(value);
    if (number) {
        FUZZ_CHECK(value.isDouble());
        FUZZ_CHECK(double(*number) == value.toDouble());
    }
    const double d = value.toDouble();
    if (value.isDouble() && std::trunc(d) == d && std::fabs(d) < 9.2e18)
        FUZZ_CHECK(number && double(*number) == d);
}

void checkTarget(const QByteArray &fileBytes)
{
    const std::optional<QJsonObject> file = jsonObject(fileBytes);
    const std::optional<HealthTarget> target = healthTarget(fileBytes);
    if (file) {
        checkWholeNumber(file->value(QStringLiteral("adminPort")));
        checkWholeNumber(file->value(QStringLiteral("pid")));
    }
    const std::optional<qint64> port =
        file ? wholeNumber(file->value(QStringLiteral("adminPort"))) : std::nullopt;
    const std::optional<qint64> pid =
        file ? wholeNumber(file->value(QStringLiteral("pid"))) : std::nullopt;
    const bool usable = port && pid && *port >= 0 && *port <= 65535;
    FUZZ_CHECK(target.has_value() == usable);
    if (!target)
        return;
    FUZZ_CHECK(target->file == *file);
    FUZZ_CHECK(target->pid == *pid);
    FUZZ_CHECK(target->url.scheme() == QLatin1String("http"));
    FUZZ_CHECK(target->url.host() == QLatin1String("127.0.0.1"));
    FUZZ_CHECK(target->url.port() == *port);
    FUZZ_CHECK(target->url.path() == QLatin1String("/api/health"));
    FUZZ_CHECK(!target->url.hasQuery() && !target->url.hasFragment());
}

void checkVerdict(std::optional<int> status, const QByteArray &body, qint64 expectedPid)
{
    const HealthVerdict verdict = healthVerdict(status, body, expectedPid);
    const std::optional<QJsonObject> parsed = body.isEmpty() ? std::nullopt : jsonObject(body);
    FUZZ_CHECK(verdict.answer == parsed);
    std::optional<qint64> answeredPid;
    if (parsed) {
        checkWholeNumber(parsed->value(QStringLiteral("pid")));
        answeredPid = wholeNumber(parsed->value(QStringLiteral("pid")));
    }
    // Running exactly when our own server answered: 200 and the pid of the file.
    const bool ours = status == 200 && answeredPid == expectedPid;
    FUZZ_CHECK(verdict.running == ours);
}

// The members in their order. Compared this way rather than by look-up: Qt drops a U+FEFF from
// a parsed key but still sorts by it, so value(key()) can miss a member that is there.
QList<std::pair<QString, QJsonValue>> members(const QJsonObject &object)
{
    QList<std::pair<QString, QJsonValue>> result;
    for (auto member = object.begin(); member != object.end(); ++member)
        result.append({member.key(), member.value()});
    return result;
}

void checkAfterPoll(const QJsonObject &file, const std::optional<QJsonObject> &answer)
{
    const QJsonObject after = connectionAfterPoll(file, answer);
    const QString internet = QStringLiteral("internet");
    const QJsonValue answered =
        answer ? answer->value(internet) : QJsonValue(QJsonValue::Undefined);
    if (!answered.isObject()) {
        FUZZ_CHECK(after == file);
        return;
    }
    // Every member of the file but "internet" stays as it was; "internet" is the answer's.
    auto before = members(file);
    auto now = members(after);
    const auto isInternet = [&](const auto &member) { return member.first == internet; };
    // A member named "\uFEFFinternet" is handed out by Qt as "internet" too, so the file may
    // show more than one; the answer's is among them.
    FUZZ_CHECK(std::count_if(now.begin(), now.end(), isInternet) >= 1);
    FUZZ_CHECK(std::any_of(now.begin(), now.end(), [&](const auto &member) {
        return isInternet(member) && member.second == answered;
    }));
    before.removeIf(isInternet);
    now.removeIf(isInternet);
    FUZZ_CHECK(before == now);
}

// What the program takes from the merged connection, and what it shows for it.
void checkShown(const QJsonObject &connection)
{
    const ServerConnection read = readConnection(connection);
    // Whatever the file says, only a web page is ever opened.
    if (const std::optional<QUrl> page = adminPage(read)) {
        FUZZ_CHECK(page->isValid());
        FUZZ_CHECK(page->scheme() == QLatin1String("http") ||
                   page->scheme() == QLatin1String("https"));
    }
    const auto same = [](const QString &text) { return text; };
    for (const bool running : {false, true}) {
        for (const bool busy : {false, true}) {
            const StatusPresentation shown = statusPresentation(running, busy, read, same);
            // One of start and stop at most, and the network only while stopped and idle.
            FUZZ_CHECK(!(shown.start && shown.stop));
            FUZZ_CHECK(shown.network == (!running && !busy));
            // A public link and its copy button only while running, and never an empty one.
            FUZZ_CHECK(running || shown.publicUrl.isEmpty());
            FUZZ_CHECK(shown.internetCopy == (running && !shown.publicUrl.isEmpty()));
            FUZZ_CHECK(running || (!shown.livePort && !shown.liveAdminPort));
            FUZZ_CHECK(shown.productionName == read.productionName.value_or(QString()));
            FUZZ_CHECK(shown.internetTone != Tone::Green ||
                       (running && read.internet.state == QLatin1String("online")));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto input = fuzz::parts(data, size, 3);
    const QByteArray fileBytes(input[0].data(), qsizetype(input[0].size()));
    const QByteArray statusText(input[1].data(), qsizetype(input[1].size()));
    const QByteArray body(input[2].data(), qsizetype(input[2].size()));

    checkTarget(fileBytes);

    bool isNumber = false;
    const int code = statusText.toInt(&isNumber);
    const std::optional<int> status = isNumber ? std::optional<int>(code) : std::nullopt;

    const std::optional<HealthTarget> target = healthTarget(fileBytes);
    const qint64 expectedPid = target ? target->pid : 0;
    checkVerdict(status, body, expectedPid);
    // The answer's own pid, so that the running side is reached without the file agreeing.
    const std::optional<QJsonObject> bodyObject = jsonObject(body);
    if (bodyObject) {
        if (const std::optional<qint64> pid = wholeNumber(bodyObject->value(QStringLiteral("pid"))))
            checkVerdict(status, body, *pid);
    }

    if (target) {
        const std::optional<QJsonObject> answer = healthVerdict(status, body, expectedPid).answer;
        checkAfterPoll(target->file, answer);
        checkShown(connectionAfterPoll(target->file, answer));
    } else if (const std::optional<QJsonObject> file = jsonObject(fileBytes)) {
        checkAfterPoll(*file, bodyObject);
        checkShown(connectionAfterPoll(*file, bodyObject));
    }
    return 0;
}
