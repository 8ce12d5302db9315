// The key files: their reader and writer, and what a damaged one does to the
// registry around it.
#include "registry_test_util.h"

#include "registry/key_file.h"
#include "registry/store.h"
#include <names_of_one_hash.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

using namespace regtest;
using platform::registry::EncodeKeyName;
using platform::registry::KeyFile;
using platform::registry::ParseKeyFile;
using platform::registry::SerializeKeyFile;
using platform::registry::StoredValue;

namespace {

// While above zero, a move asked not to replace what it finds fails as on a
// file system that has no such move (NFS homes, some FUSE mounts).
std::atomic<int> g_noReplaceRefusing { 0 };
std::atomic<int> g_noReplaceRefused { 0 };

struct WithoutMovesThatNeverReplace {
    WithoutMovesThatNeverReplace() { ++g_noReplaceRefusing; }
    ~WithoutMovesThatNeverReplace() { --g_noReplaceRefusing; }
    WithoutMovesThatNeverReplace(const WithoutMovesThatNeverReplace&) = delete;
    WithoutMovesThatNeverReplace& operator=(const WithoutMovesThatNeverReplace&) = delete;
};

} // namespace

extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) noexcept
{
    if ((flags & RENAME_NOREPLACE) != 0 && g_noReplaceRefusing.load() > 0) {
        ++g_noReplaceRefused;
        errno = EINVAL;
        return -1;
    }
    using Move = int (*)(int, const char*, int, const char*, unsigned int);
    static const Move next = reinterpret_cast<Move>(dlsym(RTLD_NEXT, "renameat2"));
    return next(fromFd, from, toFd, to, flags);
}

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool SameKey(const KeyFile& a, const KeyFile& b)
{
    if (a.name != b.name || a.values.size() != b.values.size())
        return false;
    for (size_t i = 0; i < a.values.size(); ++i)
        if (a.values[i].name != b.values[i].name || a.values[i].type != b.values[i].type
            || a.values[i].data != b.values[i].data)
            return false;
    return true;
}

// ---------------------------------------------------------------- the format

TEST(RegistryKeyFile, AnyNamesTypesAndBytesSurviveWritingAndReading)
{
    std::mt19937 rng(1234);
    auto randomBytes = [&](size_t maxLen) {
        std::string s(rng() % (maxLen + 1), '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        return s;
    };
    const DWORD types[]
        = { REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE, REG_LINK, 0xFFFFFFFFu };
    for (int round = 0; round < 200; ++round) {
        KeyFile key;
        key.name = randomBytes(40);
        std::erase(key.name, '\\');
        std::erase(key.name, '\0');
        for (int i = 0, n = static_cast<int>(rng() % 8); i < n; ++i) {
            StoredValue v;
            v.name = randomBytes(30);
            std::erase(v.name, '\0');
            v.name += std::to_string(i); // distinct names
            v.type = types[rng() % std::size(types)];
            std::string data = randomBytes(v.type == REG_DWORD || v.type == REG_QWORD ? 9 : 64);
            v.data.assign(data.begin(), data.end());
            key.values.push_back(std::move(v));
        }
        std::string text = SerializeKeyFile(key);
        for (unsigned char c : text)
            ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "the file stays printable ASCII";
        KeyFile back;
        std::string error;
        ASSERT_TRUE(ParseKeyFile(text, back, error)) << error << "\n" << text;
        ASSERT_TRUE(SameKey(key, back)) << text;
    }
}

TEST(RegistryKeyFile, AHandEditedFileReads)
{
    const char* text = "aerolume-registry-key 1\n"
                       "name \"Quorvex\"\n"
                       "sz \"LogsRootDir\" \"/var/log/\\xe9t\\xE9\\0\"\n"
                       "dword \"SessionCount\" 4294967295\n"
                       "qword \"Big\" 18446744073709551615\n"
                       "binary \"Blob\" hex:00FFa0\n"
                       "type(5) \"BigEndian\" hex:00000001\n"
                       "end\n";
    KeyFile key;
    std::string error;
    ASSERT_TRUE(ParseKeyFile(text, key, error)) << error;
    ASSERT_EQ(key.values.size(), 5u);
    EXPECT_EQ(key.name, "Quorvex");
    EXPECT_EQ(
        key.values[0].data, (std::vector<BYTE> { '/', 'v', 'a', 'r', '/', 'l', 'o', 'g', '/', 0xE9, 't', 0xE9, 0 }));
    EXPECT_EQ(key.values[1].data, (std::vector<BYTE> { 0xFF, 0xFF, 0xFF, 0xFF }));
    EXPECT_EQ(key.values[2].data, std::vector<BYTE>(8, 0xFF));
    EXPECT_EQ(key.values[3].data, (std::vector<BYTE> { 0x00, 0xFF, 0xA0 }));
    EXPECT_EQ(key.values[4].type, static_cast<DWORD>(REG_DWORD_BIG_ENDIAN));
}

struct DamageCase {
    const char* label;
    std::string text;
};

const std::string kGood = "aerolume-registry-key 1\nname \"K\"\nsz \"A\" \"x\\0\"\nend\n";

const DamageCase kDamageCases[] = {
    { "Empty", "" },
    { "NotAKeyFile", "hello world\n" },
    { "LaterVersion", "aerolume-registry-key 2\nname \"K\"\nend\n" },
    { "CutOffBeforeEnd", kGood.substr(0, kGood.size() - 4) },
    { "CutOffMidLine", kGood.substr(0, 40) },
    { "NoFinalNewline", kGood.substr(0, kGood.size() - 1) },
    { "TextAfterEnd", kGood + "sz \"B\" \"y\"\n" },
    { "BadEscape", "aerolume-registry-key 1\nname \"K\"\nsz \"A\" \"\\q\"\nend\n" },
    { "ShortHexEscape", "aerolume-registry-key 1\nname \"K\"\nsz \"A\" \"\\x4\"\nend\n" },
    { "UnclosedQuote", "aerolume-registry-key 1\nname \"K\"\nsz \"A\" \"abc\nend\n" },
    { "RawControlByte", "aerolume-registry-key 1\nname \"K\"\nsz \"A\" \"a\x01\"\nend\n" },
    { "OddHexDigits", "aerolume-registry-key 1\nname \"K\"\nbinary \"A\" hex:abc\nend\n" },
    { "DwordTooBig", "aerolume-registry-key 1\nname \"K\"\ndword \"A\" 4294967296\nend\n" },
    { "NegativeDword", "aerolume-registry-key 1\nname \"K\"\ndword \"A\" -1\nend\n" },
    { "UnknownKind", "aerolume-registry-key 1\nname \"K\"\nfloat \"A\" 1.5\nend\n" },
    { "DuplicateValueIgnoringCase", "aerolume-registry-key 1\nname \"K\"\ndword \"A\" 1\ndword \"a\" 2\nend\n" },
    { "BackslashInKeyName", "aerolume-registry-key 1\nname \"a\\\\b\"\nend\n" },
    { "MissingName", "aerolume-registry-key 1\nsz \"A\" \"x\"\nend\n" },
    { "BinaryJunk",
        std::string("\x7f"
                    "ELF\0\0\x01\x02\n\xff\xfe",
            12) },
};

class RegistryKeyFileDamage : public ::testing::TestWithParam<DamageCase> { };

TEST_P(RegistryKeyFileDamage, IsRefusedWithAReason)
{
    KeyFile key;
    std::string error;
    EXPECT_FALSE(ParseKeyFile(GetParam().text, key, error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryKeyFileDamage, ::testing::ValuesIn(kDamageCases),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- damaged keys in use

class RegistryDamagedKey : public RegistryTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    // Software\Quorvex holds Sibling and Product; Product holds Child. Product's file gets damaged.
    void SetUp() override
    {
        RegistryTest::SetUp();
        HKEY maker = Create(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
        SetSz(maker, "ClientGuid", "G");
        HKEY sibling = Create(maker, "Sibling");
        SetSz(sibling, "S", "s");
        HKEY product = Create(maker, "Product");
        SetSz(product, "ShowFPS", "2: 1");
        HKEY child = Create(product, "Child");
        SetSz(child, "C", "c");
        for (HKEY k : { maker, sibling, product, child })
            RegCloseKey(k);
        productFile_ = root_ + "/HKEY_LOCAL_MACHINE/software/quorvex/product/.key";
        ASSERT_TRUE(std::filesystem::exists(productFile_));
        WriteFile(productFile_, GetParam().text);
    }
    std::string productFile_;
};

TEST_P(RegistryDamagedKey, ReportsTheErrorOnceAndLeavesEveryOtherKeyWorking)
{
    HKEY product = nullptr;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Product", KEY_ALL_ACCESS, &product), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(product, "ShowFPS", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegQueryValueExA(product, "ShowFPS", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
    char name[64];
    DWORD nameLen = sizeof name;
    EXPECT_EQ(RegEnumValueA(product, 0, name, &nameLen, nullptr, nullptr, nullptr, nullptr), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegQueryInfoKeyA(product, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegDeleteValueA(product, "ShowFPS"), ERROR_REGISTRY_CORRUPT);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(productFile_), std::string::npos) << log;
    EXPECT_EQ(log.find(productFile_), log.rfind(productFile_)) << "reported more than once:\n" << log;

    // Reads changed nothing on the disk.
    EXPECT_EQ(ReadFile(productFile_), GetParam().text);

    // Its parent, sibling and child still work; the parent still lists it.
    HKEY maker = nullptr, sibling = nullptr, child = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex", KEY_ALL_ACCESS, &maker), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(maker, "ClientGuid"), "G");
    EXPECT_EQ(SetSz(maker, "SessionCount", "2"), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(maker), (std::vector<std::string> { "product", "Sibling" }));
    ASSERT_EQ(Open(maker, "Sibling", KEY_READ, &sibling), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(sibling, "S"), "s");
    ASSERT_EQ(Open(product, "Child", KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(child, "C"), "c");
    EXPECT_EQ(SetSz(child, "C2", "c2"), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(product), (std::vector<std::string> { "Child" }));
    for (HKEY k : { maker, sibling, child })
        RegCloseKey(k);

    // A write replaces the damaged file, keeping it aside first.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SetSz(product, "ShowFPS", "2: 0"), ERROR_SUCCESS);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(".corrupt"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(productFile_ + ".corrupt"), GetParam().text);
    EXPECT_EQ(GetSz(product, "ShowFPS"), "2: 0");
    EXPECT_EQ(ValueNames(product), (std::vector<std::string> { "ShowFPS" }));
    RegCloseKey(product);
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryDamagedKey, ::testing::ValuesIn(kDamageCases),
    [](const auto& info) { return std::string(info.param.label); });

using RegistryStore = RegistryTest;

TEST_F(RegistryStore, LeftoversOfADeadWriterAreIgnoredAndCleanedUp)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\K");
    ASSERT_EQ(SetSz(key, "A", "a"), ERROR_SUCCESS);
    std::string folder = root_ + "/HKEY_CURRENT_USER/software/k";
    WriteFile(folder + "/.key.tmp.99999.0", "aerolume-registry-key 1\nname \"K\"\nsz \"A\" \"half");
    std::filesystem::create_directories(folder + "/.new.99999.1");
    std::filesystem::create_directories(folder + "/.deleted.99999.2/inner");
    std::filesystem::create_directories(folder + "/Made By Hand"); // no key name encodes to it

    EXPECT_EQ(GetSz(key, "A"), "a");
    EXPECT_TRUE(SubKeys(key).empty());
    ASSERT_EQ(SetSz(key, "B", "b"), ERROR_SUCCESS);
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string> { ".id", ".key", "Made By Hand" }));
    RegCloseKey(key);
}

// A chain of folders planted deeper than the process may hold descriptors
// open, where the registry removes what a dead writer left (a key folder's
// .deleted leftover) or a deleted key's whole folder. Walking it with a
// descriptor per level took every one the process had and then failed,
// leaving the chain for every later run to try again. A link in it is
// removed, never followed.
TEST_F(RegistryStore, FoldersPlantedDeeperThanTheDescriptorLimitAreRemoved)
{
    struct Case {
        const char* label;
        const char* planted; // below the key folder
        std::function<void(HKEY parent, HKEY key)> change;
    };
    const Case cases[] = {
        { "dead writer's leftover", ".deleted.99999.3",
            [](HKEY, HKEY key) { ASSERT_EQ(SetSz(key, "B", "b"), ERROR_SUCCESS); } },
        { "deleted key", "Planted",
            [](HKEY parent, HKEY) { ASSERT_EQ(RegDeleteKeyA(parent, "K"), ERROR_SUCCESS); } },
    };
    rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    constexpr rlim_t kLimit = 256;
    constexpr int kDepth = 600;
    const std::string outside = sandbox_ + "/outside";
    std::filesystem::create_directories(outside);
    WriteFile(outside + "/kept", "kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY parent = Create(HKEY_CURRENT_USER, "Software");
        HKEY key = Create(parent, "K");
        ASSERT_EQ(SetSz(key, "A", "a"), ERROR_SUCCESS);
        const std::string folder = root_ + "/HKEY_CURRENT_USER/software/k";
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level <= kDepth && fd >= 0; ++level) {
            const char* name = level == 0 ? c.planted : "D";
            ASSERT_EQ(mkdirat(fd, name, 0700), 0);
            if (level == kDepth / 2) {
                ASSERT_EQ(symlinkat(outside.c_str(), fd, "link"), 0);
            }
            const int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
        }
        ASSERT_GE(fd, 0);
        close(fd);

        rlimit lowered = was;
        lowered.rlim_cur = std::min(was.rlim_cur, kLimit);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        c.change(parent, key);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);

        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + "/" + c.planted)));
        EXPECT_EQ(ReadFile(outside + "/kept"), "kept");
        RegCloseKey(key);
        RegDeleteKeyA(parent, "K");
        RegCloseKey(parent);
    }
}

