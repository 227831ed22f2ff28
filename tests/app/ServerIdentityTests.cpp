// Only our own server counts: another user on the admin port, a process that took the pid, a
// server that stopped answering; and the system's side of the identity rule on real processes.
#include "HttpStub.h"
#include "LaunchedController.h"
#include "OpenedUrls.h"
#include "PrivateNetwork.h"
#include "SocketFlood.h"
#include "core/FileAccess.h"
#include "core/supervision/ProcessIdentity.h"
#include "platform/ProcessTable.h"
#include "platform/SocketTable.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velkora;

using namespace testing_support;

namespace {

const qint64 ownPid = QCoreApplication::applicationPid();

// Ends the whole test program when the process cannot be read, so call it only while `pid` still
// exists.
quint64 startTimeOf(qint64 pid)
{
    const std::optional<QByteArray> stat =
        readRegularFile(QStringLiteral("/proc/%1/stat").arg(pid), 65536);
    const std::optional<ProcessStat> parsed = stat ? parseProcessStat(*stat) : std::nullopt;
    if (!parsed)
        qFatal("cannot read the start of %lld", pid);
    return parsed->startTime;
}

// A process of another user (65534) that listens on 127.0.0.1:`port`, or on [::]:`port` for
// IPv6 only, and answers every request with 200 and `body`, as anyone on the machine could; it
// hands every request it read back to the test. Only root can make one.
class SecondUserListener
{
  public:
    enum class Where { Loopback, Ipv6Only };
    // Its answer closes the connection: as HTTP/1.1 with `Connection: close`, or as HTTP/1.0
    // whose body ends with the connection.
    enum class Answer { Closing, Http10 };

    SecondUserListener(quint16 port, const QByteArray &body, Where where = Where::Loopback,
                       Answer form = Answer::Closing)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(record_) != 0)
            return;
        const QByteArray answer =
            form == Answer::Http10
                ? "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body
                : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                  "Connection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(record_[0]);
            serve(port, where, answer, ready[1], record_[1]); // never returns
        }
        ::close(ready[1]);
        ::close(record_[1]);
        ::fcntl(record_[0], F_SETFL, O_NONBLOCK);
        char word = 0;
        listening_ = child_ > 0 && ::read(ready[0], &word, 1) == 1 && word == 'L';
        ::close(ready[0]);
    }

    ~SecondUserListener()
    {
        // The check matters beyond tidiness: kill() with -1 would signal every process this user
        // may signal, and as root that is nearly the whole machine. The child loops forever, so it
        // has to be killed, and waitpid() then removes its process entry.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (record_[0] >= 0)
            ::close(record_[0]);
    }

    bool listening() const { return listening_; }

    // Everything the clients sent so far.
    QByteArray received()
    {
        char buffer[4096];
        ssize_t count;
        // The pipe does not block, so an empty one ends the loop at once. Bytes from earlier calls
        // stay in received_, and the result grows over the listener's life.
        while ((count = ::read(record_[0], buffer, sizeof buffer)) > 0)
            received_.append(buffer, count);
        return received_;
    }

  private:
    [[noreturn]] static void serve(quint16 port, Where where, const QByteArray &answer, int ready,
                                   int record)
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const bool ipv6 = where == Where::Ipv6Only;
        const int listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage storage{};
        socklen_t size = 0;
        if (ipv6) {
            ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_port = htons(port);
            address->sin6_addr = in6addr_any;
            size = sizeof *address;
        } else {
            auto *address = reinterpret_cast<sockaddr_in *>(&storage);
            address->sin_family = AF_INET;
            address->sin_port = htons(port);
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof *address;
        }
        if (::bind(listener, reinterpret_cast<sockaddr *>(&storage), size) != 0 ||
            ::listen(listener, 16) != 0)
            ::_exit(3);
        (void)!::write(ready, "L", 1);
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            // Reads until the client has sent for a moment nothing more: a request and its body.
            char buffer[4096];
            pollfd wait{client, POLLIN, 0};
            while (::poll(&wait, 1, 300) > 0) {
                const ssize_t count = ::read(client, buffer, sizeof buffer);
                if (count <= 0)
                    break;
                (void)!::write(record, buffer, size_t(count));
            }
            (void)!::write(client, answer.constData(), size_t(answer.size()));
            ::close(client);
        }
    }

    // -1 covers both no fork attempted and a failed fork.
    pid_t child_ = -1;
    int record_[2] = {-1, -1};
    bool listening_ = false;
    QByteArray received_;
};

