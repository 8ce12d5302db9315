// File helpers of the content generator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace content {

using Bytes = std::vector<std::uint8_t>;

// Reads a whole file; throws std::runtime_error naming the path when it can't.
Bytes ReadFileBytes(const std::filesystem::path& path);

// Writes the bytes unless the file already holds exactly them, so that an
// unchanged asset keeps its time stamp and does not trigger a rebuild of the
// programs that embed it. Writes through a temporary file and a rename, so a
// crash never leaves a half-written asset behind. Returns true when it wrote.
bool WriteIfChanged(const std::filesystem::path& path, const Bytes& bytes);

// Little-endian appenders for binary formats.
void PutU8(Bytes& out, std::uint32_t v);
void PutU16(Bytes& out, std::uint32_t v);
void PutU32(Bytes& out, std::uint32_t v);
void PutI32(Bytes& out, std::int32_t v);

} // namespace content
