/*
 * Puts Windows calls for time, files, module resources, key state and code pages behind small
 * functions. They keep no state of their own, but TimeBeginPeriod and TimeEndPeriod must be called
 * in pairs with the same period. Listing resources takes nested callbacks: ListResourceNames
 * enumerates the types, CollectType the names of each type, and CollectName appends them to the
 * caller's list.
 */
#include "Utils/PlatformServices.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <windows.h>
#include <mmsystem.h>

namespace Platform {

// The leading :: names the Windows function; inside this namespace the plain name finds the
// wrapper first.
void GetLocalTime(SYSTEMTIME* time)
{
    ::GetLocalTime(time);
}

bool QueryPerformanceFrequency(int64_t* frequency)
{
    LARGE_INTEGER value;
    if (!::QueryPerformanceFrequency(&value))
        return false;
    *frequency = value.QuadPart;
    return true;
}

bool QueryPerformanceCounter(int64_t* count)
{
    LARGE_INTEGER value;
    if (!::QueryPerformanceCounter(&value))
        return false;
    *count = value.QuadPart;
    return true;
}

// Milliseconds in 32 bits, which wrap to 0 after about 49.7 days; the unsigned difference of two
// readings stays right across one wrap.
DWORD TimeGetTime()
{
    return ::timeGetTime();
}

UINT TimerMinimumPeriod()
{
    TIMECAPS caps {};
    if (::timeGetDevCaps(&caps, sizeof caps) == 0)
        return caps.wPeriodMin;
    // One millisecond stands in when the timer's limits cannot be read.
    return 1;
}

void TimeBeginPeriod(UINT period)
{
    ::timeBeginPeriod(period);
}

void TimeEndPeriod(UINT period)
{
    ::timeEndPeriod(period);
}

// No time zone is applied: a local time goes in and comes out as local time.
bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime)
{
    return ::SystemTimeToFileTime(time, fileTime) != FALSE;
}

bool FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time)
{
    return ::FileTimeToSystemTime(fileTime, time) != FALSE;
}

uint64_t ThreadProcessorTime()
{
    FILETIME creation, exit, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &creation, &exit, &kernel, &user))
        return 0;
    // The high half must be widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    const auto units = [](const FILETIME& time) { return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime; };
    return units(kernel) + units(user);
}

std::string GetFullPath(const char* path)
{
    std::vector<char> buffer(65535);
    DWORD length = ::GetFullPathNameA(path, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed, so a length at or above the buffer size means that no path was written.
    if (length == 0 || length >= buffer.size())
        return std::string();
    return std::string(buffer.data(), length);
}

bool FileExists(const char* path)
{
    // True for a folder as well as for a file.
    return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const char* path)
{
    return ::DeleteFileA(path) != FALSE;
}

bool MoveFileReplacing(const char* from, const char* to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool GetModificationTime(const char* path, int64_t* seconds)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return false;
    // FILETIME counts 100 ns steps from 1601; 1970 is 11644473600 s later.
    const int64_t ticks = (int64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    *seconds = ticks / 10000000 - 11644473600LL;
    return true;
}

// Names are added to what the list already holds, and those count towards `most`.
bool ListFolder(const std::string& folder, std::vector<std::string>& names, size_t most)
{
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    // FindFirstFileA has already delivered one entry, so it is stored before the next is asked
    // for. With `most` at 2 and an empty list, the loop ends at three names, which tells the
    // caller that the folder holds more than two.
    do {
        names.emplace_back(data.cFileName);
    } while (names.size() <= most && ::FindNextFileA(find, &data));
    ::FindClose(find);
    return true;
}

bool FindResourceBytes(HMODULE module, const char* name, int nameId, const char* type, int typeId, ResourceBytes& bytes)
{
    // An id of 0 or more wins over the text; a negative id selects the text.
    LPCSTR resName = nameId >= 0 ? MAKEINTRESOURCEA(nameId) : name;
    LPCSTR resType = typeId >= 0 ? MAKEINTRESOURCEA(typeId) : type;
    HRSRC info = ::FindResourceA(module, resName, resType);
    if (!info)
        return false;
    HGLOBAL handle = ::LoadResource(module, info);
    if (!handle)
        return false;
    // The bytes belong to the loaded module: they are not freed, and they are valid only while it
    // stays loaded.
    bytes.data = static_cast<const unsigned char*>(::LockResource(handle));
    bytes.size = ::SizeofResource(module, info);
    return bytes.data != nullptr || bytes.size == 0;
}

namespace {
BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
{
    // A numeric id arrives in the pointer itself and must not be read as a string: id 101 is
    // stored as "101".
    auto* names = reinterpret_cast<std::vector<std::string>*>(param);
    if (IS_INTRESOURCE(name))
        names->push_back(std::to_string(reinterpret_cast<uintptr_t>(name)));
    else
        names->emplace_back(name);
    return TRUE;
}

// Passed by address through the callback parameter; it can live on the caller's stack because the
// enumeration ends before the call returns.
struct TypeWalk {
    HMODULE module;
    std::vector<std::string>* names;
};

BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR param)
{
    auto* walk = reinterpret_cast<TypeWalk*>(param);
    ::EnumResourceNamesA(module, type, CollectName, reinterpret_cast<LONG_PTR>(walk->names));
    return TRUE;
}
} // namespace

// A name used under two types is listed twice.
bool ListResourceNames(HMODULE module, std::vector<std::string>& names)
{
    TypeWalk walk { module, &names };
    return ::EnumResourceTypesA(module, CollectType, reinterpret_cast<LONG_PTR>(&walk)) != FALSE;
}

bool IsKeyHeld(int virtualKey)
{
    // The high bit means down; the low bit is the toggle state of keys such as Caps Lock and is
    // masked off.
    return (::GetKeyState(virtualKey) & 0x8000) != 0;
}

// Converts by way of UTF-16, measuring each step before writing it: "é" from code page 1252 to
// UTF-8 goes from one byte to one wide character to two bytes. `out` must not be the same string
// as `text`, because it is cleared first.
bool ConvertCodePage(const std::string& text, UINT fromCodePage, UINT toCodePage, std::string& out)
{
    out.clear();
    // MultiByteToWideChar reports a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return true;
    // Sized to the text: no fixed work buffer that a long text could overrun.
    int wideLength = ::MultiByteToWideChar(fromCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wideLength <= 0)
        return false;
    std::vector<WCHAR> wide(static_cast<size_t>(wideLength));
    if (::MultiByteToWideChar(fromCodePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), wideLength)
        != wideLength)
        return false;
    int length = ::WideCharToMultiByte(toCodePage, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    out.resize(static_cast<size_t>(length));
    if (::WideCharToMultiByte(toCodePage, 0, wide.data(), wideLength, out.data(), length, nullptr, nullptr) != length) {
        // Leaves no partly filled text behind on failure.
        out.clear();
        return false;
    }
    return true;
}

} // namespace Platform
