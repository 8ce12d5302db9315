// Any bytes given to the crash report reader are read or refused with a
// reason; what it reads, the writer writes back to the same report.
#include "crash/crash_report.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using platform::crash::CrashReport;

// Parses the input as a report, rebuilds the writer's raw arguments from it, writes it to a memory
// file and parses that again. A refused input ends early, once it is seen to carry a reason. Any
// broken rule aborts, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CrashReport report;
    std::string error;
    if (!platform::crash::ReadCrashReport(text, report, error)) {
        if (error.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    // Checked before the copying below, which fills arrays of fixed size by these counts.
    if (report.frames.size() > size_t(platform::crash::MaxFrames)
        || report.logTail.size() > platform::crash::MaxLogTail)
        std::abort();
    if (report.signal < 1 || report.signal > 64 || report.threads.size() > size_t(platform::crash::MaxThreads))
        std::abort();
    for (const auto& thread : report.threads)
        if (thread.id == 0 || thread.frames.size() > size_t(platform::crash::MaxFrames))
            std::abort();

    // Written again (the log tail through a memory file), it reads the same.
    const int logFd = memfd_create("log", 0);
    const int outFd = memfd_create("report", 0);
    if (logFd < 0 || outFd < 0)
        std::abort();
    // The write leaves the descriptor positioned after the tail, and the writer receives it that
    // way.
    if (write(logFd, report.logTail.data(), report.logTail.size()) != ssize_t(report.logTail.size()))
        std::abort();
    void* frames[platform::crash::MaxFrames];
    for (size_t i = 0; i < report.frames.size(); ++i)
        frames[i] = reinterpret_cast<void*>(uintptr_t(report.frames[i]));
    // Static, so entries of earlier inputs remain; the counts passed to the writer mark what
    // belongs to this one.
    static platform::crash::ThreadBacktrace threads[platform::crash::MaxThreads];
    for (size_t t = 0; t < report.threads.size(); ++t) {
        threads[t].id = report.threads[t].id;
        threads[t].frameCount = int(report.threads[t].frames.size());
        for (size_t i = 0; i < report.threads[t].frames.size(); ++i)
            threads[t].frames[i] = reinterpret_cast<void*>(uintptr_t(report.threads[t].frames[i]));
    }
    if (!platform::crash::WriteCrashReport(outFd, report.signal, reinterpret_cast<void*>(uintptr_t(report.address)),
            frames, int(report.frames.size()), threads, int(report.threads.size()), logFd))
        std::abort();
    // The file began empty, so the position after writing is the report's length.
    std::string written(size_t(lseek(outFd, 0, SEEK_CUR)), '\0');
    if (pread(outFd, written.data(), written.size(), 0) != ssize_t(written.size()))
        std::abort();
    // One process runs many inputs, and unclosed descriptors would run out.
    close(logFd);
    close(outFd);
    CrashReport again;
    if (!platform::crash::ReadCrashReport(written, again, error))
        std::abort();
    // Parsed fields are compared, not text, so an input may be spelled differently from the
    // writer's output. Equal thread counts also keep the loop below within again.threads.
    if (again.signal != report.signal || again.address != report.address || again.frames != report.frames
        || again.logTail != report.logTail || again.threads.size() != report.threads.size())
        std::abort();
    for (size_t t = 0; t < report.threads.size(); ++t)
        if (again.threads[t].id != report.threads[t].id || again.threads[t].frames != report.threads[t].frames)
            std::abort();
    return 0;
}
