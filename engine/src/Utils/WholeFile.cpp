#include "Engine/WholeFile.h"

#include <string>

#include "Utils/PlatformServices.h"

#include <share.h>
#include <stdio.h>

namespace WholeFile {

Outcome WriteReplacing(const char* fileName, bool text, const std::function<bool(FILE*)>& write,
    const std::function<void()>& beforeReplace)
{
    const std::string temporary = std::string(fileName) + ".tmp";
    Platform::RemoveFile(temporary.c_str());
    // Made new ("x"): should anything take the name again before the opening,
    // the opening fails rather than write through it.
    FILE* file = _fsopen(temporary.c_str(), text ? "wx" : "wbx", _SH_DENYNO);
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
