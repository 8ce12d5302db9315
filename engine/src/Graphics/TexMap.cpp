/*
 * Loads the textures of material maps from scene packs and works out which picture is shown and
 * with what texture matrix. LoadFromTextureMap looks for a picture among the registered cubes, in
 * the scene, in the pack and in storage, and hands its bytes to the Load of the map's class, which
 * picks a pixel format and creates the texture. Frames are plain pointers, while cubes are
 * reference counted and shared through two tables until ClearCubeRegistry empties them.
 * UpdateTransform rebuilds the matrix from timers or cameras, and HasChanged reports whether
 * anything needs setting again.
 */
#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/ManagedTexture.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Storage.h>
#include <Engine/TexMap.h>

#include "Scene/ScenePackIO.h"

#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

DWORD Map::s_TextureFilter = D3DX_FILTER_TRIANGLE;
// The three cameras are shared by the maps and tested for null before use: this one turns cube
// reflections into world space, the other two place a projected picture.
Camera* Map::s_EnvironmentCamera = nullptr;
Camera* Map::s_ProjectionCamera = nullptr;
Camera* Map::s_ProjectorCamera = nullptr;

namespace {

using CubeTable = std::map<std::string, IDirect3DCubeTexture9*>;

CubeTable& CubeRegistry()
{
    // The table owns a reference to each cube, given back in ClearCubeRegistry. Keys are map names
    // (prefix and first picture) or the names of single cube files.
    static CubeTable registry;
    return registry;
}

// Cubes made from fewer than six pictures, under the names of all their
// map's pictures (such a cube is no whole cube to register under its first).
CubeTable& PartialCubes()
{
    static CubeTable cubes;
    return cubes;
}

// The names of a map's pictures as one key, each after its length.
std::string PictureListKey(const ScenePack::TextureMap& message, const std::string& prefix)
{
    // The lengths keep different lists from running together: prefix a/ with x.png and y.png gives
    // 7:a/x.png7:a/y.png. Order counts, since it decides which picture fills which face.
    std::string key;
    for (const std::string& picture : message.texture())
        key += std::to_string(prefix.size() + picture.size()) + ':' + prefix + picture;
    return key;
}

IDirect3DCubeTexture9* FindCube(const CubeTable& table, const std::string& key)
{
    // The pointer is lent without a new reference; SetCubeTexture takes one when a map keeps the
    // cube.
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
}

void HoldCube(CubeTable& table, const std::string& key, IDirect3DCubeTexture9* cube)
{
    // operator[] makes an empty slot for a new key. The new cube is referenced before the old one
    // is released, and storing the same cube again changes nothing, so repeated registration does
    // not pile up references. The cube must not be null.
    IDirect3DCubeTexture9*& slot = table[key];
    if (slot == cube)
        return;
    cube->AddRef();
    if (slot)
        slot->Release();
    slot = cube;
}

void ReportCheck(const char* file, unsigned line)
{
    LogMessage(&g_Log, "Error in %s, line %u\n", file, line);
}

// The text from the last '.' on ("" without one).
std::string Extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsWithDdsAnyCase(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".dds";
}

// Format choice: the first format of the list that the adapter supports.
struct FormatChecker {
    IDirect3D9* d3d = nullptr;
    D3DDISPLAYMODE mode {};
    bool fetched = false;

    void Fetch(IDirect3DDevice9* device)
    {
        if (d3d) {
            d3d->Release();
            d3d = nullptr;
        }
        // Set before the query, so a failed one is not repeated until an entry asks for a refresh;
        // meanwhile Supported answers false.
        fetched = true;
        if (!device || FAILED(device->GetDirect3D(&d3d)) || !d3d)
            return;
        d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    }
    bool Supported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh)
    {
        if (!fetched || refresh)
            Fetch(device);
        return d3d
            && SUCCEEDED(
                d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_TEXTURE, format));
    }
};

FormatChecker& Checker()
{
    static FormatChecker checker;
    return checker;
}

bool SixteenBitDesktop(IDirect3DDevice9* device)
{
    D3DDISPLAYMODE mode {};
    return device && SUCCEEDED(device->GetDisplayMode(0, &mode)) && mode.Format == D3DFMT_R5G6B5;
}

enum class FormatList { Alpha, DiffuseAlpha, Opaque, Light };

// Walks a preference list that depends on the desktop: an alpha texture tries A4R4G4B4 first on a
// 16-bit desktop and A8R8G8B8 first otherwise. An entry with refresh set makes the checker read
// the adapter and its mode again. D3DFMT_UNKNOWN means that no entry was supported.
D3DFORMAT ChooseFormat(IDirect3DDevice9* device, FormatList list)
{
    struct Entry {
        D3DFORMAT format;
        bool refresh;
    };
    const bool low = SixteenBitDesktop(device);
    std::vector<Entry> entries;
    switch (list) {
    case FormatList::Alpha:
        entries = low
            ? std::vector<Entry> { { D3DFMT_A4R4G4B4, false }, { D3DFMT_A8R3G3B2, false }, { D3DFMT_A8R8G8B8, false } }
            : std::vector<Entry> { { D3DFMT_A8R8G8B8, false }, { D3DFMT_A8R3G3B2, false }, { D3DFMT_A4R4G4B4, false } };
        break;
    case FormatList::DiffuseAlpha:
        entries = low
            ? std::vector<Entry> { { D3DFMT_A4R4G4B4, false }, { D3DFMT_A8R3G3B2, false } }
            : std::vector<Entry> { { D3DFMT_A8R8G8B8, false }, { D3DFMT_A4R4G4B4, false }, { D3DFMT_A8R3G3B2, false } };
        break;
    case FormatList::Opaque:
        entries = low ? std::vector<Entry> { { D3DFMT_X8R8G8B8, true }, { D3DFMT_R5G6B5, false },
            { D3DFMT_X1R5G5B5, false }, { D3DFMT_R3G3B2, false } }
                      : std::vector<Entry> { { D3DFMT_X8R8G8B8, false }, { D3DFMT_R8G8B8, false },
                            { D3DFMT_R5G6B5, false }, { D3DFMT_X1R5G5B5, false }, { D3DFMT_R3G3B2, false } };
        break;
    case FormatList::Light:
        entries = low ? std::vector<Entry> { { D3DFMT_A8R8G8B8, true }, { D3DFMT_A4R4G4B4, false },
            { D3DFMT_R5G6B5, false }, { D3DFMT_X1R5G5B5, false }, { D3DFMT_R3G3B2, false } }
                      : std::vector<Entry> { { D3DFMT_A8R8G8B8, false }, { D3DFMT_X8R8G8B8, false } };
        break;
    }
    for (const Entry& e : entries)
        if (Checker().Supported(device, e.format, e.refresh))
            return e.format;
    return D3DFMT_UNKNOWN;
}

