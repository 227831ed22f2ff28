// The program itself: started as a user would, asked to quit by signals, started twice.
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velkora;

using namespace testing_support;

namespace {

// The path is a string literal that the build defines.
const QString program = QStringLiteral(VELKORA_PROGRAM);

// A private home for one program run: settings, runtime folder and data of its own.
class ProgramRun : public testing::Test
{
  protected:
    // The folder behind TMPDIR must exist before the program starts. The runtime folder is made
    // open to its owner only, since the program passes over one that is open to everyone.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath("tmp"));
        ASSERT_TRUE(QDir(home.path()).mkpath("runtime"));
        ASSERT_TRUE(QFile::setPermissions(home.filePath("runtime"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Begins with the test's own environment, so that things such as PATH stay as they are, and
    // then points each place for files into the private home. The offscreen platform lets the
    // program run without a display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        env.insert("TMPDIR", home.filePath("tmp"));
        env.insert("VELKORA_DATA_DIR", home.filePath("velkora"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    QString runtimeFolder() const { return home.filePath("runtime"); }
    // Where the program keeps its locks: its folder in the cache folder.
    QString lockFolder() const { return home.filePath("cache/Velkora"); }

    void startProgram(QProcess &process) const { startProgram(process, environment()); }

    // For tests that change the environment first. A failed ASSERT ends only this helper, not the
    // test that called it.
    static void startProgram(QProcess &process, const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        // With both channels merged, readAll also gives what the program wrote to standard error,
        // which the failure messages rely on.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The instance listens for later starts, in its runtime folder, once it holds the lock. A
    // socket file left by a killed program is there too, but nobody answers on it.
    static bool listening(const QString &folder)
    {
        // A socket is no regular file, so entryList leaves it out unless QDir::System is given.
        const QStringList sockets = QDir(folder).entryList({"velkora-*.socket"}, QDir::System);
        return sockets.size() == 1 && answeringSockets(folder) == 1;
    }
    // Makes a real connection to each socket file and counts those that accept within half a
    // second. The file of a killed program refuses and counts as 0.
    static int answeringSockets(const QString &folder)
    {
        int answering = 0;
        for (const QString &socket : QDir(folder).entryList({"velkora-*.socket"}, QDir::System)) {
            QLocalSocket probe;
            probe.connectToServer(QDir(folder).filePath(socket));
            answering += probe.waitForConnected(500) ? 1 : 0;
        }
        return answering;
    }
    static bool waitUntilListening(const QString &folder)
    {
        return waitFor([&] { return listening(folder); }, 20000);
    }
    bool waitUntilListening() const { return waitUntilListening(runtimeFolder()); }

    // Ends a program that is still running, and says whether it ended.
    static bool end(QProcess &process)
    {
        // A program that has ended already counts as a success, so tests may call this without
        // checking first.
        if (process.state() == QProcess::NotRunning)
            return true;
        process.terminate();
        if (process.waitForFinished(scaled(20000)))
            return true;
        // Force is the last resort. It keeps a process from outliving the test, but the result is
        // still false, so the caller's expectation fails.
        process.kill();
        process.waitForFinished(scaled(5000));
        return false;
    }

    // Removes the whole private home when the test object is destroyed.
    QTemporaryDir home;
};

TEST_F(ProgramRun, WithoutADisplayItSaysSoInOneLine)
{
    QProcess process;
    QProcessEnvironment env = environment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    const QString said = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(said.count('\n'), 1) << qPrintable(said);
    // Said for the user at a desktop: no developer's advice.
    EXPECT_FALSE(said.contains("xvfb-run")) << qPrintable(said);
    EXPECT_TRUE(said.contains("bureaubladsessie") || said.contains("desktop session") ||
                said.contains("session de bureau"))
        << qPrintable(said);
}

// A signal that asks the program to end.
struct SignalCase
{
    const char *name;
    int signal;
};

class QuitSignals : public ProgramRun, public testing::WithParamInterface<SignalCase>
{
};

// Waits for the listener first, so this covers a program that is fully up. EarlyQuit covers a
// signal that comes during the start.
TEST_P(QuitSignals, EndTheProgramAtOnceWhileTheServerIsStopped)
{
    QProcess process;
    startProgram(process);
    ASSERT_TRUE(waitUntilListening());
    ::kill(pid_t(process.processId()), GetParam().signal);
    ASSERT_TRUE(process.waitForFinished(20000)) << "the program did not end";
    // QProcess reports a process that died of the signal as crashed, so a normal exit shows that
    // the program handled it.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignals,
                         testing::Values(SignalCase{"terminate", SIGTERM},
                                         SignalCase{"interrupt", SIGINT}),
                         [](const testing::TestParamInfo<SignalCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

// Handing over to the running program is no failure, so the second start ends with 0 and the first
// goes on.
TEST_F(ProgramRun, ASecondStartShowsTheFirstAndEnds)
{
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitUntilListening());

    QProcess second;
    startProgram(second);
    ASSERT_TRUE(second.waitForFinished(20000)) << "the second start kept running";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(20000));
}

TEST_F(ProgramRun, ThreeStartsAtTheSameMomentLeaveExactlyOneProgram)
{
    QProcess starts[3];
    // The environments are set in a loop of their own, to keep the three starts as close together
    // as possible.
    for (QProcess &start : starts)
        start.setProcessEnvironment(environment());
    for (QProcess &start : starts)
        start.start(program, {});
    for (QProcess &start : starts)
        ASSERT_TRUE(start.waitForStarted(10000));

    const auto stillRunning = [&] {
        return std::count_if(std::begin(starts), std::end(starts), [](const QProcess &start) {
            return start.state() != QProcess::NotRunning;
        });
    };
    // Waits for one or none. Exactly one is checked after the pause below, so a late end of the
    // last program is noticed too.
    EXPECT_TRUE(waitFor([&] { return stillRunning() <= 1; }, 30000))
        << stillRunning() << " programs kept running";
    ASSERT_TRUE(waitUntilListening());
    // Long enough for a late second supervisor to show itself.
    QTest::qWait(1000);
    EXPECT_EQ(stillRunning(), 1);
    for (QProcess &start : starts) {
        // A start that gave way must have done so in good order: ended by itself and with code 0.
        if (start.state() == QProcess::NotRunning) {
            EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(start.exitCode(), 0) << start.readAll().constData();
        }
    }
    for (QProcess &start : starts)
        EXPECT_TRUE(end(start));
}

TEST_F(ProgramRun, AKilledProgramLeavesNoLockBehind)
{
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitUntilListening());
    // A kill cannot be caught, so the program gets no chance to remove its files.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(scaled(20000)));

    // The killed program's lock file and socket are still there; neither stops a new start.
    ASSERT_EQ(QDir(lockFolder()).entryList({"velkora-*.lock"}, QDir::Files).size(), 1);
    ASSERT_EQ(QDir(runtimeFolder()).entryList({"velkora-*.socket"}, QDir::System).size(), 1);
    ASSERT_FALSE(listening(runtimeFolder()));
    QProcess second;
    startProgram(second);
    ASSERT_TRUE(waitUntilListening()) << "the new start never listened";
    // The third start shows that the second is not merely running but can be reached on the socket
    // it opened.
    QProcess third;
    startProgram(third);
    ASSERT_TRUE(third.waitForFinished(scaled(20000)));
    EXPECT_EQ(third.exitCode(), 0) << "the third start did not reach the second";
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_TRUE(end(second));
}

// Names another user could take: the program's socket and lock names for a data folder, and the
// name the socket had in the shared temporary folder before.
QString instanceName(const QString &dataFolder)
{
    // Only the parent is made canonical, because canonicalFilePath is empty for a path that does
    // not exist, and the data folder may not exist yet. A data folder that is itself a link is not
    // resolved here, so callers must pass a plain one.
    const QFileInfo folder(dataFolder);
    const QByteArray where =
        QFile::encodeName(QFileInfo(folder.path()).canonicalFilePath() + "/" + folder.fileName());
    // Sixteen hex digits are the first eight bytes of the digest, which keeps the name short
    // enough for a socket path.
    return "velkora-" +
           QString::fromLatin1(
               QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(16));
}

// Listens on the program's socket names and holds its lock, as a squatter would.
class Squatter
{
  public:
    Squatter(const QString &folder, const QString &dataFolder)
    {
        const QString instance = instanceName(dataFolder);
        for (const QString &name :
             {instance + ".socket",
              QStringLiteral("velkora-%1-").arg(::getuid()) + instance.mid(8)}) {
            auto server = std::make_unique<QLocalServer>();
            server->setSocketOptions(QLocalServer::WorldAccessOption);
            if (!server->listen(QDir(folder).filePath(name)))
                qFatal("the squatter cannot listen");
            QObject::connect(server.get(), &QLocalServer::newConnection, server.get(),
                             [this, raw = server.get()] {
                                 while (QLocalSocket *socket = raw->nextPendingConnection()) {
                                     ++connections;
                                     socket->setParent(raw);
                                 }
                             });
            servers.push_back(std::move(server));
        }
        lock = ::open(QFile::encodeName(QDir(folder).filePath(instance + ".lock")),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
            qFatal("the squatter cannot take the lock");
    }
    ~Squatter() { ::close(lock); }

    // How many connections came in on either socket; the test expects it to stay at 0.
    int connections = 0;

  private:
    std::vector<std::unique_ptr<QLocalServer>> servers;
    int lock = -1;
};

// Where the squatter sits, which also decides where the program has to go.
struct SquatCase
{
    const char *name;
    // The runtime folder is open to everyone, and the squatter sits there.
    bool openRuntimeFolder;
    friend void PrintTo(const SquatCase &c, std::ostream *out) { *out << c.name; }
};

class Squatting : public ProgramRun, public testing::WithParamInterface<SquatCase>
{
};

// The program must neither use the squatter's folder nor take the squatter for a running instance
// of itself.
TEST_P(Squatting, AnotherUsersSocketAndLockDoNotStopAStart)
{
    QProcessEnvironment env = environment();
    QString squatted = home.filePath("tmp");
    // Where the program must go instead: the runtime folder, or, when that is open to everyone,
    // its private folder in the cache folder.
    QString expected = runtimeFolder();
    if (GetParam().openRuntimeFolder) {
        squatted = home.filePath("open");
        ASSERT_TRUE(QDir(home.path()).mkpath("open"));
        // Set separately, because the umask narrows the mode of a folder when it is made.
        ASSERT_EQ(::chmod(QFile::encodeName(squatted), 0777), 0);
        env.insert("XDG_RUNTIME_DIR", squatted);
        expected = lockFolder();
    }
    // Gets the same data folder as the program's environment names, or the squatted names would
    // not be the program's own.
    Squatter squatter(squatted, home.filePath("velkora"));

    QProcess process;
    startProgram(process, env);
    EXPECT_TRUE(waitUntilListening(expected)) << process.readAll().constData();
    EXPECT_EQ(process.state(), QProcess::Running) << "the program gave way to the squatter";
    // A single connection would mean that the program spoke to another user's socket before it
    // turned away.
    EXPECT_EQ(squatter.connections, 0);
    struct stat folder = {};
    ASSERT_EQ(::stat(QFile::encodeName(expected), &folder), 0);
    // The folder the program chose must be open to this user alone, both by its mode and by its
    // owner.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_TRUE(end(process));
}

INSTANTIATE_TEST_SUITE_P(Places, Squatting,
                         testing::Values(SquatCase{"sharedTemporaryFolder", false},
                                         SquatCase{"openRuntimeFolder", true}),
                         [](const testing::TestParamInfo<SquatCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

// The folder Qt would make for this user's runtime files without XDG_RUNTIME_DIR.
QString qtFallbackFolder(const QString &temporaryFolder)
{
    return QDir(temporaryFolder)
        .filePath("runtime-" + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
}

// The two ways in which the program can be left without a runtime folder it may use.
struct RuntimeFolderCase
{
    const char *name;
    // XDG_RUNTIME_DIR names a folder open to everyone; otherwise it is unset.
    bool openRuntimeFolder;
    friend void PrintTo(const RuntimeFolderCase &c, std::ostream *out) { *out << c.name; }
};

class WithoutARuntimeFolder : public ProgramRun,
                              public testing::WithParamInterface<RuntimeFolderCase>
{
};

// With no usable runtime folder the program must fall back to its own folder in the cache, and a
// second start must find the first there.
TEST_P(WithoutARuntimeFolder, AnotherUsersFolderInTheTemporaryFolderDoesNotBlockAStart)
{
    // Only root may give a folder away, so for other users the case is skipped instead of failing.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    // Another user has made the folder that Qt would make for us, before we started.
    const QString taken = qtFallbackFolder(home.filePath("tmp"));
    ASSERT_TRUE(QDir().mkpath(taken));
    // Any id but our own will do. The mode is then set to 0700, so the folder looks private and
    // only its owner is wrong.
    ASSERT_EQ(::chown(QFile::encodeName(taken), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(taken), 0700), 0);
    QProcessEnvironment env = environment();
    env.remove("XDG_RUNTIME_DIR");
    if (GetParam().openRuntimeFolder) {
        ASSERT_TRUE(QDir(home.path()).mkpath("open"));
        ASSERT_EQ(::chmod(QFile::encodeName(home.filePath("open")), 0777), 0);
        // Puts back the variable that was removed above, now naming the folder with mode 0777.
        env.insert("XDG_RUNTIME_DIR", home.filePath("open"));
    }

    QProcess first;
    startProgram(first, env);
    ASSERT_TRUE(waitUntilListening(lockFolder())) << first.readAll().constData();
    QProcess second;
    startProgram(second, env);
    ASSERT_TRUE(second.waitForFinished(scaled(20000))) << "the second start kept running";
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    EXPECT_EQ(first.state(), QProcess::Running);

    struct stat folder = {};
    ASSERT_EQ(::stat(QFile::encodeName(lockFolder()), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    // This test runs as root, which could have written there, so an empty folder shows that the
    // program left it alone.
    EXPECT_TRUE(QDir(taken).isEmpty());
    if (GetParam().openRuntimeFolder) {
        EXPECT_TRUE(QDir(home.filePath("open")).isEmpty());
    }
    EXPECT_TRUE(end(first));
}

INSTANTIATE_TEST_SUITE_P(Runtime, WithoutARuntimeFolder,
                         testing::Values(RuntimeFolderCase{"unset", false},
                                         RuntimeFolderCase{"openToEveryone", true}),
                         [](const testing::TestParamInfo<RuntimeFolderCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

// A state of the lock folder before the start, and whether the program may start with it.
struct LockFolderCase
{
    const char *name;
    // Makes the lock folder; false when the case cannot be set up here, with the reason.
    std::function<bool(const QString &folder, const QString &home, std::string &why)> make;
    // When false, the program must give up with exit code 1 and a message instead of running
    // without a lock.
    bool starts;
    friend void PrintTo(const LockFolderCase &c, std::ostream *out) { *out << c.name; }
};

class LockFolders : public ProgramRun, public testing::WithParamInterface<LockFolderCase>
{
};

// The lock is only worth something in a folder that no other user controls, so the program must
// narrow the folder, or refuse it.
TEST_P(LockFolders, OnlyAFolderOfThisUserAloneHoldsTheLock)
{
    // Only the parent is made here; each case decides what, if anything, stands in the lock
    // folder's place.
    ASSERT_TRUE(QDir(home.path()).mkpath("cache"));
    std::string why;
    if (!GetParam().make(lockFolder(), home.path(), why))
        GTEST_SKIP() << why;

    QProcess process;
    startProgram(process);
    if (!GetParam().starts) {
        ASSERT_TRUE(process.waitForFinished(scaled(20000))) << "it started without its lock";
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(process.readAll().contains("private folder for its lock"));
        // QDir follows a link, so in the link case this looks into the target and shows that no
        // lock was written through it.
        EXPECT_TRUE(QDir(lockFolder()).isEmpty());
        // No socket either: the program gave up before it began to listen.
        EXPECT_TRUE(QDir(runtimeFolder()).isEmpty());
        return;
    }
    ASSERT_TRUE(waitUntilListening()) << process.readAll().constData();
    struct stat folder = {};
    // lstat looks at the entry itself, where stat would report on the target of a link.
    ASSERT_EQ(::lstat(QFile::encodeName(lockFolder()), &folder), 0);
    // In the case that starts from 0755 this shows that the program took the rights of others
    // away.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(QDir(lockFolder()).entryList({"velkora-*.lock"}, QDir::Files).size(), 1);
    EXPECT_TRUE(end(process));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LockFolders,
    testing::Values(
        LockFolderCase{"missing",
                       [](const QString &, const QString &, std::string &) { return true; }, true},
        // A folder of ours that others could enter is narrowed: nobody else's file is in it.
        LockFolderCase{"oursButOpen",
                       [](const QString &folder, const QString &, std::string &) {
                           return QDir().mkpath(folder) &&
                                  ::chmod(QFile::encodeName(folder), 0755) == 0;
                       },
                       true},
        LockFolderCase{"aLinkToAFolderOfOurs",
                       [](const QString &folder, const QString &home, std::string &) {
                           // The target belongs to this user and has mode 0700, so being a link is
                           // the only thing that can make the program refuse it.
                           const QString target = QDir(home).filePath("elsewhere");
                           return QDir().mkpath(target) &&
                                  ::chmod(QFile::encodeName(target), 0700) == 0 &&
                                  QFile::link(target, folder);
                       },
                       false},
        LockFolderCase{"anotherUsers",
                       [](const QString &folder, const QString &, std::string &why) {
                           if (::geteuid() != 0) {
                               why = "needs root to give a folder to another user";
                               return false;
                           }
                           // Mode 0700 is what the program wants, which leaves the owner as the
                           // only reason to refuse.
                           return QDir().mkpath(folder) &&
                                  ::chmod(QFile::encodeName(folder), 0700) == 0 &&
                                  ::chown(QFile::encodeName(folder), 65534, 65534) == 0;
                       },
                       false}),
    [](const testing::TestParamInfo<LockFolderCase> &testCase) {
        return std::string(testCase.param.name);
    });

// A second start of another copy of the program, or with other folders.
struct SecondStartCase
{
    const char *name;
    bool otherCopy;               // a copy of the program in another folder
    bool firstHasRuntimeFolder;   // XDG_RUNTIME_DIR of the first start; else unset
    bool secondHasRuntimeFolder;  // the same for the second
    const char *secondDataFolder; // how the second names its data folder
    bool reachesTheFirst;         // one data folder: the second shows the first and ends
    friend void PrintTo(const SecondStartCase &c, std::ostream *out) { *out << c.name; }
};

// Every case starts two programs in one home; they may differ in the program's place, the runtime
// folder and the way the data folder is named.
class OnePerDataFolder : public ProgramRun, public testing::WithParamInterface<SecondStartCase>
{
  protected:
    // The program and the layout beside it, copied to a folder of their own.
    QString copyProgram()
    {
        const QString folder = home.filePath("copy");
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns nothing.
        EXPECT_TRUE(QDir().mkpath(folder + "/native"));
        // QFile::copy takes the permissions along, so the copy can be run.
        EXPECT_TRUE(QFile::copy(program, folder + "/Velkora"));
        EXPECT_TRUE(QFile::copy(VELKORA_BUILD_DIR "/native/NativeStrings.json",
                                folder + "/native/NativeStrings.json"));
        return folder + "/Velkora";
    }
};

TEST_P(OnePerDataFolder, WhateverTheProgramsPlaceAndRuntimeFolder)
{
    const SecondStartCase &c = GetParam();
    ASSERT_TRUE(QDir(home.path()).mkpath("velkora"));
    ASSERT_TRUE(QFile::link(home.filePath("velkora"), home.filePath("linked")));
    QProcessEnvironment firstEnv = environment();
    QProcessEnvironment secondEnv = environment();
    if (!c.firstHasRuntimeFolder)
        firstEnv.remove("XDG_RUNTIME_DIR");
    if (!c.secondHasRuntimeFolder)
        secondEnv.remove("XDG_RUNTIME_DIR");
    secondEnv.insert("VELKORA_DATA_DIR", c.secondDataFolder);

    QProcess first;
    startProgram(first, firstEnv);
    ASSERT_TRUE(waitFor(
        [&] { return answeringSockets(runtimeFolder()) + answeringSockets(lockFolder()) == 1; },
        20000))
        << first.readAll().constData();

    QProcess second;
    second.setProcessEnvironment(secondEnv);
    second.setProcessChannelMode(QProcess::MergedChannels);
    // A relative data folder is taken from the current folder.
    second.setWorkingDirectory(home.path());
    second.start(c.otherCopy ? copyProgram() : program, {});
    ASSERT_TRUE(second.waitForStarted(10000));
    if (c.reachesTheFirst) {
        ASSERT_TRUE(second.waitForFinished(scaled(20000))) << "two programs run one data folder";
        EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    } else {
        EXPECT_TRUE(waitFor(
            [&] { return answeringSockets(runtimeFolder()) + answeringSockets(lockFolder()) == 2; },
            20000))
            << second.readAll().constData();
        EXPECT_EQ(second.state(), QProcess::Running);
    }
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(end(second));
    EXPECT_TRUE(end(first));
}

// The untidy path leads back to the same folder: ./linked leads into velkora, .. goes up to the
// home, and velkora/ comes down again. The folder "other" does not exist before the start.
INSTANTIATE_TEST_SUITE_P(
    Starts, OnePerDataFolder,
    testing::Values(
        SecondStartCase{"anotherCopy", true, true, true, "velkora", true},
        SecondStartCase{"withThenWithoutRuntimeFolder", false, true, false, "velkora", true},
        SecondStartCase{"withoutThenWithRuntimeFolder", false, false, true, "velkora", true},
        SecondStartCase{"anotherCopyWithoutRuntimeFolder", true, true, false, "velkora", true},
        SecondStartCase{"throughALink", true, true, true, "linked", true},
        SecondStartCase{"throughAnUntidyPath", false, true, true, "./linked/../velkora/", true},
        SecondStartCase{"anotherDataFolder", false, true, true, "other", false},
        SecondStartCase{"anotherCopyAndDataFolder", true, true, false, "other", false}),
    [](const testing::TestParamInfo<SecondStartCase> &testCase) {
        return std::string(testCase.param.name);
    });

// A raw connection to a local socket, without Qt's buffers: non-blocking, sends no signal.
int connectTo(const QString &path, int *error = nullptr)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The path must leave room for the closing zero, which the zeroed address already holds. A
    // path that is too long gives -1 and leaves the caller's error unchanged.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error)
            *error = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    // Kept before the socket is closed, since close may change errno. On a non-blocking local
    // socket EAGAIN means that the listener's backlog is full.
    if (error)
        *error = errno;
    ::close(fd);
    return -1;
}

// The program's resident memory, in bytes.
qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // No status file usually means that the process is gone; the caller sees -1, never a size.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel writes the size in kB, with blanks before it. A line with 12345 kB leaves
        // "12345" after the cut and gives 12345 * 1024 = 12641280 bytes.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The program's open files.
int openFiles(qint64 pid)
{
    // The entries are links, and those for sockets and pipes point to no path. QDir lists such
    // links only with QDir::System.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Whether every thread of the process sleeps, waiting for events: neither working nor waiting
// for a processor, as a program still starting on a loaded machine does.
bool everyThreadSleeps(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString &thread : threads) {
        QFile stat(tasks + "/" + thread + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.read(4096);
        const qsizetype end = line.lastIndexOf(')');
        if (end < 0 || end + 2 >= line.size() || line[end + 2] != 'S')
            return false;
    }
    return true;
}

// Waits until the program has set itself up: its threads and open files stay the same for a
// while, and it sleeps waiting for events. A limit on open files set before then may hit its
// start rather than its socket.
bool settled(qint64 pid)
{
    const auto sample = [pid] {
        return std::pair(QDir(QStringLiteral("/proc/%1/task").arg(pid))
                             .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                             .size(),
                         openFiles(pid));
    };
    auto last = sample();
    const QDeadlineTimer deadline(scaled(20000));
    while (!deadline.hasExpired()) {
        QTest::qWait(500);
        const auto now = sample();
        if (now == last && everyThreadSleeps(pid))
            return true;
        last = now;
    }
    return false;
}

// The instance socket of the one program running in `folder`.
QString socketIn(const QString &folder)
{
    const QStringList sockets = QDir(folder).entryList({"velkora-*.socket"}, QDir::System);
    // Empty unless there is exactly one socket, so no test picks one of several by chance.
    return sockets.size() == 1 ? QDir(folder).filePath(sockets.first()) : QString();
}

// Checks three things in turn: the connection is closed, the program's memory does not grow with
// what is sent, and a proper start is still served.
TEST_F(ProgramRun, AClientThatWritesWithoutEndIsCutOffAndTheNextStartIsAnswered)
{
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitUntilListening());
    const qint64 before = residentBytes(first.processId());
    ASSERT_GT(before, 0);

    const int fd = connectTo(socketIn(runtimeFolder()));
    ASSERT_GE(fd, 0);
    // 64 MiB, far more than the program may read; it must close the connection long before.
    constexpr qint64 attempt = 64 << 20;
    // At 64 KiB a piece, 1024 full pieces make up the whole attempt.
    const QByteArray chunk(64 << 10, 'x');
    qint64 written = 0;
    bool closed = false;
    const QDeadlineTimer deadline(scaled(30000));
    while (written < attempt && !deadline.hasExpired()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
        // test program; with it the call fails with EPIPE.
        const ssize_t sent = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            // A send may take only part of the chunk. The next one can start at the beginning
            // again, because all bytes are the same.
            written += sent;
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full buffer is waited out for at most 100 ms at a time, so the loop keeps looking
            // at its deadline.
            pollfd writable = {fd, POLLOUT, 0};
            ::poll(&writable, 1, 100);
            continue;
        }
        // Only these two errors say that the other end is gone. Any other ending of the loop
        // leaves closed at false, and the test fails.
        closed = sent < 0 && (errno == EPIPE || errno == ECONNRESET);
        break;
    }
    ::close(fd);
    EXPECT_TRUE(closed) << "the program took " << written << " bytes and kept the connection";
    // What the system buffers between the two ends, and no more.
    EXPECT_LT(written, qint64(8 << 20));
    const qint64 after = residentBytes(first.processId());
    // Half of the 64 MiB attempt: a program that kept all it was sent would go past this.
    EXPECT_LT(after - before, qint64(32 << 20)) << "grew from " << before << " to " << after;

    QProcess second;
    startProgram(second);
    ASSERT_TRUE(second.waitForFinished(scaled(20000)));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(end(first));
}

// How many silent clients connect, and how many files the program may have open meanwhile.
struct IdleClientsCase
{
    const char *name;
    int clients;
    // The program's limit of open files: a number, or so many more than it has open (below 0).
    int fileLimit;
    // An accept fails for want of files, and Qt closes the listener.
    bool acceptFails;
    friend void PrintTo(const IdleClientsCase &c, std::ostream *out) { *out << c.name; }
};

class IdleClients : public ProgramRun, public testing::WithParamInterface<IdleClientsCase>
{
  protected:
    // The clients stay connected through the whole test, the second start included, and are closed
    // only here, also after a failure.
    void TearDown() override
    {
        for (const int fd : clients)
            ::close(fd);
    }
    std::vector<int> clients;
};

TEST_P(IdleClients, DoNotKeepASecondStartFromTheWindow)
{
    const IdleClientsCase &c = GetParam();
    // This test holds every client open itself.
    rlimit own = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < rlim_t(c.clients) + 100) {
        if (own.rlim_max < rlim_t(c.clients) + 100)
            GTEST_SKIP() << "this test may open only " << own.rlim_max << " files";
        own.rlim_cur = rlim_t(c.clients) + 100;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }

    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitUntilListening());
    const pid_t pid = pid_t(first.processId());
    ASSERT_TRUE(settled(pid));
    const rlim_t limit =
        c.fileLimit > 0 ? rlim_t(c.fileLimit) : rlim_t(openFiles(pid) - c.fileLimit);
    const rlimit programLimit = {limit, limit};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &programLimit, nullptr), 0);

    // Clients that connect and send nothing. A full backlog is waited out; a socket that is gone
    // ends the attack.
    const QString socket = socketIn(runtimeFolder());
    const QDeadlineTimer deadline(scaled(20000));
    int error = 0;
    while (int(clients.size()) < c.clients && !deadline.hasExpired()) {
        const int fd = connectTo(socket, &error);
        if (fd >= 0)
            clients.push_back(fd);
        else if (error == EAGAIN)
            QThread::usleep(200);
        else
            break;
    }
    std::cout << clients.size() << " clients connected\n";
    ASSERT_FALSE(first.waitForFinished(200)) << first.readAll().constData();

    QProcess second;
    startProgram(second);
    ASSERT_TRUE(second.waitForFinished(scaled(30000))) << "the second start never ended";
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(end(first));
    // The case did what it is named for: the listener was closed and listened again.
    const QByteArray said = first.readAll();
    EXPECT_EQ(said.contains("it listens again"), c.acceptFails) << said.constData();
}

// In the first case 1100 clients are more than 1024 files could serve at once, yet no accept may
// fail. The second leaves room for three more files, so the program must recover from a listener
// that was closed.
INSTANTIATE_TEST_SUITE_P(
    Clients, IdleClients,
    testing::Values(IdleClientsCase{"manyBelowTheUsualLimit", 1100, 1024, false},
                    // So few files left that an accept fails at once: the listener is closed.
                    IdleClientsCase{"fewWithAnAcceptFailing", 40, -3, true}),
    [](const testing::TestParamInfo<IdleClientsCase> &testCase) {
        return std::string(testCase.param.name);
    });

// Clients of this user that hold the instance socket: as many connections as asked for, each
// sending nothing, and each one the program drops made again at once. Runs in threads of its own.
class SocketFlood
{
  public:
    SocketFlood(const QString &socket, int clients)
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, socket, clients] { run(socket, clients / threads); });
    }
    ~SocketFlood()
    {
        stop_ = true;
        for (std::thread &thread : threads_)
            thread.join();
    }
    int held() const { return held_; }

  private:
    void run(const QString &socket, int clients)
    {
        int heldHere = 0;
        std::vector<pollfd> fds;
        while (!stop_) {
            while (int(fds.size()) < clients) {
                const int fd = connectTo(socket);
                if (fd < 0)
                    break;
                fds.push_back({fd, POLLIN, 0});
            }
            const int before = heldHere;
            heldHere = int(fds.size());
            held_ += heldHere - before;
            ::poll(fds.data(), nfds_t(fds.size()), 1);
            for (auto it = fds.begin(); it != fds.end();) {
                char byte;
                if (it->revents && ::recv(it->fd, &byte, 1, MSG_DONTWAIT) <= 0 &&
                    !(errno == EAGAIN || errno == EWOULDBLOCK)) {
                    ::close(it->fd);
                    it = fds.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const pollfd &fd : fds)
            ::close(fd.fd);
    }

    static constexpr int threads = 2;
    std::atomic<bool> stop_ = false;
    std::atomic<int> held_ = 0;
    std::vector<std::thread> threads_;
};

TEST_F(ProgramRun, ASecondStartIsShownWhileOtherClientsHoldTheSocket)
{
    constexpr int clients = 500;
    rlimit own = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < rlim_t(clients) + 200) {
        if (own.rlim_max < rlim_t(clients) + 200)
            GTEST_SKIP() << "this test may open only " << own.rlim_max << " files";
        own.rlim_cur = rlim_t(clients) + 200;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitUntilListening());

    SocketFlood flood(socketIn(runtimeFolder()), clients);
    ASSERT_TRUE(waitFor([&] { return flood.held() >= clients; }, 20000))
        << "the flood holds only " << flood.held() << " clients";
    QProcess second;
    startProgram(second);
    ASSERT_TRUE(second.waitForFinished(scaled(30000))) << "the second start never ended";
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(end(first));
}

// Whether the process has a handler of its own for `signal`.
bool catchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line holds a mask in hex in which signal n has bit n - 1. SIGTERM is 15, so a mask
        // of 4002 shifted right by 14 gives 1: the signal is caught.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Whether a real server is running when the program is started and told to quit.
struct EarlyQuitCase
{
    const char *name;
    bool serverRuns;
    friend void PrintTo(const EarlyQuitCase &c, std::ostream *out) { *out << c.name; }
};

// The real launcher and development server in the program's data folder.
class RealServerRun : public ProgramRun
{
  protected:
    // Stops the server also when the test failed halfway, so that no process is left behind.
    void TearDown() override { launcher("--stop"); }

    // Starts the development server on two free ports; its pid, or 0.
    qint64 startServer()
    {
        if (!QDir(home.path()).mkpath("velkora"))
            return 0;
        const auto [participants, administration] = twoFreePorts();
        QFile config(dataFile("server-config.json"));
        if (!config.open(QIODevice::WriteOnly))
            return 0;
        config.write(QJsonDocument(QJsonObject{{"port", participants},
                                               {"adminPort", administration},
                                               {"host", "127.0.0.1"}})
                         .toJson());
        config.close();
        if (launcher("--start-only") != 0)
            return 0;
        QFile connection(dataFile("connection.json"));
        if (!connection.open(QIODevice::ReadOnly))
            return 0;
        return QJsonDocument::fromJson(connection.readAll()).object().value("pid").toInteger();
    }

    // Runs in the same environment as the program, so both work on the same data folder. Gives the
    // exit code, or -1 when the launcher did not start, did not end in time or crashed.
    int launcher(const QString &command) const
    {
        QProcess run;
        run.setProcessEnvironment(environment());
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(VELKORA_NODE, {VELKORA_BUILD_DIR "/launcher.mjs", command});
        if (!run.waitForFinished(scaled(30000))) {
            run.kill();
            run.waitForFinished();
            return -1;
        }
        return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    }

    QString dataFile(const QString &name) const { return home.filePath("velkora/" + name); }
};

class EarlyQuit : public RealServerRun, public testing::WithParamInterface<EarlyQuitCase>
{
};

TEST_P(EarlyQuit, ASignalAtOnceIsCarriedOutAfterTheFirstVerdict)
{
    qint64 server = 0;
    if (GetParam().serverRuns) {
        server = startServer();
        ASSERT_GT(server, 0);
    }

    QProcess process;
    startProgram(process);
    // As soon as the program can take the signal rather than die of it.
    const QDeadlineTimer deadline(scaled(20000));
    while (!catchesSignal(process.processId(), SIGTERM) && !deadline.hasExpired())
        QThread::usleep(200);
    ASSERT_TRUE(catchesSignal(process.processId(), SIGTERM));
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);

    ASSERT_TRUE(process.waitForFinished(scaled(40000))) << "the program did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAll().constData();
    if (server > 0) {
        EXPECT_TRUE(waitFor([&] { return processHasEnded(server); }, 10000))
            << "the program ended and left the server running";
        EXPECT_FALSE(QFile::exists(dataFile("connection.json")));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, EarlyQuit,
                         testing::Values(EarlyQuitCase{"serverRunning", true},
                                         EarlyQuitCase{"serverStopped", false}),
                         [](const testing::TestParamInfo<EarlyQuitCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

// Whether the process's main thread holds `signal` (blocked) and has no handler for it yet: the
// program's own code runs, and nothing of it would take the signal now.
bool holdsSignalUnhandled(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const auto has = [signal](const QByteArray &line, const char *field) {
        return line.startsWith(field) &&
               ((line.mid(qsizetype(std::strlen(field))).trimmed().toULongLong(nullptr, 16) >>
                 (signal - 1)) &
                1);
    };
    bool blocked = false;
    bool caught = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        blocked = blocked || has(line, "SigBlk:");
        caught = caught || has(line, "SigCgt:");
    }
    return blocked && !caught;
}

class SignalWhileStarting : public RealServerRun, public testing::WithParamInterface<int>
{
};

// SIGTERM 0, 3, 6 and 10 ms after the program's own code began, long before it has a window, a
// controller or an event loop: the running server is stopped and the program ends normally. (A
// signal that comes while the system's loader still maps and links the program's libraries,
// before its first instruction, takes the system's default action: no program can hold it there.)
TEST_P(SignalWhileStarting, StopsTheRunningServerAndEndsNormally)
{
    const qint64 server = startServer();
    ASSERT_GT(server, 0);

    QProcess process;
    startProgram(process);
    const QDeadlineTimer deadline(scaled(20000));
    while (!holdsSignalUnhandled(process.processId(), SIGTERM) &&
           process.state() == QProcess::Running && !catchesSignal(process.processId(), SIGTERM) &&
           !deadline.hasExpired()) {
    }
    ASSERT_TRUE(holdsSignalUnhandled(process.processId(), SIGTERM))
        << "the program took SIGTERM into its hands only once it had a handler: "
        << process.readAll().constData();
    // The delay is what this case is about, not a wait for something.
    if (GetParam() > 0)
        QThread::usleep(GetParam() * 1000);
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);

    ASSERT_TRUE(process.waitForFinished(scaled(60000))) << "the program did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAll().constData();
    EXPECT_TRUE(waitFor([&] { return processHasEnded(server); }, 10000))
        << "the program ended and left the server running";
    EXPECT_FALSE(QFile::exists(dataFile("connection.json")));
}

INSTANTIATE_TEST_SUITE_P(Milliseconds, SignalWhileStarting, testing::Values(0, 3, 6, 10),
                         [](const testing::TestParamInfo<int> &testCase) {
                             return std::to_string(testCase.param) + "ms";
                         });
} // namespace
