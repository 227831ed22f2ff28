// Every D-Bus call Velkora makes, answered with values of the wrong type by stand-ins on buses of
// the test's own (firewalld and NetworkManager on a private system bus, the notification service
// and the tray's watcher on the program's private session bus): nothing crashes, the call counts
// as failed, and the log names the call.
#include "DesktopNotifications.h"
#include "PrivateBus.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/Firewalld.h"
#include "platform/NetworkFacts.h"
#include "platform/StatusNotifierTray.h"
#include "platform/WifiNetworkName.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMenu>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace velkora;
using namespace testing_support;

namespace {

[[maybe_unused]] testing::Environment *const sessionBus = usePrivateSessionBus();

using TextMap = QMap<QString, QString>;

// One shape of answer: its D-Bus type and the arguments that make it.
struct Shape
{
    // A label rather than a strict D-Bus signature: D-Bus writes every variant as plain "v", while
    // "v(s)" and "v(u)" here also tell what is inside. It is compared as text with
    // Call::rightSignature and shown in the failure trace.
    QString signature;
    // The reply's arguments in order. An empty list makes a reply without arguments, two entries
    // make one with two.
    QVariantList arguments;
};

// An answer of every kind a call of ours might get instead of the one it asks for.
QList<Shape> shapes()
{
    qDBusRegisterMetaType<TextMap>();
    qDBusRegisterMetaType<QList<QStringList>>();
    // Sixteen shapes. The label "a{sv} with ports as" differs from "a{sv}", so it also stays in
    // the list for a call that rightly answers "a{sv}": the outer type fits there and only the
    // value inside is wrong. Likewise "ss" begins with a string but has one argument too many for
    // a call that expects "s".
    return {
        {"", {}},
        {"i", {7}},
        {"u", {7u}},
        {"s", {QStringLiteral("x")}},
        {"o", {QVariant::fromValue(QDBusObjectPath("/x"))}},
        {"ay", {QByteArray("x")}},
        {"as", {QStringList{"x"}}},
        {"aas", {QVariant::fromValue(QList<QStringList>{{"3210", "tcp"}})}},
        {"a{ss}", {QVariant::fromValue(TextMap{{"ports", "3210"}})}},
        // Settings whose ports are of the wrong type: wrong for every call, firewalld's too.
        {"a{sv} with ports as", {QVariantMap{{"ports", QStringList{"3210", "tcp"}}}}},
        {"v(s)", {QVariant::fromValue(QDBusVariant(QStringLiteral("x")))}},
        {"v(u)", {QVariant::fromValue(QDBusVariant(3u))}},
        {"v(o)", {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath("/x"))))}},
        {"v(ay)", {QVariant::fromValue(QDBusVariant(QByteArray("x")))}},
        {"v(a{ss})", {QVariant::fromValue(QDBusVariant(QVariant::fromValue(TextMap{{"a", "b"}})))}},
        {"ss", {QStringLiteral("x"), QStringLiteral("y")}},
    };
}

// A service that answers every call on its objects with what the test chooses: by default the
// right answer, and for one call (named by its method, or "Get Name" for a property) the wrong
// one.
class AnsweringService : public QDBusVirtualObject
{
  public:
    // Keyed by the text callOf() gives. A call that is neither here nor the wrong one gets an
    // UnknownMethod error.
    QMap<QString, QVariantList> right;
    // Takes precedence over `right`, so a test can spoil one call and leave the map as it is.
    // While it is empty, every listed call gets its right answer.
    QString wrongCall;
    QVariantList wrongAnswer;
    // Every call in order of arrival, including those answered wrongly or with an error. Tests
    // clear it, or remember its size, to tell one round from the next.
    QStringList asked;

    // A property read carries the interface and then the property as arguments, so reading
    // Connectivity becomes "Get Connectivity". The interface is left out: properties of the same
    // name on two interfaces would share one answer.
    static QString callOf(const QDBusMessage &message)
    {
        if (message.member() == QLatin1String("Get"))
            return QStringLiteral("Get ") + message.arguments().value(1).toString();
        return message.member();
    }

