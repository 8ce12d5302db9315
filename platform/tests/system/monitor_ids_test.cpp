// The monitors' identities: real EDID blocks decoded, and what WMI's
// WmiMonitorID and the monitors' device ids make of them.
#include "system/monitor_ids.h"
#include "user/test_hooks.h"

#include <oleauto.h>
#include <wbemcli.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using platform::system::DecodeEdid;
using platform::system::EdidInfo;
using platform::system::MonitorIdentity;

namespace {

// Each word separated by white space is one byte in base 16, so "4C" gives 0x4C. A file that
// cannot be opened gives an empty vector and no error of its own, and a word that does not start
// as a number makes std::stoul throw.
std::vector<uint8_t> ReadHex(const std::string& name)
{
    std::ifstream in(std::string(EDID_FIXTURES) + "/" + name);
    std::vector<uint8_t> bytes;
    std::string word;
    while (in >> word)
        bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

// What one EDID file must decode to. The hardware id is the maker's three letters followed by the
// product code as four hex digits: "DEL" and 0x2009 give "DEL2009".
struct EdidCase {
    const char* name;
    const char* file;
    const char* manufacturer;
    uint16_t productCode;
    uint32_t serialNumber;
    const char* serialText;
    const char* productName;
    unsigned week, year;
    const char* hardwareId;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const EdidCase& c, std::ostream* os)
{
    *os << c.name;
}

class RealEdid : public testing::TestWithParam<EdidCase> { };

TEST_P(RealEdid, DecodesTheMonitorsIdentity)
{
    const EdidCase& c = GetParam();
    const std::vector<uint8_t> bytes = ReadHex(c.file);
    // An EDID base block is 128 bytes long. Stopping here shows a missing or short fixture as
    // such, not as a decoder fault.
    ASSERT_GE(bytes.size(), 128u);
    EdidInfo info;
    ASSERT_TRUE(DecodeEdid(bytes.data(), bytes.size(), &info));
    EXPECT_EQ(info.manufacturer, c.manufacturer);
    EXPECT_EQ(info.productCode, c.productCode);
    EXPECT_EQ(info.serialNumber, c.serialNumber);
    EXPECT_EQ(info.serialText, c.serialText);
    EXPECT_EQ(info.name, c.productName);
    EXPECT_EQ(info.week, c.week);
    EXPECT_EQ(info.year, c.year);
    MonitorIdentity m;
    // The output's name differs from every expected value, so an identity that fell back to it
    // despite the EDID would fail below. For the panel without a name the friendly name must stay
    // empty, not become "DP-1".
    m.output = "DP-1";
    m.hasEdid = true;
    m.edid = info;
    EXPECT_EQ(m.HardwareId(), c.hardwareId);
    EXPECT_EQ(m.FriendlyName(), c.productName);
}

INSTANTIATE_TEST_SUITE_P(Monitors, RealEdid,
    testing::Values(EdidCase { "DellWithExtensionBlock", "DEL2009-E2219HN.hex", "DEL", 0x2009, 0x01010101,
                        "0TYT87AD01XB", "E2219HN", 41, 2017, "DEL2009" },
        EdidCase { "SamsungAnalog", "SAM0022-SyncMaster.hex", "SAM", 0x0022, 0x414E3137, "HSBW628120", "SyncMaster",
            26, 2003, "SAM0022" },
        // A laptop panel names itself only in free-form strings: no name.
        EdidCase { "PanelWithoutAName", "AUO10EC-panel.hex", "AUO", 0x10EC, 0, "", "", 0, 2017, "AUO10EC" }),
    [](const testing::TestParamInfo<EdidCase>& info) { return std::string(info.param.name); });

TEST(Edid, ShortOrHeaderlessDataIsRefused)
{
    std::vector<uint8_t> bytes = ReadHex("DEL2009-E2219HN.hex");
    EdidInfo info;
    info.name = "untouched";
    // One byte less than a base block; the data itself is good, so only the length can be the
    // reason for the refusal.
    EXPECT_FALSE(DecodeEdid(bytes.data(), 127, &info));
    EXPECT_FALSE(DecodeEdid(nullptr, 128, &info));
    // An EDID starts with 00 FF FF FF FF FF FF 00, so a zero in the second byte breaks the header
    // while the length stays sufficient.
    bytes[1] = 0x00;
    EXPECT_FALSE(DecodeEdid(bytes.data(), bytes.size(), &info));
    EXPECT_EQ(info.name, "untouched");
}

TEST(Edid, NamesKeepPrintableCharactersOnly)
{
    std::vector<uint8_t> bytes = ReadHex("SAM0022-SyncMaster.hex");
    // The name descriptor's text starts at byte 95: put a control and a
    // byte above ASCII in it.
    bytes[96] = 0x07;
    bytes[97] = 0xE9;
    EdidInfo info;
    ASSERT_TRUE(DecodeEdid(bytes.data(), bytes.size(), &info));
    // "S" at byte 95 stays, the overwritten "y" and "n" are dropped and the rest closes up, with
    // nothing put in their place. The block's checksum was not recomputed after the edits.
    EXPECT_EQ(info.name, "ScMaster");
}

// Two monitors with EDID and one output without (as on Xvfb), side by side.
class MonitorIdentities : public testing::Test {
protected:
    // Gives the identities and the virtual screen layout the same three monitors in the same
    // order, at x = 0, 1920 and 3840. The tests compare whole lists, so their expected values
    // follow this order.
    void SetUp() override
    {
        std::vector<MonitorIdentity> list(3);
        const char* files[] = { "DEL2009-E2219HN.hex", "SAM0022-SyncMaster.hex", nullptr };
        const char* outputs[] = { "HDMI-1", "DP-2", "screen" };
        for (int i = 0; i < 3; ++i) {
            list[i].output = outputs[i];
            list[i].x = i * 1920;
            list[i].width = 1920;
            list[i].height = 1080;
            if (files[i]) {
                const std::vector<uint8_t> bytes = ReadHex(files[i]);
                // A fixture that fails to decode leaves hasEdid false, so that monitor would then
                // show up in the tests under its output's name.
                list[i].hasEdid = DecodeEdid(bytes.data(), bytes.size(), &list[i].edid);
            }
        }
        platform::system::testing::SetMonitorIdentities(list);
        platform::user::testing::SetVirtualMonitors("1920x1080,1920x1080,1920x1080");
    }
    // Both settings were made through free functions and do not go away with the fixture object,
    // so they are put back here for the tests that follow.
    void TearDown() override
    {
        platform::system::testing::SetMonitorIdentities({}, false);
        platform::user::testing::SetVirtualMonitors(nullptr);
    }
};

// The text between the first and second backslash: "MONITOR\DEL2009\x" gives "DEL2009". With one
// backslash it is everything after it, as substr cuts the oversized count to the end; with none it
// is empty.
std::string SecondPart(const std::string& text)
{
    const size_t first = text.find('\\');
    const size_t second = text.find('\\', first + 1);
    return first == std::string::npos ? std::string() : text.substr(first + 1, second - first - 1);
}

// Goes the way a WMI client does, from locator to services to query, and folds each object into
// one line, "instance name/maker/length", so that a single comparison covers content, count and
// order.
TEST_F(MonitorIdentities, WmiMonitorIdAnswersFromTheEdid)
{
    IWbemLocator* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(
                  CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, reinterpret_cast<void**>(&locator)),
        S_OK);
    BSTR ns = SysAllocString(L"ROOT\\WMI");
    IWbemServices* services = nullptr;
    ASSERT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
    SysFreeString(ns);
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"SELECT * FROM WmiMonitorID");
    IEnumWbemClassObject* objects = nullptr;
    ASSERT_EQ(services->ExecQuery(
                  language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &objects),
        S_OK);
    std::vector<std::string> seen;
    for (;;) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        // Asks for one object at a time; the loop ends when a call returns none.
        objects->Next(LONG(WBEM_INFINITE), 1, &object, &returned);
        if (!returned)
            break;
        // VariantInit makes each one empty first, so the VariantClear at the end of the round is
        // valid even for a property whose Get failed.
        VARIANT instance, name, length, maker;
        for (VARIANT* v : { &instance, &name, &length, &maker })
            VariantInit(v);
        CIMTYPE type = 0;
        EXPECT_EQ(object->Get(L"InstanceName", 0, &instance, nullptr, nullptr), S_OK);
        EXPECT_EQ(object->Get(L"UserFriendlyName", 0, &name, &type, nullptr), S_OK);
        EXPECT_EQ(type, CIMTYPE(CIM_UINT16 | CIM_FLAG_ARRAY));
        EXPECT_EQ(object->Get(L"UserFriendlyNameLength", 0, &length, nullptr, nullptr), S_OK);
        EXPECT_EQ(object->Get(L"ManufacturerName", 0, &maker, nullptr, nullptr), S_OK);
        std::string text;
        for (OLECHAR* p = instance.bstrVal; p && *p; ++p)
            text += char(*p);
        text += " ";
        for (VARIANT* array : { &name, &maker }) {
            // The property's type is an array of uint16, but Automation carries CIM's uint16
            // values as VT_I4, so the elements are read as LONG.
            ASSERT_EQ(array->vt, VT_ARRAY | VT_I4);
            LONG upper = -1;
            SafeArrayGetUBound(array->parray, 1, &upper);
            // The upper bound is inclusive. An empty array has the bound -1 and adds nothing,
            // which gives the empty maker in "screen//6".
            for (LONG i = 0; i <= upper; ++i) {
                LONG c = 0;
                SafeArrayGetElement(array->parray, &i, &c);
                // A zero element would be added as a character too, so the comparison below also
                // requires arrays without zero padding.
                text += char(c);
            }
            text += "/";
        }
        text += std::to_string(length.lVal);
        seen.push_back(text);
        for (VARIANT* v : { &instance, &name, &length, &maker })
            EXPECT_EQ(VariantClear(v), S_OK);
        object->Release();
    }
    objects->Release();
    services->Release();
    locator->Release();
    SysFreeString(language);
    SysFreeString(query);
    // The last number is the length of the friendly name: 7 for "E2219HN", 10 for "SyncMaster".
    // Without EDID, the output's name serves as hardware id and as friendly name.
    EXPECT_EQ(seen,
        (std::vector<std::string> { "DISPLAY\\DEL2009\\HDMI-1_0 E2219HN/DEL/7",
            "DISPLAY\\SAM0022\\DP-2_0 SyncMaster/SAM/10", "DISPLAY\\screen\\screen_0 screen//6" }));
}

