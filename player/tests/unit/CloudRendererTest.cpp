// The cloud particle renderer on the recording device: the vertices and
// indices it writes, the one draw call, the states it leaves behind, the
// particle limit, and what happens when "particle.vsh" is missing or faulty.
#include "FogCloudSupport.h"

#include "CloudParticleRender.h"
#include "CloudParticleSystem.h"

#include <Engine/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <list>

namespace {

using namespace fog_cloud_test;

// Writes colour(x, y) into every texel of an A8R8G8B8 texture's first level.
template <typename Colour> void FillTexture(IDirect3DTexture9* texture, Colour colour)
{
    D3DSURFACE_DESC desc {};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    D3DLOCKED_RECT locked {};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(locked.pBits) + y * UINT(locked.Pitch));
        for (UINT x = 0; x < desc.Width; ++x)
            row[x] = colour(int(x), int(y));
    }
    texture->UnlockRect(0);
}

class CloudRenderer : public RecordingDeviceTest {
protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        files.files["particle.vsh"] = ReadText(SourceRoot() / "content/source/shaders/particle.vsh");
        ASSERT_FALSE(files.files["particle.vsh"].empty());
        ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        // Opaque to its edges: every particle is drawn on its square.
        FillTexture(texture, [](int, int) { return 0xFFFFFFFFu; });
        renderer = std::make_unique<CCloudParticleRenderer>();
        renderer->SetTexture(texture);
    }
    void TearDown() override
    {
        renderer.reset();
        if (texture)
            texture->Release();
        RecordingDeviceTest::TearDown();
    }
    TCloudParticle& Add(const D3DXVECTOR3& position, float size, float angle, float alpha)
    {
        TCloudParticle p;
        p.position = position;
        p.size = size;
        p.angle = angle;
        p.alpha = alpha;
        p.options = &options;
        particles.push_back(p);
        renderer->AddParticle(&particles.back());
        return particles.back();
    }
    const TCloudParticleVertex* Vertices() const
    {
        return static_cast<const TCloudParticleVertex*>(renderer->GetVertexBuffer()->GetData(false));
    }
    size_t LogSize() const { return g_Log.GetText().size(); }
    std::string LogSince(size_t from) const { return g_Log.GetText().substr(from); }

    NamedFiles files;
    IDirect3DTexture9* texture = nullptr;
    TCloudParticleOptions options;
    std::list<TCloudParticle> particles;
    std::unique_ptr<CCloudParticleRenderer> renderer;
};

// At angle 0 the corners lie along the view axes: a square standing on a
// corner, in the particle's colour and alpha.
TEST_F(CloudRenderer, FourCornersPerParticleAroundItsCentre)
{
    Add(D3DXVECTOR3(10, 20, 30), 5.0f, 0.0f, 0.19f);
    renderer->SetColor(D3DXCOLOR(1.0f, 0.5f, 0.25f, 1.0f));
    renderer->Render();
    ASSERT_TRUE(renderer->IsOk());
    ASSERT_EQ(renderer->GetVertexCount(), 4u);
    const TCloudParticleVertex* v = Vertices();
    const float offsets[4][2] = { { 5, 0 }, { 0, 5 }, { -5, 0 }, { 0, -5 } };
    const float uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(v[k].x, 10.0f);
        EXPECT_EQ(v[k].y, 20.0f);
        EXPECT_EQ(v[k].z, 30.0f);
        // alpha trunc(0.19 x 255) = 48; 255, 127, 63 by truncation.
        EXPECT_EQ(v[k].color, 0x30FF7F3Fu) << "corner " << k;
        // Up to the tables' precision (their step is a little short of a
        // thousandth of the angle).
        EXPECT_NEAR(v[k].ox, offsets[k][0], 0.05f) << "corner " << k;
        EXPECT_NEAR(v[k].oy, offsets[k][1], 0.05f) << "corner " << k;
        EXPECT_EQ(v[k].u, uv[k][0]);
        EXPECT_EQ(v[k].v, uv[k][1]);
    }
}

TEST_F(CloudRenderer, OneIndexedDrawWithTheShaderAndTheCameraMatrices)
{
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, -100, 50), at(0, 0, 50), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.5f, 1.0f, 1000.0f);
    states->SetTransform(D3DTS_VIEW, &view);
    states->SetTransform(D3DTS_PROJECTION, &projection);
    Add(D3DXVECTOR3(0, 0, 50), 5, 0, 1);
    Add(D3DXVECTOR3(5, 0, 50), 5, 1, 1);
    Add(D3DXVECTOR3(-5, 0, 50), 5, 2, 1);
    log->Clear();
    renderer->Render();

    ASSERT_EQ(log->Count("DrawIndexedPrimitive"), 1u);
    const auto* draw = log->Last("DrawIndexedPrimitive");
    EXPECT_EQ(draw->Arg(0), uint64_t(D3DPT_TRIANGLELIST));
    EXPECT_EQ(draw->Arg(1), 0u);
    EXPECT_EQ(draw->Arg(2), 0u);
    EXPECT_EQ(draw->Arg(3), 12u);
    EXPECT_EQ(draw->Arg(4), renderer->GetIndexBuffer()->GetStartIndex());
    EXPECT_EQ(draw->Arg(5), 6u);

    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->GetVertexShader(&shader), D3D_OK);
    EXPECT_NE(shader, nullptr) << "the shader stays set after the draw";
    if (shader)
        shader->Release();
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 0, stride = 0;
    ASSERT_EQ(device->GetStreamSource(0, &stream, &offset, &stride), D3D_OK);
    EXPECT_EQ(stride, 32u);
    EXPECT_EQ(offset, renderer->GetVertexBuffer()->GetOffset());
    if (stream)
        stream->Release();

    float c[12 * 4] = {};
    ASSERT_EQ(device->GetVertexShaderConstantF(0, c, 9), D3D_OK);
    D3DXMATRIX vt, pt;
    D3DXMatrixTranspose(&vt, &view);
    D3DXMatrixTranspose(&pt, &projection);
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(c[i], (&vt._11)[i]) << "view " << i;
        EXPECT_FLOAT_EQ(c[16 + i], (&pt._11)[i]) << "projection " << i;
    }
    EXPECT_EQ(c[32], 1.0f);
    EXPECT_EQ(c[33] + c[34] + c[35], 0.0f);
}

