// The settings model: hardware defaults, loading and saving, and the adapter
// and mode lists from a fake Direct3D.
#include "SettingsData.h"
#include "ShellAnalytics.h"
#include "ShellConstants.h"
#include "ShellTestSupport.h"

#include "Engine/WinHelpers.h"

#include "d3d9_fakes.h"
#include "system/monitor_ids.h"
#include "user/test_hooks.h"

#include <cstring>
#include <vector>

namespace {

// ---- hardware defaults ----

struct DefaultsCase {
    const char* name;
    DWORD vendor;
    int shader;
    DWORD memoryMB;
    // The format is a D3DFORMAT number: 22 is D3DFMT_X8R8G8B8 and 23 is D3DFMT_R5G6B5.
    int quality, useDesktop, width, height, format;
};

class DefaultsTest : public ::testing::TestWithParam<DefaultsCase> { };

// Runs once for each row of DefaultsCases and needs no registry or Direct3D, since the hardware
// comes in as plain arguments.
TEST_P(DefaultsTest, FollowTheHardware)
{
    const auto& c = GetParam();
    Node settings;
    // The arguments go in as memory, shader and vendor, the reverse of the order in DefaultsCase.
    // Memory is in megabytes here, whereas the videoMemory hook further down returns bytes.
    ChooseDefaultSettings(settings, c.memoryMB, c.shader, c.vendor);
    EXPECT_EQ(settings.GetValue("GraphicsQuality").GetInt(), c.quality);
    EXPECT_EQ(settings.GetValue("UseDesktopRes").GetInt(), c.useDesktop);
    EXPECT_EQ(settings.GetValue("ModeWidth").GetInt(), c.width);
    EXPECT_EQ(settings.GetValue("ModeHeight").GetInt(), c.height);
    EXPECT_EQ(settings.GetValue("ModeFormat").GetInt(), c.format);
    // The volumes do not depend on the hardware, so they are literals here and have no column in
    // the table.
    EXPECT_EQ(settings.GetValue("SoundsVolumePercentage").GetInt(), 80);
    EXPECT_EQ(settings.GetValue("MusicVolumePercentage").GetInt(), 40);
}

// Each row reads name, vendor, shader, memory, then the expected quality, desktop flag, width,
// height and format. Memory alone does not settle the quality: 0x8086 with 128 MB gives 1, while
// 0x1002 with 96 MB gives 2. Exactly 256 MB with shader 30 gives quality 3 and the desktop mode,
// and 8 MB falls to the 16-bit format 23.
const DefaultsCase DefaultsCases[] = {
    { "Vendor10DEShader20Memory512", 0x10DE, 20, 512, 4, 1, 1024, 768, 22 },
    { "Vendor8086Shader20Memory128", 0x8086, 20, 128, 1, 0, 800, 600, 22 },
    { "AnyVendorShader30Exactly256", 0x1234, 30, 256, 3, 1, 1024, 768, 22 },
    { "Vendor1002Shader13Memory256", 0x1002, 13, 256, 0, 0, 800, 600, 22 },
    { "CapableWith8MB", 0x10DE, 30, 8, 1, 0, 1024, 768, 23 },
    { "CapableWith96MB", 0x1002, 14, 96, 2, 0, 1024, 768, 22 },
    { "NothingKnown", 0, 0, 0, 0, 0, 800, 600, 23 },
};

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Hardware, DefaultsTest, ::testing::ValuesIn(DefaultsCases),
    [](const ::testing::TestParamInfo<DefaultsCase>& info) { return std::string(info.param.name); });

// ---- a fake Direct3D with adapters and modes ----

using FakeAdapter = d3d9_fakes::Adapter;
using FakeDirect3D = d3d9_fakes::Adapters;

// MakeFake takes no arguments, so it finds its object through this pointer. It owns nothing: it
// points at the fixture's m_Fake or at a fake local to a test, or is null for a machine without
// Direct3D.
FakeDirect3D* g_Fake = nullptr;

