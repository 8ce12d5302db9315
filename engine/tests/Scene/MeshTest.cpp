/*
 * Checks how a Mesh is built from packed data and what it then computes: blend data and bone
 * palettes, bounding trees and ray hits, smoothed normals, vertex format copies, clones and frame
 * interpolation. Most tests fill a ScenePack::Mesh by hand, have the fixture wrap it in a
 * GeomObject without a scene, and inspect the Mesh that comes out. The two tests that need live
 * bone objects serialise a whole pack into the fixture's storage and load it through Scene
 * instead. The number of mesh frames matters throughout: a single-frame mesh may be reordered for
 * the vertex cache, while one with several frames keeps the order it was given. Parameterised
 * suites cover rejected data, the face bound for reordering and the welding of positions.
 */
#include "SceneTestSupport.h"

#include <Engine/DebugInfo.h>
#include <Engine/GeomObject.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/Technique.h>

#include "Scene/ScenePackIO.h"
#include "private_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cmath>
#include <set>

namespace {

using namespace scene_test;

// Shared fixture for the suites below. Tests that depend on vertex or index order pass two frames
// to Build, because that keeps the mesh from being optimised; the default of one frame lets it be
// reordered.
class MeshTest : public SceneTest {
protected:
    // A geometry object named `name` with the given mesh frames.
    std::unique_ptr<GeomObject> Build(
        const std::string& name, const std::vector<ScenePack::Mesh>& frame0, int frames = 1)
    {
        ScenePack::GeomObject g;
        SetObject(g.mutable_object(), name);
        // Every frame receives the same meshes and differs by its time alone: two frames stand at
        // 0 and 100.
        for (int f = 0; f < frames; ++f) {
            auto* frame = g.add_meshframe();
            frame->set_time(f * 100);
            for (const ScenePack::Mesh& m : frame0)
                *frame->add_mesh() = m;
        }
        // The null second argument means there is no scene, so bones named in a mesh have no
        // objects to follow.
        return std::make_unique<GeomObject>(g, nullptr);
    }
    // A box reaching from -h to h on each axis, with 24 vertices and 36 indices. Its material name
    // matches no known material, so the mesh falls back to a default one.
    static ScenePack::Mesh Box(float h)
    {
        ScenePack::Mesh m;
        BoxMesh(&m, h, "Missing");
        return m;
    }
};

TEST_F(MeshTest, BlendDataIsSplitOffTheVertices)
{
    // Mirrors the packed vertex byte for byte, since the array is copied raw into the pack.
    // Position and weights take 24 bytes, the bone indices 4, normal and texture coordinates 20,
    // which makes 48; padding would shift every later field.
    struct Skinned {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz, u, v;
    };
    static_assert(sizeof(Skinned) == 48);
    // Vertex 0 is shared half and half by bones 0 and 1, the others follow one bone each. Slots
    // that carry no weight hold 255.
    std::vector<Skinned> v = { { 0, 0, 0, 0.5f, 0.5f, 0, { 0, 1, 255, 255 }, 0, 0, 1, 0, 0 },
        { 1, 0, 0, 1, 0, 0, { 1, 255, 255, 255 }, 0, 0, 1, 1, 0 },
        { 0, 1, 0, 1, 0, 0, { 0, 255, 255, 255 }, 0, 0, 1, 0, 1 } };
    ScenePack::Mesh m;
    // XYZB4 with LASTBETA_UBYTE4, NORMAL and TEX1: three float weights followed by four index
    // bytes, matching the struct above.
    m.set_vertexformat(0x111C);
    m.set_numvertices(3);
    m.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Skinned)));
    m.set_numindices(3);
    const uint16_t idx[3] = { 0, 1, 2 };
    m.set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
    for (int b = 0; b < 2; ++b) {
        auto* bone = m.add_bone();
        bone->set_name("Bone" + std::to_string(b));
        // The stored indices are 256 and 257, which must come out as 0 and 1.
        bone->set_index(b + 256); // the low byte counts
    }
    auto object = Build("Skinned", { m });
    ASSERT_EQ(object->GetMeshCount(), 1u);
    Mesh* mesh = object->GetMesh(0);
    EXPECT_EQ(mesh->GetFvf(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    // The 48 packed bytes lose 12 of weights and 4 of bone indices, which moves to GetBlendData,
    // leaving position, normal and one texture set: 12 + 12 + 8 = 32.
    EXPECT_EQ(mesh->GetStride(), 32u);
    ASSERT_EQ(mesh->GetBlendData().size(), 3u);
    EXPECT_EQ(mesh->GetBlendData()[0].weight1, 0.5f);
    EXPECT_EQ(mesh->GetBlendData()[1].index[0], 1);
    EXPECT_EQ(mesh->GetBoneIndex(1), 1);
    EXPECT_EQ(mesh->GetVertexBufferUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    float normal[3];
    // Skips vertex 0 (32 bytes) and the position of vertex 1 (12 bytes). Reading from the second
    // vertex also proves the new stride, as a wrong one would miss this normal.
    std::memcpy(normal, mesh->GetVertexData().data() + 32 + 12, 12);
    EXPECT_EQ(normal[2], 1.0f);
    EXPECT_EQ(mesh->GetIndices(), std::vector<uint16_t>({ 0, 1, 2 })); // not optimised

    // No scene, so no bone objects: identity offsets, the palette follows.
    const std::vector<D3DXVECTOR4>& palette = mesh->ComputeBonePalette();
    // Three rows per bone, so two bones give six vectors; index 5 is the last row of bone 1.
    ASSERT_EQ(palette.size(), 6u);
    EXPECT_EQ(palette[0], D3DXVECTOR4(1, 0, 0, 0));
    EXPECT_EQ(palette[5], D3DXVECTOR4(0, 0, 1, 0));
    mesh->SetHardwareSkinning(true);
    EXPECT_FALSE(mesh->IsCullingEnabled());
}

// A palette entry is the bone's movement since its bind pose, not its position. The arm is loaded
// at x = 5, so the palette starts as the identity even though the bone is away from the origin.
TEST_F(MeshTest, BonePaletteFollowsTheBoneObjects)
{
    struct Skinned {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz;
    };
    // All three vertices hang fully on bone 0. The next two lines pull them apart so that the
    // triangle has an area.
    std::vector<Skinned> v(3, Skinned { 0, 0, 0, 1, 0, 0, { 0, 255, 255, 255 }, 0, 0, 1 });
    v[1].x = 1;
    v[2].y = 1;
    ScenePack::Scene pack;
    AddGeomObject(&pack, "Body", "", 0, 0, 0, 0, "");
    auto* mesh = pack.mutable_geomobject(0)->add_meshframe();
    mesh->set_time(0);
    auto* m = mesh->add_mesh();
    m->set_vertexformat(0x100C | 0x10); // XYZB4, LASTBETA_UBYTE4, NORMAL
    m->set_numvertices(3);
    m->set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Skinned)));
    m->set_numindices(3);
    const uint16_t idx[3] = { 0, 1, 2 };
    m->set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
    m->add_bone()->set_name("Arm");
    m->mutable_bone(0)->set_index(0);
    // The bone is matched by name to this object of the scene, though it comes after the body in
    // the pack.
    AddGeomObject(&pack, "Arm", "", 5, 0, 0, 0, "");
    storage.files["skin.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("skin.SSS", nullptr);
    Mesh* skinned = scene.FindGeomObject("Body")->GetMesh(0);
    ASSERT_NE(skinned, nullptr);
    EXPECT_EQ(skinned->ComputeBonePalette()[0], D3DXVECTOR4(1, 0, 0, 0)); // at its bind pose
    scene.FindGeomObject("Arm")->SetLocalPosition(7, 0, 0);
    // The new local position has to be carried through the hierarchy before the palette is
    // computed.
    scene.GetRoot()->Update();
    // 7 - 5 = 2 along x. The translation sits in the fourth component of each row, so three rows
    // are enough for a bone.
    EXPECT_EQ(skinned->ComputeBonePalette()[0], D3DXVECTOR4(1, 0, 0, 2));
}

