// Processor clocks from a fake cpufreq tree, power policies from a fake login
// manager configuration, suspend requests through the test hook (a test must
// never suspend the machine), and the monitor's power state.
#include "hostile_files.h"
#include "system/fake_sysfs.h"
#include "system/test_hooks.h"

#include "power/processor_power_information.h"

#include <ntstatus.h>
#include <powrprof.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

using systemtest::FakeSysfs;
namespace hooks = platform::system::testing;

namespace {

// ---------------------------------------------------------------------------
// CallNtPowerInformation

class ProcessorInformationTest : public ::testing::Test {
protected:
    // Both roots must point at the fake trees before a test asks for power information, or the
    // machine's own processors would be reported.
    void SetUp() override
    {
        hooks::SetSysfsRoot(sys.Root());
        hooks::SetProcfsRoot(proc.Root());
    }
    void TearDown() override
    {
        // The roots are process-wide and outlive the fixture. They are set again here while the
        // fake trees still exist, since members are destroyed only after TearDown.
        hooks::SetSysfsRoot("");
        hooks::SetProcfsRoot("");
    }
    // Writes the files of one processor, with clocks in kHz as cpufreq gives them. A null online
    // state or a clock of 0 leaves the file out altogether, which is how a test describes a
    // processor without that file.
    void Cpu(int n, const char* online, long cur, long max, long limit) const
    {
        const std::string base = "devices/system/cpu/cpu" + std::to_string(n);
        sys.Write(base + "/topology/core_id", std::to_string(n));
        // A processor without this file counts as online, as processor 0 does in the tests below.
        if (online)
            sys.Write(base + "/online", online);
        if (cur)
            sys.Write(base + "/cpufreq/scaling_cur_freq", std::to_string(cur));
        if (max)
            sys.Write(base + "/cpufreq/cpuinfo_max_freq", std::to_string(max));
        if (limit)
            sys.Write(base + "/cpufreq/scaling_max_freq", std::to_string(limit));
    }
    // The sysfs and procfs files live in two separate trees, each with its own root hook.
    FakeSysfs sys, proc;
};

// Four processors are described and three are online. They are reported in numeric order, with 10
// after 2 where sorting by text would put it first, and numbered 0, 1, 2 without a gap for the
// offline one.
TEST_F(ProcessorInformationTest, ReportsEveryOnlineProcessorInMegahertz)
{
    Cpu(0, nullptr, 2200000, 4700000, 4000000);
    Cpu(1, "0", 1000000, 4700000, 0); // offline: not counted
    Cpu(2, "1", 0, 0, 0); // no cpufreq: /proc/cpuinfo's second entry
    Cpu(10, "1", 800499, 3600000, 0);
    // The folder name starts with "cpu" but has no number after it. Its clock of 1 kHz would upset
    // the results if it were taken for a processor.
    sys.Write("devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "1"); // not a processor
    // The offline processor has no entry here, as on a running system. Only processor 2 needs this
    // file, as the other two have clocks in sysfs, and its 2893.6 MHz rounds up to 2894.
    proc.Write("cpuinfo",
        "processor\t: 0\ncpu MHz\t\t: 2200.000\n\nprocessor\t: 2\ncpu MHz\t\t: 2893.6\n\n"
        "processor\t: 10\ncpu MHz\t\t: 800.000\n");

    // Exactly one entry for each online processor, so counting the offline one would make the
    // buffer too small.
    PROCESSOR_POWER_INFORMATION info[3] = {};
    ASSERT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, info, sizeof info), STATUS_SUCCESS);
    EXPECT_EQ(info[0].Number, 0u);
    EXPECT_EQ(info[0].CurrentMhz, 2200u);
    EXPECT_EQ(info[0].MaxMhz, 4700u);
    EXPECT_EQ(info[0].MhzLimit, 4000u);
    EXPECT_EQ(info[1].Number, 1u);
    EXPECT_EQ(info[1].CurrentMhz, 2894u);
    EXPECT_EQ(info[1].MaxMhz, 2894u) << "without cpufreq the current clock stands for the maximum";
    EXPECT_EQ(info[2].Number, 2u);
    // 800,499 kHz lies just below the half, so it rounds down to 800.
    EXPECT_EQ(info[2].CurrentMhz, 800u) << "kHz round to the nearest MHz";
    EXPECT_EQ(info[2].MaxMhz, 3600u);
    // Processor 10 has no scaling_max_freq file, so its limit falls back to the maximum clock.
    EXPECT_EQ(info[2].MhzLimit, 3600u);

