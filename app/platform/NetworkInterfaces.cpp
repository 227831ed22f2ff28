/*
 * Asks the system two independent questions, which IPv4 addresses its offered interfaces have and
 * which interface carries the default route, and leaves the judging of names, flags and route
 * lines to the core functions it calls.
 */
#include "NetworkInterfaces.h"

#include "core/FileAccess.h"

#include <array>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace velkora;

QList<LocalNetwork> ipv4Networks()
{
    QList<LocalNetwork> networks;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return networks;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // There is one entry per address, so an interface with two IPv4 addresses is appended
        // twice.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const QString name = QString::fromUtf8(entry->ifa_name);
        if (!isOfferedInterface(name, entry->ifa_flags))
            continue;
        std::array<char, 1025> host{};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        networks.append({name, QString::fromUtf8(host.data())});
    }
    // The loop skips entries with `continue` and never returns, so the list is freed exactly once.
    freeifaddrs(list);
    return networks;
}

std::optional<QString> ipv4DefaultRouteInterface()
{
#ifdef Q_OS_LINUX
    // A line is about 130 bytes; a machine with thousands of routes is no laptop at an event.
    constexpr qint64 routeTableLimit = 1024 * 1024;
    // An unreadable or oversized table falls through to "nothing", the same as on other systems.
    if (const std::optional<QByteArray> table =
            readRegularFile(QStringLiteral("/proc/net/route"), routeTableLimit))
        return defaultRouteInterface(*table);
#endif
    return std::nullopt;
}
