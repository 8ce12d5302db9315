/*
 * Gathers facts about the processor, the Windows version and the Direct3D adapter and turns them
 * into readable text, most of it log lines. Collecting and wording are kept apart:
 * GetWindowsVersionName fills a WindowsVersionFacts that BuildWindowsVersionName words, and
 * BuildCpuLines takes the function that runs CPUID as a parameter, so both can work from given
 * values. LogSystemInfo joins these pieces and writes to g_Log, while the Direct3D functions write
 * to the log they are handed. A fact that cannot be had mostly costs its own line or words, not
 * the rest of the report.
 */
#include "Engine/SystemInfo.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <intrin.h>

#include "Engine/Log.h"
#include "Engine/Timer.h"
#include "Engine/WinHelpers.h"

#include <windows.h>

#include <powrprof.h>

// What CallNtPowerInformation's ProcessorInformation level gives for each
// processor, frequencies in MHz. The Windows headers leave it to the caller.
typedef struct _PROCESSOR_POWER_INFORMATION {
    // The system writes an array of this layout, six ULONGs or 24 bytes for each processor, so
    // fields must not be added, dropped or reordered.
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;

// Functions looked up by name are cast through the generic function type.
template <class F> static F ProcAs(FARPROC proc)
{
    // A null address stays null through both casts, so callers test the result before calling it.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

namespace {

// Adds text at the end of a buffer that must be 256 bytes long and already terminated. What does
// not fit is cut off and the terminator is kept: with 250 characters in use, 5 more go in.
void Append(char* buffer, const char* text)
{
    size_t used = std::strlen(buffer);
    std::snprintf(buffer + used, 256 - used, "%s", text);
}

// Words the product type that GetProductInfo gives on version 10. An unlisted number gives an
// empty text, so the name simply carries no edition. The Windows names put before it end in a
// space, which is why no text here starts with one.
const char* Windows10Edition(DWORD type)
{
    switch (type) {
    case 4:
        return "Enterprise";
    case 27:
        return "Enterprise N";
    case 48:
        return "Pro";
    case 49:
        return "Pro N";
    case 70:
        return "Enterprise E";
    case 72:
        return "Enterprise Evaluation ";
    case 84:
        return "Enterprise N Evaluation ";
    case 98:
        return "Home N";
    case 99:
        return "Home China";
    case 100:
        return "Home Single Language";
    case 101:
        return "Home";
    case 121:
        return "Education";
    case 122:
        return "Education N";
    case 123:
        return "IoT Core";
    case 125:
        return "Enterprise 2015 LTSB ";
    case 126:
        return "Enterprise 2015 LTSB N";
    case 129:
        return "Enterprise 2015 LTSB Evaluation";
    case 130:
        return "nterprise 2015 LTSB N Evaluation";
    case 161:
        return "Pro for Workstations";
    case 162:
        return "Pro for Workstations N";
    default:
        return "";
    }
}

// The same numbering for versions 6.x, worded differently: 48 is "Professional" here and "Pro" in
// Windows10Edition. Type 0, which is what remains when GetProductInfo is not available, falls to
// the empty default.
const char* Windows6Edition(DWORD type)
{
    switch (type) {
    case 1:
        return "Ultimate Edition";
    case 2:
        return "Home Basic Edition";
    case 3:
        return "Home Premium Edition";
    case 4:
    case 10:
        return "Enterprise Edition";
    case 6:
        return "Business Edition";
    case 7:
        return "Standard Edition";
    case 8:
        return "Datacenter Edition";
    case 9:
        return "Small Business Server";
    case 11:
        return "Starter Edition";
    case 12:
        return "Datacenter Edition (core installation)";
    case 13:
        return "Standard Edition (core installation)";
    case 14:
        return "Enterprise Edition (core installation)";
    case 15:
        return "Enterprise Edition for Itanium-based Systems";
    case 17:
        return "Web Server Edition";
    case 18:
        return "Cluster Server Edition";
    case 25:
        return "Small Business Server Premium Edition";
    case 48:
        return "Professional";
    default:
        return "";
    }
}

// Bits of the suite mask. Several can be set at once, so the order in which
// BuildWindowsVersionName tests them decides which one gives the name.
constexpr WORD SuiteEnterprise = 0x2, SuiteDatacenter = 0x80, SuitePersonal = 0x200, SuiteBlade = 0x400,
               SuiteStorageServer = 0x2000, SuiteComputeServer = 0x4000, SuiteHomeServer = 0x8000;
// Values of wProcessorArchitecture in SYSTEM_INFO.
constexpr WORD ArchitectureIntel = 0, ArchitectureIA64 = 6, ArchitectureAMD64 = 9;

} // namespace

// Builds the name piece by piece in a buffer that must hold 256 bytes. It works from the facts
// alone and asks the system nothing. Version 10.0 build 19045 with product type 1, product info
// 48, architecture 9 and no service pack gives "Microsoft Windows 10 Pro (build 19045), 64-bit".
int BuildWindowsVersionName(const WindowsVersionFacts& v, char* buffer)
{
    // Platform 2 is the NT family. For other platforms, or a major version below 5, the buffer is
    // left untouched and 0 is returned.
    if (v.platformId != 2 || v.major < 5)
        return 0;
    // Product type 1 is a workstation; domain controllers (2) and servers (3) both take the server
    // wording.
    const bool workstation = v.productType == 1;
    // Must come before the first Append: it replaces whatever the buffer held and sets the
    // terminator that Append searches for.
    std::snprintf(buffer, 256, "Microsoft ");
    if (v.major == 10) {
        // Windows 11 still reports itself as version 10.0, so only the build number separates the
        // two: 19045 reads as Windows 10, 22000 and above as Windows 11.
        if (v.minor == 0)
            Append(buffer, workstation ? (v.build < 22000 ? "Windows 10 " : "Windows 11 ") : "Windows Server 2016 ");
        Append(buffer, Windows10Edition(v.productInfo));
    } else if (v.major == 6) {
        if (v.minor == 0)
            Append(buffer, workstation ? "Windows Vista " : "Windows Server 2008 ");
        else if (v.minor == 1)
            Append(buffer, workstation ? "Windows 7 " : "Windows Server 2008 R2 ");
        else if (v.minor == 2)
            Append(buffer, workstation ? "Windows 8 " : "Windows Server 2008 R2 ");
        else if (v.minor == 3)
            Append(buffer, workstation ? "Windows 8.1 " : "Windows Server 2012 R2 ");
        Append(buffer, Windows6Edition(v.productInfo));
    } else if (v.major == 5) {
        // Version 5.2 is shared by Windows Server 2003, its variants and the x64 edition of
        // Windows XP, so the version number alone does not name the system.
        if (v.minor == 2) {
            // The first match wins: R2 is tested ahead of the suite bits, and plain Windows Server
            // 2003 is what remains when nothing more special applies.
            if (v.serverR2)
                Append(buffer, "Windows Server 2003 R2, ");
            else if (v.suiteMask & SuiteStorageServer)
                Append(buffer, "Windows Storage Server 2003");
            else if (v.suiteMask & SuiteHomeServer)
                Append(buffer, "Windows Home Server");
            else if (workstation && v.architecture == ArchitectureAMD64)
                Append(buffer, "Windows XP Professional x64 Edition");
            else
                Append(buffer, "Windows Server 2003, ");
            if (!workstation) {
                if (v.architecture == ArchitectureIA64) {
                    if (v.suiteMask & SuiteDatacenter)
                        Append(buffer, "Datacenter Edition for Itanium-based Systems");
                    else if (v.suiteMask & SuiteEnterprise)
                        Append(buffer, "Enterprise Edition for Itanium-based Systems");
                } else if (v.architecture == ArchitectureAMD64) {
                    // Datacenter is tested before Enterprise because a mask can carry both bits:
                    // 0x82 must read as Datacenter.
                    if (v.suiteMask & SuiteDatacenter)
                        Append(buffer, "Datacenter x64 Edition");
                    else if (v.suiteMask & SuiteEnterprise)
                        Append(buffer, "Enterprise x64 Edition");
                    else
                        Append(buffer, "Standard x64 Edition");
                } else {
                    // Other architectures know two more editions, Compute Cluster and Web.
                    // Standard is the fallback when none of the four bits is set.
                    if (v.suiteMask & SuiteComputeServer)
                        Append(buffer, "Compute Cluster Edition");
                    else if (v.suiteMask & SuiteDatacenter)
                        Append(buffer, "Datacenter Edition");
                    else if (v.suiteMask & SuiteEnterprise)
                        Append(buffer, "Enterprise Edition");
                    else if (v.suiteMask & SuiteBlade)
                        Append(buffer, "Web Edition");
                    else
                        Append(buffer, "Standard Edition");
                }
            }
        } else if (v.minor == 1) {
            // Version 5.1: the personal suite bit alone separates Home Edition from Professional.
            Append(buffer, "Windows XP ");
            Append(buffer, (v.suiteMask & SuitePersonal) ? "Home Edition" : "Professional");
        } else if (v.minor == 0) {
            Append(buffer, "Windows 2000 ");
            // On version 5.0 the enterprise bit is worded "Advanced Server", the name that edition
            // had then. Datacenter again goes first.
            if (workstation)
                Append(buffer, "Professional");
            else if (v.suiteMask & SuiteDatacenter)
                Append(buffer, "Datacenter Server");
            else if (v.suiteMask & SuiteEnterprise)
                Append(buffer, "Advanced Server");
            else
                Append(buffer, "Server");
        }
    }
    // The service pack text is empty when none is installed; the test keeps a stray space out of
    // the name.
    if (!v.servicePack.empty()) {
        Append(buffer, " ");
        Append(buffer, v.servicePack.c_str());
    }
    // The longest text, with a sign and ten digits, takes 20 characters and a terminator, so 32
    // bytes are enough.
    char build[32];
    std::snprintf(build, sizeof build, " (build %d)", static_cast<int>(v.build));
    Append(buffer, build);
    // Only versions from 6 on get a bitness suffix. Architectures other than these two, such as
    // Itanium, get none.
    if (v.major >= 6) {
        if (v.architecture == ArchitectureAMD64)
            Append(buffer, ", 64-bit");
        else if (v.architecture == ArchitectureIntel)
            Append(buffer, ", 32-bit");
    }
    return 1;
}

// Collects the facts from the system and leaves the wording to BuildWindowsVersionName. The buffer
// must hold 256 bytes. A result of 0 comes only from there, for a system it does not name.
int GetWindowsVersionName(char* buffer)
{
    OSVERSIONINFOEXA info {};
    // GetVersionExA tells by this size which structure it was given. The product type and suite
    // mask exist only in the larger EX form, so the size has to be that of the whole structure.
    info.dwOSVersionInfoSize = sizeof info;
    // A failed query leaves the buffer as it was, which starts empty.
    if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)))
        return 1;
    WindowsVersionFacts facts;
    facts.platformId = info.dwPlatformId;
    facts.major = info.dwMajorVersion;
    facts.minor = info.dwMinorVersion;
    facts.build = info.dwBuildNumber;
    facts.productType = info.wProductType;
    facts.suiteMask = info.wSuiteMask;
    facts.servicePack = info.szCSDVersion;
    SYSTEM_INFO system {};
    using NativeInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
    // This takes no reference on the module, so there is nothing to free afterwards.
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    // In a 32-bit process on 64-bit Windows, GetSystemInfo describes the emulated 32-bit
    // processor, while GetNativeSystemInfo gives the real one. Looking it up by name lets the
    // program start on a system without it, where GetSystemInfo is used instead.
    auto nativeInfo = kernel ? ProcAs<NativeInfoFunction>(::GetProcAddress(kernel, "GetNativeSystemInfo")) : nullptr;
    if (nativeInfo)
        nativeInfo(&system);
    else
        ::GetSystemInfo(&system);
    facts.architecture = system.wProcessorArchitecture;
    using ProductInfoFunction = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
    // GetProductInfo exists only from version 6.0 on. On older systems type stays 0, which does no
    // harm because the 5.x names are built from the suite mask.
    auto productInfo = kernel ? ProcAs<ProductInfoFunction>(::GetProcAddress(kernel, "GetProductInfo")) : nullptr;
    DWORD type = 0;
    if (productInfo)
        productInfo(facts.major, facts.minor, 0, 0, &type);
    facts.productInfo = type;
    // Nonzero only on Windows Server 2003 R2, which has the same version number as the release
    // before it.
    facts.serverR2 = ::GetSystemMetrics(SM_SERVERR2);
    return BuildWindowsVersionName(facts, buffer);
}

