// The command line, the search for the player and its start, the interface
// language and the play list.
#include "CommandLine.h"
#include "PlayerLauncher.h"
#include "PlaylistDlg.h"
#include "ShellConstants.h"
#include "ShellTexts.h"
#include "ShellTestSupport.h"

#include "Engine/Localization.h"
#include "Engine/Log.h"
#include "Engine/Playlist.h"
#include "Engine/Storage.h"
#include "Engine/WinHelpers.h"

#include "kernel/files_internal.h"
#include "user/test_hooks.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

// ---- command line ----

struct CommandLineCase {
    const char* name;
    const char* text;
    ScreenSaverMode mode;
    DWORD window;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> { };

TEST_P(CommandLineTest, GivesModeAndWindow)
{
    const auto& c = GetParam();
    const ScreenSaverCommandLine parsed = ParseScreenSaverCommandLine(c.text);
    EXPECT_EQ(parsed.mode, c.mode) << c.text;
    EXPECT_EQ(parsed.window, c.window) << c.text;
}

const CommandLineCase CommandLineCases[] = {
    { "ProgramOnly", "saver.scr", ScreenSaverModeSettings, 0 },
    { "Empty", "", ScreenSaverModeSettings, 0 },
    { "BlanksOnly", "saver.scr    ", ScreenSaverModeSettings, 0 },
    { "NoSwitch", "saver.scr hello 1234", ScreenSaverModeSettings, 0 },
    { "RunSlash", "saver.scr /s", ScreenSaverModeRun, 0 },
    { "RunUpper", "saver.scr /S", ScreenSaverModeRun, 0 },
    { "RunHyphen", "saver.scr -s", ScreenSaverModeRun, 0 },
    { "UnknownLetter", "saver.scr /x", ScreenSaverModeRun, 0 },
    { "SlashAtEnd", "saver.scr /", ScreenSaverModeRun, 0 },
    { "Digit", "saver.scr /5", ScreenSaverModeRun, 0 },
    { "PreviewWithWindow", "saver.scr /p 66052", ScreenSaverModePreview, 66052 },
    { "PreviewAlone", "saver.scr /p", ScreenSaverModePreview, 0 },
    { "SettingsColon", "saver.scr /c:1234", ScreenSaverModeSettings, 1234 },
    { "SettingsBlank", "saver.scr /c 1234", ScreenSaverModeSettings, 1234 },
    { "SettingsHyphenUpper", "saver.scr -C1234", ScreenSaverModeSettings, 1234 },
    { "SettingsLetterBetween", "saver.scr /cx1234", ScreenSaverModeSettings, 1234 },
    { "Password", "saver.scr /a 1234", ScreenSaverModePassword, 1234 },
    { "PreviewLargestHandle", "saver.scr /p 4294967295", ScreenSaverModePreview, 4294967295u },
    { "PreviewPastHandleNamesNone", "saver.scr /p 4294968348", ScreenSaverModePreview, 0 },
    { "SettingsPastLongNamesNone", "saver.scr /c:99999999999999999999999999", ScreenSaverModeSettings, 0 },
    { "PreviewLeadingZeros", "saver.scr /p 000000000000000000000066052", ScreenSaverModePreview, 66052 },
    { "NoneIgnoresDigits", "saver.scr /t 99", ScreenSaverModeNone, 0 },
    { "QuotedPathWithHyphen", "\"/opt/my-saver/saver.scr\" /c", ScreenSaverModeSettings, 0 },
    { "QuotedPathWithBlankAndSlash", "\"C:\\Program Files/x y\\saver.scr\" /s", ScreenSaverModeRun, 0 },
    { "UnquotedPathWithBlankTakesHyphen", "C:\\my saver-x\\saver.scr /c", ScreenSaverModeRun, 0 },
};

INSTANTIATE_TEST_SUITE_P(Switches, CommandLineTest, ::testing::ValuesIn(CommandLineCases),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// ---- the player's places ----

const std::string InstallKey = std::string(SHELL_UNINSTALL_KEY) + SHELL_PRODUCT_NAME + "_is1";
const std::string WallpaperKey = std::string(SHELL_UNINSTALL_KEY) + SHELL_PRODUCT_NAME + " and Animated Wallpaper_is1";

// The working folder as the program sees it (the Windows form).
static std::string CurrentFolder()
{
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    return folder;
}

class PlayerPlacesTest : public ShellSandbox {
protected:
    void SetValue(const std::string& key, const char* name, const std::string& folder)
    {
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, folder, true), S_OK);
    }
    void MakeFolder(const std::string& name) { std::filesystem::create_directories(Path(name)); }
    void MakePlayer(const std::string& folder, const std::string& script = "#!/bin/sh\nexit 0\n")
    {
        std::filesystem::create_directories(Path(folder));
        const std::string file = Path(folder) + "/" SHELL_PLAYER_FILE_NAME;
        std::ofstream(file) << script;
        chmod(file.c_str(), 0755);
    }
};

