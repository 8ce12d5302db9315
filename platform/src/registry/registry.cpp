// The Reg* calls over the file store (store.h) and the watcher (notify.h).
#include "kernel/handles.h"
#include "registry/autostart.h"
#include "registry/notify.h"
#include "registry/registry_internal.h"
#include "registry/store.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::registry {

namespace {

// What an enumeration through a handle read: enumeration asks for one index a
// call, so the key's values and sub-keys are read at index 0 and kept for the
// indices after it while the file (or folder) and this process's changes stay
// as they were. Enumerating a key reads it once, not once per entry.
struct EnumCopy {
    // Threads can enumerate through one handle at the same time, so this guards the fields below.
    // The files are read outside it, and only the comparison and the exchange of pointers happen
    // under it.
    std::mutex lock;
    // Shared and const: a caller still reading this parse keeps it alive after EndEnumeration
    // drops it or a newer read replaces it.
    std::shared_ptr<const KeyFile> values;
    FileStamp valuesStamp;
    // The StoreChanges() count taken before the read. A copy is used again only while both this
    // and the stamp still match.
    uint64_t valuesChanges = 0;
    std::shared_ptr<const std::vector<SubKeyEntry>> subKeys;
    FileStamp subKeysStamp;
    uint64_t subKeysChanges = 0;
};

// The object behind an opened key's handle. MakeHandle fills it once; afterwards only `enumerated`
// changes, under its own lock.
struct KeyObject : kernel::KernelObject {
    Hive hive = Hive::LocalMachine;
    std::vector<std::string> parts; // physical path below the hive root
    std::string folder;
    // Identity of the folder at the time of opening. CheckAlive compares it with the folder now at
    // that path, which the path alone could not tell from a key created again under the same name.
    FolderId id;
    // Rights after GrantedAccess, so generic rights are already widened to the KEY_* bits that
    // ResolveLive tests.
    REGSAM access = 0;
    EnumCopy enumerated;

    // The object's address is the owner number that Resolve puts in KeyRef and WatchKey passes on,
    // so this ends exactly the watches armed through this handle.
    void OnHandleClosed() override { EndWatches(reinterpret_cast<uintptr_t>(this)); }
};

// A resolved key handle: a predefined root or an opened key.
struct KeyRef {
    // Resolve copies everything here by value, so a call can go on with its KeyRef even if another
    // thread closes the handle meanwhile.
    Hive hive = Hive::LocalMachine;
    std::vector<std::string> parts;
    std::string folder;
    bool predefined = false;
    // Left at its default for a predefined root, which is why CheckAlive must not compare it
    // there.
    FolderId id;
    REGSAM access = 0;
    // Address of the KeyObject, used as a number only: it does not keep the object alive. It is 0
    // for a predefined root, which has no object whose closing could end a watch.
    uintptr_t owner = 0;

    // Empty for a hive root, which has no path parts.
    std::string Name() const { return parts.empty() ? std::string() : parts.back(); }
};

// These bits choose a path in TargetPath and are no rights, so GrantedAccess strips them.
constexpr REGSAM kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// Turns a handle into a KeyRef without asking whether the key still exists or what it may be used
// for. RegCloseKey relies on that: the handle of a deleted key must still close.
LONG Resolve(HKEY key, KeyRef& ref)
{
    // Clears what an earlier use left, so the root branch need set only the fields that differ
    // from the defaults, such as a hive other than LocalMachine.
    ref = KeyRef();
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_USERS || key == HKEY_CLASSES_ROOT) {
        ref.predefined = true;
        // A root has no opening call that could have asked for rights, so it passes every access
        // test.
        ref.access = KEY_ALL_ACCESS;
        if (key == HKEY_CURRENT_USER)
            ref.hive = Hive::CurrentUser;
        else if (key == HKEY_USERS)
            ref.hive = Hive::Users;
        // The classes root is kept as the machine's Software\Classes.
        if (key == HKEY_CLASSES_ROOT)
            ref.parts = { "Software", "Classes" };
        ref.folder = KeyFolder(ref.hive, ref.parts);
        return ERROR_SUCCESS;
    }
    auto object = kernel::LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!object)
        return ERROR_INVALID_HANDLE;
    ref.hive = object->hive;
    ref.parts = object->parts;
    ref.folder = object->folder;
    ref.id = object->id;
    ref.access = object->access;
    ref.owner = reinterpret_cast<uintptr_t>(object.get());
    return ERROR_SUCCESS;
}

