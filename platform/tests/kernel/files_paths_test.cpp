#include <windows.h>

#include <gtest/gtest.h>

#include "../../../engine/tests/support/HeapInUse.h"
#include "files_fixture.h"
#include "kernel/files_internal.h"
#include "kernel/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

using platform::kernel::MatchesWildcard;
using platform::kernel::ToLinuxPath;

namespace {

struct MappingCase {
    const char* label;
    const char* windows;
    const char* linux;
};
void PrintTo(const MappingCase& c, std::ostream* os)
{
    *os << c.label;
}

class PathMapping : public testing::TestWithParam<MappingCase> { };

TEST_P(PathMapping, WindowsPathBecomesLinuxPath)
{
    EXPECT_EQ(ToLinuxPath(GetParam().windows), GetParam().linux);
}

INSTANTIATE_TEST_SUITE_P(Table, PathMapping,
    testing::Values(MappingCase { "DriveIsRoot", "C:\\Windows\\Fonts\\a.ttf", "/Windows/Fonts/a.ttf" },
        MappingCase { "OtherDriveLowerCaseForwardSlashes", "d:/data/x", "/data/x" },
        MappingCase { "BareDrive", "C:", "/" }, MappingCase { "DriveRoot", "C:\\", "/" },
        MappingCase { "DriveRelative", "C:logs\\today.txt", "logs/today.txt" },
        MappingCase { "Relative", "Tangents\\a.bin", "Tangents/a.bin" },
        MappingCase { "RepeatedSeparators", "a\\\\b//c\\/d", "a/b/c/d" },
        MappingCase { "TrailingSeparatorKept", "dumps\\", "dumps/" },
        MappingCase { "LongPathPrefix", "\\\\?\\C:\\very\\long", "/very/long" },
        MappingCase { "AlreadyLinux", "/home/user/x.jpg", "/home/user/x.jpg" },
        MappingCase { "DotsKept", "..\\up\\.\\here", "../up/./here" },
        MappingCase { "ColonLaterIsAName", "ab:c", "ab:c" }, MappingCase { "Empty", "", "" }),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.label); });

