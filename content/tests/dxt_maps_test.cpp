// The maps as DXT DDS files (DXT1 for opaque colour and light, DXT5 where
// the show reads alpha): the generator's mip chain and encoder on small
// pictures, then the baked packs' maps as D3DX's own reader reads them,
// decoded level by level and held against the pictures they were painted
// from.
#include "Landscape.h"
#include "Textures.h"
#include "aircraft.h"
#include "aircraft_textures.h"
#include "asset_files.h"
#include "encoders.h"
#include "textures_dds.h"

#include "Scene/ScenePackIO.h"
#include "d3dx9/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace dx = platform::d3dx9;
using content::MipEdges;

// ---- helpers ----

// A picture like the show's maps: light and shade of one hue at every scale,
// with a second colour in patches; the same every run.
content::Image Painted(int width, int height, std::uint32_t seed)
{
    const content::Noise noise(seed), patches(seed + 1);
    const content::Color earth = content::Rgb(120, 96, 60), grass = content::Rgb(84, 120, 52);
    content::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float shade = float(0.6 + 0.8 * noise.Fbm(x / 7.0, y / 7.0, 4));
            const float t = patches.Value(x / 23.0, y / 23.0) > 0.55 ? 1.0f : 0.0f;
            const content::Color c = content::Mix(earth, grass, t);
            image.At(x, y) = { std::min(1.0f, c.r * shade), std::min(1.0f, c.g * shade), std::min(1.0f, c.b * shade), 1 };
        }
    return image;
}

// A picture with detail at every scale and three channels that vary apart
// (a hard case for blocks of four colours on one line); the same every run.
content::Image Detailed(int width, int height, std::uint32_t seed = 7)
{
    const content::Noise noise(seed);
    content::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double n = noise.Fbm(x / 9.0, y / 9.0, 4);
            image.At(x, y) = { float(0.2 + 0.6 * n), float(0.5 + 0.3 * std::sin(x * 0.05)), float(y) / float(height),
                1.0f };
        }
    return image;
}

dx::Image ReadDds(const content::Bytes& bytes)
{
    dx::Image image;
    std::string why;
    const HRESULT hr = dx::ReadDds(bytes.data(), bytes.size(), &image, &why);
    EXPECT_EQ(hr, S_OK) << why;
    return image;
}

// One decoded level, as 0..255 channel values B, G, R, A per texel.
std::vector<std::uint8_t> DecodeLevel(const dx::Image& image, std::uint32_t level)
{
    const std::uint32_t w = dx::LevelDim(image.width, level), h = dx::LevelDim(image.height, level);
    std::vector<std::uint8_t> argb(size_t(w) * h * 4);
    dx::DecompressLevel(image.Level(0, level), image.format, w, h, argb.data(), w * 4);
    return argb;
}

struct LevelError {
    double rms = 0; // over the colour channels, in 0..255 steps
    int max = 0;
    int belowOpaque = 0; // texels whose alpha is not 255
};

LevelError Compare(const std::vector<std::uint8_t>& decoded, const content::Image& expected)
{
    LevelError e;
    double sum = 0;
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x) {
            const std::uint8_t* t = &decoded[(size_t(y) * expected.Width() + x) * 4];
            const content::Color& c = expected.At(x, y);
            const float want[3] = { c.b, c.g, c.r };
            for (int ch = 0; ch < 3; ++ch) {
                const double d = t[ch] - want[ch] * 255.0;
                sum += d * d;
                e.max = std::max(e.max, int(std::lround(std::fabs(d))));
            }
            if (t[3] != 255)
                ++e.belowOpaque;
        }
    e.rms = std::sqrt(sum / (3.0 * expected.Width() * expected.Height()));
    return e;
}

