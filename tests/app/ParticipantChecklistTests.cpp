// The checklist of why nobody gets in, opened from the window as the user does, against a
// stand-in firewalld on a private bus, ufw's switch in files of the test, and tunnels and routes
// in a network namespace of the test's own.
#include "LaunchedController.h"
#include "PrivateBus.h"
#include "UnreadableFiles.h"
#include "core/network/ParticipantChecklist.h"
#include "network/ParticipantPanel.h"
#include "platform/Firewalld.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace velkora;
using namespace testing_support;

namespace {

using Ports = QList<QPair<QString, QString>>;

} // namespace

// One (port, protocol) of a service's settings: a(ss) on the bus, as firewalld sends it.
struct PortEntry
{
    QString port;
    QString protocol;
};
Q_DECLARE_METATYPE(PortEntry)

QDBusArgument &operator<<(QDBusArgument &argument, const PortEntry &entry)
{
    argument.beginStructure();
    argument << entry.port << entry.protocol;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortEntry &entry)
{
    argument.beginStructure();
    argument >> entry.port >> entry.protocol;
    argument.endStructure();
    return argument;
}

namespace {

// firewalld as far as the checklist asks it, answering every message on its one object path
// itself, so that each answer's shape is the test's to choose.
class StandInFirewalld : public QDBusVirtualObject
{
  public:
    StandInFirewalld()
    {
        qDBusRegisterMetaType<PortEntry>();
        qDBusRegisterMetaType<QList<PortEntry>>();
        qDBusRegisterMetaType<QList<QStringList>>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
    }

    QString zone = "public";
    QString defaultZone = "public";
    Ports ports;
    // A service's ports; nothing: reading its settings is refused.
    QMap<QString, std::optional<Ports>> services;
    bool refuseRules = false;
    bool silent = false;
    bool wrongShape = false;
    // A service's settings as a{ss} where firewalld sends a{sv}.
    bool textSettings = false;
    bool refuseChange = false;
    QList<QVariantList> added;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (silent)
            return true; // never answered
        const QString member = message.member();
        const auto reply = [&](const QVariant &value) {
            connection.send(message.createReply(value));
        };
        const auto refuse = [&] {
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied",
                                                     "not authorized"));
        };
        if (member == "getZoneOfInterface") {
            reply(zone);
        } else if (member == "getDefaultZone") {
            reply(defaultZone);
        } else if (member == "getPorts") {
            if (refuseRules) {
                refuse();
            } else if (wrongShape) {
                reply(QString(100000, 'x'));
            } else {
                QList<QStringList> list;
                for (const auto &[port, protocol] : ports)
                    list << QStringList{port, protocol};
                reply(QVariant::fromValue(list));
            }
        } else if (member == "getServices") {
            reply(QStringList(services.keys()));
        } else if (member == "getServiceSettings2") {
            const std::optional<Ports> servicePorts =
                services.value(message.arguments().value(0).toString());
            if (!servicePorts)
                return refuse(), true;
            if (textSettings)
                return reply(QVariant::fromValue(QMap<QString, QString>{{"ports", "3210/tcp"}})),
                       true;
            QList<PortEntry> entries;
            for (const auto &[port, protocol] : *servicePorts)
                entries << PortEntry{port, protocol};
            reply(QVariantMap{{"ports", QVariant::fromValue(entries)},
                              {"short", QStringLiteral("A service")}});
        } else if (member == "addPort") {
            if (refuseChange)
                refuse();
            else {
                added << message.arguments();
                // The runtime configuration opens it at once.
                ports << qMakePair(message.arguments().value(1).toString(),
                                   message.arguments().value(2).toString());
                reply(message.arguments().value(0).toString());
            }
        } else {
            return false;
        }
        return true;
    }

    QString introspect(const QString &) const override { return {}; }
};

} // namespace
class Checklist : public OneNetworkController
{
  protected:
    void SetUp() override
    {
        OneNetworkController::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon is missing";
        app->participantPanel->firewalldBus = bus.address;
        // No NetworkManager on this bus: no connectivity and no Wi-Fi name.
        app->networkManagerBus = bus.address;
        app->participantPanel->networkManagerBus = bus.address;
        // The stand-in answers at once; a loaded machine may still take seconds.
        app->participantPanel->checklistAnswerLimit = std::chrono::milliseconds(scaled(10000));
        app->participantPanel->checklistRefresh = std::chrono::hours(1);
        app->participantPanel->ufwConfigurationPath = files.filePath("ufw.conf");
        writeUfw("ENABLED=no\n");
        showRunningOnNetworks("http://127.0.0.1:3210/join", {{"port", 3210}});
    }

