/*
 * Checks skinning from the vertex layout up to whole objects. The vertex format decoder is held
 * against known offsets, and the SSE and scalar kernels against each other and against results
 * worked out by hand. The modifier tests then build a GeomObject from pack messages, set up a
 * SkeletalAnimationModifierSSE on it, add bones, move them and read the vertices back from the
 * buffer's CPU copy. Order matters there: the set-up comes before the bones are added, and the
 * timer must be set before each Apply that is meant to have an effect.
 */
#include "SceneTestSupport.h"

#include <Engine/GeomObject.h>
#include <Engine/Mesh.h>
#include <Engine/SkeletalAnimation.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using namespace scene_test;
using Skinning::SkinRecord;

struct LayoutCase {
    const char* name;
    uint32_t fvf;
    uint32_t size;
    // In bytes. An element that the format lacks gets the offset where it would have stood, which
    // is that of the next one: without colours, 0x112 has diffuse, specular and texture set 0 all
    // at 24.
    int32_t normalOffset, diffuseOffset, specularOffset;
    std::vector<int32_t> texOffsets;
    // In floats per set, unlike the offsets.
    std::vector<int32_t> texSizes;
};

class FvfLayout : public testing::TestWithParam<LayoutCase> { };

TEST_P(FvfLayout, Decodes)
{
    const LayoutCase& c = GetParam();
    FVFVertexLayout l(c.fvf);
    EXPECT_EQ(l.vertexSize, c.size);
    EXPECT_EQ(l.normalOffset, c.normalOffset);
    EXPECT_EQ(l.diffuseOffset, c.diffuseOffset);
    EXPECT_EQ(l.specularOffset, c.specularOffset);
    EXPECT_EQ(l.texCoordOffsets, c.texOffsets);
    EXPECT_EQ(l.texCoordSizes, c.texSizes);
}

