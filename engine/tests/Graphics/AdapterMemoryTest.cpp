// The adapter memory queries on the platform's real answers, read from a fake
// sysfs: the device id of a monitor's adapter, WMI's and DxDiag's figures and
// DirectDraw's total, with the figure present, absent and beyond 32 bits.
#include <Engine/AdapterMemory.h>

#include <system/fake_sysfs.h>
#include <system/test_hooks.h>
#include <user/test_hooks.h>

#include <gtest/gtest.h>

#include <string>

using systemtest::FakeSysfs;

namespace {

// Checks the adapter memory queries against a fake sysfs tree, two virtual monitors and an empty
// GL memory report. A test adds cards to the tree, picks a monitor by a point on the desktop and
// compares the result code and byte count of each query with the card behind that monitor. The
// hooks are set before each test and put back after it. The constant is 64 bits wide so that
// products such as 8192 * MiB do not wrap before they are narrowed to a DWORD.
constexpr uint64_t MiB = 1024ull * 1024;

// The monitors lie side by side, so x = 0 hits the first and x = 1920, the first column past its
// width, the second. A point outside both gives null instead of the nearest monitor.
HMONITOR MonitorAt(LONG x)
{
    return MonitorFromPoint(POINT { x, 0 }, MONITOR_DEFAULTTONULL);
}

// Cuts each character down to a char, which loses nothing for the ASCII device ids compared here.
std::string Narrow(const WCHAR* s)
{
    std::string r;
    for (; *s; ++s)
        r += char(*s);
    return r;
}

class AdapterMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::system::testing::SetSysfsRoot(sysfs.Root());
        platform::system::testing::SetGLMemoryReport(platform::system::GLMemoryReport {}); // the GL driver says nothing
        platform::user::testing::SetVirtualMonitors("1920x1080,1280x1024");
    }
    // The hooks are free functions whose settings outlive the fixture, so they are reset here,
    // while the fake tree still exists, and do not reach later tests.
    void TearDown() override
    {
        platform::user::testing::SetVirtualMonitors(nullptr);
        platform::system::testing::SetGLMemoryReport(std::nullopt);
        platform::system::testing::SetSysfsRoot("");
    }
    // The defaults describe a boot card with two connected outputs, enough for both monitors. A
    // test with two cards gives each one output, so that the second monitor falls to the second
    // card.
    static FakeSysfs::Card Card(uint64_t vram, unsigned device = 0x73BF, bool boot = true, int outputs = 2)
    {
        FakeSysfs::Card c;
        c.vramTotal = vram;
        c.device = device;
        c.bootVga = boot;
        c.connectedOutputs = outputs;
        return c;
    }
    // Holds no card until a test adds one, which is what the row without a display device relies
    // on.
    FakeSysfs sysfs;
};

// ---------------------------------------------------------------------------
// Figures by query

struct FigureCase {
    // What each query must answer for one card. The DirectDraw query returns its figure directly
    // and has no result code, so 0 stands for no figure there.
    const char* name;
    bool card;
    uint64_t vram; // 0: the driver reports none
    HRESULT wmiResult;
    DWORD wmiBytes;
    HRESULT dxdiagResult;
    DWORD dxdiagBytes;
    DWORD directDrawBytes;
};

