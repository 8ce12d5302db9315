// The monitor list, the window procedure, monitor power, computer sleep and
// the small Windows helpers of the framework.
#include <Engine/D3DApplication.h>

#include <Engine/Log.h>
#include <Engine/Timer.h>

#include <dwmapi.h>
#include <mmsystem.h>
#include <powrprof.h>
#include <windowsx.h>

#include <cstdio>
#include <cstring>

namespace FrameworkStopwatch {
namespace {
// Seconds from finished runs are kept in accumulated, while startedAt has a meaning only as long
// as running is true. The time of an open run reaches accumulated when Stop adds it.
bool running = false;
double accumulated = 0.0;
double startedAt = 0.0;

// Returns seconds from the performance counter, or from timeGetTime scaled down from milliseconds
// when the counter cannot be read. The two clocks count from different points, so only the
// difference between two results is useful.
double Now()
{
    LARGE_INTEGER frequency, counter;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart && QueryPerformanceCounter(&counter))
        return double(counter.QuadPart) / double(frequency.QuadPart);
    return timeGetTime() * 0.001;
}
} // namespace

// Also ends an open run without adding its time, so counting goes on only after a new Start.
void Reset()
{
    running = false;
    accumulated = 0.0;
}

void Start()
{
    // A repeated Start must leave startedAt alone, otherwise the time since the first Start would
    // be lost.
    if (running)
        return;
    startedAt = Now();
    running = true;
}

void Stop()
{
    if (!running)
        return;
    // With 3 seconds accumulated and a run from 10 to 12, the total becomes 5. A repeated Stop has
    // already returned above, so a run is not added twice.
    accumulated += Now() - startedAt;
    running = false;
}

// Adds the open run on the fly without storing it, so reading the time neither ends the run nor
// changes the total.
double GetTime()
{
    return running ? accumulated + (Now() - startedAt) : accumulated;
}

bool IsRunning()
{
    return running;
}

} // namespace FrameworkStopwatch

// Rebuilds the list from the display devices that Windows reports and links each entry to a
// Direct3D adapter by device name. The adapter list must be filled before this runs, otherwise
// nAdapter stays -1 for each monitor.
void CD3DApplication::BuildMonitorList()
{
    m_dwNumMonitors = 0;
    DISPLAY_DEVICEA device {};
    device.cb = sizeof device;
    // The structure size is set again in the loop's step, so it is also renewed after a continue
    // and before the next call reads it.
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); ++i, device.cb = sizeof device) {
        // Mirroring drivers are pseudo devices without a screen of their own, so they take no slot
        // in the list.
        if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        if (m_dwNumMonitors >= MaxMonitors)
            break;
        DISPLAY_DEVICEA monitorDevice {};
        monitorDevice.cb = sizeof monitorDevice;
        // Called with the adapter's name, the same function describes the monitor connected to it.
        // Only index 0 is asked for, so one monitor is described per display device.
        EnumDisplayDevicesA(device.DeviceName, 0, &monitorDevice, 0);
        MonitorInfo& monitor = m_Monitors[m_dwNumMonitors];
        std::memset(&monitor, 0, sizeof monitor);
        std::snprintf(monitor.strAdapterDescription, sizeof monitor.strAdapterDescription, "%s", device.DeviceString);
        std::snprintf(
            monitor.strMonitorDescription, sizeof monitor.strMonitorDescription, "%s", monitorDevice.DeviceString);
        monitor.nAdapter = -1;
        // Both names have the GDI form, such as \\.\DISPLAY1, so an exact comparison is enough.
        // The value -1 remains when Direct3D does not know the device.
        for (DWORD a = 0; a < m_dwNumAdapters; ++a)
            if (std::strcmp(m_Adapters[a].d3dAdapterIdentifier.DeviceName, device.DeviceName) == 0) {
                monitor.nAdapter = int(a);
                break;
            }
        // The slot is already filled here, but the count has not moved on, so the next device
        // overwrites it. Entries below m_dwNumMonitors are therefore all attached to the desktop.
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        DEVMODEA mode {};
        mode.dmSize = sizeof mode;
        EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
        // The primary monitor's top left corner is the origin of the virtual desktop, and the
        // other monitors are placed relative to it, with negative coordinates to the left or
        // above.
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
            monitor.left = 0;
            monitor.top = 0;
        } else {
            monitor.left = mode.dmPosition.x;
            monitor.top = mode.dmPosition.y;
        }
        // A monitor at x 1920 that is 2560 pixels wide gets right = 4480. Right and bottom lie one
        // past the last pixel, as is usual for a RECT.
        monitor.right = monitor.left + int(mode.dmPelsWidth);
        monitor.bottom = monitor.top + int(mode.dmPelsHeight);
        RECT rect { monitor.left, monitor.top, monitor.right, monitor.bottom };
        // With MONITOR_DEFAULTTONULL a rectangle that touches no monitor gives a null handle
        // instead of some nearby monitor.
        monitor.hMonitor = MonitorFromRect(&rect, MONITOR_DEFAULTTONULL);
        monitor.dwRefreshRate = mode.dmDisplayFrequency;
        LogMessage(&g_Log, "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", unsigned(m_dwNumMonitors), monitor.left,
            monitor.right, monitor.top, monitor.bottom, unsigned(monitor.dwRefreshRate));
        ++m_dwNumMonitors;
    }
}

