// The desktop composition manager (dwmapi).
#pragma once

#include "minwindef.h"
#include "winerror.h"

#define DWM_EC_DISABLECOMPOSITION 0
#define DWM_EC_ENABLECOMPOSITION 1

extern "C" {
// The BOOL arrives through pfEnabled, while the HRESULT only tells whether the query itself
// succeeded.
HRESULT WINAPI DwmIsCompositionEnabled(BOOL* pfEnabled);
HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction);
HRESULT WINAPI DwmFlush(void);
}
