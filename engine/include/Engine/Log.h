// The program log: one global text log that every subsystem writes through
// LogMessage, kept in memory and written through to a file once one is open.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

#include <minwindef.h>
#include <minwinbase.h>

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

    // Takes over an opened file (the log then owns and closes it).
    void AttachFile(FILE* file, const std::string& fileName);

    FILE* m_pFile = nullptr;
    std::string m_sText;
    int m_iLineCounter = -1;
    int m_iBacklogCapacity = 10;
    std::deque<std::string> m_Backlog;

private:
    void Append(const std::string& text);
};

class CExternLog : public CLogFile {
public:
    CLog* m_pMainLog = nullptr;
};

extern CLogFile g_Log;

// The clock that stamps log lines; tests replace it to get fixed stamps.
using LogClockFunction = void (*)(SYSTEMTIME* time);
void SetLogClock(LogClockFunction clock);

// Formatting limits of LogMessage and FormatString.
constexpr size_t LogMessageMaxChars = 14997;
constexpr size_t FormatStringMaxChars = 4090;

#if defined(__GNUC__)
#define AEROLUME_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define AEROLUME_PRINTF(fmt, args)
#endif

bool LogMessage(CLog* log, const char* format, ...) AEROLUME_PRINTF(2, 3);
// Rewrites message with a prefix at the start of every line that follows a
// newline (and at its start when previousEndedWithNewLine); returns whether
// the message ends with a newline.
bool AddLogTimestamps(std::string& message, bool previousEndedWithNewLine);
bool OpenLogFile(const char* path);
// printf-style formatting into a string of at most FormatStringMaxChars
// characters; a longer (or empty) result gives an empty string.
std::string FormatString(const char* format, ...) AEROLUME_PRINTF(1, 2);

// For the crash handler, which must never wait: writes only when no other
// writer holds the log at that moment; returns false when it did not write.
bool LogMessageNoWait(CLog* log, const char* format, ...) AEROLUME_PRINTF(2, 3);
