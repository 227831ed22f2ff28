// Ports tried before a start: the holder named, another port in one click, and an old server of
// this data folder stopped, with real listeners and the real development server.
#include "LaunchedController.h"
#include "core/FileAccess.h"
#include "core/network/PortChoice.h"
#include "core/supervision/ProcessIdentity.h"
#include "platform/ProcessTable.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <utility>

using namespace velkora;

using namespace testing_support;

namespace {

// Occupies the window's participant and administration ports, asks the window to start, and checks
// the refusal, the offered fix and what a click on it leads to. A port is held either by a
// QTcpServer in the test process itself, so the expected holder is the test's own pid, or by a
// development server that the launcher starts from a prepared data folder. The expected error
// lines are built from /proc and the port fields, then compared with the error text and portOffer.
// A refused start is judged right after startServer() returns, while a start that goes ahead is
// followed by waiting for busy to clear and then polling until the server is seen running.
QString commOf(qint64 pid)
{
    // An unreadable comm file, for instance of a process that has gone, is handled as empty input
    // rather than as a failure.
    return programName(
        readRegularFile(QStringLiteral("/proc/%1/comm").arg(pid), 4096).value_or(QByteArray()));
}

// Runs the launcher with `dataDirectory`, as a leftover of an earlier session would have.
bool runLauncher(const QString &dataDirectory, const QString &argument)
{
    // The data folder is passed only in this child's environment, so the test process and its
    // window keep their own. False covers a launcher that did not start, one that ran past the
    // scaled 30 seconds and one that ended with a nonzero exit code.
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELKORA_DATA_DIR", dataDirectory);
    launcher.setProcessEnvironment(environment);
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.start(VELKORA_NODE, {VELKORA_BUILD_DIR "/launcher.mjs", argument});
    return launcher.waitForFinished(scaled(30000)) && launcher.exitCode() == 0;
}

// A development server started outside the window on these ports; its pid, or 0.
qint64 startServerOutside(const QString &dataDirectory, quint16 port, quint16 adminPort)
{
    // The configuration has to be complete before the launcher runs, because the ports asked for
    // reach it only through this file. Closing it first flushes what QFile still buffers.
    QFile config(dataDirectory + "/server-config.json");
    if (!config.open(QIODevice::WriteOnly))
        return 0;
    config.write(
        QJsonDocument(QJsonObject{{"port", port}, {"adminPort", adminPort}, {"host", "127.0.0.1"}})
            .toJson());
    config.close();
    if (!runLauncher(dataDirectory, "--start-only"))
        return 0;
    // Read only after the launcher has succeeded. A file without a numeric pid gives 0 through
    // toInteger(), the same value as the failures above, so callers need to check only for a
    // result above 0.
    QFile connection(dataDirectory + "/connection.json");
    if (!connection.open(QIODevice::ReadOnly))
        return 0;
    return QJsonDocument::fromJson(connection.readAll()).object().value("pid").toInteger();
}

class PortCheck : public RealServerController
{
  protected:
    void SetUp() override
    {
        // The base set-up comes first because the timer stopped below belongs to the app it
        // prepares.
        RealServerController::SetUp();
        // Only the test's own polls: a leftover server must not be seen before the start.
        app->timer->stop();
    }

    // Both ports are read from the fields at the moment of the call, so they change once a fix has
    // filled in other numbers. Text that is no number, or one above 65535, gives 0.
    quint16 participants() const { return app->port->text().toUShort(); }
    quint16 administration() const { return app->adminPort->text().toUShort(); }
    // Looks at whether the button was hidden explicitly, which does not depend on its window being
    // on screen.
    bool offerShown() const { return app->portFix && !app->portFix->isHidden(); }
    qint64 serverPid() const { return app->connection.value("pid").toInteger(); }

