// Start-up, device creation with its fallbacks, the frame with lost devices
// and the fade, shutdown and the window procedure's power handling, on the
// recording device.
#include "TestApplication.h"

#include <Engine/RenderToTexture.h>
#include <Engine/Timer.h>
#include <Utils/TimerHooks.h>

#include <d3d9/test_hooks.h>
#include <d3d9_fakes.h>
#include <powerbase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace {

using platform::d3d9::GetCallLog;

class QualityApplication : public TestApplication {
public:
    using TestApplication::TestApplication;
    std::function<HRESULT(QualityApplication*)> quality;
    HRESULT SetGraphicsQuality() override { return quality ? quality(this) : S_OK; }
};

class LoadingApplication : public TestApplication {
public:
    using TestApplication::TestApplication;
    std::function<HRESULT(LoadingApplication*)> load;
    HRESULT InitDeviceObjects() override { return load ? load(this) : S_OK; }
};

TEST(FrameworkStartup, CreatesAWindowedDeviceOnTheMainWindow)
{
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_TRUE(app.fatalExits.empty());
    ASSERT_NE(app.m_pd3dDevice, nullptr);
    ASSERT_NE(app.m_hMainWnd, nullptr);
    EXPECT_TRUE(app.m_bAppActive);
    EXPECT_TRUE(app.m_bAppReady);

    ASSERT_EQ(app.fake->createCalls.size(), 1u);
    const auto& call = app.fake->createCalls[0];
    EXPECT_TRUE(call.params.Windowed);
    EXPECT_EQ(call.params.BackBufferWidth, 400u);
    EXPECT_EQ(call.params.BackBufferHeight, 300u);
    EXPECT_EQ(call.params.hDeviceWindow, app.m_hMainWnd);
    EXPECT_TRUE(call.params.EnableAutoDepthStencil);
    EXPECT_EQ(call.params.AutoDepthStencilFormat, D3DFMT_D32) << "D32 wins wherever it is supported";
    EXPECT_EQ(call.params.PresentationInterval, DWORD(D3DPRESENT_INTERVAL_ONE));
    EXPECT_TRUE(call.behavior & D3DCREATE_FPU_PRESERVE);
    EXPECT_EQ(std::strncmp(app.m_szDeviceDescription, "HAL", 3), 0) << app.m_szDeviceDescription;
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetDevice(), app.m_pd3dDevice);

    char className[64] = {};
    GetClassNameA(app.m_hMainWnd, className, sizeof className);
    EXPECT_STREQ(className, "Direct3D Window");
    EXPECT_FLOAT_EQ(app.m_fScaleX, 400.0f / 1024.0f);
}

struct FallbackCase {
    const char* name;
    bool fullScreen;
    std::vector<HRESULT> results;
    HRESULT createResult;
    // Expected CreateDevice calls: windowed flag and back-buffer width of each.
    std::vector<std::pair<BOOL, UINT>> calls;
    bool fatal;
    const char* messageBox; // nullptr: none
};

class DeviceFallbackTest : public testing::TestWithParam<FallbackCase> { };