TEST_F(CloudRenderer, IndicesMakeTwoTrianglesPerQuadForAllParticles)
{
    for (int i = 0; i < 10000; ++i)
        Add(D3DXVECTOR3(0, 0, 0), 1, 0, 1);
    renderer->Render();
    EXPECT_EQ(renderer->GetIndexCount(), 60000u);
    const WORD* indices = static_cast<const WORD*>(renderer->GetIndexBuffer()->GetData(false));
    ASSERT_NE(indices, nullptr);
    for (unsigned q : { 0u, 1u, 9999u }) {
        const WORD b = WORD(4 * q);
        const WORD expected[6] = { b, WORD(b + 1), WORD(b + 3), WORD(b + 1), WORD(b + 2), WORD(b + 3) };
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(indices[6 * q + i], expected[i]) << "quad " << q;
    }
}

// A device reset takes the buffers' Direct3D side away; the next frame draws
// again from the buffers' own copies, with the shader and the declaration
// made before the reset.
TEST_F(CloudRenderer, DrawingGoesOnAfterADeviceReset)
{
    Add(D3DXVECTOR3(0, 0, 0), 1, 0, 1);
    Add(D3DXVECTOR3(5, 0, 0), 1, 0, 1);
    renderer->Render();
    ASSERT_TRUE(renderer->IsOk());
    const uint64_t shader = log->Last("SetVertexShader")->Arg(0);
    const uint64_t declaration = log->Last("SetVertexDeclaration")->Arg(0);

    D3DPRESENT_PARAMETERS pp {};
    pp.Windowed = TRUE;
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 200;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    ASSERT_TRUE(states->ResetDevice(&pp));
    log->Clear();
    renderer->Render();

    EXPECT_TRUE(renderer->IsOk());
    EXPECT_EQ(log->Count("CreateVertexShader"), 0u);
    EXPECT_EQ(log->Count("CreateVertexDeclaration"), 0u);
    EXPECT_EQ(log->Last("SetVertexShader")->Arg(0), shader);
    EXPECT_EQ(log->Last("SetVertexDeclaration")->Arg(0), declaration);
    ASSERT_EQ(log->Count("DrawIndexedPrimitive"), 1u);
    EXPECT_EQ(log->Last("DrawIndexedPrimitive")->Arg(5), 4u);

    // The new Direct3D buffers hold the vertices of this frame and the
    // indices written before the reset.
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 0, stride = 0;
    ASSERT_EQ(device->GetStreamSource(0, &stream, &offset, &stride), D3D_OK);
    ASSERT_NE(stream, nullptr);
    void* vertices = nullptr;
    ASSERT_EQ(stream->Lock(offset, 8 * 32, &vertices, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<const TCloudParticleVertex*>(vertices)[4].x, 5.0f);
    stream->Unlock();
    stream->Release();
    IDirect3DIndexBuffer9* indices = renderer->GetIndexBuffer()->GetBuffer();
    ASSERT_NE(indices, nullptr);
    void* data = nullptr;
    const UINT start = renderer->GetIndexBuffer()->GetStartIndex();
    ASSERT_EQ(indices->Lock(start * 2, 12 * 2, &data, D3DLOCK_READONLY), D3D_OK);
    const WORD expected[12] = { 0, 1, 3, 1, 2, 3, 4, 5, 7, 5, 6, 7 };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(static_cast<const WORD*>(data)[i], expected[i]) << i;
    indices->Unlock();
}

// The render states go back to what they were; the states set on the
// device itself (texture, shader) stay.
TEST_F(CloudRenderer, RenderStatesAreRestored)
{
    states->SetRenderState(D3DRS_FOGENABLE, TRUE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    states->SetRenderState(D3DRS_AMBIENT, 0xFF778899);
    states->SetRenderState(D3DRS_ALPHAREF, 0x80);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    const int level = states->GetStateLevel();
    Add(D3DXVECTOR3(0, 0, 0), 1, 0, 1);
    log->Clear();
    renderer->Render();

    // While drawing: no fog, no depth writes, alpha blend and alpha test > 1.
    bool sawAlphaRef = false;
    for (const auto& call : log->Find("SetRenderState"))
        if (call.Arg(0) == D3DRS_ALPHAREF && call.Arg(1) == 1)
            sawAlphaRef = true;
    EXPECT_TRUE(sawAlphaRef);

    EXPECT_EQ(states->GetStateLevel(), level);
    EXPECT_EQ(DeviceRenderState(D3DRS_FOGENABLE), DWORD(TRUE));
    EXPECT_EQ(DeviceRenderState(D3DRS_ZWRITEENABLE), DWORD(TRUE));
    EXPECT_EQ(DeviceRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
    EXPECT_EQ(DeviceRenderState(D3DRS_AMBIENT), 0xFF778899u);
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 0x80u);
    DWORD op = 0;
    device->GetTextureStageState(1, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_MODULATE));
    IDirect3DBaseTexture9* bound = nullptr;
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, texture);
    if (bound)
        bound->Release();
}

// Beyond 10000 particles only the first 10000 (in birth order) are drawn;
// dead ones are dropped wherever they are in the list.
TEST_F(CloudRenderer, AtMostTenThousandParticlesAreDrawn)
{
    for (int i = 0; i < 10003; ++i)
        Add(D3DXVECTOR3(float(i), 0, 0), 1, 0, 1);
    particles.front().dead = true;
    particles.back().dead = true;
    renderer->Render();
    EXPECT_EQ(renderer->GetParticleCount(), 10001u);
    EXPECT_EQ(renderer->GetVertexCount(), 40000u);
    const auto* draw = log->Last("DrawIndexedPrimitive");
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->Arg(3), 40000u);
    EXPECT_EQ(draw->Arg(5), 20000u);
    const TCloudParticleVertex* v = Vertices();
    EXPECT_EQ(v[0].x, 1.0f) << "the dead first particle is not drawn";
    EXPECT_EQ(v[39999].x, 10000.0f);
}

TEST_F(CloudRenderer, ADeadParticleIsNeverDrawn)
{
    TCloudParticle& first = Add(D3DXVECTOR3(1, 0, 0), 1, 0, 1);
    Add(D3DXVECTOR3(2, 0, 0), 1, 0, 1);
    renderer->Render();
    EXPECT_EQ(renderer->GetVertexCount(), 8u);
    first.dead = true;
    renderer->Render();
    EXPECT_EQ(renderer->GetParticleCount(), 1u);
    EXPECT_EQ(renderer->GetVertexCount(), 4u);
    EXPECT_EQ(Vertices()[0].x, 2.0f);
    // When every particle has died the frame draws nothing.
    particles.back().dead = true;
    log->Clear();
    renderer->Render();
    EXPECT_EQ(renderer->GetParticleCount(), 0u);
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);
    EXPECT_TRUE(renderer->IsOk());
}

