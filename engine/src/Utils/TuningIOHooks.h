// Test hook of the values-file writer: replaces the byte writer so that tests
// can make a write fail the way a full disk does.
#pragma once

#include <cstddef>
#include <cstdio>

namespace TuningIOHooks {
using WriteFunction = bool (*)(const char* data, size_t size, FILE* file);
extern WriteFunction g_Write;
}
