// Display modes full-screen owners put virtual monitors in: every answer of
// the layer follows while the owner holds the monitor, and the previous mode
// comes back when it lets go.
#include "recorder.h"
#include "user/display_modes.h"
#include "user/test_hooks.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace usertest;
namespace hooks = platform::user::testing;
using platform::user::EnterFullScreenMode;
using platform::user::LeaveFullScreenMode;

namespace {

// Switches two virtual monitors into full-screen modes and back, and checks that display settings,
// system metrics, monitor rectangles and the work area agree at each stage. A mode is held by an
// owner, identified by an address, on one device; leaving has an effect only for the pair that
// holds it. The table test runs one enter and leave per mode, and the others cover refusals,
// competing owners and the WM_DISPLAYCHANGE messages caught by a recording window.
constexpr const char* kFirst = "\\\\.\\DISPLAY1";
constexpr const char* kSecond = "\\\\.\\DISPLAY2";

DEVMODEA CurrentMode(const char* device)
{
    DEVMODEA dm {};
    dm.dmSize = sizeof(dm);
    // A failed query is reported and the zeroed structure still returned; ASSERT cannot be used in
    // a function that returns a value.
    EXPECT_TRUE(EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &dm));
    return dm;
}

RECT MonitorRect(const char* device)
{
    // Carries the wanted name in and the rectangle out through the callback's single LPARAM. With
    // no match the rectangle stays all zero.
    struct Find {
        const char* device;
        RECT rect;
    } find { device, {} };
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR h, HDC, LPRECT, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Find*>(data);
            MONITORINFOEXA mi {};
            // The size of the extended structure is what makes GetMonitorInfoA fill in szDevice,
            // compared next.
            mi.cbSize = sizeof(mi);
            if (GetMonitorInfoA(h, reinterpret_cast<LPMONITORINFO>(&mi)) && std::strcmp(mi.szDevice, f->device) == 0) {
                f->rect = mi.rcMonitor;
                // Stops the enumeration, which also makes EnumDisplayMonitors return FALSE on
                // success, so its result is not checked.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.rect;
}

class FullScreenModeTest : public ::testing::Test {
protected:
    // The first monitor spans x from 0 to 1920 and the second starts at 1920. The null in TearDown
    // takes the setting away again.
    void SetUp() override { hooks::SetVirtualMonitors("1920x1080,1280x1024"); }
    void TearDown() override { hooks::SetVirtualMonitors(nullptr); }
    // Only the addresses matter: the two are distinct owners although both hold 0.
    const int ownerA = 0, ownerB = 0;
};

struct ModeCase {
    const char* name;
    DWORD width, height, bpp;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullScreenModeTableTest : public FullScreenModeTest, public ::testing::WithParamInterface<ModeCase> { };

TEST_P(FullScreenModeTableTest, EveryAnswerFollowsTheHeldModeAndTheDesktopComesBack)
{
    const ModeCase& c = GetParam();
    ASSERT_EQ(EnterFullScreenMode(&ownerA, kFirst, c.width, c.height, c.bpp, 0), DISP_CHANGE_SUCCESSFUL);
    DEVMODEA dm = CurrentMode(kFirst);
    EXPECT_EQ(dm.dmPelsWidth, c.width);
    EXPECT_EQ(dm.dmPelsHeight, c.height);
    EXPECT_EQ(dm.dmBitsPerPel, c.bpp);
    // The rate was passed as 0, and the mode is expected to report 60.
    EXPECT_EQ(dm.dmDisplayFrequency, 60u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), int(c.width));
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), int(c.height));
    // The second monitor stays at 32 bits, so the formats match only when the held mode is 32 bits
    // too.
    EXPECT_EQ(GetSystemMetrics(SM_SAMEDISPLAYFORMAT), c.bpp == 32 ? 1 : 0);
    RECT first = MonitorRect(kFirst), second = MonitorRect(kSecond);
    EXPECT_EQ(first.right - first.left, LONG(c.width));
    EXPECT_EQ(first.bottom - first.top, LONG(c.height));
    // The virtual desktop closes up: the second monitor starts where the first ends.
    EXPECT_EQ(second.left, LONG(c.width));
    // For XGA32 this is 1024 + 1280 = 2304.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), int(c.width) + 1280);
    RECT work {};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right - work.left, LONG(c.width));

    LeaveFullScreenMode(&ownerA, kFirst);
    // For Desktop32 the held mode equals the desktop's, so that case checks that holding and
    // leaving it alters nothing.
    dm = CurrentMode(kFirst);
    EXPECT_EQ(dm.dmPelsWidth, 1920u);
    EXPECT_EQ(dm.dmPelsHeight, 1080u);
    EXPECT_EQ(dm.dmBitsPerPel, 32u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(MonitorRect(kSecond).left, 1920);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, FullScreenModeTableTest,
    ::testing::Values(ModeCase { "XGA32", 1024, 768, 32 }, ModeCase { "VGA16", 640, 480, 16 },
        ModeCase { "SVGA32", 800, 600, 32 }, ModeCase { "SXGA16", 1280, 1024, 16 },
        ModeCase { "Desktop32", 1920, 1080, 32 }),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

TEST_F(FullScreenModeTest, ModesTheMonitorDoesNotOfferAreRefusedAndChangeNothing)
{
    // Each row is wrong in one way: a size not offered, one too large for that monitor, a depth of
    // 24 or 8 bits, or an unknown device. The last gives BADPARAM instead of BADMODE.
    struct Bad {
        const char* device;
        DWORD w, h, bpp;
        LONG result;
    } cases[] = {
        { kFirst, 1234, 567, 32, DISP_CHANGE_BADMODE },
        { kFirst, 2560, 1440, 32, DISP_CHANGE_BADMODE }, // larger than the monitor
        { kFirst, 1024, 768, 24, DISP_CHANGE_BADMODE },
        { kFirst, 1024, 768, 8, DISP_CHANGE_BADMODE },
        { kSecond, 1920, 1080, 32, DISP_CHANGE_BADMODE },
        { "\\\\.\\DISPLAY9", 1024, 768, 32, DISP_CHANGE_BADPARAM },
    };
    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Drops the messages of the window's own creation, so what is recorded later comes from the
    // calls under test.
    rec.Clear();
    for (const Bad& b : cases) {
        EXPECT_EQ(EnterFullScreenMode(&ownerA, b.device, b.w, b.h, b.bpp, 0), b.result) << b.device << " " << b.w;
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
        // The other monitor is checked as well, since a refusal must leave both alone.
        EXPECT_EQ(CurrentMode(kSecond).dmPelsWidth, 1280u);
    }
    EXPECT_FALSE(rec.Has(WM_DISPLAYCHANGE));
    // A refused request holds nothing: leaving is harmless.
    LeaveFullScreenMode(&ownerA, kFirst);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    DestroyWindow(h);
    // The recorder is a local, so the shared pointer must not outlive this function.
    CurrentRecorder() = nullptr;
}

TEST_F(FullScreenModeTest, OnlyTheHoldingOwnerRestoresAndTheOriginalModeComesBack)
{
    ASSERT_EQ(EnterFullScreenMode(&ownerA, kFirst, 1024, 768, 32, 0), DISP_CHANGE_SUCCESSFUL);
    LeaveFullScreenMode(&ownerB, kFirst); // not its monitor
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    LeaveFullScreenMode(&ownerA, kSecond); // not held
    EXPECT_EQ(CurrentMode(kSecond).dmPelsWidth, 1280u);

    // A second owner takes the monitor over; the desktop mode stays the one to restore.
    ASSERT_EQ(EnterFullScreenMode(&ownerB, kFirst, 800, 600, 16, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    // The first owner lost its hold to the second, so its leave must not end the 800 x 600 mode.
    LeaveFullScreenMode(&ownerA, kFirst);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    LeaveFullScreenMode(&ownerB, kFirst);
    // The result is the desktop's 1920 at 32 bits, not the 1024 x 768 the first owner had set in
    // between.
    DEVMODEA dm = CurrentMode(kFirst);
    EXPECT_EQ(dm.dmPelsWidth, 1920u);
    EXPECT_EQ(dm.dmBitsPerPel, 32u);

    // Both monitors held at once, each given back on its own.
    ASSERT_EQ(EnterFullScreenMode(&ownerA, kFirst, 640, 480, 32, 0), DISP_CHANGE_SUCCESSFUL);
    ASSERT_EQ(EnterFullScreenMode(&ownerA, kSecond, 1024, 768, 16, 75), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(MonitorRect(kSecond).left, 640);
    EXPECT_EQ(CurrentMode(kSecond).dmDisplayFrequency, 60u) << "a rate the monitor lacks takes the size's own";
    LeaveFullScreenMode(&ownerA, kFirst);
    // Giving back the first monitor moves the second from x 640 to 1920, yet the second keeps its
    // held width of 1024.
    EXPECT_EQ(MonitorRect(kSecond).left, 1920);
    EXPECT_EQ(CurrentMode(kSecond).dmPelsWidth, 1024u);
    LeaveFullScreenMode(&ownerA, kSecond);
    EXPECT_EQ(CurrentMode(kSecond).dmPelsWidth, 1280u);
}

TEST_F(FullScreenModeTest, EachSwitchIsBroadcastAsDisplayChange)
{
    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    rec.Clear();
    // A null device stands for the first monitor here: leaving it reports 1920 x 1080 below.
    ASSERT_EQ(EnterFullScreenMode(&ownerA, nullptr, 800, 600, 16, 0), DISP_CHANGE_SUCCESSFUL);
    // The same mode again is no change.
    ASSERT_EQ(EnterFullScreenMode(&ownerA, nullptr, 800, 600, 16, 0), DISP_CHANGE_SUCCESSFUL);
    LeaveFullScreenMode(&ownerA, nullptr);
    // Nothing is held any more, so this leave must send nothing.
    LeaveFullScreenMode(&ownerA, nullptr);
    auto dc = rec.Only(WM_DISPLAYCHANGE);
    // Four calls, two real changes: entering 800 x 600 and returning to the desktop.
    ASSERT_EQ(dc.size(), 2u);
    // WM_DISPLAYCHANGE carries the bits per pixel in wParam, and the width and height in the low
    // and high words of lParam.
    EXPECT_EQ(dc[0].wParam, 16u);
    EXPECT_EQ(dc[0].lParam, MAKELPARAM(800, 600));
    EXPECT_EQ(dc[1].wParam, 32u);
    EXPECT_EQ(dc[1].lParam, MAKELPARAM(1920, 1080));
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

} // namespace
