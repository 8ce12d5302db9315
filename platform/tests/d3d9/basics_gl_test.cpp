// Clears, pixel placement, depth range, culling and presentation on the
// OpenGL device.
#include "gl_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace d3d9test;

// Draws through the OpenGL-backed Direct3D 9 device and judges it mainly by pixels read back from
// the back buffer or a render target. The parameterised suites take one table row each, set the
// state it names, draw, and compare chosen pixels or scan the whole target. Stencil and depth
// cannot be read that way, so a probe quad turns them into colour first. The later tests create
// their own interface or window, or feed the device made-up monitors and memory figures through
// hooks; those hooks must be undone before the test ends, or later tests would see them.
TEST_F(GLDeviceTest, ClearFillsTheViewportOnly)
{
    // 1. Clear everything blue. 2. Set a viewport on the right half. 3. Clear it red.
    ASSERT_EQ(
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF0000FF, 1.0f, 0), D3D_OK);
    // X, Y, width and height, then the depth range: the viewport starts at column kSize / 2 and is
    // full height. A clear without rectangles is bounded by it.
    D3DVIEWPORT9 vp { kSize / 2, 0, kSize / 2, kSize, 0.0f, 1.0f };
    ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    auto px = ReadBackBuffer();
    EXPECT_EQ(Rgb(At(px, 0, 0)), 0x0000FFu);
    // This column and the next are the two sides of the viewport's left edge, so an edge off by
    // one pixel fails one of the two checks.
    EXPECT_EQ(Rgb(At(px, kSize / 2 - 1, 10)), 0x0000FFu);
    EXPECT_EQ(Rgb(At(px, kSize / 2, 10)), 0xFF0000u);
    EXPECT_EQ(Rgb(At(px, kSize - 1, kSize - 1)), 0xFF0000u);
}