// In PosDiffuseSpecularTex1 there is no normal, so normal and diffuse both give 12, followed by
// specular at 16 and the texture set at 20. MixedSizes uses the two size bits that each set has
// from bit 16 up, where 1 means three floats and 3 means one: 24 + 12 = 36 for set 1, and 36 + 4 =
// 40 in total.
INSTANTIATE_TEST_SUITE_P(Cases, FvfLayout,
    testing::Values(LayoutCase { "PosNormalTex1", 0x112, 32, 12, 24, 24, { 24 }, { 2 } },
        LayoutCase { "PosNormalTex2", 0x212, 40, 12, 24, 24, { 24, 32 }, { 2, 2 } },
        LayoutCase { "PosDiffuseSpecularTex1", 0x1C2, 28, 12, 12, 16, { 20 }, { 2 } },
        // Set 0 with three floats, set 1 with one.
        LayoutCase { "MixedSizes", 0x212 | (1u << 16) | (3u << 18), 40, 12, 24, 24, { 24, 36 }, { 3, 1 } }),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Random records and a random palette: the SSE kernel against the scalar one.
TEST(SkinningKernels, SseMatchesTheScalarReference)
{
    // 64 bytes is a record with one texture set, 80 one with 16 more bytes of texture data behind
    // it.
    for (uint32_t recordSize : { 64u, 80u }) {
        // Seeded inside the loop with a fixed number, so a failure can be repeated and both record
        // sizes start from the same sequence.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        std::uniform_int_distribution<int> bone(0, 29);
        // Odd, so a kernel that took vertices in groups would have a remainder to deal with.
        const uint32_t count = 997;
        Skinning::AlignedBytes records;
        records.Assign(size_t(count) * recordSize);
        std::vector<float> tangents(size_t(count) * 8);
        for (float& t : tangents)
            t = value(random);
        for (uint32_t v = 0; v < count; ++v) {
            SkinRecord r {};
            for (int c = 0; c < 3; ++c) {
                r.position[c] = value(random) * 10.0f;
                r.normal[c] = value(random);
            }
            r.position[3] = 1.0f;
            // Runs through 1, 2, 3 and 4 used bones in turn, so each count is covered many times.
            r.count = 1 + v % 4;
            float sum = 0.0f;
            for (uint32_t j = 0; j < 4; ++j) {
                r.indices[j] = j < r.count ? uint8_t(bone(random)) : 255;
                // The added 0.01 keeps used weights above zero, so the sum can be divided by;
                // unused slots get weight 0 and index 255.
                r.weights[j] = j < r.count ? std::fabs(value(random)) + 0.01f : 0.0f;
                sum += r.weights[j];
            }
            for (float& w : r.weights)
                w /= sum;
            // The vertex number travels in the texture coordinate, so an output written to the
            // wrong vertex shows.
            r.uv0[0] = float(v);
            r.uv0[1] = -float(v);
            std::memcpy(records.Get() + size_t(v) * recordSize, &r, sizeof r);
            if (recordSize == 80) {
                // Lies behind the 64 bytes of the record proper and must reach the output along
                // with the first texture set.
                float extra[4] = { 1.0f * v, 2.0f, 3.0f, 4.0f };
                std::memcpy(records.Get() + size_t(v) * recordSize + 64, extra, 16);
            }
        }
        std::vector<D3DXMATRIX> palette(Skinning::PaletteSize);
        for (auto& m : palette) {
            D3DXMATRIX rot, tr;
            D3DXMatrixRotationYawPitchRoll(&rot, value(random), value(random), value(random));
            D3DXMatrixTranslation(&tr, value(random), value(random), value(random));
            // With row vectors the left factor acts first: turn, then move.
            m = rot * tr;
        }
        // The output is the record without weights, count, indices and the fourth components of
        // position and normal: 64 - 32 = 32 and 80 - 32 = 48 bytes.
        const uint32_t stride = recordSize == 64 ? 32 : 48;
        std::vector<uint8_t> sse(size_t(count) * stride), scalar(size_t(count) * stride);
        std::vector<float> sseT(tangents.size()), scalarT(tangents.size());
        // Both kernels read the same records, palette and tangents but write to buffers of their
        // own. The tangent data holds eight floats for each vertex, a tangent and a binormal of
        // four.
        Skinning::SkinSSE(
            records.Get(), recordSize, count, palette.data(), sse.data(), stride, tangents.data(), sseT.data());
        Skinning::SkinScalar(
            records.Get(), recordSize, count, palette.data(), scalar.data(), stride, tangents.data(), scalarT.data());
        // Same operations in the same order: equal within a few float steps.
        for (size_t i = 0; i < sse.size() / 4; ++i) {
            float a, b;
            std::memcpy(&a, sse.data() + 4 * i, 4);
            std::memcpy(&b, scalar.data() + 4 * i, 4);
            // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5 at 0.5,
            // 2e-4 at 20. An assert, so that one wrong kernel stops at its first bad float instead
            // of printing thousands.
            ASSERT_NEAR(a, b, 1e-5f * std::fmax(1.0f, std::fabs(b))) << "record size " << recordSize << " float " << i;
        }
        for (size_t i = 0; i < sseT.size(); ++i)
            ASSERT_NEAR(sseT[i], scalarT[i], 1e-5f * std::fmax(1.0f, std::fabs(scalarT[i])));
    }
}

TEST(SkinningKernels, UsedWeightsAreRenormalisedAndZeroSumsKeepTheBindPose)
{
    // Indices (3, 7, 255, 255), weights (0.5, 0.3, 0.2, 0): the used weights sum to 0.8.
    SkinRecord records[2] {};
    // The count of 2 is what leaves the third weight of 0.2 out of the sum, not the index 255
    // beside it in the data alone; both describe the slot as unused here.
    records[0] = SkinRecord { { 1, 2, 3, 1 }, { 0, 0, 1, 0 }, { 0.5f, 0.3f, 0.2f, 0.0f }, { 0.25f, 0.75f }, 2,
        { 3, 7, 255, 255 } };
    // One used bone with weight 0, while the 0.5 and 0.5 lie in slots past the count. The used sum
    // is zero, so dividing by it is impossible and the vertex must come out as it went in.
    records[1]
        = SkinRecord { { 4, 5, 6, 1 }, { 1, 0, 0, 0 }, { 0.0f, 0.5f, 0.5f, 0.0f }, { 0, 0 }, 1, { 3, 255, 255, 255 } };
    std::vector<D3DXMATRIX> palette(Skinning::PaletteSize);
    for (auto& m : palette)
        D3DXMatrixIdentity(&m);
    D3DXMatrixTranslation(&palette[3], 10, 0, 0);
    D3DXMatrixTranslation(&palette[7], 0, 10, 0);
    // The list compiles because both kernels have the same signature, which also lets the
    // modifier's data be fed to either.
    for (auto kernel : { &Skinning::SkinSSE, &Skinning::SkinScalar }) {
        // Each output vertex is eight floats: position at 0 to 2, normal at 3 to 5, texture
        // coordinate at 6 and 7.
        float out[2][8] = {};
        // Null for both tangent pointers is how a mesh without a tangent stream is passed.
        kernel(reinterpret_cast<const uint8_t*>(records), 64, 2, palette.data(), reinterpret_cast<uint8_t*>(out), 32,
            nullptr, nullptr);
        // (0.5 (p + 10x) + 0.3 (p + 10y)) / 0.8
        EXPECT_NEAR(out[0][0], 1 + 10 * 0.5f / 0.8f, 1e-5f);
        // Worked out, x is 1 + 5 / 0.8 = 7.25 and y is 2 + 3 / 0.8 = 5.75. Without the division by
        // 0.8 the position itself would shrink towards the origin.
        EXPECT_NEAR(out[0][1], 2 + 10 * 0.3f / 0.8f, 1e-5f);
        EXPECT_NEAR(out[0][2], 3.0f, 1e-5f);
        // The normal (0, 0, 1) is blended with 0.5 + 0.3 and left at that length.
        EXPECT_NEAR(out[0][5], 0.8f, 1e-6f); // normals are not renormalised
        EXPECT_EQ(out[0][6], 0.25f);
        EXPECT_EQ(out[0][7], 0.75f);
        EXPECT_EQ(out[1][0], 4.0f);
        EXPECT_EQ(out[1][1], 5.0f);
        EXPECT_EQ(out[1][2], 6.0f);
        EXPECT_EQ(out[1][3], 1.0f);
    }
}

// Adds builders for skinned objects to the scene fixture, whose device and managers the meshes and
// modifiers run against.
class SkeletalModifierTest : public SceneTest {
protected:
    // Copied into the pack as raw bytes, so its 48 bytes must agree with format 0x111C: position,
    // three weights, four bone indices, normal, texture coordinate.
    struct Skinned {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz, u, v;
    };

    std::unique_ptr<GeomObject> Build(const std::vector<Skinned>& vertices, int bones, uint32_t fvf = 0x111C)
    {
        return BuildMeshes({ SkinnedMesh(vertices, bones, fvf) });
    }

    // Puts the meshes in the given order into a single mesh frame, so GetMesh(i) on the object is
    // the i-th one passed in. The name Pilot turns up again in the log lines the tests expect.
    static std::unique_ptr<GeomObject> BuildMeshes(const std::vector<ScenePack::Mesh>& meshes)
    {
        ScenePack::GeomObject g;
        SetObject(g.mutable_object(), "Pilot");
        auto* frame = g.add_meshframe();
        for (const ScenePack::Mesh& m : meshes)
            *frame->add_mesh() = m;
        return std::make_unique<GeomObject>(g, nullptr);
    }

    // The index list is one triangle over the first three vertices however many there are, so pass
    // at least three. Zero bones gives a mesh whose vertices carry weights but which lists no
    // bone.
    static ScenePack::Mesh SkinnedMesh(const std::vector<Skinned>& vertices, int bones, uint32_t fvf = 0x111C)
    {
        ScenePack::Mesh m;
        m.set_vertexformat(fvf);
        m.set_numvertices(uint32_t(vertices.size()));
        std::string bytes(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Skinned));
        // The struct has room for one texture set, so the second is spliced in behind each vertex,
        // which grows from 48 to 56 bytes. It holds (0.5, i), so that a reader can tell which
        // vertex it came from.
        if (fvf == 0x121C) { // a second texture set after each vertex
            std::string wide;
            for (size_t i = 0; i < vertices.size(); ++i) {
                wide += bytes.substr(i * sizeof(Skinned), sizeof(Skinned));
                float extra[2] = { 0.5f, float(i) };
                wide.append(reinterpret_cast<const char*>(extra), 8);
            }
            bytes = wide;
        }
        m.set_vertices(bytes);
        m.set_numindices(3);
        const uint16_t idx[3] = { 0, 1, 2 };
        m.set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
        for (int b = 0; b < bones; ++b) {
            auto* bone = m.add_bone();
            bone->set_name("Bone" + std::to_string(b));
            bone->set_index(b);
        }
        return m;
    }

    // Vertex 0 follows bone 0, vertex 2 follows bone 1, and vertex 1 is shared half and half, so
    // moving one bone shows no effect, a full one and a blend. The texture coordinates equal x and
    // y, which fixes the direction of the tangents.
    static std::vector<Skinned> Triangle()
    {
        return { { 0, 0, 0, 1, 0, 0, { 0, 255, 255, 255 }, 0, 0, 1, 0, 0 },
            { 1, 0, 0, 0.5f, 0.5f, 0, { 0, 1, 255, 255 }, 0, 0, 1, 1, 0 },
            { 0, 1, 0, 1, 0, 0, { 1, 255, 255, 255 }, 0, 0, 1, 0, 1 } };
    }

    // Uses the mesh's present stride, since the set-up may widen the vertices, and relies on the
    // position being the first element of each.
    static D3DXVECTOR3 Position(Mesh* mesh, uint32_t v)
    {
        D3DXVECTOR3 p;
        auto* data = static_cast<uint8_t*>(mesh->GetManagedVertexBuffer()->GetData(false));
        std::memcpy(&p, data + size_t(v) * mesh->GetStride(), 12);
        return p;
    }
};

