// The screensaver application: construction, identity, start-up with the
// single-instance handshake, the run with its shutdown, and the idle hook.
#include <Engine/ScreensaverApp.h>

#include <Engine/BufferManager.h>
#include <Engine/CrashHandler.h>
#include <Engine/DesktopRendering.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Localization.h>
#include <Engine/Log.h>
#include <Engine/RenderToTexture.h>
#include <Engine/WinHelpers.h>

#include <dwmapi.h>
#include <mmsystem.h>
#include <tlhelp32.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winver.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* const MakerKey = "Software\\Quorvex";
// The player's own executable name: another player process is recognised by
// this whole name, so no other program can match.
const char* const PlayerExecutableName = "saver_player";

// A plain, case-sensitive search anywhere in the text, not a split into words: /SHOWNORES does not
// contain /w, but any longer switch beginning with /w would match it.
bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The result code is dropped, so callers see only the text and compare it with the value they
// expect.
std::string ReadMakerValue(const char* name)
{
    std::string value;
    ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, name, value, true);
    return value;
}

// Returns an empty string on failure and also when the path does not fit. A truncated path fills
// the whole buffer and returns its size, so a buffer of 260 holds paths of up to 259 characters.
std::string ExecutablePath(DWORD bufferSize)
{
    std::string path(bufferSize, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), bufferSize);
    if (length == 0 || length >= bufferSize)
        return std::string();
    path.resize(length);
    return path;
}

// The folder comes without a trailing backslash, so callers add their own.
std::string SystemFolder()
{
    char folder[2048] {};
    if (!GetSystemDirectoryA(folder, sizeof folder))
        return std::string();
    return folder;
}

} // namespace

// Mutex and quit event differ by mode, so a starting screen saver does not ask a wallpaper to
// quit. The pause event has the same name in both, because the wallpaper creates it and the screen
// saver signals it.
InstanceNames GetInstanceNames(bool wallpaperMode)
{
    if (wallpaperMode)
        return { "Quorvex Animated Wallpaper mutex", "Quorvex Animated Wallpaper event",
            "Quorvex Animated Wallpaper pause event" };
    return { "Quorvex Screensaver mutex", "Quorvex Screensaver event", "Quorvex Animated Wallpaper pause event" };
}

// D:\Logs and Simple give D:\Logs\Simple.log, with or without a backslash at the end of the
// folder. Without a folder the log goes to the system directory.
std::string BuildLogFilePath(const std::string& logsRootDir, const std::string& productName)
{
    std::string folder;
    if (!logsRootDir.empty()) {
        folder = logsRootDir;
        if (folder.back() != '\\')
            folder += '\\';
    } else
        folder = SystemFolder() + "\\";
    return folder + productName + ".log";
}

// The path is quoted because it may contain blanks, and the /w switch makes the constructor choose
// wallpaper mode.
std::string BuildAutorunCommandLine()
{
    return FormatString("\"%s\" /w", ExecutablePath(1023).c_str());
}

// ---------------------------------------------------------------------------
// Construction

