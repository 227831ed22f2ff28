// Texts that name where Velkora lives: the Mac, its menu bar and its keychain on macOS; this
// computer, the system tray and the system keychain on the other desktops.
#pragma once

#include <QString>

namespace velkora {

// Both texts are Dutch source texts and keys of the translation table; the one for this platform
// is the one handed to L().
QString platformSource(const QString &macOS, const QString &elsewhere);

// The title of what reaches this machine alone: the host picker's loopback item and the share
// picker's localhost link.
QString thisMachineOnlySource();

// Why the QR code is not offered for this machine's own link.
QString phonesCannotOpenSource();

} // namespace velkora
