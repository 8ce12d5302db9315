// Resource data's resident pages given back (see resource_pages.h).
#include "kernel/resource_pages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <sys/mman.h>
#include <unistd.h>

#include "kernel/modules_internal.h"

namespace platform::kernel {
namespace {

uintptr_t PageSize()
{
    static const uintptr_t size = uintptr_t(sysconf(_SC_PAGESIZE));
    return size;
}

// True when every byte of [begin, end) lies in mappings of a file that are
// private and not writable: pages there that are dropped read back from the
// file unchanged. A writable or anonymous mapping would lose what was written.
bool InReadOnlyFileMappings(uintptr_t begin, uintptr_t end)
{
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    uintptr_t covered = begin; // everything below is known to be such a mapping
    char line[4096];
    while (covered < end && std::fgets(line, sizeof line, maps)) {
        uintptr_t from = 0, to = 0;
        char perms[5] = {};
        unsigned long long offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %llx %x:%x %llu", &from, &to, perms, &offset, &major,
                &minor, &inode)
            != 7)
            continue;
        if (to <= covered)
            continue;
        if (from > covered)
            break; // a hole: the maps are in address order, so nothing later fills it
        if (perms[1] == 'w' || perms[3] != 'p' || inode == 0)
            break;
        covered = to;
    }
    std::fclose(maps);
    return covered >= end;
}

} // namespace

uint64_t DropResidentPages(const void* begin, const void* end)
{
    const uintptr_t page = PageSize();
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (!begin || !end || from >= to || !InReadOnlyFileMappings(from, to))
        return 0;
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0)
        return 0;
    return to - from;
}

uint64_t DropProgramResourcePages()
{
    const ResourceTable* table = ProgramResourceTable();
    if (!table || !table->entries || table->count == 0)
        return 0;
    // The compiler lays the data out in one run; the names follow it.
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    for (uint32_t i = 0; i < table->count; ++i) {
        const ResourceEntry& e = table->entries[i];
        if (!e.data || e.size == 0)
            continue;
        first = first ? std::min(first, e.data) : e.data;
        last = last ? std::max(last, e.data + e.size) : e.data + e.size;
    }
    return first ? DropResidentPages(first, last) : 0;
}

} // namespace platform::kernel