// An opened key whose folder was removed (or replaced by a new key of the
// same name) is a deleted key.
LONG CheckAlive(const KeyRef& ref)
{
    // A root counts as alive even before its folder exists, because the folder is made only when
    // something is first stored or watched there.
    if (ref.predefined)
        return ERROR_SUCCESS;
    FolderId now;
    if (!StatKeyFolder(ref.folder, now) || !(now == ref.id))
        return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

// The usual entry for calls on an open key: handle, then rights, then existence. A handle that
// lacks the right therefore gets ERROR_ACCESS_DENIED even when its key is deleted. With `needed` 0
// the rights test passes for any handle.
LONG ResolveLive(HKEY key, KeyRef& ref, REGSAM needed)
{
    LONG status = Resolve(key, ref);
    if (status == ERROR_SUCCESS && (ref.access & needed) != needed)
        status = ERROR_ACCESS_DENIED;
    if (status == ERROR_SUCCESS)
        status = CheckAlive(ref);
    return status;
}

// Grants what is asked, widening the generic rights; no stored permissions are consulted.
// MAXIMUM_ALLOWED, for instance, becomes KEY_ALL_ACCESS, while a request for KEY_QUERY_VALUE alone
// yields a handle that ResolveLive refuses for KEY_SET_VALUE.
REGSAM GrantedAccess(REGSAM desired)
{
    REGSAM access = desired & ~kViewFlags;
    if (access & (MAXIMUM_ALLOWED | GENERIC_ALL))
        access |= KEY_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= KEY_READ;
    if (access & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    return access;
}

// The physical path of `subKey` below `parent` in the view `sam` asks for.
LONG TargetPath(const KeyRef& parent, LPCSTR subKey, REGSAM sam, std::vector<std::string>& full)
{
    // The two views exclude each other. Asking for neither gives the same path as asking for the
    // 64-bit one, since only KEY_WOW64_32KEY is looked at below.
    if ((sam & kViewFlags) == kViewFlags)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    LONG status = SplitKeyPath(subKey ? subKey : "", parts);
    if (status != ERROR_SUCCESS)
        return status;
    full = parent.parts;
    full.insert(full.end(), parts.begin(), parts.end());
    // The view is applied to the joined path and not to `subKey` alone, so the parent's parts are
    // taken into account as well.
    full = ApplyView(parent.hive, std::move(full), (sam & KEY_WOW64_32KEY) != 0);
    return ERROR_SUCCESS;
}

// Opens an existing key folder as a new handle. `*result` is written only on success, and the
// caller then owns the handle until RegCloseKey.
LONG MakeHandle(Hive hive, std::vector<std::string> parts, REGSAM sam, PHKEY result)
{
    auto object = std::make_shared<KeyObject>();
    object->hive = hive;
    // Must come before `parts` is moved into the object.
    object->folder = KeyFolder(hive, parts);
    object->parts = std::move(parts);
    object->access = GrantedAccess(sam);
    // One call both proves that the key exists and records the identity CheckAlive needs later. A
    // key deleted between a caller's own check and this point ends here as ERROR_FILE_NOT_FOUND.
    if (!StatKeyFolder(object->folder, object->id))
        return ERROR_FILE_NOT_FOUND;
    HANDLE handle = kernel::InsertHandle(object);
    if (!handle)
        return ERROR_NOT_ENOUGH_MEMORY;
    *result = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

// The types whose data end in a terminator, which CopyData and RegGetValueA add when the stored
// bytes lack it.
bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies value data the way a query returns it: ERROR_MORE_DATA with the size
// needed when the buffer is short; a string stored without its terminator
// gets one when the buffer has room for it (not counted in the size).
LONG CopyData(const StoredValue& v, LPBYTE data, LPDWORD cbData)
{
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    // Without a size pointer the caller wants only to know that the value exists, or its type.
    if (!cbData)
        return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(v.data.size());
    if (!data) {
        *cbData = size;
        return ERROR_SUCCESS;
    }
    // The capacity must be saved first, because the same variable now receives the size. On
    // ERROR_MORE_DATA the caller thus learns the size needed and no data are copied.
    DWORD room = *cbData;
    *cbData = size;
    if (room < size)
        return ERROR_MORE_DATA;
    if (size)
        std::memcpy(data, v.data.data(), size);
    // For a REG_SZ stored as the 3 bytes "abc", a buffer of 10 gets a zero at data[3] and the size
    // 3; a buffer of exactly 3 gets the bytes without a terminator and still succeeds.
    if (IsStringType(v.type) && room > size && (size == 0 || v.data.back() != 0))
        data[size] = 0;
    return ERROR_SUCCESS;
}

// For reading alone: shares the store's parse of an unchanged key file.
LONG ReadRefKey(const KeyRef& ref, std::shared_ptr<const KeyFile>& key)
{
    return ReadKeyShared(ref.folder, ref.Name(), key);
}

// The object that holds the handle's EnumCopy. It is null for a predefined root, so enumerating a
// root reads again at each index, and null too if the handle was closed since it was resolved;
// callers must test it.
std::shared_ptr<KeyObject> EnumeratingObject(HKEY handle, const KeyRef& ref)
{
    return ref.predefined ? nullptr : kernel::LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(handle));
}

// The values for entry `index` of an enumeration (see EnumCopy).
LONG ValuesToEnumerate(HKEY handle, const KeyRef& ref, DWORD index, std::shared_ptr<const KeyFile>& out)
{
    auto object = EnumeratingObject(handle, ref);
    // Read before the key file: a change made by this process during the read then leaves an older
    // count beside the copy, and the next index reads again instead of trusting it.
    const uint64_t changes = StoreChanges();
    const std::string path = ref.folder + "/" + kKeyFileName;
    // Index 0 skips the copy, so a new enumeration starts from a fresh read.
    if (object && index > 0) {
        const FileStamp now = StampOf(path);
        std::lock_guard<std::mutex> guard(object->enumerated.lock);
        const EnumCopy& copy = object->enumerated;
        // The stamp notices a file replaced by any process; the count covers this process's own
        // changes even where the stamp would look the same. A missing file does not match,
        // whatever the stamps say.
        if (copy.values && now.present && now == copy.valuesStamp && changes == copy.valuesChanges) {
            out = copy.values;
            return ERROR_SUCCESS;
        }
    }
    std::shared_ptr<const KeyFile> key;
    FileStamp stamp;
    LONG status = ReadKeyShared(ref.folder, ref.Name(), key, &stamp);
    if (status != ERROR_SUCCESS)
        return status;
    // The stamp stored is the one the read itself reported, not one taken separately, which could
    // belong to a later file.
    if (object) {
        std::lock_guard<std::mutex> guard(object->enumerated.lock);
        object->enumerated.values = key;
        object->enumerated.valuesStamp = stamp;
        object->enumerated.valuesChanges = changes;
    }
    out = std::move(key);
    return ERROR_SUCCESS;
}

// The sub-keys for entry `index` of an enumeration (see EnumCopy).
LONG SubKeysToEnumerate(
    HKEY handle, const KeyRef& ref, DWORD index, std::shared_ptr<const std::vector<SubKeyEntry>>& out)
{
    auto object = EnumeratingObject(handle, ref);
    const uint64_t changes = StoreChanges();
    // Taken before listing and compared again after it, so that a stored copy is one whose folder
    // carried the same stamp on both sides of the listing.
    const FileStamp before = StampOf(ref.folder);
    if (object && index > 0) {
        std::lock_guard<std::mutex> guard(object->enumerated.lock);
        const EnumCopy& copy = object->enumerated;
        if (copy.subKeys && before.present && before == copy.subKeysStamp && changes == copy.subKeysChanges) {
            out = copy.subKeys;
            return ERROR_SUCCESS;
        }
    }
    // Filled here and not altered once shared, so the handle's copy and the caller can use the
    // same vector without a lock.
    auto subKeys = std::make_shared<std::vector<SubKeyEntry>>();
    LONG status = ListSubKeys(ref.folder, *subKeys);
    if (status == ERROR_KEY_DELETED && ref.predefined)
        status = ERROR_SUCCESS; // a root that holds nothing yet
    if (status != ERROR_SUCCESS)
        return status;
    // A folder changed while it was listed is listed again next time.
    if (object && before.present && StampOf(ref.folder) == before) {
        std::lock_guard<std::mutex> guard(object->enumerated.lock);
        object->enumerated.subKeys = subKeys;
        object->enumerated.subKeysStamp = before;
        object->enumerated.subKeysChanges = changes;
    }
    out = std::move(subKeys);
    return ERROR_SUCCESS;
}

// An enumeration that ran past its last entry lets its copy go.
void EndEnumeration(HKEY handle, const KeyRef& ref, bool values)
{
    // Frees the memory and nothing else: a later call with any index simply reads the key again.
    // Values and sub-keys are let go separately, since a caller may be enumerating both.
    if (auto object = EnumeratingObject(handle, ref)) {
        std::lock_guard<std::mutex> guard(object->enumerated.lock);
        if (values)
            object->enumerated.values.reset();
        else
            object->enumerated.subKeys.reset();
    }
}

// Read-modify-write of one key under the hive lock.
template <class Change> LONG ModifyKey(const KeyRef& ref, Change change)
{
    // Held from the read to the write, so two writers that use this lock cannot both start from
    // the same contents and lose one change.
    HiveLock lock(ref.hive);
    if (lock.status() != ERROR_SUCCESS)
        return lock.status();
    // Callers checked this before they had the lock; the key may have been deleted while they
    // waited.
    LONG status = CheckAlive(ref);
    if (status != ERROR_SUCCESS)
        return status;
    // Only the classes root is both predefined and below a hive root, so its Software\Classes path
    // may not exist yet. An opened key has a folder already, as CheckAlive has just shown.
    if (ref.predefined && !ref.parts.empty()) {
        bool created = false;
        status = CreateKeyPath(ref.hive, ref.parts, created);
        if (status != ERROR_SUCCESS)
            return status;
    }
    KeyFile key;
    status = ReadKeyToChange(ref.folder, ref.Name(), key);
    // A key file that cannot be parsed is replaced by an empty one holding just this change, so
    // that the key can be written again. The flag is passed on so that the write knows it replaces
    // a damaged file. Any other read error stops here with the file untouched.
    bool damaged = status == ERROR_REGISTRY_CORRUPT;
    if (damaged) {
        key = KeyFile();
        key.name = ref.Name();
    } else if (status != ERROR_SUCCESS) {
        return status;
    }
    // `change` works on a private copy, so an error from it leaves the stored key as it was.
    status = change(key);
    if (status != ERROR_SUCCESS)
        return status;
    return WriteKeyShared(ref.folder, std::make_shared<KeyFile>(std::move(key)), damaged);
}

// A null name means the key's unnamed default value, which is stored under the empty name.
std::string ValueName(LPCSTR name)
{
    return name ? std::string(name) : std::string();
}

// Opens without creating: a missing target comes back from MakeHandle as ERROR_FILE_NOT_FOUND. The
// handle gets the rights asked for here, not those of the parent handle.
LONG OpenKey(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, PHKEY phkResult)
{
    KeyRef parent;
    LONG status = Resolve(hKey, parent);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<std::string> full;
    status = TargetPath(parent, lpSubKey, samDesired, full);
    if (status == ERROR_SUCCESS)
        status = CheckAlive(parent);
    if (status != ERROR_SUCCESS)
        return status;
    return MakeHandle(parent.hive, std::move(full), samDesired, phkResult);
}

// Shared by the three delete calls. With `tree` false the key must have no sub-keys; with `tree`
// true a named sub-key goes with all below it, while an empty or null name empties the key itself
// and keeps it. `samDesired` serves only to choose the view.
LONG DeleteKey(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, bool tree)
{
    KeyRef parent;
    LONG status = Resolve(hKey, parent);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<std::string> full;
    status = TargetPath(parent, lpSubKey, samDesired, full);
    if (status != ERROR_SUCCESS)
        return status;
    bool self = !lpSubKey || !*lpSubKey;
    if (self && parent.predefined && !tree)
        return ERROR_ACCESS_DENIED;
    // Taken before the checks below, so the list of sub-keys that decides whether the key may go
    // is made under the same lock as the removal.
    HiveLock lock(parent.hive);
    if (lock.status() != ERROR_SUCCESS)
        return lock.status();
    // The parent may have been deleted, or deleted and created again, while this call waited for
    // the lock. Without the check the path could name a different key.
    if ((status = CheckAlive(parent)) != ERROR_SUCCESS)
        return status;
    std::string folder = KeyFolder(parent.hive, full);
    FolderId id;
    if (!StatKeyFolder(folder, id))
        return ERROR_FILE_NOT_FOUND;
    std::vector<SubKeyEntry> subKeys;
    if ((status = ListSubKeys(folder, subKeys)) != ERROR_SUCCESS)
        return status;
    // Stops at the first sub-key that cannot be removed; those before it stay removed and the
    // key's values are still there. Only when all are gone is the key file replaced by one without
    // values.
    if (tree && self) {
        // The key itself stays, emptied.
        for (const auto& sub : subKeys)
            if ((status = RemoveKeyFolder(sub.folder)) != ERROR_SUCCESS)
                return status;
        KeyFile key;
        key.name = full.empty() ? std::string() : full.back();
        return WriteKey(folder, key, false);
    }
    // Reached, for example, through a handle opened on HKEY_LOCAL_MACHINE with an empty sub-key:
    // it is no longer predefined, so the test at the top let it pass, but its path is still the
    // root.
    if (full.empty())
        return ERROR_ACCESS_DENIED; // a hive root
    if (!tree && !subKeys.empty())
        return ERROR_ACCESS_DENIED;
    return RemoveKeyFolder(folder);
}

} // namespace

// Checks the request, makes sure there is a folder to watch, and hands over to WatchKeyFolder.
// When this returns an error from its own checks, `callback` has not been armed and will not run.
LONG WatchKey(HKEY key, bool subtree, DWORD filter, ChangeCallback callback)
{
    // At least one of the four low bits must be set, because they name the kinds of change. Other
    // bits that the legal mask admits are accepted here but masked off before the watch is armed.
    if ((filter & ~static_cast<DWORD>(REG_LEGAL_CHANGE_FILTER)) != 0 || (filter & 0xF) == 0)
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG status = ResolveLive(key, ref, KEY_NOTIFY);
    if (status != ERROR_SUCCESS)
        return status;
    FolderId id;
    if (ref.predefined && !StatKeyFolder(ref.folder, id)) {
        // A root that holds nothing yet still gets a folder to watch.
        HiveLock lock(ref.hive);
        bool created = false;
        if ((status = lock.status()) != ERROR_SUCCESS
            || (status = CreateKeyPath(ref.hive, ref.parts, created)) != ERROR_SUCCESS)
            return status;
    }
    // The hive lock has been released by now, as it lives only in the block above.
    return WatchKeyFolder(ref.owner, ref.folder, subtree, filter & 0xF, std::move(callback));
}

} // namespace platform::registry

