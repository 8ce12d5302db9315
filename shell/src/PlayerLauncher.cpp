#include "PlayerLauncher.h"

#include <windows.h>
#include <shlobj.h>

#include "ShellConstants.h"

#include "Engine/Localization.h"
#include "Engine/Log.h"
#include "Engine/WinHelpers.h"

namespace {

std::string ReadInstallValue(const char* subKey, const char* valueName, bool use64BitView)
{
    std::string text;
    ReadRegistryString(HKEY_LOCAL_MACHINE, subKey, valueName, text, use64BitView);
    return text;
}

const std::string InstallKey = std::string(SHELL_UNINSTALL_KEY) + SHELL_PRODUCT_NAME + "_is1";
const std::string WallpaperInstallKey
    = std::string(SHELL_UNINSTALL_KEY) + SHELL_PRODUCT_NAME + " and Animated Wallpaper_is1";

// The program's own path, however long: cut at the end of a buffer, it
// would name a folder above the program's. Empty when it cannot be told.
std::string ProgramPath()
{
    constexpr DWORD kLongestPath = 32768;
    for (DWORD size = MAX_PATH + 1; size <= kLongestPath; size *= 2) {
        std::string path(size, '\0');
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), size);
        if (length == 0)
            return std::string();
        if (length < size) {
            path.resize(length);
            return path;
        }
    }
    return std::string();
}

} // namespace

std::string GetDirectoryOfPath(const std::string& path)
{
    // Windows takes '/' as a separator too, and this system's own paths use it.
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> InstalledFileCandidates(const std::string& name)
{
    std::vector<std::string> candidates;

    const std::string program = ProgramPath();
    if (!program.empty())
        candidates.push_back(GetDirectoryOfPath(program) + name);

    const std::string appPath = ReadInstallValue(SHELL_PRODUCT_KEY, "AppPath", true);
    if (!appPath.empty())
        candidates.push_back(appPath + "\\" + name);
    const std::string location = ReadInstallValue(InstallKey.c_str(), "InstallLocation", false);
    if (!location.empty())
        candidates.push_back(location + "\\" + name);
    const std::string wallpaperLocation = ReadInstallValue(WallpaperInstallKey.c_str(), "InstallLocation", false);
    if (!wallpaperLocation.empty())
        candidates.push_back(wallpaperLocation + "\\" + name);

    char programFiles[MAX_PATH] = {};
    if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE))
        candidates.push_back(std::string(programFiles) + "\\" + SHELL_PRODUCT_NAME + "\\" + name);

    // Never the working folder: the shell is started from wherever its
    // caller stands, among files from outside, and it finds its player
    // beside itself by its own absolute path.
    return candidates;
}

std::string FindInstalledFile(const std::string& name)
{
    for (const std::string& candidate : InstalledFileCandidates(name))
        if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return candidate;
    return std::string();
}

std::string PlayerWorkingFolder(const std::string& playerPath)
{
    std::string folder = ReadInstallValue(SHELL_PRODUCT_KEY, "AppPath", true);
    if (folder.empty())
        folder = ReadInstallValue(InstallKey.c_str(), "InstallLocation", true);
    if (folder.empty())
        folder = GetDirectoryOfPath(playerPath);
    return folder;
}

int RunScreenSaver()
{
    const std::string path = FindInstalledFile(SHELL_PLAYER_FILE_NAME);
    if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        MessageBoxA(nullptr, Translate("Can't find the main file! Please reinstall screensaver.").c_str(),
            Translate("Error!").c_str(), MB_ICONERROR);
        return 1;
    }
    const std::string folder = PlayerWorkingFolder(path);

    // Quoted, so that a path with blanks reaches the player as one argument.
    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
            folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        const DWORD error = GetLastError();
        const std::string text = FormatString(
            Translate("Can't start the screensaver! Error code: %u. Please try to restart your computer.").c_str(),
            static_cast<unsigned>(error));
        MessageBoxA(nullptr, text.c_str(), Translate("Error!").c_str(), MB_ICONERROR);
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
