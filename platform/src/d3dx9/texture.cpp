// D3DX textures and surfaces on any IDirect3DDevice9: image files are decoded
// into the neutral image, the texture is created with the device's
// CreateTexture and its levels are written through LockRect, so the same code
// serves the OpenGL device and the recording device.
#include "d3dx9.h"
#include "libloaderapi.h"

#include "d3dx9/image.h"
#include "kernel/files_internal.h"
#include "kernel/paths.h"
#include "system/heap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

using namespace platform::d3dx9;

namespace {

// ---- small helpers ----

template <typename T> struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr()
    {
        if (p)
            p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    T* Detach()
    {
        T* r = p;
        p = nullptr;
        return r;
    }
};

UINT NextPow2(UINT n)
{
    UINT p = 1;
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

// A format argument as its number. D3DFMT_FROM_FILE and D3DX_DEFAULT lie outside the enumeration's values,
// so they are read as bits, never as the enumeration.
uint32_t FormatBits(const D3DFORMAT& format)
{
    uint32_t bits;
    static_assert(sizeof(format) == sizeof(bits));
    std::memcpy(&bits, &format, sizeof(bits));
    return bits;
}

bool MeansFileFormat(uint32_t bits)
{
    return bits == uint32_t(D3DFMT_UNKNOWN) || bits == uint32_t(D3DX_FROM_FILE) || bits == uint32_t(D3DX_DEFAULT);
}

// A level of A8R8G8B8 texels, rows tightly packed.
struct Argb {
    UINT width = 0;
    UINT height = 0;
    std::vector<uint8_t> bytes;
    Argb() = default;
    Argb(UINT w, UINT h)
        : width(w)
        , height(h)
        , bytes(size_t(w) * h * 4)
    {
    }
    UINT Pitch() const { return width * 4; }
    uint8_t* Row(UINT y) { return bytes.data() + size_t(y) * Pitch(); }
    const uint8_t* Row(UINT y) const { return bytes.data() + size_t(y) * Pitch(); }
};

// Texels owned elsewhere (an image's level, an Argb or a rectangle of either), rows `pitch` bytes apart.
struct ArgbView {
    const uint8_t* bytes = nullptr;
    UINT width = 0;
    UINT height = 0;
    UINT pitch = 0;
    ArgbView() = default;
    ArgbView(const uint8_t* b, UINT w, UINT h)
        : bytes(b)
        , width(w)
        , height(h)
        , pitch(w * 4)
    {
    }
    ArgbView(const Argb& a) // NOLINT: every Argb is a view of itself
        : bytes(a.bytes.data())
        , width(a.width)
        , height(a.height)
        , pitch(a.Pitch())
    {
    }
    UINT Pitch() const { return pitch; }
    const uint8_t* Row(UINT y) const { return bytes + size_t(y) * Pitch(); }
};

bool FormatIsCompressed(D3DFORMAT f)
{
    return IsCompressed(uint32_t(f));
}
bool FormatIsWritable(D3DFORMAT f)
{
    return FormatIsCompressed(f) || CanConvert(uint32_t(f));
}

DWORD FilterOrDefault(DWORD filter, DWORD fallback)
{
    if (filter == D3DX_DEFAULT)
        return fallback;
    return filter & ~(DWORD(D3DX_SKIP_DDS_MIP_LEVELS_MASK) << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT);
}

HRESULT ValidFilter(DWORD filter)
{
    const DWORD kind = filter & 0xFF;
    return (kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX) ? S_OK : D3DERR_INVALIDCALL;
}

// ---- locking one level, of a texture, a cube face or a surface ----

struct LevelAccess {
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    IDirect3DTexture9* texture = nullptr;
    IDirect3DCubeTexture9* cube = nullptr;
    IDirect3DSurface9* surface = nullptr;
    UINT level = 0;
    D3DCUBEMAP_FACES face = D3DCUBEMAP_FACE_POSITIVE_X;

    HRESULT Lock(D3DLOCKED_RECT* rect, DWORD flags) const
    {
        if (texture)
            return texture->LockRect(level, rect, nullptr, flags);
        if (cube)
            return cube->LockRect(face, level, rect, nullptr, flags);
        return surface->LockRect(rect, nullptr, flags);
    }
    HRESULT Unlock() const
    {
        if (texture)
            return texture->UnlockRect(level);
        if (cube)
            return cube->UnlockRect(face, level);
        return surface->UnlockRect();
    }
};

HRESULT AccessTextureLevel(IDirect3DTexture9* texture, UINT level, LevelAccess* out)
{
    D3DSURFACE_DESC desc;
    const HRESULT hr = texture->GetLevelDesc(level, &desc);
    if (FAILED(hr))
        return hr;
    *out = LevelAccess {};
    out->width = desc.Width;
    out->height = desc.Height;
    out->format = desc.Format;
    out->texture = texture;
    out->level = level;
    return S_OK;
}

HRESULT AccessCubeLevel(IDirect3DCubeTexture9* cube, D3DCUBEMAP_FACES face, UINT level, LevelAccess* out)
{
    D3DSURFACE_DESC desc;
    const HRESULT hr = cube->GetLevelDesc(level, &desc);
    if (FAILED(hr))
        return hr;
    *out = LevelAccess {};
    out->width = desc.Width;
    out->height = desc.Height;
    out->format = desc.Format;
    out->cube = cube;
    out->face = face;
    out->level = level;
    return S_OK;
}

HRESULT AccessSurface(IDirect3DSurface9* surface, LevelAccess* out)
{
    D3DSURFACE_DESC desc;
    const HRESULT hr = surface->GetDesc(&desc);
    if (FAILED(hr))
        return hr;
    *out = LevelAccess {};
    out->width = desc.Width;
    out->height = desc.Height;
    out->format = desc.Format;
    out->surface = surface;
    return S_OK;
}

// Reads a whole level as A8R8G8B8.
HRESULT ReadLevel(const LevelAccess& level, Argb* out)
{
    if (!FormatIsWritable(level.format))
        return E_NOTIMPL;
    D3DLOCKED_RECT rect;
    HRESULT hr = level.Lock(&rect, D3DLOCK_READONLY);
    if (FAILED(hr))
        return hr;
    *out = Argb(level.width, level.height);
    const auto* bits = static_cast<const uint8_t*>(rect.pBits);
    if (FormatIsCompressed(level.format)) {
        // The locked rows are rows of blocks; gather them tightly for the decoder.
        const uint32_t f = uint32_t(level.format);
        const uint32_t rowBytes = RowPitch(f, level.width), rows = RowCount(f, level.height);
        std::vector<uint8_t> blocks(size_t(rowBytes) * rows);
        for (uint32_t y = 0; y < rows; ++y)
            std::memcpy(blocks.data() + size_t(y) * rowBytes, bits + size_t(y) * rect.Pitch, rowBytes);
        DecompressLevel(blocks.data(), f, level.width, level.height, out->bytes.data(), out->Pitch());
    } else {
        std::vector<uint32_t> row(level.width);
        for (UINT y = 0; y < level.height; ++y) {
            UnpackRow(bits + size_t(y) * rect.Pitch, row.data(), level.width, uint32_t(level.format));
            std::memcpy(out->Row(y), row.data(), size_t(level.width) * 4);
        }
    }
    return level.Unlock();
}

// Reads a whole surface. Surfaces the CPU cannot lock (render targets in the default pool) are first copied
// into system memory by the device.
HRESULT ReadSurface(IDirect3DSurface9* surface, Argb* out, D3DFORMAT* format)
{
    LevelAccess level;
    HRESULT hr = AccessSurface(surface, &level);
    if (FAILED(hr))
        return hr;
    *format = level.format;
    hr = ReadLevel(level, out);
    if (SUCCEEDED(hr) || hr == E_NOTIMPL)
        return hr;
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc)) || desc.Pool != D3DPOOL_DEFAULT)
        return hr;
    ComPtr<IDirect3DDevice9> device;
    ComPtr<IDirect3DSurface9> copy;
    if (FAILED(surface->GetDevice(&device))
        || FAILED(device->CreateOffscreenPlainSurface(
            desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        return hr;
    const HRESULT copied = device->GetRenderTargetData(surface, copy.p);
    if (FAILED(copied))
        return copied;
    if (FAILED(AccessSurface(copy.p, &level)))
        return hr;
    return ReadLevel(level, out);
}

// Writes A8R8G8B8 texels (of the level's size) into the level, converting to its format; DXT blocks are fitted
// as `fit` says.
HRESULT WriteLevel(const LevelAccess& level, ArgbView src, DxtFit fit = DxtFit::Best)
{
    if (!FormatIsWritable(level.format))
        return E_NOTIMPL;
    if (src.width != level.width || src.height != level.height)
        return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT rect;
    HRESULT hr = level.Lock(&rect, 0);
    if (FAILED(hr))
        return hr;
    auto* bits = static_cast<uint8_t*>(rect.pBits);
    if (FormatIsCompressed(level.format)) {
        CompressLevel(
            src.bytes, src.Pitch(), src.width, src.height, uint32_t(level.format), bits, uint32_t(rect.Pitch), fit);
    } else {
        std::vector<uint32_t> row(level.width);
        for (UINT y = 0; y < level.height; ++y) {
            std::memcpy(row.data(), src.Row(y), size_t(level.width) * 4);
            PackRow(row.data(), bits + size_t(y) * rect.Pitch, level.width, uint32_t(level.format));
        }
    }
    return level.Unlock();
}

// Copies DXT blocks of the level's size and format straight in.
HRESULT WriteBlocks(const LevelAccess& level, const uint8_t* blocks)
{
    D3DLOCKED_RECT rect;
    HRESULT hr = level.Lock(&rect, 0);
    if (FAILED(hr))
        return hr;
    const uint32_t f = uint32_t(level.format);
    const uint32_t rowBytes = RowPitch(f, level.width), rows = RowCount(f, level.height);
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(
            static_cast<uint8_t*>(rect.pBits) + size_t(y) * rect.Pitch, blocks + size_t(y) * rowBytes, rowBytes);
    return level.Unlock();
}

void ApplyColourKey(Argb* image, D3DCOLOR key)
{
    if (key == 0)
        return;
    for (size_t i = 0; i < image->bytes.size(); i += 4) {
        uint32_t c;
        std::memcpy(&c, image->bytes.data() + i, 4);
        if (c == key)
            std::memset(image->bytes.data() + i, 0, 4);
    }
}

Argb Resized(ArgbView src, UINT width, UINT height, DWORD filter)
{
    Argb out(width, height);
    if (src.width == width && src.height == height)
        for (UINT y = 0; y < height; ++y)
            std::memcpy(out.Row(y), src.Row(y), out.Pitch());
    else
        Resample(src.bytes, src.width, src.height, src.Pitch(), out.bytes.data(), width, height, out.Pitch(), filter);
    return out;
}

// Writes the texels resampled to the level's size; texels of that size go in as they are.
HRESULT WriteLevelResized(const LevelAccess& level, ArgbView src, DWORD filter)
{
    if (src.width == level.width && src.height == level.height)
        return WriteLevel(level, src);
    return WriteLevel(level, Resized(src, level.width, level.height, filter));
}

// One face and level of an image as A8R8G8B8.
Argb ImageLevel(const Image& image, uint32_t face, uint32_t level)
{
    const UINT w = LevelDim(image.width, level), h = LevelDim(image.height, level);
    Argb out(w, h);
    if (IsCompressed(image.format))
        DecompressLevel(image.Level(face, level), image.format, w, h, out.bytes.data(), out.Pitch());
    else
        std::memcpy(out.bytes.data(), image.Level(face, level), out.bytes.size());
    return out;
}

// ---- the device's view: caps and format support ----

struct DeviceView {
    D3DCAPS9 caps {};
    bool haveCaps = false;
    IDirect3D9* d3d = nullptr;
    UINT adapter = D3DADAPTER_DEFAULT;
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    D3DFORMAT adapterFormat = D3DFMT_X8R8G8B8;

    explicit DeviceView(IDirect3DDevice9* device)
    {
        haveCaps = SUCCEEDED(device->GetDeviceCaps(&caps));
        D3DDEVICE_CREATION_PARAMETERS params;
        if (SUCCEEDED(device->GetCreationParameters(&params))) {
            adapter = params.AdapterOrdinal;
            deviceType = params.DeviceType;
        }
        D3DDISPLAYMODE mode;
        if (SUCCEEDED(device->GetDisplayMode(0, &mode)) && mode.Format != D3DFMT_UNKNOWN)
            adapterFormat = mode.Format;
        if (FAILED(device->GetDirect3D(&d3d)))
            d3d = nullptr;
    }
    ~DeviceView()
    {
        if (d3d)
            d3d->Release();
    }
    DeviceView(const DeviceView&) = delete;
    DeviceView& operator=(const DeviceView&) = delete;

    bool Supports(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) const
    {
        if (!d3d)
            return true; // nothing to ask: let creation decide
        return SUCCEEDED(d3d->CheckDeviceFormat(adapter, deviceType, adapterFormat, usage, type, format));
    }
};

// Formats to try, best first, when the device lacks the wanted one.
std::vector<D3DFORMAT> Alternatives(D3DFORMAT wanted)
{
    const bool alpha = HasAlpha(uint32_t(wanted));
    switch (wanted) {
    case D3DFMT_A8:
        return { D3DFMT_A8, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8L8 };
    case D3DFMT_L8:
        return { D3DFMT_L8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5 };
    case D3DFMT_A8L8:
    case D3DFMT_A4L4:
        return { wanted, D3DFMT_A8L8, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4 };
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_R3G3B2:
        return { wanted, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5 };
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
        return { wanted, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2 };
    case D3DFMT_P8:
    case D3DFMT_A8P8:
        return { D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5 };
    default:
        break;
    }
    if (alpha)
        return { wanted, D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_A8R3G3B2 };
    return { wanted, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R8G8B8, D3DFMT_X8B8G8R8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5 };
}

HRESULT ChooseFormat(const DeviceView& view, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT* format)
{
    const D3DFORMAT wanted = MeansFileFormat(FormatBits(*format)) ? D3DFMT_A8R8G8B8 : *format;
    for (D3DFORMAT candidate : Alternatives(wanted)) {
        if (view.Supports(candidate, usage, type)) {
            *format = candidate;
            return S_OK;
        }
    }
    return D3DERR_NOTAVAILABLE;
}

UINT LevelsFor(UINT requested, UINT width, UINT height, const DeviceView& view, bool cube)
{
    const UINT full = FullMipCount(width, height);
    const DWORD mipCap = cube ? D3DPTEXTURECAPS_MIPCUBEMAP : D3DPTEXTURECAPS_MIPMAP;
    if (view.haveCaps && !(view.caps.TextureCaps & mipCap))
        return 1;
    if (requested == 0 || requested == D3DX_DEFAULT)
        return full;
    return std::min(requested, full);
}

// ---- texture creation from an image ----

struct LoadRequest {
    UINT width, height, mipLevels;
    DWORD usage;
    uint32_t format; // FormatBits of the argument
    D3DPOOL pool;
    DWORD filter, mipFilter;
    D3DCOLOR colourKey;
};

void FillInfo(const Image& image, D3DXIMAGE_INFO* info)
{
    if (!info)
        return;
    info->Width = image.width;
    info->Height = image.height;
    info->Depth = 1;
    info->MipLevels = image.mipLevels;
    info->Format = D3DFORMAT(image.sourceFormat);
    info->ResourceType = image.faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
    info->ImageFileFormat = D3DXIMAGE_FILEFORMAT(image.fileFormat);
}

// The file a *FromFile call is reading, so that what the decoder and the loader say names it (none for
// memory and resources).
thread_local const char* t_sourceFile = nullptr;

struct ReadingFile {
    const char* previous;
    explicit ReadingFile(const char* name)
        : previous(t_sourceFile)
    {
        t_sourceFile = name;
    }
    ~ReadingFile() { t_sourceFile = previous; }
    ReadingFile(const ReadingFile&) = delete;
    ReadingFile& operator=(const ReadingFile&) = delete;
};

// What the loaders say of a refused picture goes to the standard error, a
// line each, while the callers name the file in logs of their own: a pack
// naming one damaged picture a million times made three million lines. The
// lines are kept to the first hundred of the process, then one saying so.
constexpr int kMaxPictureMessages = 100;
std::atomic<int> g_pictureMessages { 0 };

void Say(const std::string& line)
{
    const int n = g_pictureMessages.fetch_add(1, std::memory_order_relaxed);
    if (n < kMaxPictureMessages)
        std::fprintf(stderr, "D3DX: %s\n", line.c_str());
    else if (n == kMaxPictureMessages)
        std::fputs("D3DX: further messages about pictures are left out\n", stderr);
}

void LogAboutSource(const std::string& text)
{
    Say(t_sourceFile ? "image file " + std::string(t_sourceFile) + ": " + text : text);
}

HRESULT Decode(LPCVOID data, UINT size, Image* image)
{
    if (!data || size == 0)
        return D3DERR_INVALIDCALL;
    std::string why;
    const HRESULT hr = ReadImage(static_cast<const uint8_t*>(data), size, image, &why);
    if (FAILED(hr))
        LogAboutSource(why);
    platform::system::CountResourceBytes(image->data.size());
    return hr;
}

// Drops the top `skip` levels of an image that has them, keeping at least one. The levels kept are the only
// texels copied: a copy of the whole image first held a 252 MB cube file's blocks three times at once.
void SkipLevels(Image* image, UINT skip)
{
    skip = std::min(skip, image->mipLevels - 1);
    if (skip == 0)
        return;
    std::vector<uint8_t> texels = std::move(image->data);
    Image out = *image; // every field but the texels
    image->data = std::move(texels);
    out.width = LevelDim(image->width, skip);
    out.height = LevelDim(image->height, skip);
    out.mipLevels = image->mipLevels - skip;
    out.Allocate();
    for (uint32_t face = 0; face < image->faces; ++face)
        for (uint32_t level = 0; level < out.mipLevels; ++level)
            std::memcpy(out.Level(face, level), image->Level(face, level + skip), out.LevelSize(level));
    *image = std::move(out);
}

// Fills every level of one face from the image: blocks copied where the formats and sizes agree, otherwise
// texels resampled, converted and the lower levels rebuilt with the mip filter. An A8R8G8B8 level of the
// right size is written straight from the image, without a copy of its own. DXT levels made here take the quick
// fit: refining every block of the chain of a single-level 16384 x 4096 DXT1 file of noise took 8 s in one call.
template <typename Access>
HRESULT FillFace(const Image& image, uint32_t face, UINT levels, const LoadRequest& req, Access access)
{
    Argb owned; // texels made here: decoded, keyed, resized or filtered
    ArgbView previous; // the level above, in `owned` or in the image
    bool resized = false;
    for (UINT level = 0; level < levels; ++level) {
        LevelAccess target;
        HRESULT hr = access(level, &target);
        if (FAILED(hr))
            return hr;
        const bool fromFile = level < image.mipLevels && !resized && LevelDim(image.width, level) == target.width
            && LevelDim(image.height, level) == target.height;
        // Blocks go in as they are unless a colour key has to look at the texels.
        if (fromFile && IsCompressed(image.format) && uint32_t(target.format) == image.format && req.colourKey == 0) {
            hr = WriteBlocks(target, image.Level(face, level));
            if (FAILED(hr))
                return hr;
            if (level + 1 < levels && level + 1 >= image.mipLevels) {
                owned = ImageLevel(image, face, level);
                previous = owned;
            }
            continue;
        }
        Argb made;
        ArgbView texels;
        if (level == 0 || fromFile) {
            if (!IsCompressed(image.format) && req.colourKey == 0) {
                texels
                    = ArgbView(image.Level(face, level), LevelDim(image.width, level), LevelDim(image.height, level));
            } else {
                made = ImageLevel(image, face, level);
                ApplyColourKey(&made, req.colourKey);
                texels = made;
            }
            if (texels.width != target.width || texels.height != target.height) {
                Argb fitted = Resized(texels, target.width, target.height, req.filter);
                made = std::move(fitted);
                texels = made;
                resized = true;
            }
        } else {
            if ((req.mipFilter & 0xFF) == D3DX_FILTER_NONE)
                break; // the lower levels are left as created
            made = Resized(previous, target.width, target.height, req.mipFilter);
            texels = made;
        }
        hr = WriteLevel(target, texels, DxtFit::Quick);
        if (FAILED(hr))
            return hr;
        if (!made.bytes.empty()) {
            owned = std::move(made);
            previous = owned;
        } else {
            previous = texels;
        }
    }
    return S_OK;
}

// When the texture is made smaller than the image by whole halvings and the image carries the level of that
// size (a DDS file's own mip chain), that level is where the texture starts: its blocks or texels are copied
// instead of the whole top level being decoded, resampled and encoded again. A 4096 cube of DXT1 blocks with all
// its levels (64 MB), made a 2048 cube, took 13 s that way.
void StartAtTheImagesOwnLevel(Image* image, UINT width, UINT height)
{
    for (UINT skip = 1; skip < image->mipLevels; ++skip)
        if (LevelDim(image->width, skip) == width && LevelDim(image->height, skip) == height) {
            SkipLevels(image, skip);
            return;
        }
}

// A texture whose top level is of another size than its image's is made from the image resampled to that size,
// before the texture is created, and the decoded image let go: the image, its resampled copy and the texture with
// its levels were held at once (908 MB for a run-length TGA of 12000 x 5000, 1.9 MB, made 8192 x 8192). A colour
// key is applied to the image as it would be to its top level.
void FitTheImageToTheTexture(Image* image, UINT width, UINT height, LoadRequest* req)
{
    if (image->faces != 1 || (image->width == width && image->height == height))
        return;
    Argb decoded;
    ArgbView texels(image->Level(0, 0), image->width, image->height);
    if (IsCompressed(image->format) || req->colourKey != 0) {
        decoded = ImageLevel(*image, 0, 0);
        ApplyColourKey(&decoded, req->colourKey);
        texels = decoded;
    }
    Argb fitted = Resized(texels, width, height, req->filter);
    decoded = Argb();
    image->width = width;
    image->height = height;
    image->mipLevels = 1;
    image->format = fmt::A8R8G8B8;
    image->data = std::move(fitted.bytes);
    req->colourKey = 0;
}

// A texture made from an image holds no more texels in the largest level of all its faces together than an
// image may have in one: rounding a large image up to powers of two would otherwise ask for up to four times
// the image (9000 x 7000 became 16384 x 8192 and took 2 GB with its copies), and a cube six times that. A texel
// of a format wider than A8R8G8B8 counts as the A8R8G8B8 texels its bytes would hold, so the bound holds bytes
// too: a 128 MB DDS of 4097 x 4097 half-float texels was made 8192 x 8192 of them (1.16 GB at its peak and 13 s,
// where the same picture in A8R8G8B8 peaks at 0.76 GB). Past the bound the longer side is halved, as a device's
// maximum size shrinks it. A size taken from the image (`imageWidth` and `imageHeight`, 0 for a size the caller
// asked) is first brought to no more than the image's own, its powers of two rounded down instead of up: 12000 x
// 5000 texels became 8192 x 8192, twice the texels of their image, resampled and stored with their levels (908 MB
// and 9 s in one call for a run-length TGA of 1.9 MB).
void KeepWithinTheTexelBound(
    UINT* width, UINT* height, UINT* levels, D3DFORMAT format, UINT faces, UINT imageWidth = 0, UINT imageHeight = 0)
{
    const bool blocks = FormatIsCompressed(format);
    const UINT weight = std::max(1u, BytesPerTexel(uint32_t(format)) / 4);
    faces *= weight;
    if (uint64_t(*width) * *height * faces <= kMaxTexels)
        return;
    const UINT wanted[2] = { *width, *height };
    const bool square = *width == *height;
    while (imageWidth && *width > imageWidth && *width > 1)
        *width /= 2;
    while (imageHeight && *height > imageHeight && *height > 1)
        *height /= 2;
    if (square)
        *width = *height = std::min(*width, *height);
    while (uint64_t(*width) * *height * faces > kMaxTexels) {
        if (square) {
            *width /= 2;
            *height /= 2;
        } else if (*width >= *height) {
            *width /= 2;
        } else {
            *height /= 2;
        }
    }
    // Block formats keep whole 4x4 blocks (the longer side is thousands of texels here).
    for (UINT* side : { width, height })
        if (blocks && *side >= 4)
            *side &= ~3u;
    if (*levels)
        *levels = std::min(*levels, FullMipCount(*width, *height));
    const std::string wide = weight > 1 ? " of " + std::to_string(4 * weight) + " bytes" : "";
    LogAboutSource("a texture of " + std::to_string(wanted[0]) + "x" + std::to_string(wanted[1]) + " texels" + wide
        + " is past the bound; made " + std::to_string(*width) + "x" + std::to_string(*height));
}

HRESULT CreateTextureFromImage(
    IDirect3DDevice9* device, Image& image, LoadRequest req, D3DXIMAGE_INFO* info, IDirect3DTexture9** out)
{
    FillInfo(image, info);
    if (req.filter != D3DX_DEFAULT && image.fileFormat == iff::DDS)
        SkipLevels(&image, (req.filter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK);
    req.filter = FilterOrDefault(req.filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    req.mipFilter = FilterOrDefault(req.mipFilter, D3DX_FILTER_BOX);
    if (FAILED(ValidFilter(req.filter)) || FAILED(ValidFilter(req.mipFilter)))
        return D3DERR_INVALIDCALL;

    auto size = [](UINT requested, UINT fromImage) {
        if (requested == 0 || requested == D3DX_DEFAULT)
            return NextPow2(fromImage);
        if (requested == D3DX_DEFAULT_NONPOW2 || requested == D3DX_FROM_FILE)
            return fromImage;
        return requested;
    };
    UINT width = size(req.width, image.width);
    UINT height = size(req.height, image.height);
    auto fromImage = [](UINT requested) {
        return requested == 0 || requested == D3DX_DEFAULT || requested == D3DX_DEFAULT_NONPOW2
            || requested == D3DX_FROM_FILE;
    };
    UINT levels = req.mipLevels == D3DX_FROM_FILE ? image.mipLevels : req.mipLevels;
    D3DFORMAT format = D3DFORMAT(MeansFileFormat(req.format) ? image.sourceFormat : req.format);
    HRESULT hr = D3DXCheckTextureRequirements(device, &width, &height, &levels, req.usage, &format, req.pool);
    if (FAILED(hr))
        return hr;
    if (!FormatIsWritable(format))
        return D3DERR_NOTAVAILABLE;
    KeepWithinTheTexelBound(&width, &height, &levels, format, 1, fromImage(req.width) ? image.width : 0,
        fromImage(req.height) ? image.height : 0);
    StartAtTheImagesOwnLevel(&image, width, height);
    FitTheImageToTheTexture(&image, width, height, &req);

    ComPtr<IDirect3DTexture9> texture;
    hr = device->CreateTexture(width, height, levels, req.usage, format, req.pool, &texture, nullptr);
    if (FAILED(hr))
        return hr;
    levels = texture->GetLevelCount();

    // A default-pool texture that the device will not lock is filled through a system-memory copy that the
    // device then uploads.
    ComPtr<IDirect3DTexture9> staging;
    IDirect3DTexture9* fill = texture.p;
    bool lockable = true;
    if (req.pool == D3DPOOL_DEFAULT) {
        D3DLOCKED_RECT probe;
        lockable = SUCCEEDED(texture->LockRect(0, &probe, nullptr, 0));
        if (lockable)
            texture->UnlockRect(0);
    }
    if (!lockable) {
        hr = device->CreateTexture(width, height, levels, 0, format, D3DPOOL_SYSTEMMEM, &staging, nullptr);
        if (FAILED(hr))
            return hr;
        fill = staging.p;
    }
    hr = FillFace(
        image, 0, levels, req, [&](UINT level, LevelAccess* a) { return AccessTextureLevel(fill, level, a); });
    if (FAILED(hr))
        return hr;
    if (staging) {
        hr = device->UpdateTexture(staging.p, texture.p);
        if (FAILED(hr))
            return hr;
    }
    *out = texture.Detach();
    return S_OK;
}

HRESULT CreateCubeFromImage(
    IDirect3DDevice9* device, Image& image, LoadRequest req, D3DXIMAGE_INFO* info, IDirect3DCubeTexture9** out)
{
    FillInfo(image, info);
    if (image.faces != 6) {
        LogAboutSource("a cube texture needs a cube map image");
        return D3DXERR_INVALIDDATA;
    }
    if (req.filter != D3DX_DEFAULT)
        SkipLevels(&image, (req.filter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK);
    req.filter = FilterOrDefault(req.filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    req.mipFilter = FilterOrDefault(req.mipFilter, D3DX_FILTER_BOX);
    if (FAILED(ValidFilter(req.filter)) || FAILED(ValidFilter(req.mipFilter)))
        return D3DERR_INVALIDCALL;
    UINT edge = req.width;
    if (edge == 0 || edge == D3DX_DEFAULT)
        edge = NextPow2(image.width);
    else if (edge == D3DX_DEFAULT_NONPOW2 || edge == D3DX_FROM_FILE)
        edge = image.width;
    UINT levels = req.mipLevels == D3DX_FROM_FILE ? image.mipLevels : req.mipLevels;
    D3DFORMAT format = D3DFORMAT(MeansFileFormat(req.format) ? image.sourceFormat : req.format);
    HRESULT hr = D3DXCheckCubeTextureRequirements(device, &edge, &levels, req.usage, &format, req.pool);
    if (FAILED(hr))
        return hr;
    if (!FormatIsWritable(format))
        return D3DERR_NOTAVAILABLE;
    UINT side = edge;
    KeepWithinTheTexelBound(&edge, &side, &levels, format, 6);
    StartAtTheImagesOwnLevel(&image, edge, edge);
    // A cube of DXT blocks is read as it is, so its faces may hold more texels than any texture takes; each face
    // would be decoded whole to be made smaller (six faces of 8192 texels a side, 192 MB, took 26 s and 690 MB).
    // Without levels of the cube's size, such an image is refused.
    if (uint64_t(image.width) * image.height * image.faces > kMaxTexels) {
        LogAboutSource("a cube map of " + std::to_string(image.width) + "x" + std::to_string(image.height)
            + " texels a face, without levels of " + std::to_string(edge)
            + " texels a side, holds more texels than a cube texture takes; refused");
        return D3DXERR_INVALIDDATA;
    }
    ComPtr<IDirect3DCubeTexture9> cube;
    hr = device->CreateCubeTexture(edge, levels, req.usage, format, req.pool, &cube, nullptr);
    if (FAILED(hr))
        return hr;
    levels = cube->GetLevelCount();
    for (uint32_t face = 0; face < 6; ++face) {
        hr = FillFace(image, face, levels, req,
            [&](UINT level, LevelAccess* a) { return AccessCubeLevel(cube.p, D3DCUBEMAP_FACES(face), level, a); });
        if (FAILED(hr))
            return hr;
    }
    *out = cube.Detach();
    return S_OK;
}

// ---- files and resources ----

// The largest image file read: beyond any texture a device takes (a DDS cube
// of 4096 texels a side with all levels in A32B32G32R32F is about 2 GB, the
// largest real content a few MB).
constexpr uint64_t kMaxImageFileBytes = uint64_t(256) << 20;

// Reads a whole image file named the Windows way (the file layer's mapping):
// a regular file of at most kMaxImageFileBytes, checked before reading, so
// that a FIFO, a device or a huge file is refused instead of read.
HRESULT ReadWholeFile(LPCSTR name, std::vector<uint8_t>* out)
{
    if (!name || !*name)
        return D3DERR_INVALIDCALL;
    const std::string path = platform::kernel::OpenPath(name);
    std::string why;
    if (!platform::kernel::ReadRegularFile(path, kMaxImageFileBytes, *out, &why)) {
        if (errno != ENOENT && errno != ENOTDIR)
            Say("image file " + path + " refused: " + why);
        return D3DXERR_INVALIDDATA;
    }
    return S_OK;
}

HRESULT FindImageResource(HMODULE module, LPCSTR name, LPCVOID* data, UINT* size)
{
    if (!name)
        return D3DERR_INVALIDCALL;
    HRSRC info = FindResourceA(module, name, RT_RCDATA);
    if (!info)
        return D3DXERR_INVALIDDATA;
    HGLOBAL handle = LoadResource(module, info);
    const DWORD bytes = SizeofResource(module, info);
    *data = handle ? LockResource(handle) : nullptr;
    *size = bytes;
    return *data && bytes ? S_OK : D3DXERR_INVALIDDATA;
}

// Writes the bytes to the file through a temporary name, so a failed write leaves any old file whole.
HRESULT WriteWholeFile(LPCSTR name, const std::vector<uint8_t>& bytes)
{
    if (!name || !*name)
        return D3DERR_INVALIDCALL;
    const std::string path = platform::kernel::CreatePath(name);
    std::string tempName = std::string(name) + ".partial";
    std::string temp = platform::kernel::CreatePath(tempName.c_str());
    // The temporary file is made new: whatever lay under its name (a link
    // into another file, a FIFO, what an earlier run left) is taken away
    // first, not written through. The runtime's opening does not wait on
    // what it cannot take away: past a folder there the save takes a name of
    // its own beside it (a screenshot's next try has the same name, so a
    // folder planted there failed every one).
    ::unlink(temp.c_str());
    FILE* outFile = _fsopen(tempName.c_str(), "wbx", _SH_DENYNO);
    static std::atomic<unsigned> s_tempNumber { 0 };
    for (int attempt = 0; !outFile && errno == EEXIST && attempt < 8; ++attempt) {
        tempName = std::string(name) + ".partial." + std::to_string(::getpid()) + "."
            + std::to_string(s_tempNumber.fetch_add(1, std::memory_order_relaxed));
        temp = platform::kernel::CreatePath(tempName.c_str());
        outFile = _fsopen(tempName.c_str(), "wbx", _SH_DENYNO);
    }
    if (!outFile)
        return E_FAIL;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), outFile) == bytes.size();
    written = std::fflush(outFile) == 0 && written;
    written = std::fclose(outFile) == 0 && written;
    if (!written) {
        std::remove(temp.c_str());
        return E_FAIL;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return E_FAIL;
    }
    return S_OK;
}

// The rectangle of the texels (all of them when rect is NULL), without a copy.
HRESULT Crop(ArgbView src, const RECT* rect, ArgbView* out)
{
    if (!rect) {
        *out = src;
        return S_OK;
    }
    if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top
        || UINT(rect->right) > src.width || UINT(rect->bottom) > src.height)
        return D3DERR_INVALIDCALL;
    *out = src;
    out->bytes = src.Row(UINT(rect->top)) + size_t(rect->left) * 4;
    out->width = UINT(rect->right - rect->left);
    out->height = UINT(rect->bottom - rect->top);
    return S_OK;
}

// Puts texels into a rectangle of a level (the whole level when rect is NULL), resampled to fit.
HRESULT LoadIntoLevel(const LevelAccess& level, const RECT* destRect, ArgbView src, DWORD filter)
{
    if (!destRect)
        return WriteLevelResized(level, src, filter);
    if (destRect->left < 0 || destRect->top < 0 || destRect->right <= destRect->left
        || destRect->bottom <= destRect->top || UINT(destRect->right) > level.width
        || UINT(destRect->bottom) > level.height)
        return D3DERR_INVALIDCALL;
    Argb whole;
    HRESULT hr = ReadLevel(level, &whole);
    if (FAILED(hr))
        return hr;
    const Argb part
        = Resized(src, UINT(destRect->right - destRect->left), UINT(destRect->bottom - destRect->top), filter);
    for (UINT y = 0; y < part.height; ++y)
        std::memcpy(whole.Row(UINT(destRect->top) + y) + size_t(destRect->left) * 4, part.Row(y), part.Pitch());
    return WriteLevel(level, whole);
}

// The source texels are read where they lie (a decoded image's level, a rectangle of it); only a colour key
// needs a copy of its own, of the rectangle it keys.
HRESULT LoadSurfaceFromArgb(IDirect3DSurface9* dest, const RECT* destRect, ArgbView source, const RECT* srcRect,
    DWORD filter, D3DCOLOR colourKey)
{
    filter = FilterOrDefault(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    if (FAILED(ValidFilter(filter)))
        return D3DERR_INVALIDCALL;
    ArgbView part;
    HRESULT hr = Crop(source, srcRect, &part);
    if (FAILED(hr))
        return hr;
    Argb keyed;
    if (colourKey != 0) {
        keyed = Resized(part, part.width, part.height, D3DX_FILTER_NONE);
        ApplyColourKey(&keyed, colourKey);
        part = keyed;
    }
    LevelAccess level;
    hr = AccessSurface(dest, &level);
    if (FAILED(hr))
        return hr;
    return LoadIntoLevel(level, destRect, part, filter);
}

// A8R8G8B8 rows `pitch` bytes apart.
HRESULT EncodeLevel(const uint8_t* argb, UINT width, UINT height, UINT pitch, D3DXIMAGE_FILEFORMAT format, bool alpha,
    std::vector<uint8_t>* out)
{
    switch (format) {
    case D3DXIFF_BMP:
    case D3DXIFF_DIB:
        return WriteBmp(argb, width, height, pitch, alpha, out);
    case D3DXIFF_JPG:
        return WriteJpeg(argb, width, height, pitch, out);
    case D3DXIFF_PNG:
        return WritePng(argb, width, height, pitch, alpha, out);
    case D3DXIFF_DDS:
        return WriteDds(argb, width, height, pitch, out);
    default:
        return D3DERR_INVALIDCALL;
    }
}

HRESULT EncodeLevel(const Argb& texels, D3DXIMAGE_FILEFORMAT format, bool alpha, std::vector<uint8_t>* out)
{
    return EncodeLevel(texels.bytes.data(), texels.width, texels.height, texels.Pitch(), format, alpha, out);
}

// Surfaces whose texels are A8R8G8B8 already (X8R8G8B8 too, for the files
// that leave the alpha out) are encoded from the locked rows: a screenshot
// needs no copy of the screen beside the surface. False when the surface
// takes the general way (another format, or a lock it refuses).
bool SaveLockedSurface(IDirect3DSurface9* surface, D3DXIMAGE_FILEFORMAT fileFormat, const RECT* rect,
    std::vector<uint8_t>* bytes, HRESULT* hr)
{
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc))
        || !(desc.Format == D3DFMT_A8R8G8B8 || (desc.Format == D3DFMT_X8R8G8B8 && fileFormat != D3DXIFF_DDS)))
        return false;
    const RECT whole = { 0, 0, LONG(desc.Width), LONG(desc.Height) };
    const RECT r = rect ? *rect : whole;
    if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || UINT(r.right) > desc.Width
        || UINT(r.bottom) > desc.Height)
        return false; // the general way says what is wrong
    D3DLOCKED_RECT locked;
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return false;
    const uint8_t* first
        = static_cast<const uint8_t*>(locked.pBits) + size_t(r.top) * size_t(locked.Pitch) + size_t(r.left) * 4;
    *hr = EncodeLevel(first, UINT(r.right - r.left), UINT(r.bottom - r.top), UINT(locked.Pitch), fileFormat,
        HasAlpha(uint32_t(desc.Format)), bytes);
    surface->UnlockRect();
    return true;
}

} // namespace

