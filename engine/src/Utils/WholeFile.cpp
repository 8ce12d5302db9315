#include "Engine/WholeFile.h"

#include <atomic>
#include <cerrno>
#include <string>

#include "Utils/PlatformServices.h"

#include <share.h>
#include <stdio.h>
#include <windows.h>

namespace WholeFile {

Outcome WriteReplacing(const char* fileName, bool text, const std::function<bool(FILE*)>& write,
    const std::function<void()>& beforeReplace)
{
    std::string temporary = std::string(fileName) + ".tmp";
    Platform::RemoveFile(temporary.c_str());
    // Made new ("x"): should anything take the name again before the opening,
    // the opening fails rather than write through it.
    const char* mode = text ? "wx" : "wbx";
    FILE* file = _fsopen(temporary.c_str(), mode, _SH_DENYNO);
    // What the removal cannot take away (a folder) would fail every save of
    // the file: the save goes past it under a name of its own beside it.
    static std::atomic<unsigned> s_number { 0 };
    for (int attempt = 0; !file && errno == EEXIST && attempt < 8; ++attempt) {
        temporary = std::string(fileName) + ".tmp." + std::to_string(::GetCurrentProcessId()) + "."
            + std::to_string(s_number.fetch_add(1, std::memory_order_relaxed));
        file = _fsopen(temporary.c_str(), mode, _SH_DENYNO);
    }
    if (!file)
        return Outcome::NotCreated;
    bool written = write(file);
    written = written && std::fflush(file) == 0 && !std::ferror(file);
    written = std::fclose(file) == 0 && written;
    if (!written) {
        Platform::RemoveFile(temporary.c_str());
        return Outcome::NotWritten;
    }
    if (beforeReplace)
        beforeReplace();
    if (!Platform::MoveFileReplacing(temporary.c_str(), fileName)) {
        Platform::RemoveFile(temporary.c_str());
        return Outcome::NotReplaced;
    }
    return Outcome::Written;
}

} // namespace WholeFile
