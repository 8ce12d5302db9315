// Fuzz target for the shader translator: the input is byte code (little-endian
// DWORDs) whose version token chooses the stage. Every input either translates
// or is refused with a reason, never crashes.
#include "d3d9/shader_bridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<DWORD> tokens(size / 4);
    if (!tokens.empty())
        std::memcpy(tokens.data(), data, tokens.size() * 4);
    for (auto stage : { platform::d3d9::ShaderStage::Vertex, platform::d3d9::ShaderStage::Pixel }) {
        platform::d3d9::ShaderTranslation t;
        std::string error;
        const HRESULT hr = platform::d3d9::TranslateShader(stage, tokens.data(), tokens.size(), &t, &error);
        if (FAILED(hr) ? error.empty() : t.glsl.empty())
            std::abort();
    }
    return 0;
}