TEST_F(PlayerPlacesTest, CandidatesComeInTheirOrderAndSkipMissingValues)
{
    struct Case {
        bool appPath, install, wallpaper;
    };
    for (const Case c : { Case { false, false, false }, Case { true, false, true }, Case { true, true, true } }) {
        SCOPED_TRACE(testing::Message() << c.appPath << c.install << c.wallpaper);
        std::error_code ignored;
        std::filesystem::remove_all(Path("registry"), ignored);
        if (c.appPath)
            SetValue(SHELL_PRODUCT_KEY, "AppPath", "/app");
        if (c.install)
            SetValue(InstallKey, "InstallLocation", "/install");
        if (c.wallpaper)
            SetValue(WallpaperKey, "InstallLocation", "/wallpaper");
        const auto candidates = InstalledFileCandidates("p");
        std::vector<std::string> middle;
        if (c.appPath)
            middle.push_back("/app\\p");
        if (c.install)
            middle.push_back("/install\\p");
        if (c.wallpaper)
            middle.push_back("/wallpaper\\p");
        char module[261] = {};
        GetModuleFileNameA(nullptr, module, sizeof module);
        ASSERT_GE(candidates.size(), middle.size() + 1);
        EXPECT_EQ(candidates.front(), GetDirectoryOfPath(module) + "p");
        EXPECT_EQ(
            std::vector<std::string>(candidates.begin() + 1, candidates.begin() + 1 + long(middle.size())), middle);
        for (const std::string& candidate : candidates)
            EXPECT_NE(GetDirectoryOfPath(candidate), CurrentFolder() + "\\") << candidate;
    }
}

TEST_F(PlayerPlacesTest, InstallLocationFindsThePlayerWhileAppPathStaysTheWorkingFolder)
{
    MakeFolder("app");
    MakePlayer("install");
    SetValue(SHELL_PRODUCT_KEY, "AppPath", Path("app"));
    SetValue(InstallKey, "InstallLocation", Path("install"));
    const std::string found = FindInstalledFile(SHELL_PLAYER_FILE_NAME);
    EXPECT_EQ(found, Path("install") + "\\" SHELL_PLAYER_FILE_NAME);
    EXPECT_EQ(PlayerWorkingFolder(found), Path("app"));
}

// The working folder is wherever the shell was started from, among files
// from outside: a player placed there is never found.
TEST_F(PlayerPlacesTest, APlayerInTheWorkingFolderIsNeverFound)
{
    MakePlayer("work");
    EXPECT_EQ(FindInstalledFile(SHELL_PLAYER_FILE_NAME), "");
    // Without the registry values, found beside the program alone.
    EXPECT_EQ(PlayerWorkingFolder(Path("install") + "\\" SHELL_PLAYER_FILE_NAME), Path("install") + "\\");
}

