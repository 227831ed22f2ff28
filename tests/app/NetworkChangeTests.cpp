// Network changes: which netlink messages count, and in a network namespace of the test's own
// (root, as in CI; skipped with the reason otherwise) the first choice among real interfaces and
// the pickers, the link and the QR window following addresses that come and go.
#include "LaunchedController.h"
#include "PrivateNetwork.h"
#include "QrDecoder.h"
#include "core/network/NetworkChanges.h"
#include "platform/NetworkWatch.h"
#include "ui/LinkLabel.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

// One netlink message: header, fixed part and attributes, each padded as the kernel pads them.
class Message
{
  public:
    template <typename Fixed> Message(unsigned short type, const Fixed &fixed) : type_(type)
    {
        append(&fixed, sizeof fixed);
    }

    Message &attribute(unsigned short type, const QByteArray &value)
    {
        rtattr header{};
        header.rta_len = (unsigned short)(RTA_LENGTH(value.size()));
        header.rta_type = type;
        append(&header, sizeof header);
        append(value.constData(), std::size_t(value.size()));
        return *this;
    }

    QByteArray bytes() const
    {
        nlmsghdr header{};
        header.nlmsg_len = __u32(NLMSG_HDRLEN + body_.size());
        header.nlmsg_type = type_;
        QByteArray all(reinterpret_cast<const char *>(&header), sizeof header);
        all += body_;
        all.resize(NLMSG_ALIGN(all.size()), '\0');
        return all;
    }

  private:
    void append(const void *data, std::size_t size)
    {
        body_.append(static_cast<const char *>(data), qsizetype(size));
        body_.resize(NLMSG_ALIGN(body_.size()), '\0');
    }

    unsigned short type_;
    QByteArray body_;
};

ifaddrmsg addressOf(unsigned char family)
{
    ifaddrmsg address{};
    address.ifa_family = family;
    address.ifa_prefixlen = 24;
    address.ifa_index = 2;
    return address;
}

ifinfomsg link()
{
    ifinfomsg info{};
    info.ifi_index = 2;
    return info;
}

rtmsg routeTo(unsigned char family, unsigned char length, unsigned char table)
{
    rtmsg route{};
    route.rtm_family = family;
    route.rtm_dst_len = length;
    route.rtm_table = table;
    return route;
}

