#include "kernel/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <vector>

#include "kernel/files_internal.h"
#include "kernel/modules_internal.h"

namespace platform::kernel {
namespace {

bool IsSep(char c)
{
    return c == '\\' || c == '/';
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool EqualNoCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// ASCII letters in lower case, by a table (a listing sorts many names).
struct LowerTable {
    unsigned char of[256];
    LowerTable()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
};
const LowerTable g_Lower;

// Compares two names as their lower-case forms compare.
int CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const unsigned char x = g_Lower.of[static_cast<unsigned char>(*a)];
        const unsigned char y = g_Lower.of[static_cast<unsigned char>(*b)];
        if (x != y || x == 0)
            return int(x) - int(y);
    }
}

// The names of a folder listed to find a name in another case, kept while
// the folder stays as it was: a run of names missing from one large folder
// (a play list of files that are gone) lists it once rather than once a
// name. A folder whose last change lies within a second of its listing may
// change again without a new timestamp, so its listing is not kept; the time
// of its last status change is compared too, since a copy or an archive may
// set the time of its last change back to what it was. The
// names lie end to end, found through their places in lower-case order, so
// a listing holds little beyond the names. A folder whose names take more
// than their share keeps only a hash of each lower-case name: a name whose
// hash is not among them is missing without a listing. While they fit, the
// places of the names in the folder are kept beside their hashes, so a name
// whose hash is there (in another case, or by chance) is read at those
// places alone; past that, or when a place no longer holds a name of that
// hash, it is looked up in a new listing. A folder of more names than their
// hashes fit keeps a bit for each hash in a table of the same share: a name
// whose bit is clear is missing without a listing (a folder of millions of
// entries planted where loose files are looked for was listed again for
// every missing name, most of a second each). A large folder that never
// settles (another program adds to it all the time) is kept too, unsettled:
// its listing answers, whatever the folder's state, until many times the
// time it took to list it has passed, so such a folder is listed for a small
// share of the time rather than once a missing name.
struct FolderNames {
    std::string folder; // the path it was listed by
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed { };
    struct timespec statusChanged { };
    std::string names; // each followed by a NUL
    std::vector<uint32_t> order; // where each name starts, by lower-case name, then bytes
    bool hashed = false; // names past their share: `order` holds their hashes, sorted
    // Hashed only: where the name of each hash of `order` lies in the folder
    // (as telldir gives it), or nothing for a folder of more names than fit.
    std::vector<uint64_t> places;
    // Past the hashes' share: a bit for each hash, by its low bits, and
    // `order` and `places` empty.
    std::vector<uint64_t> bits;
    // Hashed only: names asked in another case and what each was found as,
    // so a name asked again is not listed for again.
    std::vector<std::pair<std::string, std::string>> found;
    size_t foundNext = 0; // the entry a new name replaces once `found` is full
    // Hashed only: listings made for names it could not tell that found
    // nothing. Past a few, such names are missing without a listing (most
    // names asked of a folder of tens of millions share a bit with another).
    size_t fruitless = 0;
    // Listed within a second of the folder's last change: trusted only while
    // young, and only a large folder is kept so.
    bool settled = true;
    uint64_t listedAt = 0; // monotonic nanoseconds
    uint64_t listingNanos = 0; // how long the listing took, with its sorting
    uint64_t serial = 0; // this listing among all made
};
constexpr size_t kKeptFolderListings = 4;
constexpr size_t kMaxKeptFolderEntries = size_t(1) << 18; // a quarter of a million names a folder
constexpr size_t kMaxKeptFolderBytes = size_t(8) << 20; // names and places, a folder
constexpr size_t kMaxHashedFolderEntries = kMaxKeptFolderBytes / sizeof(uint32_t); // two million names
constexpr size_t kMaxPlacedFolderEntries
    = kMaxKeptFolderBytes / (sizeof(uint32_t) + sizeof(uint64_t)); // hashes with places: 700,000 names
constexpr size_t kHashBitWords = kMaxKeptFolderBytes / sizeof(uint64_t); // 67 million bits
constexpr size_t kMaxFoundNames = 64; // names in another case, a hashed folder
constexpr ptrdiff_t kMaxPlacesRead = 64; // names of one hash read at their places
constexpr size_t kMaxFruitlessListings = 8; // listings finding nothing, a kept folder
// A folder listed within a second of its last change is kept only if it is
// large (this many entries, and a listing of a millisecond or more); it
// answers until this many times its listing's length has passed.
constexpr size_t kMinUnsettledKeptEntries = 4096;
constexpr uint64_t kMinUnsettledListingNanos = 1000000;
constexpr uint64_t kUnsettledListingShare = 8;
std::mutex g_FolderNamesLock;
std::list<FolderNames> g_FolderNames; // the latest first
std::atomic<uint64_t> g_FolderListings { 0 };
std::atomic<uint64_t> g_LookUpSteps { 0 };
std::atomic<size_t> g_MaxHashedFolderEntries { kMaxHashedFolderEntries };
std::atomic<size_t> g_HashBitWords { kHashBitWords };

// Notes the parts of a name a look-up hands to the file system to walk.
void NoteSteps(const std::string& path)
{
    uint64_t parts = 0;
    for (size_t i = 0; i < path.size(); ++i)
        parts += path[i] != '/' && (i == 0 || path[i - 1] == '/');
    g_LookUpSteps += parts;
}

void SetHashBit(std::vector<uint64_t>& bits, uint32_t hash)
{
    const size_t bit = hash % (bits.size() * 64);
    bits[bit / 64] |= uint64_t(1) << (bit % 64);
}

bool HashBitSet(const std::vector<uint64_t>& bits, uint32_t hash)
{
    const size_t bit = hash % (bits.size() * 64);
    return (bits[bit / 64] >> (bit % 64)) & 1;
}

uint64_t MonotonicNanos()
{
    struct timespec now { };
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// A folder is known by what it is, not by the path it was reached through:
// links to one folder (or a link to the folder it lies in, "loop -> .",
// reached again at every level of a name) share its listing.
bool KeptFolderIs(const FolderNames& kept, const struct stat& st)
{
    return kept.device == st.st_dev && kept.inode == st.st_ino;
}

bool SameState(const FolderNames& kept, const struct stat& st)
{
    return KeptFolderIs(kept, st) && kept.changed.tv_sec == st.st_mtim.tv_sec
        && kept.changed.tv_nsec == st.st_mtim.tv_nsec && kept.statusChanged.tv_sec == st.st_ctim.tv_sec
        && kept.statusChanged.tv_nsec == st.st_ctim.tv_nsec;
}

// FNV-1a over the name in lower case.
uint32_t HashNoCase(const char* name)
{
    uint32_t hash = 2166136261u;
    for (; *name; ++name)
        hash = (hash ^ g_Lower.of[static_cast<unsigned char>(*name)]) * 16777619u;
    return hash;
}

// Whether a kept listing answers for the folder as it is now: one of the
// same state listed after it settled, or an unsettled one still young.
bool Answers(const FolderNames& kept, const std::string& folder, const struct stat& st, uint64_t now)
{
    if (kept.settled)
        return SameState(kept, st);
    // Reached by another path, only while its times are those it was listed
    // at: a folder made where one was removed may have the removed one's
    // number.
    return KeptFolderIs(kept, st) && (kept.folder == folder || SameState(kept, st)) && now >= kept.listedAt
        && now - kept.listedAt < kUnsettledListingShare * kept.listingNanos;
}

// The kept name matching `name` without regard to case (of several, the
// smallest), or "".
std::string FindKept(const FolderNames& kept, const std::string& name)
{
    const char* names = kept.names.c_str();
    const auto at = std::lower_bound(kept.order.begin(), kept.order.end(), name,
        [names](uint32_t entry, const std::string& key) { return CompareNoCase(names + entry, key.c_str()) < 0; });
    if (at == kept.order.end() || CompareNoCase(names + *at, name.c_str()) != 0)
        return {};
    return names + *at;
}

// A listing of the folder open as `folder` (a descriptor from the walk of a
// look-up), or null.
DIR* OpenListing(int folder)
{
    ++g_LookUpSteps;
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir)
        close(fd);
    return dir;
}

// Reads the names at `places` of the folder at `path`: the one matching `name`
// without regard to case (of several, the smallest) into `best`. False when
// a place no longer holds a name of `hash` (the folder changed beneath its
// time stamps, or its places do not hold), so only a listing can tell.
bool ReadAtPlaces(
    int folder, const std::string& name, uint32_t hash, const std::vector<uint64_t>& places, std::string& best)
{
    DIR* dir = OpenListing(folder);
    if (!dir)
        return false;
    bool held = true;
    for (const uint64_t place : places) {
        seekdir(dir, static_cast<long>(place));
        const dirent* e = readdir(dir);
        if (!e || HashNoCase(e->d_name) != hash) {
            held = false;
            break;
        }
        if (EqualNoCase(name, e->d_name) && (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0))
            best = e->d_name;
    }
    closedir(dir);
    if (!held)
        best.clear();
    return held;
}

// The entry of the folder at `path` (open as `folder`, whose status is `st`)
// whose name matches `name` without regard to case (of several, the
// smallest).
// `listed` gets how many entries a listing read (0 when none was made). Without
// `mayList`, a name the kept listings cannot tell is not listed for: `refused`
// is set and nothing found.
std::string FindNoCaseIn(const std::string& path, int folder, const struct stat& st, const std::string& name,
    bool mayList, size_t& listed, bool& refused)
{
    bool kept = false; // and may hold the name: listed without keeping it again
    const uint32_t hash = HashNoCase(name.c_str());
    std::vector<uint64_t> places; // of the kept names of the same hash
    uint64_t keptSerial = 0;
    {
        const uint64_t now = MonotonicNanos();
        std::lock_guard<std::mutex> guard(g_FolderNamesLock);
        for (auto it = g_FolderNames.begin(); it != g_FolderNames.end(); ++it) {
            if (!Answers(*it, path, st, now))
                continue;
            g_FolderNames.splice(g_FolderNames.begin(), g_FolderNames, it);
            if (!it->hashed)
                return FindKept(*it, name);
            if (!it->bits.empty() && !HashBitSet(it->bits, hash))
                return {};
            const auto [first, last] = std::equal_range(it->order.begin(), it->order.end(), hash);
            if (it->bits.empty() && first == last)
                return {};
            for (const auto& [asked, real] : it->found)
                if (EqualNoCase(asked, name.c_str()))
                    return real;
            if (it->fruitless >= kMaxFruitlessListings)
                return {};
            // A hash of many names (made to collide) is read faster by a listing.
            if (!it->places.empty() && first != last && last - first <= kMaxPlacesRead)
                places.assign(
                    it->places.begin() + (first - it->order.begin()), it->places.begin() + (last - it->order.begin()));
            kept = true;
            keptSerial = it->serial;
            break;
        }
    }
    if (!places.empty()) {
        std::string best;
        if (ReadAtPlaces(folder, name, hash, places, best))
            return best;
    }
    if (!mayList) {
        refused = true;
        return {};
    }
    struct timespec listedAt { };
    clock_gettime(CLOCK_REALTIME, &listedAt);
    DIR* dir = OpenListing(folder);
    if (!dir)
        return {};
    NoteFolderListing();
    FolderNames listing;
    listing.folder = path;
    listing.device = st.st_dev;
    listing.inode = st.st_ino;
    listing.changed = st.st_mtim;
    listing.statusChanged = st.st_ctim;
    // Whether it settled is known now; whether it is large enough to keep
    // unsettled, only once it is listed.
    // A time stamp well ahead of the clock is settled too: the next change
    // stamps the folder with the time of now, which it cannot equal.
    // (Compared without adding to the folder's time, which may be any 64-bit value.)
    const bool settled = st.st_mtim.tv_sec < listedAt.tv_sec - 1 || st.st_mtim.tv_sec > listedAt.tv_sec + 1;
    const uint64_t listingStart = MonotonicNanos();
    size_t entries = 0;
    bool keep = !kept;
    bool placed = keep; // each name's place is noted while they may fit
    std::string best;
    for (;;) {
        const long place = placed ? telldir(dir) : 0;
        const dirent* e = readdir(dir);
        if (!e)
            break;
        ++entries;
        if (EqualNoCase(name, e->d_name) && (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0))
            best = e->d_name;
        if (!keep)
            continue;
        if (placed && (place < 0 || listing.places.size() >= kMaxPlacedFolderEntries)) {
            placed = false;
            listing.places = std::vector<uint64_t>();
        }
        if (placed)
            listing.places.push_back(static_cast<uint64_t>(place));
        if (listing.hashed) {
            if (listing.bits.empty() && listing.order.size() >= g_MaxHashedFolderEntries.load()) {
                // Past the hashes' share: a bit for each from here on.
                listing.bits.assign(g_HashBitWords.load(), 0);
                for (const uint32_t kept : listing.order)
                    SetHashBit(listing.bits, kept);
                listing.order = std::vector<uint32_t>();
                listing.places = std::vector<uint64_t>();
                placed = false;
            }
            if (!listing.bits.empty())
                SetHashBit(listing.bits, HashNoCase(e->d_name));
            else
                listing.order.push_back(HashNoCase(e->d_name));
            continue;
        }
        const size_t length = std::strlen(e->d_name);
        if (listing.order.size() >= kMaxKeptFolderEntries
            || listing.names.size() + length + 1 + (listing.order.size() + 1) * sizeof(uint32_t)
                > kMaxKeptFolderBytes) {
            // Past the names' share: their hashes from here on.
            for (uint32_t& entry : listing.order)
                entry = HashNoCase(listing.names.c_str() + entry);
            listing.names = std::string();
            listing.hashed = true;
        }
        if (listing.hashed) {
            listing.order.push_back(HashNoCase(e->d_name));
            continue;
        }
        listing.order.push_back(uint32_t(listing.names.size()));
        listing.names.append(e->d_name, length + 1);
    }
    closedir(dir);
    const uint64_t listingEnd = MonotonicNanos();
    if (keep && !settled
        && (entries < kMinUnsettledKeptEntries || listingEnd - listingStart < kMinUnsettledListingNanos))
        keep = false; // a small folder that may change again is listed whenever asked
    if (kept) {
        std::lock_guard<std::mutex> guard(g_FolderNamesLock);
        for (FolderNames& listed : g_FolderNames) {
            if (listed.serial != keptSerial || !listed.hashed)
                continue;
            if (best.empty()) {
                if (++listed.fruitless == kMaxFruitlessListings)
                    std::fprintf(stderr,
                        "files: the folder %s holds too many entries to tell the names missing from it; until it "
                        "changes, names not there as written are not looked for in another case\n",
                        path.c_str());
            } else if (listed.found.size() < kMaxFoundNames) {
                listed.found.emplace_back(name, best);
            } else {
                listed.found[listed.foundNext++ % kMaxFoundNames] = { name, best };
            }
            break;
        }
    }
    if (keep) {
        const char* names = listing.names.c_str();
        if (!listing.bits.empty()) {
            // Bits only: nothing to sort.
        } else if (listing.hashed && listing.places.size() == listing.order.size()) {
            // Hashes and places sorted together, by hash.
            std::vector<uint32_t> by(listing.order.size());
            for (size_t i = 0; i < by.size(); ++i)
                by[i] = uint32_t(i);
            std::sort(by.begin(), by.end(),
                [&listing](uint32_t a, uint32_t b) { return listing.order[a] < listing.order[b]; });
            std::vector<uint32_t> hashes(by.size());
            std::vector<uint64_t> places(by.size());
            for (size_t i = 0; i < by.size(); ++i) {
                hashes[i] = listing.order[by[i]];
                places[i] = listing.places[by[i]];
            }
            listing.order = std::move(hashes);
            listing.places = std::move(places);
        } else if (listing.hashed) {
            listing.places = std::vector<uint64_t>();
            std::sort(listing.order.begin(), listing.order.end());
        } else {
            listing.places = std::vector<uint64_t>();
            std::sort(listing.order.begin(), listing.order.end(), [names](uint32_t a, uint32_t b) {
                const int c = CompareNoCase(names + a, names + b);
                return c != 0 ? c < 0 : std::strcmp(names + a, names + b) < 0;
            });
        }
        listing.names.shrink_to_fit();
        listing.order.shrink_to_fit();
        listing.settled = settled;
        listing.listedAt = listingStart;
        // What the listing cost, sorting included: a listing answers for many
        // times that from its start.
        listing.listingNanos = MonotonicNanos() - listingStart;
        static std::atomic<uint64_t> serials { 0 };
        listing.serial = ++serials;
        std::lock_guard<std::mutex> guard(g_FolderNamesLock);
        g_FolderNames.remove_if([&](const FolderNames& kept) { return KeptFolderIs(kept, st); });
        g_FolderNames.push_front(std::move(listing));
        if (g_FolderNames.size() > kKeptFolderListings)
            g_FolderNames.pop_back();
    }
    listed = entries;
    return best;
}

// What one look-up has asked of folders in another case so far.
struct LookUp {
    struct Asked {
        dev_t device;
        ino_t inode;
        std::string name;
        std::string found; // "" for nothing
        size_t listed; // entries a listing read for it, or 0
    };
    std::vector<Asked> asked;
    bool refused = false;
    bool tooManyLinks = false;
    size_t entriesListed = 0; // by its listings in all
    size_t mostListed = 0; // by its largest listing
    bool tooManyEntries = false;
};
// The links a look-up follows among the parts of a name: the kernel's own
// limit for one name (MAXSYMLINKS), so a name past it opens nothing however
// it is walked.
constexpr unsigned kMostLinksFollowed = 40;
// A folder of this many entries is listed once in one look-up.
constexpr size_t kMinOnceListedEntries = 4096;
// The entries one look-up lists beyond its largest listing: a name written
// in another case through a hundred folders of 4,100 entries each listed
// them all at every look-up (the kept listings hold four), 0.33 s each, and
// a name of PATH_MAX through 2,000 such folders would take seconds, where
// one folder of as many entries is listed once and then kept.
constexpr size_t kMostEntriesListed = size_t(1) << 18;
std::atomic<size_t> g_MostEntriesListed { kMostEntriesListed };
// How many names taken as missing for that are named on the standard error.
constexpr unsigned kMostRefusalsSaid = 16;

// The entry of `folder` whose name matches `name` without regard to case
// (of several, the smallest). A name that winds back through links to a
// folder it passed ("d0/X/up/d1/X/up/d0/X/...", up -> ../..) is answered from
// what the look-up asked there before; a large folder it listed is listed
// again only when the kept listings still tell, else the name is taken as not
// there (five large folders taken in turn outran the kept listings, and the
// kernel's limit of forty links allowed forty listings in one look-up, a
// second of processor time with 50,000 entries a folder). `folder` is open
// as `folderFd`.
std::string FindNoCase(const std::string& folder, int folderFd, const std::string& name, LookUp& lookUp)
{
    const std::string path = folder.empty() ? "." : folder;
    struct stat st;
    if (fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    bool mayList = true;
    for (const LookUp::Asked& before : lookUp.asked) {
        if (before.device != st.st_dev || before.inode != st.st_ino)
            continue;
        if (EqualNoCase(before.name, name.c_str()))
            return before.found;
        if (before.listed >= kMinOnceListedEntries)
            mayList = false;
    }
    const bool spent = lookUp.entriesListed - lookUp.mostListed >= g_MostEntriesListed.load();
    size_t listed = 0;
    bool refused = false;
    std::string found = FindNoCaseIn(path, folderFd, st, name, mayList && !spent, listed, refused);
    if (refused) {
        (mayList ? lookUp.tooManyEntries : lookUp.refused) = true;
        return {};
    }
    lookUp.entriesListed += listed;
    lookUp.mostListed = std::max(lookUp.mostListed, listed);
    lookUp.asked.push_back(LookUp::Asked { st.st_dev, st.st_ino, name, found, listed });
    return found;
}

std::atomic<uint64_t> g_PathsResolved { 0 };

std::string Resolve(const std::string& given)
{
    ++g_PathsResolved;
    if (given.empty())
        return given;
    // "." and ".." are taken out by the text, as Windows does before a file
    // system sees the name: "a\b\..\c" is "a\c" whether b exists or not.
    // Walked part by part, a name winding down and back up through large
    // folders ("d0/X/../../d1/X/../../...") listed them again at every turn.
    const std::string path = NormalizePath(given);
    // Nothing longer than the system's limit opens, so nothing is looked up
    // part by part (a name of megabytes took seconds and hundreds of
    // megabytes to take apart).
    if (path.size() >= PATH_MAX)
        return path;
    NoteSteps(path);
    if (Exists(path))
        return path;
    bool trailing = path.back() == '/';
    std::vector<std::string> parts = Split(path);
    std::string out = path[0] == '/' ? "/" : "";
    // Each folder is reached from the one before it, held open, so a part
    // costs a step of its own. Walked again from the start for every part,
    // the name's folders cost their number squared, and every link among
    // them as much again (a name of 2,000 characters winding through 39
    // links to a folder 2,000 deep took 1.8 s to look up).
    // Without a descriptor to spare, the name stays as given.
    int folder = open(out.empty() ? "." : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool missing = folder < 0;
    LookUp lookUp;
    // Each link among the parts is followed by a call of its own, within
    // which the kernel may follow forty more links of 4 KB each: a name of
    // 1,000 such links took 2.4 s to walk, where its own open stops at the
    // fortieth. Past forty links among its parts, which that open refuses
    // anyway, the rest of a name is missing.
    unsigned links = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string next = part;
        bool link = false;
        if (!missing && part != "." && part != "..") {
            ++g_LookUpSteps;
            struct stat st;
            if (fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                link = S_ISLNK(st.st_mode);
            } else {
                std::string match = FindNoCase(out.empty() ? "." : out, folder, part, lookUp);
                if (!match.empty()) {
                    next = match;
                    ++g_LookUpSteps;
                    link = fstatat(folder, next.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
                } else {
                    missing = true; // nothing below a missing folder can exist
                }
            }
        }
        out += next;
        if (i + 1 < parts.size()) {
            out += "/";
            if (!missing && link && ++links > kMostLinksFollowed) {
                lookUp.tooManyLinks = true;
                missing = true;
                close(folder);
                folder = -1;
            }
            if (!missing) {
                ++g_LookUpSteps;
                const int inner = openat(folder, next.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                close(folder);
                folder = inner;
                missing = folder < 0;
            }
        }
    }
    if (folder >= 0)
        close(folder);
    if (trailing && (out.empty() || out.back() != '/'))
        out += "/";
    // Said for the first few names only: a list of such names would
    // otherwise write a line of up to a kilobyte for each.
    static std::atomic<unsigned> refusalsSaid { 0 };
    if ((lookUp.refused || lookUp.tooManyLinks || lookUp.tooManyEntries) && refusalsSaid < kMostRefusalsSaid) {
        const bool last = ++refusalsSaid == kMostRefusalsSaid;
        std::fprintf(stderr, "files: the name %.1024s%s %s%s\n", given.c_str(), given.size() > 1024 ? "..." : "",
            lookUp.tooManyLinks         ? "passes more than forty links; it is taken as missing"
                : lookUp.tooManyEntries ? "passes folders of too many entries in all to list in another case; it is "
                                          "taken as missing"
                                        : "passes a large folder again through links; it is taken as missing rather "
                                          "than listed again",
            last ? " (further such names are not named)" : "");
    }
    return out;
}

bool EndsWithLog(const std::string& name)
{
    return name.size() > 4 && EqualNoCase(name.substr(name.size() - 4), ".log");
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return NormalizeAbsolute(path);
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20))
            return NormalizeAbsolute("/" + path);
        buf.resize(buf.size() * 2);
    }
    return NormalizeAbsolute(std::string(buf.data()) + "/" + path);
}

// The same folder by name or, through links and bind mounts, by identity.
bool SameFolder(const std::string& a, const std::string& b)
{
    if (Absolute(a) == Absolute(b))
        return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// mkdir -p, private to the user as the XDG rules want for state.
bool MakeFolders(const std::string& path)
{
    std::string sofar;
    for (const std::string& part : Split(path)) {
        sofar += "/" + part;
        if (mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

std::string LowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void NoteFolderListing()
{
    ++g_FolderListings;
}

uint64_t testing::FolderListings()
{
    return g_FolderListings.load();
}

uint64_t testing::LookUpSteps()
{
    return g_LookUpSteps.load();
}

uint64_t testing::PathsResolved()
{
    return g_PathsResolved.load();
}

size_t testing::SetMaxHashedFolderEntries(size_t entries)
{
    return g_MaxHashedFolderEntries.exchange(entries);
}

size_t testing::SetHashBitWords(size_t words)
{
    return g_HashBitWords.exchange(words);
}

size_t testing::SetMostEntriesListed(size_t entries)
{
    return g_MostEntriesListed.exchange(entries);
}

std::string LogFolder()
{
    auto folder = [](const char* path) {
        std::string s = NormalizeAbsolute(path);
        return s == "/" ? std::string() : s.back() == '/' ? s.substr(0, s.size() - 1) : s;
    };
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return folder(state) + "/aerolume";
    const char* home = std::getenv("HOME");
    return (home && home[0] == '/' ? folder(home) : std::string()) + "/.local/state/aerolume";
}

std::string RedirectInstallLog(const std::string& linuxPath, bool create)
{
    if (linuxPath.empty() || linuxPath.back() == '/')
        return linuxPath;
    size_t slash = linuxPath.find_last_of('/');
    std::string name = slash == std::string::npos ? linuxPath : linuxPath.substr(slash + 1);
    if (!EndsWithLog(name))
        return linuxPath;
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : linuxPath.substr(0, slash);
    if (!SameFolder(folder, InstallFolder()))
        return linuxPath;
    std::string logs = LogFolder();
    if (create)
        MakeFolders(logs); // a failure shows when the file is opened there
    return logs + "/" + name;
}

std::string OpenPath(const char* windowsPath)
{
    std::string path = ResolveExisting(ToLinuxPath(windowsPath));
    std::string redirected = RedirectInstallLog(path, false);
    return redirected == path ? path : ResolveExisting(redirected);
}

std::string CreatePath(const char* windowsPath)
{
    std::string path = ResolveForCreate(ToLinuxPath(windowsPath));
    std::string redirected = RedirectInstallLog(path, true);
    return redirected == path ? path : ResolveForCreate(redirected);
}

bool CanBeWindowsPath(const std::string& text)
{
    return std::none_of(text.begin(), text.end(),
        [](char c) { return c == '"' || c == '<' || c == '>' || c == '|' || static_cast<unsigned char>(c) < 0x20; });
}

bool IsDevicePath(const char* p)
{
    return p && IsSep(p[0]) && IsSep(p[1]) && p[2] == '.' && IsSep(p[3]);
}

std::string ToLinuxPath(const char* windowsPath)
{
    if (!windowsPath)
        return {};
    std::string s = windowsPath;
    // "\\?\C:\x" and "\\?\UNC\server\share" carry an ordinary path.
    if (s.size() >= 4 && IsSep(s[0]) && IsSep(s[1]) && s[2] == '?' && IsSep(s[3])) {
        s = s.substr(4);
        if (s.size() >= 4 && EqualNoCase(s.substr(0, 3), "UNC") && IsSep(s[3]))
            s = "\\\\" + s.substr(4);
    }
    std::string out;
    size_t i = 0;
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        i = 2;
        if (i >= s.size())
            return "/";
        if (!IsSep(s[i]))
            out.clear(); // drive-relative: relative to the current folder
        else
            out = "/";
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (IsSep(c)) {
            if (out.empty() || out.back() != '/')
                out.push_back('/');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string ToWindowsPath(const std::string& linuxPath)
{
    std::string out = !linuxPath.empty() && linuxPath[0] == '/' ? "C:" : "";
    for (char c : linuxPath) {
        if (c == '/') {
            if (out.empty() || out.back() != '\\')
                out.push_back('\\');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string ResolveExisting(const std::string& linuxPath)
{
    return Resolve(linuxPath);
}

std::string ResolveForCreate(const std::string& linuxPath)
{
    // The folders must exist; the last name is matched when it exists in
    // another case, else kept as given.
    return Resolve(linuxPath);
}

bool MatchesWildcard(const std::string& pattern, const std::string& name)
{
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    auto match = [&](const std::string& p, const std::string& n) {
        // Iterative matcher with one backtracking point per '*'.
        size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
        while (ni < n.size()) {
            if (pi < p.size() && (p[pi] == '?' || lower(p[pi]) == lower(n[ni]))) {
                ++pi;
                ++ni;
            } else if (pi < p.size() && p[pi] == '*') {
                star = pi++;
                mark = ni;
            } else if (star != std::string::npos) {
                pi = star + 1;
                ni = ++mark;
            } else {
                return false;
            }
        }
        while (pi < p.size() && p[pi] == '*')
            ++pi;
        return pi == p.size();
    };
    if (match(pattern, name))
        return true;
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
        return match(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

std::string NormalizePath(const std::string& path)
{
    if (path.empty())
        return path;
    // Built in place, each part followed by '/': a name of millions of parts
    // takes no more than its own length (a part each took some 30 bytes more,
    // and seconds to gather).
    const bool absolute = path[0] == '/';
    std::string result = absolute ? "/" : "";
    size_t kept = result.size(); // what ".." never takes: the root, or the leading "../" of a relative path
    for (size_t i = 0; i < path.size();) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        const size_t end = std::min(path.find('/', i), path.size());
        const size_t length = end - i;
        if (length == 2 && path[i] == '.' && path[i + 1] == '.') {
            if (result.size() > kept) {
                const size_t slash = result.find_last_of('/', result.size() - 2);
                result.resize(slash == std::string::npos ? 0 : slash + 1);
            } else if (!absolute) {
                result += "../";
                kept = result.size();
            }
        } else if (length != 1 || path[i] != '.') {
            result.append(path, i, length);
            result += '/';
        }
        i = end;
    }
    if (result.size() > 1)
        result.pop_back();
    if (result.empty())
        result = ".";
    if (path.back() == '/' && result.back() != '/')
        result += "/";
    return result;
}

std::string NormalizeAbsolute(const std::string& path)
{
    return NormalizePath(!path.empty() && path[0] == '/' ? path : "/" + path);
}

} // namespace platform::kernel
