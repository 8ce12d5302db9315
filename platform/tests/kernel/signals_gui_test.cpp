// A termination signal while a message box is up: the box's modal loop runs
// the thread's messages, so the window's close runs behind the box and the
// program ends through it, as the end of the session ends it on Windows,
// instead of waiting out the grace period.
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

namespace {

TEST_F(TerminationSignal, MessageBoxGivesWayToTheClose)
{
    // Owned: the owner's destruction ends the box. Unowned (the programs'
    // error boxes): the WM_QUIT the close posts ends it.
    for (const char* owner : { "owned", "unowned" }) {
        SCOPED_TRACE(owner);
        ResetEvent(m_ready);
        std::remove(m_log.c_str());
        EXPECT_EQ(RunAndSignal("box-window " + Quoted(m_log) + " " + Quoted(m_mutexName) + " " + Quoted(m_readyName)
                          + " " + owner,
                      { SIGTERM }),
            0u)
            << "143: the close waited behind the box for the grace period";
        // The box closed answers as closing it does (OK, its only button).
        EXPECT_EQ(ReadLines(m_log), (std::vector<std::string> { "WM_CLOSE", "WM_DESTROY", "box 1", "end" }));
        ExpectObjectsGone();
    }
}

} // namespace
