// A server that stops without Velkora asking for it is told: in the error line and in one
// desktop notification. Velkora's own stops, quits and imports are not.
#include "FifoRescue.h"
#include "LaunchedController.h"
#include "NotificationRecorder.h"
#include "PrivateSessionBus.h"
#include "core/supervision/StopWatch.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

// The stand-in notification service owns its name on a bus of this program's own.
[[maybe_unused]] testing::Environment *const privateBus = usePrivateSessionBus();

// The tests compare these Dutch texts in full with what the window and the notification show, so a
// change of wording in the program has to be made here as well.
const QString unexpectedLine = "De server is onverwacht gestopt.";
const QString restartedLine = "De server is onverwacht gestopt en opnieuw gestart.";
const QString givenUpLine =
    "De server stopte vier keer binnen tien minuten; Velkora start hem niet meer vanzelf.";
const QString logLinePrefix = "Laatste regel van het serverlog: ";
// SetUp and TearDown remove this settings key and turnRestartOn reads it back, so it has to be the
// same key the controller saves the choice under.
const QString restartKey = "VelkoraRestartServer";

// The error line can hold the message and, on a second line, the last log line. Tests that care
// only about the message compare this part; a text without a line break comes back whole.
QString firstLine(const QString &text)
{
    return text.section(u'\n', 0, 0);
}

// Goes through all eight combinations of the three booleans. Just one row expects true: it was
// running, no stop of Velkora's own came in between, and it runs no longer.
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

    EXPECT_TRUE(velkora::launcherRunStopsServer(velkora::LauncherRunKind::Stop));
    EXPECT_TRUE(velkora::launcherRunStopsServer(velkora::LauncherRunKind::Import));
    EXPECT_FALSE(velkora::launcherRunStopsServer(velkora::LauncherRunKind::Start));
}

// One step of what the controller hands the stop watch.
struct Step
{
    // The kind decides which other fields count: a Verdict and a RunEnds read only the value, a
    // RunStarts reads only the run.
    enum Kind { Verdict, RunStarts, RunEnds } kind;
    bool value = false; // the verdict, or whether the run succeeded
    velkora::LauncherRunKind run = velkora::LauncherRunKind::Start;
};

struct SequenceCase
{
    // Also becomes the last part of the test's name, so GoogleTest needs it to be unique and made
    // of letters, digits or underscores.
    const char *name;
    QList<Step> steps;
    // Holds one entry for each Verdict step and none for the run steps. A list of another length
    // fails the comparison too.
    QList<bool> told; // per verdict: whether it is an unexpected stop
};

class StopWatchSequences : public testing::TestWithParam<SequenceCase>
{
};

// Plays the steps into a fresh StopWatch and collects its answers. The test keeps the previous
// state itself, beginning with stopped, so a first "up" is a move from stopped to running.
TEST_P(StopWatchSequences, TellsExactlyTheUnaskedStops)
{
    StopWatch watch;
    bool running = false;
    QList<bool> told;
    for (const Step &step : GetParam().steps) {
        switch (step.kind) {
        case Step::Verdict:
            // The old state has to be handed over before it is overwritten; the other way round,
            // the watch would compare the new state with itself and no stop would ever show.
            told << watch.verdict(running, step.value);
            running = step.value;
            break;
        case Step::RunStarts:
            watch.launcherRunStarted(step.run);
            break;
        case Step::RunEnds:
            watch.launcherRunEnded(step.value);
            break;
        }
    }
    EXPECT_EQ(told, GetParam().told);
}

// Short names for the steps keep the table below readable. The false in the three run-start steps
// is only a filler, since the test does not read it.
const Step up{Step::Verdict, true};
const Step down{Step::Verdict, false};
const Step stopRun{Step::RunStarts, false, velkora::LauncherRunKind::Stop};
const Step startRun{Step::RunStarts, false, velkora::LauncherRunKind::Start};
const Step importRun{Step::RunStarts, false, velkora::LauncherRunKind::Import};
const Step runSucceeds{Step::RunEnds, true};
const Step runFails{Step::RunEnds, false};

