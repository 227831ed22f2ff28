// The stand-in where there is no /proc: only what a signal of 0 tells is trusted.
#include "ProcessTable.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velkora;

namespace ProcessTable {

// Signal 0 sends nothing; kill() only checks that the process exists and may be signalled. Zero
// and negative pids are refused because kill() takes them for process groups, and larger ones
// because they do not fit pid_t. Root may signal every process, so success would prove nothing
// there.
bool serverIsOurs(qint64 pid, const std::optional<QString> &, quint16)
{
    // For a user other than root, a process this user may signal is this user's own.
    return pid > 0 && pid <= 0x7fffffff && ::geteuid() != 0 && ::kill(pid_t(pid), 0) == 0;
}

bool answeredByOurServer(qint64 pid, const std::optional<QString> &recordedStart,
                         const SocketAddress &, const SocketAddress &)
{
    // The 0 only fills the port parameter, which serverIsOurs() ignores here.
    return serverIsOurs(pid, recordedStart, 0);
}

Acceptance acceptedBy(qint64 pid, const std::optional<QString> &recordedStart,
                      const SocketAddress &local, const SocketAddress &remote)
{
    // The connection plays no part, so NotYetAccepted is never returned here.
    return answeredByOurServer(pid, recordedStart, local, remote) ? Acceptance::OurServer
                                                                  : Acceptance::Other;
}

PortState portState(const QString &host, quint16 port)
{
    in_addr address{};
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &address) != 1)
        return PortState::Unknown;
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        return PortState::Unknown;
    // Without this, old connections still in TIME_WAIT could make a port without a listener look
    // taken.
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr = address;
    const int bound = ::bind(socket, reinterpret_cast<const sockaddr *>(&where), sizeof where);
    // Kept before close(), which may overwrite errno.
    const int reason = errno;
    ::close(socket);
    if (bound == 0)
        return PortState::Free;
    return reason == EADDRINUSE ? PortState::Taken : PortState::Unknown;
}

std::optional<Holder> portHolder(const QString &, quint16, const QString &, const QString &)
{
    return std::nullopt;
}

bool isSameProcess(qint64, quint64)
{
    return false;
}

bool signalSameProcess(qint64, quint64, int)
{
    return false;
}

} // namespace ProcessTable
