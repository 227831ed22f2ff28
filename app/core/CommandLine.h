// What the program's command line asks for, and the texts it prints.
#pragma once

#include "core/localisation/TextLookup.h"

#include <QString>
#include <QStringList>

namespace velkora {

namespace CommandLine {

enum class Request { Run, Help, Version, Unknown };

// Whether Qt's own options (-platform, -style, -session …) are still on the command line (read
// before the application object exists) or were already taken off by it.
enum class QtOptions { Present, Taken };

struct Reading
{
    Request request = Request::Run;
    QString unknown;  // the first argument that is not ours nor Qt's, for Request::Unknown
    QString platform; // the value of Qt's -platform, when given
    QString display;  // the value of Qt's -display (X11), when given
    // --hidden, as the login entry starts Velkora: in the tray, without the window, where a tray
    // exists.
    bool hidden = false;
};

// `arguments` without the program's name. Help wins over version, and both over an argument
// that is not ours, so "--help" always helps. The value of one of Qt's options is never read as
// an option of ours.
Reading read(const QStringList &arguments, QtOptions qtOptions = QtOptions::Present);

// What to make sure of before the toolkit opens the display, which it cannot survive failing to.
struct DisplayEnvironment
{
    QString qpaPlatform;    // QT_QPA_PLATFORM
    QString display;        // DISPLAY
    QString waylandDisplay; // WAYLAND_DISPLAY
};

enum class DisplayCheck {
    None,    // the platform Qt will use is not X11 for certain: Qt decides
    Missing, // no display at all: nothing to try
    OpenX11, // X11 it is: the display named in `Display::name` must open first
};

struct Display
{
    DisplayCheck check = DisplayCheck::None;
    QString name; // for OpenX11: the display to open, empty for the default
};

Display displayToCheck(const Reading &reading, const DisplayEnvironment &environment);

// Each ends in a line feed; `L` translates the texts (the version line has none).
QString helpText(const TextLookup &L);
QString versionText();
QString unknownText(const TextLookup &L, const QString &argument);
// Without a display: said for someone at a desktop, not a developer.
QString noDisplayText(const TextLookup &L);
QString displayNotOpenedText(const TextLookup &L, const QString &display);

} // namespace CommandLine

} // namespace velkora
