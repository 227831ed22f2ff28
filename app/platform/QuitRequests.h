// Requests to quit that come from outside the window: signals and the session manager.
#pragma once

#include <QObject>

#include <functional>

namespace QuitRequests {

// Blocks SIGTERM and SIGINT in the calling thread and, through the inherited mask, in every
// thread started after it. Called on the first line of main(): a signal that comes while the
// program starts stays pending in the kernel, neither lost nor ending the program before it could
// stop the server.
void holdSignals();

// For a start that goes no further (it hands over to the running Velkora): the signals end the
// process again, and one that came while they were held ends it now.
void releaseSignals();

// SIGTERM and SIGINT, and any held since holdSignals(), reach `request` on the main thread
// through a self-pipe, once the event loop runs. Only the calling thread (and threads started
// after it) takes them; threads started while they were held keep them blocked.
void routeSignals(QObject *context, std::function<void()> request);

} // namespace QuitRequests
