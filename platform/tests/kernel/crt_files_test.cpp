// The runtime's stream opening on Windows paths, and where the logs that
// programs write into their system folder end up.
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "files_fixture.h"
#include "kernel/paths.h"

namespace {

// ---------------------------------------------------------------------------
// _fsopen: the path mapping and the modes

struct OpenCase {
    // The table fills these fields by position, so a new field belongs at the end, with a default
    // that means no check.
    const char* label;
    std::vector<std::pair<const char*, const char*>> files; // made before: relative path, content
    const char* path; // "<W>" is the test folder written the Windows way, "<L>" the Linux way
    const char* mode;
    int error = 0; // 0: opens
    // Compared only in rows where error is set.
    DWORD lastError = 0;
    const char* expectRead = nullptr; // read modes: the whole content read
    const char* writeText = nullptr; // write modes: written, then closed
    // Also used by rows that fail or only read, to show that an existing file kept its content.
    const char* landsIn = nullptr; // where the written text must be found afterwards
    const char* expectAfter = nullptr; // its whole content then
    const char* absent = nullptr; // a name that must not exist afterwards
};
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.label;
}

class CrtOpen : public TempFolder, public testing::WithParamInterface<OpenCase> {
protected:
    // Replaces each token wherever it occurs. The search restarts at the beginning after every
    // replacement, so a value must not contain its own token, or the loop would not end.
    std::string Expand(const std::string& text)
    {
        std::string out = text;
        for (auto [token, value] : { std::pair<std::string, std::string> { "<W>", Win() }, { "<L>", root.string() } })
            for (size_t at = out.find(token); at != std::string::npos; at = out.find(token))
                out.replace(at, token.size(), value);
        return out;
    }
};

TEST_P(CrtOpen, MapsThePathAndHonoursTheMode)
{
    // The order matters: files are made first, the stream is opened, used and closed, and only
    // then is the folder inspected.
    const OpenCase& c = GetParam();
    for (const auto& [relative, content] : c.files)
        Write(relative, content);
    const std::string path = Expand(c.path);
    // Both error values are set to known contents, so that a failing row cannot pass on what an
    // earlier call left behind.
    SetLastError(0xDEAD);
    errno = 0;
    FILE* file = _fsopen(path.c_str(), c.mode, _SH_DENYNO);
    if (c.error) {
        EXPECT_EQ(file, nullptr) << path;
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(GetLastError(), c.lastError);
        // The expectation above does not stop the test, so a stream that opened against
        // expectation is still closed.
        if (file)
            std::fclose(file);
    } else {
        ASSERT_NE(file, nullptr) << path << ": " << std::strerror(errno);
        if (c.expectRead) {
            std::string text;
            char chunk[256];
            size_t n;
            // Reads until fread returns 0, so content longer than one chunk is compared whole.
            while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                text.append(chunk, n);
            EXPECT_EQ(text, c.expectRead);
        }
        if (c.writeText) {
            EXPECT_GE(std::fputs(c.writeText, file), 0);
        }
        // Closing flushes the buffered text. The check of landsIn below reads the file by name and
        // would miss unflushed text if it came earlier.
        EXPECT_EQ(std::fclose(file), 0);
    }
    if (c.landsIn) {
        EXPECT_EQ(Read(c.landsIn), c.expectAfter);
    }
    // Catches side effects, such as a second file that differs only in case or a folder made for
    // an open that failed.
    if (c.absent) {
        EXPECT_FALSE(Exists(c.absent)) << c.absent;
    }
}