// The plain average of the full picture over the texels one texel of a
// level covers: an estimate of every level that owes nothing to our filter.
content::Image BoxAverage(const content::Image& image, int level)
{
    const int step = 1 << level;
    const int w = std::max(1, image.Width() / step), h = std::max(1, image.Height() / step);
    const int sx = image.Width() / w, sy = image.Height() / h;
    content::Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            content::Color sum { 0, 0, 0, 0 };
            for (int j = 0; j < sy; ++j)
                for (int i = 0; i < sx; ++i) {
                    const content::Color& c = image.At(x * sx + i, y * sy + j);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                }
            const float n = float(sx * sy);
            out.At(x, y) = { sum.r / n, sum.g / n, sum.b / n, 1 };
        }
    return out;
}

size_t Dxt1Bytes(std::uint32_t w, std::uint32_t h)
{
    return size_t(dx::LevelBytes(dx::fmt::DXT1, w, h));
}

// ---- the encoder ----

TEST(DxtFile, HasTheHeaderAndEveryLevelTheLoaderReads)
{
    struct Case {
        int width, height;
        bool dxt5;
    };
    const Case cases[] = { { 4, 4, false }, { 16, 4, false }, { 4, 64, false }, { 64, 64, false }, { 256, 32, false },
        { 4, 4, true }, { 64, 16, true }, { 128, 128, true } };
    for (const Case c : cases) {
        const std::uint32_t format = c.dxt5 ? dx::fmt::DXT5 : dx::fmt::DXT1;
        const std::string fourCC = c.dxt5 ? "DXT5" : "DXT1";
        SCOPED_TRACE(fourCC + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const content::Image picture = Detailed(c.width, c.height);
        const content::Bytes bytes = c.dxt5 ? content::EncodeDdsDxt5(picture, MipEdges::Wrap, MipEdges::Wrap)
                                            : content::EncodeDdsDxt1(picture, MipEdges::Wrap, MipEdges::Wrap);
        const std::uint32_t levels = dx::FullMipCount(c.width, c.height);
        auto levelBytes = [&](std::uint32_t l) {
            return size_t(dx::LevelBytes(format, dx::LevelDim(c.width, l), dx::LevelDim(c.height, l)));
        };
        size_t blocks = 0;
        for (std::uint32_t l = 0; l < levels; ++l)
            blocks += levelBytes(l);
        ASSERT_EQ(bytes.size(), 128 + blocks);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DDS ");
        EXPECT_EQ(content_test::U32(bytes, 8) & 0x80000u, 0x80000u) << "the linear size is given";
        EXPECT_EQ(content_test::U32(bytes, 20), levelBytes(0)) << "linear size of the top level";
        EXPECT_EQ(content_test::U32(bytes, 28), levels);
        EXPECT_EQ(content_test::U32(bytes, 80) & 0x4u, 0x4u) << "a FourCC format";
        EXPECT_EQ(std::string(bytes.begin() + 84, bytes.begin() + 88), fourCC);
        EXPECT_EQ(content_test::U32(bytes, 108) & 0x401008u, 0x401008u) << "texture, complex, mipmap";

        const dx::Image image = ReadDds(bytes);
        EXPECT_EQ(image.width, std::uint32_t(c.width));
        EXPECT_EQ(image.height, std::uint32_t(c.height));
        EXPECT_EQ(image.mipLevels, levels);
        EXPECT_EQ(image.format, format);
        EXPECT_EQ(image.sourceFormat, format);
        EXPECT_EQ(image.faces, 1u);
    }
}

// A DXT5 map carries the picture's alpha, level by level (a DXT1 map reads
// opaque whatever the picture's alpha: see below).
TEST(DxtFile, Dxt5LevelsCarryTheAlphaOfTheirFilteredLevels)
{
    content::Image picture = Painted(64, 64, 5);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.At(x, y).a = (x / 8 + y / 8) % 2 ? 1.0f : float(x) / 64.0f;
    const dx::Image image = ReadDds(content::EncodeDdsDxt5(picture, MipEdges::Wrap, MipEdges::Wrap));
    const std::vector<content::Image> chain = content::ColourMipChain(picture, MipEdges::Wrap, MipEdges::Wrap);
    ASSERT_EQ(size_t(image.mipLevels), chain.size());
    for (std::uint32_t level = 0; level < image.mipLevels; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::vector<std::uint8_t> decoded = DecodeLevel(image, level);
        double sum = 0;
        for (int y = 0; y < chain[level].Height(); ++y)
            for (int x = 0; x < chain[level].Width(); ++x) {
                const double d = decoded[(size_t(y) * chain[level].Width() + x) * 4 + 3] - chain[level].At(x, y).a * 255.0;
                sum += d * d;
            }
        EXPECT_LT(std::sqrt(sum / (chain[level].Width() * chain[level].Height())), 8.0);
        EXPECT_LT(Compare(decoded, chain[level]).rms, 8.0);
    }
}

TEST(Dxt1File, RefusesSidesThatAreNotPowersOfTwoOrUnderOneBlock)
{
    struct Case {
        int width, height;
    };
    for (const Case c : { Case { 6, 8 }, Case { 8, 12 }, Case { 2, 2 }, Case { 8, 2 }, Case { 1, 64 } }) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_THROW(content::EncodeDdsDxt1(content::Image(c.width, c.height), MipEdges::Wrap, MipEdges::Wrap),
            std::invalid_argument);
    }
    EXPECT_THROW(content::ColourMipChain(content::Image(12, 8), MipEdges::Wrap, MipEdges::Wrap), std::invalid_argument);
}