TEST_F(SkeletalModifierTest, FollowsItsBonesOncePerClockAdvance)
{
    auto object = Build(Triangle(), 2);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 0, 0, 5);
    // Set before the set-up, which has to take it into the vertices: the checks below find the 5
    // in the positions and the object's own matrix at identity.
    object->SetWorldMatrix(world);
    Object bone0("Bone0"), bone1("Bone1");
    SkeletalAnimationModifierSSE modifier(nullptr);
    scene_test::LogCapture logged;
    modifier.SetUp(object.get());
    EXPECT_TRUE(logged.Contains("Error: can't find bone object Bone0\n"));
    // Bones are added while their matrices are identity. Moving them afterwards is what displaces
    // the vertices.
    modifier.AddBone(&bone0, 0);
    modifier.AddBone(&bone1, 1);
    // The same index a second time is refused with a log line, and the bone count stays at 2.
    modifier.AddBone(&bone1, 1);
    EXPECT_TRUE(logged.Contains("Error: bone Bone1 with index 1 is already present!\n"));
    EXPECT_EQ(modifier.GetBoneCount(), 2);

    // Bones unchanged: every vertex sits at its set-up world position.
    modifier.GetTimer().SetTime(0.02f);
    modifier.Apply(object.get());
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The skinned vertices are in world space, so the object must not apply its own matrix to them
    // a second time.
    EXPECT_EQ(object->GetWorldMatrix(), identity);
    Mesh* mesh = object->GetMesh(0);
    EXPECT_EQ(Position(mesh, 1), D3DXVECTOR3(1, 0, 5));

    // Bone 1 moves up by 2: the shared vertex moves half as far.
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 0, 2, 0);
    bone1.SetWorldMatrix(moved);
    modifier.Apply(object.get()); // the clock has not advanced
    EXPECT_EQ(Position(mesh, 1), D3DXVECTOR3(1, 0, 5));
    modifier.GetTimer().SetTime(0.02f);
    modifier.Apply(object.get());
    // Half of bone 0 at rest and half of bone 1 moved by 2 give 0.5 * 0 + 0.5 * 2 = 1. Vertex 2
    // hangs on bone 1 alone and goes from 1 to 3.
    EXPECT_NEAR(Position(mesh, 1).y, 1.0f, 1e-6f);
    EXPECT_NEAR(Position(mesh, 2).y, 3.0f, 1e-6f);
    EXPECT_NEAR(Position(mesh, 0).y, 0.0f, 1e-6f);

    // Switched off, nothing happens at all.
    SkeletalAnimationModifierSSE::SetSkinningEnabled(false);
    bone1.SetWorldMatrix(identity);
    modifier.GetTimer().SetTime(0.02f);
    modifier.Apply(object.get());
    SkeletalAnimationModifierSSE::SetSkinningEnabled(true);
    // Bone 1 is back at identity, so a skinning pass would have brought this vertex back to 1.
    // Still finding 3 shows that Apply did nothing.
    EXPECT_NEAR(Position(mesh, 2).y, 3.0f, 1e-6f);
}

