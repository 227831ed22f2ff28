// The X server's screen saver through XScreenSaverSuspend(), which also holds off the display's
// power saving (DPMS). Kept apart: Xlib's macros (None, Bool, Status) would clash with Qt's names.
#include "WakeLocks.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace WakeX11 {

bool suspend(bool on)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    // Asked of the X server once: Xlib keeps the extension's answer for the display.
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error))
        return false;
    // Counted by the server per client: one suspension, one release.
    XScreenSaverSuspend(display, on ? True : False);
    XFlush(display);
    return true;
}

} // namespace WakeX11