// Hardware skinning: each pass writes the palette into the technique's
// "BoneMatrices" and binds the bone-info stream after the tangent stream.
TEST_F(MeshTest, BindBonePaletteFeedsTheEffectAndTheBoneStream)
{
    struct Skinned {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz;
    };
    std::vector<Skinned> v(3, Skinned { 0, 0, 0, 0.5f, 0, 0, { 0, 1, 255, 255 }, 0, 0, 1 });
    v[1].x = 1;
    v[2].y = 1;
    ScenePack::Scene pack;
    AddGeomObject(&pack, "Body", "", 0, 0, 0, 0, "");
    auto* frame = pack.mutable_geomobject(0)->add_meshframe();
    frame->set_time(0);
    auto* m = frame->add_mesh();
    m->set_vertexformat(0x100C | 0x10); // XYZB4, LASTBETA_UBYTE4, NORMAL
    m->set_numvertices(3);
    m->set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Skinned)));
    m->set_numindices(3);
    const uint16_t idx[3] = { 0, 1, 2 };
    m->set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
    m->add_bone()->set_name("Arm");
    m->mutable_bone(0)->set_index(0);
    m->add_bone()->set_name("Ghost"); // the scene has no such object
    m->mutable_bone(1)->set_index(1);
    AddGeomObject(&pack, "Arm", "", 5, 0, 0, 0, "");
    storage.files["skin.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("skin.SSS", nullptr);
    Mesh* skinned = scene.FindGeomObject("Body")->GetMesh(0);
    ASSERT_NE(skinned, nullptr);
    skinned->SetHardwareSkinning(true);
    IDirect3DVertexBuffer9* boneStream = skinned->GetManagedBoneInfoBuffer()->GetBuffer();

    Material* material = skinned->GetMaterial();
    // The variable below belongs to the technique, so one must have been chosen before it can be
    // reached.
    ASSERT_NE(material->GetTechnique(), nullptr);
    // As a skinning shader would declare it: 30 bones of three rows.
    const EffectVariablePtr& variable = material->GetTechnique()->GetVariable("BoneMatrices");
    // 30 bones times three rows is 90 vectors, room enough for the six this mesh writes.
    variable->SetMaxArraySize(90);
    // Forgets the calls made while loading, so that the last SetStreamSource found below comes
    // from BindBonePalette.
    log->Clear();
    // The argument is the first free stream and the result the next one: the bone data took stream
    // 1, leaving 2.
    EXPECT_EQ(skinned->BindBonePalette(device, 1), 2u);
    const platform::d3d9::RecordedCall* bound = log->Last("SetStreamSource");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->Arg(0), 1u);
    EXPECT_EQ(bound->Arg(1), uint64_t(uintptr_t(boneStream)));
    // The stride of one bone-info entry: three float weights and four index bytes.
    EXPECT_EQ(bound->Arg(3), 16u);

    // Drawn: stream 1 has no tangents, so the bones go to stream 1.
    scene.FindGeomObject("Arm")->SetLocalPosition(7, 0, 0);
    log->Clear();
    scene.Render();
    ASSERT_EQ(log->Count("DrawIndexedPrimitive"), 1u);
    bool boundAtOne = false;
    // A draw binds other streams as well, so the recorded calls are searched for the one that puts
    // the bone buffer on stream 1.
    for (const platform::d3d9::RecordedCall& call : log->Find("SetStreamSource"))
        boundAtOne |= call.Arg(0) == 1 && call.Arg(1) == uint64_t(uintptr_t(boneStream));
    EXPECT_TRUE(boundAtOne);
    ASSERT_EQ(variable->GetVectorCount(), 6u);
    const D3DXVECTOR4* rows = variable->GetVectorArray();
    EXPECT_EQ(rows[0], D3DXVECTOR4(1, 0, 0, 2)); // the arm moved by 2 along x
    // The missing bone drives nothing: its matrix is the identity.
    EXPECT_EQ(rows[3], D3DXVECTOR4(1, 0, 0, 0));
    EXPECT_EQ(rows[4], D3DXVECTOR4(0, 1, 0, 0));
    EXPECT_EQ(rows[5], D3DXVECTOR4(0, 0, 1, 0));

    // The bone overlay: one box for the arm, none for the missing bone.
    CDebugInfo::DestroyInstance();
    skinned->DrawBones();
    // A box has 12 edges of two end points each, hence 24 vertices.
    EXPECT_EQ(CDebugInfo::GetInstance()->GetWorldLines().GetVertices().size(), 24u);
    CDebugInfo::DestroyInstance();
}

