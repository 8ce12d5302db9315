// Modules: the running program, the built-in system DLLs (whose exports are
// functions of this platform) and Linux libraries standing in for DLLs that
// Linux has under another name (bass.dll -> libbass.so).
#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/handles.h"
#include "kernel/modules_exports.h"
#include "kernel/modules_internal.h"
#include "kernel/paths.h"

extern "C" {
// Defined by the assembly that the resource compiler writes for a program;
// absent (null) in programs without a resource script.
extern const platform::kernel::ResourceTable aerolume_resource_table __attribute__((weak));
}

namespace platform::kernel {
namespace {

constexpr uint32_t kModuleMagic = 0x4D4F444Cu; // "MODL"

// One module of any kind; the address of this object is what callers hold as their HMODULE. Only
// native modules use library, path and references. Only resource modules fill table, since the
// program's table comes from ProgramResourceTable.
struct Module {
    enum Kind { Program, Builtin, Native, Resources };
    uint32_t magic = kModuleMagic;
    Kind kind = Program;
    std::string name; // lower case, without ".dll", for built-in and native modules
    void* library = nullptr; // dlopen handle
    std::string path; // of a native module
    const ResourceTable* table = nullptr;
    // Starts at 1 for the load that opened the library. Load adds one for each repeat and
    // FreeLibrary takes one away; the count of the program and of built-in modules is never
    // changed.
    int references = 1;
};

// All modules of the process. The lock guards the native map, the live set and the reference
// counts; the program and the built-in entries are set up once and then stay.
struct Registry {
    std::mutex lock;
    Module program;
    std::map<std::string, std::unique_ptr<Module>> builtin;
    std::map<std::string, Module*> native; // by lower-case base name
    // The address of every module a handle may name. It must change together with the owning
    // entry, because Lookup trusts a pointer only when it is in here.
    std::set<Module*> live;
};

Registry& Modules()
{
    static Registry* registry = [] {
        auto* r = new Registry; // never destroyed: modules are used during exit
        r->program.kind = Module::Program;
        r->live.insert(&r->program);
        for (size_t i = 0; i < kBuiltinModuleCount; ++i) {
            auto m = std::make_unique<Module>();
            m->kind = Module::Builtin;
            m->name = kBuiltinModules[i];
            // The raw pointer is recorded before the unique_ptr is moved into the map. The Module
            // itself stays where it is, so the address remains a valid handle.
            r->live.insert(m.get());
            r->builtin.emplace(m->name, std::move(m));
        }
        return r;
    }();
    return *registry;
}

// Caller holds the lock.
Module* Lookup(HMODULE handle)
{
    // The handle is compared as a plain address and not dereferenced, so a freed or made-up value
    // gives null instead of a read of bad memory. A null handle means the program.
    Registry& r = Modules();
    if (!handle)
        return &r.program;
    auto* m = reinterpret_cast<Module*>(handle);
    return r.live.count(m) ? m : nullptr;
}

// "C:\Windows\System32\DDRAW.DLL" -> "ddraw"; the folder is dropped.
std::string BaseModuleName(const std::string& fileName)
{
    std::string base = fileName;
    size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    base = LowerCase(base);
    // A name that is just ".dll" is kept whole. Only one ending is removed: "foo.dll." becomes
    // "foo.dll", and "game.exe" keeps its extension for IsProgramName to compare.
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0)
        base.resize(base.size() - 4);
    else if (!base.empty() && base.back() == '.')
        base.pop_back(); // "name." means "no extension"
    return base;
}

// The Linux folder a DLL's name gives, as every file call takes it: a drive
// names the root ("C:\x\bass.dll" is in "/x", never in a folder "C:" below
// the current one) and the names match without regard to case. Empty for a
// bare name.
std::string FolderOf(const std::string& fileName)
{
    const std::string path = ToLinuxPath(fileName.c_str());
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    // A file directly in the root has its slash at position 0, where cutting before the slash
    // would leave an empty string, and Load takes that to mean no folder was named.
    return slash == 0 ? std::string("/") : ResolveExisting(path.substr(0, slash));
}

// Accepts the program's file name with or without ".exe" on either side: for an executable "game",
// both "game" and "game.exe" match, and "game" also matches an executable "game.exe". Nothing
// matches when the path could not be read.
bool IsProgramName(const std::string& base)
{
    std::string exe = ExecutablePath();
    size_t slash = exe.find_last_of('/');
    std::string own = LowerCase(slash == std::string::npos ? exe : exe.substr(slash + 1));
    return !own.empty() && (base == own || base == own + ".exe" || base + ".exe" == own);
}

HMODULE ToHandle(Module* m)
{
    return reinterpret_cast<HMODULE>(m);
}

// Tries the built-in modules, then the program, then libraries already open, and only then dlopen.
// The first three match on the base name alone, so a second "bass.dll" from another folder yields
// the module already loaded. The lock is held throughout, so two threads cannot both register the
// same name.
HMODULE Load(const std::string& fileName)
{
    if (fileName.empty()) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string base = BaseModuleName(fileName);
    Registry& r = Modules();
    std::lock_guard<std::mutex> guard(r.lock);
    auto b = r.builtin.find(base);
    if (b != r.builtin.end())
        return ToHandle(b->second.get());
    if (IsProgramName(base))
        return ToHandle(&r.program);
    auto n = r.native.find(base);
    if (n != r.native.end()) {
        ++n->second->references;
        return ToHandle(n->second);
    }
    // A DLL that Linux has as a shared library: lib<name>.so, looked for in
    // the folder the caller named (when it named one) and then by the normal
    // library search. Only names made of ordinary characters are tried.
    bool plain = !base.empty() && std::all_of(base.begin(), base.end(), [](char c) {
        // isalnum needs a value in unsigned char range; a negative char would be undefined
        // behaviour.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
    void* library = nullptr;
    std::string opened;
    if (plain) {
        std::vector<std::string> candidates;
        std::string folder = FolderOf(fileName);
        // For base "bass" and folder "/x" the order is /x/libbass.so, libbass.so, /x/bass.so,
        // bass.so.
        for (const std::string& so : { "lib" + base + ".so", base + ".so" }) {
            if (!folder.empty())
                candidates.push_back(folder + "/" + so);
            candidates.push_back(so);
        }
        for (const auto& c : candidates) {
            // RTLD_NOW makes a library with unresolved functions fail here, where the next
            // candidate can be tried, instead of at its first call. RTLD_LOCAL keeps its symbols
            // from satisfying other libraries.
            library = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library) {
                opened = c;
                break;
            }
        }
    }
    if (!library) {
        SetLastErrorValue(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto* m = new Module;
    m->kind = Module::Native;
    m->name = base;
    m->library = library;
    struct link_map* map = nullptr;
    // A bare candidate such as "libbass.so" does not say where the loader found it, so the path
    // comes from the link map and the candidate is only the fallback.
    m->path = dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? map->l_name : opened;
    r.native[base] = m;
    r.live.insert(m);
    return ToHandle(m);
}

// Anything outside ASCII becomes '?', and a '?' in the base name fails Load's test for ordinary
// characters, so such a name ends as not found. Null gives an empty string.
std::string Narrow(LPCWSTR wide)
{
    std::string s;
    for (; wide && *wide; ++wide)
        s.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
    return s;
}

} // namespace

HMODULE ProgramModule()
{
    Registry& r = Modules();
    return ToHandle(&r.program);
}

const ResourceTable* ProgramResourceTable()
{
    // The symbol is weak, so its address is null when no resource script was linked. The magic is
    // read only after that test.
    const ResourceTable* table = &aerolume_resource_table;
    if (table && table->magic != kResourceTableMagic)
        return nullptr;
    return table;
}

// A null handle stands for the program. Built-in and native modules succeed with a null table.
bool ResourceTableOf(HMODULE module, const ResourceTable** table)
{
    Registry& r = Modules();
    std::lock_guard<std::mutex> guard(r.lock);
    Module* m = Lookup(module);
    if (!m) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return false;
    }
    *table = m->kind == Module::Program ? ProgramResourceTable() : m->table;
    return true;
}

HMODULE RegisterResourceModule(const ResourceTable* table)
{
    Registry& r = Modules();
    std::lock_guard<std::mutex> guard(r.lock);
    auto* m = new Module;
    m->kind = Module::Resources;
    m->table = table;
    r.live.insert(m);
    return ToHandle(m);
}

void UnregisterResourceModule(HMODULE module)
{
    Registry& r = Modules();
    std::lock_guard<std::mutex> guard(r.lock);
    auto* m = reinterpret_cast<Module*>(module);
    // Membership is tested first because the pointer may be stale; m->kind may be read only once
    // it is known to be live. Handles of other kinds are left alone.
    if (r.live.count(m) && m->kind == Module::Resources) {
        r.live.erase(m);
        delete m;
    }
}

bool IsKnownResourceEntry(const ResourceEntry* entry)
{
    // Inside a table and on an entry's start: a value between entries is refused.
    auto inside = [entry](const ResourceTable* t) {
        if (!t || !t->entries)
            return false;
        // Compared as integers because the pointer may belong to no table at all. With 3 entries
        // of size S, only begin, begin + S and begin + 2S pass.
        auto at = reinterpret_cast<uintptr_t>(entry);
        auto begin = reinterpret_cast<uintptr_t>(t->entries);
        return at >= begin && at < begin + t->count * sizeof(ResourceEntry)
            && (at - begin) % sizeof(ResourceEntry) == 0;
    };
    if (inside(ProgramResourceTable()))
        return true;
    Registry& r = Modules();
    std::lock_guard<std::mutex> guard(r.lock);
    for (Module* m : r.live)
        if (m->kind == Module::Resources && inside(m->table))
            return true;
    return false;
}

std::string ExecutablePath()
{
    static const std::string path = [] {
        // readlink writes no terminator, so the returned length cuts the buffer. The result, even
        // an empty one after a failure, is kept for the life of the process.
        std::string buf(4096, '\0');
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        return n > 0 ? buf.substr(0, static_cast<size_t>(n)) : std::string();
    }();
    return path;
}

// "/opt/game/app" gives "/opt/game", "/app" gives "/", and an unknown path gives the current
// folder.
std::string InstallFolder()
{
    std::string exe = ExecutablePath();
    size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

} // namespace platform::kernel

using namespace platform::kernel;

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(lpLibFileName);
}

extern "C" HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(Narrow(lpLibFileName));
}