// A pack's mesh past 65,535 vertices is kept (its 16-bit indices reach the
// first 65,536): every vertex follows its bones, not only those of the
// count's low 16 bits (a mesh of 65,536 vertices was not skinned at all,
// one of 70,000 only in its first 4,464, the rest drawn where they lay).
TEST_F(SkeletalModifierTest, MeshesPast65535VerticesAreSkinnedWhole)
{
    for (const size_t count : { size_t(65536), size_t(70000) }) {
        SCOPED_TRACE(count);
        // All vertices hang on bone 0, and each gets its own number as x below. A float holds
        // whole numbers of this size exactly, so the positions can be compared for equality.
        std::vector<Skinned> vertices(count, Skinned { 0, 0, 0, 1, 0, 0, { 0, 255, 255, 255 }, 0, 0, 1, 0, 0 });
        for (size_t i = 0; i < count; ++i)
            vertices[i].x = float(i);
        auto object = Build(vertices, 1);
        Object bone("Bone0");
        SkeletalAnimationModifierSSE modifier(nullptr);
        modifier.SetUp(object.get());
        modifier.AddBone(&bone, 0);
        D3DXMATRIX moved;
        D3DXMatrixTranslation(&moved, 0, 2, 0);
        bone.SetWorldMatrix(moved);
        modifier.GetTimer().SetTime(0.02f);
        modifier.Apply(object.get());
        Mesh* mesh = object->GetMesh(0);
        // Asserted before any vertex is read, because Position does not check its index against
        // the buffer's size.
        ASSERT_EQ(mesh->GetVertexCount32(), count);
        // Looks at both ends and at both sides of the two places where a 16-bit count would
        // matter: 70000 - 65536 = 4464, and 65535 is the last number that fits in 16 bits.
        for (const uint32_t v : { 0u, 4463u, 4464u, 65535u, uint32_t(count - 1) })
            EXPECT_EQ(Position(mesh, v), D3DXVECTOR3(float(v), 2, 0)) << v;
    }
}

