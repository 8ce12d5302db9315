/*
 * Runs the Win32 file calls against real files and checks their results, their last errors and
 * what is left on disk. Tests plant files with Write(), name them to the Win32 calls through Win()
 * and look at the outcome with Read() and Exists(), so a call is not judged by its own answer
 * alone. Table tests take one row per run from GetParam(), and the row's label becomes part of the
 * test's name. The last error outlives a call, so many tests set it to a known value first. Far
 * file times get a separate folder on tmpfs.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "files_fixture.h"

namespace {

// Adds an opener by relative name to the temporary folder; the parameterised suites below build on
// it too.
class Files : public TempFolder {
protected:
    // Passes the name through Win() and shares reading and writing, so one open handle does not by
    // itself bar a second one. Flags given by the caller replace FILE_ATTRIBUTE_NORMAL, they are
    // not added to it. The caller has to close the handle.
    HANDLE Open(const std::string& relative, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL)
    {
        return CreateFileA(
            Win(relative).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags, nullptr);
    }
};

// ---- CreateFile dispositions ----

struct DispositionCase {
    // Also the last part of the gtest name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* label;
    DWORD disposition;
    // Whether f.txt is planted with the content "old" before the call.
    bool exists;
    bool opens;
    // The last error expected after the call, on success as well: opening a file that was already
    // there can succeed and still leave ERROR_ALREADY_EXISTS.
    DWORD error;
    const char* contentAfter; // nullptr: no file afterwards
};
// gtest finds this overload by the argument's type and prints the label in its messages instead of
// the bytes of the struct.
void PrintTo(const DispositionCase& c, std::ostream* os)
{
    *os << c.label;
}

class CreateFileDispositions : public Files, public testing::WithParamInterface<DispositionCase> { };

TEST_P(CreateFileDispositions, OpenCreateOrFailAsDocumented)
{
    const DispositionCase& c = GetParam();
    if (c.exists)
        Write("f.txt", "old");
    // No row expects 12345, so a successful open that leaves the last error alone fails the test:
    // the ERROR_SUCCESS rows need it to be set.
    SetLastError(12345);
    HANDLE h = Open("f.txt", GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(Exists("f.txt"), c.contentAfter != nullptr);
    // Null and "" differ: null means no file is left, "" means an empty one is.
    if (c.contentAfter) {
        EXPECT_EQ(Read("f.txt"), c.contentAfter);
    }
}

// The two rows with ERROR_ALREADY_EXISTS differ in the content only: CREATE_ALWAYS turns the
// planted "old" into "", OPEN_ALWAYS keeps "old". A refused CREATE_NEW keeps "old" as well, but
// reports ERROR_FILE_EXISTS.
INSTANTIATE_TEST_SUITE_P(Table, CreateFileDispositions,
    testing::Values(DispositionCase { "CreateNewMissing", CREATE_NEW, false, true, ERROR_SUCCESS, "" },
        DispositionCase { "CreateNewExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old" },
        DispositionCase { "CreateAlwaysMissing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, "" },
        DispositionCase { "CreateAlwaysExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "" },
        DispositionCase { "OpenExistingMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr },
        DispositionCase { "OpenExistingExisting", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old" },
        DispositionCase { "OpenAlwaysMissing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, "" },
        DispositionCase { "OpenAlwaysExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old" },
        DispositionCase { "TruncateExistingMissing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr },
        DispositionCase { "TruncateExistingExisting", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, "" }),
    [](const testing::TestParamInfo<DispositionCase>& info) { return std::string(info.param.label); });

TEST_F(Files, CreateFileRefusesBadRequests)
{
    struct Case {
        const char* label;
        std::string path;
        DWORD access, disposition, flags, error;
    };
    // Planted for the folder it brings along: "dir" is what the folder rows open.
    Write("dir/x", "");
    Write("f.txt", "keep");
    // Valid dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so 0 and 6 are the
    // nearest values outside on both sides.
    const Case cases[] = {
        { "MissingFolder", "nofolder/f.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND },
        { "TruncateWithoutWrite", "f.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER },
        { "NoDisposition", "f.txt", GENERIC_READ, 0, 0, ERROR_INVALID_PARAMETER },
        { "UnknownDisposition", "f.txt", GENERIC_READ, 6, 0, ERROR_INVALID_PARAMETER },
        { "FolderWithoutBackupSemantics", "dir", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED },
        { "FolderForWriting", "dir", GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_ACCESS_DENIED },
    };
    for (const Case& c : cases) {
        // Cleared for each row, or the error of the row before could pass for this one's: three
        // rows in sequence expect ERROR_INVALID_PARAMETER.
        SetLastError(0);
        EXPECT_EQ(Open(c.path, c.access, c.disposition, c.flags), INVALID_HANDLE_VALUE) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
    // A refusal must come before any change: the truncating row named this file and may not have
    // emptied it.
    EXPECT_EQ(Read("f.txt"), "keep");
    // The same folder and flag as in the last row, but for reading: this shows that the row was
    // refused for the access it asked for.
    HANDLE folder = Open("dir", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_NE(folder, INVALID_HANDLE_VALUE);
    CloseHandle(folder);
}

TEST_F(Files, DeleteOnCloseRemovesTheFile)
{
    HANDLE h = Open("temp.bin", GENERIC_WRITE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The name stays visible while the handle is open; closing the handle is what removes it.
    EXPECT_TRUE(Exists("temp.bin"));
    CloseHandle(h);
    EXPECT_FALSE(Exists("temp.bin"));
}

// ---- handle operations ----

TEST_F(Files, ReadWriteSeekAndSize)
{
    HANDLE h = Open("data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    // A start value the call has to overwrite: the high half of 11 is 0, not 99.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);

    // Offset 6 skips "hello " and leaves the five bytes of "world".
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[32] = {};
    // Asks for 32 bytes where 5 are left: a short read is a success, and n tells how much of buf
    // counts.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    // At the end a read succeeds with nothing.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);

    // From the end, 11 - 5 = 6; the next move goes back one from there, to 5.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 5u);
    // Before the start: refused, position kept.
    SetLastError(0);
    // 5 - 100 would be -95.
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // A move by 0 from the current position changes nothing and returns where the handle stands.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);

    // Cuts the file at the current position, 5, so "hello" stays and " world" goes.
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_TRUE(FlushFileBuffers(h));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);

    // Beyond 4 GiB through the high part (the file stays sparse).
    LONG moveHigh = 1;
    // The distance is 1 * 2^32 + 16 = 4294967312. The high half goes in through moveHigh and the
    // high half of the new position comes back in it, while the low half is the return value.
    EXPECT_EQ(SetFilePointer(h, 16, &moveHigh, FILE_BEGIN), 16u);
    EXPECT_EQ(moveHigh, 1);
    ASSERT_TRUE(WriteFile(h, "!", 1, &n, nullptr));
    // One byte written at 4 GiB + 16 makes the size 4 GiB + 17, which is 17 in the low half and 1
    // in the high half.
    EXPECT_EQ(GetFileSize(h, &high), 17u);
    EXPECT_EQ(high, 1u);
    CloseHandle(h);
    // Only the head: reading the whole sparse file would stream 4 GiB of zeros.
    char head[5] = {};
    std::ifstream(root / "data.bin", std::ios::binary).read(head, sizeof head);
    EXPECT_EQ(std::string(head, sizeof head), "hello");
}

// A move whose target lies past the largest position a file may have, or
// before its start, is refused and the position kept: added to the position
// or the file's size, such a distance went past what 64 bits count.
TEST_F(Files, AMovePastTheLargestPositionIsRefusedWithoutMoving)
{
    struct Case {
        const char* label;
        LONGLONG distance;
        DWORD method;
        DWORD error;
    };
    // The handle stands at 5 in a file of 11 bytes. INT64_MAX added to 5 or to 11 does not fit in
    // 64 bits, while INT64_MIN plus either fits but is far below 0, hence the two different
    // errors.
    const Case cases[] = {
        { "the largest distance from here", INT64_MAX, FILE_CURRENT, ERROR_INVALID_PARAMETER },
        { "the largest distance from the end", INT64_MAX, FILE_END, ERROR_INVALID_PARAMETER },
        { "the smallest distance from here", INT64_MIN, FILE_CURRENT, ERROR_NEGATIVE_SEEK },
        { "the smallest distance from the end", INT64_MIN, FILE_END, ERROR_NEGATIVE_SEEK },
    };
    HANDLE h = Open("data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts the position back to 5 for each row, so a row that wrongly moved the handle cannot
        // disturb the next one.
        EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
        LARGE_INTEGER distance;
        distance.QuadPart = c.distance;
        LARGE_INTEGER pos;
        // No position is negative, so -1 still standing after the call shows that a refused move
        // leaves the output alone.
        pos.QuadPart = -1;
        SetLastError(0);
        EXPECT_FALSE(SetFilePointerEx(h, distance, &pos, c.method));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(pos.QuadPart, -1);
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);
    }
    CloseHandle(h);
}

// ---- what kind of file a handle is ----

// A FIFO nobody writes, a device and a folder open without waiting, and the
// handle says what they are, so a reader can refuse them before reading.
struct FileTypeCase {
    // Besides naming the test, it tells Plant() what to make. A new row needs a label Plant()
    // knows: for others it makes nothing, and the open with OPEN_EXISTING fails.
    const char* label;
    DWORD access;
    DWORD flags;
    // The FILE_TYPE_ value GetFileType() has to return for the open handle.
    DWORD type;
};
void PrintTo(const FileTypeCase& c, std::ostream* os)
{
    *os << c.label;
}

class FileTypes : public Files, public testing::WithParamInterface<FileTypeCase> {
protected:
    // Plants the case's file at "it" and returns its Windows name.
    std::string Plant(const std::string& label)
    {
        // The labels are compared whole except for "Fifo", a prefix that serves both FifoRead and
        // FifoReadWrite.
        const std::filesystem::path path = root / "it";
        if (label == "RegularFile")
            Write("it", "data");
        else if (label == "Folder")
            std::filesystem::create_directory(path);
        else if (label.rfind("Fifo", 0) == 0)
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        else if (label == "LinkToDevZero")
            std::filesystem::create_symlink("/dev/zero", path);
        return Win("it");
    }
};

TEST_P(FileTypes, OpenWithoutWaitingAndReportTheKind)
{
    const FileTypeCase& c = GetParam();
    const std::string name = Plant(c.label);
    // A plain blocking open of a FIFO for reading waits for a writer, and here none comes. If the
    // open began to wait, this test would hang rather than fail.
    HANDLE h = CreateFileA(name.c_str(), c.access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, c.flags, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    SetLastError(12345);
    EXPECT_EQ(GetFileType(h), c.type);
    // GetFileType() must clear the last error on success: FILE_TYPE_UNKNOWN can be an answer or a
    // failure, and callers tell them apart by the error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(CloseHandle(h));
}

// The folder row needs FILE_FLAG_BACKUP_SEMANTICS to open at all. The link row expects the type of
// the device, which shows that the link was followed.
INSTANTIATE_TEST_SUITE_P(Table, FileTypes,
    testing::Values(FileTypeCase { "RegularFile", GENERIC_READ, 0, FILE_TYPE_DISK },
        FileTypeCase { "Folder", GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS, FILE_TYPE_DISK },
        FileTypeCase { "FifoRead", GENERIC_READ, 0, FILE_TYPE_PIPE },
        FileTypeCase { "FifoReadWrite", GENERIC_READ | GENERIC_WRITE, 0, FILE_TYPE_PIPE },
        FileTypeCase { "LinkToDevZero", GENERIC_READ, 0, FILE_TYPE_CHAR }),
    [](const testing::TestParamInfo<FileTypeCase>& info) { return std::string(info.param.label); });

TEST_F(Files, FileTypeOfAStaleHandleIsUnknown)
{
    HANDLE h = Open("f.txt", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The value in h is used after its close on purpose. FILE_TYPE_UNKNOWN alone does not say that
    // the call failed; ERROR_INVALID_HANDLE does.
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, WritingAFifoWithoutReaderFailsAtOnce)
{
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    SetLastError(0);
    // Nobody has the FIFO open for reading. A blocking open for writing would wait for a reader,
    // so the call has to come back with an error instead.
    EXPECT_EQ(Open("pipe", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

// With FILE_FLAG_OPEN_REPARSE_POINT a link is not followed: Linux cannot read
// the link itself, so the open fails; a plain file opens as usual.
TEST_F(Files, OpenReparsePointRefusesLinks)
{
    Write("secret.txt", "private");
    std::filesystem::create_symlink(root / "secret.txt", root / "link.txt");
    // The target none.txt is not made. Both links must give the same error, so the refusal is
    // about the link and not about what it leads to.
    std::filesystem::create_symlink(root / "none.txt", root / "dangling.txt");
    for (const char* name : { "link.txt", "dangling.txt" }) {
        SetLastError(0);
        EXPECT_EQ(Open(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE)) << name;
    }
    HANDLE h = Open("secret.txt", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "private");
    CloseHandle(h);
    // Without the flag the link is followed, as always.
    h = Open("link.txt", GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(Files, AccessRightsAndStaleHandles)
{
    Write("r.txt", "read only");
    HANDLE h = Open("r.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    SetLastError(0);
    // Rights are fixed when the handle is opened: a handle opened with GENERIC_READ can neither
    // write nor, below, cut the file.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(h));
    CloseHandle(h);
    EXPECT_EQ(Read("r.txt"), "read only");

    char buf[4];
    // h was closed above, so the error is now about the handle and no longer about its rights.
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);

    // The reverse of the first part: a handle with GENERIC_WRITE alone may not read.
    HANDLE w = Open("w.txt", GENERIC_WRITE, CREATE_NEW);
    EXPECT_FALSE(ReadFile(w, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(w);
}

TEST_F(Files, FileTimesRoundTrip)
{
    HANDLE h = Open("t.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2020-01-01 00:00:00 UTC.
    ULARGE_INTEGER t;
    // Ticks of 100 ns since 1601: 13222310400 seconds * 10000000. Less the 11644473600 seconds
    // from 1601 to 1970 that is 1577836800, the Unix time of the date above.
    t.QuadPart = 132223104000000000ULL;
    FILETIME ft = { t.LowPart, t.HighPart };
    // Null leaves a time as it is: here the creation and access times, so the write time alone is
    // set and read back.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    FILETIME back = {};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &back));
    EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
    CloseHandle(h);
    EXPECT_EQ(std::filesystem::last_write_time(root / "t.txt").time_since_epoch().count() != 0, true);
}

// ---- file times beyond what a FILETIME counts ----

// tmpfs keeps any 64-bit time a file is given; the ones a FILETIME cannot
// count read as its first or last tick, through every call that reports a
// file's time, and a folder so dated is still listed to find a name given in
// another case.
struct FarTimeCase {
    const char* label;
    int64_t seconds; // since 1970, as the file system keeps them
    // In 100 ns ticks since 1601, held between 0 and INT64_MAX.
    uint64_t ticks; // what the file's time reads as
};
void PrintTo(const FarTimeCase& c, std::ostream* os)
{
    *os << c.label;
}

// 134774 days of 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
// INT64_MAX ticks hold 922337203685 whole seconds since 1601; less the seconds up to 1970 that is
// 910692730085. A fraction of that last second still fits as long as it is at most 4775807 ticks.
constexpr int64_t kLastWholeSecond = INT64_MAX / 10000000LL - kSecondsFrom1601To1970;

// The files are dated with 123456789 ns beside the seconds, which is 1234567 whole ticks. So the
// last whole second still counts exactly, and the next one is held at INT64_MAX. At the other end,
// second 0 of 1601 reads as 1234567 ticks, and a second earlier the sum is negative and reads as
// 0.
const FarTimeCase kFarTimes[] = {
    { "LastWholeSecondCounted", kLastWholeSecond,
        uint64_t(kLastWholeSecond + kSecondsFrom1601To1970) * 10000000ULL + 1234567 },
    { "FirstSecondPastTheLastTick", kLastWholeSecond + 1, uint64_t(INT64_MAX) },
    { "Year33658", 1000000000000LL, uint64_t(INT64_MAX) },
    { "Latest", INT64_MAX, uint64_t(INT64_MAX) },
    { "First1601Second", -kSecondsFrom1601To1970, 1234567 },
    { "Before1601", -kSecondsFrom1601To1970 - 1, 0 },
    { "Earlier", -1000000000000LL, 0 },
    { "Earliest", INT64_MIN, 0 },
};

// Works in a folder of its own under /dev/shm, since many disk file systems cannot hold such
// times. Where the folder cannot be made or the times are not kept, the tests are skipped, not
// failed.
class FarFileTimes : public testing::TestWithParam<FarTimeCase> {
protected:
    // Stays empty when SetUp() skips, which tells TearDown() that there is nothing to remove.
    std::string folder;

    void SetUp() override
    {
        std::string pattern = "/dev/shm/far-times-XXXXXX";
        // mkdtemp() writes the real name over the X's in pattern, so the string may be taken as
        // the folder's name only after it has succeeded.
        if (!mkdtemp(pattern.data()))
            GTEST_SKIP() << "no /dev/shm to keep far file times in";
        folder = pattern;
    }
    void TearDown() override
    {
        // With an error code remove_all() reports a failed removal there instead of throwing out
        // of the teardown.
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
    // False when the file system does not keep the time as given.
    static bool Date(const std::string& path, int64_t seconds)
    {
        // The first entry is the access time, the second the modification time. Both get the same
        // value, so a test can expect the same ticks from either.
        struct timespec times[2]
            = { { static_cast<time_t>(seconds), 123456789 }, { static_cast<time_t>(seconds), 123456789 } };
        // Read back because a file system may accept a time and store the nearest one it can hold;
        // then the seconds differ.
        struct stat st;
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 && stat(path.c_str(), &st) == 0
            && st.st_mtim.tv_sec == seconds;
    }
    // Widened before the shift: shifting a 32-bit value by 32 is undefined.
    static uint64_t Ticks(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }
};

// Asks for the same time through a handle, by name and through a search; the three must agree on
// the ticks of the row.
TEST_P(FarFileTimes, ReadAsTheNearestTimeAFileTimeCounts)
{
    const FarTimeCase& c = GetParam();
    const std::string inner = folder + "/Inner";
    std::filesystem::create_directory(inner);
    std::ofstream(inner + "/File.txt") << "x";
    // The folders are dated after their entries are made, because adding an entry would give a
    // folder a new modification time.
    if (!Date(inner + "/File.txt", c.seconds) || !Date(inner, c.seconds) || !Date(folder, c.seconds))
        GTEST_SKIP() << "the file system of /dev/shm does not keep such times";

    HANDLE h = CreateFileA(WindowsForm(inner + "/File.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME created = {}, accessed = {}, written = {};
    ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));
    CloseHandle(h);
    EXPECT_EQ(Ticks(written), c.ticks);
    // Nothing was read through the handle, so the access time is still the one Date() gave.
    EXPECT_EQ(Ticks(accessed), c.ticks);

    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    ASSERT_TRUE(GetFileAttributesExA(WindowsForm(inner + "/File.txt").c_str(), GetFileExInfoStandard, &attributes));
    EXPECT_EQ(Ticks(attributes.ftLastWriteTime), c.ticks);

    // Found in another case: the dated folder is listed to match the names.
    WIN32_FIND_DATAA found = {};
    // "INNER" has to find Inner and "file.*" has to find File.txt, so both folder, dated far off,
    // and Inner must be listed.
    HANDLE find = FindFirstFileA(WindowsForm(folder + "/INNER/file.*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_STREQ(found.cFileName, "File.txt");
    EXPECT_EQ(Ticks(found.ftLastWriteTime), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FarFileTimes, testing::ValuesIn(kFarTimes), [](const auto& info) { return std::string(info.param.label); });

// ---- by name: delete, move, copy ----

TEST_F(Files, MoveRefusesToReplaceUnlessAsked)
{
    Write("a.txt", "A");
    Write("b.txt", "B");
    SetLastError(0);
    EXPECT_FALSE(MoveFileA(Win("a.txt").c_str(), Win("b.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // A refused move leaves both files as they were, the source included.
    EXPECT_EQ(Read("a.txt"), "A");
    EXPECT_EQ(Read("b.txt"), "B");

    EXPECT_TRUE(MoveFileExA(Win("a.txt").c_str(), Win("b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_EQ(Read("b.txt"), "A");

    EXPECT_TRUE(MoveFileA(Win("b.txt").c_str(), Win("c.txt").c_str()));
    EXPECT_EQ(Read("c.txt"), "A");
    EXPECT_FALSE(MoveFileA(Win("missing.txt").c_str(), Win("d.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A move put off until a restart is refused, not accepted and dropped: c.txt keeps its name
    // and content.
    EXPECT_FALSE(MoveFileExA(Win("c.txt").c_str(), Win("e.txt").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(Read("c.txt"), "A");
}

TEST_F(Files, CopyKeepsOrReplacesTheTarget)
{
    Write("src.txt", "source");
    Write("dst.txt", "target");
    SetLastError(0);
    // The last argument is "fail if it exists": TRUE protects the target, FALSE below replaces it.
    EXPECT_FALSE(CopyFileA(Win("src.txt").c_str(), Win("dst.txt").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Read("dst.txt"), "target");

    EXPECT_TRUE(CopyFileA(Win("src.txt").c_str(), Win("dst.txt").c_str(), FALSE));
    EXPECT_EQ(Read("dst.txt"), "source");
    // With TRUE a copy still succeeds when there is no target to protect.
    EXPECT_TRUE(CopyFileA(Win("src.txt").c_str(), Win("new.txt").c_str(), TRUE));
    EXPECT_EQ(Read("new.txt"), "source");

    // A failed copy leaves the target as it was and no stray files.
    EXPECT_FALSE(CopyFileA(Win("missing.txt").c_str(), Win("dst.txt").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Read("dst.txt"), "source");
    // Source and target are one file, so the copy must fail before the target is emptied, or the
    // content would be lost.
    EXPECT_FALSE(CopyFileA(Win("src.txt").c_str(), Win("src.txt").c_str(), FALSE));
    EXPECT_EQ(Read("src.txt"), "source");
    // src.txt, dst.txt and new.txt make 3; a temporary file left by a failed copy would be a
    // fourth.
    size_t count = std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator());
    EXPECT_EQ(count, 3u);
}

TEST_F(Files, DeleteFileErrors)
{
    Write("gone.txt", "x");
    Write("folder/inside.txt", "x");
    // Found in another case than it was written in, and removed under its real name.
    EXPECT_TRUE(DeleteFileA(Win("GONE.TXT").c_str()));
    EXPECT_FALSE(Exists("gone.txt"));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(Win("gone.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The folder on the way is missing here, not just the file, and the error tells the two apart.
    EXPECT_FALSE(DeleteFileA(Win("nofolder/gone.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA(Win("folder").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(Exists("folder/inside.txt"));
}

// ---- folders ----

TEST_F(Files, CreateAndRemoveDirectories)
{
    EXPECT_TRUE(CreateDirectoryA(Win("Tangents").c_str(), nullptr));
    SetLastError(0);
    // Another case and a trailing backslash still name the folder made above.
    EXPECT_FALSE(CreateDirectoryA(Win("tangents\\").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // One level is made per call, so missing parents are an error and are not created on the way.
    EXPECT_FALSE(CreateDirectoryA(Win("no/such/parent").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    Write("Tangents/t.bin", "x");
    // A folder with something in it is kept; it can be removed further down once t.bin is deleted.
    EXPECT_FALSE(RemoveDirectoryA(Win("Tangents").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    // The name exists but is a file, which has an error of its own.
    EXPECT_FALSE(RemoveDirectoryA(Win("Tangents/t.bin").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    ASSERT_TRUE(DeleteFileA(Win("Tangents/t.bin").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(Win("TANGENTS").c_str()));
    EXPECT_FALSE(Exists("Tangents"));
}

TEST_F(Files, AttributesOfFilesFoldersAndDotFiles)
{
    Write("plain.txt", "12345");
    Write(".hidden", "");
    Write("sub/x", "");
    struct Case {
        const char* name;
        DWORD attributes;
        DWORD error;
    };
    // The values are compared whole. FILE_ATTRIBUTE_NORMAL stands for a file without other
    // attributes, so it may not appear beside HIDDEN or DIRECTORY.
    const Case cases[] = {
        { "plain.txt", FILE_ATTRIBUTE_NORMAL, 0 },
        { ".hidden", FILE_ATTRIBUTE_HIDDEN, 0 },
        { "sub", FILE_ATTRIBUTE_DIRECTORY, 0 },
        { "missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND },
        { "nofolder/missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND },
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(Win(c.name).c_str()), c.attributes) << c.name;
        // For rows that succeed the last error is not looked at.
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(Win("plain.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
}

TEST_F(Files, ReadOnlyFileReportsReadOnly)
{
    // Root passes the permission check, so the file would not count as read-only for it.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    std::string p = Write("locked.txt", "x");
    std::filesystem::permissions(p, std::filesystem::perms::owner_read);
    EXPECT_EQ(GetFileAttributesA(Win("locked.txt").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

// ---- find ----

struct FindCase {
    const char* label;
    const char* pattern;
    // In the order the search must hand them out.
    std::vector<std::string> names; // empty: nothing found
    // Looked at only when names is empty.
    DWORD error;
};
void PrintTo(const FindCase& c, std::ostream* os)
{
    *os << c.label;
}

// Runs one pattern per row over the same six planted files.
class FindFiles : public Files, public testing::WithParamInterface<FindCase> { };

TEST_P(FindFiles, ListsMatchingEntries)
{
    for (const char* f : { "a.txt", "B.TXT", "c.jpg", "noext", ".hidden", "sub/inner.txt" })
        Write(f, "x");
    const FindCase& c = GetParam();
    WIN32_FIND_DATAA d;
    SetLastError(0);
    HANDLE h = FindFirstFileA((Win() + "\\" + c.pattern).c_str(), &d);
    if (c.names.empty()) {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        return;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> found;
    // FindFirstFileA() has already filled d with the first entry, so the body comes before the
    // first FindNextFileA().
    do {
        found.push_back(d.cFileName);
        bool folder = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        EXPECT_EQ(folder, found.back() == "sub" || found.back() == "." || found.back() == "..") << found.back();
    } while (FindNextFileA(h, &d));
    // FindNextFileA() returns false at the end and on failure alike; this error says that the list
    // was complete.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    // The first close has ended the handle, so a second one must fail.
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(found, c.names);
}

// Sorted without regard to case, which puts a.txt before B.TXT. inner.txt is absent because a
// search does not go down into sub.
const std::vector<std::string> kEverything = { ".", "..", ".hidden", "a.txt", "B.TXT", "c.jpg", "noext", "sub" };

// "*.*" also lists names without a dot, such as noext. A pattern that matches nothing and a folder
// that is missing give different errors.
INSTANTIATE_TEST_SUITE_P(Patterns, FindFiles,
    testing::Values(FindCase { "Star", "*", kEverything, 0 }, FindCase { "StarDotStar", "*.*", kEverything, 0 },
        FindCase { "Extension", "*.TxT", { "a.txt", "B.TXT" }, 0 },
        FindCase { "QuestionMark", "?.jpg", { "c.jpg" }, 0 }, FindCase { "ExactNameAnyCase", "NOEXT", { "noext" }, 0 },
        FindCase { "InSubfolder", "SUB\\*.txt", { "inner.txt" }, 0 },
        FindCase { "NoMatch", "none*", {}, ERROR_FILE_NOT_FOUND },
        FindCase { "MissingFolder", "nofolder\\*", {}, ERROR_PATH_NOT_FOUND }),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.label); });

// A search describes a link as itself, as Windows does, and never follows
// it: following cost a walk of up to 40 links of 4,000 characters each (about
// 2 ms an entry), so a planted folder of such links took minutes to list.
TEST_F(Files, ASearchDescribesLinksWithoutFollowingThem)
{
    Write("target.txt", "twelve bytes");
    Write("folder/inside.txt", "x");
    Write("search/plain.txt", "abc");
    std::filesystem::create_directories(root / "search/sub");
    // Grows by 2 to 3992 characters of "./", steps that stay in the same folder. With a name such
    // as "c40" behind it a target is long but still under 4000.
    std::string padding;
    while (padding.size() + 8 < 4000)
        padding += "./";
    // c0 leads to c1 and so on up to c39, which leads to c40. That one is not made, so following
    // the chain costs 40 long links and ends nowhere.
    for (int i = 0; i < 40; ++i)
        std::filesystem::create_symlink(padding + "c" + std::to_string(i + 1), root / ("c" + std::to_string(i)));
    // One link of each kind: to a file, to a folder, to nothing, to itself, into the long chain,
    // and one with a dot name.
    const struct {
        const char* name;
        std::filesystem::path target;
    } links[] = {
        { "to_file.txt", root / "target.txt" },
        { "to_folder", root / "folder" },
        { "dangling.txt", root / "none.txt" },
        { "loop", "loop" },
        { "chain.dds", root / "c0" },
        { ".hidden_link", root / "target.txt" },
    };
    for (const auto& link : links)
        std::filesystem::create_symlink(link.target, root / "search" / link.name);

    std::map<std::string, WIN32_FIND_DATAA> found;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(Win("search\\*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do
        found[d.cFileName] = d;
    while (FindNextFileA(h, &d));
    FindClose(h);
    EXPECT_EQ(found.size(), std::size(links) + 4); // with ".", "..", plain.txt and sub
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        ASSERT_TRUE(found.count(link.name));
        const WIN32_FIND_DATAA& entry = found[link.name];
        EXPECT_TRUE(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        // Holds for to_folder too: the entry tells of the link, not of the folder behind it.
        EXPECT_FALSE(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(bool(entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN), link.name[0] == '.');
        // For an entry with the reparse point attribute this field carries the reparse tag.
        EXPECT_EQ(entry.dwReserved0, 0xA000000Cu);
        // Zero even for to_file.txt, whose target holds 12 bytes.
        EXPECT_EQ(entry.nFileSizeLow, 0u);
        EXPECT_EQ(entry.nFileSizeHigh, 0u);
    }
    EXPECT_EQ(found["plain.txt"].nFileSizeLow, 3u);
    EXPECT_FALSE(found["plain.txt"].dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(found["sub"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // Opened or asked about by name, a link is followed as always.
    EXPECT_TRUE(GetFileAttributesA(Win("search/to_folder").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Read("search/to_file.txt"), "twelve bytes");
}

// A search describes the entries of the folder it opened, relative to that
// folder, not by walking the folder's path again for each (through a planted
// chain of links that took over a millisecond an entry): a folder put in
// its place meanwhile changes nothing the search hands out.
TEST_F(Files, ASearchDescribesTheEntriesOfTheFolderItOpened)
{
    Write("opened/one.txt", "1");
    Write("opened/two.txt", "22");
    Write("opened/locked.txt", "333");
    std::filesystem::permissions(root / "opened/locked.txt", std::filesystem::perms::owner_read);
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(Win("opened\\*.txt").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Moved while the search is open, after it has handed out its first entry; the other two are
    // still to come.
    std::filesystem::rename(root / "opened", root / "moved");
    // The same three names at the old path but with 16, 11 and 8 bytes, so a search that went by
    // path again would not report 1, 2 and 3.
    Write("opened/one.txt", "a different size");
    Write("opened/two.txt", "and another");
    Write("opened/locked.txt", "writable");
    std::map<std::string, WIN32_FIND_DATAA> found;
    do
        found[d.cFileName] = d;
    while (FindNextFileA(h, &d));
    FindClose(h);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found["one.txt"].nFileSizeLow, 1u);
    EXPECT_EQ(found["two.txt"].nFileSizeLow, 2u);
    EXPECT_EQ(found["locked.txt"].nFileSizeLow, 3u);
    // Root may write the file whatever its permissions, so the attribute is checked for other
    // users only.
    if (geteuid() != 0) {
        EXPECT_EQ(found["locked.txt"].dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    EXPECT_EQ(found["two.txt"].dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
}

} // namespace