TEST_F(CloudRenderer, NothingHappensWithoutParticles)
{
    log->Clear();
    renderer->Render();
    EXPECT_EQ(log->Calls().size(), 0u);
    EXPECT_EQ(renderer->GetVertexBuffer(), nullptr) << "the buffers wait for the first particle";
}

// The half-size pass: which frames take it. The eye looks along +y; a
// particle two sizes ahead has its 8-texel picture spread over some 120
// pixels of the 320 x 200 frame (magnified 15 times: huge), one at ten
// sizes over 24 (three times: large), one at 40 sizes over 6 (small).
class CloudRendererReduced : public CloudRenderer {
protected:
    void SetUp() override
    {
        CloudRenderer::SetUp();
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, 0), at(0, 1, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, 1.6f, 1.0f, 10000.0f);
        states->SetTransform(D3DTS_VIEW, &view);
        states->SetTransform(D3DTS_PROJECTION, &projection);
    }
    // Huge ones first in birth order, then large, then small ones, so a
    // wrong order shows in the vertices.
    void AddParticles(int small, int huge, int large = 0)
    {
        for (int i = 0; i < huge; ++i)
            Add(D3DXVECTOR3(float(i % 5) * 4 - 8, 20, float(i / 5) * 3 - 6), 10, 0, 0.5f);
        for (int i = 0; i < large; ++i)
            Add(D3DXVECTOR3(float(i % 8) * 10 - 35, 100, float(i / 8) * 10 - 25), 10, 0, 0.5f);
        for (int i = 0; i < small; ++i)
            Add(D3DXVECTOR3(float(i), 400, 0), 10, 0, 0.5f);
    }
    // Renders a frame and counts what it did.
    struct Frame {
        size_t particleDraws, copies, quads;
    };
    Frame Draw()
    {
        log->Clear();
        renderer->Render();
        return { log->Count("DrawIndexedPrimitive"), log->Count("StretchRect"), log->Count("DrawPrimitiveUP") };
    }
};

struct ReducedCase {
    const char* name;
    bool enabled;
    bool depthInUse;
    int small, huge, large;
    bool reduced, quartered;
};

const ReducedCase kReducedCases[] = {
    { "LargeCoverOverClearedDepth", true, false, 3, 40, 0, true, true },
    { "OnlyHugeParticles", true, false, 0, 40, 0, true, true },
    { "AllThreeKinds", true, false, 3, 40, 6, true, true },
    { "DepthInUse", true, true, 3, 40, 6, false, false },
    { "LittleLargeCover", true, false, 3, 5, 6, false, false },
    { "LargeCoverJustOverTheThreshold", true, false, 3, 22, 0, true, false },
    { "LargeCoverJustUnderTheThreshold", true, false, 3, 20, 0, false, false },
    { "HugeCoverJustOverTheQuarterThreshold", true, false, 3, 33, 6, true, true },
    { "HugeCoverJustUnderTheQuarterThreshold", true, false, 3, 32, 6, true, false },
    { "OnlySmallParticles", true, false, 40, 0, 0, false, false },
    { "NotEnabled", false, false, 3, 40, 6, false, false },
};

class CloudRendererReducedCases : public CloudRendererReduced, public ::testing::WithParamInterface<ReducedCase> { };

