// A preload library (LD_PRELOAD) that logs the native code a software
// rasteriser builds with LLVM: llvmpipe compiles a new variant of a shader
// whenever a draw meets a state combination it has not seen, with LLVM on
// the drawing thread, and such a compile in the middle of the show is a long
// frame. It stands between the driver and LLVM's C API at the calls each
// compile makes:
//   LLVMRunPasses, LLVMRunPassManager  the module's optimisation, once per
//                                      compiled module ("passes", "legacy")
//   LLVMGetPointerToGlobal             a compiled function's address; the
//                                      first one of a module generates its
//                                      machine code ("code")
// and appends one line per call to the file AEROLUME_LLVM_COMPILE_LOG names:
//   <steady clock at the call, ns> <microseconds in LLVM> <what> <name>
// (the steady clock is the one the platform's frame clock writes; the name
// is the module's for an optimisation, the function's for machine code: the
// driver names them after the variant, "fs3_variant1", "setup_variant_2",
// "draw_llvm_vs_variant0", so a new variant of a known shader shows). With
// AEROLUME_LLVM_COMPILE_BACKTRACE=1 each optimisation line is followed by
// the calling thread's stack, one frame a line, each starting with a tab:
//   \t#<n> <function>+0x<offset> (<file>)
// named from the file's own symbol table, so saver_player's functions are
// named though it exports none.
//
// Nothing is logged without AEROLUME_LLVM_COMPILE_LOG; every call goes on
// to LLVM unchanged.
#include "ElfFunctionNames.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// LLVM's C API, as much of it as is passed through here (opaque handles).
extern "C" {
struct LLVMOpaqueModule;
struct LLVMOpaquePassManager;
struct LLVMOpaqueTargetMachine;
struct LLVMOpaquePassBuilderOptions;
struct LLVMOpaqueError;
struct LLVMOpaqueExecutionEngine;
struct LLVMOpaqueValue;
using RunPassesFn
    = LLVMOpaqueError* (*)(LLVMOpaqueModule*, const char*, LLVMOpaqueTargetMachine*, LLVMOpaquePassBuilderOptions*);
using RunPassManagerFn = int (*)(LLVMOpaquePassManager*, LLVMOpaqueModule*);
using GetPointerToGlobalFn = void* (*)(LLVMOpaqueExecutionEngine*, LLVMOpaqueValue*);
using GetValueNameFn = const char* (*)(LLVMOpaqueValue*);
struct LLVMOpaqueContext;
using ModuleCreateFn = LLVMOpaqueModule* (*)(const char*, LLVMOpaqueContext*);
using PrintModuleFn = char* (*)(LLVMOpaqueModule*);
using DisposeMessageFn = void (*)(char*);
}

namespace {

long long SteadyNs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The driver loads LLVM privately (dlopen of the driver, LLVM its
// dependency), out of reach of RTLD_NEXT: the real entry is looked up in the
// loaded libLLVM itself.
void* RealEntry(const char* name)
{
    struct Found {
        std::string path;
    } found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/libLLVM")) {
                static_cast<Found*>(data)->path = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &found);
    if (!found.path.empty())
        if (void* llvm = dlopen(found.path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            void* entry = dlsym(llvm, name);
            dlclose(llvm);
            if (entry)
                return entry;
        }
    return dlsym(RTLD_NEXT, name);
}

class CompileLog {
public:
    CompileLog()
    {
        const char* path = std::getenv("AEROLUME_LLVM_COMPILE_LOG");
        if (path && *path)
            file_ = std::fopen(path, "a");
        const char* backtrace = std::getenv("AEROLUME_LLVM_COMPILE_BACKTRACE");
        backtraces_ = backtrace && std::strcmp(backtrace, "1") == 0;
    }
    ~CompileLog()
    {
        if (file_)
            std::fclose(file_);
    }

    void Call(long long start, long long end, const char* what, const char* name, bool withStack)
    {
        if (!file_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(file_, "%lld %lld %s %s\n", start, (end - start) / 1000, what, name && *name ? name : "?");
        if (withStack && backtraces_)
            WriteStack();
        std::fflush(file_);
    }

private:
    void WriteStack()
    {
        void* frames[64];
        const int n = backtrace(frames, 64);
        // Frame 0 is this function, 1 Call, 2 the entry standing in for LLVM.
        for (int i = 3; i < n; ++i) {
            // A return address: the call is the instruction before it.
            const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]) - 1;
            Dl_info info {};
            link_map* map = nullptr;
            if (!dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)
                || !map) {
                std::fprintf(file_, "\t#%d 0x%lx\n", i - 3, static_cast<unsigned long>(address));
                continue;
            }
            // The program itself has an empty name in the link map.
            const std::string file = map->l_name && *map->l_name ? map->l_name : "/proc/self/exe";
            const uint64_t relative = address - map->l_addr;
            uint64_t offset = 0;
            const char* name = Names(file).Find(relative, &offset);
            if (!name && info.dli_sname) {
                name = info.dli_sname;
                offset = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
            }
            int status = -1;
            char* demangled = name ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
            std::fprintf(file_, "\t#%d %s+0x%lx (%s)\n", i - 3,
                demangled  ? demangled
                    : name ? name
                           : "?",
                static_cast<unsigned long>(name ? offset : relative), file.c_str());
            std::free(demangled);
        }
    }

