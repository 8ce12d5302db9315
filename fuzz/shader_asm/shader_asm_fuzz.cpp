// Fuzz target for the shader assembler: every input either assembles or
// fails with a message; what assembles must translate or be refused cleanly.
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
        static const char text[] = "mov r1, c1\n";
        *data = text;
        *bytes = sizeof(text) - 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(LPCVOID) override { return S_OK; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NoFiles include;
    const D3DXMACRO defines[] = { { "ONE", "c1" }, { nullptr, nullptr } };
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const char* text = size ? reinterpret_cast<const char*>(data) : ""; // a null source is refused: not this test
    const HRESULT hr = D3DXAssembleShader(text, UINT(size), defines, &include, 0, &code, &errors);
    if (SUCCEEDED(hr) != (code != nullptr))
        std::abort();
    if (FAILED(hr) && (!errors || !static_cast<const char*>(errors->GetBufferPointer())[0]))
        std::abort(); // a failure always says why
    if (code) {
        const auto* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
        const size_t count = code->GetBufferSize() / 4;
        platform::d3d9::ShaderTranslation t;
        std::string error;
        const auto stage
            = (tokens[0] >> 16) == 0xFFFE ? platform::d3d9::ShaderStage::Vertex : platform::d3d9::ShaderStage::Pixel;
        if (FAILED(platform::d3d9::TranslateShader(stage, tokens, count, &t, &error)) && error.empty())
            std::abort();
        code->Release();
    }
    if (errors)
        errors->Release();
    return 0;
}