// Each namespace answers its own classes only.
TEST_F(MonitorIdentities, ClassesBelongToTheirNamespace)
{
    IWbemLocator* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(
                  CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, reinterpret_cast<void**>(&locator)),
        S_OK);
    struct Case {
        const wchar_t* ns;
        const wchar_t* cls;
        HRESULT expected;
    };
    // Connecting must succeed in every case; it is the class that gets refused. The namespace is
    // in lower case here and in upper case in the query test, so its case must not matter.
    for (const Case& c : { Case { L"root\\wmi", L"WmiMonitorID", S_OK },
             Case { L"root\\wmi", L"Win32_VideoController", WBEM_E_INVALID_CLASS },
             Case { L"root\\cimv2", L"WmiMonitorID", WBEM_E_INVALID_CLASS } }) {
        BSTR ns = SysAllocString(c.ns);
        BSTR cls = SysAllocString(c.cls);
        IWbemServices* services = nullptr;
        ASSERT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
        // Starts as null so that, after a refused class, the release below is skipped.
        IEnumWbemClassObject* objects = nullptr;
        EXPECT_EQ(services->CreateInstanceEnum(cls, 0, nullptr, &objects), c.expected);
        if (objects)
            objects->Release();
        services->Release();
        SysFreeString(ns);
        SysFreeString(cls);
    }
    locator->Release();
}

