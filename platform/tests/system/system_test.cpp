// DirectDraw, WMI and DxDiag against a fake sysfs: each reports the same
// adapters, with the same ids and memory, for the monitors of the window layer.
#include "system/fake_sysfs.h"
#include "system/test_hooks.h"
#include "user/test_hooks.h"

#include <ddraw.h>
#include <dxdiag.h>
#include <oleauto.h>
#include <wbemcli.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::system::GLMemoryReport;
using systemtest::FakeSysfs;
namespace hooks = platform::system::testing;

namespace {

// The ull suffix keeps products in 64 bits: 2048 * MiB is 2147483648, already past a signed int,
// and 8192 * MiB does not fit a DWORD at all.
constexpr uint64_t MiB = 1024ull * 1024;

// One callback of DirectDrawEnumerateExA, copied so that it can be checked after the enumeration
// has ended. hasGuid records whether the pointer was null, which a zeroed guid alone could not
// tell.
struct DriverEntry {
    bool hasGuid;
    GUID guid;
    std::string description, name;
    HMONITOR monitor;
};

// The context pointer must be the vector that Enumerate passes. The strings are copied because
// their buffers belong to the enumerator. TRUE asks for the next driver; FALSE would end the
// enumeration after this entry.
BOOL WINAPI Collect(GUID* guid, LPSTR description, LPSTR name, LPVOID context, HMONITOR monitor)
{
    auto* entries = static_cast<std::vector<DriverEntry>*>(context);
    entries->push_back({ guid != nullptr, guid ? *guid : GUID {}, description, name, monitor });
    return TRUE;
}

// The callback runs inside the call, so a local vector can serve as its context and is complete on
// return. With flags 0 only the primary driver is listed; DDENUM_ATTACHEDSECONDARYDEVICES adds the
// other monitors.
std::vector<DriverEntry> Enumerate(DWORD flags)
{
    std::vector<DriverEntry> entries;
    EXPECT_EQ(DirectDrawEnumerateExA(Collect, &entries, flags), DD_OK);
    return entries;
}

// The index counts display devices, which in these tests are the virtual monitors: 0 is the first,
// 1 the second. The fallback text matches no expected id, so a failed lookup shows up as a plain
// mismatch.
std::string DisplayDeviceId(DWORD index)
{
    DISPLAY_DEVICEA dd {};
    // The API tells the version of the structure by its size, so cb has to be filled in before the
    // call.
    dd.cb = sizeof dd;
    return EnumDisplayDevicesA(nullptr, index, &dd, 0) ? dd.DeviceID : "(none)";
}

// DirectDraw's video memory for a driver GUID (null: the primary).
HRESULT DirectDrawMemory(GUID* guid, DWORD* total, DWORD* freeBytes)
{
    IDirectDraw7* dd = nullptr;
    HRESULT hr = DirectDrawCreateEx(guid, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr);
    // On failure no object was made, so there is nothing to release, and the caller's total and
    // freeBytes keep what they held.
    if (FAILED(hr))
        return hr;
    DDSCAPS2 caps {};
    // The caps choose which pool is counted. This asks for the adapter's own memory; non-local
    // memory is a separate question with its own answer.
    caps.dwCaps = DDSCAPS_VIDEOMEMORY;
    // freeBytes may be null, as long as total is not: one output is enough, but a call with
    // neither is refused.
    hr = dd->GetAvailableVidMem(&caps, total, freeBytes);
    dd->Release();
    return hr;
}

// A client's connection to the local WMI service, made in the order a real client uses: locator,
// ConnectServer, proxy blanket. It owns both interfaces. A failed step leaves its pointer null, so
// the later steps and the destructor test for that. The checks are EXPECT because gtest's ASSERT
// macros return from the function and cannot be used in a constructor.
struct Wmi {
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;

    Wmi()
    {
        EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                      reinterpret_cast<void**>(&locator)),
            S_OK);
        // ConnectServer takes a BSTR, which carries its length in front of the text, so a plain
        // literal will not do. The string is the caller's to free, whether or not the connection
        // was made.
        BSTR ns = SysAllocString(L"\\\\.\\root\\cimv2");
        if (locator) {
            EXPECT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
        }
        SysFreeString(ns);
        if (services) {
            EXPECT_EQ(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
                S_OK);
        }
    }
    ~Wmi()
    {
        // Released in the reverse order of creation.
        if (services)
            services->Release();
        if (locator)
            locator->Release();
    }

    // The controllers' properties, read through one enumerator in batches of 10.
    std::vector<IWbemClassObject*> Controllers()
    {
        std::vector<IWbemClassObject*> out;
        BSTR cls = SysAllocString(L"Win32_VideoController");
        IEnumWbemClassObject* e = nullptr;
        EXPECT_EQ(services->CreateInstanceEnum(cls, 0, nullptr, &e), S_OK);
        SysFreeString(cls);
        if (!e)
            return out;
        // Rewinding an enumerator that has not moved yet must change nothing; the first batch
        // still starts at the first controller.
        e->Reset();
        IWbemClassObject* batch[10] = {};
        ULONG n = 0;
        // A full batch may have more behind it, a short one is the last. Twelve controllers come
        // as 10 and 2; exactly ten would come as 10 and 0.
        do {
            // Cleared on each pass, so a Next that fails without writing the count adds nothing
            // and ends the loop.
            n = 0;
            e->Next(5000, 10, batch, &n);
            // Only the pointers are copied, so the reference that Next gave with each object
            // passes to the caller, who must release it.
            out.insert(out.end(), batch, batch + n);
        } while (n == 10);
        e->Release();
        return out;
    }
};

