// Launcher runs through a recording runtime: what is run, how it ends, what the user sees.
#include "HttpStub.h"
#include "LaunchedController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "platform/QuitRequests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace velkora;

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// Adds a stub for the server's admin port to the launched controller, and the two waits that the
// tests share. The controller, its data directory and the recording runtime come from
// LaunchedController. A test starts a run through app, then reads from runtime what was run, from
// app->error what the user sees and from app.terminations whether the application was ended.
class LauncherRuns : public LaunchedController
{
  protected:
    // Returns at once when no run is under way, so the call that starts the run must have set busy
    // before this is called. A failing ASSERT leaves only this helper: the calling test goes on
    // with the failure recorded.
    void waitUntilIdle()
    {
        ASSERT_TRUE(waitFor([&] { return !app->busy; }, 15000)) << "the launcher run never ended";
    }

    // Makes the controller see a running server: connection.json names a stub that answers
    // with the file's pid.
    void seeRunningServer()
    {
        stub.answer(200,
                    "{\"pid\":" + QByteArray::number(QCoreApplication::applicationPid()) + "}");
        // Written after the answer is set, so a poll that reads this file finds a stub that
        // already knows what to say.
        data.writeJson("connection.json",
                       {{"adminPort", stub.port()}, {"pid", QCoreApplication::applicationPid()}});
        // Lets an earlier poll end first, so that the check below begins when connection.json is
        // in place.
        ASSERT_TRUE(waitFor([&] { return !app->checking; }));
        app->checkServer();
        ASSERT_TRUE(waitFor([&] { return app->running; }));
    }

    HttpStub stub;
};

