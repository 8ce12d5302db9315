/*
 * Loads a whole shader source into a string, with the kernel file layer mapping the Windows name
 * to a path.
 */
#include "d3dx9/shader/source_file.h"

#include "kernel/files_internal.h"
#include "kernel/paths.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace platform::d3dx9 {

bool ReadShaderSourceFile(const std::string& name, std::string* text)
{
    if (name.empty())
        return false;
    const std::string path = platform::kernel::OpenPath(name.c_str());
    std::vector<uint8_t> bytes;
    std::string why;
    if (!platform::kernel::ReadRegularFile(path, kMaxShaderSourceBytes, bytes, &why)) {
        // Tests errno as ReadRegularFile left it, so no call may come between; ENOTDIR counts as
        // missing too.
        if (errno != ENOENT && errno != ENOTDIR)
            std::fprintf(stderr, "D3DX: shader file %s refused: %s\n", path.c_str(), why.c_str());
        return false;
    }
    // Reached only after a full read, so on failure the caller's text is unchanged.
    text->assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace platform::d3dx9