class ServerIdentity : public LaunchedController
{
  protected:
    void SetUp() override
    {
        LaunchedController::SetUp();
        // The base class has to build the app first. With its timer stopped, the tests decide when
        // a poll happens.
        app->timer->stop();
    }

    QByteArray pidAnswer(qint64 pid) const { return "{\"pid\":" + QByteArray::number(pid) + "}"; }

    // Polls until a poll reaches `listener`. On a loaded machine the freshly forked listener may
    // not accept before a poll gives up on it, and the request it then finds was withdrawn.
    bool pollUntilAsked(SecondUserListener &listener)
    {
        // Each round polls once and then gives the request up to a second to arrive, until the
        // whole deadline has passed. Since received() keeps everything, a request recorded in an
        // earlier round counts too.
        const QDeadlineTimer deadline(scaled(20000));
        while (!deadline.hasExpired()) {
            poll();
            if (waitFor([&] { return listener.received().contains("GET /api/health"); }, 1000))
                return true;
        }
        return false;
    }
};

// ---- another user on the admin port ----

struct SecondUserCase
{
    const char *name;
    // The file names a server that crashed (its pid is free), or a live process of ours with its
    // right start: then only the listener's owner tells.
    bool namedProcessLives;
    SecondUserListener::Answer form = SecondUserListener::Answer::Closing;
};

class AnotherUser : public ServerIdentity, public testing::WithParamInterface<SecondUserCase>
{
};

TEST_P(AnotherUser, AnsweringWithTheFilesPidIsNotOurServer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as a second user (65534)";
    qint64 named = ownPid;
    if (!GetParam().namedProcessLives) {
        QProcess crashed;
        crashed.start("true", {});
        ASSERT_TRUE(crashed.waitForFinished(scaled(5000)));
        named = crashed.processId(); // ended and reaped: nobody holds it now
    }
    const quint16 adminPort = freePort();
    data.writeJson("connection.json",
                   {{"adminPort", adminPort},
                    {"pid", named},
                    {"processStart", QString::number(startTimeOf(ownPid))},
                    {"adminUrl", QString("http://127.0.0.1:%1/?key=geheim").arg(adminPort)}});
    SecondUserListener attacker(adminPort, pidAnswer(named), SecondUserListener::Where::Loopback,
                                GetParam().form);
    ASSERT_TRUE(attacker.listening());

    ASSERT_TRUE(pollUntilAsked(attacker)) << "the other user's listener was never asked";
    EXPECT_FALSE(app->running);
    EXPECT_FALSE(app->unresponsive);
    EXPECT_EQ(app->status->text(), "● Server gestopt");
    EXPECT_FALSE(app->stop->isEnabled());
    EXPECT_FALSE(app->internetButton->isEnabled());
    poll();
    EXPECT_FALSE(app->running) << "a later poll took the answer after all";
}

