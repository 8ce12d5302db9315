/*
 * Sets up windows on the X server that the environment names, so that a program under test finds a
 * desktop and a compositing manager there, and reads the screen back to show what was drawn. All
 * of it shares one display connection, opened in the constructor and closed in the destructor. The
 * methods that read pixels use that connection unchecked, so IsOpen must be true before they are
 * called.
 */
#include "StandInDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <vector>

struct StandInDesktop::Impl {
    Display* display = nullptr;
    Window desktop = 0, icon = 0, compositor = 0;
};

StandInDesktop::StandInDesktop()
    : impl(new Impl)
{
    Display* display = impl->display = XOpenDisplay(nullptr);
    // The window ids stay 0 here, and the destructor skips its clean-up.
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
    // Format 32 makes Xlib read the data as an array of longs, which fits Atom, itself an unsigned
    // long.
    XChangeProperty(
        display, impl->desktop, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&kind), 1);
    // A child of the desktop window, so its position is relative to that window, which starts at
    // the root's 0, 0.
    impl->icon = XCreateSimpleWindow(display, impl->desktop, 60, 50, 32, 32, 0, 0, 0xFF0000);
    XMapWindow(display, impl->icon);
    XMapWindow(display, impl->desktop);
    XLowerWindow(display, impl->desktop);
    // Never mapped, so it doesn't show; it exists only to own the selection.
    impl->compositor = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    char name[64];
    // The selection is per screen: screen 0 gives "_NET_WM_CM_S0".
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", screen);
    XSetSelectionOwner(display, XInternAtom(display, name, False), impl->compositor, CurrentTime);
    // Waits until the server has handled the requests above, so the desktop is in place when the
    // constructor returns.
    XSync(display, False);
}

StandInDesktop::~StandInDesktop()
{
    if (!impl->display)
        return;
    XDestroyWindow(impl->display, impl->compositor);
    // Takes the icon with it, as destroying a window destroys its children.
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
    // Can't be mistaken for a colour, since real results are masked to 24 bits.
    if (!image)
        return 0xFFFFFFFF;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

bool StandInDesktop::SaveScreen(const char* path)
{
    Display* display = impl->display;
    XWindowAttributes root {};
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    XImage* image = XGetImage(
        display, DefaultRootWindow(display), 0, 0, unsigned(root.width), unsigned(root.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    std::vector<unsigned char> rgb;
    rgb.reserve(size_t(root.width) * size_t(root.height) * 3);
    for (int y = 0; y < root.height; ++y)
        for (int x = 0; x < root.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // Assumes red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the casts drop
            // higher bits. 0xFF0000 becomes 255, 0, 0.
            rgb.push_back(static_cast<unsigned char>(p >> 16));
            rgb.push_back(static_cast<unsigned char>(p >> 8));
            rgb.push_back(static_cast<unsigned char>(p));
        }
    XDestroyImage(image);
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", root.width, root.height);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    // fclose comes first so that the file is closed even after a short write, and a failed final
    // flush also gives false.
    return std::fclose(file) == 0 && ok;
}

// `step` must be above 0, or the loops never advance. A 100 x 50 screen with step 10 is sampled at
// 10 x 5 = 50 points.
int StandInDesktop::CountDrawnPixels(int step)
{
    Display* display = impl->display;
    XWindowAttributes root {};
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    XImage* image = XGetImage(
        display, DefaultRootWindow(display), 0, 0, unsigned(root.width), unsigned(root.height), AllPlanes, ZPixmap);
    // The same result as a screen on which nothing was drawn.
    if (!image)
        return 0;
    int count = 0;
    for (int y = 0; y < root.height; y += step)
        for (int x = 0; x < root.width; x += step) {
            const unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
            if (p != 0 && p != 0x0000FF && p != 0xFF0000)
                ++count;
        }
    XDestroyImage(image);
    return count;
}
