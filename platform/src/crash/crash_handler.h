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

} // namespace platform::crash