CScreensaverApp::CScreensaverApp(const char* commandLine)
    : CD3DApplication(commandLine, "Simple")
    , m_AppTimer(1.0f, 0.0f, GetGlobalTimer())
{
    const std::string switches = commandLine ? commandLine : "";
    m_bWallpaperMode = Contains(switches, "/w");
    const bool writeAutorun = Contains(switches, "/a");

    m_strProductName = "Simple";
    m_strScreensaverTitle = m_strProductName + " 3D Screensaver";
    m_strLowerCaseName = "simple";
    // Placeholder while the version resource is not read.
    m_strVersion = "?";

    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // A display that reports no size keeps the framework's window size.
    if (screenWidth > 0 && screenHeight > 0) {
        m_nWindowWidth = screenWidth;
        m_nWindowHeight = screenHeight;
    }

    if (m_bWallpaperMode)
        m_fFrameRateLimit = 25.0f;

    if (!m_bWallpaperMode) {
        std::string value;
        // A failed read keeps the default; a value that can be read allows the display only if it
        // is exactly 1. The vertical sync setting below follows the same rule.
        if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, "EnableShowFPS", value, true)))
            m_bShowFPSAllowed = value == "1";
    }

    {
        std::string value;
        if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, "EnableVSync", value, true)))
            m_bVSync = value == "1";
    }

    const std::string path = ExecutablePath(259);
    if (!path.empty()) {
        DWORD handle = 0;
        // A size of 0 means that the executable has no version resource, and the question mark
        // stays.
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        if (size) {
            std::vector<char> block(size + 1, 0);
            VS_FIXEDFILEINFO* info = nullptr;
            UINT infoLength = 0;
            // The info pointer leads into block, so the text has to be made while block still
            // exists. The high word is the major and the low word the minor version: 0x00020005
            // becomes 2.5.
            if (GetFileVersionInfoA(path.c_str(), 0, size, block.data())
                && VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &infoLength) && info)
                m_strVersion = FormatString(
                    "%u.%u", unsigned(HIWORD(info->dwFileVersionMS)), unsigned(LOWORD(info->dwFileVersionMS)));
        }
    }

    // The two flags are raised only for this one write and lowered again, so the later call in Run
    // starts from cleared flags unless the user changed the setting meanwhile.
    if (m_bWallpaperMode && writeAutorun) {
        m_bAutorunEnabled = true;
        m_bAutorunChanged = true;
        WriteAutorunValue();
        m_bAutorunEnabled = false;
        m_bAutorunChanged = false;
    }
}

// Frees what DeleteDeviceObjects may have left. That method sets its pointers and handles to null,
// so nothing is released twice when both have run. The instance mutex is closed only here, which
// keeps its name taken until the very end.
CScreensaverApp::~CScreensaverApp()
{
    // Held for the life of the player; the object ends with the process.
    for (HANDLE* handle : { &m_hInstanceMutex, &m_hQuitEvent, &m_hPauseEvent, &m_hDesktopKeyEvent }) {
        if (*handle)
            CloseHandle(*handle);
        *handle = nullptr;
    }
    if (m_Loading.logo) {
        m_Loading.logo->Release();
        m_Loading.logo = nullptr;
    }
    delete m_pRenderToTexture;
    m_pRenderToTexture = nullptr;
    // The loading frame handed to the framework holds the device; a run that
    // ended before its fade was over still has it.
    delete m_pSplash;
    m_pSplash = nullptr;
    // Another object may have registered itself since, so the global pointer is cleared only if it
    // still leads to this one. Left in place, it would point to a destroyed object.
    if (g_pTextureSizeModifier == this)
        g_pTextureSizeModifier = nullptr;
    if (g_pSoundLoadingProgressHandler == this)
        g_pSoundLoadingProgressHandler = nullptr;
    // The text object must let go of the font before the font is destroyed.
    m_Text.SetFont(nullptr);
    m_Font.reset();
}

// ---------------------------------------------------------------------------
// Identity

std::string CScreensaverApp::GetProductName()
{
    return m_strProductName;
}
std::string CScreensaverApp::GetLowerCaseName()
{
    return m_strLowerCaseName;
}
std::string CScreensaverApp::GetVersion()
{
    return m_strVersion;
}

// Reads the resource on first use and keeps the text. If it is missing, the result is empty and
// the next call searches again.
std::string CScreensaverApp::GetBuildHash()
{
    if (m_strBuildHash.empty()) {
        if (HRSRC resource = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA)) {
            HGLOBAL loaded = LoadResource(nullptr, resource);
            const char* data = static_cast<const char*>(LockResource(loaded));
            const DWORD size = SizeofResource(nullptr, resource);
            // Raw resource data need not end with a terminator, so strnlen stops at the resource's
            // size at the latest.
            if (data)
                m_strBuildHash.assign(data, strnlen(data, size));
        }
    }
    return m_strBuildHash;
}

int CScreensaverApp::GetIntSetting(const std::string& name)
{
    return m_Settings.GetValue(name).GetInt();
}

// ---------------------------------------------------------------------------
// Start-up

std::string CScreensaverApp::GetFullCommandLine()
{
    const char* line = GetCommandLineA();
    return line ? line : "";
}

void CScreensaverApp::PauseMilliseconds(DWORD milliseconds)
{
    SleepWithTimerResolution(milliseconds);
}