// Masks apply to the texel before the shift down. A zero mask marks a channel the format lacks,
// and zero bits a format that is not handled.
struct ChannelLayout {
    int bits;
    uint32_t aMask, aShift, rMask, rShift, gMask, gShift, bMask, bShift;
};

ChannelLayout LayoutOf(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return { 32, 0xFF000000u, 24, 0xFF0000, 16, 0xFF00, 8, 0xFF, 0 };
    case D3DFMT_R5G6B5:
        return { 16, 0, 0, 0xF800, 11, 0x7E0, 5, 0x1F, 0 };
    case D3DFMT_X1R5G5B5:
        return { 16, 0, 0, 0x7C00, 10, 0x3E0, 5, 0x1F, 0 };
    case D3DFMT_A4R4G4B4:
        return { 16, 0xF000, 12, 0xF00, 8, 0xF0, 4, 0xF, 0 };
    case D3DFMT_A8:
        return { 8, 0xFF, 0, 0, 0, 0, 0, 0, 0 };
    case D3DFMT_A8R3G3B2:
        return { 16, 0xFF00, 8, 0xE0, 5, 0x1C, 2, 0x3, 0 };
    default:
        return { 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    }
}

// As many texels as one picture may hold.
constexpr unsigned long long kMaxCubeTexels = 1ull << 26;

UINT RoundUpToPowerOfTwo(UINT v)
{
    // 100 gives 128, a power of two stays as it is, and 0 gives 1. The second condition stops at
    // the highest bit, where another shift would make p 0 and the loop endless.
    UINT p = 1;
    while (p < v && p < 0x80000000u)
        p <<= 1;
    return p;
}

// A pack may ask for the image's own size rounded up to a power of two, or
// less: a larger size would make a texture of any size (up to the device's
// largest) from an image of a few bytes. Past that both become 0, the image's
// own size, with a line naming the texture; `imageWidth` is the image's
// width rounded up. False when the data are no image whose size can be read.
bool HoldAskedSizeToImage(
    const void* data, UINT size, const std::string& name, UINT* width, UINT* height, UINT* imageWidth = nullptr)
{
    D3DXIMAGE_INFO source {};
    if (FAILED(D3DXGetImageInfoFromFileInMemory(data, size, &source)))
        return false;
    if (imageWidth)
        *imageWidth = RoundUpToPowerOfTwo(source.Width);
    // An image of 100x60 may be asked for at up to 128x64. A request of 0 passes and stands for
    // the image's own size, and one dimension too large resets both. The image's width has been
    // handed out by now, so the caller has it even then.
    if (*width > RoundUpToPowerOfTwo(source.Width) || *height > RoundUpToPowerOfTwo(source.Height)) {
        LogMessage(&g_Log,
            "ERROR: texture %s is asked for at %ux%u, larger than its image of %ux%u: it is made at the image's "
            "size\n",
            name.c_str(), *width, *height, source.Width, source.Height);
        *width = *height = 0;
    }
    return true;
}

} // namespace

TextureTransformNoise::TextureTransformNoise()
{
    // With a RAND_MAX of 32767, these values land between 0 and 1000.
    for (float& a : amplitude)
        a = float(std::rand()) / 32767.0f * 1000.0f;
    for (float& f : frequency)
        f = float(std::rand()) / 32767.0f * 1000.0f;
}

// Cuts up to k of the largest mip levels off a DXT-compressed DDS file in memory, so a smaller
// texture can be made without scaling. An empty result means that nothing was cut, and
// CreateTexture goes on with the original bytes.
std::vector<uint8_t> DropDdsLevels(const uint8_t* data, size_t size, unsigned k)
{
    // A DDS file opens with a 4-byte signature and a 124-byte header. The format code sits at
    // offset 84, so byte 87 is the digit after DXT.
    if (!data || size < 128 || std::memcmp(data, "DDS ", 4) != 0 || std::memcmp(data + 84, "DXT", 3) != 0)
        return {};
    uint32_t height, width, count;
    std::memcpy(&height, data + 12, 4);
    std::memcpy(&width, data + 16, 4);
    std::memcpy(&count, data + 28, 4);
    const bool dxt1 = data[87] == '1';
    uint64_t dropped = 0;
    // Stops early so that one level remains. For a 256x256 DXT1 file and k = 1, 64 x 64 blocks of
    // 8 bytes drop 32768 bytes, and the header then says 128x128 with one level fewer.
    for (unsigned i = 0; i < k && count > 1; ++i) {
        // Levels are stored in 4 x 4 blocks of 8 (DXT1) or 16 bytes.
        const uint64_t blocks = uint64_t(std::max(1u, (width + 3) / 4)) * std::max(1u, (height + 3) / 4);
        dropped += blocks * (dxt1 ? 8 : 16);
        height = std::max(1u, height / 2);
        width = std::max(1u, width / 2);
        --count;
    }
    // Also catches a header that promises larger levels than the data hold, for which the sizes
    // below would underflow.
    if (dropped == 0 || dropped + 128 >= size)
        return {};
    const size_t remaining = size - size_t(dropped);
    std::vector<uint8_t> out(remaining);
    // The header is copied whole, then its three changed numbers are overwritten, and the
    // remaining levels follow without a gap.
    std::memcpy(out.data(), data, 128);
    std::memcpy(out.data() + 12, &height, 4);
    std::memcpy(out.data() + 16, &width, 4);
    std::memcpy(out.data() + 28, &count, 4);
    std::memcpy(out.data() + 128, data + 128 + dropped, remaining - 128);
    return out;
}

