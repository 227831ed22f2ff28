// A launched controller over a temporary data folder and a recording runtime, for tests.
#pragma once

#include "HttpStub.h"
#include "PrivateNetwork.h"
#include "RecordingRuntime.h"
#include "TestSupport.h"
#include "platform/NetworkInterfaces.h"
#include "platform/ProcessTable.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace testing_support {

class LaunchedController : public testing::Test
{
  protected:
    // Launches as the program does and waits for the first poll to end.
    void SetUp() override
    {
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    }

    // Gives the port fields two reserved ports (see freePort()): a start from the window first
    // checks its ports, and the default ones, or any fixed ones, may be taken on this machine.
    void useReservedPorts()
    {
        const auto [participants, administration] = twoFreePorts();
        app->port->setText(QString::number(participants));
        app->adminPort->setText(QString::number(administration));
    }

    // Stops the timer and waits until the poll and the count's reading that it may have started
    // just before are over: nothing of the timer's reaches the test after this.
    void stopPolling()
    {
        app->timer->stop();
        ASSERT_TRUE(waitFor(
            [&] { return !app->checking && !app->participantPanel->participantReading; }, 8000))
            << "a poll or a count's reading never ended";
    }

    // One poll, waited for: after the one under way, if any (a poll does not start while another
    // is out).
    void poll()
    {
        ASSERT_TRUE(waitFor([&] { return !app->checking; }, 8000)) << "a poll never ended";
        app->checkServer();
        ASSERT_TRUE(waitFor([&] { return !app->checking; }, 8000)) << "the poll never ended";
    }

    // Shows our own server running as a poll finds it: the test process itself, whose `stub`
    // answers with its pid on a connection it keeps open, named by a connection file with the
    // members of `more` beside the stub's port and the pid. `connection` is then that file.
    void pollOwnServer(HttpStub &stub, const QJsonObject &more = {})
    {
        const qint64 pid = QCoreApplication::applicationPid();
        stub.answer(200, "{\"pid\":" + QByteArray::number(pid) + "}");
        QJsonObject file = more;
        file.insert(QStringLiteral("adminPort"), stub.port());
        file.insert(QStringLiteral("pid"), pid);
        data.writeJson("connection.json", file);
        poll();
        ASSERT_TRUE(app->running) << "our own server was not seen running";
    }

    TemporaryDataDirectory data;
    RecordingRuntime runtime;
    TestController app{runtime.root()};
};

// A launched controller without its timer, whose remembered share choice starts and ends empty;
// a test shows the server running with a connection of its own.
class ShareLinkController : public LaunchedController
{
  protected:
    void SetUp() override
    {
        forgetShareChoice();
        LaunchedController::SetUp();
        app->timer->stop();
    }

    void TearDown() override { forgetShareChoice(); }

    static void forgetShareChoice()
    {
        QSettings().remove(QStringLiteral("VelkoraShareAddress"));
        QSettings().remove(QStringLiteral("VelkoraShareInterface"));
    }

    void showRunning(const QJsonObject &connection)
    {
        app->connection = connection;
        app->update(true);
    }
};

// A share-link controller with a network to offer a participant: in a network namespace of its
// own with "ethQ" 192.0.2.7 where the test may make one (root), else on this machine's networks;
// skipped when it has none.
class OneNetworkController : public ShareLinkController
{
  protected:
    void SetUp() override
    {
        network = std::make_unique<PrivateNetwork>();
        if (network->entered()) {
            ASSERT_TRUE(
                network->addInterface(QStringLiteral("ethQ"), QStringLiteral("192.0.2.7/24")));
        } else if (ipv4Networks().isEmpty()) {
            GTEST_SKIP() << "no network to share, and " << network->failure().toStdString();
        }
        ShareLinkController::SetUp();
    }

    // Shows the server running on every network with links made on `linkTemplate`.
    void showRunningOnNetworks(const QString &linkTemplate, const QJsonObject &more = {})
    {
        QJsonObject connection = more;
        connection.insert(QStringLiteral("host"), QStringLiteral("0.0.0.0"));
        connection.insert(QStringLiteral("localUrls"), QJsonArray{linkTemplate});
        showRunning(connection);
    }

    std::unique_ptr<PrivateNetwork> network;
};

// A launched controller whose runtime is the real launcher and development server, on ports that
// were free, listening on this machine only. Whatever a test did, no server is left behind.
class RealServerController : public LaunchedController
{
  protected:
    void SetUp() override
    {
        runtime.useRealLauncher();
        LaunchedController::SetUp();
        useReservedPorts();
        app->interface->setCurrentIndex(1); // this machine only
    }

    void TearDown() override
    {
        // Nothing of the window's starts a server after this, and a run under way ends first:
        // ending the controller in the middle of a start would leave that start's server behind.
        if (app->timer)
            app->timer->stop();
        if (app->restartTimer)
            app->restartTimer->stop();
        waitFor([&] { return !app->busy; }, 60000);

        QProcess stop;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELKORA_DATA_DIR"), data.path());
        stop.setProcessEnvironment(environment);
        stop.start(QStringLiteral(VELKORA_NODE),
                   {QStringLiteral(VELKORA_BUILD_DIR "/launcher.mjs"), QStringLiteral("--stop")});
        if (!stop.waitForFinished(scaled(30000)))
            stop.kill();
        stop.waitForFinished();
        // A server that the stop could not end (a loaded machine, a launcher that failed) is
        // killed, while it is still the process that the connection file names.
        const QJsonObject connection =
            VelkoraController::object(data.file(QStringLiteral("connection.json")))
                .value_or(QJsonObject());
        const qint64 pid = connection.value(QStringLiteral("pid")).toInteger();
        bool known = false;
        const quint64 start =
            connection.value(QStringLiteral("processStart")).toString().toULongLong(&known);
        if (pid > 0 && known && !processHasEnded(pid))
            ProcessTable::signalSameProcess(pid, start, SIGKILL);
    }

    // Starts the server from the window and waits until a poll has seen it running.
    void startAndSeeRunning()
    {
        app->startServer();
        ASSERT_TRUE(app->busy);
        ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000)) << "start never ended";
        ASSERT_EQ(app->error->text(), QString());
        ASSERT_TRUE(waitFor([&] { return app->running; }, 10000)) << "no poll saw the server";
    }
};

} // namespace testing_support