// A working folder too long for the look-up's buffer is left out rather than
// taken as empty, which looked for the player at the root of the disk.
TEST_F(PlayerPlacesTest, AWorkingFolderTooLongToTellIsNotAPlace)
{
    std::filesystem::path deep = Path("work");
    while (deep.string().size() < 2100)
        deep /= std::string(200, 'd');
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    const auto candidates = InstalledFileCandidates("p");
    ASSERT_FALSE(candidates.empty());
    for (const std::string& candidate : candidates) {
        EXPECT_NE(candidate, "\\p");
        EXPECT_EQ(candidate.find(std::string(200, 'd')), std::string::npos) << candidate;
    }
}

// A program whose path is longer than the buffer the path was first asked
// into still looks for the player beside itself, not in a folder above. The
// test runs again from a copy of its program placed at such a path; that run
// writes the places it looks at into the file the variable names.
TEST_F(PlayerPlacesTest, AProgramAtALongPathLooksBesideItself)
{
    if (const char* report = std::getenv("AEROLUME_SHELL_PLACES_REPORT")) {
        std::ofstream out(report);
        for (const std::string& candidate : InstalledFileCandidates("p"))
            out << candidate << "\n";
        return;
    }
    std::filesystem::path deep = Path("install");
    while (deep.string().size() < 400)
        deep /= std::string(60, 'd');
    std::filesystem::create_directories(deep);
    const std::filesystem::path copy = deep / "shell_unit_tests";
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::error_code linked;
    std::filesystem::create_hard_link(self, copy, linked);
    if (linked)
        std::filesystem::copy_file(self, copy);
    const std::string report = Path("places.txt");
    const std::string command = "AEROLUME_SHELL_PLACES_REPORT='" + report + "' '" + copy.string()
        + "' --gtest_filter=PlayerPlacesTest.AProgramAtALongPathLooksBesideItself >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(report);
    std::string first;
    ASSERT_TRUE(std::getline(in, first)) << "no places written";
    std::string expected = "C:" + deep.string() + "/p";
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(first, expected);
}

TEST(DirectoryOfPath, KeepsTheLastSeparator)
{
    EXPECT_EQ(GetDirectoryOfPath("C:\\a\\b.exe"), "C:\\a\\");
    EXPECT_EQ(GetDirectoryOfPath("/a/b"), "/a/");
    EXPECT_EQ(GetDirectoryOfPath("b.exe"), "");
}

// ---- the run mode ----

class RunModeTest : public PlayerPlacesTest {
protected:
    void SetUp() override
    {
        PlayerPlacesTest::SetUp();
        platform::user::testing::SetMessageBoxAnswer(
            [this](HWND owner, const std::string& text, const std::string& caption, UINT type) {
                m_Boxes.push_back({ owner, text, caption, type });
                return IDOK;
            });
    }
    void TearDown() override
    {
        platform::user::testing::SetMessageBoxAnswer(nullptr);
        PlayerPlacesTest::TearDown();
    }
    struct Box {
        HWND owner;
        std::string text, caption;
        UINT type;
    };
    std::vector<Box> m_Boxes;
};

TEST_F(RunModeTest, StartsThePlayerInItsFolderAndWaits)
{
    // A folder with blanks: the path reaches the player whole, as its only
    // argument, without a shell.
    MakePlayer(
        "install dir", "#!/bin/sh\nsleep 0.2\npwd > \"$(dirname \"$0\")/ran\"\necho $# >> \"$(dirname \"$0\")/ran\"\n");
    SetValue(InstallKey, "InstallLocation", Path("install dir"));
    EXPECT_EQ(RunScreenSaver(), 0);
    std::ifstream ran(Path("install dir/ran"));
    std::string folder, arguments;
    std::getline(ran, folder);
    std::getline(ran, arguments);
    EXPECT_EQ(folder, Path("install dir"));
    EXPECT_EQ(arguments, "0");
    EXPECT_TRUE(m_Boxes.empty());
}

