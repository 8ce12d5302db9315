// Message boxes, power status from a power-supply folder, composition, and
// the small GDI that windows use.
#include "private_folder.h"
#include "recorder.h"
#include "user/gtk_bridge.h"
#include "user/test_hooks.h"

#include <dwmapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace usertest;
namespace hooks = platform::user::testing;
namespace fs = std::filesystem;

namespace {

// Checks message boxes, the GTK bridge, power status, composition, GDI, rectangles, menus and
// icons without a user or a display. Hooks stand in for the outside world: one answers a message
// box, one picks a menu item, and one names the folder from which power supplies are read. The
// answer hooks hold references to a test's locals, so they are removed before those locals go.
// Tests with a window set CurrentRecorder before creating it and clear it after destroying it.
TEST(MessageBoxTest, HookAnswersAndSeesTheArguments)
{
    std::string text, caption;
    UINT type = 0;
    hooks::SetMessageBoxAnswer([&](HWND, const std::string& t, const std::string& c, UINT ty) {
        text = t;
        caption = c;
        type = ty;
        return IDNO;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "Failed to setup wallpaper", "Aerolume", MB_YESNO | MB_ICONERROR), IDNO);
    EXPECT_EQ(text, "Failed to setup wallpaper");
    EXPECT_EQ(caption, "Aerolume");
    EXPECT_EQ(type, static_cast<UINT>(MB_YESNO | MB_ICONERROR));
    hooks::SetMessageBoxAnswer(nullptr);
}

struct BoxCase {
    const char* name;
    UINT type;
    // The identifier of the button expected to answer when nobody can press one.
    int expected;
};

// Makes GoogleTest print the case's name when it fails.
void PrintTo(const BoxCase& c, std::ostream* os)
{
    *os << c.name;
}

// Without a display no GTK thread starts: work for it is refused, not run
// on the caller's thread, and the test hooks find nothing open.
TEST(GtkBridgeHeadless, NoThreadAndNoWork)
{
    bool ran = false;
    EXPECT_FALSE(platform::user::GtkAvailable());
    // The work is refused with false. Running it on the calling thread would break code that
    // counts on being on the GTK thread.
    EXPECT_FALSE(platform::user::RunOnGtkThread([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(platform::user::IsGtkThread());
    EXPECT_EQ(hooks::GtkThreadId(), 0u);
    EXPECT_TRUE(hooks::GtkThreadsSeen().empty());
    EXPECT_FALSE(hooks::ChooseFromOpenMenu(0));
    EXPECT_FALSE(hooks::AnswerOpenMessageBox(IDOK));
}

class HeadlessMessageBoxTest : public ::testing::TestWithParam<BoxCase> { };

TEST_P(HeadlessMessageBoxTest, WithoutADisplayTheDefaultButtonAnswers)
{
    ::testing::internal::CaptureStderr();
    int r = MessageBoxA(nullptr, "Body text", "Title", GetParam().type);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, GetParam().expected);
    // With nobody to read a box, its text and title must at least reach the error output.
    EXPECT_NE(err.find("Body text"), std::string::npos);
    EXPECT_NE(err.find("Title"), std::string::npos);
}

// The default flag picks the answer: the second button of Yes/No is No. A third default on a box
// with only OK falls back to OK.
INSTANTIATE_TEST_SUITE_P(Types, HeadlessMessageBoxTest,
    ::testing::Values(BoxCase { "Ok", MB_OK | MB_ICONERROR, IDOK }, BoxCase { "OkCancel", MB_OKCANCEL, IDOK },
        BoxCase { "OkCancelSecondDefault", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL },
        BoxCase { "YesNo", MB_YESNO | MB_ICONQUESTION, IDYES },
        BoxCase { "YesNoSecondDefault", MB_YESNO | MB_DEFBUTTON2, IDNO },
        BoxCase { "DefaultBeyondTheButtons", MB_OK | MB_DEFBUTTON3, IDOK }),
    [](const auto& info) { return std::string(info.param.name); });

// A fake /sys/class/power_supply.
class PowerTest : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override
    {
        root = testsupport::MakePrivateFolder("power");
        hooks::SetPowerSupplyRoot(root.string());
    }
    void TearDown() override { fs::remove_all(root); }
    // Builds one supply as a folder with one file for each attribute, every value ending in a
    // newline. Each stream is a temporary that closes at the end of its statement, so the files
    // are complete when the test reads them.
    void Supply(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> files)
    {
        fs::create_directories(root / name);
        for (auto& [f, v] : files)
            std::ofstream(root / name / f) << v << "\n";
    }
};

TEST_F(PowerTest, DesktopWithoutBattery)
{
    SYSTEM_POWER_STATUS st;
    ASSERT_TRUE(GetSystemPowerStatus(&st));
    // The folder holds no supply at all, which must read as running on mains with no battery, and
    // not as an error.
    EXPECT_EQ(st.ACLineStatus, AC_LINE_ONLINE);
    EXPECT_EQ(st.BatteryFlag, BATTERY_FLAG_NO_BATTERY);
    EXPECT_EQ(st.BatteryLifePercent, BATTERY_PERCENTAGE_UNKNOWN);
    EXPECT_EQ(st.BatteryLifeTime, BATTERY_LIFE_UNKNOWN);
    EXPECT_FALSE(GetSystemPowerStatus(nullptr));
}

TEST_F(PowerTest, LaptopOnBatteryWithTimeLeft)
{
    Supply("AC", { { "type", "Mains" }, { "online", "0" } });
    // The times follow from energy over power: 20000000 / 10000000 is 2 hours, or 7200 s, and a
    // full battery of 40000000 would last 4 hours, or 14400 s.
    Supply("BAT0",
        { { "type", "Battery" }, { "present", "1" }, { "capacity", "50" }, { "status", "Discharging" },
            { "energy_now", "20000000" }, { "energy_full", "40000000" }, { "power_now", "10000000" } });
    // A wireless mouse's battery is not the system's.
    Supply("hidpp_battery_0", { { "type", "Battery" }, { "scope", "Device" }, { "capacity", "5" } });
    SYSTEM_POWER_STATUS st;
    ASSERT_TRUE(GetSystemPowerStatus(&st));
    EXPECT_EQ(st.ACLineStatus, AC_LINE_OFFLINE);
    EXPECT_EQ(st.BatteryLifePercent, 50);
    // At 50 percent none of the high, low, critical and charging flags applies. Had the mouse's 5
    // percent been taken, both percentage and flag would differ.
    EXPECT_EQ(st.BatteryFlag, 0);
    EXPECT_EQ(st.BatteryLifeTime, 7200u);
    EXPECT_EQ(st.BatteryFullLifeTime, 14400u);
}

struct BatteryCase {
    const char* name;
    const char* capacity;
    const char* status;
    const char* online;
    // The expected line status: 1 on mains, 0 on battery.
    BYTE ac;
    BYTE flag;
};

void PrintTo(const BatteryCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the parameter through the interface class, because TestWithParam would bring in a second
// Test base beside the one in PowerTest.
class BatteryFlagTest : public PowerTest, public ::testing::WithParamInterface<BatteryCase> { };

TEST_P(BatteryFlagTest, FlagsFollowCapacityAndCharging)
{
    const auto& c = GetParam();
    Supply("ADP1", { { "type", "Mains" }, { "online", c.online } });
    Supply("BAT1", { { "type", "Battery" }, { "capacity", c.capacity }, { "status", c.status } });
    SYSTEM_POWER_STATUS st;
    ASSERT_TRUE(GetSystemPowerStatus(&st));
    EXPECT_EQ(st.ACLineStatus, c.ac);
    EXPECT_EQ(st.BatteryFlag, c.flag);
    EXPECT_EQ(st.BatteryLifeTime, BATTERY_LIFE_UNKNOWN); // no rate measured
}

// At 3 percent both low and critical are set. Full on mains is high but not charging. A capacity
// that is no number gives the unknown flag; read as 0 it would look critical.
INSTANTIATE_TEST_SUITE_P(Batteries, BatteryFlagTest,
    ::testing::Values(
        BatteryCase { "HighCharging", "80", "Charging", "1", 1, BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING },
        BatteryCase { "Low", "20", "Discharging", "0", 0, BATTERY_FLAG_LOW },
        BatteryCase { "Critical", "3", "Discharging", "0", 0, BATTERY_FLAG_LOW | BATTERY_FLAG_CRITICAL },
        BatteryCase { "Full", "100", "Full", "1", 1, BATTERY_FLAG_HIGH },
        BatteryCase { "GarbageCapacity", "lots", "Discharging", "0", 0, BATTERY_FLAG_UNKNOWN }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PowerNotificationTest, RegisterNeedsAWindowAndUnregistersOnce)
{
    // A handle that is no window yields null and no registration.
    EXPECT_EQ(RegisterPowerSettingNotification(
                  reinterpret_cast<HANDLE>(0x4444), &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE),
        nullptr);
    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HPOWERNOTIFY n = RegisterPowerSettingNotification(h, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(UnregisterPowerSettingNotification(n));
    // The first call ended the registration, so the same handle is refused now.
    EXPECT_FALSE(UnregisterPowerSettingNotification(n));
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

TEST(CompositionTest, HeadlessHasNoCompositor)
{
    // Starts as TRUE to prove that the call writes the answer.
    BOOL on = TRUE;
    EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
    EXPECT_FALSE(on);
    EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
    EXPECT_EQ(DwmEnableComposition(DWM_EC_DISABLECOMPOSITION), S_OK);
    EXPECT_EQ(DwmEnableComposition(DWM_EC_ENABLECOMPOSITION), S_OK);
    // Only the two named values are accepted; both succeed even though no compositor runs.
    EXPECT_EQ(DwmEnableComposition(7), E_INVALIDARG);
    EXPECT_EQ(DwmFlush(), S_OK);
}

TEST(GdiTest, StockObjectsBrushesAndSystemColours)
{
    EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
    // A stock object is shared, so every request returns the same handle.
    EXPECT_EQ(GetStockObject(BLACK_BRUSH), GetStockObject(BLACK_BRUSH));
    EXPECT_NE(GetStockObject(BLACK_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetStockObject(99), nullptr);
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))); // stock objects survive
    HBRUSH b = CreateSolidBrush(RGB(16, 0, 16));
    EXPECT_TRUE(DeleteObject(b));
    // Unlike a stock brush, a created one is really gone after the first delete.
    EXPECT_FALSE(DeleteObject(b));

    // Red is in the lowest byte and blue in the third: 16 + 16 * 65536 = 0x100010.
    EXPECT_EQ(RGB(16, 0, 16), 0x100010u);
    EXPECT_EQ(GetRValue(RGB(1, 2, 3)), 1);
    EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
    // Kept so that the test can put the colour back, since the setting outlives this test.
    COLORREF before = GetSysColor(COLOR_BACKGROUND);
    INT which = COLOR_BACKGROUND;
    COLORREF key = RGB(16, 0, 16);
    ASSERT_TRUE(SetSysColors(1, &which, &key));
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), key);
    SetSysColors(1, &which, &before);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), before);
}