    // True once one of the test's polls sees the server running: on a loaded machine the new
    // server's first answer may come later than one poll waits.
    bool pollUntilRunning()
    {
        return waitFor(
            [&] {
                // Polls again on every round of the wait, since the window's own timer was stopped
                // in SetUp and nothing else would refresh running.
                poll();
                return app->running;
            },
            30000);
    }
};

// ---- another program on a port ----

struct TakenCase
{
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char *name;
    bool participantTaken;
    bool adminTaken;
};

class TakenPorts : public PortCheck, public testing::WithParamInterface<TakenCase>
{
};

TEST_P(TakenPorts, AreNamedTogetherAndOtherPortsStartTheServerInOneRound)
{
    const TakenCase &c = GetParam();
    // Both holders live until the end of the test, so the taken ports are still taken when the fix
    // is clicked and the server can only come up on the offered ones.
    QTcpServer participantHolder;
    QTcpServer adminHolder;
    if (c.participantTaken) {
        ASSERT_TRUE(participantHolder.listen(QHostAddress::LocalHost, participants()));
    }
    if (c.adminTaken) {
        ASSERT_TRUE(adminHolder.listen(QHostAddress::LocalHost, administration()));
    }
    const QString holder = QString("%1 (pid %2)")
                               .arg(commOf(QCoreApplication::applicationPid()))
                               .arg(QCoreApplication::applicationPid());
    // Kept from before the click, which overwrites the fields that participants() and
    // administration() read.
    const quint16 participantPort = participants();
    const quint16 adminPort = administration();

    // Every taken port named at once, no launcher run, and one button to ports that are free.
    const int runs = runtime.runCount();
    app->startServer();
    // Checked without waiting: the refusal is complete when startServer() returns, and no work is
    // left under way.
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(runtime.runCount(), runs) << "a launcher run started on a taken port";
    QStringList lines;
    if (c.participantTaken)
        lines << QString("Poort %1 is in gebruik door %2.").arg(participantPort).arg(holder);
    if (c.adminTaken)
        lines << QString("Poort %1 is in gebruik door %2.").arg(adminPort).arg(holder);
    // The participant port's line comes first when both are taken, so the order of the lines is
    // part of what is checked.
    EXPECT_EQ(app->error->text(), lines.join('\n'));
    ASSERT_TRUE(offerShown());
    ASSERT_TRUE(app->portOffer);
    // The offer carries a value only for a port that was taken. With just the participant port
    // held, adminPort is empty and newAdmin below falls back to the number already in the field.
    EXPECT_EQ(bool(app->portOffer->port), c.participantTaken);
    EXPECT_EQ(bool(app->portOffer->adminPort), c.adminTaken);
    const quint16 newParticipant = app->portOffer->port.value_or(participantPort);
    const quint16 newAdmin = app->portOffer->adminPort.value_or(adminPort);
    // Two ports searched for separately could end on the same number, and the server needs two
    // different ones.
    EXPECT_NE(newParticipant, newAdmin);
    for (const auto &[taken, offered] :
         {std::pair{participantPort, newParticipant}, std::pair{adminPort, newAdmin}}) {
        // Equal numbers mean this port was not taken and so was not replaced. In the "adminPort"
        // case the participant pair is skipped and only the administration pair is checked.
        if (taken == offered)
            continue;
        EXPECT_GT(offered, taken);
        EXPECT_FALSE(isBrowserBlockedPort(offered));
        EXPECT_EQ(ProcessTable::portState("127.0.0.1", offered), ProcessTable::PortState::Free);
    }
    const QString offer =
        c.participantTaken && c.adminTaken ? QString("Gebruik deelnemerspoort %1 en beheerpoort %2")
                                                 .arg(newParticipant)
                                                 .arg(newAdmin)
        : c.participantTaken ? QString("Gebruik deelnemerspoort %1").arg(newParticipant)
                             : QString("Gebruik beheerpoort %1").arg(newAdmin);
    EXPECT_EQ(app->portFix->text(), offer);

    // One click both fills in the fields and starts the server, so no further startServer() call
    // follows.
    app->portFix->click();
    EXPECT_EQ(app->port->text(), QString::number(newParticipant));
    EXPECT_EQ(app->adminPort->text(), QString::number(newAdmin));
    EXPECT_FALSE(offerShown()) << "the button stayed after the start";
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
    ASSERT_EQ(app->error->text(), QString());
    ASSERT_TRUE(pollUntilRunning());
    EXPECT_EQ(app->connection.value("port").toInteger(), newParticipant);
    EXPECT_EQ(app->connection.value("adminPort").toInteger(), newAdmin);
    // The new ports must also be saved in the data folder, not just be used by the running server.
    const QJsonObject saved =
        VelkoraController::object(data.file("server-config.json")).value_or(QJsonObject());
    EXPECT_EQ(saved.value("port").toInteger(), newParticipant);
    EXPECT_EQ(saved.value("adminPort").toInteger(), newAdmin);
}

// The case with neither port taken is left out: the test requires an offer, and a start on free
// ports gives none.
INSTANTIATE_TEST_SUITE_P(PortCheck, TakenPorts,
                         testing::Values(TakenCase{"participantPort", true, false},
                                         TakenCase{"adminPort", false, true},
                                         TakenCase{"both", true, true}),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

TEST_F(PortCheck, TheNextStartHidesTheOffer)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, participants()));
    app->startServer();
    ASSERT_TRUE(offerShown());
    // Frees the port, so the same numbers can be used for the next start and the offer goes away
    // without having been clicked.
    holder.close();
    startAndSeeRunning();
    EXPECT_FALSE(offerShown());
    EXPECT_FALSE(app->portOffer);
}

