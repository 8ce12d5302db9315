#include "SceneTestSupport.h"

#include <Engine/TangentSpace.h>

#include <peak_memory.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace {

using namespace scene_test;

std::vector<TangentVertex> FromPNT(const std::vector<PNT>& v)
{
    std::vector<TangentVertex> out;
    for (const PNT& p : v) {
        TangentVertex t;
        t.position = D3DXVECTOR3(p.x, p.y, p.z);
        t.normal = D3DXVECTOR3(p.nx, p.ny, p.nz);
        t.s = p.u;
        t.t = p.v;
        out.push_back(t);
    }
    return out;
}

TEST(TangentSpace, CubeFramesFollowTheTextureDirections)
{
    ScenePack::Mesh mesh;
    BoxMesh(&mesh, 1.0f, "Missing");
    std::vector<PNT> source(24);
    std::memcpy(source.data(), mesh.vertices().data(), 24 * sizeof(PNT));
    std::vector<uint32_t> indices(36);
    for (int i = 0; i < 36; ++i) {
        uint16_t v;
        std::memcpy(&v, mesh.indices().data() + 2 * i, 2);
        indices[size_t(i)] = v;
    }
    auto vertices = FromPNT(source);
    const auto original = indices;
    std::vector<uint32_t> mapping;
    ASSERT_TRUE(GenerateTangentSpace(vertices, indices, mapping));
    // Every face has vertices of its own: nothing splits.
    EXPECT_EQ(vertices.size(), 24u);
    EXPECT_EQ(indices, original);
    for (size_t face = 0; face < 6; ++face) {
        // Within a face: the corner with s = 1 lies along +tangent from the one with s = 0 (same t).
        const PNT* f = &source[face * 4];
        D3DXVECTOR3 ds(0, 0, 0), dt(0, 0, 0);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                if (f[a].u == 0 && f[b].u == 1 && f[a].v == f[b].v)
                    ds = D3DXVECTOR3(f[b].x - f[a].x, f[b].y - f[a].y, f[b].z - f[a].z);
                if (f[a].v == 0 && f[b].v == 1 && f[a].u == f[b].u)
                    dt = D3DXVECTOR3(f[b].x - f[a].x, f[b].y - f[a].y, f[b].z - f[a].z);
            }
        D3DXVec3Normalize(&ds, &ds);
        D3DXVec3Normalize(&dt, &dt);
        for (int k = 0; k < 4; ++k) {
            const TangentVertex& v = vertices[face * 4 + size_t(k)];
            EXPECT_NEAR(D3DXVec3Dot(&v.tangent, &ds), 1.0f, 1e-5f) << "face " << face;
            EXPECT_NEAR(D3DXVec3Dot(&v.binormal, &dt), 1.0f, 1e-5f) << "face " << face;
            EXPECT_NEAR(D3DXVec3Dot(&v.tangent, &v.normal), 0.0f, 1e-5f);
            EXPECT_EQ(v.binormalW, 1.0f);
        }
    }
}

TEST(TangentSpace, MirroredCoordinatesSplitTheSeam)
{
    // Two quads side by side; the right one mirrors s, so the shared column x = 1 is a mirror line.
    std::vector<PNT> source = { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 2, 0, 0, 0, 0, 1, 0, 0 },
        { 0, 1, 0, 0, 0, 1, 0, 1 }, { 1, 1, 0, 0, 0, 1, 1, 1 }, { 2, 1, 0, 0, 0, 1, 0, 1 } };
    std::vector<uint32_t> indices = { 0, 4, 1, 0, 3, 4, 1, 5, 2, 1, 4, 5 };
    auto vertices = FromPNT(source);
    std::vector<uint32_t> mapping;
    ASSERT_TRUE(GenerateTangentSpace(vertices, indices, mapping));
    ASSERT_EQ(vertices.size(), 8u);
    EXPECT_EQ(mapping, (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5, 1, 4 }));
    for (size_t corner = 0; corner < 12; ++corner) {
        const TangentVertex& v = vertices[indices[corner]];
        float expected = corner < 6 ? 1.0f : -1.0f; // left quad +x, right quad -x
        EXPECT_NEAR(v.tangent.x, expected, 1e-5f) << corner;
        EXPECT_NEAR(v.binormal.y, 1.0f, 1e-5f) << corner;
        // Same positions as the vertex it copies.
        EXPECT_EQ(v.position, FromPNT(source)[mapping[indices[corner]]].position);
    }
    // The split limit refuses and leaves everything as it was.
    auto again = FromPNT(source);
    std::vector<uint32_t> idx = { 0, 4, 1, 0, 3, 4, 1, 5, 2, 1, 4, 5 };
    std::vector<uint32_t> map;
    EXPECT_FALSE(GenerateTangentSpace(again, idx, map, 7));
    EXPECT_EQ(again.size(), 6u);
    EXPECT_EQ(idx[1], 4u);
}

