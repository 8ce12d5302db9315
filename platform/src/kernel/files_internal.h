// Shared by the file and folder functions.
#pragma once

#include <windows.h>

#include <sys/stat.h>

#include <string>

namespace platform::kernel {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
FILETIME ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(const FILETIME& ft);

// Windows attributes of a file: DIRECTORY, READONLY when we may not write it,
// HIDDEN for dot files, NORMAL when nothing else applies.
DWORD AttributesOf(const std::string& name, const struct stat& st, const std::string& path);

// Sets the last error from errno after an operation on `path`: a missing
// file is ERROR_FILE_NOT_FOUND, a missing folder on the way
// ERROR_PATH_NOT_FOUND.
void SetErrorForPath(int err, const std::string& path);

// Copies `text` into a caller's buffer the way the folder functions do:
// returns the length without terminator, or, when it does not fit, the size
// needed including the terminator and leaves the buffer alone.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size);

} // namespace platform::kernel
