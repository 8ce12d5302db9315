// The device's program cache: a program is linked once per combination of
// the states the generated code depends on; values that travel as uniforms
// (colours, matrices, reference values) and textures of a kind already seen
// link nothing. An application that draws each combination once ahead (the
// show's warm-up during loading) then links nothing later.
#include "gl_fixture.h"

#include "d3d9/shader_bridge.h"

#include <d3dx9.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace d3d9test {
namespace {

// A grey quad over the whole target, and a vertex shader that passes its
// position and colour through.
constexpr ColorVertex kGreyQuad[4] = {
    { -1.0f, -1.0f, 0.5f, 0xFF808080 },
    { 1.0f, -1.0f, 0.5f, 0xFF808080 },
    { -1.0f, 1.0f, 0.5f, 0xFF808080 },
    { 1.0f, 1.0f, 0.5f, 0xFF808080 },
};
constexpr char kPassThroughShader[] = "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n";

class ProgramCache : public GLDeviceTest {
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_[0], nullptr), D3D_OK);
        ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_[1], nullptr), D3D_OK);
        ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube_, nullptr), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
    }
    void TearDown() override
    {
        if (device_) {
            device_->EndScene();
            device_->SetTexture(0, nullptr);
        }
        for (IDirect3DTexture9* t : texture_)
            if (t)
                t->Release();
        if (cube_)
            cube_->Release();
        GLDeviceTest::TearDown();
    }

    // The programs linked by one textured draw.
    uint64_t LinkedByDraw()
    {
        const uint64_t before = platform::d3d9::testing::ProgramsLinked(device_);
        const RhwTexVertex v[4] = {
            { -0.5f, -0.5f, 0.5f, 1.0f, 0xFF808080, 0.0f, 0.0f },
            { kSize - 0.5f, -0.5f, 0.5f, 1.0f, 0xFF808080, 1.0f, 0.0f },
            { -0.5f, kSize - 0.5f, 0.5f, 1.0f, 0xFF808080, 0.0f, 1.0f },
            { kSize - 0.5f, kSize - 0.5f, 0.5f, 1.0f, 0xFF808080, 1.0f, 1.0f },
        };
        EXPECT_EQ(device_->SetFVF(kRhwTexFvf), D3D_OK);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
        return platform::d3d9::testing::ProgramsLinked(device_) - before;
    }

    IDirect3DTexture9* texture_[2] = {};
    IDirect3DCubeTexture9* cube_ = nullptr;
};

// A vertex shader assembled from its source; null when it does not build.
IDirect3DVertexShader9* AssembleVertexShader(IDirect3DDevice9* device, const char* source)
{
    ID3DXBuffer* code = nullptr;
    if (FAILED(D3DXAssembleShader(source, UINT(std::strlen(source)), nullptr, nullptr, 0, &code, nullptr)))
        return nullptr;
    IDirect3DVertexShader9* shader = nullptr;
    if (FAILED(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader)))
        shader = nullptr;
    code->Release();
    return shader;
}

// One step of a sequence: a state change, then a draw that links a new
// program or not. The steps build on each other, as a frame's draws do.
struct CacheStep {
    const char* what;
    std::function<void(IDirect3DDevice9*, IDirect3DBaseTexture9* const*)> change;
    bool links;
};

TEST_F(ProgramCache, LinksOncePerStateCombinationAndNeverForUniforms)
{
    IDirect3DBaseTexture9* const textures[3] = { texture_[0], texture_[1], cube_ };
    const CacheStep steps[] = {
        { "the first draw", [](IDirect3DDevice9*, IDirect3DBaseTexture9* const*) {}, true },
        { "the same draw again", [](IDirect3DDevice9*, IDirect3DBaseTexture9* const*) {}, false },
        { "another texture factor",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const*) {
                d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF123456);
            },
            false },
        { "alpha test on",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const*) {
                d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
                d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            },
            true },
        { "another alpha reference",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const*) { d->SetRenderState(D3DRS_ALPHAREF, 0x40); },
            false },
        { "alpha test off: the first combination again",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const*) { d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE); },
            false },
        { "a texture on stage 0",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const* t) {
                d->SetTexture(0, t[0]);
                d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            },
            true },
        { "another texture of the same kind",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const* t) { d->SetTexture(0, t[1]); }, false },
        { "a cube texture", [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const* t) { d->SetTexture(0, t[2]); },
            true },
        { "table fog on",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const*) {
                d->SetRenderState(D3DRS_FOGENABLE, TRUE);
                d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
            },
            true },
        { "another fog colour and range",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const*) {
                d->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
                d->SetRenderState(D3DRS_FOGSTART, F2DW(0.25f));
                d->SetRenderState(D3DRS_FOGEND, F2DW(0.75f));
            },
            false },
        { "back to the 2-D texture with fog",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const* t) { d->SetTexture(0, t[0]); }, true },
        { "the cube again with fog",
            [](IDirect3DDevice9* d, IDirect3DBaseTexture9* const* t) { d->SetTexture(0, t[2]); }, false },
    };
    for (const CacheStep& step : steps) {
        step.change(device_, textures);
        EXPECT_EQ(LinkedByDraw(), step.links ? 1u : 0u) << step.what;
    }
}