    // Records the call before replying, so a test that sees its effect also finds it in `asked`.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString call = callOf(message);
        asked << call;
        if (call == wrongCall)
            connection.send(message.createReply(wrongAnswer));
        else if (right.contains(call))
            connection.send(message.createReply(right.value(call)));
        else
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), call));
        // Tells QtDBus that the message has been dealt with; one of the three branches has already
        // sent a reply or an error.
        return true;
    }

    QString introspect(const QString &) const override { return {}; }
};

// The service on a bus, under its name, for as long as the object lives.
class Served
{
  public:
    // An empty address means the session bus, any other is connected to directly. The connection
    // gets a name of its own, so closing it in the destructor leaves the connections of the code
    // under test alone. The service is held by reference and must outlive this object, which is
    // why tests declare it first.
    Served(const QString &address, const QString &name, const QString &path,
           AnsweringService &service)
        : name_(name), connection_(address.isEmpty()
                                       ? QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                       "stand-in " + name)
                                       : QDBusConnection::connectToBus(address, "stand-in " + name))
    {
        // The object is registered before the name: once the name is on the bus a client may call
        // at once and has to find the object there. SubPath lets one object answer for all paths
        // below it too, such as /org/freedesktop/NetworkManager/Devices/3.
        ok_ = connection_.isConnected() &&
              connection_.registerVirtualObject(path, &service, QDBusConnection::SubPath) &&
              connection_.registerService(name);
    }
    ~Served()
    {
        connection_.unregisterService(name_);
        QDBusConnection::disconnectFromBus("stand-in " + name_);
    }
    bool ok() const { return ok_; }

  private:
    QString name_;
    QDBusConnection connection_;
    bool ok_ = false;
};

// The warnings logged while the object lives.
class Warnings
{
  public:
    // Qt has one message handler for the whole process, and it is a plain function pointer. That
    // is why the list and its mutex are static, and why the previous handler is kept to be put
    // back.
    Warnings() { previous = qInstallMessageHandler(&Warnings::record); }
    ~Warnings() { qInstallMessageHandler(previous); }
    // Empties the list as it returns it, so each check sees only what was logged since the one
    // before. A round that leaves warnings untaken passes them on to the next.
    static QStringList take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(logged, {});
    }

  private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        // Only warnings are kept. Nothing is passed on to the previous handler, so other messages
        // are dropped while this object lives.
        if (type != QtWarningMsg)
            return;
        const std::lock_guard lock(mutex);
        logged << text;
    }
    // Qt calls the handler on whichever thread logs, so the list may be written while the test
    // takes it.
    static inline std::mutex mutex;
    static inline QStringList logged;
    QtMessageHandler previous;
};

// Both the call and the word "answered" must stand in the same warning; two warnings with one of
// them each do not count.
bool mentions(const QStringList &warnings, const QString &call)
{
    return std::any_of(warnings.cbegin(), warnings.cend(), [&](const QString &warning) {
        return warning.contains(call) && warning.contains("answered");
    });
}

// Each call with its right type, what the test names it in the log, and the shapes to try.
struct Call
{
    // The key as callOf() gives it, used both to choose the wrong answer and to look the call up
    // in `asked`.
    QString name;
    QString rightSignature;
    // The text expected in the warning. It can differ from `name`, because the log names a
    // property read only by "Get".
    QString logged;
};

// Leaves out the shape whose label equals the right one. For "s" that gives 15 of the 16; for
// "a{sv}", which is no label in the list, all 16 remain.
QList<Shape> wrongShapesFor(const Call &call)
{
    QList<Shape> wrong;
    for (const Shape &shape : shapes())
        if (shape.signature != call.rightSignature)
            wrong << shape;
    return wrong;
}

class WrongTypedAnswers : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test tries to connect
        // to an empty address, which Served would take for the session bus.
        ASSERT_FALSE(systemBus.address.isEmpty()) << "dbus-daemon is missing";
        shapes(); // registers the types
    }

    // Members are destroyed in reverse order: the message handler is restored first and the
    // private bus goes last.
    PrivateBus systemBus;
    QObject context;
    Warnings warnings;
};

} // namespace