// Reads the version from ntdll, whose answer does not depend on the compatibility manifest of the
// program as that of GetVersionExA does. On false the record has not been touched.
bool GetRtlVersion(RtlVersionRecord* version)
{
    // LoadLibraryA takes a reference, so each way out below this point has to give it back with
    // FreeLibrary.
    HMODULE ntdll = ::LoadLibraryA("ntdll.dll");
    if (!ntdll)
        return false;
    using RtlGetVersionFunction = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    auto rtlGetVersion = ProcAs<RtlGetVersionFunction>(::GetProcAddress(ntdll, "RtlGetVersion"));
    if (!rtlGetVersion) {
        ::FreeLibrary(ntdll);
        return false;
    }
    RTL_OSVERSIONINFOW info {};
    // Has to be set before the call, which uses it to recognise the structure.
    info.dwOSVersionInfoSize = sizeof info;
    rtlGetVersion(&info);
    version->size = info.dwOSVersionInfoSize;
    version->major = info.dwMajorVersion;
    version->minor = info.dwMinorVersion;
    version->build = info.dwBuildNumber;
    version->platform = info.dwPlatformId;
    // Narrows the text by keeping the low byte of each wide character: 'S' (0x0053) becomes 0x53.
    // That is exact for Latin-1 text only. The loop stops at 127 so that the last of the 128
    // characters can be the terminator.
    for (size_t i = 0; i < 127; ++i)
        version->servicePack[i] = static_cast<char>(info.szCSDVersion[i] & 0xFF);
    version->servicePack[127] = '\0';
    ::FreeLibrary(ntdll);
    return true;
}

