/*
 * Makes a Direct3D 9 texture on first demand and edits the texels of textures and surfaces on the
 * CPU. A managed texture comes into being in GetTexture, may be dropped in OnLostDevice and is
 * made anew at the next request. The editing half rests on per-texel helpers: ReadTexel and
 * WriteTexel move colour between packed formats and floats, and WriteTexelAlpha handles the alpha
 * bits that WriteTexel leaves alone. The fills and alpha passes go through a texture level by
 * level, lock a surface, hand its texels to a visitor and unlock it; the conversions pair up two
 * surfaces in a similar way.
 */
#include <Engine/ManagedTexture.h>

#include <Engine/Log.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

CManagedTexture::CManagedTexture(UINT w, UINT h, bool keep)
    : width(w)
    , height(h)
    , keepOnDeviceLoss(keep)
{
}

CManagedTexture::~CManagedTexture()
{
    if (texture)
        texture->Release();
}

void CManagedTexture::Release()
{
    RefCounter::Release();
}

IDirect3DTexture9* CManagedTexture::GetTexture()
{
    // The texture is made at the first call and kept. After OnLostDevice has cleared it, this same
    // path builds a new one, whose texels the caller has to fill again. A failure leaves null
    // behind and its code in lastResult, and the next call tries again. No reference is added for
    // the caller.
    if (!texture) {
        IDirect3DDevice9* device = CDeviceStateManager::GetInstance()->GetDevice();
        lastResult = device ? device->CreateTexture(width, height, levels, usage, format, pool, &texture, nullptr)
                            : D3DERR_INVALIDCALL;
        if (FAILED(lastResult))
            texture = nullptr;
    }
    return texture;
}