TEST_F(RunModeTest, MissingPlayerShowsTheMessageAndFails)
{
    // One in the working folder is not the installed player.
    MakePlayer("work", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
    EXPECT_EQ(RunScreenSaver(), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("work/ran")));
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(m_Boxes[0].owner, nullptr);
    EXPECT_EQ(m_Boxes[0].text, "Can't find the main file! Please reinstall screensaver.");
    EXPECT_EQ(m_Boxes[0].caption, "Error!");
    EXPECT_EQ(m_Boxes[0].type, UINT(MB_ICONERROR));
}

TEST_F(RunModeTest, AFolderOfThePlayersNameFailsToStartWithTheErrorCode)
{
    MakeFolder("install/" SHELL_PLAYER_FILE_NAME);
    SetValue(InstallKey, "InstallLocation", Path("install"));
    EXPECT_EQ(RunScreenSaver(), 1);
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(m_Boxes[0].text.rfind("Can't start the screensaver! Error code: ", 0), 0u) << m_Boxes[0].text;
    EXPECT_EQ(m_Boxes[0].text.find("%u"), std::string::npos);
    EXPECT_EQ(m_Boxes[0].caption, "Error!");
}

// ---- interface language ----

class LanguageTest : public ShellSandbox { };

TEST_F(LanguageTest, TheLanguageValueChoosesTheTag)
{
    struct Case {
        const char* stored;
        const char* tag;
    };
    const Case cases[] = { { nullptr, "en" }, { "3: de", "de" }, { "3: fr", "fr" }, { "3: ru", "ru" }, { "de", "en" },
        { "3: es", "en" }, { "3: de ", "en" }, { "2: 1", "en" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored) {
            ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "Language", c.stored, true), S_OK);
        }
        EXPECT_EQ(GetUILanguage(), c.tag);
    }
}

TEST_F(LanguageTest, TextsComeInTheLanguagesCodePage)
{
    struct Case {
        const char* tag;
        const char* key;
        std::wstring expected;
    };
    const Case cases[] = {
        { "fr", "Gamma control: %.2f", L"Contr\u00f4le gamma : %.2f" },
        { "de", "Add...", L"Hinzuf\u00fcgen..." },
        { "ru", "Cancel", L"\u041e\u0442\u043c\u0435\u043d\u0430" },
        { "ru", "No such text", L"No such text" },
    };
    // The program carries the table as a resource; the test reads the file.
    std::ifstream file(SHELL_LANGUAGES_FILE, std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(g_Localization.LoadFromText(table));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(g_Localization.SelectLanguage(c.tag));
        ASSERT_TRUE(g_Localization.SelectTextBlock("Screensaver Settings Dialog"));
        const std::string text = Translate(c.key);
        EXPECT_EQ(ToWide(text), c.expected);
    }
    g_Localization.SelectLanguage("en");
}

// ---- play list ----

class PlaylistTest : public ShellSandbox {
protected:
    std::string Touch(const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream(Path(name)) << "x";
        return Path(name);
    }
};

std::string TextOf(const CPlaylist& list)
{
    std::string text;
    list.ToText(text);
    return text;
}

// The dialog keeps its list in the player's class: what the dialog shows
// from PlayList is what the player plays.
TEST_F(PlaylistTest, TextRoundTripKeepsExistingFilesInOrder)
{
    const std::string a = Touch("music/a.mp3");
    const std::string b = Touch("music/b b.ogg");
    CPlaylist list;
    // A line ended by CR LF names no file: the player reads it so too.
    EXPECT_TRUE(list.Parse("", a + "\n#comment\n\n" + Path("music/missing.mp3") + "\n" + b + "\n" + a + "\r\n"));
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(TextOf(list), a + "\n" + b + "\n");
    CPlaylist again;
    again.Parse("", TextOf(list));
    EXPECT_EQ(TextOf(again), TextOf(list));
    again.Remove(0);
    EXPECT_EQ(TextOf(again), b + "\n");
    again.Remove(5);
    again.Remove(-1);
    EXPECT_EQ(again.GetCount(), 1);
    EXPECT_EQ(again.GetItem(1), "");
    CPlaylist empty;
    EXPECT_EQ(TextOf(empty), "");
}

