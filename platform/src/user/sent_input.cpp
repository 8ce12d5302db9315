// Input events any client of the X server can send to our windows
// (XSendEvent) rather than the server's own from the devices. SDL spends far
// more on each than sending it costs, and on a key release it looks through
// every event queued behind it: 100,000 sent key events held one look at the
// queue for 13 s, sent button, focus or crossing events 0.1-0.25 ms each, and
// a steady stream holds it for good. None of them is the user's input, so
// they are dropped as SDL's connection reads them, before SDL sees them.
// Kept apart from the window layer's other files: Xlib's internal header
// clashes with the Windows types.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlibint.h>

namespace platform::user {

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

constexpr int kInputTypes[]
    = { KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify, EnterNotify, LeaveNotify, FocusIn, FocusOut };

// Xlib's own conversions, which the filter hands every event to first.
WireToEvent g_convert[LASTEvent] {};

Bool ConvertUnlessSent(Display* display, XEvent* event, xEvent* wire)
{
    const WireToEvent convert = g_convert[wire->u.u.type & 0x7f];
    return convert && convert(display, event, wire) && !event->xany.send_event;
}

} // namespace

void DropSentInput(SDL_Window* window)
{
    static bool installed = false; // SDL's one connection, on SDL's thread
    if (installed)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    installed = true;
    for (const int type : kInputTypes)
        g_convert[type] = XESetWireToEvent(info.info.x11.display, type, ConvertUnlessSent);
}

} // namespace platform::user
