// Windows of other programs: a screen-saver manager hands over the X window
// of its preview area by number. The layer wraps that X window as an HWND of
// the same number, gives each child created in it an X window of its own
// inside it, and watches those for exposure and for their end (which comes
// when the other program destroys its window).
#include "user/user_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::user {

namespace {

// X resource ids start far above the handles this layer hands out.
constexpr uintptr_t FirstXId = 0x100000;

std::mutex& XMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

thread_local int t_xErrors = 0;
int (*g_PreviousHandler)(Display*, XErrorEvent*) = nullptr;
std::atomic<int> g_Trapping { 0 };

int TrapError(Display* display, XErrorEvent* event)
{
    if (g_Trapping.load() > 0) {
        ++t_xErrors;
        return 0;
    }
    return g_PreviousHandler ? g_PreviousHandler(display, event) : 0;
}

// The connection of the user-interface side (creation, painting); null
// without an X display.
Display* MainDisplay()
{
    static Display* display = [] {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            return static_cast<Display*>(nullptr);
        Display* d = XOpenDisplay(nullptr);
        if (d)
            g_PreviousHandler = XSetErrorHandler(TrapError);
        return d;
    }();
    return display;
}

// Runs X calls with errors (a window that is gone) counted instead of fatal.
template <typename F> bool Trapped(Display* display, F&& calls)
{
    ++g_Trapping;
    t_xErrors = 0;
    calls();
    XSync(display, False);
    const bool ok = t_xErrors == 0;
    --g_Trapping;
    return ok;
}

// The watcher: one thread with its own connection.
struct Watch {
    std::mutex mutex;
    std::map<unsigned long, HWND> children; // X window -> its HWND
    std::vector<unsigned long> pending; // to select input on
    std::thread thread;
    std::atomic<bool> stop { false };
};

Watch& Watcher()
{
    static auto* w = new Watch;
    return *w;
}

void WatchLoop()
{
    Watch& watch = Watcher();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const int fd = ConnectionNumber(display);
    while (!watch.stop.load()) {
        {
            std::lock_guard<std::mutex> lk(watch.mutex);
            for (unsigned long x : watch.pending)
                Trapped(display, [&] { XSelectInput(display, x, StructureNotifyMask | ExposureMask); });
            watch.pending.clear();
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            HWND hwnd = nullptr;
            const unsigned long window = event.xany.window;
            {
                std::lock_guard<std::mutex> lk(watch.mutex);
                auto it = watch.children.find(window);
                if (it == watch.children.end())
                    continue;
                hwnd = it->second;
                if (event.type == DestroyNotify && event.xdestroywindow.window == window)
                    watch.children.erase(it);
            }
            if (event.type == Expose && event.xexpose.count == 0)
                InvalidateRect(hwnd, nullptr, TRUE);
            else if (event.type == DestroyNotify)
                // The window system took the window away with its parent:
                // it closes, as its parent's end closes it on Windows.
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
        }
        pollfd p { fd, POLLIN, 0 };
        poll(&p, 1, 50);
    }
    XCloseDisplay(display);
}

void StartWatching(unsigned long x, HWND hwnd)
{
    Watch& watch = Watcher();
    std::lock_guard<std::mutex> lk(watch.mutex);
    watch.children[x] = hwnd;
    watch.pending.push_back(x);
    if (!watch.thread.joinable()) {
        watch.stop = false;
        watch.thread = std::thread(WatchLoop);
    }
}

void StopWatching(unsigned long x)
{
    Watch& watch = Watcher();
    std::thread finished;
    {
        std::lock_guard<std::mutex> lk(watch.mutex);
        watch.children.erase(x);
        if (!watch.children.empty() || !watch.thread.joinable())
            return;
        watch.stop = true;
        finished = std::move(watch.thread);
    }
    finished.join();
}

} // namespace