IDirect3D9* MakeFake()
{
    if (!g_Fake)
        return nullptr;
    // The caller receives a reference of its own to release, as it would from Direct3DCreate9.
    g_Fake->AddRef();
    return g_Fake;
}

// In bytes, unlike the megabytes that ChooseDefaultSettings takes.
DWORD g_Memory = 0;
DWORD FakeMemory()
{
    return g_Memory;
}

D3DDISPLAYMODE Mode(UINT w, UINT h, D3DFORMAT f, UINT refresh = 60)
{
    D3DDISPLAYMODE m = {};
    m.Width = w;
    m.Height = h;
    m.Format = f;
    m.RefreshRate = refresh;
    return m;
}

// Puts a fake Direct3D and a fixed amount of video memory behind g_SettingsHardware for each test.
// A test adds its adapters to m_Fake, or points g_Fake elsewhere, before it calls the model.
class SettingsDataTest : public ShellSandbox {
protected:
    void SetUp() override
    {
        ShellSandbox::SetUp();
        // m_Fake is a member of the fixture and not a heap object, so the last Release must not
        // delete it.
        m_Fake.deleteOnFinalRelease = false;
        // Together with 512 MB and vendor 0x10DE this is the first row of DefaultsCases, which is
        // why a test can expect quality 4.
        m_Fake.caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
        g_Fake = &m_Fake;
        // 512 * 1048576 is 536870912, which fits a DWORD; 4096 MB would wrap to 0.
        g_Memory = 512u * 1048576u;
        g_SettingsHardware.createDirect3D = MakeFake;
        g_SettingsHardware.videoMemory = FakeMemory;
    }
    void TearDown() override
    {
        // The hooks are global, so a fresh SettingsHardware takes out MakeFake and FakeMemory
        // before the next test. This also undoes a hook that a test changed itself.
        g_SettingsHardware = SettingsHardware();
        g_Fake = nullptr;
        ShellSandbox::TearDown();
    }
    // The read's result is not looked at: a value that is not there comes back as an empty text
    // and fails the caller's comparison.
    static std::string Stored(const char* name)
    {
        std::string text;
        ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, name, text, true);
        return text;
    }
    // The text is the raw stored form, a kind number before the value: "2: 90" is the integer 90
    // and "3: fr" the string fr. A failed ASSERT leaves only this helper, not the test that called
    // it.
    static void Store(const char* name, const char* text)
    {
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, name, text, true), S_OK);
    }
    // Writes each mode as width, height and format number, such as "1920x1080:22", in the model's
    // order, so one comparison checks content and sorting. Only the adapter's first device is
    // read, and the index is not checked here.
    std::vector<std::string> ModeList(const SettingsDialogData& data, UINT adapter)
    {
        std::vector<std::string> list;
        const DeviceRecord& d = data.m_Adapters[adapter].devices[0];
        for (UINT i = 0; i < d.modeCount; ++i)
            list.push_back(std::to_string(d.modes[i].width) + "x" + std::to_string(d.modes[i].height) + ":"
                + std::to_string(int(d.modes[i].format)));
        return list;
    }
    // Starts without adapters; an enumeration over it fails until a test adds one.
    FakeDirect3D m_Fake;
};

