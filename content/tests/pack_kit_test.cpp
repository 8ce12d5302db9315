// The scene-pack kit: a pack it builds loads through the engine's scene loader
// without an error line and gives back every object, and the kit refuses
// data the loader would reject.
#include "ScenePackKit.h"

#include "Scene/ScenePackIO.h"
#include "SceneTestSupport.h"
#include "encoders.h"

#include <Engine/Camera.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/TexMap.h>

#include <private_folder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

namespace kit = content::pack;
using kit::Float2;
using kit::Float3;
using kit::Matrix;

// Encodes the same 8 by 8 picture as TGA or PNG. The one pixel at (1, 1) with alpha 0.5 makes the
// alpha channel carry more than one value. The encoding has to be repeatable, because the
// side-file test encodes the picture again and compares the bytes.
content::Bytes SmallImage(bool tga)
{
    content::Image image(8, 8, content::Rgb(120, 160, 60));
    image.At(1, 1) = content::Rgb(200, 30, 30, 0.5f);
    return tga ? content::EncodeTga32(image) : content::EncodePng(image);
}

// A unit square in the XY plane facing +Z, with every optional stream.
kit::MeshData Square(const std::string& material)
{
    kit::MeshData mesh;
    mesh.material = material;
    // The corners run clockwise seen from +Z: for triangle 0, 1, 2 the edges (0, 1) and (1, 1)
    // give a cross product z of 0 * 1 - 1 * 1 = -1. The append test relies on this sign, so
    // reordering the corners breaks it.
    const Float3 corners[4] = { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } };
    for (const Float3& c : corners)
        mesh.AddVertex(c, { 0, 0, 1 }, { c.x, c.y });
    mesh.AddTriangle(0, 1, 2);
    mesh.AddTriangle(0, 2, 3);
    return mesh;
}