INSTANTIATE_TEST_SUITE_P(ServerIdentity, AnotherUser,
                         testing::Values(SecondUserCase{"afterACrash", false},
                                         SecondUserCase{"namingALiveProcessOfOurs", true},
                                         SecondUserCase{"afterACrashAsHttp10", false,
                                                        SecondUserListener::Answer::Http10},
                                         SecondUserCase{"namingALiveProcessOfOursAsHttp10", true,
                                                        SecondUserListener::Answer::Http10}),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

TEST_F(ServerIdentity, AfterTheServerWasReplacedASubmissionSendsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as a second user (65534)";
    // Our server (the test process, its stub on the admin port) runs and is seen running.
    auto server = std::make_unique<HttpStub>();
    // The stub lives in the test process, so the answered pid, the recorded start and the owner of
    // the listening socket all agree, and the poll accepts it.
    server->answer(200, pidAnswer(ownPid));
    const quint16 adminPort = server->port();
    data.writeJson("connection.json",
                   {{"adminPort", adminPort},
                    {"pid", ownPid},
                    {"processStart", QString::number(startTimeOf(ownPid))},
                    {"adminUrl", QString("http://127.0.0.1:%1/?key=geheim").arg(adminPort)}});
    poll();
    ASSERT_TRUE(app->running);
    app->showInternet();
    ASSERT_TRUE(app->internetSheet);
    app->internetMode->setCurrentIndex(2);
    app->customInput->setText("https://zomer.example.org");
    app->tunnelInput->setText("token-123");

    // It goes; another user takes its port and answers the polls with its pid.
    server.reset();
    // The stub must be gone by now, as the child binds the same port. The pid and start in the
    // file still belong to a live process, so only the socket's owner has changed.
    SecondUserListener attacker(adminPort, pidAnswer(ownPid));
    ASSERT_TRUE(attacker.listening());
    ASSERT_TRUE(pollUntilAsked(attacker)) << "the other user's listener was never asked";

    app->saveInternet();
    EXPECT_FALSE(app->internetSheet);
    EXPECT_FALSE(app->running);
    EXPECT_EQ(app->status->text(), "● Server gestopt");
    // A request may leave only after saveInternet() has returned, so it gets time to arrive before
    // the record is read.
    QTest::qWait(scaled(700));
    const QByteArray seen = attacker.received();
    // The polls' own GET requests are expected in the record. What must be missing is a
    // submission, the key from the admin URL and the value typed into the sheet.
    EXPECT_FALSE(seen.contains("POST")) << seen.constData();
    EXPECT_FALSE(seen.contains("geheim")) << seen.constData();
    EXPECT_FALSE(seen.contains("token-123")) << seen.constData();
}

// ---- the start time the file records ----

struct StartCase
{
    const char *name;
    // nullopt leaves the key out of the file, whereas an empty string is written as a value; the
    // two have different outcomes.
    std::optional<QString> recorded; // "OWN" stands for the test process's start
    bool running;
};

class RecordedStarts : public ServerIdentity, public testing::WithParamInterface<StartCase>
{
};

TEST_P(RecordedStarts, ALiveProcessOfOursCountsOnlyWithItsStart)
{
    const StartCase &c = GetParam();
    HttpStub stub;
    // Port, pid and answer are right in every case, so the recorded start alone decides.
    stub.answer(200, pidAnswer(ownPid));
    QJsonObject file{{"adminPort", stub.port()}, {"pid", ownPid}};
    if (c.recorded) {
        const QString own = QString::number(startTimeOf(ownPid));
        // One off is the closest wrong value: with an own start of 812345, "OTHER" records 812346.
        // The placeholders are filled in here because the real start is known only at run time;
        // other texts are written as they stand.
        const QString other = QString::number(startTimeOf(ownPid) + 1);
        file.insert("processStart", c.recorded == "OWN"     ? own
                                    : c.recorded == "OTHER" ? other
                                                            : *c.recorded);
    }
    data.writeJson("connection.json", file);
    poll();
    EXPECT_EQ(app->running, c.running);
    EXPECT_EQ(app->status->text(), c.running ? "● Server actief" : "● Server gestopt");
}

// A file without a start still counts, but a start that is present and unusable does not pass for
// a missing one.
INSTANTIATE_TEST_SUITE_P(ServerIdentity, RecordedStarts,
                         testing::Values(StartCase{"itsOwnStart", "OWN", true},
                                         StartCase{"anotherStart", "OTHER", false},
                                         StartCase{"noStartRecorded", std::nullopt, true},
                                         StartCase{"aStartAsADate", "Fri Dec 18 06:32:18 2026",
                                                   false},
                                         StartCase{"anEmptyStart", "", false}),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

// ---- stop and quit with a file that names someone else ----

struct UnrelatedCase
{
    const char *name;
    bool somebodyAnswers; // with the unrelated process's pid
};

class UnrelatedProcess : public ServerIdentity, public testing::WithParamInterface<UnrelatedCase>
{
};

TEST_P(UnrelatedProcess, IsNeverStoppedNorSignalled)
{
    // A process of ours took the crashed server's pid; the file still has the server's start.
    QProcess unrelated;
    // A real child with a pid of its own, so that a stray signal would end it and be noticed, and
    // not hit the test program.
    unrelated.start("sleep", {"60"});
    ASSERT_TRUE(unrelated.waitForStarted());
    const qint64 pid = unrelated.processId();
    HttpStub stub;
    stub.answer(200, pidAnswer(pid));
    const quint16 adminPort = GetParam().somebodyAnswers ? stub.port() : freePort();
    // The pid is alive and belongs to this user; only the start, seven too high, tells that it is
    // not the recorded server.
    data.writeJson("connection.json", {{"adminPort", adminPort},
                                       {"pid", pid},
                                       {"processStart", QString::number(startTimeOf(pid) + 7)}});
    poll();
    EXPECT_FALSE(app->running);
    EXPECT_FALSE(app->unresponsive);
    EXPECT_FALSE(app->stop->isEnabled());

    app->stopServer();
    EXPECT_FALSE(app->busy);
    app->quit();
    // The count is already 1 when quit() returns: with no server to stop, it terminates without
    // waiting.
    EXPECT_EQ(app.terminations, 1) << "a quit had a server to stop";
    // A signal sent by mistake would take a moment to work, and QProcess notices an ended child
    // through the event loop. Without this wait the state below could still read Running.
    QTest::qWait(scaled(300));
    EXPECT_EQ(runtime.runCount(), 0);
    EXPECT_EQ(unrelated.state(), QProcess::Running);
    unrelated.kill();
    unrelated.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(ServerIdentity, UnrelatedProcess,
                         testing::Values(UnrelatedCase{"thatAnswers", true},
                                         UnrelatedCase{"thatDoesNotAnswer", false}),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

// ---- a server that stops answering ----

class UnresponsiveServer : public RealServerController
{
  protected:
    void TearDown() override
    {
        // A process halted by SIGSTOP leaves a SIGTERM pending, so it is woken before the base
        // class tears down, also when the test failed halfway. The check for an ended process
        // comes first because its pid may since belong to another one.
        if (stopped > 0 && !processHasEnded(stopped))
            ::kill(pid_t(stopped), SIGCONT);
        RealServerController::TearDown();
    }

    // Zero means that no process was halted.
    qint64 stopped = 0;
};

TEST_F(UnresponsiveServer, IsShownAsSuchCanBeStoppedAndAQuitStopsIt)
{
    startAndSeeRunning();
    const qint64 pid = app->connection.value("pid").toInteger();
    ASSERT_GT(pid, 0);
    // Noted before the signal goes out, so TearDown() knows the process whichever assertion fails
    // next.
    stopped = pid;
    // The kernel still completes connections to a halted process's listening socket, so a poll can
    // connect and then gets no answer. That differs from a server that is gone, where the
    // connection is refused.
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);

    ASSERT_TRUE(waitFor([&] { return app->unresponsive; }, 20000))
        << "still " << app->status->text().toStdString();
    EXPECT_FALSE(app->running);
    EXPECT_EQ(app->status->text(), "De server reageert niet.");
    EXPECT_TRUE(app->stop->isEnabled());
    EXPECT_FALSE(app->start->isEnabled());
    EXPECT_FALSE(app->port->isEnabled());
    EXPECT_EQ(app->error->text(), QString()) << "an unanswered poll is no stop";

    app->quit();
    // Quitting has to wait for the stop, so directly after quit() the app must not have terminated
    // yet.
    EXPECT_EQ(app.terminations, 0) << "quit left the server running";
    ASSERT_TRUE(waitFor([&] { return app.terminations == 1; }, 40000))
        << "the stop before quitting never ended: " << app->error->text().toStdString();
    EXPECT_TRUE(waitFor([&] { return processHasEnded(pid); }, 5000));
}

// ---- who accepted the health connection, with the real server ----

class AcceptingSocket : public RealServerController
{
  protected:
    quint16 adminPort() const { return quint16(app->adminPort->text().toUInt()); }
    qint64 serverPid() const { return app->connection.value("pid").toInteger(); }

    // Stops the server from the window and waits until its process has ended.
    void stopAndSeeEnded()
    {
        const qint64 pid = serverPid();
        app->stopServer();
        ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000)) << "the stop never ended";
        EXPECT_TRUE(waitFor([&] { return processHasEnded(pid); }, 5000));
    }

    OpenedUrls opened;
};

TEST_F(AcceptingSocket, AnIpv6OnlyListenerOfAnotherUserLeavesOurServerOursAndQuitStopsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as a second user (65534)";
    // It never takes a connection to 127.0.0.1, whatever its wildcard address suggests.
    SecondUserListener other(adminPort(), R"({"pid":1})", SecondUserListener::Where::Ipv6Only);
    ASSERT_TRUE(other.listening());
    startAndSeeRunning();
    EXPECT_EQ(app->status->text(), "● Server actief");
    EXPECT_TRUE(app->stop->isEnabled());
    const qint64 pid = serverPid();
    ASSERT_GT(pid, 0);

    app->quit();
    ASSERT_TRUE(waitFor([&] { return app.terminations == 1; }, 40000))
        << "the quit never ended: " << app->error->text().toStdString();
    EXPECT_TRUE(waitFor([&] { return processHasEnded(pid); }, 5000)) << "the server still runs";
}

// The development server made to leave its health connections as many servers and proxies do.
class ClosingServer : public AcceptingSocket, public testing::WithParamInterface<const char *>
{
  protected:
    void SetUp() override
    {
        qputenv("VELKORA_HEALTH_CONNECTION", GetParam());
        AcceptingSocket::SetUp();
    }
    void TearDown() override
    {
        AcceptingSocket::TearDown();
        qunsetenv("VELKORA_HEALTH_CONNECTION");
    }

    // A few of the timer's polls, each showing our server running.
    void seeRunningOverPolls()
    {
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(waitFor([&] { return app->checking; }, 5000)) << "no poll came";
            ASSERT_TRUE(waitFor([&] { return !app->checking; }, 5000)) << "the poll never ended";
            EXPECT_TRUE(app->running) << "poll " << i;
            EXPECT_FALSE(app->unresponsive) << "poll " << i;
            EXPECT_EQ(app->status->text(), "● Server actief") << "poll " << i;
            EXPECT_TRUE(app->namedServerIsOurs(app->connection)) << "poll " << i;
        }
    }
};

