// Freed heap back to the system. glibc keeps memory freed in small blocks
// inside the process (its free lists); after the show has loaded, hundreds
// of MB of decoded images, level copies and staging blocks are such blocks.
// The resource code counts the bytes it creates; the first present after a
// great deal of them hands the free pages of every arena back at once.
#pragma once

#include <cstdint>

namespace platform::system {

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
