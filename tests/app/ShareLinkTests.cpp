// Participant links: which networks are offered, which one is chosen, what is shown and copied.
#include "LaunchedController.h"
#include "core/network/ShareLinks.h"
#include "core/supervision/ServerConnection.h"
#include "platform/NetworkInterfaces.h"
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

using namespace velkora;

using namespace testing_support;

namespace {

// Checks how participant links are built from a template URL and a list of networks, and how the
// controller shows and copies them. The plain tests give fixed networks, route tables and
// interface flags to free functions; a list from shareEndpointsFor goes on to chosenEndpoint,
// which answers with an index into that list. The tests on ShareLinkOnController put a connection
// object into the controller and then read its widgets, the clipboard and QSettings. Each of those
// begins by setting the running or stopped state that its checks depend on.
const QUrl linkTemplateUrl("http://127.0.0.1:3210/join?room=1#top");
// The order matters: endpoints keep it, so en0 is index 0, en7 is index 1 and this machine's own
// entry comes after them as index 2.
const QList<LocalNetwork> twoNetworks{{"en0", "192.168.1.20"}, {"en7", "10.0.0.5"}};

TEST(ShareLinks, AllNetworksThenThisMachine)
{
    // The wildcard address means the server listens on every interface, so each network yields a
    // link. Only the template's host is replaced; port, path, query and fragment must survive.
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
    // A server bound to loopback can't be reached over en0 or en7, so both are dropped, and the
    // address is given as localhost instead of in numbers.
    const auto loopback = shareEndpointsFor(linkTemplateUrl, "127.0.0.1", twoNetworks);
    ASSERT_EQ(loopback.size(), 1);
    EXPECT_EQ(loopback[0].address, "localhost");

    // A server bound to one network address answers only there: the entry for this machine is left
    // out too, and the name is taken from the network with that address.
    const auto one = shareEndpointsFor(linkTemplateUrl, "10.0.0.5", twoNetworks);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].name, "en7");
    EXPECT_EQ(one[0].url, "http://10.0.0.5:3210/join?room=1#top");

    // An address that none of the networks carries gives an empty list, not a fallback to another
    // network.
    EXPECT_TRUE(shareEndpointsFor(linkTemplateUrl, "10.9.9.9", twoNetworks).isEmpty());
    // With the wildcard, this machine's own link remains even without networks, so the list is not
    // empty.
    EXPECT_EQ(shareEndpointsFor(linkTemplateUrl, "0.0.0.0", {}).size(), 1);
}

// Found by the share-links fuzzer: an empty address left a link with no host ("http:/").
TEST(ShareLinks, AnAddressThatGivesNoHostGivesNoLink)
{
    // Qt tells an empty string from a null one, so both are tried. Each is skipped, and en7 moves
    // up from index 2 to index 0.
    const QList<LocalNetwork> networks{{"en0", ""}, {"en1", QString()}, {"en7", "10.0.0.5"}};
    const QList<ShareEndpoint> expected{
        {"en7", "10.0.0.5", "http://10.0.0.5:3210/join?room=1#top"},
        {"lo0", "localhost", "http://localhost:3210/join?room=1#top"}};
    EXPECT_EQ(shareEndpointsFor(linkTemplateUrl, "0.0.0.0", networks), expected);
    // The empty listening address equals the address of en0 in this list, so a plain comparison
    // would match; it still must not give a link.
    EXPECT_TRUE(shareEndpointsFor(linkTemplateUrl, "", networks).isEmpty());
}

TEST(ShareLinks, TemplateMustBeTheFirstOfAnArrayOfTexts)
{
    // The result converts to false when the connection yields no usable template, which is what
    // the checks below rely on.
    const auto linkTemplate = [](const QJsonObject &connection) {
        return readConnection(connection).linkTemplate;
    };
    EXPECT_TRUE(linkTemplate({{"localUrls", QJsonArray{"http://127.0.0.1:3210/"}}}));
    EXPECT_FALSE(linkTemplate({}));
    EXPECT_FALSE(linkTemplate({{"localUrls", QJsonArray{}}}));
    // The same text that is accepted inside an array is refused when it stands there bare.
    EXPECT_FALSE(linkTemplate({{"localUrls", "http://127.0.0.1:3210/"}}));
    // One element that is not text spoils the whole array, even though the first element alone
    // would do.
    EXPECT_FALSE(linkTemplate({{"localUrls", QJsonArray{"http://127.0.0.1:3210/", 5}}}));
    // The space in the host makes this an invalid URL, so being text is not enough.
    EXPECT_FALSE(linkTemplate({{"localUrls", QJsonArray{"http://exa mple:3210/"}}}));
}

