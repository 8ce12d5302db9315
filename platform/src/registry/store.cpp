#include "registry/store.h"

#include "kernel/files_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace platform::registry {

namespace {

std::atomic<unsigned> g_tempCounter { 0 };
std::atomic<uint64_t> g_changes { 0 };

FileStamp StampOfStat(const struct stat& st)
{
    FileStamp stamp;
    stamp.present = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified[0] = st.st_mtim.tv_sec;
    stamp.modified[1] = st.st_mtim.tv_nsec;
    stamp.changed[0] = st.st_ctim.tv_sec;
    stamp.changed[1] = st.st_ctim.tv_nsec;
    return stamp;
}

// Counts a change once it is made, whether it succeeded or not.
struct CountChange {
    ~CountChange() { g_changes.fetch_add(1); }
};

std::string UniqueSuffix()
{
    return std::to_string(getpid()) + "." + std::to_string(g_tempCounter.fetch_add(1));
}

LONG ErrorFromErrno(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

std::string ParentFolder(const std::string& folder)
{
    return folder.substr(0, folder.rfind('/'));
}

// The folders this process has changed last, each with the stamp it had
// after the change. Nothing can have been left in a folder that stands as
// this process's own change left it, so it is not listed again: each change
// listed the whole folder, and a key beside 250,000 folders made by hand took
// 3.45 s to save 40 values (0.54 s without them).
class CleanFolders {
public:
    bool IsClean(const std::string& folder)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.folder == folder; });
        return it != kept_.end() && it->stamp.present && it->stamp == StampOf(folder);
    }

    // After a change of `folder` by this process (with the hive lock held);
    // `clean` when no leftover can lie in it.
    void Changed(const std::string& folder, bool clean)
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::erase_if(kept_, [&](const Kept& k) { return k.folder == folder; });
        if (!clean)
            return;
        if (kept_.size() >= kKeptFolders)
            kept_.erase(kept_.begin());
        kept_.push_back(Kept { folder, StampOf(folder) });
    }

private:
    static constexpr size_t kKeptFolders = 64;
    struct Kept {
        std::string folder;
        FileStamp stamp;
    };
    std::mutex lock_;
    std::vector<Kept> kept_;
};

CleanFolders& CleanedFolders()
{
    static CleanFolders* folders = new CleanFolders;
    return *folders;
}

