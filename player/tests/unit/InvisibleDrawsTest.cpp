// When a fixed-function draw can change no pixel for its alpha: the alpha
// the texture stages can put out, the alpha test against it, the blending,
// and the largest alpha read from compressed and plain textures.
#include "InvisibleDraws.h"

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- the stages' largest alpha ----

struct StageCase {
    const char* name;
    std::vector<StageAlphaStates> stages;
    // Largest alphas in 0 to 255: the texture factor's, then those of the textures on stages 0 and
    // 1.
    unsigned textureFactor, texture0, texture1;
    // An upper bound for the alpha leaving the last stage, on the 0 to 255 scale but not rounded
    // to a whole number. The diffuse alpha counts as 255.
    double largest;
};

constexpr DWORD kOn = D3DTOP_MODULATE; // any enabled colour operation

// The blade sets' own chain: the texture factor times the diffuse alpha,
// then the alpha map times that.
const std::vector<StageAlphaStates> kBladeChain = { { kOn, D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_DIFFUSE },
    { kOn, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT } };

// For select, modulate and add, larger inputs give a larger result, so feeding in the largest
// inputs bounds the output. An inexact product gets 1/64 on top, so rounding cannot put it below
// the true value: 11 x 153 / 255 = 6.6 becomes about 6.616, while 8 x 255 / 255 stays 8. Whatever
// the function does not follow counts as 255, even with inputs of 0, so that a visible draw is not
// taken for an invisible one.
const StageCase kStageCases[] = {
    { "NoStagesGiveTheDiffuseAlpha", {}, 0, 255, 255, 255.0 },
    { "BladeChainFactorZero", kBladeChain, 0, 255, 255, 0.0 },
    { "BladeChainFullMaskGivesTheFactor", kBladeChain, 8, 255, 255, 8.0 },
    { "BladeChainPartialMaskRoundsUp", kBladeChain, 11, 255, 153, 11.0 * 153 / 255 + 1.0 / 64 },
    { "BladeChainEmptyMask", kBladeChain, 200, 255, 0, 0.0 },
    { "SelectArg2", { { kOn, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR } }, 7, 255, 255, 7.0 },
    { "Modulate2xDoubles", { { kOn, D3DTOP_MODULATE2X, D3DTA_TFACTOR, D3DTA_TEXTURE } }, 10, 255, 255, 20.0 },
    { "Modulate4xClamps", { { kOn, D3DTOP_MODULATE4X, D3DTA_TFACTOR, D3DTA_TEXTURE } }, 100, 255, 255, 255.0 },
    { "AddSums", { { kOn, D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_TEXTURE } }, 3, 4, 255, 7.0 },
    { "AlphaReplicateIsTheSameAlpha",
        { { kOn, D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, D3DTA_CURRENT } }, 5, 255, 255, 5.0 },
    { "ComplementIsUnbounded", { { kOn, D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT, D3DTA_CURRENT } }, 250,
        255, 255, 255.0 },
    { "SpecularIsUnbounded", { { kOn, D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_SPECULAR } }, 255, 255, 255, 255.0 },
    { "TemporaryRegisterIsUnbounded", { { kOn, D3DTOP_SELECTARG1, D3DTA_TEMP, D3DTA_CURRENT } }, 0, 0, 0, 255.0 },
    { "OtherOperationsAreUnbounded", { { kOn, D3DTOP_ADDSIGNED, D3DTA_TFACTOR, D3DTA_TEXTURE } }, 0, 0, 0, 255.0 },
    { "DisabledAlphaBesideAColourIsUnbounded", { { kOn, D3DTOP_DISABLE, D3DTA_TFACTOR, D3DTA_TEXTURE } }, 0, 0, 0,
        255.0 },
    // A disabled colour operation ends the cascade: the later stage that
    // would raise the alpha is never reached.
    { "DisabledColourEndsTheCascade",
        { { kOn, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT },
            { D3DTOP_DISABLE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT } },
        6, 255, 255, 6.0 },
    // Each stage reads its own texture.
    { "SecondStageReadsItsOwnTexture",
        { { kOn, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT },
            { kOn, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT } },
        255, 40, 255, 40.0 },
};

class StageAlpha : public testing::TestWithParam<StageCase> { };

TEST_P(StageAlpha, IsBoundedByWhatTheStagesRead)
{
    const StageCase& c = GetParam();
    // Two textures are enough, as no case has more than two stages.
    StageAlphaInputs inputs;
    inputs.textureFactor = c.textureFactor;
    inputs.texture[0] = c.texture0;
    inputs.texture[1] = c.texture1;
    // For the case without stages the pointer may be null and the count is 0, so the function must
    // go by the count before it reads a stage.
    EXPECT_DOUBLE_EQ(LargestStageAlpha(c.stages.data(), c.stages.size(), inputs), c.largest);
}

