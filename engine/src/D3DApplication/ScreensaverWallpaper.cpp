// The wallpaper mode of the screensaver application: start, stop, restart
// and exit, the watch on the desktop picture, the autorun value, and the
// tray icon with its balloon and its menu, which runs on a thread of its own
// per right click and hands the chosen command to the main thread.
#include <Engine/ScreensaverApp.h>

#include <Engine/DesktopRendering.h>
#include <Engine/Localization.h>
#include <Engine/Log.h>
#include <Engine/WinHelpers.h>

#include <dwmapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace {

// Windows starts the programs named under this key when the user logs on. Reading and writing both
// use it below HKEY_CURRENT_USER, so the setting belongs to one user.
const char* const RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const AutorunValueName = "QuorvexAnimatedWallpaper";

// A failed query counts as composition being off.
bool CompositionEnabled()
{
    BOOL enabled = FALSE;
    return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled > 0;
}

// Cuts the text to fit and ends it with a zero: with a size of 64, a text of 100 characters keeps
// its first 63. The size must be at least 1, since size - 1 would wrap round at 0.
void CopyText(char* target, size_t size, const std::string& text)
{
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    target[length] = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Start, stop, restart, exit

bool CScreensaverApp::HasDisplayModeChanged(DWORD adapter)
{
    // Only width and height are compared with the stored desktop mode; a new refresh rate or
    // colour format does not count. If the mode cannot be read, the answer is false, so
    // StartWallpaper does not restart for that reason.
    if (!m_pD3D || adapter >= MaxAdapters)
        return false;
    D3DDISPLAYMODE mode {};
    if (FAILED(m_pD3D->GetAdapterDisplayMode(adapter, &mode)))
        return false;
    const D3DDISPLAYMODE& start = m_Adapters[adapter].d3ddmDesktop;
    return mode.Width != start.Width || mode.Height != start.Height;
}

// Shows the wallpaper again in this process, or restarts the program when the desktop's size
// differs from the stored one or when a window that is a child of the desktop finds composition
// off. The sound and music mutes taken by StopWallpaper are then given back.
void CScreensaverApp::StartWallpaper()
{
    const bool composition = CompositionEnabled();
    LogMessage(&g_Log, "Start wallpaper: composition %s\n", composition ? "Enabled" : "Disabled");
    if (HasDisplayModeChanged(m_dwCurrentAdapter) || (m_bChildOfDesktop && !composition))
        RestartWallpaper();
    else {
        m_AppTimer.SetTime(float(m_AppTimer.GetTime()));
        m_bAppActive = 1;
        if (m_bChildOfDesktop) {
            ShowWindow(m_hMainWnd, SW_SHOWNA);
            SpawnDesktopWorker();
        } else if (m_pDesktopRenderer && m_pDesktopRenderer->IsInitialized()) {
            m_pDesktopRenderer->ApplyDesktopBackground();
            m_pDesktopRenderer->ApplyColorKey();
            // The desktop renderer's way of drawing runs with composition off; StopWallpaper turns
            // it on again.
            if (composition)
                DwmEnableComposition(DWM_EC_DISABLECOMPOSITION);
        }
    }
    // A stop taken while loading muted nothing yet: the start takes its
    // mute back all the same.
    if (IsSoundsInWallpaper() && m_bSoundsMutedByWallpaper) {
        // The call flips the mute rather than setting it, so it must run once for each stop. The
        // flag records that a stop is outstanding and is cleared here, which keeps a second start
        // from flipping the sounds again.
        if (m_bSoundReady)
            ScreensaverSeams::ToggleSoundObjectsMute();
        m_bSoundsMutedByWallpaper = false;
    }
    if (IsMusicInWallpaper() && m_bMusicMutedByWallpaper) {
        if (m_pMusicPlayer)
            ScreensaverSeams::ToggleMusicMute(m_pMusicPlayer);
        m_bMusicMutedByWallpaper = false;
    }
}

void CScreensaverApp::StopWallpaper()
{
    // Cleared first, as the tray menu and the two wallpaper sound switches read it to tell whether
    // the wallpaper is running.
    m_bAppActive = 0;
    if (m_bChildOfDesktop) {
        ShowWindow(m_hMainWnd, SW_HIDE);
        SpawnDesktopWorker();
    } else if (m_pDesktopRenderer && m_pDesktopRenderer->IsInitialized()) {
        m_pDesktopRenderer->RestoreUserDesktop();
        if (!CompositionEnabled())
            DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
    }
    // Sounds and music not there yet (a stop while loading) are muted once
    // the load has made them.
    if (IsSoundsInWallpaper()) {
        if (m_bSoundReady)
            ScreensaverSeams::ToggleSoundObjectsMute();
        m_bSoundsMutedByWallpaper = true;
    }
    if (IsMusicInWallpaper()) {
        if (m_pMusicPlayer)
            ScreensaverSeams::ToggleMusicMute(m_pMusicPlayer);
        m_bMusicMutedByWallpaper = true;
    }
}

// Starts a new process with the autorun command line and then ends this one. If the start fails,
// OpenDocument is tried with the same text; EndSaver runs in either case.
void CScreensaverApp::RestartWallpaper()
{
    const std::string commandLine = BuildAutorunCommandLine();
    LogMessage(&g_Log, "Restarting %s ... ", commandLine.c_str());
    if (StartProcess(commandLine, 0))
        LogMessage(&g_Log, "succeeded\n");
    else {
        LogMessage(&g_Log, "failed (%u)\n", unsigned(GetLastError()));
        OpenDocument(commandLine);
    }
    g_Log.Close();
    EndSaver();
}

void CScreensaverApp::ExitWallpaper()
{
    EndSaver();
}

// Remembers the current picture path as the one to compare with, then asks the registry to signal
// an event when a value under the key changes. The event and the key are created once and used
// again on later calls.
void CScreensaverApp::WatchDesktopWallpaper()
{
    if (FAILED(
            ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", m_strDesktopWallpaper, false)))
        m_strDesktopWallpaper.clear();
    // An auto-reset event: the successful wait in HasDesktopWallpaperChanged also clears it.
    if (!m_hDesktopKeyEvent)
        m_hDesktopKeyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_hDesktopKey
        && RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_NOTIFY,
               nullptr, &m_hDesktopKey, nullptr)
            != ERROR_SUCCESS)
        m_hDesktopKey = nullptr;
    // The last TRUE makes the call return at once and signal the event later, instead of blocking
    // until a change comes.
    if (m_hDesktopKey && m_hDesktopKeyEvent)
        RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hDesktopKeyEvent, TRUE);
}