// Writing to VALUES.TXT must land in the existing Values.txt, with no second name beside it. In
// the same way logs\New.log goes into Logs while the new name keeps its case. A missing file and a
// missing folder share ENOENT and differ only in the last error. The rows with a bad mode use a
// file that exists or a name that must stay absent, so a mode checked after opening would show as
// lost content or a stray file.
const OpenCase openCases[] = {
    { "BackslashesAndDrive", { { "sub/data.txt", "abc" } }, "<W>\\sub\\data.txt", "rb", 0, 0, "abc" },
    { "OtherDriveForwardSlashes", { { "sub/data.txt", "abc" } }, "d:<L>/sub/data.txt", "r", 0, 0, "abc" },
    { "WrongCaseOfExistingFile", { { "Sub/Data.TXT", "case" } }, "<W>\\SUB\\data.txt", "rt", 0, 0, "case" },
    { "WriteReplacesTheExistingNameInAnyCase", { { "Values.txt", "old" } }, "<W>\\VALUES.TXT", "w", 0, 0, nullptr,
        "new", "Values.txt", "new", "VALUES.TXT" },
    { "NewFileInExistingFolderOfOtherCase", { { "Logs/keep", "" } }, "<W>\\logs\\New.log", "w+", 0, 0, nullptr, "fresh",
        "Logs/New.log", "fresh", "logs" },
    { "AppendKeepsWhatWasThere", { { "a.txt", "one" } }, "<W>\\A.TXT", "ab", 0, 0, nullptr, "two", "a.txt", "onetwo" },
    { "ReadPlusKeepsTheContent", { { "r.txt", "12345" } }, "<W>\\r.txt", "r+b", 0, 0, "12345", nullptr, "r.txt",
        "12345" },
    { "TextModeTranslatesNothing", {}, "<W>\\t.txt", "wt", 0, 0, nullptr, "a\nb\n", "t.txt", "a\nb\n" },
    { "ExactLinuxPathReads", { { "sub/data.txt", "linux" } }, "<L>/sub/data.txt", "r", 0, 0, "linux" },
    { "ExactLinuxPathCreates", {}, "<L>/out.txt", "w", 0, 0, nullptr, "made", "out.txt", "made" },
    { "MissingFileForReading", {}, "<W>\\none.txt", "r", ENOENT, ERROR_FILE_NOT_FOUND },
    { "MissingFolderForReading", {}, "<W>\\nowhere\\none.txt", "r", ENOENT, ERROR_PATH_NOT_FOUND },
    { "MissingFolderForWriting", {}, "<W>\\missing\\x.txt", "w", ENOENT, ERROR_PATH_NOT_FOUND, nullptr, nullptr,
        nullptr, nullptr, "missing" },
    { "FolderIsNoFileToRead", { { "sub/f", "" } }, "<W>\\Sub", "r", EACCES, ERROR_ACCESS_DENIED },
    { "FolderIsNoFileToWrite", { { "sub/f", "" } }, "<W>\\sub", "w", EACCES, ERROR_ACCESS_DENIED },
    { "NewOnlyRefusesAnExistingFile", { { "keep.txt", "kept" } }, "<W>\\KEEP.txt", "wx", EEXIST, ERROR_FILE_EXISTS,
        nullptr, nullptr, "keep.txt", "kept" },
    { "NewOnlyCreates", {}, "<W>\\new.txt", "w+x", 0, 0, nullptr, "n", "new.txt", "n" },
    { "DeviceNamesAreNoFiles", {}, "\\\\.\\LCD", "r", ENOENT, ERROR_FILE_NOT_FOUND },
    { "EmptyName", {}, "", "r", EINVAL, ERROR_INVALID_PARAMETER },
    { "UnknownModeLetter", { { "a.txt", "x" } }, "<W>\\a.txt", "q", EINVAL, ERROR_INVALID_PARAMETER },
    { "ModeLetterTwice", { { "a.txt", "x" } }, "<W>\\a.txt", "r++", EINVAL, ERROR_INVALID_PARAMETER },
    { "TextAndBinaryTogether", { { "a.txt", "x" } }, "<W>\\a.txt", "rtb", EINVAL, ERROR_INVALID_PARAMETER },
    { "NewOnlyWithAppend", {}, "<W>\\a.txt", "ax", EINVAL, ERROR_INVALID_PARAMETER, nullptr, nullptr, nullptr, nullptr,
        "a.txt" },
    { "EncodingIsRefusedNotIgnored", {}, "<W>\\u.txt", "w, ccs=UTF-8", EINVAL, ERROR_INVALID_PARAMETER, nullptr,
        nullptr, nullptr, nullptr, "u.txt" },
    { "BadModeTruncatesNothing", { { "v.txt", "safe" } }, "<W>\\v.txt", "wz", EINVAL, ERROR_INVALID_PARAMETER, nullptr,
        nullptr, "v.txt", "safe" },
};

