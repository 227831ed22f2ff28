// A process that holds an own Wi-Fi and then waits to be ended: for the test that NetworkManager
// sees its bus connection go when the process dies, as after a crash.
//
//   velkora-hotspot-client BUS-ADDRESS DEVICE-PATH
#include "core/network/Hotspot.h"
#include "platform/NetworkManagerHotspot.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3)
        return 2;
    NetworkManagerHotspot hotspot(arguments.at(1));
    QObject::connect(&hotspot, &NetworkManagerHotspot::stateChanged,
                     [](velkora::HotspotState state) {
                         if (state == velkora::HotspotState::Activating) {
                             QTextStream(stdout) << "activating" << Qt::endl;
                         }
                     });
    hotspot.start(velkora::hotspotSettings(QStringLiteral("Velkora-ABCD"),
                                           QStringLiteral("abcdefgh23"), QStringLiteral("test")),
                  arguments.at(2), QStringLiteral("wlan0"));
    return application.exec();
}
