#include "ProcessTable.h"

#include "SocketTable.h"
#include "core/FileAccess.h"
#include "core/supervision/ProcessIdentity.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace velkora;

namespace ProcessTable {

namespace {

// Bounds of what one look reads: a process's small files, its environment and command line,
// the listeners on one port, the descriptors of one process, and the time a search for a holder
// and a look through one process's descriptors may take.
constexpr qsizetype processFileBound = 64 * 1024;
constexpr qsizetype processListBound = 1024 * 1024;
constexpr int listenerBound = 256;
constexpr int descriptorBound = 1 << 20;
constexpr int holderSearchMs = 1500;
// The processes a holder search looks at, at most: the kernel's default pid_max.
constexpr qsizetype maximumProcesses = 32768;
constexpr int descriptorSearchMs = 250;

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

// Whether `process` has a descriptor on one of `inodes`; false as well when its descriptors
// cannot be read (another user's process, or one that ended) or the look outlasts `deadline`.
bool holdsSocket(const ProcessFolder &process, const QList<quint64> &inodes,
                 const QDeadlineTimer &deadline)
{
    if (!process.isOpen() || inodes.isEmpty())
        return false;
    const int fdFolder =
        ::openat(process.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fdFolder < 0)
        return false;
    DIR *descriptors = ::fdopendir(fdFolder);
    if (!descriptors) {
        ::close(fdFolder);
        return false;
    }
    bool found = false;
    int seen = 0;
    while (const dirent *fd = ::readdir(descriptors)) {
        if (++seen > descriptorBound || ((seen & 0xff) == 0 && deadline.hasExpired()))
            break;
        char target[64];
        const ssize_t length =
            ::readlinkat(::dirfd(descriptors), fd->d_name, target, sizeof target);
        if (length <= 0 || length >= ssize_t(sizeof target))
            continue;
        const std::optional<quint64> inode = socketInode(QByteArrayView(target, length));
        if (inode && inodes.contains(*inode)) {
            found = true;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

// A process with a descriptor on one of `inodes`: first those of the users `owners` that made
// the sockets, then the others, the newest first in each. A port in the way was most often taken
// lately, and by a process of the socket's own user; a process of another user with a great many
// descriptors (a flood) must not use up the search's time before the holder is reached.
std::optional<qint64> processWithSocket(const QList<quint64> &inodes, const QList<quint32> &owners)
{
    const QDeadlineTimer deadline(holderSearchMs);
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return std::nullopt;
    struct Candidate
    {
        bool owner = false;
        qint64 pid = 0;
    };
    QList<Candidate> candidates;
    while (!deadline.hasExpired() && candidates.size() < maximumProcesses) {
        const dirent *entry = ::readdir(processes);
        if (!entry)
            break;
        bool ok = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        // The folder of a process belongs to its effective user.
        struct stat folder
        {
        };
        const bool owner = ::fstatat(::dirfd(processes), entry->d_name, &folder, 0) == 0 &&
                           owners.contains(quint32(folder.st_uid));
        candidates.append({owner, pid});
    }
    ::closedir(processes);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.owner != b.owner ? a.owner : a.pid > b.pid;
    });
    for (const Candidate &candidate : std::as_const(candidates)) {
        if (deadline.hasExpired())
            break;
        if (holdsSocket(ProcessFolder(candidate.pid), inodes, deadline))
            return candidate.pid;
    }
    return std::nullopt;
}

// The named server's process, when it is ours, and whether it holds one of `inodes`; checked
// once more afterwards, so that a process that ended while it was read does not count.
bool ourProcessHolds(qint64 pid, const std::optional<QString> &recordedStart,
                     const QList<quint64> &inodes)
{
    const ProcessFolder process(pid);
    const ServerProcessFacts facts = process.facts();
    if (!process.isOpen() || !processIsOurs(facts, recordedStart, currentUser()))
        return false;
    if (!holdsSocket(process, inodes, QDeadlineTimer(descriptorSearchMs)))
        return false;
    const std::optional<QByteArray> again = process.read("stat");
    const std::optional<ProcessStat> stat = again ? parseProcessStat(*again) : std::nullopt;
    return stat && !stat->ended() && stat->startTime == facts.stat->startTime;
}

} // namespace

Acceptance acceptedBy(qint64 pid, const std::optional<QString> &recordedStart,
                      const SocketAddress &local, const SocketAddress &remote)
{
    // The socket that accepted us sees our connection the other way round.
    const std::optional<DiagnosedSocket> accepted = SocketTable::connection(remote, local);
    if (!accepted)
        return Acceptance::Other;
    // Inode 0: nobody holds it. Established, it still waits in its listener's queue; in any
    // other state it was closed.
    if (accepted->inode == 0)
        return accepted->state == int(TcpState::Established) ? Acceptance::NotYetAccepted
                                                             : Acceptance::Other;
    if (accepted->uid != currentUser())
        return Acceptance::Other;
    return ourProcessHolds(pid, recordedStart, {accepted->inode}) ? Acceptance::OurServer
                                                                  : Acceptance::Other;
}

bool answeredByOurServer(qint64 pid, const std::optional<QString> &recordedStart,
                         const SocketAddress &local, const SocketAddress &remote)
{
    return acceptedBy(pid, recordedStart, local, remote) == Acceptance::OurServer;
}

bool serverIsOurs(qint64 pid, const std::optional<QString> &recordedStart, quint16 adminPort)
{
    static const QByteArray loopback("\x7f\x00\x00\x01", 4);
    // Nothing is asked of the socket table for a process that is not ours.
    if (!processIsOurs(ProcessFolder(pid).facts(), recordedStart, currentUser()))
        return false;
    const std::optional<QList<DiagnosedSocket>> listening =
        SocketTable::listeners(adminPort, listenerBound);
    if (!listening)
        return false;
    QList<quint64> inodes;
    for (const DiagnosedSocket &listener : *listening)
        if (listener.uid == currentUser() && listener.inode != 0 &&
            listenerTakes(listener, loopback))
            inodes << listener.inode;
    return ourProcessHolds(pid, recordedStart, inodes);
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
    const std::optional<QList<DiagnosedSocket>> listening =
        SocketTable::listeners(port, listenerBound);
    if (!listening)
        return std::nullopt;
    QList<quint64> inodes;
    QList<quint32> owners;
    for (const DiagnosedSocket &socket : *listening) {
        // Inode 0: the socket is being torn down and no descriptor holds it. A bind of every
        // address meets every listener that takes IPv4 connections.
        const QByteArray &at = socket.local.address;
        const bool takesIpv4 = at.size() == 4 || mappedAddress(at) ||
                               (at == QByteArray(16, '\0') && !socket.v6Only.value_or(false));
        if (socket.inode != 0 && (everyAddress ? takesIpv4 : listenerTakes(socket, *address))) {
            inodes << socket.inode;
            owners << socket.uid;
        }
    }
    if (inodes.isEmpty())
        return std::nullopt;
    const std::optional<qint64> pid = processWithSocket(inodes, owners);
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
