// NetworkFacts: NetworkManager's connectivity over D-Bus.
#include "DBusReply.h"
#include "NetworkFacts.h"
#include "core/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include <memory>

namespace NetworkFacts {

// Reads one property through the standard Properties interface. An unreachable bus, an error, an
// unexpected type and silence all end as the same empty answer.
void askConnectivity(QObject *context, const QString &busAddress,
                     std::function<void(std::optional<velkora::Connectivity>)> answer,
                     std::chrono::milliseconds limit)
{
    // One answer, whichever comes first: the reply or the time limit.
    auto shared = std::make_shared<std::function<void(std::optional<velkora::Connectivity>)>>(
        std::move(answer));
    const auto finish = [shared](std::optional<velkora::Connectivity> value) {
        if (!*shared)
            return;
        // Emptied before the call, so a second finisher, even one reached from within the
        // callback, does nothing.
        const auto call = std::move(*shared);
        *shared = nullptr;
        call(value);
    };
    QTimer::singleShot(limit, context, [finish] { finish(std::nullopt); });
    // The connection's name is built from the address, so a later question to the same address
    // gets the existing connection back.
    QDBusConnection bus =
        busAddress.isEmpty()
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(busAddress,
                                            QStringLiteral("velkora-networkmanager ") + busAddress);
    if (!bus.isConnected()) {
        // Deferred, to keep the promise that the answer never comes from inside this call.
        QTimer::singleShot(0, context, [finish] { finish(std::nullopt); });
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.NetworkManager"),
        QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments(
        {QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("Connectivity")});
    // A child of `context`, so it goes with it when the reply never comes.
    auto *watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(message, int(limit.count())), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, finish] {
        // Not deleted outright, because this runs inside the watcher's own signal.
        watcher->deleteLater();
        const std::optional<QVariant> value =
            DBusReply::variantValue(watcher->reply(), QLatin1String("u"), velkora::lcNetwork,
                                    "NetworkManager's Connectivity");
        // NetworkManager's connectivity runs from 0 to 4: a 4 is passed on, while a 5 gives no
        // answer instead of being cast.
        if (!value || value->toUInt() > 4)
            return finish(std::nullopt);
        finish(velkora::Connectivity(value->toUInt()));
    });
}

} // namespace NetworkFacts