QByteArray number(quint32 value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

bool showsChange(const QByteArray &bytes)
{
    return netlinkShowsChange(bytes.constData(), std::size_t(bytes.size()));
}

TEST(NetlinkMessages, WhatCountsAsAChange)
{
    const QByteArray newAddress = Message(RTM_NEWADDR, addressOf(AF_INET)).bytes();
    const QByteArray neighbour = Message(RTM_NEWNEIGH, link()).bytes();
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool change;
    };
    const Case cases[] = {
        {"an IPv4 address came", newAddress, true},
        {"an IPv4 address went", Message(RTM_DELADDR, addressOf(AF_INET)).bytes(), true},
        {"an IPv6 address came", Message(RTM_NEWADDR, addressOf(AF_INET6)).bytes(), false},
        {"a link came or changed", Message(RTM_NEWLINK, link()).bytes(), true},
        {"a link went", Message(RTM_DELLINK, link()).bytes(), true},
        {"a wireless extension event",
         Message(RTM_NEWLINK, link()).attribute(IFLA_WIRELESS, QByteArray(8, 'w')).bytes(), false},
        {"a link with a name", Message(RTM_NEWLINK, link()).attribute(IFLA_IFNAME, "wlan0").bytes(),
         true},
        {"the IPv4 default route",
         Message(RTM_NEWROUTE, routeTo(AF_INET, 0, RT_TABLE_MAIN)).bytes(), true},
        {"the IPv4 default route went",
         Message(RTM_DELROUTE, routeTo(AF_INET, 0, RT_TABLE_MAIN)).bytes(), true},
        {"a default route of a table numbered past 255",
         Message(RTM_NEWROUTE, routeTo(AF_INET, 0, RT_TABLE_COMPAT))
             .attribute(RTA_TABLE, number(RT_TABLE_MAIN))
             .bytes(),
         true},
        {"a default route of another table",
         Message(RTM_NEWROUTE, routeTo(AF_INET, 0, RT_TABLE_MAIN))
             .attribute(RTA_TABLE, number(1000))
             .bytes(),
         false},
        {"a route to a network", Message(RTM_NEWROUTE, routeTo(AF_INET, 24, RT_TABLE_MAIN)).bytes(),
         false},
        {"a local route", Message(RTM_NEWROUTE, routeTo(AF_INET, 0, RT_TABLE_LOCAL)).bytes(),
         false},
        {"the IPv6 default route",
         Message(RTM_NEWROUTE, routeTo(AF_INET6, 0, RT_TABLE_MAIN)).bytes(), false},
        {"a neighbour, a type not watched", neighbour, false},
        {"the end of a dump", Message(NLMSG_DONE, 0).bytes(), false},
        {"nothing", QByteArray(), false},
        {"an address after a neighbour", neighbour + newAddress, true},
        {"an address and then half a message", newAddress + neighbour.left(10), true},
        {"an address message without its fixed part", Message(RTM_NEWADDR, char(AF_INET)).bytes(),
         false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(showsChange(c.bytes), c.change) << c.what;

    // Every cut of a whole message shows nothing; a header that claims less than itself or
    // more than there is ends the walk.
    for (qsizetype size = 0; size < newAddress.size(); ++size)
        EXPECT_FALSE(showsChange(newAddress.left(size))) << size;
    for (const __u32 claimed : {0u, 1u, 15u, 4096u, 0xffffffffu}) {
        QByteArray broken = newAddress;
        std::memcpy(broken.data(), &claimed, sizeof claimed);
        EXPECT_FALSE(showsChange(broken)) << claimed;
        EXPECT_FALSE(showsChange(neighbour + broken)) << claimed;
    }
    // An attribute that claims no length, or more than the message holds, ends the look for a
    // wireless one: the link message counts.
    QByteArray stuck = Message(RTM_NEWLINK, link()).attribute(IFLA_IFNAME, "wlan0").bytes();
    std::memset(stuck.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)), 0, 2);
    EXPECT_TRUE(showsChange(stuck));
    QByteArray overlong = Message(RTM_NEWLINK, link()).attribute(IFLA_WIRELESS, "w").bytes();
    const unsigned short tooLong = 200;
    std::memcpy(overlong.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)), &tooLong,
                sizeof tooLong);
    EXPECT_TRUE(showsChange(overlong));
    // Read where the datagram lies, aligned or not.
    QByteArray shifted = "x" + newAddress;
    EXPECT_TRUE(netlinkShowsChange(shifted.constData() + 1, std::size_t(newAddress.size())));
}

// A controller launched in a network namespace of the test's own, on the interfaces the test made
// there first.
class NamespacedShare : public ShareLinkController
{
  protected:
    void SetUp() override
    {
        network = std::make_unique<PrivateNetwork>();
        if (!network->entered())
            GTEST_SKIP() << network->failure().toStdString();
    }

    void launch() { ShareLinkController::SetUp(); }

    void showRunningOnNetworks()
    {
        showRunning({{"host", "0.0.0.0"}, {"localUrls", QJsonArray{"http://127.0.0.1:4100/"}}});
    }

    QStringList pickerTitles() const
    {
        QStringList titles;
        for (int i = 0; i < app->shareInterface->count(); ++i)
            titles << app->shareInterface->itemText(i);
        return titles;
    }

    QStringList hostTitles() const
    {
        QStringList titles;
        for (int i = 0; i < app->interface->count(); ++i)
            titles << app->interface->itemText(i);
        return titles;
    }

    QString chosenTitle() const { return app->shareInterface->currentText(); }

