// A stand-in for the desktop notification service: owns org.freedesktop.Notifications on the
// session bus from a connection of its own and records every Notify call.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace testing_support {

struct RecordedNotification
{
    QString sender; // the caller's unique bus name
    QString appName;
    QString summary;
    QString body;
};

class NotificationRecorder : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    NotificationRecorder();
    ~NotificationRecorder() override;

    // True once the service name is ours.
    bool isServing() const { return serving_; }
    // The calls that came from `sender`.
    QList<RecordedNotification> from(const QString &sender) const;
    // Waits until every message that `caller` sent before has been handled here.
    bool caughtUpWith(const QDBusConnection &caller) const;

  public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();

  private:
    QDBusConnection bus_;
    bool serving_ = false;
    QList<RecordedNotification> recorded_;
};

} // namespace testing_support
