// The crash report file that stands in for a minidump: a small text header
// (format line, signal, faulting address, the faulting thread's return
// addresses, then each other thread's id and return addresses) and the tail of the program log as raw bytes.
//
//     AEROLUME CRASH REPORT 1
//     signal 11 SIGSEGV
//     address 0x0
//     frame 0x55d0c0ffee10
//     ...
//     thread 4242
//     frame 0x55d0c0ffe000
//     ...
//     log 1234
//     <1234 bytes of the log's tail>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::crash {

struct CrashReportThread {
    std::uint64_t id = 0;
    std::vector<std::uint64_t> frames;
};

struct CrashReport {
    int signal = 0;
    std::string signalName;
    std::uint64_t address = 0;
    std::vector<std::uint64_t> frames;
    std::vector<CrashReportThread> threads; // the other threads
    std::string logTail;
};

constexpr int MaxFrames = 64;
constexpr int MaxThreads = 64;
constexpr std::size_t MaxLogTail = 64 * 1024;

// Another thread's return addresses, as the handler collects them.
struct ThreadBacktrace {
    std::uint64_t id = 0;
    void* frames[MaxFrames] {};
    int frameCount = 0;
};

// Writes a report to the descriptor using only write(2): safe in a signal
// handler. The log tail is read from logFd (the last MaxLogTail bytes) when
// logFd is not negative. Returns false when a write failed.
bool WriteCrashReport(int fd, int signal, const void* address, void* const* frames, int frameCount, int logFd);
// The same with the other threads' backtraces (at most MaxThreads).
bool WriteCrashReport(int fd, int signal, const void* address, void* const* frames, int frameCount,
    const ThreadBacktrace* threads, int threadCount, int logFd);

// Reads a report; on malformed input returns false with a reason in error.
bool ReadCrashReport(const std::string& text, CrashReport& report, std::string& error);

// The name of a fatal signal ("SIGSEGV"), or "signal" for others.
const char* FatalSignalName(int signal);

} // namespace platform::crash
