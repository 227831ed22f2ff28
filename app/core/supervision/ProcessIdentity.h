// Who a process and a socket are, read from the texts Linux gives in /proc, decided without
// asking the system: the parsers and the rules. platform/ProcessTable.h does the reading.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velkora {

// From /proc/<pid>/stat: the state letter and the start time in clock ticks since boot.
struct ProcessStat
{
    char state = '?';
    quint64 startTime = 0;

    // A zombie ('Z') or a dead task ('X') has ended.
    bool ended() const { return state == 'Z' || state == 'X'; }
};

// Nothing unless the text has a command name in parentheses (which may itself hold spaces and
// parentheses: the last ')' ends it) and at least 22 fields with a numeric start time.
std::optional<ProcessStat> parseProcessStat(QByteArrayView stat);

// The real and effective user of a process, from the "Uid:" line of /proc/<pid>/status.
struct ProcessUsers
{
    quint32 real = 0;
    quint32 effective = 0;
};
std::optional<ProcessUsers> parseProcessUsers(QByteArrayView status);

// TCP states as /proc/net/tcp writes them.
constexpr int tcpListen = 0x0A;

// One line of /proc/net/tcp or /proc/net/tcp6. The addresses are in network byte order: 4 bytes
// for tcp, 16 for tcp6.
struct SocketEntry
{
    QByteArray address;
    quint16 port = 0;
    int state = 0;
    quint32 uid = 0;
    quint64 inode = 0;
    QByteArray remoteAddress;
    quint16 remotePort = 0;

    bool operator==(const SocketEntry &) const = default;
};

// Nothing for a header line or any line that does not parse whole.
std::optional<SocketEntry> parseSocketLine(QByteArrayView line, bool ipv6);
// Every line that parses; the header and broken lines are skipped. With `localPort`, only the
// sockets on that port (lines without it are not parsed at all).
QList<SocketEntry> parseSocketTable(QByteArrayView table, bool ipv6,
                                    std::optional<quint16> localPort = std::nullopt);

// Whether a listener with this address takes connections to the IPv4 address `ipv4` (network
// order, 4 bytes): the same address, the IPv4 or IPv6 wildcard, or the IPv4-mapped form.
bool listenerCovers(const SocketEntry &listener, QByteArrayView ipv4);

// The inode of a descriptor link's target "socket:[12345]"; nothing for any other target.
std::optional<quint64> socketInode(QByteArrayView linkTarget);

// The value of `name` in a /proc/<pid>/environ text (NUL-separated NAME=value), or nothing.
std::optional<QByteArray> environmentValue(QByteArrayView environment, QByteArrayView name);

// The arguments of a /proc/<pid>/cmdline text.
QList<QByteArray> commandArguments(QByteArrayView commandLine);

// A program name from /proc/<pid>/comm, to be shown as plain text: valid UTF-8 only (a last
// character cut off by the kernel's limit is dropped), the line end and control characters
// removed, combining marks bounded, at most 64 characters. Empty when nothing is left.
QString programName(QByteArrayView comm);

// The named server counts as ours when its process lives, belongs to this user, started when
// the connection file says (where it says), and every listener that takes connections to
// 127.0.0.1 on the admin port belongs to this user (and there is one).
struct ServerProcessFacts
{
    std::optional<ProcessStat> stat;
    std::optional<ProcessUsers> users;
};
bool processIsOurs(const ServerProcessFacts &facts, const std::optional<QString> &recordedStart,
                   quint32 user);
bool adminListenerIsOurs(const QList<SocketEntry> &sockets, quint16 adminPort, quint32 user);

// Whether a command line runs the server at `serverEntry`: its first argument after the
// runtime's own options is that script.
bool runsServerEntry(const QList<QByteArray> &arguments, const QString &serverEntry);

} // namespace velkora