// A property as text: "null", the string, or the number.
std::string Prop(IWbemClassObject* o, const wchar_t* name)
{
    VARIANT v;
    VariantInit(&v);
    // A property the class does not have reads as "(missing)", while one that exists without a
    // value reads as "null". The adapter cases depend on that difference for AdapterRAM.
    if (FAILED(o->Get(name, 0, &v, nullptr, nullptr)))
        return "(missing)";
    std::string s;
    // WMI hands a uint32 over as the signed VT_I4, so the number is cast back before printing:
    // 2048 MiB arrives as a negative LONG and prints as 2147483648. Strings are narrowed one
    // character at a time, which is enough for the ASCII ids and names compared here.
    if (v.vt == VT_NULL)
        s = "null";
    else if (v.vt == VT_BSTR)
        for (const wchar_t* p = v.bstrVal; *p; ++p)
            s += char(*p);
    else if (v.vt == VT_I4)
        s = std::to_string(uint32_t(v.lVal));
    else
        s = "(type " + std::to_string(v.vt) + ")";
    // Frees the BSTR, so it has to come after the text has been copied into s.
    VariantClear(&v);
    return s;
}

// The DxDiag overload, chosen by the pointer type. Only strings are turned into text; a value of
// another type gives an empty result, which fails the comparisons made here.
std::string Prop(IDxDiagContainer* c, const wchar_t* name)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(c->GetProp(name, &v)))
        return "(missing)";
    std::string s;
    if (v.vt == VT_BSTR)
        for (const wchar_t* p = v.bstrVal; *p; ++p)
            s += char(*p);
    VariantClear(&v);
    return s;
}

// The provider comes back uninitialised: the caller has to pass DxDiagParams to Initialize before
// asking for the root container, and to release the provider at the end. A failed creation returns
// null, so callers assert on the pointer first.
IDxDiagProvider* NewDxDiag()
{
    IDxDiagProvider* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                  reinterpret_cast<void**>(&p)),
        S_OK);
    return p;
}

// Parameters that Initialize accepts. The refusal tests start from these and spoil one field at a
// time, so each failure has a single cause.
DXDIAG_INIT_PARAMS DxDiagParams()
{
    DXDIAG_INIT_PARAMS params {};
    params.dwSize = sizeof params;
    params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
    return params;
}

// Gives each test a fake sysfs tree, a silent GL driver and two monitors. The tree starts without
// cards: a test adds its own before it asks for a report. The hooks are free functions whose
// settings outlast the fixture, so whatever SetUp sets, TearDown has to undo.
class SystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any card exists, so the tests rely on the tree being read when a report is
        // asked for, not when the root is set.
        hooks::SetSysfsRoot(sysfs.Root());
        // A driver that says nothing, unless a case says otherwise: no test
        // asks the machine's own GL driver.
        hooks::SetGLMemoryReport(GLMemoryReport {});
        // The monitors stand side by side: the first covers x from 0 to 1919, so the second starts
        // at x = 1920. The enumeration test looks the second one up at that point.
        platform::user::testing::SetVirtualMonitors("1920x1080,1280x1024");
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, so that a later test in the same process does not
        // inherit this one's monitors, GL answer or tree.
        platform::user::testing::SetVirtualMonitors(nullptr);
        hooks::SetGLMemoryReport(std::nullopt);
        hooks::SetSysfsRoot("");
    }
    // As a member it lives until the fixture is destroyed, which is after TearDown, so the hook
    // has let go of the root before the tree's owner goes away.
    FakeSysfs sysfs;
};

// ---------------------------------------------------------------------------
// One adapter, seen by all four reports

