// NetworkWatch on Linux: a route netlink socket joined to the IPv4 address, link and IPv4 route
// groups, read through a socket notifier.
#include "NetworkWatch.h"

#include "core/Logging.h"
#include "core/network/NetworkChanges.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velkora;

namespace {

// Large enough for any one notification (link messages carry statistics of about 1.5 KiB); a
// longer datagram is cut and still counts as a change.
constexpr std::size_t datagramSize = 16 * 1024;
// Datagrams read per wakeup before the event loop gets its turn; the rest wait in the socket,
// whose buffer the kernel bounds (an overrun is reported as ENOBUFS and counts as a change).
constexpr int datagramsPerWakeup = 256;

class NetlinkSource final : public NetworkWatch::Source
{
  public:
    NetlinkSource(NetworkWatch *watch, int descriptor)
        : watch_(watch), descriptor_(descriptor), notifier_(descriptor, QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, watch, [this] { read(); });
    }

    ~NetlinkSource() override
    {
        notifier_.setEnabled(false);
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }

  private:
    void read()
    {
        bool counts = false;
        for (int i = 0; i < datagramsPerWakeup; ++i) {
            sockaddr_nl sender{};
            socklen_t senderSize = sizeof sender;
            const ssize_t size =
                ::recvfrom(descriptor_, buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr *>(&sender), &senderSize);
            if (size < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                if (errno == ENOBUFS) {
                    // Notifications were lost: something changed.
                    counts = true;
                    continue;
                }
                qCWarning(lcNetwork, "reading network changes failed: %s", std::strerror(errno));
                notifier_.setEnabled(false);
                watch_->failed();
                return;
            }
            // Only the kernel speaks for the system's networks.
            if (senderSize != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0)
                continue;
            if (std::size_t(size) > buffer_.size())
                counts = true;
            else if (!counts)
                counts = netlinkShowsChange(buffer_.data(), std::size_t(size));
        }
        if (counts)
            watch_->notice();
    }

    NetworkWatch *watch_;
    int descriptor_;
    QSocketNotifier notifier_;
    std::array<char, datagramSize> buffer_{};
};

} // namespace

std::unique_ptr<NetworkWatch::Source> NetworkWatch::openSource(NetworkWatch *watch)
{
    const int descriptor =
        ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (descriptor < 0) {
        qCWarning(lcNetwork, "no route netlink socket: %s", std::strerror(errno));
        return nullptr;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        qCWarning(lcNetwork, "route netlink groups not joined: %s", std::strerror(errno));
        ::close(descriptor);
        return nullptr;
    }
    return std::make_unique<NetlinkSource>(watch, descriptor);
}
