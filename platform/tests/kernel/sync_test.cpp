/*
 * Checks the behaviour of the Win32 synchronisation calls: critical sections, events, mutexes,
 * named objects, waits on one or several handles, and interlocked arithmetic. Tests create their
 * own objects, and the names they use come from kerneltest::UniqueName. A wait with a zero timeout
 * serves as a probe of an object's state, but a successful one also takes an auto-reset signal or
 * a mutex, so the order of the waits is part of what is tested. Ownership is probed from a
 * short-lived second thread, because the owner itself would simply get in again. Where an error
 * code matters, the last error is usually preset so that a leftover value cannot pass for the
 * expected one.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel_test_util.h"

namespace {

// ---- critical sections ----

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs); // the owner may enter again
    bool otherGot = true;
    // The attempt has to come from another thread, since this one would succeed by re-entry.
    // Joining at once makes the write to otherGot visible before it is read.
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot);
    LeaveCriticalSection(&cs);
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join(); // still held once
    EXPECT_FALSE(otherGot);
    LeaveCriticalSection(&cs);
    // This time the attempt should succeed, so the thread that got the section must also leave it:
    // ownership belongs to that thread, and the section has to be free before it is deleted.
    std::thread([&] {
        otherGot = TryEnterCriticalSection(&cs);
        if (otherGot)
            LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGot);
    DeleteCriticalSection(&cs);
}

// The counter is a plain long long, so only the critical section keeps the increments from
// overlapping. Four threads adding 20000 each must give exactly 80000; a lost update would show as
// a smaller total.
TEST(CriticalSection, GuardsSharedCounters)
{
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    long long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&cs);
}

// ---- events ----

struct EventCase {
    // Also becomes part of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    BOOL manualReset;
    BOOL initialState;
    // Results of four zero-timeout waits, then after SetEvent two more, then
    // after ResetEvent one more.
    std::vector<DWORD> initialWaits;
    // The second wait tells the two kinds apart: an auto-reset event is used up by the first one,
    // a manual-reset event stays signalled.
    std::vector<DWORD> afterSet;
    DWORD afterReset;
};

// Test names and failure messages show the case name only.
void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each row follows one event through the whole sequence. For AutoResetSignalled the initial signal
// satisfies the first wait and is gone for the second; SetEvent then buys exactly one more
// success; after ResetEvent the last wait times out. The ManualResetSignalled row succeeds in all
// four waits before the reset and times out only after it.
const EventCase kEventCases[] = {
    { "AutoResetUnsignalled", FALSE, FALSE, { WAIT_TIMEOUT, WAIT_TIMEOUT }, { WAIT_OBJECT_0, WAIT_TIMEOUT },
        WAIT_TIMEOUT },
    { "AutoResetSignalled", FALSE, TRUE, { WAIT_OBJECT_0, WAIT_TIMEOUT }, { WAIT_OBJECT_0, WAIT_TIMEOUT },
        WAIT_TIMEOUT },
    { "ManualResetUnsignalled", TRUE, FALSE, { WAIT_TIMEOUT, WAIT_TIMEOUT }, { WAIT_OBJECT_0, WAIT_OBJECT_0 },
        WAIT_TIMEOUT },
    { "ManualResetSignalled", TRUE, TRUE, { WAIT_OBJECT_0, WAIT_OBJECT_0 }, { WAIT_OBJECT_0, WAIT_OBJECT_0 },
        WAIT_TIMEOUT },
};

// The bool in the parameter chooses between a named and an unnamed event; both must behave alike.
class EventStates : public testing::TestWithParam<std::tuple<EventCase, bool>> { };

TEST_P(EventStates, WaitsConsumeOnlyAutoResetSignals)
{
    const EventCase& c = std::get<0>(GetParam());
    bool named = std::get<1>(GetParam());
    std::string name = kerneltest::UniqueName(c.name);
    HANDLE event = CreateEventA(nullptr, c.manualReset, c.initialState, named ? name.c_str() : nullptr);
    ASSERT_NE(event, nullptr);
    for (DWORD expected : c.initialWaits)
        EXPECT_EQ(WaitForSingleObject(event, 0), expected);
    EXPECT_TRUE(SetEvent(event));
    for (DWORD expected : c.afterSet)
        EXPECT_EQ(WaitForSingleObject(event, 0), expected);
    // Signals the event again before resetting it. The waits above have already used up an
    // auto-reset signal, so without this the final timeout would say nothing about ResetEvent.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), c.afterReset);
    EXPECT_TRUE(CloseHandle(event));
}

// Combine pairs the four rows with both values of the bool, giving eight tests. The lambda builds
// distinct suffixes from the pair, such as AutoResetSignalledNamed.
INSTANTIATE_TEST_SUITE_P(Cases, EventStates, testing::Combine(testing::ValuesIn(kEventCases), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<EventCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Named" : "Unnamed");
    });

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([&] {
        // Gives the main thread time to block first. The result holds in either order, because an
        // auto-reset event keeps its signal until a wait takes it.
        Sleep(20);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            // The timeout is finite so that a lost wake-up ends in a failed count rather than in a
            // join that never returns.
            if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0)
                ++woken;
        });
    }
    for (int i = 0; i < 3; ++i) {
        // Read before SetEvent, so that a waiter waking immediately is still counted as an
        // increase over this value.
        int before = woken.load();
        SetEvent(event);
        for (int spin = 0; spin < 5000 && woken.load() == before; ++spin)
            Sleep(1);
        // The loop above stops at the first waiter that wakes. This pause gives a wrongly released
        // second one time to show up as before + 2.
        Sleep(10);
        EXPECT_EQ(woken.load(), before + 1);
    }
    for (auto& t : waiters)
        t.join();
    CloseHandle(event);
}

TEST(Event, PulseReleasesWaitersAndLeavesItReset)
{
    // Manual reset, so that one pulse can release every thread waiting at that moment; an
    // auto-reset event would let only one through.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> woken { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0)
                ++woken;
        });
    }
    // Pulse until both waiters were waiting when one came.
    for (int i = 0; i < 2000 && woken.load() < 2; ++i) {
        // A pulse leaves no signal behind, so one that comes before a thread has begun to wait is
        // lost on it. That is why it is repeated, up to 2000 times at 5 ms intervals, about as
        // long as the waiters' own 10 second limit.
        EXPECT_TRUE(PulseEvent(event));
        Sleep(5);
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(event);
}

TEST(Event, OperationsOnBadHandlesFail)
{
    // A valid handle of the wrong kind, as opposed to 0x7777 below, which no call here has
    // returned. Both must be refused with the same error.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex)); // a mutex is not an event
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(reinterpret_cast<HANDLE>(0x7777)));
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(mutex);
}

// ---- mutexes ----

TEST(Mutex, OwnerMayReacquireAndMustReleaseAsOften)
{
    // Created already owned, so the count starts at 1 and the successful wait below raises it to
    // 2. Two releases bring it to 0, and the third must fail.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // count 2
    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT)); // still owned once
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex)); // no longer ours
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

TEST(Mutex, OnlyTheOwnerMayRelease)
{
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    BOOL released = TRUE;
    DWORD error = 0;
    std::thread([&] {
        released = ReleaseMutex(mutex);
        // The last error belongs to the calling thread, so it has to be read here, before the
        // thread ends; the main thread would see its own value.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(Mutex, ThreadEndingWhileOwningAbandonsIt)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // The thread takes the mutex and ends without releasing it, which is what abandons it.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(mutex)); // the abandoned mutex became ours
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // and is an ordinary mutex again
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(Mutex, TimedWaitGivesUpWhileAnotherThreadOwnsIt)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // Two events order the threads: owned tells the main thread that the mutex is taken, and
    // release keeps the owner from giving it up until the 30 ms wait has timed out. Without them
    // the timed wait might find the mutex free.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE owned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(owned);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(mutex);
    });
    ASSERT_EQ(WaitForSingleObject(owned, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 30), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(release);
    // Success makes this thread the owner, hence the ReleaseMutex after the join.
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0);
    owner.join();
    ReleaseMutex(mutex);
    for (HANDLE h : { mutex, release, owned })
        CloseHandle(h);
}

// ---- names within one process ----

TEST(NamedObjects, CreatingAnExistingNameReturnsTheSameObject)
{
    std::string name = kerneltest::UniqueName("event");
    SetLastError(1234);
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)); // a stale error must not read as "exists"
    HANDLE second = CreateEventA(nullptr, FALSE, TRUE, name.c_str()); // arguments ignored for an existing one
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Two distinct handles to one event: setting it through the second is seen through the first.
    EXPECT_NE(first, second);
    EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0); // manual reset, as first created
    CloseHandle(first);
    CloseHandle(second);
}

TEST(NamedObjects, OpenFindsOnlyExistingObjectsOfItsKind)
{
    std::string name = kerneltest::UniqueName("mutex");
    SetLastError(0);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Owned from creation, with a count of 1. The wait through the other handle makes it 2, the
    // release through that handle brings it back to 1, and ReleaseMutex(mutex) further down ends
    // the ownership.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0); // same owner thread: recursive
    EXPECT_TRUE(ReleaseMutex(opened));

    // Events and mutexes share one set of names. A name taken by the other kind gives
    // ERROR_INVALID_HANDLE, not ERROR_FILE_NOT_FOUND, for opening and creating alike.
    SetLastError(0);
    EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str()), nullptr); // a mutex's name
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    ReleaseMutex(mutex);
    CloseHandle(opened);
    CloseHandle(mutex);
    SetLastError(0);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr); // gone with its last handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedObjects, GlobalAndLocalPrefixesShareOneNamespace)
{
    std::string name = kerneltest::UniqueName("prefixed");
    HANDLE global = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + name).c_str());
    ASSERT_NE(global, nullptr);
    // Leaves the prefix as the only difference: a set through the Local handle must reach the
    // handle opened without a prefix.
    HANDLE local = OpenEventA(EVENT_MODIFY_STATE, FALSE, ("Local\\" + name).c_str());
    ASSERT_NE(local, nullptr);
    HANDLE plain = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(local);
    EXPECT_EQ(WaitForSingleObject(plain, 0), WAIT_OBJECT_0);
    for (HANDLE h : { global, local, plain })
        CloseHandle(h);
}

TEST(NamedObjects, NamesAreCaseSensitiveAndMayHoldAnyCharacter)
{
    // Slashes, a colon, a backslash and wildcards would be trouble in a file name, and the 150
    // added letters make the name long, yet creation must succeed. The name further down, MAX_PATH
    // + 10 or 270 characters, is over the limit and must be refused.
    std::string name = kerneltest::UniqueName("Mixed/Case:\\x*?") + std::string(300, 'n').substr(0, 150);
    HANDLE upper = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(upper, nullptr);
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SetLastError(0);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, lower.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(upper);

    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, std::string(MAX_PATH + 10, 'x').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// ---- several objects ----

TEST(WaitForMultiple, AnyReturnsTheFirstSignalledIndex)
{
    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Set in reverse order, to show that the lowest index wins and not the earliest signal. The
    // first wait takes only event 1, so event 2 is still signalled for the next.
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    std::thread setter([&] {
        Sleep(20);
        SetEvent(events[0]);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 5000), WAIT_OBJECT_0);
    setter.join();
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(WaitForMultiple, AllTakesNothingUntilEverythingIsReady)
{
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE manualEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // The one object that is not ready stands last, so a wait that took objects in array order
    // would already hold the event and the mutex when it got stuck.
    HANDLE handles[] = { autoEvent, mutex, manualEvent };
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    // The auto-reset event and the mutex were given back.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    DWORD other = 0;
    // Asked from another thread, because this one could reacquire the mutex even if the failed
    // wait had kept it.
    std::thread([&] {
        other = WaitForSingleObject(mutex, 0);
        if (other == WAIT_OBJECT_0)
            ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);

    // The probe above used up the auto-reset signal, so it has to be set again before all three
    // can be ready.
    SetEvent(autoEvent);
    SetEvent(manualEvent);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // taken
    EXPECT_TRUE(ReleaseMutex(mutex)); // owned
    for (HANDLE h : handles)
        CloseHandle(h);
}

TEST(WaitForMultiple, ReportsAnAbandonedMutexByIndex)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // Ends while owning the mutex. The event at index 0 stays unsignalled, so the wait can only be
    // answered by index 1, giving WAIT_ABANDONED_0 + 1 and ownership to this thread.
    std::thread([&] { WaitForSingleObject(mutex, 0); }).join();
    HANDLE handles[] = { event, mutex };
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 1000), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(mutex);
    CloseHandle(event);
    CloseHandle(mutex);
}

TEST(WaitForMultiple, RefusesBadArguments)
{
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // One entry more than a wait accepts, all the same handle, so the oversized count still
    // describes a real array and the count alone is the reason for refusal.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    std::fill(std::begin(many), std::end(many), event);
    struct {
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        { 0, many, FALSE, ERROR_INVALID_PARAMETER }, { MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER },
        { 2, nullptr, FALSE, ERROR_INVALID_PARAMETER },
        { 2, many, TRUE, ERROR_INVALID_PARAMETER }, // the same object twice in a wait for all
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The event is signalled and comes first, so the wait could be satisfied at index 0; the bad
    // handle behind it must still fail the whole call.
    HANDLE withBad[] = { event, reinterpret_cast<HANDLE>(0x7777) };
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForMultipleObjects(2, many, FALSE, 0), WAIT_OBJECT_0); // duplicates are fine for "any"
    CloseHandle(event);
}

// Increment and decrement return the new value, while the exchange calls return the old one. The
// value goes 5, 6, 5, 9, stays 9 when the comparison with 8 fails, then becomes 1 and finally 11.
TEST(Interlocked, OperationsReturnWhatWindowsReturns)
{
    volatile LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9); // no match: unchanged
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 1);
    EXPECT_EQ(value, 11);
}

} // namespace
