#include "Engine/Storage.h"

#include "Engine/Log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "Engine/Log.h"
#include "Utils/BoundedRegex.h"
#include "Utils/PlatformServices.h"

#include <windows.h>

namespace Storage {

namespace {

// No pattern and no name longer than the longest path is matched.
constexpr size_t kMaxExpressionText = 1024;

// The pattern compiled to match names without regard to case, or nothing
// (and a log line) when it is too long or no expression.
std::unique_ptr<BoundedRegex> NamePattern(const char* pattern)
{
    const std::string text = pattern ? pattern : "";
    if (text.size() > kMaxExpressionText) {
        LogMessage(&g_Log, "ERROR: a file name pattern of %zu characters, more than %zu, matches no file\n",
            text.size(), kMaxExpressionText);
        return nullptr;
    }
    auto expression = std::make_unique<BoundedRegex>(text, true, "the file name pattern");
    if (!expression->IsValid())
        return nullptr;
    return expression;
}

// A pattern that takes more than its allowance of work (logged) matches no
// further name.
bool MatchesWhole(BoundedRegex& expression, const std::string& name)
{
    return name.size() <= kMaxExpressionText && expression.Matches(name);
}

// Reads `count` bytes at `offset`; false when fewer are there.
bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD count)
{
    if (count == 0)
        return true;
    OVERLAPPED at {};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD read = 0;
    return ReadFile(file, buffer, count, &read, &at) && read == count;
}

} // namespace

HANDLE OpenRegularFile(const char* path, uint64_t limit, const char* kind, uint64_t* size, DWORD flags)
{
    if (!path || !*path)
        return INVALID_HANDLE_VALUE;
    // The open itself never waits (a FIFO opens at once); the type is then
    // checked on the handle, so nothing can be swapped in between.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            LogMessage(&g_Log, "The %s file %s could not be opened (error %lu); it is not read\n", kind, path,
                static_cast<unsigned long>(error));
        return INVALID_HANDLE_VALUE;
    }
    LARGE_INTEGER bytes {};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        LogMessage(&g_Log, "The %s file %s is a device or pipe, not a file; it is not read\n", kind, path);
    } else if (!GetFileSizeEx(file, &bytes) || bytes.QuadPart < 0) {
        LogMessage(&g_Log, "The %s file %s has no size; it is not read\n", kind, path);
    } else if (uint64_t(bytes.QuadPart) > limit) {
        LogMessage(&g_Log, "The %s file %s holds %lld bytes, more than the %llu allowed; it is not read\n", kind, path,
            static_cast<long long>(bytes.QuadPart), static_cast<unsigned long long>(limit));
    } else {
        *size = uint64_t(bytes.QuadPart);
        return file;
    }
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

bool ReadWholeFile(const char* path, uint64_t limit, const char* kind, std::vector<uint8_t>& bytes, DWORD flags)
{
    bytes.clear();
    uint64_t size = 0;
    HANDLE file = OpenRegularFile(path, limit, kind, &size, flags);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = size <= 0xFFFFFFFFu;
    if (ok) {
        bytes.resize(size_t(size));
        ok = ReadAt(file, 0, bytes.data(), DWORD(size));
    }
    CloseHandle(file);
    if (!ok) {
        LogMessage(&g_Log, "The %s file %s ended before its %llu bytes while being read; it is not used\n", kind, path,
            static_cast<unsigned long long>(size));
        bytes.clear();
    }
    return ok;
}

bool FitsLimit(IStorageFile* file, const char* name, uint64_t limit, const char* kind)
{
    const int size = file->GetSize();
    if (size >= 0 && uint64_t(size) <= limit)
        return true;
    LogMessage(&g_Log, "The %s file %s holds %d bytes, more than the %llu allowed; it is not read\n", kind,
        name ? name : "", size, static_cast<unsigned long long>(limit));
    return false;
}

bool ReadStorageFile(IStorage* storage, const char* name, uint64_t limit, const char* kind, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    IStorageFile* file = storage ? storage->Open(name) : nullptr;
    if (!file)
        return false;
    bool ok = FitsLimit(file, name, limit, kind);
    if (ok) {
        bytes.resize(size_t(file->GetSize()));
        ok = file->Read(bytes.data(), int(bytes.size()));
        if (!ok) {
            LogMessage(&g_Log, "The %s file %s ended before its %zu bytes while being read; it is not used\n", kind,
                name, bytes.size());
            bytes.clear();
        }
    }
    storage->Close(file);
    return ok;
}