// A mesh with a tangent stream: the tangent kernel turns tangent and
// binormal with the same blended bone matrices, in the stream's CPU copy.
TEST_F(SkeletalModifierTest, TangentFramesTurnWithTheBones)
{
    auto object = Build(Triangle(), 2);
    Mesh* mesh = object->GetMesh(0);
    // Built before the modifier's set-up, which then picks up the stream; the size check on the
    // skin mesh's tangents below confirms it.
    mesh->BuildTangents(false, false);
    const VertexBufferPtr& stream = mesh->GetTangentBuffer(false);
    ASSERT_TRUE(stream);
    ASSERT_EQ(mesh->GetVertexCount32(), 3u);
    // One vertex takes eight floats in the stream: half 0 is the tangent, half 1 the binormal.
    auto frame = [&](uint32_t v, int half) {
        const auto* f = static_cast<const float*>(stream->GetData(false)) + v * 8 + half * 4;
        return D3DXVECTOR4(f[0], f[1], f[2], f[3]);
    };
    // Copied out beforehand, since Apply writes the turned frames over the stream's CPU copy.
    D3DXVECTOR4 bind[3][2];
    for (uint32_t v = 0; v < 3; ++v)
        for (int h = 0; h < 2; ++h)
            bind[v][h] = frame(v, h);
    EXPECT_NEAR(bind[0][0].x, 1.0f, 1e-5f); // u runs along x

    Object bone0("Bone0"), bone1("Bone1");
    SkeletalAnimationModifierSSE modifier(nullptr);
    modifier.SetUp(object.get());
    // Two vectors of four floats make 32 bytes for each of the three vertices.
    ASSERT_EQ(modifier.GetSkinMesh(0).tangents.size, 3u * 32);
    modifier.AddBone(&bone0, 0);
    modifier.AddBone(&bone1, 1);

    // Both bones turn a quarter about z: every frame turns with them.
    D3DXMATRIX turn;
    // Both bones get the same matrix, so the blend weights drop out and the shared vertex turns by
    // the full angle too. A tangent of (1, 0, 0) becomes (0, 1, 0).
    D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
    bone0.SetWorldMatrix(turn);
    bone1.SetWorldMatrix(turn);
    modifier.GetTimer().SetTime(0.02f);
    modifier.Apply(object.get());
    for (uint32_t v = 0; v < 3; ++v)
        for (int h = 0; h < 2; ++h) {
            SCOPED_TRACE("vertex " + std::to_string(v) + (h ? " binormal" : " tangent"));
            D3DXVECTOR3 expected;
            const D3DXVECTOR3 axis(bind[v][h].x, bind[v][h].y, bind[v][h].z);
            // Transforms a direction, so a translation in the matrix would have no influence; the
            // expected value comes from the saved frame and not from the stream.
            D3DXVec3TransformNormal(&expected, &axis, &turn);
            const D3DXVECTOR4 got = frame(v, h);
            EXPECT_NEAR(got.x, expected.x, 1e-5f);
            EXPECT_NEAR(got.y, expected.y, 1e-5f);
            EXPECT_NEAR(got.z, expected.z, 1e-5f);
            EXPECT_EQ(got.w, 0.0f);
        }
}

