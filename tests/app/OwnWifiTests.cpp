// The own Wi-Fi, started from the checklist and stopped from the window as the user does, against
// a stand-in NetworkManager on a private bus that answers every message itself: what it is sent,
// what it tells, and what it does wrong.
#include "LaunchedController.h"
#include "NamespacePhone.h"
#include "PrivateBus.h"
#include "PrivateNetwork.h"
#include "QrDecoder.h"
#include "core/network/ParticipantChecklist.h"
#include "core/network/QrCode.h"
#include "network/OwnWifi.h"
#include "ui/CardParts.h"
#include "ui/LinkLabel.h"

#include <QAbstractButton>
#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velkora;
using namespace testing_support;

namespace {

// This one string serves as the bus name, as the manager's interface and as the prefix of the
// device interface. The object paths below all lie under managerPath, so a single registration
// with SubPath catches calls to each of them.
const QString nm = "org.freedesktop.NetworkManager";
const QString managerPath = "/org/freedesktop/NetworkManager";
const QString wifiPath = "/org/freedesktop/NetworkManager/Devices/3";
const QString wiredPath = "/org/freedesktop/NetworkManager/Devices/4";
const QString activePath = "/org/freedesktop/NetworkManager/ActiveConnection/12";
const QString ip4Path = "/org/freedesktop/NetworkManager/IP4Config/9";

// Properties.Get returns a D-Bus variant, so the value has to travel inside a QDBusVariant. Sent
// bare, a uint would go out with signature "u" where the reader expects "v".
QVariant wrapped(const QVariant &value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

// NetworkManager as far as the own Wi-Fi asks it; each answer's shape is the test's to choose.
class StandInNetworkManager : public QDBusVirtualObject
{
  public:
    // Filled by aggregate initialisation, so the order of the fields matters: {wiredPath, 1,
    // "eth0", 0, true} gives path, type, interface, capabilities, connected. {wifiPath} alone sets
    // the path and keeps the defaults, which describe an idle Wi-Fi device.
    struct Device
    {
        QString path;
        uint type = 2;
        QString interfaceName = "wlan0";
        uint capabilities = 0x80 | 0x4;
        // Decides the ActiveConnection that GetAll tells: "/ac/1" when true, and "/" when false,
        // which is how D-Bus writes "no object".
        bool connected = false;
    };
    // The usual computer: a Wi-Fi device that carries no connection and a wired one that does, so
    // a start takes nothing away and needs no confirmation.
    QList<Device> devices{{wifiPath}, {wiredPath, 1, "eth0", 0, true}};
    // Accept answers with the new paths, Refuse with a PermissionDenied error. Silent records the
    // call and sends nothing, so the caller is left to its own time limit.
    enum class Start { Accept, Refuse, Silent };
    Start start = Start::Accept;
    // Makes GetDevices answer with one string of 100,000 characters where a list of object paths
    // belongs.
    bool devicesWrongType = false;
    // The number of made-up paths added after the real ones in GetDevices. They have no entry in
    // devices, so reading a property of one gives an error reply.
    int extraDevices = 0;
    // What a read of the active connection's State returns: 1 while activating, 2 once on. A test
    // sets it before it sends the matching signal, so that a client that reads after the signal
    // hears the same thing.
    uint activeState = 1;
    QString address = "10.42.0.1";

    // What it was sent.
    QList<QDBusMessage> starts;
    // The paths from the DeactivateConnection calls, in order of arrival.
    QStringList deactivated;
    // Counts the reads of State. Above zero it tells a test that the client is listening; a
    // StateChanged sent before that could be missed.
    int stateAsked = 0;

    void reset()
    {
        devices = {{wifiPath}, {wiredPath, 1, "eth0", 0, true}};
        start = Start::Accept;
        devicesWrongType = false;
        extraDevices = 0;
        activeState = 1;
        starts.clear();
        deactivated.clear();
        stateAsked = 0;
    }

    // Serves the manager, the devices, the active connection and the IP configuration from one
    // place, told apart by path and member. True means the message was dealt with, also when
    // nothing was sent back, as for Silent; false leaves it to QtDBus as unhandled.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QString path = message.path();
        const auto reply = [&](const QVariantList &values) {
            QDBusMessage answer = message.createReply(values);
            connection.send(answer);
        };
        if (path == managerPath && member == "GetDevices") {
            // The comma runs the reply first and then makes true the value returned.
            if (devicesWrongType)
                return reply({QString(100000, 'x')}), true;
            QList<QDBusObjectPath> paths;
            for (const Device &device : devices)
                paths << QDBusObjectPath(device.path);
            // Added after the real devices, so with extraDevices at 10,000 and the two usual
            // devices the answer holds 10,002 paths, the usable Wi-Fi first.
            for (int i = 0; i < extraDevices; ++i)
                paths << QDBusObjectPath(
                    QString("/org/freedesktop/NetworkManager/Devices/x%1").arg(i));
            return reply({QVariant::fromValue(paths)}), true;
        }
        if (path == managerPath && member == "AddAndActivateConnection2") {
            // Recorded before the answer is chosen, so a refused or unanswered start counts as
            // sent too and the helpers that wait for it work for all three kinds.
            starts << message;
            if (start == Start::Silent)
                return true;
            if (start == Start::Refuse) {
                connection.send(message.createErrorReply(
                    "org.freedesktop.NetworkManager.PermissionDenied", "Not authorized"));
                return true;
            }
            // Three values in NetworkManager's order: the stored connection, the active connection
            // and a map of results. The second is the path that the State reads, the StateChanged
            // signals and DeactivateConnection are about afterwards.
            reply(
                {QVariant::fromValue(QDBusObjectPath("/org/freedesktop/NetworkManager/Settings/8")),
                 QVariant::fromValue(QDBusObjectPath(activePath)), QVariantMap()});
            return true;
        }
        // Records and agrees, no more: no StateChanged follows, and activeState keeps its value.
        // What a test sees after a stop therefore comes from the client acting on this reply.
        if (path == managerPath && member == "DeactivateConnection") {
            deactivated << message.arguments().value(0).value<QDBusObjectPath>().path();
            reply({});
            return true;
        }
        // Refused for whatever interface is named, so a caller learns nothing about a device this
        // way.
        if (path == managerPath && member == "GetDeviceByIpIface") {
            connection.send(message.createErrorReply("org.freedesktop.NetworkManager.UnknownDevice",
                                                     "No such device"));
            return true;
        }
        if (message.interface() == "org.freedesktop.DBus.Properties") {
            // Get carries an interface and a property name, GetAll just the interface. In that
            // case value(1) is past the end and name is simply empty.
            const QString interface = message.arguments().value(0).toString();
            const QString name = message.arguments().value(1).toString();
            // A device that matches the path but not the question falls out of the loop and ends
            // at the InvalidArgs reply below, as does a path that belongs to no device.
            for (const Device &device : devices) {
                if (device.path != path)
                    continue;
                if (member == "GetAll" && interface == nm + ".Device") {
                    QVariantMap values{
                        {"DeviceType", device.type},
                        {"Interface", device.interfaceName},
                        {"ActiveConnection",
                         QVariant::fromValue(QDBusObjectPath(device.connected ? "/ac/1" : "/"))}};
                    return reply({values}), true;
                }
                if (member == "Get" && name == "WirelessCapabilities")
                    return reply({wrapped(device.capabilities)}), true;
                if (member == "Get" && name == "Ip4Config")
                    return reply({wrapped(QVariant::fromValue(QDBusObjectPath(ip4Path)))}), true;
            }
            if (path == activePath && member == "Get" && name == "State") {
                // Asked once the client follows the active connection's signals.
                ++stateAsked;
                return reply({wrapped(activeState)}), true;
            }
            if (path == ip4Path && member == "Get" && name == "AddressData") {
                // AddressData is an array of maps, "aa{sv}", built by hand here: beginArray names
                // the element type and each map is then streamed in. The prefix is written 24u
                // because the property holds an unsigned number; a plain 24 would go out as a
                // signed one.
                QDBusArgument data;
                data.beginArray(QMetaType::fromType<QVariantMap>());
                data << QVariantMap{{"address", address}, {"prefix", 24u}};
                data.endArray();
                return reply({wrapped(QVariant::fromValue(data))}), true;
            }
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs",
                                                     "No such property"));
            return true;
        }
        return false;
    }

    QString introspect(const QString &) const override { return {}; }
};

