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
// Fails with HRESULT_FROM_WIN32 of the registry's error, or E_FAIL when the
// key cannot be made.
HRESULT WriteRegistryString(
    HKEY root, const std::string& subKey, const std::string& valueName, const std::string& text, bool use64BitView);
bool IsUserAdmin();

class CpuSpeed {
public:
    CpuSpeed();
    int m_iMHz = -1;
};

uint64_t MeasureTscCycles(void (*function)(int));
void BusyWaitMilliseconds(int milliseconds);
void BusyWaitOverhead(int milliseconds);
