// Adapters, display modes, device creation with its fallbacks, and the copy
// of the frame to the other monitors.
#include <Engine/AdapterMemory.h>
#include <Engine/D3DApplication.h>
#include <Engine/D3DHelpers.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/DirectInputMouse.h>
#include <Engine/Log.h>
#include <Engine/SystemInfo.h>
#include <Engine/Timer.h>

#include <dxerr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Room for one adapter's modes after small ones are dropped and refresh rates are merged. Modes
// found beyond this are ignored and logged once per adapter.
constexpr int MaxTempModes = 100;
constexpr int MaxFormats = 20;

// Collects what BuildAdapterList learns about one pixel format before its modes are copied.
// behavior and depthStencil hold usable values only once confirmed is true. depthStencil stays
// zero when the application needs no depth buffer, because FindDepthStencilFormat is then not
// called.
struct FormatEntry {
    D3DFORMAT format;
    bool confirmed;
    DWORD behavior;
    D3DFORMAT depthStencil;
};

const char* ErrorName(HRESULT hr)
{
    return DXGetErrorStringA(hr);
}

} // namespace

// Orders by width, then height, then format, with the larger format number first. At equal size
// D3DFMT_R5G6B5 (23) therefore comes before D3DFMT_X8R8G8B8 (22). Refresh rate plays no part. The
// negative, zero or positive result is turned into a strict less-than for std::sort in
// BuildAdapterList.
int CompareDisplayModes(const D3DDISPLAYMODE* a, const D3DDISPLAYMODE* b)
{
    if (a->Width != b->Width)
        return a->Width < b->Width ? -1 : 1;
    if (a->Height != b->Height)
        return a->Height < b->Height ? -1 : 1;
    if (a->Format != b->Format)
        return int(a->Format) > int(b->Format) ? -1 : 1;
    return 0;
}