// GoogleTest finds this by argument type and prints the row's name in messages; otherwise it would
// dump the bytes of the struct.
void PrintTo(const FigureCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdapterFigureTest : public AdapterMemoryTest, public ::testing::WithParamInterface<FigureCase> { };

TEST_P(AdapterFigureTest, EachQueryReportsTheAdapterOfTheMonitor)
{
    const FigureCase& c = GetParam();
    if (c.card)
        sysfs.AddCard(0, Card(c.vram));
    // A value no row expects, so a query that failed without writing its output would be noticed:
    // failing rows demand 0. It is set again before the second query for the same reason.
    DWORD bytes = 12345;
    EXPECT_EQ(QueryAdapterMemoryWmi(MonitorAt(0), &bytes), c.wmiResult);
    EXPECT_EQ(bytes, c.wmiBytes);
    bytes = 12345;
    EXPECT_EQ(QueryAdapterMemoryDxDiag(MonitorAt(0), &bytes), c.dxdiagResult);
    EXPECT_EQ(bytes, c.dxdiagBytes);
    EXPECT_EQ(QueryDirectDrawVideoMemory(), c.directDrawBytes);
}

// 8192 MiB is 2 to the power of 33, whose low 32 bits are all 0, so plain narrowing would report
// no memory; the queries must stop at 0xFFFFFFFF instead. 4095 MiB is 4293918720, which still fits
// and must come through exactly.
INSTANTIATE_TEST_SUITE_P(Adapters, AdapterFigureTest,
    ::testing::Values(
        FigureCase { "Present", true, 2048 * MiB, S_OK, DWORD(2048 * MiB), S_OK, DWORD(2048 * MiB), DWORD(2048 * MiB) },
        FigureCase { "OneGigabyte", true, 1024 * MiB, S_OK, 1073741824u, S_OK, 1073741824u, 1073741824u },
        // WMI's 32-bit property tops out; DxDiag's megabytes do not wrap to 0.
        FigureCase { "EightGigabytes", true, 8192 * MiB, S_OK, 0xFFFFFFFFu, S_OK, 0xFFFFFFFFu, 0xFFFFFFFFu },
        FigureCase { "JustBelowFourGigabytes", true, 4095 * MiB, S_OK, DWORD(4095 * MiB), S_OK, DWORD(4095 * MiB),
            DWORD(4095 * MiB) },
        FigureCase { "DriverWithoutFigure", true, 0, E_FAIL, 0, E_FAIL, 0, 0 },
        FigureCase { "NoDisplayDevice", false, 0, E_FAIL, 0, E_FAIL, 0, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Two adapters

TEST_F(AdapterMemoryTest, TheSecondMonitorGetsItsOwnAdaptersIdAndMemory)
{
    // The cards differ in device id, memory and boot flag, so an answer taken from the wrong
    // adapter shows up in both the id and the figure.
    sysfs.AddCard(0, Card(2048 * MiB, 0x73BF, true, 1));
    sysfs.AddCard(1, Card(512 * MiB, 0x6FDF, false, 1));

    WCHAR id[AdapterDeviceIdLength] = {};
    ASSERT_EQ(FindAdapterDeviceId(MonitorAt(1920), id), S_OK);
    EXPECT_EQ(Narrow(id), "PCI\\VEN_1002&DEV_6FDF&SUBSYS_0E3A1002&REV_C1");
    ASSERT_EQ(FindAdapterDeviceId(MonitorAt(0), id), S_OK);
    EXPECT_EQ(Narrow(id), "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1");

    DWORD bytes = 0;
    EXPECT_EQ(QueryAdapterMemoryWmi(MonitorAt(1920), &bytes), S_OK);
    EXPECT_EQ(bytes, DWORD(512 * MiB));
    EXPECT_EQ(QueryAdapterMemoryDxDiag(MonitorAt(1920), &bytes), S_OK);
    EXPECT_EQ(bytes, DWORD(512 * MiB));
    EXPECT_EQ(QueryAdapterMemoryWmi(MonitorAt(0), &bytes), S_OK);
    EXPECT_EQ(bytes, DWORD(2048 * MiB));
    EXPECT_EQ(QueryDirectDrawVideoMemory(), DWORD(2048 * MiB)) << "the default driver is the primary's";
}

TEST_F(AdapterMemoryTest, AMonitorNoDriverNamesLeavesTheIdAndGivesZero)
{
    // The card is there so that the failures below come from the monitor handle and not from a
    // missing adapter.
    sysfs.AddCard(0, Card(2048 * MiB));
    WCHAR id[AdapterDeviceIdLength] = { L'x', 0 };
    const HMONITOR unknown = reinterpret_cast<HMONITOR>(uintptr_t(0x12345));
    EXPECT_EQ(FindAdapterDeviceId(unknown, id), E_FAIL);
    EXPECT_EQ(FindAdapterDeviceId(nullptr, id), E_FAIL);
    EXPECT_EQ(Narrow(id), "x") << "untouched on failure";
    // Unlike the id, which keeps its old content on failure, the byte count must be overwritten
    // with 0.
    DWORD bytes = 77;
    EXPECT_EQ(QueryAdapterMemoryWmi(unknown, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);
    bytes = 77;
    EXPECT_EQ(QueryAdapterMemoryDxDiag(unknown, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);
}

// ---------------------------------------------------------------------------
// COM around the queries

TEST_F(AdapterMemoryTest, QueriesGiveBackOnlyTheComTheyStarted)
{
    sysfs.AddCard(0, Card(1024 * MiB));
    DWORD bytes = 0;
    ASSERT_EQ(QueryAdapterMemoryWmi(MonitorAt(0), &bytes), S_OK);
    ASSERT_EQ(QueryAdapterMemoryDxDiag(MonitorAt(0), &bytes), S_OK);
    // CoInitialize returns S_OK only when COM is not yet running on this thread. A start-up left
    // open by either query would turn this into S_FALSE.
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "the queries left no COM start-up behind";
    CoUninitialize();

    // A caller with another threading model: the queries' start-up fails and
    // must not take the caller's away.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // The queries must still deliver their figure when their own start-up is refused, using the
    // COM the caller has running.
    EXPECT_EQ(QueryAdapterMemoryWmi(MonitorAt(0), &bytes), S_OK);
    EXPECT_EQ(QueryAdapterMemoryDxDiag(MonitorAt(0), &bytes), S_OK);
    // S_FALSE means COM was still initialized. Had a query called CoUninitialize for its failed
    // start-up, the caller's only count would be gone and this would return S_OK.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "still the caller's";
    // Two calls, because the start-up that returned S_FALSE counts just like the one that returned
    // S_OK.
    CoUninitialize();
    CoUninitialize();
}

} // namespace
