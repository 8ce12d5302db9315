// The heap the process holds, for tests that weigh what a reader keeps.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime reports the bytes its allocator has handed out,
// and calls hooks at each allocation and release.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onMalloc)(const volatile void*, size_t), void (*onFree)(const volatile void*));

namespace heap_peak {
inline std::atomic<long long> g_Live { 0 };
inline std::atomic<long long> g_Peak { 0 };

inline void OnMalloc(const volatile void*, size_t size)
{
    const long long now = g_Live.fetch_add((long long)size, std::memory_order_relaxed) + (long long)size;
    long long top = g_Peak.load(std::memory_order_relaxed);
    while (now > top && !g_Peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
}

inline void OnFree(const volatile void* block)
{
    g_Live.fetch_sub((long long)__sanitizer_get_allocated_size(block), std::memory_order_relaxed);
}
} // namespace heap_peak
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

// Under the address sanitizer, whose heap keeps freed blocks a while (so
// the process's peak shows every block a call made and freed), the most
// bytes its allocator has handed out at once since the last call beyond
// those held then (blocks held before and freed since lower it); 0 in
// other builds, where the process's peak tells.
inline size_t SanitizerHeapPeakSinceLastCall()
{
#if defined(__SANITIZE_ADDRESS__)
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&heap_peak::OnMalloc, &heap_peak::OnFree) != 0;
    if (!hooked)
        return 0;
    const long long peak = heap_peak::g_Peak.exchange(0);
    heap_peak::g_Live = 0;
    return peak > 0 ? size_t(peak) : 0;
#else
    return 0;
#endif
}
