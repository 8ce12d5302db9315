/*
 * Checks that the Win32 version, system information, memory status, CPUID and local memory calls
 * present a 64-bit Windows 10 workstation on top of a Unix-like host. Where a value comes from the
 * host, the expected one is worked out again from uname or sysconf; the rest are fixed numbers or
 * plausible ranges. The tests share no state, and the version comparisons run as one parameterised
 * suite fed from a table. Several failure checks clear the last error first, so that a code left
 * by an earlier call cannot satisfy them.
 */
#include <windows.h>
#include <intrin.h>
#include <ntstatus.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

TEST(Version, GetVersionExReportsWindows10ForBothStructures)
{
    OSVERSIONINFOA basic {};
    basic.dwOSVersionInfoSize = sizeof basic;
    ASSERT_TRUE(GetVersionExA(&basic));
    EXPECT_EQ(basic.dwMajorVersion, 10u);
    EXPECT_EQ(basic.dwMinorVersion, 0u);
    EXPECT_EQ(basic.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_STREQ(basic.szCSDVersion, "");
    EXPECT_GE(basic.dwBuildNumber, 10240u); // a Windows 10 build
    // Windows 11 also reports version 10.0 and starts at build 22000, so only this upper bound
    // tells the two apart.
    EXPECT_LT(basic.dwBuildNumber, 22000u);

    OSVERSIONINFOEXA ex {};
    ex.dwOSVersionInfoSize = sizeof ex;
    ex.wReserved = 0xAB;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwBuildNumber, basic.dwBuildNumber);
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    EXPECT_EQ(ex.wServicePackMajor, 0);
    // The packed form many programs compare: 10.0 gives 10 * 100 + 0 = 1000, which passes the 601
    // of Windows 7 (6.1).
    EXPECT_EQ(ex.dwMajorVersion * 100 + ex.dwMinorVersion >= 601, true);

    OSVERSIONINFOA wrong {};
    // One byte short matches neither of the two structure sizes accepted above, so the call has to
    // refuse it.
    wrong.dwOSVersionInfoSize = sizeof wrong - 1;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(&wrong));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Version, BuildNumberFollowsTheKernelRelease)
{
    utsname u {};
    ASSERT_EQ(uname(&u), 0);
    unsigned major = 0, minor = 0;
    std::sscanf(u.release, "%u.%u", &major, &minor);
    OSVERSIONINFOA v {};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    // Release 6.8 gives 19000 + 600 + 8 = 19608. Capping the minor at 99 keeps it out of the
    // hundreds, and capping the major at 9 limits the build to 19999, below the Windows 11 range.
    EXPECT_EQ(v.dwBuildNumber, 19000u + std::min(major, 9u) * 100 + std::min(minor, 99u));
}

TEST(Version, RtlGetVersionAgreesWithGetVersionEx)
{
    RTL_OSVERSIONINFOW info {};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
    OSVERSIONINFOA a {};
    a.dwOSVersionInfoSize = sizeof a;
    GetVersionExA(&a);
    EXPECT_EQ(info.dwMajorVersion, a.dwMajorVersion);
    EXPECT_EQ(info.dwBuildNumber, a.dwBuildNumber);
    EXPECT_EQ(info.szCSDVersion[0], L'\0');
    RTL_OSVERSIONINFOW bad {};
    bad.dwOSVersionInfoSize = 3;
    EXPECT_EQ(RtlGetVersion(&bad), STATUS_INVALID_PARAMETER);
}

// One question to VerifyVersionInfoW: the version asked about, the operator used for all compared
// fields, and the answer expected from a system that reports 10.0.
struct VersionCheck {
    const char* name;
    DWORD major, minor;
    BYTE condition;
    BOOL expected;
};

// Test names and failure messages show the case name only.
void PrintTo(const VersionCheck& c, std::ostream* os)
{
    *os << c.name;
}

