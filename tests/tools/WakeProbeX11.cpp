// The probe's questions to the X server, through a connection of their own.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

void startSaverAfterOneSecond()
{
    if (Display *display = XOpenDisplay(nullptr)) {
        XSetScreenSaver(display, 1, 1, DontPreferBlanking, AllowExposures);
        XSync(display, False);
        XCloseDisplay(display);
    }
}

bool saverOn()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    const bool on = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) &&
                    info->state == ScreenSaverOn;
    XFree(info);
    XCloseDisplay(display);
    return on;
}