// A fix belongs to its error: a new line takes the button away, the same line told again in
// another language keeps it.
TEST_F(PortCheck, TheOfferGoesWithItsError)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, participants()));
    app->startServer();
    ASSERT_TRUE(offerShown());
    app->languagePicker->setCurrentIndex(1);
    app->changeNativeLanguage();
    EXPECT_TRUE(offerShown()) << "the same error, told again in another language, lost its fix";
    // Back to the first language before the next error, because the text expected below is the
    // Dutch one.
    app->languagePicker->setCurrentIndex(0);
    app->changeNativeLanguage();
    // Port 80 lies below the lowest allowed 1024, so this start fails on the range and gives a
    // different error from the one the offer belonged to.
    app->port->setText("80");
    app->startServer();
    EXPECT_EQ(app->error->text(), "Kies twee verschillende poorten tussen 1024 en 65535.");
    EXPECT_FALSE(offerShown()) << "the fix stayed under another error";
    EXPECT_FALSE(app->portOffer);
}

// By keyboard: the fix taken, the focus goes on to the start, and to Stop once the server runs,
// not down the window to the server log button.
TEST_F(PortCheck, TheFocusGoesOnToTheStartAfterTheFix)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, participants()));
    app->window->activateWindow();
    // Qt reports a focus widget only for an active window, so the focus checks below would mean
    // nothing without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    app->startServer();
    ASSERT_TRUE(offerShown());
    app->portFix->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == app->portFix.data(); }));
    // Space presses the focused button as a keyboard user would, and the button is hidden while it
    // still has the focus, which then has to go somewhere.
    QTest::keyClick(app->portFix, Qt::Key_Space);
    EXPECT_FALSE(offerShown());
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
    ASSERT_TRUE(pollUntilRunning());
    EXPECT_EQ(QApplication::focusWidget(), app->stop.data())
        << "the focus went to "
        << qPrintable(QApplication::focusWidget()
                          ? QApplication::focusWidget()->metaObject()->className() + QString(" ") +
                                QApplication::focusWidget()->property("text").toString()
                          : QString("nothing"));
}

// ---- a development server that is already there ----

