// The river, the sky and the airplanes' stencil shadows drawn on the OpenGL
// device with saver_player's own packs, effects and shaders.
//
// 1. The first airplane of the airplanes pack with its bump-mapped materials,
//    once with the stencil shadows of its casters from a light "Omni01" high
//    above it and once with the stencil left at 0: pixels where a volume falls
//    come out darker, and none comes out brighter.
// 2. A river of the landscape's kind: River02 with the water effect over a
//    plain ground, seen from above.
// 3. The sky of the lowest quality behind a box: it covers the frame above
//    the horizon and stays behind what is drawn after it.
//
// AEROLUME_RENDER_PICTURES=<folder> writes the pictures there as PPM files;
// AEROLUME_UPDATE_GOLDEN=1 rewrites the golden pictures.
#include "GLTestDevice.h"

#include "AerolumeAircraftApp.h"
#include "SceneTestSupport.h"
#include "StencilShadows.h"

#include <Engine/BufferManager.h>
#include <Engine/Camera.h>
#include <Engine/EffectManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Light.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Storage.h>

#include <d3dx9.h>

#include <tga_files.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const UINT kWidth = 160;
const UINT kHeight = 120;

std::string Golden(const std::string& name)
{
    return std::string(PLAYER_GOLDEN_DIR) + "/" + name + ".ppm";
}

int Luma(uint32_t p)
{
    return int((p >> 16) & 0xFF) * 30 + int((p >> 8) & 0xFF) * 59 + int(p & 0xFF) * 11;
}

class RenderShowGLTest : public gl_test::GLDeviceTest {
protected:
    void SetUp() override
    {
        CreateDevice(kWidth, kHeight);
        ASSERT_NE(device, nullptr);
        GetMainStorage()->AddStorage(&storage, true);
        app = std::make_unique<CAerolumeAircraftApp>("");
        app->m_pd3dDevice = device;
        app->m_DeviceCaps.PixelShaderVersion = D3DPS_VERSION(3, 0);
        ASSERT_TRUE(app->m_TuningControl.LoadControlFileResource());
        g_MapMipLevels = { 1, 1, 1, 1 };
        // The sky cube of the river and the reflecting materials, as the
        // scene set-up loads it.
        Storage::IStorageFile* file = GetMainStorage()->Open("Environment.dds");
        ASSERT_NE(file, nullptr);
        const int size = file->GetSize();
        ASSERT_EQ(
            D3DXCreateCubeTextureFromFileInMemory(device, file->GetData(size), UINT(size), &app->m_pEnvironmentTexture),
            D3D_OK);
        GetMainStorage()->Close(file);
    }
    void TearDown() override
    {
        if (app) {
            app->ReleaseRenderResources();
            if (app->m_pEnvironmentTexture)
                app->m_pEnvironmentTexture->Release();
            app->m_pEnvironmentTexture = nullptr;
            app->m_pMainScene = nullptr;
            app->m_pAirplanesScene = nullptr;
            app->m_pd3dDevice = nullptr;
            app.reset();
        }
        scenes.clear();
        EffectManager::DestroyInstance();
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        ReleaseDevice();
    }

    Scene* NewScene()
    {
        scenes.push_back(std::make_unique<Scene>(device));
        return scenes.back().get();
    }
    Scene* LoadPack(Scene* scene, const ScenePack::Scene& pack, const std::string& name)
    {
        storage.files[name] = scene_test::Serialize(pack);
        scene->Load(name, nullptr);
        scene->GetRoot()->Update();
        return scene;
    }
    void BeginFrame(D3DCOLOR clear)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, clear, 1.0f, 0);
        CDeviceStateManager::GetInstance()->SetRenderState(
            D3DRS_AMBIENT, D3DCOLOR_COLORVALUE(0.47f, 0.61f, 0.670001f, 1.0f));
        device->BeginScene();
    }
    std::vector<uint32_t> EndFrame(const char* name)
    {
        device->EndScene();
        EXPECT_EQ(CDeviceStateManager::GetInstance()->GetStateLevel(), 0);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        if (const char* folder = std::getenv("AEROLUME_RENDER_PICTURES"))
            WritePpm(std::string(folder) + "/" + name + ".ppm", kWidth, kHeight, pixels);
        return pixels;
    }

    scene_test::MemoryStorage storage;
    std::unique_ptr<CAerolumeAircraftApp> app;
    std::vector<std::unique_ptr<Scene>> scenes;
};

void AddPointLight(ScenePack::Scene* pack, const std::string& name, float x, float y, float z)
{
    auto* light = pack->add_light();
    scene_test::SetObject(light->mutable_object(), name, "", x, y, z);
    light->set_type(ScenePack::Light::POINT);
    scene_test::SetColor(light->mutable_diffuse(), 1.0f, 0.95f, 0.85f, 1);
    scene_test::SetColor(light->mutable_specular(), 1, 1, 1, 1);
    scene_test::SetColor(light->mutable_ambient(), 0, 0, 0, 1);
    light->set_range(1.0e6f);
    light->set_attenconst(1.0f);
}

