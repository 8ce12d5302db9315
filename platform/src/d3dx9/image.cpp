// Image layout, texel conversion, DXT blocks and resampling.
#include "d3dx9/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::d3dx9 {

bool IsCompressed(uint32_t format)
{
    return format == fmt::DXT1 || format == fmt::DXT2 || format == fmt::DXT3 || format == fmt::DXT4
        || format == fmt::DXT5;
}

uint32_t BytesPerTexel(uint32_t format)
{
    switch (format) {
    case fmt::A8R8G8B8:
    case fmt::X8R8G8B8:
    case fmt::A8B8G8R8:
    case fmt::X8B8G8R8:
        return 4;
    case fmt::R8G8B8:
        return 3;
    case fmt::R5G6B5:
    case fmt::X1R5G5B5:
    case fmt::A1R5G5B5:
    case fmt::A4R4G4B4:
    case fmt::X4R4G4B4:
    case fmt::A8R3G3B2:
    case fmt::A8L8:
    case fmt::R16F:
        return 2;
    case fmt::G16R16F:
    case fmt::R32F:
        return 4;
    case fmt::A16B16G16R16F:
        return 8;
    case fmt::A32B32G32R32F:
        return 16;
    case fmt::R3G3B2:
    case fmt::A8:
    case fmt::L8:
    case fmt::A4L4:
        return 1;
    default:
        return 0;
    }
}

bool CanConvert(uint32_t format)
{
    return BytesPerTexel(format) != 0;
}

uint32_t RowPitch(uint32_t format, uint32_t width)
{
    if (IsCompressed(format))
        return std::max(1u, (width + 3) / 4) * (format == fmt::DXT1 ? 8 : 16);
    return width * BytesPerTexel(format);
}

uint32_t RowCount(uint32_t format, uint32_t height)
{
    return IsCompressed(format) ? std::max(1u, (height + 3) / 4) : height;
}

uint64_t LevelBytes(uint32_t format, uint32_t width, uint32_t height)
{
    return uint64_t(RowPitch(format, width)) * RowCount(format, height);
}

bool HasAlpha(uint32_t format)
{
    switch (format) {
    case fmt::A8R8G8B8:
    case fmt::A1R5G5B5:
    case fmt::A4R4G4B4:
    case fmt::A8:
    case fmt::A8R3G3B2:
    case fmt::A8B8G8R8:
    case fmt::A8L8:
    case fmt::A4L4:
    case fmt::A8P8:
    case fmt::A16B16G16R16F:
    case fmt::A32B32G32R32F:
    case fmt::DXT1:
    case fmt::DXT2:
    case fmt::DXT3:
    case fmt::DXT4:
    case fmt::DXT5:
        return true;
    default:
        return false;
    }
}

uint32_t FullMipCount(uint32_t width, uint32_t height)
{
    uint32_t n = 1;
    for (uint32_t m = std::max(width, height); m > 1; m >>= 1)
        ++n;
    return n;
}

size_t Image::LevelOffset(uint32_t face, uint32_t level) const
{
    size_t perFace = 0;
    for (uint32_t l = 0; l < mipLevels; ++l)
        perFace += LevelSize(l);
    size_t offset = perFace * face;
    for (uint32_t l = 0; l < level; ++l)
        offset += LevelSize(l);
    return offset;
}

void Image::Allocate()
{
    data.assign(LevelOffset(faces, 0), 0);
}

// ---- texel conversion ----