namespace platform::d3dx9 {

void RestartPictureMessages()
{
    g_pictureMessages.store(0, std::memory_order_relaxed);
}

} // namespace platform::d3dx9

extern "C" {

// ---- image information ----

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo)
{
    if (!pSrcData || SrcDataSize == 0 || !pSrcInfo)
        return D3DERR_INVALIDCALL;
    Image image;
    std::string why;
    const HRESULT hr = ReadImageInfo(static_cast<const uint8_t*>(pSrcData), SrcDataSize, &image, &why);
    if (FAILED(hr)) {
        LogAboutSource(why);
        return hr;
    }
    FillInfo(image, pSrcInfo);
    return S_OK;
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo)
{
    const ReadingFile naming(pSrcFile);
    std::vector<uint8_t> bytes;
    const HRESULT hr = ReadWholeFile(pSrcFile, &bytes);
    if (FAILED(hr))
        return hr;
    if (bytes.empty())
        return D3DXERR_INVALIDDATA;
    return D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), pSrcInfo);
}

HRESULT WINAPI D3DXGetImageInfoFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, D3DXIMAGE_INFO* pSrcInfo)
{
    LPCVOID data = nullptr;
    UINT size = 0;
    const HRESULT hr = FindImageResource(hSrcModule, pSrcResource, &data, &size);
    if (FAILED(hr))
        return hr;
    return D3DXGetImageInfoFromFileInMemory(data, size, pSrcInfo);
}

