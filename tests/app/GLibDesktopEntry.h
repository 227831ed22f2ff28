// A desktop entry as GLib's loader reads and starts it: GNOME's session starts autostart entries
// this way.
#pragma once

#include <optional>
#include <string>

struct GLibDesktopEntry
{
    std::string tryExec;
    bool launched = false; // whether GLib started its Exec line
};

// Nothing when GLib drops the entry (a bad Exec, or a program it cannot find); else the entry's
// TryExec, after GLib was asked to start it.
std::optional<GLibDesktopEntry> loadAndLaunchWithGLib(const std::string &file);
