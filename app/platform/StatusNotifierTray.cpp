/*
 * Shows the application's status icon and menu through D-Bus: a tray host reads ItemObject and
 * MenuObject over the session bus and calls back into them. createIfNeeded() opens a connection,
 * exports both objects, takes a service name and follows the owner of the watcher's name. Each
 * change of owner passes through watcherOwnerChanged(), which registers the item anew, and
 * setWatcherState() tells the outside whether the item was accepted or an answer is awaited.
 * Answers carry the watcher generation they were asked under, so late ones are dropped. On macOS
 * no tray is made and the registration methods do nothing.
 */
#include "StatusNotifierTray.h"

#include <QMenu>

#ifndef Q_OS_MACOS
#include "DBusReply.h"
#include "StatusNotifierWireTypes.h"
#include "core/Logging.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QImage>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <memory>

namespace StatusNotifier {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");

IconPixmaps pixmapsOf(const QIcon &icon)
{
    IconPixmaps pixmaps;
    for (const int side : {16, 22, 32, 44, 64}) {
        const QImage image =
            icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        // Takes the size from the image, since QIcon::pixmap() may give a smaller one than asked
        // for, or a larger one on a high-density screen.
        IconPixmap pixmap{image.width(), image.height(), {}};
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto *out = reinterpret_cast<quint32 *>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            // Turns each pixel into the bytes alpha, red, green, blue whatever the machine's byte
            // order: 0x80FF0000 goes out as 80 FF 00 00. A 22 by 22 image takes 22 * 22 * 4 = 1936
            // bytes.
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

// org.kde.StatusNotifierItem at /StatusNotifierItem.
class ItemObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ id)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(StatusNotifier::IconPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(StatusNotifier::IconPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(StatusNotifier::IconPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(StatusNotifier::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

  public:
    explicit ItemObject(StatusNotifierTray *owner) : QObject(owner), tray(owner) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString noName() const { return {}; }
    // Rendered afresh at each read. NewIcon carries no picture; it tells the host to read this
    // property again.
    IconPixmaps iconPixmap() const { return pixmapsOf(tray->icon()); }
    IconPixmaps noPixmaps() const { return {}; }
    StatusNotifier::ToolTip toolTip() const { return {{}, {}, tray->toolTip(), {}}; }
    // The item has nothing to do but show its menu: a tray shows the menu on any click.
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(menuPath); }

  public slots:
    void ContextMenu(int x, int y)
    {
        // popup() returns at once, unlike exec(), so the host's call is answered while the menu is
        // still open.
        if (QMenu *shown = tray->menu())
            shown->popup(QPoint(x, y));
    }
    void Activate(int, int) { emit tray->activated(QSystemTrayIcon::Trigger); }
    void SecondaryActivate(int, int) { emit tray->activated(QSystemTrayIcon::MiddleClick); }
    void Scroll(int, const QString &) {}

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

  private:
    StatusNotifierTray *tray;
};

// The properties of the menu's interface with the value a host assumes when an item leaves one
// out.
QVariantMap defaultProperties()
{
    // Must agree with properties(), which leaves out values equal to these; GetProperty() fills
    // such a gap from here.
    return {
        {QStringLiteral("type"), QStringLiteral("standard")},
        {QStringLiteral("label"), QString()},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("visible"), true},
        {QStringLiteral("icon-name"), QString()},
        {QStringLiteral("icon-data"), QByteArray()},
        {QStringLiteral("shortcut"), QVariant::fromValue(QList<QStringList>())},
        {QStringLiteral("toggle-type"), QString()},
        {QStringLiteral("toggle-state"), -1},
        {QStringLiteral("children-display"), QString()},
        {QStringLiteral("disposition"), QStringLiteral("normal")},
        {QStringLiteral("accessible-desc"), QString()},
    };
}

// Only the named properties; all of them when no name is given.
QVariantMap only(const QVariantMap &properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString &name : names) {
        // A name the item does not have is left out without an error: asked for `label` and
        // `enabled`, an enabled item gives just `label`.
        if (const auto found = properties.constFind(name); found != properties.constEnd())
            chosen.insert(name, *found);
    }
    return chosen;
}

// com.canonical.dbusmenu at /MenuBar: the status menu, one level deep. Item i of the menu has
// the id i + 1; the root is 0. Every call is answered: an id or property that does not exist
// gets an error.
class MenuObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    MenuObject(StatusNotifierTray *tray, QMenu *shown) : QObject(tray), menu(shown)
    {
        shown->installEventFilter(this);
        published = currentProperties();
        announce.setSingleShot(true);
        // Fires once control is back in the event loop, so several changes made in a row lead to
        // one announcement.
        announce.setInterval(0);
        connect(&announce, &QTimer::timeout, this, &MenuObject::announceChanges);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == menu) {
            if (type == QEvent::ActionAdded || type == QEvent::ActionRemoved) {
                // Kept as a flag because the number of items is not enough: one removed and
                // another added in the same turn leave it as it was.
                layoutChanged = true;
                announce.start();
            } else if (type == QEvent::ActionChanged) {
                announce.start();
            }
        }
        return QObject::eventFilter(watched, event);
    }

