// The Run key's values as the desktop's autostart entries.
#include "registry/autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using platform::registry::AutostartEntryText;
using platform::registry::AutostartFileName;

// The path carries no hive, so one string serves both HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
const char* const RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The folder is a sibling of the registry folder: with AEROLUME_REGISTRY set to /tmp/t/registry
// this gives /tmp/t/autostart. A path cannot be built from a null pointer, so SetUp asserts the
// variable before anything calls this.
fs::path AutostartFolder()
{
    return fs::path(std::getenv("AEROLUME_REGISTRY")).parent_path() / "autostart";
}

// A file that cannot be opened reads as an empty string, so a search in the result fails instead
// of the read itself.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the key if needed and stores the bytes of data without a terminator, so an empty string
// becomes a value of zero bytes. The tests look at the folder as soon as this returns, so the
// entry has to be written or removed within these calls.
LONG SetRunValue(const char* name, const std::string& data, REGSAM view = KEY_WOW64_64KEY,
    HKEY hive = HKEY_CURRENT_USER, const char* path = RunKey)
{
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(hive, path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The result is kept until the key is closed, so a failed write does not leak the handle.
    rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
    RegCloseKey(key);
    return rc;
}

class Autostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_NE(std::getenv("AEROLUME_REGISTRY"), nullptr);
        std::error_code ignored;
        // Entries and values outlive a test, so both are cleared. The error code overload keeps a
        // failed removal from throwing.
        fs::remove_all(AutostartFolder(), ignored);
        RegDeleteTreeA(HKEY_CURRENT_USER, RunKey);
        // The machine's key is cleared as well because one of the tests writes a value there.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, RunKey);
    }
};

TEST_F(Autostart, RunValueBecomesAnEntryAndAnEmptyValueRemovesIt)
{
    ASSERT_EQ(SetRunValue("QuorvexAnimatedWallpaper", "\"C:\\opt\\aerolume\\saver_player\" /w"), ERROR_SUCCESS);
    const fs::path entry = AutostartFolder() / "QuorvexAnimatedWallpaper.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = ReadFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    // The drive letter is dropped, backslashes become slashes, and each argument gets its own
    // quotes.
    EXPECT_NE(text.find("Exec=\"/opt/aerolume/saver_player\" \"/w\"\n"), std::string::npos) << text;

    ASSERT_EQ(SetRunValue("QuorvexAnimatedWallpaper", ""), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(entry)) << "an empty value is no autorun";
}

