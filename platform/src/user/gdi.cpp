// The little GDI that windows need: device contexts that name a window,
// brushes, system colours and rectangle arithmetic.
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <algorithm>
#include <map>
#include <utility>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

// Keeps the tables behind DC and brush handles and answers the GDI calls that use them. A DC
// handle is a number looked up in a map, while a brush, pen, font or palette handle is the address
// of a GdiObject, so a handle is checked against the tables before it is dereferenced. CreateDcFor
// registers a DC, selection and origin calls change its entry, and ReleaseDC or ReleaseDcObject
// removes it. The DC map is read and changed under Mutex(), which some functions take again
// through their callees, so it has to be recursive.
struct GdiObject {
    // The order matters: SelectDrawingObject uses the kind as the index into DcObject::selected,
    // so Brush is slot 0 and Palette slot 3.
    enum Kind { Brush, Pen, Font, Palette } kind;
    COLORREF color;
    bool stock;
    // A null brush is valid to pass but has no colour: BrushColor fails for it.
    bool null;
};

struct DcObject {
    HWND hwnd = nullptr;
    bool paint = false;
    bool memory = false;
    HBITMAP bitmap = nullptr; // memory DCs: the selected bitmap
    HGDIOBJ selected[4] {}; // brush, pen, font, palette (remembered only)
    POINT origin {}; // added to every destination coordinate
};

struct GdiState {
    std::map<HDC, DcObject> dcs;
    // Grows by 4 for each DC and is not wound back on release, so a stale handle does not come to
    // name a newer DC.
    uintptr_t nextDc = 0x2D0000;
    GdiObject stock[20];
    GdiObject sysBrushes[31];
    COLORREF sysColors[31];
    // Owns the brushes made by CreateSolidBrush. The key is the handle itself, so a lookup
    // compares addresses without reading through an unknown one.
    std::map<GdiObject*, std::unique_ptr<GdiObject>> created;
};

// Classic Windows default scheme.
constexpr COLORREF kDefaultColors[31]
    = { 0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
          0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
          0xE3E3E3, 0x000000, 0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0 };

GdiState& State()
{
    // Allocated once and not freed, so the addresses given out as stock and system brush handles
    // stay valid until the process ends.
    static GdiState* s = [] {
        auto* st = new GdiState;
        const COLORREF brushColors[] = { 0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0 };
        for (int i = 0; i < 20; ++i) {
            // Font is the starting kind; the branches below change the entries that are something
            // else.
            GdiObject o { GdiObject::Font, 0, true, false };
            if (i <= NULL_BRUSH) {
                o.kind = GdiObject::Brush;
                o.color = brushColors[i];
                o.null = i == NULL_BRUSH;
            } else if (i >= WHITE_PEN && i <= NULL_PEN) {
                o.kind = GdiObject::Pen;
                o.color = i == WHITE_PEN ? 0xFFFFFF : 0;
                o.null = i == NULL_PEN;
            } else if (i == DC_BRUSH) {
                o.kind = GdiObject::Brush;
                o.color = 0xFFFFFF;
            } else if (i == DC_PEN) {
                o.kind = GdiObject::Pen;
            } else if (i == DEFAULT_PALETTE) {
                o.kind = GdiObject::Palette;
            }
            st->stock[i] = o;
        }
        for (int i = 0; i < 31; ++i) {
            st->sysColors[i] = kDefaultColors[i];
            st->sysBrushes[i] = GdiObject { GdiObject::Brush, kDefaultColors[i], true, false };
        }
        return st;
    }();
    return *s;
}

} // namespace

HDC CreateDcFor(HWND hwnd, bool paint)
{
    Lock lk(Mutex());
    auto& s = State();
    HDC dc = reinterpret_cast<HDC>(s.nextDc);
    s.nextDc += 4;
    DcObject o;
    o.hwnd = hwnd;
    o.paint = paint;
    o.selected[0] = &s.stock[WHITE_BRUSH];
    o.selected[1] = &s.stock[BLACK_PEN];
    o.selected[2] = &s.stock[SYSTEM_FONT];
    o.selected[3] = &s.stock[DEFAULT_PALETTE];
    s.dcs[dc] = o;
    return dc;
}

HDC CreateMemoryDc()
{
    Lock lk(Mutex());
    // The lock is already held here, so no other thread can look up the DC before it is marked as
    // a memory DC and has its bitmap.
    HDC dc = CreateDcFor(nullptr, false);
    auto& o = State().dcs[dc];
    o.memory = true;
    o.bitmap = StockMonoBitmap();
    return dc;
}

void ReleaseDcObject(HDC dc)
{
    Lock lk(Mutex());
    auto& dcs = State().dcs;
    auto it = dcs.find(dc);
    if (it == dcs.end())
        return;
    // This has to come before the erase, which destroys the entry holding the bitmap handle.
    if (it->second.memory)
        ForgetBitmapSelection(it->second.bitmap);
    dcs.erase(it);
}