namespace {

inline uint32_t Expand(uint32_t v, int bits)
{
    const uint32_t max = (1u << bits) - 1;
    return (v * 255 + max / 2) / max;
}

inline uint32_t Shrink(uint32_t v, int bits)
{
    const uint32_t max = (1u << bits) - 1;
    return (v * max + 127) / 255;
}

inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

inline uint32_t Luminance(uint32_t c)
{
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return (r * 54 + g * 183 + b * 19 + 128) >> 8;
}

// IEEE half precision to single and back (round to nearest even).
float HalfToFloat(uint32_t h)
{
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        int e = 113;
        while (!(mantissa & 0x400)) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (uint32_t(e) << 23) | ((mantissa & 0x3FF) << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Only values in [0, 1] reach this (they come from 8-bit channels).
uint32_t FloatToHalf(float f)
{
    if (!(f > 0.0f))
        return 0;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent <= 0) {
        // Subnormal half.
        mantissa |= 0x800000;
        const int shift = 14 - exponent;
        if (shift > 24)
            return 0;
        uint32_t h = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1), half = 1u << (shift - 1);
        if (rest > half || (rest == half && (h & 1)))
            ++h;
        return h;
    }
    uint32_t h = (uint32_t(exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
        ++h;
    return h;
}

// A float channel to 8 bits: clamped to [0, 1], NaN as 0.
inline uint32_t Unit8(float f)
{
    if (!(f > 0.0f))
        return 0;
    if (f >= 1.0f)
        return 255;
    return uint32_t(std::lround(f * 255.0f));
}

inline float Unit(uint32_t v)
{
    return float(v) / 255.0f;
}

inline uint16_t Load16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline void Store16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline uint32_t Load32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
inline void Store32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline float LoadFloat(const uint8_t* p)
{
    const uint32_t v = Load32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
inline void StoreFloat(uint8_t* p, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Store32(p, v);
}

} // namespace

void UnpackRow(const uint8_t* src, uint32_t* argb, uint32_t count, uint32_t format)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c = 0;
        switch (format) {
        case fmt::A8R8G8B8:
            c = Load32(src + 4 * i);
            break;
        case fmt::X8R8G8B8:
            c = Load32(src + 4 * i) | 0xFF000000u;
            break;
        case fmt::A8B8G8R8:
        case fmt::X8B8G8R8: {
            const uint32_t v = Load32(src + 4 * i);
            c = Argb(format == fmt::X8B8G8R8 ? 0xFF : v >> 24, v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
            break;
        }
        case fmt::R8G8B8:
            c = Argb(0xFF, src[3 * i + 2], src[3 * i + 1], src[3 * i]);
            break;
        case fmt::R5G6B5: {
            const uint32_t v = Load16(src + 2 * i);
            c = Argb(0xFF, Expand(v >> 11, 5), Expand((v >> 5) & 0x3F, 6), Expand(v & 0x1F, 5));
            break;
        }
        case fmt::X1R5G5B5:
        case fmt::A1R5G5B5: {
            const uint32_t v = Load16(src + 2 * i);
            const uint32_t a = format == fmt::X1R5G5B5 || (v & 0x8000) ? 0xFF : 0;
            c = Argb(a, Expand((v >> 10) & 0x1F, 5), Expand((v >> 5) & 0x1F, 5), Expand(v & 0x1F, 5));
            break;
        }
        case fmt::A4R4G4B4:
        case fmt::X4R4G4B4: {
            const uint32_t v = Load16(src + 2 * i);
            const uint32_t a = format == fmt::X4R4G4B4 ? 0xFF : Expand(v >> 12, 4);
            c = Argb(a, Expand((v >> 8) & 0xF, 4), Expand((v >> 4) & 0xF, 4), Expand(v & 0xF, 4));
            break;
        }
        case fmt::A8R3G3B2:
        case fmt::R3G3B2: {
            const uint32_t v = format == fmt::R3G3B2 ? src[i] : Load16(src + 2 * i);
            const uint32_t a = format == fmt::R3G3B2 ? 0xFF : v >> 8;
            c = Argb(a, Expand((v >> 5) & 7, 3), Expand((v >> 2) & 7, 3), Expand(v & 3, 2));
            break;
        }
        case fmt::A8:
            c = Argb(src[i], 0, 0, 0);
            break;
        case fmt::L8:
            c = Argb(0xFF, src[i], src[i], src[i]);
            break;
        case fmt::A8L8: {
            const uint32_t v = Load16(src + 2 * i);
            c = Argb(v >> 8, v & 0xFF, v & 0xFF, v & 0xFF);
            break;
        }
        case fmt::A4L4: {
            const uint32_t l = Expand(src[i] & 0xF, 4);
            c = Argb(Expand(src[i] >> 4, 4), l, l, l);
            break;
        }
        // Channels a format lacks read as 1, as Direct3D samples them.
        case fmt::R16F:
            c = Argb(0xFF, Unit8(HalfToFloat(Load16(src + 2 * i))), 0xFF, 0xFF);
            break;
        case fmt::G16R16F:
            c = Argb(0xFF, Unit8(HalfToFloat(Load16(src + 4 * i))), Unit8(HalfToFloat(Load16(src + 4 * i + 2))), 0xFF);
            break;
        case fmt::A16B16G16R16F: {
            const uint8_t* t = src + 8 * i;
            c = Argb(Unit8(HalfToFloat(Load16(t + 6))), Unit8(HalfToFloat(Load16(t))),
                Unit8(HalfToFloat(Load16(t + 2))), Unit8(HalfToFloat(Load16(t + 4))));
            break;
        }
        case fmt::R32F:
            c = Argb(0xFF, Unit8(LoadFloat(src + 4 * i)), 0xFF, 0xFF);
            break;
        case fmt::A32B32G32R32F: {
            const uint8_t* t = src + 16 * i;
            c = Argb(Unit8(LoadFloat(t + 12)), Unit8(LoadFloat(t)), Unit8(LoadFloat(t + 4)), Unit8(LoadFloat(t + 8)));
            break;
        }
        default:
            break;
        }
        argb[i] = c;
    }
}

void PackRow(const uint32_t* argb, uint8_t* dst, uint32_t count, uint32_t format)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = argb[i];
        const uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        switch (format) {
        case fmt::A8R8G8B8:
            Store32(dst + 4 * i, c);
            break;
        case fmt::X8R8G8B8:
            Store32(dst + 4 * i, c | 0xFF000000u);
            break;
        case fmt::A8B8G8R8:
            Store32(dst + 4 * i, (a << 24) | (b << 16) | (g << 8) | r);
            break;
        case fmt::X8B8G8R8:
            Store32(dst + 4 * i, 0xFF000000u | (b << 16) | (g << 8) | r);
            break;
        case fmt::R8G8B8:
            dst[3 * i] = uint8_t(b);
            dst[3 * i + 1] = uint8_t(g);
            dst[3 * i + 2] = uint8_t(r);
            break;
        case fmt::R5G6B5:
            Store16(dst + 2 * i, (Shrink(r, 5) << 11) | (Shrink(g, 6) << 5) | Shrink(b, 5));
            break;
        case fmt::X1R5G5B5:
        case fmt::A1R5G5B5: {
            const uint32_t alpha = format == fmt::X1R5G5B5 || a >= 128 ? 0x8000 : 0;
            Store16(dst + 2 * i, alpha | (Shrink(r, 5) << 10) | (Shrink(g, 5) << 5) | Shrink(b, 5));
            break;
        }
        case fmt::A4R4G4B4:
        case fmt::X4R4G4B4: {
            const uint32_t alpha = format == fmt::X4R4G4B4 ? 0xF : Shrink(a, 4);
            Store16(dst + 2 * i, (alpha << 12) | (Shrink(r, 4) << 8) | (Shrink(g, 4) << 4) | Shrink(b, 4));
            break;
        }
        case fmt::A8R3G3B2:
            Store16(dst + 2 * i, (a << 8) | (Shrink(r, 3) << 5) | (Shrink(g, 3) << 2) | Shrink(b, 2));
            break;
        case fmt::R3G3B2:
            dst[i] = uint8_t((Shrink(r, 3) << 5) | (Shrink(g, 3) << 2) | Shrink(b, 2));
            break;
        case fmt::A8:
            dst[i] = uint8_t(a);
            break;
        case fmt::L8:
            dst[i] = uint8_t(Luminance(c));
            break;
        case fmt::A8L8:
            Store16(dst + 2 * i, (a << 8) | Luminance(c));
            break;
        case fmt::A4L4:
            dst[i] = uint8_t((Shrink(a, 4) << 4) | Shrink(Luminance(c), 4));
            break;
        case fmt::R16F:
            Store16(dst + 2 * i, FloatToHalf(Unit(r)));
            break;
        case fmt::G16R16F:
            Store16(dst + 4 * i, FloatToHalf(Unit(r)));
            Store16(dst + 4 * i + 2, FloatToHalf(Unit(g)));
            break;
        case fmt::A16B16G16R16F:
            Store16(dst + 8 * i, FloatToHalf(Unit(r)));
            Store16(dst + 8 * i + 2, FloatToHalf(Unit(g)));
            Store16(dst + 8 * i + 4, FloatToHalf(Unit(b)));
            Store16(dst + 8 * i + 6, FloatToHalf(Unit(a)));
            break;
        case fmt::R32F:
            StoreFloat(dst + 4 * i, Unit(r));
            break;
        case fmt::A32B32G32R32F:
            StoreFloat(dst + 16 * i, Unit(r));
            StoreFloat(dst + 16 * i + 4, Unit(g));
            StoreFloat(dst + 16 * i + 8, Unit(b));
            StoreFloat(dst + 16 * i + 12, Unit(a));
            break;
        default:
            break;
        }
    }
}

