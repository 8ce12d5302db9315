// Fuzz target for D3DXCompileShader: the first byte of the input picks the
// profile, the rest is HLSL. Every input either compiles or fails with a message; what
// compiles must translate.
#include <d3d9.h>
#include <d3dx9.h>

#include "d3d9/shader_bridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Includes come from memory so the fuzzer never opens files.
class NoFiles final : public ID3DXInclude {
public:
    HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR, LPCVOID, LPCVOID* data, UINT* bytes) override
    {
        static const char text[] = "float4 Included : register(c1);\n";
        *data = text;
        *bytes = sizeof(text) - 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(LPCVOID) override { return S_OK; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kProfiles[] = { "ps_2_0", "vs_2_0", "ps_3_0", "vs_3_0", "ps_1_1", "vs_1_1" };
    const char* profile = kProfiles[size ? data[0] % 6 : 0];
    NoFiles include;
    const D3DXMACRO defines[] = { { "ONE", "1.0" }, { nullptr, nullptr } };
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const std::string text = size ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    const HRESULT hr = D3DXCompileShader(
        text.c_str(), UINT(text.size()), defines, &include, "main", profile, 0, &code, &errors, nullptr);
    if (SUCCEEDED(hr) != (code != nullptr))
        std::abort();
    if (FAILED(hr) && (!errors || !static_cast<const char*>(errors->GetBufferPointer())[0]))
        std::abort(); // a failure always says why
    if (code) {
        const auto* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
        platform::d3d9::ShaderTranslation t;
        std::string error;
        const auto stage
            = (tokens[0] >> 16) == 0xFFFE ? platform::d3d9::ShaderStage::Vertex : platform::d3d9::ShaderStage::Pixel;
        if (FAILED(platform::d3d9::TranslateShader(stage, tokens, code->GetBufferSize() / 4, &t, &error)))
            std::abort(); // compiled code always carries its GLSL
        code->Release();
    }
    if (errors)
        errors->Release();
    return 0;
}
