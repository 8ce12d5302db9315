// The storage layer: named content opened from an ordered list of mounts
// (disk folders, the program's resources), first hit wins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <minwindef.h>

namespace Storage {

// ---------------------------------------------------------------------------
// Files read from disk. Each is a regular file (no FIFO, device or folder) of
// at most the bytes its kind allows, checked on the open file before anything
// is read or allocated; a refusal is logged with the file's name.

// Any file of a disk mount: a scene pack is the largest content (its parser's
// own limit is the same).
constexpr uint64_t kMaxContentFileBytes = uint64_t(640) << 20;
// Image files (textures, logos, pictures), as the image reader bounds them.
constexpr uint64_t kMaxImageFileBytes = uint64_t(256) << 20;
// A sound file (WAVE or OGG Vorbis), read whole.
constexpr uint64_t kMaxSoundFileBytes = uint64_t(64) << 20;
// A bitmap font with its page.
constexpr uint64_t kMaxFontFileBytes = uint64_t(16) << 20;
// Text read whole: font descriptions, play lists, camera states, effect files.
constexpr uint64_t kMaxTextFileBytes = uint64_t(4) << 20;
// One attachment of a crash report (the log, the report file).
constexpr uint64_t kMaxReportFileBytes = uint64_t(16) << 20;
// Files the programs write for themselves beside their content (tangent and
// shadow volume caches, unit surfaces).
constexpr uint64_t kMaxCacheFileBytes = uint64_t(64) << 20;

// Opens a file by its Windows name for reading when it is a regular file of
// at most `limit` bytes; its size at the open goes to `size`. `kind` names
// the file in the log line of a refusal ("font", "play list"); a missing file
// is not logged. `flags` are CreateFile's (FILE_FLAG_OPEN_REPARSE_POINT
// refuses a link). Returns INVALID_HANDLE_VALUE when refused.
HANDLE OpenRegularFile(const char* path, uint64_t limit, const char* kind, uint64_t* size, DWORD flags = 0);

// The whole file as OpenRegularFile finds it: the bytes of its size at the
// open, no more (a file that grows meanwhile is not followed), and false for
// one that ends before them.
bool ReadWholeFile(const char* path, uint64_t limit, const char* kind, std::vector<uint8_t>& bytes, DWORD flags = 0);

class IStorageFile {
public:
    virtual int GetSize() = 0;
    virtual bool Read(void* buffer, int count) = 0;
    virtual int Tell() = 0;
    virtual void Seek(int position) = 0;
    // size bytes from the position, or null when fewer remain.
    virtual const void* GetData(int size) = 0;
    virtual void ReleaseData() = 0;
    virtual ~IStorageFile() = default;
};

class IStorage {
public:
    virtual IStorageFile* Open(const char* name) = 0;
    virtual void Close(IStorageFile* file) = 0;
    virtual bool Enumerate(const char* pattern, std::vector<std::string>* names) = 0;
    virtual int64_t GetModificationTime(const char* name);
    virtual ~IStorage() = default;
};

// Whether an open file of a mount holds at most `limit` bytes of its kind;
// a larger one is logged, naming it, and is not to be read.
bool FitsLimit(IStorageFile* file, const char* name, uint64_t limit, const char* kind);

// The whole of the file `name` of `storage` when FitsLimit takes it; false
// for a missing file (not logged), a larger one or a failed read.
bool ReadStorageFile(
    IStorage* storage, const char* name, uint64_t limit, const char* kind, std::vector<uint8_t>& bytes);

// A file of a disk mount, of the size it had when opened: what is appended
// later is not read.
class CDiskFile final : public IStorageFile {
public:
    CDiskFile(HANDLE file, int size)
        : m_hFile(file)
        , m_iSize(size)
    {
    }
    ~CDiskFile() override;
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;

    int GetSize() override;
    bool Read(void* buffer, int count) override;
    int Tell() override;
    void Seek(int position) override;
    const void* GetData(int size) override;
    void ReleaseData() override;

private:
    HANDLE m_hFile;
    int m_iSize;
    int m_iPosition = 0;
    unsigned char* m_pData = nullptr;
};

class CDiskStorage final : public IStorage {
public:
    CDiskStorage() = default;
    explicit CDiskStorage(const std::string& root) { SetRoot(root); }

    void SetRoot(const std::string& path);
    const std::string& GetRoot() const { return m_sRoot; }

    IStorageFile* Open(const char* name) override;
    void Close(IStorageFile* file) override;
    bool Enumerate(const char* pattern, std::vector<std::string>* names) override;
    int64_t GetModificationTime(const char* name) override;