int64_t IStorage::GetModificationTime(const char*)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Disk

CDiskFile::~CDiskFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    delete[] m_pData;
}

int CDiskFile::GetSize()
{
    return m_iSize;
}

bool CDiskFile::Read(void* buffer, int count)
{
    if (count <= 0)
        return count == 0;
    // Never past the size the file had when opened.
    const int n = std::min(count, m_iSize - m_iPosition);
    if (n > 0 && !ReadAt(m_hFile, uint64_t(m_iPosition), buffer, DWORD(n)))
        return false;
    m_iPosition += std::max(n, 0);
    return n == count;
}

int CDiskFile::Tell()
{
    return m_iPosition;
}

void CDiskFile::Seek(int position)
{
    m_iPosition = std::clamp(position, 0, m_iSize);
}

const void* CDiskFile::GetData(int size)
{
    ReleaseData();
    // Never hand out more than the file holds: a short read must not pass
    // stale bytes on as content.
    if (size < 0 || size > m_iSize - m_iPosition)
        return nullptr;
    m_pData = new unsigned char[static_cast<size_t>(size) + 1];
    if (!ReadAt(m_hFile, uint64_t(m_iPosition), m_pData, DWORD(size))) {
        ReleaseData();
        return nullptr;
    }
    return m_pData;
}

void CDiskFile::ReleaseData()
{
    delete[] m_pData;
    m_pData = nullptr;
}

void CDiskStorage::SetRoot(const std::string& path)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_sRoot = path;
    if (m_sRoot.empty() || (m_sRoot.back() != '\\'))
        m_sRoot += '\\';
    m_bListed = false;
    m_uRefusedStamp = ~uint64_t(0);
    m_uCheckTicks = 0;
    m_uLastCheckTicks = 0;
    m_Folders.clear();
}

std::string CDiskStorage::FilePath(const char* name) const
{
    // The root and the name joined as Windows names, which the platform maps
    // (separators, letter case); a root of just "\" (never set) means the
    // current folder.
    return (m_sRoot == "\\" ? std::string() : m_sRoot) + name;
}

