// The status window and the menus as built: layout, closing, keys, menu positions and editing.
#include "LaunchedController.h"
#include "OpenedUrls.h"
#include "ui/FocusRingStyle.h"
#include "ui/LinkLabel.h"
#include "ui/StateAnnouncer.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

// These tests drive the main window and its menus in a launched application and read the result
// from the widgets themselves. Each case starts from the controller that the base fixture provides
// as app, acts on it by a close, a key, a menu action or an emitted signal, and then checks texts,
// focus, clipboard or window state. Menu items are found by position and compared with Dutch
// labels, so an inserted or moved item shifts several cases at once. Quitting is only counted in
// app.terminations, which lets a case go on after it.
class WindowAndMenus : public LaunchedController
{
  protected:
    // Both numbers count from zero, and a separator takes up a position like an ordinary item.
    // Position 0 of menu 0 is the item that shows the window. An index out of range stops the test
    // program in QList::at instead of failing one case.
    QAction *menuBarItem(int menu, int position) const
    {
        return app->window->menuBar()->actions().at(menu)->menu()->actions().at(position);
    }
};

TEST_F(WindowAndMenus, WindowIsShownFixedAndTitled)
{
    EXPECT_TRUE(app->window->isVisible());
    EXPECT_EQ(app->window->windowTitle(), "Velkora Server");
    EXPECT_EQ(app->window->centralWidget()->size(), QSize(560, 840));
    EXPECT_EQ(app->window->minimumSize(), app->window->maximumSize());
    // Full-width views span the column: 560 less two margins of 28.
    EXPECT_EQ(app->interface->width(), 504);
    EXPECT_EQ(app->error->width(), 504);
    EXPECT_EQ(app->port->width(), 95);
    EXPECT_EQ(app->shareInterface->width(), 300);
    EXPECT_EQ(app->status->mapTo(app->window->centralWidget(), QPoint()).x(), 28);
    // Each host item holds its host as its data; the networks' items name theirs.
    ASSERT_GE(app->interface->count(), 2);
    EXPECT_EQ(app->interface->itemData(0).toString(), "0.0.0.0");
    EXPECT_EQ(app->interface->itemData(1).toString(), "127.0.0.1");
    for (int i = 2; i < app->interface->count(); ++i)
        EXPECT_TRUE(
            app->interface->itemText(i).endsWith(" · " + app->interface->itemData(i).toString()))
            << qPrintable(app->interface->itemText(i));
    EXPECT_EQ(app->interface->itemText(0), "Alle lokale netwerken");
    EXPECT_EQ(app->interface->itemText(1), "Alleen deze computer");
    EXPECT_EQ(app->languagePicker->count(), 3);
    EXPECT_EQ(app->languagePicker->accessibleName(), "Taal");
}

// The test session has no tray (the tray tests bring their own): closing must not hide the window
// where nothing could find it again.
TEST_F(WindowAndMenus, WithoutATrayClosingMinimisesTheSameWindowAndShowWindowBringsItBack)
{
    // What follows holds only without a tray, so the case stops here if there is one.
    ASSERT_FALSE(app->trayAvailable());
    EXPECT_EQ(app->windowNote->text(),
              "Venster dicht? Het venster blijft geminimaliseerd open in "
              "de taakbalk. Kies ‘Stop server’ om de server uit te zetten.");
    QMainWindow *before = app->window;
    // close() returns false when the window refuses the close event. Qt still calls a minimised
    // window visible, which is why both states are expected next.
    EXPECT_FALSE(app->window->close());
    EXPECT_TRUE(app->window->isVisible());
    EXPECT_TRUE(app->window->isMinimized());
    EXPECT_EQ(app->window, before);
    EXPECT_FALSE(app->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(app->applicationShouldHandleReopen());
    EXPECT_TRUE(app->window->isVisible());
    EXPECT_EQ(app->window, before);

    // Reopening has to undo the minimising too, as being visible alone would also be true of a
    // minimised window.
    EXPECT_FALSE(app->window->isMinimized());
    // The window is minimised a second time so that the menu item is tried from the same state as
    // the reopening above.
    app->window->close();
    EXPECT_TRUE(app->window->isMinimized());
    QAction *show = menuBarItem(0, 0);
    EXPECT_EQ(show->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    show->trigger();
    EXPECT_TRUE(app->window->isVisible());
    EXPECT_FALSE(app->window->isMinimized());
    EXPECT_EQ(app.terminations, 0);
}

TEST_F(WindowAndMenus, ReturnStartsTheServerWhenStartIsEnabled)
{
    // Ports no other test can hold, so that only the key decides whether a start runs.
    useReservedPorts();
    EXPECT_TRUE(app->start->isDefault());
    ASSERT_TRUE(app->start->isEnabled());
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    QTest::keyClick(app->window->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return runtime.runCount() == 1; }));
    EXPECT_TRUE(waitFor([&] { return !app->busy; }));
}