TEST_F(SettingsDataTest, StoredValuesReplaceDefaultsAndOthersAreIgnored)
{
    // An adapter is given as its desktop mode, its list of modes and its vendor. The list may be
    // empty here because the test looks at the settings and not at the modes.
    m_Fake.adapters.push_back({ Mode(1920, 1080, D3DFMT_X8R8G8B8), {}, 0x10DE });
    Store("SoundsVolumePercentage", "2: 90");
    // Without the kind number in front the value is not taken, so the default of 40 stays.
    Store("MusicVolumePercentage", "77");
    Store("PlayList", "/music/a.mp3\n");
    Store("GammaControl", "2: junk");
    SettingsDialogData data;
    data.InitSettingsDialogData();
    EXPECT_EQ(data.GetInt("SoundsVolumePercentage"), 90);
    EXPECT_EQ(data.GetInt("MusicVolumePercentage"), 40);
    EXPECT_EQ(data.GetInt("GammaControl"), 50); // a damaged value leaves the default
    EXPECT_EQ(data.GetInt("GraphicsQuality"), 4);
    EXPECT_EQ(data.GetInt("EnableMultiMonitorMode"), 1);
    EXPECT_EQ(data.GetInt("DisableOnMouseActivate"), 1);
    // The playlist is stored under the same key but does not belong to the settings model, so
    // loading passes it over.
    EXPECT_FALSE(data.m_Settings.HasValue("PlayList", Node::KindString));
}

TEST_F(SettingsDataTest, SaveAndLoadRoundTrip)
{
    SettingsDialogData first;
    first.InitSettingsDialogData();
    // Zero differs from the default of 50, so a zero mistaken for a missing value would show up
    // after loading.
    first.SetInt("GammaControl", 0);
    first.SetInt("WidescreenMode", 1);
    // A name with a monitor's index has to survive saving and loading just as the plain names do.
    first.SetInt("ModeWidth2", 1280);
    ASSERT_EQ(first.SaveSettingsToRegistry(), S_OK);
    EXPECT_EQ(Stored("GammaControl"), "2: 0");
    EXPECT_EQ(Stored("WidescreenMode"), "2: 1");
    EXPECT_EQ(Stored("ModeWidth2"), "2: 1280");

    SettingsDialogData second;
    second.InitSettingsDialogData();
    // Goes through the first model's values, so an integer lost on the way is noticed under its
    // name. Values of other kinds are not compared.
    for (const auto& [name, value] : first.m_Settings.GetValues()) {
        if (value.GetKind() == Node::KindInt) {
            EXPECT_EQ(second.GetInt(name), value.GetInt()) << name;
        }
    }
}

TEST_F(SettingsDataTest, PerMonitorValuesFallBackToThePlainNames)
{
    SettingsDialogData data;
    data.SetInt("ModeWidth", 800);
    data.SetInt("ModeWidth1", 1024);
    EXPECT_EQ(data.GetMonitorInt("ModeWidth", 0), 800);
    EXPECT_EQ(data.GetMonitorInt("ModeWidth", 1), 1024);
    // No ModeWidth2 was set, so monitor 2 gets the plain value of 800 and not monitor 1's 1024.
    EXPECT_EQ(data.GetMonitorInt("ModeWidth", 2), 800);
    EXPECT_EQ(SettingsDialogData::MonitorValueName("ModeWidth", 0), "ModeWidth");
    EXPECT_EQ(SettingsDialogData::MonitorValueName("ModeWidth", 3), "ModeWidth3");
}

