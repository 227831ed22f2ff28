// A desktop notification where the platform has no tray to show it: the freedesktop
// notification service on the session bus.
#pragma once

#include <QString>

namespace DesktopNotifications {

// Sends the notification without waiting for an answer: a missing bus or service costs
// nothing and is not reported. Both texts are shown as plain text.
void notify(const QString &summary, const QString &body);

} // namespace DesktopNotifications