// In "ownStopUsedUpThenKilled" the first up gives false, the stop run accounts for the first down,
// the start run brings the server up again, and the last down has no stop run left to account for
// it: false, false, false, true. "failedStopThenKilled" shows that a stop run that fails accounts
// for nothing afterwards, and "lateRunningAnswerAfterOwnStop" that a late "running" must not use
// up a stop that succeeded.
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

// Tests here start a real server, kill it or let Velkora stop it, have a poll see the result, and
// then look at the error line, the restart timer, the launcher runs and the recorded
// notifications. Notifications are recorded only in tests that ask for it.
class UnexpectedStop : public RealServerController
{
  protected:
    // The restart option is off unless a test turns it on; the waits are short.
    void SetUp() override
    {
        // GoogleTest skips the test body after this but still runs TearDown, in that case without
        // the base class's SetUp having run.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "these tests need a D-Bus session bus (dbus-daemon)";
        // Removed before the base set-up, so that a choice left behind by a test program that
        // broke off is gone by the time the controller is prepared.
        QSettings().remove(restartKey);
        RealServerController::SetUp();
        // Has to come after the base set-up and before a test kills the server, because the first
        // start again already takes its wait from here.
        app->restartTimings = quick;
    }

    void TearDown() override
    {
        // The key is removed last, so that nothing the controller saves while it is being taken
        // down reaches the next test.
        RealServerController::TearDown();
        QSettings().remove(restartKey);
    }

    // Call through ASSERT_NO_FATAL_FAILURE: without the recorder the test cannot go on.
    void listenForNotifications()
    {
        // Created on request and not in SetUp, because one test needs a session bus on which
        // nobody serves notifications.
        recorder = std::make_unique<NotificationRecorder>();
        ASSERT_TRUE(recorder->isServing()) << "another owner holds the notification service";
    }

    // Every notification this process sent so far.
    QList<RecordedNotification> notifications() const
    {
        // Without this failure, a test that forgot to listen would pass every check that no
        // notification was sent.
        if (!recorder) {
            ADD_FAILURE() << "nobody listens for notifications";
            return {};
        }
        const QDBusConnection bus = QDBusConnection::sessionBus();
        // Notifications travel over the bus, so the recorder first has to catch up with what this
        // connection sent; reading the list earlier could miss the newest one. The connection's
        // unique bus name then leaves out other senders.
        EXPECT_TRUE(recorder->caughtUpWith(bus));
        return recorder->from(bus.baseService());
    }

    void pollOnce()
    {
        // Waits for a poll or launcher run under way to end, so that the answer awaited below
        // belongs to the poll started here and not to an older one. A failed ASSERT leaves only
        // this helper, not the test that called it.
        ASSERT_TRUE(waitFor([&] { return !app->checking && !app->busy; }));
        app->checkServer();
        ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    }