void CManagedTexture::OnLostDevice()
{
    // The pointer must become null along with the release, because GetTexture takes a non-null
    // pointer as a live texture.
    if (!keepOnDeviceLoss && texture) {
        texture->Release();
        texture = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Texels

namespace {

uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void Store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// The integer part of largest x channel, cut to the field's width.
uint32_t Field(float channel, uint32_t largest)
{
    // Truncation turns 0.5 of a 5-bit field into 15, and the full value needs a channel of 1.0.
    // The mask wraps instead of clamping, so channels should lie within 0 to 1: 1.1 of 31 is 34,
    // stored as 2. The step through int64_t keeps small negative channels defined, which a direct
    // cast from float to unsigned would not.
    return uint32_t(int64_t(float(largest) * channel)) & largest;
}

bool IsDxt(D3DFORMAT f)
{
    // These formats store 4 x 4 blocks, so the row-and-column addressing of ReadTexel cannot reach
    // a single texel in them.
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

} // namespace

// Unpacks one texel into floats from 0 to 1, or returns false with *c untouched for a format not
// listed. The 32-bit and 24-bit formats leave through the first switch because the second works on
// a 16-bit value. Formats without alpha bits report alpha 0, while X formats return their spare
// bits as alpha.
bool ReadTexel(const void* rowAddress, D3DFORMAT format, UINT column, D3DXCOLOR* c)
{
    const uint8_t* row = static_cast<const uint8_t*>(rowAddress);
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
        const uint8_t* p = row + 4 * column;
        *c = D3DXCOLOR(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f);
        return true;
    }
    case D3DFMT_R8G8B8: {
        const uint8_t* p = row + 3 * column;
        *c = D3DXCOLOR(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, 0.0f);
        return true;
    }
    default:
        break;
    }
    const uint16_t v = Load16(row + 2 * column);
    switch (format) {
    case D3DFMT_R5G6B5:
        *c = D3DXCOLOR(float((v >> 11) & 31) / 31.0f, float((v >> 5) & 63) / 63.0f, float(v & 31) / 31.0f, 0.0f);
        return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        *c = D3DXCOLOR(
            float((v >> 10) & 31) / 31.0f, float((v >> 5) & 31) / 31.0f, float(v & 31) / 31.0f, float((v >> 15) & 1));
        return true;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        *c = D3DXCOLOR(float((v >> 8) & 15) / 15.0f, float((v >> 4) & 15) / 15.0f, float(v & 15) / 15.0f,
            float((v >> 12) & 15) / 15.0f);
        return true;
    case D3DFMT_A8R3G3B2:
        *c = D3DXCOLOR(float((v >> 5) & 7) / 7.0f, float((v >> 2) & 7) / 7.0f, float(v & 3) / 3.0f,
            float((v >> 8) & 255) / 255.0f);
        return true;
    // The two components travel in red (low byte) and green (high byte) as plain unsigned fields.
    // WriteTexel uses the same places, so a copy between equal formats keeps the layout.
    case D3DFMT_V8U8:
        *c = D3DXCOLOR(float(v & 255) / 255.0f, float((v >> 8) & 255) / 255.0f, 0.0f, 0.0f);
        return true;
    case D3DFMT_L6V5U5:
        *c = D3DXCOLOR(float(v & 31) / 31.0f, float((v >> 5) & 31) / 31.0f, float((v >> 10) & 63) / 63.0f, 0.0f);
        return true;
    default:
        return false;
    }
}

// Packs red, green and blue and keeps the alpha bits already stored, ignoring c.a. ConvertSurface
// depends on this to lay one texture's colours under another's alpha; callers that want new alpha
// follow with WriteTexelAlpha. False means that the format is not handled and nothing was written.
bool WriteTexel(void* rowAddress, D3DFORMAT format, UINT column, const D3DXCOLOR& c)
{
    uint8_t* row = static_cast<uint8_t*>(rowAddress);
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
        uint8_t* p = row + 4 * column;
        p[2] = uint8_t(Field(c.r, 255));
        p[1] = uint8_t(Field(c.g, 255));
        p[0] = uint8_t(Field(c.b, 255));
        return true;
    }
    case D3DFMT_R8G8B8: {
        uint8_t* p = row + 3 * column;
        p[2] = uint8_t(Field(c.r, 255));
        p[1] = uint8_t(Field(c.g, 255));
        p[0] = uint8_t(Field(c.b, 255));
        return true;
    }
    default:
        break;
    }
    uint8_t* p = row + 2 * column;
    const uint16_t old = Load16(p);
    uint16_t v;
    switch (format) {
    case D3DFMT_R5G6B5:
        // Colour (1, 0.5, 0) gives the fields 31, 31 and 0, packed as 0xF800 | 0x03E0 = 0xFBE0.
        v = uint16_t((Field(c.r, 31) << 11) | (Field(c.g, 63) << 5) | Field(c.b, 31));
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        v = uint16_t((old & 0x8000) | (Field(c.r, 31) << 10) | (Field(c.g, 31) << 5) | Field(c.b, 31));
        break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        v = uint16_t((old & 0xF000) | (Field(c.r, 15) << 8) | (Field(c.g, 15) << 4) | Field(c.b, 15));
        break;
    case D3DFMT_A8R3G3B2:
        v = uint16_t((old & 0xFF00) | (Field(c.r, 7) << 5) | (Field(c.g, 7) << 2) | Field(c.b, 3));
        break;
    case D3DFMT_V8U8:
        v = uint16_t(Field(c.r, 255) | (Field(c.g, 255) << 8));
        break;
    case D3DFMT_L6V5U5:
        v = uint16_t(Field(c.r, 31) | (Field(c.g, 31) << 5) | (Field(c.b, 63) << 10));
        break;
    default:
        return false;
    }
    Store16(p, v);
    return true;
}