// A dead writer's leftover of many entries planted in the settings key: the
// first change removed it whole while the program waited (100,000 files took
// a second, a chain of 25,000 folders 26 s). Each change now removes a part
// and the changes after it go on until it is gone.
TEST_F(RegistryStore, ALargeLeftoverIsRemovedAPartAtEachChange)
{
    constexpr int kPlanted = 10000;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\K");
    ASSERT_EQ(SetSz(key, "A", "a"), ERROR_SUCCESS);
    const std::string leftover = root_ + "/HKEY_CURRENT_USER/software/k/.deleted.99999.4";
    std::filesystem::create_directories(leftover + "/inner");
    for (int i = 0; i < kPlanted; ++i)
        WriteFile(leftover + (i % 2 ? "/inner/" : "/") + std::to_string(i), "");
    const auto entriesLeft = [&] {
        if (!std::filesystem::exists(leftover))
            return 0;
        int n = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(leftover);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            n += it->is_regular_file();
        return n;
    };

    ASSERT_EQ(SetSz(key, "B", "b"), ERROR_SUCCESS);
    const int afterFirst = entriesLeft();
    EXPECT_GT(afterFirst, 0) << "one change removed the whole leftover";
    EXPECT_LT(afterFirst, kPlanted) << "the change removed none of it";
    int changes = 1;
    for (; std::filesystem::exists(leftover) && changes < 8; ++changes)
        ASSERT_EQ(SetSz(key, "B", "b" + std::to_string(changes)), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(leftover)) << changes << " changes";
    EXPECT_EQ(GetSz(key, "A"), "a");
    RegCloseKey(key);
}

