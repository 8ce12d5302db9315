/*
 * Gathers what the settings dialog shows and saves: defaults derived from the hardware, the
 * registry's values laid over them, and the adapters, modes and monitors found through Direct3D 9
 * and WMI. InitSettingsDialogData has to run before EnumerateDisplayAdapters, which reads the
 * current monitor and the wanted mode from m_Settings. Adapter and monitor records are filled in
 * step, slot k of one with slot k of the other. Modes are sorted widest first, so index 0, which
 * FindModeIndex also returns for no match, is the largest one.
 */
#include "SettingsData.h"

#include "ShellConstants.h"

#include "Engine/AdapterMemory.h"
#include "Engine/Log.h"
#include "Engine/WinHelpers.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

SettingsHardware g_SettingsHardware;

IDirect3D9* CreateSettingsDirect3D()
{
    if (g_SettingsHardware.createDirect3D)
        return g_SettingsHardware.createDirect3D();
    return Direct3DCreate9(D3D_SDK_VERSION);
}

// Takes the first source that answers: the replacement in g_SettingsHardware, then WMI for the
// current monitor's adapter, then DirectDraw if the byte count is still 0.
DWORD GetVideoMemory()
{
    if (g_SettingsHardware.videoMemory)
        return g_SettingsHardware.videoMemory();
    DWORD bytes = 0;
    if (IDirect3D9* d3d = CreateSettingsDirect3D()) {
        UINT index = 0;
        std::string text;
        // Read straight from the registry, because SetDefaultSettings needs the memory size before
        // m_Settings is loaded. The number starts after the first two characters of the stored
        // text. A negative one is clamped to -1, which the cast turns into UINT_MAX, past the last
        // adapter, so that index 0 is used.
        if (ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "CurMonitor", text, true) == S_OK
            && text.size() >= 2)
            index = static_cast<UINT>(std::clamp<long long>(std::strtoll(text.c_str() + 2, nullptr, 10), -1, UINT_MAX));
        if (index > d3d->GetAdapterCount() - 1)
            index = 0;
        QueryAdapterMemoryWmi(d3d->GetAdapterMonitor(index), &bytes);
        d3d->Release();
    }
    if (bytes)
        return bytes;
    return QueryDirectDrawVideoMemory();
}

// Expects the memory in MB and the shader version as major * 10 + minor. It runs after the fixed
// defaults and overwrites some of them, both volumes included. Example: 200 MB and shader 30 give
// quality 3, the desktop's resolution and a stored mode of 1024 x 768.
void ChooseDefaultSettings(Node& settings, DWORD memory, int shader, DWORD vendor)
{
    auto set = [&settings](const char* name, int value) { settings.GetValue(name) = Node::Value(value); };
    // The two listed vendors qualify from shader 1.4 on, others from 3.0; another vendor's card
    // with 2.0 takes the 800 x 600 branch.
    const bool capable = ((vendor == 0x10DE || vendor == 0x1002) && shader >= 14) || shader >= 30;
    if (capable) {
        set("UseDesktopRes", 0);
        if (memory > 256) {
            set("GraphicsQuality", 4);
            set("UseDesktopRes", 1);
        } else if (memory > 128) {
            set("GraphicsQuality", 3);
            set("UseDesktopRes", 1);
        } else if (memory > 64) {
            set("GraphicsQuality", 2);
        } else {
            set("GraphicsQuality", 1);
        }
        set("ModeWidth", 1024);
        set("ModeHeight", 768);
        set("ModeFormat", D3DFMT_X8R8G8B8);
    } else {
        set("GraphicsQuality", shader >= 14 && memory > 64 ? 1 : 0);
        set("ModeWidth", 800);
        set("ModeHeight", 600);
        set("ModeFormat", D3DFMT_X8R8G8B8);
        set("UseDesktopRes", 0);
    }
    if (memory < 16)
        set("ModeFormat", D3DFMT_R5G6B5);
    set("MusicVolumePercentage", 40);
    set("SoundsVolumePercentage", 80);
}

