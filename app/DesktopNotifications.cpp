#include "DesktopNotifications.h"

#include <QtGlobal>

#ifndef Q_OS_MACOS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>
#endif

namespace DesktopNotifications {

namespace {

// The body of a notification may be read as markup; nothing of ours should be.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

void notify(const QString &summary, const QString &body)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(summary);
    Q_UNUSED(body);
#else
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
    // No reply is awaited: the call must never hold up the window.
    bus.asyncCall(call, 5000);
#endif
}

} // namespace DesktopNotifications
