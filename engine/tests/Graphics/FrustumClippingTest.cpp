/*
 * Checks the clipping of an indexed mesh against the view frustum on the CPU, from the decoding of
 * vertex formats and the extraction of planes up to whole meshes. The mesh tests share a fixture
 * whose camera sees a plain box, so the expected cuts can be worked out by hand. Load fills the
 * source buffers and hands them and the camera to the clipper; Clip must come after it, and
 * Indices and Vertices then read the clipped output back.
 */
#include "TestDevice.h"

#include <Engine/FrustumClipping.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct FvfCase {
    const char* name;
    DWORD fvf;
    TFvfOffsets expected;
};

class DecodeFvfTest : public ::testing::TestWithParam<FvfCase> { };

TEST_P(DecodeFvfTest, Offsets)
{
    const TFvfOffsets o = DecodeFvf(GetParam().fvf);
    // The comparison covers the whole struct at once and can't tell which field differs, so the
    // message prints them.
    EXPECT_EQ(std::memcmp(&o, &GetParam().expected, sizeof(o)), 0)
        << int(o.hasNormal) << " " << int(o.normalOffset) << " " << int(o.hasDiffuse) << " " << int(o.diffuseOffset)
        << " " << int(o.textureSetCount) << " " << int(o.textureOffset);
}