TEST_F(GLDeviceTest, ClearWithRectanglesClearsOnlyThem)
{
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // The right and bottom edges are exclusive: x 4 to 6 and y 8 to 9 cover just pixels (4, 8) and
    // (5, 8). The pixels checked as black below are direct neighbours of those two.
    const D3DRECT r { 4, 8, 6, 9 };
    ASSERT_EQ(device_->Clear(1, &r, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    auto px = ReadBackBuffer();
    EXPECT_EQ(Rgb(At(px, 4, 8)), 0x00FF00u);
    EXPECT_EQ(Rgb(At(px, 5, 8)), 0x00FF00u);
    EXPECT_EQ(Rgb(At(px, 6, 8)), 0u);
    EXPECT_EQ(Rgb(At(px, 4, 9)), 0u);
    EXPECT_EQ(Rgb(At(px, 3, 8)), 0u);
}

TEST_F(GLDeviceTest, ClearRejectsDepthWithoutDepthBufferAndBadArguments)
{
    // A rectangle count of 1 with no array is refused, and so is a clear whose flags name no
    // buffer.
    EXPECT_EQ(device_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Clear(0, nullptr, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // The depth buffer is detached only now, so the two refusals above cannot be due to its
    // absence.
    ASSERT_EQ(device_->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // The colour clear still succeeds, which shows that the refusal before it came from the depth
    // flag and not from the missing surface alone.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
}

// ---- depth and stencil clears keep what the other holds ----

// Each case clears and draws the packed depth-stencil buffer in its own
// order, ends with the depth cleared to 1, and reads the stencil inside the
// 8x8 corner its steps touch and outside it.
struct StencilClearCase {
    const char* name;
    // The steps run in order and `<v>` is a decimal stencil value. The "corner-" step clears
    // through a rectangle and the "draw-" steps go through DrawCorner; the others clear the whole
    // buffer.
    std::vector<std::string> steps; // "zs<v>", "z", "s<v>", "corner-s<v>", "draw-s<v>", "draw-z"
    // The stencil expected after the last step: "zs0", "draw-s7", "z" writes 0 everywhere, then 7
    // in the corner, and the depth clear must leave 7 inside and 0 outside.
    int inside, outside;
};

// Several rows clear the stencil to a value it was already cleared to once. In "zs1", "corner-s3",
// "s1" the last step repeats the first value but still has work to do, because the corner holds 3
// by then; a device that skipped it as redundant would leave 3 inside.
const StencilClearCase kStencilClears[] = {
    { "ADepthClearKeepsAClearedStencil", { "zs5", "draw-z", "z" }, 5, 5 },
    { "ADepthClearKeepsADrawnStencil", { "zs0", "draw-s7", "z" }, 7, 0 },
    { "ADepthClearKeepsAStencilClearedInPart", { "zs0", "corner-s3", "z" }, 3, 0 },
    { "AStencilClearAfterADrawClearsIt", { "zs0", "draw-s7", "s0" }, 0, 0 },
    { "AStencilClearToTheHeldValue", { "zs4", "s4", "z" }, 4, 4 },
    { "AStencilClearToAnotherValue", { "zs4", "s9", "z" }, 9, 9 },
    { "AStencilClearAloneAfterADrawnDepth", { "z", "s6", "draw-z", "z" }, 6, 6 },
    { "AStencilClearedInPartThenWhole", { "zs1", "corner-s3", "s1", "z" }, 1, 1 },
};

class StencilClears : public GLDeviceTest, public ::testing::WithParamInterface<StencilClearCase> {
protected:
    // A quad over the 8x8 corner: the stencil replaced by `stencil`, or
    // with `stencil` below 0 the depth written 0.2.
    void DrawCorner(int stencil)
    {
        // Direct3D writes depth only while the depth test is enabled, so the depth case needs both
        // states on. The stencil case turns both off and leaves the stored depth alone.
        device_->SetRenderState(D3DRS_ZENABLE, stencil < 0 ? D3DZB_TRUE : D3DZB_FALSE);
        device_->SetRenderState(D3DRS_ZWRITEENABLE, stencil < 0);
        // ALWAYS here and for the stencil function makes the quad land whatever the earlier steps
        // left in the buffer.
        device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        device_->SetRenderState(D3DRS_STENCILENABLE, stencil >= 0);
        device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        // The clamp keeps -1 from becoming 0xFFFFFFFF as a DWORD; in that case the stencil test is
        // off and the reference goes unused.
        device_->SetRenderState(D3DRS_STENCILREF, DWORD(std::max(stencil, 0)));
        device_->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFF);
        // With pixel centres on integers, -0.5 to 7.5 covers pixels 0 to 7 on both axes, the same
        // area as the test's corner rectangle. The grey does not matter, since Probe clears the
        // colour before it looks.
        Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF808080, 0.2f);
    }
    // White where the stencil holds `value` and the depth lies beyond 0.9.
    std::vector<uint32_t> Probe(int value)
    {
        // Only the colour is cleared, so the stencil and depth being examined survive.
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        // With depth writes off and KEEP as the stencil operation, a probe changes neither value.
        // The test probes twice and the second call must find what the first one found.
        device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        device_->SetRenderState(D3DRS_STENCILREF, DWORD(value));
        // LESS at 0.9 passes where the stored depth is 1 and fails where "draw-z" left 0.2, so a
        // depth clear that did not happen shows up as black even if the stencil is right.
        FullQuad(0xFFFFFFFF, 0.9f);
        return ReadBackBuffer();
    }
};

TEST_P(StencilClears, EachClearKeepsWhatItDoesNotClear)
{
    const StencilClearCase& c = GetParam();
    // The output is the vertex colour alone, so the probe's white does not depend on any texture.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    const D3DRECT corner { 0, 0, 8, 8 };
    for (const std::string& step : c.steps) {
        // `at` is the length of the step's prefix: "corner-s3" read from 8 gives 3.
        const auto value = [&](size_t at) { return DWORD(std::stoi(step.substr(at))); };
        // The order of the tests matters: "z" is compared whole, and "zs" and "s" only match at
        // the start of the step, so "corner-s3" and "draw-s7" pass them by and reach their own
        // branches.
        if (step == "z")
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        else if (step.rfind("zs", 0) == 0)
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, value(2)), D3D_OK);
        else if (step.rfind("s", 0) == 0)
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, value(1)), D3D_OK);
        else if (step.rfind("corner-s", 0) == 0)
            ASSERT_EQ(device_->Clear(1, &corner, D3DCLEAR_STENCIL, 0, 1.0f, value(8)), D3D_OK);
        else if (step == "draw-z")
            DrawCorner(-1);
        else if (step.rfind("draw-s", 0) == 0)
            DrawCorner(int(value(6)));
        else
            FAIL() << "unknown step " << step;
    }
    // One probe shows one stencil value, so a row such as 7 inside and 0 outside takes two. Both
    // draw a quad and therefore run before EndScene.
    const std::vector<uint32_t> inside = Probe(c.inside), outside = Probe(c.outside);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(Rgb(At(inside, 2, 2)), 0xFFFFFFu) << "the corner's stencil is " << c.inside << ", its depth 1";
    EXPECT_EQ(Rgb(At(outside, kSize - 2, kSize - 2)), 0xFFFFFFu)
        << "the rest's stencil is " << c.outside << ", its depth 1";
}

