// Fatal signals as unhandled exceptions: SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT run the process's unhandled-exception filter on an alternate stack
// (so a stack overflow still reaches it), with the faulting address and the
// faulting thread's return addresses kept for the crash report, and those of
// every other thread of the process (the layer's own and those that
// libraries started), each of which writes its own backtrace when a
// dedicated real-time signal asks it to; the handler waits for them only a
// bounded time, and the whole report likewise. A filter
// that returns EXCEPTION_CONTINUE_SEARCH (or no filter) hands the fault to
// the system's error reporting: the report file and the registered restart.
// Otherwise, or without any registration, the signal's default action ends
// the process.
#include "crash/crash_handler.h"
#include "crash/error_reporting.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::crash {

namespace {

const int FatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_Filter { nullptr };
std::atomic<UINT> g_ErrorMode { 0 };
std::atomic<bool> g_Installed { false };
alignas(16) char g_AlternateStack[256 * 1024];

Fault g_Fault;
EXCEPTION_RECORD g_Record;
EXCEPTION_POINTERS g_Pointers;

// The threads whose backtraces a crash report holds: a fixed table whose
// slots are claimed and released lock-free, so that the handler reads it
// without a lock. An asked thread writes its frames into its slot and then
// marks the slot written.
enum SlotState : int { SlotIdle, SlotAsked, SlotWritten };

struct ThreadSlot {
    std::atomic<pid_t> tid { 0 };
    std::atomic<int> state { SlotIdle };
    void* frames[MaxFrames] {};
    int frameCount = 0;
};

ThreadSlot g_Threads[MaxThreads];
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
std::atomic<int> g_DumpSignal { 0 };

// How long the handler waits for the other threads' backtraces at most.
constexpr long DumpWaitNanoseconds = 500'000'000;

pid_t CurrentTid()
{
    return pid_t(syscall(SYS_gettid));
}

int RegisterThread()
{
    const pid_t self = CurrentTid();
    for (int i = 0; i < MaxThreads; ++i) {
        pid_t expected = 0;
        if (g_Threads[i].tid.compare_exchange_strong(expected, self))
            return i;
    }
    return -1; // table full: this thread's backtrace is left out of reports
}

void UnregisterThread(int slot)
{
    if (slot >= 0)
        g_Threads[slot].tid.store(0);
}

// The faults an unwinding makes when it reads a smashed frame (a stack
// pointer or return address left wild): unblocked around the stack walks.
sigset_t UnwindingFaults()
{
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    return faults;
}

// Runs on a thread asked by the fatal handler.
void OnDumpSignal(int, siginfo_t* info, void*)
{
    // Only the process itself asks (tgkill from the fatal handler).
    if (!info || info->si_code != SI_TKILL || info->si_pid != getpid())
        return;
    const int savedErrno = errno;
    const pid_t self = CurrentTid();
    for (ThreadSlot& slot : g_Threads) {
        if (slot.tid.load() != self || slot.state.load(std::memory_order_acquire) != SlotAsked)
            continue;
        // A thread that faulted too and waits for the report has the fatal
        // signals blocked; a fault of its unwinding (a smashed frame) then
        // comes to the fatal handler, which keeps it waiting, instead of
        // ending the process at once. Its slot stays unwritten.
        const sigset_t faults = UnwindingFaults();
        sigset_t previous;
        pthread_sigmask(SIG_UNBLOCK, &faults, &previous);
        slot.frameCount = backtrace(slot.frames, MaxFrames);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        slot.state.store(SlotWritten, std::memory_order_release);
        break;
    }
    errno = savedErrno;
}

long long NowNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The slot of a thread, or a free slot claimed for it (a thread the layer did
// not start: the C library's, SDL's, a library's own workers); -1 when the
// table is full.
int SlotFor(pid_t tid)
{
    for (int i = 0; i < MaxThreads; ++i)
        if (g_Threads[i].tid.load() == tid)
            return i;
    for (int i = 0; i < MaxThreads; ++i) {
        pid_t expected = 0;
        if (g_Threads[i].tid.compare_exchange_strong(expected, tid))
            return i;
    }
    return -1;
}

// A directory entry as getdents64 returns it.
struct KernelDirent {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Calls back for every thread of the process listed in /proc/self/task,
// using only system calls (no allocation). Returns false when the list
// cannot be read.
template <typename Visit> bool ForEachProcessThread(Visit visit)
{
    const int fd = int(syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0)
        return false;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const KernelDirent*>(buffer + at);
            if (entry->length == 0)
                break;
            at += entry->length;
            long tid = 0;
            const char* c = entry->name;
            for (; *c >= '0' && *c <= '9' && tid < 0x7fffffff; ++c)
                tid = tid * 10 + (*c - '0');
            if (*c == '\0' && c != entry->name && tid > 0)
                visit(pid_t(tid));
        }
    }
    close(fd);
    return true;
}

// Asks every other thread of the process for its backtrace and keeps those
// that answer before the deadline. The threads come from the kernel's list;
// when it cannot be read, the registered threads are asked.
void CollectOtherThreads()
{
    g_Fault.threadCount = 0;
    const int dumpSignal = g_DumpSignal.load();
    if (!dumpSignal)
        return;
    const pid_t self = CurrentTid();
    const pid_t process = getpid();
    pid_t asked[MaxThreads] {};
    bool claimed[MaxThreads] {};
    int pending = 0;
    auto ask = [&](int slot, pid_t tid) {
        if (slot < 0 || asked[slot])
            return;
        g_Threads[slot].state.store(SlotAsked, std::memory_order_release);
        // A thread of another process (a stale entry after fork) or one that
        // has ended meanwhile is refused.
        if (syscall(SYS_tgkill, process, tid, dumpSignal) == 0) {
            asked[slot] = tid;
            ++pending;
        } else {
            g_Threads[slot].state.store(SlotIdle);
        }
    };
    const bool listed = ForEachProcessThread([&](pid_t tid) {
        if (tid == self)
            return;
        bool known = false;
        for (int i = 0; i < MaxThreads && !known; ++i)
            known = g_Threads[i].tid.load() == tid;
        const int slot = SlotFor(tid);
        if (slot >= 0 && !known)
            claimed[slot] = true;
        ask(slot, tid);
    });
    if (!listed) {
        for (int i = 0; i < MaxThreads; ++i) {
            const pid_t tid = g_Threads[i].tid.load();
            if (tid != 0 && tid != self)
                ask(i, tid);
        }
    }
    const long long deadline = NowNanoseconds() + DumpWaitNanoseconds;
    while (pending > 0 && NowNanoseconds() < deadline) {
        pending = 0;
        for (int i = 0; i < MaxThreads; ++i)
            if (asked[i] && g_Threads[i].state.load(std::memory_order_acquire) != SlotWritten)
                ++pending;
        if (pending > 0) {
            const timespec pause { 0, 1'000'000 };
            nanosleep(&pause, nullptr);
        }
    }
    for (int i = 0; i < MaxThreads; ++i) {
        if (asked[i] && g_Threads[i].state.load(std::memory_order_acquire) == SlotWritten) {
            ThreadBacktrace& trace = g_Fault.threads[g_Fault.threadCount++];
            trace.id = std::uint64_t(asked[i]);
            trace.frameCount = g_Threads[i].frameCount;
            for (int f = 0; f < trace.frameCount && f < MaxFrames; ++f)
                trace.frames[f] = g_Threads[i].frames[f];
        }
        // A slot claimed for the fault goes back to the table; a late answer
        // finds it no longer asked.
        if (asked[i])
            g_Threads[i].state.store(SlotIdle, std::memory_order_release);
        if (claimed[i])
            g_Threads[i].tid.store(0);
    }
}

DWORD ExceptionCodeFor(int signal, int code)
{
    switch (signal) {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        return code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    default:
        return STATUS_FATAL_APP_EXIT;
    }
}

// The thread whose fault is being reported, 0 before any.
std::atomic<pid_t> g_FaultingThread { 0 };

// Where the reporting thread's own unwinding goes on when it faults.
sigjmp_buf g_UnwindEscape;
std::atomic<bool> g_Unwinding { false };

// The faulting thread's return addresses. Unwinding reads what the frames
// say: a smashed frame (a stack pointer restored from overwritten memory)
// sends it to an address that is not mapped. Such a fault comes back here,
// with the frames found before it, and the report goes on.
int CollectOwnFrames(void** frames, int capacity)
{
    for (int i = 0; i < capacity; ++i)
        frames[i] = nullptr;
    const sigset_t faults = UnwindingFaults();
    // The mask kept here (the fatal signals blocked) comes back with the jump.
    if (sigsetjmp(g_UnwindEscape, 1) == 0) {
        g_Unwinding.store(true);
        pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
        const int count = backtrace(frames, capacity);
        pthread_sigmask(SIG_BLOCK, &faults, nullptr);
        g_Unwinding.store(false);
        return count;
    }
    g_Unwinding.store(false);
    int count = 0;
    while (count < capacity && frames[count])
        ++count;
    return count;
}

// Ends the process by the signal's default action.
void EndBySignal(int signal)
{
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

// How long the report may take from the fault to the process's end.
constexpr unsigned ReportSeconds = 10;

// Whatever the report waits for (a lock the fault left held, such as the
// unwinder's, a slow disk, the filter), the process ends by SIGALRM's default
// action when the bound has passed, the threads that wait here with it. The
// restart is a new process and does not inherit the alarm. A SIGALRM of the
// program's own left pending while blocked (timers taken by sigwait) is
// discarded first (ignoring a signal drops it), or its delivery at the
// unblocking would end the process at once without the report or restart.
void BoundTheReport()
{
    struct sigaction end { };
    end.sa_handler = SIG_IGN;
    sigemptyset(&end.sa_mask);
    sigaction(SIGALRM, &end, nullptr);
    end.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &end, nullptr);
    sigset_t alarmSignal;
    sigemptyset(&alarmSignal);
    sigaddset(&alarmSignal, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmSignal, nullptr);
    alarm(ReportSeconds);
}

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    // One fault is reported; the process ends with it. A thread that faults
    // while another reports waits here for that end, answering the request
    // for its backtrace meanwhile (threads faulting together each ran the
    // filter, wrote the report over the others' and started a restart of
    // their own: eight threads, six restarts).
    const pid_t self = CurrentTid();
    pid_t first = 0;
    if (!g_FaultingThread.compare_exchange_strong(first, self)) {
        if (first == self) {
            if (g_Unwinding.load())
                siglongjmp(g_UnwindEscape, 1);
            // Faulted again within its own report (an abort, which unblocks
            // its signal): ended as the signal ends a process.
            EndBySignal(signal);
            return;
        }
        sigset_t waiting;
        pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
        if (const int dumpSignal = g_DumpSignal.load())
            sigdelset(&waiting, dumpSignal);
        for (;;)
            sigsuspend(&waiting);
    }
    BoundTheReport();
    g_Fault.signal = signal;
    g_Fault.address = info ? info->si_addr : nullptr;
    g_Fault.frameCount = CollectOwnFrames(g_Fault.frames, MaxFrames);
    CollectOtherThreads();
    g_Fault.valid = true;

