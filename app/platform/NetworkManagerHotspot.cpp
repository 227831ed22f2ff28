// NetworkManagerHotspot: NetworkManager's D-Bus interface (AddAndActivateConnection2,
// DeactivateConnection, the active connection's StateChanged, DeviceRemoved, IP4Config).
#include "NetworkManagerHotspot.h"

#include "core/network/ParticipantChecklist.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <memory>

using namespace velkora;

namespace {

// Serves as bus name and as the interface of the manager object, which have the same text; the
// calls below pass it for both.
const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString deviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString wirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString activeInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString ip4Interface = QStringLiteral("org.freedesktop.NetworkManager.IP4Config");

// NetworkManager's object paths are short; anything longer is not one of its objects.
constexpr int maximumPathLength = 256;

// The path in `value`, or nothing when it is of another type, too long, or "/", which
// NetworkManager uses for "no object".
std::optional<QString> objectPath(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<QDBusObjectPath>())
        return std::nullopt;
    const QString path = value.value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QLatin1String("/") || path.size() > maximumPathLength)
        return std::nullopt;
    return path;
}

// A property's value from a Get reply (signature "v").
std::optional<QVariant> propertyValue(const QDBusMessage &reply)
{
    // The empty message that call() hands over on a time-out has no signature and gives nothing
    // here, so callers may read the value before they test the failure.
    if (reply.signature() != QLatin1String("v") || reply.arguments().size() != 1)
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// Sorts an error reply by its D-Bus error name; a name not listed counts as Rejected.
NetworkManagerHotspot::Failure failureOf(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    // What the bus itself answers when nobody owns the name, since our calls do not ask it to
    // start the service.
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return NetworkManagerHotspot::Failure::NoNetworkManager;
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return NetworkManagerHotspot::Failure::NoAnswer;
    // Compared by ending, because the same error exists under several of NetworkManager's
    // prefixes.
    if (name.endsWith(QLatin1String(".PermissionDenied")) ||
        name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
        name.endsWith(QLatin1String(".NotAuthorized")))
        return NetworkManagerHotspot::Failure::Refused;
    return NetworkManagerHotspot::Failure::Rejected;
}

} // namespace

// Opens a connection of its own, named after this object's address so that two living objects do
// not share one. `bus` is built from `connectionName`, which therefore has to be declared before
// it in the class.
NetworkManagerHotspot::NetworkManagerHotspot(const QString &busAddress, QObject *parent)
    : QObject(parent),
      connectionName(QStringLiteral("velkora-hotspot-%1").arg(quintptr(this), 0, 16)),
      bus(busAddress.isEmpty()
              ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName)
              : QDBusConnection::connectToBus(busAddress, connectionName))
{
    // Qt can pack and unpack these types in D-Bus messages only once they are registered, so this
    // comes before any call that carries them.
    qDBusRegisterMetaType<ConnectionSettings>();
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // Without a bus `owner` stays empty and no signal is followed; each later call() answers
    // NoNetworkManager.
    if (!bus.isConnected())
        return;
    // NetworkManager's unique name: learnt without waiting, and followed as it changes.
    watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // Learning the first owner must not end anything, only losing or changing a known
                // one. From ":1.7" to none ends a running hotspot; from none to ":1.9" merely
                // records the new name.
                const bool hadOwner = !owner.isEmpty();
                owner = newOwner;
                if (hadOwner && state_ != HotspotState::Off)
                    ended(Failure::NoNetworkManager, 0);
            });
    call(QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
         QStringLiteral("GetNameOwner"), {service},
         [this](const QDBusMessage &reply, Failure failure) {
             // A name already reported by the watcher is newer than this reply and is kept.
             if (failure == Failure::None && reply.signature() == QLatin1String("s") &&
                 owner.isEmpty())
                 owner = reply.arguments().constFirst().toString().left(maximumPathLength);
         });
}

NetworkManagerHotspot::~NetworkManagerHotspot()
{
    // Ended here as well as by NetworkManager when our connection goes.
    if (!activePath.isEmpty() && bus.isConnected()) {
        // Sent without waiting for a reply, as nothing of this object will be left to receive one.
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, managerPath, service, QStringLiteral("DeactivateConnection"));
        message.setArguments({QVariant::fromValue(QDBusObjectPath(activePath))});
        message.setAutoStartService(false);
        bus.send(message);
    }
    // A bus connection closes only when the last QDBusConnection that refers to it is gone, so our
    // own handle is given up before the name.
    bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName);
}

