// Threads on pthreads, with Windows handles, exit codes and suspend counts.
//
// A thread stops only where it is safe: created suspended and not yet
// started, or suspended by itself. SuspendThread on another thread that is
// running returns 0 and changes nothing (engine workers pause cooperatively);
// TerminateThread ends a parked thread (it never runs again) and refuses a
// running one with ERROR_ACCESS_DENIED, since killing it could leave a lock
// held for ever.
#include "kernel/waitable.h"
#include "crash/crash_handler.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform::kernel {
namespace {

class ThreadObject final : public Waitable {
public:
    std::mutex lock;
    std::condition_variable changed;
    DWORD id = 0;
    bool idKnown = false;
    bool finished = false;
    bool parked = false; // stopped at a safe point (not started, or suspended by itself)
    bool terminated = false;
    DWORD suspendCount = 0;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    std::shared_ptr<ThreadObject> self; // the running thread keeps its object alive

    WaitStatus TryAcquire() override
    {
        std::lock_guard<std::mutex> guard(lock);
        return finished ? WaitStatus::Acquired : WaitStatus::NotReady;
    }

    WaitStatus Acquire(const Deadline& deadline) override
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!deadline.ns) {
            changed.wait(guard, [&] { return finished; });
            return WaitStatus::Acquired;
        }
        auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*deadline.ns));
        return changed.wait_until(guard, until, [&] { return finished; }) ? WaitStatus::Acquired : WaitStatus::NotReady;
    }

    void Finish(DWORD code)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (finished)
            return;
        finished = true;
        exitCode = code;
        changed.notify_all();
    }

    // Waits while suspended; false when the thread was terminated meanwhile.
    bool WaitWhileSuspended(std::unique_lock<std::mutex>& guard)
    {
        parked = true;
        changed.wait(guard, [&] { return suspendCount == 0 || terminated; });
        parked = false;
        return !terminated;
    }
};

static_assert(std::chrono::steady_clock::is_steady);

thread_local std::shared_ptr<ThreadObject> t_current;

DWORD CurrentTid()
{
    return static_cast<DWORD>(syscall(SYS_gettid));
}

[[noreturn]] void ParkForever(std::unique_lock<std::mutex>& guard, ThreadObject& thread)
{
    // A terminated thread must not run on: it may not touch what its owner
    // is releasing. It keeps waiting; its stack is the price.
    for (;;)
        thread.changed.wait(guard);
}

void* ThreadMain(void* arg)
{
    auto* object = static_cast<ThreadObject*>(arg);
    std::shared_ptr<ThreadObject> thread;
    {
        std::unique_lock<std::mutex> guard(object->lock);
        thread = std::move(object->self);
        thread->id = CurrentTid();
        thread->idKnown = true;
        thread->changed.notify_all();
        if (thread->suspendCount > 0 && !thread->WaitWhileSuspended(guard))
            ParkForever(guard, *thread);
    }
    t_current = thread;
    const platform::crash::ThreadFaultStack faultStack;
    DWORD code = thread->start(thread->parameter);
    thread->Finish(code);
    t_current.reset();
    return nullptr;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle)
{
    std::shared_ptr<ThreadObject> thread;
    if (handle == GetCurrentThread())
        thread = std::dynamic_pointer_cast<ThreadObject>(CurrentThreadObject());
    else
        thread = LookupHandleAs<ThreadObject>(handle);
    if (!thread)
        SetLastErrorValue(ERROR_INVALID_HANDLE);
    return thread;
}

} // namespace

std::shared_ptr<KernelObject> CurrentThreadObject()
{
    if (!t_current) {
        // The main thread, or one started by a library: known from now on.
        t_current = std::make_shared<ThreadObject>();
        t_current->id = CurrentTid();
        t_current->idKnown = true;
    }
    return t_current;
}

} // namespace platform::kernel

using namespace platform::kernel;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (!lpStartAddress) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->start = lpStartAddress;
    thread->parameter = lpParameter;
    thread->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
    thread->self = thread;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    size_t defaultSize = 0;
    pthread_attr_getstacksize(&attr, &defaultSize);
    if (dwStackSize > defaultSize)
        pthread_attr_setstacksize(&attr, (dwStackSize + 65535) & ~static_cast<SIZE_T>(65535));
    pthread_t tid;
    int r = pthread_create(&tid, &attr, ThreadMain, thread.get());
    pthread_attr_destroy(&attr);
    if (r != 0) {
        thread->self.reset();
        SetLastErrorValue(Win32ErrorFromErrno(r));
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> guard(thread->lock);
        thread->changed.wait(guard, [&] { return thread->idKnown; });
        if (lpThreadId)
            *lpThreadId = thread->id;
    }
    return InsertHandle(thread);
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread)
{
    auto thread = LookupThread(hThread);
    if (!thread)
        return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> guard(thread->lock);
    DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0)
        thread->changed.notify_all();
    return previous;
}

extern "C" DWORD WINAPI SuspendThread(HANDLE hThread)
{
    auto thread = LookupThread(hThread);
    if (!thread)
        return static_cast<DWORD>(-1);
    std::unique_lock<std::mutex> guard(thread->lock);
    if (thread->finished) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return static_cast<DWORD>(-1);
    }
    if (thread.get() == t_current.get()) {
        DWORD previous = thread->suspendCount++;
        if (!thread->WaitWhileSuspended(guard))
            ParkForever(guard, *thread);
        return previous;
    }
    if (!thread->parked)
        return 0; // running: not stopped from outside (see the top of this file)
    return thread->suspendCount++;
}