TEST_P(DeviceFallbackTest, TakesTheFallbacksInOrder)
{
    const FallbackCase& c = GetParam();
    QualityApplication app;
    app.fake->createResults = c.results;
    if (c.fullScreen)
        app.quality = [](QualityApplication* a) {
            a->m_bWindowMode = 0;
            return S_OK;
        };
    const HRESULT hr = app.Create(nullptr);
    EXPECT_EQ(hr, c.createResult);
    ASSERT_EQ(app.fake->createCalls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
        EXPECT_EQ(app.fake->createCalls[i].params.Windowed, c.calls[i].first) << "call " << i;
        EXPECT_EQ(app.fake->createCalls[i].params.BackBufferWidth, c.calls[i].second) << "call " << i;
    }
    EXPECT_EQ(!app.fatalExits.empty(), c.fatal);
    if (c.fatal) {
        EXPECT_EQ(app.fatalExits[0], 1u) << "a failed start must not report success";
    }
    if (c.messageBox) {
        ASSERT_EQ(app.messageBoxes.size(), 1u);
        EXPECT_NE(app.messageBoxes[0].find(c.messageBox), std::string::npos) << app.messageBoxes[0];
    } else
        EXPECT_TRUE(app.messageBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Results, DeviceFallbackTest,
    testing::Values(FallbackCase { "FullScreenFailsWindowedWorks", true, { E_FAIL }, S_OK,
                        { { FALSE, 1920 }, { TRUE, 1920 } }, false, nullptr },
        FallbackCase {
            "WindowedFailsSmallModeWorks", false, { E_FAIL }, S_OK, { { TRUE, 400 }, { TRUE, 640 } }, false, nullptr },
        FallbackCase { "FullScreenThenWindowedFailSmallModeWorks", true, { E_FAIL, E_FAIL }, S_OK,
            { { FALSE, 1920 }, { TRUE, 1920 }, { TRUE, 640 } }, false, nullptr },
        FallbackCase { "DeviceLostStopsAtOnce", true, { D3DERR_DEVICELOST }, D3DERR_DEVICELOST, { { FALSE, 1920 } },
            true, nullptr },
        FallbackCase { "OutOfMemoryEverywhere", false, { E_OUTOFMEMORY, E_OUTOFMEMORY }, E_OUTOFMEMORY,
            { { TRUE, 400 }, { TRUE, 640 } }, true, "Not enough memory." },
        FallbackCase { "OutOfVideoMemory", false, { D3DERR_OUTOFVIDEOMEMORY, D3DERR_OUTOFVIDEOMEMORY },
            D3DERR_OUTOFVIDEOMEMORY, { { TRUE, 400 }, { TRUE, 640 } }, true, "Not enough video memory" }),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST(DeviceFallback, SmallModeUsesCopySwapAnd16Bit)
{
    TestApplication app;
    app.fake->createResults = { E_FAIL };
    app.fake->extraModes = { { 640, 480, 60, D3DFMT_R5G6B5 } };
    ASSERT_EQ(app.Create(nullptr), S_OK);
    const auto& last = app.fake->createCalls.back().params;
    EXPECT_EQ(last.BackBufferFormat, D3DFMT_R5G6B5);
    EXPECT_EQ(last.SwapEffect, D3DSWAPEFFECT_COPY);
    const DeviceInfo& device = app.m_Adapters[0].devices[0];
    const ModeInfo& mode = device.modes[device.dwCurrentMode];
    EXPECT_EQ(mode.Width, 640u);
    EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
}

TEST(FrameworkStartup, FailingSetGraphicsQualityCreatesNoDevice)
{
    QualityApplication app;
    app.quality = [](QualityApplication*) { return E_FAIL; };
    EXPECT_TRUE(FAILED(app.Create(nullptr)));
    EXPECT_TRUE(app.fake->createCalls.empty()) << "no device on a released Direct3D object";
    EXPECT_EQ(app.m_pD3D, nullptr);
    EXPECT_EQ(app.fatalExits, std::vector<UINT> { 1 });
}

TEST(FrameworkStartup, FailingInitDeviceObjectsReleasesTheDevice)
{
    TestApplication app;
    app.initResult = E_FAIL;
    EXPECT_EQ(app.Create(nullptr), E_FAIL);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    EXPECT_EQ(app.released, 1);
    EXPECT_FALSE(app.m_bAppActive);
    EXPECT_EQ(app.fatalExits, std::vector<UINT> { 1 });
}

// The show counts as running while its scene loads (the tray offers its
// stop then), and what a command taken while loading left it in holds after
// the load: a stopped wallpaper stays stopped.
TEST(FrameworkStartup, TheLoadRunsActiveAndAStopTakenThenHolds)
{
    struct Case {
        const char* name;
        bool stopWhileLoading;
        bool active;
    };
    const Case cases[] = {
        { "Untouched", false, true },
        { "StoppedWhileLoading", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadingApplication app;
        bool activeWhileLoading = false;
        app.load = [&](LoadingApplication* a) {
            activeWhileLoading = a->m_bAppActive != 0;
            if (c.stopWhileLoading)
                a->m_bAppActive = 0;
            return S_OK;
        };
        ASSERT_EQ(app.Create(nullptr), S_OK);
        EXPECT_TRUE(activeWhileLoading);
        EXPECT_EQ(app.m_bAppActive != 0, c.active);
        EXPECT_TRUE(app.m_bAppReady);
    }
}

struct ShaderCase {
    int required;
    DWORD reported;
    bool usable;
};

class PixelShaderMinimumTest : public testing::TestWithParam<ShaderCase> { };

TEST_P(PixelShaderMinimumTest, DropsAdaptersBelowTheMinimum)
{
    const ShaderCase& c = GetParam();
    TestApplication app;
    app.m_nMinPixelShaderVersion = c.required;
    app.fake->editCaps = [&](D3DCAPS9* caps) { caps->PixelShaderVersion = c.reported; };
    const HRESULT hr = app.Create(nullptr);
    if (c.usable) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(app.m_dwNumAdapters, 1u);
    } else {
        EXPECT_EQ(app.m_dwNumAdapters, 0u);
        EXPECT_EQ(app.fatalExits, std::vector<UINT> { 1 });
        ASSERT_EQ(app.messageBoxes.size(), 1u);
        EXPECT_NE(app.messageBoxes[0].find("No hardware-accelerated Direct3D devices"), std::string::npos);
        EXPECT_TRUE(app.fake->createCalls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PixelShaderMinimumTest,
    testing::Values(ShaderCase { 20, D3DPS_VERSION(1, 4), false }, ShaderCase { 14, D3DPS_VERSION(1, 4), true },
        ShaderCase { 0, D3DPS_VERSION(0, 0), true }, ShaderCase { 30, D3DPS_VERSION(3, 0), true }),
    [](const testing::TestParamInfo<ShaderCase>& info) {
        const DWORD v = info.param.reported;
        return "Min" + std::to_string(info.param.required) + "Has" + std::to_string(D3DSHADER_VERSION_MAJOR(v))
            + std::to_string(D3DSHADER_VERSION_MINOR(v));
    });

TEST(AdapterList, KeepsModesFrom640x480OnceEachSorted)
{
    TestApplication app;
    app.fake->replaceModes = true;
    app.fake->extraModes = {
        { 800, 600, 60, D3DFMT_X8R8G8B8 },
        { 320, 240, 60, D3DFMT_X8R8G8B8 },
        { 640, 480, 60, D3DFMT_X8R8G8B8 },
        { 640, 480, 75, D3DFMT_X8R8G8B8 },
        { 640, 400, 60, D3DFMT_X8R8G8B8 },
        { 1920, 1080, 60, D3DFMT_X8R8G8B8 },
    };
    ASSERT_EQ(app.Create(nullptr), S_OK);
    const DeviceInfo& device = app.m_Adapters[0].devices[0];
    ASSERT_EQ(device.dwNumModes, 3u);
    EXPECT_EQ(device.modes[0].Width, 640u);
    EXPECT_EQ(device.modes[1].Width, 800u);
    EXPECT_EQ(device.modes[2].Width, 1920u);
    EXPECT_EQ(device.dwCurrentMode, 2u) << "the desktop mode is current";
    EXPECT_TRUE(device.bCanDoWindowed);
}

TEST(AdapterList, TooManyModesAreCappedNotOverflowed)
{
    TestApplication app;
    app.fake->replaceModes = true;
    for (UINT w = 0; w < 400; ++w)
        app.fake->extraModes.push_back({ 640 + w, 480, 60, D3DFMT_X8R8G8B8 });
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_Adapters[0].devices[0].dwNumModes, 100u);
}

TEST(AdapterList, NoHardwareTransformMeansSoftwareVertexProcessing)
{
    TestApplication app;
    app.fake->editCaps = [](D3DCAPS9* caps) { caps->DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT); };
    ASSERT_EQ(app.Create(nullptr), S_OK);
    const DeviceInfo& device = app.m_Adapters[0].devices[0];
    for (DWORD i = 0; i < device.dwNumModes; ++i)
        EXPECT_EQ(device.modes[i].dwBehavior, DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
    EXPECT_NE(std::strstr(app.m_szDeviceDescription, "(sw vp)"), nullptr);
}

struct DepthCase {
    const char* name;
    int depth, stencil;
    std::vector<D3DFORMAT> refused;
    D3DFORMAT expected; // D3DFMT_UNKNOWN: none
};

class DepthStencilTest : public testing::TestWithParam<DepthCase> { };

TEST_P(DepthStencilTest, PicksTheFirstAllowedSupportedFormat)
{
    const DepthCase& c = GetParam();
    TestApplication app;
    app.fake->refusedDepthFormats = c.refused;
    app.m_pD3D = app.fake;
    app.fake->AddRef();
    app.m_nMinDepthBits = c.depth;
    app.m_nMinStencilBits = c.stencil;
    D3DFORMAT found = D3DFMT_UNKNOWN;
    const bool ok = app.FindDepthStencilFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &found);
    EXPECT_EQ(ok, c.expected != D3DFMT_UNKNOWN);
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Minimums, DepthStencilTest,
    testing::Values(DepthCase { "Defaults", 16, 0, {}, D3DFMT_D32 },
        DepthCase { "OneStencilBit", 16, 1, {}, D3DFMT_D24S8 },
        DepthCase { "NoD32", 16, 0, { D3DFMT_D32 }, D3DFMT_D24X8 },
        DepthCase { "OnlyD16", 16, 0, { D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4 }, D3DFMT_D16 },
        DepthCase { "TooDeep", 33, 0, {}, D3DFMT_UNKNOWN }, DepthCase { "NineStencilBits", 16, 9, {}, D3DFMT_UNKNOWN }),
    [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The frame

class CountingDeviceObject : public CDeviceObject {
public:
    int lost = 0;
    void OnLostDevice() override { ++lost; }
};

TEST(Frame, LostDeviceDrawsNothingThenResetsAndTellsDeviceObjects)
{
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    CountingDeviceObject object;
    ASSERT_EQ(app.Render3DEnvironment(), S_OK);
    EXPECT_EQ(app.m_dwFrameCount, 1u);

    platform::d3d9::testing::ForceDeviceLoss(app.m_pd3dDevice);
    EXPECT_EQ(app.Render3DEnvironment(), S_OK);
    EXPECT_EQ(app.m_dwFrameCount, 1u) << "a lost device draws nothing";
    EXPECT_EQ(app.renders, 1);

    EXPECT_EQ(app.Render3DEnvironment(), S_OK);
    EXPECT_EQ(app.restores, 1);
    EXPECT_EQ(object.lost, 1) << "every device object hears of the reset before it";
    EXPECT_EQ(app.m_dwFrameCount, 1u);

    EXPECT_EQ(app.Render3DEnvironment(), S_OK);
    EXPECT_EQ(app.m_dwFrameCount, 2u);
    EXPECT_EQ(app.renders, 2);
}

TEST(Frame, FirstFrameResumesTheClockThatDeviceCreationPaused)
{
    // The testing mode makes the clock deterministic only when it creates
    // it: start as a new process would, whatever clock earlier cases made.
    TimerHooks::ResetGlobalClock();
    TestApplication app("/TESTINGMODE=1,1,1");
    ASSERT_EQ(app.Create(nullptr), S_OK);
    CTimer* clock = GetGlobalTimer();
    clock->SetSpeed(0.04f);
    EXPECT_DOUBLE_EQ(clock->GetTime(), 0.0);
    app.Render3DEnvironment();
    app.Render3DEnvironment();
    app.Render3DEnvironment();
    EXPECT_NEAR(clock->GetTime(), 0.12, 1e-6);
}

TEST(Frame, FadeQuadUntilTheFadeLevelReachesItsEnd)
{
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    auto* log = GetCallLog(app.m_pd3dDevice);
    ASSERT_NE(log, nullptr);

    app.m_fFadeLevel = 0.25f;
    log->Clear();
    app.Render3DEnvironment();
    const auto* draw = log->Last("DrawIndexedPrimitiveUP");
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->Arg(2), 4u);
    EXPECT_EQ(draw->Arg(3), 2u);
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetStateLevel(), 0) << "states are popped again";

    app.m_fFadeLevel = 0.99607843f;
    log->Clear();
    app.Render3DEnvironment();
    EXPECT_EQ(log->Count("DrawIndexedPrimitiveUP"), 0u);
}

// The fade quad's colour can be any float (the fade level and colour come
// from the frame's arithmetic): each channel saturates, NaN to 0.
TEST(Frame, FadeQuadColourSaturatesWhateverItsFloats)
{
    // Keeps the colour of the quad's first vertex.
    class QuadDevice : public d3d9_fakes::Device {
    public:
        HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(
            D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void* vertices, UINT stride) override
        {
            if (stride >= 20)
                std::memcpy(&colour, static_cast<const char*>(vertices) + 16, 4);
            ++draws;
            return D3D_OK;
        }
        DWORD colour = 0x12345678;
        int draws = 0;
    };
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float rgba[4];
        DWORD argb;
    } rows[] = {
        { { 0, 0, 0, 0.5f }, 0x80000000u },
        { { 2.0f, -1.0f, 0.5f, 1.0f }, 0xFFFF0080u },
        { { nan, inf, -inf, nan }, 0x0000FF00u },
        { { 1e30f, -1e30f, -nan, 3e38f }, 0xFFFF0000u },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.argb);
        QuadDevice device;
        device.deleteOnFinalRelease = false;
        app.DrawFadeQuad(&device, row.rgba, 64.0f, 48.0f);
        ASSERT_EQ(device.draws, 1);
        EXPECT_EQ(device.colour, row.argb);
    }
}