// Our unique name on the bus, empty without a connection.
QString NetworkManagerHotspot::busName() const
{
    return bus.isConnected() ? bus.baseService() : QString();
}

// Sends one call and later runs `next` once, from the event loop and never from inside this
// function: with None and the reply, or with the failure. Timer and watcher are tied to this
// object, so `next` is not run after its destruction.
void NetworkManagerHotspot::call(const QString &path, const QString &interface,
                                 const QString &method, const QVariantList &arguments,
                                 std::function<void(const QDBusMessage &, Failure)> next)
{
    if (!bus.isConnected()) {
        QTimer::singleShot(0, this, [next] { next(QDBusMessage(), Failure::NoNetworkManager); });
        return;
    }
    // The path picks the receiver: the bus daemon's own path goes to the daemon, which answers
    // GetNameOwner, and all other paths go to NetworkManager.
    QDBusMessage message =
        QDBusMessage::createMethodCall(path.startsWith(QLatin1String("/org/freedesktop/DBus"))
                                           ? QStringLiteral("org.freedesktop.DBus")
                                           : service,
                                       path, interface, method);
    message.setArguments(arguments);
    // An absent NetworkManager should show up as an error, not be started by our question.
    message.setAutoStartService(false);
    const int limit = int(answerLimit.count());
    auto *pending = new QDBusPendingCallWatcher(bus.asyncCall(message, limit), this);
    // The bus's own time-out may not come (a peer that holds the call open): ours does.
    auto done = std::make_shared<bool>(false);
    // A child of the watcher, so deleting the watcher removes the timer as well.
    auto *timer = new QTimer(pending);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [pending, next, done] {
        // exchange() returns the former value: the first of timer and reply sees false and goes
        // on, the second sees true and leaves.
        if (std::exchange(*done, true))
            return;
        pending->deleteLater();
        next(QDBusMessage(), Failure::NoAnswer);
    });
    // Set 50 ms behind the limit given to the bus, so that the bus's own time-out normally comes
    // first and this one only fills in for it.
    timer->start(limit + 50);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [pending, next, done] {
        pending->deleteLater();
        if (std::exchange(*done, true))
            return;
        const QDBusMessage reply = pending->reply();
        if (reply.type() == QDBusMessage::ErrorMessage)
            next(reply, failureOf(reply));
        else if (reply.type() != QDBusMessage::ReplyMessage)
            next(reply, Failure::NoAnswer);
        else
            next(reply, Failure::None);
    });
}

