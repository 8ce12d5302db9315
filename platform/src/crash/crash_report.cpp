// The crash report's writer (async-signal-safe) and reader.
#include "crash/crash_report.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::crash {

namespace {

// Both sides use this text: the writer sends it first and the reader refuses input whose first
// line differs. Changing it makes reports already on disk unreadable.
const char Header[] = "AEROLUME CRASH REPORT 1\n";

// One write() may take only part of the data, so this goes on from the first unwritten byte until
// nothing is left. An interrupted call is repeated; another error gives false, with what was
// already written left in the file.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

bool WriteText(int fd, const char* text)
{
    return WriteAll(fd, text, strlen(text));
}

// Formats into a caller's buffer; no allocation.
const char* FormatNumber(char* buffer, std::size_t size, std::uint64_t value, unsigned base)
{
    // Digits are filled in from the end of the buffer backwards, so the result starts somewhere
    // inside it and lives only as long as the buffer. 255 in base 16 stores 'f', then another 'f'
    // before it, and returns "ff".
    char* end = buffer + size - 1;
    *end = '\0';
    char* at = end;
    // The body runs once before the test, so that zero gives "0" and not an empty text.
    do {
        const unsigned digit = unsigned(value % base);
        *--at = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value && at > buffer);
    return at;
}

bool WriteHexLine(int fd, const char* key, std::uint64_t value)
{
    // 24 bytes hold the longest 64-bit number in either base used here: 20 decimal digits or 16
    // hexadecimal ones, plus the terminator.
    char digits[24];
    return WriteText(fd, key) && WriteText(fd, " 0x") && WriteText(fd, FormatNumber(digits, sizeof digits, value, 16))
        && WriteText(fd, "\n");
}

// Takes plain digits only, with no sign or blank, up to and including limit. The limit must be at
// least 9, or the subtraction in the loop wraps around.
bool ParseDecimal(const std::string& text, std::uint64_t limit, std::uint64_t& value)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = 0;
    for (const char c : text) {
        // Tests before multiplying, so value can't overflow. With limit 64, "64" passes since 6 is
        // not above (64 - 4) / 10 = 6, while "65" fails since 6 is above (64 - 5) / 10 = 5.
        if (value > (limit - unsigned(c - '0')) / 10)
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    return true;
}

// Accepts what WriteHexLine produces: "0x" and 1 to 16 lowercase digits, which always fit 64 bits.
// Uppercase digits are refused.
bool ParseHex(const std::string& text, std::uint64_t& value)
{
    if (text.size() < 3 || text.size() > 18 || text.compare(0, 2, "0x") != 0
        || text.find_first_not_of("0123456789abcdef", 2) != std::string::npos)
        return false;
    value = 0;
    for (std::size_t i = 2; i < text.size(); ++i)
        value = value * 16 + unsigned(text[i] <= '9' ? text[i] - '0' : text[i] - 'a' + 10);
    return true;
}

} // namespace

// Returns string literals, so it can be called in the signal handler without allocating.
const char* FatalSignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

bool WriteCrashReport(int fd, int signal, const void* address, void* const* frames, int frameCount, int logFd)
{
    return WriteCrashReport(fd, signal, address, frames, frameCount, nullptr, 0, logFd);
}

