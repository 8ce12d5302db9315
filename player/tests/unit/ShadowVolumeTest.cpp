// Shadow volumes: building from triangles, the ".shv" cache (round trip,
// damaged files, the caches saver_player carries), and the stencil pass on
// the recording device.
#include "RenderTestSupport.h"
#include "hostile_files.h"

#include "ShadowVolume.h"
#include "StencilShadows.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Light.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/TangentSpace.h>
#include <Engine/TuningControl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <tuple>

#include <sys/resource.h>

namespace {

using namespace render_test;
using scene_test::LogCapture;

// ---- building ----

struct Geometry {
    std::vector<D3DXVECTOR3> positions;
    std::vector<uint32_t> indices;
};

// The eight corners of a cube of half size 1 and its twelve triangles,
// clockwise seen from outside, each face with vertices of its own (24), as a
// pack stores a box with face normals.
Geometry Cube()
{
    Geometry g;
    const int faces[6][4]
        = { { 0, 1, 3, 2 }, { 4, 6, 7, 5 }, { 0, 4, 5, 1 }, { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 5, 7, 3 } };
    auto corner = [](int i) { return D3DXVECTOR3(i & 4 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 1 ? 1.0f : -1.0f); };
    for (const auto& f : faces) {
        const uint32_t base = uint32_t(g.positions.size());
        for (int k : f)
            g.positions.push_back(corner(k));
        for (uint32_t i : { 0u, 1u, 2u, 0u, 2u, 3u })
            g.indices.push_back(base + i);
    }
    return g;
}

TEST(ShadowVolumeBuild, OneTriangleGetsItsCapOnNegatedCopiesAndNoQuad)
{
    const std::vector<D3DXVECTOR3> p = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
    ShadowVolumeMesh v;
    std::string error;
    ASSERT_TRUE(BuildShadowVolumeMesh(p, { 0, 1, 2 }, false, &v, &error)) << error;
    ASSERT_EQ(v.vertices.size(), 6u);
    EXPECT_EQ(v.indices, (std::vector<uint16_t> { 3, 5, 4 }));
    // e2 x e1 with e1 = +x, e2 = (-1, 1, 0) / sqrt 2: the normal is -z / sqrt 2.
    const float n = -1.0f / std::sqrt(2.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(v.vertices[i].nz, n) << "first copy " << i;
        EXPECT_FLOAT_EQ(v.vertices[3 + i].nz, -n) << "second copy " << i;
        EXPECT_FLOAT_EQ(v.vertices[3 + i].x, p[i].x);
        EXPECT_FLOAT_EQ(v.vertices[3 + i].y, p[i].y);
    }
    // A mirrored object turns the normals round.
    ShadowVolumeMesh mirrored;
    ASSERT_TRUE(BuildShadowVolumeMesh(p, { 0, 1, 2 }, true, &mirrored, &error));
    EXPECT_FLOAT_EQ(mirrored.vertices[0].nz, -n);
}

TEST(ShadowVolumeBuild, TwoTrianglesSharingAnEdgeGetTwoCapsAndOneQuad)
{
    const std::vector<D3DXVECTOR3> p = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } };
    ShadowVolumeMesh v;
    std::string error;
    ASSERT_TRUE(BuildShadowVolumeMesh(p, { 0, 1, 2, 2, 1, 3 }, false, &v, &error)) << error;
    // Copies: the four sources, then 4, 5, 6 (second copies of triangle 0),
    // then 7 (first copy of 2), 8, 9 (first copy of 1), 10, 11 (second of 3).
    ASSERT_EQ(v.vertices.size(), 12u);
    EXPECT_EQ(v.indices, (std::vector<uint16_t> { 4, 6, 5, 8, 11, 10, 9, 7, 1, 2, 1, 7 }));
    // At rest the quad has no area: its corners pair up by position.
    auto same = [&](uint16_t a, uint16_t b) {
        return v.vertices[a].x == v.vertices[b].x && v.vertices[a].y == v.vertices[b].y;
    };
    EXPECT_TRUE(same(9, 1));
    EXPECT_TRUE(same(7, 2));
}

TEST(ShadowVolumeBuild, VerticesCloserThanTheGridWeldAndShareTheirEdge)
{
    // The second triangle's corners lie a fraction of the grid away from the
    // first triangle's: welded, they share an edge.
    const std::vector<D3DXVECTOR3> p
        = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0.0002f, 1.0003f, 0 }, { 1.0004f, 0.0001f, 0 }, { 1, 1, 0 } };
    std::vector<uint32_t> indices = { 0, 1, 2, 3, 4, 5 };
    WeldShadowVolumeIndices(p, indices);
    EXPECT_EQ(indices, (std::vector<uint32_t> { 0, 1, 2, 2, 1, 5 }));
    ShadowVolumeMesh v;
    std::string error;
    ASSERT_TRUE(BuildShadowVolumeMesh(p, indices, false, &v, &error)) << error;
    EXPECT_EQ(v.indices.size(), 12u) << "two caps and one quad";

    // Without welding the triangles share nothing.
    ASSERT_TRUE(BuildShadowVolumeMesh(p, { 0, 1, 2, 3, 4, 5 }, false, &v, &error));
    EXPECT_EQ(v.indices.size(), 6u);
}

// The vertex shader's extrusion on the CPU: a vertex whose world normal
// points along the light's travel moves by light x length.
std::vector<D3DXVECTOR3> Extrude(const ShadowVolumeMesh& v, const D3DXVECTOR3& light, float length)
{
    std::vector<D3DXVECTOR3> out;
    for (const ShadowVolumeVertex& s : v.vertices) {
        D3DXVECTOR3 n(s.nx, s.ny, s.nz), p(s.x, s.y, s.z);
        D3DXVec3Normalize(&n, &n);
        out.push_back(D3DXVec3Dot(&n, &light) >= 0 ? p + light * length : p);
    }
    return out;
}

// Whether every directed edge of the triangles is matched by as many edges
// the other way, comparing positions: the surface is closed.
bool IsClosed(const std::vector<D3DXVECTOR3>& positions, const std::vector<uint16_t>& indices)
{
    using Key = std::tuple<long, long, long>;
    auto key = [&](uint16_t i) {
        const D3DXVECTOR3& p = positions[i];
        return Key(std::lround(p.x * 1000), std::lround(p.y * 1000), std::lround(p.z * 1000));
    };
    std::map<std::pair<Key, Key>, int> edges;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            ++edges[{ key(indices[t + k]), key(indices[t + (k + 1) % 3]) }];
    for (const auto& [edge, count] : edges) {
        auto back = edges.find({ edge.second, edge.first });
        if (back == edges.end() || back->second != count)
            return false;
    }
    return true;
}

struct LightCase {
    const char* name;
    D3DXVECTOR3 light;
};

// No face lies exactly along these lights: a face parallel to the light has
// both its copies extruded by the shader's n . light >= 0.
const LightCase kLights[] = {
    { "MostlyDown", { 0.1f, 0.2f, -1 } },
    { "LowSun", { 0.9f, -0.4f, -0.1f } },
    { "Diagonal", { 0.6f, -0.48f, -0.64f } },
    { "FromBelow", { -0.2f, 0.3f, 1 } },
};

class ShadowVolumeExtrusion : public testing::TestWithParam<LightCase> { };

TEST_P(ShadowVolumeExtrusion, AClosedMeshGivesAClosedVolumeFromEveryLight)
{
    Geometry cube = Cube();
    WeldShadowVolumeIndices(cube.positions, cube.indices);
    ShadowVolumeMesh v;
    std::string error;
    ASSERT_TRUE(BuildShadowVolumeMesh(cube.positions, cube.indices, false, &v, &error)) << error;
    // Twelve caps and a quad for each of the eighteen edges.
    EXPECT_EQ(v.indices.size(), 12u * 3 + 18u * 6);
    D3DXVECTOR3 light = GetParam().light;
    D3DXVec3Normalize(&light, &light);
    const std::vector<D3DXVECTOR3> extruded = Extrude(v, light, 50.0f);
    EXPECT_TRUE(IsClosed(extruded, v.indices));
    // The volume really reaches out: some vertices moved.
    size_t moved = 0;
    for (size_t i = 0; i < extruded.size(); ++i)
        if (extruded[i] != D3DXVECTOR3(v.vertices[i].x, v.vertices[i].y, v.vertices[i].z))
            ++moved;
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, extruded.size());
}

INSTANTIATE_TEST_SUITE_P(Shadow, ShadowVolumeExtrusion, testing::ValuesIn(kLights),
    [](const testing::TestParamInfo<LightCase>& info) { return std::string(info.param.name); });

TEST(ShadowVolumeBuild, RefusesIndicesPastTheVerticesAndVolumesBeyond16BitIndices)
{
    ShadowVolumeMesh v;
    std::string error;
    EXPECT_FALSE(BuildShadowVolumeMesh({ { 0, 0, 0 } }, { 0, 0, 1 }, false, &v, &error));
    EXPECT_NE(error.find("past"), std::string::npos) << error;

    // 11000 separate triangles need 66000 vertices.
    std::vector<D3DXVECTOR3> p;
    std::vector<uint32_t> indices;
    for (uint32_t t = 0; t < 11000; ++t)
        for (int k = 0; k < 3; ++k) {
            indices.push_back(uint32_t(p.size()));
            p.push_back({ float(t), float(k), 0 });
        }
    error.clear();
    EXPECT_FALSE(BuildShadowVolumeMesh(p, indices, false, &v, &error));
    EXPECT_NE(error.find("16-bit"), std::string::npos) << error;
}

// The private, writable memory the process has mapped (what RLIMIT_DATA counts).
long DataBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0)
            return std::stol(line.substr(7)) * 1024;
    return -1;
}