// Works in up to three rounds: the list of devices, each device's general properties, then the
// capabilities of the Wi-Fi ones. Only a failure of the first round reaches `answer` as a failure;
// a device that fails later is left out or stays without capabilities.
void NetworkManagerHotspot::findDevices(
    std::function<void(std::optional<QList<HotspotDevice>>, Failure)> answer)
{
    const QPointer<NetworkManagerHotspot> self(this);
    call(managerPath, service, QStringLiteral("GetDevices"), {},
         [self, answer](const QDBusMessage &reply, Failure failure) {
             if (!self)
                 return;
             if (failure != Failure::None)
                 return answer(std::nullopt, failure);
             // Checked before unpacking, because the loop below relies on an array of object
             // paths.
             if (reply.signature() != QLatin1String("ao"))
                 return answer(std::nullopt, Failure::NoAnswer);
             QList<QString> paths;
             const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
             list.beginArray();
             while (!list.atEnd() && paths.size() < maximumDevices) {
                 QDBusObjectPath path;
                 list >> path;
                 if (!path.path().isEmpty() && path.path().size() <= maximumPathLength)
                     paths << path.path();
             }
             // The rest of a huge list is not read; ending the array frees what reading it took.
             list.endArray();
             // With no device nobody would count down to the answer, so it is given here.
             if (paths.isEmpty())
                 return answer(QList<HotspotDevice>(), Failure::None);

             // Each device's properties, then a Wi-Fi device's capabilities; all in parallel.
             auto devices = std::make_shared<QList<std::optional<HotspotDevice>>>(paths.size());
             // Each device has to count down exactly once, whatever happens to it; a missed one
             // would hold the answer back for good. With two devices, one of them Wi-Fi, the Wi-Fi
             // one counts only after its second reply.
             auto pending = std::make_shared<int>(int(paths.size()));
             const auto oneDone = [self, devices, pending, answer] {
                 if (--*pending > 0 || !self)
                     return;
                 // Replies arrive in any order, but each filled its own slot, so the result keeps
                 // the order of NetworkManager's list.
                 QList<HotspotDevice> found;
                 for (const std::optional<HotspotDevice> &device : *devices)
                     if (device)
                         found << *device;
                 answer(found, Failure::None);
             };
             for (qsizetype i = 0; i < paths.size(); ++i) {
                 const QString path = paths.at(i);
                 self->call(
                     path, properties, QStringLiteral("GetAll"), {deviceInterface},
                     [self, path, i, devices, oneDone](const QDBusMessage &all, Failure f) {
                         // A device that vanished or answers oddly leaves its slot empty and still
                         // counts.
                         if (!self || f != Failure::None ||
                             all.signature() != QLatin1String("a{sv}"))
                             return oneDone();
                         const QVariantMap values =
                             qdbus_cast<QVariantMap>(all.arguments().constFirst());
                         HotspotDevice device;
                         device.path = path;
                         const QVariant type = values.value(QStringLiteral("DeviceType"));
                         const QVariant name = values.value(QStringLiteral("Interface"));
                         if (type.typeId() != QMetaType::UInt ||
                             name.typeId() != QMetaType::QString)
                             return oneDone();
                         device.deviceType = type.toUInt();
                         device.interfaceName = plainName(name.toString());
                         // An idle device reports "/", which objectPath() turns into nothing and
                         // so into false.
                         device.carriesConnection =
                             bool(objectPath(values.value(QStringLiteral("ActiveConnection"))));
                         if (device.deviceType != wifiDeviceType) {
                             (*devices)[i] = device;
                             return oneDone();
                         }
                         self->call(path, properties, QStringLiteral("Get"),
                                    {wirelessInterface, QStringLiteral("WirelessCapabilities")},
                                    [i, device, devices, oneDone](const QDBusMessage &caps,
                                                                  Failure capsFailure) mutable {
                                        // The device is kept even when this answer is missing or
                                        // of another type; its capabilities then stay at their
                                        // initial value.
                                        const std::optional<QVariant> value = propertyValue(caps);
                                        if (capsFailure == Failure::None && value &&
                                            value->typeId() == QMetaType::UInt)
                                            device.wirelessCapabilities = value->toUInt();
                                        (*devices)[i] = device;
                                        oneDone();
                                    });
                     });
             }
         });
}

// Starts a hotspot only from Off. The state turns to Activating before the call is sent, so a
// second start() is ignored while the reply is pending; until that reply `activePath` is empty,
// which stop() relies on.
void NetworkManagerHotspot::start(const ConnectionSettings &settings, const QString &devicePath,
                                  const QString &interfaceName)
{
    if (state_ != HotspotState::Off)
        return;
    devicePath_ = devicePath;
    interfaceName_ = interfaceName;
    stopping = false;
    setState(HotspotState::Activating);
    const QPointer<NetworkManagerHotspot> self(this);
    // The "/" stands for "no specific object": the connection is made from the given settings
    // alone.
    call(managerPath, service, QStringLiteral("AddAndActivateConnection2"),
         {QVariant::fromValue(settings), QVariant::fromValue(QDBusObjectPath(devicePath)),
          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
          QVariant::fromValue(hotspotActivationOptions())},
         [self](const QDBusMessage &reply, Failure failure) {
             if (!self)
                 return;
             if (failure == Failure::None && reply.signature() != QLatin1String("ooa{sv}"))
                 failure = Failure::NoAnswer;
             // Of the reply's three values, the saved profile, the active connection and a result
             // map, only the second is followed.
             const std::optional<QString> active =
                 failure == Failure::None ? objectPath(reply.arguments().value(1)) : std::nullopt;
             // A reply that succeeded but carries no usable path counts as NoAnswer, so a failed
             // start never ends with None.
             if (!active)
                 return self->ended(failure == Failure::None ? Failure::NoAnswer : failure, 0);
             self->activePath = *active;
             // A stop() that came before the path was known could only leave its wish; now it can
             // be carried out.
             if (self->stopping)
                 return self->stop();
             // Only NetworkManager's signals for our own active connection and device count.
             self->bus.connect(service, self->activePath, activeInterface,
                               QStringLiteral("StateChanged"), self,
                               SLOT(activeStateChanged(QDBusMessage)));
             self->bus.connect(service, managerPath, service, QStringLiteral("DeviceRemoved"), self,
                               SLOT(deviceRemoved(QDBusMessage)));
             // Tells ended() that there are subscriptions to take back.
             self->subscribed = true;
             // Asked after subscribing: a change that happened before the subscription sent its
             // signal to nobody, and this catches up with it.
             self->askState();
         });
}

