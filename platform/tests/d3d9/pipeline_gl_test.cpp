// The fixed-function pipeline on the OpenGL device, probed pixel by pixel:
// fog, texture-stage operations, lights, alpha test and blending, stencil.
#include "gl_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

using namespace d3d9test;

namespace {

// Works for any case type with a name member and gives each parameterised test its suffix. Names
// must be unique within a suite.
template <typename T> std::string CaseName(const ::testing::TestParamInfo<T>& info)
{
    return info.param.name;
}

// For the A8R8G8B8 pixels read back here, a shift of 16 gives red, 8 green, 0 blue and 24 alpha.
int Channel(uint32_t c, int shift)
{
    return int((c >> shift) & 255);
}

// A quad facing the camera at view depth z, spanning [-h, h] in x and y.
struct NormalColorVertex {
    // The fields must stay in the order the vertex format below implies: position, normal,
    // diffuse, specular. That makes 12 + 12 + 4 + 4 = 32 bytes, and the draw call passes this size
    // as the stride.
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR color;
    D3DCOLOR specular;
};
constexpr DWORD kNormalColorFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;

} // namespace

class PipelineTest : public GLDeviceTest {
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the lines below would go on with a device that may not exist.
        if (HasFatalFailure())
            return;
        // A right angle of view and a square aspect make the visible area at depth z run from -z
        // to z, so a quad of half size 10 at depth 10 just fills the view.
        const D3DMATRIX proj = Perspective(3.14159265f / 2.0f, 1.0f, 1.0f, 100.0f);
        device_->SetTransform(D3DTS_PROJECTION, &proj);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    }

    // The corners go top-left, top-right, bottom-left, bottom-right, which is clockwise on screen
    // and so survives Direct3D's default culling. The view looks along +z, so a normal of (0, 0,
    // -1) faces the camera. The caller must have begun the scene.
    void DrawFacingQuad(float z, float h, D3DCOLOR color, D3DCOLOR specular = 0)
    {
        const NormalColorVertex v[4] = {
            { -h, h, z, 0, 0, -1, color, specular },
            { h, h, z, 0, 0, -1, color, specular },
            { -h, -h, z, 0, 0, -1, color, specular },
            { h, -h, z, 0, 0, -1, color, specular },
        };
        device_->SetFVF(kNormalColorFvf);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(NormalColorVertex)), D3D_OK);
    }

    // Reads the whole back buffer for one pixel, and must be called after EndScene so that the
    // drawing is complete.
    uint32_t Centre()
    {
        auto px = ReadBackBuffer();
        return At(px, kSize / 2, kSize / 2);
    }
};

// ---- fog ----

struct FogCase {
    const char* name;
    // Vertex and table fog are chosen separately. All but one of the cases leave one of them at
    // none; the last sets both to see which one counts.
    DWORD vertexMode, tableMode;
    bool range;
    float start, end, density;
    float quadHalf; // the quad's half size at depth 10
    int expected; // grey level of a white quad fogged towards black
};

class Fog : public PipelineTest, public ::testing::WithParamInterface<FogCase> { };

TEST_P(Fog, FactorMatchesTheMode)
{
    const FogCase& c = GetParam();
    // With lighting off, the white vertex colour reaches the fog stage unchanged. Blending white
    // towards black then makes the grey level the fog factor times 255.
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000);
    device_->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertexMode);
    device_->SetRenderState(D3DRS_FOGTABLEMODE, c.tableMode);
    device_->SetRenderState(D3DRS_RANGEFOGENABLE, c.range);
    // Start, end and density are floats handed over as their bit patterns, since render states are
    // DWORDs. A plain integer conversion would give the wrong value.
    device_->SetRenderState(D3DRS_FOGSTART, F2DW(c.start));
    device_->SetRenderState(D3DRS_FOGEND, F2DW(c.end));
    device_->SetRenderState(D3DRS_FOGDENSITY, F2DW(c.density));
    device_->BeginScene();
    DrawFacingQuad(10.0f, c.quadHalf, 0xFFFFFFFF);
    device_->EndScene();
    const uint32_t p = Centre();
    // Red and blue are both compared, so a result that is right in one channel but not grey still
    // fails.
    EXPECT_NEAR(Channel(p, 16), c.expected, 3) << std::hex << p;
    EXPECT_NEAR(Channel(p, 0), c.expected, 3) << std::hex << p;
}