namespace {

// Whether `a` comes before `b` when both are in lower case.
bool LessNoCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

bool IsPlainName(const char* name)
{
    return std::strpbrk(name, "\\/") == nullptr;
}

// Whether a name of folders and a file could lead out of the folder it is
// joined to: one that starts at a root or a drive, or has a part of only
// dots and spaces ("..", and what Windows trims to it).
bool LeavesFolder(const char* name)
{
    if (*name == '\\' || *name == '/' || std::strchr(name, ':'))
        return true;
    for (const char* part = name; *part;) {
        const size_t length = std::strcspn(part, "\\/");
        if (length > 0 && std::strspn(part, ". ") >= length)
            return true;
        part += length;
        part += *part ? 1 : 0;
    }
    return false;
}

// A folder changed this recently may change again within the same tick of
// its time stamp, so its listing is not trusted for long (100 ns units).
constexpr uint64_t kSettleTicks = 2 * 10000000ull;
// A folder of fewer entries than this, or whose listing took less than a
// millisecond, is listed whenever it may have changed; a larger one at most
// once in this many times its listing's length. (Counting entries keeps a
// small folder's changes seen at once however busy the machine is.)
constexpr size_t kCheapListingEntries = 4096;
constexpr uint64_t kCheapListingTicks = 10000;
constexpr uint64_t kListingTimeShare = 8;
// Asking for a folder's time stamp walks its path. Through a chain of links
// planted in place of the folder, or of a folder on its way, that takes a
// millisecond or so each time, and every name asked asks it of each folder
// on the name's way (a name 16 folders deep took 20 ms, one in the folder
// itself 1.3 ms, where 5 us is usual). A stamp that took this much processor
// time to ask for answers, as a long listing does, until many times that
// has passed: as many times more as there are folders a name may ask it of,
// since each is asked again only once the others were.
constexpr uint64_t kCostlyCheckTicks = 1000;
constexpr uint64_t kCheckTimeShare = kListingTimeShare * (CDiskStorage::kMaxNameFolders + 1);

uint64_t FileTimeNow()
{
    FILETIME now {};
    GetSystemTimeAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

} // namespace

bool CDiskStorage::Refresh(bool exact)
{
    const std::string folder = m_sRoot.size() > 1 ? m_sRoot.substr(0, m_sRoot.size() - 1) : std::string(".");
    const uint64_t checkedAt = FileTimeNow();
    if (!exact && m_uCheckTicks >= kCostlyCheckTicks && checkedAt >= m_uCheckedAt
        && checkedAt - m_uCheckedAt < kCheckTimeShare * m_uCheckTicks)
        return m_bListed && m_bUsable;
    const uint64_t checkStart = Platform::ThreadProcessorTime();
    WIN32_FILE_ATTRIBUTE_DATA data {};
    const bool found = GetFileAttributesExA(folder.c_str(), GetFileExInfoStandard, &data)
        && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const uint64_t checkEnd = Platform::ThreadProcessorTime();
    m_uCheckedAt = checkedAt;
    // A check counts as costly only when the one before it was too: on a
    // busy machine one plain look now and then reads as slow, and a
    // folder's answer held on that alone missed a file just added.
    const uint64_t ticks = checkEnd > checkStart ? checkEnd - checkStart : 0;
    m_uCheckTicks = std::min(ticks, m_uLastCheckTicks);
    m_uLastCheckTicks = ticks;
    if (!found) {
        m_bListed = false;
        return false;
    }
    const uint64_t stamp = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    if (m_bListed && stamp == m_uStamp && (m_bSettled || !exact))
        return m_bUsable;
    const uint64_t listedAt = FileTimeNow();
    // A folder that keeps changing would be listed for every name asked of
    // it: one that takes a while to list is listed again only once the time
    // since its last listing is many times what that took, and meanwhile
    // answers from that listing.
    if (m_bListed && m_uListedEntries >= kCheapListingEntries && m_uListingTicks >= kCheapListingTicks
        && listedAt >= m_uListedAt && listedAt - m_uListedAt < kListingTimeShare * m_uListingTicks)
        return m_bUsable;
    std::vector<std::string> entries;
    const bool listed = Platform::ListFolder(folder, entries, m_uMaxEntries);
    m_uListedAt = listedAt;
    ++m_uListings;
    const uint64_t listingEnd = FileTimeNow();
    m_uListingTicks = listingEnd > listedAt ? listingEnd - listedAt : 0;
    m_uListedEntries = entries.size();
    m_bListed = true;
    // A time stamp ahead of the clock (a folder unpacked with its times, or
    // from a clock set ahead) is settled too once it is well ahead: the next
    // change stamps it with the time of now, which it cannot equal. Taken as
    // unsettled, it had every missing name list the folder again for good.
    m_bSettled = (listedAt > stamp && listedAt - stamp >= kSettleTicks)
        || (stamp > listedAt && stamp - listedAt >= kSettleTicks);
    m_uStamp = stamp;
    m_Names.clear();
    m_ByLowerName.clear();
    m_bUsable = listed && entries.size() <= m_uMaxEntries;
    if (listed && !m_bUsable) {
        // Said once for each state of the folder.
        if (m_uRefusedStamp != stamp)
            LogMessage(&g_Log, "The folder %s holds more than %zu entries; none of its files is used\n", folder.c_str(),
                m_uMaxEntries);
        m_uRefusedStamp = stamp;
        return false;
    }
    for (std::string& entry : entries) {
        // A name Windows could not give a file would be read as a path.
        if (entry.find('\\') != std::string::npos)
            continue;
        m_Names.push_back(std::move(entry));
    }
    // An index of the names rather than a map of lower-case copies: a folder
    // of long names holds little more than its names.
    m_ByLowerName.resize(m_Names.size());
    for (size_t i = 0; i < m_Names.size(); ++i)
        m_ByLowerName[i] = uint32_t(i);
    std::stable_sort(m_ByLowerName.begin(), m_ByLowerName.end(),
        [this](uint32_t a, uint32_t b) { return LessNoCase(m_Names[a], m_Names[b]); });
    return m_bUsable;
}

std::string CDiskStorage::LookUp(const std::string& name)
{
    if (!Refresh(false))
        return {};
    std::string found = FindListed(name);
    // A folder that has just changed is listed again before a name is taken
    // as missing.
    if (found.empty() && !m_bSettled) {
        if (!Refresh(true))
            return {};
        found = FindListed(name);
    }
    return found;
}

std::string CDiskStorage::FindListed(const std::string& name) const
{
    const auto at = std::lower_bound(m_ByLowerName.begin(), m_ByLowerName.end(), name,
        [this](uint32_t entry, const std::string& key) { return LessNoCase(m_Names[entry], key); });
    if (at == m_ByLowerName.end() || LessNoCase(name, m_Names[*at]))
        return {};
    return m_Names[*at];
}

std::string CDiskStorage::PathOf(const char* name)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // A name of the folder itself is looked up in its listing: one the
    // folder does not hold costs no search of the disk.
    if (IsPlainName(name)) {
        const std::string listed = LookUp(name);
        return listed.empty() ? std::string() : FilePath(listed.c_str());
    }
    // Names come from content (a pack's textures, an effect's file): a file
    // of a subfolder is the folder's, one beside or above it is not.
    if (LeavesFolder(name)) {
        LogMessage(&g_Log, "The name %s leads out of the folder %s; no file is opened by it\n", name, m_sRoot.c_str());
        return {};
    }
    return PathInFolders(name);
}

