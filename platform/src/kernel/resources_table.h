// The layout of the resource table that platform/tools/rc writes into each
// program (as assembly) and the resource functions read. Kept free of Windows
// headers: the compiler, a host tool, includes it too.
#pragma once

#include <cstdint>

namespace platform::kernel {

// "ARSC": guards against reading something that is not a table.
constexpr uint32_t kResourceTableMagic = 0x43535241u;

// One resource. A type or name given as a number has a null string pointer
// and the number in typeId / nameId; string types and names are stored in
// upper case, so lookups compare them without regard to case.
struct ResourceEntry {
    const char* typeName;
    const char* name;
    const uint8_t* data;
    uint64_t size;
    uint16_t typeId;
    uint16_t nameId;
    uint16_t language;
    uint16_t reserved;
};
static_assert(sizeof(ResourceEntry) == 40, "the compiler writes 40-byte entries");

struct ResourceTable {
    uint32_t magic;
    uint32_t count;
    const ResourceEntry* entries;
};
static_assert(sizeof(ResourceTable) == 16, "the compiler writes a 16-byte header");

// The symbol the compiler defines in the program that links a script.
#define AEROLUME_RESOURCE_TABLE_SYMBOL "aerolume_resource_table"

} // namespace platform::kernel
