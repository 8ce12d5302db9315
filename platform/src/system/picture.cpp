// Global memory blocks, streams over them, and OLE pictures loaded from a
// stream (JPEG, PNG, BMP) that render into a window's device context.
#include "d3dx9/image.h"
#include "kernel/com_object.h"
#include "kernel/handles.h"

#include <olectl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace platform::user {
HWND WindowOfDc(HDC dc);
using PixelRows = std::function<void(int row, int column, int count, uint32_t* out)>;
bool PutRowsToWindow(HWND hwnd, int x, int y, int width, int height, const PixelRows& rows);
} // namespace platform::user

namespace {

using platform::kernel::SetLastErrorValue;

// A movable block is a handle to this record; a fixed block is its memory.
struct GlobalBlock {
    // A stream write or SetSize can move this storage, so a pointer from GlobalLock holds only
    // until the next resize.
    std::vector<unsigned char> bytes;
    // Raised by GlobalLock and lowered by GlobalUnlock, never below zero.
    int locks = 0;
};

// Guards the set of blocks, their bytes and lock counts, and the positions of the streams over
// them. It is not recursive, so code holding it must not call the Global functions, which take it
// themselves. It is never destroyed and stays usable while static objects are torn down.
std::mutex& BlocksMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::set<GlobalBlock*>& Blocks()
{
    static auto* s = new std::set<GlobalBlock*>;
    return *s;
}

// Looks the address up among the live blocks before anything is read through it, so null or an
// unknown handle gives null. The caller must hold BlocksMutex, and keep it for as long as it uses
// the record.
GlobalBlock* BlockOf(HGLOBAL h)
{
    auto* b = static_cast<GlobalBlock*>(h);
    return Blocks().count(b) ? b : nullptr;
}

// A stream with its own position over a block that others can also lock, resize or free. It keeps
// the handle and looks the block up again in each operation, so a block freed elsewhere leads to
// an error and not to a stale pointer.
class HGlobalStream final : public platform::ComObject<platform::Answers<IStream, IID_IStream>> {
public:
    HGlobalStream(HGLOBAL block, bool deleteOnRelease)
        : m_Block(block)
        , m_Delete(deleteOnRelease)
    {
    }
    ~HGlobalStream() override
    {
        // BlocksMutex must not be held here, because GlobalFree locks it.
        if (m_Delete)
            GlobalFree(m_Block);
    }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override
    {
        std::lock_guard<std::mutex> lk(BlocksMutex());
        GlobalBlock* b = BlockOf(m_Block);
        if (!b || !pv)
            return STG_E_INVALIDPOINTER;
        // Seek and SetSize can leave the position beyond the end. The test then gives 0 bytes
        // left, where the plain subtraction would wrap around.
        const size_t left = m_Pos < b->bytes.size() ? b->bytes.size() - m_Pos : 0;
        const size_t n = std::min<size_t>(cb, left);
        if (n)
            std::memcpy(pv, b->bytes.data() + m_Pos, n);
        m_Pos += n;
        if (read)
            *read = static_cast<ULONG>(n);
        // A short read still succeeds, but with S_FALSE. With 10 bytes, position 8 and 4
        // requested, 2 bytes are copied and the position becomes 10.
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override
    {
        std::lock_guard<std::mutex> lk(BlocksMutex());
        GlobalBlock* b = BlockOf(m_Block);
        if (!b || (!pv && cb))
            return STG_E_INVALIDPOINTER;
        // Writing past the end grows the block, and resize fills any gap with zeros. With 4 bytes,
        // position 6 and 2 to write, the size becomes 8 and bytes 4 and 5 are 0.
        if (m_Pos + cb > b->bytes.size())
            b->bytes.resize(m_Pos + cb);
        if (cb)
            std::memcpy(b->bytes.data() + m_Pos, pv, cb);
        m_Pos += cb;
        if (written)
            *written = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        std::lock_guard<std::mutex> lk(BlocksMutex());
        GlobalBlock* b = BlockOf(m_Block);
        if (!b)
            return STG_E_INVALIDPOINTER;
        // The value -1 marks an unknown origin, which is refused below.
        long long base = origin == STREAM_SEEK_SET ? 0
            : origin == STREAM_SEEK_CUR            ? static_cast<long long>(m_Pos)
            : origin == STREAM_SEEK_END            ? static_cast<long long>(b->bytes.size())
                                                   : -1;
        if (base < 0)
            return STG_E_INVALIDFUNCTION;
        // The target is checked before it is stored, so a failed seek leaves the position as it
        // was. A target beyond the end is accepted: Read then finds nothing and Write fills the
        // gap.
        const long long target = base + move.QuadPart;
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        m_Pos = static_cast<size_t>(target);
        if (position)
            position->QuadPart = m_Pos;
        return S_OK;
    }
    // Shrinking cuts the bytes off and growing adds zeros. The position stays put, even if it now
    // lies beyond the end.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override
    {
        std::lock_guard<std::mutex> lk(BlocksMutex());
        GlobalBlock* b = BlockOf(m_Block);
        if (!b)
            return STG_E_INVALIDPOINTER;
        b->bytes.resize(static_cast<size_t>(size.QuadPart));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    // Writes go straight into the block, so there is nothing left to commit.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lk(BlocksMutex());
        GlobalBlock* b = BlockOf(m_Block);
        *stat = {};
        // The name stays null from the zeroing above, whatever the flag asks, so the caller has no
        // string to free.
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = b ? b->bytes.size() : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

private:
    HGLOBAL m_Block;
    bool m_Delete;
    size_t m_Pos = 0;
};

// HIMETRIC units (0.01 mm) of a pixel count at 96 dots per inch.
LONG ToHimetric(uint32_t pixels)
{
    // An inch is 2540 units, and adding 48, half of 96, rounds to the nearest: 96 pixels give 2540
    // and 1 pixel gives 26. The product is made in 64 bits so that large counts do not overflow.
    return static_cast<LONG>((static_cast<long long>(pixels) * 2540 + 48) / 96);
}

// A decoded image that is drawn by picking a source pixel for each destination pixel. It must hold
// 32-bit pixels and have a width and height above zero, which OleLoadPicture checks before making
// one. Nothing changes the image afterwards.
class Picture final : public platform::ComObject<platform::Answers<IPicture, IID_IPicture>> {
public:
    explicit Picture(platform::d3dx9::Image image)
        : m_Image(std::move(image))
    {
    }

    // There is no bitmap handle to give out, so callers get 0 with success and have to draw
    // through Render.
    HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* h) override
    {
        if (!h)
            return E_POINTER;
        *h = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_hPal(OLE_HANDLE* h) override
    {
        if (!h)
            return E_POINTER;
        *h = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override
    {
        if (!type)
            return E_POINTER;
        *type = PICTYPE_BITMAP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) override
    {
        if (!width)
            return E_POINTER;
        *width = ToHimetric(m_Image.width);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) override
    {
        if (!height)
            return E_POINTER;
        *height = ToHimetric(m_Image.height);
        return S_OK;
    }
    // The source rectangle is in HIMETRIC units with y growing upwards from
    // the picture's bottom edge, so (0, height) and (width, -height) give
    // the whole picture upright.
    HRESULT STDMETHODCALLTYPE Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
        OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override
    {
        // The destination must have a positive size, but the source extents only have to be
        // nonzero: a negative cySrc is the normal upright case.
        if (!dc || cx <= 0 || cy <= 0 || cxSrc == 0 || cySrc == 0)
            return E_INVALIDARG;
        HWND window = platform::user::WindowOfDc(dc);
        if (!window)
            return E_INVALIDARG;
        const double hmWidth = ToHimetric(m_Image.width);
        const double hmHeight = ToHimetric(m_Image.height);
        const auto* texels = reinterpret_cast<const uint32_t*>(m_Image.data.data());
        // Only the rows and columns that show are asked for.
        auto rows = [&](int dy, int firstColumn, int count, uint32_t* out) {
            // Samples at the middle of the destination row, hence the 0.5, and then flips the
            // upward axis into rows counted from the top. For a 96-pixel-high picture drawn at its
            // own size with ySrc 2540 and cySrc -2540, dy 0 gives yh of about 2526.8 and row 0,
            // and dy 95 gives row 95.
            const double yh = ySrc + cySrc * (dy + 0.5) / cy;
            // Clamping repeats the edge row when the source rectangle reaches outside the picture,
            // and keeps the texel index in range.
            const long row = std::clamp(static_cast<long>((hmHeight - yh) * m_Image.height / hmHeight), 0L,
                static_cast<long>(m_Image.height) - 1);
            for (int i = 0; i < count; ++i) {
                // Columns need no flip. The count starts at firstColumn because a row may be
                // requested from any column. For a 96-pixel-wide picture drawn 192 wide, column 3
                // gives xh of about 46.3 and source column 1.
                const double xh = xSrc + cxSrc * (firstColumn + i + 0.5) / cx;
                const long col = std::clamp(
                    static_cast<long>(xh * m_Image.width / hmWidth), 0L, static_cast<long>(m_Image.width) - 1);
                // Rows follow each other without padding: row 2, column 5 of a 96-pixel-wide
                // picture is texel 197.
                out[i] = texels[static_cast<size_t>(row) * m_Image.width + static_cast<size_t>(col)];
            }
        };
        // The callback refers to locals of this call, so it must not be kept after the call
        // returns.
        return platform::user::PutRowsToWindow(window, x, y, cx, cy, rows) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CurDC(HDC* dc) override
    {
        if (!dc)
            return E_POINTER;
        *dc = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL* keep) override
    {
        if (!keep)
            return E_POINTER;
        *keep = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PictureChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SaveAsFile(LPSTREAM, BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Attributes(DWORD* attributes) override
    {
        if (!attributes)
            return E_POINTER;
        *attributes = 0;
        return S_OK;
    }

private:
    platform::d3dx9::Image m_Image;
};

} // namespace

extern "C" {

// The handle is the address of the record and not of the bytes, so callers need GlobalLock even if
// they asked for fixed memory. The bytes start at zero whatever the flags say.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    auto* b = new GlobalBlock;
    b->bytes.assign(bytes, 0);
    std::lock_guard<std::mutex> lk(BlocksMutex());
    Blocks().insert(b);
    (void)flags; // every block is movable: callers lock it to reach the bytes
    return b;
}

LPVOID WINAPI GlobalLock(HGLOBAL h)
{
    std::lock_guard<std::mutex> lk(BlocksMutex());
    GlobalBlock* b = BlockOf(h);
    if (!b) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++b->locks;
    // An empty vector may have a null data pointer, which callers would take for failure. The
    // record's address stands in as a non-null result, with no bytes to use behind it.
    return b->bytes.empty() ? static_cast<void*>(b) : b->bytes.data();
}

BOOL WINAPI GlobalUnlock(HGLOBAL h)
{
    std::lock_guard<std::mutex> lk(BlocksMutex());
    GlobalBlock* b = BlockOf(h);
    if (!b || b->locks == 0)
        return FALSE;
    // TRUE means that locks remain. After two locks, the first unlock returns TRUE and the second
    // FALSE.
    return --b->locks > 0;
}

SIZE_T WINAPI GlobalSize(HGLOBAL h)
{
    std::lock_guard<std::mutex> lk(BlocksMutex());
    GlobalBlock* b = BlockOf(h);
    return b ? b->bytes.size() : 0;
}

// Success returns null, and failure returns the handle itself. The record leaves the set under the
// same lock as its deletion, so no other thread can look it up in between.
HGLOBAL WINAPI GlobalFree(HGLOBAL h)
{
    std::lock_guard<std::mutex> lk(BlocksMutex());
    GlobalBlock* b = BlockOf(h);
    if (!b) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return h;
    }
    Blocks().erase(b);
    delete b;
    return nullptr;
}

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream)
{
    if (!stream)
        return E_INVALIDARG;
    // The new block is empty and grows as the stream is written.
    if (!block)
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
    *stream = new HGlobalStream(block, deleteOnRelease != FALSE);
    return S_OK;
}

// Reads from the stream's current position: at most size bytes if size is positive, otherwise up
// to the end.
HRESULT WINAPI OleLoadPicture(LPSTREAM stream, LONG size, BOOL, REFIID riid, LPVOID* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream || riid != IID_IPicture)
        return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        ULONG read = 0;
        stream->Read(bytes.data(), static_cast<ULONG>(size), &read);
        // A short read leaves a tail of zeros, which is cut off so that the decoder gets only the
        // bytes received.
        bytes.resize(read);
    } else {
        uint8_t chunk[4096];
        ULONG read = 0;
        // A partial chunk returns S_FALSE, which still counts as success, so it takes a read of 0
        // bytes to end the loop: 5000 bytes arrive as 4096, 904 and 0.
        while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0)
            bytes.insert(bytes.end(), chunk, chunk + read);
    }
    platform::d3dx9::Image image;
    // These checks give Picture what Render relies on: pixels that can be read as uint32_t, and
    // sizes it can divide by and clamp to.
    if (FAILED(platform::d3dx9::ReadImage(bytes.data(), bytes.size(), &image))
        || image.format != platform::d3dx9::fmt::A8R8G8B8 || image.width == 0 || image.height == 0)
        return CTL_E_INVALIDPICTURE;
    *out = static_cast<IPicture*>(new Picture(std::move(image)));
    return S_OK;
}

} // extern "C"