    // Relies on the controller's own polling to notice the stop, so the poll timer has to be
    // running. Use killServerUnseen to arrange something between the kill and the poll.
    void killServer()
    {
        const qint64 pid = app->connection.value("pid").toInteger();
        // A missing pid reads as 0, and kill with 0 would signal the whole process group, this
        // test program included.
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return !app->running; }, 10000)) << "no poll saw the stop";
    }

    // Kills the server while no poll runs, and waits until it is gone.
    void killServerUnseen()
    {
        // Polling stops before the kill, so the stop is first seen by the poll the test makes
        // itself. It is not turned on again here; a test that needs it afterwards starts the
        // timer.
        stopPolling();
        const qint64 pid = app->connection.value("pid").toInteger();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        // kill returns once the signal is sent, not once the process has ended, so its end has to
        // be awaited separately.
        ASSERT_TRUE(waitFor([&] { return processHasEnded(pid); })) << "the server outlived SIGKILL";
    }

    // The log line the window shows for what the real server wrote last.
    QString realLastLogLine() const
    {
        QFile log(data.file("server.log"));
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        // Trimming the whole file first keeps the closing line break from yielding an empty last
        // line.
        const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
        const QString last = QString::fromUtf8(lines.last()).trimmed();
        EXPECT_FALSE(last.isEmpty());
        // The window cuts a long line to 199 characters and an ellipsis, so only a shorter line
        // can be compared as it stands.
        EXPECT_LT(last.size(), 200);
        return logLinePrefix + last;
    }

    // Triggers the menu action as a user would, then checks both the tick and the saved setting.
    // Triggering toggles the option, so the check that it was off first guards against a second
    // call turning it off again.
    void turnRestartOn()
    {
        ASSERT_NE(app->restartOnStop, nullptr);
        ASSERT_FALSE(app->restartOnStop->isChecked()) << "the option is off by default";
        app->restartOnStop->trigger();
        ASSERT_TRUE(app->restartOnStop->isChecked());
        ASSERT_TRUE(QSettings().value(restartKey).toBool());
    }

    // Waits for the start again that the last stop scheduled; true once it has begun.
    bool waitForPendingRestart()
    {
        return waitFor([&] { return app->restartTimer != nullptr; }, 10000);
    }

    qsizetype startRuns() const
    {
        // The launcher script is argument 0 and its mode argument 1, so stop and import runs are
        // not counted. Tests compare the count before and after an event, not its absolute value.
        qsizetype count = 0;
        for (const RecordedRun &run : runtime.runs())
            count += run.arguments.value(1) == "--start-only";
        return count;
    }

    // Past the moment a start again after `wait`, wrongly left pending, would have begun (a
    // timer fires at most 5 % late), and until the run of such a start has ended, so that the
    // test sees it.
    void waitPast(std::chrono::milliseconds wait)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        // With a wait of 600 ms this is 630 ms, the 5 % a timer may be late, plus a scaled 200 ms
        // of slack.
        const qint64 due = wait.count() * 21 / 20 + scaled(200);
        waitFor([&] { return elapsed.elapsed() > due; }, int(due) + 5000);
        // Lets a timer that has just come due fire, so that a start it causes has set busy before
        // the next line waits for busy to end.
        QCoreApplication::processEvents();
        waitFor([&] { return !app->busy; }, 30000);
    }

    // The stop the server was killed for is seen by one poll; its start again waits.
    void killAndSeeTheStop()
    {
        killServerUnseen();
        // A failed ASSERT in the helper above returns only to here; without this check the poll
        // would go on with a server that may still be alive.
        ASSERT_FALSE(HasFatalFailure());
        pollOnce();
        ASSERT_FALSE(app->running);
    }

    qint64 serverPid() const { return app->connection.value("pid").toInteger(); }

    // Long enough for a test to act on a pending start again before it begins, on a slow
    // machine too.
    const RestartTimings quick{{std::chrono::milliseconds(scaled(600)),
                                std::chrono::milliseconds(scaled(1200)),
                                std::chrono::milliseconds(scaled(1800))},
                               std::chrono::minutes(10)};

    // Stays null until listenForNotifications is called. GoogleTest makes a new fixture object for
    // each test, so a recorder does not carry over to the next one.
    std::unique_ptr<NotificationRecorder> recorder;
};