// A leftover of more folders than one change may spend on it, side by side
// (a deleted key of many sub-keys, or planted so): each change listed them
// all as work to do, spent its share on the listing and removed nothing, so
// the leftover stayed for good and every later change listed it again.
TEST_F(RegistryStore, ALeftoverOfManyFoldersSideBySideIsRemovedAPartAtEachChange)
{
    constexpr int kFolders = 4500; // past the 4,096 steps a change spends
    struct Case {
        const char* label;
        bool deletedKey; // the folders are sub-keys of a key deleted whole; else empty, planted in a leftover
    };
    const Case cases[] = {
        { "empty folders planted", false },
        { "deleted key of many sub-keys", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY parent = Create(HKEY_CURRENT_USER, "Software");
        HKEY key = Create(parent, "K");
        ASSERT_EQ(SetSz(key, "A", "a"), ERROR_SUCCESS);
        const std::string parentFolder = root_ + "/HKEY_CURRENT_USER/software";
        const std::string keyFolder = parentFolder + "/k";
        const std::string planted = c.deletedKey ? keyFolder : keyFolder + "/.deleted.99999.6";
        std::filesystem::create_directories(planted);
        for (int i = 0; i < kFolders; ++i) {
            const std::string sub = planted + "/s" + std::to_string(i);
            ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
            if (c.deletedKey)
                WriteFile(sub + "/.key", "");
        }
        const std::string stale = keyFolder + "/.key.tmp.99999.7";
        if (!c.deletedKey)
            WriteFile(stale, "half");

        // The folder whose changes go on with the leftover.
        HKEY changed = c.deletedKey ? parent : key;
        const std::string changedFolder = c.deletedKey ? parentFolder : keyFolder;
        if (c.deletedKey) {
            ASSERT_EQ(RegDeleteTreeA(parent, "K"), ERROR_SUCCESS);
        }
        const auto leftoversIn = [](const std::string& folder) {
            int n = 0;
            for (const auto& e : std::filesystem::directory_iterator(folder)) {
                const std::string name = e.path().filename();
                n += name.starts_with(".deleted.") || name.starts_with(".key.tmp.");
            }
            return n;
        };
        const auto leftovers = [&] { return leftoversIn(changedFolder); };
        int changes = 0;
        for (; leftovers() > 0 && changes < 16; ++changes)
            ASSERT_EQ(SetSz(changed, "B", "b" + std::to_string(changes)), ERROR_SUCCESS);
        EXPECT_EQ(leftovers(), 0) << changes << " changes";
        EXPECT_GT(changes, 0) << "one change removed all of it";
        if (!c.deletedKey) {
            EXPECT_EQ(GetSz(key, "A"), "a");
        }
        RegCloseKey(key);
        RegDeleteTreeA(parent, "K");
        for (int more = 0; leftoversIn(parentFolder) > 0 && more < 16; ++more)
            SetSz(parent, "B", "c" + std::to_string(more));
        RegCloseKey(parent);
    }
}

// A former run of the same process id (a sandbox's pid namespace gives the
// program the same one each time) counted through the same names for its
// temporary files, new keys' folders and deleted keys, and what it left under
// them, more than one change sweeps away, lies exactly where this run's next
// change puts its own: the change failed on it. Each case learns the name
// this run takes next from a leftover of its own and plants that name first.
TEST_F(RegistryStore, AChangeGoesOnWhateverAFormerRunLeftUnderTheNameItTakesNext)
{
    const std::string pid = std::to_string(getpid());
    const std::string softwareFolder = root_ + "/HKEY_CURRENT_USER/software";
    const std::string keyFolder = softwareFolder + "/k";
    const std::string outside = sandbox_ + "/outside";
    std::filesystem::create_directories(outside);
    WriteFile(outside + "/kept", "kept");
    // The count of this run's last name: a key of more files than one change
    // may remove is deleted, and its leftover keeps the name.
    const auto lastCount = [&] {
        HKEY big = Create(HKEY_CURRENT_USER, "Software\\Big");
        for (int i = 0; i < 4500; ++i)
            WriteFile(softwareFolder + "/big/f" + std::to_string(i), "");
        RegCloseKey(big);
        EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Big"), ERROR_SUCCESS);
        const std::string prefix = ".deleted." + pid + ".";
        long long last = -1;
        for (const auto& e : std::filesystem::directory_iterator(softwareFolder)) {
            const std::string name = e.path().filename();
            if (name.starts_with(prefix))
                last = std::max(last, std::stoll(name.substr(prefix.size())));
        }
        return last;
    };
    enum class Plant { FolderOfManyFiles, FileThere, LinkOutside };
    struct Case {
        const char* label;
        const char* prefix; // of the name the change takes
        Plant plant;
        std::function<LONG(HKEY)> change;
        std::function<void(HKEY)> check;
    };
    const auto setValue = [](HKEY key) { return SetSz(key, "B", "b"); };
    const auto valueSet = [](HKEY key) { EXPECT_EQ(GetSz(key, "B"), "b"); };
    const auto createKey = [](HKEY key) {
        HKEY made = nullptr;
        const LONG status = RegCreateKeyExA(key, "Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
        if (made)
            RegCloseKey(made);
        return status;
    };
    const auto keyMade = [](HKEY key) {
        HKEY made = nullptr;
        EXPECT_EQ(RegOpenKeyExA(key, "Made", 0, KEY_READ, &made), ERROR_SUCCESS);
        if (made)
            RegCloseKey(made);
    };
    const auto deleteKey = [](HKEY key) { return RegDeleteKeyA(key, "Sub"); };
    const auto keyGone = [](HKEY key) {
        HKEY sub = nullptr;
        EXPECT_EQ(RegOpenKeyExA(key, "Sub", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
    };
    const Case cases[] = {
        { "value set, a folder at the temporary file's name", ".key.tmp.", Plant::FolderOfManyFiles, setValue,
            valueSet },
        { "key created, a folder at the new folder's name", ".new.", Plant::FolderOfManyFiles, createKey, keyMade },
        { "key deleted, a folder at the deleted key's name", ".deleted.", Plant::FolderOfManyFiles, deleteKey,
            keyGone },
        { "key deleted, a file at the deleted key's name", ".deleted.", Plant::FileThere, deleteKey, keyGone },
        { "key deleted, a link at the deleted key's name", ".deleted.", Plant::LinkOutside, deleteKey, keyGone },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\K");
        RegCloseKey(Create(key, "Sub"));
        const long long last = lastCount();
        ASSERT_GE(last, 0);
        const std::string planted = keyFolder + "/" + c.prefix + pid + "." + std::to_string(last + 1);
        switch (c.plant) {
        case Plant::FolderOfManyFiles: // more than one change's sweep removes
            ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
            for (int i = 0; i < 4200; ++i)
                WriteFile(planted + "/f" + std::to_string(i), "");
            break;
        case Plant::FileThere:
            WriteFile(planted, "half");
            break;
        case Plant::LinkOutside:
            ASSERT_EQ(symlink(outside.c_str(), planted.c_str()), 0);
            break;
        }
        EXPECT_EQ(c.change(key), ERROR_SUCCESS);
        c.check(key);
        EXPECT_EQ(ReadFile(outside + "/kept"), "kept");
        RegCloseKey(key);
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\K");
    }
}

// Counts the listings of one folder from now on: each listing (its reads of
// the folder, one after another) is one event on the folder itself.
class FolderListings {
public:
    explicit FolderListings(const std::string& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE), 0) << folder;
    }
    ~FolderListings() { close(fd_); }
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    int Count()
    {
        alignas(inotify_event) char events[16384];
        for (ssize_t n; (n = read(fd_, events, sizeof events)) > 0;)
            for (const char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                listings_ += (event->mask & IN_ACCESS) && event->len == 0;
                at += sizeof(inotify_event) + event->len;
            }
        return listings_;
    }

private:
    int fd_;
    int listings_ = 0;
};

// Folders planted by hand in the settings key: every value set listed the
// whole key folder for what a dead writer left, and a query of the key's
// value count listed its sub-keys unasked. With 250,000 folders there a load
// of the settings took 3.6 s and a save of 40 values 3.45 s (0.54 s without
// them). The folder is listed again only when something else changed it.
TEST_F(RegistryStore, SettingsReadAndSavedBesideManyFoldersListThemOnce)
{
    constexpr int kPlanted = 2000;
    constexpr int kValues = 40;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Settings");
    const std::string folder = root_ + "/HKEY_CURRENT_USER/software/settings";
    for (int i = 0; i < kPlanted; ++i)
        std::filesystem::create_directory(folder + "/planted" + std::to_string(i));

    FolderListings listings(folder);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(listings.Count(), 0) << "the sub-keys were not asked for";
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(subKeys, DWORD(kPlanted));
    EXPECT_EQ(listings.Count(), 1);

    for (int i = 0; i < kValues; ++i)
        ASSERT_EQ(SetDword(key, ("V" + std::to_string(i)).c_str(), DWORD(i)), ERROR_SUCCESS);
    EXPECT_LE(listings.Count(), 2) << kValues << " values set";

    // A writer that died meanwhile changed the folder: the next change looks.
    WriteFile(folder + "/.key.tmp.99999.0", "half a key file");
    std::filesystem::create_directory(folder + "/.new.99999.1");
    ASSERT_EQ(SetDword(key, "After", 1), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(folder + "/.key.tmp.99999.0"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/.new.99999.1"));
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(values, DWORD(kValues + 1));
    RegCloseKey(key);
}

TEST_F(RegistryStore, AKeyTooBigToReadBackIsNotWritten)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Big");
    // Binary data is written as two hex digits a byte: one blob fills
    // three quarters of the largest key file, two do not fit.
    std::vector<BYTE> blob(platform::registry::kMaxKeyFileSize * 3 / 8, 0xAB);
    ASSERT_EQ(RegSetValueExA(key, "One", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Two", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
        ERROR_NOT_ENOUGH_QUOTA);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Get(key, "One", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), blob.size());
    EXPECT_EQ(ValueNames(key), (std::vector<std::string> { "One" }));
    RegCloseKey(key);
}

// The private, writable memory the process has mapped (what RLIMIT_DATA counts).
long DataBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0)
            return std::stol(line.substr(7)) * 1024;
    return -1;
}

// A value that cannot fit its key file is refused without the memory its
// text would take: bytes outside printable ASCII are written as four, and
// 32 MB of them made 128 MB of text (270 MB and 2.5 s) before the refusal;
// data larger than any key file were copied first.
TEST_F(RegistryStore, AValueThatCannotFitIsRefusedBeforeItsTextIsMade)
{
    const struct {
        const char* label;
        DWORD type;
        size_t size;
        char byte;
    } rows[] = {
        { "escaped past the bound", REG_SZ, 6u << 20, '\xE9' },
        { "hex past the bound", REG_BINARY, 9u << 20, 'a' },
        { "larger than any key file", REG_SZ, 24u << 20, 'a' },
    };
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Big");
    ASSERT_EQ(SetSz(key, "Small", "kept"), ERROR_SUCCESS);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string data(row.size, row.byte);
        const long before = DataBytes();
        ASSERT_GT(before, 0);
        rlimit saved {};
        getrlimit(RLIMIT_DATA, &saved);
        rlimit capped = saved;
        capped.rlim_cur = static_cast<rlim_t>(before) + (16l << 20);
        ASSERT_EQ(setrlimit(RLIMIT_DATA, &capped), 0);
        LONG status = ERROR_SUCCESS;
        try {
            status = RegSetValueExA(
                key, "Big", 0, row.type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        } catch (const std::bad_alloc&) {
            status = ERROR_OUTOFMEMORY;
        }
        setrlimit(RLIMIT_DATA, &saved);
        EXPECT_EQ(status, ERROR_NOT_ENOUGH_QUOTA);
    }
    EXPECT_EQ(ValueNames(key), (std::vector<std::string> { "Small" }));
    EXPECT_EQ(GetSz(key, "Small"), "kept");
    RegCloseKey(key);
}

// A key file edited by hand to hold millions of tiny values (64 MB, then the most
// the writer wrote, held 4.3 million: 512 MB once read, read again whole by
// every query of the key) is damaged past the values a key holds; the writer
// adds none past it either.
TEST_F(RegistryStore, AKeyHoldsABoundedNumberOfValues)
{
    using platform::registry::kMaxValuesPerKey;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Many");
    ASSERT_EQ(SetSz(key, "First", "f"), ERROR_SUCCESS);
    const std::string file = root_ + "/HKEY_CURRENT_USER/software/many/.key";
    std::string text = "aerolume-registry-key 1\nname \"Many\"\n";
    for (size_t i = 0; i < kMaxValuesPerKey; ++i)
        text += "dword \"" + std::to_string(i) + "\" 7\n";
    WriteFile(file, text + "end\n");
    KeyFile parsed;
    std::string error;
    ASSERT_TRUE(ParseKeyFile(text + "end\n", parsed, error)) << error;

    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(Get(key, "65535", type, data), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "New", 0, REG_SZ, reinterpret_cast<const BYTE*>("n"), 2), ERROR_NOT_ENOUGH_QUOTA);
    const DWORD eight = 8;
    EXPECT_EQ(RegSetValueExA(key, "0", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eight), 4), ERROR_SUCCESS)
        << "a value already there is still changed";

    const std::string more = text + "dword \"past\" 7\nend\n";
    EXPECT_FALSE(ParseKeyFile(more, parsed, error));
    EXPECT_NE(error.find("more values than a key holds"), std::string::npos) << error;
    WriteFile(file, more);
    EXPECT_EQ(Get(key, "0", type, data), ERROR_REGISTRY_CORRUPT);
    RegCloseKey(key);
}

