// The wake locks over D-Bus: the desktop portal's Inhibit on the session bus, logind's Inhibit on
// the system bus (held as the file descriptor it returns), the screen saver's Inhibit with its
// cookie; the X server's own screen saver where no desktop service answers. Every call is
// asynchronous: the answer limit is our own timer, and the bus's timeout is set far beyond it so
// that a late answer still reaches us and its lock is given back at once.
#include "WakeLocks.h"

#include "core/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using velkora::WakeHold;
using velkora::WakeNeed;
using velkora::WakeService;

namespace {

// The service names are used twice: as the destination of the calls in ask(), and in busName() to
// recognise which service left its bus.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString logindService = QStringLiteral("org.freedesktop.login1");
// This name is also the interface of the Inhibit and UnInhibit calls.
const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// The portal's flags: suspend and idle.
constexpr quint32 portalSuspend = 4;
// One flag goes with each request, never both together: suspend and idle each have a lock of their
// own, so one can be let go while the other stays.
constexpr quint32 portalIdle = 8;
// The bus's own timeout: past any answer limit, so that a late answer is seen and given back.
constexpr int busTimeoutMs = 120000;

// With an address, the connection's name is made from it. QtDBus keeps connections by name, so a
// later call with the same address gets the same connection back, and two private buses do not
// collide. `system` counts only when the address is empty.
QDBusConnection busAt(const QString &address, bool system)
{
    if (address.isEmpty())
        return system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("velkora-wake ") + address);
}

// Returns a reference, hence the static empty string for the kinds that have no bus name. The
// empty name equals no watched service, so serviceLeft() passes over an X11 lock.
const QString &busName(WakeService service)
{
    static const QString none;
    switch (service) {
    case WakeService::Portal:
        return portalService;
    case WakeService::Logind:
        return logindService;
    case WakeService::ScreenSaver:
        return screenSaverService;
    case WakeService::X11:
    case WakeService::Mac:
        break;
    }
    return none;
}

QDBusConnection sessionOrSystem(const WakeLocks &locks, WakeService service)
{
    return busAt(service == WakeService::Logind ? locks.systemBusAddress : locks.sessionBusAddress,
                 service == WakeService::Logind);
}

// Delivers the portal's Response signals: QtDBus reaches a slot by its name only.
class SignalReceiver : public QObject
{
    Q_OBJECT

  public:
    using QObject::QObject;
    std::function<void(const QDBusMessage &)> take;

  public slots:
    // Taking the whole message, not its arguments, keeps the sender and the object path, which
    // portalResponse() compares with the lock.
    void receive(const QDBusMessage &message)
    {
        if (take)
            take(message);
    }
};

} // namespace

WakeLocks::WakeLocks(QObject *parent) : QObject(parent) {}

// Calls release() directly and not fail(), so that no further service is asked while the object
// goes away.
WakeLocks::~WakeLocks()
{
    for (Lock &lock : locks_)
        release(lock);
}

void WakeLocks::watchServices()
{
    // The subscriptions are made once and stay for the object's life. The bus addresses are read
    // for them here, so they have to be set before the first want() that leads to a question on a
    // bus.
    if (watching_)
        return;
    watching_ = true;
    // Every Response of the request interface: the sender and the handle are checked on arrival.
    // Naming the service here would have QtDBus ask the bus for its owner and wait.
    auto *receiver = new SignalReceiver(this);
    receiver->take = [this](const QDBusMessage &message) { portalResponse(message); };
    QDBusConnection session = busAt(sessionBusAddress, false);
    session.connect(QString(), QString(), requestInterface, QStringLiteral("Response"), receiver,
                    SLOT(receive(QDBusMessage)));
    const auto watch = [this](const QDBusConnection &bus, const QStringList &names) {
        auto *watcher = new QDBusServiceWatcher(QString(), bus,
                                                QDBusServiceWatcher::WatchForUnregistration, this);
        // The constructor takes a single name; the list set here replaces the empty one given to
        // it.
        watcher->setWatchedServices(names);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &WakeLocks::serviceLeft);
    };
    watch(session, {portalService, screenSaverService});
    watch(busAt(systemBusAddress, true), {logindService});
}