// The monitor device of each display names the same hardware id as WMI's
// instance of it, so the settings dialog finds each monitor's own name.
TEST_F(MonitorIdentities, MonitorDeviceIdsCarryTheHardwareId)
{
    std::vector<std::string> ids;
    DISPLAY_DEVICEA adapter = {};
    // The caller must fill in the structure's size before the call, here and for the monitor
    // below.
    adapter.cb = sizeof adapter;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &adapter, 0); ++i) {
        DISPLAY_DEVICEA monitor = {};
        monitor.cb = sizeof monitor;
        ASSERT_TRUE(EnumDisplayDevicesA(adapter.DeviceName, 0, &monitor, 0));
        EXPECT_TRUE(monitor.StateFlags & DISPLAY_DEVICE_ACTIVE);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix.
        EXPECT_EQ(std::string(monitor.DeviceID).rfind("MONITOR\\", 0), 0u) << monitor.DeviceID;
        ids.push_back(SecondPart(monitor.DeviceID));
    }
    // The same strings stand between the backslashes of the WMI instance names above.
    EXPECT_EQ(ids, (std::vector<std::string> { "DEL2009", "SAM0022", "screen" }));
}

TEST(MonitorIdentity, WithoutEdidTheOutputNamesTheMonitor)
{
    // Only the output is set; hasEdid and the decoded fields keep their defaults.
    MonitorIdentity m;
    m.output = "VGA-0";
    EXPECT_EQ(m.HardwareId(), "VGA-0");
    EXPECT_EQ(m.FriendlyName(), "VGA-0");
}

} // namespace