// A part of four million triangles (a pack's 24 MB of indices) can never
// have a volume: it is refused from its counts within 64 MB of memory (its
// copies and edges were built first: 890 MB and 8 s, then the refusal).
TEST(ShadowVolumeBuild, AVolumeThatCannotFitIsRefusedBeforeItIsBuilt)
{
    const std::vector<D3DXVECTOR3> p = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
    std::vector<uint32_t> indices;
    for (size_t t = 0; t < 4000000; ++t)
        indices.insert(indices.end(), { 0, 1, 2 });
    ShadowVolumeMesh v;
    std::string error;
    bool built = true;
    const long before = DataBytes();
    ASSERT_GT(before, 0);
    rlimit saved {};
    getrlimit(RLIMIT_DATA, &saved);
    rlimit capped = saved;
    capped.rlim_cur = static_cast<rlim_t>(before) + (64l << 20);
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &capped), 0);
    try {
        built = BuildShadowVolumeMesh(p, indices, false, &v, &error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    setrlimit(RLIMIT_DATA, &saved);
    EXPECT_FALSE(built);
    EXPECT_NE(error.find("16-bit"), std::string::npos) << error;
}

// ---- the cache file ----

ShadowVolumeMesh TwoTriangleVolume()
{
    ShadowVolumeMesh v;
    std::string error;
    EXPECT_TRUE(BuildShadowVolumeMesh(
        { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } }, { 0, 1, 2, 2, 1, 3 }, false, &v, &error));
    return v;
}

TEST(ShadowVolumeCache, WritesTheHeaderVerticesAndIndicesAndReadsThemBack)
{
    const ShadowVolumeMesh v = TwoTriangleVolume();
    const std::vector<uint8_t> bytes = WriteShadowVolumeCache(v);
    ASSERT_EQ(bytes.size(), 8 + 24 * v.vertices.size() + 2 * v.indices.size());
    EXPECT_EQ(bytes[0], 12);
    EXPECT_EQ(bytes[4], 12);
    ShadowVolumeMesh read;
    std::string error;
    ASSERT_TRUE(ReadShadowVolumeCache(bytes.data(), bytes.size(), &read, &error)) << error;
    EXPECT_EQ(read.indices, v.indices);
    ASSERT_EQ(read.vertices.size(), v.vertices.size());
    EXPECT_EQ(std::memcmp(read.vertices.data(), v.vertices.data(), v.vertices.size() * 24), 0);
}

std::vector<uint8_t> Header(uint32_t vertices, uint32_t indices, size_t body)
{
    std::vector<uint8_t> b(8 + body, 0);
    std::memcpy(b.data(), &vertices, 4);
    std::memcpy(b.data() + 4, &indices, 4);
    return b;
}

struct DamagedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
};

std::vector<DamagedCase> DamagedCaches()
{
    const std::vector<uint8_t> good = WriteShadowVolumeCache(TwoTriangleVolume());
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> badIndex = good;
    badIndex[badIndex.size() - 2] = 12; // the last index names vertex 12 of 12
    return {
        { "Empty", {}, "header" },
        { "ShortHeader", { 3, 0, 0, 0, 3 }, "header" },
        { "Truncated", truncated, "bytes" },
        { "LongerThanTheHeaderSays", longer, "bytes" },
        { "HugeCountsInASmallFile", Header(0xFFFFFFFFu, 0xFFFFFFFFu, 16), "vertices" },
        { "TooManyVertices", Header(65537, 0, 65537 * 24), "16-bit" },
        { "IndicesNotWholeTriangles", Header(3, 2, 3 * 24 + 4), "triangles" },
        { "IndexPastTheVertices", badIndex, "past" },
        { "MoreIndicesThanItsVerticesMake", Header(3, 24, 3 * 24 + 48), "more than the 21 a volume of 3 vertices" },
    };
}

class ShadowVolumeDamagedCache : public testing::TestWithParam<DamagedCase> { };

