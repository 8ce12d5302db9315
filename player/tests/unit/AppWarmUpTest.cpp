// The show drawn ahead during loading, on the recording device: it draws the
// scenes into a target of its own (the back buffer keeps the loading
// screen), presents nothing, and leaves the show as it found it: the scenes'
// cameras, the objects' places, the device's target, viewport and states,
// the clear colour.
#include "AppShowSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Scene.h>

#include <d3d9/test_hooks.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace {

using apptest::ShowTest;
using platform::d3d9::CallLog;
using platform::d3d9::RecordedCall;

class ShowWarmUp : public ShowTest {
protected:
    // The whole set-up (which ends with the warm-up) at a quality, then the
    // log emptied for the warm-up a test runs again.
    void SetUpShow(int quality)
    {
        log = Attach(800, 600, D3DPS_VERSION(2, 0));
        SetQuality(quality);
        app->InitScene();
        log->Clear();
    }

    // Every object's world matrix, by scene and name.
    std::map<std::string, D3DXMATRIX> WorldMatrices() const
    {
        std::map<std::string, D3DXMATRIX> m;
        const Scene* scenes[3] = { app->m_pMainScene, app->m_pAirplanesScene, app->m_pAirshipScene };
        for (int i = 0; i < 3; ++i)
            for (const auto& [name, object] : scenes[i]->GetObjects())
                m[std::to_string(i) + "/" + name] = object->GetWorldMatrix();
        return m;
    }

    CallLog* log = nullptr;
};

struct QualityCase {
    const char* name;
    int quality;
};

std::ostream& operator<<(std::ostream& out, const QualityCase& c)
{
    return out << c.name;
}

class ShowWarmUpAtQuality : public ShowWarmUp, public testing::WithParamInterface<QualityCase> { };

TEST_P(ShowWarmUpAtQuality, DrawsIntoATargetOfItsOwnAndPresentsNothing)
{
    SetUpShow(GetParam().quality);
    IDirect3DDevice9* device = app->m_pd3dDevice;
    // (Counted before this test holds the back and depth buffers.)
    const int blockers = platform::d3d9::testing::ResetBlockers(device);
    IDirect3DSurface9* backBuffer = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);

    app->WarmUpShowDrawing();

    EXPECT_EQ(log->Count("Present"), 0u);
    // The draws fall between the switch to the warm-up's target and the
    // switch back to the back buffer.
    uint64_t target = 0;
    size_t draws = 0, drawsOnTheBackBuffer = 0;
    for (const RecordedCall& call : log->Calls()) {
        if (call.name == "SetRenderTarget" && call.Arg(0) == 0)
            target = call.Arg(1);
        if (call.name.compare(0, 4, "Draw") == 0) {
            ++draws;
            if (target == 0 || target == uint64_t(uintptr_t(backBuffer)))
                ++drawsOnTheBackBuffer;
        }
    }
    EXPECT_GT(draws, 0u);
    EXPECT_EQ(drawsOnTheBackBuffer, 0u);
    // The device finishes each view (an event query) before the warm-up
    // leaves its target: a driver that keeps queued work would otherwise
    // hold every view's at once.
    target = 0;
    bool pending = false;
    size_t unfinished = 0, finished = 0;
    for (const RecordedCall& call : log->Calls()) {
        if (call.name == "SetRenderTarget" && call.Arg(0) == 0) {
            unfinished += pending ? 1 : 0;
            pending = false;
            target = call.Arg(1);
        }
        if (call.name.compare(0, 4, "Draw") == 0 && target != uint64_t(uintptr_t(backBuffer)))
            pending = true;
        if (call.name == "CreateQuery" && pending) {
            pending = false;
            ++finished;
        }
    }
    EXPECT_EQ(unfinished + (pending ? 1 : 0), 0u);
    EXPECT_GT(finished, 6u) << "one wait a view: six views an eye";
    const RecordedCall* last = log->Last("SetRenderTarget");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Arg(1), uint64_t(uintptr_t(backBuffer)));

    IDirect3DSurface9* nowTarget = nullptr;
    IDirect3DSurface9* nowDepth = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &nowTarget), D3D_OK);
    ASSERT_EQ(device->GetDepthStencilSurface(&nowDepth), D3D_OK);
    EXPECT_EQ(nowTarget, backBuffer);
    EXPECT_EQ(nowDepth, depth);
    for (IDirect3DSurface9* s : { backBuffer, depth, nowTarget, nowDepth })
        s->Release();
    // The warm-up's own target and depth are gone with it.
    EXPECT_EQ(platform::d3d9::testing::ResetBlockers(device), blockers);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShowWarmUpAtQuality,
    testing::Values(QualityCase { "Low", 1 }, QualityCase { "ShadowsWaterBump", 3 }, QualityCase { "Clouds", 4 }),
    [](const testing::TestParamInfo<QualityCase>& info) { return std::string(info.param.name); });

