// The application object: construction, start-up and the window procedure.
#include <Engine/AdapterMemory.h>
#include <Engine/AnalyticsIdentity.h>
#include <Engine/D3DApplication.h>
#include <Engine/DesktopRendering.h>

#include <Engine/Log.h>
#include <Engine/SystemInfo.h>
#include <Engine/Timer.h>

#include <dwmapi.h>
#include <mmsystem.h>

#include <algorithm>
#include <climits>
#include <cstring>

// Brings the application object from its command line to a running Direct3D device, and takes it
// down again. The constructor reads the testing switch and opens named events that another process
// may have created. Create then lists adapters and monitors, makes the windows and initializes the
// device, in that order, since the later steps use what the earlier ones found. Window messages
// reach the object through g_pApplication, which the constructor sets and the destructor clears.
// Failures go to DisplayErrorMsg, to ErrorCallback through ENGINE_ERROR_CHECK, or to FatalExit.
CD3DApplication* g_pApplication = nullptr;
ErrorCallbackFunction ErrorCallback = nullptr;
HINSTANCE g_hAppInstance = nullptr;

// The do-while wrapper makes the macro one statement, so it can stand as the body of an unbraced
// else, as in Create. Control goes on after it when ErrorCallback is null or returns.
#define ENGINE_ERROR_CHECK()                                                                                           \
    do {                                                                                                               \
        LogMessage(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));                                    \
        if (ErrorCallback)                                                                                             \
            ErrorCallback();                                                                                           \
    } while (0)

namespace {

// Fatal start-up failures end the process with a failure code so that
// whoever started the player can tell.
constexpr UINT FatalExitCode = 1;

// The digits at `at` as a number: false when there are none; `at` moves
// past them, and `tooLarge` is set when they make more than an int holds.
bool ReadNumber(const std::string& text, size_t* at, int* out, bool* tooLarge)
{
    const size_t from = *at;
    long long value = 0;
    for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at) {
        // Clamping after each digit keeps value at or below INT_MAX, so the next multiplication
        // cannot overflow a long long. The remaining digits are still consumed: 3000000000 yields
        // 2147483647 with tooLarge set and the position past the last digit.
        value = value * 10 + (text[*at] - '0');
        if (value > INT_MAX) {
            *tooLarge = true;
            value = INT_MAX;
        }
    }
    *out = int(value);
    return *at > from;
}

} // namespace

// "/TESTINGMODE=shots,delay,interval", anywhere in the command line; the
// first place where three numbers follow counts. Read by hand: the line may
// be of any length.
bool ParseTestingSwitch(const std::string& commandLine, int* shots, int* firstDelay, int* interval)
{
    static const std::string kSwitch = "/TESTINGMODE=";
    for (size_t p = commandLine.find(kSwitch); p != std::string::npos; p = commandLine.find(kSwitch, p + 1)) {
        size_t at = p + kSwitch.size();
        int values[3];
        bool tooLarge = false, complete = true;
        // Only the second and third numbers need a comma before them. With 5,100,20 after the
        // switch the values become 5, 100 and 20; with 5,100 alone the third pass finds no comma
        // and complete turns false.
        for (int i = 0; i < 3 && complete; ++i)
            complete = (i == 0 || (at < commandLine.size() && commandLine[at++] == ','))
                && ReadNumber(commandLine, &at, &values[i], &tooLarge);
        if (!complete)
            continue;
        // An oversized number in a complete place ends the search, so a later valid switch is not
        // tried. The outputs are written only on success.
        if (tooLarge) {
            LogMessage(&g_Log, "Testing mode switch ignored: number out of range\n");
            return false;
        }
        *shots = values[0];
        *firstDelay = values[1];
        *interval = values[2];
        return true;
    }
    return false;
}

// Rates that are multiples of 25 get a limit of 25, the rest 30: 50 and 75 Hz give 25, 60 and 144
// Hz give 30. A rate of 0 also gives 25, as 0 % 25 is 0.
float FrameRateLimitForRefresh(DWORD refreshRate)
{
    return refreshRate % 25 == 0 ? 25.0f : 30.0f;
}

