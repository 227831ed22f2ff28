#include "Lifecycle.h"

namespace velkora {

LifecycleAction nextLifecycleAction(const LifecycleSnapshot &s)
{
    const bool serverMayRun = s.running || s.unresponsive;
    switch (s.moment) {
    case LifecycleMoment::QuitAsked:
        // From outside, a request during a run is kept for its end; the menus' is dropped.
        if (s.busy)
            return s.quitFromOutside ? LifecycleAction::Wait : LifecycleAction::Refuse;
        // Before the first verdict `running` says nothing.
        if (!s.verdictKnown)
            return LifecycleAction::Wait;
        return serverMayRun ? LifecycleAction::StopFirst : LifecycleAction::EndNow;

    case LifecycleMoment::RunEnded:
    case LifecycleMoment::FirstVerdict: {
        if (!s.quitPending)
            return LifecycleAction::Nothing;
        if (s.busy)
            return LifecycleAction::Wait;
        // `running` is still the verdict from before the run: a start may have left a server
        // running, and a "--stop" with nothing to stop ends at once, so a start is stopped after.
        const bool started =
            s.moment == LifecycleMoment::RunEnded && s.finishedRun == LauncherRunKind::Start;
        if (started)
            return LifecycleAction::StopFirst;
        if (!s.verdictKnown)
            return LifecycleAction::Wait;
        const bool stoppedByRun = s.moment == LifecycleMoment::RunEnded && s.runSucceeded &&
                                  s.finishedRun == LauncherRunKind::Stop;
        return serverMayRun && !stoppedByRun ? LifecycleAction::StopFirst : LifecycleAction::EndNow;
    }

    case LifecycleMoment::QuittingStopEnded:
        if (s.runSucceeded || s.quitFromOutside)
            return LifecycleAction::EndNow;
        return LifecycleAction::Stay;

    case LifecycleMoment::UnexpectedStop:
        // While Velkora starts the server again, the user hears of it only when it gives up.
        if (!s.restartWanted)
            return LifecycleAction::TellStop;
        return s.restartWait ? LifecycleAction::StartAgainLater : LifecycleAction::GiveUp;

    case LifecycleMoment::RestartDue:
        // Every run and every quit cancels the wait, so neither can really be under way; a server
        // that runs again was started from elsewhere, and a start now would not be ours.
        if (s.busy || s.terminating || s.quitPending || s.running)
            return LifecycleAction::Nothing;
        return LifecycleAction::StartAgain;
    }
    return LifecycleAction::Nothing;
}

} // namespace velkora
