// The user's Run key as the desktop's autostart entries: each value under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run is also an
// XDG autostart entry, $XDG_CONFIG_HOME/autostart/<value name>.desktop, that
// runs its command line at log-in. An empty value, or one that is deleted,
// removes the entry. With a registry of its own (AEROLUME_REGISTRY) the
// entries go to the folder "autostart" beside that registry folder instead.
#pragma once

#include <string>
#include <vector>

namespace platform::registry {

// True for the Run key's path (its parts below the hive, any letter case).
bool IsRunKey(const std::vector<std::string>& parts);

// Writes (non-empty command line) or removes (empty) the value's entry;
// false when the entry could not be written or removed.
bool MirrorRunValue(const std::string& valueName, const std::string& commandLine);

// The entry's file name and its text for a command line (for tests).
std::string AutostartFileName(const std::string& valueName);
std::string AutostartEntryText(const std::string& valueName, const std::string& commandLine);

} // namespace platform::registry
