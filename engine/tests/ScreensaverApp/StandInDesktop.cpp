/*
 * Plays a desktop program on the X server: the constructor builds the windows and claims the
 * compositor selection, IsOpen tells whether the connection came up, and Pixel reads a point of
 * the root window back. They share the one display connection in Impl. IsOpen has to be checked
 * before Pixel, which uses the connection without a test of its own.
 */
#include "StandInDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

struct StandInDesktop::Impl {
    Display* display = nullptr;
    Window desktop = 0, icon = 0, compositor = 0;
};

StandInDesktop::StandInDesktop()
    : impl(new Impl)
{
    Display* display = impl->display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes(display, root, &rootAttributes);
    impl->desktop = XCreateSimpleWindow(
        display, root, 0, 0, unsigned(rootAttributes.width), unsigned(rootAttributes.height), 0, 0, 0x0000FF);
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom kind = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(
        display, impl->desktop, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&kind), 1);
    impl->icon = XCreateSimpleWindow(display, impl->desktop, 60, 50, 32, 32, 0, 0, 0xFF0000);
    XMapWindow(display, impl->icon);
    XMapWindow(display, impl->desktop);
    XLowerWindow(display, impl->desktop);
    // The selection needs an owner window; this one is not mapped, so it cannot show up in the
    // pixels read back.
    impl->compositor = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    char name[64];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", screen);
    XSetSelectionOwner(display, XInternAtom(display, name, False), impl->compositor, CurrentTime);
    XSync(display, False);
}

StandInDesktop::~StandInDesktop()
{
    if (!impl->display)
        return;
    XDestroyWindow(impl->display, impl->compositor);
    // The icon is a child of this window, and X destroys children with their parent.
    XDestroyWindow(impl->display, impl->desktop);
    XCloseDisplay(impl->display);
}

bool StandInDesktop::IsOpen() const
{
    return impl->display != nullptr;
}

unsigned long StandInDesktop::Pixel(int x, int y)
{
    XSync(impl->display, False);
    XImage* image = XGetImage(impl->display, DefaultRootWindow(impl->display), x, y, 1, 1, AllPlanes, ZPixmap);
    // A failed read gives a value above 0xFFFFFF, so it equals no colour.
    if (!image)
        return 0xFFFFFFFF;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}
