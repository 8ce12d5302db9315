// The video memory of the display adapter behind a monitor, asked of
// Windows: the adapter's Plug and Play id through DirectDraw and the display
// devices, its memory through WMI (or DxDiag), and DirectDraw's total.
#pragma once

#include <windows.h>

// Code units of a device id, the terminator included.
constexpr size_t AdapterDeviceIdLength = 512;

// The PNP device id of the display device driving `monitor`; S_OK when
// found, else E_FAIL with `deviceId` untouched.
HRESULT FindAdapterDeviceId(HMONITOR monitor, WCHAR* deviceId);

// WMI's AdapterRAM of that adapter in bytes. `bytes` is 0 after any failure.
HRESULT QueryAdapterMemoryWmi(HMONITOR monitor, DWORD* bytes);

// DxDiag's display memory of that adapter in bytes (its megabytes, at most
// 0xFFFFFFFF bytes). `bytes` is 0 after any failure.
HRESULT QueryAdapterMemoryDxDiag(HMONITOR monitor, DWORD* bytes);

// DirectDraw's total video memory of the default display driver, loaded from
// "DDRAW.DLL" by name; 0 when any step fails.
DWORD QueryDirectDrawVideoMemory();
