// The one set-up of the application object, shared by the program, the tests and the tools.
#pragma once

namespace ApplicationSetup {

// The names that settings and the version are filed under; a QCoreApplication is enough.
void nameApplication();

// Everything else the program's QApplication gets: the desktop entry's id, the icon, the
// Fusion style with a focus ring of its own and the dark palette (menus and pop-ups are windows of
// their own), and no quitting when the last window closes, since Velkora lives on in the tray.
void setUpApplication();

} // namespace ApplicationSetup