TEST(GdiTest, DeviceContextsNameTheirWindow)
{
    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(h);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(WindowFromDC(dc), h);
    RECT r { 0, 0, 5, 5 };
    EXPECT_EQ(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    EXPECT_EQ(ReleaseDC(h, dc), 1);
    // The context was given back by the line above, so a second release reports 0.
    EXPECT_EQ(ReleaseDC(h, dc), 0);
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x4321)), nullptr);
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

TEST(RectTest, Arithmetic)
{
    RECT a { 0, 0, 10, 10 }, b { 5, 5, 20, 20 }, r;
    // The overlap runs from the larger left and top, 5, to the smaller right and bottom, 10.
    EXPECT_TRUE(IntersectRect(&r, &a, &b));
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 10);
    RECT c { 30, 30, 40, 40 };
    EXPECT_FALSE(IntersectRect(&r, &a, &c));
    // When nothing overlaps, the result is also emptied, so the old overlap does not remain in r.
    EXPECT_TRUE(IsRectEmpty(&r));
    EXPECT_TRUE(UnionRect(&r, &a, &c));
    // The union is the smallest rectangle around both, gap included, so it reaches from 0 to 40.
    EXPECT_EQ(r.right, 40);
    EXPECT_TRUE(PtInRect(&a, POINT { 0, 0 }));
    EXPECT_FALSE(PtInRect(&a, POINT { 10, 5 })); // right and bottom edges are outside
    OffsetRect(&a, 3, 4);
    // The shift is 3 across and 4 down: left goes from 0 to 3 and bottom from 10 to 14.
    EXPECT_EQ(a.left, 3);
    EXPECT_EQ(a.bottom, 14);
}

} // namespace

