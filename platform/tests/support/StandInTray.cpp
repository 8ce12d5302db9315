/*
 * Claims the tray selection of the default screen for an unmapped 1x1 window, and gives it up by
 * destroying the window and closing the connection.
 */
#include "StandInTray.h"

#include <X11/Xlib.h>

#include <cstdio>

struct StandInTray::Impl {
    Display* display = nullptr;
    Window host = 0;
    Atom selection = 0;
    bool owned = false;
};

StandInTray::StandInTray()
    : impl(new Impl)
{
    Display* display = impl->display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const int screen = DefaultScreen(display);
    impl->host = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0);
    char name[64];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
    impl->selection = XInternAtom(display, name, False);
    XSetSelectionOwner(display, impl->selection, impl->host, CurrentTime);
    // Has the server process the claim before the query below, which tells whether it took;
    // XSetSelectionOwner returns no such answer.
    XSync(display, False);
    impl->owned = XGetSelectionOwner(display, impl->selection) == impl->host;
}

StandInTray::~StandInTray()
{
    if (!impl->display)
        return;
    XDestroyWindow(impl->display, impl->host);
    XCloseDisplay(impl->display);
}

bool StandInTray::IsOpen() const
{
    return impl->owned;
}