TEST_F(SettingsDataTest, ModesAreFilteredMergedAndSorted)
{
    // Eight modes go in and four come out. 640x400 and 320x240 are dropped, 1280x1024 at 60 and 75
    // Hz becomes one entry, and the R5G6B5 mode is left out. The rest is sorted by width and then
    // height, largest first.
    m_Fake.adapters.push_back({ Mode(1280, 1024, D3DFMT_R5G6B5),
        { Mode(640, 400, D3DFMT_X8R8G8B8), Mode(320, 240, D3DFMT_X8R8G8B8), Mode(640, 480, D3DFMT_X8R8G8B8),
            Mode(1280, 1024, D3DFMT_X8R8G8B8, 60), Mode(1280, 1024, D3DFMT_X8R8G8B8, 75),
            Mode(1280, 720, D3DFMT_X8R8G8B8), Mode(1920, 1080, D3DFMT_X8R8G8B8), Mode(1280, 1024, D3DFMT_R5G6B5) },
        0x10DE });
    SettingsDialogData data;
    // The stored mode is entry 2 of the sorted list, so the currentMode of 0 expected below is not
    // just the place of the stored mode.
    data.SetInt("ModeWidth", 1280);
    data.SetInt("ModeHeight", 720);
    data.SetInt("ModeFormat", D3DFMT_X8R8G8B8);
    ASSERT_EQ(data.EnumerateDisplayAdapters(), S_OK);
    ASSERT_EQ(data.m_AdapterCount, 1u);
    EXPECT_EQ(data.m_MonitorCount, 1u);
    // The 16-bit desktop's own format is usable, but its modes are not asked
    // for once the 32-bit candidate gave modes.
    EXPECT_EQ(
        ModeList(data, 0), (std::vector<std::string> { "1920x1080:22", "1280x1024:22", "1280x720:22", "640x480:22" }));
    // The enumeration's guess at the current mode looks at the current
    // monitor's records before this adapter counts: none yet. The dialog puts
    // the stored mode in place when it shows the monitor.
    EXPECT_EQ(data.m_Adapters[0].devices[0].currentMode, 0u);
    EXPECT_EQ(data.FindModeIndex(0, 1280, 720, D3DFMT_X8R8G8B8), 2u);
    EXPECT_EQ(data.FindModeIndex(0, 640, 480, D3DFMT_X8R8G8B8), 3u);
    // A mode that is not offered gives 0, the same answer as a match with the first entry, so
    // callers cannot tell the two apart. An adapter index past the end, as in the next check,
    // gives 0 as well.
    EXPECT_EQ(data.FindModeIndex(0, 800, 600, D3DFMT_X8R8G8B8), 0u);
    EXPECT_EQ(data.FindModeIndex(5, 640, 480, D3DFMT_X8R8G8B8), 0u);
    EXPECT_STREQ(data.m_Monitors[0].adapterDescription, "Adapter 0");
}

TEST_F(SettingsDataTest, SixteenBitModesOnlyWhenThereAreNoOthers)
{
    // With no 32-bit mode in the list the 16-bit ones are kept, and they are sorted in the same
    // way although they are given smallest first.
    m_Fake.adapters.push_back(
        { Mode(1024, 768, D3DFMT_R5G6B5), { Mode(800, 600, D3DFMT_R5G6B5), Mode(1024, 768, D3DFMT_R5G6B5) }, 0x10DE });
    SettingsDialogData data;
    ASSERT_EQ(data.EnumerateDisplayAdapters(), S_OK);
    EXPECT_EQ(ModeList(data, 0), (std::vector<std::string> { "1024x768:23", "800x600:23" }));
}

TEST_F(SettingsDataTest, CurrentMonitorBeyondTheMonitorsIsReset)
{
    for (int i = 0; i < 2; ++i)
        m_Fake.adapters.push_back({ Mode(1920, 1080, D3DFMT_X8R8G8B8), { Mode(1920, 1080, D3DFMT_X8R8G8B8) } });
    SettingsDialogData data;
    // With two monitors the valid numbers are 0 and 1. The enumeration itself writes the 0 back
    // into the settings.
    data.SetInt("CurMonitor", 3);
    ASSERT_EQ(data.EnumerateDisplayAdapters(), S_OK);
    EXPECT_EQ(data.m_MonitorCount, 2u);
    EXPECT_EQ(data.GetInt("CurMonitor"), 0);
}

