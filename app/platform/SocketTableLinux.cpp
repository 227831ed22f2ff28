/*
 * Finds TCP sockets by port or by address pair, first through the kernel's netlink diagnostics
 * and, when those cannot be used, through the /proc/net tables. portSockets(),
 * PeerQuestion::read() and connection() send their questions through ask() and turn to
 * tableSockets() on Outcome::Unavailable. Each sets one deadline and hands it to every step, so
 * the fallback gets the time that the kernel's question left. Results are whole or absent: a
 * failed step or too many sockets gives nothing rather than a part.
 */
#include "SocketTable.h"

#include "core/FileAccess.h"
#include "core/supervision/ProcessIdentity.h"

#include <QDeadlineTimer>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace velkora;

namespace SocketTable {

namespace {

// A socket's entry in an answer takes about 100 bytes; the rest is headers. The kernel sends a
// dump in datagrams of at most 32 KiB.
constexpr qsizetype datagramBound = 64 * 1024;
constexpr qsizetype bytesPerSocket = 256;
// The fallback's tables, about 150 bytes a socket.
constexpr qsizetype socketTableBound = 32 * 1024 * 1024;

// Absent is the kernel's word that the socket does not exist, while Failed says nothing about the
// sockets at all. Unavailable means the kernel could not be asked, and it is the one outcome that
// leads to the tables.
enum class Outcome { Answered, Absent, Failed, Unavailable };

struct Answer
{
    // Failed from the start, so that `return {}` in ask() reports a failure.
    Outcome outcome = Outcome::Failed;
    QList<DiagnosedSocket> sockets;
};

std::atomic<quint64> questionsAsked{0};
std::atomic<quint64> answerBytesRead{0};
std::atomic<quint64> tablesRead{0};

quint32 nextSequence()
{
    static std::atomic<quint32> sequence{1};
    return sequence.fetch_add(1, std::memory_order_relaxed);
}

int diagnosticsSocket()
{
    return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
}

// One question to the kernel, answered within `deadline`: on `given`, a socket made for it that
// the caller keeps, or (-1) on a socket of its own.
Answer ask(SocketQuery query, const QDeadlineTimer &deadline, int given = -1)
{
    // Opened only when the caller gave none; a given socket is left open for its next question.
    const Descriptor own(given >= 0 ? -1 : diagnosticsSocket());
    const int fd = given >= 0 ? given : own.get();
    if (fd < 0)
        return {Outcome::Unavailable, {}};
    if (given >= 0) {
        // What an earlier question left unread (its time ran out) belongs to no answer now.
        char stale[256];
        // MSG_TRUNC makes recv() return a datagram's real length, and the unread rest of it is
        // dropped, so 256 bytes are enough to clear a datagram of any size.
        while (::recv(fd, stale, sizeof stale, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
        }
    }
    query.sequence = nextSequence();
    questionsAsked.fetch_add(1, std::memory_order_relaxed);
    const QByteArray request = socketRequest(query);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request.constData(), size_t(request.size()), 0,
                 reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) != request.size())
        return {errno == EPERM || errno == EACCES ? Outcome::Unavailable : Outcome::Failed, {}};