// Moves `from` in folder `fromFd` to `to` in `toFd` unless something lies
// there (errno EEXIST). Where the file system cannot move without replacing
// (NFS, some FUSE mounts), the name is looked at first: only for names no
// other writer takes meanwhile. Every such move of the store goes through
// here; one made with the flag alone failed there for good.
bool MoveWithoutReplacing(int fromFd, const char* from, int toFd, const char* to)
{
    if (renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    struct stat taken;
    if (fstatat(toFd, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && renameat(fromFd, from, toFd, to) == 0;
}

// Removes what lies at `path` (a folder with all it holds, a file or a link,
// never followed) with two descriptors open at most, whatever its depth: the
// folders met below the top one are moved up into it under names of their
// own, one level at a time, and each is listed once and removed once empty.
// A walk holding a descriptor per level (std::filesystem::remove_all) took
// every descriptor of the process under a chain of folders planted as deep as
// its limit, then failed and left the chain for the next run to try again.
// Each removal or move spends one of `steps`, and so does each folder taken
// up; false when they ran out before the end, what is left lying where it was
// found for a later change to go on. The top folder's own listing takes up no
// more folders than the steps left can remove: taking up every one of a
// leftover of many folders side by side spent all the steps and removed none,
// so each later change did the same and the leftover stayed for good.
bool RemoveTree(const std::string& path, size_t& steps)
{
    if (steps == 0)
        return false;
    --steps;
    if (unlink(path.c_str()) == 0 || (errno != EISDIR && errno != EPERM))
        return true;
    const int top = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return true; // nothing a later change could do better
    std::vector<std::string> folders { "." };
    unsigned long long moved = 0;
    bool ranOut = false;
    bool topListed = false;
    while (!ranOut) {
        if (folders.empty()) {
            if (topListed)
                break;
            folders.emplace_back("."); // the rest of the top folder
        }
        if (steps == 0) {
            ranOut = true;
            break;
        }
        --steps;
        const std::string name = std::move(folders.back());
        folders.pop_back();
        if (name == ".")
            topListed = true;
        if (name != "." && unlinkat(top, name.c_str(), AT_REMOVEDIR) == 0)
            continue;
        const int fd = openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        for (;;) {
            if (steps == 0) {
                ranOut = true;
                break;
            }
            const dirent* e = readdir(dir);
            if (!e)
                break;
            const std::string_view entry = e->d_name;
            if (entry == "." || entry == "..")
                continue;
            if (unlinkat(fd, e->d_name, 0) == 0) {
                --steps;
                continue;
            }
            if (errno != EISDIR && errno != EPERM)
                continue;
            if (name == ".") {
                if (folders.size() >= steps) {
                    topListed = false;
                    break;
                }
                folders.emplace_back(entry);
                continue;
            }
            for (int tries = 0; tries < 64; ++tries) {
                std::string up = ".up." + std::to_string(moved++);
                if (MoveWithoutReplacing(fd, e->d_name, top, up.c_str())) {
                    --steps;
                    folders.push_back(std::move(up));
                    break;
                }
                if (errno != EEXIST)
                    break;
            }
        }
        closedir(dir);
        if (name != ".")
            unlinkat(top, name.c_str(), AT_REMOVEDIR);
    }
    close(top);
    if (!ranOut)
        rmdir(path.c_str());
    return !ranOut;
}

// What one change of a key may spend on a dead writer's leftovers (a few
// seconds of a file system's work at most), so a leftover of a million
// entries planted in a key folder is removed a part at each change rather
// than holding the first change, and the program making it, for minutes.
constexpr size_t kLeftoverStepsPerChange = 4096;

// Leftovers of a writer that died half-way. Only called with the hive lock
// held, when no other writer can be using them. False when some are left
// for a later change (more than one change may spend on them).
bool RemoveStaleEntries(const std::string& folder)
{
    if (CleanedFolders().IsClean(folder))
        return true;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> stale;
    bool swept = true;
    while (dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name.starts_with(".key.tmp.") || name.starts_with(".new.") || name.starts_with(".deleted.")) {
            if (stale.size() == kLeftoverStepsPerChange) {
                swept = false;
                break;
            }
            stale.emplace_back(name);
        }
    }
    closedir(dir);
    size_t steps = kLeftoverStepsPerChange;
    for (const auto& name : stale)
        swept = RemoveTree(folder + "/" + name, steps) && swept;
    return swept;
}

std::string NewKeyToken()
{
    static std::mutex lock;
    static std::random_device* device = new std::random_device;
    std::lock_guard<std::mutex> guard(lock);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08x%08x-%s", (*device)(), (*device)(), UniqueSuffix().c_str());
    return buf;
}

// Makes `make(path)` at `prefix` followed by a name of this process's own,
// true once made. The first name counts on from this process's id; one that
// is taken (`make` fails with EEXIST) is left as it lies and a name no other
// run can foresee is tried instead: a former run of the same process id (a
// sandbox gives the program the same one each time) counted through the same
// names, and its leftovers under them, more than one change sweeps away,
// failed each change that came to them.
template <class Make> bool MakeUnderOwnName(const std::string& prefix, std::string& path, Make make)
{
    for (int tries = 0;; ++tries) {
        path = prefix + (tries == 0 ? UniqueSuffix() : NewKeyToken());
        if (make(path))
            return true;
        if (errno != EEXIST || tries >= 16)
            return false;
    }
}

// Writes a file in `folder` under a temporary name and renames it to
// `finalName`; the folder is synced so the rename survives a power cut.
// `written`, when given, receives the stamp of the file put in place, taken
// from the file itself (whatever lies under the name by then).
LONG ReplaceFile(
    const std::string& folder, const char* finalName, const std::string& text, FileStamp* written = nullptr)
{
    std::string temp;
    int fd = -1;
    if (!MakeUnderOwnName(folder + "/.key.tmp.", temp, [&](const std::string& path) {
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0;
        }))
        return ErrorFromErrno(errno);
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    int err = errno;
    const int kept = written && ok ? dup(fd) : -1;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok || rename(temp.c_str(), (folder + "/" + finalName).c_str()) != 0) {
        if (ok)
            err = errno;
        unlink(temp.c_str());
        if (kept >= 0)
            close(kept);
        return ErrorFromErrno(err);
    }
    SyncFolder(folder);
    // After the rename, which moves the file's change time.
    struct stat st;
    if (kept >= 0 && fstat(kept, &st) == 0)
        *written = StampOfStat(st);
    if (kept >= 0)
        close(kept);
    return ERROR_SUCCESS;
}

bool IsSafeFolderByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ' ';
}

