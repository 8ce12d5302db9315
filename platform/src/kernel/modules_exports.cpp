// The exports of the built-in system modules. Most are implemented by other
// parts of the platform, so they are referenced weakly: an export whose
// function is not linked into the program reads as null and GetProcAddress
// reports it missing, as Windows does for a function an older DLL lacks.
// This file includes no Windows header so that the plain declarations below
// do not clash with the real prototypes.
//
// A weak reference does not pull an object out of the static platform
// library: a function that the program reaches only through GetProcAddress
// must also be referenced by something else the program links, or GetProcAddress
// reports it missing and the caller's fallback runs.
#include "kernel/modules_exports.h"

#define WEAK extern "C" __attribute__((weak)) void

// kernel32
WEAK IsWow64Process();
WEAK GetNativeSystemInfo();
WEAK GetSystemInfo();
WEAK GetProductInfo();
WEAK SetSystemPowerState();
WEAK GetDevicePowerState();
WEAK GetVersionExA();
WEAK GlobalMemoryStatusEx();
WEAK LoadLibraryA();
WEAK LoadLibraryW();
WEAK LoadLibraryExA();
WEAK FreeLibrary();
WEAK GetProcAddress();
WEAK GetModuleHandleA();
WEAK GetModuleFileNameA();
WEAK CreateFileA();
WEAK CloseHandle();
WEAK GetLastError();
WEAK SetLastError();
WEAK GetTickCount();
WEAK QueryPerformanceCounter();
WEAK QueryPerformanceFrequency();
WEAK GetCurrentProcess();
WEAK GetCurrentProcessId();
WEAK GetCurrentThreadId();
WEAK Sleep();
// ntdll
WEAK RtlGetVersion();
// user32
WEAK SetProcessDPIAware();
WEAK GetSystemMetrics();
WEAK MessageBoxA();
// dwmapi
WEAK DwmEnableComposition();
WEAK DwmIsCompositionEnabled();
// ddraw: referenced strongly, because programs reach these only through
// GetProcAddress and nothing else would link them.
WEAK DirectDrawCreate();
extern "C" void DirectDrawCreateEx();
extern "C" void DirectDrawEnumerateExA();
// dbghelp
WEAK MiniDumpWriteDump();
// mpr
WEAK PwdChangePasswordA();
// powrprof
WEAK CallNtPowerInformation();
WEAK GetCurrentPowerPolicies();
WEAK GetPwrCapabilities();
WEAK SetSuspendState();
// shell32
WEAK SHGetSpecialFolderPathA();
WEAK SHGetFolderPathA();
WEAK ShellExecuteA();
WEAK Shell_NotifyIconA();
// ole32
WEAK CoInitialize();
WEAK CoInitializeEx();
WEAK CoUninitialize();
WEAK CoCreateInstance();
WEAK CoCreateGuid();
WEAK CoSetProxyBlanket();
// oleaut32
WEAK SysAllocString();
WEAK SysFreeString();
WEAK VariantInit();
WEAK VariantClear();
// advapi32
WEAK RegOpenKeyExA();
WEAK RegCreateKeyExA();
WEAK RegQueryValueExA();
WEAK RegSetValueExA();
WEAK RegCloseKey();
WEAK RegFlushKey();
WEAK AllocateAndInitializeSid();
WEAK CheckTokenMembership();
WEAK FreeSid();
// version
WEAK GetFileVersionInfoSizeA();
WEAK GetFileVersionInfoA();
WEAK VerQueryValueA();
// winmm
WEAK timeGetTime();
WEAK timeBeginPeriod();
WEAK timeEndPeriod();
// d3d9, dsound, dinput8
WEAK Direct3DCreate9();
WEAK DirectSoundCreate8();
WEAK DirectInput8Create();