TEST_F(MeshTest, BoundingTreeOverlayDrawsTheCubesThatHoldTriangles)
{
    ScenePack::Mesh single;
    SetMeshData(&single, { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 0, 1, 0, 0, 0, 1, 0, 1 } },
        { 0, 1, 2 }, "Missing");
    // The second value is the expected number of leaves, where -1 says that the count is not
    // fixed. The box must then give more than one cube, in whole cubes of 24 line vertices.
    for (const auto& [mesh, leaves] : { std::pair { single, 1 }, std::pair { Box(1), -1 } }) {
        auto object = Build("Tree", { mesh });
        object->GetMesh(0)->BuildBoundingTree();
        CDebugInfo::DestroyInstance();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        object->GetMesh(0)->DrawBoundingTree(identity);
        const size_t vertices = CDebugInfo::GetInstance()->GetWorldLines().GetVertices().size();
        if (leaves > 0)
            EXPECT_EQ(vertices, size_t(leaves) * 24); // one triangle: the root is the only leaf
        else
            EXPECT_TRUE(vertices > 24 && vertices % 24 == 0) << vertices;
    }
    CDebugInfo::DestroyInstance();
}

TEST_F(MeshTest, RenderInformationNamesTheEffectAndItsTechnique)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("mesh_info");
    auto object = Build("Crate", { Box(1) });
    Mesh* mesh = object->GetMesh(0);
    // The test does not create this subfolder itself; WriteMeshInfo has to do so.
    const std::string directory = (folder / "Crate_Mesh00_Pass00").string();
    mesh->WriteMeshInfo(directory); // no effect chosen yet: an empty file
    EXPECT_EQ(std::filesystem::file_size(directory + "/MeshInfo.txt"), 0u);
    // Asking for the pass count is what makes the material choose its effect and technique, so the
    // same call to WriteMeshInfo now has something to write.
    ASSERT_EQ(mesh->GetMaterial()->GetPassCount(), 1);
    mesh->WriteMeshInfo(directory);
    // Binary mode keeps the line ending as written, so the comparison covers it too.
    std::ifstream in(directory + "/MeshInfo.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "Effect: BasicPlain; Technique: Plain [1]\n");
    std::filesystem::remove_all(folder);
}