void CScreensaverApp::TerminateOthers()
{
    TerminateOtherPlayers();
}

void CScreensaverApp::ExitProcessNow(UINT code)
{
    ExitProcess(code);
}

void CScreensaverApp::OpenDocument(const std::string& path)
{
    ShellExecuteA(GetDesktopWindow(), "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Returns true once the process has started, whatever the wait brings: a timeout is not reported,
// and the new process simply runs on. A wait of 0 returns straight away.
bool CScreensaverApp::StartProcess(const std::string& commandLine, DWORD waitMilliseconds)
{
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process {};
    // CreateProcess takes a writable command line, so it gets a copy and not the caller's constant
    // string.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (waitMilliseconds)
        WaitForSingleObject(process.hThread, waitMilliseconds);
    // Closing the handles does not end the process, but keeping them would leak two handles per
    // start.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void CScreensaverApp::SendErrorReport(const std::vector<std::string>& attachments)
{
    // At most one report a day once the user has sent one; the check runs
    // here rather than in the crashed process.
    OfferErrorReport(attachments);
    ExitProcessNow(1);
}

// Takes over from a running instance in three steps: ask it to quit through its event, check
// whether its mutex is gone, and finally terminate it. On success m_hInstanceMutex holds the new
// mutex; on failure it is null.
bool CScreensaverApp::RunSingleInstanceHandshake(const char* mutexName, const char* eventName)
{
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
    // If the name exists, CreateMutex still returns a handle, but without ownership. Only the
    // error code tells the cases apart, so it must be read before any other call can change it.
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return true;

    if (HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName)) {
        SetEvent(quit);
        CloseHandle(quit);
    }
    if (m_hInstanceMutex) {
        // Waits up to a second for the old instance to give up the mutex, which also happens when
        // its process ends. The handle is then closed, because while it stays open the name would
        // exist and the next check would fail.
        WaitForSingleObject(m_hInstanceMutex, 1000);
        CloseHandle(m_hInstanceMutex);
    }

    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return true;

    if (m_hInstanceMutex)
        CloseHandle(m_hInstanceMutex);
    m_hInstanceMutex = nullptr;
    TerminateOthers();
    // A terminated process does not vanish at once, so the mutex is tried ten times with pauses of
    // 500 milliseconds, about five seconds in all.
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
        if (m_hInstanceMutex && GetLastError() != ERROR_ALREADY_EXISTS)
            return true;
        if (m_hInstanceMutex)
            CloseHandle(m_hInstanceMutex);
        m_hInstanceMutex = nullptr;
        PauseMilliseconds(500);
    }
    return false;
}

InstanceNames CScreensaverApp::GetModeInstanceNames(bool wallpaperMode)
{
    return GetInstanceNames(wallpaperMode);
}

DWORD CScreensaverApp::IdleClockMilliseconds()
{
    return timeGetTime();
}

// The events are opened only after the handshake has succeeded, since the same quit event name was
// used there to reach the previous instance.
bool CScreensaverApp::AcquireSingleInstance()
{
    const InstanceNames names = GetModeInstanceNames(m_bWallpaperMode);
    if (!RunSingleInstanceHandshake(names.mutexName.c_str(), names.eventName.c_str()))
        return false;

    // Auto-reset and initially unsignalled: the successful wait in OnIdle consumes the signal, so
    // each request is seen once.
    m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, names.eventName.c_str());
    if (m_bWallpaperMode)
        m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, names.pauseEventName.c_str());
    else if (HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, names.pauseEventName.c_str())) {
        SetEvent(pause);
        CloseHandle(pause);
    }
    return true;
}

