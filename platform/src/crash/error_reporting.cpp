// Registered restart and report files, and what a fatal fault does with them.
//
// A registration builds a new immutable plan (paths, the restart's argument
// vector, the spawn attributes) and publishes it with one atomic store; the
// signal handler only reads the published plan. Replaced plans are kept
// alive, since a fault on another thread may still be reading one.
#include "crash/error_reporting.h"

#include "crash/crash_report.h"
#include "kernel/cmdline.h"
#include "kernel/handles.h"
#include "kernel/paths.h"

#include <shlobj.h>
#include <werapi.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace platform::crash {

namespace {

struct Plan {
    std::string reportPath;
    std::string logPath;
    bool restart = false;
    std::string program;
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    posix_spawnattr_t attributes {};
    posix_spawn_file_actions_t actions {};

    Plan() = default;
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    // Plans live until the program ends (a handler may still read the
    // published one); the spawn objects are released with them.
    ~Plan()
    {
        if (restart) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
        }
    }
};

std::mutex g_Lock;
// Guarded by g_Lock: what the program registered.
std::string g_RestartArguments;
bool g_RestartRegistered = false;
std::string g_LogPath;
std::vector<std::unique_ptr<Plan>> g_Plans;
std::atomic<const Plan*> g_Published { nullptr };

std::string OwnExecutable()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

std::string Narrow(PCWSTR text)
{
    if (!text)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string narrow(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(std::size_t(size - 1));
    return narrow;
}

// Builds and publishes the plan for what is registered now; g_Lock is held.
void Publish()
{
    if (!g_RestartRegistered && g_LogPath.empty()) {
        g_Published.store(nullptr);
        return;
    }
    auto plan = std::make_unique<Plan>();
    plan->reportPath = CrashReportPath();
    plan->logPath = g_LogPath;
    plan->program = OwnExecutable();
    plan->restart = g_RestartRegistered && !plan->program.empty();
    if (plan->restart) {
        // The restart's command line is the program's path and the
        // registered arguments, split as the C runtime splits it.
        const std::vector<std::string> split
            = kernel::SplitCommandLine(kernel::QuoteArgument(plan->program) + " " + g_RestartArguments);
        plan->arguments.push_back(plan->program);
        plan->arguments.insert(plan->arguments.end(), split.begin() + (split.empty() ? 0 : 1), split.end());
        for (std::string& argument : plan->arguments)
            plan->argv.push_back(argument.data());
        plan->argv.push_back(nullptr);

        // The new run starts with no signal blocked and the fatal signals at
        // their defaults, and inherits only the standard descriptors.
        posix_spawnattr_init(&plan->attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (const int signal : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGPIPE, SIGCHLD })
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&plan->attributes, &none);
        posix_spawnattr_setsigdefault(&plan->attributes, &defaults);
        posix_spawnattr_setflags(&plan->attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_init(&plan->actions);
        posix_spawn_file_actions_addclosefrom_np(&plan->actions, 3);
    }
    g_Published.store(plan.get());
    g_Plans.push_back(std::move(plan));
}

} // namespace

std::string CrashReportPath()
{
    // The user's own folder, never the shared temporary one, where anyone may
    // plant the name first (a link to another file, a FIFO). The folder is
    // made for the user alone and used only when it is a real folder of
    // theirs that nobody else may write into.
    char localData[MAX_PATH + 1] {};
    if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, localData)
        != S_OK)
        return std::string();
    const std::string folder = kernel::CreatePath((std::string(localData) + "\\CrashDumps").c_str());
    mkdir(folder.c_str(), 0700);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022))
        return std::string();
    return folder + "/minidump.dmp";
}

ErrorReportingPlan CurrentErrorReportingPlan()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    ErrorReportingPlan result;
    if (const Plan* plan = g_Published.load()) {
        result.active = true;
        result.reportPath = plan->reportPath;
        result.logPath = plan->logPath;
        if (plan->restart) {
            result.program = plan->program;
            result.arguments = plan->arguments;
        }
    }
    return result;
}

void RunErrorReporting(const Fault& fault)
{
    const Plan* plan = g_Published.load();
    if (!plan)
        return;
    // A fixed name: remove whatever is there (a link goes, its target stays
    // untouched), then create the file anew, exclusively, without following
    // links, for the user only. An empty path: the user's folder was not safe
    // to write into, and no report is written.
    unlink(plan->reportPath.c_str());
    const int report = plan->reportPath.empty()
        ? -1
        : open(plan->reportPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (report >= 0) {
        const int log = plan->logPath.empty() ? -1 : open(plan->logPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        WriteCrashReport(
            report, fault.signal, fault.address, fault.frames, fault.frameCount, fault.threads, fault.threadCount, log);
        if (log >= 0)
            close(log);
        fsync(report);
        close(report);
    }
    if (plan->restart) {
        pid_t pid = 0;
        posix_spawn(&pid, plan->program.c_str(), &plan->actions, &plan->attributes, plan->argv.data(), environ);
    }
    // Started or not, the faulted process ends here with the crash paths'
    // exit code; nothing of it runs on.
    _exit(1);
}

} // namespace platform::crash

using namespace platform::crash;

extern "C" HRESULT WINAPI RegisterApplicationRestart(PCWSTR pwzCommandline, DWORD dwFlags)
{
    const std::string arguments = Narrow(pwzCommandline);
    if (arguments.size() >= RESTART_MAX_CMD_LINE)
        return E_INVALIDARG;
    InstallFaultHandlers();
    std::lock_guard<std::mutex> guard(g_Lock);
    g_RestartArguments = arguments;
    g_RestartRegistered = !(dwFlags & RESTART_NO_CRASH);
    Publish();
    return S_OK;
}

extern "C" HRESULT WINAPI UnregisterApplicationRestart(void)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_RestartArguments.clear();
    g_RestartRegistered = false;
    Publish();
    return S_OK;
}

extern "C" HRESULT WINAPI WerRegisterFile(PCWSTR pwzFile, WER_REGISTER_FILE_TYPE regFileType, DWORD)
{
    const std::string path = Narrow(pwzFile);
    if (path.empty() || regFileType < WerRegFileTypeUserDocument || regFileType >= WerRegFileTypeMax)
        return E_INVALIDARG;
    InstallFaultHandlers();
    std::lock_guard<std::mutex> guard(g_Lock);
    g_LogPath = platform::kernel::OpenPath(path.c_str());
    Publish();
    return S_OK;
}

extern "C" HRESULT WINAPI WerUnregisterFile(PCWSTR pwzFilePath)
{
    const std::string path = Narrow(pwzFilePath);
    std::lock_guard<std::mutex> guard(g_Lock);
    if (path.empty() || g_LogPath != platform::kernel::OpenPath(path.c_str()))
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    g_LogPath.clear();
    Publish();
    return S_OK;
}