TEST_F(LauncherRuns, StartRunsTheLauncherWithItsCommandLineFolderAndDataDirectory)
{
    const auto [participants, administration] = twoFreePorts();
    app->port->setText(QString::number(participants));
    app->adminPort->setText(QString::number(administration));
    app->startServer();
    // busy must be set before startServer returns; waitUntilIdle would otherwise pass before the
    // run had begun.
    EXPECT_TRUE(app->busy);
    waitUntilIdle();

    const QList<RecordedRun> runs = runtime.runs();
    ASSERT_EQ(runs.size(), 1);
    // The recorded arguments begin with the script's path, so the option is at index 1. The later
    // tests count on this when they use value(1) and mid(1).
    EXPECT_EQ(runs[0].arguments,
              QStringList({QDir(runtime.root()).filePath("launcher.mjs"), "--start-only"}));
    // A process sees its working folder with symbolic links resolved, and a temporary folder can
    // lie behind one (on macOS /var leads to /private/var), so the root is resolved before
    // comparing.
    EXPECT_EQ(runs[0].currentFolder, QFileInfo(runtime.root()).canonicalFilePath());
    EXPECT_TRUE(runs[0].dataDirectorySet);
    EXPECT_EQ(runs[0].dataDirectory, data.path());

    const auto saved = VelkoraController::object(data.file("server-config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("port").toInteger(), participants);
    EXPECT_EQ(saved->value("adminPort").toInteger(), administration);
    EXPECT_EQ(saved->value("host").toString(), "0.0.0.0");
}

TEST_F(LauncherRuns, DataDirectoryIsPassedEvenWhenTheEnvironmentHadAnotherValue)
{
    // The application's own VELKORA_DATA_DIR decides; a relative one reaches the launcher
    // as an absolute path, since the launcher runs in another folder.
    QTemporaryDir elsewhere;
    // The working folder belongs to the whole process. It is put back before the first ASSERT of
    // this body, because a failing ASSERT returns at once and would leave the next tests in a
    // folder that is deleted with elsewhere.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    ScopedEnvironment relative("VELKORA_DATA_DIR", QByteArray("relative/data"));
    useReservedPorts();
    app->startServer();
    waitUntilIdle();
    QDir::setCurrent(previous);
    ASSERT_EQ(runtime.runCount(), 1);
    EXPECT_EQ(runtime.runs()[0].dataDirectory, QDir(elsewhere.path()).filePath("relative/data"));
}

// One scripted end of a run, and what the controller must make of it.
struct OutcomeCase
{
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // Bytes and not a QString, so that a case can hold output that is not valid UTF-8.
    QByteArray output;
    int exitCode;
    QString shownError;
    bool success;
};

// Keeps the parameter out of LauncherRuns, whose own TEST_F tests need none.
class LauncherOutcomes : public LauncherRuns, public testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(LauncherOutcomes, ErrorLabelShowsTheTrimmedOutputOfAFailedRunOnly)
{
    const OutcomeCase &c = GetParam();
    runtime.script(c.output, c.exitCode);
    // Without an old text, the check for an emptied label would pass even if nothing had been
    // cleared.
    app->error->setText("an earlier message");
    // Stays empty until the completion is called, which keeps "not called yet" apart from "called
    // with false".
    std::optional<bool> reported;
    app->runLauncher(velkora::LauncherRun::start(), [&](bool success) { reported = success; });
    // No event loop has run since the call, so the label must have been emptied inside runLauncher
    // and not when the run ended.
    EXPECT_EQ(app->error->text(), QString()) << "a run empties the error label when it begins";
    ASSERT_TRUE(waitFor([&] { return reported.has_value(); }, 15000));
    EXPECT_EQ(*reported, c.success);
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(app->error->text(), c.shownError);
}

// Trimming takes whitespace from both ends only: "eerste regel\ntweede regel\n" loses its last
// line break and keeps the one in the middle. Output with invalid UTF-8 is not shown at all, not
// even its readable part "kapot". The label then stays empty, as it does for a silent failure, and
// only the completion tells that the run failed.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, LauncherOutcomes,
    testing::Values(OutcomeCase{"successWithOutput", "Server gestart op poort 3210.\n", 0, "",
                                true},
                    OutcomeCase{"failureTrimmed", "  De deelnemerspoort is al in gebruik.\n\n", 1,
                                "De deelnemerspoort is al in gebruik.", false},
                    OutcomeCase{"failureMultiLine", "eerste regel\ntweede regel\n", 3,
                                "eerste regel\ntweede regel", false},
                    OutcomeCase{"failureInvalidUtf8", "kapot \xff\xfe\n", 1, "", false},
                    OutcomeCase{"failureSilent", "", 1, "", false}),
    [](const testing::TestParamInfo<OutcomeCase> &testCase) {
        return std::string(testCase.param.name);
    });

// A run that cannot be started must end like a failed one: the completion gets false and busy is
// off again, or the controller would refuse later requests. The wording of the error is left open;
// it only has to be there and be trimmed.
TEST_F(LauncherRuns, MissingRuntimeShowsTheLaunchError)
{
    runtime.removeRuntime();
    std::optional<bool> reported;
    app->runLauncher(velkora::LauncherRun::start(), [&](bool success) { reported = success; });
    ASSERT_TRUE(waitFor([&] { return reported.has_value(); }));
    EXPECT_FALSE(*reported);
    EXPECT_FALSE(app->busy);
    EXPECT_FALSE(app->error->text().isEmpty());
    EXPECT_EQ(app->error->text(), app->error->text().trimmed());
}

struct RunKindCase
{
    const char *name;
    velkora::LauncherRun run;
    QStringList commandLine; // after launcher.mjs
    bool ownStop;            // whether the stop watch takes a stop after it as Velkora's own
    // GoogleTest finds this by argument lookup and prints the case's name in its messages, where
    // it would otherwise dump the bytes of the struct.
    friend void PrintTo(const RunKindCase &c, std::ostream *out) { *out << c.name; }
};

class LauncherRunsByKind : public LauncherRuns, public testing::WithParamInterface<RunKindCase>
{
};

// The run is held while the stop watch is read, so the watch must have been told by then and not
// only when the run ended.
TEST_P(LauncherRunsByKind, TheRunsKindGivesItsCommandLineAndTellsTheStopWatch)
{
    const RunKindCase &c = GetParam();
    runtime.hold();
    app->runLauncher(c.run, [](bool) {});
    ASSERT_TRUE(waitFor([&] { return runtime.runIsWaiting(); }));
    EXPECT_EQ(app->stopWatch.ownStopSince(), c.ownStop);
    runtime.release();
    waitUntilIdle();
    const QList<RecordedRun> runs = runtime.runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].arguments,
              QStringList{QDir(runtime.root()).filePath("launcher.mjs")} + c.commandLine);
}