// Linear fog is (end - depth) / (end - start): (20 - 10) / 20 = 0.5, or 128. Exponential is
// e^-(0.1 * 10) = 0.368, or 94. With range, each corner is sqrt(300) = 17.32 away, so (20 - 17.32)
// / 20 = 0.134, or 34. The factor is computed at the corners and interpolated, so the centre shows
// 34 as well. In the last case table fog gives (40 - 10) / 40 = 0.75, or 191, where the vertex
// mode would give 94.
INSTANTIATE_TEST_SUITE_P(Modes, Fog,
    ::testing::Values(FogCase { "VertexLinear", D3DFOG_LINEAR, D3DFOG_NONE, false, 0.0f, 20.0f, 0.0f, 1.0f, 128 },
        FogCase { "VertexExp", D3DFOG_EXP, D3DFOG_NONE, false, 0.0f, 0.0f, 0.1f, 1.0f, 94 }, // e^-1
        FogCase { "VertexExp2", D3DFOG_EXP2, D3DFOG_NONE, false, 0.0f, 0.0f, 0.05f, 1.0f, 199 }, // e^-0.25
        // Corners at (+-10, +-10, 10): range 17.32 instead of depth 10.
        FogCase { "VertexLinearRange", D3DFOG_LINEAR, D3DFOG_NONE, true, 0.0f, 20.0f, 0.0f, 10.0f, 34 },
        FogCase { "VertexLinearNoRange", D3DFOG_LINEAR, D3DFOG_NONE, false, 0.0f, 20.0f, 0.0f, 10.0f, 128 },
        // Table fog with a perspective projection uses eye depth.
        FogCase { "TableLinear", D3DFOG_NONE, D3DFOG_LINEAR, false, 0.0f, 20.0f, 0.0f, 1.0f, 128 },
        FogCase { "TableExp", D3DFOG_NONE, D3DFOG_EXP, false, 0.0f, 0.0f, 0.1f, 1.0f, 94 },
        FogCase { "TableWinsOverVertex", D3DFOG_EXP, D3DFOG_LINEAR, false, 0.0f, 40.0f, 0.1f, 1.0f, 191 }),
    CaseName<FogCase>);

// With fog ending at depth 1, a quad at depth 10 would be wholly fogged if fog were on. An
// unchanged white shows that a mode and a distance alone do not enable it.
TEST_F(PipelineTest, FogOffLeavesColour)
{
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device_->SetRenderState(D3DRS_FOGEND, F2DW(1.0f));
    device_->BeginScene();
    DrawFacingQuad(10.0f, 1.0f, 0xFFFFFFFF);
    device_->EndScene();
    EXPECT_EQ(Rgb(Centre()), 0xFFFFFFu);
}

TEST_F(PipelineTest, PreTransformedVerticesTakeFogFromSpecularAlpha)
{
    struct V {
        float x, y, z, rhw;
        D3DCOLOR diffuse, specular;
    };
    const D3DCOLOR spec = 0x40000000; // fog factor 64/255
    // Direct3D 9 puts pixel centres at whole coordinates, so a rectangle from -0.5 to kSize - 0.5
    // covers each pixel of the target exactly.
    const V v[4] = { { -0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, spec }, { kSize - 0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, spec },
        { -0.5f, kSize - 0.5f, 0.5f, 1, 0xFFFFFFFF, spec }, { kSize - 0.5f, kSize - 0.5f, 0.5f, 1, 0xFFFFFFFF, spec } };
    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000);
    device_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR); // ignored for pre-transformed vertices
    device_->BeginScene();
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    device_->EndScene();
    // White fogged towards black by 64/255 leaves 64 in each channel.
    EXPECT_NEAR(Channel(Centre(), 8), 64, 2);
}

// ---- texture-stage operations ----

struct StageCase {
    const char* name;
    // The third argument, arg0, matters only to the multiply-add and lerp operations. The other
    // cases fill it with the current colour.
    DWORD op, arg1, arg2, arg0;
    // Expected red channel and alpha from the inputs (0..1), per Direct3D's formulas.
    std::function<float(float d, float t, float f, float da, float ta, float fa)> red;
};

class StageOp : public GLDeviceTest, public ::testing::WithParamInterface<StageCase> { };

TEST_P(StageOp, CombinesItsArguments)
{
    // 1. A 4x4 texture of one colour. 2. A screen quad with a diffuse colour.
    // 3. Stage 0 with the case's operation on colour and alpha. 4. Probe.
    const StageCase& c = GetParam();
    // The reds are 0x80, 0x40 and 0x20, so an operation that reads the wrong argument gives a
    // visibly different red. These values are repeated as fractions in the call to the case's
    // formula below and in the dot product case, and all three places must change together.
    const D3DCOLOR diffuse = 0x80804020, texel = 0x40408010, factor = 0xC0202020;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    // The rows below are found by stepping the pitch in bytes before casting to pixels, as the
    // pitch need not be 4 * 4 bytes.
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel;
    tex->UnlockRect(0);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->SetTexture(0, tex);
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    // Colour and alpha get the same operation. The alpha arguments drop the alpha-replicate flag,
    // which turns a colour argument into its alpha and has no use where alpha is already being
    // read. Spelling out the first pair fixes the type for the other entries.
    for (auto [type, value] : { std::pair { D3DTSS_COLOROP, c.op }, { D3DTSS_COLORARG1, c.arg1 },
             { D3DTSS_COLORARG2, c.arg2 }, { D3DTSS_COLORARG0, c.arg0 }, { D3DTSS_ALPHAOP, c.op },
             { D3DTSS_ALPHAARG1, c.arg1 & ~DWORD(D3DTA_ALPHAREPLICATE) },
             { D3DTSS_ALPHAARG2, c.arg2 & ~DWORD(D3DTA_ALPHAREPLICATE) },
             { D3DTSS_ALPHAARG0, c.arg0 & ~DWORD(D3DTA_ALPHAREPLICATE) } })
        device_->SetTextureStageState(0, type, value);
    const RhwTexVertex v[4]
        = { { -0.5f, -0.5f, 0.5f, 1, diffuse, 0, 0 }, { kSize - 0.5f, -0.5f, 0.5f, 1, diffuse, 1, 0 },
              { -0.5f, kSize - 0.5f, 0.5f, 1, diffuse, 0, 1 }, { kSize - 0.5f, kSize - 0.5f, 0.5f, 1, diffuse, 1, 1 } };
    device_->SetFVF(kRhwTexFvf);
    device_->BeginScene();
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
    device_->EndScene();
    auto px = ReadBackBuffer();
    const uint32_t p = At(px, 32, 32);
    // The formulas work on unbounded floats, so their result is clamped the way a stage saturates
    // its output. Modulate gives 0.502 * 0.251 = 0.126, which times 255 and rounded is 32.
    const float red = std::clamp(
        c.red(0x80 / 255.f, 0x40 / 255.f, 0x20 / 255.f, 0x80 / 255.f, 0x40 / 255.f, 0xC0 / 255.f), 0.0f, 1.0f);
    EXPECT_NEAR(Channel(p, 16), int(red * 255.0f + 0.5f), 3) << std::hex << p;
    tex->Release();
}