TEST_P(ClosingServer, IsShownRunningAndStoppedByStopAndByQuit)
{
    startAndSeeRunning();
    seeRunningOverPolls();
    stopAndSeeEnded();
    EXPECT_EQ(app->status->text(), "● Server gestopt");
    EXPECT_FALSE(app->running);

    startAndSeeRunning();
    seeRunningOverPolls();
    const qint64 pid = serverPid();
    ASSERT_GT(pid, 0);
    app->quit();
    ASSERT_TRUE(waitFor([&] { return app.terminations == 1; }, 40000))
        << "the quit never ended: " << app->error->text().toStdString();
    EXPECT_TRUE(waitFor([&] { return processHasEnded(pid); }, 5000)) << "quit left it running";
}

INSTANTIATE_TEST_SUITE_P(ServerIdentity, ClosingServer,
                         testing::Values("close", "http1.0", "alternate"),
                         [](const auto &testCase) {
                             return std::string(testCase.param) == "http1.0"
                                        ? std::string("http10")
                                        : std::string(testCase.param);
                         });

TEST_F(AcceptingSocket, AFloodedSocketTableIsNeverReadWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to flood the socket table as a second user (65534)";
    PrivateNetwork network;
    if (!network.entered())
        GTEST_SKIP() << network.failure().toStdString();
    // 240,000 entries: a /proc/net/tcp of 36 MB.
    SecondUserFlood flood(120000);
    ASSERT_TRUE(flood.flooded()) << "the other user could not flood the table";

    const SocketTable::Usage before = SocketTable::usage();
    startAndSeeRunning();
    EXPECT_EQ(app->status->text(), "● Server actief");
    // The timer's polls end here, with the count's reading of the last of them: what is asked
    // from here on is the test's polls' alone.
    stopPolling();
    const SocketTable::Usage started = SocketTable::usage();
    EXPECT_EQ(started.tableReadings, before.tableReadings) << "the tables were read";
    // Asked of the kernel by port and by connection: a few short answers.
    EXPECT_GT(started.questions, before.questions);
    EXPECT_LT(started.answerBytes - before.answerBytes, 64u * 1024);

    // Polls on the kept-alive connection that was checked ask nothing at all for the identity.
    // The participant count reads its port at every poll by design: it is counted apart here.
    int countReadings = 0;
    app->participantPanel->participantPeers = [&countReadings](quint16, int) {
        ++countReadings;
        return std::optional<QList<QByteArray>>(QList<QByteArray>());
    };
    for (int i = 0; i < 3; ++i) {
        poll();
        EXPECT_TRUE(app->running) << "poll " << i;
    }
    EXPECT_EQ(SocketTable::usage().questions, started.questions);
    EXPECT_EQ(SocketTable::usage().answerBytes, started.answerBytes);
    EXPECT_EQ(countReadings, 3);

    stopAndSeeEnded();
}