  public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   StatusNotifier::MenuLayout &layout)
    {
        layout = {};
        if (parentId == 0) {
            layout.properties = only(rootProperties(), propertyNames);
            const QList<QVariantMap> items = currentProperties();
            // A depth of 0 gives the root alone. Any other value, -1 for no limit included, gives
            // all items, as there is just one level below the root.
            for (int i = 0; recursionDepth != 0 && i < items.size(); ++i)
                layout.children.append(MenuLayout{i + 1, only(items.at(i), propertyNames), {}});
        } else if (QAction *action = actionOf(parentId)) {
            layout.id = parentId;
            layout.properties = only(properties(action), propertyNames);
        } else {
            unknownId(parentId);
        }
        return revision;
    }

    QList<StatusNotifier::MenuItem> GetGroupProperties(const QList<int> &ids,
                                                       const QStringList &propertyNames)
    {
        QList<StatusNotifier::MenuItem> items;
        // Ids that match nothing are left out of the reply, so asking for 0, 2 and 9 in a menu of
        // three items brings back 0 and 2.
        for (const int id : ids) {
            if (id == 0)
                items.append(StatusNotifier::MenuItem{0, only(rootProperties(), propertyNames)});
            else if (QAction *action = actionOf(id))
                items.append(StatusNotifier::MenuItem{id, only(properties(action), propertyNames)});
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString &name)
    {
        QAction *action = actionOf(id);
        if (id != 0 && !action) {
            unknownId(id);
            return QDBusVariant(QString());
        }
        const QVariantMap set = action ? properties(action) : rootProperties();
        QVariant value = set.value(name);
        // An enabled item has no `enabled` of its own, so a question for it is answered with the
        // default true; a name in neither map ends in the error below.
        if (!value.isValid())
            value = defaultProperties().value(name);
        if (!value.isValid()) {
            sendErrorReply(QDBusError::UnknownProperty,
                           QStringLiteral("A menu item has no property %1").arg(name));
            return QDBusVariant(QString());
        }
        return QDBusVariant(value);
    }

    void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        if (id != 0 && !actionOf(id))
            unknownId(id);
        else
            handle(id, eventId);
    }

    // The ids of the events whose item does not exist; an error when none exists.
    QList<int> EventGroup(const QList<StatusNotifier::MenuEvent> &events)
    {
        QList<int> unknown;
        // Known items are handled even if others in the group are unknown. With ids 1 and 9 in a
        // menu of three, 1 is handled and 9 returned; with 9 alone the caller gets the error.
        for (const StatusNotifier::MenuEvent &event : events) {
            if (event.id == 0 || actionOf(event.id))
                handle(event.id, event.eventId);
            else
                unknown.append(event.id);
        }
        if (!events.isEmpty() && unknown.size() == events.size())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("None of the menu items exist"));
        return unknown;
    }

    bool AboutToShow(int id)
    {
        if (id != 0 && !actionOf(id))
            unknownId(id);
        else if (id == 0)
            emit tray()->menuShown(true);
        // False tells the host that the layout it has need not be fetched again; changes are
        // announced by signals as they happen.
        return false;
    }

    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
    {
        idErrors.clear();
        for (const int id : ids) {
            if (id != 0 && !actionOf(id))
                idErrors.append(id);
        }
        return {};
    }

  signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<StatusNotifier::MenuItem> &updatedProps,
                                const QList<StatusNotifier::MenuItemPropertyNames> &removedProps);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    // Holds because the constructor takes a StatusNotifierTray as the parent; giving this object
    // another parent would break the cast.
    StatusNotifierTray *tray() const { return static_cast<StatusNotifierTray *>(parent()); }

    QAction *actionOf(int id) const
    {
        // Ids are places in the menu: with 5 actions 1 to 5 are valid, while 0, the root, and 6
        // give null. They shift when an action comes or goes, so such a change must be announced
        // as a new layout. Once the menu is deleted, every id is unknown.
        if (!menu || id < 1 || id > menu->actions().size())
            return nullptr;
        return menu->actions().at(id - 1);
    }

    void unknownId(int id)
    {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("No menu item has the id %1").arg(id));
    }

    void handle(int id, const QString &eventId)
    {
        if (id == 0 && (eventId == QLatin1String("opened") || eventId == QLatin1String("closed"))) {
            emit tray()->menuShown(eventId == QLatin1String("opened"));
            return;
        }
        // Hover events and the like are dropped here. A click on a disabled item does nothing,
        // even if the host has not yet heard that it was disabled.
        if (eventId != QLatin1String("clicked"))
            return;
        // Triggered from the event loop, not from inside the bus call.
        if (QAction *action = actionOf(id); action && action->isEnabled())
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    }

    // A new layout when items came or went; otherwise only the properties that changed.
    void announceChanges()
    {
        const QList<QVariantMap> now = currentProperties();
        // The size is checked as well because the loop below reads `published` at the same
        // positions as `now`.
        if (layoutChanged || now.size() != published.size()) {
            layoutChanged = false;
            published = now;
            // Raised before sending, so the signal and a GetLayout() that follows give the same
            // number; the first announcement carries 2. The 0 is the root: the whole menu is to be
            // fetched.
            emit LayoutUpdated(++revision, 0);
            return;
        }
        QList<StatusNotifier::MenuItem> updated;
        QList<StatusNotifier::MenuItemPropertyNames> removed;
        for (int i = 0; i < now.size(); ++i) {
            const QVariantMap &before = published.at(i);
            const QVariantMap &after = now.at(i);
            QVariantMap changed;
            for (auto value = after.constBegin(); value != after.constEnd(); ++value) {
                // A key missing from `before` gives an invalid value, which differs from what is
                // there now, so a newly set property counts as changed.
                if (before.value(value.key()) != value.value())
                    changed.insert(value.key(), value.value());
            }
            QStringList gone;
            // A property that went back to its default has vanished from the map. An item enabled
            // again no longer has `enabled`, so `enabled` is listed as removed and the host
            // returns to true.
            for (auto value = before.constBegin(); value != before.constEnd(); ++value) {
                if (!after.contains(value.key()))
                    gone.append(value.key());
            }
            if (!changed.isEmpty())
                updated.append(StatusNotifier::MenuItem{i + 1, changed});
            if (!gone.isEmpty())
                removed.append(StatusNotifier::MenuItemPropertyNames{i + 1, gone});
        }
        published = now;
        // A change to something the map does not hold, such as an action's icon, reaches this
        // point with both lists empty and sends nothing.
        if (!updated.isEmpty() || !removed.isEmpty())
            emit ItemsPropertiesUpdated(updated, removed);
    }

    QList<QVariantMap> currentProperties() const
    {
        QList<QVariantMap> items;
        if (menu) {
            for (const QAction *action : menu->actions())
                items.append(properties(action));
        }
        return items;
    }

    static QVariantMap rootProperties()
    {
        return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    }

    // Only what differs from the defaults.
    static QVariantMap properties(const QAction *action)
    {
        QVariantMap map;
        if (action->isSeparator()) {
            map.insert(QStringLiteral("type"), QStringLiteral("separator"));
            return map;
        }
        // dbusmenu marks mnemonics with "_"; our titles have none.
        QString label = action->text();
        // A single underscore would be taken for a mnemonic mark, so it is doubled: `a_b` goes out
        // as `a__b`.
        label.replace(u'_', QStringLiteral("__"));
        map.insert(QStringLiteral("label"), label);
        if (!action->isEnabled())
            map.insert(QStringLiteral("enabled"), false);
        if (!action->isVisible())
            map.insert(QStringLiteral("visible"), false);
        if (action->isCheckable()) {
            map.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            map.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
        return map;
    }

    // Becomes null by itself when the menu is deleted elsewhere; actionOf() and
    // currentProperties() check for that.
    QPointer<QMenu> menu;
    uint revision = 1;
    // Each item's properties as the last announcement left them.
    QList<QVariantMap> published;
    bool layoutChanged = false;
    QTimer announce;
};

} // namespace StatusNotifier

