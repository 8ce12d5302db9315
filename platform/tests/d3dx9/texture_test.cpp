// D3DX texture creation, loading, surface saving and vertex sizes against a small in-memory device.
#include <d3dx9.h>

#include "fake_device.h"
#include "hostile_files.h"
#include "peak_memory.h"
#include "private_folder.h"
#include "tga_files.h"
#include "kernel/modules_internal.h"
#include "kernel/resources_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>

namespace {

using namespace d3dx9_test;
using testsupport::PeakMegabytesSinceLastCall;
using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A top-down 32-bit TGA of the given A8R8G8B8 texels.
Bytes Tga32(uint16_t w, uint16_t h, const std::vector<uint32_t>& texels)
{
    return testsupport::Tga32<Bytes>(w, h, texels);
}

Bytes Tga24(uint16_t w, uint16_t h, uint32_t rgb)
{
    Bytes b = { 0, 0, 2, 0, 0, 0, 0, 0 };
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(24);
    b.push_back(0x20);
    for (int i = 0; i < w * h; ++i) {
        b.push_back(uint8_t(rgb));
        b.push_back(uint8_t(rgb >> 8));
        b.push_back(uint8_t(rgb >> 16));
    }
    return b;
}

Bytes DdsHeader(uint32_t w, uint32_t h, uint32_t mips, uint32_t fourCC, uint32_t caps2 = 0)
{
    Bytes d(128, 0);
    auto set = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            d[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(d.data(), "DDS ", 4);
    set(4, 124);
    set(8, 0x1007 | 0x20000);
    set(12, h);
    set(16, w);
    set(28, mips);
    set(76, 32);
    set(80, 0x4);
    set(84, fourCC);
    set(108, 0x1000);
    set(112, caps2);
    return d;
}

// A DXT1 block whose first texel is `first` (RGB565) and the rest colour 1.
Bytes Dxt1Block(uint16_t c0, uint16_t c1)
{
    Bytes b;
    Put16(b, c0);
    Put16(b, c1);
    Put32(b, 0x55555554); // texel 0: index 0, the others index 1
    return b;
}

// ---- sizes, levels and formats ----

struct SizeCase {
    const char* name;
    DWORD caps;
    UINT width, height, levels;
    D3DFORMAT format;
    UINT wantWidth, wantHeight, wantLevels;
    D3DFORMAT wantFormat;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreateTextureSizes : public testing::TestWithParam<SizeCase> { };

constexpr DWORD kMip = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP;

TEST_P(CreateTextureSizes, AdaptsToTheDevice)
{
    const SizeCase& c = GetParam();
    FakeOptions options;
    options.textureCaps = c.caps;
    options.maxTextureSize = 2048;
    auto* device = new FakeDevice(options);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device, c.width, c.height, c.levels, 0, c.format, D3DPOOL_MANAGED, &texture), S_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.Width, c.wantWidth);
    EXPECT_EQ(desc.Height, c.wantHeight);
    EXPECT_EQ(desc.Format, c.wantFormat);
    EXPECT_EQ(texture->GetLevelCount(), c.wantLevels);
    texture->Release();
    device->Release();
}

const SizeCase kSizeCases[] = {
    { "NonPow2KeptWithoutPow2Cap", kMip, 1366, 768, 1, D3DFMT_X8R8G8B8, 1366, 768, 1, D3DFMT_X8R8G8B8 },
    { "Pow2CapRoundsUp", kMip | D3DPTEXTURECAPS_POW2, 1366, 768, 1, D3DFMT_X8R8G8B8, 2048, 1024, 1, D3DFMT_X8R8G8B8 },
    { "ConditionalKeepsSingleLevel", kMip | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 1366, 768, 1,
        D3DFMT_X8R8G8B8, 1366, 768, 1, D3DFMT_X8R8G8B8 },
    { "ConditionalRoundsMipmapped", kMip | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 100, 60, 0,
        D3DFMT_A8R8G8B8, 128, 64, 8, D3DFMT_A8R8G8B8 },
    { "SquareOnly", kMip | D3DPTEXTURECAPS_SQUAREONLY, 256, 64, 1, D3DFMT_A8R8G8B8, 256, 256, 1, D3DFMT_A8R8G8B8 },
    { "ClampedToMaximum", kMip, 4096, 3000, 1, D3DFMT_A8R8G8B8, 2048, 2048, 1, D3DFMT_A8R8G8B8 },
    { "ZeroLevelsIsFullChain", kMip, 256, 64, 0, D3DFMT_A8R8G8B8, 256, 64, 9, D3DFMT_A8R8G8B8 },
    { "DefaultLevelsIsFullChain", kMip, 4, 4, D3DX_DEFAULT, D3DFMT_A8R8G8B8, 4, 4, 3, D3DFMT_A8R8G8B8 },
    { "TooManyLevelsClamped", kMip, 8, 2, 20, D3DFMT_A8R8G8B8, 8, 2, 4, D3DFMT_A8R8G8B8 },
    { "NoMipmapCapGivesOneLevel", D3DPTEXTURECAPS_CUBEMAP, 64, 64, 0, D3DFMT_A8R8G8B8, 64, 64, 1, D3DFMT_A8R8G8B8 },
    { "DefaultSize", kMip, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_A8R8G8B8, 256, 256, 1, D3DFMT_A8R8G8B8 },
    { "UnsupportedOpaqueFormatFallsBack", kMip, 16, 16, 1, D3DFMT_R8G8B8, 16, 16, 1, D3DFMT_X8R8G8B8 },
    { "UnsupportedAlphaFormatKeepsAlpha", kMip, 16, 16, 1, D3DFMT_A8R3G3B2, 16, 16, 1, D3DFMT_A4R4G4B4 },
    { "UnknownFormatIsArgb", kMip, 16, 16, 1, D3DFMT_UNKNOWN, 16, 16, 1, D3DFMT_A8R8G8B8 },
    { "CompressedRoundedToBlocks", kMip, 6, 10, 1, D3DFMT_DXT5, 8, 12, 1, D3DFMT_DXT5 },
};

INSTANTIATE_TEST_SUITE_P(D3DXTexture, CreateTextureSizes, testing::ValuesIn(kSizeCases),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(D3DXTexture, CreateTextureRejectsMissingArguments)
{
    auto* device = new FakeDevice();
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3DXCreateTexture(nullptr, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr), D3DERR_INVALIDCALL);
    FakeOptions none;
    none.formats = {};
    auto* bare = new FakeDevice(none);
    EXPECT_EQ(D3DXCreateTexture(bare, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(bare->textureCreations, 0);
    bare->Release();
    device->Release();
}

TEST(D3DXTexture, CreateCubeTextureHonoursCubeCaps)
{
    FakeOptions options;
    options.textureCaps = kMip | D3DPTEXTURECAPS_CUBEMAP_POW2 | D3DPTEXTURECAPS_MIPCUBEMAP;
    auto* device = new FakeDevice(options);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(D3DXCreateCubeTexture(device, 100, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), S_OK);
    D3DSURFACE_DESC desc;
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 128u);
    EXPECT_EQ(cube->GetLevelCount(), 1u);
    cube->Release();
    device->Release();

    FakeOptions noCubes;
    noCubes.textureCaps = D3DPTEXTURECAPS_MIPMAP;
    auto* flat = new FakeDevice(noCubes);
    EXPECT_EQ(D3DXCreateCubeTexture(flat, 64, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3DERR_NOTAVAILABLE);
    flat->Release();
}

// ---- loading files ----

struct Loaded {
    FakeDevice* device = new FakeDevice();
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info {};
    ~Loaded()
    {
        if (texture)
            texture->Release();
        device->Release();
    }
    FakeTexture* fake() { return static_cast<FakeTexture*>(texture); }
};

TEST(D3DXTexture, DefaultLoadRoundsUpAndBuildsFullChain)
{
    const Bytes file = Tga32(3, 2, { 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF, 0x80000000, 0x00123456 });
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                  D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, &t.info,
                  nullptr, &t.texture),
        S_OK);
    EXPECT_EQ(t.info.Width, 3u);
    EXPECT_EQ(t.info.Height, 2u);
    EXPECT_EQ(t.info.MipLevels, 1u);
    EXPECT_EQ(t.info.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(t.info.ResourceType, D3DRTYPE_TEXTURE);
    EXPECT_EQ(t.info.ImageFileFormat, D3DXIFF_TGA);
    D3DSURFACE_DESC desc;
    t.texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 2u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(t.texture->GetLevelCount(), 3u);
    // Every level was written: no byte keeps the fake's fill pattern inside the rows.
    for (UINT l = 0; l < 3; ++l) {
        LevelMemory& m = t.fake()->level(l);
        EXPECT_EQ(m.locks, 0);
        for (UINT x = 0; x < m.width; ++x)
            EXPECT_NE(m.Texel(x, 0), 0xCDCDCDCDu) << "level " << l;
    }
}

TEST(D3DXTexture, ExactSizeWithPointFilterKeepsTexelsAndHonoursPitch)
{
    const std::vector<uint32_t> texels = { 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF, 0x80000000, 0x00123456 };
    const Bytes file = Tga32(3, 2, texels);
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), D3DX_DEFAULT_NONPOW2,
                  D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_NONE, 0,
                  nullptr, nullptr, &t.texture),
        S_OK);
    LevelMemory& m = t.fake()->level(0);
    ASSERT_EQ(m.width, 3u);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 3; ++x)
            EXPECT_EQ(m.Texel(x, y), texels[y * 3 + x]);
}