// The splash's alpha too: a fade level far below 0 shows the splash opaque.
TEST(Frame, SplashAlphaSaturatesWhateverTheFadeLevel)
{
    const struct {
        float fadeLevel;
        DWORD textureFactor;
    } rows[] = { { -1e30f, 0xFF000000u }, { -3.0f, 0xFF000000u }, { 0.5f, 0x80000000u }, { 0.9f, 0x1A000000u } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fadeLevel);
        TestApplication app;
        ASSERT_EQ(app.Create(nullptr), S_OK);
        auto* splash = new CRenderToTexture();
        ASSERT_EQ(splash->Initialize(app.m_pd3dDevice, false, 256, 256), S_OK);
        app.m_pSplash = splash;
        auto* log = GetCallLog(app.m_pd3dDevice);
        app.m_fFadeLevel = row.fadeLevel;
        log->Clear();
        app.Render3DEnvironment();
        ASSERT_EQ(log->Count("DrawPrimitiveUP"), 1u) << "the splash quad";
        // The first setting is the quad's; the states are put back after it.
        DWORD factor = 0x12345678;
        for (const auto& call : log->Find("SetRenderState"))
            if (call.Arg(0) == D3DRS_TEXTUREFACTOR) {
                factor = DWORD(call.Arg(1));
                break;
            }
        EXPECT_EQ(factor, row.textureFactor);
        delete app.m_pSplash; // the test's own; the application leaves it
        app.m_pSplash = nullptr;
    }
}

