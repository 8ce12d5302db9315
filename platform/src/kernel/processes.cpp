// Processes: started with posix_spawn from an argument vector (never through
// a shell), waited for by pid, listed from /proc.
#include "kernel/cmdline.h"
#include "kernel/named_objects.h"
#include "kernel/paths.h"
#include "kernel/processes.h"
#include "kernel/waitable.h"

#include <tlhelp32.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

// Runs the Win32 process calls on Linux: it starts programs, waits for them, ends them, reads
// their exit codes and lists them. CreateProcessA splits the command line, resolves the program to
// an executable file, spawns it and wraps the pid in a ProcessObject that both returned handles
// share. Waits, exit codes and termination then go through that object, which reaps a child once
// and keeps the result. A table of weak references by pid lets OpenProcess find the same object
// again, since a child's status can be collected only once. Process lists are separate: a snapshot
// is filled from /proc in one pass and then walked entry by entry.
extern char** environ;

namespace platform::kernel {
namespace {

// Goes through syscall() and returns -1 with errno set on failure. Callers keep the -1 as "no
// pidfd", and ProcessObject then falls back to kill and waitpid.
int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Turns a waitpid status into a Windows exit code. A process that exited by itself keeps its own
// code even if a termination was requested meanwhile: with a requested 7 and an own exit of 2 the
// result is 2.
DWORD ExitCodeFromStatus(int status, std::optional<DWORD> terminateCode)
{
    // A normal exit status carries eight bits, so this branch yields 0 to 255.
    if (WIFEXITED(status))
        return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        // The process died by a signal after Terminate noted a code, so the caller of
        // TerminateProcess gets the code it asked for instead of one made from SIGKILL.
        if (terminateCode)
            return *terminateCode;
        switch (WTERMSIG(status)) {
        case SIGSEGV:
        case SIGBUS:
            return 0xC0000005; // access violation
        case SIGILL:
            return 0xC000001D; // illegal instruction
        case SIGFPE:
            return 0xC0000094; // integer divide by zero
        case SIGABRT:
            return 3; // what the C runtime's abort leaves
        default:
            // The shell's convention for deaths by signal: an unrequested SIGKILL (9) gives 137.
            return 128 + static_cast<DWORD>(WTERMSIG(status));
        }
    }
    return 0;
}

} // namespace

// One process as a waitable object, in three kinds: this process, a child of ours (its status can
// be reaped), and a foreign process (only its end can be seen). Once m_finished is set, the exit
// code no longer changes and the pid is not touched again, because Linux may have given it to
// another process.
class ProcessObject final : public Waitable {
public:
    // Takes ownership of pidfd, which may be -1. The child flag may be true only for a process
    // that this one started, as it makes Poll call waitpid.
    ProcessObject(pid_t pid, int pidfd, bool child)
        : m_pid(pid)
        , m_pidfd(pidfd)
        , m_child(child)
    {
    }
    ~ProcessObject() override
    {
        if (m_pidfd >= 0)
            close(m_pidfd);
    }
    pid_t Pid() const { return m_pid; }
    bool IsSelf() const { return m_pid == getpid(); }

    WaitStatus TryAcquire() override { return Poll(0) ? WaitStatus::Acquired : WaitStatus::NotReady; }

