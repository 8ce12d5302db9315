// What the settings dialog knows: the settings map of the product key, the
// display adapters with their modes, and the monitors that show them.
#pragma once

#include "Engine/Node.h"

#include <windows.h>
#include <d3d9.h>

#include <string>

struct ModeRecord {
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    DWORD behavior = 0;
    D3DFORMAT depthStencilFormat = D3DFMT_UNKNOWN;
};

struct DeviceRecord {
    static constexpr UINT MaxModes = 150;
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    D3DCAPS9 caps = {};
    UINT modeCount = 0;
    ModeRecord modes[MaxModes];
    UINT currentMode = 0;
};

struct AdapterRecord {
    static constexpr UINT MaxDevices = 5;
    D3DADAPTER_IDENTIFIER9 identifier = {};
    D3DDISPLAYMODE desktopMode = {};
    UINT deviceCount = 0;
    DeviceRecord devices[MaxDevices];
};

struct MonitorRecord {
    char adapterDescription[128] = {};
    char displayName[128] = {};
    HMONITOR monitor = nullptr;
    RECT rect = {};
};

// Where the settings code gets Direct3D and the video memory from; tests put
// fakes here.
struct SettingsHardware {
    IDirect3D9* (*createDirect3D)() = nullptr; // null: Direct3DCreate9
    DWORD (*videoMemory)() = nullptr; // null: GetVideoMemory
};
extern SettingsHardware g_SettingsHardware;

IDirect3D9* CreateSettingsDirect3D();

// The video memory of the current monitor's adapter in bytes, 0 when unknown.
DWORD GetVideoMemory();

// The defaults that depend on the hardware, written into the map.
void ChooseDefaultSettings(Node& settings, DWORD videoMemoryMB, int pixelShader, DWORD vendorId);

int CompareDisplayModes(const void* a, const void* b);
bool FindDepthStencilFormat(
    IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT* depthStencilFormat);

class SettingsDialogData {
public:
    // The arrays stop at their capacity: one adapter per monitor record.
    static constexpr UINT MaxAdapters = 9;
    static constexpr UINT MaxMonitors = 9;

    SettingsDialogData();
    virtual ~SettingsDialogData() = default;

    // Hardware facts, defaults, then what the registry holds.
    void InitSettingsDialogData();
    void SetDefaultSettings();
    HRESULT SaveSettingsToRegistry() const;

    // Fills the adapter and monitor records; 0, or E_FAIL without Direct3D
    // or a usable adapter.
    HRESULT EnumerateDisplayAdapters();
    UINT FindModeIndex(UINT monitor, UINT width, UINT height, D3DFORMAT format) const;

    virtual HRESULT AcceptDeviceFormat(const D3DCAPS9& caps, DWORD behavior, D3DFORMAT format);

    // Integer settings of the map.
    int GetInt(const std::string& name) { return m_Settings.GetValue(name).GetInt(); }
    void SetInt(const std::string& name, int value);
    // The mode setting `name` of monitor `monitor` ("ModeWidth1" before "ModeWidth").
    int GetMonitorInt(const std::string& name, int monitor);
    // The name under which a monitor's own value is written.
    static std::string MonitorValueName(const std::string& name, int monitor);

    AdapterRecord m_Adapters[10];
    UINT m_AdapterCount = 0;
    MonitorRecord m_Monitors[9];
    UINT m_MonitorCount = 0;
    D3DCAPS9 m_PrimaryCaps = {};
    Node m_Settings;

protected:
    // Called after the adapters are known (the analytics start there).
    virtual void OnAdaptersEnumerated() { }
};

std::string GetMonitorFriendlyNames(const DISPLAY_DEVICEA& device);