std::string GetWindowsVersionString()
{
    // Has to be zeroed: when the version query fails, GetWindowsVersionName reports success
    // without writing, and the caller then gets an empty string rather than leftover stack bytes.
    char buffer[256] = {};
    if (!GetWindowsVersionName(buffer))
        return "Unsupported Windows version";
    return buffer;
}

// Returns the CPU line and, if any known feature is found, a second line, each ending in a
// newline. The registers are expected in the order EAX, EBX, ECX, EDX, as the __cpuid intrinsic
// stores them.
std::string BuildCpuLines(CpuidFunction cpuid)
{
    int r[4] = {};
    // Leaf 0 gives the highest basic leaf in EAX and the vendor text in the other three registers.
    cpuid(r, 0);
    const int highestBasic = r[0];
    char vendor[13] = {};
    // The vendor text runs through EBX, EDX, ECX, not in register order, hence the indices 1, 3,
    // 2. "GenuineIntel" arrives as "Genu", "ineI", "ntel". The 13th byte stays zero and ends the
    // text.
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0;
    const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;
    cpuid(r, static_cast<int>(0x80000000u));
    // Kept unsigned because extended leaf numbers have the top bit set: as an int, 0x80000004
    // would be negative and the comparisons below would go wrong.
    const unsigned highestExtended = static_cast<unsigned>(r[0]);

    std::string lines;
    // The brand text is spread over leaves 0x80000002 to 0x80000004, so the last of them must
    // exist. Without it only the vendor is shown.
    if (highestExtended >= 0x80000004u) {
        // Three leaves of 16 bytes make 48 characters; the 49th byte stays zero because the
        // processor may fill all 48.
        char brand[49] = {};
        for (int i = 0; i < 3; ++i) {
            cpuid(r, static_cast<int>(0x80000002u + i));
            std::memcpy(brand + 16 * i, r, 16);
        }
        std::string text(brand);
        // Drops padding at the end only; spaces at the start of the brand text stay.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        lines += FormatString("CPU: %s (%s)\n", text.c_str(), vendor);
    } else {
        lines += FormatString("CPU: %s\n", vendor);
    }

    std::string features;
    if (highestBasic >= 1) {
        // Leaf 1 holds the feature bits, and is asked for only when leaf 0 said it exists.
        cpuid(r, 1);
        const unsigned ecx = static_cast<unsigned>(r[2]), edx = static_cast<unsigned>(r[3]);
        if (edx & (1u << 0))
            features += "FPU ";
        if (edx & (1u << 23))
            features += "MMX ";
        if (edx & (1u << 25))
            features += "SSE ";
        if (edx & (1u << 26))
            features += "SSE2 ";
        if (ecx & (1u << 0))
            features += "SSE3 ";
        // SSSE3 and EST are listed for Intel processors only, so their absence from the line says
        // nothing about another vendor's processor.
        if (intel && (ecx & (1u << 9)))
            features += "SSSE3 ";
        if (intel && (ecx & (1u << 7)))
            features += "EST ";
        // This bit says the package can have more than one logical processor, not that
        // hyper-threading is switched on.
        if (edx & (1u << 28))
            features += "HTT ";
    }
    // These bits of the extended leaf are read as AMD's own extensions, so the vendor is checked
    // as well as the leaf.
    if (amd && highestExtended >= 0x80000001u) {
        cpuid(r, static_cast<int>(0x80000001u));
        const unsigned edx = static_cast<unsigned>(r[3]);
        if (edx & (1u << 31))
            features += "3DNow! ";
        if (edx & (1u << 30))
            features += "Ex3DNow! ";
        if (edx & (1u << 22))
            features += "MmxExt ";
    }
    // Each feature brings its own trailing space, so the line ends in one; with no features the
    // line is left out.
    if (!features.empty())
        lines += " features: " + features + "\n";
    return lines;
}