// Order for qsort: wider first, then higher, then the smaller format number. 1920 x 1080 comes
// before 1280 x 1024, since the width decides before the height is looked at.
int CompareDisplayModes(const void* a, const void* b)
{
    const auto* x = static_cast<const D3DDISPLAYMODE*>(a);
    const auto* y = static_cast<const D3DDISPLAYMODE*>(b);
    if (x->Width != y->Width)
        return x->Width > y->Width ? -1 : 1;
    if (x->Height != y->Height)
        return x->Height > y->Height ? -1 : 1;
    const int fx = static_cast<int>(x->Format);
    const int fy = static_cast<int>(y->Format);
    return fx < fy ? -1 : fx > fy ? 1 : 0;
}

// Takes the first format, in the order listed, that passes both checks: the surface must be
// possible on this adapter, and it must work with a render target of the adapter's format. On
// false *depthStencilFormat is left as it was.
bool FindDepthStencilFormat(
    IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT* depthStencilFormat)
{
    for (D3DFORMAT candidate : { D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16 }) {
        if (SUCCEEDED(d3d->CheckDeviceFormat(
                adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, candidate))
            && SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, type, adapterFormat, adapterFormat, candidate))) {
            *depthStencilFormat = candidate;
            return true;
        }
    }
    return false;
}

namespace {

// The second backslash-separated part: "MONITOR\DEL2009\{...}\0001" gives
// "DEL2009"; "" when the text has fewer parts.
std::string SecondPart(const std::string& text)
{
    const size_t first = text.find('\\');
    if (first == std::string::npos)
        return std::string();
    const size_t second = text.find('\\', first + 1);
    return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// The characters of a WMI text held as an array of numbers: each element's
// low byte, at most `count` and 64 of them, up to the first zero.
std::string CharactersOf(const VARIANT& value, ULONG count)
{
    std::string out;
    if (!(value.vt & VT_ARRAY) || !value.parray || SafeArrayGetDim(value.parray) != 1)
        return out;
    // These starting values describe an empty array, so an upper bound that cannot be read gives
    // an empty text.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    const UINT size = SafeArrayGetElemsize(value.parray);
    void* data = nullptr;
    if (upper < lower || size == 0 || FAILED(SafeArrayAccessData(value.parray, &data)))
        return out;
    const ULONG elements = static_cast<ULONG>(upper - lower + 1);
    for (ULONG i = 0; i < elements && i < count && i < 64; ++i) {
        // Stepping by the element size handles 16-bit and 32-bit elements alike; on little-endian
        // Windows the first byte is the low one.
        const unsigned char c = static_cast<const unsigned char*>(data)[i * size];
        if (c == 0)
            break;
        out += static_cast<char>(c);
    }
    SafeArrayUnaccessData(value.parray);
    return out;
}

std::string Narrow(const BSTR text)
{
    std::string out;
    for (const OLECHAR* p = text; p && *p; ++p)
        out += static_cast<char>(*p & 0xFF);
    return out;
}

} // namespace

// Finds the monitor by its hardware id, the second part of both DeviceID and WMI's InstanceName.
// Monitors of one model share that id, and the loop does not stop at a match, so the last match
// whose name can be read decides. The result is empty when a step fails, for instance when COM is
// not initialised on this thread; EnumerateDisplayAdapters then uses the device string.
std::string GetMonitorFriendlyNames(const DISPLAY_DEVICEA& device)
{
    const std::string hardwareId = SecondPart(device.DeviceID);
    std::string name;
    IWbemLocator* locator = nullptr;
    if (FAILED(CoCreateInstance(
            CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, reinterpret_cast<void**>(&locator)))
        || !locator)
        return name;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* objects = nullptr;
    BSTR nameSpace = SysAllocString(L"ROOT\\WMI");
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"SELECT * FROM WmiMonitorID");
    if (nameSpace && language && query
        && SUCCEEDED(locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))
        && services) {
        // WMI acts on the caller's behalf, so the proxy must allow impersonation; without it the
        // query can be refused.
        CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        if (SUCCEEDED(services->ExecQuery(
                language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &objects))
            && objects) {
            for (;;) {
                IWbemClassObject* object = nullptr;
                ULONG returned = 0;
                // At the end Next returns a success code with no object, so FAILED alone would not
                // end the loop.
                if (FAILED(objects->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &returned)) || returned == 0
                    || !object)
                    break;
                VARIANT instance;
                VariantInit(&instance);
                if (SUCCEEDED(object->Get(L"InstanceName", 0, &instance, nullptr, nullptr)) && instance.vt == VT_BSTR
                    && SecondPart(Narrow(instance.bstrVal)) == hardwareId) {
                    VARIANT length, characters;
                    VariantInit(&length);
                    VariantInit(&characters);
                    ULONG count = 0;
                    // Without a usable length the count stays 0 and the name comes out empty. A
                    // 16-bit variant fills just uiVal, so ulVal is read for the other types alone.
                    if (SUCCEEDED(object->Get(L"UserFriendlyNameLength", 0, &length, nullptr, nullptr))
                        && length.vt != VT_NULL && length.vt != VT_EMPTY)
                        count = length.vt == VT_I2 || length.vt == VT_UI2 ? length.uiVal : length.ulVal;
                    if (SUCCEEDED(object->Get(L"UserFriendlyName", 0, &characters, nullptr, nullptr)))
                        name = CharactersOf(characters, count);
                    VariantClear(&length);
                    VariantClear(&characters);
                }
                VariantClear(&instance);
                object->Release();
            }
        }
    }
    if (objects)
        objects->Release();
    if (services)
        services->Release();
    locator->Release();
    SysFreeString(nameSpace);
    SysFreeString(language);
    SysFreeString(query);
    return name;
}

