// The few operating-system services the engine foundation needs, in one
// place, each calling the platform layer's Windows function of the same name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <minwindef.h>
#include <minwinbase.h>

namespace Platform {

// ---- time ----
void GetLocalTime(SYSTEMTIME* time);
bool QueryPerformanceFrequency(int64_t* frequency);
bool QueryPerformanceCounter(int64_t* count);
DWORD TimeGetTime();
UINT TimerMinimumPeriod();
void TimeBeginPeriod(UINT period);
void TimeEndPeriod(UINT period);
bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime);
bool FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time);
// The processor time the calling thread has used, in 100 ns units (0 when
// it cannot be told).
uint64_t ThreadProcessorTime();

// ---- files ----
std::string GetFullPath(const char* path);
bool FileExists(const char* path);
// Deletes a file; false when it is missing or may not be deleted.
bool RemoveFile(const char* path);
// Renames a file, replacing any file of the new name.
bool MoveFileReplacing(const char* from, const char* to);
// The last write time in seconds since 1970; false when the file is missing.
bool GetModificationTime(const char* path, int64_t* seconds);
// Lists a folder the way FindFirstFileA/FindNextFileA do, "." and ".."
// included, stopping once it has more than `most` names; false when the
// folder cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& names, size_t most);

// ---- resources of the program's own module (module null) or another ----
struct ResourceBytes {
    const unsigned char* data = nullptr;
    size_t size = 0;
};
// name is either a text or MAKEINTRESOURCE-style numeric id (nameId >= 0).
bool FindResourceBytes(
    HMODULE module, const char* name, int nameId, const char* type, int typeId, ResourceBytes& bytes);
// Every resource name of every type; numeric ids as their decimal number.
bool ListResourceNames(HMODULE module, std::vector<std::string>& names);

// ---- keyboard ----
bool IsKeyHeld(int virtualKey);

// ---- code pages (0 = the ANSI code page) ----
bool ConvertCodePage(const std::string& text, UINT fromCodePage, UINT toCodePage, std::string& out);

} // namespace Platform
