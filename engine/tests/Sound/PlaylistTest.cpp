// Play lists from the registry text and from list files.
#include "../support/LogCapture.h"
#include "audio_files.h"
#include "hostile_files.h"

#include <Engine/Playlist.h>

#include <kernel/files_internal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Playlists : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = audio_test::MakeTempFolder() + "/";
        audio_test::WriteFile(folder + "song.mp3", "x");
        audio_test::WriteFile(folder + "other.ogg", "x");
    }
    std::string folder;
};

TEST_F(Playlists, ParseKeepsExistingFilesInOrder)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
    } cases[] = {
        { "four lines", folder + "song.mp3\n\n# comment\n" + folder + "gone.mp3\n", { folder + "song.mp3" } },
        { "order kept", folder + "other.ogg\n" + folder + "song.mp3\n", { folder + "other.ogg", folder + "song.mp3" } },
        { "last line without newline", folder + "song.mp3", { folder + "song.mp3" } },
        { "no trimming", folder + "song.mp3\r\n" + folder + "song.mp3 \n", {} },
        { "comment naming a file", "#" + folder + "song.mp3\n", {} },
        { "binary junk", std::string("\x01\xff\x00zz\n\n\n", 8), {} },
        { "very long line", std::string(100000, 'a') + "\n" + folder + "song.mp3\n", { folder + "song.mp3" } },
        { "empty", "", {} },
    };
    for (const Case& c : cases) {
        CPlaylist list;
        EXPECT_EQ(list.Parse("", c.text), !c.entries.empty()) << c.name;
        ASSERT_EQ(list.GetCount(), int(c.entries.size())) << c.name;
        for (int i = 0; i < list.GetCount(); ++i)
            EXPECT_EQ(list.GetItem(i), c.entries[size_t(i)]) << c.name;
    }
}

TEST_F(Playlists, ParseOfAnEmptyTextKeepsEarlierEntries)
{
    CPlaylist list;
    list.Add("kept");
    EXPECT_TRUE(list.Parse("", ""));
    EXPECT_EQ(list.GetCount(), 1);
}

TEST_F(Playlists, FolderFirstThenTheNameAsItIs)
{
    CPlaylist list;
    EXPECT_TRUE(list.Parse(folder, "song.mp3\n"));
    EXPECT_EQ(list.GetItem(0), folder + "song.mp3");
    // Only the working folder holds it: the bare name stays.
    std::string cwd = audio_test::MakeTempFolder();
    audio_test::WriteFile(cwd + "/only-here.mp3", "x");
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    CPlaylist bare;
    EXPECT_TRUE(bare.Parse(folder, "only-here.mp3\n"));
    EXPECT_EQ(bare.GetItem(0), "only-here.mp3");
    ASSERT_EQ(chdir(previous), 0);
}

// Each name of a list is looked up on the disk and becomes a track. The
// registry's text may be as long as its key file: a list of a million names
// (40 MB) was looked up for 17 s and, with the tracks it made, took 215 MB.
// A list gives at most kMaxNames names (a music library holds about a
// hundred thousand), with a line saying the rest are not read.
TEST_F(Playlists, ParseReadsABoundedNumberOfNames)
{
    std::string text;
    for (size_t i = 0; i < CPlaylist::kMaxNames + 1000; ++i)
        text += (i % 2 ? "song.mp3\n" : "other.ogg\n");
    test_support::LogCapture log;
    CPlaylist list;
    EXPECT_TRUE(list.Parse(folder, text));
    EXPECT_EQ(size_t(list.GetCount()), CPlaylist::kMaxNames);
    EXPECT_EQ(list.GetItem(1), folder + "song.mp3");
    EXPECT_TRUE(log.Contains("names after are not read")) << log.Text();
}

