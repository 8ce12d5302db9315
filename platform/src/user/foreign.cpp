// Windows of other programs: a screen-saver manager hands over the X window
// of its preview area by number. The layer wraps that X window as an HWND of
// the same number, gives each child created in it an X window of its own
// inside it, and watches those for exposure and for their end (which comes
// when the other program destroys its window).
#include "user/user_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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

// The watcher: one thread with its own connection. It watches the X windows
// made for children (exposure, their end) and the other program's windows
// holding them (their end).
struct Watch {
    struct Child {
        HWND hwnd = nullptr;
        unsigned long parent = 0;
    };
    std::mutex mutex;
    std::map<unsigned long, Child> children; // X window -> its HWND and the X window holding it
    std::map<unsigned long, int> parents; // X window -> how many children it holds
    std::vector<std::pair<unsigned long, long>> pending; // to select input on, with the mask
    std::thread thread;
    std::atomic<bool> stop { false };
};

Watch& Watcher()
{
    static auto* w = new Watch;
    return *w;
}

// The children a window's end closes: the window itself when it is one of
// ours, else those it held. Forgets them.
std::vector<HWND> TakeEnded(Watch& watch, unsigned long window)
{
    std::vector<HWND> ended;
    if (auto it = watch.children.find(window); it != watch.children.end()) {
        ended.push_back(it->second.hwnd);
        watch.children.erase(it);
    }
    if (watch.parents.erase(window)) {
        for (auto it = watch.children.begin(); it != watch.children.end();) {
            if (it->second.parent == window) {
                ended.push_back(it->second.hwnd);
                it = watch.children.erase(it);
            } else {
                ++it;
            }
        }
    }
    return ended;
}

void CloseEnded(const std::vector<HWND>& ended)
{
    // The window system took the window away (with its parent, or the
    // parent itself went): it closes, as its parent's end closes it on Windows.
    for (HWND hwnd : ended)
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
}

void WatchLoop()
{
    Watch& watch = Watcher();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const int fd = ConnectionNumber(display);
    while (!watch.stop.load()) {
        std::vector<HWND> ended;
        {
            std::lock_guard<std::mutex> lk(watch.mutex);
            for (auto [x, mask] : watch.pending) {
                // A window gone before the selection took sends no end: its
                // end is seen here instead.
                XWindowAttributes attributes {};
                Status status = 0;
                const bool ok = Trapped(display, [&, x = x, mask = mask] {
                    XSelectInput(display, x, mask);
                    status = XGetWindowAttributes(display, x, &attributes);
                });
                if (!ok || !status) {
                    std::vector<HWND> gone = TakeEnded(watch, x);
                    ended.insert(ended.end(), gone.begin(), gone.end());
                }
            }
            watch.pending.clear();
        }
        CloseEnded(ended);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            const unsigned long window = event.xany.window;
            if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                std::vector<HWND> gone;
                {
                    std::lock_guard<std::mutex> lk(watch.mutex);
                    gone = TakeEnded(watch, window);
                }
                CloseEnded(gone);
                continue;
            }
            if (event.type != Expose || event.xexpose.count != 0)
                continue;
            HWND hwnd = nullptr;
            {
                std::lock_guard<std::mutex> lk(watch.mutex);
                auto it = watch.children.find(window);
                if (it == watch.children.end())
                    continue;
                hwnd = it->second.hwnd;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        pollfd p { fd, POLLIN, 0 };
        poll(&p, 1, 50);
    }
    XCloseDisplay(display);
}

