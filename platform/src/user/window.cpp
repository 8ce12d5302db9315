// Window classes, window objects and their tree, geometry and properties.
#include "user/user_internal.h"
#include "user/gtk_bridge.h"

#include "kernel/handles.h"
#include "kernel/signals.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <thread>
#include <strings.h>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

// Keeps window classes and windows in one registry guarded by this mutex, and implements the Win32
// calls for their creation, tree, Z order, geometry and attributes. CreateWindowExA finds a class,
// registers a Window, links it among its siblings, gives it an SDL or X window where needed and
// runs the creation messages; DestroyWindow sends the closing messages through the tree and
// unregisters it. CallProc looks a procedure up under the lock and calls it afterwards. Since a
// procedure may destroy its window, callers look the handle up again. The OnSdlWindow functions
// take changes reported by SDL back into the stored state.
std::recursive_mutex& Mutex()
{
    static std::recursive_mutex m;
    return m;
}

DWORD CurrentThreadId()
{
    return GetCurrentThreadId();
}

uint64_t NowMs()
{
    using namespace std::chrono;
    // A steady clock, so setting the system time does not move timers that compare against it.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The same clock as GetTickCount, so message times and GetLastInputInfo compare with it.
DWORD TickCount()
{
    return GetTickCount();
}

namespace {

// Tables that change together under the layer's lock. windows holds the objects, while topLevel
// and the children lists hold bare handles, so a handle has to leave its list before its window
// leaves the map. Windows also keep their class through a shared pointer of their own.
struct Registry {
    std::map<std::string, std::shared_ptr<WindowClass>> classes; // key: lower-case name
    std::map<ATOM, std::shared_ptr<WindowClass>> byAtom;
    // The twelve system classes made in Reg() take 0xC100 to 0xC10B, so the first class a program
    // registers gets 0xC10C.
    ATOM nextAtom = 0xC100;
    std::map<HWND, WindowPtr> windows;
    std::vector<HWND> topLevel; // Z order, top first
    // Starts above the desktop's fixed handle 0x10010; NewHandle moves it on in steps of 4.
    uintptr_t nextHandle = 0x10020;
    WindowPtr desktop;
};

LRESULT CALLBACK SystemClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Gives class names one spelling for lookup, so "BUTTON" and "Button" meet at the same key. A null
// name becomes the empty string. The cast to unsigned char is needed because tolower is undefined
// for negative values.
std::string Lower(const char* s)
{
    std::string r(s ? s : "");
    for (auto& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

Registry& Reg()
{
    // Built on first use and never freed, so it is still there for calls made while the process
    // exits. Nothing called from this initialiser may use Reg() itself, because the static is not
    // ready until the lambda returns.
    static Registry* reg = [] {
        auto* r = new Registry;
        // Classes every process has: controls are filled in by the dialog layer.
        for (const char* name : { "Static", "Button", "Edit", "ComboBox", "ListBox", "ScrollBar", "#32770",
                 "msctls_trackbar32", "SysListView32", "Progman", "WorkerW", "SHELLDLL_DefView" }) {
            auto c = std::make_shared<WindowClass>();
            c->name = name;
            c->atom = r->nextAtom++;
            c->proc = SystemClassProc;
            c->system = true;
            const std::string lower = Lower(name);
            // Dialog boxes get their own procedure and extra bytes, and the gtk mark keeps
            // CreateWindowExA from making an SDL window for them.
            if (lower == "#32770") {
                c->proc = DialogClassProc();
                c->wndExtra = DLGWINDOWEXTRA;
                c->gtk = true;
            } else if (lower == "static" || lower == "button" || lower == "combobox" || lower == "msctls_trackbar32"
                || lower == "syslistview32") {
                c->proc = ControlClassProc();
            }
            c->cursor = nullptr;
            r->classes[Lower(name)] = c;
            r->byAtom[c->atom] = c;
        }
        auto dc = std::make_shared<WindowClass>();
        dc->name = "#32769";
        dc->atom = 0x8001;
        dc->proc = SystemClassProc;
        dc->system = true;
        r->byAtom[dc->atom] = dc;
        r->classes[Lower(dc->name.c_str())] = dc;
        auto d = std::make_shared<Window>();
        // The desktop is entered in the window map but not in topLevel, so enumerations of
        // top-level windows leave it out.
        d->hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
        d->cls = dc;
        d->proc = SystemClassProc;
        d->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
        d->desktop = true;
        r->desktop = d;
        r->windows[d->hwnd] = d;
        return r;
    }();
    return *reg;
}

// Yields 0x10020, 0x10024 and so on, starting over beyond 0x7FFFFFF0. The loop passes over numbers
// in use: older windows after a restart, or a wrapped X window, whose handle is its X id. The
// caller holds the lock until the handle is registered, or two threads could be given the same
// one.
HWND NewHandle()
{
    auto& r = Reg();
    HWND h;
    do {
        h = reinterpret_cast<HWND>(r.nextHandle);
        r.nextHandle += 4;
        if (r.nextHandle > 0x7FFFFFF0)
            r.nextHandle = 0x10020;
    } while (r.windows.count(h));
    return h;
}

// Picks the list that holds a window's Z order: its parent's children, or topLevel when it has no
// parent or the parent is no longer registered. The answer follows w.parent, so a window has to be
// unlinked before that field changes.
std::vector<HWND>& SiblingList(Window& w)
{
    auto& r = Reg();
    if (w.parent) {
        auto it = r.windows.find(w.parent);
        if (it != r.windows.end())
            return it->second->children;
    }
    return r.topLevel;
}

// Does nothing when the window is not in its list, as with message-only windows.
void Unlink(Window& w)
{
    auto& list = SiblingList(w);
    list.erase(std::remove(list.begin(), list.end(), w.hwnd), list.end());
}

// Inserts at the top of its band: topmost windows stay above the others.
void LinkAtTop(Window& w)
{
    auto& r = Reg();
    auto& list = SiblingList(w);
    // Children have no topmost band and go straight to the front. A plain top-level window goes
    // behind the leading topmost ones: with T1 and T2 topmost, inserting W into T1, T2, A, B gives
    // T1, T2, W, A, B.
    if (w.parent || (w.exStyle & WS_EX_TOPMOST)) {
        list.insert(list.begin(), w.hwnd);
        return;
    }
    auto pos = std::find_if(list.begin(), list.end(), [&](HWND h) {
        auto it = r.windows.find(h);
        return it == r.windows.end() || !(it->second->exStyle & WS_EX_TOPMOST);
    });
    list.insert(pos, w.hwnd);
}

void LinkAtBottom(Window& w)
{
    SiblingList(w).push_back(w.hwnd);
}

// Places w directly below `after`. When that window is not a sibling, w goes to the top of its
// band instead, so an unlinked window always ends up in a list.
void LinkAfter(Window& w, HWND after)
{
    auto& list = SiblingList(w);
    auto pos = std::find(list.begin(), list.end(), after);
    if (pos == list.end())
        LinkAtTop(w);
    else
        list.insert(pos + 1, w.hwnd);
}

// Brings the count of extra bytes into 0 to 40000: -5 becomes 0 and 50000 becomes 40000.
int ClassByteCheck(int n)
{
    return n < 0 ? 0 : std::min(n, 40000);
}

ATOM RegisterClassCommon(const WNDCLASSEXA& wc)
{
    if (!wc.lpszClassName || !wc.lpfnWndProc) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A class is registered under a text name, so an atom in its place is refused, and so is an
    // empty name.
    if (IS_INTRESOURCE(wc.lpszClassName) || !*wc.lpszClassName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock lk(Mutex());
    auto& r = Reg();
    auto key = Lower(wc.lpszClassName);
    auto it = r.classes.find(key);
    // A program's own class name is taken until it is unregistered, but a system class may be
    // replaced under its name. Its old atom stays in byAtom and still leads to the system class.
    if (it != r.classes.end() && !it->second->system) {
        SetLastErrorValue(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc.lpszClassName;
    c->atom = r.nextAtom++;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->clsExtra = ClassByteCheck(wc.cbClsExtra);
    c->wndExtra = ClassByteCheck(wc.cbWndExtra);
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->iconSmall = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    // A menu given as a resource number is not text and must not be read as a string.
    if (wc.lpszMenuName && !IS_INTRESOURCE(wc.lpszMenuName))
        c->menuName = wc.lpszMenuName;
    r.classes[key] = c;
    r.byAtom[c->atom] = c;
    return c->atom;
}

} // namespace

// A value small enough to be a resource number is taken as an atom and looked up in byAtom;
// anything else is a name, compared without regard to case. A null or unknown name gives null and
// leaves the last error alone.
std::shared_ptr<WindowClass> FindClass(LPCSTR nameOrAtom)
{
    if (!nameOrAtom)
        return nullptr;
    Lock lk(Mutex());
    auto& r = Reg();
    if (IS_INTRESOURCE(nameOrAtom)) {
        auto it = r.byAtom.find(static_cast<ATOM>(reinterpret_cast<uintptr_t>(nameOrAtom)));
        return it == r.byAtom.end() ? nullptr : it->second;
    }
    auto it = r.classes.find(Lower(nameOrAtom));
    return it == r.classes.end() ? nullptr : it->second;
}

// The shared pointer keeps the object alive after the window is destroyed, so holding one does not
// prove that the window still exists. Code that has called a window procedure asks here again,
// since the map is what tells.
WindowPtr GetWindowObject(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    Lock lk(Mutex());
    auto& r = Reg();
    auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? nullptr : it->second;
}

// A handle this process did not make may be the id of another program's X window; it is wrapped
// before the lookup counts as failed.
WindowPtr GetWindowOrFail(HWND hwnd)
{
    auto w = GetWindowObject(hwnd);
    if (!w)
        w = AdoptForeignWindow(hwnd);
    if (!w)
        SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

WindowPtr RegisterForeignWindow(HWND hwnd, unsigned long xWindow, const RECT& rect)
{
    Lock lk(Mutex());
    auto& r = Reg();
    // If the handle is registered already, that object is returned, so one X window does not get
    // two wrappers.
    if (auto it = r.windows.find(hwnd); it != r.windows.end())
        return it->second;
    auto w = std::make_shared<Window>();
    w->hwnd = hwnd;
    w->cls = r.desktop->cls;
    w->proc = SystemClassProc;
    w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    w->rect = rect;
    w->threadId = 0; // no thread of this process owns it
    w->foreign = true;
    w->xWindow = xWindow;
    // Entered in the map but linked into no sibling list, so the wrapper can be reached by its
    // handle and does not appear in top-level enumerations.
    r.windows[hwnd] = w;
    return w;
}

WindowPtr RegisterShellWindow(HWND hwnd, const char* className, const char* title, unsigned long xWindow,
    const RECT& rect, HWND parent, WNDPROC proc)
{
    Lock lk(Mutex());
    auto& r = Reg();
    if (auto it = r.windows.find(hwnd); it != r.windows.end())
        return it->second;
    auto w = std::make_shared<Window>();
    // Without a given handle it takes a fresh one, which the lock held since the lookup keeps free
    // until it is registered.
    w->hwnd = hwnd ? hwnd : NewHandle();
    w->cls = FindClass(className);
    w->proc = proc ? proc : SystemClassProc;
    w->style = (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE | WS_CLIPCHILDREN;
    w->text = title ? title : "";
    w->parent = parent;
    w->rect = rect;
    w->threadId = 0; // the desktop's, not a thread of this process
    w->foreign = true;
    w->shell = true;
    w->xWindow = xWindow;
    r.windows[w->hwnd] = w;
    // Unlike other foreign windows, the desktop's are linked, so FindWindowExA and enumerations
    // meet them, after their siblings.
    LinkAtBottom(*w);
    return w;
}

HWND DesktopHandle()
{
    return Reg().desktop->hwnd;
}

std::vector<HWND> TopLevelWindows()
{
    Lock lk(Mutex());
    // Returns a copy, so a caller can walk it without the lock while window procedures create and
    // destroy windows.
    return Reg().topLevel;
}

std::vector<HWND> WindowsOfThread(DWORD tid)
{
    Lock lk(Mutex());
    std::vector<HWND> r;
    for (auto& [h, w] : Reg().windows)
        if (w->threadId == tid && !w->desktop)
            r.push_back(h);
    return r;
}

HWND WindowFromSdlId(uint32_t id)
{
    // 0 stands for no SDL window and is refused before the search.
    if (!id)
        return nullptr;
    Lock lk(Mutex());
    for (auto& [h, w] : Reg().windows)
        if (w->sdl && w->sdlId == id)
            return h;
    return nullptr;
}

// Sums frame thickness, edges, caption and menu. A captioned window with a sizing frame gets 8 on
// each side and 8 + 23 = 31 on top, so 800 x 600 outside leaves 784 x 561 for the client. The
// first matching frame wins: a sizing frame hides the dialog frame and the plain border.
RECT NonClientInsets(DWORD style, DWORD exStyle, bool menu)
{
    int b = 0;
    if (style & WS_THICKFRAME)
        b = 8; // sizing frame and padded border
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        b = 3;
    else if (style & WS_BORDER)
        b = 1;
    if (exStyle & WS_EX_CLIENTEDGE)
        b += 2;
    if (exStyle & WS_EX_STATICEDGE)
        b += 1;
    RECT r { b, b, b, b };
    // WS_CAPTION consists of the border and dialog frame bits together, so both have to be
    // present; one alone is just a frame.
    if ((style & WS_CAPTION) == WS_CAPTION)
        r.top += (exStyle & WS_EX_TOOLWINDOW) ? 17 : 23;
    if (menu)
        r.top += 20;
    return r;
}

// Adds the offsets up the parent chain, because a child's rectangle is relative to its parent's
// client area. A frameless child at 10, 20 in a top-level window at 100, 100 with insets 8 and 31
// has its origin at 118, 151.
POINT ClientOriginOnScreen(const Window& w)
{
    if (w.desktop)
        return POINT { w.rect.left, w.rect.top };
    RECT in = NonClientInsets(w.style, w.exStyle, false);
    POINT p { w.rect.left + in.left, w.rect.top + in.top };
    if (w.parent) {
        auto pw = GetWindowObject(w.parent);
        if (pw) {
            POINT o = ClientOriginOnScreen(*pw);
            p.x += o.x;
            p.y += o.y;
        }
    }
    return p;
}

SIZE ClientSize(const Window& w)
{
    if (w.desktop) {
        RECT v = VirtualScreenRect();
        return SIZE { v.right - v.left, v.bottom - v.top };
    }
    RECT in = NonClientInsets(w.style, w.exStyle, false);
    LONG cx = w.rect.right - w.rect.left - in.left - in.right;
    LONG cy = w.rect.bottom - w.rect.top - in.top - in.bottom;
    // A window smaller than its own frame has an empty client area, not a negative one.
    return SIZE { std::max<LONG>(cx, 0), std::max<LONG>(cy, 0) };
}

// A window counts as visible when it and its ancestors have WS_VISIBLE. Minimised or covered
// windows still count.
bool IsVisibleChain(const Window& w)
{
    Lock lk(Mutex());
    const Window* cur = &w;
    WindowPtr hold;
    while (cur) {
        if (!(cur->style & WS_VISIBLE))
            return false;
        if (!cur->parent)
            return true;
        // hold keeps the ancestor alive while cur points into it.
        hold = GetWindowObject(cur->parent);
        cur = hold.get();
    }
    return true;
}

// Goes down from hwnd one level at a time, taking the first child in Z order whose rectangle holds
// the point. Hidden and transparent children let the point through to siblings below. Left and top
// edges belong to a child, right and bottom do not, so neighbours that touch never both match.
HWND ChildFromClientPoint(HWND hwnd, POINT pt, POINT* childPt)
{
    Lock lk(Mutex());
    auto w = GetWindowObject(hwnd);
    while (w) {
        WindowPtr hit;
        for (HWND c : w->children) {
            auto cw = GetWindowObject(c);
            if (!cw || !(cw->style & WS_VISIBLE) || (cw->exStyle & WS_EX_TRANSPARENT))
                continue;
            if (pt.x >= cw->rect.left && pt.x < cw->rect.right && pt.y >= cw->rect.top && pt.y < cw->rect.bottom) {
                hit = cw;
                break;
            }
        }
        if (!hit)
            break;
        RECT in = NonClientInsets(hit->style, hit->exStyle, false);
        pt.x -= hit->rect.left + in.left;
        pt.y -= hit->rect.top + in.top;
        if (hit->style & WS_DISABLED)
            break;
        w = hit;
    }
    if (childPt)
        *childPt = pt;
    return w ? w->hwnd : hwnd;
}

// Calls the procedure outside the lock. The mutex is recursive, so leaving this scope only undoes
// its own level: a caller that still holds the lock would keep it held through the program's code,
// which may wait for another thread. Callers release it first. An unknown handle yields 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        Lock lk(Mutex());
        auto w = GetWindowObject(hwnd);
        if (!w)
            return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

// For a window of another thread the message is left with that thread and the result is 0, so
// callers that need the answer cannot use this path. The pointer in such a message would have to
// outlive the call.
LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto w = GetWindowObject(hwnd);
    if (!w)
        return 0;
    if (w->threadId == CurrentThreadId())
        return CallProc(hwnd, msg, wParam, lParam);
    SendNotifyMessageA(hwnd, msg, wParam, lParam);
    return 0;
}

namespace {

// Removes one window (its children are gone already) from every table.
void RemoveWindow(HWND hwnd)
{
    WindowPtr w;
    {
        Lock lk(Mutex());
        auto& r = Reg();
        auto it = r.windows.find(hwnd);
        if (it == r.windows.end())
            return;
        w = it->second;
        // Unlinked while its parent is still registered, since that is where SiblingList finds the
        // right list.
        Unlink(*w);
        r.windows.erase(it);
        if (w->cls)
            --w->cls->windowCount;
        // Windows it owned stay but lose their owner, so GetAncestor does not follow a handle that
        // is gone or later given out again.
        for (auto& [h, other] : r.windows)
            if (other->owner == hwnd)
                other->owner = nullptr;
    }
    // Input state, queues and the SDL window are cleared after the lock's scope; the shared
    // pointer w still holds the object although the map does not.
    ForgetWindowInput(hwnd);
    PurgeWindowFromQueues(hwnd, w->threadId);
    DestroySdlWindow(*w);
}

// Sends WM_DESTROY from the top down, the parent before its children. The list of children is read
// after the parent's handler ran, since that handler may have destroyed some of them.
void SendDestroy(HWND hwnd)
{
    CallProc(hwnd, WM_DESTROY, 0, 0);
    std::vector<HWND> kids;
    {
        Lock lk(Mutex());
        if (auto w = GetWindowObject(hwnd))
            kids = w->children;
    }
    // Marking a child first makes a DestroyWindow call on it from a handler return at once, so it
    // is not torn down twice.
    for (HWND k : kids) {
        if (auto kw = GetWindowObject(k))
            kw->destroying = true;
        SendDestroy(k);
    }
}

// Sends WM_NCDESTROY from the bottom up and removes each window right after its own message. A
// parent therefore stays registered until its children are gone, which RemoveWindow needs to
// unlink them.
void SendNcDestroy(HWND hwnd)
{
    std::vector<HWND> kids;
    {
        Lock lk(Mutex());
        if (auto w = GetWindowObject(hwnd))
            kids = w->children;
    }
    for (HWND k : kids)
        SendNcDestroy(k);
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    RemoveWindow(hwnd);
}

// A window without caption and sizing frame covers the whole monitor, as full-screen programs
// expect. Others cover the work area with their frame pushed outside: a work area of 1920 x 1040
// and insets of 8 and 31 give -8, -31 to 1928, 1048, whose client part is exactly 1920 x 1040.
RECT MaximizedRect(const Window& w)
{
    RECT mon = MonitorRectNearest(w.rect, false);
    if ((w.style & WS_CAPTION) != WS_CAPTION && !(w.style & WS_THICKFRAME))
        return mon;
    RECT work = MonitorRectNearest(w.rect, true);
    RECT in = NonClientInsets(w.style, w.exStyle, false);
    return RECT { work.left - in.left, work.top - in.top, work.right + in.right, work.bottom + in.bottom };
}

// Moves and sizes without Z order or activation; sends the change messages.
void ApplyRect(HWND hwnd, RECT nr, UINT flags)
{
    // The structure is filled under the lock but sent after it is released, because the procedure
    // runs program code. A call that changes neither place nor size sends nothing.
    WINDOWPOS wp {};
    bool moved = false, sized = false;
    {
        Lock lk(Mutex());
        auto w = GetWindowObject(hwnd);
        if (!w)
            return;
        moved = nr.left != w->rect.left || nr.top != w->rect.top;
        sized = (nr.right - nr.left) != (w->rect.right - w->rect.left)
            || (nr.bottom - nr.top) != (w->rect.bottom - w->rect.top);
        SIZE before = ClientSize(*w);
        w->rect = nr;
        SIZE after = ClientSize(*w);
        if (sized && !(flags & SWP_NOREDRAW)) {
            // A larger client area has parts that were never drawn. A shrunken one keeps its
            // content unless the class asks for a redraw on size changes. Either way the whole
            // client area is invalidated, not just the new strip.
            bool grow = after.cx > before.cx || after.cy > before.cy;
            bool redraw = w->cls && (w->cls->style & (CS_HREDRAW | CS_VREDRAW));
            if (grow || redraw)
                InvalidateClient(*w, nullptr, true);
        }
        if (w->sdl && (moved || sized))
            SyncSdlGeometry(*w);
        wp.hwnd = hwnd;
        wp.x = nr.left;
        wp.y = nr.top;
        wp.cx = nr.right - nr.left;
        wp.cy = nr.bottom - nr.top;
    }
    // Tells the procedure what really changed: a pure move carries SWP_NOSIZE even when the caller
    // did not pass it.
    wp.flags = flags | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE) | SWP_NOZORDER;
    if (moved || sized)
        CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
}

// The place where WS_VISIBLE is switched after creation. Showing marks the whole client area for
// painting, and an SDL window is brought into line with the new style. It sends no message;
// callers send WM_SHOWWINDOW themselves.
void SetVisibleFlag(HWND hwnd, bool visible)
{
    Lock lk(Mutex());
    auto w = GetWindowObject(hwnd);
    if (!w)
        return;
    if (visible) {
        w->style |= WS_VISIBLE;
        InvalidateClient(*w, nullptr, true);
    } else {
        w->style &= ~WS_VISIBLE;
    }
    if (w->sdl)
        SyncSdlGeometry(*w);
}

// When the active window goes away, another visible top-level window of the
// thread takes over; without one the application becomes inactive.
void HandOnActivation(HWND leaving)
{
    // If another window is active already, there is nothing to hand on.
    if (ActiveWindowNoLock() != leaving)
        return;
    HWND next = nullptr;
    DWORD tid = CurrentThreadId();
    // Walks in Z order, so the uppermost window that can take input is chosen. With none found,
    // next stays null and that is passed on.
    for (HWND h : TopLevelWindows()) {
        auto w = GetWindowObject(h);
        if (h != leaving && w && !w->destroying && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED)
            && w->threadId == tid) {
            next = h;
            break;
        }
    }
    ActivateWindow(next, WA_ACTIVE);
}

// Follows parents, not owners, up to the last registered window. An unknown handle gives null.
HWND RootOf(HWND h)
{
    Lock lk(Mutex());
    auto w = GetWindowObject(h);
    while (w && w->parent) {
        auto p = GetWindowObject(w->parent);
        if (!p)
            break;
        w = p;
    }
    return w ? w->hwnd : nullptr;
}

} // namespace
} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc)
{
    if (!wc) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The older structure has no small icon; the zeroed field leaves it null and the rest takes
    // the common path.
    WNDCLASSEXA ex {};
    ex.cbSize = sizeof(ex);
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return RegisterClassCommon(ex);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc)
{
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterClassCommon(*wc);
}

BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE)
{
    Lock lk(Mutex());
    auto c = FindClass(name);
    if (!c || c->system) {
        SetLastErrorValue(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows still using the class would otherwise outlive its registration. The count goes up in
    // CreateWindowExA and down in RemoveWindow.
    if (c->windowCount > 0) {
        SetLastErrorValue(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    auto& r = Reg();
    r.classes.erase(Lower(c->name.c_str()));
    r.byAtom.erase(c->atom);
    return TRUE;
}

BOOL WINAPI GetClassInfoExA(HINSTANCE, LPCSTR name, LPWNDCLASSEXA out)
{
    auto c = FindClass(name);
    if (!c || !out) {
        SetLastErrorValue(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    Lock lk(Mutex());
    out->cbSize = sizeof(WNDCLASSEXA);
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->cbClsExtra = c->clsExtra;
    out->cbWndExtra = c->wndExtra;
    out->hInstance = c->instance;
    out->hIcon = c->icon;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    out->lpszMenuName = nullptr;
    out->lpszClassName = IS_INTRESOURCE(name) ? name : name;
    out->hIconSm = c->iconSmall;
    return c->atom;
}

BOOL WINAPI GetClassInfoA(HINSTANCE inst, LPCSTR name, LPWNDCLASSA out)
{
    WNDCLASSEXA ex {};
    if (!out || !GetClassInfoExA(inst, name, &ex))
        return FALSE;
    out->style = ex.style;
    out->lpfnWndProc = ex.lpfnWndProc;
    out->cbClsExtra = ex.cbClsExtra;
    out->cbWndExtra = ex.cbWndExtra;
    out->hInstance = ex.hInstance;
    out->hIcon = ex.hIcon;
    out->hCursor = ex.hCursor;
    out->hbrBackground = ex.hbrBackground;
    out->lpszMenuName = ex.lpszMenuName;
    out->lpszClassName = ex.lpszClassName;
    return TRUE;
}

int WINAPI GetClassNameA(HWND hwnd, LPSTR buf, int max)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    if (!buf || max <= 0) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    Lock lk(Mutex());
    const std::string& n = w->cls->name;
    // Leaves room for the terminator: "Button" with max 4 gives "But" and returns 3.
    int len = std::min<int>(static_cast<int>(n.size()), max - 1);
    std::memcpy(buf, n.data(), static_cast<size_t>(len));
    buf[len] = 0;
    return len;
}

ULONG_PTR WINAPI GetClassLongPtrA(HWND hwnd, int index)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    Lock lk(Mutex());
    auto& c = *w->cls;
    switch (index) {
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON:
        return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM:
        return reinterpret_cast<ULONG_PTR>(c.iconSmall);
    case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HMODULE:
        return reinterpret_cast<ULONG_PTR>(c.instance);
    case GCLP_WNDPROC:
        return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE:
        return c.style;
    case GCL_CBWNDEXTRA:
        return static_cast<ULONG_PTR>(c.wndExtra);
    case GCL_CBCLSEXTRA:
        return static_cast<ULONG_PTR>(c.clsExtra);
    case GCW_ATOM:
        return c.atom;
    default:
        SetLastErrorValue(ERROR_INVALID_INDEX);
        return 0;
    }
}

DWORD WINAPI GetClassLongA(HWND hwnd, int index)
{
    return static_cast<DWORD>(GetClassLongPtrA(hwnd, index));
}

// Changes the class shared by its windows and returns the value before. Indexes that can be read
// but not set, such as the extra byte counts, end in the default branch with ERROR_INVALID_INDEX.
ULONG_PTR WINAPI SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    Lock lk(Mutex());
    auto& c = *w->cls;
    // Read before the change; the nested call takes the lock again, which a recursive mutex
    // allows.
    ULONG_PTR old = GetClassLongPtrA(hwnd, index);
    switch (index) {
    case GCLP_HCURSOR:
        c.cursor = reinterpret_cast<HCURSOR>(value);
        break;
    case GCLP_HICON:
        c.icon = reinterpret_cast<HICON>(value);
        break;
    case GCLP_HICONSM:
        c.iconSmall = reinterpret_cast<HICON>(value);
        break;
    case GCLP_HBRBACKGROUND:
        c.background = reinterpret_cast<HBRUSH>(value);
        break;
    // Affects windows created from now on. Existing ones carry the copy of the procedure they got
    // in CreateWindowExA.
    case GCLP_WNDPROC:
        c.proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GCL_STYLE:
        c.style = static_cast<UINT>(value);
        break;
    default:
        SetLastErrorValue(ERROR_INVALID_INDEX);
        return 0;
    }
    return old;
}

DWORD WINAPI SetClassLongA(HWND hwnd, int index, LONG value)
{
    return static_cast<DWORD>(SetClassLongPtrA(hwnd, index, value));
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int cx, int cy,
    HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    auto cls = FindClass(className);
    if (!cls) {
        SetLastErrorValue(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // The creation messages report the parent as the caller gave it, although the desktop and
    // HWND_MESSAGE are replaced by null below.
    const HWND givenParent = parent;
    bool messageOnly = parent == HWND_MESSAGE;
    if (messageOnly || parent == DesktopHandle())
        parent = nullptr;
    WindowPtr parentObj;
    if (parent) {
        parentObj = GetWindowOrFail(parent);
        if (!parentObj)
            return nullptr;
    }
    if ((style & WS_CHILD) && !parentObj && !messageOnly) {
        SetLastErrorValue(ERROR_TLW_WITH_WSCHILD_VALUE);
        return nullptr;
    }
    // A parent makes a child only together with WS_CHILD. Without that style the given window
    // becomes the owner.
    const bool child = (style & WS_CHILD) && parentObj;
    if (!child && !(style & WS_POPUP))
        style |= WS_CAPTION | WS_CLIPSIBLINGS; // overlapped windows always have a caption
    if (!child && !messageOnly && !cls->gtk)
        EnsureSdlThread();

    // Default placement for overlapped windows; zero for the others.
    if (x == CW_USEDEFAULT) {
        // A default x sets y as well, whatever the caller passed for it. Overlapped windows start
        // at 64, 64, popups and children at 0, 0.
        x = y = (!child && !(style & WS_POPUP)) ? 64 : 0;
    }
    if (cx == CW_USEDEFAULT) {
        if (!child && !(style & WS_POPUP)) {
            RECT work = PrimaryWorkArea();
            // Three quarters of the work area: 1920 x 1040 gives 1440 x 780. As with the position,
            // a default width decides the height too.
            cx = (work.right - work.left) * 3 / 4;
            cy = (work.bottom - work.top) * 3 / 4;
        } else {
            cx = cy = 0;
        }
    }
    // Negative sizes become 0, so the rectangle never has its right edge left of its left one.
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);

    HWND hwnd;
    const bool wantVisible = style & WS_VISIBLE;
    {
        Lock lk(Mutex());
        auto w = std::make_shared<Window>();
        w->hwnd = hwnd = NewHandle();
        w->cls = cls;
        w->proc = cls->proc;
        // The window starts hidden and in its normal state. ShowWindow sets these bits at the end,
        // so the program sees the creation messages before the window appears.
        w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        w->exStyle = exStyle;
        w->parent = child ? parent : nullptr;
        // The owner is the top-level window above the given one, so a dialog opened from a button
        // belongs to the button's main window.
        w->owner = (!child && parent) ? RootOf(parent) : nullptr;
        w->rect = RECT { x, y, x + cx, y + cy };
        // For a child the menu argument carries the control id that GetDlgItem searches for.
        w->id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
        w->instance = instance;
        w->threadId = CurrentThreadId();
        w->messageOnly = messageOnly;
        w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
        ++cls->windowCount;
        Reg().windows[hwnd] = w;
        // Message-only windows stay out of the Z order; FindWindowExA finds them through the map.
        if (!messageOnly)
            LinkAtTop(*w);
        if (!child && !messageOnly && !cls->gtk)
            CreateSdlWindowFor(*w);
        // A child of a window with an X window behind it needs an X window too. Under the
        // desktop's own windows it is an SDL window moved inside, elsewhere a plain X child. If
        // the X server refuses the latter, link, registration and class count are undone here,
        // before any message has been sent.
        if (child && parentObj->shell && parentObj->xWindow) {
            CreateDesktopChild(*w, parentObj->xWindow);
        } else if (child && parentObj->xWindow && !CreateForeignChild(*w, parentObj->xWindow)) {
            // No X window to show it in: the window is not made.
            Unlink(*w);
            Reg().windows.erase(hwnd);
            --cls->windowCount;
            SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    // Makes sure this thread has a queue before the procedure runs, since a handler may already
    // post messages or set timers.
    CurrentQueue();

    CREATESTRUCTA cs {};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = givenParent;
    cs.cy = cy;
    cs.cx = cx;
    cs.y = y;
    cs.x = x;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;

    // A zero answer cancels the creation. Only WM_NCDESTROY follows, as WM_CREATE was never sent,
    // and the window may already be gone if the handler destroyed it.
    if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        if (GetWindowObject(hwnd)) {
            SendNcDestroy(hwnd);
        }
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!GetWindowObject(hwnd))
        return nullptr;
    // WM_CREATE refuses with -1, not 0, and takes the full DestroyWindow path because the window
    // exists by now.
    if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto w = GetWindowObject(hwnd);
    if (!w)
        return nullptr;
    SIZE sz;
    POINT org;
    {
        Lock lk(Mutex());
        // Measured after WM_CREATE, whose handler may have moved or resized the window.
        sz = ClientSize(*w);
        RECT in = NonClientInsets(w->style, w->exStyle, false);
        org = POINT { w->rect.left + in.left, w->rect.top + in.top };
    }
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(sz.cx, sz.cy));
    CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(org.x, org.y));
    if (wantVisible && GetWindowObject(hwnd)) {
        // With both bits set, maximised wins over minimised. Children and WS_EX_NOACTIVATE windows
        // are shown without activation.
        int cmd = (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW;
        if (child || (exStyle & WS_EX_NOACTIVATE))
            cmd = (cmd == SW_SHOW) ? SW_SHOWNA : cmd;
        ShowWindow(hwnd, cmd);
    }
    return GetWindowObject(hwnd) ? hwnd : nullptr;
}

// Only the creating thread may destroy a window; others get ERROR_ACCESS_DENIED. Order matters:
// owned windows first, then hiding, activation, capture and focus, while the window can still
// receive messages, and last the two passes of destroy messages.
BOOL WINAPI DestroyWindow(HWND hwnd)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    if (w->desktop || w->threadId != CurrentThreadId()) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A handler that calls this again for the same window gets TRUE, and the outer call finishes
    // the work.
    if (w->destroying)
        return TRUE;
    w->destroying = true;

    // Owned windows go first, then this window disappears from the screen.
    for (HWND h : TopLevelWindows()) {
        // Looked up afresh, because destroying one owned window may have taken others in the
        // copied list with it.
        auto o = GetWindowObject(h);
        if (o && o->owner == hwnd && o->threadId == CurrentThreadId())
            DestroyWindow(h);
    }
    if (w->style & WS_VISIBLE) {
        SetVisibleFlag(hwnd, false);
    }
    if (!w->parent)
        HandOnActivation(hwnd);
    if (CaptureWindowNoLock() == hwnd)
        ReleaseCapture();
    // Focus is dropped when it lies on the window or on a descendant, so it does not stay with a
    // window about to vanish.
    HWND focus = FocusWindowNoLock();
    if (focus && (focus == hwnd || IsChild(hwnd, focus)))
        SetFocus(nullptr);

    // Taken before the window is dismantled. A wrapper's X window belongs to another program and
    // is left alone.
    const unsigned long xWindow = w->foreign ? 0 : w->xWindow;
    // The two passes are separate: WM_DESTROY reaches the whole tree while every handle in it is
    // still registered, and WM_NCDESTROY then removes the windows one by one.
    SendDestroy(hwnd);
    SendNcDestroy(hwnd);
    if (xWindow)
        DestroyForeignChild(hwnd, xWindow);
    return TRUE;
}

// Returns whether the window was visible before, not whether the call worked. Each case sends
// WM_SHOWWINDOW only when the visibility changes, then updates the style and sends the size
// message that goes with the new state. The shared pointer keeps w readable if a handler destroys
// the window.
BOOL WINAPI ShowWindow(HWND hwnd, int cmd)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    bool wasVisible;
    DWORD style;
    {
        Lock lk(Mutex());
        wasVisible = w->style & WS_VISIBLE;
        style = w->style;
    }
    const bool topLevel = !w->parent;
    bool activate = false;
    switch (cmd) {
    case SW_HIDE:
        if (!wasVisible)
            return FALSE;
        CallProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
        SetVisibleFlag(hwnd, false);
        // After the window is hidden, so the search for a successor does not see it as visible.
        if (topLevel)
            HandOnActivation(hwnd);
        {
            HWND focus = FocusWindowNoLock();
            if (focus && (focus == hwnd || IsChild(hwnd, focus)))
                SetFocus(nullptr);
        }
        return wasVisible;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE: {
        if (!wasVisible)
            CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
        {
            Lock lk(Mutex());
            w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        }
        SetVisibleFlag(hwnd, true);
        CallProc(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        // SW_MINIMIZE gives the activation to another window, SW_SHOWMINIMIZED activates the
        // minimised window itself, and the remaining two leave activation alone.
        if (topLevel && cmd == SW_MINIMIZE)
            HandOnActivation(hwnd);
        activate = topLevel && cmd == SW_SHOWMINIMIZED;
        break;
    }
    case SW_SHOWMAXIMIZED: {
        if (!wasVisible)
            CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
        RECT target;
        {
            Lock lk(Mutex());
            w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            // Only top-level windows take the monitor's size. A maximised child gets the style bit
            // and keeps its rectangle.
            target = topLevel ? MaximizedRect(*w) : w->rect;
        }
        SetVisibleFlag(hwnd, true);
        ApplyRect(hwnd, target, 0);
        SIZE sz = ClientSize(*w);
        CallProc(hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(sz.cx, sz.cy));
        activate = topLevel;
        break;
    }
    default: {
        // Uses the style read before any message was sent. A plain SW_SHOW of a minimised window
        // leaves it minimised; only these three commands bring it back to normal.
        bool restore = (style & (WS_MINIMIZE | WS_MAXIMIZE))
            && (cmd == SW_SHOWNORMAL || cmd == SW_RESTORE || cmd == SW_SHOWDEFAULT);
        if (!wasVisible)
            CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
        if (restore) {
            Lock lk(Mutex());
            w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        }
        SetVisibleFlag(hwnd, true);
        if (restore) {
            SIZE sz = ClientSize(*w);
            CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(sz.cx, sz.cy));
        }
        activate = topLevel && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && !(w->exStyle & WS_EX_NOACTIVATE);
        break;
    }
    }
    // The handlers above may have destroyed the window, so the handle is checked again.
    if (activate && GetWindowObject(hwnd))
        ActivateWindow(hwnd, WA_ACTIVE);
    return wasVisible;
}

BOOL WINAPI CloseWindow(HWND hwnd)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    ShowWindow(hwnd, SW_MINIMIZE);
    return TRUE;
}

// Runs in a fixed order: the program may adjust the request, then the rectangle and Z order are
// worked out under the lock, ApplyRect stores and reports the rectangle, and visibility and
// activation come last.
BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || w->desktop)
        return FALSE;
    WINDOWPOS wp {};
    wp.hwnd = hwnd;
    wp.hwndInsertAfter = after;
    wp.x = x;
    wp.y = y;
    wp.cx = cx;
    wp.cy = cy;
    wp.flags = flags;
    // The procedure may write into wp, to limit a size for instance, so from here on the values
    // come from wp and not from the arguments.
    if (!(flags & SWP_NOSENDCHANGING))
        CallProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    if (!GetWindowObject(hwnd))
        return FALSE;
    flags = wp.flags;

    RECT nr;
    {
        Lock lk(Mutex());
        nr = w->rect;
        // A move keeps the size, and a resize afterwards starts from the new corner. A window from
        // 10, 10 to 110, 60 moved to 50, 20 becomes 50, 20 to 150, 70.
        if (!(flags & SWP_NOMOVE)) {
            LONG wdt = nr.right - nr.left, hgt = nr.bottom - nr.top;
            nr = RECT { wp.x, wp.y, wp.x + wdt, wp.y + hgt };
        }
        if (!(flags & SWP_NOSIZE)) {
            nr.right = nr.left + std::max(wp.cx, 0);
            nr.bottom = nr.top + std::max(wp.cy, 0);
        }
        if (!(flags & SWP_NOZORDER) && !w->messageOnly) {
            HWND a = wp.hwndInsertAfter;
            // The style bit changes before relinking, because LinkAtTop reads it to choose the
            // band. HWND_TOP leaves the bit alone and so raises a window only within its band.
            // HWND_BOTTOM also takes a top-level window out of the topmost band. A handle that is
            // unknown, or the window itself, leaves the order as it is.
            if (a == HWND_TOPMOST) {
                if (!w->parent)
                    w->exStyle |= WS_EX_TOPMOST;
                Unlink(*w);
                LinkAtTop(*w);
            } else if (a == HWND_NOTOPMOST) {
                w->exStyle &= ~WS_EX_TOPMOST;
                Unlink(*w);
                LinkAtTop(*w);
            } else if (a == HWND_TOP) {
                Unlink(*w);
                LinkAtTop(*w);
            } else if (a == HWND_BOTTOM) {
                if (!w->parent)
                    w->exStyle &= ~WS_EX_TOPMOST;
                Unlink(*w);
                LinkAtBottom(*w);
            } else if (a != hwnd && GetWindowObject(a)) {
                Unlink(*w);
                LinkAfter(*w, a);
            }
            if (w->sdl)
                SyncSdlGeometry(*w);
        }
    }
    ApplyRect(hwnd, nr, flags);
    // The visibility is compared with the request first, so asking to show a visible window sends
    // no second WM_SHOWWINDOW.
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
        CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
        SetVisibleFlag(hwnd, true);
    } else if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
        CallProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
        SetVisibleFlag(hwnd, false);
        if (!w->parent)
            HandOnActivation(hwnd);
    }
    // Activation is the default: unless SWP_NOACTIVATE is passed, even a pure move activates a
    // visible top-level window.
    if (!(flags & SWP_NOACTIVATE) && !w->parent && (w->style & WS_VISIBLE) && GetWindowObject(hwnd))
        ActivateWindow(hwnd, WA_ACTIVE);
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint)
{
    // Keeps Z order and activation. Without repaint, SWP_NOREDRAW stops ApplyRect from
    // invalidating the client area.
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI BringWindowToTop(HWND hwnd)
{
    // SWP_NOACTIVATE is left out on purpose of the call's meaning: raising a visible top-level
    // window also activates it.
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rc)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || !rc) {
        if (w)
            SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lk(Mutex());
    if (w->desktop) {
        *rc = VirtualScreenRect();
        return TRUE;
    }
    *rc = w->rect;
    // A child's rectangle is stored relative to its parent's client area, so the parent's origin
    // is added to get screen coordinates.
    if (w->parent) {
        if (auto p = GetWindowObject(w->parent)) {
            POINT o = ClientOriginOnScreen(*p);
            OffsetRect(rc, o.x, o.y);
        }
    }
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rc)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || !rc) {
        if (w)
            SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lk(Mutex());
    SIZE s = ClientSize(*w);
    *rc = RECT { 0, 0, s.cx, s.cy };
    return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT rc, DWORD style, BOOL menu, DWORD exStyle)
{
    if (!rc) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The reverse of ClientSize: a client of 784 x 561 with caption and sizing frame grows to 800
    // x 600. Children have no menu bar, so the menu's 20 pixels are left out for them.
    RECT in = NonClientInsets(style, exStyle, menu && !(style & WS_CHILD));
    rc->left -= in.left;
    rc->top -= in.top;
    rc->right += in.right;
    rc->bottom += in.bottom;
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rc, DWORD style, BOOL menu)
{
    return AdjustWindowRectEx(rc, style, menu, 0);
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT pt)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || !pt)
        return FALSE;
    Lock lk(Mutex());
    POINT o = ClientOriginOnScreen(*w);
    pt->x += o.x;
    pt->y += o.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT pt)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || !pt)
        return FALSE;
    Lock lk(Mutex());
    POINT o = ClientOriginOnScreen(*w);
    pt->x -= o.x;
    pt->y -= o.y;
    return TRUE;
}