TEST_P(ShadowVolumeDamagedCache, IsRejectedWithItsReason)
{
    const DamagedCase& c = GetParam();
    ShadowVolumeMesh read;
    read.indices = { 1, 2, 3 };
    std::string error;
    EXPECT_FALSE(ReadShadowVolumeCache(c.bytes.data(), c.bytes.size(), &read, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(read.indices, (std::vector<uint16_t> { 1, 2, 3 })) << "the output is left alone";
}

INSTANTIATE_TEST_SUITE_P(Shadow, ShadowVolumeDamagedCache, testing::ValuesIn(DamagedCaches()),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// ---- volumes of scene objects ----

class ShadowVolumeObject : public RenderShowTest {
protected:
    void SetUp() override
    {
        RenderShowTest::SetUp();
        ResetShadowVolumeCachesSaved();
    }
    // A scene with a box "name" at the position; scale -1 on x mirrors it.
    GeomObject* Box(const std::string& name, float x, float y, float z, bool mirrored = false)
    {
        ScenePack::Scene pack;
        scene_test::AddGeomObject(&pack, name, "", x, y, z, 1.0f, "Grey");
        if (mirrored) {
            const float m[16] = { -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1 };
            scene_test::SetMatrix(
                pack.mutable_geomobject(0)->mutable_object()->mutable_matrixframe(0)->mutable_matrix(), m);
        }
        auto* material = pack.add_material();
        scene_test::SetMaterial(material, "Grey", 0.5f, 0.5f, 0.5f);
        Scene* scene = LoadPack(pack, name + ".SSS");
        return scene->FindGeomObject(name);
    }
    // The eye at the origin looking along +z with a view of 90 degrees: the
    // view and projection the projected rectangles use, and the frustum the
    // parts are culled against (a camera's, which outlives the call).
    void LookAlongZ()
    {
        eye = std::make_unique<Camera>("Eye");
        D3DXMATRIX turned;
        D3DXMatrixScaling(&turned, 1.0f, 1.0f, -1.0f);
        eye->SetLocalMatrix(turned);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        eye->UpdateWorldMatrix(identity);
        eye->SetNearPlane(1.0f);
        eye->SetFarPlane(1000.0f);
        eye->SetAspectRatio(4.0f / 3.0f);
        eye->Apply(device);
        D3DXMATRIX view, projection;
        D3DXMatrixIdentity(&view);
        D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 1000.0f);
        states->SetTransform(D3DTS_VIEW, &view);
        states->SetTransform(D3DTS_PROJECTION, &projection);
    }
    std::unique_ptr<Camera> eye;
    // A file of the working folder, removed at the end of the test.
    std::string WorkingFile(const std::string& name)
    {
        std::remove(name.c_str());
        created.push_back(name);
        return name;
    }
    void TearDown() override
    {
        for (const std::string& name : created)
            std::remove(name.c_str());
        eye.reset();
        RenderShowTest::TearDown();
    }
    std::vector<std::string> created;
};

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ShadowVolumeObject, WithoutACacheIsBuiltFromTheMeshesAndSavedForTheNextRun)
{
    const std::string file = WorkingFile("ShadowBuiltBox_cs01.shv");
    GeomObject* box = Box("ShadowBuiltBox_cs01", 0, 0, 0);
    CShadowVolume volume;
    volume.Init(box);
    EXPECT_EQ(volume.GetObject(), box);
    EXPECT_FALSE(volume.IsMirrored());
    // The 24-vertex box welds to its 8 corners: 8 + 12 x 3 copies + 6 x 4
    // further first copies, 12 caps and 18 quads.
    EXPECT_EQ(volume.GetTriangleCount(), 12 + 18 * 2);
    ASSERT_NE(volume.GetVertexBuffer(), nullptr);
    ASSERT_NE(volume.GetIndexBuffer(), nullptr);
    EXPECT_EQ(volume.GetVertexBuffer()->GetSize(), UINT(volume.GetVertexCount() * 24));

    // The saved file holds exactly the volume and loads back.
    const std::vector<uint8_t> saved = ReadFile(file);
    ShadowVolumeMesh read;
    std::string error;
    ASSERT_TRUE(ReadShadowVolumeCache(saved.data(), saved.size(), &read, &error)) << error;
    EXPECT_EQ(int(read.vertices.size()), volume.GetVertexCount());
    EXPECT_EQ(std::memcmp(read.indices.data(), volume.GetIndexBuffer()->GetData(false), read.indices.size() * 2), 0);

    storage.files[file] = std::string(saved.begin(), saved.end());
    CShadowVolume loaded;
    ASSERT_TRUE(loaded.LoadCache(file));
    EXPECT_EQ(loaded.GetVertexCount(), volume.GetVertexCount());
    EXPECT_EQ(loaded.GetTriangleCount(), volume.GetTriangleCount());
}

TEST_F(ShadowVolumeObject, ADamagedCacheIsReportedAndTheVolumeBuiltAsWithoutOne)
{
    const std::string file = WorkingFile("ShadowDamagedBox_cs01.shv");
    std::vector<uint8_t> bytes = WriteShadowVolumeCache(TwoTriangleVolume());
    bytes.erase(bytes.end() - 5, bytes.end());
    storage.files[file] = std::string(bytes.begin(), bytes.end());
    GeomObject* box = Box("ShadowDamagedBox_cs01", 0, 0, 0);
    LogCapture captured;
    CShadowVolume volume;
    volume.Init(box);
    EXPECT_TRUE(captured.Contains("Shadow volume cache ShadowDamagedBox_cs01.shv is ignored"));
    EXPECT_EQ(volume.GetTriangleCount(), 12 + 18 * 2) << "built from the box, not read from the file";
}

// Caches another run or someone else left under a caster's name, each whole
// by its header yet more than a build from the caster's meshes makes (the box
// welds to 8 positions of 24 and has 12 triangles: at most 96 vertices and 252
// indices).
TEST_F(ShadowVolumeObject, ACacheHoldingMoreThanTheObjectsMeshesMakeIsNotUsed)
{
    struct Case {
        const char* name;
        uint32_t vertices, indices;
        const char* logged;
    };
    const Case cases[] = {
        { "ShadowLargeCacheBox_cs01", 60000, 0, "holds 1440008 bytes, more than the 2816 allowed; it is not read" },
        { "ShadowWideCacheBox_cs01", 100, 0, "its 100 vertices and 0 indices are more than the 96 and 252" },
        { "ShadowTriangleRepeatedBox_cs01", 3, 3000000, "holds 6000080 bytes, more than" },
    };
    for (const Case& c : cases) {
        const std::string file = WorkingFile(std::string(c.name) + ".shv");
        const std::vector<uint8_t> bytes
            = Header(c.vertices, c.indices, size_t(c.vertices) * 24 + size_t(c.indices) * 2);
        storage.files[file] = std::string(bytes.begin(), bytes.end());
        GeomObject* box = Box(c.name, 0, 0, 0);
        LogCapture captured;
        CShadowVolume volume;
        volume.Init(box);
        EXPECT_TRUE(captured.Contains(c.logged)) << c.name << ": " << captured.Text().substr(0, 2000);
        EXPECT_TRUE(captured.Contains(file)) << c.name;
        EXPECT_EQ(volume.GetTriangleCount(), 12 + 18 * 2) << c.name << ": built from the box, not read from the file";
    }
}

// The positions of an object's meshes in order, as a volume is built from.
std::vector<D3DXVECTOR3> PositionsOf(const GeomObject* object)
{
    std::vector<D3DXVECTOR3> positions;
    for (size_t m = 0; m < object->GetMeshCount(); ++m) {
        const Mesh* mesh = object->GetMesh(m);
        const uint32_t base = uint32_t(positions.size());
        positions.resize(base + mesh->GetVertexCount32());
        mesh->CopyVertices(positions.data() + base, mesh->GetVertexCount32() * 12, D3DFVF_XYZ);
    }
    return positions;
}

// Caches an older run left under a caster's name for other meshes, each
// within what a build from the caster's meshes makes: a larger box, one face
// of this box, the box moved. Each was taken and drew the other volume; a
// cache stands on exactly the positions of its meshes, so each is refused
// and the volume built. The box's own cache is still used.
TEST_F(ShadowVolumeObject, ACacheMadeFromOtherMeshesIsNotUsed)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<D3DXVECTOR3>&, std::vector<uint32_t>&)> change;
        const char* logged; // empty when the cache is used
        bool mirrored = false; // the cache built for the object mirrored
    };
    const Case cases[] = {
        { "ShadowOtherLargerBox_cs01",
            [](std::vector<D3DXVECTOR3>& p, std::vector<uint32_t>&) {
                for (D3DXVECTOR3& v : p)
                    v *= 2.0f;
            },
            "stands on no position of the object's meshes" },
        { "ShadowOtherOneFace_cs01",
            [](std::vector<D3DXVECTOR3>& p, std::vector<uint32_t>& i) {
                // The first two triangles over their own positions only.
                std::vector<D3DXVECTOR3> kept;
                std::map<uint32_t, uint32_t> renamed;
                std::vector<uint32_t> face;
                for (size_t k = 0; k < 6; ++k) {
                    auto [it, added] = renamed.emplace(i[k], uint32_t(kept.size()));
                    if (added)
                        kept.push_back(p[i[k]]);
                    face.push_back(it->second);
                }
                p = kept;
                i = face;
            },
            "of the object's meshes has no vertex in it" },
        { "ShadowOtherMovedBox_cs01",
            [](std::vector<D3DXVECTOR3>& p, std::vector<uint32_t>&) {
                for (D3DXVECTOR3& v : p)
                    v.x += 0.25f;
            },
            "stands on no position" },
        // The same positions, joined otherwise: each stands where a build
        // puts its vertices.
        { "ShadowOtherTurnedFaces_cs01",
            [](std::vector<D3DXVECTOR3>&, std::vector<uint32_t>& i) {
                for (size_t t = 0; t + 2 < i.size(); t += 3)
                    std::swap(i[t + 1], i[t + 2]);
            },
            "its caps are not the triangles of the object's meshes" },
        { "ShadowOtherLastFaceLeftOut_cs01",
            [](std::vector<D3DXVECTOR3>&, std::vector<uint32_t>& i) { i.resize(i.size() - 3); },
            "it caps 11 triangles where the object's meshes have 12" },
        { "ShadowOtherDiagonals_cs01",
            [](std::vector<D3DXVECTOR3>&, std::vector<uint32_t>& i) {
                // Each face of two triangles split along its other diagonal.
                for (size_t f = 0; f + 5 < i.size(); f += 6) {
                    std::vector<uint32_t> corners;
                    for (size_t k = 0; k < 6; ++k)
                        if (std::find(corners.begin(), corners.end(), i[f + k]) == corners.end())
                            corners.push_back(i[f + k]);
                    ASSERT_EQ(corners.size(), 4u);
                    // The corner of the first triangle not in the second,
                    // and the one of the second not in the first.
                    const uint32_t a = i[f], b = i[f + 1], c = i[f + 2];
                    uint32_t d = 0;
                    for (uint32_t k : corners)
                        if (k != a && k != b && k != c)
                            d = k;
                    uint32_t lone = a;
                    for (uint32_t k : { a, b, c })
                        if (std::find(i.begin() + long(f) + 3, i.begin() + long(f) + 6, k) == i.begin() + long(f) + 6)
                            lone = k;
                    // (lone, next, d) and (lone, d, previous) keep the winding.
                    const uint32_t next = lone == a ? b : lone == b ? c : a;
                    const uint32_t previous = lone == a ? c : lone == b ? a : b;
                    const uint32_t split[6] = { lone, next, d, lone, d, previous };
                    std::copy(split, split + 6, i.begin() + long(f));
                }
            },
            "its caps are not the triangles of the object's meshes" },
        { "ShadowOtherMirrored_cs01", [](std::vector<D3DXVECTOR3>&, std::vector<uint32_t>&) {},
            "it was made for the object mirrored: 12 of its caps face the other way", true },
        { "ShadowOwnBox_cs01", [](std::vector<D3DXVECTOR3>&, std::vector<uint32_t>&) {}, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WorkingFile(std::string(c.name) + ".shv");
        GeomObject* box = Box(c.name, 0, 0, 0);
        const std::vector<D3DXVECTOR3> own = PositionsOf(box);
        std::vector<D3DXVECTOR3> positions = own;
        std::vector<uint32_t> indices;
        for (size_t m = 0, base = 0; m < box->GetMeshCount(); base += box->GetMesh(m++)->GetVertexCount32())
            for (size_t i = 0; i < box->GetMesh(m)->GetIndexCount(); ++i)
                indices.push_back(uint32_t(base + box->GetMesh(m)->GetIndex(i)));
        c.change(positions, indices);
        WeldShadowVolumeIndices(positions, indices);
        ShadowVolumeMesh other;
        std::string error;
        ASSERT_TRUE(BuildShadowVolumeMesh(positions, indices, c.mirrored, &other, &error)) << error;
        const std::vector<uint8_t> bytes = WriteShadowVolumeCache(other);
        storage.files[file] = std::string(bytes.begin(), bytes.end());

        LogCapture captured;
        CShadowVolume volume;
        volume.Init(box);
        if (!*c.logged) {
            EXPECT_FALSE(captured.Contains("is ignored")) << captured.Text();
            EXPECT_FALSE(std::filesystem::exists(file)) << "read, not built and saved";
        } else {
            EXPECT_TRUE(captured.Contains("Shadow volume cache " + file + " is ignored: it was made "))
                << captured.Text();
            EXPECT_TRUE(captured.Contains(c.logged)) << captured.Text();
        }
        // Whatever was used, the volume drawn is the box's own.
        EXPECT_EQ(volume.GetTriangleCount(), 12 + 18 * 2);
        if (!volume.GetVertexBuffer()) {
            ADD_FAILURE() << "no volume";
            continue;
        }
        const auto* drawn = static_cast<const ShadowVolumeVertex*>(volume.GetVertexBuffer()->GetData(false));
        int offTheBox = 0;
        for (int v = 0; v < volume.GetVertexCount(); ++v)
            offTheBox += std::none_of(own.begin(), own.end(),
                [&](const D3DXVECTOR3& p) { return p.x == drawn[v].x && p.y == drawn[v].y && p.z == drawn[v].z; });
        EXPECT_EQ(offTheBox, 0);
    }
}

TEST_F(ShadowVolumeObject, AMirroredObjectTurnsTheFaceNormalsRound)
{
    WorkingFile("ShadowPlainBox_cs01.shv");
    WorkingFile("ShadowMirroredBox_cs01.shv");
    CShadowVolume plain, mirrored;
    plain.Init(Box("ShadowPlainBox_cs01", 0, 0, 0));
    mirrored.Init(Box("ShadowMirroredBox_cs01", 0, 0, 0, true));
    EXPECT_FALSE(plain.IsMirrored());
    EXPECT_TRUE(mirrored.IsMirrored());
    ASSERT_EQ(plain.GetVertexCount(), mirrored.GetVertexCount());
    const auto* a = static_cast<const ShadowVolumeVertex*>(plain.GetVertexBuffer()->GetData(false));
    const auto* b = static_cast<const ShadowVolumeVertex*>(mirrored.GetVertexBuffer()->GetData(false));
    // Past the 24 source vertices every copy belongs to a triangle.
    for (int i = 24; i < plain.GetVertexCount(); ++i) {
        EXPECT_FLOAT_EQ(a[i].nx, -b[i].nx) << i;
        EXPECT_FLOAT_EQ(a[i].nz, -b[i].nz) << i;
    }
}

