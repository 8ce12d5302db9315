// The one DirectX error-text call the engine uses, for the check against
// mingw-w64's headers (which have no dxerr.h). Declared as the DirectX SDK
// declares it.
#pragma once

#include <windows.h>

extern "C" const CHAR* WINAPI DXGetErrorStringA(HRESULT hr);
