#include "VelkoraMain.h"

#include "CommandLine.h"
#include "QuitRequests.h"
#include "SingleInstance.h"
#include "VelkoraController.h"
#include "ui/ApplicationIcon.h"

#include <QApplication>
#include <QSessionManager>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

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

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION));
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
        nameApplication();
        const bool printed =
            print(stdout, early.request == CommandLine::Request::Help ? CommandLine::helpText()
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
    nameApplication();
    // Qt has taken its own options (-platform, -style, -session …) off by now; anything else
    // that is not ours is refused before a running Velkora is asked anything.
    const CommandLine::Reading reading = CommandLine::read(QCoreApplication::arguments().mid(1));
    if (reading.request == CommandLine::Request::Unknown) {
        print(stderr, CommandLine::unknownText(reading.unknown));
        return 2;
    }
    QGuiApplication::setDesktopFileName(QStringLiteral(VELKORA_APPLICATION_ID));
    QApplication::setWindowIcon(ApplicationIcon::icon());
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const QString instanceName = SingleInstance::serverName();
    if (SingleInstance::askRunningInstanceToShow(instanceName))
        return EXIT_SUCCESS;

    VelkoraController controller;
    QuitRequests::routeSignals(&controller, [&controller] { controller.requestTermination(); });
    application.installEventFilter(&controller);
    SingleInstance::listen(instanceName, &controller,
                           [&controller] { controller.applicationShouldHandleReopen(); });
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