// A key file larger than the registry writes (edited by hand) was read on
// every query, 6 s and 380 MB a query at 250 MB, and no change of the key could
// be written back: it is damaged, and the next change replaces it, keeping it
// aside. So is one within the bound that grows past it once written back
// (string data given as hex, written as escapes at twice the size): read as
// it was, each change copied it, failed after 0.85 s and lost the value set.
TEST_F(RegistryStore, AKeyFileLargerThanTheRegistryWritesIsReplacedByTheNextChange)
{
    const struct {
        const char* label;
        const char* kind; // of the big value
        const char* bytes; // in hex, repeated to fill it
        size_t hexDigits;
    } rows[] = {
        { "larger than the registry writes", "binary", "00", size_t(64) << 20 },
        { "larger once written back", "type(1)", "01", platform::registry::kMaxKeyFileSize - 4096 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Huge");
        ASSERT_EQ(SetSz(key, "First", "f"), ERROR_SUCCESS);
        const std::string file = root_ + "/HKEY_CURRENT_USER/software/huge/.key";
        std::string text = "aerolume-registry-key 1\nname \"Huge\"\nsz \"First\" \"f\\0\"\n";
        text += row.kind;
        text += " \"Blob\" hex:";
        for (size_t i = 0; i < row.hexDigits / 2; ++i)
            text += row.bytes;
        text += "\nend\n";
        WriteFile(file, text);
        const size_t handMade = text.size();
        text = std::string();

        DWORD type = 0;
        std::vector<BYTE> data;
        EXPECT_EQ(Get(key, "First", type, data), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(SetSz(key, "Second", "s"), ERROR_SUCCESS);
        EXPECT_EQ(GetSz(key, "Second"), "s");
        EXPECT_EQ(std::filesystem::file_size(file + ".corrupt"), handMade) << "the hand-made file is kept aside";
        RegCloseKey(key);
        ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Huge"), ERROR_SUCCESS);
    }
}

// A damaged key file is kept aside as ".key.corrupt" when the next change
// replaces it. Whatever a former run or a hand left under that name stays,
// and a folder there made every change of the key fail for good. The names
// of their own beside it were this process's id and a count: a former run
// with the same id had kept its damaged files under the same names, and the
// rename replaced them, or failed on a folder there.
TEST_F(RegistryStore, ADamagedKeyFileIsKeptAsideWhateverLiesUnderTheKeptName)
{
    const struct {
        const char* label;
        bool folder;
        bool folderHoldsAFile;
        bool underOwnNamesToo; // the same under ".key.corrupt.<this process>.<count>"
    } rows[] = { { "earlier-kept-file", false, false, false }, { "empty-folder", true, false, false },
        { "full-folder", true, true, false }, { "earlier-kept-files-of-a-run-of-this-id", false, false, true },
        { "full-folders-of-a-run-of-this-id", true, true, true } };
    constexpr int kCounts = 4096;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string name = std::string("Software\\Kept-") + row.label;
        HKEY key = Create(HKEY_CURRENT_USER, name.c_str());
        ASSERT_EQ(SetSz(key, "A", "a"), ERROR_SUCCESS);
        std::string folder = root_ + "/HKEY_CURRENT_USER/software/kept-" + row.label;
        const std::string file = folder + "/.key", kept = file + ".corrupt";
        if (!row.folder)
            WriteFile(kept, "what an earlier run kept");
        else
            std::filesystem::create_directories(kept);
        if (row.folderHoldsAFile)
            WriteFile(kept + "/inside", "x");
        std::vector<std::string> ownNames;
        for (int count = 0; row.underOwnNamesToo && count < kCounts; ++count) {
            ownNames.push_back(kept + "." + std::to_string(getpid()) + "." + std::to_string(count));
            if (row.folder) {
                std::filesystem::create_directories(ownNames.back());
                WriteFile(ownNames.back() + "/inside", "x");
            } else {
                WriteFile(ownNames.back(), "what an earlier run kept");
            }
        }
        WriteFile(file, "aerolume-registry-key 1\nname \"Kept\"\nsz \"A\" \"cut");

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SetSz(key, "B", "b"), ERROR_SUCCESS);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(GetSz(key, "B"), "b");
        ownNames.push_back(kept);
        int changed = 0;
        for (const std::string& planted : ownNames)
            changed += row.folder ? !std::filesystem::is_directory(planted)
                    || (row.folderHoldsAFile && ReadFile(planted + "/inside") != "x")
                                  : ReadFile(planted) != "what an earlier run kept";
        EXPECT_EQ(changed, 0) << "of " << ownNames.size() << " kept before";
        int damagedCopies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string entryName = entry.path().filename().string();
            if (entryName.starts_with(".key.corrupt.") && ReadFile(entry.path().string()).ends_with("\"cut"))
                ++damagedCopies;
        }
        EXPECT_EQ(damagedCopies, 1) << "the damaged file is kept under a name of its own";
        EXPECT_NE(log.find(".key.corrupt."), std::string::npos) << log;
        RegCloseKey(key);
    }
}

// Bytes this process has read from files so far.
uint64_t BytesReadByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string field;
    uint64_t value = 0;
    while (io >> field >> value)
        if (field == "rchar:")
            return value;
    return 0;
}

// Enumeration asks for one entry a call; each call read the whole key file
// (values) or every sub-key's name (sub-keys) again: 8,000 values took 37 s,
// 4,000 sub-keys 302 s, and the settings of both programs are read this way.
TEST_F(RegistryStore, EnumeratingAKeyReadsItOnce)
{
    constexpr int kEntries = 2000;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Listed");
    std::string text = "aerolume-registry-key 1\nname \"Listed\"\n";
    for (int i = 0; i < kEntries; ++i)
        text += "dword \"Value" + std::to_string(i) + "\" 7\n";
    WriteFile(root_ + "/HKEY_CURRENT_USER/software/listed/.key", text + "end\n");
    for (int i = 0; i < 500; ++i) {
        // Made by hand, as the writer's are: a folder and its key file.
        const std::string name = "Sub" + std::to_string(i);
        const std::string folder = root_ + "/HKEY_CURRENT_USER/software/listed/sub" + std::to_string(i);
        std::filesystem::create_directory(folder);
        WriteFile(folder + "/.key", "aerolume-registry-key 1\nname \"" + name + "\"\nend\n");
    }

    uint64_t before = BytesReadByThisProcess();
    EXPECT_EQ(ValueNames(key).size(), size_t(kEntries));
    const uint64_t valuesRead = BytesReadByThisProcess() - before;
    EXPECT_LT(valuesRead, 4 * text.size() + 256 * 1024) << "the key file of " << text.size() << " bytes";
    before = BytesReadByThisProcess();
    EXPECT_EQ(SubKeys(key).size(), 500u);
    EXPECT_LT(BytesReadByThisProcess() - before, 1u << 20);
    RegCloseKey(key);
}

// A key's sub-keys were listed by reading every sub-key's key file for the
// spelling of its name: a settings key holding 20,000 sub-keys made by hand
// took 1.6 s of the start, however few of them the reader went on to take.
// The listing reads the folder; a sub-key's key file is read when enumeration
// reaches it, and the order and spellings stay as they were.
TEST_F(RegistryStore, ListingManySubKeysReadsOnlyTheKeyFilesOfThoseEnumerated)
{
    constexpr int kSubKeys = 4000;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Many");
    const std::string parent = root_ + "/HKEY_CURRENT_USER/software/many";
    // Each key file about 1 KB, so reading them all shows.
    std::string values;
    for (int v = 0; v < 60; ++v)
        values += "dword \"Value" + std::to_string(v) + "\" 7\n";
    for (int i = 0; i < kSubKeys; ++i) {
        const std::string folder = parent + "/sub" + std::to_string(i);
        std::filesystem::create_directory(folder);
        WriteFile(
            folder + "/.key", "aerolume-registry-key 1\nname \"Sub" + std::to_string(i) + "\"\n" + values + "end\n");
    }
    // Beside them: a long name, kept in its folder's name as a prefix and a
    // hash, and a sub-key whose key file is damaged.
    const std::string longName = "Long" + std::string(120, '!');
    RegCloseKey(Create(key, longName.c_str()));
    std::filesystem::create_directory(parent + "/damaged");
    WriteFile(parent + "/damaged/.key", "not a key file");

    const uint64_t before = BytesReadByThisProcess();
    DWORD count = 0, longest = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(count, DWORD(kSubKeys + 2));
    EXPECT_EQ(longest, DWORD(longName.size()));
    std::vector<std::string> first;
    char name[256];
    for (DWORD i = 0; i < 3 && RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        first.emplace_back(name);
    EXPECT_LT(BytesReadByThisProcess() - before, 64u * 1024) << "4,000 key files hold " << 4000 * values.size();
    EXPECT_EQ(first, (std::vector<std::string> { "damaged", longName, "Sub0" }));

    const std::vector<std::string> all = SubKeys(key);
    ASSERT_EQ(all.size(), size_t(kSubKeys + 2));
    std::vector<std::string> expected { "damaged", longName };
    for (int i = 0; i < kSubKeys; ++i)
        expected.push_back("Sub" + std::to_string(i));
    std::sort(expected.begin() + 2, expected.end());
    EXPECT_EQ(all, expected);
    RegCloseKey(key);
}

// What the enumeration keeps between calls gives way to any change: by this
// process, or by hand (another process) between two calls.
TEST_F(RegistryStore, EnumerationSeesChangesMadeBetweenItsCalls)
{
    struct Case {
        const char* label;
        bool values;
        std::function<void(HKEY key, const std::string& folder)> change;
        size_t entriesAfter;
    };
    const Case cases[] = {
        { "value set here", true, [](HKEY key, const std::string&) { SetDword(key, "Added", 1); }, 4 },
        { "value deleted here", true, [](HKEY key, const std::string&) { RegDeleteValueA(key, "V2"); }, 2 },
        { "file written by hand", true,
            [](HKEY, const std::string& folder) {
                WriteFile(folder + "/.key", "aerolume-registry-key 1\nname \"Changing\"\ndword \"V0\" 7\nend\n");
            },
            1 },
        { "sub-key made here", false, [](HKEY key, const std::string&) { RegCloseKey(Create(key, "Added")); }, 4 },
        { "sub-key removed by hand", false,
            [](HKEY, const std::string& folder) { std::filesystem::remove_all(folder + "/s2"); }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Changing");
        for (const char* name : { "V0", "V1", "V2" })
            SetDword(key, name, 7);
        for (const char* name : { "S0", "S1", "S2" })
            RegCloseKey(Create(key, name));
        const std::string folder = root_ + "/HKEY_CURRENT_USER/software/changing";
        char name[300];
        DWORD length = sizeof name;
        size_t seen = 1;
        ASSERT_EQ(c.values ? RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr)
                           : RegEnumKeyA(key, 0, name, sizeof name),
            ERROR_SUCCESS);
        c.change(key, folder);
        for (DWORD i = 1;; ++i, ++seen) {
            length = sizeof name;
            if ((c.values ? RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr)
                          : RegEnumKeyA(key, i, name, sizeof name))
                != ERROR_SUCCESS)
                break;
        }
        EXPECT_EQ(seen, c.entriesAfter);
        RegCloseKey(key);
        ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Changing"), ERROR_SUCCESS);
    }
}