// Acts on changes only. A need that stays wanted is left alone, even when its hold is Failed or
// its lock was taken with an older reason; the new reason goes out with the next question asked.
void WakeLocks::want(const velkora::WakeWish &wish, const QString &reason)
{
    reason_ = reason;
    for (const WakeNeed need : {WakeNeed::Suspend, WakeNeed::Idle}) {
        Lock &lock = lockFor(need);
        const bool wanted = need == WakeNeed::Suspend ? wish.suspend : wish.idle;
        if (wanted == lock.wanted)
            continue;
        lock.wanted = wanted;
        if (wanted) {
            // Each new wish starts with all services open again. Until then a service that failed
            // stays in the list, so going from wanted to unwanted and back is what gives it
            // another chance.
            lock.failed.clear();
            askNext(need);
        } else {
            release(lock);
            lock.hold = WakeHold::NotWanted;
            emit changed();
        }
    }
}

WakeHold WakeLocks::hold(WakeNeed need) const
{
    return lockFor(need).hold;
}

std::optional<WakeService> WakeLocks::service(WakeNeed need) const
{
    return lockFor(need).service;
}

// Ends in one of two ways: a question to the next service, or Failed when the list of failed
// services leaves none. Failed stays until the wish changes.
void WakeLocks::askNext(WakeNeed need)
{
    Lock &lock = lockFor(need);
    const std::optional<WakeService> next = velkora::nextWakeService(need, lock.failed, false);
    if (!next) {
        lock.service.reset();
        lock.hold = WakeHold::Failed;
        qCWarning(velkora::lcApp, "no service keeps the computer awake (%s)",
                  need == WakeNeed::Suspend ? "suspend" : "idle");
        emit changed();
        return;
    }
    ask(need, *next);
}

// A failure here goes through fail() and askNext() back into ask() for another service, so one
// call may pass several services before it returns. Pending is set without changed(); the signal
// comes with the outcome.
void WakeLocks::ask(WakeNeed need, WakeService service)
{
    Lock &lock = lockFor(need);
    lock.service = service;
    lock.hold = WakeHold::Pending;
    // Both needs draw on one counter, which starts at 1, so 0 in a lock matches no question. If
    // suspend asks as 1, idle as 2, and suspend then moves on to another service as 3, the answer
    // to 1 no longer matches and is given back.
    lock.question = ++questions_;
    // This service answers within the call, so neither the bus watches nor the time limit are
    // needed.
    if (service == WakeService::X11) {
        if (!WakeX11::suspend(true))
            return fail(need);
        lock.hold = WakeHold::Held;
        emit changed();
        return;
    }
    watchServices();
    QDBusMessage message;
    switch (service) {
    case WakeService::Portal:
        message = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface,
                                                 QStringLiteral("Inhibit"));
        // The arguments are the parent window (none), the flags and the options. The token becomes
        // part of the request's object path, so the question number keeps two requests of this
        // connection apart, as in velkora1 and velkora2.
        message.setArguments({QString(), need == WakeNeed::Suspend ? portalSuspend : portalIdle,
                              QVariantMap{{QStringLiteral("reason"), reason_},
                                          {QStringLiteral("handle_token"),
                                           QStringLiteral("velkora%1").arg(lock.question)}}});
        break;
    case WakeService::Logind:
        message = QDBusMessage::createMethodCall(
            logindService, QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        message.setArguments(
            {QStringLiteral("sleep"), QStringLiteral("Velkora"), reason_, QStringLiteral("block")});
        break;
    case WakeService::ScreenSaver:
        message = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath,
                                                 screenSaverService, QStringLiteral("Inhibit"));
        message.setArguments({QStringLiteral("Velkora"), reason_});
        break;
    case WakeService::X11:
    case WakeService::Mac:
        return fail(need);
    }
    QDBusConnection bus = sessionOrSystem(*this, service);
    if (!bus.isConnected())
        return fail(need);
    // Copied for the two lambdas: by the time they run, the lock may already be on another
    // question.
    const quint64 question = lock.question;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, busTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, need, service, question] {
                watcher->deleteLater();
                takeAnswer(need, service, question, watcher->reply());
            });
    // The timer is not stopped by an answer; it looks whether its own question is still pending.
    // With the default limit, a service that answers after 3 s has been failed at 2 s, and its
    // answer then reaches takeAnswer() as one no longer awaited.
    QTimer::singleShot(answerLimit, this, [this, need, question] {
        Lock &late = lockFor(need);
        if (late.hold != WakeHold::Pending || late.question != question)
            return;
        qCWarning(velkora::lcApp, "a wake lock was not answered in time");
        fail(need);
    });
}