// A list file's relative names are kept joined to its folder, whose name
// may be thousands of characters: 131,072 one-letter names (256 KB) in a
// folder of 3,600 characters made 480 MB of names (733 MB with the player's
// copies). The names a list keeps are bounded in all, with a line saying
// the rest are not read; a list's own text and the registry's are read as
// before.
TEST_F(Playlists, NamesJoinedToALongFolderAreBoundedInAll)
{
    std::string deep = folder;
    for (char c = 'a'; deep.size() < 3600; ++c) {
        deep += std::string(200, c) + "/";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string text;
    for (size_t i = 0; i < CPlaylist::kMaxNames; ++i)
        text += "x\n";
    audio_test::WriteFile(deep + "list.m3u", text);
    const long before = audio_test::ResidentMegabytes();
    audio_test::PeakMegabytesSinceLastCall();
    {
        test_support::LogCapture log;
        CPlaylist list;
        EXPECT_TRUE(list.Load(deep + "list.m3u"));
        size_t characters = 0;
        for (int i = 0; i < list.GetCount(); ++i)
            characters += list.GetItem(i).size();
        constexpr size_t kBound = size_t(32) << 20;
        EXPECT_LE(characters, kBound);
        EXPECT_GT(characters, kBound - 2 * deep.size());
        EXPECT_EQ(list.GetItem(0), deep + "x");
        EXPECT_TRUE(log.Contains("Play list in " + deep + ": its names take more than 33554432 characters"))
            << log.Text().substr(0, 2000);
    }
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's heap keeps freed blocks a while (184 MB seen
    // here); the names of the whole list took some 480 MB in a plain build.
    EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, 320);
#else
    EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, 160);
#endif

    // Short names in a short folder: the whole list.
    audio_test::WriteFile(folder + "list.m3u", text);
    CPlaylist list;
    EXPECT_TRUE(list.Load(folder + "list.m3u"));
    // The first names not found are dropped, the rest checked when they play.
    EXPECT_EQ(size_t(list.GetCount()), CPlaylist::kMaxNames - CPlaylist::kMaxMissingNames);
}

// Names are matched without regard to case, so looking up a name that is
// not there lists its folder: 2,000 missing names in a folder of 20,000
// files held the show's start 9.5 s (a list's 131,072 names, ten minutes).
// The platform keeps the listings of a few folders, so the names here go
// round more folders than it keeps. Once the look-ups have taken
// kMaxCheckMilliseconds in all, the names after are taken as they are (in
// the list's folder unless rooted), with a line saying so; the player checks
// them when they play.
TEST_F(Playlists, NamesAreLookedUpWithinABound)
{
    constexpr int kFolders = 8;
    for (int f = 0; f < kFolders; ++f) {
        const std::string sub = folder + "d" + std::to_string(f);
        std::filesystem::create_directories(sub);
        for (int i = 0; i < 20000 / kFolders; ++i)
            audio_test::WriteFile(sub + "/f" + std::to_string(i) + ".mp3", "x");
    }
    audio_test::WriteFile(folder + "f7.mp3", "x");
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "d" + std::to_string(i % kFolders) + "/Missing" + std::to_string(i) + ".mp3\n";
    text += "f7.mp3\n/rooted/song.mp3\n";
    test_support::LogCapture log;
    CPlaylist list;
    EXPECT_TRUE(list.Parse(folder, text));
    EXPECT_TRUE(log.Contains("are taken as they are and checked when they play")) << log.Text();
    ASSERT_GE(list.GetCount(), 2);
    EXPECT_LT(list.GetCount(), 20002);
    EXPECT_EQ(list.GetItem(list.GetCount() - 2), folder + "f7.mp3");
    EXPECT_EQ(list.GetItem(list.GetCount() - 1), "/rooted/song.mp3");
    EXPECT_EQ(list.GetItem(list.GetCount() - 3), folder + "d7/Missing19999.mp3");
}

