// A resource root whose "bin/node" records every launcher run (its arguments, current folder
// and VELKORA_DATA_DIR), then either runs the real runtime and launcher or plays a script.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

} // namespace testing_support