    // Room for two of the three entries. The call must refuse as a whole instead of filling what
    // fits.
    PROCESSOR_POWER_INFORMATION small[2] = {};
    EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, small, sizeof small), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[0].CurrentMhz, 0u) << "nothing written into a buffer that is too small";
    // A null buffer of length 0 gets the same answer as one that is too short.
    EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, nullptr, 0), STATUS_BUFFER_TOO_SMALL);
    // The buffer is large enough here, so the status can only come from the information level
    // asked for.
    EXPECT_EQ(CallNtPowerInformation(SystemBatteryState, nullptr, 0, info, sizeof info), STATUS_NOT_IMPLEMENTED);
}

// The processor is online, but neither sysfs nor cpuinfo gives a clock for it. The call then fails
// with a status of its own, so a caller never takes 0 MHz for a measurement.
TEST_F(ProcessorInformationTest, AMachineWithoutClocksSaysSoInsteadOfZeroes)
{
    Cpu(0, nullptr, 0, 0, 0);
    proc.Write("cpuinfo", "processor\t: 0\nmodel name\t: Unknown\n");
    PROCESSOR_POWER_INFORMATION info[1] = {};
    EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, info, sizeof info), STATUS_NOT_SUPPORTED);
}

// The roots may come from the environment: a link to an endless device, a
// FIFO, a folder or a huge sparse file where a clock or /proc/cpuinfo is read
// is refused before reading, naming it, and the clock is unknown.
class ProcessorInformationHostileFile : public ProcessorInformationTest,
                                        public ::testing::WithParamInterface<testsupport::HostileCase> { };

// Both places a clock can come from are made hostile at once, so no fallback is left and the whole
// call reports that it is not supported. The log must name each of the two files.
TEST_P(ProcessorInformationHostileFile, IsRefusedBeforeReading)
{
    Cpu(0, nullptr, 0, 0, 0);
    const std::string clock = sys.Root() + "/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq";
    const std::string cpuinfo = proc.Root() + "/cpuinfo";
    // With only zero clocks, Cpu wrote nothing below cpufreq, so the folder has to be made before
    // the hostile file can be put there.
    std::filesystem::create_directories(std::filesystem::path(clock).parent_path());
    testsupport::MakeHostileFile(clock, GetParam().kind);
    testsupport::MakeHostileFile(cpuinfo, GetParam().kind);
    PROCESSOR_POWER_INFORMATION info[1] = {};
    ::testing::internal::CaptureStderr();
    // The result is kept in a variable so that the capture of stderr covers this call alone and
    // ends before an expectation prints anything.
    const NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, info, sizeof info);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, STATUS_NOT_SUPPORTED);
    EXPECT_NE(log.find(clock + " refused"), std::string::npos) << log;
    EXPECT_NE(log.find(cpuinfo + " refused"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessorInformationHostileFile, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

// The sysfs tree stays empty, so the number of entries has to come from the same count that
// GetSystemInfo reports. The cpuinfo text is built to that count, with one clock for all.
TEST_F(ProcessorInformationTest, WithoutSysfsTheSystemProcessorCountApplies)
{
    SYSTEM_INFO si {};
    GetSystemInfo(&si);
    std::string cpuinfo;
    for (DWORD i = 0; i < si.dwNumberOfProcessors; ++i)
        cpuinfo += "processor\t: " + std::to_string(i) + "\ncpu MHz\t\t: 1500.0\n\n";
    proc.Write("cpuinfo", cpuinfo);
    std::vector<PROCESSOR_POWER_INFORMATION> info(si.dwNumberOfProcessors);
    ASSERT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(),
                  ULONG(info.size() * sizeof(PROCESSOR_POWER_INFORMATION))),
        STATUS_SUCCESS);
    // Checking the last entry shows that the list was filled to its end.
    EXPECT_EQ(info.back().Number, si.dwNumberOfProcessors - 1);
    EXPECT_EQ(info.back().CurrentMhz, 1500u);
}

