// Resource data's resident pages given back (see resource_pages.h).
#include "kernel/resource_pages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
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

// The private, never writable mappings of files, in address order, runs of
// adjacent ones joined: pages there that are dropped read back from the file
// unchanged. A writable or anonymous mapping would lose what was written.
std::vector<std::pair<uintptr_t, uintptr_t>> ReadOnlyFileMappings()
{
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return ranges;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        uintptr_t from = 0, to = 0;
        char perms[5] = {};
        unsigned long long offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %llx %x:%x %llu", &from, &to, perms, &offset, &major,
                &minor, &inode)
            != 7)
            continue;
        if (perms[1] == 'w' || perms[3] != 'p' || inode == 0)
            continue;
        if (!ranges.empty() && ranges.back().second == from)
            ranges.back().second = to;
        else
            ranges.emplace_back(from, to);
    }
    std::fclose(maps);
    return ranges;
}

// True when every byte of [begin, end) lies in one of `ranges`.
bool InRanges(const std::vector<std::pair<uintptr_t, uintptr_t>>& ranges, uintptr_t begin, uintptr_t end)
{
    auto it = std::upper_bound(ranges.begin(), ranges.end(), begin,
        [](uintptr_t at, const std::pair<uintptr_t, uintptr_t>& r) { return at < r.first; });
    return it != ranges.begin() && std::prev(it)->second >= end;
}

// The pagemap's entries of `count` whole pages from `begin` (page-aligned)
// on, each given to `visit`; false when it cannot be read.
template <typename Visit> bool ReadPagemap(uintptr_t begin, size_t count, Visit visit)
{
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const uintptr_t page = PageSize();
    bool ok = true;
    uint64_t entries[512];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min<size_t>(std::size(entries), count - done);
        const ssize_t want = ssize_t(n * sizeof(uint64_t));
        if (pread(fd, entries, size_t(want), off_t((begin / page + done) * sizeof(uint64_t))) != want) {
            ok = false;
            break;
        }
        for (size_t i = 0; i < n; ++i)
            visit(entries[i]);
        done += n;
    }
    close(fd);
    return ok;
}

// The whole pages inside [begin, end), none when there are none.
struct PageSpan {
    uintptr_t from = 0, to = 0;
};
PageSpan WholePages(const void* begin, const void* end)
{
    const uintptr_t page = PageSize();
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (!begin || !end || from >= to)
        return {};
    return { from, to };
}

// What the pagemap says of a run of whole pages: how many are resident, and
// whether any holds bytes of the process's own (a page of a private mapping
// that was written before it was made read-only, like the loader's
// relocations in a library's read-only-after-relocation data, is an
// anonymous copy, which the pagemap tells from a page of the file).
struct PageCensus {
    bool read = false;
    uint64_t residentBytes = 0;
    bool privateCopies = false;
};
PageCensus TakeCensus(const PageSpan& span)
{
    constexpr uint64_t kPresent = uint64_t(1) << 63, kSwapped = uint64_t(1) << 62, kFileOrShared = uint64_t(1) << 61;
    PageCensus c;
    uint64_t present = 0;
    c.read = ReadPagemap(span.from, (span.to - span.from) / PageSize(), [&](uint64_t entry) {
        present += (entry & kPresent) ? 1 : 0;
        if ((entry & (kPresent | kSwapped)) && !(entry & kFileOrShared))
            c.privateCopies = true;
    });
    c.residentBytes = c.read ? present * PageSize() : 0;
    return c;
}

// Drops the span's pages when every one lies in `mappings` (read-only file
// mappings) and `census` (taken of the span) found no private copy; returns
// the bytes of the span.
uint64_t DropSpan(
    const std::vector<std::pair<uintptr_t, uintptr_t>>& mappings, const PageSpan& span, const PageCensus& census)
{
    if (span.from >= span.to || !census.read || census.privateCopies || !InRanges(mappings, span.from, span.to))
        return 0;
    if (madvise(reinterpret_cast<void*>(span.from), span.to - span.from, MADV_DONTNEED) != 0)
        return 0;
    return span.to - span.from;
}

// True when the object's code was relocated at load (text relocations): its
// pages are then the process's own.
bool HasTextRelocations(const dl_phdr_info& info)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info.dlpi_phdr[i];
        if (segment.p_type != PT_DYNAMIC)
            continue;
        for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + segment.p_vaddr); d->d_tag != DT_NULL; ++d)
            if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL)))
                return true;
    }
    return false;
}

// The never written segments (code and read-only data) of the loaded
// objects whose file name contains `part`, or of every object mapped from a
// file (the program and its libraries) when `part` is null.
std::vector<PageSpan> NeverWrittenSegments(const char* part)
{
    struct Search {
        const char* part;
        std::vector<PageSpan> ranges;
    } search { part, {} };
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            if ((s->part ? !std::strstr(name, s->part) : std::strstr(name, "linux-vdso") != nullptr)
                || HasTextRelocations(*info))
                return 0;
            // The loader maps a segment from the page its first byte is in to
            // the page its last byte is in.
            const uintptr_t page = PageSize();
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && !(segment.p_flags & PF_W))
                    s->ranges.push_back({ (info->dlpi_addr + segment.p_vaddr) & ~(page - 1),
                        (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1) });
            }
            return 0;
        },
        &search);
    return search.ranges;
}

} // namespace

uint64_t ResidentBytes(const void* begin, const void* end)
{
    const PageSpan span = WholePages(begin, end);
    return span.from < span.to ? TakeCensus(span).residentBytes : 0;
}

uint64_t LibraryResidentBytes(const char* nameContains)
{
    uint64_t total = 0;
    if (nameContains && *nameContains)
        for (const PageSpan& span : NeverWrittenSegments(nameContains))
            total += TakeCensus(span).residentBytes;
    return total;
}

namespace {

// Drops the resident pages of the segments when at least `atLeast` bytes of
// them are resident; returns the resident bytes dropped.
uint64_t DropSegments(const std::vector<PageSpan>& segments, uint64_t atLeast)
{
    std::vector<PageCensus> census;
    uint64_t total = 0;
    for (const PageSpan& span : segments) {
        census.push_back(TakeCensus(span));
        total += census.back().residentBytes;
    }
    if (total == 0 || total < atLeast)
        return 0;
    const auto mappings = ReadOnlyFileMappings();
    uint64_t dropped = 0;
    for (size_t i = 0; i < segments.size(); ++i)
        if (census[i].residentBytes > 0 && DropSpan(mappings, segments[i], census[i]))
            dropped += census[i].residentBytes;
    return dropped;
}

} // namespace

uint64_t DropLibraryPages(const char* nameContains, uint64_t atLeast)
{
    if (!nameContains || !*nameContains)
        return 0;
    return DropSegments(NeverWrittenSegments(nameContains), atLeast);
}

uint64_t DropAllLibraryPages()
{
    return DropSegments(NeverWrittenSegments(nullptr), 0);
}

uint64_t DropResidentPages(const void* begin, const void* end)
{
    const PageSpan span = WholePages(begin, end);
    if (span.from >= span.to)
        return 0;
    return DropSpan(ReadOnlyFileMappings(), span, TakeCensus(span));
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
