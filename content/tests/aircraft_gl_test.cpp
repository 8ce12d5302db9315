// The first main airplane drawn on the OpenGL device from its cockpit and
// from outside, against low-resolution golden pictures. The packs are the
// baked ones; the effects are saver_player's own (its resources are the main
// storage), the advanced materials switched to the bump-mapped aircraft
// effects as the show switches them, so the pictures check the models, their
// texture coordinates, normal maps and lighting, and the cameras.
//
// AEROLUME_AIRCRAFT_PICTURES=<folder> writes the pictures as PPM files there;
// AEROLUME_UPDATE_GOLDEN=1 rewrites the golden pictures.
#include "aircraft.h"
#include "aircraft_support.h"
#include "encoders.h"

#include "GLTestDevice.h"
#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Storage.h>
#include <Engine/TexMap.h>

#include <d3d9.h>
#include <d3dx9.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

namespace ac = content::aircraft;
namespace kit = content::pack;

// The golden pictures' size; AEROLUME_AIRCRAFT_SCALE=<n> draws n times larger
// for a look (and skips the golden comparison).
UINT Scale()
{
    const char* s = std::getenv("AEROLUME_AIRCRAFT_SCALE");
    return s ? UINT(std::max(1, std::atoi(s))) : 1u;
}
const UINT kWidth = 192 * Scale();
const UINT kHeight = 108 * Scale();

class AircraftGLTest : public gl_test::GLDeviceTest {
protected:
    void SetUp() override
    {
        CreateDevice(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        // Behind the packs: saver_player's resources with the effect files
        // and the environment cube.
        GetMainStorage()->AddStorage(&storage, true);
        g_MapMipLevels = { 1, 1, 1, 1 };
        Storage::IStorageFile* file = GetMainStorage()->Open("Environment.dds");
        ASSERT_NE(file, nullptr) << "saver_player's resources are not in the main storage";
        const int size = file->GetSize();
        ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, file->GetData(size), UINT(size), &environment), D3D_OK);
        GetMainStorage()->Close(file);
    }
    void TearDown() override
    {
        EffectManager::DestroyInstance();
        if (environment)
            environment->Release();
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        ReleaseDevice();
    }

    // The airplanes pack with a sun of its own (the show lends it the
    // landscape's light), the propellers as at low revolutions and the rods
    // aimed at their end dummies as the show aims them.
    void LoadFlight(Scene& scene)
    {
        kit::PackBuilder sun;
        kit::LightSpec light;
        light.type = ScenePack::Light::DIRECTIONAL;
        light.diffuse = { 1.0f, 0.95f, 0.85f, 1 };
        sun.AddLight("Omni01", "", kit::Matrix::LookAt({ -3000, 2000, 4000 }, { 0, 0, 0 }), light);
        sun.SetAmbient({ 0.47f, 0.61f, 0.67f, 1 });
        const kit::Bytes sunBytes = sun.Serialize();
        storage.files["sun.SSS"] = std::string(sunBytes.begin(), sunBytes.end());
        std::ifstream baked(std::string(CONTENT_DIR) + "/" + ac::kFlightPackName, std::ios::binary);
        ASSERT_TRUE(baked.good());
        storage.files[ac::kFlightPackName] = std::string(std::istreambuf_iterator<char>(baked), {});
        scene.Load("sun.SSS", nullptr);
        scene.Load(ac::kFlightPackName, nullptr);
        EXPECT_EQ(aircraft_test::UseBumpedAircraftMaterials(scene, environment), std::vector<std::string> {});
        for (int n = 1; n <= 3; ++n)
            for (const char* set : { "_01", "_02", "_03", "_side" }) {
                Material* m = scene.FindMaterial("Propeller_SC" + std::to_string(n) + set);
                ASSERT_NE(m, nullptr);
                static_cast<DiffuseMap*>(m->GetMap(MAP_DIFFUSE))->SetAlphaFactor(std::string(set) == "_01" ? 255 : 0);
            }
        scene.GetRoot()->Update();
        for (int n = 1; n <= 3; ++n)
            for (const ac::RodSpec& rod : ac::kRods) {
                const std::string sc = "SC" + std::to_string(n);
                Object* start = scene.FindObject("Dummy_" + sc + rod.start, OBJECT_TYPE_PLAIN);
                Object* end = scene.FindObject("Dummy_" + sc + rod.end, OBJECT_TYPE_PLAIN);
                GeomObject* object = scene.FindGeomObject(sc + rod.rod);
                ASSERT_TRUE(start && end && object);
                const float* s = start->GetPosition();
                const float* e = end->GetPosition();
                D3DXVECTOR3 u(e[0] - s[0], e[1] - s[1], e[2] - s[2]), side(-u.y, u.x, 0), w;
                D3DXVec3Normalize(&u, &u);
                D3DXVec3Normalize(&side, &side);
                D3DXVec3Cross(&w, &u, &side);
                D3DXVec3Normalize(&w, &w);
                D3DXMATRIX B(side.x, u.x, w.x, 0, side.y, u.y, w.y, 0, side.z, u.z, w.z, 0, 0, 0, 0, 1), Bi, Z, T, M;
                D3DXMatrixInverse(&Bi, nullptr, &B);
                D3DXMatrixRotationZ(&Z, -3.14159265f / 2);
                D3DXMatrixTranslation(&T, s[0], s[1], s[2]);
                M = Z * Bi * T;
                object->SetLocalMatrix(M);
            }
        scene.GetRoot()->Update();
    }

    std::vector<uint32_t> Draw(Scene& scene, const std::string& cameraName)
    {
        Camera* camera = scene.FindCamera(cameraName);
        EXPECT_NE(camera, nullptr) << cameraName;
        scene.SetCamera(camera);
        scene.GetRoot()->Update();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF8CA6B8, 1.0f, 0);
        // The show's ambient colour ("Ambient.r", ".g", ".b"), which the
        // bump-mapped effects read from the device.
        CDeviceStateManager::GetInstance()->SetRenderState(
            D3DRS_AMBIENT, D3DCOLOR_COLORVALUE(0.47f, 0.61f, 0.670001f, 1.0f));
        device->BeginScene();
        scene.Render();
        device->EndScene();
        EXPECT_EQ(CDeviceStateManager::GetInstance()->GetStateLevel(), 0);
        return ReadBackBuffer();
    }

    IDirect3DCubeTexture9* environment = nullptr;
    scene_test::MemoryStorage storage;
};