struct AdapterCase {
    // Also becomes the last part of the gtest test name, so it must be unique in the table and
    // made of letters, digits or underscores.
    const char* name;
    // False leaves the tree without a card; spec is then ignored.
    bool card;
    FakeSysfs::Card spec;
    // The one id that EnumDisplayDevices, WMI and DxDiag all have to give.
    std::string pnpId;
    // When this is a failure code the two figures below are not compared, and the rows simply put
    // 0 there.
    HRESULT ddrawResult;
    // In bytes. Free is the total less what is in use; where the use is not known it equals the
    // total.
    DWORD ddrawTotal, ddrawFree;
    std::string wmiRam; // AdapterRAM as text
    std::string dxdiagMemory;
    GLMemoryReport gl {}; // what the GL driver answers
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of AdapterCase.
// It makes failures show the case name rather than the bytes of the struct.
void PrintTo(const AdapterCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test beside the one SystemTest already derives from.
class AdapterReportTest : public SystemTest, public ::testing::WithParamInterface<AdapterCase> { };

// Sets up one adapter, then puts the same question to EnumDisplayDevices, DirectDraw, WMI and
// DxDiag in turn. The card and the GL answer have to be in place before the first of them is
// asked.
TEST_P(AdapterReportTest, EveryReportNamesTheSameAdapterAndMemory)
{
    const AdapterCase& c = GetParam();
    if (c.card)
        sysfs.AddCard(0, c.spec);
    // Replaces the silent report from SetUp, in the cases without a GL figure by an equally silent
    // one.
    hooks::SetGLMemoryReport(c.gl);

    EXPECT_EQ(DisplayDeviceId(0), c.pnpId);
    EXPECT_EQ(DisplayDeviceId(1), c.pnpId) << "both monitors hang on the one adapter";

    // Seeded with a value no case expects, so a call that reports success without writing its
    // outputs is caught.
    DWORD total = 0xDEAD, freeBytes = 0xDEAD;
    EXPECT_EQ(DirectDrawMemory(nullptr, &total, &freeBytes), c.ddrawResult);
    if (SUCCEEDED(c.ddrawResult)) {
        EXPECT_EQ(total, c.ddrawTotal);
        EXPECT_EQ(freeBytes, c.ddrawFree);
    }

    Wmi wmi;
    auto controllers = wmi.Controllers();
    // Controllers are counted per adapter, not per monitor: two monitors on one card still make
    // one.
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(Prop(controllers[0], L"PNPDeviceID"), c.pnpId);
    EXPECT_EQ(Prop(controllers[0], L"AdapterRAM"), c.wmiRam);
    controllers[0]->Release();

    IDxDiagProvider* provider = NewDxDiag();
    ASSERT_NE(provider, nullptr);
    DXDIAG_INIT_PARAMS params = DxDiagParams();
    ASSERT_EQ(provider->Initialize(&params), S_OK);
    IDxDiagContainer* root = nullptr;
    ASSERT_EQ(provider->GetRootContainer(&root), S_OK);
    IDxDiagContainer* device = nullptr;
    // The dot in the name walks two levels in one call: the container of display devices, then its
    // child "0".
    ASSERT_EQ(root->GetChildContainer(L"DxDiag_DisplayDevices.0", &device), S_OK);
    EXPECT_EQ(Prop(device, L"szKeyDeviceID"), c.pnpId);
    // DxDiag gives its figure as text in megabytes, so 8 GiB reads "8192 MB" here while the 32-bit
    // figures of the other two stop at 4294967295.
    EXPECT_EQ(Prop(device, L"szDisplayMemoryEnglish"), c.dxdiagMemory);
    EXPECT_EQ(Prop(device, L"szDeviceName"), "\\\\.\\DISPLAY1");
    device->Release();
    root->Release();
    provider->Release();
}

// Sets only outputs and memory; the ids are the defaults of FakeSysfs::Card, seen in the expected
// strings as 1002 and 73BF. Two connected outputs give both virtual monitors a place on this card.
FakeSysfs::Card Amd(uint64_t total, uint64_t used)
{
    FakeSysfs::Card c;
    c.connectedOutputs = 2;
    c.vramTotal = total;
    c.vramUsed = used;
    return c;
}

// Leaves the memory fields unset, so a figure can only come from the GL report. In the id the
// subsystem device comes before its vendor: 0x0A39 and 0x1028 make SUBSYS_0A391028.
FakeSysfs::Card IntelWithoutFigure()
{
    FakeSysfs::Card c;
    c.vendor = 0x8086;
    c.device = 0x9A49;
    c.subVendor = 0x1028;
    c.subDevice = 0x0A39;
    c.revision = 0x01;
    c.driver = "i915";
    c.connectedOutputs = 2;
    return c;
}

// Has no memory figure in the tree either; the case that uses it takes both total and free from
// the GL report.
FakeSysfs::Card Nvidia()
{
    FakeSysfs::Card c;
    c.vendor = 0x10DE;
    c.device = 0x2503;
    c.subVendor = 0x1462;
    c.subDevice = 0x397D;
    c.revision = 0xA1;
    c.driver = "nvidia";
    c.connectedOutputs = 2;
    return c;
}

// Mesa's figure is a total in megabytes with nothing about use, so free comes out equal to total:
// 3072 gives 3072 MiB for both.
GLMemoryReport MesaReport(const char* renderer, uint64_t megabytes)
{
    GLMemoryReport r;
    r.renderer = renderer;
    r.mesaVideoMemoryMB = megabytes;
    return r;
}

// Each row gives the tree, the expected id, DirectDraw's result, total and free, then WMI's and
// DxDiag's text and the GL answer. In the first row 2048 MiB less 512 MiB in use leaves 1536 MiB
// free. The NVIDIA and ATI figures are in kilobytes: 2048 * 1024 is 2048 MiB, and 1536 * 1024
// available makes 1536 MiB free. The renderer text need not fit the card, as the ATI row shows.
INSTANTIATE_TEST_SUITE_P(Adapters, AdapterReportTest,
    ::testing::Values(AdapterCase { "AmdWithMemory", true, Amd(2048 * MiB, 512 * MiB),
                          "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1", DD_OK, DWORD(2048 * MiB), DWORD(1536 * MiB),
                          std::to_string(2048 * MiB), "2048 MB" },
        // 32-bit figures top out rather than wrap.
        AdapterCase { "AmdWithEightGigabytes", true, Amd(8192 * MiB, 0),
            "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1", DD_OK, 0xFFFFFFFFu, 0xFFFFFFFFu, "4294967295", "8192 MB" },
        AdapterCase { "DriverWithoutFigure", true, IntelWithoutFigure(),
            "PCI\\VEN_8086&DEV_9A49&SUBSYS_0A391028&REV_01", DDERR_NODIRECTDRAWHW, 0, 0, "null", "(missing)" },
        AdapterCase {
            "NoDisplayDevice", false, {}, "ROOT\\DISPLAY\\0000", DDERR_NODIRECTDRAWHW, 0, 0, "null", "(missing)" },
        // The kernel's figure stands whatever GL says.
        AdapterCase { "AmdSysfsBeforeGL", true, Amd(2048 * MiB, 512 * MiB),
            "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1", DD_OK, DWORD(2048 * MiB), DWORD(1536 * MiB),
            std::to_string(2048 * MiB), "2048 MB", MesaReport("AMD Radeon RX 6800 (radeonsi)", 4096) },
        AdapterCase { "IntelWithMesaFigure", true, IntelWithoutFigure(), "PCI\\VEN_8086&DEV_9A49&SUBSYS_0A391028&REV_01",
            DD_OK, DWORD(3072 * MiB), DWORD(3072 * MiB), std::to_string(3072 * MiB), "3072 MB",
            MesaReport("Mesa Intel(R) Xe Graphics (TGL GT2)", 3072) },
        AdapterCase { "NvidiaDedicatedAndAvailable", true, Nvidia(), "PCI\\VEN_10DE&DEV_2503&SUBSYS_397D1462&REV_A1",
            DD_OK, DWORD(2048 * MiB), DWORD(1536 * MiB), std::to_string(2048 * MiB), "2048 MB",
            GLMemoryReport { "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt, 2048 * 1024, 1536 * 1024, std::nullopt } },
        AdapterCase { "AtiFreeTextureMemory", true, IntelWithoutFigure(),
            "PCI\\VEN_8086&DEV_9A49&SUBSYS_0A391028&REV_01", DD_OK, DWORD(1024 * MiB), DWORD(1024 * MiB),
            std::to_string(1024 * MiB), "1024 MB",
            GLMemoryReport { "AMD Radeon HD 7700", std::nullopt, std::nullopt, std::nullopt, 1024 * 1024 } },
        // A virtual machine's GL driver without a DRM card in sight.
        AdapterCase { "VirtualGpuWithoutCard", false, {}, "ROOT\\DISPLAY\\0000", DD_OK, DWORD(1024 * MiB),
            DWORD(1024 * MiB), std::to_string(1024 * MiB), "1024 MB", MesaReport("virgl (Intel(R) UHD Graphics)", 1024) },
        // Software renderers report system RAM: that is no video memory.
        AdapterCase { "LlvmpipeReportsNothing", false, {}, "ROOT\\DISPLAY\\0000", DDERR_NODIRECTDRAWHW, 0, 0, "null",
            "(missing)", MesaReport("llvmpipe (LLVM 15.0.6, 256 bits)", 24000) },
        AdapterCase { "SoftpipeReportsNothing", true, IntelWithoutFigure(),
            "PCI\\VEN_8086&DEV_9A49&SUBSYS_0A391028&REV_01", DDERR_NODIRECTDRAWHW, 0, 0, "null", "(missing)",
            MesaReport("softpipe", 16000) }),
    [](const auto& info) { return std::string(info.param.name); });

// Which of the GL driver's figures counts when it gives several, and what a
// figure that contradicts itself leaves.
TEST(GLVideoMemoryTest, MesaBeforeNvidiaBeforeAtiAndUsedOnlyWhenConsistent)
{
    // The NVIDIA and ATI fields count kilobytes, so 2048 * KiB in a report means 2048 MiB, while
    // the expected values are in bytes.
    constexpr uint64_t KiB = 1024;
    struct Case {
        const char* name;
        GLMemoryReport report;
        // An empty total means no usable figure, an empty used means the total stands alone. Used
        // is dedicated less available: 2048 less 1024 MiB gives 1024 MiB. With 1024 dedicated and
        // 2048 available the difference would be negative, so only the total is kept.
        std::optional<uint64_t> total, used;
    } cases[] = {
        { "all three", { "Some GPU", 512, 2048 * KiB, 1024 * KiB, 4096 * KiB }, 512 * MiB, std::nullopt },
        { "nvidia and ati", { "Some GPU", std::nullopt, 2048 * KiB, 1024 * KiB, 4096 * KiB }, 2048 * MiB, 1024 * MiB },
        { "more available than dedicated", { "Some GPU", std::nullopt, 1024 * KiB, 2048 * KiB, std::nullopt },
            1024 * MiB, std::nullopt },
        { "zero Mesa figure falls through", { "Some GPU", 0, std::nullopt, std::nullopt, 256 * KiB }, 256 * MiB,
            std::nullopt },
        { "nothing", { "Some GPU", std::nullopt, std::nullopt, std::nullopt, std::nullopt }, std::nullopt,
            std::nullopt },
        { "software with every figure", { "llvmpipe (LLVM 15.0.6, 256 bits)", 512, 2048 * KiB, 1024 * KiB, 1 },
            std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        // Works on the report it is given, so this test needs neither the hooks nor the SystemTest
        // fixture.
        const auto m = platform::system::VideoMemoryFromGL(c.report);
        EXPECT_EQ(m.total, c.total) << c.name;
        EXPECT_EQ(m.used, c.used) << c.name;
    }
}

// ---------------------------------------------------------------------------
// DirectDraw

TEST_F(SystemTest, EnumerationHasOneDriverPerMonitorAndOnlyThePrimaryWithoutAGuid)
{
    // One card carries both monitors, which is why the two descriptions must agree further down.
    sysfs.AddCard(0, Amd(1024 * MiB, 0));
    auto all = Enumerate(DDENUM_ATTACHEDSECONDARYDEVICES);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].hasGuid);
    EXPECT_EQ(all[0].name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(all[0].monitor, MonitorFromPoint(POINT { 0, 0 }, MONITOR_DEFAULTTONULL));
    EXPECT_TRUE(all[1].hasGuid);
    EXPECT_EQ(all[1].name, "\\\\.\\DISPLAY2");
    // x = 1920 is the first column of the second monitor, since a monitor's right edge is
    // exclusive. With MONITOR_DEFAULTTONULL a miss gives null, so the next check makes sure that
    // two nulls did not count as a match.
    EXPECT_EQ(all[1].monitor, MonitorFromPoint(POINT { 1920, 0 }, MONITOR_DEFAULTTONULL));
    EXPECT_NE(all[1].monitor, nullptr);
    EXPECT_EQ(all[0].description, all[1].description);

    auto primaryOnly = Enumerate(0);
    ASSERT_EQ(primaryOnly.size(), 1u);
    EXPECT_EQ(primaryOnly[0].name, "\\\\.\\DISPLAY1");

    int calls = 0;
    // A lambda without captures converts to the callback type, so the counter has to travel
    // through the context pointer. Stopping early is no error: the enumeration still returns
    // DD_OK.
    auto stopAtOnce = [](GUID*, LPSTR, LPSTR, LPVOID context, HMONITOR) -> BOOL {
        ++*static_cast<int*>(context);
        return FALSE;
    };
    EXPECT_EQ(DirectDrawEnumerateExA(stopAtOnce, &calls, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DirectDrawEnumerateExA(nullptr, nullptr, 0), DDERR_INVALIDPARAMS);
}

TEST_F(SystemTest, EachMonitorBelongsToTheAdapterOfItsOutput)
{
    // card1 is the firmware's boot display, so it is the primary adapter even
    // though card0 comes first.
    FakeSysfs::Card second = Amd(1024 * MiB, 0);
    // Both cards would otherwise have the same ids and boot flag. The different device id is what
    // tells them apart in the checks.
    second.bootVga = false;
    second.device = 0x1111;
    // One output on each card sends the second monitor to the other adapter; with two here, as Amd
    // sets, a single card could hold both.
    second.connectedOutputs = 1;
    sysfs.AddCard(0, second);
    // 4294967295 bytes, the largest total a DWORD holds exactly, so it has to come through
    // unchanged.
    FakeSysfs::Card primary = Amd(4096 * MiB - 1, 0);
    primary.connectedOutputs = 1;
    sysfs.AddCard(1, primary);

    EXPECT_EQ(DisplayDeviceId(0), "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1");
    EXPECT_EQ(DisplayDeviceId(1), "PCI\\VEN_1002&DEV_1111&SUBSYS_0E3A1002&REV_C1");

    auto entries = Enumerate(DDENUM_ATTACHEDSECONDARYDEVICES);
    ASSERT_EQ(entries.size(), 2u);
    DWORD total = 0;
    ASSERT_EQ(DirectDrawMemory(nullptr, &total, nullptr), DD_OK);
    EXPECT_EQ(total, DWORD(4096 * MiB - 1));
    // The GUID from the enumeration must lead back to the adapter behind that monitor, here the
    // 1024 MiB card, not to the primary.
    ASSERT_EQ(DirectDrawMemory(&entries[1].guid, &total, nullptr), DD_OK);
    EXPECT_EQ(total, DWORD(1024 * MiB));

    Wmi wmi;
    auto controllers = wmi.Controllers();
    ASSERT_EQ(controllers.size(), 2u);
    // The controllers come in the order of the display devices, with the primary adapter first
    // although its card has the higher number.
    EXPECT_EQ(Prop(controllers[0], L"PNPDeviceID"), DisplayDeviceId(0));
    EXPECT_EQ(Prop(controllers[1], L"PNPDeviceID"), DisplayDeviceId(1));
    for (auto* c : controllers)
        c->Release();
}

TEST_F(SystemTest, DirectDrawRefusesWhatItCannotCreate)
{
    sysfs.AddCard(0, Amd(1024 * MiB, 0));
    // Starts non-null so the check below can tell that a refused call clears the output rather
    // than leaving it alone.
    LPVOID object = reinterpret_cast<LPVOID>(1);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IUnknown, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(object, nullptr);
    GUID unknown { 1, 2, 3, { 4, 5, 6, 7, 8, 9, 10, 11 } };
    EXPECT_EQ(DirectDrawCreateEx(&unknown, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
    // The DDCREATE values are small integers carried in the GUID pointer, so they have to be
    // recognised before the pointer is followed.
    EXPECT_EQ(DirectDrawCreateEx(reinterpret_cast<GUID*>(DDCREATE_EMULATIONONLY), &object, IID_IDirectDraw7, nullptr),
        DDERR_UNSUPPORTED);
    // The outer object only has to be non-null here. It is not a real IUnknown, so the refusal
    // must come before any call through it.
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, reinterpret_cast<IUnknown*>(&unknown)),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, nullptr, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);

    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(reinterpret_cast<GUID*>(DDCREATE_HARDWAREONLY), reinterpret_cast<LPVOID*>(&dd),
                  IID_IDirectDraw7, nullptr),
        DD_OK);
    // Seeded like object above: an unsupported CreateSurface still has to null its output.
    LPDIRECTDRAWSURFACE7 surface = reinterpret_cast<LPDIRECTDRAWSURFACE7>(1);
    EXPECT_EQ(dd->CreateSurface(nullptr, &surface, nullptr), DDERR_UNSUPPORTED);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DDERR_UNSUPPORTED);
    EXPECT_EQ(dd->GetCaps(nullptr, nullptr), DDERR_UNSUPPORTED);
    DWORD total = 0;
    EXPECT_EQ(dd->GetAvailableVidMem(nullptr, &total, nullptr), DDERR_INVALIDPARAMS);
    DDSCAPS2 caps {};
    caps.dwCaps = DDSCAPS_VIDEOMEMORY;
    EXPECT_EQ(dd->GetAvailableVidMem(&caps, nullptr, nullptr), DDERR_INVALIDPARAMS);
    caps.dwCaps = DDSCAPS_NONLOCALVIDMEM; // no GTT figure in this tree
    EXPECT_EQ(dd->GetAvailableVidMem(&caps, &total, nullptr), DDERR_NODIRECTDRAWHW);
    IUnknown* unknownIface = nullptr;
    ASSERT_EQ(dd->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknownIface)), S_OK);
    // QueryInterface added a reference to the one from creation, so this release leaves 1 and the
    // last one leaves 0.
    EXPECT_EQ(unknownIface->Release(), 1u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(SystemTest, SystemDllNamesReachTheSameFunctions)
{
    // Module names are matched without regard to case, and a missing extension means .dll.
    for (const char* name : { "ddraw.dll", "DDRAW.DLL", "ddraw" }) {
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << name;
        // Comparing addresses proves that a program looking the function up at run time gets the
        // very one that is linked in directly.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "DirectDrawCreateEx")),
            reinterpret_cast<void*>(&DirectDrawCreateEx))
            << name;
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "DirectDrawEnumerateExA")),
            reinterpret_cast<void*>(&DirectDrawEnumerateExA))
            << name;
        FreeLibrary(module);
    }
    // The same through the wide loader and another system DLL.
    HMODULE ole32 = LoadLibraryW(L"ole32.dll");
    ASSERT_NE(ole32, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(ole32, "CoSetProxyBlanket")),
        reinterpret_cast<void*>(&CoSetProxyBlanket));
    FreeLibrary(ole32);
}