TEST_F(ShadowVolumeObject, ASaveThatCannotBeWrittenIsLoggedAndTheVolumeStillUsed)
{
    // A folder of the name stands in the way of the file.
    const std::string blocker = "ShadowBlockedBox_cs01.shv";
    std::filesystem::create_directory(blocker);
    LogCapture captured;
    CShadowVolume volume;
    volume.Init(Box("ShadowBlockedBox_cs01", 0, 0, 0));
    std::filesystem::remove(blocker);
    EXPECT_TRUE(captured.Contains("FAILED to save shadow volume data to file: ShadowBlockedBox_cs01.shv\n"));
    EXPECT_EQ(volume.GetTriangleCount(), 12 + 18 * 2);
}

// Every start builds the volumes and saves their caches into the working
// folder, where anything may lie under a cache's name: a FIFO nobody reads
// held the start for good. Each build returns whatever lies there, and the
// volume is used all the same.
TEST_F(ShadowVolumeObject, SavingTheCacheReturnsWhateverLiesUnderItsName)
{
    const std::string name = "ShadowHostileBox_cs01";
    const std::filesystem::path file = std::filesystem::absolute(name + ".shv");
    GeomObject* box = Box(name, 0, 0, 0);
    for (const testsupport::HostileCase& c : testsupport::kHostileFiles) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        testsupport::MakeHostileFile(file, c.kind);
        LogCapture captured;
        CShadowVolume volume;
        EXPECT_TRUE(testsupport::ReturnsWithin(file, [&] { volume.Init(box); }));
        EXPECT_EQ(volume.GetTriangleCount(), 12 + 18 * 2);
        if (c.kind == testsupport::Hostile::Folder) {
            EXPECT_TRUE(captured.Contains("FAILED to save shadow volume data to file: " + name + ".shv\n"))
                << captured.Text();
        } else {
            // What lay there is replaced by the cache.
            if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) {
                ADD_FAILURE() << "the cache is not a file of its own";
                continue;
            }
            const std::vector<uint8_t> saved = ReadFile(file.string());
            ShadowVolumeMesh read;
            std::string error;
            EXPECT_TRUE(ReadShadowVolumeCache(saved.data(), saved.size(), &read, &error)) << error;
        }
    }
    std::filesystem::remove_all(file);
}

// A link planted under a cache's name (the names follow the packs' parts)
// must not carry the cache into a file of the user: the cache takes the
// link's place and the file it led to stays as it was.
TEST_F(ShadowVolumeObject, SavingTheCacheNeverWritesThroughALinkUnderItsName)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        void (*plant)(const fs::path& cache, const fs::path& victim);
    };
    const Case cases[] = {
        { "Link", [](const fs::path& c, const fs::path& v) { fs::create_symlink(v, c); } },
        { "HardLink", [](const fs::path& c, const fs::path& v) { fs::create_hard_link(v, c); } },
        { "LinkToAFileNotMadeYet",
            [](const fs::path& c, const fs::path& v) {
                fs::remove(v);
                fs::create_symlink(v, c);
            } },
    };
    const std::string name = "ShadowLinkedBox_cs01";
    const fs::path file = fs::absolute(WorkingFile(name + ".shv"));
    const fs::path victim = fs::absolute(WorkingFile("ShadowLinkedBox_mine.txt"));
    GeomObject* box = Box(name, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        std::ofstream(victim, std::ios::binary) << "kept\n";
        c.plant(file, victim);
        const bool victimThere = fs::exists(victim);
        LogCapture captured;
        CShadowVolume volume;
        volume.Init(box);
        EXPECT_FALSE(captured.Contains("FAILED to save")) << captured.Text();
        EXPECT_EQ(fs::exists(victim), victimThere);
        if (victimThere) {
            const std::vector<uint8_t> kept = ReadFile(victim.string());
            EXPECT_TRUE(std::string(kept.begin(), kept.end()) == "kept\n") << "now " << kept.size() << " bytes";
        }
        if (!fs::is_regular_file(fs::symlink_status(file))) {
            ADD_FAILURE() << "the cache is not a file of its own";
            continue;
        }
        const std::vector<uint8_t> saved = ReadFile(file.string());
        ShadowVolumeMesh read;
        std::string error;
        EXPECT_TRUE(ReadShadowVolumeCache(saved.data(), saved.size(), &read, &error)) << error;
    }
}

// A save cut short (a full disk, here a limit on the size of the files the
// process may write) leaves the cache that was there whole; before, the next
// run found a cut cache under the name.
TEST_F(ShadowVolumeObject, ASaveCutShortLeavesTheCacheThatWasThere)
{
    const std::string name = "ShadowCutBox_cs01";
    const std::string file = WorkingFile(name + ".shv");
    WorkingFile(file + ".tmp");
    GeomObject* box = Box(name, 0, 0, 0);
    CShadowVolume first;
    first.Init(box);
    const std::vector<uint8_t> whole = ReadFile(file);
    ASSERT_GT(whole.size(), 1024u);

    LogCapture captured;
    CShadowVolume cut;
    ASSERT_TRUE(testsupport::WritesCutShortAt(1024, [&] { cut.Init(box); }));
    EXPECT_EQ(cut.GetTriangleCount(), 12 + 18 * 2) << "the volume is used all the same";
    EXPECT_TRUE(captured.Contains("FAILED to save shadow volume data to file: " + file + "\n")) << captured.Text();
    const std::vector<uint8_t> left = ReadFile(file);
    EXPECT_TRUE(left == whole) << "the cache before, whole: " << whole.size() << " bytes, now " << left.size();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file + ".tmp")));
}

// A caster's name comes from a pack: its cache is written into the working
// folder under a name that cannot lead out of it (a name with "../" or an
// absolute path used to write the file there), and is found there again.
TEST_F(ShadowVolumeObject, CachesOfNamesWithPathsStayInTheWorkingFolder)
{
    const std::string outside = (std::filesystem::current_path().parent_path() / "ShadowEscapedBox_cs01").string();
    for (const std::string& name : { std::string("../ShadowEscapedBox_cs01"), outside }) {
        std::filesystem::remove(outside + ".shv");
        const std::string file = WorkingFile(CacheFileOwnerName(name) + ".shv");
        EXPECT_EQ(file.find('/'), std::string::npos) << file;
        CShadowVolume volume;
        volume.Init(Box(name, 0, 0, 0));
        EXPECT_FALSE(std::filesystem::exists(outside + ".shv")) << name;
        std::filesystem::remove(outside + ".shv");
        const std::vector<uint8_t> saved = ReadFile(file);
        ASSERT_FALSE(saved.empty()) << name;
        storage.files[file] = std::string(saved.begin(), saved.end());
        CShadowVolume loaded;
        loaded.Init(Box(name, 0, 0, 0));
        EXPECT_EQ(loaded.GetTriangleCount(), volume.GetTriangleCount());
    }
}

// Parts of one triangle repeated 10,900 times over three vertices: each has
// a volume of 65,403 vertices (1.5 MB, and as much in its cache file) from
// 65 KB of indices. All volumes together stay within their budget: the
// casters past it get none, each with a line (there was no bound: a pack
// could make about thirty times its size in volumes and cache files).
TEST_F(ShadowVolumeObject, AllVolumesTogetherStayWithinTheirBudget)
{
    ScenePack::Scene pack;
    scene_test::SetMaterial(pack.add_material(), "Grey", 0.5f, 0.5f, 0.5f);
    const std::vector<scene_test::PNT> corners
        = { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 0, 1, 0, 0, 0, 1, 0, 1 } };
    std::vector<uint16_t> repeated;
    for (int t = 0; t < 10900; ++t)
        repeated.insert(repeated.end(), { 0, 1, 2 });
    const int parts = 20;
    for (int i = 0; i < parts; ++i) {
        const std::string name = "ShadowBudgetPart_cs" + std::to_string(i);
        WorkingFile(name + ".shv");
        auto* g = pack.add_geomobject();
        scene_test::SetObject(g->mutable_object(), name);
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        scene_test::SetMeshData(frame->add_mesh(), corners, repeated, "Grey");
    }
    Scene* scene = LoadPack(pack, "budget.SSS");
    std::vector<GeomObject*> casters;
    for (int i = 0; i < parts; ++i)
        casters.push_back(scene->FindGeomObject("ShadowBudgetPart_cs" + std::to_string(i)));
    LogCapture captured;
    CStencilShadowMask mask({}, casters);
    size_t total = 0, withVolume = 0;
    for (const CShadowVolume& volume : mask.GetVolumes()) {
        total += size_t(volume.GetVertexCount());
        withVolume += volume.GetVertexCount() > 0 ? 1 : 0;
    }
    EXPECT_LE(total, kMaxShadowVolumeVerticesInAll);
    EXPECT_EQ(withVolume, kMaxShadowVolumeVerticesInAll / 65403);
    EXPECT_TRUE(captured.Contains("No shadow volume for ShadowBudgetPart_cs19: the volume needs"));
    EXPECT_TRUE(captured.Contains("all shadow volumes may hold")) << captured.Text().substr(0, 2000);
}