StatusNotifierTray::StatusNotifierTray(QMenu *menu, const QString &connection, QObject *parent)
    : QObject(parent), shownMenu(menu), connectionName(connection)
{
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &StatusNotifierTray::registerWithWatcher);
}

StatusNotifierTray::~StatusNotifierTray()
{
    QDBusConnection bus(connectionName);
    // The objects are still alive here, as children are deleted after this body has run.
    bus.unregisterObject(StatusNotifier::itemPath);
    bus.unregisterObject(StatusNotifier::menuPath);
    bus.unregisterService(service);
    // The connection was opened under a name of this tray's own, so closing it cuts off no other
    // user of the session bus.
    QDBusConnection::disconnectFromBus(connectionName);
}

StatusNotifierTray *StatusNotifierTray::createIfNeeded(QMenu *menu, QObject *parent)
{
    using namespace StatusNotifier;
    static int instances = 0;
    if (!menu)
        return nullptr;
    // The counter keeps names apart within the process, failed attempts included. For process
    // 4242, the second call with a menu gives the connection velkora-status-notifier-2 and the
    // service org.kde.StatusNotifierItem-4242-2.
    const QString name = QStringLiteral("velkora-status-notifier-%1").arg(++instances);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (!bus.isConnected() || !bus.interface()) {
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    registerTypes();

    auto *tray = new StatusNotifierTray(menu, name, parent);
    tray->service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                        .arg(QCoreApplication::applicationPid())
                        .arg(instances);
    auto *item = new ItemObject(tray);
    auto *menuObject = new MenuObject(tray, menu);
    connect(tray, &StatusNotifierTray::iconChanged, item, &ItemObject::NewIcon);
    connect(tray, &StatusNotifierTray::toolTipChanged, item, &ItemObject::NewToolTip);
    // The name is taken last, so whoever finds the item by it also finds both objects. If a step
    // fails, deleting the tray undoes the earlier ones in its destructor.
    if (!bus.registerObject(itemPath, item, QDBusConnection::ExportAllContents) ||
        !bus.registerObject(menuPath, menuObject, QDBusConnection::ExportAllContents) ||
        !bus.registerService(tray->service)) {
        delete tray;
        return nullptr;
    }

    // Set up before the question below is sent, so a watcher that starts or stops in between is
    // not missed.
    auto *watcher = new QDBusServiceWatcher(watcherService, bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, tray);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, tray,
            [tray](const QString &, const QString &, const QString &newOwner) {
                tray->watcherOwnerChanged(newOwner);
            });
    // Whether a watcher is there is asked without waiting; until the bus answers, Qt's icon waits
    // as it does for a watcher's answer. A change of owner told meanwhile is newer than the answer.
    tray->setWatcherState(false, true);
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << watcherService;
    auto *owner = new QDBusPendingCallWatcher(bus.asyncCall(ask, 5000), tray);
    connect(owner, &QDBusPendingCallWatcher::finished, tray,
            [tray, owner, generation = tray->watcherGeneration] {
                owner->deleteLater();
                if (generation != tray->watcherGeneration)
                    return;
                // No owner is an error reply: no watcher.
                const std::optional<QVariant> watcherName = DBusReply::value(
                    owner->reply(), QLatin1String("s"), velkora::lcApp, "The bus's GetNameOwner");
                tray->watcherOwnerChanged(watcherName ? watcherName->toString() : QString());
            });
    return tray;
}

