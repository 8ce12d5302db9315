// The storage layer: mount order, letter case, enumeration, closing, and
// reading files sequentially or as one block.
#include <gtest/gtest.h>

#include "../support/HeapInUse.h"
#include "Engine/Storage.h"
#include "TestSupport.h"
#include "hostile_files.h"

#include <kernel/files_internal.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

class StorageMounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        front = MakeTempFolder(std::string("front_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        back = MakeTempFolder(std::string("back_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        WriteFile(front / "Shared.txt", "front");
        WriteFile(back / "shared.txt", "back");
        WriteFile(back / "OnlyBack.Lua", "back only");
        frontStorage.SetRoot(front.string());
        backStorage.SetRoot(back.string());
        meta.AddStorage(&backStorage, false);
        meta.AddStorage(&frontStorage, true);
    }

    std::string ReadAll(Storage::IStorage& storage, const char* name)
    {
        Storage::IStorageFile* file = storage.Open(name);
        if (!file)
            return "<none>";
        std::string text(static_cast<size_t>(file->GetSize()), '\0');
        EXPECT_TRUE(file->Read(text.data(), file->GetSize()));
        storage.Close(file);
        return text;
    }

    fs::path front, back;
    Storage::CDiskStorage frontStorage, backStorage;
    Storage::CMetaStorage meta;
};

TEST_F(StorageMounts, FirstMountThatHasTheNameWins)
{
    EXPECT_EQ(ReadAll(meta, "shared.txt"), "front");
    EXPECT_EQ(ReadAll(meta, "onlyback.lua"), "back only") << "names are found without regard to case";
    EXPECT_EQ(ReadAll(meta, "missing.txt"), "<none>");
}

TEST_F(StorageMounts, RootGetsABackslashOnce)
{
    Storage::CDiskStorage disk;
    disk.SetRoot("Tangents");
    EXPECT_EQ(disk.GetRoot(), "Tangents\\");
    disk.SetRoot("Tangents\\");
    EXPECT_EQ(disk.GetRoot(), "Tangents\\");
}

TEST_F(StorageMounts, EnumerateMatchesWholeNamesIgnoringCase)
{
    std::vector<std::string> names;
    EXPECT_TRUE(meta.Enumerate(".*\\.TXT", &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "Shared.txt", "shared.txt" })) << "duplicates from both mounts";
    names.clear();
    EXPECT_TRUE(meta.Enumerate("hared", &names)) << "the folders could be listed";
    EXPECT_TRUE(names.empty()) << "a part of a name is no match";
    Storage::CDiskStorage missing("no/such/folder");
    EXPECT_FALSE(missing.Enumerate(".*", nullptr));
}

// Patterns meet a recursive compiler and matcher: one far longer than any
// path, nested or not, or one that is no expression, matches nothing and
// says so; the storage goes on working.
TEST_F(StorageMounts, EnumerateRefusesPatternsNoExpressionTakes)
{
    const std::string nested = std::string(100000, '(') + "shared\\.txt" + std::string(100000, ')');
    for (const std::string& pattern : { std::string(300000, 'a'), nested, std::string("shared(") }) {
        std::vector<std::string> names;
        EXPECT_FALSE(frontStorage.Enumerate(pattern.c_str(), &names)) << pattern.substr(0, 20);
        EXPECT_FALSE(meta.Enumerate(pattern.c_str(), &names)) << pattern.substr(0, 20);
        EXPECT_TRUE(names.empty());
    }
    std::vector<std::string> names;
    EXPECT_TRUE(meta.Enumerate((std::string(200, '(') + "shared\\.txt" + std::string(200, ')')).c_str(), &names));
    EXPECT_EQ(names.size(), 2u) << "a pattern of a few hundred characters still matches";
}

TEST_F(StorageMounts, ClosingAForeignFileChangesNothing)
{
    Storage::IStorageFile* own = backStorage.Open("shared.txt");
    ASSERT_NE(own, nullptr);
    meta.Close(own); // not handed out by meta: left alone
    char c;
    EXPECT_TRUE(own->Read(&c, 1));
    backStorage.Close(own);
    meta.Close(nullptr);
}

