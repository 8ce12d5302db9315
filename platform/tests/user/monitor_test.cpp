// Monitors and display modes under virtual monitors (the offscreen driver
// reports none usable), system metrics and system parameters.
#include "recorder.h"
#include "user/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace usertest;
namespace hooks = platform::user::testing;

namespace {

// Checks monitor lists, display modes, metrics and system parameters against made-up monitors
// whose sizes are known. The fixture describes two of them, placed left to right with their tops
// at 0: the primary covers x from 0 to 1920, the second from 1920 to 3200. Most expected numbers
// follow from that layout. The description is process-wide, so it is withdrawn after each test;
// the parameterised suite takes its monitors from an environment variable instead. Tests that open
// a window point CurrentRecorder at a local object and must reset it before returning.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override { hooks::SetVirtualMonitors("1920x1080,1280x1024"); }
    void TearDown() override { hooks::SetVirtualMonitors(nullptr); }
};

// Appends each monitor to the vector whose address travels in data. Returning TRUE asks for the
// next monitor; FALSE would end the enumeration early.
BOOL CALLBACK CollectMonitor(HMONITOR h, HDC, LPRECT rc, LPARAM data)
{
    reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(data)->emplace_back(h, *rc);
    return TRUE;
}

TEST_F(MonitorTest, TwoVirtualMonitorsSideBySide)
{
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    // The plain screen metrics describe the primary monitor only.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
    // The virtual screen spans both monitors: 1920 + 1280 = 3200 wide, and as high as the taller
    // one, 1080.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);

    std::vector<std::pair<HMONITOR, RECT>> mons;
    EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&mons));
    ASSERT_EQ(mons.size(), 2u);
    EXPECT_EQ(mons[1].second.left, 1920);
    EXPECT_EQ(mons[1].second.right, 3200);
    EXPECT_EQ(mons[1].second.bottom, 1024);

    MONITORINFOEXA mi {};
    // The size tells the call that the longer structure was passed, the one with room for the
    // device name.
    mi.cbSize = sizeof(mi);
    ASSERT_TRUE(GetMonitorInfoA(mons[1].first, reinterpret_cast<LPMONITORINFO>(&mi)));
    EXPECT_STREQ(mi.szDevice, "\\\\.\\DISPLAY2");
    EXPECT_EQ(mi.dwFlags, 0u);
    ASSERT_TRUE(GetMonitorInfoA(mons[0].first, reinterpret_cast<LPMONITORINFO>(&mi)));
    EXPECT_STREQ(mi.szDevice, "\\\\.\\DISPLAY1");
    EXPECT_EQ(mi.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));

    // A clip rectangle limits the enumeration.
    RECT clip { 2000, 0, 2100, 100 };
    // The callback only appends, so the two earlier entries have to go first.
    mons.clear();
    EnumDisplayMonitors(nullptr, &clip, CollectMonitor, reinterpret_cast<LPARAM>(&mons));
    ASSERT_EQ(mons.size(), 1u);
    // With a clip rectangle the callback receives the part of the monitor inside it. This clip
    // lies wholly on the second monitor, so the two are equal.
    EXPECT_TRUE(EqualRect(&mons[0].second, &clip));

    // A size that fits neither form of the structure is refused, and so is an unknown monitor
    // handle below.
    mi.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoA(mons[0].first, reinterpret_cast<LPMONITORINFO>(&mi)));
    mi.cbSize = sizeof(mi);
    EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(0x99), reinterpret_cast<LPMONITORINFO>(&mi)));
}

TEST_F(MonitorTest, MonitorFromPointRectAndWindow)
{
    HMONITOR first = MonitorFromPoint(POINT { 10, 10 }, MONITOR_DEFAULTTONULL);
    HMONITOR second = MonitorFromPoint(POINT { 2000, 10 }, MONITOR_DEFAULTTONULL);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(MonitorFromPoint(POINT { -50, -50 }, MONITOR_DEFAULTTONULL), nullptr);
    // The point lies outside both monitors, so the flag decides between null, the nearest monitor
    // and the primary.
    EXPECT_EQ(MonitorFromPoint(POINT { -50, -50 }, MONITOR_DEFAULTTONEAREST), first);
    EXPECT_EQ(MonitorFromPoint(POINT { 5000, 10 }, MONITOR_DEFAULTTONEAREST), second);
    EXPECT_EQ(MonitorFromPoint(POINT { 5000, 10 }, MONITOR_DEFAULTTOPRIMARY), first);
    // The monitor with the larger share of the rectangle.
    RECT straddle { 1800, 0, 2200, 100 };
    // Of the 400 columns, 120 lie on the first monitor (1800 to 1920) and 280 on the second (1920
    // to 2200).
    EXPECT_EQ(MonitorFromRect(&straddle, MONITOR_DEFAULTTONULL), second);
    RECT outside { 2000, 1050, 2100, 1070 }; // below the shorter second monitor
    // The rectangle starts at 1050, below the second monitor's bottom at 1024, and at x 2000, past
    // the first one's right edge. It is inside the virtual screen but on no monitor.
    EXPECT_EQ(MonitorFromRect(&outside, MONITOR_DEFAULTTONULL), nullptr);

    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h
        = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 2500, 100, 300, 300, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(MonitorFromWindow(h, MONITOR_DEFAULTTONULL), second);
    // Maximising a popup fills the monitor it is on.
    ShowWindow(h, SW_SHOWMAXIMIZED);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 1920);
    EXPECT_EQ(r.bottom, 1024);
    DestroyWindow(h);
    // The recorder is a local of this test. The window is destroyed first, while its messages can
    // still be recorded.
    CurrentRecorder() = nullptr;
}

