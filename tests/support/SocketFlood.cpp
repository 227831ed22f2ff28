/*
 * Fills the kernel's socket table from child processes that run as uid 65534. The constructor
 * splits the connections into shares that fit the descriptor limit, forks one child per share and
 * waits on a pipe until that child reports its share done. A child then sleeps with its sockets
 * open, so the flood lasts until the destructor kills it.
 */
#include "SocketFlood.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

[[noreturn]] void flood(int connections, int ready)
{
    // The limit is raised and the groups are dropped before setuid, because afterwards the process
    // has no right to do either. The 512 spare descriptors cover the listeners and whatever was
    // inherited.
    const rlimit limit{rlim_t(connections) + 512, rlim_t(connections) + 512};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
    // Each listener's queue takes 4,000 connections (the namespace's somaxconn is 4,096);
    // the clients come from many loopback addresses, so that ports never run short.
    constexpr int perListener = 4000;
    const int on = 1;
    for (int made = 0; made < connections;) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Port 0 lets the kernel choose a free port, which getsockname reads back for the clients
        // to connect to.
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(listener, perListener) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            ::_exit(3);
        for (int i = 0; i < perListener && made < connections; ++i, ++made) {
            const int client = ::socket(AF_INET, SOCK_STREAM, 0);
            ::setsockopt(client, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000002 + quint32(made % 64));
            if (client < 0 ||
                ::bind(client, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
                ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                ::_exit(4);
        }
    }
    (void)!::write(ready, "F", 1);
    for (;;)
        ::pause();
}

} // namespace

SecondUserFlood::SecondUserFlood(int connections)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int perProcess = int(qMin<rlim_t>(limit.rlim_max, 1 << 20)) - 1000;
    flooded_ = perProcess > 0;
    // With a hard limit of 4096, perProcess is 3096, so 10000 connections take four children, the
    // last with 712.
    for (int left = connections; flooded_ && left > 0; left -= perProcess) {
        int ready[2];
        if (::pipe(ready) != 0) {
            flooded_ = false;
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            flood(qMin(left, perProcess), ready[1]); // never returns
        }
        ::close(ready[1]);
        char word = 0;
        // A child that exits early closes the last write end, so the read returns 0 instead of
        // blocking.
        flooded_ = child > 0 && ::read(ready[0], &word, 1) == 1 && word == 'F';
        ::close(ready[0]);
        if (child > 0)
            children_ << child;
    }
}

SecondUserFlood::~SecondUserFlood()
{
    for (const pid_t child : std::as_const(children_)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

} // namespace testing_support
