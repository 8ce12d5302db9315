// Resident pages of resource data going back to the system. Resources are
// read in place from the program's file; once read, their pages stay in the
// process's resident memory though they are clean copies of the file. Dropped,
// they come back from the page cache at the next read with the same bytes, so
// pointers from LockResource stay valid for ever.
#pragma once

#include <cstdint>

namespace platform::kernel {

// Drops the whole pages inside [begin, end) from the resident memory when all
// of them lie in private, read-only mappings of a file and none was written
// before its mapping became read-only; anything else (the heap, a writable
// mapping, relocated data, memory not mapped) is left alone. Returns the bytes
// given back.
uint64_t DropResidentPages(const void* begin, const void* end);

// The same for all of the program's resource data (what the resource compiler
// linked into it). Called when the heap goes back after loading.
uint64_t DropProgramResourcePages();

} // namespace platform::kernel
