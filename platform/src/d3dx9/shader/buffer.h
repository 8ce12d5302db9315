#pragma once

#include <d3d9.h>
#include <d3dx9core.h>

#include <string>

namespace platform::d3dx9 {

// A new buffer holding a copy of `data` (zeros when null).
HRESULT MakeBuffer(const void* data, size_t size, ID3DXBuffer** out);
// A new buffer holding `text` and its terminating NUL.
HRESULT MakeTextBuffer(const std::string& text, ID3DXBuffer** out);

} // namespace platform::d3dx9