// firewalld as far as the checklist asks it: NetworkManager's zone for the hotspot's interface,
// "public" for the rest, no ports open anywhere.
class StandInFirewalld : public QDBusVirtualObject
{
  public:
    // The interfaces whose zone was asked for, in order, so that a test can tell the latest
    // question from those before it.
    QStringList zonesAskedFor;
    // The full arguments of each addPort call; the zone is the first of them.
    QList<QVariantList> added;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const auto reply = [&](const QVariant &value) {
            connection.send(message.createReply(value));
        };
        if (member == "getZoneOfInterface") {
            const QString name = message.arguments().value(0).toString();
            zonesAskedFor << name;
            // The zone depends on the interface name alone. A checklist that asks about another
            // interface gets "public", which is how a test notices that it looked in the wrong
            // place.
            reply(name == "wlan0" ? "nm-shared" : "public");
        } else if (member == "getDefaultZone") {
            reply(QString("public"));
        } else if (member == "getPorts") {
            reply(QVariant::fromValue(QList<QStringList>()));
        } else if (member == "getServices") {
            reply(QStringList());
        } else if (member == "addPort") {
            // Keeps the arguments and returns the zone, as firewalld does on success.
            added << message.arguments();
            reply(message.arguments().value(0));
        } else {
            return false;
        }
        return true;
    }

    QString introspect(const QString &) const override { return {}; }
};

// Collects what goes through Qt's logging for as long as it lives, then puts the earlier handler
// back. Messages are not passed on to that handler, so they do not appear in the test's output
// meanwhile.
struct RecordedLog
{
    RecordedLog()
    {
        // Emptied first, since the list is shared by the whole process and would still hold the
        // lines of an earlier recording.
        lines().clear();
        previous = qInstallMessageHandler(record);
    }
    ~RecordedLog() { qInstallMessageHandler(previous); }
    static void record(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        lines() << text;
    }
    // A static list, because a Qt message handler is a plain function without an object to reach a
    // member through.
    static QStringList &lines()
    {
        static QStringList recorded;
        return recorded;
    }
    QtMessageHandler previous = nullptr;
};

} // namespace

class OwnWifiTest : public OneNetworkController
{
  public:
    void SetUp() override
    {
        // Comes before the base SetUp so that nothing started there can pick up a name or
        // passphrase left behind by an earlier run.
        forgetCredentials();
        OneNetworkController::SetUp();
        // A skip or a failed ASSERT in the base SetUp returns from that function alone, so it is
        // checked here before app is touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon is missing";
        panel = app->participantPanel;
        ASSERT_TRUE(panel->ownWifi);
        wifi = panel->ownWifi;
        // The panel asks firewalld and NetworkManager for the checklist, and the own Wi-Fi has a
        // bus address of its own. All three are pointed at the private bus, so that the tests do
        // not reach the machine's real services.
        panel->firewalldBus = bus.address;
        panel->networkManagerBus = bus.address;
        panel->checklistAnswerLimit = std::chrono::milliseconds(scaled(10000));
        panel->checklistRefresh = std::chrono::hours(1);
        // A path in the temporary directory where nothing is written, so the firewall settings of
        // the machine running the test do not count.
        panel->ufwConfigurationPath = files.filePath("ufw.conf");
        wifi->networkManagerBus = bus.address;
        wifi->answerLimit = std::chrono::milliseconds(scaled(10000));
        showRunningOnNetworks("http://127.0.0.1:3210/join", {{"port", 3210}});
    }

    void TearDown() override
    {
        // panel is a QPointer, so it is null both after a skipped SetUp and once a test has
        // destroyed the controller.
        if (panel && panel->checklistPanel)
            delete panel->checklistPanel;
        // One test destroys the controller to see what happens at its end. The base TearDown gets
        // a new one in its place, so that it finds a controller as after the other tests.
        if (!app.controller)
            app.controller = std::make_unique<VelkoraController>(runtime.root());
        if (standIn.isConnected()) {
            standIn.unregisterService(nm);
            standIn.unregisterObject(managerPath, QDBusConnection::UnregisterTree);
        }
        QDBusConnection::disconnectFromBus("nm-stand-in");
        OneNetworkController::TearDown();
        forgetCredentials();
    }

    // Static because OwnWifiNetwork, which does not derive from this fixture, uses it as well.
    static void forgetCredentials()
    {
        QSettings().remove("VelkoraOwnWifiName");
        QSettings().remove("VelkoraOwnWifiPassphrase");
    }

    // The object is registered before the name. A client that watches for NetworkManager may call
    // it the moment the name appears, and must then find something that answers.
    void serveNetworkManager()
    {
        standIn = QDBusConnection::connectToBus(bus.address, "nm-stand-in");
        ASSERT_TRUE(standIn.isConnected());
        ASSERT_TRUE(standIn.registerVirtualObject(managerPath, &manager, QDBusConnection::SubPath));
        ASSERT_TRUE(standIn.registerService(nm));
    }