// Every combination of the states the code depends on is a key with a
// program of its own (the driver keeps about 0.7 MB for each: 540
// combinations took 387 MB), and those states come from outside (an
// effect's passes): the keys a device keeps are bounded, of the fixed
// function and of shaders beside fixed-function stages alike; past the
// bound they start over, and a combination drawn again links again and
// draws as it did.
TEST_F(ProgramCache, KeysPastTheirBoundStartOver)
{
    constexpr size_t kBound = 8;
    // The 49 links of one frame here pass what a frame's link work may be
    // (FrameLinkWork tests that).
    struct Bound {
        Bound()
        {
            platform::d3d9::testing::SetProgramBound(kBound);
            platform::d3d9::testing::SetFrameLinkBound(1e9);
        }
        ~Bound()
        {
            platform::d3d9::testing::SetProgramBound(0);
            platform::d3d9::testing::SetFrameLinkBound(-1);
        }
    } bound;
    const DWORD colorOps[]
        = { D3DTOP_MODULATE, D3DTOP_ADD, D3DTOP_SUBTRACT, D3DTOP_ADDSIGNED, D3DTOP_MODULATE2X, D3DTOP_SELECTARG2 };
    const DWORD alphaOps[] = { D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE, D3DTOP_ADD };
    auto combination = [&](size_t i) {
        device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, colorOps[i % 6]);
        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOps[i / 6]);
    };
    ASSERT_EQ(device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF204060), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
    const auto& v = kGreyQuad;
    IDirect3DVertexShader9* shader
        = AssembleVertexShader(device_, kPassThroughShader);
    ASSERT_NE(shader, nullptr);
    const struct {
        const char* name;
        IDirect3DVertexShader9* vertexShader;
    } kinds[] = { { "fixed function", nullptr }, { "a vertex shader", shader } };
    for (const auto& kind : kinds) {
        auto linkedByDraw = [&] {
            const uint64_t before = platform::d3d9::testing::ProgramsLinked(device_);
            EXPECT_EQ(device_->SetVertexShader(kind.vertexShader), D3D_OK);
            EXPECT_EQ(device_->SetFVF(kColorFvf), D3D_OK);
            EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
            return platform::d3d9::testing::ProgramsLinked(device_) - before;
        };
        const size_t before = platform::d3d9::testing::ProgramsHeld(device_);
        combination(0);
        ASSERT_EQ(linkedByDraw(), 1u) << kind.name;
        const uint32_t first = At(ReadBackBuffer(), kSize / 2, kSize / 2);
        size_t most = 0;
        uint64_t links = 0;
        for (size_t i = 1; i < 24; ++i) {
            combination(i);
            links += linkedByDraw();
            most = std::max(most, platform::d3d9::testing::ProgramsHeld(device_) - before);
        }
        EXPECT_EQ(links, 23u) << kind.name << ": each combination is code of its own";
        EXPECT_LE(most, kBound) << kind.name;
        combination(0);
        EXPECT_EQ(linkedByDraw(), 1u) << kind.name << ": the first combination was let go of";
        EXPECT_EQ(At(ReadBackBuffer(), kSize / 2, kSize / 2), first) << kind.name;
        EXPECT_EQ(linkedByDraw(), 0u) << kind.name << ": and is kept again";
    }
    device_->SetVertexShader(nullptr);
    shader->Release();
}