    void TearDown() override
    {
        if (app->participantPanel->checklistPanel)
            delete app->participantPanel->checklistPanel;
        if (standIn.isConnected()) {
            standIn.unregisterService("org.fedoraproject.FirewallD1");
            standIn.unregisterObject("/org/fedoraproject/FirewallD1");
        }
        QDBusConnection::disconnectFromBus("firewalld-stand-in");
        OneNetworkController::TearDown();
    }

    void writeUfw(const QByteArray &text)
    {
        QFile file(app->participantPanel->ufwConfigurationPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }

    void serveFirewalld()
    {
        standIn = QDBusConnection::connectToBus(bus.address, "firewalld-stand-in");
        ASSERT_TRUE(standIn.isConnected());
        ASSERT_TRUE(standIn.registerVirtualObject("/org/fedoraproject/FirewallD1", &firewalld));
        ASSERT_TRUE(standIn.registerService("org.fedoraproject.FirewallD1"));
    }

    // Opens the checklist from the count line's button and waits until it shows its items.
    QList<ChecklistItem> openChecklist()
    {
        EXPECT_TRUE(app->participantPanel->participantRow &&
                    !app->participantPanel->participantRow->isHidden());
        EXPECT_TRUE(app->participantPanel->whyNobody &&
                    !app->participantPanel->whyNobody->isHidden());
        EXPECT_EQ(app->participantPanel->participantLine->text(), "Nog niemand verbonden");
        app->participantPanel->participantFacts.reset();
        if (app->participantPanel->checklistPanel)
            app->participantPanel->gatherParticipantFacts();
        else
            app->participantPanel->whyNobody->click();
        EXPECT_TRUE(app->participantPanel->checklistPanel &&
                    app->participantPanel->checklistPanel->isVisible());
        EXPECT_TRUE(waitFor(
            [&] {
                return app->participantPanel->participantFacts &&
                       !app->participantPanel->checklistGathering;
            },
            30000))
            << "the checklist was never filled";
        return app->participantPanel->checklistShown.value_or(QList<ChecklistItem>());
    }

    // The texts the panel shows.
    QStringList panelTexts() const
    {
        QStringList texts;
        for (const QLabel *label : app->participantPanel->checklistPanel->findChildren<QLabel *>())
            if (!label->isHidden())
                texts << label->text();
        for (const QPushButton *button :
             app->participantPanel->checklistPanel->findChildren<QPushButton *>())
            if (!button->isHidden())
                texts << button->text();
        return texts;
    }

    PrivateBus bus;
    StandInFirewalld firewalld;
    QDBusConnection standIn{QString()};
    QTemporaryDir files;
};

TEST_F(Checklist, TellsWhatFirewalldDoesWithTheParticipantPort)
{
    struct Case
    {
        const char *name;
        std::function<void(StandInFirewalld &)> setUp;
        bool served;
        bool found;
        QString advice;
        QStringList commands;
    };
    const QString command = "sudo firewall-cmd --zone=public --add-port=3210/tcp";
    const QList<Case> cases{
        {"a zone without the port",
         [](StandInFirewalld &f) {
             f.ports = {{"22", "tcp"}};
         },
         true,
         true,
         "firewalld blokkeert poort 3210: zone public laat hem niet door.",
         {command}},
        {"a zone with it",
         [](StandInFirewalld &f) {
             f.ports = {{"3210", "tcp"}};
         },
         true,
         false,
         "firewalld laat poort 3210 door in zone public.",
         {}},
        {"a range covering it, in the default zone",
         [](StandInFirewalld &f) {
             f.zone.clear();
             f.defaultZone = "home";
             f.ports = {{"3000-3999", "tcp"}};
         },
         true,
         false,
         "firewalld laat poort 3210 door in zone home.",
         {}},
        {"a service covering it",
         [](StandInFirewalld &f) {
             f.services = {{"ssh", Ports{{"22", "tcp"}}}, {"velkora", Ports{{"3210", "tcp"}}}};
         },
         true,
         false,
         "firewalld laat poort 3210 door in zone public.",
         {}},
        {"a refused query: the zone alone",
         [](StandInFirewalld &f) { f.refuseRules = true; },
         true,
         false,
         "firewalld is actief (zone public); zijn regels zijn niet te lezen, dus hij kan poort "
         "3210 blokkeren.",
         {command}},
        {"a service whose settings are refused",
         [](StandInFirewalld &f) {
             f.services = {{"secret", std::nullopt}};
         },
         true,
         false,
         "firewalld is actief (zone public); zijn regels zijn niet te lezen, dus hij kan poort "
         "3210 blokkeren.",
         {command}},
        {"an answer of the wrong type and size",
         [](StandInFirewalld &f) { f.wrongShape = true; },
         true,
         false,
         "firewalld gaf geen bruikbaar antwoord.",
         {}},
        {"a service's settings of the wrong type",
         [](StandInFirewalld &f) {
             f.services = {{"velkora", Ports{{"3210", "tcp"}}}};
             f.textSettings = true;
         },
         true,
         false,
         "firewalld gaf geen bruikbaar antwoord.",
         {}},
        {"a hostile zone name: plain, bounded text",
         [](StandInFirewalld &f) { f.zone = "x; rm -rf ~\n" + QString(200, 'z'); },
         true,
         true,
         QString(),
         {"sudo firewall-cmd --zone=x??rm?-rf???" + QString(52, 'z') + " --add-port=3210/tcp"}},
        {"a zone name longer than any zone's",
         [](StandInFirewalld &f) { f.zone = QString(100000, 'z'); },
         true,
         false,
         "firewalld gaf geen bruikbaar antwoord.",
         {}},
        {"no firewalld at all",
         [](StandInFirewalld &) {},
         false,
         false,
         "Geen firewalld of actieve ufw gevonden. Blokkeert een andere firewall poort 3210?",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (standIn.isConnected()) {
            standIn.unregisterService("org.fedoraproject.FirewallD1");
            standIn.unregisterObject("/org/fedoraproject/FirewallD1");
            QDBusConnection::disconnectFromBus("firewalld-stand-in");
            standIn = QDBusConnection(QString());
        }
        firewalld.zone = "public";
        firewalld.defaultZone = "public";
        firewalld.ports.clear();
        firewalld.services.clear();
        firewalld.refuseRules = firewalld.wrongShape = firewalld.textSettings = false;
        c.setUp(firewalld);
        if (c.served)
            serveFirewalld();
        const QList<ChecklistItem> items = openChecklist();
        ASSERT_EQ(items.size(), 5);
        const ChecklistItem &firewall = items.at(0);
        EXPECT_EQ(firewall.found, c.found);
        if (!c.advice.isEmpty()) {
            EXPECT_TRUE(firewall.advice.startsWith(c.advice)) << qPrintable(firewall.advice);
        }
        EXPECT_EQ(firewall.commands, c.commands);
        // Each command is shown with a copy button that puts it on the clipboard.
        const QStringList shown = panelTexts();
        for (const QString &each : c.commands) {
            EXPECT_TRUE(shown.contains(each)) << qPrintable(shown.join('|'));
            QPushButton *copyButton = nullptr;
            for (QPushButton *button :
                 app->participantPanel->checklistPanel->findChildren<QPushButton *>())
                if (button->accessibleName() == "Kopieer " + each)
                    copyButton = button;
            ASSERT_TRUE(copyButton);
            copyButton->click();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), each);
        }
        EXPECT_EQ(shown.contains("Open poort 3210 tot morgen"), c.found);
        // The package's own service is named for the default port.
        EXPECT_EQ(firewall.advice.contains("sudo ufw allow velkora"), !c.commands.isEmpty());
    }
}

