// The D3DX shader entry points: assembly from memory, files and resources.
#include <d3d9.h>
#include <d3dx9.h>
#include <libloaderapi.h>

#include "d3dx9/shader/assembler.h"
#include "d3dx9/shader/buffer.h"
#include "d3dx9/shader/hlsl.h"
#include "d3dx9/shader/source_file.h"

#include <optional>
#include <string>

namespace {

// Turns an assembly or compile result into the API's return value and output buffers. Empty tokens
// are the sole sign of failure, so messages alongside tokens still count as success.
HRESULT Finish(const platform::d3dx9::AssemblyResult& r, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    // Messages go out before the token check, so the caller receives them on failure as well as on
    // success.
    if (ppErrorMsgs) {
        *ppErrorMsgs = nullptr;
        if (!r.messages.empty())
            platform::d3dx9::MakeTextBuffer(r.messages, ppErrorMsgs);
    }
    if (r.tokens.empty())
        return D3DXERR_INVALIDDATA;
    // A caller that passes no ppShader still learns whether the source was accepted.
    if (!ppShader)
        return D3D_OK;
    // The size is in bytes and each token has 4, so 3 tokens make a 12-byte buffer.
    return platform::d3dx9::MakeBuffer(r.tokens.data(), r.tokens.size() * 4, ppShader);
}

// `folder` is the source file's; a source from memory or a resource has none.
HRESULT AssembleText(const std::string& text, const std::string& name, const D3DXMACRO* defines, LPD3DXINCLUDE include,
    LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs, const std::optional<std::string>& folder = std::nullopt)
{
    // Finish leaves ppShader untouched when there are no tokens, so it has to be nulled here for a
    // failure to hand back null.
    if (ppShader)
        *ppShader = nullptr;
    return Finish(platform::d3dx9::Assemble(text, name, defines, include, folder), ppShader, ppErrorMsgs);
}

} // namespace

extern "C" HRESULT WINAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
    LPD3DXINCLUDE pInclude, DWORD, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (!pSrcData)
        return D3DERR_INVALIDCALL;
    // The text may stop at a NUL before SrcDataLen.
    std::string text(pSrcData, SrcDataLen);
    // The constructor above copies all SrcDataLen bytes, embedded NULs included, so the cut is
    // made by hand: "ab\0cd" with length 5 becomes "ab".
    if (size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    // No folder is passed, so it stays nullopt, which Assemble treats differently from an empty
    // string.
    return AssembleText(text, "memory", pDefines, pInclude, ppShader, ppErrorMsgs);
}

extern "C" HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines,
    LPD3DXINCLUDE pInclude, DWORD, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    // Both outputs are nulled before the first return, so a bad argument or an unreadable file
    // leaves no stale pointers with the caller.
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (ppShader)
        *ppShader = nullptr;
    if (!pSrcFile)
        return D3DERR_INVALIDCALL;
    std::string text;
    if (!platform::d3dx9::ReadShaderSourceFile(pSrcFile, &text))
        return D3DXERR_INVALIDDATA;
    // Includes are looked for beside the file first, then in the current folder.
    const std::string path = pSrcFile;
    const size_t slash = path.find_last_of("\\/");
    // "fx\a.vsh" gives "fx", and "\a.vsh" keeps its slash and gives "\", as an empty string would
    // lose the root. A bare "a.vsh" gives "", which still marks the source as coming from a file.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
    return AssembleText(text, pSrcFile, pDefines, pInclude, ppShader, ppErrorMsgs, folder);
}

extern "C" HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource,
    const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (ppShader)
        *ppShader = nullptr;
    if (!pSrcResource)
        return D3DERR_INVALIDCALL;
    // Only resources of type RT_RCDATA are found; the same name under another type fails as
    // invalid data.
    HRSRC res = FindResourceA(hSrcModule, pSrcResource, RT_RCDATA);
    if (!res)
        return D3DXERR_INVALIDDATA;
    HGLOBAL g = LoadResource(hSrcModule, res);
    const DWORD size = SizeofResource(hSrcModule, res);
    // The locked pointer refers to the module's own resource data, which needs no unlocking or
    // freeing here.
    const char* data = g ? static_cast<const char*>(LockResource(g)) : nullptr;
    if (!data)
        return D3DXERR_INVALIDDATA;
    // The length comes from SizeofResource because resource data need not end in a NUL; if one is
    // present, the text is cut there.
    std::string text(data, size);
    if (size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return AssembleText(text, pSrcResource, pDefines, pInclude, ppShader, ppErrorMsgs);
}

extern "C" HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcLen, const D3DXMACRO* pDefines,
    LPD3DXINCLUDE pInclude, LPCSTR pFunctionName, LPCSTR pProfile, DWORD, LPD3DXBUFFER* ppShader,
    LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable)
{
    if (ppShader)
        *ppShader = nullptr;
    if (ppConstantTable)
        *ppConstantTable = nullptr;
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    // The function name may be null, but the source and profile may not.
    if (!pSrcData || !pProfile)
        return D3DERR_INVALIDCALL;
    std::string text(pSrcData, SrcLen);
    if (size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    platform::d3dx9::AssemblyResult r;
    // A null pFunctionName selects "main" as the entry point.
    platform::d3dx9::HlslResult h = platform::d3dx9::CompileHlsl(
        text, "memory", pFunctionName ? pFunctionName : "main", pProfile, pDefines, pInclude);
    // Tokens and messages are moved into an AssemblyResult so that Finish applies the same success
    // rule and buffer handling as for assembled shaders.
    r.tokens = std::move(h.tokens);
    r.messages = std::move(h.messages);
    return Finish(r, ppShader, ppErrorMsgs);
}
