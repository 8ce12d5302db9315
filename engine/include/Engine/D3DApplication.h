// The Direct3D application framework: the window (one per monitor), the
// Direct3D 9 device with its fallbacks, the message loop and the frame with
// its pacing, lost devices, monitor power and computer sleep, multi-monitor
// output and the deterministic testing run. A program derives its
// application class from CD3DApplication and fills in the hooks.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <memory>
#include <string>

class CTimer;
class CMultimediaTimer;
class CRenderToTexture;
class CManagedTexture;
class RenderToDesktop;
class GoogleAnalytics4;

// Framework error codes shown by DisplayErrorMsg.
constexpr HRESULT D3DAPPERR_NODIRECT3D = HRESULT(0x82000001);
constexpr HRESULT D3DAPPERR_NOCOMPATIBLEDEVICES = HRESULT(0x82000003);
constexpr HRESULT D3DAPPERR_NOWINDOWABLEDEVICES = HRESULT(0x82000004);
constexpr HRESULT D3DAPPERR_NOHARDWAREDEVICE = HRESULT(0x82000005);
constexpr HRESULT D3DAPPERR_HALNOTCOMPATIBLE = HRESULT(0x82000006);
constexpr HRESULT D3DAPPERR_NOWINDOWEDHAL = HRESULT(0x82000007);
constexpr HRESULT D3DAPPERR_NODESKTOPHAL = HRESULT(0x82000008);
constexpr HRESULT D3DAPPERR_NOHALTHISMODE = HRESULT(0x82000009);
constexpr HRESULT D3DAPPERR_NONZEROREFCOUNT = HRESULT(0x8200000A);
constexpr HRESULT D3DAPPERR_MEDIANOTFOUND = HRESULT(0x8200000B);
constexpr HRESULT D3DAPPERR_RESETFAILED = HRESULT(0x8200000C);
constexpr HRESULT D3DAPPERR_WALLPAPERFAILED = HRESULT(0x8200000D);

constexpr int MaxAdapters = 10;
constexpr int MaxDevicesPerAdapter = 5;
constexpr int MaxModesPerDevice = 150;
constexpr int MaxMonitors = 9;

struct ModeInfo {
    DWORD Width;
    DWORD Height;
    D3DFORMAT Format;
    DWORD dwBehavior;
    D3DFORMAT DepthStencilFormat;
};

struct DeviceInfo {
    D3DDEVTYPE DeviceType;
    D3DCAPS9 d3dCaps;
    const char* strDesc;
    BOOL bCanDoWindowed;
    DWORD dwNumModes;
    ModeInfo modes[MaxModesPerDevice];
    DWORD dwCurrentMode;
    BOOL bWindowed;
    DWORD dwReserved;
};

struct AdapterInfo {
    D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
    D3DDISPLAYMODE d3ddmDesktop;
    DWORD dwNumDevices;
    DeviceInfo devices[MaxDevicesPerAdapter];
    DWORD dwCurrentDevice;
};

struct MonitorInfo {
    char strAdapterDescription[128];
    char strMonitorDescription[128];
    HMONITOR hMonitor;
    int left, top, right, bottom;
    int nAdapter;
    HWND hWnd;
    DWORD dwRefreshRate;
};

// Order of the mode list while the adapter list is built: width, height,
// then format descending.
int CompareDisplayModes(const D3DDISPLAYMODE* a, const D3DDISPLAYMODE* b);

// The part of a Ws x Hs frame with the aspect ratio of a Wd x Hd target,
// centred: what the copy to another monitor takes.
RECT AspectSourceRect(UINT ws, UINT hs, UINT wd, UINT hd);

// Frame-limiter step: true when the next frame is due; the remainder of the
// elapsed time is carried into *carry.
bool FrameDueStep(float elapsed, float frameRateLimit, float* carry);

// Frame limit of a monitor: 25 for refresh rates that are multiples of 25,
// else 30.
float FrameRateLimitForRefresh(DWORD refreshRate);

