// VelkoraController: construction, launch, reopen, the last window and every request to quit.
#include "VelkoraController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "locations/Locations.h"
#include "supervision/HealthConnection.h"
#include "supervision/PollMemory.h"
#include "ui/LinkLabel.h"
#include "ui/OpeningPicker.h"

namespace {

QLabel *wrappingLabel()
{
    auto *label = new QLabel;
    label->setWordWrap(true);
    return label;
}

} // namespace

// The controls are made without a parent, before any window exists; until a layout adopts them,
// the destructor is what frees them.
VelkoraController::VelkoraController(const QString &resourceRoot, QObject *parent)
    : QObject(parent),
      root(resourceRoot.isEmpty() ? Locations::resolveRoot(Locations::bundleResourcesFolder(),
                                                           Locations::bundleParentFolder())
                                  : resourceRoot),
      languagePicker(new QComboBox), status(new QLabel(L(QStringLiteral("Server controleren…")))),
      explanation(wrappingLabel()), link(new LinkLabel), productionName(new QLabel),
      internetCopy(new QPushButton(L(QStringLiteral("Kopieer internetlink")))),
      internetState(new QLabel(L(QStringLiteral("Internet: alleen lokaal")))),
      internetLink(new LinkLabel),
      internetButton(new QPushButton(L(QStringLiteral("Internet instellen…")))),
      error(wrappingLabel()), port(new QLineEdit(QStringLiteral("3210"))),
      adminPort(new QLineEdit(QStringLiteral("3211"))), interface(new QComboBox),
      shareInterface(new OpeningPicker), hosts{QStringLiteral("0.0.0.0"),
                                               QStringLiteral("127.0.0.1")},
      start(new QPushButton(L(QStringLiteral("Start server")))),
      stop(new QPushButton(L(QStringLiteral("Stop server")))),
      open(new QPushButton(L(QStringLiteral("Open beheer ↗")))),
      copy(new QPushButton(L(QStringLiteral("Kopieer lokale link")))),
      terminateApplication([] { QCoreApplication::exit(0); }),
      memory(std::make_unique<PollMemory>())
{
    // The list opens on the networks as they are now, not as the last look found them.
    static_cast<OpeningPicker *>(shareInterface.data())->aboutToOpen = [this] {
        localNetworks(true);
        if (running && statusMenu)
            updateShareLink();
    };
}

VelkoraController::~VelkoraController()
{
    // Deleting a window deletes the controls laid out in it; the QPointers of those go null.
    delete internetSheet;
    delete window;
    delete statusItem;
    delete statusMenu;
    // The list is made only now, after the window is gone: controls that went with it are null
    // here, and deleting null does nothing. Those never laid out are freed here.
    for (QWidget *control : persistentControls())
        delete control;
}

// A control that the constructor makes without a parent belongs in this list, or it leaks when no
// window takes it.
QList<QWidget *> VelkoraController::persistentControls() const
{
    return {languagePicker, status,         explanation,    link,  productionName, internetCopy,
            internetState,  internetLink,   internetButton, error, port,           adminPort,
            interface,      shareInterface, start,          stop,  open,           copy};
}

void VelkoraController::applicationDidFinishLaunching()
{
    health = new HealthConnection(this);

    buildWindow();
    buildMenu();
    loadConfiguration();
    showWindow();
    // The timer first fires after a full interval, so without this call the first check would come
    // 2 seconds later.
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
    // show() leaves an already visible window behind others; the next two calls bring it forward
    // and ask for the focus.
    window->show();
    window->raise();
    window->activateWindow();
    // The window shows the networks as they are now.
    memory->networksFresh = QDeadlineTimer();
    if (running && statusMenu)
        updateShareLink();
}

void VelkoraController::quit()
{
    requestTermination();
}

// With `busy` set the answer is a refusal, and with no server running it is yes. Otherwise a
// "--stop" run starts and its result decides: with `running` true and `busy` false the caller gets
// TerminateLater, and success then calls terminateApplication(), which by default exits with code
// 0.
VelkoraController::TerminateReply VelkoraController::applicationShouldTerminate()
{
    if (busy)
        return TerminateCancel;
    if (!running)
        return TerminateNow;
    runLauncher({QStringLiteral("--stop")},
                [this](bool success) { replyToApplicationShouldTerminate(success); });
    return TerminateLater;
}

// A failed stop leaves the application open. `terminateApplication` is checked because calling an
// empty std::function throws.
void VelkoraController::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (shouldTerminate && terminateApplication)
        terminateApplication();
}

// Only TerminateNow is acted on here: a refusal ends the matter, and after TerminateLater the
// launcher's completion does the ending.
void VelkoraController::requestTermination()
{
    if (applicationShouldTerminate() == TerminateNow && terminateApplication)
        terminateApplication();
}

bool VelkoraController::eventFilter(QObject *watched, QEvent *event)
{
    // A quit sent to the application (the Dock's and the application menu's Quit on macOS) is a
    // request like any other: it may be refused or answered later.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        requestTermination();
        // Swallows the event, since QCoreApplication would otherwise leave the event loop at once,
        // before a running server is stopped. exit() sends no such event, so a granted ending does
        // not come back here.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