// ---- DXT blocks ----

namespace {

uint32_t From565(uint32_t v)
{
    return Argb(0xFF, Expand(v >> 11, 5), Expand((v >> 5) & 0x3F, 6), Expand(v & 0x1F, 5));
}

uint32_t Mix(uint32_t c0, uint32_t c1, uint32_t w0, uint32_t w1, uint32_t div)
{
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t v = (((c0 >> shift) & 0xFF) * w0 + ((c1 >> shift) & 0xFF) * w1) / div;
        out |= v << shift;
    }
    return out;
}

void ColourPalette(uint32_t c0raw, uint32_t c1raw, bool threeColourAllowed, uint32_t palette[4])
{
    palette[0] = From565(c0raw);
    palette[1] = From565(c1raw);
    if (c0raw > c1raw || !threeColourAllowed) {
        palette[2] = Mix(palette[0], palette[1], 2, 1, 3);
        palette[3] = Mix(palette[0], palette[1], 1, 2, 3);
    } else {
        palette[2] = Mix(palette[0], palette[1], 1, 1, 2);
        palette[3] = 0; // transparent black
    }
}

void AlphaPalette(uint32_t a0, uint32_t a1, uint32_t palette[8])
{
    palette[0] = a0;
    palette[1] = a1;
    if (a0 > a1) {
        for (uint32_t i = 1; i < 7; ++i)
            palette[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (uint32_t i = 1; i < 5; ++i)
            palette[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
}

uint32_t To565(uint32_t c)
{
    return (Shrink((c >> 16) & 0xFF, 5) << 11) | (Shrink((c >> 8) & 0xFF, 6) << 5) | Shrink(c & 0xFF, 5);
}

// One choice of endpoints for a colour block: the indices that fit the
// texels best and the squared error they leave.
struct ColourFit {
    uint32_t c0 = 0, c1 = 0, indices = 0;
    uint64_t error = UINT64_MAX;
    bool threeColour = false; // c0 <= c1 in DXT1: index 2 the average, index 3 transparent
};

// What one block's colour half is asked to hold.
struct ColourBlock {
    const uint32_t* texels;
    bool punchThrough; // DXT1: the endpoint order chooses the three-colour mode
    bool anyTransparent; // some texels must come out transparent (index 3 of the three-colour mode)

    bool Transparent(int i) const { return anyTransparent && (texels[i] >> 24) < 128; }
};

// Endpoints a and b (5:6:5), put in the order that selects the mode, and
// every texel given its nearest palette entry. A block with transparent
// texels is always three-colour; without the punch-through rule (DXT2-5)
// the order does not matter and the mode is always four-colour.
ColourFit FitColour(const ColourBlock& block, uint32_t a, uint32_t b, bool threeColour)
{
    if (block.anyTransparent)
        threeColour = true;
    if (!block.punchThrough)
        threeColour = false;
    uint32_t c0 = a, c1 = b;
    if (threeColour ? c0 > c1 : c0 < c1)
        std::swap(c0, c1);
    // Equal endpoints in a DXT1 block select three-colour mode; index 0 still gives the colour.
    uint32_t palette[4];
    ColourPalette(c0, c1, block.punchThrough, palette);
    ColourFit fit;
    fit.threeColour = block.punchThrough && c0 <= c1;
    const uint32_t candidates = fit.threeColour ? 3 : 4;
    fit.c0 = c0;
    fit.c1 = c1;
    fit.error = 0;
    int entries[4][3];
    for (uint32_t k = 0; k < 4; ++k)
        for (int ch = 0; ch < 3; ++ch)
            entries[k][ch] = int((palette[k] >> (8 * ch)) & 0xFF);
    for (int i = 0; i < 16; ++i) {
        uint32_t best = 0;
        if (block.Transparent(i)) {
            best = 3;
        } else {
            const uint32_t t = block.texels[i];
            const int b = int(t & 0xFF), g = int((t >> 8) & 0xFF), r = int((t >> 16) & 0xFF);
            // Chosen without branches: on a noisy block which entry is
            // nearest is a coin toss, and a mispredicted branch a texel cost
            // more than the arithmetic.
            int bestDistance = INT32_MAX;
            for (uint32_t k = 0; k < candidates; ++k) {
                const int db = b - entries[k][0], dg = g - entries[k][1], dr = r - entries[k][2];
                const int d = db * db + dg * dg + dr * dr;
                const bool nearer = d < bestDistance;
                bestDistance = nearer ? d : bestDistance;
                best = nearer ? k : best;
            }
            fit.error += uint64_t(bestDistance);
        }
        fit.indices |= best << (2 * i);
    }
    return fit;
}

// The block's colours as points: the ends of their spread along the axis
// they vary most on (from the covariance, by power iteration).
bool PrincipalEnds(const uint32_t in[16], bool punchThrough, uint32_t* hi, uint32_t* lo)
{
    float points[16][3];
    int n = 0;
    float mean[3] = { 0, 0, 0 };
    for (int i = 0; i < 16; ++i) {
        if (punchThrough && (in[i] >> 24) < 128)
            continue;
        for (int ch = 0; ch < 3; ++ch) {
            points[n][ch] = float((in[i] >> (8 * ch)) & 0xFF);
            mean[ch] += points[n][ch];
        }
        ++n;
    }
    if (n < 2)
        return false;
    for (float& m : mean)
        m /= float(n);
    float cov[3][3] = {};
    for (int i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                cov[a][b] += (points[i][a] - mean[a]) * (points[i][b] - mean[b]);
    // Starting from the covariance of the channel that varies most keeps the
    // start off any axis at right angles to the answer.
    int widest = 0;
    for (int a = 1; a < 3; ++a)
        if (cov[a][a] > cov[widest][widest])
            widest = a;
    float axis[3] = { cov[0][widest], cov[1][widest], cov[2][widest] };
    for (int iteration = 0; iteration < 8; ++iteration) {
        float next[3];
        for (int a = 0; a < 3; ++a)
            next[a] = cov[a][0] * axis[0] + cov[a][1] * axis[1] + cov[a][2] * axis[2];
        const float length = std::max({ std::fabs(next[0]), std::fabs(next[1]), std::fabs(next[2]) });
        if (length <= 0.0f)
            return false; // every texel the same colour
        for (int a = 0; a < 3; ++a)
            axis[a] = next[a] / length;
    }
    float minT = 0, maxT = 0;
    for (int i = 0; i < n; ++i) {
        const float t = (points[i][0] - mean[0]) * axis[0] + (points[i][1] - mean[1]) * axis[1]
            + (points[i][2] - mean[2]) * axis[2];
        minT = std::min(minT, t);
        maxT = std::max(maxT, t);
    }
    const float norm = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    auto at = [&](float t) {
        uint32_t c = 0xFF000000u;
        for (int ch = 0; ch < 3; ++ch) {
            const float v = mean[ch] + axis[ch] * t / norm;
            c |= uint32_t(std::clamp(v + 0.5f, 0.0f, 255.0f)) << (8 * ch);
        }
        return c;
    };
    *hi = at(maxT);
    *lo = at(minT);
    return true;
}

// The channels of a 5:6:5 colour, in the order ARGB stores them: blue, green, red.
constexpr int kBits565[3] = { 5, 6, 5 };
constexpr int kShift565[3] = { 0, 5, 11 };

uint32_t Pack565(const uint32_t level[3])
{
    return (level[2] << kShift565[2]) | (level[1] << kShift565[1]) | (level[0] << kShift565[0]);
}

// One channel of palette entry k, computed as the decoder computes it.
uint32_t PaletteChannel(uint32_t p0, uint32_t p1, uint32_t k, bool threeColour)
{
    switch (k) {
    case 0:
        return p0;
    case 1:
        return p1;
    case 2:
        return threeColour ? (p0 + p1) / 2 : (2 * p0 + p1) / 3;
    default:
        return (p0 + 2 * p1) / 3;
    }
}

// For every 8-bit value and each channel width (5 or 6 bits), the endpoint
// pair whose two-thirds point decodes nearest to it: a flat block then comes
// back as its own colour where the nearest 5:6:5 colour would miss by up to
// four steps. Of equally near pairs the closest together wins.
struct SingleColourTable {
    uint8_t ends[2][256][2]; // [6-bit channel][value][endpoint]
};

const SingleColourTable& SingleColourEnds()
{
    static const SingleColourTable table = [] {
        SingleColourTable t {};
        for (int wide = 0; wide < 2; ++wide) {
            const int bits = wide ? 6 : 5;
            const uint32_t max = (1u << bits) - 1;
            for (int v = 0; v < 256; ++v) {
                int bestError = 1 << 30, bestSpread = 1 << 30;
                for (uint32_t a = 0; a <= max; ++a)
                    for (uint32_t b = 0; b <= max; ++b) {
                        const int pa = int(Expand(a, bits)), pb = int(Expand(b, bits));
                        const int error = std::abs(int(PaletteChannel(pa, pb, 2, false)) - v);
                        const int spread = std::abs(pa - pb);
                        if (error < bestError || (error == bestError && spread < bestSpread)) {
                            bestError = error;
                            bestSpread = spread;
                            t.ends[wide][v][0] = uint8_t(a);
                            t.ends[wide][v][1] = uint8_t(b);
                        }
                    }
            }
        }
        return t;
    }();
    return table;
}

// New endpoints for a fit's indices: per channel, the pair that minimises
// the squared error with every texel held at its weight between the two
// ends (least squares), then the 5:6:5 levels around that pair that err
// least as the decoder rounds them. False when every texel sits on one
// palette entry, where the ends are not determined.
bool RefineEnds(const ColourBlock& block, const ColourFit& fit, uint32_t* c0, uint32_t* c1)
{
    // Per channel and palette entry: how many texels use it and the sum of
    // their values, which is all the quantisation below needs.
    float aa = 0, ab = 0, bb = 0, x0[3] = { 0, 0, 0 }, x1[3] = { 0, 0, 0 };
    int count[4] = { 0, 0, 0, 0 };
    int sum[3][4] = {};
    for (int i = 0; i < 16; ++i) {
        if (block.Transparent(i))
            continue;
        const uint32_t index = (fit.indices >> (2 * i)) & 3;
        const float w = index == 0 ? 1.0f
            : index == 1           ? 0.0f
            : index == 2           ? (fit.threeColour ? 0.5f : 2.0f / 3.0f)
                                   : 1.0f / 3.0f;
        aa += w * w;
        ab += w * (1 - w);
        bb += (1 - w) * (1 - w);
        ++count[index];
        for (int ch = 0; ch < 3; ++ch) {
            const int x = int((block.texels[i] >> (8 * ch)) & 0xFF);
            sum[ch][index] += x;
            x0[ch] += w * float(x);
            x1[ch] += (1 - w) * float(x);
        }
    }
    const float det = aa * bb - ab * ab;
    if (det < 1e-3f)
        return false;
    uint32_t level0[3] = { 0, 0, 0 }, level1[3] = { 0, 0, 0 };
    for (int ch = 0; ch < 3; ++ch) {
        const int bits = kBits565[ch];
        const int max = (1 << bits) - 1;
        const float e0 = std::clamp((bb * x0[ch] - ab * x1[ch]) / det, 0.0f, 255.0f);
        const float e1 = std::clamp((aa * x1[ch] - ab * x0[ch]) / det, 0.0f, 255.0f);
        const int r0 = int(std::lround(e0 * float(max) / 255.0f)), r1 = int(std::lround(e1 * float(max) / 255.0f));
        // The squared error less the part every choice shares (the sum of
        // the squared values): sum over entries of n p^2 - 2 p sum.
        int64_t bestError = INT64_MAX;
        for (int q0 = std::max(0, r0 - 1); q0 <= std::min(max, r0 + 1); ++q0)
            for (int q1 = std::max(0, r1 - 1); q1 <= std::min(max, r1 + 1); ++q1) {
                const uint32_t p0 = Expand(uint32_t(q0), bits), p1 = Expand(uint32_t(q1), bits);
                int64_t error = 0;
                for (uint32_t k = 0; k < 4; ++k) {
                    const int64_t p = PaletteChannel(p0, p1, k, fit.threeColour);
                    error += count[k] * p * p - 2 * p * sum[ch][k];
                }
                if (error < bestError) {
                    bestError = error;
                    level0[ch] = uint32_t(q0);
                    level1[ch] = uint32_t(q1);
                }
            }
    }
    *c0 = Pack565(level0);
    *c1 = Pack565(level1);
    return true;
}

// Alternate between endpoints from indices and indices from endpoints while
// the error falls; the best fit seen is kept in *best.
void Refine(const ColourBlock& block, ColourFit fit, ColourFit* best)
{
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds && fit.error > 0; ++round) {
        uint32_t c0 = 0, c1 = 0;
        if (!RefineEnds(block, fit, &c0, &c1))
            return;
        const ColourFit next = FitColour(block, c0, c1, fit.threeColour);
        if (next.error < best->error)
            *best = next;
        // The same indices would give the same endpoints again.
        if (next.error >= fit.error || next.indices == fit.indices)
            return;
        fit = next;
    }
}

void EncodeColour(const uint32_t in[16], bool punchThrough, uint8_t* out)
{
    // Starting endpoints: the bounding box of the opaque texels, the ends of
    // their principal axis (the box misses blocks whose channels vary
    // against each other) and, for a block of nearly one colour, the pair
    // that decodes to its mean. The best start is refined, then tried again
    // in the three-colour mode; the fit with the least error wins, the
    // earlier one on a tie, so refining never makes a block worse.
    uint32_t lo[3] = { 255, 255, 255 }, hi[3] = { 0, 0, 0 }, sum[3] = { 0, 0, 0 };
    uint32_t opaque = 0;
    bool anyTransparent = false;
    for (int i = 0; i < 16; ++i) {
        if (punchThrough && (in[i] >> 24) < 128) {
            anyTransparent = true;
            continue;
        }
        ++opaque;
        for (int ch = 0; ch < 3; ++ch) {
            const uint32_t v = (in[i] >> (8 * ch)) & 0xFF;
            lo[ch] = std::min(lo[ch], v);
            hi[ch] = std::max(hi[ch], v);
            sum[ch] += v;
        }
    }
    if (opaque == 0) {
        lo[0] = lo[1] = lo[2] = hi[0] = hi[1] = hi[2] = 0;
    }
    const ColourBlock block { in, punchThrough, anyTransparent };
    ColourFit best
        = FitColour(block, To565(Argb(0xFF, hi[2], hi[1], hi[0])), To565(Argb(0xFF, lo[2], lo[1], lo[0])), false);
    auto consider = [&](uint32_t c0, uint32_t c1) {
        const ColourFit fit = FitColour(block, c0, c1, false);
        if (fit.error < best.error)
            best = fit;
    };
    uint32_t axisHi = 0, axisLo = 0;
    if (best.error > 0 && PrincipalEnds(in, punchThrough, &axisHi, &axisLo))
        consider(To565(axisHi), To565(axisLo));
    // Only a block within a few 5:6:5 steps of one colour can gain from it.
    constexpr uint32_t kNearlyFlat = 24;
    if (best.error > 0 && std::max({ hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2] }) <= kNearlyFlat) {
        const SingleColourTable& single = SingleColourEnds();
        uint32_t level0[3], level1[3];
        for (int ch = 0; ch < 3; ++ch) {
            const uint32_t mean = (sum[ch] + opaque / 2) / opaque;
            level0[ch] = single.ends[kBits565[ch] == 6][mean][0];
            level1[ch] = single.ends[kBits565[ch] == 6][mean][1];
        }
        consider(Pack565(level0), Pack565(level1));
    }
    // A block already within about two steps per channel (the squared error
    // over its 16 texels' three channels) has little to gain from refining,
    // and smooth maps are mostly such blocks.
    constexpr uint64_t kCloseEnough = 16 * 3 * 2 * 2;
    if (best.error > kCloseEnough)
        Refine(block, best, &best);
    // A DXT1 block without transparent texels may use the three-colour mode
    // too (never its index 3): its midpoint suits some blocks better.
    if (punchThrough && !anyTransparent && best.error > kCloseEnough && !best.threeColour) {
        const ColourFit fit = FitColour(block, best.c0, best.c1, true);
        if (fit.error < best.error)
            best = fit;
        Refine(block, fit, &best);
    }
    Store16(out, best.c0);
    Store16(out + 2, best.c1);
    Store32(out + 4, best.indices);
}

// A range fit, for levels built while a picture loads: the ends of the
// opaque texels' box, its diagonal turned to follow the channels that fall
// as the widest one rises, and every texel given its nearest palette entry.
// A few tenths of a microsecond a block, where EncodeColour's refining costs
// up to some microseconds a noisy one (a 16384 x 4096 level is four million).
void EncodeColourQuickly(const uint32_t in[16], bool punchThrough, uint8_t* out)
{
    int lo[3] = { 255, 255, 255 }, hi[3] = { 0, 0, 0 }, sum[3] = { 0, 0, 0 };
    int values[16][3];
    int opaque = 0;
    bool anyTransparent = false;
    for (int i = 0; i < 16; ++i) {
        if (punchThrough && (in[i] >> 24) < 128) {
            anyTransparent = true;
            continue;
        }
        for (int ch = 0; ch < 3; ++ch) {
            const int v = int((in[i] >> (8 * ch)) & 0xFF);
            values[opaque][ch] = v;
            lo[ch] = std::min(lo[ch], v);
            hi[ch] = std::max(hi[ch], v);
            sum[ch] += v;
        }
        ++opaque;
    }
    if (opaque == 0) {
        lo[0] = lo[1] = lo[2] = hi[0] = hi[1] = hi[2] = 0;
    } else {
        int widest = 0;
        for (int ch = 1; ch < 3; ++ch)
            if (hi[ch] - lo[ch] > hi[widest] - lo[widest])
                widest = ch;
        // The sign of each channel's covariance with the widest one (sums
        // scaled by the count, so whole numbers).
        for (int ch = 0; ch < 3; ++ch) {
            if (ch == widest)
                continue;
            int covariance = 0;
            for (int i = 0; i < opaque; ++i)
                covariance += (values[i][ch] * opaque - sum[ch]) * (values[i][widest] * opaque - sum[widest]);
            if (covariance < 0)
                std::swap(lo[ch], hi[ch]);
        }
    }
    const ColourBlock block { in, punchThrough, anyTransparent };
    ColourFit fit = FitColour(block, To565(Argb(0xFF, uint32_t(hi[2]), uint32_t(hi[1]), uint32_t(hi[0]))),
        To565(Argb(0xFF, uint32_t(lo[2]), uint32_t(lo[1]), uint32_t(lo[0]))), false);
    // A block within a few 5:6:5 steps of one colour (smooth gradients are
    // mostly such blocks) may come out nearer as the pair that decodes to
    // its mean.
    constexpr int kNearlyFlat = 24;
    if (fit.error > 0 && opaque > 0
        && std::max({ std::abs(hi[0] - lo[0]), std::abs(hi[1] - lo[1]), std::abs(hi[2] - lo[2]) }) <= kNearlyFlat) {
        const SingleColourTable& single = SingleColourEnds();
        uint32_t level0[3], level1[3];
        for (int ch = 0; ch < 3; ++ch) {
            const int mean = (sum[ch] + opaque / 2) / opaque;
            level0[ch] = single.ends[kBits565[ch] == 6][mean][0];
            level1[ch] = single.ends[kBits565[ch] == 6][mean][1];
        }
        const ColourFit flat = FitColour(block, Pack565(level0), Pack565(level1), false);
        if (flat.error < fit.error)
            fit = flat;
    }
    Store16(out, fit.c0);
    Store16(out + 2, fit.c1);
    Store32(out + 4, fit.indices);
}

} // namespace

void DecodeDxtBlock(const uint8_t* block, uint32_t format, uint32_t out[16])
{
    const uint8_t* colour = format == fmt::DXT1 ? block : block + 8;
    uint32_t palette[4];
    ColourPalette(Load16(colour), Load16(colour + 2), format == fmt::DXT1, palette);
    const uint32_t indices = Load32(colour + 4);
    for (int i = 0; i < 16; ++i)
        out[i] = palette[(indices >> (2 * i)) & 3];
    if (format == fmt::DXT2 || format == fmt::DXT3) {
        for (int i = 0; i < 16; ++i) {
            const uint32_t a = (block[i / 2] >> ((i & 1) * 4)) & 0xF;
            out[i] = (out[i] & 0xFFFFFF) | (Expand(a, 4) << 24);
        }
    } else if (format == fmt::DXT4 || format == fmt::DXT5) {
        uint32_t alphas[8];
        AlphaPalette(block[0], block[1], alphas);
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i)
            bits |= uint64_t(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i)
            out[i] = (out[i] & 0xFFFFFF) | (alphas[(bits >> (3 * i)) & 7] << 24);
    }
}

