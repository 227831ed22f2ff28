/*
 * Reads the server's JSON description of itself into a ServerConnection and picks from it the
 * address that may be opened. readConnection() takes each member on its own, so a missing or
 * mistyped one leaves only its own field empty and never fails the whole read. The admin address
 * is stored there as plain text; adminPage() checks it later, when a page is wanted.
 */
#include "ServerConnection.h"

#include "core/JsonValues.h"

#include <QJsonArray>

namespace velkora {

namespace {

std::optional<QUrl> firstLocalUrl(const QJsonValue &localUrls)
{
    if (!localUrls.isArray())
        return std::nullopt;
    const QJsonArray urls = localUrls.toArray();
    if (urls.isEmpty())
        return std::nullopt;
    // One member that is not a text discredits the whole list, even when the first entry is good.
    for (const QJsonValue &url : urls) {
        if (!url.isString())
            return std::nullopt;
    }
    const QUrl parsed(urls.first().toString(), QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

ServerInternet readInternet(const QJsonValue &value)
{
    const QJsonObject internet = value.toObject();
    // Filled by position: four of the fields share one type, so a changed order here or in
    // ServerInternet would still compile and mix them up.
    return {textMember(internet, QStringLiteral("state")),
            textMember(internet, QStringLiteral("publicUrl")),
            textMember(internet, QStringLiteral("mode")),
            textMember(internet, QStringLiteral("customUrl")),
            internet.value(QStringLiteral("hasCustomToken")).toBool(false)};
}

} // namespace

ServerConnection readConnection(const QJsonObject &connection)
{
    ServerConnection read;
    read.pid = wholeNumber(connection.value(QStringLiteral("pid")));
    read.port = wholeNumber(connection.value(QStringLiteral("port")));
    read.adminPort = wholeNumber(connection.value(QStringLiteral("adminPort")));
    read.host = textMember(connection, QStringLiteral("host"));
    const QJsonValue production = connection.value(QStringLiteral("production"));
    if (production.isObject())
        read.productionName = textMember(production.toObject(), QStringLiteral("name"));
    read.adminUrl = textMember(connection, QStringLiteral("adminUrl"));
    read.linkTemplate = firstLocalUrl(connection.value(QStringLiteral("localUrls")));
    // When the member is no object, toObject() in readInternet() gives an empty one, so `internet`
    // needs no check like the one for "production".
    read.internet = readInternet(connection.value(QStringLiteral("internet")));
    return read;
}

std::optional<QUrl> adminPage(const ServerConnection &connection)
{
    if (!connection.adminUrl)
        return std::nullopt;
    const QUrl url(*connection.adminUrl, QUrl::StrictMode);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    return url;
}

} // namespace velkora