TEST_F(Autostart, DeletedValueRemovesItsEntry)
{
    ASSERT_EQ(SetRunValue("Other", "\"/usr/bin/true\""), ERROR_SUCCESS);
    ASSERT_TRUE(fs::exists(AutostartFolder() / "Other.desktop"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Other"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(fs::exists(AutostartFolder() / "Other.desktop"));
}

TEST_F(Autostart, OnlyTheUsersRunKeyStartsPrograms)
{
    ASSERT_EQ(SetRunValue("Machine", "\"/usr/bin/true\"", KEY_WOW64_64KEY, HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    ASSERT_EQ(SetRunValue("Once", "\"/usr/bin/true\"", KEY_WOW64_64KEY, HKEY_CURRENT_USER,
                  "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
        ERROR_SUCCESS);
    // SetUp removed the folder, so its absence shows that neither write made any entry, whatever
    // its name.
    EXPECT_FALSE(fs::exists(AutostartFolder())) << "nothing but HKEY_CURRENT_USER's Run key";
}

// The entry is written under a temporary name beside it and then put in
// place. Whatever another run or another program left under that name is
// removed first: a FIFO there took the entry's text (and with no reader
// would have held the program for good), a hard link gave its other file the
// entry's text, and a symbolic link stopped the entry from being written.
class AutostartLeftover : public Autostart, public ::testing::WithParamInterface<const char*> { };

TEST_P(AutostartLeftover, UnderTheTemporaryNameIsReplacedNotWrittenThrough)
{
    const std::string kind = GetParam();
    // This first write creates the folder the leftover is planted in, and an entry with the old
    // command that the second write must replace.
    ASSERT_EQ(SetRunValue("Planted", "\"/usr/bin/true\""), ERROR_SUCCESS);
    const fs::path entry = AutostartFolder() / "Planted.desktop";
    const fs::path temporary = AutostartFolder() / "Planted.desktop.tmp";
    // The target lies outside the autostart folder and carries the kind in its name, so the three
    // runs do not share it.
    const fs::path other = AutostartFolder().parent_path() / ("other-" + kind);
    std::ofstream(other) << "another file's text\n";
    int reader = -1;
    if (kind == "Fifo") {
        ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0);
        // Held open, so that a write through the FIFO arrives instead of
        // waiting for a reader.
        reader = open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    } else if (kind == "HardLink") {
        fs::create_hard_link(other, temporary);
    } else {
        fs::create_symlink(other, temporary);
    }

    EXPECT_EQ(SetRunValue("Planted", "\"/usr/bin/false\""), ERROR_SUCCESS);
    if (reader >= 0) {
        char buffer[256];
        // With no writer left, read returns 0. A positive count would be bytes of the entry.
        EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "the entry went into the FIFO";
        close(reader);
    }
    EXPECT_EQ(ReadFile(other), "another file's text\n");
    // symlink_status does not follow links, so a symbolic link put in the entry's place would fail
    // here.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    EXPECT_NE(ReadFile(entry).find("Exec=\"/usr/bin/false\"\n"), std::string::npos) << ReadFile(entry);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AutostartLeftover, ::testing::Values("Fifo", "HardLink", "SymbolicLink"));

struct EntryCase {
    const char* name;
    const char* commandLine;
    // The expected text after "Exec=", up to the end of the line.
    const char* exec;
};

class AutostartEntries : public ::testing::TestWithParam<EntryCase> { };

TEST_P(AutostartEntries, ExecKeepsEachArgumentWhole)
{
    const EntryCase& c = GetParam();
    const std::string text = AutostartEntryText("Value", c.commandLine);
    // The newlines on both sides tie the match to one whole line, so extra arguments or a longer
    // key name cannot pass.
    const std::string want = std::string("\nExec=") + c.exec + "\n";
    EXPECT_NE(text.find(want), std::string::npos) << text;
}

// A dollar sign, backquote or quote ends up behind two backslashes: one quotes the character
// inside the argument, and the desktop file's own string escaping doubles it. A percent sign is
// doubled because a single one starts a field code, so 100% becomes 100%%.
const EntryCase entryCases[] = {
    { "QuotedProgramWithSwitch", "\"C:\\opt\\saver_player\" /w", "\"/opt/saver_player\" \"/w\"" },
    { "BlanksInThePath", "\"C:\\my programs\\saver player\" /w", "\"/my programs/saver player\" \"/w\"" },
    { "ReservedCharacters", "\"C:\\a$b\\c`d\" 100%", "\"/a\\\\$b/c\\\\`d\" \"100%%\"" },
    { "QuoteInAnArgument", "\"C:\\p\" \"say \\\"hi\\\"\"", "\"/p\" \"say \\\\\"hi\\\\\"\"" },
};

INSTANTIATE_TEST_SUITE_P(Cases, AutostartEntries, ::testing::ValuesIn(entryCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutostartNames, FileNamesStayInTheFolder)
{
    EXPECT_EQ(AutostartFileName("QuorvexAnimatedWallpaper"), "QuorvexAnimatedWallpaper.desktop");
    // Slashes turn into underscores and a leading dot gets one in front, so the name can neither
    // climb out of the folder nor be hidden.
    EXPECT_EQ(AutostartFileName("../../evil"), "_.._.._evil.desktop");
    EXPECT_EQ(AutostartFileName(""), "_.desktop");
    EXPECT_EQ(AutostartFileName("a/b c"), "a_b_c.desktop");
}

} // namespace
