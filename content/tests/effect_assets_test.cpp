// The effect sources and the three stand-alone textures, read without a
// device: the effect files agree with their names and conditions, the river
// effect declares every variable the show writes, the tuning file holds the
// values the effects are tuned by, and the textures are what the show's
// loaders and shaders expect.
#include "asset_files.h"

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace content_test;
namespace fs = std::filesystem;

namespace {

std::string Text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// ---- effect files ----

struct EffectSource {
    std::string file, name;
    std::vector<std::string> condition;
    std::string text;
};

std::vector<EffectSource> EffectSources()
{
    std::vector<EffectSource> sources;
    for (const fs::directory_entry& e : fs::directory_iterator(SourcePath("effects"))) {
        if (e.path().extension() != ".xml")
            continue;
        EffectSource s;
        s.file = e.path().filename().string();
        s.text = Text(ReadBytes(e.path().string()));
        std::smatch m;
        if (std::regex_search(s.text, m, std::regex("<Name>([^<\n]*)</Name>")))
            s.name = m[1];
        if (std::regex_search(s.text, m, std::regex("<Condition>([^\n]*)</Condition>"))) {
            const std::string condition = m[1];
            static const std::regex texture("<Texture>([^<]*)</Texture>");
            for (auto it = std::sregex_iterator(condition.begin(), condition.end(), texture);
                 it != std::sregex_iterator(); ++it)
                s.condition.push_back((*it)[1]);
        }
        sources.push_back(std::move(s));
    }
    std::sort(
        sources.begin(), sources.end(), [](const EffectSource& a, const EffectSource& b) { return a.file < b.file; });
    return sources;
}

// The effect manager reads a header copy: the document must start with its
// Effect element, and a meta effect keeps Name and Condition on one line each.
TEST(EffectSources, StartWithTheirEffectAndNameTheirFile)
{
    const std::vector<EffectSource> sources = EffectSources();
    ASSERT_GE(sources.size(), 23u);
    for (const EffectSource& s : sources) {
        EXPECT_EQ(s.text.rfind("<Effect>", 0), 0u) << s.file << " does not begin with its Effect element";
        EXPECT_EQ(s.name + ".xml", s.file) << "the effect's name and its file name differ";
    }
}

// A meta effect's condition and the maps its Lua line hands to the library
// must agree, or the effect would be chosen for maps its technique ignores.
TEST(EffectSources, MetaEffectsPrintTechniquesForTheirOwnCondition)
{
    static const std::regex call(
        R"re(<lua>require\("AerolumeEffects"\) print\((Basic|Aircraft)\((?:"(Object|Tangent)", )?\{([^}]*)\}\)\)</lua>)re");
    int metaEffects = 0;
    for (const EffectSource& s : EffectSources()) {
        if (s.text.find("<lua>") == std::string::npos)
            continue;
        ++metaEffects;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(s.text, m, call)) << s.file << ": unexpected Lua block";
        std::vector<std::string> maps;
        const std::string list = m[3];
        static const std::regex quoted("\"([A-Za-z0-9]+)\"");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it)
            maps.push_back((*it)[1]);
        EXPECT_EQ(std::multiset<std::string>(maps.begin(), maps.end()),
            std::multiset<std::string>(s.condition.begin(), s.condition.end()))
            << s.file;
        const std::string family = m[1];
        EXPECT_EQ(s.name.rfind(family, 0), 0u) << s.file << " is written by the " << family << " family";
        if (family == "Aircraft") {
            const std::string prefix = m[2] == "Object" ? "AircraftObjSpace" : "AircraftTanSpace";
            EXPECT_EQ(s.name.rfind(prefix, 0), 0u) << s.file << " uses " << m[2] << " space";
        }
    }
    EXPECT_EQ(metaEffects, 22);
}

TEST(EffectSources, RiverDeclaresEveryVariableTheShowWrites)
{
    const std::string text = Text(ReadBytes(SourcePath("effects/RiverDiffuseBump.xml")));
    EXPECT_NE(text.find("<Name>BumpPass</Name>"), std::string::npos) << "the first technique must be BumpPass";
    for (const char* name : { "LightPosition", "BumpTexCoordDispl1", "BumpTexCoordDispl2", "BumpTexCoordDispl3",
             "BumpTexCoordTile", "FogDensitySquare", "fvDiffuseColor", "SpecularPower", "FresnelPower", "BumpStrength",
             "fvSpecularColor", "fvFogColor" })
        EXPECT_NE(text.find(std::string("Value=\"Variable:") + name + "\""), std::string::npos) << name;
}

