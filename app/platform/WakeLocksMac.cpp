// The wake locks on macOS: IOKit power assertions, one per need, released with the need. Creating
// and releasing an assertion is a local call that answers at once.
#include "WakeLocks.h"

#include <IOKit/pwr_mgt/IOPMLib.h>

using velkora::WakeHold;
using velkora::WakeNeed;

// want() turns each change of a wish into one assertion created or released, and hold() and
// service() report the outcome kept in that need's lock. Creation answers within the call, so no
// pending state is set here.
WakeLocks::WakeLocks(QObject *parent) : QObject(parent)
{
    // The D-Bus side's bookkeeping has nothing to do here.
    (void)questions_;
    (void)watching_;
}

WakeLocks::~WakeLocks()
{
    for (Lock &lock : locks_)
        release(lock);
}

void WakeLocks::want(const velkora::WakeWish &wish, const QString &reason)
{
    reason_ = reason;
    for (const WakeNeed need : {WakeNeed::Suspend, WakeNeed::Idle}) {
        Lock &lock = lockFor(need);
        const bool wanted = need == WakeNeed::Suspend ? wish.suspend : wish.idle;
        // An unchanged need is left alone: a held assertion keeps its earlier reason, and a failed
        // one is retried only after the need is dropped and wanted again.
        if (wanted == lock.wanted)
            continue;
        lock.wanted = wanted;
        if (wanted)
            askNext(need);
        else
            release(lock);
        // Emitted after the lock is settled, so a slot calling hold() sees the outcome; if both
        // needs change, it fires twice.
        emit changed();
    }
}

WakeHold WakeLocks::hold(WakeNeed need) const
{
    return lockFor(need).hold;
}

std::optional<velkora::WakeService> WakeLocks::service(WakeNeed need) const
{
    return lockFor(need).service;
}

void WakeLocks::askNext(WakeNeed need)
{
    Lock &lock = lockFor(need);
    const CFStringRef type = need == WakeNeed::Suspend
                                 ? kIOPMAssertionTypePreventUserIdleSystemSleep
                                 : kIOPMAssertionTypePreventUserIdleDisplaySleep;
    const CFStringRef name = reason_.toCFString();
    IOPMAssertionID assertion = kIOPMNullAssertionID;
    const IOReturn result =
        IOPMAssertionCreateWithName(type, kIOPMAssertionLevelOn, name, &assertion);
    // toCFString() hands over ownership, so the string is released whether or not the assertion
    // was created.
    CFRelease(name);
    if (result == kIOReturnSuccess) {
        lock.cookie = assertion;
        lock.service = velkora::WakeService::Mac;
        lock.hold = WakeHold::Held;
    } else {
        lock.hold = WakeHold::Failed;
    }
}

void WakeLocks::release(Lock &lock)
{
    // Only a held lock has an assertion to give back; after a failure just the state is reset.
    if (lock.hold == WakeHold::Held)
        IOPMAssertionRelease(lock.cookie);
    lock.cookie = 0;
    lock.service.reset();
    lock.hold = WakeHold::NotWanted;
}