// A user who only chose a language or a network starts nothing: Down changes a closed picker,
// and Return then opens its list.
TEST_F(WindowAndMenus, DownThenReturnOnAPickerStartsNothing)
{
    // Ports no other test can hold, so that only the key decides whether a start runs.
    useReservedPorts();
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    EXPECT_EQ(QApplication::focusWidget(), app->start.data()) << "the window opens on Start";
    for (QComboBox *picker : {app->interface.data(), app->languagePicker.data()}) {
        SCOPED_TRACE(qPrintable(picker->accessibleName()));
        picker->setFocus();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == picker; }));
        const int before = picker->currentIndex();
        QTest::keyClick(app->window->windowHandle(), Qt::Key_Down);
        EXPECT_NE(picker->currentIndex(), before);
        QTest::keyClick(app->window->windowHandle(), Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] { return picker->view()->isVisible(); })) << "no list opened";
        picker->hidePopup();
        EXPECT_EQ(runtime.runCount(), 0) << "Return started the server";
        EXPECT_FALSE(app->busy);
    }
}

// Return in a port field still starts the server, and the field that turns off hands the focus
// to Stop, not down the window.
TEST_F(WindowAndMenus, ReturnInAPortFieldStartsTheServer)
{
    // Ports no other test can hold, so that only the key decides whether a start runs.
    useReservedPorts();
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    app->port->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == app->port.data(); }));
    QTest::keyClick(app->window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() == 1; }));
    EXPECT_TRUE(runtime.runs().first().arguments.contains("--start-only"));
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 10000));
    app->update(true);
    EXPECT_EQ(QApplication::focusWidget(), app->stop.data())
        << "the focus went to "
        << qPrintable(QApplication::focusWidget()
                          ? QApplication::focusWidget()->metaObject()->className()
                          : QString("nothing"));
}

// Keyboard use: a button that turns off under the focus leaves it on a sensible control.
TEST_F(WindowAndMenus, StoppingByKeyboardLeavesTheFocusOnStart)
{
    app->timer->stop();
    app->update(true);
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    app->stop->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == app->stop.data(); }));

    QTest::keyClick(app->stop, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() == 1; }));
    ASSERT_TRUE(waitFor([&] { return !app->busy && app->start->isEnabled(); }, 10000));
    EXPECT_TRUE(runtime.runs().first().arguments.contains("--stop"));
    EXPECT_EQ(QApplication::focusWidget(), app->start.data())
        << "the focus went to "
        << qPrintable(QApplication::focusWidget()
                          ? QApplication::focusWidget()->objectName() +
                                QApplication::focusWidget()->metaObject()->className()
                          : QString("nothing"));
}

TEST_F(WindowAndMenus, ReturnPressesTheFocusedButtonNotStart)
{
    OpenedUrls opened;
    ASSERT_TRUE(app->start->isEnabled());
    QPushButton *website = nullptr;
    for (QPushButton *button : app->window->findChildren<QPushButton *>())
        if (button->text() == "Velkora website")
            website = button;
    ASSERT_NE(website, nullptr);
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    website->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == website; }));

    QTest::keyClick(app->window->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return opened.urls.size() == 1; }));
    EXPECT_EQ(runtime.runCount(), 0) << "Return started the server";
    EXPECT_FALSE(app->busy);
}

