// The framework on the platform's real answers: the video memory it stores
// and falls back on, the power policy it reads, the suspend it asks for and
// the monitor device's power state it follows; the screenshot's name in the
// user's pictures folder.
#include "TestApplication.h"

#include <Engine/Log.h>

#include <shlobj.h>

#include <kernel/files_internal.h>
#include <peak_memory.h>
#include <system/fake_sysfs.h>
#include <system/test_hooks.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using systemtest::FakeSysfs;
namespace hooks = platform::system::testing;

namespace {

// 64 bits wide, so that products are formed without overflow before a case narrows them to DWORD.
constexpr uint64_t MiB = 1024ull * 1024;

// Log text written since construction.
class LogSince {
public:
    // Only the log's length is remembered, so the object has to be made before the step whose
    // lines are wanted.
    LogSince()
        : start_(g_Log.GetText().size())
    {
    }
    std::string Text() const
    {
        const std::string all = g_Log.GetText();
        // A log shorter than the remembered length has been emptied since, so all of it is new.
        return start_ <= all.size() ? all.substr(start_) : all;
    }
    // A plain substring search: a line given without its newline or its value matches whatever
    // follows it.
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }

private:
    size_t start_;
};

class SystemAnswersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The roots are replaced before a test builds its application, so that what it reads comes
        // from the fake trees and not from the machine running the test.
        hooks::SetSysfsRoot(sysfs.Root());
        hooks::SetGLMemoryReport(platform::system::GLMemoryReport {}); // the GL driver says nothing
        hooks::SetConfigRoot(config.Root());
    }
    void TearDown() override
    {
        // The power hook may hold references to a test's local variables, so it must not stay
        // installed after that test.
        hooks::SetPowerRequestHook(nullptr);
        hooks::SetGLMemoryReport(std::nullopt);
        hooks::SetConfigRoot("");
        hooks::SetSysfsRoot("");
    }
    void AddCard(uint64_t vram)
    {
        FakeSysfs::Card c;
        c.vramTotal = vram;
        sysfs.AddCard(0, c);
    }
    // One tree stands for the devices, the other for the configuration files. Both are new for
    // each test and start without cards or policy unless the test adds them.
    FakeSysfs sysfs, config;
};

// ---------------------------------------------------------------------------
// Video memory

struct StoredCase {
    const char* name;
    uint64_t vram; // DirectDraw's figure; 0: none
    // Both 0 and 0xFFFFFFFF count as no stored figure and lead to the fallback.
    DWORD stored;
    DWORD expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const StoredCase& c, std::ostream* os)
{
    *os << c.name;
}

class VideoMemorySizeTest : public SystemAnswersTest, public ::testing::WithParamInterface<StoredCase> { };

TEST_P(VideoMemorySizeTest, StoredFigureElseDirectDrawsTotalElseZero)
{
    const StoredCase& c = GetParam();
    // With a figure of 0 no card is added at all, so the fallback has nothing to find and the
    // answer must be 0.
    if (c.vram)
        AddCard(c.vram);
    TestApplication app;
    // Set directly, without Create, which would store a figure of its own. With 0xFFFFFFFF stored
    // and a card of 1024 MiB, the call returns 1073741824 while the member keeps 0xFFFFFFFF.
    app.m_dwVideoMemory = c.stored;
    EXPECT_EQ(app.GetVideoMemorySize(), c.expected);
    EXPECT_EQ(app.m_dwVideoMemory, c.stored) << "the fallback is not stored";
}