    // Waits in rounds, since Poll may come back early: after a signal, after one of its sleep
    // slices, or when the capped timeout ran out. Only the deadline itself ends the wait without
    // success; without a deadline the timeout stays -1 and the loop runs until the process ends.
    WaitStatus Acquire(const Deadline& deadline) override
    {
        for (;;) {
            int timeout = -1;
            if (deadline.ns) {
                int64_t left = *deadline.ns - MonotonicNanoseconds();
                // Rounds up to whole milliseconds, so that a rest below one millisecond does not
                // become a busy loop of zero timeouts: 2500000 ns left gives 3 ms, and 1 ns gives
                // 1 ms. A deadline already passed gives 0, which still polls once.
                timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, INT_MAX));
            }
            if (Poll(timeout))
                return WaitStatus::Acquired;
            if (deadline.Passed())
                return WaitStatus::NotReady;
        }
    }

    DWORD ExitCode()
    {
        // Reaps a process that has ended, so the code is current even if nobody waited for it.
        // Until the end is seen, m_exitCode is STILL_ACTIVE.
        Poll(0);
        std::lock_guard<std::mutex> guard(m_lock);
        return m_exitCode;
    }

    // Sends SIGKILL and returns without waiting for the end; the process counts as finished only
    // when a later Poll sees it. error is set only when the result is false.
    bool Terminate(UINT code, DWORD& error)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // A finished process is a success without a signal, as its pid may belong to another
            // process by now.
            if (m_finished)
                return true;
            // Noted before the signal goes out: another thread may reap the process right after
            // the kill, and must already find the code there.
            m_terminateCode = code;
        }
        // A pidfd stays bound to the one process it was opened for, whereas a bare pid can be
        // reused. Hence kill is only the fallback.
        int r = m_pidfd >= 0 ? static_cast<int>(syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0))
                             : kill(m_pid, SIGKILL);
        // ESRCH means that the process is already gone, which is what the caller wanted.
        if (r != 0 && errno != ESRCH) {
            error = Win32ErrorFromErrno(errno);
            return false;
        }
        return true;
    }

private:
    // True once the process has ended; reaps our own children.
    bool Poll(int timeoutMs)
    {
        // This process cannot see its own end, so a wait on it only sleeps and reports "not
        // ended". Slices of at most one second let Acquire look at its deadline again: a wait of
        // 5000 ms takes about five of them.
        if (IsSelf()) {
            if (timeoutMs != 0)
                usleep(static_cast<useconds_t>(timeoutMs < 0 ? 1000000 : std::min(timeoutMs, 1000) * 1000));
            return false;
        }
        {
            // The lock is released again before the wait below, so that a long wait in one thread
            // does not hold up ExitCode or Terminate in another.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_finished)
                return true;
        }
        if (m_pidfd >= 0) {
            // A pidfd becomes readable when its process ends, also for processes that are not our
            // children. A timeout and an interrupted poll both count as "not ended", and Acquire
            // tries again.
            pollfd pfd { m_pidfd, POLLIN, 0 };
            int r = poll(&pfd, 1, timeoutMs);
            if (r <= 0)
                return false;
        } else if (kill(m_pid, 0) == 0 && !m_child) {
            // Without a pidfd a foreign process can only be asked for again and again, here every
            // 10 ms at most. A child does not take this branch: once ended it remains a zombie
            // that still answers kill with 0, so only waitpid can tell.
            if (timeoutMs != 0)
                usleep(static_cast<useconds_t>((timeoutMs < 0 || timeoutMs > 10) ? 10000 : timeoutMs * 1000));
            return false;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // Asked again under the lock: another thread may have reaped the child during the poll. A
        // second waitpid would fail and overwrite the real exit code.
        if (m_finished)
            return true;
        if (m_child) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == 0) { // still running (we get here only without a pidfd)
                if (timeoutMs != 0)
                    usleep(static_cast<useconds_t>((timeoutMs < 0 || timeoutMs > 10) ? 10000 : timeoutMs * 1000));
                return false;
            }
            // waitpid fails when the status is no longer there to collect, for example if it was
            // reaped elsewhere. The requested termination code then stands in, or 0.
            m_exitCode = r == m_pid ? ExitCodeFromStatus(status, m_terminateCode) : m_terminateCode.value_or(0);
        } else {
            m_exitCode = m_terminateCode.value_or(0); // another process's status is not ours to read
        }
        m_finished = true;
        return true;
    }

    pid_t m_pid;
    int m_pidfd;
    bool m_child;
    std::mutex m_lock;
    bool m_finished = false;
    // What GetExitCodeProcess reports as long as the process has not been seen to end.
    DWORD m_exitCode = STILL_ACTIVE;
    // The code of the latest Terminate call; empty when the process was not ended through this
    // object.
    std::optional<DWORD> m_terminateCode;
};