bool DescribeDc(HDC dc, DcDescription* out)
{
    Lock lk(Mutex());
    auto& dcs = State().dcs;
    auto it = dcs.find(dc);
    if (it == dcs.end())
        return false;
    out->hwnd = it->second.hwnd;
    out->memory = it->second.memory;
    out->bitmap = it->second.bitmap;
    out->origin = it->second.origin;
    return true;
}

bool SetDcBitmap(HDC dc, HBITMAP bitmap)
{
    Lock lk(Mutex());
    auto& dcs = State().dcs;
    auto it = dcs.find(dc);
    // Window DCs have no bitmap to replace, so they fail just as unknown handles do.
    if (it == dcs.end() || !it->second.memory)
        return false;
    it->second.bitmap = bitmap;
    return true;
}

POINT SetDcOrigin(HDC dc, POINT origin)
{
    Lock lk(Mutex());
    auto& dcs = State().dcs;
    auto it = dcs.find(dc);
    if (it == dcs.end())
        return POINT {};
    // Returns the former origin, so a caller can shift the DC for a while and then put it back.
    return std::exchange(it->second.origin, origin);
}

bool BrushColor(HBRUSH brush, COLORREF* colour)
{
    Lock lk(Mutex());
    if (!BrushIsValid(brush))
        return false;
    const uintptr_t v = reinterpret_cast<uintptr_t>(brush);
    // Small values are a system colour index plus one, not addresses: 6 reads sysColors[5]. They
    // must be handled before the cast below.
    if (v >= 1 && v <= 31) {
        *colour = State().sysColors[v - 1];
        return true;
    }
    auto* o = reinterpret_cast<GdiObject*>(brush);
    if (o->null)
        return false;
    *colour = o->color;
    return true;
}

HGDIOBJ SelectDrawingObject(HDC dc, HGDIOBJ h)
{
    Lock lk(Mutex());
    auto& s = State();
    auto it = s.dcs.find(dc);
    if (it == s.dcs.end())
        return nullptr;
    auto* o = static_cast<GdiObject*>(h);
    // The address must match a created, stock or system object before its kind is read; a null or
    // foreign handle ends in nullptr.
    bool known = s.created.count(o) > 0;
    for (auto& st : s.stock)
        known = known || &st == o;
    for (auto& sb : s.sysBrushes)
        known = known || &sb == o;
    if (!known)
        return nullptr;
    // Only the slot of the same kind changes: selecting a brush returns the previous brush and
    // leaves the pen alone.
    return std::exchange(it->second.selected[int(o->kind)], h);
}

HWND WindowOfDc(HDC dc)
{
    Lock lk(Mutex());
    auto& dcs = State().dcs;
    auto it = dcs.find(dc);
    return it == dcs.end() ? nullptr : it->second.hwnd;
}

bool BrushIsValid(HBRUSH brush)
{
    Lock lk(Mutex());
    auto& s = State();
    auto* o = reinterpret_cast<GdiObject*>(brush);
    uintptr_t v = reinterpret_cast<uintptr_t>(brush);
    if (v >= 1 && v <= 31)
        return true; // COLOR_x + 1
    for (auto& st : s.stock)
        if (&st == o)
            return st.kind == GdiObject::Brush;
    for (auto& sb : s.sysBrushes)
        if (&sb == o)
            return true;
    // The count comes first, so the kind is read only through an address known to be alive.
    return s.created.count(o) && o->kind == GdiObject::Brush;
}

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

HGDIOBJ WINAPI GetStockObject(int i)
{
    // Index 9 is a gap in the Windows numbering, between NULL_PEN (8) and OEM_FIXED_FONT (10).
    if (i < 0 || i >= 20 || i == 9)
        return nullptr;
    return &State().stock[i];
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color)
{
    Lock lk(Mutex());
    auto o = std::make_unique<GdiObject>(GdiObject { GdiObject::Brush, color & 0xFFFFFF, false, false });
    // Taken before the move, which leaves the unique_ptr empty.
    auto* raw = o.get();
    State().created[raw] = std::move(o);
    return reinterpret_cast<HBRUSH>(raw);
}