TEST_F(StorageMounts, RemovingAMountClosesItsFiles)
{
    Storage::IStorageFile* file = meta.Open("onlyback.lua");
    ASSERT_NE(file, nullptr);
    meta.RemoveStorage(&backStorage);
    EXPECT_EQ(meta.GetMounts().size(), 1u);
    EXPECT_EQ(ReadAll(meta, "onlyback.lua"), "<none>");
    meta.Close(file); // already closed with its mount: ignored
}

TEST_F(StorageMounts, ModificationTimeFromFirstMountThatKnows)
{
    EXPECT_GT(meta.GetModificationTime("onlyback.lua"), 1600000000);
    EXPECT_EQ(meta.GetModificationTime("missing"), 0);
}

// A folder is listed once and again when it changes: a file added or removed
// just after a listing is seen at once, in any letter case.
TEST_F(StorageMounts, FilesAddedOrRemovedAfterAListingAreSeen)
{
    std::vector<std::string> names;
    ASSERT_TRUE(backStorage.Enumerate(".*", &names));
    EXPECT_EQ(ReadAll(backStorage, "later.txt"), "<none>");
    WriteFile(back / "Later.txt", "added");
    EXPECT_EQ(ReadAll(backStorage, "later.txt"), "added");
    EXPECT_GT(backStorage.GetModificationTime("LATER.TXT"), 1600000000);
    names.clear();
    ASSERT_TRUE(backStorage.Enumerate("later\\.txt", &names));
    EXPECT_EQ(names, (std::vector<std::string> { "Later.txt" }));
    fs::remove(back / "Later.txt");
    EXPECT_EQ(ReadAll(backStorage, "later.txt"), "<none>");
    names.clear();
    EXPECT_TRUE(backStorage.Enumerate("later\\.txt", &names));
    EXPECT_TRUE(names.empty());
}

// A mounted folder's listing holds its names and an index of them, not a
// copy of each in lower case beside it (65,000 names of 250 characters held
// 62 MB for 16 MB of names), and still finds each name whatever its case,
// the first listed of names equal but for case.
TEST_F(StorageMounts, AListingHoldsLittleBeyondItsNames)
{
    constexpr int kFiles = 20000;
    constexpr size_t kLength = 200;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = std::to_string(i) + ".dds";
        name.insert(0, kLength - name.size(), 'n');
        const int fd = open((front / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    WriteFile(front / "Twice.TXT", "upper");
    WriteFile(front / "twice.txt", "lower");
    Storage::CDiskStorage storage;
    storage.SetRoot(front.string());
    const size_t before = HeapInUse();
    EXPECT_EQ(ReadAll(storage, "gone.dds"), "<none>");
    const size_t held = HeapInUse() - std::min(before, HeapInUse());
    // The names' bytes and a string each, with room for the heap's rounding
    // and the list's spare capacity.
    EXPECT_LE(held, size_t(kFiles) * (kLength + 96)) << "bytes held by the listing";
    std::string last = std::to_string(kFiles - 1) + ".DDS";
    last.insert(0, kLength - last.size(), 'N');
    EXPECT_EQ(ReadAll(storage, last.c_str()), "");
    EXPECT_EQ(ReadAll(storage, "TWICE.txt"), "upper");
    EXPECT_EQ(ReadAll(storage, "Shared.TXT"), "front");
}

// Every name a folder lists opens the file of that name in the folder: a
// name Windows could not give a file (a backslash in it) would be read as a
// path and open another file, here one beside the folder.
TEST_F(StorageMounts, ListedNamesOpenTheirOwnFiles)
{
    WriteFile(back.parent_path() / (back.filename().string() + "_beside.xml"), "beside");
    WriteFile(back / (std::string("..\\") + back.filename().string() + "_beside.xml"), "inside");
    WriteFile(back / "\xff\xfeodd.xml", "odd bytes");
    std::vector<std::string> names;
    ASSERT_TRUE(backStorage.Enumerate(".*\\.xml", &names));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find('\\'), std::string::npos);
        const std::string text = ReadAll(backStorage, name.c_str());
        EXPECT_TRUE(text == "inside" || text == "odd bytes") << text;
    }
    EXPECT_EQ(names.size(), 1u) << "only the name with odd bytes is a file of the folder";
    fs::remove(back.parent_path() / (back.filename().string() + "_beside.xml"));
}