void EncodeDxtBlock(const uint32_t in[16], uint32_t format, uint8_t* block, DxtFit fit)
{
    const auto encodeColour = fit == DxtFit::Quick ? EncodeColourQuickly : EncodeColour;
    if (format == fmt::DXT1) {
        encodeColour(in, true, block);
        return;
    }
    if (format == fmt::DXT2 || format == fmt::DXT3) {
        std::memset(block, 0, 8);
        for (int i = 0; i < 16; ++i)
            block[i / 2] |= uint8_t(Shrink(in[i] >> 24, 4) << ((i & 1) * 4));
    } else {
        uint32_t a0 = 0, a1 = 255;
        for (int i = 0; i < 16; ++i) {
            a0 = std::max(a0, in[i] >> 24);
            a1 = std::min(a1, in[i] >> 24);
        }
        uint64_t bits = 0;
        if (a0 != a1) {
            uint32_t palette[8];
            AlphaPalette(a0, a1, palette);
            for (int i = 0; i < 16; ++i) {
                const int a = int(in[i] >> 24);
                uint32_t best = 0;
                int bestDistance = 1 << 30;
                for (uint32_t k = 0; k < 8; ++k) {
                    const int d = std::abs(a - int(palette[k]));
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = k;
                    }
                }
                bits |= uint64_t(best) << (3 * i);
            }
        }
        block[0] = uint8_t(a0);
        block[1] = uint8_t(a1);
        for (int i = 0; i < 6; ++i)
            block[2 + i] = uint8_t(bits >> (8 * i));
    }
    encodeColour(in, false, block + 8);
}