// The import folder has a space in its name, and must arrive as one argument and not as two. An
// import counts as an own stop, just like a stop; a start does not.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LauncherRunsByKind,
    testing::Values(RunKindCase{"start", velkora::LauncherRun::start(), {"--start-only"}, false},
                    RunKindCase{"stop", velkora::LauncherRun::stop(), {"--stop"}, true},
                    RunKindCase{"import",
                                velkora::LauncherRun::importFrom("/tmp/vorige map"),
                                {"--import-data", "/tmp/vorige map"},
                                true}),
    [](const testing::TestParamInfo<RunKindCase> &testCase) {
        return std::string(testCase.param.name);
    });

// One kind of run that hangs, and the message its time limit must give.
struct TimeLimitCase
{
    const char *name;
    velkora::LauncherRun run;
    // Chooses which of the two limits is made short. The other is set to ten minutes, far beyond
    // the 25000 ms the test waits, so a run that kept to the wrong limit would fail the test.
    bool import;
    // The run then ignores the request to terminate, so asking it to end is not enough and it must
    // be ended by force.
    bool ignoresTerminate;
    QString shownError;
    friend void PrintTo(const TimeLimitCase &c, std::ostream *out) { *out << c.name; }
};

class LauncherTimeLimits : public LauncherRuns, public testing::WithParamInterface<TimeLimitCase>
{
  protected:
    // A test that fails midway can leave the grandchild alive, and it is no child of this process.
    // The check for a positive pid matters: kill with 0 would signal the test program's own
    // process group, and with -1 every process it may signal.
    void TearDown() override
    {
        if (const qint64 grandchild = runtime.grandchildPid(); grandchild > 0)
            ::kill(pid_t(grandchild), SIGKILL);
    }
};

TEST_P(LauncherTimeLimits, ARunThatNeverEndsIsEndedWithWhatItStartedAndPollsResume)
{
    const TimeLimitCase &c = GetParam();
    // Only the limit of this kind of run is short; still long enough for the runtime to start
    // and show that it waits on a loaded machine.
    (c.import ? app->importTimeLimit : app->launcherTimeLimit) =
        std::chrono::milliseconds(scaled(5000));
    (c.import ? app->launcherTimeLimit : app->importTimeLimit) = 10min;
    // Names a running server but does not wait until the controller sees it, so that the poll
    // after the run has something to find.
    stub.answer(200, "{\"pid\":" + QByteArray::number(QCoreApplication::applicationPid()) + "}");
    data.writeJson("connection.json",
                   {{"adminPort", stub.port()}, {"pid", QCoreApplication::applicationPid()}});
    runtime.hold();
    runtime.startGrandchild();
    if (c.ignoresTerminate)
        runtime.ignoreTerminate();

    std::optional<bool> reported;
    app->runLauncher(c.run, [&](bool success) { reported = success; });
    ASSERT_TRUE(waitFor([&] { return runtime.runIsWaiting(); }));
    // Read only once the run waits, since the pid comes from the run itself.
    const qint64 grandchild = runtime.grandchildPid();
    ASSERT_GT(grandchild, 0);
    const qsizetype requestsBefore = stub.requests().size();

    // This wait has to cover the limit and also the time it takes to end a run that ignores the
    // request to terminate.
    ASSERT_TRUE(waitFor([&] { return reported.has_value(); }, 25000)) << "the run never ended";
    EXPECT_FALSE(*reported);
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(app->error->text(), c.shownError);
    EXPECT_TRUE(runtime.runIsWaiting()) << "the run ended by itself, not at its limit";
    // The grandchild may end a moment after the run is reported, hence a wait and not a single
    // look.
    EXPECT_TRUE(waitFor([&] { return processHasEnded(grandchild); }, 5000))
        << "a process the run started outlived it";
    EXPECT_TRUE(waitFor([&] { return stub.requests().size() > requestsBefore && app->running; }))
        << "no poll after the run";
    // A run ended at its limit is not tried again.
    EXPECT_EQ(runtime.runCount(), 1);
}

