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
};

// The fault being handled (valid only inside the unhandled-exception filter).
const Fault& CurrentFault();

// An alternate signal stack for the calling thread while the object lives, so
// that a stack overflow on a thread of the layer still reaches the filter.
class ThreadFaultStack {
public:
    ThreadFaultStack();
    ~ThreadFaultStack();
    ThreadFaultStack(const ThreadFaultStack&) = delete;
    ThreadFaultStack& operator=(const ThreadFaultStack&) = delete;

private:
    void* m_pStack = nullptr;
};

} // namespace platform::crash
