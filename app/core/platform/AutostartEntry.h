// The XDG autostart entry that starts Velkora at login, decided from plain values.
#pragma once

#include <QByteArray>
#include <QString>

// The one reverse-DNS name of the application on the desktop (entries, icon, autostart).
inline const QString desktopId = QStringLiteral(VELKORA_APPLICATION_ID);

// $XDG_CONFIG_HOME/autostart when that is an absolute path, else $HOME/.config/autostart.
QString autostartFolder(const QString &xdgConfigHome, const QString &home);

// A program path as one argument of a desktop entry's Exec key, quoted and escaped as the
// Desktop Entry Specification asks.
QString desktopExecArgument(const QString &programPath);

// The whole entry, running the program at `programPath`.
QByteArray autostartEntry(const QString &programPath);

// Whether an entry's text starts the program: not hidden, and not switched off for GNOME.
bool autostartEntryEnabled(const QByteArray &entry);