    std::unique_ptr<PrivateNetwork> network;
};

TEST_F(NamespacedShare, TheDefaultRouteInterfaceIsChosenNotTheBridgeBeforeIt)
{
    ASSERT_TRUE(network->addInterface("docker0", "172.17.0.1/16"));
    ASSERT_TRUE(network->addInterface("ethA", "192.0.2.5/24"));
    ASSERT_TRUE(network->ip({"route", "add", "default", "via", "192.0.2.1", "dev", "ethA"}));
    launch();
    showRunningOnNetworks();
    // Every endpoint stays offered, in the system's order.
    EXPECT_EQ(pickerTitles(),
              QStringList({"docker0 · 172.17.0.1", "ethA · 192.0.2.5", "Alleen deze computer"}));
    EXPECT_EQ(chosenTitle(), "ethA · 192.0.2.5");
    EXPECT_EQ(app->link->text(), "http://192.0.2.5:4100/");
    // Nothing is remembered by the rule.
    EXPECT_FALSE(QSettings().contains("VelkoraShareAddress"));
    EXPECT_FALSE(QSettings().contains("VelkoraShareInterface"));

    // A remembered choice still wins.
    app->shareInterface->setCurrentIndex(0);
    app->changeShareInterface();
    showRunningOnNetworks();
    EXPECT_EQ(chosenTitle(), "docker0 · 172.17.0.1");
    EXPECT_EQ(app->link->text(), "http://172.17.0.1:4100/");
}

TEST_F(NamespacedShare, WithoutADefaultRouteLinkLocalAndBridgesArePassedOver)
{
    ASSERT_TRUE(network->addInterface("br-1a2b3c", "172.18.0.1/16"));
    ASSERT_TRUE(network->addInterface("ethL", "169.254.7.7/16"));
    ASSERT_TRUE(network->addInterface("ethB", "198.51.100.7/24"));
    launch();
    showRunningOnNetworks();
    EXPECT_EQ(pickerTitles(), QStringList({"br-1a2b3c · 172.18.0.1", "ethL · 169.254.7.7",
                                           "ethB · 198.51.100.7", "Alleen deze computer"}));
    EXPECT_EQ(chosenTitle(), "ethB · 198.51.100.7");
    EXPECT_EQ(app->link->text(), "http://198.51.100.7:4100/");

    // The remembered name wins over the rule when its address is gone.
    QSettings().setValue("VelkoraShareAddress", "169.254.1.1");
    QSettings().setValue("VelkoraShareInterface", "ethL");
    TestController again{runtime.root()};
    again->applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return !again->checking; }));
    again->timer->stop();
    again->connection = {{"host", "0.0.0.0"}, {"localUrls", QJsonArray{"http://127.0.0.1:4100/"}}};
    again->update(true);
    EXPECT_EQ(again->shareInterface->currentText(), "ethL · 169.254.7.7");
}

TEST_F(NamespacedShare, InterfaceNamesAreShownWithTheirHiddenCharactersMadeVisible)
{
    // The kernel takes any name without a slash, a colon or white space: a right-to-left
    // override that would turn the address after it around, an isolate, a zero-width space, an
    // escape.
    struct Name
    {
        QString real;
        QString shown;
        QString address;
    };
    const QList<Name> names{
        {QString::fromUtf8("x\u202e"), QString::fromUtf8("x\ufffd"), "192.0.2.5"},
        {QString::fromUtf8("y\u2067z\u2069"), QString::fromUtf8("y\ufffdz\ufffd"), "198.51.100.9"},
        {QString::fromUtf8("w\u200bv\x1b"), QString::fromUtf8("w\ufffdv\u241b"), "203.0.113.4"},
    };
    for (const Name &name : names)
        ASSERT_TRUE(network->addInterface(name.real, name.address + "/24"))
            << qPrintable(name.real);
    launch();
    QStringList shown;
    for (const Name &name : names)
        shown << name.shown + " · " + name.address;
    EXPECT_EQ(hostTitles(), QStringList({"Alle lokale netwerken", "Alleen deze computer"}) + shown);
    showRunningOnNetworks();
    EXPECT_EQ(pickerTitles(), shown + QStringList{"Alleen deze computer"});
    // What is remembered is the interface's real name.
    app->shareInterface->setCurrentIndex(0);
    app->changeShareInterface();
    EXPECT_EQ(QSettings().value("VelkoraShareInterface").toString(), names.first().real);
}