// ---------------------------------------------------------------------------
// GetCurrentPowerPolicies

struct PolicyCase {
    // The first four fields describe the fake machine, the rest what the call must answer. If the
    // call is to fail, the expected actions and timeout are not looked at.
    const char* name;
    const char* logindConf; // null: no file
    const char* dropIn; // null: none
    bool systemdRunning;
    bool succeeds;
    POWER_ACTION idleAction;
    // In seconds, so 15min in the configuration becomes 900. It is 0 where the machine never
    // sleeps by itself.
    ULONG idleTimeout;
    // The lid has separate actions for mains and battery power, whereas a single idle action is
    // expected for both.
    POWER_ACTION lidAc, lidDc;
};

// GoogleTest finds this function through the argument's namespace, so it has to stay beside the
// type.
void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case gets its own empty configuration root, so a file written for one case cannot be seen
// by the next.
class PowerPolicyTest : public ::testing::TestWithParam<PolicyCase> {
protected:
    void SetUp() override { hooks::SetConfigRoot(root.Root()); }
    void TearDown() override { hooks::SetConfigRoot(""); }
    FakeSysfs root; // a throw-away "/"
};

TEST_P(PowerPolicyTest, IdleActionAndDelayBecomeTheSleepPolicy)
{
    // A null text means that the file does not exist, which is a different case from a file
    // without settings, so nothing is written for it.
    const PolicyCase& c = GetParam();
    if (c.logindConf)
        root.Write("etc/systemd/logind.conf", c.logindConf);
    if (c.dropIn)
        root.Write("etc/systemd/logind.conf.d/50-idle.conf", c.dropIn);
    // The folder is what marks a running systemd. The file in it only serves to create it.
    if (c.systemdRunning)
        root.Write("run/systemd/system/.keep", "");

    GLOBAL_POWER_POLICY global {};
    POWER_POLICY policy {};
    SetLastError(0);
    const BOOLEAN ok = GetCurrentPowerPolicies(&global, &policy);
    // A wrong result ends the test here, because the structures checked further down mean
    // something only after a success.
    ASSERT_EQ(ok != FALSE, c.succeeds);
    if (!c.succeeds) {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
        return;
    }
    EXPECT_EQ(policy.user.IdleAc.Action, c.idleAction);
    EXPECT_EQ(policy.user.IdleDc.Action, c.idleAction);
    EXPECT_EQ(policy.user.IdleTimeoutAc, c.idleTimeout);
    EXPECT_EQ(policy.user.IdleTimeoutDc, c.idleTimeout);
    // The video timeout is not part of the login manager's configuration. It must agree with what
    // the system parameter call gives, whatever that is on the test machine. The start value of -1
    // shows up if the call leaves it alone.
    int videoTimeout = -1;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &videoTimeout, 0));
    EXPECT_EQ(policy.user.VideoTimeoutAc, ULONG(videoTimeout));
    EXPECT_EQ(global.user.LidCloseAc.Action, c.lidAc);
    EXPECT_EQ(global.user.LidCloseDc.Action, c.lidDc);
    // A caller may want only one of the two structures, so each pointer may be null.
    EXPECT_TRUE(GetCurrentPowerPolicies(nullptr, &policy));
    EXPECT_TRUE(GetCurrentPowerPolicies(&global, nullptr));
}

