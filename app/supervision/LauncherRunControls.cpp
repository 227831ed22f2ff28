// VelkoraController: launcher runs, and the start and stop actions built on them.
#include "VelkoraController.h"
#include "core/Logging.h"
#include "core/supervision/LauncherOutput.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace velkora;

namespace {

// A run past its time limit is asked to end, then, after this grace, killed.
constexpr std::chrono::milliseconds killGrace{3000};

// A run leads a process group of its own, so what it started and left in that group ends with
// it. The server itself runs in a session of its own and is not touched.
void signalRunGroup(qint64 pid, int signal)
{
    if (pid > 0)
        ::kill(-pid_t(pid), signal);
}

} // namespace

// A launcher run is a QProcess driven by the main thread's event loop: nothing blocks, and its
// outcome arrives on the main thread. Standard input stays the application's own.
void VelkoraController::runLauncher(const LauncherRun &launcherRun,
                                    std::function<void(bool)> completion)
{
    // Any run takes the place of a pending start again.
    cancelRestart();
    restartAwaitingRunning = false;
    startWhenStopped = false;
    const LauncherRunKind kind = launcherRun.kind;
    const bool isImport = kind == LauncherRunKind::Import;
    busy = true;
    stopWatch.launcherRunStarted(kind);
    setErrorLine(Message());
    hidePortOffer();
    update(running);

    auto *process = new QProcess(this);
    process->setProgram(QDir(root).filePath(QStringLiteral("bin/node")));
    process->setArguments(QStringList{QDir(root).filePath(QStringLiteral("launcher.mjs"))} +
                          launcherArguments(launcherRun));
    process->setWorkingDirectory(root);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELKORA_DATA_DIR"), dataDirectory());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    // The outcome is formed once: when the process could not start, when it ended, or when it
    // outlived its time limit and the grace after it.
    struct Run
    {
        bool settled = false;
        bool timedOut = false;
        qint64 pid = 0;
    };
    const auto run = std::make_shared<Run>();
    const QString timeoutText =
        isImport ? QStringLiteral("Het importeren duurde te lang; de opdracht is afgebroken.")
                 : QStringLiteral("De server reageert niet; de opdracht is afgebroken.");
    auto settle = [this, run, kind, completion](bool success, const QString &text) {
        if (std::exchange(run->settled, true))
            return;
        finishLauncherRun(kind, success, text, completion);
    };

    connect(process, &QProcess::errorOccurred, this,
            [process, settle](QProcess::ProcessError processError) {
                if (processError != QProcess::FailedToStart)
                    return;
                const QString reason = process->errorString();
                process->deleteLater();
                settle(false, reason);
            });
    connect(process, &QProcess::finished, this,
            [process, run, settle, timeoutText](int exitCode, QProcess::ExitStatus exitStatus) {
                const QByteArray output = process->readAll();
                process->deleteLater();
                if (run->timedOut) {
                    // Whatever of the run's group outlived the request to end goes now.
                    signalRunGroup(run->pid, SIGKILL);
                    settle(false, timeoutText);
                    return;
                }
                settle(exitStatus == QProcess::NormalExit && exitCode == 0,
                       launcherOutputText(output));
            });

    auto *limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, [process, run, settle, timeoutText] {
        run->timedOut = true;
        run->pid = process->processId();
        signalRunGroup(run->pid, SIGTERM);
        // A process that does not end even when killed (a hung file system) is left to end on
        // its own; the run is over for the application all the same.
        QTimer::singleShot(killGrace, process, [run, settle, timeoutText] {
            signalRunGroup(run->pid, SIGKILL);
            settle(false, timeoutText);
        });
    });
    limit->start(isImport ? importTimeLimit : launcherTimeLimit);

    process->start();
}

void VelkoraController::finishLauncherRun(LauncherRunKind kind, bool success, const QString &text,
                                          std::function<void(bool)> completion)
{
    busy = false;
    stopWatch.launcherRunEnded(success);
    if (!success) {
        qCWarning(lcSupervision, "launcher run %s failed: %s",
                  qPrintable(launcherArguments({kind, {}}).value(0)),
                  qPrintable(text.trimmed().left(200)));
        // The launcher's lines are source texts of the table; a system's error is shown as is.
        setErrorLine(Message(text.trimmed()));
    }
    checkServer();
    if (completion)
        completion(success);
    carryOutPendingTermination(LifecycleMoment::RunEnded, kind, success);
}

void VelkoraController::startServer()
{
    if (busy || running)
        return;
    if (!saveConfiguration() || !portsAreFree())
        return;
    runLauncher(LauncherRun::start(), [](bool) {});
}

void VelkoraController::stopServer()
{
    if (busy)
        return;
    if (restartTimer) {
        cancelRestart();
        return;
    }
    // A server that does not answer is stopped too: the launcher checks who it signals.
    if (!running && !unresponsive)
        return;
    runLauncher(LauncherRun::stop(), [](bool) {});
}