TEST_F(PlaylistTest, JunkTextAddsNothing)
{
    std::string junk(3000, '\xff');
    junk[100] = '\0';
    junk[200] = '\n';
    CPlaylist list;
    EXPECT_FALSE(list.Parse("", junk));
    EXPECT_EQ(list.GetCount(), 0);
}

// List files as editors save them, imported through the dialog: every line
// end, a byte-order mark, and the line limit, which ends the reading with a
// log line naming the list.
TEST_F(PlaylistTest, ListFilesImportWithEveryLineEndAndTheLineLimit)
{
    const std::string a = Touch("lists/songs/a.mp3");
    const std::string b = Touch("lists/b.wav");
    // A file whose full name is 2022 characters long, in folders of 200.
    std::string longName = Path("lists/");
    while (2022 - longName.size() > 200)
        longName += std::string(199, 'd') + "/";
    longName += std::string(2022 - longName.size(), 'n');
    std::filesystem::create_directories(std::filesystem::path(longName).parent_path());
    std::ofstream(longName) << "x";
    ASSERT_TRUE(std::filesystem::exists(longName));
    // Read in pieces, the tail of this line would name b.wav.
    const std::string tooLong = std::string(2023, 'x') + "b.wav";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
        bool logged;
    } cases[] = {
        { "LF", "songs/a.mp3\n" + b + "\n", { a, b }, false },
        { "CR only", "songs/a.mp3\r" + b + "\r", { a, b }, false },
        { "CR LF with a byte-order mark", "\xEF\xBB\xBF" + a + "\r\nb.wav\r\n", { a, b }, false },
        { "byte-order mark, CR only, no last end", "\xEF\xBB\xBFsongs/a.mp3\rb.wav", { a, b }, false },
        { "2022 characters with CR LF", longName + "\r\n" + a + "\r\n", { longName, a }, false },
        { "2022 characters with CR", "\xEF\xBB\xBF" + longName + "\r" + a, { longName, a }, false },
        { "a longer line ends the reading", a + "\r\n" + tooLong + "\r\n" + b + "\r\n", { a }, true },
        { "a longer first line", tooLong + "\r" + b + "\r", {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(Path("lists/import.m3u"), std::ios::binary) << c.text;
        const size_t logStart = g_Log.GetText().size();
        CPlaylistDlg dialog(SHELL_PRODUCT_NAME);
        dialog.AddPlaylistFile(Path("lists/import.m3u"));
        std::vector<std::string> entries;
        for (int i = 0; i < dialog.GetPlaylist().GetCount(); ++i)
            entries.push_back(dialog.GetPlaylist().GetItem(i));
        EXPECT_EQ(entries, c.entries);
        const std::string log = g_Log.GetText().substr(logStart);
        EXPECT_EQ(log.find(Path("lists/import.m3u")) != std::string::npos, c.logged) << log;
    }
}

TEST_F(PlaylistTest, ListFilesEndingInLowerCaseM3uAreOpened)
{
    const std::string a = Touch("lists/songs/a.mp3");
    const std::string b = Touch("lists/b.wav");
    std::ofstream(Path("lists/mine.m3u")) << "#EXTM3U\nsongs/a.mp3\nmissing.mp3\n" << b << "\n";
    const std::string upper = Touch("lists/OTHER.M3U");
    const std::string pls = Touch("lists/x.pls");

    CPlaylistDlg dialog(SHELL_PRODUCT_NAME);
    dialog.AddPlaylistFile(Path("lists/mine.m3u"));
    dialog.AddPlaylistFile(upper);
    dialog.AddPlaylistFile(pls);
    dialog.AddPlaylistFile(Path("lists/none.m3u"));
    EXPECT_EQ(TextOf(dialog.GetPlaylist()), Path("lists/") + "songs/a.mp3\n" + b + "\n" + upper + "\n" + pls + "\n");
}

TEST_F(PlaylistTest, SeveralChosenFilesJoinTheirFolder)
{
    const char chosen[] = "/music\0one.mp3\0two.ogg\0three.wav\0";
    CPlaylistDlg dialog(SHELL_PRODUCT_NAME);
    dialog.AddChosenFiles(chosen, 7);
    EXPECT_EQ(TextOf(dialog.GetPlaylist()), "/music\\one.mp3\n/music\\two.ogg\n/music\\three.wav\n");

    CPlaylistDlg single(SHELL_PRODUCT_NAME);
    single.AddChosenFiles("/music/one.mp3", 7);
    EXPECT_EQ(TextOf(single.GetPlaylist()), "/music/one.mp3\n");
}

// The stored list holds a name a line: a Linux file whose name holds a line
// end would come back as other names (here the one after it in the folder
// and one of the player's working folder). It is left out, named in the log,
// and the files chosen with it stay.
TEST_F(PlaylistTest, ChosenNamesWithALineEndAreLeftOutWithALogLine)
{
    const std::string kept = Touch("music/kept.mp3");
    const std::string split = Touch("music/a\nb.mp3");
    Touch("music/a");
    Touch("work/b.mp3");
    const std::string folder = Path("music");
    const std::string chosen = folder + '\0' + "a\nb.mp3" + '\0' + "kept.mp3" + '\0' + '\0';
    const size_t logStart = g_Log.GetText().size();
    CPlaylistDlg dialog(SHELL_PRODUCT_NAME);
    dialog.AddChosenFiles(chosen.c_str(), WORD(folder.size() + 1));
    dialog.AddChosenFiles(split.c_str(), WORD(folder.size() + 1));
    const std::string stored = TextOf(dialog.GetPlaylist());
    EXPECT_EQ(stored, folder + "\\kept.mp3\n");
    CPlaylist read;
    read.Parse("", stored);
    ASSERT_EQ(read.GetCount(), 1);
    EXPECT_EQ(read.GetItem(0), folder + "\\kept.mp3");
    const std::string log = g_Log.GetText().substr(logStart);
    // Named on one line of the log, its line end written as "\n".
    EXPECT_NE(log.find(folder + "\\a\\nb.mp3"), std::string::npos) << log;
    EXPECT_NE(log.find(folder + "/a\\nb.mp3"), std::string::npos) << log;
}

// A carriage return is no line end of the stored list: a name holding one,
// or ending in one, comes back through the registry as the file it names,
// and the player reading the list finds that file, not the name's pieces.
TEST_F(PlaylistTest, ChosenNamesWithACarriageReturnComeBackAsThemselves)
{
    const std::string inside = Touch("music/c\rd.mp3");
    const std::string last = Touch("music/e.mp3\r");
    Touch("music/c");
    Touch("music/d.mp3");
    Touch("music/e.mp3");
    const std::string folder = Path("music");
    const std::string chosen = folder + '\0' + "c\rd.mp3" + '\0' + "e.mp3\r" + '\0' + '\0';
    CPlaylistDlg dialog(SHELL_PRODUCT_NAME);
    dialog.AddChosenFiles(chosen.c_str(), WORD(folder.size() + 1));
    const std::string text = TextOf(dialog.GetPlaylist());
    ASSERT_EQ(text, folder + "\\c\rd.mp3\n" + folder + "\\e.mp3\r\n");
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "PlayList", text, true), S_OK);
    std::string stored;
    ASSERT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "PlayList", stored, true), S_OK);
    EXPECT_EQ(stored, text);
    CPlaylist read;
    read.Parse("", stored);
    ASSERT_EQ(read.GetCount(), 2);
    EXPECT_EQ(read.GetItem(0), folder + "\\c\rd.mp3");
    EXPECT_EQ(read.GetItem(1), folder + "\\e.mp3\r");
}