// The reported version stands on the left of the operator. For 6.9 the minor alone would fail (0
// >= 9), but major 10 against 6 already decides; for 10.1 the majors tie, so 0 >= 1 makes it
// FALSE.
const VersionCheck kVersionChecks[] = {
    { "AtLeast6_2", 6, 2, VER_GREATER_EQUAL, TRUE },
    { "AtLeast10_0", 10, 0, VER_GREATER_EQUAL, TRUE },
    { "AtLeast10_1", 10, 1, VER_GREATER_EQUAL, FALSE },
    { "AtLeast11_0", 11, 0, VER_GREATER_EQUAL, FALSE },
    { "MinorIsComparedOnlyWithinTheMajor", 6, 9, VER_GREATER_EQUAL, TRUE },
    { "Exactly10_0", 10, 0, VER_EQUAL, TRUE },
    { "Below6_1", 6, 1, VER_LESS, FALSE },
};

class VerifyVersion : public testing::TestWithParam<VersionCheck> { };

TEST_P(VerifyVersion, ComparesLikeWindows)
{
    const VersionCheck& c = GetParam();
    OSVERSIONINFOEXW want {};
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = c.major;
    want.dwMinorVersion = c.minor;
    want.wServicePackMajor = 0;
    ULONGLONG mask = 0;
    // Each call returns the mask with one more field's operator added, so the result must be fed
    // into the next call.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, c.condition);
    SetLastError(0);
    EXPECT_EQ(VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask), c.expected);
    if (!c.expected) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    }
}

// The row's name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyVersion, testing::ValuesIn(kVersionChecks),
    [](const testing::TestParamInfo<VersionCheck>& info) { return info.param.name; });

TEST(Version, ProductInfoAndWow64)
{
    DWORD product = 0;
    EXPECT_TRUE(GetProductInfo(10, 0, 0, 0, &product));
    EXPECT_EQ(product, static_cast<DWORD>(PRODUCT_PROFESSIONAL));
    // Starts as TRUE so that the FALSE expected below can only come from the call.
    BOOL wow = TRUE;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
    EXPECT_FALSE(wow);
}

TEST(SystemInfo, ArchitectureProcessorsAndPages)
{
    SYSTEM_INFO info {};
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_NE(info.dwActiveProcessorMask, 0u);
    EXPECT_GT(info.wProcessorLevel, 0);
    SYSTEM_INFO same {};
    GetSystemInfo(&same);
    // A 64-bit process gets the same answer from both calls. Both structures start zeroed, so a
    // byte that neither call writes still compares equal.
    EXPECT_EQ(std::memcmp(&info, &same, sizeof info), 0);
}

TEST(SystemInfo, MemoryStatusFromTheKernel)
{
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_GT(status.ullTotalPhys, 16ull << 20);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
    EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
    EXPECT_GT(status.ullTotalVirtual, status.ullTotalPhys / 2);

    // dwLength stays 0 here; the caller must fill in the structure size before the call.
    MEMORYSTATUSEX unsized {};
    SetLastError(0);
    EXPECT_FALSE(GlobalMemoryStatusEx(&unsized));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Intrinsics, CpuidNamesTheVendorAndTheBrandLeaves)
{
    int regs[4] = {};
    __cpuid(regs, 0);
    EXPECT_GE(regs[0], 1);
    char vendor[13] = {};
    // Leaf 0 spreads the vendor name over EBX, EDX and ECX in that order, hence the indexes 1, 3,
    // 2. The thirteenth byte stays zero and ends the string.
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    EXPECT_EQ(std::strlen(vendor), 12u);
    __cpuid(regs, static_cast<int>(0x80000000));
    EXPECT_GE(static_cast<unsigned>(regs[0]), 0x80000004u); // the brand string leaves exist
    int sub[4] = {};
    __cpuidex(sub, 0, 0);
    __cpuid(regs, 0);
    EXPECT_EQ(std::memcmp(sub, regs, sizeof regs), 0);
    unsigned long long a = __rdtsc();
    unsigned long long b = __rdtsc();
    EXPECT_GE(b, a);
}

TEST(LocalMemory, FixedBlocks)
{
    // A fixed block's handle is its address, so locking returns the same pointer and unlocking
    // reports FALSE because no lock is counted. LPTR also asks for zeroed memory, checked at the
    // first and last byte.
    auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, 40960));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[40959], 0);
    EXPECT_EQ(LocalLock(p), p);
    EXPECT_FALSE(LocalUnlock(p));
    EXPECT_EQ(LocalFree(p), nullptr);
    SetLastError(0);
    EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