TEST_F(WrongTypedAnswers, FirewalldsAnswersAreCheckedBeforeTheyAreRead)
{
    AnsweringService firewalld;
    // The empty zone for the interface makes the client go on to the default zone, "public". That
    // zone has port 22 and the ssh service, whose settings list no ports, so nothing in it opens
    // 3210.
    firewalld.right = {
        {"getZoneOfInterface", {QString()}},
        {"getDefaultZone", {QStringLiteral("public")}},
        {"getPorts", {QVariant::fromValue(QList<QStringList>{{"22", "tcp"}})}},
        {"getServices", {QStringList{"ssh"}}},
        {"getServiceSettings2", {QVariantMap{{"short", QStringLiteral("SSH")}}}},
        {"addPort", {QStringLiteral("public")}},
    };
    Served served(systemBus.address, "org.fedoraproject.FirewallD1",
                  "/org/fedoraproject/FirewallD1", firewalld);
    ASSERT_TRUE(served.ok());
    // Makes the asynchronous question synchronous by waiting until the callback has filled
    // `facts`.
    const auto ask = [&] {
        std::optional<FirewalldFacts> facts;
        Firewalld::ask(
            &context, systemBus.address, "eth0", 3210,
            [&](FirewalldFacts answer) { facts = answer; },
            std::chrono::milliseconds(scaled(10000)));
        EXPECT_TRUE(waitFor([&] { return facts.has_value(); }, 15000));
        // The fallback when no answer came is Known with the port open, the opposite of what the
        // wrong-answer rounds expect, so a missing callback cannot pass for a detected failure.
        return facts.value_or(FirewalldFacts{FirewalldFacts::State::Known, "none", true, "none"});
    };
    const auto open = [&] {
        std::optional<Firewalld::Opened> opened;
        Firewalld::openPort(
            &context, systemBus.address, "public", 3210,
            [&](Firewalld::Opened answer) { opened = answer; },
            std::chrono::milliseconds(scaled(10000)));
        EXPECT_TRUE(waitFor([&] { return opened.has_value(); }, 15000));
        // Falls back to Yes for the same reason: the rounds with a wrong answer expect Failed.
        return opened.value_or(Firewalld::Opened::Yes);
    };

    // The right answers: the zone is known, and it does not open the port; the port opens.
    const FirewalldFacts known = ask();
    EXPECT_EQ(known.state, FirewalldFacts::State::Known);
    EXPECT_EQ(known.zone, "public");
    EXPECT_FALSE(known.opensPort);
    // Pins the whole chain and its order. Each of the five calls is made, so each can be spoiled
    // in turn below.
    EXPECT_EQ(firewalld.asked, (QStringList{"getZoneOfInterface", "getDefaultZone", "getPorts",
                                            "getServices", "getServiceSettings2"}));
    EXPECT_EQ(open(), Firewalld::Opened::Yes);
    // Right answers log nothing. Taking the list here also gives the loops below a clean start.
    EXPECT_TRUE(Warnings::take().isEmpty());

    const QList<Call> questions{
        {"getZoneOfInterface", "s", "getZoneOfInterface"},
        {"getDefaultZone", "s", "getDefaultZone"},
        {"getPorts", "aas", "getPorts"},
        {"getServices", "as", "getServices"},
        {"getServiceSettings2", "a{sv}", "getServiceSettings2"},
    };
    // Four calls with 15 wrong shapes and one with 16 make 76 rounds. In each, only one call is
    // spoiled and the others still answer rightly.
    for (const Call &call : questions) {
        for (const Shape &shape : wrongShapesFor(call)) {
            SCOPED_TRACE(qPrintable(call.name + " answered " + shape.signature));
            firewalld.wrongCall = call.name;
            firewalld.wrongAnswer = shape.arguments;
            firewalld.asked.clear();
            const FirewalldFacts facts = ask();
            // Shows that the client got as far as the spoiled call; otherwise NoAnswer might come
            // from an earlier step.
            EXPECT_TRUE(firewalld.asked.contains(call.name));
            EXPECT_EQ(facts.state, FirewalldFacts::State::NoAnswer);
            EXPECT_FALSE(facts.opensPort);
            EXPECT_TRUE(mentions(Warnings::take(), call.logged));
        }
    }
    for (const Shape &shape : wrongShapesFor({"addPort", "s", "addPort"})) {
        SCOPED_TRACE(qPrintable("addPort answered " + shape.signature));
        firewalld.wrongCall = "addPort";
        firewalld.wrongAnswer = shape.arguments;
        EXPECT_EQ(open(), Firewalld::Opened::Failed);
        EXPECT_TRUE(mentions(Warnings::take(), "addPort"));
    }
}

