// Start and stop cycles and changes of language on the real controller, with the real launcher
// and server of the build folder, under whatever display Qt is given. Prints the times from
// pressing Start to "● Server actief" and from pressing Stop to "● Server gestopt", and the
// resident memory along the way.
//
//   velkora-supervision-cycles [--cycles N] [--languages N] [--idle SECONDS] [--poll-cost N]
//       [--idle-cost SECONDS [--count on|off] [--window shown|hidden] [--flood N]]
//
// --idle-cost keeps the server running with the window shown or hidden and prints the whole
// process's CPU time over SECONDS (all threads, as /proc/<pid>/stat counts it, read at full
// precision from CLOCK_PROCESS_CPUTIME_ID), with the participant count's reading on or
// switched off. --flood N (root) first enters a network namespace of its own where another
// user (65534) holds N unaccepted loopback connections (2N entries in the socket table);
// --flood-only N makes that flood in the current namespace and holds it until killed.
// bench/idle_cost.sh runs the kinds side by side, in one flooded namespace when asked.
// --idle keeps the server running and the controller polling for that long, then stops: run it
// under heaptrack twice with different lengths to count the allocations of one poll.
// --poll-cost measures N steady polls of each kind, alternating, stopped and then running with
// 20 clients of this computer on the participant port: the main thread's CPU time per poll without
// the participant count's reading (the reader answers nothing at once) and with it. Data folder and
// settings are temporary folders of its own.
#include "VelkoraController.h"

#include "ApplicationSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QNetworkInterface>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <memory>

#include "SocketFlood.h"
#include "network/ParticipantPanel.h"
#include "platform/SocketTable.h"

#include <QMainWindow>

#include <sched.h>

using namespace velkora;

namespace {

// The field must carry its colon, since the match is by prefix. A line such as "VmRSS:   51200 kB"
// is cut after the prefix, trimmed and split at the blank, giving 51200. The answer is -1 when the
// file cannot be opened or has no such line.
long statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// With VELKORA_CYCLES_MAPPINGS set: resident kilobytes per kind of mapping, to see what grows.
void printMappings(const char *when)
{
    if (!qEnvironmentVariableIsSet("VELKORA_CYCLES_MAPPINGS"))
        return;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    // Keyed by name, so the several mappings of one library add up to a single total, and the
    // output comes sorted by name.
    QMap<QByteArray, long> resident;
    QByteArray mapping;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A header line has an address range, permissions, offset, device and inode, then a path
        // if there is one: five fields mean an anonymous mapping, six a named one. The "Rss:" line
        // comes after its header, so the name is kept from one line to the next.
        if (fields.size() >= 5 && fields[0].contains('-') && !line.endsWith(':'))
            mapping = fields.size() >= 6 ? fields[5] : QByteArrayLiteral("[anonymous]");
        else if (line.startsWith("Rss:"))
            resident[mapping] += fields.value(1).toLong();
    }
    // Freed heap that malloc still holds can remain resident; the two figures tell that apart from
    // memory really in use.
    const struct mallinfo2 heap = mallinfo2();
    std::fprintf(stderr, "mappings %s heap in use %zu kB, free %zu kB\n", when,
                 heap.uordblks / 1024, heap.fordblks / 1024);
    for (auto it = resident.cbegin(); it != resident.cend(); ++it) {
        // Small mappings are left out, so the printed lines can add up to less than the resident
        // total.
        if (it.value() >= 64)
            std::fprintf(stderr, "mappings %s %8ld kB %s\n", when, it.value(),
                         it.key().constData());
    }
}

void printMemory(const char *when)
{
    printMappings(when);
    std::printf("memory %-28s rss %6.1f MB  peak %6.1f MB\n", when,
                statusKilobytes("VmRSS:") / 1024.0, statusKilobytes("VmHWM:") / 1024.0);
    std::fflush(stdout);
}