WindowPtr AdoptForeignWindow(HWND hwnd)
{
    const uintptr_t id = reinterpret_cast<uintptr_t>(hwnd);
    if (id < FirstXId || id > 0xFFFFFFFFu)
        return nullptr;
    std::lock_guard<std::mutex> lk(XMutex());
    Display* display = MainDisplay();
    if (!display)
        return nullptr;
    XWindowAttributes attributes {};
    Status status = 0;
    if (!Trapped(display, [&] { status = XGetWindowAttributes(display, static_cast<::Window>(id), &attributes); })
        || !status)
        return nullptr;
    const RECT rect { attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height };
    return RegisterForeignWindow(hwnd, static_cast<unsigned long>(id), rect);
}

void CreateForeignChild(Window& w, unsigned long parentXWindow)
{
    std::lock_guard<std::mutex> lk(XMutex());
    Display* display = MainDisplay();
    if (!display)
        return;
    const int width = std::max<int>(1, w.rect.right - w.rect.left);
    const int height = std::max<int>(1, w.rect.bottom - w.rect.top);
    ::Window x = 0;
    if (!Trapped(display, [&] {
            x = XCreateSimpleWindow(display, parentXWindow, w.rect.left, w.rect.top, static_cast<unsigned>(width),
                static_cast<unsigned>(height), 0, 0, BlackPixel(display, DefaultScreen(display)));
            XMapWindow(display, x);
        })) {
        return;
    }
    w.xWindow = x;
    StartWatching(x, w.hwnd);
}

void DestroyForeignChild(HWND, unsigned long xWindow)
{
    StopWatching(xWindow);
    std::lock_guard<std::mutex> lk(XMutex());
    if (Display* display = MainDisplay())
        Trapped(display, [&] { XDestroyWindow(display, xWindow); });
}

bool PutPixelsToWindow(HWND hwnd, int x, int y, int width, int height, const uint32_t* argb)
{
    auto w = GetWindowObject(hwnd);
    if (!w || !w->xWindow)
        return false;
    return PutPixelsToXWindow(w->xWindow, x, y, width, height, argb);
}

namespace {

// The screen's visual when it keeps pixels as 0x00RRGGBB in 32 bits.
Visual* RgbVisual(Display* display, int* depth)
{
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    *depth = DefaultDepth(display, screen);
    if (*depth < 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
        return nullptr;
    return visual;
}

} // namespace

bool PutPixelsToXWindow(unsigned long xWindow, int x, int y, int width, int height, const uint32_t* rgb)
{
    if (width <= 0 || height <= 0 || !rgb)
        return false;
    std::lock_guard<std::mutex> lk(XMutex());
    Display* display = MainDisplay();
    if (!display)
        return false;
    int depth = 0;
    Visual* visual = RgbVisual(display, &depth);
    if (!visual)
        return false;
    const ::Window target = xWindow ? xWindow : DefaultRootWindow(display);
    // The image takes a copy the X library frees with it.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* data = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * count));
    if (!data)
        return false;
    for (size_t i = 0; i < count; ++i)
        data[i] = rgb[i] & 0x00FFFFFF;
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
        reinterpret_cast<char*>(data), static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (!image) {
        std::free(data);
        return false;
    }
    const bool ok = Trapped(display, [&] {
        GC gc = XCreateGC(display, target, 0, nullptr);
        XPutImage(display, target, gc, image, 0, 0, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFreeGC(display, gc);
    });
    XDestroyImage(image);
    return ok;
}

bool GetPixelsFromXWindow(unsigned long xWindow, int x, int y, int width, int height, uint32_t* rgb)
{
    if (width <= 0 || height <= 0 || !rgb)
        return false;
    std::lock_guard<std::mutex> lk(XMutex());
    Display* display = MainDisplay();
    if (!display)
        return false;
    int depth = 0;
    if (!RgbVisual(display, &depth))
        return false;
    const ::Window source = xWindow ? xWindow : DefaultRootWindow(display);
    XImage* image = nullptr;
    const bool ok = Trapped(display, [&] {
        image = XGetImage(
            display, source, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    });
    if (!ok || !image) {
        if (image)
            XDestroyImage(image);
        return false;
    }
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            rgb[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)]
                = static_cast<uint32_t>(XGetPixel(image, column, row) & 0x00FFFFFF);
    XDestroyImage(image);
    return true;
}

} // namespace platform::user
