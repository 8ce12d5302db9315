// A small scene pack drawn on the OpenGL device: a lit, textured box, a
// half-transparent quad and a billboard under one camera, against a golden
// image.
#include "SceneTestSupport.h"
#include "../support/GLTestDevice.h"

#include <Engine/Scene.h>
#include <Engine/SkeletalAnimation.h>
#include <Engine/ScreensaverServices.h>

#include <d3d9.h>

#include <tga_files.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using namespace scene_test;

// The golden images and the pixel coordinates in the spot checks belong to this picture size. With
// another size the images have to be written again and the points chosen anew.
constexpr UINT kWidth = 160;
constexpr UINT kHeight = 120;

// Pixels are given row by row as 0xAARRGGBB, width times height of them.
constexpr auto* Tga = &testsupport::Tga32<std::string>;

// Adds one map with a single picture, read through texture coordinate channel 0. `texture` has to
// be the name of a picture in the same pack, since maps and pictures are tied together by name
// only.
void AddTextureMap(ScenePack::Material* m, const char* type, const char* texture, int addressModes = 0)
{
    auto* t = m->add_texturemap();
    t->set_typename_(type);
    t->set_addressmodes(addressModes);
    t->set_texcoordchannel(0);
    t->add_texture(texture);
}

// Everything in the pack is linked by name: a map names its picture and a mesh its material, so a
// name changed in one place has to be changed in the other. The materials are chosen so that the
// glass and the sign come out in colours that can be worked out by hand, while the crate depends
// on the light.
ScenePack::Scene SmallPack()
{
    ScenePack::Scene pack;
    // A 4 x 4 checker of red and white, a solid green and a 50 % grey mask.
    std::vector<uint32_t> checker;
    // The sum of x and y picks the colour: texel (0, 0) is red, (1, 0) and (0, 1) are white, (1,
    // 1) is red again.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            checker.push_back((x + y) % 2 ? 0xFFFFFFFFu : 0xFFD02020u);
    auto* image = pack.add_textureimage();
    image->set_name("checker.tga");
    image->set_data(Tga(4, 4, checker));
    image = pack.add_textureimage();
    image->set_name("green.tga");
    image->set_data(Tga(2, 2, std::vector<uint32_t>(4, 0xFF20C020u)));
    // The name ends in .jpg although the bytes are those of a TGA picture. The grey 0x80 is 128 of
    // 255, so the glass covers what lies behind it by half.
    image = pack.add_textureimage();
    image->set_name("mask.jpg");
    image->set_data(Tga(2, 2, std::vector<uint32_t>(4, 0xFF808080u)));

    auto* crate = pack.add_material();
    SetMaterial(crate, "Crate", 1, 1, 1);
    crate->set_twosided(true);
    AddTextureMap(crate, "Diffuse", "checker.tga");
    auto* glass = pack.add_material();
    SetMaterial(glass, "Glass", 1, 1, 1);
    // Full emissive saturates the lighting, so the texture's green reaches the blend unchanged
    // wherever the lamp stands.
    SetColor(glass->mutable_emissive(), 1, 1, 1, 1);
    glass->set_twosided(true);
    AddTextureMap(glass, "Diffuse", "green.tga", 2); // combined with the alpha map
    AddTextureMap(glass, "Alpha", "mask.jpg");
    auto* sign = pack.add_material();
    // With no diffuse the sign shows its emissive colour alone: 1, 0.9 and 0.1 of 255 give about
    // 0xFFE61A, which the test looks for.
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
    // 0.5236 is 30 degrees in radians. The matrices are for row vectors: the turn stands in the
    // first three rows and the position in the last, here x = -1.6.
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
    // Cosine and sine of 60 degrees. If the engine drew the board with this matrix as it is, the
    // quad would be seen at a slant and would cover fewer pixels.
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
        // A fatal failure inside CreateDevice only leaves that function, so it is asked for here
        // before anything that needs the device is set up.
        CreateDevice(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        AddBasicEffects(&storage);
        // The main storage is given the address of the fixture's member, so TearDown has to take
        // it out again before the fixture goes.
        GetMainStorage()->AddStorage(&storage, true);
        g_MapMipLevels = { 1, 1, 1, 1 };
    }
    void TearDown() override
    {
        // The managers are taken down while the device still exists, and the device goes last. The
        // scenes are locals of the test bodies and are already gone by now.
        EffectManager::DestroyInstance();
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        ReleaseDevice();
    }
    // One frame of the scene, cleared to blue first.
    std::vector<uint32_t> DrawFrame(Scene& scene)
    {
        // The depth is cleared to 1, the far end, along with the colour. The spot checks expect
        // this blue where nothing is drawn.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4060A0, 1.0f, 0);
        device->BeginScene();
        scene.Render();
        device->EndScene();
        // Drawing has to undo each state level it pushes; one left over would carry into the next
        // frame.
        EXPECT_EQ(CDeviceStateManager::GetInstance()->GetStateLevel(), 0);
        return ReadBackBuffer();
    }

    MemoryStorage storage;
};