// The row names become the test names, so they must stay unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(GL, StencilClears, ::testing::ValuesIn(kStencilClears),
    [](const ::testing::TestParamInfo<StencilClearCase>& info) { return std::string(info.param.name); });

// ---- the half-pixel offset: a one-pixel quad lands on exactly one pixel ----

struct PixelCase {
    const char* name;
    // The pixel the quad must light, counted from the top left.
    UINT x, y;
};

// Both tests below run for every row, one giving the quad in screen coordinates and the other
// through a projection matrix, so the two vertex paths are held to the same placement.
class OnePixelQuad : public GLDeviceTest, public ::testing::WithParamInterface<PixelCase> { };

TEST_P(OnePixelQuad, ScreenSpaceQuadCoversExactlyItsPixel)
{
    // Direct3D 9 puts pixel centres on integer coordinates: the quad from
    // (x - 0.5, y - 0.5) to (x + 0.5, y + 0.5) covers pixel (x, y) only.
    const PixelCase& c = GetParam();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    Quad(float(c.x) - 0.5f, float(c.y) - 0.5f, float(c.x) + 0.5f, float(c.y) + 0.5f, 0xFFFFFFFF);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    auto px = ReadBackBuffer();
    // The count and the coordinates are both needed: the coordinates catch a quad on the wrong
    // pixel, the count catches one that lit nothing.
    int lit = 0;
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x)
            if (Rgb(At(px, x, y)) != 0) {
                ++lit;
                EXPECT_EQ(x, c.x);
                EXPECT_EQ(y, c.y);
            }
    EXPECT_EQ(lit, 1);
}

TEST_P(OnePixelQuad, TransformedQuadCoversExactlyItsPixel)
{
    // The same through the transform path: an orthographic projection that
    // maps x and y to pixels, with the same -0.5 convention.
    const PixelCase& c = GetParam();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    // Maps x to 2x / kSize - 1 and y to 1 - 2y / kSize, so y runs down the screen. With _44 at 1
    // and the other terms of that column zero, w stays 1 and nothing is divided. For the top-left
    // pixel the left edge at -0.5 becomes -1 - 1 / kSize, slightly outside the clip volume, and
    // the device has to place that half a pixel left of the centre of pixel 0.
    D3DMATRIX proj {};
    proj._11 = 2.0f / kSize;
    proj._22 = -2.0f / kSize;
    proj._33 = 1.0f;
    proj._41 = -1.0f;
    proj._42 = 1.0f;
    proj._44 = 1.0f;
    device_->SetTransform(D3DTS_PROJECTION, &proj);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    const float x1 = float(c.x) - 0.5f, y1 = float(c.y) - 0.5f, x2 = x1 + 1.0f, y2 = y1 + 1.0f;
    // Top-left, top-right, bottom-left, bottom-right makes the strip clockwise on screen, the
    // winding that D3DCULL_CCW keeps.
    const ColorVertex v[4] = { { x1, y1, 0.5f, 0xFFFFFFFF }, { x2, y1, 0.5f, 0xFFFFFFFF }, { x1, y2, 0.5f, 0xFFFFFFFF },
        { x2, y2, 0.5f, 0xFFFFFFFF } };
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    device_->SetFVF(kColorFvf);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
    device_->EndScene();
    auto px = ReadBackBuffer();
    int lit = 0;
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x)
            if (Rgb(At(px, x, y)) != 0) {
                ++lit;
                EXPECT_EQ(x, c.x);
                EXPECT_EQ(y, c.y);
            }
    EXPECT_EQ(lit, 1);
}

