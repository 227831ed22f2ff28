// Health polls against a real HTTP server on 127.0.0.1: the verdict and what `connection` keeps.
#include "HttpStub.h"
#include "LaunchedController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace velkora;

using namespace testing_support;

namespace {

// The named server must be a live process of this user that holds the admin listener: the
// test process itself, whose stub answers. "PID" in an answer stands for its pid.
const qint64 filePid = QCoreApplication::applicationPid();

// The replacement is case-sensitive, so the key stays as it is: with pid 4242, {"pid":PID} becomes
// {"pid":4242}. Inside quotes the result is the text "4242", which one case uses as a wrong type.
QByteArray withOwnPid(QByteArray body)
{
    return body.replace("PID", QByteArray::number(filePid));
}

class HealthPolls : public LaunchedController
{
  protected:
    // Takes any JSON value so that a test can also write the port as text. The state "local" marks
    // a value that came from the file and not from an answer.
    QJsonObject connectionFile(const QJsonValue &adminPort) const
    {
        return {{"adminPort", adminPort},
                {"pid", filePid},
                {"port", 3210},
                {"production", QJsonObject{{"name", "Zomerconcert"}}},
                {"internet", QJsonObject{{"state", "local"}}}};
    }

    HttpStub stub;
};

struct AnswerCase
{
    const char *name;
    int status;
    QByteArray body;
    bool running;
    QString internetState; // what `connection` holds afterwards
};

// Runs one body for each answer in the table below, with a new controller and stub per case.
class HealthAnswers : public HealthPolls, public testing::WithParamInterface<AnswerCase>
{
};

TEST_P(HealthAnswers, VerdictAndConnection)
{
    const AnswerCase &c = GetParam();
    stub.answer(c.status, withOwnPid(c.body));
    data.writeJson("connection.json", connectionFile(stub.port()));
    poll();
    EXPECT_EQ(app->running, c.running);
    // Only the file carries this name, so its presence shows that the answer is merged into the
    // file's data and does not replace it.
    EXPECT_EQ(app->connection.value("production").toObject().value("name"), "Zomerconcert");
    EXPECT_EQ(app->connection.value("internet").toObject().value("state").toString(),
              c.internetState);
    // last() may not be called on an empty list, hence an ASSERT.
    ASSERT_FALSE(stub.requests().isEmpty());
    EXPECT_TRUE(stub.requests().last().startsWith("GET /api/health HTTP/1.1\r\n"));
    // Header names ignore case, so the request is lowered before the search.
    EXPECT_FALSE(stub.requests().last().toLower().contains("authorization"));
}

// The verdict needs status 200 and the file's pid as a number, but the internet state is taken
// without either: pid 99 gives not running with "error", and status 503 gives not running with
// "connecting". The padded body of over 2 MiB has the right pid and state, yet neither counts.
INSTANTIATE_TEST_SUITE_P(
    Answers, HealthAnswers,
    testing::Values(
        AnswerCase{"samePid", 200, R"({"pid":PID,"internet":{"state":"online"}})", true, "online"},
        AnswerCase{"samePidNoInternetKeepsTheFiles", 200, R"({"pid":PID})", true, "local"},
        AnswerCase{"otherPidStillTakesInternet", 200, R"({"pid":99,"internet":{"state":"error"}})",
                   false, "error"},
        AnswerCase{"pidAsText", 200, R"({"pid":"PID"})", false, "local"},
        AnswerCase{"emptyObject", 200, "{}", false, "local"},
        AnswerCase{"notJson", 200, "ok", false, "local"},
        AnswerCase{"oversizedAnswerIsNotRead", 200,
                   R"({"pid":PID,"internet":{"state":"online"},"pad":")" +
                       QByteArray(2 * 1024 * 1024, 'x') + R"("})",
                   false, "local"},
        AnswerCase{"status503WithInternet", 503, R"({"pid":PID,"internet":{"state":"connecting"}})",
                   false, "connecting"}),
    [](const testing::TestParamInfo<AnswerCase> &testCase) {
        // Becomes part of the test's name, where GoogleTest accepts no spaces or dashes.
        return std::string(testCase.param.name);
    });

TEST_F(HealthPolls, StaleConnectionFileAfterTheServerDied)
{
    // Nothing listens on this port, so the request fails and the file's contents stand unchanged
    // in the connection.
    const QJsonObject file = connectionFile(freePort());
    data.writeJson("connection.json", file);
    poll();
    EXPECT_FALSE(app->running);
    EXPECT_EQ(app->connection, file);
}

