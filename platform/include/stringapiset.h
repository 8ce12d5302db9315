// Code-page conversions (kernel32).
//
// WCHAR is the 32-bit wchar_t here, but it carries UTF-16 code units, as on
// Windows: the single-byte code pages produce and accept BMP characters only.
// CP_UTF8 turns characters beyond the BMP into surrogate pairs; in the other
// direction it accepts surrogate pairs and, for text written as wide literals
// on this platform, also a single unit holding a code point above 0xFFFF.
#pragma once

#include "minwindef.h"
#include "winerror.h"

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

extern "C" {
int WINAPI MultiByteToWideChar(
    UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
    LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
}
