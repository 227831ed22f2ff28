// The participant count against the real launcher and development server in a network namespace
// of the test's own, with "phones" in a second namespace joined to it by a veth pair.
#include "LaunchedController.h"
#include "NamespacePhone.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace {

using Phone = NamespacePhone;

// Another user (65534) on the participant port where the server does not listen: IPv6, which
// the server leaves free. It listens on [::]:`port` for IPv6 only (several listeners sharing
// the port, for room in their queues), never accepts, and first makes `connections`
// connections of its own to it from ::1, in processes that each stay within the descriptors a
// process may have. Only root can make one.
class SecondUserOnIpv6
{
  public:
    static constexpr int listeners = 8;
    static constexpr int perClient = 8000;

    SecondUserOnIpv6(quint16 port, int connections)
    {
        holding_ = start([port] { listen(port); });
        for (int left = connections; holding_ && left > 0; left -= perClient)
            holding_ = start([port, n = qMin(left, perClient)] { connect(port, n); });
    }

    ~SecondUserOnIpv6()
    {
        for (const pid_t child : std::as_const(children_)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    bool holding() const { return holding_; }

  private:
    // Runs `work` as the other user in a child, which says when it is done and then waits.
    bool start(const std::function<void()> &work)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            work();
            (void)!::write(ready[1], "H", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        if (child > 0)
            children_ << child;
        char word = 0;
        const bool done = child > 0 && ::read(ready[0], &word, 1) == 1 && word == 'H';
        ::close(ready[0]);
        return done;
    }

    static sockaddr_in6 at(quint16 port, const in6_addr &address)
    {
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_port = htons(port);
        where.sin6_addr = address;
        return where;
    }

    static void listen(quint16 port)
    {
        const int on = 1;
        const sockaddr_in6 any = at(port, in6addr_any);
        for (int i = 0; i < listeners; ++i) {
            const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
            ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
            if (::bind(listener, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0 ||
                ::listen(listener, 4096) != 0)
                ::_exit(3);
        }
    }

    static void connect(quint16 port, int connections)
    {
        const sockaddr_in6 loopback = at(port, in6addr_loopback);
        for (int i = 0; i < connections; ++i) {
            const int client = ::socket(AF_INET6, SOCK_STREAM, 0);
            if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr *>(&loopback),
                                        sizeof loopback) != 0)
                ::_exit(4);
        }
    }

    QList<pid_t> children_;
    bool holding_ = false;
};

class ParticipantCounting : public RealServerController
{
  protected:
    void SetUp() override
    {
        network = std::make_unique<PrivateNetwork>();
        if (!network->entered())
            GTEST_SKIP() << network->failure().toStdString();
        phones = QStringLiteral("velkora-phones-%1").arg(::getpid());
        ASSERT_TRUE(network->ip({"netns", "add", phones}));
        madePhones = true;
        // The laptop's ethL 192.0.2.5, the phones' ethP 192.0.2.20 and .21.
        ASSERT_TRUE(network->ip(
            {"link", "add", "ethL", "type", "veth", "peer", "name", "ethP", "netns", phones}));
        ASSERT_TRUE(network->ip({"address", "add", "192.0.2.5/24", "dev", "ethL"}));
        ASSERT_TRUE(network->ip({"address", "add", "2001:db8::5/64", "dev", "ethL", "nodad"}));
        ASSERT_TRUE(network->ip({"link", "set", "ethL", "up"}));
        for (const QStringList &inPhones :
             {QStringList{"link", "set", "lo", "up"}, QStringList{"link", "set", "ethP", "up"},
              QStringList{"address", "add", "192.0.2.20/24", "dev", "ethP"},
              QStringList{"address", "add", "192.0.2.21/24", "dev", "ethP"},
              QStringList{"address", "add", "2001:db8::20/64", "dev", "ethP", "nodad"},
              QStringList{"address", "add", "2001:db8::21/64", "dev", "ethP", "nodad"}})
            ASSERT_TRUE(network->ip(QStringList{"-n", phones} + inPhones));
        QSettings().remove("VelkoraShareAddress");
        QSettings().remove("VelkoraShareInterface");
        RealServerController::SetUp();
        app->interface->setCurrentIndex(0); // every network
        app->participantPanel->participantCount.setHold(hold);
    }

    void TearDown() override
    {
        if (network && network->entered())
            RealServerController::TearDown();
        if (madePhones)
            network->ip({"netns", "del", phones});
    }

    quint16 participantPort() const { return quint16(app->port->text().toUInt()); }

    // The count line, within two polls (one poll, and the one under way when it changed).
    bool lineSays(const QString &text)
    {
        return waitFor([&] { return app->participantPanel->participantLine->text() == text; },
                       2 * 2000 + 1000);
    }