// Names come from content (a pack's texture names, an effect's file name):
// a mount opens only files inside its folder, in it or in its subfolders,
// whatever the name says. One that climbs out or starts at a root is refused
// with a line naming it; a file beside the folder stays unread.
TEST_F(StorageMounts, NamesOpenOnlyFilesInsideTheFolder)
{
    const std::string beside = back.filename().string() + "_secret.txt";
    WriteFile(back.parent_path() / beside, "beside");
    fs::create_directories(back / "Sub");
    WriteFile(back / "Sub" / "in.txt", "in sub");
    const std::string up = "..\\" + back.filename().string() + "\\";
    const std::string absolute = WindowsPathOf(back.parent_path() / beside);
    const struct {
        std::string name;
        const char* text;
    } cases[] = {
        { "Sub\\in.txt", "in sub" },
        { "sub/IN.TXT", "in sub" },
        { "..\\" + beside, nullptr },
        { "../" + beside, nullptr },
        { "Sub\\..\\..\\" + beside, nullptr },
        { "Sub\\..\\in.txt", nullptr },
        { up + "..\\" + beside, nullptr },
        { ".\\..\\" + beside, nullptr },
        { absolute, nullptr },
        { "\\" + absolute.substr(absolute.find('\\') + 1), nullptr },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        EXPECT_EQ(ReadAll(backStorage, row.name.c_str()), row.text ? row.text : "<none>");
        EXPECT_EQ(ReadAll(meta, row.name.c_str()), row.text ? row.text : "<none>");
        if (!row.text) {
            EXPECT_EQ(backStorage.GetModificationTime(row.name.c_str()), 0);
            EXPECT_TRUE(log.Contains(row.name)) << log.Text();
        } else {
            EXPECT_GT(backStorage.GetModificationTime(row.name.c_str()), 1600000000);
        }
    }
    fs::remove(back.parent_path() / beside);
}

TEST(StorageDiskFile, GetDataKeepsPositionAndRefusesShortReads)
{
    fs::path folder = MakeTempFolder("diskfile");
    WriteFile(folder / "data.bin", "0123456789");
    Storage::CDiskStorage disk(folder.string());
    Storage::IStorageFile* file = disk.Open("data.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), 10);
    char two[2];
    ASSERT_TRUE(file->Read(two, 2));
    const char* data = static_cast<const char*>(file->GetData(4));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 4), "2345");
    EXPECT_EQ(file->Tell(), 2);
    const char* again = static_cast<const char*>(file->GetData(8));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again, 8), "23456789");
    EXPECT_EQ(file->GetData(9), nullptr) << "only 8 bytes remain";
    EXPECT_EQ(file->Tell(), 2);
    file->Seek(8);
    char rest[4];
    EXPECT_FALSE(file->Read(rest, 4)) << "a short read reports failure";
    disk.Close(file);
}

// ---- files that are no content ----

class StorageHostileFile : public ::testing::TestWithParam<testsupport::HostileCase> {
protected:
    void SetUp() override
    {
        folder = MakeTempFolder("hostile");
        testsupport::MakeHostileFile(folder / "logo.jpg", GetParam().kind);
    }
    fs::path folder;
};