// Writes the mean of a texel's colour channels into its alpha, for pictures that bring no alpha of
// their own. With threshold, a mean below 5 gives zero alpha and a higher one the field's full
// value.
void AlphaFromColor(IDirect3DTexture9* texture, bool threshold)
{
    if (!texture)
        return;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc {};
        texture->GetLevelDesc(level, &desc);
        const ChannelLayout l = LayoutOf(desc.Format);
        // An unsupported format ends the work, as the levels of a texture share one format. A
        // failed lock just skips its level.
        if (l.bits == 0) {
            ReportCheck(__FILE__, __LINE__);
            return;
        }
        D3DLOCKED_RECT rect {};
        if (FAILED(texture->LockRect(level, &rect, nullptr, 0))) {
            ReportCheck(__FILE__, __LINE__);
            continue;
        }
        if (l.bits != 8) {
            for (UINT y = 0; y < desc.Height; ++y) {
                uint8_t* row = static_cast<uint8_t*>(rect.pBits) + size_t(y) * size_t(rect.Pitch);
                for (UINT x = 0; x < desc.Width; ++x) {
                    uint32_t texel = 0;
                    // texel starts at 0 and receives the low bytes on a little-endian machine, so
                    // a 16-bit format leaves the upper half empty.
                    std::memcpy(&texel, row + x * (l.bits / 8), size_t(l.bits / 8));
                    // Channels are averaged as raw field values. An A4R4G4B4 texel of 0x0C63 has
                    // 12, 6 and 3, mean 7, and becomes 0x7C63, or 0xFC63 with threshold.
                    const uint32_t mean = (((texel & l.rMask) >> l.rShift) + ((texel & l.gMask) >> l.gShift)
                                              + ((texel & l.bMask) >> l.bShift))
                        / 3;
                    uint32_t alpha = mean;
                    if (threshold)
                        alpha = mean < 5 ? 0 : (l.aMask >> l.aShift);
                    // Where the format has no alpha, the mask is 0 and the texel is written back
                    // unchanged.
                    texel = (texel & ~l.aMask) | ((alpha << l.aShift) & l.aMask);
                    std::memcpy(row + x * (l.bits / 8), &texel, size_t(l.bits / 8));
                }
            }
        }
        texture->UnlockRect(level);
    }
}

// ---- Map ----

Map::Map()
    : frameTimer(1.0f, 0.0f, GetGlobalTimer())
    , transformTimer(1.0f, 0.0f, GetGlobalTimer())
{
    D3DXMatrixIdentity(&textureMatrix);
}

Map::Map(const Map& source)
    : frameTimer(source.frameTimer)
    , transformTimer(source.transformTimer)
{
    *this = source;
}

Map& Map::operator=(const Map& s)
{
    if (this == &s)
        return *this;
    name = s.name;
    texCoordIndex = s.texCoordIndex;
    // The texture pointers are copied without adding references, matching the destructor, which
    // releases none, so the textures must be kept alive elsewhere. framesMadeHere holds indexes
    // into this list and has to be copied with it.
    frames = s.frames;
    frameTimer = s.frameTimer;
    frameRate = s.frameRate;
    addressModeBits = s.addressModeBits;
    addressU = s.addressU;
    addressV = s.addressV;
    transformTimer = s.transformTimer;
    transformActive = s.transformActive;
    noiseSet = s.noiseSet;
    animation = s.animation;
    noise = s.noise;
    current = s.current;
    offsetU = s.offsetU;
    offsetV = s.offsetV;
    scaleU = s.scaleU;
    scaleV = s.scaleV;
    textureMatrix = s.textureMatrix;
    loadedHere = s.loadedHere;
    framesMadeHere = s.framesMadeHere;
    changed = s.changed;
    frameOffset = s.frameOffset;
    fixedFrame = s.fixedFrame;
    return *this;
}

Map::~Map() = default;

int Map::GetCurrentFrameIndex()
{
    // A fixed frame overrides the timing and is returned unchecked; GetCurrentTexture does the
    // range test.
    if (fixedFrame >= 0)
        return fixedFrame;
    // The negated test also sends a NaN rate to frame 0, and an empty list must leave here because
    // its size is a divisor below.
    if (!(frameRate > 0.0f) || frames.empty())
        return 0;
    // At 10 frames a second, 2.35 seconds give position 23.5; cut to 23, a list of 5 frames shows
    // number 3. frameOffset carries the frames counted before the last ChangeFrameRate.
    const double position = double(frameRate) * frameTimer.GetTime() + double(frameOffset);
    // A high rate runs the position past an int's range within a second:
    // there it is taken modulo the frames as it stands.
    if (!(std::fabs(position) < 2147483648.0)) {
        const double frameCount = double(frames.size());
        // fmod stays exact for large values: position 3000000000 with 7 frames leaves 4. An
        // infinite or NaN position shows frame 0, and a negative remainder is lifted back into the
        // list.
        const double wrapped = std::isfinite(position) ? std::fmod(std::trunc(position), frameCount) : 0.0;
        return int(wrapped < 0.0 ? wrapped + frameCount : wrapped);
    }
    const uint32_t index = uint32_t(int32_t(position));
    return int(index % uint32_t(frames.size()));
}

void Map::SetFrameRate(float framesPerSecond)
{
    frameOffset = 0.0f;
    frameTimer.SetTime(0.0f);
    frameRate = framesPerSecond;
}

void Map::SetAnimationTime(float seconds)
{
    frameTimer.SetTime(-seconds);
}

void Map::StartTransformAnimation(const TextureTransformAnimation& value, float startTime)
{
    // The matrix stays neutral, with no turn or shift and scale 1, until the next UpdateTransform
    // computes it from the timer.
    transformActive = true;
    transformTimer.SetTime(startTime);
    animation = value;
    current = { 0, 0, 0, 0, 0, 1, 1 };
    D3DXMatrixIdentity(&textureMatrix);
    changed = true;
}