TEST_F(UnexpectedStop, AKilledServerIsToldOnceAndTheNextStartClearsTheLine)
{
    ASSERT_NO_FATAL_FAILURE(listenForNotifications());
    startAndSeeRunning();
    const QString production =
        app->connection.value("production").toObject().value("name").toString();
    ASSERT_FALSE(production.isEmpty());
    ASSERT_TRUE(notifications().isEmpty());

    // Taken before the kill, so that the count further down shows whether anything was started
    // because of it.
    const qsizetype starts = startRuns();
    killServer();
    // Read only after the kill, since the running server could still have added lines to its log
    // before that.
    const QString told = unexpectedLine + "\n" + realLastLogLine();
    EXPECT_EQ(app->error->text(), told);
    EXPECT_EQ(app->error->textFormat(), Qt::PlainText);
    // The restart option is off: nothing waits to start it again.
    EXPECT_EQ(app->restartTimer, nullptr);
    EXPECT_FALSE(app->stop->isEnabled());
    // Later polls find it stopped again and say nothing more.
    for (int i = 0; i < 3; ++i)
        pollOnce();
    waitPast(quick.waits.front());
    EXPECT_FALSE(app->running);
    EXPECT_EQ(startRuns(), starts) << "started again with the option off";
    const QList<RecordedNotification> notified = notifications();
    ASSERT_EQ(notified.size(), 1);
    EXPECT_EQ(notified[0].appName, "Velkora");
    // The default production name is the product's own: the title says it once.
    ASSERT_EQ(production, "Velkora");
    EXPECT_EQ(notified[0].summary, "Velkora");
    EXPECT_EQ(notified[0].body, unexpectedLine);
    EXPECT_EQ(app->error->text(), told);

    app->startServer();
    // Checked straight after the call, before the launcher run has ended: asking for a start
    // clears the line, not the server's return.
    EXPECT_EQ(app->error->text(), QString());
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
    ASSERT_TRUE(waitFor([&] { return app->running; }, 10000));
    EXPECT_EQ(app->error->text(), QString());
    EXPECT_EQ(notifications().size(), 1);
}

TEST_F(UnexpectedStop, VelkorasOwnStopQuitAndImportAreNotUnexpected)
{
    ASSERT_NO_FATAL_FAILURE(listenForNotifications());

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
    // The chooser is opened without blocking, so the test can fill it in. Its directory is set to
    // the parent, so that the folder to import is an entry that can be selected. The cast is
    // needed because accept is public in QDialog but protected in QFileDialog.
    auto *chooser = app->window->findChild<QFileDialog *>();
    ASSERT_NE(chooser, nullptr);
    chooser->setDirectory(QFileInfo(previous.path()).path());
    chooser->selectFile(previous.path());
    static_cast<QDialog *>(chooser)->accept();
    // The five runs are start, stop, start, the stop that quitting made, and the import.
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() == 5 && !app->busy; }, 30000));
    pollOnce();
    EXPECT_EQ(app->error->text(), "Gegevens geïmporteerd.") << qPrintable(app->error->text());

    EXPECT_TRUE(notifications().isEmpty());
}

// The bus is there but no recorder is made, so nobody answers when the notification is sent. The
// message in the window must not depend on that.
TEST_F(UnexpectedStop, WithoutANotificationServiceTheLineStillShows)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    startAndSeeRunning();
    killServer();
    EXPECT_EQ(firstLine(app->error->text()), unexpectedLine);
    // Polling goes on as before, and the next start works.
    pollOnce();
    EXPECT_EQ(firstLine(app->error->text()), unexpectedLine);
    startAndSeeRunning();
    EXPECT_EQ(app->error->text(), QString());
}