TEST_F(MonitorTest, DisplaySettingsListTheModesUpToTheMonitorSize)
{
    DEVMODEA dm {};
    dm.dmSize = sizeof(dm);
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_EQ(dm.dmPelsWidth, 1280u);
    EXPECT_EQ(dm.dmPelsHeight, 1024u);
    EXPECT_EQ(dm.dmBitsPerPel, 32u);
    EXPECT_EQ(dm.dmDisplayFrequency, 60u);
    // The position is where the monitor starts on the virtual screen, just right of the 1920 wide
    // primary.
    EXPECT_EQ(dm.dmPosition.x, 1920);
    EXPECT_EQ(dm.dmSize, sizeof(DEVMODEA));

    std::vector<std::pair<DWORD, DWORD>> modes;
    // The index runs until the call fails, which marks the end of the list. The lower-case name
    // shows that case does not matter.
    for (DWORD i = 0; EnumDisplaySettingsA("\\\\.\\display2", i, &dm); ++i) {
        modes.emplace_back(dm.dmPelsWidth, dm.dmPelsHeight);
        EXPECT_LE(dm.dmPelsWidth, 1280u);
        EXPECT_LE(dm.dmPelsHeight, 1024u);
        EXPECT_EQ(dm.dmBitsPerPel, 32u);
    }
    ASSERT_GE(modes.size(), 3u);
    EXPECT_EQ(modes.front(), std::make_pair(640u, 480u));
    EXPECT_NE(std::find(modes.begin(), modes.end(), std::make_pair(1280u, 1024u)), modes.end());
    // The first monitor's size must not be offered for the smaller second one.
    EXPECT_EQ(std::find(modes.begin(), modes.end(), std::make_pair(1920u, 1080u)), modes.end());

    // Null device name: the primary monitor.
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_EQ(dm.dmPelsWidth, 1920u);
    EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &dm));
}

TEST_F(MonitorTest, DisplayDevicesNameAdaptersAndTheirMonitors)
{
    DISPLAY_DEVICEA dd {};
    dd.cb = sizeof(dd);
    // With a null name the index counts adapters, and the call fails past the last one.
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &dd, 0));
    EXPECT_STREQ(dd.DeviceName, "\\\\.\\DISPLAY1");
    EXPECT_EQ(dd.StateFlags & (DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE),
        static_cast<DWORD>(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE));
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 1, &dd, 0));
    EXPECT_STREQ(dd.DeviceName, "\\\\.\\DISPLAY2");
    EXPECT_FALSE(dd.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE);
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 2, &dd, 0));

    // With an adapter's name the index counts the monitors attached to it, here one.
    ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY2", 0, &dd, 0));
    EXPECT_TRUE(dd.StateFlags & DISPLAY_DEVICE_ACTIVE);
    EXPECT_STREQ(dd.DeviceName, "\\\\.\\DISPLAY2\\Monitor0");
    EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY2", 1, &dd, 0));

    dd.cb = 100;
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 0, &dd, 0));
}