void WakeLocks::takeAnswer(WakeNeed need, WakeService service, quint64 question,
                           const QDBusMessage &reply)
{
    Lock &lock = lockFor(need);
    // Both tests are needed: a lock that is held keeps its question number, so the number alone
    // would not show that the answer has already been taken.
    const bool awaited = lock.hold == WakeHold::Pending && lock.question == question;
    // Only the answer's own type is read: another would crash QtDBus's demarshalling.
    const bool carries = reply.type() == QDBusMessage::ReplyMessage &&
                         reply.signature() == velkora::wakeAnswerSignature(service);
    if (!carries) {
        // A refusal that comes late is dropped: it carries no lock to give back, and the need has
        // moved on.
        if (awaited) {
            qCWarning(velkora::lcApp, "a wake lock was refused or answered wrongly: %s %s",
                      qPrintable(reply.errorName()), qPrintable(reply.signature()));
            fail(need);
        }
        return;
    }
    const QVariant value = reply.arguments().constFirst();
    Lock taken;
    taken.service = service;
    // This is the unique bus name of the process that answered. The release is addressed to it, so
    // a successor that has since taken over the well-known name is not sent a handle or cookie it
    // never gave.
    taken.answeredBy = reply.service();
    switch (service) {
    case WakeService::Portal:
        taken.handle = value.value<QDBusObjectPath>().path();
        break;
    case WakeService::Logind: {
        const QDBusUnixFileDescriptor descriptor = value.value<QDBusUnixFileDescriptor>();
        // The QDBusUnixFileDescriptor closes its own descriptor when it is destroyed, so the lock
        // needs a duplicate. Close-on-exec keeps a started program from inheriting it and holding
        // the lock on; the 3 keeps it clear of the standard streams. A failed duplication gives
        // -1.
        taken.descriptor =
            descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
        break;
    }
    case WakeService::ScreenSaver:
        taken.cookie = value.toUInt();
        break;
    case WakeService::X11:
    case WakeService::Mac:
        return;
    }
    if (!awaited) {
        // Too late, or no longer wanted, or a second lock for a need that has one.
        taken.hold = WakeHold::Held;
        // Works on the local copy, so the need's real lock, perhaps pending with another service
        // or held, is not touched.
        release(taken);
        return;
    }
    if (service == WakeService::Logind && taken.descriptor < 0)
        return fail(need);
    // Copied field by field so that `wanted`, `failed` and `question` stay as they are. The
    // descriptor now belongs to the lock, and release() closes it.
    lock.handle = taken.handle;
    lock.answeredBy = taken.answeredBy;
    lock.descriptor = taken.descriptor;
    lock.cookie = taken.cookie;
    lock.hold = WakeHold::Held;
    emit changed();
}