TEST(D3DXTexture, ConvertsToTheRequestedFormat)
{
    const Bytes file = Tga32(2, 1, { 0xFFFF0000, 0x8000FF00 });
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), 2, 1, 1, 0, D3DFMT_A4R4G4B4,
                  D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &t.texture),
        S_OK);
    LevelMemory& m = t.fake()->level(0);
    EXPECT_EQ(m.format, D3DFMT_A4R4G4B4);
    EXPECT_EQ(m.Texel(0, 0), 0xFF00u);
    EXPECT_EQ(m.Texel(1, 0), 0x80F0u);
}

TEST(D3DXTexture, FileFormatTheDeviceLacksBecomesTheClosestOne)
{
    const Bytes file = Tga24(2, 2, 0x102030);
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(t.device, file.data(), UINT(file.size()), &t.texture), S_OK);
    EXPECT_EQ(t.fake()->level(0).format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(t.fake()->level(0).Texel(1, 1), 0xFF102030u);
}

TEST(D3DXTexture, ColourKeyTurnsMatchingTexelsTransparent)
{
    const Bytes file = Tga32(2, 1, { 0xFFFF00FF, 0xFF00FF00 });
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), 2, 1, 1, 0, D3DFMT_A8R8G8B8,
                  D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0xFFFF00FF, nullptr, nullptr, &t.texture),
        S_OK);
    EXPECT_EQ(t.fake()->level(0).Texel(0, 0), 0u);
    EXPECT_EQ(t.fake()->level(0).Texel(1, 0), 0xFF00FF00u);
}

TEST(D3DXTexture, ShrinkingWithBoxFilterAverages)
{
    const Bytes file = Tga32(2, 2, { 0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000 });
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), 1, 1, 1, 0, D3DFMT_A8R8G8B8,
                  D3DPOOL_MANAGED, D3DX_FILTER_BOX, D3DX_DEFAULT, 0, nullptr, nullptr, &t.texture),
        S_OK);
    EXPECT_EQ(t.fake()->level(0).Texel(0, 0), 0xFF404040u);
}

TEST(D3DXTexture, DdsDxtBlocksAreCopiedAndMissingLevelsBuilt)
{
    Bytes file = DdsHeader(8, 4, 3, D3DFMT_DXT1);
    const Bytes level0a = Dxt1Block(0xF800, 0x001F), level0b = Dxt1Block(0x07E0, 0x001F);
    for (const Bytes& b : { level0a, level0b, level0a, level0b })
        file.insert(file.end(), b.begin(), b.end());
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                  D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &t.info, nullptr,
                  &t.texture),
        S_OK);
    EXPECT_EQ(t.info.Format, D3DFMT_DXT1);
    EXPECT_EQ(t.info.MipLevels, 3u);
    ASSERT_EQ(t.texture->GetLevelCount(), 4u); // 8x4 has four levels; the file has three
    LevelMemory& top = t.fake()->level(0);
    EXPECT_EQ(top.format, D3DFMT_DXT1);
    EXPECT_EQ(0, std::memcmp(top.bytes.data(), level0a.data(), 8));
    EXPECT_EQ(0, std::memcmp(top.bytes.data() + 8, level0b.data(), 8));
    // The 1x1 level was made from the file's 2x1 level, whose first texel is green and second blue.
    LevelMemory& last = t.fake()->level(3);
    uint32_t texels[16];
    platform::d3dx9::DecodeDxtBlock(last.bytes.data(), platform::d3dx9::fmt::DXT1, texels);
    EXPECT_LT((texels[0] >> 16) & 0xFF, 0x20u);
    EXPECT_GT((texels[0] >> 8) & 0xFF, 0x60u);
    EXPECT_GT(texels[0] & 0xFF, 0x60u);
}

// The levels a DXT file lacks are built at load with the quick fit; each stays close to the picture halved (its
// texels' mean error within half again of the best fit's, plus a step), for a picture of smooth shading, hard
// edges, grain and an alpha ramp.
TEST(D3DXTexture, DxtLevelsBuiltAtLoadStayCloseToTheHalvedPicture)
{
    namespace dx = platform::d3dx9;
    constexpr uint32_t kSize = 256;
    std::vector<uint8_t> picture(size_t(kSize) * kSize * 4);
    std::mt19937 random(52);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            const int grain = int(random() % 13) - 6;
            const int dx0 = int(x) - 150, dy0 = int(y) - 100;
            const bool disc = dx0 * dx0 + dy0 * dy0 < 60 * 60;
            const int r = disc ? 200 : int(x * 3 / 4), g = disc ? 40 : int(y * 3 / 4), b = disc ? 60 : int((x + y) / 3);
            const uint32_t alpha = (x * 255 / (kSize - 1)) & 0xF0;
            const uint32_t c = alpha << 24 | uint32_t(std::clamp(r + grain, 0, 255)) << 16
                | uint32_t(std::clamp(g + grain, 0, 255)) << 8 | uint32_t(std::clamp(b + grain, 0, 255));
            std::memcpy(picture.data() + (size_t(y) * kSize + x) * 4, &c, 4);
        }
    for (D3DFORMAT format : { D3DFMT_DXT1, D3DFMT_DXT5 }) {
        SCOPED_TRACE(format == D3DFMT_DXT1 ? "DXT1" : "DXT5");
        const uint32_t f = uint32_t(format);
        // DXT1 keeps the picture opaque: its one-bit alpha is not what this measures.
        std::vector<uint8_t> top = picture;
        if (format == D3DFMT_DXT1)
            for (size_t i = 3; i < top.size(); i += 4)
                top[i] = 0xFF;
        Bytes file = DdsHeader(kSize, kSize, 1, f);
        const size_t at = file.size();
        file.resize(at + dx::LevelBytes(f, kSize, kSize));
        dx::CompressLevel(top.data(), kSize * 4, kSize, kSize, f, file.data() + at, dx::RowPitch(f, kSize));
        // What the texture's lower levels should hold: the file's level as decoded, halved again and again.
        std::vector<uint8_t> expected(top.size());
        dx::DecompressLevel(file.data() + at, f, kSize, kSize, expected.data(), kSize * 4);

        Loaded t;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), D3DX_DEFAULT,
                      D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                      &t.info, nullptr, &t.texture),
            S_OK);
        ASSERT_EQ(t.texture->GetLevelCount(), 9u);
        uint32_t size = kSize;
        for (UINT level = 1; level < 9; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const uint32_t half = size / 2;
            std::vector<uint8_t> halved(size_t(half) * half * 4);
            dx::Resample(expected.data(), size, size, size * 4, halved.data(), half, half, half * 4, D3DX_FILTER_BOX);
            expected = std::move(halved);
            size = half;

            LevelMemory& memory = t.fake()->level(level);
            ASSERT_EQ(memory.width, size);
            ASSERT_EQ(memory.format, format);
            Bytes blocks;
            for (UINT row = 0; row < memory.rows; ++row)
                blocks.insert(blocks.end(), memory.bytes.begin() + ptrdiff_t(row) * memory.pitch,
                    memory.bytes.begin() + ptrdiff_t(row) * memory.pitch + dx::RowPitch(f, size));
            // Mean errors per channel of the built level's texels and, for a measure of what DXT blocks can hold
            // of this level at all, of the level encoded with the best fit.
            auto errors = [&](const uint8_t* levelBlocks) {
                std::vector<uint8_t> decoded(expected.size());
                dx::DecompressLevel(levelBlocks, f, size, size, decoded.data(), size * 4);
                double colour = 0, alpha = 0;
                for (size_t i = 0; i < decoded.size(); ++i)
                    (i % 4 == 3 ? alpha : colour) += std::abs(int(decoded[i]) - int(expected[i]));
                const double texels = double(size) * size;
                return std::pair(colour / (3 * texels), alpha / texels);
            };
            Bytes best(dx::LevelBytes(f, size, size));
            dx::CompressLevel(expected.data(), size * 4, size, size, f, best.data(), dx::RowPitch(f, size));
            const auto [colourError, alphaError] = errors(blocks.data());
            const auto [bestColourError, bestAlphaError] = errors(best.data());
            EXPECT_LE(colourError, bestColourError * 1.5 + 1.0);
            EXPECT_LE(alphaError, bestAlphaError + 1.0);
        }
    }
}