INSTANTIATE_TEST_SUITE_P(Figures, VideoMemorySizeTest,
    ::testing::Values(StoredCase { "StoredFigure", 1024 * MiB, DWORD(256 * MiB), DWORD(256 * MiB) },
        StoredCase { "UnknownFallsBack", 1024 * MiB, 0xFFFFFFFFu, DWORD(1024 * MiB) },
        StoredCase { "ZeroFallsBack", 1024 * MiB, 0, DWORD(1024 * MiB) }, StoredCase { "NothingAnywhere", 0, 0, 0 },
        StoredCase { "UnknownAndNothing", 0, 0xFFFFFFFFu, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemAnswersTest, CreateStoresWmisFigureForTheWindowsMonitor)
{
    AddCard(768 * MiB);
    TestApplication app;
    LogSince log;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    // Stored in bytes, 805306368, but logged in whole megabytes.
    EXPECT_EQ(app.m_dwVideoMemory, DWORD(768 * MiB));
    EXPECT_TRUE(log.Has("Free video memory: 768MB\n")) << log.Text();
}

TEST_F(SystemAnswersTest, CreateWithoutAFigureStoresZeroAndLogsZero)
{
    // Unlike the cases without any card, a card is present here but gives no figure; Create must
    // still succeed.
    FakeSysfs::Card c; // a driver that reports no memory
    c.driver = "i915";
    sysfs.AddCard(0, c);
    TestApplication app;
    LogSince log;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_dwVideoMemory, 0u);
    EXPECT_EQ(app.GetVideoMemorySize(), 0u);
    EXPECT_TRUE(log.Has("Free video memory: 0MB\n")) << log.Text();
}

// ---------------------------------------------------------------------------
// Power policy

TEST_F(SystemAnswersTest, PolicyTimeoutsReplaceTheScreenSaverOnes)
{
    // 15 minutes become the 900 seconds expected below. The single idle action is reported for
    // both mains and battery, and since no display timeout is set, the video timeouts stay 0.
    config.Write("etc/systemd/logind.conf", "[Login]\nIdleAction=suspend\nIdleActionSec=15min\n");
    TestApplication app;
    LogSince log;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_dwSleepTimeout, 900u);
    // A range, because the countdown may already have lost some time to the idle period before
    // Create.
    EXPECT_GT(app.m_fSleepRemaining, 0.0f);
    EXPECT_LE(app.m_fSleepRemaining, 900.0f);
    EXPECT_EQ(app.m_dwMonitorOffTimeout, 0u) << "no display timeout is configured";
    EXPECT_EQ(app.m_fMonitorOffRemaining, 0.0f);
    // The last entry stops before its value, as the line status depends on the machine the test
    // runs on.
    for (const char* line :
        { "PM: IdleAc.Action: 2\n", "PM: IdleDc.Action: 2\n", "PM: IdleAc.Flags: 3\n", "PM: IdleTimeoutAc: 900\n",
            "PM: IdleTimeoutDc: 900\n", "PM: VideoTimeoutAc: 0\n", "PM: VideoTimeoutDc: 0\n", "PM: ACLineStatus: " })
        EXPECT_TRUE(log.Has(line)) << line << log.Text();
    EXPECT_FALSE(log.Has("GetCurrentPowerPolicies call failed"));
}

TEST_F(SystemAnswersTest, WithoutAPolicyTheFailureIsLoggedWithItsCode)
{
    TestApplication app;
    LogSince log;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    // No configuration file was written, and code 2 is ERROR_FILE_NOT_FOUND. The failure doesn't
    // stop Create; it only leaves the sleep timeout at 0.
    EXPECT_TRUE(log.Has("PM: GetCurrentPowerPolicies call failed! Error code: 2\n")) << log.Text();
    EXPECT_EQ(app.m_dwSleepTimeout, 0u);
}

// ---------------------------------------------------------------------------
// Suspend

struct SleepCase {
    const char* name;
    // 0 grants a request, and another value is the error code it fails with.
    std::vector<unsigned> answers; // per request, in order
    std::vector<std::string> requests;
    // True if the sleep timeout is still set after the attempt; it is cleared only when both ways
    // are refused.
    bool keepsTrying;
    std::vector<std::string> lines;
};

void PrintTo(const SleepCase& c, std::ostream* os)
{
    *os << c.name;
}

class SleepRequestTest : public SystemAnswersTest, public ::testing::WithParamInterface<SleepCase> { };

TEST_P(SleepRequestTest, SuspendThenSystemPowerStateThenGiveUp)
{
    const SleepCase& c = GetParam();
    std::vector<std::string> requests;
    hooks::SetPowerRequestHook([&](const std::string& method) {
        // The number of requests so far picks the answer, so it must be read before the new one is
        // added: the first request gets answers[0]. Requests beyond the list are granted, and the
        // comparison of the request lists then shows them as extra.
        const unsigned answer = requests.size() < c.answers.size() ? c.answers[requests.size()] : 0;
        requests.push_back(method);
        return answer;
    });
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    // A timeout that is set together with a countdown below zero makes a single SleepCountdown
    // call act at once, with no waiting.
    app.m_dwSleepTimeout = 900;
    app.m_fSleepRemaining = -1.0f;
    LogSince log;
    app.SleepCountdown();
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(app.m_dwSleepTimeout != 0, c.keepsTrying);
    EXPECT_FALSE(app.m_bAppActive);
    EXPECT_TRUE(log.Has("PM: executing SetSuspendState\n"));
    for (const auto& line : c.lines)
        EXPECT_TRUE(log.Has(line)) << line << log.Text();
    // The filter takes only WM_CLOSE for the main window, so other messages waiting in the queue
    // can't satisfy the check.
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, app.m_hMainWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "the program ends after waking";
}

