// What the layer knows of each Direct3D format: memory layout, the OpenGL
// storage behind it and what it may be used for. CheckDeviceFormat answers
// from this table, so it reports exactly what the device can create.
#pragma once

#include <d3d9.h>

#include <cstdint>

namespace platform::d3d9 {

enum FormatUse : uint32_t {
    kUseTexture = 1u << 0, // 2-D and cube textures, offscreen surfaces
    kUseRenderTarget = 1u << 1,
    kUseDepthStencil = 1u << 2,
    kUseFilter = 1u << 3, // linear filtering
    kUseAutoGenMip = 1u << 4,
    kUseBlend = 1u << 5, // post-pixel-shader blending
    kUseDisplay = 1u << 6, // display modes and back buffers
    kUseBumpMap = 1u << 7, // D3DTOP_BUMPENVMAP and the ps 1.x texbem family read it as du, dv (and luminance)
};

struct FormatInfo {
    D3DFORMAT format;
    const char* name;
    uint8_t bytesPerBlock; // bytes per pixel, or per 4x4 block when compressed
    bool compressed;
    uint8_t depthBits;
    uint8_t stencilBits;
    uint32_t uses; // FormatUse bits
    // OpenGL storage: internal format, and the format/type of the CPU layout
    // (0 when the CPU data is converted before upload).
    uint32_t glInternal;
    uint32_t glFormat;
    uint32_t glType;
    // Texture swizzle (GL_RED ... GL_ONE) applied when sampling.
    uint32_t swizzle[4];
};

// nullptr for formats the layer does not implement.
const FormatInfo* FindFormat(D3DFORMAT format);

// Bytes of one row of `width` pixels (whole blocks when compressed).
uint32_t RowPitch(const FormatInfo& info, uint32_t width);
// Rows of blocks for `height` pixels (height itself when not compressed).
uint32_t RowCount(const FormatInfo& info, uint32_t height);
// Bytes of a whole level.
uint64_t LevelSize(const FormatInfo& info, uint32_t width, uint32_t height);
// Number of levels of a full mip chain down to 1x1.
uint32_t FullMipCount(uint32_t width, uint32_t height);

// Formats whose memory layout OpenGL cannot take (glFormat 0): converts
// `count` pixels to 16-bit signed normalised RGBA (GL_RGBA, GL_SHORT), the
// layout of their storage. False for every other format.
bool ConvertForUpload(D3DFORMAT format, const uint8_t* src, uint32_t count, int16_t* rgba);

// Reads one pixel of an uncompressed colour format as A8R8G8B8 and writes one
// back; false for formats without a colour conversion.
bool ReadPixelARGB(D3DFORMAT format, const uint8_t* src, uint32_t* argb);
bool WritePixelARGB(D3DFORMAT format, uint32_t argb, uint8_t* dst);

} // namespace platform::d3d9