// The corner pixels lose their quad entirely if it is shifted outwards, and (10, 20) has unequal
// coordinates so that swapped axes would show.
INSTANTIATE_TEST_SUITE_P(Corners, OnePixelQuad,
    ::testing::Values(PixelCase { "TopLeft", 0, 0 }, PixelCase { "TopRight", kSize - 1, 0 },
        PixelCase { "BottomLeft", 0, kSize - 1 }, PixelCase { "Inside", 10, 20 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- culling and winding, on the back buffer and on a render target ----

struct CullCase {
    const char* name;
    // The mode names the winding that is dropped, not the one that is kept.
    DWORD cullMode;
    bool clockwise; // winding on screen
    bool visible;
    // Draws into a texture instead of the back buffer. OpenGL counts rows from the bottom, and
    // flipping a picture vertically also reverses its winding, so the two kinds of target are
    // checked separately.
    bool renderTarget;
};

class Culling : public GLDeviceTest, public ::testing::WithParamInterface<CullCase> { };

TEST_P(Culling, FollowsDirect3DWinding)
{
    const CullCase& c = GetParam();
    IDirect3DTexture9* rtTex = nullptr;
    IDirect3DSurface9* rt = nullptr;
    if (c.renderTarget) {
        ASSERT_EQ(device_->CreateTexture(
                      kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtTex, nullptr),
            D3D_OK);
        rtTex->GetSurfaceLevel(0, &rt);
        ASSERT_EQ(device_->SetRenderTarget(0, rt), D3D_OK);
    }
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_CULLMODE, c.cullMode);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    // On screen (y down): top-left, top-right, bottom-left is clockwise.
    RhwVertex cw[3] = { { 8, 8, 0.5f, 1, 0xFFFFFFFF }, { 56, 8, 0.5f, 1, 0xFFFFFFFF }, { 8, 56, 0.5f, 1, 0xFFFFFFFF } };
    // Swapping the last two vertices reverses the winding but covers the same pixels, so one probe
    // point serves both cases.
    if (!c.clockwise)
        std::swap(cw[1], cw[2]);
    device_->BeginScene();
    device_->SetFVF(kRhwFvf);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(RhwVertex)), D3D_OK);
    device_->EndScene();
    std::vector<uint32_t> px;
    if (c.renderTarget) {
        // The target is read while the test still holds its references. CreateTexture gave one on
        // the texture and GetSurfaceLevel one on the surface, and each is released here.
        px = ReadSurface(rt);
        rt->Release();
        rtTex->Release();
    } else {
        px = ReadBackBuffer();
    }
    // The triangle's long edge runs along x + y = 64, so (16, 16), with a sum of 32, lies well
    // inside it.
    EXPECT_EQ(Rgb(At(px, 16, 16)) != 0, c.visible);
}

// The D3DCULL_NONE row draws the counter-clockwise triangle because that is the one D3DCULL_CCW
// would drop.
INSTANTIATE_TEST_SUITE_P(Winding, Culling,
    ::testing::Values(CullCase { "DefaultCcwKeepsClockwise", D3DCULL_CCW, true, true, false },
        CullCase { "DefaultCcwDropsCounterClockwise", D3DCULL_CCW, false, false, false },
        CullCase { "CwDropsClockwise", D3DCULL_CW, true, false, false },
        CullCase { "CwKeepsCounterClockwise", D3DCULL_CW, false, true, false },
        CullCase { "NoneKeepsBoth", D3DCULL_NONE, false, true, false },
        CullCase { "TargetCcwKeepsClockwise", D3DCULL_CCW, true, true, true },
        CullCase { "TargetCcwDropsCounterClockwise", D3DCULL_CCW, false, false, true },
        CullCase { "TargetCwDropsClockwise", D3DCULL_CW, true, false, true },
        CullCase { "TargetCwKeepsCounterClockwise", D3DCULL_CW, false, true, true }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- depth range ----

struct DepthCase {
    const char* name;
    // The viewport range used for the red quad only.
    float minZ, maxZ;
    float quadZ; // of the second, red quad
    bool redWins; // against a green quad written first at z 0.5 with LESSEQUAL
};

class DepthRange : public GLDeviceTest, public ::testing::WithParamInterface<DepthCase> { };

TEST_P(DepthRange, TransformedDepthMapsIntoTheViewportRange)
{
    // A quad at post-projection z maps to depth MinZ + z (MaxZ - MinZ); the
    // green reference quad is drawn with the full range at depth 0.5.
    const DepthCase& c = GetParam();
    // Depth starts at 1, so the green quad at 0.5 passes and leaves its depth for the red one to
    // be compared with.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    // The test sets no transforms, so these positions count as post-projection ones and -1 to 1
    // spans the whole target.
    const ColorVertex g[4] = { { -1, 1, 0.5f, 0xFF00FF00 }, { 1, 1, 0.5f, 0xFF00FF00 }, { -1, -1, 0.5f, 0xFF00FF00 },
        { 1, -1, 0.5f, 0xFF00FF00 } };
    const ColorVertex r[4] = { { -1, 1, c.quadZ, 0xFFFF0000 }, { 1, 1, c.quadZ, 0xFFFF0000 },
        { -1, -1, c.quadZ, 0xFFFF0000 }, { 1, -1, c.quadZ, 0xFFFF0000 } };
    device_->SetFVF(kColorFvf);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, g, sizeof(ColorVertex));
    // The viewport changes between the two draws of one scene: the green depth already stored must
    // stay 0.5, and only the red quad goes through the new range.
    D3DVIEWPORT9 vp { 0, 0, kSize, kSize, c.minZ, c.maxZ };
    ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, r, sizeof(ColorVertex));
    device_->EndScene();
    auto px = ReadBackBuffer();
    // With a range of 0.8 to 1 and z 0, red gets 0.8 + 0 * 0.2 = 0.8, which is farther than 0.5,
    // so green stays.
    EXPECT_EQ(Rgb(At(px, 32, 32)), c.redWins ? 0xFF0000u : 0x00FF00u);
}

