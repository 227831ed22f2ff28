#include "VelkoraMain.h"

#include "ApplicationSetup.h"
#include "CommandLine.h"
#include "Logging.h"
#include "VelkoraController.h"
#include "platform/Localisation.h"
#include "platform/QuitRequests.h"
#include "platform/SingleInstance.h"

#include <QApplication>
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

    // One Velkora per user and program location. The lock is taken before anything else, so of
    // several starts at once exactly one goes on; the others bring its window forward and end.
    const std::optional<QString> runtimeFolder = SingleInstance::privateRuntimeFolder();
    if (!runtimeFolder) {
        std::fprintf(stderr, "Velkora needs a private runtime folder for its lock and found none "
                             "(XDG_RUNTIME_DIR must be a folder of this user with mode 0700)\n");
        return EXIT_FAILURE;
    }
    const SingleInstance::Place instance = SingleInstance::place(*runtimeFolder);
    switch (SingleInstance::claim(instance.lock)) {
    case SingleInstance::Claim::Won:
        break;
    case SingleInstance::Claim::Held:
        if (SingleInstance::askRunningInstanceToShow(instance.socket))
            return EXIT_SUCCESS;
        std::fprintf(stderr, "Velkora is already running, but its window could not be shown\n");
        return EXIT_FAILURE;
    case SingleInstance::Claim::Unusable:
        std::fprintf(stderr, "Velkora cannot use its lock file %s\n", qPrintable(instance.lock));
        return EXIT_FAILURE;
    }

    VelkoraController controller;
    QuitRequests::routeSignals(&controller, [&controller] { controller.requestTermination(); });
    application.installEventFilter(&controller);
    if (!SingleInstance::listen(instance.socket, &controller,
                                [&controller] { controller.applicationShouldHandleReopen(); }))
        qCWarning(lcApp, "cannot listen on %s; a later start cannot show this window",
                  qPrintable(instance.socket));
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &controller,
                     [&controller](QSessionManager &manager) {
                         // Logging out while the server runs or a run is under way: stop it
                         // first, and let the session wait for us.
                         if (controller.busy || controller.running) {
                             manager.cancel();
                             controller.requestTermination();
                         }
                     });

    QTimer::singleShot(0, &controller,
                       [&controller] { controller.applicationDidFinishLaunching(); });
    return application.exec();
}
