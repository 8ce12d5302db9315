// Things planted where the programs read a file, none of which may be read
// as one: a link to an endless device, a FIFO nobody writes, a folder, and a
// sparse file far larger than any content. Each reader's tests run the table.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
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

// Runs `write`, which writes the file at `path`, and says whether it
// returned within `deadline`. A call left waiting on a FIFO there is let go
// (the FIFO gets a reader that takes whatever comes) so that the test ends.
template <class Write>
bool ReturnsWithin(
    const std::filesystem::path& path, Write write, std::chrono::seconds deadline = std::chrono::seconds(10))
{
    auto call = std::async(std::launch::async, write);
    if (call.wait_for(deadline) == std::future_status::ready) {
        call.get();
        return true;
    }
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    char buffer[4096];
    while (call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        while (reader >= 0 && read(reader, buffer, sizeof buffer) > 0) { }
    if (reader >= 0)
        close(reader);
    call.get();
    return false;
}

// Runs `write` as on a disk that fills after `bytes` bytes of any one file:
// the process may write no file past them (a write beyond fails instead of
// raising SIGXFSZ). Says whether the limit could be set; `write` runs only
// then.
template <class Write> bool WritesCutShortAt(std::uintmax_t bytes, Write write)
{
    rlimit saved {};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return false;
    rlimit cut = saved;
    cut.rlim_cur = static_cast<rlim_t>(bytes);
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &cut) != 0) {
        signal(SIGXFSZ, savedSignal);
        return false;
    }
    write();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    return true;
}

} // namespace testsupport