TEST_F(AcceptingSocket, AnImpostorAfterAKillIsNoServerOfOursWithinTwoPolls)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as a second user (65534)";
    startAndSeeRunning();
    stopPolling();
    const qint64 pid = serverPid();
    ASSERT_GT(pid, 0);
    const QString adminUrl = app->connection.value("adminUrl").toString();
    const QString key = QUrlQuery(QUrl(adminUrl)).queryItemValue("key");
    ASSERT_FALSE(key.isEmpty()) << adminUrl.toStdString();

    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return processHasEnded(pid); }, 5000));
    // The killed server's port may take a moment to be free again, as its connections close.
    const QByteArray answer = "{\"ok\":true,\"pid\":" + QByteArray::number(pid) + "}";
    std::unique_ptr<SecondUserListener> listening;
    ASSERT_TRUE(waitFor(
        [&] {
            listening = std::make_unique<SecondUserListener>(adminPort(), answer);
            return listening->listening();
        },
        20000))
        << "the other user could not listen on the admin port";
    SecondUserListener &impostor = *listening;

    for (int i = 0; i < 2; ++i) {
        poll();
        EXPECT_FALSE(app->running) << "poll " << i;
    }
    // On a loaded machine the freshly forked impostor may miss a poll's time limit: it must
    // still be asked, and never be believed.
    const QDeadlineTimer deadline(scaled(20000));
    while (!impostor.received().contains("GET /api/health") && !deadline.hasExpired()) {
        poll();
        EXPECT_FALSE(app->running);
    }
    ASSERT_TRUE(impostor.received().contains("GET /api/health")) << "the impostor was never asked";
    EXPECT_FALSE(app->running);
    EXPECT_FALSE(app->unresponsive);
    EXPECT_TRUE(app->error->text().startsWith("De server is onverwacht gestopt"))
        << app->error->text().toStdString();

    app->openAdmin();
    EXPECT_TRUE(opened.urls.isEmpty());
    QTest::qWait(scaled(500));
    const QByteArray seen = impostor.received();
    EXPECT_FALSE(seen.contains(key.toUtf8())) << seen.constData();
    EXPECT_FALSE(seen.contains("Authorization")) << seen.constData();
}

