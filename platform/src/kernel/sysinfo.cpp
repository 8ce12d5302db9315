// Version, processor and memory information, and local memory blocks.
#include "kernel/handles.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <intrin.h>
#include <ntstatus.h>

namespace platform::kernel {

// We report Windows 10 (10.0). Its build number comes from the Linux kernel
// release so that it is stable on one machine and plausible everywhere:
// 19000 + 100 x major + minor (6.1 gives 19601), always a Windows 10 build
// (below 22000), with an empty service-pack text.
DWORD WindowsBuildNumber()
{
    // A failed uname or an unreadable release leaves both numbers at 0, which gives build 19000.
    utsname u {};
    unsigned major = 0, minor = 0;
    if (uname(&u) == 0)
        std::sscanf(u.release, "%u.%u", &major, &minor);
    // The caps keep the result in range: the highest possible build is 19000 + 900 + 99 = 19999,
    // and a minor above 99 cannot spill into the hundreds that stand for the major number.
    if (major > 9)
        major = 9;
    if (minor > 99)
        minor = 99;
    return 19000 + major * 100 + minor;
}

} // namespace platform::kernel

using namespace platform::kernel;

namespace {

// Shared by GetSystemInfo and GetNativeSystemInfo, so both give the same answer. The caller must
// pass a valid structure; there is no null check, and fields not set below stay zero.
void FillSystemInfo(LPSYSTEM_INFO info)
{
    std::memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwProcessorType = PROCESSOR_AMD_X8664;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    long page = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, so a result that is not positive is replaced by a usable
    // value, here and for the processor count.
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFF);
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = count > 0 ? static_cast<DWORD>(count) : 1;
    // One bit per processor: 8 processors give (1 << 8) - 1 = 0xFF. From 64 on the full mask is
    // used, because shifting a 64-bit value by 64 is undefined.
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64
        ? ~static_cast<DWORD_PTR>(0)
        : (static_cast<DWORD_PTR>(1) << info->dwNumberOfProcessors) - 1;
    info->dwAllocationGranularity = 65536;
    int regs[4] = {};
    // Leaf 0 returns the highest supported leaf in regs[0]; leaf 1, which holds the processor
    // signature, is read only if it exists.
    __cpuid(regs, 0);
    if (regs[0] >= 1) {
        __cpuid(regs, 1);
        // For example, signature 0x906EA gives family 6, model 0xE and stepping 0xA. The extended
        // model 9 then makes the model 0x9E, so the level is 6 and the revision 0x9E0A.
        unsigned family = (regs[0] >> 8) & 0xF, model = (regs[0] >> 4) & 0xF, stepping = regs[0] & 0xF;
        // The extended family counts only when the base field is full (0xF). This must come before
        // the model step, which tests the resulting family.
        if (family == 0xF)
            family += (regs[0] >> 20) & 0xFF;
        if (family >= 6)
            model += ((regs[0] >> 16) & 0xF) << 4;
        info->wProcessorLevel = static_cast<WORD>(family);
        info->wProcessorRevision = static_cast<WORD>((model << 8) | stepping);
    }
}

// Works on the ANSI, wide and extended structures alike, as it touches only fields they share. It
// leaves dwOSVersionInfoSize alone, because callers read it again afterwards to see whether the
// extended part is present.
template <class Info> void FillVersion(Info* info)
{
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = WindowsBuildNumber();
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
}

// Call this only when the caller's buffer is the extended structure: these fields lie past the end
// of the basic one.
template <class Info> void FillVersionEx(Info* info)
{
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    info->wProductType = VER_NT_WORKSTATION;
    info->wReserved = 0;
}

// The condition is the three-bit code from ConditionFor. Any code without a case fails the
// comparison, including 0, which means that no condition was set for that field.
bool Compare(DWORD actual, DWORD wanted, BYTE condition)
{
    switch (condition) {
    case VER_EQUAL:
        return actual == wanted;
    case VER_GREATER:
        return actual > wanted;
    case VER_GREATER_EQUAL:
        return actual >= wanted;
    case VER_LESS:
        return actual < wanted;
    case VER_LESS_EQUAL:
        return actual <= wanted;
    default:
        return false;
    }
}

