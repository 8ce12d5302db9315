// The framework on the platform's real answers: the video memory it stores
// and falls back on, the power policy it reads, the suspend it asks for and
// the monitor device's power state it follows.
#include "TestApplication.h"

#include <Engine/Log.h>

#include <system/fake_sysfs.h>
#include <system/test_hooks.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using systemtest::FakeSysfs;
namespace hooks = platform::system::testing;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;

// Log text written since construction.
class LogSince {
public:
    LogSince()
        : start_(g_Log.GetText().size())
    {
    }
    std::string Text() const
    {
        const std::string all = g_Log.GetText();
        return start_ <= all.size() ? all.substr(start_) : all;
    }
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }

private:
    size_t start_;
};

class SystemAnswersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hooks::SetSysfsRoot(sysfs.Root());
        hooks::SetGLMemoryReport(platform::system::GLMemoryReport {}); // the GL driver says nothing
        hooks::SetConfigRoot(config.Root());
    }
    void TearDown() override
    {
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
    FakeSysfs sysfs, config;
};

// ---------------------------------------------------------------------------
// Video memory

struct StoredCase {
    const char* name;
    uint64_t vram; // DirectDraw's figure; 0: none
    DWORD stored;
    DWORD expected;
};

void PrintTo(const StoredCase& c, std::ostream* os)
{
    *os << c.name;
}

class VideoMemorySizeTest : public SystemAnswersTest, public ::testing::WithParamInterface<StoredCase> { };

TEST_P(VideoMemorySizeTest, StoredFigureElseDirectDrawsTotalElseZero)
{
    const StoredCase& c = GetParam();
    if (c.vram)
        AddCard(c.vram);
    TestApplication app;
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
    EXPECT_EQ(app.m_dwVideoMemory, DWORD(768 * MiB));
    EXPECT_TRUE(log.Has("Free video memory: 768MB\n")) << log.Text();
}

TEST_F(SystemAnswersTest, CreateWithoutAFigureStoresZeroAndLogsZero)
{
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
    config.Write("etc/systemd/logind.conf", "[Login]\nIdleAction=suspend\nIdleActionSec=15min\n");
    TestApplication app;
    LogSince log;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_dwSleepTimeout, 900u);
    EXPECT_GT(app.m_fSleepRemaining, 0.0f);
    EXPECT_LE(app.m_fSleepRemaining, 900.0f);
    EXPECT_EQ(app.m_dwMonitorOffTimeout, 0u) << "no display timeout is configured";
    EXPECT_EQ(app.m_fMonitorOffRemaining, 0.0f);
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
    EXPECT_TRUE(log.Has("PM: GetCurrentPowerPolicies call failed! Error code: 2\n")) << log.Text();
    EXPECT_EQ(app.m_dwSleepTimeout, 0u);
}

// ---------------------------------------------------------------------------
// Suspend

struct SleepCase {
    const char* name;
    std::vector<unsigned> answers; // per request, in order
    std::vector<std::string> requests;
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
        const unsigned answer = requests.size() < c.answers.size() ? c.answers[requests.size()] : 0;
        requests.push_back(method);
        return answer;
    });
    TestApplication app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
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
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, app.m_hMainWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "the program ends after waking";
}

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
    app.m_hPowerNotify = nullptr;
    app.m_hLcdDevice = CreateEventA(nullptr, FALSE, FALSE, nullptr); // any open device handle
    LogSince log;
    app.CheckMonitorPower();
    EXPECT_TRUE(app.m_bMonitorOn);
    EXPECT_FALSE(log.Has("GetDevicePowerState"));

    sysfs.Write("class/drm/card0-DP-1/dpms", "Off");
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

    CloseHandle(app.m_hLcdDevice);
    app.m_hLcdDevice = nullptr;
}

} // namespace
