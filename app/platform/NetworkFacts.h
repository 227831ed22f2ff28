// What the checklist of why nobody gets in learns from this computer beyond the firewall: the
// routes and tunnels, ufw's switch, and NetworkManager's connectivity.
#pragma once

#include "core/network/ParticipantChecklist.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace NetworkFacts {

// Where ufw keeps its switch.
inline const QString ufwConfiguration = QStringLiteral("/etc/ufw/ufw.conf");

// Whether ufw is on, from the regular file at `path` (never through a link, at most 64 KiB);
// nothing when it cannot be read. May block on a slow file system: not for the main thread.
std::optional<bool> readUfwEnabled(const QString &path);

struct Routes
{
    std::optional<bool> defaultRoute;
    bool defaultRouteThroughTunnel = false;
    bool sharedAddressOnTunnel = false;
};

// The IPv4 default route and whether it or `sharedAddress` lies on a tunnel, from the interfaces
// and /proc/net/route (the kernel's, bounded by what root configured).
Routes readRoutes(const QString &sharedAddress);

// Every address of this computer's interfaces, IPv4 (4 bytes) and IPv6 (16), network byte order.
QSet<QByteArray> ownAddresses();

// Asks NetworkManager, without waiting, for its connectivity; `answer` is called once, later, on
// this thread, while `context` lives, with nothing when it does not answer within `limit`.
// `busAddress` names the bus; empty: the system bus.
void askConnectivity(QObject *context, const QString &busAddress,
                     std::function<void(std::optional<velkora::Connectivity>)> answer,
                     std::chrono::milliseconds limit);

} // namespace NetworkFacts
