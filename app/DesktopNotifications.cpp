#include "DesktopNotifications.h"

#include <QtGlobal>

#ifndef Q_OS_MACOS
#include "core/Logging.h"
#include "platform/DBusReply.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QVariantMap>
#endif

namespace DesktopNotifications {

#ifndef Q_OS_MACOS
namespace {

// The body of a notification may be read as markup; nothing of ours should be.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Where the D-Bus library looks before it would start a bus: the address in the environment,
// then the user's bus socket in the runtime folder.
bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

} // namespace
#endif

void notify(const QString &summary, const QString &body)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(summary);
    Q_UNUSED(body);
#else
    // Without a session bus to find, asking for one would start a bus daemon of its own (and
    // wait for it) that outlives us and has no notification service anyway.
    if (!hasSessionBus())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // A stopped server needs the user's attention: critical urgency keeps it on screen.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(2))}};
    call << QStringLiteral("Velkora") << uint(0) << QString() << summary << escaped(body)
         << QStringList() << hints << int(-1);
    // The reply is never waited for: the call must never hold up the window. A notification
    // that was not shown is logged.
    auto *watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage)
            qCWarning(velkora::lcApp, "a notification was not shown: %s",
                      qPrintable(reply.errorName().left(128)));
        else
            DBusReply::value(reply, QLatin1String("u"), velkora::lcApp,
                             "The notification service's Notify");
    });
#endif
}

} // namespace DesktopNotifications