// The adapter whose memory is measured is the stored monitor's, read without
// wrapping: a number past an int's range names no adapter (the first is used).
TEST_F(SettingsDataTest, VideoMemoryIsMeasuredOnTheStoredMonitorReadWithoutWrap)
{
    // Notes which adapter's monitor is asked for. The null it returns is enough, as the test does
    // not use the amount of memory found.
    class Recording : public FakeDirect3D {
    public:
        std::vector<UINT> asked;
        HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT a) override
        {
            asked.push_back(a);
            return nullptr;
        }
    };
    // Two adapters exist, so 2 is the first number out of range. 4294967297 is 2^32 + 1 and
    // -4294967295 is 1 - 2^32: cut to 32 bits both would become 1 and pick the second adapter, so
    // the expected 0 shows that no wrap took place.
    const struct {
        const char* stored;
        UINT adapter;
    } cases[] = {
        { "1: 1", 1 },
        { "1: 2", 0 },
        { "1: -1", 0 },
        { "1: 4294967297", 0 },
        { "1: -4294967295", 0 },
        { "1: 99999999999999999999999", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // A new fake for each case starts with an empty record of calls.
        Recording fake;
        fake.deleteOnFinalRelease = false;
        for (int i = 0; i < 2; ++i)
            fake.adapters.push_back({ Mode(1920, 1080, D3DFMT_X8R8G8B8), { Mode(1920, 1080, D3DFMT_X8R8G8B8) } });
        g_Fake = &fake;
        // With FakeMemory in place the adapter would not matter; without the hook GetVideoMemory
        // goes to Direct3D for the monitor.
        g_SettingsHardware.videoMemory = nullptr;
        Store("CurMonitor", c.stored);
        GetVideoMemory();
        // Comparing the whole vector also checks that exactly one adapter was asked.
        EXPECT_EQ(fake.asked, std::vector<UINT> { c.adapter });
    }
}

TEST_F(SettingsDataTest, AdaptersWithoutModesLeaveNoRecordAndTenStopAtNine)
{
    // This adapter has a desktop but no modes. Eleven usable ones follow it, so the limits are
    // reached even though it leaves no record.
    m_Fake.adapters.push_back({ Mode(1920, 1080, D3DFMT_X8R8G8B8), {} });
    for (int i = 0; i < 11; ++i)
        m_Fake.adapters.push_back({ Mode(1024, 768, D3DFMT_X8R8G8B8), { Mode(1024, 768, D3DFMT_X8R8G8B8) } });
    SettingsDialogData data;
    ASSERT_EQ(data.EnumerateDisplayAdapters(), S_OK);
    EXPECT_EQ(data.m_AdapterCount, SettingsDialogData::MaxAdapters);
    EXPECT_EQ(data.m_MonitorCount, SettingsDialogData::MaxMonitors);
}

TEST_F(SettingsDataTest, WithoutDirect3DOrAdaptersTheEnumerationFails)
{
    SettingsDialogData data;
    // Direct3D is there but has no adapters; after g_Fake is cleared below, creating it fails too.
    // Both end in E_FAIL.
    EXPECT_EQ(data.EnumerateDisplayAdapters(), E_FAIL);
    g_Fake = nullptr;
    EXPECT_EQ(data.EnumerateDisplayAdapters(), E_FAIL);
    // A failed enumeration does not keep the settings from getting their defaults.
    data.InitSettingsDialogData();
    EXPECT_EQ(data.GetInt("ModeWidth"), 800);
}

TEST_F(SettingsDataTest, ADepthFormatIsNeededForAMode)
{
    // Accepts D16 as the only depth format, so the model has to pass over any other it tries
    // before it can keep the mode.
    struct NoDepth : FakeDirect3D {
        HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT d) override
        {
            return d == D3DFMT_D16 ? D3D_OK : D3DERR_NOTAVAILABLE;
        }
    };
    NoDepth fake;
    fake.deleteOnFinalRelease = false;
    fake.adapters.push_back({ Mode(1024, 768, D3DFMT_X8R8G8B8), { Mode(1024, 768, D3DFMT_X8R8G8B8) } });
    g_Fake = &fake;
    SettingsDialogData data;
    ASSERT_EQ(data.EnumerateDisplayAdapters(), S_OK);
    EXPECT_EQ(data.m_Adapters[0].devices[0].modes[0].depthStencilFormat, D3DFMT_D16);
    // The constant is a signed long, so the cast keeps the comparison unsigned.
    EXPECT_EQ(data.m_Adapters[0].devices[0].modes[0].behavior, DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
    // The local fake ends with this test, so the pointer goes back to the fixture's own.
    g_Fake = &m_Fake;
}