// Subtract takes its arguments the other way round, because it computes arg1 - arg2: 0x80 - 0x40
// leaves 0x40, where the usual order would clamp to zero. At stage 0 the current colour is the
// diffuse colour, so BlendCurrentAlpha expects the diffuse alpha. Multiply-add is arg0 + arg1 *
// arg2 = 0.125 + 0.126, about 64. Lerp weighs arg1 by arg0: 0.125 * 0.251 + 0.875 * 0.502 = 0.470,
// or 120.
INSTANTIATE_TEST_SUITE_P(Operations, StageOp,
    ::testing::Values(StageCase { "SelectArg1", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
                          [](float, float t, float, float, float, float) { return t; } },
        StageCase { "SelectArg2", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float, float, float, float, float) { return d; } },
        StageCase { "Modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float) { return d * t; } },
        StageCase { "Modulate2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float) { return 2 * d * t; } },
        StageCase { "Modulate4x", D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float) { return 4 * d * t; } },
        StageCase { "Add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float) { return d + t; } },
        StageCase { "AddSigned", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float) { return d + t - 0.5f; } },
        StageCase { "AddSigned2x", D3DTOP_ADDSIGNED2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float) { return 2 * (d + t - 0.5f); } },
        StageCase { "Subtract", D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float) { return d - t; } },
        StageCase { "AddSmooth", D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float) { return d + t - d * t; } },
        StageCase { "BlendDiffuseAlpha", D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_CURRENT,
            [](float, float t, float f, float da, float, float) { return t * da + f * (1 - da); } },
        StageCase { "BlendTextureAlpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTA_CURRENT,
            [](float d, float, float f, float, float ta, float) { return d * ta + f * (1 - ta); } },
        StageCase { "BlendFactorAlpha", D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float, float fa) { return t * fa + d * (1 - fa); } },
        StageCase { "BlendCurrentAlpha", D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_CURRENT,
            [](float, float t, float f, float da, float, float) { return t * da + f * (1 - da); } },
        StageCase { "BlendTextureAlphaPm", D3DTOP_BLENDTEXTUREALPHAPM, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTA_CURRENT,
            [](float d, float, float f, float, float ta, float) { return d + f * (1 - ta); } },
        StageCase { "ModulateAlphaAddColor", D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float ta, float) { return t + ta * d; } },
        StageCase { "ModulateColorAddAlpha", D3DTOP_MODULATECOLOR_ADDALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float d, float t, float, float, float ta, float) { return t * d + ta; } },
        StageCase { "ModulateInvAlphaAddColor", D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE,
            D3DTA_CURRENT, [](float d, float t, float, float, float ta, float) { return (1 - ta) * d + t; } },
        StageCase { "ModulateInvColorAddAlpha", D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE,
            D3DTA_CURRENT, [](float d, float t, float, float, float ta, float) { return (1 - t) * d + ta; } },
        StageCase { "DotProduct3", D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float, float, float, float, float, float) {
                // (t-0.5)*2 . (d-0.5)*2 over r, g, b
                const float t[3] = { 0x40 / 255.f, 0x80 / 255.f, 0x10 / 255.f },
                            d[3] = { 0x80 / 255.f, 0x40 / 255.f, 0x20 / 255.f };
                // The operation sums over red, green and blue, but the parameters carry only red
                // and alpha, so the colours are written out here. Red and green each add about
                // -0.002 and blue adds 0.655. The sum, 0.651, is expected in every channel, which
                // is about 166 in red.
                float s = 0;
                for (int i = 0; i < 3; ++i)
                    s += (t[i] - 0.5f) * 2 * (d[i] - 0.5f) * 2;
                return s;
            } },
        StageCase { "MultiplyAdd", D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR,
            [](float d, float t, float f, float, float, float) { return f + t * d; } },
        StageCase { "Lerp", D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR,
            [](float d, float t, float f, float, float, float) { return f * t + (1 - f) * d; } },
        StageCase { "FactorArgument", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTA_CURRENT,
            [](float, float, float f, float, float, float) { return f; } },
        StageCase { "ComplementModifier", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE,
            D3DTA_CURRENT, [](float, float t, float, float, float, float) { return 1 - t; } },
        StageCase { "AlphaReplicateModifier", D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE,
            D3DTA_CURRENT, [](float, float, float, float, float, float fa) { return fa; } }),
    CaseName<StageCase>);