void StatusNotifierTray::watcherOwnerChanged(const QString &newOwner)
{
    // A new watcher, or none: whatever was asked of the one before no longer counts.
    ++watcherGeneration;
    // The new watcher gets the full run of attempts, and a retry meant for the old one must not
    // add a second registration.
    refusals = 0;
    retry.stop();
    // Set before registering: an owner means an answer is awaited, none means that nothing more
    // will come until the name is taken.
    setWatcherState(false, !newOwner.isEmpty());
    if (!newOwner.isEmpty())
        registerWithWatcher();
}

void StatusNotifierTray::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        StatusNotifier::watcherService, QStringLiteral("/StatusNotifierWatcher"),
        StatusNotifier::watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    // A watcher that has taken its name but not yet made its object answers UnknownObject.
    constexpr int answerWithin = 5000;
    // Sent without waiting, so a slow watcher does not hold up the user interface. After five
    // seconds without an answer Qt reports an error, which counts as a refusal.
    const QDBusPendingCall pending = QDBusConnection(connectionName).asyncCall(call, answerWithin);
    auto *answer = new QDBusPendingCallWatcher(pending, this);
    connect(
        answer, &QDBusPendingCallWatcher::finished, this,
        [this, generation = watcherGeneration](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            if (generation != watcherGeneration)
                return;
            // The call returns nothing; an answer of another type is no acceptance.
            if (DBusReply::arguments(finished->reply(), QLatin1String(""), velkora::lcApp,
                                     "The StatusNotifier watcher's RegisterStatusNotifierItem")) {
                refusals = 0;
                setWatcherState(true, false);
                return;
            }
            // Raised first, so the first refusal asks for the delay of 1. The state stays at
            // awaiting an answer while retries go on; after the last one, only a new owner starts
            // registration again.
            const auto delay = StatusNotifier::registrationRetryDelay(++refusals);
            if (delay)
                retry.start(*delay);
            else
                setWatcherState(false, false); // given up: Qt's icon may show instead
        });
}

