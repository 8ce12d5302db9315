// The in-process COM classes of the system information area, created through
// the kernel's class table (CoCreateInstance).
#pragma once

#include <unknwn.h>

namespace platform::system {

// The WMI locator (CLSID_WbemLocator).
HRESULT CreateWbemLocator(REFIID riid, void** ppv);
// The DxDiag provider (CLSID_DxDiagProvider).
HRESULT CreateDxDiagProvider(REFIID riid, void** ppv);

} // namespace platform::system
