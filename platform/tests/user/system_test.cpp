// Message boxes, power status from a power-supply folder, composition, and
// the small GDI that windows use.
#include "recorder.h"
#include "user/test_hooks.h"

#include <dwmapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace usertest;
namespace hooks = platform::user::testing;
namespace fs = std::filesystem;

namespace {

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
    int expected;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class HeadlessMessageBoxTest : public ::testing::TestWithParam<BoxCase> { };

TEST_P(HeadlessMessageBoxTest, WithoutADisplayTheDefaultButtonAnswers)
{
    ::testing::internal::CaptureStderr();
    int r = MessageBoxA(nullptr, "Body text", "Title", GetParam().type);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, GetParam().expected);
    EXPECT_NE(err.find("Body text"), std::string::npos);
    EXPECT_NE(err.find("Title"), std::string::npos);
}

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
        root = fs::temp_directory_path() / ("power-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(root);
        fs::create_directories(root);
        hooks::SetPowerSupplyRoot(root.string());
    }
    void TearDown() override { fs::remove_all(root); }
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
    EXPECT_EQ(st.ACLineStatus, AC_LINE_ONLINE);
    EXPECT_EQ(st.BatteryFlag, BATTERY_FLAG_NO_BATTERY);
    EXPECT_EQ(st.BatteryLifePercent, BATTERY_PERCENTAGE_UNKNOWN);
    EXPECT_EQ(st.BatteryLifeTime, BATTERY_LIFE_UNKNOWN);
    EXPECT_FALSE(GetSystemPowerStatus(nullptr));
}

TEST_F(PowerTest, LaptopOnBatteryWithTimeLeft)
{
    Supply("AC", { { "type", "Mains" }, { "online", "0" } });
    Supply("BAT0",
        { { "type", "Battery" }, { "present", "1" }, { "capacity", "50" }, { "status", "Discharging" },
            { "energy_now", "20000000" }, { "energy_full", "40000000" }, { "power_now", "10000000" } });
    // A wireless mouse's battery is not the system's.
    Supply("hidpp_battery_0", { { "type", "Battery" }, { "scope", "Device" }, { "capacity", "5" } });
    SYSTEM_POWER_STATUS st;
    ASSERT_TRUE(GetSystemPowerStatus(&st));
    EXPECT_EQ(st.ACLineStatus, AC_LINE_OFFLINE);
    EXPECT_EQ(st.BatteryLifePercent, 50);
    EXPECT_EQ(st.BatteryFlag, 0);
    EXPECT_EQ(st.BatteryLifeTime, 7200u);
    EXPECT_EQ(st.BatteryFullLifeTime, 14400u);
}

struct BatteryCase {
    const char* name;
    const char* capacity;
    const char* status;
    const char* online;
    BYTE ac;
    BYTE flag;
};

void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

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

INSTANTIATE_TEST_SUITE_P(Batteries, BatteryFlagTest,
    ::testing::Values(BatteryCase { "HighCharging", "80", "Charging", "1", 1, BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING },
        BatteryCase { "Low", "20", "Discharging", "0", 0, BATTERY_FLAG_LOW },
        BatteryCase { "Critical", "3", "Discharging", "0", 0, BATTERY_FLAG_LOW | BATTERY_FLAG_CRITICAL },
        BatteryCase { "Full", "100", "Full", "1", 1, BATTERY_FLAG_HIGH },
        BatteryCase { "GarbageCapacity", "lots", "Discharging", "0", 0, BATTERY_FLAG_UNKNOWN }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PowerNotificationTest, RegisterNeedsAWindowAndUnregistersOnce)
{
    EXPECT_EQ(RegisterPowerSettingNotification(reinterpret_cast<HANDLE>(0x4444), &GUID_MONITOR_POWER_ON,
                  DEVICE_NOTIFY_WINDOW_HANDLE),
        nullptr);
    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HPOWERNOTIFY n = RegisterPowerSettingNotification(h, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(UnregisterPowerSettingNotification(n));
    EXPECT_FALSE(UnregisterPowerSettingNotification(n));
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

TEST(CompositionTest, HeadlessHasNoCompositor)
{
    BOOL on = TRUE;
    EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
    EXPECT_FALSE(on);
    EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
    EXPECT_EQ(DwmEnableComposition(DWM_EC_DISABLECOMPOSITION), S_OK);
    EXPECT_EQ(DwmEnableComposition(DWM_EC_ENABLECOMPOSITION), S_OK);
    EXPECT_EQ(DwmEnableComposition(7), E_INVALIDARG);
    EXPECT_EQ(DwmFlush(), S_OK);
}

TEST(GdiTest, StockObjectsBrushesAndSystemColours)
{
    EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
    EXPECT_EQ(GetStockObject(BLACK_BRUSH), GetStockObject(BLACK_BRUSH));
    EXPECT_NE(GetStockObject(BLACK_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetStockObject(99), nullptr);
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))); // stock objects survive
    HBRUSH b = CreateSolidBrush(RGB(16, 0, 16));
    EXPECT_TRUE(DeleteObject(b));
    EXPECT_FALSE(DeleteObject(b));

    EXPECT_EQ(RGB(16, 0, 16), 0x100010u);
    EXPECT_EQ(GetRValue(RGB(1, 2, 3)), 1);
    EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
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
    EXPECT_EQ(ReleaseDC(h, dc), 0);
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x4321)), nullptr);
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

TEST(RectTest, Arithmetic)
{
    RECT a { 0, 0, 10, 10 }, b { 5, 5, 20, 20 }, r;
    EXPECT_TRUE(IntersectRect(&r, &a, &b));
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 10);
    RECT c { 30, 30, 40, 40 };
    EXPECT_FALSE(IntersectRect(&r, &a, &c));
    EXPECT_TRUE(IsRectEmpty(&r));
    EXPECT_TRUE(UnionRect(&r, &a, &c));
    EXPECT_EQ(r.right, 40);
    EXPECT_TRUE(PtInRect(&a, POINT { 0, 0 }));
    EXPECT_FALSE(PtInRect(&a, POINT { 10, 5 })); // right and bottom edges are outside
    OffsetRect(&a, 3, 4);
    EXPECT_EQ(a.left, 3);
    EXPECT_EQ(a.bottom, 14);
}

} // namespace