// ---------------------------------------------------------------------------
// WMI

struct NamespaceCase {
    const char* name;
    const wchar_t* path;
    // Also decides the output pointer: an interface on success, null on failure.
    HRESULT expected;
};

void PrintTo(const NamespaceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Needs no fake adapters, because the test stops at the connection and asks for no controllers.
class WmiNamespaceTest : public ::testing::TestWithParam<NamespaceCase> { };

TEST_P(WmiNamespaceTest, OnlyTheLocalCimv2AndWmiNamespacesConnect)
{
    IWbemLocator* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                  reinterpret_cast<void**>(&locator)),
        S_OK);
    BSTR path = SysAllocString(GetParam().path);
    // A non-null start, so a refused connection that forgets to clear the output fails the next
    // check.
    IWbemServices* services = reinterpret_cast<IWbemServices*>(1);
    EXPECT_EQ(
        locator->ConnectServer(path, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), GetParam().expected);
    EXPECT_EQ(services != nullptr, SUCCEEDED(GetParam().expected));
    if (SUCCEEDED(GetParam().expected) && services)
        services->Release();
    SysFreeString(path);
    locator->Release();
}

// The machine may be ".", localhost or left out, slashes may lean either way and case does not
// count. A namespace that is not served and another machine give different errors, so a client can
// tell them apart.
INSTANTIATE_TEST_SUITE_P(Paths, WmiNamespaceTest,
    ::testing::Values(NamespaceCase { "LocalMachine", L"\\\\.\\root\\cimv2", S_OK },
        NamespaceCase { "NoMachine", L"root\\cimv2", S_OK }, NamespaceCase { "Slashes", L"//./ROOT/CIMV2", S_OK },
        NamespaceCase { "Localhost", L"\\\\localhost\\root\\cimv2", S_OK },
        NamespaceCase { "MonitorNamespace", L"\\\\.\\root\\wmi", S_OK },
        NamespaceCase { "OtherNamespace", L"\\\\.\\root\\default", WBEM_E_INVALID_NAMESPACE },
        NamespaceCase { "OtherMachine", L"\\\\server\\root\\cimv2", HRESULT_FROM_WIN32(1722) },
        NamespaceCase { "Empty", L"", WBEM_E_INVALID_NAMESPACE }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemTest, EnumeratorHandsOutControllersInBatches)
{
    // Twelve cards are two more than one batch holds. There are still only two monitors, so the
    // controllers cannot be a list of monitors.
    for (int i = 0; i < 12; ++i) {
        // Card i has 256 * (i + 1) MiB, so the memory tells its position: card 9, the last of the
        // first batch, has 2560 MiB.
        FakeSysfs::Card c = Amd(256 * MiB * unsigned(i + 1), 0);
        c.device = 0x7000 + unsigned(i);
        // One boot display only, which keeps card 0 in front and the rest in a known order.
        c.bootVga = i == 0;
        sysfs.AddCard(i, c);
    }
    Wmi wmi;
    // Written in lower case on purpose: class names, and the property name below, match whatever
    // their case.
    BSTR cls = SysAllocString(L"win32_videocontroller");
    IEnumWbemClassObject* e = nullptr;
    ASSERT_EQ(wmi.services->CreateInstanceEnum(cls, 0, nullptr, &e), S_OK);
    SysFreeString(cls);
    IWbemClassObject* batch[10] = {};
    ULONG n = 0;
    // Next returns WBEM_S_NO_ERROR when it delivers as many objects as asked. Fewer, or none, is
    // WBEM_S_FALSE, which is still a success code, so callers have to look at n.
    EXPECT_EQ(e->Next(5000, 10, batch, &n), WBEM_S_NO_ERROR);
    ASSERT_EQ(n, 10u);
    EXPECT_EQ(Prop(batch[0], L"pnpdeviceid"), "PCI\\VEN_1002&DEV_7000&SUBSYS_0E3A1002&REV_C1");
    EXPECT_EQ(Prop(batch[9], L"AdapterRAM"), std::to_string(2560 * MiB));
    EXPECT_EQ(Prop(batch[0], L"NoSuchProperty"), "(missing)");
    for (ULONG i = 0; i < n; ++i)
        batch[i]->Release();
    EXPECT_EQ(e->Next(5000, 10, batch, &n), WBEM_S_FALSE);
    EXPECT_EQ(n, 2u);
    for (ULONG i = 0; i < n; ++i)
        batch[i]->Release();
    EXPECT_EQ(e->Next(0, 10, batch, &n), WBEM_S_FALSE);
    EXPECT_EQ(n, 0u);
    // After the end was reached, Reset makes the first controller available again.
    EXPECT_EQ(e->Reset(), WBEM_S_NO_ERROR);
    EXPECT_EQ(e->Next(0, 1, batch, &n), WBEM_S_NO_ERROR);
    ASSERT_EQ(n, 1u);
    batch[0]->Release();
    EXPECT_EQ(e->Next(0, 1, nullptr, &n), WBEM_E_INVALID_PARAMETER);
    e->Release();
}

TEST_F(SystemTest, ServicesRejectOtherClassesQueriesAndCredentials)
{
    Wmi wmi;
    ASSERT_NE(wmi.services, nullptr);
    // Seeded so that the refusal of an unknown class is seen to null it.
    IEnumWbemClassObject* e = reinterpret_cast<IEnumWbemClassObject*>(1);
    BSTR other = SysAllocString(L"Win32_Processor");
    EXPECT_EQ(wmi.services->CreateInstanceEnum(other, 0, nullptr, &e), WBEM_E_INVALID_CLASS);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(wmi.services->CreateInstanceEnum(nullptr, 0, nullptr, &e), WBEM_E_INVALID_PARAMETER);

    BSTR wql = SysAllocString(L"WQL");
    // Lower-case keywords and a double space must still be read as the one query form accepted;
    // naming a single column, as in the next string, is refused.
    BSTR all = SysAllocString(L"select *  from Win32_VideoController");
    BSTR some = SysAllocString(L"SELECT Name FROM Win32_VideoController");
    EXPECT_EQ(wmi.services->ExecQuery(wql, all, WBEM_FLAG_FORWARD_ONLY, nullptr, &e), S_OK);
    ASSERT_NE(e, nullptr);
    e->Release();
    EXPECT_EQ(wmi.services->ExecQuery(wql, some, 0, nullptr, &e), WBEM_E_INVALID_QUERY);

    BSTR ns = SysAllocString(L"root\\cimv2");
    BSTR user = SysAllocString(L"someone");
    IWbemServices* s = nullptr;
    // A connection to the local machine takes no user name, so giving one is an error even though
    // the namespace is valid.
    EXPECT_EQ(
        wmi.locator->ConnectServer(ns, user, nullptr, nullptr, 0, nullptr, nullptr, &s), WBEM_E_LOCAL_CREDENTIALS);
    for (BSTR b : { other, wql, all, some, ns, user })
        SysFreeString(b);
}

TEST(ComClassTest, CreatesOnlyInProcessWithoutAggregationAndAsTheAskedInterface)
{
    void* object = reinterpret_cast<void*>(1);
    // Asking for an out-of-process server alone finds no class, while CLSCTX_ALL below works
    // because it includes the in-process one.
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_LOCAL_SERVER, IID_IWbemLocator, &object),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, reinterpret_cast<IUnknown*>(&object), CLSCTX_INPROC_SERVER,
                  IID_IWbemLocator, &object),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_ALL, IID_IDxDiagProvider, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_ALL, IID_IUnknown, &object), S_OK);
    // Creation must hand out exactly one reference, so the first release already reaches zero.
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
}