// Casters without caches get their volumes however many there are; one run
// saves the caches of the first ones only and says so once, naming the first
// left unsaved.
TEST_F(ShadowVolumeObject, OneRunSavesTheCachesOfItsFirstCastersOnly)
{
    ScenePack::Scene pack;
    scene_test::SetMaterial(pack.add_material(), "Grey", 0.5f, 0.5f, 0.5f);
    std::vector<std::string> names;
    for (size_t i = 0; i < kMaxShadowVolumeCachesSaved + 8; ++i) {
        names.push_back("ShadowSavedPart_cs" + std::to_string(i));
        WorkingFile(names.back() + ".shv");
        scene_test::AddGeomObject(&pack, names.back(), "", float(i), 0, 0, 0.5f, "Grey");
    }
    Scene* scene = LoadPack(pack, "saved.SSS");
    std::vector<GeomObject*> casters;
    for (const std::string& name : names)
        casters.push_back(scene->FindGeomObject(name));
    LogCapture captured;
    CStencilShadowMask mask({}, casters);
    ASSERT_EQ(mask.GetVolumes().size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(mask.GetVolumes()[i].GetTriangleCount(), 12 + 18 * 2) << names[i];
        EXPECT_EQ(std::filesystem::exists(names[i] + ".shv"), i < kMaxShadowVolumeCachesSaved) << names[i];
    }
    const std::string first = names[kMaxShadowVolumeCachesSaved];
    EXPECT_TRUE(captured.Contains("Shadow volume cache " + first + ".shv is not saved: this run has saved 64 caches"))
        << captured.Text().substr(0, 2000);
    EXPECT_FALSE(captured.Contains(names[kMaxShadowVolumeCachesSaved + 1] + ".shv is not saved"));
}

// ---- the caches saver_player carries ----

using ShadowBakedCaches = ShadowVolumeObject;

TEST_F(ShadowBakedCaches, EveryCasterOfTheAirplanesPackLoadsItsCache)
{
    Scene* flight = LoadBaked("SC_flight.SSS");
    const std::regex caster(".*cs.*");
    int casters = 0;
    LogCapture captured;
    for (const auto& [name, object] : flight->GetObjects()) {
        if (object->GetType() != OBJECT_TYPE_GEOMETRY || !std::regex_match(name, caster))
            continue;
        ++casters;
        CShadowVolume volume;
        ASSERT_TRUE(volume.LoadCache(name + ".shv")) << name;
        EXPECT_GT(volume.GetTriangleCount(), 0) << name;
        // Every triangle of the part has its cap.
        size_t triangles = 0;
        auto* geometry = static_cast<GeomObject*>(object);
        for (size_t m = 0; m < geometry->GetMeshCount(); ++m)
            triangles += geometry->GetMesh(m)->GetFaceCount();
        EXPECT_GE(size_t(volume.GetTriangleCount()), triangles) << name;
        // And it holds no more than a build from the part's meshes makes, as
        // the show asks of it.
        size_t positions = 0, indices = 0;
        for (size_t m = 0; m < geometry->GetMeshCount(); ++m) {
            const Mesh* mesh = geometry->GetMesh(m);
            positions += mesh->GetVertexCount32();
            indices += std::min(mesh->GetIndices().size(), size_t(mesh->GetIndexCount()));
        }
        CShadowVolume bounded;
        EXPECT_TRUE(bounded.LoadCache(name + ".shv", kMaxShadowVolumeVerticesInAll, positions, indices / 3)) << name;
        // And it stands on the part's own positions, as the show asks too.
        const std::vector<D3DXVECTOR3> own = PositionsOf(geometry);
        CShadowVolume standing;
        EXPECT_TRUE(standing.LoadCache(name + ".shv", kMaxShadowVolumeVerticesInAll, positions, indices / 3, &own))
            << name;
        // And its caps are the part's triangles, facing as the part is placed,
        // as the show asks last.
        WorkingFile(name + ".shv");
        CShadowVolume shown;
        shown.Init(geometry);
        EXPECT_FALSE(std::filesystem::exists(name + ".shv")) << name << ": read, not built and saved";
    }
    EXPECT_EQ(casters, 27) << "nine casters on each of the three airplanes";
    EXPECT_FALSE(captured.Contains("is ignored")) << captured.Text();
    EXPECT_FALSE(captured.Contains("is not read")) << captured.Text();
}

TEST_F(ShadowBakedCaches, TheCachesMatchWhatTheShowBuildsFromTheParts)
{
    Mesh::SetOptimizeMeshes(false);
    Scene* flight = LoadBaked("SC_flight.SSS");
    Mesh::SetOptimizeMeshes(true);
    for (const char* name : { "SC1_wing_up_cs01", "SC2_struts_cs01", "SC3_whee_cs01" }) {
        GeomObject* part = flight->FindGeomObject(name);
        ASSERT_NE(part, nullptr) << name;
        // Rebuild under another name so the shipped cache is not used.
        std::vector<D3DXVECTOR3> positions;
        std::vector<uint32_t> indices;
        for (size_t m = 0; m < part->GetMeshCount(); ++m) {
            const Mesh* mesh = part->GetMesh(m);
            const uint32_t base = uint32_t(positions.size());
            positions.resize(base + mesh->GetVertexCount32());
            mesh->CopyVertices(positions.data() + base, mesh->GetVertexCount32() * 12, D3DFVF_XYZ);
            for (size_t i = 0; i < mesh->GetIndexCount(); ++i)
                indices.push_back(base + mesh->GetIndex(i));
        }
        WeldShadowVolumeIndices(positions, indices);
        ShadowVolumeMesh built;
        std::string error;
        ASSERT_TRUE(BuildShadowVolumeMesh(positions, indices, false, &built, &error)) << error;
        Storage::IStorageFile* file = GetMainStorage()->Open((std::string(name) + ".shv").c_str());
        ASSERT_NE(file, nullptr);
        const int size = file->GetSize();
        std::vector<uint8_t> shipped(size_t(size), 0);
        ASSERT_TRUE(file->Read(shipped.data(), size));
        GetMainStorage()->Close(file);
        EXPECT_EQ(WriteShadowVolumeCache(built), shipped) << name;
    }
}

// ---- the screen part the volumes fill ----

struct ProjectedBoxCase {
    const char* name;
    D3DXVECTOR3 boxMin, boxMax;
    D3DVIEWPORT9 viewport;
    RECT start; // the rectangle before
    bool bounded;
    RECT expected;
};

// A 90-degree view along +z (x and y on screen are x/z and y/z) onto a
// 100x100 viewport: a unit box 10 in front covers x/z up to 1/9.
const ProjectedBoxCase kProjectedBoxes[] = {
    { "InFrontOfTheEye", { -1, -1, 9 }, { 1, 1, 11 }, { 0, 0, 100, 100, 0, 1 }, {}, true, { 43, 43, 57, 57 } },
    { "AtTheViewportsPlace", { -1, -1, 9 }, { 1, 1, 11 }, { 10, 20, 100, 100, 0, 1 }, {}, true,
        { 53, 63, 67, 77 } },
    { "PartlyOffTheViewportIsClamped", { 5, -1, 9 }, { 20, 1, 11 }, { 0, 0, 100, 100, 0, 1 }, {}, true,
        { 71, 43, 100, 57 } },
    { "WidensWhatIsThere", { -1, -1, 9 }, { 1, 1, 11 }, { 0, 0, 100, 100, 0, 1 }, { 10, 50, 20, 90 }, true,
        { 10, 43, 57, 90 } },
    { "WhollyOffTheViewportAddsNothing", { 50, -1, 9 }, { 60, 1, 11 }, { 0, 0, 100, 100, 0, 1 },
        { 10, 50, 20, 90 }, true, { 10, 50, 20, 90 } },
    { "AnEmptyBoxAddsNothing", { 1, 1, 1 }, { -1, -1, -1 }, { 0, 0, 100, 100, 0, 1 }, {}, true, {} },
    // Only the part beyond the near plane (z 1) counts: x/z from 2/5 on.
    { "ReachingBehindTheEyeCountsBeyondTheNearPlane", { 2, -1, -5 }, { 4, 1, 5 }, { 0, 0, 100, 100, 0, 1 }, {},
        true, { 69, 0, 100, 100 } },
    { "AroundTheEyeCoversTheViewport", { -1, -1, -5 }, { 1, 1, 5 }, { 0, 0, 100, 100, 0, 1 }, { 10, 50, 20, 90 },
        true, { 0, 0, 100, 100 } },
    { "BetweenTheEyeAndTheNearPlaneAddsNothing", { -1, -1, 0.2f }, { 1, 1, 0.8f }, { 0, 0, 100, 100, 0, 1 },
        { 10, 50, 20, 90 }, true, { 10, 50, 20, 90 } },
    { "BehindTheEyeAddsNothing", { -1, -1, -5 }, { 1, 1, -2 }, { 0, 0, 100, 100, 0, 1 }, { 10, 50, 20, 90 }, true,
        { 10, 50, 20, 90 } },
};

class ProjectedBox : public testing::TestWithParam<ProjectedBoxCase> { };

TEST_P(ProjectedBox, BoundsTheBoxOnScreen)
{
    const ProjectedBoxCase& c = GetParam();
    D3DXMATRIX world, projection;
    D3DXMatrixIdentity(&world);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    RECT rect = c.start;
    EXPECT_EQ(AddProjectedBox(c.boxMin, c.boxMax, world, projection, c.viewport, &rect), c.bounded);
    EXPECT_EQ(std::tie(rect.left, rect.top, rect.right, rect.bottom),
        std::tie(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom));
}

INSTANTIATE_TEST_SUITE_P(Shadow, ProjectedBox, testing::ValuesIn(kProjectedBoxes),
    [](const testing::TestParamInfo<ProjectedBoxCase>& info) { return std::string(info.param.name); });

TEST(ProjectedBoxPlacement, FollowsTheObjectsWorldMatrix)
{
    D3DXMATRIX world, projection;
    D3DXMatrixTranslation(&world, 0, 0, 10);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    RECT rect {};
    ASSERT_TRUE(AddProjectedBox({ -1, -1, -1 }, { 1, 1, 1 }, world, projection, { 0, 0, 100, 100, 0, 1 }, &rect));
    EXPECT_EQ(std::tie(rect.left, rect.top, rect.right, rect.bottom), std::make_tuple(43L, 43L, 57L, 57L));
}

struct SweptBoxCase {
    const char* name;
    D3DXVECTOR3 boxMin, boxMax, direction;
    float from, to;
    RECT expected;
};

