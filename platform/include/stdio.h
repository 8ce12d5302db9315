// The C library's stdio.h with the Windows runtime's own ways of opening a
// stream, fopen_s and _fsopen, which take the program's Windows paths:
// backslashes, a drive letter, names in any letter case. A plain Linux path
// opens as it is. <cstdio> reaches this header too.
#pragma once

#include_next <stdio.h>

#ifdef __cplusplus
typedef int errno_t;

extern "C" {

// Opens `filename` with a runtime mode ("r", "w", "a", each with an optional
// "+", "t" or "b", and "x" for a new file only) and a sharing mode of share.h.
// Returns null and sets errno on failure: ENOENT for a missing file or
// folder, EACCES when the file may not be opened or is a folder, EEXIST for
// "x" on an existing file, EINVAL for a bad mode, sharing mode or argument.
// GetLastError tells a missing file (ERROR_FILE_NOT_FOUND) from a missing
// folder (ERROR_PATH_NOT_FOUND). Linux does not enforce sharing modes: a
// valid one is accepted and has no effect.
FILE* _fsopen(const char* filename, const char* mode, int shflag);

// _fsopen without sharing: stores the stream (null on failure) and returns 0
// or the errno value; EINVAL without storing when `stream` is null.
errno_t fopen_s(FILE** stream, const char* filename, const char* mode);
}
#endif