// Wraps the intrinsic in an ordinary function that can be passed to BuildCpuLines.
static void MachineCpuid(int registers[4], int leaf)
{
    __cpuid(registers, leaf);
}

// Writes the report in a fixed order. The steps do not depend on each other's success: one that
// fails leaves out or replaces its own lines and the rest still follow.
void LogSystemInfo()
{
    SYSTEMTIME now {};
    ClockGetLocalTime(&now);
    // Day, month, year, then the day of the week as a number counted from Sunday as 0 (a Tuesday
    // shows as 2), then the time.
    LogMessage(&g_Log, "Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", unsigned(now.wDay),
        unsigned(now.wMonth), unsigned(now.wYear), unsigned(now.wDayOfWeek), unsigned(now.wHour), unsigned(now.wMinute),
        unsigned(now.wSecond));
    // The text goes through "%s" because it holds strings read from the processor, and a percent
    // sign in them must not be taken as a format.
    LogMessage(&g_Log, "%s", BuildCpuLines(MachineCpuid).c_str());
    SYSTEM_INFO system {};
    ::GetSystemInfo(&system);
    // Without memory for the answer the clock lines are left out.
    std::vector<PROCESSOR_POWER_INFORMATION> power;
    try {
        // At least one entry is asked for, so an empty vector afterwards can only mean that the
        // allocation failed.
        power.resize(system.dwNumberOfProcessors ? system.dwNumberOfProcessors : 1);
    } catch (const std::bad_alloc&) {
        power.clear();
    }
    if (!power.empty()) {
        // The buffer must have room for all processors or the call fails: 8 of them need 8 * 24 =
        // 192 bytes.
        const ULONG bytes = static_cast<ULONG>(power.size() * sizeof(PROCESSOR_POWER_INFORMATION));
        const LONG status = ::CallNtPowerInformation(ProcessorInformation, nullptr, 0, power.data(), bytes);
        // The call returns an NTSTATUS, where 0 is success, and not a Win32 error code.
        if (status == 0) {
            for (size_t i = 0; i < power.size(); ++i)
                LogMessage(&g_Log, " core %i frequency: current %u Mhz, maximum %u Mhz\n",
                    static_cast<int>(power[i].Number), static_cast<unsigned>(power[i].CurrentMhz),
                    static_cast<unsigned>(power[i].MaxMhz));
        } else {
            LogMessage(&g_Log, "CallNtPowerInformation call failed (error: %x).\n", static_cast<unsigned>(status));
            // Without figures for each core, a single speed from CpuSpeed stands in for them.
            LogMessage(&g_Log, "CPU ~ %i Mhz.\n", CpuSpeed().m_iMHz);
        }
    }
    LogMessage(&g_Log, "%s\n", GetWindowsVersionString().c_str());
    LogMessage(&g_Log, "User has administrative rights: %s\n", IsUserAdmin() ? "yes" : "no");
    BOOL active = FALSE;
    if (::SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0))
        LogMessage(&g_Log, "Screensaver active: %s\n", active ? "yes" : "no");
    // In seconds. The line is written only if the query succeeds, so the initial 0 is not mistaken
    // for an answer.
    int timeout = 0;
    if (::SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
        LogMessage(&g_Log, "Screensaver timeout: %i\n", timeout);
}

