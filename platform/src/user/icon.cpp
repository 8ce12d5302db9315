// Icons: the stock icons, and icons of the program's resources (a group
// directory in RT_GROUP_ICON naming its images in RT_ICON). The image closest
// to the wanted size is chosen; 24- and 32-bit DIB images are decoded for the
// window system, PNG images are kept without pixels.
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <map>
#include <set>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

// One icon, whose address serves as its HICON. The pixels are 0xAARRGGBB with the top row first.
// The vector stays empty when the image is a PNG or could not be decoded, and IconPixels then
// returns false.
struct IconObject {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    bool shared = false;
};

// The set holds the live icons, so a handle is checked by looking up its address before it is
// dereferenced. The map leads from a module and an integer resource id to the icon already loaded
// for it. Callers hold Mutex() while they use either.
struct IconTable {
    std::set<IconObject*> icons;
    std::map<std::pair<HINSTANCE, uintptr_t>, IconObject*> shared;
};

IconTable& Icons()
{
    // Allocated once and not deleted, so the table stays usable while static destructors run at
    // exit.
    static auto* t = new IconTable;
    return *t;
}

uint32_t U16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p)
{
    return U16(p) | (U16(p + 2) << 16);
}

// Finds, loads and locks a resource. The pointer refers to the module's own resource data, so
// callers read it in place and do not free it.
bool ResourceBytes(HINSTANCE inst, LPCSTR name, LPCSTR type, const uint8_t** data, size_t* size)
{
    HRSRC r = FindResourceA(inst, name, type);
    if (!r)
        return false;
    HGLOBAL g = LoadResource(inst, r);
    *data = static_cast<const uint8_t*>(LockResource(g));
    *size = SizeofResource(inst, r);
    return *data != nullptr;
}

// A DIB icon image: header, XOR bitmap (bottom-up), AND mask. Every size is
// checked against the resource before it is read.
void DecodeDib(const uint8_t* d, size_t n, IconObject& icon)
{
    // Rejected input leaves the icon without pixels. The header must hold at least the 40 bytes
    // read below, and its own size field must fit in the resource.
    if (n < 40 || U32(d) < 40 || U32(d) > n)
        return;
    const int32_t w = static_cast<int32_t>(U32(d + 4));
    const int32_t h2 = static_cast<int32_t>(U32(d + 8));
    const uint32_t bpp = U16(d + 14);
    const uint32_t compression = U32(d + 16);
    // These limits also keep the size products below small: at most 512 * 4 bytes per row and 512
    // rows.
    if (w <= 0 || w > 512 || h2 <= 0 || h2 > 1024 || (bpp != 32 && bpp != 24) || compression != 0)
        return;
    // The height in an icon's header counts the colour bitmap and the mask together, so a 32x32
    // icon says 64.
    const int32_t h = h2 / 2;
    // DIB rows are padded to four bytes. At 17 pixels and 24 bits, (408 + 31) / 32 is 13, so a row
    // takes 52 bytes for 51 bytes of colour; its mask row takes 4.
    const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    const size_t maskStride = ((static_cast<size_t>(w) + 31) / 32) * 4;
    const size_t header = U32(d);
    const size_t xorBytes = stride * static_cast<size_t>(h);
    // A missing or short mask is tolerated, while short colour data ends the decoding before the
    // icon is touched.
    const bool haveMask = header + xorBytes + maskStride * static_cast<size_t>(h) <= n;
    if (header + xorBytes > n)
        return;
    icon.width = w;
    icon.height = h;
    icon.argb.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    bool anyAlpha = false;
    for (int32_t y = 0; y < h; ++y) {
        // Row 0 of the result is the last row in the resource, since the bitmap is stored
        // bottom-up.
        const uint8_t* row = d + header + stride * static_cast<size_t>(h - 1 - y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* px = row + static_cast<size_t>(x) * (bpp / 8);
            uint32_t a = bpp == 32 ? px[3] : 255;
            anyAlpha |= bpp == 32 && a != 0;
            icon.argb[static_cast<size_t>(y * w + x)] = (a << 24) | (px[2] << 16) | (px[1] << 8) | px[0];
        }
    }
    // Without alpha the AND mask says which pixels are transparent.
    if ((bpp == 24 || !anyAlpha) && haveMask) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = d + header + xorBytes + maskStride * static_cast<size_t>(h - 1 - y);
            for (int32_t x = 0; x < w; ++x) {
                // Mask pixels are single bits, highest bit first: x = 10 is tested with 0x20 in
                // byte 1.
                bool transparent = row[x / 8] & (0x80 >> (x % 8));
                auto& p = icon.argb[static_cast<size_t>(y * w + x)];
                p = transparent ? 0 : (p | 0xFF000000u);
            }
        }
    }
}