// One way to damage a valid box: spoil changes the mesh in place, and reason is a piece of text
// that the log line must contain. The name becomes the test's suffix.
struct BadMeshCase {
    const char* name;
    std::function<void(ScenePack::Mesh&)> spoil;
    const char* reason;
};

// MeshTest is already a test class, so the parameter comes in through the interface; TestWithParam
// would bring in a second test base.
class BadMesh : public MeshTest, public ::testing::WithParamInterface<BadMeshCase> { };

TEST_P(BadMesh, IsRejectedWithALineAndTheObjectKeepsItsOtherMeshes)
{
    ScenePack::Mesh bad = Box(1);
    GetParam().spoil(bad);
    // Has to exist before Build, since the rejection is logged while the object is constructed.
    LogCapture capture;
    // The bad mesh stands between two good ones, so the log must name index 1, and the bounds of 2
    // below can only come from the mesh after it. Loading therefore went on past the rejection.
    auto object = Build("Crate", { Box(1), bad, Box(2) });
    EXPECT_EQ(object->GetMeshCount(), 2u);
    EXPECT_TRUE(capture.Contains("mesh 1 of object Crate is rejected")) << capture.Text();
    EXPECT_TRUE(capture.Contains(GetParam().reason)) << capture.Text();
    EXPECT_NEAR(object->GetLocalBoundingBoxMax().x, 2.0f, 1e-6);
}

