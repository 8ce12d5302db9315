// Automation strings and variants.
#include <oleauto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Layout: a 32-bit byte length, then the characters and a NUL character. The
// block is allocated with room for the length word aligned to wchar_t.
constexpr size_t kPrefix = sizeof(uint32_t) > alignof(OLECHAR) ? sizeof(uint32_t) : alignof(OLECHAR);

char* BlockOf(BSTR s)
{
    return reinterpret_cast<char*>(s) - kPrefix;
}

} // namespace

extern "C" {

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT len)
{
    const size_t bytes = size_t(len) * sizeof(OLECHAR);
    if (bytes > 0xFFFFFFF0u)
        return nullptr;
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const uint32_t length = uint32_t(bytes);
    std::memcpy(block + kPrefix - sizeof(uint32_t), &length, sizeof length);
    BSTR s = reinterpret_cast<BSTR>(block + kPrefix);
    if (strIn)
        std::memcpy(s, strIn, bytes);
    else
        std::memset(s, 0, bytes);
    s[len] = 0;
    return s;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, UINT(std::wcslen(psz)));
}

void WINAPI SysFreeString(BSTR s)
{
    if (s)
        std::free(BlockOf(s));
}

UINT WINAPI SysStringByteLen(BSTR s)
{
    if (!s)
        return 0;
    uint32_t length = 0;
    std::memcpy(&length, BlockOf(s) + kPrefix - sizeof(uint32_t), sizeof length);
    return length;
}

UINT WINAPI SysStringLen(BSTR s)
{
    return SysStringByteLen(s) / sizeof(OLECHAR);
}

void WINAPI VariantInit(VARIANTARG* v)
{
    if (!v)
        return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT WINAPI VariantClear(VARIANTARG* v)
{
    if (!v)
        return E_INVALIDARG;
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (v->punkVal)
                v->punkVal->Release();
            break;
        default:
            if (v->vt & VT_ARRAY)
                return DISP_E_BADVARTYPE;
            break;
        }
    }
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
    return S_OK;
}
}
