// Files and folders (kernel32).
//
// Every path these functions take may use '\' or '/' and may start with a
// drive ("C:\..."), which names the root of the Linux file system; paths they
// return use '/'. Names of existing files are matched without regard to case
// when the exact spelling does not exist; new files get the name as given.
#pragma once

#include "minwindef.h"
#include "minwinbase.h"
#include "winerror.h"

// ---- access rights ----
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100

// ---- sharing (accepted; Linux has no mandatory sharing locks) ----
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

// ---- creation dispositions ----
#define CREATE_NEW 1
// Dispositions are plain numbers, not bits, so exactly one is passed. CREATE_NEW | CREATE_ALWAYS
// would give 1 | 2 = 3, which is OPEN_EXISTING.
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// ---- attributes and flags ----
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000
// All 32 bits are set, so this value passes any attribute test: 0xFFFFFFFF &
// FILE_ATTRIBUTE_DIRECTORY is 0x10. Compare with it before looking at single bits, or a failed
// query looks like a folder.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// The flags share one DWORD with the attributes in CreateFileA's dwFlagsAndAttributes. The lowest
// flag is 0x00100000 and the highest attribute 0x00004000, so the two groups can be joined with OR
// without clashing.
#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_POSIX_SEMANTICS 0x01000000
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
#define FILE_FLAG_OPEN_NO_RECALL 0x00100000

// ---- file types (GetFileType) ----
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
#define FILE_TYPE_REMOTE 0x8000

// ---- file pointer ----
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
// This is also a legal low half of a position, such as 0x1FFFFFFFF. When the high half is in use,
// only GetLastError tells failure from success, so clear the last error before the call.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
// The same ambiguity holds for sizes: a file of 0xFFFFFFFF bytes has this very low half.
// GetFileSizeEx avoids it by reporting failure apart from the size.
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

// ---- moving ----
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004
#define MOVEFILE_WRITE_THROUGH 0x00000008

// ---- volumes ----
#define FILE_CASE_SENSITIVE_SEARCH 0x00000001
#define FILE_CASE_PRESERVED_NAMES 0x00000002
#define FILE_UNICODE_ON_DISK 0x00000004
#define FILE_PERSISTENT_ACLS 0x00000008

#ifndef _OVERLAPPED_DEFINED
#define _OVERLAPPED_DEFINED
// The guard above lets another header supply the same structure first without a redefinition
// error.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            // Offset and OffsetHigh are the halves of one 64-bit file position. For 5 GiB,
            // 0x140000000, Offset is 0x40000000 and OffsetHigh is 1.
            DWORD Offset;
            DWORD OffsetHigh;
        };
        // Shares its eight bytes with the Offset pair, so writing one overwrites the other.
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
#endif

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The high half comes before the low one, so the pair can't be read in place as a
    // little-endian 64-bit number. Widen to ULONGLONG before shifting the high half by 32, since
    // shifting a 32-bit DWORD that far is undefined.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    // MAX_PATH counts the terminating zero, which leaves 259 bytes for the name.
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef PWIN32_FIND_DATAA PWIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAA LPWIN32_FIND_DATA;

// GetFileExMaxInfoLevel only marks the end of the range; it is not a level to ask for.
typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

// These fields repeat the first six of WIN32_FIND_DATAA in the same order and types, with the size
// again split high half first.
typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

extern "C" {

// Failure is INVALID_HANDLE_VALUE, not null, so a plain null test would take a failed open for a
// good handle.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
    LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
    HANDLE hTemplateFile);
// A read at the end of a file succeeds with a count of zero, so loops must check the count as well
// as the result.
BOOL WINAPI ReadFile(
    HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
    LPOVERLAPPED lpOverlapped);
// lpDistanceToMoveHigh works both ways: it brings in the high half of the distance and takes back
// the high half of the new position. Without it the distance is a signed 32-bit number, just under
// 2 GiB forward.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
// Takes the whole signed 64-bit distance in one value and returns success separately, so no
// position can be mistaken for an error.
BOOL WINAPI SetFilePointerEx(
    HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// FILE_TYPE_DISK for files and folders, FILE_TYPE_CHAR for devices (character
// and block), FILE_TYPE_PIPE for FIFOs and sockets; FILE_TYPE_UNKNOWN with
// ERROR_INVALID_HANDLE for a handle that is no file.
DWORD WINAPI GetFileType(HANDLE hFile);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
BOOL WINAPI SetEndOfFile(HANDLE hFile);
BOOL WINAPI GetFileTime(
    HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime);
BOOL WINAPI SetFileTime(
    HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime);

BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// TRUE for bFailIfExists keeps an existing target and fails; FALSE overwrites it.
BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
// lpFileInformation is untyped, so the compiler can't check it. GetFileExInfoStandard needs a
// WIN32_FILE_ATTRIBUTE_DATA there.
BOOL WINAPI GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);

// A search runs FindFirstFileA, then FindNextFileA until it returns FALSE, then FindClose. The
// first call already delivers an entry, so handle that one before asking for the next. Failure is
// INVALID_HANDLE_VALUE, and a search handle goes to FindClose, not CloseHandle.
HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);

// On success lpFilePart points into lpBuffer, so it lives only as long as that buffer. A result
// larger than nBufferLength is the size needed, not a length written.
DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// There is no size parameter for lpTempFileName, so the caller must supply MAX_PATH bytes.
UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
    LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
    LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);
BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
    PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);

// The system and Windows folders are both the install folder: the folder of
// the running executable. (Declared with the file functions they serve.)
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
// The buffer comes before the size here, the reverse of GetTempPathA.
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);

} // extern "C"

// These macros replace the bare word wherever it appears, so a class method named CreateFile or
// DeleteFile is renamed too. Its declaration and its callers must then all see this header, or the
// names differ at link time.
#define CreateFile CreateFileA
#define DeleteFile DeleteFileA
#define MoveFile MoveFileA
#define MoveFileEx MoveFileExA
#define CopyFile CopyFileA
#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define GetFileAttributes GetFileAttributesA
#define GetFileAttributesEx GetFileAttributesExA
#define FindFirstFile FindFirstFileA
#define FindNextFile FindNextFileA
#define GetFullPathName GetFullPathNameA
#define GetTempPath GetTempPathA
#define GetTempFileName GetTempFileNameA
#define GetVolumeInformation GetVolumeInformationA
#define GetDiskFreeSpaceEx GetDiskFreeSpaceExA
#define GetSystemDirectory GetSystemDirectoryA
#define GetWindowsDirectory GetWindowsDirectoryA
