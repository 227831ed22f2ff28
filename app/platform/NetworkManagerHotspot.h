// NetworkManager's access point for Velkora, over D-Bus on the system bus: the device that can be
// one, starting it in memory only and bound to our bus connection, stopping it, and following its
// state, its device and its address. Every call is asynchronous with a time limit; every answer's
// type is checked before it is read; signals count only from NetworkManager itself and for our
// own objects. The passphrase is never logged.
#pragma once

#include "core/network/Hotspot.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

class NetworkManagerHotspot : public QObject
{
    Q_OBJECT

  public:
    // How long each answer may take.
    static constexpr std::chrono::milliseconds defaultAnswerLimit{5000};
    // At most this many devices are looked at.
    static constexpr int maximumDevices = 64;

    // `busAddress` names the bus; empty: the system bus. The client has a bus connection of its
    // own, which it ends when it is destroyed: NetworkManager then ends the access point.
    explicit NetworkManagerHotspot(const QString &busAddress, QObject *parent = nullptr);
    ~NetworkManagerHotspot() override;

    std::chrono::milliseconds answerLimit{defaultAnswerLimit};

    // Why a call gave nothing.
    enum class Failure {
        None,
        NoNetworkManager, // not on the bus
        NoAnswer,         // not within the time limit, or an answer of the wrong type
        Refused,          // polkit said no
        Rejected,         // another error
    };

    // The devices as NetworkManager describes them, or why not; `answer` is called once, later.
    void
    findDevices(std::function<void(std::optional<QList<velkora::HotspotDevice>>, Failure)> answer);

    // Creates and starts the access point on `devicePath`. The outcome comes as stateChanged()
    // and failed().
    void start(const velkora::ConnectionSettings &settings, const QString &devicePath,
               const QString &interfaceName);
    // Ends it (DeactivateConnection) when it is on; stateChanged(Off) follows.
    void stop();

    velkora::HotspotState state() const { return state_; }
    // The access point's address on its device, as NetworkManager reports it; empty while none.
    QString address() const { return address_; }
    QString interfaceName() const { return interfaceName_; }
    // The unique bus name this client has on the bus (tests watch it go).
    QString busName() const;

  signals:
    void stateChanged(velkora::HotspotState state);
    void addressChanged(const QString &address);
    // Starting failed, or the access point ended without our asking: `reason` is NetworkManager's
    // (NM_ACTIVE_CONNECTION_STATE_REASON_*), or 0 with `failure` telling why.
    void failed(NetworkManagerHotspot::Failure failure, quint32 reason);

  private slots:
    // D-Bus signals reach slots by name only.
    void activeStateChanged(const QDBusMessage &message);
    void deviceRemoved(const QDBusMessage &message);

  private:
    void call(const QString &path, const QString &interface, const QString &method,
              const QVariantList &arguments,
              std::function<void(const QDBusMessage &reply, Failure failure)> next);
    void askState();
    void askAddress(int attemptsLeft);
    void setState(velkora::HotspotState state);
    void setAddress(const QString &address);
    // The access point is gone: the subscriptions go, and `failed` is told unless we stopped it.
    void ended(Failure failure, quint32 reason);
    bool fromNetworkManager(const QDBusMessage &message) const;

    QString connectionName;
    QDBusConnection bus;
    QPointer<QDBusServiceWatcher> watcher;
    // NetworkManager's unique name on the bus, learnt asynchronously and followed.
    QString owner;
    QString activePath;
    QString devicePath_;
    QString interfaceName_;
    QString address_;
    velkora::HotspotState state_ = velkora::HotspotState::Off;
    bool stopping = false;
    bool subscribed = false;
};