// A null window stands for the screen, whose origin is 0, 0. With client origins 100, 200 and 30,
// 50 the points move by 70, 150. The result packs that shift into two 16-bit halves, x in the low
// one, and is given even when pts is null.
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n)
{
    POINT a {}, b {};
    Lock lk(Mutex());
    if (from) {
        auto w = GetWindowOrFail(from);
        if (!w)
            return 0;
        a = ClientOriginOnScreen(*w);
    }
    if (to) {
        auto w = GetWindowOrFail(to);
        if (!w)
            return 0;
        b = ClientOriginOnScreen(*w);
    }
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; pts && i < n; ++i) {
        pts[i].x += dx;
        pts[i].y += dy;
    }
    return MAKELONG(static_cast<WORD>(static_cast<SHORT>(dx)), static_cast<WORD>(static_cast<SHORT>(dy)));
}

// The named indexes are negative and the window's extra bytes start at 0, so the two ranges cannot
// meet. A valid value may be 0; only the failing paths set an error.
LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    Lock lk(Mutex());
    switch (index) {
    case GWL_STYLE:
        return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(w->exStyle);
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID:
        return w->id;
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    default:
        break;
    }
    // The whole value has to fit: with 16 extra bytes and an 8-byte LONG_PTR, index 8 is the last
    // one accepted. memcpy is used because the offset need not be aligned.
    if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        std::memcpy(&v, w->extra.data() + index, sizeof(v));
        return v;
    }
    SetLastErrorValue(ERROR_INVALID_INDEX);
    return 0;
}

