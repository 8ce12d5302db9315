// The application object without a device: its identity, the members the
// show starts from, and the hardware-dependent defaults as the settings read
// sees them.
#include "AerolumeAircraftApp.h"

#include <Engine/Log.h>

#include <d3d9.h>
#include <gtest/gtest.h>

namespace {

// Builds the application without a device, sets adapter figures, clock and window by hand, and
// checks what SetDefaultSettings, ReadSettings, UpdateFrame and RunApplication make of them.
// Tables of cases drive the value tests, and each row's name becomes part of the test's name. The
// tests of the program run share the global log, so they note its length first and look only at
// what is added after that.
TEST(AerolumeAircraftApp, IdentityValues)
{
    CAerolumeAircraftApp app("");
    EXPECT_EQ(app.GetProductName(), "Aerolume Aircraft");
    EXPECT_EQ(app.m_strScreensaverTitle, "Aerolume Aircraft 3D Screensaver");
    EXPECT_EQ(app.m_strWallpaperTitle, "Aerolume Aircraft 3D Animated Wallpaper");
    EXPECT_EQ(app.GetLowerCaseName(), "aerolumeaircraft");
    EXPECT_EQ(app.GetVersion(), "1.2");
    // The settings live under the title's key, where saver_shell writes them.
    EXPECT_EQ(app.GetProductKey(), "Software\\Quorvex\\Aerolume Aircraft 3D Screensaver");
    // Stencil shadows need stencil bits in the depth format.
    EXPECT_EQ(app.m_nMinStencilBits, 2);
}

TEST(AerolumeAircraftApp, ConstructionLoadsNothing)
{
    CAerolumeAircraftApp app("");
    EXPECT_EQ(app.m_pMainScene, nullptr);
    EXPECT_EQ(app.m_pAirplanesScene, nullptr);
    EXPECT_EQ(app.m_pAirshipScene, nullptr);
    EXPECT_EQ(app.m_pSkyboxScene, nullptr);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    EXPECT_EQ(app.m_pD3D, nullptr);
    // With flags of 0 or 1 the sum is 4 only when all four are on.
    EXPECT_EQ(app.m_bShadows + app.m_bClouds + app.m_bWater + app.m_bBump, 4);
    EXPECT_EQ(app.m_bUnitsEnabled, 1);
    EXPECT_FLOAT_EQ(app.m_fCockpitIdleTime, 60.0f);
    EXPECT_FLOAT_EQ(app.m_fCockpitIdleTimeFull, 60.0f);
    EXPECT_FALSE(app.m_bCloudsWarmedUp);
}

// The override reads the framework's own figures: the adapter's vendor, the
// device caps' pixel-shader version and the video-memory query.
struct FrameworkMachine {
    const char* name;
    DWORD vendor;
    DWORD pixelShader;
    DWORD videoMemory;
    // What SetDefaultSettings must store for this machine, in the order GraphicsQuality,
    // UseDesktopRes, ModeWidth, ModeHeight, ModeFormat.
    int quality, desktopRes, width, height, format;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const FrameworkMachine& m)
{
    return out << m.name;
}

// The last row has the highest shader version but only 8 MB, and still gets quality 1 like the
// second: a good shader version alone does not raise the quality. It keeps 1024 x 768, though,
// where the second row drops to 800 x 600.
const FrameworkMachine kFrameworkMachines[] = {
    { "CapableWith512MB", 0x10DE, D3DPS_VERSION(2, 0), 512u << 20, 4, 1, 1024, 768, 22 },
    { "NotCapableWith128MB", 0x8086, D3DPS_VERSION(2, 0), 128u << 20, 1, 0, 800, 600, 22 },
    { "CapableWith8MB", 0x1002, D3DPS_VERSION(3, 0), 8u << 20, 1, 0, 1024, 768, 23 },
};

class AerolumeAircraftAppDefaults : public testing::TestWithParam<FrameworkMachine> { };

TEST_P(AerolumeAircraftAppDefaults, SetDefaultSettingsWritesTheChoice)
{
    const FrameworkMachine& m = GetParam();
    CAerolumeAircraftApp app("");
    // The figures must be in place before SetDefaultSettings, which chooses from them. One adapter
    // is counted, so slot 0 is the one filled.
    app.m_Adapters[0].d3dAdapterIdentifier.VendorId = m.vendor;
    app.m_dwNumAdapters = 1;
    app.m_DeviceCaps.PixelShaderVersion = m.pixelShader;
    app.m_dwVideoMemory = m.videoMemory;

    app.SetDefaultSettings();
    EXPECT_EQ(app.GetIntSetting("GraphicsQuality"), m.quality);
    EXPECT_EQ(app.GetIntSetting("UseDesktopRes"), m.desktopRes);
    EXPECT_EQ(app.GetIntSetting("ModeWidth"), m.width);
    EXPECT_EQ(app.GetIntSetting("ModeHeight"), m.height);
    EXPECT_EQ(app.GetIntSetting("ModeFormat"), m.format);
    EXPECT_EQ(app.GetIntSetting("MusicVolumePercentage"), 40);
    EXPECT_EQ(app.GetIntSetting("SoundsVolumePercentage"), 80);
    // Integers, as the settings program stores them.
    EXPECT_EQ(app.m_Settings.GetValue("GraphicsQuality").GetKind(), Node::KindInt);
    // The screensaver's own defaults come first and stay.
    EXPECT_EQ(app.GetIntSetting("DisableOnMouseActivate"), 1);
}

// A value the settings program stored wins over the hardware's choice; the
// others keep it.
TEST(AerolumeAircraftApp, StoredSettingsReplaceTheHardwareDefaults)
{
    CAerolumeAircraftApp app("");
    HKEY key = nullptr;
    // This is the real machine-wide registry, so the test needs the right to write there; without
    // it the assertion ends the test here.
    ASSERT_EQ(RegCreateKeyExA(
                  HKEY_LOCAL_MACHINE, app.GetProductKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char stored[] = "2: 3";
    // sizeof counts the terminating null as well, 5 bytes for these 4 characters, as REG_SZ data
    // should include it.
    ASSERT_EQ(RegSetValueExA(key, "GraphicsQuality", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored), sizeof stored),
        ERROR_SUCCESS);
    RegCloseKey(key);

    // The same figures as the NotCapableWith128MB row, whose own quality is 1, so the 3 expected
    // below can only come from the registry.
    app.m_Adapters[0].d3dAdapterIdentifier.VendorId = 0x8086;
    app.m_dwNumAdapters = 1;
    app.m_DeviceCaps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    app.m_dwVideoMemory = 128u << 20;
    app.ReadSettings();
    EXPECT_EQ(app.GetIntSetting("GraphicsQuality"), 3);
    // Nothing was stored for the width or the music volume, so both still show the defaults.
    EXPECT_EQ(app.GetIntSetting("ModeWidth"), 800);
    EXPECT_EQ(app.GetIntSetting("MusicVolumePercentage"), 40);

    // Removes the key again, or the stored quality would stay on the machine and reach later reads
    // of the settings.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, app.GetProductKey().c_str());
}

// The generator names each test after its row instead of its index; the names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Framework, AerolumeAircraftAppDefaults, testing::ValuesIn(kFrameworkMachines),
    [](const testing::TestParamInfo<FrameworkMachine>& info) { return std::string(info.param.name); });

// Before the device exists the framework has no caps and no vendor: the
// machine counts as not capable.
TEST(AerolumeAircraftApp, DefaultsBeforeTheAdapterIsKnown)
{
    CAerolumeAircraftApp app("");
    const HardwareFigures figures = app.GetHardwareFigures();
    EXPECT_EQ(figures.pixelShaderVersion, 0u);
    EXPECT_EQ(figures.vendorId, 0u);
    app.SetDefaultSettings();
    // One step below the 1 that the weaker machines in the table get, while the width is the same
    // 800.
    EXPECT_EQ(app.GetIntSetting("GraphicsQuality"), 0);
    EXPECT_EQ(app.GetIntSetting("ModeWidth"), 800);
}

} // namespace