// What the analytics heartbeat sends after `elapsed` seconds since the last.
enum class HeartbeatAction { None, Event, ScreenView };
HeartbeatAction ChooseHeartbeat(float elapsed);

// Reads "/TESTINGMODE=a,b,c" from a command line; false when absent or when a
// number does not fit an int.
bool ParseTestingSwitch(const std::string& commandLine, int* shots, int* firstDelay, int* interval);

class CD3DApplication {
public:
    CD3DApplication(const char* commandLine, std::string productName);
    CD3DApplication(const CD3DApplication&) = delete;
    CD3DApplication& operator=(const CD3DApplication&) = delete;

    // Hooks, in slot order.
    virtual void AfterRender() { }
    virtual HRESULT ReservedHook1() { return 0; }
    virtual HRESULT CheckDeviceCaps(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }
    virtual HRESULT SetGraphicsQuality() { return S_OK; }
    virtual HRESULT InitDeviceObjects() { return S_OK; }
    virtual HRESULT RestoreDeviceObjects() { return S_OK; }
    virtual HRESULT UpdateFrame() { return S_OK; }
    virtual HRESULT Render() { return S_OK; }
    virtual HRESULT ReleaseDeviceObjects() { return S_OK; }
    virtual HRESULT DeleteDeviceObjects() { return S_OK; }
    virtual HRESULT FinalCleanup() { return S_OK; }
    virtual bool IsNextFrameDue();
    virtual bool IsRenderingAllowed();
    virtual void CheckMonitorPower();
    virtual void OnIdle() { }
    virtual void ChooseDisplayMode(DWORD) { }
    virtual HRESULT Create(HINSTANCE instance);
    virtual int Run();
    virtual int RunTestingMode();
    virtual LRESULT MsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual ~CD3DApplication();
    virtual std::string GetLocalizedText(std::string key) { return key; }
    virtual void OnMonitorPowerChanged(bool) { }
    virtual void OnResumeFromSuspend() { }
    virtual std::string GetProductName() { return "Undefined"; }
    virtual std::string GetLowerCaseName() { return "Undefined"; }
    virtual std::string GetVersion() { return "0.0.0"; }
    virtual std::string GetLanguage() { return "en"; }
    virtual std::string GetBuildHash() { return std::string(); }

    // Frame and loop.
    HRESULT Render3DEnvironment();
    HRESULT Present();
    void DrawFadeQuad(IDirect3DDevice9* device, const float color[4], float width, float height);
    HRESULT Cleanup3DEnvironment();
    void Shutdown();
    HRESULT DisplayErrorMsg(HRESULT code);
    void SleepWithTimerResolution(DWORD milliseconds);