// A vertex shader's program is linked again for every combination of the
// states beside it that its code depends on, and those states come from
// outside: a shader near the operations bound takes seconds a link on a
// renderer that draws on the CPU, so 64 clip-plane masks held a frame some
// eight minutes. The mask is no part of a shader's program (every plane's
// distance is written and GL clips by those enabled), and once a shader's
// programs have taken their share of link time its draws with new states
// fail, said once, while the states it was linked for still draw.
TEST_F(ProgramCache, AShadersLinksAreBounded)
{
    ASSERT_EQ(device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF204060), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
    const float plane[4] = { 0.0f, 0.0f, 0.0f, 1.0f }; // keeps everything
    for (DWORD i = 0; i < 6; ++i)
        ASSERT_EQ(device_->SetClipPlane(i, plane), D3D_OK);
    const auto& v = kGreyQuad;
    IDirect3DVertexShader9* shader
        = AssembleVertexShader(device_, kPassThroughShader);
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(device_->SetVertexShader(shader), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kColorFvf), D3D_OK);
    auto draw = [&](uint64_t* linked) {
        const uint64_t before = platform::d3d9::testing::ProgramsLinked(device_);
        const HRESULT hr = device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex));
        *linked = platform::d3d9::testing::ProgramsLinked(device_) - before;
        return hr;
    };
    uint64_t linked = 0;
    uint64_t links = 0;
    for (DWORD mask = 0; mask < 64; ++mask) {
        ASSERT_EQ(device_->SetRenderState(D3DRS_CLIPPLANEENABLE, mask), D3D_OK);
        EXPECT_EQ(draw(&linked), D3D_OK) << mask;
        links += linked;
    }
    EXPECT_EQ(links, 2u) << "no planes, and any of them";
    const uint32_t drawn = At(ReadBackBuffer(), kSize / 2, kSize / 2);

    struct LinkSeconds {
        LinkSeconds() { platform::d3d9::testing::SetShaderLinkSeconds(0); }
        ~LinkSeconds() { platform::d3d9::testing::SetShaderLinkSeconds(-1); }
    } spent;
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD), D3D_OK);
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR), D3D_OK);
    EXPECT_EQ(draw(&linked), D3DERR_INVALIDCALL) << "a new state, past the shader's link time";
    EXPECT_EQ(linked, 0u);
    EXPECT_EQ(draw(&linked), D3DERR_INVALIDCALL) << "and again";
    EXPECT_EQ(linked, 0u);
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE), D3D_OK);
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT), D3D_OK);
    EXPECT_EQ(draw(&linked), D3D_OK) << "the states it was linked for";
    EXPECT_EQ(linked, 0u);
    EXPECT_EQ(At(ReadBackBuffer(), kSize / 2, kSize / 2), drawn);

    // Another shader has a share of its own.
    IDirect3DVertexShader9* other
        = AssembleVertexShader(device_, "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1.zyxw\n");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(device_->SetVertexShader(other), D3D_OK);
    EXPECT_EQ(draw(&linked), D3D_OK);
    EXPECT_EQ(linked, 1u);
    device_->SetVertexShader(nullptr);
    other->Release();
    shader->Release();
}

// The fixed-function stages' program writes every plane's distance whenever
// one is on, and GL clips by those enabled: the 64 masks an effect's passes
// may set link two programs, not 64 for every other combination of states.
TEST_F(ProgramCache, ClipPlaneMasksLinkOnce)
{
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    const float plane[4] = { 0.0f, 0.0f, 0.0f, 1.0f }; // keeps everything
    for (DWORD i = 0; i < 6; ++i)
        ASSERT_EQ(device_->SetClipPlane(i, plane), D3D_OK);
    const auto& v = kGreyQuad;
    ASSERT_EQ(device_->SetFVF(kColorFvf), D3D_OK);
    const uint64_t before = platform::d3d9::testing::ProgramsLinked(device_);
    for (DWORD mask = 0; mask < 64; ++mask) {
        ASSERT_EQ(device_->SetRenderState(D3DRS_CLIPPLANEENABLE, mask), D3D_OK);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK) << mask;
        EXPECT_EQ(Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2)), 0x808080u) << mask;
    }
    EXPECT_EQ(platform::d3d9::testing::ProgramsLinked(device_) - before, 2u) << "no planes, and any of them";
}