TEST(Dxt1File, EveryLevelDecodesCloseToItsFilteredLevelAndOpaque)
{
    // Alpha in the picture is ignored: the map reads opaque everywhere.
    content::Image picture = Painted(128, 64, 11);
    picture.At(5, 5).a = 0;
    picture.At(70, 30).a = 0.2f;
    const content::Bytes bytes = content::EncodeDdsDxt1(picture, MipEdges::Wrap, MipEdges::Clamp);
    const dx::Image image = ReadDds(bytes);
    const std::vector<content::Image> chain = content::ColourMipChain(picture, MipEdges::Wrap, MipEdges::Clamp);
    ASSERT_EQ(chain.size(), size_t(image.mipLevels));
    for (std::uint32_t level = 0; level < image.mipLevels; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const LevelError e = Compare(DecodeLevel(image, level), chain[level]);
        // A level encoded from another level, a shifted block or swapped
        // channels would be 20 steps off and more.
        EXPECT_LT(e.rms, 8.0);
        EXPECT_EQ(e.belowOpaque, 0);
    }
}

TEST(Dxt1File, OneLevelFileHoldsTheFullSizePictureAlone)
{
    const content::Image picture = Detailed(64, 32);
    const content::Bytes bytes
        = content::EncodeDdsDxt1(picture, MipEdges::Wrap, MipEdges::Clamp, content::DdsLevels::TopOnly);
    ASSERT_EQ(bytes.size(), 128 + Dxt1Bytes(64, 32));
    EXPECT_EQ(content_test::U32(bytes, 28), 1u);
    const dx::Image image = ReadDds(bytes);
    EXPECT_EQ(image.mipLevels, 1u);
    EXPECT_LT(Compare(DecodeLevel(image, 0), picture).rms, 4.0);
}

// Mean steps between neighbouring texels of a decoded level, less the
// painting's own: across the edges of 4 x 4 blocks and inside blocks. A
// block that stands out from its neighbours raises the first.
struct BlockSteps {
    double edge = 0, inside = 0;
};