// Splits by mode. The wallpaper only watches the monitor's state, by notification or through the
// LCD device, and returns early. The screen saver works out the two countdowns that
// MonitorOffCountdown and SleepCountdown then run down.
void CD3DApplication::SetupPowerManagement()
{
    if (m_bWallpaperMode) {
        m_hPowerNotify
            = RegisterPowerSettingNotification(m_hMainWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (m_hPowerNotify)
            LogMessage(&g_Log, "Register power setting notifications SUCCESSFUL\n");
        else {
            LogMessage(&g_Log, "Register power setting notifications FAILED\n");
            HANDLE lcd = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (lcd == INVALID_HANDLE_VALUE) {
                // CreateFile reports failure with INVALID_HANDLE_VALUE, but CheckMonitorPower
                // tests for null, so the failure is stored as null.
                m_hLcdDevice = nullptr;
                LogMessage(&g_Log, "Get monitor device handle FAILED\n");
            } else {
                m_hLcdDevice = lcd;
                LogMessage(&g_Log, "Get monitor device handle SUCCESSFUL\n");
            }
        }
        return;
    }

    // Tells Windows that a screen saver is running. MsgProc takes this back when it handles
    // WM_CLOSE.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    UINT timeout = 0;
    if (!SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0))
        timeout = 0;
    m_dwMonitorOffTimeout = timeout;
    // The user has already been idle for a while, and that time counts: a timeout of 600 with 120
    // idle seconds leaves 480. A timeout of 0 means none is set. These values stand only if the
    // power policy below cannot be read.
    m_fMonitorOffRemaining = timeout ? float(timeout) - m_fIdleSeconds : 0.0f;
    LogMessage(&g_Log, "PM: current idle timeout: %f\n", double(m_fIdleSeconds));
    LogMessage(&g_Log, "PM: MonitorPowerOffTimeOut: %i\n", int(timeout));
    if (m_hMonitorPowerTimerStopEvent)
        LogMessage(&g_Log, "PM: Found m_hMonitorPowerTimerStopEvent\n");
    if (m_hMonitorPowerTimerStartEvent)
        LogMessage(&g_Log, "PM: Found m_hMonitorPowerTimerStartEvent\n");
    if (m_hMonitorPowerTimerRestartEvent)
        LogMessage(&g_Log, "PM: Found m_hMonitorPowerTimerRestartEvent\n");
    if (m_hMonitorPowerOffEvent)
        LogMessage(&g_Log, "PM: Found m_hMonitorPowerOffEvent\n");

    GLOBAL_POWER_POLICY globalPolicy {};
    POWER_POLICY policy {};
    if (GetCurrentPowerPolicies(&globalPolicy, &policy)) {
        const USER_POWER_POLICY& user = policy.user;
        LogMessage(&g_Log, "PM: IdleAc.Action: %u\n", unsigned(user.IdleAc.Action));
        LogMessage(&g_Log, "PM: IdleDc.Action: %u\n", unsigned(user.IdleDc.Action));
        LogMessage(&g_Log, "PM: IdleAc.Flags: %u\n", unsigned(user.IdleAc.Flags));
        LogMessage(&g_Log, "PM: IdleDc.Flags: %u\n", unsigned(user.IdleDc.Flags));
        LogMessage(&g_Log, "PM: IdleAc.EventCode: %u\n", unsigned(user.IdleAc.EventCode));
        LogMessage(&g_Log, "PM: IdleDc.EventCode: %u\n", unsigned(user.IdleDc.EventCode));
        LogMessage(&g_Log, "PM: IdleTimeoutAc: %u\n", unsigned(user.IdleTimeoutAc));
        LogMessage(&g_Log, "PM: IdleTimeoutDc: %u\n", unsigned(user.IdleTimeoutDc));
        LogMessage(&g_Log, "PM: VideoTimeoutAc: %u\n", unsigned(user.VideoTimeoutAc));
        LogMessage(&g_Log, "PM: VideoTimeoutDc: %u\n", unsigned(user.VideoTimeoutDc));
        // The mains values are the default. The battery values replace them only when the line
        // status is clearly offline, so an unknown status or a failed query keeps the mains
        // values.
        m_dwMonitorOffTimeout = user.VideoTimeoutAc;
        m_dwSleepTimeout = user.IdleTimeoutAc;
        SYSTEM_POWER_STATUS status {};
        if (GetSystemPowerStatus(&status)) {
            LogMessage(&g_Log, "PM: ACLineStatus: %u\n", unsigned(status.ACLineStatus));
            if (status.ACLineStatus == AC_LINE_OFFLINE) {
                m_dwMonitorOffTimeout = user.VideoTimeoutDc;
                m_dwSleepTimeout = user.IdleTimeoutDc;
            }
        } else
            LogMessage(&g_Log, "PM: GetSystemPowerStatus call failed! Error code: %u\n", unsigned(GetLastError()));
        // Computed again because the policy may have replaced the timeout used for the first
        // estimate. If the idle time already exceeds the timeout, the result is negative and the
        // countdown is over at once.
        m_fMonitorOffRemaining = m_dwMonitorOffTimeout ? float(m_dwMonitorOffTimeout) - m_fIdleSeconds : 0.0f;
        m_fSleepRemaining = m_dwSleepTimeout ? float(m_dwSleepTimeout) - m_fIdleSeconds : 0.0f;
    } else
        LogMessage(&g_Log, "PM: GetCurrentPowerPolicies call failed! Error code: %u\n", unsigned(GetLastError()));

    // Must come last, because both sources above write the same two fields. The computer's sleep
    // countdown is left as it is.
    if (m_bDisableMonitorSleep) {
        m_fMonitorOffRemaining = 0.0f;
        m_dwMonitorOffTimeout = 0;
        LogMessage(&g_Log, "PM: Disabling monitor sleep mode\n");
    }
}