// The view of the table above; the box moves along the direction.
const SweptBoxCase kSweptBoxes[] = {
    { "UnmovedIsTheBoxsOwnPart", { -1, -1, 9 }, { 1, 1, 11 }, { 0, 0, 1 }, 0, 0, { 43, 43, 57, 57 } },
    // x/z from 4/11 at the start down to 4/101 at the end.
    { "AwayFromTheEyeReachesTowardsTheMiddle", { 4, -1, 9 }, { 6, 1, 11 }, { 0, 0, 1 }, 0, 90,
        { 50, 43, 85, 57 } },
    { "BackwardsAlongTheDirection", { 4, -1, 99 }, { 6, 1, 101 }, { 0, 0, 1 }, -90, 0, { 50, 43, 85, 57 } },
    { "ThroughTheEyeCoversWhatIsBeyondTheNearPlane", { -1, -1, 9 }, { 1, 1, 11 }, { 0, 0, -1 }, 0, 20,
        { 0, 0, 100, 100 } },
    { "BehindTheEyeIsNothing", { -1, -1, -11 }, { 1, 1, -9 }, { 0, 0, -1 }, 0, 10, { 0, 0, 0, 0 } },
    { "AnEmptyBoxIsNothing", { 1, 1, 1 }, { -1, -1, -1 }, { 0, 0, 1 }, 0, 10, { 0, 0, 0, 0 } },
};

class SweptBox : public testing::TestWithParam<SweptBoxCase> { };

TEST_P(SweptBox, BoundsTheWayOnScreen)
{
    const SweptBoxCase& c = GetParam();
    D3DXMATRIX world, projection;
    D3DXMatrixIdentity(&world);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    RECT rect { 1, 2, 3, 4 };
    EXPECT_TRUE(ProjectSweptBox(
        c.boxMin, c.boxMax, world, c.direction, c.from, c.to, projection, { 0, 0, 100, 100, 0, 1 }, &rect));
    EXPECT_EQ(std::tie(rect.left, rect.top, rect.right, rect.bottom),
        std::tie(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom));
}

INSTANTIATE_TEST_SUITE_P(Shadow, SweptBox, testing::ValuesIn(kSweptBoxes),
    [](const testing::TestParamInfo<SweptBoxCase>& info) { return std::string(info.param.name); });

// A projection whose depth never falls below 0 has no near plane in front
// of the eye: a box reaching behind the eye has no bounded picture.
TEST(ProjectedBoxPlacement, WithoutANearPlaneABoxReachingBehindTheEyeIsUnbounded)
{
    D3DXMATRIX world, projection;
    D3DXMatrixIdentity(&world);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    projection._33 = 0.0f; // clip z = 1 everywhere
    projection._43 = 1.0f;
    RECT rect { 10, 50, 20, 90 };
    EXPECT_FALSE(AddProjectedBox({ -1, -1, -5 }, { 1, 1, 5 }, world, projection, { 0, 0, 100, 100, 0, 1 }, &rect));
    EXPECT_EQ(std::tie(rect.left, rect.top, rect.right, rect.bottom), std::make_tuple(10L, 50L, 20L, 90L));
    EXPECT_TRUE(AddProjectedBox({ -1, -1, 9 }, { 1, 1, 11 }, world, projection, { 0, 0, 100, 100, 0, 1 }, &rect));
}

// ---- the stencil pass ----

using StencilShadowPass = ShadowVolumeObject;

TEST_F(StencilShadowPass, CountsBackFacesUpAndFrontFacesDownInTheStencilBuffer)
{
    WorkingFile("StencilCaster_cs01.shv");
    GeomObject* caster = Box("StencilCaster_cs01", 0, 0, 0);
    GeomObject* body = Box("StencilBody", 0, 0, -5);
    ScenePack::Scene lightPack;
    AddLight(&lightPack, "Omni01", 0, 0, 10);
    Light* light = LoadPack(lightPack, "light.SSS")->FindLight("Omni01");
    ASSERT_NE(light, nullptr);

    CStencilShadowMask mask({ body, caster }, { caster });
    ASSERT_EQ(mask.GetVolumes().size(), 1u);
    mask.SetLight(light);
    mask.SetVolumeLength(500.0f);
    SetShadowVolumeShift(0.1f);
    states->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    log->Clear();

    EXPECT_EQ(mask.Render(true), 0);

    // The volume points from the light to the caster.
    const D3DXVECTOR4& aimed = mask.GetVolumes()[0].GetLightVector();
    EXPECT_FLOAT_EQ(aimed.z, -1.0f);
    EXPECT_FLOAT_EQ(mask.GetVolumes()[0].GetLength(), 500.0f);

    // Two depth draws (body and caster), then the stencil clear, then the
    // volume twice: culling CW with INCRSAT, then CCW with DECRSAT.
    std::vector<std::string> sequence;
    DWORD cull = 0, zfail = 0;
    std::vector<std::pair<DWORD, DWORD>> volumeDraws;
    bool cleared = false;
    for (const auto& call : log->Calls()) {
        if (call.name == "SetRenderState" && call.Arg(0) == D3DRS_CULLMODE)
            cull = DWORD(call.Arg(1));
        if (call.name == "SetRenderState" && call.Arg(0) == D3DRS_STENCILZFAIL)
            zfail = DWORD(call.Arg(1));
        if (call.name == "Clear" && (call.Arg(2) & D3DCLEAR_STENCIL)) {
            EXPECT_FALSE(call.Arg(2) & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) << "only the stencil is cleared";
            cleared = true;
        }
        if (call.name == "DrawIndexedPrimitive" && cleared)
            volumeDraws.push_back({ cull, zfail });
    }
    EXPECT_TRUE(cleared);
    EXPECT_EQ(volumeDraws,
        (std::vector<std::pair<DWORD, DWORD>> {
            { D3DCULL_CW, D3DSTENCILOP_INCRSAT }, { D3DCULL_CCW, D3DSTENCILOP_DECRSAT } }));
    // The length, the shift and the shader's own constants reached the shader.
    std::map<uint64_t, D3DXVECTOR4> constants;
    for (const auto& call : log->Find("SetVertexShaderConstantF"))
        constants[call.Arg(0)] = call.DataAs<D3DXVECTOR4>();
    EXPECT_EQ(constants[9], D3DXVECTOR4(500, 500, 500, 500));
    EXPECT_EQ(constants[10], D3DXVECTOR4(0, 1, 0, 0));
    EXPECT_EQ(constants[11], D3DXVECTOR4(0.1f, 0.1f, 0.1f, 0.1f));
    EXPECT_EQ(constants[8], D3DXVECTOR4(0, 0, -1, 0));
    // Every state is back.
    EXPECT_EQ(states->GetStateLevel(), 0);
    EXPECT_EQ(states->GetRenderState(D3DRS_STENCILENABLE), DWORD(FALSE));
    SetShadowVolumeShift(-0.0001f);
}

// The depth pre-pass cuts the holes of alpha-tested parts: each part's own
// alpha reference, and the alpha of its DiffuseAlpha map's first frame, else
// of its Alpha map's, else the texture factor without a texture.
TEST_F(StencilShadowPass, ThePrePassTakesEachPartsAlphaSourceAndReference)
{
    WorkingFile("PrePassCaster_cs01.shv");
    ScenePack::Scene pack;
    AddImage(&pack, "skin.tga", 0xFF808080u);
    AddImage(&pack, "cut.tga", 0x00FFFFFFu);
    AddImage(&pack, "holes.tga", 0x80FFFFFFu);
    struct Part {
        const char* material;
        int alphaRef;
        const char* diffuseAlpha; // the texture of each map, or none
        const char* alpha;
        const char* diffuse;
    } parts[] = {
        { "Cut", 0x40, "cut.tga", nullptr, nullptr },
        { "Holes", 0x80, nullptr, "holes.tga", "skin.tga" },
        { "Both", 0x20, "cut.tga", "holes.tga", nullptr },
        { "Solid", 0x10, nullptr, nullptr, "skin.tga" },
    };
    for (const Part& part : parts) {
        auto* material = pack.add_material();
        scene_test::SetMaterial(material, part.material, 1, 1, 1);
        material->set_alpharef(part.alphaRef);
        if (part.diffuse)
            AddTextureMap(material, "Diffuse", part.diffuse);
        if (part.diffuseAlpha)
            AddTextureMap(material, "DiffuseAlpha", part.diffuseAlpha);
        if (part.alpha)
            AddTextureMap(material, "Alpha", part.alpha);
        scene_test::AddGeomObject(&pack, std::string("PrePass_") + part.material, "", 0, 0, 0, 1.0f, part.material);
    }
    Scene* scene = LoadPack(pack, "prepass.SSS");
    std::vector<GeomObject*> depthObjects;
    std::vector<uint64_t> expectedTextures;
    for (const Part& part : parts) {
        GeomObject* object = scene->FindGeomObject(std::string("PrePass_") + part.material);
        ASSERT_NE(object, nullptr);
        depthObjects.push_back(object);
        object->GetMesh(0)->SetCullingEnabled(false); // no camera here to see it
        const Material* material = object->GetMesh(0)->GetMaterial();
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetAlphaRef(), part.alphaRef);
        const int id = part.diffuseAlpha ? MAP_DIFFUSE_ALPHA : part.alpha ? MAP_ALPHA : -1;
        if (id < 0) {
            expectedTextures.push_back(0);
            continue;
        }
        const Map* map = material->GetMap(id);
        ASSERT_NE(map, nullptr) << part.material;
        ASSERT_GT(map->GetFrameCount(), 0u) << part.material;
        expectedTextures.push_back(uint64_t(uintptr_t(map->GetFrames()[0])));
    }
    GeomObject* caster = Box("PrePassCaster_cs01", 0, 0, 0);
    // The state in force at each depth draw (the draws before the stencil
    // clear), followed from the cached state through the calls that reached
    // the device.
    struct Draw {
        uint64_t alphaRef, texture, alphaArg;
    };
    CStencilShadowMask mask(depthObjects, { caster });
    Draw current { states->GetRenderState(D3DRS_ALPHAREF), 0,
        states->GetTextureStageState(0, D3DTSS_ALPHAARG1) };
    log->Clear();
    EXPECT_EQ(mask.Render(true), 0);

    std::vector<Draw> draws;
    bool alphaTest = false;
    for (const auto& call : log->Calls()) {
        if (call.name == "Clear")
            break;
        if (call.name == "SetRenderState" && call.Arg(0) == D3DRS_ALPHAREF)
            current.alphaRef = call.Arg(1);
        if (call.name == "SetRenderState" && call.Arg(0) == D3DRS_ALPHATESTENABLE)
            alphaTest = call.Arg(1) != 0;
        if (call.name == "SetTexture" && call.Arg(0) == 0)
            current.texture = call.Arg(1);
        if (call.name == "SetTextureStageState" && call.Arg(0) == 0 && call.Arg(1) == D3DTSS_ALPHAARG1)
            current.alphaArg = call.Arg(2);
        if (call.name == "DrawIndexedPrimitive" || call.name == "DrawPrimitive") {
            EXPECT_TRUE(alphaTest);
            draws.push_back(current);
        }
    }
    ASSERT_EQ(draws.size(), std::size(parts));
    for (size_t i = 0; i < draws.size(); ++i) {
        SCOPED_TRACE(parts[i].material);
        EXPECT_EQ(draws[i].alphaRef, uint64_t(parts[i].alphaRef));
        EXPECT_EQ(draws[i].texture, expectedTextures[i]);
        EXPECT_EQ(draws[i].alphaArg, uint64_t(expectedTextures[i] ? D3DTA_TEXTURE : D3DTA_TFACTOR));
    }
}

