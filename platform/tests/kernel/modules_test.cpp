/*
 * Checks how Windows module calls work on Linux, for three kinds of module: system DLLs built into
 * the platform, the running program, and shared libraries opened from disk under a DLL name. Each
 * test follows handles through LoadLibraryA, GetModuleHandleA, GetProcAddress and FreeLibrary, and
 * compares the last error where a lookup must fail. Loaded modules belong to the whole process, so
 * a test that opens a library must free it as often as it loaded it, or later lookups by name
 * would still find it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "kernel/modules_internal.h"

#ifndef TESTLIB_DIR
#error TESTLIB_DIR names the folder of libaerotestlib.so
#endif

namespace {

TEST(BuiltinModules, SystemNamesResolveInAnySpelling)
{
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    // Letter case, a missing extension and the system folder in front must not matter: each
    // spelling gives the one handle.
    for (const char* name : { "kernel32", "KERNEL32.DLL", "Kernel32.dll", "C:\\Windows\\System32\\kernel32.dll" })
        EXPECT_EQ(GetModuleHandleA(name), kernel) << name;
    for (const char* name : { "ntdll.dll", "user32", "dwmapi.dll", "DDRAW.DLL", "ddraw.dll", "DBGHELP.DLL", "MPR.DLL",
             "powrprof.dll", "shell32.dll", "ole32.dll", "advapi32.dll" }) {
        HMODULE m = LoadLibraryA(name);
        EXPECT_NE(m, nullptr) << name;
        EXPECT_NE(m, kernel) << name;
        EXPECT_EQ(GetModuleHandleA(name), m) << name;
        // Pairs with the load at the top of the loop, so the test leaves the counts as it found
        // them.
        EXPECT_TRUE(FreeLibrary(m)) << name;
    }
    // The exe's folder in front of a system name still means the system module.
    std::string exeFolderDll = std::string("C:\\Program Files\\Aerolume\\DBGHELP.DLL");
    EXPECT_EQ(LoadLibraryA(exeFolderDll.c_str()), GetModuleHandleA("dbghelp"));
}

TEST(BuiltinModules, ExportsAreThePlatformsFunctions)
{
    HMODULE kernel = GetModuleHandleA("kernel32");
    // The export must be the very function this program is linked with, not a wrapper. Both sides
    // become void* because their function types differ.
    EXPECT_EQ(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetProcAddress")), reinterpret_cast<void*>(&GetProcAddress));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "LoadLibraryA")), reinterpret_cast<void*>(&LoadLibraryA));
    // Names are exact, as on Windows.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel, "getprocaddress"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // MAKEINTRESOURCEA puts the number itself into the pointer, so an ordinal has to be recognised
    // before the argument is read as text.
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
    // The path is a Linux one, hence the forward slash. Without any slash, npos + 1 wraps to 0 and
    // the whole string is the name.
    std::string base = exe.substr(exe.find_last_of('/') + 1);
    EXPECT_EQ(GetModuleHandleA(base.c_str()), self);
    // The program also answers to its name with .exe added, the form Windows code would use.
    EXPECT_EQ(GetModuleHandleA((base + ".exe").c_str()), self);
    EXPECT_TRUE(FreeLibrary(self)); // never unloaded
    EXPECT_EQ(GetModuleHandleA(nullptr), self);
}

TEST(MissingModules, UnknownDllsFailAsMissing)
{
    // A plain name, one that climbs out of its folder and one with spaces must all end in the same
    // error.
    for (const char* name : { "Spawnlet.dll", "bass_nonexistent.dll", "..\\..\\evil.dll", "not a name.dll" }) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
    }
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("Spawnlet.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    // Its address is a valid pointer but no module's handle, so a null check alone would not
    // reject it.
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
    // The value AerolumeTestAnswer returns, which shows that the address found can really be
    // called.
    EXPECT_EQ(answer(), 42);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(m, path, sizeof path), 0u);
    // The module reports the Linux file that was opened, not the DLL name it was asked for by.
    EXPECT_NE(std::string(path).find("libaerotestlib.so"), std::string::npos) << path;

    // Counted: two loads need two frees; then the handle is gone.
    EXPECT_EQ(LoadLibraryA("aerotestlib.dll"), m);
    // The second load gave the bare name and the first a full path, yet both count on one module:
    // the count goes 2 to 1 here and to 0 at the next free.
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(GetModuleHandleA("aerotestlib"), m);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(GetModuleHandleA("aerotestlib"), nullptr);
}

// A folder named with a drive is the Linux folder it stands for, never a
// folder of that text below the working folder ("C:" is an ordinary Linux
// name), where files from outside lie.
TEST(NativeModules, ADriveFolderIsNeverLookedForBelowTheWorkingFolder)
{
    // The process id keeps runs that go on at the same time out of each other's folder.
    const std::filesystem::path work = std::filesystem::temp_directory_path()
        / ("aerolume-modules-" + std::to_string(getpid()));
    const std::filesystem::path planted = work / "C:" / "plant";
    std::filesystem::create_directories(planted);
    // A loadable library lies there under both names a lookup might try, so a refusal cannot come
    // from a missing or broken file.
    for (const char* name : { "libaeroplanted.so", "aeroplanted.so" })
        std::filesystem::copy_file(std::string(TESTLIB_DIR) + "/libaerotestlib.so", planted / name);
    const std::filesystem::path previous = std::filesystem::current_path();
    // From here on "C:/plant" taken as a relative path would reach the planted files.
    std::filesystem::current_path(work);
    for (const char* dll : { "C:\\plant\\AeroPlanted.dll", "C:/plant/aeroplanted.dll", "\\\\?\\C:\\plant\\aeroplanted" }) {
        SetLastError(0);
        HMODULE m = LoadLibraryA(dll);
        EXPECT_EQ(m, nullptr) << dll;
        // If a load succeeds after all, the library is freed so that it does not stay in the
        // process; the error code means something only after a failure.
        if (m)
            FreeLibrary(m);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << dll;
    }
    // The working folder belongs to the whole process, so it goes back before the temporary one is
    // removed. The loop uses EXPECT, not ASSERT, so a failed check still gets here.
    std::filesystem::current_path(previous);
    // With an error code passed, a failed removal does not throw and so cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
}

} // namespace
