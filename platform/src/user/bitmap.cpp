// Memory bitmaps of 1 or 32 bits per pixel, memory device contexts, reading
// bitmaps as 32-bit DIB rows, and icons or cursors made of mask and colour
// bitmaps (CreateIconIndirect, GetIconInfo). What a program needs to turn a
// cursor into pixels of its own; nothing is drawn into these bitmaps.
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

struct BitmapObject {
    int width = 0;
    int height = 0;
    int bpp = 1; // 1 or 32
    // Top row first; 1-bit pixels are 0x000000 or 0xFFFFFF.
    std::vector<uint32_t> rgb;
};

struct IndirectIcon {
    bool isIcon = true;
    DWORD hotX = 0, hotY = 0;
    BitmapObject mask;
    bool hasColour = false;
    BitmapObject colour;
};

struct BitmapTable {
    std::map<BitmapObject*, std::unique_ptr<BitmapObject>> bitmaps;
    std::map<IndirectIcon*, std::unique_ptr<IndirectIcon>> icons;
};

BitmapTable& Table()
{
    static auto* t = new BitmapTable;
    return *t;
}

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
            const bool inside = y < 17 && x <= y && x < 12;
            const bool edge = inside && (x == 0 || x == y || x == 11 || y == 16);
            m.rgb[size_t(y) * 32 + size_t(x)] = inside ? 0 : 0xFFFFFF; // AND: transparent outside
            m.rgb[size_t(y + 32) * 32 + size_t(x)] = inside && !edge ? 0xFFFFFF : 0; // XOR: white inside
        }
    return m;
}

} // namespace

bool DeleteBitmapObject(HGDIOBJ h)
{
    Lock lk(Mutex());
    return Table().bitmaps.erase(static_cast<BitmapObject*>(h)) > 0;
}

bool DestroyIndirectIcon(HICON h)
{
    Lock lk(Mutex());
    return Table().icons.erase(reinterpret_cast<IndirectIcon*>(h)) > 0;
}

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || planes != 1 || (bpp != 1 && bpp != 32)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    BitmapObject b;
    b.width = width;
    b.height = height;
    b.bpp = int(bpp);
    b.rgb.assign(size_t(width) * size_t(height), 0);
    if (bits) {
        const auto* in = static_cast<const uint8_t*>(bits);
        const size_t stride = bpp == 1 ? size_t((width + 15) / 16) * 2 : size_t(width) * 4;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = in + size_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                uint32_t v;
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

HDC WINAPI CreateCompatibleDC(HDC)
{
    return CreateDcFor(nullptr, false);
}

BOOL WINAPI DeleteDC(HDC dc)
{
    if (!dc) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ReleaseDcObject(dc);
    return TRUE;
}

int WINAPI GetObjectA(HGDIOBJ h, int size, LPVOID out)
{
    Lock lk(Mutex());
    BitmapObject* b = FindBitmap(h);
    if (!b) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!out)
        return int(sizeof(BITMAP));
    if (size < int(sizeof(BITMAP))) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAP bm {};
    bm.bmType = 0;
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    bm.bmWidthBytes = b->bpp == 1 ? ((b->width + 15) / 16) * 2 : b->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = WORD(b->bpp);
    bm.bmBits = nullptr;
    std::memcpy(out, &bm, sizeof bm);
    return int(sizeof(BITMAP));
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
        h.biSizeImage = DWORD(b->bpp == 1 ? ((b->width + 31) / 32) * 4 : b->width * 4) * DWORD(b->height);
        return b->height;
    }
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool bottomUp = h.biHeight > 0;
    const UINT height = UINT(b->height);
    const UINT columns = std::min<UINT>(UINT(h.biWidth), UINT(b->width));
    auto* out = static_cast<uint8_t*>(bits);
    int copied = 0;
    for (UINT i = start; i < height && i < uint64_t(start) + lines; ++i) {
        const UINT row = bottomUp ? height - 1 - i : i;
        uint8_t* dst = out + size_t(i - start) * size_t(h.biWidth) * 4;
        for (UINT x = 0; x < columns; ++x) {
            const uint32_t v = b->rgb[size_t(row) * size_t(b->width) + x];
            std::memcpy(dst + size_t(x) * 4, &v, 4);
        }
        ++copied;
    }
    return copied;
}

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
    icon->hotX = icon->isIcon ? DWORD(mask->width / 2) : ii->xHotspot;
    icon->hotY = icon->isIcon ? DWORD(imageHeight / 2) : ii->yHotspot;
    icon->mask = *mask;
    if (colour) {
        icon->hasColour = true;
        icon->colour = *colour;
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
    const bool stock = IsStockImage(h);
    const bool pixels = !stock && IconPixels(h, &w, &ht, &argb);
    Lock lk(Mutex());
    if (IndirectIcon* icon = FindIndirect(h)) {
        ii->fIcon = icon->isIcon ? TRUE : FALSE;
        ii->xHotspot = icon->hotX;
        ii->yHotspot = icon->hotY;
        ii->hbmMask = Insert(icon->mask);
        ii->hbmColor = icon->hasColour ? Insert(icon->colour) : nullptr;
        return TRUE;
    }
    if (stock) {
        ii->fIcon = FALSE;
        ii->xHotspot = 0;
        ii->yHotspot = 0;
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