// Large particles covering many frames' worth of pixels over a depth buffer
// that holds nothing take the half-size pass: the frame is copied down once
// and the clouds' target started from it, the small particles drawn into the
// frame first and the large ones into the target, what they changed
// resolved at half size, and one overlay. Huge ones
// covering enough go on into the quarter-size target: the half-size one
// copied down, the quarter-size one started from it, their draw, and its
// overlay onto the half-size one; else they are drawn into the half-size
// target with the large ones. Every other frame is one draw into the frame.
// The order of the vertices (small, large, huge) holds whenever the pass is
// enabled, so that switching changes only the resolution.
TEST_P(CloudRendererReducedCases, TheHalfSizePassIsTakenOnlyWhereItHolds)
{
    const ReducedCase& c = GetParam();
    renderer->SetReducedTargetEnabled(c.enabled);
    renderer->SetDepthInUse(c.depthInUse);
    AddParticles(c.small, c.huge, c.large);
    Draw(); // the first frame may take the pass once, changing nothing
    const Frame frame = Draw();
    ASSERT_TRUE(renderer->IsOk());
    const TCloudCover& cover = renderer->GetCover();
    EXPECT_EQ(cover.particles, unsigned(c.small + c.large + c.huge));
    EXPECT_EQ(cover.large, unsigned(c.large + c.huge));
    EXPECT_EQ(cover.reduced, c.reduced) << "large cover " << cover.largeScreens;
    EXPECT_EQ(cover.quartered, c.quartered) << "huge cover " << cover.hugeScreens;
    if (c.enabled && !c.depthInUse) {
        EXPECT_EQ(cover.huge, unsigned(c.huge));
    }
    const unsigned start = renderer->GetIndexBuffer()->GetStartIndex();
    const auto* last = log->Last("DrawIndexedPrimitive");
    ASSERT_NE(last, nullptr);
    if (c.quartered) {
        EXPECT_GE(cover.hugeScreens, CCloudParticleRenderer::QuarterTargetScreens);
        EXPECT_EQ(frame.particleDraws, size_t(c.small > 0) + size_t(c.large > 0) + 1u);
        EXPECT_EQ(frame.copies, 2u) << "the frame down, the half-size target down";
        EXPECT_EQ(frame.quads, 5u) << "each target started, the nested overlay, the resolve, the overlay";
        EXPECT_EQ(last->Arg(3), 4u * unsigned(c.huge));
        EXPECT_EQ(last->Arg(4), start + 6u * unsigned(c.small + c.large));
    } else if (c.reduced) {
        EXPECT_GE(cover.largeScreens, CCloudParticleRenderer::ReducedTargetScreens);
        EXPECT_LT(cover.hugeScreens, CCloudParticleRenderer::QuarterTargetScreens);
        EXPECT_EQ(frame.particleDraws, c.small > 0 ? 2u : 1u);
        EXPECT_EQ(frame.copies, 1u) << "the frame down";
        EXPECT_EQ(frame.quads, 3u) << "the clouds' target started from it, what they changed resolved, the overlay";
        EXPECT_EQ(last->Arg(3), 4u * unsigned(c.large + c.huge));
        EXPECT_EQ(last->Arg(4), start + 6u * unsigned(c.small));
    } else {
        EXPECT_EQ(frame.particleDraws, 1u);
        EXPECT_EQ(frame.copies, 0u);
        EXPECT_EQ(frame.quads, 0u);
    }
    // Vertex order: the small particles (at y 400), the large ones (100),
    // the huge ones (20) when the pass is enabled, else the order of birth;
    // large ones the depth keeps at full size go after the small ones in
    // the order of birth.
    const TCloudParticleVertex* v = Vertices();
    std::vector<float> order;
    if (c.enabled && !c.depthInUse) {
        order.insert(order.end(), size_t(c.small), 400.0f);
        order.insert(order.end(), size_t(c.large), 100.0f);
        order.insert(order.end(), size_t(c.huge), 20.0f);
    } else {
        if (c.enabled)
            order.insert(order.end(), size_t(c.small), 400.0f);
        order.insert(order.end(), size_t(c.huge), 20.0f);
        order.insert(order.end(), size_t(c.large), 100.0f);
        if (!c.enabled)
            order.insert(order.end(), size_t(c.small), 400.0f);
    }
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(v[4 * i].y, order[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudRendererReducedCases, ::testing::ValuesIn(kReducedCases),
    [](const ::testing::TestParamInfo<ReducedCase>& info) { return std::string(info.param.name); });

// Birth order is kept without the pass, and the large ones go last with it.
TEST_F(CloudRendererReduced, LargeParticlesGoLastOnlyWithThePassEnabled)
{
    Add(D3DXVECTOR3(0, 20, 0), 10, 0, 0.5f); // large
    Add(D3DXVECTOR3(0, 400, 0), 10, 0, 0.5f); // small
    Draw();
    EXPECT_EQ(Vertices()[0].y, 20.0f);
    renderer->SetReducedTargetEnabled(true);
    Draw();
    EXPECT_EQ(Vertices()[0].y, 400.0f);
    EXPECT_EQ(Vertices()[4].y, 20.0f);
}

// The first frame with the pass enabled goes through it once whatever it
// holds, so the device builds the pass's programs then, not in the middle of
// the show; later frames without enough large cover do not.
TEST_F(CloudRendererReduced, TheFirstFrameTakesThePassOnce)
{
    renderer->SetReducedTargetEnabled(true);
    AddParticles(3, 0);
    const Frame first = Draw();
    EXPECT_FALSE(renderer->GetCover().reduced);
    EXPECT_EQ(first.particleDraws, 3u) << "the frame's draw and one particle into each target";
    EXPECT_EQ(first.copies, 2u);
    EXPECT_EQ(first.quads, 6u) << "each target started, the quarter-size one laid over the half-size one, the "
                                  "half-size one started again, resolved, the overlay";
    EXPECT_NE(renderer->GetReducedTexture(), nullptr);
    EXPECT_NE(renderer->GetQuarterTexture(), nullptr);
    const Frame second = Draw();
    EXPECT_EQ(second.particleDraws, 1u);
    EXPECT_EQ(second.copies, 0u);
}

// Large particles against a depth buffer that holds only what lies in given
// boxes. The one large particle at depth 20 spans pixels 73 to 247 across
// and 13 to 187 down (eight more each way for the reach of the quarter-size
// pass, which a particle magnified this much may take; the half-size pass
// reaches four).
struct DepthBoxCase {
    const char* name;
    bool bounded; // the boxes are known, else the depth may hold anything
    D3DXVECTOR3 min, max; // one box, eye space being world space
    float moveY; // the box's world matrix moves it this far along y
    unsigned fullSize; // the particle stays at full size, depth-tested
    bool masked; // it may take the target behind the box
};

const DepthBoxCase kDepthBoxCases[] = {
    { "DepthMayHoldAnything", false, {}, {}, 0, 1, false },
    { "NoBoxes", true, { 0, 0, 0 }, { 0, 0, 0 }, 0, 0, false },
    { "BoxBehindTheParticle", true, { -1, 40, -1 }, { 1, 42, 1 }, 0, 0, false },
    { "BoxInFrontOfTheParticle", true, { -1, 10, -1 }, { 1, 12, 1 }, 0, 0, true },
    { "BoxAroundTheParticlesDepth", true, { -1, 15, -1 }, { 1, 25, 1 }, 0, 1, false },
    { "BoxAtTheParticlesDepthBeside", true, { 20, 15, -1 }, { 21, 25, 1 }, 0, 0, false },
    { "BoxAtTheParticlesDepthWithinItsReach", true, { 12.7f, 15, -1 }, { 13.5f, 25, 1 }, 0, 1, false },
    { "BoxAtTheParticlesDepthWithinTheQuarterSizeReach", true, { 13.3f, 15, -1 }, { 14, 25, 1 }, 0, 1, false },
    { "BoxAtTheParticlesDepthJustOutOfReach", true, { 13.8f, 15, -1 }, { 14.5f, 25, 1 }, 0, 0, false },
    { "BoxThroughTheEyeToBehindTheParticle", true, { -1, -5, -1 }, { 1, 25, 1 }, 0, 1, false },
    { "BoxThroughTheEyeInFrontOfTheParticle", true, { -1, -5, -1 }, { 1, 15, 1 }, 0, 0, true },
    { "BoxBehindTheEye", true, { -1, -10, -1 }, { 1, -5, 1 }, 0, 0, false },
    { "BoxMovedInFrontByItsMatrix", true, { -1, 40, -1 }, { 1, 42, 1 }, -30, 0, true },
};

class CloudRendererDepthBoxes : public CloudRendererReduced, public ::testing::WithParamInterface<DepthBoxCase> { };

// A large particle in front of every box it overlaps on the screen, or one
// overlapping none, passes the depth test everywhere and may take the
// half-size target; one behind every box it overlaps may take it with the
// overlay masked by the depth; any other stays at full size.
TEST_P(CloudRendererDepthBoxes, TheParticleTakesTheTargetOnlyWhereTheDepthTestCannotTellTheDifference)
{
    const DepthBoxCase& c = GetParam();
    renderer->SetReducedTargetEnabled(true);
    if (!c.bounded) {
        renderer->SetDepthInUse(true);
    } else {
        std::vector<TCloudDepthBox> boxes;
        if (c.min != c.max) {
            TCloudDepthBox box { c.min, c.max, {} };
            D3DXMatrixTranslation(&box.world, 0, c.moveY, 0);
            boxes.push_back(box);
        }
        renderer->SetDepthInUse(boxes);
    }
    Add(D3DXVECTOR3(0, 20, 0), 10, 0.3f, 0.5f);
    Draw();
    const TCloudCover& cover = renderer->GetCover();
    ASSERT_EQ(cover.large, 1u);
    EXPECT_EQ(cover.largeFullSize, c.fullSize);
    EXPECT_EQ(cover.masked, c.masked);
    if (c.masked) {
        // Device depth at view depth z: 10000 (z - 1) / (9999 z).
        auto depth = [](float z) { return 10000.0f * (z - 1.0f) / (9999.0f * z); };
        const float boxFar = c.max.y + c.moveY;
        EXPECT_GT(cover.maskDepth, depth(boxFar)) << "behind the box";
        EXPECT_LT(cover.maskDepth, depth(20.0f)) << "in front of the particle";
    }
    EXPECT_FALSE(cover.reduced) << "one particle covers too little";
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudRendererDepthBoxes, ::testing::ValuesIn(kDepthBoxCases),
    [](const ::testing::TestParamInfo<DepthBoxCase>& info) { return std::string(info.param.name); });

// Large particles at depth 20 between two piles of boxes at their depth, to
// their left and right on the screen: each box is clear of them, the part
// all boxes cover together is not. While the frame compares each large
// particle with each box within its budget, they take the target; past it
// they are placed against that part, around their depth, and stay at full
// size.
struct DepthBudgetCase {
    const char* name;
    unsigned boxesEachSide, particles;
    bool pastBudget;
};

const DepthBudgetCase kDepthBudgetCases[] = {
    { "TwoBoxesTenThousandParticles", 1, 10000, false },
    { "AtTheBudget", 128, 4096, false },
    { "OneParticlePastTheBudget", 128, 4097, true },
    { "ManyBoxesFewParticles", 32768, 17, true },
};

class CloudRendererDepthBudget : public CloudRendererReduced, public ::testing::WithParamInterface<DepthBudgetCase> { };

TEST_P(CloudRendererDepthBudget, PastTheBudgetTheBoxesCountAsOne)
{
    const DepthBudgetCase& c = GetParam();
    ASSERT_EQ(size_t(2 * c.boxesEachSide) * c.particles > CCloudParticleRenderer::MaxDepthComparisons, c.pastBudget);
    renderer->SetReducedTargetEnabled(true);
    std::vector<TCloudDepthBox> boxes;
    for (unsigned i = 0; i < c.boxesEachSide; ++i)
        for (const float x : { -21.0f, 20.0f }) {
            TCloudDepthBox box { D3DXVECTOR3(x, 15, -1), D3DXVECTOR3(x + 1, 25, 1), {} };
            D3DXMatrixIdentity(&box.world);
            boxes.push_back(box);
        }
    renderer->SetDepthInUse(boxes);
    for (unsigned i = 0; i < c.particles; ++i)
        Add(D3DXVECTOR3(0, 20, 0), 10, 0.3f, 0.5f);
    Draw();
    const TCloudCover& cover = renderer->GetCover();
    const unsigned drawn = std::min(c.particles, CCloudParticleRenderer::MaxParticles);
    ASSERT_EQ(cover.large, drawn);
    EXPECT_EQ(cover.largeFullSize, c.pastBudget ? drawn : 0u);
    EXPECT_EQ(cover.reduced, !c.pastBudget);
    EXPECT_FALSE(cover.masked);
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudRendererDepthBudget, ::testing::ValuesIn(kDepthBudgetCases),
    [](const ::testing::TestParamInfo<DepthBudgetCase>& info) { return std::string(info.param.name); });

// Whether a particle magnified between once and twice may be drawn at half
// size depends on its picture: one whose second level, magnified back,
// gives its first (alpha, and colour times alpha, within four steps) loses
// nothing that way; any other keeps the two pixels a texel.
struct DetailCase {
    const char* name;
    UINT levels;
    uint32_t (*fine)(int x, int y);
    uint32_t (*coarse)(int x, int y);
    bool smooth;
};

const DetailCase kDetailCases[] = {
    { "OneLevel", 1, [](int, int) { return 0xFFFFFFFFu; }, nullptr, false },
    { "PlainTwoLevels", 2, [](int, int) { return 0xFFFFFFFFu; }, [](int, int) { return 0xFFFFFFFFu; }, true },
    { "CheckeredAlpha", 2, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0x00FFFFFFu; },
        [](int, int) { return 0x80FFFFFFu; }, false },
    { "AlphaWithinFourSteps", 2, [](int x, int) { return x % 2 ? 0x7EFFFFFFu : 0x82FFFFFFu; },
        [](int, int) { return 0x80FFFFFFu; }, true },
    { "AlphaFiveStepsOff", 2, [](int x, int) { return x % 2 ? 0x7BFFFFFFu : 0x85FFFFFFu; },
        [](int, int) { return 0x80FFFFFFu; }, false },
    { "CheckeredColourUnderClearAlpha", 2, [](int x, int y) { return (x + y) % 2 ? 0x00FF0000u : 0x000000FFu; },
        [](int, int) { return 0x00808080u; }, true },
    { "CheckeredColourOpaque", 2, [](int x, int y) { return (x + y) % 2 ? 0xFFFF0000u : 0xFF0000FFu; },
        [](int, int) { return 0xFF800080u; }, false },
    // Detail at the edge counts as anywhere (the device wraps there).
    { "EdgeThatWrapsElsewhere", 2, [](int, int y) { return y == 7 ? 0x40FFFFFFu : 0xFFFFFFFFu; },
        [](int, int y) { return y == 3 ? 0xA0FFFFFFu : 0xFFFFFFFFu; }, false },
};

class CloudRendererDetail : public CloudRendererReduced, public ::testing::WithParamInterface<DetailCase> { };

TEST_P(CloudRendererDetail, APictureWithoutFineDetailIsDrawnAtHalfSizeFromOnePixelATexel)
{
    const DetailCase& c = GetParam();
    IDirect3DTexture9* picture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, c.levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &picture, nullptr), D3D_OK);
    for (UINT level = 0; level < c.levels; ++level) {
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(picture->LockRect(level, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < int(8 >> level); ++y)
            for (int x = 0; x < int(8 >> level); ++x)
                reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch)[x]
                    = level == 0 ? c.fine(x, y) : c.coarse(x, y);
        picture->UnlockRect(level);
    }
    renderer->SetTexture(picture);
    renderer->SetReducedTargetEnabled(true);
    renderer->SetDepthInUse(false);
    Add(D3DXVECTOR3(0, 600, 0), 10, 0, 0.5f); // half a pixel a texel
    Add(D3DXVECTOR3(0, 204, 0), 10, 0, 0.5f); // one and a half
    Add(D3DXVECTOR3(0, 100, 0), 10, 0, 0.5f); // three
    Draw();
    EXPECT_EQ(renderer->GetCover().large, c.smooth ? 2u : 1u);
    renderer.reset();
    picture->Release();
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudRendererDetail, ::testing::ValuesIn(kDetailCases),
    [](const ::testing::TestParamInfo<DetailCase>& info) { return std::string(info.param.name); });

