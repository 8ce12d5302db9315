/*
 * Checks the paths and folder facts that the layer's Windows calls report against what Linux
 * itself says. Expected places come from readlink, getcwd and getenv and pass through WindowsForm
 * before the comparison. The special-folder tests run with HOME and the XDG variables pointed into
 * a private folder, and their fixture puts the old values back afterwards. The last part is driven
 * by a table that pairs a call with the place it must name; one parameterized test compares the
 * two and then goes back through the file calls to reach that place. Those cases use the
 * environment and current folder the test program was started with.
 */
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <string>

#include "files_fixture.h"
#include "hostile_files.h"

namespace {

// Reads the link the kernel keeps to the running program. readlink writes no terminator, so the
// string is built from the returned length; a failure gives an empty string.
std::string ExePath()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Cuts at the last slash and leaves it out: "/opt/t/run" gives "/opt/t".
std::string ExeFolder()
{
    std::string exe = ExePath();
    return exe.substr(0, exe.find_last_of('/'));
}

TEST(FullPathName, AbsoluteRelativeAndFilePart)
{
    char buf[MAX_PATH];
    LPSTR part = nullptr;
    DWORD n = GetFullPathNameA("C:\\logs\\old\\..\\Aerolume.log", MAX_PATH, buf, &part);
    EXPECT_EQ(std::string(buf), "C:\\logs\\Aerolume.log");
    // On success the count leaves out the terminator: 8 characters of "C:\logs\" and 12 of
    // "Aerolume.log" make 20.
    EXPECT_EQ(n, 20u);
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, "Aerolume.log");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative name is resolved against the process's current folder, so the expected text is
    // built from getcwd.
    n = GetFullPathNameA("sub\\.\\f.txt", MAX_PATH, buf, nullptr);
    EXPECT_EQ(std::string(buf), WindowsForm(std::string(cwd) + "/sub/f.txt"));

    // A folder path has no file part.
    GetFullPathNameA("C:\\dumps\\", MAX_PATH, buf, &part);
    EXPECT_EQ(std::string(buf), "C:\\dumps\\");
    // The first call left a non-null pointer here, so null shows that the call clears it rather
    // than leaving it alone.
    EXPECT_EQ(part, nullptr);

    // Too small: the size needed, terminator included; the buffer untouched.
    char small[4] = { 'x', 'x', 'x', 'x' };
    // "C:\abcdef" has 9 characters, and the terminator makes 10.
    EXPECT_EQ(GetFullPathNameA("C:\\abcdef", sizeof small, small, nullptr), 10u);
    EXPECT_EQ(small[0], 'x');
}

TEST(ModuleFileName, OwnPathAndTruncation)
{
    std::string exe = WindowsForm(ExePath());
    ASSERT_FALSE(exe.empty());
    char buf[4096];
    SetLastError(77);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), exe.size());
    EXPECT_EQ(std::string(buf), exe);
    // The handle of the running program must give the same path as a null module.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buf, sizeof buf), exe.size());

    // Exactly the length: no room for the terminator.
    std::string small(exe.size() + 1, '#');
    SetLastError(0);
    DWORD size = static_cast<DWORD>(exe.size());
    // With a path of 10 characters, a size of 10 stores 9 and a terminator and returns 10; a size
    // of 11 stores all 10 and also returns 10. The return value is the same in both cases, so the
    // last error is what marks the truncation.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small.data(), size), size);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small.c_str()), exe.substr(0, exe.size() - 1));
    // The string is one character longer than the size passed, so the surviving '#' shows that
    // nothing was written past that size.
    EXPECT_EQ(small[exe.size()], '#');
    // One more character fits it all.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small.data(), size + 1), size);
    EXPECT_EQ(std::string(small.c_str()), exe);
}

TEST(SystemFolders, SystemAndWindowsAreTheInstallFolder)
{
    char buf[MAX_PATH];
    UINT n = GetSystemDirectoryA(buf, MAX_PATH);
    const std::string folder = WindowsForm(ExeFolder());
    EXPECT_EQ(std::string(buf), folder);
    EXPECT_EQ(n, folder.size());
    GetWindowsDirectoryA(buf, MAX_PATH);
    EXPECT_EQ(std::string(buf), folder);
    char tiny[2];
    // A buffer too small gets the size needed with the terminator, one more than the length
    // returned on success above.
    EXPECT_EQ(GetSystemDirectoryA(tiny, sizeof tiny), folder.size() + 1);
}