// A device reset takes the volumes' Direct3D buffers away; the next frame
// draws the same volumes again from the buffers' own copies, with the shader
// made before the reset.
// The volumes change the count only where a depth object left its depth:
// they are drawn inside the screen part the depth objects can cover, and the
// scissor is given back afterwards. A depth object around the eye has no
// such part, and then the whole viewport is filled.
TEST_F(StencilShadowPass, TheVolumesFillOnlyTheDepthObjectsPartOfTheScreen)
{
    WorkingFile("ScissorCaster_cs01.shv");
    GeomObject* caster = Box("ScissorCaster_cs01", 0, 0, 20);
    GeomObject* body = Box("ScissorBody", 0, 0, 20);
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 1000.0f);
    states->SetTransform(D3DTS_VIEW, &view);
    states->SetTransform(D3DTS_PROJECTION, &projection);
    D3DVIEWPORT9 viewport {};
    ASSERT_EQ(device->GetViewport(&viewport), D3D_OK);
    const RECT before { 1, 2, 3, 4 };
    ASSERT_EQ(device->SetScissorRect(&before), D3D_OK);

    struct Draw {
        DWORD scissorOn;
        RECT rect;
    };
    const auto volumeDraws = [&] {
        std::vector<Draw> draws;
        DWORD on = FALSE;
        RECT rect {};
        bool cleared = false;
        for (const auto& call : log->Calls()) {
            if (call.name == "SetRenderState" && call.Arg(0) == D3DRS_SCISSORTESTENABLE)
                on = DWORD(call.Arg(1));
            if (call.name == "SetScissorRect")
                rect = call.DataAs<RECT>();
            if (call.name == "Clear" && (call.Arg(2) & D3DCLEAR_STENCIL)) {
                EXPECT_EQ(on, DWORD(FALSE)) << "the stencil is cleared whole";
                cleared = true;
            }
            if (call.name == "DrawIndexedPrimitive" && cleared)
                draws.push_back({ on, rect });
        }
        return draws;
    };

    CStencilShadowMask mask({ body }, { caster });
    log->Clear();
    mask.Render(true);
    const auto draws = volumeDraws();
    ASSERT_EQ(draws.size(), 2u);
    for (const Draw& d : draws) {
        EXPECT_EQ(d.scissorOn, DWORD(TRUE));
        // A small box far ahead: a part round the middle, well inside.
        const LONG cx = LONG(viewport.Width / 2), cy = LONG(viewport.Height / 2);
        EXPECT_LT(d.rect.left, cx);
        EXPECT_GT(d.rect.right, cx);
        EXPECT_LT(d.rect.top, cy);
        EXPECT_GT(d.rect.bottom, cy);
        EXPECT_GT(d.rect.left, 0);
        EXPECT_LT(d.rect.right, LONG(viewport.Width));
    }
    RECT after {};
    ASSERT_EQ(device->GetScissorRect(&after), D3D_OK);
    EXPECT_EQ(std::tie(after.left, after.top, after.right, after.bottom), std::make_tuple(1L, 2L, 3L, 4L));
    EXPECT_EQ(states->GetRenderState(D3DRS_SCISSORTESTENABLE), DWORD(FALSE));

    // The eye inside the body's box: what lies beyond the near plane covers
    // the whole viewport.
    D3DXMatrixTranslation(&view, 0, 0, -20);
    states->SetTransform(D3DTS_VIEW, &view);
    log->Clear();
    mask.Render(true);
    for (const Draw& d : volumeDraws()) {
        EXPECT_EQ(d.scissorOn, DWORD(TRUE));
        EXPECT_EQ(std::tie(d.rect.left, d.rect.top, d.rect.right, d.rect.bottom),
            std::make_tuple(LONG(viewport.X), LONG(viewport.Y), LONG(viewport.X + viewport.Width),
                LONG(viewport.Y + viewport.Height)));
    }

    // The body behind the eye: the stencil is cleared and no volume drawn.
    D3DXMatrixTranslation(&view, 0, 0, -40);
    states->SetTransform(D3DTS_VIEW, &view);
    log->Clear();
    EXPECT_EQ(mask.Render(true), 0);
    EXPECT_TRUE(volumeDraws().empty());
    EXPECT_EQ(log->Count("Clear"), 1u);
    EXPECT_EQ(states->GetStateLevel(), 0);
    EXPECT_EQ(states->GetRenderState(D3DRS_STENCILENABLE), DWORD(FALSE));
    D3DXMatrixIdentity(&view);
    states->SetTransform(D3DTS_VIEW, &view);
}

// Each volume fills only where its caster's box, swept along the light,
// meets a depth object's part of the screen: the caster on the left reaches
// nothing of the body on the right, and the one above the middle, its way
// leading into the middle, meets neither and is not drawn.
TEST_F(StencilShadowPass, EachVolumeFillsOnlyWhereItsWayMeetsTheDepthObjects)
{
    WorkingFile("LeftCaster_cs01.shv");
    WorkingFile("HighCaster_cs01.shv");
    GeomObject* left = Box("LeftCaster_cs01", -10, 0, 20);
    GeomObject* right = Box("RightBody", 10, 0, 20);
    GeomObject* high = Box("HighCaster_cs01", 0, 10, 20);
    LookAlongZ();
    D3DVIEWPORT9 viewport {};
    ASSERT_EQ(device->GetViewport(&viewport), D3D_OK);

    CStencilShadowMask mask({ left, right }, { left, high });
    mask.SetLight(nullptr); // the volumes point along +z, away from the eye
    // The first frame draws every volume, so that what their draws need is
    // built at the start.
    log->Clear();
    ASSERT_EQ(mask.Render(true), 0);
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 4u + 2u) << "two depth objects, two volumes twice";
    log->Clear();
    ASSERT_EQ(mask.Render(true), 0);
    std::vector<RECT> rects;
    RECT rect {};
    bool cleared = false;
    for (const auto& call : log->Calls()) {
        if (call.name == "SetScissorRect")
            rect = call.DataAs<RECT>();
        if (call.name == "Clear" && (call.Arg(2) & D3DCLEAR_STENCIL))
            cleared = true;
        if (call.name == "DrawIndexedPrimitive" && cleared)
            rects.push_back(rect);
    }
    ASSERT_EQ(rects.size(), 2u) << "the left volume in both passes, the high one in neither";
    const LONG leftX = LONG(viewport.Width / 4), cy = LONG(viewport.Height / 2);
    for (const RECT& r : rects) {
        EXPECT_LT(r.left, leftX);
        EXPECT_GT(r.right, leftX);
        EXPECT_LT(r.right, LONG(viewport.Width / 2)) << "nothing of the right half";
        EXPECT_LT(r.top, cy);
        EXPECT_GT(r.bottom, cy);
    }
    EXPECT_EQ(states->GetRenderState(D3DRS_SCISSORTESTENABLE), DWORD(FALSE));
}

TEST_F(StencilShadowPass, TheVolumesAreDrawnAgainAfterADeviceReset)
{
    WorkingFile("ResetCaster_cs01.shv");
    GeomObject* caster = Box("ResetCaster_cs01", 0, 0, 0);
    CStencilShadowMask mask({ caster }, { caster });
    mask.Render(false);
    ASSERT_EQ(log->Count("DrawIndexedPrimitive"), 2u);
    const auto* before = log->Last("DrawIndexedPrimitive");
    const uint64_t primitives = before->Arg(5), vertices = before->Arg(3);
    const uint64_t shader = log->Last("SetVertexShader")->Arg(0);

    D3DPRESENT_PARAMETERS pp {};
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 240;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_TRUE(states->ResetDevice(&pp));
    log->Clear();
    mask.Render(false);

    EXPECT_EQ(log->Count("CreateVertexShader"), 0u);
    ASSERT_EQ(log->Count("DrawIndexedPrimitive"), 2u);
    EXPECT_EQ(log->Last("DrawIndexedPrimitive")->Arg(5), primitives);
    EXPECT_EQ(log->Last("DrawIndexedPrimitive")->Arg(3), vertices);
    EXPECT_EQ(log->Last("SetVertexShader")->Arg(0), shader);
    const CShadowVolume& volume = mask.GetVolumes()[0];
    EXPECT_NE(volume.GetVertexBuffer()->GetBuffer(), nullptr);
    EXPECT_NE(volume.GetIndexBuffer()->GetBuffer(), nullptr);
    for (const auto& call : log->Find("SetStreamSource")) {
        if (call.Arg(0) == 0) {
            EXPECT_EQ(call.Arg(1), uint64_t(uintptr_t(volume.GetVertexBuffer()->GetBuffer())));
        }
    }
}