TEST(ShareLinks, RememberedAddressThenNameThenFirst)
{
    const auto endpoints = shareEndpointsFor(linkTemplateUrl, "0.0.0.0", twoNetworks);
    // Address and name point to different networks here: the address belongs to en7, the name is
    // en0. The address wins, hence index 1.
    EXPECT_EQ(chosenEndpoint(endpoints, QString("10.0.0.5"), QString("en0")), 1);
    // The remembered address is gone, as after a machine gets a new one on the same network, so
    // the name finds en7.
    EXPECT_EQ(chosenEndpoint(endpoints, QString("10.0.0.99"), QString("en7")), 1);
    EXPECT_EQ(chosenEndpoint(endpoints, QString("localhost"), std::nullopt), 2);
    EXPECT_EQ(chosenEndpoint(endpoints, std::nullopt, std::nullopt), 0);
    // When neither matches, the outcome is the same as with nothing remembered.
    EXPECT_EQ(chosenEndpoint(endpoints, QString("10.0.0.99"), QString("wlan9")), 0);
}

// Without a remembered choice: the default route's interface, else the first network that is
// neither link-local nor a container or virtual-machine bridge, else the first endpoint.
TEST(ShareLinks, FirstChoiceIsANetworkParticipantsCanReach)
{
    struct Case
    {
        const char *what;
        QList<LocalNetwork> networks;
        // Without a value there is no default route, and the choice rests on names and addresses
        // alone.
        std::optional<QString> defaultRoute;
        // An index into the endpoints, which equals the index into networks because this machine's
        // entry is added at the end.
        qsizetype chosen;
    };
    // Each expected index can be counted off in the list. With no default route, a bridge at 0 and
    // a link-local address at 1 are passed over, which gives 2; in the long list ten bridge names
    // fill 0 to 9, so en0 at 10 is the first that qualifies.
    const Case cases[] = {
        {"a docker bridge listed first; the default route's interface wins",
         {{"docker0", "172.17.0.1"}, {"ethA", "192.0.2.5"}},
         QString("ethA"),
         1},
        {"the default route's interface wins even over an earlier plain network",
         {{"eth0", "10.0.0.5"}, {"wlan0", "192.168.1.20"}},
         QString("wlan0"),
         1},
        {"the first address of the default route's interface",
         {{"br-1a2b3c", "172.18.0.1"}, {"wlan0", "192.168.1.20"}, {"wlan0", "192.168.1.21"}},
         QString("wlan0"),
         1},
        {"no default route: link-local and bridges are passed over",
         {{"br-1a2b3c", "172.18.0.1"}, {"ethL", "169.254.7.7"}, {"ethB", "198.51.100.7"}},
         std::nullopt,
         2},
        {"a default route over an interface that is not offered (a VPN) is no network here",
         {{"docker0", "172.17.0.1"}, {"enp3s0", "192.168.1.20"}},
         QString("wg0"),
         1},
        {"every kind of bridge is passed over",
         {{"veth12ab", "10.1.0.1"},
          {"virbr0", "192.168.122.1"},
          {"vboxnet0", "192.168.56.1"},
          {"vmnet8", "172.16.1.1"},
          {"cni0", "10.22.0.1"},
          {"flannel.1", "10.244.0.0"},
          {"podman1", "10.88.0.1"},
          {"lxcbr0", "10.0.3.1"},
          {"lxdbr0", "10.0.4.1"},
          {"docker_gwbridge", "172.19.0.1"},
          {"en0", "192.168.1.20"}},
         std::nullopt,
         10},
        {"only a prefix counts: bridge100 and a name containing docker are plain networks",
         {{"docker0", "172.17.0.1"}, {"bridge100", "192.168.2.1"}, {"mydocker", "10.0.0.1"}},
         std::nullopt,
         1},
        {"169.254 only at the start of the address",
         {{"ethL", "169.254.0.1"}, {"eth1", "10.169.254.1"}},
         std::nullopt,
         1},
        {"nothing reachable: the first endpoint, not this machine's own",
         {{"docker0", "172.17.0.1"}, {"ethL", "169.254.7.7"}},
         std::nullopt,
         0},
        {"no networks at all: this machine's own link, the only one", {}, QString("eth0"), 0},
    };
    for (const Case &c : cases) {
        // Listening on the wildcard keeps all the networks of the case in the list, so the
        // expected indexes hold.
        const auto endpoints = shareEndpointsFor(linkTemplateUrl, "0.0.0.0", c.networks);
        EXPECT_EQ(chosenEndpoint(endpoints, std::nullopt, std::nullopt, c.defaultRoute), c.chosen)
            << c.what;
        // A remembered address or name keeps its precedence over the rule.
        const qsizetype last = endpoints.size() - 1;
        // This machine's entry is the last one. Remembering it must win even where the default
        // route names another offered interface; with no networks, last is 0.
        EXPECT_EQ(chosenEndpoint(endpoints, QString("localhost"), std::nullopt, c.defaultRoute),
                  last)
            << c.what;
        // A case without networks has no first name to remember. In the others the unknown address
        // falls through to the name, and index 0 is expected even where it is a bridge such as
        // docker0 that the rule would pass over.
        if (!c.networks.isEmpty()) {
            EXPECT_EQ(chosenEndpoint(endpoints, QString("10.99.99.99"), c.networks[0].name,
                                     c.defaultRoute),
                      0)
                << c.what;
        }
    }
}

