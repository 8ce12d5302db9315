/*
 * Maps Direct3D 9 surface formats to their OpenGL storage and does the byte arithmetic on their
 * pixels. FindFormat turns a D3DFORMAT into a row of one constant table, and the size helpers take
 * that row to work out pitches, row counts and level sizes. The pixel converters switch on the
 * D3DFORMAT itself and do not consult the table, so a new row does not make a format convertible;
 * each switch needs its own case. Nothing here keeps mutable state, so the functions can be called
 * in any order.
 */
#include "d3d9/formats.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::d3d9 {

namespace {

// Two usage sets shared by most colour rows: kColour can be sampled and filtered, while kTarget
// can also be rendered to, blended and given automatic mipmaps. Rows that fit neither, such as the
// 32-bit floats, spell out their flags.
constexpr uint32_t kColour = kUseTexture | kUseFilter;
constexpr uint32_t kTarget = kUseTexture | kUseFilter | kUseRenderTarget | kUseAutoGenMip | kUseBlend;

// Expands to the braced initialiser that ends a table row: the stored channel that supplies each
// of red, green, blue and alpha when the texture is sampled.
#define SW_RGBA                                                                                                        \
    {                                                                                                                  \
        GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA                                                                            \
    }
// For formats whose top bits are unused: alpha samples as one whatever those bits hold, so an X
// format can share GL storage with its A sibling.
#define SW_RGB1                                                                                                        \
    {                                                                                                                  \
        GL_RED, GL_GREEN, GL_BLUE, GL_ONE                                                                              \
    }

// After the name, a row holds the bytes per texel (or per 4x4 block when the compressed flag is
// set), the depth and stencil bits, the usage flags, the GL internal format, the GL transfer
// format and type, and the swizzle. Transfer format and type are 0 where texels are not handed to
// GL as plain pixels: compressed blocks, depth-stencil, and the two bump formats that go through
// ConvertForUpload. D3DFMT_A8 and the luminance formats live in red or red-green textures, and the
// swizzle puts the channels back where Direct3D expects them.
const FormatInfo kFormats[] = {
    { D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", 4, false, 0, 0, kTarget | kUseDisplay, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE,
        SW_RGBA },
    { D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", 4, false, 0, 0, kTarget | kUseDisplay, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE,
        SW_RGB1 },
    { D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8", 4, false, 0, 0, kTarget, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGBA },
    { D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8", 4, false, 0, 0, kTarget, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGB1 },
    { D3DFMT_R8G8B8, "D3DFMT_R8G8B8", 3, false, 0, 0, kColour, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, SW_RGB1 },
    { D3DFMT_R5G6B5, "D3DFMT_R5G6B5", 2, false, 0, 0, kTarget | kUseDisplay, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
        SW_RGB1 },
    { D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", 2, false, 0, 0, kTarget, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
        SW_RGB1 },
    { D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", 2, false, 0, 0, kTarget, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
        SW_RGBA },
    { D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", 2, false, 0, 0, kTarget, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV,
        SW_RGBA },
    { D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4", 2, false, 0, 0, kTarget, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV,
        SW_RGB1 },
    { D3DFMT_R3G3B2, "D3DFMT_R3G3B2", 1, false, 0, 0, kColour, GL_R3_G3_B2, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, SW_RGB1 },
    { D3DFMT_A2R10G10B10, "D3DFMT_A2R10G10B10", 4, false, 0, 0, kTarget, GL_RGB10_A2, GL_BGRA,
        GL_UNSIGNED_INT_2_10_10_10_REV, SW_RGBA },
    { D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10", 4, false, 0, 0, kTarget, GL_RGB10_A2, GL_RGBA,
        GL_UNSIGNED_INT_2_10_10_10_REV, SW_RGBA },
    { D3DFMT_G16R16, "D3DFMT_G16R16", 4, false, 0, 0, kTarget, GL_RG16, GL_RG, GL_UNSIGNED_SHORT,
        { GL_RED, GL_GREEN, GL_ONE, GL_ONE } },
    { D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16", 8, false, 0, 0, kTarget, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT,
        SW_RGBA },
    { D3DFMT_A8, "D3DFMT_A8", 1, false, 0, 0, kColour, GL_R8, GL_RED, GL_UNSIGNED_BYTE,
        { GL_ZERO, GL_ZERO, GL_ZERO, GL_RED } },
    { D3DFMT_L8, "D3DFMT_L8", 1, false, 0, 0, kColour, GL_R8, GL_RED, GL_UNSIGNED_BYTE,
        { GL_RED, GL_RED, GL_RED, GL_ONE } },
    { D3DFMT_L16, "D3DFMT_L16", 2, false, 0, 0, kColour, GL_R16, GL_RED, GL_UNSIGNED_SHORT,
        { GL_RED, GL_RED, GL_RED, GL_ONE } },
    { D3DFMT_A8L8, "D3DFMT_A8L8", 2, false, 0, 0, kColour, GL_RG8, GL_RG, GL_UNSIGNED_BYTE,
        { GL_RED, GL_RED, GL_RED, GL_GREEN } },
    { D3DFMT_V8U8, "D3DFMT_V8U8", 2, false, 0, 0, kColour | kUseBumpMap, GL_RG8_SNORM, GL_RG, GL_BYTE,
        { GL_RED, GL_GREEN, GL_ONE, GL_ONE } },
    { D3DFMT_Q8W8V8U8, "D3DFMT_Q8W8V8U8", 4, false, 0, 0, kColour | kUseBumpMap, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE,
        SW_RGBA },
    { D3DFMT_V16U16, "D3DFMT_V16U16", 4, false, 0, 0, kColour | kUseBumpMap, GL_RG16_SNORM, GL_RG, GL_SHORT,
        { GL_RED, GL_GREEN, GL_ONE, GL_ONE } },
    // Signed du, dv with an unsigned luminance: converted on upload (du, dv, l, 1).
    { D3DFMT_L6V5U5, "D3DFMT_L6V5U5", 2, false, 0, 0, kColour | kUseBumpMap, GL_RGBA16_SNORM, 0, 0, SW_RGB1 },
    { D3DFMT_X8L8V8U8, "D3DFMT_X8L8V8U8", 4, false, 0, 0, kColour | kUseBumpMap, GL_RGBA16_SNORM, 0, 0, SW_RGB1 },
    { D3DFMT_DXT1, "D3DFMT_DXT1", 8, true, 0, 0, kColour, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, SW_RGBA },
    { D3DFMT_DXT2, "D3DFMT_DXT2", 16, true, 0, 0, kColour, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, SW_RGBA },
    { D3DFMT_DXT3, "D3DFMT_DXT3", 16, true, 0, 0, kColour, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, SW_RGBA },
    { D3DFMT_DXT4, "D3DFMT_DXT4", 16, true, 0, 0, kColour, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, SW_RGBA },
    { D3DFMT_DXT5, "D3DFMT_DXT5", 16, true, 0, 0, kColour, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, SW_RGBA },
    { D3DFMT_R16F, "D3DFMT_R16F", 2, false, 0, 0, kTarget, GL_R16F, GL_RED, GL_HALF_FLOAT,
        { GL_RED, GL_ONE, GL_ONE, GL_ONE } },
    { D3DFMT_G16R16F, "D3DFMT_G16R16F", 4, false, 0, 0, kTarget, GL_RG16F, GL_RG, GL_HALF_FLOAT,
        { GL_RED, GL_GREEN, GL_ONE, GL_ONE } },
    { D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", 8, false, 0, 0, kTarget, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
        SW_RGBA },
    // 32-bit float formats: no filtering and no blending, as on the hardware of the time.
    { D3DFMT_R32F, "D3DFMT_R32F", 4, false, 0, 0, kUseTexture | kUseRenderTarget, GL_R32F, GL_RED, GL_FLOAT,
        { GL_RED, GL_ONE, GL_ONE, GL_ONE } },
    { D3DFMT_G32R32F, "D3DFMT_G32R32F", 8, false, 0, 0, kUseTexture | kUseRenderTarget, GL_RG32F, GL_RG, GL_FLOAT,
        { GL_RED, GL_GREEN, GL_ONE, GL_ONE } },
    { D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F", 16, false, 0, 0, kUseTexture | kUseRenderTarget, GL_RGBA32F,
        GL_RGBA, GL_FLOAT, SW_RGBA },
    // Depth-stencil: at least the bits the name promises.
    { D3DFMT_D16, "D3DFMT_D16", 2, false, 16, 0, kUseDepthStencil, GL_DEPTH_COMPONENT16, 0, 0, SW_RGBA },
    { D3DFMT_D15S1, "D3DFMT_D15S1", 2, false, 15, 1, kUseDepthStencil, GL_DEPTH24_STENCIL8, 0, 0, SW_RGBA },
    { D3DFMT_D24X8, "D3DFMT_D24X8", 4, false, 24, 0, kUseDepthStencil, GL_DEPTH_COMPONENT24, 0, 0, SW_RGBA },
    { D3DFMT_D24S8, "D3DFMT_D24S8", 4, false, 24, 8, kUseDepthStencil, GL_DEPTH24_STENCIL8, 0, 0, SW_RGBA },
    { D3DFMT_D24X4S4, "D3DFMT_D24X4S4", 4, false, 24, 4, kUseDepthStencil, GL_DEPTH24_STENCIL8, 0, 0, SW_RGBA },
    { D3DFMT_D32, "D3DFMT_D32", 4, false, 32, 0, kUseDepthStencil, GL_DEPTH_COMPONENT32, 0, 0, SW_RGBA },
    { D3DFMT_D24FS8, "D3DFMT_D24FS8", 4, false, 24, 8, kUseDepthStencil, GL_DEPTH32F_STENCIL8, 0, 0, SW_RGBA },
};

// Rescales a channel of `bits` bits to 0..255, rounding to nearest by adding half the divisor
// first. For 5 bits, 16 gives (16 * 255 + 15) / 31 = 132 and 31 gives 255. Zero bits would divide
// by zero, hence the early 0. `v` must already be masked to its width.
uint32_t Expand(uint32_t v, int bits)
{
    return bits == 0 ? 0 : (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
}

} // namespace

const FormatInfo* FindFormat(D3DFORMAT format)
{
    // A linear scan where the first match wins, so each format should appear once. The pointer
    // refers to static storage: it stays valid for the life of the program and must not be freed.
    for (const FormatInfo& f : kFormats)
        if (f.format == format)
            return &f;
    // Null means the format has no row; callers must check before passing the result on, as the
    // size helpers take a reference.
    return nullptr;
}

// Writes four int16 values per texel, so `rgba` needs room for 4 * count of them. `src` is read as
// tightly packed texels; a surface with padded rows has to be converted row by row. Any other
// format returns false and leaves `rgba` untouched.
bool ConvertForUpload(D3DFORMAT format, const uint8_t* src, uint32_t count, int16_t* rgba)
{
    // The clamp keeps the result within -32767..32767. It matters for the most negative inputs: a
    // 5-bit -16 gives -16/15, just below -1, and would otherwise overflow int16_t.
    auto snorm = [](float v) { return int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); };
    switch (format) {
    case D3DFMT_L6V5U5:
        for (uint32_t i = 0; i < count; ++i, src += 2, rgba += 4) {
            // Assembled byte by byte, low byte first, so `src` needs no alignment.
            const uint32_t w = uint32_t(src[0]) | uint32_t(src[1]) << 8;
            // Sign-extends five bits by hand: when bit 4 is set, 32 is subtracted, so 31 becomes
            // -1 and 16 becomes -16. The line for v does the same with bit 9 as its sign.
            const int u = int(w & 31) - ((w & 16) ? 32 : 0);
            const int v = int((w >> 5) & 31) - ((w & (16 << 5)) ? 32 : 0);
            rgba[0] = snorm(float(u) / 15.0f);
            rgba[1] = snorm(float(v) / 15.0f);
            // Luminance is unsigned, so it fills only the positive half of the signed channel: 0
            // to 32767.
            rgba[2] = snorm(float(w >> 10) / 63.0f);
            rgba[3] = 32767;
        }
        return true;
    case D3DFMT_X8L8V8U8:
        for (uint32_t i = 0; i < count; ++i, src += 4, rgba += 4) {
            // The cast to int8_t reinterprets the byte as signed; without it 0xFF would read as
            // 255 rather than -1. The fourth source byte is skipped.
            rgba[0] = snorm(float(int8_t(src[0])) / 127.0f);
            rgba[1] = snorm(float(int8_t(src[1])) / 127.0f);
            rgba[2] = snorm(float(src[2]) / 255.0f);
            rgba[3] = 32767;
        }
        return true;
    default:
        return false;
    }
}

// Bytes in one tightly packed row, with no rounding up to four bytes: a 3-texel D3DFMT_R8G8B8 row
// is 9 bytes. Compressed widths round up to whole blocks, so width 5 in DXT1 is 2 blocks, 16
// bytes.
uint32_t RowPitch(const FormatInfo& info, uint32_t width)
{
    return info.compressed ? std::max(1u, (width + 3) / 4) * info.bytesPerBlock : width * info.bytesPerBlock;
}

// Counts rows of blocks for compressed formats, so it pairs with RowPitch: a 2-texel-high mip
// still occupies one row of blocks.
uint32_t RowCount(const FormatInfo& info, uint32_t height)
{
    return info.compressed ? std::max(1u, (height + 3) / 4) : height;
}

uint64_t LevelSize(const FormatInfo& info, uint32_t width, uint32_t height)
{
    // Widened before multiplying: 16384 x 16384 at 16 bytes per texel is exactly 2^32 and would
    // wrap to 0 in 32 bits. The pitch itself is still computed in 32 bits.
    return uint64_t(RowPitch(info, width)) * RowCount(info, height);
}

// Counts the levels down to 1x1, including the top one. Each side halves rounding down and stops
// at 1 while the other goes on: 5x3, 2x1, 1x1 gives 3, and 256x64 gives 9.
uint32_t FullMipCount(uint32_t width, uint32_t height)
{
    uint32_t n = 1;
    while (width > 1 || height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++n;
    }
    return n;
}

// Decodes one pixel to 0xAARRGGBB. It handles the same formats as WritePixelARGB; for others it
// returns false and leaves `*argb` alone.
bool ReadPixelARGB(D3DFORMAT format, const uint8_t* p, uint32_t* argb)
{
    // These defaults stand for channels a format lacks: opaque alpha, and black for D3DFMT_A8.
    uint32_t a = 255, r = 0, g = 0, b = 0;
    uint16_t w = 0;
    switch (format) {
    case D3DFMT_A8R8G8B8:
        // On a little-endian machine the four bytes already form the ARGB value; memcpy avoids any
        // alignment demand on `p`.
        std::memcpy(argb, p, 4);
        return true;
    case D3DFMT_X8R8G8B8:
        std::memcpy(argb, p, 4);
        *argb |= 0xFF000000u;
        return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        r = p[0], g = p[1], b = p[2], a = format == D3DFMT_A8B8G8R8 ? p[3] : 255;
        break;
    case D3DFMT_R8G8B8:
        b = p[0], g = p[1], r = p[2];
        break;
    case D3DFMT_R5G6B5:
        std::memcpy(&w, p, 2);
        r = Expand(w >> 11, 5), g = Expand((w >> 5) & 63, 6), b = Expand(w & 31, 5);
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        std::memcpy(&w, p, 2);
        r = Expand((w >> 10) & 31, 5), g = Expand((w >> 5) & 31, 5), b = Expand(w & 31, 5);
        // The single alpha bit becomes 0 or 255; the X format ignores it and stays opaque.
        a = format == D3DFMT_A1R5G5B5 ? ((w & 0x8000) ? 255 : 0) : 255;
        break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        std::memcpy(&w, p, 2);
        r = Expand((w >> 8) & 15, 4), g = Expand((w >> 4) & 15, 4), b = Expand(w & 15, 4);
        a = format == D3DFMT_A4R4G4B4 ? Expand(w >> 12, 4) : 255;
        break;
    case D3DFMT_A8:
        a = p[0];
        break;
    case D3DFMT_L8:
        r = g = b = p[0];
        break;
    case D3DFMT_A8L8:
        r = g = b = p[0], a = p[1];
        break;
    default:
        return false;
    }
    *argb = (a << 24) | (r << 16) | (g << 8) | b;
    return true;
}

// Drops the low bits of each channel instead of rounding. This undoes Expand exactly: a 5-bit 16
// reads as 132, and 132 >> 3 is 16 again, so reading a pixel and writing it back keeps its colour.
// Values in between move: 200 is stored as 25 and reads back as 206.
bool WritePixelARGB(D3DFORMAT format, uint32_t argb, uint8_t* p)
{
    const uint32_t a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
    uint16_t w = 0;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        // X formats receive the caller's alpha in their unused bits, which is harmless because
        // ReadPixelARGB reports them as opaque.
        std::memcpy(p, &argb, 4);
        return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        return true;
    case D3DFMT_R8G8B8:
        p[0] = b, p[1] = g, p[2] = r;
        return true;
    case D3DFMT_R5G6B5:
        w = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        // Alpha keeps only its top bit, so 128 and above is stored as opaque and 127 as
        // transparent.
        w = uint16_t(((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        w = uint16_t(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
        break;
    case D3DFMT_A8:
        p[0] = a;
        return true;
    case D3DFMT_L8:
        // The weights add up to 256, so a grey pixel keeps its value exactly and white stays 255
        // without overflowing the byte.
        p[0] = uint8_t((r * 77 + g * 150 + b * 29) >> 8);
        return true;
    case D3DFMT_A8L8:
        p[0] = uint8_t((r * 77 + g * 150 + b * 29) >> 8), p[1] = a;
        return true;
    default:
        return false;
    }
    // Only the 16-bit packed formats get here; the others have already stored their bytes and
    // returned.
    std::memcpy(p, &w, 2);
    return true;
}

} // namespace platform::d3d9