LONG WINAPI GetWindowLongA(HWND hwnd, int index)
{
    auto w = GetWindowObject(hwnd);
    // Extra bytes are tried here first because a LONG needs less room than a LONG_PTR. With 12
    // extra bytes, index 8 holds a 4-byte LONG but not an 8-byte value, which the wider function
    // would refuse.
    if (w && index >= 0) {
        Lock lk(Mutex());
        if (static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
            LONG v;
            std::memcpy(&v, w->extra.data() + index, sizeof(v));
            return v;
        }
    }
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    if (w->desktop) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return 0;
    }
    // The previous value may really be 0, so the error is cleared first; a caller can then tell a
    // zero result from a failure by the last error.
    SetLastErrorValue(0);
    Lock lk(Mutex());
    LONG_PTR old = 0;
    switch (index) {
    case GWL_STYLE: {
        old = static_cast<LONG>(w->style);
        // Visibility changes only through ShowWindow and SetWindowPos.
        DWORD keep = w->style & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        w->style = (static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE)) | keep;
        if (w->sdl)
            SyncSdlGeometry(*w);
        return old;
    }
    case GWL_EXSTYLE:
        old = static_cast<LONG>(w->exStyle);
        // The topmost band changes only through SetWindowPos, as on Windows.
        w->exStyle = (static_cast<DWORD>(value) & ~WS_EX_TOPMOST) | (w->exStyle & WS_EX_TOPMOST);
        return old;
    case GWLP_WNDPROC:
        if (!value) {
            SetLastErrorValue(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // This is how a program subclasses a window: it keeps the old procedure returned here and
        // calls it from the new one.
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
    case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
    case GWLP_HWNDPARENT:
        // A child's parent is reported but not changed here; SetParent does that, as the sibling
        // lists have to change with it. For other windows the value is the owner.
        if (w->parent)
            return reinterpret_cast<LONG_PTR>(w->parent);
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = reinterpret_cast<HWND>(value);
        return old;
    default:
        break;
    }
    if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        std::memcpy(&old, w->extra.data() + index, sizeof(old));
        std::memcpy(w->extra.data() + index, &value, sizeof(value));
        return old;
    }
    SetLastErrorValue(ERROR_INVALID_INDEX);
    return 0;
}

LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value)
{
    auto w = GetWindowObject(hwnd);
    if (w && index >= 0) {
        // Takes the narrow path for the same reason as GetWindowLongA: writing a LONG_PTR would
        // also overwrite the bytes behind a 4-byte slot.
        Lock lk(Mutex());
        if (static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
            SetLastErrorValue(0);
            LONG old;
            std::memcpy(&old, w->extra.data() + index, sizeof(old));
            std::memcpy(w->extra.data() + index, &value, sizeof(value));
            return old;
        }
    }
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

// The text goes through WM_SETTEXT, so the procedure can take it in its own way. For another
// thread's window the call waits for the answer, which also keeps the text alive until it has been
// read. A null text becomes the empty string.
BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    if (w->threadId == CurrentThreadId())
        return static_cast<BOOL>(CallProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")));
    return static_cast<BOOL>(SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR buf, int max)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || !buf || max <= 0)
        return 0;
    if (w->threadId == CurrentThreadId())
        return static_cast<int>(CallProc(hwnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buf)));
    // Another thread's window: read the stored title without waiting for it.
    Lock lk(Mutex());
    // Cut to max - 1 characters, with the terminator always written.
    int len = std::min<int>(static_cast<int>(w->text.size()), max - 1);
    std::memcpy(buf, w->text.data(), static_cast<size_t>(len));
    buf[len] = 0;
    return len;
}

