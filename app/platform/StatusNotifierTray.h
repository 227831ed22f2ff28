// A StatusNotifier item of our own beside Qt's tray icon, for a tray that starts after Velkora.
//
// Qt 6.4 decides once per process, when its first tray icon is made, whether the session has a
// StatusNotifier host, and keeps that answer; a host that comes later (the usual order when both
// start at login) never sees Qt's icon, and Qt's own item is not reachable from outside Qt. This
// item speaks the protocol itself (the item and its menu, com.canonical.dbusmenu) on a bus
// connection of its own, and registers with the StatusNotifier watcher whenever the watcher
// appears or comes back, again after a short wait while the watcher refuses it.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <QMenu>

#include <chrono>
#include <optional>

namespace StatusNotifier {

// How long to wait before registering again after `refusals` refusals in a row by the same
// watcher: 100 ms, doubling up to 5 s; nothing once that watcher has refused too often (it is
// asked again when the watcher's name changes owner).
std::optional<std::chrono::milliseconds> registrationRetryDelay(int refusals);

} // namespace StatusNotifier

class StatusNotifierTray : public QObject
{
    Q_OBJECT

  public:
    // Null on macOS, without a session bus, and when Qt's own tray icon already speaks the
    // protocol.
    static StatusNotifierTray *createIfNeeded(QMenu *menu, QObject *parent);
    ~StatusNotifierTray() override;

    // A StatusNotifier watcher (and so a tray that shows the item) has accepted the item.
    bool watcherPresent() const { return present; }
    void setIcon(const QIcon &icon);
    void setToolTip(const QString &toolTip);

    // What the item publishes, for its D-Bus objects.
    QIcon icon() const { return shownIcon; }
    QString toolTip() const { return shownToolTip; }
    QMenu *menu() const { return shownMenu; }
    QString serviceName() const { return service; }

  signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void watcherChanged();
    void iconChanged();
    void toolTipChanged();

  private:
    StatusNotifierTray(QMenu *menu, const QString &connection, QObject *parent);
    void watcherOwnerChanged(const QString &newOwner);
    void registerWithWatcher();
    void setPresent(bool accepted);

    QPointer<QMenu> shownMenu;
    QIcon shownIcon;
    QString shownToolTip;
    QString connectionName;
    QString service;
    bool present = false;
    // Counts the watcher's owners; a reply from an earlier owner is ignored.
    int watcherGeneration = 0;
    int refusals = 0;
    QTimer retry;
};
