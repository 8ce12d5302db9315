/*
 * Gives processes of one user shared synchronization objects by name, each kept as a SyncState in
 * a shared memory file. OpenNamedObject turns the name into a file name, looks in a per-process
 * cache, and otherwise creates or maps the file and enters this process in the state's user table.
 * A creator stores the magic last, so others wait for it before they touch the locks. The last
 * user to leave marks the state dead and removes the file; a sweep at the first open removes what
 * dead processes left. Where both locks are needed, the cache lock is taken before a state's own
 * lock.
 */
#include "kernel/named_objects.h"
#include "kernel/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>
#include <thread>

namespace platform::kernel {

// Prepares a state that no other thread or process uses yet. The magic stays zero here; for a
// shared object the opener sets it after this returns.
void InitSyncState(SyncState* state, SyncKind kind, bool processShared, bool manualReset, bool initialState)
{
    std::memset(static_cast<void*>(state), 0, sizeof(*state));
    state->kind = static_cast<uint32_t>(kind);
    int shared = processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE;

    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, shared);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    // Made before the recursive type is set, so only the owner mutex may be locked again by the
    // thread that holds it. Both are robust: a holder's death is reported to the next locker
    // instead of blocking it forever.
    pthread_mutex_init(&state->lock, &ma);
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&state->owner, &ma);
    pthread_mutexattr_destroy(&ma);

    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, shared);
    // Timed waits on this condition must give deadlines on the monotonic clock, which changes to
    // the system time do not move.
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&state->changed, &ca);
    pthread_condattr_destroy(&ca);

    state->manualReset = manualReset ? 1 : 0;
    state->signaled = initialState ? 1 : 0;
}

// The caller unlocks with pthread_mutex_unlock. After EOWNERDEAD the lock is already held, but it
// must be marked consistent before it is unlocked, or every later lock attempt would fail.
void LockState(SyncState* state)
{
    if (pthread_mutex_lock(&state->lock) == EOWNERDEAD)
        pthread_mutex_consistent(&state->lock); // its holder died between two updates of plain fields
}

// Reads the owner word without locking, so the answer may be out of date at once. It is true for
// an owner in any process and always false for kinds other than a mutex.
bool MutexOwned(const SyncState* state)
{
    // glibc keeps a robust mutex's owner thread id in its futex word; the
    // kernel clears it (leaving the owner-died bit) when the owner dies.
    constexpr unsigned kTidMask = 0x3fffffff;
    unsigned word = __atomic_load_n(reinterpret_cast<const unsigned*>(&state->owner.__data.__lock), __ATOMIC_ACQUIRE);
    return state->kind == static_cast<uint32_t>(SyncKind::Mutex) && (word & kTidMask) != 0;
}

namespace {

// Returns the kernel's start time of a process in clock ticks since boot, or 0 when it cannot be
// read.
uint64_t StartTimeOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command stands in parentheses and may itself hold spaces and ')', as in "12 (a) b) S 1",
    // so fields are counted from the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After the command come the state (field 3) ... and the start time (field 22).
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field))
            return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

uint64_t OwnStartTime()
{
    static const uint64_t value = StartTimeOf(getpid());
    return value;
}

// A pid alone is not enough, because the system reuses pids. The entry counts as alive only if the
// process now running under it started at the recorded time; a process that cannot be read counts
// as dead.
bool UserAlive(const SyncState::User& user)
{
    if (user.pid == 0)
        return false;
    if (user.pid == getpid())
        return true;
    uint64_t start = StartTimeOf(user.pid);
    return start != 0 && start == user.startTime;
}

// Drops users that died; returns how many processes remain.
int PruneUsers(SyncState* state)
{
    // The caller holds the state's lock. Clearing a dead entry also frees its slot for AddUser.
    int live = 0;
    for (auto& user : state->users) {
        if (user.pid == 0)
            continue;
        if (UserAlive(user))
            ++live;
        else
            user = {};
    }
    return live;
}

// Each process has one slot with a count, so its own entry is looked for before a free one is
// taken. Returns false when all slots belong to other processes. The caller holds the state's
// lock, or is the creator before the magic is published.
bool AddUser(SyncState* state)
{
    for (auto& user : state->users) {
        if (user.pid == getpid()) {
            ++user.refs;
            return true;
        }
    }
    for (auto& user : state->users) {
        if (user.pid == 0) {
            user.pid = getpid();
            user.refs = 1;
            user.startTime = OwnStartTime();
            return true;
        }
    }
    return false;
}

void RemoveUser(SyncState* state)
{
    for (auto& user : state->users) {
        // The slot is cleared only when the count reaches 0, so the process stays a user while it
        // has other references.
        if (user.pid == getpid() && --user.refs == 0)
            user = {};
    }
}