std::string CDiskStorage::PathInFolders(const char* name)
{
    // Each level is looked up in a listing held as the folder's own: handed
    // to the platform, every name missing from a subfolder (or in another
    // case) lists that folder again once a few others were (five subfolders
    // of 60,000 entries took 42 ms a name, a deep path of 2,000 levels most
    // of a second).
    std::vector<std::string> parts;
    for (const char* part = name; *part;) {
        const size_t length = std::strcspn(part, "\\/");
        if (length > 0)
            parts.emplace_back(part, length);
        part += length;
        part += *part ? 1 : 0;
    }
    if (parts.empty())
        return {};
    if (parts.size() - 1 > kMaxNameFolders) {
        LogMessage(&g_Log, "The name %s goes %zu folders deep into %s, more than %zu; no file is opened by it\n", name,
            parts.size() - 1, m_sRoot.c_str(), kMaxNameFolders);
        return {};
    }
    CDiskStorage* folder = this;
    std::string relative;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string listed = folder->LookUp(parts[i]);
        if (listed.empty())
            return {};
        relative += listed;
        std::unique_ptr<CDiskStorage>& held = m_Folders[relative];
        if (!held) {
            if (m_Folders.size() > kMaxSubfolders) {
                m_Folders.erase(relative);
                LogMessage(&g_Log,
                    "The name %s is in another subfolder of %s than the %zu names already reached; no file is "
                    "opened by it\n",
                    name, m_sRoot.c_str(), kMaxSubfolders);
                return {};
            }
            held = std::make_unique<CDiskStorage>();
            held->m_uMaxEntries = kMaxSubfolderEntries;
            held->SetRoot(FilePath(relative.c_str()));
            // A file named as a folder takes no place among them (a folder
            // refused for its size keeps its place, so it is not listed again).
            if (!held->Refresh(false) && !held->m_bListed) {
                m_Folders.erase(relative);
                return {};
            }
        }
        folder = held.get();
        relative += '\\';
    }
    const std::string listed = folder->LookUp(parts.back());
    return listed.empty() ? std::string() : FilePath((relative + listed).c_str());
}

IStorageFile* CDiskStorage::Open(const char* name)
{
    if (!name || !*name)
        return nullptr;
    const std::string path = PathOf(name);
    if (path.empty())
        return nullptr;
    // Any file of the folder may be there: only a regular file within the
    // content limit is handed out.
    uint64_t size = 0;
    HANDLE file = OpenRegularFile(path.c_str(), kMaxContentFileBytes, "content", &size);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return new CDiskFile(file, int(size));
}

void CDiskStorage::Close(IStorageFile* file)
{
    delete file;
}

bool CDiskStorage::Enumerate(const char* pattern, std::vector<std::string>* names)
{
    const std::unique_ptr<BoundedRegex> expression = NamePattern(pattern);
    if (!expression)
        return false;
    std::lock_guard<std::mutex> hold(m_Lock);
    if (!Refresh(true))
        return false;
    if (names)
        for (const std::string& entry : m_Names)
            if (MatchesWhole(*expression, entry))
                names->push_back(entry);
    return true;
}

