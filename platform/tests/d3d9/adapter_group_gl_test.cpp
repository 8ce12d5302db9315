// Adapter groups on the OpenGL layer, with two virtual monitors made one
// group by AEROLUME_ADAPTER_GROUP=1: the caps tell the group, and a device
// over it presents each head's own frame.
#include <d3d9.h>

#include "d3d9/test_hooks.h"
#include "user/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The group variable is set only while Direct3DCreate9 runs, so the object must pick up the
// grouping at creation and nothing later in the process inherits it. A test fills in the device
// itself; TearDown releases whatever is still held.
class GlAdapterGroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::user::testing::SetVirtualMonitors("640x480,800x600");
        setenv("AEROLUME_ADAPTER_GROUP", "1", 1);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        unsetenv("AEROLUME_ADAPTER_GROUP");
        // A fatal failure here skips the test body but TearDown still runs, which is why it checks
        // both pointers for null.
        ASSERT_NE(d3d, nullptr) << "no OpenGL 4.5 driver";
    }
    void TearDown() override
    {
        // A test that releases the device itself must null this pointer, or it would be released
        // twice.
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
        platform::user::testing::SetVirtualMonitors(nullptr);
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

TEST_F(GlAdapterGroupTest, TwoMonitorsFormOneGroupMasteredByTheFirst)
{
    ASSERT_EQ(d3d->GetAdapterCount(), 2u);
    D3DCAPS9 first {}, second {};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &first), D3D_OK);
    ASSERT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &second), D3D_OK);
    EXPECT_EQ(first.NumberOfAdaptersInGroup, 2u);
    EXPECT_EQ(first.MasterAdapterOrdinal, 0u);
    // The master counts the whole group, itself included, while a subordinate head reports zero
    // and points back to its master.
    EXPECT_EQ(second.NumberOfAdaptersInGroup, 0u);
    EXPECT_EQ(second.MasterAdapterOrdinal, 0u);
    EXPECT_EQ(second.AdapterOrdinalInGroup, 1u);
}

TEST_F(GlAdapterGroupTest, GroupDevicePresentsEveryHeadsOwnFrame)
{
    D3DDISPLAYMODE modes[2] {};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &modes[0]), D3D_OK);
    ASSERT_EQ(d3d->GetAdapterDisplayMode(1, &modes[1]), D3D_OK);
    // With the adapter-group flag CreateDevice reads one entry per head from this array, so its
    // length must match the group's size.
    D3DPRESENT_PARAMETERS heads[2] {};
    for (int i = 0; i < 2; ++i) {
        heads[i].BackBufferWidth = modes[i].Width;
        heads[i].BackBufferHeight = modes[i].Height;
        heads[i].BackBufferFormat = modes[i].Format;
        heads[i].BackBufferCount = 1;
        heads[i].SwapEffect = D3DSWAPEFFECT_DISCARD;
        heads[i].Windowed = FALSE;
        heads[i].PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, heads, &device),
        D3D_OK);
    ASSERT_EQ(device->GetNumberOfSwapChains(), 2u);

    // The heads get different colours, so a swapped or duplicated frame fails the comparison
    // below.
    const D3DCOLOR colours[2] = { 0xFF20C040, 0xFFC02040 };
    for (UINT i = 0; i < 2; ++i) {
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(device->GetBackBuffer(i, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        ASSERT_EQ(device->ColorFill(back, nullptr, colours[i]), D3D_OK);
        back->Release();
    }
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    for (UINT i = 0; i < 2; ++i) {
        std::vector<uint32_t> pixels;
        UINT w = 0, h = 0;
        ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device, i, &pixels, &w, &h)) << "head " << i;
        EXPECT_EQ(w, modes[i].Width);
        EXPECT_EQ(h, modes[i].Height);
        // The alpha bits are forced on because an X8 format leaves them undefined. The middle
        // index lands on the left edge of the middle row: for 640x480, 153600 is row 240, column
        // 0.
        EXPECT_EQ(pixels[pixels.size() / 2] | 0xFF000000u, colours[i]) << "head " << i;
    }
}

// Each head's monitor as the window layer and Direct3D report it.
struct HeadMode {
    DWORD width, height, bpp;
};

