// The heap the process holds, for tests that weigh what a reader keeps.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime reports the bytes its allocator has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The heap the process holds, small blocks and mapped ones together (under
// the address sanitizer, whose heap the C library does not see, the bytes
// its allocator has handed out).
inline size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#endif
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