// The directory is a macro set by the build, so the images are found whatever the working
// directory is.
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
    // The blend checked below is only meaningful if the alpha map made the object transparent.
    ASSERT_TRUE(scene.FindGeomObject("Glass")->IsTransparent());
    const std::vector<uint32_t> pixels = DrawFrame(scene);
    // A negative result means that the golden image was written instead of compared, and the test
    // is then skipped together with its spot checks. Otherwise it is the number of differing
    // pixels, of which 12 out of 19,200 are let pass.
    const int differing = CompareWithGolden(pixels, GoldenPath("small_pack.ppm"), 8, "AEROLUME_SCENE_PICTURE");
    if (differing < 0)
        GTEST_SKIP() << "golden image written";
    EXPECT_LE(differing, 12) << "pixels off the golden image";
    // Spot checks that say what the picture is.
    auto at = [&](int x, int y) { return At(pixels, x, y); };
    EXPECT_EQ(at(5, 5), 0x4060A0u); // the clear colour
    // Half of 0x20C020 and half of 0x4060A0: 0x20 and 0x40 give 0x30, 0xC0 and 0x60 give 0x90,
    // 0x20 and 0xA0 give 0x60.
    EXPECT_EQ(ChannelDifference(at(100, 85), 0x309060u), 0) << std::hex << at(100, 85); // green over blue, half each
    EXPECT_LE(ChannelDifference(at(102, 60), 0xFFE61Au), 1) << std::hex << at(102, 60); // the billboard faces us
    const uint32_t red = at(55, 80), white = at(50, 90); // two squares of the lit checker
    // White light scales all channels alike, so the red texel 0xD02020 keeps its ratio of 6.5
    // between red and blue at any brightness; 4 leaves room for rounding. The blue of a white
    // square can pass 0x80, which that of a red one cannot.
    EXPECT_GT((red >> 16) & 0xFF, 4 * (red & 0xFF)) << std::hex << red;
    EXPECT_GT(white & 0xFF, 0x80u) << std::hex << white;
}

// A cylinder of radius r along z from 0 to height, its vertices weighted
// between bone 0 (below) and bone 1 (above), 48-byte skinned vertices.
void SkinnedCylinder(ScenePack::Mesh* mesh, float r, float height, const std::string& material)
{
    // The array is copied into the pack byte for byte, so the order of the fields has to follow
    // the vertex format set below: 12 bytes of position, 12 of weights, 4 of bone indices, 12 of
    // normal and 8 of texture coordinates, 48 without padding.
    struct Vertex {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz, u, v;
    };
    // Each ring has 17 vertices for 16 segments: the first and last share a position but have u =
    // 0 and u = 1. That makes 153 vertices and 768 indices.
    constexpr int kSegments = 16, kRings = 9;
    std::vector<Vertex> vertices;
    for (int ring = 0; ring < kRings; ++ring) {
        const float t = float(ring) / (kRings - 1);
        // Up to 0.3 of the height bone 0 holds a vertex alone, from 0.7 on bone 1 does, and
        // between them the weight moves over evenly. Ring 4, at t = 0.5, gets half of each. The
        // two weights add up to 1 on every ring.
        const float upper = std::clamp((t - 0.3f) / 0.4f, 0.0f, 1.0f);
        for (int k = 0; k <= kSegments; ++k) {
            const float a = 2 * float(M_PI) * float(k) / kSegments;
            vertices.push_back({ r * std::cos(a), r * std::sin(a), t * height, 1 - upper, upper, 0, { 0, 1, 255, 255 },
                std::cos(a), std::sin(a), 0, float(k) / kSegments, t });
        }
    }
    std::vector<uint16_t> indices;
    for (int ring = 0; ring + 1 < kRings; ++ring)
        for (int k = 0; k < kSegments; ++k) {
            // `b` lies straight above `a` on the next ring. For a = 0 it is 17, and the square
            // becomes the triangles 0, 1, 17 and 1, 18, 17.
            const uint16_t a = uint16_t(ring * (kSegments + 1) + k), b = uint16_t(a + kSegments + 1);
            for (uint16_t i : { a, uint16_t(a + 1), b, uint16_t(a + 1), uint16_t(b + 1), b })
                indices.push_back(i);
        }
    mesh->set_materialname(material);
    mesh->set_vertexformat(0x111C); // XYZB4, LASTBETA_UBYTE4, NORMAL, TEX1
    mesh->set_numvertices(int(vertices.size()));
    mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex)));
    mesh->set_numindices(int(indices.size()));
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
    // The index has to agree with the bone numbers in the vertices, and the name with an object of
    // the scene that moves the bone.
    for (int b = 0; b < 2; ++b) {
        auto* bone = mesh->add_bone();
        bone->set_name(b == 0 ? "BoneLow" : "BoneHigh");
        bone->set_index(b);
    }
}

