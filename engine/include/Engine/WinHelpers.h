// Registry values, the processor clock and administrative rights.
#pragma once

#include <cstdint>
#include <string>

#include <minwindef.h>
#include <winerror.h>

bool IsWow64();
HRESULT ReadRegistryDword(const std::string& subKey, const std::string& valueName, DWORD* out);
HRESULT ReadRegistryString(
    HKEY root, const std::string& subKey, const std::string& valueName, std::string& out, bool use64BitView);
HRESULT WriteRegistryString(
    HKEY root, const std::string& subKey, const std::string& valueName, const std::string& text, bool use64BitView);

// The play list the settings keep as one text, an entry a line: each line is
// looked for on disk when it is read, so a list is read up to this many.
constexpr size_t kMaxPlayListLines = 131072;

// A text value as ReadRegistryString reads it, up to its first `most` lines
// (each ended by '\n'); what follows is dropped with a log line naming the
// value.
HRESULT ReadRegistryLines(HKEY root, const std::string& subKey, const std::string& valueName, std::string& out,
    bool use64BitView, size_t most);
bool IsUserAdmin();

class CpuSpeed {
public:
    CpuSpeed();
    int m_iMHz = -1;
};

uint64_t MeasureTscCycles(void (*function)(int));
void BusyWaitMilliseconds(int milliseconds);
void BusyWaitOverhead(int milliseconds);