// Shared by start and stop, which both run under launcherTimeLimit; an import has a message of its
// own.
const QString serverTimeout = "De server reageert niet; de opdracht is afgebroken.";

INSTANTIATE_TEST_SUITE_P(
    Runs, LauncherTimeLimits,
    testing::Values(
        TimeLimitCase{"start", velkora::LauncherRun::start(), false, false, serverTimeout},
        TimeLimitCase{"stop", velkora::LauncherRun::stop(), false, false, serverTimeout},
        TimeLimitCase{"import", velkora::LauncherRun::importFrom("/nonexistent/old"), true, false,
                      "Het importeren duurde te lang; de opdracht is afgebroken."},
        TimeLimitCase{"startIgnoringTerminate", velkora::LauncherRun::start(), false, true,
                      serverTimeout}),
    [](const testing::TestParamInfo<TimeLimitCase> &testCase) {
        return std::string(testCase.param.name);
    });

TEST_F(LauncherRuns, TimerTicksDuringARunMakeNoRequestAndOnePollFollowsIt)
{
    seeRunningServer();
    runtime.hold();
    app->stopServer();
    ASSERT_TRUE(waitFor([&] { return runtime.runIsWaiting(); }));
    ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    // Counted only when no poll is under way: one that began before the run could otherwise still
    // raise the number and look like a request made by a tick.
    const qsizetype requestsBefore = stub.requests().size();
    // Two timer ticks, made to come quickly; the run is still held, so none may ask the server.
    QSignalSpy ticks(app->timer, &QTimer::timeout);
    app->timer->setInterval(50);
    ASSERT_TRUE(waitFor([&] { return ticks.size() >= 2; })) << "the timer never ticked twice";
    // Shows that both ticks fell within the run; without this the unchanged count would prove
    // nothing.
    EXPECT_TRUE(app->busy);
    EXPECT_EQ(stub.requests().size(), requestsBefore);

    runtime.release();
    waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return stub.requests().size() > requestsBefore; }))
        << "no poll after the run";
    EXPECT_TRUE(stub.requests().last().startsWith("GET /api/health HTTP/1.1"));
}

TEST_F(LauncherRuns, ThePollAfterARunHasStartedWhenTheCompletionIsCalled)
{
    seeRunningServer();
    // A poll from before the run must be over, or it could be the reason that checking is set at
    // the completion.
    ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    // Both flags are copied inside the completion, since they may have changed again by the time
    // waitFor looks.
    std::optional<bool> checkingAtCompletion;
    std::optional<bool> busyAtCompletion;
    app->runLauncher(velkora::LauncherRun::stop(), [&](bool) {
        checkingAtCompletion = app->checking;
        busyAtCompletion = app->busy;
    });
    ASSERT_TRUE(waitFor([&] { return checkingAtCompletion.has_value(); }, 15000));
    EXPECT_TRUE(*checkingAtCompletion);
    EXPECT_FALSE(*busyAtCompletion);
}

