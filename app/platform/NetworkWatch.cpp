/*
 * Notifications from the platform's source pass through notice() into a single-shot timer, whose
 * expiry emits changed(); losing the source sends one last changed() the same way.
 */
#include "NetworkWatch.h"

#include "core/Logging.h"

using namespace velkora;

NetworkWatch::NetworkWatch(QObject *parent) : QObject(parent)
{
    burst_.setSingleShot(true);
    burst_.setInterval(burst);
    connect(&burst_, &QTimer::timeout, this, [this] {
        // Counted before the emit, so a directly connected slot already sees this one in
        // rereads().
        ++rereads_;
        emit changed();
    });
    source_ = openSource(this);
    if (!source_)
        qCWarning(lcNetwork, "network changes cannot be watched; the interfaces are read again "
                             "every 30 s");
}

NetworkWatch::~NetworkWatch() = default;

void NetworkWatch::notice()
{
    // A running timer is not restarted, or steady notifications could postpone changed() forever:
    // notices at 0, 40 and 90 ms give one at about 100 ms.
    if (!burst_.isActive())
        burst_.start();
}

void NetworkWatch::failed()
{
    if (failed_)
        return;
    failed_ = true;
    qCWarning(lcNetwork, "network changes are no longer watched; the interfaces are read again "
                         "every 30 s");
    // One last look, after which the timed looks take over.
    notice();
}