// Which of a file's times a wait looks at: a file dated far ahead keeps its
// modification time ahead, and the store keeps it once its change time has
// settled.
enum class SettledTimes { ModificationAndChange, ChangeOnly };

// Until the times of the files at `paths` lie more than two seconds behind
// the clock: the store keeps what it read of a key file only then (a file
// system's clock may step by that much).
void WaitUntilSettled(
    const std::vector<std::string>& paths, SettledTimes which = SettledTimes::ModificationAndChange)
{
    timespec latest {};
    const auto take = [&latest](const timespec& t) {
        if (t.tv_sec > latest.tv_sec || (t.tv_sec == latest.tv_sec && t.tv_nsec > latest.tv_nsec))
            latest = t;
    };
    for (const std::string& path : paths) {
        struct stat st { };
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        if (which == SettledTimes::ModificationAndChange)
            take(st.st_mtim);
        take(st.st_ctim);
    }
    for (int i = 0; i < 10000; ++i) {
        timespec now {};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > latest.tv_sec + 2 || (now.tv_sec == latest.tv_sec + 2 && now.tv_nsec > latest.tv_nsec))
            return;
        usleep(1000);
    }
}

// A key file made by hand: `values` values of `each` bytes of text.
std::string BigKeyFile(const char* name, int values, size_t each)
{
    std::string text = "aerolume-registry-key 1\nname \"" + std::string(name) + "\"\n";
    for (int i = 0; i < values; ++i)
        text += "sz \"V" + std::to_string(i) + "\" \"" + std::string(each, char('a' + i % 26)) + "\\0\"\n";
    return text + "end\n";
}

// The programs read their keys a value a call, and every call read and parsed
// the whole key file: a 55 MB file took 2 s a read, about twenty of which
// the player's start makes. A key file that stays as it was is read once.
TEST_F(RegistryStore, AnUnchangedKeyFileIsReadOnceHoweverManyValuesAreRead)
{
    struct Case {
        const char* label;
        const char* key; // below Software
        int values;
        size_t each;
    };
    const Case cases[] = {
        { "a few long values", "Long", 4, 1 << 20 },
        { "many short values", "Short", 8000, 400 },
    };
    std::vector<std::string> paths, texts;
    for (const Case& c : cases) {
        RegCloseKey(Create(HKEY_LOCAL_MACHINE, (std::string("Software\\") + c.key).c_str()));
        paths.push_back(root_ + "/HKEY_LOCAL_MACHINE/software/" + EncodeKeyName(c.key) + "/.key");
        texts.push_back(BigKeyFile(c.key, c.values, c.each));
        WriteFile(paths.back(), texts.back());
    }
    WaitUntilSettled(paths);
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.label);
        HKEY key = nullptr;
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, (std::string("Software\\") + c.key).c_str(), KEY_READ, &key), ERROR_SUCCESS);
        constexpr int kReads = 20;
        const uint64_t before = BytesReadByThisProcess();
        for (int i = 0; i < kReads; ++i) {
            const int v = i * 7 % c.values;
            EXPECT_EQ(GetSz(key, ("V" + std::to_string(v)).c_str()), std::string(c.each, char('a' + v % 26)));
        }
        DWORD values = 0;
        EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                      nullptr, nullptr),
            ERROR_SUCCESS);
        EXPECT_EQ(values, DWORD(c.values));
        EXPECT_LT(BytesReadByThisProcess() - before, 2 * texts[n].size())
            << kReads << " reads of a key file of " << texts[n].size() << " bytes";
        RegCloseKey(key);
    }
}

// What the store keeps of a key file read gives way to every change of it:
// made here, by another writer putting a file in its place, or in place by
// hand with the same size and modification time as before.
TEST_F(RegistryStore, AKeyFileChangedBetweenReadsIsReadAgain)
{
    const auto sameSizeOtherText = [](const std::string& path) {
        std::string text = ReadFile(path);
        const size_t at = text.find("\"first\\0\"");
        EXPECT_NE(at, std::string::npos);
        return text.replace(at, 9, "\"other\\0\"");
    };
    const auto keepModificationTime = [](const std::string& path, const struct stat& was) {
        const timespec times[2] = { was.st_atim, was.st_mtim };
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case {
        const char* label;
        std::function<void(HKEY key, const std::string& folder)> change;
        const char* after; // what "V" reads afterwards
    };
    const Case cases[] = {
        { "set here", [](HKEY key, const std::string&) { SetSz(key, "V", "other"); }, "other" },
        { "deleted here", [](HKEY key, const std::string&) { RegDeleteValueA(key, "V"); }, "<error 2>" },
        { "another writer's file put in its place",
            [&](HKEY, const std::string& folder) {
                const std::string path = folder + "/.key";
                struct stat was { };
                stat(path.c_str(), &was);
                WriteFile(folder + "/.key.new", sameSizeOtherText(path));
                keepModificationTime(folder + "/.key.new", was);
                ASSERT_EQ(rename((folder + "/.key.new").c_str(), path.c_str()), 0);
            },
            "other" },
        { "edited in place, size and time kept",
            [&](HKEY, const std::string& folder) {
                const std::string path = folder + "/.key";
                struct stat was { };
                stat(path.c_str(), &was);
                const std::string text = sameSizeOtherText(path);
                std::FILE* f = std::fopen(path.c_str(), "r+b");
                ASSERT_NE(f, nullptr);
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
                keepModificationTime(path, was);
            },
            "other" },
        { "damaged in place",
            [](HKEY, const std::string& folder) {
                WriteFile(folder + "/.key", "aerolume-registry-key 1\nname \"Maker\"\n");
            },
            "<error 1015>" },
    };
    // Every case's key is made first: what is read is kept only once the
    // file has settled.
    std::vector<HKEY> keys;
    std::vector<std::string> folders;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const std::string name = "Maker" + std::to_string(n);
        keys.push_back(Create(HKEY_LOCAL_MACHINE, ("Software\\" + name).c_str()));
        EXPECT_EQ(SetSz(keys.back(), "V", "first"), ERROR_SUCCESS);
        EXPECT_EQ(SetSz(keys.back(), "Padding", std::string(64 * 1024, 'p')), ERROR_SUCCESS);
        folders.push_back(root_ + "/HKEY_LOCAL_MACHINE/software/maker" + std::to_string(n));
    }
    std::vector<std::string> paths;
    for (const std::string& folder : folders)
        paths.push_back(folder + "/.key");
    WaitUntilSettled(paths);
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.label);
        EXPECT_EQ(GetSz(keys[n], "V"), "first");
        const uint64_t before = BytesReadByThisProcess();
        EXPECT_EQ(GetSz(keys[n], "V"), "first");
        EXPECT_LT(BytesReadByThisProcess() - before, 16u * 1024) << "a key read again is kept";
        c.change(keys[n], folders[n]);
        EXPECT_EQ(GetSz(keys[n], "V"), c.after);
        RegCloseKey(keys[n]);
    }
}

// A key file as large as the store reads is kept once read, whatever its
// values' sizes: a parse holds some tens of bytes beside each value, and one
// of many short values (15 MB in 36,000 of them) outweighed what was kept and
// was read again at every value read, 600 MB for the start's forty reads.
TEST_F(RegistryStore, AKeyFileAsLargeAsTheStoreReadsIsReadOnce)
{
    struct Case {
        const char* label;
        int values;
        size_t each;
    };
    const Case cases[] = {
        { "many short values", 36000, 400 },
        { "the most values a key holds", int(platform::registry::kMaxValuesPerKey), 230 },
    };
    std::vector<std::string> paths, texts;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const std::string name = "Full" + std::to_string(n);
        RegCloseKey(Create(HKEY_LOCAL_MACHINE, ("Software\\" + name).c_str()));
        paths.push_back(root_ + "/HKEY_LOCAL_MACHINE/software/" + EncodeKeyName(name) + "/.key");
        texts.push_back(BigKeyFile(name.c_str(), cases[n].values, cases[n].each));
        ASSERT_LE(texts.back().size(), platform::registry::kMaxKeyFileSize);
        WriteFile(paths.back(), texts.back());
    }
    WaitUntilSettled(paths);
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.label);
        HKEY key = nullptr;
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, ("Software\\Full" + std::to_string(n)).c_str(), KEY_READ, &key),
            ERROR_SUCCESS);
        const uint64_t before = BytesReadByThisProcess();
        for (int i = 0; i < 20; ++i) {
            const int v = i * 1777 % c.values;
            EXPECT_EQ(GetSz(key, ("V" + std::to_string(v)).c_str()), std::string(c.each, char('a' + v % 26)));
        }
        EXPECT_LT(BytesReadByThisProcess() - before, 2 * texts[n].size())
            << "20 reads of a key file of " << texts[n].size() << " bytes";
        RegCloseKey(key);
    }
}

