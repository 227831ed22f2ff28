// The ports that tests give a real server: reserved across test processes, C++ and node alike.
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>

#include <cstddef>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

// Runs a node script and gives its trimmed output.
QString runNode(const QString &script, const QStringList &arguments = {})
{
    QProcess node;
    node.start(QStringLiteral(VELKORA_NODE),
               QStringList{QStringLiteral("--input-type=module"), QStringLiteral("-e"), script,
                           QStringLiteral("--")} +
                   arguments);
    // waitForFinished also gives false when node could not be started, so that case reads as a
    // time-out too. Neither matches an output that a test expects.
    if (!node.waitForFinished(scaled(15000))) {
        node.kill();
        node.waitForFinished();
        return QStringLiteral("(timed out)");
    }
    return QString::fromUtf8(node.readAll()).trimmed();
}

// Whether this process could take the reservation name of `port` itself, in either spelling
// (node pads abstract names with NUL bytes to the whole address).
bool nameIsFree(quint16 port)
{
    const std::string name = "velkora-test-port-" + std::to_string(port);
    // The kernel compares abstract names over their full length, so the short and the padded
    // spelling are two different names and a reservation in one leaves the other open. Both have
    // to bind.
    for (const bool padded : {false, true}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The first byte of sun_path stays zero, which makes the name abstract: no file appears,
        // and the kernel drops the name with its last socket. A reservation therefore cannot
        // outlast its process.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // For port 4100 the name has 22 characters, so on Linux the short length is 2 + 1 + 22 =
        // 25 bytes and the padded one the whole 110.
        const auto length = padded ? socklen_t(sizeof address)
                                   : socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const bool free = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
        ::close(fd);
        if (!free)
            return false;
    }
    // Both probe sockets are closed again, so the answer describes this moment and reserves
    // nothing.
    return true;
}

TEST(PortReservation, APortIsFreeOutsideTheKernelsOwnRangeAndNoOtherTestProcessCanTakeIt)
{
    const auto [first, second] = twoFreePorts();
    EXPECT_NE(first, second);

    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    ASSERT_TRUE(range.open(QIODevice::ReadOnly));
    // The file separates its two numbers with a tab and ends in a newline; simplified() turns that
    // into one space, so the split gives exactly two parts.
    const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
    ASSERT_EQ(bounds.size(), 2);
    for (const quint16 port : {first, second})
        EXPECT_TRUE(port < bounds[0].toInt() || port > bounds[1].toInt()) << port;

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), first);
    EXPECT_FALSE(socket.waitForConnected(scaled(3000)));
    // A time-out would fail to connect as well; only a refusal shows that nobody listens on the
    // port.
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError) << "somebody listens";

    // The server's own tests reserve through the same names.
    EXPECT_FALSE(nameIsFree(first));
    const QString taken = runNode(
        QStringLiteral("import net from 'node:net';"
                       "const server = net.createServer();"
                       "server.on('error', (e) => { console.log(e.code); process.exit(0); });"
                       "server.listen({ path: '\\0velkora-test-port-' + process.argv[1] }, () => "
                       "{ console.log('reserved'); process.exit(0); });"),
        {QString::number(first)});
    EXPECT_EQ(taken, "EADDRINUSE");
}

TEST(PortReservation, TheServerTestsReservationHoldsWhileItsProcessLives)
{
    QProcess node;
    // The script keeps its standard input open, so it lives, and holds its reservation, until the
    // test closes that pipe.
    node.start(QStringLiteral(VELKORA_NODE),
               {QStringLiteral("--input-type=module"), QStringLiteral("-e"),
                QStringLiteral("import { freePorts } from '" VELKORA_SOURCE_DIR
                               "/server/test/helpers.mjs';"
                               "const [port] = await freePorts(1);"
                               "console.log(port);"
                               "process.stdin.resume();"
                               "process.stdin.on('end', () => process.exit(0));")});
    ASSERT_TRUE(node.waitForReadyRead(scaled(15000))) << node.errorString().toStdString();
    bool isNumber = false;
    const quint16 port = node.readLine().trimmed().toUShort(&isNumber);
    ASSERT_TRUE(isNumber);
    EXPECT_FALSE(nameIsFree(port)) << "the node process's reservation did not hold";

    // End of input makes the script exit. The wait comes before the second probe because the
    // kernel frees the name only when the process's sockets are gone.
    node.closeWriteChannel();
    ASSERT_TRUE(node.waitForFinished(scaled(15000)));
    EXPECT_TRUE(nameIsFree(port)) << "the reservation outlived its process";
}

} // namespace