void Map::SetTransformTarget(const TextureTransformNoise& target)
{
    noiseSet = true;
    noise = target;
}

void Map::AddFrame(IDirect3DBaseTexture9* texture)
{
    frames.push_back(texture);
    changed = true;
}

DWORD Map::GetTextureTransformFlags() const
{
    // Without a running animation the stage ignores textureMatrix altogether.
    return frames.empty() || !transformActive ? D3DTTFF_DISABLE : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* Map::GetCurrentTexture()
{
    const int index = GetCurrentFrameIndex();
    return index >= 0 && size_t(index) < frames.size() ? frames[size_t(index)] : nullptr;
}

void Map::UpdateTransform()
{
    if (frames.empty() || !transformActive)
        return;
    const float t = float(transformTimer.GetTime());
    // Values come from the time since the start, not from the previous update, so rounding errors
    // do not add up. In current, the speed fields hold the angle and shifts reached: a speedU of
    // 0.25 after 2 seconds gives 0.5.
    current = { animation.rotationSpeed * t, animation.centreU, animation.centreV, animation.speedU * t,
        animation.speedV * t, animation.scaleU, animation.scaleV };
    const D3DXVECTOR3 scaling(scaleU * current.scaleU, scaleV * current.scaleV, 0.0f);
    const D3DXVECTOR3 centre(current.centreU, current.centreV, 0.0f);
    // A turn about z as a quaternion takes half the angle: a quarter turn stores the sine and
    // cosine of 45 degrees.
    const D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(current.rotationSpeed / 2), std::cos(current.rotationSpeed / 2));
    const D3DXVECTOR3 translation(offsetU + current.speedU, offsetV + current.speedV, 0.0f);
    D3DXMatrixTransformation(&textureMatrix, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
    // Two-part texture coordinates reach the matrix as (u, v, 1), so the shift has to sit in the
    // third row, not in the fourth where D3DX puts it. ProjectionMap reads it from there as well.
    textureMatrix._31 = textureMatrix._41;
    textureMatrix._32 = textureMatrix._42;
    changed = true;
}

void Map::SetAddressModes(D3DTEXTUREADDRESS u, D3DTEXTUREADDRESS v)
{
    addressU = u;
    addressV = v;
    changed = true;
}

void Map::SetTexCoordIndex(uint16_t index)
{
    texCoordIndex = index;
    changed = true;
}

void Map::ChangeFrameRate(float framesPerSecond)
{
    // Banks the frames already passed before the timer restarts, so the picture does not jump: 3
    // seconds at 10 frames a second add 30. SetFrameRate, by contrast, starts over.
    frameOffset += frameRate * float(frameTimer.GetTime());
    frameTimer.SetTime(0.0f);
    frameRate = framesPerSecond;
}

void Map::ClearFrames()
{
    // framesMadeHere indexes the frames, so the two lists are emptied together.
    frames.clear();
    framesMadeHere.clear();
    changed = true;
}

void Map::SetTransformOffset(float u, float v)
{
    // Takes effect at the next UpdateTransform with a running animation, which also marks the map
    // as changed.
    offsetU = u;
    offsetV = v;
}

void Map::SetTransformScale(float u, float v)
{
    scaleU = u;
    scaleV = v;
}

bool Map::HasChanged()
{
    // Maps that play or are pinned to a frame report a change at each call. For the rest, asking
    // clears the flag, so a second caller would not see the change.
    if (!frames.empty() && (frameRate > 0.0f || fixedFrame >= 0))
        return true;
    const bool was = changed;
    changed = false;
    return was;
}

void Map::SetTextureSizeModifier(CTextureSizeModifier* modifier)
{
    g_pTextureSizeModifier = modifier;
}

Map::CTextureSizeModifier* Map::GetTextureSizeModifier()
{
    return g_pTextureSizeModifier;
}

DWORD Map::SetTextureFilter(DWORD filter)
{
    const DWORD previous = s_TextureFilter;
    s_TextureFilter = filter;
    return previous;
}

IDirect3DCubeTexture9* Map::FindRegisteredCube(const std::string& cubeName)
{
    return FindCube(CubeRegistry(), cubeName);
}

void Map::RegisterCube(const std::string& cubeName, IDirect3DCubeTexture9* cube)
{
    HoldCube(CubeRegistry(), cubeName, cube);
}

void Map::ClearCubeRegistry()
{
    // Gives back the tables' references; a map still using a cube holds its own.
    for (CubeTable* table : { &CubeRegistry(), &PartialCubes() }) {
        for (auto& [n, cube] : *table)
            cube->Release();
        table->clear();
    }
}

// Fills the map from its pack message, picture by picture. The sources are tried in order: a
// registered cube (for DDS files of environment maps), the scene's textures, the pack's images,
// the main storage. A picture that yields no texture is passed over, so frames can hold fewer
// entries than the message names.
void Map::LoadFromTextureMap(
    const ScenePack::TextureMap& message, const ScenePackImages& images, Scene* scene, const std::string& prefix)
{
    changed = true;
    framesMadeHere.clear();
    const int n = message.texture_size();
    // The name is also the key under which EnvironmentMap::Load registers a cube, so it is set
    // before loading starts.
    name = n >= 1 ? prefix + message.texture(0) : std::string("Unloaded");
    const int id = GetMapId();
    auto* const environmentMap = id == 4 || id == 10 ? dynamic_cast<EnvironmentMap*>(this) : nullptr;
    const std::string pictureList = environmentMap ? PictureListKey(message, prefix) : std::string();
    // Bits 2-3 select the mode for u and bits 4-5 for v; adding 1 fits them to D3DTEXTUREADDRESS,
    // which starts at 1. A value of 8 gives clamp for u and wrap for v. Bit 0 is read in
    // DiffuseAlphaMap::Load.
    addressModeBits = uint16_t(message.addressmodes());
    addressU = D3DTEXTUREADDRESS(((addressModeBits >> 2) & 3) + 1);
    addressV = D3DTEXTUREADDRESS(((addressModeBits >> 4) & 3) + 1);
    texCoordIndex = uint16_t(message.texcoordchannel());
    for (int i = 0; i < n; ++i) {
        const std::string& textureName = message.texture(i);
        const std::string fullName = prefix + textureName;
        // A negative size becomes 0, the image's own size, instead of a huge unsigned number.
        UINT width = UINT(std::max(0, message.width()));
        UINT height = UINT(std::max(0, message.height()));
        if (g_pTextureSizeModifier)
            g_pTextureSizeModifier->ModifyTextureSize(this, &width, &height);
        // A cube read from a DDS file is registered under its map's name and
        // taken by every map naming it, as a cube of six pictures is: read
        // again for each, one small cube shared by the environment maps of
        // thousands of materials made a cube apiece until the scene's texels
        // ran out. A later frame's cube is registered under its file's name
        // too and taken by the map's frames naming it again (each read it
        // again: 2,000 frames of one 128x128 cube took 5 s).
        const bool cubeFile = environmentMap && EndsWithDdsAnyCase(textureName);
        if (cubeFile) {
            // For the first picture the cube is the whole map and the loop ends. For a later one
            // it also becomes the cube registered under the map's name.
            if (IDirect3DCubeTexture9* cube = FindRegisteredCube(fullName)) {
                loadedHere = false;
                environmentMap->SetCubeTexture(cube);
                if (i == 0)
                    break;
                RegisterCube(name, cube);
                continue;
            }
        }
        // Load hands over a cube by changing cubeTexture, not through its result, so the old
        // pointer is kept for comparison.
        IDirect3DCubeTexture9* const cubeBefore = cubeFile ? environmentMap->cubeTexture : nullptr;
        // The map id is part of the key, so a picture used by maps of different ids, whose formats
        // may differ, has a texture for each.
        IDirect3DBaseTexture9* texture = scene ? scene->FindTexture(fullName, id) : nullptr;
        if (texture)
            loadedHere = false;
        else {
            loadedHere = true;
            TextureLoadRequest request;
            request.width = width;
            request.height = height;
            request.name = textureName;
            request.frameCount = unsigned(n);
            request.frameIndex = unsigned(i);
            request.scene = scene;
            if (width > 0) {
                // Estimates how many halvings the modifier took off the width; 3.321928 turns a
                // base 10 logarithm into base 2. With 768 cut to 256, q is 3, the logarithm 1.58,
                // and one DDS level is skipped.
                const unsigned q = unsigned(std::max(0, message.width())) / width;
                if (q > 1)
                    request.skipLevels = unsigned(std::log10(float(q)) * 3.321928f);
            }
            const void* data = nullptr;
            UINT size = 0;
            Storage::IStorageFile* file = nullptr;
            const ScenePack::TextureImage* image = images.Find(textureName);
            // A picture's bytes are charged before they are read or looked
            // into (each look costs as many bytes as the picture has): one
            // that makes no texture is read again by every map naming it.
            if (image) {
                if (!scene || scene->ChargeTextureFile(image->data().size(), textureName)) {
                    data = image->data().data();
                    size = UINT(image->data().size());
                }
            } else if ((file = GetMainStorage()->Open(textureName.c_str())) != nullptr) {
                if (Storage::FitsLimit(file, textureName.c_str(), Storage::kMaxImageFileBytes, "image")
                    && (!scene || scene->ChargeTextureFile(uint64_t(std::max(0, file->GetSize())), textureName))) {
                    size = UINT(std::max(0, file->GetSize()));
                    data = file->GetData(int(size));
                }
            } else
                LogMessage(&g_Log, "FAILED to find and load texture: %s\n", textureName.c_str());
            if (data && size && scene && !scene->ChargeTextureImage(data, size, textureName))
                data = nullptr;
            if (data && size) {
                texture = Load(CDeviceStateManager::GetInstance()->GetDevice(), data, size, request);
                if (texture && scene)
                    scene->AddTexture(fullName, id, texture);
            }
            if (file) {
                // Load is done with the bytes by now. An opened file is closed here even if a
                // limit or charge was refused.
                file->ReleaseData();
                GetMainStorage()->Close(file);
            }
        }
        if (texture) {
            AddFrame(texture);
            // Marks the frame for CombineWithDiffuse, which passes over textures taken from the
            // scene.
            if (loadedHere)
                framesMadeHere.push_back(frames.size() - 1);
        }
        if (cubeFile && i > 0 && environmentMap->cubeTexture && environmentMap->cubeTexture != cubeBefore)
            RegisterCube(fullName, environmentMap->cubeTexture);
        // After the first picture, a cube registered under its name or built from the same list of
        // pictures ends the loop and saves loading the others. SetCubeTexture marks it complete,
        // so the step after the loop does not store it again.
        if (i == 0 && environmentMap) {
            IDirect3DCubeTexture9* cube = FindRegisteredCube(fullName);
            if (!cube)
                cube = FindCube(PartialCubes(), pictureList);
            if (cube) {
                environmentMap->SetCubeTexture(cube);
                break;
            }
        }
    }
    // A cube of fewer than six pictures is kept for the maps naming the same
    // pictures: each made its own, their first found in the scene and the
    // others read again, so two small pictures shared by the environment
    // maps of thousands of materials made a cube apiece until the scene's
    // texels ran out.
    if (environmentMap && environmentMap->cubeTexture && !environmentMap->cubeComplete)
        HoldCube(PartialCubes(), pictureList, environmentMap->cubeTexture);
}

void Map::LoadWithDiffuse(
    const ScenePack::TextureMap& message, const ScenePackImages& images, Scene* scene, Map* diffuse)
{
    // The diffuse map's name becomes the prefix of the scene key. CombineWithDiffuse writes
    // diffuse colours into the loaded texture, so one alpha picture over two diffuse maps needs
    // two textures, and the prefix keeps them apart.
    if (diffuse) {
        LoadFromTextureMap(message, images, scene, diffuse->GetName());
        CombineWithDiffuse(diffuse);
    } else
        LoadFromTextureMap(message, images, scene, "");
}

void Map::CombineWithDiffuse(Map* diffuse)
{
    // Frames are paired by index, so the lists must be of equal length.
    if (frames.empty() || frames.size() != diffuse->frames.size())
        return;
    // A frame the scene had already was combined when it was made: combined
    // again for every map naming it, one large picture shared by the maps of
    // thousands of materials was converted thousands of times in one load.
    for (const size_t i : framesMadeHere) {
        if (i >= frames.size() || frames[i]->GetType() != D3DRTYPE_TEXTURE
            || diffuse->frames[i]->GetType() != D3DRTYPE_TEXTURE)
            continue;
        auto* mine = static_cast<IDirect3DTexture9*>(frames[i]);
        auto* theirs = static_cast<IDirect3DTexture9*>(diffuse->frames[i]);
        // Overwrites the colour of this map's texture and leaves its alpha, so one texture ends up
        // with both. False can also mean a partial copy, and the message then tells which sizes or
        // level counts differ.
        if (ConvertTexture(mine, theirs))
            continue;
        std::string text
            = FormatString("Can't combine two textures: '%s' and '%s'. ", name.c_str(), diffuse->name.c_str());
        if (mine->GetLevelCount() != theirs->GetLevelCount())
            text += FormatString("There are have different mipmap levels: %u and %u. ", unsigned(mine->GetLevelCount()),
                unsigned(theirs->GetLevelCount()));
        D3DSURFACE_DESC a {}, b {};
        mine->GetLevelDesc(0, &a);
        theirs->GetLevelDesc(0, &b);
        if (a.Width != b.Width || a.Height != b.Height)
            text += FormatString("There are have different sizes: (%u, %u) and (%u, %u).", unsigned(a.Width),
                unsigned(a.Height), unsigned(b.Width), unsigned(b.Height));
        LogMessage(&g_Log, "%s\n", text.c_str());
    }
}

IDirect3DTexture9* Map::CreateTexture(
    const void* data, UINT size, const TextureLoadRequest& request, UINT mipLevels, D3DFORMAT format)
{
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    // Declared at this level because data may point into it until the last create call.
    std::vector<uint8_t> reduced;
    if (request.skipLevels)
        reduced = DropDdsLevels(static_cast<const uint8_t*>(data), size, request.skipLevels);
    if (!reduced.empty()) {
        data = reduced.data();
        size = UINT(reduced.size());
    }
    UINT width = request.width, height = request.height;
    // An oversized request comes back as 0 x 0. The check sees the reduced data, so the bound
    // follows the levels that are left.
    HoldAskedSizeToImage(data, size, request.name, &width, &height);
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info {};
    HRESULT hr = manager->CreateTextureFromFileInMemoryEx(
        data, size, width, height, mipLevels, format, s_TextureFilter, D3DX_DEFAULT, &info, &texture);
    if (SUCCEEDED(hr)) {
        CResourceManager::GetInstance()->AddTexture(request.name.c_str(), texture);
        return texture;
    }
    LogMessage(&g_Log, "Error loading texture %s: %s\n", request.name.c_str(), DXGetErrorStringA(hr));
    // Large requests get a second attempt at half size, such as 4096x2048 tried as 2048x1024. A
    // size of 0, meaning the image's own, gets none.
    if (width >= 2048 || height >= 2048) {
        hr = manager->CreateTextureFromFileInMemoryEx(
            data, size, width / 2, height / 2, mipLevels, format, s_TextureFilter, D3DX_DEFAULT, &info, &texture);
        if (SUCCEEDED(hr)) {
            CResourceManager::GetInstance()->AddTexture(request.name.c_str(), texture);
            LogMessage(&g_Log, "Trying to load half sized texture: %s\n", "SUCCEEDED");
            return texture;
        }
        LogMessage(&g_Log, "Trying to load half sized texture: %s\n", "FAILED");
        LogMessage(&g_Log, "Error: %s\n", DXGetErrorStringA(hr));
    }
    return nullptr;
}

IDirect3DBaseTexture9* DiffuseMap::Load(
    IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request)
{
    const std::string ext = Extension(request.name);
    D3DFORMAT format = D3DFMT_UNKNOWN;
    // D3DX reads D3DFMT_UNKNOWN as the file's own format, which suits compressed DDS data. PNG and
    // TGA can carry alpha and use the alpha list, other types the opaque one.
    if (ext != ".dds")
        format = ChooseFormat(device, ext == ".png" || ext == ".tga" ? FormatList::Alpha : FormatList::Opaque);
    return CreateTexture(data, size, request, UINT(g_MapMipLevels.diffuse), format);
}

IDirect3DBaseTexture9* DiffuseAlphaMap::Load(
    IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request)
{
    const D3DFORMAT format
        = EndsWithDdsAnyCase(request.name) ? D3DFMT_UNKNOWN : ChooseFormat(device, FormatList::DiffuseAlpha);
    IDirect3DTexture9* texture = CreateTexture(data, size, request, UINT(g_MapMipLevels.diffuseAlpha), format);
    const std::string ext = Extension(request.name);
    // File types other than these three get their alpha from the colours, and bit 0 of the address
    // modes turns it into an on-off mask.
    if (texture && ext != ".png" && ext != ".tga" && ext != ".dds")
        AlphaFromColor(texture, (addressModeBits & 1) != 0);
    return texture;
}

IDirect3DBaseTexture9* AlphaMap::Load(
    IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request)
{
    const D3DFORMAT format
        = EndsWithDdsAnyCase(request.name) ? D3DFMT_UNKNOWN : ChooseFormat(device, FormatList::Alpha);
    IDirect3DTexture9* texture = CreateTexture(data, size, request, UINT(g_MapMipLevels.alpha), format);
    const std::string ext = Extension(request.name);
    // The mean itself is stored here, without a threshold, so the alpha stays graded.
    if (texture && ext != ".png" && ext != ".tga" && ext != ".dds")
        AlphaFromColor(texture, false);
    return texture;
}

IDirect3DBaseTexture9* LightMap::Load(
    IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request)
{
    const D3DFORMAT format
        = Extension(request.name) == ".dds" ? D3DFMT_UNKNOWN : ChooseFormat(device, FormatList::Light);
    return CreateTexture(data, size, request, UINT(g_MapMipLevels.light), format);
}

void ProjectionMap::UpdateTransform()
{
    // The base call comes first so that a running animation has its shift in _31 and _32, which B
    // picks up below. Without both cameras the base matrix stands.
    Map::UpdateTransform();
    if (!s_ProjectionCamera || !s_ProjectorCamera)
        return;
    s_ProjectionCamera->UpdateView();
    s_ProjectorCamera->UpdateView();
    D3DXMATRIX inverse, product;
    // The inverse leads from the first camera's space to the world, and the projector's view from
    // there into its own space.
    D3DXMatrixInverse(&inverse, nullptr, &s_ProjectionCamera->GetViewMatrix());
    D3DXMatrixMultiply(&product, &inverse, &s_ProjectorCamera->GetViewMatrix());
    // Maps projector space to texture space: with extentU 10 and no shift, x from -10 to 10
    // becomes u from 0 to 1. The y term is negative because v runs downwards. Neither extent may
    // be 0.
    D3DXMATRIX B(0.5f / extentU, 0, 0, 0, 0, -0.5f / extentV, 0, 0, 0, 0, 1, 0, textureMatrix._31 + 0.5f,
        textureMatrix._32 + 0.5f, 0, 1);
    D3DXMatrixMultiply(&textureMatrix, &product, &B);
    changed = true;
}

// ---- EnvironmentMap ----

EnvironmentMap::EnvironmentMap(const EnvironmentMap& source)
    : Map(source)
{
    // SetCubeTexture marks the cube as complete, so the source's real state has to be copied after
    // it.
    SetCubeTexture(source.cubeTexture);
    cubeComplete = source.cubeComplete;
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& source)
{
    if (this == &source)
        return *this;
    Map::operator=(source);
    // The new reference is taken before the old one is dropped, which matters when both maps hold
    // the same cube.
    if (source.cubeTexture)
        source.cubeTexture->AddRef();
    if (cubeTexture)
        cubeTexture->Release();
    cubeTexture = source.cubeTexture;
    cubeComplete = source.cubeComplete;
    return *this;
}

EnvironmentMap::~EnvironmentMap()
{
    if (cubeTexture)
        cubeTexture->Release();
}

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* texture)
{
    // Setting the cube already held does no harm in this order. Marking it complete makes Load
    // ignore further face pictures.
    if (texture)
        texture->AddRef();
    if (cubeTexture)
        cubeTexture->Release();
    cubeTexture = texture;
    cubeComplete = true;
}