SettingsDialogData::SettingsDialogData() = default;

void SettingsDialogData::SetInt(const std::string& name, int value)
{
    m_Settings.GetValue(name) = Node::Value(value);
}

// Monitor 0 uses the plain name, which is also what GetMonitorInt falls back to. A ModeWidth
// written for monitor 0 therefore shows on monitor 1 too, until a ModeWidth1 exists.
std::string SettingsDialogData::MonitorValueName(const std::string& name, int monitor)
{
    return monitor <= 0 ? name : name + std::to_string(monitor);
}

int SettingsDialogData::GetMonitorInt(const std::string& name, int monitor)
{
    return m_Settings.GetValueOr(name + std::to_string(monitor), name).GetInt();
}

// Hook asked by EnumerateDisplayAdapters per format and kind of vertex processing; a failure code
// from an override rules that combination out.
HRESULT SettingsDialogData::AcceptDeviceFormat(const D3DCAPS9&, DWORD, D3DFORMAT)
{
    return S_OK;
}

// The order matters: SetDefaultSettings derives its values from the caps and identifier read here,
// and the registry is laid over them last. Both records are zeroed first, so without Direct3D
// shader version and vendor are 0 and the lowest quality becomes the default.
void SettingsDialogData::InitSettingsDialogData()
{
    std::memset(&m_PrimaryCaps, 0, sizeof m_PrimaryCaps);
    std::memset(&m_Adapters[0].identifier, 0, sizeof m_Adapters[0].identifier);
    if (IDirect3D9* d3d = CreateSettingsDirect3D()) {
        d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_PrimaryCaps);
        d3d->GetAdapterIdentifier(0, 0, &m_Adapters[0].identifier);
        d3d->Release();
    }
    SetDefaultSettings();
    // Copied before the load, which writes into the same map and would leave no kinds to compare
    // with.
    std::map<std::string, Node::Value> defaults;
    for (const auto& [name, value] : m_Settings.GetValues())
        defaults.emplace(name, value);
    m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY);
    // A setting of another kind than its default (a float or a text where a
    // whole number belongs) would show and be saved as 0: the default stays.
    for (const auto& [name, fallback] : defaults) {
        Node::Value& loaded = m_Settings.GetValue(name);
        if (loaded.GetKind() == fallback.GetKind())
            continue;
        LogMessage(&g_Log, "Settings: the stored %s is not of its kind; its default is used\n", name.c_str());
        delete loaded.GetNode(); // a sub-key of that name
        Node::Value copy = fallback;
        loaded = copy;
    }
}