// Fills m_Adapters in three passes per adapter: collect distinct modes and formats, confirm which
// formats the HAL device can use, then copy the modes of confirmed formats. An adapter counts only
// if its device ends up with at least one mode. Returns D3DAPPERR_NOCOMPATIBLEDEVICES when none
// does. On success adapter 0 is set to start windowed.
HRESULT CD3DApplication::BuildAdapterList()
{
    const D3DFORMAT displayFormats[] = { D3DFMT_R5G6B5, D3DFMT_X8R8G8B8 };
    bool loggedAdapterCap = false;
    const UINT adapterCount = m_pD3D->GetAdapterCount();
    for (UINT a = 0; a < adapterCount; ++a) {
        if (m_dwNumAdapters >= MaxAdapters) {
            if (!loggedAdapterCap)
                LogMessage(&g_Log, "Adapter list full: adapter %u and later ignored\n", a);
            loggedAdapterCap = true;
            break;
        }
        // The slot is taken by m_dwNumAdapters, not by a, and that count rises only at the end of
        // the pass. An adapter that is turned down leaves its slot to the next one, so the memset
        // also wipes what the rejected adapter wrote there.
        AdapterInfo& adapter = m_Adapters[m_dwNumAdapters];
        std::memset(&adapter, 0, sizeof adapter);
        m_pD3D->GetAdapterIdentifier(a, 0, &adapter.d3dAdapterIdentifier);
        m_pD3D->GetAdapterDisplayMode(a, &adapter.d3ddmDesktop);

        D3DDISPLAYMODE modes[MaxTempModes];
        int modeCount = 0;
        FormatEntry formats[MaxFormats] {};
        int formatCount = 0;
        // The desktop format must stay at index 0, because the test for windowed mode further down
        // looks at formats[0] only. It is entered even if no listed mode uses it.
        formats[formatCount++].format = adapter.d3ddmDesktop.Format;
        bool modesFull = false, formatsFull = false;

        for (D3DFORMAT f : displayFormats) {
            const UINT n = m_pD3D->GetAdapterModeCount(a, f);
            for (UINT m = 0; m < n; ++m) {
                D3DDISPLAYMODE mode {};
                if (FAILED(m_pD3D->EnumAdapterModes(a, f, m, &mode)))
                    continue;
                if (mode.Width < 640 || mode.Height < 480)
                    continue;
                // Direct3D lists a resolution once for each refresh rate. Comparing only size and
                // format folds these together, so 1024x768 at 60, 75 and 85 Hz becomes one entry,
                // stored with a rate of 0.
                bool known = false;
                for (int i = 0; i < modeCount && !known; ++i)
                    known = modes[i].Width == mode.Width && modes[i].Height == mode.Height
                        && modes[i].Format == mode.Format;
                if (known)
                    continue;
                if (modeCount >= MaxTempModes) {
                    modesFull = true;
                    continue;
                }
                mode.RefreshRate = 0;
                modes[modeCount++] = mode;
                // Formats are added only when new, so the table holds no duplicates. The copy loop
                // below relies on this: a mode can match at most one entry and is not listed
                // twice.
                bool knownFormat = false;
                for (int i = 0; i < formatCount && !knownFormat; ++i)
                    knownFormat = formats[i].format == mode.Format;
                if (!knownFormat) {
                    if (formatCount < MaxFormats)
                        formats[formatCount++].format = mode.Format;
                    else
                        formatsFull = true;
                }
            }
        }
        if (modesFull)
            LogMessage(&g_Log, "Adapter %u: too many display modes, the rest ignored\n", a);
        if (formatsFull)
            LogMessage(&g_Log, "Adapter %u: too many display formats, the rest ignored\n", a);

        // Sorting happens before the copy into the device, so the device's list runs from small to
        // large. If it is cut off at MaxModesPerDevice, the modes dropped are the last in this
        // order.
        std::sort(modes, modes + modeCount,
            [](const D3DDISPLAYMODE& x, const D3DDISPLAYMODE& y) { return CompareDisplayModes(&x, &y) < 0; });

        DeviceInfo& device = adapter.devices[adapter.dwNumDevices];
        device.DeviceType = D3DDEVTYPE_HAL;
        m_pD3D->GetDeviceCaps(a, D3DDEVTYPE_HAL, &device.d3dCaps);
        device.strDesc = "HAL";
        device.bCanDoWindowed = FALSE;
        device.dwNumModes = 0;
        device.dwCurrentMode = 0;
        device.bWindowed = FALSE;

        const DWORD ps = device.d3dCaps.PixelShaderVersion;
        // Packs the version into one number for the comparison with m_nMinPixelShaderVersion:
        // shader model 1.4 becomes 14, 2.0 becomes 20 and 3.0 becomes 30. The minimum must be
        // given in the same form.
        const int psVersion = int(D3DSHADER_VERSION_MAJOR(ps) * 10 + D3DSHADER_VERSION_MINOR(ps));
        if (psVersion < m_nMinPixelShaderVersion)
            continue; // the adapter keeps no device; the next one overwrites it

        for (int i = 0; i < formatCount; ++i) {
            FormatEntry& entry = formats[i];
            entry.confirmed = false;
            // FALSE asks about full-screen use, with the same format for the display and the back
            // buffer. A format refused here stays unconfirmed, and none of its modes are listed.
            if (FAILED(m_pD3D->CheckDeviceType(a, D3DDEVTYPE_HAL, entry.format, entry.format, FALSE)))
                continue;
            bool passed = false;
            // Hardware vertex processing is tried first. It needs transform and lighting in
            // hardware and, if m_bHwVpNeedsShaders is set, vertex shader version 1 or higher. If
            // that fails, or CheckDeviceCaps turns it down, the software variant gets its own
            // CheckDeviceCaps call.
            if ((device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
                && (!m_bHwVpNeedsShaders || D3DSHADER_VERSION_MAJOR(device.d3dCaps.VertexShaderVersion) >= 1)) {
                if (SUCCEEDED(CheckDeviceCaps(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, entry.format))) {
                    entry.behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
                    passed = true;
                }
            }
            if (!passed
                && SUCCEEDED(CheckDeviceCaps(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, entry.format))) {
                entry.behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
                passed = true;
            }
            if (!passed)
                continue;
            // A format that passed the caps check is still lost if the application needs a depth
            // buffer and no candidate fits it. confirmed is set only after this test.
            if (m_bNeedDepthBuffer && !FindDepthStencilFormat(a, D3DDEVTYPE_HAL, entry.format, &entry.depthStencil))
                continue;
            entry.confirmed = true;
        }

        bool deviceFull = false;
        for (int m = 0; m < modeCount; ++m) {
            for (int i = 0; i < formatCount; ++i) {
                if (!formats[i].confirmed || formats[i].format != modes[m].Format)
                    continue;
                if (device.dwNumModes >= MaxModesPerDevice) {
                    deviceFull = true;
                    continue;
                }
                // Each mode carries its own behavior flags and depth format, taken from its pixel
                // format. InitializeDevice can then read all it needs from the one selected
                // ModeInfo.
                ModeInfo& info = device.modes[device.dwNumModes++];
                info.Width = modes[m].Width;
                info.Height = modes[m].Height;
                info.Format = modes[m].Format;
                info.dwBehavior = formats[i].behavior;
                info.DepthStencilFormat = formats[i].depthStencil;
            }
        }
        if (deviceFull)
            LogMessage(&g_Log, "Adapter %u: mode list full, the rest ignored\n", a);
        // Windowed rendering uses the desktop's format, so it is allowed only if that format
        // passed the checks, whatever happened to the others.
        if (formats[0].confirmed) {
            device.bCanDoWindowed = TRUE;
            device.bWindowed = TRUE;
        }
        // The device was filled in place at index dwNumDevices and becomes part of the list only
        // here. Without modes the count stays 0, and the adapter is not counted either.
        if (device.dwNumModes > 0)
            ++adapter.dwNumDevices;
        if (adapter.dwNumDevices > 0)
            ++m_dwNumAdapters;
    }

    if (m_dwNumAdapters == 0)
        return D3DAPPERR_NOCOMPATIBLEDEVICES;

    m_Adapters[0].dwCurrentDevice = 0;
    D3DDISPLAYMODE desktop {};
    m_pD3D->GetAdapterDisplayMode(0, &desktop);
    DeviceInfo& first = m_Adapters[0].devices[0];
    // Preselects the mode equal to the current desktop. FindDisplayMode answers 0 when nothing
    // matches, so the smallest mode is then selected. The refresh rate in desktop does not disturb
    // the search, as it is not compared.
    const DWORD current = FindDisplayMode(0, desktop);
    first.dwCurrentMode = current < first.dwNumModes ? current : 0;
    m_bWindowMode = 1;
    return S_OK;
}

// Walks the candidates in table order and takes the first that meets m_nMinDepthBits and
// m_nMinStencilBits and that Direct3D accepts. With minimums of 16 and 8, D3DFMT_D32 and
// D3DFMT_D24X8 drop out for lack of stencil, and D3DFMT_D24S8 is the first one put to the driver.
// On false, *out is left untouched.
bool CD3DApplication::FindDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* out)
{
    struct Candidate {
        D3DFORMAT format;
        int depth;
        int stencil;
    };
    // Candidates with the most depth bits they offer and the stencil bits
    // they can hold.
    static const Candidate candidates[] = {
        { D3DFMT_D32, 32, 0 },
        { D3DFMT_D24X8, 24, 0 },
        { D3DFMT_D24S8, 24, 8 },
        { D3DFMT_D24X4S4, 24, 4 },
        { D3DFMT_D16, 16, 0 },
        { D3DFMT_D15S1, 15, 1 },
    };
    for (const Candidate& c : candidates) {
        if (m_nMinDepthBits > c.depth || m_nMinStencilBits > c.stencil)
            continue;
        if (FAILED(m_pD3D->CheckDeviceFormat(adapter, type, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, c.format)))
            continue;
        // A format can exist as a depth surface and still not work together with the given render
        // target format, so both checks must pass.
        if (FAILED(m_pD3D->CheckDepthStencilMatch(adapter, type, format, format, c.format)))
            continue;
        *out = c.format;
        return true;
    }
    return false;
}

