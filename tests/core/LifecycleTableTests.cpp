// What a request to quit leads to, as one table: every order of quit, run, verdict, restart and
// import that the program meets, including the quit that once was lost.
#include "core/supervision/Lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace velkora;

namespace {

using Moment = LifecycleMoment;
using Action = LifecycleAction;

// The state in which the program meets a moment, built up from the steady states.
struct State
{
    // Each builder below returns a changed copy of this one value, so a row's chain reads left to
    // right and leaves the state it began from as it was.
    LifecycleSnapshot snapshot;

    // Sets nothing, so every field keeps the snapshot's own default. Unlike known(), it does not
    // mark a verdict as given, and the rows before the first verdict rest on that.
    static State launched() { return {}; }
    static State stopped() { return known(false); }
    static State serverRunning() { return known(true); }
    // Sets both fields together, so stopped() means "known to be stopped" and not "nothing known".
    // A quit asked for shows the difference: stopped() expects EndNow, launched() expects Wait.
    static State known(bool running)
    {
        State state;
        state.snapshot.verdictKnown = true;
        state.snapshot.running = running;
        return state;
    }
    // ended(), stoppedByItself() and stopEnded() set their moment through here themselves. A
    // second at() in a chain would replace the first, so a row names one moment only.
    State at(Moment moment) const
    {
        State state = *this;
        state.snapshot.moment = moment;
        return state;
    }
    // Clears running as it sets unresponsive, so serverRunning().unresponsive() carries running =
    // false. Those rows still expect StopFirst on a quit: a decision that looked at running alone
    // would end the program and leave the server behind.
    State unresponsive() const
    {
        State state = *this;
        state.snapshot.running = false;
        state.snapshot.unresponsive = true;
        return state;
    }
    // Marks a run as under way without saying which kind. The kind enters a snapshot only through
    // ended(), once the run is over.
    State duringRun() const
    {
        State state = *this;
        state.snapshot.busy = true;
        return state;
    }
    // Builds on duringRun(), so in this table terminating never comes without busy. A change that
    // clears one of them during the stop needs rows of its own.
    State duringQuittingStop() const
    {
        State state = duringRun();
        state.snapshot.terminating = true;
        return state;
    }
    // Says where the quit came from, not that one is waiting; that is pending(). Origin alone
    // changes the answer during a run: stopped().duringRun() expects Refuse for the menus and Wait
    // with this flag added.
    State fromOutside() const
    {
        State state = *this;
        state.snapshot.quitFromOutside = true;
        return state;
    }
    // A quit asked for earlier and kept, as opposed to the moment QuitAsked, which is the asking
    // itself. At FirstVerdict a stopped server gives EndNow with this flag and Nothing without it.
    State pending() const
    {
        State state = *this;
        state.snapshot.quitPending = true;
        return state;
    }
    // The run is passed as an optional because the wait for an old server also ends here, with
    // std::nullopt and no kind. The running field keeps what the last verdict said, so it can be
    // older than the run that just finished.
    State ended(std::optional<LauncherRunKind> run, bool succeeded) const
    {
        State state = at(Moment::RunEnded);
        state.snapshot.finishedRun = run;
        state.snapshot.runSucceeded = succeeded;
        return state;
    }
    // A verdict found the server stopped by itself; `wait`: the wait the count of stops gives.
    State stoppedByItself(bool wanted, std::optional<std::chrono::milliseconds> wait) const
    {
        // Overrides running even when the chain began at serverRunning(), but leaves unresponsive
        // as it was. An unresponsive server that then ends thus arrives with unresponsive still
        // set, and its row expects StartAgainLater all the same.
        State state = at(Moment::UnexpectedStop);
        state.snapshot.running = false;
        state.snapshot.restartWanted = wanted;
        state.snapshot.restartWait = wait;
        return state;
    }
    // Shares runSucceeded with ended(), but leaves finishedRun unset: the moment alone says which
    // stop this was. running also stays true in the row for a stop that succeeded, so EndNow there
    // has to come from the success and not from the verdict.
    State stopEnded(bool succeeded) const
    {
        State state = at(Moment::QuittingStopEnded);
        state.snapshot.runSucceeded = succeeded;
        return state;
    }
};

// One row: the snapshot's state and the single action expected for it. The name also becomes part
// of the test's name, so it must be unique in the table and hold only letters, digits and
// underscores.
struct LifecycleCase
{
    const char *name;
    State state;
    Action action;
    // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
    // failing row would be shown as the raw bytes of the struct.
    friend void PrintTo(const LifecycleCase &c, std::ostream *out) { *out << c.name; }
};

class LifecycleTable : public testing::TestWithParam<LifecycleCase>
{
};

// The decision is made from the snapshot alone, so no row depends on another and their order in
// the table is free. Each row runs as a test of its own.
TEST_P(LifecycleTable, DecidesTheNextStep)
{
    EXPECT_EQ(nextLifecycleAction(GetParam().state.snapshot), GetParam().action);
}

// These wrap themselves into the optional that ended() takes; std::nullopt stands beside them as
// the fourth possibility.
constexpr auto start = LauncherRunKind::Start;
constexpr auto stop = LauncherRunKind::Stop;
constexpr auto import = LauncherRunKind::Import;

// The rows for a run's end fix what outweighs what. After a start, stopped() still holds running =
// false, yet StopFirst is expected, because the run may have brought a server up since that
// verdict. After a stop, success decides: EndNow or StopFirst. After an import the verdict
// decides: EndNow when stopped, StopFirst when running. After a stop with no verdict yet, the
// answer is Wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, LifecycleTable,
    testing::Values(
        // A quit asked for in a steady state.
        LifecycleCase{"quitWhileStoppedEndsAtOnce", State::stopped().at(Moment::QuitAsked),
                      Action::EndNow},
        LifecycleCase{"quitWhileRunningStopsFirst", State::serverRunning().at(Moment::QuitAsked),
                      Action::StopFirst},
        LifecycleCase{"quitWhileUnresponsiveStopsFirst",
                      State::serverRunning().unresponsive().at(Moment::QuitAsked),
                      Action::StopFirst},
        LifecycleCase{"signalWhileRunningStopsFirst",
                      State::serverRunning().fromOutside().at(Moment::QuitAsked),
                      Action::StopFirst},
        // During a run: the menus' Quit is dropped, one from outside waits for the run's end.
        LifecycleCase{"menuQuitDuringARunIsRefused",
                      State::stopped().duringRun().at(Moment::QuitAsked), Action::Refuse},
        LifecycleCase{"signalDuringARunWaits",
                      State::stopped().duringRun().fromOutside().at(Moment::QuitAsked),
                      Action::Wait},
        LifecycleCase{
            "signalDuringTheQuittingStopWaits",
            State::serverRunning().duringQuittingStop().fromOutside().at(Moment::QuitAsked),
            Action::Wait},
        // Before the first verdict nothing is known: the request waits for it.
        LifecycleCase{"quitBeforeTheFirstVerdictWaits", State::launched().at(Moment::QuitAsked),
                      Action::Wait},
        LifecycleCase{"signalBeforeTheFirstVerdictWaits",
                      State::launched().fromOutside().at(Moment::QuitAsked), Action::Wait},
        LifecycleCase{"firstVerdictRunningStopsFirst",
                      State::serverRunning().pending().fromOutside().at(Moment::FirstVerdict),
                      Action::StopFirst},
        LifecycleCase{"firstVerdictUnresponsiveStopsFirst",
                      State::serverRunning().unresponsive().pending().at(Moment::FirstVerdict),
                      Action::StopFirst},
        // The lost quit: no run has finished, nothing runs. It ends at once, without a run.
        LifecycleCase{"firstVerdictNothingRunsEndsAtOnce",
                      State::stopped().pending().fromOutside().at(Moment::FirstVerdict),
                      Action::EndNow},
        LifecycleCase{"firstVerdictWithoutAPendingQuitDoesNothing",
                      State::stopped().at(Moment::FirstVerdict), Action::Nothing},
        LifecycleCase{"firstVerdictDuringARunWaitsForItsEnd",
                      State::stopped().duringRun().pending().at(Moment::FirstVerdict),
                      Action::Wait},
        // A quit from outside kept during a run, carried out at its end.
        LifecycleCase{"afterAStartStopsWhatItStarted",
                      State::stopped().pending().fromOutside().ended(start, true),
                      Action::StopFirst},
        LifecycleCase{"afterAFailedStartStopsWhatItMayHaveLeft",
                      State::stopped().pending().fromOutside().ended(start, false),
                      Action::StopFirst},
        LifecycleCase{"afterAStartBeforeTheFirstVerdictStops",
                      State::launched().pending().fromOutside().ended(start, true),
                      Action::StopFirst},
        LifecycleCase{"afterAStopEnds",
                      State::serverRunning().pending().fromOutside().ended(stop, true),
                      Action::EndNow},
        LifecycleCase{"afterAFailedStopStopsAgain",
                      State::serverRunning().pending().fromOutside().ended(stop, false),
                      Action::StopFirst},
        LifecycleCase{"afterAnImportWhileStoppedEnds",
                      State::stopped().pending().fromOutside().ended(import, true), Action::EndNow},
        LifecycleCase{"afterAnImportWhileRunningStops",
                      State::serverRunning().pending().fromOutside().ended(import, true),
                      Action::StopFirst},
        LifecycleCase{"afterAStopBeforeTheFirstVerdictWaitsForIt",
                      State::launched().pending().fromOutside().ended(stop, true), Action::Wait},
        // The wait for an old server is no run: it is not taken for a start.
        LifecycleCase{"afterTheOldServerWaitWithNothingRunningEnds",
                      State::stopped().pending().fromOutside().ended(std::nullopt, false),
                      Action::EndNow},
        LifecycleCase{"afterTheOldServerWaitWhileRunningStops",
                      State::serverRunning().pending().fromOutside().ended(std::nullopt, false),
                      Action::StopFirst},
        LifecycleCase{"afterTheOldServerWaitBeforeTheFirstVerdictWaits",
                      State::launched().pending().fromOutside().ended(std::nullopt, false),
                      Action::Wait},
        LifecycleCase{"runEndWithoutAPendingQuitDoesNothing",
                      State::serverRunning().ended(stop, true), Action::Nothing},
        // The stop before quitting ended.
        LifecycleCase{"quittingStopSucceededEnds", State::serverRunning().stopEnded(true),
                      Action::EndNow},
        LifecycleCase{"quittingStopFailedForTheMenusStays", State::serverRunning().stopEnded(false),
                      Action::Stay},
        LifecycleCase{"quittingStopFailedForASignalStillEnds",
                      State::serverRunning().fromOutside().stopEnded(false), Action::EndNow},
        LifecycleCase{"lostQuitsStopFailingEndsAllTheSame",
                      State::serverRunning().pending().fromOutside().stopEnded(false),
                      Action::EndNow},
        // A server that stopped by itself: told at once, or started again after the wait, and
        // told only when it stopped once too often.
        LifecycleCase{"unexpectedStopWithoutTheOptionIsTold",
                      State::serverRunning().stoppedByItself(false, std::nullopt),
                      Action::TellStop},
        LifecycleCase{"unexpectedStopWithoutTheOptionIgnoresAnyWait",
                      State::serverRunning().stoppedByItself(false, std::chrono::seconds(1)),
                      Action::TellStop},
        LifecycleCase{"unexpectedStopWithTheOptionStartsAgainLater",
                      State::serverRunning().stoppedByItself(true, std::chrono::seconds(5)),
                      Action::StartAgainLater},
        LifecycleCase{"unexpectedStopOnceTooOftenGivesUp",
                      State::serverRunning().stoppedByItself(true, std::nullopt), Action::GiveUp},
        LifecycleCase{
            "unresponsiveServerThatEndsStartsAgainLater",
            State::serverRunning().unresponsive().stoppedByItself(true, std::chrono::seconds(1)),
            Action::StartAgainLater},
        // The wait ran out.
        LifecycleCase{"restartDueWhileStoppedStartsAgain", State::stopped().at(Moment::RestartDue),
                      Action::StartAgain},
        LifecycleCase{"restartDueWhileRunningAgainStartsNothing",
                      State::serverRunning().at(Moment::RestartDue), Action::Nothing},
        LifecycleCase{"restartDueDuringARunStartsNothing",
                      State::stopped().duringRun().at(Moment::RestartDue), Action::Nothing},
        LifecycleCase{"restartDueDuringTheQuittingStopStartsNothing",
                      State::stopped().duringQuittingStop().at(Moment::RestartDue),
                      Action::Nothing},
        LifecycleCase{"restartDueWithAQuitPendingStartsNothing",
                      State::stopped().pending().at(Moment::RestartDue), Action::Nothing}),
    [](const testing::TestParamInfo<LifecycleCase> &testCase) {
        // Replaces the default numbering, so a failure names its row. GoogleTest refuses duplicate
        // or malformed names when it registers the tests, before any of them runs.
        return std::string(testCase.param.name);
    });

} // namespace
