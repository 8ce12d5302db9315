// Bitmaps of 1, 24 or 32 bits per pixel (DIB sections of 24 or 32 bits,
// whose pixels live in memory the program writes to), memory device
// contexts that draw into them, the copies between device contexts (BitBlt,
// TransparentBlt; a window's DC reads and writes the X window behind it),
// reading and writing DIB rows, and icons or cursors made of mask and
// colour bitmaps (CreateIconIndirect, GetIconInfo).
#include "user/sdl_bridge.h"
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

// Longest side accepted for any bitmap. Two such sides of four-byte pixels come to 1 GiB, so
// offsets fit a size_t and coordinates fit an int with room to spare.
constexpr int MaxSide = 16384;

// One bitmap of either kind. `dib` decides which store holds the pixels: `rgb` for device bitmaps,
// `bits` for DIB sections; the other stays empty. Get and Set hide the difference, so code that
// moves pixels should go through them.
struct BitmapObject {
    int width = 0;
    int height = 0;
    int bpp = 1; // 1, 24 or 32
    // Device bitmaps: top row first, 0x00RRGGBB (32 bits keep their top
    // byte); 1-bit pixels are 0x000000 or 0xFFFFFF.
    std::vector<uint32_t> rgb;
    // DIB sections: the program's own rows, DWORD-aligned.
    bool dib = false;
    bool topDown = false;
    // Bytes from one DIB row to the next, padding included; device bitmaps leave it 0.
    size_t stride = 0;
    std::vector<uint8_t> bits;
    // The memory DC that holds this bitmap, or null. While it is set the bitmap cannot be deleted
    // or selected into another DC.
    HDC selectedInto = nullptr;
    bool stock = false;