// Each case breaks one rule. Byte 4 of the indices is the low byte of index 2, which then names
// vertex 200 of 24. Format 0x100 has a texture set and nothing else, while 0x118 asks for two
// blend weights. An index byte reaches 0 to 255, so the 257th bone could not be named.
INSTANTIATE_TEST_SUITE_P(Data, BadMesh,
    ::testing::Values(BadMeshCase { "ShortVertexData", [](ScenePack::Mesh& m) { m.mutable_vertices()->resize(100); },
                          "the data hold" },
        BadMeshCase { "CountPastTheData", [](ScenePack::Mesh& m) { m.set_numvertices(1000000); }, "the data hold" },
        BadMeshCase { "IndexPastTheVertices", [](ScenePack::Mesh& m) { (*m.mutable_indices())[4] = char(200); },
            "past the 24 vertices" },
        BadMeshCase { "IndicesPastTheData", [](ScenePack::Mesh& m) { m.set_numindices(300); }, "300 indices" },
        BadMeshCase { "NegativeCount", [](ScenePack::Mesh& m) { m.set_numvertices(-1); }, "negative" },
        BadMeshCase { "NoPosition", [](ScenePack::Mesh& m) { m.set_vertexformat(0x100); }, "no position" },
        BadMeshCase { "TwoBlendWeights", [](ScenePack::Mesh& m) { m.set_vertexformat(0x118); }, "blend data" },
        BadMeshCase { "MoreBonesThanAVertexCanName",
            [](ScenePack::Mesh& m) {
                for (int b = 0; b < 257; ++b)
                    m.add_bone()->set_index(b);
            },
            "257 bones, more than the 256 a vertex can name" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeshTest, IndexCountAndOptimisationKeepTheTriangles)
{
    ScenePack::Mesh m = Box(1);
    auto reference = Build("Ref", { m }, 2); // several frames: never optimised
    // Seven indices make two whole faces; the seventh is left over and dropped from the face
    // count.
    m.set_numindices(7);
    auto seven = Build("Seven", { m }, 2);
    EXPECT_EQ(seven->GetMesh(0)->GetFaceCount(), 2u);

    auto optimised = Build("Opt", { Box(1) });
    // Gathers faces by the values of their corners rather than by index, so renumbered vertices
    // and moved faces compare equal. A multiset also notices a face that is lost or doubled. The
    // order of corners within a face still counts, because it carries the winding.
    auto triangles = [](Mesh* mesh) {
        std::multiset<std::vector<float>> set;
        const uint8_t* v = mesh->GetVertexData().data();
        for (uint32_t f = 0; f < mesh->GetFaceCount(); ++f) {
            std::vector<float> t;
            for (int k = 0; k < 3; ++k) {
                const float* p = reinterpret_cast<const float*>(v + mesh->GetIndex(f * 3 + k) * mesh->GetStride());
                // Eight floats are one whole vertex: position, normal and texture coordinates.
                t.insert(t.end(), p, p + 8);
            }
            set.insert(t);
        }
        return set;
    };
    EXPECT_EQ(triangles(optimised->GetMesh(0)), triangles(reference->GetMesh(0)));
    EXPECT_EQ(reference->GetMeshFrameCount(), 2u);
    EXPECT_EQ(optimised->GetMeshFrameCount(), 0u);
    // The buffer holds what the CPU copy holds.
    const auto& ib = optimised->GetMesh(0)->GetManagedIndexBuffer();
    // 36 indices of two bytes each are 72 bytes.
    EXPECT_EQ(std::memcmp(ib->GetData(false), optimised->GetMesh(0)->GetIndices().data(), 72), 0);
}

// A face count and whether a mesh of that size is expected to be reordered.
struct OptimisedFacesCase {
    const char* name;
    uint32_t faces;
    bool reordered;
};

class OptimisedFaces : public MeshTest, public ::testing::WithParamInterface<OptimisedFacesCase> { };

// A mesh is reordered for the vertex cache up to a count of faces, larger
// ones are drawn as given: one of 20 million faces (a pack of 116 MB) spent
// 3.9 s of its load and 300 MB more reordering. Three vertices named last to
// first by every face go in the order of their first use when reordered.
TEST_P(OptimisedFaces, AreReorderedUpToTheBound)
{
    const OptimisedFacesCase& c = GetParam();
    std::vector<PNT> v = { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 0, 0 }, { 2, 0, 0, 0, 0, 1, 0, 0 } };
    std::vector<uint16_t> indices;
    indices.reserve(size_t(c.faces) * 3);
    for (uint32_t f = 0; f < c.faces; ++f)
        indices.insert(indices.end(), { 2, 1, 0 });
    ScenePack::Mesh m;
    SetMeshData(&m, v, indices, "Missing");
    auto object = Build("Many", { m });
    ASSERT_EQ(object->GetMeshCount(), 1u);
    Mesh* mesh = object->GetMesh(0);
    ASSERT_EQ(mesh->GetFaceCount(), c.faces);
    auto x = [&](size_t vertex) {
        float value;
        std::memcpy(&value, mesh->GetVertexData().data() + vertex * mesh->GetStride(), sizeof value);
        return value;
    };
    // The vertices stand at x = 0, 1, 2 and are first used in the order 2, 1, 0, so reordering
    // swaps the outer two. The middle one keeps its place either way and tells nothing.
    EXPECT_EQ(x(0), c.reordered ? 2.0f : 0.0f);
    EXPECT_EQ(x(2), c.reordered ? 0.0f : 2.0f);
    // Every face still names the same corners.
    const std::vector<uint16_t>& kept = mesh->GetIndices();
    // Samples the first and last face. Corner i % 3 must lie at x = 2, 1, 0 in turn, whatever
    // number its vertex now has.
    for (size_t i : { size_t(0), size_t(1), size_t(2), kept.size() - 3, kept.size() - 1 })
        EXPECT_EQ(x(kept[i]), float(2 - i % 3)) << "index " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, OptimisedFaces,
    ::testing::Values(OptimisedFacesCase { "Few", 4, true },
        OptimisedFacesCase { "AtTheBound", kMaxOptimisedMeshFaces, true },
        OptimisedFacesCase { "PastTheBound", kMaxOptimisedMeshFaces + 1, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Index bytes past the count are not part of the mesh: neither the bounding
// tree nor the tangent build may read them.
TEST_F(MeshTest, OnlyTheCountedIndicesAreKept)
{
    std::vector<PNT> v = { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 0, 1, 0, 0, 0, 1, 0, 1 } };
    ScenePack::Mesh m;
    // The tail names vertex 60000 of a mesh with three vertices, so anything that read beyond the
    // count would reach far outside the vertex data.
    SetMeshData(&m, v, { 0, 1, 2, 0, 1, 2, 0, 1, 60000 }, "Missing");
    m.set_numindices(3);
    auto object = Build("Tail", { m }, 2);
    ASSERT_EQ(object->GetMeshCount(), 1u);
    Mesh* mesh = object->GetMesh(0);
    EXPECT_EQ(mesh->GetIndices().size(), 3u);
    EXPECT_EQ(mesh->GetFaceCount(), 1u);
    mesh->BuildBoundingTree();
    mesh->BuildTangents(false, false);
    EXPECT_TRUE(mesh->AreTangentsBuilt());
    EXPECT_EQ(mesh->GetFaceCount(), 1u);
}

// The x positions of two corners that share y and z, and whether they should count as one point
// when normals are smoothed.
struct WeldCase {
    const char* name;
    float x1, x2;
    bool welded;
};

class SmoothNormals : public MeshTest, public ::testing::WithParamInterface<WeldCase> { };

TEST_P(SmoothNormals, PositionsInOneTenThousandthCellWeld)
{
    const WeldCase& c = GetParam();
    // Triangle 1 lies in the plane x = x1 (normal -X), triangle 2 in z = 0 (normal +Z).
    std::vector<PNT> v = { { c.x1, 0, 0, 0, 0, 0, 0, 0 }, { c.x1, 1, 0, 0, 0, 0, 0, 0 }, { c.x1, 0, 1, 0, 0, 0, 0, 0 },
        { c.x2, 0, 0, 0, 0, 0, 0, 0 }, { c.x2, 5, 0, 0, 0, 0, 0, 0 }, { c.x2 + 5, 0, 0, 0, 0, 0, 0, 0 } };
    ScenePack::Mesh m;
    SetMeshData(&m, v, { 0, 1, 2, 3, 4, 5 }, "");
    auto object = Build("Smooth", { m }, 2);
    Mesh* mesh = object->GetMesh(0);
    mesh->ComputeSmoothNormals();
    const float* n0 = reinterpret_cast<const float*>(mesh->GetSmoothedVertexData().data() + 12);
    if (c.welded) {
        // Welded, the unit normals (-1, 0, 0) and (0, 0, 1) add up to (-1, 0, 1), which has length
        // 1.4142 and gives 0.7071 for each part. The second triangle is 25 times larger yet pulls
        // no harder, so area does not weigh in.
        EXPECT_NEAR(n0[0], -0.70710677f, 1e-5);
        EXPECT_NEAR(n0[2], 0.70710677f, 1e-5);
    } else {
        EXPECT_NEAR(n0[0], -1.0f, 1e-6);
        EXPECT_NEAR(n0[2], 0.0f, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, SmoothNormals,
    ::testing::Values(WeldCase { "SameCell", 0.10001f, 0.10004f, true },
        WeldCase { "NeighbourCells", 0.10009f, 0.10011f, false },
        WeldCase { "TruncatedTowardZero", -0.00005f, 0.00005f, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeshTest, RayQueriesWithAndWithoutTheBoundingTree)
{
    auto object = Build("Target", { Box(1) }, 2);
    Mesh* mesh = object->GetMesh(0);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 10, 0, 0);
    D3DXVECTOR3 hit;
    int triangle = -1;
    // From x = 0 towards +X: nearest face at x = 9.
    ASSERT_TRUE(mesh->IntersectRay(&hit, &triangle, D3DXVECTOR3(0, 0.1f, 0.2f), D3DXVECTOR3(1, 0, 0), world));
    EXPECT_NEAR(hit.x, 9.0f, 1e-5);
    EXPECT_GE(triangle, 0);
    // Pointing away: the whole line counts without a tree...
    ASSERT_TRUE(mesh->IntersectRay(&hit, nullptr, D3DXVECTOR3(0, 0.1f, 0.2f), D3DXVECTOR3(-1, 0, 0), world));
    EXPECT_NEAR(hit.x, 9.0f, 1e-5);
    // ...but a tree only searches boxes ahead of the origin.
    mesh->BuildBoundingTree();
    EXPECT_NEAR(mesh->GetBoundingTree().size, 2.0f, 1e-6);
    EXPECT_FALSE(mesh->IntersectRay(&hit, nullptr, D3DXVECTOR3(0, 0.1f, 0.2f), D3DXVECTOR3(-1, 0, 0), world));
    EXPECT_TRUE(mesh->IntersectRay(&hit, nullptr, D3DXVECTOR3(0, 0.1f, 0.2f), D3DXVECTOR3(1, 0, 0), world));
}

// 400 copies of one triangle across the whole box cross thousands of cells
// each: the tree holds 16 entries per triangle at most, and still finds them.
TEST_F(MeshTest, BoundingTreeHoldsBoundedEntriesForCrossingTriangles)
{
    std::vector<PNT> v = { { -1, -1, -1, 0, 0, 1, 0, 0 }, { 1, -1, 1, 0, 0, 1, 1, 0 }, { 1, 1, -1, 0, 0, 1, 0, 1 },
        { -1, 1, 1, 0, 0, 1, 0, 0 } };
    std::vector<uint16_t> indices;
    for (int i = 0; i < 400; ++i)
        indices.insert(indices.end(), { 0, 1, 2 });
    indices.insert(indices.end(), { 0, 3, 1 });
    ScenePack::Mesh m;
    SetMeshData(&m, v, indices, "");
    auto object = Build("Crossing", { m }, 2);
    Mesh* mesh = object->GetMesh(0);
    mesh->BuildBoundingTree();
    size_t entries = 0;
    std::vector<const MeshTreeNode*> nodes { &mesh->GetBoundingTree() };
    // Walks the tree with an explicit stack. The node pointers stay valid because nothing changes
    // the tree meanwhile.
    while (!nodes.empty()) {
        const MeshTreeNode* node = nodes.back();
        nodes.pop_back();
        entries += node->triangles.size();
        for (const MeshTreeNode& child : node->children)
            nodes.push_back(&child);
    }
    // 401 triangles at 16 entries are 6416, plus an allowance of 4096, so at most 10512.
    EXPECT_LE(entries, 16u * 401 + 4096);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 hit;
    // The line x = y = 0 meets the repeated triangle at the middle of its edge from vertex 0 to 2
    // (z = -1), and the last one at the middle of its edge from 3 to 1 (z = 1). A hit on an edge
    // therefore has to count.
    EXPECT_TRUE(mesh->IntersectRay(&hit, nullptr, D3DXVECTOR3(0, 0, -5), D3DXVECTOR3(0, 0, 1), identity));
}

TEST_F(MeshTest, FrustumTestCountsCornersStrictlyInside)
{
    auto object = Build("Box", { Box(1) }, 2);
    Mesh* mesh = object->GetMesh(0);
    float planes[6][4] = {};
    // With a zero normal the plane's value is its fourth number, 1 for every point.
    for (auto& p : planes)
        p[3] = 1.0f; // everything inside
    EXPECT_TRUE(mesh->IsInFrustum(planes));
    planes[0][0] = 1; // x + 0.5 >= 0: straddles
    planes[0][3] = 0.5f;
    EXPECT_TRUE(mesh->IsInFrustum(planes));
    // The corners at x = 1 give exactly 0 and those at x = -1 give -2. Zero does not count as
    // inside, so one such plane rejects the box.
    planes[0][3] = -1.0f; // x >= 1: every corner on the plane at best
    EXPECT_FALSE(mesh->IsInFrustum(planes));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(Build("None", {}, 1)->GetMeshCount(), 0u);
}

TEST_F(MeshTest, CloneOwnsItsVerticesAndSharesItsIndices)
{
    auto object = Build("Orig", { Box(1) });
    Mesh* mesh = object->GetMesh(0);
    Mesh* clone = mesh->Clone();
    // The test holds its own reference while it uses the clone and gives it back at the end.
    clone->AddRef();
    EXPECT_NE(clone->GetManagedVertexBuffer(), mesh->GetManagedVertexBuffer());
    EXPECT_EQ(clone->GetManagedIndexBuffer(), mesh->GetManagedIndexBuffer());
    EXPECT_EQ(clone->GetManagedVertexBuffer()->GetName(), "Orig_mesh00_clone");
    // No corner of the box has 99 as a coordinate, so finding it in the original would mean that
    // the two share their vertices.
    static_cast<float*>(clone->GetManagedVertexBuffer()->GetData(true))[0] = 99.0f;
    EXPECT_NE(static_cast<float*>(mesh->GetManagedVertexBuffer()->GetData(false))[0], 99.0f);
    clone->Release();
}

TEST_F(MeshTest, CopyVerticesIntoAnotherFormat)
{
    struct V2 {
        float x, y, z, nx, ny, nz, u0, v0, u1, v1;
    };
    std::vector<V2> v = { { 1, 2, 3, 0, 0, 1, 0.25f, 0.5f, 7, 8 }, { 4, 5, 6, 0, 1, 0, 0.75f, 1, 9, 10 },
        { 7, 8, 9, 1, 0, 0, 0, 0, 0, 0 } };
    ScenePack::Mesh m;
    m.set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2);
    m.set_numvertices(3);
    m.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(V2)));
    m.set_numindices(3);
    const uint16_t idx[3] = { 0, 1, 2 };
    m.set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
    auto object = Build("Copy", { m }, 2);
    float out[3][5];
    // The size is that of the whole output, 60 bytes for three vertices of five floats. The normal
    // and the second texture set are left out, so the first set moves from float 6 to float 3.
    // Vertex 1 is checked because it also depends on both strides.
    object->GetMesh(0)->CopyVertices(out, sizeof(out), D3DFVF_XYZ | D3DFVF_TEX1);
    EXPECT_EQ(out[1][0], 4.0f);
    EXPECT_EQ(out[1][3], 0.75f);
    EXPECT_EQ(out[1][4], 1.0f);
}

TEST_F(MeshTest, CopyVerticesKeepsTheColourWithoutTextureSets)
{
    struct Coloured {
        float x, y, z;
        DWORD colour;
    };
    const std::vector<Coloured> v = { { 1, 2, 3, 0xFF112233u }, { 4, 5, 6, 0x80445566u }, { 7, 8, 9, 0x01020304u } };
    ScenePack::Mesh m;
    m.set_vertexformat(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    m.set_numvertices(3);
    m.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Coloured)));
    m.set_numindices(3);
    const uint16_t idx[3] = { 0, 1, 2 };
    m.set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
    auto object = Build("Colours", { m }, 2);
    struct Out {
        float x, y, z, nx, ny, nz;
        DWORD colour;
    } out[3];
    // The source has no normals, so those come out as zero, and the colour moves from byte 12 to
    // byte 24.
    object->GetMesh(0)->CopyVertices(out, sizeof(out), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].x, v[i].x);
        EXPECT_EQ(out[i].nx, 0.0f);
        EXPECT_EQ(out[i].colour, v[i].colour) << i;
    }
}

