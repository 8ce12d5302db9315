// Kernel object handles (kernel32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

extern "C" {
BOOL WINAPI CloseHandle(HANDLE hObject);
}