// Neither a disk mount nor the whole-file reader reads it; each says so in
// the log, naming the file.
TEST_P(StorageHostileFile, IsRefusedBeforeReadingWithALogLine)
{
    LogCapture log;
    Storage::CDiskStorage disk(folder.string());
    EXPECT_EQ(disk.Open("logo.jpg"), nullptr);
    EXPECT_TRUE(log.Contains("logo.jpg")) << log.Text();

    LogCapture whole;
    std::vector<uint8_t> bytes { 1, 2, 3 };
    EXPECT_FALSE(Storage::ReadWholeFile(
        WindowsPathOf(folder / "logo.jpg").c_str(), Storage::kMaxImageFileBytes, "image", bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(whole.Contains((folder / "logo.jpg").filename().string())) << whole.Text();
}

// A folder of more entries than a mount takes is not used: listing it or
// looking a name up in it would take seconds each time (300,000 entries took
// 5 s a listing and 0.1 s for every name it did not hold). It is refused
// with a line naming it, and the other mounts go on.
TEST(StorageFolderEntries, AFolderOfTooManyEntriesIsNotUsed)
{
    const fs::path crowded = MakeTempFolder("crowded");
    const fs::path other = MakeTempFolder("uncrowded");
    WriteFile(crowded / "effect.xml", "<Effect/>");
    WriteFile(other / "other.xml", "<Other/>");
    for (size_t i = 0; i < Storage::CDiskStorage::kMaxFolderEntries; ++i)
        std::ofstream(crowded / ("filler" + std::to_string(i)));
    Storage::CDiskStorage crowdedStorage(crowded.string()), otherStorage(other.string());
    Storage::CMetaStorage meta;
    meta.AddStorage(&crowdedStorage, false);
    meta.AddStorage(&otherStorage, false);

    LogCapture log;
    std::vector<std::string> names;
    EXPECT_TRUE(meta.Enumerate(".*\\.xml", &names));
    EXPECT_EQ(names, (std::vector<std::string> { "other.xml" }));
    EXPECT_EQ(meta.Open("effect.xml"), nullptr);
    EXPECT_EQ(meta.GetModificationTime("effect.xml"), 0);
    Storage::IStorageFile* file = meta.Open("other.xml");
    EXPECT_NE(file, nullptr);
    meta.Close(file);
    EXPECT_TRUE(log.Contains(crowded.filename().string())) << log.Text();
    EXPECT_TRUE(log.Contains("65536 entries")) << log.Text();

    for (const char* name : { "filler0", "filler1", "filler2" }) // "." and ".." are entries too
        fs::remove(crowded / name);
    // Within the bound again, the folder is used once it is listed again
    // (a folder this large is not listed again at once).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(file = meta.Open("effect.xml")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(file, nullptr) << "within the bound again, the folder is used";
    meta.Close(file);
    fs::remove_all(crowded);
    fs::remove_all(other);
}

// A folder that keeps changing is not listed for every name asked of it: a
// large one (each listing of 65,000 entries took 0.4 s) was listed twice for
// every missing name while something touched it, once for the change and
// once more because the change was recent.
TEST(StorageFolderEntries, AFolderThatKeepsChangingIsNotListedForEveryName)
{
    const fs::path busy = MakeTempFolder("busy");
    WriteFile(busy / "effect.xml", "<Effect/>");
    for (size_t i = 0; i < 20000; ++i)
        std::ofstream(busy / ("filler" + std::to_string(i)));
    Storage::CDiskStorage disk(busy.string());
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        std::ofstream(busy / "touch");
        fs::remove(busy / "touch");
        EXPECT_EQ(disk.Open("missing.dds"), nullptr);
        std::vector<std::string> names;
        EXPECT_TRUE(disk.Enumerate("effect\\.xml", &names));
        EXPECT_EQ(names.size(), 1u);
        Storage::IStorageFile* file = disk.Open("effect.xml");
        EXPECT_NE(file, nullptr);
        disk.Close(file);
    }
    EXPECT_LE(disk.GetListingCount(), size_t(kRounds / 4)) << "2 listings a round before";
    fs::remove_all(busy);
}

namespace {

// Sets the folder's times back, as a folder left alone for a while has them.
void Settle(const fs::path& folder)
{
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::seconds(30));
}

} // namespace

// Names with folders are looked up in listings the storage holds of its
// subfolders: handed to the platform, a name missing from a subfolder listed
// that folder again once a few others were (a pack naming missing pictures
// in five subfolders of 60,000 entries took 42 ms a name, 65,536 frames 46
// minutes; a name of 2,000 levels took 0.2 s, in another case 0.7 s).
TEST(StorageSubfolders, NamesWithFoldersAreLookedUpInHeldListings)
{
    const fs::path root = MakeTempFolder("subfolders");
    constexpr int kFolders = 6;
    for (int f = 0; f < kFolders; ++f) {
        const fs::path sub = root / ("Sub" + std::to_string(f));
        fs::create_directories(sub);
        for (int i = 0; i < 200; ++i)
            std::ofstream(sub / ("n" + std::to_string(i) + ".dds"));
        WriteFile(sub / "Found.txt", "found " + std::to_string(f));
        Settle(sub);
    }
    Settle(root);
    Storage::CDiskStorage disk(root.string());
    const uint64_t before = platform::kernel::testing::FolderListings();
    constexpr int kNames = 600;
    for (int i = 0; i < kNames; ++i) {
        const std::string folder = (i % 2 ? "sub" : "SUB") + std::to_string(i % kFolders);
        EXPECT_EQ(disk.Open((folder + "\\missing" + std::to_string(i) + ".dds").c_str()), nullptr);
        EXPECT_EQ(disk.Open((folder + "/N7.DDS/x").c_str()), nullptr) << "a file is no folder";
    }
    for (int f = 0; f < kFolders; ++f) {
        Storage::IStorageFile* file = disk.Open(("sub" + std::to_string(f) + "\\FOUND.txt").c_str());
        ASSERT_NE(file, nullptr);
        std::string text(size_t(file->GetSize()), '\0');
        EXPECT_TRUE(file->Read(text.data(), file->GetSize()));
        EXPECT_EQ(text, "found " + std::to_string(f));
        disk.Close(file);
    }
    const uint64_t listings = platform::kernel::testing::FolderListings() - before;
    EXPECT_LE(listings, uint64_t(2 * (kFolders + 1))) << "a listing a name before";
    fs::remove_all(root);
}