TEST_F(Checklist, OpensThePortForTwelveHoursOnlyInTheRuntimeConfiguration)
{
    // A zone whose name is shown cleaned and cut: firewalld is sent the name it gave.
    const QString zone = "Zaal\u202e" + QString(80, 'z');
    firewalld.zone = zone;
    firewalld.ports = {{"22", "tcp"}};
    serveFirewalld();
    const QList<ChecklistItem> items = openChecklist();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items.at(0).advice.left(43), "firewalld blokkeert poort 3210: zone Zaal?z");
    const auto openButton = [&]() -> QPushButton * {
        for (QPushButton *button :
             app->participantPanel->checklistPanel->findChildren<QPushButton *>())
            if (button->text() == "Open poort 3210 tot morgen" && !button->isHidden())
                return button;
        return nullptr;
    };
    ASSERT_TRUE(openButton());
    openButton()->click();
    ASSERT_TRUE(waitFor([&] { return !firewalld.added.isEmpty(); }, 20000));
    // addPort(zone, port, protocol, timeout): the runtime call, closed again by firewalld.
    EXPECT_EQ(firewalld.added.constFirst(), (QVariantList{zone, "3210", "tcp", 12 * 60 * 60}));
    QLabel *note = app->participantPanel->checklistNote;
    ASSERT_TRUE(waitFor([&] { return note->isVisible(); }));
    EXPECT_EQ(note->text(), "Poort 3210 is open tot morgen.");
    // The look that follows finds the port open: the line stays, the button goes.
    ASSERT_TRUE(waitFor([&] {
        const auto shown = app->participantPanel->checklistShown;
        return shown && !shown->isEmpty() && shown->at(0).advice.startsWith("firewalld laat");
    }));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Poort 3210 is open tot morgen.");
    EXPECT_FALSE(openButton());

    // firewalld is reloaded, and its runtime rules are gone: the next look says so, and the line
    // that the port is open goes with it.
    firewalld.ports = {{"22", "tcp"}};
    openChecklist();
    EXPECT_TRUE(app->participantPanel->checklistShown->at(0).found);
    EXPECT_TRUE(note->isHidden()) << qPrintable(note->text());
    ASSERT_TRUE(openButton());

    // Where the policy refuses, the line says so and points at the command, and keeps saying it
    // while the port stays blocked.
    firewalld.refuseChange = true;
    openButton()->click();
    ASSERT_TRUE(waitFor([&] { return note->isVisible(); }, 20000));
    EXPECT_EQ(note->text(), "firewalld staat dit niet toe; gebruik de opdracht hierboven.");
    openChecklist();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "firewalld staat dit niet toe; gebruik de opdracht hierboven.");
    EXPECT_EQ(firewalld.added.size(), 1);
}