// Returns the index within the device where the first match was found, without telling which
// device that was. A result of 0 can mean the first mode, no match, or an adapter index out of
// range, so callers can't detect a failed search from it.
DWORD CD3DApplication::FindDisplayMode(DWORD adapterIndex, D3DDISPLAYMODE mode)
{
    if (adapterIndex >= MaxAdapters)
        return 0;
    const AdapterInfo& adapter = m_Adapters[adapterIndex];
    for (DWORD d = 0; d < adapter.dwNumDevices; ++d) {
        const DeviceInfo& device = adapter.devices[d];
        for (DWORD m = 0; m < device.dwNumModes; ++m) {
            const ModeInfo& info = device.modes[m];
            if (info.Width == mode.Width && info.Height == mode.Height && info.Format == mode.Format)
                return m;
        }
    }
    return 0;
}

// Returns a mode index, not a size, and 0 when the index is out of range or the adapter has no
// modes. As in FindDisplayMode, the device that holds the mode is not reported.
DWORD CD3DApplication::FindLargestDisplayMode(DWORD adapterIndex)
{
    if (adapterIndex >= MaxAdapters)
        return 0;
    const AdapterInfo& adapter = m_Adapters[adapterIndex];
    DWORD best = 0, bestW = 0, bestH = 0;
    for (DWORD d = 0; d < adapter.dwNumDevices; ++d) {
        const DeviceInfo& device = adapter.devices[d];
        for (DWORD m = 0; m < device.dwNumModes; ++m) {
            if (device.modes[m].Width > bestW && device.modes[m].Height > bestH) {
                best = m;
                bestW = device.modes[m].Width;
                bestH = device.modes[m].Height;
            }
        }
    }
    return best;
}

// Returns null when no monitor belongs to the adapter or its window has not been created. Callers
// use the result as focus or device window, so CreateDeviceWindows has to run first for the other
// monitors.
HWND CD3DApplication::MonitorWindowOfAdapter(int adapter) const
{
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
        if (m_Monitors[i].nAdapter == adapter)
            return m_Monitors[i].hWnd;
    return nullptr;
}

void CD3DApplication::CreateDeviceWindows()
{
    if (!m_bShowBlackScreens && !m_bMultiMonitor)
        return;
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        MonitorInfo& monitor = m_Monitors[i];
        // The current adapter is skipped because it draws into m_hMainWnd. The others get a window
        // over the full monitor rectangle, which stays hidden until AfterDeviceCreated shows it,
        // unless m_dwWndStyle makes it visible.
        if (!monitor.hMonitor || monitor.nAdapter == int(m_dwCurrentAdapter))
            continue;
        monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_pszTitle, m_dwWndStyle, monitor.left,
            monitor.top, monitor.right - monitor.left, monitor.bottom - monitor.top, nullptr, nullptr,
            GetModuleHandleA(nullptr), nullptr);
    }
}

