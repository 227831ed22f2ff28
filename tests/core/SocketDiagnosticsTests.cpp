// The socket diagnostics' requests and answers as bytes: what is asked of the kernel, and what an
// answer of any shape makes, built here as the kernel lays it out.
#include "core/supervision/SocketDiagnostics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace velkora;

namespace {

// Checks socketRequest and readSocketAnswer on bytes alone, with no kernel socket opened. The
// small builders below stack up: a socket record becomes a diagnosis, that becomes a padded
// netlink message, and one or more messages joined make a datagram. Request tests read single
// fields back out of the produced bytes by offset, while the answer table feeds datagrams in order
// to the reader, which fills one list and reports how far it got. Queries and built messages share
// one sequence number by default, so a case has to change it on purpose to look like the answer to
// something else.
constexpr quint16 nlmsgError = 2;
constexpr quint16 nlmsgDone = 3;
constexpr quint16 sockDiagByFamily = 20;
constexpr quint16 multipart = 0x2;
constexpr quint32 sequence = 77;

// The length is given because the address holds NUL bytes; without it the array would end after
// the first byte.
const QByteArray loopback("\x7f\x00\x00\x01", 4);
const QByteArray loopback6 = QByteArray(15, '\0') + '\x01';

// Writes the value in the host's byte order, as netlink headers are. The type decides how many
// bytes go out, so callers cast to the exact width first: a bare qsizetype would write eight bytes
// where the header has four.
template <typename T> void append(QByteArray &bytes, T value)
{
    bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Counterpart of append for reading. It copies instead of casting the pointer because the offset
// need not be aligned for T. Nothing checks the bounds here, so a test has to assert the request's
// size before it reads fields.
template <typename T> T at(const QByteArray &bytes, qsizetype offset)
{
    T value;
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

// Fills up to the next multiple of four: 5 bytes become 8, and 8 stay 8. Callers write their
// length field before this, so that length leaves the padding out.
QByteArray padded(QByteArray bytes)
{
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

// One netlink message: header, then `payload`, padded to four bytes.
QByteArray message(quint16 type, const QByteArray &payload, quint32 seq = sequence,
                   quint16 flags = multipart)
{
    QByteArray bytes;
    // The length covers the header's 16 bytes and the payload but not the padding: a bare
    // diagnosis of 72 bytes gives 88.
    append(bytes, quint32(16 + payload.size()));
    append(bytes, type);
    append(bytes, flags);
    append(bytes, seq);
    append(bytes, quint32(4242));
    return padded(bytes + payload);
}

// An attribute is a four-byte header and its payload, and the length counts both without the
// padding. A payload of one byte has length 5 and takes up 8 bytes, so a reader has to step by the
// rounded length to find the next one.
QByteArray attribute(quint16 type, const QByteArray &payload)
{
    QByteArray bytes;
    append(bytes, quint16(4 + payload.size()));
    append(bytes, type);
    return padded(bytes + payload);
}

// Ports travel high byte first, whatever the host's order: 3211 is 0x0c8b and gives the bytes 0c
// 8b. Shifting instead of copying memory keeps this the same on every host.
QByteArray networkPort(quint16 port)
{
    const char bytes[2] = {char(port >> 8), char(port & 0xff)};
    return QByteArray(bytes, 2);
}

// A struct inet_diag_msg and its attributes.
QByteArray diagnosis(const DiagnosedSocket &socket, const QByteArray &attributes = {})
{
    QByteArray bytes;
    bytes.append(char(socket.ipv6 ? 10 : 2));
    bytes.append(char(socket.state));
    bytes.append(2, '\0'); // timer, retransmissions
    bytes += networkPort(socket.local.port) + networkPort(socket.remote.port);
    // Both address fields are 16 bytes wide for either family. An IPv4 address fills the first
    // four and zeros follow, so the fields after it keep their offsets.
    bytes += socket.local.address.leftJustified(16, '\0');
    bytes += socket.remote.address.leftJustified(16, '\0');
    append(bytes, quint32(0));      // interface
    append(bytes, quint64(0x1234)); // cookie
    append(bytes, quint32(0));      // expires
    append(bytes, quint64(0));      // queues
    append(bytes, socket.uid);
    // The record has 32 bits for the inode while DiagnosedSocket holds 64, so only inodes that fit
    // in 32 bits come back equal. This field ends the fixed part at 72 bytes; attributes start
    // right after it.
    append(bytes, quint32(socket.inode));
    return bytes + attributes;
}

// Errors carry the negative errno. The cases rely on the difference: -2 answering a lookup means
// the socket is absent, while -1 for a lookup or -22 for a dump is a failure.
QByteArray errorMessage(qint32 error)
{
    QByteArray payload;
    append(payload, error);
    payload += QByteArray(16, '\0'); // the request's header
    return message(nlmsgError, payload, sequence, 0);
}

// Ends a dump. A dump without it stays at More however many sockets came, and a lookup that gets
// it fails, since a lookup is answered by a socket or an error.
QByteArray done()
{
    QByteArray payload;
    append(payload, qint32(0));
    return message(nlmsgDone, payload);
}

// Builds a loopback socket whose remote port follows from its inode, so two connections on the
// same local port still differ: inode 502 gives port 40502. A listener (state 10) has no peer and
// gets port 0. Inodes of connections have to stay at or below 25535, or the port no longer fits in
// 16 bits.
DiagnosedSocket socketOn(quint16 port, int state, quint32 uid, quint64 inode, bool ipv6 = false)
{
    DiagnosedSocket socket;
    socket.ipv6 = ipv6;
    socket.state = state;
    socket.local = {ipv6 ? loopback6 : loopback, port};
    socket.remote = {ipv6 ? loopback6 : loopback, quint16(state == 10 ? 0 : 40000 + inode)};
    socket.uid = uid;
    socket.inode = inode;
    return socket;
}

// Asks for all sockets on one local port in the given states, at most `limit` of them. The address
// is left unset, so the port, family and states are what an answer is held against.
SocketQuery dump(quint16 port, quint32 states, int limit = 10, bool ipv6 = false)
{
    SocketQuery query;
    query.ipv6 = ipv6;
    query.local.port = port;
    query.stateMask = states;
    query.limit = limit;
    query.sequence = sequence;
    return query;
}

// Asks for exactly one socket by both its ends. No states or limit are set, as the addresses and
// ports already single it out.
SocketQuery lookup(const DiagnosedSocket &socket)
{
    SocketQuery query;
    query.lookup = true;
    query.ipv6 = socket.ipv6;
    query.local = socket.local;
    query.remote = socket.remote;
    query.sequence = sequence;
    return query;
}

// The states as bits of a mask, so that one dump can ask for several by joining them with |.
const quint32 listening = tcpStateBit(TcpState::Listen);
const quint32 established = tcpStateBit(TcpState::Established);
// These are built while the file's globals are initialised, which runs from top to bottom:
// loopback has to stay defined above them, and they above `whole`.
const DiagnosedSocket listener = socketOn(3211, 10, 1000, 501);
const DiagnosedSocket accepted = socketOn(3211, 1, 1000, 502);

// ---- requests ----

TEST(SocketDiagnostics, ADumpAsksTheKernelToKeepOnlyThePortAndTheStates)
{
    const QByteArray request = socketRequest(dump(3211, established, 10, true));
    // The 16-byte header, the 56-byte request, then one attribute: a 4-byte header and 16 bytes of
    // bytecode, 92 in all. The assertion also guards the reads at fixed offsets below.
    ASSERT_EQ(request.size(), 16 + 56 + 4 + 16);
    EXPECT_EQ(at<quint32>(request, 0), quint32(request.size()));
    EXPECT_EQ(at<quint16>(request, 4), sockDiagByFamily);
    // 0x001 marks a request and 0x300 asks for a dump.
    EXPECT_EQ(at<quint16>(request, 6), 0x301) << "a request for a dump";
    EXPECT_EQ(at<quint32>(request, 8), sequence);
    EXPECT_EQ(request[16], char(10)) << "IPv6";
    EXPECT_EQ(request[17], char(6)) << "TCP";
    EXPECT_EQ(at<quint32>(request, 20), established);
    EXPECT_EQ(request.mid(24, 2), networkPort(3211));
    // The bytecode: local port >= 3211, then <= 3211, each failing past the end.
    EXPECT_EQ(at<quint16>(request, 72), 20);
    EXPECT_EQ(at<quint16>(request, 74), 1) << "INET_DIAG_REQ_BYTECODE";
    const QByteArray code = request.mid(76);
    // The second byte is the step when the comparison holds, the 16-bit value after it the step
    // when it fails. Two steps of 8 land exactly on the end of the 16 bytes, which keeps the
    // socket. A failed first comparison jumps 20, four past the end, and drops it; the second
    // stands at 8 and jumps 12, to the same place.
    EXPECT_EQ(code.mid(0, 4), QByteArray("\x02\x08\x14\x00", 4));
    // The port to compare with sits in the second half of each operation, in host order, unlike
    // the port in the request itself.
    EXPECT_EQ(at<quint16>(code, 6), 3211);
    EXPECT_EQ(code.mid(8, 4), QByteArray("\x03\x08\x0c\x00", 4));
    EXPECT_EQ(at<quint16>(code, 14), 3211);
}

// The kernel's filter is not relied on alone: the same query is used to build the request and then
// to judge answers, once with a socket on loopback and once with one on the address asked for.
TEST(SocketDiagnostics, ADumpByAddressKeepsOnlyThatAddressAndPortAndBelievesNothingElse)
{
    SocketQuery query = dump(3210, established, 10);
    query.local.address = QByteArray("\xc0\x00\x02\x05", 4); // 192.0.2.5
    query.matchLocalAddress = true;
    const QByteArray request = socketRequest(query);
    ASSERT_EQ(request.size(), 16 + 56 + 4 + 16);
    EXPECT_EQ(request[16], char(2)) << "IPv4";
    EXPECT_EQ(at<quint16>(request, 72), 20);
    EXPECT_EQ(at<quint16>(request, 74), 1) << "INET_DIAG_REQ_BYTECODE";
    const QByteArray code = request.mid(76);
    // INET_DIAG_BC_S_COND, on to the end when it holds, past it when not.
    EXPECT_EQ(code.mid(0, 4), QByteArray("\x07\x10\x14\x00", 4));
    EXPECT_EQ(code[4], char(2)) << "AF_INET";
    EXPECT_EQ(code[5], char(32)) << "the whole address";
    // The condition holds the port as a 32-bit host-order number, followed by the address: 4 bytes
    // of operation, 4 of family and prefix, 4 of port and 4 of address make the 16.
    EXPECT_EQ(at<qint32>(code, 8), 3210);
    EXPECT_EQ(code.mid(12, 4), query.local.address);

    // An answer with a socket at another address is not believed.
    DiagnosedSocket elsewhere = socketOn(3210, 1, 1000, 503);
    QList<DiagnosedSocket> sockets;
    EXPECT_EQ(readSocketAnswer(query, message(sockDiagByFamily, diagnosis(elsewhere)), sockets),
              AnswerProgress::Failed);
    DiagnosedSocket there = elsewhere;
    there.local.address = query.local.address;
    // The reader adds to the list it is given, so the second answer starts from an empty one to be
    // compared on its own.
    sockets.clear();
    // More, not Done: the socket is accepted, but no end-of-dump message has come yet.
    EXPECT_EQ(readSocketAnswer(query, message(sockDiagByFamily, diagnosis(there)), sockets),
              AnswerProgress::More);
    EXPECT_EQ(sockets, QList<DiagnosedSocket>{there});
}

// A lookup has no bytecode, so the request ends after 72 bytes. The ports lie at 24 and 26 in
// network order and the addresses at 28 and 44, each in a field of 16 bytes.
TEST(SocketDiagnostics, ALookupNamesTheSocketByItsFourAddresses)
{
    const QByteArray request = socketRequest(lookup(accepted));
    ASSERT_EQ(request.size(), 16 + 56);
    EXPECT_EQ(at<quint16>(request, 6), 0x1) << "one socket, no dump";
    EXPECT_EQ(request[16], char(2));
    EXPECT_EQ(request.mid(24, 2), networkPort(accepted.local.port));
    EXPECT_EQ(request.mid(26, 2), networkPort(accepted.remote.port));
    EXPECT_EQ(request.mid(28, 4), loopback);
    EXPECT_EQ(request.mid(44, 4), loopback);
    // A cookie of all ones tells the kernel not to compare it, since the caller knows the
    // addresses but not the cookie.
    EXPECT_EQ(request.mid(64, 8), QByteArray(8, '\xff')) << "any cookie";
}

// ---- answers ----

struct AnswerCase
{
    const char *name;
    SocketQuery query;
    QList<QByteArray> datagrams;
    AnswerProgress progress;        // after the last datagram
    QList<DiagnosedSocket> sockets; // where it is Done
};

class Answers : public testing::TestWithParam<AnswerCase>
{
};

// Feeds the datagrams one by one into the same list, as a receive loop would. Each one before the
// last has to ask for more, or the case stops there. The sockets are compared only after Done, so
// what a failed answer leaves in the list is not laid down here.
TEST_P(Answers, GiveWhatWasAskedOrFail)
{
    const AnswerCase &c = GetParam();
    QList<DiagnosedSocket> sockets;
    // Starts as Failed, so a case without datagrams cannot pass for a finished answer.
    AnswerProgress progress = AnswerProgress::Failed;
    for (qsizetype i = 0; i < c.datagrams.size(); ++i) {
        progress = readSocketAnswer(c.query, c.datagrams[i], sockets);
        if (i + 1 < c.datagrams.size()) {
            ASSERT_EQ(progress, AnswerProgress::More) << "datagram " << i;
        }
    }
    EXPECT_EQ(progress, c.progress);
    if (progress == AnswerProgress::Done) {
        EXPECT_EQ(sockets, c.sockets);
    }
}

// The flag is set only where the answer carried the attribute. Sockets from socketOn leave it
// unset, which compares unequal to a plain false.
DiagnosedSocket withV6Only(DiagnosedSocket socket, bool v6Only)
{
    socket.v6Only = v6Only;
    return socket;
}

const DiagnosedSocket listener6 = socketOn(3211, 10, 65534, 600, true);
// One byte of payload, so the attribute has length 5 and fills 8 bytes. The cases with bad lengths
// overwrite its first byte: 3 is less than its own header, 40 runs past the message.
const QByteArray v6OnlyAttribute = attribute(11, QByteArray(1, '\x01'));
// One sound message of 88 bytes, which the short and damaged cases cut or alter. Cutting off 8
// bytes leaves a length that promises more than is there.
const QByteArray whole = message(sockDiagByFamily, diagnosis(listener));

// Datagrams with a change made to the bytes of `base`.
QByteArray changed(QByteArray base, const std::function<void(QByteArray &)> &change)
{
    change(base);
    return base;
}

// The sound answers come first, then one fault per case on an answer that is otherwise well
// formed, so a failure points at a single check. A new case should keep to that: with two faults,
// either check could be removed unnoticed.
INSTANTIATE_TEST_SUITE_P(
    SocketDiagnostics, Answers,
    testing::Values(
        AnswerCase{"dumpInTwoDatagrams",
                   dump(3211, listening | established),
                   {message(sockDiagByFamily, diagnosis(listener)) +
                        message(sockDiagByFamily, diagnosis(accepted)),
                    done()},
                   AnswerProgress::Done,
                   {listener, accepted}},
        AnswerCase{"emptyDump", dump(3211, listening), {done()}, AnswerProgress::Done, {}},
        AnswerCase{
            "ipv6OnlyListener",
            dump(3211, listening, 10, true),
            {message(sockDiagByFamily,
                     diagnosis(listener6, attribute(5, QByteArray(8, 'x')) + v6OnlyAttribute)) +
             done()},
            AnswerProgress::Done,
            {withV6Only(listener6, true)}},
        AnswerCase{
            "dualStackListener",
            dump(3211, listening, 10, true),
            {message(sockDiagByFamily, diagnosis(listener6, attribute(11, QByteArray(1, '\0')))) +
             done()},
            AnswerProgress::Done,
            {withV6Only(listener6, false)}},
        AnswerCase{"lookupFound",
                   lookup(accepted),
                   {message(sockDiagByFamily, diagnosis(accepted), sequence, 0)},
                   AnswerProgress::Done,
                   {accepted}},
        AnswerCase{
            "lookupNotFound", lookup(accepted), {errorMessage(-2)}, AnswerProgress::Absent, {}},
        // Short and truncated.
        AnswerCase{"empty", dump(3211, listening), {QByteArray()}, AnswerProgress::Failed, {}},
        AnswerCase{"shorterThanAHeader",
                   dump(3211, listening),
                   {whole.left(15)},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"cutInTheMessage",
                   dump(3211, listening),
                   {whole.left(whole.size() - 8)},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"lengthBelowTheHeader",
                   dump(3211, listening),
                   {changed(whole,
                            [](QByteArray &b) {
                                // On a little-endian host this makes the length 8, less than the
                                // 16-byte header. A reader that trusted it would step into the
                                // middle of the header. The next case sets the second byte to 1
                                // instead, which turns 88 into 344, far past the datagram.
                                b[0] = 8;
                                b[1] = 0;
                            })},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"lengthPastTheDatagram",
                   dump(3211, listening),
                   {changed(whole, [](QByteArray &b) { b[1] = 1; })},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"diagnosisTooShort",
                   dump(3211, listening),
                   {message(sockDiagByFamily, diagnosis(listener).left(71))},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"lookupCutShort",
                   lookup(accepted),
                   {message(sockDiagByFamily, diagnosis(accepted), sequence, 0).left(40)},
                   AnswerProgress::Failed,
                   {}},
        // Other kinds of message.
        AnswerCase{
            "errorInADump", dump(3211, listening), {errorMessage(-22)}, AnswerProgress::Failed, {}},
        AnswerCase{"errorWithoutItsNumber",
                   lookup(accepted),
                   {message(nlmsgError, {})},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"otherErrorInALookup",
                   lookup(accepted),
                   {errorMessage(-1)},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"doneEndsNoLookup", lookup(accepted), {done()}, AnswerProgress::Failed, {}},
        AnswerCase{"unknownType",
                   dump(3211, listening),
                   {message(16, diagnosis(listener))},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"overrun", dump(3211, listening), {message(4, {})}, AnswerProgress::Failed, {}},
        AnswerCase{"anotherRequestsAnswer",
                   dump(3211, listening),
                   {message(sockDiagByFamily, diagnosis(listener), sequence + 1)},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{
            "anotherFamily", dump(3211, listening, 10, true), {whole}, AnswerProgress::Failed, {}},
        // Larger than asked.
        AnswerCase{"moreThanTheLimit",
                   dump(3211, established, 1),
                   {message(sockDiagByFamily, diagnosis(accepted)) +
                    message(sockDiagByFamily, diagnosis(socketOn(3211, 1, 1000, 503)))},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"anotherPort",
                   dump(3211, listening),
                   {message(sockDiagByFamily, diagnosis(socketOn(3212, 10, 1000, 9)))},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"anotherState", dump(3211, established), {whole}, AnswerProgress::Failed, {}},
        AnswerCase{
            "lookupGivesAnotherSocket",
            lookup(accepted),
            {message(sockDiagByFamily, diagnosis(socketOn(3211, 1, 65534, 503)), sequence, 0)},
            AnswerProgress::Failed,
            {}},
        AnswerCase{
            "lookupOfNothingMore", lookup(accepted), {message(1, {})}, AnswerProgress::Failed, {}},
        // Attributes of bad lengths.
        AnswerCase{"attributeShorterThanItsHeader",
                   dump(3211, listening, 10, true),
                   {message(sockDiagByFamily,
                            diagnosis(listener6,
                                      changed(v6OnlyAttribute, [](QByteArray &b) { b[0] = 3; })))},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"attributePastTheMessage",
                   dump(3211, listening, 10, true),
                   {message(sockDiagByFamily,
                            diagnosis(listener6,
                                      changed(v6OnlyAttribute, [](QByteArray &b) { b[0] = 40; })))},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"attributeHeaderCut",
                   dump(3211, listening, 10, true),
                   {message(sockDiagByFamily, diagnosis(listener6, QByteArray(2, '\x08')))},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"v6OnlyWithoutItsByte",
                   dump(3211, listening, 10, true),
                   {message(sockDiagByFamily, diagnosis(listener6, attribute(11, {})))},
                   AnswerProgress::Failed,
                   {}},
        AnswerCase{"v6OnlyOnAnIpv4Socket",
                   dump(3211, listening),
                   {message(sockDiagByFamily, diagnosis(listener, v6OnlyAttribute))},
                   AnswerProgress::Failed,
                   {}}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// Which listening address takes a connection to an IPv4 address: the same address, the IPv4
// wildcard, its IPv4-mapped IPv6 form, or the IPv6 wildcard unless that socket is known to be IPv6
// only.
TEST(SocketDiagnostics, ListenersTakeIpv4ConnectionsByAddressAndFamily)
{
    const auto on = [](QByteArray address, std::optional<bool> v6Only = std::nullopt) {
        DiagnosedSocket socket;
        // The family follows from the address's length, 16 bytes for IPv6, so each row needs only
        // the address.
        socket.ipv6 = address.size() == 16;
        socket.local = {address, 3211};
        socket.v6Only = v6Only;
        return socket;
    };
    const QByteArray any6(16, '\0');
    EXPECT_TRUE(listenerTakes(on(loopback), loopback));
    EXPECT_TRUE(listenerTakes(on(QByteArray(4, '\0')), loopback));
    EXPECT_FALSE(listenerTakes(on(QByteArray("\x0a\0\0\x07", 4)), loopback));
    EXPECT_TRUE(listenerTakes(on(any6, false), loopback));
    EXPECT_TRUE(listenerTakes(on(any6), loopback)) << "unknown counts as taking them";
    EXPECT_FALSE(listenerTakes(on(any6, true), loopback));
    EXPECT_TRUE(listenerTakes(on(*mappedAddress(loopback)), loopback));
    EXPECT_FALSE(listenerTakes(on(loopback6), loopback));
    // An address of the wrong length matches nothing, not even a listener that starts with the
    // same byte.
    EXPECT_FALSE(listenerTakes(on(loopback), QByteArray("\x7f", 1)));

    // The mapping goes both ways: 4 bytes become the 16-byte mapped form, and that form becomes
    // the 4 bytes again. An IPv6 address that is not mapped, or any other length, gives nothing.
    EXPECT_EQ(mappedAddress(*mappedAddress(loopback)), loopback);
    EXPECT_FALSE(mappedAddress(loopback6));
    EXPECT_FALSE(mappedAddress(QByteArray(5, '\0')));
}

} // namespace
