// The Microsoft C runtime's random numbers. Defining rand and srand here
// makes every program that links the platform use them instead of the C
// library's: the static library is searched before libc, so the references
// resolve to these. RAND_MAX is 0x7fff through crtdefs_compat.h.
//
// Also the runtime's stream opening on Windows paths (_fsopen, fopen_s).
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "kernel/files_internal.h"
#include "kernel/handles.h"
#include "kernel/paths.h"

namespace {
thread_local uint32_t t_randomState = 1; // each thread starts as if srand(1)
}

extern "C" void srand(unsigned int seed) noexcept
{
    t_randomState = seed;
}

extern "C" int rand(void) noexcept
{
    t_randomState = t_randomState * 214013u + 2531011u;
    return static_cast<int>((t_randomState >> 16) & 0x7fff);
}

namespace {

struct StreamMode {
    int flags = 0; // open(2) flags
    const char* streamMode = nullptr; // for fdopen
    bool creates = false;
    bool deleteOnClose = false;
};

// The runtime's mode text: "r", "w" or "a" first, then in any order at most
// one of each: "+", "t" or "b", "x" (only after "w"), "c" or "n" (commit on
// flush), "S" or "R" (cache hints), "T" (short-lived), "D" (delete on close),
// "N" (not inherited). Text mode translates nothing here: Linux lines end in
// "\n" alone. An encoding (",ccs=...") would need translation that this
// runtime does not do, so it is refused rather than ignored.
bool ParseMode(const char* mode, StreamMode& out)
{
    while (*mode == ' ')
        ++mode;
    char kind = *mode++;
    if (kind != 'r' && kind != 'w' && kind != 'a')
        return false;
    bool plus = false, textOrBinary = false, exclusive = false, commit = false, cache = false, temporary = false,
         noInherit = false;
    for (; *mode; ++mode) {
        bool* seen = nullptr;
        switch (*mode) {
        case '+':
            seen = &plus;
            break;
        case 't':
        case 'b':
            seen = &textOrBinary;
            break;
        case 'x':
            if (kind != 'w')
                return false;
            seen = &exclusive;
            break;
        case 'c':
        case 'n':
            seen = &commit;
            break;
        case 'S':
        case 'R':
            seen = &cache;
            break;
        case 'T':
            seen = &temporary;
            break;
        case 'D':
            seen = &out.deleteOnClose;
            break;
        case 'N':
            seen = &noInherit;
            break;
        case ' ':
            continue;
        default:
            return false;
        }
        if (*seen)
            return false;
        *seen = true;
    }
    // Streams are never inherited by started programs, "N" or not.
    out.flags = O_CLOEXEC | (plus ? O_RDWR : kind == 'r' ? O_RDONLY : O_WRONLY);
    if (kind == 'w')
        out.flags |= O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0);
    else if (kind == 'a')
        out.flags |= O_CREAT | O_APPEND;
    out.creates = kind != 'r';
    static const char* const modes[3][2] = { { "r", "r+" }, { "w", "w+" }, { "a", "a+" } };
    out.streamMode = modes[kind == 'r' ? 0 : kind == 'w' ? 1 : 2][plus ? 1 : 0];
    return true;
}

bool ValidSharing(int shflag)
{
    switch (shflag) {
    case _SH_COMPAT:
    case _SH_DENYRW:
    case _SH_DENYWR:
    case _SH_DENYRD:
    case _SH_DENYNO:
    case _SH_SECURE:
        return true;
    default:
        return false;
    }
}

FILE* Fail(int err, DWORD win32)
{
    platform::kernel::SetLastErrorValue(win32);
    errno = err;
    return nullptr;
}

} // namespace

extern "C" FILE* _fsopen(const char* filename, const char* mode, int shflag)
{
    using namespace platform::kernel;
    StreamMode parsed;
    if (!filename || !mode || !*filename || !ValidSharing(shflag) || !ParseMode(mode, parsed))
        return Fail(EINVAL, ERROR_INVALID_PARAMETER);
    if (IsDevicePath(filename))
        return Fail(ENOENT, ERROR_FILE_NOT_FOUND); // no such devices here
    std::string path = parsed.creates ? CreatePath(filename) : OpenPath(filename);
    // Never waits on a FIFO: the open itself would block until the other end
    // came; the stream blocks as usual once open.
    int fd = open(path.c_str(), parsed.flags | O_NONBLOCK, 0666);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd < 0 && errno == EISDIR)
        return Fail(EACCES, ERROR_ACCESS_DENIED); // as for reading below
    if (fd < 0 && errno == EEXIST)
        return Fail(EEXIST, ERROR_FILE_EXISTS); // "x", as CREATE_NEW reports it
    if (fd < 0 && errno == ENXIO)
        return Fail(ENXIO, ERROR_PIPE_NOT_CONNECTED); // a FIFO without a reader, as CreateFile says
    if (fd < 0) {
        int err = errno;
        SetErrorForPath(err, path);
        errno = err;
        return nullptr;
    }
    // Linux opens a folder for reading; the runtime refuses it.
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        close(fd);
        return Fail(EACCES, ERROR_ACCESS_DENIED);
    }
    // Linux opens a FIFO for reading and writing at once whether another end
    // is there or not; the stream would then be its own only reader and hold
    // for good once the pipe is full. Refused as a FIFO without a reader is.
    if (known && S_ISFIFO(st.st_mode) && (parsed.flags & O_ACCMODE) == O_RDWR) {
        close(fd);
        return Fail(ENXIO, ERROR_PIPE_NOT_CONNECTED);
    }
    FILE* stream = fdopen(fd, parsed.streamMode);
    if (!stream) {
        int err = errno;
        close(fd);
        return Fail(err, Win32ErrorFromErrno(err));
    }
    if (parsed.deleteOnClose)
        unlink(path.c_str()); // the name goes now, the file with the last close
    return stream;
}

extern "C" errno_t fopen_s(FILE** stream, const char* filename, const char* mode)
{
    if (!stream) {
        platform::kernel::SetLastErrorValue(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return EINVAL;
    }
    *stream = _fsopen(filename, mode, _SH_SECURE);
    return *stream ? 0 : errno;
}