TEST_F(MonitorTest, ChangeDisplaySettings)
{
    DEVMODEA dm {};
    dm.dmSize = sizeof(dm);
    EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm);
    EXPECT_EQ(ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    // Null asks for the return to the default mode.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);

    // These flags say which members count. No mode of 1234 by 567 is listed, so the request fails
    // and the screen keeps its width.
    dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    dm.dmPelsWidth = 1234;
    dm.dmPelsHeight = 567;
    EXPECT_EQ(ChangeDisplaySettingsA(&dm, 0), DISP_CHANGE_BADMODE);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);

    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    dm.dmPelsWidth = 1024;
    dm.dmPelsHeight = 768;
    // CDS_TEST only asks whether the mode would work, so the metrics must not move.
    EXPECT_EQ(ChangeDisplaySettingsA(&dm, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    rec.Clear();
    EXPECT_EQ(ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    // The second monitor closes up to the narrower first one, which gives 2304 and not the old
    // 3200.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1024 + 1280);
    // The change was announced to the window before the call returned. The message carries the
    // colour depth in wParam and the new width and height packed in lParam.
    auto dc = rec.Only(WM_DISPLAYCHANGE);
    ASSERT_EQ(dc.size(), 1u);
    EXPECT_EQ(dc[0].wParam, 32u);
    EXPECT_EQ(dc[0].lParam, MAKELPARAM(1024, 768));
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

struct SpecCase {
    const char* name;
    // Null leaves the variable unset, while "" sets it to nothing; both must give the same result.
    const char* env;
    int monitors;
    int width; // of the virtual screen
};

// GoogleTest calls this to show a parameter, so a failure prints the case's name and not raw
// bytes.
void PrintTo(const SpecCase& c, std::ostream* os)
{
    *os << c.name;
}

class VirtualMonitorVariableTest : public ::testing::TestWithParam<SpecCase> { };

TEST_P(VirtualMonitorVariableTest, ReadsTheEnvironment)
{
    const auto& c = GetParam();
    if (c.env)
        setenv("AEROLUME_VIRTUAL_MONITORS", c.env, 1);
    else
        unsetenv("AEROLUME_VIRTUAL_MONITORS");
    hooks::SetVirtualMonitors(nullptr); // rebuild from SDL and the variable
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), c.monitors);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), c.width);
    // Removed again so that later tests do not build their monitors from this case.
    unsetenv("AEROLUME_VIRTUAL_MONITORS");
}

// Widths add up: 800 + 1024 + 640 = 2464. Of the four entries in BadEntriesSkipped only 800x600
// counts. When no entry is usable the result is the same single 1920 wide monitor as with no
// variable.
INSTANTIATE_TEST_SUITE_P(Specs, VirtualMonitorVariableTest,
    ::testing::Values(SpecCase { "Unset", nullptr, 1, 1920 }, SpecCase { "One", "1280x720", 1, 1280 },
        SpecCase { "Three", "800x600,1024x768,640x480", 3, 2464 },
        SpecCase { "BadEntriesSkipped", "abc,800x600,10x10,99999x5", 1, 800 },
        SpecCase { "NothingUsable", "garbage", 1, 1920 }, SpecCase { "Empty", "", 1, 1920 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, SystemParameters)
{
    RECT work;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right, 1920);

    BOOL running = TRUE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    // Starts as TRUE, so the FALSE expected below must have been written by the call, which hands
    // back the previous state.
    BOOL old = TRUE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &old, 0));
    EXPECT_FALSE(old);
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    EXPECT_TRUE(running);

    BOOL active = FALSE;
    int timeout = -1, powerOff = -1;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0));
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &powerOff, 0));
    EXPECT_TRUE(active); // headless: the Windows defaults
    EXPECT_EQ(timeout, 600);
    EXPECT_EQ(powerOff, 0);

    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    rec.Clear();
    char path[] = "/tmp/Background.bmp";
    // The send flag announces the change to top-level windows, with the action's number in wParam.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, path, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
    auto sc = rec.Only(WM_SETTINGCHANGE);
    ASSERT_EQ(sc.size(), 1u);
    EXPECT_EQ(sc[0].wParam, static_cast<WPARAM>(SPI_SETDESKWALLPAPER));
    char buf[MAX_PATH];
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(buf), buf, 0));
    EXPECT_STREQ(buf, path);
    char small[5];
    // The path has 19 characters and a terminator. A buffer of 5 makes the call fail and not
    // return a shortened path.
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(small), small, 0));
    DestroyWindow(h);
    CurrentRecorder() = nullptr;

    EXPECT_FALSE(SystemParametersInfoA(0x7777, 0, &active, 0));
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETWORKAREA, 0, nullptr, 0));
}

TEST_F(MonitorTest, MetricsOfTheWindowFrame)
{
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23);
    EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), 1920);
    // The height left for a maximised window's client area is the screen less the caption: 1080 -
    // 23 = 1057.
    EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN), 1080 - 23);
    EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);
    // An unknown index gives 0, which cannot be told from a metric that really is 0.
    EXPECT_EQ(GetSystemMetrics(-5), 0);
}

} // namespace