TEST_F(HealthPolls, UnusableFilesMakeNoRequestAndKeepTheConnection)
{
    stub.answer(200, withOwnPid(R"({"pid":PID})"));
    data.writeJson("connection.json", connectionFile(stub.port()));
    poll();
    // A good poll first, so that there is a connection to keep and a request count to compare
    // with.
    ASSERT_TRUE(app->running);
    const QJsonObject before = app->connection;
    const qsizetype requests = stub.requests().size();

    // Valid JSON with a port of the wrong type, JSON that is no object, plain text, a long run of
    // open braces and raw bytes. The last needs its explicit length because it begins with a zero
    // byte, which would otherwise end it.
    const QList<QByteArray> unusable{
        QJsonDocument(connectionFile(QString::number(stub.port()))).toJson(), // port as text
        "[1,2,3]",
        "not json at all",
        QByteArray(200000, '{'),
        QByteArray("\x00\x01\x02", 3),
    };
    for (const QByteArray &bytes : unusable) {
        // Set again each round, so every poll must itself turn the verdict to false.
        app->update(true);
        data.write("connection.json", bytes);
        poll();
        EXPECT_FALSE(app->running) << bytes.left(40).constData();
        EXPECT_EQ(app->connection, before);
    }
    // A missing file must give the same result as an unreadable one.
    QFile::remove(data.file("connection.json"));
    poll();
    EXPECT_FALSE(app->running);
    EXPECT_EQ(app->connection, before);
    // The stub was reachable all along, so an unchanged count proves that no poll sent a request.
    EXPECT_EQ(stub.requests().size(), requests);
}

TEST_F(HealthPolls, AServerThatNeverAnswersEndsThePoll)
{
    stub.neverAnswer();
    data.writeJson("connection.json", connectionFile(stub.port()));
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    app->checkServer();
    ASSERT_TRUE(waitFor([&] { return !app->checking; }, 10000)) << "the poll hangs";
    // The poll gives up after at most 2 s; allow for a loaded machine.
    EXPECT_LT(elapsed.elapsed(), scaled(6000));
    EXPECT_FALSE(app->running);
    EXPECT_EQ(stub.requests().size(), 1);
}

TEST_F(HealthPolls, LoopbackRequestsIgnoreProxySettings)
{
    // A proxy that goes nowhere, from the environment and as the application's proxy.
    const quint16 deadProxy = freePort();
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(deadProxy);
    ScopedEnvironment lower("http_proxy", proxy);
    ScopedEnvironment upper("HTTP_PROXY", proxy);
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", deadProxy));

    TestController fresh(runtime.root());
    fresh->applicationDidFinishLaunching();
    stub.answer(200, withOwnPid(R"({"pid":PID})"));
    data.writeJson("connection.json", connectionFile(stub.port()));
    // The launch's own poll first; the proxies are put back whatever happens.
    const bool idle = waitFor([&] { return !fresh->checking; }, 8000);
    if (idle)
        fresh->checkServer();
    const bool ended = idle && waitFor([&] { return !fresh->checking; }, 8000);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(fresh->running);
    EXPECT_FALSE(stub.requests().isEmpty());
}

TEST_F(HealthPolls, RequestGoesToThePortInTheFileWhateverTheFieldsShow)
{
    stub.answer(200, withOwnPid(R"({"pid":PID})"));
    data.writeJson("connection.json", connectionFile(stub.port()));
    // The field differs from the port in the file; a request sent to the field's port would not be
    // counted by the stub.
    app->adminPort->setText("3211");
    poll();
    EXPECT_TRUE(app->running);
    EXPECT_EQ(stub.requests().size(), 1);
}

TEST_F(HealthPolls, PollsShareOneKeptAliveConnection)
{
    stub.keepConnectionsAlive();
    stub.answer(200, withOwnPid(R"({"pid":PID})"));
    data.writeJson("connection.json", connectionFile(stub.port()));
    for (int i = 0; i < 3; ++i) {
        poll();
        EXPECT_TRUE(app->running) << "poll " << i;
    }
    EXPECT_EQ(stub.requests().size(), 3);
    // Three requests over one connection: the later polls reused the one the first had opened.
    EXPECT_EQ(stub.connectionCount(), 1);
}