// Every flat (link-like) button draws its focus, and Tab stops only at controls.
TEST_F(WindowAndMenus, EveryFlatButtonShowsItsFocusAndTabSkipsTheScrollArea)
{
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    int flat = 0;
    for (QPushButton *button : app->window->findChildren<QPushButton *>()) {
        if (!button->isFlat() || !button->isVisible())
            continue;
        ++flat;
        app->start->setFocus();
        ASSERT_TRUE(waitFor([&] { return !button->hasFocus(); }));
        const QImage plain = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return button->hasFocus(); }));
        EXPECT_NE(button->grab().toImage(), plain)
            << qPrintable(button->text()) << " looks the same with the focus";
    }
    EXPECT_GE(flat, 3);

    app->start->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == app->start.data(); }));
    QList<QWidget *> stops;
    for (int i = 0; i < 40 && !stops.contains(QApplication::focusWidget()); ++i) {
        stops << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget *stop : stops) {
        EXPECT_FALSE(qobject_cast<QAbstractScrollArea *>(stop))
            << "Tab stops at the scroll area " << stop->metaObject()->className();
    }
}

// The focused control wears a ring of its own: "Start server" carries the default button's blue
// border at all times, so its focus must show otherwise. Each picture is compared with the same
// control unfocused, and with the ring's colour counted.
TEST_F(WindowAndMenus, TheFocusRingDiffersFromTheDefaultBorder)
{
    app->update(false);
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    const auto ringPixels = [](const QImage &image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                const QColor ring = FocusRingStyle::ringColour;
                if (qAbs(pixel.red() - ring.red()) < 24 &&
                    qAbs(pixel.green() - ring.green()) < 24 &&
                    qAbs(pixel.blue() - ring.blue()) < 48)
                    ++count;
            }
        return count;
    };
    QPushButton *log = nullptr;
    for (QPushButton *button : app->window->findChildren<QPushButton *>())
        if (button->text() == "Open serverlog")
            log = button;
    ASSERT_NE(log, nullptr);
    for (QWidget *control : QList<QWidget *>{app->start, app->interface, app->port, log}) {
        SCOPED_TRACE(control->metaObject()->className());
        ASSERT_TRUE(control->isEnabled());
        (control == log ? static_cast<QWidget *>(app->start) : log)->setFocus();
        ASSERT_TRUE(waitFor([&] { return !control->hasFocus(); }));
        const QImage plain = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return control->hasFocus(); }));
        const QImage focused = control->grab().toImage();
        EXPECT_NE(focused, plain);
        EXPECT_EQ(ringPixels(plain), 0);
        // A ring around the control: at least its width and height once over.
        EXPECT_GT(ringPixels(focused), control->width() + control->height());
    }
    if (HasFailure() || !qEnvironmentVariableIsEmpty("VELKORA_KEEP_PICTURES")) {
        app->start->setFocus();
        app->window->grab().save(QDir::temp().filePath("velkora-focus-ring.png"));
    }
}

