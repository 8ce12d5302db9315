// Windows Error Reporting: files that a crash report collects (kernel32).
#pragma once

#include "minwindef.h"
#include "winnt.h"

typedef enum _WER_REGISTER_FILE_TYPE {
    WerRegFileTypeUserDocument = 1,
    WerRegFileTypeOther = 2,
    WerRegFileTypeMax
} WER_REGISTER_FILE_TYPE;

#define WER_FILE_DELETE_WHEN_DONE 1
#define WER_FILE_ANONYMOUS_DATA 2

#define WER_MAX_REGISTERED_ENTRIES 512

extern "C" {
// Registers a file whose contents go into the report of a fatal fault. On
// this platform the report carries the tail of the last file registered.
HRESULT WINAPI WerRegisterFile(PCWSTR pwzFile, WER_REGISTER_FILE_TYPE regFileType, DWORD dwFlags);
HRESULT WINAPI WerUnregisterFile(PCWSTR pwzFilePath);
}