// A texture of one level and one of two (level 1 another colour) drawn in
// turn at half their size through one sampler state with point mip
// filtering: each draw samples the level its own texture has.
TEST_F(GLDeviceTest, TexturesOfOtherLevelCountsTakeTheirOwnMipFiltering)
{
    // Builds an 8x8 texture with exactly one level per colour given, each level filled with its
    // own colour. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    const auto make = [&](std::initializer_list<D3DCOLOR> levels) {
        IDirect3DTexture9* tex = nullptr;
        EXPECT_EQ(device_->CreateTexture(8, 8, UINT(levels.size()), 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr),
            D3D_OK);
        UINT level = 0;
        for (const D3DCOLOR c : levels) {
            D3DLOCKED_RECT lr;
            EXPECT_EQ(tex->LockRect(level, &lr, nullptr, 0), D3D_OK);
            // Each level halves the edge: 8 for level 0 and 4 for level 1.
            const UINT edge = 8u >> level;
            for (UINT y = 0; y < edge; ++y)
                for (UINT x = 0; x < edge; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = c;
            tex->UnlockRect(level++);
        }
        return tex;
    };
    IDirect3DTexture9* one = make({ 0xFFFF0000 });
    IDirect3DTexture9* two = make({ 0xFF00FF00, 0xFF0000FF });
    IDirect3DTexture9* other = make({ 0xFFFFFF00, 0xFFFF00FF }); // the same shape as `two`
    // Point filtering throughout means a pixel shows one level's pure colour, so a wrong level
    // cannot pass as a blend of two.
    for (auto [type, value] : { std::pair { D3DSAMP_MINFILTER, D3DTEXF_POINT }, { D3DSAMP_MAGFILTER, D3DTEXF_POINT },
             { D3DSAMP_MIPFILTER, D3DTEXF_POINT } })
        device_->SetSamplerState(0, type, value);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetFVF(kRhwTexFvf);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    struct Draw {
        IDirect3DTexture9* texture;
        D3DCOLOR expected;
    };
    // The order makes carried-over state visible. The one-level texture is drawn again after the
    // two-level one and must still give its only level, red, and two textures of the same shape
    // follow each other's settings with different colours. The two-level textures are expected to
    // show level 1.
    const Draw draws[]
        = { { one, 0xFF0000 }, { two, 0x0000FF }, { one, 0xFF0000 }, { other, 0xFF00FF }, { two, 0x0000FF } };
    device_->BeginScene();
    // The squares start at x = 4, 12, 20, 28 and 36 and are four pixels wide, so they never touch.
    // The probe at 5 + 8 * i is the second pixel of each: for i = 2 the square covers 20 to 23 and
    // the probe reads 21.
    for (size_t i = 0; i < std::size(draws); ++i) {
        // A 4x4 square mapping the 8x8 texture: level 1.
        const float x = 4.0f + 8.0f * float(i) - 0.5f, y = 4.0f - 0.5f;
        const RhwTexVertex v[4] = { { x, y, 0.5f, 1, 0xFFFFFFFF, 0, 0 }, { x + 4, y, 0.5f, 1, 0xFFFFFFFF, 1, 0 },
            { x, y + 4, 0.5f, 1, 0xFFFFFFFF, 0, 1 }, { x + 4, y + 4, 0.5f, 1, 0xFFFFFFFF, 1, 1 } };
        device_->SetTexture(0, draws[i].texture);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
    }
    device_->EndScene();
    const auto px = ReadBackBuffer();
    for (size_t i = 0; i < std::size(draws); ++i)
        EXPECT_EQ(Rgb(At(px, UINT(5 + 8 * i), 5)), draws[i].expected) << "draw " << i;
    // A bound texture is referenced by the device, so it is unbound before the test gives up its
    // own references.
    device_->SetTexture(0, nullptr);
    for (IDirect3DTexture9* t : { one, two, other })
        t->Release();
}

TEST_F(GLDeviceTest, SecondStageWorksOnTheFirstStageResult)
{
    // Stage 0 selects the diffuse colour, stage 1 modulates it with the factor, stage 2 is disabled.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    // A factor of 0x80 halves each channel: 0xFF becomes 0x80 and 0x80 becomes 0x40, so 0xFF8000
    // turns into 0x804000. Had stage 1 not read stage 0's result, the halved orange would not
    // appear.
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF808080);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    FullQuad(0xFFFF8000);
    device_->EndScene();
    auto px = ReadBackBuffer();
    EXPECT_TRUE(Near(At(px, 5, 5), 0x804000)) << std::hex << At(px, 5, 5);
}

// ---- lights ----

struct LightCase {
    const char* name;
    D3DLIGHT9 light;
    // A disabled light is still set on the device, so those cases also show that setting a light
    // does not turn it on.
    bool enable;
    D3DCOLOR ambient; // D3DRS_AMBIENT
    D3DMATERIAL9 material;
    bool vertexColour; // diffuse from the vertex (DIFFUSEMATERIALSOURCE COLOR1) instead of the material
    uint32_t expected;
};

