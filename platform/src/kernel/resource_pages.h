// Resident pages of clean file data going back to the system. Resources are
// read in place from the program's file; once read, their pages stay in the
// process's resident memory though they are clean copies of the file. So do
// the pages of a library's code that ran once, long ago. Dropped, they come
// back from the page cache at the next read with the same bytes, so pointers
// from LockResource stay valid for ever.
#pragma once

#include <cstdint>

namespace platform::kernel {

// Drops the whole pages inside [begin, end) from the resident memory when all
// of them lie in private, read-only mappings of a file and none was written
// before its mapping became read-only; anything else (the heap, a writable
// mapping, relocated data, memory not mapped) is left alone. Returns the bytes
// given back.
uint64_t DropResidentPages(const void* begin, const void* end);

// Bytes of the whole pages inside [begin, end) that are in the process's
// resident memory.
uint64_t ResidentBytes(const void* begin, const void* end);

// Resident bytes of the never written segments (code and read-only data) of
// the loaded libraries whose file name contains `nameContains`.
uint64_t LibraryResidentBytes(const char* nameContains);

// Those segments of the libraries whose file name contains `nameContains`:
// when at least `atLeast` bytes of them are resident, drops them from the
// resident memory as DropResidentPages does; what runs or is read again comes
// back from the page cache. For a library that runs only now and then, such
// as a shader compiler. Returns the resident bytes dropped.
uint64_t DropLibraryPages(const char* nameContains, uint64_t atLeast);

// The same for every object loaded from a file, the program and all its
// libraries: what a long start-up touched once goes, what runs on comes back.
uint64_t DropAllLibraryPages();

// The same for all of the program's resource data (what the resource compiler
// linked into it). Called when the heap goes back after loading.
uint64_t DropProgramResourcePages();

} // namespace platform::kernel