TEST_F(Checklist, ASlowFirewalldIsNotWaitedForPastTheTimeLimit)
{
    firewalld.silent = true;
    serveFirewalld();
    app->participantPanel->checklistAnswerLimit = std::chrono::milliseconds(300);
    const QList<ChecklistItem> items = openChecklist();
    ASSERT_EQ(items.size(), 5);
    EXPECT_FALSE(items.at(0).found);
    EXPECT_TRUE(items.at(0).advice.startsWith("firewalld gaf geen bruikbaar antwoord."));
}

TEST_F(Checklist, ReadsUfwsSwitchFromARegularFileOnly)
{
    // What the firewall item says of ufw: that it is on, that its switch could not be read, or
    // nothing (and, without firewalld, that neither firewall was found).
    enum class Told { Active, Unreadable, Nothing };
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> make;
        Told told;
    };
    const auto replace = [](const QString &path) {
        QFile::remove(path);
        QDir(path).removeRecursively();
    };
    QList<Case> cases{
        {"enabled", [this](const QString &) { writeUfw("ENABLED=yes\nLOGLEVEL=low\n"); },
         Told::Active},
        {"disabled", [this](const QString &) { writeUfw("ENABLED=no\n"); }, Told::Nothing},
        {"a FIFO",
         [&](const QString &path) {
             replace(path);
             ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         Told::Unreadable},
        {"a link to /dev/zero",
         [&](const QString &path) {
             replace(path);
             ASSERT_TRUE(QFile::link("/dev/zero", path));
         },
         Told::Unreadable},
        {"a link to an enabled file",
         [&](const QString &path) {
             replace(path);
             QFile real(files.filePath("real.conf"));
             ASSERT_TRUE(real.open(QIODevice::WriteOnly));
             real.write("ENABLED=yes\n");
             real.close();
             ASSERT_TRUE(QFile::link(real.fileName(), path));
         },
         Told::Unreadable},
        {"a folder",
         [&](const QString &path) {
             replace(path);
             ASSERT_TRUE(QDir().mkdir(path));
         },
         Told::Unreadable},
        {"too large",
         [&](const QString &path) {
             replace(path);
             writeUfw("ENABLED=yes\n" + QByteArray(70 * 1024, '#'));
         },
         Told::Unreadable},
        {"missing", [&](const QString &path) { replace(path); }, Told::Nothing},
    };
    if (::geteuid() == 0)
        cases << Case{"a device",
                      [&](const QString &path) {
                          replace(path);
                          ASSERT_EQ(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600,
                                            makedev(1, 3)),
                                    0);
                      },
                      Told::Unreadable};
    // A file whose opening is refused, as one without the right to read it is: root may read
    // any file of its own file systems, not one that a FUSE file system refuses.
    ASSERT_TRUE(QDir().mkpath(files.filePath("refusing")));
    UnreadableFiles refusing(files.filePath("refusing"));
    const QString ownPath = app->participantPanel->ufwConfigurationPath;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.make(ownPath);
        const QList<ChecklistItem> items = openChecklist();
        ASSERT_EQ(items.size(), 5);
        const ChecklistItem &firewall = items.at(0);
        EXPECT_EQ(firewall.commands.contains("sudo ufw allow 3210/tcp"), c.told != Told::Nothing);
        EXPECT_EQ(firewall.advice.contains("ufw is actief"), c.told == Told::Active);
        EXPECT_EQ(firewall.advice.contains("/etc/ufw/ufw.conf kon niet worden gelezen, dus of ufw "
                                           "poort 3210 blokkeert is niet bekend."),
                  c.told == Told::Unreadable)
            << qPrintable(firewall.advice);
        EXPECT_EQ(firewall.advice.contains("Geen firewalld of actieve ufw gevonden"),
                  c.told == Told::Nothing)
            << qPrintable(firewall.advice);
        // ufw's rules cannot be read: it may block, which is a thing to check.
        EXPECT_FALSE(firewall.found);
    }
    if (!refusing.mounted()) {
        std::cout << "[   INFO   ] no refused file: " << refusing.whyNot().toStdString() << "\n";
        return;
    }
    SCOPED_TRACE("no permission");
    app->participantPanel->ufwConfigurationPath = refusing.refused();
    const QList<ChecklistItem> items = openChecklist();
    ASSERT_EQ(items.size(), 5);
    EXPECT_TRUE(items.at(0).advice.contains("/etc/ufw/ufw.conf kon niet worden gelezen"))
        << qPrintable(items.at(0).advice);
    EXPECT_TRUE(items.at(0).commands.contains("sudo ufw allow 3210/tcp"));
}