int WINAPI GetWindowTextLengthA(HWND hwnd)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    if (w->threadId == CurrentThreadId())
        return static_cast<int>(CallProc(hwnd, WM_GETTEXTLENGTH, 0, 0));
    Lock lk(Mutex());
    return static_cast<int>(w->text.size());
}

BOOL WINAPI IsWindow(HWND hwnd)
{
    // A handle that is not registered may still name another program's X window, which is wrapped
    // by asking.
    return GetWindowObject(hwnd) != nullptr || AdoptForeignWindow(hwnd) != nullptr;
}

BOOL WINAPI IsWindowVisible(HWND hwnd)
{
    auto w = GetWindowObject(hwnd);
    return w && IsVisibleChain(*w);
}

BOOL WINAPI IsWindowEnabled(HWND hwnd)
{
    auto w = GetWindowObject(hwnd);
    Lock lk(Mutex());
    // Looks at the window's own flag only; a disabled parent does not change the answer.
    return w && !(w->style & WS_DISABLED);
}

BOOL WINAPI IsIconic(HWND hwnd)
{
    auto w = GetWindowObject(hwnd);
    Lock lk(Mutex());
    return w && (w->style & WS_MINIMIZE);
}

BOOL WINAPI IsZoomed(HWND hwnd)
{
    auto w = GetWindowObject(hwnd);
    Lock lk(Mutex());
    return w && (w->style & WS_MAXIMIZE);
}

