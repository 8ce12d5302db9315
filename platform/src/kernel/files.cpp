// Files: CreateFile and the handle operations, and the calls that act on a
// file by name. Access is synchronous; share modes are accepted without
// enforcement since Linux has no mandatory sharing.
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/files_internal.h"
#include "kernel/handles.h"
#include "kernel/paths.h"

namespace platform::kernel {
namespace {

// 134,774 days of 86,400 seconds: 369 years, 89 of them leap years.
constexpr int64_t kEpochDifference = 11644473600LL; // seconds from 1601 to 1970

// What a file handle stands for. It owns the descriptor, and since the operations hold a
// shared_ptr while they work, the descriptor stays open until the last of them is done, even when
// the handle is closed meanwhile.
class FileObject : public KernelObject {
public:
    FileObject(int fd, std::string path, bool read, bool write, bool deleteOnClose)
        : fd(fd)
        , path(std::move(path))
        , canRead(read)
        , canWrite(write)
        , deleteOnClose(deleteOnClose)
    {
    }
    ~FileObject() override
    {
        // The name goes first; Linux keeps the data until the last descriptor on the file is
        // closed.
        if (deleteOnClose)
            unlink(path.c_str());
        if (fd >= 0)
            close(fd);
    }
    int fd;
    // The Linux path, after translation; the destructor needs it for delete on close.
    std::string path;
    // The access asked for at opening. Reads and writes are checked against these two before any
    // system call, so a refusal is ERROR_ACCESS_DENIED and not the ERROR_INVALID_HANDLE that EBADF
    // would become.
    bool canRead;
    bool canWrite;
    bool deleteOnClose;
};

// Null means the handle is unknown or not a file. The last error is then set, so callers just
// return their failure value.
std::shared_ptr<FileObject> FileFromHandle(HANDLE h)
{
    auto file = LookupHandleAs<FileObject>(h);
    if (!file)
        SetLastErrorValue(ERROR_INVALID_HANDLE);
    return file;
}

// Tests the folder that should hold `path`, not `path` itself. A name without a slash lies in the
// current folder, which counts as present; "/x" is looked up in "/".
bool FolderExists(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last component, without trailing slashes: "/a/b/" gives "b". The root "/" gives an empty
// string.
std::string BaseName(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Undoes the O_NONBLOCK used while opening. It must run before the descriptor is used for data, or
// reads and writes on a FIFO would fail with EAGAIN instead of waiting.
void ClearNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// write may take only part of the data, so the rest is offered again. On false, errno holds the
// cause and some of the data may already be written.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

FILETIME ToFileTime(const struct timespec& ts)
{
    // A file may carry any 64-bit time (tmpfs keeps whatever is set), far
    // beyond what a FILETIME counts: a time before 1601 reads as 1601 and one
    // past the last tick as that tick. Counted without those bounds, the
    // ticks overflowed, and a file dated in the year 33,658 read as 1601.
    constexpr int64_t kLastTick = INT64_MAX;
    // 922337203685 - 11644473600 = 910692730085, the last Unix second whose start still fits. Up
    // to it the multiplication below cannot overflow.
    constexpr int64_t kLastWholeSecond = kLastTick / 10000000LL - kEpochDifference;
    int64_t ticks = 0;
    if (ts.tv_sec > kLastWholeSecond) {
        ticks = kLastTick;
    } else if (ts.tv_sec >= -kEpochDifference) {
        // The Unix second 0 becomes 116444736000000000 ticks of 100 nanoseconds.
        const int64_t whole = (static_cast<int64_t>(ts.tv_sec) + kEpochDifference) * 10000000LL;
        // Less than a tick is cut off: 250 nanoseconds count as 2 ticks.
        const int64_t fraction = ts.tv_nsec / 100;
        // The last whole second has room for only 4775807 more ticks. The fraction is subtracted
        // from the limit, as adding it to `whole` first could overflow.
        ticks = whole > kLastTick - fraction ? kLastTick : whole + fraction;
    }
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

// The reverse of ToFileTime. The remainder is taken before the epoch is shifted, so tv_nsec is not
// negative even for times before 1970: tick 1 gives second -11644473600 and 100 nanoseconds.
struct timespec FromFileTime(const FILETIME& ft)
{
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000ULL) - kEpochDifference);
    ts.tv_nsec = static_cast<long>((ticks % 10000000ULL) * 100);
    return ts;
}

// `path` is resolved against the folder descriptor `folder`, while `name` serves only the hidden
// test. Read-only means that this process may not write the file, whatever its mode bits say, so
// another user's 0644 file normally counts. ENOENT is passed over: a file that has just vanished
// is not thereby read-only.
DWORD AttributesOf(const std::string& name, const struct stat& st, int folder, const std::string& path)
{
    DWORD a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    else if (faccessat(folder, path.c_str(), W_OK, 0) != 0 && errno != ENOENT)
        a |= FILE_ATTRIBUTE_READONLY;
    // "." fails the length test and ".." is excluded by name, so neither folder entry counts as
    // hidden.
    if (name.size() > 1 && name[0] == '.' && name != "..")
        a |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL is valid only alone, so it stands in when no other bit was set.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Linux says ENOENT both for a missing file and for a missing folder on the way; Windows tells
// them apart. For "/a/b.txt", a missing "/a" gives ERROR_PATH_NOT_FOUND, otherwise it is
// ERROR_FILE_NOT_FOUND. The lookup may change errno, so a caller that still needs it must save it
// first.
void SetErrorForPath(int err, const std::string& path)
{
    if (err == ENOENT && !FolderExists(path))
        SetLastErrorValue(ERROR_PATH_NOT_FOUND);
    else
        SetLastErrorValue(Win32ErrorFromErrno(err));
}

// Returns a descriptor the caller must close, or -1 with errno set and, if `why` is given, a text
// for people. `*size` is written only on success. O_NONBLOCK keeps the open from waiting on a
// FIFO, which the type test then turns away. That test looks at the open descriptor, so replacing
// the name meanwhile cannot mislead it.
int OpenRegularFile(const std::string& path, int extraFlags, uint64_t limit, uint64_t* size, std::string* why)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
    if (fd < 0) {
        if (why)
            *why = std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved because close may overwrite errno.
        const int err = errno;
        close(fd);
        if (why)
            *why = std::strerror(err);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        if (why)
            *why = S_ISDIR(st.st_mode) ? "a folder, not a file"
                : S_ISFIFO(st.st_mode) ? "a FIFO, not a regular file"
                                       : "a device or socket, not a regular file";
        errno = EINVAL;
        return -1;
    }
    // A file of exactly `limit` bytes is still accepted.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        if (why)
            *why = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(limit) + " allowed";
        errno = EFBIG;
        return -1;
    }
    ClearNonBlocking(fd);
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// True only when all `size` bytes arrived; a size of zero succeeds without reading. On false the
// buffer may be partly filled.
bool ReadFully(int fd, void* buffer, size_t size)
{
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file: too few bytes are left, so it counts as failure here.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads as many bytes as the file had when opened. If it grows meanwhile the addition is left out;
// if it shrinks the call fails and `bytes` is emptied. When the open fails, `bytes` keeps its old
// content.
bool ReadRegularFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string* why)
{
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, 0, limit, &size, why);
    if (fd < 0)
        return false;
    bytes.resize(static_cast<size_t>(size));
    const bool ok = ReadFully(fd, bytes.data(), bytes.size());
    close(fd);
    if (!ok) {
        bytes.clear();
        if (why)
            *why = "the file ended before its size while being read";
        errno = EIO;
    }
    return ok;
}

// Reads until the end of the file instead of relying on the size it reports, so files under /proc,
// which report zero, still yield their text. On failure `text` is empty.
bool ReadRegularFileStart(const std::string& path, size_t limit, std::string& text, std::string* why)
{
    text.clear();
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, 0, limit, &size, why);
    if (fd < 0)
        return false;
    char buffer[4096];
    bool ok = true;
    while (text.size() < limit) {
        // Each read is capped at what is still missing, so `text` cannot outgrow `limit`: with
        // 5000 allowed and 4096 read, the next asks for 904.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            if (why)
                *why = std::strerror(err);
            text.clear();
            errno = err;
            ok = false;
        }
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    return ok;
}

// The result tells the two outcomes apart: for "abc" a buffer of 4 is filled and 3 is returned,
// while one of 3 is left untouched and 4 is returned.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    if (!buffer || text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

} // namespace platform::kernel

