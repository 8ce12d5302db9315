// SDL's video subsystem and the SDL windows behind top-level windows.
#include "user/sdl_bridge.h"

#include "d3d9/gl_workarounds.h"
#include "user/user_internal.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform::user {

namespace {
std::atomic<DWORD> g_sdlThread { 0 };
}

bool EnsureVideo()
{
    static bool ok = [] {
        // Before SDL loads any GL driver.
        platform::d3d9::ChooseSoftwareRasterizerThreads();
        const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        if (!hasDisplay && !std::getenv("SDL_VIDEODRIVER"))
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        // Signals belong to the program (crash reports); a full-screen window
        // stays up when another window takes the focus, as on Windows.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "SDL video initialisation failed: %s\n", SDL_GetError());
            return false;
        }
        // No window here takes dropped files (none asks for them); SDL
        // would otherwise offer every window for drops, and hand each name
        // of a drop any program on the display can make over as an event.
        for (const Uint32 type : { SDL_DROPFILE, SDL_DROPTEXT, SDL_DROPBEGIN, SDL_DROPCOMPLETE })
            SDL_EventState(type, SDL_DISABLE);
        g_sdlThread = CurrentThreadId();
        return true;
    }();
    return ok;
}

bool EnsureSdlThread()
{
    return EnsureVideo();
}

bool IsSdlThread()
{
    return g_sdlThread != 0 && g_sdlThread == CurrentThreadId();
}

bool IsHeadless()
{
    if (!EnsureVideo())
        return true;
    const char* d = SDL_GetCurrentVideoDriver();
    return !d || std::strcmp(d, "offscreen") == 0 || std::strcmp(d, "dummy") == 0;
}

namespace {

Uint32 BaseFlags(const Window& w)
{
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if ((w.style & WS_CAPTION) != WS_CAPTION)
        flags |= SDL_WINDOW_BORDERLESS;
    if (w.style & WS_THICKFRAME)
        flags |= SDL_WINDOW_RESIZABLE;
    if (w.exStyle & WS_EX_TOPMOST)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (w.exStyle & WS_EX_TOOLWINDOW)
        flags |= SDL_WINDOW_UTILITY;
    return flags;
}

SDL_Window* MakeSdlWindow(const Window& w, bool gl)
{
    POINT o = ClientOriginOnScreen(w);
    SIZE s = ClientSize(w);
    const int cw = s.cx > 0 ? s.cx : 1, ch = s.cy > 0 ? s.cy : 1;
    return SDL_CreateWindow(w.text.c_str(), o.x, o.y, cw, ch, BaseFlags(w) | (gl ? SDL_WINDOW_OPENGL : 0));
}

// Without a display, OpenGL support is added only when asked for: loading the
// GL driver for every window costs time and memory that most windows never use.
void EnsureGl(Window& w)
{
    if (!w.sdl || w.sdlGl)
        return;
    SDL_Window* gl = MakeSdlWindow(w, true);
    if (!gl) {
        std::fprintf(stderr, "OpenGL window creation failed: %s\n", SDL_GetError());
        return;
    }
    RedirectResizes(gl);
    SDL_DestroyWindow(w.sdl);
    w.sdl = gl;
    w.sdlId = SDL_GetWindowID(gl);
    w.sdlGl = true;
    SyncSdlGeometry(w);
}

} // namespace

SDL_Window* GetSDLWindow(HWND hwnd)
{
    Lock lk(Mutex());
    auto w = GetWindowObject(hwnd);
    if (!w)
        return nullptr;
    EnsureGl(*w);
    return w->sdl;
}

SDL_Window* PeekSdlWindow(HWND hwnd)
{
    Lock lk(Mutex());
    auto w = GetWindowObject(hwnd);
    return w ? w->sdl : nullptr;
}

bool GetWindowClientSize(HWND hwnd, int* width, int* height)
{
    Lock lk(Mutex());
    auto w = GetWindowObject(hwnd);
    if (!w)
        return false;
    SIZE s = ClientSize(*w);
    if (width)
        *width = s.cx;
    if (height)
        *height = s.cy;
    return true;
}

