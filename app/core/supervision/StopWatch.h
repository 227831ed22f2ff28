// Tells a server that stopped by itself from one that Velkora stopped.
#pragma once

#include "core/supervision/LauncherRun.h"

namespace velkora {

// A stop is unexpected when the server ran at the previous verdict, does not run now, and no
// launcher run of Velkora's own that stops it (a stop, a quit, an import) began since.
bool isUnexpectedStop(bool wasRunning, bool ownStopSince, bool running);

// Remembers an own stop from the moment its run begins until the move from running to stopped
// that it explains. Answers that change nothing do not use it up: a poll sent before the run may
// still answer "running" after it, and a run that begins while the verdict is still "stopped"
// (a quit during a start) sees that verdict repeated first.
class StopWatch
{
  public:
    // A run that does not stop the server (a start) settles any stop before it.
    void launcherRunStarted(velkora::LauncherRunKind kind);
    // A failed run leaves the server as it was: a stop seen after it is not Velkora's doing.
    void launcherRunEnded(bool success);
    // True when this verdict tells an unexpected stop.
    bool verdict(bool wasRunning, bool running);

    bool ownStopSince() const { return ownStopSince_; }

  private:
    bool ownStopSince_ = false;
};

} // namespace velkora
