#include "StopWatch.h"

bool isUnexpectedStop(bool wasRunning, bool ownStopSince, bool running)
{
    return wasRunning && !running && !ownStopSince;
}

bool launcherRunStopsServer(const QStringList &arguments)
{
    return !arguments.isEmpty() && (arguments.first() == QLatin1String("--stop") ||
                                    arguments.first() == QLatin1String("--import-data"));
}

void StopWatch::launcherRunStarted(const QStringList &arguments)
{
    ownStopSince_ = launcherRunStopsServer(arguments);
}

void StopWatch::launcherRunEnded(bool success)
{
    if (!success)
        ownStopSince_ = false;
}

bool StopWatch::verdict(bool wasRunning, bool running)
{
    const bool unexpected = isUnexpectedStop(wasRunning, ownStopSince_, running);
    if (wasRunning && !running)
        ownStopSince_ = false;
    return unexpected;
}