// States that reach the program's key but not its code (an argument the
// stage's operation never reads) share the program already linked; each
// step's texture factor shows that the shared program draws with the
// values of the draw at hand, whichever key brought it in.
TEST_F(ProgramCache, KeysOfTheSameCodeShareOneProgram)
{
    struct Step {
        const char* what;
        DWORD stageState, value;
        bool links;
    };
    const Step steps[] = {
        { "the first draw", D3DTSS_COLOROP, D3DTOP_SELECTARG1, true },
        { "colour argument 2, which SELECTARG1 ignores", D3DTSS_COLORARG2, D3DTA_TFACTOR, false },
        { "colour argument 0, which SELECTARG1 ignores", D3DTSS_COLORARG0, D3DTA_TFACTOR, false },
        { "alpha argument 2, which SELECTARG1 ignores", D3DTSS_ALPHAARG2, D3DTA_TFACTOR, false },
        { "alpha argument 0, which SELECTARG1 ignores", D3DTSS_ALPHAARG0, D3DTA_TFACTOR, false },
        { "colour argument 1 of another source: new code", D3DTSS_COLORARG1, D3DTA_DIFFUSE, true },
        { "colour argument 1 back: the first code again", D3DTSS_COLORARG1, D3DTA_TFACTOR, false },
    };
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR), D3D_OK);
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR), D3D_OK);
    DWORD factor = 0xFF102030;
    for (const Step& step : steps) {
        factor += 0x00140C08;
        ASSERT_EQ(device_->SetRenderState(D3DRS_TEXTUREFACTOR, factor), D3D_OK);
        ASSERT_EQ(device_->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(step.stageState), step.value), D3D_OK);
        EXPECT_EQ(LinkedByDraw(), step.links ? 1u : 0u) << step.what;
        const DWORD expected = (step.stageState == D3DTSS_COLORARG1 && step.value == D3DTA_DIFFUSE)
            ? 0x808080 // the vertices' colour
            : factor & 0xFFFFFF;
        const auto px = ReadBackBuffer();
        EXPECT_TRUE(Near(Rgb(At(px, kSize / 2, kSize / 2)), expected))
            << step.what << ": " << std::hex << At(px, kSize / 2, kSize / 2) << " for " << expected;
    }
}

// Drawn once ahead, a sequence of combinations links nothing when it comes
// again in another order.
TEST_F(ProgramCache, CombinationsDrawnAheadLinkNothingLater)
{
    const std::function<void()> combinations[] = {
        [&] { device_->SetTexture(0, nullptr); },
        [&] {
            device_->SetTexture(0, texture_[0]);
            device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        },
        [&] { device_->SetTexture(0, cube_); },
        [&] {
            device_->SetTexture(0, texture_[0]);
            device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
            device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        },
    };
    auto reset = [&] {
        device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    };
    uint64_t ahead = 0;
    for (const auto& c : combinations) {
        reset();
        c();
        ahead += LinkedByDraw();
    }
    EXPECT_EQ(ahead, std::size(combinations));
    for (size_t i = std::size(combinations); i-- > 0;) {
        reset();
        combinations[i]();
        EXPECT_EQ(LinkedByDraw(), 0u) << "combination " << i;
    }
}

// Objects that each create the same shader (a shadow volume each, say)
// share its programs: only a shader of other code links again, and the
// programs stay while one of the identical shaders is left.
TEST_F(ProgramCache, IdenticalShadersShareTheirPrograms)
{
    const char* kPassThrough = "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n";
    const char* kOther = "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1.zyxw\n";
    IDirect3DVertexShader9* shaders[3] = { AssembleVertexShader(device_, kPassThrough),
        AssembleVertexShader(device_, kPassThrough), AssembleVertexShader(device_, kOther) };
    for (IDirect3DVertexShader9* s : shaders)
        ASSERT_NE(s, nullptr);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    const ColorVertex v[4] = {
        { -1.0f, -1.0f, 0.5f, 0xFF00FF00 },
        { 1.0f, -1.0f, 0.5f, 0xFF00FF00 },
        { -1.0f, 1.0f, 0.5f, 0xFF00FF00 },
        { 1.0f, 1.0f, 0.5f, 0xFF00FF00 },
    };
    auto linkedByDrawWith = [&](IDirect3DVertexShader9* shader) {
        const uint64_t before = platform::d3d9::testing::ProgramsLinked(device_);
        EXPECT_EQ(device_->SetVertexShader(shader), D3D_OK);
        EXPECT_EQ(device_->SetFVF(kColorFvf), D3D_OK);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
        return platform::d3d9::testing::ProgramsLinked(device_) - before;
    };
    EXPECT_EQ(linkedByDrawWith(shaders[0]), 1u) << "the first shader";
    EXPECT_EQ(linkedByDrawWith(shaders[1]), 0u) << "the same code again";
    EXPECT_EQ(linkedByDrawWith(shaders[2]), 1u) << "other code";
    device_->SetVertexShader(nullptr);
    shaders[0]->Release();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(linkedByDrawWith(shaders[1]), 0u) << "one identical shader left";
    // ... and its program still draws.
    const auto px = ReadBackBuffer();
    EXPECT_TRUE(Near(Rgb(At(px, kSize / 2, kSize / 2)), 0x00FF00)) << std::hex << At(px, kSize / 2, kSize / 2);
    device_->SetVertexShader(nullptr);
    shaders[1]->Release();
    shaders[2]->Release();
    // Gone with its last user, the program is built again for a new shader.
    IDirect3DVertexShader9* again = AssembleVertexShader(device_, kPassThrough);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(linkedByDrawWith(again), 1u) << "after every user went";
    device_->SetVertexShader(nullptr);
    again->Release();
}