// A screen reader hears the new state line and participant count while the window is active,
// without the focus moving, as one notification when both change; a line shown again unchanged
// (every poll) is not told again.
TEST_F(WindowAndMenus, ANewStateIsToldWithoutMovingTheFocus)
{
    app->timer->stop();
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    QPushButton *log = nullptr;
    for (QPushButton *button : app->window->findChildren<QPushButton *>())
        if (button->text() == "Open serverlog")
            log = button;
    ASSERT_NE(log, nullptr);
    log->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == log; }));
    QStringList told;
    QObject::connect(app->stateAnnouncer, &StateAnnouncer::announced,
                     [&](const QString &line) { told << line; });
    QList<QByteArray> peers;
    app->participantPanel->participantPeers = [&](quint16, int) { return std::optional(peers); };
    const QJsonObject connection{{"pid", 4242}, {"port", 3210}, {"adminPort", 3211}};

    struct Step
    {
        const char *name;
        std::function<void()> act;
        QStringList heard;
    };
    const Step steps[] = {
        {"started",
         [&] { app->connection = connection, app->update(true); },
         {"● Server actief. Nog niemand verbonden"}},
        {"polled again", [&] { app->update(true); }, {}},
        {"a participant came",
         [&] {
             peers = {QByteArray("\xC0\x00\x02\x32", 4)};
             app->participantPanel->countParticipants();
         },
         {"1 deelnemer verbonden"}},
        {"stopped by itself", [&] { app->update(false); }, {"● Server gestopt"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        told.clear();
        step.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(told, step.heard) << qPrintable(told.join(" | "));
        EXPECT_EQ(QApplication::focusWidget(), log) << "the focus moved";
    }
}

// While a start again waits, the status line counts down; Stop ends the waiting, Start waits.
TEST_F(WindowAndMenus, AWaitingRestartCountsDownAndStopCancelsIt)
{
    QSettings().setValue("VelkoraRestartServer", true);
    app->timer->stop();
    app->restartTimings.waits.fill(std::chrono::milliseconds(3500));
    app->connection = {{"pid", 4242}};
    app->update(true);
    app->update(false);
    ASSERT_NE(app->restartTimer, nullptr);
    EXPECT_EQ(app->status->text(), "Opnieuw starten over 4 s…");
    EXPECT_EQ(app->statusMenuItem(VelkoraController::StatusMenuItem::State)->text(),
              app->status->text());
    EXPECT_FALSE(app->start->isEnabled());
    EXPECT_TRUE(app->stop->isEnabled());
    EXPECT_FALSE(app->statusMenuItem(VelkoraController::StatusMenuItem::Start)->isEnabled());
    EXPECT_TRUE(waitFor([&] { return app->status->text() == "Opnieuw starten over 3 s…"; }))
        << qPrintable(app->status->text());

    app->stop->click();
    EXPECT_EQ(app->restartTimer, nullptr);
    EXPECT_EQ(app->status->text(), "● Server gestopt");
    EXPECT_TRUE(app->start->isEnabled());
    EXPECT_FALSE(app->stop->isEnabled());
    EXPECT_EQ(runtime.runCount(), 0);
    QSettings().remove("VelkoraRestartServer");
}

// A port field takes digits only, five at most.
TEST_F(WindowAndMenus, APortFieldRefusesAnythingButFiveDigits)
{
    for (QLineEdit *field : {app->port.data(), app->adminPort.data()}) {
        field->clear();
        QTest::keyClicks(field, "ab-1234567");
        EXPECT_EQ(field->text(), "12345");
    }
}

// Import chosen from the tray while the server runs: the window comes and says why not. When
// stopped, the dialog says what to choose inside it and opens where data folders usually lie.
TEST_F(WindowAndMenus, ImportFromTheTrayShowsTheWindowOrTheDialogWithItsMessage)
{
    app->timer->stop();
    app->update(true);
    app->window->hide();
    app->statusMenuItem(VelkoraController::StatusMenuItem::Import)->trigger();
    EXPECT_TRUE(app->window->isVisible());
    EXPECT_EQ(app->error->text(), "Stop eerst de huidige Velkora-server.");
    EXPECT_EQ(runtime.runCount(), 0);

    // The folder where data folders lie; the tests' own is made first.
    const QString dataFolders =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    ASSERT_TRUE(QDir().mkpath(dataFolders));
    app->update(false);
    app->statusMenuItem(VelkoraController::StatusMenuItem::Import)->trigger();
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = app->window->findChild<QFileDialog *>();
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->windowTitle(), "Vorige installatie importeren");
    const QString message = "Kies de vorige Velkora-map. Stop eerst de vorige server. Bestaande "
                            "gegevens worden vóór import bewaard.";
    bool messageShown = false;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        messageShown = messageShown || (label->text() == message && label->isVisible());
    EXPECT_TRUE(messageShown) << "the dialog does not show its message inside";
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(dataFolders).absolutePath());
    dialog->reject();
    EXPECT_EQ(runtime.runCount(), 0);
}

