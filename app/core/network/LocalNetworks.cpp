#include "LocalNetworks.h"

#include <QStringList>

#include <net/if.h>

bool isOfferedInterface(const QString &name, unsigned int flags)
{
    static const QStringList excludedPrefixes{QStringLiteral("utun"), QStringLiteral("tun"),
                                              QStringLiteral("tap"),  QStringLiteral("tailscale"),
                                              QStringLiteral("awdl"), QStringLiteral("llw")};
    if ((flags & (IFF_UP | IFF_LOOPBACK | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
        return false;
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