ScenePack::Scene MotionPack()
{
    ScenePack::Scene pack;
    std::vector<uint32_t> stone(16, 0xFFE0D0B0u);
    auto* image = pack.add_textureimage();
    image->set_name("stone.tga");
    image->set_data(Tga(4, 4, stone));
    // Ridges: columns whose normals lean towards +u and towards -u in turn.
    std::vector<uint32_t> ridges;
    // Columns 0 and 1 hold 0x26 in red, about -0.7 once spread over -1 to 1, and columns 2 and 3
    // hold 0xDA, about +0.7. Blue is +0.7 in both, so the normals lean 45 degrees to either side.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ridges.push_back((x / 2) % 2 ? 0xFFDA80DAu : 0xFF2680DAu);
    image = pack.add_textureimage();
    image->set_name("ridges.tga");
    image->set_data(Tga(8, 8, ridges));

    auto* bumpy = pack.add_material();
    SetMaterial(bumpy, "Bumpy", 1, 1, 1);
    AddTextureMap(bumpy, "Diffuse", "stone.tga");
    AddTextureMap(bumpy, "Bump", "ridges.tga");
    auto* skin = pack.add_material();
    SetMaterial(skin, "Skin", 0.9f, 0.5f, 0.1f);
    skin->set_twosided(true);

    auto* light = pack.add_light();
    SetObject(light->mutable_object(), "Lamp", "", 4, -8, 6);
    light->set_type(ScenePack::Light::POINT);
    SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
    SetColor(light->mutable_specular(), 0, 0, 0, 1);
    SetColor(light->mutable_ambient(), 0, 0, 0, 1);
    light->set_range(100);
    light->set_attenconst(1);

    auto* box = pack.add_geomobject();
    box->mutable_object()->set_name("Bumped");
    auto* frame = box->mutable_object()->add_matrixframe();
    frame->set_time(0);
    const float c = std::cos(0.5236f), s = std::sin(0.5236f);
    const float turned[16] = { c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, -1.6f, 0, 0.3f, 1 };
    SetMatrix(frame->mutable_matrix(), turned);
    auto* meshes = box->add_meshframe();
    meshes->set_time(0);
    BoxMesh(meshes->add_mesh(), 1.0f, "Bumpy");

    // The lower bone stands where the tube does, and the upper one, its child, 1.5 higher: the
    // middle of the tube's height of 3, where the two weights are equal.
    AddGeomObject(&pack, "BoneLow", "", 1.8f, 0, -1.2f, 0, "");
    AddGeomObject(&pack, "BoneHigh", "BoneLow", 0, 0, 1.5f, 0, "");
    auto* tube = pack.add_geomobject();
    SetObject(tube->mutable_object(), "Tube", "", 1.8f, 0, -1.2f);
    meshes = tube->add_meshframe();
    meshes->set_time(0);
    SkinnedCylinder(meshes->add_mesh(), 0.4f, 3.0f, "Skin");

    AddCamera(&pack, "Cam", 0, -10, 0.5f, 0.9f);
    SetColor(pack.mutable_environment()->mutable_ambient(), 0.2f, 0.2f, 0.2f, 1);
    return pack;
}

// The meshes' buffers read the meshes' own vertices and indices (kept once
// in memory): a device reset, which gives every buffer back, draws the same
// picture from them.
TEST_F(SceneGLTest, ResetDeviceDrawsTheSamePictureFromTheMeshesData)
{
    storage.files["small.SSS"] = Serialize(SmallPack());
    Scene scene(device);
    scene.Load("small.SSS", nullptr);
    // This first frame is the picture to compare with, and it also gives the meshes the managed
    // buffers that are looked at next.
    const std::vector<uint32_t> before = DrawFrame(scene);
    for (const char* name : { "Crate", "Glass", "bb_sign" }) {
        GeomObject* object = scene.FindGeomObject(name);
        ASSERT_NE(object, nullptr) << name;
        for (size_t m = 0; m < object->GetMeshCount(); ++m) {
            const Mesh* mesh = object->GetMesh(m);
            ASSERT_TRUE(mesh->GetManagedVertexBuffer() && mesh->GetManagedIndexBuffer()) << name;
            // Without a copy of its own a buffer can only be filled again from the mesh, so the
            // mesh has to keep its data for as long as the buffer is in use.
            EXPECT_FALSE(mesh->GetManagedVertexBuffer()->HasOwnCopy()) << name;
            EXPECT_FALSE(mesh->GetManagedIndexBuffer()->HasOwnCopy()) << name;
        }
    }
    ASSERT_TRUE(CDeviceStateManager::GetInstance()->ResetDevice(&params));
    for (const auto& info : CVertexBufferManager::GetInstance()->GetBufferInfos())
        EXPECT_EQ(info->buffer, nullptr);
    // The buffers were just seen to be empty, so this frame has to make them anew. The same device
    // draws the same data, hence no tolerance.
    EXPECT_EQ(DrawFrame(scene), before);
}