    const compilelog::ElfFunctionNames& Names(const std::string& file)
    {
        auto& names = names_[file];
        if (!names)
            names = std::make_unique<compilelog::ElfFunctionNames>(file.c_str());
        return *names;
    }

    std::FILE* file_ = nullptr;
    bool backtraces_ = false;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<compilelog::ElfFunctionNames>> names_;
};

// The name of the module the thread made last: the driver names each
// variant's module after what it compiles ("fs3_variant1", "setup_variant_2",
// "draw_llvm_vs_variant0").
thread_local std::string moduleName;
thread_local bool moduleWritten = false;

// With AEROLUME_LLVM_COMPILE_IR naming a folder, the IR of each module as
// the driver built it, before any optimisation, goes there as
// <n>-<module name>.ll: two variants of one shader compared show which
// state the driver built the second one for.
void WriteModule(LLVMOpaqueModule* module)
{
    static const char* folder = std::getenv("AEROLUME_LLVM_COMPILE_IR");
    if (!folder || !*folder || !module)
        return;
    static const auto print = reinterpret_cast<PrintModuleFn>(RealEntry("LLVMPrintModuleToString"));
    static const auto dispose = reinterpret_cast<DisposeMessageFn>(RealEntry("LLVMDisposeMessage"));
    static std::mutex mutex;
    static unsigned count = 0;
    // The driver runs two optimisations on a module: the first sees it as built.
    if (moduleWritten || !print)
        return;
    moduleWritten = true;
    std::lock_guard<std::mutex> lock(mutex);
    char* text = print(module);
    if (!text)
        return;
    const std::string path = std::string(folder) + "/" + std::to_string(count++) + "-" + moduleName + ".ll";
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text, f);
        std::fclose(f);
    }
    if (dispose)
        dispose(text);
}

CompileLog& Log()
{
    static CompileLog log;
    return log;
}

// Made when the library is loaded, so that the log file exists (empty) in a
// run without a single compile.
[[gnu::constructor]] void OpenLog()
{
    Log();
}

} // namespace

extern "C" {

[[gnu::visibility("default")]] LLVMOpaqueError* LLVMRunPasses(LLVMOpaqueModule* module, const char* passes,
    LLVMOpaqueTargetMachine* machine, LLVMOpaquePassBuilderOptions* options)
{
    static const auto real = reinterpret_cast<RunPassesFn>(RealEntry("LLVMRunPasses"));
    WriteModule(module);
    const long long start = SteadyNs();
    LLVMOpaqueError* result = real(module, passes, machine, options);
    Log().Call(start, SteadyNs(), "passes", moduleName.c_str(), true);
    return result;
}

[[gnu::visibility("default")]] int LLVMRunPassManager(LLVMOpaquePassManager* manager, LLVMOpaqueModule* module)
{
    static const auto real = reinterpret_cast<RunPassManagerFn>(RealEntry("LLVMRunPassManager"));
    const long long start = SteadyNs();
    const int result = real(manager, module);
    Log().Call(start, SteadyNs(), "legacy", moduleName.c_str(), true);
    return result;
}

[[gnu::visibility("default")]] void* LLVMGetPointerToGlobal(LLVMOpaqueExecutionEngine* engine, LLVMOpaqueValue* global)
{
    static const auto real = reinterpret_cast<GetPointerToGlobalFn>(RealEntry("LLVMGetPointerToGlobal"));
    const long long start = SteadyNs();
    void* result = real(engine, global);
    const long long end = SteadyNs();
    static const auto valueName = reinterpret_cast<GetValueNameFn>(RealEntry("LLVMGetValueName"));
    Log().Call(start, end, "code", valueName && global ? valueName(global) : nullptr, false);
    return result;
}

[[gnu::visibility("default")]] LLVMOpaqueModule* LLVMModuleCreateWithNameInContext(
    const char* name, LLVMOpaqueContext* context)
{
    static const auto real = reinterpret_cast<ModuleCreateFn>(RealEntry("LLVMModuleCreateWithNameInContext"));
    moduleName = name ? name : "";
    moduleWritten = false;
    return real(name, context);
}

} // extern "C"
