// A launched controller over a temporary data folder and a recording runtime, for tests.
#pragma once

#include "RecordingRuntime.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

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

    // One poll, waited for.
    void poll()
    {
        app->checking = false;
        app->checkServer();
        ASSERT_TRUE(waitFor([&] { return !app->checking; }, 8000)) << "the poll never ended";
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

// A launched controller whose runtime is the real launcher and development server, on ports that
// were free, listening on this machine only. Whatever a test did, no server is left behind.
class RealServerController : public LaunchedController
{
  protected:
    void SetUp() override
    {
        runtime.useRealLauncher();
        LaunchedController::SetUp();
        const auto [participants, administration] = twoFreePorts();
        app->port->setText(QString::number(participants));
        app->adminPort->setText(QString::number(administration));
        app->interface->setCurrentIndex(1); // this machine only
    }

    void TearDown() override
    {
        QProcess stop;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELKORA_DATA_DIR"), data.path());
        stop.setProcessEnvironment(environment);
        stop.start(QStringLiteral(VELKORA_NODE),
                   {QStringLiteral(VELKORA_BUILD_DIR "/launcher.mjs"), QStringLiteral("--stop")});
        stop.waitForFinished(scaled(30000));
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