TEST(TangentSpace, ZeroNormalAndDegenerateCoordinatesStillGiveAFrame)
{
    std::vector<TangentVertex> v(3);
    v[0].position = D3DXVECTOR3(0, 0, 0);
    v[1].position = D3DXVECTOR3(1, 0, 0);
    v[2].position = D3DXVECTOR3(0, 1, 0);
    std::vector<uint32_t> indices = { 0, 1, 2 };
    std::vector<uint32_t> mapping;
    ASSERT_TRUE(GenerateTangentSpace(v, indices, mapping));
    for (const TangentVertex& t : v) {
        EXPECT_NEAR(D3DXVec3Length(&t.tangent), 1.0f, 1e-5f);
        EXPECT_NEAR(D3DXVec3Length(&t.binormal), 1.0f, 1e-5f);
    }
    std::vector<uint32_t> bad = { 0, 1, 7 };
    EXPECT_FALSE(GenerateTangentSpace(v, bad, mapping));
}

// Faces whose frame has no direction: no number, or a tangent or binormal
// that vanishes (texture coordinates stretched 1e8 times along one axis).
// Their corners agree with every frame instead of each starting a frame of
// its own: a vertex shared by many such faces is not split once per face
// (work that grew with the square of its faces) and keeps one whole frame,
// also where the faces' areas add up past the largest float.
struct UndirectedFaceCase {
    const char* what;
    D3DXVECTOR3 position; // of the hub vertex
    float s, t; // of the hub vertex
    float spreadS, spreadT; // texture coordinates of the other two
};

void PrintTo(const UndirectedFaceCase& c, std::ostream* os)
{
    *os << c.what;
}

class UndirectedFaces : public testing::TestWithParam<UndirectedFaceCase> { };

