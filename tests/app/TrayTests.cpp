// The tray on a Linux desktop: a StatusNotifier watcher that appears after Velkora, goes away and
// comes back. Each test program run has a D-Bus session of its own, so that no other test
// program sees this one's stand-in tray.
#include "LaunchedController.h"
#include "platform/StatusNotifierTray.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// A dbus-daemon of this test program's own, the session bus for the whole run.
class PrivateSessionBus : public testing::Environment
{
  public:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile configuration(folder.filePath("bus.conf"));
        ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
        const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                "Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                "<busconfig><type>session</type><listen>unix:dir=" +
                                folder.path().toUtf8() +
                                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                "</busconfig>";
        ASSERT_EQ(configuration.write(text), text.size());
        configuration.close();
        daemon.start("dbus-daemon", {"--nofork", "--config-file=" + configuration.fileName(),
                                     "--print-address=1"});
        ASSERT_TRUE(daemon.waitForStarted(scaled(10000))) << "dbus-daemon is missing";
        ASSERT_TRUE(waitFor([&] { return daemon.canReadLine(); }, 10000));
        const QByteArray address = daemon.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }

    void TearDown() override
    {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished(5000);
    }

  private:
    QTemporaryDir folder;
    QProcess daemon;
};

[[maybe_unused]] testing::Environment *const bus =
    testing::AddGlobalTestEnvironment(new PrivateSessionBus);

} // namespace