    // Tells the active connection's state, as NetworkManager signals it.
    void tellState(uint state, uint reason, QDBusConnection *from = nullptr,
                   const QString &path = activePath)
    {
        // State and reason go out as two unsigned numbers. With from another connection sends the
        // same signal, and with path it concerns another active connection; both serve to check
        // what the client ignores.
        QDBusMessage signal = QDBusMessage::createSignal(
            path, "org.freedesktop.NetworkManager.Connection.Active", "StateChanged");
        signal << state << reason;
        (from ? *from : standIn).send(signal);
    }

    // Returns null when the checklist is closed or the button is absent or hidden, so a test can
    // use it both to click and to show that something is not offered. isHidden looks at the
    // button's own state, whether or not the window is on screen.
    QPushButton *checklistButton(const QString &text) const
    {
        if (!panel->checklistPanel)
            return nullptr;
        for (QPushButton *button : panel->checklistPanel->findChildren<QPushButton *>())
            if (button->text() == text && !button->isHidden())
                return button;
        return nullptr;
    }

    // Takes hidden labels along too; used to look for a reason and to explain a failed
    // expectation.
    QStringList checklistTexts() const
    {
        QStringList texts;
        if (panel->checklistPanel)
            for (const QLabel *label : panel->checklistPanel->findChildren<QLabel *>())
                texts << label->text();
        return texts;
    }

    // Opens the checklist and waits until NetworkManager said whether a start can be offered.
    void openChecklist()
    {
        panel->whyNobody->click();
        ASSERT_TRUE(panel->checklistPanel);
        ASSERT_TRUE(waitFor([&] { return wifi->availabilityKnown() && !panel->checklistGathering; },
                            30000));
        // Lets updates still in the event queue reach the checklist before its buttons are looked
        // up.
        QCoreApplication::processEvents();
    }

    // Starts the own Wi-Fi from the checklist's guest-network item.
    void startFromChecklist()
    {
        // A failed ASSERT in openChecklist ends that helper and not this one. The lookup of the
        // button then decides: no checklist means no button, and the ASSERT on it stops here.
        openChecklist();
        QPushButton *start = checklistButton("Start eigen wifi");
        ASSERT_TRUE(start) << checklistTexts().join(" | ").toStdString();
        start->click();
        ASSERT_TRUE(waitFor([&] { return !manager.starts.isEmpty(); }, 20000))
            << "NetworkManager was never asked";
    }

    // Starts it and lets NetworkManager say that it is on.
    void startAndActivate()
    {
        // The order counts: wait until the client has read State, change the stored state, then
        // send the signal. The address seen at the end was fetched by the client through Ip4Config
        // and AddressData, so the whole path has run by then.
        startFromChecklist();
        ASSERT_TRUE(waitFor([&] { return manager.stateAsked > 0; }));
        manager.activeState = 2;
        tellState(2, 0);
        ASSERT_TRUE(waitFor([&] { return panel->hotspotAddress() == "10.42.0.1"; }, 20000));
    }

    // Empty both when there is no note yet and when it is hidden, so an empty result means that
    // the user sees no message.
    QString noteText() const
    {
        return wifi->note && !wifi->note->isHidden() ? wifi->note->text() : QString();
    }

    PrivateBus bus;
    // Declared before standIn and so destroyed after it: the connection that hands messages to
    // this object goes first.
    StandInNetworkManager manager;
    // QDBusConnection has no default constructor. The empty name gives one that is not connected,
    // which TearDown and the repeated setups recognise by isConnected().
    QDBusConnection standIn{QString()};
    QTemporaryDir files;
    // QPointers, since the controller owns these objects and a test may destroy it early; they
    // then become null instead of dangling.
    QPointer<ParticipantPanel> panel;
    QPointer<OwnWifi> wifi;
};