// Builds a light from the values that vary between cases. Everything not assigned stays zero,
// which includes specular, ambient and the quadratic attenuation, so brightness at distance d is 1
// / (a0 + a1 * d).
D3DLIGHT9 Light(
    D3DLIGHTTYPE type, D3DVECTOR pos, D3DVECTOR dir, float range, float a0, float a1, float theta = 0, float phi = 0)
{
    D3DLIGHT9 l {};
    l.Type = type;
    // The channels differ so that swapped or dropped ones show up. At full strength on a white
    // material this light gives 0xFF8040.
    l.Diffuse = { 1.0f, 0.5f, 0.25f, 1.0f };
    l.Position = pos;
    l.Direction = dir;
    l.Range = range;
    l.Attenuation0 = a0;
    l.Attenuation1 = a1;
    // Both cone angles are full angles in radians: with phi at 1.0 the outer cone reaches 0.5 to
    // each side of the direction.
    l.Theta = theta;
    l.Phi = phi;
    l.Falloff = 1.0f;
    return l;
}

// Ambient, emissive and specular stay zero, so whatever appears on the quad comes from the diffuse
// term alone.
D3DMATERIAL9 WhiteDiffuse()
{
    D3DMATERIAL9 m {};
    m.Diffuse = { 1, 1, 1, 1 };
    return m;
}

class Lighting : public PipelineTest, public ::testing::WithParamInterface<LightCase> { };

TEST_P(Lighting, LightsTheFacingQuad)
{
    const LightCase& c = GetParam();
    device_->SetRenderState(D3DRS_LIGHTING, TRUE);
    device_->SetRenderState(D3DRS_AMBIENT, c.ambient);
    device_->SetRenderState(D3DRS_COLORVERTEX, c.vertexColour);
    // The vertex colour is named as the diffuse source in every case, but this takes effect only
    // while D3DRS_COLORVERTEX is on. The case's flag therefore switches between the red vertex
    // colour and the material.
    device_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    device_->SetMaterial(&c.material);
    device_->SetLight(0, &c.light);
    device_->LightEnable(0, c.enable);
    device_->BeginScene();
    // The quad is tiny compared with its depth because lighting is worked out at the corners. At
    // half size 0.05 and depth 5, each corner sees a point or spot light almost straight on, so
    // the centre matches the value on the axis.
    DrawFacingQuad(5.0f, 0.05f, 0xFFFF0000);
    device_->EndScene();
    const uint32_t p = Centre();
    EXPECT_TRUE(Near(Rgb(p), c.expected, 3)) << std::hex << p << " expected " << c.expected;
}

// The quad's normal faces the camera, so a light along +z hits it fully. At 60 degrees the cosine
// is 0.5, which halves 0xFF8040 to 0x804020. The longer direction is the same vector times four
// and must give the same result, as it would be far too bright if it were not normalised.
// PointOutOfRange has a range of 4 against a depth of 5. With the red vertex colour, only the
// light's red survives.
INSTANTIATE_TEST_SUITE_P(Types, Lighting,
    ::testing::Values(
        LightCase { "Directional", Light(D3DLIGHT_DIRECTIONAL, { 0, 0, 0 }, { 0, 0, 1 }, 0, 0, 0), true, 0, WhiteDiffuse(),
            false, 0xFF8040 },
        LightCase { "DirectionalAt60Degrees", Light(D3DLIGHT_DIRECTIONAL, { 0, 0, 0 }, { 0, 0.8660254f, 0.5f }, 0, 0, 0),
            true, 0, WhiteDiffuse(), false, 0x804020 },
        // A direction is a direction whatever its length.
        LightCase { "DirectionalAt60DegreesFourTimesAsLong",
            Light(D3DLIGHT_DIRECTIONAL, { 0, 0, 0 }, { 0, 3.4641016f, 2.0f }, 0, 0, 0), true, 0, WhiteDiffuse(), false,
            0x804020 },
        LightCase { "DisabledLight", Light(D3DLIGHT_DIRECTIONAL, { 0, 0, 0 }, { 0, 0, 1 }, 0, 0, 0), false, 0,
            WhiteDiffuse(), false, 0x000000 },
        LightCase { "Point", Light(D3DLIGHT_POINT, { 0, 0, 0 }, { 0, 0, 0 }, 100, 1, 0), true, 0, WhiteDiffuse(), false,
            0xFF8040 },
        LightCase { "PointAttenuated", Light(D3DLIGHT_POINT, { 0, 0, 0 }, { 0, 0, 0 }, 100, 1, 0.2f), true, 0,
            WhiteDiffuse(), false, 0x804020 }, // 1 / (1 + 0.2 * 5)
        LightCase { "PointOutOfRange", Light(D3DLIGHT_POINT, { 0, 0, 0 }, { 0, 0, 0 }, 4, 1, 0), true, 0, WhiteDiffuse(),
            false, 0x000000 },
        LightCase { "SpotInsideCone", Light(D3DLIGHT_SPOT, { 0, 0, 0 }, { 0, 0, 1 }, 100, 1, 0, 0.5f, 1.0f), true, 0,
            WhiteDiffuse(), false, 0xFF8040 },
        LightCase { "SpotFacingAway", Light(D3DLIGHT_SPOT, { 0, 0, 0 }, { 0, 0, -1 }, 100, 1, 0, 0.5f, 1.0f), true, 0,
            WhiteDiffuse(), false, 0x000000 },
        // 0.6 radians off the quad, outside the outer cone (0.5), the
        // direction three times as long as a unit.
        LightCase { "SpotMissingTheQuadByALongDirection",
            Light(D3DLIGHT_SPOT, { 0, 0, 0 }, { 0, 1.6939274f, 2.4760068f }, 100, 1, 0, 0.5f, 1.0f), true, 0,
            WhiteDiffuse(), false, 0x000000 },
        LightCase { "GlobalAmbient", Light(D3DLIGHT_DIRECTIONAL, { 0, 0, 0 }, { 0, 0, 1 }, 0, 0, 0), false, 0x00404040,
            [] {
                D3DMATERIAL9 m {};
                // The light is off here, so only global ambient times this colour remains: 0x40 *
                // 0.5 = 0x20 in green and 0x40 in the other channels, hence 0x402040.
                m.Ambient = { 1, 0.5f, 1, 1 };
                return m;
            }(),
            false, 0x402040 },
        LightCase { "Emissive", Light(D3DLIGHT_DIRECTIONAL, { 0, 0, 0 }, { 0, 0, 1 }, 0, 0, 0), false, 0,
            [] {
                D3DMATERIAL9 m {};
                // Emission needs no light: 0.25, 0.5 and 1 come out directly as 0x40, 0x80 and
                // 0xFF.
                m.Emissive = { 0.25f, 0.5f, 1, 1 };
                return m;
            }(),
            false, 0x4080FF },
        LightCase { "DiffuseFromVertexColour", Light(D3DLIGHT_DIRECTIONAL, { 0, 0, 0 }, { 0, 0, 1 }, 0, 0, 0), true, 0,
            WhiteDiffuse(), true, 0xFF0000 }),
    CaseName<LightCase>);

