// What the application tests share: the show's application on a recording
// device behind a fresh state manager, with a storage mount that serves
// scene packs and scripts from memory, and the small packs that stand in for
// the landscape, the airplanes and the airship.
#pragma once

#include "AerolumeAircraftApp.h"
#include "DeterministicClock.h"
#include "SceneTestSupport.h"

#include <Engine/BufferManager.h>
#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/EffectManager.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>
#include <Engine/Timer.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace apptest {

// The application with the sound volume calls recorded.
class ShowApp : public CAerolumeAircraftApp {
public:
    ShowApp()
        : CAerolumeAircraftApp("")
    {
    }

    // A recording device with a back buffer of this size, as the framework
    // would have made it; the pixel-shader version as the device reports it.
    platform::d3d9::CallLog* AttachRecordingDevice(UINT width, UINT height, DWORD pixelShader)
    {
        D3DPRESENT_PARAMETERS params {};
        params.BackBufferWidth = width;
        params.BackBufferHeight = height;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.Windowed = TRUE;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        platform::d3d9::CallLog* log = nullptr;
        m_pd3dDevice = platform::d3d9::CreateRecordingDevice(params, &log);
        EXPECT_NE(m_pd3dDevice, nullptr);
        m_PresentParams = params;
        m_DeviceCaps.PixelShaderVersion = pixelShader;
        m_fScaleX = float(width) / 1024.0f;
        m_fScaleY = float(height) / 768.0f;
        m_FullViewport = { 0, 0, width, height, 0.0f, 1.0f };
        m_RenderViewport = m_FullViewport;
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(m_pd3dDevice);
        return log;
    }

    void ApplySoundsVolume(float percent, bool only3DSounds) override
    {
        soundVolumes.push_back(percent);
        (void)only3DSounds;
    }

    // Each loading-screen step, before the loading screen takes it.
    void OnLoadingProgress(unsigned done, unsigned total) override
    {
        if (onLoadingProgress)
            onLoadingProgress();
        CAerolumeAircraftApp::OnLoadingProgress(done, total);
    }

    std::vector<float> soundVolumes;
    std::function<void()> onLoadingProgress;
};

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stand-in packs: every object a box of the one material.
struct PackObject {
    const char* name;
    const char* parent;
};

inline std::string MakePack(const std::vector<PackObject>& objects, const std::vector<const char*>& cameras,
    bool ambient, const std::string& material)
{
    ScenePack::Scene pack;
    scene_test::SetMaterial(pack.add_material(), material, 0.6f, 0.5f, 0.4f);
    for (const PackObject& o : objects)
        scene_test::AddGeomObject(&pack, o.name, o.parent, 0.0f, 0.0f, 0.0f, 1.0f, material);
    float y = -10.0f;
    for (const char* camera : cameras)
        scene_test::AddCamera(&pack, camera, 0.0f, y -= 10.0f, 2.0f);
    if (ambient)
        scene_test::SetColor(pack.mutable_environment()->mutable_ambient(), 0.2f, 0.3f, 0.4f, 1.0f);
    return scene_test::Serialize(pack);
}

// Item counts of the stand-ins (materials + objects + cameras): 4, 7 and 3.
constexpr unsigned kStandInItems = 14;

inline void AddStandInPacks(scene_test::MemoryStorage* storage)
{
    storage->files["aerolumeairplane.SSS"]
        = MakePack({ { "Terrain", "" }, { "Church01", "" } }, { "Camera01" }, true, "Ground");
    storage->files["SC_flight.SSS"] = MakePack(
        {
            { "Fuselage_SC1", "" },
            { "Wing_hide_01", "" },
            { "Strut01", "Wing_hide_01" },
            { "Bolt01", "Strut01" },
            { "Hide01", "" },
        },
        { "Camera1_1" }, true, "Wood");
    storage->files["all_airship.SSS"] = MakePack({ { "Airship", "" }, { "Fighter_ger_1", "" } }, {}, true, "Canvas");
}

// A recording device behind a fresh state manager, the stand-in packs in a
// memory mount, and the application on that device.
class ShowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        scene_test::AddBasicEffects(&storage);
        AddStandInPacks(&storage);
        GetMainStorage()->AddStorage(&storage, true);
        app = std::make_unique<ShowApp>();
        // Sound and music stay off unless a test switches them on.
        app->m_Settings.GetValue("DisableSound") = Node::Value(1);
        app->m_Settings.GetValue("DisableMusic") = Node::Value(1);
    }
    void TearDown() override
    {
        app.reset();
        CDebugInfo::DestroyInstance();
        EffectManager::DestroyInstance();
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
    }

    platform::d3d9::CallLog* Attach(UINT width = 800, UINT height = 600, DWORD pixelShader = D3DPS_VERSION(2, 0))
    {
        return app->AttachRecordingDevice(width, height, pixelShader);
    }

    void SetQuality(int quality) { app->m_Settings.GetValue("GraphicsQuality") = Node::Value(quality); }

    // The three scenes with the stand-in packs, as the set-up leaves them.
    void LoadScenes()
    {
        app->LoadShowScenes();
        app->PrepareShowObjects();
    }

    scene_test::MemoryStorage storage;
    std::unique_ptr<ShowApp> app;
};

} // namespace apptest