// ---- tuning values of the effects ----

struct EffectTuningCase {
    const char* path;
    float value;
};

const EffectTuningCase kEffectTuning[] = {
    { "RiverWater.WaterColor.G", 0.08f },
    { "RiverWater.SpecularColor.R", 0.79f },
    { "RiverWater.BumpTexCoord.Displ1.u", 0.03f },
    { "RiverWater.BumpTexCoord.Displ2.v", -0.01f },
    { "RiverWater.BumpTexCoord.Displ3.v", 0.0002f },
    { "RiverWater.BumpTexCoord.Tile", 0.2f },
    { "RiverWater.SpecularPower", 15 },
    { "RiverWater.FresnelPower", 3.7f },
    { "RiverWater.BumpStrength", 0.11f },
    { "Ambient.r", 0.47f },
    { "Ambient.b", 0.670001f },
    { "Bump.Alenv.FresnelPower", 0.9f },
    { "Bump.Alenv.SpecularColor.g", 0.66f },
    { "Bump.Clothadv.SpecularPower", 19 },
    { "Bump.Metadv.SpecularColor.g", 0.87f },
    { "Bump.Skinadv.SpecularPower", 4 },
    { "Bump.Woodadv.SpecularColor.r", 0.54f },
    { "Bump.Met.SpecularPower", 11 },
    { "Bump.Metlm.SpecularPower", 42 },
    { "Bump.Woodlm.SpecularColor.b", 0.2f },
    { "Bump.Al.DiffuseColor.r", 0 },
    { "Bump.Al.SpecularPower", 8 },
};

TEST(EffectTuning, TheTuningFileHoldsTheEffectsValues)
{
    const Bytes data = ReadBytes(SourcePath("ControlFile.txt"));
    const size_t logBefore = g_Log.GetText().size();
    TuningControl tuning;
    EXPECT_TRUE(tuning.LoadFromText(Text(data), TuningControl::KeepDisabled));
    EXPECT_EQ(g_Log.GetText().substr(logBefore), "");
    for (const EffectTuningCase& c : kEffectTuning) {
        EXPECT_TRUE(tuning.HasLeaf(c.path)) << c.path;
        EXPECT_FLOAT_EQ(tuning.GetValue(c.path), c.value) << c.path;
    }
    // Only the environment-reflecting family has a Fresnel exponent.
    EXPECT_FALSE(tuning.HasLeaf("Bump.Metadv.FresnelPower"));
}

// ---- textures ----

// An uncompressed 32-bit DDS file as our generator writes it: the header's
// fields and every level of every face, checked against the file's size.
struct Dds {
    uint32_t width = 0, height = 0, levels = 0;
    bool cube = false;
    Bytes data;
    size_t faceBytes = 0;
    // Texel of the top level: B, G, R, A.
    const uint8_t* Texel(int face, uint32_t x, uint32_t y) const
    {
        return &data[128 + size_t(face) * faceBytes + (size_t(y) * width + x) * 4];
    }
    // Offset of a level within a face.
    size_t LevelOffset(uint32_t level) const
    {
        size_t offset = 0;
        for (uint32_t i = 0; i < level; ++i)
            offset += size_t(std::max(1u, width >> i)) * std::max(1u, height >> i) * 4;
        return offset;
    }
};

