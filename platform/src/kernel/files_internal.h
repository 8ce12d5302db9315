// Shared by the file and folder functions.
#pragma once

#include <windows.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::kernel {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
FILETIME ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(const FILETIME& ft);

// Windows attributes of a file: DIRECTORY, READONLY when we may not write it,
// HIDDEN for dot files, NORMAL when nothing else applies. `path` is taken
// relative to the open folder `folder` (AT_FDCWD: the current folder), so a
// search asks about its entries without walking the folder's path again.
DWORD AttributesOf(const std::string& name, const struct stat& st, int folder, const std::string& path);

// Sets the last error from errno after an operation on `path`: a missing
// file is ERROR_FILE_NOT_FOUND, a missing folder on the way
// ERROR_PATH_NOT_FOUND.
void SetErrorForPath(int err, const std::string& path);

// Copies `text` into a caller's buffer the way the folder functions do:
// returns the length without terminator, or, when it does not fit, the size
// needed including the terminator and leaves the buffer alone.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size);

// Opens an existing file for reading only when it is a regular file of at
// most `limit` bytes, without ever waiting on a FIFO. `extraFlags` may add
// O_NOFOLLOW. Returns the descriptor and the file's size, or -1 with errno
// set: the open's own errors (ENOENT for a missing file, ELOOP for a link
// under O_NOFOLLOW, ...), EINVAL for a FIFO, device, socket or folder, EFBIG
// for a larger file; `why` then says which.
int OpenRegularFile(const std::string& path, int extraFlags, uint64_t limit, uint64_t* size, std::string* why);

// Reads exactly `size` bytes from the descriptor's position; false when the
// file ends before them or a read fails.
bool ReadFully(int fd, void* buffer, size_t size);

// OpenRegularFile and ReadFully: the whole file as it was when opened (bytes
// written meanwhile are not read; a file cut short meanwhile fails).
bool ReadRegularFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string* why);

// A regular file of at most `limit` bytes, read to its end but never past
// `limit` bytes whatever size it told (the files of /proc tell none, those of
// /sys a page): for the system's small text files. A FIFO, device, folder or
// a file telling more is refused as by OpenRegularFile.
bool ReadRegularFileStart(const std::string& path, size_t limit, std::string& text, std::string* why);

// Counts one listing of a folder's entries (a search, or a look-up of a name
// in another case).
void NoteFolderListing();

namespace testing {

// How many folder listings the file layer has made in this process.
uint64_t FolderListings();

// How many paths the file layer has looked up for a program (each a walk of
// the path, and more for a name in another case) in this process.
uint64_t PathsResolved();

// How many parts of names the look-ups have handed to the file system to
// walk in this process (a name of ten parts walked whole counts ten).
uint64_t LookUpSteps();

// Sets how many hashes a folder's kept listing holds before it keeps a bit
// for each instead (two million, so a test need not make that many files);
// gives the number it replaces.
size_t SetMaxHashedFolderEntries(size_t entries);

// Sets how many 64-bit words the bit for each hash of a folder's kept listing
// lies in (a million, eight megabytes), so a test can make every bit taken;
// gives the number it replaces.
size_t SetHashBitWords(size_t words);

// Sets how many entries one look-up lists in another case beyond its largest
// listing (a quarter of a million) before it takes the rest of a name as missing; gives
// the number it replaces.
size_t SetMostEntriesListed(size_t entries);

// How many folder entries searches (FindFirstFileA, FindNextFileA) have read
// in this process.
uint64_t SearchEntriesRead();

} // namespace testing

} // namespace platform::kernel
