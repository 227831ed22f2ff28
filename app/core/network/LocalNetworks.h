// One local IPv4 network, and which interfaces we offer, decided from plain values.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace velkora {

// One IPv4 address of one local interface.
struct LocalNetwork
{
    QString name;
    QString address;

    bool operator==(const LocalNetwork &) const = default;
};

// Up, running, not loopback, and not a tunnel or peer-to-peer interface (outside macOS also
// nothing point-to-point and no wg, ppp or zt link).
bool isOfferedInterface(const QString &name, unsigned int flags);

// The interface that carries the IPv4 default route, from the text of Linux's /proc/net/route:
// of the routes that are up with destination and mask 0.0.0.0, the one of the lowest metric (the
// first of equals). Nothing when there is none or the text is not such a table.
std::optional<QString> defaultRouteInterface(const QByteArray &routeTable);

// 169.254.0.0/16: an address the system gave itself when no network handed one out.
bool isLinkLocalAddress(const QString &address);

// A container or virtual-machine bridge (docker0, br-…, veth…, virbr…, vboxnet…, …): reachable
// from this machine, almost never from a participant's phone.
bool isVirtualBridge(const QString &name);

} // namespace velkora