TEST_F(SettingsDataTest, AnalyticsPropertiesNameEveryMonitor)
{
    SettingsDialogData data;
    // The monitors are filled in by hand and nothing is enumerated, so the sizes come from these
    // rectangles alone.
    data.m_MonitorCount = 2;
    data.m_Monitors[0].rect = { 0, 0, 1920, 1080 };
    // The second monitor starts at x = 1920, so its width is 3200 - 1920 = 1280; taking the right
    // edge as the width would give 3200.
    data.m_Monitors[1].rect = { 1920, 0, 3200, 1024 };
    Store("Language", "3: fr");
    const auto properties = CollectAnalyticsUserProperties(data);
    // Returns the first match, or "(none)" so that an absent property can be told from an empty
    // one.
    auto value = [&properties](const std::string& name) {
        for (const auto& [key, text] : properties)
            if (key == name)
                return text;
        return std::string("(none)");
    };
    EXPECT_EQ(properties.front().first, "language");
    EXPECT_EQ(value("language"), "fr");
    EXPECT_EQ(value("screen_count"), "2");
    EXPECT_EQ(value("screen_size"), "1920x1080");
    // The first monitor has the plain name and the numbering goes on with 2, so there is no
    // screen_size1.
    EXPECT_EQ(value("screen_size2"), "1280x1024");
    EXPECT_EQ(value("screen_size1"), "(none)");
}

// Each monitor's own name from its EDID, found through WMI by the hardware
// id of its monitor device; an output without EDID is known by its name.
TEST(MonitorNames, EachMonitorIsNamedFromItsOwnEdid)
{
    std::vector<platform::system::MonitorIdentity> list(3);
    const char* outputs[] = { "HDMI-1", "DP-2", "screen" };
    for (int i = 0; i < 3; ++i) {
        list[i].output = outputs[i];
        // The outputs lie side by side at x = 0, 1280 and 2560, in line with the three virtual
        // monitors of 1280 pixels set below.
        list[i].x = i * 1280;
        list[i].width = 1280;
        list[i].height = 1024;
    }
    // The third output stays without EDID, so its output name "screen" is what is expected for it.
    list[0].hasEdid = list[1].hasEdid = true;
    list[0].edid.manufacturer = "DEL";
    list[0].edid.productCode = 0x2009;
    list[0].edid.name = "E2219HN";
    list[1].edid.manufacturer = "SAM";
    list[1].edid.productCode = 0x0022;
    list[1].edid.name = "SyncMaster";
    platform::system::testing::SetMonitorIdentities(list);
    platform::user::testing::SetVirtualMonitors("1280x1024,1280x1024,1280x1024");
    std::vector<std::string> names;
    DISPLAY_DEVICEA adapter = {};
    // EnumDisplayDevicesA needs the structure's size in cb before the call.
    adapter.cb = sizeof adapter;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &adapter, 0); ++i) {
        DISPLAY_DEVICEA monitor = {};
        monitor.cb = sizeof monitor;
        // Asks for the first monitor on this adapter; an adapter without one adds no name.
        if (EnumDisplayDevicesA(adapter.DeviceName, 0, &monitor, 0))
            names.push_back(GetMonitorFriendlyNames(monitor));
    }
    // Both settings outlast the test, so they are put back before the result is checked.
    platform::system::testing::SetMonitorIdentities({}, false);
    platform::user::testing::SetVirtualMonitors(nullptr);
    EXPECT_EQ(names, (std::vector<std::string> { "E2219HN", "SyncMaster", "screen" }));
}

} // namespace