using namespace platform::kernel;

// Checks the arguments, looks at what the name refers to now, then opens it with the matching
// Linux flags. The look serves links, folders and the error reported on success; whether a file is
// created or truncated is settled by open itself. The share mode, security attributes and template
// are ignored.
extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
    DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    if (!lpFileName || !*lpFileName) {
        SetLastErrorValue(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (IsDevicePath(lpFileName)) {
        // Devices such as \\.\LCD are not there on this platform.
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The five dispositions are consecutive numbers, so a range test covers them.
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Execute access counts as reading, since the contents must be readable for it.
    bool read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA);
    bool write = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    // Append access without any broader write right maps to O_APPEND, where Linux puts each write
    // at the end of the file whatever the position.
    bool appendOnly
        = (dwDesiredAccess & FILE_APPEND_DATA) && !(dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
    // Truncating changes the contents, so it is refused without write access.
    if (dwCreationDisposition == TRUNCATE_EXISTING && !write) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    bool creates = dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING;
    std::string path = creates ? CreatePath(lpFileName) : OpenPath(lpFileName);
    // A link opened as itself: Linux cannot read a link as a file, so the
    // open fails on one instead of reaching what it points to.
    const bool noFollow = dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
    struct stat st;
    // Kept beyond the folder test: it later decides whether success is reported with
    // ERROR_ALREADY_EXISTS.
    bool existed = (noFollow ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) == 0;
    if (existed && noFollow && S_ISLNK(st.st_mode)) {
        SetLastErrorValue(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    if (existed && S_ISDIR(st.st_mode)) {
        // Folders open only for their metadata, and only when asked so.
        if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || dwCreationDisposition != OPEN_EXISTING || write) {
            SetLastErrorValue(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // O_DIRECTORY makes the open fail if something other than a folder has taken the name
        // since the look above.
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            SetErrorForPath(errno, path);
            return INVALID_HANDLE_VALUE;
        }
        SetLastErrorValue(ERROR_SUCCESS);
        // With both access flags false, ReadFile and WriteFile refuse this handle, while calls
        // that only need fstat, such as GetFileTime, work.
        return InsertHandle(std::make_shared<FileObject>(fd, path, false, false, false));
    }

    // Opened without waiting: a FIFO with no writer (or reader) would hold
    // open() for good. The descriptor blocks again once it is open.
    int flags = O_CLOEXEC | O_NONBLOCK | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    // Covers the gap between lstat and open: a link that takes the name in between fails with
    // ELOOP, handled below.
    if (noFollow)
        flags |= O_NOFOLLOW;
    if (appendOnly)
        flags |= O_APPEND;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        // O_EXCL lets the kernel test and create in one step, so of two programs creating the same
        // name only one succeeds.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        break;
    }
    // Applies only when the file is created, and the umask narrows it further. The descriptor from
    // that same open can still write to a 0444 file.
    mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = open(path.c_str(), flags, mode);
    // O_PATH needs no permission on the file itself. fstat works on such a descriptor; reading and
    // writing do not.
    if (fd < 0 && errno == EACCES && !read && !write)
        fd = open(path.c_str(), O_PATH | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)); // access 0: attributes only
    if (fd < 0) {
        // Saved before further calls can change errno. The special cases come first because the
        // general translation gives other codes: EEXIST, for one, would become
        // ERROR_ALREADY_EXISTS.
        int err = errno;
        if (err == EEXIST)
            SetLastErrorValue(ERROR_FILE_EXISTS);
        else if (err == ELOOP && noFollow)
            SetLastErrorValue(ERROR_CANT_ACCESS_FILE); // a link planted after the look above
        else if (err == ENXIO)
            SetLastErrorValue(ERROR_PIPE_NOT_CONNECTED); // a FIFO without a reader
        else
            SetErrorForPath(err, path);
        return INVALID_HANDLE_VALUE;
    }
    ClearNonBlocking(fd);
    // Success still reports whether an existing file was opened.
    bool reportExisting = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastErrorValue(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    bool deleteOnClose = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
    return InsertHandle(std::make_shared<FileObject>(fd, path, read, write, deleteOnClose));
}

// Reads until the request is filled, the file ends or an error occurs. With an OVERLAPPED the data
// comes from its offset and the file position stays put; without one it comes from the position,
// which moves on. Both forms finish before returning.
extern "C" BOOL WINAPI ReadFile(
    HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped)
{
    // Cleared first, so that each early failure reports zero bytes.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    auto file = FileFromHandle(hFile);
    if (!file)
        return FALSE;
    // A null buffer is allowed only for a request of zero bytes, and the count must have somewhere
    // to go: the pointer or the OVERLAPPED.
    if ((!lpBuffer && nNumberOfBytesToRead) || (!lpNumberOfBytesRead && !lpOverlapped)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->canRead) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The two halves form a 64-bit offset: OffsetHigh 1 with Offset 0 is 4294967296. Without an
    // OVERLAPPED, -1 selects plain read.
    off_t offset = lpOverlapped
        ? static_cast<off_t>((static_cast<uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset)
        : -1;
    DWORD done = 0;
    char* out = static_cast<char*>(lpBuffer);
    while (done < nNumberOfBytesToRead) {
        // One call may return less than asked, and Linux moves at most 0x7ffff000 bytes at a time,
        // so both the buffer and the offset advance by `done`.
        ssize_t n = offset >= 0 ? pread(file->fd, out + done, nNumberOfBytesToRead - done, offset + done)
                                : read(file->fd, out + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetLastErrorValue(Win32ErrorFromErrno(errno));
            // Bytes read before the error are still reported.
            if (lpNumberOfBytesRead)
                *lpNumberOfBytesRead = done;
            return FALSE;
        }
        if (n == 0)
            break; // end of file: success with fewer bytes
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = done;
    if (lpOverlapped)
        lpOverlapped->InternalHigh = done;
    // The end of the file is told in two ways: a read at an offset that finds nothing fails with
    // ERROR_HANDLE_EOF, while a plain read succeeds with a count of zero.
    if (lpOverlapped && done == 0 && nNumberOfBytesToRead > 0) {
        SetLastErrorValue(ERROR_HANDLE_EOF);
        return FALSE;
    }
    return TRUE;
}

// Mirrors ReadFile: pwrite at the offset of an OVERLAPPED, leaving the position alone, or write at
// the position. It repeats until all is written, so success means the full count.
extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
    LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto file = FileFromHandle(hFile);
    if (!file)
        return FALSE;
    if ((!lpBuffer && nNumberOfBytesToWrite) || (!lpNumberOfBytesWritten && !lpOverlapped)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->canWrite) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const char* in = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    off_t offset = lpOverlapped
        ? static_cast<off_t>((static_cast<uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset)
        : -1;
    while (done < nNumberOfBytesToWrite) {
        // On a handle opened for append only, Linux ignores the pwrite offset and adds the data at
        // the end.
        ssize_t n = offset >= 0 ? pwrite(file->fd, in + done, nNumberOfBytesToWrite - done, offset + done)
                                : write(file->fd, in + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // What was written before the error stays in the file; the count below tells the
            // caller how much.
            SetLastErrorValue(Win32ErrorFromErrno(errno));
            if (lpNumberOfBytesWritten)
                *lpNumberOfBytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = done;
    if (lpOverlapped)
        lpOverlapped->InternalHigh = done;
    return TRUE;
}

// Works out the target first, so that a move to before the start gets its own error and leaves the
// position as it was, then lets lseek make the move.
extern "C" BOOL WINAPI SetFilePointerEx(
    HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod)
{
    auto file = FileFromHandle(hFile);
    if (!file)
        return FALSE;
    int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET
        : dwMoveMethod == FILE_CURRENT      ? SEEK_CUR
        : dwMoveMethod == FILE_END          ? SEEK_END
                                            : -1;
    if (whence < 0) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A position before the start is refused without moving.
    off_t base = 0;
    // For FILE_BEGIN the base stays zero and the distance alone is the target.
    if (whence == SEEK_CUR)
        base = lseek(file->fd, 0, SEEK_CUR);
    else if (whence == SEEK_END) {
        struct stat st;
        base = fstat(file->fd, &st) == 0 ? st.st_size : 0;
    }
    // Added without overflow: a far distance from the position or the size
    // (any 64-bit value) is past the largest position, or before the start.
    off_t target = 0;
    // After an overflow the wrapped target means nothing, so the sign of the distance decides; a
    // positive one is left to lseek. Without overflow the target decides: 101 back from the end of
    // a 100-byte file gives -1 and is refused.
    if (__builtin_add_overflow(base, liDistanceToMove.QuadPart, &target) ? liDistanceToMove.QuadPart < 0
                                                                            : target < 0) {
        SetLastErrorValue(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    // A position past the end is allowed and does not by itself make the file longer.
    off_t pos = lseek(file->fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
    if (pos < 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = pos;
    return TRUE;
}

extern "C" DWORD WINAPI SetFilePointer(
    HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    LARGE_INTEGER distance;
    // With a high half the two words form one signed 64-bit distance: -1 and 0xFFFFFFFF together
    // mean -1. The low word is made unsigned first, or its sign bit would spill over the high
    // half.
    if (lpDistanceToMoveHigh)
        distance.QuadPart
            = static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32)
                | static_cast<uint32_t>(lDistanceToMove));
    else
        distance.QuadPart = lDistanceToMove; // a signed 32-bit move
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(hFile, distance, &pos, dwMoveMethod))
        return INVALID_SET_FILE_POINTER;
    // Without a high half to return, a position of 4 GiB or more does not fit the result.
    if (!lpDistanceToMoveHigh && pos.QuadPart > 0xFFFFFFFFLL) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = pos.HighPart;
    // The low part may itself be 0xFFFFFFFF: callers tell by the last error.
    SetLastErrorValue(ERROR_SUCCESS);
    return pos.LowPart;
}

// The handle is checked before the pointer, so a bad handle gives ERROR_INVALID_HANDLE even when
// both are wrong.
extern "C" BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    auto file = FileFromHandle(hFile);
    if (!file)
        return FALSE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (!lpFileSize) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

extern "C" DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size.HighPart);
    // A file of 4294967295 bytes has the same low word as INVALID_FILE_SIZE; the cleared error
    // tells success from failure.
    SetLastErrorValue(ERROR_SUCCESS);
    return size.LowPart;
}

extern "C" DWORD WINAPI GetFileType(HANDLE hFile)
{
    auto file = FileFromHandle(hFile);
    if (!file)
        return FILE_TYPE_UNKNOWN;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return FILE_TYPE_UNKNOWN;
    }
    // FILE_TYPE_UNKNOWN is both the failure value and a possible answer, so the error is cleared
    // once fstat has worked.
    SetLastErrorValue(ERROR_SUCCESS);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

// Returns after fsync, that is, once the kernel has handed the file's data and metadata to the
// device.
extern "C" BOOL WINAPI FlushFileBuffers(HANDLE hFile)
{
    auto file = FileFromHandle(hFile);
    if (!file)
        return FALSE;
    if (!file->canWrite) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(file->fd) != 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

// Cuts or extends the file to its current position; an extension reads as zeros. Reads and writes
// with an OVERLAPPED do not move that position, so callers set it with SetFilePointer or
// SetFilePointerEx first.
extern "C" BOOL WINAPI SetEndOfFile(HANDLE hFile)
{
    auto file = FileFromHandle(hFile);
    if (!file)
        return FALSE;
    if (!file->canWrite) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    off_t pos = lseek(file->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(file->fd, pos) != 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

// Each of the three pointers may be null, and that time is then skipped.
extern "C" BOOL WINAPI GetFileTime(
    HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime)
{
    auto file = FileFromHandle(hFile);
    if (!file)
        return FALSE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    // Linux keeps no creation time in struct stat; the change time stands in.
    if (lpCreationTime)
        *lpCreationTime = ToFileTime(st.st_ctim);
    if (lpLastAccessTime)
        *lpLastAccessTime = ToFileTime(st.st_atim);
    if (lpLastWriteTime)
        *lpLastWriteTime = ToFileTime(st.st_mtim);
    return TRUE;
}

// Linux cannot set a creation time, so that argument is ignored. A null pointer leaves the
// matching time unchanged.
extern "C" BOOL WINAPI SetFileTime(
    HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime)
{
    auto file = FileFromHandle(hFile);
    if (!file)
        return FALSE;
    struct timespec times[2];
    // With UTIME_OMIT, futimens leaves that time alone and ignores tv_sec, which is why it needs
    // no value here.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lpLastAccessTime)
        times[0] = FromFileTime(*lpLastAccessTime);
    if (lpLastWriteTime)
        times[1] = FromFileTime(*lpLastWriteTime);
    if (futimens(file->fd, times) != 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    if (!lpFileName || !*lpFileName) {
        SetLastErrorValue(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string path = OpenPath(lpFileName);
    struct stat st;
    // Refused here because unlink on a folder gives EISDIR, which would be reported as
    // ERROR_DIRECTORY. lstat does not follow links, so a link to a folder passes and only the link
    // is removed.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        SetErrorForPath(errno, path);
        return FALSE;
    }
    return TRUE;
}

namespace {

// Copies through a temporary file beside the target, renamed into place at
// the end: a failed copy never leaves a half-written target.
bool CopyContents(const std::string& from, const std::string& to, bool failIfExists)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetErrorForPath(errno, from);
        return false;
    }
    struct stat st;
    if (fstat(in, &st) != 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        close(in);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        close(in);
        return false;
    }
    struct stat target;
    // stat follows links, so a target that is a link to the source is recognised as the same file.
    if (stat(to.c_str(), &target) == 0) {
        if (failIfExists) {
            SetLastErrorValue(ERROR_FILE_EXISTS);
            close(in);
            return false;
        }
        // Equal device and inode numbers mean that both names lead to one file, which cannot be
        // copied onto itself.
        if (S_ISDIR(target.st_mode) || (target.st_dev == st.st_dev && target.st_ino == st.st_ino)) {
            SetLastErrorValue(S_ISDIR(target.st_mode) ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
            close(in);
            return false;
        }
    }
    static std::atomic<unsigned> counter { 0 };
    // The process id separates programs and the counter separates copies within one, giving names
    // like "b.copy-123-0". It lies beside the target because link and rename work only within one
    // file system.
    std::string temp = to + ".copy-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // The copy takes the source's permission bits, less the umask; the set-user-ID, set-group-ID
    // and sticky bits are masked out.
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        SetErrorForPath(errno, to);
        close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the source and the one way out of the loop that counts as
            // success.
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // Saved before futimens and close can replace the error that ended the loop. After a clean
    // loop the value is not used.
    int err = errno;
    struct timespec times[2] = { st.st_atim, st.st_mtim };
    // Set after the last write, which would otherwise renew the modification time. A failure here
    // does not fail the copy.
    if (ok)
        futimens(out, times);
    // close can report a write error that was held back, as on network file systems, so it counts
    // too, unless an earlier error is already being kept.
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    close(in);
    if (ok && failIfExists) {
        // link() refuses an existing name, so a file that appeared meanwhile survives.
        if (link(temp.c_str(), to.c_str()) != 0) {
            err = errno;
            ok = false;
        }
        // After a successful link the file has two names and loses the temporary one; after a
        // failure this removes the copy.
        unlink(temp.c_str());
        if (!ok) {
            SetLastErrorValue(err == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(err));
            return false;
        }
        return true;
    }
    // rename swaps the name in one step: others see the old file or the complete new one.
    if (ok && rename(temp.c_str(), to.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        SetLastErrorValue(Win32ErrorFromErrno(err));
        return false;
    }
    return true;
}

} // namespace

extern "C" BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists)
{
    if (!lpExistingFileName || !lpNewFileName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CopyContents(OpenPath(lpExistingFileName), CreatePath(lpNewFileName), bFailIfExists) ? TRUE : FALSE;
}

// Refuses conflicts with an existing target first, then renames. Only when the target lies on
// another file system, and the flags allow it, does it copy the file and remove the source.
extern "C" BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    if (!lpExistingFileName || !lpNewFileName || (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
        // There is no reboot-time move on this platform.
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from = OpenPath(lpExistingFileName);
    std::string to = CreatePath(lpNewFileName);
    struct stat src, dst;
    // lstat looks at the link itself, since rename moves a link and not what it points to.
    if (lstat(from.c_str(), &src) != 0) {
        SetErrorForPath(errno, from);
        return FALSE;
    }
    bool targetExists = lstat(to.c_str(), &dst) == 0;
    // Two names for one file are no conflict, so this case needs no MOVEFILE_REPLACE_EXISTING.
    bool sameFile = targetExists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
    if (targetExists && !sameFile) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastErrorValue(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // Even with replacing allowed, a folder neither replaces something nor is replaced.
        if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode)) {
            SetLastErrorValue(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    int rc;
    // A target that was absent above may have appeared since. RENAME_NOREPLACE makes the kernel
    // refuse then with EEXIST instead of overwriting it.
    if (targetExists || (dwFlags & MOVEFILE_REPLACE_EXISTING))
        rc = rename(from.c_str(), to.c_str());
    else
        rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL && !targetExists && !(dwFlags & MOVEFILE_REPLACE_EXISTING))
        rc = rename(from.c_str(), to.c_str()); // file systems without RENAME_NOREPLACE
    // EXDEV means that the names lie on different file systems. CopyContents sets the last error
    // itself, and the source is removed only after the copy has its final name.
    if (rc != 0 && errno == EXDEV && (dwFlags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(src.st_mode)) {
        if (!CopyContents(from, to, !(dwFlags & MOVEFILE_REPLACE_EXISTING)))
            return FALSE;
        unlink(from.c_str());
        return TRUE;
    }
    if (rc != 0) {
        // The source was found above, so ENOENT is put down to the target's folder and `to` is the
        // path examined; for other errors it is `from`.
        int err = errno;
        if (err == EEXIST)
            SetLastErrorValue(ERROR_ALREADY_EXISTS);
        else if (err == EXDEV)
            SetLastErrorValue(ERROR_NOT_SAME_DEVICE);
        else
            SetErrorForPath(err, err == ENOENT ? to : from);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName)
{
    // Without MOVEFILE_REPLACE_EXISTING a different file that already has the new name makes the
    // move fail.
    return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

extern "C" DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName)
{
    if (!lpFileName || !*lpFileName || IsDevicePath(lpFileName)) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string path = OpenPath(lpFileName);
    struct stat st;
    // stat follows links, so the answer describes what a link points to, and a dangling link
    // counts as missing.
    if (stat(path.c_str(), &st) != 0) {
        SetErrorForPath(errno, path);
        return INVALID_FILE_ATTRIBUTES;
    }
    // The last component is passed separately because a leading dot there, not in the whole path,
    // marks a hidden file.
    return AttributesOf(BaseName(path), st, AT_FDCWD, path);
}

extern "C" BOOL WINAPI GetFileAttributesExA(
    LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation)
{
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!lpFileName || !*lpFileName) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string path = OpenPath(lpFileName);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        SetErrorForPath(errno, path);
        return FALSE;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    data->dwFileAttributes = AttributesOf(BaseName(path), st, AT_FDCWD, path);
    // As in GetFileTime, the change time serves as the creation time.
    data->ftCreationTime = ToFileTime(st.st_ctim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    // Folders report zero rather than the size of their directory data. The size is then split in
    // two: 5 GiB, 0x140000000, gives 1 and 0x40000000.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    return TRUE;
}