TEST_F(WindowAndMenus, StatusMenuPositions)
{
    const QList<QAction *> items = app->statusMenu->actions();
    ASSERT_EQ(items.size(), 18);
    const QStringList titles{"Server controleren…",
                             "",
                             "Toon servervenster",
                             "Start server",
                             "Stop server",
                             "Open beheer",
                             "Kopieer deelnemerslink",
                             "Start eigen wifi",
                             "",
                             "Velkora website",
                             "Ostrandhaus",
                             "",
                             "Vorige installatie importeren…",
                             "Open gegevensmap",
                             "",
                             "Houd de computer wakker",
                             "",
                             "Stop server en sluit Velkora af"};
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->isSeparator(), titles[i].isEmpty()) << i;
        if (i != 0 && !titles[i].isEmpty()) {
            EXPECT_EQ(items[i]->text(), titles[i]) << i;
        }
    }
    EXPECT_EQ(items[17]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The setting to keep the computer awake: a check item, on by default.
    EXPECT_TRUE(items[15]->isCheckable());
    EXPECT_TRUE(items[15]->isChecked());
    EXPECT_TRUE(items[15]->isEnabled());
    EXPECT_EQ(app->statusItem->contextMenu(), app->statusMenu.data());

    // The items by name are the ones at those places.
    EXPECT_EQ(app->statusMenuItem(VelkoraController::StatusMenuItem::State), items[0]);
    EXPECT_EQ(app->statusMenuItem(VelkoraController::StatusMenuItem::ShowWindow), items[2]);
    EXPECT_EQ(app->statusMenuItem(VelkoraController::StatusMenuItem::CopyLink), items[6]);
    EXPECT_EQ(app->statusMenuItem(VelkoraController::StatusMenuItem::OwnWifi), items[7]);
    EXPECT_EQ(app->statusMenuItem(VelkoraController::StatusMenuItem::Website), items[9]);
    EXPECT_EQ(app->statusMenuItem(VelkoraController::StatusMenuItem::Import), items[12]);
    EXPECT_EQ(app->statusMenuItem(VelkoraController::StatusMenuItem::Quit), items[17]);

    // While stopped and idle: Stop, Open beheer and Copy off, Start on; the state line does
    // nothing.
    EXPECT_TRUE(app->statusMenuItem(VelkoraController::StatusMenuItem::Start)->isEnabled());
    EXPECT_FALSE(app->statusMenuItem(VelkoraController::StatusMenuItem::Stop)->isEnabled());
    EXPECT_FALSE(app->statusMenuItem(VelkoraController::StatusMenuItem::OpenAdmin)->isEnabled());
    EXPECT_FALSE(app->statusMenuItem(VelkoraController::StatusMenuItem::CopyLink)->isEnabled());
    app->statusMenuItem(VelkoraController::StatusMenuItem::State)->trigger();
    EXPECT_EQ(runtime.runCount(), 0);
    EXPECT_EQ(app.terminations, 0);

    // Quit from the status menu and from the application menu.
    app->statusMenuItem(VelkoraController::StatusMenuItem::Quit)->trigger();
    EXPECT_EQ(app.terminations, 1);
    QAction *quit = app->applicationMenuItem(VelkoraController::ApplicationMenuItem::Quit);
    EXPECT_EQ(quit->text(), "Stop server en sluit Velkora af");
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->trigger();
    EXPECT_EQ(app.terminations, 2);
}

TEST_F(WindowAndMenus, ALeftClickOnTheTrayIconShowsTheStatusMenu)
{
    ASSERT_FALSE(app->statusMenu->isVisible());
    // The signal is emitted by hand because no tray is there to deliver a click.
    emit app->statusItem->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(waitFor([&] { return app->statusMenu->isVisible(); }));
    // An open popup menu takes the mouse and keyboard, so it is closed before the case ends.
    app->statusMenu->hide();
}

TEST_F(WindowAndMenus, ApplicationAndEditMenus)
{
    QMenuBar *bar = app->window->menuBar();
    ASSERT_EQ(bar->actions().size(), 2);
    const QStringList application{"Toon servervenster",
                                  "Start bij inloggen",
                                  "Herstart de server als hij onverwacht stopt",
                                  "Start de server wanneer Velkora start",
                                  "Vorige installatie importeren…",
                                  "Open gegevensmap",
                                  "Stop server en sluit Velkora af"};
    ASSERT_EQ(bar->actions().at(0)->menu()->actions().size(), application.size());
    for (int i = 0; i < application.size(); ++i) {
        EXPECT_EQ(menuBarItem(0, i)->text(), application[i]);
        EXPECT_EQ(app->applicationMenuItem(VelkoraController::ApplicationMenuItem(i)),
                  menuBarItem(0, i));
    }
    EXPECT_TRUE(app->applicationMenuItem(VelkoraController::ApplicationMenuItem::StartAtLogin)
                    ->isCheckable());
    // Starting the server again is off until the user turns it on.
    EXPECT_TRUE(app->applicationMenuItem(VelkoraController::ApplicationMenuItem::RestartOnStop)
                    ->isCheckable());
    EXPECT_FALSE(app->applicationMenuItem(VelkoraController::ApplicationMenuItem::RestartOnStop)
                     ->isChecked());
    // So is starting the server with Velkora; the choice is remembered.
    QAction *startWithVelkora =
        app->applicationMenuItem(VelkoraController::ApplicationMenuItem::StartServerAtLaunch);
    EXPECT_TRUE(startWithVelkora->isCheckable());
    EXPECT_FALSE(startWithVelkora->isChecked());
    startWithVelkora->trigger();
    EXPECT_TRUE(startWithVelkora->isChecked());
    EXPECT_TRUE(QSettings().value("VelkoraStartServer").toBool());
    startWithVelkora->trigger();
    EXPECT_FALSE(startWithVelkora->isChecked());
    EXPECT_FALSE(QSettings().value("VelkoraStartServer", true).toBool());
    // The Edit menu in the words of Linux desktops.
    EXPECT_EQ(bar->actions().at(1)->text(), "Bewerken");
    const QStringList edit{"Knippen", "Kopiëren", "Plakken", "Alles selecteren"};
    const QList<QKeySequence> keys{QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste,
                                   QKeySequence::SelectAll};
    for (int i = 0; i < edit.size(); ++i) {
        EXPECT_EQ(menuBarItem(1, i)->text(), edit[i]);
        EXPECT_EQ(menuBarItem(1, i)->shortcut(), QKeySequence(keys[i]));
    }
}