// Reads back what VerSetConditionMask stored. The position of the highest set bit in type selects
// a three-bit slot: VER_BUILDNUMBER is 4, so the index is 2 and the condition is in bits 6 to 8.
BYTE ConditionFor(DWORDLONG mask, DWORD type)
{
    int index = 0;
    while (type > 1) {
        type >>= 1;
        ++index;
    }
    return static_cast<BYTE>((mask >> (index * 3)) & 7);
}

} // namespace

extern "C" void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo)
{
    FillSystemInfo(lpSystemInfo);
}
extern "C" void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo)
{
    FillSystemInfo(lpSystemInfo);
}

// The handle is ignored, since the answer is the same for every process. The return value only
// reports success; the answer itself goes through the pointer.
extern "C" BOOL WINAPI IsWow64Process(HANDLE, PBOOL Wow64Process)
{
    if (!Wow64Process) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *Wow64Process = FALSE;
    return TRUE;
}

extern "C" BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer)
{
    // The caller must set dwLength before the call; it shows which structure layout the buffer
    // has.
    if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::ifstream in("/proc/meminfo");
    std::string line;
    DWORDLONG total = 0, available = 0, free = 0, swapTotal = 0, swapFree = 0;
    bool haveAvailable = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        DWORDLONG kib = 0;
        // The first word keeps its colon, so the names compared below include it. Values are in
        // KiB and are converted to bytes.
        fields >> key >> kib;
        if (key == "MemTotal:")
            total = kib * 1024;
        else if (key == "MemAvailable:") {
            available = kib * 1024;
            haveAvailable = true;
        } else if (key == "MemFree:")
            free = kib * 1024;
        else if (key == "SwapTotal:")
            swapTotal = kib * 1024;
        else if (key == "SwapFree:")
            swapFree = kib * 1024;
    }
    // Also covers a /proc/meminfo that cannot be opened, as the loop then never runs. Past this
    // point total is safe to divide by.
    if (total == 0) {
        SetLastErrorValue(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (!haveAvailable)
        available = free;
    lpBuffer->ullTotalPhys = total;
    lpBuffer->ullAvailPhys = available;
    // Percentage in use, rounded down: 16 GiB in total with 4 GiB available gives 75.
    lpBuffer->dwMemoryLoad = static_cast<DWORD>((total - available) * 100 / total);
    lpBuffer->ullTotalPageFile = total + swapTotal;
    lpBuffer->ullAvailPageFile = available + swapFree;
    // Matches the address limits in FillSystemInfo: 0x7FFFFFFEFFFF - 0x10000 + 1 = 0x7FFFFFFE0000.
    lpBuffer->ullTotalVirtual = 0x7FFFFFFE0000ull; // the user part of the 47-bit address space
    lpBuffer->ullAvailVirtual = lpBuffer->ullTotalVirtual;
    lpBuffer->ullAvailExtendedVirtual = 0;
    return TRUE;
}

extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation)
{
    // The size field tells the basic structure from the extended one, and any other size is
    // refused before anything is written.
    if (!lpVersionInformation
        || (lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)
            && lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    FillVersion(lpVersionInformation);
    if (lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA))
        FillVersionEx(reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation));
    return TRUE;
}

// Same steps as GetVersionExA for the wide structures, but failure is reported in the returned
// status and the last error is left unchanged.
extern "C" NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation)
{
    if (!lpVersionInformation
        || (lpVersionInformation->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW)
            && lpVersionInformation->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOEXW)))
        return STATUS_INVALID_PARAMETER;
    FillVersion(lpVersionInformation);
    if (lpVersionInformation->dwOSVersionInfoSize == sizeof(RTL_OSVERSIONINFOEXW))
        FillVersionEx(reinterpret_cast<PRTL_OSVERSIONINFOEXW>(lpVersionInformation));
    return STATUS_SUCCESS;
}

