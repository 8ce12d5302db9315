// Direct3D 9 shader assembly to byte code.
#pragma once

#include <d3dx9shader.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::d3dx9 {

struct AssemblyResult {
    std::vector<uint32_t> tokens; // empty on failure
    std::string messages; // "name(line,col): error X####: text" lines
};

// Assembles `source`; `name` is the file name messages carry. Without an
// include handler, #include files of a source read from a file are looked
// for in `folder` (the source file's, in the Windows form; empty for a file
// named without one), then in the current folder; a source from memory or a
// resource (no folder) cannot #include anything without a handler.
AssemblyResult Assemble(const std::string& source, const std::string& name, const D3DXMACRO* defines,
    ID3DXInclude* include, const std::optional<std::string>& folder = std::nullopt);

} // namespace platform::d3dx9
