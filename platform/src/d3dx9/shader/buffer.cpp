/*
 * Backs ID3DXBuffer objects with one zero-filled heap block whose size is fixed at creation.
 * MakeBuffer does the allocating and copying, while text buffers and the exported D3DXCreateBuffer
 * both go through it.
 */
#include "d3dx9/shader/buffer.h"

#include "kernel/com_object.h"

#include <cstring>
#include <new>

namespace platform::d3dx9 {

namespace {

class Buffer final : public ComObject<Answers<ID3DXBuffer, IID_ID3DXBuffer>> {
public:
    explicit Buffer(DWORD size)
        : bytes_(size ? new (std::nothrow) BYTE[size]() : nullptr)
        , size_(size)
    {
    }
    ~Buffer() override { delete[] bytes_; }
    // A null pointer means failure only when bytes were asked for; a zero-size buffer is valid and
    // holds no block.
    bool ok() const { return bytes_ || !size_; }

    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_; }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return size_; }

private:
    BYTE* bytes_;
    DWORD size_;
};

} // namespace

HRESULT MakeBuffer(const void* data, size_t size, ID3DXBuffer** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Checked before the cast to DWORD, which would cut a larger size_t down to its low 32 bits.
    if (size > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    auto* b = new (std::nothrow) Buffer(DWORD(size));
    if (!b || !b->ok()) {
        delete b;
        return E_OUTOFMEMORY;
    }
    if (data && size)
        std::memcpy(b->GetBufferPointer(), data, size);
    *out = b;
    return S_OK;
}

HRESULT MakeTextBuffer(const std::string& text, ID3DXBuffer** out)
{
    // "abc" makes a 4-byte buffer, since size() leaves out the NUL.
    return MakeBuffer(text.c_str(), text.size() + 1, out);
}

} // namespace platform::d3dx9

extern "C" HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer)
{
    if (!ppBuffer)
        return D3DERR_INVALIDCALL;
    return platform::d3dx9::MakeBuffer(nullptr, NumBytes, ppBuffer);
}