// Asks Direct3D and the window layer for the same monitor and expects them to agree, then returns
// the window layer's numbers. Adapters count from 0 but display names from 1, so adapter 1 is
// DISPLAY2.
HeadMode Current(IDirect3D9* d3d, UINT adapter)
{
    D3DDISPLAYMODE mode {};
    EXPECT_EQ(d3d->GetAdapterDisplayMode(adapter, &mode), D3D_OK);
    const std::string name = "\\\\.\\DISPLAY" + std::to_string(adapter + 1);
    DEVMODEA dm {};
    // EnumDisplaySettingsA needs the structure's size filled in before the call.
    dm.dmSize = sizeof(dm);
    EXPECT_TRUE(EnumDisplaySettingsA(name.c_str(), ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_EQ(mode.Width, dm.dmPelsWidth) << name;
    EXPECT_EQ(mode.Height, dm.dmPelsHeight) << name;
    // R5G6B5 counts as 16 bits and every other format as 32, since X8R8G8B8 stores its unused byte
    // too.
    EXPECT_EQ(mode.Format == D3DFMT_R5G6B5 ? 16u : 32u, dm.dmBitsPerPel) << name;
    return HeadMode { dm.dmPelsWidth, dm.dmPelsHeight, dm.dmBitsPerPel };
}

void ExpectHead(const HeadMode& m, DWORD w, DWORD h, DWORD bpp, const char* what)
{
    EXPECT_EQ(m.width, w) << what;
    EXPECT_EQ(m.height, h) << what;
    EXPECT_EQ(m.bpp, bpp) << what;
}

TEST_F(GlAdapterGroupTest, AFullScreenGroupDeviceSwitchesEveryHead)
{
    D3DPRESENT_PARAMETERS heads[2] {};
    // Head 0 keeps its 640x480 size and changes only depth; head 1 keeps 32 bits and changes only
    // size. Each head's switch therefore shows up separately.
    const D3DFORMAT formats[2] = { D3DFMT_R5G6B5, D3DFMT_X8R8G8B8 };
    for (int i = 0; i < 2; ++i) {
        heads[i].BackBufferWidth = 640;
        heads[i].BackBufferHeight = 480;
        heads[i].BackBufferFormat = formats[i];
        heads[i].BackBufferCount = 1;
        heads[i].SwapEffect = D3DSWAPEFFECT_DISCARD;
        heads[i].Windowed = FALSE;
        heads[i].PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, heads, &device),
        D3D_OK);
    ExpectHead(Current(d3d, 0), 640, 480, 16, "head 0");
    ExpectHead(Current(d3d, 1), 640, 480, 32, "head 1");
    // The monitors lie side by side, so the widths add up: 640 + 640 here, and 640 + 800 = 1440
    // once the device is gone.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1280);
    IDirect3DSwapChain9* second = nullptr;
    ASSERT_EQ(device->GetSwapChain(1, &second), D3D_OK);
    D3DDISPLAYMODE chainMode {};
    ASSERT_EQ(second->GetDisplayMode(&chainMode), D3D_OK);
    EXPECT_EQ(chainMode.Width, 640u);
    EXPECT_EQ(chainMode.Format, D3DFMT_X8R8G8B8);
    second->Release();

    // A loss gives both heads back; a reset takes them again.
    platform::d3d9::testing::ForceDeviceLoss(device);
    ExpectHead(Current(d3d, 0), 640, 480, 32, "head 0 lost");
    ExpectHead(Current(d3d, 1), 800, 600, 32, "head 1 lost");
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // Reset, like CreateDevice, takes the whole array, one entry per head.
    ASSERT_EQ(device->Reset(heads), D3D_OK);
    ExpectHead(Current(d3d, 0), 640, 480, 16, "head 0 reset");
    ExpectHead(Current(d3d, 1), 640, 480, 32, "head 1 reset");

    // A count of zero shows that nothing else still holds the device; the second swap chain was
    // released above for that reason.
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    ExpectHead(Current(d3d, 0), 640, 480, 32, "head 0 released");
    ExpectHead(Current(d3d, 1), 800, 600, 32, "head 1 released");
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1440);
}

} // namespace