// Everything the kit can put in a pack: textures of both placements,
// materials, a hierarchy, meshes with two UV sets and colours, a skinned mesh
// on two bones, an animated dummy, a camera, a light and the ambient colour.
kit::PackBuilder FullPack()
{
    kit::PackBuilder pack;
    pack.AddTexture("grass.png", SmallImage(false));
    pack.AddTexture("roof.tga", SmallImage(true), kit::TexturePlacement::SideFolder);
    pack.AddMaterial(kit::TexturedMaterial("Grass", "grass.png", 8));
    kit::MaterialSpec roof = kit::TexturedMaterial("Roof", "roof.tga", 8);
    // The two directions get different modes, so a load that swapped U and V would fail the
    // address checks.
    roof.maps[0].addressModes = kit::AddressModes(kit::Address::Clamp, kit::Address::Mirror);
    roof.diffuse = { 0.8f, 0.3f, 0.2f, 1 };
    pack.AddMaterial(roof);
    kit::MaterialSpec plain = kit::PlainMaterial("Plain", { 0.5f, 0.5f, 0.5f, 1 });
    plain.twoSided = true;
    pack.AddMaterial(plain);

    pack.AddObject("Farm", "", Matrix::Translation(100, 200, 0));
    // The reference AddObject returns is used before the next object is added, here and for the
    // objects below, so nothing depends on it outliving a later AddObject.
    auto& field = pack.AddObject("Field", "Farm", Matrix::Scaling(50, 50, 1));
    pack.AddMesh(field, Square("Grass"));
    // Vectors are rows, so the left factor applies first: the house turns by 0.5 and then moves 10
    // along X. With the factors swapped the move itself would be turned, to about (8.8, 4.8), and
    // the load test's 110 and 200 would no longer hold.
    auto& house = pack.AddObject("House", "Farm", Matrix::RotationZ(0.5f) * Matrix::Translation(10, 0, 0));
    kit::MeshData walls = Square("Roof");
    // One colour per vertex, which adds D3DFVF_DIFFUSE to the vertex format; the copied UV set
    // below turns it into D3DFVF_TEX2. The load test checks the exact combination.
    walls.colors.assign(walls.VertexCount(), 0xFF808080u);
    walls.uvSets.push_back(walls.uvSets[0]);
    pack.AddMesh(house, walls);
    pack.AddMesh(house, Square("Plain"));

    // Two bones and a skinned strip hanging under the farm.
    pack.AddObject("Bone01", "Farm", Matrix::Translation(0, 0, 5));
    pack.AddObject("Bone02", "Bone01", Matrix::Translation(0, 0, 5));
    kit::MeshData strip = Square("Plain");
    strip.bones = { "Bone01", "Bone02" };
    // One entry per vertex in both lists. The slots index strip.bones, so 0 is Bone01 and 1 is
    // Bone02, and 255 marks an unused slot. Vertex 1 is shared half and half by both bones; vertex
    // 2 hangs on Bone02 alone.
    strip.weights = { { 1, 0, 0 }, { 0.5f, 0.5f, 0 }, { 0, 0, 0 }, { 1, 0, 0 } };
    strip.boneSlots = { { 0, 255, 255, 255 }, { 0, 1, 255, 255 }, { 1, 255, 255, 255 }, { 0, 255, 255, 255 } };
    auto& skin = pack.AddObject("Skin", "Farm");
    pack.AddMesh(skin, strip);

    auto& flag = pack.AddObject("Dummy_flag", "House", Matrix::Translation(0, 0, 8));
    // Together with the matrix given to AddObject, these two make the three key frames the load
    // test counts.
    kit::AddKeyFrame(*flag.mutable_object(), 33, Matrix::Translation(0, 0, 9));
    kit::AddKeyFrame(*flag.mutable_object(), 66, Matrix::Translation(0, 0, 10));

    pack.AddCamera("Camera01", "", Matrix::LookAt({ 0, -300, 250 }, { 100, 200, 0 }),
        Matrix::PerspectiveFov(0.8f, 16.0f / 9.0f, 50, 50000));
    kit::LightSpec sun;
    sun.range = 100000;
    // The exclusion is named on the light but read back from the object: the load test looks for
    // one entry in the excluded lights of Field.
    sun.excludedObjects = { "Field" };
    pack.AddLight("Omni01", "", Matrix::Translation(3000, -2000, 4000), sun);
    pack.SetAmbient({ 0.25f, 0.5f, 0.75f, 1 });
    return pack;
}

// Searches the whole text for any of the words, with case: a warning counts as a failure too,
// while a lower-case "error" does not.
bool HasErrorLine(const std::string& log)
{
    for (const char* word : { "ERROR", "Error", "FAILED", "WARNING" })
        if (log.find(word) != std::string::npos)
            return true;
    return false;
}

