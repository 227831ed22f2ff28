/*
 * Lists the machine's IPv4 addresses on interfaces that pass a filter on flags and name.
 * ipv4Networks() walks the system's interface list, asks isOfferedInterface() about each IPv4
 * entry and turns the address into numeric text. An interface with two such addresses gives two
 * entries with the same name.
 */
#include "LocalNetworks.h"

#include <QStringList>

#include <array>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

bool isOfferedInterface(const QString &name, unsigned int flags)
{
    static const QStringList excludedPrefixes{QStringLiteral("utun"), QStringLiteral("tun"),
                                              QStringLiteral("tap"),  QStringLiteral("tailscale"),
                                              QStringLiteral("awdl"), QStringLiteral("llw")};
    // One comparison tests three flags: up and running must be set and loopback clear.
    if ((flags & (IFF_UP | IFF_LOOPBACK | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
        return false;
    // Only the start of the name counts: "tun" covers tun0 but not utun3, which needs its own
    // prefix.
    for (const QString &prefix : excludedPrefixes) {
        if (name.startsWith(prefix))
            return false;
    }
#ifndef Q_OS_MACOS
    // Linux tunnels: WireGuard, PPP and ZeroTier links, and anything point-to-point. No one on
    // the local network can reach us through them.
    static const QStringList tunnelPrefixes{QStringLiteral("wg"), QStringLiteral("ppp"),
                                            QStringLiteral("zt")};
    if (flags & IFF_POINTOPOINT)
        return false;
    for (const QString &prefix : tunnelPrefixes) {
        if (name.startsWith(prefix))
            return false;
    }
#endif
    return true;
}

QList<LocalNetwork> ipv4Networks()
{
    QList<LocalNetwork> networks;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return networks;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const QString name = QString::fromUtf8(entry->ifa_name);
        if (!isOfferedInterface(name, entry->ifa_flags))
            continue;
        std::array<char, 1025> host{};
        // The numeric flag gives the address as digits without a name lookup, so the walk does not
        // wait for a name server.
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        networks.append({name, QString::fromUtf8(host.data())});
    }
    freeifaddrs(list);
    return networks;
}
