// What the lifecycle does next, decided from a snapshot of it: one table for every moment at which
// a quit is asked for, carried out or finished, and at which a server that stopped by itself is
// told of or started again.
#pragma once

#include "core/supervision/LauncherRun.h"

#include <chrono>
#include <optional>

namespace velkora {

// When the decision is asked for.
enum class LifecycleMoment {
    QuitAsked,         // a request to quit comes (the menus, or from outside)
    RunEnded,          // a launcher run, or the wait for an old server, has just ended
    FirstVerdict,      // the first health verdict since launch has just been taken
    QuittingStopEnded, // the "--stop" run of a granted request to quit has just ended
    UnexpectedStop,    // a verdict has just found that the server stopped without being asked
    RestartDue,        // the wait before starting a server again that stopped by itself ran out
};

struct LifecycleSnapshot
{
    LifecycleMoment moment = LifecycleMoment::QuitAsked;
    // The last verdict, and whether the server that does not answer is still ours and alive.
    bool running = false;
    bool unresponsive = false;
    // Whether any verdict has come since launch: until then `running` says nothing.
    bool verdictKnown = false;
    // A launcher run, or the wait for an old server, is under way; `terminating`: it is the stop
    // run of a granted request to quit.
    bool busy = false;
    bool terminating = false;
    // A request to quit waits for a run's end or the first verdict.
    bool quitPending = false;
    // The request came from outside the window (a signal, the session manager, a quit event):
    // nobody can ask again, so it is never dropped.
    bool quitFromOutside = false;
    // At RunEnded: the launcher run that ended; nothing for the wait for an old server, which is
    // no run. At RunEnded and QuittingStopEnded: whether the run succeeded.
    std::optional<LauncherRunKind> finishedRun;
    bool runSucceeded = false;
    // At UnexpectedStop: whether the user wants such a server started again, and the wait before
    // it that the count of recent stops gives; nothing when this stop is one too many.
    bool restartWanted = false;
    std::optional<std::chrono::milliseconds> restartWait;

    bool operator==(const LifecycleSnapshot &) const = default;
};

enum class LifecycleAction {
    Nothing,   // no request to carry out now
    Refuse,    // the menus' Quit during a run: dropped, the user sees the run and may ask again
    Wait,      // keep the request until a run ends or the first verdict comes
    StopFirst, // a server may run: a "--stop" run, then the end
    EndNow,    // end Velkora
    Stay,      // the stop before quitting failed on a request from the window: Velkora stays,
               // the launcher's message in the error line
    TellStop,  // tell the user that the server stopped: the error line and a notification
    StartAgainLater, // the error line now, a start after `restartWait`, no notification yet
    GiveUp,          // stopped once too often: the final line and one notification
    StartAgain,      // start the server again now, through the port check
};

LifecycleAction nextLifecycleAction(const LifecycleSnapshot &snapshot);

} // namespace velkora