// Names reach no deeper than a few folders, and into no more than a few
// subfolders; past either they open nothing, with a log line naming them.
TEST(StorageSubfolders, NamesPastTheFoldersBoundsAreRefused)
{
    const fs::path root = MakeTempFolder("subfolderbounds");
    fs::path deep = root;
    std::string deepName;
    for (size_t level = 0; level <= Storage::CDiskStorage::kMaxNameFolders; ++level) {
        deep /= "d";
        deepName += "D\\";
    }
    fs::create_directories(deep);
    WriteFile(deep / "deep.txt", "deep");
    deepName += "deep.txt";
    const std::string withinName = deepName.substr(2); // one folder less, below the first
    for (size_t f = 0; f <= Storage::CDiskStorage::kMaxSubfolders; ++f) {
        fs::create_directories(root / ("s" + std::to_string(f)));
        WriteFile(root / ("s" + std::to_string(f)) / "in.txt", "in");
    }
    Storage::CDiskStorage disk(root.string());
    Storage::CDiskStorage within((root / "d").string());

    LogCapture log;
    EXPECT_EQ(disk.Open(deepName.c_str()), nullptr);
    EXPECT_TRUE(log.Contains(deepName)) << log.Text();
    Storage::IStorageFile* file = within.Open(withinName.c_str());
    EXPECT_NE(file, nullptr) << "as deep as the bound";
    within.Close(file);

    // The first of those reached stay in use; one more folder is refused.
    for (size_t f = 0; f < Storage::CDiskStorage::kMaxSubfolders; ++f) {
        file = disk.Open(("S" + std::to_string(f) + "\\IN.TXT").c_str());
        EXPECT_NE(file, nullptr) << f;
        disk.Close(file);
    }
    const std::string past = "s" + std::to_string(Storage::CDiskStorage::kMaxSubfolders) + "\\in.txt";
    EXPECT_EQ(disk.Open(past.c_str()), nullptr);
    EXPECT_TRUE(log.Contains(past)) << log.Text();
    file = disk.Open("s0\\in.txt");
    EXPECT_NE(file, nullptr);
    disk.Close(file);
    fs::remove_all(root);
}

// A folder whose time stamp is ahead of the clock (unpacked with its times,
// or made under a clock set ahead) is listed no more often than one left
// alone: taken as just changed, it was listed again for every missing name
// for good (4,000 entries: 29 ms of processor time a name, a pack's 65,536
// frame names half an hour). A file added later is still seen, as the change
// stamps the folder with the time of now.
TEST(StorageFolderEntries, AFolderStampedAheadIsNotListedForEveryName)
{
    for (const std::string below : { "", "Sub\\" }) {
        SCOPED_TRACE(below.empty() ? "the folder itself" : "a subfolder");
        const fs::path root = MakeTempFolder("ahead");
        const fs::path folder = below.empty() ? root : root / "sub";
        fs::create_directories(folder);
        for (int i = 0; i < 2000; ++i)
            std::ofstream(folder / ("filler" + std::to_string(i)));
        const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365);
        fs::last_write_time(folder, ahead);
        if (folder != root)
            fs::last_write_time(root, ahead);
        Storage::CDiskStorage disk(root.string());
        const uint64_t before = platform::kernel::testing::FolderListings();
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(disk.Open((below + "missing" + std::to_string(i) + ".dds").c_str()), nullptr);
        EXPECT_LE(platform::kernel::testing::FolderListings() - before, 6u) << "a listing a name before";

        // Seen at once, or, where a busy machine made a look at the folder
        // read as costly, once the share of that look's time has passed.
        WriteFile(folder / "Added.txt", "added");
        Storage::IStorageFile* file = nullptr;
        for (int tries = 0; tries < 250 && !file; ++tries) {
            file = disk.Open((below + "added.TXT").c_str());
            if (!file)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(file, nullptr) << "a file added to the folder is seen";
        disk.Close(file);
        fs::remove_all(root);
    }
}

