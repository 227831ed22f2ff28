#include "VelkoraMain.h"

#include "QuitRequests.h"
#include "SingleInstance.h"
#include "VelkoraController.h"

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

} // namespace

int VelkoraMain::main(int argc, char **argv)
{
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "Velkora needs a display and none was found (DISPLAY and "
                     "WAYLAND_DISPLAY are unset); run it under a virtual display: "
                     "xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "Velkora");
        return EXIT_FAILURE;
    }

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Velkora"));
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