TEST(D3DXTexture, FromFileKeepsTheFilesSizeAndLevelCount)
{
    Bytes file = DdsHeader(12, 4, 2, D3DFMT_DXT3);
    file.resize(file.size() + 3 * 16 + 2 * 16, 0);
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), D3DX_FROM_FILE,
                  D3DX_FROM_FILE, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                  nullptr, nullptr, &t.texture),
        S_OK);
    D3DSURFACE_DESC desc;
    t.texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 12u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_EQ(desc.Format, D3DFMT_DXT3);
    EXPECT_EQ(t.texture->GetLevelCount(), 2u);
}

// Rounding an image up to powers of two (or a request) could ask the device for four times the texels an image
// may have: 9000 x 7000 became 16384 x 8192, 2 GB with its copies and 21 s on the OpenGL device. A texture made
// from an image is held to the image's bound, and the log says so: a size taken from the image is rounded down to
// powers of two instead of up (never larger than its image in either side), a size asked for has its longer side
// halved. A texel of a wider format than A8R8G8B8 counts by its bytes: a DDS of 4097 x 4097 half floats (128 MB)
// was made 8192 x 8192 of them and peaked at 1.16 GB.
TEST(D3DXTexture, TexturesFromImagesStayWithinTheTexelBound)
{
    struct Case {
        const char* name;
        Bytes file;
        UINT width, height; // requested
        UINT madeWidth, madeHeight;
        bool pastTheBound;
    };
    auto dxt1 = [](UINT width, UINT height) {
        Bytes file = DdsHeader(width, height, 1, D3DFMT_DXT1);
        file.resize(file.size() + size_t(width / 4) * (height / 4) * 8, 0);
        return file;
    };
    // Four by four floating-point texels of the given D3DFORMAT number and size.
    auto floats = [](uint32_t format, size_t bytes) {
        Bytes file = DdsHeader(4, 4, 1, format);
        file.resize(file.size() + 16 * bytes, 0);
        return file;
    };
    const Case cases[] = {
        { "rounded up", dxt1(8200, 4100), D3DX_DEFAULT, D3DX_DEFAULT, 8192, 4096, true },
        // Was 8192 x 8192: upward in one side, twice the texels of the image's own powers of two.
        { "rounded up, wide", dxt1(12000, 5000), D3DX_DEFAULT, D3DX_DEFAULT, 8192, 4096, true },
        { "the image's own size", dxt1(12000, 5000), D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 12000, 5000, false },
        { "requested", Tga24(4, 4, 0x102030), 16384, 16384, 8192, 8192, true },
        { "requested narrow", Tga24(4, 4, 0x102030), 16384, 8192, 8192, 8192, true },
        { "within the bound", Tga24(4, 4, 0x102030), 16384, 4096, 16384, 4096, false },
        { "half floats, requested", floats(D3DFMT_A16B16G16R16F, 8), 8192, 8192, 4096, 4096, true },
        { "floats, requested narrow", floats(D3DFMT_A32B32G32R32F, 16), 4096, 8192, 4096, 4096, true },
    };
    FakeOptions options;
    options.maxTextureSize = 16384;
    options.refuseTextures = true;
    options.formats.insert({ D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* device = new FakeDevice(options);
        IDirect3DTexture9* texture = nullptr;
        platform::d3dx9::RestartPictureMessages();
        testing::internal::CaptureStderr();
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, c.file.data(), UINT(c.file.size()), c.width, c.height,
                      D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_DEFAULT, 0, nullptr,
                      nullptr, &texture),
            E_OUTOFMEMORY);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(device->lastRequest.width, c.madeWidth);
        EXPECT_EQ(device->lastRequest.height, c.madeHeight);
        EXPECT_EQ(device->lastRequest.levels, platform::d3dx9::FullMipCount(c.madeWidth, c.madeHeight));
        EXPECT_EQ(log.find("past the bound") != std::string::npos, c.pastTheBound) << log;
        device->Release();
    }
    // A cube texture's six faces together likewise (each face of 8192 a side took 1.5 GB in all).
    auto* device = new FakeDevice(options);
    IDirect3DCubeTexture9* cube = nullptr;
    Bytes cubeFile = DdsHeader(4, 4, 1, D3DFMT_DXT1, 0xFE00);
    cubeFile.resize(cubeFile.size() + 6 * 8, 0);
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device, cubeFile.data(), UINT(cubeFile.size()), 16384, 1, 0,
                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_DEFAULT, 0, nullptr, nullptr, &cube),
        E_OUTOFMEMORY);
    EXPECT_EQ(device->lastRequest.width, 2048u);
    device->Release();
    // And a cube of floats by their bytes (one of 2048 a side, from a 192 MB file, peaked at 787 MB).
    device = new FakeDevice(options);
    cubeFile = DdsHeader(4, 4, 1, D3DFMT_A32B32G32R32F, 0xFE00);
    cubeFile.resize(cubeFile.size() + 6 * 16 * 16, 0);
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device, cubeFile.data(), UINT(cubeFile.size()), 16384, 1, 0,
                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_DEFAULT, 0, nullptr, nullptr, &cube),
        E_OUTOFMEMORY);
    EXPECT_EQ(device->lastRequest.width, 1024u);
    device->Release();
}

// "logo.jpg" in the working folder may be a link to an endless device, a FIFO,
// a folder or a huge sparse file: the file functions refuse it before reading
// (a link to /dev/zero used to be read until memory ran out, a FIFO to hang),
// and say so, naming it.
class D3DXHostileFile : public testing::TestWithParam<testsupport::HostileCase> { };

TEST_P(D3DXHostileFile, IsRefusedBeforeReading)
{
    const std::string path = (testsupport::MakePrivateFolder("texture-hostile") / "logo.jpg").string();
    testsupport::MakeHostileFile(path, GetParam().kind);
    Loaded t;
    D3DXIMAGE_INFO info {};
    platform::d3dx9::RestartPictureMessages();
    testing::internal::CaptureStderr();
    EXPECT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXCreateTextureFromFileA(t.device, path.c_str(), &t.texture), D3DXERR_INVALIDDATA);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.texture, nullptr);
    EXPECT_NE(log.find(path), std::string::npos) << log;
}

// A file the decoder refuses is named in what it says (it used to say only what was wrong), and so is a
// picture refused as a cube map for being flat.
TEST(D3DXTexture, RefusedPicturesAreNamed)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("texture-refused");
    const std::string path = (folder / "enter.jpg").string();
    std::ofstream(path, std::ios::binary) << "not a picture at all";
    const std::string flat = (folder / "sky.tga").string();
    {
        const Bytes tga = Tga32(1, 1, { 0xFF000000 });
        std::ofstream(flat, std::ios::binary)
            .write(reinterpret_cast<const char*>(tga.data()), std::streamsize(tga.size()));
    }
    Loaded t;
    D3DXIMAGE_INFO info {};
    IDirect3DCubeTexture9* cube = nullptr;
    platform::d3dx9::RestartPictureMessages();
    testing::internal::CaptureStderr();
    EXPECT_EQ(D3DXCreateTextureFromFileA(t.device, path.c_str(), &t.texture), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXCreateCubeTextureFromFileA(t.device, flat.c_str(), &cube), D3DXERR_INVALIDDATA);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.texture, nullptr);
    EXPECT_EQ(cube, nullptr);
    size_t named = 0;
    for (size_t at = log.find(path); at != std::string::npos; at = log.find(path, at + 1))
        ++named;
    EXPECT_EQ(named, 2u) << log;
    EXPECT_NE(log.find(flat + ": a cube texture needs a cube map image"), std::string::npos) << log;
}