INSTANTIATE_TEST_SUITE_P(Ranges, DepthRange,
    ::testing::Values(DepthCase { "FullRangeNearer", 0.0f, 1.0f, 0.4f, true },
        DepthCase { "FullRangeFarther", 0.0f, 1.0f, 0.6f, false },
        DepthCase { "NearZeroAtOne", 0.0f, 0.2f, 1.0f, true }, // depth 0.2
        DepthCase { "FarRangeAtZero", 0.8f, 1.0f, 0.0f, false }, // depth 0.8
        DepthCase { "ZeroToOneNotMinusOne", 0.0f, 1.0f, 0.0f, true }), // z 0 is the near plane, not the middle
    [](const auto& info) { return std::string(info.param.name); });

// ---- adapters follow the window layer's monitors ----

#include "user/test_hooks.h"

#include <windows.h>

TEST(GLAdapters, OneAdapterPerMonitorWithItsModesAndHandle)
{
    // Set before Direct3DCreate9, so that the interface is created with two monitors present.
    platform::user::testing::SetVirtualMonitors("1920x1080,1280x1024");
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // Asserted rather than expected, because the queries below use adapter index 1.
    ASSERT_EQ(d3d->GetAdapterCount(), 2u);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(1, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1280u);
    EXPECT_EQ(mode.Height, 1024u);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3D_OK);
    // Device names count from 1 while adapter indices count from 0, so adapter 1 is DISPLAY2.
    EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY2");
    EXPECT_GT(std::strlen(id.Description), 0u) << "the GL renderer";
    D3DADAPTER_IDENTIFIER9 id0;
    d3d->GetAdapterIdentifier(0, 0, &id0);
    EXPECT_NE(std::memcmp(&id.DeviceIdentifier, &id0.DeviceIdentifier, sizeof(GUID)), 0);
    // Ten pixels past the first monitor's width of 1920, so on the second one. DEFAULTTONULL gives
    // no monitor for a point outside them all, instead of the nearest.
    const POINT inSecond { 1920 + 10, 10 };
    EXPECT_EQ(d3d->GetAdapterMonitor(1), MonitorFromPoint(inSecond, MONITOR_DEFAULTTONULL));
    EXPECT_EQ(d3d->GetAdapterMonitor(2), nullptr);
    bool found = false;
    // The modes are asked for in a 16-bit format although the desktop is X8R8G8B8, and the
    // monitor's own size must still be among them.
    for (UINT i = 0; i < d3d->GetAdapterModeCount(1, D3DFMT_R5G6B5); ++i) {
        D3DDISPLAYMODE m;
        ASSERT_EQ(d3d->EnumAdapterModes(1, D3DFMT_R5G6B5, i, &m), D3D_OK);
        EXPECT_GE(m.Width, 640u);
        found = found || (m.Width == 1280 && m.Height == 1024);
    }
    EXPECT_TRUE(found);
    // FALSE asks about full screen, where the back buffer has to match the display format; the
    // 16-bit back buffer on the next line is refused for that reason.
    EXPECT_EQ(d3d->CheckDeviceType(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE), D3DERR_NOTAVAILABLE);
    d3d->Release();
    platform::user::testing::SetVirtualMonitors(nullptr);
}

// ---- devices on the application's window ----

#include "user/sdl_bridge.h"

