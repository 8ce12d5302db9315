// Direct3D 9 shader assembly to byte code.
#pragma once

#include <d3dx9shader.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3dx9 {

struct AssemblyResult {
    std::vector<uint32_t> tokens; // empty on failure
    std::string messages; // "name(line,col): error X####: text" lines
};

// Assembles `source`; `name` is the file name messages carry. Without an
// include handler, #include files are looked for in `folder` (the source
// file's, in the Windows form; empty for memory), then the current folder.
AssemblyResult Assemble(const std::string& source, const std::string& name, const D3DXMACRO* defines,
    ID3DXInclude* include, const std::string& folder = {});

} // namespace platform::d3dx9