uint64_t Fnv1a(std::string_view s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

unsigned char UpperChar(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 32;
    switch (c) {
    case 0x9A:
        return 0x8A;
    case 0x9C:
        return 0x8C;
    case 0x9E:
        return 0x8E;
    case 0xFF:
        return 0x9F;
    default:
        return c;
    }
}

// Enumeration order: names compared in upper case, byte by byte. The name
// is turned into its key once: folding each byte again in every comparison
// took 60% of listing a key of 250,000 sub-keys.
std::string SortKey(const std::string& name)
{
    std::string key(name.size(), '\0');
    for (size_t i = 0; i < name.size(); ++i)
        key[i] = static_cast<char>(UpperChar(FoldChar(static_cast<unsigned char>(name[i]))));
    return key;
}

} // namespace

std::string RegistryRoot()
{
    if (const char* dir = std::getenv("AEROLUME_REGISTRY"); dir && *dir)
        return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/aerolume/registry";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        passwd* pw = getpwuid(getuid());
        home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config/aerolume/registry";
}

std::string HiveFolder(Hive hive)
{
    const char* name = "HKEY_LOCAL_MACHINE";
    if (hive == Hive::CurrentUser)
        name = "HKEY_CURRENT_USER";
    else if (hive == Hive::Users)
        name = "HKEY_USERS";
    return RegistryRoot() + "/" + name;
}