TEST_F(OwnWifiTest, StartsWithTheExactSettingsFollowsTheAddressAndStops)
{
    serveNetworkManager();
    // Starts before the first click, so the check at the end of the test covers the start, the
    // activation and the stop.
    RecordedLog log;
    startFromChecklist();

    const QDBusMessage sent = manager.starts.constFirst();
    // The whole signature is compared first, because the casts and indexes below rely on these
    // four arguments in this order.
    ASSERT_EQ(sent.signature(), "a{sa{sv}}ooa{sv}");
    qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    const auto settings = qdbus_cast<QMap<QString, QVariantMap>>(sent.arguments().at(0));
    const QString name = wifi->name();
    const QString password = wifi->passphrase();
    EXPECT_TRUE(isHotspotName(name)) << name.toStdString();
    EXPECT_TRUE(isHotspotPassphrase(password));
    // QMap sorts its keys, hence the alphabetical list. Comparing it whole also catches a section
    // too many.
    EXPECT_EQ(settings.keys(), (QStringList{"802-11-wireless", "802-11-wireless-security",
                                            "connection", "ipv4", "ipv6"}));
    const QVariantMap connection = settings.value("connection");
    EXPECT_EQ(connection.value("type").toString(), "802-11-wireless");
    EXPECT_FALSE(connection.value("autoconnect").toBool());
    // The type is checked as well, since toBool() is false for a missing value and for the text
    // "false" too.
    EXPECT_EQ(connection.value("autoconnect").typeId(), QMetaType::Bool);
    const QStringList permissions = connection.value("permissions").toStringList();
    ASSERT_EQ(permissions.size(), 1);
    EXPECT_TRUE(permissions.constFirst().startsWith("user:"));
    // "user:" is five characters long, so a longer entry means that a user name follows it.
    EXPECT_GT(permissions.constFirst().size(), 5);
    const QVariantMap wireless = settings.value("802-11-wireless");
    EXPECT_EQ(wireless.value("mode").toString(), "ap");
    // An SSID is a row of bytes to NetworkManager, not text. A QString here would be sent with
    // signature "s" instead of "ay".
    EXPECT_EQ(wireless.value("ssid").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(wireless.value("ssid").toByteArray(), name.toUtf8());
    EXPECT_EQ(wireless.value("band").toString(), "bg");
    const QVariantMap security = settings.value("802-11-wireless-security");
    EXPECT_EQ(security.value("key-mgmt").toString(), "wpa-psk");
    EXPECT_EQ(security.value("proto").toStringList(), QStringList{"rsn"});
    EXPECT_EQ(security.value("pairwise").toStringList(), QStringList{"ccmp"});
    EXPECT_EQ(security.value("group").toStringList(), QStringList{"ccmp"});
    EXPECT_EQ(security.value("psk").toString(), password);
    EXPECT_EQ(settings.value("ipv4").value("method").toString(), "shared");
    EXPECT_EQ(settings.value("ipv6").value("method").toString(), "ignore");
    EXPECT_EQ(sent.arguments().at(1).value<QDBusObjectPath>().path(), wifiPath);
    // "/" names no specific object and leaves that choice to NetworkManager.
    EXPECT_EQ(sent.arguments().at(2).value<QDBusObjectPath>().path(), "/");
    const auto options = qdbus_cast<QVariantMap>(sent.arguments().at(3));
    // "volatile" keeps the connection in memory and lets it vanish once it is no longer active.
    // "dbus-client" ties the activation to the bus connection that asked for it, so it ends when
    // that connection closes.
    EXPECT_EQ(options, (QVariantMap{{"persist", QString("volatile")},
                                    {"bind-activation", QString("dbus-client")}}));

    // Activating, then on: the window names it, the link and the card move to its address.
    ASSERT_TRUE(waitFor([&] { return manager.stateAsked > 0; }));
    // State is still 1 here: the window tells of the start, but the card offers no Wi-Fi code for
    // a network that phones cannot find yet.
    EXPECT_EQ(wifi->wifiLine->text(), "Eigen wifi start…");
    EXPECT_TRUE(panel->cardLines().wifiCode.isEmpty());
    manager.activeState = 2;
    tellState(2, 0);
    ASSERT_TRUE(waitFor([&] { return app->link->text() == "http://10.42.0.1:3210/join"; }, 20000))
        << app->link->text().toStdString();
    EXPECT_EQ(wifi->wifiLine->text(),
              QString("Eigen wifi: %1 · wachtwoord %2").arg(name, password));
    EXPECT_FALSE(wifi->stopButton->isHidden());
    EXPECT_EQ(wifi->stopButton->text(), "Stop eigen wifi");
    const ParticipantPanel::CardLines card = panel->cardLines();
    EXPECT_EQ(card.connectStep, "1. Verbind met wifi " + name);
    EXPECT_EQ(card.wifiCode, QString("WIFI:T:WPA;S:%1;P:%2;H:false;;").arg(name, password));
    EXPECT_EQ(card.joinStep, "2. Scan de code om mee te doen");
    EXPECT_EQ(card.mobileData,
              "Zet mobiele data uit als je telefoon vraagt of je verbonden wilt blijven");
    EXPECT_EQ(panel->hotspotInterface(), "wlan0");

    // The stop button ends it; the link goes back to the network it was on.
    wifi->stopButton->click();
    ASSERT_TRUE(waitFor([&] { return !manager.deactivated.isEmpty(); }));
    EXPECT_EQ(manager.deactivated, QStringList{activePath});
    ASSERT_TRUE(waitFor([&] { return !wifi->isOn(); }));
    // Waited for separately, because the link may follow a moment after the own Wi-Fi reports that
    // it is off.
    ASSERT_TRUE(waitFor([&] { return app->link->text() != "http://10.42.0.1:3210/join"; }));
    EXPECT_TRUE(wifi->wifiLine->parentWidget()->isHidden());
    EXPECT_TRUE(panel->cardLines().wifiCode.isEmpty());
    EXPECT_TRUE(noteText().isEmpty()) << noteText().toStdString();

    for (const QString &line : RecordedLog::lines())
        EXPECT_FALSE(line.contains(password))
            << "the passphrase in the log: " << line.toStdString();
}

TEST_F(OwnWifiTest, WithoutAWifiThatCanBeAnAccessPointTheReasonIsToldInsteadOfTheStart)
{
    // The same reason is expected in three places: as a text in the checklist, in unavailable, and
    // as the note when a start is tried all the same.
    struct Case
    {
        const char *name;
        QList<StandInNetworkManager::Device> devices;
        QString reason;
    };
    const QList<Case> cases{
        {"no Wi-Fi device", {{wiredPath, 1, "eth0", 0, true}}, "Deze computer heeft geen wifi"},
        {"a Wi-Fi device without AP mode",
         {{wifiPath, 2, "wlan0", 0x4, false}, {wiredPath, 1, "eth0", 0, true}},
         "De wifi van deze computer kan geen hotspot maken"},
    };
    serveNetworkManager();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager.devices = c.devices;
        // The old checklist goes first, so that openChecklist builds one that looks at the devices
        // of this case.
        if (panel->checklistPanel)
            delete panel->checklistPanel;
        openChecklist();
        ASSERT_TRUE(waitFor([&] { return checklistTexts().contains(c.reason); }))
            << checklistTexts().join(" | ").toStdString();
        EXPECT_EQ(checklistButton("Start eigen wifi"), nullptr);
        EXPECT_EQ(wifi->unavailable, c.reason);
        // Asked anyway (as from an old window), it says so and asks NetworkManager nothing.
        wifi->start();
        ASSERT_TRUE(waitFor([&] { return noteText() == c.reason; })) << noteText().toStdString();
        EXPECT_TRUE(manager.starts.isEmpty());
    }
}

