// Calendar arithmetic shared by the time and date-formatting calls.
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform::kernel {

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);
bool IsLeapYear(int64_t year);
unsigned DaysInMonth(int64_t year, unsigned month);

// A SYSTEMTIME as 100 ns ticks since 1601-01-01; false when a field is out of range.
bool SystemTimeToTicks(const SYSTEMTIME& st, uint64_t& ticks);
bool TicksToSystemTime(uint64_t ticks, SYSTEMTIME& st);
uint64_t TicksFromUnix(int64_t seconds, int64_t nanoseconds);

} // namespace platform::kernel