// Takes one controller through four states in a fixed order. The server is made visible only at
// the end, because the earlier steps need a controller that sees none.
TEST_F(LauncherRuns, RequestsThatFindAGuardSetStartNothing)
{
    // Stopped: stop does nothing.
    ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    app->stopServer();
    EXPECT_FALSE(app->busy);

    // Ports that cannot be saved: no run, the two-ports message.
    app->port->setText("80");
    // Port 80 lies below 1024, so the request is refused before anything is saved or run.
    app->startServer();
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(app->error->text(), "Kies twee verschillende poorten tussen 1024 en 65535.");
    EXPECT_FALSE(QFileInfo::exists(data.file("server-config.json")));

    // Busy: a second start, a stop and a quit are all dropped.
    useReservedPorts();
    runtime.hold();
    app->startServer();
    ASSERT_TRUE(app->busy);
    app->startServer();
    app->stopServer();
    app->quit();
    // Refused outright and not kept for later, unlike requestTermination, which is remembered
    // until the run has ended.
    EXPECT_EQ(app->applicationShouldTerminate(), VelkoraController::TerminateCancel);
    runtime.release();
    waitUntilIdle();
    // Counted after the release, so a request that was merely postponed would show up here as a
    // second run or a termination.
    EXPECT_EQ(runtime.runCount(), 1);
    EXPECT_EQ(app.terminations, 0);

    // Running: start does nothing.
    seeRunningServer();
    app->startServer();
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(runtime.runCount(), 1);
}

// The first poll must be over, so that the controller knows that no server runs. The termination
// is then counted without a wait: it must happen within quit itself.
TEST_F(LauncherRuns, QuitWhileStoppedEndsAtOnceWithoutARun)
{
    ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    app->quit();
    EXPECT_EQ(app.terminations, 1);
    EXPECT_EQ(runtime.runCount(), 0);
}

TEST_F(LauncherRuns, AQuitSentToTheApplicationIsARequestLikeAnyOther)
{
    // The filter sees the event before the application does. Without it, QEvent::Quit would reach
    // QCoreApplication, which leaves its event loop without stopping the server.
    QCoreApplication::instance()->installEventFilter(app.controller.get());
    seeRunningServer();
    runtime.hold();
    QEvent quitWhileRunning(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quitWhileRunning);
    EXPECT_TRUE(app->busy) << "a quit while running starts the stop run";
    QEvent quitWhileBusy(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quitWhileBusy);
    runtime.release();
    waitUntilIdle();
    // The second quit found the controller busy and added neither a run nor a termination.
    EXPECT_EQ(app.terminations, 1);
    EXPECT_EQ(runtime.runCount(), 1);
    QCoreApplication::instance()->removeEventFilter(app.controller.get());
}

// A run during which SIGTERM arrives, and what must have happened once all is over.
struct PendingQuitCase
{
    const char *name;
    bool serverRuns;
    velkora::LauncherRun run;
    bool runSucceeds;
    // All runs in order, the interrupted one included, each given by its option alone: an import
    // shows as "--import-data" without its folder.
    QStringList runsAfterwards;
    int terminations;
    friend void PrintTo(const PendingQuitCase &c, std::ostream *out) { *out << c.name; }
};

class QuitFromOutsideDuringARun : public LauncherRuns,
                                  public testing::WithParamInterface<PendingQuitCase>
{
};

