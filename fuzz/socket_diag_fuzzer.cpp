// The kernel's socket-diagnostics answers that Velkora reads to tell who holds a socket.
// Input: one byte choosing the question (bit 0: a lookup rather than a dump, bit 1: IPv6,
// bits 2-4: the dump's limit), then datagrams, each preceded by its length in two bytes (little
// endian); a length past the end takes what is left.
#include "FuzzInput.h"

#include "core/supervision/SocketDiagnostics.h"

#include <QByteArray>
#include <QList>

#include <cstring>

using namespace velkora;

namespace {

QByteArray networkPort(quint16 port)
{
    const char bytes[2] = {char(port >> 8), char(port & 0xff)};
    return QByteArray(bytes, 2);
}

// The socket's addresses and owner as one inet_diag_msg holds them: the state at 1, the ports at
// 4, the addresses at 8 and 24 (the first 4 bytes of each for IPv4), the uid and inode at 64.
bool carriedByOneMessage(const QByteArray &input, const DiagnosedSocket &socket)
{
    const QByteArray ports = networkPort(socket.local.port) + networkPort(socket.remote.port);
    QByteArray owner(8, '\0');
    const quint32 uid = socket.uid;
    const quint32 inode = quint32(socket.inode);
    std::memcpy(owner.data(), &uid, 4);
    std::memcpy(owner.data() + 4, &inode, 4);
    const qsizetype size = socket.local.address.size();
    for (qsizetype at = 0; at + 72 <= input.size(); ++at)
        if (quint8(input[at + 1]) == socket.state && input.mid(at + 4, 4) == ports &&
            input.mid(at + 8, size) == socket.local.address &&
            input.mid(at + 24, size) == socket.remote.address && input.mid(at + 64, 8) == owner)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const quint8 choice = quint8(input[0]);

    SocketQuery query;
    query.lookup = choice & 1;
    query.ipv6 = choice & 2;
    query.limit = query.lookup ? 1 : (choice >> 2) & 7;
    query.sequence = 77;
    const QByteArray loopback =
        query.ipv6 ? QByteArray(15, '\0') + '\x01' : QByteArray("\x7f\x00\x00\x01", 4);
    query.local = {loopback, 3211};
    if (query.lookup)
        query.remote = {loopback, 40000};
    query.stateMask = tcpStateBit(TcpState::Listen) | tcpStateBit(TcpState::Established);

    // A request is whole and names what was asked.
    const QByteArray request = socketRequest(query);
    FUZZ_CHECK(request.size() == (query.lookup ? 72 : 92));

    QList<DiagnosedSocket> sockets;
    AnswerProgress progress = AnswerProgress::More;
    qsizetype at = 1;
    while (progress == AnswerProgress::More && at < input.size()) {
        qsizetype length = quint8(input[at]);
        if (at + 1 < input.size())
            length |= qsizetype(quint8(input[at + 1])) << 8;
        at += 2;
        const QByteArray datagram = input.mid(at, length);
        at += length;
        progress = readSocketAnswer(query, datagram, sockets);
        // Bounded: never more sockets than asked for, nor more than the datagram could hold.
        FUZZ_CHECK(sockets.size() <= query.limit);
    }
    if (progress != AnswerProgress::Done)
        return 0;
    // Never a wrong owner: every socket is one that was asked for, and its owner came with its
    // own addresses in one message of the answer.
    for (const DiagnosedSocket &socket : sockets) {
        FUZZ_CHECK(socket.ipv6 == query.ipv6);
        FUZZ_CHECK(socket.local.address.size() == loopback.size());
        FUZZ_CHECK(socket.remote.address.size() == loopback.size());
        FUZZ_CHECK(!socket.v6Only || query.ipv6);
        if (query.lookup) {
            FUZZ_CHECK(socket.local == query.local && socket.remote == query.remote);
        } else {
            FUZZ_CHECK(socket.local.port == 3211);
            FUZZ_CHECK(socket.state == int(TcpState::Listen) ||
                       socket.state == int(TcpState::Established));
        }
        FUZZ_CHECK(carriedByOneMessage(input, socket));
    }
    FUZZ_CHECK(!query.lookup || sockets.size() == 1);
    return 0;
}
