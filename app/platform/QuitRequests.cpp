/*
 * Turns SIGTERM and SIGINT into a call from the Qt event loop: the handler writes a byte to a
 * socket pair, and a notifier on the other end runs the request. After holdSignals() a signal
 * waits in the pair until routeSignals() takes it over or releaseSignals() acts on it. The pair
 * and `held` are shared by the whole process.
 */
#include "QuitRequests.h"

#include "Logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace velkora;

namespace QuitRequests {

namespace {
int signalPipe[2] = {-1, -1};
// The pipe made by holdSignals() and not yet handed to a notifier.
bool held = false;

void onSignal(int signal)
{
    const char byte = char(signal);
    // Only async-signal-safe work here; a full pipe already carries a pending request.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool makePipe()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        qCWarning(lcApp, "no signal pipe (%s): SIGTERM and SIGINT end Velkora without a stop",
                  std::strerror(errno));
        return false;
    }
    for (const int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
}
} // namespace

void holdSignals()
{
    held = makePipe();
}

void releaseSignals()
{
    // The default action comes back before the raise below; otherwise the signal would land in
    // onSignal() again.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    char signal = 0;
    if (held && ::read(signalPipe[0], &signal, 1) == 1)
        ::raise(signal);
    held = false;
}

void routeSignals(QObject *context, std::function<void()> request)
{
    // A held pair is reused with its waiting byte, so an earlier signal still fires the notifier.
    if (!std::exchange(held, false) && !makePipe())
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [request, fd = signalPipe[0]] {
        char buffer[64];
        // Reads until the non-blocking end is empty, so signals waiting together make one request.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        request();
    });
}

} // namespace QuitRequests