TEST_F(PipelineTest, SpecularAddsOnlyWhenEnabled)
{
    D3DLIGHT9 l = Light(D3DLIGHT_DIRECTIONAL, { 0, 0, 0 }, { 0, 0, 1 }, 0, 0, 0);
    // With no diffuse light, any green on the quad can only be the specular highlight.
    l.Diffuse = { 0, 0, 0, 0 };
    l.Specular = { 0, 1, 0, 1 };
    D3DMATERIAL9 m {};
    m.Specular = { 1, 1, 1, 1 };
    // The light shines straight at the quad from the camera's side, so the halfway vector lines up
    // with the normal. One raised to any power is still one, so the highlight is at full strength.
    m.Power = 10.0f;
    device_->SetMaterial(&m);
    device_->SetLight(0, &l);
    device_->LightEnable(0, TRUE);
    // With vertex colours on, the specular material would by default come from the vertex's
    // specular colour, which DrawFacingQuad leaves at zero, and the highlight would vanish in both
    // passes.
    device_->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    for (BOOL on : { FALSE, TRUE }) {
        device_->SetRenderState(D3DRS_SPECULARENABLE, on);
        // Cleared on each pass so that the second result owes nothing to the first.
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device_->BeginScene();
        DrawFacingQuad(5.0f, 0.05f, 0xFFFFFFFF);
        device_->EndScene();
        // The green channel is expected near 0 or near 255, so any threshold between them tells
        // the two apart without depending on exact rounding.
        EXPECT_EQ(Channel(Centre(), 8) > 200, on != FALSE) << "specular " << on;
    }
}

// ---- alpha test and blending ----

struct BlendCase {
    const char* name;
    // Applied in order over the device's defaults; a state that is not listed keeps its default
    // value.
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
    D3DCOLOR source; // quad colour over a background of 0xFF204080
    uint32_t expected;
};

class AlphaAndBlend : public GLDeviceTest, public ::testing::WithParamInterface<BlendCase> { };

TEST_P(AlphaAndBlend, CombinesWithTheBackground)
{
    const BlendCase& c = GetParam();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204080, 1.0f, 0);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Alpha is routed from the vertex explicitly, because both the alpha test and the blend
    // factors depend on the alpha that leaves the stages.
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (auto [s, v] : c.states)
        device_->SetRenderState(s, v);
    device_->BeginScene();
    FullQuad(c.source);
    device_->EndScene();
    auto px = ReadBackBuffer();
    EXPECT_TRUE(Near(Rgb(At(px, 7, 7)), c.expected)) << std::hex << At(px, 7, 7);
}