class TempFiles : public TempFolder { };

TEST_F(TempFiles, TempPathAndUniqueNames)
{
    char buf[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, buf);
    // Works out the expected folder separately from the layer: TMPDIR or else /tmp, ending in one
    // separator, so "/tmp" is expected as "C:\tmp\".
    std::string expected = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    if (expected.back() != '/')
        expected += '/';
    expected = WindowsForm(expected);
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(n, expected.size());

    char a[MAX_PATH], b[MAX_PATH];
    // A zero number asks the call to choose one and create the file. The first file therefore
    // already exists when the second name is chosen, and the two names must differ although both
    // start with "dmp".
    UINT ua = GetTempFileNameA(Win().c_str(), "dmpX", 0, a);
    UINT ub = GetTempFileNameA(Win().c_str(), "dmp", 0, b);
    ASSERT_NE(ua, 0u);
    ASSERT_NE(ub, 0u);
    EXPECT_STRNE(a, b);
    // rfind with position 0 can match at the start alone, so this is a "starts with" test.
    EXPECT_EQ(std::string(a).rfind(Win("dmp"), 0), 0u) << a;
    EXPECT_NE(GetFileAttributesA(a), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(b), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(std::string(a).substr(std::strlen(a) - 4), ".TMP");

    // A given number only forms the name.
    EXPECT_EQ(GetTempFileNameA(Win().c_str(), "pre", 0x1A2B, a), 0x1A2Bu);
    // The number is written in upper-case hexadecimal between prefix and extension: "pre", "1A2B",
    // ".TMP".
    EXPECT_EQ(std::string(a), Win("pre1A2B.TMP"));
    EXPECT_FALSE(std::filesystem::exists(root / "pre1A2B.TMP"));

    // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(Win("missing").c_str(), "x", 0, a), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST(Volumes, SerialIsStableAndNamesFit)
{
    DWORD serial1 = 0, serial2 = 0, maxName = 0, flags = 0;
    char name[64], fs[64];
    ASSERT_TRUE(GetVolumeInformationA("C:\\", name, sizeof name, &serial1, &maxName, &flags, fs, sizeof fs));
    // Outputs the caller does not want may be null; the serial must come out the same without
    // them.
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial2, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial1, serial2);
    EXPECT_NE(serial1, 0u);
    EXPECT_GT(maxName, 0u);
    EXPECT_GT(std::strlen(fs), 0u);
    char tiny[2];
    SetLastError(0);
    // Two bytes leave room for one character and a terminator, too little for the file system's
    // name, so the call must fail rather than cut it short.
    EXPECT_FALSE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, tiny, sizeof tiny));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));

    ULARGE_INTEGER avail, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(avail.QuadPart, total.QuadPart);
}

// ---- special folders under a test-set XDG environment ----

