/*
 * These tests check the Windows time functions: conversion between SYSTEMTIME and FILETIME, the
 * wall clock and local time, the performance and tick counters, Sleep, and the multimedia timer
 * calls. Most expectations are in ticks, the 100 ns units since 1601 that a FILETIME holds, and
 * two helpers move them between the structure's two halves and one 64-bit number. Conversions run
 * against tables of good and bad dates and then over long runs of days. The clock tests compare
 * two readings taken one after the other, so they allow a margin and depend on the order of the
 * calls.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
// undefined.
uint64_t Ticks(const FILETIME& ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FromTicks(uint64_t ticks)
{
    // The first cast keeps only the low 32 bits. FILETIME stores the low half first, so the order
    // of the two initializers matters.
    return FILETIME { static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32) };
}

struct KnownDate {
    const char* name;
    SYSTEMTIME time; // year, month, day of week, day, hour, minute, second, ms
    uint64_t ticks;
};

// Test names and failure messages show the case name only.
void PrintTo(const KnownDate& c, std::ostream* os)
{
    *os << c.name;
}

// Days of the week count from Sunday as 0. The ticks are whole days times 864,000,000,000 plus the
// time of day: 1 March 1900 comes 109,266 days after the start of 1601, which gives
// 94,405,824,000,000,000. Counting 29 February 1900 as a day would make it one day more.
const KnownDate kKnownDates[] = {
    { "Epoch1601", { 1601, 1, 1, 1, 0, 0, 0, 0 }, 0 },
    { "OneMillisecondAfterEpoch", { 1601, 1, 1, 1, 0, 0, 0, 1 }, 10000 },
    { "UnixEpoch", { 1970, 1, 4, 1, 0, 0, 0, 0 }, 116444736000000000ull },
    { "CenturyNotLeap", { 1900, 3, 4, 1, 0, 0, 0, 0 }, 94405824000000000ull },
    { "LeapDay2000", { 2000, 2, 2, 29, 12, 30, 45, 123 }, 125963010451230000ull },
    { "DeterministicBaseDate", { 2022, 8, 1, 1, 1, 35, 25, 0 }, 133037913250000000ull },
    { "LastMillisecondOf2024", { 2024, 12, 2, 31, 23, 59, 59, 999 }, 133801631999990000ull },
    // The last moment a SYSTEMTIME can hold: 29,227 years after 1601 are 73
    // cycles of 146,097 days plus 27 years with 6 leap days, 10,674,942 days.
    { "LastMillisecondOfYear30827", { 30827, 12, 5, 31, 23, 59, 59, 999 }, 10674942ull * 864000000000ull - 10000 },
};

class FileTimeConversion : public testing::TestWithParam<KnownDate> { };

TEST_P(FileTimeConversion, KnownDatesBothWays)
{
    const KnownDate& c = GetParam();
    SYSTEMTIME in = c.time;
    // None of the dates in the table is a Saturday, so a conversion that used this field would
    // give other ticks.
    in.wDayOfWeek = 6; // ignored on the way in
    FILETIME ft {};
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
    EXPECT_EQ(Ticks(ft), c.ticks);

    SYSTEMTIME out {};
    FILETIME known = FromTicks(c.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&known, &out));
    // SYSTEMTIME is eight 16-bit fields without padding, so comparing the bytes compares every
    // field, the computed day of the week included.
    EXPECT_EQ(std::memcmp(&out, &c.time, sizeof out), 0)
        << out.wYear << "-" << out.wMonth << "-" << out.wDay << " dow " << out.wDayOfWeek << " " << out.wHour << ":"
        << out.wMinute << ":" << out.wSecond << "." << out.wMilliseconds;
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileTimeConversion, testing::ValuesIn(kKnownDates),
    [](const testing::TestParamInfo<KnownDate>& info) { return info.param.name; });

struct BadDate {
    const char* name;
    SYSTEMTIME time;
};

// Test names and failure messages show the case name only.
void PrintTo(const BadDate& c, std::ostream* os)
{
    *os << c.name;
}

// Each entry has a single thing wrong and is otherwise a valid date, so a refusal can be traced to
// one check. 1900 divides by 100 but not by 400 and so has no 29 February.
const BadDate kBadDates[] = {
    { "BeforeEpoch", { 1600, 12, 0, 31, 0, 0, 0, 0 } },
    { "Feb29InCommonYear", { 2023, 2, 0, 29, 0, 0, 0, 0 } },
    { "Feb29InCentury", { 1900, 2, 0, 29, 0, 0, 0, 0 } },
    { "MonthZero", { 2022, 0, 0, 1, 0, 0, 0, 0 } },
    { "Month13", { 2022, 13, 0, 1, 0, 0, 0, 0 } },
    { "DayZero", { 2022, 1, 0, 0, 0, 0, 0, 0 } },
    { "April31", { 2022, 4, 0, 31, 0, 0, 0, 0 } },
    { "Hour24", { 2022, 1, 0, 1, 24, 0, 0, 0 } },
    { "Minute60", { 2022, 1, 0, 1, 0, 60, 0, 0 } },
    { "Second60", { 2022, 1, 0, 1, 0, 0, 60, 0 } },
    { "Millisecond1000", { 2022, 1, 0, 1, 0, 0, 0, 1000 } },
    { "AfterYear30827", { 30828, 1, 0, 1, 0, 0, 0, 0 } },
};

class InvalidSystemTime : public testing::TestWithParam<BadDate> { };

TEST_P(InvalidSystemTime, IsRefusedAndLeavesTheOutputAlone)
{
    // The output starts with a recognizable pattern, so a write by the refused call would show.
    FILETIME ft { 0x12345678, 0x9abcdef0 };
    // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&GetParam().time, &ft));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ft.dwLowDateTime, 0x12345678u);
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidSystemTime, testing::ValuesIn(kBadDates),
    [](const testing::TestParamInfo<BadDate>& info) { return info.param.name; });

TEST(FileTime, RoundTripsEveryDayAcrossLeapYears)
{
    // Each noon from 1896 to 1905 and 1996 to 2005 (1900 not leap, 2000 leap).
    for (int base : { 1896, 1996 }) {
        SYSTEMTIME start { static_cast<WORD>(base), 1, 0, 1, 12, 0, 0, 0 };
        FILETIME ft {};
        ASSERT_TRUE(SystemTimeToFileTime(&start, &ft));
        uint64_t ticks = Ticks(ft);
        // No day has been seen yet, so the first pass has nothing to compare its day of the week
        // with.
        int previousDow = -1;
        // One step is 24 hours of ticks. Ten years with three leap days, as from 1996 to 2005, are
        // 3,653 days; the run from 1896 meets only two leap days and so ends at noon on 1 January
        // 1906.
        for (int day = 0; day < 3653; ++day, ticks += 864000000000ull) {
            FILETIME f = FromTicks(ticks);
            SYSTEMTIME st {};
            ASSERT_TRUE(FileTimeToSystemTime(&f, &st));
            FILETIME back {};
            ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
            ASSERT_EQ(Ticks(back), ticks) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
            if (previousDow >= 0) {
                // Saturday, 6, must be followed by Sunday: (6 + 1) % 7 is 0.
                ASSERT_EQ(st.wDayOfWeek, (previousDow + 1) % 7);
            }
            previousDow = st.wDayOfWeek;
        }
    }
}

TEST(FileTime, TimesWithTheHighBitSetAreRefused)
{
    // The high half comes second, so this is 2^63 ticks, the first value that is negative when
    // read as a signed 64-bit number.
    FILETIME ft { 0, 0x80000000u };
    SYSTEMTIME st {};
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WallClock, SystemTimeAgreesWithTheFileTimeClock)
{
    FILETIME now {};
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME st {};
    GetSystemTime(&st);
    FILETIME fromSt {};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &fromSt));
    // SYSTEMTIME holds whole milliseconds, so the later reading can still come out up to 9,999
    // ticks below the earlier one. The subtraction is signed to allow for that.
    int64_t difference = static_cast<int64_t>(Ticks(fromSt)) - static_cast<int64_t>(Ticks(now));
    EXPECT_GE(difference, -10000000); // within a second (the clock may tick between the calls)
    EXPECT_LE(difference, 20000000);
    time_t unixNow = time(nullptr);
    // Taking away the ticks of 1 January 1970 and dividing by ten million gives Unix seconds,
    // which may differ from time() by two.
    EXPECT_NEAR(static_cast<double>((Ticks(now) - 116444736000000000ull) / 10000000), static_cast<double>(unixNow), 2);
}

TEST(WallClock, LocalTimeFollowsTheTimeZone)
{
    // The C library takes up a changed TZ when tzset runs, so each change is followed by it. Both
    // act on the whole process.
    setenv("TZ", "UTC", 1);
    tzset();
    SYSTEMTIME utc {}, local {};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    EXPECT_EQ(local.wYear, utc.wYear);
    EXPECT_EQ(local.wHour, utc.wHour); // (fails only across an hour boundary between the calls)

    // POSIX gives the offset as what must be added to local time to reach UTC, so a zone east of
    // Greenwich has a negative number.
    setenv("TZ", "XYZ-5", 1); // five hours east of UTC, no daylight time
    tzset();
    GetSystemTime(&utc);
    GetLocalTime(&local);
    FILETIME u {}, l {};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &u));
    ASSERT_TRUE(SystemTimeToFileTime(&local, &l));
    // An hour is 36,000,000,000 ticks, and 0.01 hours leaves 36 seconds between the two readings.
    // The cast to a signed type keeps a zone on the wrong side of UTC as a negative number instead
    // of a huge one.
    EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(Ticks(l) - Ticks(u))) / 36000000000.0, 5.0, 0.01);
}

TEST(Counters, PerformanceCounterRunsAtTenMegahertz)
{
    LARGE_INTEGER frequency {};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);
    LARGE_INTEGER a {}, b {};
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    // At ten million counts a second, 20 ms are 200,000 counts.
    EXPECT_GE(b.QuadPart - a.QuadPart, 200000); // at least the 20 ms slept
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(Counters, TickCountsShareTheMonotonicClock)
{
    ULONGLONG t64 = GetTickCount64();
    DWORD t32 = GetTickCount();
    DWORD mm = timeGetTime();
    // The counters are read in the order of the subtractions, later minus earlier. Unsigned
    // arithmetic then gives the small distance even if the 32-bit count wraps between the
    // readings: 5 - 0xFFFFFFF0 is 21.
    EXPECT_LE(t32 - static_cast<DWORD>(t64), 1000u);
    EXPECT_LE(mm - t32, 1000u);
    DWORD before = timeGetTime();
    Sleep(15);
    EXPECT_GE(timeGetTime() - before, 15u);
}

// Sleep(0) gives the processor to another thread that is ready to run on
// it. Both threads share one processor here: the other thread counts, and
// every Sleep(0) that yields lets the count move on. Two hundred calls that
// only returned would take microseconds, too short for the count to move.
TEST(Counters, SleepZeroYieldsAndReturns)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processor = 0;
    // The process may be barred from processor 0, for instance in a container, so the first one it
    // is allowed to use is taken.
    while (processor < CPU_SETSIZE && !CPU_ISSET(processor, &allowed))
        ++processor;
    ASSERT_LT(processor, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);

    std::atomic<bool> stop { false };
    std::atomic<uint64_t> count { 0 };
    // The thread pins itself before it starts to count, so a count above zero also tells that its
    // pinning call is over.
    std::thread counter([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (!stop.load(std::memory_order_relaxed))
            count.fetch_add(1, std::memory_order_relaxed);
    });
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    // Without this wait the 200 calls could be over before the new thread had started.
    while (count.load() == 0)
        std::this_thread::yield();

    int moved = 0;
    for (int i = 0; i < 200; ++i) {
        const uint64_t before = count.load();
        Sleep(0);
        // The comparison adds 1 for each call during which the other thread got to count.
        moved += count.load() != before;
    }
    stop = true;
    counter.join();
    // Gives this thread back all its processors, so that later tests are not held to one.
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    EXPECT_GT(moved, 0) << "no Sleep(0) of 200 let the other thread on the same processor run";
}

TEST(MultimediaTimer, DeviceCapsAndPeriods)
{
    TIMECAPS caps {};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_GE(caps.wPeriodMax, caps.wPeriodMin);
    // A size one byte short and a null pointer are both answered with the structure error.
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps - 1), static_cast<MMRESULT>(TIMERR_STRUCT));
    EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), static_cast<MMRESULT>(TIMERR_STRUCT));

    // Zero lies below the smallest period of 1 ms. A begin is undone by one end with the same
    // period, so the second end below finds nothing left to undo.
    EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOCANDO)); // not begun
}

} // namespace