void StatusNotifierTray::setWatcherState(bool accepted, bool answerPending)
{
    // The pair has three uses: accepted (true, false), waiting (false, true), and no watcher or
    // given up (false, false). Repeating the current one emits nothing, so listeners hear of real
    // changes alone.
    if (present == accepted && answerAwaited == answerPending)
        return;
    present = accepted;
    answerAwaited = answerPending;
    emit watcherChanged();
}

#else // Q_OS_MACOS: the menu bar's status item is always there.

StatusNotifierTray::StatusNotifierTray(QMenu *menu, const QString &connection, QObject *parent)
    : QObject(parent), shownMenu(menu), connectionName(connection)
{
}

StatusNotifierTray::~StatusNotifierTray() = default;

StatusNotifierTray *StatusNotifierTray::createIfNeeded(QMenu *, QObject *)
{
    return nullptr;
}

void StatusNotifierTray::watcherOwnerChanged(const QString &) {}
void StatusNotifierTray::registerWithWatcher() {}
void StatusNotifierTray::setWatcherState(bool, bool) {}

#endif

std::optional<std::chrono::milliseconds> StatusNotifier::registrationRetryDelay(int refusals)
{
    // About three minutes of asking in all.
    constexpr int mostRefusals = 40;
    constexpr std::chrono::milliseconds first{100};
    constexpr std::chrono::milliseconds longest{5000};
    if (refusals < 1 || refusals > mostRefusals)
        return std::nullopt;
    std::chrono::milliseconds delay = first;
    // Doubles up to the cap: refusals 1 to 6 give 100, 200, 400, 800, 1600 and 3200 ms; the
    // seventh reaches 6400 and is cut to 5000. The loop stops there, so later counts do not double
    // further. All 40 waits add up to 6300 + 34 * 5000 = 176300 ms.
    for (int i = 1; i < refusals && delay < longest; ++i)
        delay *= 2;
    return std::min(delay, longest);
}

void StatusNotifierTray::setIcon(const QIcon &icon)
{
    shownIcon = icon;
    // Sent on every call, as QIcon has no comparison that could tell an unchanged icon.
    emit iconChanged();
}

void StatusNotifierTray::setToolTip(const QString &toolTip)
{
    if (toolTip == shownToolTip)
        return;
    shownToolTip = toolTip;
    emit toolTipChanged();
}

#ifndef Q_OS_MACOS
#include "StatusNotifierTray.moc"
#endif
