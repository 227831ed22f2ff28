#include "VelkoraMain.h"

#include "ApplicationSetup.h"
#include "VelkoraController.h"
#include "core/CommandLine.h"
#include "core/Logging.h"
#include "core/locations/Locations.h"
#include "platform/Localisation.h"
#include "platform/ProgramFolders.h"
#include "platform/QuitRequests.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
#include <xcb/xcb.h>
#endif

using namespace velkora;

namespace {

// A write counts only when every byte and the flush went through.
bool print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) ==
               size_t(bytes.size()) &&
           std::fflush(stream) == 0;
}

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Answers the command line before anything needs a display. The texts are translated, which
// takes the application's name (its settings) and folder (the table), so a core application.
int answerWithoutDisplay(int argc, char **argv, std::FILE *stream, int status,
                         const std::function<QString()> &text)
{
    QCoreApplication core(argc, argv);
    ApplicationSetup::nameApplication();
    return print(stream, text()) ? status : EXIT_FAILURE;
}

#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
// Whether the X11 display opens. Qt aborts the process when it cannot open it, so it is tried
// first, with a time limit: a display on a host that never answers would hold the start.
bool x11DisplayOpens(const QString &name)
{
    auto opened = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = opened->get_future();
    std::thread([opened, display = name.toLocal8Bit()] {
        xcb_connection_t *connection =
            xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        const bool open = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        opened->set_value(open);
    }).detach();
    return answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready && answer.get();
}
#endif

} // namespace

int VelkoraMain::main(int argc, char **argv)
{
    // The whole command line is read before anything needs a display: --help and --version
    // leave a running Velkora alone, and an argument that is neither ours nor Qt's is refused.
    const CommandLine::Reading reading = CommandLine::read(argumentsOf(argc, argv));
    switch (reading.request) {
    case CommandLine::Request::Help:
        return answerWithoutDisplay(argc, argv, stdout, EXIT_SUCCESS,
                                    [] { return CommandLine::helpText(Localisation::translate); });
    case CommandLine::Request::Version:
        return answerWithoutDisplay(argc, argv, stdout, EXIT_SUCCESS,
                                    [] { return CommandLine::versionText(); });
    case CommandLine::Request::Unknown:
        return answerWithoutDisplay(argc, argv, stderr, 2, [&reading] {
            return CommandLine::unknownText(Localisation::translate, reading.unknown);
        });
    case CommandLine::Request::Run:
        break;
    }

#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
    const CommandLine::Display display = CommandLine::displayToCheck(
        reading, {qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
                  qEnvironmentVariable("WAYLAND_DISPLAY")});
    if (display.check == CommandLine::DisplayCheck::Missing)
        return answerWithoutDisplay(argc, argv, stderr, EXIT_FAILURE, [] {
            return CommandLine::noDisplayText(Localisation::translate);
        });
    if (display.check == CommandLine::DisplayCheck::OpenX11 && !x11DisplayOpens(display.name))
        return answerWithoutDisplay(argc, argv, stderr, EXIT_FAILURE, [&display] {
            return CommandLine::displayNotOpenedText(Localisation::translate, display.name);
        });
#endif

    // A quit signal waits (main() holds the signals from its first line) until the controller
    // takes it: only the controller can tell whether a server must be stopped first.
    ApplicationSetup::chooseEventLoop();
    QApplication application(argc, argv);
    ApplicationSetup::nameApplication();
    // What Qt did not take after all (an X11 option on another platform) is refused too, before
    // a running Velkora is asked anything.
    const CommandLine::Reading left =
        CommandLine::read(QCoreApplication::arguments().mid(1), CommandLine::QtOptions::Taken);
    if (left.request == CommandLine::Request::Unknown) {
        print(stderr, CommandLine::unknownText(Localisation::translate, left.unknown));
        return 2;
    }
    ApplicationSetup::setUpApplication();

    // One Velkora per user and data folder. The lock is taken before anything else, so of
    // several starts at once exactly one goes on; the others bring its window forward and end.
    const QString lockFolder = SingleInstance::lockFolder();
    if (!SingleInstance::makePrivateFolder(lockFolder)) {
        std::fprintf(stderr,
                     "Velkora needs a private folder for its lock and found none (%s must be a "
                     "folder of this user with mode 0700)\n",
                     lockFolder.isEmpty() ? "the cache folder" : qPrintable(lockFolder));
        return EXIT_FAILURE;
    }
    const QString name = SingleInstance::instanceName(Locations::resolveDataDirectory(
        Locations::resolveRoot(Locations::bundleResourcesFolder(), Locations::bundleParentFolder()),
        Locations::dataDirectoryOverride(), Locations::applicationSupportFolder(),
        QDir::currentPath()));
    const QString lockFile = QDir(lockFolder).filePath(name + QStringLiteral(".lock"));
    const SingleInstance::Lock lock = SingleInstance::claim(lockFile);
    switch (lock.claim) {
    case SingleInstance::Claim::Won:
        break;
    case SingleInstance::Claim::Held:
        QuitRequests::releaseSignals();
        // A login start finds Velkora running already: it stays as it is.
        if (left.hidden)
            return EXIT_SUCCESS;
        if (SingleInstance::askRunningInstanceToShow(lock))
            return EXIT_SUCCESS;
        std::fprintf(stderr, "Velkora is already running, but its window could not be shown\n");
        return EXIT_FAILURE;
    case SingleInstance::Claim::Unusable:
        std::fprintf(stderr, "Velkora cannot use its lock file %s\n", qPrintable(lockFile));
        return EXIT_FAILURE;
    }
    // The socket goes where this user's runtime files go, or beside the lock; the lock file says
    // where, for later starts that see another XDG_RUNTIME_DIR or none.
    const QString socket = QDir(SingleInstance::privateRuntimeFolder().value_or(lockFolder))
                               .filePath(name + QStringLiteral(".socket"));

    VelkoraController controller;
    controller.startHidden = left.hidden;
    QuitRequests::routeSignals(&controller, [&controller] { controller.requestTermination(); });
    application.installEventFilter(&controller);
    if (!SingleInstance::publishSocket(lock, socket))
        qCWarning(lcApp, "cannot write to %s; a later start cannot show this window",
                  qPrintable(lockFile));
    // A listener that cannot listen now tries again while Velkora runs.
    std::function<void()> keepListening;
    if (!SingleInstance::listen(
            socket, &controller, [&controller] { controller.applicationShouldHandleReopen(); },
            &keepListening))
        qCWarning(lcApp, "cannot listen on %s; a later start cannot show this window for now",
                  qPrintable(socket));
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &controller,
                     [&controller](QSessionManager &manager) {
                         // Logging out while the server runs or a run is under way, or before
                         // Velkora knows: stop it first, and let the session wait for us.
                         if (controller.busy || controller.running || !controller.verdictKnown) {
                             manager.cancel();
                             controller.requestTermination();
                         }
                     });

    QTimer::singleShot(0, &controller, [&controller, keepListening] {
        controller.applicationDidFinishLaunching();
        // The listener is looked at with each poll: no wakeup of its own.
        if (controller.timer)
            QObject::connect(controller.timer, &QTimer::timeout, &controller, keepListening);
    });
    return application.exec();
}