// Builds the presentation parameters from the selected mode, then tries to create a device in
// steps: as asked, through MultiMonitorFallbacks if several monitors are used, windowed, and last
// at 640x480 in 16 bits. The current adapter, device and mode must be chosen beforehand. Each step
// starts from the parameters the previous one left in m_PresentParams. Success ends in
// AfterDeviceCreated, whose result is returned.
HRESULT CD3DApplication::InitializeDevice()
{
    AdapterInfo& adapter = m_Adapters[m_dwCurrentAdapter];
    DeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
    const ModeInfo mode = device.modes[device.dwCurrentMode];

    ReservedHook1();
    // This has to come before PresentationInterval is set below, which reads m_bVSync. With
    // several monitors the first attempt therefore presents without waiting for the vertical
    // blank.
    if (m_bMultiMonitor)
        m_bVSync = false;

    D3DPRESENT_PARAMETERS& pp = m_PresentParams;
    pp = D3DPRESENT_PARAMETERS {};
    pp.Windowed = m_bWindowMode;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // With several monitors the automatic depth buffer is off, and AfterDeviceCreated makes one
    // sized to the current monitor instead.
    pp.EnableAutoDepthStencil = (!m_bMultiMonitor && m_bNeedDepthBuffer) ? TRUE : FALSE;
    pp.AutoDepthStencilFormat = mode.DepthStencilFormat;
    pp.hDeviceWindow = m_hMainWnd;
    pp.Flags = 0;
    if (m_bAntialiasing) {
        pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
        DWORD levels = 0;
        m_pD3D->CheckDeviceMultiSampleType(m_dwCurrentAdapter, device.DeviceType, adapter.d3ddmDesktop.Format,
            m_bWindowMode, D3DMULTISAMPLE_NONMASKABLE, &levels);
        pp.MultiSampleQuality = std::min(m_dwAntialiasingQuality, levels - 1);
    } else {
        pp.MultiSampleType = D3DMULTISAMPLE_NONE;
        pp.MultiSampleQuality = 0;
    }
    pp.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    // In a window the back buffer follows the client area and must fit the desktop's format. In
    // full screen both come from the selected mode, and a refresh rate of 0 leaves the rate to
    // Direct3D.
    if (m_bWindowMode) {
        pp.BackBufferWidth = UINT(m_rcWndClient.right - m_rcWndClient.left);
        pp.BackBufferHeight = UINT(m_rcWndClient.bottom - m_rcWndClient.top);
        pp.BackBufferFormat = adapter.d3ddmDesktop.Format;
    } else {
        pp.BackBufferWidth = mode.Width;
        pp.BackBufferHeight = mode.Height;
        pp.BackBufferFormat = mode.Format;
        pp.FullScreen_RefreshRateInHz = 0;
    }

    UINT ordinal = m_dwCurrentAdapter;
    D3DDEVTYPE type = device.DeviceType;
    DWORD behavior = mode.dwBehavior;
    // An adapter whose description contains "PerfHUD" replaces the selected one, together with
    // device type and vertex processing. The 640x480 attempt below returns to the selected
    // adapter, type and behavior.
    for (UINT a = 0; a < m_pD3D->GetAdapterCount(); ++a) {
        D3DADAPTER_IDENTIFIER9 id {};
        if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(a, 0, &id)) && std::strstr(id.Description, "PerfHUD")) {
            ordinal = a;
            type = D3DDEVTYPE_REF;
            behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            break;
        }
    }

    // The windows must exist before the group array is filled, since MonitorWindowOfAdapter
    // supplies each entry's hDeviceWindow.
    CreateDeviceWindows();

    if (m_bMultiMonitor) {
        behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
        // An adapter group device reads one set of parameters per head, so the array is as long as
        // the group. m_DeviceCaps must already hold caps at this point. If it reports 0 adapters,
        // max still gives one entry.
        m_uGroupSize = std::max<UINT>(1, m_DeviceCaps.NumberOfAdaptersInGroup);
        m_PresentParamsGroup.reset(new D3DPRESENT_PARAMETERS[m_uGroupSize]);
        for (UINT i = 0; i < m_uGroupSize; ++i) {
            m_PresentParamsGroup[i] = m_PresentParams;
            // The current adapter keeps the copy of the main parameters, as does any head without
            // an entry in the adapter list. The other heads get their own window, size and format
            // from ChooseDisplayMode's selection.
            if (i == m_dwCurrentAdapter || i >= m_dwNumAdapters)
                continue;
            ChooseDisplayMode(i);
            const DeviceInfo& other = m_Adapters[i].devices[m_Adapters[i].dwCurrentDevice];
            const ModeInfo& otherMode = other.modes[other.dwCurrentMode];
            m_PresentParamsGroup[i].hDeviceWindow = MonitorWindowOfAdapter(int(i));
            m_PresentParamsGroup[i].BackBufferWidth = otherMode.Width;
            m_PresentParamsGroup[i].BackBufferHeight = otherMode.Height;
            m_PresentParamsGroup[i].BackBufferFormat = otherMode.Format;
        }
        m_hFocusWnd = MonitorWindowOfAdapter(0);
        m_pPresentParamsArray = m_PresentParamsGroup.get();
    } else
        m_pPresentParamsArray = &m_PresentParams;

    // Keeps Direct3D from switching the calling thread's floating-point unit to single precision,
    // which would affect double calculations elsewhere on that thread.
    behavior |= D3DCREATE_FPU_PRESERVE;
    HRESULT hr = m_pD3D->CreateDevice(ordinal, type, m_hFocusWnd, behavior, m_pPresentParamsArray, &m_pd3dDevice);
    // D3DERR_DEVICELOST is kept out of every fallback. It is a passing state, not a refusal of the
    // parameters, so it goes straight to the final check and back to the caller.
    if (FAILED(hr) && hr != D3DERR_DEVICELOST && m_bMultiMonitor)
        hr = MultiMonitorFallbacks(hr, type, behavior);

    // Reached only for a failed full-screen start on one monitor. MultiMonitorFallbacks has
    // already set Windowed, so after it this step is passed over.
    if (FAILED(hr) && hr != D3DERR_DEVICELOST && !m_PresentParams.Windowed) {
        LogMessage(&g_Log, "ERROR: Failed to create device %s\n", ErrorName(hr));
        LogMessage(&g_Log, "       Trying to create device in windowed mode\n");
        m_PresentParams.Windowed = TRUE;
        hr = m_pD3D->CreateDevice(ordinal, type, m_hFocusWnd, behavior, &m_PresentParams, &m_pd3dDevice);
    }
    if (FAILED(hr) && hr != D3DERR_DEVICELOST) {
        LogMessage(&g_Log, "ERROR: Failed to create device %s\n", ErrorName(hr));
        LogMessage(&g_Log, "       Trying to create device in 640x480x16 mode\n");
        m_PresentParams.BackBufferWidth = 640;
        m_PresentParams.BackBufferHeight = 480;
        m_PresentParams.BackBufferFormat = D3DFMT_R5G6B5;
        m_PresentParams.SwapEffect = D3DSWAPEFFECT_COPY;
        hr = m_pD3D->CreateDevice(
            m_dwCurrentAdapter, device.DeviceType, m_hFocusWnd, mode.dwBehavior, &m_PresentParams, &m_pd3dDevice);
        if (SUCCEEDED(hr)) {
            D3DDISPLAYMODE small { 640, 480, 0, D3DFMT_R5G6B5 };
            // Records the mode really in use, so the selection no longer names the one that
            // failed. FindDisplayMode gives 0 if 640x480 in this format is not in the list.
            m_Adapters[m_dwCurrentAdapter].devices[0].dwCurrentMode = FindDisplayMode(m_dwCurrentAdapter, small);
        }
    }
    if (FAILED(hr)) {
        LogMessage(&g_Log, "Can't CreateDevice: %s!\n", ErrorName(hr));
        return hr;
    }
    return AfterDeviceCreated(device, mode, type);
}