TEST_F(OwnWifiTest, EveryFailureIsToldInPlainWordsAndTheLinkGoesBack)
{
    struct Case
    {
        const char *name;
        std::function<void(OwnWifiTest &)> arrange;
        std::function<void(OwnWifiTest &)> act;
        QString note;
    };
    const QList<Case> cases{
        {"a refusal by polkit",
         [](OwnWifiTest &t) { t.manager.start = StandInNetworkManager::Start::Refuse; },
         [](OwnWifiTest &t) { t.startFromChecklist(); },
         "Je mag hier geen eigen wifi maken; een beheerder kan het toestaan in polkit "
         "(org.freedesktop.NetworkManager.network-control en settings.modify.own)."},
        {"an activation that fails with its reason", [](OwnWifiTest &) {},
         [](OwnWifiTest &t) {
             t.startFromChecklist();
             // The failure is signalled once the client has read State; sent earlier it could pass
             // unnoticed and the case would wait for a note in vain.
             ASSERT_TRUE(waitFor([&] { return t.manager.stateAsked > 0; }));
             // State 4 is "deactivated" and reason 6 a connection that timed out; the note has to
             // put that reason into words.
             t.tellState(4, 6);
         },
         "De eigen wifi startte niet: het wifi-apparaat reageerde niet op tijd."},
        {"the device removed while on", [](OwnWifiTest &) {},
         [](OwnWifiTest &t) {
             t.startAndActivate();
             QDBusMessage removed = QDBusMessage::createSignal(managerPath, nm, "DeviceRemoved");
             removed << QVariant::fromValue(QDBusObjectPath(wifiPath));
             t.standIn.send(removed);
         },
         "De eigen wifi stopte: het wifi-apparaat is weg."},
        {"NetworkManager leaving the bus", [](OwnWifiTest &) {},
         [](OwnWifiTest &t) {
             t.startAndActivate();
             // Gives up the name while the connection and its objects stay, so the loss of the
             // name is what the client has to go by.
             t.standIn.unregisterService(nm);
         },
         "De eigen wifi stopte: NetworkManager stopte."},
        {"a start past the time limit",
         [](OwnWifiTest &t) {
             t.manager.start = StandInNetworkManager::Start::Silent;
             // Cut to 300 ms so that the case does not sit out the usual ten seconds; the loop
             // sets the normal limit again before each arrange.
             t.wifi->answerLimit = std::chrono::milliseconds(300);
         },
         [](OwnWifiTest &t) { t.startFromChecklist(); },
         "De eigen wifi startte niet: NetworkManager antwoordde niet op tijd."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a NetworkManager and a client of its own.
        delete wifi->client;
        if (panel->checklistPanel)
            delete panel->checklistPanel;
        // Before arrange, which would otherwise be undone.
        manager.reset();
        if (standIn.isConnected())
            standIn.unregisterService(nm);
        standIn.unregisterObject(managerPath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus("nm-stand-in");
        wifi->answerLimit = std::chrono::milliseconds(scaled(10000));
        serveNetworkManager();
        c.arrange(*this);
        c.act(*this);
        // The ASSERTs inside act end just the lambda or helper they stand in. This stops the test
        // at the case that failed instead of going on to its note.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] { return noteText() == c.note; }, 20000))
            << noteText().toStdString();
        EXPECT_FALSE(wifi->isOn());
        EXPECT_TRUE(panel->hotspotAddress().isEmpty());
        // In the cases that fail before activation the link has not moved and this holds at once;
        // in the others it waits for the link to go back.
        EXPECT_TRUE(waitFor([&] { return !app->link->text().contains("10.42.0.1"); }));
    }
}

TEST_F(OwnWifiTest, SignalsFromAnotherSenderOrForOtherObjectsChangeNothing)
{
    serveNetworkManager();
    startAndActivate();
    // A second connection under its own name, with another unique name on the bus. Its signals
    // copy path, interface and member exactly, so the sender is the one thing that gives them
    // away.
    QDBusConnection impostor = QDBusConnection::connectToBus(bus.address, "nm-impostor");
    ASSERT_TRUE(impostor.isConnected());
    // Another peer says ours ended, or that our device went; NetworkManager says another ended.
    tellState(4, 2, &impostor);
    QDBusMessage removed = QDBusMessage::createSignal(managerPath, nm, "DeviceRemoved");
    removed << QVariant::fromValue(QDBusObjectPath(wifiPath));
    impostor.send(removed);
    tellState(4, 2, nullptr, "/org/freedesktop/NetworkManager/ActiveConnection/99");
    // A signal of the wrong shape from NetworkManager itself.
    QDBusMessage wrong = QDBusMessage::createSignal(
        activePath, "org.freedesktop.NetworkManager.Connection.Active", "StateChanged");
    // One long string where two unsigned numbers belong; the client must pass over it without
    // taking it for a state.
    wrong << QString(100000, 'x');
    standIn.send(wrong);
    // Then something that counts, so that the others surely came before it.
    QDBusMessage otherDevice = QDBusMessage::createSignal(managerPath, nm, "DeviceRemoved");
    otherDevice << QVariant::fromValue(QDBusObjectPath(wiredPath));
    standIn.send(otherDevice);
    tellState(2, 0);
    // A round trip through the bus after them all: by its answer, they were all delivered.
    QDBusMessage ping = QDBusMessage::createMethodCall(nm, managerPath, nm, "GetDevices");
    QDBusPendingCall pong = impostor.asyncCall(ping, scaled(5000));
    ASSERT_TRUE(waitFor([&] { return pong.isFinished(); }));
    ASSERT_FALSE(pong.isError());
    // Delivered is not yet handled: this gives the application up to twenty rounds of at most 20
    // ms to work through what has arrived, before checking that nothing changed.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(wifi->isActive());
    EXPECT_EQ(panel->hotspotAddress(), "10.42.0.1");
    EXPECT_TRUE(noteText().isEmpty()) << noteText().toStdString();
    QDBusConnection::disconnectFromBus("nm-impostor");
}

TEST_F(OwnWifiTest, AnswersOfTheWrongShapeOrSizeGiveNoStartAndNoHang)
{
    // offered says whether a start button must appear. An empty interfaceShown leaves the exact
    // name open, and then just its length and characters are checked.
    struct Case
    {
        const char *name;
        std::function<void(StandInNetworkManager &)> arrange;
        bool offered;
        QString interfaceShown;
    };
    // The length is given because these are raw bytes: ten of them, among which 0x01 and the
    // escape character 0x1b. fromLatin1 below turns each byte into one character, so those control
    // characters arrive in the interface name and must be gone from the one that is shown.
    const QByteArray notUtf8("wl\xff\xfe\x01\x1b[31m", 10);
    const QList<Case> cases{
        {"a device list of the wrong type",
         [](StandInNetworkManager &m) { m.devicesWrongType = true; },
         false,
         {}},
        {"a device list of 10,000 entries",
         [](StandInNetworkManager &m) { m.extraDevices = 10000; }, true, "wlan0"},
        {"a huge non-UTF-8 interface name",
         [&](StandInNetworkManager &m) {
             // After reset the first device is the Wi-Fi one. Its name becomes 100,010 characters
             // long, against the 64 allowed below.
             m.devices.first().interfaceName = QString::fromLatin1(notUtf8) + QString(100000, 'w');
         },
         true,
         {}},
    };
    serveNetworkManager();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();
        c.arrange(manager);
        if (panel->checklistPanel)
            delete panel->checklistPanel;
        // Without its client the own Wi-Fi has to ask for the devices again, and so meets the
        // answer of this case instead of remembering the last one.
        delete wifi->client;
        openChecklist();
        EXPECT_EQ(checklistButton("Start eigen wifi") != nullptr, c.offered)
            << checklistTexts().join(" | ").toStdString();
        if (!c.offered)
            continue;
        checklistButton("Start eigen wifi")->click();
        ASSERT_TRUE(waitFor([&] { return !manager.starts.isEmpty() && wifi->isOn(); }, 20000));
        const QString shown = wifi->client->interfaceName();
        EXPECT_LE(shown.size(), 64);
        for (QChar ch : shown)
            EXPECT_TRUE(ch.isPrint()) << int(ch.unicode());
        if (!c.interfaceShown.isEmpty()) {
            EXPECT_EQ(shown, c.interfaceShown);
        }
        // Leaves the own Wi-Fi off for the next case, which waits for isOn() after its own start.
        wifi->stop();
        ASSERT_TRUE(waitFor([&] { return !wifi->isOn(); }));
    }
}

TEST_F(OwnWifiTest, AKeptPassphraseOfTheWrongShapeIsReplacedAndSaidOnce)
{
    // Written straight to the settings, as if kept from an earlier event. The name is well formed
    // and must survive; the passphrase has five characters where WPA asks for at least eight.
    QSettings().setValue("VelkoraOwnWifiName", "Velkora-ABCD");
    QSettings().setValue("VelkoraOwnWifiPassphrase", "short");
    EXPECT_EQ(wifi->name(), "Velkora-ABCD");
    // Reading it is what repairs it: the call returns the replacement, stores it and puts up the
    // note checked below.
    const QString replaced = wifi->passphrase();
    EXPECT_TRUE(isHotspotPassphrase(replaced));
    EXPECT_EQ(QSettings().value("VelkoraOwnWifiPassphrase").toString(), replaced);
    EXPECT_EQ(noteText(),
              "Het bewaarde wachtwoord van de eigen wifi was ongeldig; er is een nieuw gemaakt.");
    // Kept for the next event: read again, it is the same.
    EXPECT_EQ(wifi->passphrase(), replaced);
    wifi->newPassphrase();
    EXPECT_NE(wifi->passphrase(), replaced);
    EXPECT_TRUE(isHotspotPassphrase(wifi->passphrase()));
    EXPECT_EQ(QSettings().value("VelkoraOwnWifiPassphrase").toString(), wifi->passphrase());
}

TEST_F(OwnWifiTest, VelkorasEndEndsItsBusConnectionSoNetworkManagerEndsTheAccessPoint)
{
    serveNetworkManager();
    startAndActivate();
    // The sender of a received message is its unique bus name, such as ":1.5". It belongs to one
    // connection and disappears when that connection closes.
    const QString client = manager.starts.constFirst().service();
    ASSERT_TRUE(client.startsWith(':'));
    // The access point is bound to a bus connection of the client's own, not one shared with
    // anything else in the process.
    EXPECT_NE(client, QDBusConnection::connectToBus(bus.address, "nm-stand-in").baseService());
    bool gone = false;
    // Set up before the controller is destroyed, or the disappearance could come before anyone was
    // watching.
    QDBusServiceWatcher watcher(client, standIn, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, [&] { gone = true; });
    // Ends the application without stopping the own Wi-Fi first; closing its connection has to be
    // enough. TearDown makes a new controller afterwards.
    app.controller.reset();
    EXPECT_TRUE(waitFor([&] { return gone; }, 10000)) << "the stand-in never saw the name go";
}

TEST_F(OwnWifiTest, TheJoinCardShowsTwoStepsWhoseCodesAPhoneReads)
{
    serveNetworkManager();
    startAndActivate();
    ASSERT_TRUE(waitFor([&] { return app->link->text() == "http://10.42.0.1:3210/join"; }));
    app->showQrCode();
    ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());
    app->qrFullScreen->click();
    ASSERT_TRUE(app->qrWindow->isFullScreen());
    QScreen *screen = app->qrWindow->screen();
    // Going full screen may reach the window's size later than its state, so the card is placed
    // once the window covers the screen.
    ASSERT_TRUE(waitFor([&] { return app->qrWindow->geometry() == screen->geometry(); }));
    app->placeCard();

    const QString wifiText =
        QString("WIFI:T:WPA;S:%1;P:%2;H:false;;").arg(wifi->name(), wifi->passphrase());
    QByteArrayList codes = decodeQrCodes(app->qrWindow->grab().toImage());
    // The codes are found in no promised order, so both lists are sorted before they are compared.
    std::sort(codes.begin(), codes.end());
    QByteArrayList expected{wifiText.toUtf8(), QByteArray("http://10.42.0.1:3210/join")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(codes, expected);

    // Step one on one side, step two on the other, the note under both; nothing overlaps.
    ASSERT_TRUE(wifi->cardStep && wifi->cardStep->isVisible());
    EXPECT_EQ(wifi->cardStep->text(), "1. Verbind met wifi " + wifi->name());
    EXPECT_EQ(wifi->cardPassword->text(), "Wachtwoord " + wifi->passphrase());
    EXPECT_EQ(app->qrAction->text(), "2. Scan de code om mee te doen");
    EXPECT_FALSE(app->qrWifi->isVisible());
    EXPECT_EQ(wifi->cardNote->text(),
              "Zet mobiele data uit als je telefoon vraagt of je verbonden wilt blijven");
    const QRect window = app->qrWindow->rect();
    QList<QWidget *> parts{wifi->cardStep, wifi->cardCode,  wifi->cardPassword, wifi->cardNote,
                           app->qrAction,  app->qrCodeView, app->qrAddress};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The widgets may have different parents, so their positions are brought into the window's
        // coordinates before they are compared.
        const QRect a(parts[i]->mapTo(app->qrWindow, QPoint()), parts[i]->size());
        EXPECT_TRUE(window.contains(a)) << i;
        // Checks that a text fits on one line within its label. Parts that are not labels, or have
        // no text, are skipped here but still take part in the overlap check.
        if (auto *label = qobject_cast<QLabel *>(parts[i]); label && !label->text().isEmpty()) {
            EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), a.width())
                << label->text().toStdString();
        }
        // Starting at i + 1 compares each pair once and a part never with itself: 21 pairs for the
        // seven parts.
        for (qsizetype j = i + 1; j < parts.size(); ++j) {
            const QRect b(parts[j]->mapTo(app->qrWindow, QPoint()), parts[j]->size());
            EXPECT_FALSE(a.intersects(b)) << i << " and " << j;
        }
    }

    // Once it stops, the card is as it was: one code, the link's.
    wifi->stop();
    ASSERT_TRUE(waitFor([&] { return !wifi->isOn(); }));
    ASSERT_TRUE(waitFor([&] { return !app->link->text().contains("10.42.0.1"); }));
    app->placeCard();
    EXPECT_FALSE(wifi->cardStep->isVisible());
    EXPECT_EQ(decodeQrCodes(app->qrWindow->grab().toImage()),
              QByteArrayList{app->link->text().toUtf8()});
}

