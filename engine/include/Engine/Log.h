// The program log: one global text log that every subsystem writes through
// LogMessage, kept in memory and written through to a file once one is open.
// Scripts and data files reach it, so it is held to a size: the first lines
// of a run matter most, and past the limit the log keeps only its last few
// messages, written when it closes.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

#include <minwindef.h>
#include <minwinbase.h>

// Formatting limits of LogMessage and FormatString.
constexpr size_t LogMessageMaxChars = 14997;
constexpr size_t FormatStringMaxChars = 4090;
// The most one write adds to the log: a longer text is cut and says so. A
// LogMessage, stamped, always fits (each of its lines gains a 16-character
// prefix).
constexpr size_t LogWriteMaxChars = size_t(1) << 18;
// The most a log holds in memory, and in its file, over one run. Its
// messages stop a sixteenth before it, with a line saying so; the room left
// takes the last messages when the log closes.
constexpr size_t LogSizeLimit = size_t(4) << 20;

class CLog {
public:
    CLog() = default;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;
    virtual ~CLog() = default;

    virtual bool Write(const char* text) = 0;
    virtual bool Close() { return true; }
    virtual std::string GetText() { return std::string(); }
    virtual std::string GetFileName() { return m_sFileName; }

    bool m_bNewLine = true;
    bool m_bOpen = false;
    std::string m_sFileName;
};

class CLogFile : public CLog {
public:
    CLogFile() = default;
    ~CLogFile() override;

    bool Write(const char* text) override;
    bool Close() override;
    std::string GetText() override;
    virtual void SetLineLimit(int count);
    // The most the in-memory text, and the file, may hold; LogSizeLimit
    // unless a test sets a smaller one.
    void SetSizeLimit(size_t bytes);
    // Whether the log stopped growing at its size limit.
    bool IsFull() const { return m_bFull; }

    // Takes over an opened file (the log then owns and closes it).
    void AttachFile(FILE* file, const std::string& fileName);

    FILE* m_pFile = nullptr;
    std::string m_sText;
    int m_iLineCounter = -1;
    int m_iBacklogCapacity = 10;
    std::deque<std::string> m_Backlog;

private:
    void Append(const std::string& text);
    void Put(const std::string& text);
    void Keep(const std::string& text);
    void WriteBacklog();

    size_t m_uSizeLimit = LogSizeLimit;
    bool m_bFull = false;
};

class CExternLog : public CLogFile {
public:
    CLog* m_pMainLog = nullptr;
};

extern CLogFile g_Log;

// The clock that stamps log lines; tests replace it to get fixed stamps.
using LogClockFunction = void (*)(SYSTEMTIME* time);
void SetLogClock(LogClockFunction clock);

#if defined(__GNUC__)
#define AEROLUME_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define AEROLUME_PRINTF(fmt, args)
#endif

bool LogMessage(CLog* log, const char* format, ...) AEROLUME_PRINTF(2, 3);
// How many messages LogMessage has been given since the program started, to
// any log: callers that run outside code charge its logging by this.
size_t LogMessagesLogged();
// What the calling thread's messages pass before they are written, set
// around work done at a script's word so that its lines share the room the
// script has: each message formatted by LogMessage is offered to it with the
// length it would add to the log, stamps included, and one it refuses is left out (LogMessagesLogged still counts it).
struct LogMessageFilter {
    bool (*pass)(void* context, size_t bytes) = nullptr;
    void* context = nullptr;
};
// Sets the calling thread's filter (none when pass is null) and returns the
// one it replaces.
LogMessageFilter SetThreadLogFilter(LogMessageFilter filter);
// Rewrites message with a prefix at the start of every line that follows a
// newline (and at its start when previousEndedWithNewLine); returns whether
// the message ends with a newline.
bool AddLogTimestamps(std::string& message, bool previousEndedWithNewLine);
// What a text logged through LogMessage as "%s" adds to the log at most: the
// text as cut, and the stamp each of its lines gains.
size_t LoggedTextBytes(const char* text, size_t size);
bool OpenLogFile(const char* path);
// The text cut to its first `max` characters, followed by a note of how many
// were left out; a text that ended its line still does.
std::string CutLogText(const char* text, size_t max);
// printf-style formatting into a string of at most FormatStringMaxChars
// characters; a longer (or empty) result gives an empty string.
std::string FormatString(const char* format, ...) AEROLUME_PRINTF(1, 2);

// For the crash handler, which must never wait: writes only when no other
// writer holds the log at that moment; returns false when it did not write.
bool LogMessageNoWait(CLog* log, const char* format, ...) AEROLUME_PRINTF(2, 3);
