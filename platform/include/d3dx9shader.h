// D3DX 9 shader assembly and compilation.
#pragma once

#include "minwindef.h"
#include "winerror.h"
#include "d3dx9core.h"

// Declares the C entry points that turn shader text into binary shaders, plus the callback
// interface that feeds them included text. A caller passes source, an optional macro array and
// Flags, and gets code and messages back through separate buffer pointers. Compilation also takes
// an entry function and a profile, and can return a constant table.
#define D3DXSHADER_DEBUG 0x00000001
#define D3DXSHADER_SKIPVALIDATION 0x00000002
#define D3DXSHADER_SKIPOPTIMIZATION 0x00000004
#define D3DXSHADER_PACKMATRIX_ROWMAJOR 0x00000008
#define D3DXSHADER_PACKMATRIX_COLUMNMAJOR 0x00000010
#define D3DXSHADER_PARTIALPRECISION 0x00000020

// A preprocessor definition: NAME becomes Definition. Arrays end with a
// {nullptr, nullptr} entry.
typedef struct _D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition;
} D3DXMACRO, *LPD3DXMACRO;

typedef enum _D3DXINCLUDE_TYPE {
    D3DXINC_LOCAL = 0,
    D3DXINC_SYSTEM = 1,
    // Stretches the enum's range so that it needs 32 bits; it is not an include kind.
    D3DXINC_FORCE_DWORD = 0x7fffffff,
} D3DXINCLUDE_TYPE;

// Supplies the text of #include files.
class ID3DXInclude {
public:
    virtual HRESULT STDMETHODCALLTYPE Open(
        D3DXINCLUDE_TYPE IncludeType, LPCSTR pFileName, LPCVOID pParentData, LPCVOID* ppData, UINT* pBytes)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Close(LPCVOID pData) = 0;

protected:
    // Protected and non-virtual, so deleting through an ID3DXInclude pointer does not compile and
    // no destructor slot joins the vtable, which holds Open and then Close. The implementing
    // object's owner manages its lifetime.
    ~ID3DXInclude() = default;
};
typedef ID3DXInclude* LPD3DXINCLUDE;

class ID3DXConstantTable;
typedef ID3DXConstantTable* LPD3DXCONSTANTTABLE;

#ifdef __cplusplus
extern "C" {
#endif

HRESULT WINAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
    DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs);
HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
    DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs);
HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
    LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs);
HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
    LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
    LPD3DXCONSTANTTABLE* ppConstantTable);

#ifdef __cplusplus
}
#endif

#define D3DXAssembleShaderFromFile D3DXAssembleShaderFromFileA
#define D3DXAssembleShaderFromResource D3DXAssembleShaderFromResourceA