// One key file linked into many key folders (hard links: no more room on the
// disk than one) was read and parsed again under each name: 1,024 folders
// sharing a 16 MB file took 33 s of one walk of the keys. It is parsed once,
// and a change through one of the keys still changes that key alone.
TEST_F(RegistryStore, AKeyFileLinkedIntoManyKeysIsReadOnce)
{
    constexpr int kKeys = 64;
    const std::string master = sandbox_ + "/master.key";
    const std::string text = BigKeyFile("Linked", 1, 2 << 20);
    WriteFile(master, text);
    std::vector<std::string> paths;
    for (int i = 0; i < kKeys; ++i) {
        const std::string name = "Linked" + std::to_string(i);
        RegCloseKey(Create(HKEY_CURRENT_USER, ("Software\\" + name).c_str()));
        paths.push_back(root_ + "/HKEY_CURRENT_USER/software/" + EncodeKeyName(name) + "/.key");
        ASSERT_EQ(unlink(paths.back().c_str()), 0);
        ASSERT_EQ(link(master.c_str(), paths.back().c_str()), 0);
    }
    WaitUntilSettled(paths);
    const std::string value(2 << 20, 'a');
    const uint64_t before = BytesReadByThisProcess();
    for (int i = 0; i < kKeys; ++i) {
        HKEY key = nullptr;
        ASSERT_EQ(Open(HKEY_CURRENT_USER, ("Software\\Linked" + std::to_string(i)).c_str(), KEY_READ, &key),
            ERROR_SUCCESS);
        EXPECT_EQ(GetSz(key, "V0"), value) << i;
        RegCloseKey(key);
    }
    EXPECT_LT(BytesReadByThisProcess() - before, 2 * text.size()) << kKeys << " keys of one file of " << text.size();

    HKEY first = Create(HKEY_CURRENT_USER, "Software\\Linked0");
    ASSERT_EQ(SetSz(first, "V0", "changed"), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(first, "V0"), "changed");
    RegCloseKey(first);
    HKEY second = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Linked1", KEY_READ, &second), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(second, "V0"), value);
    RegCloseKey(second);
}

// A key file may bear a modification time ahead of the clock (set by hand,
// or written before the clock was put back). Its parse is kept all the same
// once the file's change time has settled, so the start's forty reads are
// not each a read of the whole file (a 15 MB file dated ahead: 600 MB and
// 2 s); and a change in place is still seen, even one that puts the same
// size and modification time back.
TEST_F(RegistryStore, AKeyFileDatedAheadOfTheClockIsReadOnceAndItsChangesSeen)
{
    struct Case {
        const char* label;
        time_t ahead; // seconds past the clock
    };
    const Case cases[] = {
        { "a minute ahead", 60 },
        { "years ahead", 20 * 365 * 86400 },
    };
    constexpr size_t kEach = 256 * 1024;
    std::vector<HKEY> keys;
    std::vector<std::string> paths;
    std::vector<timespec> dated;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const std::string name = "Ahead" + std::to_string(n);
        keys.push_back(Create(HKEY_LOCAL_MACHINE, ("Software\\" + name).c_str()));
        paths.push_back(root_ + "/HKEY_LOCAL_MACHINE/software/" + EncodeKeyName(name) + "/.key");
        WriteFile(paths.back(), BigKeyFile(name.c_str(), 4, kEach));
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        dated.push_back(timespec { now.tv_sec + cases[n].ahead, 0 });
        const timespec times[2] = { now, dated.back() };
        ASSERT_EQ(utimensat(AT_FDCWD, paths.back().c_str(), times, 0), 0);
    }
    // The change times settle; the modification times stay ahead.
    WaitUntilSettled(paths, SettledTimes::ChangeOnly);
    if (HasFatalFailure())
        return;
    for (size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(cases[n].label);
        EXPECT_EQ(GetSz(keys[n], "V0"), std::string(kEach, 'a'));
        const uint64_t before = BytesReadByThisProcess();
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(GetSz(keys[n], ("V" + std::to_string(i % 4)).c_str()), std::string(kEach, char('a' + i % 4)));
        EXPECT_LT(BytesReadByThisProcess() - before, 64u * 1024) << "a key read again is kept";

        std::string text = ReadFile(paths[n]);
        const size_t at = text.find(std::string(kEach, 'a'));
        ASSERT_NE(at, std::string::npos);
        text.replace(at, kEach, std::string(kEach, 'z'));
        std::FILE* f = std::fopen(paths[n].c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        const timespec times[2] = { dated[n], dated[n] };
        ASSERT_EQ(utimensat(AT_FDCWD, paths[n].c_str(), times, 0), 0);
        EXPECT_EQ(GetSz(keys[n], "V0"), std::string(kEach, 'z'));
        RegCloseKey(keys[n]);
    }
}

// A key file may bear any 64-bit time (tmpfs keeps whatever is set): one
// dated at either end of that range is read, and once its change time has
// settled its parse is kept like any other's.
TEST_F(RegistryStore, AKeyFileDatedAtEitherEndOfTheClockIsReadAndKept)
{
    std::string pattern = "/dev/shm/regtest-ends-XXXXXX";
    if (!mkdtemp(pattern.data()))
        GTEST_SKIP() << "no /dev/shm to keep far file times in";
    const std::string shm = pattern;
    setenv("AEROLUME_REGISTRY", (shm + "/registry").c_str(), 1);
    struct Case {
        const char* label;
        int64_t seconds;
    };
    const Case cases[] = {
        { "the last second", INT64_MAX },
        { "the second before it", INT64_MAX - 1 },
        { "the first second", INT64_MIN },
    };
    constexpr size_t kEach = 256 * 1024;
    std::vector<HKEY> keys;
    std::vector<std::string> paths;
    bool kept = true;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const std::string name = "Ends" + std::to_string(n);
        keys.push_back(Create(HKEY_CURRENT_USER, name.c_str()));
        paths.push_back(shm + "/registry/HKEY_CURRENT_USER/" + EncodeKeyName(name) + "/.key");
        WriteFile(paths.back(), BigKeyFile(name.c_str(), 2, kEach));
        const timespec times[2] = { { cases[n].seconds, 0 }, { cases[n].seconds, 0 } };
        struct stat st { };
        kept = kept && utimensat(AT_FDCWD, paths.back().c_str(), times, 0) == 0
            && stat(paths.back().c_str(), &st) == 0 && st.st_mtim.tv_sec == cases[n].seconds;
    }
    if (kept) {
        // The change times settle (the modification times are far off).
        WaitUntilSettled(paths, SettledTimes::ChangeOnly);
        if (HasFatalFailure())
            return;
        for (size_t n = 0; n < std::size(cases); ++n) {
            SCOPED_TRACE(cases[n].label);
            EXPECT_EQ(GetSz(keys[n], "V0"), std::string(kEach, 'a'));
            const uint64_t before = BytesReadByThisProcess();
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(GetSz(keys[n], ("V" + std::to_string(i % 2)).c_str()), std::string(kEach, char('a' + i % 2)));
            EXPECT_LT(BytesReadByThisProcess() - before, 64u * 1024) << "a key read again is kept";
        }
    }
    for (HKEY key : keys)
        RegCloseKey(key);
    std::error_code ec;
    std::filesystem::remove_all(shm, ec);
    if (!kept)
        GTEST_SKIP() << "the file system of /dev/shm does not keep such times";
}

// The parses kept are bounded by their size: the keys read after one push it
// out, however unchanged it stays.
TEST_F(RegistryStore, WhatIsKeptOfKeyFilesReadIsBounded)
{
    constexpr int kKeys = 8;
    const std::string text = BigKeyFile("Big", 12, 1 << 20); // 12 MB
    std::vector<HKEY> keys;
    for (int i = 0; i < kKeys; ++i) {
        const std::string name = "Big" + std::to_string(i);
        keys.push_back(Create(HKEY_CURRENT_USER, name.c_str()));
        WriteFile(root_ + "/HKEY_CURRENT_USER/big" + std::to_string(i) + "/.key", text);
    }
    WaitUntilSettled({ root_ + "/HKEY_CURRENT_USER/big" + std::to_string(kKeys - 1) + "/.key" });
    for (HKEY key : keys)
        EXPECT_EQ(GetSz(key, "V0").size(), size_t(1 << 20));
    uint64_t before = BytesReadByThisProcess();
    EXPECT_EQ(GetSz(keys.back(), "V1").size(), size_t(1 << 20));
    EXPECT_LT(BytesReadByThisProcess() - before, 64u * 1024) << "the key read last is kept";
    before = BytesReadByThisProcess();
    EXPECT_EQ(GetSz(keys.front(), "V1").size(), size_t(1 << 20));
    EXPECT_GE(BytesReadByThisProcess() - before, text.size()) << "the first of " << kKeys << " keys of 12 MB is not";
    for (HKEY key : keys)
        RegCloseKey(key);
}

// Bytes this process has written to files so far.
uint64_t BytesWrittenByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string field;
    uint64_t value = 0;
    while (io >> field >> value)
        if (field == "wchar:")
            return value;
    return 0;
}