// Before the start's reply this only notes the wish and the state stays Activating; afterwards it
// asks NetworkManager to deactivate and ends on any answer, an error or a time-out included.
void NetworkManagerHotspot::stop()
{
    if (state_ == HotspotState::Off)
        return;
    stopping = true;
    if (activePath.isEmpty())
        return; // the start's answer is still to come; it stops then
    // Copied first, because setState() emits a signal, and code that runs on it may end the
    // hotspot and clear `activePath`.
    const QString path = activePath;
    setState(HotspotState::Deactivating);
    const QPointer<NetworkManagerHotspot> self(this);
    call(managerPath, service, QStringLiteral("DeactivateConnection"),
         {QVariant::fromValue(QDBusObjectPath(path))}, [self](const QDBusMessage &, Failure) {
             // Whatever the answer, it is no longer ours to follow.
             if (self)
                 self->ended(Failure::None, 0);
         });
}

// Fetches the state once, to cover what happened before the signals were connected.
void NetworkManagerHotspot::askState()
{
    const QPointer<NetworkManagerHotspot> self(this);
    const QString path = activePath;
    call(path, properties, QStringLiteral("Get"), {activeInterface, QStringLiteral("State")},
         [self, path](const QDBusMessage &reply, Failure failure) {
             // The reply may come after this connection has ended or another has begun; the path
             // tells them apart.
             if (!self || self->activePath != path)
                 return;
             const std::optional<QVariant> value = propertyValue(reply);
             if (failure != Failure::None || !value || value->typeId() != QMetaType::UInt) {
                 // Already gone again, or nonsense: a StateChanged may still tell.
                 return;
             }
             const HotspotState state = hotspotStateFrom(value->toUInt());
             // The property carries no reason, unlike the signal, so 0 is passed.
             if (state == HotspotState::Off)
                 return self->ended(Failure::Rejected, 0);
             self->setState(state);
             if (state == HotspotState::Active)
                 self->askAddress(10);
         });
}

// Looks the address up in two steps, the device's Ip4Config object and then its AddressData, and
// repeats while either is not there yet. Starting with 10 means ten attempts with nine pauses of
// 300 ms, 2.7 seconds plus the time of the answers. When all fail the address stays empty and no
// failure is reported.
void NetworkManagerHotspot::askAddress(int attemptsLeft)
{
    const QPointer<NetworkManagerHotspot> self(this);
    const QString path = activePath;
    const auto again = [self, path, attemptsLeft] {
        // The attempt numbered 1 is the last: it schedules no other.
        if (self && self->activePath == path && attemptsLeft > 1)
            QTimer::singleShot(300, self, [self, attemptsLeft] {
                if (self)
                    self->askAddress(attemptsLeft - 1);
            });
    };
    call(devicePath_, properties, QStringLiteral("Get"),
         {deviceInterface, QStringLiteral("Ip4Config")},
         [self, path, again](const QDBusMessage &reply, Failure failure) {
             if (!self || self->activePath != path)
                 return;
             const std::optional<QVariant> value = propertyValue(reply);
             const std::optional<QString> config =
                 failure == Failure::None && value ? objectPath(*value) : std::nullopt;
             // Without an IP configuration the device reports "/", which is a reason to wait and
             // not an error.
             if (!config)
                 return again();
             self->call(*config, properties, QStringLiteral("Get"),
                        {ip4Interface, QStringLiteral("AddressData")},
                        [self, path, again](const QDBusMessage &data, Failure dataFailure) {
                            if (!self || self->activePath != path)
                                return;
                            const std::optional<QVariant> list = propertyValue(data);
                            // Qt leaves a nested array undecoded as a QDBusArgument; its signature
                            // is compared before the cast, which expects exactly a list of maps.
                            if (dataFailure != Failure::None || !list ||
                                list->metaType() != QMetaType::fromType<QDBusArgument>() ||
                                list->value<QDBusArgument>().currentSignature() !=
                                    QLatin1String("aa{sv}"))
                                return again();
                            const auto entries =
                                qdbus_cast<QList<QVariantMap>>(list->value<QDBusArgument>());
                            const std::optional<QString> address = firstIpv4Address(entries);
                            if (!address)
                                return again();
                            self->setAddress(*address);
                        });
         });
}

