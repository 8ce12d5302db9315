/*
 * Turns float images into complete DDS files held in memory, header first and then every mip level
 * as bytes. The uncompressed encoders write a header and let PutChain halve each level from the
 * one above with HalveImage. The DXT encoders take their levels from ColourMipChain, which filters
 * each one straight from the full-size image through Taps and Resample, and hand each level's
 * bytes to the block compressor. On both routes the level count in the header has to equal the
 * number of levels appended after it. There is no shared state; the output buffer is passed along
 * and only grows.
 */
#include "textures_dds.h"

#include "d3dx9/image.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace content {

namespace {

constexpr std::uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8,
                        kFlagPixelFormat = 0x1000, kFlagMipCount = 0x20000, kFlagLinearSize = 0x80000;
constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfFourCC = 0x4, kPfRgb = 0x40;
constexpr std::uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
// 0xFC00 is six bits, one for each face, so the header declares a cube with no face left out.
constexpr std::uint32_t kCaps2Cubemap = 0x200, kCaps2AllFaces = 0xFC00;

// Both sides halve until each is 1, and the shorter one waits at 1: 256 x 64 goes 128 x 32 and so
// on to 4 x 1, 2 x 1, 1 x 1, nine levels in all. HalveImage rounds the same way, so PutChain ends
// on the 1 x 1 level.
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

// The texel layout a file declares: 32-bit ARGB, or DXT1 or DXT5 blocks.
enum class DdsLayout { Argb32, Dxt1, Dxt5 };

// Everything but Dxt5 gives DXT1, so callers must keep Argb32 away from here; PutHeader asks only
// when its dxt flag is set.
std::uint32_t BlockFormat(DdsLayout layout)
{
    return layout == DdsLayout::Dxt5 ? platform::d3dx9::fmt::DXT5 : platform::d3dx9::fmt::DXT1;
}

// The size in the header and the room made for each encoded level both come from here, so the two
// agree.
std::uint32_t DxtLevelBytes(DdsLayout layout, int width, int height)
{
    return static_cast<std::uint32_t>(platform::d3dx9::LevelBytes(
        BlockFormat(layout), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
}

// Appends 128 bytes: the four-letter mark and a 124-byte header of 31 little words. Readers find
// fields by position, so the order is fixed, height comes before width, and the unused fields must
// still be written as zeros.
void PutHeader(Bytes& out, int width, int height, int levels, bool cube, DdsLayout layout = DdsLayout::Argb32)
{
    const bool dxt = layout != DdsLayout::Argb32;
    out.insert(out.end(), { 'D', 'D', 'S', ' ' });
    PutU32(out, 124);
    PutU32(out,
        kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat | kFlagMipCount | (dxt ? kFlagLinearSize : kFlagPitch));
    PutU32(out, static_cast<std::uint32_t>(height));
    PutU32(out, static_cast<std::uint32_t>(width));
    // The top level's row pitch, or for blocks its whole size.
    PutU32(out, dxt ? DxtLevelBytes(layout, width, height) : static_cast<std::uint32_t>(width) * 4);
    PutU32(out, 0); // depth
    PutU32(out, static_cast<std::uint32_t>(levels));
    for (int i = 0; i < 11; ++i)
        PutU32(out, 0);
    PutU32(out, 32); // size of the pixel format
    // Both branches write seven words after the size, which fills the 32 bytes declared for the
    // pixel format. Blocks are named by a four-letter code, plain texels by bit count and channel
    // masks.
    if (dxt) {
        PutU32(out, kPfFourCC);
        out.insert(out.end(), { 'D', 'X', 'T', std::uint8_t(layout == DdsLayout::Dxt5 ? '5' : '1') });
        for (int i = 0; i < 5; ++i)
            PutU32(out, 0); // bit count and masks
    } else {
        PutU32(out, kPfRgb | kPfAlphaPixels);
        PutU32(out, 0);
        PutU32(out, 32);
        PutU32(out, 0x00FF0000);
        PutU32(out, 0x0000FF00);
        PutU32(out, 0x000000FF);
        PutU32(out, 0xFF000000);
    }
    // Further levels or further faces make the surface complex; a lone 2-D level is declared as a
    // plain texture.
    PutU32(out, levels > 1 || cube ? kCapsTexture | kCapsComplex | kCapsMipmap : kCapsTexture);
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
                // Blue first: a little-endian 32-bit ARGB word has its lowest byte, blue, at the
                // lowest address.
                out.insert(out.end(), { Byte(c.b), Byte(c.g), Byte(c.r), Byte(c.a) });
            }
        // The next level is made from the float level, not from the rounded bytes, so rounding
        // errors don't add up down the chain. The last pass skips it, as nothing follows 1 x 1.
        if (i > 1)
            level = HalveImage(level, mips);
    }
}

// ---- Resampling for the mip chain ---------------------------------------------

// The filter: sin(pi t) / (pi t) under a Kaiser window, t in texels of the
// level being made. Sharper than a box or tent (the levels keep their detail)
// while its window keeps the ringing low.
constexpr double kFilterRadius = 2.0;
constexpr double kKaiserAlpha = 4.0;

// The cut-off at the radius also keeps the square root's argument from going negative, and t == 0
// is taken apart because the quotient would be 0 / 0 there. Dividing by the Bessel value at the
// centre makes the weight exactly 1 at t = 0.
double FilterWeight(double t)
{
    constexpr double kPi = 3.14159265358979323846;
    if (std::fabs(t) >= kFilterRadius)
        return 0;
    const double sinc = t == 0 ? 1 : std::sin(kPi * t) / (kPi * t);
    const double r = t / kFilterRadius;
    return sinc * std::cyl_bessel_i(0.0, kKaiserAlpha * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, kKaiserAlpha);
}

struct Tap {
    int index;
    float weight;
};

// For each of `to` output texels along one axis, the source texels (of
// `from`) it takes and their weights, which sum to 1.
std::vector<std::vector<Tap>> Taps(int from, int to, MipEdges edges)
{
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(to));
    // Happens when a source side is already 1 while the other still shrinks; each texel is then
    // taken over unchanged.
    if (from == to) {
        for (int x = 0; x < to; ++x)
            taps[static_cast<size_t>(x)] = { { x, 1.0f } };
        return taps;
    }
    const double scale = double(from) / double(to);
    for (int x = 0; x < to; ++x) {
        // Texel centres lie at half steps. From 8 to 4 texels the scale is 2 and output 0 is
        // centred on 1.0, so i runs from -3 to 5; texel 5 lies 2.25 output texels away and drops
        // out, leaving the eight taps -3 to 4.
        const double centre = (x + 0.5) * scale;
        const int first = static_cast<int>(std::floor(centre - kFilterRadius * scale));
        const int last = static_cast<int>(std::ceil(centre + kFilterRadius * scale));
        std::vector<double> weights;
        std::vector<int> indices;
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            const double w = FilterWeight((i + 0.5 - centre) / scale);
            if (w == 0)
                continue;
            // The inner remainder can be negative in C++, hence the added length: with 8 texels,
            // -3 wraps to 5, while clamping gives 0. One index may turn up several times, and its
            // weights then simply add up.
            indices.push_back(edges == MipEdges::Wrap ? ((i % from) + from) % from : std::clamp(i, 0, from - 1));
            weights.push_back(w);
            sum += w;
        }
        auto& out = taps[static_cast<size_t>(x)];
        // Dividing by the sum keeps a flat colour flat, whatever the filter's samples happen to
        // add up to.
        for (size_t k = 0; k < weights.size(); ++k)
            out.push_back({ indices[k], static_cast<float>(weights[k] / sum) });
    }
    return taps;
}

