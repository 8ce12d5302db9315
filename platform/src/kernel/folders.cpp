// Folders: enumeration with wildcards, full path names, the temporary,
// system and special folders, volumes.
#include <windows.h>
#include <shlobj.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/files_internal.h"
#include "kernel/handles.h"
#include "kernel/modules_internal.h"
#include "kernel/paths.h"

namespace platform::kernel {
namespace {

// Matching entries a search reads from its folder at a time. A folder of a
// few thousand entries is handed out in one sorted run; a larger one in runs
// of this many, each sorted, so its first entry costs one run rather than the
// whole folder (which a caller wanting only the first entries never reads).
constexpr size_t kSearchRun = 4096;

std::atomic<uint64_t> g_SearchEntriesRead { 0 };

// One search: the folder stays open until the search is closed; each
// entry's details are looked up only when it is handed out, relative to the
// open folder. By its path, every entry walked the folder's path again (twice,
// with the check for writing): a folder reached through a chain of links
// planted in place of content took over a millisecond an entry, 5.6 s for
// 4,096 entries.
class FindObject : public KernelObject {
public:
    ~FindObject() override
    {
        if (dir)
            closedir(dir);
    }

    std::string pattern;
    bool wild = false;
    DIR* dir = nullptr;
    bool read = false; // every entry of the folder has been read
    std::vector<std::string> names; // the current run, sorted
    size_t next = 0;

    // Reads the next run of matching names; false once the folder is done.
    bool ReadRun();
    // The next entry that still exists into `data`; false past the last.
    bool Next(WIN32_FIND_DATAA& data);
};

bool HasWildcard(const std::string& s)
{
    return s.find_first_of("*?") != std::string::npos;
}

std::string CurrentFolder()
{
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20))
            return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Home()
{
    std::string home = Env("HOME");
    return home.empty() ? "/" : home;
}

std::string XdgBase(const char* variable, const char* fallback)
{
    std::string v = Env(variable);
    // The XDG rules ignore relative values.
    if (!v.empty() && v[0] == '/')
        return v;
    return Home() + "/" + fallback;
}

// A user folder such as XDG_PICTURES_DIR: the environment variable, then
// the line of user-dirs.dirs, then $HOME/<fallback>.
std::string XdgUserDir(const char* variable, const char* fallback)
{
    std::string v = Env(variable);
    if (!v.empty() && v[0] == '/')
        return v;
    // Any file may be planted at the name: only a regular one of a settings
    // file's size is read (real ones hold a few hundred bytes).
    constexpr uint64_t kMaxUserDirsBytes = 64 * 1024;
    const std::string file = XdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs";
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadRegularFile(file, kMaxUserDirsBytes, bytes, &why) && errno != ENOENT && errno != ENOTDIR)
        std::fprintf(stderr, "user folders: %s refused: %s\n", file.c_str(), why.c_str());
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    std::string prefix = std::string(variable) + "=";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(start + prefix.size());
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = Home() + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return Home() + "/" + fallback;
}

// The folder a CSIDL names on this platform, or empty for one it does not know.
std::string SpecialFolder(int csidl)
{
    switch (csidl) {
    case CSIDL_WINDOWS:
    case CSIDL_SYSTEM:
    case CSIDL_SYSTEMX86:
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILESX86:
    case CSIDL_PROGRAM_FILES_COMMON:
    case CSIDL_PROGRAM_FILES_COMMONX86:
        return InstallFolder();
    case CSIDL_MYPICTURES:
    case CSIDL_COMMON_PICTURES:
        return XdgUserDir("XDG_PICTURES_DIR", "Pictures");
    case CSIDL_PERSONAL:
    case CSIDL_COMMON_DOCUMENTS:
        return XdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_MYMUSIC:
    case CSIDL_COMMON_MUSIC:
        return XdgUserDir("XDG_MUSIC_DIR", "Music");
    case CSIDL_MYVIDEO:
    case CSIDL_COMMON_VIDEO:
        return XdgUserDir("XDG_VIDEOS_DIR", "Videos");
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY:
        return XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
    case CSIDL_TEMPLATES:
    case CSIDL_COMMON_TEMPLATES:
        return XdgUserDir("XDG_TEMPLATES_DIR", "Templates");
    case CSIDL_APPDATA:
        return XdgBase("XDG_CONFIG_HOME", ".config");
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA:
        // There is no folder every user may write; the user's data folder
        // serves the machine-wide one too.
        return XdgBase("XDG_DATA_HOME", ".local/share");
    case CSIDL_INTERNET_CACHE:
        return XdgBase("XDG_CACHE_HOME", ".cache");
    case CSIDL_FONTS:
        return XdgBase("XDG_DATA_HOME", ".local/share") + "/fonts";
    case CSIDL_PROFILE:
        return Home();
    default:
        return {};
    }
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p, owner-only for new folders under the user's data.
bool MakeFolders(const std::string& path)
{
    if (IsFolder(path))
        return true;
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash)))
        return false;
    return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path));
}

