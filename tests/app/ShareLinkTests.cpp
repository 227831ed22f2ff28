// Participant links: which networks are offered, which one is chosen, what is shown and copied.
#include "LaunchedController.h"
#include "network/ShareLinks.h"
#include "platform/NetworkInterfaces.h"
#include "supervision/ServerConnection.h"
#include "ui/LinkLabel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <net/if.h>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QUrl linkTemplateUrl("http://127.0.0.1:3210/join?room=1#top");
const QList<LocalNetwork> twoNetworks{{"en0", "192.168.1.20"}, {"en7", "10.0.0.5"}};

TEST(ShareLinks, AllNetworksThenThisMachine)
{
    const QList<ShareEndpoint> endpoints =
        shareEndpointsFor(linkTemplateUrl, "0.0.0.0", twoNetworks);
    const QList<ShareEndpoint> expected{
        {"en0", "192.168.1.20", "http://192.168.1.20:3210/join?room=1#top"},
        {"en7", "10.0.0.5", "http://10.0.0.5:3210/join?room=1#top"},
        {"lo0", "localhost", "http://localhost:3210/join?room=1#top"}};
    EXPECT_EQ(endpoints, expected);
}

TEST(ShareLinks, ListeningAddressDecidesWhatIsOffered)
{
    const auto loopback = shareEndpointsFor(linkTemplateUrl, "127.0.0.1", twoNetworks);
    ASSERT_EQ(loopback.size(), 1);
    EXPECT_EQ(loopback[0].address, "localhost");

    const auto one = shareEndpointsFor(linkTemplateUrl, "10.0.0.5", twoNetworks);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].name, "en7");
    EXPECT_EQ(one[0].url, "http://10.0.0.5:3210/join?room=1#top");

    EXPECT_TRUE(shareEndpointsFor(linkTemplateUrl, "10.9.9.9", twoNetworks).isEmpty());
    EXPECT_EQ(shareEndpointsFor(linkTemplateUrl, "0.0.0.0", {}).size(), 1);
}

// Found by the share-links fuzzer: an empty address left a link with no host ("http:/").
TEST(ShareLinks, AnAddressThatGivesNoHostGivesNoLink)
{
    const QList<LocalNetwork> networks{{"en0", ""}, {"en1", QString()}, {"en7", "10.0.0.5"}};
    const QList<ShareEndpoint> expected{
        {"en7", "10.0.0.5", "http://10.0.0.5:3210/join?room=1#top"},
        {"lo0", "localhost", "http://localhost:3210/join?room=1#top"}};
    EXPECT_EQ(shareEndpointsFor(linkTemplateUrl, "0.0.0.0", networks), expected);
    EXPECT_TRUE(shareEndpointsFor(linkTemplateUrl, "", networks).isEmpty());
}

TEST(ShareLinks, TemplateMustBeTheFirstOfAnArrayOfTexts)
{
    const auto linkTemplate = [](const QJsonObject &connection) {
        return readConnection(connection).linkTemplate;
    };
    EXPECT_TRUE(linkTemplate({{"localUrls", QJsonArray{"http://127.0.0.1:3210/"}}}));
    EXPECT_FALSE(linkTemplate({}));
    EXPECT_FALSE(linkTemplate({{"localUrls", QJsonArray{}}}));
    EXPECT_FALSE(linkTemplate({{"localUrls", "http://127.0.0.1:3210/"}}));
    EXPECT_FALSE(linkTemplate({{"localUrls", QJsonArray{"http://127.0.0.1:3210/", 5}}}));
    EXPECT_FALSE(linkTemplate({{"localUrls", QJsonArray{"http://exa mple:3210/"}}}));
}