// Takes the stopwatch time since the previous call off the remaining time and switches the monitor
// off once that falls below zero. If the power-off event exists, the event alone decides and the
// elapsed time is ignored.
void CD3DApplication::MonitorOffCountdown()
{
    const double t = FrameworkStopwatch::GetTime();
    // The first call sets the reference to the current time, so nothing is subtracted for the time
    // before the countdown began.
    if (!m_bMonitorCountdownStarted) {
        m_bMonitorCountdownStarted = true;
        m_dLastMonitorTime = t;
    }
    if (m_hMonitorPowerOffEvent) {
        // A zero timeout only polls. The results -1 and 1 serve as yes and no for the test below,
        // not as seconds.
        if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0) {
            m_fMonitorOffRemaining = -1.0f;
            LogMessage(&g_Log, "PM: m_hMonitorPowerOffEvent is signaling\n");
        } else
            m_fMonitorOffRemaining = 1.0f;
    } else
        m_fMonitorOffRemaining -= float(t - m_dLastMonitorTime);
    m_dLastMonitorTime = t;
    if (!m_bMonitorOff && m_fMonitorOffRemaining < 0.0f)
        SwitchMonitorOff();
}

// Blackens the picture, halts the clocks and asks for monitor power-off. InputReset is the way
// back, which restarts the clocks and clears m_bMonitorOff.
void CD3DApplication::SwitchMonitorOff()
{
    LogMessage(&g_Log, "PM: sending SC_MONITORPOWER\n");
    // Set before any message goes out: the broadcast below can return to MsgProc as
    // SC_MONITORPOWER, which makes the remaining time negative, and this flag keeps
    // MonitorOffCountdown from switching off again.
    m_bMonitorOff = 1;
    if (m_pd3dDevice) {
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        if (m_bMultiMonitor)
            CopyToAdditionalSwapChains();
        IDirect3DSwapChain9* chain = nullptr;
        if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &chain))) {
            // With D3DPRESENT_DONOTWAIT a busy device returns at once, so the loop retries every
            // millisecond until the black frame is accepted or another result ends it.
            while (chain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) == D3DERR_WASSTILLDRAWING)
                SleepWithTimerResolution(1);
            // GetSwapChain added a reference, which has to be given back before the device can be
            // reset or released.
            chain->Release();
        }
    }
    SendMessageA(m_hMainWnd, WM_USER, 1, 0);
    FrameworkStopwatch::Stop();
    m_pGlobalTimer->Pause();
    SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    m_bAppActive = 0;
    if (m_hMonitorPowerTimerStopEvent)
        SetEvent(m_hMonitorPowerTimerStopEvent);
    OnMonitorPowerChanged(false);
}