// IO_REPARSE_TAG_SYMLINK: the tag a search gives a symbolic link.
constexpr DWORD kSymbolicLinkTag = 0xA000000Cu;

void FillFindData(WIN32_FIND_DATAA& d, const std::string& name, const struct stat& st, int folder)
{
    std::memset(&d, 0, sizeof d);
    if (S_ISLNK(st.st_mode)) {
        // A link is described as itself, as Windows searches do: following
        // it costs a walk of up to 40 links of 4,000 characters each (about
        // a millisecond), and a folder of such links planted where content
        // is looked for took minutes to list.
        d.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
        if (name.size() > 1 && name[0] == '.')
            d.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
        d.dwReserved0 = kSymbolicLinkTag;
        d.ftCreationTime = ToFileTime(st.st_ctim);
        d.ftLastAccessTime = ToFileTime(st.st_atim);
        d.ftLastWriteTime = ToFileTime(st.st_mtim);
        std::memcpy(d.cFileName, name.c_str(), name.size() + 1);
        return;
    }
    d.dwFileAttributes = AttributesOf(name, st, folder, name);
    d.ftCreationTime = ToFileTime(st.st_ctim);
    d.ftLastAccessTime = ToFileTime(st.st_atim);
    d.ftLastWriteTime = ToFileTime(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    std::memcpy(d.cFileName, name.c_str(), name.size() + 1);
}

bool FindObject::ReadRun()
{
    names.clear();
    next = 0;
    while (!read && names.size() < kSearchRun) {
        const dirent* e = readdir(dir);
        if (!e) {
            read = true;
            break;
        }
        ++g_SearchEntriesRead;
        const size_t length = std::strlen(e->d_name);
        if (length >= MAX_PATH)
            continue; // cannot be described in WIN32_FIND_DATA
        if (wild ? MatchesWildcard(pattern, e->d_name) : LowerCase(e->d_name) == LowerCase(pattern))
            names.emplace_back(e->d_name, length);
    }
    // A stable order: "." and ".." first, then names without regard to case.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        int c = strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    return !names.empty();
}

bool FindObject::Next(WIN32_FIND_DATAA& data)
{
    for (;;) {
        if (next == names.size() && !ReadRun())
            return false;
        const std::string& name = names[next++];
        struct stat st;
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // vanished meanwhile
        FillFindData(data, name, st, dirfd(dir));
        return true;
    }
}

} // namespace

uint64_t testing::SearchEntriesRead()
{
    return g_SearchEntriesRead.load();
}

} // namespace platform::kernel

using namespace platform::kernel;