// Polls without waiting. True comes once per new path, because the path read here becomes the one
// the next call compares with.
bool CScreensaverApp::HasDesktopWallpaperChanged()
{
    if (!m_hDesktopKeyEvent || WaitForSingleObject(m_hDesktopKeyEvent, 0) != WAIT_OBJECT_0)
        return false;
    // A registration signals only once, so it is renewed here. Doing so before the read means that
    // a change made during the read sets the event again and is seen by the next call.
    if (m_hDesktopKey)
        RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hDesktopKeyEvent, TRUE);
    std::string wallpaper;
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", wallpaper, false)))
        wallpaper.clear();
    // The event fires for any value under the key, so a change to another desktop setting gets
    // this far and is sorted out by comparing the paths.
    const bool changed = wallpaper != m_strDesktopWallpaper;
    m_strDesktopWallpaper = wallpaper;
    return changed;
}

// ---------------------------------------------------------------------------
// Autorun

void CScreensaverApp::ReadAutorunSetting()
{
    std::string value;
    // When the value cannot be read, m_bAutorunEnabled keeps what it had.
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, RunKey, AutorunValueName, value, true)))
        return;
    std::string expected = BuildAutorunCommandLine();
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    };
    // Autorun counts as on only if the value is this program's own command line, apart from upper
    // and lower case. An entry that names a copy in another folder counts as off.
    m_bAutorunEnabled = !value.empty() && lower(value) == lower(expected);
}

// Does nothing until the user has used the menu item, so an entry nobody touched is not rewritten.
// Off is passed on as an empty text, which ReadAutorunSetting takes as disabled.
void CScreensaverApp::WriteAutorunValue()
{
    if (!m_bAutorunChanged)
        return;
    WriteRegistryString(HKEY_CURRENT_USER, RunKey, AutorunValueName,
        m_bAutorunEnabled ? BuildAutorunCommandLine() : std::string(), true);
}

// ---------------------------------------------------------------------------
// Tray icon