// Counts with timeGetTime and not with the stopwatch, because SwitchMonitorOff stops the stopwatch
// while this countdown has to go on.
void CD3DApplication::SleepCountdown()
{
    // With the monitor off there is nothing to draw, so half a second of sleep per call keeps the
    // processor idle.
    if (m_bMonitorOff)
        SleepWithTimerResolution(500);
    if (!m_bSleepCountdownStarted) {
        m_bSleepCountdownStarted = true;
        m_dwLastSleepTick = timeGetTime();
    }
    m_fSleepRemaining -= float(timeGetTime() - m_dwLastSleepTick) * 0.001f;
    m_dwLastSleepTick = timeGetTime();
    if (m_fSleepRemaining < 0.0f) {
        m_bAppActive = 0;
        // Posted and not sent, so the window is closed only after this function has returned to
        // the message loop.
        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
        LogMessage(&g_Log, "PM: executing SetSuspendState\n");
        if (!SetSuspendState(FALSE, FALSE, FALSE)) {
            LogMessage(&g_Log, "PM: SetSuspendState call failed! Error code: %u\n", unsigned(GetLastError()));
            if (!SetSystemPowerState(FALSE, FALSE)) {
                LogMessage(&g_Log, "PM: SetSystemPowerState call failed! Error code: %u\n", unsigned(GetLastError()));
                m_dwSleepTimeout = 0; // no further attempts
            }
        }
    }
}