// ---------------------------------------------------------------------------
// Direct3D lines

const char* GetD3DFormatName(D3DFORMAT format)
{
// Builds each case and its text from the same token, so a name in the log cannot differ from the
// constant it stands for.
#define FORMAT_NAME(f)                                                                                                 \
    case f:                                                                                                            \
        return #f;
    switch (format) {
        FORMAT_NAME(D3DFMT_UNKNOWN)
        FORMAT_NAME(D3DFMT_R8G8B8)
        FORMAT_NAME(D3DFMT_A8R8G8B8)
        FORMAT_NAME(D3DFMT_X8R8G8B8)
        FORMAT_NAME(D3DFMT_R5G6B5)
        FORMAT_NAME(D3DFMT_X1R5G5B5)
        FORMAT_NAME(D3DFMT_A1R5G5B5)
        FORMAT_NAME(D3DFMT_A4R4G4B4)
        FORMAT_NAME(D3DFMT_R3G3B2)
        FORMAT_NAME(D3DFMT_A8)
        FORMAT_NAME(D3DFMT_A8R3G3B2)
        FORMAT_NAME(D3DFMT_X4R4G4B4)
        FORMAT_NAME(D3DFMT_A8P8)
        FORMAT_NAME(D3DFMT_P8)
        FORMAT_NAME(D3DFMT_L8)
        FORMAT_NAME(D3DFMT_A8L8)
        FORMAT_NAME(D3DFMT_A4L4)
        FORMAT_NAME(D3DFMT_V8U8)
        FORMAT_NAME(D3DFMT_L6V5U5)
        FORMAT_NAME(D3DFMT_X8L8V8U8)
        FORMAT_NAME(D3DFMT_Q8W8V8U8)
        FORMAT_NAME(D3DFMT_V16U16)
        FORMAT_NAME(D3DFMT_D16_LOCKABLE)
        FORMAT_NAME(D3DFMT_D32)
        FORMAT_NAME(D3DFMT_D15S1)
        FORMAT_NAME(D3DFMT_D24S8)
        FORMAT_NAME(D3DFMT_D24X8)
        FORMAT_NAME(D3DFMT_D24X4S4)
        FORMAT_NAME(D3DFMT_D16)
        FORMAT_NAME(D3DFMT_L16)
        FORMAT_NAME(D3DFMT_D32_LOCKABLE)
        FORMAT_NAME(D3DFMT_S8_LOCKABLE)
        FORMAT_NAME(D3DFMT_VERTEXDATA)
        FORMAT_NAME(D3DFMT_INDEX16)
        FORMAT_NAME(D3DFMT_INDEX32)
        FORMAT_NAME(D3DFMT_Q16W16V16U16)
        FORMAT_NAME(D3DFMT_R16F)
        FORMAT_NAME(D3DFMT_G16R16F)
        FORMAT_NAME(D3DFMT_A16B16G16R16F)
        FORMAT_NAME(D3DFMT_R32F)
        FORMAT_NAME(D3DFMT_G32R32F)
        FORMAT_NAME(D3DFMT_A32B32G32R32F)
        FORMAT_NAME(D3DFMT_CxV8U8)
        FORMAT_NAME(D3DFMT_MULTI2_ARGB8)
        FORMAT_NAME(D3DFMT_DXT1)
        FORMAT_NAME(D3DFMT_DXT2)
        FORMAT_NAME(D3DFMT_DXT3)
        FORMAT_NAME(D3DFMT_DXT4)
        FORMAT_NAME(D3DFMT_DXT5)
        FORMAT_NAME(D3DFMT_UYVY)
        FORMAT_NAME(D3DFMT_YUY2)
    default:
        // Also reached by valid formats that have no case above, which is why LogDepthFormatLines
        // brings its own names for two of them.
        return "UNKNOWN FORMAT";
    }
#undef FORMAT_NAME
}