BOOL WINAPI DeleteObject(HGDIOBJ h)
{
    // Bitmaps are tried first: a positive result means deleted, a negative one busy, and zero lets
    // the handle go on to the tables here.
    if (const int bitmap = DeleteBitmapObject(h)) {
        if (bitmap > 0)
            return TRUE;
        SetLastErrorValue(ERROR_BUSY); // still selected into a DC
        return FALSE;
    }
    Lock lk(Mutex());
    auto& s = State();
    auto* o = static_cast<GdiObject*>(h);
    for (auto& st : s.stock)
        if (&st == o)
            return TRUE; // stock objects are never deleted
    if (!s.created.erase(o)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetSysColor(int index)
{
    if (index < 0 || index > 30)
        return 0;
    Lock lk(Mutex());
    return State().sysColors[index];
}

HBRUSH WINAPI GetSysColorBrush(int index)
{
    if (index < 0 || index > 30)
        return nullptr;
    return reinterpret_cast<HBRUSH>(&State().sysBrushes[index]);
}

BOOL WINAPI SetSysColors(int n, const INT* which, const COLORREF* colors)
{
    if (n < 0 || (n > 0 && (!which || !colors))) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        Lock lk(Mutex());
        auto& s = State();
        for (int i = 0; i < n; ++i) {
            // A bad index is skipped without failing the call; the other entries still apply.
            if (which[i] < 0 || which[i] > 30)
                continue;
            s.sysColors[which[i]] = colors[i] & 0xFFFFFF;
            // The brush is recoloured in place, so handles already obtained from GetSysColorBrush
            // show the new colour.
            s.sysBrushes[which[i]].color = colors[i] & 0xFFFFFF;
        }
    }
    // The lock's scope has ended, so window procedures reached by these messages do not run under
    // it.
    for (HWND h : TopLevelWindows())
        SendNotifyMessageA(h, WM_SYSCOLORCHANGE, 0, 0);
    return TRUE;
}

HDC WINAPI GetDC(HWND hwnd)
{
    // A null window is accepted and gives a DC that names no window.
    if (hwnd && !GetWindowOrFail(hwnd))
        return nullptr;
    return CreateDcFor(hwnd, false);
}

HDC WINAPI GetWindowDC(HWND hwnd)
{
    return GetDC(hwnd);
}

int WINAPI ReleaseDC(HWND, HDC dc)
{
    Lock lk(Mutex());
    auto& s = State();
    auto it = s.dcs.find(dc);
    // Paint DCs are refused here and stay registered; ReleaseDcObject removes a DC of either sort.
    if (it == s.dcs.end() || it->second.paint)
        return 0;
    s.dcs.erase(it);
    return 1;
}

HWND WINAPI WindowFromDC(HDC dc)
{
    Lock lk(Mutex());
    auto& s = State();
    auto it = s.dcs.find(dc);
    return it == s.dcs.end() ? nullptr : it->second.hwnd;
}

int WINAPI FillRect(HDC dc, const RECT* rc, HBRUSH brush)
{
    // A window's own painting goes through OpenGL or GTK here, so on its DC
    // the call only checks its arguments, with the same results as on
    // Windows; memory DCs are filled.
    Lock lk(Mutex());
    auto it = State().dcs.find(dc);
    if (it == State().dcs.end() || !rc || !BrushIsValid(brush))
        return 0;
    COLORREF colour = 0;
    // With a null brush BrushColor fails, so nothing is filled, yet the call still returns 1.
    if (it->second.memory && BrushColor(brush, &colour))
        FillMemoryDc(dc, *rc, colour);
    return 1;
}

BOOL WINAPI SetRect(LPRECT r, int l, int t, int rt, int b)
{
    if (!r)
        return FALSE;
    *r = RECT { l, t, rt, b };
    return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT r)
{
    if (!r)
        return FALSE;
    *r = RECT {};
    return TRUE;
}

BOOL WINAPI CopyRect(LPRECT d, const RECT* s)
{
    if (!d || !s)
        return FALSE;
    *d = *s;
    return TRUE;
}

BOOL WINAPI IsRectEmpty(const RECT* r)
{
    // Inverted rectangles count as empty too, and so does a null pointer.
    return !r || r->right <= r->left || r->bottom <= r->top;
}

BOOL WINAPI PtInRect(const RECT* r, POINT p)
{
    // The right and bottom edges are outside: {0, 0, 10, 10} contains (9, 9) but not (10, 9).
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy)
{
    if (!r)
        return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}

BOOL WINAPI InflateRect(LPRECT r, int dx, int dy)
{
    if (!r)
        return FALSE;
    // Each side moves, so the width changes by twice dx: {10, 10, 20, 20} inflated by 2 becomes
    // {8, 8, 22, 22}. A negative amount can invert the rectangle: by -6, left is 16 and right 14.
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}

BOOL WINAPI IntersectRect(LPRECT d, const RECT* a, const RECT* b)
{
    if (!d || !a || !b)
        return FALSE;
    // Built in a local so that d may be a or b. {0, 0, 10, 10} and {5, 5, 20, 20} give {5, 5, 10,
    // 10}; rectangles that only share an edge give an empty result, stored as all zeros.
    RECT r { std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
        std::min(a->bottom, b->bottom) };
    if (IsRectEmpty(&r)) {
        *d = RECT {};
        return FALSE;
    }
    *d = r;
    return TRUE;
}

BOOL WINAPI UnionRect(LPRECT d, const RECT* a, const RECT* b)
{
    if (!d || !a || !b)
        return FALSE;
    // An empty rectangle adds nothing, wherever it lies: {0, 0, 0, 0} with {5, 5, 9, 9} gives {5,
    // 5, 9, 9}, not a box stretched to the origin.
    if (IsRectEmpty(a)) {
        *d = IsRectEmpty(b) ? RECT {} : *b;
        return !IsRectEmpty(d);
    }
    if (IsRectEmpty(b)) {
        *d = *a;
        return TRUE;
    }
    *d = RECT { std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
        std::max(a->bottom, b->bottom) };
    return TRUE;
}

BOOL WINAPI EqualRect(const RECT* a, const RECT* b)
{
    // Coordinates are compared as they stand, so two empty rectangles at different places are
    // unequal, and two null pointers give FALSE.
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

} // extern "C"
