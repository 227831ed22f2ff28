#include "VelkoraMain.h"

#include "ApplicationSetup.h"
#include "CommandLine.h"
#include "Logging.h"
#include "VelkoraController.h"
#include "locations/Locations.h"
#include "platform/Localisation.h"
#include "platform/ProgramFolders.h"
#include "platform/QuitRequests.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Outside macOS and Windows a toolkit without a display aborts; say what to do instead.
bool hasDisplay()
{
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    return true;
#else
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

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

} // namespace

int VelkoraMain::main(int argc, char **argv)
{
    // --help and --version need no display and leave a running Velkora alone. The texts are
    // translated, which takes the application's name (its settings) and folder (the table).
    const CommandLine::Reading early = CommandLine::read(argumentsOf(argc, argv));
    if (early.request == CommandLine::Request::Help ||
        early.request == CommandLine::Request::Version) {
        QCoreApplication core(argc, argv);
        ApplicationSetup::nameApplication();
        const bool printed = print(stdout, early.request == CommandLine::Request::Help
                                               ? CommandLine::helpText(Localisation::translate)
                                               : CommandLine::versionText());
        return printed ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "Velkora needs a display and none was found (DISPLAY and "
                     "WAYLAND_DISPLAY are unset); run it under a virtual display: "
                     "xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "Velkora");
        return EXIT_FAILURE;
    }

    // Until the controller takes them, a quit signal waits: only it can tell whether a server
    // must be stopped first.
    QuitRequests::holdSignals();
    QApplication application(argc, argv);
    ApplicationSetup::nameApplication();
    // Qt has taken its own options (-platform, -style, -session …) off by now; anything else
    // that is not ours is refused before a running Velkora is asked anything.
    const CommandLine::Reading reading = CommandLine::read(QCoreApplication::arguments().mid(1));
    if (reading.request == CommandLine::Request::Unknown) {
        print(stderr, CommandLine::unknownText(Localisation::translate, reading.unknown));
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