DWORD EnvironmentMap::GetTexCoordIndex() const
{
    // The device generates the coordinates: a cube is looked up by the reflected view direction, a
    // flat picture by the normal.
    return cubeTexture ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTextureTransformFlags() const
{
    return cubeTexture ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* EnvironmentMap::GetCurrentTexture()
{
    if (cubeTexture)
        return cubeTexture;
    // A flat environment map shows its first frame; frame rate and fixed frame play no part.
    return frames.empty() ? nullptr : frames.front();
}

void EnvironmentMap::UpdateTransform()
{
    Map::UpdateTransform();
    // For a cube with a camera, or a flat picture, the base class's matrix is replaced. The flat
    // one maps normals from -1 to 1 onto 0 to 1 with y flipped: (0, 1) gives u 0.5 and v 0.
    if (cubeTexture) {
        if (!s_EnvironmentCamera)
            return;
        // Built once. The turn by -90 degrees about x and the mirrored z together swap y and z, so
        // the world direction (0, 0, 1) looks up the cube at (0, 1, 0).
        static const D3DXMATRIX R = [] {
            D3DXMATRIX rx, s, r;
            D3DXMatrixRotationX(&rx, -D3DX_PI / 2);
            D3DXMatrixScaling(&s, 1, 1, -1);
            D3DXMatrixMultiply(&r, &rx, &s);
            return r;
        }();
        D3DXMATRIX W;
        // Reflection vectors arrive in camera space, and the inverse view turns them into the
        // world. They are directions, so the camera's position is cleared, or it would bend the
        // lookup.
        D3DXMatrixInverse(&W, nullptr, &s_EnvironmentCamera->GetViewMatrix());
        W._41 = W._42 = W._43 = 0.0f;
        D3DXMatrixMultiply(&textureMatrix, &W, &R);
    } else
        textureMatrix = D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
    changed = true;
}

// Builds a cube from separate pictures, one per call, with cubeTexture and cubeComplete as the
// state between calls. The result is the flat frame, made for the first picture; null for the
// others is no failure, since the cube is kept in cubeTexture.
IDirect3DBaseTexture9* EnvironmentMap::Load(
    IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request)
{
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    const size_t dot = request.name.rfind('.');
    std::string ext = dot == std::string::npos ? request.name : request.name.substr(dot + 1);
    for (char& c : ext)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (ext == "DDS") {
        IDirect3DCubeTexture9* cube = nullptr;
        // The registry and SetCubeTexture take references of their own, so the one from creation
        // is released at the end.
        if (SUCCEEDED(manager->CreateCubeTextureFromFileInMemory(data, size, &cube)) && cube) {
            CResourceManager::GetInstance()->AddTexture(request.name.c_str(), cube);
            RegisterCube(name, cube);
            SetCubeTexture(cube);
            cube->Release();
        }
        return nullptr;
    }
    // Set once the cube is finished or has been refused; either way, further pictures are not
    // needed.
    if (cubeComplete)
        return nullptr;
    // With more than six pictures, the first is just the flat frame and the next six are the
    // faces: of 7 pictures, indexes 1 to 6 fill faces 0 to 5. With six or fewer, picture 0 serves
    // as both.
    const unsigned extra = request.frameCount > 6 ? 1 : 0;
    const D3DFORMAT format = ChooseFormat(device, FormatList::Opaque);
    // The frame and the cube are made no larger than the image asks.
    UINT width = request.width, height = request.height, imageWidth = request.width;
    const bool picture = HoldAskedSizeToImage(data, size, request.name, &width, &height, &imageWidth);
    IDirect3DTexture9* frame = nullptr;
    if (request.frameIndex == 0) {
        HRESULT hr = manager->CreateTextureFromFileInMemoryEx(
            data, size, width, height, 1, format, s_TextureFilter, D3DX_DEFAULT, nullptr, &frame);
        if (FAILED(hr)) {
            ReportCheck(__FILE__, __LINE__);
            LogMessage(&g_Log, "Error creating EnvironmentMap %s: %s\n", request.name.c_str(), DXGetErrorStringA(hr));
            frame = nullptr;
        }
        if (extra)
            return frame;
    }
    if (request.frameIndex < extra)
        return frame;
    if (!cubeTexture) {
        // Nor is a cube made at the size asked for data that are no picture.
        if (!picture) {
            LogMessage(&g_Log, "Error creating EnvironmentMap %s: its data are no picture\n", request.name.c_str());
            return frame;
        }
        // The six faces together hold no more texels than one picture may:
        // the edge follows the image's width, so a picture of 16384x1 texels
        // (a few kilobytes) asked for a cube of 6 GB.
        UINT edge = width ? width : imageWidth;
        const UINT wanted = edge;
        // An edge of 4096 needs 100,663,296 texels against a bound of 67,108,864, so it becomes
        // 2048. The ull factor keeps the product in 64 bits.
        while (edge > 1 && 6ull * edge * edge > kMaxCubeTexels)
            edge /= 2;
        if (edge != wanted)
            LogMessage(&g_Log,
                "ERROR: environment map %s would make a cube of %ux%u texels a face, past the bound: it is made "
                "%ux%u\n",
                request.name.c_str(), wanted, wanted, edge, edge);
        // The cube is charged to the scene as its images are: a picture of
        // one line charged its own few texels and made a cube of a hundred
        // megabytes, so a pack of small pictures made gigabytes of cubes.
        if (request.scene && !request.scene->ChargeTexels(6ull * edge * edge, request.name, edge, edge)) {
            // Marked complete without a cube, so the following pictures do not try again. The flat
            // frame is still returned.
            cubeComplete = true;
            return frame;
        }
        IDirect3DCubeTexture9* cube = nullptr;
        if (!device || FAILED(D3DXCreateCubeTexture(device, edge, 1, 0, format, D3DPOOL_MANAGED, &cube)) || !cube) {
            LogMessage(&g_Log, "Warning: Can't create cube environment map!\n");
            cubeComplete = true;
            return frame;
        }
        manager->AddCreatedTextureMemory(GetCubeTextureMemorySize(cube));
        CResourceManager::GetInstance()->AddTexture(request.name.c_str(), cube);
        // Takes over the reference from creation. SetCubeTexture would mark the cube complete and
        // keep the remaining faces from being loaded.
        cubeTexture = cube;
        // Faces that no image fills stay black.
        for (UINT face = 0; face < 6; ++face) {
            IDirect3DSurface9* surface = nullptr;
            if (SUCCEEDED(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface)) && surface) {
                D3DLOCKED_RECT rect {};
                D3DSURFACE_DESC desc {};
                surface->GetDesc(&desc);
                if (SUCCEEDED(surface->LockRect(&rect, nullptr, 0))) {
                    for (UINT y = 0; y < desc.Height; ++y)
                        std::memset(
                            static_cast<uint8_t*>(rect.pBits) + size_t(y) * size_t(rect.Pitch), 0, size_t(rect.Pitch));
                    surface->UnlockRect();
                }
                surface->Release();
            }
        }
    }
    const UINT face = request.frameIndex - extra;
    if (face < 6) {
        IDirect3DSurface9* surface = nullptr;
        if (SUCCEEDED(cubeTexture->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface)) && surface) {
            // D3DX scales the picture to the face, so pictures need not match the first one's
            // size. A failure is logged and the loop over the pictures goes on.
            HRESULT hr = D3DXLoadSurfaceFromFileInMemory(
                surface, nullptr, nullptr, data, size, nullptr, D3DX_DEFAULT, 0, nullptr);
            if (FAILED(hr)) {
                ReportCheck(__FILE__, __LINE__);
                LogMessage(&g_Log, "Error: %s\n", DXGetErrorStringA(hr));
            }
            surface->Release();
        }
        // The sixth face completes the cube and registers it under the map's name. With fewer
        // pictures this point is not reached, and LoadFromTextureMap files the cube under the
        // whole list of names.
        if (face == 5) {
            cubeComplete = true;
            RegisterCube(name, cubeTexture);
        }
    }
    return request.frameIndex == 0 ? frame : nullptr;
}

// Pointers are stored, not copies, so the images must outlive this object.
ScenePackImages::ScenePackImages(std::initializer_list<const ScenePack::TextureImage*> images)
    : byName(images)
{
    Sort();
}

void ScenePackImages::Sort()
{
    // Stable sorting keeps images of one name in their given order, on which Find relies to choose
    // the last of them.
    std::stable_sort(byName.begin(), byName.end(),
        [](const ScenePack::TextureImage* a, const ScenePack::TextureImage* b) { return a->name() < b->name(); });
}

const ScenePack::TextureImage* ScenePackImages::Find(std::string_view name) const
{
    // Needs the sorted order. The search lands just past the last equal name: among a, b, b, c,
    // looking for b points to c, and the entry before it is the later b.
    const auto after = std::upper_bound(byName.begin(), byName.end(), name,
        [](std::string_view n, const ScenePack::TextureImage* image) { return n < std::string_view(image->name()); });
    // The first test covers an empty list and a name that sorts before the whole list, the second
    // a name that falls between entries.
    return after != byName.begin() && (*std::prev(after))->name() == name ? *std::prev(after) : nullptr;
}