TEST_F(Checklist, AReadThatNeverReturnsHoldsUpNeitherTheCountNorThePoll)
{
    ASSERT_TRUE(QDir().mkpath(files.filePath("hung")));
    UnreadableFiles hung(files.filePath("hung"));
    if (!hung.mounted())
        GTEST_SKIP() << hung.whyNot().toStdString();
    ParticipantPanel &panel = *app->participantPanel;
    panel.ufwConfigurationPath = hung.hanging();
    panel.checklistAnswerLimit = std::chrono::milliseconds(scaled(200));
    // The count reads the system's table off the window's thread.
    panel.participantPeers = nullptr;

    // More refreshes than the global pool has threads: were each to start a read of its own,
    // the reads would hold every one of them.
    const int refreshes = QThreadPool::globalInstance()->maxThreadCount() + 2;
    for (int refresh = 0; refresh < refreshes; ++refresh) {
        SCOPED_TRACE(refresh);
        const QList<ChecklistItem> items = openChecklist();
        ASSERT_EQ(items.size(), 5);
        // A read that did not return is a file that could not be read, not the lack of ufw.
        EXPECT_TRUE(items.at(0).advice.contains("/etc/ufw/ufw.conf kon niet worden gelezen"))
            << qPrintable(items.at(0).advice);
        EXPECT_FALSE(items.at(0).advice.contains("Geen firewalld"));
    }
    // One read came and still waits; none came after it.
    ASSERT_TRUE(waitFor([&] { return hung.readsWaiting() > 0; }));
    EXPECT_EQ(hung.readsWaiting(), 1);

    // The count goes on: a reading of the table is taken.
    ASSERT_FALSE(panel.participantReading);
    panel.countParticipants();
    EXPECT_TRUE(waitFor([&] { return !panel.participantReading; }))
        << "the count's reading never came back";
    // And so does the poll: our own server is seen running, the count line under its link.
    HttpStub stub;
    ASSERT_NO_FATAL_FAILURE(
        pollOwnServer(stub, {{"port", 3210},
                             {"host", "0.0.0.0"},
                             {"localUrls", QJsonArray{"http://127.0.0.1:3210/join"}}}));
    EXPECT_EQ(panel.participantLine->text(), "Nog niemand verbonden");
    EXPECT_TRUE(panel.participantRow->isVisible());
}

