// The one place where a Windows path becomes a Linux path.
//
// Mapping (syntactic, ToLinuxPath):
//   - '\' and '/' both separate components; runs of separators collapse.
//   - A drive prefix names the root of the Linux file system: "C:\x" and
//     "D:/x" are "/x", "C:" and "C:\" are "/". A drive-relative "C:x" is "x"
//     relative to the current folder.
//   - The Win32 namespaces "\\?\" (long paths) and "\\?\UNC\" are stripped to
//     the path they carry; device names "\\.\X" stay unmapped (IsDevicePath)
//     and open nothing, as on a machine without that device.
//   - Everything else, including relative paths, keeps its components.
//
// Lookup (on the file system): Windows names ignore case, Linux names do not.
// ResolveExisting keeps each component whose exact spelling exists and
// otherwise takes the entry of that folder that matches without regard to
// ASCII case (the first in byte order when several do). ResolveForCreate does
// the same for the folders and for an existing last component, but a new last
// component keeps the spelling given.
#pragma once

#include <string>

namespace platform::kernel {

std::string ToLinuxPath(const char* windowsPath);
bool IsDevicePath(const char* windowsPath);

std::string ResolveExisting(const std::string& linuxPath);
std::string ResolveForCreate(const std::string& linuxPath);

// ToLinuxPath then ResolveExisting / ResolveForCreate.
inline std::string OpenPath(const char* windowsPath)
{
    return ResolveExisting(ToLinuxPath(windowsPath));
}
inline std::string CreatePath(const char* windowsPath)
{
    return ResolveForCreate(ToLinuxPath(windowsPath));
}

// Windows wildcard matching without regard to case: '*' is any run, '?' any
// one character, and a pattern ending in ".*" also matches names without a
// dot ("*.*" matches everything).
bool MatchesWildcard(const std::string& pattern, const std::string& name);

// Lexical normalisation of an absolute path: ".", ".." and repeated
// separators are removed ("/.." stays "/").
std::string NormalizeAbsolute(const std::string& path);

} // namespace platform::kernel