// Handles the two message switches first, then takes the single instance, opens the log, reads the
// settings and copies them into the framework's fields before the base class starts. Each failure
// on the way returns E_FAIL.
HRESULT CScreensaverApp::Create(HINSTANCE instance)
{
    ScreensaverSeams::SetCrashHandlerApplication(m_strScreensaverTitle.c_str());

    const std::string commandLine = GetFullCommandLine();
    // Both switches are dealt with before the handshake, so a process that only shows a message or
    // a report does not push out a running player.
    if (Contains(commandLine, "/SHOWNORES")) {
        MessageBoxA(nullptr, Translate("Can't find the resource file! Please reinstall screensaver.").c_str(),
            Translate("Error!").c_str(), MB_ICONERROR);
        ExitProcessNow(0);
        return E_FAIL;
    }
    if (Contains(commandLine, "/SHOWEXCEPTION")) {
        const std::string logPath = BuildLogFilePath(ReadMakerValue("LogsRootDir"), GetProductName());
        const std::string dumpPath = CrashReportFilePath();
        ReadSettings();
        SendErrorReport({ logPath, dumpPath });
        return E_FAIL;
    }

    if (!AcquireSingleInstance())
        return E_FAIL;

    // In testing mode the generator is not seeded, so rand gives the same sequence in each run.
    if (!m_bTestingMode)
        srand(unsigned(time(nullptr)));

    SYSTEMTIME now {};
    GetSystemTime(&now);
    m_strWindowCaption = (m_bWallpaperMode ? m_strWallpaperTitle : m_strScreensaverTitle)
        + FormatString(" - Copyright (c) %u Quorvex", unsigned(now.wYear));
    // This points into m_strWindowCaption, so the caption must not change while the title is in
    // use. DeleteDeviceObjects replaces the pointer when it clears the string.
    m_pszTitle = m_strWindowCaption.c_str();

    if (ReadMakerValue("DisableLogging") != "1")
        OpenLogFile(BuildLogFilePath(ReadMakerValue("LogsRootDir"), GetProductName()).c_str());

    LogMessage(&g_Log, "%s %s (%s %s)\n", (m_bWallpaperMode ? m_strWallpaperTitle : m_strScreensaverTitle).c_str(),
        GetVersion().c_str(), __DATE__, __TIME__);
    LogMessage(&g_Log, "Architecture: x86\n");
    LogMessage(&g_Log, "Build Hash: %s\n", GetBuildHash().c_str());

    ScreensaverSeams::InstallCrashHandler();

    m_TuningControl.LoadControlFileResource();

    std::string appPath;
    ReadRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "AppPath", appPath, true);
    LogMessage(&g_Log, "Installation directory: %s\n", appPath.c_str());

    m_TuningControl.SetChangeHandler(this);

    // Must come before the GetIntSetting calls below, which take their values from the settings
    // read here.
    ReadSettings();

    m_dwCurrentAdapter = DWORD(GetIntSetting("CurMonitor"));
    m_bMultiMonitor = GetIntSetting("EnableMultiMonitorMode") != 0;
    m_bShowBlackScreens = GetIntSetting("ShowBlackScreens") != 0;
    m_bAntialiasing = GetIntSetting("EnableAntialiasing") != 0;
    m_dwAntialiasingQuality = DWORD(GetIntSetting("AntialiasingQualityLevel"));
    // The setting can only switch the flag on; a zero leaves whatever was set before.
    if (GetIntSetting("DisableMonitorSleep"))
        m_bDisableMonitorSleep = 1;

    // A wallpaper started by Explorer is taken as an automatic start at logon and waits five
    // seconds before it goes on.
    if (m_bWallpaperMode && IsParentExplorer()) {
        LogMessage(&g_Log, "Autorun\n");
        SleepWithTimerResolution(5000);
    }

    return CD3DApplication::Create(instance);
}

bool IsPlayerExecutableName(const std::string& fileName)
{
    std::string name = fileName;
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // plain char can give for letters outside ASCII.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name == PlayerExecutableName || name == std::string(PlayerExecutableName) + ".exe";
}

// Goes by the executable name alone, so a player running in the other mode is ended as well.
// Processes that cannot be opened are passed over without a message.
void TerminateOtherPlayers()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    if (snapshot == INVALID_HANDLE_VALUE || !snapshot)
        return;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32 entry {};
    // Process32First fails unless the structure size is filled in.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        // Without the comparison with its own id, the player would end itself, as its name matches
        // too.
        if (entry.th32ProcessID == self || !IsPlayerExecutableName(entry.szExeFile))
            continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
            TerminateProcess(process, 9);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
}