// Matches without regard to case and removes one prefix only: "global\Foo" gives "Foo", and
// "Global\Local\x" gives "Local\x".
std::string StripNamespacePrefix(const std::string& name)
{
    // Sessions do not exist here: both namespaces are the user's own.
    for (const char* prefix : { "Global\\", "Local\\" }) {
        size_t n = std::strlen(prefix);
        if (name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0)
            return name.substr(n);
    }
    return name;
}

// Segments this process has open, by segment name. The weak pointers let an object go with its
// last handle, and a repeated open finds the same mapping instead of making a second one.
struct SegmentCache {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<SharedSegment>> segments;
};

SegmentCache& Cache()
{
    static SegmentCache* cache = new SegmentCache; // outlives every handle closed at exit
    return *cache;
}

} // namespace

// One process's hold on a mapped state. The constructor takes over a mapping in which AddUser has
// already entered this process; Release undoes that entry.
class SharedSegment {
public:
    SharedSegment(std::string shmName, SyncState* state)
        : m_shmName(std::move(shmName))
        , m_state(state)
    {
    }
    ~SharedSegment()
    {
        Release();
        // While a thread owns the mutex, its list of robust mutexes links into this memory, and
        // the system walks that list when the thread ends. The mapping is therefore left in place.
        if (!MutexOwned(m_state))
            munmap(m_state, sizeof(SyncState));
    }
    // Gives up this process's share of the object, once: the last process
    // to let go removes its file. The memory stays mapped.
    void Release()
    {
        // Both the exit handler and the destructor come here; the exchange lets only the first one
        // remove the user entry.
        if (m_released.exchange(true))
            return;
        LockState(m_state);
        RemoveUser(m_state);
        if (PruneUsers(m_state) == 0) {
            // Set under the lock, for a process that mapped the file before its name was removed:
            // it sees the mark in OpenNamedObject and tries again with a new file.
            m_state->dead = 1;
            shm_unlink(m_shmName.c_str());
        }
        pthread_mutex_unlock(&m_state->lock);
    }
    SyncState* State() const { return m_state; }

private:
    std::string m_shmName;
    SyncState* m_state;
    std::atomic<bool> m_released { false };
};

// The pointer is valid only as long as the segment is held.
SyncState* SegmentState(const SharedSegment& segment)
{
    return segment.State();
}

namespace {

// Multiplication wraps at 64 bits. The value becomes part of file names, so every process that
// shares an object must compute it the same way.
uint64_t Fnv1a(const std::string& text)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

} // namespace

// With user id 1000 and no object namespace, "Global\My App" becomes "/aerolume-1000-My%20App".
// Case is kept, so names that differ only in case are different objects.
std::string SegmentNameFor(const std::string& name)
{
    std::string plain = StripNamespacePrefix(name);
    // SweepAbandonedNamedObjects looks for this same prefix without the slash; the two must change
    // together.
    std::string out = "/aerolume-" + std::to_string(geteuid()) + "-";
    if (const std::string space = ObjectNamespace(); !space.empty()) {
        char tag[24]; // a hash keeps the name short
        std::snprintf(tag, sizeof tag, "ns%016llx-", static_cast<unsigned long long>(Fnv1a(space)));
        out += tag;
    }
    std::string encoded;
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : plain) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-') {
            encoded += static_cast<char>(c);
        } else {
            // A slash cannot stand inside a segment name. '%' is escaped as well, as "%25", so two
            // different names cannot encode to the same text.
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    constexpr size_t kRoom = 200; // NAME_MAX is 255
    if (encoded.size() > kRoom) {
        char tail[20]; // a hash of the whole name keeps long names apart
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(Fnv1a(plain)));
        // The tail is '~' and 16 hex digits, 17 characters, so 183 are kept and the result is
        // exactly 200 long.
        encoded = encoded.substr(0, kRoom - 17) + tail;
    }
    return out + encoded;
}

