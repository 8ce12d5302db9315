// Things planted where the programs read a file, none of which may be read
// as one: a link to an endless device, a FIFO nobody writes, a folder, and a
// sparse file far larger than any content. Each reader's tests run the table.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace testsupport {

enum class Hostile { LinkToDevZero, LinkToDevUrandom, Fifo, Folder, SparseHuge };

struct HostileCase {
    const char* name;
    Hostile kind;
};

inline void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

// A 100 GB file with no blocks: its size alone would exhaust memory.
constexpr std::uintmax_t kHugeSparseBytes = std::uintmax_t(100) << 30;

inline const HostileCase kHostileFiles[] = {
    { "LinkToDevZero", Hostile::LinkToDevZero },
    { "LinkToDevUrandom", Hostile::LinkToDevUrandom },
    { "Fifo", Hostile::Fifo },
    { "Folder", Hostile::Folder },
    { "SparseHuge", Hostile::SparseHuge },
};

// Plants `kind` at `path` (which must not exist yet).
inline void MakeHostileFile(const std::filesystem::path& path, Hostile kind)
{
    switch (kind) {
    case Hostile::LinkToDevZero:
        std::filesystem::create_symlink("/dev/zero", path);
        return;
    case Hostile::LinkToDevUrandom:
        std::filesystem::create_symlink("/dev/urandom", path);
        return;
    case Hostile::Fifo:
        if (mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed for " + path.string());
        return;
    case Hostile::Folder:
        std::filesystem::create_directory(path);
        return;
    case Hostile::SparseHuge:
        std::ofstream(path).close();
        std::filesystem::resize_file(path, kHugeSparseBytes);
        return;
    }
}

} // namespace testsupport
