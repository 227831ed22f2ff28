/*
 * Puts a shell script in the place of the runtime's executable and steers it through files in a
 * temporary folder. The setters write or remove files that the script looks for when it runs, so
 * no other channel to the process is needed. The script in turn leaves numbered files under
 * "runs", which runs() reads back. HeldRun combines these: it places the hold, starts a run
 * through the controller, and lifts the hold at its end.
 */
#include "RecordingRuntime.h"

#include "TestSupport.h"
#include "VelkoraController.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace testing_support {

namespace {

// The count of existing .args files numbers the run, so the third run is 2. The .args file gets
// its final name last: once it is visible, the run's .cwd and .data files are already written.
// "real" is tested before the other switches, so a run handed over neither holds nor prints the
// scripted output.
const char *const runtimeScript = R"SH(#!/bin/bash
here="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$here/runs"
n=$(ls "$here/runs" | grep -c '\.args$')
run="$here/runs/$n"
printf '%s\0' "$@" > "$run.args.tmp"
pwd -P > "$run.cwd"
if [ "${VELKORA_DATA_DIR+set}" = set ]; then printf '%s' "$VELKORA_DATA_DIR" > "$run.data"; fi
mv "$run.args.tmp" "$run.args"
if [ -f "$here/real" ]; then exec "$(cat "$here/real")" "$@"; fi
if [ -f "$here/ignore-terminate" ]; then trap '' TERM; fi
if [ -f "$here/hold" ]; then
  if [ -f "$here/grandchild" ]; then
    sleep 600 &
    printf '%s' "$!" > "$here/grandchild.pid"
  fi
  touch "$here/waiting"
  while [ -f "$here/hold" ]; do sleep 0.02; done
  rm -f "$here/waiting"
fi
cat "$here/output"
exit "$(cat "$here/exit")"
)SH";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

RecordingRuntime::RecordingRuntime()
{
    QDir(root()).mkpath(QStringLiteral("bin"));
    const QString node = path(QStringLiteral("bin/node"));
    writeFile(node, runtimeScript);
    QFile::setPermissions(node, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::link(QStringLiteral(VELKORA_BUILD_DIR "/launcher.mjs"),
                path(QStringLiteral("launcher.mjs")));
    script(QByteArray(), 0);
}

RecordingRuntime::~RecordingRuntime()
{
    release();
    // A missing pid file reads as 0, and the check for more than 0 matters: kill() with pid 0
    // would signal the test's own process group.
    const qint64 grandchild = grandchildPid();
    // Only while it is still the "sleep" that the script started: its pid may have been reused.
    if (grandchild > 0 &&
        readFile(QStringLiteral("/proc/%1/comm").arg(grandchild)).trimmed() == "sleep")
        ::kill(pid_t(grandchild), SIGKILL);
}

QString RecordingRuntime::path(const QString &name) const
{
    return QDir(root()).filePath(name);
}

void RecordingRuntime::useRealLauncher()
{
    writeFile(path(QStringLiteral("real")), VELKORA_NODE);
}

void RecordingRuntime::script(const QByteArray &output, int exitCode)
{
    // The script prefers "real" whenever it exists, so scripted output needs it gone.
    QFile::remove(path(QStringLiteral("real")));
    writeFile(path(QStringLiteral("output")), output);
    writeFile(path(QStringLiteral("exit")), QByteArray::number(exitCode));
}

void RecordingRuntime::hold()
{
    writeFile(path(QStringLiteral("hold")), QByteArray());
}

void RecordingRuntime::release()
{
    QFile::remove(path(QStringLiteral("hold")));
}

void RecordingRuntime::startGrandchild()
{
    writeFile(path(QStringLiteral("grandchild")), QByteArray());
}

void RecordingRuntime::ignoreTerminate()
{
    writeFile(path(QStringLiteral("ignore-terminate")), QByteArray());
}

qint64 RecordingRuntime::grandchildPid() const
{
    return readFile(path(QStringLiteral("grandchild.pid"))).toLongLong();
}

void RecordingRuntime::removeRuntime()
{
    QFile::remove(path(QStringLiteral("bin/node")));
}

bool RecordingRuntime::runIsWaiting() const
{
    return QFile::exists(path(QStringLiteral("waiting")));
}

int RecordingRuntime::runCount() const
{
    return int(QDir(path(QStringLiteral("runs"))).entryList({QStringLiteral("*.args")}).size());
}

QList<RecordedRun> RecordingRuntime::runs() const
{
    QList<RecordedRun> recorded;
    for (int n = 0; n < runCount(); ++n) {
        const QString base = path(QStringLiteral("runs/%1").arg(n));
        RecordedRun run;
        const QByteArray arguments = readFile(base + QStringLiteral(".args"));
        // Each recorded argument ends in a NUL, so "a\0b\0" splits into "a", "b" and an empty
        // tail. Taking as many parts as there are NULs, here two, drops the tail but keeps
        // arguments that are empty themselves.
        for (const QByteArray &argument : arguments.split('\0').mid(0, arguments.count('\0')))
            run.arguments << QString::fromUtf8(argument);
        run.currentFolder = QString::fromUtf8(readFile(base + QStringLiteral(".cwd"))).trimmed();
        // The script writes this file only if the variable was set, which tells an empty value
        // from none.
        run.dataDirectorySet = QFile::exists(base + QStringLiteral(".data"));
        run.dataDirectory = QString::fromUtf8(readFile(base + QStringLiteral(".data")));
        recorded << run;
    }
    return recorded;
}

HeldRun::HeldRun(RecordingRuntime &runtime, VelkoraController &controller,
                 const velkora::LauncherRun &run)
    : runtime_(runtime), controller_(&controller)
{
    // The hold must exist before the run starts, or the script could pass its check and finish.
    runtime_.hold();
    controller.runLauncher(run, [](bool) {});
    waiting_ = waitFor([&] { return runtime_.runIsWaiting(); }) && controller.busy;
}

HeldRun::~HeldRun()
{
    runtime_.release();
    // The pointer turns null if the controller is deleted first, even during the wait, and that
    // counts as ended.
    if (controller_ && !waitFor([&] { return !controller_ || !controller_->busy; }, 15000))
        ADD_FAILURE() << "the held launcher run never ended";
}

} // namespace testing_support