// Gives each test a scene device and storage from SceneTest plus a current folder of its own. A
// test calls Install first and then loads the pack by the same name.
class PackKitLoad : public scene_test::SceneTest {
protected:
    void SetUp() override
    {
        scene_test::SceneTest::SetUp();
        // The side folder is found relative to the current folder: work in a
        // folder of this process's own.
        previous = std::filesystem::current_path();
        folder = testsupport::MakePrivateFolder("packkit");
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        // Leaves the folder before deleting it, so the process never stands in a removed folder,
        // and undoes SetUp in reverse order with the base class last.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
        scene_test::SceneTest::TearDown();
    }
    // Writes the side-folder files to the disk and the pack to the storage.
    void Install(const kit::PackBuilder& pack, const std::string& name)
    {
        for (const auto& [file, bytes] : pack.Files(name)) {
            // The pack itself goes only into the in-memory storage under its name; the other
            // entries are side files and go to the disk, relative to the current folder.
            if (file == name) {
                storage.files[name] = std::string(bytes.begin(), bytes.end());
                continue;
            }
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            std::FILE* f = std::fopen(file.c_str(), "wb");
            // A fatal assertion compiles only in a function returning void, so Install has to stay
            // one. On failure it returns here, before fwrite would be handed a null stream.
            ASSERT_NE(f, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }

    std::filesystem::path previous, folder;
};

TEST_F(PackKitLoad, EveryObjectComesBackWithoutAnErrorLine)
{
    const kit::PackBuilder pack = FullPack();
    Install(pack, "farm.SSS");
    Scene scene(device);
    scene_test::LogCapture capture;
    scene.Load("farm.SSS", nullptr);
    EXPECT_FALSE(HasErrorLine(capture.Text())) << capture.Text();

    // Every name of the pack is in the scene, of its kind.
    for (const auto& g : pack.Message().geomobject())
        EXPECT_NE(scene.FindGeomObject(g.object().name()), nullptr) << g.object().name();
    EXPECT_NE(scene.FindCamera("Camera01"), nullptr);
    EXPECT_NE(scene.FindLight("Omni01"), nullptr);
    EXPECT_EQ(scene.GetObjects().size(), 9u); // seven geometry objects, the camera and the light
    EXPECT_EQ(scene.GetMaterialCount(), 3u);
    EXPECT_EQ(scene.GetTextureCount(), 2u); // one embedded, one from the side folder

    // Hierarchy and matrices: world = local × parent.
    GeomObject* house = scene.FindGeomObject("House");
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(house->GetParent()->GetName(), "Farm");
    // An object added with an empty parent name ends up directly under the scene's root.
    EXPECT_EQ(scene.FindGeomObject("Farm")->GetParent(), scene.GetRoot());
    // The house's own move of 10 plus the farm's 100; the farm is not rotated, so the offsets
    // simply add.
    EXPECT_NEAR(house->GetWorldMatrix()._41, 110.0f, 1e-4);
    EXPECT_NEAR(house->GetWorldMatrix()._42, 200.0f, 1e-4);
    EXPECT_NEAR(house->GetWorldMatrix()._12, std::sin(0.5f), 1e-5);
    // Bone02 is 5 above Bone01, which is 5 above the farm at height 0.
    EXPECT_NEAR(scene.FindGeomObject("Bone02")->GetWorldMatrix()._43, 10.0f, 1e-5);

    // Meshes keep their counts, streams and materials.
    ASSERT_EQ(house->GetMeshCount(), 2u);
    const Mesh* walls = house->GetMesh(0);
    EXPECT_EQ(walls->GetVertexCount(), 4u);
    EXPECT_EQ(walls->GetFaceCount(), 2u);
    EXPECT_EQ(walls->GetFvf(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2));
    EXPECT_EQ(walls->GetMaterial(), scene.FindMaterial("Roof"));
    Material* roof = scene.FindMaterial("Roof");
    // Fatal, because the lines below dereference the map.
    ASSERT_TRUE(roof->IsMapUsed(MAP_DIFFUSE));
    EXPECT_EQ(roof->GetMap(MAP_DIFFUSE)->GetFrameCount(), 1u);
    EXPECT_EQ(roof->GetMap(MAP_DIFFUSE)->GetName(), "roof.tga");
    EXPECT_EQ(roof->GetMap(MAP_DIFFUSE)->GetAddressU(), D3DTADDRESS_CLAMP);
    EXPECT_EQ(roof->GetMap(MAP_DIFFUSE)->GetAddressV(), D3DTADDRESS_MIRROR);
    EXPECT_EQ(scene.FindMaterial("Grass")->GetMap(MAP_DIFFUSE)->GetFrameCount(), 1u);

    const Mesh* skin = scene.FindGeomObject("Skin")->GetMesh(0);
    ASSERT_EQ(skin->GetBoneCount(), 2u);
    EXPECT_EQ(skin->GetBone(1).name, "Bone02");
    ASSERT_EQ(skin->GetBlendData().size(), 4u);
    EXPECT_EQ(skin->GetFvf() & D3DFVF_POSITION_MASK, DWORD(D3DFVF_XYZ)); // split from the blend data

    // The animated dummy holds its three key frames.
    EXPECT_EQ(scene.FindGeomObject("Dummy_flag")->GetKeyFrameCount(), 3u);

    // The camera looks where it was aimed; the light and the ambient arrive.
    Camera* camera = scene.FindCamera("Camera01");
    EXPECT_EQ(scene.GetCamera(), camera);
    const D3DXVECTOR3 view = camera->GetViewDirection();
    // The aim is the target minus the eye given in FullPack: (100, 200, 0) - (0, -300, 250) =
    // (100, 500, -250).
    const Float3 aim = kit::Normalize(Float3 { 100, 500, -250 });
    EXPECT_NEAR(view.x, aim.x, 1e-4);
    EXPECT_NEAR(view.y, aim.y, 1e-4);
    EXPECT_NEAR(view.z, aim.z, 1e-4);
    // AddCamera receives no plane distances, only the projection matrix, so both are recovered
    // from it. The far plane, a thousand times the near one, suffers more from float rounding and
    // gets the wider tolerance.
    EXPECT_NEAR(camera->GetFarPlane(), 50000.0f, 1.0f);
    EXPECT_NEAR(camera->GetNearPlane(), 50.0f, 0.01f);
    ASSERT_EQ(scene.FindGeomObject("Field")->GetExcludedLights().size(), 1u);
    // The ambient (0.25, 0.5, 0.75, 1) in bytes: 63.75 rounds to 0x40, 127.5 to 0x80 and 191.25 to
    // 0xBF, with alpha 0xFF in front.
    EXPECT_EQ(house->GetAmbientOverride(), D3DCOLOR(0xFF4080BF));
}

TEST(PackKit, SameMessagesSameBytesAndSideFilesListed)
{
    // Two separate builds, so anything that varies between runs of the builder, such as an
    // unstable order, would show as differing bytes.
    const kit::PackBuilder a = FullPack(), b = FullPack();
    EXPECT_EQ(a.Serialize(), b.Serialize());
    const auto files = a.Files("farm.SSS");
    // The pack comes first, then the side-folder textures. The embedded grass.png is inside the
    // pack and is not listed. The side folder's name is the pack's name with its extension
    // replaced by ".textures".
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "farm.SSS");
    EXPECT_EQ(files[1].first, "farm.textures/roof.tga");
    EXPECT_EQ(files[1].second, SmallImage(true));

    // The bytes parse back with the engine's limits to the same message.
    ScenePack::Scene parsed;
    const content::Bytes bytes = a.Serialize();
    ASSERT_TRUE(ParseScenePack(bytes.data(), int(bytes.size()), &parsed));
    EXPECT_EQ(parsed.SerializeAsString(), a.Message().SerializeAsString());
}

// Appends two squares to an empty mesh, one moved and one mirrored in X. Vertices 0 to 3 and
// triangles 0 and 1 belong to the first, vertices 4 to 7 and triangles 2 and 3 to the second.
TEST(PackKit, AppendMovesVerticesAndKeepsMirroredTrianglesClockwise)
{
    kit::MeshData merged;
    merged.Append(Square("Grass"), Matrix::Translation(5, 0, 0));
    merged.Append(Square("Grass"), Matrix::Scaling(-1, 1, 1));
    ASSERT_EQ(merged.VertexCount(), 8u);
    EXPECT_FLOAT_EQ(merged.positions[2].x, 6.0f);
    // Vertex 6 is corner (1, 1) of the second square, mirrored to x = -1. Its normal points along
    // Z, which a mirror in X leaves alone.
    EXPECT_FLOAT_EQ(merged.positions[6].x, -1.0f);
    EXPECT_FLOAT_EQ(merged.normals[6].z, 1.0f);
    // Seen from +Z, both squares keep the same turning sense after the mirror.
    auto turn = [&](size_t t) {
        const Float3 a = merged.positions[merged.indices[3 * t]], b = merged.positions[merged.indices[3 * t + 1]],
                     c = merged.positions[merged.indices[3 * t + 2]];
        // The z of the cross product is negative for a clockwise triangle seen from +Z.
        return kit::Cross(b - a, c - a).z;
    };
    EXPECT_LT(turn(0), 0);
    // Mirroring alone would turn this triangle's -1 into +1, so Append has to swap two of its
    // indices.
    EXPECT_LT(turn(2), 0);
    // The second square's index 0 is shifted by the four vertices already there. The first index
    // of the triangle keeps its place, so the swap is between the other two.
    EXPECT_EQ(merged.indices[6], 4);
}

// One refused input. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct BadInput {
    const char* name;
    std::function<void()> build;
};