// ---------------------------------------------------------------------------
// DxDiag

TEST_F(SystemTest, DxDiagNeedsItsParametersOnceBeforeTheTree)
{
    sysfs.AddCard(0, Amd(1024 * MiB, 0));
    IDxDiagProvider* provider = NewDxDiag();
    ASSERT_NE(provider, nullptr);
    // Starts non-null to show that a call made too early clears the output as well as failing.
    IDxDiagContainer* root = reinterpret_cast<IDxDiagContainer*>(1);
    EXPECT_EQ(provider->GetRootContainer(&root), CO_E_NOTINITIALIZED);
    EXPECT_EQ(root, nullptr);
    DXDIAG_INIT_PARAMS params = DxDiagParams();
    // Neither refused Initialize may count as the one allowed: the good call after them still has
    // to return S_OK, and only a second good call is told that it was done already.
    params.dwDxDiagHeaderVersion = 110;
    EXPECT_EQ(provider->Initialize(&params), E_INVALIDARG);
    params = DxDiagParams();
    params.dwSize = 16 - 1;
    EXPECT_EQ(provider->Initialize(&params), E_INVALIDARG);
    params = DxDiagParams();
    EXPECT_EQ(provider->Initialize(&params), S_OK);
    EXPECT_EQ(provider->Initialize(&params), HRESULT(0x800401F1)); // already initialised
    ASSERT_EQ(provider->GetRootContainer(&root), S_OK);

    IDxDiagContainer* devices = nullptr;
    ASSERT_EQ(root->GetChildContainer(L"DxDiag_DisplayDevices", &devices), S_OK);
    DWORD count = 0;
    ASSERT_EQ(devices->GetNumberOfChildContainers(&count), S_OK);
    EXPECT_EQ(count, 2u); // one per monitor
    WCHAR name[8];
    // A child is found by number but opened by name, and its name is that number as text. Eight
    // characters are ample for "1" and its terminator.
    ASSERT_EQ(devices->EnumChildContainerNames(1, name, 8), S_OK);
    EXPECT_EQ(std::wstring(name), L"1");
    EXPECT_EQ(devices->EnumChildContainerNames(2, name, 8), E_INVALIDARG);
    // Room for the terminator alone, so the name cannot fit and the call must say so instead of
    // cutting it short silently.
    WCHAR tiny[1];
    EXPECT_EQ(root->EnumChildContainerNames(0, tiny, 1), DXDIAG_E_INSUFFICIENT_BUFFER);
    IDxDiagContainer* second = nullptr;
    ASSERT_EQ(devices->GetChildContainer(L"1", &second), S_OK);
    EXPECT_EQ(Prop(second, L"szDeviceName"), "\\\\.\\DISPLAY2");
    EXPECT_EQ(Prop(second, L"szDisplayMemoryEnglish"), "1024 MB");
    EXPECT_EQ(Prop(second, L"szNoSuchThing"), "(missing)");
    second->Release();
    IDxDiagContainer* none = reinterpret_cast<IDxDiagContainer*>(1);
    EXPECT_EQ(devices->GetChildContainer(L"7", &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    // The trailing dot leaves an empty child name, which is refused rather than taken to mean the
    // parent container.
    EXPECT_EQ(root->GetChildContainer(L"DxDiag_DisplayDevices.", &none), E_INVALIDARG);
    devices->Release();
    root->Release();
    provider->Release();
}

// ---------------------------------------------------------------------------
// Automation strings and variants

class CountedUnknown final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Does not delete at zero: the object lives on the stack and the test reads refs after the
    // release.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Starts at 1 for the test's own reference.
    ULONG refs = 1;
};

TEST(OleAutomationTest, StringsKeepTheirLengthAndVariantsGiveBackWhatTheyOwn)
{
    BSTR s = SysAllocString(L"PCI\\VEN_1002");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 12u);
    // Counted in OLECHARs, so the check holds whatever the width of a wide character on the
    // platform.
    EXPECT_EQ(SysStringByteLen(s), 12u * sizeof(OLECHAR));
    EXPECT_EQ(std::wstring(s), L"PCI\\VEN_1002");
    SysFreeString(s);

    // A BSTR stores its length, so a zero in the middle is plain data: all three characters are
    // kept, and a terminator is added after them at index 3.
    const OLECHAR withNul[] = { L'a', 0, L'b' };
    BSTR counted = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(counted), 3u);
    EXPECT_EQ(counted[2], L'b');
    EXPECT_EQ(counted[3], 0);
    SysFreeString(counted);
    // Null counts as an empty string throughout: it gives no allocation, has length 0 and may be
    // freed.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"owned"); // freed by VariantClear (the leak checker sees it otherwise)
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    CountedUnknown unknown;
    // This second reference is the one the variant will own. VariantClear gives it back, so refs
    // goes from 2 to 1 and the test's own remains.
    unknown.AddRef();
    v.vt = VT_UNKNOWN;
    v.punkVal = &unknown;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(unknown.refs, 1u);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

} // namespace
