#include "InternetRequest.h"

#include "core/JsonValues.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>

namespace velkora {

const QStringList &internetModes()
{
    static const QStringList modes{QStringLiteral("local"), QStringLiteral("velkora"),
                                   QStringLiteral("custom")};
    return modes;
}

InternetMode internetModeAt(int index)
{
    switch (index) {
    case int(InternetMode::Velkora):
        return InternetMode::Velkora;
    case int(InternetMode::Custom):
        return InternetMode::Custom;
    default:
        return InternetMode::Local;
    }
}

QByteArray internetRequestBody(InternetMode mode, const QString &customUrl, const QString &token)
{
    QJsonObject body{{QStringLiteral("mode"), internetModes().at(int(mode))},
                     {QStringLiteral("customUrl"), customUrl}};
    if (!token.isEmpty())
        body.insert(QStringLiteral("tunnelToken"), token);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

namespace {

// One percent-encoded query component as text. QUrl::fromPercentEncoding would drop a leading
// U+FEFF, so "%EF%BB%BFkey" would pass for "key"; the decoder here keeps every character, and a
// sequence cut short at the end becomes U+FFFD instead of vanishing.
QString decodedComponent(const QString &component)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                     QStringDecoder::Flag::Stateless);
    return decoder.decode(QByteArray::fromPercentEncoding(component.toUtf8()));
}

} // namespace

std::optional<QString> administrationKey(const QString &adminUrl)
{
    const QUrl url(adminUrl, QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    // QUrlQuery cannot tell "key" from "key=", so the items are taken apart here.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = decodedComponent(item.left(equals));
        if (name != QLatin1String("key"))
            continue;
        if (equals < 0)
            return std::nullopt;
        const QString key = decodedComponent(item.mid(equals + 1));
        // The key goes into a header line; a line break or other control character in it would
        // add lines of its own.
        const bool control = std::any_of(
            key.cbegin(), key.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
        if (control)
            return std::nullopt;
        return key;
    }
    return std::nullopt;
}

std::optional<InternetTarget> internetTarget(const ServerConnection &connection)
{
    if (!connection.adminUrl || !connection.adminPort)
        return std::nullopt;
    const std::optional<QString> key = administrationKey(*connection.adminUrl);
    if (!key)
        return std::nullopt;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/api/internet").arg(*connection.adminPort),
                   QUrl::StrictMode);
    if (!url.isValid() || url.port() < 0)
        return std::nullopt;
    return InternetTarget{url, *key};
}

QString internetFailureText(const QByteArray &body, const QString &fallback)
{
    const std::optional<QJsonObject> answer = jsonObject(body);
    if (!answer)
        return fallback;
    return textMember(*answer, QStringLiteral("error")).value_or(fallback);
}

} // namespace velkora
