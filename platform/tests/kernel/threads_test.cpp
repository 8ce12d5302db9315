/*
 * Tests thread creation, exit codes, suspension, termination, priorities, handles and processor
 * times through the Win32 calls. Most tests hand a Work on their own stack to a small thread body
 * and watch its atomics from outside, so a body that runs must be finished before the test
 * returns. The rule behind many expectations is that a thread can be parked only before its body
 * starts or by suspending itself; suspending a running thread from outside counts nothing and
 * leaves it running. The last tests measure processor time with busy loops.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Shared between a test and its thread while both run, so each field is atomic. A nonzero runs
// also serves as the sign that the body has been entered.
struct Work {
    std::atomic<int> runs { 0 };
    std::atomic<DWORD> threadId { 0 };
    // Set only by the statement after a suspend or exit call, so it shows whether control ever got
    // past that call.
    std::atomic<bool> afterSuspend { false };
    std::atomic<bool> stop { false };
    std::atomic<long> spins { 0 };
};

DWORD WINAPI CountAndReturn(LPVOID p)
{
    auto* w = static_cast<Work*>(p);
    w->threadId = GetCurrentThreadId();
    ++w->runs;
    return 77;
}

DWORD WINAPI SuspendSelf(LPVOID p)
{
    auto* w = static_cast<Work*>(p);
    ++w->runs;
    // Returns only after another thread resumes this one, so afterSuspend stays false as long as
    // the thread is parked.
    SuspendThread(GetCurrentThread());
    w->afterSuspend = true;
    return 5;
}

DWORD WINAPI SpinUntilStopped(LPVOID p)
{
    auto* w = static_cast<Work*>(p);
    ++w->runs;
    // The changing spins count is the proof of progress; the loop has no other end than stop,
    // which the test must set before it waits.
    while (!w->stop)
        ++w->spins;
    return 0;
}

DWORD WINAPI ExitEarly(LPVOID p)
{
    auto* w = static_cast<Work*>(p);
    ++w->runs;
    // Does not return. Code 33 differs from the 1 below, so the exit code tells which way the
    // thread ended.
    ExitThread(33);
    w->afterSuspend = true; // never reached
    return 1;
}

TEST(Threads, ExitThreadEndsTheThreadWithItsCode)
{
    Work w;
    HANDLE thread = CreateThread(nullptr, 0, ExitEarly, &w, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 33u);
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_FALSE(w.afterSuspend.load());
    CloseHandle(thread);
}

TEST(Threads, RunsAndReportsItsExitCode)
{
    Work w;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, CountAndReturn, &w, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(w.runs.load(), 1);
    // The id stored by the body is compared after the wait, when the thread has surely written it.
    EXPECT_EQ(w.threadId.load(), id);
    EXPECT_EQ(GetThreadId(thread), id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // stays signalled
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Threads, CreatedSuspendedWaitsForResume)
{
    Work w;
    HANDLE thread = CreateThread(nullptr, 0, CountAndReturn, &w, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // Running into the timeout is the wanted result: a thread that has not started leaves its
    // handle unsignalled.
    EXPECT_EQ(WaitForSingleObject(thread, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(w.runs.load(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

    // Suspend counts as Windows keeps them: 1 -> 2 -> 1 -> 0.
    EXPECT_EQ(SuspendThread(thread), 1u);
    // Both calls return the count from before the change. This one returns 2 and leaves 1, so the
    // body still has not run; the next returns 1, leaves 0 and starts it.
    EXPECT_EQ(ResumeThread(thread), 2u);
    EXPECT_EQ(w.runs.load(), 0);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_EQ(ResumeThread(thread), 0u); // not suspended
    CloseHandle(thread);
}

TEST(Threads, ThreadSuspendingItselfWaitsForResume)
{
    Work w;
    HANDLE thread = CreateThread(nullptr, 0, SuspendSelf, &w, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // ResumeThread returns 0 until the thread has suspended itself.
    DWORD previous = 0;
    // A resume that comes before the thread has parked returns 0 and is not saved up, so it must
    // be repeated until one returns 1. With a sleep of 1 ms per round, the limit of 10000 allows
    // at least about ten seconds.
    for (int i = 0; i < 10000 && (previous = ResumeThread(thread)) == 0; ++i) {
        EXPECT_FALSE(w.afterSuspend.load());
        Sleep(1);
    }
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(w.afterSuspend.load());
    CloseHandle(thread);
}

TEST(Threads, SuspendingARunningThreadFromOutsideDoesNotStopIt)
{
    Work w;
    HANDLE thread = CreateThread(nullptr, 0, SpinUntilStopped, &w, 0, nullptr);
    // Waits until the body is entered, so that the suspend below meets a running thread and not
    // one still starting.
    while (w.runs.load() == 0)
        Sleep(1);
    EXPECT_EQ(SuspendThread(thread), 0u);
    long before = w.spins.load();
    // Ends only if the spinner makes progress after the SuspendThread call; had it been stopped,
    // the test would hang here.
    while (w.spins.load() == before)
        Sleep(1); // still running
    EXPECT_EQ(ResumeThread(thread), 0u); // nothing was counted
    w.stop = true;
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(Threads, TerminateEndsOnlyParkedThreads)
{
    Work running;
    HANDLE spinner = CreateThread(nullptr, 0, SpinUntilStopped, &running, 0, nullptr);
    while (running.runs.load() == 0)
        Sleep(1);
    SetLastError(0);
    // A running thread cannot be ended from outside: the call fails and the spinner goes on until
    // stop is set.
    EXPECT_FALSE(TerminateThread(spinner, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    running.stop = true;
    EXPECT_EQ(WaitForSingleObject(spinner, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(TerminateThread(spinner, 3)); // already over: nothing to do
    // Starts at 9 so that the 0 must come from the call. It also shows that the late
    // TerminateThread did not replace the body's own exit code with 3.
    DWORD code = 9;
    GetExitCodeThread(spinner, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(spinner);

    Work neverStarted;
    HANDLE suspended = CreateThread(nullptr, 0, CountAndReturn, &neverStarted, CREATE_SUSPENDED, nullptr);
    EXPECT_TRUE(TerminateThread(suspended, 0));
    EXPECT_EQ(WaitForSingleObject(suspended, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(suspended), 0u);
    // Gives a body started by mistake time to show up in runs before the check.
    Sleep(20);
    EXPECT_EQ(neverStarted.runs.load(), 0); // its body never runs
    GetExitCodeThread(suspended, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(suspended);

    Work idle;
    HANDLE self = CreateThread(nullptr, 0, SuspendSelf, &idle, 0, nullptr);
    // SuspendThread counts (and returns 1) only once the thread has parked itself.
    while (SuspendThread(self) == 0)
        Sleep(1);
    // The SuspendThread that ended the loop raised the count from 1 to 2; termination has to work
    // on a thread suspended more than once.
    EXPECT_TRUE(TerminateThread(self, 12));
    EXPECT_EQ(WaitForSingleObject(self, 10000), WAIT_OBJECT_0);
    GetExitCodeThread(self, &code);
    EXPECT_EQ(code, 12u);
    Sleep(20);
    EXPECT_FALSE(idle.afterSuspend.load()); // it never continues
    CloseHandle(self);
}

TEST(Threads, PrioritiesAreKept)
{
    Work w;
    HANDLE thread = CreateThread(nullptr, 0, CountAndReturn, &w, CREATE_SUSPENDED, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
    SetLastError(0);
    // Only -2 to 2 and the two extremes -15 and 15 are thread priorities, so 15 is accepted above
    // while 7, though smaller, is refused.
    EXPECT_FALSE(SetThreadPriority(thread, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    ResumeThread(thread);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
}

TEST(Threads, CurrentThreadPseudoHandle)
{
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
    // The pseudo handle means the calling thread, which cannot have ended while it asks; a zero
    // timeout keeps it from waiting for itself forever.
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Threads, BadHandlesAndArguments)
{
    HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
    SetLastError(0);
    // Failure is -1 because 0 is a valid answer, the count of a thread that is not suspended.
    EXPECT_EQ(ResumeThread(bogus), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SuspendThread(bogus), static_cast<DWORD>(-1));
    EXPECT_FALSE(TerminateThread(bogus, 0));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(bogus, &code));
    EXPECT_EQ(GetThreadPriority(bogus), THREAD_PRIORITY_ERROR_RETURN);
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1)); // not a thread
    CloseHandle(event);
}

TEST(Threads, HandleOutlivesTheThreadAndTheThreadOutlivesTheHandle)
{
    Work w;
    HANDLE thread = CreateThread(nullptr, 0, CountAndReturn, &w, CREATE_SUSPENDED, nullptr);
    ASSERT_TRUE(CloseHandle(thread)); // closing the handle does not end the thread
    HANDLE done = CreateThread(nullptr, 0, CountAndReturn, &w, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    CloseHandle(done);
    // Both threads got the same Work, so this 1 comes from the second alone; the first is still
    // suspended.
    EXPECT_EQ(w.runs.load(), 1);
}

} // namespace

namespace {

// Adds kernel and user time in units of 100 ns. The high half is widened before the shift, since a
// 32-bit value cannot be shifted by 32: high 1 and low 5 give 4294967301.
unsigned long long ProcessorTime(HANDLE thread)
{
    FILETIME creation, exit, kernel, user;
    EXPECT_TRUE(GetThreadTimes(thread, &creation, &exit, &kernel, &user));
    const auto units = [](const FILETIME& t) {
        return static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    };
    return units(kernel) + units(user);
}

// Burns processor time until the given wall time has passed. The unsigned difference stays right
// when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. The volatile sink keeps the
// additions from being optimised away.
void SpinFor(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    volatile unsigned long long sink = 0;
    while (GetTickCount() - start < milliseconds)
        sink = sink + 1;
}

// Reads the duration through a pointer into the creator's stack, so the creator must keep that
// variable alive until the thread has read it.
DWORD WINAPI SpinForAWhile(LPVOID p)
{
    SpinFor(*static_cast<DWORD*>(p));
    return 0;
}

} // namespace

// The calling thread's own time is exact, not counted in clock ticks of
// milliseconds: a few microseconds of work between two readings show.
TEST(Threads, TheCallingThreadsProcessorTimeIsFinerThanAClockTick)
{
    int moved = 0;
    for (int round = 0; round < 20; ++round) {
        const unsigned long long before = ProcessorTime(GetCurrentThread());
        volatile unsigned long long sink = 0;
        for (int i = 0; i < 20000; ++i)
            sink = sink + 1;
        const unsigned long long after = ProcessorTime(GetCurrentThread());
        EXPECT_GE(after, before);
        // Counts the rounds in which the clock moved. Two of the 20 may show no difference; a
        // clock that advances in milliseconds would miss far more.
        moved += after > before ? 1 : 0;
    }
    EXPECT_GE(moved, 18) << "readings around a few microseconds of work that told them apart";
}

// A thread's processor time is its own: what another thread burns meanwhile
// is not in it (scripts are charged by their thread's time).
TEST(Threads, ProcessorTimesAreEachThreadsOwn)
{
    const unsigned long long before = ProcessorTime(GetCurrentThread());
    DWORD spin = 400;
    HANDLE busy = CreateThread(nullptr, 0, SpinForAWhile, &spin, 0, nullptr);
    ASSERT_NE(busy, nullptr);
    ASSERT_EQ(WaitForSingleObject(busy, 30000), WAIT_OBJECT_0);
    // The other thread's 400 ms would be 4000000 units, well over the limit of 1000000 (100 ms),
    // so a clock shared by the whole process would fail here.
    const unsigned long long waited = ProcessorTime(GetCurrentThread()) - before;
    // The waiting thread used next to nothing; the busy one is read through
    // its handle only while it runs, so time is checked on the caller.
    EXPECT_LT(waited, 1000000ULL) << "100 ns units";

    SpinFor(200);
    // 200 ms is 2000000 units, but only a tenth is required, because on a busy machine the thread
    // may be off the processor for much of that wall time.
    EXPECT_GT(ProcessorTime(GetCurrentThread()) - before, 200000ULL) << "spinning 200 ms counts some of it";
    CloseHandle(busy);

    DWORD longSpin = 300;
    HANDLE other = CreateThread(nullptr, 0, SpinForAWhile, &longSpin, 0, nullptr);
    ASSERT_NE(other, nullptr);
    // Shorter than the 300 ms spin, so that the reading falls while the thread still runs and has
    // already used some time.
    Sleep(200);
    EXPECT_GT(ProcessorTime(other), 0ULL) << "another running thread reads through its handle";
    WaitForSingleObject(other, 30000);
    CloseHandle(other);

    FILETIME t;
    // A null handle and a null output pointer each make the call fail.
    EXPECT_FALSE(GetThreadTimes(nullptr, &t, &t, &t, &t));
    EXPECT_FALSE(GetThreadTimes(GetCurrentThread(), nullptr, &t, &t, &t));
}
