// The fuzz targets of the sound readers hand their input over as a file,
// as the readers read files; one file per process, in a folder of its own.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Log.h"

// Set up once per process: a folder of its own for the input file (removed
// at exit) and the log kept from growing.
inline const std::string& FuzzFolder()
{
    // Never destroyed: the clean-up at exit still needs it.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* path
            = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/sound-fuzz-" + std::to_string(getpid()));
        mkdir(path->c_str(), 0700);
        g_Log.SetLineLimit(0);
        std::atexit([] {
            for (const char* name : { "/input.wav", "/input.ogg", "/input.m3u" })
                std::remove((FuzzFolder() + name).c_str());
            rmdir(FuzzFolder().c_str());
        });
        return path;
    }();
    return *folder;
}

// Declared first in every input: the log keeps its recent lines while the
// line limit is 0, and lines left over at the end of an input make libFuzzer
// take it for a leak and scan the whole heap, which costs many inputs' time.
struct ForgetLogBacklog {
    ForgetLogBacklog() = default;
    ForgetLogBacklog(const ForgetLogBacklog&) = delete;
    ForgetLogBacklog& operator=(const ForgetLogBacklog&) = delete;
    ~ForgetLogBacklog() { g_Log.m_Backlog.clear(); }
};

// The file stays open for the whole process and is overwritten in place,
// then cut to the input's length. Opening with truncation and closing again
// for every input made ext4 write the file out to disk at each close (its
// guard for files replaced by truncation): most of an input's time went to
// that.
inline std::string WriteFuzzInput(const uint8_t* data, size_t size, const char* suffix)
{
    struct Kept {
        std::string path;
        int fd = -1;
    };
    static Kept kept[3];
    Kept* slot = nullptr;
    const std::string path = FuzzFolder() + "/input" + suffix;
    for (Kept& k : kept)
        if (k.path == path || (k.fd < 0 && !slot))
            slot = &k;
    if (slot->path != path) {
        slot->path = path;
        slot->fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    }
    if (slot->fd < 0)
        std::abort(); // the harness cannot work without its file
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(slot->fd, data + done, size - done, off_t(done));
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    if (ftruncate(slot->fd, off_t(size)) != 0)
        std::abort();
    return path;
}