void CScreensaverApp::AddTrayIcon()
{
    // Filled in the member itself, because refreshing, removing and the balloon all reuse this
    // data. They therefore need AddTrayIcon to have run.
    NOTIFYICONDATAA& icon = m_NotifyIconData;
    icon = NOTIFYICONDATAA {};
    icon.cbSize = sizeof icon;
    icon.hWnd = m_hMainWnd;
    icon.uID = TrayIconId;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = WM_TRAYICON;
    icon.hIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    CopyText(icon.szTip, sizeof icon.szTip, m_strWallpaperTitle);
    icon.uTimeout = 3;
    Shell_NotifyIconA(NIM_ADD, &icon);
    // The shell broadcasts this message when it creates the taskbar, for example after Explorer
    // restarts. OnTrayMessage then puts the icon back.
    m_uTaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
}

bool CScreensaverApp::RefreshTrayIcon()
{
    // Changing the icon fails when the shell does not know it, as with a new taskbar; only then is
    // it added afresh.
    if (Shell_NotifyIconA(NIM_MODIFY, &m_NotifyIconData))
        return true;
    return Shell_NotifyIconA(NIM_ADD, &m_NotifyIconData) != FALSE;
}

void CScreensaverApp::RemoveTrayIcon()
{
    Shell_NotifyIconA(NIM_DELETE, &m_NotifyIconData);
}

void CScreensaverApp::ShowTrayBalloon(const std::string& text, float seconds)
{
    // Works on a copy, so that the flags and tip in m_NotifyIconData stay fit for RefreshTrayIcon.
    // The text is a localization key, and 3 seconds become a timeout of 3000 milliseconds.
    NOTIFYICONDATAA balloon = m_NotifyIconData;
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = NIIF_INFO;
    balloon.uTimeout = UINT(seconds * 1000.0f);
    CopyText(balloon.szInfoTitle, sizeof balloon.szInfoTitle, m_strWallpaperTitle);
    CopyText(balloon.szInfo, sizeof balloon.szInfo, g_Localization.ToAnsiCodePage(GetLocalizedText(text)));
    Shell_NotifyIconA(NIM_MODIFY, &balloon);
}

