// Participant links built on the local networks, decided from plain values.
#pragma once

#include "core/network/LocalNetworks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velkora {

// One participant link: an interface name, its address and the link built on it.
struct ShareEndpoint
{
    QString name;
    QString address;
    QString url;

    bool operator==(const ShareEndpoint &) const = default;
};

// One link per network the server listens on, then this machine's own when the server listens
// on all networks or on loopback. Only the template's host changes.
QList<ShareEndpoint> shareEndpointsFor(const QUrl &linkTemplate, const QString &host,
                                       const QList<LocalNetwork> &networks);

// Without a remembered choice: the first endpoint of the interface that carries the default
// route; else the first network endpoint that is neither link-local nor on a virtual bridge;
// else the first endpoint. This machine's own entry is no network a phone can reach.
qsizetype firstChoice(const QList<ShareEndpoint> &endpoints,
                      const std::optional<QString> &defaultRouteInterface);

// The remembered address wins, then the remembered interface name, then the first choice.
qsizetype chosenEndpoint(const QList<ShareEndpoint> &endpoints,
                         const std::optional<QString> &address, const std::optional<QString> &name,
                         const std::optional<QString> &defaultRouteInterface = std::nullopt);

} // namespace velkora
