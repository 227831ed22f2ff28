// The system's TCP sockets, asked for one port or one connection at a time, never read whole.
//
// Linux asks the kernel's socket diagnostics (NETLINK_SOCK_DIAG), which filter by port and state
// themselves; every answer is bounded in size and entries, and read from a non-blocking socket
// within a time limit. Where that socket cannot be opened, /proc/net/tcp and tcp6 are read
// instead, on a thread of their own within the same time limit. macOS has a stand-in that reads
// nothing: every question goes unanswered there.
#pragma once

#include "core/supervision/SocketDiagnostics.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace SocketTable {

// The time one question may take, waiting on the kernel or on the fallback's thread.
constexpr int timeLimitMs = 500;

// The remote addresses of the ESTABLISHED TCP connections to `localPort`, IPv4 and IPv6, in
// network order: 4 bytes for IPv4 (an IPv4-mapped peer of an IPv6 socket included), 16 for
// IPv6. Nothing when the table could not be read within the time limit, or when there are more
// than `limit` such connections.
std::optional<QList<QByteArray>> establishedPeers(quint16 localPort, int limit);

// The remote addresses of the connections that one server's IPv4 listener accepted, for a
// caller that must not wait on the kernel (its walk of the connections takes as long as the
// whole table, which other users fill): the ESTABLISHED IPv4 connections to `localPort` at
// `serverAddress` (4 bytes; 0.0.0.0 for every address) whose sockets belong to `owner`. The
// kernel keeps only that port and, for one address, that address; so no other user's sockets
// (an IPv6 listener on the port, connections to it, however many) change the answer or push it
// past `limit`. The kernel's socket is made with the question, in the calling thread's network
// namespace, and kept: read() asks through it, once at a time, on any thread.
class PeerQuestion
{
  public:
    PeerQuestion(quint16 localPort, int limit, const QByteArray &serverAddress, quint32 owner);
    ~PeerQuestion();
    PeerQuestion(const PeerQuestion &) = delete;
    PeerQuestion &operator=(const PeerQuestion &) = delete;
    std::optional<QList<QByteArray>> read();

    quint16 port() const { return localPort; }
    const QByteArray &address() const { return serverAddress; }

  private:
    quint16 localPort;
    int limit;
    QByteArray serverAddress;
    quint32 owner;
    int socket = -1;
};

// The listening TCP sockets on `port`, IPv4 and IPv6, at most `limit` of them; nothing when the
// table could not be read, or there are more.
std::optional<QList<velkora::DiagnosedSocket>> listeners(quint16 port, int limit);

// The TCP socket whose own local and remote addresses are `local` and `remote` (of one family:
// 4 or 16 bytes each; an IPv4 connection is also looked for in its IPv4-mapped form, as a
// dual-stack listener accepts it). Nothing when there is no such socket or the table could not
// be read.
std::optional<velkora::DiagnosedSocket> connection(const velkora::SocketAddress &local,
                                                   const velkora::SocketAddress &remote);

// What the reader has done in this process so far, for tests and benchmarks to tell: questions
// asked of the kernel, bytes of their answers, and readings of the /proc tables.
struct Usage
{
    quint64 questions = 0;
    quint64 answerBytes = 0;
    quint64 tableReadings = 0;
};
Usage usage();

} // namespace SocketTable