// What the driver keeps of the programs a device holds grows with their
// shaders' operations (megabytes a program for shaders near the operations
// bound, however cheaply they linked): programs past the operations a
// device may hold are refused, said once, until programs go with their
// shaders; those held draw on, and a program of the fixed-function stages
// alone holds none.
TEST_F(ProgramCache, HeldShaderOperationsAreBounded)
{
    struct Bound {
        ~Bound() { platform::d3d9::testing::SetHeldShaderOperations(0); }
    } restore;
    const char* kSources[2] = { "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nadd oD0, v1, c0\n",
        "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmul oD0, v1, c0\n" };
    size_t operations[2] = {};
    IDirect3DVertexShader9* shaders[2] = {};
    for (int i = 0; i < 2; ++i) {
        shaders[i] = AssembleVertexShader(device_, kSources[i]);
        ASSERT_NE(shaders[i], nullptr);
        UINT size = 0;
        ASSERT_EQ(shaders[i]->GetFunction(nullptr, &size), D3D_OK);
        std::vector<DWORD> code(size / 4);
        ASSERT_EQ(shaders[i]->GetFunction(code.data(), &size), D3D_OK);
        platform::d3d9::ShaderTranslation t;
        std::string error;
        ASSERT_EQ(platform::d3d9::TranslateShader(
                      platform::d3d9::ShaderStage::Vertex, code.data(), code.size(), &t, &error),
            D3D_OK)
            << error;
        operations[i] = t.operations;
        ASSERT_GT(operations[i], 0u);
    }
    // Either program fits, not both.
    platform::d3d9::testing::SetHeldShaderOperations(operations[0] + operations[1] - 1);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kColorFvf), D3D_OK);
    auto draw = [&](IDirect3DVertexShader9* shader, uint64_t* linked) {
        const uint64_t before = platform::d3d9::testing::ProgramsLinked(device_);
        EXPECT_EQ(device_->SetVertexShader(shader), D3D_OK);
        const HRESULT hr = device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kGreyQuad, sizeof(ColorVertex));
        *linked = platform::d3d9::testing::ProgramsLinked(device_) - before;
        return hr;
    };
    uint64_t linked = 0;
    EXPECT_EQ(draw(shaders[0], &linked), D3D_OK);
    EXPECT_EQ(linked, 1u);
    EXPECT_EQ(draw(shaders[1], &linked), D3DERR_INVALIDCALL) << "past the operations held";
    EXPECT_EQ(linked, 0u);
    EXPECT_EQ(draw(shaders[0], &linked), D3D_OK) << "the program held draws on";
    EXPECT_EQ(linked, 0u);
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2), D3D_OK);
    EXPECT_EQ(draw(nullptr, &linked), D3D_OK) << "the fixed-function stages hold none";
    EXPECT_EQ(linked, 1u);
    shaders[0]->Release();
    EXPECT_EQ(draw(shaders[1], &linked), D3D_OK) << "after the first shader went with its program";
    EXPECT_EQ(linked, 1u);
    device_->SetVertexShader(nullptr);
    shaders[1]->Release();
}

} // namespace
} // namespace d3d9test