// Climbs from hwnd towards the root, so descendants at any depth count but a window is not its own
// child.
BOOL WINAPI IsChild(HWND parent, HWND hwnd)
{
    Lock lk(Mutex());
    auto w = GetWindowObject(hwnd);
    while (w && w->parent) {
        if (w->parent == parent)
            return TRUE;
        w = GetWindowObject(w->parent);
    }
    return FALSE;
}

HWND WINAPI GetDesktopWindow(void)
{
    return DesktopHandle();
}

HWND WINAPI GetParent(HWND hwnd)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return nullptr;
    Lock lk(Mutex());
    // The style decides which link is reported: a child gives its parent, a popup its owner, and
    // an overlapped window null even when it has an owner.
    if (w->style & WS_CHILD)
        return w->parent;
    if (w->style & WS_POPUP)
        return w->owner;
    return nullptr;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT flags)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || w->desktop)
        return nullptr;
    switch (flags) {
    case GA_PARENT: {
        Lock lk(Mutex());
        return w->parent ? w->parent : DesktopHandle();
    }
    case GA_ROOT:
        return RootOf(hwnd);
    case GA_ROOTOWNER: {
        // Climbs to the root, then to that window's owner, then to the owner's root, until there
        // is no further owner. For a control in a dialog owned by a main window this ends at the
        // main window.
        HWND h = RootOf(hwnd);
        for (;;) {
            auto o = GetWindowObject(h);
            if (!o || !o->owner)
                return h;
            h = RootOf(o->owner);
        }
    }
    default:
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND WINAPI SetParent(HWND hwnd, HWND newParent)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || w->desktop)
        return nullptr;
    if (newParent == DesktopHandle())
        newParent = nullptr;
    // Making a window the child of itself or of a descendant would close a loop, and walks up the
    // parents such as RootOf would never end.
    if (newParent && (newParent == hwnd || IsChild(hwnd, newParent) || !GetWindowOrFail(newParent)))
        return nullptr;
    Lock lk(Mutex());
    HWND old = w->parent ? w->parent : DesktopHandle();
    // Unlinked under the old parent and linked under the new one; with the parent changed first,
    // Unlink would search the wrong list and leave the handle behind.
    Unlink(*w);
    w->parent = newParent;
    LinkAtTop(*w);
    // Only a top-level window has an SDL window of its own here, so it is given up on becoming a
    // child and made again on becoming top-level.
    if (newParent && w->sdl) {
        DestroySdlWindow(*w);
    } else if (!newParent && !w->sdl && !w->messageOnly) {
        CreateSdlWindowFor(*w);
    }
    return old;
}

