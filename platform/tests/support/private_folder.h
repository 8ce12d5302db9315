// A fresh folder that no other test, in this process or another, uses.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

// Made with mkdtemp under $TMPDIR; `prefix` names it for a person reading a
// failure. The caller removes it (or leaves it to the process's sandbox).
inline std::filesystem::path MakePrivateFolder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
    std::filesystem::create_directories(base);
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed under " + base.string());
    return pattern;
}

} // namespace testsupport