void LogAdapterIdentifierLines(CLog* log, const D3DADAPTER_IDENTIFIER9& id, unsigned long long videoMemoryBytes)
{
    // One byte longer than the fields copied in and zeroed, so the last byte is never overwritten
    // and ends the text even when the driver filled its field completely.
    char description[MAX_DEVICE_IDENTIFIER_STRING + 1] = {}, driver[MAX_DEVICE_IDENTIFIER_STRING + 1] = {};
    // The identifier comes from a driver: never trust its texts to be terminated.
    std::memcpy(description, id.Description, sizeof id.Description);
    std::memcpy(driver, id.Driver, sizeof id.Driver);
    LogMessage(log, "Adapter description: %s\n", description);
    // Divided before narrowing to 32 bits: 4294967296 bytes give 4096 MB, while narrowing first
    // would give 0. Part of a megabyte is dropped.
    LogMessage(log, "Free video memory: %uMB\n", static_cast<unsigned>(videoMemoryBytes / 1048576));
    // The ids are shown in decimal and then in hexadecimal, so 0x1234 reads as "4660(1234)".
    LogMessage(log, "Chipset VendorId: %u(%x)\n", unsigned(id.VendorId), unsigned(id.VendorId));
    LogMessage(log, "Chipset DeviceId: %u(%x)\n", unsigned(id.DeviceId), unsigned(id.DeviceId));
    LogMessage(log, "Chipset SubSysId: %u(%x)\n", unsigned(id.SubSysId), unsigned(id.SubSysId));
    LogMessage(log, "Chipset Revision: %u(%x)\n", unsigned(id.Revision), unsigned(id.Revision));
    LogMessage(log, "Driver description: %s\n", driver);
    LogMessage(log, "Driver WHQLLevel: %u\n", unsigned(id.WHQLLevel));
    // The driver version packs four 16-bit numbers into 64 bits. With high 0x0006000E and low
    // 0x000A1A2B the lines read product 6, version 14.10, build 6699.
    const DWORD high = static_cast<DWORD>(id.DriverVersion.HighPart), low = id.DriverVersion.LowPart;
    LogMessage(log, "Product ID: %u\n", unsigned(high >> 16));
    LogMessage(log, "Version: %u.%u\n", unsigned(high & 0xFFFF), unsigned(low >> 16));
    LogMessage(log, "Build: %u\n", unsigned(low & 0xFFFF));
}