// The main thread of a started process: signalled when the process ends.
class ProcessMainThread final : public Waitable {
public:
    explicit ProcessMainThread(std::shared_ptr<ProcessObject> process)
        : m_process(std::move(process))
    {
    }
    WaitStatus TryAcquire() override { return m_process->TryAcquire(); }
    WaitStatus Acquire(const Deadline& deadline) override { return m_process->Acquire(deadline); }

private:
    std::shared_ptr<ProcessObject> m_process;
};

namespace {

std::mutex g_childrenLock;
// Children by pid. The references are weak, so the table keeps no process object alive; a lapsed
// entry is dropped when OpenProcess comes across it, or replaced when its pid is used for a new
// child.
std::map<pid_t, std::weak_ptr<ProcessObject>> g_children;

// Gives the object behind a process handle, or null with ERROR_INVALID_HANDLE set, so callers need
// only return. The value of GetCurrentProcess is a constant and not an entry made by InsertHandle,
// hence the comparison before the look-up.
std::shared_ptr<ProcessObject> LookupProcess(HANDLE handle)
{
    std::shared_ptr<ProcessObject> process;
    if (handle == GetCurrentProcess())
        process = std::dynamic_pointer_cast<ProcessObject>(CurrentProcessObject());
    else
        process = LookupHandleAs<ProcessObject>(handle);
    if (!process)
        SetLastErrorValue(ERROR_INVALID_HANDLE);
    return process;
}

// The check for a regular file matters because access with X_OK also succeeds for folders that may
// be entered.
bool IsExecutableFile(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool EndsWithNoCase(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    // The name must be longer than the suffix: ".exe" alone does not count, so cutting the
    // extension off never leaves an empty name.
    return s.size() > n && strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

constexpr const char* kProgramExtensions[] = { ".exe", ".scr", ".com" };

// The name as given, then as the Linux path of a Windows path (drive,
// backslashes, any case), then without a Windows program extension (our
// programs have none).
std::vector<std::string> NameVariants(const std::string& name)
{
    std::vector<std::string> variants { name };
    const std::string slashed = ResolveExisting(ToLinuxPath(name.c_str()));
    if (slashed != name)
        variants.push_back(slashed);
    for (const char* ext : kProgramExtensions) {
        if (EndsWithNoCase(slashed, ext))
            variants.push_back(slashed.substr(0, slashed.size() - std::strlen(ext)));
    }
    return variants;
}

} // namespace

// The folder of the running executable, without a trailing slash: "/opt/app/player" gives
// "/opt/app". It is empty if the link cannot be read, and also for a program directly in "/";
// ResolveProgram skips an empty folder.
std::string OwnExecutableFolder()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating zero, so the length has to come from its result.
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The absolute entries of PATH in their order. With "/usr/bin::bin:/opt" the list is "/usr/bin"
// and "/opt"; without PATH it is empty.
std::vector<std::string> ProgramSearchFolders()
{
    std::vector<std::string> folders;
    if (const char* path = getenv("PATH")) {
        std::stringstream list(path);
        std::string folder;
        while (std::getline(list, folder, ':'))
            if (!folder.empty() && folder[0] == '/')
                folders.push_back(folder);
    }
    return folders;
}

// Judges by the text of the last component alone: "player", ".profile" and "setup.EXE" pass,
// "notes.txt" does not. A dot in a folder name has no effect, and a name such as "tool-1.2" is
// refused because ".2" is not a program extension.
bool HasProgramName(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = leaf.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return true;
    for (const char* ext : kProgramExtensions)
        if (EndsWithNoCase(leaf, ext))
            return true;
    return false;
}

// Returns the first variant that is an executable file, or an empty string. A variant with a slash
// is tested as it stands; a bare one is tried in each folder before the next variant has its turn,
// so "player.exe" anywhere in the search folders wins over "player" in the program's own folder.
std::string ResolveProgram(const std::string& name, bool systemProgram)
{
    if (name.empty() || !CanBeWindowsPath(name))
        return {};
    // A name with a folder or a drive in either form is a path: its text is
    // never a bare name to look for in a folder, where a file named with
    // that text ("C:\dir\player" is one Linux name) may lie.
    const bool namesAPath = name.find_first_of("/\\") != std::string::npos
        || (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':');
    for (const std::string& variant : NameVariants(name)) {
        if (variant.find('/') != std::string::npos) {
            if (IsExecutableFile(variant))
                return variant;
            continue;
        }
        // Reached by the raw text "C:\dir\player", which has no '/', and by a drive-relative
        // "C:player", whose mapped form "player" has lost the drive.
        if (namesAPath)
            continue;
        // The program's folder by its absolute path (not for a program of
        // the system), then the absolute folders of PATH. Never the current
        // folder, whether as such or as an empty or relative entry of PATH:
        // that is where files from outside lie.
        std::vector<std::string> folders;
        if (!systemProgram)
            folders = { OwnExecutableFolder() };
        for (const std::string& folder : ProgramSearchFolders())
            folders.push_back(folder);
        for (const std::string& folder : folders) {
            if (folder.empty())
                continue;
            std::string candidate = folder + "/" + variant;
            if (IsExecutableFile(candidate))
                return candidate;
        }
    }
    return {};
}

// Starts path with args as its argument vector, args[0] included. A null envp hands on this
// process's environment, and a null or empty workingFolder keeps the current folder. pid is valid
// only on true, error only on false.
bool SpawnProgram(const std::string& path, const std::vector<std::string>& args, const char* workingFolder,
    char* const* envp, pid_t& pid, DWORD& error)
{
    std::vector<char*> argv;
    // The pointers refer into args, which must stay unchanged until posix_spawn returns. The cast
    // only satisfies the signature.
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (workingFolder && *workingFolder)
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A started program inherits the signal mask and ignored signals across exec. An empty mask
    // and default handling of SIGPIPE and SIGCHLD keep this process's settings from changing how
    // the program behaves.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int r = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp ? envp : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        // posix_spawn returns its error number instead of setting errno, so r is what gets
        // translated.
        error = r == ENOEXEC ? ERROR_BAD_EXE_FORMAT : Win32ErrorFromErrno(r);
        return false;
    }
    return true;
}

std::shared_ptr<KernelObject> CurrentProcessObject()
{
    // Allocated once and never deleted, so no static destructor takes it away from threads still
    // running at exit. It has no pidfd and is not a child: Poll recognises it by its pid.
    static std::shared_ptr<ProcessObject>* self
        = new std::shared_ptr<ProcessObject>(std::make_shared<ProcessObject>(getpid(), -1, false));
    return *self;
}

} // namespace platform::kernel