// The first two cases sit on either side of the reference: 0x80 is not greater than 0x80, while
// 0x81 is. Source alpha 0x80 over the background gives red 255 * 0.502 + 32 * 0.498 = 144, or
// 0x90. Reverse subtract is background minus source, so 0x20 - 0x10 = 0x10. BothSrcAlpha sets no
// destination factor yet expects the ordinary alpha-blend result, because that source mode implies
// the inverse factor. Writing red alone leaves the background's 0x40 and 0x80 in place.
INSTANTIATE_TEST_SUITE_P(States, AlphaAndBlend,
    ::testing::Values(
        BlendCase { "AlphaTestGreaterRejectsEqual",
            { { D3DRS_ALPHATESTENABLE, TRUE }, { D3DRS_ALPHAFUNC, D3DCMP_GREATER }, { D3DRS_ALPHAREF, 0x80 } },
            0x80FFFFFF, 0x204080 },
        BlendCase { "AlphaTestGreaterKeepsAbove",
            { { D3DRS_ALPHATESTENABLE, TRUE }, { D3DRS_ALPHAFUNC, D3DCMP_GREATER }, { D3DRS_ALPHAREF, 0x80 } },
            0x81FFFFFF, 0xFFFFFF },
        BlendCase { "AlphaTestGreaterZeroRejectsTransparent",
            { { D3DRS_ALPHATESTENABLE, TRUE }, { D3DRS_ALPHAFUNC, D3DCMP_GREATER }, { D3DRS_ALPHAREF, 0 } }, 0x00FFFFFF,
            0x204080 },
        BlendCase { "AlphaTestOffKeepsAll", { { D3DRS_ALPHAFUNC, D3DCMP_NEVER } }, 0x00FFFFFF, 0xFFFFFF },
        BlendCase { "SrcAlphaInvSrcAlpha",
            { { D3DRS_ALPHABLENDENABLE, TRUE }, { D3DRS_SRCBLEND, D3DBLEND_SRCALPHA },
                { D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA } },
            0x80FFFFFF, 0x90A0C0 },
        BlendCase { "ZeroOneKeepsTheBackground",
            { { D3DRS_ALPHABLENDENABLE, TRUE }, { D3DRS_SRCBLEND, D3DBLEND_ZERO }, { D3DRS_DESTBLEND, D3DBLEND_ONE } },
            0xFFFFFFFF, 0x204080 },
        BlendCase { "OneOneAdds",
            { { D3DRS_ALPHABLENDENABLE, TRUE }, { D3DRS_SRCBLEND, D3DBLEND_ONE }, { D3DRS_DESTBLEND, D3DBLEND_ONE } },
            0xFF101010, 0x305090 },
        BlendCase { "ReverseSubtract",
            { { D3DRS_ALPHABLENDENABLE, TRUE }, { D3DRS_SRCBLEND, D3DBLEND_ONE }, { D3DRS_DESTBLEND, D3DBLEND_ONE },
                { D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT } },
            0xFF101010, 0x103070 },
        BlendCase { "BothSrcAlpha", { { D3DRS_ALPHABLENDENABLE, TRUE }, { D3DRS_SRCBLEND, D3DBLEND_BOTHSRCALPHA } },
            0x80FFFFFF, 0x90A0C0 },
        BlendCase {
            "ColorWriteRedOnly", { { D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED } }, 0xFFFFFFFF, 0xFF4080 }),
    CaseName<BlendCase>);

// The alpha test of the texture factor's alpha follows the factor from draw
// to draw: passing, the quad is drawn; failing, nothing.
TEST_F(GLDeviceTest, AnAlphaTestOfTheTextureFactorFollowsTheFactor)
{
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Colour and alpha both come from the factor, so the white passed to the quad never reaches
    // the target and each result depends on the factor alone.
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device_->SetRenderState(D3DRS_ALPHAREF, 0x80);
    // Passing and failing factors alternate, so a test result kept from the previous draw would be
    // caught. 0x81 and 0xFF exceed the reference of 0x80, whereas 0x80 and 0 do not and leave the
    // background 0x204080.
    const struct {
        D3DCOLOR factor;
        uint32_t expected;
    } draws[]
        = { { 0x81FF0000, 0xFF0000 }, { 0x8000FF00, 0x204080 }, { 0xFF0000FF, 0x0000FF }, { 0x00FFFFFF, 0x204080 } };
    for (const auto& d : draws) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204080, 1.0f, 0);
        // The factor is the only state that changes between draws; the alpha test itself was set
        // once before the loop.
        device_->SetRenderState(D3DRS_TEXTUREFACTOR, d.factor);
        device_->BeginScene();
        FullQuad(0xFFFFFFFF);
        device_->EndScene();
        auto px = ReadBackBuffer();
        EXPECT_TRUE(Near(Rgb(At(px, 7, 7)), d.expected)) << std::hex << d.factor << ": " << At(px, 7, 7);
    }
}

TEST_F(GLDeviceTest, ColorWriteMaskKeepsTargetAlpha)
{
    // COLORWRITEENABLE 7 keeps an A8R8G8B8 target's alpha while drawing.
    IDirect3DSurface9* rt = nullptr;
    // The format needs a real alpha channel, since the point is to read the stored alpha back.
    // TRUE makes the surface lockable.
    ASSERT_EQ(
        device_->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
    device_->SetRenderTarget(0, rt);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x40000000, 1.0f, 0);
    // The mask is red 1, green 2 and blue 4; alpha would be 8. The white quad has alpha 0xFF, so
    // the target's 0x40 survives only if the mask holds.
    device_->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device_->BeginScene();
    FullQuad(0xFFFFFFFF);
    device_->EndScene();
    auto px = ReadSurface(rt);
    EXPECT_EQ(At(px, 3, 3), 0x40FFFFFFu);
    IDirect3DSurface9* bb = nullptr;
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    // The back buffer goes back in as the render target before the test drops its reference to its
    // own surface, so the device no longer uses that one.
    device_->SetRenderTarget(0, bb);
    bb->Release();
    rt->Release();
}

// ---- stencil: the shadow-volume forms, on the back buffer and a render target ----

struct StencilCase {
    const char* name;
    // Selects an off-screen texture with its own depth-stencil surface in place of the back
    // buffer. The same picture is expected from both.
    bool renderTarget;
    bool twoSided;
};

class Stencil : public GLDeviceTest, public ::testing::WithParamInterface<StencilCase> { };