SDL_Window* CreateSdlWindowFor(Window& w)
{
    if (!EnsureVideo())
        return nullptr;
    // With a display the window supports OpenGL from the start, so it never
    // has to be made again once shown.
    const bool gl = !IsHeadless();
    SDL_Window* win = MakeSdlWindow(w, gl);
    if (!win && gl)
        win = MakeSdlWindow(w, false);
    if (!win) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return nullptr;
    }
    DropSentEvents(win);
    RedirectResizes(win);
    w.sdl = win;
    w.sdlId = SDL_GetWindowID(win);
    w.sdlGl = SDL_GetWindowFlags(win) & SDL_WINDOW_OPENGL;
    return win;
}

void DestroySdlWindow(Window& w)
{
    if (!w.sdl)
        return;
    SDL_DestroyWindow(w.sdl);
    w.sdl = nullptr;
    w.sdlId = 0;
    w.sdlGl = false;
}

void SyncSdlGeometry(Window& w)
{
    SDL_Window* win = w.sdl;
    if (!win)
        return;
    Uint32 flags = SDL_GetWindowFlags(win);
    if (w.text != SDL_GetWindowTitle(win))
        SDL_SetWindowTitle(win, w.text.c_str());
    const bool fullscreen = flags & SDL_WINDOW_FULLSCREEN;
    if (!fullscreen && !(w.style & WS_MINIMIZE)) {
        POINT o = ClientOriginOnScreen(w);
        SIZE s = ClientSize(w);
        int x, y, cw, ch;
        SDL_GetWindowPosition(win, &x, &y);
        SDL_GetWindowSize(win, &cw, &ch);
        const int wantW = s.cx > 0 ? s.cx : 1, wantH = s.cy > 0 ? s.cy : 1;
        if (cw != wantW || ch != wantH)
            SDL_SetWindowSize(win, wantW, wantH);
        if (x != o.x || y != o.y)
            SDL_SetWindowPosition(win, o.x, o.y);
        const bool bordered = (w.style & WS_CAPTION) == WS_CAPTION;
        if (bordered == static_cast<bool>(flags & SDL_WINDOW_BORDERLESS))
            SDL_SetWindowBordered(win, bordered ? SDL_TRUE : SDL_FALSE);
        const bool resizable = w.style & WS_THICKFRAME;
        if (resizable != static_cast<bool>(flags & SDL_WINDOW_RESIZABLE))
            SDL_SetWindowResizable(win, resizable ? SDL_TRUE : SDL_FALSE);
    }
    const bool topmost = w.exStyle & WS_EX_TOPMOST;
    if (topmost != static_cast<bool>(flags & SDL_WINDOW_ALWAYS_ON_TOP))
        SDL_SetWindowAlwaysOnTop(win, topmost ? SDL_TRUE : SDL_FALSE);
    if (w.exStyle & WS_EX_LAYERED)
        SDL_SetWindowOpacity(win, w.alpha / 255.0f);
    const bool visible = w.style & WS_VISIBLE;
    const bool shown = flags & SDL_WINDOW_SHOWN;
    if (visible && !shown)
        SDL_ShowWindow(win);
    else if (!visible && shown)
        SDL_HideWindow(win);
    // A window inside the desktop stays below the desktop's own children
    // (its icons), whatever showing it did to the stacking order.
    if (visible && w.desktopChild)
        LowerDesktopChild(w);
    if (visible) {
        const bool minimized = flags & SDL_WINDOW_MINIMIZED;
        if ((w.style & WS_MINIMIZE) && !minimized)
            SDL_MinimizeWindow(win);
        else if (!(w.style & WS_MINIMIZE) && minimized)
            SDL_RestoreWindow(win);
    }
}

void RaiseSdlWindow(Window& w)
{
    if (w.sdl && !IsHeadless() && !w.desktopChild)
        SDL_RaiseWindow(w.sdl);
}

void ApplySdlMouseClip(Window& w, const RECT* screen)
{
    if (!w.sdl)
        return;
    if (!screen) {
        SDL_SetWindowMouseRect(w.sdl, nullptr);
        return;
    }
    POINT o = ClientOriginOnScreen(w);
    SDL_Rect r { screen->left - o.x, screen->top - o.y, screen->right - screen->left, screen->bottom - screen->top };
    SDL_SetWindowMouseRect(w.sdl, &r);
}

} // namespace platform::user