class SpecialFolders : public TempFolder {
protected:
    // The base fixture goes first because HOME is placed under its root. Each variable is saved
    // before it is cleared, so a test starts with no XDG setting of the user's and sets those it
    // needs.
    void SetUp() override
    {
        TempFolder::SetUp();
        for (const char* v : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR", "XDG_DOCUMENTS_DIR" }) {
            const char* old = std::getenv(v);
            // An empty optional means the variable was not set, which TearDown must tell apart
            // from one set to an empty string.
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(v);
        }
        setenv("HOME", (root / "home").c_str(), 1);
        std::filesystem::create_directories(root / "home");
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        TempFolder::TearDown();
    }
    // Puts the outcome and the buffer into one string, so a single comparison checks both. A
    // failed call that writes nothing gives "FALSE:unchanged"; one that still reports the path it
    // looked for gives "FALSE:" and that path.
    std::string Get(int csidl, BOOL create)
    {
        char buf[MAX_PATH] = "unchanged";
        if (!SHGetSpecialFolderPathA(nullptr, buf, csidl, create))
            return "FALSE:" + std::string(buf);
        return buf;
    }
    // What Get gives for a Linux folder.
    static std::string Form(const std::string& linuxFolder) { return WindowsForm(linuxFolder); }
    // Variable names with their values from before the test, filled by SetUp and put back by
    // TearDown.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The steps build on each other: each adds a source that must win over those set before it, while
// the earlier ones stay in place.
TEST_F(SpecialFolders, MyPicturesFromEnvironmentThenUserDirsThenHome)
{
    std::string home = (root / "home").string();
    // Nothing configured: $HOME/Pictures, which does not exist and is not made.
    EXPECT_EQ(Get(CSIDL_MYPICTURES, FALSE), "FALSE:" + Form(home + "/Pictures"));
    EXPECT_FALSE(std::filesystem::exists(home + "/Pictures"));

    // user-dirs.dirs in the configuration folder.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // The wanted entry stands after a comment and another folder's entry, so the reader has to
    // pick it by name, and $HOME in its value has to be expanded.
    Write("config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_PICTURES_DIR=\"$HOME/Shots\"\n");
    std::filesystem::create_directories(home + "/Shots");
    EXPECT_EQ(Get(CSIDL_MYPICTURES, FALSE), Form(home + "/Shots"));

    // The environment variable wins.
    setenv("XDG_PICTURES_DIR", (root / "pics").c_str(), 1);
    // The folder does not exist yet, so this call with TRUE must also create it; user-dirs.dirs
    // still names Shots and must lose.
    EXPECT_EQ(Get(CSIDL_MYPICTURES, TRUE), Form((root / "pics").string()));
    EXPECT_TRUE(std::filesystem::is_directory(root / "pics"));
}

// A link to an endless device, a FIFO, a folder or a huge sparse file as
// user-dirs.dirs is refused before reading, naming it, and the folder falls
// back to the one in $HOME (a FIFO used to hang the look-up).
class SpecialFoldersHostileFile : public SpecialFolders,
                                  public testing::WithParamInterface<testsupport::HostileCase> { };

TEST_P(SpecialFoldersHostileFile, UserDirsIsRefusedBeforeReading)
{
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::filesystem::create_directories(root / "config");
    const std::string planted = (root / "config/user-dirs.dirs").string();
    testsupport::MakeHostileFile(planted, GetParam().kind);
    testing::internal::CaptureStderr();
    const std::string got = Get(CSIDL_MYPICTURES, FALSE);
    const std::string log = testing::internal::GetCapturedStderr();
    // The fallback folder was not made and creation was not asked for, hence "FALSE:" in front of
    // its path.
    EXPECT_EQ(got, "FALSE:" + Form((root / "home/Pictures").string()));
    EXPECT_NE(log.find(planted + " refused"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFoldersHostileFile, testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpecialFolders, MappingTable)
{
    setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
    struct Case {
        int csidl;
        std::string folder;
    };
    // Several identifiers share a folder: three give the program's own folder and two give the
    // data folder. The desktop has no setting here and falls back to a folder in HOME.
    const Case cases[] = {
        { CSIDL_PROGRAM_FILES, ExeFolder() },
        { CSIDL_SYSTEM, ExeFolder() },
        { CSIDL_WINDOWS, ExeFolder() },
        { CSIDL_APPDATA, (root / "cfg").string() },
        { CSIDL_LOCAL_APPDATA, (root / "data").string() },
        { CSIDL_COMMON_APPDATA, (root / "data").string() },
        { CSIDL_PERSONAL, (root / "docs").string() },
        { CSIDL_DESKTOPDIRECTORY, (root / "home/Desktop").string() },
        { CSIDL_PROFILE, (root / "home").string() },
    };
    for (const Case& c : cases) {
        // Creation is asked for because most of these folders do not exist yet; the next check
        // relies on it.
        EXPECT_EQ(Get(c.csidl, TRUE), Form(c.folder)) << "CSIDL " << c.csidl;
        EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.folder;
    }
}

TEST_F(SpecialFolders, FolderPathResultsAndErrors)
{
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    char buf[MAX_PATH];
    // The order of these three calls matters. The folder is missing at first, so its path is given
    // with S_FALSE; the create flag then makes it, and the same plain request returns S_OK.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf), S_FALSE);
    EXPECT_EQ(std::string(buf), Win("data"));
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buf), S_OK);
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, 0, buf), E_INVALIDARG);
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buf, 0x7F, TRUE));

    // A folder longer than MAX_PATH is refused, never written past the buffer.
    setenv("XDG_DATA_HOME", ("/" + std::string(300, 'x')).c_str(), 1);
    // The Windows form has 303 characters ("C:", a separator and 300 letters), over the 260 of
    // MAX_PATH.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buf), E_FAIL);
}