// Polls the device and acts only when the state differs from m_bMonitorOn, so repeated calls do
// not pause or resume the timers twice. A failed query keeps the last known state.
void CD3DApplication::CheckMonitorPower()
{
    // The monitor device's power state is the fallback of the wallpaper mode
    // when the notification could not be registered.
    if (m_hPowerNotify || !m_hLcdDevice)
        return;
    BOOL on = TRUE;
    if (!GetDevicePowerState(m_hLcdDevice, &on))
        return;
    if (!on && m_bMonitorOn) {
        m_bMonitorOn = false;
        FrameworkStopwatch::Stop();
        m_pGlobalTimer->Pause();
        m_bAppActive = 0;
        LogMessage(&g_Log, "GetDevicePowerState: Monitor Off\n");
    } else if (on && !m_bMonitorOn) {
        m_bMonitorOn = true;
        FrameworkStopwatch::Start();
        m_pGlobalTimer->Resume();
        m_bAppActive = 1;
        LogMessage(&g_Log, "GetDevicePowerState: Monitor On\n");
    }
}

// The screen saver may always draw. The wallpaper draws only with the monitor on and no screen
// saver running; if Windows cannot answer the second question, drawing is allowed.
bool CD3DApplication::IsRenderingAllowed()
{
    if (!m_bWallpaperMode)
        return true;
    if (!m_bMonitorOn)
        return false;
    BOOL running = FALSE;
    if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0))
        return true;
    return !running;
}

// Refills both countdowns after user input. If the monitor was switched off, it also undoes
// SwitchMonitorOff and signals the start event; otherwise only the restart event is signalled.
void CD3DApplication::InputReset(HWND window)
{
    m_fSleepRemaining = float(m_dwSleepTimeout);
    m_fMonitorOffRemaining = float(m_dwMonitorOffTimeout);
    if (m_bMonitorOff) {
        LogMessage(&g_Log, "PM: monitor power on\n");
        m_bAppActive = 1;
        m_bMonitorOff = 0;
        SendMessageA(window, WM_USER, 0, 0);
        FrameworkStopwatch::Start();
        m_pGlobalTimer->Resume();
        if (m_hMonitorPowerTimerStartEvent)
            SetEvent(m_hMonitorPowerTimerStartEvent);
    } else if (m_hMonitorPowerTimerRestartEvent)
        SetEvent(m_hMonitorPowerTimerRestartEvent);
}

