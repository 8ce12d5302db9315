#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include <string>

#include "files_fixture.h"

namespace {

std::string ExePath()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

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
    EXPECT_EQ(std::string(buf), "/logs/Aerolume.log");
    EXPECT_EQ(n, 18u);
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, "Aerolume.log");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    n = GetFullPathNameA("sub\\.\\f.txt", MAX_PATH, buf, nullptr);
    EXPECT_EQ(std::string(buf), std::string(cwd) + "/sub/f.txt");

    // A folder path has no file part.
    GetFullPathNameA("C:\\dumps\\", MAX_PATH, buf, &part);
    EXPECT_EQ(std::string(buf), "/dumps/");
    EXPECT_EQ(part, nullptr);

    // Too small: the size needed, terminator included; the buffer untouched.
    char small[4] = { 'x', 'x', 'x', 'x' };
    EXPECT_EQ(GetFullPathNameA("C:\\abcdef", sizeof small, small, nullptr), 8u);
    EXPECT_EQ(small[0], 'x');
}

TEST(ModuleFileName, OwnPathAndTruncation)
{
    std::string exe = ExePath();
    ASSERT_FALSE(exe.empty());
    char buf[4096];
    SetLastError(77);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), exe.size());
    EXPECT_EQ(std::string(buf), exe);
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buf, sizeof buf), exe.size());

    // Exactly the length: no room for the terminator.
    std::string small(exe.size() + 1, '#');
    SetLastError(0);
    DWORD size = static_cast<DWORD>(exe.size());
    EXPECT_EQ(GetModuleFileNameA(nullptr, small.data(), size), size);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small.c_str()), exe.substr(0, exe.size() - 1));
    EXPECT_EQ(small[exe.size()], '#');
    // One more character fits it all.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small.data(), size + 1), size);
    EXPECT_EQ(std::string(small.c_str()), exe);
}

TEST(SystemFolders, SystemAndWindowsAreTheInstallFolder)
{
    char buf[MAX_PATH];
    UINT n = GetSystemDirectoryA(buf, MAX_PATH);
    EXPECT_EQ(std::string(buf), ExeFolder());
    EXPECT_EQ(n, ExeFolder().size());
    GetWindowsDirectoryA(buf, MAX_PATH);
    EXPECT_EQ(std::string(buf), ExeFolder());
    char tiny[2];
    EXPECT_EQ(GetSystemDirectoryA(tiny, sizeof tiny), ExeFolder().size() + 1);
}

class TempFiles : public TempFolder { };

TEST_F(TempFiles, TempPathAndUniqueNames)
{
    char buf[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, buf);
    std::string expected = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    if (expected.back() != '/')
        expected += '/';
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(n, expected.size());

    char a[MAX_PATH], b[MAX_PATH];
    UINT ua = GetTempFileNameA(Win().c_str(), "dmpX", 0, a);
    UINT ub = GetTempFileNameA(Win().c_str(), "dmp", 0, b);
    ASSERT_NE(ua, 0u);
    ASSERT_NE(ub, 0u);
    EXPECT_STRNE(a, b);
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_TRUE(std::filesystem::exists(b));
    EXPECT_EQ(std::filesystem::path(a).filename().string().rfind("dmp", 0), 0u);
    EXPECT_EQ(std::filesystem::path(a).extension().string(), ".TMP");

    // A given number only forms the name.
    EXPECT_EQ(GetTempFileNameA(Win().c_str(), "pre", 0x1A2B, a), 0x1A2Bu);
    EXPECT_EQ(std::string(a), (root / "pre1A2B.TMP").string());
    EXPECT_FALSE(std::filesystem::exists(a));

    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(Win("missing").c_str(), "x", 0, a), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST(Volumes, SerialIsStableAndNamesFit)
{
    DWORD serial1 = 0, serial2 = 0, maxName = 0, flags = 0;
    char name[64], fs[64];
    ASSERT_TRUE(GetVolumeInformationA("C:\\", name, sizeof name, &serial1, &maxName, &flags, fs, sizeof fs));
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial2, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial1, serial2);
    EXPECT_NE(serial1, 0u);
    EXPECT_GT(maxName, 0u);
    EXPECT_GT(std::strlen(fs), 0u);
    char tiny[2];
    SetLastError(0);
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
    void SetUp() override
    {
        TempFolder::SetUp();
        for (const char* v : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR", "XDG_DOCUMENTS_DIR" }) {
            const char* old = std::getenv(v);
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
    std::string Get(int csidl, BOOL create)
    {
        char buf[MAX_PATH] = "unchanged";
        if (!SHGetSpecialFolderPathA(nullptr, buf, csidl, create))
            return "FALSE:" + std::string(buf);
        return buf;
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(SpecialFolders, MyPicturesFromEnvironmentThenUserDirsThenHome)
{
    std::string home = (root / "home").string();
    // Nothing configured: $HOME/Pictures, which does not exist and is not made.
    EXPECT_EQ(Get(CSIDL_MYPICTURES, FALSE), "FALSE:" + home + "/Pictures");
    EXPECT_FALSE(std::filesystem::exists(home + "/Pictures"));

    // user-dirs.dirs in the configuration folder.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    Write("config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_PICTURES_DIR=\"$HOME/Shots\"\n");
    std::filesystem::create_directories(home + "/Shots");
    EXPECT_EQ(Get(CSIDL_MYPICTURES, FALSE), home + "/Shots");

    // The environment variable wins.
    setenv("XDG_PICTURES_DIR", (root / "pics").c_str(), 1);
    EXPECT_EQ(Get(CSIDL_MYPICTURES, TRUE), (root / "pics").string());
    EXPECT_TRUE(std::filesystem::is_directory(root / "pics"));
}

TEST_F(SpecialFolders, MappingTable)
{
    setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
    struct Case {
        int csidl;
        std::string folder;
    };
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
        EXPECT_EQ(Get(c.csidl, TRUE), c.folder) << "CSIDL " << c.csidl;
        EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.folder;
    }
}

TEST_F(SpecialFolders, FolderPathResultsAndErrors)
{
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    char buf[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf), S_FALSE);
    EXPECT_EQ(std::string(buf), (root / "data").string());
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buf), S_OK);
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, 0, buf), E_INVALIDARG);
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buf, 0x7F, TRUE));

    // A folder longer than MAX_PATH is refused, never written past the buffer.
    setenv("XDG_DATA_HOME", ("/" + std::string(300, 'x')).c_str(), 1);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buf), E_FAIL);
}

} // namespace