void DecompressLevel(
    const uint8_t* blocks, uint32_t format, uint32_t width, uint32_t height, uint8_t* argb, uint32_t pitch)
{
    const uint32_t blockBytes = format == fmt::DXT1 ? 8 : 16;
    const uint32_t bw = std::max(1u, (width + 3) / 4), bh = std::max(1u, (height + 3) / 4);
    uint32_t texels[16];
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            DecodeDxtBlock(blocks + (size_t(by) * bw + bx) * blockBytes, format, texels);
            for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y)
                for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x)
                    Store32(argb + size_t(by * 4 + y) * pitch + size_t(bx * 4 + x) * 4, texels[y * 4 + x]);
        }
    }
}

void CompressLevel(const uint8_t* argb, uint32_t pitch, uint32_t width, uint32_t height, uint32_t format,
    uint8_t* blocks, uint32_t blockPitch, DxtFit fit)
{
    const uint32_t blockBytes = format == fmt::DXT1 ? 8 : 16;
    const uint32_t bw = std::max(1u, (width + 3) / 4), bh = std::max(1u, (height + 3) / 4);
    uint32_t texels[16];
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            // Texels past the edge repeat the last row and column.
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint32_t sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
                    texels[y * 4 + x] = Load32(argb + size_t(sy) * pitch + size_t(sx) * 4);
                }
            EncodeDxtBlock(texels, format, blocks + size_t(by) * blockPitch + size_t(bx) * blockBytes, fit);
        }
    }
}

