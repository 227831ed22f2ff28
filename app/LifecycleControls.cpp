// VelkoraController: construction, launch, reopen, the last window and every request to quit.
#include "VelkoraController.h"
#include "core/Logging.h"
#include "core/network/ServerConfiguration.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

#include "core/locations/Locations.h"
#include "platform/Localisation.h"
#include "platform/NetworkWatch.h"
#include "platform/ProgramFolders.h"
#include "platform/StatusNotifierTray.h"
#include "supervision/HealthConnection.h"
#include "ui/Accessibility.h"
#include "ui/LineLabel.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"
#include "ui/OpeningPicker.h"

using namespace velkora;

namespace {

QLabel *wrappingLabel()
{
    auto *label = Look::plainLabel(QString());
    label->setWordWrap(true);
    return label;
}

} // namespace

VelkoraController::VelkoraController(const QString &resourceRoot, QObject *parent)
    : QObject(parent),
      root(resourceRoot.isEmpty() ? Locations::resolveRoot(Locations::bundleResourcesFolder(),
                                                           Locations::bundleParentFolder())
                                  : resourceRoot),
      languagePicker(new QComboBox),
      status(Look::plainLabel(L(QStringLiteral("Server controleren…")))),
      explanation(wrappingLabel()), link(new LinkLabel),
      productionName(Look::plainLabel(QString())), internetCopy(new QPushButton),
      internetState(new LineLabel(L(QStringLiteral("Internet: alleen lokaal")))),
      internetLink(new LinkLabel), internetButton(new QPushButton), error(wrappingLabel()),
      port(new QLineEdit(defaultPortText)), adminPort(new QLineEdit(defaultAdminPortText)),
      interface(new QComboBox), shareInterface(new OpeningPicker), start(new QPushButton),
      stop(new QPushButton), open(new QPushButton), copy(new QPushButton),
      qrButton(new QPushButton), terminateApplication([] { QCoreApplication::exit(0); })
{
    Accessibility::install();
    // A port is a number of at most five digits; the range is checked before a start.
    for (QLineEdit *field : {port.data(), adminPort.data()})
        field->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,5}")), field));
    // The list opens on the networks as they are now, not as the last look found them.
    static_cast<OpeningPicker *>(shareInterface.data())->aboutToOpen = [this] {
        localNetworks(true);
        if (running && statusMenu)
            updateShareLink();
    };
    participantPanel = new ParticipantPanel(this);
    connect(participantPanel, &ParticipantPanel::cardLinesChanged, this,
            &VelkoraController::placeCard);
    buildWindow();
}

VelkoraController::~VelkoraController()
{
    // Deleting the window deletes every control laid out in it; the QPointers of those go null.
    delete internetSheet;
    delete lateTray;
    delete qrWindow;
    delete window;
    delete statusItem;
    delete statusMenu;
}

void VelkoraController::applicationDidFinishLaunching()
{
    health = new HealthConnection(this);
    networkWatch = new NetworkWatch(this);
    connect(networkWatch, &NetworkWatch::changed, this, &VelkoraController::networksChanged);

    Localisation::installQtTranslations(Localisation::nativeLanguage());
    buildMenu();
    loadConfiguration();
    // Started at login, Velkora stays in the tray. A StatusNotifier tray accepts the item a moment
    // later, and may itself start after Velkora: without one by then, nothing would bring the
    // window back, so it shows.
    if (!startHidden || trayAvailable()) {
        if (!startHidden)
            showWindow();
    } else {
        hiddenStartPending = true;
        QTimer::singleShot(trayWaitAtHiddenStart, this, [this] {
            if (!std::exchange(hiddenStartPending, false))
                return;
            if (!trayAvailable())
                showWindow();
        });
    }
    checkServer();

    timer = new QTimer(this);
    timer->setInterval(2000);
    QPointer<VelkoraController> weak(this);
    connect(timer, &QTimer::timeout, this, [weak] {
        if (weak)
            weak->checkServer();
    });
    timer->start();
}

bool VelkoraController::applicationShouldHandleReopen()
{
    showWindow();
    return true;
}

void VelkoraController::showWindow()
{
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    // Now that the window has its frame, it can be fitted to the screen exactly.
    fitWindowToScreen();
    fitOnceFramed();
    // The window shows the networks as they are now.
    networksStale = true;
    if (running && statusMenu)
        updateShareLink();
}

void VelkoraController::quit()
{
    // The menu's Quit during a run is refused: the user sees the run and can quit after it.
    if (applicationShouldTerminate() == TerminateNow && terminateApplication)
        terminateApplication();
}