// Each refused picture is a line on the standard error, its callers naming
// it in logs of their own: a pack naming one damaged picture a million times
// made three million lines. The lines stop after the first hundred of the
// process with one saying so, and a later count starts again.
TEST(D3DXTexture, RefusalsDoNotFloodTheStandardError)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("texture-flood");
    const std::string path = (folder / "damaged.tga").string();
    std::ofstream(path, std::ios::binary) << "not a picture at all";
    const Bytes junk(64, 0xEE);
    Loaded t;
    D3DXIMAGE_INFO info {};
    platform::d3dx9::RestartPictureMessages();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(junk.data(), UINT(junk.size()), &info), D3DXERR_INVALIDDATA);
        EXPECT_EQ(D3DXCreateTextureFromFileInMemory(t.device, junk.data(), UINT(junk.size()), &t.texture),
            D3DXERR_INVALIDDATA);
        EXPECT_EQ(D3DXCreateTextureFromFileA(t.device, path.c_str(), &t.texture), D3DXERR_INVALIDDATA);
    }
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101) << text.substr(0, 2000);
    EXPECT_NE(text.find(path), std::string::npos) << "the first lines name the file";
    EXPECT_TRUE(text.ends_with("D3DX: further messages about pictures are left out\n"))
        << text.substr(text.size() - 500);
    platform::d3dx9::RestartPictureMessages();
    testing::internal::CaptureStderr();
    EXPECT_EQ(D3DXCreateTextureFromFileA(t.device, path.c_str(), &t.texture), D3DXERR_INVALIDDATA);
    text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find(path), std::string::npos) << text;
    platform::d3dx9::RestartPictureMessages();
}

INSTANTIATE_TEST_SUITE_P(Kinds, D3DXHostileFile, testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

TEST(D3DXTexture, DdsDxtIsDecompressedWhenTheDeviceLacksIt)
{
    FakeOptions options;
    options.formats = { D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8 };
    Bytes file = DdsHeader(4, 4, 1, D3DFMT_DXT1);
    const Bytes block = Dxt1Block(0xF800, 0x001F);
    file.insert(file.end(), block.begin(), block.end());
    Loaded t;
    t.device->Release();
    t.device = new FakeDevice(options);
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                  1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t.texture),
        S_OK);
    LevelMemory& m = t.fake()->level(0);
    EXPECT_EQ(m.format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(m.Texel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(m.Texel(1, 0), 0xFF0000FFu);
}

TEST(D3DXTexture, ColourKeyAppliesToDxtImagesToo)
{
    Bytes file = DdsHeader(4, 4, 1, D3DFMT_DXT1);
    const Bytes block = Dxt1Block(0xF800, 0x001F); // texel 0 red, the rest blue
    file.insert(file.end(), block.begin(), block.end());
    Loaded t;
    ASSERT_EQ(
        D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
            D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0xFF0000FF, nullptr, nullptr, &t.texture),
        S_OK);
    uint32_t texels[16];
    platform::d3dx9::DecodeDxtBlock(t.fake()->level(0).bytes.data(), platform::d3dx9::fmt::DXT1, texels);
    EXPECT_EQ(texels[0], 0xFFFF0000u);
    EXPECT_EQ(texels[1] >> 24, 0u);
}

TEST(D3DXTexture, SkippedDdsLevelsStartFromASmallerLevel)
{
    Bytes file = DdsHeader(8, 8, 2, D3DFMT_DXT1);
    for (int i = 0; i < 4; ++i) {
        const Bytes b = Dxt1Block(0xF800, 0xF800);
        file.insert(file.end(), b.begin(), b.end());
    }
    const Bytes small = Dxt1Block(0x001F, 0x001F);
    file.insert(file.end(), small.begin(), small.end());
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                  1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_SKIP_DDS_MIP_LEVELS(1, D3DX_DEFAULT), D3DX_DEFAULT, 0,
                  nullptr, nullptr, &t.texture),
        S_OK);
    LevelMemory& m = t.fake()->level(0);
    EXPECT_EQ(m.width, 4u);
    EXPECT_EQ(0, std::memcmp(m.bytes.data(), small.data(), 8));
}

// A DXT file with all its levels, made into a smaller texture by whole halvings (a device's largest size, the
// texel bound of a cube), starts at its own level of that size: the file's blocks go in as they are, instead of
// its top level being decoded, resampled and encoded again (a 4096 cube of 64 MB took 13 s that way). Each level
// of the file is one colour of its own, so a level made again from the top one shows. The file's blocks are held
// once beside the file: the levels kept are copied, not the whole image (a 252 MB cube took 770 MB).
TEST(D3DXTexture, SmallerTexturesStartAtTheFilesOwnLevel)
{
    struct Case {
        const char* name;
        bool cube;
        UINT maxTextureSize;
        UINT firstFileLevel; // the file's level that becomes the texture's first
    };
    const Case cases[] = {
        { "2-D texture on a device of at most 1024 texels a side", false, 1024, 2 },
        { "cube past the texel bound", true, 4096, 1 },
    };
    constexpr uint32_t kEdge = 4096, kLevels = 13;
    const auto levelBlock = [](uint32_t level) { return Dxt1Block(uint16_t(0x0841 * (level + 1)), 0xF800); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = DdsHeader(kEdge, kEdge, kLevels, D3DFMT_DXT1, c.cube ? 0x200 | 0xFC00 : 0);
        for (uint32_t face = 0; face < (c.cube ? 6u : 1u); ++face)
            for (uint32_t level = 0; level < kLevels; ++level) {
                const Bytes block = levelBlock(level);
                const uint32_t side = std::max(1u, (kEdge >> level) / 4);
                for (size_t i = 0; i < size_t(side) * side; ++i)
                    file.insert(file.end(), block.begin(), block.end());
            }
        FakeOptions options;
        options.maxTextureSize = c.maxTextureSize;
        auto* device = new FakeDevice(options);
        const auto levelBytes = [&](IDirect3DBaseTexture9* texture, UINT level) -> LevelMemory& {
            if (c.cube)
                return static_cast<FakeCubeTexture*>(texture)->level(5, level);
            return static_cast<FakeTexture*>(texture)->level(level);
        };
        IDirect3DBaseTexture9* texture = nullptr;
        PeakMegabytesSinceLastCall();
        const long before = PeakMegabytesSinceLastCall();
        if (c.cube) {
            IDirect3DCubeTexture9* cube = nullptr;
            ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, file.data(), UINT(file.size()), &cube), S_OK);
            texture = cube;
        } else {
            IDirect3DTexture9* flat = nullptr;
            ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, file.data(), UINT(file.size()), &flat), S_OK);
            texture = flat;
        }
        // The image decoded from the file, and the smaller texture and its levels; a second copy of the image is
        // past the bound (the address sanitizer's heap adds up to an eighth for its shadow).
        const long fileMegabytes = long(file.size() >> 20);
        EXPECT_LT(PeakMegabytesSinceLastCall() - before, fileMegabytes * 3 / 2 + 2);
        EXPECT_EQ(texture->GetLevelCount(), kLevels - c.firstFileLevel);
        for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
            LevelMemory& m = levelBytes(texture, level);
            EXPECT_EQ(m.width, kEdge >> (level + c.firstFileLevel));
            EXPECT_EQ(m.format, D3DFMT_DXT1);
            const Bytes want = levelBlock(level + c.firstFileLevel);
            EXPECT_EQ(0, std::memcmp(m.bytes.data(), want.data(), want.size())) << "level " << level;
        }
        texture->Release();
        device->Release();
    }
}