// Needs m_PrimaryCaps and the first adapter's identifier. The fixed values are a base:
// ChooseDefaultSettings then replaces the volumes and the quality and adds the mode settings.
void SettingsDialogData::SetDefaultSettings()
{
    SetInt("EnableMultiMonitorMode", 1);
    SetInt("ShowBlackScreens", 1);
    SetInt("ShowFPS", 0);
    SetInt("GammaControl", 50);
    SetInt("DisableOnMouseActivate", 1);
    SetInt("SoundsVolumePercentage", 100);
    SetInt("MusicVolumePercentage", 100);
    SetInt("DisableSound", 0);
    SetInt("DisableMusic", 0);
    SetInt("MonitorAspectRatio", 4);
    SetInt("WidescreenMode", 0);
    SetInt("GraphicsQuality", 0);

    // Whole megabytes: 268435456 bytes give 256, which is not above 256 and so gets quality 3 on a
    // capable card. Below, shader version 1.4 becomes 14.
    const DWORD memory = GetVideoMemory() / 1048576;
    const DWORD version = m_PrimaryCaps.PixelShaderVersion;
    const int shader = static_cast<int>(D3DSHADER_VERSION_MAJOR(version) * 10 + D3DSHADER_VERSION_MINOR(version));
    ChooseDefaultSettings(m_Settings, memory, shader, m_Adapters[0].identifier.VendorId);
}

HRESULT SettingsDialogData::SaveSettingsToRegistry() const
{
    return m_Settings.SaveToRegistry(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY) ? S_OK : E_FAIL;
}

// Returns an index into a device's modes. 0 means either the first mode or no match, and callers
// cannot tell which; they take it as the fallback.
UINT SettingsDialogData::FindModeIndex(UINT monitor, UINT width, UINT height, D3DFORMAT format) const
{
    if (monitor >= m_AdapterCount)
        return 0;
    const AdapterRecord& adapter = m_Adapters[monitor];
    for (UINT d = 0; d < adapter.deviceCount; ++d) {
        const DeviceRecord& device = adapter.devices[d];
        for (UINT m = 0; m < device.modeCount; ++m) {
            const ModeRecord& mode = device.modes[m];
            if (mode.width == width && mode.height == height && mode.format == format)
                return m;
        }
    }
    return 0;
}