TEST_F(SkeletalModifierTest, TwoTextureSetsBecomeThree)
{
    auto object = Build(Triangle(), 2, 0x121C);
    Mesh* mesh = object->GetMesh(0);
    // The pack's 56 bytes are down to 40 before the set-up: the weights and bone indices, 16 bytes
    // together, are not part of the mesh's own vertices.
    ASSERT_EQ(mesh->GetStride(), 40u);
    SkeletalAnimationModifierSSE modifier(nullptr);
    modifier.SetUp(object.get());
    // Position, normal and three texture sets: 0x002 | 0x010 | 0x300, with a stride of 12 + 12 + 3
    // * 8 = 48. That is the output stride the kernels use with 80-byte records.
    EXPECT_EQ(mesh->GetFvf(), 0x312u);
    EXPECT_EQ(mesh->GetStride(), 48u);
    ASSERT_EQ(modifier.GetSkinMeshCount(), 1u);
    EXPECT_EQ(modifier.GetSkinMesh(0).stride, 80);
    float third[2];
    // Vertex 1 starts at 48 and its third set lies 40 bytes in. Nothing in the pack fills this
    // set, so it has to be zero.
    std::memcpy(third, mesh->GetVertexData().data() + 48 + 40, 8);
    EXPECT_EQ(third[0], 0.0f);
    float second[2];
    // The second set, 32 bytes in, must survive the widening: its second value is the vertex
    // number that SkinnedMesh stored, here 1.
    std::memcpy(second, mesh->GetVertexData().data() + 48 + 32, 8);
    EXPECT_EQ(second[1], 1.0f);
}

TEST_F(SkeletalModifierTest, UnsuitableMeshesStayUnskinned)
{
    // One capture serves both blocks, so the two error texts have to differ for each check to mean
    // something.
    scene_test::LogCapture logged;
    {
        auto object = Build(Triangle(), 0);
        SkeletalAnimationModifierSSE modifier(nullptr);
        modifier.SetUp(object.get());
        EXPECT_TRUE(logged.Contains("Error: mesh 0 of object Pilot doesn't contain bones!\n"));
        EXPECT_EQ(modifier.GetSkinMeshCount(), 0u);
    }
    {
        auto vertices = Triangle();
        // The indices become 255, 1, 255, 255. A count of used slots from the front would not
        // reach bone 1, so the mesh is turned down as a whole instead of being skinned wrongly.
        vertices[1].idx[0] = 255; // an unused slot before a used one
        auto object = Build(vertices, 2);
        SkeletalAnimationModifierSSE modifier(nullptr);
        modifier.SetUp(object.get());
        EXPECT_TRUE(logged.Contains("Error: mesh 0 of object Pilot is not skinned"));
        EXPECT_EQ(modifier.GetSkinMeshCount(), 0u);
    }
}