TEST_F(SceneGLTest, BumpMappedBoxAndBentSkinnedCylinder)
{
    storage.files["BasicBump.xml"] = BumpEffect();
    storage.files["motion.SSS"] = Serialize(MotionPack());
    Scene scene(device);
    scene.Load("motion.SSS", nullptr);
    GeomObject* tube = scene.FindGeomObject("Tube");
    ASSERT_NE(tube, nullptr);
    // The tube is given a plain pointer. This shared_ptr is declared after the scene and so goes
    // before it, which is why the modifier is taken off the tube again below.
    auto modifier = std::make_shared<SkeletalAnimationModifierSSE>(&scene);
    tube->AddModifier(modifier.get());
    // This has to come before the bone is moved: a set-up made with the bone already bent would
    // take the bent pose for the pose at rest.
    scene.GetRoot()->Update(); // set up at the bind pose

    // The upper bone bends the top of the tube towards +x.
    D3DXMATRIX bend, lift;
    // 0.8 radians is about 46 degrees. With row vectors `bend * lift` turns the bone about its own
    // joint and then raises it to its place; the other order would swing the joint itself
    // sideways.
    D3DXMatrixRotationY(&bend, 0.8f);
    D3DXMatrixTranslation(&lift, 0, 0, 1.5f);
    scene.FindGeomObject("BoneHigh")->SetLocalMatrix(bend * lift);
    scene.GetRoot()->Update();
    modifier->GetTimer().SetTime(0.02f);

    const std::vector<uint32_t> pixels = DrawFrame(scene);
    Mesh* bumped = scene.FindGeomObject("Bumped")->GetMesh(0);
    // The vertices rebuilt for the tangents are kept once, by the mesh; the
    // skinned tube writes its own. A reset draws the same from both.
    EXPECT_FALSE(bumped->GetManagedVertexBuffer()->HasOwnCopy());
    EXPECT_TRUE(tube->GetMesh(0)->GetManagedVertexBuffer()->HasOwnCopy());
    ASSERT_TRUE(CDeviceStateManager::GetInstance()->ResetDevice(&params));
    EXPECT_EQ(DrawFrame(scene), pixels);
    tube->RemoveModifier(modifier.get());
    // AreTangentsBuilt also holds for a mesh whose tangents were tried and refused, so the buffer
    // itself is asked for as well.
    EXPECT_TRUE(bumped->AreTangentsBuilt());
    ASSERT_TRUE(bumped->GetTangentBuffer(false));
    EXPECT_TRUE(modifier->IsSetUp());
    EXPECT_EQ(modifier->GetSkinMeshCount(), 1u);

    const int differing = CompareWithGolden(pixels, GoldenPath("motion_pack.ppm"), 8, "AEROLUME_SCENE_PICTURE");
    if (differing < 0)
        GTEST_SKIP() << "golden image written";
    EXPECT_LE(differing, 12) << "pixels off the golden image";
    // Spot checks that say what the picture is.
    const uint32_t lit = At(pixels, 53, 63), shaded = At(pixels, 60, 63); // two ridges of the bumped face
    // Both points lie on one flat face with a single diffuse colour, so a difference of over 100
    // can only come from the normals of the bump map.
    EXPECT_GT(int((lit >> 16) & 0xFF), int((shaded >> 16) & 0xFF) + 100) << std::hex << lit << " " << shaded;
    // A tube drawn without its bones' motion would cover this point.
    EXPECT_EQ(At(pixels, 101, 48), 0x4060A0u); // where the unbent top would stand
    const uint32_t tip = At(pixels, 113, 48); // the bent top, lit orange
    // The skin's diffuse of 0.9, 0.5 and 0.1 keeps blue near 0x1A under full light, while red
    // climbs past 0xC0.
    EXPECT_GT((tip >> 16) & 0xFF, 0xC0u) << std::hex << tip;
    EXPECT_LT(tip & 0xFF, 0x30u) << std::hex << tip;
}

} // namespace