// Particles kept at full size by the depth go after the small ones and
// before the large ones taking the target, each kind in birth order; the
// frame draws the first two kinds into the frame and the last into the
// target, its overlay depth-tested when they lie behind the box.
TEST_F(CloudRendererReduced, LargeParticlesKeptAtFullSizeGoBetweenTheSmallAndTheReduced)
{
    renderer->SetReducedTargetEnabled(true);
    // A box at depths 25 to 30 over the middle of the frame: large
    // particles at depth 27 overlapping it stay at full size, those at 40
    // lie behind it.
    TCloudDepthBox box { { -2, 25, -2 }, { 2, 30, 2 }, {} };
    D3DXMatrixIdentity(&box.world);
    renderer->SetDepthInUse(std::vector<TCloudDepthBox> { box });
    Add(D3DXVECTOR3(0, 27, 0), 10, 0, 0.5f); // large, kept
    for (int i = 0; i < 40; ++i) // large, behind
        Add(D3DXVECTOR3(float(i % 5) * 4 - 8, 40, float(i / 5) * 3 - 6), 20, 0, 0.5f);
    Add(D3DXVECTOR3(0, 400, 0), 10, 0, 0.5f); // small
    Add(D3DXVECTOR3(1, 27, 0), 10, 0, 0.5f); // large, kept
    Draw();
    const Frame frame = Draw();
    const TCloudCover& cover = renderer->GetCover();
    EXPECT_EQ(cover.large, 42u);
    EXPECT_EQ(cover.largeFullSize, 2u);
    EXPECT_TRUE(cover.masked);
    ASSERT_TRUE(cover.reduced);
    const TCloudParticleVertex* v = Vertices();
    EXPECT_EQ(v[0].y, 400.0f);
    EXPECT_EQ(v[4].y, 27.0f);
    EXPECT_EQ(v[4].x, 0.0f);
    EXPECT_EQ(v[8].y, 27.0f);
    EXPECT_EQ(v[8].x, 1.0f);
    for (int i = 3; i < 43; ++i)
        EXPECT_EQ(v[4 * i].y, 40.0f) << i;
    EXPECT_EQ(frame.particleDraws, 2u);
    const auto* last = log->Last("DrawIndexedPrimitive");
    EXPECT_EQ(last->Arg(4), renderer->GetIndexBuffer()->GetStartIndex() + 6u * 3u) << "the target's draw";
    EXPECT_EQ(last->Arg(3), 4u * 40u);
}