BlockSteps StepsAtBlockEdges(const std::vector<std::uint8_t>& decoded, const content::Image& painted)
{
    const int w = painted.Width(), h = painted.Height();
    auto step = [&](int x0, int y0, int x1, int y1, int ch) {
        const int a = decoded[(size_t(y0) * w + x0) * 4 + ch], b = decoded[(size_t(y1) * w + x1) * 4 + ch];
        const content::Color &pa = painted.At(x0, y0), &pb = painted.At(x1, y1);
        const float want[2][3] = { { pa.b, pa.g, pa.r }, { pb.b, pb.g, pb.r } };
        return std::fabs((b - a) - (want[1][ch] - want[0][ch]) * 255.0);
    };
    double edge = 0, inside = 0;
    long edges = 0, insides = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                if (x + 1 < w) {
                    (x % 4 == 3 ? edge : inside) += step(x, y, x + 1, y, ch);
                    ++(x % 4 == 3 ? edges : insides);
                }
                if (y + 1 < h) {
                    (y % 4 == 3 ? edge : inside) += step(x, y, x, y + 1, ch);
                    ++(y % 4 == 3 ? edges : insides);
                }
            }
    return { edge / double(std::max(1L, edges)), inside / double(std::max(1L, insides)) };
}

// Smooth gradients at the slopes of the sky's (whose one level is magnified
// many times on the screen): each texel within a step or two of the
// painting, and no block standing out from its neighbours.
TEST(Dxt1File, SmoothGradientsShowNoBlocks)
{
    struct Case {
        const char* name;
        content::Color from, to;
        float dx, dy; // the gradient's direction
        float span; // texels from one colour to the other
    };
    const Case cases[] = {
        { "haze to blue, down", content::Rgb(200, 180, 150), content::Rgb(52, 92, 160), 0, 1, 1024 },
        { "blue, slowly across", content::Rgb(60, 100, 170), content::Rgb(70, 104, 164), 1, 0, 512 },
        { "grey blue, diagonal", content::Rgb(120, 130, 140), content::Rgb(90, 120, 170), 0.7f, 0.7f, 256 },
        { "the glow about the sun", content::Rgb(246, 226, 190), content::Rgb(96, 120, 170), 1, 0.2f, 512 },
    };
    constexpr int kSide = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        content::Image picture(kSide, kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                picture.At(x, y) = content::Mix(c.from, c.to, std::clamp((x * c.dx + y * c.dy) / c.span, 0.0f, 1.0f));
        const dx::Image image = ReadDds(
            content::EncodeDdsDxt1(picture, MipEdges::Wrap, MipEdges::Clamp, content::DdsLevels::TopOnly));
        const std::vector<std::uint8_t> decoded = DecodeLevel(image, 0);
        const LevelError e = Compare(decoded, picture);
        EXPECT_LE(e.max, 3);
        EXPECT_LT(e.rms, 1.2);
        const BlockSteps steps = StepsAtBlockEdges(decoded, picture);
        EXPECT_LT(steps.edge, steps.inside + 0.5) << "mean step at block edges " << steps.edge << ", inside "
                                                  << steps.inside;
    }
}

// ---- the mip chain ----

TEST(ColourMipChain, KeepsAFlatColourAndTheMeanOfThePicture)
{
    const content::Color flat { 0.3f, 0.6f, 0.9f, 1 };
    const auto levels = content::ColourMipChain(content::Image(32, 8, flat), MipEdges::Clamp, MipEdges::Wrap);
    ASSERT_EQ(levels.size(), 6u);
    for (const content::Image& level : levels)
        for (int y = 0; y < level.Height(); ++y)
            for (int x = 0; x < level.Width(); ++x) {
                EXPECT_NEAR(level.At(x, y).r, flat.r, 1e-5);
                EXPECT_NEAR(level.At(x, y).g, flat.g, 1e-5);
                EXPECT_NEAR(level.At(x, y).b, flat.b, 1e-5);
            }

    const content::Image picture = Detailed(64, 64, 3);
    const content::Image mean = BoxAverage(picture, 6);
    const content::Image last = content::ColourMipChain(picture, MipEdges::Wrap, MipEdges::Wrap).back();
    ASSERT_EQ(last.Width(), 1);
    EXPECT_NEAR(last.At(0, 0).r, mean.At(0, 0).r, 0.01);
    EXPECT_NEAR(last.At(0, 0).g, mean.At(0, 0).g, 0.01);
    EXPECT_NEAR(last.At(0, 0).b, mean.At(0, 0).b, 0.01);
}

