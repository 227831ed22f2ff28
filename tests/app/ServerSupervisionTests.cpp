// The controller supervising the real development server through the real launcher, in a
// temporary data folder.
#include "LaunchedController.h"
#include "platform/QuitRequests.h"

#include "ui/LinkLabel.h"
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>

#include <csignal>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

using RealServer = RealServerController;

// One round through the launcher: the start must leave a connection file that agrees with the
// window, and the stop must remove it again. The recorded runs at the end prove that each step
// cost exactly one launcher run.
TEST_F(RealServer, StartPollStopPoll)
{
    startAndSeeRunning();
    EXPECT_TRUE(QFile::exists(data.file("connection.json")));
    EXPECT_TRUE(app->connection.value("production").toObject().value("name").isString());
    EXPECT_EQ(app->connection.value("port").toInteger(), app->port->text().toInt());
    EXPECT_EQ(app->connection.value("host").toString(), "127.0.0.1");

    app->stopServer();
    // busy clearing marks the end of the launcher run, not of the polling. The state is therefore
    // waited for separately below, before the file is checked.
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
    EXPECT_EQ(app->error->text(), QString());
    ASSERT_TRUE(waitFor([&] { return !app->running && !app->checking; }, 10000));
    EXPECT_FALSE(QFile::exists(data.file("connection.json")));

    const QList<RecordedRun> runs = runtime.runs();
    ASSERT_EQ(runs.size(), 2);
    // mid(1) drops the first argument of the run, so only the option that follows it is compared.
    EXPECT_EQ(runs[0].arguments.mid(1), QStringList{"--start-only"});
    EXPECT_EQ(runs[1].arguments.mid(1), QStringList{"--stop"});
}

TEST_F(RealServer, QuitWhileRunningStopsTheServerOnceThenEnds)
{
    startAndSeeRunning();
    // Read while the server still runs, so that the end of this very process can be checked after
    // the quit.
    const qint64 pid = app->connection.value("pid").toInteger();
    ASSERT_GT(pid, 0);

    app->quit();
    EXPECT_TRUE(app->busy);
    // app. reaches the test's wrapper and its counter, app-> the controller inside it. At this
    // point quit() has returned and the stop run is still busy, so the count must be 0; it may
    // become 1 only after the stop.
    EXPECT_EQ(app.terminations, 0) << "must not end before the stop run succeeded";
    ASSERT_TRUE(waitFor([&] { return app.terminations > 0; }, 30000));
    EXPECT_EQ(app.terminations, 1);
    EXPECT_FALSE(QFile::exists(data.file("connection.json")));
    EXPECT_TRUE(processHasEnded(pid)) << "the server process is still there";

    const QList<RecordedRun> runs = runtime.runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[1].arguments.mid(1), QStringList{"--stop"});
}

TEST_F(RealServer, ASignalToQuitDuringAStartStopsTheNewServerThenEnds)
{
    // The routing must be in place before the raise below: the default action of SIGTERM would end
    // the test process itself.
    QuitRequests::routeSignals(app.controller.get(), [&] { app->requestTermination(); });
    app->startServer();
    ASSERT_TRUE(app->busy);
    ::raise(SIGTERM);
    // The wait ends on either flag, so the check after it can tell a signal that arrived in time
    // from a start that was already over.
    ASSERT_TRUE(waitFor([&] { return app->terminationPending || !app->busy; }));
    EXPECT_TRUE(app->busy) << "the start ended before the signal arrived";

    // The quit has to outlast the start and then a full stop run, so the limit is twice that of
    // the other waits.
    ASSERT_TRUE(waitFor([&] { return app.terminations > 0; }, 60000)) << "the quit was lost";
    EXPECT_EQ(app.terminations, 1);
    EXPECT_EQ(app->error->text(), QString());
    EXPECT_FALSE(QFile::exists(data.file("connection.json"))) << "the server was not stopped";
    const QList<RecordedRun> runs = runtime.runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].arguments.mid(1), QStringList{"--start-only"});
    EXPECT_EQ(runs[1].arguments.mid(1), QStringList{"--stop"});
}

TEST_F(RealServer, AStopThatFailsKeepsTheApplicationAndTheServerRunning)
{
    startAndSeeRunning();
    // The next launcher run prints this text and exits with 1 instead of stopping anything. The
    // label is expected to show it without the line end.
    runtime.script("De server kon niet worden gestopt.\n", 1);
    app->quit();
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
    EXPECT_EQ(app.terminations, 0);
    EXPECT_EQ(app->error->text(), "De server kon niet worden gestopt.");
    // The real server was left alone, so once the check is over the controller must still see it
    // running.
    ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    EXPECT_TRUE(app->running);
}

TEST_F(RealServer, CustomInternetAddressReachesTheServerAndComesBackOnline)
{
    startAndSeeRunning();
    app->showInternet();
    ASSERT_TRUE(app->internetSheet);
    // Index 2 is the mode that takes its address from customInput.
    app->internetMode->setCurrentIndex(2);
    app->customInput->setText("https://zomer.example.org");
    app->saveInternet();
    // The sheet closing is the sign of success. If it stays open, the note in it holds the reason,
    // which is printed; the note may be gone together with the sheet, hence the null test.
    ASSERT_TRUE(waitFor([&] { return !app->internetSheet; }, 30000))
        << qPrintable(app->internetNote ? app->internetNote->text() : QString());
    // The address was typed without a closing slash and is expected back with one, so an unchanged
    // echo of the input would not pass.
    ASSERT_TRUE(waitFor([&] { return app->internetLink->text() == "https://zomer.example.org/"; }))
        << QJsonDocument(app->connection.value("internet").toObject()).toJson().constData();
    EXPECT_EQ(app->internetState->text(), "Internet: online");
    EXPECT_FALSE(app->internetCopy->isHidden());

    // A refused address comes back as the server's own text.
    app->showInternet();
    app->internetMode->setCurrentIndex(2);
    app->customInput->setText("http://zomer.example.org/pad");
    app->saveInternet();
    // A refusal leaves the sheet open, so this wait ends on the save button being enabled instead
    // of on the sheet closing.
    ASSERT_TRUE(waitFor([&] { return app->internetSave->isEnabled(); }, 30000));
    EXPECT_TRUE(app->internetSheet);
    EXPECT_EQ(app->internetNote->text(),
              "Gebruik een https-adres met alleen een hostnaam, zonder pad.");
}

TEST_F(RealServer, LauncherFailureReachesTheErrorLabel)
{
    // Another program holds the participant port.
    QTcpServer holder;
    // Port 0 lets the system pick a free port. The holder keeps it until the test ends, so the
    // start is certain to meet an occupied port.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    app->port->setText(QString::number(holder.serverPort()));
    app->startServer();
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
    // The wording is left open here; the label must hold some text, and on one line.
    EXPECT_FALSE(app->error->text().isEmpty());
    EXPECT_FALSE(app->error->text().contains('\n'));
    ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    EXPECT_FALSE(app->running);
}

} // namespace