// Replaces the failed group device in two attempts. The first is a windowed device on the current
// adapter with an extra swap chain for each other monitor, and m_bMultiMonitor stays set. The
// second gives up the other monitors and clears it. A lost device ends the method at once. The
// group array must have been filled by InitializeDevice.
HRESULT CD3DApplication::MultiMonitorFallbacks(HRESULT hr, D3DDEVTYPE type, DWORD behavior)
{
    LogMessage(&g_Log, "ERROR: Failed to create multihead device %s\n", ErrorName(hr));
    m_bWindowMode = 1;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Only adapters that have an entry in the group's array take part.
    const UINT adapters = std::min<UINT>(m_pD3D->GetAdapterCount(), m_uGroupSize);
    for (UINT i = 0; i < adapters; ++i) {
        D3DDISPLAYMODE mode {};
        m_pD3D->GetAdapterDisplayMode(i, &mode);
        HWND window = m_PresentParamsGroup[i].hDeviceWindow;
        if (window)
            SetWindowPos(window, nullptr, 0, 0, int(mode.Width), int(mode.Height), 0x61E);
        // Direct3D allows additional swap chains only for windowed presentation. Each monitor's
        // window is therefore stretched to its desktop size, and its back buffer takes the
        // desktop's size and format.
        m_PresentParamsGroup[i].Windowed = TRUE;
        m_PresentParamsGroup[i].BackBufferWidth = mode.Width;
        m_PresentParamsGroup[i].BackBufferHeight = mode.Height;
        m_PresentParamsGroup[i].BackBufferFormat = mode.Format;
        m_PresentParamsGroup[i].PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    }
    // The new device belongs to one adapter and gets a single set of parameters. With the group
    // flag left in, CreateDevice would expect an array.
    behavior &= ~DWORD(D3DCREATE_ADAPTERGROUP_DEVICE);
    m_PresentParams.Windowed = TRUE;
    m_PresentParams.EnableAutoDepthStencil = m_bNeedDepthBuffer;
    m_PresentParams.BackBufferWidth = UINT(m_rcWndClient.right - m_rcWndClient.left);
    m_PresentParams.BackBufferHeight = UINT(m_rcWndClient.bottom - m_rcWndClient.top);
    m_PresentParams.BackBufferFormat = m_Adapters[m_dwCurrentAdapter].d3ddmDesktop.Format;
    m_PresentParams.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
    m_PresentParams.MultiSampleQuality = 0;
    m_hFocusWnd = MonitorWindowOfAdapter(int(m_dwCurrentAdapter));
    hr = m_pD3D->CreateDevice(m_dwCurrentAdapter, type, m_hFocusWnd, behavior, &m_PresentParams, &m_pd3dDevice);
    if (SUCCEEDED(hr)) {
        for (UINT i = 0; i < adapters; ++i) {
            // The current adapter already has the device's own swap chain. Entries without a
            // window have nothing to present to and take up no slot, so slot numbers can differ
            // from adapter numbers.
            if (i == m_dwCurrentAdapter || !m_PresentParamsGroup[i].hDeviceWindow)
                continue;
            if (m_nAdditionalSwapChains >= MaxAdapters)
                break;
            const WORD slot = m_nAdditionalSwapChains++;
            hr = m_pd3dDevice->CreateAdditionalSwapChain(&m_PresentParamsGroup[i], &m_pAdditionalSwapChains[slot]);
            if (FAILED(hr)) {
                LogMessage(&g_Log, "ERROR: Failed to create additional swap chain\n");
                m_nAdditionalSwapChains = 0;
            }
        }
        if (SUCCEEDED(hr))
            return hr;
    }
    if (hr == D3DERR_DEVICELOST)
        return hr;
    LogMessage(&g_Log, "ERROR: Failed to create device in multi head mode: %s\n", ErrorName(hr));
    LogMessage(&g_Log, "       Trying to create device when multi head mode is disabled\n");
    // Swap chains go before the device that made them. The slots are also nulled because
    // CopyToAdditionalSwapChains tests the pointers, not the count, to decide whether a chain
    // exists.
    for (auto& chain : m_pAdditionalSwapChains) {
        if (chain) {
            chain->Release();
            chain = nullptr;
        }
    }
    m_nAdditionalSwapChains = 0;
    // A device can exist here although the attempt failed: CreateDevice worked, but a swap chain
    // did not. It must be released before the next CreateDevice overwrites the pointer.
    if (m_pd3dDevice) {
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
    }
    m_PresentParams.EnableAutoDepthStencil = m_bNeedDepthBuffer;
    // From here on the program acts as if it had one monitor. AfterDeviceCreated then makes no
    // depth buffer of its own, which is why the automatic one is requested above.
    m_bMultiMonitor = 0;
    m_pPresentParamsArray = &m_PresentParams;
    m_hFocusWnd = MonitorWindowOfAdapter(int(m_dwCurrentAdapter));
    return m_pD3D->CreateDevice(m_dwCurrentAdapter, type, m_hFocusWnd, behavior, &m_PresentParams, &m_pd3dDevice);
}