TEST(Frame, SplashFadesOutThenIsDeleted)
{
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    auto* splash = new CRenderToTexture();
    ASSERT_EQ(splash->Initialize(app.m_pd3dDevice, false, 256, 256), S_OK);
    app.m_pSplash = splash;
    auto* log = GetCallLog(app.m_pd3dDevice);

    app.m_fFadeLevel = 0.5f;
    log->Clear();
    app.Render3DEnvironment();
    EXPECT_EQ(log->Count("DrawPrimitiveUP"), 1u) << "the splash quad";
    EXPECT_EQ(log->Count("DrawIndexedPrimitiveUP"), 0u) << "no black fade while a splash exists";
    EXPECT_NE(splash->GetTexture(), nullptr);

    app.m_fFadeLevel = 1.0f;
    app.Render3DEnvironment();
    EXPECT_EQ(app.m_pSplash, nullptr);
}

// A reset gives the splash's texture back with the device: the picture of the
// loading screen is gone, so the fade goes on from its colour and no empty
// screen-sized target is made for the splash.
TEST(Frame, SplashLostWithTheDeviceIsForgotten)
{
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    auto* splash = new CRenderToTexture();
    ASSERT_EQ(splash->Initialize(app.m_pd3dDevice, false, 256, 256), S_OK);
    app.m_pSplash = splash;
    auto* log = GetCallLog(app.m_pd3dDevice);
    ASSERT_TRUE(CDeviceStateManager::GetInstance()->ResetDevice(&app.m_PresentParams));
    EXPECT_FALSE(splash->HasTexture());

    app.m_fFadeLevel = 0.5f;
    log->Clear();
    app.Render3DEnvironment();
    EXPECT_EQ(app.m_pSplash, nullptr);
    EXPECT_EQ(log->Count("CreateTexture"), 0u) << "no target made again for the splash";
    EXPECT_EQ(log->Count("DrawPrimitiveUP"), 0u) << "no splash quad";
    EXPECT_EQ(log->Count("DrawIndexedPrimitiveUP"), 1u) << "the fade quad";
}