    // Address of a DIB pixel, with y counted from the top of the picture. Rows stored bottom-up
    // are flipped here: with height 4, y = 0 is stored row 3. It needs whole bytes per pixel, so
    // it serves 24 and 32 bits only.
    uint8_t* PixelAddress(int x, int y)
    {
        const size_t row = size_t(topDown ? y : height - 1 - y);
        return bits.data() + row * stride + size_t(x) * size_t(bpp / 8);
    }
    // Reads a pixel as 0x00RRGGBB, plus the top byte at 32 bits. Neither Get nor Set checks x and
    // y, so callers must clip to width and height first.
    uint32_t Get(int x, int y)
    {
        if (!dib)
            return rgb[size_t(y) * size_t(width) + size_t(x)];
        const uint8_t* p = PixelAddress(x, y);
        // DIB bytes lie blue, green, red in memory, so the first byte becomes the low one.
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        if (bpp == 32)
            v |= uint32_t(p[3]) << 24;
        return v;
    }
    // Stores a pixel after reducing it to this bitmap's depth, which is how copies between bitmaps
    // of different depths are converted.
    void Set(int x, int y, uint32_t v)
    {
        if (bpp == 1)
            v = (v & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFF : 0; // white stays white, all else is black
        else if (bpp == 24)
            v &= 0xFFFFFF;
        if (!dib) {
            rgb[size_t(y) * size_t(width) + size_t(x)] = v;
            return;
        }
        uint8_t* p = PixelAddress(x, y);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        if (bpp == 32)
            p[3] = uint8_t(v >> 24);
    }
    // A device bitmap with the same pixels (icons keep these).
    BitmapObject DeviceCopy()
    {
        BitmapObject copy;
        copy.width = width;
        copy.height = height;
        copy.bpp = bpp;
        copy.rgb.resize(size_t(width) * size_t(height));
        // Reading through Get turns bottom-up rows into top-first ones. The copy keeps the default
        // `dib`, `stock` and `selectedInto`, so it shares no memory and no selection with the
        // original.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                copy.rgb[size_t(y) * size_t(width) + size_t(x)] = Get(x, y);
        return copy;
    }
};

// An icon or cursor with its own copies of the bitmaps. Without a colour bitmap the mask is twice
// the image's height, the AND half above the XOR half.
struct IndirectIcon {
    bool isIcon = true;
    DWORD hotX = 0, hotY = 0;
    BitmapObject mask;
    bool hasColour = false;
    BitmapObject colour;
};

// Owns all bitmaps and indirect icons. A handle is the object's address and also its map key, so
// an unknown handle is looked up by value and not dereferenced.
struct BitmapTable {
    std::map<BitmapObject*, std::unique_ptr<BitmapObject>> bitmaps;
    std::map<IndirectIcon*, std::unique_ptr<IndirectIcon>> icons;
    BitmapObject* stockMono = nullptr;
};

BitmapTable& Table()
{
    // Allocated once and not freed, so the table still exists for code that runs while the
    // program's static objects are being destroyed.
    static auto* t = new BitmapTable;
    return *t;
}

// Returns null for a handle that is not a bitmap, which callers also use to tell bitmaps from
// other drawing objects. The pointer belongs to the table: hold Mutex() for as long as it is used,
// since a deletion frees the object.
BitmapObject* FindBitmap(HGDIOBJ h)
{
    auto it = Table().bitmaps.find(static_cast<BitmapObject*>(h));
    return it == Table().bitmaps.end() ? nullptr : it->second.get();
}

IndirectIcon* FindIndirect(HICON h)
{
    auto it = Table().icons.find(reinterpret_cast<IndirectIcon*>(h));
    return it == Table().icons.end() ? nullptr : it->second.get();
}

// Moves the bitmap into the table and returns its address as the handle. Callers hold Mutex(). The
// address is taken before ownership moves to the map.
HBITMAP Insert(BitmapObject bitmap)
{
    auto owned = std::make_unique<BitmapObject>(std::move(bitmap));
    BitmapObject* raw = owned.get();
    Table().bitmaps[raw] = std::move(owned);
    return reinterpret_cast<HBITMAP>(raw);
}

// The system cursor as a 32 x 32 monochrome image: a black-edged white arrow
// with its point at the top left (the hot spot), AND mask above XOR mask.
BitmapObject ArrowMask()
{
    BitmapObject m;
    m.width = 32;
    m.height = 64;
    m.rgb.assign(32 * 64, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The shape widens by one pixel a row until it is 12 wide, then keeps that width to
            // row 16. Row 5 covers x = 0 to 5: black at 0 and 5, white from 1 to 4.
            const bool inside = y < 17 && x <= y && x < 12;
            const bool edge = inside && (x == 0 || x == y || x == 11 || y == 16);
            m.rgb[size_t(y) * 32 + size_t(x)] = inside ? 0 : 0xFFFFFF; // AND: transparent outside
            m.rgb[size_t(y + 32) * 32 + size_t(x)] = inside && !edge ? 0xFFFFFF : 0; // XOR: white inside
        }
    return m;
}

size_t DibStride(LONG width, int bpp)
{
    // Rounds the row up to whole 32-bit units. Three pixels of 24 bits are 72 bits; (72 + 31) / 32
    // = 3 units, so 12 bytes.
    return ((size_t(width) * size_t(bpp) + 31) / 32) * 4;
}

// ---- what a DC draws on ----

// Where a window's DC puts its pixels: the X window (0: the root window)
// and the place of the DC's (0, 0) in it; `bounds` is the DC's drawable
// area in its own coordinates.
struct WindowSurface {
    unsigned long xWindow = 0;
    POINT offset {};
    RECT bounds {};
};

unsigned long SdlXWindow(SDL_Window* window)
{
    SDL_SysWMinfo info;
    // SDL compares this version with its own before filling the structure, so it must be set
    // before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// Finds where a window's client area lies in an X window, climbing through the parents until one
// has a window to draw on. False means the handle is unknown or nothing up the chain has one.
bool ResolveWindowSurface(HWND hwnd, WindowSurface* out)
{
    Lock lk(Mutex());
    if (!hwnd) {
        const RECT v = VirtualScreenRect();
        out->xWindow = 0;
        // Moves screen coordinates so that the virtual screen's corner becomes pixel 0 of the root
        // window. If the leftmost monitor starts at x = -1920, the offset is 1920 and -1920 maps
        // to 0.
        out->offset = POINT { -v.left, -v.top };
        out->bounds = v;
        return true;
    }
    WindowPtr w = GetWindowObject(hwnd);
    if (!w)
        return false;
    const SIZE client = ClientSize(*w);
    out->bounds = RECT { 0, 0, client.cx, client.cy };
    // A window without an X window of its own draws into its parent's, at
    // its client area's place there.
    POINT offset {};
    for (WindowPtr cur = w; cur;) {
        const RECT in = NonClientInsets(cur->style, cur->exStyle, false);
        // An X window of this kind includes the frame, so the client area starts after the insets.
        // In the SDL case below the accumulated offset is used as it is.
        if (cur->xWindow) {
            out->xWindow = cur->xWindow;
            out->offset = POINT { offset.x + in.left, offset.y + in.top };
            return true;
        }
        if (cur->sdl) {
            out->xWindow = SdlXWindow(cur->sdl);
            out->offset = offset;
            // Since 0 stands for the root window, a failed SDL lookup has to be reported as
            // failure, or the drawing would land on the screen itself.
            return out->xWindow != 0;
        }
        if (!cur->parent)
            break;
        // Turns a place in this window's client area into one in the parent's. A child at (10, 20)
        // with insets of 2 adds (12, 22).
        offset.x += cur->rect.left + in.left;
        offset.y += cur->rect.top + in.top;
        cur = GetWindowObject(cur->parent);
    }
    return false;
}

// A DC's drawable area in its own coordinates (origin not applied).
bool DcBounds(HDC dc, RECT* bounds, POINT* origin)
{
    // Callers add the returned `origin` to their own coordinates before comparing them with
    // `bounds`.
    DcDescription d;
    if (!DescribeDc(dc, &d)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return false;
    }
    *origin = d.origin;
    if (d.memory) {
        Lock lk(Mutex());
        BitmapObject* b = FindBitmap(d.bitmap);
        if (!b)
            return false;
        *bounds = RECT { 0, 0, b->width, b->height };
        return true;
    }
    WindowSurface surface;
    if (!ResolveWindowSurface(d.hwnd, &surface)) {
        SetLastErrorValue(ERROR_NOT_SUPPORTED); // no X window to draw on
        return false;
    }
    // What does not show is neither drawn nor read: a window far larger than
    // the screen costs no more than the screen.
    RECT visible = VisibleRectOfXWindow(surface.xWindow);
    // The visible rectangle comes in X window coordinates; taking the offset away brings it into
    // the DC's, where it can be intersected with the bounds.
    OffsetRect(&visible, -surface.offset.x, -surface.offset.y);
    if (!IntersectRect(bounds, &surface.bounds, &visible))
        *bounds = RECT {};
    // A window that is wholly hidden still succeeds, with an empty rectangle, so copies to it end
    // as successful copies of nothing.
    return true;
}

// Pixels of a rectangle that lies within the DC's bounds, rows top first.
bool ReadDc(HDC dc, const RECT& r, std::vector<uint32_t>* out)
{
    // The rectangle already includes the DC's origin. It must have been clipped with DcBounds,
    // because the pixel reads below do no range check.
    const int width = r.right - r.left, height = r.bottom - r.top;
    out->assign(size_t(width) * size_t(height), 0);
    DcDescription d;
    if (!DescribeDc(dc, &d))
        return false;
    if (d.memory) {
        Lock lk(Mutex());
        BitmapObject* b = FindBitmap(d.bitmap);
        if (!b)
            return false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                (*out)[size_t(y) * size_t(width) + size_t(x)] = b->Get(r.left + x, r.top + y);
        return true;
    }
    WindowSurface s;
    if (!ResolveWindowSurface(d.hwnd, &s))
        return false;
    return GetPixelsFromXWindow(s.xWindow, s.offset.x + r.left, s.offset.y + r.top, width, height, out->data());
}

// The counterpart of ReadDc: `pixels` holds width x height values, rows top first, and the
// rectangle must be clipped in the same way. Into a bitmap each value passes through Set and takes
// on its depth.
bool WriteDc(HDC dc, const RECT& r, const std::vector<uint32_t>& pixels)
{
    const int width = r.right - r.left, height = r.bottom - r.top;
    DcDescription d;
    if (!DescribeDc(dc, &d))
        return false;
    if (d.memory) {
        Lock lk(Mutex());
        BitmapObject* b = FindBitmap(d.bitmap);
        if (!b)
            return false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                b->Set(r.left + x, r.top + y, pixels[size_t(y) * size_t(width) + size_t(x)]);
        return true;
    }
    WindowSurface s;
    if (!ResolveWindowSurface(d.hwnd, &s))
        return false;
    return PutPixelsToXWindow(s.xWindow, s.offset.x + r.left, s.offset.y + r.top, width, height, pixels.data());
}

uint32_t RgbOfColorref(COLORREF c)
{
    // A COLORREF keeps red in its low byte, while pixels here keep blue there. Pure red, 0x0000FF
    // as a COLORREF, becomes 0xFF0000.
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | uint32_t(GetBValue(c));
}

} // namespace

// Gives the caller three answers: 0 when the handle is not a bitmap, 1 when the request is done,
// -1 when a DC still holds the bitmap and it must stay.
int DeleteBitmapObject(HGDIOBJ h)
{
    Lock lk(Mutex());
    BitmapObject* b = FindBitmap(h);
    if (!b)
        return 0;
    if (b->stock)
        return 1; // never deleted
    if (b->selectedInto)
        return -1;
    Table().bitmaps.erase(b);
    return 1;
}

bool DestroyIndirectIcon(HICON h)
{
    Lock lk(Mutex());
    // Erases by key without touching the object, so a handle of another kind simply gives false.
    return Table().icons.erase(reinterpret_cast<IndirectIcon*>(h)) > 0;
}

// Makes the shared 1 x 1 black bitmap on first use and returns the same handle from then on.
HBITMAP StockMonoBitmap()
{
    Lock lk(Mutex());
    auto& t = Table();
    if (!t.stockMono) {
        BitmapObject b;
        b.width = b.height = 1;
        b.bpp = 1;
        b.rgb.assign(1, 0);
        b.stock = true;
        // Insert's handle is the object's address, so casting it back gives the table's own
        // object.
        t.stockMono = reinterpret_cast<BitmapObject*>(Insert(std::move(b)));
    }
    return reinterpret_cast<HBITMAP>(t.stockMono);
}

// Clears the mark that SelectObject sets, after which DeleteBitmapObject can free the bitmap.
// Handles that are not bitmaps are ignored.
void ForgetBitmapSelection(HBITMAP bitmap)
{
    Lock lk(Mutex());
    if (BitmapObject* b = FindBitmap(bitmap))
        b->selectedInto = nullptr;
}

void FillMemoryDc(HDC dc, const RECT& rect, COLORREF colour)
{
    Lock lk(Mutex());
    DcDescription d;
    if (!DescribeDc(dc, &d) || !d.memory)
        return;
    BitmapObject* b = FindBitmap(d.bitmap);
    if (!b)
        return;
    // Shifts the rectangle by the DC's origin and clips it to the bitmap, as Set requires. With
    // origin 5, a left edge of -10 becomes -5 and then 0. A rectangle wholly outside leaves the
    // loops with nothing to do.
    const int left = std::max<LONG>(rect.left + d.origin.x, 0), top = std::max<LONG>(rect.top + d.origin.y, 0);
    const int right = std::min<LONG>(rect.right + d.origin.x, b->width);
    const int bottom = std::min<LONG>(rect.bottom + d.origin.y, b->height);
    const uint32_t v = RgbOfColorref(colour);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            b->Set(x, y, v);
}

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

namespace {

// A source and a destination rectangle of the same size, both inside
// their DC's bounds: what is left of a copy of cx x cy pixels.
bool ClipCopy(RECT dstBounds, RECT srcBounds, RECT* dst, POINT* src)
{
    // Cut the destination to its bounds, moving the source with it.
    const LONG cutLeft = std::max<LONG>(0, std::max(dstBounds.left - dst->left, srcBounds.left - src->x));
    const LONG cutTop = std::max<LONG>(0, std::max(dstBounds.top - dst->top, srcBounds.top - src->y));
    // Both sides move by the same amount, which keeps each source pixel paired with its
    // destination. A target starting at -3 with source x = 10 and bounds from 0 becomes 0 and 13.
    dst->left += cutLeft;
    src->x += cutLeft;
    dst->top += cutTop;
    src->y += cutTop;
    // This has to follow the shifts above, because the last limit uses the moved corner. With
    // source x = 13 and a source that ends at 20, only 7 columns remain.
    dst->right = std::min({ dst->right, dstBounds.right, dst->left + (srcBounds.right - src->x) });
    dst->bottom = std::min({ dst->bottom, dstBounds.bottom, dst->top + (srcBounds.bottom - src->y) });
    return dst->right > dst->left && dst->bottom > dst->top;
}

// Makes a bitmap's pixels; false (ERROR_NOT_ENOUGH_MEMORY) when there is
// no room for them.
template <typename F> bool Allocate(F&& make)
{
    // The exception is caught here so that it does not leave the extern "C" functions that call
    // this; they return null instead.
    try {
        make();
        return true;
    } catch (const std::bad_alloc&) {
        SetLastErrorValue(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// Checks a BITMAPINFO for rows this layer reads and writes: BI_RGB with 24
// or 32 bits per pixel.
bool RgbRowsHeader(const BITMAPINFO* info)
{
    if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER))
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // A negative height marks rows stored top first. The limits on both signs also keep the later
    // negation of biHeight within range.
    return (h.biBitCount == 24 || h.biBitCount == 32) && h.biCompression == BI_RGB && h.biWidth > 0
        && h.biWidth <= MaxSide && h.biHeight != 0 && h.biHeight >= -MaxSide && h.biHeight <= MaxSide
        && h.biPlanes == 1;
}

} // namespace

extern "C" {

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits)
{
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide || planes != 1 || (bpp != 1 && bpp != 32)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    BitmapObject b;
    b.width = width;
    b.height = height;
    b.bpp = int(bpp);
    if (!Allocate([&] { b.rgb.assign(size_t(width) * size_t(height), 0); }))
        return nullptr;
    if (bits) {
        const auto* in = static_cast<const uint8_t*>(bits);
        // Rows given to CreateBitmap are padded to 16 bits, not to 32 as DIB rows are. A 1-bit row
        // of 17 pixels takes (17 + 15) / 16 * 2 = 4 bytes.
        const size_t stride = bpp == 1 ? size_t((width + 15) / 16) * 2 : size_t(width) * 4;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = in + size_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                uint32_t v;
                // In 1-bit rows the highest bit is the leftmost pixel: x = 10 is bit 0x20 of byte
                // 1. The 32-bit case uses memcpy because the caller's memory may not be aligned
                // for a uint32_t.
                if (bpp == 1)
                    v = (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0;
                else
                    std::memcpy(&v, row + size_t(x) * 4, 4);
                b.rgb[size_t(y) * size_t(width) + size_t(x)] = v;
            }
        }
    }
    Lock lk(Mutex());
    return Insert(std::move(b));
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height)
{
    DcDescription d;
    if (!DescribeDc(dc, &d)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (width < 0 || height < 0 || width > MaxSide || height > MaxSide) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty size is not an error: the caller gets the shared stock bitmap, which is not freed
    // on deletion.
    if (width == 0 || height == 0)
        return StockMonoBitmap();
    Lock lk(Mutex());
    // Window DCs give 32 bits. A memory DC gives the depth of the bitmap selected into it, so one
    // that holds a monochrome bitmap yields another monochrome bitmap.
    int bpp = 32;
    if (d.memory)
        if (BitmapObject* selected = FindBitmap(d.bitmap))
            bpp = selected->bpp;
    BitmapObject b;
    b.width = width;
    b.height = height;
    b.bpp = bpp;
    if (!Allocate([&] { b.rgb.assign(size_t(width) * size_t(height), 0); }))
        return nullptr;
    return Insert(std::move(b));
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared first, so that every failure below leaves the caller with a null pointer.
    if (bits)
        *bits = nullptr;
    if (usage != DIB_RGB_COLORS || !RgbRowsHeader(info)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (section) {
        SetLastErrorValue(ERROR_NOT_SUPPORTED); // pixels in a file mapping
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    BitmapObject b;
    b.width = h.biWidth;
    b.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    b.bpp = h.biBitCount;
    b.dib = true;
    b.topDown = h.biHeight < 0;
    b.stride = DibStride(h.biWidth, h.biBitCount);
    if (!Allocate([&] { b.bits.assign(b.stride * size_t(b.height), 0); }))
        return nullptr;
    Lock lk(Mutex());
    HBITMAP handle = Insert(std::move(b));
    // Taken from the object in the table once it has its final place. The row buffer is not
    // resized afterwards, so the program can write through this pointer until the bitmap is
    // deleted.
    if (bits)
        *bits = FindBitmap(handle)->bits.data();
    return handle;
}

HDC WINAPI CreateCompatibleDC(HDC)
{
    return CreateMemoryDc();
}

BOOL WINAPI DeleteDC(HDC dc)
{
    DcDescription d;
    if (!dc || !DescribeDc(dc, &d)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ReleaseDcObject(dc);
    return TRUE;
}

// Handles that are not bitmaps go on to SelectDrawingObject. For bitmaps the previous handle is
// returned, so the program can select it back and free its own for deletion.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ h)
{
    DcDescription d;
    if (!DescribeDc(dc, &d) || !h) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Lock lk(Mutex());
    BitmapObject* b = FindBitmap(h);
    if (!b)
        return SelectDrawingObject(dc, h);
    // A bitmap goes into one memory DC at a time.
    if (!d.memory || (b->selectedInto && b->selectedInto != dc)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The old bitmap is released before the new one is marked. When the same bitmap is selected
    // again, the reverse order would leave it unmarked and open to deletion while in use.
    HBITMAP previous = d.bitmap;
    if (BitmapObject* old = FindBitmap(previous))
        old->selectedInto = nullptr;
    // The stock bitmap is never marked, so several DCs can hold it at once.
    if (!b->stock)
        b->selectedInto = dc;
    SetDcBitmap(dc, static_cast<HBITMAP>(h));
    return previous;
}

int WINAPI GetObjectA(HGDIOBJ h, int size, LPVOID out)
{
    Lock lk(Mutex());
    BitmapObject* b = FindBitmap(h);
    if (!b) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A DIB section is described in full only when the caller's size has room for it; otherwise it
    // gets the plain BITMAP. The size counts even when `out` is null, so a query with size 0 is
    // answered with sizeof(BITMAP).
    const int wanted = b->dib && size >= int(sizeof(DIBSECTION)) ? int(sizeof(DIBSECTION)) : int(sizeof(BITMAP));
    if (!out)
        return wanted;
    if (size < int(sizeof(BITMAP))) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DIBSECTION ds {};
    // BITMAP is the first member of DIBSECTION, so one structure serves both answers and the copy
    // at the end just takes a shorter or longer prefix.
    BITMAP& bm = ds.dsBm;
    bm.bmType = 0;
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    // DIB rows report their real stride; for device bitmaps the figure is worked out with rows
    // padded to 16 bits, since they have no rows the program can address.
    if (b->dib)
        bm.bmWidthBytes = LONG(b->stride);
    else
        bm.bmWidthBytes = b->bpp == 1 ? ((b->width + 15) / 16) * 2 : ((b->width * b->bpp / 8 + 1) / 2) * 2;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = WORD(b->bpp);
    bm.bmBits = b->dib ? b->bits.data() : nullptr;
    if (wanted == int(sizeof(DIBSECTION))) {
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = b->width;
        ds.dsBmih.biHeight = b->topDown ? -b->height : b->height;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = WORD(b->bpp);
        ds.dsBmih.biCompression = BI_RGB;
        ds.dsBmih.biSizeImage = DWORD(b->bits.size());
    }
    std::memcpy(out, &ds, size_t(wanted));
    return wanted;
}

int WINAPI GetDIBits(HDC dc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage)
{
    if (!dc || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock lk(Mutex());
    BitmapObject* b = FindBitmap(hbm);
    if (!b) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return 0;
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (!bits) {
        // Only the description is asked for.
        h.biWidth = b->width;
        h.biHeight = b->height;
        h.biPlanes = 1;
        h.biBitCount = WORD(b->bpp);
        h.biCompression = BI_RGB;
        h.biSizeImage = DWORD(DibStride(b->width, b->bpp)) * DWORD(b->height);
        return b->height;
    }
    if (!RgbRowsHeader(info)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool bottomUp = h.biHeight > 0;
    const UINT height = UINT(b->height);
    // A header wider than the bitmap leaves the extra columns of the caller's buffer untouched.
    const int columns = std::min<int>(h.biWidth, b->width);
    const size_t stride = DibStride(h.biWidth, h.biBitCount);
    const size_t bytes = size_t(h.biBitCount / 8);
    auto* out = static_cast<uint8_t*>(bits);
    int copied = 0;
    for (UINT i = start; i < height && i < uint64_t(start) + lines; ++i) {
        const int row = int(bottomUp ? height - 1 - i : i);
        uint8_t* dst = out + size_t(i - start) * stride;
        for (int x = 0; x < columns; ++x) {
            const uint32_t v = b->Get(x, row);
            // The value's low bytes are blue, green and red in that order on a little-endian
            // machine, so copying three bytes gives a 24-bit pixel and four adds the top byte.
            std::memcpy(dst + size_t(x) * bytes, &v, bytes);
        }
        ++copied;
    }
    return copied;
}

int WINAPI SetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    if (!bits || usage != DIB_RGB_COLORS || !RgbRowsHeader(info)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock lk(Mutex());
    BitmapObject* b = FindBitmap(hbm);
    // The stock bitmap is shared by its users, so it is refused here as if the handle were
    // invalid.
    if (!b || b->stock) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return 0;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const bool bottomUp = h.biHeight > 0;
    const UINT rows = UINT(bottomUp ? h.biHeight : -h.biHeight);
    const int columns = std::min<int>(h.biWidth, b->width);
    const size_t stride = DibStride(h.biWidth, h.biBitCount);
    const size_t bytes = size_t(h.biBitCount / 8);
    const auto* in = static_cast<const uint8_t*>(bits);
    int copied = 0;
    // Scan line i of the rows given is row `rows - 1 - i` of the picture
    // when they are stored bottom-up.
    for (UINT i = start; i < rows && i < uint64_t(start) + lines; ++i) {
        const UINT y = bottomUp ? rows - 1 - i : i;
        // Lines that fall below the bitmap are skipped and not counted. With 10 bottom-up rows and
        // a bitmap 8 high, i = 0 and 1 give y = 9 and 8; copying begins at i = 2, still at its
        // right place in the buffer.
        if (y >= UINT(b->height))
            continue;
        const uint8_t* src = in + size_t(i - start) * stride;
        for (int x = 0; x < columns; ++x) {
            // Zeroed for each pixel, because a 24-bit source fills only three bytes and the top
            // one would otherwise be undefined.
            uint32_t v = 0;
            std::memcpy(&v, src + size_t(x) * bytes, bytes);
            b->Set(x, int(y), v);
        }
        ++copied;
    }
    return copied;
}

BOOL WINAPI BitBlt(HDC dc, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop)
{
    // These two flags only modify an operation; without them the comparisons below see the plain
    // code.
    rop &= ~(CAPTUREBLT | NOMIRRORBITMAP);
    if ((rop != SRCCOPY && rop != BLACKNESS && rop != WHITENESS) || cx < 0 || cy < 0) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT dstBounds {}, srcBounds {};
    POINT dstOrigin {}, srcOrigin {};
    if (!DcBounds(dc, &dstBounds, &dstOrigin))
        return FALSE;
    // Only SRCCOPY looks at the source DC, so the fills work with a null one.
    if (rop == SRCCOPY) {
        if (!DcBounds(src, &srcBounds, &srcOrigin))
            return FALSE;
    } else {
        srcBounds = RECT { -(1 << 30), -(1 << 30), 1 << 30, 1 << 30 }; // no source to clip to
    }
    // Both corners get their DC's origin added, which puts them in the coordinates that DcBounds
    // reports.
    RECT target { x + dstOrigin.x, y + dstOrigin.y, x + dstOrigin.x + cx, y + dstOrigin.y + cy };
    POINT from { x1 + srcOrigin.x, y1 + srcOrigin.y };
    if (!ClipCopy(dstBounds, srcBounds, &target, &from))
        return TRUE; // nothing of it is visible
    const int width = target.right - target.left, height = target.bottom - target.top;
    std::vector<uint32_t> pixels;
    // The whole source is read before anything is written, so a copy between overlapping parts of
    // the same DC does not read its own output.
    if (rop == SRCCOPY) {
        if (!ReadDc(src, RECT { from.x, from.y, from.x + width, from.y + height }, &pixels))
            return FALSE;
    } else {
        pixels.assign(size_t(width) * size_t(height), rop == WHITENESS ? 0xFFFFFF : 0);
    }
    return WriteDc(dc, target, pixels) ? TRUE : FALSE;
}

BOOL WINAPI TransparentBlt(HDC dc, int xd, int yd, int wd, int hd, HDC src, int xs, int ys, int ws, int hs, UINT key)
{
    if (wd < 0 || hd < 0 || ws < 0 || hs < 0) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT dstBounds {}, srcBounds {};
    POINT dstOrigin {}, srcOrigin {};
    if (!DcBounds(dc, &dstBounds, &dstOrigin) || !DcBounds(src, &srcBounds, &srcOrigin))
        return FALSE;
    // Comes after the DC checks, so a bad DC fails even for an empty size, and before the
    // divisions by wd and hd below, which need them nonzero.
    if (wd == 0 || hd == 0 || ws == 0 || hs == 0)
        return TRUE;
    const RECT whole { xd + dstOrigin.x, yd + dstOrigin.y, xd + dstOrigin.x + wd, yd + dstOrigin.y + hd };
    RECT target {};
    if (!IntersectRect(&target, &whole, &dstBounds))
        return TRUE;
    // The source's part inside its bounds; what lies outside is not drawn.
    const RECT wanted { xs + srcOrigin.x, ys + srcOrigin.y, xs + srcOrigin.x + ws, ys + srcOrigin.y + hs };
    RECT readable {};
    if (!IntersectRect(&readable, &wanted, &srcBounds))
        return TRUE;
    std::vector<uint32_t> source, pixels;
    // The destination is read as well: pixels that match the key, or have no readable source, keep
    // what was there when the whole target is written back.
    if (!ReadDc(src, readable, &source) || !ReadDc(dc, target, &pixels))
        return FALSE;
    const int readWidth = readable.right - readable.left;
    const int width = target.right - target.left, height = target.bottom - target.top;
    const uint32_t transparent = RgbOfColorref(key);
    for (int y = 0; y < height; ++y) {
        // Each destination pixel takes the source pixel its centre falls on.
        const int64_t sy = wanted.top + (int64_t(target.top + y - whole.top) * hs) / hd;
        if (sy < readable.top || sy >= readable.bottom)
            continue;
        for (int x = 0; x < width; ++x) {
            const int64_t sx = wanted.left + (int64_t(target.left + x - whole.left) * ws) / wd;
            if (sx < readable.left || sx >= readable.right)
                continue;
            const uint32_t v = source[size_t(sy - readable.top) * size_t(readWidth) + size_t(sx - readable.left)];
            // The top byte is left out of the comparison because a COLORREF key has none, while
            // 32-bit pixels may carry one.
            if ((v & 0xFFFFFF) != transparent)
                pixels[size_t(y) * size_t(width) + size_t(x)] = v;
        }
    }
    return WriteDc(dc, target, pixels) ? TRUE : FALSE;
}

BOOL WINAPI PrintWindow(HWND hwnd, HDC dc, UINT flags)
{
    if (!GetWindowOrFail(hwnd))
        return FALSE;
    DcDescription d;
    if (!DescribeDc(dc, &d)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    LPARAM parts = PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN | PRF_OWNED;
    if (!(flags & PW_CLIENTONLY))
        parts |= PRF_NONCLIENT;
    // The window draws itself into the DC while handling this message. Its answer is not examined,
    // so TRUE means only that the message was sent.
    SendMessageA(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(dc), parts);
    return TRUE;
}

// The icon keeps copies of both bitmaps, so the program may change or delete its own afterwards. A
// colour handle that is given but unknown fails the call rather than making a monochrome icon.
HICON WINAPI CreateIconIndirect(PICONINFO ii)
{
    if (!ii) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Lock lk(Mutex());
    BitmapObject* mask = FindBitmap(ii->hbmMask);
    BitmapObject* colour = ii->hbmColor ? FindBitmap(ii->hbmColor) : nullptr;
    if (!mask || (ii->hbmColor && !colour)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto icon = std::make_unique<IndirectIcon>();
    icon->isIcon = ii->fIcon != FALSE;
    // Icons turn about their centre; a cursor points where its hot spot says.
    const int imageHeight = colour ? mask->height : mask->height / 2;
    // Without a colour bitmap the mask counts as two images: a 32 x 64 mask has an image height of
    // 32, so an icon's hot spot is (16, 16).
    icon->hotX = icon->isIcon ? DWORD(mask->width / 2) : ii->xHotspot;
    icon->hotY = icon->isIcon ? DWORD(imageHeight / 2) : ii->yHotspot;
    icon->mask = mask->DeviceCopy();
    if (colour) {
        icon->hasColour = true;
        icon->colour = colour->DeviceCopy();
    }
    IndirectIcon* raw = icon.get();
    Table().icons[raw] = std::move(icon);
    return reinterpret_cast<HICON>(raw);
}

BOOL WINAPI GetIconInfo(HICON h, PICONINFO ii)
{
    if (!ii) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint32_t> argb;
    int w = 0, ht = 0;
    // Both questions are asked before the lock is taken; their answers matter only if the handle
    // is not in the table of indirect icons.
    const bool stock = IsStockImage(h);
    const bool pixels = !stock && IconPixels(h, &w, &ht, &argb);
    Lock lk(Mutex());
    if (IndirectIcon* icon = FindIndirect(h)) {
        ii->fIcon = icon->isIcon ? TRUE : FALSE;
        ii->xHotspot = icon->hotX;
        ii->yHotspot = icon->hotY;
        // Each call inserts fresh copies, so the caller owns the bitmaps it receives and deletes
        // them, while the icon keeps its own.
        ii->hbmMask = Insert(icon->mask);
        ii->hbmColor = icon->hasColour ? Insert(icon->colour) : nullptr;
        return TRUE;
    }
    if (stock) {
        ii->fIcon = FALSE;
        ii->xHotspot = 0;
        ii->yHotspot = 0;
        // This mask holds the AND and XOR halves together, which is why no colour bitmap goes with
        // it.
        ii->hbmMask = Insert(ArrowMask());
        ii->hbmColor = nullptr;
        return TRUE;
    }
    if (pixels && w > 0 && ht > 0) {
        BitmapObject colour, mask;
        colour.width = mask.width = w;
        colour.height = mask.height = ht;
        colour.bpp = 32;
        mask.bpp = 1;
        colour.rgb = argb;
        mask.rgb.resize(argb.size());
        // The mask is derived from the alpha byte: only a value of 0 becomes white, that is
        // transparent. Any other, even 1, counts as opaque and becomes black.
        for (size_t i = 0; i < argb.size(); ++i)
            mask.rgb[i] = (argb[i] >> 24) == 0 ? 0xFFFFFF : 0;
        ii->fIcon = TRUE;
        ii->xHotspot = DWORD(w / 2);
        ii->yHotspot = DWORD(ht / 2);
        ii->hbmMask = Insert(std::move(mask));
        ii->hbmColor = Insert(std::move(colour));
        return TRUE;
    }
    SetLastErrorValue(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
}

} // extern "C"
