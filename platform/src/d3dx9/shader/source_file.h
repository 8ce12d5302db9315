// Shader sources and their #include files read from disk.
#pragma once

#include <cstdint>
#include <string>

namespace platform::d3dx9 {

// The largest shader source file read: real ones are a few kB.
constexpr uint64_t kMaxShaderSourceBytes = uint64_t(4) << 20;

// The text of the file named the Windows way when it is a regular file of at
// most kMaxShaderSourceBytes, checked before reading; anything else there (a
// FIFO, a device, a folder, a larger file) is refused with a line on stderr
// naming it. False, silently, for a missing file.
bool ReadShaderSourceFile(const std::string& name, std::string* text);

} // namespace platform::d3dx9
