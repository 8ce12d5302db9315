// The screen-saver layer over the Direct3D application framework: start-up
// switches, the single-instance handshake, settings, the loading screen, the
// overlays, hot keys and input rules, sound set-up and the wallpaper mode.
// The product's application class derives from CScreensaverApp and fills in
// the scene hooks.
#pragma once

#include <Engine/CachedText.h>
#include <Engine/D3DApplication.h>
#include <Engine/Font.h>
#include <Engine/Node.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Timer.h>
#include <Engine/TuningControl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRenderToTexture;
class CDeviceStateManager;

// One hot key: the key, the message that triggers it, its handler and the
// help line that names it.
struct HelpLine {
    using Handler = std::function<bool(intptr_t)>;
    int key = 0;
    int message = 0;
    Handler handler;
    std::string label;
    std::string text;
    intptr_t argument = 0;
};

// Texts that fade in, stay and fade out over the scene (the F1 help).
class FadingTextList {
public:
    struct Item {
        std::string text;
        double start = 0.0;
        float duration = 0.0f;
        float x = 0.0f, y = 0.0f;
        float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
        float scale = 1.0f;
        int alpha = 0;
    };

    // The one list of the program, created on first use.
    static FadingTextList& Instance();

    FadingTextList();

    void AddText(
        const std::string& text, float x, float y, const float colour[4], float scale, float delay, float duration);
    // Drops expired items and queues the others into the text, each with its
    // shadow.
    void Draw(CachedText& text);
    // The Draw step without a text queue: what it would queue, for tests.
    struct Queued {
        std::string text;
        float x, y;
        float r, g, b, a;
        float scale;
    };
    std::vector<Queued> Layout();

    float m_fFadeIn = 0.25f;
    float m_fFadeOut = 0.25f;
    float m_fShadowShiftX = 0.8f;
    float m_fShadowShiftY = 0.9f;
    CLocalTimer m_Timer;
    std::vector<Item> m_Items;
};

// The single-instance handshake's names for one mode.
struct InstanceNames {
    std::string mutexName;
    std::string eventName;
    std::string pauseEventName;
};
InstanceNames GetInstanceNames(bool wallpaperMode);

// Tray icon: its identifier, its callback message and the menu commands.
constexpr UINT TrayIconId = 15;
constexpr UINT WM_TRAYICON = WM_USER + 1000;
constexpr UINT ID_TRAY_EXIT = 1001;
constexpr UINT ID_TRAY_START = 1002;
constexpr UINT ID_TRAY_STOP = 1003;
constexpr UINT ID_TRAY_SETTINGS = 1004;
constexpr UINT ID_TRAY_AUTORUN = 1006;
constexpr UINT ID_TRAY_RESTART = 1007;
constexpr UINT ID_TRAY_SOUNDS = 1008;
constexpr UINT ID_TRAY_MUSIC = 1009;

// One entry of the tray menu: AppendMenuA's flags, identifier and label
// (a separator has MF_SEPARATOR, identifier 0 and no label).
struct TrayMenuEntry {
    UINT flags;
    UINT id;
    std::string label;
    bool operator==(const TrayMenuEntry&) const = default;
};

// What the tray menu thread shows, copied on the main thread, so that the
// menu thread reads nothing that the main thread may change meanwhile.
struct TrayMenuSnapshot {
    HWND owner = nullptr;
    std::vector<TrayMenuEntry> entries;
};

// The tray menu's entries for the wallpaper's state, labels localised.
std::vector<TrayMenuEntry> BuildTrayMenu(bool active, bool soundsInWallpaper, bool musicInWallpaper,
    bool autorunEnabled, const std::function<std::string(const std::string&)>& localize);

