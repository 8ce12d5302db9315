// The link work a frame may do ends with its scene, whether or not the frame
// is presented: a frame drawn into a target and read back (the wallpaper's,
// the show drawn ahead while loading) links its share and the next frame
// links on, instead of every later new program failing for the rest of the
// session once one such frame used the bound.
#include "gl_fixture.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace d3d9test {
namespace {

constexpr ColorVertex kQuad[4] = {
    { -1.0f, -1.0f, 0.5f, 0xFF808080 },
    { 1.0f, -1.0f, 0.5f, 0xFF808080 },
    { -1.0f, 1.0f, 0.5f, 0xFF808080 },
    { 1.0f, 1.0f, 0.5f, 0xFF808080 },
};

// Stage operations of as many programs.
constexpr DWORD kStageOps[] = {
    D3DTOP_SELECTARG1,
    D3DTOP_SELECTARG2,
    D3DTOP_ADD,
    D3DTOP_SUBTRACT,
    D3DTOP_MODULATE,
    D3DTOP_ADDSIGNED,
};
constexpr size_t kPrograms = std::size(kStageOps);

// How a frame reaches its reader.
enum class FrameEnd { Present, ReadBack, Nothing };
struct Case {
    const char* what;
    FrameEnd end;
};

class SceneLinkWork : public GLDeviceTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF204060), D3D_OK);
        ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR), D3D_OK);
        ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE), D3D_OK);
        ASSERT_EQ(device_->SetFVF(kColorFvf), D3D_OK);
    }
    void TearDown() override
    {
        platform::d3d9::testing::SetFrameLinkBound(-1);
        GLDeviceTest::TearDown();
    }

    void EndFrame(FrameEnd end)
    {
        if (end == FrameEnd::Present)
            ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        else if (end == FrameEnd::ReadBack)
            (void)ReadBackBuffer();
    }

    uint64_t Linked() { return platform::d3d9::testing::ProgramsLinked(device_); }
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
        for (const DWORD op : kStageOps) {
            EXPECT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, op), D3D_OK);
            drawn += device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(ColorVertex)) == D3D_OK;
        }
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