TEST(PathMappingDevices, DeviceNamesAreNotFiles)
{
    EXPECT_TRUE(platform::kernel::IsDevicePath("\\\\.\\LCD"));
    EXPECT_FALSE(platform::kernel::IsDevicePath("\\\\?\\C:\\x"));
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(Wildcards, WindowsMatchingRules)
{
    const WildcardCase cases[] = {
        { "*", "anything.txt", true },
        { "*.*", "noextension", true },
        { "*.*", "a.b.c", true },
        { "*.jpg", "Picture.JPG", true },
        { "*.jpg", "picture.jpeg", false },
        { "?.txt", "a.txt", true },
        { "?.txt", "ab.txt", false },
        { "Aerolume Screenshot ??.jpg", "aerolume screenshot 07.jpg", true },
        { "Aerolume Screenshot ??.jpg", "Aerolume Screenshot 100.jpg", false },
        { "a*b*c", "aXXbYYc", true },
        { "a*b*c", "aXXbYY", false },
        { "name.*", "name", true },
        { "name.*", "names", false },
        { "*x", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy", false },
        { "", "a", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// ---- case-insensitive lookup ----

class CaseInsensitive : public TempFolder { };

TEST_F(CaseInsensitive, ExistingFilesOpenWhateverTheCase)
{
    Write("Data/Textures/Plane.JPG", "jpeg");
    EXPECT_EQ(platform::kernel::OpenPath(Win("data/TEXTURES/plane.jpg").c_str()),
        (root / "Data/Textures/Plane.JPG").string());
    HANDLE h = CreateFileA(Win("DATA/textures/PLANE.jpg").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[8] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "jpeg");
    CloseHandle(h);
    EXPECT_NE(GetFileAttributesA(Win("data/textures/plane.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CaseInsensitive, ExactSpellingWinsOverOtherCases)
{
    Write("pick/a.txt", "lower");
    Write("pick/A.TXT", "upper");
    EXPECT_EQ(platform::kernel::OpenPath((root / "pick/A.TXT").c_str()), (root / "pick/A.TXT").string());
    EXPECT_EQ(platform::kernel::OpenPath((root / "pick/a.txt").c_str()), (root / "pick/a.txt").string());
    // Neither spelling given: the first in byte order.
    EXPECT_EQ(platform::kernel::OpenPath((root / "pick/a.TXT").c_str()), (root / "pick/A.TXT").string());
}

TEST_F(CaseInsensitive, NewFilesKeepTheirNameInTheExistingFolder)
{
    Write("Logs/keep.txt", "");
    HANDLE h = CreateFileA(Win("logs/NewLog.TXT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(Exists("Logs/NewLog.TXT"));
    EXPECT_FALSE(Exists("logs"));
    // A name that exists in another case is that file, not a second one.
    h = CreateFileA(Win("LOGS/newlog.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}

TEST_F(CaseInsensitive, MissingComponentsStayAsGiven)
{
    Write("Real/x.txt", "");
    EXPECT_EQ(
        platform::kernel::OpenPath((root / "real/Missing/x.txt").c_str()), (root / "Real/Missing/x.txt").string());
}

// A name missing in its spelling lists its folder for one in another case;
// a run of missing names in an unchanged folder lists it once. What is added,
// removed or renamed after a listing is seen, even within the same second.
TEST_F(CaseInsensitive, NamesMissingFromAFolderListItOnceWhileItStaysAsItWas)
{
    for (int i = 0; i < 2000; ++i)
        Write("Music/track" + std::to_string(i) + ".mp3", "");
    // Changed long enough ago that no change can hide in its timestamp.
    const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "Music").c_str(), past, 0), 0);

    const uint64_t before = platform::kernel::testing::FolderListings();
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(GetFileAttributesA(Win("Music/gone" + std::to_string(i) + ".mp3").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(Win("Music/TRACK7.MP3").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 1u) << "the folder is listed once, not once a name";

    Write("Music/Added.MP3", "");
    EXPECT_NE(GetFileAttributesA(Win("music/added.mp3").c_str()), INVALID_FILE_ATTRIBUTES);
    std::filesystem::remove(root / "Music/track7.mp3");
    EXPECT_EQ(GetFileAttributesA(Win("Music/TRACK7.MP3").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A folder whose time stamp is ahead of the clock (unpacked with its times,
// or made under a clock set ahead) is as settled as one left alone: taken as
// just changed, it was listed again for every name missing from it, for good
// (4,000 entries: 500 names took 500 listings). A change stamps it with the
// time of now, so what is added is still seen.
TEST_F(CaseInsensitive, NamesMissingFromAFolderStampedAheadListItOnce)
{
    for (int i = 0; i < 2000; ++i)
        Write("Ahead/track" + std::to_string(i) + ".mp3", "");
    const struct timespec ahead[2] = { { time(nullptr) + 365 * 86400, 0 }, { time(nullptr) + 365 * 86400, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "Ahead").c_str(), ahead, 0), 0);

    const uint64_t before = platform::kernel::testing::FolderListings();
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(GetFileAttributesA(Win("Ahead/gone" + std::to_string(i) + ".mp3").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(Win("Ahead/TRACK7.MP3").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 1u) << "the folder is listed once, not once a name";

    Write("Ahead/Added.MP3", "");
    EXPECT_NE(GetFileAttributesA(Win("Ahead/added.mp3").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A folder reached through links, or through a link to itself at every level
// of a name ("Big/LOOP/LOOP/.../x"), is the same folder: listed once, not once
// a path (a name of twenty levels in a folder of half a million entries took
// twenty listings, 19 s, and five links to it cycled through took one each).
TEST_F(CaseInsensitive, AFolderReachedThroughLinksIsListedOnce)
{
    for (int i = 0; i < 200; ++i)
        Write("Big/track" + std::to_string(i) + ".mp3", "");
    std::filesystem::create_directory_symlink(".", root / "Big/loop");
    for (int i = 1; i <= 6; ++i)
        std::filesystem::create_directory_symlink("Big", root / ("link" + std::to_string(i)));
    const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "Big").c_str(), past, 0), 0);

    std::string deep = "Big";
    for (int i = 0; i < 20; ++i)
        deep += "/LOOP";
    const uint64_t before = platform::kernel::testing::FolderListings();
    EXPECT_NE(GetFileAttributesA(Win(deep + "/TRACK7.MP3").c_str()), INVALID_FILE_ATTRIBUTES);
    for (int round = 0; round < 3; ++round)
        for (int i = 1; i <= 6; ++i)
            EXPECT_EQ(GetFileAttributesA(Win("link" + std::to_string(i) + "/gone.mp3").c_str()),
                INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 1u) << "the folder is listed once, not once a path";

    Write("Big/Added.MP3", "");
    EXPECT_NE(GetFileAttributesA(Win("link3/LOOP/added.mp3").c_str()), INVALID_FILE_ATTRIBUTES);
    std::filesystem::remove(root / "Music/track7.mp3");
    EXPECT_EQ(GetFileAttributesA(Win("Music/TRACK7.MP3").c_str()), INVALID_FILE_ATTRIBUTES);
}

struct NormalizeCase {
    const char* label;
    const char* path;
    const char* normal;
};
void PrintTo(const NormalizeCase& c, std::ostream* os)
{
    *os << c.label;
}

class PathNormalizing : public testing::TestWithParam<NormalizeCase> { };

TEST_P(PathNormalizing, DotsGoByTheText)
{
    EXPECT_EQ(platform::kernel::NormalizePath(GetParam().path), GetParam().normal);
}

INSTANTIATE_TEST_SUITE_P(Table, PathNormalizing,
    testing::Values(NormalizeCase { "UpTakesTheFolderBefore", "/a/b/../c", "/a/c" },
        NormalizeCase { "DotGoes", "a/./b/.", "a/b" }, NormalizeCase { "UpAtTheRootStays", "/../../x", "/x" },
        NormalizeCase { "RootAlone", "/..", "/" },
        NormalizeCase { "LeadingUpsOfARelativePathKept", "../../x/../y", "../../y" },
        NormalizeCase { "UpPastTheStartClimbs", "a/../../b", "../b" },
        NormalizeCase { "NothingLeftIsTheCurrentFolder", "a/b/../..", "." },
        NormalizeCase { "TrailingSeparatorKept", "a/b/../", "a/" },
        NormalizeCase { "TrailingSeparatorOfTheCurrentFolder", "a/../", "./" },
        NormalizeCase { "RepeatedSeparators", "/a//b///c", "/a/b/c" }, NormalizeCase { "Root", "/", "/" },
        NormalizeCase { "UpAlone", "..", ".." }, NormalizeCase { "DotAlone", "./", "./" },
        NormalizeCase { "LongPartsUpAndDown", "/ab/cde/../fg/./../hij/", "/ab/hij/" },
        NormalizeCase { "Empty", "", "" }),
    [](const testing::TestParamInfo<NormalizeCase>& info) { return std::string(info.param.label); });

// Five folders, each holding "x" in lower case, taken in turn.
class WindingNames : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        for (int d = 0; d < 5; ++d) {
            for (int i = 0; i < 50; ++i)
                Write(Folder(d) + "/track" + std::to_string(i) + ".mp3", "");
            std::filesystem::create_directory(root / Folder(d) / "x");
        }
        Write("target/file.txt", "data");
    }
    static std::string Folder(int d) { return "d" + std::to_string(d); }
    // Settled folders, so each is a listing worth keeping.
    void Settle()
    {
        const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
        for (int d = 0; d < 5; ++d)
            ASSERT_EQ(utimensat(AT_FDCWD, (root / Folder(d)).c_str(), past, 0), 0);
    }
};

// "." and ".." go by the text, as on Windows, before any part is looked up: a
// name winding down into large folders and back (d0/X/../../d1/X/../../...,
// X there as "x") listed each folder again at every turn (181 listings, 4.9 s
// of processor time in one call with 50,000 entries a folder), through every
// call that takes a path.
TEST_F(WindingNames, UpsGoByTheTextBeforeTheLookUp)
{
    Settle();
    std::string winding;
    for (int round = 0; round < 4; ++round)
        for (int d = 0; d < 5; ++d)
            winding += Folder(d) + "/X/../../";
    const std::string target = winding + "target/";
    struct Call {
        const char* name;
        std::function<bool()> run;
    };
    char buffer[MAX_PATH];
    WIN32_FIND_DATAA found;
    WIN32_FILE_ATTRIBUTE_DATA data;
    const Call calls[] = {
        { "GetFileAttributesA",
            [&] { return GetFileAttributesA(Win(target + "file.txt").c_str()) != INVALID_FILE_ATTRIBUTES; } },
        { "GetFileAttributesExA",
            [&] { return GetFileAttributesExA(Win(target + "file.txt").c_str(), GetFileExInfoStandard, &data) != 0; } },
        { "CreateFileA",
            [&] {
                HANDLE h
                    = CreateFileA(Win(target + "new.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                return h != INVALID_HANDLE_VALUE && CloseHandle(h);
            } },
        { "FindFirstFileA",
            [&] {
                HANDLE h = FindFirstFileA(Win(target + "*.txt").c_str(), &found);
                return h != INVALID_HANDLE_VALUE && FindClose(h);
            } },
        { "CreateDirectoryA", [&] { return CreateDirectoryA(Win(target + "sub").c_str(), nullptr) != 0; } },
        { "MoveFileA",
            [&] { return MoveFileA(Win(target + "new.txt").c_str(), Win(target + "moved.txt").c_str()) != 0; } },
        { "CopyFileA",
            [&] { return CopyFileA(Win(target + "moved.txt").c_str(), Win(target + "copy.txt").c_str(), TRUE) != 0; } },
        { "DeleteFileA", [&] { return DeleteFileA(Win(target + "moved.txt").c_str()) != 0; } },
        { "RemoveDirectoryA", [&] { return RemoveDirectoryA(Win(target + "sub").c_str()) != 0; } },
        { "GetFullPathNameA",
            [&] {
                return GetFullPathNameA(Win(target + "file.txt").c_str(), MAX_PATH, buffer, nullptr) != 0
                    && std::string(buffer) == Win("target/file.txt");
            } },
        { "SetCurrentDirectoryA",
            [&] {
                const bool moved = SetCurrentDirectoryA(Win(target).c_str()) != 0;
                const bool here = std::filesystem::current_path() == root / "target";
                return moved && here;
            } },
    };
    const std::filesystem::path start = std::filesystem::current_path();
    for (const Call& call : calls) {
        const uint64_t before = platform::kernel::testing::FolderListings();
        EXPECT_TRUE(call.run()) << call.name;
        // A search lists the folder it searches; nothing else is listed.
        EXPECT_LE(platform::kernel::testing::FolderListings() - before, 1u) << call.name;
    }
    std::filesystem::current_path(start);
    EXPECT_TRUE(Exists("target/copy.txt"));
    EXPECT_FALSE(Exists("target/moved.txt"));
}

// As on Windows, ".." takes out the part before it whether or not that part
// exists, and the leading ".." of a relative name climb above the current
// folder, written in any case.
TEST_F(WindingNames, UpsOfMissingAndRelativeNames)
{
    EXPECT_NE(GetFileAttributesA(Win("gone/../target/FILE.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(Win("gone/deeper/../../TARGET/").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    const std::filesystem::path start = std::filesystem::current_path();
    ASSERT_TRUE(SetCurrentDirectoryA(Win("d0/X").c_str()));
    EXPECT_NE(GetFileAttributesA("..\\..\\Target\\.\\File.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA("..\\x\\..\\..\\D1\\TRACK3.MP3"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA("gone\\..\\..\\track3.mp3"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("..\\..\\target\\gone.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("gone\\.."), FILE_ATTRIBUTE_DIRECTORY);
    std::filesystem::current_path(start);
}

// Links back up ("up" -> ../.. in each "x") wind through the same folders with
// no ".." in the text: one look-up lists a folder once for a name, however
// often it passes it (five large folders taken in turn outran the kept
// listings, and the kernel's forty links allowed forty listings, a second of
// processor time with 50,000 entries a folder).
TEST_F(WindingNames, ALookUpThroughLinksBackUpListsEachFolderOnce)
{
    for (int d = 0; d < 5; ++d)
        std::filesystem::create_directory_symlink("../..", root / Folder(d) / "x/up");
    Settle();
    std::string winding;
    for (int round = 0; round < 7; ++round)
        for (int d = 0; d < 5; ++d)
            winding += Folder(d) + "/X/up/";
    const uint64_t before = platform::kernel::testing::FolderListings();
    EXPECT_NE(GetFileAttributesA(Win(winding + "target/FILE.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 6u) << "each folder once, not once a turn";
}

// A name longer than the system opens is not looked up part by part: a name
// of ten megabytes ("BIG\\a\\a\\...") took 2.5 s of processor time and
// 340 MB to take apart in one call, and whatever its length, it opens
// nothing.
TEST_F(WindingNames, ANameTooLongToOpenIsNotLookedUp)
{
    std::filesystem::create_directory(root / "big");
    std::string name = "BIG/";
    while (name.size() < (size_t(1) << 20))
        name += "a/";
    name += "x.txt";
    const uint64_t before = platform::kernel::testing::FolderListings();
    EXPECT_EQ(GetFileAttributesA(Win(name).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(
        CreateFileA(Win(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::kernel::testing::FolderListings() - before, 0u) << "no part looked up in another case";
    // Ups that bring it within the limit still count.
    std::string winding = "BIG/";
    while (winding.size() < 2 * PATH_MAX)
        winding += "a/../";
    EXPECT_EQ(GetFileAttributesA(Win(winding + "../target/file.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
}

// A look-up walks each folder of a name once, from the folder before it: a
// name of 2,000 characters whose every part is written in another case, or
// winding through 39 links to a folder 2,000 deep, walked the folders before
// each part again (1.8 s of processor time in one call). Names there as
// written, in another case, and missing below either, all take steps in
// proportion to their parts.
TEST_F(WindingNames, ALookUpWalksEachFolderOfANameOnce)
{
    constexpr int kDepth = 1000;
    std::string deep = "deep";
    std::filesystem::create_directory(root / deep);
    for (int i = 0; i < kDepth; ++i) {
        deep += "/a";
        std::filesystem::create_directory(root / deep);
    }
    Write(deep + "/file.txt", "data");
    std::string other = "DEEP";
    for (int i = 0; i < kDepth; ++i)
        other += "/A";
    // From a link at the bottom back to the top: each turn through it
    // walked the whole depth again for every part after it.
    std::filesystem::create_directory_symlink(root / "deep", root / deep / "up");
    std::string linked = "deep";
    for (int i = 0; i < 10; ++i)
        linked += "/a";
    for (int i = 0; i < 30; ++i)
        linked += "/up";
    for (int i = 0; i < 10; ++i)
        linked += "/A";
    ASSERT_LT(linked.size(), size_t(PATH_MAX));
    const struct {
        std::string name;
        DWORD attributes;
    } cases[] = {
        { deep + "/file.txt", FILE_ATTRIBUTE_NORMAL },
        { deep + "/missing.txt", INVALID_FILE_ATTRIBUTES },
        { other + "/FILE.TXT", FILE_ATTRIBUTE_NORMAL },
        { other + "/missing.txt", INVALID_FILE_ATTRIBUTES },
        { other + "/MISSING/below/it.txt", INVALID_FILE_ATTRIBUTES },
        { linked + "/missing.txt", INVALID_FILE_ATTRIBUTES },
    };
    for (const auto& c : cases) {
        const uint64_t before = platform::kernel::testing::LookUpSteps();
        EXPECT_EQ(GetFileAttributesA(Win(c.name).c_str()), c.attributes) << c.name.substr(0, 40);
        const uint64_t steps = platform::kernel::testing::LookUpSteps() - before;
        EXPECT_LE(steps, 8u * kDepth) << c.name.substr(0, 40) << "...: each folder once, not once a part after it";
    }
}

// A look-up follows no more links among a name's parts than the name's own
// open may (forty): each link is followed by a call of its own, in which the
// kernel may follow forty more of 4 KB each ("l" -> m/m/.../m, m -> ./././...),
// so a name of 1,000 such links, which no open can pass, took 2.4 s of one
// look-up. Names within the limit, in another case too, still resolve.
TEST_F(CaseInsensitive, ALookUpFollowsNoMoreLinksThanANameMay)
{
    std::string dots = ".";
    while (dots.size() + 2 < 4000)
        dots += "/.";
    std::filesystem::create_directory_symlink(dots, root / "m");
    std::string ms = "m";
    for (int i = 1; i < 38; ++i)
        ms += "/m";
    std::filesystem::create_directory_symlink(ms, root / "l");
    std::filesystem::create_directory_symlink(".", root / "here");
    Write("file.txt", "data");
    auto links = [](const char* link, int count, const char* last) {
        std::string name;
        for (int i = 0; i < count; ++i)
            name += std::string(link) + "/";
        return name + last;
    };
    const struct {
        std::string name;
        DWORD attributes;
    } cases[] = {
        { links("l", 1, "FILE.TXT"), FILE_ATTRIBUTE_NORMAL },
        { links("here", 40, "FILE.TXT"), FILE_ATTRIBUTE_NORMAL },
        { links("HERE", 40, "file.txt"), FILE_ATTRIBUTE_NORMAL },
        { links("here", 41, "FILE.TXT"), INVALID_FILE_ATTRIBUTES },
        { links("l", 1000, "missing.txt"), INVALID_FILE_ATTRIBUTES },
        { links("L", 1000, "file.txt"), INVALID_FILE_ATTRIBUTES },
    };
    const auto rootParts = uint64_t(std::distance(root.begin(), root.end()));
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        const uint64_t parts = rootParts + std::count(c.name.begin(), c.name.end(), '/') + 1;
        const uint64_t before = platform::kernel::testing::LookUpSteps();
        EXPECT_EQ(GetFileAttributesA(Win(c.name).c_str()), c.attributes) << c.name.substr(0, 8) << "...";
        // The whole name handed to the system once, then walked: the folder's
        // parts and at most forty links, a few steps each.
        const uint64_t steps = platform::kernel::testing::LookUpSteps() - before;
        EXPECT_LE(steps, parts + 3 * (rootParts + 41)) << c.name.substr(0, 8) << "...: links past forty walked";
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("passes more than forty links"), std::string::npos) << said.substr(0, 200);
}

// One look-up lists in another case no more than a bound of entries beyond
// its largest listing: a name through a hundred folders of 4,100 entries,
// written in another case, listed them all at every look-up (0.33 s each;
// the kept listings hold four), where one folder of as many is listed once
// and kept. The bound is lowered here so that small folders show it.
TEST_F(CaseInsensitive, ALookUpListsABoundOfEntriesInAll)
{
    constexpr int kDepth = 12;
    std::string deep, other;
    for (int d = 0; d < kDepth; ++d) {
        deep += "s/";
        other += "S/";
        for (int i = 0; i < 300; ++i)
            Write(deep + "track" + std::to_string(i) + ".mp3", "");
    }
    Write(deep + "file.txt", "data");
    struct Restore {
        size_t entries = platform::kernel::testing::SetMostEntriesListed(1000);
        ~Restore() { platform::kernel::testing::SetMostEntriesListed(entries); }
    };
    {
        Restore lowered;
        testing::internal::CaptureStderr();
        const uint64_t before = platform::kernel::testing::FolderListings();
        EXPECT_EQ(GetFileAttributesA(Win(other + "FILE.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_LE(platform::kernel::testing::FolderListings() - before, 6u) << "about 1,000 entries beyond the largest";
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("too many entries in all"), std::string::npos) << said;
        // As written, nothing is listed.
        EXPECT_EQ(GetFileAttributesA(Win(deep + "file.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_EQ(GetFileAttributesA(Win(other + "FILE.TXT").c_str()), FILE_ATTRIBUTE_NORMAL);
}

// Passed again for other names, a large folder the kept listings no longer
// tell is not listed again in the same look-up: the name is taken as missing
// (five folders of 50,000 entries, each passed eight times for a new name,
// took forty listings, 1.4 s of processor time in one call). Names there as
// written still pass any number of times.
TEST_F(WindingNames, ALookUpListsALargeFolderOnceWhateverItAsks)
{
    for (int d = 0; d < 5; ++d) {
        for (int i = 0; i < 4100; ++i) {
            const int fd = open((root / Folder(d) / ("file" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        for (int k = 0; k < 7; ++k) {
            std::filesystem::create_directory(root / Folder(d) / ("x" + std::to_string(k)));
            std::filesystem::create_directory_symlink("../..", root / Folder(d) / ("x" + std::to_string(k)) / "up");
        }
    }
    Settle();
    std::string asWritten, otherCase;
    for (int k = 0; k < 7; ++k)
        for (int d = 0; d < 5; ++d) {
            asWritten += Folder(d) + "/x" + std::to_string(k) + "/up/";
            otherCase += Folder(d) + "/X" + std::to_string(k) + "/up/";
        }
    const uint64_t before = platform::kernel::testing::FolderListings();
    EXPECT_EQ(GetFileAttributesA(Win(otherCase + "target/file.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 5u) << "each folder once, not once a name";
    EXPECT_NE(GetFileAttributesA(Win(asWritten + "target/FILE.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
    // Each such name taken as missing is named on the standard error, the
    // first few only: a list of them wrote a line of up to a kilobyte each.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(
            GetFileAttributesA(Win(otherCase + "target/file" + std::to_string(i)).c_str()), INVALID_FILE_ATTRIBUTES);
    const std::string said = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = said.find("passes a large folder again"); at != std::string::npos;
         at = said.find("passes a large folder again", at + 1))
        ++lines;
    EXPECT_LE(lines, 16u);
}

// A listing kept to find names in another case holds the names and little
// more, and a folder whose names alone pass a listing's share of memory keeps
// a small hash of each: four folders of a quarter of a million long names
// each would otherwise be held for good (about 170 MB a folder).
TEST_F(CaseInsensitive, AKeptListingHoldsLittleBeyondItsNames)
{
    struct Case {
        const char* folder;
        int files;
        size_t nameLength;
        size_t heldAtMost; // bytes, after the listing
    };
    // 12,000 names of 100 characters (1.2 MB of names) are kept: a few per
    // cent over the names. 40,000 names of 240 characters (9.6 MB) pass the
    // share and keep twelve bytes each (a hash and a place); before, each was
    // held as two strings in a map.
    const Case cases[] = {
        { "Kept", 12000, 100, 1400000 },
        { "Long", 40000, 240, 640 * 1024 },
    };
    for (const Case& c : cases) {
        const std::filesystem::path folder = root / c.folder;
        std::filesystem::create_directories(folder);
        for (int i = 0; i < c.files; ++i) {
            std::string name = std::to_string(i);
            name.insert(0, c.nameLength - name.size(), 'n');
            const int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
        ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);

        const size_t before = HeapInUse();
        const uint64_t listings = platform::kernel::testing::FolderListings();
        EXPECT_EQ(GetFileAttributesA(Win(std::string(c.folder) + "/gone.mp3").c_str()), INVALID_FILE_ATTRIBUTES);
        const size_t after = HeapInUse();
        EXPECT_EQ(platform::kernel::testing::FolderListings() - listings, 1u) << c.folder;
        EXPECT_LE(after > before ? after - before : 0, c.heldAtMost) << c.folder << ": held after its listing";

        // Names in another case are still found, kept or not.
        std::string last = std::to_string(c.files - 1);
        last.insert(0, c.nameLength - last.size(), 'N');
        EXPECT_NE(GetFileAttributesA(Win(std::string(c.folder) + "/" + last).c_str()), INVALID_FILE_ATTRIBUTES)
            << c.folder;
    }
}

// A folder too large to keep its names (here 40,000 names of 240 characters)
// still answers a run of missing names from one listing: a pack naming
// thousands of textures missing from a large subfolder of a mounted folder
// listed it once a name (about 0.2 s each for 300,000 entries). A name there
// in another case is still found.
TEST_F(CaseInsensitive, NamesMissingFromAFolderTooLargeToKeepListItOnce)
{
    const std::filesystem::path folder = root / "Big";
    std::filesystem::create_directories(folder);
    constexpr int kFiles = 40000;
    auto nameOf = [](int i, char fill) {
        std::string name = std::to_string(i) + ".dds";
        name.insert(0, 240 - name.size(), fill);
        return name;
    };
    for (int i = 0; i < kFiles; ++i) {
        const int fd = open((folder / nameOf(i, 't')).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);

    const uint64_t before = platform::kernel::testing::FolderListings();
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(GetFileAttributesA(Win("Big/" + nameOf(kFiles + i, 't')).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 1u) << "the folder is listed once, not once a name";
    EXPECT_NE(GetFileAttributesA(Win("BIG/" + nameOf(kFiles - 1, 'T')).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(Win("big/" + nameOf(7, 'T')).c_str()), INVALID_FILE_ATTRIBUTES);

    // A name in another case asked again and again is listed for once.
    const uint64_t again = platform::kernel::testing::FolderListings();
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(GetFileAttributesA(Win("Big/" + nameOf(i % 3, 'T')).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - again, 3u) << "once a name, not once a look-up";
}

// Many different names in another case in a folder too large to keep its
// names (a pack naming thousands of textures of a large subfolder in the
// case its maker's system ignored) are found from the one listing too:
// before, each listed the folder again (300 names, 300 listings of 40,000
// entries). What each is found as is what a listing finds: of several
// spellings, the first in byte order.
TEST_F(CaseInsensitive, NamesInAnotherCaseInAFolderTooLargeToKeepListItOnce)
{
    const std::filesystem::path folder = root / "Wide";
    std::filesystem::create_directories(folder);
    constexpr int kFiles = 40000;
    auto nameOf = [](int i, char fill) {
        std::string name = std::to_string(i) + ".dds";
        name.insert(0, 240 - name.size(), fill);
        return name;
    };
    for (int i = 0; i < kFiles; ++i) {
        const int fd = open((folder / nameOf(i, i % 2 ? 't' : 'T')).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // Two spellings of one name: the smaller in byte order is found.
    for (const char fill : { 'u', 'U' }) {
        const int fd = open((folder / nameOf(5, fill)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);

    const uint64_t before = platform::kernel::testing::FolderListings();
    for (int i = 0; i < 300; ++i) {
        const std::string asked = nameOf(i * 131, i % 2 ? 'T' : 't');
        const HANDLE file = CreateFileA(
            Win("Wide/" + asked).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << i;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    EXPECT_EQ(GetFileAttributesA(Win("Wide/" + nameOf(kFiles, 't')).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 1u) << "the folder is listed once, not once a name";

    // Asked in a third spelling, the smaller of the two is found.
    std::string third = nameOf(5, 'u');
    third[0] = 'U';
    const std::string resolved = platform::kernel::OpenPath(Win("Wide/" + third).c_str());
    EXPECT_EQ(std::filesystem::path(resolved).filename().string(), nameOf(5, 'U'));
}

// A folder of more entries than their hashes fit in a kept listing (two
// million; here the share is lowered so the test makes few files) keeps a bit
// for each hash: a run of names missing from it is answered from one listing.
// Before, such a folder planted as the working folder was listed again for
// every loose file looked for (15 listings of 2.1 million entries, 11 s, at
// the show's start). Names there in another case are still found, and a name
// added is seen.
TEST_F(CaseInsensitive, NamesMissingFromAFolderPastItsHashesListItOnce)
{
    struct Restore {
        size_t entries = platform::kernel::testing::SetMaxHashedFolderEntries(3000);
        ~Restore() { platform::kernel::testing::SetMaxHashedFolderEntries(entries); }
    } restore;
    const std::filesystem::path folder = root / "Huge";
    std::filesystem::create_directories(folder);
    constexpr int kFiles = 40000;
    auto nameOf = [](int i, char fill) {
        std::string name = std::to_string(i) + ".jpg";
        name.insert(0, 240 - name.size(), fill);
        return name;
    };
    for (int i = 0; i < kFiles; ++i) {
        const int fd = open((folder / nameOf(i, 'p')).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);

    const uint64_t before = platform::kernel::testing::FolderListings();
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(GetFileAttributesA(Win("Huge/logo" + std::to_string(i) + ".jpg").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 2u) << "the folder is listed once, not once a name";

    for (const int i : { 0, 2999, 3000, 3001, kFiles - 1 })
        EXPECT_NE(GetFileAttributesA(Win("HUGE/" + nameOf(i, 'P')).c_str()), INVALID_FILE_ATTRIBUTES) << i;
    const int fd = open((folder / "Added.jpg").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_NE(GetFileAttributesA(Win("Huge/added.JPG").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A folder kept only as a bit for each hash answers a missing name whose bit
// another name took by listing the folder again: some 3 % of names at 2.1
// million entries, 26 % at 20 million (most of a second and several seconds
// a listing). Here every bit is taken, so each missing name is such a one:
// 300 of them made 300 listings (11 s here). Listings that find nothing are
// held to a few for each state of the folder: names there in another case
// are found before, names as written always, and once the folder changes a
// name added is found in another case.
TEST_F(CaseInsensitive, NamesMissingWhoseHashBitIsTakenListAFolderAFewTimes)
{
    struct Restore {
        size_t entries = platform::kernel::testing::SetMaxHashedFolderEntries(3000);
        size_t words = platform::kernel::testing::SetHashBitWords(1);
        ~Restore()
        {
            platform::kernel::testing::SetMaxHashedFolderEntries(entries);
            platform::kernel::testing::SetHashBitWords(words);
        }
    } restore;
    const std::filesystem::path folder = root / "Crowded";
    std::filesystem::create_directories(folder);
    constexpr int kFiles = 40000;
    auto nameOf = [](int i) {
        std::string name = std::to_string(i) + ".jpg";
        name.insert(0, 240 - name.size(), 'p');
        return name;
    };
    for (int i = 0; i < kFiles; ++i) {
        const int fd = open((folder / nameOf(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);

    auto upper = [](std::string name) {
        for (char& c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return name;
    };
    for (const int i : { 0, 2999, kFiles - 1 })
        EXPECT_NE(GetFileAttributesA(Win("Crowded/" + upper(nameOf(i))).c_str()), INVALID_FILE_ATTRIBUTES) << i;
    const uint64_t before = platform::kernel::testing::FolderListings();
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(
            GetFileAttributesA(Win("Crowded/logo" + std::to_string(i) + ".jpg").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 10u) << "a few listings, not one a name";

    for (const int i : { 1, 3000, kFiles - 2 })
        EXPECT_NE(GetFileAttributesA(Win("Crowded/" + nameOf(i)).c_str()), INVALID_FILE_ATTRIBUTES) << i;
    const int fd = open((folder / "Added.jpg").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_NE(GetFileAttributesA(Win("Crowded/added.JPG").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A large folder that never settles (another program adds to it all the
// time) keeps its listing for a while too: one that took a while to list is
// listed again only once many times that has passed, and meanwhile names are
// answered from it. Before, each missing name listed it again (300 names, 300
// listings; of a folder of two million entries, most of a second each). A
// name added is still seen once the listing is that old.
TEST_F(CaseInsensitive, NamesMissingFromALargeFolderThatKeepsChangingListItAFewTimes)
{
    const std::filesystem::path folder = root / "Busy";
    std::filesystem::create_directories(folder);
    constexpr int kFiles = 40000;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = std::string(60, 'q') + std::to_string(i) + ".dds";
        const int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // Each look-up finds the folder changed since the one before.
    auto touch = [&folder] {
        const struct timespec now[2] = { { 0, UTIME_NOW }, { 0, UTIME_NOW } };
        ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), now, 0), 0);
    };
    const uint64_t before = platform::kernel::testing::FolderListings();
    for (int i = 0; i < 300; ++i) {
        touch();
        EXPECT_EQ(
            GetFileAttributesA(Win("Busy/missing" + std::to_string(i) + ".jpg").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_LE(platform::kernel::testing::FolderListings() - before, 30u) << "a few listings, not one a name";
    touch();
    EXPECT_NE(GetFileAttributesA(Win("BUSY/" + std::string(60, 'Q') + "7.DDS").c_str()), INVALID_FILE_ATTRIBUTES);

    Write("Busy/ADDED.JPG", "");
    bool seen = false;
    for (int i = 0; i < 600 && !seen; ++i) {
        touch();
        seen = GetFileAttributesA(Win("Busy/added.jpg").c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << "a name added to the changing folder is seen";
}

// A folder whose time of last change is set back to what it was (by a copy or
// an archive that keeps times) after a name was added is listed again.
TEST_F(CaseInsensitive, ANameAddedUnderATimeSetBackIsSeen)
{
    Write("Restored/a.txt", "");
    const struct timespec past[2] = { { time(nullptr) - 10, 0 }, { time(nullptr) - 10, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "Restored").c_str(), past, 0), 0);
    EXPECT_EQ(GetFileAttributesA(Win("Restored/new.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // The status change time comes from a coarse clock: it moves on first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Write("Restored/NEW.TXT", "");
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "Restored").c_str(), past, 0), 0);
    EXPECT_NE(GetFileAttributesA(Win("Restored/new.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CaseInsensitive, ANameAddedJustAfterAListingIsSeen)
{
    for (int round = 0; round < 20; ++round) {
        const std::string folder = "Fresh" + std::to_string(round);
        Write(folder + "/other.txt", "");
        EXPECT_EQ(GetFileAttributesA(Win(folder + "/new.txt").c_str()), INVALID_FILE_ATTRIBUTES);
        Write(folder + "/NEW.TXT", "");
        EXPECT_NE(GetFileAttributesA(Win(folder + "/new.txt").c_str()), INVALID_FILE_ATTRIBUTES) << folder;
    }
}

// A search hands out the first entries of a large folder without reading the
// whole folder first (a caller wanting only those never reads the rest), and a
// walk to its end still gives every entry once; a small folder comes sorted.
TEST_F(CaseInsensitive, ASearchReadsALargeFolderAsItGoes)
{
    constexpr size_t kFiles = 20000;
    for (size_t i = 0; i < kFiles; ++i)
        Write("Many/picture" + std::to_string(i) + ".jpg", "");
    WIN32_FIND_DATAA d;
    const uint64_t before = platform::kernel::testing::SearchEntriesRead();
    HANDLE h = FindFirstFileA(Win("Many/*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_LT(platform::kernel::testing::SearchEntriesRead() - before, kFiles / 2)
        << "the first entry is handed out before the whole folder is read";
    std::set<std::string> seen { d.cFileName };
    size_t handedOut = 1;
    while (FindNextFileA(h, &d)) {
        seen.insert(d.cFileName);
        ++handedOut;
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(handedOut, kFiles + 2); // and "." and ".."
    EXPECT_EQ(seen.size(), kFiles + 2);
    EXPECT_TRUE(seen.count("picture19999.jpg"));
}

} // namespace
