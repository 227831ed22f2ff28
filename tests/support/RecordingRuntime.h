// A resource root whose "bin/node" records every launcher run (its arguments, current folder
// and VELKORA_DATA_DIR), then either runs the real runtime and launcher or plays a script.
#pragma once

#include "core/supervision/LauncherRun.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class VelkoraController;

namespace testing_support {

struct RecordedRun
{
    QStringList arguments;
    QString currentFolder;
    QString dataDirectory;
    bool dataDirectorySet = false;
};

class RecordingRuntime
{
  public:
    RecordingRuntime();
    // Releases a held run and ends the process it started, also when the test failed before
    // Velkora ended them.
    ~RecordingRuntime();
    RecordingRuntime(const RecordingRuntime &) = delete;
    RecordingRuntime &operator=(const RecordingRuntime &) = delete;

    QString root() const { return root_.path(); }

    // Later runs hand over to the real runtime with the build's launcher.
    void useRealLauncher();
    // Later runs print `output` and exit with `exitCode`.
    void script(const QByteArray &output, int exitCode);
    // While held, a scripted run waits before it prints and exits.
    void hold();
    void release();
    // A held run first starts a process of its own in the background (it lives for ten
    // minutes unless ended); grandchildPid() names it once the run waits.
    void startGrandchild();
    qint64 grandchildPid() const;
    // Later scripted runs, and what they start, ignore SIGTERM.
    void ignoreTerminate();
    // Removes "bin/node", so a run cannot start.
    void removeRuntime();

    QList<RecordedRun> runs() const;
    int runCount() const;
    // True once a scripted run has begun and is waiting on hold().
    bool runIsWaiting() const;

  private:
    QString path(const QString &name) const;
    QTemporaryDir root_;
};

// A launcher run of the controller's, held under way for as long as this lives: the controller
// is busy as during any run (a start by default, as the window's button makes one). Its end
// lets the run finish and waits until the controller has seen it end.
class HeldRun
{
  public:
    HeldRun(RecordingRuntime &runtime, VelkoraController &controller,
            const velkora::LauncherRun &run = velkora::LauncherRun::start());
    ~HeldRun();
    HeldRun(const HeldRun &) = delete;
    HeldRun &operator=(const HeldRun &) = delete;

    // True once the run has begun and waits; a test goes on only then.
    bool waiting() const { return waiting_; }

  private:
    RecordingRuntime &runtime_;
    QPointer<VelkoraController> controller_;
    bool waiting_ = false;
};

} // namespace testing_support