TEST(ColourMipChain, EachLevelIsTheFullPictureAveragedWithoutMoire)
{
    // A smooth picture: every level near the plain average over its texels.
    const content::Image picture = Detailed(256, 256, 5);
    const auto levels = content::ColourMipChain(picture, MipEdges::Wrap, MipEdges::Wrap);
    // The smallest levels span whole waves of the picture, where the windowed
    // filter and a plain average part ways.
    for (size_t level = 1; level + 4 < levels.size(); ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::vector<std::uint8_t> bytes;
        const content::Image& l = levels[level];
        for (int y = 0; y < l.Height(); ++y)
            for (int x = 0; x < l.Width(); ++x)
                for (float v : { l.At(x, y).b, l.At(x, y).g, l.At(x, y).r, 1.0f })
                    bytes.push_back(std::uint8_t(std::lround(v * 255)));
        EXPECT_LT(Compare(bytes, BoxAverage(picture, int(level))).rms, 6.0);
    }

    // Texel-sized checks average to grey at every level below the top.
    content::Image checks(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            checks.At(x, y) = (x + y) % 2 ? content::Color { 1, 1, 1, 1 } : content::Color { 0, 0, 0, 1 };
    const auto grey = content::ColourMipChain(checks, MipEdges::Wrap, MipEdges::Wrap);
    for (size_t level = 1; level < grey.size(); ++level)
        for (int y = 0; y < grey[level].Height(); ++y)
            for (int x = 0; x < grey[level].Width(); ++x)
                ASSERT_NEAR(grey[level].At(x, y).g, 0.5, 0.02) << "level " << level << " at " << x << ", " << y;
}

TEST(ColourMipChain, ReadsAcrossEachEdgeAsTheMapIsAddressed)
{
    // One bright column at the left edge (or row at the top): a wrapping
    // axis carries it into the opposite edge of the smaller levels, a
    // clamped one does not.
    struct Case {
        bool column;
        MipEdges u, v;
        bool reachesFarEdge;
    };
    const Case cases[] = {
        { true, MipEdges::Wrap, MipEdges::Clamp, true },
        { true, MipEdges::Clamp, MipEdges::Wrap, false },
        { false, MipEdges::Clamp, MipEdges::Wrap, true },
        { false, MipEdges::Wrap, MipEdges::Clamp, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column ? "column" : "row") + (c.reachesFarEdge ? " wrapping" : " clamped"));
        content::Image picture(32, 32, { 0, 0, 0, 1 });
        for (int i = 0; i < 32; ++i)
            (c.column ? picture.At(0, i) : picture.At(i, 0)) = { 1, 1, 1, 1 };
        const content::Image level = content::ColourMipChain(picture, c.u, c.v)[1];
        const float nearEdge = c.column ? level.At(0, 8).g : level.At(8, 0).g;
        const float farEdge = c.column ? level.At(15, 8).g : level.At(8, 15).g;
        EXPECT_GT(nearEdge, 0.2f);
        if (c.reachesFarEdge)
            EXPECT_GT(farEdge, 0.01f);
        else
            EXPECT_LT(farEdge, 0.001f);
    }
}

// ---- the baked packs ----

