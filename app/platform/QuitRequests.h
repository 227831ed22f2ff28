// Requests to quit that come from outside the window: signals and the session manager.
#pragma once

#include <QObject>

#include <functional>

namespace QuitRequests {

// SIGTERM and SIGINT reach `request` on the main thread (through a self-pipe).
void routeSignals(QObject *context, std::function<void()> request);

} // namespace QuitRequests
