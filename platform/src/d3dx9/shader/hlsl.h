// HLSL of shader models 2 and 3 compiled to GLSL through glslang and
// SPIRV-Cross, packed as byte code the device recognises.
#pragma once

#include <d3dx9shader.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3dx9 {

struct HlslResult {
    std::vector<uint32_t> tokens; // empty on failure
    std::string messages; // "name(line,col): error X####: text" lines
};

// `defines` (NULL-terminated, may be null) are macros ahead of the source;
// #include goes through `include`, or without one to files from the
// current folder.
HlslResult CompileHlsl(const std::string& source, const std::string& name, const std::string& entry,
    const std::string& profile, const D3DXMACRO* defines = nullptr, ID3DXInclude* include = nullptr);

} // namespace platform::d3dx9