// Writes one "name = value" line for most fields, with bit masks shown as plain decimal numbers.
// Guard band edges share a line, and shader versions are split into major and minor.
void LogDeviceCapsLines(CLog* log, const D3DCAPS9& c)
{
    // These three helpers write unsigned, signed and floating-point fields. The casts make each
    // argument match its format: the DWORD fields are unsigned long, which %u does not name.
    auto u = [log](const char* name, unsigned long value) {
        LogMessage(log, "%s = %u\n", name, static_cast<unsigned>(value));
    };
    auto i = [log](const char* name, long value) { LogMessage(log, "%s = %i\n", name, static_cast<int>(value)); };
    auto f = [log](const char* name, float value) { LogMessage(log, "%s = %f\n", name, static_cast<double>(value)); };
    u("Caps", c.Caps);
    u("Caps2", c.Caps2);
    u("Caps3", c.Caps3);
    u("CursorCaps", c.CursorCaps);
    u("DevCaps", c.DevCaps);
    u("PrimitiveMiscCaps", c.PrimitiveMiscCaps);
    u("RasterCaps", c.RasterCaps);
    u("ZCmpCaps", c.ZCmpCaps);
    u("SrcBlendCaps", c.SrcBlendCaps);
    u("DestBlendCaps", c.DestBlendCaps);
    u("AlphaCmpCaps", c.AlphaCmpCaps);
    u("ShadeCaps", c.ShadeCaps);
    u("TextureCaps", c.TextureCaps);
    u("TextureFilterCaps", c.TextureFilterCaps);
    u("CubeTextureFilterCaps", c.CubeTextureFilterCaps);
    u("VolumeTextureFilterCaps", c.VolumeTextureFilterCaps);
    u("TextureAddressCaps", c.TextureAddressCaps);
    u("VolumeTextureAddressCaps", c.VolumeTextureAddressCaps);
    u("LineCaps", c.LineCaps);
    u("MaxTextureWidth", c.MaxTextureWidth);
    u("MaxTextureHeight", c.MaxTextureHeight);
    u("MaxVolumeExtent", c.MaxVolumeExtent);
    u("MaxTextureRepeat", c.MaxTextureRepeat);
    u("MaxTextureAspectRatio", c.MaxTextureAspectRatio);
    u("MaxAnisotropy", c.MaxAnisotropy);
    f("MaxVertexW", c.MaxVertexW);
    LogMessage(log, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", static_cast<double>(c.GuardBandLeft),
        static_cast<double>(c.GuardBandTop), static_cast<double>(c.GuardBandRight),
        static_cast<double>(c.GuardBandBottom));
    f("ExtentsAdjust", c.ExtentsAdjust);
    u("StencilCaps", c.StencilCaps);
    u("FVFCaps", c.FVFCaps);
    u("TextureOpCaps", c.TextureOpCaps);
    u("MaxTextureBlendStages", c.MaxTextureBlendStages);
    u("MaxSimultaneousTextures", c.MaxSimultaneousTextures);
    u("VertexProcessingCaps", c.VertexProcessingCaps);
    u("MaxActiveLights", c.MaxActiveLights);
    u("MaxUserClipPlanes", c.MaxUserClipPlanes);
    u("MaxVertexBlendMatrices", c.MaxVertexBlendMatrices);
    u("MaxVertexBlendMatrixIndex", c.MaxVertexBlendMatrixIndex);
    // A float shown as an unsigned integer (negative or out of range reads as 0).
    const float pointSize = c.MaxPointSize;
    // The range is tested before the cast because converting a float that does not fit is
    // undefined. NaN fails both comparisons and gives 0 too; 63.9 gives 63.
    u("MaxPointSize", pointSize >= 0.0f && pointSize < 4294967296.0f ? static_cast<unsigned long>(pointSize) : 0ul);
    u("MaxPrimitiveCount", c.MaxPrimitiveCount);
    u("MaxVertexIndex", c.MaxVertexIndex);
    u("MaxStreams", c.MaxStreams);
    u("MaxStreamStride", c.MaxStreamStride);
    // The low two bytes are the major and minor version and the upper half only marks the kind of
    // shader: 0xFFFE0300 reads as 3.0.
    LogMessage(log, "VertexShaderVersion = %u.%u\n", unsigned((c.VertexShaderVersion >> 8) & 0xFF),
        unsigned(c.VertexShaderVersion & 0xFF));
    u("MaxVertexShaderConst", c.MaxVertexShaderConst);
    LogMessage(log, "PixelShaderVersion = %u.%u\n", unsigned((c.PixelShaderVersion >> 8) & 0xFF),
        unsigned(c.PixelShaderVersion & 0xFF));
    f("PixelShader1xMaxValue", c.PixelShader1xMaxValue);
    u("DevCaps2", c.DevCaps2);
    u("MasterAdapterOrdinal", c.MasterAdapterOrdinal);
    u("AdapterOrdinalInGroup", c.AdapterOrdinalInGroup);
    u("NumberOfAdaptersInGroup", c.NumberOfAdaptersInGroup);
    u("DeclTypes", c.DeclTypes);
    u("NumSimultaneousRTs", c.NumSimultaneousRTs);
    u("StretchRectFilterCaps", c.StretchRectFilterCaps);
    u("VS20Caps.Caps", c.VS20Caps.Caps);
    // The depth, register and slot counts in these two structures are signed INTs, unlike the
    // DWORD masks beside them.
    i("VS20Caps.DynamicFlowControlDepth", c.VS20Caps.DynamicFlowControlDepth);
    i("VS20Caps.NumTemps", c.VS20Caps.NumTemps);
    i("VS20Caps.StaticFlowControlDepth", c.VS20Caps.StaticFlowControlDepth);
    u("PS20Caps.Caps", c.PS20Caps.Caps);
    i("PS20Caps.DynamicFlowControlDepth", c.PS20Caps.DynamicFlowControlDepth);
    i("PS20Caps.NumTemps", c.PS20Caps.NumTemps);
    i("PS20Caps.StaticFlowControlDepth", c.PS20Caps.StaticFlowControlDepth);
    i("PS20Caps.NumInstructionSlots", c.PS20Caps.NumInstructionSlots);
    u("VertexTextureFilterCaps", c.VertexTextureFilterCaps);
    u("MaxVShaderInstructionsExecuted", c.MaxVShaderInstructionsExecuted);
    u("MaxPShaderInstructionsExecuted", c.MaxPShaderInstructionsExecuted);
    u("MaxVertexShader30InstructionSlots", c.MaxVertexShader30InstructionSlots);
    u("MaxPixelShader30InstructionSlots", c.MaxPixelShader30InstructionSlots);
}