namespace {

class MenuTest : public ::testing::Test {
protected:
    Recorder rec;
    HWND owner = nullptr;
    HMENU menu = nullptr;
    void SetUp() override
    {
        CurrentRecorder() = &rec;
        owner = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
        menu = CreatePopupMenu();
        // Tests address these items by position as well as by identifier: 1002 is at 0, 1003 at 1,
        // the separator at 2, 1008 at 3 and 1001 at 4. Adding or moving one changes the expected
        // counts and positions.
        AppendMenuA(menu, MF_STRING, 1002, "&Start");
        AppendMenuA(menu, MF_STRING | MF_GRAYED | MF_DISABLED, 1003, "Stop");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING | MF_CHECKED, 1008, "Enable sounds");
        AppendMenuA(menu, MF_STRING, 1001, "Exit");
    }
    void TearDown() override
    {
        // Removed first, because the function may refer to locals of a test body that has already
        // ended.
        hooks::SetMenuAnswer(nullptr);
        DestroyMenu(menu);
        DestroyWindow(owner);
        // Delivers commands still queued on the thread while rec can still take them.
        Drain();
        CurrentRecorder() = nullptr;
    }
};

TEST_F(MenuTest, ItemsAndTheirStates)
{
    EXPECT_TRUE(IsMenu(menu));
    // The separator counts as an item and takes up a position.
    EXPECT_EQ(GetMenuItemCount(menu), 5);
    EXPECT_EQ(GetMenuItemID(menu, 3), 1008u);
    EXPECT_EQ(GetMenuState(menu, 1008, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    // The return value is the state before the change, so removing the mark reports it as checked.
    EXPECT_EQ(CheckMenuItem(menu, 1008, MF_BYCOMMAND | MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(menu, 1008, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(GetMenuState(menu, 2, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    // An identifier that is not in the menu gives -1, which cannot be mistaken for a previous
    // state.
    EXPECT_EQ(CheckMenuItem(menu, 4242, MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(EnableMenuItem(menu, 1003, MF_ENABLED), MF_GRAYED | MF_DISABLED);
}

TEST_F(MenuTest, TrackPopupMenuReturnsOrPostsTheChosenCommand)
{
    std::vector<hooks::MenuItem> seen;
    // Captured by reference, so assigning a new value changes the answer of the hook that is
    // already installed.
    UINT pick = 1002;
    hooks::SetMenuAnswer([&](const std::vector<hooks::MenuItem>& items) {
        seen = items;
        return pick;
    });
    // With TPM_RETURNCMD the identifier is the return value, and nothing may be posted to the
    // owner as well.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, 10, 10, 0, owner, nullptr), 1002);
    // The hook is shown the whole menu, including the separator and the disabled item.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].text, "&Start");
    Drain();
    EXPECT_FALSE(rec.Has(WM_COMMAND));

    // Without TPM_RETURNCMD the choice is posted as WM_COMMAND with a high word of 0.
    pick = 1001;
    // Without that flag the result only says that the call worked; the choice has to be read from
    // the queue.
    EXPECT_TRUE(TrackPopupMenu(menu, 0, 0, 0, 0, owner, nullptr));
    Drain();
    auto cmds = rec.Only(WM_COMMAND);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].wParam, MAKEWPARAM(1001, 0));

    // Disabled items, separators and unknown identifiers are no choice.
    for (UINT bad : { 1003u, 0u, 7777u }) {
        pick = bad;
        // A hook answer is checked against the menu: 1003 is greyed, 0 is the separator's
        // identifier and 7777 does not exist.
        EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0) << bad;
    }
    EXPECT_FALSE(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, reinterpret_cast<HWND>(0x999), nullptr));
}

TEST_F(MenuTest, HeadlessMenuIsDismissed)
{
    // No answer hook is set here, so without a display the call must return at once with nothing
    // chosen.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
}

TEST(MenuLifetimeTest, DestroyedMenusAreInvalid)
{
    HMENU m = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    // With MF_POPUP the identifier argument carries the submenu's handle, and the submenu then
    // belongs to m and must not be destroyed separately.
    ASSERT_TRUE(AppendMenuA(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "More"));
    EXPECT_TRUE(DestroyMenu(m));
    EXPECT_FALSE(IsMenu(m));
    EXPECT_FALSE(IsMenu(sub)); // submenus go with their menu
    EXPECT_FALSE(DestroyMenu(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
    EXPECT_FALSE(AppendMenuA(m, MF_STRING, 1, "x"));
}

} // namespace

#include "user/user_internal.h"

namespace {

// user_test.rc: icon 100 holds an 8x8 32-bit image (alpha on alternate
// pixels) and a 4x4 24-bit image whose mask hides the left column.
TEST(IconTest, ResourceIconsPickTheClosestImage)
{
    HINSTANCE self = GetModuleHandleA(nullptr);
    HICON icon = LoadIconA(self, MAKEINTRESOURCEA(100));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(self, MAKEINTRESOURCEA(100)), icon); // LoadIcon shares its icons
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    // Pixels come top row first, each with its alpha in the highest byte.
    ASSERT_TRUE(platform::user::IconPixels(icon, &w, &h, &px));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    // Rows are stored bottom-up: the top row is the file's last, opaque at odd columns.
    EXPECT_EQ(px[0] >> 24, 0u);
    // Column 1 is odd and so fully opaque, with only the red byte set.
    EXPECT_EQ(px[1], 0xFFFF0000u);
    EXPECT_TRUE(DestroyIcon(icon)); // shared: stays
    EXPECT_TRUE(platform::user::IconPixels(icon, &w, &h, &px));

    // Asking for 4 by 4 selects the small image. No sharing was requested, so this icon belongs to
    // the caller and must be destroyed, after which its handle is invalid.
    HANDLE small = LoadImageA(self, MAKEINTRESOURCEA(100), IMAGE_ICON, 4, 4, LR_DEFAULTCOLOR);
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(platform::user::IconPixels(static_cast<HICON>(small), &w, &h, &px));
    EXPECT_EQ(w, 4);
    // The 24-bit image has no alpha of its own, so its mask decides: the hidden left column
    // becomes 0, and the next pixel is opaque green.
    EXPECT_EQ(px[0], 0u); // masked out
    EXPECT_EQ(px[1], 0xFF00FF00u);
    EXPECT_TRUE(DestroyIcon(static_cast<HICON>(small)));
    EXPECT_FALSE(DestroyIcon(static_cast<HICON>(small)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ICON_HANDLE));
}

TEST(IconTest, MissingIconsAndStockIcons)
{
    HINSTANCE self = GetModuleHandleA(nullptr);
    EXPECT_EQ(LoadIconA(self, MAKEINTRESOURCEA(555)), nullptr);
    EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(100)), nullptr); // no module: system icons only
    // System icons are shared, so destroying one reports success as it does for a shared resource
    // icon.
    EXPECT_TRUE(DestroyIcon(LoadIconA(nullptr, IDI_APPLICATION)));
    EXPECT_EQ(LoadImageA(self, "icon.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
}

TEST(IconTest, SetIconSwapsTheWindowIcon)
{
    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
    // WM_SETICON answers with the icon it replaces: none the first time, and the first icon when
    // it is taken away below. The icon is shared, so the test does not destroy it.
    EXPECT_EQ(SendMessageA(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)), 0);
    EXPECT_EQ(SendMessageA(h, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
    EXPECT_EQ(SendMessageA(h, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

} // namespace