TEST_F(RenderShowGLTest, StencilShadowsDarkenTheFirstAirplaneWhereTheVolumesFall)
{
    // The scenes as the show makes them: the airplanes share the landscape's
    // lights.
    Scene* land = NewScene();
    Scene* flight = NewScene();
    flight->ShareLightList(land->GetLightSlotManager());
    flight->Load("SC_flight.SSS", nullptr);
    flight->GetRoot()->Update();
    GeomObject* fuselage = flight->FindGeomObject("SC1_fuselage_cs01");
    ASSERT_NE(fuselage, nullptr);
    const D3DXVECTOR3 lo = fuselage->GetBoundingBoxMin(true), hi = fuselage->GetBoundingBoxMax(true);
    const D3DXVECTOR3 centre = (lo + hi) * 0.5f;
    const D3DXVECTOR3 diagonal = hi - lo;
    const float extent = D3DXVec3Length(&diagonal);

    // The sun high above and a little behind the airplane; the camera in
    // front, somewhat above.
    ScenePack::Scene landPack;
    AddPointLight(&landPack, "Omni01", centre.x + 0.3f * extent, centre.y + 0.5f * extent, centre.z + 8.0f * extent);
    scene_test::AddCamera(&landPack, "Camera01", centre.x + 0.35f * extent, centre.y - 1.1f * extent,
        centre.z + 0.45f * extent, 0.9f, float(kWidth) / kHeight, 0.1f, 10.0f * extent);
    LoadPack(land, landPack, "sun.SSS");
    Camera* camera = land->FindCamera("Camera01");
    ASSERT_NE(camera, nullptr);
    // Tilt the camera down onto the airplane.
    D3DXMATRIX tilt, placed = camera->GetLocalMatrix();
    D3DXMatrixRotationX(&tilt, -0.35f);
    camera->SetLocalMatrix(tilt * placed);
    flight->SetCamera(camera);
    land->GetRoot()->Update();

    app->m_pMainScene = land;
    app->m_pAirplanesScene = flight;
    app->InitAircraftMaterials();
    app->InitShadowObjectLists();
    app->InitStencilShadows();
    ASSERT_NE(app->m_pStencilShadowMask, nullptr);
    ASSERT_EQ(app->m_ShadowCasters.size(), 27u);
    // Only the first airplane is drawn.
    for (const auto& [name, object] : flight->GetObjects())
        if (object->GetType() == OBJECT_TYPE_GEOMETRY
            && (name.find("SC2") != std::string::npos || name.find("SC3") != std::string::npos))
            static_cast<GeomObject*>(object)->SetVisible(false, false);

    auto frame = [&](bool shadows, const char* name) {
        BeginFrame(0xFF8CA6B8);
        camera->Apply(device);
        if (shadows)
            app->RenderStencilShadows();
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        flight->Render();
        return EndFrame(name);
    };
    const std::vector<uint32_t> lit = frame(false, "airplane_unshadowed");
    const std::vector<uint32_t> shadowed = frame(true, "airplane_shadowed");

    int airplane = 0, darker = 0, brighter = 0;
    for (size_t i = 0; i < lit.size(); ++i) {
        if ((lit[i] & 0xFFFFFF) == 0x8CA6B8)
            continue;
        ++airplane;
        const int d = Luma(shadowed[i]) - Luma(lit[i]);
        if (d < -800)
            ++darker;
        else if (d > 800)
            ++brighter;
    }
    ASSERT_GT(airplane, int(kWidth * kHeight / 10)) << "the airplane fills a good part of the frame";
    EXPECT_GT(darker, airplane / 50) << "the wings and struts shade the airplane";
    EXPECT_LT(darker, airplane * 9 / 10) << "not everything is in shadow";
    EXPECT_EQ(brighter, 0);
    EXPECT_LE(CompareWithGolden(shadowed, Golden("render_airplane_shadows"), 12), int(kWidth * kHeight / 100));
}