// How many names were looked up before the time ran out depended on the
// machine and its load: 5,000 names missing from small folders were all
// looked up (about 10,000 folder listings, under the time), a slower disk
// looked up fewer. After kMaxMissingNames names not found, the names after
// are taken as they are, with a line; names that are there list nothing,
// and a list of them is looked up whole whatever its length.
TEST_F(Playlists, NamesNotFoundAreLookedUpAFewHundredTimes)
{
    constexpr int kFolders = 8;
    constexpr int kNames = 5000;
    for (int f = 0; f < kFolders; ++f) {
        const std::string sub = folder + "d" + std::to_string(f);
        std::filesystem::create_directories(sub);
        for (int i = 0; i < 20; ++i)
            audio_test::WriteFile(sub + "/f" + std::to_string(i) + ".mp3", "x");
    }
    struct Case {
        const char* name;
        bool present;
    } cases[] = { { "missing", false }, { "present", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int i = 0; i < kNames; ++i) {
            const std::string sub = "d" + std::to_string(i % kFolders) + "/";
            text += sub + (c.present ? "f" + std::to_string(i / kFolders % 20) : "Missing" + std::to_string(i))
                + ".mp3\n";
        }
        text += "song.mp3\n";
        test_support::LogCapture log;
        CPlaylist list;
        const uint64_t before = platform::kernel::testing::FolderListings();
        EXPECT_TRUE(list.Parse(folder, text));
        const uint64_t listings = platform::kernel::testing::FolderListings() - before;
        EXPECT_EQ(log.Contains("are taken as they are and checked when they play"), !c.present) << log.Text();
        if (c.present) {
            EXPECT_EQ(list.GetCount(), kNames + 1);
            EXPECT_EQ(listings, 0u);
        } else {
            // Each name not found lists a folder or two: its own, and the
            // working folder's for the name as it is.
            EXPECT_LE(listings, 2 * CPlaylist::kMaxMissingNames + 8);
            EXPECT_EQ(size_t(list.GetCount()), kNames - CPlaylist::kMaxMissingNames + 1);
            EXPECT_EQ(list.GetItem(0),
                folder + "d" + std::to_string(CPlaylist::kMaxMissingNames % kFolders) + "/Missing"
                    + std::to_string(CPlaylist::kMaxMissingNames) + ".mp3");
        }
        EXPECT_EQ(list.GetItem(list.GetCount() - 1), folder + "song.mp3");
    }
}

// A name's look-up lists each folder on its way where it is written in
// another case, and the platform keeps the listings of only a few folders:
// a stored name going through five folders written in another case (and
// in and out of them, before paths lost their ".." by the text), missing at
// its end, was looked up twice over (it has no list folder to be joined to,
// and the name as it is was the same name), 352 listings and 9.2 s of the
// player's start for one name. Each stored name is looked up once.
TEST_F(Playlists, AStoredNameIsLookedUpOnce)
{
    constexpr int kFolders = 5; // one more than the platform keeps
    constexpr int kNames = 20;
    std::string nested, otherCase;
    for (int f = 0; f < kFolders; ++f) {
        nested += "d" + std::to_string(f) + "/";
        otherCase += "D" + std::to_string(f) + "/";
    }
    std::filesystem::create_directories(folder + nested);
    std::string text;
    for (int i = 0; i < kNames; ++i)
        text += folder + otherCase + "Missing" + std::to_string(i) + ".mp3\n";
    CPlaylist list;
    const uint64_t before = platform::kernel::testing::FolderListings();
    EXPECT_FALSE(list.Parse("", text));
    const uint64_t listings = platform::kernel::testing::FolderListings() - before;
    // Each look-up lists the five folders' parents and the one missing the
    // name.
    EXPECT_GE(listings, uint64_t(kNames * kFolders));
    EXPECT_LE(listings, uint64_t(kNames * (kFolders + 1)));
}