namespace {

enum class Attempt { Done, Retry };

constexpr const char* kShmFolder = "/dev/shm";
// Must stay longer than a live creator needs between making the file and storing the magic, or the
// sweep would remove an object still being set up.
constexpr time_t kCreationGraceSeconds = 10;

// A segment this user made as a plain file of its own: not another user's,
// not readable by others, not a second name of some other file.
bool IsOwnSegment(const struct stat& st)
{
    // Mode 0600 passes, while 0640 fails on its group bit.
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 && st.st_nlink == 1;
}

// Maps an opened segment; waits briefly for a creator that is still setting it up.
SyncState* MapExisting(int fd, DWORD& error, bool& stale)
{
    // Ends in one of three ways: the mapped state, null with stale set for a file that never
    // became ready, or null with an error. The descriptor stays the caller's to close.
    struct stat st { };
    for (int i = 0; i < 1000; ++i) {
        if (fstat(fd, &st) != 0) {
            error = Win32ErrorFromErrno(errno);
            return nullptr;
        }
        // Only our own segments: /dev/shm is shared by every user.
        if (!IsOwnSegment(st)) {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        if (static_cast<size_t>(st.st_size) >= sizeof(SyncState))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (static_cast<size_t>(st.st_size) < sizeof(SyncState)) {
        stale = true; // its creator died before sizing it
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(SyncState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    auto* state = static_cast<SyncState*>(p);
    // The size appears before the contents are ready, so there is a second wait of about a second
    // for the magic. The acquire load pairs with the creator's release store, which makes the
    // initialized locks visible here.
    for (int i = 0; i < 1000 && __atomic_load_n(&state->magic, __ATOMIC_ACQUIRE) != SyncState::kMagic; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (__atomic_load_n(&state->magic, __ATOMIC_ACQUIRE) != SyncState::kMagic) {
        munmap(p, sizeof(SyncState));
        stale = true;
        return nullptr;
    }
    return state;
}

} // namespace

// Runs at exit, when handles may still be open. It gives up the user entries but leaves the memory
// mapped for threads that still use it.
void ReleaseNamedObjectsOfProcess()
{
    SegmentCache& cache = Cache();
    // A thread stopped in the middle of an open must not keep the process
    // from ending: what is left then goes with the next start's sweep.
    std::unique_lock<std::mutex> guard(cache.lock, std::defer_lock);
    for (int i = 0; i < 200 && !guard.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!guard.owns_lock())
        return;
    for (auto& [name, weak] : cache.segments) {
        if (auto segment = weak.lock())
            segment->Release();
    }
}

// Removes this user's segments that have no living process. Returns how many names carried the
// prefix, not how many were removed; a folder that cannot be opened gives 0.
size_t SweepAbandonedNamedObjects(const char* folder)
{
    const std::string prefix = "aerolume-" + std::to_string(geteuid()) + "-";
    DIR* dir = opendir(folder);
    if (!dir)
        return 0;
    const int dirFd = dirfd(dir);
    std::vector<std::string> names;
    size_t entries = 0;
    while (const dirent* entry = readdir(dir)) {
        if (++entries > kMaxSweptEntries || names.size() == kMaxSweptNames) {
            std::fprintf(stderr,
                "named objects: %s holds more than %zu entries or %zu names of this user; objects abandoned past "
                "them are not looked for\n",
                folder, kMaxSweptEntries, kMaxSweptNames);
            break;
        }
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            names.emplace_back(entry->d_name);
    }
    const time_t now = time(nullptr);
    for (const std::string& leaf : names) {
        // Another user's file is passed over without being opened.
        struct stat st { };
        if (fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnSegment(st))
            continue;
        int fd = openat(dirFd, leaf.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Checked again on the opened file, since the name may have come to stand for another file
        // after the first check.
        if (fstat(fd, &st) != 0 || !IsOwnSegment(st)) {
            close(fd); // not ours to judge
            continue;
        }
        // One that never got its state is a creator's that died, once it is
        // older than any creator takes.
        // (Compared without subtracting the file's time, which may be any 64-bit value.)
        const bool old = st.st_mtime < now - kCreationGraceSeconds;
        void* p = static_cast<size_t>(st.st_size) >= sizeof(SyncState)
            ? mmap(nullptr, sizeof(SyncState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
            : MAP_FAILED;
        close(fd);
        if (p == MAP_FAILED) {
            if (old)
                unlinkat(dirFd, leaf.c_str(), 0);
            continue;
        }
        auto* state = static_cast<SyncState*>(p);
        if (__atomic_load_n(&state->magic, __ATOMIC_ACQUIRE) != SyncState::kMagic) {
            if (old)
                unlinkat(dirFd, leaf.c_str(), 0);
        } else {
            LockState(state);
            // A dead state has already had its name removed, and that name may by now belong to a
            // new object, so it is not unlinked again.
            if (!state->dead && PruneUsers(state) == 0) {
                state->dead = 1;
                unlinkat(dirFd, leaf.c_str(), 0);
            }
            pthread_mutex_unlock(&state->lock);
        }
        munmap(p, sizeof(SyncState));
    }
    closedir(dir);
    return names.size();
}

// Opens the object, or creates it when create is set. manualReset and initialState take effect
// only on creation. The cache lock is held for the whole call, waits included, so two threads of
// this process cannot both map the same name.
NamedOpenResult OpenNamedObject(
    const std::string& name, SyncKind kind, bool create, bool manualReset, bool initialState)
{
    static std::once_flag first;
    // The sweep runs before the first open, so that open does not have to deal with what earlier
    // runs left behind.
    std::call_once(first, [] {
        SweepAbandonedNamedObjects(kShmFolder);
        std::atexit(ReleaseNamedObjectsOfProcess);
    });
    NamedOpenResult result;
    // Measured on the name as given, prefix included: 259 characters pass and 260 are refused.
    if (name.size() >= MAX_PATH) {
        result.error = ERROR_FILENAME_EXCED_RANGE;
        return result;
    }
    const std::string shmName = SegmentNameFor(name);
    SegmentCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);

    auto found = cache.segments.find(shmName);
    if (found != cache.segments.end()) {
        if (auto segment = found->second.lock()) {
            // Objects of different kinds share one set of names, so a name already used by another
            // kind is an error and not a second object.
            if (segment->State()->kind != static_cast<uint32_t>(kind)) {
                result.error = ERROR_INVALID_HANDLE;
                return result;
            }
            result.segment = std::move(segment);
            return result;
        }
        cache.segments.erase(found);
    }

    // Each pass may lose a race with a process that creates or removes the same name, and then
    // starts over. The limit keeps this from going on forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (create) {
            // O_EXCL lets exactly one process create the file; the others get EEXIST and go on to
            // open it below.
            int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                // The umask may have taken owner bits from the mode given to shm_open; this
                // restores them.
                fchmod(fd, 0600);
                SyncState* state = nullptr;
                // The segment's memory is taken here, where a full /dev/shm
                // fails the call: any user may fill that folder, and a page
                // first touched through the mapping then ends the process
                // (SIGBUS). Its size shows only once the memory is there.
                int err = 0;
                // posix_fallocate returns its error instead of setting errno, so the result is
                // kept in err.
                while ((err = posix_fallocate(fd, 0, sizeof(SyncState))) == EINTR) { }
                if (err == 0) {
                    void* p = mmap(nullptr, sizeof(SyncState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                    if (p != MAP_FAILED)
                        state = static_cast<SyncState*>(p);
                    else
                        err = errno;
                }
                close(fd);
                if (!state) {
                    shm_unlink(shmName.c_str());
                    std::fprintf(stderr, "named objects: %s%s could not be made: %s\n", kShmFolder, shmName.c_str(),
                        std::strerror(err));
                    result.error = Win32ErrorFromErrno(err);
                    return result;
                }
                InitSyncState(state, kind, true, manualReset, initialState);
                AddUser(state);
                // Must come last: from here on other processes may lock and change the state, so
                // the locks and this process's user entry have to be in place.
                __atomic_store_n(&state->magic, SyncState::kMagic, __ATOMIC_RELEASE);
                result.segment = std::make_shared<SharedSegment>(shmName, state);
                result.created = true;
                cache.segments[shmName] = result.segment;
                return result;
            }
            if (errno != EEXIST) {
                const int err = errno;
                std::fprintf(stderr, "named objects: %s%s could not be made: %s\n", kShmFolder, shmName.c_str(),
                    std::strerror(err));
                result.error = Win32ErrorFromErrno(err);
                return result;
            }
        }
        int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT && create)
                continue; // removed since: create it
            result.error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
            return result;
        }
        DWORD error = ERROR_SUCCESS;
        bool stale = false;
        SyncState* state = MapExisting(fd, error, stale);
        close(fd);
        if (stale) {
            // The name is removed so that the next pass can create a fresh file; a plain open
            // reports the object as missing.
            shm_unlink(shmName.c_str());
            if (!create) {
                result.error = ERROR_FILE_NOT_FOUND;
                return result;
            }
            continue;
        }
        if (!state) {
            result.error = error;
            return result;
        }
        LockState(state);
        if (state->dead) {
            pthread_mutex_unlock(&state->lock);
            munmap(state, sizeof(SyncState));
            continue;
        }
        // Must run before AddUser, whose entry would make an abandoned object look used. It also
        // frees the slots of dead processes for AddUser to take.
        if (PruneUsers(state) == 0) {
            // Left behind by processes that all died: it no longer exists.
            state->dead = 1;
            shm_unlink(shmName.c_str());
            pthread_mutex_unlock(&state->lock);
            munmap(state, sizeof(SyncState));
            if (!create) {
                result.error = ERROR_FILE_NOT_FOUND;
                return result;
            }
            continue;
        }
        if (state->kind != static_cast<uint32_t>(kind)) {
            pthread_mutex_unlock(&state->lock);
            munmap(state, sizeof(SyncState));
            result.error = ERROR_INVALID_HANDLE;
            return result;
        }
        // Added under the same lock as the checks above, so the last other user cannot leave and
        // mark the object dead in between.
        bool added = AddUser(state);
        pthread_mutex_unlock(&state->lock);
        if (!added) {
            munmap(state, sizeof(SyncState));
            result.error = ERROR_NOT_ENOUGH_MEMORY;
            return result;
        }
        result.segment = std::make_shared<SharedSegment>(shmName, state);
        cache.segments[shmName] = result.segment;
        return result;
    }
    result.error = ERROR_GEN_FAILURE;
    return result;
}

} // namespace platform::kernel