INSTANTIATE_TEST_SUITE_P(Draws, StageAlpha, testing::ValuesIn(kStageCases),
    [](const testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

// ---- the alpha test ----

struct AlphaTestCase {
    const char* name;
    DWORD func, ref;
    // The draw's alphas may lie anywhere from 0 up to this bound; the bound is not the alpha of a
    // particular pixel.
    double largest;
    bool rejectsAll;
};

// A comparison rejects everything only if no value from 0 to the bound passes. LESS with 8 lets
// alpha 0 through however large the bound is, and EQUAL with 8 can be met once the bound is 9.
// With NOTEQUAL the one rejecting case is a bound of 0 against a reference of 0. A reference
// beyond a byte and an unknown function answer false, which keeps the draw.
const AlphaTestCase kAlphaTestCases[] = {
    // The blade sets: a reference of 8 with "greater".
    { "GreaterFactorZero", D3DCMP_GREATER, 8, 0.0, true },
    { "GreaterEqualToTheReference", D3DCMP_GREATER, 8, 8.0, true },
    { "GreaterJustAbove", D3DCMP_GREATER, 8, 8.0 + 1.0 / 64, false },
    { "GreaterEqualBelow", D3DCMP_GREATEREQUAL, 8, 7.9, true },
    { "GreaterEqualAtTheReference", D3DCMP_GREATEREQUAL, 8, 8.0, false },
    { "EqualBelow", D3DCMP_EQUAL, 8, 7.0, true },
    { "EqualReachable", D3DCMP_EQUAL, 8, 9.0, false },
    { "Never", D3DCMP_NEVER, 0, 255.0, true },
    { "Always", D3DCMP_ALWAYS, 255, 0.0, false },
    { "LessPassesZero", D3DCMP_LESS, 8, 255.0, false },
    { "LessThanZeroNever", D3DCMP_LESS, 0, 0.0, true },
    { "LessEqualPassesZero", D3DCMP_LESSEQUAL, 0, 0.0, false },
    { "NotEqualOnlyWhenAlwaysZeroAgainstZero", D3DCMP_NOTEQUAL, 0, 0.0, true },
    { "NotEqualOtherwise", D3DCMP_NOTEQUAL, 8, 0.0, false },
    { "ReferenceAboveAByteIsNotJudged", D3DCMP_GREATER, 0x1FF, 0.0, false },
    { "UnknownFunction", 0, 8, 0.0, false },
};

class AlphaTest : public testing::TestWithParam<AlphaTestCase> { };

TEST_P(AlphaTest, RejectsAllOnlyWhenNoAlphaUpToTheBoundPasses)
{
    const AlphaTestCase& c = GetParam();
    EXPECT_EQ(AlphaTestRejectsAll(c.func, c.ref, c.largest), c.rejectsAll);
}

INSTANTIATE_TEST_SUITE_P(Draws, AlphaTest, testing::ValuesIn(kAlphaTestCases),
    [](const testing::TestParamInfo<AlphaTestCase>& info) { return std::string(info.param.name); });

// ---- the whole draw ----

struct DrawCase {
    const char* name;
    DrawAlphaStates states;
    double largest;
    // True when colour, depth and stencil would all stay as they are.
    bool nothing;
};

// The usual blend, source x alpha + target x (1 - alpha), which leaves the target as it was at
// alpha 0. The three flags choose what else could touch a buffer; blendOp keeps the default of
// DrawAlphaStates.
DrawAlphaStates Blended(bool alphaTest, bool depthWrite, bool stencil)
{
    DrawAlphaStates s;
    s.alphaTest = alphaTest;
    s.alphaFunc = D3DCMP_GREATER;
    s.alphaRef = 8;
    s.blend = true;
    s.srcBlend = D3DBLEND_SRCALPHA;
    s.destBlend = D3DBLEND_INVSRCALPHA;
    s.depthWrite = depthWrite;
    s.stencil = stencil;
    return s;
}

// Takes the states by value, so the preset passed in is changed only in the returned copy.
DrawAlphaStates WithBlend(DrawAlphaStates s, DWORD src, DWORD dest, DWORD op)
{
    s.srcBlend = src;
    s.destBlend = dest;
    s.blendOp = op;
    return s;
}

// The alpha test comes before the depth and stencil updates, so a draw it rejects entirely changes
// nothing even with both of them on. Blending alone does not stop those updates: at alpha 0 the
// colour stays, but a depth or stencil write still counts as a change. ONE with ONE adds the
// source colour whatever its alpha is.
const DrawCase kDrawCases[] = {
    { "AlphaTestRejectsEverything", Blended(true, true, true), 8.0, true },
    { "AlphaTestLetsSomeThrough", Blended(true, true, true), 9.0, false },
    { "AlphaTestOffButBlendAddsNothing", Blended(false, false, false), 0.0, true },
    { "BlendAddsNothingButWritesDepth", Blended(false, true, false), 0.0, false },
    { "BlendAddsNothingButWritesStencil", Blended(false, false, true), 0.0, false },
    { "BlendWithSomeAlpha", Blended(false, false, false), 1.0, false },
    { "AdditiveBlendChangesTheTarget",
        WithBlend(Blended(false, false, false), D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD), 0.0, false },
    { "ReverseSubtractIsNotJudged",
        WithBlend(Blended(false, false, false), D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_REVSUBTRACT), 0.0,
        false },
    { "NeitherTestNorBlend", DrawAlphaStates {}, 0.0, false },
};

class DrawChanges : public testing::TestWithParam<DrawCase> { };

TEST_P(DrawChanges, NothingOnlyWhenTheTestOrTheBlendLeavesEveryBufferAlone)
{
    const DrawCase& c = GetParam();
    EXPECT_EQ(DrawChangesNothing(c.states, c.largest), c.nothing);
}

INSTANTIATE_TEST_SUITE_P(Draws, DrawChanges, testing::ValuesIn(kDrawCases),
    [](const testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

// ---- the textures' largest alpha ----

class TextureAlpha : public testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        device = platform::d3d9::CreateRecordingDevice(pp, nullptr);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { device->Release(); }

    // A texture with the bytes of each level (blocks or texels, row after
    // row, no padding).
    IDirect3DTexture9* Make(D3DFORMAT format, UINT size, const std::vector<std::vector<uint8_t>>& levels)
    {
        IDirect3DTexture9* texture = nullptr;
        // The level count is passed explicitly, as 0 would ask Direct3D for a full chain with
        // levels the test has not filled. EXPECT is used because the fatal ASSERT macros need a
        // function returning void; callers check for null instead.
        EXPECT_EQ(device->CreateTexture(size, size, UINT(levels.size()), 0, format, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
        if (!texture)
            return nullptr;
        for (UINT level = 0; level < levels.size(); ++level) {
            D3DLOCKED_RECT locked {};
            EXPECT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
            D3DSURFACE_DESC desc {};
            texture->GetLevelDesc(level, &desc);
            const bool blocks = format == D3DFMT_DXT5 || format == D3DFMT_DXT3 || format == D3DFMT_DXT1;
            // Compressed formats store rows of 4x4 blocks, rounded up: a level 4 high has one row,
            // and one 2 high still has one.
            const UINT rows = blocks ? (desc.Height + 3) / 4 : desc.Height;
            // The data must divide evenly into the rows: an 8x8 level of four-byte texels has 256
            // / 8 = 32 bytes a row, a single DXT5 block 16 / 1 = 16.
            const size_t rowBytes = levels[level].size() / rows;
            // Copied row by row because the locked pitch may be larger than the row's own bytes.
            for (UINT r = 0; r < rows; ++r)
                std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(r) * size_t(locked.Pitch),
                    levels[level].data() + r * rowBytes, rowBytes);
            texture->UnlockRect(level);
        }
        // The caller owns the reference and has to release it.
        return texture;
    }

    IDirect3DDevice9* device = nullptr;
};

// A DXT5 block: the two alpha end points, the sixteen 3-bit indices, and a
// colour half that does not matter here.
std::vector<uint8_t> Dxt5Block(uint8_t a0, uint8_t a1, const unsigned (&indices)[16])
{
    // Sixteen indices of 3 bits fill 48 bits, with texel 0 in the lowest three.
    uint64_t bits = 0;
    for (int t = 0; t < 16; ++t)
        bits |= uint64_t(indices[t] & 7) << (3 * t);
    std::vector<uint8_t> block = { a0, a1 };
    // The six index bytes go out lowest first. With 7 for the first texel and 6 for the rest, the
    // first byte is 7 + 48 + 128 = 0xB7.
    for (int i = 0; i < 6; ++i)
        block.push_back(uint8_t(bits >> (8 * i)));
    // Eight colour bytes complete the block: 2 + 6 + 8 = 16.
    block.insert(block.end(), { 0xFF, 0xFF, 0, 0, 0, 0, 0, 0 });
    return block;
}

struct Dxt5Case {
    const char* name;
    uint8_t a0, a1;
    unsigned index; // of every texel but the first
    // Kept apart so that one texel alone can hold the largest alpha, which a reader that skips
    // texels would miss.
    unsigned first; // the first texel's index
    unsigned largest;
};

// Index 0 is a0 and index 1 is a1. In the eight-entry palette index 2 is (6 x a0 + a1) / 7: for
// 100 and 0 that is 85.7, expected as 86 because the bound must not fall below the real alpha.
// Only entries that some texel uses count, so 153 and 20 with index 1 throughout give 20. Equal
// end points select the six-entry palette, where 0 and 0 can still give 255 through index 7.
const Dxt5Case kDxt5Cases[] = {
    // Eight-entry palette (a0 > a1): the end points and six between.
    { "EightEntryFirstEndPoint", 153, 20, 1, 0, 153 },
    { "EightEntrySecondEndPointOnly", 153, 20, 1, 1, 20 },
    { "EightEntryInterpolatedRoundedUp", 100, 0, 1, 2, (6 * 100 + 6) / 7 },
    // Six-entry palette (a0 <= a1): index 6 is 0 and index 7 is 255.
    { "SixEntryFullByIndexSeven", 0, 0, 6, 7, 255 },
    { "SixEntryZeroByIndexSix", 0, 0, 6, 6, 0 },
    { "ConstantZeroBlock", 0, 0, 0, 0, 0 },
    { "SixEntryUpperEndPoint", 10, 30, 0, 1, 30 },
};

class Dxt5Alpha : public TextureAlpha, public testing::WithParamInterface<Dxt5Case> { };

TEST_P(Dxt5Alpha, ReadsTheEntriesTheBlockUses)
{
    const Dxt5Case& c = GetParam();
    unsigned indices[16];
    for (unsigned& i : indices)
        i = c.index;
    // Must follow the loop, which fills all sixteen entries including this one.
    indices[0] = c.first;
    IDirect3DTexture9* texture = Make(D3DFMT_DXT5, 4, { Dxt5Block(c.a0, c.a1, indices) });
    ASSERT_NE(texture, nullptr);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    EXPECT_EQ(LargestSurfaceAlpha(surface), c.largest);
    // GetSurfaceLevel handed out a reference of its own, so the surface is released as well as the
    // texture.
    surface->Release();
    texture->Release();
}

INSTANTIATE_TEST_SUITE_P(Draws, Dxt5Alpha, testing::ValuesIn(kDxt5Cases),
    [](const testing::TestParamInfo<Dxt5Case>& info) { return std::string(info.param.name); });

// Every level counts: a smaller level can hold a larger alpha than the top.
TEST_F(TextureAlpha, TheLargestOverAllLevelsAndNoneForFormatsWithoutAlpha)
{
    std::vector<uint8_t> top(8 * 8 * 4, 0);
    // An A8R8G8B8 texel lies in memory as blue, green, red, alpha, so the alpha is the fourth byte
    // of each texel.
    for (size_t i = 3; i < top.size(); i += 4)
        top[i] = 30;
    std::vector<uint8_t> second(4 * 4 * 4, 0);
    // Texel 5 of the 4x4 level, in its second row and second column, is the single one with alpha
    // 90; the top level reaches only 30.
    second[4 * 5 + 3] = 90;
    IDirect3DTexture9* levels = Make(D3DFMT_A8R8G8B8, 8, { top, second });
    // The bytes are zero, but X8 is not alpha: reading it as such would give 0 and make an opaque
    // texture look invisible.
    IDirect3DTexture9* opaque = Make(D3DFMT_X8R8G8B8, 4, { std::vector<uint8_t>(4 * 4 * 4, 0) });
    IDirect3DTexture9* dxt1 = Make(D3DFMT_DXT1, 4, { std::vector<uint8_t>(8, 0) });
    ASSERT_TRUE(levels && opaque && dxt1);

    CTextureAlphaCache cache;
    EXPECT_EQ(cache.LargestAlpha(levels), 90u);
    EXPECT_EQ(cache.LargestAlpha(opaque), 255u) << "no alpha reads as 1";
    EXPECT_EQ(cache.LargestAlpha(dxt1), 255u) << "one-bit alpha is not read";
    EXPECT_EQ(cache.LargestAlpha(nullptr), 255u) << "a missing texture samples as opaque";

    // The cache holds its texture: the answer stays tied to that object.
    levels->AddRef();
    // Three references exist at this point: the test's own, the cache's and the one just added.
    // Releasing that one leaves 2, which shows that the cache holds one.
    EXPECT_EQ(levels->Release(), 2u);
    cache.Clear();
    // Reaches 0 only because Clear gave up the cache's reference first; the test's own is then the
    // last.
    EXPECT_EQ(levels->Release(), 0u);
    opaque->Release();
    dxt1->Release();
}

} // namespace