HWND WINAPI GetWindow(HWND hwnd, UINT cmd)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return nullptr;
    Lock lk(Mutex());
    auto& r = Reg();
    if (cmd == GW_CHILD) {
        // The desktop's children are the top-level windows, which is also how GetTopWindow finds
        // the first of them.
        const auto& list = w->desktop ? r.topLevel : w->children;
        return list.empty() ? nullptr : list.front();
    }
    if (cmd == GW_OWNER)
        return w->owner;
    if (w->desktop)
        return nullptr;
    const auto& list = SiblingList(*w);
    auto it = std::find(list.begin(), list.end(), hwnd);
    switch (cmd) {
    case GW_HWNDFIRST:
        return list.empty() ? nullptr : list.front();
    case GW_HWNDLAST:
        return list.empty() ? nullptr : list.back();
    case GW_HWNDNEXT:
        // Next means further down in Z order. At either end, or for a window in no list, the
        // result is null.
        return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return (it == list.end() || it == list.begin()) ? nullptr : *(it - 1);
    case GW_ENABLEDPOPUP:
        return nullptr;
    default:
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND WINAPI GetTopWindow(HWND hwnd)
{
    return GetWindow(hwnd ? hwnd : DesktopHandle(), GW_CHILD);
}

HWND WINAPI GetDlgItem(HWND dlg, int id)
{
    auto w = GetWindowOrFail(dlg);
    if (!w)
        return nullptr;
    Lock lk(Mutex());
    // Searches direct children only, in Z order, so with a repeated id the uppermost one wins.
    for (HWND c : w->children) {
        auto cw = GetWindowObject(c);
        if (cw && cw->id == id)
            return c;
    }
    SetLastErrorValue(ERROR_CONTROL_ID_NOT_FOUND_VALUE);
    return nullptr;
}

// Searches one level, in Z order, for a window that matches class and title, where null matches
// anything. Passing the last result as `after` continues behind it, which lets a caller go through
// all matches.
HWND WINAPI FindWindowExA(HWND parent, HWND after, LPCSTR cls, LPCSTR title)
{
    std::shared_ptr<WindowClass> wantClass;
    if (cls) {
        wantClass = FindClass(cls);
        if (!wantClass)
            return nullptr; // no window can have a class that does not exist
        // The desktop's windows are registered on demand, when a search names one of their
        // classes. This happens before the lock is taken and before the list is copied, so new
        // ones are already found by this search.
        if (wantClass->system && (!parent || parent == DesktopHandle()) && IsDesktopShellClass(wantClass->name))
            DiscoverDesktopShell();
    }
    Lock lk(Mutex());
    auto& r = Reg();
    std::vector<HWND> list;
    if (parent == HWND_MESSAGE) {
        for (auto& [h, w] : r.windows)
            if (w->messageOnly)
                list.push_back(h);
    } else if (!parent || parent == DesktopHandle()) {
        list = r.topLevel;
    } else {
        auto p = GetWindowOrFail(parent);
        if (!p)
            return nullptr;
        list = p->children;
    }
    auto it = list.begin();
    if (after) {
        it = std::find(list.begin(), list.end(), after);
        if (it == list.end())
            return nullptr;
        ++it;
    }
    for (; it != list.end(); ++it) {
        auto w = GetWindowObject(*it);
        if (!w || w->destroying)
            continue;
        // Compares the class object and not its name, so windows of a system class do not match a
        // program's class that took over the name.
        if (wantClass && w->cls != wantClass)
            continue;
        if (title && w->text != title)
            continue;
        return *it;
    }
    return nullptr;
}

HWND WINAPI FindWindowA(LPCSTR cls, LPCSTR title)
{
    return FindWindowExA(nullptr, nullptr, cls, title);
}

BOOL WINAPI EnumWindows(WNDENUMPROC fn, LPARAM lp)
{
    if (!fn)
        return FALSE;
    // Works on a copy and without the lock, since fn is program code that may destroy windows;
    // those gone meanwhile are skipped.
    for (HWND h : TopLevelWindows())
        if (IsWindow(h) && !fn(h, lp))
            break;
    return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp)
{
    if (!fn)
        return FALSE;
    if (!parent)
        return EnumWindows(fn, lp);
    std::vector<HWND> kids;
    {
        Lock lk(Mutex());
        auto w = GetWindowObject(parent);
        if (!w)
            return FALSE;
        kids = w->children;
    }
    // Goes depth first: each child is followed by its own descendants before the next sibling. A
    // FALSE from fn passes up through the recursion and ends the whole walk.
    for (HWND k : kids) {
        if (!IsWindow(k))
            continue;
        if (!fn(k, lp))
            return FALSE;
        if (!EnumChildWindows(k, fn, lp))
            return FALSE;
    }
    return TRUE;
}

// Returns whether the window was disabled before. WM_ENABLE is sent only on a real change and
// after the lock is released.
BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    bool wasDisabled;
    {
        Lock lk(Mutex());
        wasDisabled = w->style & WS_DISABLED;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    // Nothing changes when an enabled window is enabled or a disabled one disabled; in the first
    // case both sides are false.
    if (wasDisabled == !enable)
        return wasDisabled;
    if (!enable) {
        // A disabled window must not keep the keyboard, so focus on it or inside it is dropped
        // before it is told.
        HWND focus = FocusWindowNoLock();
        if (focus && (focus == hwnd || IsChild(hwnd, focus)))
            SetFocus(nullptr);
    }
    Deliver(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD pid)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    if (pid)
        *pid = static_cast<DWORD>(::getpid());
    return w->threadId;
}

BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    Lock lk(Mutex());
    // The window needs WS_EX_LAYERED first; without it the call fails and the stored alpha stays
    // as it was.
    if (!(w->exStyle & WS_EX_LAYERED)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & LWA_ALPHA) {
        w->alpha = alpha;
        if (w->sdl)
            SyncSdlGeometry(*w);
    }
    return TRUE;
}