// Creates the file or replaces its content. The ASSERTs need a void function and end only this
// one, so the caller has to check HasFatalFailure.
void writeLog(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct LogCase
{
    const char *name;
    // Called with the log's path after the real log has been removed, so it may put anything
    // there, or nothing.
    std::function<void(const QString &)> place;
    QString shown; // empty: the stop is told alone
};

// In "veryLong" a last line of 200000 characters is shown as 199 and an ellipsis, 200 in all. In
// "notUtf8" the bytes ff and fe, which UTF-8 never uses, become one replacement character each.
TEST_F(UnexpectedStop, TheLastLogLineIsPlainBoundedTextOrNothingNeverAWait)
{
    const QString replacement(QChar::ReplacementCharacter);
    const QList<LogCase> cases{
        {"html",
         [](const QString &log) {
             writeLog(log, "[t] started\n<b>fout</b><img src=\"/dev/zero\"><a href=\"x\">y</a>\n");
         },
         "<b>fout</b><img src=\"/dev/zero\"><a href=\"x\">y</a>"},
        {"veryLong",
         [](const QString &log) { writeLog(log, "[t] started\n" + QByteArray(200000, 'x')); },
         QString(199, u'x') + u'…'},
        {"notUtf8", [](const QString &log) { writeLog(log, "[t] fout \xff\xfe einde\n"); },
         "[t] fout " + replacement + replacement + " einde"},
        {"fifo",
         [](const QString &log) {
             // Nobody writes to this FIFO, so an ordinary open for reading would block. The link
             // to /dev/zero in the next case opens at once but never reaches an end. Both have to
             // be told as a stop without a log line.
             ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
         },
         QString()},
        {"linkToDevZero", [](const QString &log) { ASSERT_TRUE(QFile::link("/dev/zero", log)); },
         QString()},
        {"empty", [](const QString &log) { writeLog(log, ""); }, QString()},
        {"missing", [](const QString &) {}, QString()},
    };
    const QString log = data.file("server.log");
    for (const LogCase &logCase : cases) {
        SCOPED_TRACE(logCase.name);
        startAndSeeRunning();
        // The server has to be gone before its log is swapped, and the poll has to come after the
        // swap, so that the window reads the placed file and not the real log.
        killServerUnseen();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(QFile::remove(log));
        logCase.place(log);
        ASSERT_FALSE(HasFatalFailure());
        // Set up before the poll, so that a window blocked on the FIFO is freed and the test fails
        // instead of hanging. finish tells whether that was needed.
        FifoRescue rescue(log);
        pollOnce();
        EXPECT_FALSE(rescue.finish()) << "the window waited on the log until it was freed";
        // Zero-width spaces let the line wrap inside long tokens; the text is the same.
        EXPECT_EQ(QString(app->error->text()).remove(QChar(0x200b)),
                  logCase.shown.isEmpty() ? unexpectedLine
                                          : unexpectedLine + "\n" + logLinePrefix + logCase.shown);
        EXPECT_EQ(app->error->textFormat(), Qt::PlainText);
        // The launcher appends to the log: a FIFO there would hold up the next start.
        QFile::remove(log);
        // killServerUnseen stopped the polling; it goes on here for the next case.
        app->timer->start();
    }
}

TEST_F(UnexpectedStop, WithTheOptionOnAKilledServerRunsAgainWithANewPid)
{
    listenForNotifications();
    turnRestartOn();
    startAndSeeRunning();
    EXPECT_EQ(app->restartTimer, nullptr) << "a timer while nothing waits";
    const qint64 killed = serverPid();
    const qsizetype starts = startRuns();

    killAndSeeTheStop();
    ASSERT_NE(app->restartTimer, nullptr);
    EXPECT_TRUE(app->restartTimer->isSingleShot());
    EXPECT_EQ(app->restartTimer->interval(), quick.waits[0].count());
    EXPECT_EQ(app->error->text(), unexpectedLine + "\n" + realLastLogLine());
    EXPECT_TRUE(app->stop->isEnabled()) << "Stop ends the waiting";

    ASSERT_TRUE(waitFor([&] { return !app->busy && app->running; }, 30000));
    // A new pid together with the end of the old process shows that the server was really started
    // again, and that the controller does not merely repeat its old connection data.
    EXPECT_NE(serverPid(), killed);
    EXPECT_TRUE(processHasEnded(killed));
    EXPECT_EQ(startRuns(), starts + 1);
    EXPECT_EQ(app->error->text(), restartedLine);
    EXPECT_EQ(app->restartTimer, nullptr);
    EXPECT_TRUE(notifications().isEmpty()) << "told while starting it again";

    // The choice is remembered for the next launch.
    TestController next{runtime.root()};
    // This second controller was never told about the option, so it can know the choice only from
    // the saved settings.
    next->applicationDidFinishLaunching();
    ASSERT_NE(next->restartOnStop, nullptr);
    EXPECT_TRUE(next->restartOnStop->isChecked());
}

// The first three kills wait 600, 1200 and 1800 ms (scaled) for their start; the fourth gets no
// timer, only the message that Velkora gives up. The kills have to fall within the ten minutes of
// the timings for this to happen.
TEST_F(UnexpectedStop, FourKillsInARowRestartThreeTimesWithGrowingWaitsThenGiveUpOnce)
{
    listenForNotifications();
    turnRestartOn();
    // A production of its own name: the notification's title names it after the product.
    data.write("production.json", R"({"name":"Zaal 2"})");
    startAndSeeRunning();
    ASSERT_EQ(app->connection.value("production").toObject().value("name").toString(), "Zaal 2");
    for (int restart = 0; restart < 3; ++restart) {
        SCOPED_TRACE(restart);
        const qint64 killed = serverPid();
        const qsizetype starts = startRuns();
        killAndSeeTheStop();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(app->restartTimer, nullptr);
        EXPECT_TRUE(app->restartTimer->isSingleShot());
        EXPECT_EQ(app->restartTimer->interval(), quick.waits[size_t(restart)].count());
        // The timer was already running when the poll ended, so the wait is measured against what
        // is left of it, not its full interval. Qt's timers may fire slightly early, hence nine
        // tenths: with 600 ms left, at least 540 must pass.
        const int remaining = app->restartTimer->remainingTime();
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(firstLine(app->error->text()), unexpectedLine);

        ASSERT_TRUE(waitFor([&] { return app->busy; }, 10000)) << "not started again";
        EXPECT_GE(waited.elapsed(), remaining * 9 / 10);
        ASSERT_TRUE(waitFor([&] { return !app->busy && app->running; }, 30000));
        EXPECT_NE(serverPid(), killed);
        EXPECT_EQ(startRuns(), starts + 1);
        EXPECT_EQ(app->error->text(), restartedLine);
        EXPECT_TRUE(notifications().isEmpty());
    }

    const qsizetype starts = startRuns();
    killAndSeeTheStop();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(app->restartTimer, nullptr);
    EXPECT_EQ(app->error->text(), givenUpLine + "\n" + realLastLogLine());
    EXPECT_FALSE(app->stop->isEnabled());
    // Takes the longest of the waits, so that a start wrongly scheduled with any of the three
    // would show.
    waitPast(quick.waits.back());
    pollOnce();
    EXPECT_FALSE(app->running);
    EXPECT_EQ(startRuns(), starts);
    const QList<RecordedNotification> notified = notifications();
    ASSERT_EQ(notified.size(), 1);
    EXPECT_EQ(notified[0].summary, "Velkora · Zaal 2");
    EXPECT_EQ(notified[0].body, givenUpLine);
}

TEST_F(UnexpectedStop, OwnStopQuitImportStartAndTheOptionCancelAPendingRestart)
{
    listenForNotifications();
    turnRestartOn();
    // Has to be called before the step that cancels, since the timer is gone afterwards. Without a
    // timer it records a failure and returns the longest wait, so the test can go on without
    // following a null pointer.
    const auto pendingWait = [&] {
        EXPECT_NE(app->restartTimer, nullptr);
        return app->restartTimer ? std::chrono::milliseconds(app->restartTimer->interval())
                                 : quick.waits.back();
    };

    // Stop, while it waits, ends the waiting.
    startAndSeeRunning();
    killAndSeeTheStop();
    std::chrono::milliseconds wait = pendingWait();
    // Counts runs of every kind: pressing Stop while the start waits must not call the launcher
    // for a stop either, as the server is already down.
    int runs = runtime.runCount();
    ASSERT_TRUE(app->stop->isEnabled());
    app->stop->click();
    EXPECT_EQ(app->restartTimer, nullptr);
    EXPECT_FALSE(app->stop->isEnabled());
    waitPast(wait);
    EXPECT_EQ(runtime.runCount(), runs) << "stop";
    EXPECT_FALSE(app->running);

    // Turning the option off.
    startAndSeeRunning();
    killAndSeeTheStop();
    wait = pendingWait();
    runs = runtime.runCount();
    app->restartOnStop->trigger();
    EXPECT_FALSE(QSettings().value(restartKey).toBool());
    EXPECT_EQ(app->restartTimer, nullptr);
    waitPast(wait);
    EXPECT_EQ(runtime.runCount(), runs) << "option";
    // Turned on again, because the steps below need a start that waits.
    app->restartOnStop->trigger();

    // Quit: with the server stopped, Velkora ends at once.
    startAndSeeRunning();
    killAndSeeTheStop();
    wait = pendingWait();
    runs = runtime.runCount();
    app->quit();
    EXPECT_EQ(app.terminations, 1);
    EXPECT_EQ(app->restartTimer, nullptr);
    waitPast(wait);
    EXPECT_EQ(runtime.runCount(), runs) << "quit";

    // Import: choosing the folder is the user's choice already.
    startAndSeeRunning();
    killAndSeeTheStop();
    wait = pendingWait();
    runs = runtime.runCount();
    QTemporaryDir previous;
    QFile config(previous.filePath("server-config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"port": 5555, "adminPort": 5556, "host": "127.0.0.1"})");
    config.close();
    app->importPrevious();
    // Checked before the chooser is accepted: opening it already cancels the waiting start.
    EXPECT_EQ(app->restartTimer, nullptr);
    auto *chooser = app->window->findChild<QFileDialog *>();
    ASSERT_NE(chooser, nullptr);
    chooser->setDirectory(QFileInfo(previous.path()).path());
    chooser->selectFile(previous.path());
    static_cast<QDialog *>(chooser)->accept();
    // One run more is the import itself; a second one would be the start that should have been
    // cancelled.
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() == runs + 1 && !app->busy; }, 30000));
    waitPast(wait);
    EXPECT_EQ(runtime.runCount(), runs + 1) << "import";
    EXPECT_EQ(runtime.runs().last().arguments.value(1), "--import-data");
    EXPECT_EQ(app->error->text(), "Gegevens geïmporteerd.");

    // While it waits, Start is off (the status line counts down): the start again comes by
    // itself, once.
    const auto [participants, administration] = twoFreePorts();
    // The next start gets two free ports, so it does not depend on 5555 and 5556 from the imported
    // configuration being unused.
    app->port->setText(QString::number(participants));
    app->adminPort->setText(QString::number(administration));
    startAndSeeRunning();
    killAndSeeTheStop();
    wait = pendingWait();
    runs = runtime.runCount();
    EXPECT_FALSE(app->start->isEnabled());
    // Qt ignores a click on a disabled button, so the timer has to be still there afterwards. The
    // single extra run counted below is then the waiting start itself.
    app->start->click();
    EXPECT_NE(app->restartTimer, nullptr);
    ASSERT_TRUE(waitFor([&] { return !app->busy && app->running; }, 30000));
    waitPast(wait);
    EXPECT_EQ(runtime.runCount(), runs + 1) << "start";

    EXPECT_TRUE(notifications().isEmpty());
}

