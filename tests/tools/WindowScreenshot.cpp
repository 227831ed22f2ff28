// Saves a picture of the status window: the real controller, in a chosen language, with the
// server stopped or running. Used to make the pictures in docs/.
//
//   velkora-window-screenshot OUT.png LANGUAGE
//       stopped|running|internet|qr|card|checklist|menu-stopped|menu-running
//
// Runs with the build folder as its resource root and the data folder VELKORA_DATA_DIR; for
// "running" it starts the development server first and stops it again afterwards; "internet"
// pictures the internet settings sheet of a running server, "qr" its QR code window, "card" that
// window in full screen, the join card, "checklist" the panel of why nobody gets in, "menu-…"
// the tray's menu.
#include "VelkoraController.h"
#include "platform/Localisation.h"

#include "ApplicationSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QSettings>
#include <QTest>

#include <cstdio>

using namespace velkora;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s OUT.png nl|en|fr "
                     "stopped|running|internet|qr|card|checklist|menu-stopped|menu-running\n",
                     argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    ApplicationSetup::setUpApplication();
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLocal8Bit(argv[2]);
    const bool wantSheet = qstrcmp(argv[3], "internet") == 0;
    const bool wantCard = qstrcmp(argv[3], "card") == 0;
    const bool wantQrCode = wantCard || qstrcmp(argv[3], "qr") == 0;
    const bool wantMenu = qstrncmp(argv[3], "menu-", 5) == 0;
    const bool wantChecklist = qstrcmp(argv[3], "checklist") == 0;
    const bool wantRunning = wantSheet || wantQrCode || wantChecklist ||
                             qstrcmp(argv[3], "running") == 0 ||
                             qstrcmp(argv[3], "menu-running") == 0;

    QSettings().setValue(QStringLiteral("VelkoraLanguage"), language);
    // This tool lies in tests/, not beside the table; point it at the build's table.
    Localisation::setSources(
        {nullptr, [] { return QStringLiteral(VELKORA_BUILD_DIR "/native/NativeStrings.json"); }});
    VelkoraController controller(QStringLiteral(VELKORA_BUILD_DIR));
    controller.terminateApplication = [] {};
    controller.applicationDidFinishLaunching();
    const auto settle = [&](int ms) {
        return QTest::qWaitFor([&] { return !controller.busy && !controller.checking; }, ms);
    };
    settle(10000);
    if (wantRunning && !controller.running) {
        controller.startServer();
        if (!QTest::qWaitFor([&] { return controller.running; }, 30000)) {
            std::fprintf(stderr, "the server did not start: %s\n",
                         qPrintable(controller.error->text()));
            return 1;
        }
    }
    settle(10000);
    QTest::qWait(300);
    QWidget *pictured = controller.window;
    if (wantSheet) {
        controller.showInternet();
        if (controller.internetMode)
            controller.internetMode->setCurrentIndex(2); // the mode with every row
        QTest::qWait(300);
        pictured = controller.internetSheet;
    }
    if (wantQrCode) {
        controller.showQrCode();
        if (wantCard && controller.qrWindow)
            controller.toggleQrFullScreen();
        // Long enough for NetworkManager's answer, or its time limit.
        QTest::qWait(wantCard ? 800 : 300);
        pictured = controller.qrWindow;
    }
    if (wantChecklist) {
        controller.participantPanel->showParticipantChecklist();
        if (!QTest::qWaitFor(
                [&] {
                    return controller.participantPanel->participantFacts &&
                           !controller.participantPanel->checklistGathering;
                },
                10000))
            std::fprintf(stderr, "the checklist was not filled in time\n");
        QTest::qWait(300);
        pictured = controller.participantPanel->checklistPanel;
    }
    if (wantMenu) {
        controller.statusMenu->ensurePolished();
        controller.statusMenu->adjustSize();
        pictured = controller.statusMenu;
    }
    const bool saved = pictured && pictured->grab().save(out);
    controller.closeInternet();
    if (controller.participantPanel->checklistPanel)
        controller.participantPanel->checklistPanel->close();
    if (controller.qrWindow)
        controller.qrWindow->close();
    if (controller.running) {
        controller.stopServer();
        if (!QTest::qWaitFor([&] { return !controller.busy && !controller.running; }, 30000))
            return 1;
    }
    return saved ? 0 : 1;
}
