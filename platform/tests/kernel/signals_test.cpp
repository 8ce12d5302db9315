// SIGTERM, SIGINT and SIGHUP close a program through its own close (its
// window gets WM_CLOSE on its thread), as the end of the session does on
// Windows; a program with nothing to close, or a second signal, ends at
// once. Either way its named objects leave /dev/shm with it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "termination_signal_fixture.h"

using kerneltest::Quoted;
using kerneltest::ReadLines;
using kerneltest::TerminationSignal;
using kerneltest::UniqueName;

namespace {

TEST_F(TerminationSignal, ClosesTheWindowAndEndsNormally)
{
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal));
        ResetEvent(m_ready);
        std::remove(m_log.c_str());
        EXPECT_EQ(RunAndSignal("window-loop " + Quoted(m_log) + " " + Quoted(m_mutexName) + " " + Quoted(m_readyName),
                      { signal }),
            0u);
        EXPECT_EQ(ReadLines(m_log), (std::vector<std::string> { "WM_CLOSE", "WM_DESTROY", "end" }));
        ExpectObjectsGone();
    }
}

TEST_F(TerminationSignal, WithoutAWindowEndsAtOnce)
{
    EXPECT_EQ(
        RunAndSignal("hold-named " + Quoted(m_mutexName) + " " + Quoted(m_readyName), { SIGTERM }), 128u + SIGTERM);
    ExpectObjectsGone();
}

TEST_F(TerminationSignal, SecondSignalEndsAStuckProgram)
{
    // Its thread never takes the WM_CLOSE of the first; it only says when
    // the close waits in its queue, and then the second comes.
    const std::string askedName = UniqueName("signalled asked");
    HANDLE asked = CreateEventA(nullptr, TRUE, FALSE, askedName.c_str());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(RunAndSignal("stuck-window " + Quoted(m_mutexName) + " " + Quoted(m_readyName) + " " + Quoted(askedName),
                  { SIGTERM, SIGINT }, asked),
        128u + SIGINT);
    CloseHandle(asked);
    ExpectObjectsGone();
}

} // namespace