    // Longer than two polls, so that a poll after a phone left still counts it.
    const std::chrono::milliseconds hold{8000};
    std::unique_ptr<PrivateNetwork> network;
    QString phones;
    bool madePhones = false;
};

TEST_F(ParticipantCounting, CountsPhonesNotThisComputerAndHoldsThemAfterTheyLeave)
{
    startAndSeeRunning();
    ASSERT_TRUE(waitFor([&] { return !app->participantPanel->participantRow->isHidden(); }));
    EXPECT_EQ(app->participantPanel->participantLine->text(), "Nog niemand verbonden");
    EXPECT_FALSE(app->participantPanel->whyNobody->isHidden());
    EXPECT_EQ(app->participantPanel->participantCountLine(), "Nog niemand verbonden");

    // Connections from loopback and from this computer's own address are not participants.
    QTcpSocket loopback, own;
    loopback.connectToHost("127.0.0.1", participantPort());
    own.bind(QHostAddress("192.0.2.5"));
    own.connectToHost("192.0.2.5", participantPort());
    ASSERT_TRUE(loopback.waitForConnected(scaled(5000)));
    ASSERT_TRUE(own.waitForConnected(scaled(5000)));

    // A phone: 0 → 1.
    auto first = std::make_unique<Phone>(phones, "192.0.2.5", participantPort(), "192.0.2.20");
    ASSERT_TRUE(first->connected());
    EXPECT_TRUE(lineSays("1 deelnemer verbonden"))
        << qPrintable(app->participantPanel->participantLine->text());
    EXPECT_TRUE(app->participantPanel->whyNobody->isHidden());
    EXPECT_EQ(app->participantPanel->participantCountLine(), "1 deelnemer verbonden");
    // Loopback and our own address were connected while the phone was counted, and not counted.
    // (The server may close such idle connections later.)
    EXPECT_EQ(loopback.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(own.state(), QAbstractSocket::ConnectedState);

    // A second address, with two connections: 2.
    Phone second(phones, "192.0.2.5", participantPort(), "192.0.2.21");
    Phone again(phones, "192.0.2.5", participantPort(), "192.0.2.21");
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(again.connected());
    EXPECT_TRUE(lineSays("2 deelnemers verbonden"))
        << qPrintable(app->participantPanel->participantLine->text());

    // The first phone leaves: the next poll still counts it, and once its hold ended it drops.
    first->close();
    const auto polled = [&] {
        return waitFor([&] { return app->checking; }, 5000) &&
               waitFor([&] { return !app->checking; }, 5000);
    };
    ASSERT_TRUE(polled());
    EXPECT_EQ(app->participantPanel->participantLine->text(), "2 deelnemers verbonden")
        << "dropped before its hold";
    EXPECT_TRUE(waitFor(
        [&] { return app->participantPanel->participantLine->text() == "1 deelnemer verbonden"; },
        int(hold.count()) + 2 * 2000 + 1000))
        << qPrintable(app->participantPanel->participantLine->text());

    // Stopped: the line goes, and the count starts from nothing at the next start.
    app->stopServer();
    ASSERT_TRUE(waitFor([&] { return !app->busy && !app->running; }, 30000));
    EXPECT_TRUE(app->participantPanel->participantRow->isHidden());
    EXPECT_EQ(app->participantPanel->participantCountLine(), QString());
}

// What reaches another user's IPv6 listener on the participant port is not ours to count, nor
// are that user's own connections there, however many: the count follows the real phones only.
TEST_F(ParticipantCounting, AnotherUsersIpv6ListenerAndItsManyConnectionsChangeNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as a second user (65534)";
    startAndSeeRunning();
    ASSERT_TRUE(lineSays("Nog niemand verbonden"));

    // More connections of the other user's than a reading takes.
    SecondUserOnIpv6 other(participantPort(), 21000);
    ASSERT_TRUE(other.holding()) << "the other user could not hold the IPv6 port";
    Phone strayed(phones, "2001:db8::5", participantPort(), "2001:db8::20");
    Phone strayedToo(phones, "2001:db8::5", participantPort(), "2001:db8::21");
    ASSERT_TRUE(strayed.connected());
    ASSERT_TRUE(strayedToo.connected());
    // Two polls that took in those connections: nobody of ours.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitFor([&] { return app->checking; }, 5000));
        ASSERT_TRUE(waitFor([&] { return !app->checking; }, 5000));
    }
    ASSERT_TRUE(waitFor([&] { return !app->participantPanel->participantReading; }, 5000));
    EXPECT_EQ(app->participantPanel->participantLine->text(), "Nog niemand verbonden");

    // A real phone reaches the server over IPv4: counted at once, and only it.
    Phone real(phones, "192.0.2.5", participantPort(), "192.0.2.20");
    ASSERT_TRUE(real.connected());
    EXPECT_TRUE(lineSays("1 deelnemer verbonden"))
        << qPrintable(app->participantPanel->participantLine->text());
    Phone second(phones, "192.0.2.5", participantPort(), "192.0.2.21");
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(lineSays("2 deelnemers verbonden"))
        << qPrintable(app->participantPanel->participantLine->text());
}

} // namespace