INSTANTIATE_TEST_SUITE_P(Table, CrtOpen, testing::ValuesIn(openCases),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.label); });

class CrtOpenArguments : public TempFolder { };

// Covers the variant that returns the error code and delivers the stream through a pointer.
TEST_F(CrtOpenArguments, FopenSReportsThroughItsResult)
{
    Write("data.txt", "x");
    // An invalid non-null value stands in the variable before the calls, so a result that was
    // never written could not pass for a cleared one.
    FILE* file = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(fopen_s(&file, (Win() + "\\DATA.txt").c_str(), "r"), 0);
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    file = reinterpret_cast<FILE*>(1);
    // Mode "w" may create a file but not its folder, hence ENOENT with the last error for a
    // missing path.
    EXPECT_EQ(fopen_s(&file, (Win() + "\\gone\\data.txt").c_str(), "w"), ENOENT);
    EXPECT_EQ(file, nullptr) << "the stream is cleared on failure";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    EXPECT_EQ(fopen_s(nullptr, (Win() + "\\data.txt").c_str(), "r"), EINVAL);
    file = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(fopen_s(&file, nullptr, "r"), EINVAL);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(fopen_s(&file, (Win() + "\\data.txt").c_str(), nullptr), EINVAL);
}

// A FIFO nobody writes opens at once and reads as empty, instead of holding
// the open for good.
TEST_F(CrtOpenArguments, FifoOpensWithoutWaiting)
{
    // The FIFO is made on the Linux side and opened below by its Windows path, with no other
    // process at its far end.
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    FILE* file = _fsopen((Win() + "\\pipe").c_str(), "rb", _SH_DENYNO);
    ASSERT_NE(file, nullptr);
    char c;
    // Zero bytes means the read ended at once; a blocking read would hang the test here.
    EXPECT_EQ(std::fread(&c, 1, 1, file), 0u);
    std::fclose(file);
}

// Opened for writing, a FIFO nobody reads fails at once, in every mode: the
// log opens its file "w+", which Linux opened as the FIFO's reader as well,
// and the program held for good once the pipe was full.
TEST_F(CrtOpenArguments, FifoWithoutReaderIsNotOpenedForWriting)
{
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    // The modes with a plus are the telling ones: a Linux open for both reading and writing
    // succeeds on a FIFO without a reader, because the opener counts as its own reader.
    for (const char* mode : { "w", "wb", "w+", "a", "a+", "r+", "r+b" }) {
        // Reset in each round, so ENXIO must come from this mode and not from the one before.
        errno = 0;
        FILE* file = _fsopen((Win() + "\\pipe").c_str(), mode, _SH_DENYNO);
        EXPECT_EQ(file, nullptr) << mode;
        EXPECT_EQ(errno, ENXIO) << mode;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED)) << mode;
        if (file)
            std::fclose(file);
    }
}

