// The link work of one frame: past its bound, draws that need a program not
// yet linked fail and link in a later frame, so that an effect asking for
// more programs than the cache keeps cannot relink hundreds every frame.
// And the user clip planes clip by the mask each draw sets, whichever
// program draws it.
#include "gl_fixture.h"

#include <d3dx9.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace d3d9test {
namespace {

// A quad over the whole target in world space (identity transforms), coloured
// by its vertices.
constexpr ColorVertex kQuad[4] = {
    { -1.0f, -1.0f, 0.5f, 0xFF808080 },
    { 1.0f, -1.0f, 0.5f, 0xFF808080 },
    { -1.0f, 1.0f, 0.5f, 0xFF808080 },
    { 1.0f, 1.0f, 0.5f, 0xFF808080 },
};

// Stage operations of as many programs (texture factor and diffuse colour as
// their arguments), and what each draws of a 0x204060 factor over grey.
struct StageProgram {
    DWORD op;
    uint32_t rgb;
};
constexpr StageProgram kStagePrograms[] = {
    { D3DTOP_SELECTARG1, 0x204060 },
    { D3DTOP_SELECTARG2, 0x808080 },
    { D3DTOP_ADD, 0xA0C0E0 },
    { D3DTOP_SUBTRACT, 0x000000 },
    { D3DTOP_MODULATE, 0x102030 },
    { D3DTOP_ADDSIGNED, 0x204060 },
};
constexpr size_t kPrograms = std::size(kStagePrograms);

// A device drawing the grey quad through a stage of the texture factor and
// diffuse colour, whose operation picks the program.
class StageProgramDevice : public GLDeviceTest {
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(SetStates());
    }
    void TearDown() override
    {
        platform::d3d9::testing::SetFrameLinkBound(-1);
        platform::d3d9::testing::SetDeviceLinkProcessorSeconds(-1);
        platform::d3d9::testing::SetProgramBound(0);
        GLDeviceTest::TearDown();
    }

    void SetStates()
    {
        ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF204060), D3D_OK);
        ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR), D3D_OK);
        ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE), D3D_OK);
        ASSERT_EQ(device_->SetFVF(kColorFvf), D3D_OK);
    }

    HRESULT Draw(const StageProgram& p)
    {
        EXPECT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, p.op), D3D_OK);
        return device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(ColorVertex));
    }

    uint64_t Linked() { return platform::d3d9::testing::ProgramsLinked(device_); }
};

class FrameLinkWork : public StageProgramDevice {
protected:
    void SetUp() override
    {
        StageProgramDevice::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
    }
    void TearDown() override
    {
        if (device_)
            device_->EndScene();
        StageProgramDevice::TearDown();
    }

    // Ends the frame and starts the next.
    void NextFrame()
    {
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
    }

    // With a bound any link passes, a frame links `linksAlways` programs (at
    // least one), or one when any link's processor time passes
    // `processorSeconds`: its first draw needing another fails, the programs
    // linked in earlier frames draw on, and each frame brings more in until
    // all draw.
    void LinkFrameByFrame(uint64_t linksAlways, double processorSeconds = 1e9)
    {
        ASSERT_NO_FATAL_FAILURE(NextFrame()); // what the device built at its creation is another frame's
        platform::d3d9::testing::SetFrameLinkBound(1e-9, linksAlways, processorSeconds);
        const size_t perFrame = processorSeconds > 0 ? std::max<size_t>(linksAlways, 1) : 1;
        for (size_t frame = 0; frame * perFrame <= kPrograms; ++frame) {
            const uint64_t before = Linked();
            const size_t drawable = std::min(kPrograms, (frame + 1) * perFrame);
            for (size_t i = 0; i < kPrograms; ++i) {
                const HRESULT hr = Draw(kStagePrograms[i]);
                if (i < drawable) {
                    EXPECT_EQ(hr, D3D_OK) << "frame " << frame << ", program " << i;
                    EXPECT_TRUE(Near(Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2)), kStagePrograms[i].rgb))
                        << std::hex << At(ReadBackBuffer(), kSize / 2, kSize / 2) << " frame " << std::dec
                        << frame << ", program " << i;
                } else {
                    EXPECT_EQ(hr, D3DERR_INVALIDCALL) << "frame " << frame << ", program " << i;
                }
            }
            EXPECT_EQ(Linked() - before, drawable - std::min(kPrograms, frame * perFrame)) << "frame " << frame;
            ASSERT_NO_FATAL_FAILURE(NextFrame());
        }
    }
};

TEST_F(FrameLinkWork, AFramePastItsLinkWorkLinksNoMore)
{
    LinkFrameByFrame(0);
}

// However long they took, a frame's first links pass (the show's own
// programs link in their frame on a busy machine).
TEST_F(FrameLinkWork, TheFirstLinksOfAFramePassWhateverTheyTook)
{
    LinkFrameByFrame(4);
}

