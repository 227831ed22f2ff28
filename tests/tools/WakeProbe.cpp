// velkora-wake-probe BUS: the wake locks alone, on the display's own platform, with BUS (a D-Bus
// address with no desktop service on it) as both session and system bus. Asks for the screen's
// lock and prints "held N" (N: the WakeService) or "failed"; then answers each line of standard
// input: "saver" prints "saver on" or "saver off" (the X server's screen saver, made to start
// after 1 s idle), "release" gives the lock back and prints "released".
#include "platform/WakeLocks.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

// WakeProbeX11.cpp: Xlib apart from Qt's names.
void startSaverAfterOneSecond();
bool saverOn();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    startSaverAfterOneSecond();
    WakeLocks locks;
    locks.sessionBusAddress = locks.systemBusAddress = QString::fromLocal8Bit(argv[1]);
    bool told = false;
    QObject::connect(&locks, &WakeLocks::changed, &app, [&] {
        const velkora::WakeHold hold = locks.hold(velkora::WakeNeed::Idle);
        if (told || (hold != velkora::WakeHold::Held && hold != velkora::WakeHold::Failed))
            return;
        told = true;
        if (hold == velkora::WakeHold::Held)
            std::printf("held %d\n", int(*locks.service(velkora::WakeNeed::Idle)));
        else
            std::printf("failed\n");
        std::fflush(stdout);
    });
    locks.want({false, true}, QStringLiteral("probe"));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const ssize_t size = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (size <= 0)
            return app.quit();
        if (QByteArray(line).startsWith("saver"))
            std::printf("saver %s\n", saverOn() ? "on" : "off");
        if (QByteArray(line).startsWith("release")) {
            locks.want({false, false}, QStringLiteral("probe"));
            std::printf("released\n");
        }
        std::fflush(stdout);
    });
    return app.exec();
}
