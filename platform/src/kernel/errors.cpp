/*
 * Keeps one Win32 error value per thread and translates errno values into Win32 codes.
 * GetLastError and SetLastError work on the same slot as the platform's own functions, so what a
 * platform call stores is what the program reads afterwards on that thread.
 */
#include "kernel/handles.h"

#include <cerrno>

namespace platform::kernel {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

void SetLastErrorValue(DWORD error) { t_lastError = error; }
DWORD GetLastErrorValue() { return t_lastError; }

// Only translates: the stored error is left alone until a caller passes the result to
// SetLastErrorValue. A caller that needs another code for the same errno must test for it first.
DWORD Win32ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_DIRECTORY;
    case EBUSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
    }
}

} // namespace platform::kernel

extern "C" DWORD WINAPI GetLastError(void) { return platform::kernel::GetLastErrorValue(); }
extern "C" void WINAPI SetLastError(DWORD dwErrCode) { platform::kernel::SetLastErrorValue(dwErrCode); }