    // Adapters, modes and the device.
    HRESULT BuildAdapterList();
    bool FindDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* depthStencil);
    DWORD FindDisplayMode(DWORD adapter, D3DDISPLAYMODE mode);
    DWORD FindLargestDisplayMode(DWORD adapter);
    HRESULT InitializeDevice();
    DWORD GetVideoMemorySize();
    HRESULT CopyToAdditionalSwapChains();

    // Diagnostic lines in the program log: an adapter's identity, the
    // device's capabilities, and the texture and depth-stencil formats the
    // first adapter accepts for a display format (each returns how many).
    void LogAdapterIdentifier(D3DADAPTER_IDENTIFIER9 identifier);
    void LogDeviceCaps();
    int LogTextureFormats(DWORD usage, D3DFORMAT adapterFormat);
    int LogDepthFormats(D3DFORMAT adapterFormat);

    // Monitors and power.
    void BuildMonitorList();
    void SetupPowerManagement();
    void MonitorOffCountdown();
    void SleepCountdown();
    void SwitchMonitorOff();

    bool m_bWallpaperMode = false;
    bool m_bRenderToDesktop = false;
    bool m_bChildOfDesktop = false;
    bool m_bLayeredWallpaper = false;
    // The overlay wallpaper output (SetupDesktopRendering): the render target
    // each frame is drawn into, the holder of the desktop renderer and the
    // user's saved desktop settings, and the render target of the YUV pass.
    // The two textures are reference counted, the holder owned; all three
    // are released by the destructor.
    CManagedTexture* m_pDesktopRenderTarget = nullptr;
    RenderToDesktop* m_pDesktopRenderer = nullptr;
    CManagedTexture* m_pWallpaperTexture = nullptr;
    // The system-memory copy of each frame and the YUV pixel shader.
    IDirect3DTexture9* m_pWallpaperLockableTexture = nullptr;
    IDirect3DPixelShader9* m_pOverlayPixelShader = nullptr;
    bool m_bWallpaperErrorLogged = false;
    bool m_bColorKeyApplied = false;
    bool m_bColorKeyFirstCopy = true;
    HWND m_hWallpaperParent = nullptr;
    DWORD m_dwFrameCount = 0;
    float m_fRefreshRate = 30.0f;
    float m_fFrameRateLimit = 100000.0f;
    bool m_bVSync = true;
    int m_nMinPixelShaderVersion = 0;
    bool m_bAntialiasing = false;
    DWORD m_dwAntialiasingQuality = 1;
    CTimer* m_pGlobalTimer = nullptr;
    CMultimediaTimer* m_pAppTimer = nullptr;
    AdapterInfo m_Adapters[MaxAdapters];
    DWORD m_dwNumAdapters = 0;
    BOOL m_bAppActive = 0;
    BOOL m_bAppReady = 0;
    BOOL m_bWindowMode = 0;
    MonitorInfo m_Monitors[MaxMonitors];
    DWORD m_dwNumMonitors = 0;
    DWORD m_dwCurrentAdapter = 0;
    BOOL m_bShowBlackScreens = 1;
    BOOL m_bMultiMonitor = 0;
    DWORD m_dwVideoMemory = 0xFFFFFFFF;
    BOOL m_bUpdateFrames = 1;
    BOOL m_bStepOnce = 0;

    DWORD m_dwMonitorOffTimeout = 0;
    float m_fMonitorOffRemaining = 0.0f;
    BOOL m_bMonitorOff = 0;
    HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
    HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
    HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
    HANDLE m_hMonitorPowerOffEvent = nullptr;
    HPOWERNOTIFY m_hPowerNotify = nullptr;
    HANDLE m_hLcdDevice = nullptr;
    bool m_bMonitorOn = true;
    DWORD m_dwSleepTimeout = 0;
    float m_fSleepRemaining = 0.0f;

    bool m_bResetOnCleanup = false;
    RECT m_rcCreation {};
    UINT m_uTimerPeriod = 0;
    bool m_bTestingMode = false;
    int m_nTestShots = 0;
    int m_nTestFirstDelay = 0;
    int m_nTestInterval = 0;
    D3DPRESENT_PARAMETERS m_PresentParams {};
    D3DPRESENT_PARAMETERS* m_pPresentParamsArray = nullptr;
    HWND m_hMainWnd = nullptr;
    HWND m_hFocusWnd = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pd3dDevice = nullptr;
    D3DCAPS9 m_DeviceCaps {};
    D3DSURFACE_DESC m_BackBufferDesc {};
    DWORD m_dwBehaviorFlags = 0;
    DWORD m_dwWndStyle = 0;
    RECT m_rcWndBounds {};
    RECT m_rcWndClient {};
    WORD m_nAdditionalSwapChains = 0;
    IDirect3DSwapChain9* m_pAdditionalSwapChains[MaxAdapters] {};
    float m_fFramesPerSecond = 0.0f;
    char m_szDeviceDescription[256] {};
    float m_fScaleX = 0.0f;
    float m_fScaleY = 0.0f;
    int m_nWindowWidth = 400;
    int m_nWindowHeight = 300;
    const char* m_pszTitle = "D3D9 Application";
    BOOL m_bNeedDepthBuffer = 1;
    int m_nMinDepthBits = 16;
    int m_nMinStencilBits = 0;
    BOOL m_bCursorInFullScreen = 0;
    BOOL m_bHwVpNeedsShaders = 1;
    BOOL m_bDisableMonitorSleep = 0;
    CRenderToTexture* m_pSplash = nullptr;
    float m_FadeColor[4] {};
    float m_fFadeLevel = 1.0f;
    std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
    float m_fLastHeartbeat = 0.0f;
    std::string m_strScreenName;

