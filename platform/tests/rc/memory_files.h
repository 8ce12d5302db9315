// A file source held in memory, for compiler tests.
#pragma once

#include "rc_compiler.h"

#include <map>
#include <string>

// Paths are looked up exactly as spelled, so a test must enter each file under the path the
// compiler will build for it.
class MemoryFiles : public aerolume::rc::FileSource {
public:
    std::map<std::string, std::string> files;

    std::optional<std::string> ReadAll(const std::string& path, size_t limit) override
    {
        auto it = files.find(path);
        if (it == files.end())
            return std::nullopt;
        // One byte past the limit is kept, so that a caller can tell a file that is too long from
        // one that just fits.
        return it->second.substr(0, limit + 1);
    }
    std::optional<uint64_t> RegularFileSize(const std::string& path) override
    {
        auto it = files.find(path);
        if (it == files.end())
            return std::nullopt;
        return it->second.size();
    }
    std::optional<std::string> ReadPart(const std::string& path, uint64_t offset, size_t count) override
    {
        auto it = files.find(path);
        if (it == files.end())
            return std::nullopt;
        // Reading at or past the end gives an empty string, not a missing file.
        if (offset >= it->second.size())
            return std::string();
        return it->second.substr(static_cast<size_t>(offset), count);
    }
};