TEST_F(UnexpectedStop, AQuitRequestDuringTheRestartIsCarriedOutAfterIt)
{
    turnRestartOn();
    startAndSeeRunning();
    killAndSeeTheStop();
    ASSERT_TRUE(waitFor([&] { return app->busy; }, 10000)) << "not started again";
    app->quit();
    EXPECT_EQ(app.terminations, 0) << "the menu's Quit is refused during a run";
    // Unlike quit, this request is kept while a run is under way. Once the start has ended, the
    // server it brought up is stopped and only then does the program end, which the last run's
    // "--stop" shows. The long limit covers both runs.
    app->requestTermination();
    ASSERT_TRUE(waitFor([&] { return app.terminations == 1; }, 60000));
    EXPECT_EQ(runtime.runs().last().arguments.value(1), "--stop");
    ASSERT_TRUE(waitFor([&] { return !app->busy; }));
    pollOnce();
    EXPECT_FALSE(app->running);
}

TEST_F(UnexpectedStop, AStartAgainThatFailsEndsTheTryingAndIsToldOnce)
{
    listenForNotifications();
    turnRestartOn();
    startAndSeeRunning();
    // The kill and the poll are done separately here, because the runtime has to disappear between
    // them, before the poll sets the restart timer.
    killServerUnseen();
    ASSERT_FALSE(HasFatalFailure());
    // The runtime is gone by the time the server would be started again.
    runtime.removeRuntime();
    pollOnce();
    ASSERT_NE(app->restartTimer, nullptr);

    // Both conditions are needed: busy is also false while the start still waits, and the timer is
    // also gone while the start is running.
    ASSERT_TRUE(waitFor([&] { return !app->restartTimer && !app->busy; }, 30000));
    pollOnce();
    EXPECT_FALSE(app->running);
    const QString failure = app->error->text();
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_NE(firstLine(failure), unexpectedLine) << "the start's failure is shown";
    EXPECT_EQ(app->restartTimer, nullptr);
    const QList<RecordedNotification> notified = notifications();
    // The one notification is about the stop; the reason the start failed appears only in the
    // window.
    ASSERT_EQ(notified.size(), 1);
    EXPECT_EQ(notified[0].body, unexpectedLine);
    // Nothing waits to try again.
    waitPast(quick.waits[1]);
    EXPECT_EQ(app->restartTimer, nullptr);
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(app->error->text(), failure);
    EXPECT_EQ(notifications().size(), 1);
}