// Copies colours over the top left area common to both surfaces, converting through D3DXCOLOR. The
// result reports equal sizes, not the number of texels converted: with surfaces of 64x64 and
// 32x32, an area of 32x32 is copied and the answer is still false.
bool ConvertSurface(IDirect3DSurface9* destination, IDirect3DSurface9* source)
{
    if (!destination || !source)
        return false;
    D3DSURFACE_DESC dd {}, sd {};
    if (FAILED(destination->GetDesc(&dd)) || FAILED(source->GetDesc(&sd)))
        return false;
    const UINT rows = std::min(dd.Height, sd.Height);
    const UINT columns = std::min(dd.Width, sd.Width);
    D3DLOCKED_RECT dl {}, sl {};
    if (FAILED(destination->LockRect(&dl, nullptr, 0))) {
        LogMessage(&g_Log, "FAILED to lock destination texture!\n");
        return false;
    }
    if (FAILED(source->LockRect(&sl, nullptr, 0))) {
        LogMessage(&g_Log, "FAILED to lock source texture!\n");
        destination->UnlockRect();
        return false;
    }
    for (UINT y = 0; y < rows; ++y) {
        const uint8_t* sRow = static_cast<const uint8_t*>(sl.pBits) + size_t(y) * size_t(sl.Pitch);
        uint8_t* dRow = static_cast<uint8_t*>(dl.pBits) + size_t(y) * size_t(dl.Pitch);
        for (UINT x = 0; x < columns; ++x) {
            D3DXCOLOR colour(0, 0, 0, 0);
            // Texels of a format that cannot be read are skipped.
            if (ReadTexel(sRow, sd.Format, x, &colour))
                WriteTexel(dRow, dd.Format, x, colour);
        }
    }
    source->UnlockRect();
    destination->UnlockRect();
    return dd.Width == sd.Width && dd.Height == sd.Height;
}

bool ConvertTexture(IDirect3DTexture9* destination, IDirect3DTexture9* source)
{
    if (!destination || !source)
        return false;
    D3DSURFACE_DESC sd {};
    if (FAILED(source->GetLevelDesc(0, &sd)))
        return false;
    if (IsDxt(sd.Format)) {
        LogMessage(&g_Log, "FAILED to read info from DXT texture!\n");
        return false;
    }
    // Differing level counts make the result false from the start, yet the levels that both
    // textures have are still converted: with 5 and 3 levels, levels 0 to 2 are done.
    const DWORD dLevels = destination->GetLevelCount(), sLevels = source->GetLevelCount();
    bool result = dLevels == sLevels;
    const DWORD n = std::min(dLevels, sLevels);
    for (DWORD i = 0; i < n; ++i) {
        IDirect3DSurface9* d = nullptr;
        IDirect3DSurface9* s = nullptr;
        bool ok = false;
        if (SUCCEEDED(destination->GetSurfaceLevel(i, &d)) && SUCCEEDED(source->GetSurfaceLevel(i, &s)))
            ok = ConvertSurface(d, s);
        result = result && ok;
        if (d)
            d->Release();
        if (s)
            s->Release();
    }
    return result;
}

// ---------------------------------------------------------------------------
// Fills and alpha

bool WriteTexelAlpha(void* rowAddress, D3DFORMAT format, UINT column, float alpha)
{
    // The counterpart of WriteTexel: colour bits are kept and just the alpha field is replaced.
    // Formats without alpha or spare bits return false unchanged; the fills ignore that result, so
    // they work for opaque formats too.
    uint8_t* row = static_cast<uint8_t*>(rowAddress);
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        row[4 * column + 3] = uint8_t(Field(alpha, 255));
        return true;
    default:
        break;
    }
    uint8_t* p = row + 2 * column;
    const uint16_t old = Load16(p);
    switch (format) {
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        // The single bit is set at 1.0 and cleared just below it: Field(0.99, 1) is 0.
        Store16(p, uint16_t((old & 0x7FFF) | (Field(alpha, 1) << 15)));
        return true;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        Store16(p, uint16_t((old & 0x0FFF) | (Field(alpha, 15) << 12)));
        return true;
    case D3DFMT_A8R3G3B2:
        Store16(p, uint16_t((old & 0x00FF) | (Field(alpha, 255) << 8)));
        return true;
    default:
        return false;
    }
}