TEST(GLApplicationWindow, DeviceTakesTheClientSizeAndPresentsToTheWindow)
{
    WNDCLASSA wc {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "D3D9TestWindow";
    RegisterClassA(&wc);
    // A WS_POPUP window has no frame, so its client area is the full 100 by 50 that the back
    // buffer is compared with.
    HWND hwnd
        = CreateWindowExA(0, "D3D9TestWindow", "Direct3D", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_NE(platform::user::GetSDLWindow(hwnd), nullptr) << "the device renders into this SDL window";
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // Width and height stay 0, which asks CreateDevice to take the window's client size and write
    // it back into this structure.
    D3DPRESENT_PARAMETERS pp {};
    pp.BackBufferFormat = D3DFMT_UNKNOWN; // the desktop's
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = hwnd;
    // Supplies the depth buffer that the D3DCLEAR_ZBUFFER flag below needs.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 100u);
    EXPECT_EQ(pp.BackBufferHeight, 50u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF804020, 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::vector<uint32_t> frame;
    UINT w = 0, h = 0;
    ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device, 0, &frame, &w, &h));
    EXPECT_EQ(w, 100u);
    // Row 49, column 99 is index 4999, the last of the frame's 5000 pixels. The mask drops the top
    // byte, and the three unequal colour bytes would reveal swapped channels.
    EXPECT_EQ(frame[49 * 100 + 99] & 0xFFFFFF, 0x804020u);
    D3DDEVICE_CREATION_PARAMETERS cp;
    device->GetCreationParameters(&cp);
    EXPECT_EQ(cp.hFocusWindow, hwnd);
    // A count of 0 shows that nothing else still holds the device. It goes before the window it
    // renders into is destroyed.
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
    DestroyWindow(hwnd);
}

// ---- the texture memory the device reports is the adapter's video memory ----

#include "d3d9/adapter.h"
#include "system/fake_sysfs.h"
#include "system/test_hooks.h"

#include <SDL2/SDL.h>

TEST_F(GLDeviceTest, AvailableTextureMemoryIsTheAdapterVideoMemory)
{
    namespace hooks = platform::system::testing;
    systemtest::FakeSysfs sysfs; // no DRM card: the GL driver's figure counts
    hooks::SetSysfsRoot(sysfs.Root());
    struct Case {
        const char* renderer;
        uint64_t mesaMB;
        // The result is 32 bits wide: 3072 MB is 3221225472 bytes and fits, while 8192 MB is 2 to
        // the power 33 and does not, so the largest UINT is expected.
        UINT bytes;
    } cases[] = {
        { "Mesa Intel(R) UHD Graphics 630 (CFL GT2)", 3072, 3072u << 20 },
        { "llvmpipe (LLVM 15.0.6, 256 bits)", 24000, 0 },
        { "virgl (AMD Radeon)", 8192, 0xFFFFFFFFu }, // tops out rather than wraps
    };
    for (const auto& c : cases) {
        platform::system::GLMemoryReport r;
        r.renderer = c.renderer;
        r.mesaVideoMemoryMB = c.mesaMB;
        // The same device is asked after every new report, so the figure has to follow the report
        // and cannot be one kept from the device's creation.
        hooks::SetGLMemoryReport(r);
        EXPECT_EQ(device_->GetAvailableTextureMem(), c.bytes) << c.renderer;
    }
    // Withdraws the made-up report, so that the queries below concern the real driver.
    hooks::SetGLMemoryReport(std::nullopt);

    // The real driver: its report names the renderer the device draws with,
    // and a software renderer's figure counts for nothing.
    platform::d3d9::GLLimits limits;
    ASSERT_TRUE(platform::d3d9::QueryGLLimits(&limits));
    EXPECT_EQ(limits.memory.renderer, limits.renderer);
    if (platform::system::IsSoftwareRenderer(limits.renderer)) {
        EXPECT_EQ(device_->GetAvailableTextureMem(), 0u);
        const char* driver = SDL_GetCurrentVideoDriver();
        // SDL gives a null driver name when no video driver is initialised, hence the test before
        // strcmp. The Mesa figure is demanded only for llvmpipe on X11, because the query belongs
        // to GLX.
        if (driver && std::strcmp(driver, "x11") == 0 && limits.renderer.find("llvmpipe") != std::string::npos) {
            EXPECT_TRUE(limits.memory.mesaVideoMemoryMB.has_value()) << "Mesa answers the GLX renderer query";
        }
    }
    hooks::SetSysfsRoot("");
}
