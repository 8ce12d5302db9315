// The desktop's own windows on X11. "Progman" ("Program Manager") stands for
// the desktop window: the X11 window of type _NET_WM_WINDOW_TYPE_DESKTOP that
// a desktop program keeps below every other window, or, where none runs, a
// window of that type that this layer makes. It holds the icon view
// "SHELLDLL_DefView" with its list view "SysListView32" over the whole
// desktop (they draw into the desktop's X window and print themselves in the
// desktop's background colour). Asked with message 0x52C (as the shell's
// desktop window is), it brings up the windows the shell has behind the
// icons: a "WorkerW" that the icon view moves into, and a further "WorkerW"
// that is the desktop window's background, into which a program's child
// window goes. Such a child is an SDL window (so OpenGL
// can draw on it) moved into the desktop window below the desktop's own
// children, which keeps the desktop's icon windows above it.
#include "user/sdl_bridge.h"
#include "user/user_internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

namespace platform::user {

namespace {

constexpr UINT WM_SPAWN_WORKER = 0x52C;

struct Shell {
    std::mutex mutex;
    Display* display = nullptr; // kept open: a desktop window made here lives as long as it
    unsigned long desktopX = 0;
    bool ownDesktop = false;
    HWND progman = nullptr;
    HWND iconHost = nullptr;
    HWND iconView = nullptr;
    HWND worker = nullptr;
};

Shell& TheShell()
{
    static auto* shell = new Shell;
    return *shell;
}

int g_xErrors = 0;
int CountXError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

bool IsDesktopWindow(Display* display, ::Window window)
{
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(
            display, window, type, 0, 32, False, XA_ATOM, &actualType, &format, &count, &remaining, &data)
            != Success
        || !data)
        return false;
    bool found = false;
    if (actualType == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = atoms[i] == desktop;
    }
    XFree(data);
    return found;
}

// The lowest mapped desktop-type window among the root's children (and their
// children, where a window manager framed it). Each window looked at is a
// round trip to the X server, and any program on the display can make
// windows by the hundred thousand: the search stops after a desktop's worth.
constexpr size_t kMaxWindowsLooked = 16384;

::Window FindDesktopXWindow(Display* display)
{
    unsigned long parent = 0;
    std::vector<unsigned long> children;
    if (!QueryXWindowTree(DefaultRootWindow(display), &parent, &children))
        return 0;
    size_t looked = 0;
    for (const unsigned long child : children) {
        if (++looked > kMaxWindowsLooked)
            break;
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, child, &attributes) || attributes.map_state != IsViewable)
            continue;
        if (IsDesktopWindow(display, child))
            return child;
        std::vector<unsigned long> inner;
        if (QueryXWindowTree(child, &parent, &inner))
            for (const unsigned long window : inner) {
                if (++looked > kMaxWindowsLooked)
                    break;
                if (IsDesktopWindow(display, window))
                    return window;
            }
    }
    if (looked > kMaxWindowsLooked)
        std::fprintf(stderr, "No desktop window among the first %zu windows of the display; the search stopped there\n",
            kMaxWindowsLooked);
    return 0;
}

::Window MakeDesktopXWindow(Display* display)
{
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes(display, root, &rootAttributes);
    const ::Window window = XCreateSimpleWindow(display, root, 0, 0, unsigned(rootAttributes.width),
        unsigned(rootAttributes.height), 0, 0, BlackPixel(display, screen));
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(
        display, window, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
    XStoreName(display, window, "Program Manager");
    XMapWindow(display, window);
    XLowerWindow(display, window);
    XSync(display, False);
    return window;
}

LRESULT CALLBACK ShellWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The windows that hold the icons and the background, once.
void SpawnWorkers()
{
    Shell& shell = TheShell();
    std::lock_guard<std::mutex> guard(shell.mutex);
    if (shell.worker || !shell.progman)
        return;
    RECT rect {};
    {
        Lock lk(Mutex());
        if (auto w = GetWindowObject(shell.progman))
            rect = w->rect;
    }
    shell.iconHost = RegisterShellWindow(nullptr, "WorkerW", "", 0, rect, nullptr, ShellWindowProc)->hwnd;
    SetParent(shell.iconView, shell.iconHost);
    shell.worker = RegisterShellWindow(nullptr, "WorkerW", "", shell.desktopX, rect, nullptr, ShellWindowProc)->hwnd;
}

LRESULT CALLBACK ShellWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SPAWN_WORKER && hwnd == TheShell().progman) {
        SpawnWorkers();
        return 0;
    }
    switch (message) {
    case WM_PRINT:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_ERASEBKGND: {
        // The desktop's windows show its background colour where no icon is.
        RECT client {};
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BACKGROUND));
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

bool IsDesktopShellClass(const std::string& className)
{
    return strcasecmp(className.c_str(), "Progman") == 0 || strcasecmp(className.c_str(), "WorkerW") == 0;
}

void DiscoverDesktopShell()
{
    Shell& shell = TheShell();
    std::lock_guard<std::mutex> guard(shell.mutex);
    if (shell.progman || IsHeadless())
        return;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return;
    if (!shell.display)
        shell.display = XOpenDisplay(nullptr);
    Display* display = shell.display;
    if (!display)
        return;
    auto previous = XSetErrorHandler(CountXError);
    g_xErrors = 0;
    ::Window desktop = FindDesktopXWindow(display);
    if (!desktop) {
        desktop = MakeDesktopXWindow(display);
        shell.ownDesktop = true;
    }
    XWindowAttributes attributes {};
    const bool ok = desktop && XGetWindowAttributes(display, desktop, &attributes) && g_xErrors == 0;
    XSetErrorHandler(previous);
    if (!ok)
        return;
    shell.desktopX = desktop;
    const RECT rect { attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height };
    shell.progman
        = RegisterShellWindow(nullptr, "Progman", "Program Manager", desktop, rect, nullptr, ShellWindowProc)->hwnd;
    const RECT client { 0, 0, rect.right - rect.left, rect.bottom - rect.top };
    shell.iconView
        = RegisterShellWindow(nullptr, "SHELLDLL_DefView", "", 0, client, shell.progman, ShellWindowProc)->hwnd;
    RegisterShellWindow(nullptr, "SysListView32", "FolderView", 0, client, shell.iconView, ShellWindowProc);
}

void CreateDesktopChild(Window& w, unsigned long parentXWindow)
{
    SDL_Window* window = CreateSdlWindowFor(w);
    if (!window)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    w.desktopChild = true;
    Display* display = info.info.x11.display;
    XReparentWindow(display, info.info.x11.window, parentXWindow, w.rect.left, w.rect.top);
    XLowerWindow(display, info.info.x11.window);
    XSync(display, False);
}

void LowerDesktopChild(Window& w)
{
    if (!w.desktopChild || !w.sdl)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w.sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    XLowerWindow(info.info.x11.display, info.info.x11.window);
    XSync(info.info.x11.display, False);
}

} // namespace platform::user