// Over a depth buffer the first frame draws the overlay twice, without and
// with the depth test, so the device builds both ways then.
TEST_F(CloudRendererReduced, TheFirstFrameOverADepthBufferPrimesTheDepthTestedOverlay)
{
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(320, 200, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
        D3D_OK);
    device->SetDepthStencilSurface(depth);
    renderer->SetReducedTargetEnabled(true);
    AddParticles(3, 0);
    const Frame first = Draw();
    EXPECT_EQ(first.quads, 7u) << "the targets started, the nested overlay, the half-size target started again, "
                                  "resolved, the overlay twice";
    EXPECT_EQ(Draw().quads, 0u);
    device->SetDepthStencilSurface(nullptr);
    depth->Release();
}

// Targets of the old size go with a reset; the next frame that needs them
// makes them again at the new size.
TEST_F(CloudRendererReduced, TheTargetsAreMadeAgainAfterAReset)
{
    renderer->SetReducedTargetEnabled(true);
    renderer->SetDepthInUse(false);
    AddParticles(0, 40);
    Draw();
    ASSERT_TRUE(renderer->GetCover().quartered);
    D3DSURFACE_DESC desc {};
    renderer->GetReducedTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 160u);
    EXPECT_EQ(desc.Height, 100u);
    renderer->GetQuarterTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 80u);
    EXPECT_EQ(desc.Height, 50u);

    D3DPRESENT_PARAMETERS pp {};
    pp.Windowed = TRUE;
    pp.BackBufferWidth = 321;
    pp.BackBufferHeight = 201;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    ASSERT_TRUE(states->ResetDevice(&pp));
    EXPECT_EQ(renderer->GetReducedTexture(), nullptr);
    EXPECT_EQ(renderer->GetQuarterTexture(), nullptr);
    const Frame frame = Draw();
    EXPECT_TRUE(renderer->IsOk());
    EXPECT_TRUE(renderer->GetCover().quartered);
    EXPECT_EQ(frame.copies, 2u);
    ASSERT_NE(renderer->GetReducedTexture(), nullptr);
    renderer->GetReducedTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 161u) << "an odd frame rounds up";
    EXPECT_EQ(desc.Height, 101u);
    ASSERT_NE(renderer->GetQuarterTexture(), nullptr);
    renderer->GetQuarterTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 81u);
    EXPECT_EQ(desc.Height, 51u);
}

