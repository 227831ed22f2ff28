// A server that stops without Velkora asking for it is told: in the error line and in one
// desktop notification. Velkora's own stops, quits and imports are not.
#include "LaunchedController.h"
#include "NotificationRecorder.h"
#include "supervision/StopWatch.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QString unexpectedLine = "De server is onverwacht gestopt.";

TEST(UnexpectedStops, OnlyAMoveFromRunningToStoppedThatVelkoraDidNotAskFor)
{
    struct Row
    {
        bool wasRunning, ownStopSince, running, unexpected;
    };
    for (const Row &row : {Row{true, false, false, true}, Row{true, true, false, false},
                           Row{true, false, true, false}, Row{true, true, true, false},
                           Row{false, false, false, false}, Row{false, true, false, false},
                           Row{false, false, true, false}, Row{false, true, true, false}})
        EXPECT_EQ(isUnexpectedStop(row.wasRunning, row.ownStopSince, row.running), row.unexpected)
            << row.wasRunning << row.ownStopSince << row.running;

    EXPECT_TRUE(launcherRunStopsServer({"--stop"}));
    EXPECT_TRUE(launcherRunStopsServer({"--import-data", "/tmp/vorige"}));
    EXPECT_FALSE(launcherRunStopsServer({"--start-only"}));
    EXPECT_FALSE(launcherRunStopsServer({}));
}

// One step of what the controller hands the stop watch.
struct Step
{
    enum Kind { Verdict, RunStarts, RunEnds } kind;
    bool value = false; // the verdict, or whether the run succeeded
    QStringList arguments = {};
};

struct SequenceCase
{
    const char *name;
    QList<Step> steps;
    QList<bool> told; // per verdict: whether it is an unexpected stop
};

class StopWatchSequences : public testing::TestWithParam<SequenceCase>
{
};

TEST_P(StopWatchSequences, TellsExactlyTheUnaskedStops)
{
    StopWatch watch;
    bool running = false;
    QList<bool> told;
    for (const Step &step : GetParam().steps) {
        switch (step.kind) {
        case Step::Verdict:
            told << watch.verdict(running, step.value);
            running = step.value;
            break;
        case Step::RunStarts:
            watch.launcherRunStarted(step.arguments);
            break;
        case Step::RunEnds:
            watch.launcherRunEnded(step.value);
            break;
        }
    }
    EXPECT_EQ(told, GetParam().told);
}

const Step up{Step::Verdict, true};
const Step down{Step::Verdict, false};
const Step stopRun{Step::RunStarts, false, {"--stop"}};
const Step startRun{Step::RunStarts, false, {"--start-only"}};
const Step importRun{Step::RunStarts, false, {"--import-data", "/tmp/vorige"}};
const Step runSucceeds{Step::RunEnds, true};
const Step runFails{Step::RunEnds, false};

INSTANTIATE_TEST_SUITE_P(
    Sequences, StopWatchSequences,
    testing::Values(
        SequenceCase{"killed", {up, up, down, down}, {false, false, true, false}},
        SequenceCase{"neverRunning", {down, down}, {false, false}},
        SequenceCase{"ownStop", {up, stopRun, up, runSucceeds, down}, {false, false, false}},
        SequenceCase{"ownStopSeenWhileTheRunIsUnderWay",
                     {up, stopRun, down, runSucceeds, down},
                     {false, false, false}},
        SequenceCase{"lateRunningAnswerAfterOwnStop",
                     {up, stopRun, runSucceeds, up, down},
                     {false, false, false}},
        SequenceCase{"ownStopUsedUpThenKilled",
                     {up, stopRun, runSucceeds, down, startRun, runSucceeds, up, down},
                     {false, false, false, true}},
        SequenceCase{"failedStopThenKilled",
                     {up, stopRun, up, runFails, up, down},
                     {false, false, false, true}},
        SequenceCase{"importWhileStopped",
                     {down, importRun, down, runSucceeds, down},
                     {false, false, false}},
        // The run's own redraw repeats "stopped" before the start's server is first seen.
        SequenceCase{"quitDuringAStart",
                     {down, startRun, runSucceeds, stopRun, down, up, runSucceeds, down},
                     {false, false, false, false}},
        SequenceCase{"importThenStartThenKilled",
                     {down, importRun, down, runSucceeds, down, startRun, runSucceeds, up, down},
                     {false, false, false, false, true}},
        SequenceCase{
            "startRunIsNoStop", {down, startRun, runSucceeds, up, down}, {false, false, true}}),
    [](const testing::TestParamInfo<SequenceCase> &testCase) {
        return std::string(testCase.param.name);
    });