// The tray menu thread: shows the snapshot's menu at the cursor and posts the
// chosen command (0 for none) to the snapshot's owner; deletes the snapshot.
DWORD WINAPI TrayMenuThread(LPVOID snapshot);

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public CSceneLoadingProgressHandler,
                        public CSoundLoadingProgressHandler,
                        public CTextureSizeModifier {
public:
    explicit CScreensaverApp(const char* commandLine);
    ~CScreensaverApp() override;

    // ---- framework hooks ----
    HRESULT SetGraphicsQuality() override;
    HRESULT InitDeviceObjects() override;
    HRESULT RestoreDeviceObjects() override;
    HRESULT UpdateFrame() override = 0;
    HRESULT Render() override;
    HRESULT DeleteDeviceObjects() override;
    void OnIdle() override;
    void ChooseDisplayMode(DWORD monitor) override;
    HRESULT Create(HINSTANCE instance) override;
    int Run() override;
    LRESULT MsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    std::string GetLocalizedText(std::string key) override;
    std::string GetProductName() override;
    std::string GetLowerCaseName() override;
    std::string GetVersion() override;
    std::string GetLanguage() override;
    std::string GetBuildHash() override;

    // ---- hooks of the screensaver application, in slot order ----
    virtual void ReservedHook33() { }
    // Adds the steps to the loading progress and redraws the loading screen.
    virtual void DrawLoadingScreen(unsigned steps);
    // colour ARGB; x, y and step in 1024x768 units.
    virtual void DrawHelpLines(DWORD colour, float x, float y, float step);
    virtual void DrawOverlayText() { }
    virtual int GetHelpAlpha();
    virtual void ShowHelp();
    virtual std::string FindInstalledFile(const std::string& fileName);
    virtual std::string FindScenePackFolder();
    virtual bool OnKeyDown(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnMouseActivity(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnMuteMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnDebugKey(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnTuningKey(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual void InitScene() = 0;
    virtual void InitSounds();
    virtual void ReadSettings();
    virtual void SetDefaultSettings();
    virtual void ApplySoundsVolume(float percent, bool only3DSounds);
    virtual void ReleaseSounds();
    virtual void ReservedHook56() = 0;
    virtual void UpdateSoundListener();
    virtual void UpdateScene() = 0;
    virtual void ApplyTextureFiltering();
    virtual bool OnHotKey(intptr_t key);
    virtual void AddHelpLine(int key, int unused, int message, const std::string& label, const std::string& text,
        HelpLine::Handler handler, intptr_t argument = 0);

    // ---- the base interfaces ----
    void OnValueChanged(const std::string& path, float value) override;
    // Both loading-progress interfaces: the counts are not used.
    void OnLoadingProgress(unsigned done, unsigned total) override;
    // Handles the window's messages while the show loads or is drawn ahead:
    // a close ends the program there (the desktop given back first).
    void PumpLoadingMessages();
    // Ends the program from within the loading: the desktop given back first.
    void EndWhileLoading();
    void ModifyTextureSize(Map* map, UINT* width, UINT* height) override;

    // ---- settings and display ----
    float GetMonitorAspectRatio();
    float GetTextScaleFactor();
    void LoadFonts();
    // Integer setting: its integer when it is one, else 0.
    int GetIntSetting(const std::string& name);
    // The product registry key under HKEY_LOCAL_MACHINE.
    std::string GetProductKey() const { return "Software\\Quorvex\\" + m_strScreensaverTitle; }

    // ---- sound ----
    SoundObject* LoadSound(int resourceId, const std::string& name, bool flagA, bool flagB);
    SoundObject* LoadSound(const std::string& name, bool flagA, bool flagB);
    void ToggleSoundsInWallpaper();
    void ToggleMusicInWallpaper();
    bool IsSoundsInWallpaper();
    bool IsMusicInWallpaper();
    bool IsTraySoundsEntry() const { return m_bTraySoundsEntry; }
    bool IsTrayMusicEntry() const { return m_bTrayMusicEntry; }

    // ---- wallpaper mode ----
    void StartWallpaper();
    void StopWallpaper();
    void RestartWallpaper();
    void ExitWallpaper();
    bool IsWallpaperStopped() const { return !m_bAppActive; }
    bool HasDesktopWallpaperChanged();
    // Remembers the desktop picture and arms the change notification of its
    // registry key.
    void WatchDesktopWallpaper();
    void ReadAutorunSetting();
    void WriteAutorunValue();
    bool IsAutorunEnabled() const { return m_bAutorunEnabled; }
    void SetAutorunEnabled(bool enabled) { m_bAutorunEnabled = enabled; }
    void MarkAutorunChanged() { m_bAutorunChanged = true; }
    // ---- tray icon and tray menu ----
    // The balloon on the tray icon; the text is a localisation key.
    void ShowTrayBalloon(const std::string& text, float seconds);
    void AddTrayIcon();
    bool RefreshTrayIcon();
    void RemoveTrayIcon();
    // 0: the message ends here; -1: it goes on to the rest of MsgProc.
    LRESULT OnTrayMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // What the menu shows, taken on the main thread for the menu thread.
    TrayMenuSnapshot MakeTrayMenuSnapshot(HWND owner);
    // A menu command, on the main thread; unknown identifiers do nothing.
    void ExecuteTrayCommand(UINT command);
    // saver_shell under its installed name in the system folder.
    std::string SettingsProgramPath();

    // ---- identity ----
    std::string m_strProductName;
    std::string m_strScreensaverTitle;
    std::string m_strWallpaperTitle;
    std::string m_strLowerCaseName;
    std::string m_strVersion;
    std::string m_strBuildHash;

    // ---- single instance ----
    HANDLE m_hInstanceMutex = nullptr;
    HANDLE m_hScreensaverMutex = nullptr;
    HANDLE m_hQuitEvent = nullptr;
    HANDLE m_hPauseEvent = nullptr;

    // ---- overlay text ----
    std::unique_ptr<Font> m_Font;
    CachedText m_Text;
    float m_fTextScale = 1.0f;
    float m_fTextScaleSteps[4] = { 1.5f, 1.35f, 1.2f, 1.1f };
    float m_TextColor[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

    // ---- scene and sound ----
    Scene* m_pMainScene = nullptr;
    CMusicPlayer* m_pMusicPlayer = nullptr;
    std::vector<SoundObject*> m_Sounds;
    bool m_bSoundInitPending = true;
    bool m_bMusicInitPending = true;
    bool m_bSoundReady = false;
    bool m_bMusicReady = false;
    bool m_bSoundsMutedByWallpaper = false;
    bool m_bMusicMutedByWallpaper = false;
    bool m_bTraySoundsEntry = true;
    bool m_bTrayMusicEntry = true;

    // ---- settings ----
    Node m_Settings;
    int m_bShowFPS = 0;
    bool m_bShowFPSChanged = false;
    bool m_bWidescreenChanged = false;
    bool m_bShowFPSAllowed = false;
    bool m_bWidescreenEmulation = false;
    float m_fAspectRatio = 4.0f / 3.0f;
    float m_fEmulatedAspectRatio = 1.6f;
    bool m_bAspectLimited = false;
    bool m_bWideMonitor = false;
    int m_bHighQualityTextures = 1;
    bool m_bOpenSettingsOnExit = false;
    DWORD m_dwClearColor = 0xFF000000;
    float m_fGamma = 1.0f;

    // ---- clocks and frame statistics ----
    CLocalTimer m_AppTimer;
    int m_nFrameCount = 0;
    float m_fMinFPS = 0.0f;
    float m_fMaxFPS = 0.0f;
    float m_fFirstFrameTime = 0.0f;
    bool m_bFirstFrameDrawn = false;

    // ---- tuning ----
    TuningControl m_TuningControl;

    // ---- input ----
    int m_nLastMouseX = -1;
    int m_nLastMouseY = -1;
    std::vector<HelpLine> m_HelpLines;

    // ---- viewports and loading ----
    D3DVIEWPORT9 m_FullViewport {};
    D3DVIEWPORT9 m_RenderViewport {};
    UINT m_nLoadingProgress = 0;
    UINT m_nLoadingTotal = 0;
    CRenderToTexture* m_pRenderToTexture = nullptr;
    bool m_bUseRenderToTexture = true;
    CDeviceStateManager* m_pDeviceStateManager = nullptr;

    // ---- wallpaper ----
    // The system's notification-icon record of the tray icon, kept for the
    // life of the application and reused for every call.
    NOTIFYICONDATAA m_NotifyIconData {};
    UINT m_uTaskbarCreatedMessage = 0;
    HWND m_hTrayOwner = nullptr;
    bool m_bAutorunEnabled = false;
    bool m_bAutorunChanged = false;
    bool m_bPausedByScreensaver = false;
    HANDLE m_hDesktopKeyEvent = nullptr;
    HKEY m_hDesktopKey = nullptr;
    std::string m_strDesktopWallpaper;

    // The sound mute that the M key toggles while no sound objects exist.
    bool m_bSoundsMuted = false;

    // The caption the framework shows (owned here, freed at shutdown).
    std::string m_strWindowCaption;

    // The single-instance handshake of the mode and the mode's events (the
    // start-up steps between the restart switches and the log file); false
    // when another player of the mode did not let go.
    bool AcquireSingleInstance();

protected:
    // Starts the menu thread of a right click on the tray icon; false when
    // the thread could not start. Tests run the menu in place.
    virtual bool StartTrayMenuThread(TrayMenuSnapshot* snapshot);
    // Whether the display mode of the adapter differs from the one at start.
    virtual bool HasDisplayModeChanged(DWORD adapter);
    // The full process command line (the restart switches are searched in it).
    virtual std::string GetFullCommandLine();
    // The names of a mode's single-instance mutex and events.
    virtual InstanceNames GetModeInstanceNames(bool wallpaperMode);
    // The clock of the wallpaper's once-a-second checks, in milliseconds.
    virtual DWORD IdleClockMilliseconds();
    // The handshake's waits between attempts.
    virtual void PauseMilliseconds(DWORD milliseconds);
    // Ends the other players when the running one did not quit in time.
    virtual void TerminateOthers();
    // Opens a document (the help page) with the desktop's opener.
    virtual void OpenDocument(const std::string& path);
    // Ends the process at once (restart switches, a close while loading, a
    // restarted player). Tests record the code instead.
    virtual void ExitProcessNow(UINT code);
    // Starts a command line as a new process; false when it could not start.
    // wait: waits up to that many milliseconds for it to end.
    virtual bool StartProcess(const std::string& commandLine, DWORD waitMilliseconds);
    // Sends the crash report of the previous run; does not return.
    virtual void SendErrorReport(const std::vector<std::string>& attachments);
    // True while either Ctrl key is held: hot keys then end the saver.
    virtual bool IsControlKeyHeld();
    // The window's size, which lays out the loading screen.
    virtual SIZE GetWindowSize();
    // The clock that throttles the loading screen, in seconds.
    virtual double LoadingClockSeconds();
    // Queues the tuning panel into the overlay text.
    virtual void DrawTuningPanel(const TuningControl::CPanelStyle& style);

    // The loading screen's state, for the one loading screen of the process.
    struct LoadingScreenState {
        bool coloursRead = false;
        DWORD helpColour = 0, progressTextColour = 0, lineBackground = 0, lineForeground = 0;
        uint8_t lastPercent = 255;
        double lastDrawTime = -1.0e30;
        bool timeBaseSet = false;
        IDirect3DTexture9* logo = nullptr;
        RECT logoRect {};
        bool logoPrepared = false;
        bool lowestBottomSet = false;
        float lowestBottom = 0.0f;
    } m_Loading;

    // Once-per-process values of the render pass.
    struct OverlayState {
        bool read = false;
        bool tuningDraw = false;
        bool tuningControl = false;
        float shadowX = 0.0f, shadowY = 0.0f;
        int fpsR = 0, fpsG = 0, fpsB = 0;
        bool firstFrame = true;
    } m_Overlay;

    // Help display state.
    bool m_bHelpNeverShown = true;
    float m_fHelpLastDelay = 0.0f;
    float m_fHelpLastDuration = 0.0f;
    std::unique_ptr<CLocalTimer> m_pHelpTimer;

    bool m_bLocalizationSelected = false;
    DWORD m_dwWallpaperCheckTime = 0;
    bool m_bWallpaperCheckTimeSet = false;

private:
    bool RunSingleInstanceHandshake(const char* mutexName, const char* eventName);
    // Ends the screen saver: no more frames, and the window closes.
    void EndSaver();
};

// Ends other running players (exit code 9); the current process is never
// among them.
void TerminateOtherPlayers();
// True for the player's own executable file name only (letter case aside),
// so that no other program is ever ended for a player.
bool IsPlayerExecutableName(const std::string& fileName);
// Asks the desktop to put its worker window behind the icons again.
void SpawnDesktopWorker();
// True when the process was started by the shell.
bool IsParentExplorer();
// "\"<executable>\" /w".
std::string BuildAutorunCommandLine();

// Viewport and aspect decisions of the device-object set-up.
struct ViewportLayout {
    D3DVIEWPORT9 render;
    float emulatedAspectRatio;
    bool aspectLimited;
};
ViewportLayout ComputeRenderViewport(const D3DVIEWPORT9& full, float monitorAspectRatio, float emulatedAspectRatio);

// The monitor aspect ratio of a MonitorAspectRatio code; code 4 uses the
// desktop's width / height, unknown codes the fallback.
float AspectRatioOfCode(int code, float desktopWidth, float desktopHeight, float fallback);

// The loading screen's logo: scaled with the back buffer (its height against
// 1080 for wide ratios, its width against 1920 otherwise), centred, and moved
// up when its bottom would pass the lowest allowed edge.
RECT ComputeLogoRect(
    UINT imageWidth, UINT imageHeight, UINT backWidth, UINT backHeight, float aspectRatio, float lowestBottom);

// The text scale factor for a back-buffer width.
float TextScaleFactorForWidth(UINT width, const float steps[4]);

// "3: de" -> "de", ...; anything else "en".
std::string LanguageFromRegistryText(const std::string& raw);

// The settings that hold a whole number within a range (the settings
// program's sliders: gamma, the volumes, the graphics quality): a stored value
// outside it becomes the nearest end, with a log line naming the setting.
void KeepSettingsInRange(Node& settings);

// The frame-rate limit that a CustomFPSLimit text selects (a leading decimal
// integer; a text without one reads as 0); defaultLimit for values not above 0.
float FrameRateLimitFromText(const std::string& text, float defaultLimit);

// The log file's path: LogsRootDir (a backslash added when missing) or the
// system folder, then the product name and ".log".
std::string BuildLogFilePath(const std::string& logsRootDir, const std::string& productName);

// Gamma ramp curve of a gamma value.
int GammaRampEntry(WORD entry, double gamma);

// True when a (localised) format takes exactly one integer argument, as the
// loading text's English wording does.
bool IsSingleIntegerFormat(const std::string& format);

// Loading-screen percentage of progress and total; false when progress has
// passed the total.
bool LoadingPercent(UINT progress, UINT total, uint8_t* percent);