// Hexagons. The picture is 32 x 32 texels, opaque within 6 texels of its
// middle and clear from 10 on; the eye of the half-size cases looks along
// +y, where a particle at depth d sizes has its texels spread over about
// 7.6 / d pixels each.
class CloudRendererHexagons : public CloudRendererReduced {
protected:
    static constexpr int kTexels = 32;
    void SetUp() override
    {
        CloudRendererReduced::SetUp();
        ASSERT_EQ(
            device->CreateTexture(kTexels, kTexels, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &disc, nullptr), D3D_OK);
        FillTexture(disc, [](int x, int y) { return (uint32_t(Alpha(x, y)) << 24) | 0xFFFFFFu; });
        renderer->SetTexture(disc);
    }
    void TearDown() override
    {
        renderer.reset();
        if (disc)
            disc->Release();
        CloudRendererReduced::TearDown();
    }
    static float Radius(int x, int y) { return std::hypot(float(x) + 0.5f - 16.0f, float(y) + 0.5f - 16.0f); }
    static int Alpha(int x, int y) { return std::clamp(int(255.0f * (10.0f - Radius(x, y)) / 4.0f), 0, 255); }
    // The farthest texel centre that passes the alpha test at a vertex
    // alpha byte a.
    static float Farthest(int a)
    {
        float farthest = -1.0f;
        for (int y = 0; y < kTexels; ++y)
            for (int x = 0; x < kTexels; ++x)
                if (Alpha(x, y) * a > 255)
                    farthest = std::max(farthest, Radius(x, y));
        return farthest;
    }
    IDirect3DTexture9* disc = nullptr;
};

struct HexagonCase {
    const char* name;
    float depth; // in sizes, along the view
    float alpha;
    bool hexagon;
};

const HexagonCase kHexagonCases[] = {
    { "BehindTheEye", -3.0f, 1.0f, false },
    { "InsideTheNearFade", 1.9f, 1.0f, false },
    { "JustPastTheNearFade", 2.1f, 1.0f, true },
    { "WhereTheShaderTrims", 4.0f, 1.0f, true },
    { "BeyondTheTrim", 12.0f, 1.0f, true },
    { "FaintSoSmaller", 4.0f, 0.02f, true },
    { "FaintBeyondTheTrim", 12.0f, 0.1f, true },
    { "HiddenByTheShader", 4.0f, 0.0f, false },
};

class CloudRendererHexagonCases : public CloudRendererHexagons, public ::testing::WithParamInterface<HexagonCase> { };

// A hexagon goes through the square's own map from texture coordinates to
// corner offsets (so each texel lands where the square puts it), holds
// every texel that can pass the alpha test at the particle's alpha with a
// texel to spare for the filtering, trimmed by the shader or not, and has
// corners all at one offset length (the shader's size) short enough that
// its near fade leaves it fully there, as it does the square. Elsewhere the
// square.
TEST_P(CloudRendererHexagonCases, AHexagonHoldsAllTheSquareCanShow)
{
    const HexagonCase& c = GetParam();
    const float size = 10.0f, angle = 0.7f;
    Add(D3DXVECTOR3(1.0f, c.depth * size, -2.0f), size, angle, c.alpha);
    Draw();
    ASSERT_TRUE(renderer->IsOk());
    EXPECT_EQ(renderer->GetHexagonCount(), c.hexagon ? 1u : 0u);
    const TCloudParticleVertex* v = Vertices();
    float corner[4][2];
    for (int k = 0; k < 4; ++k) {
        corner[k][0] = size * CCloudParticleRenderer::TableCos(angle + 1.5707964f * float(k));
        corner[k][1] = size * CCloudParticleRenderer::TableSin(angle + 1.5707964f * float(k));
    }
    const WORD* indices = static_cast<const WORD*>(renderer->GetIndexBuffer()->GetData(false));
    if (!c.hexagon) {
        ASSERT_EQ(renderer->GetVertexCount(), 4u);
        ASSERT_EQ(renderer->GetIndexCount(), 6u);
        const float uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(v[k].ox, corner[k][0], 1e-4f) << k;
            EXPECT_NEAR(v[k].oy, corner[k][1], 1e-4f) << k;
            EXPECT_EQ(v[k].u, uv[k][0]) << k;
            EXPECT_EQ(v[k].v, uv[k][1]) << k;
        }
        return;
    }
    // Six corners in turn around the middle, four triangles over them.
    ASSERT_EQ(renderer->GetVertexCount(), 6u);
    ASSERT_EQ(renderer->GetIndexCount(), 12u);
    const WORD fan[12] = { 0, 1, 3, 1, 2, 3, 3, 4, 5, 3, 5, 0 };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(indices[i], fan[i]) << i;
    const float U[2] = { corner[1][0] - corner[0][0], corner[1][1] - corner[0][1] };
    const float V[2] = { corner[3][0] - corner[0][0], corner[3][1] - corner[0][1] };
    float inner = 1e9f, length = 0.0f;
    for (int k = 0; k < 6; ++k) {
        const float du = v[k].u - 0.5f, dv = v[k].v - 0.5f;
        EXPECT_NEAR(v[k].ox, du * U[0] + dv * V[0], 1e-4f) << k;
        EXPECT_NEAR(v[k].oy, du * U[1] + dv * V[1], 1e-4f) << k;
        // The edge from this corner to the next, its distance from the
        // middle in texels.
        const TCloudParticleVertex& n = v[(k + 1) % 6];
        const float ex = n.u - v[k].u, ey = n.v - v[k].v;
        const float edge = std::hypot(ex, ey);
        if (edge > 0.0f)
            inner = std::min(inner, std::fabs(du * ey - dv * ex) / edge * float(kTexels));
        else
            inner = 0.0f;
        // One length up to the tables' precision: the square's corners
        // come from them a little out of true.
        const float l = std::hypot(v[k].ox, v[k].oy);
        if (k > 0) {
            EXPECT_NEAR(l, length, 0.005f * l) << "corner " << k;
        }
        length = std::max(length, l);
    }
    const float depth = c.depth * size;
    EXPECT_GE(depth, 2.0f * size) << "the square fully there";
    EXPECT_GE(depth, 2.0f * length) << "the hexagon fully there";
    const float farthest = Farthest(int(c.alpha * 255.0f));
    // Trimmed by the shader nearer than eight offset lengths: a hexagon
    // 0.78125 times as large about the middle.
    const float trim = depth < 8.0f * length ? 0.78125f : 1.0f;
    ASSERT_GE(farthest, 0.0f);
    EXPECT_GE(inner * trim, farthest + 1.0f);
    // and smaller than the square it replaces (trimmed alike below eight
    // sizes).
    const float square = depth < 8.0f * size ? 0.78125f * 0.78125f : 1.0f;
    EXPECT_LT(2.0f * 1.7320508f * inner * inner * trim * trim, square * float(kTexels * kTexels));
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudRendererHexagonCases, ::testing::ValuesIn(kHexagonCases),
    [](const ::testing::TestParamInfo<HexagonCase>& info) { return std::string(info.param.name); });