class UnexpectedStop : public RealServerController
{
  protected:
    void listenForNotifications()
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "these tests need a D-Bus session (scripts/with-secret-store.sh gives one)";
        recorder = std::make_unique<NotificationRecorder>();
        ASSERT_TRUE(recorder->isServing()) << "another owner holds the notification service";
    }

    // Every notification this process sent so far.
    QList<RecordedNotification> notifications() const
    {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        EXPECT_TRUE(recorder->caughtUpWith(bus));
        return recorder->from(bus.baseService());
    }

    void pollOnce()
    {
        ASSERT_TRUE(waitFor([&] { return !app->checking && !app->busy; }));
        app->checkServer();
        ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    }

    void killServer()
    {
        const qint64 pid = app->connection.value("pid").toInteger();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return !app->running; }, 10000)) << "no poll saw the stop";
    }

    std::unique_ptr<NotificationRecorder> recorder;
};

TEST_F(UnexpectedStop, AKilledServerIsToldOnceAndTheNextStartClearsTheLine)
{
    listenForNotifications();
    startAndSeeRunning();
    const QString production =
        app->connection.value("production").toObject().value("name").toString();
    ASSERT_FALSE(production.isEmpty());
    ASSERT_TRUE(notifications().isEmpty());

    killServer();
    EXPECT_EQ(app->error->text(), unexpectedLine);
    // Later polls find it stopped again and say nothing more.
    for (int i = 0; i < 3; ++i)
        pollOnce();
    const QList<RecordedNotification> told = notifications();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].appName, "Velkora");
    EXPECT_EQ(told[0].summary, "Velkora · " + production);
    EXPECT_EQ(told[0].body, unexpectedLine);
    EXPECT_EQ(app->error->text(), unexpectedLine);

    app->startServer();
    EXPECT_EQ(app->error->text(), QString());
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
    ASSERT_TRUE(waitFor([&] { return app->running; }, 10000));
    EXPECT_EQ(app->error->text(), QString());
    EXPECT_EQ(notifications().size(), 1);
}

TEST_F(UnexpectedStop, VelkorasOwnStopQuitAndImportAreNotUnexpected)
{
    listenForNotifications();

    startAndSeeRunning();
    app->stopServer();
    ASSERT_TRUE(waitFor([&] { return !app->busy && !app->running; }, 30000));
    pollOnce();
    EXPECT_EQ(app->error->text(), QString()) << "stop from the window";

    startAndSeeRunning();
    app->quit();
    ASSERT_TRUE(waitFor([&] { return app.terminations > 0; }, 30000));
    ASSERT_TRUE(waitFor([&] { return !app->busy && !app->running; }, 10000));
    pollOnce();
    EXPECT_EQ(app->error->text(), QString()) << "quit";

    QTemporaryDir previous;
    QFile config(previous.filePath("server-config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"port": 5555, "adminPort": 5556, "host": "127.0.0.1"})");
    config.close();
    app->importPrevious();
    auto *chooser = app->window->findChild<QFileDialog *>();
    ASSERT_NE(chooser, nullptr);
    chooser->setDirectory(QFileInfo(previous.path()).path());
    chooser->selectFile(previous.path());
    static_cast<QDialog *>(chooser)->accept();
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() == 5 && !app->busy; }, 30000));
    pollOnce();
    EXPECT_EQ(app->error->text(), "Gegevens geïmporteerd.") << qPrintable(app->error->text());

    EXPECT_TRUE(notifications().isEmpty());
}

TEST_F(UnexpectedStop, WithoutANotificationServiceTheLineStillShows)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    startAndSeeRunning();
    killServer();
    EXPECT_EQ(app->error->text(), unexpectedLine);
    // Polling goes on as before, and the next start works.
    pollOnce();
    EXPECT_EQ(app->error->text(), unexpectedLine);
    startAndSeeRunning();
    EXPECT_EQ(app->error->text(), QString());
}

TEST_F(UnexpectedStop, TheLineGoesWhenTheServerRunsAgainHoweverItCameBack)
{
    startAndSeeRunning();
    killServer();
    ASSERT_EQ(app->error->text(), unexpectedLine);

    // Started again by a launcher run outside Velkora, as from a terminal.
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELKORA_DATA_DIR", data.path());
    launcher.setProcessEnvironment(environment);
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.start(VELKORA_NODE, {VELKORA_BUILD_DIR "/launcher.mjs", "--start-only"});
    ASSERT_TRUE(launcher.waitForFinished(scaled(30000)));
    ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAll().constData();

    ASSERT_TRUE(waitFor([&] { return app->running; }, 10000)) << "no poll saw the server";
    EXPECT_EQ(app->status->text(), "● Server actief");
    EXPECT_EQ(app->error->text(), QString());
    // A later stop of the same kind is told again.
    killServer();
    EXPECT_EQ(app->error->text(), unexpectedLine);
}

} // namespace