void Decompress(Image* image)
{
    if (!IsCompressed(image->format))
        return;
    Image out = *image;
    out.format = fmt::A8R8G8B8;
    out.data.clear();
    out.Allocate();
    for (uint32_t face = 0; face < image->faces; ++face)
        for (uint32_t level = 0; level < image->mipLevels; ++level) {
            const uint32_t w = LevelDim(image->width, level), h = LevelDim(image->height, level);
            DecompressLevel(image->Level(face, level), image->format, w, h, out.Level(face, level), w * 4);
        }
    *image = std::move(out);
}

// ---- resampling ----

namespace {

struct Tap {
    uint32_t index;
    float weight;
};

// For each destination texel along one axis, the source texels and their weights.
std::vector<std::vector<Tap>> AxisTaps(uint32_t srcN, uint32_t dstN, DWORD f)
{
    std::vector<std::vector<Tap>> taps(dstN);
    const double scale = double(srcN) / double(dstN);
    for (uint32_t x = 0; x < dstN; ++x) {
        auto& t = taps[x];
        if (f == filter::Point) {
            t.push_back({ std::min(srcN - 1, uint32_t((x + 0.5) * scale)), 1.0f });
        } else if (srcN > dstN) {
            // Shrinking: average the source texels the destination texel covers, by coverage.
            const double a = x * scale, b = (x + 1) * scale;
            double total = 0;
            for (uint32_t i = uint32_t(a); i < srcN && i < b; ++i) {
                const double cover = std::min(b, double(i + 1)) - std::max(a, double(i));
                if (cover > 0) {
                    t.push_back({ i, float(cover) });
                    total += cover;
                }
            }
            for (auto& tap : t)
                tap.weight = float(tap.weight / total);
        } else {
            // Growing or same size: linear between the two nearest texel centres.
            const double c = (x + 0.5) * scale - 0.5;
            const double fl = std::floor(c);
            const double frac = c - fl;
            const int64_t i0 = std::clamp<int64_t>(int64_t(fl), 0, srcN - 1);
            const int64_t i1 = std::clamp<int64_t>(int64_t(fl) + 1, 0, srcN - 1);
            t.push_back({ uint32_t(i0), float(1.0 - frac) });
            if (frac > 0)
                t.push_back({ uint32_t(i1), float(frac) });
        }
    }
    return taps;
}

} // namespace

