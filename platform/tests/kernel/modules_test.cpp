#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "kernel/modules_internal.h"
#include "kernel/resource_pages.h"

#ifndef TESTLIB_DIR
#error TESTLIB_DIR names the folder of libaerotestlib.so
#endif

namespace {

TEST(BuiltinModules, SystemNamesResolveInAnySpelling)
{
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    for (const char* name : { "kernel32", "KERNEL32.DLL", "Kernel32.dll", "C:\\Windows\\System32\\kernel32.dll" })
        EXPECT_EQ(GetModuleHandleA(name), kernel) << name;
    for (const char* name : { "ntdll.dll", "user32", "dwmapi.dll", "DDRAW.DLL", "ddraw.dll", "DBGHELP.DLL", "MPR.DLL",
             "powrprof.dll", "shell32.dll", "ole32.dll", "advapi32.dll" }) {
        HMODULE m = LoadLibraryA(name);
        EXPECT_NE(m, nullptr) << name;
        EXPECT_NE(m, kernel) << name;
        EXPECT_EQ(GetModuleHandleA(name), m) << name;
        EXPECT_TRUE(FreeLibrary(m)) << name;
    }
    // The exe's folder in front of a system name still means the system module.
    std::string exeFolderDll = std::string("C:\\Program Files\\Aerolume\\DBGHELP.DLL");
    EXPECT_EQ(LoadLibraryA(exeFolderDll.c_str()), GetModuleHandleA("dbghelp"));
}

TEST(BuiltinModules, ExportsAreThePlatformsFunctions)
{
    HMODULE kernel = GetModuleHandleA("kernel32");
    EXPECT_EQ(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetProcAddress")), reinterpret_cast<void*>(&GetProcAddress));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "LoadLibraryA")), reinterpret_cast<void*>(&LoadLibraryA));
    // Names are exact, as on Windows.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel, "getprocaddress"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(kernel, MAKEINTRESOURCEA(9999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // An export of a module is not found through another module.
    EXPECT_EQ(GetProcAddress(GetModuleHandleA("ntdll"), "GetProcAddress"), nullptr);
}

TEST(ProgramModule, NullAndOwnNameNameTheProgram)
{
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self, platform::kernel::ProgramModule());
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    std::string exe = path;
    std::string base = exe.substr(exe.find_last_of('/') + 1);
    EXPECT_EQ(GetModuleHandleA(base.c_str()), self);
    EXPECT_EQ(GetModuleHandleA((base + ".exe").c_str()), self);
    EXPECT_TRUE(FreeLibrary(self)); // never unloaded
    EXPECT_EQ(GetModuleHandleA(nullptr), self);
}

TEST(MissingModules, UnknownDllsFailAsMissing)
{
    for (const char* name : { "Spawnlet.dll", "bass_nonexistent.dll", "..\\..\\evil.dll", "not a name.dll" }) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
    }
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("Spawnlet.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    int notAModule = 0;
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&notAModule)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "x"), nullptr);
}

TEST(NativeModules, DllNameOpensTheLinuxLibrary)
{
    // aerotestlib.dll in a folder -> that folder's libaerotestlib.so.
    std::string dll = std::string(TESTLIB_DIR) + "\\AeroTestLib.DLL";
    HMODULE m = LoadLibraryA(dll.c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_EQ(GetModuleHandleA("aerotestlib.dll"), m);
    auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "AerolumeTestAnswer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(m, path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("libaerotestlib.so"), std::string::npos) << path;

    // Counted: two loads need two frees; then the handle is gone.
    EXPECT_EQ(LoadLibraryA("aerotestlib.dll"), m);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(GetModuleHandleA("aerotestlib"), m);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(GetModuleHandleA("aerotestlib"), nullptr);
}

const uint64_t kHeaderPage = uint64_t(sysconf(_SC_PAGESIZE));

// A library's code leaves the resident memory when enough of it is resident;
// it runs again afterwards, and the library's own data keeps what it held.
struct CodeDropCase {
    const char* label;
    const char* name; // the part of a library's file name
    uint64_t atLeast;
    bool dropped;
};
class LibraryCodePages : public testing::TestWithParam<CodeDropCase> { };

TEST_P(LibraryCodePages, GoOnlyWhenEnoughIsResident)
{
    const CodeDropCase& c = GetParam();
    const std::string dll = std::string(TESTLIB_DIR) + "\\AeroTestLib.DLL";
    HMODULE m = LoadLibraryA(dll.c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "AerolumeTestAnswer")));
    auto count = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "AerolumeTestCount")));
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(count, nullptr);
    const int calls = count();
    EXPECT_EQ(answer(), 42);
    const uint64_t resident = platform::kernel::LibraryResidentBytes("libaerotestlib");
    ASSERT_GT(resident, 0u) << "the library's code ran, so some of it is resident";

    const uint64_t dropped = platform::kernel::DropLibraryPages(c.name, c.atLeast);
    EXPECT_EQ(dropped, c.dropped ? resident : 0u);
    // Finding the segments reads the library's program headers: that page
    // comes back at once.
    const uint64_t after = platform::kernel::LibraryResidentBytes("libaerotestlib");
    if (c.dropped)
        EXPECT_LE(after, kHeaderPage);
    else
        EXPECT_EQ(after, resident);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(count(), calls + 1) << "the library's data is its own and stays";
    EXPECT_GT(platform::kernel::LibraryResidentBytes("libaerotestlib"), 0u);
    EXPECT_TRUE(FreeLibrary(m));
}

// Every object's: the program's and every library's pages go at once, and
// all of it runs on.
TEST(EveryLibrarysPages, GoAndComeBack)
{
    const std::string dll = std::string(TESTLIB_DIR) + "\\AeroTestLib.DLL";
    HMODULE m = LoadLibraryA(dll.c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "AerolumeTestAnswer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    const uint64_t resident = platform::kernel::LibraryResidentBytes("libaerotestlib");
    ASSERT_GT(resident, 0u);
    EXPECT_GT(platform::kernel::DropAllLibraryPages(), resident);
    EXPECT_LE(platform::kernel::LibraryResidentBytes("libaerotestlib"), kHeaderPage);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetModuleHandleA("aerotestlib.dll"), m);
    EXPECT_TRUE(FreeLibrary(m));
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryCodePages,
    testing::Values(CodeDropCase { "AnyResident", "libaerotestlib", 0, true },
        CodeDropCase { "OnePageResident", "libaerotestlib", 4096, true },
        CodeDropCase { "LessThanAsked", "libaerotestlib", uint64_t(1) << 40, false },
        CodeDropCase { "NoSuchLibrary", "libaerolume_no_such_library", 0, false },
        CodeDropCase { "NoName", "", 0, false }),
    [](const testing::TestParamInfo<CodeDropCase>& info) { return std::string(info.param.label); });

} // namespace
