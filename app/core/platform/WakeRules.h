// What the computer is kept awake for, by which service, and what the window says about it.
#pragma once

#include "core/localisation/Message.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velkora {

// Suspend: the computer's sleep on idle, while the server runs. Idle: the screen's blanking,
// while the join card is full screen.
enum class WakeNeed { Suspend, Idle };
// Portal: org.freedesktop.portal.Inhibit. Logind: org.freedesktop.login1's Inhibit. ScreenSaver:
// org.freedesktop.ScreenSaver. X11: the X server's own screen saver and power saving. Mac: IOKit
// power assertions.
enum class WakeService { Portal, Logind, ScreenSaver, X11, Mac };

// The services that may hold a lock for `need`, in the order they are tried.
QList<WakeService> wakeServices(WakeNeed need, bool mac);
// The first service for `need` that has not failed since the need was last wanted; nothing when
// each one failed.
std::optional<WakeService> nextWakeService(WakeNeed need, const QList<WakeService> &failed,
                                           bool mac);

// What is wanted: the setting, and then the server running (suspend) and the card full screen
// (idle).
struct WakeWish
{
    bool suspend = false;
    bool idle = false;
    bool operator==(const WakeWish &) const = default;
};
WakeWish wakeWish(bool setting, bool serverRunning, bool cardFullScreen);

// Where a need's lock stands.
enum class WakeHold { NotWanted, Pending, Held, Failed };

// The window's line: none (the server stopped, the setting off, or the lock still being asked
// for), the computer stays awake, or it may fall asleep.
enum class WakeLine { None, Awake, Warning };
WakeLine wakeLine(const WakeWish &wish, WakeHold suspend, WakeHold idle);
// The line as a message; empty for None.
Message wakeLineMessage(WakeLine line);

// The reason given to the system, in the interface language (`L` translates a Dutch source).
QString wakeReason(const std::function<QString(const QString &)> &L);

// The D-Bus signature of a service's answer that carries its lock: the portal's request handle,
// logind's file descriptor, the screen saver's cookie. Any other answer holds no lock.
QString wakeAnswerSignature(WakeService service);

// Whether the portal's Response code means the inhibition holds (0); any other code ended it.
constexpr bool portalResponseHolds(quint32 code)
{
    return code == 0;
}

} // namespace velkora
