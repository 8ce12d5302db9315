// The system-information report written into the log at start: date, the
// processor, Windows version and edition, rights and screen-saver settings,
// and the Direct3D adapter, capability and format lines.
#pragma once

#include <string>

#include <d3d9.h>

class CLog;

// The facts the Windows version text is built from.
struct WindowsVersionFacts {
    DWORD platformId = 2; // VER_PLATFORM_WIN32_NT
    DWORD major = 0, minor = 0, build = 0;
    BYTE productType = 1; // VER_NT_WORKSTATION
    WORD suiteMask = 0;
    std::string servicePack;
    WORD architecture = 9; // PROCESSOR_ARCHITECTURE_AMD64
    DWORD productInfo = 0; // GetProductInfo's product type
    int serverR2 = 0; // GetSystemMetrics(SM_SERVERR2)
};

// Returns 0 when the system is not Windows NT 5.0 or later, else 1 with the
// text in buffer (256 characters).
int BuildWindowsVersionName(const WindowsVersionFacts& facts, char* buffer);
int GetWindowsVersionName(char* buffer);
std::string GetWindowsVersionString();

// The processor lines, from a CPUID of (leaf, registers EAX EBX ECX EDX).
using CpuidFunction = void (*)(int registers[4], int leaf);
std::string BuildCpuLines(CpuidFunction cpuid);

// The true Windows version as ntdll's RtlGetVersion reports it, whatever the
// compatibility settings; the service-pack text keeps the low byte of each
// UTF-16 character. False when the library or the function is missing.
struct RtlVersionRecord {
    DWORD size = 0, major = 0, minor = 0, build = 0, platform = 0;
    char servicePack[128] = {};
};
bool GetRtlVersion(RtlVersionRecord* version);

void LogSystemInfo();

const char* GetD3DFormatName(D3DFORMAT format);
// The adapter lines; videoMemoryBytes is the framework's video-memory figure.
void LogAdapterIdentifierLines(
    CLog* log, const D3DADAPTER_IDENTIFIER9& identifier, unsigned long long videoMemoryBytes);
void LogDeviceCapsLines(CLog* log, const D3DCAPS9& caps);
bool IsTextureFormatSupported(IDirect3D9* d3d, D3DFORMAT adapterFormat, DWORD usage, D3DFORMAT format);
bool IsDepthFormatSupported(IDirect3D9* d3d, D3DFORMAT adapterFormat, D3DFORMAT format);
int LogTextureFormatLines(CLog* log, IDirect3D9* d3d, DWORD usage, D3DFORMAT adapterFormat);
int LogDepthFormatLines(CLog* log, IDirect3D9* d3d, D3DFORMAT adapterFormat);
