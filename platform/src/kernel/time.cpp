// Clocks, file times and calendar conversions.
#include "kernel/handles.h"
#include "kernel/time_convert.h"

#include <time.h>

#include <atomic>

namespace platform::kernel {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is made to start in March, so January and February count as the end of the previous
    // year. A leap day is then the last day of its year: 2000-02-29 is worked out with y = 1999.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down. For y =
    // -1 this gives era -1 and yoe 399; plain division would give era 0 and a negative remainder
    // that yoe cannot hold.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. The -3 is converted to unsigned and wraps, which still gives m - 3.
    // April becomes month 1, and (153 * 1 + 2) / 5 = 31 is the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 from 0000-03-01 to 1970-01-01. For 1970-01-01 era is 4 and doe 135080,
    // and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: it goes back to the March-based count, splits off the 400-year
// era, then takes year, month and day from the rest.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The divisions take the leap days out before dividing by 365. On the last day of an era, doe
    // = 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would be
    // 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the following calendar year, which undoes the shift in
    // DaysFromCivil.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeapYear(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(int64_t y, unsigned m)
{
    static const unsigned days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // m must be 1 to 12, since the table is indexed without a check.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// 1601-01-01 is 134774 days before 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;

bool SystemTimeToTicks(const SYSTEMTIME& st, uint64_t& ticks)
{
    // The month is tested before DaysInMonth uses it as an index, so the order matters. wDayOfWeek
    // is not looked at: a wrong weekday does not make the call fail.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1
        || st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59
        || st.wMilliseconds > 999)
        return false;
    int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
    int64_t seconds = st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    ticks = static_cast<uint64_t>(
        days * kTicksPerDay + seconds * kTicksPerSecond + static_cast<int64_t>(st.wMilliseconds) * 10000);
    return true;
}

bool TicksToSystemTime(uint64_t ticks, SYSTEMTIME& st)
{
    // Values with the top bit set would be negative as signed 64-bit numbers and are refused.
    if (ticks > 0x7FFFFFFFFFFFFFFFull)
        return false;
    int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
    int64_t rest = static_cast<int64_t>(ticks % kTicksPerDay);
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - kDaysFrom1601To1970, y, m, d);
    // The largest accepted tick values reach into the year 30828, which SystemTimeToTicks would
    // not take back. st is still untouched here.
    if (y > 30827)
        return false;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
    st.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
    st.wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
    // Ticks below a millisecond are dropped, so a round trip through SYSTEMTIME can lose up to
    // 9999 ticks.
    st.wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
    return true;
}

uint64_t TicksFromUnix(int64_t seconds, int64_t nanoseconds)
{
    // The epoch shift happens in whole seconds, before scaling. Unix time 0 gives 11644473600 *
    // 10000000 = 116444736000000000 ticks.
    return static_cast<uint64_t>((seconds + kDaysFrom1601To1970 * 86400) * kTicksPerSecond + nanoseconds / 100);
}

} // namespace platform::kernel

using namespace platform::kernel;

namespace {

int64_t Monotonic(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The number of timeBeginPeriod calls not yet ended. Only the count is kept, not the periods asked
// for.
std::atomic<int> g_periods { 0 };

void FillSystemTime(const tm& t, long nanoseconds, SYSTEMTIME* st)
{
    st->wYear = static_cast<WORD>(t.tm_year + 1900);
    st->wMonth = static_cast<WORD>(t.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st->wDay = static_cast<WORD>(t.tm_mday);
    st->wHour = static_cast<WORD>(t.tm_hour);
    st->wMinute = static_cast<WORD>(t.tm_min);
    // A tm may hold second 60 for a leap second; SystemTimeToTicks refuses anything above 59.
    st->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
    st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

} // namespace

extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (!lpPerformanceCount) {
        SetLastErrorValue(ERROR_NOACCESS);
        return FALSE;
    }
    // Nanoseconds become 100 ns units, which must stay in step with the 10000000 per second that
    // QueryPerformanceFrequency reports.
    lpPerformanceCount->QuadPart = Monotonic() / 100;
    return TRUE;
}

extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (!lpFrequency) {
        SetLastErrorValue(ERROR_NOACCESS);
        return FALSE;
    }
    lpFrequency->QuadPart = 10000000;
    return TRUE;
}

extern "C" ULONGLONG WINAPI GetTickCount64(void)
{
    return static_cast<ULONGLONG>(Monotonic() / 1000000);
}
extern "C" DWORD WINAPI GetTickCount(void)
{
    // Keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(GetTickCount64());
}
extern "C" DWORD WINAPI timeGetTime(void)
{
    return static_cast<DWORD>(GetTickCount64());
}

extern "C" MMRESULT WINAPI timeBeginPeriod(UINT uPeriod)
{
    if (uPeriod < 1 || uPeriod > 1000000)
        return TIMERR_NOCANDO;
    ++g_periods;
    return TIMERR_NOERROR;
}

extern "C" MMRESULT WINAPI timeEndPeriod(UINT uPeriod)
{
    if (uPeriod < 1 || uPeriod > 1000000)
        return TIMERR_NOCANDO;
    int current = g_periods.load();
    // A failed exchange reloads current, so the loop retries with the fresh count and never takes
    // it below zero. After a successful exchange current still holds the old, positive count,
    // which the return below relies on.
    while (current > 0 && !g_periods.compare_exchange_weak(current, current - 1)) { }
    return current > 0 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

extern "C" MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc)
{
    if (!ptc || cbtc < sizeof(TIMECAPS))
        return TIMERR_STRUCT;
    ptc->wPeriodMin = 1;
    ptc->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

extern "C" void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t ticks = TicksFromUnix(ts.tv_sec, ts.tv_nsec);
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

extern "C" void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime)
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t {};
    gmtime_r(&ts.tv_sec, &t);
    FillSystemTime(t, ts.tv_nsec, lpSystemTime);
}

extern "C" void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t {};
    localtime_r(&ts.tv_sec, &t);
    FillSystemTime(t, ts.tv_nsec, lpSystemTime);
}

extern "C" BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime)
{
    uint64_t ticks = 0;
    // The null tests come first because the conversion dereferences lpSystemTime. On failure
    // lpFileTime is not written.
    if (!lpSystemTime || !lpFileTime || !SystemTimeToTicks(*lpSystemTime, ticks)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

extern "C" BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime)
{
    if (!lpFileTime || !lpSystemTime) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
    uint64_t ticks = (static_cast<uint64_t>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    if (!TicksToSystemTime(ticks, *lpSystemTime)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