TEST_F(HealthPolls, AKeptConnectionThatTheServerDropsIsOpenedAnew)
{
    stub.keepConnectionsAlive();
    stub.answer(200, withOwnPid(R"({"pid":PID,"internet":{"state":"online"}})"));
    data.writeJson("connection.json", connectionFile(stub.port()));
    poll();
    ASSERT_TRUE(app->running);
    // The next request on the open connection gets no answer but a closed connection, as when a
    // server ends an idle one just too soon.
    stub.dropLaterRequestsOnAConnection();
    poll();
    EXPECT_TRUE(app->running);
    EXPECT_EQ(app->connection.value("internet").toObject().value("state").toString(), "online");
    EXPECT_EQ(stub.connectionCount(), 2);
    // One request from the first poll, then one that was dropped and its repeat on the second
    // connection. The caller sees only a successful poll.
    EXPECT_EQ(stub.requests().size(), 3);
}

TEST_F(HealthPolls, EveryChangeOfTheFileAndTheAnswerIsSeen)
{
    // Polls that find the file and the answer unchanged reuse what they made of them; each
    // change below must still reach the verdict and `connection`.
    stub.keepConnectionsAlive();
    stub.answer(200, withOwnPid(R"({"pid":PID})"));
    // A second server with a foreign pid, so that moving to its port must change the verdict.
    HttpStub other;
    other.keepConnectionsAlive();
    other.answer(200, R"({"pid":99})");
    QJsonObject file = connectionFile(stub.port());
    data.writeJson("connection.json", file);
    poll();
    // The second poll finds nothing changed, which puts the reuse to work before the changes
    // start.
    poll();
    ASSERT_TRUE(app->running);

    // Ports of the system's ephemeral range have five digits: the file keeps its length and is
    // written in place at once.
    ASSERT_EQ(QByteArray::number(stub.port()).size(), QByteArray::number(other.port()).size());
    file["adminPort"] = other.port();
    data.writeJson("connection.json", file);
    poll();
    EXPECT_FALSE(app->running);
    EXPECT_EQ(app->connection.value("adminPort").toInteger(), other.port());

    // Now the file stays the same and only the answer differs.
    other.answer(200, withOwnPid(R"({"pid":PID,"internet":{"state":"online"}})"));
    poll();
    EXPECT_TRUE(app->running);
    EXPECT_EQ(app->connection.value("internet").toObject().value("state").toString(), "online");

    // `connection` set by someone else between polls is replaced by what the poll found.
    app->connection = QJsonObject{{"pid", 1}};
    poll();
    EXPECT_EQ(app->connection.value("adminPort").toInteger(), other.port());

    // The pid still matches; the status alone must end the running state.
    other.answer(503, withOwnPid(R"({"pid":PID})"));
    poll();
    EXPECT_FALSE(app->running);
}

// ---- how an answer leaves its connection ----

struct ClosingCase
{
    const char *name;
    // Sets up the stub, which answers with the file's pid (the test process's own).
    std::function<void(HttpStub &)> serve;
    bool running;
    // Not running: our server (the test process holds the listener) that gave no whole answer.
    bool unresponsive;
};

class ClosingAnswers : public HealthPolls, public testing::WithParamInterface<ClosingCase>
{
};

// The socket that accepted the connection tells who answered, whether or not the server keeps
// the connection after its answer: ours is never taken for a stranger, and an answer that is
// not whole is no answer, from a server that is still ours.
TEST_P(ClosingAnswers, AreJudgedByWhoAcceptedTheConnection)
{
    const ClosingCase &c = GetParam();
    app->timer->stop();
    c.serve(stub);
    data.writeJson("connection.json", connectionFile(stub.port()));
    for (int i = 0; i < 4; ++i) {
        poll();
        EXPECT_EQ(app->running, c.running) << "poll " << i;
        EXPECT_EQ(app->unresponsive, c.unresponsive) << "poll " << i;
        EXPECT_EQ(app->status->text(), c.running        ? "● Server actief"
                                       : c.unresponsive ? "De server reageert niet."
                                                        : "● Server gestopt")
            << "poll " << i;
    }
    EXPECT_EQ(stub.count("GET /api/health"), 4);
    // The server is ours for what is sent to it as well, with or without a kept connection.
    EXPECT_TRUE(app->namedServerIsOurs(app->connection));
}

const QByteArray ownPidBody = withOwnPid(R"({"pid":PID})");