// But not past the processor time a frame's links may take (a waiting link
// takes none): sixteen shaders at the operations bound would otherwise hold
// one frame for half a minute. The frame's first link still passes.
TEST_F(FrameLinkWork, TheFirstLinksOfAFrameStopAtTheirProcessorTime)
{
    LinkFrameByFrame(4, 0);
}

// Passes asking for more programs than the cache keeps drop and relink them
// every frame; the frame's bound holds that to what it allows, frame after
// frame, while what was linked draws.
TEST_F(FrameLinkWork, MoreProgramsThanTheCacheKeepsLinkWithinEachFramesBound)
{
    platform::d3d9::testing::SetProgramBound(4);
    ASSERT_NO_FATAL_FAILURE(NextFrame());
    uint64_t drawn = 0, mostInAFrame = 0;
    for (int frame = 0; frame < 3 * int(kPrograms); ++frame) {
        if (frame == 1)
            platform::d3d9::testing::SetFrameLinkBound(1e-9); // the first frame shows the relinking
        const uint64_t before = Linked();
        for (const StageProgram& p : kStagePrograms)
            drawn += Draw(p) == D3D_OK;
        const uint64_t links = Linked() - before;
        if (frame == 0)
            EXPECT_EQ(links, kPrograms) << "a frame without a bound links every program it draws";
        else
            mostInAFrame = std::max(mostInAFrame, links);
        ASSERT_NO_FATAL_FAILURE(NextFrame());
    }
    EXPECT_EQ(mostInAFrame, 1u);
    EXPECT_GT(drawn, kPrograms + 3 * kPrograms) << "the programs the cache keeps draw on";
}

// Nor does a device link without end: past the link work a device may do in
// all, no draw links a new program, not even the first of a frame, and a key
// past the cache's bound is refused rather than letting the linked programs
// go; those draw on. Pairs of shaders near the operations bound, each about
// 3 s of processor time to link on a renderer that draws on the CPU, would
// otherwise hold frames of seconds for as long as an effect has pairs to
// draw. A device made anew links again.
TEST_F(FrameLinkWork, ADevicePastItsLinkWorkLinksNoMore)
{
    IDirect3DVertexShader9* shader = nullptr;
    ID3DXBuffer* code = nullptr;
    const char source[] = "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n";
    ASSERT_EQ(D3DXAssembleShader(source, UINT(std::strlen(source)), nullptr, nullptr, 0, &code, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
    code->Release();
    for (IDirect3DVertexShader9* vs : { static_cast<IDirect3DVertexShader9*>(nullptr), shader }) {
        const char* what = vs ? "vertex shader" : "fixed function";
        ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
        platform::d3d9::testing::SetDeviceLinkProcessorSeconds(-1);
        ASSERT_NO_FATAL_FAILURE(NextFrame());
        EXPECT_EQ(Draw(kStagePrograms[0]), D3D_OK) << what;
        // What the device linked so far is past this bound, and the cache
        // keeps one key of each kind.
        platform::d3d9::testing::SetDeviceLinkProcessorSeconds(1e-12);
        platform::d3d9::testing::SetProgramBound(1);
        const uint64_t before = Linked();
        for (int frame = 0; frame < 3; ++frame) {
            for (size_t i = 1; i < kPrograms; ++i)
                EXPECT_EQ(Draw(kStagePrograms[i]), D3DERR_INVALIDCALL)
                    << what << ", frame " << frame << ", program " << i;
            EXPECT_EQ(Draw(kStagePrograms[0]), D3D_OK) << what << ", frame " << frame;
            EXPECT_TRUE(Near(Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2)), kStagePrograms[0].rgb))
                << what << ", frame " << frame;
            ASSERT_NO_FATAL_FAILURE(NextFrame());
        }
        EXPECT_EQ(Linked(), before) << what;
        platform::d3d9::testing::SetProgramBound(0);
    }
    ASSERT_EQ(device_->SetVertexShader(nullptr), D3D_OK);
    shader->Release();

    ASSERT_EQ(device_->EndScene(), D3D_OK);
    ASSERT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(d3d_->CreateDevice(
                  D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_),
        D3D_OK);
    ASSERT_NO_FATAL_FAILURE(SetStates());
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    const uint64_t before = Linked();
    EXPECT_EQ(Draw(kStagePrograms[1]), D3D_OK) << "a new device";
    EXPECT_TRUE(Near(Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2)), kStagePrograms[1].rgb));
    EXPECT_EQ(Draw(kStagePrograms[2]), D3DERR_INVALIDCALL) << "and past its own bound";
    EXPECT_EQ(Linked() - before, 1u);
}