// Offsets add up the parts present: 0x2D2 has position (12 bytes), normal (12), diffuse (4) and
// specular (4), which puts the texture coordinates at 32. An absent part still gets the offset
// where it would start, as the normal's 12 in 0x42.
INSTANTIATE_TEST_SUITE_P(Codes, DecodeFvfTest,
    ::testing::Values(FvfCase { "XyzDiffuse", 0x42, { 0, 12, 1, 12, 0, 16 } },
        FvfCase { "XyzNormalTex1", 0x112, { 1, 12, 0, 24, 1, 24 } },
        FvfCase { "EverythingTex2", 0x2D2, { 1, 12, 1, 24, 2, 32 } }, FvfCase { "Xyz", 0x2, { 0, 12, 0, 12, 0, 12 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrustumPlanes, OrthographicBox)
{
    D3DXMATRIX ortho;
    D3DXMatrixOrthoLH(&ortho, 2, 2, 0, 10);
    float planes[6][4];
    ExtractFrustumPlanes(planes, ortho);
    // Plane equation at a point: zero on the plane, positive on the inner side, negative outside.
    auto side = [&](int p, float x, float y, float z) {
        return planes[p][0] * x + planes[p][1] * y + planes[p][2] * z + planes[p][3];
    };
    EXPECT_NEAR(side(0, -1, 0, 5), 0.0f, 1e-6f); // left at x = -1
    EXPECT_GT(side(0, 0, 0, 5), 0.0f);
    EXPECT_NEAR(side(1, 1, 0, 5), 0.0f, 1e-6f);
    EXPECT_NEAR(side(2, 0, 1, 5), 0.0f, 1e-6f); // top at y = 1
    EXPECT_NEAR(side(3, 0, -1, 5), 0.0f, 1e-6f);
    EXPECT_NEAR(side(4, 0, 0, 0), 0.0f, 1e-6f); // near at z = 0
    EXPECT_NEAR(side(5, 0, 0, 10), 0.0f, 1e-5f);
    EXPECT_LT(side(5, 0, 0, 11), 0.0f);
}

// The layout must match kFvf: 12 bytes of position, then one pair of texture coordinates, 20 bytes
// in all.
struct Vertex {
    float x, y, z, u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_TEX1;

class FrustumClippingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        // With an identity view the camera sits at the origin looking along +z, so world positions
        // can be compared with the box directly.
        D3DXMatrixIdentity(&view);
        D3DXMatrixOrthoLH(&projection, 2, 2, 0, 10); // x, y in [-1, 1], z in [0, 10]
        D3DXMatrixIdentity(&world);
    }
    void TearDown() override
    {
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
    }
    void Load(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices)
    {
        auto vb = CVertexBufferManager::GetInstance()->CreateBuffer(
            UINT(vertices.size() * sizeof(Vertex)), kFvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Mesh");
        auto ib = CIndexBufferManager::GetInstance()->CreateBuffer(
            UINT(indices.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Mesh");
        std::memcpy(vb->GetData(true), vertices.data(), vertices.size() * sizeof(Vertex));
        std::memcpy(ib->GetData(true), indices.data(), indices.size() * 2);
        clipping.Init(vb, ib);
        clipping.SetCamera(&view, &projection);
    }
    std::vector<uint16_t> Indices() const
    {
        // Only the first GetIndexCount() entries are copied, since the buffer has room for more
        // than the clipper wrote.
        const auto* data = static_cast<const uint16_t*>(clipping.GetIndexBuffer()->GetData(false));
        return std::vector<uint16_t>(data, data + clipping.GetIndexCount());
    }
    const Vertex* Vertices() const { return static_cast<const Vertex*>(clipping.GetVertexBuffer()->GetData(false)); }

    D3DXMATRIX view, projection, world;
    FrustumClipping clipping;
};

TEST_F(FrustumClippingTest, MeshInsideKeepsItsTriangles)
{
    Load({ { 0, 0, 5, 0, 0 }, { 0.5f, 0, 5, 1, 0 }, { 0, 0.5f, 5, 0, 1 }, { 0.5f, 0.5f, 5, 1, 1 } },
        { 0, 1, 2, 2, 1, 3 });
    clipping.Clip(world);
    EXPECT_EQ(Indices(), (std::vector<uint16_t> { 0, 1, 2, 2, 1, 3 }));
    EXPECT_EQ(clipping.GetVertexCount(), 4u);
    // Room is 1.5 times the source: 4 vertices give 6.
    EXPECT_EQ(clipping.GetVertexCapacity(), 6u);
}

TEST_F(FrustumClippingTest, MeshBehindTheCameraDrawsNothing)
{
    Load({ { 0, 0, -5, 0, 0 }, { 0.5f, 0, -5, 1, 0 }, { 0, 0.5f, -5, 0, 1 } }, { 0, 1, 2 });
    clipping.Clip(world);
    EXPECT_EQ(clipping.GetIndexCount(), 0u);
}

TEST_F(FrustumClippingTest, OneCornerOutsideMakesAQuadOfTwoTriangles)
{
    // Corner 1 lies past the right plane (x = 1).
    Load({ { 0, 0, 5, 0, 0 }, { 2, 0, 5, 1, 0 }, { 0, 0.5f, 5, 0, 1 }, { 0, 0, 5, 0, 0 }, { 0, 0, 5, 0, 0 },
             { 0, 0, 5, 0, 0 } },
        { 0, 1, 2, 3, 4, 5 }); // a second, degenerate triangle gives the room for the quad
    // Six source indices give room for nine: six for the quad and three for the degenerate
    // triangle. The first triangle alone would leave room for only four.
    clipping.Clip(world);
    EXPECT_EQ(clipping.GetVertexCount(), 8u); // two new vertices
    const std::vector<uint16_t> indices = Indices();
    ASSERT_EQ(indices.size(), 9u);
    EXPECT_EQ(indices[0], indices[3]); // a fan around p0
    const Vertex* v = Vertices();
    // The edge 0-1 is cut at x = 1, halfway: u halfway too.
    EXPECT_NEAR(v[6].x, 1.0f, 1e-5f);
    // Vertices 0 to 5 are the source's, so the first new one is 6. From x = 0 to x = 2 the cut at
    // 1 is half the edge, and u goes from 0 to 1.
    EXPECT_NEAR(v[6].u, 0.5f, 1e-5f);
    for (uint16_t i : indices)
        EXPECT_LE(v[i].x, 1.0f + 1e-5f);
}

TEST_F(FrustumClippingTest, ClippingStopsAtTheBufferCapacity)
{
    // Every triangle straddles two planes, so each needs new vertices; the
    // 1.5 x buffers run out long before the end and nothing is written past.
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    for (uint16_t t = 0; t < 50; ++t) {
        vertices.push_back({ -3, -3, 5, 0, 0 });
        vertices.push_back({ 3, -3, 5, 1, 0 });
        vertices.push_back({ 0, 3, 5, 0, 1 });
        // Triangles share no vertices: t = 49 uses 147 to 149, so 150 vertices and 150 indices
        // give room for 225 of each.
        indices.insert(indices.end(), { uint16_t(3 * t), uint16_t(3 * t + 1), uint16_t(3 * t + 2) });
    }
    Load(vertices, indices);
    clipping.Clip(world);
    EXPECT_LE(clipping.GetVertexCount(), clipping.GetVertexCapacity());
    EXPECT_LE(clipping.GetIndexCount(), clipping.GetIndexCapacity());
    // Without this check, a clipper that dropped the whole mesh would pass too.
    EXPECT_GT(clipping.GetIndexCount(), 0u);
    for (uint16_t i : Indices())
        EXPECT_LT(i, clipping.GetVertexCount());
}

TEST_F(FrustumClippingTest, ClipWithoutACameraDoesNothing)
{
    // A clipper of its own that never had Init or SetCamera called, so Clip has neither buffers
    // nor planes to work with.
    FrustumClipping empty;
    empty.Clip(world);
    EXPECT_EQ(empty.GetIndexCount(), 0u);
}

} // namespace
