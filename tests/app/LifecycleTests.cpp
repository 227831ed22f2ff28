// The program itself: started as a user would, asked to quit by signals, started twice.
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace testing_support;

namespace {

const QString program = QStringLiteral(VELKORA_BUILD_DIR "/Velkora");

// A private home for one program run: settings, sockets and data of its own.
class ProgramRun : public testing::Test
{
  protected:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("TMPDIR", home.filePath("tmp"));
        env.insert("VELKORA_DATA_DIR", home.filePath("velkora"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    void startProgram(QProcess &process) const
    {
        QDir(home.path()).mkpath("tmp");
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The instance listens for later starts once its event loop runs.
    bool waitUntilListening() const
    {
        return waitFor(
            [&] {
                return !QDir(home.filePath("tmp")).entryList({"velkora-*"}, QDir::System).isEmpty();
            },
            20000);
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

} // namespace
