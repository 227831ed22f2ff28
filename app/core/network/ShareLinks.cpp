/*
 * Turns one link template and the machine's networks into a list of links, then picks an index
 * into that list. shareEndpointsFor() keeps the order of the networks and puts the localhost entry
 * last. chosenEndpoint() tries the remembered address, then the remembered name, and falls back to
 * firstChoice(). No state is kept, so an index holds only for the list it was computed from.
 */
#include "ShareLinks.h"

#include "ServerConfiguration.h"

#include <QJsonArray>

namespace velkora {

static std::optional<QString> withHost(QUrl url, const QString &host)
{
    url.setHost(host, QUrl::StrictMode);
    // An empty host leaves no authority at all: "http:/", a link to nowhere.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

QList<ShareEndpoint> shareEndpointsFor(const QUrl &linkTemplate, const QString &host,
                                       const QList<LocalNetwork> &networks)
{
    const bool everyNetwork = host == everyNetworkHost;
    QList<ShareEndpoint> endpoints;
    for (const LocalNetwork &network : networks) {
        // A host that equals no network's address and is neither the wildcard nor loopback leaves
        // the list empty.
        if (!everyNetwork && host != network.address)
            continue;
        if (const auto url = withHost(linkTemplate, network.address))
            endpoints.append({network.name, network.address, *url});
    }
    if (everyNetwork || host == thisMachineHost) {
        // The address is the word "localhost" because firstChoice() tells this entry from a
        // network by that exact text.
        if (const auto url = withHost(linkTemplate, QStringLiteral("localhost")))
            endpoints.append({QStringLiteral("lo0"), QStringLiteral("localhost"), *url});
    }
    return endpoints;
}

qsizetype firstChoice(const QList<ShareEndpoint> &endpoints,
                      const std::optional<QString> &defaultRouteInterface)
{
    const auto isNetwork = [](const ShareEndpoint &endpoint) {
        return endpoint.address != QLatin1String("localhost");
    };
    if (defaultRouteInterface) {
        for (qsizetype i = 0; i < endpoints.size(); ++i) {
            if (isNetwork(endpoints[i]) && endpoints[i].name == *defaultRouteInterface)
                return i;
        }
    }
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        if (isNetwork(endpoints[i]) && !isLinkLocalAddress(endpoints[i].address) &&
            !isVirtualBridge(endpoints[i].name))
            return i;
    }
    // An empty list also gives 0, so the caller must check for entries before indexing.
    return 0;
}

qsizetype chosenEndpoint(const QList<ShareEndpoint> &endpoints,
                         const std::optional<QString> &address, const std::optional<QString> &name,
                         const std::optional<QString> &defaultRouteInterface)
{
    if (address) {
        for (qsizetype i = 0; i < endpoints.size(); ++i) {
            if (endpoints[i].address == *address)
                return i;
        }
    }
    if (name) {
        for (qsizetype i = 0; i < endpoints.size(); ++i) {
            if (endpoints[i].name == *name)
                return i;
        }
    }
    return firstChoice(endpoints, defaultRouteInterface);
}

} // namespace velkora
