// Composition state: an X11 compositor owns the selection _NET_WM_CM_S<screen>;
// Wayland always composites; without a display nothing does.
#include "user/sdl_bridge.h"
#include "user/user_internal.h"

#include <X11/Xlib.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dwmapi.h>

namespace platform::user {

namespace {

// Answers the DWM composition calls from the kind of session SDL is running in, and reads the X
// screen saver timeout. CurrentSession picks the case. Wayland and the display-less case are
// settled at once, while X11 questions go through WithDisplay, which opens its own connection for
// a single query and closes it again. No answer is cached, so a compositor that starts or stops
// shows in the next call.
enum class Session { NoDisplay, X11, Wayland };

Session CurrentSession()
{
    if (IsHeadless())
        return Session::NoDisplay;
    const char* d = SDL_GetCurrentVideoDriver();
    if (d && std::strcmp(d, "wayland") == 0)
        return Session::Wayland;
    if (d && std::strcmp(d, "x11") == 0)
        return Session::X11;
    return Session::NoDisplay;
}

// Xlib's default handler ends the process on a protocol error; with this one the query simply
// carries on.
int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

template <class F> bool WithDisplay(F&& f)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    // The handler is process-wide, so the previous one is put back once the query is done.
    auto old = XSetErrorHandler(IgnoreXErrors);
    bool r = f(dpy);
    XSetErrorHandler(old);
    XCloseDisplay(dpy);
    return r;
}

} // namespace

bool X11ScreenSaverSettings(int* timeoutSeconds)
{
    // On a false return *timeoutSeconds is left unwritten.
    if (CurrentSession() != Session::X11)
        return false;
    return WithDisplay([&](Display* dpy) {
        int timeout = 0, interval = 0, blanking = 0, exposures = 0;
        XGetScreenSaver(dpy, &timeout, &interval, &blanking, &exposures);
        *timeoutSeconds = timeout;
        return true;
    });
}

} // namespace platform::user

using namespace platform::user;

extern "C" {

HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled)
{
    if (!enabled)
        return E_INVALIDARG;
    switch (CurrentSession()) {
    case Session::Wayland:
        *enabled = TRUE;
        break;
    case Session::X11: {
        // Stays false when the display cannot be opened, which then reads as no composition with
        // S_OK.
        bool owned = false;
        WithDisplay([&](Display* dpy) {
            char name[64];
            std::snprintf(name, sizeof(name), "_NET_WM_CM_S%d", DefaultScreen(dpy));
            // False creates a missing atom, so None is not the usual sign of an absent compositor;
            // the owner test is.
            Atom sel = XInternAtom(dpy, name, False);
            owned = sel != None && XGetSelectionOwner(dpy, sel) != None;
            return true;
        });
        *enabled = owned ? TRUE : FALSE;
        break;
    }
    default:
        *enabled = FALSE;
        break;
    }
    return S_OK;
}

// The window system decides about composition; the request is accepted.
HRESULT WINAPI DwmEnableComposition(UINT action)
{
    if (action != DWM_EC_DISABLECOMPOSITION && action != DWM_EC_ENABLECOMPOSITION)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT WINAPI DwmFlush(void)
{
    return S_OK;
}

} // extern "C"