using testsupport::ChannelDifference;

// Compares with the golden picture of that name (or writes it), and returns
// the share of pixels that differ from the sky.
double CheckGolden(const std::string& name, const std::vector<uint32_t>& pixels)
{
    if (const char* folder = std::getenv("AEROLUME_AIRCRAFT_PICTURES")) {
        content::Image image { int(kWidth), int(kHeight) };
        for (UINT y = 0; y < kHeight; ++y)
            for (UINT x = 0; x < kWidth; ++x) {
                const uint32_t p = pixels[size_t(y) * kWidth + x];
                image.At(int(x), int(y)) = content::Rgb(int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF));
            }
        const content::Bytes png = content::EncodePng(image);
        std::ofstream(std::string(folder) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    if (Scale() != 1)
        return 0.5;
    const std::string golden = std::string(AEROLUME_CONTENT_TEST_DIR) + "/golden/" + name + ".ppm";
    if (std::getenv("AEROLUME_UPDATE_GOLDEN"))
        testsupport::WritePpm(golden, kWidth, kHeight, pixels);
    testsupport::PpmPicture expected;
    std::string error;
    EXPECT_TRUE(testsupport::ReadPpm(golden, &expected, &error)) << error;
    EXPECT_TRUE(expected.pixels.empty() || (expected.width == kWidth && expected.height == kHeight)) << golden;
    if (expected.width == kWidth && expected.height == kHeight) {
        int differing = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            if (ChannelDifference(pixels[i], expected.pixels[i]) > 12)
                ++differing;
        EXPECT_LE(differing, int(pixels.size() / 100)) << name << ": pixels off the golden picture";
    }
    int covered = 0;
    for (uint32_t p : pixels)
        covered += ChannelDifference(p, 0xFF8CA6B8) > 6;
    return double(covered) / double(pixels.size());
}

TEST_F(AircraftGLTest, FromTheCockpitAndFromOutside)
{
    Scene scene(device);
    scene_test::LogCapture log;
    LoadFlight(scene);
    EXPECT_EQ(log.Text().find("FAILED"), std::string::npos) << log.Text();
    // The effects the switch chose: object space for the "_obj" normal map,
    // the environment for "Alenv_", the cockpit light map, plain propellers.
    const std::pair<const char*, const char*> chosen[] = {
        { "Alenv_SC_cowling", "AircraftObjSpaceDiffuseBumpEnv" },
        { "Clothadv_SC1_fabric", "AircraftTanSpaceDiffuseBump" },
        { "Metlm_SC_panel", "AircraftTanSpaceDiffuseBumpLight" },
        { "Al_SC_wheels", "AircraftTanSpaceDiffuseBump" },
        { "Propeller_SC1_01", "BasicDiffuseAlpha" },
    };
    for (const auto& [material, effect] : chosen) {
        Material* m = scene.FindMaterial(material);
        ASSERT_NE(m, nullptr) << material;
        EXPECT_EQ(m->GetEffect().GetChosenEffectName(), effect) << material;
    }

    // Outside: the first group camera at the start of its sweep sees the
    // whole airplane.
    const double outside = CheckGolden("aircraft_outside", Draw(scene, "Camera1_8"));
    EXPECT_GT(outside, 0.04);
    EXPECT_LT(outside, 0.6);

    // From the cockpit, with this cockpit's pilot and sticks hidden as the
    // show hides them: the top of the fuselage, the cowling and the upper
    // wing fill the lower and upper parts of the picture, sky between.
    for (const char* name : { ac::kCrew[0].pilot, ac::kCrew[0].joystick1, ac::kCrew[0].joystick2 })
        scene.FindGeomObject(name)->SetVisible(false, true);
    const std::vector<uint32_t> cockpit = Draw(scene, "Camera_SC1_cockpit01");
    const double inside = CheckGolden("aircraft_cockpit", cockpit);
    EXPECT_GT(inside, 0.2);
    auto at = [&](UINT x, UINT y) { return cockpit[size_t(y) * kWidth + x]; };
    EXPECT_GT(ChannelDifference(at(kWidth / 2, kHeight - 3), 0xFF8CA6B8), 6); // the fuselage below
    // The underside of the upper wing faces away from the sun: the ambient
    // light alone still shows its fabric, not black.
    const uint32_t underside = at(kWidth / 2, 3);
    EXPECT_GT(((underside >> 16) & 0xFF) + ((underside >> 8) & 0xFF) + (underside & 0xFF), 150u)
        << std::hex << underside;
}

// Every kind of background airplane and the airship, each seen from close by:
// each covers a fair part of the picture.
TEST_F(AircraftGLTest, BackgroundAirplanesAndTheAirship)
{
    std::ifstream baked(std::string(CONTENT_DIR) + "/" + ac::kAirshipPackName, std::ios::binary);
    ASSERT_TRUE(baked.good());
    const std::string bytes(std::istreambuf_iterator<char>(baked), {});
    ScenePack::Scene message;
    ASSERT_TRUE(message.ParseFromString(bytes));
    struct View {
        const char* dummy;
        float distance;
    };
    const View views[] = { { "dummy_fokker_dr1_01", 11 }, { "dummy_albatros_dv_01", 13 }, { "dummy_raf_be2_01", 15 },
        { "dummy_spad_VII_01", 12 }, { "dummy_nieuport27_01", 12 }, { "dummy_gotha_gIV_01", 32 },
        { "dummy_sl2", 230 } };
    for (const View& view : views) {
        SCOPED_TRACE(view.dummy);
        kit::Float3 at;
        for (const auto& g : message.geomobject())
            if (g.object().name() == view.dummy) {
                const auto& m = g.object().matrixframe(0).matrix();
                at = { m.values(12), m.values(13), m.values(14) };
            }
        // A camera and a sun in a pack of their own, loaded first.
        kit::PackBuilder setup;
        const kit::Float3 eye = at + kit::Float3 { -0.55f, -0.75f, 0.3f } * view.distance;
        setup.AddCamera(
            "Look", "", kit::Matrix::LookAt(eye, at), kit::Matrix::PerspectiveFov(0.9f, 16.0f / 9, 1, 5000));
        kit::LightSpec light;
        light.type = ScenePack::Light::DIRECTIONAL;
        setup.AddLight("Omni01", "", kit::Matrix::LookAt(at + kit::Float3 { -3000, -2000, 4000 }, at), light);
        setup.SetAmbient({ 0.47f, 0.61f, 0.67f, 1 });
        const kit::Bytes setupBytes = setup.Serialize();
        storage.files["look.SSS"] = std::string(setupBytes.begin(), setupBytes.end());
        storage.files[ac::kAirshipPackName] = bytes;
        Scene scene(device);
        scene.Load("look.SSS", nullptr);
        scene.Load(ac::kAirshipPackName, nullptr);
        const std::vector<uint32_t> pixels = Draw(scene, "Look");
        if (const char* folder = std::getenv("AEROLUME_AIRCRAFT_PICTURES")) {
            content::Image image { int(kWidth), int(kHeight) };
            for (UINT y = 0; y < kHeight; ++y)
                for (UINT x = 0; x < kWidth; ++x) {
                    const uint32_t p = pixels[size_t(y) * kWidth + x];
                    image.At(int(x), int(y)) = content::Rgb(int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF));
                }
            const content::Bytes png = content::EncodePng(image);
            std::ofstream(std::string(folder) + "/" + view.dummy + ".png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        }
        int covered = 0;
        for (uint32_t p : pixels)
            covered += ChannelDifference(p, 0xFF8CA6B8) > 6;
        EXPECT_GT(double(covered) / double(pixels.size()), 0.02);
    }
}

} // namespace
