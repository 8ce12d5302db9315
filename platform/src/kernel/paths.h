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
// Lookup (on the file system): the path first loses its "." and ".." by the
// text (NormalizePath). Windows names ignore case, Linux names do not.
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
// Whether a text could be a Windows path at all: none holds '"', '<', '>',
// '|' or a control character. A command line handed on as a file name (a
// quoted program path and its switch, "C:\dir\player" /w) is none: mapped
// as a path, it is a relative Linux name below the current folder, where
// files from outside lie.
bool CanBeWindowsPath(const std::string& text);

// The other way, for every path the layer hands to a program (module file
// names, current, temporary and special folders, full path names, the
// program name of the command line): the Windows form that ToLinuxPath maps
// back. An absolute path gets drive C: ("/a/b" is "C:\a\b", "/" is "C:\"),
// a relative one keeps its components; '/' becomes '\', and a trailing
// separator stays.
std::string ToWindowsPath(const std::string& linuxPath);

std::string ResolveExisting(const std::string& linuxPath);
std::string ResolveForCreate(const std::string& linuxPath);

// The folder where this platform keeps the logs that Windows programs write
// into their system folder: $XDG_STATE_HOME/aerolume, by default
// ~/.local/state/aerolume (a relative XDG_STATE_HOME is ignored, as the XDG
// rules say).
std::string LogFolder();

// Logs written directly into the install folder. The Windows programs put
// their log into the system folder, which on this platform is the install
// folder, and that folder is not writable for users on Linux. A file directly
// in the install folder whose name ends in ".log" (any case) therefore lives
// in LogFolder() instead, under the same name. The rule is no wider than
// that: other files of the install folder (content, libraries, the tuning
// files a developer saves next to the program) and logs anywhere else,
// such as a folder the administrator chose, stay where the program put
// them. Reads take the same turn as writes, so that a program finds the log
// it wrote (an error report attaches it). `linuxPath` is a path from
// ToLinuxPath after the lookup; with `create` the log folder is made when
// missing. Any other path comes back unchanged.
std::string RedirectInstallLog(const std::string& linuxPath, bool create);

// ToLinuxPath, the lookup and the log redirection: the Linux path that a
// Windows program means when it opens (OpenPath) or creates (CreatePath) a
// file.
std::string OpenPath(const char* windowsPath);
std::string CreatePath(const char* windowsPath);

// Windows wildcard matching without regard to case: '*' is any run, '?' any
// one character, and a pattern ending in ".*" also matches names without a
// dot ("*.*" matches everything).
bool MatchesWildcard(const std::string& pattern, const std::string& name);

// `text` with its ASCII letters in lower case.
std::string LowerCase(std::string text);

// Lexical normalisation, as Windows takes a name before any file system sees
// it: ".", ".." and repeated separators are removed by the text alone ("a/b/
// ../c" is "a/c" whether or not b exists; "/.." stays "/"). A relative path
// keeps its leading ".." (they climb above the current folder) and is "."
// when nothing else is left; a trailing separator stays. Every look-up
// (ResolveExisting, ResolveForCreate) takes its path so.
std::string NormalizePath(const std::string& path);

// NormalizePath of a path taken as absolute ("x" is "/x").
std::string NormalizeAbsolute(const std::string& path);

} // namespace platform::kernel