TEST_F(Checklist, SeesATunnelAndAMissingDefaultRoute)
{
    if (!network->entered())
        GTEST_SKIP() << network->failure().toStdString();
    // The namespace has no default route yet.
    QList<ChecklistItem> items = openChecklist();
    ASSERT_EQ(items.size(), 5);
    EXPECT_FALSE(items.at(1).found);
    EXPECT_TRUE(items.at(2).found) << "no default route is no internet";

    // A tun interface, as a VPN makes, carries the default route.
    ASSERT_TRUE(network->ip({"tuntap", "add", "dev", "tun7", "mode", "tun"}));
    ASSERT_TRUE(network->ip({"addr", "add", "10.8.0.2/24", "dev", "tun7"}));
    ASSERT_TRUE(network->ip({"link", "set", "tun7", "up"}));
    ASSERT_TRUE(network->ip({"route", "add", "default", "dev", "tun7"}));
    items = openChecklist();
    EXPECT_TRUE(items.at(1).found) << "the default route leaves through a tunnel";
    EXPECT_FALSE(items.at(2).found);

    // An ordinary default route: nothing found about a VPN or the internet.
    ASSERT_TRUE(network->ip({"route", "del", "default"}));
    ASSERT_TRUE(network->ip({"route", "add", "default", "via", "192.0.2.1", "dev", "ethQ"}));
    items = openChecklist();
    EXPECT_FALSE(items.at(1).found);
    EXPECT_FALSE(items.at(2).found);
    // The Wi-Fi and the guest network are things to check, always.
    EXPECT_FALSE(items.at(3).found);
    EXPECT_FALSE(items.at(4).found);
    EXPECT_EQ(items.at(3).advice, "Staan de telefoons op hetzelfde netwerk als deze computer?");
}

// The real server on "Alleen deze computer", as the window starts it: the checklist names that
// first, found, and its one button stops the server, saves every network and starts it again.
class ChecklistOnThisComputer : public RealServerController
{
  protected:
    void SetUp() override
    {
        RealServerController::SetUp();
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon is missing";
        app->participantPanel->firewalldBus = bus.address;
        app->networkManagerBus = bus.address;
        app->participantPanel->networkManagerBus = bus.address;
        app->participantPanel->checklistAnswerLimit = std::chrono::milliseconds(scaled(2000));
        app->participantPanel->checklistRefresh = std::chrono::hours(1);
        app->participantPanel->ufwConfigurationPath = files.filePath("no-ufw.conf");
    }