// A list file brings at most a list's names, each kept joined to the list's
// folder; the dialog holds no more than that in all, whatever number of
// lists is chosen together (a music folder's files, all chosen). The list
// that finds it full is named in the log, and the files chosen after it are
// not added.
TEST_F(PlaylistTest, ListsChosenTogetherHoldNoMoreNamesThanOneList)
{
    const std::string folder = Path(std::string(150, 'm'));
    std::filesystem::create_directories(folder);
    std::string text;
    for (size_t i = 0; i < CPlaylist::kMaxNames; ++i)
        text += "a\n";
    constexpr int kLists = 8;
    std::string chosen = folder + '\0';
    for (int k = 0; k < kLists; ++k) {
        const std::string name = "list" + std::to_string(k) + ".m3u";
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
        chosen += name + '\0';
    }
    Touch(std::string(150, 'm') + "/later.mp3");
    chosen += std::string("later.mp3") + '\0' + '\0';
    const size_t logStart = g_Log.GetText().size();
    CPlaylistDlg dialog(SHELL_PRODUCT_NAME);
    dialog.AddChosenFiles(chosen.c_str(), WORD(folder.size() + 1));
    const CPlaylist& list = dialog.GetPlaylist();
    size_t characters = 0;
    for (int i = 0; i < list.GetCount(); ++i)
        characters += list.GetItem(i).size();
    EXPECT_EQ(size_t(list.GetCount()), CPlaylist::kMaxNames);
    EXPECT_LE(characters, CPlaylist::kMaxNameCharacters);
    EXPECT_EQ(list.GetItem(list.GetCount() - 1), folder + "\\a");
    const std::string log = g_Log.GetText().substr(logStart);
    EXPECT_NE(log.find(folder + "\\list1.m3u from "), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("list2.m3u"), std::string::npos) << log.substr(0, 2000);

    // Lists of long names stop where the next name would pass the
    // characters' bound.
    CPlaylistDlg longer(SHELL_PRODUCT_NAME);
    const std::string longName = std::string(2000, 'n');
    std::string longText;
    for (int i = 0; i < 2000; ++i)
        longText += longName + "\n";
    std::ofstream(folder + "/long.m3u", std::ios::binary) << longText;
    int added = 0;
    while (added < 10 && longer.AddPlaylistFile(folder + "/long.m3u"))
        ++added;
    EXPECT_LT(added, 10);
    size_t longCharacters = 0;
    for (int i = 0; i < longer.GetPlaylist().GetCount(); ++i)
        longCharacters += longer.GetPlaylist().GetItem(i).size();
    const size_t entry = folder.size() + 1 + longName.size();
    EXPECT_LE(longCharacters, CPlaylist::kMaxNameCharacters);
    EXPECT_GT(longCharacters + entry, CPlaylist::kMaxNameCharacters);
}

