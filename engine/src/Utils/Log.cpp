#include "Engine/Log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <chrono>
#include <mutex>
#include <vector>

#include "Utils/PlatformServices.h"

#include <share.h>
#include <stdio.h>

// Built before any other static object of the program, so that their
// constructors may already write to it, and destroyed after them.
#if defined(__GNUC__)
CLogFile g_Log __attribute__((init_priority(101)));
#else
CLogFile g_Log;
#endif

namespace {

// One lock around formatting, stamping and writing: the music thread and the
// crash handler write too, and a line must never be torn. Recursive, because
// CLogFile::Write takes it as well for callers that write text directly.
std::recursive_mutex& LogLock()
{
    // Never destroyed: objects torn down at exit may still write.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

LogClockFunction g_LogClock = nullptr;

void ReadLogClock(SYSTEMTIME* time)
{
    if (g_LogClock)
        g_LogClock(time);
    else
        Platform::GetLocalTime(time);
}

bool WriteFormatted(CLog* log, const char* format, va_list args)
{
    thread_local std::vector<char> buffer(15000);
    int written = std::vsnprintf(buffer.data(), LogMessageMaxChars + 1, format, args);
    std::string message;
    if (written > 0)
        message.assign(buffer.data(), std::min<size_t>(static_cast<size_t>(written), LogMessageMaxChars));
    log->m_bNewLine = AddLogTimestamps(message, log->m_bNewLine);
    return log->Write(message.c_str());
}

} // namespace

void SetLogClock(LogClockFunction clock)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    g_LogClock = clock;
}

bool AddLogTimestamps(std::string& message, bool previousEndedWithNewLine)
{
    SYSTEMTIME now {};
    ReadLogClock(&now);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%02u:%02u:%02u:%04u - ", static_cast<unsigned>(now.wHour),
        static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
        static_cast<unsigned>(now.wMilliseconds));

    std::string result;
    result.reserve(message.size() + 32);
    if (previousEndedWithNewLine)
        result += prefix;
    bool endsWithNewLine = false;
    size_t start = 0;
    for (;;) {
        size_t nl = message.find('\n', start);
        if (nl == std::string::npos)
            break;
        if (nl + 1 == message.size()) {
            endsWithNewLine = true;
            break;
        }
        result.append(message, start, nl + 1 - start);
        result += prefix;
        start = nl + 1;
    }
    result.append(message, start, std::string::npos);
    message.swap(result);
    return endsWithNewLine;
}

bool LogMessage(CLog* log, const char* format, ...)
{
    if (!log || !format)
        return false;
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    va_list args;
    va_start(args, format);
    bool result = WriteFormatted(log, format, args);
    va_end(args);
    return result;
}

bool LogMessageNoWait(CLog* log, const char* format, ...)
{
    if (!log || !format)
        return false;
    std::unique_lock<std::recursive_mutex> guard(LogLock(), std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    va_list args;
    va_start(args, format);
    bool result = WriteFormatted(log, format, args);
    va_end(args);
    return result;
}

CLogFile::~CLogFile()
{
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
}

void CLogFile::Append(const std::string& text)
{
    m_sText += text;
    if (m_bOpen && m_pFile) {
        std::fwrite(text.data(), 1, text.size(), m_pFile);
        std::fflush(m_pFile);
    }
}

bool CLogFile::Write(const char* text)
{
    if (!text)
        return true;
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (m_iLineCounter != 0) {
        Append(text);
        if (m_iLineCounter > 0) {
            --m_iLineCounter;
            if (m_iLineCounter == 0)
                Append("WARNING! Maximum lines count was reached. Logging was suspended.\n");
        }
    } else {
        if (static_cast<int>(m_Backlog.size()) >= m_iBacklogCapacity && !m_Backlog.empty())
            m_Backlog.pop_front();
        m_Backlog.emplace_back(text);
    }
    return true;
}

bool CLogFile::Close()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_bOpen = false;
    return true;
}

std::string CLogFile::GetText()
{
    return m_sText;
}

void CLogFile::SetLineLimit(int count)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    m_iLineCounter = count;
    if (count == -1) {
        while (!m_Backlog.empty()) {
            Append(m_Backlog.front());
            m_Backlog.pop_front();
        }
    }
}

void CLogFile::AttachFile(FILE* file, const std::string& fileName)
{
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = file;
    m_bOpen = file != nullptr;
    m_sFileName = fileName;
}

bool OpenLogFile(const char* path)
{
    if (!path)
        return false;
    FILE* file = _fsopen(path, "w+", _SH_DENYNO);
    if (!file)
        return false;
    std::string fullPath = Platform::GetFullPath(path);
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    g_Log.AttachFile(file, fullPath.empty() ? std::string(path) : fullPath);
    return true;
}

std::string FormatString(const char* format, ...)
{
    if (!format)
        return std::string();
    char buffer[4096];
    std::memset(buffer, 0, sizeof buffer);
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written <= 0 || static_cast<size_t>(written) > FormatStringMaxChars)
        return std::string();
    return std::string(buffer, static_cast<size_t>(written));
}