// The filter is separable, so two passes along one axis each replace a full 2-D sum. The buffer
// between them has the new width but still the source's height.
Image Resample(const Image& image, int width, int height, MipEdges u, MipEdges v)
{
    const auto across = Taps(image.Width(), width, u);
    const auto down = Taps(image.Height(), height, v);
    // Rows first (the image narrows), then columns.
    std::vector<Color> rows(static_cast<size_t>(width) * static_cast<size_t>(image.Height()));
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < width; ++x) {
            Color sum { 0, 0, 0, 0 };
            for (const Tap& t : across[static_cast<size_t>(x)]) {
                const Color& c = image.At(t.index, y);
                sum.r += c.r * t.weight;
                sum.g += c.g * t.weight;
                sum.b += c.b * t.weight;
                sum.a += c.a * t.weight;
            }
            rows[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = sum;
        }
    Image out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Color sum { 0, 0, 0, 0 };
            for (const Tap& t : down[static_cast<size_t>(y)]) {
                const Color& c = rows[static_cast<size_t>(t.index) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                sum.r += c.r * t.weight;
                sum.g += c.g * t.weight;
                sum.b += c.b * t.weight;
                sum.a += c.a * t.weight;
            }
            // The filter has negative lobes, so hard edges can overshoot 0..1. Clamping waits
            // until after the second pass, which needs the unclipped sums.
            out.At(x, y) = { std::clamp(sum.r, 0.0f, 1.0f), std::clamp(sum.g, 0.0f, 1.0f),
                std::clamp(sum.b, 0.0f, 1.0f), std::clamp(sum.a, 0.0f, 1.0f) };
        }
    return out;
}

