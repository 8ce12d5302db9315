// Freed heap going back to the system once enough resources were made.
#include "system/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

using platform::system::CountResourceBytes;
using platform::system::HeapReturns;
using platform::system::kHeapReturnBytes;
using platform::system::kLargeBlockBytes;
using platform::system::ReturnFreedHeapWhenDue;
using platform::system::SetUpProcessHeap;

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

// Bytes the allocator holds in blocks with pages of their own.
size_t SeparateBytes()
{
    return mallinfo2().hblkhd;
}

TEST(ProcessHeap, LargeBlocksKeepPagesOfTheirOwnAfterALargerOneWasFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps its own heap";
#endif
    SetUpProcessHeap();
    // A full-screen buffer comes and goes; left to itself glibc would then
    // serve every block below its size from the heap, where freed pages stay.
    void* screen = std::malloc(size_t(8) << 20);
    ASSERT_NE(screen, nullptr);
    std::memset(screen, 1, size_t(8) << 20);
    std::free(screen);
    for (const size_t bytes : { kLargeBlockBytes, size_t(1) << 20, size_t(4) << 20 }) {
        const size_t before = SeparateBytes();
        void* block = std::malloc(bytes);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, bytes);
        EXPECT_GE(SeparateBytes() - before, bytes) << bytes << " bytes came from the heap";
        const long resident = ResidentKb();
        std::free(block);
        EXPECT_EQ(SeparateBytes(), before) << bytes;
        EXPECT_GE(resident - ResidentKb(), long(bytes / 1024) - 64) << bytes << " bytes stayed resident";
    }
    // Small blocks stay in the heap, where they are cheap.
    const size_t before = SeparateBytes();
    void* small = std::malloc(kLargeBlockBytes / 2);
    EXPECT_EQ(SeparateBytes(), before);
    std::free(small);
}

} // namespace
