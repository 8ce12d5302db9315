// Default message handling and painting (update regions, WM_PAINT).
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <SDL2/SDL.h>

#include <algorithm>

namespace platform::user {

// Keeps a window's update area as one rectangle with an erase flag and a separate request for a
// paint without an area, and answers the messages a window procedure leaves to the system.
// InvalidateRect and RedrawWindow add to that state, ValidateRect takes from it and BeginPaint
// empties it, while holding the lock of Mutex(). NeedsPaint turns the state into the decision on
// which PaintNow calls the window procedure with WM_PAINT. Calls into window procedures are made
// after the lock is released, with the values they need copied out first.
void InvalidateClient(Window& w, const RECT* rc, bool erase)
{
    SIZE s = ClientSize(w);
    RECT client { 0, 0, s.cx, s.cy };
    RECT r = client;
    // The rectangle is cut to the client area: in a client of 100 by 80, {90,70,120,90} becomes
    // {90,70,100,80}, and one wholly outside changes nothing.
    if (rc && !IntersectRect(&r, rc, &client))
        return;
    if (!rc && IsRectEmpty(&client)) {
        // A window without a client area still gets its WM_PAINT.
        w.internalPaint = true;
        return;
    }
    // Two distant rectangles grow into the one around both: {0,0,10,10} and {50,50,60,60} give
    // {0,0,60,60}, so the space between is painted too.
    if (w.invalid)
        UnionRect(&w.invalidRect, &w.invalidRect, &r);
    else
        w.invalidRect = r;
    w.invalid = true;
    // An earlier request to erase stays in force when a later call comes without one.
    if (erase)
        w.erase = true;
    if (auto q = QueueOf(w.threadId))
        WakeQueue(*q);
}

// Reads the flags without locking, so the caller holds Mutex(), as PaintNow does. A hidden window
// keeps its flags and is due again once it shows.
bool NeedsPaint(const Window& w)
{
    return (w.invalid || w.internalPaint) && !w.destroying && !w.desktop && IsVisibleChain(w);
}

namespace {

void Validate(Window& w, const RECT* rc)
{
    // Without a rectangle the request for an empty paint goes too; a rectangle that covers the
    // whole area, below, leaves that request standing.
    if (!rc) {
        w.invalid = false;
        w.erase = false;
        w.internalPaint = false;
        w.invalidRect = RECT {};
        return;
    }
    if (!w.invalid)
        return;
    // The update area is kept as one rectangle: a validated rectangle that
    // covers it in full or across one side shrinks it.
    RECT cur = w.invalidRect;
    RECT inter;
    if (!IntersectRect(&inter, &cur, rc))
        return;
    if (EqualRect(&inter, &cur)) {
        w.invalid = false;
        w.erase = false;
        w.invalidRect = RECT {};
        return;
    }
    // A full-height strip at one side is cut off: {0,0,100,50} less {0,0,30,50} leaves
    // {30,0,100,50}. A strip in the middle or a corner changes nothing, as the rest would not be
    // one rectangle.
    if (inter.top == cur.top && inter.bottom == cur.bottom) {
        if (inter.left == cur.left)
            cur.left = inter.right;
        else if (inter.right == cur.right)
            cur.right = inter.left;
    } else if (inter.left == cur.left && inter.right == cur.right) {
        if (inter.top == cur.top)
            cur.top = inter.bottom;
        else if (inter.bottom == cur.bottom)
            cur.bottom = inter.top;
    }
    w.invalidRect = cur;
}

// Paints at once, past the message queue. A window of another thread is left alone here, because
// its procedure has to run on its own thread.
void PaintNow(HWND hwnd)
{
    auto w = GetWindowObject(hwnd);
    if (!w)
        return;
    bool need;
    {
        Lock lk(Mutex());
        need = NeedsPaint(*w);
    }
    if (need && w->threadId == CurrentThreadId())
        CallProc(hwnd, WM_PAINT, 0, 0);
}

LRESULT HitTest(HWND hwnd, POINT screen)
{
    Lock lk(Mutex());
    auto w = GetWindowObject(hwnd);
    if (!w)
        return HTNOWHERE;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    if (!PtInRect(&wr, screen))
        return HTNOWHERE;
    POINT o = ClientOriginOnScreen(*w);
    SIZE s = ClientSize(*w);
    RECT client { o.x, o.y, o.x + s.cx, o.y + s.cy };
    if (PtInRect(&client, screen))
        return HTCLIENT;
    // WS_CAPTION is made of two style bits, so both must be set; a window with a plain border has
    // one of them. Points above the client area but beyond its sides count as border.
    if ((w->style & WS_CAPTION) == WS_CAPTION && screen.y < client.top && screen.x >= client.left
        && screen.x < client.right)
        return HTCAPTION;
    return HTBORDER;
}

} // namespace
} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!proc)
        return 0;
    return proc(hwnd, msg, wParam, lParam);
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto w = GetWindowObject(hwnd);
    if (!w)
        return 0;
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // An integer resource id in place of the name is no pointer and must not be read as text.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
            Lock lk(Mutex());
            w->text = cs->lpszName;
            if (w->sdl)
                SyncSdlGeometry(*w);
        }
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system itself: 0xF061 still means
        // SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Goes through the window procedure as WM_CLOSE, so the program can ask the user or
            // refuse before the window is destroyed.
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam tells that Alt is held. The command goes to the root window, so Alt+F4
        // in a child closes the whole window.
        if (wParam == VK_F4 && (lParam & (1 << 29)))
            SendMessageA(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_PRINT: {
        // The window's background and client area into the DC, the client
        // area at its place in the window when the frame is asked for too.
        // Child windows are not drawn.
        if ((lParam & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd))
            return 0;
        HDC dc = reinterpret_cast<HDC>(wParam);
        POINT shift {};
        if (lParam & PRF_NONCLIENT) {
            Lock lk(Mutex());
            const RECT in = NonClientInsets(w->style, w->exStyle, false);
            shift = POINT { in.left, in.top };
        }
        // SetDcOrigin returns the origin it replaces; this first call serves to read it, so the
        // shift can be added to it and undone afterwards.
        const POINT before = SetDcOrigin(dc, POINT {});
        SetDcOrigin(dc, POINT { before.x + shift.x, before.y + shift.y });
        if (lParam & PRF_ERASEBKGND)
            CallProc(hwnd, WM_ERASEBKGND, wParam, 0);
        if (lParam & PRF_CLIENT)
            CallProc(hwnd, WM_PRINTCLIENT, wParam, lParam);
        SetDcOrigin(dc, before);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush;
        {
            Lock lk(Mutex());
            brush = w->cls ? w->cls->background : nullptr;
        }
        // The 0 tells the sender that nothing was erased; BeginPaint then reports fErase as TRUE.
        if (!brush)
            return 0;
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
        return 1;
    }
    case WM_SETCURSOR: {
        // The parent is asked first, and its TRUE ends the matter, so a parent can set the cursor
        // over its children.
        HWND parent = GetParent(hwnd);
        if (parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)
            && SendMessageA(parent, WM_SETCURSOR, wParam, lParam))
            return TRUE;
        if (LOWORD(lParam) == HTCLIENT) {
            HCURSOR c;
            {
                Lock lk(Mutex());
                c = w->cls ? w->cls->cursor : nullptr;
            }
            if (c) {
                SetCursor(c);
                return TRUE;
            }
        }
        return FALSE;
    }
    case WM_NCHITTEST:
        // The halves are signed, since a screen left of or above the main one has negative
        // coordinates: 0xFFF6 is -10.
        return HitTest(hwnd, POINT { static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)) });
    case WM_MOUSEACTIVATE: {
        HWND parent = GetParent(hwnd);
        if (parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
            LRESULT r = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam);
            if (r)
                return r;
        }
        return MA_ACTIVATE;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd))
            SetFocus(hwnd);
        return 0;
    case WM_NCACTIVATE:
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint empties the update area even though nothing is drawn; without it the window
        // would stay due for painting.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_WINDOWPOSCHANGED: {
        auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!wp)
            return 0;
        // WM_MOVE and WM_SIZE come from here, so a window procedure that keeps WM_WINDOWPOSCHANGED
        // to itself does not get them from this code.
        if (!(wp->flags & SWP_NOMOVE)) {
            POINT o;
            {
                Lock lk(Mutex());
                RECT in = NonClientInsets(w->style, w->exStyle, false);
                o = POINT { w->rect.left + in.left, w->rect.top + in.top };
            }
            CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
        }
        if (!(wp->flags & SWP_NOSIZE)) {
            SIZE s;
            WPARAM kind;
            {
                Lock lk(Mutex());
                s = ClientSize(*w);
                kind = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED
                    : (w->style & WS_MAXIMIZE)  ? SIZE_MAXIMIZED
                                                : SIZE_RESTORED;
            }
            CallProc(hwnd, WM_SIZE, kind, MAKELPARAM(s.cx, s.cy));
        }
        return 0;
    }
    case WM_SETTEXT: {
        Lock lk(Mutex());
        auto* text = reinterpret_cast<const char*>(lParam);
        w->text = text ? text : "";
        if (w->sdl)
            SyncSdlGeometry(*w);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* buf = reinterpret_cast<char*>(lParam);
        if (!buf || wParam == 0)
            return 0;
        Lock lk(Mutex());
        // One byte is kept for the terminator: with wParam 5, "Window" is copied as "Wind" and 4
        // is returned.
        size_t n = std::min<size_t>(w->text.size(), static_cast<size_t>(wParam) - 1);
        std::memcpy(buf, w->text.data(), n);
        buf[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        Lock lk(Mutex());
        return static_cast<LRESULT>(w->text.size());
    }
    case WM_SETICON: {
        Lock lk(Mutex());
        HICON& slot = (wParam == ICON_BIG) ? w->iconBig : w->iconSmall;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        // The big icon, or the small one when there is no big one, goes to the window system.
        HICON shown = w->iconBig ? w->iconBig : w->iconSmall;
        int iw, ih;
        std::vector<uint32_t> px;
        if (w->sdl && shown && IconPixels(shown, &iw, &ih, &px)) {
            // The surface uses the memory of px without copying it, so px has to outlive the
            // surface.
            SDL_Surface* s = SDL_CreateRGBSurfaceFrom(
                px.data(), iw, ih, 32, iw * 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
            if (s) {
                SDL_SetWindowIcon(w->sdl, s);
                SDL_FreeSurface(s);
            }
        }
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        Lock lk(Mutex());
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    }
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
        return TRUE;
    default:
        return 0;
    }
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rc, BOOL erase)
{
    if (!hwnd || hwnd == DesktopHandle()) {
        // The whole screen: every window of the process.
        std::vector<HWND> all;
        {
            Lock lk(Mutex());
            for (HWND h : TopLevelWindows())
                all.push_back(h);
        }
        // The handles were copied and the lock released, as RedrawWindow takes it again. The given
        // rectangle is not used here: the windows are invalidated whole.
        for (HWND h : all)
            RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | (erase ? RDW_ERASE : 0));
        return TRUE;
    }
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    Lock lk(Mutex());
    InvalidateClient(*w, rc, erase);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rc)
{
    // As in Win32, a null window means the opposite of validating: all windows are invalidated and
    // erased.
    if (!hwnd)
        return InvalidateRect(nullptr, nullptr, TRUE);
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    Lock lk(Mutex());
    Validate(*w, rc);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rc, HRGN, UINT flags)
{
    if (!hwnd || hwnd == DesktopHandle()) {
        for (HWND h : TopLevelWindows())
            RedrawWindow(h, rc, nullptr, flags | RDW_ALLCHILDREN);
        return TRUE;
    }
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    std::vector<HWND> kids;
    {
        Lock lk(Mutex());
        // RDW_NOERASE wins over RDW_ERASE, and further down it also drops an erase asked for
        // earlier.
        if (flags & RDW_INVALIDATE)
            InvalidateClient(*w, rc, (flags & RDW_ERASE) && !(flags & RDW_NOERASE));
        if (flags & RDW_VALIDATE)
            Validate(*w, rc);
        if (flags & RDW_INTERNALPAINT)
            w->internalPaint = true;
        if (flags & RDW_NOINTERNALPAINT)
            w->internalPaint = false;
        if (flags & RDW_NOERASE)
            w->erase = false;
        if ((flags & RDW_ALLCHILDREN) && !(flags & RDW_NOCHILDREN))
            kids = w->children;
    }
    if (flags & RDW_ERASENOW) {
        bool erase;
        {
            Lock lk(Mutex());
            erase = w->erase;
            w->erase = false;
        }
        if (erase && w->threadId == CurrentThreadId()) {
            HDC dc = GetDC(hwnd);
            CallProc(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            ReleaseDC(hwnd, dc);
        }
    }
    // Children are invalidated whole and without painting yet. The window itself paints first
    // below and its children after it, so that its background does not cover them.
    for (HWND k : kids)
        RedrawWindow(k, nullptr, nullptr, flags & ~RDW_UPDATENOW);
    if (flags & RDW_UPDATENOW) {
        PaintNow(hwnd);
        if ((flags & RDW_ALLCHILDREN) && !(flags & RDW_NOCHILDREN))
            for (HWND k : kids)
                RedrawWindow(k, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hwnd)
{
    if (!GetWindowOrFail(hwnd))
        return FALSE;
    PaintNow(hwnd);
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rc, BOOL)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    Lock lk(Mutex());
    // Reports the area and leaves it as it is; with nothing invalid the rectangle is empty and the
    // answer is FALSE.
    if (rc)
        *rc = w->invalid ? w->invalidRect : RECT {};
    return w->invalid;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w || !ps)
        return nullptr;
    bool erase;
    RECT paint;
    {
        // The state is taken and cleared before any drawing, so an InvalidateRect made during the
        // paint counts as new and leads to another WM_PAINT.
        Lock lk(Mutex());
        erase = w->erase;
        paint = w->invalid ? w->invalidRect : RECT {};
        w->invalid = false;
        w->erase = false;
        w->internalPaint = false;
        w->invalidRect = RECT {};
    }
    std::memset(ps, 0, sizeof(*ps));
    HDC dc = CreateDcFor(hwnd, true);
    ps->hdc = dc;
    ps->rcPaint = paint;
    // fErase is TRUE when the window procedure did not erase, which leaves the background to the
    // code that paints.
    if (erase)
        ps->fErase = CallProc(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* ps)
{
    if (ps && ps->hdc)
        ReleaseDcObject(ps->hdc);
    return TRUE;
}

} // extern "C"