using namespace platform::kernel;

extern "C" BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA,
    LPPROCESS_INFORMATION lpProcessInformation)
{
    std::vector<std::string> args = SplitCommandLine(lpCommandLine ? lpCommandLine : "");
    // The application name, when given, selects the file, while the arguments still come from the
    // command line; argv[0] may therefore differ from the program started.
    std::string program = lpApplicationName ? lpApplicationName : (args.empty() ? "" : args[0]);
    if (program.empty() || !lpProcessInformation) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Programs expect an argv[0], so an empty command line gets the program name as its only
    // argument.
    if (args.empty())
        args.push_back(program);
    std::string path = ResolveProgram(program);
    if (path.empty()) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string folder;
    if (lpCurrentDirectory && *lpCurrentDirectory) {
        folder = OpenPath(lpCurrentDirectory);
        struct stat st { };
        // Checked before the spawn so that a bad folder is reported as ERROR_DIRECTORY and not
        // mixed up with an error about the program.
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastErrorValue(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    // An ANSI environment block: "NAME=value\0...\0\0".
    std::vector<char*> envp;
    if (lpEnvironment) {
        // Collects pointers into the caller's block: "A=1\0B=2\0\0" gives "A=1", "B=2" and the
        // closing null. An empty block leaves only the null and so an empty environment, unlike a
        // null lpEnvironment, which hands on our own.
        for (char* p = static_cast<char*>(lpEnvironment); *p; p += std::strlen(p) + 1)
            envp.push_back(p);
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    DWORD error = ERROR_SUCCESS;
    if (!SpawnProgram(
            path, args, folder.empty() ? nullptr : folder.c_str(), lpEnvironment ? envp.data() : nullptr, pid, error)) {
        SetLastErrorValue(error);
        return FALSE;
    }
    // If no pidfd can be opened the object gets -1 and relies on waitpid. The pid cannot be reused
    // before that, as an ended child keeps it until it is reaped.
    auto process = std::make_shared<ProcessObject>(pid, PidfdOpen(pid), true);
    {
        std::lock_guard<std::mutex> guard(g_childrenLock);
        g_children[pid] = process;
    }
    lpProcessInformation->hThread = InsertHandle(std::make_shared<ProcessMainThread>(process));
    lpProcessInformation->hProcess = InsertHandle(process);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid); // a Linux main thread's id is its pid
    return TRUE;
}

extern "C" HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId)
{
    pid_t pid = static_cast<pid_t>(dwProcessId);
    // Refuses 0 and values that turn negative as a pid_t, because kill takes those as process
    // groups and not as one process.
    if (dwProcessId == 0 || pid <= 0) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (pid == getpid())
        return InsertHandle(CurrentProcessObject());
    {
        std::lock_guard<std::mutex> guard(g_childrenLock);
        auto it = g_children.find(pid);
        if (it != g_children.end()) {
            // Sharing the existing object keeps the one reaped exit code visible through all
            // handles to this child.
            if (auto child = it->second.lock())
                return InsertHandle(child);
            g_children.erase(it);
        }
    }
    // EPERM still proves that the process exists; the kill further down turns it into
    // ERROR_ACCESS_DENIED.
    if (kill(pid, 0) != 0 && errno != EPERM) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER); // no such process
        return nullptr;
    }
    int pidfd = PidfdOpen(pid);
    // Only ESRCH ends the call here. After other failures, such as a kernel without pidfd_open,
    // the object works by pid alone.
    if (pidfd < 0 && errno == ESRCH) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (kill(pid, 0) != 0) {
        if (pidfd >= 0)
            close(pidfd);
        SetLastErrorValue(ERROR_ACCESS_DENIED); // another user's
        return nullptr;
    }
    return InsertHandle(std::make_shared<ProcessObject>(pid, pidfd, false));
}