TEST_P(Stencil, DepthFailCountsVolumes)
{
    // 1. Clear stencil to 0, depth to 1. 2. An occluder on the left half at depth 0.5.
    // 3. Volume faces at depth 0.7 behind it: a clockwise full-screen quad
    //    increments where it fails depth, a counter-clockwise top-half quad
    //    decrements where it fails depth (two passes with opposite culling,
    //    or one two-sided pass). 4. Show stencil == 1 in white.
    // Expected: left-bottom white, left-top and right not.
    const StencilCase& c = GetParam();
    IDirect3DTexture9* tex = nullptr;
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* ds = nullptr;
    if (c.renderTarget) {
        ASSERT_EQ(device_->CreateTexture(
                      kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
            D3D_OK);
        tex->GetSurfaceLevel(0, &rt);
        ASSERT_EQ(
            device_->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &ds, nullptr),
            D3D_OK);
        device_->SetRenderTarget(0, rt);
        // Colour and depth surfaces are replaced together and have the same size, so depth and
        // stencil values belong to the pixels being drawn.
        device_->SetDepthStencilSurface(ds);
    }
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->BeginScene();
    // Must be drawn while depth writes are still on. Its 0.5 is what the volume faces later fail
    // against; without it they would pass everywhere and count nothing.
    Quad(-0.5f, -0.5f, kSize / 2 - 0.5f, kSize - 0.5f, 0xFF0000FF, 0.5f); // occluder, blue
    // Volume state.
    device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // At depth 0.7 the faces fail against the occluder's 0.5 on the left and pass against the
    // cleared 1.0 on the right. With depth writes off, one face cannot affect the test of the
    // next.
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Zero times the source plus one times the target leaves the colour as it was, so the volume
    // faces change only the stencil.
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    // Counting does not use the reference, as the function is ALWAYS and the operations only step
    // the value. It is set here for the EQUAL test at the end.
    device_->SetRenderState(D3DRS_STENCILREF, 1);
    device_->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    device_->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    device_->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    // The target is square, so w serves as both the right and the bottom edge, while h is the
    // bottom edge of the top half.
    const float z = 0.7f, w = kSize - 0.5f, h = kSize / 2 - 0.5f;
    const RhwVertex front[4]
        = { { -0.5f, -0.5f, z, 1, 0 }, { w, -0.5f, z, 1, 0 }, { -0.5f, w, z, 1, 0 }, { w, w, z, 1, 0 } };
    // Counter-clockwise on screen: top-left, bottom-left, top-right.
    const RhwVertex back[4]
        = { { -0.5f, -0.5f, z, 1, 0 }, { -0.5f, h, z, 1, 0 }, { w, -0.5f, z, 1, 0 }, { w, h, z, 1, 0 } };
    device_->SetFVF(kRhwFvf);
    if (c.twoSided) {
        // Both windings have to be rasterised for a single pass to count in both directions, so
        // culling is off. The plain stencil states then apply to clockwise faces and the CCW ones
        // to counter-clockwise faces.
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
        device_->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INCRSAT);
        device_->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
        device_->SetRenderState(D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP);
        device_->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP);
        device_->SetRenderState(D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_DECRSAT);
        // Incrementing comes first for a reason: the decrement saturates at zero, so drawing the
        // back faces first would leave the top left at 1 in place of 0. The one-sided branch keeps
        // the same order with its two passes.
        device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, front, sizeof(RhwVertex));
        device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, back, sizeof(RhwVertex));
        // Turned off so that the final quad is tested by the plain stencil states alone, whatever
        // its winding.
        device_->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    } else {
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW); // draws the clockwise faces
        device_->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INCRSAT);
        device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, front, sizeof(RhwVertex));
        device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, back, sizeof(RhwVertex));
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW); // draws the counter-clockwise faces
        device_->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_DECRSAT);
        // Both quads are submitted in each pass and culling picks one. This time the front quad is
        // dropped and the back quad decrements.
        device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, front, sizeof(RhwVertex));
        device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, back, sizeof(RhwVertex));
    }
    // Show stencil == 1.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The quad that shows the count must not be rejected by the occluder's depth, and with
    // blending off it replaces the colour outright where the stencil matches.
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // Compares with the reference of 1 set before counting, so only pixels with exactly one net
    // increment turn white.
    device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device_->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    FullQuad(0xFFFFFFFF);
    device_->EndScene();
    auto px = c.renderTarget ? ReadSurface(rt) : ReadBackBuffer();
    // Bottom left is incremented once and turns white. Top left goes to 1 and back to 0, so the
    // occluder's blue remains. On the right the faces pass depth, the stencil stays 0 and the
    // cleared black shows.
    EXPECT_EQ(Rgb(At(px, 8, kSize - 8)), 0xFFFFFFu) << "left bottom: inside one volume";
    EXPECT_EQ(Rgb(At(px, 8, 8)), 0x0000FFu) << "left top: in and out again";
    EXPECT_EQ(Rgb(At(px, kSize - 8, kSize - 8)), 0u) << "right: volume passes depth";
    if (c.renderTarget) {
        rt->Release();
        ds->Release();
        tex->Release();
    }
}

// Covers each pairing of target and stencil form, all held to the same three pixels.
INSTANTIATE_TEST_SUITE_P(Forms, Stencil,
    ::testing::Values(StencilCase { "BackBufferOneSided", false, false },
        StencilCase { "BackBufferTwoSided", false, true }, StencilCase { "RenderTargetOneSided", true, false },
        StencilCase { "RenderTargetTwoSided", true, true }),
    CaseName<StencilCase>);
