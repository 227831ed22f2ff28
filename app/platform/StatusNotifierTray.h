// A StatusNotifier item of our own in place of Qt's tray icon, wherever a session bus is.
//
// Qt 6.4 decides once per process, when its first tray icon is made, whether the session has a
// StatusNotifier host, and keeps that answer; a host that comes later (the usual order when both
// start at login) never sees Qt's icon. Where the host was first, Qt's own item does not say that
// it is a menu, so a tray sends a left click to the program instead of showing the item's menu.
// This item speaks the protocol itself (the item and its menu, com.canonical.dbusmenu, and
// ItemIsMenu, so that either click shows the one exported menu) on a bus connection of its own,
// and registers with the StatusNotifier watcher whenever the watcher appears or comes back, again
// after a short wait while the watcher refuses it. Qt's icon is shown only while no watcher has
// accepted this item (an XEmbed tray, or none).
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
    // Null on macOS and without a session bus.
    static StatusNotifierTray *createIfNeeded(QMenu *menu, QObject *parent);
    ~StatusNotifierTray() override;

    // A StatusNotifier watcher (and so a tray that shows the item) has accepted the item.
    bool watcherPresent() const { return present; }
    // The bus has not yet said whether a watcher is there, or one is and has not yet answered or
    // given up on the item: Qt's icon waits.
    bool watcherAnswerPending() const { return answerAwaited; }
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
    // The tray host opened or closed the menu it shows for the item.
    void menuShown(bool open);

  private:
    StatusNotifierTray(QMenu *menu, const QString &connection, QObject *parent);
    void watcherOwnerChanged(const QString &newOwner);
    void registerWithWatcher();
    // Whether a watcher accepted the item, and whether one is still to answer; a change of
    // either is told with watcherChanged().
    void setWatcherState(bool accepted, bool answerPending);

    QPointer<QMenu> shownMenu;
    QIcon shownIcon;
    QString shownToolTip;
    QString connectionName;
    QString service;
    bool present = false;
    bool answerAwaited = false;
    // Counts the watcher's owners; a reply from an earlier owner is ignored.
    int watcherGeneration = 0;
    int refusals = 0;
    QTimer retry;
};