    void TearDown() override
    {
        if (app->participantPanel->checklistPanel)
            delete app->participantPanel->checklistPanel;
        RealServerController::TearDown();
    }

    QPushButton *panelButton(const QString &text) const
    {
        for (QPushButton *button :
             app->participantPanel->checklistPanel->findChildren<QPushButton *>())
            if (button->text() == text && !button->isHidden())
                return button;
        return nullptr;
    }

    PrivateBus bus;
    QTemporaryDir files;
};

TEST_F(ChecklistOnThisComputer, NamesItFirstAndItsFixListensOnEveryNetwork)
{
    ASSERT_EQ(app->interface->currentText(), "Alleen deze computer");
    startAndSeeRunning();
    ASSERT_EQ(app->connection.value("host").toString(), "127.0.0.1");
    ASSERT_TRUE(waitFor([&] {
        return app->participantPanel->whyNobody && !app->participantPanel->whyNobody->isHidden();
    }));
    app->participantPanel->whyNobody->click();
    ASSERT_TRUE(app->participantPanel->checklistPanel);
    ASSERT_TRUE(waitFor([&] { return app->participantPanel->checklistShown.has_value(); }, 30000));
    const QList<ChecklistItem> items = *app->participantPanel->checklistShown;
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items.first().kind, ChecklistItem::Kind::ThisComputerOnly);
    EXPECT_EQ(items.first().title, "Alleen deze computer");
    EXPECT_TRUE(items.first().found);
    QPushButton *fix = panelButton("Luister op alle lokale netwerken");
    ASSERT_NE(fix, nullptr);
    QDialog *panel = app->participantPanel->checklistPanel;
    ASSERT_TRUE(waitFor([&] { return panel->height() >= panel->sizeHint().height(); }));
    const int heightWithTheItem = panel->height();

    // By keyboard, as a user of a screen reader takes it.
    app->participantPanel->checklistPanel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->participantPanel->checklistPanel));
    fix->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == fix; }));
    const int runs = runtime.runCount();
    QTest::keyClick(fix, Qt::Key_Space);
    // Stopped, saved and started again: on every network.
    ASSERT_TRUE(waitFor(
        [&] {
            return !app->busy && app->running && runtime.runCount() >= runs + 2 &&
                   app->connection.value("host").toString() == "0.0.0.0";
        },
        60000))
        << "runs " << runtime.runCount() - runs << ", host "
        << qPrintable(app->connection.value("host").toString());
    const QList<RecordedRun> made = runtime.runs().mid(runs);
    ASSERT_EQ(made.size(), 2);
    EXPECT_TRUE(made.at(0).arguments.contains("--stop"));
    EXPECT_TRUE(made.at(1).arguments.contains("--start-only"));
    const QJsonObject saved =
        VelkoraController::object(data.file("server-config.json")).value_or(QJsonObject());
    EXPECT_EQ(saved.value("host").toString(), "0.0.0.0");
    EXPECT_EQ(app->interface->currentIndex(), 0);
    EXPECT_EQ(app->error->text(), QString());
    // The open checklist no longer names it.
    EXPECT_TRUE(waitFor(
        [&] {
            return app->participantPanel->checklistShown &&
                   app->participantPanel->checklistShown->first().kind ==
                       ChecklistItem::Kind::Firewall;
        },
        30000));
    EXPECT_EQ(QApplication::focusWidget(), app->participantPanel->checklistClose.data())
        << "the focus went to "
        << qPrintable(QApplication::focusWidget()
                          ? QApplication::focusWidget()->metaObject()->className()
                          : QString("nothing"));
    // The panel fits the shorter list: no room is left where the item was.
    EXPECT_TRUE(waitFor([&] { return panel->height() < heightWithTheItem; }, 3000))
        << panel->height() << " high, " << heightWithTheItem << " with the item";
}
