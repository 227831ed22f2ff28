// Starting Velkora when the user logs in: an XDG autostart entry, or a login item on macOS.
#pragma once

#include <QString>

namespace LoginItem {

enum class Failure { None, NotWritable, NotRemovable, UnstartablePath, System };

struct Outcome
{
    Failure failure = Failure::None;
    // The file or folder concerned, or the system's own description on macOS.
    QString detail;
};

// Read from the system each time (the autostart file itself), never from a setting.
bool isEnabled();
Outcome setEnabled(bool enabled);

} // namespace LoginItem
