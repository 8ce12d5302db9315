/*
 * Checks the byte counts kept for video memory: single surface levels, whole mip chains and cube
 * maps, the running totals of the device state manager and the resource manager, and vertex sizes
 * worked out from FVF flags. Buffer totals rise on creation and fall when the caller reports the
 * release, while the total for created textures stays up after the textures are gone. The tests
 * compare exact sums, so a change to the estimate of one format also moves the totals built on it.
 */
#include "TestDevice.h"

#include <Engine/DeviceStateManager.h>

#include <gtest/gtest.h>

namespace {

class VideoMemoryTest : public TestDeviceTest { };

struct LevelCase {
    const char* name;
    UINT width, height;
    D3DFORMAT format;
    UINT bytes;
};

class LevelSizeTest : public ::testing::TestWithParam<LevelCase> { };

TEST_P(LevelSizeTest, Estimate)
{
    const LevelCase& c = GetParam();
    EXPECT_EQ(GetSurfaceLevelMemorySize(c.width, c.height, c.format), c.bytes);
}

// Plain formats are width x height x bytes per texel: 16 x 8 x 4 = 512. Compressed ones go by 4 x
// 4 blocks, 8 bytes each for DXT1 and 16 for DXT5, so 8 x 8 DXT5 is 4 x 16 = 64 and a 2 x 2 DXT1
// level counts 0. D16, D32 and A8 are expected to count nothing, while D24S8 counts 4 bytes a
// texel.
INSTANTIATE_TEST_SUITE_P(Formats, LevelSizeTest,
    ::testing::Values(LevelCase { "Argb", 16, 8, D3DFMT_A8R8G8B8, 512 },
        LevelCase { "R5G6B5", 16, 8, D3DFMT_R5G6B5, 256 }, LevelCase { "R16F", 4, 4, D3DFMT_R16F, 32 },
        LevelCase { "G16R16F", 4, 4, D3DFMT_G16R16F, 64 }, LevelCase { "Dxt1Tiny", 2, 2, D3DFMT_DXT1, 0 },
        LevelCase { "Dxt1Block", 4, 4, D3DFMT_DXT1, 8 }, LevelCase { "Dxt5", 8, 8, D3DFMT_DXT5, 64 },
        LevelCase { "D16CountsNothing", 64, 64, D3DFMT_D16, 0 },
        LevelCase { "D32CountsNothing", 64, 64, D3DFMT_D32, 0 }, LevelCase { "D24S8", 64, 32, D3DFMT_D24S8, 8192 },
        LevelCase { "A8Unknown", 64, 64, D3DFMT_A8, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoMemoryTest, FullMipChainsAndCubes)
{
    // Zero levels ask for the full chain, 256 down to 1, which is nine levels. Their texels add up
    // to 87381, times 4 bytes is 349524; a cube has six such chains.
    MemoryTexture<d3d9_fakes::Texture> texture(256, 256, 0, D3DFMT_A8R8G8B8, 0);
    ASSERT_EQ(texture.GetLevelCount(), 9u);
    EXPECT_EQ(GetTextureMemorySize(&texture), 349524u);
    MemoryTexture<d3d9_fakes::CubeTexture> cube(256, 256, 0, D3DFMT_A8R8G8B8, 0);
    EXPECT_EQ(GetCubeTextureMemorySize(&cube), 2097144u);
    EXPECT_EQ(GetTextureMemorySize(nullptr), 0u);
    EXPECT_EQ(GetCubeTextureMemorySize(nullptr), 0u);
}

TEST_F(VideoMemoryTest, TrackedBuffersAddAndRelease)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(manager->CreateTrackedVertexBuffer(4096, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb), D3D_OK);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(manager->CreateTrackedIndexBuffer(1000, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
    EXPECT_EQ(manager->GetVertexBufferMemory(), 4096u);
    EXPECT_EQ(manager->GetIndexBufferMemory(), 1000u);
    EXPECT_EQ(manager->GetTotalVideoMemory(), 5096u);
    // Releasing the buffer object is not what lowers the total. The caller reports the size
    // separately, and it must be the size given at creation.
    vb->Release();
    ib->Release();
    manager->ReleaseVertexBufferMemory(4096);
    manager->ReleaseIndexBufferMemory(1000);
    EXPECT_EQ(manager->GetVertexBufferMemory(), 0u);
    EXPECT_EQ(manager->GetIndexBufferMemory(), 0u);
    EXPECT_EQ(manager->GetTotalVideoMemory(), 0u);
}

TEST_F(VideoMemoryTest, CreatedTexturesCountAndNeverShrink)
{
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(manager->CreateRenderTargetTexture(64, 32, D3DFMT_A8R8G8B8, &target), D3D_OK);
    const DeviceCall* call = device.Last("CreateTexture");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(
        call->args, (std::vector<uint64_t> { 64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT }));
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(manager->CreateDepthStencilSurface(64, 32, D3DFMT_D24S8, &depth), D3D_OK);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(manager->CreateCubeTexture(16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
    // The target and the depth surface take 8192 bytes each, and the cube's six faces of 1024
    // bytes add 6144, 22528 in all.
    const DWORD expected = 64 * 32 * 4 + 64 * 32 * 4 + 6 * 16 * 16 * 4;
    EXPECT_EQ(manager->GetCreatedTextureMemory(), expected);
    target->Release();
    depth->Release();
    cube->Release();
    EXPECT_EQ(manager->GetCreatedTextureMemory(), expected);
    EXPECT_EQ(manager->GetTotalVideoMemory(), expected);
}

TEST_F(VideoMemoryTest, FailedCreationChangesNoCounter)
{
    // Makes the device refuse creation. The totals may change only after a successful call, and
    // the out pointer must stay null.
    device.createResult = D3DERR_OUTOFVIDEOMEMORY;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(manager->CreateTrackedVertexBuffer(4096, 0, 0, D3DPOOL_DEFAULT, &vb), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(manager->CreateRenderTargetTexture(64, 64, D3DFMT_A8R8G8B8, &texture), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(manager->GetTotalVideoMemory(), 0u);
    EXPECT_EQ(vb, nullptr);
}

TEST(ResourceManager, AddsTexturesAndRejectsOtherResources)
{
    CResourceManager* resources = CResourceManager::GetInstance();
    // The resource manager is a shared instance that may already hold textures from other tests,
    // so only the growth is compared.
    const DWORD before = resources->GetTextureMemory();
    auto* texture = new MemoryTexture<d3d9_fakes::Texture>(8, 8, 1, D3DFMT_A8R8G8B8, 0);
    auto* cube = new MemoryTexture<d3d9_fakes::CubeTexture>(4, 4, 1, D3DFMT_R5G6B5, 0);
    resources->AddTexture("a", texture);
    resources->AddTexture("b", cube);
    // The texture adds 8 x 8 x 4 = 256 bytes, and the cube six faces of 4 x 4 x 2 = 32.
    EXPECT_EQ(resources->GetTextureMemory(), before + 256 + 6 * 32);
    LogCapture log;
    auto* volume = new MemoryTexture<d3d9_fakes::Texture>(8, 8, 1, D3DFMT_A8R8G8B8, 0);
    // An ordinary 2D fake that reports another resource type, which is enough to take the
    // rejecting path. The total must stay put and the log must name type 4.
    volume->resourceType = D3DRTYPE_VOLUMETEXTURE;
    resources->AddTexture("c", volume);
    EXPECT_EQ(resources->GetTextureMemory(), before + 256 + 6 * 32);
    EXPECT_TRUE(log.Contains("CResourceManager: unknown texture type: 4\n"));
    texture->Release();
    cube->Release();
    volume->Release();
}

struct FvfCase {
    const char* name;
    DWORD fvf;
    UINT size;
};

class FvfSizeTest : public ::testing::TestWithParam<FvfCase> { };

TEST_P(FvfSizeTest, Size)
{
    EXPECT_EQ(GetFVFVertexSize(GetParam().fvf), GetParam().size);
}

// Sizes are sums of the parts. XYZRHW 16, diffuse 4 and one pair of coordinates 8 make 28. Texture
// coordinates are two floats unless a size flag says otherwise, so the set of three gives 12 + 12
// = 24. XYZB3 adds three blend weights to the position: 24, plus 4 each for specular and point
// size, is 32.
INSTANTIATE_TEST_SUITE_P(Formats, FvfSizeTest,
    ::testing::Values(FvfCase { "Xyz", D3DFVF_XYZ, 12 },
        FvfCase { "XyzrhwDiffuseTex1", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28 },
        FvfCase { "XyzNormalTex2", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, 40 },
        FvfCase { "XyzTex1Size3", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0), 24 },
        FvfCase { "XyzB3SpecularPsize", D3DFVF_XYZB3 | D3DFVF_SPECULAR | D3DFVF_PSIZE, 32 }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