void Resample(const uint8_t* src, uint32_t srcW, uint32_t srcH, uint32_t srcPitch, uint8_t* dst, uint32_t dstW,
    uint32_t dstH, uint32_t dstPitch, DWORD filterFlags)
{
    const DWORD f = filterFlags & 0xFF;
    if (f == filter::None) {
        for (uint32_t y = 0; y < dstH; ++y) {
            uint8_t* row = dst + size_t(y) * dstPitch;
            std::memset(row, 0, size_t(dstW) * 4);
            if (y < srcH)
                std::memcpy(row, src + size_t(y) * srcPitch, size_t(std::min(srcW, dstW)) * 4);
        }
        return;
    }
    if (srcW == dstW && srcH == dstH) {
        for (uint32_t y = 0; y < dstH; ++y)
            std::memcpy(dst + size_t(y) * dstPitch, src + size_t(y) * srcPitch, size_t(dstW) * 4);
        return;
    }
    const auto xTaps = AxisTaps(srcW, dstW, f);
    const auto yTaps = AxisTaps(srcH, dstH, f);
    for (uint32_t y = 0; y < dstH; ++y) {
        for (uint32_t x = 0; x < dstW; ++x) {
            float acc[4] = { 0, 0, 0, 0 };
            for (const Tap& ty : yTaps[y])
                for (const Tap& tx : xTaps[x]) {
                    const uint32_t c = Load32(src + size_t(ty.index) * srcPitch + size_t(tx.index) * 4);
                    const float w = ty.weight * tx.weight;
                    for (int ch = 0; ch < 4; ++ch)
                        acc[ch] += w * float((c >> (8 * ch)) & 0xFF);
                }
            uint32_t out = 0;
            for (int ch = 0; ch < 4; ++ch)
                out |= uint32_t(std::clamp(acc[ch] + 0.5f, 0.0f, 255.0f)) << (8 * ch);
            Store32(dst + size_t(y) * dstPitch + size_t(x) * 4, out);
        }
    }
}

// ---- dispatch ----

HRESULT ReadImage(const uint8_t* data, size_t size, Image* out, std::string* why)
{
    if (!data || size < 4) {
        if (why)
            *why = "image data too short";
        *out = Image {};
        return kInvalidData;
    }
    if (std::memcmp(data, "DDS ", 4) == 0)
        return ReadDds(data, size, out, why);
    if (data[0] == 'B' && data[1] == 'M')
        return ReadBmp(data, size, out, why);
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ReadJpeg(data, size, out, why);
    if (data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
        return ReadPng(data, size, out, why);
    return ReadTga(data, size, out, why);
}

HRESULT ReadImageInfo(const uint8_t* data, size_t size, Image* out, std::string* why)
{
    if (!data || size < 4) {
        if (why)
            *why = "image data too short";
        *out = Image {};
        return kInvalidData;
    }
    if (std::memcmp(data, "DDS ", 4) == 0)
        return ReadDds(data, size, out, why, true);
    if (data[0] == 'B' && data[1] == 'M')
        return ReadBmp(data, size, out, why, true);
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ReadJpeg(data, size, out, why, true);
    if (data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
        return ReadPng(data, size, out, why, true);
    return ReadTga(data, size, out, why, true);
}

} // namespace platform::d3dx9