TEST(Frame, FailingRenderEndsTheRunInOrder)
{
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    app.renderResult = E_FAIL;
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.m_pd3dDevice, nullptr) << "WM_CLOSE released the device";
    EXPECT_EQ(app.m_pD3D, nullptr);
    EXPECT_EQ(app.released, 1);
    EXPECT_FALSE(app.m_bAppActive);
    app.Shutdown();
}

// A testing run waits its delay at 25 frames a second: a delay of more
// seconds than 25 frames each fit an int still waits, the first shot comes
// no sooner for it.
TEST(Frame, TestingDelayBeyondAnIntOfFramesStillWaits)
{
    class QuittingApplication : public TestApplication {
    public:
        using TestApplication::TestApplication;
        HRESULT Render() override
        {
            if (renders + 1 == 100)
                PostQuitMessage(3);
            return TestApplication::Render();
        }
    };
    for (const char* commandLine : { "/TESTINGMODE=1,85899346,1", "/TESTINGMODE=1,2147483647,1" }) {
        TimerHooks::ResetGlobalClock();
        QuittingApplication app(commandLine);
        ASSERT_EQ(app.Create(nullptr), S_OK);
        auto* log = GetCallLog(app.m_pd3dDevice);
        EXPECT_EQ(app.RunTestingMode(), 1) << commandLine << ": the quit message ends the wait";
        EXPECT_EQ(app.renders, 100) << commandLine;
        EXPECT_EQ(log->Count("GetFrontBufferData"), 0u) << commandLine << ": no shot was taken";
        app.Shutdown();
    }
}