// Finds this process and Explorer in one pass over the process list, in whichever order they
// appear. The first one found is remembered, and the second is compared with it.
bool IsParentExplorer()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE || !snapshot)
        return false;
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    DWORD explorer = 0;
    bool result = false;
    PROCESSENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            // If Explorer with id 400 came first, it is compared with this process's parent id
            // here. If this process came first, its parent id is kept and the check happens when
            // Explorer turns up.
            if (explorer) {
                result = explorer == entry.th32ParentProcessID;
                break;
            }
            parent = entry.th32ParentProcessID;
        }
        std::string name = entry.szExeFile;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (name == "explorer.exe") {
            if (parent) {
                result = entry.th32ProcessID == parent;
                break;
            }
            explorer = entry.th32ProcessID;
        }
    }
    CloseHandle(snapshot);
    return result;
}

// Collects the possible places in order of preference and returns the first path that exists, or
// an empty string. The order matters: a file beside the executable wins over one in the registered
// installation folder.
std::string CScreensaverApp::FindInstalledFile(const std::string& fileName)
{
    std::vector<std::string> candidates;
    const std::string executable = ExecutablePath(261);
    const size_t slash = executable.rfind('\\');
    // If the executable's path is unknown, the bare file name is used, which Windows resolves
    // against the current directory.
    candidates.push_back((slash == std::string::npos ? std::string() : executable.substr(0, slash + 1)) + fileName);

    std::string appPath;
    ReadRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "AppPath", appPath, true);
    if (!appPath.empty())
        candidates.push_back(appPath + "\\" + fileName);
    else {
        // The uninstall entries are consulted only when AppPath is empty, under the product title
        // with each of the two suffixes.
        const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
        for (const char* suffix : { "_is1", " and Animated Wallpaper_is1" }) {
            std::string location;
            ReadRegistryString(
                HKEY_LOCAL_MACHINE, uninstall + m_strScreensaverTitle + suffix, "InstallLocation", location, false);
            if (!location.empty())
                candidates.push_back(location + "\\" + fileName);
        }
    }

    char programFiles[MAX_PATH] {};
    if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE))
        candidates.push_back(std::string(programFiles) + "\\" + m_strLowerCaseName + "\\" + fileName);

    char current[2048] {};
    const DWORD length = GetCurrentDirectoryA(sizeof current, current);
    if (length && length < sizeof current)
        candidates.push_back(std::string(current) + "\\" + fileName);

    for (const std::string& candidate : candidates) {
        // This asks only whether the path exists; a folder with that name would count too.
        if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return std::string();
}

// Returns the folder with its trailing backslash: C:\Apps\simple.sss gives C:\Apps\. If the file
// is nowhere to be found, a second process shows the message and this one ends.
std::string CScreensaverApp::FindScenePackFolder()
{
    const std::string path = FindInstalledFile(m_strLowerCaseName + ".sss");
    if (!path.empty()) {
        const size_t slash = path.rfind('\\');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    LogMessage(&g_Log, "ERROR: Can't find external SSS file\n");
    const std::string executable = ExecutablePath(260);
    if (executable.empty())
        return std::string();
    g_Log.Close();
    // Started with /SHOWNORES, the new process shows its message box in Create and exits. No wait
    // is needed, as this process ends right away.
    if (StartProcess("\"" + executable + "\" /SHOWNORES", 0))
        ExitProcessNow(1);
    return std::string();
}

// ---------------------------------------------------------------------------
// Run and shutdown

int CScreensaverApp::Run()
{
    const int result = CD3DApplication::Run();

    if (m_bWallpaperMode && m_bRenderToDesktop) {
        WriteAutorunValue();
        RemoveTrayIcon();
        // The user's desktop is restored before the renderers are released, because restoring is
        // still done by the desktop renderer. As a child of the desktop, the window needs none of
        // this.
        if (!m_bChildOfDesktop && m_pDesktopRenderer && m_pDesktopRenderer->IsInitialized()) {
            m_pDesktopRenderer->RestoreUserDesktop();
            m_pDesktopRenderer->ReleaseRenderers();
            // Composition is switched on only if it is found off, so the desktop is not left
            // without it.
            BOOL composition = FALSE;
            if (!(SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition))
                DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
        }
    }

    if (m_bOpenSettingsOnExit) {
        const std::string path = SettingsProgramPath();
        LogMessage(&g_Log, "Opening settings window: %s ... ", path.c_str());
        // Quoted, so that a path with blanks reaches the new process whole.
        if (StartProcess("\"" + path + "\"", 60000))
            LogMessage(&g_Log, "succeeded\n");
        else {
            LogMessage(&g_Log, "failed (%u)\n", unsigned(GetLastError()));
            char windows[260] {};
            GetWindowsDirectoryA(windows, sizeof windows);
            // If the settings program does not start, the product's HTML page in the Windows
            // directory is opened instead.
            OpenDocument(std::string(windows) + "\\" + m_strScreensaverTitle + ".html");
        }
    }
    return result;
}

// For the title Simple 3D Screensaver this prefers Simple_3D_Screensaver.scr, but only if drive C
// is NTFS and that file exists. Otherwise the name with blanks is returned without checking that
// it exists.
std::string CScreensaverApp::SettingsProgramPath()
{
    char fileSystem[2048] {};
    bool ntfs = false;
    if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem)) {
        std::string upper = fileSystem;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        ntfs = upper == "NTFS";
    }
    const std::string plain = m_strScreensaverTitle + ".scr";
    std::string underscored = plain;
    std::replace(underscored.begin(), underscored.end(), ' ', '_');
    const std::string folder = SystemFolder();
    std::string path = folder + "\\" + underscored;
    if (!(ntfs && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES))
        path = folder + "\\" + plain;
    return path;
}

