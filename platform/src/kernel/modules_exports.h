// The table of built-in modules and their exports (modules_exports.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::kernel {

struct BuiltinExport {
    const char* module; // lower case, without ".dll"
    const char* name;
    void (*function)(); // null when the program does not link it
    uint16_t ordinal; // 0 when exported by name only
};

extern const BuiltinExport kBuiltinExports[];
extern const size_t kBuiltinExportCount;
extern const char* const kBuiltinModules[];
extern const size_t kBuiltinModuleCount;

} // namespace platform::kernel