TEST_P(UndirectedFaces, ShareOneFrame)
{
    const UndirectedFaceCase& c = GetParam();
    std::vector<TangentVertex> v(3);
    v[0].position = c.position;
    v[0].s = c.s;
    v[0].t = c.t;
    v[1].position = D3DXVECTOR3(1, 0, 0);
    v[1].s = c.spreadS;
    v[2].position = D3DXVECTOR3(0, 1, 0);
    v[2].t = c.spreadT;
    for (TangentVertex& x : v)
        x.normal = D3DXVECTOR3(0, 0, 1);
    constexpr size_t kFaces = 20000;
    std::vector<uint32_t> indices;
    for (size_t f = 0; f < kFaces; ++f)
        indices.insert(indices.end(), { 0, 1, 2 });
    std::vector<uint32_t> mapping;
    ASSERT_TRUE(GenerateTangentSpace(v, indices, mapping)) << c.what;
    EXPECT_EQ(v.size(), 3u) << c.what;
    for (const TangentVertex& x : v) {
        EXPECT_NEAR(D3DXVec3Length(&x.tangent), 1.0f, 1e-5f) << c.what;
        EXPECT_NEAR(D3DXVec3Length(&x.binormal), 1.0f, 1e-5f) << c.what;
    }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Cases, UndirectedFaces,
    testing::Values(UndirectedFaceCase { "position no number", { kNaN, 0, 0 }, 0, 0, 1, 1 },
        UndirectedFaceCase { "position infinite", { kInf, 0, 0 }, 0, 0, 1, 1 },
        UndirectedFaceCase { "coordinate no number", { 0, 0, 0 }, kNaN, 0, 1, 1 },
        UndirectedFaceCase { "coordinate infinite", { 0, 0, 0 }, 0, kInf, 1, 1 },
        UndirectedFaceCase { "binormal vanishes", { 0, 0, 0 }, 0, 0, 1, 1e8f },
        UndirectedFaceCase { "tangent vanishes", { 0, 0, 0 }, 0, 0, 1e8f, 1 },
        UndirectedFaceCase { "weights past float", { -3e38f, 0, 0 }, 0, 0, 1, 1 }),
    [](const testing::TestParamInfo<UndirectedFaceCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

TEST(TangentSpace, UndirectedFacesBesideOrdinaryOnesLeaveTheirFramesAlone)
{
    // A quad mapped at an angle, then the same quad with faces of no
    // direction on its corners: the quad's vertices keep their frames and
    // none is split.
    std::vector<TangentVertex> quad(4);
    const float corners[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (size_t i = 0; i < 4; ++i) {
        quad[i].position = D3DXVECTOR3(corners[i][0], corners[i][1], 0);
        quad[i].normal = D3DXVECTOR3(0, 0, 1);
        quad[i].s = 0.8f * corners[i][0] + 0.6f * corners[i][1];
        quad[i].t = -0.6f * corners[i][0] + 0.8f * corners[i][1];
    }
    std::vector<uint32_t> plainIndices { 0, 1, 2, 0, 2, 3 }, plainMapping;
    std::vector<TangentVertex> plain = quad;
    ASSERT_TRUE(GenerateTangentSpace(plain, plainIndices, plainMapping));

    std::vector<TangentVertex> mixed = quad;
    TangentVertex nowhere = quad[0];
    nowhere.position = D3DXVECTOR3(kNaN, 0, 0);
    mixed.push_back(nowhere);
    TangentVertex stretched = quad[2];
    stretched.s = 1e8f;
    mixed.push_back(stretched);
    std::vector<uint32_t> mixedIndices { 4, 0, 1, 0, 1, 2, 2, 3, 4, 0, 2, 3, 5, 3, 0, 1, 5, 2 }, mixedMapping;
    ASSERT_TRUE(GenerateTangentSpace(mixed, mixedIndices, mixedMapping));
    ASSERT_EQ(mixed.size(), 6u);
    for (size_t i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(mixed[i].tangent[k], plain[i].tangent[k], 1e-5f) << "vertex " << i;
            EXPECT_NEAR(mixed[i].binormal[k], plain[i].binormal[k], 1e-5f) << "vertex " << i;
        }
        EXPECT_NEAR(plain[i].tangent.x, 0.8f, 1e-5f) << "vertex " << i;
    }
}

TEST(TangentSpace, AMeshSplitPastItsBoundIsRefusedWithoutGroupingTheRest)
{
    // 65,535 vertices at random places with random texture coordinates and
    // twelve faces each: their frames disagree and split every vertex
    // several times, far past the bound. The refusal comes as the bound is
    // passed, not after every corner has been grouped (which held some
    // 45 MB for this mesh of 12 MB).
    constexpr size_t kVertices = 65535, kFaces = 786420;
    std::vector<TangentVertex> vertices(kVertices);
    std::vector<uint32_t> indices(kFaces * 3), mapping;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (TangentVertex& v : vertices) {
        v.position = D3DXVECTOR3(float(next() % 1000), float(next() % 1000), float(next() % 1000));
        v.normal = D3DXVECTOR3(0, 0, 1);
        v.s = float(next() % 1000) / 1000.0f;
        v.t = float(next() % 1000) / 1000.0f;
    }
    for (uint32_t& i : indices)
        i = next() % kVertices;
    const std::vector<TangentVertex> givenVertices = vertices;
    const std::vector<uint32_t> givenIndices = indices;
    testsupport::PeakMegabytesSinceLastCall();
    const long before = testsupport::PeakMegabytesSinceLastCall();
    EXPECT_FALSE(GenerateTangentSpace(vertices, indices, mapping, 65535));
    const long grown = testsupport::PeakMegabytesSinceLastCall() - before;
    EXPECT_LT(grown, 25) << "megabytes held while refusing";
    EXPECT_TRUE(mapping.empty());
    EXPECT_EQ(indices, givenIndices);
    EXPECT_EQ(0, std::memcmp(vertices.data(), givenVertices.data(), kVertices * sizeof(TangentVertex)));
}

struct NameCase {
    const char* name;
    const char* owner;
    unsigned index;
    bool smooth, tangentFile;
    const char* expected;
};

class TangentCacheName : public testing::TestWithParam<NameCase> { };

TEST_P(TangentCacheName, Builds)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(TangentCacheFileName(c.owner, c.index, c.smooth, c.tangentFile), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TangentCacheName,
    testing::Values(NameCase { "SmoothMapping", "Hull", 3, true, false, "Hull3.mends" },
        NameCase { "SmoothTangents", "Hull", 3, true, true, "Hull3.tbns" },
        NameCase { "PlainMapping", "Hull", 12, false, false, "Hull12.mend" },
        NameCase { "PlainTangents", "Hull", 12, false, true, "Hull12.tbn" }),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Object names come from scene packs: whatever the name, the cache file name
// stays one plain file name inside the cache folder. Safe names are kept as
// they are, so caches written before stay valid.
struct OwnerCase {
    const char* name;
    std::string owner;
    bool keptAsIs;
};

class TangentCacheOwner : public testing::TestWithParam<OwnerCase> { };

TEST_P(TangentCacheOwner, NameStaysInsideTheCacheFolder)
{
    const OwnerCase& c = GetParam();
    const std::string file = TangentCacheFileName(c.owner, 7, true, false);
    const std::string stem = file.substr(0, file.size() - std::strlen("7.mends"));
    ASSERT_EQ(file.substr(stem.size()), "7.mends");
    if (c.keptAsIs) {
        EXPECT_EQ(stem, c.owner);
        return;
    }
    EXPECT_NE(stem, c.owner);
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(file.find_first_of(std::string("/\\:*?\"<>|\0", 10)), std::string::npos) << file;
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
    // The same name always maps to the same file; the other three files of
    // the mesh share its stem.
    EXPECT_EQ(TangentCacheFileName(c.owner, 7, true, false), file);
    EXPECT_EQ(TangentCacheFileName(c.owner, 7, false, true), stem + "7.tbn");
}

INSTANTIATE_TEST_SUITE_P(Cases, TangentCacheOwner,
    testing::Values(OwnerCase { "Plain", "Hull", true },
        OwnerCase { "SpacesDotsDashes", "Wing L.001 - copy", true },
        OwnerCase { "Utf8", "Fl\xc3\xbcgel", true },
        OwnerCase { "Empty", "", true },
        OwnerCase { "LongestKept", std::string(200, 'a'), true },
        OwnerCase { "ForwardParent", "../../etc/passwd", false },
        OwnerCase { "BackParent", "..\\..\\Windows\\win", false },
        OwnerCase { "Drive", "C:evil", false },
        OwnerCase { "AbsoluteUnix", "/tmp/x", false },
        OwnerCase { "DotDot", "..", false },
        OwnerCase { "Dot", ".", false },
        OwnerCase { "Wildcards", "a*b?c\"d<e>f|g", false },
        OwnerCase { "ControlBytes", std::string("a\nb\x01", 4), false },
        OwnerCase { "DeviceName", "COM", false },
        OwnerCase { "DeviceWithExtension", "nul", false },
        OwnerCase { "NumberedDevice", "Lpt1", false },
        OwnerCase { "LongerThanADevice", "CONE", true },
        OwnerCase { "TooLong", std::string(201, 'a'), false },
        OwnerCase { "VeryLongWithSeparators", std::string(5000, '/'), false }),
    [](const testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

TEST(TangentCacheOwner, UnsafeNamesThatCleanAlikeStayApart)
{
    // "a/b" and "a\b" both clean to "a_b": the hash of the whole name keeps
    // their caches apart, and neither takes the file of a real "a_b".
    const std::string a = TangentCacheFileName("a/b", 0, false, false);
    const std::string b = TangentCacheFileName("a\\b", 0, false, false);
    const std::string plain = TangentCacheFileName("a_b", 0, false, false);
    EXPECT_NE(a, b);
    EXPECT_NE(a, plain);
    EXPECT_NE(b, plain);
    const std::string longA = TangentCacheFileName(std::string(300, 'x') + "1", 0, false, false);
    const std::string longB = TangentCacheFileName(std::string(300, 'x') + "2", 0, false, false);
    EXPECT_NE(longA, longB);
}

// A good pair for a mesh of 3 loaded vertices: n = 4, one split, 2 triangles.
struct CacheFiles {
    std::vector<uint32_t> mapping { 4, 0, 1, 2, 1, 6, 0, 1, 2, 0, 3, 2 };
    std::vector<uint8_t> tangents = std::vector<uint8_t>(128, 0x3F);
};

struct CacheCase {
    const char* name;
    void (*spoil)(CacheFiles&);
    bool accepted;
};

class TangentCacheFile : public testing::TestWithParam<CacheCase> { };

TEST_P(TangentCacheFile, ChecksBeforeUse)
{
    const CacheCase& c = GetParam();
    CacheFiles files;
    c.spoil(files);
    std::vector<uint32_t> map = { 99 }, idx = { 98 };
    std::vector<uint8_t> stream;
    bool ok = ParseTangentCache(reinterpret_cast<const uint8_t*>(files.mapping.data()), files.mapping.size() * 4,
        files.tangents.data(), files.tangents.size(), 3, map, idx, stream);
    EXPECT_EQ(ok, c.accepted);
    if (ok) {
        EXPECT_EQ(map, (std::vector<uint32_t> { 0, 1, 2, 1 }));
        EXPECT_EQ(idx.size(), 6u);
        EXPECT_EQ(stream.size(), 128u);
    } else {
        EXPECT_EQ(map, std::vector<uint32_t> { 99 });
        EXPECT_EQ(idx, std::vector<uint32_t> { 98 });
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TangentCacheFile,
    testing::Values(CacheCase { "Good", [](CacheFiles&) {}, true },
        CacheCase { "LongerTangentFile", [](CacheFiles& f) { f.tangents.resize(200); }, true },
        CacheCase { "ShortTangentFile", [](CacheFiles& f) { f.tangents.resize(127); }, false },
        CacheCase { "MappingPastTheLoadedVertices", [](CacheFiles& f) { f.mapping[4] = 3; }, false },
        CacheCase { "IndexPastTheOutputVertices", [](CacheFiles& f) { f.mapping[8] = 4; }, false },
        CacheCase { "CountBeyondTheFile", [](CacheFiles& f) { f.mapping[0] = 1000; }, false },
        CacheCase { "FewerVerticesThanLoaded", [](CacheFiles& f) { f.mapping[0] = 2; }, false },
        CacheCase { "IndicesNotWholeTriangles", [](CacheFiles& f) { f.mapping[5] = 5; }, false },
        CacheCase { "TrailingBytes", [](CacheFiles& f) { f.mapping.push_back(0); }, false },
        CacheCase { "Truncated", [](CacheFiles& f) { f.mapping.resize(3); }, false }),
    [](const testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

} // namespace

#include <Engine/GeomObject.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>

#include "private_folder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

class MeshTangentTest : public scene_test::SceneTest {
protected:
    std::unique_ptr<GeomObject> Build(
        const std::vector<scene_test::PNT>& v, const std::vector<uint16_t>& idx, DWORD fvf = scene_test::kFvfPNT)
    {
        ScenePack::GeomObject g;
        scene_test::SetObject(g.mutable_object(), "Panel");
        auto* frame = g.add_meshframe();
        frame->set_time(0);
        auto* mesh = frame->add_mesh();
        scene_test::SetMeshData(mesh, v, idx, "Missing", fvf);
        if (fvf != scene_test::kFvfPNT) { // position and normal only
            std::string packed;
            for (const auto& p : v)
                packed.append(reinterpret_cast<const char*>(&p), 24);
            mesh->set_vertices(packed);
        }
        Mesh::SetOptimizeMeshes(false);
        auto object = std::make_unique<GeomObject>(g, nullptr);
        Mesh::SetOptimizeMeshes(true);
        return object;
    }
};

TEST_F(MeshTangentTest, MirroredPanelGetsSplitVerticesAndATangentStream)
{
    auto object = Build({ { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 2, 0, 0, 0, 0, 1, 0, 0 },
                            { 0, 1, 0, 0, 0, 1, 0, 1 }, { 1, 1, 0, 0, 0, 1, 1, 1 }, { 2, 1, 0, 0, 0, 1, 0, 1 } },
        { 0, 4, 1, 0, 3, 4, 1, 5, 2, 1, 4, 5 });
    Mesh* mesh = object->GetMesh(0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(Mesh::IsTangentCacheEnabled());
    mesh->BuildTangents(false, false);
    EXPECT_TRUE(mesh->AreTangentsBuilt());
    EXPECT_EQ(mesh->GetVertexCount32(), 8u);
    EXPECT_EQ(mesh->GetFaceCount(), 4u);
    EXPECT_EQ(mesh->GetVertexData().size(), 8u * 32u);
    EXPECT_EQ(mesh->GetVertexMapping(), (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5, 1, 4 }));
    ASSERT_TRUE(mesh->GetTangentBuffer(false));
    EXPECT_EQ(mesh->GetTangentBuffer(false)->GetSize(), 8u * 32u);
    auto* t = static_cast<const float*>(mesh->GetTangentBuffer(false)->GetData(false));
    EXPECT_NEAR(t[0], 1.0f, 1e-5f); // vertex 0: left quad, +x
    EXPECT_EQ(t[3], 1.0f);
    EXPECT_NEAR(t[6 * 8], -1.0f, 1e-5f); // the split copy of vertex 1: right quad, -x
    EXPECT_EQ(mesh->GetManagedIndexBuffer()->GetSize(), 24u);
}

// A mesh without a single triangle has nothing to build tangents for: it is
// left as it was (no empty buffers, no copy from an empty vertex list).
TEST_F(MeshTangentTest, MeshWithoutTrianglesGetsNoTangents)
{
    const std::vector<scene_test::PNT> three
        = { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 0, 1, 0, 0, 0, 1, 0, 1 } };
    for (const auto& vertices : { three, std::vector<scene_test::PNT>() }) {
        SCOPED_TRACE(vertices.size());
        auto object = Build(vertices, {});
        Mesh* mesh = object->GetMesh(0);
        if (!mesh)
            continue; // refused at load: nothing to build either
        mesh->BuildTangents(false, false);
        EXPECT_EQ(mesh->GetVertexCount32(), vertices.size());
        EXPECT_EQ(mesh->GetFaceCount(), 0u);
        EXPECT_FALSE(mesh->GetTangentBuffer(false));
    }
}

// A pack's mesh whose frames would split it past the 65,535 vertices 16-bit
// indices reach gets no tangents, with a line naming it, and holds no more
// than a few times its own data while it is refused.
TEST_F(MeshTangentTest, MeshSplitPastTheIndexRangeIsRefusedWithinAFewTimesItsSize)
{
    constexpr size_t kVertices = 65535, kFaces = 786420;
    std::vector<scene_test::PNT> vertices(kVertices);
    std::vector<uint16_t> indices(kFaces * 3);
    uint32_t seed = 54321;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (scene_test::PNT& v : vertices)
        v = { float(next() % 1000), float(next() % 1000), float(next() % 1000), 0, 0, 1,
            float(next() % 1000) / 1000.0f, float(next() % 1000) / 1000.0f };
    for (uint16_t& i : indices)
        i = uint16_t(next() % kVertices);
    auto object = Build(vertices, indices);
    vertices = {};
    indices = {};
    Mesh* mesh = object->GetMesh(0);
    ASSERT_NE(mesh, nullptr);
    scene_test::LogCapture log;
    testsupport::PeakMegabytesSinceLastCall();
    const long before = testsupport::PeakMegabytesSinceLastCall();
    mesh->BuildTangents(false, false);
    const long grown = testsupport::PeakMegabytesSinceLastCall() - before;
    EXPECT_LT(grown, 40) << "megabytes held while refusing a mesh of 6.8 MB";
    EXPECT_TRUE(log.Contains("Mesh 0 of object Panel gets no tangents: too many vertices after splitting")) << log.Text();
    EXPECT_FALSE(mesh->GetTangentBuffer(false));
    EXPECT_EQ(mesh->GetVertexCount32(), kVertices);
    EXPECT_EQ(mesh->GetFaceCount(), kFaces);
}

// A copy shares its source's tangent space and builds none of its own; the
// tangent stream is bound only for a technique that reads tangents.
TEST_F(MeshTangentTest, ClonesShareTheTangentSpaceAndOnlyTangentTechniquesGetTheStream)
{
    auto object = Build({ { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 2, 0, 0, 0, 0, 1, 0, 0 },
                            { 0, 1, 0, 0, 0, 1, 0, 1 }, { 1, 1, 0, 0, 0, 1, 1, 1 }, { 2, 1, 0, 0, 0, 1, 0, 1 } },
        { 0, 4, 1, 0, 3, 4, 1, 5, 2, 1, 4, 5 });
    Mesh* mesh = object->GetMesh(0);
    ASSERT_NE(mesh, nullptr);
    mesh->BuildTangents(false, false);
    ASSERT_EQ(mesh->GetVertexCount32(), 8u);
    Mesh* clone = mesh->Clone();
    clone->AddRef();
    EXPECT_TRUE(clone->AreTangentsBuilt());
    clone->BuildTangents(false, false); // nothing left to build
    EXPECT_EQ(clone->GetVertexCount32(), 8u);
    EXPECT_EQ(clone->GetFaceCount(), 4u);
    EXPECT_EQ(clone->GetTangentBuffer(false), mesh->GetTangentBuffer(false));
    EXPECT_EQ(clone->GetVertexMapping(), mesh->GetVertexMapping());

    // The default material's plain technique reads no tangents.
    ASSERT_NE(clone->GetMaterial(), nullptr);
    ASSERT_FALSE(clone->GetMaterial()->RequiresTangents());
    log->Clear();
    clone->Render(device);
    bool sawStream1 = false;
    for (const auto& call : log->Find("SetStreamSource"))
        if (call.Arg(0) == 1) {
            sawStream1 = true;
            EXPECT_EQ(call.Arg(1), 0u);
        }
    EXPECT_TRUE(sawStream1);
    clone->Release();
}

// Animated meshes ask for dynamic buffers: the tangent stream changes with
// the vertices, its contents kept.
TEST_F(MeshTangentTest, UsageChangesReachTheTangentStream)
{
    auto object = Build({ { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 0, 1, 0, 0, 0, 1, 0, 1 } },
        { 0, 1, 2 });
    Mesh* mesh = object->GetMesh(0);
    mesh->BuildTangents(false, false);
    ASSERT_TRUE(mesh->GetTangentBuffer(false));
    const VertexBufferPtr before = mesh->GetTangentBuffer(false);
    const std::vector<uint8_t> contents(static_cast<const uint8_t*>(before->GetData(false)),
        static_cast<const uint8_t*>(before->GetData(false)) + before->GetSize());
    mesh->SetVertexBufferUsage(D3DUSAGE_DYNAMIC);
    EXPECT_EQ(mesh->GetVertexBufferUsage(), DWORD(D3DUSAGE_DYNAMIC));
    const VertexBufferPtr& after = mesh->GetTangentBuffer(false);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->GetUsage(), DWORD(D3DUSAGE_DYNAMIC));
    ASSERT_EQ(after->GetSize(), contents.size());
    EXPECT_EQ(std::memcmp(after->GetData(false), contents.data(), contents.size()), 0);
}

TEST_F(MeshTangentTest, VerticesWithoutTheBumpSetGetNoTangents)
{
    scene_test::LogCapture log;
    auto object = Build({ { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 0, 0 }, { 0, 1, 0, 0, 0, 1, 0, 0 } },
        { 0, 1, 2 }, D3DFVF_XYZ | D3DFVF_NORMAL);
    Mesh* mesh = object->GetMesh(0);
    ASSERT_NE(mesh, nullptr);
    mesh->BuildTangents(false, false);
    EXPECT_TRUE(mesh->AreTangentsBuilt());
    EXPECT_FALSE(mesh->GetTangentBuffer(false));
    EXPECT_EQ(mesh->GetVertexCount32(), 3u);
    EXPECT_TRUE(log.Contains("gets no tangents"));
}

// The cache is written into the working folder, where a link may lie under
// either file's name: it pointed the write at any file of the user's. Each
// file replaces what lay there and leaves what a link points to as it was.
TEST_F(MeshTangentTest, WritingTheCacheNeverWritesThroughALink)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("tangent_links");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    std::filesystem::create_directory("Tangents");
    const std::vector<scene_test::PNT> panel = { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 },
        { 0, 1, 0, 0, 0, 1, 0, 1 }, { 1, 1, 0, 0, 0, 1, 1, 1 } };
    auto object = Build(panel, { 0, 3, 1, 0, 2, 3 });
    object->GetMesh(0)->BuildTangents(false, false);
    const std::string kept = "a file of the user's\n";
    for (const char* name : { "Tangents/Panel0.mend", "Tangents/Panel0.tbn" }) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all("Tangents");
        std::filesystem::create_directory("Tangents");
        std::ofstream("precious.txt", std::ios::binary) << kept;
        std::filesystem::create_symlink(folder / "precious.txt", name);
        object->GetMesh(0)->WriteTangentCache(false);
        std::ifstream in("precious.txt", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)));
    }
    EXPECT_GT(std::filesystem::file_size("Tangents/Panel0.tbn"), 0u);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

// The cache written after a build is what a later mesh of the same name
// reads from the "Tangents" folder of the working folder, once the switch is on.
TEST_F(MeshTangentTest, WrittenCacheIsReadBackThroughTheTangentsFolder)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("tangent_cache");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const std::vector<scene_test::PNT> panel
        = { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 2, 0, 0, 0, 0, 1, 0, 0 },
              { 0, 1, 0, 0, 0, 1, 0, 1 }, { 1, 1, 0, 0, 0, 1, 1, 1 }, { 2, 1, 0, 0, 0, 1, 0, 1 } };
    const std::vector<uint16_t> triangles = { 0, 4, 1, 0, 3, 4, 1, 5, 2, 1, 4, 5 };

    auto written = Build(panel, triangles);
    written->GetMesh(0)->WriteTangentCache(false); // nothing built yet: nothing written
    EXPECT_FALSE(std::filesystem::exists("Tangents/Panel0.mend"));
    written->GetMesh(0)->BuildTangents(false, false);
    written->GetMesh(0)->WriteTangentCache(false);
    ASSERT_EQ(std::filesystem::file_size("Tangents/Panel0.mend"), 4u + 4 * 8 + 4 + 4 * 12);
    ASSERT_EQ(std::filesystem::file_size("Tangents/Panel0.tbn"), 8u * 32);
    // Mark the cached tangents so that a read can be told from a new build.
    {
        std::fstream tbn("Tangents/Panel0.tbn", std::ios::in | std::ios::out | std::ios::binary);
        const float marker = 7.0f;
        tbn.write(reinterpret_cast<const char*>(&marker), 4);
    }

    auto generated = Build(panel, triangles);
    generated->GetMesh(0)->EnsureTangents(); // the switch is off: no file is read
    EXPECT_NE(static_cast<const float*>(generated->GetMesh(0)->GetTangentBuffer(false)->GetData(false))[0], 7.0f);

    Mesh::SetTangentCacheEnabled(true);
    auto cached = Build(panel, triangles);
    Mesh* mesh = cached->GetMesh(0);
    mesh->EnsureTangents();
    Mesh::SetTangentCacheEnabled(false);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(mesh->AreTangentsBuilt());
    EXPECT_EQ(mesh->GetVertexMapping(), written->GetMesh(0)->GetVertexMapping());
    EXPECT_EQ(mesh->GetVertexCount32(), 8u);
    ASSERT_TRUE(mesh->GetTangentBuffer(false));
    const auto* t = static_cast<const float*>(mesh->GetTangentBuffer(false)->GetData(false));
    EXPECT_EQ(t[0], 7.0f);
    EXPECT_EQ(
        std::memcmp(t + 1, static_cast<const float*>(written->GetMesh(0)->GetTangentBuffer(false)->GetData(false)) + 1,
            8 * 32 - 4),
        0);
    std::filesystem::remove_all(folder);
}

} // namespace
