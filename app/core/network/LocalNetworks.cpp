/*
 * Judges interfaces and addresses from names, flags and text alone, without asking the system. An
 * interface is dropped by its flags first and then by its name prefix, while the default route's
 * interface is parsed out of a routing table. The functions do not call one another, so combining
 * their answers is up to the caller.
 */
#include "LocalNetworks.h"

#include <QStringList>

#include <net/if.h>

namespace velkora {

bool isOfferedInterface(const QString &name, unsigned int flags)
{
    static const QStringList excludedPrefixes{QStringLiteral("utun"), QStringLiteral("tun"),
                                              QStringLiteral("tap"),  QStringLiteral("tailscale"),
                                              QStringLiteral("awdl"), QStringLiteral("llw")};
    // One masked comparison requires up and running to be set and loopback to be clear.
    if ((flags & (IFF_UP | IFF_LOOPBACK | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
        return false;
    for (const QString &prefix : excludedPrefixes) {
        // Matching the prefix covers numbered names such as "utun3".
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

std::optional<QString> defaultRouteInterface(const QByteArray &routeTable)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask …, numbers in hexadecimal but the
    // counts and the metric, after one line of titles.
    constexpr unsigned routeUp = 0x1; // RTF_UP
    std::optional<QString> chosen;
    qulonglong lowest = 0;
    const QList<QByteArray> lines = routeTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Collapses the padding between columns to single spaces. The empty piece after the last
        // line break has too few fields and is skipped below.
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8 || fields[0].isEmpty())
            continue;
        // Each conversion reports its own success, because a failed one returns 0 and would pass
        // for the zero destination or mask of a default route.
        bool destinationOk = false, flagsOk = false, metricOk = false, maskOk = false;
        const qulonglong destination = fields[1].toULongLong(&destinationOk, 16);
        const qulonglong flags = fields[3].toULongLong(&flagsOk, 16);
        const qulonglong metric = fields[6].toULongLong(&metricOk, 10);
        const qulonglong mask = fields[7].toULongLong(&maskOk, 16);
        if (!destinationOk || !flagsOk || !metricOk || !maskOk || destination != 0 || mask != 0 ||
            !(flags & routeUp))
            continue;
        // Only a strictly lower metric replaces the choice: of 600, 100 and 100, the second route
        // wins.
        if (!chosen || metric < lowest) {
            chosen = QString::fromUtf8(fields[0]);
            lowest = metric;
        }
    }
    return chosen;
}

bool isLinkLocalAddress(const QString &address)
{
    // The closing dot keeps the match to whole octets.
    return address.startsWith(QLatin1String("169.254."));
}

bool isVirtualBridge(const QString &name)
{
    // The hyphen in "br-" matters: a plain "br0" does not count as virtual here.
    static const QStringList bridgePrefixes{
        QStringLiteral("docker"), QStringLiteral("br-"),     QStringLiteral("veth"),
        QStringLiteral("virbr"),  QStringLiteral("vboxnet"), QStringLiteral("vmnet"),
        QStringLiteral("cni"),    QStringLiteral("flannel"), QStringLiteral("podman"),
        QStringLiteral("lxcbr"),  QStringLiteral("lxdbr")};
    for (const QString &prefix : bridgePrefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace velkora
