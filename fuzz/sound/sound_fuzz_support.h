// The fuzz targets of the sound readers hand their input over as a file,
// as the readers read files; one file per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Engine/Log.h"

inline std::string FuzzInputFile(const char* suffix)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/sound-fuzz-" + std::to_string(getpid()) + suffix;
}

inline std::string WriteFuzzInput(const uint8_t* data, size_t size, const char* suffix)
{
    g_Log.SetLineLimit(0); // keep the log from growing across runs
    std::string path = FuzzInputFile(suffix);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}
