// The calling thread's last error (kernel32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

extern "C" {
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
}