ScenePack::Scene ReadPack(const std::string& name)
{
    const content_test::Bytes bytes = content_test::ReadBytes(content_test::ContentPath(name));
    ScenePack::Scene pack;
    EXPECT_TRUE(ParseScenePack(bytes.data(), int(bytes.size()), &pack)) << name;
    return pack;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A DDS texture a baked pack embeds, read; false when the pack holds no
// texture of that name.
bool ReadPackDds(const char* packName, const std::string& texture, dx::Image* out)
{
    const ScenePack::Scene pack = ReadPack(packName);
    for (const auto& image : pack.textureimage())
        if (image.name() == texture) {
            *out = ReadDds(content::Bytes(image.data().begin(), image.data().end()));
            return true;
        }
    return false;
}

// Every map names a texture its pack embeds. Colour, light and alpha maps
// are DDS files in the block format of their kind (DXT1 where the show reads
// no alpha, DXT5 where it does), with their full chains, at the size the
// maps ask for (the loader drops top levels by that quotient). The sky stays
// a 32-bit picture: a software rasteriser pays for decoding blocks on every
// pixel of it.
TEST(BakedDxtMaps, AreWholeChainsInTheFormatOfTheirKindAtTheSizeTheirMapsAskFor)
{
    struct Case {
        const char* pack;
        bool picturesOnly = false; // no DDS file at all
    };
    const Case cases[] = {
        { content::landscape::kLandscapePack },
        { content::aircraft::kFlightPackName },
        { content::aircraft::kAirshipPackName },
        { "Skybox2048.sss", true },
    };
    // Map kinds whose textures are compressed, and their block format.
    const std::map<std::string, std::uint32_t> formats = { { "Diffuse", dx::fmt::DXT1 }, { "Light", dx::fmt::DXT1 },
        { "Alpha", dx::fmt::DXT5 }, { "DiffuseAlpha", dx::fmt::DXT5 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pack);
        const ScenePack::Scene pack = ReadPack(c.pack);
        std::map<std::string, dx::Image> dds;
        std::map<std::string, bool> embedded;
        for (const auto& image : pack.textureimage()) {
            embedded[image.name()] = true;
            if (!EndsWith(image.name(), ".dds"))
                continue;
            SCOPED_TRACE(image.name());
            const dx::Image read = ReadDds(content::Bytes(image.data().begin(), image.data().end()));
            EXPECT_EQ(read.mipLevels, dx::FullMipCount(read.width, read.height));
            EXPECT_EQ(read.width & (read.width - 1), 0u);
            EXPECT_EQ(read.height & (read.height - 1), 0u);
            dds[image.name()] = read;
        }
        EXPECT_EQ(dds.empty(), c.picturesOnly);
        for (const auto& material : pack.material())
            for (const auto& map : material.texturemap())
                for (const std::string& texture : map.texture()) {
                    SCOPED_TRACE(material.name() + " " + map.typename_() + " " + texture);
                    EXPECT_TRUE(embedded.count(texture)) << "names a texture the pack does not hold";
                    const auto format = formats.find(map.typename_());
                    const auto it = dds.find(texture);
                    if (it == dds.end()) {
                        if (!c.picturesOnly) {
                            EXPECT_EQ(format, formats.end()) << "a map of this kind is compressed";
                        }
                        continue;
                    }
                    ASSERT_NE(format, formats.end()) << "no block format for this kind of map";
                    EXPECT_EQ(it->second.format, format->second);
                    EXPECT_EQ(std::uint32_t(map.width()), it->second.width);
                    EXPECT_EQ(std::uint32_t(map.height()), it->second.height);
                }
    }
}

TEST(BakedDxt1Maps, DecodeCloseToThePicturesTheyWerePaintedFrom)
{
    using Paint = std::function<content::Image()>;
    struct Case {
        const char* pack;
        const char* texture;
        Paint paint;
        MipEdges u, v;
    };
    using namespace content;
    using namespace content::aircraft;
    const Case cases[] = {
        { landscape::kLandscapePack, "RoofTiles.dds", [] { return landscape::PaintRoofTiles(256); }, MipEdges::Wrap,
            MipEdges::Wrap },
        { landscape::kLandscapePack, "RiverColour.dds", [] { return landscape::PaintRiverColour(256); },
            MipEdges::Clamp, MipEdges::Wrap },
        { kFlightPackName, "wood.dds", [] { return WoodTexture(512, 5); }, MipEdges::Wrap, MipEdges::Wrap },
        { kFlightPackName, "pilot.dds", [] { return PilotTexture(512); }, MipEdges::Wrap, MipEdges::Wrap },
        { kFlightPackName, "panel.dds", [] { return InstrumentPanel(256); }, MipEdges::Wrap, MipEdges::Wrap },
        { kAirshipPackName, "bg_airship.dds", [] { return AirshipTexture(512); }, MipEdges::Wrap, MipEdges::Wrap },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pack) + " " + c.texture);
        dx::Image image;
        ASSERT_TRUE(ReadPackDds(c.pack, c.texture, &image)) << "the pack holds no such texture";
        const content::Image source = c.paint();
        ASSERT_EQ(image.width, std::uint32_t(source.Width()));
        const std::vector<content::Image> chain = ColourMipChain(source, c.u, c.v);
        ASSERT_EQ(size_t(image.mipLevels), chain.size());
        for (std::uint32_t level = 0; level < image.mipLevels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const std::vector<std::uint8_t> decoded = DecodeLevel(image, level);
            const LevelError filtered = Compare(decoded, chain[level]);
            EXPECT_EQ(filtered.belowOpaque, 0);
            // What is seen up close keeps close to the painting; smaller
            // levels put more of the map's colours into each block, and the
            // last few levels are a block or two for the whole map.
            const std::uint32_t side = std::min(dx::LevelDim(image.width, level), dx::LevelDim(image.height, level));
            const double bound = level == 0 ? 4.0 : side >= 32 ? 8.0 : 16.0;
            EXPECT_LT(filtered.rms, bound);
            // Against the plain average of the painted picture as well, so that
            // a filter gone wrong cannot hide behind itself (where a level
            // still has texels of their own to average).
            if (side >= 16) {
                EXPECT_LT(Compare(decoded, BoxAverage(source, int(level))).rms, bound + 2.0);
            }
        }
    }
}