    // Bounds the whole answer over all its datagrams: with a limit of 10 it is 65536 + 10 * 256 =
    // 68096 bytes. A limit of 0 or less still leaves room for one socket.
    const qsizetype totalBound = datagramBound + qsizetype(qMax(query.limit, 1)) * bytesPerSocket;
    qsizetype total = 0;
    QByteArray buffer(datagramBound, Qt::Uninitialized);
    Answer answer;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        // Asked again on each round, so interrupted waits, datagrams from other senders and long
        // answers all draw on the same time.
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return {};
        const int ready = ::poll(&waiting, 1, int(qMin<qint64>(remaining, timeLimitMs)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        sockaddr_nl from{};
        socklen_t fromSize = sizeof from;
        const ssize_t length =
            ::recvfrom(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT | MSG_TRUNC,
                       reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (length < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A datagram larger than the buffer was cut: nothing of it counts.
        if (length <= 0 || length > buffer.size())
            return {};
        // Only the kernel's answers count.
        if (fromSize != sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0)
            continue;
        total += length;
        answerBytesRead.fetch_add(quint64(length), std::memory_order_relaxed);
        if (total > totalBound)
            return {};
        // Each datagram is read into the same list. `continue` here goes on with the outer loop to
        // wait for the next datagram, and the two other endings return a fresh Answer, which drops
        // what was gathered.
        switch (
            readSocketAnswer(query, QByteArrayView(buffer.constData(), length), answer.sockets)) {
        case AnswerProgress::More:
            continue;
        case AnswerProgress::Done:
            answer.outcome = Outcome::Answered;
            return answer;
        case AnswerProgress::Absent:
            return {Outcome::Absent, {}};
        case AnswerProgress::Failed:
            return {};
        }
    }
}

DiagnosedSocket fromTableEntry(const SocketEntry &entry)
{
    DiagnosedSocket socket;
    socket.ipv6 = entry.address.size() == 16;
    socket.state = entry.state;
    socket.local = {entry.address, entry.port};
    socket.remote = {entry.remoteAddress, entry.remotePort};
    socket.uid = entry.uid;
    socket.inode = entry.inode;
    return socket; // the tables do not say whether an IPv6 socket is IPv6-only
}

// The fallback: the sockets on `port` in /proc/net/tcp and tcp6, read on a thread of its own;
// nothing when a table cannot be read or the reading outlasts `deadline` (the thread then ends
// by itself, its reads being bounded).
std::optional<QList<DiagnosedSocket>> tableSockets(quint16 port, const QDeadlineTimer &deadline)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::optional<QList<DiagnosedSocket>> sockets;
    };
    // Owned by both this call and the thread: when the wait below gives up, the thread can still
    // store its result, and the last owner frees the block.
    const auto shared = std::make_shared<Shared>();
    tablesRead.fetch_add(1, std::memory_order_relaxed);
    try {
        std::thread([shared, port] {
            // Starts as an empty list, so readable tables without a match give an empty answer,
            // which differs from none for an unreadable one.
            std::optional<QList<DiagnosedSocket>> found = QList<DiagnosedSocket>();
            for (const auto &[path, ipv6] :
                 {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
                const std::optional<QByteArray> table =
                    readRegularFileAt(AT_FDCWD, path, socketTableBound, O_NOFOLLOW);
                if (table) {
                    for (const SocketEntry &entry : parseSocketTable(*table, ipv6, port))
                        found->append(fromTableEntry(entry));
                } else if (!(ipv6 && ::access(path, F_OK) != 0)) {
                    // A kernel without IPv6 has no tcp6 table; that hides nothing.
                    found.reset();
                    break;
                }
            }
            // The result and `done` are set under the lock, so the waiter sees both or neither.
            const std::lock_guard lock(shared->mutex);
            shared->sockets = std::move(found);
            shared->done = true;
            shared->finished.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return std::nullopt;
    }
    std::unique_lock lock(shared->mutex);
    // The condition covers a thread that finished before the wait began, and wake-ups without a
    // result. With no time left, the wait just checks `done`.
    if (!shared->finished.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                                   [&] { return shared->done; }))
        return std::nullopt;
    return std::move(shared->sockets);
}

// The sockets on `port` in the states of `stateMask`, both families, at most `limit`; asked
// through `given` (IPv4, IPv6) where the caller made the sockets.
std::optional<QList<DiagnosedSocket>> portSockets(quint16 port, quint32 stateMask, int limit,
                                                  const int *given = nullptr)
{
    const QDeadlineTimer deadline(timeLimitMs);
    QList<DiagnosedSocket> sockets;
    for (const bool ipv6 : {false, true}) {
        SocketQuery query;
        query.ipv6 = ipv6;
        query.local.port = port;
        query.stateMask = stateMask;
        // What the first family used up is taken off: with a limit of 5 and 3 IPv4 sockets found,
        // the IPv6 question may bring 2.
        query.limit = limit - int(sockets.size());
        Answer answer = ask(query, deadline, given ? given[ipv6 ? 1 : 0] : -1);
        // The tables hold both families, so their answer replaces what the kernel gave for IPv4
        // instead of being added to it.
        if (answer.outcome == Outcome::Unavailable) {
            std::optional<QList<DiagnosedSocket>> table = tableSockets(port, deadline);
            if (!table)
                return std::nullopt;
            // The tables list sockets in every state, so the kernel's state filter is repeated
            // here. States outside 0 to 31 are dropped first, since shifting a 32-bit value that
            // far is undefined.
            table->removeIf([&](const DiagnosedSocket &socket) {
                return socket.state < 0 || socket.state > 31 || !(stateMask & (1u << socket.state));
            });
            if (table->size() > limit)
                return std::nullopt;
            return table;
        }
        // One family's failure voids the other's sockets too, so a caller does not take half the
        // table for all of it.
        if (answer.outcome != Outcome::Answered)
            return std::nullopt;
        sockets += answer.sockets;
    }
    return sockets;
}

} // namespace

Usage usage()
{
    return {questionsAsked.load(std::memory_order_relaxed),
            answerBytesRead.load(std::memory_order_relaxed),
            tablesRead.load(std::memory_order_relaxed)};
}

namespace {

QList<QByteArray> peerAddresses(const QList<DiagnosedSocket> &sockets);

} // namespace

std::optional<QList<QByteArray>> establishedPeers(quint16 localPort, int limit)
{
    const std::optional<QList<DiagnosedSocket>> sockets =
        portSockets(localPort, tcpStateBit(TcpState::Established), limit);
    if (!sockets)
        return std::nullopt;
    return peerAddresses(*sockets);
}

// When the socket cannot be opened it stays -1, and each read() then has ask() try one of its own.
PeerQuestion::PeerQuestion(quint16 port, int most, const QByteArray &address, quint32 user)
    : localPort(port), limit(most), serverAddress(address), owner(user), socket(diagnosticsSocket())
{
}

PeerQuestion::~PeerQuestion()
{
    if (socket >= 0)
        ::close(socket);
}

std::optional<QList<QByteArray>> PeerQuestion::read()
{
    if (serverAddress.size() != 4)
        return std::nullopt;
    const bool anyAddress = serverAddress == QByteArray(4, '\0');
    const QDeadlineTimer deadline(timeLimitMs);
    SocketQuery query;
    query.local = {serverAddress, localPort};
    query.matchLocalAddress = !anyAddress;
    query.stateMask = tcpStateBit(TcpState::Established);
    query.limit = limit;
    Answer answer = ask(query, deadline, socket);
    std::optional<QList<DiagnosedSocket>> found;
    if (answer.outcome == Outcome::Unavailable)
        found = tableSockets(localPort, deadline); // without the kernel's sockets: the tables
    else if (answer.outcome == Outcome::Answered)
        found = std::move(answer.sockets);
    if (!found)
        return std::nullopt;
    // Applied to both sources: the owner is not part of the kernel's query, and the tables bring
    // every state, both families and each local address on the port.
    found->removeIf([&](const DiagnosedSocket &each) {
        return each.ipv6 || each.state != int(TcpState::Established) || each.uid != owner ||
               (!anyAddress && each.local.address != serverAddress);
    });
    if (found->size() > limit)
        return std::nullopt;
    return peerAddresses(*found);
}

namespace {

QList<QByteArray> peerAddresses(const QList<DiagnosedSocket> &sockets)
{
    QList<QByteArray> peers;
    peers.reserve(sockets.size());
    for (const DiagnosedSocket &socket : sockets) {
        const QByteArray &address = socket.remote.address;
        // An IPv4 peer of a dual-stack socket shows up as 16 bytes; mapping it back gives the same
        // 4 bytes as a plain IPv4 connection.
        const std::optional<QByteArray> ipv4 =
            address.size() == 16 ? mappedAddress(address) : std::nullopt;
        peers << (ipv4 ? *ipv4 : address);
    }
    return peers;
}

} // namespace

std::optional<QList<DiagnosedSocket>> listeners(quint16 port, int limit)
{
    return portSockets(port, tcpStateBit(TcpState::Listen), limit);
}

std::optional<DiagnosedSocket> connection(const SocketAddress &local, const SocketAddress &remote)
{
    if (local.address.size() != remote.address.size() ||
        (local.address.size() != 4 && local.address.size() != 16))
        return std::nullopt;
    const QDeadlineTimer deadline(timeLimitMs);
    QList<SocketQuery> queries;
    SocketQuery query;
    query.lookup = true;
    query.ipv6 = local.address.size() == 16;
    query.local = local;
    query.remote = remote;
    queries << query;
    if (!query.ipv6) {
        // A dual-stack listener accepts an IPv4 connection as an IPv6 socket.
        query.ipv6 = true;
        query.local.address = *mappedAddress(local.address);
        query.remote.address = *mappedAddress(remote.address);
        queries << query;
    }
    for (const SocketQuery &each : std::as_const(queries)) {
        const Answer answer = ask(each, deadline);
        if (answer.outcome == Outcome::Answered && answer.sockets.size() == 1)
            return answer.sockets.first();
        if (answer.outcome == Outcome::Unavailable) {
            // Both ends are compared in this query's form, so an IPv4 connection held by an IPv6
            // socket is found in the second round, when the tables are read again.
            const std::optional<QList<DiagnosedSocket>> table = tableSockets(local.port, deadline);
            if (!table)
                return std::nullopt;
            for (const DiagnosedSocket &socket : *table)
                if (socket.local == each.local && socket.remote == each.remote)
                    return socket;
            continue;
        }
        // Absent lets the next form be tried; any other outcome leaves the question open and ends
        // the search.
        if (answer.outcome != Outcome::Absent)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace SocketTable
