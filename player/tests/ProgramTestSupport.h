// What the program tests share: a private set of folders per case (registry,
// log, pictures, temporary files), the environment that points the child at
// them, and the registry values the tests set and read.
#pragma once

#include "ChildProcess.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace playertest {

// The product's registry key under HKEY_LOCAL_MACHINE.
constexpr const char* kProductKey = "Software\\Quorvex\\Aerolume Aircraft 3D Screensaver";
constexpr const char* kMakerKey = "Software\\Quorvex";

class PlayerFolders {
public:
    // Makes <base>/<name> afresh with its subfolders and points this process's
    // registry at the same folder as the child's, so the test can prepare
    // and read the values the program sees.
    PlayerFolders(const std::filesystem::path& base, const std::string& name)
        : root(base / name)
    {
        std::filesystem::remove_all(root);
        for (const char* sub : { "registry", "state", "config", "tmp", "pictures", "run" })
            std::filesystem::create_directories(root / sub);
        setenv("AEROLUME_REGISTRY", Registry().c_str(), 1);
    }

    std::string Registry() const { return (root / "registry").string(); }
    std::filesystem::path Pictures() const { return root / "pictures"; }
    // The program's working folder: the screenshots of the testing mode land
    // here, and the debug overlay's font is placed here as beside the program.
    std::filesystem::path Run() const { return root / "run"; }
    std::filesystem::path State() const { return root / "state"; }
    std::filesystem::path Root() const { return root; }

    std::map<std::string, std::string> Environment(bool headless) const
    {
        std::map<std::string, std::string> env {
            { "AEROLUME_REGISTRY", Registry() },
            { "XDG_STATE_HOME", State().string() },
            { "XDG_CONFIG_HOME", (root / "config").string() },
            { "XDG_PICTURES_DIR", Pictures().string() },
            { "TMPDIR", (root / "tmp").string() },
            { "MESA_SHADER_CACHE_DISABLE", "true" },
            { "SDL_AUDIODRIVER", "dummy" },
        };
        if (headless)
            env["SDL_VIDEODRIVER"] = "offscreen";
        return env;
    }

    // Copies the files the program expects beside itself into the working
    // folder.
    void PlaceProgramFiles(const std::filesystem::path& program) const
    {
        const auto font = program.parent_path() / "SmallFont.fnt";
        if (std::filesystem::exists(font))
            std::filesystem::copy_file(font, Run() / "SmallFont.fnt");
    }

private:
    std::filesystem::path root;
};

inline bool SetMakerValue(const char* name, const std::string& text)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const LONG rc
        = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// The maker's values every run of the tests needs: analytics off (no request
// may leave the machine) and the log in the case's own folders.
inline bool PrepareMakerKey(const PlayerFolders& folders)
{
    return SetMakerValue("DisableAnalytics", "1") && SetMakerValue("LogsRootDir", folders.State().string());
}

// Every log file under the case's folders, for failure messages.
inline std::string LogOf(const PlayerFolders& folders)
{
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folders.Root()))
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            std::ifstream in(entry.path(), std::ios::binary);
            text += entry.path().string() + ":\n"
                + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    return text;
}

// A value under the product key as text; false when it is missing.
inline bool ReadProductValue(const char* name, std::string* text, DWORD* type)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char buffer[512] {};
    DWORD size = sizeof buffer - 1;
    const LONG rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return false;
    text->assign(buffer, strnlen(buffer, size));
    return true;
}

// The product key's settings are stored as "<kind>: <value>"; kind 2 is a
// whole number.
inline bool SetProductNumber(const char* name, int value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const std::string text = "2: " + std::to_string(value);
    const LONG rc
        = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

inline std::vector<std::string> FilesIn(const std::filesystem::path& folder, const std::string& extension)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace playertest