TEST_F(WrongTypedAnswers, NetworkManagersAnswersAreCheckedBeforeTheyAreRead)
{
    AnsweringService manager;
    // The Wi-Fi name takes three steps: the device for the interface, that device's access point,
    // and the access point's Ssid. Property values are wrapped in a QDBusVariant because Get
    // returns a variant, while GetDeviceByIpIface returns a bare object path.
    manager.right = {
        {"Get Connectivity", {QVariant::fromValue(QDBusVariant(4u))}},
        {"GetDeviceByIpIface",
         {QVariant::fromValue(QDBusObjectPath("/org/freedesktop/NetworkManager/Devices/3"))}},
        {"Get ActiveAccessPoint",
         {QVariant::fromValue(QDBusVariant(QVariant::fromValue(
             QDBusObjectPath("/org/freedesktop/NetworkManager/AccessPoint/7"))))}},
        {"Get Ssid", {QVariant::fromValue(QDBusVariant(QByteArray("Zaal 2")))}},
    };
    Served served(systemBus.address, "org.freedesktop.NetworkManager",
                  "/org/freedesktop/NetworkManager", manager);
    ASSERT_TRUE(served.ok());
    const auto connectivity = [&] {
        // The outer optional says whether the callback ran, the inner one is its answer. With a
        // single optional, "no connectivity known" would look the same as "not answered yet".
        std::optional<std::optional<Connectivity>> answer;
        NetworkFacts::askConnectivity(
            &context, systemBus.address, [&](std::optional<Connectivity> value) { answer = value; },
            std::chrono::milliseconds(scaled(10000)));
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }, 15000));
        // Without a callback this gives Full, which fails the rounds below that expect nullopt.
        // The text in wifiName() does the same.
        return answer.value_or(Connectivity::Full);
    };
    const auto wifiName = [&] {
        std::optional<std::optional<QByteArray>> answer;
        WifiNetworkName::ask(
            &context, "wlan0", systemBus.address,
            [&](std::optional<QByteArray> ssid) { answer = ssid; },
            std::chrono::milliseconds(scaled(10000)));
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }, 15000));
        return answer.value_or(QByteArray("no answer"));
    };

    EXPECT_EQ(connectivity(), Connectivity::Full);
    EXPECT_EQ(wifiName(), QByteArray("Zaal 2"));
    EXPECT_TRUE(Warnings::take().isEmpty());

    for (const Shape &shape : wrongShapesFor({"Get Connectivity", "v(u)", ""})) {
        SCOPED_TRACE(qPrintable("Connectivity answered " + shape.signature));
        manager.wrongCall = "Get Connectivity";
        manager.wrongAnswer = shape.arguments;
        EXPECT_EQ(connectivity(), std::nullopt);
        EXPECT_TRUE(mentions(Warnings::take(), "NetworkManager's Connectivity"));
    }
    // Both property reads are logged as "NetworkManager's Get", so the warning alone cannot tell
    // them apart; the check on `asked` shows that the spoiled one was reached.
    const QList<Call> questions{
        {"GetDeviceByIpIface", "o", "NetworkManager's GetDeviceByIpIface"},
        {"Get ActiveAccessPoint", "v(o)", "NetworkManager's Get"},
        {"Get Ssid", "v(ay)", "NetworkManager's Get"},
    };
    for (const Call &call : questions) {
        for (const Shape &shape : wrongShapesFor(call)) {
            SCOPED_TRACE(qPrintable(call.name + " answered " + shape.signature));
            manager.wrongCall = call.name;
            manager.wrongAnswer = shape.arguments;
            manager.asked.clear();
            EXPECT_EQ(wifiName(), std::nullopt);
            EXPECT_TRUE(manager.asked.contains(call.name));
            EXPECT_TRUE(mentions(Warnings::take(), call.logged));
        }
    }
}