// Without levels of the cube's size, a DXT cube whose faces hold more texels than a cube texture takes is refused
// with a line naming the file, instead of each face being decoded whole (the memory read under the file's name).
TEST(D3DXTexture, DxtCubeLargerThanAnyCubeWithoutItsLevelsIsRefused)
{
    constexpr uint32_t kEdge = 4096; // six faces of 16M texels; a cube texture takes at most 64M in all
    Bytes file = DdsHeader(kEdge, kEdge, 1, D3DFMT_DXT1, 0x200 | 0xFC00);
    file.resize(file.size() + size_t(6) * (kEdge / 4) * (kEdge / 4) * 8, 0);
    platform::d3dx9::RestartPictureMessages();
    const std::filesystem::path folder = testsupport::MakePrivateFolder("texture-dxt-cube");
    const std::string path = (folder / "big-cube.dds").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    file = {};
    auto* device = new FakeDevice();
    IDirect3DCubeTexture9* cube = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(D3DXCreateCubeTextureFromFileA(device, path.c_str(), &cube), D3DXERR_INVALIDDATA);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cube, nullptr);
    EXPECT_NE(log.find("big-cube.dds"), std::string::npos) << log;
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    device->Release();
    std::filesystem::remove_all(folder);
}

TEST(D3DXTexture, DefaultPoolIsFilledThroughASystemMemoryCopy)
{
    const Bytes file = Tga32(1, 1, { 0xFF123456 });
    Loaded t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), 1, 1, 1, 0, D3DFMT_A8R8G8B8,
                  D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t.texture),
        S_OK);
    EXPECT_EQ(t.device->updates, 1);
    EXPECT_EQ(t.fake()->level(0).Texel(0, 0), 0xFF123456u);
}

TEST(D3DXTexture, BadDataCreatesNothing)
{
    const Bytes junk = { 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };
    Loaded t;
    IDirect3DTexture9* out = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(t.device, junk.data(), UINT(junk.size()), &out), D3DXERR_INVALIDDATA);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(t.device->textureCreations, 0);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(t.device, nullptr, 10, &out), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(nullptr, junk.data(), UINT(junk.size()), &out), D3DERR_INVALIDCALL);
    D3DXIMAGE_INFO info;
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(junk.data(), UINT(junk.size()), &info), D3DXERR_INVALIDDATA);
}

TEST(D3DXTexture, UnknownFilterIsRefusedBeforeCreation)
{
    Loaded t;
    const Bytes file = Tga32(1, 1, { 0xFF123456 });
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(t.device, file.data(), UINT(file.size()), 1, 1, 1, 0, D3DFMT_A8R8G8B8,
                  D3DPOOL_MANAGED, 0x77, D3DX_DEFAULT, 0, nullptr, nullptr, &t.texture),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(t.texture, nullptr);
    EXPECT_EQ(t.device->textureCreations, 0);
}

TEST(D3DXTexture, ImageInfoFromMemoryReadsOnlyTheHeader)
{
    Bytes file = DdsHeader(16, 16, 5, D3DFMT_DXT5, 0x200 | 0xFC00);
    file.resize(file.size() + 6 * (16 + 4 + 1 + 1 + 1) * 16);
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), S_OK);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.MipLevels, 5u);
    EXPECT_EQ(info.Format, D3DFMT_DXT5);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
}

// ---- cube textures and surfaces ----

TEST(D3DXTexture, CubeDdsFillsEveryFace)
{
    Bytes file = DdsHeader(4, 4, 1, D3DFMT_DXT1, 0x200 | 0xFC00);
    std::vector<Bytes> faces;
    for (uint16_t face = 0; face < 6; ++face) {
        faces.push_back(Dxt1Block(uint16_t(0x0800 * (face + 1)), 0));
        file.insert(file.end(), faces.back().begin(), faces.back().end());
    }
    auto* device = new FakeDevice();
    IDirect3DCubeTexture9* cube = nullptr;
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), D3DX_DEFAULT, 1, 0,
                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &cube),
        S_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    auto* fake = static_cast<FakeCubeTexture*>(cube);
    for (UINT face = 0; face < 6; ++face)
        EXPECT_EQ(0, std::memcmp(fake->level(face, 0).bytes.data(), faces[face].data(), 8)) << "face " << face;
    cube->Release();

    const Bytes flat = Tga32(1, 1, { 0xFF000000 });
    EXPECT_EQ(
        D3DXCreateCubeTextureFromFileInMemory(device, flat.data(), UINT(flat.size()), &cube), D3DXERR_INVALIDDATA);
    device->Release();
}

TEST(D3DXTexture, LoadSurfaceFromFileInMemoryResamplesIntoTheSurface)
{
    auto* device = new FakeDevice();
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr), S_OK);
    const Bytes file = Tga32(1, 1, { 0x80102030 });
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(
                  surface, nullptr, nullptr, file.data(), UINT(file.size()), nullptr, D3DX_DEFAULT, 0, &info),
        S_OK);
    EXPECT_EQ(info.Width, 1u);
    auto& m = static_cast<FakeSurface*>(surface)->memory();
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 2; ++x)
            EXPECT_EQ(m.Texel(x, y), 0xFF102030u);
    // A destination rectangle outside the surface is refused and the surface kept.
    const RECT outside = { 1, 1, 3, 3 };
    EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(
                  surface, nullptr, &outside, file.data(), UINT(file.size()), nullptr, D3DX_DEFAULT, 0, nullptr),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(m.Texel(1, 1), 0xFF102030u);
    surface->Release();
    device->Release();
}

TEST(D3DXTexture, LoadSurfaceFromMemoryAndFromSurface)
{
    auto* device = new FakeDevice();
    IDirect3DSurface9* a = nullptr;
    IDirect3DSurface9* b = nullptr;
    device->CreateOffscreenPlainSurface(2, 1, D3DFMT_R5G6B5, D3DPOOL_SCRATCH, &a, nullptr);
    device->CreateOffscreenPlainSurface(2, 1, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &b, nullptr);
    const uint32_t src[2] = { 0xFFFF0000, 0xFF0000FF };
    const RECT rect = { 0, 0, 2, 1 };
    ASSERT_EQ(
        D3DXLoadSurfaceFromMemory(a, nullptr, nullptr, src, D3DFMT_A8R8G8B8, 8, nullptr, &rect, D3DX_FILTER_NONE, 0),
        S_OK);
    EXPECT_EQ(static_cast<FakeSurface*>(a)->memory().Texel(0, 0), 0xF800u);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(b, nullptr, nullptr, a, nullptr, nullptr, D3DX_FILTER_NONE, 0), S_OK);
    EXPECT_EQ(static_cast<FakeSurface*>(b)->memory().Texel(1, 0), 0xFF0000FFu);
    a->Release();
    b->Release();
    device->Release();
}

TEST(D3DXTexture, FilterTextureRebuildsLowerLevels)
{
    auto* device = new FakeDevice();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device, 2, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), S_OK);
    D3DLOCKED_RECT rect;
    ASSERT_EQ(texture->LockRect(0, &rect, nullptr, 0), S_OK);
    const uint32_t row0[2] = { 0xFF000000, 0xFF0000FF }, row1[2] = { 0xFF00FF00, 0xFFFF0000 };
    std::memcpy(rect.pBits, row0, 8);
    std::memcpy(static_cast<uint8_t*>(rect.pBits) + rect.Pitch, row1, 8);
    texture->UnlockRect(0);
    ASSERT_EQ(D3DXFilterTexture(texture, nullptr, D3DX_DEFAULT, D3DX_DEFAULT), S_OK);
    EXPECT_EQ(static_cast<FakeTexture*>(texture)->level(1).Texel(0, 0), 0xFF404040u);
    EXPECT_EQ(D3DXFilterTexture(texture, nullptr, 5, D3DX_DEFAULT), D3DERR_INVALIDCALL);
    texture->Release();
    device->Release();
}

// ---- saving ----

// A file in a folder of the running test's own.
std::string TempPath(const char* name)
{
    static std::string owner;
    static std::filesystem::path folder;
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (folder.empty() || owner != test) {
        folder = testsupport::MakePrivateFolder("texture-" + test);
        owner = test;
    }
    return (folder / name).string();
}

