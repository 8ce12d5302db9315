// The performance counter (kernel32). The frequency is a constant 10 MHz on
// every machine; the counter is the monotonic clock in 100 ns units.
#pragma once

#include "minwindef.h"
#include "winerror.h"

extern "C" {
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
}
