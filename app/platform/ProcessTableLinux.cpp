#include "ProcessTable.h"

#include "FileAccess.h"
#include "supervision/ProcessIdentity.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace velkora;

namespace ProcessTable {

namespace {

// Bounds of what one look reads: a process's small files, its environment and command line,
// the socket tables (about 150 bytes a socket), and the time a search for a holder may take.
constexpr qsizetype processFileBound = 64 * 1024;
constexpr qsizetype processListBound = 1024 * 1024;
constexpr qsizetype socketTableBound = 32 * 1024 * 1024;
constexpr int holderSearchMs = 1500;

// Files of /proc are read without following links, whole up to `bound` bytes; nothing when one
// is not a regular file, larger, or a read fails (a process that ended while it was read gives
// ESRCH).
std::optional<QByteArray> readBounded(int folder, const char *name, qsizetype bound)
{
    return readRegularFileAt(folder, name, bound, O_NOFOLLOW);
}

// /proc/<pid> held open: every file read through it belongs to that process, and reads fail
// once it has ended, even when another process takes its pid.
class ProcessFolder
{
  public:
    explicit ProcessFolder(qint64 pid)
        : folder_(pid > 0 && pid <= 0x7fffffff
                      ? ::open(QByteArray("/proc/" + QByteArray::number(pid)).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                      : -1)
    {
    }
    bool isOpen() const { return folder_.get() >= 0; }
    std::optional<QByteArray> read(const char *name, qsizetype bound = processFileBound) const
    {
        return isOpen() ? readBounded(folder_.get(), name, bound) : std::nullopt;
    }
    ServerProcessFacts facts() const
    {
        ServerProcessFacts facts;
        if (const std::optional<QByteArray> stat = read("stat"))
            facts.stat = parseProcessStat(*stat);
        if (const std::optional<QByteArray> status = read("status"))
            facts.users = parseProcessUsers(*status);
        return facts;
    }
    int get() const { return folder_.get(); }

  private:
    Descriptor folder_;
};

quint32 currentUser()
{
    return quint32(::geteuid());
}

bool belongsToUs(const ServerProcessFacts &facts)
{
    return facts.users && facts.users->real == currentUser() &&
           facts.users->effective == currentUser();
}

// The sockets on `port` in both tables; a table that cannot be read adds nothing, and
// `complete` is false then.
QList<SocketEntry> tcpSockets(quint16 port, bool *complete)
{
    QList<SocketEntry> sockets;
    bool all = true;
    for (const auto &[path, ipv6] : {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
        const std::optional<QByteArray> table = readBounded(AT_FDCWD, path, socketTableBound);
        // A kernel without IPv6 has no tcp6 table; that hides nothing.
        if (!table && !(ipv6 && ::access(path, F_OK) != 0))
            all = false;
        if (table)
            sockets += parseSocketTable(*table, ipv6, port);
    }
    if (complete)
        *complete = all;
    return sockets;
}

std::optional<QByteArray> ipv4Bytes(const QString &host)
{
    in_addr address{};
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(&address), 4);
}

// The paths name the same folder: equal when cleaned, or the same folder on disk.
bool sameFolder(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath()))
        return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

// The first process, in the order of /proc, with a descriptor on one of `inodes`.
std::optional<qint64> processWithSocket(const QList<quint64> &inodes)
{
    const QDeadlineTimer deadline(holderSearchMs);
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return std::nullopt;
    std::optional<qint64> found;
    while (!found && !deadline.hasExpired()) {
        const dirent *entry = ::readdir(processes);
        if (!entry)
            break;
        bool ok = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const ProcessFolder process(pid);
        if (!process.isOpen())
            continue;
        const int fdFolder =
            ::openat(process.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fdFolder < 0)
            continue; // another user's process, or it ended
        DIR *descriptors = ::fdopendir(fdFolder);
        if (!descriptors) {
            ::close(fdFolder);
            continue;
        }
        while (const dirent *fd = ::readdir(descriptors)) {
            char target[64];
            const ssize_t length =
                ::readlinkat(::dirfd(descriptors), fd->d_name, target, sizeof target);
            if (length <= 0 || length >= ssize_t(sizeof target))
                continue;
            const std::optional<quint64> inode = socketInode(QByteArrayView(target, length));
            if (inode && inodes.contains(*inode)) {
                found = pid;
                break;
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return found;
}

} // namespace

bool serverIsOurs(qint64 pid, const std::optional<QString> &recordedStart, quint16 adminPort)
{
    const ProcessFolder process(pid);
    if (!process.isOpen() || !processIsOurs(process.facts(), recordedStart, currentUser()))
        return false;
    bool complete = false;
    const QList<SocketEntry> sockets = tcpSockets(adminPort, &complete);
    // A table that could not be read may hide another user's listener.
    return complete && adminListenerIsOurs(sockets, adminPort, currentUser());
}

PortState portState(const QString &host, quint16 port)
{
    const std::optional<QByteArray> address = ipv4Bytes(host);
    if (!address)
        return PortState::Unknown;
    const Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return PortState::Unknown;
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    std::memcpy(&where.sin_addr, address->constData(), 4);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) == 0)
        return PortState::Free;
    return errno == EADDRINUSE ? PortState::Taken : PortState::Unknown;
}

std::optional<Holder> portHolder(const QString &host, quint16 port, const QString &serverEntry,
                                 const QString &dataDirectory)
{
    const std::optional<QByteArray> address = ipv4Bytes(host);
    if (!address)
        return std::nullopt;
    const bool everyAddress = *address == QByteArray(4, '\0');
    QList<quint64> inodes;
    for (const SocketEntry &socket : tcpSockets(port, nullptr)) {
        // Inode 0: the socket is being torn down and no descriptor holds it.
        if (socket.state == tcpListen && socket.port == port && socket.inode != 0 &&
            (everyAddress || listenerCovers(socket, *address)))
            inodes << socket.inode;
    }
    if (inodes.isEmpty())
        return std::nullopt;
    const std::optional<qint64> pid = processWithSocket(inodes);
    if (!pid)
        return std::nullopt;

    const ProcessFolder process(*pid);
    const ServerProcessFacts facts = process.facts();
    if (!facts.stat || facts.stat->ended())
        return std::nullopt;
    Holder found;
    found.holder.pid = *pid;
    found.holder.name = programName(process.read("comm").value_or(QByteArray()));
    found.startTime = facts.stat->startTime;
    if (belongsToUs(facts)) {
        const std::optional<QByteArray> commandLine = process.read("cmdline", processListBound);
        const std::optional<QByteArray> environment = process.read("environ", processListBound);
        const std::optional<QByteArray> folder =
            environment ? environmentValue(*environment, "VELKORA_DATA_DIR") : std::nullopt;
        const bool runsServer =
            commandLine && runsServerEntry(commandArguments(*commandLine), serverEntry) && folder;
        found.isOurServer = runsServer && sameFolder(QFile::decodeName(*folder), dataDirectory);
        found.holder.velkoraServer = runsServer && !found.isOurServer;
    }
    // Everything above came from the process that held the socket, unless it ended meanwhile.
    const std::optional<QByteArray> again = process.read("stat");
    const std::optional<ProcessStat> stat = again ? parseProcessStat(*again) : std::nullopt;
    if (!stat || stat->ended() || stat->startTime != found.startTime)
        return std::nullopt;
    return found;
}

bool isSameProcess(qint64 pid, quint64 startTime)
{
    const ProcessFolder process(pid);
    const std::optional<QByteArray> stat = process.read("stat");
    const std::optional<ProcessStat> parsed = stat ? parseProcessStat(*stat) : std::nullopt;
    return parsed && !parsed->ended() && parsed->startTime == startTime;
}

bool signalSameProcess(qint64 pid, quint64 startTime, int signal)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
        // A pidfd names the process itself: once it is open and the process checked, a signal
        // through it cannot reach another process that took the pid since.
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    const Descriptor handle(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)));
#else
    const Descriptor handle(-1);
#endif
    const ProcessFolder process(pid);
    const ServerProcessFacts facts = process.facts();
    if (!facts.stat || facts.stat->ended() || facts.stat->startTime != startTime ||
        !belongsToUs(facts))
        return false;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    if (handle.get() >= 0)
        return ::syscall(SYS_pidfd_send_signal, handle.get(), signal, nullptr, 0) == 0;
#endif
    return ::kill(pid_t(pid), signal) == 0;
}

} // namespace ProcessTable