// The probe closes its socket on return, which leaves the port free for the server to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Lets deleteLater() and the event loop do their work.
void settle(int ms)
{
    QTest::qWait(ms);
    // Asked for by type because processing events by hand does not deliver deferred deletes, and
    // main() never enters exec().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Takes the list by value: sorting must not reorder the caller's measurements.
void printTimes(const char *what, QList<double> ms)
{
    if (ms.isEmpty())
        return;
    std::sort(ms.begin(), ms.end());
    // The index is cut to a whole number: with 50 values the median is at index 25 and p90 at
    // index 45 of the sorted list. The cap matters only for q = 1, which would point past the end.
    const auto at = [&](double q) {
        return ms.at(std::min<qsizetype>(ms.size() - 1, q * ms.size()));
    };
    std::printf("%-18s n %3lld  median %7.1f ms  p90 %7.1f ms  min %7.1f ms  max %7.1f ms\n", what,
                static_cast<long long>(ms.size()), at(0.5), at(0.9), ms.first(), ms.last());
    std::fflush(stdout);
}

// Both conditions must hold at the same moment: a label that already shows the text does not count
// while the controller is busy. False means the time ran out.
bool waitForStatus(VelkoraController &controller, const QString &source, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            return !controller.busy && controller.status->text() == VelkoraController::L(source);
        },
        timeoutMs);
}

double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Polls `n` times in each of the two ways, alternating, and prints the medians side by side.
void comparePolls(VelkoraController &controller, const char *what, int n)
{
    // With the count, the controller's own way: the table is read on a thread of the pool and
    // the main thread takes the answer; the poll counts until that answer was taken.
    const auto nothing = [](quint16, int) { return std::optional<QList<QByteArray>>(); };
    const quint64 questionsBefore = SocketTable::usage().questions;
    QList<double> without, with;
    for (int i = 0; i < 2 * n; ++i) {
        const bool counting = i % 2 == 1;
        if (counting)
            controller.participantPanel->participantPeers = nullptr;
        else
            controller.participantPanel->participantPeers = nothing;
        const double before = threadCpuMicroseconds();
        controller.checkServer();
        if (!QTest::qWaitFor(
                [&] {
                    return !controller.checking && !controller.participantPanel->participantReading;
                },
                5000))
            std::fprintf(stderr, "a poll did not end within 5 s\n");
        (counting ? with : without) << threadCpuMicroseconds() - before;
        QTest::qWait(5);
    }
    const double a = median(without), b = median(with);
    std::printf("poll %-8s main thread CPU per poll, median of %d: without the count %7.1f us, "
                "with it %7.1f us, ratio %.3f; socket table readings %d\n",
                what, n, a, b, a > 0 ? b / a : 0.0,
                int((SocketTable::usage().questions - questionsBefore) / 2));
    std::fflush(stdout);
}

double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// utime + stime of /proc/self/stat, in milliseconds (the kernel's ticks).
double statCpuMilliseconds()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line; the list starts at field 3.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 /
           double(sysconf(_SC_CLK_TCK));
}