std::string EncodeKeyName(std::string_view name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string folded = FoldName(name);
    std::string out;
    out.reserve(folded.size());
    for (unsigned char c : folded) {
        if (IsSafeFolderByte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // A 255-character name can encode to 765 bytes, past what a file name may
    // hold: long ones keep a readable prefix and a hash of the whole name
    // ('~' is always encoded, so these never meet a plain name).
    if (out.size() > 200) {
        size_t cut = 160;
        while (cut > 0 && (out[cut - 1] == '%' || (cut > 1 && out[cut - 2] == '%')))
            --cut;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(Fnv1a(folded)));
        out = out.substr(0, cut) + tail;
    }
    return out;
}

std::string DecodeKeyName(std::string_view folder)
{
    std::string out;
    for (size_t i = 0; i < folder.size(); ++i) {
        char c = folder[i];
        if (c == '~')
            break;
        if (c == '%' && i + 2 < folder.size()) {
            auto digit = [](char d) { return d >= 'A' ? d - 'A' + 10 : d - '0'; };
            out += static_cast<char>(digit(folder[i + 1]) * 16 + digit(folder[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

LONG SplitKeyPath(std::string_view path, std::vector<std::string>& parts)
{
    parts.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    if (path[0] == '\\')
        return ERROR_BAD_PATHNAME;
    if (path.back() == '\\')
        path.remove_suffix(1);
    while (true) {
        size_t sep = path.find('\\');
        std::string_view part = path.substr(0, sep);
        if (part.empty())
            return ERROR_BAD_PATHNAME;
        if (part.size() > kMaxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        parts.emplace_back(part);
        if (sep == std::string_view::npos)
            break;
        path.remove_prefix(sep + 1);
    }
    return ERROR_SUCCESS;
}

std::vector<std::string> ApplyView(Hive hive, std::vector<std::string> parts, bool view32)
{
    if (view32 && hive == Hive::LocalMachine && !parts.empty() && NamesEqual(parts[0], "Software")
        && !(parts.size() > 1 && NamesEqual(parts[1], "WOW6432Node")))
        parts.insert(parts.begin() + 1, "WOW6432Node");
    return parts;
}

std::string KeyFolder(Hive hive, const std::vector<std::string>& parts)
{
    std::string folder = HiveFolder(hive);
    for (const auto& p : parts)
        folder += "/" + EncodeKeyName(p);
    return folder;
}

bool StatKeyFolder(const std::string& folder, FolderId& id)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.token.clear();
    uint64_t size = 0;
    int fd = platform::kernel::OpenRegularFile(folder + "/.id", O_NOFOLLOW, UINT64_MAX, &size, nullptr);
    if (fd >= 0) {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            id.token.assign(buf, static_cast<size_t>(n));
        close(fd);
    }
    return true;
}

void ReportDamagedKey(const std::string& path, const std::string& reason)
{
    static std::mutex lock;
    static std::set<std::string>* reported = new std::set<std::string>;
    std::lock_guard<std::mutex> guard(lock);
    if (reported->insert(path).second)
        std::fprintf(stderr,
            "registry: damaged key file %s (%s); its values fail with ERROR_REGISTRY_CORRUPT (%d) until the key is "
            "written again\n",
            path.c_str(), reason.c_str(), static_cast<int>(ERROR_REGISTRY_CORRUPT));
}

FileStamp StampOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? StampOfStat(st) : FileStamp();
}

uint64_t StoreChanges()
{
    return g_changes.load();
}

namespace {

// The parses of the key files read last, so a key read again and again (the
// programs read their keys a value a call) is parsed once while its file stays
// as it was: a key file of tens of megabytes took seconds a parse. A parse is
// found by its file's stamp (device, inode, size, times to the nanosecond):
// every change through the store puts a new file in place, and a change made
// in place moves the change time. A file changed shortly before it is looked
// at could change again within the same step of the file system's clock
// (a tick; two seconds on FAT) without moving its times, so its parse is not
// kept.
class ParsedKeys {
public:
    struct Parse {
        std::shared_ptr<const KeyFile> key; // null when the file is damaged
        std::string error;
    };

    // Found by the stamp alone: a file's parse is the same under any of its
    // names. One key file linked into a thousand key folders was parsed
    // again under each, 16 MB each time (33 s for one walk of the keys).
    bool Find(const FileStamp& stamp, Parse& out)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& kept : kept_)
            if (kept.stamp == stamp && !kept.written) {
                kept.lastUse = ++uses_;
                out = kept.parse;
                return true;
            }
        return false;
    }

    void Keep(const std::string& path, const FileStamp& stamp, const timespec& lookedAt, const Parse& parse)
    {
        // (Compared without adding to the file's times, which may be any
        // 64-bit value.)
        const int64_t settled = lookedAt.tv_sec - kSettleSeconds;
        const auto before = [&](const int64_t t[2]) {
            return t[0] < settled || (t[0] == settled && t[1] < lookedAt.tv_nsec);
        };
        // A modification time well ahead of the clock (set by hand, or from
        // before the clock was put back) does not stop the keeping once the
        // change time has settled, since a change made later moves that.
        const auto ahead = [&](const int64_t t[2]) { return t[0] > lookedAt.tv_sec + kSettleSeconds; };
        if (!before(stamp.changed) || !(before(stamp.modified) || ahead(stamp.modified)))
            return;
        Add(path, stamp, parse, false);
    }

    // What a change wrote, kept for the next change of the same key without
    // waiting for its times to settle: settings are saved a value a call, and
    // each call read back the file the one before had just written. A change
    // by hand in place within the same step of the clock and of the same size
    // would go unseen by the next change, but such an edit races with the
    // writer anyway (a change a moment earlier would be replaced by the
    // writer's file); readers keep to settled files.
    void KeepWritten(const std::string& path, const FileStamp& stamp, const Parse& parse)
    {
        Add(path, stamp, parse, true);
    }

    // Hands what the last change of the file wrote to the next one, which
    // changes it in place rather than copying it.
    bool TakeWritten(const std::string& path, const FileStamp& stamp, Parse& out)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->path == path && it->stamp == stamp && it->written) {
                out = std::move(it->parse);
                bytes_ -= it->weight;
                kept_.erase(it);
                return true;
            }
        return false;
    }

private:
    void Add(const std::string& path, const FileStamp& stamp, const Parse& parse, bool written)
    {
        const size_t weight = WeightOf(parse) + path.size();
        if (weight > kKeptBytes)
            return;
        std::lock_guard<std::mutex> guard(lock_);
        std::erase_if(kept_, [&](const Kept& k) { return k.path == path; });
        for (bytes_ = 0; const auto& k : kept_)
            bytes_ += k.weight;
        while (!kept_.empty() && (kept_.size() >= kKeptKeys || bytes_ + weight > kKeptBytes)) {
            auto oldest = std::min_element(
                kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; });
            bytes_ -= oldest->weight;
            kept_.erase(oldest);
        }
        kept_.push_back(Kept { path, stamp, parse, weight, ++uses_, written });
        bytes_ += weight;
    }

    // A few keys, and at most what one key file as large as the store
    // writes holds once read: beside its bytes, some tens a value, so that
    // a file of the most values (65,536 of 230 bytes in 16 MB) holds 25 MB.
    static constexpr size_t kKeptKeys = 8;
    // How far behind the clock a file's times must lie for its parse to be
    // kept: beyond the coarsest step of a file system's times.
    static constexpr int64_t kSettleSeconds = 2;
    // What a parse holds in memory, with each block's own bookkeeping.
    static size_t WeightOf(const Parse& parse)
    {
        constexpr size_t kBlock = 32;
        size_t weight = sizeof(KeyFile) + parse.error.capacity() + 4 * kBlock;
        if (const KeyFile* key = parse.key.get()) {
            weight += key->name.capacity() + key->values.capacity() * sizeof(StoredValue);
            for (const StoredValue& v : key->values)
                weight += v.name.capacity() + v.data.capacity() + 2 * kBlock;
        }
        return weight;
    }
    static constexpr size_t kKeptBytes = 2 * kMaxKeyFileSize;

    struct Kept {
        std::string path;
        FileStamp stamp;
        Parse parse;
        size_t weight = 0;
        uint64_t lastUse = 0;
        bool written = false; // by this process, not yet settled
    };
    std::mutex lock_;
    std::vector<Kept> kept_;
    size_t bytes_ = 0;
    uint64_t uses_ = 0;
};

ParsedKeys& KeptParses()
{
    static ParsedKeys* kept = new ParsedKeys;
    return *kept;
}

} // namespace

namespace {

LONG ReadKeyParse(const std::string& folder, const std::string& fallbackName, std::shared_ptr<const KeyFile>& key,
    FileStamp* stamp, bool forChange)
{
    std::string path = folder + "/" + kKeyFileName;
    // The clock before the file is looked at: a change made after this has a
    // later time (see ParsedKeys).
    timespec lookedAt {};
    clock_gettime(CLOCK_REALTIME_COARSE, &lookedAt);
    // Never waits on a FIFO planted at the name: the type is checked on a
    // descriptor opened without waiting.
    uint64_t size = 0;
    int fd = platform::kernel::OpenRegularFile(path, O_NOFOLLOW, kMaxKeyFileSize, &size, nullptr);
    if (fd < 0) {
        if (errno == ENOENT) {
            auto empty = std::make_shared<KeyFile>();
            empty->name = fallbackName;
            key = std::move(empty);
            return ERROR_SUCCESS;
        }
        if (errno == ELOOP || errno == EINVAL || errno == EFBIG) {
            ReportDamagedKey(path, "not a regular file of a sensible size");
            return ERROR_REGISTRY_CORRUPT;
        }
        return ErrorFromErrno(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return ErrorFromErrno(err);
    }
    const FileStamp opened = StampOfStat(st);
    if (stamp)
        *stamp = opened;
    ParsedKeys::Parse parse;
    if ((forChange && KeptParses().TakeWritten(path, opened, parse)) || KeptParses().Find(opened, parse)) {
        close(fd);
    } else {
        // The size it had when opened, no more: a file that grows meanwhile
        // is not followed.
        std::string text;
        text.resize(static_cast<size_t>(size));
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                int err = errno;
                close(fd);
                return ErrorFromErrno(err);
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        // A file cut short while it was read is not the file its stamp names.
        const bool whole = done == text.size();
        text.resize(done);
        auto parsed = std::make_shared<KeyFile>();
        // A file the registry would not write back is damaged (see
        // kMaxKeyFileSize), and so is one that would grow past the bound once
        // written back: hex data of a string type are written as escapes,
        // twice their size. Read as it was, every change of the key failed
        // after copying it, and the settings saved in it were lost for good.
        if (ParseKeyFile(text, *parsed, parse.error)) {
            if (SerializedKeyFileSize(*parsed) <= kMaxKeyFileSize)
                parse.key = std::move(parsed);
            else
                parse.error = "larger than the registry writes once written back";
        }
        if (whole)
            KeptParses().Keep(path, opened, lookedAt, parse);
    }
    if (!parse.key) {
        ReportDamagedKey(path, parse.error);
        return ERROR_REGISTRY_CORRUPT;
    }
    key = std::move(parse.key);
    return ERROR_SUCCESS;
}

} // namespace

LONG ReadKeyShared(
    const std::string& folder, const std::string& fallbackName, std::shared_ptr<const KeyFile>& key, FileStamp* stamp)
{
    return ReadKeyParse(folder, fallbackName, key, stamp, false);
}

LONG ReadKeyToChange(const std::string& folder, const std::string& fallbackName, KeyFile& key)
{
    std::shared_ptr<const KeyFile> shared;
    LONG status = ReadKeyParse(folder, fallbackName, shared, nullptr, true);
    if (status != ERROR_SUCCESS)
        return status;
    // Every parse is made as a KeyFile that may change; one that nothing else
    // holds (not kept for readers) is taken over rather than copied.
    if (shared.use_count() == 1)
        key = std::move(const_cast<KeyFile&>(*shared));
    else
        key = *shared;
    return ERROR_SUCCESS;
}

LONG ReadKey(const std::string& folder, const std::string& fallbackName, KeyFile& key, FileStamp* stamp)
{
    std::shared_ptr<const KeyFile> shared;
    LONG status = ReadKeyShared(folder, fallbackName, shared, stamp);
    if (status == ERROR_SUCCESS)
        key = *shared;
    return status;
}

// Reads only the name line of a key file: enumeration needs no values.
bool ReadKeyName(const std::string& folder, std::string& name)
{
    uint64_t size = 0;
    int fd
        = platform::kernel::OpenRegularFile(folder + "/" + kKeyFileName, O_NOFOLLOW, kMaxKeyFileSize, &size, nullptr);
    if (fd < 0)
        return false;
    // Header, "name ", a quoted name of 255 bytes at 4 bytes each, newline.
    char buf[1200];
    size_t done = 0;
    while (done < sizeof buf) {
        ssize_t n = read(fd, buf + done, sizeof buf - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    std::string_view text(buf, done);
    size_t first = text.find('\n');
    if (first == std::string_view::npos)
        return false;
    size_t second = text.find('\n', first + 1);
    if (second == std::string_view::npos)
        return false;
    // Reuse the strict reader on a file cut after the name line.
    std::string head(text.substr(0, second + 1));
    head += "end\n";
    KeyFile key;
    std::string error;
    if (!ParseKeyFile(head, key, error))
        return false;
    name = key.name;
    return true;
}

std::vector<std::string> FolderNamesIn(DIR* dir)
{
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir)
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    return names;
}

LONG ListSubKeys(const std::string& folder, std::vector<SubKeyEntry>& out)
{
    out.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return errno == ENOENT ? ERROR_KEY_DELETED : ErrorFromErrno(errno);
    // A folder that no key name encodes to (made by hand) is not listed:
    // every listed key must open, and as itself. A name that is empty or
    // holds a NUL or a backslash names no key: the reader got it back as
    // another key's path, "%00" as "", which opens the key itself, so that a
    // walk of the keys below met the same key again at every level.
    const auto namesAKey = [](const std::string& name) {
        return !name.empty() && name.find('\0') == std::string::npos && name.find('\\') == std::string::npos;
    };
    for (auto& encoded : FolderNamesIn(dir)) {
        SubKeyEntry entry;
        entry.folder = folder + "/" + encoded;
        entry.name = DecodeKeyName(encoded);
        if (encoded.find('~') != std::string::npos) {
            // A long name keeps only a prefix in its folder's name; the whole
            // name, which opens the key and places it in the order, is the
            // one its key file keeps. Without it (a damaged or missing key
            // file) the folder is not listed: its prefix names another key or
            // none, and a thousand such folders beside a key of that name
            // opened it a thousand times in one walk of the keys.
            std::string spelled;
            if (ReadKeyName(entry.folder, spelled) && namesAKey(spelled) && EncodeKeyName(spelled) == encoded) {
                entry.name = std::move(spelled);
                entry.spelled = true;
                out.push_back(std::move(entry));
            }
            continue;
        }
        if (namesAKey(entry.name) && EncodeKeyName(entry.name) == encoded)
            out.push_back(std::move(entry));
    }
    // std::string compares its bytes as unsigned.
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        order.emplace_back(SortKey(out[i].name), i);
    std::sort(order.begin(), order.end());
    std::vector<SubKeyEntry> sorted;
    sorted.reserve(out.size());
    for (const auto& [key, i] : order)
        sorted.push_back(std::move(out[i]));
    out = std::move(sorted);
    return ERROR_SUCCESS;
}

std::string SpelledName(const SubKeyEntry& entry)
{
    if (entry.spelled)
        return entry.name;
    std::string spelled;
    const std::string_view encoded = std::string_view(entry.folder).substr(entry.folder.rfind('/') + 1);
    if (ReadKeyName(entry.folder, spelled) && !spelled.empty() && EncodeKeyName(spelled) == encoded)
        return spelled;
    return entry.name;
}

FILETIME KeyLastWriteTime(const std::string& folder)
{
    struct timespec latest = {};
    struct stat st;
    for (const std::string& path : { folder, folder + "/" + kKeyFileName }) {
        if (stat(path.c_str(), &st) == 0
            && (st.st_mtim.tv_sec > latest.tv_sec
                || (st.st_mtim.tv_sec == latest.tv_sec && st.st_mtim.tv_nsec > latest.tv_nsec)))
            latest = st.st_mtim;
    }
    return platform::kernel::ToFileTime(latest);
}

namespace {

// How long a change waits for a lock whose holder shows no progress. A
// holder makes one change (fsyncs included) and lets go; a process stopped
// while it held the lock (by a debugger, or a job stopped in a terminal)
// holds it for good, and every change of the hive in every other program
// waited with it: the player, which counts its starts there, never started.
constexpr std::chrono::milliseconds kLockStallLimit { 5000 };

// Each holder of a hive's lock counts its turn in the lock file, so that a
// waiter tells a busy hive from a stalled holder.
uint64_t LockTurns(int fd)
{
    uint64_t turns = 0;
    return pread(fd, &turns, sizeof turns, 0) == static_cast<ssize_t>(sizeof turns) ? turns : 0;
}

// The lock last found stalled, and the turn it stalled at: later changes in
// this process give up at once while the same holder keeps it, instead of
// each waiting out the limit again.
struct StalledLock {
    std::mutex lock;
    std::string path;
    uint64_t turns = 0;
};

StalledLock& Stalled()
{
    static StalledLock stalled;
    return stalled;
}

// Takes an exclusive flock on `fd`, the lock at `path`. Waits as long as the
// holders take turns (when `counted`, by the count in the file), and up to
// kLockStallLimit for one that shows none; then gives up with ETIMEDOUT and
// a line naming the lock. Returns 0 or an errno.
int TakeLock(int fd, const std::string& path, bool counted)
{
    using Clock = std::chrono::steady_clock;
    uint64_t seen = counted ? LockTurns(fd) : 0;
    bool stalledBefore = false;
    {
        StalledLock& stalled = Stalled();
        std::lock_guard<std::mutex> guard(stalled.lock);
        stalledBefore = stalled.path == path && stalled.turns == seen;
    }
    Clock::time_point deadline = Clock::now() + kLockStallLimit;
    std::chrono::milliseconds pause { 1 };
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (counted) {
                // A turn that cannot be counted (a full disk) only looks to
                // waiters like a slow one.
                const uint64_t next = LockTurns(fd) + 1;
                [[maybe_unused]] const ssize_t written = pwrite(fd, &next, sizeof next, 0);
            }
            StalledLock& stalled = Stalled();
            std::lock_guard<std::mutex> guard(stalled.lock);
            if (stalled.path == path)
                stalled.path.clear();
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        const uint64_t turns = counted ? LockTurns(fd) : 0;
        const Clock::time_point now = Clock::now();
        if (turns != seen) {
            seen = turns;
            stalledBefore = false;
            deadline = now + kLockStallLimit;
        } else if (stalledBefore || now >= deadline) {
            if (!stalledBefore)
                std::fprintf(stderr,
                    "registry: %s has been held by another process for %lld s without a change; changes that "
                    "need it are not made while it stays so\n",
                    path.c_str(), static_cast<long long>(kLockStallLimit.count() / 1000));
            else
                std::fprintf(stderr, "registry: %s is still held by the stalled process; the change is not made\n",
                    path.c_str());
            StalledLock& stalled = Stalled();
            std::lock_guard<std::mutex> guard(stalled.lock);
            stalled.path = path;
            stalled.turns = turns;
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(
            std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
        pause = std::min(pause * 2, std::chrono::milliseconds { 10 });
    }
}

// Keeps aside what lies at the lock's name, which was found to be no regular
// file, with the hive's folder locked: writers that found the same thing there
// at once take turns, and each looks again before it moves anything. Moving
// whatever lay at the name by then moved the lock file another writer had
// just made and locked, and that writer's change then ran beside the next.
bool KeepAsideAtLockName(const std::string& folder, const std::string& path)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool ok = TakeLock(dir, folder, false) == 0;
    struct stat st;
    if (ok && lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const std::string kept = path + "." + NewKeyToken();
        if (MoveWithoutReplacing(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str()))
            std::fprintf(stderr, "registry: %s is no lock file of the registry's; it is kept as %s\n", path.c_str(),
                kept.c_str());
        else
            ok = errno == ENOENT;
    }
    const int err = errno;
    close(dir); // releases the folder's lock
    errno = err;
    return ok;
}

// Opens the hive's lock file, a regular file of the registry's own. Whatever
// else lies under its name (a folder, a FIFO, a link, which was followed and
// made the file it named) is kept aside under a name of its own, never
// followed, and the lock file made anew: a folder there failed every change
// of the hive.
int OpenLockFile(const std::string& folder)
{
    const std::string path = folder + "/.lock";
    for (int tries = 0;; ++tries) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            return fd;
        const int err = fd >= 0 ? EINVAL : errno;
        if (fd >= 0)
            close(fd);
        if ((err != ELOOP && err != EISDIR && err != EINVAL && err != ENXIO) || tries >= 4) {
            errno = err;
            return -1;
        }
        if (!KeepAsideAtLockName(folder, path))
            return -1;
    }
}

} // namespace

HiveLock::HiveLock(Hive hive)
{
    std::string folder = HiveFolder(hive);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    fd_ = OpenLockFile(folder);
    if (fd_ < 0) {
        status_ = ErrorFromErrno(errno);
        return;
    }
    if (const int err = TakeLock(fd_, folder + "/.lock", true); err != 0) {
        status_ = ErrorFromErrno(err);
        close(fd_);
        fd_ = -1;
    }
}

HiveLock::~HiveLock()
{
    if (fd_ >= 0)
        close(fd_); // releases the lock
}

namespace {

LONG WriteKeyFile(const std::string& folder, const KeyFile& key, bool replacesDamaged, FileStamp* written)
{
    const bool swept = RemoveStaleEntries(folder);
    std::string path = folder + "/" + kKeyFileName;
    // Measured before it is made: data that escapes take four bytes a byte,
    // and a value of 32 MB such bytes made 128 MB of text (270 MB and 2.5 s)
    // only to be refused.
    if (SerializedKeyFileSize(key) > kMaxKeyFileSize)
        return ERROR_NOT_ENOUGH_QUOTA;
    std::string text = SerializeKeyFile(key);
    if (replacesDamaged) {
        // An earlier damaged file kept aside stays, and whatever else lies
        // under that name (a folder) does not stop the key from being written
        // again: this one is kept under a name of its own. The move never
        // replaces what it finds, and the names of its own are not
        // foreseeable: a former run of the same process id used the same
        // counts.
        std::string kept = path + ".corrupt";
        for (int tries = 0; !MoveWithoutReplacing(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str());) {
            if (errno != EEXIST || ++tries > 16)
                return ErrorFromErrno(errno);
            kept = path + ".corrupt." + NewKeyToken();
        }
        std::fprintf(
            stderr, "registry: replacing damaged key file %s; the old one is kept as %s\n", path.c_str(), kept.c_str());
    }
    const LONG status = ReplaceFile(folder, kKeyFileName, text, written);
    CleanedFolders().Changed(folder, status == ERROR_SUCCESS && swept);
    return status;
}

} // namespace

LONG WriteKey(const std::string& folder, const KeyFile& key, bool replacesDamaged)
{
    CountChange counted;
    return WriteKeyFile(folder, key, replacesDamaged, nullptr);
}

LONG WriteKeyShared(const std::string& folder, std::shared_ptr<const KeyFile> key, bool replacesDamaged)
{
    CountChange counted;
    FileStamp written;
    const LONG status = WriteKeyFile(folder, *key, replacesDamaged, &written);
    if (status == ERROR_SUCCESS && written.present)
        KeptParses().KeepWritten(folder + "/" + kKeyFileName, written, ParsedKeys::Parse { std::move(key), {} });
    return status;
}

LONG CreateKeyPath(Hive hive, const std::vector<std::string>& parts, bool& created)
{
    CountChange counted;
    created = false;
    std::string folder = HiveFolder(hive);
    for (const auto& part : parts) {
        std::string child = folder + "/" + EncodeKeyName(part);
        struct stat st;
        if (lstat(child.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                ReportDamagedKey(child, "not a key folder");
                return ERROR_REGISTRY_CORRUPT;
            }
            created = false;
            folder = child;
            continue;
        }
        if (errno != ENOENT)
            return ErrorFromErrno(errno);
        const bool swept = RemoveStaleEntries(folder);
        std::string fresh;
        if (!MakeUnderOwnName(folder + "/.new.", fresh,
                [](const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }))
            return ErrorFromErrno(errno);
        KeyFile key;
        key.name = part;
        LONG status = ReplaceFile(fresh, ".id", NewKeyToken());
        if (status == ERROR_SUCCESS)
            status = ReplaceFile(fresh, kKeyFileName, SerializeKeyFile(key));
        if (status == ERROR_SUCCESS && rename(fresh.c_str(), child.c_str()) != 0)
            status = ErrorFromErrno(errno);
        if (status != ERROR_SUCCESS) {
            size_t steps = kLeftoverStepsPerChange;
            RemoveTree(fresh, steps);
            return status;
        }
        SyncFolder(folder);
        CleanedFolders().Changed(folder, swept);
        created = true;
        folder = child;
    }
    return ERROR_SUCCESS;
}

LONG RemoveKeyFolder(const std::string& folder)
{
    CountChange counted;
    std::string parent = ParentFolder(folder);
    std::string doomed;
    if (!MakeUnderOwnName(parent + "/.deleted.", doomed, [&](const std::string& path) {
            return MoveWithoutReplacing(AT_FDCWD, folder.c_str(), AT_FDCWD, path.c_str());
        }))
        return errno == ENOENT ? ERROR_KEY_DELETED : ErrorFromErrno(errno);
    SyncFolder(parent);
    // What is not removed now lies as a leftover the parent's next change
    // goes on with.
    size_t steps = kLeftoverStepsPerChange;
    RemoveTree(doomed, steps);
    return ERROR_SUCCESS;
}

} // namespace platform::registry