LRESULT CD3DApplication::MsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handled ahead of the desktop-child branch, so closing works alike in both cases. The 3D
    // environment goes first because it still needs the window. Returning 0 keeps DefWindowProc
    // from destroying the window a second time.
    if (message == WM_CLOSE) {
        Cleanup3DEnvironment();
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
        DestroyWindow(window);
        PostQuitMessage(0);
        return 0;
    }

    // Each case here returns, so a window that is a child of the desktop never reaches the input
    // and power handling further down.
    if (m_bChildOfDesktop) {
        switch (message) {
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_WINDOWPOSCHANGING:
            // Adding these flags keeps any position change from raising or activating the window,
            // so it stays at its place behind the others.
            if (lParam)
                reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
            return 0;
        case WM_ACTIVATE:
        case WM_SETFOCUS:
        case WM_NCACTIVATE:
            return 0;
        case WM_PAINT:
            // Without marking the area as valid, Windows would send WM_PAINT again and again.
            ValidateRect(window, nullptr);
            return 0;
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case WM_ERASEBKGND:
            return 1;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }
    }

    switch (message) {
    case WM_SETCURSOR:
        if (m_bAppActive && m_bAppReady && !m_bWindowMode) {
            if (!m_bWallpaperMode && !m_bCursorInFullScreen)
                SetCursor(nullptr);
            return TRUE;
        }
        break;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself. Dragging by the title bar, for
        // example, sends 0xF012, which the mask turns into 0xF010, SC_MOVE.
        switch (wParam & 0xFFF0) {
        case SC_KEYMENU:
        case SC_SIZE:
        case SC_MOVE:
            if (!m_bWindowMode)
                return TRUE;
            break;
        case SC_MONITORPOWER:
            LogMessage(&g_Log, "SC_MONITORPOWER received.\n");
            m_fMonitorOffRemaining = -1.0f;
            break;
        default:
            break;
        }
        break;
    case WM_NCHITTEST:
        if (!m_bWindowMode)
            return HTCLIENT;
        break;
    case WM_MOUSEMOVE: {
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        // Windows also sends WM_MOUSEMOVE when the pointer has not moved, so only a changed
        // position counts as input. The first message merely records where the pointer is.
        if (m_bHaveLastMouse && (x != m_nLastMouseX || y != m_nLastMouseY)) {
            m_nLastMouseX = x;
            m_nLastMouseY = y;
            InputReset(window);
        }
        m_bHaveLastMouse = true;
        m_nLastMouseX = x;
        m_nLastMouseY = y;
        break;
    }
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        InputReset(window);
        break;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMQUERYSUSPEND)
            return TRUE;
        if (wParam == PBT_APMRESUMESUSPEND) {
            OnResumeFromSuspend();
            return TRUE;
        }
        if (wParam == PBT_POWERSETTINGCHANGE && lParam) {
            const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
            if (std::memcmp(&setting->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) == 0
                && setting->DataLength >= 1) {
                const unsigned data = setting->Data[0];
                // Comparing with m_bMonitorOn drops repeated notices, including the one Windows
                // sends right after registration to report the current state.
                if (data == 0 && m_bMonitorOn) {
                    LogMessage(&g_Log, "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
                    m_bMonitorOn = false;
                    FrameworkStopwatch::Stop();
                    m_pGlobalTimer->Pause();
                    m_bAppActive = 0;
                    OnMonitorPowerChanged(false);
                } else if (data == 1 && !m_bMonitorOn) {
                    LogMessage(&g_Log, "PBT_POWERSETTINGCHANGE received: Monitor On\n");
                    m_bMonitorOn = true;
                    FrameworkStopwatch::Start();
                    m_pGlobalTimer->Resume();
                    m_bAppActive = 1;
                    OnMonitorPowerChanged(true);
                }
            }
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Leaves the folder of the executable with its trailing backslash: C:\Apps\player.exe becomes
// C:\Apps\. A failed query or a path without a backslash gives an empty string.
void GetModuleDirectory(char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return;
    DWORD n = GetModuleFileNameA(nullptr, buffer, size);
    // A path that does not fit returns the full buffer size, so the index is pulled back to keep
    // the terminator inside the buffer.
    if (n >= size)
        n = size - 1;
    buffer[n] = '\0';
    char* slash = std::strrchr(buffer, '\\');
    if (slash)
        slash[1] = '\0';
    else
        buffer[0] = '\0';
}

bool IsDwmCompositionEnabled()
{
    BOOL enabled = FALSE;
    return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled > 0;
}

// Returns true when a change was requested, not when it took effect; false means the wanted state
// was already in place. A caller can use this to know whether there is something to restore.
bool SetDwmComposition(bool enable)
{
    if (IsDwmCompositionEnabled() == enable)
        return false;
    DwmEnableComposition(enable ? DWM_EC_ENABLECOMPOSITION : DWM_EC_DISABLECOMPOSITION);
    return true;
}

bool IsWindows7OrLater()
{
    OSVERSIONINFOA version {};
    version.dwOSVersionInfoSize = sizeof version;
    // Version 6.1 gives 601 and passes, while 6.0 gives 600 and does not.
    return GetVersionExA(&version) && version.dwPlatformId == 2
        && version.dwMajorVersion * 100 + version.dwMinorVersion > 600;
}

bool Is64BitWindows()
{
    SYSTEM_INFO info {};
    // The native variant describes the real machine. GetSystemInfo would show a 32-bit process on
    // 64-bit Windows the emulated processor.
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == 9;
}
