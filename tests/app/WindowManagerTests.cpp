// The status window and the desktop's opener under a real X11 session: openbox on a 1366 × 768
// virtual display with a panel along the bottom, and Qt on its X11 platform.
#include "ApplicationSetup.h"
#include "LaunchedController.h"
#include "QrDecoder.h"
#include "ui/LinkLabel.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <thread>

using namespace velkora;

using namespace testing_support;

namespace {

constexpr int screenWidth = 1366;
constexpr int screenHeight = 768;
constexpr int panelHeight = 40;

// Waits without an event loop (none exists yet), for at most `timeoutMs` (scaled).
bool waitPlainly(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(scaled(timeoutMs));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return found;
}

// The root window's CARDINAL property `name`, as numbers.
std::vector<uint32_t> rootCardinals(xcb_connection_t *connection, xcb_window_t root,
                                    const char *name, xcb_atom_t type = XCB_ATOM_CARDINAL)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom(connection, name), type, 0, 64),
        nullptr);
    std::vector<uint32_t> values;
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
}

// Xvfb, openbox and a dock window along the bottom that reserves its height (as a desktop's
// panel does), all of this test program's own.
class Session
{
  public:
    // `windowManager` false: a kiosk session, the bare display.
    bool start(bool windowManager)
    {
        xvfb.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screenWidth).arg(screenHeight),
             QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!xvfb.waitForStarted(scaled(10000)))
            return fail("no Xvfb");
        if (!waitPlainly(
                [&] {
                    xvfb.waitForReadyRead(50);
                    return xvfb.canReadLine() || xvfb.state() != QProcess::Running;
                },
                30000) ||
            !xvfb.canReadLine())
            return fail("Xvfb named no display");
        display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
        connection = xcb_connect(qPrintable(display), nullptr);
        if (xcb_connection_has_error(connection))
            return fail("cannot open " + display);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

        if (!windowManager)
            return true;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        openbox.setProcessEnvironment(environment);
        openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!openbox.waitForStarted(scaled(10000)))
            return fail("no openbox (scripts/deps.sh --tests installs it)");
        if (!waitPlainly(
                [&] {
                    return !rootCardinals(connection, root, "_NET_SUPPORTING_WM_CHECK",
                                          XCB_ATOM_WINDOW)
                                .empty();
                },
                20000))
            return fail("openbox did not take the screen");

        // The panel: a dock window whose strut reserves the bottom rows.
        const xcb_window_t panel = xcb_generate_id(connection);
        const uint32_t values[] = {0x202020};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, panel, root, 0,
                          screenHeight - panelHeight, screenWidth, panelHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                          values);
        const xcb_atom_t dock = atom(connection, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, panel,
                            atom(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        const uint32_t strut[12] = {0, 0, 0, panelHeight, 0, 0, 0, 0, 0, 0, 0, screenWidth - 1};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, panel,
                            atom(connection, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                            strut);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, panel,
                            atom(connection, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
        // openbox names itself a moment before it manages what is mapped: a panel mapped in
        // between is not managed, so it is mapped again until its rows are reserved.
        const auto reserved = [&] {
            const std::vector<uint32_t> area = rootCardinals(connection, root, "_NET_WORKAREA");
            return area.size() >= 4 && area[3] == uint32_t(screenHeight - panelHeight);
        };
        for (int attempt = 0; attempt < 10 && !reserved(); ++attempt) {
            xcb_unmap_window(connection, panel);
            xcb_map_window(connection, panel);
            xcb_flush(connection);
            waitPlainly(reserved, 2000);
        }
        if (!reserved())
            return fail("openbox did not reserve the panel's rows");
        return true;
    }

    ~Session()
    {
        if (connection)
            xcb_disconnect(connection);
        for (QProcess *process : {&openbox, &xvfb}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000))
                process->kill();
            process->waitForFinished(5000);
        }
    }

    QString display;
    QString failure;

  private:
    bool fail(const QString &why)
    {
        failure = why;
        return false;
    }

    QProcess xvfb;
    QProcess openbox;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
};

Session *session = nullptr;
bool windowManager = true;

class UnderAWindowManager : public LaunchedController
{
  protected:
    void SetUp() override
    {
        if (!session->failure.isEmpty())
            GTEST_SKIP() << qPrintable(session->failure);
        LaunchedController::SetUp();
    }
};

TEST_F(UnderAWindowManager, TheFirstShowingFitsTheAvailableAreaFrameIncluded)
{
    const QRect area = app->window->screen()->availableGeometry();
    ASSERT_EQ(area, QRect(0, 0, screenWidth, screenHeight - panelHeight));
    // The window manager has framed the window...
    ASSERT_TRUE(waitFor([&] {
        return app->window->isVisible() &&
               app->window->frameGeometry().height() > app->window->geometry().height();
    })) << "no frame came";
    // ...and the first showing, frame and all, lies inside what the panel leaves.
    EXPECT_TRUE(waitFor([&] { return area.contains(app->window->frameGeometry()); }, 5000))
        << "frame " << app->window->frameGeometry().y() << "+"
        << app->window->frameGeometry().height() << " in " << area.height();
    // It stays there, and the content scrolls instead of running over the panel.
    waitFor([] { return false; }, 500);
    EXPECT_TRUE(area.contains(app->window->frameGeometry()));
    EXPECT_LT(app->window->centralWidget()->height(), 840);
}