// ---- requirements ----

HRESULT WINAPI D3DXCheckTextureRequirements(LPDIRECT3DDEVICE9 pDevice, UINT* pWidth, UINT* pHeight, UINT* pNumMipLevels,
    DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool)
{
    (void)Pool;
    if (!pDevice)
        return D3DERR_INVALIDCALL;
    const DeviceView view(pDevice);
    auto pick = [](const UINT* p) {
        return (!p || *p == 0 || *p == D3DX_DEFAULT || *p == D3DX_DEFAULT_NONPOW2 || *p == D3DX_FROM_FILE) ? 256u : *p;
    };
    UINT width = pick(pWidth), height = pick(pHeight);
    const UINT requestedLevels = pNumMipLevels ? *pNumMipLevels : D3DX_DEFAULT;
    if (view.haveCaps) {
        const DWORD tc = view.caps.TextureCaps;
        // Conditional non-power-of-two support covers single-level textures only.
        const bool conditional = (tc & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) && requestedLevels == 1;
        if ((tc & D3DPTEXTURECAPS_POW2) && !conditional) {
            width = NextPow2(width);
            height = NextPow2(height);
        }
        if (tc & D3DPTEXTURECAPS_SQUAREONLY)
            width = height = std::max(width, height);
        if (view.caps.MaxTextureWidth && width > view.caps.MaxTextureWidth)
            width = view.caps.MaxTextureWidth;
        if (view.caps.MaxTextureHeight && height > view.caps.MaxTextureHeight)
            height = view.caps.MaxTextureHeight;
    }
    if (pFormat) {
        const HRESULT hr = ChooseFormat(view, Usage, D3DRTYPE_TEXTURE, pFormat);
        if (FAILED(hr))
            return hr;
        // Compressed textures are made of whole 4x4 blocks.
        if (FormatIsCompressed(*pFormat) && (width % 4 || height % 4) && !(width < 4 && height < 4)) {
            width = (width + 3) & ~3u;
            height = (height + 3) & ~3u;
        }
    }
    if (pWidth)
        *pWidth = width;
    if (pHeight)
        *pHeight = height;
    if (pNumMipLevels)
        *pNumMipLevels = LevelsFor(requestedLevels, width, height, view, false);
    return S_OK;
}

