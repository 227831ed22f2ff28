#include "PortReservation.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support {

namespace {

struct PortRange
{
    int first = 0;
    int last = -1;
    int size() const { return last - first + 1; }
};

// Room enough for every test process that runs at once, with ports to spare.
constexpr int minimumRange = 1000;
// Below this lie the well-known development ports (Velkora's own 3210 and 3211 among them).
constexpr int lowestPort = 20000;

// The kernel hands out ports for binds to port 0 and outgoing connections from this range only.
PortRange ephemeralRange()
{
    PortRange range{32768, 60999};
    if (FILE *file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
        int first = 0;
        int last = 0;
        if (std::fscanf(file, "%d %d", &first, &last) == 2 && first <= last)
            range = {first, last};
        std::fclose(file);
    }
    return range;
}

// The ports reserved from: below the ephemeral range, else above it; none when neither has room.
PortRange reservableRange()
{
    const PortRange ephemeral = ephemeralRange();
    const PortRange below{lowestPort, ephemeral.first - 1};
    if (below.size() >= minimumRange)
        return below;
    const PortRange above{ephemeral.last + 1, 65535};
    if (above.size() >= minimumRange)
        return above;
    return {};
}

// The reservation itself: the port's name as an abstract Unix socket. Only one socket of the
// machine (of its network namespace) can hold a name, and it is gone when its holder ends. Node
// pads the name with NUL bytes to the whole address, where a newer one may not: both spellings
// are held.
std::vector<int> claimName(int port)
{
    std::vector<int> held;
    const std::string name = "velkora-test-port-" + std::to_string(port);
    for (const bool padded : {false, true}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size()); // sun_path[0] == 0: abstract
        const auto length = padded ? socklen_t(sizeof address)
                                   : socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    if (held.size() != 2) {
        for (const int fd : held)
            ::close(fd);
        return {};
    }
    return held;
}

// Whether a server could listen on the port on every address, as the development server binds
// (with SO_REUSEADDR, so a connection of an earlier test still closing does not count).
bool canListenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(std::uint16_t(port));
    const bool free =
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

// A port the kernel chose as free for a bind to port 0; 0 when it could not.
int kernelChosenPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Claims the port's name and checks that the port is free; the name stays held when it is.
bool reserve(int port, std::vector<int> &held)
{
    const std::vector<int> name = claimName(port);
    if (name.empty())
        return false;
    if (!canListenOn(port)) {
        for (const int fd : name)
            ::close(fd);
        return false;
    }
    // Never closed: the reservation lasts as long as the process.
    held.insert(held.end(), name.begin(), name.end());
    return true;
}

} // namespace

std::uint16_t reservePort()
{
    static std::mutex mutex;
    static std::vector<int> held;
    const std::lock_guard lock(mutex);

    const PortRange range = reservableRange();
    if (range.size() > 0) {
        // A random start keeps parallel processes from trying the same ports in turn.
        std::random_device seed;
        const int start = int(std::uniform_int_distribution<int>(0, range.size() - 1)(seed));
        for (int i = 0; i < range.size(); ++i) {
            const int port = range.first + (start + i) % range.size();
            if (reserve(port, held))
                return std::uint16_t(port);
        }
    }
    // No room outside the ephemeral range: the kernel's choice, reserved against other tests.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = kernelChosenPort();
        if (port > 0 && reserve(port, held))
            return std::uint16_t(port);
    }
    std::fprintf(stderr, "no TCP port could be reserved for the test\n");
    std::abort();
}

} // namespace testing_support
