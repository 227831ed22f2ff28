// NetworkFacts: files and interfaces read with bounds; NetworkManager over D-Bus where there is
// one.
#include "NetworkFacts.h"
#include "BlockingRead.h"
#include "NetworkInterfaces.h"
#include "core/FileAccess.h"

#include <QFile>
#include <QHash>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <memory>

namespace NetworkFacts {

namespace {

constexpr qint64 maximumUfwConfigurationSize = 64 * 1024;

struct Link
{
    QString name;
    bool pointToPoint = false;
};

// The kernel's number for the kind of link, from sysfs; nothing when the file cannot be read or
// holds no number.
std::optional<int> linkType(const QString &name)
{
    // An interface name is never a path; a name with a slash or dots would leave the folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const std::optional<QByteArray> text =
        velkora::readRegularFile(QStringLiteral("/sys/class/net/%1/type").arg(name), 32);
    bool ok = false;
    // `ok` stays false when there was no text, so the 0 used in its place is never taken for a
    // link type.
    const int type = text ? text->trimmed().toInt(&ok) : 0;
    return ok ? std::optional<int>(type) : std::nullopt;
}

} // namespace

velkora::UfwSwitch readUfwSwitch(const QString &path)
{
    using velkora::UfwSwitch;
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    // Only "no such entry" counts as Absent; another error, such as a denied folder, goes on to
    // the read below. The link itself is examined and not its target, so a dangling link is
    // present.
    if (name.isEmpty() ||
        (::fstatat(AT_FDCWD, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
         (errno == ENOENT || errno == ENOTDIR)))
        return UfwSwitch::Absent;
    const std::optional<QByteArray> text = velkora::readRegularFileAt(
        AT_FDCWD, name.constData(), maximumUfwConfigurationSize, O_NOFOLLOW);
    if (!text)
        return UfwSwitch::Unreadable;
    // A file that was read but gives no clear switch counts as Off, not as Unreadable.
    return velkora::ufwEnabled(*text).value_or(false) ? UfwSwitch::On : UfwSwitch::Off;
}

void askUfwSwitch(QObject *context, const QString &path,
                  std::function<void(velkora::UfwSwitch)> answer, std::chrono::milliseconds limit)
{
    // One source per path, for the whole process: a read stuck on it is never joined by another.
    static QHash<QString, BlockingRead> reads;
    // Shared by the time limit, the read and the refused start, so that the three can compete for
    // a single answer.
    auto shared = std::make_shared<std::function<void(velkora::UfwSwitch)>>(std::move(answer));
    const auto finish = [shared](velkora::UfwSwitch value) {
        if (!*shared)
            return;
        // Taken out and emptied before the call: whoever comes second, even from within the
        // callback, finds nothing to call.
        const auto call = std::move(*shared);
        *shared = nullptr;
        call(value);
    };
    // The limit does not stop the read. A result that arrives afterwards is dropped by `finish`.
    QTimer::singleShot(limit, context, [finish] { finish(velkora::UfwSwitch::Unreadable); });
    const bool started = reads[path].start<velkora::UfwSwitch>(
        context, [path] { return readUfwSwitch(path); }, finish);
    // Goes through the event loop, so the caller gets its answer later here too and never from
    // inside this call.
    if (!started)
        QTimer::singleShot(0, context, [finish] { finish(velkora::UfwSwitch::Unreadable); });
}

Routes readRoutes(const QString &sharedAddress)
{
    Routes routes;
    const std::optional<QString> routeInterface = ipv4DefaultRouteInterface();
#ifdef Q_OS_LINUX
    // Set on Linux only. Elsewhere it stays empty, which keeps "not known" apart from "no default
    // route".
    routes.defaultRoute = routeInterface.has_value();
#endif
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return routes;
    // Frees the list on whichever way the function is left; the loop below only borrows its
    // entries.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, freeifaddrs);
    QHash<QString, bool> pointToPoint;
    QString sharedInterface;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        // An interface is listed once per address, so one with IPv4 and IPv6 comes by more than
        // once. A single entry with the flag marks the name for good.
        pointToPoint[name] = pointToPoint.value(name) || (entry->ifa_flags & IFF_POINTOPOINT);
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && !sharedAddress.isEmpty()) {
            char host[NI_MAXHOST];
            // Compared as numeric text, so `sharedAddress` has to be written as getnameinfo()
            // writes it, for example 192.168.1.5.
            if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                            NI_NUMERICHOST) == 0 &&
                sharedAddress == QLatin1String(host))
                sharedInterface = name;
        }
    }
    // A route interface that getifaddrs() did not list counts as not point-to-point; its name and
    // link type then decide.
    const auto tunnel = [&pointToPoint](const QString &name) {
        return velkora::isTunnelLink(name, pointToPoint.value(name), linkType(name));
    };
    routes.defaultRouteThroughTunnel = routeInterface && tunnel(*routeInterface);
    routes.sharedAddressOnTunnel = !sharedInterface.isEmpty() && tunnel(sharedInterface);
    return routes;
}

QSet<QByteArray> ownAddresses()
{
    QSet<QByteArray> addresses;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, freeifaddrs);
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // Interfaces without an address are listed with a null pointer here.
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            addresses.insert(QByteArray(reinterpret_cast<const char *>(&v4->sin_addr), 4));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            // Only the 16 address bytes count; the scope of a link-local address is left out.
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr);
            addresses.insert(QByteArray(reinterpret_cast<const char *>(&v6->sin6_addr), 16));
        }
    }
    return addresses;
}

} // namespace NetworkFacts