class PackKitRefuses : public ::testing::TestWithParam<BadInput> { };

TEST_P(PackKitRefuses, WithAClearError)
{
    // The whole lambda runs inside the check, preparation included, so each case should hold
    // exactly one bad thing. An exception of another type fails the test as well.
    EXPECT_THROW(GetParam().build(), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackKitRefuses,
    ::testing::Values(BadInput { "RepeatedObjectName",
                          [] {
                              // Objects and cameras share one set of names, so a camera cannot
                              // reuse an object's.
                              kit::PackBuilder p;
                              p.AddObject("A", "");
                              p.AddCamera("A", "", Matrix(), Matrix());
                          } },
        BadInput { "RootName", [] { kit::PackBuilder().AddObject("SceneRoot", ""); } },
        BadInput { "RepeatedTexture",
            [] {
                kit::PackBuilder p;
                p.AddTexture("a.png", { 1 });
                // The other placement makes no difference: the name alone must be unique.
                p.AddTexture("a.png", { 1 }, kit::TexturePlacement::SideFolder);
            } },
        BadInput { "TextureInAFolder", [] { kit::PackBuilder().AddTexture("x/a.png", { 1 }); } },
        BadInput { "EmptyTexture", [] { kit::PackBuilder().AddTexture("a.png", {}); } },
        BadInput { "RepeatedMaterial",
            [] {
                kit::PackBuilder p;
                p.AddMaterial(kit::PlainMaterial("M"));
                p.AddMaterial(kit::PlainMaterial("M"));
            } },
        BadInput { "MapWithoutTexture",
            [] {
                kit::MaterialSpec m = kit::PlainMaterial("M");
                m.maps.push_back({});
                kit::PackBuilder().AddMaterial(m);
            } },
        BadInput { "IndexPastVertices",
            [] {
                kit::MeshData m = Square("M");
                // The square has vertices 0 to 3, so 4 is the first index out of range.
                m.indices.back() = 4;
                m.Check();
            } },
        BadInput { "IndicesNotTriangles",
            [] {
                kit::MeshData m = Square("M");
                m.indices.pop_back();
                m.Check();
            } },
        BadInput { "NormalsShort",
            [] {
                kit::MeshData m = Square("M");
                m.normals.pop_back();
                m.Check();
            } },
        BadInput { "UvSetShort",
            [] {
                kit::MeshData m = Square("M");
                m.uvSets.push_back({ { 0, 0 } });
                m.Check();
            } },
        BadInput { "BoneSlotPastBones",
            [] {
                kit::MeshData m = Square("M");
                // With one bone only slot 0 exists. Weights and slots are given for all four
                // vertices, so the slot number 1 is the only thing wrong.
                m.bones = { "B" };
                m.weights.assign(4, { 1, 0, 0 });
                m.boneSlots.assign(4, { 1, 255, 255, 255 });
                m.Check();
            } },
        BadInput { "UsedSlotAfterUnused",
            [] {
                kit::MeshData m = Square("M");
                m.bones = { "B", "C" };
                m.weights.assign(4, { 1, 0, 0 });
                // Both bones exist, but slot 1 follows an unused 255; used slots must come first.
                m.boneSlots.assign(4, { 0, 255, 1, 255 });
                m.Check();
            } },
        BadInput { "AppendDifferentStreams",
            [] {
                kit::MeshData m = Square("M");
                kit::MeshData coloured = Square("M");
                // Merging would leave eight vertices with colours for only four of them.
                coloured.colors.assign(4, 0);
                m.Append(coloured);
            } },
        BadInput { "PackNameWithoutExtension", [] { FullPack().Files("x"); } }),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

} // namespace