// Every value set writes its whole key file anew (and waits for the disk), so
// settings saved beside a key file made big by hand cost its size a value:
// 40 values beside 62 MB wrote 2.5 GB and took 16 s. A key holds no more than
// the programs' settings could ever need many times over, and a file larger
// than that is damaged: it is kept aside by the first change.
TEST_F(RegistryStore, SettingsSavedBesideABigKeyFileWriteABoundedAmount)
{
    const struct {
        const char* label;
        size_t megabytes;
    } rows[]
        = { { "as large as a key file may be", platform::registry::kMaxKeyFileSize / (1 << 20) - 1 }, { "62 MB", 62 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string name = "Software\\Big" + std::to_string(row.megabytes);
        HKEY key = Create(HKEY_CURRENT_USER, name.c_str());
        const std::string path
            = root_ + "/HKEY_CURRENT_USER/software/" + EncodeKeyName("Big" + std::to_string(row.megabytes)) + "/.key";
        WriteFile(path, BigKeyFile("Big", int(row.megabytes), (1 << 20) - 32));
        constexpr int kValues = 12;
        const uint64_t before = BytesWrittenByThisProcess();
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(SetSz(key, ("S" + std::to_string(i)).c_str(), "2: 1"), ERROR_SUCCESS);
        EXPECT_LT(BytesWrittenByThisProcess() - before, uint64_t(300) << 20)
            << kValues << " values set beside " << row.megabytes << " MB";
        EXPECT_EQ(GetSz(key, ("S" + std::to_string(kValues - 1)).c_str()), "2: 1");
        RegCloseKey(key);
    }
}

// Settings are saved a value a call, and each call read and parsed the whole
// key file again: the file just written is too fresh for the store to keep
// its parse, so each value set in a key of 55 MB read and parsed 55 MB. A
// change starts from what this process last wrote while that file stays in
// place as written; a file changed since, here by hand, is read again.
TEST_F(RegistryStore, ValuesSetOneACallReadTheKeyFileOnce)
{
    struct Case {
        const char* label;
        const char* key; // below Software
        int values;
        size_t each;
    };
    const Case cases[] = {
        { "a few long values", "Long", 4, 2 << 20 },
        { "many short values", "Short", 8000, 400 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY key = Create(HKEY_CURRENT_USER, (std::string("Software\\") + c.key).c_str());
        const std::string path = root_ + "/HKEY_CURRENT_USER/software/" + EncodeKeyName(c.key) + "/.key";
        const std::string text = BigKeyFile(c.key, c.values, c.each);
        WriteFile(path, text);
        constexpr int kSets = 16;
        const uint64_t before = BytesReadByThisProcess();
        for (int i = 0; i < kSets; ++i)
            EXPECT_EQ(SetDword(key, ("S" + std::to_string(i)).c_str(), DWORD(i)), ERROR_SUCCESS);
        EXPECT_LT(BytesReadByThisProcess() - before, 2 * text.size())
            << kSets << " values set in a key file of " << text.size() << " bytes";

        std::string edited = ReadFile(path);
        edited.insert(edited.rfind("end\n"), "dword \"Hand\" 5\n");
        WriteFile(path, edited);
        EXPECT_EQ(SetDword(key, "Last", 9), ERROR_SUCCESS);
        RegCloseKey(key);

        KeyFile written;
        std::string error;
        ASSERT_TRUE(ParseKeyFile(ReadFile(path), written, error)) << error;
        std::map<std::string, std::vector<BYTE>> values;
        for (const StoredValue& v : written.values)
            values[v.name] = v.data;
        const auto dword
            = [](DWORD d) { return std::vector<BYTE>(reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4); };
        EXPECT_EQ(values.size(), size_t(c.values + kSets + 2));
        EXPECT_EQ(values["S0"], dword(0));
        EXPECT_EQ(values["S" + std::to_string(kSets - 1)], dword(kSets - 1));
        EXPECT_EQ(values["Hand"], dword(5)) << "a change by hand between two changes here is kept";
        EXPECT_EQ(values["Last"], dword(9));
        EXPECT_EQ(values["V" + std::to_string(c.values - 1)].size(), c.each + 1);
    }
}

TEST_F(RegistryStore, RootFolderComesFromTheEnvironment)
{
    struct Case {
        const char* registry;
        const char* config;
        const char* home;
        std::string expected;
    } cases[] = {
        { "/r", "/c", "/h", "/r" },
        { nullptr, "/c", "/h", "/c/aerolume/registry" },
        { "", "/c", "/h", "/c/aerolume/registry" },
        { nullptr, nullptr, "/h", "/h/.config/aerolume/registry" },
        { nullptr, "relative", "/h", "/h/.config/aerolume/registry" },
    };
    for (const auto& c : cases) {
        auto set = [](const char* var, const char* value) {
            if (value)
                setenv(var, value, 1);
            else
                unsetenv(var);
        };
        set("AEROLUME_REGISTRY", c.registry);
        set("XDG_CONFIG_HOME", c.config);
        set("HOME", c.home);
        EXPECT_EQ(platform::registry::RegistryRoot(), c.expected);
    }
    setenv("AEROLUME_REGISTRY", root_.c_str(), 1);
}

} // namespace

// ---------------------------------------------------------------- things planted at a key file

// A key file that is no regular file is damaged like any other, and reading
// it never waits: a FIFO nobody writes used to hold every reader of the key.
struct PlantedCase {
    const char* label;
    const char* kind;
};

class RegistryPlantedKeyFile : public RegistryTest, public ::testing::WithParamInterface<PlantedCase> { };

TEST_P(RegistryPlantedKeyFile, IsDamagedAndNeverWaitedFor)
{
    HKEY product = Create(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Product");
    SetSz(product, "ShowFPS", "2: 1");
    RegCloseKey(product);
    const std::string file = root_ + "/HKEY_LOCAL_MACHINE/software/quorvex/product/.key";
    ASSERT_TRUE(std::filesystem::remove(file));
    const std::string kind = GetParam().kind;
    if (kind == "fifo")
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    else if (kind == "folder")
        std::filesystem::create_directory(file);
    else
        std::filesystem::create_symlink(kind, file);

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Product", KEY_READ, &product), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(product, "ShowFPS", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
    RegCloseKey(product);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(file), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryPlantedKeyFile,
    ::testing::Values(PlantedCase { "Fifo", "fifo" }, PlantedCase { "Folder", "folder" },
        PlantedCase { "LinkToDevZero", "/dev/zero" }),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- things planted at the hive's lock

// Every change locks "<hive>/.lock". It was opened following links and made
// new where a link pointed, so a link there made or locked a file anywhere,
// and a folder there failed every change of the hive for good. Whatever is
// not a regular file there is kept aside under a name of its own, with a line
// naming it, and a lock file of the registry's own takes its place; what a
// link points at is never made or touched.
TEST_F(RegistryTest, WhatIsPlantedAtTheHiveLockIsKeptAsideAndChangesGoOn)
{
    const struct {
        const char* label;
        const char* kind;
    } rows[] = { { "empty folder", "folder" }, { "folder holding a file", "full folder" }, { "FIFO", "fifo" },
        { "link to a file outside", "link" }, { "link to nothing", "dangling link" },
        { "link to a folder", "folder link" }, { "link to a device", "/dev/null" } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        const std::string outside = sandbox_ + "/outside";
        std::filesystem::remove_all(outside, ec);
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Locked");
        ASSERT_EQ(SetSz(key, "A", "a"), ERROR_SUCCESS);
        const std::string lock = root_ + "/HKEY_CURRENT_USER/.lock";
        ASSERT_TRUE(std::filesystem::remove(lock));
        const std::string kind = row.kind;
        if (kind == "folder" || kind == "full folder") {
            ASSERT_TRUE(std::filesystem::create_directory(lock));
        }
        if (kind == "full folder")
            WriteFile(lock + "/inside", "x");
        if (kind == "fifo") {
            ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
        }
        if (kind == "link") {
            WriteFile(outside, "someone's file");
            std::filesystem::create_symlink(outside, lock);
        }
        if (kind == "dangling link")
            std::filesystem::create_symlink(outside, lock);
        if (kind == "folder link") {
            std::filesystem::create_directory(outside);
            std::filesystem::create_symlink(outside, lock);
        }
        if (kind.starts_with("/"))
            std::filesystem::create_symlink(kind, lock);

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SetSz(key, "B", "b"), ERROR_SUCCESS);
        EXPECT_EQ(SetSz(key, "C", "c"), ERROR_SUCCESS);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(GetSz(key, "B"), "b");
        EXPECT_EQ(GetSz(key, "C"), "c");
        struct stat st { };
        ASSERT_EQ(lstat(lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the registry's own lock file lies in place";
        if (kind == "link") {
            EXPECT_EQ(ReadFile(outside), "someone's file");
        }
        if (kind == "dangling link") {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside))) << "made through the link";
        }
        if (kind == "folder link") {
            EXPECT_TRUE(std::filesystem::is_empty(outside));
        }
        int keptAside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root_ + "/HKEY_CURRENT_USER"))
            keptAside += entry.path().filename().string().starts_with(".lock.");
        EXPECT_EQ(keptAside, 1) << "what was planted is kept aside, once";
        if (kind == "full folder") {
            for (const auto& entry : std::filesystem::directory_iterator(root_ + "/HKEY_CURRENT_USER"))
                if (entry.path().filename().string().starts_with(".lock.")) {
                    EXPECT_EQ(ReadFile(entry.path().string() + "/inside"), "x");
                }
        }
        EXPECT_NE(log.find(lock), std::string::npos) << log;
        RegCloseKey(key);
    }
}