TEST(ShareLinks, DefaultRouteIsTheLowestMetricOfTheRouteTable)
{
    // The title line as Linux writes it in its route table, with the doubled tab and the trailing
    // spaces, so that the parser meets the real layout.
    const QByteArray titles = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask"
                              "\t\tMTU\tWindow\tIRTT                                 \n";
    // Builds one row with the table's eleven columns; the gateway and the counters are fixed
    // because the cases don't vary them. Starting from a QByteArray makes the plus signs join text
    // instead of moving a pointer.
    const auto line = [](const char *name, const char *destination, const char *flags,
                         const char *metric, const char *mask) {
        return QByteArray(name) + '\t' + destination + "\t0101A8C0\t" + flags + "\t0\t0\t" +
               metric + '\t' + mask + "\t0\t0\t0   \n";
    };
    struct Case
    {
        const char *what;
        QByteArray table;
        // No value is expected when no row qualifies as a default route.
        std::optional<QString> interface;
    };
    // A default route has destination and mask zero and the up bit, the lowest bit of the
    // hexadecimal flags: 0003 has it, 0002 does not. With wlan0 at metric 600, docker0 at 0 and
    // eth0 at 100, docker0 drops out for its destination, and eth0 wins with 100. The malformed
    // rows stand before a good one, so they must be skipped without ending the search: eth3 with
    // metric 7 is still found.
    const Case cases[] = {
        {"one default route", titles + line("ethA", "00000000", "0003", "0", "00000000"), "ethA"},
        {"the lowest metric wins, wherever it stands",
         titles + line("wlan0", "00000000", "0003", "600", "00000000") +
             line("docker0", "000011AC", "0001", "0", "0000FFFF") +
             line("eth0", "00000000", "0003", "100", "00000000"),
         "eth0"},
        {"of equal metrics the first",
         titles + line("eth0", "00000000", "0003", "100", "00000000") +
             line("eth1", "00000000", "0003", "100", "00000000"),
         "eth0"},
        {"a route that is not up is no route",
         titles + line("eth0", "00000000", "0002", "0", "00000000") +
             line("eth1", "00000000", "0003", "50", "00000000"),
         "eth1"},
        {"only networks, no default route",
         titles + line("docker0", "000011AC", "0001", "0", "0000FFFF"), std::nullopt},
        {"a destination 0 with a mask is no default route",
         titles + line("eth0", "00000000", "0001", "0", "000000FF"), std::nullopt},
        {"the title line alone", titles, std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
        {"a line cut short, and numbers that are none",
         titles + "eth0\t00000000\t0101A8C0\t0003\n" +
             line("eth1", "0000000G", "0003", "0", "00000000") +
             line("eth2", "00000000", "0003", "-1", "00000000") +
             line("eth3", "00000000", "0003", "7", "00000000"),
         "eth3"},
        {"no title line: the first line is taken as titles",
         line("eth0", "00000000", "0003", "0", "00000000"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(defaultRouteInterface(c.table), c.interface) << c.what;
}

TEST(ShareLinks, OnlyUpRunningNonLoopbackUntunnelledInterfaces)
{
    // Both flags are needed; the checks on en0 below take away one at a time.
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    // These are refused for their names alone, as their flags are the same as those of the
    // accepted ones below.
    for (const char *name : {"utun0", "utun9", "tun0", "tap0", "tailscale0", "awdl0", "llw0"})
        EXPECT_FALSE(isOfferedInterface(name, upRunning)) << name;
    for (const char *name : {"en5", "bridge100", "eth0", "wlan0"})
        EXPECT_TRUE(isOfferedInterface(name, upRunning)) << name;
    // The loopback flag is added to the two required ones, so being up and running does not
    // outweigh it.
    EXPECT_FALSE(isOfferedInterface("lo0", upRunning | IFF_LOOPBACK));
    EXPECT_FALSE(isOfferedInterface("en0", IFF_UP));
    EXPECT_FALSE(isOfferedInterface("en0", IFF_RUNNING));
    // Runs over the real interfaces of the machine. The list may be empty, and then nothing is
    // checked here.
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
    // The point-to-point flag refuses a name that is otherwise fine: enp3s0 is refused with it and
    // offered without it. Bridges such as virbr0 and docker0 are offered; chosenEndpoint merely
    // passes them over as a first choice.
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
    // Looks up the menu's counterpart of the copy button, so that tests can check that the two go
    // on and off together.
    QAction *copyItem() const
    {
        return app->statusMenuItem(VelkoraController::StatusMenuItem::CopyLink);
    }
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

    // A known text is put on the clipboard first, so that a copy which wrote anything at all, even
    // an empty text, would show.
    QApplication::clipboard()->setText("earlier");
    app->copyLink();
    EXPECT_EQ(QApplication::clipboard()->text(), "earlier");
}

TEST_F(ShareLinkOnController, LoopbackServerOffersThisMachineAndCopiesIt)
{
    // The template holds the loopback address in numbers, while the link shows localhost; the port
    // 4100 is carried over.
    showRunning({{"host", "127.0.0.1"}, {"localUrls", QJsonArray{"http://127.0.0.1:4100/"}}});
    ASSERT_EQ(app->shareInterface->count(), 1);
    EXPECT_EQ(app->shareInterface->itemText(0), "Alleen deze computer");
    EXPECT_TRUE(app->shareInterface->isEnabled());
    EXPECT_EQ(app->link->text(), "http://localhost:4100/");
    EXPECT_TRUE(app->copy->isEnabled());
    // A phone that opens a link to localhost reaches itself: no QR code, and the button says so.
    EXPECT_FALSE(app->qrButton->isEnabled());
    EXPECT_EQ(app->qrButton->toolTip(),
              "Telefoons kunnen een link naar deze computer niet openen; kies een netwerk.");
    EXPECT_TRUE(copyItem()->isEnabled());

    app->copyLink();
    EXPECT_EQ(QApplication::clipboard()->text(), "http://localhost:4100/");

    // During a stop's run: the link stays, the copy button and the menu item go off.
    HeldRun stop(runtime, *app.controller, LauncherRun::stop());
    // The checks that follow only mean something while the stop is held in progress, so the test
    // ends here if it isn't.
    ASSERT_TRUE(stop.waiting()) << "no launcher run under way";
    EXPECT_EQ(app->link->text(), "http://localhost:4100/");
    EXPECT_FALSE(app->copy->isEnabled());
    EXPECT_FALSE(app->qrButton->isEnabled());
    EXPECT_FALSE(copyItem()->isEnabled());
}

// Copying says so on the button for a while, then the button reads as before.
TEST_F(ShareLinkOnController, TheCopyButtonSaysCopiedForAWhile)
{
    showRunning({{"host", "127.0.0.1"}, {"localUrls", QJsonArray{"http://127.0.0.1:4100/"}}});
    // Set before the click that uses it: long enough for the checks right after the click, short
    // enough for the wait at the end.
    app->copiedFeedbackTime = std::chrono::milliseconds(300);
    ASSERT_EQ(app->copy->text(), "Kopieer lokale link");
    // Measured while the longer text is on the button. The shorter text after the click must not
    // let it shrink below this width.
    const int width = app->copy->sizeHint().width();
    app->copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "http://localhost:4100/");
    EXPECT_EQ(app->copy->text(), "Gekopieerd");
    EXPECT_GE(app->copy->minimumWidth(), width) << "the buttons beside it would move";
    EXPECT_TRUE(waitFor([&] { return app->copy->text() == "Kopieer lokale link"; }));
}

TEST_F(ShareLinkOnController, AllNetworksFollowTheLiveInterfacesAndTheRememberedChoice)
{
    const QJsonObject connection{{"host", "0.0.0.0"},
                                 {"localUrls", QJsonArray{"http://127.0.0.1:4100/"}}};
    showRunning(connection);
    // The real interfaces of the machine, so counts and positions are computed from this list and
    // not written as numbers. The test counts on the interfaces staying the same while it runs.
    const QList<LocalNetwork> networks = ipv4Networks();
    // One more than the networks, for this machine. It stops the test on failure because last()
    // needs a list that is not empty.
    ASSERT_EQ(app->shareEndpoints.size(), networks.size() + 1);
    EXPECT_EQ(app->shareEndpoints.last().address, "localhost");
    EXPECT_EQ(app->shareInterface->itemText(int(networks.size())), "Alleen deze computer");
    for (qsizetype i = 0; i < networks.size(); ++i)
        EXPECT_EQ(app->shareInterface->itemText(int(i)),
                  networks[i].name + " · " + networks[i].address);

    // Choosing this machine remembers "localhost" and "lo0", and the next update keeps it.
    app->shareInterface->setCurrentIndex(int(networks.size()));
    // Called directly, so the test does not depend on which signal the combo box sends for an
    // index set by code.
    app->changeShareInterface();
    // Address and name are both stored, the two values chosenEndpoint tries in turn.
    EXPECT_EQ(QSettings().value("VelkoraShareAddress").toString(), "localhost");
    EXPECT_EQ(QSettings().value("VelkoraShareInterface").toString(), "lo0");
    EXPECT_EQ(app->link->text(), "http://localhost:4100/");

    // Watches from here on, so filling the list earlier does not count. Clearing and refilling it
    // with equal items would still remove rows, which comparing the texts could not reveal.
    QSignalSpy removed(app->shareInterface->model(), &QAbstractItemModel::rowsRemoved);
    showRunning(connection);
    EXPECT_EQ(removed.count(), 0) << "unchanged networks must leave the items in place";
    EXPECT_EQ(app->shareInterface->currentIndex(), int(networks.size()));
    EXPECT_EQ(app->link->text(), "http://localhost:4100/");
}

TEST_F(ShareLinkOnController, AnAddressNoInterfaceCarriesOffersNothing)
{
    // The address is from a range reserved for documentation, so no real interface is expected to
    // carry it. The template itself is valid; only the list of endpoints ends up empty.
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
    // There is no localUrls member and thus no template, so the text is the one for a stopped
    // server although the server runs.
    showRunning({{"host", "0.0.0.0"}});
    EXPECT_EQ(app->link->text(), "Start de server om een deelnemerslink te delen.");
    EXPECT_FALSE(app->shareInterface->isEnabled());
    // This differs from a template that yields no endpoints, which turns the copy and QR buttons
    // off.
    EXPECT_TRUE(app->copy->isEnabled());
    EXPECT_TRUE(app->qrButton->isEnabled());
}

} // namespace
