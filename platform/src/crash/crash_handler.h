// What the fatal-signal handler keeps about the fault it is handling.
#pragma once

#include "crash/crash_report.h"

namespace platform::crash {

struct Fault {
    bool valid = false;
    int signal = 0;
    void* address = nullptr;
    void* frames[MaxFrames] {};
    int frameCount = 0;
    // The other threads of the process that answered in time.
    ThreadBacktrace threads[MaxThreads] {};
    int threadCount = 0;
};

// The fault being handled (valid only inside the unhandled-exception filter).
const Fault& CurrentFault();

// An alternate signal stack for the calling thread while the object lives, so
// that a stack overflow on a thread of the layer still reaches the filter; the
// thread is registered meanwhile, so that a fault on another thread puts its
// backtrace into the crash report too.
class ThreadFaultStack {
public:
    ThreadFaultStack();
    ~ThreadFaultStack();
    ThreadFaultStack(const ThreadFaultStack&) = delete;
    ThreadFaultStack& operator=(const ThreadFaultStack&) = delete;

private:
    void* m_pStack = nullptr;
    int m_Slot = -1;
};

} // namespace platform::crash
