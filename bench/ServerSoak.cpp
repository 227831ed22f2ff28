// The soak: the real controller starts and stops the real development server, through the real
// launcher, in a temporary data folder, again and again, while its own memory and open files
// are sampled. It fails when a run does not end in time (a stuck busy state), when a start or
// stop fails, when a stopped server's process lives on, when a server is left at the end, or
// when resident memory keeps growing once it has settled (over runs of 50 cycles or more).
//
//   velkora_soak [cycles] [sample-every]      (default 300 cycles, a sample every 10)
#include "VelkoraController.h"

#include "ApplicationSetup.h"
#include "PortReservation.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace velkora;

namespace {

// A run gets the launcher's own 10 s wait and more; a poll takes at most 2 s and comes every 2 s.
constexpr int runDeadlineMs = 30000;
constexpr int pollDeadlineMs = 10000;
constexpr int exitDeadlineMs = 10000;

struct Sample
{
    int cycle = 0;
    qint64 rssKiB = 0;
    int openFiles = 0;
    double seconds = 0;
};

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.read(65536).split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// Ended, or ended and not yet reaped: an orphaned server's new parent may reap it late.
bool processHasEnded(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.read(4096);
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() && (line[end + 2] == 'Z' || line[end + 2] == 'X');
}

// Processes that still run with the soak's data folder in their environment (servers and
// launchers both get it).
QList<qint64> processesWithDataFolder(const QString &dataFolder)
{
    QList<qint64> found;
    const QByteArray entry = "VELKORA_DATA_DIR=" + dataFolder.toUtf8();
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid() || processHasEnded(pid))
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environment.open(QIODevice::ReadOnly) &&
            environment.read(1 << 20).split('\0').contains(entry))
            found.append(pid);
    }
    return found;
}

// Reserved as the tests reserve theirs, so a soak beside the test suite never takes theirs.
std::pair<quint16, quint16> twoFreePorts()
{
    const quint16 first = testing_support::reservePort();
    return {first, testing_support::reservePort()};
}

class Soak
{
  public:
    Soak(const QString &root, const QString &dataFolder) : root_(root), dataFolder_(dataFolder)
    {
        controller_.terminateApplication = [] {};
    }

    ~Soak()
    {
        // Whatever happened, leave no server behind.
        QProcess stop;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELKORA_DATA_DIR"), dataFolder_);
        stop.setProcessEnvironment(environment);
        stop.start(
            QDir(root_).filePath(QStringLiteral("bin/node")),
            {QDir(root_).filePath(QStringLiteral("launcher.mjs")), QStringLiteral("--stop")});
        if (!stop.waitForFinished(30000))
            stop.kill();
    }

    bool launch()
    {
        controller_.applicationDidFinishLaunching();
        if (!QTest::qWaitFor([&] { return !controller_.checking; }, pollDeadlineMs))
            return fail(0, "the first poll never ended");
        const auto [port, adminPort] = twoFreePorts();
        controller_.port->setText(QString::number(port));
        controller_.adminPort->setText(QString::number(adminPort));
        controller_.interface->setCurrentIndex(1); // this machine only
        return true;
    }

    // One start and one stop, each waited for with a deadline and checked.
    bool cycle(int n)
    {
        if (!QTest::qWaitFor([&] { return !controller_.running && !controller_.busy; },
                             pollDeadlineMs))
            return fail(n, "not idle and stopped before the start");
        if (!press(n, &VelkoraController::startServer, "start", true))
            return false;
        const qint64 pid = controller_.connection.value(QStringLiteral("pid")).toInteger();
        if (!press(n, &VelkoraController::stopServer, "stop", false))
            return false;
        if (!QTest::qWaitFor([&] { return processHasEnded(pid); }, exitDeadlineMs))
            return fail(n, QStringLiteral("the stopped server %1 still runs").arg(pid));
        return true;
    }

    QString failure() const { return failure_; }

  private:
    // Starts or stops through the controller, as its button does, and waits for the run to end
    // without an error and for a poll to see the server running (or not).
    bool press(int n, void (VelkoraController::*action)(), const char *what, bool runningAfter)
    {
        (controller_.*action)();
        if (!controller_.busy)
            return fail(n, QStringLiteral("the %1 did not begin").arg(QLatin1String(what)));
        if (!QTest::qWaitFor([&] { return !controller_.busy; }, runDeadlineMs))
            return fail(
                n, QStringLiteral("the %1 never ended: busy for good").arg(QLatin1String(what)));
        if (!controller_.error->text().isEmpty())
            return fail(n, QStringLiteral("the %1 failed: ").arg(QLatin1String(what)) +
                               controller_.error->text());
        if (!QTest::qWaitFor([&] { return controller_.running == runningAfter; }, pollDeadlineMs))
            return fail(n, runningAfter ? QStringLiteral("no poll saw the started server")
                                        : QStringLiteral("a poll still sees the stopped server"));
        return true;
    }