// ---- the system's side, on real processes ----

// Asked before anything is sent: a connection still in the listener's queue is not yet
// accepted, then it is ours while we hold it, and once closed on the server's side it is no
// longer anybody's.
TEST(ProcessTable, AConnectionIsAskedBeforeItsServerCouldCloseIt)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    listener.pauseAccepting(); // it stays in the queue until taken
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(client.waitForConnected(scaled(5000)));
    const QByteArray loopback("\x7f\x00\x00\x01", 4);
    const SocketAddress local{loopback, client.localPort()};
    const SocketAddress remote{loopback, listener.serverPort()};
    const QString start = QString::number(startTimeOf(ownPid));
    EXPECT_EQ(ProcessTable::acceptedBy(ownPid, start, local, remote),
              ProcessTable::Acceptance::NotYetAccepted);

    listener.resumeAccepting();
    ASSERT_TRUE(listener.waitForNewConnection(scaled(5000)));
    std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(ProcessTable::acceptedBy(ownPid, start, local, remote),
              ProcessTable::Acceptance::OurServer);
    EXPECT_EQ(
        ProcessTable::acceptedBy(ownPid, QString::number(start.toULongLong() + 1), local, remote),
        ProcessTable::Acceptance::Other)
        << "another start";
    EXPECT_EQ(ProcessTable::acceptedBy(ownPid, start, local, {loopback, freePort()}),
              ProcessTable::Acceptance::Other)
        << "no such connection";

    accepted->close();
    EXPECT_TRUE(waitFor([&] {
        return ProcessTable::acceptedBy(ownPid, start, local, remote) ==
               ProcessTable::Acceptance::Other;
    }));
}

