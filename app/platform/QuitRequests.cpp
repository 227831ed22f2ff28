/*
 * Turns SIGTERM and SIGINT into an ordinary callback run by the Qt event loop. The signal handler
 * writes a byte to one end of a socket pair, and a notifier watching the other end drains it and
 * calls the request. Signals are meant to be blocked first, then either routed or given back their
 * default action; both ways set the action before unblocking, since a pending signal is delivered
 * at that moment.
 */
#include "QuitRequests.h"

#include "core/Logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velkora;

namespace QuitRequests {

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    // The handler may interrupt code that is about to read errno, so write() must not change it.
    const int saved = errno;
    const char byte = char(signal);
    // Only async-signal-safe work here; a full pipe already carries a pending request.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

sigset_t quitSignals()
{
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    return quit;
}

void handleWith(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void unblock()
{
    const sigset_t quit = quitSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

bool makePipe()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        qCWarning(lcApp, "no signal pipe (%s): SIGTERM and SIGINT end Velkora without a stop",
                  std::strerror(errno));
        return false;
    }
    // Non-blocking at both ends: the handler cannot hang on a full buffer, and the draining loop
    // ends when nothing is left.
    for (const int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    return true;
}
} // namespace

void holdSignals()
{
    const sigset_t quit = quitSignals();
    ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
}

void releaseSignals()
{
    handleWith(SIG_DFL);
    unblock();
}

void routeSignals(QObject *context, std::function<void()> request)
{
    if (signalPipe[0] < 0 && !makePipe()) {
        releaseSignals();
        return;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [request, fd = signalPipe[0]] {
        // Emptied before the call, so two signals that arrive together give two bytes but one
        // request.
        char buffer[64];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        request();
    });
    handleWith(onSignal);
    // A signal held until now is taken here, in this thread, and waits in the pipe for the loop.
    unblock();
}

} // namespace QuitRequests