namespace platform::kernel {

#define EXPORT(module, name)                                                                                           \
    {                                                                                                                  \
        module, #name, name, 0                                                                                         \
    }
#define EXPORT_ORDINAL(module, name, ordinal)                                                                          \
    {                                                                                                                  \
        module, #name, name, ordinal                                                                                   \
    }

const BuiltinExport kBuiltinExports[] = {
    EXPORT("kernel32", IsWow64Process),
    EXPORT("kernel32", GetNativeSystemInfo),
    EXPORT("kernel32", GetSystemInfo),
    EXPORT("kernel32", GetProductInfo),
    EXPORT("kernel32", SetSystemPowerState),
    EXPORT("kernel32", GetDevicePowerState),
    EXPORT("kernel32", GetVersionExA),
    EXPORT("kernel32", GlobalMemoryStatusEx),
    EXPORT("kernel32", LoadLibraryA),
    EXPORT("kernel32", LoadLibraryW),
    EXPORT("kernel32", LoadLibraryExA),
    EXPORT("kernel32", FreeLibrary),
    EXPORT("kernel32", GetProcAddress),
    EXPORT("kernel32", GetModuleHandleA),
    EXPORT("kernel32", GetModuleFileNameA),
    EXPORT("kernel32", CreateFileA),
    EXPORT("kernel32", CloseHandle),
    EXPORT("kernel32", GetLastError),
    EXPORT("kernel32", SetLastError),
    EXPORT("kernel32", GetTickCount),
    EXPORT("kernel32", QueryPerformanceCounter),
    EXPORT("kernel32", QueryPerformanceFrequency),
    EXPORT("kernel32", GetCurrentProcess),
    EXPORT("kernel32", GetCurrentProcessId),
    EXPORT("kernel32", GetCurrentThreadId),
    EXPORT("kernel32", Sleep),
    EXPORT("ntdll", RtlGetVersion),
    EXPORT("user32", SetProcessDPIAware),
    EXPORT("user32", GetSystemMetrics),
    EXPORT("user32", MessageBoxA),
    EXPORT_ORDINAL("dwmapi", DwmEnableComposition, 102),
    EXPORT("dwmapi", DwmIsCompositionEnabled),
    EXPORT("ddraw", DirectDrawCreate),
    EXPORT("ddraw", DirectDrawCreateEx),
    EXPORT("ddraw", DirectDrawEnumerateExA),
    EXPORT("dbghelp", MiniDumpWriteDump),
    EXPORT("mpr", PwdChangePasswordA),
    EXPORT("powrprof", CallNtPowerInformation),
    EXPORT("powrprof", GetCurrentPowerPolicies),
    EXPORT("powrprof", GetPwrCapabilities),
    EXPORT("powrprof", SetSuspendState),
    EXPORT("shell32", SHGetSpecialFolderPathA),
    EXPORT("shell32", SHGetFolderPathA),
    EXPORT("shell32", ShellExecuteA),
    EXPORT("shell32", Shell_NotifyIconA),
    EXPORT("ole32", CoInitialize),
    EXPORT("ole32", CoInitializeEx),
    EXPORT("ole32", CoUninitialize),
    EXPORT("ole32", CoCreateInstance),
    EXPORT("ole32", CoCreateGuid),
    EXPORT("ole32", CoSetProxyBlanket),
    EXPORT("oleaut32", SysAllocString),
    EXPORT("oleaut32", SysFreeString),
    EXPORT("oleaut32", VariantInit),
    EXPORT("oleaut32", VariantClear),
    EXPORT("advapi32", RegOpenKeyExA),
    EXPORT("advapi32", RegCreateKeyExA),
    EXPORT("advapi32", RegQueryValueExA),
    EXPORT("advapi32", RegSetValueExA),
    EXPORT("advapi32", RegCloseKey),
    EXPORT("advapi32", RegFlushKey),
    EXPORT("advapi32", AllocateAndInitializeSid),
    EXPORT("advapi32", CheckTokenMembership),
    EXPORT("advapi32", FreeSid),
    EXPORT("version", GetFileVersionInfoSizeA),
    EXPORT("version", GetFileVersionInfoA),
    EXPORT("version", VerQueryValueA),
    EXPORT("winmm", timeGetTime),
    EXPORT("winmm", timeBeginPeriod),
    EXPORT("winmm", timeEndPeriod),
    EXPORT("d3d9", Direct3DCreate9),
    EXPORT("dsound", DirectSoundCreate8),
    EXPORT("dinput8", DirectInput8Create),
};
const size_t kBuiltinExportCount = sizeof(kBuiltinExports) / sizeof(kBuiltinExports[0]);

// Every built-in module, including those with no export linked yet.
const char* const kBuiltinModules[] = { "kernel32", "ntdll", "user32", "gdi32", "dwmapi", "ddraw", "dbghelp", "mpr",
    "powrprof", "shell32", "ole32", "oleaut32", "advapi32", "version", "winmm", "d3d9", "d3dx9_43", "dsound", "dinput8",
    "wininet", "urlmon", "comctl32", "comdlg32", "shlwapi", "wbemuuid" };
const size_t kBuiltinModuleCount = sizeof(kBuiltinModules) / sizeof(kBuiltinModules[0]);

} // namespace platform::kernel
