// Where and how registry keys live on disk.
//
// The registry is a folder tree under $AEROLUME_REGISTRY (by default
// $XDG_CONFIG_HOME/aerolume/registry, ~/.config when that is unset): one folder
// per hive, and inside it one folder per key, named after the key's
// case-folded name with every byte outside [a-z0-9 _-] percent-encoded, so no
// name can leave the tree, name one of our own files (which all start with a
// dot) or collide with another name. Each key folder holds the key's values
// in ".key" (see key_file.h), which also keeps the name's original spelling.
//
// Every change takes the hive's lock (flock on "<hive>/.lock"), reads the key
// file, changes it and replaces it atomically (temporary file, fsync, rename,
// fsync of the folder), so concurrent writers in several processes lose
// nothing and a writer killed half-way leaves the old or the new file. Readers
// take no lock: a rename is atomic. Keys are created by renaming a prepared
// folder into place and deleted by renaming the folder away first, so other
// processes see a key either whole or not at all.
#pragma once

#include "registry/key_file.h"

#include <dirent.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::registry {

enum class Hive { LocalMachine, CurrentUser, Users };

inline constexpr const char* kKeyFileName = ".key";

// Damaged or oversized files are refused rather than read into memory whole.
// Reads and writes share the bound: a key file the registry would not write
// back is damaged, so that the next change of the key replaces it (keeping it
// aside) instead of failing for good. Every value set writes the whole file
// again, so the bound is what a save of settings beside a file made big by
// hand costs a value: the programs' keys hold a few kilobytes, and at 64 MB
// forty values wrote 2.5 GB.
inline constexpr uint64_t kMaxKeyFileSize = 16 * 1024 * 1024;

// The registry's root folder, from the environment at the time of the call.
std::string RegistryRoot();
std::string HiveFolder(Hive hive);

// The folder name for one key name component.
std::string EncodeKeyName(std::string_view name);
// The best-effort name of a key folder whose key file is unreadable.
std::string DecodeKeyName(std::string_view folder);

// Splits "A\B\C" into components; a trailing backslash is allowed. Fails on a
// leading backslash, an empty component or a component longer than 255.
LONG SplitKeyPath(std::string_view path, std::vector<std::string>& parts);

// The physical components (as stored) of a logical path in a view: under
// HKEY_LOCAL_MACHINE the 32-bit view of "Software" is "Software\WOW6432Node".
std::vector<std::string> ApplyView(Hive hive, std::vector<std::string> parts, bool view32);

std::string KeyFolder(Hive hive, const std::vector<std::string>& parts);

// Which key a folder holds: a key deleted and made again under the same name
// is another key, even when the file system hands out the same inode.
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string token; // from the folder's ".id", written once when the key is made
    bool operator==(const FolderId&) const = default;
};

// Identity of an existing key folder; false when there is no such key.
bool StatKeyFolder(const std::string& folder, FolderId& id);

// Reads a key file. A missing key file reads as an empty key named `fallbackName`
// (a hive root before its first value). A damaged one gives
// ERROR_REGISTRY_CORRUPT and is reported on stderr once per path.
// `stamp`, when given, receives the stamp of the file read (an absent file
// leaves it unset).
struct FileStamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t modified[2] = {};
    int64_t changed[2] = {};
    bool operator==(const FileStamp&) const = default;
};
LONG ReadKey(const std::string& folder, const std::string& fallbackName, KeyFile& key, FileStamp* stamp = nullptr);
// The same, sharing the parse: a key file that has not changed since it was
// last read is not parsed again (the parses of a few recent keys are kept).
LONG ReadKeyShared(const std::string& folder, const std::string& fallbackName, std::shared_ptr<const KeyFile>& key,
    FileStamp* stamp = nullptr);

// The same, for a change about to be written under the hive lock: a key file
// this process wrote last and that lies in place as it was written is not read
// again.
LONG ReadKeyToChange(const std::string& folder, const std::string& fallbackName, KeyFile& key);

// The stamp a file or folder has now (not followed through a link): any
// change of it, in place or by a file put in its place, gives another one.
FileStamp StampOf(const std::string& path);

// Counts the changes this process made to any key; a copy read before the
// count moved may be out of date.
uint64_t StoreChanges();

// The names of the folders in an open folder, which the listing leaves
// closed: entries starting with a dot and links are left out (a link is no
// key). Closes `dir`.
std::vector<std::string> FolderNamesIn(DIR* dir);

struct SubKeyEntry {
    std::string name; // folded, until `spelled`
    std::string folder;
    bool spelled = false; // `name` is the spelling the key was made with
};
// The subkeys of a key folder in the order enumeration gives them (by folded
// name). The listing reads the folder alone: a key's spelling is read from its
// key file only when asked for (SpelledName), so a key of many thousand
// sub-keys costs one listing of its folder, not a read of each key file.
LONG ListSubKeys(const std::string& folder, std::vector<SubKeyEntry>& out);
// A listed sub-key's name as it was spelled when made (the folded name when
// its key file is damaged).
std::string SpelledName(const SubKeyEntry& entry);

// Time of the last change of a key, as a FILETIME.
FILETIME KeyLastWriteTime(const std::string& folder);

// Exclusive lock of a hive for one change. Creates the hive folder.
class HiveLock {
public:
    explicit HiveLock(Hive hive);
    ~HiveLock();
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    LONG status() const { return status_; }

private:
    int fd_ = -1;
    LONG status_ = ERROR_SUCCESS;
};

// With the hive lock held: writes the key file atomically. When the caller
// found the key file damaged, it is first kept as ".key.corrupt", or under
// a name of its own beside it when something already lies under that name.
LONG WriteKey(const std::string& folder, const KeyFile& key, bool replacesDamaged);
// The same, keeping what it wrote for the next ReadKeyToChange of the key.
LONG WriteKeyShared(const std::string& folder, std::shared_ptr<const KeyFile> key, bool replacesDamaged);

// With the hive lock held: creates the missing keys along `parts` (physical
// components) below the hive root. `created` tells whether the last one was new.
LONG CreateKeyPath(Hive hive, const std::vector<std::string>& parts, bool& created);

// With the hive lock held: removes a key folder and everything below it.
LONG RemoveKeyFolder(const std::string& folder);

// Notes a damaged key file on stderr, once per path in this process.
void ReportDamagedKey(const std::string& path, const std::string& reason);

} // namespace platform::registry