protected:
    // Where the Direct3D object comes from (tests hand in their own).
    virtual IDirect3D9* CreateDirect3D();
    // Ends the process after a fatal start-up failure.
    virtual void FatalExit(UINT code);
    // The analytics heartbeat: the application's client sends these.
    virtual void SendAnalyticsEvent(const std::string& name);
    virtual void SendAnalyticsScreenView(const std::string& screen);

private:
    void CreateDeviceWindows();
    HRESULT MultiMonitorFallbacks(HRESULT failed, D3DDEVTYPE type, DWORD behavior);
    HRESULT AfterDeviceCreated(const DeviceInfo& device, const ModeInfo& mode, D3DDEVTYPE type);
    HWND MonitorWindowOfAdapter(int adapter) const;
    void InputReset(HWND window);

    std::unique_ptr<D3DPRESENT_PARAMETERS[]> m_PresentParamsGroup;
    UINT m_uGroupSize = 0;
    float m_fIdleSeconds = 0.0f;
    bool m_bRenderNeeded = true;
    bool m_bFirstFrame = true;
    CMultimediaTimer* m_pFrameRateTimer = nullptr;
    CMultimediaTimer* m_pLimiterTimer = nullptr;
    int m_nWindowFrames = 0;
    float m_fWindowStart = 0.0f;
    bool m_bHaveLastMouse = false;
    int m_nLastMouseX = 0;
    int m_nLastMouseY = 0;
    bool m_bMonitorCountdownStarted = false;
    double m_dLastMonitorTime = 0.0;
    bool m_bSleepCountdownStarted = false;
    DWORD m_dwLastSleepTick = 0;
};

extern CD3DApplication* g_pApplication;
using ErrorCallbackFunction = void (*)();
extern ErrorCallbackFunction ErrorCallback;
extern HINSTANCE g_hAppInstance;

LRESULT CALLBACK D3DWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Saves the front buffer of a swap chain as a JPEG; 0 when saved. Failures
// are logged and reported by the result.
int Screenshot(UINT adapter, bool useAdapter, IDirect3DDevice9* device, const char* baseName, const char* fileName);
// The first free numbered screenshot name in the user's pictures folder.
std::string MakeScreenshotFileName(const char* prefix);

// The framework stopwatch of the power handling: application time that does
// not count while it is stopped.
namespace FrameworkStopwatch {
void Reset();
void Start();
void Stop();
double GetTime();
bool IsRunning();
}

// Small Windows helpers of the framework.
void GetModuleDirectory(char* buffer, DWORD size);
bool SetDwmComposition(bool enable);
bool IsDwmCompositionEnabled();
bool IsWindows7OrLater();
bool Is64BitWindows();

// Services of the screensaver application that the framework calls; the
// desktop and analytics ones go to the services registered with
// RegisterDesktopServices and RegisterAnalyticsServices (ScreensaverServices.h).
void StartAnalyticsSession(CD3DApplication* app);
void FindDesktopWorkerWindow(CD3DApplication* app);
HRESULT SetupDesktopRendering(CD3DApplication* app);
void CopyFrameToDesktop(CD3DApplication* app);
// Releases the overlay output's textures, pixel shader and desktop renderer
// holder (the destructor's step; safe to call when none exist).
void ReleaseDesktopOutput(CD3DApplication* app);