// An object whose first mesh cannot be skinned and whose second can: the
// second follows its bones, the first keeps its vertices, and the set-up (with
// its log line) happens once, not at every frame.
struct UnskinnedFirstCase {
    const char* name;
    // Matched as a piece of the log, so it may be a whole line or just the beginning of one.
    const char* logged;
    int bones; // of the first mesh
    bool unusedSlotFirst; // a vertex of the first mesh has an unused bone slot before a used one
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in testing::Test a second
// time, next to the one that the fixture already derives from.
class SkeletalUnskinnedFirst : public SkeletalModifierTest, public testing::WithParamInterface<UnskinnedFirstCase> { };

TEST_P(SkeletalUnskinnedFirst, TheSkinnedMeshFollowsItsBonesAndTheSetUpStays)
{
    const UnskinnedFirstCase& c = GetParam();
    // Four vertices, where the skinned mesh has three.
    std::vector<Skinned> first = Triangle();
    // With equal vertex counts, using the wrong mesh's data could go unnoticed; with four against
    // three, sizes and contents differ.
    first.push_back({ 0, 0, 1, 1, 0, 0, { 0, 255, 255, 255 }, 0, 0, 1, 0, 0 });
    if (c.unusedSlotFirst)
        first[1].idx[0] = 255;
    // The second mesh is fit for skinning in both cases, so the outcome there must not depend on
    // why the first was turned down.
    auto object = BuildMeshes({ SkinnedMesh(first, c.bones), SkinnedMesh(Triangle(), 2) });
    ASSERT_EQ(object->GetMeshCount(), 2u);
    Object bone0("Bone0"), bone1("Bone1");
    SkeletalAnimationModifierSSE modifier(nullptr);
    scene_test::LogCapture logged;
    modifier.SetUp(object.get());
    modifier.AddBone(&bone0, 0);
    modifier.AddBone(&bone1, 1);
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 0, 2, 0);
    bone1.SetWorldMatrix(moved);
    // Several frames, because a modifier that took the unskinned mesh for a sign of a missing
    // set-up would repeat it at each Apply, and log again.
    for (int frame = 0; frame < 5; ++frame) {
        modifier.GetTimer().SetTime(0.02f);
        modifier.Apply(object.get());
    }
    EXPECT_EQ(logged.Count(c.logged), 1u);
    // Set up again, the bones added after the set-up would be gone.
    EXPECT_EQ(modifier.GetBoneCount(), 2);
    Mesh* skinned = object->GetMesh(1);
    // The same numbers as for an object with one mesh: 1 + 2 = 3 for the vertex on bone 1, and 0.5
    // * 2 = 1 for the shared one.
    EXPECT_NEAR(Position(skinned, 2).y, 3.0f, 1e-6f);
    EXPECT_NEAR(Position(skinned, 1).y, 1.0f, 1e-6f);
    Mesh* unskinned = object->GetMesh(0);
    for (uint32_t v = 0; v < 4; ++v) {
        SCOPED_TRACE("vertex " + std::to_string(v));
        // Exactly the values from the pack. A mix-up between the object's mesh index and the
        // modifier's own list of skinned meshes would put moved vertices here.
        EXPECT_EQ(Position(unskinned, v), D3DXVECTOR3(first[v].x, first[v].y, first[v].z));
    }
}

// One case for each way a mesh is turned down. The first has no bones listed; the second has two,
// but a vertex whose first slot is unused.
INSTANTIATE_TEST_SUITE_P(Cases, SkeletalUnskinnedFirst,
    testing::Values(
        UnskinnedFirstCase { "NoBones", "Error: mesh 0 of object Pilot doesn't contain bones!\n", 0, false },
        UnskinnedFirstCase { "UnusedSlotFirst", "Error: mesh 0 of object Pilot is not skinned", 2, true }),
    [](const testing::TestParamInfo<UnskinnedFirstCase>& info) { return std::string(info.param.name); });

} // namespace