IconObject* LoadFromResources(HINSTANCE inst, LPCSTR name, int want)
{
    const uint8_t* dir;
    size_t dirSize;
    if (!ResourceBytes(inst, name, RT_GROUP_ICON, &dir, &dirSize))
        return nullptr;
    if (dirSize < 6 || U16(dir) != 0 || U16(dir + 2) != 1) {
        SetLastErrorValue(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const uint32_t count = U16(dir + 4);
    // The directory has a 6-byte header and 14 bytes per entry, so three images need 48 bytes. A
    // count of zero must fail here, or best would stay -1 and index outside the entries.
    if (count == 0 || dirSize < 6 + 14 * static_cast<size_t>(count)) {
        SetLastErrorValue(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // The closest size; at equal distance the larger image and the deeper colour.
    int best = -1, bestDist = 0, bestSize = 0, bestBpp = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = dir + 6 + 14 * i;
        // The width is a single byte, in which 0 stands for 256.
        int size = e[0] ? e[0] : 256;
        int bpp = static_cast<int>(U16(e + 6));
        int dist = std::abs(size - want);
        // With 32 wanted and images of 16 and 48 at the same depth, both are 16 away and the 48
        // one wins, in either order.
        if (best < 0 || dist < bestDist || (dist == bestDist && (size > bestSize || bpp > bestBpp))) {
            best = static_cast<int>(i);
            bestDist = dist;
            bestSize = size;
            bestBpp = bpp;
        }
    }
    const uint8_t* e = dir + 6 + 14 * static_cast<size_t>(best);
    auto* icon = new IconObject;
    // The directory's size is a start value that a PNG keeps; DecodeDib replaces it with the size
    // in the DIB header. If the image resource is missing, the icon is still returned, without
    // pixels.
    icon->width = e[0] ? e[0] : 256;
    icon->height = e[1] ? e[1] : 256;
    const uint8_t* img;
    size_t imgSize;
    if (ResourceBytes(inst, MAKEINTRESOURCEA(U16(e + 12)), RT_ICON, &img, &imgSize)) {
        static const uint8_t png[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        if (!(imgSize >= 8 && std::memcmp(img, png, 8) == 0))
            DecodeDib(img, imgSize, *icon);
    }
    return icon;
}

// Common path of LoadIconA and LoadImageA. A name the module does not have falls back to the stock
// icons before the load fails.
HICON Load(HINSTANCE inst, LPCSTR name, int want, bool shared)
{
    if (!name) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!inst) {
        // Without a module only the system's icons exist.
        if (HICON stock = StockIcon(name))
            return stock;
        SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    Lock lk(Mutex());
    auto& t = Icons();
    const bool byId = IS_INTRESOURCE(name);
    std::pair<HINSTANCE, uintptr_t> key { inst, reinterpret_cast<uintptr_t>(name) };
    // An integer id identifies the resource by its value, while a string name is just an address,
    // so string names bypass the cache. The key has no size: a later shared load gets the image
    // chosen for the first one's size.
    if (shared && byId) {
        auto it = t.shared.find(key);
        if (it != t.shared.end())
            return reinterpret_cast<HICON>(it->second);
    }
    IconObject* icon = LoadFromResources(inst, name, want);
    if (!icon) {
        if (HICON stock = StockIcon(name))
            return stock;
        return nullptr;
    }
    icon->shared = shared;
    t.icons.insert(icon);
    if (shared && byId)
        t.shared[key] = icon;
    return reinterpret_cast<HICON>(icon);
}

} // namespace

// Copies the pixels out under the lock, so the caller may go on using them after the icon is
// destroyed. The outputs are untouched on failure, which includes stock icons, as they are not in
// the set.
bool IconPixels(HICON h, int* width, int* height, std::vector<uint32_t>* argb)
{
    Lock lk(Mutex());
    auto* icon = reinterpret_cast<IconObject*>(h);
    if (!Icons().icons.count(icon) || icon->argb.empty())
        return false;
    *width = icon->width;
    *height = icon->height;
    *argb = icon->argb;
    return true;
}

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name)
{
    return Load(inst, name, 32, true);
}

HANDLE WINAPI LoadImageA(HINSTANCE inst, LPCSTR name, UINT type, int cx, int, UINT flags)
{
    if (flags & LR_LOADFROMFILE) {
        // Images come from the program's resources only.
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (type == IMAGE_ICON) {
        // A width of zero or less selects 32, the size LoadIconA asks for.
        int want = cx > 0 ? cx : 32;
        return Load(inst, name, want, flags & LR_SHARED);
    }
    if (type == IMAGE_CURSOR)
        return LoadCursorA(inst, name);
    SetLastErrorValue(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HANDLE WINAPI CopyImage(HANDLE h, UINT type, int, int, UINT)
{
    // Stock images are rows of static tables and not IconObjects, so the same handle is returned
    // instead of a copy.
    if (IsStockImage(h))
        return h;
    Lock lk(Mutex());
    auto* icon = static_cast<IconObject*>(h);
    if (type != IMAGE_ICON || !Icons().icons.count(icon)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* copy = new IconObject(*icon);
    // The copy belongs to the caller. Keeping the source's shared flag would make DestroyIcon
    // leave it in memory.
    copy->shared = false;
    Icons().icons.insert(copy);
    return copy;
}

BOOL WINAPI DestroyIcon(HICON h)
{
    // The order matters: handles of other kinds are dealt with first, because the cast below is
    // valid just for members of the icon set.
    if (DestroyIndirectIcon(h))
        return TRUE;
    if (IsStockImage(h))
        return TRUE;
    Lock lk(Mutex());
    auto* icon = reinterpret_cast<IconObject*>(h);
    if (!Icons().icons.count(icon)) {
        SetLastErrorValue(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    if (icon->shared)
        return TRUE; // shared icons live as long as the process
    Icons().icons.erase(icon);
    delete icon;
    return TRUE;
}

} // extern "C"