// A list's names not found are looked up a bounded number of times (or for
// a bounded time), and the names after are taken as they are. Lists chosen
// together share that bound: each list bringing its own, lists of 100 names
// missing from a deep folder tree held the dialog 1.4 s each, with nothing
// added (and the chooser holds thousands of list names).
TEST_F(PlaylistTest, ListsChosenTogetherShareOneLookUpBound)
{
    constexpr int kLists = 20;
    constexpr int kNames = 100;
    const std::string folder = Path("lists");
    std::filesystem::create_directories(folder);
    std::string chosen = folder + '\0';
    for (int k = 0; k < kLists; ++k) {
        std::string text;
        for (int i = 0; i < kNames; ++i)
            text += "m" + std::to_string(k) + "_" + std::to_string(i) + ".mp3\n";
        const std::string name = "list" + std::to_string(k) + ".m3u";
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
        chosen += name + '\0';
    }
    Touch("lists/later.mp3");
    chosen += std::string("later.mp3") + '\0' + '\0';
    const size_t logStart = g_Log.GetText().size();
    const uint64_t before = platform::kernel::testing::FolderListings();
    CPlaylistDlg dialog(SHELL_PRODUCT_NAME);
    dialog.AddChosenFiles(chosen.c_str(), WORD(folder.size() + 1));
    const uint64_t listings = platform::kernel::testing::FolderListings() - before;
    // A name not found lists its folder and the working folder.
    EXPECT_LE(listings, 2 * CPlaylist::kMaxMissingNames + 8);
    const CPlaylist& list = dialog.GetPlaylist();
    const size_t missing = CPlaylist::kMaxMissingNames;
    ASSERT_EQ(size_t(list.GetCount()), size_t(kLists * kNames) - missing + 1);
    EXPECT_EQ(list.GetItem(0),
        folder + "\\m" + std::to_string(missing / kNames) + "_" + std::to_string(missing % kNames) + ".mp3");
    EXPECT_EQ(list.GetItem(list.GetCount() - 2), folder + "\\m19_99.mp3");
    EXPECT_EQ(list.GetItem(list.GetCount() - 1), folder + "\\later.mp3");
    const std::string log = g_Log.GetText().substr(logStart);
    // One line, at the name where the budget ran out.
    const std::string line = "are taken as they are and checked when they play";
    const size_t said = log.find(line);
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_NE(log.rfind("the names after m2_55.mp3 and the names of the lists read after", said), std::string::npos)
        << log;
    EXPECT_EQ(log.find(line, said + line.size()), std::string::npos) << log;

    // Chosen one at a time, each list has the whole bound again.
    CPlaylistDlg apart(SHELL_PRODUCT_NAME);
    for (int k = 0; k < 3; ++k)
        apart.AddChosenFiles((folder + "/list" + std::to_string(k) + ".m3u").c_str(), WORD(folder.size() + 1));
    EXPECT_EQ(apart.GetPlaylist().GetCount(), 0);
}

