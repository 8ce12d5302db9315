// Freed heap going back to the system once enough resources were made.
#include "system/heap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using platform::system::CountResourceBytes;
using platform::system::HeapReturns;
using platform::system::kHeapReturnBytes;
using platform::system::ReturnFreedHeapWhenDue;

long ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Starts from nothing counted.
void Drain()
{
    CountResourceBytes(kHeapReturnBytes);
    ReturnFreedHeapWhenDue();
}

TEST(FreedHeap, GoesBackOnlyAfterEnoughResourceBytes)
{
    Drain();
    const unsigned before = HeapReturns();
    CountResourceBytes(kHeapReturnBytes - 1);
    EXPECT_FALSE(ReturnFreedHeapWhenDue());
    EXPECT_EQ(HeapReturns(), before);
    CountResourceBytes(1);
    EXPECT_TRUE(ReturnFreedHeapWhenDue());
    EXPECT_EQ(HeapReturns(), before + 1);
    // Counted afresh: the next present has nothing to give back.
    EXPECT_FALSE(ReturnFreedHeapWhenDue());
}

TEST(FreedHeap, SmallFreedBlocksBetweenLiveOnesLeaveTheProcess)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps its own heap";
#endif
    Drain();
    // 48 MiB in 16 KiB blocks (below glibc's mmap threshold), each followed
    // by a small block that stays: freed, they cannot merge into the top of
    // the heap, so free() alone keeps their pages.
    constexpr size_t kBlock = 16 * 1024, kCount = 48 * 1024 * 1024 / kBlock;
    std::vector<std::unique_ptr<char[]>> big(kCount), small(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        big[i] = std::make_unique<char[]>(kBlock);
        small[i] = std::make_unique<char[]>(64);
    }
    big.clear();
    const long kept = ResidentKb();
    CountResourceBytes(kHeapReturnBytes);
    ASSERT_TRUE(ReturnFreedHeapWhenDue());
    const long after = ResidentKb();
    EXPECT_GT(kept - after, 32 * 1024) << "kept " << kept << " kB, after " << after << " kB";
}

} // namespace