// A folder of links is listed by their names: the links are followed only
// when a file is opened through one. Each link of the folder leads through a
// chain of 40 links of 4,000 characters each; followed while listing (twice
// an entry, about 2 ms), 2,048 of them took 4.6 s of processor time and the
// folder's bound of 65,536 about two and a half minutes.
TEST(StorageFolderEntries, AFolderOfLinksIsListedWithoutFollowingThem)
{
    const fs::path root = MakeTempFolder("links");
    const fs::path chain = root / "chain";
    const fs::path folder = root / "content";
    fs::create_directories(chain);
    fs::create_directories(folder);
    std::string padding;
    while (padding.size() + 8 < 4000)
        padding += "./";
    for (int i = 0; i < 40; ++i)
        fs::create_symlink(padding + "l" + std::to_string(i + 1), chain / ("l" + std::to_string(i)));
    constexpr int kLinks = 2048;
    for (int i = 0; i < kLinks; ++i)
        fs::create_symlink(chain / "l0", folder / ("texture" + std::to_string(i) + ".dds"));
    WriteFile(root / "real.xml", "<Effect/>");
    fs::create_symlink(root / "real.xml", folder / "Linked.xml");
    WriteFile(folder / "plain.xml", "<Plain/>");
    fs::create_directories(root / "shared");
    WriteFile(root / "shared" / "inner.txt", "inner");
    fs::create_directory_symlink(root / "shared", folder / "Sub");

    Storage::CDiskStorage disk(folder.string());
    std::vector<std::string> names;
    EXPECT_TRUE(disk.Enumerate(".*\\.xml", &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "Linked.xml", "plain.xml" }));
    names.clear();
    EXPECT_TRUE(disk.Enumerate("texture.*", &names));
    EXPECT_EQ(names.size(), size_t(kLinks)) << "every link is listed by its name";
    EXPECT_EQ(disk.Open("texture7.dds"), nullptr) << "a link that leads nowhere opens nothing";
    EXPECT_EQ(disk.Open("missing.dds"), nullptr);
    Storage::IStorageFile* file = disk.Open("linked.XML");
    ASSERT_NE(file, nullptr) << "a file is opened through its link";
    std::string text(size_t(file->GetSize()), '\0');
    EXPECT_TRUE(file->Read(text.data(), file->GetSize()));
    EXPECT_EQ(text, "<Effect/>");
    disk.Close(file);
    file = disk.Open("sub\\Inner.txt");
    EXPECT_NE(file, nullptr) << "a file is opened in a folder reached through its link";
    disk.Close(file);
    fs::remove_all(root);
}

// Plants in `chain` 39 links named `<stem>0` to `<stem>38`, each a name of
// about 4,000 characters leading to the next, the last to `target`: a walk
// of `<stem>0` takes about a millisecond.
namespace {
void PlantChain(const fs::path& chain, const std::string& stem, const fs::path& target)
{
    std::string padding;
    while (padding.size() + 8 < 4000)
        padding += "./";
    fs::create_directories(chain);
    fs::create_directory_symlink(target, chain / (stem + "38"));
    for (int i = 37; i >= 0; --i)
        fs::create_symlink(padding + stem + std::to_string(i + 1), chain / (stem + std::to_string(i)));
}
} // namespace