// Texts read with one budget (the lists chosen together in the play list
// dialog) share its look-ups: the names not found and the time are counted
// over all of them, and once it is spent the names of the texts after are
// taken as they are. Without one, each text has the whole budget.
TEST_F(Playlists, TextsReadWithOneBudgetShareItsLookUps)
{
    constexpr int kTexts = 3;
    constexpr int kNames = 100;
    std::vector<std::string> texts;
    for (int t = 0; t < kTexts; ++t) {
        std::string text;
        for (int i = 0; i < kNames; ++i)
            text += "Missing" + std::to_string(t) + "_" + std::to_string(i) + ".mp3\n";
        texts.push_back(text + "song.mp3\n");
    }
    CPlaylist::Budget shared;
    CPlaylist::Budget timeUsed;
    timeUsed.milliseconds = CPlaylist::kMaxCheckMilliseconds;
    struct Case {
        const char* name;
        CPlaylist::Budget* budget;
        std::vector<int> counts; // of each text's entries
        uint64_t maxListings;
    } cases[] = {
        // 256 names not found: all of the first two texts' and 56 of the third's.
        { "shared", &shared, { 1, 1, 2 * kNames - int(CPlaylist::kMaxMissingNames) + kNames + 1 },
            2 * CPlaylist::kMaxMissingNames + 8 },
        { "each its own", nullptr, { 1, 1, 1 }, 2 * kTexts * kNames + 8 },
        // Its time was used by earlier texts: one name is looked up.
        { "time used", &timeUsed, { kNames, kNames + 1, kNames + 1 }, 2 + 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        const uint64_t before = platform::kernel::testing::FolderListings();
        std::vector<int> counts;
        for (const std::string& text : texts) {
            CPlaylist list;
            list.Parse(folder, text, c.budget);
            counts.push_back(list.GetCount());
            EXPECT_EQ(list.GetItem(list.GetCount() - 1), folder + "song.mp3");
        }
        EXPECT_EQ(counts, c.counts);
        EXPECT_LE(platform::kernel::testing::FolderListings() - before, c.maxListings);
        EXPECT_EQ(log.Contains("are taken as they are and checked when they play"), c.budget != nullptr) << log.Text();
    }
}

TEST_F(Playlists, LoadReadsLinesUpToTheBufferLength)
{
    // A line of exactly 2022 characters is read; one of 2023 ends the reading.
    std::string name2022 = std::string(2022 - folder.size(), 'n');
    std::string list = folder + "list.m3u";
    audio_test::WriteFile(list,
        "#EXTM3U\r\n" + folder + "song.mp3\r\n" + folder + name2022 + "\n" + folder + "other.ogg\n"
            + std::string(2023, 'x') + "\n" + folder + "song.mp3\n");
    CPlaylist playlist;
    test_support::LogCapture log;
    EXPECT_TRUE(playlist.Load(list));
    EXPECT_TRUE(log.Contains("Play list " + list + ": a line of more than 2022 characters")) << log.Text();
    ASSERT_EQ(playlist.GetCount(), 2);
    EXPECT_EQ(playlist.GetItem(0), folder + "song.mp3");
    EXPECT_EQ(playlist.GetItem(1), folder + "other.ogg");

    CPlaylist missing;
    EXPECT_FALSE(missing.Load(folder + "missing.m3u"));
    EXPECT_EQ(missing.GetCount(), 0);
}

// A list name linked to an endless device, a FIFO, a folder or a huge file is
// refused before reading (it used to read without end or wait for good), and
// the log names it.
class PlaylistHostileFile : public Playlists, public ::testing::WithParamInterface<testsupport::HostileCase> { };

TEST_P(PlaylistHostileFile, IsRefusedBeforeReading)
{
    const std::string list = folder + "list.m3u";
    testsupport::MakeHostileFile(list, GetParam().kind);
    CPlaylist playlist;
    test_support::LogCapture log;
    EXPECT_FALSE(playlist.Load(list));
    EXPECT_EQ(playlist.GetCount(), 0);
    EXPECT_TRUE(log.Contains(list)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlaylistHostileFile, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

// Lists as editors save them: every kind of line end, a byte-order mark,
// and the line limit on the line's text whatever its end.
TEST_F(Playlists, LoadReadsEveryLineEnd)
{
    const std::string a = folder + "song.mp3", b = folder + "other.ogg";
    // A file whose full name is 2022 characters long, in folders of 200.
    std::string longName = folder;
    while (2022 - longName.size() > 200) {
        longName += std::string(199, 'd') + "/";
        ASSERT_EQ(mkdir(longName.c_str(), 0755), 0);
    }
    longName += std::string(2022 - longName.size(), 'n');
    audio_test::WriteFile(longName, "x");
    ASSERT_EQ(longName.size(), 2022u);
    const std::string tooLong = folder + std::string(2023 - folder.size(), 'm');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
    } cases[] = {
        { "LF", a + "\n" + b + "\n", { a, b } },
        { "CR LF", a + "\r\n" + b + "\r\n", { a, b } },
        { "CR only", a + "\r" + b + "\r", { a, b } },
        { "mixed, last line open", a + "\r\n" + b + "\r" + a, { a, b, a } },
        { "byte-order mark", "\xEF\xBB\xBF" + a + "\r\n" + b + "\r\n", { a, b } },
        { "empty lines between", a + "\r\n\r\n\n\r" + b, { a, b } },
        { "2022 characters with CR LF", longName + "\r\n" + a + "\r\n", { longName, a } },
        { "2022 characters with CR", longName + "\r" + a + "\r", { longName, a } },
        { "2022 characters, no end", a + "\n" + longName, { a, longName } },
        { "2023 characters end the reading", a + "\r\n" + tooLong + "\r\n" + b + "\r\n", { a } },
        { "only a mark", "\xEF\xBB\xBF", {} },
    };
    for (const Case& c : cases) {
        audio_test::WriteFile(folder + "list.m3u", c.text);
        CPlaylist list;
        EXPECT_EQ(list.Load(folder + "list.m3u"), !c.entries.empty()) << c.name;
        ASSERT_EQ(list.GetCount(), int(c.entries.size())) << c.name;
        for (int i = 0; i < list.GetCount(); ++i)
            EXPECT_EQ(list.GetItem(i), c.entries[size_t(i)]) << c.name;
    }
}

// Relative entries are taken in the list file's folder, whether its name
// ends that folder with '/' (as the file chooser gives it) or with '\\'.
TEST_F(Playlists, LoadTakesRelativeEntriesInTheListsFolder)
{
    audio_test::WriteFile(folder + "list.m3u", "song.mp3\r\nother.ogg\r\n");
    const std::string windowsFolder = folder.substr(0, folder.size() - 1) + "\\";
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> entries;
    } cases[] = {
        { "slash", folder + "list.m3u", { folder + "song.mp3", folder + "other.ogg" } },
        { "backslash", windowsFolder + "list.m3u", { windowsFolder + "song.mp3", windowsFolder + "other.ogg" } },
    };
    for (const Case& c : cases) {
        CPlaylist list;
        EXPECT_TRUE(list.Load(c.list)) << c.name;
        ASSERT_EQ(list.GetCount(), int(c.entries.size())) << c.name;
        for (int i = 0; i < list.GetCount(); ++i)
            EXPECT_EQ(list.GetItem(i), c.entries[size_t(i)]) << c.name;
    }
}

TEST_F(Playlists, SaveAndTextRoundTrip)
{
    CPlaylist list;
    list.Add("a");
    list.Add("b");
    std::string text = "start:";
    list.ToText(text);
    EXPECT_EQ(text, "start:a\nb\n");
    list.Save(folder + "saved.m3u");
    EXPECT_EQ(audio_test::ReadFile(folder + "saved.m3u"), "a\nb\n");
    list.Remove(0);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetItem(0), "b");
    // An index outside the list removes nothing and reads as nothing.
    list.Remove(1);
    list.Remove(-1);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetItem(1), "");
    list.Save(folder + "no-such-folder/saved.m3u"); // written nowhere, quietly
}

} // namespace
