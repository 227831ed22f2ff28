// The XDG autostart entry that starts Velkora at login, decided from plain values.
#pragma once

#include <QByteArray>
#include <QString>

namespace velkora {

// The one reverse-DNS name of the application on the desktop (entries, icon, autostart).
inline const QString desktopId = QStringLiteral(VELKORA_APPLICATION_ID);

// $XDG_CONFIG_HOME/autostart when that is an absolute path, else $HOME/.config/autostart.
QString autostartFolder(const QString &xdgConfigHome, const QString &home);

// A program path as one argument of a desktop entry's Exec key, quoted and escaped as the
// Desktop Entry Specification asks.
QString desktopExecArgument(const QString &programPath);

// Whether a program at `programPath` can be started from an autostart entry at all. A "%" must
// be written "%%" in Exec, and GLib's loader then looks for the program under that written
// name and drops the entry; a line break or another control character has no safe form either.
bool autostartPathSupported(const QString &programPath);

// The whole entry, running the program at `programPath` (one that autostartPathSupported
// accepts) with --hidden, which TryExec names so that the entry does nothing once the program is
// gone.
QByteArray autostartEntry(const QString &programPath);

// Whether an entry's text starts the program: not hidden, and not switched off for GNOME.
bool autostartEntryEnabled(const QByteArray &entry);

} // namespace velkora