TEST_F(PortCheck, AnOldServerOfThisDataFolderIsStoppedAndTheStartGoesOn)
{
    const qint64 old = startServerOutside(data.path(), participants(), administration());
    ASSERT_GT(old, 0);
    // Read while the old server still runs. A pid can be given out again after a process ends, so
    // the start time is kept to tell this process from a later one with the same number.
    const std::optional<QByteArray> stat =
        readRegularFile(QStringLiteral("/proc/%1/stat").arg(old), 65536);
    const std::optional<ProcessStat> oldStat = stat ? parseProcessStat(*stat) : std::nullopt;
    ASSERT_TRUE(oldStat);
    // Its connection file is gone: this window cannot see it running.
    QFile::remove(data.file("connection.json"));
    poll();
    ASSERT_FALSE(app->running);

    const int runs = runtime.runCount();
    app->startServer();
    EXPECT_EQ(runtime.runCount(), runs);
    // It holds both ports: both are named.
    const QString heldBy = QString(" is in gebruik door %1 (pid %2).").arg(commOf(old)).arg(old);
    EXPECT_EQ(app->error->text(), QString("Poort %1").arg(participants()) + heldBy + '\n' +
                                      QString("Poort %1").arg(administration()) + heldBy);
    ASSERT_TRUE(offerShown());
    EXPECT_EQ(app->portFix->text(), "Stop de oude server");

    app->portFix->click();
    EXPECT_TRUE(app->busy);
    EXPECT_FALSE(offerShown());
    ASSERT_TRUE(waitFor([&] { return processHasEnded(old); }, 15000)) << "the old server lives";
    EXPECT_FALSE(ProcessTable::isSameProcess(old, oldStat->startTime));
    // Waiting for busy alone could end between the stop of the old server and the launcher run
    // that follows it. The higher run count shows that the start really went on.
    ASSERT_TRUE(waitFor([&] { return !app->busy && runtime.runCount() > runs; }, 30000));
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
    EXPECT_EQ(app->error->text(), QString());
    EXPECT_TRUE(pollUntilRunning());
    // Running alone would not tell the new server from the old one, so the pid has to differ as
    // well.
    EXPECT_NE(serverPid(), old);
}

TEST_F(PortCheck, AServerOfAnotherDataFolderIsNeverOfferedForStopping)
{
    QTemporaryDir otherFolder;
    ASSERT_TRUE(otherFolder.isValid());
    const qint64 other = startServerOutside(otherFolder.path(), participants(), administration());
    ASSERT_GT(other, 0);
    // Stops the other server on every way out from here, a failed ASSERT included, since nothing
    // else in this test does. It is declared after otherFolder and therefore destroyed before it,
    // so the folder still exists when the launcher is told to stop.
    struct StopAfterwards
    {
        QString folder;
        ~StopAfterwards() { runLauncher(folder, "--stop"); }
    } stopAfterwards{otherFolder.path()};

    app->startServer();
    // Named as what it is, another Velkora's server, for both of its ports.
    const QString heldBy =
        QString(" is in gebruik door een andere Velkora-server (pid %1).").arg(other);
    EXPECT_EQ(app->error->text(), QString("Poort %1").arg(participants()) + heldBy + '\n' +
                                      QString("Poort %1").arg(administration()) + heldBy);
    ASSERT_TRUE(offerShown());
    ASSERT_TRUE(app->portOffer);
    // A pid of 0 means the offer holds no server to stop. What is offered instead is a pair of
    // other ports, since this server occupies both.
    EXPECT_EQ(app->portOffer->oldServerPid, 0);
    EXPECT_TRUE(app->portFix->text().startsWith("Gebruik deelnemerspoort "))
        << qPrintable(app->portFix->text());
    EXPECT_TRUE(app->portFix->text().contains(" en beheerpoort "))
        << qPrintable(app->portFix->text());
    EXPECT_FALSE(processHasEnded(other));
}

} // namespace