TEST(Frame, QuitMessageEndsRunWithItsCode)
{
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    PostQuitMessage(7);
    EXPECT_EQ(app.Run(), 7);
    app.Shutdown();
}

struct CopyCase {
    const char* name;
    UINT width, height;
    RECT expected; // the part of the 400 x 300 main frame that must be copied
};

class CopyToSwapChainsTest : public testing::TestWithParam<CopyCase> { };

TEST_P(CopyToSwapChainsTest, CopiesOnlyTheAspectCutToTheOtherMonitor)
{
    const CopyCase& c = GetParam();
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    D3DPRESENT_PARAMETERS pp = app.m_PresentParams;
    pp.Windowed = TRUE;
    pp.BackBufferWidth = c.width;
    pp.BackBufferHeight = c.height;
    pp.EnableAutoDepthStencil = FALSE;
    ASSERT_EQ(app.m_pd3dDevice->CreateAdditionalSwapChain(&pp, &app.m_pAdditionalSwapChains[0]), D3D_OK);
    app.m_nAdditionalSwapChains = 1;
    app.m_bMultiMonitor = 1;
    app.m_DeviceCaps.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT;
    app.fake->adapterCount = 2;

    // Blue inside the expected cut, red around it: the other monitor must
    // show no red.
    IDirect3DDevice9* device = app.m_pd3dDevice;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    const D3DRECT inside { c.expected.left, c.expected.top, c.expected.right, c.expected.bottom };
    device->Clear(1, &inside, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    ASSERT_EQ(app.CopyToAdditionalSwapChains(), D3D_OK);

    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device, 1, &pixels, &w, &h));
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    size_t red = 0, blue = 0;
    for (uint32_t p : pixels) {
        red += (p & 0x00FFFFFF) == 0xFF0000;
        blue += (p & 0x00FFFFFF) == 0x0000FF;
    }
    EXPECT_EQ(red, 0u) << "nothing outside the cut reaches the other monitor";
    EXPECT_EQ(blue, pixels.size());
}