TEST_F(RenderShowGLTest, TheRiverIsDrawnWithTheWaterEffect)
{
    // A ground plane and the two river objects: River01 with the river's
    // colour, River02 the water surface, seen from above at an angle.
    ScenePack::Scene pack;
    auto* image = pack.add_textureimage();
    image->set_name("rivercolour.tga");
    image->set_data(testsupport::SolidTga32(8, 8, 0xFF2A5A4Au));
    for (const char* name : { "RiverColour", "Water", "Ground" }) {
        auto* m = pack.add_material();
        scene_test::SetMaterial(m, name, 0.45f, 0.55f, 0.3f);
        auto* t = m->add_texturemap();
        t->set_typename_("Diffuse");
        t->set_texcoordchannel(0);
        t->add_texture("rivercolour.tga");
    }
    auto addQuad = [&](const char* name, const char* material, float half, float z) {
        auto* g = pack.add_geomobject();
        scene_test::SetObject(g->mutable_object(), name, "", 0, 0, z);
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        // A square in the x-y plane facing up (+z), clockwise from above.
        std::vector<scene_test::PNT> v = { { -half, -half, 0, 0, 0, 1, 0, 4 }, { -half, half, 0, 0, 0, 1, 0, 0 },
            { half, half, 0, 0, 0, 1, 4, 0 }, { half, -half, 0, 0, 0, 1, 4, 4 } };
        scene_test::SetMeshData(frame->add_mesh(), v, { 0, 1, 2, 0, 2, 3 }, material);
    };
    addQuad("Ground", "Ground", 400.0f, -0.5f);
    addQuad("River01", "RiverColour", 100.0f, 0.0f);
    addQuad("River02", "Water", 100.0f, 0.0f);
    AddPointLight(&pack, "Omni01", 300.0f, 800.0f, 400.0f);
    scene_test::AddCamera(&pack, "Camera01", 0, -260, 120, 0.9f, float(kWidth) / kHeight, 1.0f, 5000.0f);
    Scene* land = LoadPack(NewScene(), pack, "river.SSS");
    Camera* camera = land->FindCamera("Camera01");
    D3DXMATRIX tilt, placed = camera->GetLocalMatrix();
    D3DXMatrixRotationX(&tilt, -0.45f);
    camera->SetLocalMatrix(tilt * placed);
    land->SetCamera(camera);
    app->m_pMainScene = land;

    app->InitRiver();
    ASSERT_NE(app->m_pRiverMaterial, nullptr);
    *app->m_TuningControl.GetValuePointer("Fog.Density") = 0.0005f;
    *app->m_TuningControl.GetValuePointer("Fog.ColorR") = 0.55f;
    *app->m_TuningControl.GetValuePointer("Fog.ColorG") = 0.65f;
    *app->m_TuningControl.GetValuePointer("Fog.ColorB") = 0.72f;
    app->m_AppTimer.SetTime(3.0);
    app->UpdateRiverWater("RiverWater");
    ASSERT_EQ(app->m_pRiverMaterial->GetEffect().GetChosenEffectName(), "RiverDiffuseBump");

    BeginFrame(0xFF000000);
    land->Render();
    const std::vector<uint32_t> pixels = EndFrame("river");

    // The water covers the middle of the frame, with the ripples of its
    // bump map: not one flat colour.
    int minLuma = 1 << 30, maxLuma = 0, black = 0;
    for (UINT y = kHeight / 3; y < kHeight * 2 / 3; ++y)
        for (UINT x = kWidth / 3; x < kWidth * 2 / 3; ++x) {
            const uint32_t p = At(pixels, int(x), int(y));
            if (p == 0)
                ++black;
            minLuma = std::min(minLuma, Luma(p));
            maxLuma = std::max(maxLuma, Luma(p));
        }
    EXPECT_EQ(black, 0);
    EXPECT_GT(maxLuma - minLuma, 1000);
    EXPECT_LE(CompareWithGolden(pixels, Golden("render_river"), 12), int(kWidth * kHeight / 100));
}

TEST_F(RenderShowGLTest, TheSkyFillsTheFrameBehindEverythingDrawnAfterIt)
{
    ScenePack::Scene pack;
    auto* m = pack.add_material();
    scene_test::SetMaterial(m, "Red", 0.9f, 0.1f, 0.1f);
    scene_test::AddGeomObject(&pack, "Box", "", 0, 0, 20, 5.0f, "Red");
    scene_test::AddCamera(&pack, "Camera01", 0, -60, 25, 1.2f, float(kWidth) / kHeight, 1.0f, 43000.0f);
    Scene* land = LoadPack(NewScene(), pack, "box.SSS");
    land->SetCamera(land->FindCamera("Camera01"));
    app->m_pMainScene = land;
    app->m_nGraphicsQuality = 0;
    app->InitSkybox();
    ASSERT_NE(app->m_pSkyboxObject, nullptr);

    BeginFrame(0xFF000000);
    app->RenderSkybox();
    land->Render();
    const std::vector<uint32_t> pixels = EndFrame("sky");

    // The sky is a dome: above the horizon it covers the frame (the
    // landscape covers what lies below it).
    int black = 0;
    for (UINT y = 0; y < kHeight / 2; ++y)
        for (UINT x = 0; x < kWidth; ++x)
            if (At(pixels, int(x), int(y)) == 0)
                ++black;
    EXPECT_EQ(black, 0) << "the sky covers the upper half";
    // The box stands in front of the sky in the middle of the frame.
    const uint32_t centre = At(pixels, int(kWidth / 2), int(kHeight / 2));
    EXPECT_GT(int((centre >> 16) & 0xFF), 2 * int((centre >> 8) & 0xFF)) << std::hex << centre;
    EXPECT_LE(CompareWithGolden(pixels, Golden("render_sky"), 12), int(kWidth * kHeight / 100));
}

} // namespace