Dds ReadDds(const std::string& name)
{
    Dds d;
    d.data = ReadBytes(ContentPath(name));
    EXPECT_GE(d.data.size(), 128u);
    EXPECT_EQ(Text(Bytes(d.data.begin(), d.data.begin() + 4)), "DDS ");
    EXPECT_EQ(U32(d.data, 4), 124u);
    d.height = U32(d.data, 12);
    d.width = U32(d.data, 16);
    d.levels = U32(d.data, 28);
    EXPECT_EQ(U32(d.data, 76), 32u);
    EXPECT_EQ(U32(d.data, 80) & 0x40, 0x40u) << "RGB pixel format";
    EXPECT_EQ(U32(d.data, 88), 32u);
    EXPECT_EQ(U32(d.data, 92), 0x00FF0000u);
    EXPECT_EQ(U32(d.data, 96), 0x0000FF00u);
    EXPECT_EQ(U32(d.data, 100), 0x000000FFu);
    d.cube = (U32(d.data, 112) & 0xFE00) == 0xFE00;
    uint32_t expectedLevels = 1;
    while ((d.width >> (expectedLevels - 1)) > 1 || (d.height >> (expectedLevels - 1)) > 1)
        ++expectedLevels;
    EXPECT_EQ(d.levels, expectedLevels) << name << " has a full mip chain";
    d.faceBytes = d.LevelOffset(d.levels);
    EXPECT_EQ(d.data.size(), 128 + d.faceBytes * (d.cube ? 6 : 1)) << name;
    return d;
}

float Component(uint8_t v)
{
    return v / 255.0f * 2 - 1;
}

TEST(WaterBumpMap, IsATilingNormalMapFacingUp)
{
    const Dds d = ReadDds("Bump.dds");
    ASSERT_EQ(d.width, 256u);
    ASSERT_EQ(d.height, 256u);
    EXPECT_FALSE(d.cube);
    double sumX = 0, sumY = 0;
    int notUnit = 0, downward = 0;
    for (uint32_t y = 0; y < d.height; ++y)
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint8_t* t = d.Texel(0, x, y);
            const float nx = Component(t[2]), ny = Component(t[1]), nz = Component(t[0]);
            if (std::abs(std::sqrt(nx * nx + ny * ny + nz * nz) - 1) > 0.03f)
                ++notUnit;
            if (nz <= 0.2f)
                ++downward;
            sumX += nx;
            sumY += ny;
        }
    const double texels = double(d.width) * d.height;
    EXPECT_EQ(notUnit, 0) << "texels that are not unit normals";
    EXPECT_EQ(downward, 0) << "texels leaning more than 78 degrees";
    // The layers of the river add up to a level surface only if each is level.
    EXPECT_LT(std::abs(sumX / texels), 0.02);
    EXPECT_LT(std::abs(sumY / texels), 0.02);
    // Tiling: across the wrap the map changes no more than between any two
    // neighbouring columns or rows inside it.
    auto step = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        const uint8_t *a = d.Texel(0, x0, y0), *b = d.Texel(0, x1, y1);
        return std::max({ std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2]) });
    };
    int inner = 0, wrap = 0;
    for (uint32_t i = 0; i < d.width; ++i) {
        for (uint32_t x = 0; x + 1 < d.width; ++x)
            inner = std::max({ inner, step(x, i, x + 1, i), step(i, x, i, x + 1) });
        wrap = std::max({ wrap, step(d.width - 1, i, 0, i), step(i, d.height - 1, i, 0) });
    }
    EXPECT_LE(wrap, inner) << "a seam where the map wraps";
    // The smallest level is the mean normal: straight up.
    const uint8_t* last = &d.data[128 + d.LevelOffset(d.levels - 1)];
    EXPECT_NEAR(last[2], 128, 3);
    EXPECT_NEAR(last[1], 128, 3);
    EXPECT_GE(last[0], 250);
}