// Writers that meet something planted at the lock at the same moment (the
// player and the settings program starting together) each keep it aside. One
// that found it planted moved whatever lay at the name by the time it moved
// it: the lock file another writer had just made and locked, which it then
// made again and locked too, so two changes of the hive ran at once and one
// lost the other's value. Each thread opens the lock itself, so their locks
// exclude each other as those of two processes do.
TEST_F(RegistryTest, WritersMeetingWhatIsPlantedAtTheLockAtOnceStillTakeTurns)
{
    const struct {
        const char* label;
        const char* kind;
    } rows[] = { { "folder", "folder" }, { "FIFO", "fifo" }, { "dangling link", "link" } };
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        int regularKeptAside = 0, lost = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
            HKEY key = Create(HKEY_CURRENT_USER, "Software\\Raced");
            const std::string hive = root_ + "/HKEY_CURRENT_USER";
            const std::string lock = hive + "/.lock";
            ASSERT_TRUE(std::filesystem::remove(lock));
            const std::string kind = row.kind;
            if (kind == "folder") {
                ASSERT_TRUE(std::filesystem::create_directory(lock));
            }
            if (kind == "fifo") {
                ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
            }
            if (kind == "link")
                std::filesystem::create_symlink(sandbox_ + "/nowhere", lock);
            ::testing::internal::CaptureStderr();
            std::atomic<int> waiting { kThreads };
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0)
                        std::this_thread::yield();
                    const std::string name = "V" + std::to_string(t);
                    EXPECT_EQ(SetSz(key, name.c_str(), name), ERROR_SUCCESS);
                });
            for (auto& thread : threads)
                thread.join();
            ::testing::internal::GetCapturedStderr();
            for (int t = 0; t < kThreads; ++t) {
                const std::string name = "V" + std::to_string(t);
                lost += GetSz(key, name.c_str()) != name;
            }
            struct stat st { };
            ASSERT_EQ(lstat(lock.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            int keptAside = 0;
            for (const auto& entry : std::filesystem::directory_iterator(hive))
                if (entry.path().filename().string().starts_with(".lock.")) {
                    ++keptAside;
                    regularKeptAside += entry.is_regular_file(ec) && !entry.is_symlink(ec);
                }
            EXPECT_EQ(keptAside, 1) << "round " << round;
            RegCloseKey(key);
        }
        EXPECT_EQ(regularKeptAside, 0) << "the registry's own lock files kept aside in " << kRounds << " rounds";
        EXPECT_EQ(lost, 0) << "values lost in " << kRounds << " rounds of " << kThreads << " writers";
    }
}

// The hive's lock taken through a description of its own, as another
// process takes it: a process stopped while it held the lock (by a debugger,
// or a job stopped in a terminal) holds it so for good.
class HeldHiveLock {
public:
    explicit HeldHiveLock(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        EXPECT_GE(fd_, 0) << path;
        EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~HeldHiveLock() { Release(); }
    // Counts a turn in the lock file, as each holder does.
    void TakeTurn()
    {
        uint64_t turns = 0;
        if (pread(fd_, &turns, sizeof turns, 0) != static_cast<ssize_t>(sizeof turns))
            turns = 0;
        ++turns;
        EXPECT_EQ(pwrite(fd_, &turns, sizeof turns, 0), static_cast<ssize_t>(sizeof turns));
    }
    void Release()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Runs `calls` on a thread of its own; a run that has not ended in a minute
// hangs on the lock: the lock is let go, so that the run ends, and the case
// fails.
template <typename Calls> void RunWhileHeld(HeldHiveLock& held, Calls calls)
{
    auto run = std::async(std::launch::async, calls);
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting for the hive's lock after a minute";
        held.Release();
    }
    run.get();
}

// A change waits for the hive's lock while its holders take turns, and gives
// up with a line naming the lock once one holds it without a change for a
// while: every change of the hive waited for good, and with it the player,
// which counts its starts in the registry.
TEST_F(RegistryTest, AHiveLockHeldByAStalledProcessFailsChangesInsteadOfHangingThem)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Stalled");
    HKEY other = Create(HKEY_LOCAL_MACHINE, "Software\\Elsewhere");
    ASSERT_EQ(SetSz(key, "Before", "b"), ERROR_SUCCESS);
    const std::string lock = root_ + "/HKEY_CURRENT_USER/.lock";
    {
        HeldHiveLock held(lock);
        ::testing::internal::CaptureStderr();
        RunWhileHeld(held, [&] {
            EXPECT_EQ(SetSz(key, "A", "a"), ERROR_TIMEOUT);
            // The same holder still stalled: later changes give up too.
            EXPECT_EQ(SetSz(key, "B", "b"), ERROR_TIMEOUT);
            HKEY made = nullptr;
            EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Made", 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &made, nullptr),
                ERROR_TIMEOUT);
            EXPECT_EQ(RegDeleteValueA(key, "Before"), ERROR_TIMEOUT);
            // Another hive has a lock of its own.
            EXPECT_EQ(SetSz(other, "Other", "o"), ERROR_SUCCESS);
        });
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(lock), std::string::npos) << log;
        // Reading takes no lock.
        EXPECT_EQ(GetSz(key, "Before"), "b");
        EXPECT_NE(GetSz(key, "A"), "a");
    }
    // Once let go, changes go on.
    EXPECT_EQ(SetSz(key, "A", "a"), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(key, "A"), "a");
    EXPECT_EQ(GetSz(other, "Other"), "o");
    RegCloseKey(other);
    RegCloseKey(key);
}

TEST_F(RegistryTest, AHiveLockWhoseHoldersTakeTurnsIsWaitedForAsLongAsTheyDo)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Busy");
    const std::string lock = root_ + "/HKEY_CURRENT_USER/.lock";
    HeldHiveLock held(lock);
    std::atomic<bool> changed { false };
    std::thread writer([&] { changed = SetSz(key, "A", "a") == ERROR_SUCCESS; });
    // Turns taken for longer than a stalled holder is waited for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        held.TakeTurn();
    }
    held.Release();
    writer.join();
    EXPECT_TRUE(changed.load());
    EXPECT_EQ(GetSz(key, "A"), "a");
    RegCloseKey(key);
}

// Where the file system cannot move without replacing (renameat2 fails with
// EINVAL), every move of the registry's that must not replace what it finds
// looks at the name first instead. The damaged key file and what was planted
// at the lock were moved with the flag alone: the move failed, and the key,
// or the whole hive, failed each change for good.
TEST_F(RegistryStore, ChangesGoOnWhereTheFileSystemCannotMoveWithoutReplacing)
{
    const struct {
        const char* label;
        const char* kind;
    } rows[] = { { "damaged key file", "damaged" }, { "damaged key file, an earlier one kept", "damaged twice" },
        { "folder planted at the lock", "lock" }, { "key with sub-keys deleted", "delete" } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        const std::string kind = row.kind;
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Moved");
        ASSERT_EQ(SetSz(key, "A", "a"), ERROR_SUCCESS);
        HKEY child = Create(key, "Child\\Grandchild");
        RegCloseKey(child);
        const std::string hive = root_ + "/HKEY_CURRENT_USER";
        const std::string folder = hive + "/software/moved", file = folder + "/.key";
        if (kind == "damaged twice")
            WriteFile(file + ".corrupt", "what an earlier run kept");
        if (kind.starts_with("damaged"))
            WriteFile(file, "aerolume-registry-key 1\nname \"Moved\"\nsz \"A\" \"cut");
        if (kind == "lock") {
            ASSERT_TRUE(std::filesystem::remove(hive + "/.lock"));
            ASSERT_TRUE(std::filesystem::create_directory(hive + "/.lock"));
        }

        g_noReplaceRefused = 0;
        ::testing::internal::CaptureStderr();
        {
            WithoutMovesThatNeverReplace withoutThem;
            if (kind == "delete") {
                EXPECT_EQ(RegDeleteTreeA(key, "Child"), ERROR_SUCCESS);
            } else {
                EXPECT_EQ(SetSz(key, "B", "b"), ERROR_SUCCESS);
                EXPECT_EQ(SetSz(key, "C", "c"), ERROR_SUCCESS);
            }
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_GT(g_noReplaceRefused.load(), 0) << "the file system's lack was met";
        if (kind == "delete") {
            HKEY gone = nullptr;
            EXPECT_EQ(Open(key, "Child", KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
            EXPECT_FALSE(std::filesystem::exists(folder + "/child"));
        } else {
            EXPECT_EQ(GetSz(key, "B"), "b");
            EXPECT_EQ(GetSz(key, "C"), "c");
        }
        if (kind.starts_with("damaged")) {
            int damagedCopies = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                damagedCopies += entry.path().filename().string().starts_with(".key.corrupt")
                    && ReadFile(entry.path().string()).ends_with("\"cut");
            EXPECT_EQ(damagedCopies, 1) << "the damaged file is kept aside";
            EXPECT_NE(log.find(file), std::string::npos) << log;
        }
        if (kind == "damaged twice") {
            EXPECT_EQ(ReadFile(file + ".corrupt"), "what an earlier run kept");
        }
        if (kind == "lock") {
            struct stat st { };
            ASSERT_EQ(lstat((hive + "/.lock").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_NE(log.find(hive + "/.lock"), std::string::npos) << log;
        }
        RegCloseKey(key);
    }
}

// Value names whose string hashes all meet (the hash's seed is fixed): 32,768
// names of fifteen sixteen-byte places, each byte one that case folding
// leaves as it is, so the names stay distinct. A hash set of the names seen
// took 39 s to read such a key file.
TEST(RegistryKeyFile, ValueNamesOfOneHashReadInStep)
{
    KeyFile key;
    key.name = "Crowded";
    for (std::string& name : testsupport::NamesOfOneHash(
             32768, 15, [](unsigned char c) { return c != 0 && platform::registry::FoldChar(c) == c; })) {
        StoredValue v;
        v.name = std::move(name);
        v.type = REG_DWORD;
        v.data = { 1, 0, 0, 0 };
        key.values.push_back(std::move(v));
    }
    const std::hash<std::string> hash;
    const size_t common = hash(key.values.front().name);
    ASSERT_TRUE(std::all_of(key.values.begin(), key.values.end(), [&](const StoredValue& v) {
        return hash(platform::registry::FoldName(v.name)) == common;
    })) << "the names meet in one hash";

    const std::string text = SerializeKeyFile(key);
    KeyFile back;
    std::string error;
    ASSERT_TRUE(ParseKeyFile(text, back, error)) << error;
    EXPECT_EQ(back.values.size(), key.values.size());

    key.values.push_back(key.values[12345]);
    EXPECT_FALSE(ParseKeyFile(SerializeKeyFile(key), back, error));
    EXPECT_NE(error.find("duplicate value name"), std::string::npos) << error;
}
