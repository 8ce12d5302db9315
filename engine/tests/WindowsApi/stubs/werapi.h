// mingw-w64's werapi.h uses three names it never defines: the report handle,
// the size of the preferred-modules buffer and the pointer to the submit
// result (its enumeration comes earlier in that header). Windows defines
// them there.
#pragma once

#include <windows.h>

typedef HANDLE HREPORT;
#define WER_MAX_PREFERRED_MODULES_BUFFER 256
#define PWER_SUBMIT_RESULT enum _WER_SUBMIT_RESULT*

#include_next <werapi.h>

#undef PWER_SUBMIT_RESULT