// The file handle must be null, and the flags are ignored: the load runs just as LoadLibraryA does
// it, including its check for a null name.
extern "C" HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD)
{
    if (hFile) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(lpLibFileName);
}

extern "C" HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD)
{
    if (hFile) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryW(lpLibFileName);
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    Registry& r = Modules();
    void* library = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Lookup would take null as the program, but freeing a null handle has to fail, so it is
        // caught before.
        Module* m = hLibModule ? Lookup(hLibModule) : nullptr;
        if (!m) {
            SetLastErrorValue(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The kind is tested first, so only native modules are counted down. After two loads the
        // first call leaves 1 and returns here; the second reaches 0 and unloads.
        if (m->kind != Module::Native || --m->references > 0)
            return TRUE;
        // Copied out because the module is deleted below. dlclose then runs without the lock, so a
        // library's exit code may call these functions without blocking on a lock its own thread
        // holds.
        library = m->library;
        r.native.erase(m->name);
        r.live.erase(m);
        delete m;
    }
    dlclose(library);
    return TRUE;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (!lpProcName) {
        SetLastErrorValue(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    Registry& r = Modules();
    std::lock_guard<std::mutex> guard(r.lock);
    Module* m = hModule ? Lookup(hModule) : &r.program;
    if (!m) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A value below 65536 is an ordinal, not a pointer, and must never reach strcmp or dlsym.
    // Ordinal 102 on "dwmapi" finds DwmEnableComposition.
    bool byOrdinal = IS_INTRESOURCE(lpProcName);
    uint16_t ordinal = static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(lpProcName));
    if (m->kind == Module::Builtin) {
        for (size_t i = 0; i < kBuiltinExportCount; ++i) {
            const BuiltinExport& e = kBuiltinExports[i];
            if (m->name != e.module || !e.function)
                continue;
            // Ordinal 0 in the table means exported by name only, so a request for ordinal 0
            // matches nothing.
            if (byOrdinal ? (e.ordinal != 0 && e.ordinal == ordinal) : std::strcmp(e.name, lpProcName) == 0)
                return reinterpret_cast<FARPROC>(e.function);
        }
    } else if (m->kind == Module::Native && !byOrdinal) {
        // Linux libraries have no ordinals, so native modules are searched by name only. The
        // program and resource modules have no branch here and report every name as missing.
        if (void* f = dlsym(m->library, lpProcName))
            return reinterpret_cast<FARPROC>(f);
    }
    SetLastErrorValue(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// Finds a module without loading it and without adding a reference, so the handle lasts only as
// long as the loads made by others.
extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    Registry& r = Modules();
    if (!lpModuleName)
        return ToHandle(&r.program);
    std::string base = BaseModuleName(lpModuleName);
    std::lock_guard<std::mutex> guard(r.lock);
    auto b = r.builtin.find(base);
    if (b != r.builtin.end())
        return ToHandle(b->second.get());
    auto n = r.native.find(base);
    if (n != r.native.end())
        return ToHandle(n->second);
    if (IsProgramName(base))
        return ToHandle(&r.program);
    SetLastErrorValue(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (!lpModuleName)
        return GetModuleHandleA(nullptr);
    return GetModuleHandleA(Narrow(lpModuleName).c_str());
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    // The path is copied while the lock is held, since another thread may free a native module
    // right after. A built-in module has no file of its own; its path is composed from the install
    // folder, as in "/opt/game/ddraw.dll" before conversion.
    std::string path;
    {
        Registry& r = Modules();
        std::lock_guard<std::mutex> guard(r.lock);
        Module* m = Lookup(hModule);
        if (!m || m->kind == Module::Resources) {
            SetLastErrorValue(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        if (m->kind == Module::Program)
            path = ExecutablePath();
        else if (m->kind == Module::Builtin)
            path = InstallFolder() + "/" + m->name + ".dll";
        else
            path = m->path;
    }
    path = ToWindowsPath(path);
    // Turning away a zero size here also keeps nSize - 1 below from wrapping around.
    if (!lpFilename || nSize == 0) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Too small a buffer gets the truncated name, terminated, and nSize back.
    if (path.size() >= nSize) {
        // The terminator needs a byte too: a path of 10 characters with nSize 10 is cut to 9 and
        // returns 10, while nSize 11 takes it whole and also returns 10. The last error tells the
        // two apart.
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastErrorValue(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