// Tears down in order of dependence: music stops first, the scene and sounds go before
// DirectSound, and the buffer and effect managers come after the objects that use them. Pointers
// and handles are set to null, so the destructor can run afterwards.
HRESULT CScreensaverApp::DeleteDeviceObjects()
{
    if (m_pMusicPlayer)
        ScreensaverSeams::StopMusicPlayer(m_pMusicPlayer);

    const double elapsed = m_AppTimer.GetTime() - double(m_fFirstFrameTime);
    // The elapsed time is tested because it is the divisor. For example, 1500 frames in 60 seconds
    // are logged as 25.0.
    if (m_nFrameCount >= 1 && elapsed > 0.0) {
        LogMessage(&g_Log, "\n");
        LogMessage(&g_Log, "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n", double(m_nFrameCount) / elapsed,
            double(m_fMinFPS), double(m_fMaxFPS));
        LogMessage(&g_Log, "\n");
    }

    // Written back only if changed during the run, so an untouched setting leaves the registry as
    // it was. The text has the form 2: 1 for on and 2: 0 for off.
    if (m_bShowFPSChanged)
        WriteRegistryString(
            HKEY_LOCAL_MACHINE, GetProductKey(), "ShowFPS", FormatString("2: %u", m_bShowFPS ? 1u : 0u), true);
    if (m_bWidescreenChanged)
        WriteRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "WidescreenMode",
            FormatString("2: %u", m_bWidescreenEmulation ? 1u : 0u), true);

    LogMessage(&g_Log, "Deleting resources...\n");
    ReservedHook56();

    LogMessage(&g_Log, "Delete m_pMainScene\n");
    if (m_pMainScene)
        ScreensaverSeams::DeleteScene(m_pMainScene);
    m_pMainScene = nullptr;

    LogMessage(&g_Log, "Delete sounds\n");
    // Sounds are released while DirectSound still exists, since their buffers belong to it.
    ReleaseSounds();

    LogMessage(&g_Log, "Releasing DirectSound\n");
    ScreensaverSeams::ReleaseDirectSound();

    // The last loading frame goes with the device, also when no fade used it.
    delete m_pSplash;
    m_pSplash = nullptr;
    if (m_Loading.logo) {
        m_Loading.logo->Release();
        m_Loading.logo = nullptr;
    }

    LogMessage(&g_Log, "Releasing managers\n");
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    ScreensaverSeams::DestroyEffectManager();
    // Asks only for an existing instance, so that shutting down does not create a manager just to
    // empty it.
    if (CDeviceStateManager* states = CDeviceStateManager::GetInstanceIfCreated())
        states->ReleaseAllDeviceObjects();
    LogMessage(&g_Log, "Deleting resources completed\n");

    m_strWindowCaption.clear();
    // The title pointed into the string just cleared, so it is moved to a constant empty text.
    m_pszTitle = "";

    // The instance mutex is not in this list on purpose of order: it stays held until the
    // destructor, so another player cannot take the name while this one is still closing.
    for (HANDLE* handle : { &m_hQuitEvent, &m_hPauseEvent, &m_hDesktopKeyEvent }) {
        if (*handle)
            CloseHandle(*handle);
        *handle = nullptr;
    }
    if (m_hDesktopKey)
        RegCloseKey(m_hDesktopKey);
    m_hDesktopKey = nullptr;
    return S_OK;
}

