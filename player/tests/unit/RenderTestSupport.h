// What the river, sky, material and shadow tests share: the application
// object on a recording device that reports shader model 3 (so the show's
// own effect files select their shader techniques), saver_player's resources
// behind a storage of in-memory files, the tuning tree of the shipped tuning
// file, and small scene-pack builders.
#pragma once

#include "AerolumeAircraftApp.h"
#include "SceneTestSupport.h"

#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/EffectManager.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>

#include <d3d9.h>
#include <d3d9/recording_device.h>

#include <tga_files.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render_test {

// Materials refer to the image by this name. A colour such as 0xFF8080FF gives a flat normal map,
// because 128, 128, 255 stands for a normal pointing straight out of the surface.
inline void AddImage(ScenePack::Scene* pack, const std::string& name, uint32_t argb)
{
    auto* image = pack->add_textureimage();
    image->set_name(name);
    image->set_data(testsupport::SolidTga32(4, 4, argb));
}

// The texture must carry the name of an image added with AddImage. The setter ends in an
// underscore because typename is a C++ keyword, and the protobuf generator alters such field
// names.
inline void AddTextureMap(ScenePack::Material* m, const char* type, const std::string& texture, int channel = 0)
{
    auto* t = m->add_texturemap();
    t->set_typename_(type);
    t->set_addressmodes(0);
    t->set_texcoordchannel(channel);
    t->add_texture(texture);
}

inline void AddLight(ScenePack::Scene* pack, const std::string& name, float x, float y, float z)
{
    auto* light = pack->add_light();
    scene_test::SetObject(light->mutable_object(), name, "", x, y, z);
    light->set_type(ScenePack::Light::POINT);
    scene_test::SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
    scene_test::SetColor(light->mutable_specular(), 1, 1, 1, 1);
    scene_test::SetColor(light->mutable_ambient(), 0, 0, 0, 1);
    light->set_range(100000.0f);
}

// Each test gets a fresh device, application and set of scenes. The managers and the main storage
// are global, however, so whatever SetUp installs there TearDown has to take out again.
class RenderShowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 320;
        pp.BackBufferHeight = 240;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        platform::d3d9::RecordingOptions options;
        // The device reports 3.0, while the application's own caps are set to 2.0 further down.
        // Tests that need a weaker card lower only the application's value.
        options.vertexShaderVersion = D3DVS_VERSION(3, 0);
        options.pixelShaderVersion = D3DPS_VERSION(3, 0);
        device = platform::d3d9::CreateRecordingDevice(pp, &log, options);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        states = CDeviceStateManager::GetInstance();
        states->ApplyDefaultStates(device);
        GetMainStorage()->AddStorage(&storage, true);

        app = std::make_unique<CAerolumeAircraftApp>("");
        app->m_pd3dDevice = device;
        app->m_DeviceCaps.PixelShaderVersion = D3DPS_VERSION(2, 0);
        // A failure here skips the test body, but GoogleTest still runs TearDown. Everything
        // TearDown dereferences has therefore been created above this line.
        ASSERT_TRUE(app->m_TuningControl.LoadControlFileResource());
        log->Clear();
    }
    void TearDown() override
    {
        // The order runs from users to what they use: the application's resources, the
        // application, the scenes, the managers and finally the device.
        app->ReleaseRenderResources();
        if (app->m_pEnvironmentTexture)
            app->m_pEnvironmentTexture->Release();
        app->m_pEnvironmentTexture = nullptr;
        // The application only borrows these scenes, which belong to the fixture. The pointers are
        // cleared so that its destructor finds nothing to work on.
        app->m_pMainScene = nullptr;
        app->m_pAirplanesScene = nullptr;
        app->m_pd3dDevice = nullptr;
        app.reset();
        scenes.clear();
        EffectManager::DestroyInstance();
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        device->Release();
    }

    // A scene loaded from a pack held in memory under the name.
    Scene* LoadPack(const ScenePack::Scene& pack, const std::string& name)
    {
        // A second pack under the same name replaces the first one's bytes.
        storage.files[name] = scene_test::Serialize(pack);
        scenes.push_back(std::make_unique<Scene>(device));
        scenes.back()->Load(name, nullptr);
        scenes.back()->GetRoot()->Update();
        // The fixture keeps ownership, and the pointer stays valid until TearDown. Loading more
        // scenes moves only the owning pointers in the vector, not the scenes.
        return scenes.back().get();
    }
    // A scene loaded from saver_player's own resources.
    Scene* LoadBaked(const std::string& name)
    {
        scenes.push_back(std::make_unique<Scene>(device));
        scenes.back()->Load(name, nullptr);
        scenes.back()->GetRoot()->Update();
        return scenes.back().get();
    }

    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
    CDeviceStateManager* states = nullptr;
    // The main storage holds this member's address, so TearDown must remove it before the fixture
    // is destroyed.
    scene_test::MemoryStorage storage;
    std::unique_ptr<CAerolumeAircraftApp> app;
    std::vector<std::unique_ptr<Scene>> scenes;
};

} // namespace render_test