TEST_F(UnexpectedStop, TheLineGoesWhenTheServerRunsAgainHoweverItCameBack)
{
    startAndSeeRunning();
    killServer();
    ASSERT_EQ(firstLine(app->error->text()), unexpectedLine);

    // Started again by a launcher run outside Velkora, as from a terminal.
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the launcher at the controller's data folder, so that the controller finds the server
    // it starts.
    environment.insert("VELKORA_DATA_DIR", data.path());
    launcher.setProcessEnvironment(environment);
    // Puts error output into what readAll returns, so that a failing launcher's reason appears in
    // the test's message.
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.start(VELKORA_NODE, {VELKORA_BUILD_DIR "/launcher.mjs", "--start-only"});
    ASSERT_TRUE(launcher.waitForFinished(scaled(30000)));
    ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAll().constData();

    // killServer left the polling on, so the controller has to discover this server by itself; the
    // test asks for no poll.
    ASSERT_TRUE(waitFor([&] { return app->running; }, 10000)) << "no poll saw the server";
    EXPECT_EQ(app->status->text(), "● Server actief");
    EXPECT_EQ(app->error->text(), QString());
    // A later stop of the same kind is told again.
    killServer();
    EXPECT_EQ(firstLine(app->error->text()), unexpectedLine);

    // A message that took the line's place stays when the server comes back.
    app->adminPort->setText(app->port->text());
    // Two equal ports are refused, which puts another message in the error line without starting a
    // server.
    app->startServer();
    const QString refused = "Kies twee verschillende poorten tussen 1024 en 65535.";
    ASSERT_EQ(app->error->text(), refused);
    launcher.start(VELKORA_NODE, {VELKORA_BUILD_DIR "/launcher.mjs", "--start-only"});
    ASSERT_TRUE(launcher.waitForFinished(scaled(30000)));
    ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAll().constData();
    ASSERT_TRUE(waitFor([&] { return app->running; }, 10000)) << "no poll saw the server";
    // Only the message about the stop is cleared when the server returns; the refusal is still
    // about the ports in the fields and has to stay.
    EXPECT_EQ(app->error->text(), refused);
}

} // namespace
