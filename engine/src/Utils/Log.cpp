#include "Engine/Log.h"

#include <atomic>
#include <algorithm>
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

thread_local LogMessageFilter t_Filter;

bool WriteFormatted(CLog* log, const char* format, va_list args, bool filtered)
{
    thread_local std::vector<char> buffer(15000);
    int written = std::vsnprintf(buffer.data(), LogMessageMaxChars + 1, format, args);
    std::string message;
    if (written > 0)
        message.assign(buffer.data(), std::min<size_t>(static_cast<size_t>(written), LogMessageMaxChars));
    const bool newLine = AddLogTimestamps(message, log->m_bNewLine);
    if (filtered && t_Filter.pass && !t_Filter.pass(t_Filter.context, message.size()))
        return true;
    log->m_bNewLine = newLine;
    return log->Write(message.c_str());
}

} // namespace

LogMessageFilter SetThreadLogFilter(LogMessageFilter filter)
{
    const LogMessageFilter before = t_Filter;
    t_Filter = filter;
    return before;
}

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

size_t LoggedTextBytes(const char* text, size_t size)
{
    // The length of the stamp AddLogTimestamps puts before a line.
    constexpr size_t kStampChars = 16;
    const size_t kept = std::min(size, LogMessageMaxChars);
    const size_t lines = text ? size_t(1 + std::count(text, text + kept, '\n')) : 1;
    return kept + kStampChars * lines;
}

namespace {
std::atomic<size_t> g_MessagesLogged { 0 };
}

size_t LogMessagesLogged()
{
    return g_MessagesLogged.load(std::memory_order_relaxed);
}

bool LogMessage(CLog* log, const char* format, ...)
{
    if (!log || !format)
        return false;
    g_MessagesLogged.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    va_list args;
    va_start(args, format);
    bool result = WriteFormatted(log, format, args, true);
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
    bool result = WriteFormatted(log, format, args, false);
    va_end(args);
    return result;
}

CLogFile::~CLogFile()
{
    if (m_bFull && m_pFile)
        WriteBacklog();
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
}

void CLogFile::Put(const std::string& text)
{
    m_sText += text;
    if (m_bOpen && m_pFile) {
        std::fwrite(text.data(), 1, text.size(), m_pFile);
        std::fflush(m_pFile);
    }
}

void CLogFile::Append(const std::string& text)
{
    if (m_bFull) {
        Keep(text);
        return;
    }
    // The sixteenth of the limit behind the messages is the room for the
    // line that says the log is full and for its last messages.
    std::string stop = "WARNING! The log reached its limit of " + std::to_string(m_uSizeLimit)
        + " bytes and stopped growing; its last messages follow when it closes.\n";
    if (!m_sText.empty() && m_sText.back() != '\n')
        stop.insert(stop.begin(), '\n');
    const size_t room = m_uSizeLimit - m_uSizeLimit / 16;
    if (m_sText.size() + text.size() + stop.size() <= room) {
        Put(text);
        return;
    }
    m_bFull = true;
    Put(stop);
    Keep(text);
}

void CLogFile::Keep(const std::string& text)
{
    const size_t capacity = static_cast<size_t>(std::max(m_iBacklogCapacity, 1));
    while (m_Backlog.size() >= capacity)
        m_Backlog.pop_front();
    // A full log keeps no more of its last messages than their room holds.
    const size_t share = m_uSizeLimit / 16 / capacity;
    m_Backlog.emplace_back(m_bFull && text.size() > share ? CutLogText(text.c_str(), share) : text);
}

void CLogFile::WriteBacklog()
{
    std::deque<std::string> entries;
    entries.swap(m_Backlog);
    if (!m_bFull) {
        for (const std::string& entry : entries)
            Append(entry);
        return;
    }
    // The newest entries that fit in what is left below the limit.
    size_t room = m_uSizeLimit - std::min(m_uSizeLimit, m_sText.size());
    size_t first = entries.size();
    while (first > 0 && entries[first - 1].size() <= room) {
        room -= entries[first - 1].size();
        --first;
    }
    for (size_t i = first; i < entries.size(); ++i)
        Put(entries[i]);
}

bool CLogFile::Write(const char* text)
{
    if (!text)
        return true;
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    const std::string piece = CutLogText(text, LogWriteMaxChars);
    if (m_iLineCounter != 0) {
        Append(piece);
        if (m_iLineCounter > 0) {
            --m_iLineCounter;
            if (m_iLineCounter == 0)
                Append("WARNING! Maximum lines count was reached. Logging was suspended.\n");
        }
    } else {
        Keep(piece);
    }
    return true;
}

bool CLogFile::Close()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (m_bFull)
        WriteBacklog();
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_bOpen = false;
    return true;
}

std::string CLogFile::GetText()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return m_sText;
}

void CLogFile::SetLineLimit(int count)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    m_iLineCounter = count;
    if (count == -1)
        WriteBacklog();
}

void CLogFile::SetSizeLimit(size_t bytes)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    m_uSizeLimit = bytes;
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
    // The log of the run before goes, and the file is made new ("x"): a link
    // or another name of some file planted under the log's name is never
    // followed, and what it stands for is left as it was.
    Platform::RemoveFile(path);
    FILE* file = _fsopen(path, "w+x", _SH_DENYNO);
    if (!file)
        return false;
    std::string fullPath = Platform::GetFullPath(path);
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    g_Log.AttachFile(file, fullPath.empty() ? std::string(path) : fullPath);
    return true;
}

std::string CutLogText(const char* text, size_t max)
{
    const size_t length = std::strlen(text);
    if (length <= max)
        return std::string(text, length);
    std::string cut(text, max);
    cut += "[... " + std::to_string(length - max) + " more characters left out]";
    if (text[length - 1] == '\n')
        cut += '\n';
    return cut;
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