CD3DApplication::CD3DApplication(const char* commandLine, std::string /*productName*/)
{
    std::memset(m_Adapters, 0, sizeof m_Adapters);
    std::memset(m_Monitors, 0, sizeof m_Monitors);
    g_pApplication = this;

    if (ParseTestingSwitch(commandLine ? commandLine : "", &m_nTestShots, &m_nTestFirstDelay, &m_nTestInterval)) {
        m_bTestingMode = true;
        // Before the global clock is first asked for, so that it is created
        // deterministic.
        SetDeterministicTimeMode();
    }
    m_pGlobalTimer = GetGlobalTimer();
    m_pAppTimer = new CMultimediaTimer();

    // OpenEventA does not create an event, so a handle is null when nobody has made its event. The
    // three timer events are opened only for setting or resetting, the power-off event only for
    // waiting.
    m_hMonitorPowerTimerStopEvent
        = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvex screensaver manager event stop timer");
    m_hMonitorPowerTimerStartEvent
        = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvex screensaver manager event start timer");
    m_hMonitorPowerTimerRestartEvent
        = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvex screensaver manager event restart timer");
    m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, "Quorvex screensaver manager event monitor power off");
}

CD3DApplication::~CD3DApplication()
{
    for (HANDLE* event : { &m_hMonitorPowerTimerStopEvent, &m_hMonitorPowerTimerStartEvent,
             &m_hMonitorPowerTimerRestartEvent, &m_hMonitorPowerOffEvent }) {
        if (*event) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    if (m_hPowerNotify && UnregisterPowerSettingNotification(m_hPowerNotify))
        m_hPowerNotify = nullptr;
    if (m_hLcdDevice && m_hLcdDevice != INVALID_HANDLE_VALUE)
        CloseHandle(m_hLcdDevice);
    m_hLcdDevice = nullptr;
    // Swap chains made from the device go first, then the device, then the Direct3D object that
    // created it.
    for (auto& chain : m_pAdditionalSwapChains) {
        if (chain) {
            chain->Release();
            chain = nullptr;
        }
    }
    ReleaseDesktopOutput(this);
    if (m_pd3dDevice) {
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
    }
    if (m_pD3D) {
        m_pD3D->Release();
        m_pD3D = nullptr;
    }
    m_pAnalytics.reset();
    delete m_pAppTimer;
    delete m_pFrameRateTimer;
    delete m_pLimiterTimer;
    // Another application object may have taken over the pointer since; that one must stay
    // reachable for D3DWindowProc.
    if (g_pApplication == this)
        g_pApplication = nullptr;
}

IDirect3D9* CD3DApplication::CreateDirect3D()
{
    return Direct3DCreate9(D3D_SDK_VERSION);
}

void CD3DApplication::FatalExit(UINT code)
{
    ExitProcess(code);
}

LRESULT CALLBACK D3DWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!g_pApplication)
        return DefWindowProcA(window, message, wParam, lParam);
    return g_pApplication->MsgProc(window, message, wParam, lParam);
}

