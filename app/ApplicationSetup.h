// The one set-up of the application object, shared by the program, the tests and the tools.
#pragma once

namespace ApplicationSetup {

// Before the QApplication is made: Qt's own event loop instead of GLib's. An idle Velkora wakes
// twice a poll and does little else, and GLib's loop prepares, checks and dispatches its sources
// around Qt's at every wakeup. Velkora uses no GLib source of its own and no native GTK dialog.
// A QT_NO_GLIB already set is left as it is.
void chooseEventLoop();

// The names that settings and the version are filed under; a QCoreApplication is enough.
void nameApplication();

// Everything else the program's QApplication gets: the desktop entry's id, the icon, the
// Fusion style with a focus ring of its own and the dark palette (menus and pop-ups are windows of
// their own), and no quitting when the last window closes, since Velkora lives on in the tray.
// Takes back what chooseEventLoop() put in the environment, so that no child inherits it.
void setUpApplication();

} // namespace ApplicationSetup