// ---- every path the layer hands out is a Windows path ----

// Each case asks the layer for a path and says which Linux file or folder it
// must name; the file layer must reach that same place through it.
struct HandedOutCase {
    // Names the generated test, and is also compared in the test body to pick out the command line
    // case.
    const char* name;
    std::string (*ask)(); // the path as the program receives it
    std::string (*place)(); // what it names
    // The word "exe" is replaced by the running program's file name; any other marker is a file
    // the test writes into the folder itself.
    const char* marker; // for a folder: a file known to be in it, null for a file
};

// Calls with a buffer size and a buffer, and accepts a length strictly between zero and that size.
// Zero means failure, and a length of the size or more means the path did not fit; both become
// "failed", which matches no expected path.
std::string Ask(DWORD (*call)(DWORD, LPSTR))
{
    char buf[4096] {};
    const DWORD n = call(sizeof buf, buf);
    return n > 0 && n < sizeof buf ? std::string(buf) : std::string("failed");
}

// Returns an empty string when getcwd fails, which the path test rejects before comparing.
std::string CurrentLinux()
{
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}

// An empty TMPDIR counts as unset.
std::string TempLinux()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Entries hold functions rather than strings, so paths are asked for when a test runs, not when
// the table is built. Small lambdas reorder the arguments of calls that do not take the size
// first.
const HandedOutCase kHandedOut[] = {
    { "ModuleFileName",
        [] { return Ask([](DWORD size, LPSTR buf) { return GetModuleFileNameA(nullptr, buf, size); }); }, ExePath,
        nullptr },
    { "SystemDirectory",
        [] { return Ask([](DWORD size, LPSTR buf) { return DWORD(GetSystemDirectoryA(buf, size)); }); }, ExeFolder,
        "exe" },
    { "WindowsDirectory",
        [] { return Ask([](DWORD size, LPSTR buf) { return DWORD(GetWindowsDirectoryA(buf, size)); }); }, ExeFolder,
        "exe" },
    { "CurrentDirectory", [] { return Ask(GetCurrentDirectoryA); }, CurrentLinux, "handed-out.txt" },
    { "TempPath", [] { return Ask(GetTempPathA); }, TempLinux, "handed-out.txt" },
    { "FullPathName",
        [] {
            return Ask([](DWORD size, LPSTR buf) { return GetFullPathNameA("handed-out.txt", size, buf, nullptr); });
        },
        [] { return CurrentLinux() + "/handed-out.txt"; }, nullptr },
    { "MyPictures",
        [] {
            // HandedOutPath sets no environment, so XDG_PICTURES_DIR must already be set for the
            // run. The create flag makes a missing folder, so that S_OK can be demanded.
            char buf[MAX_PATH] {};
            return SHGetFolderPathA(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr, 0, buf) == S_OK
                ? std::string(buf)
                : std::string("failed");
        },
        [] { return std::string(std::getenv("XDG_PICTURES_DIR")); }, "handed-out.txt" },
    { "TempFileName",
        [] {
            char folder[MAX_PATH] {}, name[MAX_PATH] {};
            GetTempPathA(sizeof folder, folder);
            // A nonzero number fixes the name as "hnd2345.TMP" and creates no file.
            return GetTempFileNameA(folder, "hnd", 0x2345, name) ? std::string(name) : std::string("failed");
        },
        [] { return TempLinux() + "/hnd2345.TMP"; }, nullptr },
    { "CommandLineProgram",
        [] {
            // The program name is the first element of the command line.
            int count = 0;
            LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
            std::string program;
            if (args && count > 0)
                for (const wchar_t* p = args[0]; *p; ++p)
                    program += char(*p);
            // The array and its strings are one allocation, so a single LocalFree releases them
            // after the name has been copied out.
            LocalFree(args);
            return program;
        },
        ExePath, nullptr },
};

