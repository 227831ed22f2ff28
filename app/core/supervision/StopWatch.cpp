/*
 * Keeps one flag between calls: launcher runs set or clear it, and the verdict that sees running
 * turn into stopped uses it up.
 */
#include "StopWatch.h"

namespace velkora {

bool isUnexpectedStop(bool wasRunning, bool ownStopSince, bool running)
{
    return wasRunning && !running && !ownStopSince;
}

void StopWatch::launcherRunStarted(velkora::LauncherRunKind kind)
{
    ownStopSince_ = velkora::launcherRunStopsServer(kind);
}

void StopWatch::launcherRunEnded(bool success)
{
    if (!success)
        ownStopSince_ = false;
}

bool StopWatch::verdict(bool wasRunning, bool running)
{
    // Judged before the flag is cleared below, or an own stop would count as unexpected.
    const bool unexpected = isUnexpectedStop(wasRunning, ownStopSince_, running);
    if (wasRunning && !running)
        ownStopSince_ = false;
    return unexpected;
}

} // namespace velkora