// The main back buffer is the 400 x 300 client area.
INSTANTIATE_TEST_SUITE_P(Monitors, CopyToSwapChainsTest,
    testing::Values(CopyCase { "SquareMonitorCutsTheSides", 300, 300, { 50, 0, 350, 300 } },
        CopyCase { "WideMonitorCutsTopAndBottom", 1920, 1080, { 0, 37, 400, 262 } },
        CopyCase { "SameRatioCopiesAll", 800, 600, { 0, 0, 400, 300 } }),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Messages and power

class PowerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(app.Create(nullptr), S_OK);
        app.m_dwSleepTimeout = 900;
        app.m_dwMonitorOffTimeout = 600;
        app.m_fSleepRemaining = 5.0f;
        app.m_fMonitorOffRemaining = 5.0f;
    }
    LRESULT Send(UINT message, WPARAM w = 0, LPARAM l = 0) { return app.MsgProc(app.m_hMainWnd, message, w, l); }
    TestApplication app;
};

TEST_F(PowerTest, InputRestartsBothCountdowns)
{
    for (UINT message : { WM_KEYDOWN, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN }) {
        app.m_fSleepRemaining = 1.0f;
        app.m_fMonitorOffRemaining = 1.0f;
        Send(message);
        EXPECT_EQ(app.m_fSleepRemaining, 900.0f) << message;
        EXPECT_EQ(app.m_fMonitorOffRemaining, 600.0f) << message;
    }
}

TEST_F(PowerTest, OnlyARealMouseMoveCounts)
{
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    EXPECT_EQ(app.m_fMonitorOffRemaining, 5.0f) << "the first move only sets the position";
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    EXPECT_EQ(app.m_fMonitorOffRemaining, 5.0f) << "same position";
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(11, 20));
    EXPECT_EQ(app.m_fMonitorOffRemaining, 600.0f);
}

TEST_F(PowerTest, MonitorOffThenInputWakesItAndTheClock)
{
    app.m_fMonitorOffRemaining = -0.5f;
    app.MonitorOffCountdown();
    EXPECT_TRUE(app.m_bMonitorOff);
    EXPECT_FALSE(app.m_bAppActive);
    EXPECT_FALSE(FrameworkStopwatch::IsRunning());

    Send(WM_KEYDOWN, 'A');
    EXPECT_FALSE(app.m_bMonitorOff);
    EXPECT_TRUE(app.m_bAppActive);
    EXPECT_TRUE(FrameworkStopwatch::IsRunning());
    EXPECT_EQ(app.m_fMonitorOffRemaining, 600.0f);
}

