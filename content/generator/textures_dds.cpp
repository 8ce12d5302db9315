#include "textures_dds.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace content {

namespace {

constexpr std::uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8,
                        kFlagPixelFormat = 0x1000, kFlagMipCount = 0x20000;
constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfRgb = 0x40;
constexpr std::uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
constexpr std::uint32_t kCaps2Cubemap = 0x200, kCaps2AllFaces = 0xFC00;

int MipCount(int width, int height)
{
    int levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        ++levels;
    }
    return levels;
}

void PutHeader(Bytes& out, int width, int height, int levels, bool cube)
{
    out.insert(out.end(), { 'D', 'D', 'S', ' ' });
    PutU32(out, 124);
    PutU32(out, kFlagCaps | kFlagHeight | kFlagWidth | kFlagPitch | kFlagPixelFormat | kFlagMipCount);
    PutU32(out, static_cast<std::uint32_t>(height));
    PutU32(out, static_cast<std::uint32_t>(width));
    PutU32(out, static_cast<std::uint32_t>(width) * 4); // pitch of the top level
    PutU32(out, 0); // depth
    PutU32(out, static_cast<std::uint32_t>(levels));
    for (int i = 0; i < 11; ++i)
        PutU32(out, 0);
    // Pixel format: 32-bit ARGB.
    PutU32(out, 32);
    PutU32(out, kPfRgb | kPfAlphaPixels);
    PutU32(out, 0);
    PutU32(out, 32);
    PutU32(out, 0x00FF0000);
    PutU32(out, 0x0000FF00);
    PutU32(out, 0x000000FF);
    PutU32(out, 0xFF000000);
    PutU32(out, kCapsTexture | kCapsComplex | kCapsMipmap);
    PutU32(out, cube ? kCaps2Cubemap | kCaps2AllFaces : 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
}

std::uint8_t Byte(float v)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Every level of one image, top first, as B, G, R, A bytes.
void PutChain(Bytes& out, const Image& top, DdsMips mips)
{
    Image level = top;
    for (int i = MipCount(top.Width(), top.Height()); i > 0; --i) {
        for (int y = 0; y < level.Height(); ++y)
            for (int x = 0; x < level.Width(); ++x) {
                const Color& c = level.At(x, y);
                out.insert(out.end(), { Byte(c.b), Byte(c.g), Byte(c.r), Byte(c.a) });
            }
        if (i > 1)
            level = HalveImage(level, mips);
    }
}

} // namespace

Image HalveImage(const Image& image, DdsMips mips)
{
    const int w = std::max(1, image.Width() / 2), h = std::max(1, image.Height() / 2);
    const int sx = image.Width() > 1 ? 2 : 1, sy = image.Height() > 1 ? 2 : 1;
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Color sum { 0, 0, 0, 0 };
            for (int j = 0; j < sy; ++j)
                for (int i = 0; i < sx; ++i) {
                    const Color& c = image.At(x * sx + i, y * sy + j);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                    sum.a += c.a;
                }
            const float n = static_cast<float>(sx * sy);
            Color c { sum.r / n, sum.g / n, sum.b / n, sum.a / n };
            if (mips == DdsMips::NormalMap) {
                const float nx = c.r * 2 - 1, ny = c.g * 2 - 1, nz = c.b * 2 - 1;
                const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
                if (l > 1e-6f) {
                    c.r = nx / l * 0.5f + 0.5f;
                    c.g = ny / l * 0.5f + 0.5f;
                    c.b = nz / l * 0.5f + 0.5f;
                } else {
                    c.r = c.g = 0.5f;
                    c.b = 1.0f;
                }
            }
            out.At(x, y) = c;
        }
    return out;
}

Bytes EncodeDds2D(const Image& image, DdsMips mips)
{
    Bytes out;
    PutHeader(out, image.Width(), image.Height(), MipCount(image.Width(), image.Height()), false);
    PutChain(out, image, mips);
    return out;
}

Bytes EncodeDdsCube(const std::vector<Image>& faces)
{
    if (faces.size() != 6)
        throw std::runtime_error("a cube map needs six faces");
    const int size = faces[0].Width();
    for (const Image& face : faces)
        if (face.Width() != size || face.Height() != size)
            throw std::runtime_error("cube faces must be square and of one size");
    Bytes out;
    PutHeader(out, size, size, MipCount(size, size), true);
    for (const Image& face : faces)
        PutChain(out, face, DdsMips::Color);
    return out;
}

} // namespace content
