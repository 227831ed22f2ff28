// The internet settings: the administration key from "adminUrl", where the settings go, the
// request body, and the text shown for the server's answer.
// Input: adminUrl NUL connection file NUL answer body NUL custom address NUL token NUL mode index.
#include "FuzzInput.h"

#include "core/JsonValues.h"
#include "core/internet/InternetRequest.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>

using namespace velkora;

namespace {

void checkKey(const QString &adminUrl)
{
    const std::optional<QString> key = administrationKey(adminUrl);
    if (!key)
        return;
    // A key with a control character (a line break, NUL, DEL) is no key.
    for (const QChar c : *key)
        FUZZ_CHECK(c.category() != QChar::Other_Control);
    const QUrl url(adminUrl, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid() && url.hasQuery());
    // The key is the value of the query's first "key" item, decoded. QUrlQuery differs on three
    // things only: it drops a byte order mark, keeps bytes that are not UTF-8 encoded where the
    // key has U+FFFD, and takes a noncharacter (U+FFFF, U+FDD0…) for bytes that are not UTF-8,
    // where the key keeps it (it is a character like any other to the server).
    const QUrlQuery query(url);
    FUZZ_CHECK(query.hasQueryItem(QStringLiteral("key")));
    const QList<uint> points = key->toUcs4();
    const bool noncharacter = std::any_of(points.cbegin(), points.cend(),
                                          [](uint point) { return QChar::isNonCharacter(point); });
    if (!key->contains(QChar(0xFEFF)) && !key->contains(QChar::ReplacementCharacter) &&
        !noncharacter)
        FUZZ_CHECK(query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded) == *key);
}

void checkTarget(const QJsonObject &connection)
{
    const std::optional<InternetTarget> target = internetTarget(readConnection(connection));
    const std::optional<QString> adminUrl = textMember(connection, QStringLiteral("adminUrl"));
    const std::optional<QString> key = adminUrl ? administrationKey(*adminUrl) : std::nullopt;
    const std::optional<qint64> port = wholeNumber(connection.value(QStringLiteral("adminPort")));
    FUZZ_CHECK(target.has_value() == (key && port && *port >= 0 && *port <= 65535));
    if (!target)
        return;
    FUZZ_CHECK(target->key == *key);
    // The key goes into the Authorization header: none of its bytes may end the line there.
    for (const char c : QByteArray("Bearer " + target->key.toUtf8()))
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    FUZZ_CHECK(target->url.scheme() == QLatin1String("http"));
    FUZZ_CHECK(target->url.host() == QLatin1String("127.0.0.1"));
    FUZZ_CHECK(target->url.port() == *port);
    FUZZ_CHECK(target->url.path() == QLatin1String("/api/internet"));
}

// The failure line is the server's own "error" text when it sent one, else the fallback.
void checkFailureText(const QByteArray &body)
{
    const QString fallback = QStringLiteral("fallback");
    const QString shown = internetFailureText(body, fallback);
    const std::optional<QJsonObject> answer = jsonObject(body);
    const std::optional<QString> error =
        answer ? textMember(*answer, QStringLiteral("error")) : std::nullopt;
    FUZZ_CHECK(shown == error.value_or(fallback));
}

// The server reads back exactly the mode, the address and the token that were typed; a picker
// index out of range is local.
void checkRequestBody(int modeIndex, const QString &customUrl, const QString &token)
{
    const InternetMode mode = internetModeAt(modeIndex);
    const bool known = modeIndex >= 0 && modeIndex < internetModes().size();
    FUZZ_CHECK(int(mode) == (known ? modeIndex : int(InternetMode::Local)));
    const std::optional<QJsonObject> body = jsonObject(internetRequestBody(mode, customUrl, token));
    FUZZ_CHECK(body);
    FUZZ_CHECK(textMember(*body, QStringLiteral("mode")) == internetModes().at(int(mode)));
    FUZZ_CHECK(textMember(*body, QStringLiteral("customUrl")) == customUrl);
    if (token.isEmpty()) {
        FUZZ_CHECK(body->size() == 2);
    } else {
        FUZZ_CHECK(body->size() == 3);
        FUZZ_CHECK(textMember(*body, QStringLiteral("tunnelToken")) == token);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto input = fuzz::parts(data, size, 6);
    const auto bytes = [&](std::size_t i) {
        return QByteArray(input[i].data(), qsizetype(input[i].size()));
    };
    const auto text = [&](std::size_t i) { return QString::fromUtf8(bytes(i)); };

    checkKey(text(0));
    if (const std::optional<QJsonObject> connection = jsonObject(bytes(1))) {
        checkTarget(*connection);
        // The same connection with the first part as its address, to reach the key's cases.
        QJsonObject withAddress = *connection;
        withAddress.insert(QStringLiteral("adminUrl"), text(0));
        checkTarget(withAddress);
    }
    checkFailureText(bytes(2));
    checkRequestBody(bytes(5).toInt(), text(3), text(4));
    return 0;
}
