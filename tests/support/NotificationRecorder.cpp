/*
 * Answers as the desktop's notification service and keeps the calls in order of arrival. They
 * arrive through the Qt event loop, so a test first checks isServing(), lets its program notify,
 * waits with caughtUpWith() and only then reads from().
 */
#include "NotificationRecorder.h"

#include "TestSupport.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

using namespace velkora;

namespace testing_support {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

NotificationRecorder::NotificationRecorder()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("velkora-test-notifications")))
{
    // The object is registered before the name, so whoever sees the name can already call it.
    serving_ = bus_.isConnected() &&
               bus_.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
               bus_.registerService(service);
}

NotificationRecorder::~NotificationRecorder()
{
    bus_.unregisterService(service);
    bus_.unregisterObject(path);
    QDBusConnection::disconnectFromBus(QStringLiteral("velkora-test-notifications"));
}

QList<RecordedNotification> NotificationRecorder::from(const QString &sender) const
{
    QList<RecordedNotification> matching;
    for (const RecordedNotification &notification : recorded_)
        if (notification.sender == sender)
            matching << notification;
    return matching;
}

bool NotificationRecorder::caughtUpWith(const QDBusConnection &caller) const
{
    // The bus keeps the order of one sender's messages: once this answer is back, whatever the
    // caller sent before it has arrived.
    const QDBusPendingCall pending = caller.asyncCall(
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities")));
    // The call is asynchronous because this object has to answer it: blocking the recorder's own
    // thread would keep the answer from being sent.
    return waitFor([&] { return pending.isFinished(); }) && !pending.isError();
}

uint NotificationRecorder::Notify(const QString &appName, uint, const QString &,
                                  const QString &summary, const QString &body, const QStringList &,
                                  const QVariantMap &, int)
{
    // message() is valid only while a D-Bus call is being handled, so the sender is copied now.
    recorded_ << RecordedNotification{message().service(), appName, summary, body};
    // Ids start at 1. A call that replaces an earlier notification is recorded as a new one.
    return uint(recorded_.size());
}

QStringList NotificationRecorder::GetCapabilities()
{
    return {QStringLiteral("body")};
}

} // namespace testing_support
