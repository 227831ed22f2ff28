/*
 * Checks port texts and moves the configuration between JSON and plain values. parsePort() accepts
 * a whole signed 64-bit number, and validPortPair() then narrows two of those to the permitted
 * range. Reading and writing use the same three keys, so a renamed key has to change in both.
 * Neither of them applies the port range; a caller that needs it asks validPortPair().
 */
#include "ServerConfiguration.h"

#include "core/JsonValues.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>

namespace velkora {

bool reachesThisComputerOnly(const QString &host)
{
    // Compares the text only and resolves no name. The bracketed form is how a URL writes an IPv6
    // host.
    return host == QLatin1String("localhost") || host == QLatin1String("::1") ||
           host == QLatin1String("[::1]") || host.startsWith(QLatin1String("127."));
}

std::optional<qint64> parsePort(const QString &text)
{
    const QByteArray ascii = text.toUtf8();
    const char *first = ascii.constData();
    const char *last = first + ascii.size();
    bool negative = false;
    // The sign is taken off here because from_chars() accepts none for an unsigned type. A second
    // sign then fails the digit check.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    // Reached by an empty text and by a lone sign.
    if (first == last)
        return std::nullopt;
    for (const char *c = first; c != last; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
    }
    // Parse the magnitude as unsigned so that the most negative 64-bit value still fits.
    quint64 magnitude = 0;
    const auto [end, code] = std::from_chars(first, last, magnitude);
    if (code != std::errc() || end != last)
        return std::nullopt;
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max());
    // The negative side reaches one further than the positive: 9223372036854775808 passes only
    // with a minus.
    if (magnitude > limit + (negative ? 1 : 0))
        return std::nullopt;
    // That one magnitude has no positive qint64 to negate, so the minimum is returned directly.
    if (negative)
        return magnitude == limit + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

bool validPortPair(const QString &portText, const QString &adminPortText)
{
    const std::optional<qint64> port = parsePort(portText);
    const std::optional<qint64> admin = parsePort(adminPortText);
    // The numbers are compared, not the texts: "3210" and "+3210" are the same port and fail.
    const auto inRange = [](qint64 value) { return value >= 1024 && value <= 65535; };
    return port && admin && inRange(*port) && inRange(*admin) && *port != *admin;
}

SavedConfiguration readServerConfiguration(const QJsonObject &file)
{
    return {wholeNumber(file.value(QStringLiteral("port"))),
            wholeNumber(file.value(QStringLiteral("adminPort"))),
            textMember(file, QStringLiteral("host"))};
}

QByteArray serverConfigurationBytes(qint64 port, qint64 adminPort, const QString &host)
{
    // QJsonObject sorts its keys, so the file lists adminPort, host and port in that order.
    const QJsonObject object{{QStringLiteral("port"), port},
                             {QStringLiteral("adminPort"), adminPort},
                             {QStringLiteral("host"), host}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace velkora