    memset(&g_Record, 0, sizeof g_Record);
    g_Record.ExceptionCode = ExceptionCodeFor(signal, info ? info->si_code : 0);
    g_Record.ExceptionAddress = g_Fault.address;
    g_Pointers.ExceptionRecord = &g_Record;
    g_Pointers.ContextRecord = nullptr;

    LONG verdict = EXCEPTION_CONTINUE_SEARCH;
    if (LPTOP_LEVEL_EXCEPTION_FILTER filter = g_Filter.load())
        verdict = filter(&g_Pointers);
    if (verdict == EXCEPTION_CONTINUE_SEARCH)
        RunErrorReporting(g_Fault);

    // Back to the default action, which ends the process with the signal.
    EndBySignal(signal);
}

} // namespace

void InstallFaultHandlers()
{
    if (g_Installed.exchange(true))
        return;
    // backtrace() loads its unwinder on first use, which allocates: do that
    // now rather than in the handler.
    void* warmUp[2];
    backtrace(warmUp, 2);

    stack_t stack {};
    stack.ss_sp = g_AlternateStack;
    stack.ss_size = sizeof g_AlternateStack;
    sigaltstack(&stack, nullptr);

    // The installing thread (normally the main thread) is registered for
    // good; the layer's threads register while they run.
    RegisterThread();

    // The backtrace request: the first real-time signal above the C
    // library's own that nobody else handles.
    struct sigaction dump { };
    dump.sa_sigaction = &OnDumpSignal;
    dump.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&dump.sa_mask);
    for (int signal = SIGRTMIN + 2; signal <= SIGRTMAX; ++signal) {
        struct sigaction previous { };
        if (sigaction(signal, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO)
            || previous.sa_handler != SIG_DFL)
            continue;
        if (sigaction(signal, &dump, nullptr) == 0) {
            g_DumpSignal.store(signal);
            break;
        }
    }

    struct sigaction action { };
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : FatalSignals)
        sigaddset(&action.sa_mask, signal);
    if (g_DumpSignal.load())
        sigaddset(&action.sa_mask, g_DumpSignal.load());
    for (const int signal : FatalSignals)
        sigaction(signal, &action, nullptr);
}

const Fault& CurrentFault()
{
    return g_Fault;
}

namespace {
constexpr std::size_t ThreadStackSize = 64 * 1024;
}

ThreadFaultStack::ThreadFaultStack()
    : m_Slot(RegisterThread())
{
    m_pStack = std::malloc(ThreadStackSize);
    if (!m_pStack)
        return;
    stack_t stack {};
    stack.ss_sp = m_pStack;
    stack.ss_size = ThreadStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(m_pStack);
        m_pStack = nullptr;
    }
}

ThreadFaultStack::~ThreadFaultStack()
{
    UnregisterThread(m_Slot);
    if (!m_pStack)
        return;
    stack_t off {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(m_pStack);
}

} // namespace platform::crash

using platform::crash::g_ErrorMode;
using platform::crash::g_Filter;

extern "C" UINT WINAPI SetErrorMode(UINT uMode)
{
    return g_ErrorMode.exchange(uMode);
}

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    platform::crash::InstallFaultHandlers();
    return g_Filter.exchange(filter);
}
