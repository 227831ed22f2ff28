// The socket table flooded by another user (65534): 240,000 entries, in a network namespace of
// this benchmark's own. Side by side, what one look costs the way a poll looks now (the socket
// that accepted a connection, the listeners on one port, the peers on one port, each asked of
// the kernel's socket diagnostics) and reading /proc/net/tcp and tcp6 whole as polls did
// before. Prints per way the median and the worst of the looks and the growth of the peak
// resident memory. Needs root (the second user and the namespace).
//
//   velkora-socket-table-flood [--connections N] [--looks N]
#include "SocketFlood.h"
#include "core/FileAccess.h"
#include "core/supervision/ProcessIdentity.h"
#include "platform/SocketTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sched.h>

using namespace velkora;

namespace {

long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

SocketAddress endpoint(const QHostAddress &host, quint16 port)
{
    const quint32 ip = host.toIPv4Address();
    const char bytes[4] = {char(ip >> 24), char(ip >> 16), char(ip >> 8), char(ip)};
    return {QByteArray(bytes, 4), port};
}

// Looks `looks` times; prints the median and the worst in milliseconds and the peak's growth.
double measure(const char *way, int looks, const std::function<bool()> &look)
{
    const long peakBefore = peakKilobytes();
    QList<double> times;
    bool allAnswered = true;
    for (int i = 0; i < looks; ++i) {
        QElapsedTimer timer;
        timer.start();
        allAnswered = look() && allAnswered;
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("| %s | %.3f | %.3f | %+.1f | %s |\n", way, median, times.last(),
                (peakKilobytes() - peakBefore) / 1024.0, allAnswered ? "yes" : "no");
    return median;
}

} // namespace

int main(int argc, char *argv[])
{
    int connections = 120000;
    int looks = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--connections") == 0)
            connections = std::atoi(argv[i + 1]);
        else if (qstrcmp(argv[i], "--looks") == 0)
            looks = std::atoi(argv[i + 1]);
    }
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "needs root: a network namespace of its own\n");
        return 1;
    }
    QCoreApplication application(argc, argv);
    testing_support::SecondUserFlood flood(connections);
    if (!flood.flooded()) {
        std::fprintf(stderr, "the second user could not flood the table\n");
        return 1;
    }
    // A connection of our own, as the health connection is.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(5000) || !server.waitForNewConnection(5000)) {
        std::fprintf(stderr, "no connection of our own\n");
        return 1;
    }
    QTcpSocket *accepted = server.nextPendingConnection();
    const SocketAddress local = endpoint(client.localAddress(), client.localPort());
    const SocketAddress remote = endpoint(client.peerAddress(), client.peerPort());
    const quint16 port = server.serverPort();

    std::printf("Socket table: %d connections of another user (%d entries), %d looks each.\n\n",
                connections, 2 * connections, looks);
    std::printf("| way | median ms | worst ms | peak RSS growth MB | answered |\n");
    std::printf("|---|---:|---:|---:|---|\n");
    const double now = measure("socket diagnostics: the accepting socket", looks, [&] {
        const auto found = SocketTable::connection(remote, local);
        return found && found->inode != 0;
    });
    measure("socket diagnostics: listeners on the port", looks,
            [&] { return SocketTable::listeners(port, 16).has_value(); });
    measure("socket diagnostics: peers on the port", looks,
            [&] { return SocketTable::establishedPeers(port, 16).has_value(); });
    const double before = measure("/proc/net/tcp and tcp6 read whole (64 MiB bound)", looks, [&] {
        bool complete = true;
        QList<SocketEntry> sockets;
        for (const auto &[path, ipv6] :
             {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
            const auto table = readRegularFileAt(AT_FDCWD, path, 64 * 1024 * 1024, O_NOFOLLOW);
            complete = complete && table.has_value();
            if (table)
                sockets += parseSocketTable(*table, ipv6, port);
        }
        return complete && !sockets.isEmpty();
    });
    std::printf("\nThe whole table takes %.0f times as long as the accepting socket's look.\n",
                before / now);
    const SocketTable::Usage usage = SocketTable::usage();
    std::printf("Socket diagnostics: %llu questions, %llu bytes of answers in all.\n",
                static_cast<unsigned long long>(usage.questions),
                static_cast<unsigned long long>(usage.answerBytes));
    delete accepted;
    return 0;
}
