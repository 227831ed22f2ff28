/*
 * Turns a SocketQuery into the raw bytes of a netlink request, takes the datagrams of the answer
 * apart again, and judges whether a listener takes connections to an IPv4 address. The same query
 * goes to socketRequest and readSocketAnswer: the first writes its conditions as a filter for the
 * kernel, the second holds each returned socket against them. Nothing of an answer is kept here
 * between calls, so one spread over several datagrams gathers in the caller's list.
 */
#include "SocketDiagnostics.h"

#include <cstring>

namespace velkora {

namespace {

// From <linux/netlink.h>, <linux/sock_diag.h> and <linux/inet_diag.h>: the wire format is
// Linux's whatever system builds this file.
constexpr quint16 nlmsgNoop = 1;
constexpr quint16 nlmsgError = 2;
constexpr quint16 nlmsgDone = 3;
constexpr quint16 sockDiagByFamily = 20;
constexpr quint16 nlmFRequest = 0x01;
constexpr quint16 nlmFDump = 0x100 | 0x200; // NLM_F_ROOT | NLM_F_MATCH
constexpr quint8 afInet = 2;
constexpr quint8 afInet6 = 10;
constexpr quint8 ipprotoTcp = 6;
constexpr quint16 inetDiagReqBytecode = 1;
constexpr quint16 inetDiagSkv6only = 11;
constexpr quint8 bcSourceAtLeast = 2; // INET_DIAG_BC_S_GE
constexpr quint8 bcSourceAtMost = 3;  // INET_DIAG_BC_S_LE
constexpr quint8 bcSourceIs = 7;      // INET_DIAG_BC_S_COND

constexpr qsizetype headerSize = 16;         // struct nlmsghdr
constexpr qsizetype requestSize = 56;        // struct inet_diag_req_v2
constexpr qsizetype diagMessageSize = 72;    // struct inet_diag_msg
constexpr qsizetype attributeHeaderSize = 4; // struct rtattr / nlattr

// Netlink messages and attributes start at multiples of 4: 20 stays 20, 21 becomes 24.
constexpr qsizetype aligned(qsizetype size)
{
    return (size + 3) & ~qsizetype(3);
}

// Copies sizeof(T) bytes, so the argument's type decides the width of the field written; memcpy
// because `at` need not suit T's alignment. The array must already be large enough.
template <typename T> void put(QByteArray &bytes, qsizetype at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T> T take(QByteArrayView bytes, qsizetype at)
{
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Gives a number whose bytes in memory are high then low on any host: 8080 (0x1f90) is held as 1f
// 90, ready for put to copy.
quint16 networkPort(quint16 port)
{
    const uchar bytes[2] = {uchar(port >> 8), uchar(port)};
    quint16 value;
    std::memcpy(&value, bytes, 2);
    return value;
}

quint16 hostPort(QByteArrayView bytes, qsizetype at)
{
    return quint16(quint16(uchar(bytes[at])) << 8 | uchar(bytes[at + 1]));
}

// struct inet_diag_sockid at `at`: sport, dport, src[16], dst[16], if, cookie[2].
void putSocketId(QByteArray &bytes, qsizetype at, const SocketQuery &query)
{
    put(bytes, at, networkPort(query.local.port));
    put(bytes, at + 2, networkPort(query.remote.port));
    // An IPv4 address fills the first 4 of the 16 bytes; the rest keep the zeros the array was
    // made with.
    std::memcpy(bytes.data() + at + 4, query.local.address.constData(),
                qMin<qsizetype>(query.local.address.size(), 16));
    std::memcpy(bytes.data() + at + 20, query.remote.address.constData(),
                qMin<qsizetype>(query.remote.address.size(), 16));
    // INET_DIAG_NOCOOKIE: any socket with these addresses.
    put(bytes, at + 40, quint32(0xffffffffu));
    put(bytes, at + 44, quint32(0xffffffffu));
}

} // namespace

std::optional<QByteArray> mappedAddress(QByteArrayView address)
{
    static const QByteArray prefix = QByteArray(10, '\0') + QByteArray(2, '\xff');
    if (address.size() == 4)
        return prefix + address.toByteArray();
    if (address.size() == 16 && address.startsWith(prefix))
        return address.sliced(12).toByteArray();
    return std::nullopt;
}

QByteArray socketRequest(const SocketQuery &query)
{
    // The bytecode of a dump: local port >= P, then local port <= P. A test that fails jumps
    // past the end (its length + 4), which rejects the socket; one that passes goes on.
    const qsizetype addressSize = query.ipv6 ? 16 : 4;
    // An address of the wrong size falls back to the port filter. readSocketAnswer works out the
    // same condition, and the two must stay alike, or it would check for something the kernel was
    // not asked to filter.
    const bool byAddress =
        !query.lookup && query.matchLocalAddress && query.local.address.size() == addressSize;
    // One condition on address and port: the op, struct inet_diag_hostcond, the address.
    const qsizetype conditionSize = 4 + 8 + addressSize;
    const qsizetype bytecodeSize = query.lookup ? 0 : byAddress ? conditionSize : 16;
    const qsizetype attributeSize = bytecodeSize ? attributeHeaderSize + bytecodeSize : 0;
    // A dump by port takes 16 + 56 + 20 = 92 bytes, an IPv6 dump by address 16 + 56 + 32 = 104, a
    // lookup 72.
    const qsizetype total = headerSize + requestSize + aligned(attributeSize);
    QByteArray bytes(total, '\0');

    put(bytes, 0, quint32(total));
    put(bytes, 4, sockDiagByFamily);
    // The conditional yields an int; without the cast put would write four bytes at a two-byte
    // field.
    put(bytes, 6, quint16(query.lookup ? nlmFRequest : nlmFRequest | nlmFDump));
    put(bytes, 8, query.sequence);
    // The port id stays 0: the kernel fills it in.

    const qsizetype request = headerSize;
    bytes[request] = char(query.ipv6 ? afInet6 : afInet);
    bytes[request + 1] = char(ipprotoTcp);
    put(bytes, request + 4, query.lookup ? 0xffffffffu : query.stateMask);
    putSocketId(bytes, request + 8, query);

    if (bytecodeSize) {
        const qsizetype attribute = request + requestSize;
        put(bytes, attribute, quint16(attributeSize));
        put(bytes, attribute + 2, inetDiagReqBytecode);
        const qsizetype code = attribute + attributeHeaderSize;
        // struct inet_diag_bc_op { u8 code; u8 yes; u16 no; }, each comparison followed by an
        // op whose `no` holds the port.
        const auto comparison = [&](qsizetype at, quint8 op, qsizetype remaining) {
            bytes[at] = char(op);
            // Passing steps over this op and the port op behind it, 4 bytes each.
            bytes[at + 1] = char(8);
            // Both failing jumps land on the same spot, 4 past the 16 bytes of code: 0 + 20 from
            // the first comparison, 8 + 12 from the second.
            put(bytes, at + 2, quint16(remaining + 4));
            put(bytes, at + 6, query.local.port);
        };
        if (byAddress) {
            bytes[code] = char(bcSourceIs);
            // There is one op here, so passing moves exactly to the end, which accepts the socket,
            // and failing goes 4 further: 16 and 20 for IPv4, 28 and 32 for IPv6.
            bytes[code + 1] = char(conditionSize);
            put(bytes, code + 2, quint16(conditionSize + 4));
            bytes[code + 4] = char(query.ipv6 ? afInet6 : afInet);
            bytes[code + 5] = char(addressSize * 8); // the whole address
            put(bytes, code + 8, qint32(query.local.port));
            std::memcpy(bytes.data() + code + 12, query.local.address.constData(),
                        size_t(addressSize));
        } else {
            comparison(code, bcSourceAtLeast, 16);
            comparison(code + 8, bcSourceAtMost, 8);
        }
    }
    return bytes;
}

// Walks the messages of the datagram, moving `at` on before the type is looked at, so that a
// skipped message still advances the loop. Sockets are added as they pass, so a failure halfway
// leaves the earlier ones in the list. The limit counts what the list already holds: start an
// answer with an empty list and keep it from datagram to datagram.
AnswerProgress readSocketAnswer(const SocketQuery &query, QByteArrayView datagram,
                                QList<DiagnosedSocket> &sockets)
{
    const bool byAddress = !query.lookup && query.matchLocalAddress &&
                           query.local.address.size() == (query.ipv6 ? 16 : 4);
    // Without this an empty datagram would skip the loop and count as More for a dump.
    if (datagram.isEmpty())
        return AnswerProgress::Failed;
    qsizetype at = 0;
    while (at < datagram.size()) {
        if (datagram.size() - at < headerSize)
            return AnswerProgress::Failed;
        const quint32 length = take<quint32>(datagram, at);
        const quint16 type = take<quint16>(datagram, at + 4);
        const quint32 sequence = take<quint32>(datagram, at + 8);
        // A length below 16 would make the payload size negative, and a length of 0 would keep the
        // loop on the same message.
        if (length < quint32(headerSize) || length > quint64(datagram.size() - at))
            return AnswerProgress::Failed;
        if (sequence != query.sequence)
            return AnswerProgress::Failed;
        const QByteArrayView payload = datagram.sliced(at + headerSize, length - headerSize);
        // The next message starts aligned; the last one may end the datagram unpadded.
        at = qMin(datagram.size(), at + aligned(qsizetype(length)));

        switch (type) {
        case nlmsgNoop:
            continue;
        case nlmsgDone:
            return query.lookup ? AnswerProgress::Failed : AnswerProgress::Done;
        case nlmsgError: {
            if (payload.size() < 4)
                return AnswerProgress::Failed;
            // An error number of 0, netlink's acknowledgement, counts as Failed too: the request
            // does not set the flag that asks for one.
            const qint32 error = take<qint32>(payload, 0);
            constexpr qint32 noSuchEntry = -2; // -ENOENT
            return query.lookup && error == noSuchEntry ? AnswerProgress::Absent
                                                        : AnswerProgress::Failed;
        }
        case sockDiagByFamily:
            break;
        default:
            return AnswerProgress::Failed;
        }

        // Counted before adding: with a limit of 1 the first socket passes and a second fails.
        if (payload.size() < diagMessageSize || sockets.size() >= query.limit)
            return AnswerProgress::Failed;
        const quint8 family = quint8(payload[0]);
        if (family != (query.ipv6 ? afInet6 : afInet))
            return AnswerProgress::Failed;
        DiagnosedSocket socket;
        socket.ipv6 = query.ipv6;
        socket.state = quint8(payload[1]);
        const qsizetype addressSize = query.ipv6 ? 16 : 4;
        // The socket id starts at 4, which puts the ports at 4 and 6 and the addresses at 8 and
        // 24. An IPv4 address is cut to its 4 bytes, so that it can equal the query's.
        socket.local = {payload.sliced(8, addressSize).toByteArray(), hostPort(payload, 4)};
        socket.remote = {payload.sliced(24, addressSize).toByteArray(), hostPort(payload, 6)};
        socket.uid = take<quint32>(payload, 64);
        socket.inode = take<quint32>(payload, 68);

        for (qsizetype attribute = diagMessageSize; attribute < payload.size();) {
            if (payload.size() - attribute < attributeHeaderSize)
                return AnswerProgress::Failed;
            const quint16 size = take<quint16>(payload, attribute);
            // The top two bits of an attribute's type are flags, not part of its number.
            const quint16 kind = take<quint16>(payload, attribute + 2) & 0x3fff;
            if (size < attributeHeaderSize || size > payload.size() - attribute)
                return AnswerProgress::Failed;
            if (kind == inetDiagSkv6only) {
                if (!query.ipv6 || size < attributeHeaderSize + 1)
                    return AnswerProgress::Failed;
                socket.v6Only = payload[attribute + attributeHeaderSize] != 0;
            }
            attribute = qMin(payload.size(), attribute + aligned(size));
        }

        // Only what was asked counts: the kernel filtered by these, and an answer that did not
        // is not believed.
        if (query.lookup) {
            if (socket.local != query.local || socket.remote != query.remote)
                return AnswerProgress::Failed;
            sockets << socket;
            return AnswerProgress::Done;
        }
        // The range is tested before the shift, which is undefined from 32 on. State 10 (Listen)
        // tests bit 0x400 of the mask.
        if (socket.local.port != query.local.port || socket.state < 0 || socket.state > 31 ||
            !(query.stateMask & (1u << socket.state)) ||
            (byAddress && socket.local.address != query.local.address))
            return AnswerProgress::Failed;
        sockets << socket;
    }
    // A dump ends only with its own end message, so running out of bytes means more to read; a
    // lookup must have returned from inside the loop.
    return query.lookup ? AnswerProgress::Failed : AnswerProgress::More;
}

bool listenerTakes(const DiagnosedSocket &listener, QByteArrayView ipv4)
{
    if (ipv4.size() != 4)
        return false;
    static const QByteArray anyIpv4(4, '\0');
    const QByteArray &address = listener.local.address;
    if (address.size() == 4)
        return address == anyIpv4 || QByteArrayView(address) == ipv4;
    if (address.size() != 16)
        return false;
    if (address == QByteArray(16, '\0'))
        return !listener.v6Only.value_or(false);
    const std::optional<QByteArray> mapped = mappedAddress(address);
    return mapped && (*mapped == ipv4 || *mapped == anyIpv4);
}

} // namespace velkora