// 1314 is ERROR_PRIVILEGE_NOT_HELD and 50 is ERROR_NOT_SUPPORTED. A second request is made only
// after the first is refused, so the granted case lists one request and logs no failure.
INSTANTIATE_TEST_SUITE_P(Answers, SleepRequestTest,
    ::testing::Values(SleepCase { "Suspended", { 0 }, { "Suspend" }, true, {} },
        SleepCase { "SecondWayWorks", { ERROR_PRIVILEGE_NOT_HELD, 0 }, { "Suspend", "Hibernate" }, true,
            { "PM: SetSuspendState call failed! Error code: 1314\n" } },
        SleepCase { "BothRefused", { ERROR_PRIVILEGE_NOT_HELD, ERROR_NOT_SUPPORTED }, { "Suspend", "Hibernate" }, false,
            { "PM: SetSuspendState call failed! Error code: 1314\n",
                "PM: SetSystemPowerState call failed! Error code: 50\n" } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The monitor device's power state

TEST_F(SystemAnswersTest, MonitorDeviceStateStopsAndRestartsRendering)
{
    sysfs.Write("class/drm/card0-DP-1/status", "connected");
    sysfs.Write("class/drm/card0-DP-1/dpms", "On");
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    // Without a notification handle but with a device handle, the state has to come from asking
    // the device, which here follows the connector's dpms file.
    app.m_hPowerNotify = nullptr;
    app.m_hLcdDevice = CreateEventA(nullptr, FALSE, FALSE, nullptr); // any open device handle
    LogSince log;
    // The monitor was on already, so the first check changes nothing and logs nothing; only a
    // change of state is logged.
    app.CheckMonitorPower();
    EXPECT_TRUE(app.m_bMonitorOn);
    EXPECT_FALSE(log.Has("GetDevicePowerState"));

    sysfs.Write("class/drm/card0-DP-1/dpms", "Off");
    // The loss of the monitor also makes the application inactive and stops the stopwatch; the
    // check after it comes back on must undo both.
    app.CheckMonitorPower();
    EXPECT_FALSE(app.m_bMonitorOn);
    EXPECT_FALSE(app.m_bAppActive);
    EXPECT_FALSE(FrameworkStopwatch::IsRunning());
    EXPECT_TRUE(log.Has("GetDevicePowerState: Monitor Off\n"));

    sysfs.Write("class/drm/card0-DP-1/dpms", "On");
    app.CheckMonitorPower();
    EXPECT_TRUE(app.m_bMonitorOn);
    EXPECT_TRUE(app.m_bAppActive);
    EXPECT_TRUE(FrameworkStopwatch::IsRunning());
    EXPECT_TRUE(log.Has("GetDevicePowerState: Monitor On\n"));

    // The handle belongs to the test, so it is closed here and the member cleared before the
    // application is destroyed with a stale value in it.
    CloseHandle(app.m_hLcdDevice);
    app.m_hLcdDevice = nullptr;
}

// ---------------------------------------------------------------------------
// The screenshot's name: the lowest number no file in the pictures folder
// has, however many other pictures it holds, found with one listing.

struct ScreenshotNameCase {
    const char* name;
    int run; // "Shot Screenshot NN.jpg" present for 1 to run
    std::vector<int> more; // and for these numbers
    int otherPictures;
    bool upperCase; // the present names in other letters' case
    const char* expected;
    // Names the search matches that take no number: long ones, as many as a
    // folder of pictures may hold, and a few that look like numbers.
    int longMatching = 0;
};

void PrintTo(const ScreenshotNameCase& c, std::ostream* out)
{
    *out << c.name;
}

// The number is padded to two digits but not cut, so 99 is followed by 100. Gaps come first: with
// 1, 2, 4 and 5 taken, 3 is chosen. With 1 to 999 all taken, 999 is given out again.
const ScreenshotNameCase screenshotNameCases[] = {
    { "EmptyFolder", 0, {}, 0, false, "Shot Screenshot 01.jpg" },
    { "AmongManyOtherPictures", 16, {}, 3000, false, "Shot Screenshot 17.jpg" },
    { "AGapIsFilled", 2, { 4, 5 }, 10, false, "Shot Screenshot 03.jpg" },
    { "CaseDoesNotMatter", 2, {}, 0, true, "Shot Screenshot 03.jpg" },
    { "PastTwoDigits", 99, {}, 0, false, "Shot Screenshot 100.jpg" },
    { "AllTakenOverwritesTheLast", 999, {}, 0, false, "Shot Screenshot 999.jpg" },
    { "ManyLongNamesMatchTheSearch", 3, {}, 0, false, "Shot Screenshot 04.jpg", 40000 },
};

class ScreenshotNameTest : public ::testing::TestWithParam<ScreenshotNameCase> {
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("XDG_PICTURES_DIR");
        // An unset variable and an empty one are told apart so that TearDown can restore either.
        // The value is copied because setenv may invalidate the pointer from getenv.
        hadPrevious_ = previous != nullptr;
        previous_ = previous ? previous : "";
        folder_ = std::filesystem::temp_directory_path() / "pictures";
        std::filesystem::create_directories(folder_);
        setenv("XDG_PICTURES_DIR", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadPrevious_)
            setenv("XDG_PICTURES_DIR", previous_.c_str(), 1);
        else
            unsetenv("XDG_PICTURES_DIR");
        // The overload with an error code doesn't throw, so a failed removal can't fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    void Touch(const std::string& name) { std::ofstream(folder_ / name).put('x'); }

    std::filesystem::path folder_;
    bool hadPrevious_ = false;
    std::string previous_;
};

TEST_P(ScreenshotNameTest, IsTheLowestFreeNumberFoundInOneListing)
{
    const ScreenshotNameCase& c = GetParam();
    std::vector<int> taken = c.more;
    for (int n = 1; n <= c.run; ++n)
        taken.push_back(n);
    for (int n : taken) {
        char name[64];
        // The other spelling differs in letter case alone, so the numbers must still count as
        // taken.
        std::snprintf(name, sizeof name, c.upperCase ? "SHOT screenshot %02i.JPG" : "Shot Screenshot %02i.jpg", n);
        Touch(name);
    }
    for (int i = 0; i < c.otherPictures; ++i)
        Touch("IMG_" + std::to_string(i) + ".jpg");
    // Not the numbers 4, 5 or 6 (nor 1000): other forms of them.
    for (const char* name : { "Shot Screenshot 4.jpg", "Shot Screenshot 005.jpg", "Shot Screenshot 06.jpg.jpg",
             "Shot Screenshot 1000.jpg", "Shot Screenshot -7.jpg", "Shot Screenshot  8.jpg" })
        Touch(name);
    // 200 characters keep each name near 225, within the usual limit of 255 for a file name, while
    // 40000 of them are large enough to show up in the memory peak if they were kept.
    const std::string longTail(200, 'x');
    for (int i = 0; i < c.longMatching; ++i)
        Touch("Shot Screenshot " + longTail + std::to_string(i) + ".jpg");

    // This first call discards the peak left by creating the files; the second gives the baseline
    // for the search itself.
    testsupport::PeakMegabytesSinceLastCall();
    const long peakBefore = testsupport::PeakMegabytesSinceLastCall();
    // The counter runs on across tests, so only the difference over the one call is used.
    const uint64_t listingsBefore = platform::kernel::testing::FolderListings();
    const std::string path = MakeScreenshotFileName("Shot");
    const uint64_t listings = platform::kernel::testing::FolderListings() - listingsBefore;
    // The numbers taken are kept, not the names that matched (12 MB here;
    // 98 MB under the address sanitizer, whose heap also keeps the blocks
    // freed while the folder is read, 44 MB of them).
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(testsupport::PeakMegabytesSinceLastCall() - peakBefore, 72);
#else
    EXPECT_LT(testsupport::PeakMegabytesSinceLastCall() - peakBefore, 6);
#endif

    // The path uses backslashes: what follows the last one is the file name, and what precedes it
    // must equal the folder the shell reports for pictures.
    EXPECT_EQ(path.substr(path.find_last_of('\\') + 1), c.expected) << path;
    char pictures[MAX_PATH] {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, pictures)));
    EXPECT_EQ(path.substr(0, path.find_last_of('\\')), pictures);
    EXPECT_LE(listings, 1u) << "the folder is listed once, not once a number";
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenshotNameTest, ::testing::ValuesIn(screenshotNameCases),
    [](const ::testing::TestParamInfo<ScreenshotNameCase>& info) { return std::string(info.param.name); });

} // namespace
