#include "system/heap.h"

#include <atomic>

#include <malloc.h>

namespace platform::system {

namespace {
std::atomic<uint64_t> g_counted { 0 };
std::atomic<unsigned> g_returns { 0 };
} // namespace

void SetUpProcessHeap()
{
    // Either value set by hand keeps both from moving; the heap's top goes
    // back beyond twice a large block.
    mallopt(M_MMAP_THRESHOLD, int(kLargeBlockBytes));
    mallopt(M_TRIM_THRESHOLD, int(2 * kLargeBlockBytes));
}

void CountResourceBytes(uint64_t bytes)
{
    g_counted.fetch_add(bytes, std::memory_order_relaxed);
}

bool ReturnFreedHeapWhenDue()
{
    if (g_counted.load(std::memory_order_relaxed) < kHeapReturnBytes)
        return false;
    g_counted.store(0, std::memory_order_relaxed);
    // Every arena's free pages, not only the top of the main heap.
    malloc_trim(0);
    g_returns.fetch_add(1, std::memory_order_relaxed);
    return true;
}

unsigned HeapReturns()
{
    return g_returns.load(std::memory_order_relaxed);
}

} // namespace platform::system
