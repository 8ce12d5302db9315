// The Microsoft C runtime's random numbers. Defining rand and srand here
// makes every program that links the platform use them instead of the C
// library's: the static library is searched before libc, so the references
// resolve to these. RAND_MAX is 0x7fff through crtdefs_compat.h.
#include <cstdint>

namespace {
thread_local uint32_t t_randomState = 1; // each thread starts as if srand(1)
}

extern "C" void srand(unsigned int seed) noexcept
{
    t_randomState = seed;
}

extern "C" int rand(void) noexcept
{
    t_randomState = t_randomState * 214013u + 2531011u;
    return static_cast<int>((t_randomState >> 16) & 0x7fff);
}