// Names and passwords with every character the Wi-Fi text escapes, drawn as the card draws them
// and read back as a phone's camera would.
TEST(OwnWifiCode, EveryEscapedCharacterReadsBack)
{
    const QList<QPair<QString, QString>> cases{
        {"Velkora-ABCD", "abcdefgh23"}, {"a;b", "c,d"},     {"back\\slash", "quo\"te"},
        {"co:lon", ";,\\\":"},          {"Café ☕", "wéér"}, {"\\;,\":", "\\;,\":"},
    };
    for (const auto &[name, password] : cases) {
        const QString text = wifiQrText(name, password);
        const std::optional<QrCode> code = qrCode(text.toUtf8());
        ASSERT_TRUE(code) << name.toStdString();
        EXPECT_EQ(decodeQrCodes(codeImage(*code, 6)), QByteArrayList{text.toUtf8()})
            << text.toStdString();
    }
}

TEST_F(OwnWifiTest, TheTrayMenuStartsAndStopsIt)
{
    serveNetworkManager();
    QAction *item = app->statusMenuItem(VelkoraController::StatusMenuItem::OwnWifi);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->text(), "Start eigen wifi");
    item->trigger();
    // State is still 1 at this point. The menu already offers the stop, so the second trigger ends
    // a start that has not finished yet.
    ASSERT_TRUE(waitFor([&] { return manager.stateAsked > 0; }, 20000));
    EXPECT_EQ(item->text(), "Stop eigen wifi");
    item->trigger();
    ASSERT_TRUE(waitFor([&] { return !wifi->isOn(); }));
    EXPECT_EQ(manager.deactivated, QStringList{activePath});
    EXPECT_EQ(item->text(), "Start eigen wifi");
}