// The fixed-function stages and a vertex shader's program clip by the planes
// each draw enables: one program serves every mask.
TEST_F(FrameLinkWork, ClipPlanesClipByTheMaskOfEachDraw)
{
    // Plane 0 keeps x >= 0 (the right half), plane 1 y >= 0 (the top half),
    // plane 5 x <= 0 (the left half); 2-4 keep everything.
    const float planes[6][4] = {
        { 1, 0, 0, 0 },
        { 0, 1, 0, 0 },
        { 0, 0, 0, 1 },
        { 0, 0, 0, 1 },
        { 0, 0, 0, 1 },
        { -1, 0, 0, 0 },
    };
    for (DWORD i = 0; i < 6; ++i)
        ASSERT_EQ(device_->SetClipPlane(i, planes[i]), D3D_OK);
    struct Case {
        DWORD mask;
        bool topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {
        { 0x00, true, true, true, true },
        { 0x01, false, true, false, true },
        { 0x02, true, true, false, false },
        { 0x03, false, true, false, false },
        { 0x1C, true, true, true, true },
        { 0x20, true, false, true, false },
        { 0x22, true, false, false, false },
        { 0x21, false, false, false, false },
        { 0x00, true, true, true, true },
    };
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2), D3D_OK);
    ID3DXBuffer* code = nullptr;
    const char source[] = "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n";
    ASSERT_EQ(D3DXAssembleShader(source, UINT(std::strlen(source)), nullptr, nullptr, 0, &code, nullptr), D3D_OK);
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
    code->Release();
    for (IDirect3DVertexShader9* vs : { static_cast<IDirect3DVertexShader9*>(nullptr), shader }) {
        ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
        const uint64_t before = Linked();
        for (const Case& c : cases) {
            ASSERT_EQ(device_->SetRenderState(D3DRS_CLIPPLANEENABLE, c.mask), D3D_OK);
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
            ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(ColorVertex)), D3D_OK);
            const std::vector<uint32_t> p = ReadBackBuffer();
            const char* what = vs ? "vertex shader" : "fixed function";
            EXPECT_EQ(Rgb(At(p, kSize / 4, kSize / 4)) != 0, c.topLeft) << what << " mask " << c.mask;
            EXPECT_EQ(Rgb(At(p, 3 * kSize / 4, kSize / 4)) != 0, c.topRight) << what << " mask " << c.mask;
            EXPECT_EQ(Rgb(At(p, kSize / 4, 3 * kSize / 4)) != 0, c.bottomLeft) << what << " mask " << c.mask;
            EXPECT_EQ(Rgb(At(p, 3 * kSize / 4, 3 * kSize / 4)) != 0, c.bottomRight) << what << " mask " << c.mask;
        }
        EXPECT_LE(Linked() - before, 2u) << "no planes, and any of them";
    }
    device_->SetVertexShader(nullptr);
    shader->Release();
}

// The link work a frame may do ends with its scene, whether or not the frame
// is presented: a frame drawn into a target and read back (the wallpaper's,
// the show drawn ahead while loading) links its share and the next frame
// links on, instead of every later new program failing for the rest of the
// session once one such frame used the bound.

// How a frame reaches its reader.
enum class FrameEnd { Present, ReadBack, Nothing };
struct Case {
    const char* what;
    FrameEnd end;
};

class SceneLinkWork : public StageProgramDevice, public ::testing::WithParamInterface<Case> {
protected:
    void EndFrame(FrameEnd end)
    {
        if (end == FrameEnd::Present)
            ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        else if (end == FrameEnd::ReadBack)
            (void)ReadBackBuffer();
    }
};

// Each frame (one scene) links two programs: every program draws by the
// third frame, however the frames reach their reader.
TEST_P(SceneLinkWork, EveryFrameLinksItsShare)
{
    const FrameEnd end = GetParam().end;
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK); // what the device built at its creation is another frame's
    ASSERT_NO_FATAL_FAILURE(EndFrame(end));
    constexpr uint64_t kPerFrame = 2;
    platform::d3d9::testing::SetFrameLinkBound(1e-9, kPerFrame);
    for (size_t frame = 0; frame * kPerFrame < kPrograms; ++frame) {
        const uint64_t before = Linked();
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        size_t drawn = 0;
        for (const StageProgram& p : kStagePrograms)
            drawn += Draw(p) == D3D_OK;
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(Linked() - before, kPerFrame) << GetParam().what << ", frame " << frame;
        EXPECT_EQ(drawn, std::min(kPrograms, (frame + 1) * kPerFrame)) << GetParam().what << ", frame " << frame;
        ASSERT_NO_FATAL_FAILURE(EndFrame(end));
    }
}

INSTANTIATE_TEST_SUITE_P(FrameEnds, SceneLinkWork,
    ::testing::Values(Case { "presented", FrameEnd::Present }, Case { "read back", FrameEnd::ReadBack },
        Case { "drawn ahead", FrameEnd::Nothing }),
    [](const ::testing::TestParamInfo<Case>& info) {
        switch (info.param.end) {
        case FrameEnd::Present:
            return std::string("Presented");
        case FrameEnd::ReadBack:
            return std::string("ReadBack");
        default:
            return std::string("DrawnAhead");
        }
    });

} // namespace
} // namespace d3d9test