int64_t CDiskStorage::GetModificationTime(const char* name)
{
    if (!name || !*name)
        return 0;
    const std::string path = PathOf(name);
    if (path.empty())
        return 0;
    int64_t seconds = 0;
    return Platform::GetModificationTime(path.c_str(), &seconds) ? seconds : 0;
}

// ---------------------------------------------------------------------------
// Resources

bool CResourceFile::Read(void* buffer, int count)
{
    if (count <= 0)
        return count == 0;
    int available = m_iSize - m_iPosition;
    int n = std::min(count, available);
    if (n > 0) {
        std::memcpy(buffer, m_pData + m_iPosition, static_cast<size_t>(n));
        m_iPosition += n;
    }
    return n == count;
}

void CResourceFile::Seek(int position)
{
    m_iPosition = std::clamp(position, 0, m_iSize);
}

const void* CResourceFile::GetData(int size)
{
    // The image is read in place; a size beyond what remains would let the
    // caller read past it.
    if (size < 0 || size > m_iSize - m_iPosition)
        return nullptr;
    return m_pData + m_iPosition;
}

IStorageFile* CResourceStorage::Open(const char* name)
{
    if (!name)
        return nullptr;
    Platform::ResourceBytes bytes;
    // RT_RCDATA is resource type 10.
    if (!Platform::FindResourceBytes(m_hModule, name, -1, nullptr, 10, bytes))
        return nullptr;
    return new CResourceFile(bytes.data, static_cast<int>(std::min<size_t>(bytes.size, 0x7FFFFFFF)));
}

void CResourceStorage::Close(IStorageFile* file)
{
    delete file;
}

bool CResourceStorage::Enumerate(const char* pattern, std::vector<std::string>* names)
{
    if (!m_bNamesListed) {
        Platform::ListResourceNames(m_hModule, m_Names);
        m_bNamesListed = true;
    }
    const std::unique_ptr<BoundedRegex> expression = NamePattern(pattern);
    if (!expression)
        return false;
    bool any = false;
    for (const std::string& name : m_Names) {
        if (!MatchesWhole(*expression, name))
            continue;
        any = true;
        if (!names)
            return true;
        names->push_back(name);
    }
    return any;
}

// ---------------------------------------------------------------------------
// Mount lists

void CMetaStorage::AddStorage(IStorage* storage, bool atFront)
{
    if (!storage)
        return;
    if (atFront)
        m_Storages.insert(m_Storages.begin(), storage);
    else
        m_Storages.push_back(storage);
}

void CMetaStorage::RemoveStorage(IStorage* storage)
{
    for (auto it = m_Owners.begin(); it != m_Owners.end();) {
        if (it->second == storage) {
            storage->Close(it->first);
            it = m_Owners.erase(it);
        } else {
            ++it;
        }
    }
    m_Storages.erase(std::remove(m_Storages.begin(), m_Storages.end(), storage), m_Storages.end());
}

IStorageFile* CMetaStorage::Open(const char* name)
{
    for (IStorage* storage : m_Storages) {
        if (IStorageFile* file = storage->Open(name)) {
            m_Owners[file] = storage;
            return file;
        }
    }
    return nullptr;
}

void CMetaStorage::Close(IStorageFile* file)
{
    auto it = m_Owners.find(file);
    if (it == m_Owners.end())
        return;
    IStorage* owner = it->second;
    m_Owners.erase(it);
    owner->Close(file);
}

bool CMetaStorage::Enumerate(const char* pattern, std::vector<std::string>* names)
{
    bool any = false;
    for (IStorage* storage : m_Storages)
        any = storage->Enumerate(pattern, names) || any;
    return any;
}

int64_t CMetaStorage::GetModificationTime(const char* name)
{
    for (IStorage* storage : m_Storages)
        if (int64_t time = storage->GetModificationTime(name))
            return time;
    return 0;
}

CMainStorage::CMainStorage()
{
    AddStorage(&m_Resources, false);
}

// Mounts belong to whoever added them and may be gone by now, so files still
// open at exit are not handed back to them.
CMainStorage::~CMainStorage() = default;

} // namespace Storage

Storage::CMainStorage* GetMainStorage()
{
    static std::unique_ptr<Storage::CMainStorage> storage = std::make_unique<Storage::CMainStorage>();
    return storage.get();
}