HWND WINAPI WindowFromPoint(POINT pt)
{
    for (HWND h : TopLevelWindows()) {
        auto w = GetWindowObject(h);
        if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE))
            continue;
        Lock lk(Mutex());
        // Takes the uppermost visible window that holds the point, then goes on in its client
        // coordinates. A point on the caption has a negative y there, finds no child in that spot
        // and yields the window itself.
        if (pt.x >= w->rect.left && pt.x < w->rect.right && pt.y >= w->rect.top && pt.y < w->rect.bottom) {
            POINT o = ClientOriginOnScreen(*w);
            return ChildFromClientPoint(h, POINT { pt.x - o.x, pt.y - o.y }, nullptr);
        }
    }
    return nullptr;
}

} // extern "C"

namespace platform::user {

namespace {

// A termination signal closes the program as the end of the session does on
// Windows: its main window (its oldest window of its own, visible ones
// first, not owned by another, whose parent if any belongs to another
// program or the desktop) gets WM_CLOSE on its thread. Runs on the signal
// watcher's thread; a lock held by a stuck thread makes it give up.
bool CloseForSignal(int)
{
    Lock lk(Mutex(), std::defer_lock);
    // Tries up to 200 times with 5 ms between, about one second in all, instead of waiting without
    // end.
    for (int i = 0; i < 200 && !lk.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!lk.owns_lock())
        return false;
    HWND target = nullptr;
    bool targetVisible = false;
    // The map is ordered by handle and NewHandle counts upwards, so until the numbers start over
    // the first match is the oldest window.
    for (auto& [h, w] : Reg().windows) {
        if (w->desktop || w->foreign || w->shell || w->messageOnly || w->destroying || !w->threadId || w->owner)
            continue;
        if (w->parent) {
            auto parent = GetWindowObject(w->parent);
            if (parent && !parent->foreign && !parent->shell)
                continue;
        }
        const bool visible = w->style & WS_VISIBLE;
        // A later window replaces the choice only when it is visible and the current one is not,
        // so the oldest visible window wins and a hidden one serves as fallback.
        if (!target || (visible && !targetVisible)) {
            target = h;
            targetVisible = visible;
        }
    }
    // Posted and not sent, so the watcher does not wait for the window's thread. False tells the
    // caller that no close request went out.
    return target && PostToWindow(target, WM_CLOSE, 0, 0);
}

// Registers the handler during static initialisation; the comma expression exists to give the
// constant a value.
[[maybe_unused]] const bool g_CloseOnSignal = (platform::kernel::SetCloseRequest(&CloseForSignal), true);

} // namespace

void OnSdlWindowMoved(HWND hwnd, int x, int y)
{
    RECT nr;
    {
        Lock lk(Mutex());
        auto w = GetWindowObject(hwnd);
        if (!w || (w->style & WS_MINIMIZE))
            return;
        RECT in = NonClientInsets(w->style, w->exStyle, false);
        nr = w->rect;
        // SDL reports the client origin while the stored rectangle includes the frame. With insets
        // 8 and 31, a report of 108, 131 puts the window's corner at 100, 100.
        OffsetRect(&nr, x - in.left - nr.left, y - in.top - nr.top);
        // A report that matches the stored place ends here, so moves the layer made itself are not
        // announced a second time.
        if (EqualRect(&nr, &w->rect))
            return;
        w->rect = nr;
    }
    if (GetWindowObject(hwnd))
        Deliver(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
}

void OnSdlWindowResized(HWND hwnd, int cx, int cy)
{
    // A size the program did not give: another client of the X server can
    // make our window any size up to 32767 x 32767, and the GL driver's
    // buffers follow the window (16384 x 16384 took the show 1.1 GB,
    // 32767 x 32767 ended it in Xlib). Past the screen (as far as Windows
    // lets a window be dragged) the window goes back to its own size.
    const int maxWidth = GetSystemMetrics(SM_CXMAXTRACK), maxHeight = GetSystemMetrics(SM_CYMAXTRACK);
    UINT kind;
    {
        Lock lk(Mutex());
        auto w = GetWindowObject(hwnd);
        if (!w || (w->style & WS_MINIMIZE))
            return;
        SIZE s = ClientSize(*w);
        // The same for sizes: a report of the size already stored sends no WM_SIZE.
        if (s.cx == cx && s.cy == cy)
            return;
        if ((cx > maxWidth || cy > maxHeight) && w->sdl) {
            // An X window cannot be 0 wide or high, so an empty client area is asked for as 1.
            ResizeXWindow(w->sdl, s.cx > 0 ? s.cx : 1, s.cy > 0 ? s.cy : 1);
            return;
        }
        // Adding the difference keeps the frame as it is: a client going from 784 x 561 to 800 x
        // 600 moves the right edge by 16 and the bottom edge by 39.
        w->rect.right += cx - s.cx;
        w->rect.bottom += cy - s.cy;
        InvalidateClient(*w, nullptr, true);
        kind = (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    }
    Deliver(hwnd, WM_SIZE, kind, MAKELPARAM(cx, cy));
}

void OnSdlWindowState(HWND hwnd, UINT kind)
{
    SIZE s {};
    {
        Lock lk(Mutex());
        auto w = GetWindowObject(hwnd);
        if (!w)
            return;
        DWORD before = w->style & (WS_MINIMIZE | WS_MAXIMIZE);
        // Both bits are cleared before one is set, so a window is never stored as minimised and
        // maximised at once; any other kind means normal.
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        if (kind == SIZE_MINIMIZED)
            w->style |= WS_MINIMIZE;
        else if (kind == SIZE_MAXIMIZED)
            w->style |= WS_MAXIMIZE;
        // ShowWindow sets the same bits before SDL reports back, so a state already stored sends
        // no second WM_SIZE.
        if (before == (w->style & (WS_MINIMIZE | WS_MAXIMIZE)))
            return;
        // A minimised window is reported with size 0 x 0, the value s starts with.
        if (kind != SIZE_MINIMIZED)
            s = ClientSize(*w);
    }
    Deliver(hwnd, WM_SIZE, kind, MAKELPARAM(s.cx, s.cy));
}

} // namespace platform::user
