// The run mode: find the installed saver_player, start it in its folder and
// wait for it.
#pragma once

#include <string>
#include <vector>

// The places where the player may be, in the order they are tried (own
// folder, AppPath, the two uninstall entries, Program Files); a place whose
// registry value is missing is left out. The working folder is never one.
std::vector<std::string> InstalledFileCandidates(const std::string& name);

// The first candidate that exists, or an empty text.
std::string FindInstalledFile(const std::string& name);

// The path up to and including its last backslash; empty without one.
std::string GetDirectoryOfPath(const std::string& path);

// The folder the player starts in: AppPath, else InstallLocation, else the
// folder of the found path.
std::string PlayerWorkingFolder(const std::string& playerPath);

// Finds, starts and waits for the player. Returns the process exit code: 0,
// or 1 when the player was not found or could not be started.
int RunScreenSaver();