VelkoraController::TerminateReply VelkoraController::applicationShouldTerminate()
{
    const LifecycleAction action =
        nextLifecycleAction(lifecycleSnapshot(LifecycleMoment::QuitAsked));
    if (action == LifecycleAction::Refuse)
        return TerminateCancel;
    cancelRestart();
    switch (action) {
    case LifecycleAction::EndNow:
        return TerminateNow;
    case LifecycleAction::StopFirst:
        stopForTermination();
        return TerminateLater;
    case LifecycleAction::Wait:
        // One that comes during the stop before ending is answered by that stop.
        if (!terminating)
            terminationPending = true;
        return TerminateLater;
    case LifecycleAction::Nothing:
    case LifecycleAction::Refuse:
    case LifecycleAction::Stay:
    case LifecycleAction::TellStop:
    case LifecycleAction::StartAgainLater:
    case LifecycleAction::GiveUp:
    case LifecycleAction::StartAgain:
        break;
    }
    return TerminateCancel;
}

LifecycleSnapshot VelkoraController::lifecycleSnapshot(LifecycleMoment moment,
                                                       std::optional<LauncherRunKind> finishedRun,
                                                       bool runSucceeded) const
{
    LifecycleSnapshot snapshot;
    snapshot.moment = moment;
    snapshot.running = running;
    snapshot.unresponsive = unresponsive;
    snapshot.verdictKnown = verdictKnown;
    snapshot.busy = busy;
    snapshot.terminating = terminating;
    snapshot.quitPending = terminationPending;
    snapshot.quitFromOutside = terminationFromOutside;
    snapshot.finishedRun = finishedRun;
    snapshot.runSucceeded = runSucceeded;
    return snapshot;
}

void VelkoraController::stopForTermination()
{
    terminating = true;
    runLauncher(LauncherRun::stop(), [this](bool success) {
        terminating = false;
        const bool end = nextLifecycleAction(lifecycleSnapshot(LifecycleMoment::QuittingStopEnded,
                                                               LauncherRunKind::Stop, success)) ==
                         LifecycleAction::EndNow;
        if (end && !success)
            logServerLeftBehind();
        replyToApplicationShouldTerminate(end);
    });
}

void VelkoraController::logServerLeftBehind()
{
    const std::optional<HealthTarget> &target = connectionTarget();
    if (target && namedServerIsOurs(target->file))
        qCWarning(lcApp,
                  "the stop before quitting failed; Velkora ends and leaves its server running "
                  "(pid %lld, administration port %d)",
                  static_cast<long long>(target->pid), target->url.port());
    else
        qCWarning(lcApp, "the stop before quitting failed; Velkora ends, and no server of its own "
                         "is left running");
}

void VelkoraController::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (shouldTerminate && terminateApplication)
        terminateApplication();
}

void VelkoraController::requestTermination()
{
    // A logout or a service manager asks once and does not wait for a run to end: the request is
    // kept for then, and carried out even when the stop before ending fails.
    terminationFromOutside = true;
    quit();
}

void VelkoraController::carryOutPendingTermination(LifecycleMoment moment,
                                                   std::optional<LauncherRunKind> finishedRun,
                                                   bool success)
{
    switch (nextLifecycleAction(lifecycleSnapshot(moment, finishedRun, success))) {
    case LifecycleAction::StopFirst:
        terminationPending = false;
        stopForTermination();
        return;
    case LifecycleAction::EndNow:
        terminationPending = false;
        if (terminateApplication)
            terminateApplication();
        return;
    case LifecycleAction::Nothing:
    case LifecycleAction::Refuse:
    case LifecycleAction::Wait:
    case LifecycleAction::Stay:
    case LifecycleAction::TellStop:
    case LifecycleAction::StartAgainLater:
    case LifecycleAction::GiveUp:
    case LifecycleAction::StartAgain:
        return;
    }
}

bool VelkoraController::eventFilter(QObject *watched, QEvent *event)
{
    // A quit sent to the application (the Dock's and the application menu's Quit on macOS) is a
    // request like any other: it may be refused or answered later.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        requestTermination();
        return true;
    }
    // Without a tray nothing could bring a hidden window back: closing puts it in the task bar.
    // The window is looked at only while it is still a main window: it is closed once more while
    // it is being destroyed.
    if (event->type() == QEvent::Close && qobject_cast<QMainWindow *>(watched) &&
        watched == window && !trayAvailable()) {
        event->ignore();
        window->showMinimized();
        return true;
    }
    // The card follows its window's size, whoever set it.
    if (watched == qrWindow && event->type() == QEvent::Resize)
        placeCard();
    return QObject::eventFilter(watched, event);
}