    bool fail(int n, const QString &what)
    {
        failure_ = QStringLiteral("cycle %1: %2").arg(n).arg(what);
        return false;
    }

    QString root_;
    QString dataFolder_;
    VelkoraController controller_{root_};
    QString failure_;
};

qint64 median(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of its own: the soak never reads or changes the user's.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

    QApplication application(argc, argv);
    ApplicationSetup::setUpApplication();

    const QStringList arguments = QApplication::arguments();
    const int cycles = arguments.size() > 1 ? arguments.at(1).toInt() : 300;
    const int every = arguments.size() > 2 ? arguments.at(2).toInt() : 10;
    if (cycles < 1 || every < 1) {
        std::fprintf(stderr, "usage: velkora_soak [cycles] [sample-every]\n");
        return 2;
    }

    QTemporaryDir data;
    const QString dataFolder = QDir(data.path()).absolutePath();
    qputenv("VELKORA_DATA_DIR", dataFolder.toUtf8());

    std::vector<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    QString failure;
    {
        Soak soak(QStringLiteral(VELKORA_BUILD_DIR), dataFolder);
        const auto sample = [&](int n) {
            samples.push_back({n, residentKiB(), openFiles(), clock.elapsed() / 1000.0});
            const Sample &s = samples.back();
            std::printf("%8d %12lld %10d %10.1f\n", s.cycle, static_cast<long long>(s.rssKiB),
                        s.openFiles, s.seconds);
            std::fflush(stdout);
        };
        std::printf("%8s %12s %10s %10s\n", "cycle", "VmRSS KiB", "open fds", "seconds");
        if (soak.launch())
            sample(0);
        for (int n = 1; n <= cycles && soak.failure().isEmpty(); ++n) {
            if (!soak.cycle(n))
                break;
            if (n % every == 0 || n == cycles)
                sample(n);
        }
        failure = soak.failure();
    }
    const double seconds = clock.elapsed() / 1000.0;

    // Give stragglers of the last stop a moment to be reaped, then look for any left.
    QList<qint64> left = processesWithDataFolder(dataFolder);
    if (!left.isEmpty() &&
        QTest::qWaitFor([&] { return (left = processesWithDataFolder(dataFolder)).isEmpty(); },
                        5000))
        left.clear();

    std::vector<qint64> early;
    std::vector<qint64> late;
    qint64 peak = 0;
    for (const Sample &s : samples) {
        peak = std::max(peak, s.rssKiB);
        // The first tenth (after the first sample) settles the level; the last tenth is compared.
        if (s.cycle > 0 && s.cycle <= std::max(every, cycles / 10))
            early.push_back(s.rssKiB);
        if (s.cycle >= cycles - std::max(every, cycles / 10))
            late.push_back(s.rssKiB);
    }
    std::printf("\ncycles run      %d of %d in %.1f s (%.2f s per cycle)\n",
                samples.empty() ? 0 : samples.back().cycle, cycles, seconds,
                samples.empty() || samples.back().cycle == 0 ? 0.0
                                                             : seconds / samples.back().cycle);
    if (!samples.empty()) {
        std::printf("VmRSS KiB       first %lld, last %lld, peak %lld\n",
                    static_cast<long long>(samples.front().rssKiB),
                    static_cast<long long>(samples.back().rssKiB), static_cast<long long>(peak));
        std::printf("VmRSS KiB       settled (median of the first tenth) %lld, end (median of the "
                    "last tenth) %lld, growth %lld\n",
                    static_cast<long long>(median(early)), static_cast<long long>(median(late)),
                    static_cast<long long>(median(late) - median(early)));

        std::printf("open fds        first %d, last %d\n", samples.front().openFiles,
                    samples.back().openFiles);
    }
    // Growth beyond noise: more than 2 MiB or 5 % between the settled level and the end, judged
    // only over a run long enough for the two to be apart.
    const qint64 growth = median(late) - median(early);
    if (failure.isEmpty() && cycles >= 50 && growth > std::max<qint64>(2048, median(early) / 20))
        failure = QStringLiteral("resident memory grew by %1 KiB").arg(growth);
    std::printf("servers left    %lld\n", static_cast<long long>(left.size()));
    if (!failure.isEmpty())
        std::printf("FAILED          %s\n", qPrintable(failure));
    for (qint64 pid : left)
        ::kill(pid_t(pid), SIGKILL);
    return failure.isEmpty() && left.isEmpty() ? 0 : 1;
}