using namespace platform::registry;

extern "C" {

// Opens the key, creating the missing path first if need be. The lock is taken only when the
// folder is absent, so opening an existing key does not wait for writers.
LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
    REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    (void)lpClass;
    (void)lpSecurityAttributes;
    // Null is refused here but an empty name is not; RegCreateKeyA turns null into the empty name
    // before it calls.
    if (!phkResult || Reserved != 0 || !lpSubKey)
        return ERROR_INVALID_PARAMETER;
    if (dwOptions
        & ~static_cast<DWORD>(
            REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK | REG_OPTION_DONT_VIRTUALIZE))
        return ERROR_INVALID_PARAMETER;
    KeyRef parent;
    LONG status = Resolve(hKey, parent);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<std::string> full;
    if ((status = TargetPath(parent, lpSubKey, samDesired, full)) != ERROR_SUCCESS)
        return status;
    if ((status = CheckAlive(parent)) != ERROR_SUCCESS)
        return status;
    FolderId id;
    // Stays false when the key was there already, which makes the disposition
    // REG_OPENED_EXISTING_KEY.
    bool created = false;
    if (!StatKeyFolder(KeyFolder(parent.hive, full), id)) {
        // A key opened for reading only cannot grow subkeys. Unlike Windows,
        // which wants KEY_CREATE_SUB_KEY, a key opened to set values may: the
        // settings tree saves its child nodes through such a key.
        if (!(parent.access & (KEY_CREATE_SUB_KEY | KEY_SET_VALUE)))
            return ERROR_ACCESS_DENIED;
        HiveLock lock(parent.hive);
        if ((status = lock.status()) != ERROR_SUCCESS)
            return status;
        // The parent may have gone while we waited for the lock; creating the
        // path again from the root would bring a deleted key back.
        if ((status = CheckAlive(parent)) != ERROR_SUCCESS)
            return status;
        if ((status = CreateKeyPath(parent.hive, full, created)) != ERROR_SUCCESS)
            return status;
    }
    // Runs after the lock is released, so another process may delete the new key in between; the
    // call then fails with ERROR_FILE_NOT_FOUND and leaves the disposition unset.
    if ((status = MakeHandle(parent.hive, std::move(full), samDesired, phkResult)) != ERROR_SUCCESS)
        return status;
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    return RegCreateKeyExA(hKey, lpSubKey ? lpSubKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED,
        nullptr, phkResult, nullptr);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    if (ulOptions & ~static_cast<DWORD>(REG_OPTION_OPEN_LINK))
        return ERROR_INVALID_PARAMETER;
    return OpenKey(hKey, lpSubKey, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    return OpenKey(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    // Resolve and not ResolveLive, so that deleting a key does not make its handles impossible to
    // close. Closing a predefined root succeeds and does nothing.
    KeyRef ref;
    LONG status = Resolve(hKey, ref);
    if (status != ERROR_SUCCESS || ref.predefined)
        return status;
    return platform::kernel::RemoveHandle(reinterpret_cast<HANDLE>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegFlushKey(HKEY hKey)
{
    // Every change is already on the disk when its call returns.
    KeyRef ref;
    return ResolveLive(hKey, ref, 0);
}

LSTATUS WINAPI RegQueryValueExA(
    HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG status = ResolveLive(hKey, ref, KEY_QUERY_VALUE);
    if (status != ERROR_SUCCESS)
        return status;
    std::shared_ptr<const KeyFile> key;
    if ((status = ReadRefKey(ref, key)) != ERROR_SUCCESS)
        return status;
    // Points into the parse that `key` holds, so it is valid only as long as `key` is.
    const StoredValue* v = FindValue(*key, ValueName(lpValueName));
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    // Written before the data are copied, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (lpType)
        *lpType = v->type;
    return CopyData(*v, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExA(
    HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    (void)Reserved;
    // Null data with a size of 0 are allowed and store an empty value; the vector built below is
    // then empty too.
    if (!lpData && cbData != 0)
        return ERROR_NOACCESS;
    std::string name = ValueName(lpValueName);
    if (name.size() > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG status = ResolveLive(hKey, ref, KEY_SET_VALUE);
    // No key file holds data larger than itself: such data are not copied.
    if (status == ERROR_SUCCESS && cbData > kMaxKeyFileSize)
        status = ERROR_NOT_ENOUGH_QUOTA;
    if (status != ERROR_SUCCESS)
        return status;
    // Copied before the lock is taken, so the caller's memory is not read while other writers
    // wait.
    std::vector<BYTE> data(lpData, lpData + cbData);
    const bool run = ref.hive == Hive::CurrentUser && IsRunKey(ref.parts);
    std::string text;
    // The text ends at the first zero byte, so "app\0" gives "app". For other types it stays
    // empty, which is also what RegDeleteValueA passes for a value that is gone.
    if (run && (dwType == REG_SZ || dwType == REG_EXPAND_SZ))
        for (BYTE b : data) {
            if (!b)
                break;
            text += char(b);
        }
    status = ModifyKey(ref, [&](KeyFile& key) {
        // Overwriting keeps the name as it was first stored and does not count against the limit;
        // only a new value can meet ERROR_NOT_ENOUGH_QUOTA, and then nothing is written.
        if (StoredValue* v = FindValue(key, name)) {
            v->type = dwType;
            v->data = std::move(data);
        } else {
            if (key.values.size() >= kMaxValuesPerKey)
                return ERROR_NOT_ENOUGH_QUOTA;
            key.values.push_back(StoredValue { name, dwType, std::move(data) });
        }
        return ERROR_SUCCESS;
    });
    // The desktop starts the user's Run values at log-in.
    if (status == ERROR_SUCCESS && run)
        MirrorRunValue(name, text);
    return status;
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    KeyRef ref;
    LONG status = ResolveLive(hKey, ref, KEY_SET_VALUE);
    if (status != ERROR_SUCCESS)
        return status;
    std::string name = ValueName(lpValueName);
    // Nothing to delete is not worth taking the lock, nor replacing a damaged file.
    std::shared_ptr<const KeyFile> key;
    if ((status = ReadRefKey(ref, key)) != ERROR_SUCCESS)
        return status;
    if (!FindValue(*key, name))
        return ERROR_FILE_NOT_FOUND;
    // Looks the value up again, because another process may have removed it between the read above
    // and the lock. The mirror below is then left alone as well.
    status = ModifyKey(ref, [&](KeyFile& current) {
        auto it = std::find_if(current.values.begin(), current.values.end(),
            [&](const StoredValue& v) { return NamesEqual(v.name, name); });
        if (it == current.values.end())
            return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        current.values.erase(it);
        return static_cast<LONG>(ERROR_SUCCESS);
    });
    if (status == ERROR_SUCCESS && ref.hive == Hive::CurrentUser && IsRunKey(ref.parts))
        MirrorRunValue(name, std::string());
    return status;
}

LSTATUS WINAPI RegGetValueA(
    HKEY hkey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData, LPDWORD pcbData)
{
    DWORD allowed = dwFlags & RRF_RT_ANY;
    // RRF_RT_REG_EXPAND_SZ needs RRF_NOEXPAND beside it, since an expanded value turns into REG_SZ
    // and could not match. RRF_RT_ANY includes that bit and is exempt.
    if (!allowed || (pvData && !pcbData)
        || ((dwFlags & RRF_RT_REG_EXPAND_SZ) && !(dwFlags & RRF_NOEXPAND) && allowed != RRF_RT_ANY)
        || (dwFlags & (RRF_SUBKEY_WOW6464KEY | RRF_SUBKEY_WOW6432KEY))
            == (RRF_SUBKEY_WOW6464KEY | RRF_SUBKEY_WOW6432KEY))
        return ERROR_INVALID_PARAMETER;
    // Saved now because CopyData overwrites *pcbData with the size needed. If a 4-byte buffer
    // meets a 20-byte value, `fail` must clear 4 bytes, not 20.
    DWORD room = pcbData ? *pcbData : 0;
    auto fail = [&](LONG status) {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData && room)
            std::memset(pvData, 0, room);
        return status;
    };
    KeyRef ref;
    LONG status;
    HKEY opened = nullptr;
    // A sub-key is opened as a temporary handle that takes the place of `hkey`. An empty name
    // means the key itself, and the view flags then have no effect.
    if (lpSubKey && *lpSubKey) {
        REGSAM view = (dwFlags & RRF_SUBKEY_WOW6432KEY) ? KEY_WOW64_32KEY
            : (dwFlags & RRF_SUBKEY_WOW6464KEY)         ? KEY_WOW64_64KEY
                                                        : 0;
        if ((status = OpenKey(hkey, lpSubKey, KEY_QUERY_VALUE | view, &opened)) != ERROR_SUCCESS)
            return fail(status);
        hkey = opened;
    }
    status = ResolveLive(hkey, ref, KEY_QUERY_VALUE);
    std::shared_ptr<const KeyFile> key;
    if (status == ERROR_SUCCESS)
        status = ReadRefKey(ref, key);
    // Closed before the status is looked at, so no path leaks it. The parse stays usable because
    // `key` shares ownership of it.
    if (opened)
        RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        return fail(status);
    const StoredValue* found = FindValue(*key, ValueName(lpValue));
    if (!found)
        return fail(ERROR_FILE_NOT_FOUND);
    // A copy, since expansion and added terminators must not reach the parse shared with other
    // readers.
    StoredValue v = *found;
    if (v.type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
        // %NAME% is replaced by the environment variable; unknown names stay.
        // A short text naming a long variable many times expands many times
        // over: the expansion holds no more than a key file may.
        std::string text(v.data.begin(), v.data.end());
        text = text.substr(0, text.find('\0'));
        std::string out;
        // In "100%%PATH%" the first two percent signs enclose an empty name, which has no
        // variable, so one is copied and the scan moves on by one; the second then pairs with the
        // last and PATH is replaced. What a variable holds is not scanned again.
        for (size_t i = 0; i < text.size();) {
            size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
            const char* env = end != std::string::npos ? std::getenv(text.substr(i + 1, end - i - 1).c_str()) : nullptr;
            if (env) {
                out += env;
                i = end + 1;
            } else {
                out += text[i++];
            }
            if (out.size() >= kMaxKeyFileSize)
                return fail(ERROR_NOT_ENOUGH_QUOTA);
        }
        // Done before the type check, so RRF_RT_REG_SZ admits an expanded value. The text carries
        // no terminator at this point; the string step further down adds it.
        v.type = REG_SZ;
        v.data.assign(out.begin(), out.end());
    }
    // A type without an entry here, such as REG_LINK, passes only with RRF_RT_ANY.
    static const struct {
        DWORD type, flag;
    } kinds[] = { { REG_NONE, RRF_RT_REG_NONE }, { REG_SZ, RRF_RT_REG_SZ }, { REG_EXPAND_SZ, RRF_RT_REG_EXPAND_SZ },
        { REG_BINARY, RRF_RT_REG_BINARY }, { REG_DWORD, RRF_RT_REG_DWORD }, { REG_MULTI_SZ, RRF_RT_REG_MULTI_SZ },
        { REG_QWORD, RRF_RT_REG_QWORD } };
    bool typeOk = allowed == RRF_RT_ANY;
    for (const auto& k : kinds)
        if (k.type == v.type && (allowed & k.flag))
            typeOk = true;
    // RRF_RT_DWORD and RRF_RT_QWORD admit REG_BINARY of exactly that size;
    // RRF_RT_REG_BINARY alone admits any.
    const DWORD numeric = RRF_RT_REG_DWORD | RRF_RT_REG_QWORD;
    // With RRF_RT_DWORD, 4 bytes of REG_BINARY pass and 8 do not. This replaces the table's
    // answer, which had admitted REG_BINARY of any size.
    if (v.type == REG_BINARY && allowed != RRF_RT_ANY && (allowed & RRF_RT_REG_BINARY) && (allowed & numeric))
        typeOk = ((allowed & RRF_RT_REG_DWORD) && v.data.size() == 4)
            || ((allowed & RRF_RT_REG_QWORD) && v.data.size() == 8);
    if (!typeOk)
        return fail(ERROR_UNSUPPORTED_TYPE);
    if (IsStringType(v.type)) {
        // Strings always come back terminated, and the size counts it.
        if (v.data.empty() || v.data.back() != 0)
            v.data.push_back(0);
        // A list needs two zeros at its end, one for the last string and one for the list. The
        // bytes "a\0" become "a\0\0" with size 3, and an empty value becomes two zeros.
        if (v.type == REG_MULTI_SZ && (v.data.size() < 2 || v.data[v.data.size() - 2] != 0))
            v.data.push_back(0);
    }
    if (pdwType)
        *pdwType = v.type;
    status = CopyData(v, static_cast<LPBYTE>(pvData), pcbData);
    return status == ERROR_SUCCESS ? status : fail(status);
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, 0, false);
}

LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved)
{
    if (!lpSubKey || Reserved != 0)
        return ERROR_INVALID_PARAMETER;
    // Only the view bits are kept; the other rights in `samDesired` play no part in the deletion.
    return DeleteKey(hKey, lpSubKey, samDesired & kViewFlags, false);
}

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    // No null check here: a null name asks for the key itself to be emptied.
    return DeleteKey(hKey, lpSubKey, 0, true);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
    LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG status = ResolveLive(hKey, ref, KEY_ENUMERATE_SUB_KEYS);
    if (status != ERROR_SUCCESS)
        return status;
    std::shared_ptr<const std::vector<SubKeyEntry>> subKeys;
    if ((status = SubKeysToEnumerate(hKey, ref, dwIndex, subKeys)) != ERROR_SUCCESS)
        return status;
    // Besides ending the loop, this gives the handle's copy back, so a key left open after an
    // enumeration does not hold the list in memory.
    if (dwIndex >= subKeys->size()) {
        EndEnumeration(hKey, ref, false);
        return ERROR_NO_MORE_ITEMS;
    }
    const SubKeyEntry& entry = (*subKeys)[dwIndex];
    const std::string name = SpelledName(entry);
    // The size passed in counts the terminator and the size returned does not: "Fonts" needs 6 and
    // reports 5. When the buffer is short, *lpcchName keeps the caller's value.
    if (name.size() + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    // Classes are not stored, so the answer is the empty string, which still needs room for its
    // terminator.
    if (lpClass) {
        if (*lpcchClass < 1)
            return ERROR_MORE_DATA;
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = KeyLastWriteTime(entry.folder);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName)
{
    // The length is written back to this function's own parameter and lost; the caller finds the
    // end of the name by its terminator.
    return RegEnumKeyExA(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
    LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG status = ResolveLive(hKey, ref, KEY_QUERY_VALUE);
    if (status != ERROR_SUCCESS)
        return status;
    std::shared_ptr<const KeyFile> key;
    if ((status = ValuesToEnumerate(hKey, ref, dwIndex, key)) != ERROR_SUCCESS)
        return status;
    if (dwIndex >= key->values.size()) {
        EndEnumeration(hKey, ref, true);
        return ERROR_NO_MORE_ITEMS;
    }
    // Refers into the parse held by `key`, which outlives the handle's copy if another thread
    // replaces that meanwhile.
    const StoredValue& v = key->values[dwIndex];
    if (v.name.size() + 1 > *lpcchValueName)
        return ERROR_MORE_DATA;
    std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
    *lpcchValueName = static_cast<DWORD>(v.name.size());
    if (lpType)
        *lpType = v.type;
    // The name and type are already written here, so with ERROR_MORE_DATA for the data they are
    // valid all the same.
    return CopyData(v, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
    LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
    LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    if (lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG status = ResolveLive(hKey, ref, KEY_QUERY_VALUE);
    if (status != ERROR_SUCCESS)
        return status;
    std::shared_ptr<const KeyFile> key;
    if ((status = ReadRefKey(ref, key)) != ERROR_SUCCESS)
        return status;
    // Listing a key of many sub-keys costs a read of its folder: only when asked.
    std::vector<SubKeyEntry> subKeys;
    if (lpcSubKeys || lpcbMaxSubKeyLen) {
        status = ListSubKeys(ref.folder, subKeys);
        // A root without a folder yet has no sub-keys, which is an answer and no error; for an
        // opened key the same status means that it was deleted.
        if (status == ERROR_KEY_DELETED && ref.predefined)
            status = ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
    }
    if (lpClass) {
        if (*lpcchClass < 1)
            return ERROR_MORE_DATA;
        lpClass[0] = 0;
    }
    if (lpcchClass)
        *lpcchClass = 0;
    DWORD maxSubKey = 0, maxName = 0, maxData = 0;
    for (const auto& s : subKeys)
        maxSubKey = std::max(maxSubKey, static_cast<DWORD>(s.name.size()));
    // Name lengths leave out the terminator, so a buffer for RegEnumValueA must be one larger than
    // the maximum reported. A key without values reports 0 for both.
    for (const auto& v : key->values) {
        maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
        maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
    }
    if (lpcSubKeys)
        *lpcSubKeys = static_cast<DWORD>(subKeys.size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = maxSubKey;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = static_cast<DWORD>(key->values.size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = KeyLastWriteTime(ref.folder);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegNotifyChangeKeyValue(
    HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL fAsynchronous)
{
    if (fAsynchronous) {
        if (!hEvent)
            return ERROR_INVALID_PARAMETER;
        // Checked now because the callback runs later on the watcher's thread, where a bad handle
        // could no longer be reported to this caller.
        if (!platform::kernel::LookupHandle(hEvent))
            return ERROR_INVALID_HANDLE;
        return WatchKey(hKey, bWatchSubtree != FALSE, dwNotifyFilter, [hEvent] { SetEvent(hEvent); });
    }
    // Synchronous: wait here for the change.
    struct Waiter {
        std::mutex lock;
        std::condition_variable changed;
        // Set under the lock and tested by the wait, so a change that comes before the wait begins
        // is not missed and a spurious wake-up does not end it.
        bool done = false;
    };
    // Shared with the callback, so the lock and the condition stay alive until both this thread
    // and the watcher have finished with them.
    auto waiter = std::make_shared<Waiter>();
    LONG status = WatchKey(hKey, bWatchSubtree != FALSE, dwNotifyFilter, [waiter] {
        std::lock_guard<std::mutex> guard(waiter->lock);
        waiter->done = true;
        waiter->changed.notify_all();
    });
    if (status != ERROR_SUCCESS)
        return status;
    std::unique_lock<std::mutex> guard(waiter->lock);
    // Waits without a time limit. Deleting the key also ends the wait, as does closing its handle
    // from another thread, because both run the callback.
    waiter->changed.wait(guard, [&] { return waiter->done; });
    return ERROR_SUCCESS;
}

} // extern "C"