TEST_F(OwnWifiTest, WhenTheOnlyWifiCarriesTheConnectionItAsksFirst)
{
    manager.devices = {{wifiPath, 2, "wlan0", 0x80 | 0x4, true}, {wiredPath, 1, "eth0", 0, true}};
    serveNetworkManager();
    struct Case
    {
        const char *name;
        QMessageBox::ButtonRole answer;
        bool started;
    };
    // Cancelling comes first: it must leave starts empty, which the second round checks again
    // before it gives its answer.
    for (const Case &c : {Case{"cancelled", QMessageBox::RejectRole, false},
                          Case{"started anyway", QMessageBox::AcceptRole, true}}) {
        SCOPED_TRACE(c.name);
        wifi->start();
        ASSERT_TRUE(waitFor([&] { return wifi->confirmation && wifi->confirmation->isVisible(); }));
        // NetworkManager did not name the network: the interface is named instead.
        EXPECT_EQ(wifi->confirmation->text(),
                  "Je wifi-verbinding met wlan0 stopt zolang de eigen wifi aan staat");
        EXPECT_TRUE(manager.starts.isEmpty());
        // Picked by role, so the test does not depend on the wording or the order of the buttons.
        for (QAbstractButton *button : wifi->confirmation->buttons())
            if (wifi->confirmation->buttonRole(button) == c.answer)
                button->click();
        if (c.started) {
            ASSERT_TRUE(waitFor([&] { return !manager.starts.isEmpty(); }));
            EXPECT_EQ(manager.starts.constFirst().arguments().at(1).value<QDBusObjectPath>().path(),
                      wifiPath);
        } else {
            // There is nothing to wait for when nothing should happen, so the event loop runs for
            // up to ten short rounds in which a wrongly sent start could still arrive.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_TRUE(manager.starts.isEmpty());
            EXPECT_FALSE(wifi->isOn());
        }
    }
}

TEST_F(OwnWifiTest, AServerOnOneOtherAddressIsMovedToAllNetworksInOneClick)
{
    // The server listens on the venue network's address only: phones on the own Wi-Fi cannot
    // reach it.
    QJsonObject connection{{"host", "192.0.2.7"},
                           {"port", 3210},
                           {"localUrls", QJsonArray{"http://127.0.0.1:3210/join"}}};
    showRunning(connection);
    serveNetworkManager();
    startAndActivate();
    ASSERT_TRUE(waitFor([&] { return !wifi->listenButton->isHidden(); }));
    EXPECT_EQ(wifi->listenLine->text(), "De server luistert op één netwerk; voor de eigen wifi "
                                        "moet hij op alle netwerken luisteren.");
    EXPECT_EQ(wifi->listenButton->text(), "Luister op alle netwerken");
    // The number of runs so far is also the index of the next one, so the stop is found at before
    // and the start at before + 1.
    const int before = runtime.runCount();
    wifi->listenButton->click();
    // Waits for both runs and for the controller to be done, so that the saved configuration read
    // below is the final one.
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() >= before + 2 && !app->busy; }, 20000));
    const QList<RecordedRun> runs = runtime.runs();
    EXPECT_TRUE(runs.at(before).arguments.contains("--stop"));
    EXPECT_TRUE(runs.at(before + 1).arguments.contains("--start-only"));
    const std::optional<QJsonObject> saved = VelkoraController::object(app->configURL());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("host").toString(), "0.0.0.0");
    // A server on all networks needs nothing.
    showRunningOnNetworks("http://127.0.0.1:3210/join", {{"port", 3210}});
    EXPECT_TRUE(wifi->listenButton->isHidden());
}

TEST_F(OwnWifiTest, TheChecklistLooksAtTheZoneWhereThePhonesComeIn)
{
    // getPorts answers with this type, and QtDBus cannot send it unregistered.
    qDBusRegisterMetaType<QList<QStringList>>();
    StandInFirewalld firewalld;
    QDBusConnection firewall = QDBusConnection::connectToBus(bus.address, "firewalld-stand-in");
    ASSERT_TRUE(firewall.registerVirtualObject("/org/fedoraproject/FirewallD1", &firewalld));
    ASSERT_TRUE(firewall.registerService("org.fedoraproject.FirewallD1"));
    serveNetworkManager();
    startAndActivate();
    // Starting the own Wi-Fi opened a checklist from before the hotspot was on. That one and its
    // facts are dropped, so the wait below is met by facts gathered anew.
    delete panel->checklistPanel;
    panel->participantFacts.reset();
    panel->whyNobody->click();
    ASSERT_TRUE(
        waitFor([&] { return panel->participantFacts && !panel->checklistGathering; }, 30000));
    // The last question counts: an earlier gathering may have asked about another interface before
    // wlan0 was in use.
    EXPECT_EQ(firewalld.zonesAskedFor.constLast(), "wlan0");
    EXPECT_EQ(panel->participantFacts->firewalld.zone, "nm-shared");
    const QList<ChecklistItem> items = panel->checklistShown.value_or(QList<ChecklistItem>());
    ASSERT_FALSE(items.isEmpty());
    EXPECT_TRUE(items.constFirst().commands.join(" ").contains("--zone=nm-shared"))
        << items.constFirst().commands.join(" | ").toStdString();
    QPushButton *open = checklistButton("Open poort 3210 tot morgen");
    ASSERT_TRUE(open) << checklistTexts().join(" | ").toStdString();
    open->click();
    ASSERT_TRUE(waitFor([&] { return !firewalld.added.isEmpty(); }));
    EXPECT_EQ(firewalld.added.constFirst().value(0).toString(), "nm-shared");
    firewall.unregisterService("org.fedoraproject.FirewallD1");
    firewall.unregisterObject("/org/fedoraproject/FirewallD1");
    QDBusConnection::disconnectFromBus("firewalld-stand-in");
}