TEST_F(PowerTest, MonitorPowerCommandSwitchesOffAtTheNextPass)
{
    Send(WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    EXPECT_EQ(app.m_fMonitorOffRemaining, -1.0f);
    EXPECT_FALSE(app.m_bMonitorOff);
    app.MonitorOffCountdown();
    EXPECT_TRUE(app.m_bMonitorOff);
}

TEST_F(PowerTest, PowerSettingChangesFollowTheMonitor)
{
    struct {
        POWERBROADCAST_SETTING setting;
        UCHAR pad[4];
    } message {};
    message.setting.PowerSetting = GUID_MONITOR_POWER_ON;
    message.setting.DataLength = 4;
    auto send = [&](UCHAR data) {
        message.setting.Data[0] = data;
        Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, LPARAM(&message));
    };
    send(2);
    EXPECT_TRUE(app.m_bMonitorOn) << "dimmed changes nothing";
    EXPECT_TRUE(app.m_bAppActive);
    send(0);
    EXPECT_FALSE(app.m_bMonitorOn);
    EXPECT_FALSE(app.m_bAppActive);
    send(1);
    EXPECT_TRUE(app.m_bMonitorOn);
    EXPECT_TRUE(app.m_bAppActive);
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), TRUE);
}

TEST_F(PowerTest, SleepCountdownEndsTheProgramOnceAndStopsTrying)
{
    app.m_fSleepRemaining = -1.0f;
    app.SleepCountdown();
    EXPECT_FALSE(app.m_bAppActive);
    EXPECT_EQ(app.m_dwSleepTimeout, 0u) << "a suspend that failed twice is not tried again";
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, app.m_hMainWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
}

TEST(ManagerEvents, AbsentWithoutTheManagerProgram)
{
    TestApplication app;
    EXPECT_EQ(app.m_hMonitorPowerTimerStopEvent, nullptr);
    EXPECT_EQ(app.m_hMonitorPowerTimerStartEvent, nullptr);
    EXPECT_EQ(app.m_hMonitorPowerTimerRestartEvent, nullptr);
    EXPECT_EQ(app.m_hMonitorPowerOffEvent, nullptr);
}

TEST(ManagerEvents, OffEventDecidesTheSwitchOffAndStopIsSignalled)
{
    HANDLE off = CreateEventA(nullptr, TRUE, FALSE, "Quorvex screensaver manager event monitor power off");
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, "Quorvex screensaver manager event stop timer");
    HANDLE restart = CreateEventA(nullptr, TRUE, FALSE, "Quorvex screensaver manager event restart timer");
    ASSERT_NE(off, nullptr);
    {
        TestApplication app;
        ASSERT_EQ(app.Create(nullptr), S_OK);
        ASSERT_NE(app.m_hMonitorPowerOffEvent, nullptr);
        app.m_dwMonitorOffTimeout = 1;
        app.m_fMonitorOffRemaining = -5.0f;
        app.MonitorOffCountdown();
        EXPECT_FALSE(app.m_bMonitorOff) << "the manager decides while its event exists";
        EXPECT_EQ(app.m_fMonitorOffRemaining, 1.0f);

        app.MsgProc(app.m_hMainWnd, WM_KEYDOWN, 'A', 0);
        EXPECT_EQ(WaitForSingleObject(restart, 0), WAIT_OBJECT_0) << "input while on sets the restart event";

        SetEvent(off);
        app.MonitorOffCountdown();
        EXPECT_TRUE(app.m_bMonitorOff);
        EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
    }
    CloseHandle(off);
    CloseHandle(stop);
    CloseHandle(restart);
}

TEST(ErrorBox, KnownAndUnknownCodesAndTheExitLine)
{
    TestApplication app;
    app.DisplayErrorMsg(D3DAPPERR_MEDIANOTFOUND);
    app.DisplayErrorMsg(HRESULT(0x80001234));
    ASSERT_EQ(app.messageBoxes.size(), 2u);
    EXPECT_EQ(app.messageBoxes[0], "Could not load required media.\n\nThis screensaver will now exit.");
    EXPECT_EQ(app.messageBoxes[1].rfind("Generic application error.", 0), 0u);
}

} // namespace