// The desktop's opener on X11 is xdg-open: when it fails or is missing, the error line says so.
TEST_F(UnderAWindowManager, AnOpenerThatFailsIsTold)
{
    QTemporaryDir openers;
    const auto opener = [&](const QString &folder, int status) {
        QDir().mkpath(openers.filePath(folder));
        QFile script(openers.filePath(folder + "/xdg-open"));
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write(QStringLiteral("#!/bin/sh\nexit %1\n").arg(status).toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    };
    opener("failing", 4);
    opener("working", 0);
    QDir().mkpath(openers.filePath("none"));
    data.write("server.log", "started\n");

    struct Case
    {
        const char *path;
        QString line;
    };
    const QList<Case> cases{
        {"failing", "Kon het serverlog niet openen."},
        {"none", "Kon het serverlog niet openen."},
        {"working", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ScopedEnvironment path("PATH", QFile::encodeName(openers.filePath(c.path)));
        app->error->setText("before");
        app->openLog();
        if (c.line.isEmpty()) {
            // The opener ends with 0: nothing is said, however long one waits for it.
            waitFor([] { return false; }, 1500);
            EXPECT_EQ(app->error->text(), "before");
        } else {
            EXPECT_TRUE(waitFor([&] { return app->error->text() == c.line; }, 10000))
                << qPrintable(app->error->text());
        }
    }
}

// The QR window and its card on a real display: the card fills the screen with openbox and in
// a kiosk session without a window manager; leaving it by F11 or Escape puts the small window
// back where it was, frame and all, inside the screen; so does showing it again.
class QrWindowOnADisplay : public OneNetworkController
{
  protected:
    void SetUp() override
    {
        if (!session->failure.isEmpty())
            GTEST_SKIP() << qPrintable(session->failure);
        OneNetworkController::SetUp();
    }
};

TEST_F(QrWindowOnADisplay, TheCardFillsTheScreenAndTheWindowComesBackWhereItWas)
{
    showRunningOnNetworks("http://127.0.0.1:4100/join");
    app->shareInterface->setCurrentIndex(0);
    app->changeShareInterface();
    app->showQrCode();
    ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());
    QScreen *screen = app->qrWindow->screen();
    const QRect area = screen->availableGeometry();
    if (windowManager) {
        ASSERT_TRUE(waitFor([&] {
            return app->qrWindow->frameGeometry().height() > app->qrWindow->geometry().height();
        })) << "no frame came";
    }
    // Put where a user would put it.
    const QPoint place = area.topLeft() + QPoint(150, 60);
    app->qrWindow->move(place);
    ASSERT_TRUE(waitFor([&] { return app->qrWindow->frameGeometry().topLeft() == place; }))
        << app->qrWindow->frameGeometry().x() << "," << app->qrWindow->frameGeometry().y();
    const QRect before = app->qrWindow->frameGeometry();

    for (const Qt::Key key : {Qt::Key_F11, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_F11 ? "F11" : "Escape");
        app->qrFullScreen->click();
        ASSERT_TRUE(waitFor([&] { return app->qrWindow->geometry() == screen->geometry(); }))
            << "the card does not fill its screen";
        EXPECT_EQ(decodeQrCodes(app->qrWindow->grab().toImage()),
                  QByteArrayList{app->link->text().toUtf8()});
        EXPECT_TRUE(app->qrAction->isVisible());
        ASSERT_TRUE(waitFor([&] { return app->qrWindow->isActiveWindow(); }));
        QTest::keyClick(app->qrWindow, key);
        EXPECT_FALSE(app->qrWindow->isFullScreen());
        EXPECT_TRUE(waitFor([&] { return app->qrWindow->frameGeometry() == before; }, 5000))
            << "at " << app->qrWindow->frameGeometry().x() << ","
            << app->qrWindow->frameGeometry().y() << " " << app->qrWindow->frameGeometry().width()
            << "x" << app->qrWindow->frameGeometry().height() << ", was " << before.x() << ","
            << before.y() << " " << before.width() << "x" << before.height();
        EXPECT_TRUE(area.contains(app->qrWindow->frameGeometry()));
    }

    // Closed and shown again: where it was.
    app->qrWindow->close();
    ASSERT_TRUE(waitFor([&] { return !app->qrWindow->isVisible(); }));
    app->showQrCode();
    EXPECT_TRUE(waitFor([&] { return app->qrWindow->frameGeometry() == before; }, 5000));
    EXPECT_TRUE(area.contains(app->qrWindow->frameGeometry()));
}

// Whether the test's own environment chose an event loop before the program's set-up could.
bool eventLoopGiven = false;

// The program's set-up, as the program makes its application here: Qt's own event loop on the
// real platform, and nothing of that choice left in the environment that children inherit.
TEST(EventLoop, QtsOwnLoopRunsAndNoChildInheritsTheChoice)
{
    if (eventLoopGiven)
        GTEST_SKIP() << "QT_NO_GLIB was set before the test started";
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_FALSE(QByteArray(dispatcher->metaObject()->className()).contains("Glib"))
        << dispatcher->metaObject()->className();
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_NO_GLIB"));
    QProcess child;
    child.start(QStringLiteral("/usr/bin/env"), {});
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_FALSE(child.readAllStandardOutput().contains("QT_NO_GLIB="));
    // The loop still runs what it is given.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(waitFor([&] { return fired; }, 5000));
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Session desktop;
    session = &desktop;
    // VELKORA_TEST_NO_WINDOW_MANAGER: the bare display of a kiosk session, for the join card.
    windowManager = qEnvironmentVariableIsEmpty("VELKORA_TEST_NO_WINDOW_MANAGER");
    if (desktop.start(windowManager)) {
        qputenv("DISPLAY", desktop.display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        // The cases skip with the reason; Qt still needs a platform to start.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

    eventLoopGiven = qEnvironmentVariableIsSet("QT_NO_GLIB");
    ApplicationSetup::chooseEventLoop();
    QApplication application(argc, argv);
    ApplicationSetup::setUpApplication();
    useDutchWithoutTable();
    return RUN_ALL_TESTS();
}