namespace {

struct FadeCase {
    const char* name;
    float seconds;
    float brightness;
};

std::ostream& operator<<(std::ostream& out, const FadeCase& c)
{
    return out << c.name;
}

// The expected values follow sin(90 degrees * seconds / 3): 1 s gives sin 30 = 0.5, 1.5 s gives
// sin 45 = 0.7071 and 2 s gives sin 60 = 0.8660. Times outside 0 to 3 s must be held at the ends:
// the bare sine would be back at 0 after 30 s.
const FadeCase kFadeCases[] = {
    { "Start", 0.0f, 0.0f },
    { "BeforeStart", -1.0f, 0.0f },
    { "OneSecond", 1.0f, 0.5f },
    { "HalfWay", 1.5f, 0.70710678f },
    { "TwoSeconds", 2.0f, 0.8660254f },
    { "End", 3.0f, 1.0f },
    { "Later", 30.0f, 1.0f },
};

class ShowFadeIn : public testing::TestWithParam<FadeCase> { };

TEST_P(ShowFadeIn, BrightnessFollowsAQuarterSine)
{
    EXPECT_NEAR(ShowBrightness(GetParam().seconds), GetParam().brightness, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Times, ShowFadeIn, testing::ValuesIn(kFadeCases),
    [](const testing::TestParamInfo<FadeCase>& info) { return std::string(info.param.name); });

// The frame update sets the framework's brightness during the fade and
// leaves it alone afterwards (the camera selector writes it then).
TEST(AerolumeAircraftApp, UpdateFrameFadesThePictureInOnly)
{
    CAerolumeAircraftApp app("");
    app.m_AppTimer.SetTime(1.5f);
    EXPECT_EQ(app.UpdateFrame(), S_OK);
    EXPECT_NEAR(app.m_fFadeLevel, 0.70710678f, 1e-3f);

    // A level the fade would not give at 3.5 s, where the curve stands at 1, so finding it
    // unchanged shows that UpdateFrame did not write it.
    app.m_fFadeLevel = 0.25f;
    app.m_AppTimer.SetTime(3.5f);
    EXPECT_EQ(app.UpdateFrame(), S_OK);
    EXPECT_FLOAT_EQ(app.m_fFadeLevel, 0.25f);
}

} // namespace

namespace {

// An application whose start and loop are scripted: Create fails or makes a
// plain window, Run returns a code.
class ScriptedApp : public CAerolumeAircraftApp {
public:
    ScriptedApp(HRESULT createResult, int runResult)
        : CAerolumeAircraftApp("")
        , createResult(createResult)
        , runResult(runResult)
    {
    }
    // The window is made before the scripted result is returned, so a failing Create also leaves
    // something to clean up. From the second case on the class is already registered; that call
    // then fails harmlessly and the existing class is used.
    HRESULT Create(HINSTANCE) override
    {
        WNDCLASSA wc {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "Scripted application window";
        RegisterClassA(&wc);
        m_hMainWnd = CreateWindowExA(
            0, wc.lpszClassName, "scripted", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
        // A copy of the handle for the test, which must still know the window after the clean-up,
        // whatever becomes of m_hMainWnd.
        window = m_hMainWnd;
        return createResult;
    }
    int Run() override
    {
        ++runCalls;
        return runResult;
    }

    HRESULT createResult;
    int runResult;
    int runCalls = 0;
    HWND window = nullptr;
};

struct EntryCase {
    const char* name;
    HRESULT create;
    int run;
    int expectedExit;
    int expectedRunCalls;
};

std::ostream& operator<<(std::ostream& out, const EntryCase& c)
{
    return out << c.name;
}

// The run codes 3 and 5 differ from the failure code 1, so an exit code shows whether it came from
// Run or from the failed Create.
const EntryCase kEntryCases[] = {
    { "RunsWhenCreateSucceeds", S_OK, 3, 3, 1 },
    { "CreateFailingSkipsRunAndReturnsOne", E_FAIL, 3, 1, 0 },
    { "CreateFailingWithADeviceErrorSkipsRun", D3DERR_NOTAVAILABLE, 5, 1, 0 },
};

class ProgramEntry : public testing::TestWithParam<EntryCase> { };

TEST_P(ProgramEntry, CleansUpTheDisplayEitherWay)
{
    const EntryCase& c = GetParam();
    ScriptedApp app(c.create, c.run);
    const size_t logStart = g_Log.GetText().size();

    EXPECT_EQ(RunApplication(app, nullptr), c.expectedExit);
    EXPECT_EQ(app.runCalls, c.expectedRunCalls);
    // IsWindow is also false for a null handle, so the next check would prove nothing if no window
    // had been made.
    ASSERT_NE(app.window, nullptr);
    EXPECT_FALSE(IsWindow(app.window)) << "the window outlives the program run";

    // Both release lines, device first, even with nothing to release.
    const std::string log = g_Log.GetText().substr(logStart);
    const size_t device = log.find("Release m_pd3dDevice\n");
    const size_t direct3d = log.find("Release m_pD3D\n");
    // Both lines must be found before their positions are compared: npos is the largest size_t, so
    // a missing second line would pass as coming later.
    ASSERT_NE(device, std::string::npos) << log;
    ASSERT_NE(direct3d, std::string::npos) << log;
    EXPECT_LT(device, direct3d);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    EXPECT_EQ(app.m_pD3D, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramEntry, testing::ValuesIn(kEntryCases),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The desktop's shell window, as the wallpaper's clean-up finds it: records
// the refresh request and how much of the log was written by then.
struct ProgmanRecord {
    int requests = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    size_t logSizeAtRequest = 0;
};
// Global because a window procedure is handed no pointer to the test's own data.
ProgmanRecord g_Progman;

LRESULT CALLBACK ProgmanProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == 0x52C) {
        ++g_Progman.requests;
        g_Progman.wParam = wParam;
        g_Progman.lParam = lParam;
        // The log's length at this moment is the position where the next logged line will start.
        g_Progman.logSizeAtRequest = g_Log.GetText().size();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class WallpaperApp : public ScriptedApp {
public:
    WallpaperApp()
        : ScriptedApp(S_OK, 0)
    {
    }
    HRESULT Create(HINSTANCE instance) override
    {
        // Both flags are set before the run reaches its clean-up, which takes the wallpaper's path
        // because of them.
        m_bWallpaperMode = true;
        m_bChildOfDesktop = true;
        return ScriptedApp::Create(instance);
    }
};

TEST(ProgramEntryWallpaper, DesktopIsAskedToRedrawBeforeTheDeviceGoes)
{
    WNDCLASSA wc {};
    wc.lpfnWndProc = ProgmanProc;
    wc.lpszClassName = "Progman";
    RegisterClassA(&wc);
    HWND progman
        = CreateWindowExA(0, "Progman", "Program Manager", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(progman, nullptr);
    // Cleared right before the run, so that the count below covers this run alone.
    g_Progman = {};

    WallpaperApp app;
    const size_t logStart = g_Log.GetText().size();
    EXPECT_EQ(RunApplication(app, nullptr), 0);
    DestroyWindow(progman);

    EXPECT_EQ(g_Progman.requests, 1);
    EXPECT_EQ(g_Progman.wParam, WPARAM(13));
    EXPECT_EQ(g_Progman.lParam, LPARAM(1));
    const std::string log = g_Log.GetText();
    // Searching from logStart skips the release lines of earlier tests, yet the result is still
    // counted from the start of the log, like logSizeAtRequest.
    const size_t release = log.find("Release m_pd3dDevice\n", logStart);
    ASSERT_NE(release, std::string::npos);
    // Equal is allowed: if the log held 120 characters at the request and the release line was
    // logged next, that line starts at position 120.
    EXPECT_LE(g_Progman.logSizeAtRequest, release) << "the device was released before the desktop was asked";
}

} // namespace