// The real server in a network namespace of the test's own, a phone in a second one: when the
// stand-in "activates", the hotspot's interface with 10.42.0.1/24 appears as NetworkManager's
// would, and the phone joins through it.
class OwnWifiNetwork : public RealServerController
{
  public:
    void SetUp() override
    {
        OwnWifiTest::forgetCredentials();
        // Entered before the base SetUp, so that the application and the server it starts see the
        // private network's interfaces and not the machine's.
        network = std::make_unique<PrivateNetwork>();
        if (!network->entered())
            GTEST_SKIP() << network->failure().toStdString();
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon is missing";
        // The process id keeps test programs that run at the same time from using one another's
        // namespace.
        phones = QStringLiteral("velkora-wifi-phones-%1").arg(::getpid());
        ASSERT_TRUE(network->ip({"netns", "add", phones}));
        // Set once the namespace exists, so TearDown removes it even when a later step of SetUp
        // fails, and leaves it alone when it was not made.
        madePhones = true;
        ASSERT_TRUE(network->addInterface("ethL", "192.0.2.5/24"));
        // A remembered choice of address or interface would decide the link instead of the
        // networks made here.
        QSettings().remove("VelkoraShareAddress");
        QSettings().remove("VelkoraShareInterface");
        RealServerController::SetUp();
        app->interface->setCurrentIndex(0); // every network
        app->participantPanel->participantCount.setHold(std::chrono::milliseconds(8000));
        OwnWifi *wifi = app->participantPanel->ownWifi;
        wifi->networkManagerBus = bus.address;
        wifi->answerLimit = std::chrono::milliseconds(scaled(10000));
        standIn = QDBusConnection::connectToBus(bus.address, "nm-stand-in");
        ASSERT_TRUE(standIn.registerVirtualObject(managerPath, &manager, QDBusConnection::SubPath));
        ASSERT_TRUE(standIn.registerService(nm));
    }

    void TearDown() override
    {
        // When the private network could not be entered, SetUp skipped before the base class was
        // set up, so there is nothing of it to take down.
        if (network && network->entered())
            RealServerController::TearDown();
        if (standIn.isConnected())
            standIn.unregisterService(nm);
        QDBusConnection::disconnectFromBus("nm-stand-in");
        if (madePhones)
            network->ip({"netns", "del", phones});
        OwnWifiTest::forgetCredentials();
    }

    PrivateBus bus;
    StandInNetworkManager manager;
    QDBusConnection standIn{QString()};
    std::unique_ptr<PrivateNetwork> network;
    QString phones;
    bool madePhones = false;
};

TEST_F(OwnWifiNetwork, TheLinkMovesToItsAddressAPhoneJoinsThroughItAndTheLinkComesBack)
{
    startAndSeeRunning();
    const quint16 port = quint16(app->port->text().toUInt());
    // Kept to compare with at the end, when the link has to be exactly this one again.
    const QString venueLink = app->link->text();
    ASSERT_TRUE(venueLink.contains("192.0.2.5")) << venueLink.toStdString();

    OwnWifi *wifi = app->participantPanel->ownWifi;
    wifi->start();
    ASSERT_TRUE(waitFor([&] { return manager.stateAsked > 0; }, 20000));
    // NetworkManager brings the access point up: its interface and address appear in this
    // namespace, the phone's end in the phone's.
    ASSERT_TRUE(network->ip(
        {"link", "add", "wlan0", "type", "veth", "peer", "name", "wlanP", "netns", phones}));
    ASSERT_TRUE(network->ip({"address", "add", "10.42.0.1/24", "dev", "wlan0"}));
    ASSERT_TRUE(network->ip({"link", "set", "wlan0", "up"}));
    for (const QStringList &inPhones :
         {QStringList{"link", "set", "lo", "up"}, QStringList{"link", "set", "wlanP", "up"},
          QStringList{"address", "add", "10.42.0.50/24", "dev", "wlanP"}})
        ASSERT_TRUE(network->ip(QStringList{"-n", phones} + inPhones));
    manager.activeState = 2;
    QDBusMessage active = QDBusMessage::createSignal(
        activePath, "org.freedesktop.NetworkManager.Connection.Active", "StateChanged");
    active << 2u << 0u;
    // Started before the signal is sent, so the measured time covers the whole way from signal to
    // changed link. The wait allows more than the expectation, so a slow move is reported with its
    // duration.
    QElapsedTimer moved;
    moved.start();
    standIn.send(active);
    const QString wifiLink = QString("http://10.42.0.1:%1/").arg(port);
    ASSERT_TRUE(waitFor([&] { return app->link->text().startsWith(wifiLink); }, 5000))
        << app->link->text().toStdString();
    EXPECT_LT(moved.elapsed(), scaled(1000)) << "the link took " << moved.elapsed() << " ms";
    EXPECT_TRUE(app->participantPanel->cardLines().wifiCode.startsWith("WIFI:T:WPA;S:Velkora-"));

    // A phone on the own Wi-Fi reaches the participant port and is counted.
    NamespacePhone phone(phones, "10.42.0.1", port, "10.42.0.50");
    ASSERT_TRUE(phone.connected());
    EXPECT_TRUE(waitFor(
        [&] { return app->participantPanel->participantCountLine() == "1 deelnemer verbonden"; },
        2 * 2000 + 1000))
        << app->participantPanel->participantCountLine().toStdString();
    phone.close();

    // Stopped: the link goes back to the venue's network.
    wifi->stopButton->click();
    ASSERT_TRUE(waitFor([&] { return !wifi->isOn(); }));
    network->ip({"link", "del", "wlan0"});
    EXPECT_TRUE(waitFor([&] { return app->link->text() == venueLink; }, 5000))
        << app->link->text().toStdString();
}

TEST_F(OwnWifiTest, AProcessThatDiesLeavesNoAccessPointBehind)
{
    serveNetworkManager();
    // A separate program, because the test has to kill the whole process that owns the bus
    // connection and go on watching from this one.
    QProcess client;
    // Passes the program's error output through to the test's own, so its messages can be read
    // when it does not start.
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(VELKORA_HOTSPOT_CLIENT, {bus.address, wifiPath});
    ASSERT_TRUE(waitFor([&] { return !manager.starts.isEmpty(); }, 20000)) << "it never started";
    const QDBusMessage sent = manager.starts.constFirst();
    EXPECT_EQ(qdbus_cast<QVariantMap>(sent.arguments().at(3)).value("bind-activation"),
              QVariant(QString("dbus-client")));
    bool gone = false;
    QDBusServiceWatcher watcher(sent.service(), standIn,
                                QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, [&] { gone = true; });
    // Killed as a crash would end it: nothing of its own runs at its end.
    client.kill();
    client.waitForFinished(scaled(5000));
    EXPECT_TRUE(waitFor([&] { return gone; }, 10000)) << "the stand-in never saw the name go";
}
