// A small scene pack drawn on the OpenGL device: a lit, textured box, a
// half-transparent quad and a billboard under one camera, against a golden
// image.
#include "SceneTestSupport.h"
#include "../support/GLTestDevice.h"

#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>

#include <d3d9.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using namespace scene_test;

constexpr UINT kWidth = 160;
constexpr UINT kHeight = 120;

std::string Tga(int w, int h, const std::vector<uint32_t>& argb)
{
    std::string s(18, '\0');
    s[2] = 2;
    s[12] = char(w & 0xFF);
    s[13] = char(w >> 8);
    s[14] = char(h & 0xFF);
    s[15] = char(h >> 8);
    s[16] = 32;
    s[17] = 0x28;
    for (uint32_t c : argb)
        s.append(reinterpret_cast<const char*>(&c), 4);
    return s;
}

void AddTextureMap(ScenePack::Material* m, const char* type, const char* texture, int addressModes = 0)
{
    auto* t = m->add_texturemap();
    t->set_typename_(type);
    t->set_addressmodes(addressModes);
    t->set_texcoordchannel(0);
    t->add_texture(texture);
}

ScenePack::Scene SmallPack()
{
    ScenePack::Scene pack;
    // A 4 x 4 checker of red and white, a solid green and a 50 % grey mask.
    std::vector<uint32_t> checker;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            checker.push_back((x + y) % 2 ? 0xFFFFFFFFu : 0xFFD02020u);
    auto* image = pack.add_textureimage();
    image->set_name("checker.tga");
    image->set_data(Tga(4, 4, checker));
    image = pack.add_textureimage();
    image->set_name("green.tga");
    image->set_data(Tga(2, 2, std::vector<uint32_t>(4, 0xFF20C020u)));
    image = pack.add_textureimage();
    image->set_name("mask.jpg");
    image->set_data(Tga(2, 2, std::vector<uint32_t>(4, 0xFF808080u)));

    auto* crate = pack.add_material();
    SetMaterial(crate, "Crate", 1, 1, 1);
    crate->set_twosided(true);
    AddTextureMap(crate, "Diffuse", "checker.tga");
    auto* glass = pack.add_material();
    SetMaterial(glass, "Glass", 1, 1, 1);
    SetColor(glass->mutable_emissive(), 1, 1, 1, 1);
    glass->set_twosided(true);
    AddTextureMap(glass, "Diffuse", "green.tga", 2); // combined with the alpha map
    AddTextureMap(glass, "Alpha", "mask.jpg");
    auto* sign = pack.add_material();
    SetMaterial(sign, "Sign", 0, 0, 0);
    SetColor(sign->mutable_emissive(), 1, 0.9f, 0.1f, 1);
    sign->set_twosided(true);

    auto* light = pack.add_light();
    SetObject(light->mutable_object(), "Lamp", "", -6, -8, 6);
    light->set_type(ScenePack::Light::POINT);
    SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
    SetColor(light->mutable_specular(), 0, 0, 0, 1);
    SetColor(light->mutable_ambient(), 0, 0, 0, 1);
    light->set_range(100);
    light->set_attenconst(1);

    // The box turned 30 degrees about the vertical axis.
    auto* box = pack.add_geomobject();
    box->mutable_object()->set_name("Crate");
    auto* frame = box->mutable_object()->add_matrixframe();
    frame->set_time(0);
    const float c = std::cos(0.5236f), s = std::sin(0.5236f);
    const float turned[16] = { c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, -1.6f, 0, 0, 1 };
    SetMatrix(frame->mutable_matrix(), turned);
    auto* meshes = box->add_meshframe();
    meshes->set_time(0);
    BoxMesh(meshes->add_mesh(), 1.0f, "Crate");

    auto* quad = pack.add_geomobject();
    SetObject(quad->mutable_object(), "Glass", "", 1.2f, -3, 0);
    meshes = quad->add_meshframe();
    meshes->set_time(0);
    QuadMesh(meshes->add_mesh(), 1.0f, "Glass");

    // A billboard whose own key frame turns it 60 degrees away: it faces the
    // camera all the same.
    auto* board = pack.add_geomobject();
    board->mutable_object()->set_name("bb_sign");
    frame = board->mutable_object()->add_matrixframe();
    frame->set_time(0);
    const float c6 = 0.5f, s6 = 0.8660254f;
    const float away[16] = { c6, s6, 0, 0, -s6, c6, 0, 0, 0, 0, 1, 0, 2.5f, 4, 1.5f, 1 };
    SetMatrix(frame->mutable_matrix(), away);
    meshes = board->add_meshframe();
    meshes->set_time(0);
    QuadMesh(meshes->add_mesh(), 0.6f, "Sign");

    AddCamera(&pack, "Cam", 0, -10, 1.5f, 0.9f);
    SetColor(pack.mutable_environment()->mutable_ambient(), 0.25f, 0.25f, 0.25f, 1);
    return pack;
}

class SceneGLTest : public gl_test::GLDeviceTest {
protected:
    void SetUp() override
    {
        CreateDevice(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        AddBasicEffects(&storage);
        GetMainStorage()->AddStorage(&storage, true);
        g_MapMipLevels = { 1, 1, 1, 1 };
    }
    void TearDown() override
    {
        EffectManager::DestroyInstance();
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        ReleaseDevice();
    }
    // One frame of the scene, cleared to blue first.
    std::vector<uint32_t> DrawFrame(Scene& scene)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4060A0, 1.0f, 0);
        device->BeginScene();
        scene.Render();
        device->EndScene();
        EXPECT_EQ(CDeviceStateManager::GetInstance()->GetStateLevel(), 0);
        return ReadBackBuffer();
    }

    MemoryStorage storage;
};

std::string GoldenPath(const char* name)
{
    return std::string(AEROLUME_SCENE_TEST_DIR) + "/golden/" + name;
}

TEST_F(SceneGLTest, SmallPackMatchesTheGoldenImage)
{
    storage.files["small.SSS"] = Serialize(SmallPack());
    Scene scene(device);
    scene.Load("small.SSS", nullptr);
    ASSERT_NE(scene.GetCamera(), nullptr);
    ASSERT_TRUE(scene.FindGeomObject("Glass")->IsTransparent());
    const std::vector<uint32_t> pixels = DrawFrame(scene);
    const int differing = CompareWithGolden(pixels, GoldenPath("small_pack.ppm"), 8, "AEROLUME_SCENE_PICTURE");
    if (differing < 0)
        GTEST_SKIP() << "golden image written";
    EXPECT_LE(differing, 12) << "pixels off the golden image";
    // Spot checks that say what the picture is.
    auto at = [&](int x, int y) { return At(pixels, x, y); };
    EXPECT_EQ(at(5, 5), 0x4060A0u); // the clear colour
    EXPECT_EQ(ChannelDifference(at(100, 85), 0x309060u), 0) << std::hex << at(100, 85); // green over blue, half each
    EXPECT_LE(ChannelDifference(at(102, 60), 0xFFE61Au), 1) << std::hex << at(102, 60); // the billboard faces us
    const uint32_t red = at(55, 80), white = at(50, 90); // two squares of the lit checker
    EXPECT_GT((red >> 16) & 0xFF, 4 * (red & 0xFF)) << std::hex << red;
    EXPECT_GT(white & 0xFF, 0x80u) << std::hex << white;
}

} // namespace
