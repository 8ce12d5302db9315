// Multi-monitor output over an adapter group, on the recording device with
// two displays that form one group (and two virtual monitors of the window
// layer behind them): one device drives both heads, the frame is drawn on
// the current adapter's head and copied to the other with its proportions
// kept; a group the layer refuses falls back to additional swap chains.
#include "TestApplication.h"

#include <d3d9/test_hooks.h>
#include <user/test_hooks.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

platform::d3d9::RecordingOptions TwoDisplays(bool group)
{
    platform::d3d9::RecordingOptions o;
    o.displayWidth = 1920;
    o.displayHeight = 1080;
    o.moreDisplays = { { 1280, 1024 } };
    o.adapterGroup = group;
    return o;
}

// An application that shows every monitor, full screen in each adapter's
// desktop mode, as the screensaver does with multi-monitor mode on.
class GroupApplication : public TestApplication {
public:
    explicit GroupApplication(bool group, DWORD currentAdapter = 0, bool windowed = false)
        : TestApplication("", TwoDisplays(group))
        , windowed(windowed)
    {
        m_bMultiMonitor = 1;
        m_dwCurrentAdapter = currentAdapter;
    }
    HRESULT SetGraphicsQuality() override
    {
        m_bWindowMode = windowed ? 1 : 0;
        for (DWORD a = 0; a < m_dwNumAdapters; ++a)
            ChooseDisplayMode(a);
        return S_OK;
    }
    // The adapter's desktop size as its full-screen mode.
    void ChooseDisplayMode(DWORD adapter) override
    {
        AdapterInfo& info = m_Adapters[adapter];
        DeviceInfo& device = info.devices[info.dwCurrentDevice];
        for (DWORD m = 0; m < device.dwNumModes; ++m)
            if (device.modes[m].Width == info.d3ddmDesktop.Width && device.modes[m].Height == info.d3ddmDesktop.Height
                && device.modes[m].Format == info.d3ddmDesktop.Format)
                device.dwCurrentMode = m;
    }
    bool windowed;
};

class AdapterGroupFramework : public testing::Test {
protected:
    void SetUp() override { platform::user::testing::SetVirtualMonitors("1920x1080,1280x1024"); }
    void TearDown() override { platform::user::testing::SetVirtualMonitors(nullptr); }

    static D3DSURFACE_DESC BackBufferDesc(IDirect3DDevice9* device, UINT chain)
    {
        D3DSURFACE_DESC desc {};
        IDirect3DSurface9* surface = nullptr;
        if (SUCCEEDED(device->GetBackBuffer(chain, 0, D3DBACKBUFFER_TYPE_MONO, &surface))) {
            surface->GetDesc(&desc);
            surface->Release();
        }
        return desc;
    }
    static IDirect3DSurface9* BackBuffer(IDirect3DDevice9* device, UINT chain)
    {
        IDirect3DSurface9* surface = nullptr;
        device->GetBackBuffer(chain, 0, D3DBACKBUFFER_TYPE_MONO, &surface);
        return surface;
    }
    static HWND WindowOfAdapter(const CD3DApplication& app, int adapter)
    {
        for (DWORD i = 0; i < app.m_dwNumMonitors; ++i)
            if (app.m_Monitors[i].nAdapter == adapter)
                return app.m_Monitors[i].hWnd;
        return nullptr;
    }
};

TEST_F(AdapterGroupFramework, OneDeviceDrivesBothHeadsWithTheirOwnModesAndWindows)
{
    GroupApplication app(true);
    ASSERT_EQ(app.Create(nullptr), S_OK);
    ASSERT_TRUE(app.fatalExits.empty());
    EXPECT_TRUE(app.m_bMultiMonitor) << "a group of two keeps multi-monitor mode on";
    ASSERT_EQ(app.fake->createCalls.size(), 1u);
    EXPECT_TRUE(app.fake->createCalls[0].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
    EXPECT_EQ(app.fake->createCalls[0].adapter, 0u);
    EXPECT_EQ(app.m_nAdditionalSwapChains, 0);

    IDirect3DDevice9* device = app.m_pd3dDevice;
    ASSERT_EQ(device->GetNumberOfSwapChains(), 2u);
    const D3DSURFACE_DESC head0 = BackBufferDesc(device, 0), head1 = BackBufferDesc(device, 1);
    EXPECT_EQ(head0.Width, 1920u);
    EXPECT_EQ(head1.Width, 1280u);
    EXPECT_EQ(head1.Height, 1024u);

    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->GetSwapChain(1, &chain), D3D_OK);
    D3DPRESENT_PARAMETERS pp {};
    chain->GetPresentParameters(&pp);
    chain->Release();
    const HWND second = WindowOfAdapter(app, 1);
    ASSERT_NE(second, nullptr) << "the other monitor has a window";
    EXPECT_EQ(pp.hDeviceWindow, second);
    EXPECT_FALSE(pp.EnableAutoDepthStencil);

    // With the current adapter 0 the frame goes to the device's default
    // target, head 0.
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
    IDirect3DSurface9* first = BackBuffer(device, 0);
    EXPECT_EQ(target, first);
    target->Release();
    first->Release();

    // The group's depth buffer is made by the framework at the current
    // monitor's size.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    D3DSURFACE_DESC depthDesc {};
    depth->GetDesc(&depthDesc);
    depth->Release();
    EXPECT_EQ(depthDesc.Width, 1920u);
    EXPECT_EQ(depthDesc.Height, 1080u);
}

