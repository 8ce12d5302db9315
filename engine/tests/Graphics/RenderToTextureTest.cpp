/*
 * Exercises the engine's offscreen render targets on a device that records its calls, after a few
 * checks of pure helpers for sizes and format names. The target tests read results from three
 * places: the target's own getters, the recorded device calls and the captured log text. Depth
 * surfaces sit in a cache shared by all targets, so several tests end by proving that it is empty
 * again. A device reset works only once default-pool resources are gone, which is why release
 * order and lazy re-creation get tests of their own.
 */
#include "TestDevice.h"

#include <Engine/BufferManager.h>
#include <Engine/RenderToTexture.h>

#include <d3d9/recording_device.h>
#include <d3d9/test_hooks.h>

#include <gtest/gtest.h>

namespace {

// One input and the three answers expected for it; `name` becomes the suffix of the test's name.
struct PowerCase {
    const char* name;
    UINT n, nearest, previous;
    bool isPower;
};

class PowerOfTwoTest : public ::testing::TestWithParam<PowerCase> { };

TEST_P(PowerOfTwoTest, Functions)
{
    const PowerCase& c = GetParam();
    EXPECT_EQ(NearestPowerOfTwo(c.n), c.nearest);
    EXPECT_EQ(PreviousPowerOfTwo(c.n), c.previous);
    EXPECT_EQ(IsPowerOfTwo(c.n), c.isPower);
}

// 1366 lies 342 above 1024 and 682 below 2048, so it goes down; 1500 is nearer to 2048 and goes
// up. 768 is exactly halfway between 512 and 1024, and the tie goes up. A power of two, 1
// included, is its own nearest and previous value.
INSTANTIATE_TEST_SUITE_P(Sizes, PowerOfTwoTest,
    ::testing::Values(PowerCase { "Width1366", 1366, 1024, 1024, false },
        PowerCase { "Width1500", 1500, 2048, 1024, false }, PowerCase { "Height768", 768, 1024, 512, false },
        PowerCase { "Exact512", 512, 512, 512, true }, PowerCase { "One", 1, 1, 1, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatNames, KnownAndUnknown)
{
    EXPECT_EQ(GetD3DFormatName(D3DFMT_A8R8G8B8), "D3DFMT_A8R8G8B8");
    EXPECT_EQ(GetD3DFormatName(D3DFMT_DXT5), "D3DFMT_DXT5");
    EXPECT_EQ(GetD3DFormatName(D3DFMT_D24S8), "D3DFMT_D24S8");
    EXPECT_EQ(GetD3DFormatName(D3DFORMAT(12345)), "UNKNOWN FORMAT");
}

// Neither side of this back buffer is a power of two, so a target that rounded its size would show
// it.
class RenderTargetTest : public RecordingDeviceTest<::testing::Test, 1366, 768> { };

TEST_F(RenderTargetTest, BackBufferSizeWithoutPowerOfTwoRestriction)
{
    CRenderToTexture target;
    // A size of 0 x 0 asks for the back buffer's size.
    ASSERT_EQ(target.Initialize(device, false, 0, 0), S_OK);
    EXPECT_TRUE(target.IsValid());
    EXPECT_EQ(target.GetWidth(), 1366u);
    EXPECT_EQ(target.GetHeight(), 768u);
    D3DSURFACE_DESC desc {};
    target.GetTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, DWORD(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    // 4,196,352 bytes: one level at four bytes a pixel. The fixture installs a new state manager
    // for each test, so no other texture is in the sum.
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetCreatedTextureMemory(), 1366u * 768u * 4u);
    EXPECT_EQ(target.GetDepthBuffer(), nullptr);
}

TEST_F(RenderTargetTest, DepthSurfacesOfEqualSizeAreShared)
{
    LogCapture capture;
    CRenderToTexture a, b;
    ASSERT_EQ(a.Initialize(device, true, 256, 256), S_OK);
    ASSERT_EQ(b.Initialize(device, true, 256, 256), S_OK);
    EXPECT_EQ(a.GetDepthBuffer(), b.GetDepthBuffer());
    EXPECT_TRUE(capture.Contains("found in cache\n"));
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);
    // A different size must not be served from the cached 256 x 256 surface.
    CRenderToTexture c;
    ASSERT_EQ(c.Initialize(device, true, 128, 128), S_OK);
    EXPECT_NE(c.GetDepthBuffer(), a.GetDepthBuffer());
    a.OnLostDevice();
    b.OnLostDevice();
    c.OnLostDevice();
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
}

TEST_F(RenderTargetTest, LastTargetGoneTakesItsDepthSurfaceOutOfTheCache)
{
    {
        CRenderToTexture a, b;
        ASSERT_EQ(a.Initialize(device, true, 64, 64), S_OK);
        ASSERT_EQ(b.Initialize(device, true, 64, 64), S_OK);
        // Giving up one of two users must leave the shared surface cached; the entry goes when the
        // scope ends and `b` is destroyed.
        a.ReleaseResources();
        EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u); // b still uses it
    }
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
    // Nothing of the default pool is left to block a reset.
    EXPECT_TRUE(CDeviceStateManager::GetInstance()->ResetDevice(&params));
}

TEST_F(RenderTargetTest, BeginRedirectsAndEndRestores)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Initialize(device, true, 64, 32), S_OK);
    // Alpha 2.0 is out of range on purpose. It is cut to 1.0, and 0.5 red becomes 0x80, which
    // gives the 0xFF80FF00 expected below.
    target.SetClearColor(0.5f, 1.0f, 0.0f, 2.0f);
    IDirect3DSurface9* before = nullptr;
    device->GetRenderTarget(0, &before);
    // Drops the calls made during setup, so the last "Clear" found must come from Begin.
    log->Clear();
    ASSERT_EQ(target.Begin(), S_OK);
    const auto* clear = log->Last("Clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->Arg(2), uint64_t(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
    EXPECT_EQ(clear->Arg(3), 0xFF80FF00u);
    D3DVIEWPORT9 viewport {};
    device->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 64u);
    ASSERT_EQ(target.End(), S_OK);
    IDirect3DSurface9* after = nullptr;
    device->GetRenderTarget(0, &after);
    EXPECT_EQ(before, after);
    device->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 1366u);
    // GetRenderTarget adds a reference on each call, so both pointers are released even though
    // they are equal.
    before->Release();
    after->Release();
}