INSTANTIATE_TEST_SUITE_P(
    Connections, ClosingAnswers,
    testing::Values(
        ClosingCase{"keptAlive", [](HttpStub &s) { s.answer(200, ownPidBody); }, true, false},
        ClosingCase{"closedAfterEachAnswer",
                    [](HttpStub &s) {
                        s.answer(200, ownPidBody);
                        s.closeConnections();
                    },
                    true, false},
        ClosingCase{"keptAndClosedInTurn",
                    [](HttpStub &s) {
                        s.answer(200, ownPidBody);
                        s.alternateConnections();
                    },
                    true, false},
        ClosingCase{"http10WithItsLength",
                    [](HttpStub &s) {
                        s.answerRaw("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " +
                                    QByteArray::number(ownPidBody.size()) + "\r\n\r\n" +
                                    ownPidBody);
                    },
                    true, false},
        ClosingCase{"http10EndedByTheConnection",
                    [](HttpStub &s) {
                        s.answerRaw("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" +
                                    ownPidBody);
                    },
                    true, false},
        ClosingCase{"closedBeforeItsBodyEnds",
                    [](HttpStub &s) {
                        s.answerRaw("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + ownPidBody);
                    },
                    false, true},
        ClosingCase{"closedInItsHeaders",
                    [](HttpStub &s) { s.answerRaw("HTTP/1.1 200 OK\r\nContent-Le"); }, false,
                    true}),
    [](const testing::TestParamInfo<ClosingCase> &testCase) {
        return std::string(testCase.param.name);
    });

// The listener goes away right after its answer, before anything could be asked of the kernel
// after it: the answer was still our server's, and the next poll finds nobody.
TEST_F(HealthPolls, AServerThatGoesAwayAfterItsAnswerWasOursAndThenIsGone)
{
    app->timer->stop();
    stub.answer(200, ownPidBody);
    stub.closeConnections();
    stub.stopListeningAfterAnswer();
    data.writeJson("connection.json", connectionFile(stub.port()));
    poll();
    EXPECT_TRUE(app->running);
    EXPECT_FALSE(app->namedServerIsOurs(app->connection)) << "nobody listens any more";
    poll();
    EXPECT_FALSE(app->running);
    EXPECT_FALSE(app->unresponsive);
    EXPECT_EQ(app->status->text(), "● Server gestopt");
}

// The count's reading of the socket table comes with every poll only while the count can be
// seen (the window, the join card, the tray menu), seldom otherwise, and at once when the count
// comes into sight again.
TEST_F(HealthPolls, TheCountIsReadAtEveryPollOnlyWhileItCanBeSeen)
{
    stopPolling();
    stub.answer(200, ownPidBody);
    data.writeJson("connection.json", connectionFile(stub.port()));
    int readings = 0;
    app->participantPanel->participantPeers = [&readings](quint16, int) {
        ++readings;
        return std::optional<QList<QByteArray>>(QList<QByteArray>());
    };
    app->window->show();
    ASSERT_TRUE(waitFor([&] { return app->window->isVisible(); }));
    poll();
    ASSERT_TRUE(app->running);
    const auto readingsOver = [&](int polls) {
        const int before = readings;
        for (int i = 0; i < polls; ++i)
            poll();
        return readings - before;
    };
    EXPECT_EQ(readingsOver(3), 3) << "the window shown";

    app->window->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(readingsOver(3), 0) << "the window hidden";
    app->window->show();
    EXPECT_TRUE(waitFor([&] { return readings == 5; })) << "not read as the window came back";
    EXPECT_EQ(readingsOver(1), 1);

    app->window->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(readingsOver(1), 0);
    app->statusMenu->popup(QPoint(20, 20));
    EXPECT_TRUE(waitFor([&] { return readings == 7; })) << "not read as the menu opened";
    EXPECT_EQ(readingsOver(2), 2) << "the menu open";
    app->statusMenu->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(readingsOver(2), 0) << "the menu closed";
}

TEST_F(HealthPolls, TimerPollsEveryTwoSeconds)
{
    stub.answer(200, withOwnPid(R"({"pid":PID})"));
    data.writeJson("connection.json", connectionFile(stub.port()));
    // No poll() here: the requests come from the controller's own timer. Two of them show that it
    // repeats, and 8 seconds leave room for about four.
    ASSERT_TRUE(waitFor([&] { return stub.requests().size() >= 2; }, 8000));
    // The stub counts a request before the controller has handled its answer, so the verdict may
    // come slightly later.
    EXPECT_TRUE(waitFor([&] { return app->running; }));
}

} // namespace