// For each adapter, collects the modes, finds the formats the device can use with a depth buffer,
// and joins the two into mode records. Counts and records start afresh, so it can run again.
HRESULT SettingsDialogData::EnumerateDisplayAdapters()
{
    IDirect3D9* d3d = CreateSettingsDirect3D();
    if (!d3d)
        return E_FAIL;
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_PrimaryCaps);
    m_AdapterCount = 0;
    m_MonitorCount = 0;

    constexpr UINT MaxModes = 100;
    constexpr UINT MaxFormats = 20;
    const UINT adapterCount = d3d->GetAdapterCount();
    for (UINT a = 0; a < adapterCount && m_AdapterCount < MaxAdapters; ++a) {
        // The slot to fill, which lags behind a once an adapter is skipped: m_AdapterCount rises
        // only for an adapter with a usable mode, so the next one reuses the slot.
        const UINT k = m_AdapterCount;
        AdapterRecord& record = m_Adapters[k];
        record = AdapterRecord();
        d3d->GetAdapterIdentifier(a, 0, &record.identifier);
        d3d->GetAdapterDisplayMode(a, &record.desktopMode);

        D3DDISPLAYMODE modes[MaxModes];
        UINT modeCount = 0;
        D3DFORMAT formats[MaxFormats];
        UINT formatCount = 0;
        formats[formatCount++] = record.desktopMode.Format;
        // The 16-bit format is tried only when the 32-bit one gave no mode of at least 640 x 480.
        for (D3DFORMAT candidate : { D3DFMT_X8R8G8B8, D3DFMT_R5G6B5 }) {
            if (modeCount > 0)
                break;
            const UINT count = d3d->GetAdapterModeCount(a, candidate);
            for (UINT i = 0; i < count; ++i) {
                D3DDISPLAYMODE mode = {};
                if (FAILED(d3d->EnumAdapterModes(a, candidate, i, &mode)))
                    continue;
                if (mode.Width < 640 || mode.Height < 480)
                    continue;
                bool known = false;
                // Direct3D lists a resolution once per refresh rate: 1024 x 768 at 60 and 75 Hz
                // becomes one entry, with its rate set to 0.
                for (UINT j = 0; j < modeCount && !known; ++j)
                    known = modes[j].Width == mode.Width && modes[j].Height == mode.Height
                        && modes[j].Format == mode.Format;
                if (known || modeCount == MaxModes)
                    continue;
                mode.RefreshRate = 0;
                modes[modeCount++] = mode;
                bool formatKnown = false;
                for (UINT f = 0; f < formatCount && !formatKnown; ++f)
                    formatKnown = formats[f] == mode.Format;
                if (!formatKnown && formatCount < MaxFormats)
                    formats[formatCount++] = mode.Format;
            }
        }
        std::qsort(modes, modeCount, sizeof modes[0], CompareDisplayModes);

        DeviceRecord& device = record.devices[0];
        device.deviceType = D3DDEVTYPE_HAL;
        d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &device.caps);
        device.modeCount = 0;
        device.currentMode = 0;

        bool usable[MaxFormats] = {};
        DWORD behavior[MaxFormats] = {};
        D3DFORMAT depth[MaxFormats] = {};
        for (UINT f = 0; f < formatCount; ++f) {
            if (FAILED(d3d->CheckDeviceType(a, D3DDEVTYPE_HAL, formats[f], formats[f], FALSE)))
                continue;
            // Software vertex processing is the second choice, for a card without the hardware
            // kind or a hook that turns it down; a format refused both ways stays unusable.
            if ((device.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
                && SUCCEEDED(AcceptDeviceFormat(device.caps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[f])))
                behavior[f] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            else if (SUCCEEDED(AcceptDeviceFormat(device.caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f])))
                behavior[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            else
                continue;
            usable[f] = FindDepthStencilFormat(d3d, a, D3DDEVTYPE_HAL, formats[f], &depth[f]);
        }
        for (UINT m = 0; m < modeCount && device.modeCount < DeviceRecord::MaxModes; ++m) {
            for (UINT f = 0; f < formatCount; ++f) {
                if (!usable[f] || formats[f] != modes[m].Format)
                    continue;
                ModeRecord& mode = device.modes[device.modeCount++];
                mode.width = modes[m].Width;
                mode.height = modes[m].Height;
                mode.format = modes[m].Format;
                mode.behavior = behavior[f];
                mode.depthStencilFormat = depth[f];
                break;
            }
        }
        if (device.modeCount == 0)
            continue;
        record.deviceCount = 1;
        // Against the current monitor's records, before this adapter counts:
        // a first guess only, since the mode list puts each monitor's own
        // stored mode in place whenever it shows that monitor.
        device.currentMode = FindModeIndex(static_cast<UINT>(GetInt("CurMonitor")), GetInt("ModeWidth"),
            GetInt("ModeHeight"), static_cast<D3DFORMAT>(GetInt("ModeFormat")));
        m_AdapterCount = k + 1;

        MonitorRecord& monitor = m_Monitors[k];
        monitor = MonitorRecord();
        const HMONITOR handle = d3d->GetAdapterMonitor(k);
        MONITORINFOEXA info = {};
        info.cbSize = sizeof info;
        GetMonitorInfoA(handle, reinterpret_cast<MONITORINFO*>(&info));
        // Copying one byte less than the size keeps the final zero of the freshly cleared record,
        // which strncpy would not add to a long text.
        std::strncpy(monitor.adapterDescription, record.identifier.Description, sizeof monitor.adapterDescription - 1);
        std::strncpy(monitor.displayName, info.szDevice, sizeof monitor.displayName - 1);
        DISPLAY_DEVICEA display = {};
        display.cb = sizeof display;
        // The name from GetMonitorInfo stands until an active monitor is found; that one's
        // friendly name or device string replaces it and ends the search.
        for (DWORD i = 0; EnumDisplayDevicesA(info.szDevice, i, &display, 0); ++i) {
            if (!(display.StateFlags & DISPLAY_DEVICE_ACTIVE))
                continue;
            std::string name = GetMonitorFriendlyNames(display);
            if (name.empty())
                name = display.DeviceString;
            std::strncpy(monitor.displayName, name.c_str(), sizeof monitor.displayName - 1);
            break;
        }
        monitor.monitor = handle;
        monitor.rect = info.rcMonitor;
        m_MonitorCount = k + 1;
    }
    d3d->Release();
    if (m_AdapterCount == 0)
        return E_FAIL;
    // The cast turns a negative number into a huge one, so one comparison catches both ends.
    if (static_cast<UINT>(GetInt("CurMonitor")) >= m_MonitorCount)
        SetInt("CurMonitor", 0);
    OnAdaptersEnumerated();
    return S_OK;
}