TEST_F(ShowWarmUp, LeavesTheShowAsItFoundIt)
{
    SetUpShow(3);
    IDirect3DDevice9* device = app->m_pd3dDevice;
    Camera* cameras[3]
        = { app->m_pMainScene->GetCamera(), app->m_pAirplanesScene->GetCamera(), app->m_pAirshipScene->GetCamera() };
    ASSERT_NE(cameras[0], nullptr);
    const auto places = WorldMatrices();
    const DWORD clearColour = app->m_dwClearColor;
    // A viewport of the loading screen's, and render states of its own.
    const D3DVIEWPORT9 viewport { 10, 20, 300, 200, 0.0f, 1.0f };
    ASSERT_EQ(device->SetViewport(&viewport), D3D_OK);
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    DWORD before[256] = {};
    for (DWORD s = 0; s < 256; ++s)
        device->GetRenderState(D3DRENDERSTATETYPE(s), &before[s]);

    app->WarmUpShowDrawing();

    EXPECT_EQ(app->m_pMainScene->GetCamera(), cameras[0]);
    EXPECT_EQ(app->m_pAirplanesScene->GetCamera(), cameras[1]);
    EXPECT_EQ(app->m_pAirshipScene->GetCamera(), cameras[2]);
    EXPECT_EQ(app->m_dwClearColor, clearColour);
    for (const auto& [name, matrix] : WorldMatrices())
        EXPECT_EQ(std::memcmp(&matrix, &places.at(name), sizeof matrix), 0) << name << " moved";
    D3DVIEWPORT9 now {};
    ASSERT_EQ(device->GetViewport(&now), D3D_OK);
    EXPECT_EQ(std::memcmp(&now, &viewport, sizeof now), 0);
    for (DWORD s = 0; s < 256; ++s) {
        DWORD value = 0;
        device->GetRenderState(D3DRENDERSTATETYPE(s), &value);
        EXPECT_EQ(value, before[s]) << "render state " << s;
    }
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, texture);
    if (bound)
        bound->Release();
    device->SetTexture(0, nullptr);
    texture->Release();
    // The state manager agrees with the device.
    for (D3DRENDERSTATETYPE s : { D3DRS_ZENABLE, D3DRS_FOGENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_STENCILENABLE }) {
        DWORD value = 0;
        device->GetRenderState(s, &value);
        EXPECT_EQ(states->GetRenderState(s), value) << "render state " << int(s);
    }
}

// The loading screen's steps still open when the warm-up begins go out
// while it draws, each with the back buffer bound (the loading screen draws
// there), and the bar is full at its end; steps already given past the
// total stay as they are.
struct ProgressCase {
    const char* name;
    int open; // the total's steps not yet given; negative: given past it
    bool reported; // the warm-up gives steps
};

std::ostream& operator<<(std::ostream& out, const ProgressCase& c)
{
    return out << c.name;
}

class ShowWarmUpProgress : public ShowWarmUp, public testing::WithParamInterface<ProgressCase> { };

