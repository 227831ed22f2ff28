// The machine's IPv4 networks, as the system lists its interfaces.
#pragma once

#include "core/network/LocalNetworks.h"

#include <QList>
#include <QString>

#include <optional>

// The offered interfaces' addresses in the system's order, not sorted and not de-duplicated.
QList<velkora::LocalNetwork> ipv4Networks();

// The interface that carries the IPv4 default route of the lowest metric (Linux: from
// /proc/net/route); nothing when there is none or the system does not say.
std::optional<QString> ipv4DefaultRouteInterface();
