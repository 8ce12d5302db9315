// ShellExecute and the other shell32 calls.
#pragma once

#include "minwindef.h"
#include "windef.h"
#include "winerror.h"

DECLARE_HANDLE(HDROP);

// ---- ShellExecute results (values above 32 mean success) ----
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_DLLNOTFOUND 32
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31

extern "C" {
// "open" (or no verb) of an executable starts it with the parameters; of
// anything else (a URL, a document) hands it to the desktop's opener
// (xdg-open). Other verbs give SE_ERR_NOASSOC. Never through a shell.
HINSTANCE WINAPI ShellExecuteA(
    HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT nShowCmd);
// Splits a command line the way the C runtime builds argv; free with LocalFree.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
}

#define ShellExecute ShellExecuteA