class SaveSurface : public testing::Test {
protected:
    void SetUp() override
    {
        device_ = new FakeDevice();
        ASSERT_EQ(
            device_->CreateOffscreenPlainSurface(16, 8, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface_, nullptr), S_OK);
        auto& m = static_cast<FakeSurface*>(surface_)->memory();
        for (UINT y = 0; y < 8; ++y)
            for (UINT x = 0; x < 16; ++x) {
                const uint32_t c = 0xFF000000u | (x * 16 << 16) | (y * 32 << 8) | 0x40;
                std::memcpy(m.bytes.data() + size_t(y) * m.pitch + x * 4, &c, 4);
            }
    }
    void TearDown() override
    {
        surface_->Release();
        device_->Release();
    }
    uint32_t Expected(UINT x, UINT y) const { return 0xFF000000u | (x * 16 << 16) | (y * 32 << 8) | 0x40; }

    FakeDevice* device_ = nullptr;
    IDirect3DSurface9* surface_ = nullptr;
};

TEST_F(SaveSurface, BmpReadsBackExactly)
{
    const std::string path = TempPath("state.bmp");
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface_, nullptr, nullptr), S_OK);
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 8u);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device_, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                  D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
        S_OK);
    auto& m = static_cast<FakeTexture*>(texture)->level(0);
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 16; ++x)
            EXPECT_EQ(m.Texel(x, y), Expected(x, y));
    texture->Release();
}

TEST_F(SaveSurface, JpegReadsBackClosely)
{
    const std::string path = TempPath("shot.jpg");
    ASSERT_EQ(D3DXSaveSurfaceToFile(path.c_str(), D3DXIFF_JPG, surface_, nullptr, nullptr), S_OK);
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device_, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                  D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info, nullptr, &texture),
        S_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
    auto& m = static_cast<FakeTexture*>(texture)->level(0);
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 16; ++x)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(int((m.Texel(x, y) >> (8 * ch)) & 0xFF), int((Expected(x, y) >> (8 * ch)) & 0xFF), 16);
    texture->Release();
}

TEST_F(SaveSurface, RectangleAndPng)
{
    const std::string path = TempPath("part.png");
    const RECT rect = { 4, 2, 6, 5 };
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, surface_, nullptr, &rect), S_OK);
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.Height, 3u);
    const RECT outside = { 10, 0, 20, 1 };
    EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, surface_, nullptr, &outside), D3DERR_INVALIDCALL);
}

TEST_F(SaveSurface, FailuresLeaveNoFileBehind)
{
    const std::string unsupported = TempPath("shot.tga");
    EXPECT_EQ(D3DXSaveSurfaceToFileA(unsupported.c_str(), D3DXIFF_TGA, surface_, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_FALSE(std::filesystem::exists(unsupported));
    const std::string missingFolder = TempPath("no/such/folder/shot.jpg");
    EXPECT_EQ(D3DXSaveSurfaceToFileA(missingFolder.c_str(), D3DXIFF_JPG, surface_, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(D3DXSaveSurfaceToFileA(nullptr, D3DXIFF_JPG, surface_, nullptr, nullptr), D3DERR_INVALIDCALL);
}

// A screenshot is written under a temporary name beside its own, in a folder
// where anything may lie under either name: a FIFO nobody reads under the
// temporary one held the program for good. The save returns whatever lies
// there; a folder under the file's own name is a failure (it cannot be
// replaced), one under the temporary name is left alone, and a saved file
// reads back.
TEST_F(SaveSurface, ReturnsWhateverLiesUnderTheFileOrItsTemporaryName)
{
    const std::string path = TempPath("shot.jpg");
    for (const char* suffix : { "", ".partial" }) {
        const std::filesystem::path planted = path + suffix;
        for (const testsupport::HostileCase& c : testsupport::kHostileFiles) {
            SCOPED_TRACE(std::string(c.name) + " under shot.jpg" + suffix);
            std::filesystem::remove_all(path);
            std::filesystem::remove_all(planted);
            testsupport::MakeHostileFile(planted, c.kind);
            HRESULT hr = S_OK;
            EXPECT_TRUE(testsupport::ReturnsWithin(
                planted, [&] { hr = D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface_, nullptr, nullptr); }));
            if (c.kind == testsupport::Hostile::Folder && *suffix == 0) {
                EXPECT_EQ(hr, E_FAIL);
            } else {
                ASSERT_EQ(hr, S_OK);
                D3DXIMAGE_INFO info;
                EXPECT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
                EXPECT_EQ(info.Width, 16u);
            }
        }
        std::filesystem::remove_all(planted);
    }
}

// The temporary name is the save's own: a link planted under it (a screenshot's name is easy to guess) made the
// save write the picture into the file the link named, and a file under it is replaced, not written into. A link
// under the file's own name is replaced by the picture as well.
TEST_F(SaveSurface, WritesNothingThroughALinkUnderEitherName)
{
    const std::string path = TempPath("shot.jpg");
    const std::filesystem::path letter = TempPath("letter.txt");
    for (const char* suffix : { ".partial", "" }) {
        SCOPED_TRACE(std::string("a link under shot.jpg") + suffix);
        std::filesystem::remove(path);
        {
            std::ofstream(letter, std::ios::binary) << "keep me";
        }
        std::filesystem::create_symlink(letter, path + suffix);
        ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface_, nullptr, nullptr), S_OK);
        std::ifstream in(letter, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
        D3DXIMAGE_INFO info;
        ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
        EXPECT_EQ(info.Width, 16u);
    }
}

// A folder under the temporary name, which the save cannot take away (it holds a file), made every save of that
// name fail, and a screenshot's next try takes the same name. The save writes under a name of its own beside it,
// leaves the folder as it was and nothing else behind, again and again.
TEST_F(SaveSurface, AFolderUnderTheTemporaryNameFailsNoSave)
{
    const std::filesystem::path path = TempPath("held.jpg");
    const std::filesystem::path folder = path.string() + ".partial";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "inside.txt") << "keep me";
    for (int save = 0; save < 3; ++save) {
        SCOPED_TRACE("save " + std::to_string(save));
        ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface_, nullptr, nullptr), S_OK);
        D3DXIMAGE_INFO info;
        ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
        EXPECT_EQ(info.Width, 16u);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            if (entry.path().filename().string().rfind("held.", 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string> { "held.jpg", "held.jpg.partial" }));
        std::ifstream in(folder / "inside.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    }
}

// A picture loaded into a surface is read where it was decoded: the decoded picture, a copy of its level and a copy
// of that (the "rectangle" of the whole picture) were held at once, three times a 64 MB picture, before a texel
// reached the surface. A colour key copies what it keys, once.
TEST(D3DXTexture, PicturesLoadIntoASurfaceWithoutCopiesOfTheirTexels)
{
    constexpr uint16_t kEdge = 4096;
    constexpr long kDecodedMegabytes = long(kEdge) * kEdge * 4 >> 20;
    // A run-length TGA of one colour (640 KB), top-down.
    Bytes file = { 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    Put16(file, kEdge);
    Put16(file, kEdge);
    file.insert(file.end(), { 32, 0x28 });
    for (uint64_t left = uint64_t(kEdge) * kEdge; left > 0; left -= 128)
        file.insert(file.end(), { 0xFF, 0x40, 0x30, 0x20, 0xFF });
    FakeDevice* device = new FakeDevice();
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(
        device->CreateOffscreenPlainSurface(kEdge, kEdge, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr), S_OK);
    const RECT whole = { 0, 0, kEdge, kEdge }, corner = { 0, 0, kEdge / 2, kEdge / 2 };
    const struct {
        const char* name;
        const RECT* source;
        D3DCOLOR key;
        long copies; // of the picture's size, besides the picture
    } cases[] = {
        { "the whole picture", nullptr, 0, 0 },
        { "a rectangle of the whole picture", &whole, 0, 0 },
        { "a corner, stretched to the surface", &corner, 0, 1 },
        { "keyed by a colour", nullptr, 0xFF203040, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeakMegabytesSinceLastCall();
        const long before = PeakMegabytesSinceLastCall();
        ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, file.data(), UINT(file.size()), c.source,
                      D3DX_FILTER_POINT, c.key, nullptr),
            S_OK);
        // The address sanitizer's heap adds up to an eighth for its shadow; one copy more is past the bound.
        EXPECT_LT(
            PeakMegabytesSinceLastCall() - before, (1 + c.copies) * kDecodedMegabytes + kDecodedMegabytes * 3 / 4);
        auto& m = static_cast<FakeSurface*>(surface)->memory();
        EXPECT_EQ(m.Texel(kEdge - 1, kEdge - 1), c.key ? 0u : 0xFF203040u);
    }
    surface->Release();
    device->Release();
}

// A texture of another size than its picture is made from the picture resampled, and the decoded picture is let
// go before the texture is made: the picture, its resampled copy and the texture with its levels were held at once
// (908 MB for a run-length TGA of 12000 x 5000 texels, 1.9 MB, asked at 8192 x 8192).
TEST(D3DXTexture, ResampledTexturesDoNotHoldTheirDecodedPicture)
{
    constexpr uint16_t kEdge = 4095; // rounded up to 4096
    constexpr long kLevelMegabytes = long(kEdge + 1) * (kEdge + 1) * 4 >> 20;
    // A run-length TGA of one colour, top-down.
    Bytes file = { 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    Put16(file, kEdge);
    Put16(file, kEdge);
    file.insert(file.end(), { 32, 0x28 });
    for (uint64_t left = uint64_t(kEdge) * kEdge; left > 0;) {
        const uint64_t run = std::min<uint64_t>(left, 128);
        file.insert(file.end(), { uint8_t(0x80 | (run - 1)), 0x40, 0x30, 0x20, 0xFF });
        left -= run;
    }
    auto* device = new FakeDevice();
    IDirect3DTexture9* texture = nullptr;
    PeakMegabytesSinceLastCall();
    const long before = PeakMegabytesSinceLastCall();
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                  D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_BOX, 0, nullptr,
                  nullptr, &texture),
        S_OK);
    // The resampled top level, the texture with its levels (a third more) and the next level being made, 2.6 times
    // the top level (3 under the address sanitizer, whose heap adds up to an eighth for its shadow); the decoded
    // picture besides, 3.6 times, is past the bound.
    EXPECT_LT(PeakMegabytesSinceLastCall() - before, kLevelMegabytes * 7 / 2);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.Width, kEdge + 1u);
    EXPECT_EQ(desc.Height, kEdge + 1u);
    const LevelMemory& top = static_cast<FakeTexture*>(texture)->level(0);
    EXPECT_EQ(top.Texel(0, 0), 0xFF203040u);
    EXPECT_EQ(top.Texel(kEdge, kEdge), 0xFF203040u);
    texture->Release();
    device->Release();
}