bool PowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

} // namespace

std::vector<Image> ColourMipChain(const Image& image, MipEdges u, MipEdges v)
{
    // With powers of two every level divides the full size by a whole number, so each output texel
    // covers a whole number of source texels.
    if (!PowerOfTwo(image.Width()) || !PowerOfTwo(image.Height()))
        throw std::invalid_argument("a mip chain needs sides of powers of two");
    std::vector<Image> levels { image };
    int w = image.Width(), h = image.Height();
    while (w > 1 || h > 1) {
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
        levels.push_back(Resample(image, w, h, u, v));
    }
    return levels;
}

namespace {

// A DXT file of an image with sides of powers of two, at least 4 x 4: the
// levels of ColourMipChain (all, or the full-size one alone), each encoded.
Bytes EncodeDdsBlocks(const Image& image, DdsLayout layout, MipEdges u, MipEdges v, DdsLevels which)
{
    // Checked here as well because the top-level-only choice never reaches ColourMipChain's own
    // test.
    if (!PowerOfTwo(image.Width()) || !PowerOfTwo(image.Height()) || image.Width() < 4 || image.Height() < 4)
        throw std::invalid_argument("a DXT map needs sides of powers of two, at least 4");
    const std::vector<Image> levels
        = which == DdsLevels::Full ? ColourMipChain(image, u, v) : std::vector<Image> { image };
    const bool alpha = layout == DdsLayout::Dxt5;
    Bytes out;
    PutHeader(out, image.Width(), image.Height(), static_cast<int>(levels.size()), false, layout);
    std::vector<std::uint8_t> argb;
    for (const Image& level : levels) {
        const auto w = static_cast<std::uint32_t>(level.Width()), h = static_cast<std::uint32_t>(level.Height());
        argb.clear();
        for (int y = 0; y < level.Height(); ++y)
            for (int x = 0; x < level.Width(); ++x) {
                const Color& c = level.At(x, y);
                // DXT1 gets full alpha whatever the image holds, so the encoder is never given a
                // transparent texel.
                argb.insert(argb.end(), { Byte(c.b), Byte(c.g), Byte(c.r), alpha ? Byte(c.a) : std::uint8_t(0xFF) });
            }
        // Kept as an offset, since the resize may move the buffer; the pointer is formed only
        // afterwards. Levels below 4 x 4 still take one whole block.
        const size_t at = out.size();
        out.resize(at + DxtLevelBytes(layout, level.Width(), level.Height()));
        platform::d3dx9::CompressLevel(argb.data(), w * 4, w, h, BlockFormat(layout), out.data() + at,
            platform::d3dx9::RowPitch(BlockFormat(layout), w));
    }
    return out;
}

} // namespace

Bytes EncodeDdsDxt1(const Image& image, MipEdges u, MipEdges v, DdsLevels levels)
{
    return EncodeDdsBlocks(image, DdsLayout::Dxt1, u, v, levels);
}

Bytes EncodeDdsDxt5(const Image& image, MipEdges u, MipEdges v)
{
    return EncodeDdsBlocks(image, DdsLayout::Dxt5, u, v, DdsLevels::Full);
}

Image HalveImage(const Image& image, DdsMips mips)
{
    const int w = std::max(1, image.Width() / 2), h = std::max(1, image.Height() / 2);
    // A side of 1 is read once instead of twice, or the loop would leave the image; a 4 x 1 level
    // averages pairs along x alone.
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
                // Averaging shortens normals that disagree: (0.6, 0, 0.8) and (-0.6, 0, 0.8) give
                // (0, 0, 0.8), stretched back to (0, 0, 1). Alpha stays a plain average.
                const float nx = c.r * 2 - 1, ny = c.g * 2 - 1, nz = c.b * 2 - 1;
                const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
                if (l > 1e-6f) {
                    c.r = nx / l * 0.5f + 0.5f;
                    c.g = ny / l * 0.5f + 0.5f;
                    c.b = nz / l * 0.5f + 0.5f;
                } else {
                    // Opposed normals have cancelled out and leave no direction to stretch, so the
                    // texel points straight up.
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
    // A DDS cube stores one face's whole chain before the next face begins, not all the faces
    // level by level.
    for (const Image& face : faces)
        PutChain(out, face, DdsMips::Color);
    return out;
}

} // namespace content
