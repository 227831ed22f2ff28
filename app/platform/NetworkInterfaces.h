// The machine's IPv4 networks, as the system lists its interfaces.
#pragma once

#include "network/LocalNetworks.h"

#include <QList>

// The offered interfaces' addresses in the system's order, not sorted and not de-duplicated.
QList<LocalNetwork> ipv4Networks();