extern "C" BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode)
{
    auto thread = LookupThread(hThread);
    if (!thread)
        return FALSE;
    {
        std::lock_guard<std::mutex> guard(thread->lock);
        if (thread->finished)
            return TRUE;
        if (!thread->parked || thread.get() == t_current.get()) {
            SetLastErrorValue(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        thread->terminated = true;
        thread->suspendCount = 0;
        thread->changed.notify_all();
    }
    thread->Finish(dwExitCode);
    return TRUE;
}

extern "C" void WINAPI ExitThread(DWORD dwExitCode)
{
    auto thread = std::dynamic_pointer_cast<ThreadObject>(CurrentThreadObject());
    thread->Finish(dwExitCode);
    t_current.reset();
    thread.reset();
    pthread_exit(nullptr);
}

extern "C" DWORD WINAPI GetCurrentThreadId(void)
{
    static thread_local DWORD id = CurrentTid();
    return id;
}

extern "C" HANDLE WINAPI GetCurrentThread(void)
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

namespace {

FILETIME HundredNanoseconds(unsigned long long units)
{
    FILETIME time;
    time.dwLowDateTime = DWORD(units);
    time.dwHighDateTime = DWORD(units >> 32);
    return time;
}

// The user and kernel time of another thread of this process, from its
// entry under /proc (in clock ticks).
bool TaskTimes(DWORD tid, unsigned long long* user, unsigned long long* kernel)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/stat", unsigned(tid));
    FILE* file = std::fopen(path, "re");
    if (!file)
        return false;
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // The name in parentheses may hold anything; the fields follow its last ')'.
    const char* at = std::strrchr(text, ')');
    if (!at)
        return false;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return false;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return false;
    *user = utime * (10000000ULL / unsigned(ticks));
    *kernel = stime * (10000000ULL / unsigned(ticks));
    return true;
}

} // namespace

extern "C" BOOL WINAPI GetThreadTimes(
    HANDLE hThread, LPFILETIME lpCreationTime, LPFILETIME lpExitTime, LPFILETIME lpKernelTime, LPFILETIME lpUserTime)
{
    if (!lpCreationTime || !lpExitTime || !lpKernelTime || !lpUserTime) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto thread = LookupThread(hThread);
    if (!thread)
        return FALSE;
    DWORD tid = 0;
    bool finished = false;
    {
        std::lock_guard<std::mutex> guard(thread->lock);
        tid = thread->idKnown ? thread->id : 0;
        finished = thread->finished;
    }
    unsigned long long user = 0, kernel = 0;
    if (tid == CurrentTid()) {
        rusage usage {};
        if (getrusage(RUSAGE_THREAD, &usage) != 0) {
            SetLastErrorValue(ERROR_GEN_FAILURE);
            return FALSE;
        }
        user = (unsigned long long)usage.ru_utime.tv_sec * 10000000ULL + usage.ru_utime.tv_usec * 10ULL;
        kernel = (unsigned long long)usage.ru_stime.tv_sec * 10000000ULL + usage.ru_stime.tv_usec * 10ULL;
        // The usage counts a running thread's time only up to its last clock
        // tick (milliseconds); its own processor clock is exact, so the sum
        // is taken from that and the tick-counted kernel time stays.
        struct timespec now { };
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0) {
            const unsigned long long total
                = (unsigned long long)now.tv_sec * 10000000ULL + (unsigned long long)now.tv_nsec / 100ULL;
            if (total >= kernel)
                user = total - kernel;
        }
    } else if (tid != 0 && !finished) {
        TaskTimes(tid, &user, &kernel); // a thread that just ended reads as zero
    }
    *lpCreationTime = HundredNanoseconds(0);
    *lpExitTime = HundredNanoseconds(0);
    *lpKernelTime = HundredNanoseconds(kernel);
    *lpUserTime = HundredNanoseconds(user);
    return TRUE;
}

extern "C" DWORD WINAPI GetThreadId(HANDLE Thread)
{
    auto thread = LookupThread(Thread);
    if (!thread)
        return 0;
    std::lock_guard<std::mutex> guard(thread->lock);
    return thread->id;
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    auto thread = LookupThread(hThread);
    if (!thread)
        return FALSE;
    if (!lpExitCode) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(thread->lock);
    *lpExitCode = thread->exitCode;
    return TRUE;
}

// Priorities are kept and reported but not applied: normal users cannot
// raise a thread's priority on Linux, and the engine needs none.
extern "C" BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    auto thread = LookupThread(hThread);
    if (!thread)
        return FALSE;
    bool valid = (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST)
        || nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL;
    if (!valid) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(thread->lock);
    thread->priority = nPriority;
    return TRUE;
}

extern "C" int WINAPI GetThreadPriority(HANDLE hThread)
{
    auto thread = LookupThread(hThread);
    if (!thread)
        return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> guard(thread->lock);
    return thread->priority;
}

extern "C" BOOL WINAPI SwitchToThread(void)
{
    return sched_yield() == 0;
}