// Brings the new device into use: default states, caps, description, depth buffer and render
// target, and finally the application's own objects. type is passed separately, as it can differ
// from the device entry's type. mode is the selected mode, so the real back buffer size is read
// from m_PresentParams, which a fallback may have changed.
HRESULT CD3DApplication::AfterDeviceCreated(const DeviceInfo& device, const ModeInfo& mode, D3DDEVTYPE type)
{
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
        if (m_Monitors[i].nAdapter != int(m_dwCurrentAdapter) && m_Monitors[i].hWnd)
            ShowWindow(m_Monitors[i].hWnd, SW_SHOWMAXIMIZED);

    CDeviceStateManager::GetInstance()->ApplyDefaultStates(m_pd3dDevice);

    // The mouse is optional. DirectInput needs the data format before Acquire and refuses to
    // change it while the device is acquired, so the order matters.
    if (DirectInputMouse* mouse = DirectInputMouse::GetInstance(); mouse && mouse->m_pDevice) {
        mouse->m_pDevice->SetDataFormat(&c_dfDIMouse);
        mouse->m_pDevice->Acquire();
    }

    m_pd3dDevice->GetDeviceCaps(&m_DeviceCaps);
    m_dwBehaviorFlags = mode.dwBehavior;
    // Scale relative to a 1024x768 layout: a back buffer of 1280x960 gives 1.25 for both, while
    // 1280x1024 gives 1.25 and about 1.33.
    m_fScaleX = float(m_PresentParams.BackBufferWidth) * (1.0f / 1024.0f);
    m_fScaleY = float(m_PresentParams.BackBufferHeight) * (1.0f / 768.0f);

    // Builds a text such as "HAL (hw vp): " followed by the adapter's name, or "REF (simulated hw
    // vp)" without a name. It is put together apart from m_szDeviceDescription because the default
    // case reads the old content of that buffer. The final copy cuts the text to the buffer's
    // size.
    std::string description;
    switch (type) {
    case D3DDEVTYPE_HAL:
        description = "HAL";
        break;
    case D3DDEVTYPE_REF:
        description = "REF";
        break;
    case D3DDEVTYPE_SW:
        description = "SW";
        break;
    default:
        description = m_szDeviceDescription;
        break;
    }
    const char* simulated = type == D3DDEVTYPE_HAL ? "" : "simulated ";
    const DWORD b = mode.dwBehavior;
    if ((b & 0x50) == 0x50)
        description += std::string(" (") + simulated + "pure hw vp)";
    else if (b & D3DCREATE_HARDWARE_VERTEXPROCESSING)
        description += std::string(" (") + simulated + "hw vp)";
    else if (b & D3DCREATE_MIXED_VERTEXPROCESSING)
        description += std::string(" (") + simulated + "mixed vp)";
    else if (b & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
        description += " (sw vp)";
    if (type == D3DDEVTYPE_HAL) {
        description += ": ";
        description += m_Adapters[m_dwCurrentAdapter].d3dAdapterIdentifier.Description;
    }
    std::snprintf(m_szDeviceDescription, sizeof m_szDeviceDescription, "%s", description.c_str());
    LogMessage(&g_Log, "Using device: %s\n", m_szDeviceDescription);
    LogMessage(&g_Log, "Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
    LogMessage(&g_Log, "\n");

    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) {
        backBuffer->GetDesc(&m_BackBufferDesc);
        backBuffer->Release();
    }

    if (m_bMultiMonitor) {
        if (m_bNeedDepthBuffer) {
            // The depth buffer takes the size of the current adapter's monitor, or of the back
            // buffer if no monitor entry matches. It uses the main parameters' multisample
            // settings, since depth buffer and render target must agree in them.
            const MonitorInfo* monitor = nullptr;
            for (DWORD i = 0; i < m_dwNumMonitors; ++i)
                if (m_Monitors[i].nAdapter == int(m_dwCurrentAdapter))
                    monitor = &m_Monitors[i];
            const UINT w = monitor ? UINT(monitor->right - monitor->left) : m_PresentParams.BackBufferWidth;
            const UINT h = monitor ? UINT(monitor->bottom - monitor->top) : m_PresentParams.BackBufferHeight;
            IDirect3DSurface9* depth = nullptr;
            HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(w, h, mode.DepthStencilFormat,
                m_PresentParams.MultiSampleType, m_PresentParams.MultiSampleQuality, TRUE, &depth, nullptr);
            if (FAILED(hr)) {
                LogMessage(&g_Log, "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorStringA(hr));
                FatalExit(1);
                return hr;
            }
            m_pd3dDevice->SetDepthStencilSurface(depth);
            // SetDepthStencilSurface took its own reference, so the local one can go. The surface
            // lives on for as long as the device uses it.
            depth->Release();
        }
        if (m_dwCurrentAdapter != 0) {
            IDirect3DSwapChain9* chain = nullptr;
            IDirect3DSurface9* surface = nullptr;
            // In an adapter group the swap chain index is the head's number, so rendering has to
            // be moved away from head 0. If extra swap chains exist, the device was created on the
            // current adapter itself and its own chain is number 0. Failures are logged and do not
            // stop the start.
            HRESULT hr = m_pd3dDevice->GetSwapChain(m_nAdditionalSwapChains ? 0 : m_dwCurrentAdapter, &chain);
            if (FAILED(hr))
                LogMessage(&g_Log, "ERROR: Failed to get main swap chain: %s\n", DXGetErrorStringA(hr));
            else if (FAILED(hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface)))
                LogMessage(&g_Log, "ERROR: Failed to get main swap chain back buffer: %s\n", DXGetErrorStringA(hr));
            else if (FAILED(hr = m_pd3dDevice->SetRenderTarget(0, surface)))
                LogMessage(&g_Log, "ERROR: Failed to set render target for main chain: %s\n", DXGetErrorStringA(hr));
            if (surface)
                surface->Release();
            if (chain)
                chain->Release();
        }
    }

    if (m_bWallpaperMode) {
        if (!m_bChildOfDesktop) {
            if (FAILED(SetupDesktopRendering(this))) {
                MessageBoxA(nullptr, "Failed to setup wallpaper", "Error", MB_ICONHAND);
                FatalExit(1);
                return E_FAIL;
            }
        } else
            m_bRenderToDesktop = true;
    }

    if (m_bCursorInFullScreen && !m_PresentParams.Windowed) {
        SetDeviceCursor(m_pd3dDevice, reinterpret_cast<HICON>(GetClassLongPtrA(m_hMainWnd, GCLP_HCURSOR)));
        m_pd3dDevice->ShowCursor(TRUE);
    }

    // The show counts as running while its scene loads, as the tray shows it:
    // a stop taken while loading (the tray's, the monitor's) holds after it.
    m_bAppActive = 1;
    HRESULT hr = InitDeviceObjects();
    // Set back only after InitDeviceObjects, so the time spent loading does not count. The timer
    // stays paused when this method returns.
    m_pGlobalTimer->SetTime(0.0f);
    m_pGlobalTimer->Pause();
    LogMessage(&g_Log, "Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
    if (FAILED(hr)) {
        g_Log.Write("Error: InitDeviceObjects FAILED!\n");
        // The application's objects are released and deleted while the device still exists, and
        // the device goes last. The null pointer and the cleared m_bAppActive show that nothing is
        // running.
        ReleaseDeviceObjects();
        DeleteDeviceObjects();
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
        m_bAppActive = 0;
        return hr;
    }
    (void)device;
    return S_OK;
}

// Returns the largest centered part of the source with the target's proportions, so stretching it
// fills the target without distortion. A 1920x1080 source for a 1024x768 target gives w = 1440 and
// cuts 240 columns from each side: left 240, right 1680. Target width and height must not be 0,
// since they are divisors. Fractions are cut off.
RECT AspectSourceRect(UINT ws, UINT hs, UINT wd, UINT hd)
{
    RECT r {};
    const float fws = float(ws), fhs = float(hs), fwd = float(wd), fhd = float(hd);
    const float w = fhs / fhd * fwd;
    if (fws > w) {
        r.left = LONG((fws - w) * 0.5f);
        r.right = LONG(float(r.left) + w);
        r.top = 0;
        r.bottom = LONG(hs);
    } else {
        // The source is too narrow in proportion, so rows are cut instead. A 1024x768 source for a
        // 2048x1024 target gives h = 512, top 128 and bottom 640.
        const float h = fws / fwd * fhd;
        r.top = LONG((fhs - h) * 0.5f);
        r.bottom = LONG(float(r.top) + h);
        r.left = 0;
        r.right = LONG(ws);
    }
    return r;
}

// Stretches the finished frame onto every other monitor's back buffer. Extra swap chains are
// presented here as well, while the heads of a group device are only filled and still need the
// device's own Present. A failure on one monitor is logged and the loop goes on, so the result
// reflects the last call made, not all of them.
HRESULT CD3DApplication::CopyToAdditionalSwapChains()
{
    HRESULT hr = S_OK;
    IDirect3DSwapChain9* mainChain = nullptr;
    IDirect3DSurface9* mainBuffer = nullptr;
    hr = m_pd3dDevice->GetSwapChain(m_nAdditionalSwapChains ? 0 : m_dwCurrentAdapter, &mainChain);
    if (FAILED(hr))
        LogMessage(&g_Log, "m_pd3dDevice->GetSwapChain FAILED: \n");
    else if (FAILED(hr = mainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &mainBuffer)))
        LogMessage(&g_Log, "pMainSwapChain->GetBackBuffer FAILED: \n");
    // Without the main back buffer there is nothing to copy. The chain may still have been
    // obtained, so it is released before the error is returned.
    if (!mainBuffer) {
        if (mainChain)
            mainChain->Release();
        return hr;
    }
    D3DSURFACE_DESC source {};
    mainBuffer->GetDesc(&source);
    // With extra swap chains each adapter of the system may have a window. Otherwise only the
    // heads of the device's group can be reached.
    const UINT heads = m_nAdditionalSwapChains ? m_pD3D->GetAdapterCount() : m_DeviceCaps.NumberOfAdaptersInGroup;
    const D3DTEXTUREFILTERTYPE filter
        = (m_DeviceCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
        ? D3DTEXF_LINEAR
        : D3DTEXF_POINT;
    UINT nextExtra = 0;
    for (UINT i = 0; i < heads; ++i) {
        if (i == m_dwCurrentAdapter)
            continue;
        IDirect3DSwapChain9* chain = nullptr;
        bool fromDevice = false;
        // Extra chains are used up in slot order, the order in which MultiMonitorFallbacks made
        // them. Once a slot is empty, the head's chain is asked from the device by its number.
        if (nextExtra < MaxAdapters && m_pAdditionalSwapChains[nextExtra])
            chain = m_pAdditionalSwapChains[nextExtra++];
        else {
            ++nextExtra;
            hr = m_pd3dDevice->GetSwapChain(i, &chain);
            if (FAILED(hr)) {
                LogMessage(&g_Log, "m_pd3dDevice->GetSwapChain FAILED: \n");
                continue;
            }
            // Marks a chain obtained through GetSwapChain. Such a chain carries a reference to be
            // released below and is not presented here. A chain from m_pAdditionalSwapChains
            // belongs to the application and must not be released in this loop.
            fromDevice = true;
        }
        IDirect3DSurface9* target = nullptr;
        hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &target);
        if (FAILED(hr))
            LogMessage(&g_Log, "pSwapChain->GetBackBuffer FAILED: \n");
        else {
            D3DSURFACE_DESC dest {};
            target->GetDesc(&dest);
            const RECT rect = AspectSourceRect(source.Width, source.Height, dest.Width, dest.Height);
            hr = m_pd3dDevice->StretchRect(mainBuffer, &rect, target, nullptr, filter);
            if (FAILED(hr))
                LogMessage(&g_Log, "m_pd3dDevice->StretchRect FAILED: \n");
            if (!fromDevice)
                hr = chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
            target->Release();
        }
        if (fromDevice)
            chain->Release();
    }
    mainBuffer->Release();
    mainChain->Release();
    return hr;
}

void CD3DApplication::LogAdapterIdentifier(D3DADAPTER_IDENTIFIER9 identifier)
{
    LogAdapterIdentifierLines(&g_Log, identifier, GetVideoMemorySize());
}

void CD3DApplication::LogDeviceCaps()
{
    LogDeviceCapsLines(&g_Log, m_DeviceCaps);
}

int CD3DApplication::LogTextureFormats(DWORD usage, D3DFORMAT adapterFormat)
{
    return LogTextureFormatLines(&g_Log, m_pD3D, usage, adapterFormat);
}

int CD3DApplication::LogDepthFormats(D3DFORMAT adapterFormat)
{
    return LogDepthFormatLines(&g_Log, m_pD3D, adapterFormat);
}

// Both 0 and 0xFFFFFFFF in m_dwVideoMemory count as no known size. The DirectDraw result is not
// stored, so repeated calls repeat the query.
DWORD CD3DApplication::GetVideoMemorySize()
{
    if (m_dwVideoMemory != 0xFFFFFFFF && m_dwVideoMemory != 0)
        return m_dwVideoMemory;
    // DirectDraw's total is the fallback, asked again on every call.
    return QueryDirectDrawVideoMemory();
}