// Without a configuration file or a running systemd the call fails; either one is enough for it to
// succeed. Time spans add up: 1h 30min is 3600 + 1800 = 5400 seconds. A drop-in replaces only the
// keys it names. In its case HandleLidSwitch=ignore survives from the main file and governs the
// battery, while the drop-in's external power key governs the mains. A delay that is endless or
// cannot be parsed turns the idle action into none, with a timeout of 0, and leaves the lid alone.
INSTANTIATE_TEST_SUITE_P(Configurations, PowerPolicyTest,
    ::testing::Values(PolicyCase { "NoLoginManager", nullptr, nullptr, false, false, PowerActionNone, 0,
                          PowerActionNone, PowerActionNone },
        PolicyCase { "DefaultsWhenSystemdRuns", nullptr, nullptr, true, true, PowerActionNone, 0, PowerActionSleep,
            PowerActionSleep },
        PolicyCase { "SuspendAfterFifteenMinutes", "[Login]\nIdleAction=suspend\nIdleActionSec=15min\n", nullptr, false,
            true, PowerActionSleep, 900, PowerActionSleep, PowerActionSleep },
        PolicyCase { "HibernateAfterCompoundSpan", "[Login]\nIdleAction=hibernate\nIdleActionSec=1h 30min\n", nullptr,
            false, true, PowerActionHibernate, 5400, PowerActionSleep, PowerActionSleep },
        PolicyCase { "DefaultDelayIsHalfAnHour", "[Login]\nIdleAction=hybrid-sleep\n", nullptr, false, true,
            PowerActionSleep, 1800, PowerActionSleep, PowerActionSleep },
        PolicyCase { "DropInOverridesTheMainFile",
            "[Login]\nIdleAction=suspend\nIdleActionSec=600\nHandleLidSwitch=ignore\n",
            "[Login]\nIdleAction=ignore\nHandleLidSwitchExternalPower=poweroff\n", false, true, PowerActionNone, 0,
            PowerActionShutdownOff, PowerActionNone },
        PolicyCase { "OtherSectionsAndCommentsIgnored",
            "# IdleAction=suspend\n[Other]\nIdleAction=hibernate\n[Login]\n  IdleActionSec = 2min \n"
            "IdleAction = suspend\n",
            nullptr, false, true, PowerActionSleep, 120, PowerActionSleep, PowerActionSleep },
        PolicyCase { "EndlessDelayNeverSleeps", "[Login]\nIdleAction=suspend\nIdleActionSec=infinity\n", nullptr, false,
            true, PowerActionNone, 0, PowerActionSleep, PowerActionSleep },
        PolicyCase { "UnreadableDelayNeverSleeps", "[Login]\nIdleAction=suspend\nIdleActionSec=soon\n", nullptr, false,
            true, PowerActionNone, 0, PowerActionSleep, PowerActionSleep }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Suspend

struct SuspendCase {
    // The first three fields choose the call and what is asked of it. The hook then answers with
    // hookError, where 0 means that the request was accepted.
    const char* name;
    bool systemPowerState; // SetSystemPowerState instead of SetSuspendState
    bool hibernate;
    unsigned hookError;
    // The method name the hook must be given. It depends on the kind of sleep and not on which of
    // the two functions was called.
    const char* method;
};

void PrintTo(const SuspendCase& c, std::ostream* os)
{
    *os << c.name;
}

class SuspendTest : public ::testing::TestWithParam<SuspendCase> {
protected:
    // The hook refers to local variables of the test body, which are gone by now, so it must not
    // stay installed for a later test.
    void TearDown() override { hooks::SetPowerRequestHook(nullptr); }
};

TEST_P(SuspendTest, RequestsGoToTheLoginManagerAndItsRefusalIsTheLastError)
{
    const SuspendCase& c = GetParam();
    std::vector<std::string> requests;
    // Stands in for the login manager: it records the method and returns the outcome chosen by the
    // case, so the machine stays awake.
    hooks::SetPowerRequestHook([&](const std::string& method) {
        requests.push_back(method);
        return c.hookError;
    });
    SetLastError(0);
    // The two functions have opposite first arguments. SetSystemPowerState takes TRUE for suspend,
    // SetSuspendState takes TRUE for hibernate, hence the swap in the first branch.
    const bool ok = c.systemPowerState ? SetSystemPowerState(c.hibernate ? FALSE : TRUE, FALSE) != FALSE
                                       : SetSuspendState(c.hibernate, FALSE, FALSE) != FALSE;
    EXPECT_EQ(ok, c.hookError == 0);
    // Exactly one request is expected even when it is refused, so a refusal must not be retried.
    // The assertion also guards the index below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], c.method);
    if (c.hookError) {
        EXPECT_EQ(GetLastError(), DWORD(c.hookError));
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, SuspendTest,
    ::testing::Values(SuspendCase { "Suspend", false, false, 0, "Suspend" },
        SuspendCase { "Hibernate", false, true, 0, "Hibernate" },
        SuspendCase { "NotAllowed", false, false, ERROR_PRIVILEGE_NOT_HELD, "Suspend" },
        SuspendCase { "NoLoginManager", false, false, ERROR_NOT_SUPPORTED, "Suspend" },
        SuspendCase { "SystemPowerStateSuspends", true, false, 0, "Suspend" },
        SuspendCase { "SystemPowerStateHibernates", true, true, 0, "Hibernate" },
        SuspendCase { "SystemPowerStateRefused", true, false, ERROR_PRIVILEGE_NOT_HELD, "Suspend" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SuspendGuard, WithoutAHookTestRunsAreRefused)
{
    // Set for every test run; set here too so a test started by hand is safe.
    setenv("AEROLUME_NO_SUSPEND", "1", 1);
    // With no hook installed the calls take their normal path, where the environment variable has
    // to stop them. They report the same error as a refusal for lack of privilege.
    hooks::SetPowerRequestHook(nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_FALSE(SetSystemPowerState(TRUE, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRIVILEGE_NOT_HELD));
}

// ---------------------------------------------------------------------------
// GetDevicePowerState

class DevicePowerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hooks::SetSysfsRoot(sys.Root());
        // An event is enough as a device, because the tests only need a valid handle. The answer
        // comes from the display outputs in the fake tree.
        device = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override
    {
        CloseHandle(device);
        hooks::SetSysfsRoot("");
    }
    FakeSysfs sys;
    HANDLE device = nullptr;
};

// Builds the outputs up in three steps. Nothing known counts as on; one connected output that is
// off turns the answer to off; a second connected output that is on turns it back.
TEST_F(DevicePowerTest, MonitorIsOffOnlyWhenEveryConnectedOutputSleeps)
{
    // Starts as the opposite of the first expected answer, so the call has to write it.
    BOOL on = FALSE;
    ASSERT_TRUE(GetDevicePowerState(device, &on));
    EXPECT_TRUE(on) << "no outputs known: on";

    sys.Write("class/drm/card0-DP-1/status", "connected");
    sys.Write("class/drm/card0-DP-1/dpms", "Off");
    // A disconnected output that claims to be on. It must not count, or the monitor would be
    // reported as on.
    sys.Write("class/drm/card0-HDMI-A-1/status", "disconnected");
    sys.Write("class/drm/card0-HDMI-A-1/dpms", "On");
    ASSERT_TRUE(GetDevicePowerState(device, &on));
    EXPECT_FALSE(on);

    sys.Write("class/drm/card0-DP-2/status", "connected");
    sys.Write("class/drm/card0-DP-2/dpms", "On");
    ASSERT_TRUE(GetDevicePowerState(device, &on));
    EXPECT_TRUE(on);
}

// Refusals have two kinds of error: a null, invalid or closed handle gives the handle error, a
// null output pointer with a valid handle the parameter error.
TEST_F(DevicePowerTest, BadHandlesAndOutputsAreRefused)
{
    BOOL on = TRUE;
    SetLastError(0);
    EXPECT_FALSE(GetDevicePowerState(nullptr, &on));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetDevicePowerState(INVALID_HANDLE_VALUE, &on));
    // This value belonged to a real event a moment ago, so the check must know which handles are
    // open and not just reject special values.
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    EXPECT_FALSE(GetDevicePowerState(closed, &on));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetDevicePowerState(device, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

} // namespace
