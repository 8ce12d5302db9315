// DirectX error names: the symbolic name of an HRESULT, for log lines.
#pragma once

#include "minwindef.h"
#include "winerror.h"

// The name of the code ("D3DERR_DEVICELOST", "E_FAIL", ...), or "Unknown". The text is static.
extern "C" const CHAR* WINAPI DXGetErrorStringA(HRESULT hr);
extern "C" const WCHAR* WINAPI DXGetErrorStringW(HRESULT hr);

#define DXGetErrorString DXGetErrorStringA