TEST_F(WindowAndMenus, EditingCommandsWorkInTheFocusedField)
{
    app->window->activateWindow();
    app->port->setText("4321");
    app->port->setFocus();
    // The Edit actions work on the focused widget. Triggered before the focus arrives, they would
    // miss this field.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == app->port.data(); }));

    menuBarItem(1, 3)->trigger(); // select all
    EXPECT_EQ(app->port->selectedText(), "4321");
    menuBarItem(1, 0)->trigger(); // cut
    EXPECT_EQ(app->port->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "4321");
    menuBarItem(1, 2)->trigger(); // paste
    EXPECT_EQ(app->port->text(), "4321");

    // The keys themselves, as a user types them.
    QTest::keyClick(app->port, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(app->port, Qt::Key_C, Qt::ControlModifier);
    app->adminPort->setFocus();
    // The field is emptied so that its text afterwards can only be what was pasted.
    app->adminPort->clear();
    QTest::keyClick(app->adminPort, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(app->adminPort->text(), "4321");
}

// A link field cannot be edited, but what is selected in it can be copied: through the Edit
// menu and with the keys.
TEST_F(WindowAndMenus, CopyAndSelectAllWorkInTheLinkFields)
{
    // Stopped so that a tick of the timer cannot come between the connection set by hand and the
    // checks.
    app->timer->stop();
    app->connection = {{"host", "127.0.0.1"},
                       {"localUrls", QJsonArray{"http://127.0.0.1:4100/"}},
                       {"internet", QJsonObject{{"state", "online"},
                                                {"publicUrl", "https://zomer.example.org/"}}}};
    app->update(true);
    app->window->activateWindow();

    for (LinkLabel *field : {app->link.data(), app->internetLink.data()}) {
        SCOPED_TRACE(qPrintable(field->text()));
        const QString text = field->text();
        // The selection below needs at least seven characters, and an empty text would let the
        // copy checks pass without meaning.
        ASSERT_TRUE(text.startsWith("http"));
        field->setFocus();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }));

        // A known other text is put on the clipboard in each round, so a copy that does nothing is
        // noticed.
        QApplication::clipboard()->setText("earlier");
        menuBarItem(1, 3)->trigger(); // select all
        EXPECT_EQ(field->textCursor().selectedText(), text);
        menuBarItem(1, 1)->trigger(); // copy
        EXPECT_EQ(QApplication::clipboard()->text(), text);

        // Part of it, selected as with the mouse, then the keys.
        QTextCursor part = field->textCursor();
        part.setPosition(2);
        part.setPosition(7, QTextCursor::KeepAnchor);
        // textCursor() hands out a copy, so the selection reaches the field only when it is set
        // back.
        field->setTextCursor(part);
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), text.mid(2, 5));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(field->textCursor().selectedText(), text);

        // Cut and paste leave the link as it is.
        menuBarItem(1, 0)->trigger();
        // The whole link is still selected here, so a paste that worked would replace it with this
        // word.
        QApplication::clipboard()->setText("pasted");
        menuBarItem(1, 2)->trigger();
        QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field->text(), text);
    }
}

} // namespace
