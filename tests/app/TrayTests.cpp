// The tray on a Linux desktop: a StatusNotifier watcher that appears after Velkora, goes away and
// comes back, refuses the first registrations; Debian's standalone GTK tray and its watcher on a
// virtual display; the menu's calls. Each test program run has a D-Bus session of its own, so
// that no other test program sees this one's trays.
#include "LaunchedController.h"
#include "core/network/ServerConfiguration.h"
#include "network/ParticipantPanel.h"
#include "platform/StatusNotifierTray.h"
#include "platform/StatusNotifierWireTypes.h"
#include "ui/LinkLabel.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velkora;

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

// What a tray's StatusNotifier watcher does for an item: it records the registrations. Told to,
// it refuses the first ones as a watcher does whose object is not there yet.
class StandInWatcher : public QObject, protected QDBusContext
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
    int refuseFirst = 0;
    // When each registration came, in milliseconds since the watcher was made.
    QList<qint64> attempts;

  public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        attempts << clock.elapsed();
        if (refuseFirst > 0) {
            --refuseFirst;
            sendErrorReply(QDBusError::UnknownObject,
                           "No such object path '/StatusNotifierWatcher'");
            return;
        }
        registered << service;
    }
    void RegisterStatusNotifierHost(const QString &) {}

  signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

  private:
    const QString name = "stand-in-watcher";
    QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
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
    EXPECT_EQ(entries.at(7).label, "Start eigen wifi");
    EXPECT_EQ(entries.at(15).label, "Houd de computer wakker");
    EXPECT_EQ(entries.at(17).label, "Stop server en sluit Velkora af");

    // With a tray, closing hides the window; the tray's menu brings it back.
    EXPECT_TRUE(app->window->close());
    EXPECT_FALSE(app->window->isVisible());
    watcher.ask("/MenuBar", "com.canonical.dbusmenu", "Event",
                {entries.at(2).id, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(waitFor([&] { return app->window->isVisible(); }));
    EXPECT_EQ(app.terminations, 0);
}

// The tray host's menu open is a look at the count too: the participant panel reads at every
// poll while it is open, as while the window is shown.
TEST_F(LateTray, TheMenuOpenInTheTrayShowsTheCount)
{
    ASSERT_TRUE(app->lateTray);
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(waitFor([&] { return watcher.registered.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return app->lateTray->watcherPresent(); }));
    ASSERT_TRUE(app->window->close());
    ASSERT_FALSE(app->window->isVisible());
    EXPECT_TRUE(waitFor([&] { return !app->participantPanel->countSeen(); }));
    watcher.ask("/MenuBar", "com.canonical.dbusmenu", "Event",
                {0, "opened", QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(waitFor([&] { return app->participantPanel->countSeen(); }));
    watcher.ask("/MenuBar", "com.canonical.dbusmenu", "Event",
                {0, "closed", QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(waitFor([&] { return !app->participantPanel->countSeen(); }));
}

// A server that does not answer has an icon of its own, a tooltip that says so and a hint that
// fits what can be done: stop it. The item says it is a menu, so a tray shows it on any click.
TEST_F(LateTray, AServerThatDoesNotAnswerHasItsOwnIconAndHint)
{
    ASSERT_TRUE(app->lateTray);
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(waitFor([&] { return watcher.registered.size() == 1; }));
    EXPECT_TRUE(watcher.itemProperty("ItemIsMenu").toBool());
    app->timer->stop();
    const auto pixels = [&] {
        QByteArray all;
        const QDBusArgument pixmaps = watcher.itemProperty("IconPixmap").value<QDBusArgument>();
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray argb;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> argb;
            pixmaps.endStructure();
            all += argb;
        }
        pixmaps.endArray();
        return all;
    };
    app->update(false);
    const QByteArray stopped = pixels();
    ASSERT_FALSE(stopped.isEmpty());
    app->update(true);
    const QByteArray running = pixels();

    app->unresponsive = true;
    app->update(false);
    const QByteArray unanswered = pixels();
    EXPECT_NE(unanswered, stopped) << "the same icon as a stopped server";
    EXPECT_NE(unanswered, running);
    EXPECT_EQ(app->status->text(), "De server reageert niet.");
    EXPECT_EQ(app->statusItem->toolTip(), "Velkora · De server reageert niet.");
    EXPECT_FALSE(app->start->isEnabled());
    EXPECT_TRUE(app->stop->isEnabled());
    EXPECT_EQ(app->link->text(), "Stop de server om hem opnieuw te starten.");

    app->unresponsive = false;
    app->update(false);
    EXPECT_EQ(pixels(), stopped);
    EXPECT_EQ(app->link->text(), "Start de server om een deelnemerslink te delen.");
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

// A watcher that has taken its name but not yet made its object answers UnknownObject: the item
// asks again, waiting longer each time, and counts as shown only once accepted.
TEST_F(LateTray, AWatcherThatRefusesTheFirstRegistrationsIsAskedAgainWithLongerWaits)
{
    watcher.refuseFirst = 3;
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(waitFor([&] { return !watcher.attempts.isEmpty(); }));
    EXPECT_FALSE(app->trayAvailable()) << "shown before the watcher accepted the item";

    ASSERT_TRUE(waitFor([&] { return watcher.registered.size() == 1; }, 15000))
        << "asked " << watcher.attempts.size() << " times";
    EXPECT_EQ(watcher.attempts.size(), 4);
    EXPECT_TRUE(waitFor([&] { return app->trayAvailable(); }));
    for (int i = 1; i < watcher.attempts.size(); ++i) {
        const qint64 least = 90 << (i - 1); // 100, 200, 400 ms, less a little for the clocks
        EXPECT_GE(watcher.attempts.at(i) - watcher.attempts.at(i - 1), least) << "wait " << i;
    }
}

struct RetryCase
{
    int refusals;
    int milliseconds; // -1: not asked again
};

class RegistrationRetry : public testing::TestWithParam<RetryCase>
{
};

TEST_P(RegistrationRetry, TheWaitDoublesUpToFiveSecondsAndEnds)
{
    const auto delay = StatusNotifier::registrationRetryDelay(GetParam().refusals);
    if (GetParam().milliseconds < 0)
        EXPECT_FALSE(delay.has_value());
    else
        EXPECT_EQ(delay.value_or(std::chrono::milliseconds(-1)).count(), GetParam().milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RegistrationRetry,
                         testing::Values(RetryCase{0, -1}, RetryCase{1, 100}, RetryCase{2, 200},
                                         RetryCase{3, 400}, RetryCase{6, 3200}, RetryCase{7, 5000},
                                         RetryCase{40, 5000}, RetryCase{41, -1},
                                         RetryCase{1000, -1}));

// Debian's standalone GTK tray (gtk-sni-tray-standalone) and its StatusNotifier watcher
// (status-notifier-watcher, or the tray's own) on a virtual display of their own.
class RealTrayHost
{
  public:
    ~RealTrayHost()
    {
        for (QProcess *process : {&tray, &watcher, &display})
            stop(*process);
    }

    // Why these cannot run here; empty when they can.
    static QString missing()
    {
        for (const char *program :
             {"Xvfb", "status-notifier-watcher", "gtk-sni-tray-standalone", "xdotool"}) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                return QString("%1 is not installed (scripts/deps.sh --tests)").arg(program);
        }
        return {};
    }

    bool startDisplay()
    {
        // Xvfb picks a free display itself and writes its number to standard output.
        display.start("Xvfb",
                      {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        if (!waitFor([&] { return display.canReadLine(); }, 20000))
            return false;
        number = display.readLine().trimmed();
        return !number.isEmpty();
    }

    // Started once its object answers, as a session starts the tray after it.
    bool startWatcher()
    {
        return launch(watcher, "status-notifier-watcher", {}) &&
               waitFor([&] { return watcherProperty("ProtocolVersion").isValid(); });
    }
    void stopWatcher() { stop(watcher); }
    bool trayRunning() const { return tray.state() != QProcess::NotRunning; }
    // With its own watcher when no other is there.
    bool startTray(bool ownWatcher)
    {
        return launch(tray, "gtk-sni-tray-standalone",
                      ownWatcher ? QStringList{"--watcher"} : QStringList{});
    }

    // A property of an object on the bus; invalid without an answer.
    static QVariant property(const QString &service, const QString &path, const QString &interface,
                             const QString &name)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        call << interface << name;
        QDBusPendingCall pending = bus().asyncCall(call, scaled(5000));
        waitFor([&] { return pending.isFinished(); });
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QVariant watcherProperty(const QString &name)
    {
        return property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                        "org.kde.StatusNotifierWatcher", name);
    }

    QStringList registeredItems()
    {
        return watcherProperty("RegisteredStatusNotifierItems").toStringList();
    }

    // A property of a registered item ("service" or "service/path"); invalid without an answer.
    QVariant itemProperty(const QString &item, const QString &name)
    {
        const qsizetype slash = item.indexOf('/');
        const QString service = slash < 0 ? item : item.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
        return property(service, path, "org.kde.StatusNotifierItem", name);
    }

    // Starts a program on this display, with `extra` added to the environment.
    bool startProgram(QProcess &process, const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &extra)
    {
        QProcessEnvironment environment = this->environment();
        environment.insert(extra);
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForStarted(scaled(10000));
    }

    // The tray runs and has told the watcher it shows items.
    bool trayShows()
    {
        return trayRunning() && watcherProperty("IsStatusNotifierHostRegistered").toBool();
    }

    // Opens the item's menu with a click of `button` (3: right) on the tray and chooses the item
    // `downs` steps down with the keys, as a user would; false when the menu never opened.
    bool chooseFromMenu(int downs, const std::function<bool()> &chosen, int button = 3)
    {
        QString bar;
        if (!waitFor([&] { return !(bar = trayBar()).isEmpty(); }))
            return false;
        // "Down Home" reaches the first item even when the menu missed the first key.
        QStringList keys{"Down", "Home"};
        keys << QStringList(downs - 1, "Down") << "Return";
        // The host takes clicks a moment after the item registered, and may miss the keys of a
        // menu it has just opened: try again, from the start, until the choice is made.
        for (int attempt = 0; attempt < 6; ++attempt) {
            waitFor([&] { return !menuIsOpen(); }, 3000);
            xdotool({"mousemove", "--window", bar, "15", "15", "click", QString::number(button)});
            if (waitFor([&] { return menuIsOpen(); }, 3000)) {
                xdotool(QStringList{"key"} + keys);
                if (waitFor(chosen, 3000))
                    return true;
            }
            xdotool({"key", "Escape"});
        }
        return false;
    }

    static QDBusConnection bus()
    {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "real-tray-test");
    }

  private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", ":" + number);
        environment.insert("GDK_BACKEND", "x11");
        environment.insert("NO_AT_BRIDGE", "1");
        return environment;
    }

    bool launch(QProcess &process, const QString &program, const QStringList &arguments)
    {
        process.setProcessEnvironment(environment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForStarted(scaled(10000));
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(scaled(5000)))
            process.kill();
        process.waitForFinished(scaled(5000));
    }

    QString xdotool(const QStringList &arguments) const
    {
        QProcess run;
        run.setProcessEnvironment(environment());
        run.start("xdotool", arguments);
        if (!run.waitForFinished(scaled(10000))) {
            run.kill();
            run.waitForFinished();
        }
        return QString::fromUtf8(run.readAllStandardOutput());
    }

    // The tray's windows that are shown, with their heights.
    QList<std::pair<QString, int>> trayWindows() const
    {
        const QStringList lines = xdotool({"search", "--onlyvisible", "--class",
                                           "gtk-sni-tray-standalone", "getwindowgeometry", "%@"})
                                      .split('\n', Qt::SkipEmptyParts);
        QList<std::pair<QString, int>> windows;
        for (const QString &line : lines) {
            const QString text = line.trimmed();
            if (text.startsWith("Window "))
                windows.append({text.mid(7), 0});
            else if (text.startsWith("Geometry: ") && !windows.isEmpty())
                windows.last().second = text.section('x', -1).toInt();
        }
        return windows;
    }

    // The bar along the top of the screen.
    QString trayBar() const
    {
        for (const auto &[window, height] : trayWindows()) {
            if (height > 0 && height <= 40)
                return window;
        }
        return {};
    }

    // A menu is taller than the bar.
    bool menuIsOpen() const
    {
        const auto windows = trayWindows();
        return std::any_of(windows.cbegin(), windows.cend(),
                           [](const auto &window) { return window.second > 100; });
    }

    QProcess display;
    QProcess watcher;
    QProcess tray;
    QByteArray number;
};

// The controller and its item first, then the tray: the usual order at login.
class RealTray : public LaunchedController
{
  protected:
    void SetUp() override
    {
        if (const QString why = RealTrayHost::missing(); !why.isEmpty())
            GTEST_SKIP() << qPrintable(why);
        LaunchedController::SetUp();
        ASSERT_TRUE(app->lateTray) << "no StatusNotifier item beside Qt's tray icon";
        ASSERT_FALSE(app->trayAvailable());
        ASSERT_TRUE(host.startDisplay()) << "Xvfb gave no display";
    }

    bool itemRegistered() { return host.registeredItems().contains(app->lateTray->serviceName()); }

    // Starts the tray, with a watcher of its own or beside a separate one, and waits until the
    // watcher lists the item and the item knows it was accepted.
    void startTrayAndSeeTheItem(bool separateWatcher)
    {
        if (separateWatcher) {
            ASSERT_TRUE(host.startWatcher());
        }
        ASSERT_TRUE(host.startTray(!separateWatcher));
        // The tray asks its watcher, even its own, as soon as it starts; turned away, it ends.
        // As a session would, start it again.
        const auto ready = [&] { return host.trayShows() && itemRegistered(); };
        for (int restarts = 0; !ready(); ++restarts) {
            ASSERT_TRUE(waitFor([&] { return ready() || !host.trayRunning(); }, 20000))
                << "the watcher never registered " << qPrintable(app->lateTray->serviceName());
            if (!host.trayRunning()) {
                ASSERT_LT(restarts, 3) << "the tray ended at every start";
                ASSERT_TRUE(host.startTray(!separateWatcher));
            }
        }
        ASSERT_TRUE(waitFor([&] { return app->trayAvailable(); }));
    }

    RealTrayHost host;
};

struct HostCase
{
    const char *name;
    bool separateWatcher;
};

class RealTrayStartedLater : public RealTray, public testing::WithParamInterface<HostCase>
{
};

TEST_P(RealTrayStartedLater, ShowsTheItemAndItsMenuRunsTheChosenItem)
{
    ASSERT_NO_FATAL_FAILURE(startTrayAndSeeTheItem(GetParam().separateWatcher));
    EXPECT_FALSE(app->statusItem->isVisible());

    // With a tray, closing hides the window; "Toon servervenster", two steps down in the tray's
    // menu, brings it back.
    ASSERT_TRUE(app->window->close());
    ASSERT_FALSE(app->window->isVisible());
    EXPECT_TRUE(host.chooseFromMenu(2, [&] { return app->window->isVisible(); }))
        << "the tray's menu did not bring the window back";
    EXPECT_EQ(runtime.runCount(), 0) << "another item than the one chosen ran";
    EXPECT_EQ(app.terminations, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RealTrayStartedLater,
                         testing::Values(HostCase{"SeparateWatcher", true},
                                         HostCase{"TrayWithItsOwnWatcher", false}),
                         [](const testing::TestParamInfo<HostCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

// The tray's own menu follows the state from the item's announcements: once the server runs,
// "Start server" is off and "Stop server" on, so three steps down (the state line, "Toon
// servervenster", then past the turned-off "Start server") reach "Stop server".
TEST_F(RealTray, TheTraysMenuFollowsTheState)
{
    ASSERT_NO_FATAL_FAILURE(startTrayAndSeeTheItem(true));
    // The tray has shown the menu once, as it was.
    ASSERT_TRUE(app->window->close());
    ASSERT_TRUE(host.chooseFromMenu(2, [&] { return app->window->isVisible(); }));

    app->timer->stop();
    app->update(true);
    const auto stopRuns = [&] {
        const QList<RecordedRun> runs = runtime.runs();
        return std::count_if(runs.cbegin(), runs.cend(), [](const RecordedRun &run) {
            return run.arguments.contains("--stop");
        });
    };
    EXPECT_TRUE(host.chooseFromMenu(3, [&] { return stopRuns() == 1; }))
        << "the tray's menu did not stop the server";
    for (const RecordedRun &run : runtime.runs())
        EXPECT_TRUE(run.arguments.contains("--stop"))
            << "the tray's menu ran " << qPrintable(run.arguments.join(' '));
}

// A left click shows the same menu as a right click: the tray's rendering of the item's menu,
// not the application's own.
TEST_F(RealTray, ALeftClickShowsTheSameMenu)
{
    ASSERT_NO_FATAL_FAILURE(startTrayAndSeeTheItem(true));
    ASSERT_TRUE(app->window->close());
    ASSERT_FALSE(app->window->isVisible());
    EXPECT_TRUE(host.chooseFromMenu(
        2, [&] { return app->window->isVisible(); }, 1))
        << "a left click showed no menu of the tray's";
    EXPECT_FALSE(app->statusMenu->isVisible()) << "the application's own menu opened";
    EXPECT_EQ(runtime.runCount(), 0);
}

// The tray there before Velkora, as at login, and the program itself on its display: the one item
// it gives the tray says that it is a menu, so that either click shows the same exported menu.
// (Qt's own item, made where the tray came first, does not, and a left click would open the
// program's own menu instead.)
TEST(RealTrayFirst, TheProgramsOneItemIsAMenuForEitherClick)
{
    if (const QString why = RealTrayHost::missing(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    RealTrayHost host;
    ASSERT_TRUE(host.startDisplay()) << "Xvfb gave no display";
    ASSERT_TRUE(host.startWatcher());
    ASSERT_TRUE(host.startTray(false));
    ASSERT_TRUE(waitFor([&] { return host.trayShows(); }, 20000));
    const QStringList before = host.registeredItems();

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment extra;
    extra.insert("HOME", home.path());
    extra.insert("XDG_CONFIG_HOME", home.filePath("config"));
    extra.insert("XDG_DATA_HOME", home.filePath("data"));
    extra.insert("XDG_CACHE_HOME", home.filePath("cache"));
    extra.insert("VELKORA_DATA_DIR", home.filePath("velkora"));
    extra.insert("QT_QPA_PLATFORM", "xcb");
    // Under AddressSanitizer the X and D-Bus libraries' own allocations at exit are not this
    // test's concern: the program's end on SIGTERM is.
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        extra.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":detect_leaks=0");
    QProcess program;
    ASSERT_TRUE(host.startProgram(program, VELKORA_PROGRAM, {}, extra));

    QStringList added;
    const auto itemsAdded = [&] {
        added.clear();
        for (const QString &item : host.registeredItems())
            if (!before.contains(item))
                added << item;
        return !added.isEmpty();
    };
    ASSERT_TRUE(waitFor(itemsAdded, 20000)) << "the program gave the tray no item";
    EXPECT_TRUE(host.itemProperty(added.first(), "ItemIsMenu").toBool())
        << qPrintable(added.first());
    // Qt's own icon would register a second item a moment after the first: none comes.
    EXPECT_FALSE(waitFor([&] { return itemsAdded() && added.size() > 1; }, 1500))
        << qPrintable(added.join(' '));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(scaled(20000)));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(RealTray, TheItemRegistersAgainWhenTheWatcherRestarts)
{
    ASSERT_NO_FATAL_FAILURE(startTrayAndSeeTheItem(true));

    host.stopWatcher();
    EXPECT_TRUE(waitFor([&] { return !app->trayAvailable(); }));
    EXPECT_TRUE(app->statusItem->isVisible());

    ASSERT_TRUE(host.startWatcher());
    EXPECT_TRUE(waitFor([&] { return itemRegistered(); }, 20000))
        << "the restarted watcher never registered the item";
    EXPECT_TRUE(waitFor([&] { return app->trayAvailable(); }));
    EXPECT_FALSE(app->statusItem->isVisible());
}

} // namespace

// Records a bus signal's messages (QtDBus connects bus signals by slot signature only).
// A computer that stays at a venue: Velkora started at login (--hidden) with "Start de server
// wanneer Velkora start" on. With the real tray there, it stays in the tray and the real server
// runs without a click; with the option off nothing starts; without a tray the window shows.
struct VenueCase
{
    const char *name;
    bool tray;
    bool startServer;
};

class VenueStart : public testing::Test, public testing::WithParamInterface<VenueCase>
{
  protected:
    void SetUp() override
    {
        if (const QString why = RealTrayHost::missing(); !why.isEmpty())
            GTEST_SKIP() << qPrintable(why);
        // The tray is there before Velkora, as at login.
        if (GetParam().tray) {
            ASSERT_TRUE(host.startDisplay()) << "Xvfb gave no display";
            ASSERT_TRUE(host.startWatcher());
            ASSERT_TRUE(host.startTray(false));
            ASSERT_TRUE(waitFor([&] { return host.trayShows(); }, 20000));
        }
        runtime.useRealLauncher();
        const auto [participants, administration] = twoFreePorts();
        data.write("server-config.json",
                   serverConfigurationBytes(participants, administration, thisMachineHost));
        QSettings().setValue("VelkoraStartServer", GetParam().startServer);
        app->startHidden = true;
        // Without a tray the whole wait passes before the window shows.
        app->trayWaitAtHiddenStart =
            std::chrono::milliseconds(GetParam().tray ? scaled(20000) : scaled(1000));
        app->applicationDidFinishLaunching();
    }

    void TearDown() override
    {
        QSettings().remove("VelkoraStartServer");
        QProcess stop;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELKORA_DATA_DIR"), data.path());
        stop.setProcessEnvironment(environment);
        stop.start(QStringLiteral(VELKORA_NODE),
                   {QStringLiteral(VELKORA_BUILD_DIR "/launcher.mjs"), QStringLiteral("--stop")});
        stop.waitForFinished(scaled(30000));
    }

    RealTrayHost host;
    TemporaryDataDirectory data;
    RecordingRuntime runtime;
    TestController app{runtime.root()};
};

TEST_P(VenueStart, StartsTheServerInTheTrayWithoutAClick)
{
    // The menu item says what is remembered.
    ASSERT_TRUE(app->startServerAtLaunch);
    EXPECT_EQ(app->startServerAtLaunch->text(), "Start de server wanneer Velkora start");
    EXPECT_EQ(app->startServerAtLaunch->isChecked(), GetParam().startServer);

    ASSERT_TRUE(waitFor([&] { return app->verdictKnown; }, 10000)) << "no first verdict";
    if (GetParam().startServer) {
        EXPECT_TRUE(waitFor([&] { return app->running; }, 60000))
            << "the server did not start: " << qPrintable(app->error->text());
        EXPECT_EQ(runtime.runCount(), 1);
    } else {
        // The first verdict found it stopped and left it so.
        EXPECT_FALSE(app->busy);
        app->checkServer();
        ASSERT_TRUE(waitFor([&] { return !app->checking; }, 8000));
        EXPECT_FALSE(app->running);
        EXPECT_EQ(runtime.runCount(), 0);
    }

    // In the tray the window stays hidden; without one it shows once the tray had its time.
    ASSERT_TRUE(waitFor([&] { return !app->hiddenStartPending; }, 30000));
    EXPECT_EQ(app->trayAvailable(), GetParam().tray);
    EXPECT_EQ(app->window->isVisible(), !GetParam().tray);
}

INSTANTIATE_TEST_SUITE_P(Venues, VenueStart,
                         testing::Values(VenueCase{"TrayAndOptionOn", true, true},
                                         VenueCase{"TrayAndOptionOff", true, false},
                                         VenueCase{"NoTrayAndOptionOn", false, true}),
                         [](const testing::TestParamInfo<VenueCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

class SignalRecorder : public QObject
{
    Q_OBJECT

  public:
    QList<QDBusMessage> received;

  public slots:
    void record(const QDBusMessage &message) { received << message; }
};

namespace {

struct MenuCall
{
    const char *name;
    const char *method;
    QVariantList arguments;
    const char *error;    // the D-Bus error expected, or nullptr for an answer
    QVariant firstAnswer; // the answer's first value, where it matters
};

// Item ids: 1 the state line, 3 "Toon servervenster", 4 "Start server", 5 "Stop server".
const QList<MenuCall> menuCalls = {
    {"PropertyOfAnItemThatDoesNotExist",
     "GetProperty",
     {99, QString("label")},
     "org.freedesktop.DBus.Error.InvalidArgs",
     {}},
    {"PropertyThatDoesNotExist",
     "GetProperty",
     {3, QString("no-such-property")},
     "org.freedesktop.DBus.Error.UnknownProperty",
     {}},
    {"PropertyLeftAtItsDefault", "GetProperty", {3, QString("enabled")}, nullptr, true},
    {"PropertyThatIsSet", "GetProperty", {5, QString("enabled")}, nullptr, false},
    {"Label", "GetProperty", {3, QString("label")}, nullptr, QString("Toon servervenster")},
    {"LayoutOfAnItemThatDoesNotExist",
     "GetLayout",
     {99, -1, QStringList()},
     "org.freedesktop.DBus.Error.InvalidArgs",
     {}},
    {"EventForAnItemThatDoesNotExist",
     "Event",
     {99, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u},
     "org.freedesktop.DBus.Error.InvalidArgs",
     {}},
    {"AboutToShowAnItemThatDoesNotExist",
     "AboutToShow",
     {99},
     "org.freedesktop.DBus.Error.InvalidArgs",
     {}},
    {"EventGroupOfItemsThatDoNotExist",
     "EventGroup",
     {QVariant::fromValue(StatusNotifier::MenuEvents{{98, "clicked", QDBusVariant(0), 0},
                                                     {99, "clicked", QDBusVariant(0), 0}})},
     "org.freedesktop.DBus.Error.InvalidArgs",
     {}},
};

// Every call of the menu's interface is answered, an error where the item or property does not
// exist, long before a caller's usual 25 s.
TEST_F(RealTray, EveryMenuCallIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(startTrayAndSeeTheItem(true));
    const QString service = app->lateTray->serviceName();

    for (const MenuCall &menuCall : menuCalls) {
        SCOPED_TRACE(menuCall.name);
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, "/MenuBar", "com.canonical.dbusmenu", menuCall.method);
        call.setArguments(menuCall.arguments);
        QDBusPendingCall pending = RealTrayHost::bus().asyncCall(call, scaled(5000));
        ASSERT_TRUE(waitFor([&] { return pending.isFinished(); }, 20000));
        const QDBusMessage reply = pending.reply();
        if (menuCall.error) {
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(reply.errorName().toStdString(), menuCall.error)
                << qPrintable(reply.errorMessage());
        } else {
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage)
                << qPrintable(reply.errorName() + " " + reply.errorMessage());
            ASSERT_FALSE(reply.arguments().isEmpty());
            EXPECT_EQ(reply.arguments().first().value<QDBusVariant>().variant(),
                      menuCall.firstAnswer);
        }
    }
}

// A host that clicks through EventGroup gets the ids that do not exist back, and the chosen
// item runs; items that change are announced with ItemsPropertiesUpdated.
TEST_F(RealTray, EventGroupClicksAndChangedItemsAreAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(startTrayAndSeeTheItem(true));
    const QString service = app->lateTray->serviceName();
    QDBusConnection connection = RealTrayHost::bus();
    const auto callMenu = [&](const QString &method, const QVariantList &arguments) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", method);
        call.setArguments(arguments);
        QDBusPendingCall pending = connection.asyncCall(call, scaled(5000));
        waitFor([&] { return pending.isFinished(); }, 20000);
        return pending.reply();
    };

    ASSERT_TRUE(app->window->close());
    const QDBusMessage clicked =
        callMenu("EventGroup",
                 {QVariant::fromValue(StatusNotifier::MenuEvents{
                     {3, "clicked", QDBusVariant(0), 0}, {99, "clicked", QDBusVariant(0), 0}})});
    ASSERT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << qPrintable(clicked.errorMessage());
    ASSERT_EQ(clicked.arguments().size(), 1);
    EXPECT_EQ(qdbus_cast<QList<int>>(clicked.arguments().first()), QList<int>{99});
    EXPECT_TRUE(waitFor([&] { return app->window->isVisible(); }));

    const QDBusMessage shown =
        callMenu("AboutToShowGroup", {QVariant::fromValue(QList<int>{3, 99})});
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << qPrintable(shown.errorMessage());
    ASSERT_EQ(shown.arguments().size(), 2);
    EXPECT_EQ(qdbus_cast<QList<int>>(shown.arguments().at(1)), QList<int>{99});

    // The server runs: "Start server" is turned off and "Stop server" on.
    SignalRecorder updates;
    ASSERT_TRUE(connection.connect(service, "/MenuBar", "com.canonical.dbusmenu",
                                   "ItemsPropertiesUpdated", &updates, SLOT(record(QDBusMessage))));
    app->timer->stop();
    app->update(true);
    ASSERT_TRUE(waitFor([&] { return !updates.received.isEmpty(); }))
        << "no ItemsPropertiesUpdated";
    const QVariantList arguments = updates.received.first().arguments();
    ASSERT_EQ(arguments.size(), 2);
    const auto updated = qdbus_cast<QList<StatusNotifier::MenuItem>>(arguments.at(0));
    const auto removed = qdbus_cast<QList<StatusNotifier::MenuItemPropertyNames>>(arguments.at(1));
    const auto find = [](const auto &list, int id) {
        return std::find_if(list.cbegin(), list.cend(),
                            [id](const auto &item) { return item.id == id; });
    };
    const auto start = find(updated, 4);
    ASSERT_NE(start, updated.cend()) << "Start server not among the changed items";
    EXPECT_EQ(start->properties.value("enabled"), QVariant(false));
    const auto stop = find(removed, 5);
    ASSERT_NE(stop, removed.cend()) << "Stop server's turned-off mark not taken away";
    EXPECT_EQ(stop->names, QStringList{"enabled"});

    const QDBusMessage enabled = callMenu("GetProperty", {5, QString("enabled")});
    ASSERT_EQ(enabled.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(enabled.arguments().first().value<QDBusVariant>().variant(), QVariant(true));
}

} // namespace

#include "TrayTests.moc"