// Returns 0 for a change of the desktop picture and for tray icon messages, and -1 for the others,
// also for the taskbar message it has acted on.
LRESULT CScreensaverApp::OnTrayMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
        if (m_bAppActive && HasDesktopWallpaperChanged()) {
            StopWallpaper();
            ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
        }
        return 0;
    }
    if (message == WM_DISPLAYCHANGE)
        return -1;
    if (message == WM_TRAYICON) {
        if (lParam == WM_RBUTTONUP) {
            m_hTrayOwner = window;
            auto* snapshot = new TrayMenuSnapshot(MakeTrayMenuSnapshot(window));
            // Once the thread has started, it owns the snapshot and it must not be touched here.
            // If the start fails, ownership stays here and the snapshot is deleted.
            if (!StartTrayMenuThread(snapshot))
                delete snapshot;
        }
        return 0;
    }
    // A failed registration leaves the number 0, which is also WM_NULL; the first test keeps such
    // messages from matching.
    if (m_uTaskbarCreatedMessage && message == m_uTaskbarCreatedMessage) {
        RefreshTrayIcon();
        return -1;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Tray menu

std::vector<TrayMenuEntry> BuildTrayMenu(bool active, bool soundsInWallpaper, bool musicInWallpaper,
    bool autorunEnabled, const std::function<std::string(const std::string&)>& localize)
{
    const TrayMenuEntry separator { MF_SEPARATOR, 0, std::string() };
    const UINT grey = MF_GRAYED | MF_DISABLED;
    const UINT text = MF_STRING;
    const UINT check = MF_CHECKED;
    // The entries appear in this order. Start and Stop are opposites: while the wallpaper is
    // active, Start is grey and Stop can be chosen, and the other way round when it is stopped.
    return {
        { text | (active ? grey : 0u), ID_TRAY_START, localize("Start") },
        { text | (active ? 0u : grey), ID_TRAY_STOP, localize("Stop") },
        separator,
        { text, ID_TRAY_RESTART, localize("Restart") },
        separator,
        { text | (soundsInWallpaper ? check : 0u), ID_TRAY_SOUNDS, localize("Enable sounds") },
        { text | (musicInWallpaper ? check : 0u), ID_TRAY_MUSIC, localize("Enable music") },
        separator,
        { text, ID_TRAY_SETTINGS, localize("Settings...") },
        separator,
        { text | (autorunEnabled ? check : 0u), ID_TRAY_AUTORUN, localize("Run at Windows startup") },
        separator,
        { text, ID_TRAY_EXIT, localize("Exit") },
    };
}

// Gathers state and finished label texts on the calling thread, so that the menu thread can work
// from the snapshot alone and need not read the application's members. The labels are converted to
// the ANSI code page, as the menu is built with AppendMenuA.
TrayMenuSnapshot CScreensaverApp::MakeTrayMenuSnapshot(HWND owner)
{
    TrayMenuSnapshot snapshot;
    snapshot.owner = owner;
    snapshot.entries = BuildTrayMenu(m_bAppActive != 0, IsSoundsInWallpaper(), IsMusicInWallpaper(), m_bAutorunEnabled,
        [this](const std::string& key) { return g_Localization.ToAnsiCodePage(GetLocalizedText(key)); });
    return snapshot;
}

bool CScreensaverApp::StartTrayMenuThread(TrayMenuSnapshot* snapshot)
{
    HANDLE thread = CreateThread(nullptr, 0, TrayMenuThread, snapshot, 0, nullptr);
    if (!thread)
        return false;
    // The thread is not waited for; its handle is not needed.
    CloseHandle(thread);
    return true;
}

DWORD WINAPI TrayMenuThread(LPVOID parameter)
{
    // Takes over the snapshot from StartTrayMenuThread and frees it when the thread returns.
    std::unique_ptr<TrayMenuSnapshot> snapshot(static_cast<TrayMenuSnapshot*>(parameter));
    // The menu needs an owner window that belongs to this thread, and the application's window
    // belongs to another.
    HWND hidden = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    if (HMENU menu = CreatePopupMenu()) {
        for (const TrayMenuEntry& entry : snapshot->entries)
            AppendMenuA(menu, entry.flags, entry.id, entry.flags & MF_SEPARATOR ? nullptr : entry.label.c_str());
        POINT cursor {};
        // Without a foreground owner the menu would not close on a click elsewhere, so it is not
        // shown if this fails. The WM_NULL posted afterwards belongs to the same known Windows
        // requirement.
        if (GetCursorPos(&cursor) && SetForegroundWindow(hidden)) {
            const UINT command = UINT(TrackPopupMenu(
                menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, cursor.x, cursor.y, 0, hidden, nullptr));
            PostMessageA(hidden, WM_NULL, 0, 0);
            // TPM_RETURNCMD makes the menu return the choice instead of sending it. Posting it to
            // the owner lets the command run on that window's thread; closing the menu without a
            // choice posts 0.
            PostMessageA(snapshot->owner, WM_COMMAND, command & 0xFFFF, 0);
        }
        DestroyMenu(menu);
    }
    if (hidden)
        DestroyWindow(hidden);
    return 0;
}

void CScreensaverApp::ExecuteTrayCommand(UINT command)
{
    switch (command) {
    case ID_TRAY_EXIT:
        ExitWallpaper();
        break;
    case ID_TRAY_START:
        StartWallpaper();
        break;
    case ID_TRAY_STOP:
        StopWallpaper();
        break;
    case ID_TRAY_RESTART:
        RestartWallpaper();
        break;
    case ID_TRAY_SOUNDS:
        ToggleSoundsInWallpaper();
        break;
    case ID_TRAY_MUSIC:
        ToggleMusicInWallpaper();
        break;
    case ID_TRAY_SETTINGS: {
        const std::string path = SettingsProgramPath();
        LogMessage(&g_Log, "Opening settings window: %s ... ", path.c_str());
        // The quotes keep a path with spaces together as one argument; /c is the usual screensaver
        // switch for the settings window.
        if (StartProcess("\"" + path + "\" /c", 0))
            LogMessage(&g_Log, "succeeded\n");
        else
            LogMessage(&g_Log, "failed (%u)\n", unsigned(GetLastError()));
        break;
    }
    case ID_TRAY_AUTORUN:
        // Must be set before the call below, as WriteAutorunValue returns at once without it.
        m_bAutorunChanged = true;
        m_bAutorunEnabled = !m_bAutorunEnabled;
        WriteAutorunValue();
        break;
    default:
        break;
    }
}