// Each name asks every folder on its way for its time stamp, a walk of the
// folder's path; through a chain of links planted in place of a folder (39
// links of 4,000 characters) each walk took about a millisecond, so a name
// missing 16 folders deep took 20 ms and one in the folder itself 1.3 ms. A
// stamp that costly is asked for only once many times its cost has passed,
// and what changes is seen after that.
TEST(StorageFolderEntries, AFolderReachedThroughAChainOfLinksIsNotWalkedForEveryName)
{
    const fs::path root = MakeTempFolder("chained");
    const fs::path chain = root / "chain";
    fs::create_directories(root / "real");
    PlantChain(chain, "l", root / "real");
    fs::path deep = root / "real";
    std::string deepName = "a\\";
    for (size_t level = 1; level < Storage::CDiskStorage::kMaxNameFolders; ++level) {
        deep /= "d";
        deepName += "D\\";
    }
    fs::create_directories(deep);
    fs::create_directories(root / "plain");
    fs::create_directory_symlink(chain / "l0", root / "plain" / "a");
    PlantChain(chain, "g", root / "nowhere");
    for (auto& entry : fs::recursive_directory_iterator(root / "real"))
        Settle(entry.path());
    Settle(root / "real");
    Settle(root / "plain");

    // Walks besides those through the chain: the plain folder's own stamp,
    // cheap, is asked for once a name.
    constexpr int kNames = 1000;
    const struct {
        const char* label;
        fs::path folder;
        std::string prefix;
        uint64_t plainWalks;
    } cases[] = {
        { "the folder is the chain", chain / "l0", "", 0 },
        { "a folder on the way is the chain", root / "plain", deepName, kNames },
        { "the chain leads nowhere", chain / "g0", "", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Storage::CDiskStorage disk(c.folder.string());
        const uint64_t before = platform::kernel::testing::PathsResolved();
        for (int i = 0; i < kNames; ++i)
            EXPECT_EQ(disk.Open((c.prefix + "missing" + std::to_string(i) + ".dds").c_str()), nullptr);
        const uint64_t walks = platform::kernel::testing::PathsResolved() - before;
        EXPECT_LT(walks, c.plainWalks + kNames / 4) << "the folders' paths walked for each name";
    }

    // A file added to the folder is found once the stamp is asked for again.
    Storage::CDiskStorage disk((chain / "l0").string());
    EXPECT_EQ(disk.Open("late.txt"), nullptr);
    WriteFile(deep / "late.txt", "late");
    WriteFile(root / "real" / "late.txt", "late");
    Storage::IStorageFile* file = nullptr;
    for (int tries = 0; !file && tries < 1000; ++tries) {
        file = disk.Open("late.txt");
        if (!file)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(file, nullptr);
    disk.Close(file);
    Storage::CDiskStorage plain((root / "plain").string());
    file = plain.Open((deepName + "LATE.txt").c_str());
    ASSERT_NE(file, nullptr) << "a folder seen first after the change";
    plain.Close(file);
    fs::remove_all(root);
}

// A name missing from a folder that changed only just now has the folder's
// stamp asked for again however costly the last ones seemed: a file added
// there is found by the next look, through a chain of links as on a loaded
// machine, where plain stamps can seem as costly (a file just added was
// missed under the sanitizer beside other tests).
TEST(StorageFolderEntries, AFileAddedToAFolderJustChangedIsFoundAtOnceHoweverCostlyItsStamp)
{
    const fs::path root = MakeTempFolder("chainedfresh");
    fs::create_directories(root / "real");
    PlantChain(root / "chain", "l", root / "real");
    Storage::CDiskStorage disk((root / "chain" / "l0").string());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(disk.Open(("missing" + std::to_string(i) + ".dds").c_str()), nullptr);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string name = "late" + std::to_string(i) + ".txt";
        WriteFile(root / "real" / name, "late");
        Storage::IStorageFile* file = disk.Open(name.c_str());
        ASSERT_NE(file, nullptr) << "a file added just after a look";
        disk.Close(file);
        fs::remove(root / "real" / name);
        EXPECT_EQ(disk.Open(name.c_str()), nullptr) << "a file removed just after a look";
    }
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StorageHostileFile, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StorageWholeFile, LimitIsTheLargestSizeRead)
{
    const fs::path folder = MakeTempFolder("limit");
    WriteFile(folder / "four.txt", "abcd");
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(Storage::ReadWholeFile(WindowsPathOf(folder / "four.txt").c_str(), 4, "text", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcd");
    LogCapture log;
    EXPECT_FALSE(Storage::ReadWholeFile(WindowsPathOf(folder / "four.txt").c_str(), 3, "text", bytes));
    EXPECT_TRUE(log.Contains("The text file " + WindowsPathOf(folder / "four.txt") + " holds 4 bytes, more than the 3"))
        << log.Text();
    LogCapture quiet;
    EXPECT_FALSE(Storage::ReadWholeFile(WindowsPathOf(folder / "none.txt").c_str(), 3, "text", bytes));
    EXPECT_EQ(quiet.Text(), "") << "a missing file is no refusal";
}

// A file of a mount is read whole only within its kind's limit, whichever
// mount holds it; the refusal names it, a missing file is no refusal.
TEST(StorageWholeFile, MountFilesAreReadWithinTheirKindsLimit)
{
    const fs::path folder = MakeTempFolder("kinds");
    WriteFile(folder / "four.vsh", "abcd");
    Storage::CDiskStorage disk(folder.string());
    const unsigned char image[] = { 'w', 'x', 'y', 'z', '!' };
    struct Case {
        const char* name;
        Storage::IStorage* storage;
        const char* file;
        uint64_t limit;
        bool read;
        std::string logged;
    };
    Storage::CMetaStorage meta;
    meta.AddStorage(&disk, false);
    const Case cases[] = {
        { "at the limit", &disk, "four.vsh", 4, true, "" },
        { "over the limit", &disk, "four.vsh", 3, false,
            "The shader file four.vsh holds 4 bytes, more than the 3 allowed" },
        { "through a meta mount", &meta, "four.vsh", 3, false, "The shader file four.vsh holds 4 bytes" },
        { "missing", &disk, "none.vsh", 3, false, "" },
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::vector<uint8_t> bytes { 9 };
        EXPECT_EQ(Storage::ReadStorageFile(c.storage, c.file, c.limit, "shader", bytes), c.read) << c.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.read ? "abcd" : "") << c.name;
        if (c.logged.empty())
            EXPECT_EQ(log.Text(), "") << c.name;
        else
            EXPECT_TRUE(log.Contains(c.logged)) << c.name << ": " << log.Text();
    }
    // FitsLimit on a file in memory, as the readers that take its data in place use it.
    Storage::CResourceFile resource(image, 5);
    LogCapture log;
    EXPECT_TRUE(Storage::FitsLimit(&resource, "logo.dds", 5, "image"));
    EXPECT_FALSE(Storage::FitsLimit(&resource, "logo.dds", 4, "image"));
    EXPECT_TRUE(log.Contains("The image file logo.dds holds 5 bytes, more than the 4 allowed")) << log.Text();
}

// What is appended after the open is not read: the size stays the one the
// readers sized their buffers by.
TEST(StorageDiskFile, SizeIsFixedWhenOpened)
{
    const fs::path folder = MakeTempFolder("growing");
    WriteFile(folder / "grows.bin", "0123");
    Storage::CDiskStorage disk(folder.string());
    Storage::IStorageFile* file = disk.Open("grows.bin");
    ASSERT_NE(file, nullptr);
    std::ofstream(folder / "grows.bin", std::ios::binary | std::ios::app) << "456789";
    EXPECT_EQ(file->GetSize(), 4);
    char bytes[8] = {};
    EXPECT_FALSE(file->Read(bytes, 8));
    file->Seek(0);
    EXPECT_TRUE(file->Read(bytes, 4));
    EXPECT_EQ(std::string(bytes, 4), "0123");
    EXPECT_EQ(file->GetData(5), nullptr);
    disk.Close(file);
}

TEST(StorageResourceFile, ReadsInPlaceWithinTheImage)
{
    const unsigned char image[] = { 'a', 'b', 'c', 'd', 'e' };
    Storage::CResourceFile file(image, 5);
    char two[2];
    EXPECT_TRUE(file.Read(two, 2));
    EXPECT_EQ(file.GetData(3), image + 2);
    EXPECT_EQ(file.GetData(4), nullptr) << "beyond the image";
    char many[10];
    EXPECT_FALSE(file.Read(many, 10));
    EXPECT_EQ(file.Tell(), 5) << "never beyond the end";
    file.Seek(-3);
    EXPECT_EQ(file.Tell(), 0);
}

TEST(StorageMain, ResourcesAreTheFirstMount)
{
    Storage::CMainStorage* storage = GetMainStorage();
    EXPECT_EQ(storage, GetMainStorage());
    ASSERT_FALSE(storage->GetMounts().empty());
    EXPECT_EQ(storage->Open("NO_SUCH_RESOURCE"), nullptr);
}

} // namespace