// Follows our active connection through its StateChanged signal, whose two numbers are the new
// state and the reason.
void NetworkManagerHotspot::activeStateChanged(const QDBusMessage &message)
{
    // The sender is compared as well as the path, since another program on the bus can send a
    // signal that looks the same.
    if (!fromNetworkManager(message) || message.path() != activePath ||
        message.signature() != QLatin1String("uu"))
        return;
    const HotspotState state = hotspotStateFrom(message.arguments().at(0).toUInt());
    const quint32 reason = message.arguments().at(1).toUInt();
    // The same Off means success after stop() and a failure when it comes unasked.
    if (state == HotspotState::Off)
        return ended(stopping ? Failure::None : Failure::Rejected, reason);
    // Worked out before setState() overwrites the old state. A repeated Active does not start a
    // second round of address questions.
    const bool cameUp = state == HotspotState::Active && state_ != HotspotState::Active;
    setState(state);
    if (cameUp)
        askAddress(10);
}

// NetworkManager announces the removal of any device; only the one the hotspot was started on ends
// it.
void NetworkManagerHotspot::deviceRemoved(const QDBusMessage &message)
{
    if (!fromNetworkManager(message) || message.signature() != QLatin1String("o"))
        return;
    // A malformed path gives an empty optional, which equals no string.
    if (objectPath(message.arguments().constFirst()) == devicePath_)
        ended(Failure::Rejected, 14); // NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_REMOVED
}

// Signals carry the sender's unique name, such as ":1.7", and not the well-known one, hence the
// comparison with `owner`. Until the owner is known no signal counts.
bool NetworkManagerHotspot::fromNetworkManager(const QDBusMessage &message) const
{
    return !owner.isEmpty() && message.service() == owner;
}

void NetworkManagerHotspot::setState(HotspotState state)
{
    if (state == state_)
        return;
    // Stored before the signal, so that a listener who asks sees the new state.
    state_ = state;
    emit stateChanged(state);
}

// An empty address means there is none; ended() withdraws the last one this way, and listeners
// hear of it only if there was one.
void NetworkManagerHotspot::setAddress(const QString &address)
{
    if (address == address_)
        return;
    address_ = address;
    emit addressChanged(address);
}

// The common way back to Off, for failures and for a requested stop alike.
void NetworkManagerHotspot::ended(Failure failure, quint32 reason)
{
    // Has to come before `activePath` is cleared, because disconnecting needs the same path as
    // connecting did.
    if (subscribed) {
        bus.disconnect(service, activePath, activeInterface, QStringLiteral("StateChanged"), this,
                       SLOT(activeStateChanged(QDBusMessage)));
        bus.disconnect(service, managerPath, service, QStringLiteral("DeviceRemoved"), this,
                       SLOT(deviceRemoved(QDBusMessage)));
        subscribed = false;
    }
    // Remembered here, as `stopping` is cleared before the signals go out; a listener then finds
    // nothing left of the old request.
    const bool asked = stopping;
    activePath.clear();
    stopping = false;
    setAddress(QString());
    setState(HotspotState::Off);
    // An end that stop() asked for stays silent with None, while a start that was refused after
    // stop() is still reported.
    if (!asked || failure != Failure::None)
        emit failed(failure, reason);
}
