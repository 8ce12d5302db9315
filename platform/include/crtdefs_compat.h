// The C runtime as the Windows programs know it. The platform library defines
// rand and srand with the Microsoft generator (per-thread state, 15-bit
// results); this header makes RAND_MAX agree with them.
//
// It also gives the runtime's own ways of opening a stream, fopen_s and
// _fsopen, which take the program's Windows paths: backslashes, a drive
// letter, names in any letter case. A plain Linux path opens as it is.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdio.h>
#include <stdlib.h>

#undef RAND_MAX
#define RAND_MAX 0x7fff

typedef int errno_t;

// Sharing modes of _fsopen.
#define _SH_COMPAT 0x00
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
#define _SH_SECURE 0x80

extern "C" {

// Opens `filename` with a runtime mode ("r", "w", "a", each with an optional
// "+", "t" or "b", and "x" for a new file only). Returns null and sets errno
// on failure: ENOENT for a missing file or folder, EACCES when the file may
// not be opened or is a folder, EEXIST for "x" on an existing file, EINVAL for
// a bad mode, sharing mode or argument. GetLastError tells a missing file
// (ERROR_FILE_NOT_FOUND) from a missing folder (ERROR_PATH_NOT_FOUND). Linux
// does not enforce sharing modes: a valid one is accepted and has no effect.
FILE* _fsopen(const char* filename, const char* mode, int shflag);

// _fsopen without sharing: stores the stream (null on failure) and returns 0
// or the errno value; EINVAL without storing when `stream` is null.
errno_t fopen_s(FILE** stream, const char* filename, const char* mode);
}