void WakeLocks::fail(WakeNeed need)
{
    Lock &lock = lockFor(need);
    // Read before release(), which clears it. The service has to be in the failed list before
    // askNext() chooses from that list.
    const std::optional<WakeService> failed = lock.service;
    release(lock);
    if (failed)
        lock.failed.append(*failed);
    askNext(need);
}

// Only a Held lock has something to give back; for a pending one just the fields are reset.
// `wanted` and `failed` are left alone, since fail() goes on to use the list. No signal is sent
// from here: the callers do that where it is needed.
void WakeLocks::release(Lock &lock)
{
    // An answer still to come is given back when it comes.
    lock.question = 0;
    if (lock.hold == WakeHold::Held && lock.service) {
        switch (*lock.service) {
        case WakeService::Portal:
        case WakeService::ScreenSaver:
            // Callers clear `answeredBy` when the other side has already ended the lock, which
            // skips the message but still resets the fields.
            if (!lock.answeredBy.isEmpty()) {
                QDBusMessage message =
                    *lock.service == WakeService::Portal
                        ? QDBusMessage::createMethodCall(lock.answeredBy, lock.handle,
                                                         requestInterface, QStringLiteral("Close"))
                        : QDBusMessage::createMethodCall(lock.answeredBy, screenSaverPath,
                                                         screenSaverService,
                                                         QStringLiteral("UnInhibit"));
                if (*lock.service == WakeService::ScreenSaver)
                    message.setArguments({lock.cookie});
                // Nothing is waited for: the service drops the lock, or has gone with it.
                sessionOrSystem(*this, *lock.service).send(message);
            }
            break;
        case WakeService::Logind:
            // logind keeps its lock for as long as the descriptor is open, so closing it is the
            // whole release, with no call on the bus.
            if (lock.descriptor >= 0)
                ::close(lock.descriptor);
            break;
        case WakeService::X11:
            WakeX11::suspend(false);
            break;
        case WakeService::Mac:
            break;
        }
    }
    lock.handle.clear();
    lock.answeredBy.clear();
    lock.descriptor = -1;
    lock.cookie = 0;
    lock.service.reset();
    lock.hold = WakeHold::NotWanted;
}

void WakeLocks::portalResponse(const QDBusMessage &message)
{
    for (const WakeNeed need : {WakeNeed::Suspend, WakeNeed::Idle}) {
        Lock &lock = lockFor(need);
        // The subscription hears Response signals from any sender, so both the handle and the
        // sender must match a held portal lock.
        if (lock.hold != WakeHold::Held || lock.service != WakeService::Portal ||
            message.path() != lock.handle || message.service() != lock.answeredBy)
            continue;
        if (message.signature() != QLatin1String("ua{sv}"))
            return;
        const quint32 code = message.arguments().constFirst().toUInt();
        if (velkora::portalResponseHolds(code))
            return;
        qCWarning(velkora::lcApp, "the portal ended a wake lock (%u)", code);
        // The request is over on the portal's side: nothing to close.
        lock.answeredBy.clear();
        fail(need);
        return;
    }
}

// A service that leaves before it has answered counts as failed too, without waiting for the time
// limit. The loop does not stop at the first match, because one service can be behind both needs:
// if the portal leaves while holding both, suspend moves on first, then idle.
void WakeLocks::serviceLeft(const QString &name)
{
    for (const WakeNeed need : {WakeNeed::Suspend, WakeNeed::Idle}) {
        Lock &lock = lockFor(need);
        if (!lock.service || busName(*lock.service) != name || lock.hold == WakeHold::Failed ||
            lock.hold == WakeHold::NotWanted)
            continue;
        qCWarning(velkora::lcApp, "%s left the bus with a wake lock", qPrintable(name));
        // Keeps release() from sending to a name that is gone. A logind descriptor is still
        // closed, as that does not depend on this field.
        lock.answeredBy.clear();
        fail(need);
    }
}

#include "WakeLocksLinux.moc"