// What a tray's StatusNotifier watcher does for an item: it records the registrations.
class StandInWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    bool start()
    {
        QDBusConnection connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        return connection.registerObject("/StatusNotifierWatcher", this,
                                         QDBusConnection::ExportAllContents) &&
               connection.registerService("org.kde.StatusNotifierWatcher");
    }

    void stop()
    {
        QDBusConnection connection(name);
        connection.unregisterService("org.kde.StatusNotifierWatcher");
        connection.unregisterObject("/StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus(name);
    }

    ~StandInWatcher() override { stop(); }

    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

    // Asks the registered item's object something and waits for the answer.
    QDBusMessage ask(const QString &path, const QString &interface, const QString &method,
                     const QVariantList &arguments)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(registered.last(), path, interface, method);
        call.setArguments(arguments);
        QDBusPendingCall pending = QDBusConnection(name).asyncCall(call, scaled(10000));
        waitFor([&] { return pending.isFinished(); });
        return pending.reply();
    }

    QVariant itemProperty(const QString &property)
    {
        const QDBusMessage reply = ask("/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                       "Get", {"org.kde.StatusNotifierItem", property});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QStringList registered;

  public slots:
    void RegisterStatusNotifierItem(const QString &service) { registered << service; }
    void RegisterStatusNotifierHost(const QString &) {}

  signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

  private:
    const QString name = "stand-in-watcher";
};

namespace {

struct MenuEntry
{
    int id = 0;
    QString label;
    bool enabled = true;
    bool separator = false;
};

QList<MenuEntry> menuEntries(const QDBusMessage &layoutReply)
{
    QList<MenuEntry> entries;
    if (layoutReply.arguments().size() != 2)
        return entries;
    const QDBusArgument root = layoutReply.arguments().at(1).value<QDBusArgument>();
    int rootId = -1;
    QVariantMap rootProperties;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        MenuEntry entry;
        QVariantMap properties;
        item.beginStructure();
        item >> entry.id >> properties;
        item.beginArray();
        while (!item.atEnd()) {
            QDBusVariant grandChild;
            item >> grandChild;
        }
        item.endArray();
        item.endStructure();
        entry.label = properties.value("label").toString();
        entry.enabled = properties.value("enabled", true).toBool();
        entry.separator = properties.value("type").toString() == "separator";
        entries << entry;
    }
    root.endArray();
    root.endStructure();
    return entries;
}

class LateTray : public LaunchedController
{
  protected:
    StandInWatcher watcher;
};

TEST_F(LateTray, ATrayThatComesLaterGetsTheItemWithIconToolTipAndMenu)
{
    ASSERT_TRUE(app->lateTray) << "no StatusNotifier item beside Qt's tray icon";
    EXPECT_FALSE(app->trayAvailable());
    EXPECT_EQ(app->windowNote->text(),
              "Venster dicht? Het venster blijft geminimaliseerd open in de taakbalk. Kies ‘Stop "
              "server’ om de server uit te zetten.");

    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(waitFor([&] { return watcher.registered.size() == 1; }));
    EXPECT_TRUE(watcher.registered.first().startsWith("org.kde.StatusNotifierItem-"));
    EXPECT_TRUE(waitFor([&] { return app->trayAvailable(); }));
    EXPECT_EQ(app->windowNote->text(), "Venster dicht? Velkora blijft in het systeemvak staan. "
                                       "Kies ‘Stop server’ om de server uit te zetten.");

    // The icon, in several sizes of 32-bit pixels.
    const QDBusArgument pixmaps = watcher.itemProperty("IconPixmap").value<QDBusArgument>();
    int sizes = 0;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray argb;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> argb;
        pixmaps.endStructure();
        EXPECT_GT(width, 0);
        EXPECT_EQ(argb.size(), qsizetype(width) * height * 4);
        EXPECT_NE(argb.count(char(0)), argb.size()) << "an empty picture";
        ++sizes;
    }
    pixmaps.endArray();
    EXPECT_GE(sizes, 1);

    // The tooltip: the state the window shows.
    const QDBusArgument toolTip = watcher.itemProperty("ToolTip").value<QDBusArgument>();
    QString iconName, title, text;
    toolTip.beginStructure();
    toolTip >> iconName;
    toolTip.beginArray();
    while (!toolTip.atEnd()) {
        int width = 0, height = 0;
        QByteArray argb;
        toolTip.beginStructure();
        toolTip >> width >> height >> argb;
        toolTip.endStructure();
    }
    toolTip.endArray();
    toolTip >> title >> text;
    toolTip.endStructure();
    EXPECT_EQ(title, "Velkora · Server gestopt");
    EXPECT_EQ(title, app->statusItem->toolTip());

    // The menu: the status menu's items, enabled as in the window; choosing one runs it.
    const QVariant menuPath = watcher.itemProperty("Menu");
    ASSERT_EQ(menuPath.value<QDBusObjectPath>().path(), "/MenuBar");
    const QList<MenuEntry> entries = menuEntries(
        watcher.ask("/MenuBar", "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()}));
    ASSERT_EQ(entries.size(), app->statusMenu->actions().size());
    EXPECT_TRUE(entries.at(1).separator);
    EXPECT_EQ(entries.at(2).label, "Toon servervenster");
    EXPECT_EQ(entries.at(3).label, "Start server");
    EXPECT_TRUE(entries.at(3).enabled);
    EXPECT_EQ(entries.at(4).label, "Stop server");
    EXPECT_FALSE(entries.at(4).enabled);
    EXPECT_EQ(entries.at(14).label, "Stop server en sluit Velkora af");

    // With a tray, closing hides the window; the tray's menu brings it back.
    EXPECT_TRUE(app->window->close());
    EXPECT_FALSE(app->window->isVisible());
    watcher.ask("/MenuBar", "com.canonical.dbusmenu", "Event",
                {entries.at(2).id, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(waitFor([&] { return app->window->isVisible(); }));
    EXPECT_EQ(app.terminations, 0);
}

TEST_F(LateTray, TheItemRegistersAgainWhenTheTrayComesBack)
{
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(waitFor([&] { return watcher.registered.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return app->trayAvailable(); }));

    watcher.stop();
    EXPECT_TRUE(waitFor([&] { return !app->trayAvailable(); }));
    EXPECT_TRUE(app->statusItem->isVisible());
    EXPECT_FALSE(app->window->close());
    EXPECT_TRUE(app->window->isMinimized());

    ASSERT_TRUE(watcher.start());
    EXPECT_TRUE(waitFor([&] { return watcher.registered.size() == 2; }));
    EXPECT_EQ(watcher.registered.at(0), watcher.registered.at(1));
    EXPECT_TRUE(waitFor([&] { return app->trayAvailable(); }));
    EXPECT_FALSE(app->statusItem->isVisible());
}

} // namespace

#include "TrayTests.moc"