// The voluntary context switches of all the process's threads so far: each a sleep that a
// wakeup ended.
long long wakeups()
{
    long long total = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

// The value of `--name` among the arguments, or `otherwise`.
QString option(const QStringList &arguments, const char *name, const QString &otherwise)
{
    const qsizetype at = arguments.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : otherwise;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: every thread and child then shares the namespace.
    int flood = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--flood") == 0)
            flood = atoi(argv[i + 1]);
    std::unique_ptr<testing_support::SecondUserFlood> flooding;
    if (argc == 3 && qstrcmp(argv[1], "--flood-only") == 0) {
        // Until SIGTERM or SIGINT, after which the flood's processes are ended with it.
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        sigaddset(&ending, SIGINT);
        sigprocmask(SIG_BLOCK, &ending, nullptr);
        flooding = std::make_unique<testing_support::SecondUserFlood>(atoi(argv[2]));
        std::printf(flooding->flooded() ? "flooded\n" : "not flooded\n");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&ending, &signal);
        flooding.reset();
        return 0;
    }
    if (flood > 0) {
        if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
            std::fprintf(stderr, "--flood needs root: %s\n", std::strerror(errno));
            return 1;
        }
        flooding = std::make_unique<testing_support::SecondUserFlood>(flood);
        if (!flooding->flooded()) {
            std::fprintf(stderr, "the other user could not flood the table\n");
            return 1;
        }
    }

    QTemporaryDir data;
    QTemporaryDir settings;
    qputenv("VELKORA_DATA_DIR", data.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    ApplicationSetup::chooseEventLoop();
    QApplication application(argc, argv);
    ApplicationSetup::setUpApplication();

    int cycles = 50;
    int languages = 50;
    int idleSeconds = 0;
    int pollCost = 0;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--cycles"))
            cycles = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--languages"))
            languages = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--idle"))
            idleSeconds = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--poll-cost"))
            pollCost = arguments[i + 1].toInt();
    }
    const int idleCost = option(arguments, "--idle-cost", QStringLiteral("0")).toInt();
    const bool counting =
        option(arguments, "--count", QStringLiteral("on")) != QLatin1String("off");
    const bool hidden =
        option(arguments, "--window", QStringLiteral("hidden")) == QLatin1String("hidden");

    QSettings().setValue(QStringLiteral("VelkoraLanguage"), QStringLiteral("nl"));
    QFile config(QDir(data.path()).filePath(QStringLiteral("server-config.json")));
    config.open(QIODevice::WriteOnly);
    const quint16 port = freePort();
    quint16 adminPort = freePort();
    while (adminPort == port)
        adminPort = freePort();
    // With --poll-cost the server listens on every network, for clients from outside loopback.
    config.write(QStringLiteral(R"({"port": %1, "adminPort": %2, "host": "%3"})")
                     .arg(port)
                     .arg(adminPort)
                     .arg(pollCost > 0 ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1"))
                     .toUtf8());
    config.close();

    VelkoraController controller(QCoreApplication::applicationDirPath());
    controller.terminateApplication = [] {};
    controller.applicationDidFinishLaunching();
    if (!waitForStatus(controller, QStringLiteral("● Server gestopt"), 10000)) {
        std::fprintf(stderr, "the controller never showed the stopped server\n");
        return 1;
    }
    settle(500);
    printMemory("after launch");

    if (pollCost > 0) {
        controller.timer->stop();
        comparePolls(controller, "stopped", pollCost);
        // Every network, as the file says: a start saves the window's fields.
        controller.interface->setCurrentIndex(0);
        controller.startServer();
        // The timer is stopped: polls are asked for until the server is seen running.
        const bool up = QTest::qWaitFor(
            [&] {
                if (!controller.busy && !controller.checking)
                    controller.checkServer();
                return !controller.busy && controller.running;
            },
            15000);
        if (!up) {
            std::fprintf(stderr, "the server did not come up: %s\n",
                         qPrintable(controller.error->text()));
            return 1;
        }
        // From this computer's own outside address where it has one (read, then left out, as
        // the count does with its own addresses), else from loopback.
        QHostAddress target = QHostAddress::LocalHost;
        for (const QHostAddress &address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                target = address;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(target, port);
            clients.back()->waitForConnected(2000);
        }
        settle(200);
        comparePolls(controller, "running", pollCost);
        // The reading alone, as the count does it at each poll.
        QList<double> reads;
        int shortReadings = 0;
        for (int i = 0; i < pollCost; ++i) {
            const double before = threadCpuMicroseconds();
            const auto peers = SocketTable::establishedPeers(port, 20000);
            reads << threadCpuMicroseconds() - before;
            if (!peers || peers->size() < 20)
                ++shortReadings;
        }
        // The server closes idle participant connections after a while, as browsers do.
        if (shortReadings > 0)
            std::fprintf(stderr, "%d of %d readings gave fewer than the 20 clients\n",
                         shortReadings, pollCost);
        std::printf("socket table read alone, median of %d: %.1f us\n", pollCost, median(reads));
        clients.clear();
        controller.stopServer();
        waitForStatus(controller, QStringLiteral("● Server gestopt"), 15000);
        return 0;
    }

    if (idleCost > 0) {
        controller.startServer();
        if (!waitForStatus(controller, QStringLiteral("● Server actief"), 15000)) {
            std::fprintf(stderr, "the server did not come up: %s\n",
                         qPrintable(controller.error->text()));
            return 1;
        }
        if (!counting)
            controller.participantPanel->participantPeers = [](quint16, int) {
                return std::optional<QList<QByteArray>>();
            };
        if (hidden)
            controller.window->hide();
        else
            controller.window->show();
        // Past the start and its first readings.
        settle(5000);
        const double cpu = processCpuMilliseconds();
        const double ticks = statCpuMilliseconds();
        const quint64 questions = SocketTable::usage().questions;
        const long long woken = wakeups();
        // The program's own event loop, as it idles (QTest::qWait() would wake every 10 ms).
        QEventLoop idling;
        QTimer::singleShot(idleCost * 1000, &idling, &QEventLoop::quit);
        idling.exec();
        const double perMinute = 60.0 / idleCost;
        std::printf("idle-cost count %-3s window %-6s flood %6d: %8.2f ms a minute of CPU, all "
                    "threads (/proc/self/stat: %6.0f ms), %5.1f kernel questions a minute, "
                    "%6.1f wakeups a minute\n",
                    counting ? "on" : "off", hidden ? "hidden" : "shown", flood,
                    (processCpuMilliseconds() - cpu) * perMinute,
                    (statCpuMilliseconds() - ticks) * perMinute,
                    double(SocketTable::usage().questions - questions) * perMinute,
                    double(wakeups() - woken) * perMinute);
        std::fflush(stdout);
        controller.stopServer();
        waitForStatus(controller, QStringLiteral("● Server gestopt"), 15000);
        return 0;
    }

    if (idleSeconds > 0) {
        controller.startServer();
        if (!waitForStatus(controller, QStringLiteral("● Server actief"), 15000))
            return 1;
        QTest::qWait(idleSeconds * 1000);
        controller.stopServer();
        waitForStatus(controller, QStringLiteral("● Server gestopt"), 15000);
        printMemory("after idling");
        return 0;
    }

    QList<double> starts;
    QList<double> stops;
    for (int i = 0; i < cycles; ++i) {
        QElapsedTimer elapsed;
        elapsed.start();
        controller.startServer();
        if (!waitForStatus(controller, QStringLiteral("● Server actief"), 15000)) {
            std::fprintf(stderr, "cycle %d: the server did not come up: %s\n", i,
                         qPrintable(controller.error->text()));
            break;
        }
        starts << elapsed.nsecsElapsed() / 1e6;
        settle(50);
        elapsed.restart();
        controller.stopServer();
        if (!waitForStatus(controller, QStringLiteral("● Server gestopt"), 15000)) {
            std::fprintf(stderr, "cycle %d: the server did not stop\n", i);
            break;
        }
        stops << elapsed.nsecsElapsed() / 1e6;
        settle(50);
        if ((i + 1) % 50 == 0)
            printMemory(qPrintable(QStringLiteral("after %1 cycles").arg(i + 1)));
    }
    printTimes("start -> running", starts);
    printTimes("stop -> stopped", stops);
    settle(300);
    printMemory("after the cycles");

    for (int i = 0; i < languages; ++i) {
        controller.languagePicker->setCurrentIndex((i + 1) % 3);
        controller.changeNativeLanguage();
        settle(100);
        if ((i + 1) % 10 == 0)
            printMemory(qPrintable(QStringLiteral("after %1 language changes").arg(i + 1)));
    }
    settle(500);
    printMemory("at the end");
    return 0;
}