// Lossless files of a rectangle of A8R8G8B8 and X8R8G8B8 surfaces read back
// as the surface's texels; the X byte, whatever it holds, reads as opaque.
TEST(D3DXTexture, SavedSurfaceRectanglesReadBackExactly)
{
    struct Case {
        D3DFORMAT surface;
        D3DXIMAGE_FILEFORMAT file;
        const char* name;
    } cases[] = {
        { D3DFMT_A8R8G8B8, D3DXIFF_BMP, "a.bmp" },
        { D3DFMT_A8R8G8B8, D3DXIFF_PNG, "a.png" },
        { D3DFMT_A8R8G8B8, D3DXIFF_DDS, "a.dds" },
        { D3DFMT_X8R8G8B8, D3DXIFF_BMP, "x.bmp" },
        { D3DFMT_X8R8G8B8, D3DXIFF_PNG, "x.png" },
        { D3DFMT_X8R8G8B8, D3DXIFF_DDS, "x.dds" },
    };
    auto* device = new FakeDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 8, c.surface, D3DPOOL_SCRATCH, &surface, nullptr), S_OK);
        auto& m = static_cast<FakeSurface*>(surface)->memory();
        auto texel = [](UINT x, UINT y) { return (x * 16 << 16) | (y * 32 << 8) | 0x40u; };
        for (UINT y = 0; y < 8; ++y)
            for (UINT x = 0; x < 16; ++x) {
                const uint32_t stored = texel(x, y) | (uint32_t(x * 8 + 3) << 24); // alpha, or junk in X
                std::memcpy(m.bytes.data() + size_t(y) * m.pitch + x * 4, &stored, 4);
            }
        const RECT rect = { 3, 1, 11, 7 };
        const std::string path = TempPath(c.name);
        ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), c.file, surface, nullptr, &rect), S_OK);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
            S_OK);
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(0, &desc);
        ASSERT_EQ(desc.Width, 8u);
        ASSERT_EQ(desc.Height, 6u);
        auto& got = static_cast<FakeTexture*>(texture)->level(0);
        for (UINT y = 0; y < 6; ++y)
            for (UINT x = 0; x < 8; ++x) {
                const uint32_t alpha = c.surface == D3DFMT_A8R8G8B8 ? uint32_t((x + 3) * 8 + 3) << 24 : 0xFF000000u;
                EXPECT_EQ(got.Texel(x, y), texel(x + 3, y + 1) | alpha) << x << "," << y;
            }
        texture->Release();
        surface->Release();
    }
    device->Release();
}

TEST(D3DXTexture, RenderTargetIsSavedThroughADeviceCopy)
{
    auto* device = new FakeDevice();
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(2, 2, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), S_OK);
    auto& m = static_cast<FakeSurface*>(target)->memory();
    for (UINT y = 0; y < 2; ++y)
        std::memset(m.bytes.data() + size_t(y) * m.pitch, 0x80, 8);
    const std::string path = TempPath("target.bmp");
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, target, nullptr, nullptr), S_OK);
    EXPECT_EQ(device->readBacks, 1);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), S_OK);
    EXPECT_EQ(static_cast<FakeTexture*>(texture)->level(0).Texel(1, 1), 0xFF808080u);
    texture->Release();
    target->Release();
    device->Release();
}

TEST(D3DXTexture, SaveTextureWritesLevelZero)
{
    auto* device = new FakeDevice();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device, 4, 2, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture), S_OK);
    const std::string path = TempPath("texture.bmp");
    ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_BMP, texture, nullptr), S_OK);
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
    EXPECT_EQ(info.Width, 4u);
    EXPECT_EQ(info.Format, D3DFMT_R8G8B8);
    texture->Release();
    device->Release();
}

TEST(D3DXTexture, MissingFilesAndResources)
{
    auto* device = new FakeDevice();
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3DXCreateTextureFromFileA(device, "no-such-picture.jpg", &texture), D3DXERR_INVALIDDATA);
    EXPECT_EQ(texture, nullptr);
    D3DXIMAGE_INFO info;
    EXPECT_EQ(D3DXGetImageInfoFromFileA("no-such-picture.jpg", &info), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXCreateTextureFromResourceA(device, GetModuleHandleA(nullptr), "NO_SUCH_RESOURCE", &texture),
        D3DXERR_INVALIDDATA);
    device->Release();
}

TEST(D3DXTexture, TexturesFromRcdataResourcesByNumberAndName)
{
    static const Bytes picture = Tga32(2, 1, { 0xFF112233, 0xFF445566 });
    const platform::kernel::ResourceEntry entries[] = {
        { nullptr, nullptr, picture.data(), picture.size(), 10, 209, 0, 0 },
        { nullptr, "MOUSE.TGA", picture.data(), picture.size(), 10, 0, 0, 0 },
    };
    const platform::kernel::ResourceTable table { platform::kernel::kResourceTableMagic, 2, entries };
    HMODULE module = platform::kernel::RegisterResourceModule(&table);
    auto* device = new FakeDevice();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromResourceA(device, module, MAKEINTRESOURCEA(209), &texture), S_OK);
    EXPECT_EQ(static_cast<FakeTexture*>(texture)->level(0).Texel(1, 0), 0xFF445566u);
    texture->Release();
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXCreateTextureFromResourceExA(device, module, "mouse.tga", D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &texture),
        S_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
    texture->Release();
    ASSERT_EQ(D3DXGetImageInfoFromResourceA(module, "MOUSE.TGA", &info), S_OK);
    EXPECT_EQ(info.Width, 2u);
    device->Release();
    platform::kernel::UnregisterResourceModule(module);
}

// ---- vertex sizes ----