namespace {

float Mean(float r, float g, float b)
{
    return (r + g + b) / 3.0f;
}

// Calls visit(row, format, x, y) for every texel of the locked surface;
// the lock's result.
template <typename Visit> HRESULT ForEachTexel(IDirect3DSurface9* surface, DWORD lockFlags, Visit&& visit)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc {};
    HRESULT hr = surface->GetDesc(&desc);
    if (FAILED(hr))
        return hr;
    D3DLOCKED_RECT locked {};
    hr = surface->LockRect(&locked, nullptr, lockFlags);
    if (FAILED(hr))
        return hr;
    for (UINT y = 0; y < desc.Height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
        for (UINT x = 0; x < desc.Width; ++x)
            visit(row, desc.Format, x, y);
    }
    surface->UnlockRect();
    return hr;
}

template <typename PerLevel> void ForEachLevel(IDirect3DTexture9* texture, PerLevel&& perLevel)
{
    if (!texture)
        return;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD i = 0; i < levels; ++i) {
        IDirect3DSurface9* surface = nullptr;
        // A level that cannot be had is skipped, and the others keep their own level numbers.
        if (FAILED(texture->GetSurfaceLevel(i, &surface)) || !surface)
            continue;
        perLevel(surface, UINT(i));
        surface->Release();
    }
}

void WriteRgbWithMeanAlpha(uint8_t* row, D3DFORMAT format, UINT x, const float* rgb)
{
    // The zero alpha has no effect, as WriteTexel ignores it. The mean is taken from the floats
    // before they are cut to the field widths.
    const D3DXCOLOR colour(rgb[0], rgb[1], rgb[2], 0.0f);
    WriteTexel(row, format, x, colour);
    WriteTexelAlpha(row, format, x, Mean(rgb[0], rgb[1], rgb[2]));
}

} // namespace

void FillTextureFromFunction(IDirect3DTexture9* texture, const TexelFunction& function)
{
    // Thrown before a surface is locked, so nothing stays locked or held.
    if (!function)
        throw std::bad_function_call();
    ForEachLevel(texture, [&](IDirect3DSurface9* surface, UINT level) {
        ForEachTexel(surface, 0, [&](uint8_t* row, D3DFORMAT format, UINT x, UINT y) {
            // The texel starts out black, so a function that sets fewer than three components
            // leaves the rest at 0. The x and y passed on count the current level's own texels, so
            // their range shrinks with the level.
            float rgb[3] = { 0, 0, 0 };
            function(rgb, level, x, y);
            WriteRgbWithMeanAlpha(row, format, x, rgb);
        });
    });
}

HRESULT FillSurfaceFromImage(IDirect3DSurface9* surface, const FloatImage& image)
{
    return ForEachTexel(surface, 0, [&](uint8_t* row, D3DFORMAT format, UINT x, UINT y) {
        if (const FloatImage::Rgb* rgb = image.At(x, y))
            WriteRgbWithMeanAlpha(row, format, x, rgb->data());
    });
}

void FillTextureFromImage(IDirect3DTexture9* texture, const FloatImage& image)
{
    ForEachLevel(texture, [&](IDirect3DSurface9* surface, UINT) { FillSurfaceFromImage(surface, image); });
}

HRESULT FillSurfaceWithColor(IDirect3DSurface9* surface, const D3DXCOLOR& colour)
{
    return ForEachTexel(surface, 0, [&](uint8_t* row, D3DFORMAT format, UINT x, UINT) {
        WriteTexel(row, format, x, colour);
        WriteTexelAlpha(row, format, x, colour.a);
    });
}

void SetSurfaceAlphaFromColor(IDirect3DSurface9* surface)
{
    ForEachTexel(surface, 0, [](uint8_t* row, D3DFORMAT format, UINT x, UINT) {
        D3DXCOLOR colour(0, 0, 0, 0);
        // The mean comes from the stored, already rounded colours. In R5G6B5 the read succeeds but
        // the alpha write changes nothing.
        if (ReadTexel(row, format, x, &colour))
            WriteTexelAlpha(row, format, x, Mean(colour.r, colour.g, colour.b));
    });
}

void SetTextureAlphaFromColor(IDirect3DTexture9* texture)
{
    ForEachLevel(texture, [](IDirect3DSurface9* surface, UINT) { SetSurfaceAlphaFromColor(surface); });
}