HRESULT CD3DApplication::Create(HINSTANCE instance)
{
    g_hAppInstance = instance;

    LASTINPUTINFO lastInput { sizeof(LASTINPUTINFO), 0 };
    // Unsigned subtraction stays right when the tick count wraps past zero. An input 5000 ms ago
    // gives 5.0 seconds.
    if (GetLastInputInfo(&lastInput))
        m_fIdleSeconds = float(GetTickCount() - lastInput.dwTime) * 0.001f;
    else {
        LogMessage(&g_Log, "PM: GetLastInputInfo call failed! Error code: %u\n", unsigned(GetLastError()));
        m_fIdleSeconds = 0.0f;
    }

    TIMECAPS caps {};
    if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) {
        m_uTimerPeriod = caps.wPeriodMin;
        LogMessage(&g_Log, "Multimedia timer resolution: %u\n", m_uTimerPeriod);
    } else
        m_uTimerPeriod = 0;

    LogSystemInfo();

    m_pD3D = CreateDirect3D();
    if (!m_pD3D) {
        DisplayErrorMsg(D3DAPPERR_NODIRECT3D);
        return E_FAIL;
    }

    HRESULT hr = BuildAdapterList();
    // The adapters are logged while m_pD3D is still held, since the loop asks it for their
    // identifiers; only then is it released and the process ended.
    if (hr == D3DAPPERR_NOCOMPATIBLEDEVICES) {
        LogMessage(&g_Log, "\nNo hardware-accelerated Direct3D devices");
        for (UINT i = 0; i < m_pD3D->GetAdapterCount(); ++i) {
            LogMessage(&g_Log, "\n");
            LogMessage(&g_Log, "\nDevice %u:", i);
            LogMessage(&g_Log, "\n");
            D3DADAPTER_IDENTIFIER9 id {};
            if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(i, 0, &id)))
                LogAdapterIdentifier(id);
        }
        m_pD3D->Release();
        m_pD3D = nullptr;
        DisplayErrorMsg(D3DAPPERR_NOHARDWAREDEVICE);
        FatalExit(FatalExitCode);
        return D3DAPPERR_NOHARDWAREDEVICE;
    } else if (FAILED(hr))
        ENGINE_ERROR_CHECK();

    BuildMonitorList();

    m_DeviceCaps = m_Adapters[0].devices[0].d3dCaps;

    if (m_bWallpaperMode) {
        OSVERSIONINFOA version {};
        version.dwOSVersionInfoSize = sizeof version;
        BOOL composition = FALSE;
        // Living inside the desktop needs version 6.1 or later, 6 * 100 + 1 = 601, on the NT
        // platform with desktop composition on. Version 6.0 gives 600 and fails. The composition
        // flag is read last, after the call has filled it.
        m_bChildOfDesktop = GetVersionExA(&version) && version.dwPlatformId == 2
            && version.dwMajorVersion * 100 + version.dwMinorVersion >= 601
            && SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition;
        // Wallpaper that cannot become a child of the desktop is a popup on the first adapter
        // instead.
        if (!m_bChildOfDesktop)
            m_dwCurrentAdapter = 0;
        m_bMultiMonitor = 0;
        m_bShowBlackScreens = 0;
    }
    if (m_DeviceCaps.NumberOfAdaptersInGroup <= 1)
        m_bMultiMonitor = 0;
    if (m_dwCurrentAdapter >= m_dwNumMonitors)
        m_dwCurrentAdapter = 0;

    if (!m_hMainWnd) {
        WNDCLASSA wc {};
        wc.style = 0;
        wc.lpfnWndProc = D3DWindowProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = "Direct3D Window";
        RegisterClassA(&wc);

        m_dwWndStyle = (m_bWallpaperMode && !m_bChildOfDesktop) ? WS_POPUP : (WS_POPUP | WS_VISIBLE);
        // Grows the wanted client size by whatever borders the style adds. The result is used only
        // for a window on adapter 0 outside wallpaper mode.
        RECT adjusted { 0, 0, m_nWindowWidth, m_nWindowHeight };
        AdjustWindowRect(&adjusted, m_dwWndStyle, FALSE);
        const int adjustedW = adjusted.right - adjusted.left;
        const int adjustedH = adjusted.bottom - adjusted.top;

        // Screen coordinates must become coordinates inside the desktop parent, whose corner is
        // taken as the leftmost and topmost monitor edge. With one monitor starting at -1920,
        // originX is -1920, and OffsetRect moves that monitor's left edge to 0 and the main
        // monitor's to 1920.
        int originX = 0, originY = 0;
        if (m_bChildOfDesktop) {
            for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
                if (!m_Monitors[i].hMonitor)
                    continue;
                originX = std::min(originX, m_Monitors[i].left);
                originY = std::min(originY, m_Monitors[i].top);
            }
        }

        // Makes a window on each listed monitor of the current adapter. If several match,
        // m_hMainWnd, the creation rectangle and the refresh values keep those of the last.
        for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
            MonitorInfo& monitor = m_Monitors[i];
            if (!monitor.hMonitor || monitor.nAdapter != int(m_dwCurrentAdapter))
                continue;
            RECT rect { monitor.left, monitor.top, monitor.right, monitor.bottom };
            if (monitor.nAdapter == 0 && m_bWindowMode && !m_bWallpaperMode)
                rect = { monitor.left, monitor.top, monitor.left + adjustedW, monitor.top + adjustedH };

            m_fFrameRateLimit = FrameRateLimitForRefresh(monitor.dwRefreshRate);
            m_fRefreshRate = float(monitor.dwRefreshRate);

            DWORD exStyle = 0;
            HWND parent = nullptr;
            if (!m_bWindowMode)
                exStyle = WS_EX_TOPMOST;
            else if (m_bChildOfDesktop) {
                FindDesktopWorkerWindow(this);
                if (!m_hWallpaperParent) {
                    DisplayErrorMsg(D3DAPPERR_WALLPAPERFAILED);
                    return E_FAIL;
                }
                m_dwWndStyle = WS_CHILD | WS_VISIBLE;
                exStyle = m_bLayeredWallpaper ? WS_EX_LAYERED : 0;
                parent = m_hWallpaperParent;
                OffsetRect(&rect, -originX, -originY);
            }
            HWND window = CreateWindowExA(exStyle, "Direct3D Window", m_pszTitle, m_dwWndStyle, rect.left, rect.top,
                rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, instance, nullptr);
            monitor.hWnd = window;
            m_hMainWnd = window;
            m_rcCreation = rect;
            if (window && m_bLayeredWallpaper) {
                // A layered window stays invisible until its attributes are set; alpha 255 makes
                // it fully opaque.
                SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
                HWND defView = FindWindowExA(m_hWallpaperParent, nullptr, "SHELLDLL_DefView", nullptr);
                // Puts the window directly behind the view that holds the desktop icons, so that
                // they stay on top of the picture.
                SetWindowPos(window, defView, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
                RedrawWindow(nullptr, nullptr, nullptr, 0x587);
            }
            if (window)
                SendMessageA(window, WM_SETICON, ICON_BIG, LPARAM(wc.hIcon));
            // The figure is 0 after a failed query; GetVideoMemorySize then
            // falls back to DirectDraw.
            QueryAdapterMemoryWmi(monitor.hMonitor, &m_dwVideoMemory);
        }
    }

    if (m_pD3D) {
        LogMessage(&g_Log, "\n");
        LogAdapterIdentifier(m_Adapters[0].d3dAdapterIdentifier);
        LogMessage(&g_Log, "\n");
        LogDeviceCaps();
        LogMessage(&g_Log, "\n");
    }

    if (!m_hFocusWnd)
        m_hFocusWnd = m_hMainWnd;
    if (!m_hMainWnd) {
        LogMessage(&g_Log, "Failed to create window.\n");
        FatalExit(FatalExitCode);
        return E_FAIL;
    }

    m_dwWndStyle = DWORD(GetWindowLongA(m_hMainWnd, GWL_STYLE));
    GetWindowRect(m_hMainWnd, &m_rcWndBounds);
    GetClientRect(m_hMainWnd, &m_rcWndClient);

    hr = SetGraphicsQuality();
    if (FAILED(hr)) {
        // Nothing may go on with a released Direct3D object: this is a
        // failed device creation.
        m_pD3D->Release();
        m_pD3D = nullptr;
        ENGINE_ERROR_CHECK();
        CloseWindow(m_hMainWnd);
        FatalExit(FatalExitCode);
        return hr;
    }

    hr = InitializeDevice();
    if (FAILED(hr)) {
        // Resetting to windowed mode gives up the full screen, which could otherwise cover the
        // error message.
        m_PresentParams.Windowed = TRUE;
        if (m_pd3dDevice)
            m_pd3dDevice->Reset(&m_PresentParams);
        CloseWindow(m_hMainWnd);
        // Running out of memory is passed to DisplayErrorMsg, other failures go to ErrorCallback,
        // and a lost device ends the process without either.
        if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY)
            DisplayErrorMsg(hr);
        else if (hr != D3DERR_DEVICELOST)
            ENGINE_ERROR_CHECK();
        FatalExit(FatalExitCode);
        return hr;
    }

    if (!IsAnalyticsDisabled())
        StartAnalyticsSession(this);

    SetupPowerManagement();
    FrameworkStopwatch::Reset();
    FrameworkStopwatch::Start();

    m_bAppReady = 1;
    return S_OK;
}