bool WriteCrashReport(int fd, int signal, const void* address, void* const* frames, int frameCount,
    const ThreadBacktrace* threads, int threadCount, int logFd)
{
    char digits[24];
    // The && chain writes each number before digits is used again, and stops at the first failed
    // write. A negative signal is written as 0, which ReadCrashReport refuses.
    bool ok = WriteText(fd, Header) && WriteText(fd, "signal ")
        && WriteText(fd, FormatNumber(digits, sizeof digits, std::uint64_t(signal < 0 ? 0 : signal), 10))
        && WriteText(fd, " ") && WriteText(fd, FatalSignalName(signal)) && WriteText(fd, "\n")
        && WriteHexLine(fd, "address", std::uint64_t(reinterpret_cast<std::uintptr_t>(address)));
    // Capped at MaxFrames because the reader refuses a longer list.
    for (int i = 0; ok && i < frameCount && i < MaxFrames; ++i)
        ok = WriteHexLine(fd, "frame", std::uint64_t(reinterpret_cast<std::uintptr_t>(frames[i])));
    for (int t = 0; ok && threads && t < threadCount && t < MaxThreads; ++t) {
        ok = WriteText(fd, "thread ") && WriteText(fd, FormatNumber(digits, sizeof digits, threads[t].id, 10))
            && WriteText(fd, "\n");
        for (int i = 0; ok && i < threads[t].frameCount && i < MaxFrames; ++i)
            ok = WriteHexLine(fd, "frame", std::uint64_t(reinterpret_cast<std::uintptr_t>(threads[t].frames[i])));
    }
    if (!ok)
        return false;

    // The log's tail: its last bytes, read in pieces through a stack buffer.
    std::uint64_t tail = 0;
    off_t start = 0;
    struct stat st;
    // Without a readable, non-empty log the tail stays 0 and the report ends with "log 0". For a
    // log 100 bytes longer than MaxLogTail, start becomes 100.
    if (logFd >= 0 && fstat(logFd, &st) == 0 && st.st_size > 0) {
        tail = std::uint64_t(st.st_size) < MaxLogTail ? std::uint64_t(st.st_size) : MaxLogTail;
        start = st.st_size - off_t(tail);
    }
    // The count must be true: measure what can be read, then copy it.
    char chunk[4096];
    std::uint64_t readable = 0;
    // The count stands before the bytes, so a first pass finds how much can be read. pread leaves
    // the log descriptor's own offset alone.
    for (std::uint64_t at = 0; at < tail;) {
        const ssize_t got = pread(logFd, chunk, sizeof chunk < tail - at ? sizeof chunk : tail - at, start + off_t(at));
        if (got <= 0)
            break;
        at += std::uint64_t(got);
        readable = at;
    }
    if (!WriteText(fd, "log ") || !WriteText(fd, FormatNumber(digits, sizeof digits, readable, 10))
        || !WriteText(fd, "\n"))
        return false;
    for (std::uint64_t at = 0; at < readable;) {
        const ssize_t got
            = pread(logFd, chunk, sizeof chunk < readable - at ? sizeof chunk : readable - at, start + off_t(at));
        if (got <= 0) {
            // The log shrank meanwhile: pad so that the count stays true.
            memset(chunk, ' ', sizeof chunk);
            const std::size_t pad = sizeof chunk < readable - at ? sizeof chunk : std::size_t(readable - at);
            if (!WriteAll(fd, chunk, pad))
                return false;
            at += pad;
            continue;
        }
        if (!WriteAll(fd, chunk, std::size_t(got)))
            return false;
        at += std::uint64_t(got);
    }
    return true;
}

bool ReadCrashReport(const std::string& text, CrashReport& report, std::string& error)
{
    // Clears results of an earlier call. After a failure the report may hold the parts parsed up
    // to then.
    report = CrashReport();
    std::size_t at = 0;
    // A last line without its newline counts as missing, so a report cut off in mid-line is
    // refused.
    auto nextLine = [&](std::string& line) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string line;
    if (!nextLine(line) || line + "\n" != Header) {
        error = "not a crash report";
        return false;
    }
    std::uint64_t number = 0;
    if (!nextLine(line) || line.compare(0, 7, "signal ") != 0) {
        error = "no signal line";
        return false;
    }
    // In "signal 11 SIGSEGV" the blank is found at 9, so the number is the two characters from 7
    // and the name starts at 10.
    const std::size_t blank = line.find(' ', 7);
    if (blank == std::string::npos || !ParseDecimal(line.substr(7, blank - 7), 64, number) || number == 0) {
        error = "bad signal number";
        return false;
    }
    report.signal = int(number);
    report.signalName = line.substr(blank + 1);
    if (report.signalName.empty() || report.signalName.size() > 16) {
        error = "bad signal name";
        return false;
    }
    if (!nextLine(line) || line.compare(0, 8, "address ") != 0 || !ParseHex(line.substr(8), report.address)) {
        error = "bad address line";
        return false;
    }
    // The faulting thread's frames, then each other thread's id and frames.
    std::vector<std::uint64_t>* frames = &report.frames;
    for (;;) {
        if (!nextLine(line)) {
            error = "no log line";
            return false;
        }
        if (line.compare(0, 7, "thread ") == 0) {
            if (!ParseDecimal(line.substr(7), UINT32_MAX, number) || number == 0) {
                error = "bad thread line";
                return false;
            }
            if (report.threads.size() >= std::size_t(MaxThreads)) {
                error = "too many threads";
                return false;
            }
            report.threads.push_back(CrashReportThread { number, {} });
            // Set anew after each push_back, which may move the vector's elements and leave the
            // earlier pointer dangling. Frame lines that follow go to this thread.
            frames = &report.threads.back().frames;
            continue;
        }
        // The first line of another kind ends the lists and stays in line for the log check below.
        if (line.compare(0, 6, "frame ") != 0)
            break;
        std::uint64_t frame = 0;
        if (!ParseHex(line.substr(6), frame)) {
            error = "bad frame line";
            return false;
        }
        if (frames->size() >= std::size_t(MaxFrames)) {
            error = "too many frames";
            return false;
        }
        frames->push_back(frame);
    }
    if (line.compare(0, 4, "log ") != 0 || !ParseDecimal(line.substr(4), MaxLogTail, number)) {
        error = "bad log line";
        return false;
    }
    // at now stands just past the log line's newline, so what remains must be exactly the
    // announced bytes; a truncated or extended report fails here.
    if (text.size() - at != number) {
        error = "log size does not match";
        return false;
    }
    report.logTail = text.substr(at);
    return true;
}

} // namespace platform::crash
