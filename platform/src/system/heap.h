// Freed heap back to the system. glibc keeps memory freed in small blocks
// inside the process (its free lists); after the show has loaded, hundreds
// of MB of decoded images, level copies and staging blocks are such blocks.
// The resource code counts the bytes it creates; the first present after a
// great deal of them hands the free pages of every arena back at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::system {

// Sets the allocator up for a program that runs for hours: blocks of
// kLargeBlockBytes and more get pages of their own, which go back to the
// system as soon as they are freed. glibc would otherwise raise that limit to
// the size of every large block freed (up to 32 MiB), so that after the first
// full-screen buffer came and went, frames' and screenshots' buffers of a few
// MiB stay in the heap between the blocks that live on.
constexpr size_t kLargeBlockBytes = size_t(256) << 10;
void SetUpProcessHeap();

// Bytes of resources made (textures, buffers, decoded images) since the last
// return of the heap.
void CountResourceBytes(uint64_t bytes);

// At a quiet point (a present): when at least `kHeapReturnBytes` were counted
// since the last time, gives the free pages of the heap back to the system.
// True when it ran.
constexpr uint64_t kHeapReturnBytes = uint64_t(32) << 20;
bool ReturnFreedHeapWhenDue();

// How many times the heap went back (tests).
unsigned HeapReturns();

} // namespace platform::system
