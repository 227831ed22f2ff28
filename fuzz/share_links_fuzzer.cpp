// The participant links: the template from "connection.json", one link per network, and the
// remembered choice among them.
// Input: connection file NUL listening host NUL networks, one "name address" a line NUL
// remembered address NUL remembered interface name NUL the default route's interface.
#include "FuzzInput.h"

#include "core/network/ShareLinks.h"
#include "core/supervision/ServerConnection.h"

#include "core/JsonValues.h"

#include <QRegularExpression>

using namespace velkora;

namespace {

bool isPlainIpv4(const QString &address)
{
    static const QRegularExpression form(
        QStringLiteral("^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
                       "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    return form.match(address).hasMatch();
}

void checkTemplate(const QJsonObject &connection, const std::optional<QUrl> &linkTemplate)
{
    const QJsonValue urls = connection.value(QStringLiteral("localUrls"));
    bool allTexts = urls.isArray() && !urls.toArray().isEmpty();
    for (const QJsonValue &url : urls.toArray())
        allTexts = allTexts && url.isString();
    const bool usable =
        allTexts && QUrl(urls.toArray().first().toString(), QUrl::StrictMode).isValid();
    FUZZ_CHECK(linkTemplate.has_value() == usable);
}

QList<LocalNetwork> networksFrom(const QString &lines)
{
    QList<LocalNetwork> networks;
    for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        networks.append({line.left(space), space < 0 ? QString() : line.mid(space + 1)});
    }
    return networks;
}

// Each link is the template with only its host changed, and is text that can be copied as is.
void checkEndpoints(const QUrl &linkTemplate, const QString &host,
                    const QList<LocalNetwork> &networks, const QList<ShareEndpoint> &endpoints)
{
    const bool everyNetwork = host == QLatin1String("0.0.0.0");
    const bool withLocalhost = everyNetwork || host == QLatin1String("127.0.0.1");
    FUZZ_CHECK(endpoints.size() <= networks.size() + (withLocalhost ? 1 : 0));
    // The template as text and back: Qt replaces what is not valid Unicode (a lone surrogate)
    // when it writes a URL, so the links are compared with that, not with the parsed template.
    const QUrl written(linkTemplate.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    qsizetype next = 0;
    for (const ShareEndpoint &endpoint : endpoints) {
        const bool isLocalhost = endpoint.name == QLatin1String("lo0") &&
                                 endpoint.address == QLatin1String("localhost") &&
                                 &endpoint == &endpoints.last() && withLocalhost;
        if (!isLocalhost) {
            // Networks in their order, each at most once, only those the server listens on.
            while (next < networks.size() && (networks[next].name != endpoint.name ||
                                              networks[next].address != endpoint.address))
                ++next;
            FUZZ_CHECK(next < networks.size());
            FUZZ_CHECK(everyNetwork || host == endpoint.address);
            ++next;
        }
        for (const QChar c : endpoint.url)
            FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() < 0x7f);
        const QUrl link(endpoint.url, QUrl::StrictMode);
        FUZZ_CHECK(link.isValid());
        FUZZ_CHECK(!link.host().isEmpty());
        FUZZ_CHECK(link.scheme() == written.scheme());
        FUZZ_CHECK(link.port() == written.port());
        FUZZ_CHECK(link.path() == written.path());
        FUZZ_CHECK(link.query() == written.query());
        FUZZ_CHECK(link.fragment() == written.fragment());
        FUZZ_CHECK(link.userInfo() == written.userInfo());
        if (isPlainIpv4(endpoint.address) || isLocalhost)
            FUZZ_CHECK(link.host() == endpoint.address);
    }
    // A web address gets a link on every plain IPv4 network the server listens on.
    const bool webTemplate = (linkTemplate.scheme() == QLatin1String("http") ||
                              linkTemplate.scheme() == QLatin1String("https")) &&
                             !linkTemplate.host().isEmpty();
    if (!webTemplate)
        return;
    for (const LocalNetwork &network : networks) {
        if (!isPlainIpv4(network.address) || (!everyNetwork && host != network.address))
            continue;
        bool found = false;
        for (const ShareEndpoint &endpoint : endpoints)
            found = found || (endpoint.name == network.name && endpoint.address == network.address);
        FUZZ_CHECK(found);
    }
}

// Without a remembered match: an endpoint of the default route's interface when there is one,
// else one a participant can reach when there is one, and never one passed over before it.
void checkFirstChoice(const QList<ShareEndpoint> &endpoints,
                      const std::optional<QString> &defaultRoute, qsizetype chosen)
{
    const auto isNetwork = [&](qsizetype i) { return endpoints[i].address != "localhost"; };
    const auto onRoute = [&](qsizetype i) {
        return defaultRoute && isNetwork(i) && endpoints[i].name == *defaultRoute;
    };
    const auto reachable = [&](qsizetype i) {
        return isNetwork(i) && !isLinkLocalAddress(endpoints[i].address) &&
               !isVirtualBridge(endpoints[i].name);
    };
    bool anyOnRoute = false;
    bool anyReachable = false;
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        anyOnRoute = anyOnRoute || onRoute(i);
        anyReachable = anyReachable || reachable(i);
    }
    if (anyOnRoute)
        FUZZ_CHECK(onRoute(chosen));
    else if (anyReachable)
        FUZZ_CHECK(reachable(chosen));
    else
        FUZZ_CHECK(chosen == 0);
    for (qsizetype i = 0; i < chosen; ++i)
        FUZZ_CHECK(anyOnRoute ? !onRoute(i) : !reachable(i));
    // The rule only ever looks at the names and addresses.
    FUZZ_CHECK(firstChoice(endpoints, defaultRoute) == chosen);
}

void checkChoice(const QList<ShareEndpoint> &endpoints, const std::optional<QString> &address,
                 const std::optional<QString> &name, const std::optional<QString> &defaultRoute)
{
    const qsizetype chosen = chosenEndpoint(endpoints, address, name, defaultRoute);
    qsizetype expected = -1;
    qsizetype byName = -1;
    qsizetype byAddress = -1;
    for (qsizetype i = endpoints.size() - 1; i >= 0; --i) {
        if (address && endpoints[i].address == *address)
            byAddress = i;
        if (name && endpoints[i].name == *name)
            byName = i;
    }
    if (byAddress >= 0)
        expected = byAddress;
    else if (byName >= 0)
        expected = byName;
    if (expected >= 0)
        FUZZ_CHECK(chosen == expected);
    else if (!endpoints.isEmpty())
        checkFirstChoice(endpoints, defaultRoute, chosen);
    FUZZ_CHECK(endpoints.isEmpty() ? chosen == 0 : chosen >= 0 && chosen < endpoints.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto input = fuzz::parts(data, size, 6);
    const auto text = [&](std::size_t i) {
        return QString::fromUtf8(input[i].data(), qsizetype(input[i].size()));
    };
    const auto optionalText = [&](std::size_t i) {
        return input[i].empty() ? std::nullopt : std::optional<QString>(text(i));
    };
    const std::optional<QJsonObject> connection =
        jsonObject(QByteArray(input[0].data(), qsizetype(input[0].size())));
    if (!connection)
        return 0;
    const std::optional<QUrl> linkTemplate = readConnection(*connection).linkTemplate;
    checkTemplate(*connection, linkTemplate);
    if (!linkTemplate)
        return 0;
    const QString host = text(1);
    const QList<LocalNetwork> networks = networksFrom(text(2));
    const QList<ShareEndpoint> endpoints = shareEndpointsFor(*linkTemplate, host, networks);
    checkEndpoints(*linkTemplate, host, networks, endpoints);
    checkChoice(endpoints, optionalText(3), optionalText(4), optionalText(5));
    return 0;
}