// The signal's route must be in place before raise is called, since the default action of SIGTERM
// would end the test program. The request is first only noted in terminationPending, and is
// carried out after the run is released.
TEST_P(QuitFromOutsideDuringARun, IsCarriedOutWhenTheRunEnds)
{
    const PendingQuitCase &c = GetParam();
    if (c.serverRuns)
        seeRunningServer();
    // The script holds for the follow-up stop too, so in the failedStop case both stops fail.
    runtime.script(c.runSucceeds ? "" : "De server kon niet gestopt worden.\n",
                   c.runSucceeds ? 0 : 1);
    runtime.hold();
    app->runLauncher(c.run, [](bool) {});
    ASSERT_TRUE(waitFor([&] { return runtime.runIsWaiting(); }));

    // A real SIGTERM, through the same route as the program's.
    QuitRequests::routeSignals(app.controller.get(), [&] { app->requestTermination(); });
    ::raise(SIGTERM);
    ASSERT_TRUE(waitFor([&] { return app->terminationPending; })) << "the signal was lost";
    EXPECT_TRUE(app->busy);
    EXPECT_EQ(app.terminations, 0) << "ended during the run";

    runtime.release();
    // Both conditions are needed. In the start case busy may be off for a moment between the first
    // run and the stop that follows, and the count of 2 alone does not tell that the second run
    // has ended.
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() == c.runsAfterwards.size() && !app->busy; },
                        15000));
    EXPECT_TRUE(waitFor([&] { return app.terminations == c.terminations; }));
    // The wait above only shows that the number was reached; this pause lets a termination too
    // many show itself.
    QTest::qWait(300);
    EXPECT_EQ(app.terminations, c.terminations);
    EXPECT_FALSE(app->terminationPending);
    QStringList runs;
    for (const RecordedRun &run : runtime.runs())
        runs << run.arguments.value(1);
    EXPECT_EQ(runs, c.runsAfterwards);
}

// A start is followed by a stop even though the controller saw no server before it. A stop or an
// import that succeeds is followed by no other run.
INSTANTIATE_TEST_SUITE_P(
    Runs, QuitFromOutsideDuringARun,
    testing::Values(
        // A start may have left a server running: it is stopped before the end.
        PendingQuitCase{
            "start", false, velkora::LauncherRun::start(), true, {"--start-only", "--stop"}, 1},
        PendingQuitCase{"stop", true, velkora::LauncherRun::stop(), true, {"--stop"}, 1},
        PendingQuitCase{
            "import", false, velkora::LauncherRun::importFrom("/old"), true, {"--import-data"}, 1},
        // The server still runs: one more stop is tried, and even when that fails the quit is
        // carried out: nobody is there to ask again.
        PendingQuitCase{
            "failedStop", true, velkora::LauncherRun::stop(), false, {"--stop", "--stop"}, 1}),
    [](const testing::TestParamInfo<PendingQuitCase> &testCase) {
        return std::string(testCase.param.name);
    });

// Here a failed stop cancels the quit and shows why, and no second stop is tried. A request
// through requestTermination is carried out even then.
TEST_F(LauncherRuns, QuitWhileRunningWaitsForASuccessfulStop)
{
    seeRunningServer();
    runtime.script("De server reageert niet op het stopverzoek.\n", 1);
    // The answer "later" holds the quit back until the stop run has ended.
    EXPECT_EQ(app->applicationShouldTerminate(), VelkoraController::TerminateLater);
    waitUntilIdle();
    EXPECT_EQ(app.terminations, 0);
    EXPECT_EQ(app->error->text(), "De server reageert niet op het stopverzoek.");
    EXPECT_EQ(runtime.runCount(), 1);

    // A later request tries again; this time the stop succeeds and the application ends.
    ASSERT_TRUE(waitFor([&] { return app->running && !app->checking; }));
    // Replaces the failing script, so that the next stop exits with 0.
    runtime.script("", 0);
    app->quit();
    waitUntilIdle();
    EXPECT_EQ(app.terminations, 1);
    const QList<RecordedRun> runs = runtime.runs();
    ASSERT_EQ(runs.size(), 2);
    for (const RecordedRun &run : runs)
        EXPECT_EQ(run.arguments.mid(1), QStringList({"--stop"}));
}

// What "connection.json" names when the first poll is under way.
enum class NamedServer {
    Answering, // our server, answering
    Silent,    // a live server of ours (this process) that does not answer
    Gone,      // a process that has ended, on a port where nobody answers
};

// A state of the server at launch, and the runs that an early quit must lead to.
struct EarlyQuitCase
{
    const char *name;
    NamedServer server;
    bool stopSucceeds;
    QStringList runs;
    friend void PrintTo(const EarlyQuitCase &c, std::ostream *out) { *out << c.name; }
};