extern "C" ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition)
{
    for (int index = 0; index < 8; ++index) {
        if (TypeMask & (1u << index)) {
            // Clears the slot first, so a later call for the same field replaces its condition
            // instead of mixing bits. VER_MAJORVERSION (bit 1) with VER_GREATER_EQUAL (3) stores 3
            // << 3 = 0x18.
            ConditionMask &= ~(static_cast<ULONGLONG>(7) << (index * 3));
            ConditionMask |= static_cast<ULONGLONG>(Condition & 7) << (index * 3);
        }
    }
    return ConditionMask;
}

// Major, minor and service-pack numbers compare as one version, the most
// significant part first, as Windows does.
extern "C" BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD dwTypeMask, DWORDLONG dwlConditionMask)
{
    if (!info || dwTypeMask == 0 || dwlConditionMask == 0) {
        SetLastErrorValue(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    OSVERSIONINFOEXW actual {};
    FillVersion(&actual);
    FillVersionEx(&actual);
    struct Part {
        DWORD type;
        DWORD have;
        DWORD want;
    };
    const Part parts[] = {
        { VER_MAJORVERSION, actual.dwMajorVersion, info->dwMajorVersion },
        { VER_MINORVERSION, actual.dwMinorVersion, info->dwMinorVersion },
        { VER_SERVICEPACKMAJOR, actual.wServicePackMajor, info->wServicePackMajor },
        { VER_SERVICEPACKMINOR, actual.wServicePackMinor, info->wServicePackMinor },
    };
    // Stays true when no version part is requested, so the separate checks below decide alone.
    bool ok = true;
    bool decided = false;
    for (const Part& part : parts) {
        if (!(dwTypeMask & part.type) || decided)
            continue;
        BYTE condition = ConditionFor(dwlConditionMask, part.type);
        // The first differing part settles the result, and later parts are skipped. Asking for at
        // least 6.1 passes on 10 > 6, although minor 0 is below 1. While parts are equal the
        // result is provisional, so "greater than 10.0" ends as false.
        if (part.have != part.want) {
            ok = Compare(part.have, part.want, condition);
            decided = true;
        } else {
            ok = Compare(part.have, part.want, condition);
        }
    }
    // The build number is a separate condition, not a further part of the version: it must hold
    // even when the major number has already decided.
    if (ok && (dwTypeMask & VER_BUILDNUMBER))
        ok = Compare(actual.dwBuildNumber, info->dwBuildNumber, ConditionFor(dwlConditionMask, VER_BUILDNUMBER));
    if (ok && (dwTypeMask & VER_PLATFORMID))
        ok = Compare(actual.dwPlatformId, info->dwPlatformId, ConditionFor(dwlConditionMask, VER_PLATFORMID));
    if (ok && (dwTypeMask & VER_PRODUCT_TYPE))
        ok = Compare(actual.wProductType, info->wProductType, ConditionFor(dwlConditionMask, VER_PRODUCT_TYPE));
    if (!ok) {
        SetLastErrorValue(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}

// Only the major version passed in matters, not the version reported elsewhere: 6 or higher gives
// the professional edition, anything lower an undefined product and FALSE.
extern "C" BOOL WINAPI GetProductInfo(DWORD dwOSMajorVersion, DWORD, DWORD, DWORD, PDWORD pdwReturnedProductType)
{
    if (!pdwReturnedProductType)
        return FALSE;
    *pdwReturnedProductType = dwOSMajorVersion >= 6 ? PRODUCT_PROFESSIONAL : PRODUCT_UNDEFINED;
    return dwOSMajorVersion >= 6;
}

// ---- local memory ----

extern "C" HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    if (uFlags & LMEM_MOVEABLE) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER); // nothing here asks for movable blocks
        return nullptr;
    }
    // A request for zero bytes still allocates one, so a null result always means failure.
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p)
        SetLastErrorValue(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Blocks are fixed, so the handle from LocalAlloc is already the address of the memory.
extern "C" LPVOID WINAPI LocalLock(HLOCAL hMem)
{
    return hMem;
}

extern "C" BOOL WINAPI LocalUnlock(HLOCAL)
{
    SetLastErrorValue(ERROR_NOT_LOCKED);
    return FALSE; // a fixed block is never locked
}

// Takes only blocks that came from LocalAlloc, as they are released with free; null is accepted
// and does nothing. Returning null signals success.
extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}