extern "C" BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    auto process = LookupProcess(hProcess);
    if (!process)
        return FALSE;
    // Ending oneself takes the same steps as ExitProcess, because a SIGKILL would lose buffered
    // output and skip the release of the named objects.
    if (process->IsSelf()) {
        std::fflush(nullptr);
        ReleaseNamedObjectsOfProcess();
        _exit(static_cast<int>(uExitCode));
    }
    DWORD error = ERROR_SUCCESS;
    if (!process->Terminate(uExitCode, error)) {
        SetLastErrorValue(error);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    auto process = LookupProcess(hProcess);
    if (!process)
        return FALSE;
    if (!lpExitCode) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = process->ExitCode();
    return TRUE;
}

extern "C" DWORD WINAPI GetProcessId(HANDLE Process)
{
    // Zero stands for failure, with the last error already set by LookupProcess.
    auto process = LookupProcess(Process);
    return process ? static_cast<DWORD>(process->Pid()) : 0;
}

extern "C" DWORD WINAPI GetCurrentProcessId(void)
{
    return static_cast<DWORD>(getpid());
}

extern "C" HANDLE WINAPI GetCurrentProcess(void)
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

// Ends at once with the code, as Windows does; buffered C output is written
// first. Static destructors do not run (other threads may still use them).
extern "C" void WINAPI ExitProcess(UINT uExitCode)
{
    std::fflush(nullptr);
    // Has to come before _exit, which runs no exit handlers or destructors that could do it later.
    ReleaseNamedObjectsOfProcess();
    _exit(static_cast<int>(uExitCode));
}

