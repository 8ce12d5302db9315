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

#include <cstring>
#include <map>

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

} // namespace