// The pid of a process that has ended.
qint64 endedProcess()
{
    // The child leaves through _exit, so that it neither runs the test program's exit handlers nor
    // flushes its copied output buffers.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // waitpid also removes the zombie; until then the pid would still count as an existing
    // process. A failed fork or wait gives 0, which the caller rejects.
    return child > 0 && ::waitpid(child, nullptr, 0) == child ? child : 0;
}

// A request to quit from outside that comes while the first poll is still under way. It is never
// lost: it ends the program, after a stop only where a server may run, and even when that stop
// fails.
class QuitBeforeTheFirstVerdict : public testing::TestWithParam<EarlyQuitCase>
{
  protected:
    // The order of these members counts: app needs runtime.root() when it is built, and as the
    // last one it is destroyed before the stub, the runtime and the data it uses.
    TemporaryDataDirectory data;
    RecordingRuntime runtime;
    HttpStub stub;
    TestController app{runtime.root()};
};

TEST_P(QuitBeforeTheFirstVerdict, WaitsForItThenStopsWhatRuns)
{
    const EarlyQuitCase &c = GetParam();
    // By default the file names this process, which is certainly alive. The silent case depends on
    // that, since its stub gives no answer to go by.
    qint64 pid = ::getpid();
    if (c.server == NamedServer::Answering)
        stub.answer(200, QJsonDocument(QJsonObject{{"pid", pid}}).toJson());
    else
        stub.neverAnswer();
    if (c.server == NamedServer::Gone) {
        pid = endedProcess();
        ASSERT_GT(pid, 0);
    }
    // Must be written before the launch, because the first poll starts there and reads it.
    data.writeJson("connection.json", {{"adminPort", stub.port()}, {"pid", pid}});
    runtime.script(c.stopSucceeds ? "" : "De server kon niet gestopt worden.\n",
                   c.stopSucceeds ? 0 : 1);

    app->applicationDidFinishLaunching();
    // No event loop has run since the launch, so the poll cannot have ended yet and the request
    // below is sure to come before its verdict.
    ASSERT_TRUE(app->checking) << "the first poll is not under way";
    app->requestTermination();
    EXPECT_EQ(app.terminations, 0) << "ended before anything was known of the server";
    EXPECT_TRUE(app->terminationPending);

    // Must also cover the cases where the poll gets no answer and has to run out its own time
    // first.
    ASSERT_TRUE(waitFor([&] { return app.terminations > 0; }, 15000)) << "the quit was lost";
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 15000));
    EXPECT_EQ(app.terminations, 1);
    EXPECT_FALSE(app->terminationPending);
    QStringList runs;
    for (const RecordedRun &run : runtime.runs())
        runs << run.arguments.value(1);
    EXPECT_EQ(runs, c.runs);
}

// When the stop fails there is still only one: the quit came before any run, so the single stop is
// the one it caused. In the failedStop case above, the interrupted stop comes on top of that.
INSTANTIATE_TEST_SUITE_P(
    Servers, QuitBeforeTheFirstVerdict,
    testing::Values(EarlyQuitCase{"running", NamedServer::Answering, true, {"--stop"}},
                    // No answer within the poll's time, but the file names a live server of
                    // ours (this process, on the stub's port): it does not answer, and is stopped.
                    EarlyQuitCase{"silent", NamedServer::Silent, true, {"--stop"}},
                    // Nothing runs: no run at all, so a stop that would fail cannot keep it.
                    EarlyQuitCase{"nothingRuns", NamedServer::Gone, false, {}},
                    EarlyQuitCase{
                        "runningAndTheStopFails", NamedServer::Answering, false, {"--stop"}}),
    [](const testing::TestParamInfo<EarlyQuitCase> &testCase) {
        return std::string(testCase.param.name);
    });

} // namespace
