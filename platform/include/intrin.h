// Compiler intrinsics: CPUID and the time-stamp counter, with the Microsoft
// compiler's signatures. The compiler's own x86 intrinsics header gives
// __rdtsc; CPUID is a short inline assembly (the compiler's cpuid header
// defines a macro of the same name with another signature).
#pragma once

#include "minwindef.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>

inline void __cpuidex(int cpuInfo[4], int function_id, int subfunction_id)
{
    unsigned int a, b, c, d;
    __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(function_id), "c"(subfunction_id));
    cpuInfo[0] = static_cast<int>(a);
    cpuInfo[1] = static_cast<int>(b);
    cpuInfo[2] = static_cast<int>(c);
    cpuInfo[3] = static_cast<int>(d);
}

inline void __cpuid(int cpuInfo[4], int function_id)
{
    __cpuidex(cpuInfo, function_id, 0);
}
#else
inline void __cpuidex(int cpuInfo[4], int, int)
{
    cpuInfo[0] = cpuInfo[1] = cpuInfo[2] = cpuInfo[3] = 0;
}
inline void __cpuid(int cpuInfo[4], int)
{
    cpuInfo[0] = cpuInfo[1] = cpuInfo[2] = cpuInfo[3] = 0;
}
inline unsigned long long __rdtsc()
{
    return 0;
}
#endif