extern "C" HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    if (!lpFileName || !*lpFileName || !lpFindFileData) {
        SetLastErrorValue(!lpFindFileData ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string native = ToLinuxPath(lpFileName);
    size_t slash = native.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    std::string pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    if (pattern.empty()) {
        // "folder\" names nothing to find.
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    folder = ResolveExisting(folder);
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        SetLastErrorValue(errno == ENOTDIR || errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    NoteFolderListing();
    auto find = std::make_shared<FindObject>();
    find->pattern = pattern;
    find->wild = HasWildcard(pattern);
    find->dir = dir;
    if (!find->Next(*lpFindFileData)) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastErrorValue(ERROR_SUCCESS);
    return InsertHandle(find);
}

extern "C" BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData)
{
    auto find = LookupHandleAs<FindObject>(hFindFile);
    if (!find) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpFindFileData) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!find->Next(*lpFindFileData)) {
        SetLastErrorValue(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI FindClose(HANDLE hFindFile)
{
    if (!LookupHandleAs<FindObject>(hFindFile) || !RemoveHandle(hFindFile)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES)
{
    if (!lpPathName || !*lpPathName) {
        SetLastErrorValue(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string path = CreatePath(lpPathName);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (mkdir(path.c_str(), 0777) != 0) {
        int err = errno;
        if (err == EEXIST)
            SetLastErrorValue(ERROR_ALREADY_EXISTS);
        else if (err == ENOENT || err == ENOTDIR)
            SetLastErrorValue(ERROR_PATH_NOT_FOUND);
        else
            SetLastErrorValue(Win32ErrorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName)
{
    if (!lpPathName || !*lpPathName) {
        SetLastErrorValue(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string path = OpenPath(lpPathName);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (rmdir(path.c_str()) != 0) {
        int err = errno;
        if (err == ENOTDIR)
            SetLastErrorValue(ERROR_DIRECTORY);
        else if (err == ENOTEMPTY || err == EEXIST)
            SetLastErrorValue(ERROR_DIR_NOT_EMPTY);
        else
            SetErrorForPath(err, path);
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart)
{
    if (lpFilePart)
        *lpFilePart = nullptr;
    if (!lpFileName || !*lpFileName) {
        SetLastErrorValue(ERROR_INVALID_NAME);
        return 0;
    }
    std::string native = ToLinuxPath(lpFileName);
    std::string full = ToWindowsPath(
        NormalizeAbsolute(native.empty() || native[0] != '/' ? CurrentFolder() + "/" + native : native));
    DWORD n = CopyOut(full, lpBuffer, nBufferLength);
    if (n > full.size())
        return n; // buffer too small: the size needed
    if (lpFilePart && full.back() != '\\') {
        size_t slash = full.find_last_of('\\');
        *lpFilePart = lpBuffer + slash + 1;
    }
    return n;
}

extern "C" DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer)
{
    std::string dir = Env("TMPDIR");
    if (dir.empty() || dir[0] != '/')
        dir = "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return CopyOut(ToWindowsPath(dir), lpBuffer, nBufferLength);
}

extern "C" UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName)
{
    if (!lpPathName || !lpTempFileName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = OpenPath(lpPathName);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!IsFolder(folder)) {
        SetLastErrorValue(ERROR_DIRECTORY);
        return 0;
    }
    std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : "";
    auto nameFor = [&](UINT unique) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", unique & 0xFFFF);
        return (folder == "/" ? "" : folder) + "/" + prefix + hex + ".TMP";
    };
    // The caller's buffer holds MAX_PATH characters.
    auto store = [&](const std::string& name) {
        const std::string windows = ToWindowsPath(name);
        if (windows.size() >= MAX_PATH) {
            SetLastErrorValue(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        std::memcpy(lpTempFileName, windows.c_str(), windows.size() + 1);
        return true;
    };
    if (uUnique != 0) {
        // A given number only forms the name; no file is made.
        return store(nameFor(uUnique)) ? (uUnique & 0xFFFF) : 0;
    }
    UINT start = static_cast<UINT>((getpid() ^ static_cast<UINT>(time(nullptr))) & 0xFFFF);
    for (UINT i = 0; i < 0x10000; ++i) {
        UINT unique = ((start + i) & 0xFFFF) ? ((start + i) & 0xFFFF) : 1;
        std::string name = nameFor(unique);
        if (ToWindowsPath(name).size() >= MAX_PATH) {
            SetLastErrorValue(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            store(name);
            return unique;
        }
        if (errno != EEXIST) {
            SetLastErrorValue(Win32ErrorFromErrno(errno));
            return 0;
        }
    }
    SetLastErrorValue(ERROR_FILE_EXISTS);
    return 0;
}

extern "C" UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    return CopyOut(ToWindowsPath(InstallFolder()), lpBuffer, uSize);
}

extern "C" UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    return CopyOut(ToWindowsPath(InstallFolder()), lpBuffer, uSize);
}

namespace {

const char* FileSystemName(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53:
        return "ext4"; // ext2, ext3 and ext4 share the magic
    case 0x01021994:
        return "tmpfs";
    case 0x9123683E:
        return "btrfs";
    case 0x58465342:
        return "xfs";
    case 0x794C7630:
        return "overlay";
    case 0x6969:
        return "nfs";
    case 0x4D44:
        return "vfat";
    case 0x5346544E:
        return "ntfs";
    case 0x2FC12FC1:
        return "zfs";
    case 0x65735546:
        return "fuse";
    default:
        return "unknown";
    }
}

// A serial that stays the same for a volume across runs: the file-system id,
// or, where the file system reports none, a hash of the machine id.
DWORD VolumeSerial(const struct statfs& fs)
{
    int words[2];
    std::memcpy(words, &fs.f_fsid, sizeof words);
    DWORD serial = static_cast<DWORD>(words[0]) ^ static_cast<DWORD>(words[1]);
    if (serial)
        return serial;
    std::ifstream in("/etc/machine-id");
    std::string id;
    std::getline(in, id);
    uint32_t h = 2166136261u;
    for (char c : id)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

} // namespace

extern "C" BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
    LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
    LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize)
{
    std::string root = lpRootPathName ? OpenPath(lpRootPathName) : "/";
    if (root.empty())
        root = "/";
    struct statfs fs;
    if (statfs(root.c_str(), &fs) != 0) {
        SetErrorForPath(errno, root);
        return FALSE;
    }
    std::string fsName = FileSystemName(fs.f_type);
    if ((lpVolumeNameBuffer && nVolumeNameSize < 1)
        || (lpFileSystemNameBuffer && nFileSystemNameSize <= fsName.size())) {
        SetLastErrorValue(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (lpVolumeNameBuffer)
        lpVolumeNameBuffer[0] = '\0'; // Linux volumes have no label here
    if (lpVolumeSerialNumber)
        *lpVolumeSerialNumber = VolumeSerial(fs);
    if (lpMaximumComponentLength)
        *lpMaximumComponentLength = static_cast<DWORD>(fs.f_namelen);
    if (lpFileSystemFlags)
        *lpFileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (lpFileSystemNameBuffer)
        std::memcpy(lpFileSystemNameBuffer, fsName.c_str(), fsName.size() + 1);
    return TRUE;
}

extern "C" BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
    PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes)
{
    std::string dir = lpDirectoryName ? OpenPath(lpDirectoryName) : ".";
    struct statvfs vfs;
    if (statvfs(dir.empty() ? "." : dir.c_str(), &vfs) != 0) {
        SetErrorForPath(errno, dir);
        return FALSE;
    }
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (lpFreeBytesAvailableToCaller)
        lpFreeBytesAvailableToCaller->QuadPart = unit * vfs.f_bavail;
    if (lpTotalNumberOfBytes)
        lpTotalNumberOfBytes->QuadPart = unit * vfs.f_blocks;
    if (lpTotalNumberOfFreeBytes)
        lpTotalNumberOfFreeBytes->QuadPart = unit * vfs.f_bfree;
    return TRUE;
}

extern "C" HRESULT WINAPI SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath)
{
    if (!pszPath)
        return E_INVALIDARG;
    pszPath[0] = '\0';
    std::string folder = SpecialFolder(csidl & ~CSIDL_FLAG_MASK);
    if (folder.empty())
        return E_INVALIDARG;
    const std::string windows = ToWindowsPath(folder);
    if (windows.size() >= MAX_PATH)
        return E_FAIL; // does not fit the caller's MAX_PATH buffer
    if (!IsFolder(folder)) {
        if (csidl & CSIDL_FLAG_CREATE) {
            if (!MakeFolders(folder))
                return E_FAIL;
        } else {
            std::memcpy(pszPath, windows.c_str(), windows.size() + 1);
            return (csidl & CSIDL_FLAG_DONT_VERIFY) ? S_OK : S_FALSE;
        }
    }
    std::memcpy(pszPath, windows.c_str(), windows.size() + 1);
    return S_OK;
}

extern "C" BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate)
{
    HRESULT hr
        = SHGetFolderPathA(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, pszPath);
    return hr == S_OK ? TRUE : FALSE;
}