TEST(EnvironmentCube, HoldsTheSkyAboveTheGround)
{
    const Dds d = ReadDds("Environment.dds");
    ASSERT_TRUE(d.cube) << "Environment.dds must be a cube with all six faces";
    ASSERT_EQ(d.width, 128u);
    ASSERT_EQ(d.height, 128u);
    // Faces +X, -X, +Y, -Y, +Z, -Z; directions are world directions, z up.
    const uint8_t* zenith = d.Texel(4, 64, 64);
    const uint8_t* nadir = d.Texel(5, 64, 64);
    EXPECT_GT(zenith[0], zenith[2]) << "the zenith is blue";
    EXPECT_GT(zenith[0] + zenith[1] + zenith[2], nadir[0] + nadir[1] + nadir[2])
        << "the sky is brighter than the ground";
    EXPECT_GT(nadir[1], nadir[0]) << "the ground is green-brown";
    // Every texel looking more than 20 degrees up is sky (bright; blue, or
    // the white and warm grey of clouds and sun),
    // every one looking more than 20 degrees down is ground (greener than
    // blue), by the direction of Direct3D's face layout for that texel.
    int wrongSky = 0, wrongGround = 0;
    for (int face = 0; face < 6; ++face)
        for (uint32_t y = 0; y < d.height; ++y)
            for (uint32_t x = 0; x < d.width; ++x) {
                const float u = (x + 0.5f) / d.width * 2 - 1, v = (y + 0.5f) / d.height * 2 - 1;
                const float dir[6][3]
                    = { { 1, -v, -u }, { -1, -v, u }, { u, 1, v }, { u, -1, -v }, { u, -v, 1 }, { -u, -v, -1 } };
                const float* n = dir[face];
                const float up = n[2] / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                const uint8_t* t = d.Texel(face, x, y);
                if (up > 0.35f && (t[0] + t[1] + t[2] < 330 || t[0] + 40 < t[2]))
                    ++wrongSky;
                if (up < -0.35f && t[1] <= t[0])
                    ++wrongGround;
            }
    EXPECT_EQ(wrongSky, 0) << "texels above the horizon that are not sky";
    EXPECT_EQ(wrongGround, 0) << "texels below the horizon that are not ground";
    for (size_t i = 3; i < d.data.size() - 128; i += 4)
        if (d.data[128 + i] != 255) {
            ADD_FAILURE() << "the cube is opaque";
            break;
        }
}

TEST(CloudParticle, IsASoftPuffWithAClearBorder)
{
    const Picture p = DecodeTga32(ReadBytes(ContentPath("Particle.tga")));
    ASSERT_EQ(p.width, 128);
    ASSERT_EQ(p.height, 128);
    // The renderer discards texels of alpha 1/255 or less: the whole border
    // (and the corners of the square) must be clear, so no edge shows. The
    // particle shader trims near particles' squares to 0.78 of their size
    // about the middle (100 of the 128 texels, 96 and a margin for
    // filtering): everything outside the middle 96 x 96 must be clear too.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            if (x < 16 || x >= 112 || y < 16 || y >= 112) {
                ASSERT_LE(p.At(x, y)[3], 1) << "border texel " << x << ", " << y;
            }
        }
    EXPECT_LE(p.At(12, 12)[3], 1) << "a corner of the square shows";
    EXPECT_GE(p.At(64, 64)[3], 128) << "the middle is dense";
    // Soft: alpha falls off over many steps, not at a hard edge.
    std::set<int> levels;
    int biggestStep = 0;
    for (int x = 64; x < 127; ++x) {
        levels.insert(p.At(x, 64)[3]);
        biggestStep = std::max(biggestStep, std::abs(p.At(x + 1, 64)[3] - p.At(x, 64)[3]));
    }
    EXPECT_GE(levels.size(), 20u);
    EXPECT_LE(biggestStep, 24);
    // Sunlit white to a cool grey-blue shade, never dark (the clouds' own
    // colour tints it): no texel is warmer than it is blue, and the puff
    // holds both white tops and shaded parts.
    int white = 0, shaded = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            if (p.At(x, y)[3] > 16) {
                const auto t = p.At(x, y);
                ASSERT_GE(std::min({ t[0], t[1], t[2] }), 145) << x << ", " << y;
                ASSERT_GE(t[2], t[0]) << x << ", " << y;
                white += t[0] >= 240;
                shaded += t[0] <= 200;
            }
    EXPECT_GT(white, 100);
    EXPECT_GT(shaded, 100);
    // Denser in the middle than anywhere on a ring halfway out.
    for (int k = 0; k < 16; ++k) {
        const double a = k * 3.14159265 / 8;
        const int x = 64 + int(std::lround(32 * std::cos(a))), y = 64 + int(std::lround(32 * std::sin(a)));
        EXPECT_LT(p.At(x, y)[3] + 16, p.At(64, 64)[3]) << "direction " << k;
    }
    // Sunlit on top: the upper half of the puff is brighter than its base.
    double top = 0, base = 0;
    int topCount = 0, baseCount = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            if (p.At(x, y)[3] > 64)
                (y < 64 ? top : base) += p.At(x, y)[0], ++(y < 64 ? topCount : baseCount);
    ASSERT_GT(topCount, 0);
    ASSERT_GT(baseCount, 0);
    EXPECT_GT(top / topCount, base / baseCount + 10);
}

} // namespace
