// The system's error reporting after a fatal fault that no filter handled:
// the crash report file at the minidump's place, then the restart that the
// program registered. Everything the fault needs is prepared when the program
// registers, so that the fault itself makes only async-signal-safe calls.
#pragma once

#include "crash/crash_handler.h"

#include <string>
#include <vector>

namespace platform::crash {

// Where the report goes: "minidump.dmp" in the folder "CrashDumps" of the
// user's local application data (made for the user alone when missing).
// Empty when that folder is not a folder of the user's that only they may
// write into.
std::string CrashReportPath();

// What a fault would do now (for tests): an empty program means no restart.
struct ErrorReportingPlan {
    bool active = false;
    std::string reportPath;
    std::string logPath;
    std::string program;
    std::vector<std::string> arguments;
};
ErrorReportingPlan CurrentErrorReportingPlan();

// Runs in the signal handler. Without a registration it returns; otherwise
// it writes the report, starts the restart and ends the process with exit
// code 1.
void RunErrorReporting(const Fault& fault);

// Installs the fatal-signal handlers (once).
void InstallFaultHandlers();

} // namespace platform::crash