TEST_F(CrtOpenArguments, SharingModesAreCheckedButNotEnforced)
{
    Write("data.txt", "x");
    const std::string path = Win() + "\\data.txt";
    // Two streams are open at the same time for each value. Even _SH_DENYRW, which asks to shut
    // out other users, lets the second one in.
    for (int share : { _SH_COMPAT, _SH_DENYRW, _SH_DENYWR, _SH_DENYRD, _SH_DENYNO, _SH_SECURE }) {
        FILE* first = _fsopen(path.c_str(), "r", share);
        FILE* second = _fsopen(path.c_str(), "r", share);
        EXPECT_NE(first, nullptr) << share;
        EXPECT_NE(second, nullptr) << share;
        if (first)
            std::fclose(first);
        if (second)
            std::fclose(second);
    }
    errno = 0;
    // 0x50 is none of the six values tried above, so it is refused as an invalid argument although
    // the file exists.
    EXPECT_EQ(_fsopen(path.c_str(), "r", 0x50), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(CrtOpenArguments, DeleteOnCloseTakesTheNameAtOnce)
{
    FILE* file = _fsopen((Win() + "\\scratch.tmp").c_str(), "w+D", _SH_DENYNO);
    ASSERT_NE(file, nullptr);
    // The name is gone while the stream is still open. Linux keeps the data of an unlinked file
    // until its last descriptor closes, which is why the text below can still be written and read
    // back.
    EXPECT_FALSE(Exists("scratch.tmp"));
    EXPECT_GE(std::fputs("still usable", file), 0);
    // C requires a repositioning between writing and reading on one stream; this also goes back to
    // the start of the text.
    std::rewind(file);
    char text[16] {};
    EXPECT_NE(std::fgets(text, sizeof text, file), nullptr);
    EXPECT_STREQ(text, "still usable");
    std::fclose(file);
}

// ---------------------------------------------------------------------------
// Logs written into the system folder

std::string SystemFolder()
{
    char buffer[MAX_PATH] {};
    // On success the returned length leaves out the terminator, so it is exactly the length of the
    // string to build.
    UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
    return std::string(buffer, n);
}

// A private state folder per test, left to the test to create or not.
class InstallLog : public TempFolder {
protected:
    std::string saved;
    // Tells a variable that was unset from one that was set but empty, so TearDown can restore
    // either state.
    bool hadSaved = false;
    void SetUp() override
    {
        TempFolder::SetUp();
        if (const char* v = std::getenv("XDG_STATE_HOME")) {
            saved = v;
            hadSaved = true;
        }
        // Needs root, so the base SetUp has to run first. The folder is only named here, not made,
        // which lets tests check when it appears.
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a value left behind would send later
        // tests to a removed folder.
        if (hadSaved)
            setenv("XDG_STATE_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        TempFolder::TearDown();
    }
};

TEST_F(InstallLog, LogInTheSystemFolderLandsInTheStateFolder)
{
    ASSERT_FALSE(Exists("state")) << "the log folder is made on demand";
    const std::string path = SystemFolder() + "\\CrtTest.log";
    FILE* file = _fsopen(path.c_str(), "w+", _SH_DENYNO);
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    std::fputs("logged", file);
    std::fclose(file);
    EXPECT_EQ(Read("state/aerolume/CrtTest.log"), "logged");
    // ToLinuxPath gives the plain mapping of the name, without the move to the state folder, so it
    // shows whether a copy was left at the original place.
    EXPECT_FALSE(std::filesystem::exists(platform::kernel::ToLinuxPath(path.c_str())))
        << "nothing in the install folder";
    // Masking with all leaves the permission bits, which must be exactly read, write and search
    // for the owner and nothing for others.
    EXPECT_EQ(std::filesystem::status(root / "state" / "aerolume").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);

    // Everything that names the log finds the same file.
    FILE* again = _fsopen((SystemFolder() + "\\crttest.LOG").c_str(), "r", _SH_DENYNO);
    // The name was asked for as crttest.LOG, so the lookup in the state folder must ignore case as
    // well.
    ASSERT_NE(again, nullptr);
    char text[16] {};
    EXPECT_NE(std::fgets(text, sizeof text, again), nullptr);
    EXPECT_STREQ(text, "logged");
    std::fclose(again);
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    EXPECT_TRUE(DeleteFileA(path.c_str()));
    // Checks the real location, which proves that DeleteFileA removed the moved log and did not
    // merely report success.
    EXPECT_FALSE(Exists("state/aerolume/CrtTest.log"));
}

TEST_F(InstallLog, UnwritableStateFolderIsAClearError)
{
    // A plain file takes the name "state", so no folder can be made beneath it and the log has
    // nowhere to go.
    Write("state", "a file where the folder should be");
    errno = 0;
    EXPECT_EQ(_fsopen((SystemFolder() + "\\CrtTest.log").c_str(), "w", _SH_DENYNO), nullptr);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

struct RedirectCase {
    const char* label;
    const char* path; // "<S>" is the system folder, "<T>" the test folder
    bool redirected;
};
void PrintTo(const RedirectCase& c, std::ostream* os)
{
    *os << c.label;
}

// Inherits the fixture above, so every row starts with a state folder that does not exist yet.
class InstallLogRule : public InstallLog, public testing::WithParamInterface<RedirectCase> { };

TEST_P(InstallLogRule, OnlyLogsDirectlyInTheInstallFolderMove)
{
    std::string path = GetParam().path;
    // Expands the tokens the same way as Expand in CrtOpen, with the same condition that a value
    // must not contain its token.
    for (auto [token, value] : { std::pair<std::string, std::string> { "<S>", SystemFolder() }, { "<T>", Win() } })
        for (size_t at = path.find(token); at != std::string::npos; at = path.find(token))
            path.replace(at, token.size(), value);
    const std::string created = platform::kernel::CreatePath(path.c_str());
    const std::string logs = (root / "state" / "aerolume").string();
    if (GetParam().redirected) {
        // rfind with position 0 can match only at the start, so this tests for a prefix. The added
        // slash keeps a sibling folder whose name merely begins alike from passing.
        EXPECT_EQ(created.rfind(logs + "/", 0), 0u) << created;
        // Opening and creating must agree on the place, or a program could not read back the log
        // it wrote.
        EXPECT_EQ(platform::kernel::OpenPath(path.c_str()), created);
    } else {
        EXPECT_EQ(created.find("/state/aerolume"), std::string::npos) << created;
        // CreatePath may make the log folder for a moved log, but asking about any other path must
        // leave no trace.
        EXPECT_FALSE(Exists("state")) << "nothing made for a path that stays";
    }
}

// The rule needs a file directly in the system folder whose extension is .log in any case, with
// something before it. Dot segments are resolved first, so sub\..\Saver.log counts as directly
// inside, while logs\Saver.log does not. For Saver.log.bak1 the last extension is .bak1, so it
// stays.
const RedirectCase redirectCases[] = {
    { "LogInSystemFolder", "<S>\\Aerolume Aircraft.log", true },
    { "ExtensionInOtherCase", "<S>\\Saver.LoG", true },
    { "SystemFolderWithDotSegments", "<S>\\sub\\..\\Saver.log", true },
    { "OtherFileOfTheInstallFolderStays", "<S>\\values.txt", false },
    { "LogInASubfolderStays", "<S>\\logs\\Saver.log", false },
    { "NameMerelyContainingLogStays", "<S>\\Saver.log.bak1", false },
    { "BareExtensionIsNoLogName", "<S>\\.log", false },
    { "LogElsewhereStays", "<T>\\Saver.log", false },
};

INSTANTIATE_TEST_SUITE_P(Table, InstallLogRule, testing::ValuesIn(redirectCases),
    [](const testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.label); });

TEST(LogFolderLocation, StateHomeThenHome)
{
    const char* oldState = std::getenv("XDG_STATE_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    const std::string savedState = oldState ? oldState : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";

    setenv("HOME", "/home/someone", 1);
    // The doubled slash and the trailing one must both be folded, giving /var/state before the
    // subfolder is added.
    setenv("XDG_STATE_HOME", "/var//state/", 1);
    EXPECT_EQ(platform::kernel::LogFolder(), "/var/state/aerolume");
    // HOME was set above to a fixed path, so the fallback result can be compared exactly.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(platform::kernel::LogFolder(), "/home/someone/.local/state/aerolume") << "a relative value is ignored";
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(platform::kernel::LogFolder(), "/home/someone/.local/state/aerolume");

    // Restores each variable by whether it existed, not by its text, so one that was unset does
    // not come back as an empty string.
    oldState ? setenv("XDG_STATE_HOME", savedState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

} // namespace
