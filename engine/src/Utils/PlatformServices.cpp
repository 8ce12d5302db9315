#include "Utils/PlatformServices.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#if AEROLUME_HAVE_PLATFORM_KERNEL || AEROLUME_HAVE_PLATFORM_FILES || AEROLUME_HAVE_PLATFORM_USER
#include <windows.h>
#endif
#if AEROLUME_HAVE_PLATFORM_KERNEL
#include <mmsystem.h>
#endif

namespace Platform {

#if !AEROLUME_HAVE_PLATFORM_KERNEL
namespace {

// Days from 1601-01-01 (the FILETIME epoch) to a civil date, proleptic
// Gregorian; used when the platform's conversions are not in the build.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468; // days since 1970-01-01
}

constexpr int64_t DaysFrom1601To1970 = 134774;
constexpr uint64_t TicksPerDay = 864000000000ull;

} // namespace
#endif

void GetLocalTime(SYSTEMTIME* time)
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    ::GetLocalTime(time);
#else
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    if (std::tm* p = std::localtime(&seconds))
        local = *p;
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(ms);
#endif
}

bool QueryPerformanceFrequency(int64_t* frequency)
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    LARGE_INTEGER value;
    if (!::QueryPerformanceFrequency(&value))
        return false;
    *frequency = value.QuadPart;
    return true;
#else
    *frequency = 1000000000;
    return true;
#endif
}

bool QueryPerformanceCounter(int64_t* count)
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    LARGE_INTEGER value;
    if (!::QueryPerformanceCounter(&value))
        return false;
    *count = value.QuadPart;
    return true;
#else
    *count = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count();
    return true;
#endif
}

DWORD TimeGetTime()
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    return ::timeGetTime();
#else
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

UINT TimerMinimumPeriod()
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    TIMECAPS caps {};
    if (::timeGetDevCaps(&caps, sizeof caps) == 0)
        return caps.wPeriodMin;
#endif
    return 1;
}

void TimeBeginPeriod(UINT period)
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    ::timeBeginPeriod(period);
#else
    (void)period;
#endif
}

void TimeEndPeriod(UINT period)
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    ::timeEndPeriod(period);
#else
    (void)period;
#endif
}

bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime)
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    return ::SystemTimeToFileTime(time, fileTime) != FALSE;
#else
    if (time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 || time->wDay > 31 || time->wYear < 1601)
        return false;
    int64_t days = DaysFromCivil(time->wYear, time->wMonth, time->wDay) + DaysFrom1601To1970;
    uint64_t ticks = static_cast<uint64_t>(days) * TicksPerDay
        + ((time->wHour * 3600ull + time->wMinute * 60ull + time->wSecond) * 1000ull + time->wMilliseconds) * 10000ull;
    fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
#endif
}

bool FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time)
{
#if AEROLUME_HAVE_PLATFORM_KERNEL
    return ::FileTimeToSystemTime(fileTime, time) != FALSE;
#else
    uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    int64_t days = static_cast<int64_t>(ticks / TicksPerDay) - DaysFrom1601To1970;
    uint64_t rest = ticks % TicksPerDay;
    // civil from days (days since 1970-01-01)
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    time->wYear = static_cast<WORD>(y + (m <= 2));
    time->wMonth = static_cast<WORD>(m);
    time->wDay = static_cast<WORD>(d);
    time->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    uint64_t ms = rest / 10000;
    time->wMilliseconds = static_cast<WORD>(ms % 1000);
    time->wSecond = static_cast<WORD>((ms / 1000) % 60);
    time->wMinute = static_cast<WORD>((ms / 60000) % 60);
    time->wHour = static_cast<WORD>(ms / 3600000);
    return true;
#endif
}

std::string GetFullPath(const char* path)
{
#if AEROLUME_HAVE_PLATFORM_FILES
    std::vector<char> buffer(65535);
    DWORD length = ::GetFullPathNameA(path, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size())
        return std::string();
    return std::string(buffer.data(), length);
#else
    std::error_code error;
    auto full = std::filesystem::absolute(path, error);
    return error ? std::string() : full.string();
#endif
}

bool FileExists(const char* path)
{
#if AEROLUME_HAVE_PLATFORM_FILES
    return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
#else
    std::error_code error;
    return std::filesystem::exists(path, error);
#endif
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names)
{
#if AEROLUME_HAVE_PLATFORM_FILES
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    do {
        names.emplace_back(data.cFileName);
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return true;
#else
    std::string native = folder;
    for (char& c : native)
        if (c == '\\')
            c = '/';
    std::error_code error;
    std::filesystem::directory_iterator it(native.empty() ? "." : native, error);
    if (error)
        return false;
    names.emplace_back(".");
    names.emplace_back("..");
    for (const auto& entry : it)
        names.push_back(entry.path().filename().string());
    return true;
#endif
}

bool FindResourceBytes(HMODULE module, const char* name, int nameId, const char* type, int typeId, ResourceBytes& bytes)
{
#if AEROLUME_HAVE_PLATFORM_FILES
    LPCSTR resName = nameId >= 0 ? MAKEINTRESOURCEA(nameId) : name;
    LPCSTR resType = typeId >= 0 ? MAKEINTRESOURCEA(typeId) : type;
    HRSRC info = ::FindResourceA(module, resName, resType);
    if (!info)
        return false;
    HGLOBAL handle = ::LoadResource(module, info);
    if (!handle)
        return false;
    bytes.data = static_cast<const unsigned char*>(::LockResource(handle));
    bytes.size = ::SizeofResource(module, info);
    return bytes.data != nullptr || bytes.size == 0;
#else
    (void)module, (void)name, (void)nameId, (void)type, (void)typeId, (void)bytes;
    return false;
#endif
}

#if AEROLUME_HAVE_PLATFORM_FILES
namespace {
BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
{
    auto* names = reinterpret_cast<std::vector<std::string>*>(param);
    if (IS_INTRESOURCE(name))
        names->push_back(std::to_string(reinterpret_cast<uintptr_t>(name)));
    else
        names->emplace_back(name);
    return TRUE;
}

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
#endif

bool ListResourceNames(HMODULE module, std::vector<std::string>& names)
{
#if AEROLUME_HAVE_PLATFORM_FILES
    TypeWalk walk { module, &names };
    return ::EnumResourceTypesA(module, CollectType, reinterpret_cast<LONG_PTR>(&walk)) != FALSE;
#else
    (void)module, (void)names;
    return false;
#endif
}

bool IsKeyHeld(int virtualKey)
{
#if AEROLUME_HAVE_PLATFORM_USER
    return (::GetKeyState(virtualKey) & 0x8000) != 0;
#else
    (void)virtualKey;
    return false;
#endif
}

bool ConvertCodePage(const std::string& text, UINT fromCodePage, UINT toCodePage, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
#if AEROLUME_HAVE_PLATFORM_KERNEL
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
        out.clear();
        return false;
    }
    return true;
#else
    // Without the platform's code pages only pure ASCII converts faithfully.
    (void)fromCodePage, (void)toCodePage;
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    out = text;
    return true;
#endif
}

} // namespace Platform