TEST_P(ShowWarmUpProgress, FillsTheLoadingBarFromTheBackBuffer)
{
    const ProgressCase& c = GetParam();
    SetUpShow(3);
    IDirect3DDevice9* device = app->m_pd3dDevice;
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
    const unsigned total = 1000;
    const unsigned start = unsigned(int(total) - c.open);
    app->m_nLoadingTotal = total;
    app->m_nLoadingProgress = start;
    size_t steps = 0, offTheBackBuffer = 0, firstStepAt = 0;
    app->onLoadingProgress = [&] {
        IDirect3DSurface9* now = nullptr;
        device->GetRenderTarget(0, &now);
        offTheBackBuffer += now != backBuffer ? 1 : 0;
        if (now)
            now->Release();
        if (steps++ == 0)
            firstStepAt = log->Calls().size();
    };

    app->WarmUpShowDrawing();
    app->onLoadingProgress = nullptr;

    EXPECT_EQ(offTheBackBuffer, 0u);
    if (c.reported) {
        EXPECT_EQ(steps, size_t(c.open));
        EXPECT_EQ(app->m_nLoadingProgress, total);
        // The first steps come with the first views, not all at the end.
        size_t lastWarmUpDraw = 0;
        uint64_t target = 0;
        const auto& calls = log->Calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].name == "SetRenderTarget" && calls[i].Arg(0) == 0)
                target = calls[i].Arg(1);
            if (calls[i].name.compare(0, 4, "Draw") == 0 && target != uint64_t(uintptr_t(backBuffer)))
                lastWarmUpDraw = i;
        }
        EXPECT_LT(firstStepAt, lastWarmUpDraw);
    } else {
        EXPECT_EQ(steps, 0u);
        EXPECT_EQ(app->m_nLoadingProgress, start);
    }
    backBuffer->Release();
}

// A device lost while the show is drawn ahead ends the warm-up, and the
// loading screen resets it once the warm-up's own target and depth surface
// are gone: tried while they were held, every later step's reset failed
// (half a second each) and the loading screen drew on the device it could
// not reset.
TEST_F(ShowWarmUp, ADeviceLostBetweenViewsIsResetOnceTheWarmUpHasEnded)
{
    SetUpShow(3);
    IDirect3DDevice9* device = app->m_pd3dDevice;
    app->m_nLoadingTotal = 1000;
    app->m_nLoadingProgress = 900;
    size_t resetsWhileDrawingAhead = 0;
    bool lost = false;
    app->onLoadingProgress = [&] {
        resetsWhileDrawingAhead = log->Count("Reset");
        if (!std::exchange(lost, true))
            platform::d3d9::testing::ForceDeviceLoss(device);
    };

    app->WarmUpShowDrawing();
    app->onLoadingProgress = nullptr;

    ASSERT_TRUE(lost);
    EXPECT_EQ(resetsWhileDrawingAhead, 0u);
    EXPECT_EQ(log->Count("Reset"), 0u);
    app->DrawLoadingScreen(100000);
    EXPECT_EQ(log->Count("Reset"), 1u);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

// A close asked while the show is drawn ahead ends the program at the next
// view, even when the loading bar is full and no step falls due.
TEST_F(ShowWarmUp, ACloseEndsTheProgramBetweenViews)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetUpShow(1);
            app->m_nLoadingTotal = 10;
            app->m_nLoadingProgress = 10;
            PostThreadMessageA(GetCurrentThreadId(), WM_CLOSE, 0, 0);
            app->WarmUpShowDrawing();
            std::fprintf(stderr, "drawn ahead whole\n");
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ShowWarmUpProgress,
    testing::Values(ProgressCase { "StepsOpen", 60, true }, ProgressCase { "FewerStepsThanViews", 3, true },
        ProgressCase { "BarFull", 0, false }, ProgressCase { "GivenPastTheTotal", -5, false }),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

} // namespace
