// DDS reader and writer: 2-D and cube images with mip levels, DXT1-5 blocks
// kept as they are, the uncompressed RGB, luminance and alpha layouts, and
// the floating-point formats that files written for Direct3D 9 name by their
// D3DFORMAT number in the FourCC field (read through A8R8G8B8). The DX10
// extension header is not read.
#include "d3dx9/image.h"

#include <cstring>

namespace platform::d3dx9 {

namespace {

// Clears whatever was filled in so far, so a failed read leaves an empty Image. why may be null;
// the text is then dropped and the return code alone reports the failure.
HRESULT Fail(Image* out, std::string* why, const char* text)
{
    *out = Image {};
    if (why)
        *why = std::string("DDS: ") + text;
    return kInvalidData;
}

// Built byte by byte, so neither the alignment of p nor the host's byte order matters. Four bytes
// must be readable at p.
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint32_t kHeaderBytes = 128; // magic and header
constexpr uint32_t kPfAlphaPixels = 0x1;
constexpr uint32_t kPfAlpha = 0x2;
constexpr uint32_t kPfFourCC = 0x4;
constexpr uint32_t kPfRgb = 0x40;
constexpr uint32_t kPfLuminance = 0x20000;
constexpr uint32_t kCaps2Cubemap = 0x200;
constexpr uint32_t kCaps2AllFaces = 0xFC00;
constexpr uint32_t kCaps2Volume = 0x200000;
constexpr uint32_t kFlagDepth = 0x800000;
constexpr uint32_t kCapsTexture = 0x1000;

// One row of a lookup table. A file matches when its bit count and all four masks are equal; 0 in
// a means the layout carries no alpha.
struct Layout {
    uint32_t bits, r, g, b, a;
    uint32_t format;
};

// Uncompressed layouts by bit count and channel masks.
constexpr Layout kRgbLayouts[] = {
    { 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, fmt::A8R8G8B8 },
    { 32, 0xFF0000, 0xFF00, 0xFF, 0, fmt::X8R8G8B8 },
    { 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, fmt::A8B8G8R8 },
    { 32, 0xFF, 0xFF00, 0xFF0000, 0, fmt::X8B8G8R8 },
    { 24, 0xFF0000, 0xFF00, 0xFF, 0, fmt::R8G8B8 },
    { 16, 0xF800, 0x7E0, 0x1F, 0, fmt::R5G6B5 },
    { 16, 0x7C00, 0x3E0, 0x1F, 0x8000, fmt::A1R5G5B5 },
    { 16, 0x7C00, 0x3E0, 0x1F, 0, fmt::X1R5G5B5 },
    { 16, 0xF00, 0xF0, 0xF, 0xF000, fmt::A4R4G4B4 },
    { 16, 0xF00, 0xF0, 0xF, 0, fmt::X4R4G4B4 },
    { 16, 0xE0, 0x1C, 0x3, 0xFF00, fmt::A8R3G3B2 },
    { 8, 0xE0, 0x1C, 0x3, 0, fmt::R3G3B2 },
};

// Grey sits in the r mask alone, so a file must hold 0 in its green and blue masks to match here.
constexpr Layout kLuminanceLayouts[] = {
    { 8, 0xFF, 0, 0, 0, fmt::L8 },
    { 16, 0xFF, 0, 0, 0xFF00, fmt::A8L8 },
    { 8, 0xF, 0, 0, 0xF0, fmt::A4L4 },
};

} // namespace

// Checks the header, names the file's format, then copies or unpacks the pixels. Nothing is
// allocated until the sizes have been held against both the file and the image limit. A headerOnly
// call goes through the same checks, so it too needs the size of the whole file and not just of
// the first 128 bytes.
HRESULT ReadDds(const uint8_t* data, size_t size, Image* out, std::string* why, bool headerOnly)
{
    *out = Image {};
    if (!data || size < kHeaderBytes)
        return Fail(out, why, "file shorter than its header");
    if (std::memcmp(data, "DDS ", 4) != 0)
        return Fail(out, why, "missing \"DDS \" signature");
    if (Le32(data + 4) != 124 || Le32(data + 76) != 32)
        return Fail(out, why, "bad header size");
    const uint32_t flags = Le32(data + 8);
    const uint32_t height = Le32(data + 12);
    const uint32_t width = Le32(data + 16);
    const uint32_t depth = Le32(data + 24);
    const uint32_t mipCount = Le32(data + 28);
    const uint32_t pfFlags = Le32(data + 80);
    const uint32_t fourCC = Le32(data + 84);
    const uint32_t bitCount = Le32(data + 88);
    const uint32_t rMask = Le32(data + 92), gMask = Le32(data + 96), bMask = Le32(data + 100), aMask = Le32(data + 104);
    const uint32_t caps2 = Le32(data + 112);

    if (width == 0 || height == 0)
        return Fail(out, why, "zero width or height");
    if (TooLarge(width, height))
        return Fail(out, why, "image too large");
    if ((caps2 & kCaps2Volume) || ((flags & kFlagDepth) && depth > 1))
        return Fail(out, why, "volume textures are not supported");
    const bool cube = (caps2 & kCaps2Cubemap) != 0;
    if (cube && (caps2 & kCaps2AllFaces) != kCaps2AllFaces)
        return Fail(out, why, "cube map without all six faces");
    if (cube && width != height)
        return Fail(out, why, "cube map faces are not square");
    const uint32_t levels = mipCount ? mipCount : 1;
    // This also bounds the size loop below, which would otherwise run for whatever count the file
    // gives.
    if (levels > FullMipCount(width, height))
        return Fail(out, why, "more mip levels than the size allows");

    uint32_t fileFormat = fmt::Unknown;
    if (pfFlags & kPfFourCC) {
        // The FourCC field holds either a block format or, in files written
        // for Direct3D 9, the D3DFORMAT number of a floating-point format.
        const bool floating = fourCC == fmt::R16F || fourCC == fmt::G16R16F || fourCC == fmt::A16B16G16R16F
            || fourCC == fmt::R32F || fourCC == fmt::A32B32G32R32F;
        if (!IsCompressed(fourCC) && !floating)
            return Fail(out, why, "unsupported compressed format");
        fileFormat = fourCC;
    } else {
        const Layout* begin = nullptr;
        const Layout* end = nullptr;
        if (pfFlags & kPfRgb) {
            begin = std::begin(kRgbLayouts);
            end = std::end(kRgbLayouts);
        } else if (pfFlags & kPfLuminance) {
            begin = std::begin(kLuminanceLayouts);
            end = std::end(kLuminanceLayouts);
        } else if ((pfFlags & kPfAlpha) && bitCount == 8 && aMask == 0xFF) {
            fileFormat = fmt::A8;
        }
        // The alpha mask counts only when a flag vouches for it. With 32 bits, colour masks
        // FF0000, FF00 and FF and an alpha mask of FF000000 but no alpha flag, alpha becomes 0 and
        // the match is X8R8G8B8, not A8R8G8B8.
        const uint32_t alpha = (pfFlags & (kPfAlphaPixels | kPfAlpha)) ? aMask : 0;
        for (const Layout* l = begin; l != end; ++l)
            if (l->bits == bitCount && l->r == rMask && l->g == gMask && l->b == bMask && l->a == alpha) {
                fileFormat = l->format;
                break;
            }
        if (fileFormat == fmt::Unknown)
            return Fail(out, why, "unsupported pixel layout");
    }

    const uint32_t faces = cube ? 6 : 1;
    const uint32_t format = IsCompressed(fileFormat) ? fileFormat : fmt::A8R8G8B8;
    // needed is what the file must hold, decoded what the Image will hold; 64 bits keep the sums
    // from wrapping. A 4x4 A8R8G8B8 image with three levels takes 64 + 16 + 4 = 84 bytes, and a
    // cube of such faces 504.
    uint64_t needed = 0, decoded = 0;
    for (uint32_t level = 0; level < levels; ++level) {
        needed += LevelBytes(fileFormat, LevelDim(width, level), LevelDim(height, level));
        decoded += LevelBytes(format, LevelDim(width, level), LevelDim(height, level));
    }
    needed *= faces;
    decoded *= faces;
    // The subtraction cannot wrap, since size was checked against kHeaderBytes at the start. Extra
    // bytes after the pixels are accepted.
    if (needed > size - kHeaderBytes)
        return Fail(out, why, "pixel data shorter than the header promises");
    if (decoded > kMaxImageBytes)
        return Fail(out, why, "faces and levels decode to more than an image may hold");

    out->width = width;
    out->height = height;
    out->mipLevels = levels;
    out->faces = faces;
    out->fileFormat = iff::DDS;
    out->sourceFormat = fileFormat;
    out->format = format;
    if (headerOnly)
        return S_OK;

    out->Allocate();
    const uint8_t* src = data + kHeaderBytes;
    if (IsCompressed(fileFormat)) {
        // Blocks keep their format, so needed and decoded are the same sum here and the check on
        // needed covers this copy. The file's order, each face with all its levels, is taken over
        // unchanged.
        std::memcpy(out->data.data(), src, out->data.size());
        return S_OK;
    }
    std::vector<uint32_t> row;
    // src runs on through these loops without a reset, so their nesting must follow the file: all
    // levels of one face, then the next face.
    for (uint32_t face = 0; face < faces; ++face)
        for (uint32_t level = 0; level < levels; ++level) {
            const uint32_t w = LevelDim(width, level), h = LevelDim(height, level);
            const uint32_t pitch = RowPitch(fileFormat, w);
            uint8_t* dst = out->Level(face, level);
            row.resize(w);
            for (uint32_t y = 0; y < h; ++y, src += pitch) {
                UnpackRow(src, row.data(), w, fileFormat);
                std::memcpy(dst + size_t(y) * w * 4, row.data(), size_t(w) * 4);
            }
        }
    return S_OK;
}

// Writes a single-level 2-D A8R8G8B8 file that ReadDds accepts. pitch is in bytes and may exceed
// width * 4; the padding is dropped, because rows in the file are packed.
HRESULT WriteDds(const uint8_t* argb, uint32_t width, uint32_t height, uint32_t pitch, std::vector<uint8_t>* out)
{
    if (!argb || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return kInvalidCall;
    // The zero fill matters: header fields not set below, such as the mip count, the FourCC and
    // caps2, must read as 0. ReadDds takes a mip count of 0 as one level.
    out->assign(kHeaderBytes + size_t(width) * height * 4, 0);
    uint8_t* p = out->data();
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(p, "DDS ", 4);
    put32(4, 124);
    put32(8, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000); // caps, height, width, pitch, pixel format
    put32(12, height);
    put32(16, width);
    put32(20, width * 4);
    put32(76, 32);
    put32(80, kPfRgb | kPfAlphaPixels);
    put32(88, 32);
    put32(92, 0xFF0000);
    put32(96, 0xFF00);
    put32(100, 0xFF);
    put32(104, 0xFF000000);
    put32(108, kCapsTexture);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(p + kHeaderBytes + size_t(y) * width * 4, argb + size_t(y) * pitch, size_t(width) * 4);
    return S_OK;
}

} // namespace platform::d3dx9