// Alpha of a decoded level against a picture: RMS and largest error in
// 0..255 steps; the texels an alpha test at `ref` (drawn where alpha is
// greater) draws in one and not the other, where the picture's alpha is more
// than `margin` steps from the reference; and the colour's RMS over the
// texels the test draws.
struct AlphaError {
    double rms = 0;
    int max = 0;
    int flipped = 0;
    double drawnColourRms = 0;
};

AlphaError CompareAlpha(const std::vector<std::uint8_t>& decoded, const content::Image& expected, int ref, int margin)
{
    AlphaError e;
    double sum = 0, colourSum = 0;
    long drawn = 0;
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x) {
            const std::uint8_t* t = &decoded[(size_t(y) * expected.Width() + x) * 4];
            const content::Color& c = expected.At(x, y);
            const double want = c.a * 255.0;
            sum += (t[3] - want) * (t[3] - want);
            e.max = std::max(e.max, int(std::lround(std::fabs(t[3] - want))));
            if ((t[3] > ref) != (want > ref) && std::fabs(want - ref) > margin)
                ++e.flipped;
            if (want > ref) {
                const float colour[3] = { c.b, c.g, c.r };
                for (int ch = 0; ch < 3; ++ch)
                    colourSum += (t[ch] - colour[ch] * 255.0) * (t[ch] - colour[ch] * 255.0);
                ++drawn;
            }
        }
    e.rms = std::sqrt(sum / (double(expected.Width()) * expected.Height()));
    e.drawnColourRms = drawn ? std::sqrt(colourSum / (3.0 * double(drawn))) : 0;
    return e;
}

