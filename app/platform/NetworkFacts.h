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

// ufw's switch from the regular file at `path` (never through a link, at most 64 KiB): Absent
// when nothing is there. May block for good on a hung file system: not for the main thread.
velkora::UfwSwitch readUfwSwitch(const QString &path);

// Reads ufw's switch at `path` on a thread of its own, at most one read of a path at a time;
// `answer` is called once, later, on this thread, while `context` lives: with the switch, or with
// Unreadable when the read has not returned within `limit` or an earlier one still has not.
void askUfwSwitch(QObject *context, const QString &path,
                  std::function<void(velkora::UfwSwitch)> answer, std::chrono::milliseconds limit);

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
