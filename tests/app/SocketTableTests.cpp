// The socket table as the kernel answers it, on real sockets of this process.
#include "TestSupport.h"
#include "platform/SocketTable.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velkora;
using namespace testing_support;

namespace {

// Opens real TCP sockets on loopback and checks what SocketTable reports about them. Connected
// sets up a listener with accepted connections, and the tests then query the table by port or by
// the two ends of one connection. To compare results, endpoint turns a Qt address into raw bytes,
// highest byte first: four for IPv4, sixteen for IPv6. The queries return optionals, so a refused
// or unmatched query differs from an empty list.
SocketAddress endpoint(const QHostAddress &host, quint16 port)
{
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = host.toIPv4Address();
        const char bytes[4] = {char(ip >> 24), char(ip >> 16), char(ip >> 8), char(ip)};
        return {QByteArray(bytes, 4), port};
    }
    const Q_IPV6ADDR ip = host.toIPv6Address();
    return {QByteArray(reinterpret_cast<const char *>(ip.c), 16), port};
}

// A listener on `host` and `count` connections to it, each accepted.
struct Connected
{
    // Returns early on a failure, so a test must check the size of accepted before it relies on
    // the connections. Port 0 lets the system pick a free one.
    Connected(const QHostAddress &host, int count)
    {
        if (!server.listen(host, 0))
            return;
        for (int i = 0; i < count; ++i) {
            // The server is the parent of the clients and, by Qt's rule, of the accepted sockets,
            // so all of them are freed with it.
            auto *client = new QTcpSocket(&server);
            client->connectToHost(host, server.serverPort());
            // This succeeds before anything is accepted, because the kernel completes the
            // handshake for a listening socket.
            if (!client->waitForConnected(scaled(5000)))
                return;
            clients << client;
        }
        // One wait may bring several connections, so the inner loop takes all that are pending
        // before the outer one counts again. A timeout ends it with too few.
        while (accepted.size() < count && server.waitForNewConnection(scaled(5000)))
            while (QTcpSocket *next = server.nextPendingConnection())
                accepted << next;
    }
    QTcpServer server;
    QList<QTcpSocket *> clients;
    QList<QTcpSocket *> accepted;
};

// The length is given because the bytes contain zeros, at which a plain C string would end.
const QByteArray loopback4("\x7f\x00\x00\x01", 4);
const QByteArray loopback6 = QByteArray(15, '\0') + '\x01';

TEST(SocketTable, EstablishedPeersAreTheConnectionsToThePortOnly)
{
    Connected ipv4(QHostAddress::LocalHost, 3);
    ASSERT_EQ(ipv4.accepted.size(), 3);
    Connected ipv6(QHostAddress::LocalHostIPv6, 2);
    ASSERT_EQ(ipv6.accepted.size(), 2);

    const std::optional<QList<QByteArray>> peers4 =
        SocketTable::establishedPeers(ipv4.server.serverPort(), 100);
    ASSERT_TRUE(peers4);
    // Three connections from one address give three equal entries: peers are counted per
    // connection, not per address.
    EXPECT_EQ(*peers4, QList<QByteArray>(3, loopback4));
    const std::optional<QList<QByteArray>> peers6 =
        SocketTable::establishedPeers(ipv6.server.serverPort(), 100);
    ASSERT_TRUE(peers6);
    EXPECT_EQ(*peers6, QList<QByteArray>(2, loopback6));

    // Three connections against a limit of 2 give no value at all, not a shortened list.
    EXPECT_FALSE(SocketTable::establishedPeers(ipv4.server.serverPort(), 2))
        << "more connections than the limit";
    // A client's own port has a single connection, whose peer is the server, so the query works
    // for ports without a listener too.
    const std::optional<QList<QByteArray>> none =
        SocketTable::establishedPeers(ipv4.clients.first()->localPort(), 100);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 1) << "the server's side of the one connection from that port";
}

TEST(SocketTable, ListenersAndOneConnectionByItsAddresses)
{
    Connected ipv4(QHostAddress::LocalHost, 1);
    ASSERT_EQ(ipv4.accepted.size(), 1);
    const quint16 port = ipv4.server.serverPort();

    const std::optional<QList<DiagnosedSocket>> listening = SocketTable::listeners(port, 10);
    ASSERT_TRUE(listening);
    ASSERT_EQ(listening->size(), 1);
    EXPECT_EQ(listening->first().local, (SocketAddress{loopback4, port}));
    EXPECT_EQ(listening->first().state, int(TcpState::Listen));
    EXPECT_EQ(listening->first().uid, ::geteuid());
    EXPECT_NE(listening->first().inode, 0u);

    // The accepted socket, found from the client's side by its addresses reversed.
    const QTcpSocket &client = *ipv4.clients.first();
    // The local end comes first, seen from the accepted socket: what the client calls its peer is
    // local there.
    const std::optional<DiagnosedSocket> accepted =
        SocketTable::connection(endpoint(client.peerAddress(), client.peerPort()),
                                endpoint(client.localAddress(), client.localPort()));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->state, int(TcpState::Established));
    EXPECT_EQ(accepted->uid, ::geteuid());
    EXPECT_NE(accepted->inode, 0u);
    // Different inodes show that the accepted socket was found and not the listener on the same
    // port.
    EXPECT_NE(accepted->inode, listening->first().inode);

    // Only the remote port differs from the query above. The listener still holds the local port
    // but must not be given as the answer.
    EXPECT_FALSE(SocketTable::connection(endpoint(client.peerAddress(), client.peerPort()),
                                         endpoint(client.localAddress(), quint16(1))));
}

TEST(SocketTable, AnIpv6OnlyListenerSaysSo)
{
    QTcpServer dual;
    ASSERT_TRUE(dual.listen(QHostAddress::Any, 0));
    QTcpServer only;
    ASSERT_TRUE(only.listen(QHostAddress::AnyIPv6, 0));
    // In Qt, Any listens on IPv6 and IPv4 through one socket, while AnyIPv6 takes IPv6 only. Both
    // appear as IPv6 sockets, so only v6Only tells whether an IPv4 peer can reach them.
    for (const auto &[server, v6Only] : {std::pair{&dual, false}, {&only, true}}) {
        const std::optional<QList<DiagnosedSocket>> listening =
            SocketTable::listeners(server->serverPort(), 10);
        ASSERT_TRUE(listening);
        ASSERT_EQ(listening->size(), 1);
        EXPECT_TRUE(listening->first().ipv6);
        EXPECT_EQ(listening->first().v6Only, v6Only);
        EXPECT_EQ(listenerTakes(listening->first(), loopback4), !v6Only);
    }
}

} // namespace