TEST_F(AdapterGroupFramework, EachFrameReachesTheOtherHeadThroughTheAspectCut)
{
    GroupApplication app(true);
    ASSERT_EQ(app.Create(nullptr), S_OK);
    IDirect3DDevice9* device = app.m_pd3dDevice;

    // A 1920 x 1080 frame on a 1280 x 1024 monitor: the columns 285 to 1635
    // are copied. Red outside them must not reach the other head.
    IDirect3DSurface9* main = BackBuffer(device, 0);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(device->ColorFill(main, nullptr, 0xFFFF0000), D3D_OK);
    const RECT cut { 285, 0, 1635, 1080 };
    ASSERT_EQ(device->ColorFill(main, &cut, 0xFF0000FF), D3D_OK);
    main->Release();
    ASSERT_EQ(app.CopyToAdditionalSwapChains(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device, 1, &pixels, &w, &h));
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 1024u);
    size_t blue = 0;
    for (uint32_t p : pixels)
        blue += (p & 0x00FFFFFF) == 0x0000FF;
    EXPECT_EQ(blue, pixels.size()) << "nothing outside the cut reaches the other head";

    // The framework's own frame (past the fade-in): drawn once, shown on
    // both heads.
    app.m_fFadeLevel = 1.0f;
    ASSERT_EQ(app.Render3DEnvironment(), S_OK);
    ASSERT_EQ(app.Present(), S_OK);
    for (UINT head = 0; head < 2; ++head) {
        ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device, head, &pixels, &w, &h));
        EXPECT_EQ(pixels[pixels.size() / 2] & 0x00FFFFFF, 0x204060u) << "head " << head;
    }
    EXPECT_EQ(app.renders, 1);
}

TEST_F(AdapterGroupFramework, CurrentSecondAdapterIsNoMasterSoItsFrameReachesTheFirstThroughASwapChain)
{
    // The group device is asked for on the current adapter, which is not
    // the group's master: Direct3D refuses the flag there, and the
    // framework falls back to a windowed device on adapter 1 with one
    // additional swap chain for adapter 0.
    GroupApplication app(true, 1);
    app.m_nWindowWidth = 1280;
    app.m_nWindowHeight = 1024;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    ASSERT_TRUE(app.fatalExits.empty());
    ASSERT_EQ(app.fake->createCalls.size(), 2u);
    EXPECT_EQ(app.fake->createCalls[0].adapter, 1u);
    EXPECT_TRUE(app.fake->createCalls[0].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
    EXPECT_EQ(app.fake->createCalls[1].adapter, 1u);
    EXPECT_FALSE(app.fake->createCalls[1].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
    EXPECT_TRUE(app.m_bMultiMonitor);
    ASSERT_EQ(app.m_nAdditionalSwapChains, 1);
    IDirect3DDevice9* device = app.m_pd3dDevice;

    // The frame is drawn into the device's own chain, the current head.
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
    IDirect3DSurface9* own = BackBuffer(device, 0);
    EXPECT_EQ(target, own);
    target->Release();

    // A 1280 x 1024 frame on the 1920 x 1080 monitor: rows 152 to 872 of it
    // are copied.
    D3DSURFACE_DESC desc {};
    own->GetDesc(&desc);
    ASSERT_EQ(desc.Width, 1280u);
    ASSERT_EQ(desc.Height, 1024u);
    ASSERT_EQ(device->ColorFill(own, nullptr, 0xFFFF0000), D3D_OK);
    const RECT cut { 0, 152, 1280, 872 };
    ASSERT_EQ(device->ColorFill(own, &cut, 0xFF00FF00), D3D_OK);
    own->Release();
    ASSERT_EQ(app.CopyToAdditionalSwapChains(), D3D_OK);
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device, 1, &pixels, &w, &h));
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    size_t green = 0;
    for (uint32_t p : pixels)
        green += (p & 0x00FFFFFF) == 0x00FF00;
    EXPECT_EQ(green, pixels.size()) << "nothing outside the cut reaches the other monitor";
}

TEST_F(AdapterGroupFramework, WindowedGroupIsRefusedAndFallsBackToAdditionalSwapChains)
{
    // The layer makes group devices full screen only, so a windowed request
    // takes the first fallback: a windowed device with one additional swap
    // chain per other adapter.
    GroupApplication app(true, 0, true);
    ASSERT_EQ(app.Create(nullptr), S_OK);
    ASSERT_TRUE(app.fatalExits.empty());
    ASSERT_EQ(app.fake->createCalls.size(), 2u);
    EXPECT_TRUE(app.fake->createCalls[0].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
    EXPECT_FALSE(app.fake->createCalls[1].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
    EXPECT_TRUE(app.m_bMultiMonitor);
    EXPECT_EQ(app.m_nAdditionalSwapChains, 1);
    ASSERT_NE(app.m_pAdditionalSwapChains[0], nullptr);
    EXPECT_EQ(app.m_pd3dDevice->GetNumberOfSwapChains(), 1u);

    app.m_fFadeLevel = 1.0f;
    ASSERT_EQ(app.Render3DEnvironment(), S_OK);
    ASSERT_EQ(app.Present(), S_OK);
    // The additional chain presents by itself; its index follows the head.
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(app.m_pd3dDevice, 1, &pixels, &w, &h));
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(pixels[pixels.size() / 2] & 0x00FFFFFF, 0x204060u);
}

TEST_F(AdapterGroupFramework, SeparateAdaptersTurnMultiMonitorModeOff)
{
    GroupApplication app(false);
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_FALSE(app.m_bMultiMonitor);
    ASSERT_EQ(app.fake->createCalls.size(), 1u);
    EXPECT_FALSE(app.fake->createCalls[0].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
    EXPECT_EQ(app.m_pd3dDevice->GetNumberOfSwapChains(), 1u);
}

} // namespace
