/*
 * Moves whole files between disk and byte vectors, and appends integers to such vectors in
 * little-endian order. WriteIfChanged uses ReadFileBytes to compare old and new content, and
 * failures to open, create or replace a file are thrown with the path in the message.
 */
#include "files.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace content {

Bytes ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    return data;
}

bool WriteIfChanged(const std::filesystem::path& path, const Bytes& bytes)
{
    std::error_code ec;
    // Comparing sizes first avoids reading a file that must differ. A failed query counts as
    // changed.
    if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) == bytes.size()) {
        if (ReadFileBytes(path) == bytes)
            return false;
    }
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    // The temporary file sits beside the target, so the rename stays within one directory.
    std::filesystem::path temp = path;
    temp += ".tmp";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot create " + temp.string());
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // Flushing first makes buffered write errors show up in this check, before the old file is
        // replaced.
        if (!out)
            throw std::runtime_error("cannot write " + temp.string());
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw std::runtime_error("cannot replace " + path.string());
    }
    return true;
}

void PutU8(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
}

// Bits above the lowest 16 are dropped; 0x1234 is stored as 34 12.
void PutU16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutI32(Bytes& out, std::int32_t v)
{
    PutU32(out, static_cast<std::uint32_t>(v));
}

} // namespace content