// Fainter particles need less of the picture: their hexagons are smaller.
TEST_F(CloudRendererHexagons, FainterParticlesGetSmallerHexagons)
{
    float previous = 1e9f, first = 0.0f;
    for (float alpha : { 1.0f, 0.25f, 0.05f, 0.01f }) {
        particles.clear();
        renderer = std::make_unique<CCloudParticleRenderer>();
        renderer->SetTexture(disc);
        Add(D3DXVECTOR3(0, 40, 0), 10, 0, alpha);
        Draw();
        ASSERT_EQ(renderer->GetHexagonCount(), 1u) << alpha;
        const float length = std::hypot(Vertices()[0].ox, Vertices()[0].oy);
        EXPECT_LE(length, previous) << alpha;
        previous = length;
        if (first == 0.0f)
            first = length;
    }
    EXPECT_LT(previous, 0.9f * first);
}

// A picture the filter could reach past its edge from anywhere keeps the
// squares, as does a renderer told not to use hexagons.
TEST_F(CloudRendererHexagons, SquaresWhereHexagonsGainNothing)
{
    Add(D3DXVECTOR3(0, 40, 0), 10, 0, 1.0f);
    renderer->SetHexagonsEnabled(false);
    Draw();
    EXPECT_EQ(renderer->GetHexagonCount(), 0u);
    renderer->SetHexagonsEnabled(true);
    Draw();
    EXPECT_EQ(renderer->GetHexagonCount(), 1u);
    renderer->SetTexture(texture); // opaque to its edges
    Draw();
    EXPECT_EQ(renderer->GetHexagonCount(), 0u);
    EXPECT_EQ(renderer->GetVertexCount(), 4u);
}

// Hexagons take two vertices more than squares; they are given while the
// vertex buffer keeps room for every particle after them as a square.
TEST_F(CloudRendererHexagons, HexagonsOnlyWhileTheBufferHoldsEveryParticle)
{
    const unsigned n = 9990;
    for (unsigned i = 0; i < n; ++i)
        Add(D3DXVECTOR3(0.001f * float(i), 40, 0), 10, 0, 1.0f);
    Draw();
    ASSERT_TRUE(renderer->IsOk());
    const unsigned room = CCloudParticleRenderer::MaxVertices - 4 * n;
    EXPECT_EQ(renderer->GetHexagonCount(), room / 2);
    EXPECT_EQ(renderer->GetVertexCount(), CCloudParticleRenderer::MaxVertices);
    EXPECT_EQ(renderer->GetIndexCount(), 6 * n + 6 * (room / 2));
    const auto* draw = log->Last("DrawIndexedPrimitive");
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->Arg(3), CCloudParticleRenderer::MaxVertices);
    EXPECT_EQ(draw->Arg(5), renderer->GetIndexCount() / 3);
    // The last particle is a square ending the buffer.
    const WORD* indices = static_cast<const WORD*>(renderer->GetIndexBuffer()->GetData(false));
    EXPECT_EQ(indices[renderer->GetIndexCount() - 1], WORD(CCloudParticleRenderer::MaxVertices - 1));
}

struct BrokenShader {
    const char* name;
    bool present;
    const char* text;
    const char* logged;
};

const BrokenShader kBrokenShaders[] = {
    { "Missing", false, "", "FAILED to load particle vertex shader file: particle.vsh\n" },
    { "Faulty", true, "vs_1_1\nnot_an_instruction r0, v0\n",
        "CCloudParticleRenderer::CreateVertexShader (Particles/CloudParticleRender): " },
};

class CloudRendererShader : public CloudRenderer, public ::testing::WithParamInterface<BrokenShader> { };

// A missing or faulty shader stops the clouds for good: nothing is drawn,
// now or later, and the reason is logged once.
TEST_P(CloudRendererShader, ABrokenShaderStopsTheRendererForGood)
{
    const BrokenShader& s = GetParam();
    if (s.present)
        files.files["particle.vsh"] = s.text;
    else
        files.files.erase("particle.vsh");
    Add(D3DXVECTOR3(0, 0, 0), 1, 0, 1);
    const size_t before = LogSize();
    log->Clear();
    renderer->Render();
    EXPECT_FALSE(renderer->IsOk());
    const std::string logged = LogSince(before);
    EXPECT_NE(logged.find(s.logged), std::string::npos) << logged;
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);
    EXPECT_EQ(log->Count("CreateVertexShader"), 0u);

    files.files["particle.vsh"] = ReadText(SourceRoot() / "content/source/shaders/particle.vsh");
    const size_t again = LogSize();
    renderer->Render();
    EXPECT_FALSE(renderer->IsOk());
    EXPECT_EQ(LogSince(again), "");
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudRendererShader, ::testing::ValuesIn(kBrokenShaders),
    [](const ::testing::TestParamInfo<BrokenShader>& info) { return std::string(info.param.name); });

// ---- the angle tables ----

struct TableAngle {
    const char* name;
    float angle;
};

const TableAngle kTableAngles[] = {
    { "Zero", 0.0f },
    { "QuarterTurn", 1.5707964f },
    { "Negative", -0.7f },
    { "NegativeQuarterTurn", -1.5707964f },
    { "SeveralTurns", 40.0f },
    { "LongLived", 1.0e6f },
    { "LongLivedNegative", -1.0e6f },
};

class CloudTables : public ::testing::TestWithParam<TableAngle> { };

// Every angle finds an entry; the entry holds sine and cosine of the table
// step, which is 1/999 of a radian short of the angle's own.
TEST_P(CloudTables, EveryAngleFindsItsEntry)
{
    const float a = GetParam().angle;
    const unsigned index = CCloudParticleRenderer::TableIndex(a);
    ASSERT_LT(index, CCloudParticleRenderer::TableSize);
    const float x = float(index) * 0.001f;
    EXPECT_NEAR(CCloudParticleRenderer::TableSin(a), std::sin(x), 1e-3f);
    EXPECT_NEAR(CCloudParticleRenderer::TableCos(a), std::cos(x), 1e-3f);
    // Within the first turn the entry is close to the angle's own values;
    // beyond it the short table step shows.
    if (std::fabs(a) < 6.28f) {
        EXPECT_NEAR(CCloudParticleRenderer::TableSin(a), std::sin(a), 0.01f);
        EXPECT_NEAR(CCloudParticleRenderer::TableCos(a), std::cos(a), 0.01f);
    }
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudTables, ::testing::ValuesIn(kTableAngles),
    [](const ::testing::TestParamInfo<TableAngle>& info) { return std::string(info.param.name); });

} // namespace