HRESULT WINAPI D3DXCheckCubeTextureRequirements(
    LPDIRECT3DDEVICE9 pDevice, UINT* pSize, UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool)
{
    (void)Pool;
    if (!pDevice)
        return D3DERR_INVALIDCALL;
    const DeviceView view(pDevice);
    if (view.haveCaps && !(view.caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP))
        return D3DERR_NOTAVAILABLE;
    UINT edge = (!pSize || *pSize == 0 || *pSize == D3DX_DEFAULT || *pSize == D3DX_DEFAULT_NONPOW2) ? 256u : *pSize;
    if (view.haveCaps) {
        if (view.caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2)
            edge = NextPow2(edge);
        if (view.caps.MaxTextureWidth && edge > view.caps.MaxTextureWidth)
            edge = view.caps.MaxTextureWidth;
    }
    if (pFormat) {
        const HRESULT hr = ChooseFormat(view, Usage, D3DRTYPE_CUBETEXTURE, pFormat);
        if (FAILED(hr))
            return hr;
    }
    if (pSize)
        *pSize = edge;
    if (pNumMipLevels)
        *pNumMipLevels = LevelsFor(*pNumMipLevels, edge, edge, view, true);
    return S_OK;
}

// ---- empty textures ----

HRESULT WINAPI D3DXCreateTexture(LPDIRECT3DDEVICE9 pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
    D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DTEXTURE9* ppTexture)
{
    if (!pDevice || !ppTexture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCheckTextureRequirements(pDevice, &Width, &Height, &MipLevels, Usage, &Format, Pool);
    if (FAILED(hr))
        return hr;
    return pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT WINAPI D3DXCreateCubeTexture(LPDIRECT3DDEVICE9 pDevice, UINT Size, UINT MipLevels, DWORD Usage,
    D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DCUBETEXTURE9* ppCubeTexture)
{
    if (!pDevice || !ppCubeTexture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCheckCubeTextureRequirements(pDevice, &Size, &MipLevels, Usage, &Format, Pool);
    if (FAILED(hr))
        return hr;
    return pDevice->CreateCubeTexture(Size, MipLevels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

// ---- textures from files ----

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
    UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
    D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture)
{
    (void)pPalette; // no palettised textures are created
    if (!pDevice || !ppTexture)
        return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    Image image;
    HRESULT hr = Decode(pSrcData, SrcDataSize, &image);
    if (FAILED(hr))
        return hr;
    const LoadRequest req { Width, Height, MipLevels, Usage, FormatBits(Format), Pool, Filter, MipFilter, ColorKey };
    return CreateTextureFromImage(pDevice, image, req, pSrcInfo, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(
    LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize, LPDIRECT3DTEXTURE9* ppTexture)
{
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
        0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
    UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
    D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture)
{
    if (!pDevice || !ppTexture)
        return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    const ReadingFile naming(pSrcFile);
    std::vector<uint8_t> bytes;
    const HRESULT hr = ReadWholeFile(pSrcFile, &bytes);
    if (FAILED(hr))
        return hr;
    if (bytes.empty())
        return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), UINT(bytes.size()), Width, Height, MipLevels,
        Usage, Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DTEXTURE9* ppTexture)
{
    return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceExA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
    UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
    D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture)
{
    if (!pDevice || !ppTexture)
        return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    LPCVOID data = nullptr;
    UINT size = 0;
    const HRESULT hr = FindImageResource(hSrcModule, pSrcResource, &data, &size);
    if (FAILED(hr))
        return hr;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, data, size, Width, Height, MipLevels, Usage, Format, Pool,
        Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceA(
    LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource, LPDIRECT3DTEXTURE9* ppTexture)
{
    return D3DXCreateTextureFromResourceExA(pDevice, hSrcModule, pSrcResource, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
        0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

// ---- cube textures ----

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
    UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
    D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette, LPDIRECT3DCUBETEXTURE9* ppCubeTexture)
{
    (void)pPalette;
    if (!pDevice || !ppCubeTexture)
        return D3DERR_INVALIDCALL;
    *ppCubeTexture = nullptr;
    Image image;
    HRESULT hr = Decode(pSrcData, SrcDataSize, &image);
    if (FAILED(hr))
        return hr;
    const LoadRequest req { Size, Size, MipLevels, Usage, FormatBits(Format), Pool, Filter, MipFilter, ColorKey };
    return CreateCubeFromImage(pDevice, image, req, pSrcInfo, ppCubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(
    LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize, LPDIRECT3DCUBETEXTURE9* ppCubeTexture)
{
    return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, 0,
        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppCubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Size, UINT MipLevels,
    DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
    D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette, LPDIRECT3DCUBETEXTURE9* ppCubeTexture)
{
    if (!pDevice || !ppCubeTexture)
        return D3DERR_INVALIDCALL;
    *ppCubeTexture = nullptr;
    const ReadingFile naming(pSrcFile);
    std::vector<uint8_t> bytes;
    const HRESULT hr = ReadWholeFile(pSrcFile, &bytes);
    if (FAILED(hr))
        return hr;
    if (bytes.empty())
        return D3DXERR_INVALIDDATA;
    return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, bytes.data(), UINT(bytes.size()), Size, MipLevels, Usage,
        Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppCubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileA(
    LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DCUBETEXTURE9* ppCubeTexture)
{
    return D3DXCreateCubeTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppCubeTexture);
}

// ---- surfaces ----

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY* pDestPalette,
    const RECT* pDestRect, LPCVOID pSrcData, UINT SrcData, const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey,
    D3DXIMAGE_INFO* pSrcInfo)
{
    (void)pDestPalette;
    if (!pDestSurface)
        return D3DERR_INVALIDCALL;
    Image image;
    const HRESULT hr = Decode(pSrcData, SrcData, &image);
    if (FAILED(hr))
        return hr;
    FillInfo(image, pSrcInfo);
    // Blocks are decoded; texels are read from the image itself.
    Argb decoded;
    ArgbView texels(image.Level(0, 0), image.width, image.height);
    if (IsCompressed(image.format)) {
        decoded = ImageLevel(image, 0, 0);
        texels = decoded;
    }
    return LoadSurfaceFromArgb(pDestSurface, pDestRect, texels, pSrcRect, Filter, ColorKey);
}

HRESULT WINAPI D3DXLoadSurfaceFromFileA(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY* pDestPalette,
    const RECT* pDestRect, LPCSTR pSrcFile, const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey,
    D3DXIMAGE_INFO* pSrcInfo)
{
    const ReadingFile naming(pSrcFile);
    std::vector<uint8_t> bytes;
    const HRESULT hr = ReadWholeFile(pSrcFile, &bytes);
    if (FAILED(hr))
        return hr;
    if (bytes.empty())
        return D3DXERR_INVALIDDATA;
    return D3DXLoadSurfaceFromFileInMemory(
        pDestSurface, pDestPalette, pDestRect, bytes.data(), UINT(bytes.size()), pSrcRect, Filter, ColorKey, pSrcInfo);
}

HRESULT WINAPI D3DXLoadSurfaceFromMemory(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY* pDestPalette,
    const RECT* pDestRect, LPCVOID pSrcMemory, D3DFORMAT SrcFormat, UINT SrcPitch, const PALETTEENTRY* pSrcPalette,
    const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey)
{
    (void)pDestPalette;
    (void)pSrcPalette;
    if (!pDestSurface || !pSrcMemory || !pSrcRect)
        return D3DERR_INVALIDCALL;
    if (pSrcRect->left < 0 || pSrcRect->top < 0 || pSrcRect->right <= pSrcRect->left
        || pSrcRect->bottom <= pSrcRect->top)
        return D3DERR_INVALIDCALL;
    if (!FormatIsWritable(SrcFormat))
        return E_NOTIMPL;
    // The rectangle addresses the source memory; read exactly that part.
    const UINT w = UINT(pSrcRect->right - pSrcRect->left), h = UINT(pSrcRect->bottom - pSrcRect->top);
    Argb texels(w, h);
    const auto* base = static_cast<const uint8_t*>(pSrcMemory);
    if (FormatIsCompressed(SrcFormat)) {
        if (pSrcRect->left % 4 || pSrcRect->top % 4)
            return D3DERR_INVALIDCALL;
        const uint32_t f = uint32_t(SrcFormat);
        const uint32_t blockBytes = f == fmt::DXT1 ? 8 : 16;
        const uint32_t rowBytes = RowPitch(f, w), rows = RowCount(f, h);
        std::vector<uint8_t> blocks(size_t(rowBytes) * rows);
        for (uint32_t y = 0; y < rows; ++y)
            std::memcpy(blocks.data() + size_t(y) * rowBytes,
                base + size_t(pSrcRect->top / 4 + y) * SrcPitch + size_t(pSrcRect->left / 4) * blockBytes, rowBytes);
        DecompressLevel(blocks.data(), f, w, h, texels.bytes.data(), texels.Pitch());
    } else {
        const uint32_t bpp = BytesPerTexel(uint32_t(SrcFormat));
        std::vector<uint32_t> row(w);
        for (UINT y = 0; y < h; ++y) {
            UnpackRow(base + size_t(pSrcRect->top + y) * SrcPitch + size_t(pSrcRect->left) * bpp, row.data(), w,
                uint32_t(SrcFormat));
            std::memcpy(texels.Row(y), row.data(), size_t(w) * 4);
        }
    }
    return LoadSurfaceFromArgb(pDestSurface, pDestRect, texels, nullptr, Filter, ColorKey);
}

HRESULT WINAPI D3DXLoadSurfaceFromSurface(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY* pDestPalette,
    const RECT* pDestRect, LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect,
    DWORD Filter, D3DCOLOR ColorKey)
{
    (void)pDestPalette;
    (void)pSrcPalette;
    if (!pDestSurface || !pSrcSurface)
        return D3DERR_INVALIDCALL;
    Argb texels;
    D3DFORMAT format;
    const HRESULT hr = ReadSurface(pSrcSurface, &texels, &format);
    if (FAILED(hr))
        return hr;
    return LoadSurfaceFromArgb(pDestSurface, pDestRect, texels, pSrcRect, Filter, ColorKey);
}

HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, LPDIRECT3DSURFACE9 pSrcSurface,
    const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect)
{
    (void)pSrcPalette;
    if (!pDestFile || !pSrcSurface)
        return D3DERR_INVALIDCALL;
    std::vector<uint8_t> bytes;
    HRESULT hr = S_OK;
    if (SaveLockedSurface(pSrcSurface, DestFormat, pSrcRect, &bytes, &hr))
        return FAILED(hr) ? hr : WriteWholeFile(pDestFile, bytes);
    Argb texels;
    D3DFORMAT format;
    hr = ReadSurface(pSrcSurface, &texels, &format);
    if (FAILED(hr))
        return hr;
    // The surface, or its rectangle, is encoded as read, without a copy (a
    // screen's worth of texels at every screenshot).
    ArgbView part;
    hr = Crop(texels, pSrcRect, &part);
    if (FAILED(hr))
        return hr;
    hr = EncodeLevel(part.bytes, part.width, part.height, part.Pitch(), DestFormat, HasAlpha(uint32_t(format)), &bytes);
    if (FAILED(hr))
        return hr;
    return WriteWholeFile(pDestFile, bytes);
}

HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
    LPDIRECT3DBASETEXTURE9 pSrcTexture, const PALETTEENTRY* pSrcPalette)
{
    (void)pSrcPalette;
    if (!pDestFile || !pSrcTexture)
        return D3DERR_INVALIDCALL;
    LevelAccess source;
    HRESULT hr;
    switch (pSrcTexture->GetType()) {
    case D3DRTYPE_TEXTURE:
        hr = AccessTextureLevel(static_cast<IDirect3DTexture9*>(pSrcTexture), 0, &source);
        break;
    case D3DRTYPE_CUBETEXTURE:
        hr = AccessCubeLevel(static_cast<IDirect3DCubeTexture9*>(pSrcTexture), D3DCUBEMAP_FACE_POSITIVE_X, 0, &source);
        break;
    default:
        return D3DERR_INVALIDCALL;
    }
    if (FAILED(hr))
        return hr;
    Argb texels;
    hr = ReadLevel(source, &texels);
    if (FAILED(hr))
        return hr;
    std::vector<uint8_t> bytes;
    hr = EncodeLevel(texels, DestFormat, HasAlpha(uint32_t(source.format)), &bytes);
    if (FAILED(hr))
        return hr;
    return WriteWholeFile(pDestFile, bytes);
}

HRESULT WINAPI D3DXFilterTexture(
    LPDIRECT3DBASETEXTURE9 pBaseTexture, const PALETTEENTRY* pPalette, UINT SrcLevel, DWORD Filter)
{
    (void)pPalette;
    if (!pBaseTexture)
        return D3DERR_INVALIDCALL;
    if (SrcLevel == D3DX_DEFAULT)
        SrcLevel = 0;
    Filter = FilterOrDefault(Filter, D3DX_FILTER_BOX);
    if (FAILED(ValidFilter(Filter)))
        return D3DERR_INVALIDCALL;
    const UINT levels = pBaseTexture->GetLevelCount();
    if (SrcLevel >= levels)
        return D3DERR_INVALIDCALL;
    const D3DRESOURCETYPE type = pBaseTexture->GetType();
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE)
        return D3DERR_INVALIDCALL;
    const UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    for (UINT face = 0; face < faces; ++face) {
        auto access = [&](UINT level, LevelAccess* a) {
            if (type == D3DRTYPE_TEXTURE)
                return AccessTextureLevel(static_cast<IDirect3DTexture9*>(pBaseTexture), level, a);
            return AccessCubeLevel(static_cast<IDirect3DCubeTexture9*>(pBaseTexture), D3DCUBEMAP_FACES(face), level, a);
        };
        LevelAccess level;
        HRESULT hr = access(SrcLevel, &level);
        if (FAILED(hr))
            return hr;
        Argb previous;
        hr = ReadLevel(level, &previous);
        if (FAILED(hr))
            return hr;
        if ((Filter & 0xFF) == D3DX_FILTER_NONE)
            continue;
        for (UINT l = SrcLevel + 1; l < levels; ++l) {
            hr = access(l, &level);
            if (FAILED(hr))
                return hr;
            Argb next = Resized(previous, level.width, level.height, Filter);
            hr = WriteLevel(level, next);
            if (FAILED(hr))
                return hr;
            previous = std::move(next);
        }
    }
    return S_OK;
}

} // extern "C"
