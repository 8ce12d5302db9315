// URL monikers (urlmon.dll): only the system's user-agent text.
#pragma once

#include "minwindef.h"
#include "winnt.h"

#define UAS_EXACTLEGACY 0x00001000

extern "C" {
// Copies the user-agent text of the system's web stack into the buffer; on
// entry *cbSize is the buffer's size, on return the text's length. This
// platform has no system web stack, so it fails with E_FAIL and programs use
// their own text.
HRESULT WINAPI ObtainUserAgentString(DWORD dwOption, LPSTR pcszUAOut, DWORD* cbSize);
}
