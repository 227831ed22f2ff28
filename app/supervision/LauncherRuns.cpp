// VelkoraController: launcher runs, and the start and stop actions built on them.
#include "VelkoraController.h"
#include "supervision/LauncherOutput.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>

// A launcher run is a QProcess driven by the main thread's event loop: nothing blocks, and its
// outcome arrives on the main thread. Standard input stays the application's own.
void VelkoraController::runLauncher(const QStringList &arguments,
                                    std::function<void(bool)> completion)
{
    busy = true;
    stopWatch.launcherRunStarted(arguments);
    error->setText(QString());
    update(running);

    auto *process = new QProcess(this);
    process->setProgram(QDir(root).filePath(QStringLiteral("bin/node")));
    process->setArguments(QStringList{QDir(root).filePath(QStringLiteral("launcher.mjs"))} +
                          arguments);
    process->setWorkingDirectory(root);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELKORA_DATA_DIR"), dataDirectory());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);

    // Exactly one of the two handlers below forms the outcome: a process that never started
    // emits no finished().
    connect(process, &QProcess::errorOccurred, this,
            [this, process, completion](QProcess::ProcessError processError) {
                if (processError != QProcess::FailedToStart)
                    return;
                const QString reason = process->errorString();
                process->deleteLater();
                finishLauncherRun(false, reason, completion);
            });
    connect(process, &QProcess::finished, this,
            [this, process, completion](int exitCode, QProcess::ExitStatus exitStatus) {
                const QByteArray output = process->readAll();
                process->deleteLater();
                finishLauncherRun(exitStatus == QProcess::NormalExit && exitCode == 0,
                                  launcherOutputText(output), completion);
            });
    process->start();
}

void VelkoraController::finishLauncherRun(bool success, const QString &text,
                                          std::function<void(bool)> completion)
{
    busy = false;
    stopWatch.launcherRunEnded(success);
    if (!success)
        error->setText(L(text.trimmed()));
    checkServer();
    if (completion)
        completion(success);
}

void VelkoraController::startServer()
{
    if (busy || running)
        return;
    if (!saveConfiguration())
        return;
    runLauncher({QStringLiteral("--start-only")}, [](bool) {});
}

void VelkoraController::stopServer()
{
    if (busy || !running)
        return;
    runLauncher({QStringLiteral("--stop")}, [](bool) {});
}
