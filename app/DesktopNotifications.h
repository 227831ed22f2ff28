// A desktop notification where the platform has no tray to show it: the freedesktop
// notification service on the session bus.
#pragma once

#include <QString>

namespace DesktopNotifications {

// Sends the notification without waiting for an answer: a missing bus costs nothing; a service
// that refuses it or answers with the wrong type is logged. Both texts are shown as plain text.
void notify(const QString &summary, const QString &body);

} // namespace DesktopNotifications
