// Shared pieces of the kernel tests: the helper program and unique names.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kerneltest {

inline std::string HelperPath()
{
    return KERNEL_TEST_HELPER;
}

// A name no other test run uses (tests of one binary run in parallel).
inline std::string UniqueName(const std::string& what)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return "AerolumeTest " + what + " " + std::to_string(getpid()) + " " + (info ? info->name() : "");
}

inline std::string TempPath(const std::string& leaf)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + leaf + "-" + std::to_string(getpid());
}

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Starts the helper with the arguments (a Windows command line after the
// program name); the caller closes both handles.
inline PROCESS_INFORMATION StartHelper(const std::string& arguments, const char* folder = nullptr)
{
    std::string line = "\"" + HelperPath() + "\" " + arguments;
    STARTUPINFOA si {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi {};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &si, &pi))
        << "error " << GetLastError();
    return pi;
}

// Runs the helper to its end and returns its exit code.
inline DWORD RunHelper(const std::string& arguments)
{
    PROCESS_INFORMATION pi = StartHelper(arguments);
    if (!pi.hProcess)
        return 0xFFFFFFFF;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// Quotes a name for the helper's command line.
inline std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

} // namespace kerneltest