TEST_F(NamespacedShare, TheHostPickerFollowsWhileStopped)
{
    ASSERT_TRUE(network->addInterface("ethA", "192.0.2.5/24"));
    launch();
    ASSERT_TRUE(app->networkWatch && app->networkWatch->isWatching());
    ASSERT_FALSE(app->running);
    EXPECT_EQ(hostTitles(),
              QStringList({"Alle lokale netwerken", "Alleen deze computer", "ethA · 192.0.2.5"}));
    app->interface->setCurrentIndex(2);

    ASSERT_TRUE(network->ip({"address", "add", "198.51.100.9/24", "dev", "ethA"}));
    EXPECT_TRUE(waitFor([&] { return app->interface->count() == 4; }, 1000)) << "not within 1 s";
    EXPECT_EQ(hostTitles(), QStringList({"Alle lokale netwerken", "Alleen deze computer",
                                         "ethA · 192.0.2.5", "ethA · 198.51.100.9"}));
    EXPECT_EQ(app->chosenHost(), "192.0.2.5");

    // The chosen address goes: it stays chosen, said to be unavailable.
    ASSERT_TRUE(network->ip({"address", "del", "192.0.2.5/24", "dev", "ethA"}));
    EXPECT_TRUE(waitFor([&] { return app->interface->itemText(2) == "ethA · 198.51.100.9"; }, 1000))
        << "not within 1 s";
    EXPECT_EQ(hostTitles(), QStringList({"Alle lokale netwerken", "Alleen deze computer",
                                         "ethA · 198.51.100.9", "Niet beschikbaar · 192.0.2.5"}));
    EXPECT_EQ(app->chosenHost(), "192.0.2.5");
}

TEST_F(NamespacedShare, TenChangesWithinAMomentGiveOneReread)
{
    ASSERT_TRUE(network->addInterface("ethA", "192.0.2.5/24"));
    launch();
    showRunningOnNetworks();
    ASSERT_TRUE(app->networkWatch && app->networkWatch->isWatching());
    const quint64 before = app->networkWatch->rereads();

    // One `ip` makes all ten within a few milliseconds.
    QByteArray ten;
    for (int i = 1; i <= 10; ++i)
        ten += "address add 10.9.0." + QByteArray::number(i) + "/32 dev ethA\n";
    ASSERT_TRUE(network->ipBatch(ten));
    ASSERT_TRUE(waitFor([&] { return app->shareEndpoints.size() == 12; }, 1000))
        << "not within 1 s";
    EXPECT_EQ(app->networkWatch->rereads(), before + 1);
    // And no second one after it.
    QTest::qWait(scaled(300));
    EXPECT_EQ(app->networkWatch->rereads(), before + 1);

    // A flood: thousands of changes, more than the socket holds. No re-read comes sooner than
    // the burst's time after the one before, and the end state is shown.
    QByteArray flood;
    for (int i = 0; i < 2000; ++i)
        flood += "address add 10.8." + QByteArray::number(i / 250) + '.' +
                 QByteArray::number(i % 250 + 1) + "/32 dev ethA\n";
    QElapsedTimer elapsed;
    elapsed.start();
    const quint64 beforeFlood = app->networkWatch->rereads();
    ASSERT_TRUE(network->ipBatch(flood));
    ASSERT_TRUE(waitFor([&] { return app->shareEndpoints.size() == 2012; }, 20000));
    QTest::qWait(scaled(300));
    const quint64 rereads = app->networkWatch->rereads() - beforeFlood;
    EXPECT_GE(rereads, 1u);
    EXPECT_LE(rereads, quint64(elapsed.elapsed() / NetworkWatch::burst.count() + 1));
}