TEST(D3DXGetFVFVertexSize, SizesOfTheFormatsInUse)
{
    const struct {
        DWORD fvf;
        UINT size;
    } cases[] = {
        { D3DFVF_XYZ, 12 },
        { D3DFVF_XYZ | D3DFVF_DIFFUSE, 16 },
        { D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 20 },
        { D3DFVF_XYZRHW | D3DFVF_TEX1, 24 },
        { D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28 },
        { D3DFVF_XYZ | D3DFVF_NORMAL, 24 },
        { D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32 },
        { 0x2D2, 48 },
        { D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2, 32 },
        { D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3, 48 },
        { D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1), 32 },
        { D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, 48 },
        { D3DFVF_XYZB1, 16 },
        { D3DFVF_XYZB5, 32 },
        { D3DFVF_XYZW, 16 },
        { D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_SPECULAR, 20 },
        { D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), 16 },
        { D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), 32 },
        { D3DFVF_XYZ | D3DFVF_TEX8, 76 },
        { 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << "FVF 0x" << c.fvf;
}

} // namespace

namespace {

// ---- vertex-cache ordering ----

// A grid of quads, each two faces, with its faces listed in a scattered order.
std::vector<uint16_t> ScatteredGrid(int n, UINT* vertices)
{
    std::vector<uint16_t> faces;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1),
                           d = uint16_t(c + 1);
            faces.insert(faces.end(), { a, b, c, b, d, c });
        }
    // Interleave the two halves so neighbouring faces are far apart.
    std::vector<uint16_t> scattered;
    const size_t count = faces.size() / 3;
    for (size_t i = 0; i < count; ++i) {
        const size_t f = (i % 2) ? count / 2 + i / 2 : i / 2;
        scattered.insert(scattered.end(), faces.begin() + long(f * 3), faces.begin() + long(f * 3 + 3));
    }
    *vertices = UINT((n + 1) * (n + 1));
    return scattered;
}

// Vertex transforms a FIFO cache of 16 entries would do.
int CacheMisses(const std::vector<uint16_t>& indices)
{
    std::vector<uint16_t> cache;
    int misses = 0;
    for (uint16_t v : indices)
        if (std::find(cache.begin(), cache.end(), v) == cache.end()) {
            ++misses;
            cache.push_back(v);
            if (cache.size() > 16)
                cache.erase(cache.begin());
        }
    return misses;
}

TEST(D3DXOptimize, FacesBecomeAPermutationWithFewerCacheMisses)
{
    UINT vertices = 0;
    const std::vector<uint16_t> indices = ScatteredGrid(12, &vertices);
    const UINT faces = UINT(indices.size() / 3);
    std::vector<DWORD> remap(faces);
    ASSERT_EQ(D3DXOptimizeFaces(indices.data(), faces, vertices, FALSE, remap.data()), S_OK);
    std::vector<DWORD> sorted = remap;
    std::sort(sorted.begin(), sorted.end());
    for (UINT i = 0; i < faces; ++i)
        ASSERT_EQ(sorted[i], i);
    std::vector<uint16_t> reordered;
    for (DWORD f : remap)
        reordered.insert(reordered.end(), indices.begin() + long(f * 3), indices.begin() + long(f * 3 + 3));
    EXPECT_LT(CacheMisses(reordered), CacheMisses(indices));
}

// Faces that share a vertex among very many keep their order: the ordering's
// work grows with the square of that number (a fan of 100,000 triangles in
// scattered order took 12 s in one call and was reordered; 300,000 of them,
// or one triangle repeated 300,000 times, took minutes).
TEST(D3DXOptimize, FacesSharingAVertexAmongVeryManyKeepTheirOrder)
{
    const UINT faces = 100000;
    const struct {
        const char* name;
        uint32_t step; // triangle t is (0, 1 + s, 2 + s) with s = t * step modulo the faces
    } rows[] = { { "ScatteredFan", 7919 }, { "RepeatedTriangle", 0 } };
    for (const auto& row : rows) {
        std::vector<uint32_t> indices;
        for (uint32_t t = 0; t < faces; ++t) {
            const uint32_t s = uint32_t(uint64_t(t) * row.step % faces);
            indices.insert(indices.end(), { 0, 1 + s, 2 + s });
        }
        std::vector<DWORD> remap(faces);
        ASSERT_EQ(D3DXOptimizeFaces(indices.data(), faces, faces + 2, TRUE, remap.data()), S_OK) << row.name;
        for (UINT f = 0; f < faces; ++f)
            ASSERT_EQ(remap[f], f) << row.name;
    }
}

// Faces are matched to the ordering's triangles without a hash of their corners: the remap kept a hash map whose hash
// a pack can aim, and triangles made to fall in one bucket cost a step for every face before them (60,000 such faces
// of one mesh, 720 KB of indices, took 16 s in one call, 350,000 within the shared-vertex bound minutes). Each row's
// triangles share their bucket in that map; the remap is still a permutation that keeps equal triangles in order.
TEST(D3DXOptimize, FacesWhoseCornersHashAlikeAreMatchedToo)
{
    const struct {
        const char* name;
        uint32_t faces;
        uint32_t repeats; // each distinct triangle given this many times
    } rows[] = { { "OneBucket", 60000, 1 }, { "OneBucketRepeated", 30000, 2 } };
    for (const auto& row : rows) {
        const uint32_t distinct = row.faces / row.repeats;
        std::unordered_map<uint64_t, int> sized;
        sized.reserve(row.faces);
        const uint64_t buckets = sized.bucket_count();
        const auto hash = [](uint64_t a, uint64_t b, uint64_t c) {
            uint64_t h = (a * 0x9E3779B97F4A7C15ull ^ b) * 0x9E3779B97F4A7C15ull ^ c;
            return h ^ (h >> 29);
        };
        // The third corner only changes the low 16 bits, so the one that lands in bucket 7 is solved for.
        std::vector<uint32_t> indices;
        for (uint32_t a = 0; indices.size() < size_t(distinct) * 3 && a < 65536; ++a)
            for (uint32_t k = 1; k < 4 && indices.size() < size_t(distinct) * 3; ++k) {
                const uint32_t b = (a + k * 7919) % 65536;
                const uint64_t base = hash(a, b, 0);
                const uint64_t high = base & ~uint64_t(0xFFFF);
                for (uint64_t low = (7 + buckets - high % buckets) % buckets; low < 65536; low += buckets) {
                    const uint32_t c = uint32_t(low ^ (base & 0xFFFF));
                    if (c == a || c == b)
                        continue;
                    ASSERT_EQ(hash(a, b, c) % buckets, 7u);
                    indices.insert(indices.end(), { a, b, c });
                    break;
                }
            }
        ASSERT_EQ(indices.size(), size_t(distinct) * 3) << row.name;
        for (uint32_t r = 1; r < row.repeats; ++r)
            indices.insert(indices.end(), indices.begin(), indices.begin() + std::ptrdiff_t(distinct) * 3);
        std::vector<DWORD> remap(row.faces);
        ASSERT_EQ(D3DXOptimizeFaces(indices.data(), row.faces, 65536, TRUE, remap.data()), S_OK) << row.name;
        std::vector<bool> seen(row.faces);
        std::vector<DWORD> lastOfTriangle(distinct, ~DWORD(0));
        for (DWORD f : remap) {
            ASSERT_LT(f, row.faces) << row.name;
            ASSERT_FALSE(seen[f]) << row.name;
            seen[f] = true;
            // Copies of one triangle come out in their old order.
            DWORD& last = lastOfTriangle[f % distinct];
            if (last != ~DWORD(0)) {
                EXPECT_GT(f, last) << row.name;
            }
            last = f;
        }
    }
}

TEST(D3DXOptimize, VerticesNumberedInOrderOfFirstUse)
{
    const uint32_t indices[] = { 4, 2, 0, 2, 4, 5 };
    DWORD remap[7];
    ASSERT_EQ(D3DXOptimizeVertices(indices, 2, 7, TRUE, remap), S_OK);
    const DWORD expected[7] = { 2, 4, 1, 5, 0, 3, 6 }; // unused 1, 3 and 6 follow in their old order
    for (int v = 0; v < 7; ++v)
        EXPECT_EQ(remap[v], expected[v]) << "vertex " << v;
}

TEST(D3DXOptimize, RefusesIndicesOutsideTheVertices)
{
    const uint16_t indices[] = { 0, 1, 9 };
    DWORD remap[3];
    EXPECT_EQ(D3DXOptimizeFaces(indices, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeVertices(indices, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeFaces(nullptr, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeFaces(indices, 0, 0, FALSE, remap), S_OK);
}

} // namespace
