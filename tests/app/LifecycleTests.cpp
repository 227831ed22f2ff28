// The program itself: started as a user would, asked to quit by signals, started twice.
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

const QString program = QStringLiteral(VELKORA_PROGRAM);

// A private home for one program run: settings, runtime folder and data of its own.
class ProgramRun : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath("tmp"));
        ASSERT_TRUE(QDir(home.path()).mkpath("runtime"));
        ASSERT_TRUE(QFile::setPermissions(home.filePath("runtime"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        env.insert("TMPDIR", home.filePath("tmp"));
        env.insert("VELKORA_DATA_DIR", home.filePath("velkora"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    QString runtimeFolder() const { return home.filePath("runtime"); }

    void startProgram(QProcess &process) const { startProgram(process, environment()); }

    static void startProgram(QProcess &process, const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The instance listens for later starts, in its runtime folder, once it holds the lock. A
    // socket file left by a killed program is there too, but nobody answers on it.
    static bool listening(const QString &folder)
    {
        const QStringList sockets = QDir(folder).entryList({"velkora-*.socket"}, QDir::System);
        if (sockets.size() != 1)
            return false;
        QLocalSocket probe;
        probe.connectToServer(QDir(folder).filePath(sockets.first()));
        return probe.waitForConnected(500);
    }
    static bool waitUntilListening(const QString &folder)
    {
        return waitFor([&] { return listening(folder); }, 20000);
    }
    bool waitUntilListening() const { return waitUntilListening(runtimeFolder()); }

    // Ends a program that is still running, and says whether it ended.
    static bool end(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return true;
        process.terminate();
        if (process.waitForFinished(scaled(20000)))
            return true;
        process.kill();
        process.waitForFinished(scaled(5000));
        return false;
    }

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
    EXPECT_TRUE(said.contains("xvfb-run")) << qPrintable(said);
}

struct SignalCase
{
    const char *name;
    int signal;
};

class QuitSignals : public ProgramRun, public testing::WithParamInterface<SignalCase>
{
};

TEST_P(QuitSignals, EndTheProgramAtOnceWhileTheServerIsStopped)
{
    QProcess process;
    startProgram(process);
    ASSERT_TRUE(waitUntilListening());
    ::kill(pid_t(process.processId()), GetParam().signal);
    ASSERT_TRUE(process.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignals,
                         testing::Values(SignalCase{"terminate", SIGTERM},
                                         SignalCase{"interrupt", SIGINT}),
                         [](const testing::TestParamInfo<SignalCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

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
    EXPECT_TRUE(waitFor([&] { return stillRunning() <= 1; }, 30000))
        << stillRunning() << " programs kept running";
    ASSERT_TRUE(waitUntilListening());
    // Long enough for a late second supervisor to show itself.
    QTest::qWait(1000);
    EXPECT_EQ(stillRunning(), 1);
    for (QProcess &start : starts) {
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
    first.kill();
    ASSERT_TRUE(first.waitForFinished(scaled(20000)));

    // The killed program's lock file and socket are still there; neither stops a new start.
    ASSERT_EQ(QDir(runtimeFolder()).entryList({"velkora-*"}, QDir::System | QDir::Files).size(), 2);
    ASSERT_FALSE(listening(runtimeFolder()));
    QProcess second;
    startProgram(second);
    ASSERT_TRUE(waitUntilListening()) << "the new start never listened";
    QProcess third;
    startProgram(third);
    ASSERT_TRUE(third.waitForFinished(scaled(20000)));
    EXPECT_EQ(third.exitCode(), 0) << "the third start did not reach the second";
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_TRUE(end(second));
}

// Names another user could take: the program's socket and lock names, and the name the socket
// had in the shared temporary folder before.
QString instanceName()
{
    const QByteArray where = QFileInfo(program).canonicalFilePath().toUtf8();
    return "velkora-" +
           QString::fromLatin1(
               QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(12));
}

// Listens on the program's socket names and holds its lock, as a squatter would.
class Squatter
{
  public:
    explicit Squatter(const QString &folder)
    {
        for (const QString &name :
             {instanceName() + ".socket",
              QStringLiteral("velkora-%1-").arg(::getuid()) + instanceName().mid(8)}) {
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
        lock = ::open(QFile::encodeName(QDir(folder).filePath(instanceName() + ".lock")),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
            qFatal("the squatter cannot take the lock");
    }
    ~Squatter() { ::close(lock); }

    int connections = 0;

  private:
    std::vector<std::unique_ptr<QLocalServer>> servers;
    int lock = -1;
};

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

TEST_P(Squatting, AnotherUsersSocketAndLockDoNotStopAStart)
{
    QProcessEnvironment env = environment();
    QString squatted = home.filePath("tmp");
    // Where the program must go instead: the runtime folder, or, when that is open to everyone,
    // the private folder Qt makes for this user in the temporary folder.
    QString expected = runtimeFolder();
    if (GetParam().openRuntimeFolder) {
        squatted = home.filePath("open");
        ASSERT_TRUE(QDir(home.path()).mkpath("open"));
        ASSERT_EQ(::chmod(QFile::encodeName(squatted), 0777), 0);
        env.insert("XDG_RUNTIME_DIR", squatted);
        expected = home.filePath("tmp/runtime-") +
                   QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    }
    Squatter squatter(squatted);

    QProcess process;
    startProgram(process, env);
    EXPECT_TRUE(waitUntilListening(expected)) << process.readAll().constData();
    EXPECT_EQ(process.state(), QProcess::Running) << "the program gave way to the squatter";
    EXPECT_EQ(squatter.connections, 0);
    struct stat folder = {};
    ASSERT_EQ(::stat(QFile::encodeName(expected), &folder), 0);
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

TEST_F(ProgramRun, WithoutAPrivateRuntimeFolderItRefusesToStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    // The runtime folder is open to everyone, and the folder Qt would make instead is taken by
    // another user.
    ASSERT_TRUE(QDir(home.path()).mkpath("open"));
    ASSERT_EQ(::chmod(QFile::encodeName(home.filePath("open")), 0777), 0);
    const QString fallback =
        home.filePath("tmp/runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    ASSERT_TRUE(QDir().mkpath(fallback));
    ASSERT_EQ(::chown(QFile::encodeName(fallback), 65534, 65534), 0);
    QProcessEnvironment env = environment();
    env.insert("XDG_RUNTIME_DIR", home.filePath("open"));

    QProcess process;
    startProgram(process, env);
    ASSERT_TRUE(process.waitForFinished(scaled(20000))) << "it started without a private folder";
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAll().contains("private runtime folder"));
    EXPECT_TRUE(QDir(home.filePath("open")).isEmpty());
    EXPECT_TRUE(QDir(fallback).isEmpty());
}

} // namespace