// Lists chosen together are read up to a bound in all: the chooser holds
// thousands of names, and each list of the largest size (here links to one
// file, a name and comments) took the dialog 86 ms to read. The lists past
// it are named in the log and the files chosen after them are still added.
TEST_F(PlaylistTest, ListsChosenTogetherAreReadWithinABoundInAll)
{
    constexpr int kLists = 20;
    const std::string folder = Path("lists");
    const std::string song = Touch("lists/song.mp3");
    std::string text = "song.mp3\n";
    const std::string comment = "#" + std::string(1000, 'c') + "\n";
    while (text.size() + comment.size() <= Storage::kMaxTextFileBytes)
        text += comment;
    text += std::string(Storage::kMaxTextFileBytes - text.size() - 1, '#') + "\n";
    std::ofstream(folder + "/one.m3u", std::ios::binary) << text;
    std::string chosen = folder + '\0';
    for (int k = 0; k < kLists; ++k) {
        const std::string name = "list" + std::to_string(k) + ".m3u";
        std::filesystem::create_hard_link(folder + "/one.m3u", folder + "/" + name);
        chosen += name + '\0';
    }
    Touch("lists/later.mp3");
    chosen += std::string("later.mp3") + '\0' + '\0';
    const size_t logStart = g_Log.GetText().size();
    CPlaylistDlg dialog(SHELL_PRODUCT_NAME);
    dialog.AddChosenFiles(chosen.c_str(), WORD(folder.size() + 1));
    const int read = int(CPlaylist::kMaxBytesTogether / Storage::kMaxTextFileBytes);
    std::string expected;
    for (int k = 0; k < read; ++k)
        expected += folder + "\\song.mp3\n";
    EXPECT_EQ(TextOf(dialog.GetPlaylist()), expected + folder + "\\later.mp3\n");
    const std::string log = g_Log.GetText().substr(logStart);
    for (int k = 0; k < kLists; ++k) {
        const std::string line = "list" + std::to_string(k) + ".m3u: the lists read with it took";
        EXPECT_EQ(log.find(line) != std::string::npos, k >= read) << k << "\n" << log;
    }
}

} // namespace
