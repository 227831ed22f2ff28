// The requests and answers of Linux's socket diagnostics (NETLINK_SOCK_DIAG, the interface `ss`
// uses), as bytes: built and taken apart here without asking the system, so that any answer can
// be tried. platform/SocketTable.h does the asking.
//
// Netlink headers and the numbers in an answer are in the host's byte order; addresses and
// ports are in network order, as on the wire.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace velkora {

// TCP states as the kernel numbers them (the same numbers /proc/net/tcp writes in hex).
enum class TcpState : int { Established = 1, Listen = 10 };
constexpr quint32 tcpStateBit(TcpState state)
{
    return 1u << int(state);
}

// One address and port: 4 address bytes for IPv4, 16 for IPv6, network order.
struct SocketAddress
{
    QByteArray address;
    quint16 port = 0;

    bool operator==(const SocketAddress &) const = default;
};

// The form of `address` in the other family's table: an IPv4 address as IPv4-mapped IPv6
// (::ffff:a.b.c.d) and back; nothing when it has no such form.
std::optional<QByteArray> mappedAddress(QByteArrayView address);

// What one request asks. A lookup names a socket by its four addresses as the socket itself
// sees them (local first); a dump lists the sockets on `local.port` in the states of
// `stateMask`, filtered by the kernel. `limit` bounds the entries an answer may give (a dump
// with more fails).
struct SocketQuery
{
    bool ipv6 = false;
    bool lookup = false;
    SocketAddress local;
    SocketAddress remote; // lookups only
    quint32 stateMask = 0;
    int limit = 1;
    quint32 sequence = 1;
    // Dumps only: the kernel keeps only sockets whose local address is `local.address` too (of
    // the query's family).
    bool matchLocalAddress = false;
};

// The request to send to the kernel for `query`: a netlink message of type SOCK_DIAG_BY_FAMILY
// holding an inet_diag_req_v2 and, for dumps, a bytecode that keeps only `local.port` (and with
// `matchLocalAddress`, only `local` as a whole).
QByteArray socketRequest(const SocketQuery &query);

// One socket of an answer.
struct DiagnosedSocket
{
    bool ipv6 = false;
    int state = 0;
    SocketAddress local;
    SocketAddress remote;
    quint32 uid = 0;
    quint64 inode = 0;
    // IPv6 sockets only, where the answer says: whether the socket takes IPv6 connections only.
    std::optional<bool> v6Only;

    bool operator==(const DiagnosedSocket &) const = default;
};

// Where an answer stands after one datagram read from the netlink socket.
enum class AnswerProgress {
    More,   // a dump that has not ended yet: read the next datagram
    Done,   // complete; the sockets read are all there is
    Absent, // a lookup that found no such socket
    Failed, // an error, a message that does not parse whole, one of another kind or request,
            // a socket that was not asked for, or more sockets than `limit`
};

// Takes one datagram of the answer to `query` apart, adding its sockets to `sockets`. Once it
// says anything but More, the answer is over; what `sockets` holds then counts only with Done.
AnswerProgress readSocketAnswer(const SocketQuery &query, QByteArrayView datagram,
                                QList<DiagnosedSocket> &sockets);

// Whether a listener takes connections to the IPv4 address `ipv4` (4 bytes, network order): the
// same address, the wildcard of its family (an IPv6 wildcard only when not IPv6-only; unknown
// counts as taking them), or the IPv4-mapped form.
bool listenerTakes(const DiagnosedSocket &listener, QByteArrayView ipv4);

} // namespace velkora
