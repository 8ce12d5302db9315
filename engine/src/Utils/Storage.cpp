#include "Engine/Storage.h"

#include "Engine/Log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>

#include "Utils/PlatformServices.h"

#include <share.h>
#include <stdio.h>

namespace Storage {

namespace {

// The compiler and the matcher of std::regex recurse once per character:
// no pattern and no name longer than the longest path reaches them.
constexpr size_t kMaxExpressionText = 1024;

// The pattern compiled, or nothing (and a log line) when it is too long or
// no expression.
std::optional<std::regex> NamePattern(const char* pattern)
{
    const std::string text = pattern ? pattern : "";
    if (text.size() > kMaxExpressionText) {
        LogMessage(&g_Log, "ERROR: a file name pattern of %zu characters, more than %zu, matches no file\n",
            text.size(), kMaxExpressionText);
        return std::nullopt;
    }
    try {
        return std::regex(text, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        LogMessage(&g_Log, "ERROR: the file name pattern \"%s\" is no regular expression\n", text.c_str());
        return std::nullopt;
    }
}

bool MatchesWhole(const std::regex& expression, const std::string& name)
{
    return name.size() <= kMaxExpressionText && std::regex_match(name, expression);
}

} // namespace

int64_t IStorage::GetModificationTime(const char*)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Disk

CDiskFile::~CDiskFile()
{
    if (m_pFile)
        std::fclose(m_pFile);
    delete[] m_pData;
}

int CDiskFile::GetSize()
{
    long position = std::ftell(m_pFile);
    std::fseek(m_pFile, 0, SEEK_END);
    long size = std::ftell(m_pFile);
    std::fseek(m_pFile, position, SEEK_SET);
    return size < 0 ? 0 : static_cast<int>(std::min<long>(size, 0x7FFFFFFF));
}

bool CDiskFile::Read(void* buffer, int count)
{
    if (count <= 0)
        return count == 0;
    return std::fread(buffer, 1, static_cast<size_t>(count), m_pFile) == static_cast<size_t>(count);
}

int CDiskFile::Tell()
{
    return static_cast<int>(std::ftell(m_pFile));
}

void CDiskFile::Seek(int position)
{
    std::fseek(m_pFile, position, SEEK_SET);
}

const void* CDiskFile::GetData(int size)
{
    ReleaseData();
    if (size < 0)
        return nullptr;
    long position = std::ftell(m_pFile);
    // Never hand out more than the file holds: a short read must not pass
    // stale bytes on as content.
    if (position < 0 || size > GetSize() - position)
        return nullptr;
    m_pData = new unsigned char[static_cast<size_t>(size) + 1];
    size_t read = std::fread(m_pData, 1, static_cast<size_t>(size), m_pFile);
    std::fseek(m_pFile, position, SEEK_SET);
    if (read != static_cast<size_t>(size)) {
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
    m_sRoot = path;
    if (m_sRoot.empty() || (m_sRoot.back() != '\\'))
        m_sRoot += '\\';
}

std::string CDiskStorage::FilePath(const char* name) const
{
    // The root and the name joined as Windows names, which the platform maps
    // (separators, letter case); a root of just "\" (never set) means the
    // current folder.
    return (m_sRoot == "\\" ? std::string() : m_sRoot) + name;
}

IStorageFile* CDiskStorage::Open(const char* name)
{
    if (!name)
        return nullptr;
    FILE* file = _fsopen(FilePath(name).c_str(), "rb", _SH_DENYNO);
    if (!file)
        return nullptr;
    return new CDiskFile(file);
}

void CDiskStorage::Close(IStorageFile* file)
{
    delete file;
}

bool CDiskStorage::Enumerate(const char* pattern, std::vector<std::string>* names)
{
    const std::optional<std::regex> expression = NamePattern(pattern);
    if (!expression)
        return false;
    std::vector<std::string> entries;
    std::string folder = m_sRoot.size() > 1 ? m_sRoot.substr(0, m_sRoot.size() - 1) : std::string(".");
    if (!Platform::ListFolder(folder, entries))
        return false;
    if (names)
        for (const std::string& entry : entries)
            if (MatchesWhole(*expression, entry))
                names->push_back(entry);
    return true;
}

int64_t CDiskStorage::GetModificationTime(const char* name)
{
    if (!name)
        return 0;
    int64_t seconds = 0;
    return Platform::GetModificationTime(FilePath(name).c_str(), &seconds) ? seconds : 0;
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
    const std::optional<std::regex> expression = NamePattern(pattern);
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
