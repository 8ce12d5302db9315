// The fixture of the termination signal tests: the helper program holds
// named objects, gets signals and ends; its exit code, its log and what it
// left in /dev/shm are looked at.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/named_objects.h"
#include "kernel_test_util.h"

namespace kerneltest {

class TerminationSignal : public testing::Test {
protected:
    void SetUp() override
    {
        m_ready = CreateEventA(nullptr, TRUE, FALSE, m_readyName.c_str());
        ASSERT_NE(m_ready, nullptr);
        std::remove(m_log.c_str());
    }
    void TearDown() override
    {
        CloseHandle(m_ready);
        std::remove(m_log.c_str());
    }

    // Starts the helper, waits until it holds its objects, sends the
    // signals and returns its exit code. With `taken`, each signal after the
    // first waits until the helper sets it: signals sent at once may reach
    // the handler in either order (each thread of the program can take one).
    DWORD RunAndSignal(const std::string& arguments, const std::vector<int>& signals, HANDLE taken = nullptr)
    {
        PROCESS_INFORMATION pi = StartHelper(arguments);
        if (!pi.hProcess)
            return 0xFFFFFFFF;
        EXPECT_EQ(WaitForSingleObject(m_ready, 30000), WAIT_OBJECT_0) << "the helper never got ready";
        for (size_t i = 0; i < signals.size(); ++i) {
            if (i > 0 && taken) {
                EXPECT_EQ(WaitForSingleObject(taken, 30000), WAIT_OBJECT_0) << "signal " << i << " never taken";
            }
            kill(static_cast<pid_t>(pi.dwProcessId), signals[i]);
        }
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0) << "still running";
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }

    void ExpectObjectsGone()
    {
        for (const std::string& name : { m_mutexName, m_mutexName + " event" }) {
            struct stat st { };
            EXPECT_NE(lstat(("/dev/shm" + platform::kernel::SegmentNameFor(name)).c_str(), &st), 0)
                << name << " left in /dev/shm";
        }
    }

    std::string m_mutexName = UniqueName("signalled");
    std::string m_readyName = UniqueName("signalled ready");
    std::string m_log = TempPath("signal-log");
    HANDLE m_ready = nullptr;
};

} // namespace kerneltest