// Stops activity at once but leaves the closing to MsgProc, which handles the posted WM_CLOSE from
// the message loop.
void CScreensaverApp::EndSaver()
{
    m_bAppActive = 0;
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
}

// Polls the named events between frames. The quit event counts in both modes and is checked on
// each call; the pause and resume logic that follows is for the wallpaper alone.
void CScreensaverApp::OnIdle()
{
    if (m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0)
        EndSaver();
    if (!m_bWallpaperMode)
        return;

    // A starting screen saver pauses the wallpaper; it resumes once the
    // screen saver's mutex is gone. Checked at most once a second.
    const DWORD now = IdleClockMilliseconds();
    if (!m_bWallpaperCheckTimeSet) {
        m_bWallpaperCheckTimeSet = true;
        m_dwWallpaperCheckTime = now;
    }
    // The unsigned difference stays correct when the millisecond counter wraps around: from
    // 4294967000 to 1000 it gives 1296, which is more than 1000, so the check runs.
    if (now - m_dwWallpaperCheckTime <= 1000)
        return;

    // Only a pause made below is undone here. If the wallpaper is inactive for another reason,
    // such as the monitor being off, m_bPausedByScreensaver is false and nothing is resumed.
    if (m_bPausedByScreensaver && !m_bAppActive) {
        // The handle is closed at once, because an open one would itself keep the mutex name alive
        // and the screen saver would seem to run forever.
        if (HANDLE running = OpenMutexA(SYNCHRONIZE, TRUE, GetModeInstanceNames(false).mutexName.c_str()))
            CloseHandle(running);
        else {
            // The screen saver has gone: drawing and sound carry on; the
            // window and the desktop were not touched by the pause.
            m_AppTimer.SetTime(float(m_AppTimer.GetTime()));
            m_bAppActive = 1;
            // The mute calls are toggles, so they may only be reversed if the pause made them.
            // Without the flag, sound that was never muted would be switched off here.
            if (m_bSoundReady && IsSoundsInWallpaper() && m_bSoundsMutedByWallpaper) {
                ScreensaverSeams::ToggleSoundObjectsMute();
                m_bSoundsMutedByWallpaper = false;
            }
            if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicMutedByWallpaper) {
                ScreensaverSeams::ToggleMusicMute(m_pMusicPlayer);
                m_bMusicMutedByWallpaper = false;
            }
            m_bPausedByScreensaver = false;
        }
    }
    // The wait stands before the test of m_bAppActive, so a signal that arrives while the
    // wallpaper is already inactive is consumed and does not cause a pause later.
    if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bAppActive) {
        m_bAppActive = 0;
        if (m_bSoundReady && IsSoundsInWallpaper()) {
            ScreensaverSeams::ToggleSoundObjectsMute();
            m_bSoundsMutedByWallpaper = true;
        }
        if (m_pMusicPlayer && IsMusicInWallpaper()) {
            ScreensaverSeams::ToggleMusicMute(m_pMusicPlayer);
            m_bMusicMutedByWallpaper = true;
        }
        m_bPausedByScreensaver = true;
    }
    // The clock is read again, so the next interval counts from the end of this check and not from
    // its start.
    m_dwWallpaperCheckTime = IdleClockMilliseconds();
}

// Every tuning change passes here first; the product class listens.
void CScreensaverApp::OnValueChanged(const std::string&, float) { }
