// Resource data's resident pages given back (see resource_pages.h).
#include "kernel/resource_pages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include <fcntl.h>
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

// True when no page of [begin, end) holds bytes of the process's own: a page
// of a private mapping that was written before it was made read-only (the
// loader's relocations in a library's read-only-after-relocation data) is an
// anonymous copy, which the pagemap tells from a page of the file.
bool NoPrivateCopies(uintptr_t begin, uintptr_t end)
{
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr uint64_t kPresent = uint64_t(1) << 63, kSwapped = uint64_t(1) << 62, kFileOrShared = uint64_t(1) << 61;
    const uintptr_t page = PageSize();
    bool clean = true;
    uint64_t entries[512];
    for (uintptr_t at = begin; clean && at < end;) {
        const size_t count = std::min<size_t>(std::size(entries), (end - at) / page);
        const ssize_t want = ssize_t(count * sizeof(uint64_t));
        if (pread(fd, entries, size_t(want), off_t(at / page * sizeof(uint64_t))) != want) {
            clean = false;
            break;
        }
        for (size_t i = 0; i < count; ++i)
            if ((entries[i] & (kPresent | kSwapped)) && !(entries[i] & kFileOrShared))
                clean = false;
        at += count * page;
    }
    close(fd);
    return clean;
}

} // namespace

uint64_t DropResidentPages(const void* begin, const void* end)
{
    const uintptr_t page = PageSize();
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (!begin || !end || from >= to || !InReadOnlyFileMappings(from, to) || !NoPrivateCopies(from, to))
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