TEST_F(StencilShadowPass, ADisabledMaskTouchesNothingAndNoLightKeepsTheLastVector)
{
    WorkingFile("StencilIdle_cs01.shv");
    GeomObject* caster = Box("StencilIdle_cs01", 0, 0, 0);
    CStencilShadowMask mask({ caster }, { caster });
    mask.SetEnabled(false);
    log->Clear();
    EXPECT_EQ(mask.Render(true), 1);
    EXPECT_TRUE(log->Calls().empty());

    mask.SetEnabled(true);
    mask.SetLight(nullptr);
    mask.Render(false);
    const D3DXVECTOR4& light = mask.GetVolumes()[0].GetLightVector();
    EXPECT_EQ(light, D3DXVECTOR4(0, 0, 1, 0));
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 2u) << "no depth pass, the volume twice";
}

TEST_F(StencilShadowPass, WithoutTheShaderFileTheVolumesAreSkippedAndReportedOnce)
{
    WorkingFile("StencilNoShader_cs01.shv");
    storage.files["ShadowVolume.vsh"] = "not an assembly";
    GeomObject* caster = Box("StencilNoShader_cs01", 0, 0, 0);
    CStencilShadowMask mask({ caster }, { caster });
    LogCapture captured;
    log->Clear();
    mask.Render(false);
    mask.Render(false);
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);
    EXPECT_FALSE(mask.GetVolumes()[0].HasShader());
    const std::string text = captured.Text();
    const std::string prefix = "CShadowVolume::CreateVertexShader (ShadowVolume): ";
    ASSERT_NE(text.find(prefix), std::string::npos) << text;
    EXPECT_EQ(text.find(prefix, text.find(prefix) + 1), std::string::npos) << "reported once, not every frame";
}

// The volumes' shader file, counting how often it is opened.
class CountedShaderFile : public Storage::IStorage {
public:
    explicit CountedShaderFile(std::string text)
        : text(std::move(text))
    {
        GetMainStorage()->AddStorage(this, true);
    }
    ~CountedShaderFile() override { GetMainStorage()->RemoveStorage(this); }
    Storage::IStorageFile* Open(const char* name) override
    {
        if (std::string(name) != "ShadowVolume.vsh")
            return nullptr;
        ++opened;
        return new Storage::CResourceFile(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>*) override { return false; }
    std::string text;
    int opened = 0;
};

// One shader serves every volume: the file is read and assembled once, when
// the volumes are first drawn, whether it makes a shader or not (a file that
// fails late in several megabytes cost a second a frame with the shipped
// casters, read again by every volume in both passes).
TEST_F(StencilShadowPass, TheShaderFileIsReadOnceForAllVolumesWhateverItHolds)
{
    const std::vector<uint8_t> bytes = ReadFile(std::string(AEROLUME_CONTENT_SOURCE_DIR) + "/shaders/ShadowVolume.vsh");
    const std::string shipped(bytes.begin(), bytes.end());
    ASSERT_FALSE(shipped.empty());
    const struct {
        const char* label;
        std::string text;
        bool made;
    } cases[] = {
        { "the shipped shader", shipped, true },
        { "an unknown instruction at the end", shipped + "bogus r0, r1\n", false },
        { "no version", "not an assembly", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CountedShaderFile file(c.text);
        std::vector<GeomObject*> casters;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "StencilOneShader" + std::to_string(i) + "_cs01";
            WorkingFile(name + ".shv");
            casters.push_back(Box(name, float(i), 0, 0));
        }
        CStencilShadowMask mask(casters, casters);
        log->Clear();
        mask.Render(false);
        // The first frame draws every volume in both passes.
        EXPECT_EQ(log->Count("DrawIndexedPrimitive"), c.made ? 2u * casters.size() : 0u);
        mask.Render(false);
        mask.Render(false);
        EXPECT_EQ(file.opened, 1);
        EXPECT_EQ(log->Count("CreateVertexShader"), c.made ? 1u : 0u);
        for (const CShadowVolume& volume : mask.GetVolumes())
            EXPECT_EQ(volume.HasShader(), c.made);
    }
}

// Copies make names as long as a pack's may be: the parts that pick casters,
// depth objects and hidden objects are found in them all the same.
TEST_F(StencilShadowPass, NamesOfAnyLengthAreSortedByTheirParts)
{
    ScenePack::Scene pack;
    scene_test::SetMaterial(pack.add_material(), "Grey", 0.5f, 0.5f, 0.5f);
    for (const char* name : { "ShowWing_cs01", "ShowBody", "SC1_screw01_01", "Gear_hide" })
        scene_test::AddGeomObject(&pack, name, "", 0, 0, 0, 1.0f, "Grey");
    Scene* scene = LoadPack(pack, "show.SSS");
    app->m_pAirplanesScene = scene;
    // The longest postfix every copy's name takes: names hold at most 256
    // characters.
    const std::string copy(256 - std::strlen("SC1_screw01_01"), 'x');
    for (const char* name : { "ShowWing_cs01", "ShowBody", "SC1_screw01_01", "Gear_hide" })
        scene->FindGeomObject(name)->Clone(copy, scene, nullptr);

    app->InitShadowObjectLists();
    std::vector<GeomObject*> depth;
    app->CollectShadowDepthObjects(depth, scene);
    app->PrepareShowObjects();
    auto names = [](const std::vector<GeomObject*>& objects) {
        std::vector<std::string> found;
        for (GeomObject* g : objects)
            found.push_back(g->GetName());
        return found;
    };
    EXPECT_EQ(names(app->m_ShadowCasters), (std::vector<std::string> { "ShowWing_cs01", "ShowWing_cs01" + copy }));
    EXPECT_EQ(names(depth),
        (std::vector<std::string> {
            "Gear_hide", "Gear_hide" + copy, "ShowBody", "ShowBody" + copy, "ShowWing_cs01", "ShowWing_cs01" + copy }));
    EXPECT_FALSE(scene->FindGeomObject("Gear_hide" + copy)->IsVisible());
    EXPECT_TRUE(scene->FindGeomObject("ShowBody" + copy)->IsVisible());
}

// The application's side: the object lists from the names, the tuning
// handlers and the per-frame switch.
TEST_F(StencilShadowPass, TheShowPicksCastersAndDepthObjectsByNameAndFollowsItsTuning)
{
    ScenePack::Scene pack;
    auto* material = pack.add_material();
    scene_test::SetMaterial(material, "Grey", 0.5f, 0.5f, 0.5f);
    for (const char* name : { "ShowWing_cs01", "ShowBody", "SC1_screw01_01", "SC1_engine_cyl01", "ShowTail_cs02" })
        scene_test::AddGeomObject(&pack, name, "", 0, 0, 0, 1.0f, "Grey");
    scene_test::AddCamera(&pack, "Camera_cs01", 0, -10, 0);
    for (const char* name : { "ShowWing_cs01", "ShowTail_cs02" })
        WorkingFile(std::string(name) + ".shv");
    app->m_pAirplanesScene = LoadPack(pack, "show.SSS");
    ScenePack::Scene landscape;
    AddLight(&landscape, "Omni01", 0, 0, 100);
    app->m_pMainScene = LoadPack(landscape, "land.SSS");

    app->InitShadowObjectLists();
    app->InitStencilShadows();

    std::vector<std::string> casters, depth;
    for (GeomObject* g : app->m_ShadowCasters)
        casters.push_back(g->GetName());
    for (GeomObject* g : app->m_ShadowDepthObjects)
        depth.push_back(g->GetName());
    EXPECT_EQ(casters, (std::vector<std::string> { "ShowTail_cs02", "ShowWing_cs01" }));
    EXPECT_EQ(depth, (std::vector<std::string> { "ShowBody", "ShowTail_cs02", "ShowWing_cs01" }));
    ASSERT_NE(app->m_pStencilShadowMask, nullptr);
    EXPECT_FLOAT_EQ(app->m_pStencilShadowMask->GetVolumeLength(), 500.0f);
    EXPECT_FLOAT_EQ(GetShadowVolumeShift(), 0.1f);

    *app->m_TuningControl.GetValuePointer("StencilShadow.ShadowVolume.Length") = 250.0f;
    app->m_TuningControl.NotifyValueChanged("StencilShadow.ShadowVolume.Length", 250.0f);
    EXPECT_FLOAT_EQ(app->m_pStencilShadowMask->GetVolumeLength(), 250.0f);

    log->Clear();
    app->RenderStencilShadows();
    EXPECT_EQ(app->m_pStencilShadowMask->GetLight(), app->m_pMainScene->FindLight("Omni01"));
    EXPECT_EQ(app->m_pStencilShadowMask->GetVolumes()[0].GetLength(), 250.0f) << "the next frame has the new length";
    EXPECT_GT(log->Count("DrawIndexedPrimitive"), 0u);

    *app->m_TuningControl.GetValuePointer("StencilShadow.Enable") = 0.0f;
    log->Clear();
    app->RenderStencilShadows();
    EXPECT_TRUE(log->Calls().empty()) << "the stencil buffer is not touched";
    SetShadowVolumeShift(-0.0001f);
}

} // namespace
