// Fuzz target for the HLSL compiler: the first byte of the input picks the
// profile, the rest is HLSL. The pre-pass, glslang's front end and the
// fitting of its GLSL all run in this process, so that the campaign sees
// their coverage (D3DXCompileShader runs the front end in a child process,
// which a fuzzer cannot see into). Sources of the forms known to crash the
// front end never reach it. Inputs whose first byte has its top bit set go
// through D3DXCompileShader, child process and all; so do sources holding a
// conditional or a postfix increment or decrement: the front end
// dereferences null where a conditional's branches have types it cannot join
// (`return c ? c : float2(1, 2);`) and where an operand is an undeclared
// name or a bool incremented (`a = a + b++;`, `any(b++)`), which no look at
// the text can tell before the parser, and the child contains. So do
// sources holding a token paste or a backslash: the preprocessor makes `++`
// of `CAT(+, +)` and of a `+` continued on the next line.
//
// Every input either compiles or fails with a message; the pre-pass keeps
// every line; what compiles must translate.
#include <d3d9.h>
#include <d3dx9.h>

#include "d3d9/shader_bridge.h"
#include "d3dx9/shader/hlsl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

void MustTranslate(const DWORD* tokens, size_t count)
{
    platform::d3d9::ShaderTranslation t;
    std::string error;
    const auto stage
        = (tokens[0] >> 16) == 0xFFFE ? platform::d3d9::ShaderStage::Vertex : platform::d3d9::ShaderStage::Pixel;
    if (FAILED(platform::d3d9::TranslateShader(stage, tokens, count, &t, &error)))
        std::abort(); // compiled code always carries its GLSL
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kProfiles[] = { "ps_2_0", "vs_2_0", "ps_3_0", "vs_3_0", "ps_1_1", "vs_1_1" };
    const char* profile = kProfiles[size ? (data[0] & 0x7F) % 6 : 0];
    NoFiles include;
    const D3DXMACRO defines[] = { { "ONE", "1.0" }, { nullptr, nullptr } };
    const std::string text = size ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    const bool throughD3dx = (size && (data[0] & 0x80)) || text.find('?') != std::string::npos
        || text.find("++") != std::string::npos || text.find("--") != std::string::npos
        || text.find("##") != std::string::npos || text.find('\\') != std::string::npos;

    // The pre-pass blanks, never removes: messages keep their lines.
    const std::string prepared = platform::d3dx9::PrepareHlsl(text);
    if (std::count(prepared.begin(), prepared.end(), '\n') != std::count(text.begin(), text.end(), '\n'))
        std::abort();

    if (!throughD3dx) {
        const platform::d3dx9::HlslResult r = platform::d3dx9::CompileHlsl(
            text, "memory", "main", profile, defines, &include, platform::d3dx9::FrontEndIn::ThisProcess);
        if (r.tokens.empty() == r.messages.empty())
            std::abort(); // a failure always says why, a success says nothing
        if (!r.tokens.empty())
            MustTranslate(reinterpret_cast<const DWORD*>(r.tokens.data()), r.tokens.size());
        return 0;
    }

    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXCompileShader(
        text.c_str(), UINT(text.size()), defines, &include, "main", profile, 0, &code, &errors, nullptr);
    if (SUCCEEDED(hr) != (code != nullptr))
        std::abort();
    if (FAILED(hr) && (!errors || !static_cast<const char*>(errors->GetBufferPointer())[0]))
        std::abort(); // a failure always says why
    if (code) {
        MustTranslate(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4);
        code->Release();
    }
    if (errors)
        errors->Release();
    return 0;
}