// The real launcher and server in the namespace, listening on every network; the window's QR
// code decoded as a phone would.
class NamespacedServer : public RealServerController
{
  protected:
    void SetUp() override
    {
        network = std::make_unique<PrivateNetwork>();
        if (!network->entered())
            GTEST_SKIP() << network->failure().toStdString();
        ASSERT_TRUE(network->addInterface("ethA", "192.0.2.5/24"));
        ASSERT_TRUE(network->ip({"route", "add", "default", "via", "192.0.2.1", "dev", "ethA"}));
        ASSERT_TRUE(network->addInterface("ethB", QString()));
        QSettings().remove("VelkoraShareAddress");
        QSettings().remove("VelkoraShareInterface");
        RealServerController::SetUp();
        app->interface->setCurrentIndex(0); // every network
    }

    void TearDown() override
    {
        if (network && network->entered())
            RealServerController::TearDown();
    }

    QByteArrayList readWindow() const
    {
        if (!app->qrWindow || !app->qrWindow->isVisible())
            return {};
        return decodeQrCodes(app->qrWindow->grab().toImage());
    }

    std::unique_ptr<PrivateNetwork> network;
};

TEST_F(NamespacedServer, AddressesThatComeAndGoAreFollowedWithinASecond)
{
    startAndSeeRunning();
    ASSERT_TRUE(app->networkWatch && app->networkWatch->isWatching());
    const QString port = app->port->text();
    const auto linkOn = [&](const char *address) {
        return QString("http://%1:%2/").arg(address, port);
    };
    ASSERT_EQ(app->shareInterface->currentText(), "ethA · 192.0.2.5");
    app->showQrCode();
    ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());
    EXPECT_EQ(readWindow(), QByteArrayList{linkOn("192.0.2.5").toUtf8()});

    // An address comes: offered within a second; the chosen link stays.
    ASSERT_TRUE(network->ip({"address", "add", "198.51.100.9/24", "dev", "ethB"}));
    EXPECT_TRUE(waitFor([&] { return app->shareInterface->count() == 3; }, 1000))
        << "not within 1 s";
    EXPECT_EQ(app->shareInterface->itemText(1), "ethB · 198.51.100.9");
    EXPECT_EQ(readWindow(), QByteArrayList{linkOn("192.0.2.5").toUtf8()});

    // The shown address goes, and the default route with it: the link, the picker and the open
    // window move to the network that is left.
    ASSERT_TRUE(network->ip({"address", "del", "192.0.2.5/24", "dev", "ethA"}));
    EXPECT_TRUE(waitFor([&] { return app->link->text() == linkOn("198.51.100.9"); }, 1000))
        << "not within 1 s";
    EXPECT_EQ(app->shareInterface->currentText(), "ethB · 198.51.100.9");
    EXPECT_EQ(readWindow(), QByteArrayList{linkOn("198.51.100.9").toUtf8()});

    // It comes back with its default route: chosen again.
    ASSERT_TRUE(network->ipBatch("address add 192.0.2.5/24 dev ethA\n"
                                 "route add default via 192.0.2.1 dev ethA\n"));
    EXPECT_TRUE(waitFor([&] { return app->link->text() == linkOn("192.0.2.5"); }, 1000))
        << "not within 1 s";
    EXPECT_EQ(readWindow(), QByteArrayList{linkOn("192.0.2.5").toUtf8()});

    // The link goes down: gone from the picker.
    ASSERT_TRUE(network->ip({"link", "set", "ethB", "down"}));
    EXPECT_TRUE(waitFor([&] { return app->shareInterface->count() == 2; }, 1000))
        << "not within 1 s";
}

} // namespace