    // A folder holding more entries than this is not used at all: listing
    // it, or looking a name up in it, would take seconds each time.
    static constexpr size_t kMaxFolderEntries = 65536;
    // Names with folders are looked up level by level in listings of the
    // subfolders, held as the folder's own is: at most this many folders
    // deep, in at most this many subfolders, each of at most this many
    // entries (together no more than the folder itself may hold).
    static constexpr size_t kMaxNameFolders = 16;
    static constexpr size_t kMaxSubfolders = 16;
    static constexpr size_t kMaxSubfolderEntries = kMaxFolderEntries / kMaxSubfolders;

    // How many times the folder has been listed so far.
    size_t GetListingCount() const { return m_uListings; }

private:
    std::string FilePath(const char* name) const;
    // The path of the file `name` names in the folder, or empty when the
    // folder holds no such name or the name would lead out of it (logged).
    std::string PathOf(const char* name);
    // PathOf for a name with folders, which do not lead out of the folder.
    std::string PathInFolders(const char* name);
    // The folder's names, listed again when the folder has changed (or, with
    // `exact`, may have changed since), unless a listing that took long was
    // made only just now; false when it is missing or refused. A costly
    // time stamp is asked again only once many times its cost has passed,
    // except with `exact` (a listing of the folder, or a name missing from a
    // folder that changed only just now), which asks it each time: files
    // just added are then never missed, whatever a loaded machine makes the
    // stamp seem to cost, and either costs a listing anyway.
    bool Refresh(bool exact);
    // The name as the folder spells it, or empty when it holds no such entry.
    std::string LookUp(const std::string& name);
    // The listed name equal to `name` but for case, or "".
    std::string FindListed(const std::string& name) const;

    std::string m_sRoot;
    std::mutex m_Lock;
    size_t m_uMaxEntries = kMaxFolderEntries;
    // The subfolders names have reached, by their path below the folder as
    // the folders spell it.
    std::map<std::string, std::unique_ptr<CDiskStorage>> m_Folders;
    bool m_bListed = false;
    bool m_bUsable = false;
    bool m_bSettled = false;
    uint64_t m_uStamp = 0;
    uint64_t m_uRefusedStamp = ~uint64_t(0);
    // When the folder's time stamp was last asked for and the processor time
    // that took (100 ns units).
    uint64_t m_uCheckedAt = 0;
    uint64_t m_uCheckTicks = 0;
    uint64_t m_uLastCheckTicks = 0; // the last check's own time
    // When the last listing began and how long it took (100 ns units).
    uint64_t m_uListedAt = 0;
    uint64_t m_uListingTicks = 0;
    size_t m_uListedEntries = 0;
    size_t m_uListings = 0;
    // In the platform's order.
    std::vector<std::string> m_Names;
    // Places in m_Names by lower-case name; of names equal but for case, the
    // one listed first comes first.
    std::vector<uint32_t> m_ByLowerName;
};

class CResourceFile final : public IStorageFile {
public:
    CResourceFile(const unsigned char* data, int size)
        : m_pData(data)
        , m_iSize(size)
    {
    }

    int GetSize() override { return m_iSize; }
    bool Read(void* buffer, int count) override;
    int Tell() override { return m_iPosition; }
    void Seek(int position) override;
    const void* GetData(int size) override;
    void ReleaseData() override { }

private:
    const unsigned char* m_pData;
    int m_iPosition = 0;
    int m_iSize;
};

class CResourceStorage final : public IStorage {
public:
    explicit CResourceStorage(HMODULE module = nullptr)
        : m_hModule(module)
    {
    }

    IStorageFile* Open(const char* name) override;
    void Close(IStorageFile* file) override;
    bool Enumerate(const char* pattern, std::vector<std::string>* names) override;

private:
    HMODULE m_hModule;
    std::vector<std::string> m_Names;
    bool m_bNamesListed = false;
};

class CMetaStorage : public IStorage {
public:
    void AddStorage(IStorage* storage, bool atFront);
    // Closes, through the mount, every file it still has open and drops it
    // from the list (the scene loader unmounts its side folder this way).
    void RemoveStorage(IStorage* storage);

    IStorageFile* Open(const char* name) override;
    void Close(IStorageFile* file) override;
    bool Enumerate(const char* pattern, std::vector<std::string>* names) override;
    int64_t GetModificationTime(const char* name) override;

    const std::vector<IStorage*>& GetMounts() const { return m_Storages; }

protected:
    std::vector<IStorage*> m_Storages;
    std::map<IStorageFile*, IStorage*> m_Owners;
};

class CMainStorage final : public CMetaStorage {
public:
    CMainStorage();
    ~CMainStorage() override;

private:
    CResourceStorage m_Resources;
};

} // namespace Storage

using Storage::CDiskStorage;
using Storage::CMainStorage;
using Storage::CMetaStorage;

Storage::CMainStorage* GetMainStorage();
