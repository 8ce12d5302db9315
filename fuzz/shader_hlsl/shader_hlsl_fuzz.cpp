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
// of `CAT(+, +)` and of a `+` continued on the next line. So do sources
// holding both a compound assignment and a matrix component selector
// (`_21`, `_m10`): the parser refuses a compound assignment through a swizzle
// of several matrix components, then dereferences null where the operation
// has no meaning for the types (`bool2x2 u = 0; u._11_21 += (bool2)1;`), and
// only the types tell a swizzle of several components from one whole row.
// So do sources holding `mul` and a vector of one component or a matrix
// with a dimension of one (`min16int1`, `float4x1`, `double1x1`, or any
// `vector<>` or `matrix<>`): where the other operand's size differs, the
// parser's fitting of the two sizes dereferences null
// (`mul(float4x4 A, float1x1 B)`, `mul(min16int1 a, half2x2 m)`).
//
// Every input either compiles or fails with a message; the pre-pass keeps
// every line; what compiles must translate.
#include <d3d9.h>
#include <d3dx9.h>

#include "d3d9/shader_bridge.h"
#include "d3dx9/shader/hlsl.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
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

// A compound assignment operator and a matrix component selector anywhere in
// the text (a macro may name the selector; `##` and continued lines are
// routed already, so the operator is always spelled out).
bool CompoundAssignmentWithMatrixSelector(const std::string& text)
{
    bool compound = false;
    for (size_t at = text.find('='); at != std::string::npos && !compound; at = text.find('=', at + 1))
        compound = at > 0 && std::string_view("+-*/%&|^<>").find(text[at - 1]) != std::string_view::npos
            && (text[at - 1] != '<' || (at > 1 && text[at - 2] == '<'))
            && (text[at - 1] != '>' || (at > 1 && text[at - 2] == '>'));
    if (!compound)
        return false;
    auto digit = [&](size_t i, char low, char high) { return i < text.size() && text[i] >= low && text[i] <= high; };
    for (size_t at = text.find('_'); at != std::string::npos; at = text.find('_', at + 1)) {
        if (digit(at + 1, '1', '4') && digit(at + 2, '1', '4'))
            return true;
        if (at + 1 < text.size() && (text[at + 1] == 'm' || text[at + 1] == 'M') && digit(at + 2, '0', '3')
            && digit(at + 3, '0', '3'))
            return true;
    }
    return false;
}

// `mul` and a type name with a dimension of one, or a `vector` or `matrix`
// template (whose sizes may be any constant expression), anywhere in the text.
bool MulWithADimensionOfOne(const std::string& text)
{
    if (text.find("mul") == std::string::npos)
        return false;
    static const char* const kScalars[] = { "min16float", "min10float", "min16uint", "min16int", "min12int", "double",
        "float", "dword", "bool", "half", "uint", "int" };
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = 0; at < text.size();) {
        if (!word(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && word(text[end]))
            ++end;
        const std::string_view name(text.data() + at, end - at);
        at = end;
        if (name == "vector" || name == "matrix")
            return true;
        for (const char* scalar : kScalars) {
            const std::string_view s(scalar);
            if (name.substr(0, s.size()) != s)
                continue;
            const std::string_view size = name.substr(s.size());
            auto dim = [](char c) { return c >= '1' && c <= '4'; };
            if (size == "1"
                || (size.size() == 3 && size[1] == 'x' && dim(size[0]) && dim(size[2])
                    && (size[0] == '1' || size[2] == '1')))
                return true;
            break;
        }
    }
    return false;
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
        || text.find("##") != std::string::npos || text.find('\\') != std::string::npos
        || CompoundAssignmentWithMatrixSelector(text) || MulWithADimensionOfOne(text);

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