TEST(ShareLinks, RememberedAddressThenNameThenFirst)
{
    const auto endpoints = shareEndpointsFor(linkTemplateUrl, "0.0.0.0", twoNetworks);
    EXPECT_EQ(chosenEndpoint(endpoints, QString("10.0.0.5"), QString("en0")), 1);
    EXPECT_EQ(chosenEndpoint(endpoints, QString("10.0.0.99"), QString("en7")), 1);
    EXPECT_EQ(chosenEndpoint(endpoints, QString("localhost"), std::nullopt), 2);
    EXPECT_EQ(chosenEndpoint(endpoints, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(chosenEndpoint(endpoints, QString("10.0.0.99"), QString("wlan9")), 0);
}

TEST(ShareLinks, OnlyUpRunningNonLoopbackUntunnelledInterfaces)
{
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    for (const char *name : {"utun0", "utun9", "tun0", "tap0", "tailscale0", "awdl0", "llw0"})
        EXPECT_FALSE(isOfferedInterface(name, upRunning)) << name;
    for (const char *name : {"en5", "bridge100", "eth0", "wlan0"})
        EXPECT_TRUE(isOfferedInterface(name, upRunning)) << name;
    EXPECT_FALSE(isOfferedInterface("lo0", upRunning | IFF_LOOPBACK));
    EXPECT_FALSE(isOfferedInterface("en0", IFF_UP));
    EXPECT_FALSE(isOfferedInterface("en0", IFF_RUNNING));
    for (const LocalNetwork &network : ipv4Networks())
        EXPECT_NE(network.address, "127.0.0.1");
}

TEST(ShareLinks, LinuxTunnelsAndPointToPointLinksAreNotOffered)
{
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    struct Case
    {
        const char *name;
        unsigned flags;
        bool offered;
    };
    const Case cases[] = {
        {"wg0", upRunning, false},
        {"wg-home", upRunning, false},
        {"ppp0", upRunning, false},
        {"zt5u4y7n2f", upRunning, false},
        {"eth1", upRunning | IFF_POINTOPOINT, false},
        {"enp3s0", upRunning | IFF_POINTOPOINT | IFF_MULTICAST, false},
        {"enp3s0", upRunning | IFF_MULTICAST | IFF_BROADCAST, true},
        {"wlp2s0", upRunning | IFF_BROADCAST, true},
        {"virbr0", upRunning, true},
        {"docker0", upRunning, true},
        // Only a prefix counts: these names merely contain the letters.
        {"bwg0", upRunning, true},
        {"eth-zt", upRunning, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isOfferedInterface(c.name, c.flags), c.offered) << c.name << " " << c.flags;
    for (const LocalNetwork &network : ipv4Networks()) {
        for (const char *prefix : {"wg", "ppp", "zt"})
            EXPECT_FALSE(network.name.startsWith(prefix)) << qPrintable(network.name);
    }
}

class ShareLinkOnController : public ShareLinkController
{
  protected:
    QAction *copyItem() const { return app->statusMenu->actions().at(6); }
};

TEST_F(ShareLinkOnController, StoppedServerOffersNoLink)
{
    app->update(false);
    EXPECT_EQ(app->link->text(), "Start de server om een deelnemerslink te delen.");
    EXPECT_FALSE(app->shareInterface->isEnabled());
    EXPECT_EQ(app->shareInterface->count(), 0);
    EXPECT_TRUE(app->shareEndpoints.isEmpty());
    EXPECT_FALSE(app->copy->isEnabled());
    EXPECT_FALSE(app->qrButton->isEnabled());
    EXPECT_FALSE(copyItem()->isEnabled());

    QApplication::clipboard()->setText("earlier");
    app->copyLink();
    EXPECT_EQ(QApplication::clipboard()->text(), "earlier");
}

TEST_F(ShareLinkOnController, LoopbackServerOffersThisMachineAndCopiesIt)
{
    showRunning({{"host", "127.0.0.1"}, {"localUrls", QJsonArray{"http://127.0.0.1:4100/"}}});
    ASSERT_EQ(app->shareInterface->count(), 1);
    EXPECT_EQ(app->shareInterface->itemText(0), "Alleen deze computer");
    EXPECT_TRUE(app->shareInterface->isEnabled());
    EXPECT_EQ(app->link->text(), "http://localhost:4100/");
    EXPECT_TRUE(app->copy->isEnabled());
    EXPECT_TRUE(app->qrButton->isEnabled());
    EXPECT_TRUE(copyItem()->isEnabled());

    app->copyLink();
    EXPECT_EQ(QApplication::clipboard()->text(), "http://localhost:4100/");

    // Busy: the link stays, the copy button and the menu item go off.
    app->busy = true;
    app->update(true);
    EXPECT_EQ(app->link->text(), "http://localhost:4100/");
    EXPECT_FALSE(app->copy->isEnabled());
    EXPECT_FALSE(app->qrButton->isEnabled());
    EXPECT_FALSE(copyItem()->isEnabled());
    app->busy = false;
}

TEST_F(ShareLinkOnController, AllNetworksFollowTheLiveInterfacesAndTheRememberedChoice)
{
    const QJsonObject connection{{"host", "0.0.0.0"},
                                 {"localUrls", QJsonArray{"http://127.0.0.1:4100/"}}};
    showRunning(connection);
    const QList<LocalNetwork> networks = ipv4Networks();
    ASSERT_EQ(app->shareEndpoints.size(), networks.size() + 1);
    EXPECT_EQ(app->shareEndpoints.last().address, "localhost");
    EXPECT_EQ(app->shareInterface->itemText(int(networks.size())), "Alleen deze computer");
    for (qsizetype i = 0; i < networks.size(); ++i)
        EXPECT_EQ(app->shareInterface->itemText(int(i)),
                  networks[i].name + " · " + networks[i].address);

    // Choosing this machine remembers "localhost" and "lo0", and the next update keeps it.
    app->shareInterface->setCurrentIndex(int(networks.size()));
    app->changeShareInterface();
    EXPECT_EQ(QSettings().value("VelkoraShareAddress").toString(), "localhost");
    EXPECT_EQ(QSettings().value("VelkoraShareInterface").toString(), "lo0");
    EXPECT_EQ(app->link->text(), "http://localhost:4100/");

    QSignalSpy removed(app->shareInterface->model(), &QAbstractItemModel::rowsRemoved);
    showRunning(connection);
    EXPECT_EQ(removed.count(), 0) << "unchanged networks must leave the items in place";
    EXPECT_EQ(app->shareInterface->currentIndex(), int(networks.size()));
    EXPECT_EQ(app->link->text(), "http://localhost:4100/");
}

TEST_F(ShareLinkOnController, AnAddressNoInterfaceCarriesOffersNothing)
{
    showRunning(
        {{"host", "203.0.113.254"}, {"localUrls", QJsonArray{"http://203.0.113.254:4100/"}}});
    EXPECT_EQ(app->link->text(), "Geen lokaal netwerkadres beschikbaar.");
    EXPECT_FALSE(app->shareInterface->isEnabled());
    EXPECT_EQ(app->shareInterface->count(), 0);
    EXPECT_FALSE(app->copy->isEnabled());
    EXPECT_FALSE(app->qrButton->isEnabled());
    EXPECT_FALSE(copyItem()->isEnabled());
}

TEST_F(ShareLinkOnController, RunningWithoutLinksKeepsTheCopyButtonAsThePresentationSetIt)
{
    showRunning({{"host", "0.0.0.0"}});
    EXPECT_EQ(app->link->text(), "Start de server om een deelnemerslink te delen.");
    EXPECT_FALSE(app->shareInterface->isEnabled());
    EXPECT_TRUE(app->copy->isEnabled());
    EXPECT_TRUE(app->qrButton->isEnabled());
}

} // namespace