TEST(ProcessTable, TheRuleOnRealProcessesAndListeners)
{
    // The stub's socket belongs to the test process, which makes ownPid the right owner; each
    // refusal below changes one part of that.
    HttpStub stub;
    const QString start = QString::number(startTimeOf(ownPid));
    EXPECT_TRUE(ProcessTable::serverIsOurs(ownPid, start, stub.port()));
    EXPECT_TRUE(ProcessTable::serverIsOurs(ownPid, std::nullopt, stub.port()));
    EXPECT_FALSE(
        ProcessTable::serverIsOurs(ownPid, QString::number(start.toULongLong() + 1), stub.port()));
    EXPECT_FALSE(ProcessTable::serverIsOurs(ownPid, start, freePort())) << "nobody listens";
    // To kill() zero and negative numbers mean groups of processes and not a single one, so they
    // must be refused even when no start is there to compare.
    EXPECT_FALSE(ProcessTable::serverIsOurs(0, std::nullopt, stub.port()));
    EXPECT_FALSE(ProcessTable::serverIsOurs(-1, std::nullopt, stub.port()));
    EXPECT_FALSE(ProcessTable::serverIsOurs(4194303, std::nullopt, stub.port()));
}

TEST(ProcessTable, AProcessThatEndsIsNoLongerItselfAndGetsNoSignal)
{
    QProcess child;
    child.start("sleep", {"60"});
    ASSERT_TRUE(child.waitForStarted());
    const qint64 pid = child.processId();
    // Read while the child lives, because startTimeOf() ends the test program once the process is
    // gone.
    const quint64 start = startTimeOf(pid);
    EXPECT_TRUE(ProcessTable::isSameProcess(pid, start));
    EXPECT_FALSE(ProcessTable::isSameProcess(pid, start + 1));
    EXPECT_FALSE(ProcessTable::signalSameProcess(pid, start + 1, SIGTERM));
    // Gives a wrongly sent signal time to end the child, and the event loop time to notice it.
    QTest::qWait(100);
    EXPECT_EQ(child.state(), QProcess::Running) << "a process of another start was signalled";

    EXPECT_TRUE(ProcessTable::signalSameProcess(pid, start, SIGTERM));
    // This also reaps the child. Until then an ended process keeps its pid and its start in the
    // process table and could still look like the same one.
    ASSERT_TRUE(child.waitForFinished(scaled(5000)));
    EXPECT_FALSE(ProcessTable::isSameProcess(pid, start));
    EXPECT_FALSE(ProcessTable::signalSameProcess(pid, start, SIGTERM));
}

TEST(ProcessTable, APortsHolderIsFoundByItsSocket)
{
    QTcpServer listener;
    // Port 0 lets the kernel pick a free port, which is then read back from the listener.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const quint16 port = listener.serverPort();
    EXPECT_EQ(ProcessTable::portState("127.0.0.1", port), ProcessTable::PortState::Taken);
    // The listener is on loopback alone, but all addresses include loopback, so the port counts as
    // taken there too.
    EXPECT_EQ(ProcessTable::portState("0.0.0.0", port), ProcessTable::PortState::Taken);
    // An address that cannot be read gives neither free nor taken.
    EXPECT_EQ(ProcessTable::portState("not an address", port), ProcessTable::PortState::Unknown);

    const std::optional<ProcessTable::Holder> holder =
        ProcessTable::portHolder("127.0.0.1", port, VELKORA_BUILD_DIR "/server.mjs", "/nowhere");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->holder.pid, ownPid);
    // The kernel cuts this name to 15 characters, so the expected name is taken from the same
    // source and not from the test program's file name.
    const std::optional<QByteArray> comm = readRegularFile("/proc/self/comm", 4096);
    ASSERT_TRUE(comm);
    EXPECT_EQ(holder->holder.name, programName(*comm));
    EXPECT_FALSE(holder->holder.name.isEmpty());
    EXPECT_EQ(holder->startTime, startTimeOf(ownPid));
    // Having this user's own pid is not enough: the holder was found, yet it does not count as our
    // server.
    EXPECT_FALSE(holder->isOurServer);

    listener.close();
    // With the socket closed there is no holder left to find, though the process that held it
    // still runs.
    EXPECT_FALSE(ProcessTable::portHolder("127.0.0.1", port, QString(), QString()));
}

} // namespace