class HandedOutPath : public ::testing::TestWithParam<HandedOutCase> {
protected:
    // Removes the marker from each folder a case may have written to, whichever case ran; the
    // error code absorbs files that are not there.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove(CurrentLinux() + "/handed-out.txt", ignored);
        std::filesystem::remove(TempLinux() + "/handed-out.txt", ignored);
        std::filesystem::remove(TempLinux() + "/hnd2345.TMP", ignored);
        if (const char* pictures = std::getenv("XDG_PICTURES_DIR"))
            std::filesystem::remove(std::string(pictures) + "/handed-out.txt", ignored);
    }
};

TEST_P(HandedOutPath, IsTheWindowsFormAndLeadsBackToTheSamePlace)
{
    const HandedOutCase& c = GetParam();
    const std::string place = c.place();
    ASSERT_FALSE(place.empty());
    ASSERT_EQ(place[0], '/') << "the test needs an absolute Linux path";
    // The expected path is absolute, so a program started by a relative name has a command line
    // that cannot match it.
    if (std::string(c.name) == "CommandLineProgram" && ::testing::internal::GetArgvs()[0][0] != '/')
        GTEST_SKIP() << "started by a relative name";
    const std::string path = c.ask();
    std::string trimmed = place;
    // Both sides lose one trailing separator before they are compared, so "/tmp/" and "/tmp" count
    // as the same place. The root is kept whole here, as is "C:\" below, by the length checks.
    if (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::string expected = WindowsForm(trimmed);
    std::string got = path;
    if (got.size() > 3 && got.back() == '\\')
        got.pop_back(); // a folder path may end in its separator
    EXPECT_EQ(got, expected);
    EXPECT_EQ(path.find('/'), std::string::npos) << path;
    EXPECT_EQ(path.rfind("C:\\", 0), 0u) << path;

    // Through the file layer back to the same place.
    if (!c.marker) {
        const std::string folderOfIt = path.substr(0, path.find_last_of('\\'));
        EXPECT_TRUE(GetFileAttributesA(folderOfIt.c_str()) & FILE_ATTRIBUTE_DIRECTORY) << folderOfIt;
        // The full path and temporary name cases may name files that were never made, so the file
        // itself is looked up if Linux finds it.
        if (std::filesystem::exists(place)) {
            EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
        }
        return;
    }
    std::string marker = c.marker;
    if (marker == "exe")
        marker = ExePath().substr(ExePath().find_last_of('/') + 1);
    else
        std::ofstream(trimmed + "/" + marker) << "here";
    // Built from the text the layer returned, so the look-ups below test that path and not the
    // expected one.
    const std::string inside = got + "\\" + marker;
    EXPECT_NE(GetFileAttributesA(inside.c_str()), INVALID_FILE_ATTRIBUTES) << inside;
    WIN32_FIND_DATAA found {};
    HANDLE search = FindFirstFileA(inside.c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << inside;
    // A search reports the bare file name without its folder.
    EXPECT_EQ(std::string(found.cFileName), marker);
    FindClose(search);
}

INSTANTIATE_TEST_SUITE_P(Calls, HandedOutPath, ::testing::ValuesIn(kHandedOut),
    [](const ::testing::TestParamInfo<HandedOutCase>& info) { return std::string(info.param.name); });

// Moves to the program's folder and back using nothing but paths the layer returned, with getcwd
// confirming the move in between.
TEST(CurrentDirectory, TheWindowsFormOfTheCurrentFolderGoesBackIn)
{
    char before[MAX_PATH] {};
    ASSERT_GT(GetCurrentDirectoryA(sizeof before, before), 0u);
    char system[MAX_PATH] {};
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(system));
    EXPECT_EQ(CurrentLinux(), ExeFolder());
    // The current folder belongs to the whole process, so later tests that use relative names
    // depend on this return.
    ASSERT_TRUE(SetCurrentDirectoryA(before));
    char after[MAX_PATH] {};
    GetCurrentDirectoryA(sizeof after, after);
    EXPECT_STREQ(after, before);
}

} // namespace