TEST_F(WrongTypedAnswers, ANotificationAnsweredWithTheWrongTypeIsLogged)
{
    AnsweringService notifications;
    notifications.right = {{"Notify", {5u}}};
    Served served(QString(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                  notifications);
    ASSERT_TRUE(served.ok());
    const auto notify = [&] {
        const qsizetype before = notifications.asked.size();
        DesktopNotifications::notify("De server is gestopt", "Velkora");
        EXPECT_TRUE(waitFor([&] { return notifications.asked.size() > before; }));
    };
    for (const Shape &shape : wrongShapesFor({"Notify", "u", ""})) {
        SCOPED_TRACE(qPrintable("Notify answered " + shape.signature));
        // One answer of the right type, then one of the wrong: they come in that order, and
        // only the second is logged.
        notifications.wrongCall.clear();
        notify();
        notifications.wrongCall = "Notify";
        notifications.wrongAnswer = shape.arguments;
        notify();
        // The reply is handled some time after notify() returns, so this polls. Each take()
        // empties the list, and gathering the pieces keeps an earlier warning from being lost
        // between polls.
        QStringList logged;
        EXPECT_TRUE(waitFor([&] {
            logged << Warnings::take();
            return mentions(logged, "Notify");
        }));
        // Exactly one: a second would mean that the right answer had been logged as well.
        EXPECT_EQ(logged.filter("Notify").size(), 1) << qPrintable(logged.join('\n'));
    }
}

TEST_F(WrongTypedAnswers, ATrayWatcherAnsweringWithTheWrongTypeHasNotTakenTheItem)
{
    AnsweringService watcher;
    // The right answer to this call is a reply without arguments, so the 15 other shapes are wrong
    // because they carry something.
    watcher.right = {{"RegisterStatusNotifierItem", {}}};
    Served served(QString(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher);
    ASSERT_TRUE(served.ok());
    QMenu menu;
    menu.addAction("Open Velkora");
    {
        // The block ends this tray's life before the rounds with wrong answers start, so its calls
        // do not count in theirs.
        std::unique_ptr<StatusNotifierTray> tray(
            StatusNotifierTray::createIfNeeded(&menu, nullptr));
        ASSERT_TRUE(tray);
        EXPECT_TRUE(waitFor([&] { return tray->watcherPresent(); }));
        EXPECT_TRUE(Warnings::take().isEmpty());
    }
    for (const Shape &shape : wrongShapesFor({"RegisterStatusNotifierItem", "", ""})) {
        SCOPED_TRACE(qPrintable("RegisterStatusNotifierItem answered " + shape.signature));
        watcher.wrongCall = "RegisterStatusNotifierItem";
        watcher.wrongAnswer = shape.arguments;
        // Cleared before the tray is made, so the count of two below consists of calls made from
        // here on.
        watcher.asked.clear();
        std::unique_ptr<StatusNotifierTray> tray(
            StatusNotifierTray::createIfNeeded(&menu, nullptr));
        ASSERT_TRUE(tray);
        // Not taken: asked again, as after a refusal, and Qt's own icon may stand in later.
        EXPECT_TRUE(waitFor([&] { return watcher.asked.size() >= 2; }));
        EXPECT_FALSE(tray->watcherPresent());
        EXPECT_TRUE(mentions(Warnings::take(), "RegisterStatusNotifierItem"));
    }
}