void StartWatching(unsigned long x, HWND hwnd, unsigned long parent)
{
    Watch& watch = Watcher();
    std::lock_guard<std::mutex> lk(watch.mutex);
    watch.children[x] = Watch::Child { hwnd, parent };
    watch.pending.emplace_back(x, StructureNotifyMask | ExposureMask);
    if (watch.parents[parent]++ == 0)
        watch.pending.emplace_back(parent, StructureNotifyMask);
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
        if (auto it = watch.children.find(x); it != watch.children.end()) {
            auto parent = watch.parents.find(it->second.parent);
            if (parent != watch.parents.end() && --parent->second == 0)
                watch.parents.erase(parent);
            watch.children.erase(it);
        }
        if (!watch.children.empty() || !watch.thread.joinable())
            return;
        watch.parents.clear();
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

bool CreateForeignChild(Window& w, unsigned long parentXWindow)
{
    std::lock_guard<std::mutex> lk(XMutex());
    Display* display = MainDisplay();
    if (!display)
        return false;
    const int width = std::max<int>(1, w.rect.right - w.rect.left);
    const int height = std::max<int>(1, w.rect.bottom - w.rect.top);
    ::Window x = 0;
    if (!Trapped(display, [&] {
            x = XCreateSimpleWindow(display, parentXWindow, w.rect.left, w.rect.top, static_cast<unsigned>(width),
                static_cast<unsigned>(height), 0, 0, BlackPixel(display, DefaultScreen(display)));
            XMapWindow(display, x);
        })) {
        // The parent cannot hold it (an input-only window, one that is gone).
        if (x)
            Trapped(display, [&] { XDestroyWindow(display, x); });
        return false;
    }
    w.xWindow = x;
    StartWatching(x, w.hwnd, parentXWindow);
    return true;
}

void DestroyForeignChild(HWND, unsigned long xWindow)
{
    StopWatching(xWindow);
    std::lock_guard<std::mutex> lk(XMutex());
    if (Display* display = MainDisplay())
        Trapped(display, [&] { XDestroyWindow(display, xWindow); });
}

bool PutRowsToWindow(HWND hwnd, int x, int y, int width, int height, const PixelRows& rows)
{
    auto w = GetWindowObject(hwnd);
    if (!w || !w->xWindow)
        return false;
    return PutRowsToXWindow(w->xWindow, x, y, width, height, rows);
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

// The connection the trees of X windows are read on. Xlib's XQueryTree
// takes the number of children from the reply's 16-bit field: a window with
// 65,536 children or more (which any program on the display can make, in its
// own window or in the root) leaves the rest of the reply unread, and Xlib
// ends the program at the next reply on that connection. The reply's length
// counts them all.
xcb_connection_t* TreeConnection()
{
    static xcb_connection_t* connection = nullptr;
    if (connection && xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
    if (!connection)
        connection = xcb_connect(nullptr, nullptr);
    return connection;
}

} // namespace

bool QueryXWindowTree(unsigned long window, unsigned long* parent, std::vector<unsigned long>* children)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lk(mutex);
    children->clear();
    *parent = 0;
    xcb_connection_t* connection = TreeConnection();
    if (!connection)
        return false;
    xcb_query_tree_reply_t* reply
        = xcb_query_tree_reply(connection, xcb_query_tree(connection, static_cast<xcb_window_t>(window)), nullptr);
    if (!reply)
        return false;
    *parent = reply->parent;
    const xcb_window_t* first = xcb_query_tree_children(reply);
    children->assign(first, first + reply->length);
    free(reply);
    return true;
}

namespace {

// The part of an X window that can show, in its own coordinates: inside
// every window that holds it, down to the screen. Empty when it is not
// viewable or gone. X errors must be trapped around it.
RECT VisiblePart(Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return RECT {};
    RECT visible { 0, 0, attributes.width, attributes.height };
    long originX = 0, originY = 0; // the window's origin in the current ancestor's coordinates
    for (::Window current = window; !IsRectEmpty(&visible);) {
        unsigned long parent = 0;
        std::vector<unsigned long> children;
        if (!QueryXWindowTree(current, &parent, &children))
            return RECT {};
        if (!parent)
            break; // the root window, whose extent is the screen
        originX += attributes.x + attributes.border_width;
        originY += attributes.y + attributes.border_width;
        if (!XGetWindowAttributes(display, parent, &attributes))
            return RECT {};
        const RECT holder { static_cast<LONG>(-originX), static_cast<LONG>(-originY),
            static_cast<LONG>(attributes.width - originX), static_cast<LONG>(attributes.height - originY) };
        IntersectRect(&visible, &visible, &holder);
        current = parent;
    }
    return visible;
}

} // namespace

RECT VisibleRectOfXWindow(unsigned long xWindow)
{
    std::lock_guard<std::mutex> lk(XMutex());
    Display* display = MainDisplay();
    if (!display)
        return RECT {};
    RECT visible {};
    const ::Window window = xWindow ? xWindow : DefaultRootWindow(display);
    if (!Trapped(display, [&] { visible = VisiblePart(display, window); }))
        return RECT {};
    return visible;
}

bool PutRowsToXWindow(unsigned long xWindow, int x, int y, int width, int height, const PixelRows& rows)
{
    if (width <= 0 || height <= 0 || !rows)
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
    // Only what can show is made and sent, a band of rows at a time: the
    // memory this takes is bounded by the screen, not by the window.
    RECT visible {};
    if (!Trapped(display, [&] { visible = VisiblePart(display, target); }))
        return false; // gone
    const RECT wanted { x, y, x + width, y + height };
    RECT part {};
    if (!IntersectRect(&part, &wanted, &visible))
        return true; // nothing of it shows
    const int partWidth = part.right - part.left, partHeight = part.bottom - part.top;
    constexpr size_t kBandBytes = size_t(1) << 20;
    const int bandRows = std::clamp<int>(int(kBandBytes / (size_t(partWidth) * 4)), 1, partHeight);
    std::vector<uint32_t> band(size_t(partWidth) * size_t(bandRows));
    XImage* image
        = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, reinterpret_cast<char*>(band.data()),
            static_cast<unsigned>(partWidth), static_cast<unsigned>(bandRows), 32, partWidth * 4);
    if (!image)
        return false;
    const bool ok = Trapped(display, [&] {
        GC gc = XCreateGC(display, target, 0, nullptr);
        for (int top = part.top; top < part.bottom; top += bandRows) {
            const int count = std::min(bandRows, int(part.bottom - top));
            for (int row = 0; row < count; ++row) {
                uint32_t* out = band.data() + size_t(row) * size_t(partWidth);
                rows(top + row - y, part.left - x, partWidth, out);
                for (int i = 0; i < partWidth; ++i)
                    out[i] &= 0x00FFFFFF;
            }
            XPutImage(display, target, gc, image, 0, 0, part.left, top, static_cast<unsigned>(partWidth),
                static_cast<unsigned>(count));
        }
        XFreeGC(display, gc);
    });
    image->data = nullptr; // the band is ours to free
    XDestroyImage(image);
    return ok;
}

bool PutPixelsToXWindow(unsigned long xWindow, int x, int y, int width, int height, const uint32_t* rgb)
{
    if (!rgb)
        return false;
    return PutRowsToXWindow(xWindow, x, y, width, height, [&](int row, int column, int count, uint32_t* out) {
        std::memcpy(out, rgb + size_t(row) * size_t(width) + size_t(column), sizeof(uint32_t) * size_t(count));
    });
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