TEST_F(RenderTargetTest, InvalidTargetFailsWithoutTouchingTheDevice)
{
    // Never initialized, so each call has to fail before it switches the render target.
    CRenderToTexture target;
    log->Clear();
    EXPECT_EQ(target.End(), E_FAIL);
    EXPECT_EQ(target.Begin(), E_FAIL);
    EXPECT_EQ(target.Clear(), E_FAIL);
    EXPECT_EQ(log->Count("SetRenderTarget"), 0u);
}

TEST_F(RenderTargetTest, ResetSucceedsAndTargetsComeBackOnNextUse)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Initialize(device, true, 128, 128), S_OK);
    auto vertices = CVertexBufferManager::GetInstance()->CreateBuffer(
        96, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Test");
    ASSERT_NE(vertices->GetBuffer(), nullptr);
    // Proves that the reset below has something to overcome; without blockers it would succeed
    // trivially.
    EXPECT_GT(platform::d3d9::testing::ResetBlockers(device), 0);
    // Every default-pool resource is given back before the reset, or the
    // device would refuse it.
    ASSERT_TRUE(CDeviceStateManager::GetInstance()->ResetDevice(&params));
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
    // Started after Initialize and the reset, so the creation line can only come from Begin
    // building the depth surface again.
    LogCapture capture;
    ASSERT_EQ(target.Begin(), S_OK);
    EXPECT_NE(target.GetTexture(), nullptr);
    EXPECT_NE(target.GetDepthBuffer(), nullptr);
    EXPECT_TRUE(capture.Contains("creating depth buffer 128 x 128"));
    ASSERT_EQ(target.End(), S_OK);
    EXPECT_NE(vertices->GetBuffer(), nullptr);
}

TEST_F(RenderTargetTest, DestroyedTargetGivesItsDeviceReferenceBack)
{
    // Release returns the remaining count, so an AddRef and Release pair reads it without changing
    // it.
    device->AddRef();
    const ULONG before = device->Release();
    {
        CRenderToTexture target;
        ASSERT_EQ(target.Initialize(device, false, 32, 32), S_OK);
    }
    device->AddRef();
    EXPECT_EQ(device->Release(), before);
}

} // namespace
