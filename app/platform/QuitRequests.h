// Requests to quit that come from outside the window: signals and the session manager.
#pragma once

#include <QObject>

#include <functional>

namespace QuitRequests {

// From now on SIGTERM and SIGINT are kept until routeSignals() hands them on: one that comes
// while the program is still starting is not lost, nor does it end the program before it could
// stop the server.
void holdSignals();

// For a start that goes no further (it hands over to the running Velkora): the signals end the
// process again, and one that came while they were held ends it now.
void releaseSignals();

// SIGTERM and SIGINT, and any held since holdSignals(), reach `request` on the main thread
// (through a self-pipe).
void routeSignals(QObject *context, std::function<void()> request);

} // namespace QuitRequests
