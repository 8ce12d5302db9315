/*
 * Checks the Win32 process, snapshot, environment and current-folder calls on Linux. Many of the
 * process tests start a helper program with a short command such as "exit 7" or "sleep 300", then
 * judge it by its exit code, its handles or a file it wrote, and close both handles from
 * PROCESS_INFORMATION. PATH, the environment and the current folder belong to the whole test
 * process, so tests that change PATH or the folder put the old value back for those that follow.
 * Many failure checks clear the last error before the call, so that the code they read must come
 * from it.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kernel/cmdline.h"
#include "files_fixture.h"
#include "kernel_test_util.h"

using kerneltest::HelperPath;
using kerneltest::Quoted;
using kerneltest::RunHelper;
using kerneltest::StartHelper;

namespace {

// The parameter goes out as text on the helper's command line and has to come back as a number. A
// normal Linux exit status keeps only its low eight bits, so 255 is the largest code that a plain
// exit can carry; 256 would arrive as 0.
class ExitCodes : public testing::TestWithParam<DWORD> { };

TEST_P(ExitCodes, ReachGetExitCodeProcess)
{
    EXPECT_EQ(RunHelper("exit " + std::to_string(GetParam())), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitCodes, testing::Values(0u, 1u, 9u, 200u, 255u),
    [](const testing::TestParamInfo<DWORD>& info) { return "Exit" + std::to_string(info.param); });

TEST(Processes, RunningProcessIsStillActiveAndItsThreadIsWaitable)
{
    PROCESS_INFORMATION pi = StartHelper("sleep 300");
    ASSERT_NE(pi.hProcess, nullptr);
    EXPECT_NE(pi.hThread, nullptr);
    EXPECT_NE(pi.dwProcessId, 0u);
    EXPECT_NE(pi.dwProcessId, GetCurrentProcessId());
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // STILL_ACTIVE is 259, outside the range 0 to 255 tested above, so a running process can't be
    // mistaken for one that ended with such a code.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 30000), WAIT_OBJECT_0); // the main thread ends with it
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(Processes, TerminateProcessGivesItsExitCode)
{
    // The sleep is longer than the wait below, so the wait can only succeed because the process
    // was terminated.
    PROCESS_INFORMATION pi = StartHelper("sleep 60000");
    ASSERT_NE(pi.hProcess, nullptr);
    // A second handle to the same process, opened by id. The kill goes through this one and the
    // wait through the handle from the start, so both must refer to one shared state.
    HANDLE opened = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(TerminateProcess(opened, 9));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(GetExitCodeProcess(opened, &code)); // one process, however it is reached
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 1)); // already over
    for (HANDLE h : { opened, pi.hThread, pi.hProcess })
        CloseHandle(h);
}

TEST(Processes, ExitProcessEndsWithItsCode)
{
    EXPECT_EQ(RunHelper("exit-process 42"), 42u);
}

TEST(Processes, WaitForAnyOfAProcessAndAnEvent)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PROCESS_INFORMATION pi = StartHelper("sleep 100");
    HANDLE handles[] = { event, pi.hProcess };
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 30000), WAIT_OBJECT_0 + 1);
    SetEvent(event);
    // A process handle stays signalled after the exit, so the wait above has not used it up and
    // wait-all succeeds without waiting.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0); // both signalled now
    for (HANDLE h : { event, pi.hThread, pi.hProcess })
        CloseHandle(h);
}

TEST(Processes, MissingProgramsAndFoldersFail)
{
    STARTUPINFOA si {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi {};
    // CreateProcessA takes the command line as a writable buffer, hence an array or
    // std::string::data() and not a literal. With no application name, the quoted first word names
    // the program.
    char missing[] = "\"/nonexistent/program\" /s";
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // The program exists here, so the missing working folder is the only reason to fail, and it
    // has an error code of its own.
    std::string line = Quoted(HelperPath()) + " exit 0";
    SetLastError(0);
    EXPECT_FALSE(
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "/nonexistent/folder", &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

    char empty[] = "";
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, empty, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A file that is not executable is not a program.
    std::string plain = kerneltest::TempPath("plain");
    // fopen creates the file without execute permission, so it exists and yet the start must fail
    // as if it weren't there.
    FILE* f = std::fopen(plain.c_str(), "w");
    std::fclose(f);
    std::string notProgram = Quoted(plain) + " x";
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, notProgram.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    std::remove(plain.c_str());
}

TEST(Processes, ArgumentsArriveSplitTheWindowsWay)
{
    std::string out = kerneltest::TempPath("args");
    // Blanks and quotes in arguments are data: no shell sees them.
    std::string args = "entry " + Quoted(out) + " \"a b\" c\\\"d ; $(false) \"e\\\\\" ";
    ASSERT_EQ(RunHelper(args), 0u);
    auto lines = kerneltest::ReadLines(out);
    ASSERT_FALSE(lines.empty());
    // The recorded line begins at "entry", so "p " takes the place of the program name before
    // splitting. Under the Windows rules c\"d keeps a literal quote and becomes c"d, while in
    // "e\\" the two backslashes before the closing quote become one, giving e\. The trailing blank
    // adds no empty argument.
    EXPECT_EQ(platform::kernel::SplitCommandLine("p " + lines[0]),
        (std::vector<std::string> { "p", "entry", out, "a b", "c\"d", ";", "$(false)", "e\\" }));
    std::remove(out.c_str());
}

TEST(Processes, ApplicationNameAndWorkingFolder)
{
    std::string out = kerneltest::TempPath("pwd");
    // Both in the Windows form the layer hands out.
    const std::string program = WindowsForm(HelperPath());
    std::string folder = "C:\\";
    // The first word differs from the application name: program decides what runs, and this word
    // only fills the place of the program name, so "pwd" is still the helper's first argument.
    std::string line = "whatever-name pwd " + Quoted(out);
    STARTUPINFOA si {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi {};
    ASSERT_TRUE(
        CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    auto lines = kerneltest::ReadLines(out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "C:\\") << "the child's current folder, as the layer gives it";
    std::remove(out.c_str());
}

TEST(Processes, ProgramsAreFoundOnPathAndWithoutAWindowsExtension)
{
    std::string helper = HelperPath();
    std::string folder = helper.substr(0, helper.rfind('/'));
    std::string name = helper.substr(helper.rfind('/') + 1);

    // A Windows-style name with ".exe" and backslashes reaches the Linux program.
    std::string withExe = Quoted(helper + ".exe") + " exit 7";
    STARTUPINFOA si {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi {};
    ASSERT_TRUE(CreateProcessA(nullptr, withExe.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", ("/nonexistent:" + folder).c_str(), 1);
    std::string bare = name + " exit 5";
    BOOL started = CreateProcessA(nullptr, bare.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(started);
    WaitForSingleObject(pi.hProcess, 30000);
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// A file planted in the working folder (where content from outside lies)
// never runs in place of the program: not under the text of a Windows path,
// which is one Linux name, nor under a bare name, whether the current folder
// would be searched as such or as an empty or relative entry of PATH.
TEST(Processes, ProgramsAreNeverTakenFromTheWorkingFolder)
{
    const std::filesystem::path root = testsupport::MakePrivateFolder("program-search");
    const std::string bin = (root / "bin").string();
    const std::string work = (root / "work").string();
    const std::string name = "aerolume-program";
    const std::string program = bin + "/" + name;
    // Writes a shell script whose exit code tells which file ran: 5 for the real program in bin,
    // 99 for the planted one in work. Parent folders are created first because a planted name may
    // contain one, as in "sub/aerolume-program".
    const auto script = [](const std::string& path, int code) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\nexit " << code << "\n";
        chmod(path.c_str(), 0755);
    };
    script(program, 5);
    struct Case {
        std::string given; // the program as the command line names it
        std::string path; // PATH while it starts
        std::string planted; // under the working folder
    };
    // In the first two cases PATH is of no use, so the Windows path itself must lead to the
    // program, with or without ".exe". In the others bin comes last in PATH, and where an entry
    // precedes it, that entry points into the working folder: with "sub:" before bin, a plain
    // POSIX search would reach work/sub/aerolume-program first and return 99.
    const std::vector<Case> cases {
        { WindowsForm(program), "/nonexistent", WindowsForm(program) },
        { WindowsForm(program) + ".exe", "/nonexistent", WindowsForm(program) + ".exe" },
        { name, bin, name },
        { name, ":" + bin, name },
        { name, ".:" + bin, name },
        { name, "sub:" + bin, "sub/" + name },
    };
    const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    char savedFolder[PATH_MAX] {};
    ASSERT_NE(getcwd(savedFolder, sizeof savedFolder), nullptr);
    for (const Case& c : cases) {
        std::filesystem::remove_all(work);
        script(work + "/" + c.planted, 99);
        ASSERT_EQ(chdir(work.c_str()), 0);
        setenv("PATH", c.path.c_str(), 1);
        std::string line = Quoted(c.given) + " x";
        STARTUPINFOA si {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi {};
        const BOOL started
            = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        // PATH and the folder go back before the result is checked, since a failing ASSERT leaves
        // the test at once and would keep them changed for the rest of the run.
        setenv("PATH", savedPath.c_str(), 1);
        ASSERT_EQ(chdir(savedFolder), 0);
        ASSERT_TRUE(started) << c.given << " with PATH " << c.path;
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 5u) << c.given << " with PATH " << c.path << ", " << c.planted << " planted";
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

TEST(Processes, EnvironmentBlockReplacesTheEnvironment)
{
    std::string out = kerneltest::TempPath("envrecord");
    // An environment block is a run of NAME=value strings, each ended by a zero byte, with one
    // more zero after the last. The zeros are added as std::string objects because a zero inside a
    // literal would end it; the final two close "OTHER=1" and the block.
    std::string block = "AEROLUME_HELPER_RECORD=" + out + std::string(1, '\0') + "OTHER=1" + std::string(2, '\0');
    std::string line = Quoted(HelperPath()) + " exit 0";
    STARTUPINFOA si {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, block.data(), nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    auto lines = kerneltest::ReadLines(out);
    EXPECT_EQ(lines, (std::vector<std::string> { HelperPath(), "exit", "0" }));
    std::remove(out.c_str());
}

TEST(Processes, CurrentProcessAndOpenProcess)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcessId(self), GetCurrentProcessId());
    CloseHandle(self);

    // The parent (ctest or a shell) is not our child but can be watched.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(getppid()));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(WaitForSingleObject(parent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(parent);

    SetLastError(0);
    // Id 0 has to be refused up front: for the Linux kill call it means the caller's whole process
    // group, not a process.
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0x3FFFFFF0), nullptr); // beyond pid_max
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Snapshot, FindsThisProcessWithItsExecutableName)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    char exe[PATH_MAX] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string name = std::string(exe).substr(std::string(exe).rfind('/') + 1);

    PROCESSENTRY32 entry {};
    entry.dwSize = sizeof entry;
    int count = 0;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        ++count;
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            found = true;
            EXPECT_STREQ(entry.szExeFile, name.c_str());
            EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getppid()));
            EXPECT_GE(entry.cntThreads, 1u);
        }
    }
    // The loop ends when a call returns FALSE, and this code tells the normal end of the list from
    // a failure.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(found);
    EXPECT_GE(count, 2);
    EXPECT_TRUE(Process32First(snapshot, &entry)); // starts over
    CloseHandle(snapshot);
}

TEST(Snapshot, FindsAStartedChildByName)
{
    PROCESS_INFORMATION pi = StartHelper("sleep 5000");
    std::string name = HelperPath().substr(HelperPath().rfind('/') + 1);
    bool found = false;
    // The child may still be starting (its name changes at exec): look again.
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        // A snapshot is a fixed picture, so each attempt takes a new one. 200 attempts with pauses
        // of 10 ms give about two seconds, within the child's sleep of 5000.
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
        PROCESSENTRY32 entry {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
            if (entry.th32ProcessID == pi.dwProcessId && name == entry.szExeFile) {
                found = true;
                EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
            }
        }
        CloseHandle(snapshot);
        if (!found)
            Sleep(10);
    }
    EXPECT_TRUE(found);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(Snapshot, RefusesAnUnsizedEntry)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry {};
    // 100 is less than the structure needs, as szExeFile alone takes MAX_PATH, 260 characters.
    // Accepting it would let the call write past what the caller declared.
    entry.dwSize = 100;
    SetLastError(0);
    EXPECT_FALSE(Process32First(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    CloseHandle(snapshot);
    entry.dwSize = sizeof entry;
    EXPECT_FALSE(Process32First(snapshot, &entry)); // closed
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- environment and current folder ----

TEST(Environment, GetAndSetFollowTheWindowsSizeRules)
{
    ASSERT_TRUE(SetEnvironmentVariableA("AEROLUME_TEST_VAR", "value"));
    char buffer[16];
    EXPECT_EQ(GetEnvironmentVariableA("AEROLUME_TEST_VAR", buffer, sizeof buffer), 5u); // length without the terminator
    EXPECT_STREQ(buffer, "value");
    // A buffer of 5 has no room for the terminator of "value", so the call returns 5 + 1 = 6; 6
    // bytes are exactly enough and return 5. A result not below the buffer size therefore means
    // that the value did not fit.
    EXPECT_EQ(GetEnvironmentVariableA("AEROLUME_TEST_VAR", buffer, 5), 6u); // too small: size with the terminator
    EXPECT_EQ(GetEnvironmentVariableA("AEROLUME_TEST_VAR", nullptr, 0), 6u);
    EXPECT_EQ(GetEnvironmentVariableA("AEROLUME_TEST_VAR", buffer, 6), 5u);

    ASSERT_TRUE(SetEnvironmentVariableA("AEROLUME_TEST_VAR", nullptr)); // deletes
    // A result of 0 is also right for an empty value, so only the last error tells that the
    // variable is missing.
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA("AEROLUME_TEST_VAR", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableA("BAD=NAME", "x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
}

TEST(Environment, ExpandReplacesKnownNamesOnly)
{
    SetEnvironmentVariableA("AEROLUME_A", "alpha");
    SetEnvironmentVariableA("AEROLUME_B", "b");
    // An unknown name stays as written and its closing percent sign may open the next name: in
    // "%AEROLUME_MISSING%AEROLUME_B%" the text "%AEROLUME_MISSING" is copied, then "%AEROLUME_B%"
    // becomes "b". A percent sign without a partner and an empty name stay as they are too.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "%AEROLUME_A%\\x", "alpha\\x" },
        { "[%AEROLUME_A%%AEROLUME_B%]", "[alphab]" },
        { "%AEROLUME_MISSING%", "%AEROLUME_MISSING%" },
        { "%AEROLUME_MISSING%AEROLUME_B%", "%AEROLUME_MISSINGb" },
        { "100% sure", "100% sure" },
        { "%%", "%%" },
        { "", "" },
    };
    for (const auto& c : cases) {
        char out[64];
        DWORD n = ExpandEnvironmentStringsA(c.in, out, sizeof out);
        EXPECT_EQ(n, std::strlen(c.out) + 1) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[4] = { 'x', 'x', 'x', 'x' };
    EXPECT_EQ(ExpandEnvironmentStringsA("%AEROLUME_A%", small, sizeof small), 6u); // size needed
    // "alpha" needs 6 bytes and only 4 are offered, so the first byte must still be the old one
    // and not the start of a cut text.
    EXPECT_EQ(small[0], 'x');
}

TEST(Environment, CurrentDirectory)
{
    char original[PATH_MAX];
    ASSERT_NE(getcwd(original, sizeof original), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA("/"));
    char buffer[8];
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 3u);
    EXPECT_STREQ(buffer, "C:\\");
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), 4u);
    ASSERT_TRUE(SetCurrentDirectoryA(original));
    // The Windows form puts "C:" before the path: a folder such as "/tmp", 4 characters, becomes
    // "C:\tmp" with 6, and 7 bytes with the terminator, which is 4 + 3.
    EXPECT_EQ(GetCurrentDirectoryA(1, buffer), std::strlen(original) + 3) << "C:, the path, its terminator";
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryA("/nonexistent/folder"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