// The alpha a propeller mask had as the JPEG of quality 90 it was before
// (the loader took the mean of the decoded colour).
std::vector<std::uint8_t> AlphaFromJpeg(const content::Image& mask)
{
    const content_test::Picture p = content_test::DecodeJpeg(content::EncodeJpeg(mask, { 90, false }));
    std::vector<std::uint8_t> argb(size_t(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* t = p.At(x, y);
            argb[(size_t(y) * p.width + x) * 4 + 3] = std::uint8_t((t[0] + t[1] + t[2]) / 3);
        }
    return argb;
}

// Maps whose alpha the show reads: the trees' crowns (a cut-out, alpha test
// at 128) and the propellers' masks (soft, alpha test at 8). The full-size
// level draws the texels the painting draws: the cut-out exactly (0 and 255
// in a block are exact in DXT5), in its colours; a soft mask at least as
// close as the JPEG it replaced. Smaller levels stay close to the filtered
// painting.
TEST(BakedDxt5Maps, KeepTheAlphaTheShowReads)
{
    using namespace content;
    // The propellers' masks are grey pictures; the map's alpha is their mean.
    auto mask = [](aircraft::BladeMask kind) {
        Image image = aircraft::PropellerMask(kind, 256);
        image.Apply([](int, int, const Color& c) { return Color { c.r, c.g, c.b, (c.r + c.g + c.b) / 3 }; });
        return image;
    };
    struct Case {
        const char* pack;
        const char* texture;
        std::function<Image()> paint;
        MipEdges edges;
        int alphaRef;
        bool cutOut; // else a soft mask, which was a JPEG
    };
    const Case cases[] = {
        { landscape::kLandscapePack, "Trees.dds", [] { return landscape::PaintTrees(512); }, MipEdges::Clamp, 128,
            true },
        { aircraft::kFlightPackName, "propeller_slow.dds", [&] { return mask(aircraft::BladeMask::Slow); },
            MipEdges::Wrap, 8, false },
        { aircraft::kFlightPackName, "propeller_middle.dds", [&] { return mask(aircraft::BladeMask::Middle); },
            MipEdges::Wrap, 8, false },
        { aircraft::kFlightPackName, "propeller_fast.dds", [&] { return mask(aircraft::BladeMask::Fast); },
            MipEdges::Wrap, 8, false },
        { aircraft::kFlightPackName, "propeller_side.dds", [&] { return mask(aircraft::BladeMask::Side); },
            MipEdges::Wrap, 8, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture);
        dx::Image image;
        ASSERT_TRUE(ReadPackDds(c.pack, c.texture, &image)) << "the pack holds no such texture";
        ASSERT_EQ(image.format, dx::fmt::DXT5);
        const Image painted = c.paint();
        const std::vector<Image> chain = ColourMipChain(painted, c.edges, c.edges);
        ASSERT_EQ(size_t(image.mipLevels), chain.size());
        for (std::uint32_t level = 0; level < image.mipLevels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const std::vector<std::uint8_t> decoded = DecodeLevel(image, level);
            if (level == 0) {
                if (c.cutOut) {
                    const AlphaError e = CompareAlpha(decoded, painted, c.alphaRef, 0);
                    EXPECT_EQ(e.max, 0);
                    EXPECT_LT(e.drawnColourRms, 3.0);
                } else {
                    const AlphaError was = CompareAlpha(AlphaFromJpeg(painted), painted, c.alphaRef, 0);
                    const AlphaError e = CompareAlpha(decoded, painted, c.alphaRef, 0);
                    EXPECT_LE(e.rms, was.rms);
                    EXPECT_LE(e.flipped, was.flipped);
                }
                continue;
            }
            // Smaller levels put wider ranges of alpha into a block (eight
            // steps between its two ends: up to 18 off where a block holds
            // both 0 and 255); the last few are a block or two for the map.
            const std::uint32_t side = std::min(dx::LevelDim(image.width, level), dx::LevelDim(image.height, level));
            const AlphaError e = CompareAlpha(decoded, chain[level], c.alphaRef, 0);
            EXPECT_LE(e.max, 18);
            EXPECT_LT(e.rms, side >= 64 ? 3.0 : 10.0);
        }
    }
}

} // namespace