// ---- Tool Help ----

namespace {

// A process list frozen at creation. Only next changes afterwards; the lock guards it when several
// threads walk the same handle.
class SnapshotObject final : public KernelObject {
public:
    std::mutex lock;
    std::vector<PROCESSENTRY32> entries;
    size_t next = 0;
};

// A file of /proc: a process that ends between the open and the read makes
// the read fail (ESRCH), which reads as an empty file, never as an error.
// The file's text, or its first `most` bytes and a little more.
std::string ReadSmallFile(const std::string& path, size_t most = SIZE_MAX)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            text.clear();
            break;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() >= most)
            break;
    }
    close(fd);
    return text;
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr char kNamespaceVariable[] = "AEROLUME_NAMESPACE";

// The namespace a process was started in, from its initial environment.
// Another user's process has none, as named objects are each user's own: its
// environment is not read. Only root could read it, and another user's
// processes of megabytes of environment each made every process list take
// seconds.
std::string StartedNamespace(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    struct stat st { };
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != geteuid())
        return {};
    const std::string environment = ReadSmallFile(dir + "/environ");
    // The '=' belongs to the key, so a variable whose name merely begins the same does not match.
    const std::string key = std::string(kNamespaceVariable) + "=";
    for (size_t at = 0; at < environment.size();) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(at, key.size(), key) == 0)
            return environment.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

// Returns false when the stat text is missing or malformed, as for a process that has just ended;
// the entry is then left untouched.
bool ReadProcessEntry(pid_t pid, PROCESSENTRY32& entry)
{
    std::string dir = "/proc/" + std::to_string(pid);
    std::string stat = ReadSmallFile(dir + "/stat");
    // The command name may itself contain spaces and parentheses, so it runs from the first '(' to
    // the last ')': "12 (a) b) S 1" gives "a) b".
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 1));
    std::string field, state, ppid, threads;
    // Counts as the stat format does, where the state after the name is field 3, the parent pid
    // field 4 and the thread count field 20. Fields that are missing stay empty and become 0
    // below.
    for (int i = 3; i <= 20 && fields >> field; ++i) {
        if (i == 3)
            state = field;
        else if (i == 4)
            ppid = field;
        else if (i == 20)
            threads = field;
    }
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = static_cast<DWORD>(pid);
    entry.th32ParentProcessID = static_cast<DWORD>(std::strtoul(ppid.c_str(), nullptr, 10));
    entry.cntThreads = static_cast<DWORD>(std::strtoul(threads.c_str(), nullptr, 10));
    entry.pcPriClassBase = 8; // normal priority class

    // The executable's name: from its link, else its first argument, else
    // the kernel's (shortened) command name.
    std::string name;
    char target[PATH_MAX];
    ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        name = BaseName(std::string(target, static_cast<size_t>(n)));
        // The kernel adds this to the link when the file was removed or replaced while running;
        // without the cut "player (deleted)" would not match a search for "player".
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
    }
    if (name.empty()) {
        // The first argument only: a command line may be megabytes long,
        // and every process of the machine is looked at.
        std::string cmdline = ReadSmallFile(dir + "/cmdline", PATH_MAX);
        name = BaseName(cmdline.substr(0, cmdline.find('\0')));
    }
    if (name.empty())
        name = comm;
    // Longer names are cut. The entry was zeroed above, so the last byte remains the terminator.
    std::strncpy(entry.szExeFile, name.c_str(), MAX_PATH - 1);
    return true;
}

