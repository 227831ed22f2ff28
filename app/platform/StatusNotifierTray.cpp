#include "StatusNotifierTray.h"

#include <QMenu>

#ifndef Q_OS_MACOS
#include "StatusNotifierWireTypes.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QImage>
#include <QTimer>
#include <QtEndian>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformsystemtrayicon.h>
#include <qpa/qplatformtheme.h>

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
        IconPixmap pixmap{image.width(), image.height(), {}};
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto *out = reinterpret_cast<quint32 *>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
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
    IconPixmaps iconPixmap() const { return pixmapsOf(tray->icon()); }
    IconPixmaps noPixmaps() const { return {}; }
    StatusNotifier::ToolTip toolTip() const { return {{}, {}, tray->toolTip(), {}}; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(menuPath); }

  public slots:
    void ContextMenu(int x, int y)
    {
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

// com.canonical.dbusmenu at /MenuBar: the status menu, one level deep. Item i of the menu has
// the id i + 1; the root is 0.
class MenuObject : public QObject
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
        announce.setSingleShot(true);
        announce.setInterval(0);
        connect(&announce, &QTimer::timeout, this, [this] { emit LayoutUpdated(revision, 0); });
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == menu && (type == QEvent::ActionAdded || type == QEvent::ActionChanged ||
                                type == QEvent::ActionRemoved)) {
            ++revision;
            announce.start();
        }
        return QObject::eventFilter(watched, event);
    }

  public slots:
    uint GetLayout(int parentId, int, const QStringList &, StatusNotifier::MenuLayout &layout)
    {
        layout = {};
        if (parentId == 0 && menu) {
            layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
            const QList<QAction *> actions = menu->actions();
            for (int i = 0; i < actions.size(); ++i)
                layout.children.append(MenuLayout{i + 1, properties(actions.at(i)), {}});
        } else if (QAction *action = actionOf(parentId)) {
            layout.id = parentId;
            layout.properties = properties(action);
        }
        return revision;
    }

    StatusNotifier::MenuItems GetGroupProperties(const QList<int> &ids, const QStringList &)
    {
        StatusNotifier::MenuItems items;
        for (const int id : ids) {
            if (id == 0)
                items.append(StatusNotifier::MenuItem{0, {}});
            else if (QAction *action = actionOf(id))
                items.append(StatusNotifier::MenuItem{id, properties(action)});
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString &name)
    {
        QAction *action = actionOf(id);
        return QDBusVariant(action ? properties(action).value(name) : QVariant());
    }

    void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        if (eventId != QLatin1String("clicked"))
            return;
        // Triggered from the event loop, not from inside the bus call.
        if (QAction *action = actionOf(id); action && action->isEnabled())
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    }

    QList<int> EventGroup(const StatusNotifier::MenuEvents &events)
    {
        QList<int> unknown;
        for (const StatusNotifier::MenuEvent &event : events) {
            if (actionOf(event.id))
                Event(event.id, event.eventId, event.data, event.timestamp);
            else
                unknown.append(event.id);
        }
        return unknown;
    }

    bool AboutToShow(int) { return false; }

    QList<int> AboutToShowGroup(const QList<int> &, QList<int> &idErrors)
    {
        idErrors.clear();
        return {};
    }

  signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const StatusNotifier::MenuItems &updated,
                                const StatusNotifier::MenuItems &removed);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    QAction *actionOf(int id) const
    {
        if (!menu || id < 1 || id > menu->actions().size())
            return nullptr;
        return menu->actions().at(id - 1);
    }

    static QVariantMap properties(const QAction *action)
    {
        QVariantMap map;
        if (action->isSeparator()) {
            map.insert(QStringLiteral("type"), QStringLiteral("separator"));
            return map;
        }
        // dbusmenu marks mnemonics with "_"; our titles have none.
        QString label = action->text();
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

    QPointer<QMenu> menu;
    uint revision = 1;
    QTimer announce;
};

// Whether the tray icons Qt makes in this process use the StatusNotifier protocol: Qt makes that
// choice once, at its first tray icon, which the controller has made before asking.
bool qtTrayUsesStatusNotifier()
{
    QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    if (!theme)
        return false;
    const std::unique_ptr<QPlatformSystemTrayIcon> probe(theme->createPlatformSystemTrayIcon());
    return probe != nullptr;
}

} // namespace StatusNotifier

StatusNotifierTray::StatusNotifierTray(QMenu *menu, const QString &connection, QObject *parent)
    : QObject(parent), shownMenu(menu), connectionName(connection)
{
}

StatusNotifierTray::~StatusNotifierTray()
{
    QDBusConnection bus(connectionName);
    bus.unregisterObject(StatusNotifier::itemPath);
    bus.unregisterObject(StatusNotifier::menuPath);
    bus.unregisterService(service);
    QDBusConnection::disconnectFromBus(connectionName);
}

StatusNotifierTray *StatusNotifierTray::createIfNeeded(QMenu *menu, QObject *parent)
{
    using namespace StatusNotifier;
    static int instances = 0;
    if (!menu || qtTrayUsesStatusNotifier())
        return nullptr;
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
    if (!bus.registerObject(itemPath, item, QDBusConnection::ExportAllContents) ||
        !bus.registerObject(menuPath, menuObject, QDBusConnection::ExportAllContents) ||
        !bus.registerService(tray->service)) {
        delete tray;
        return nullptr;
    }

    auto *watcher = new QDBusServiceWatcher(watcherService, bus,
                                            QDBusServiceWatcher::WatchForRegistration |
                                                QDBusServiceWatcher::WatchForUnregistration,
                                            tray);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, tray, [tray] {
        tray->present = true;
        tray->registerWithWatcher();
        emit tray->watcherChanged();
    });
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, tray, [tray] {
        tray->present = false;
        emit tray->watcherChanged();
    });
    tray->present = bus.interface()->isServiceRegistered(watcherService).value();
    if (tray->present)
        tray->registerWithWatcher();
    return tray;
}

void StatusNotifierTray::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        StatusNotifier::watcherService, QStringLiteral("/StatusNotifierWatcher"),
        StatusNotifier::watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    QDBusConnection(connectionName).send(call);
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

void StatusNotifierTray::registerWithWatcher() {}

#endif

void StatusNotifierTray::setIcon(const QIcon &icon)
{
    shownIcon = icon;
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