TEST_F(MeshTest, FramesInterpolateAndEmptyBoundsAreInverted)
{
    ScenePack::Mesh m = Box(1);
    auto object = Build("Morph", { m }, 2);
    ScenePack::Mesh big = Box(3);
    SoftwareMesh a(m), b(big);
    Mesh* mesh = object->GetMesh(0);
    // The factor runs from the first mesh at 0 to the second at 1. Going back to 0 afterwards must
    // give 1 again, so the result depends on the two meshes and not on what the buffer held.
    mesh->InterpolateFrames(1.0f, a, b);
    // The absolute value leaves open which corner of the box comes first.
    EXPECT_EQ(std::fabs(static_cast<float*>(mesh->GetManagedVertexBuffer()->GetData(false))[0]), 3.0f);
    mesh->InterpolateFrames(0.0f, a, b);
    EXPECT_EQ(std::fabs(static_cast<float*>(mesh->GetManagedVertexBuffer()->GetData(false))[0]), 1.0f);

    ScenePack::Mesh none;
    none.set_vertexformat(0x112);
    none.set_numvertices(0);
    none.set_vertices("");
    auto empty = Build("Empty", { none }, 2);
    ASSERT_EQ(empty->GetMeshCount(), 1u);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // A mesh without vertices is accepted. Its minimum stays at the largest float, as there is no
    // vertex to lower it.
    EXPECT_EQ(empty->GetMesh(0)->GetBoundingBoxMin(identity).x, 3.4028235e38f);
}

TEST_F(MeshTest, UnknownMaterialGivesADefaultMaterialOfThatName)
{
    auto object = Build("Plain", { Box(1) });
    Material* material = object->GetMesh(0)->GetMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetName(), "Missing");
    EXPECT_TRUE(material->IsTwoSided());
    EXPECT_FALSE(object->GetMesh(0)->IsTransparent());
}

} // namespace