std::shared_ptr<SnapshotObject> LookupSnapshot(HANDLE handle)
{
    auto snapshot = LookupHandleAs<SnapshotObject>(handle);
    if (!snapshot)
        SetLastErrorValue(ERROR_INVALID_HANDLE);
    return snapshot;
}

// Copies the entry at next and moves on, or reports ERROR_NO_MORE_FILES at the end. The caller
// must hold the snapshot's lock.
BOOL CopyEntry(SnapshotObject& snapshot, LPPROCESSENTRY32 lppe)
{
    if (snapshot.next >= snapshot.entries.size()) {
        SetLastErrorValue(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lppe = snapshot.entries[snapshot.next++];
    return TRUE;
}

// Drops the processes of other namespaces, keeping this process and its
// ancestors (where it was started from).
void KeepOwnNamespace(std::vector<PROCESSENTRY32>& entries)
{
    const std::string own = ObjectNamespace();
    std::map<DWORD, DWORD> parents;
    for (const PROCESSENTRY32& entry : entries)
        parents[entry.th32ProcessID] = entry.th32ParentProcessID;
    std::set<DWORD> ancestors;
    // Climbs from this process to its parents: 300, then 200, then 1, whose parent 0 ends it. The
    // insert also stops the climb at a pid already seen, because the entries were read at
    // different moments and may form a loop.
    for (DWORD pid = static_cast<DWORD>(getpid()); pid != 0 && ancestors.insert(pid).second;) {
        auto parent = parents.find(pid);
        pid = parent == parents.end() ? 0 : parent->second;
    }
    std::erase_if(entries, [&](const PROCESSENTRY32& entry) {
        // Ancestors are tested first, which also saves reading their environment. If our own
        // namespace is empty, processes without one stay in the list, other users' included.
        return !ancestors.count(entry.th32ProcessID)
            && StartedNamespace(static_cast<pid_t>(entry.th32ProcessID)) != own;
    });
}

} // namespace

std::string platform::kernel::ObjectNamespace()
{
    const char* value = getenv(kNamespaceVariable);
    return value ? value : "";
}

extern "C" HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD)
{
    auto snapshot = std::make_shared<SnapshotObject>();
    // Without this flag the snapshot stays empty and the first Process32First reports
    // ERROR_NO_MORE_FILES.
    if (dwFlags & TH32CS_SNAPPROCESS) {
        DIR* proc = opendir("/proc");
        if (!proc) {
            SetLastErrorValue(Win32ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        while (dirent* d = readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(d->d_name, &end, 10);
            // Keeps only names that are numbers throughout; "self" and "version" in /proc are no
            // processes.
            if (pid <= 0 || *end)
                continue;
            PROCESSENTRY32 entry;
            if (ReadProcessEntry(static_cast<pid_t>(pid), entry)) // a process may end meanwhile
                snapshot->entries.push_back(entry);
        }
        closedir(proc);
        // Runs after the whole list is read, since the climb to the ancestors needs all the parent
        // links.
        KeepOwnNamespace(snapshot->entries);
    }
    return InsertHandle(snapshot);
}

extern "C" BOOL WINAPI Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe)
{
    auto snapshot = LookupSnapshot(hSnapshot);
    if (!snapshot)
        return FALSE;
    // The caller must set dwSize before the call, as Tool Help demands. The copy writes a full
    // entry with its dwSize, so the same structure can go straight into Process32Next.
    if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastErrorValue(ERROR_BAD_LENGTH);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(snapshot->lock);
    // Each call starts the walk over, for every user of this handle.
    snapshot->next = 0;
    return CopyEntry(*snapshot, lppe);
}

extern "C" BOOL WINAPI Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe)
{
    auto snapshot = LookupSnapshot(hSnapshot);
    if (!snapshot)
        return FALSE;
    if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastErrorValue(ERROR_BAD_LENGTH);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(snapshot->lock);
    return CopyEntry(*snapshot, lppe);
}