// Asks about the default adapter (0) and hardware device only. Without a Direct3D object the
// answer is false.
bool IsTextureFormatSupported(IDirect3D9* d3d, D3DFORMAT adapterFormat, DWORD usage, D3DFORMAT format)
{
    return d3d && SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, format));
}

// Tests the format as a depth-stencil surface, not as a texture. A true result does not say that
// it can be paired with a particular render target format.
bool IsDepthFormatSupported(IDirect3D9* d3d, D3DFORMAT adapterFormat, D3DFORMAT format)
{
    return d3d
        && SUCCEEDED(
            d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format));
}

// Logs the name of each format in the table that can be used as a texture with the given usage, in
// table order, and returns how many there were. A null d3d gives no lines and 0.
int LogTextureFormatLines(CLog* log, IDirect3D9* d3d, DWORD usage, D3DFORMAT adapterFormat)
{
    static const D3DFORMAT formats[] = { D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
        D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_R3G3B2, D3DFMT_A8, D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4,
        D3DFMT_A8P8, D3DFMT_P8, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A4L4, D3DFMT_V8U8, D3DFMT_L6V5U5, D3DFMT_X8L8V8U8,
        D3DFMT_Q8W8V8U8, D3DFMT_V16U16, D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4,
        D3DFMT_DXT5 };
    int count = 0;
    for (D3DFORMAT format : formats)
        if (IsTextureFormatSupported(d3d, adapterFormat, usage, format)) {
            LogMessage(log, "%s\n", GetD3DFormatName(format));
            ++count;
        }
    return count;
}

// Works like LogTextureFormatLines, but for depth-stencil surfaces, and returns the number of
// supported formats.
int LogDepthFormatLines(CLog* log, IDirect3D9* d3d, D3DFORMAT adapterFormat)
{
    struct Named {
        D3DFORMAT format;
        // Null means that GetD3DFormatName knows the format. A format without a case there needs
        // its name here, or it would be logged as "UNKNOWN FORMAT".
        const char* name;
    };
    // The last two are the floating-point depth formats (values 82 and 83).
    static const Named formats[] = { { D3DFMT_D16_LOCKABLE, nullptr }, { D3DFMT_D32, nullptr },
        { D3DFMT_D15S1, nullptr }, { D3DFMT_D24S8, nullptr }, { D3DFMT_D16, nullptr }, { D3DFMT_D24X8, nullptr },
        { D3DFMT_D24X4S4, nullptr }, { static_cast<D3DFORMAT>(82), "D3DFMT_D32F_LOCKABLE" },
        { static_cast<D3DFORMAT>(83), "D3DFMT_D24FS8" } };
    int count = 0;
    for (const Named& entry : formats)
        if (IsDepthFormatSupported(d3d, adapterFormat, entry.format)) {
            LogMessage(log, "%s\n", entry.name ? entry.name : GetD3DFormatName(entry.format));
            ++count;
        }
    return count;
}
