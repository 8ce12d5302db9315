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

// Steps back from the characters a BSTR points at to the start of its malloc block, which is the
// address free needs. Callers must rule out null first.
char* BlockOf(BSTR s)
{
    return reinterpret_cast<char*>(s) - kPrefix;
}

} // namespace

extern "C" {

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT len)
{
    const size_t bytes = size_t(len) * sizeof(OLECHAR);
    // The length word has 32 bits, so longer texts are refused here. With two-byte characters, a
    // len of 0x7FFFFFF8 gives exactly 0xFFFFFFF0 bytes and passes; one more character fails.
    if (bytes > 0xFFFFFFF0u)
        return nullptr;
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const uint32_t length = uint32_t(bytes);
    // The length sits directly before the characters, even if alignment makes kPrefix wider than
    // the word. It counts bytes without the final NUL: three two-byte characters store 6.
    std::memcpy(block + kPrefix - sizeof(uint32_t), &length, sizeof length);
    BSTR s = reinterpret_cast<BSTR>(block + kPrefix);
    // Copying by length keeps NULs inside the text and needs no terminator in strIn. A null source
    // gives a zeroed buffer of len characters for the caller to fill.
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

// Reads the stored length instead of scanning for a NUL, so embedded NULs count. A null BSTR is an
// empty string.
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
    // A by-reference variant only points at storage owned elsewhere, so it is reset without
    // freeing anything.
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            // Both interface kinds share one union slot, and IDispatch derives from IUnknown, so
            // releasing through punkVal serves both.
            if (v->punkVal)
                v->punkVal->Release();
            break;
        default:
            if (v->vt & VT_ARRAY) {
                // A locked array cannot be destroyed. Returning before the reset leaves the
                // variant still holding it, so the caller can unlock and clear again.
                const HRESULT hr = SafeArrayDestroy(v->parray);
                if (FAILED(hr))
                    return hr;
            }
            break;
        }
    }
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
    return S_OK;
}

// A vector's header and its elements in one block, the elements after it.
SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    // Only plain numeric types get a size; others return null. Elements therefore never own
    // anything that SafeArrayDestroy would have to release.
    ULONG size = 0;
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        size = 1;
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        size = 2;
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        size = 4;
        break;
    default:
        return nullptr;
    }
    // Dividing the limit avoids an overflowing product, and keeps header plus elements within
    // 0x7FFFFFFF bytes.
    if (cElements > (0x7FFFFFFFu - sizeof(SAFEARRAY)) / size)
        return nullptr;
    // Zeroed memory means no locks and elements that start at 0.
    void* block = std::calloc(1, sizeof(SAFEARRAY) + size_t(cElements) * size);
    if (!block)
        return nullptr;
    auto* psa = static_cast<SAFEARRAY*>(block);
    psa->cDims = 1;
    psa->cbElements = size;
    psa->pvData = static_cast<char*>(block) + sizeof(SAFEARRAY);
    psa->rgsabound[0].cElements = cElements;
    psa->rgsabound[0].lLbound = lLbound;
    return psa;
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    if (psa->cLocks)
        return DISP_E_ARRAYISLOCKED;
    std::free(psa);
    return S_OK;
}

UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

// The upper bound is inclusive: lower bound 0 with 3 elements gives 2, and an empty vector gives
// one less than its lower bound. The sum is made in 64 bits.
HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plUbound = LONG(int64_t(psa->rgsabound[0].lLbound) + int64_t(psa->rgsabound[0].cElements) - 1);
    return S_OK;
}

// Each success adds a lock that SafeArrayUnaccessData must take back; until then SafeArrayDestroy
// refuses.
HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (!psa->cLocks)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    // Indices count from the lower bound: with lower bound 1, index 3 is position 2, at byte 8 for
    // four-byte elements.
    const int64_t at = int64_t(rgIndices[0]) - psa->rgsabound[0].lLbound;
    if (at < 0 || at >= int64_t(psa->rgsabound[0].cElements))
        return DISP_E_BADINDEX;
    std::memcpy(pv, static_cast<const char*>(psa->pvData) + at * psa->cbElements, psa->cbElements);
    return S_OK;
}
}
