// Module handles as the kernel sees them: the running program, the built-in
// system DLLs, Linux libraries opened by LoadLibrary, and resource-only
// modules registered by tests.
#pragma once

#include <windows.h>

#include <string>

#include "kernel/resources_table.h"

namespace platform::kernel {

// The handle GetModuleHandle(NULL) returns: fixed and non-null. The resource
// functions take it, and NULL, as "this program".
HMODULE ProgramModule();

// The resource table of a module. Returns false (with the last error set) for
// a handle that names no module; a module without resources gives true and a
// null table.
bool ResourceTableOf(HMODULE module, const ResourceTable** table);

// Test hook: makes a module of its own for `table` (which must outlive it).
HMODULE RegisterResourceModule(const ResourceTable* table);
void UnregisterResourceModule(HMODULE module);

// The program's own table as linked by the resource compiler, or null.
const ResourceTable* ProgramResourceTable();

// True when `entry` lies inside one of the known tables.
bool IsKnownResourceEntry(const ResourceEntry* entry);

// The path of the running executable and its folder (without a trailing '/').
std::string ExecutablePath();
std::string InstallFolder();

} // namespace platform::kernel
