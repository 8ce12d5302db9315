// Critical sections, events, mutexes and the waits on every waitable object.
#include "kernel/named_objects.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::kernel {

// Mutexes and events are pthread objects inside a SyncState, on the heap when unnamed and in a
// shared segment when named. CreateSync builds the object and its handle, and the exported calls
// look the handle up and act on that state. A wait turns its timeout into one absolute monotonic
// deadline, so retries do not lengthen it. A single object waits through its own Acquire, while
// several are polled with TryAcquire and PollPause. Critical sections stand apart: each keeps a
// std::recursive_mutex in LockSemaphore from initialization to deletion.
int64_t MonotonicNanoseconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// INFINITE leaves ns unset, which Passed reads as never. Otherwise 250 ms adds 250,000,000 ns to
// the current time. The cast to 64 bits comes before the multiplication, which would overflow a
// DWORD from 5 ms on.
Deadline Deadline::After(DWORD milliseconds)
{
    Deadline d;
    if (milliseconds != INFINITE)
        d.ns = MonotonicNanoseconds() + static_cast<int64_t>(milliseconds) * 1000000;
    return d;
}

// The comparison includes equality, so a timeout of 0 has passed by the first check and a wait
// makes one attempt without sleeping.
bool Deadline::Passed() const
{
    return ns && MonotonicNanoseconds() >= *ns;
}

// Rounds 0 to 7 only yield, for objects that become ready almost at once. Round 8 sleeps 50 µs,
// round 9 sleeps 100 µs, and from round 14 on each pause is 3200 µs, which bounds both the load
// and the delay in noticing a change.
void PollPause(int round)
{
    if (round < 8) {
        sched_yield();
        return;
    }
    int shift = round - 8 < 6 ? round - 8 : 6;
    std::this_thread::sleep_for(std::chrono::microseconds(50 << shift)); // up to 3.2 ms
}

// The polling wait for objects that have no blocking one of their own. It tries before it looks at
// the deadline, so an object that is ready is taken even with a timeout of 0. A failure also ends
// the loop.
WaitStatus Waitable::Acquire(const Deadline& deadline)
{
    for (int round = 0;; ++round) {
        WaitStatus status = TryAcquire();
        if (status != WaitStatus::NotReady || deadline.Passed())
            return status;
        PollPause(round);
    }
}

// The current-thread and current-process values are special constants, so they are compared before
// the handle table is asked. An unknown handle and an object that cannot be waited on both end as
// a null cast and give ERROR_INVALID_HANDLE.
std::shared_ptr<Waitable> LookupWaitable(HANDLE handle)
{
    std::shared_ptr<KernelObject> object;
    if (handle == GetCurrentThread())
        object = CurrentThreadObject();
    else if (handle == GetCurrentProcess())
        object = CurrentProcessObject();
    else
        object = LookupHandle(handle);
    auto waitable = std::dynamic_pointer_cast<Waitable>(object);
    if (!waitable)
        SetLastErrorValue(ERROR_INVALID_HANDLE);
    return waitable;
}

namespace {

// Splits nanoseconds into whole seconds and a remainder: 1,500,000,000 becomes 1 s and 500,000,000
// ns.
timespec ToTimespec(int64_t ns)
{
    return timespec { static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000) };
}

// A mutex or an event: its state on the heap when unnamed, in a shared
// segment when named.
class SyncObject : public Waitable {
public:
    // The state is reached through m_segment, not the parameter, which has been moved from by
    // then.
    explicit SyncObject(std::shared_ptr<SharedSegment> segment)
        : m_segment(std::move(segment))
        , m_state(SegmentState(*m_segment))
    {
    }
    SyncObject(SyncKind kind, bool manualReset, bool initialState)
        : m_own(std::make_unique<SyncState>())
        , m_state(m_own.get())
    {
        InitSyncState(m_state, kind, false, manualReset, initialState);
    }
    // State in a shared segment is left alone, since other processes may be using it. Heap state
    // is destroyed unless the mutex is still owned. In that case the memory is given up on
    // purpose, because destroying a locked pthread mutex is undefined.
    ~SyncObject() override
    {
        if (m_own && MutexOwned(m_own.get())) {
            (void)m_own.release(); // still owned: see MutexOwned
        } else if (m_own) {
            pthread_mutex_destroy(&m_own->lock);
            pthread_mutex_destroy(&m_own->owner);
            pthread_cond_destroy(&m_own->changed);
        }
    }
    SyncState* State() const { return m_state; }

protected:
    // One of m_segment and m_own is set, and m_state points into it. m_state must stay declared
    // last, because members are initialized in declaration order and its initializer reads the
    // other two.
    std::shared_ptr<SharedSegment> m_segment;
    std::unique_ptr<SyncState> m_own;
    SyncState* m_state;
};

class MutexObject final : public SyncObject {
public:
    using SyncObject::SyncObject;

    WaitStatus TryAcquire() override { return Result(pthread_mutex_trylock(&m_state->owner)); }

    // Blocks in pthread instead of polling. The timed lock takes an absolute time on
    // CLOCK_MONOTONIC, the same clock the deadline was computed from, so changes to the wall clock
    // do not affect it.
    WaitStatus Acquire(const Deadline& deadline) override
    {
        if (!deadline.ns)
            return Result(pthread_mutex_lock(&m_state->owner));
        timespec ts = ToTimespec(*deadline.ns);
        return Result(pthread_mutex_clocklock(&m_state->owner, CLOCK_MONOTONIC, &ts));
    }

    void Undo() override { pthread_mutex_unlock(&m_state->owner); }

    bool Release() { return pthread_mutex_unlock(&m_state->owner) == 0; }

private:
    // Turns a pthread result into a wait status. With EOWNERDEAD the caller already holds the
    // mutex, but its previous owner died holding it. It must be marked consistent before it is
    // unlocked, or it becomes unusable for everyone.
    WaitStatus Result(int r)
    {
        switch (r) {
        case 0:
            return WaitStatus::Acquired;
        case EOWNERDEAD:
            pthread_mutex_consistent(&m_state->owner);
            return WaitStatus::Abandoned;
        case EBUSY:
        case ETIMEDOUT:
            return WaitStatus::NotReady;
        default: // EAGAIN: recursion limit; ENOTRECOVERABLE
            SetLastErrorValue(ERROR_GEN_FAILURE);
            return WaitStatus::Failed;
        }
    }
};

// The fields of the state are read and changed only while its lock is held. Waiters sleep on the
// changed condition, which Set and Pulse broadcast.
class EventObject final : public SyncObject {
public:
    using SyncObject::SyncObject;

    WaitStatus TryAcquire() override
    {
        LockState(m_state);
        bool got = TakeLocked();
        pthread_mutex_unlock(&m_state->lock);
        return got ? WaitStatus::Acquired : WaitStatus::NotReady;
    }

    WaitStatus Acquire(const Deadline& deadline) override
    {
        LockState(m_state);
        bool got = TakeLocked();
        if (!got && !deadline.Passed()) {
            // Counted under the lock, so Pulse knows how many threads are asleep here. The pulse
            // number is noted before sleeping, so only a pulse that comes after this point can
            // release the thread.
            ++m_state->waiters;
            uint32_t pulse = m_state->pulse;
            timespec ts = deadline.ns ? ToTimespec(*deadline.ns) : timespec {};
            for (;;) {
                int r = deadline.ns ? pthread_cond_timedwait(&m_state->changed, &m_state->lock, &ts)
                                    : pthread_cond_wait(&m_state->changed, &m_state->lock);
                // The condition wait returns with the lock held again, even when the lock's last
                // holder died, so the lock has to be repaired here before it is next released.
                if (r == EOWNERDEAD)
                    pthread_mutex_consistent(&m_state->lock);
                // A pulse leaves signaled at 0, so released threads are counted by tokens instead.
                // With three waiters, a manual-reset event hands out 3 tokens and all leave, while
                // an auto-reset event hands out 1 and the other two sleep again.
                if (m_state->pulse != pulse && m_state->pulseTokens > 0) {
                    --m_state->pulseTokens;
                    got = true;
                    break;
                }
                // Tried before the timeout is examined, so an event set just as the time ran out
                // still counts as acquired.
                if ((got = TakeLocked()))
                    break;
                if (r == ETIMEDOUT || deadline.Passed())
                    break;
            }
            --m_state->waiters;
        }
        pthread_mutex_unlock(&m_state->lock);
        return got ? WaitStatus::Acquired : WaitStatus::NotReady;
    }

    // Taking a manual-reset event changed nothing, so there is nothing to give back. For an
    // auto-reset event the signal was consumed and is set again, which also wakes sleeping
    // waiters.
    void Undo() override
    {
        if (!m_state->manualReset)
            Set();
    }

    void Set()
    {
        LockState(m_state);
        m_state->signaled = 1;
        // Every waiter wakes, but on an auto-reset event the first to get the lock clears the
        // signal in TakeLocked and the others go back to sleep. Signals do not add up: two calls
        // before anyone waits release one thread.
        pthread_cond_broadcast(&m_state->changed);
        pthread_mutex_unlock(&m_state->lock);
    }

    void Reset()
    {
        LockState(m_state);
        m_state->signaled = 0;
        pthread_mutex_unlock(&m_state->lock);
    }

    // Releases the threads waiting now (one of them for an auto-reset event)
    // and leaves the event not signalled.
    void Pulse()
    {
        LockState(m_state);
        m_state->signaled = 0;
        // With nobody asleep the pulse leaves no trace, and a thread that starts waiting later is
        // not released by it.
        if (m_state->waiters > 0) {
            ++m_state->pulse;
            m_state->pulseTokens = m_state->manualReset ? m_state->waiters : 1;
            pthread_cond_broadcast(&m_state->changed);
        }
        pthread_mutex_unlock(&m_state->lock);
    }

private:
    // The caller must hold the lock. Testing and clearing the signal under one hold is what lets a
    // single thread through an auto-reset event.
    bool TakeLocked()
    {
        if (!m_state->signaled)
            return false;
        if (!m_state->manualReset)
            m_state->signaled = 0;
        return true;
    }
};

// Shared by the create and open calls. A null or empty name means an unnamed object, which can be
// created but not opened. A name that already exists gives a handle to the existing object, whose
// settings then apply instead of the arguments.
HANDLE CreateSync(SyncKind kind, LPCSTR name, bool create, bool manualReset, bool initialState, bool initialOwner)
{
    std::shared_ptr<SyncObject> object;
    bool existed = false;
    if (name && *name) {
        NamedOpenResult opened = OpenNamedObject(name, kind, create, manualReset, initialState);
        if (!opened.segment) {
            SetLastErrorValue(opened.error);
            return nullptr;
        }
        existed = !opened.created;
        if (kind == SyncKind::Mutex)
            object = std::make_shared<MutexObject>(std::move(opened.segment));
        else
            object = std::make_shared<EventObject>(std::move(opened.segment));
    } else if (!create) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    } else if (kind == SyncKind::Mutex) {
        object = std::make_shared<MutexObject>(kind, false, false);
    } else {
        object = std::make_shared<EventObject>(kind, manualReset, initialState);
    }
    // The initial owner takes only a mutex it created.
    if (kind == SyncKind::Mutex && initialOwner && create && !existed)
        pthread_mutex_lock(&object->State()->owner);
    HANDLE handle = InsertHandle(object);
    // Callers test GetLastError after a successful create, so clear it.
    SetLastErrorValue(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

template <class T> std::shared_ptr<T> Lookup(HANDLE handle)
{
    auto object = LookupHandleAs<T>(handle);
    if (!object)
        SetLastErrorValue(ERROR_INVALID_HANDLE);
    return object;
}

// The index is added only when an object was taken: index 2 gives WAIT_OBJECT_0 + 2 or
// WAIT_ABANDONED_0 + 2. Timeout and failure name no object.
DWORD WaitResult(WaitStatus status, DWORD index)
{
    switch (status) {
    case WaitStatus::Acquired:
        return WAIT_OBJECT_0 + index;
    case WaitStatus::Abandoned:
        return WAIT_ABANDONED_0 + index;
    case WaitStatus::NotReady:
        return WAIT_TIMEOUT;
    default:
        return WAIT_FAILED;
    }
}

} // namespace
} // namespace platform::kernel

using namespace platform::kernel;

// ---- critical sections ----

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    std::memset(cs, 0, sizeof(*cs));
    cs->LockCount = -1;
    // LockSemaphore carries the real lock, so this must run before any other call on the section.
    cs->LockSemaphore = new std::recursive_mutex;
}

extern "C" BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount)
{
    InitializeCriticalSection(cs);
    // Stored after the initialization, which zeroes the whole structure. The value does not change
    // how the section is entered.
    cs->SpinCount = dwSpinCount;
    return TRUE;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    static_cast<std::recursive_mutex*>(cs->LockSemaphore)->lock();
    // The owner and the count are written only once the lock is held, so the lock itself protects
    // them.
    cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
    ++cs->RecursionCount;
}

extern "C" BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    // The mutex is recursive, so a thread already inside succeeds here and must leave once more.
    if (!static_cast<std::recursive_mutex*>(cs->LockSemaphore)->try_lock())
        return FALSE;
    cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
    ++cs->RecursionCount;
    return TRUE;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    // Updated before the unlock, since another thread may enter and write these fields right after
    // it. After two entries, the first leave brings the count to 1 and keeps the owner, and the
    // second clears it.
    if (--cs->RecursionCount == 0)
        cs->OwningThread = nullptr;
    static_cast<std::recursive_mutex*>(cs->LockSemaphore)->unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    // No thread may be inside any more. Clearing the pointer makes a second call delete null,
    // which does nothing.
    delete static_cast<std::recursive_mutex*>(cs->LockSemaphore);
    cs->LockSemaphore = nullptr;
}

// ---- mutexes and events ----

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName)
{
    return CreateSync(SyncKind::Mutex, lpName, true, false, false, bInitialOwner);
}

extern "C" HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName)
{
    return CreateSync(SyncKind::Mutex, lpName, false, false, false, false);
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE hMutex)
{
    auto mutex = Lookup<MutexObject>(hMutex);
    if (!mutex)
        return FALSE;
    // The unlock fails when the calling thread does not own the mutex, which is reported as an
    // error and changes nothing.
    if (!mutex->Release()) {
        SetLastErrorValue(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
{
    return CreateSync(SyncKind::Event, lpName, true, bManualReset, bInitialState, false);
}

extern "C" HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName)
{
    return CreateSync(SyncKind::Event, lpName, false, false, false, false);
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent)
{
    auto event = Lookup<EventObject>(hEvent);
    if (!event)
        return FALSE;
    event->Set();
    return TRUE;
}

extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    auto event = Lookup<EventObject>(hEvent);
    if (!event)
        return FALSE;
    event->Reset();
    return TRUE;
}

extern "C" BOOL WINAPI PulseEvent(HANDLE hEvent)
{
    auto event = Lookup<EventObject>(hEvent);
    if (!event)
        return FALSE;
    event->Pulse();
    return TRUE;
}

// ---- waits ----

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    // The shared pointer keeps the object alive for the whole wait, even if another thread closes
    // the handle meanwhile.
    auto object = LookupWaitable(hHandle);
    if (!object)
        return WAIT_FAILED;
    return WaitResult(object->Acquire(Deadline::After(dwMilliseconds)), 0);
}

// Several objects are polled (one object blocks natively). Waiting for all
// takes them one by one and gives back what it took when one is not ready,
// so the objects are all taken together but not in one atomic step.
extern "C" DWORD WINAPI WaitForMultipleObjects(
    DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = LookupWaitable(lpHandles[i]);
        if (!object)
            return WAIT_FAILED;
        // Waiting for all refuses the same object twice, since an auto-reset event, for example,
        // could not be taken a second time in one pass. Objects are compared, not handle values,
        // so two handles to one object are caught too.
        if (bWaitAll) {
            for (auto& seen : objects) {
                if (seen == object) {
                    SetLastErrorValue(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
        objects.push_back(std::move(object));
    }
    Deadline deadline = Deadline::After(dwMilliseconds);
    if (nCount == 1)
        return WaitResult(objects[0]->Acquire(deadline), 0);

    for (int round = 0;; ++round) {
        if (bWaitAll) {
            // taken[j] is the status of objects[j], so its size tells how far the pass got.
            std::vector<WaitStatus> taken;
            for (auto& object : objects) {
                WaitStatus status = object->TryAcquire();
                if (status == WaitStatus::Failed || status == WaitStatus::NotReady) {
                    // Everything taken in this pass is given back before pausing, so other threads
                    // are not held up by a partly finished wait.
                    for (size_t j = 0; j < taken.size(); ++j)
                        objects[j]->Undo();
                    if (status == WaitStatus::Failed)
                        return WAIT_FAILED;
                    break;
                }
                taken.push_back(status);
            }
            if (taken.size() == objects.size()) {
                // All objects are held by now. The first abandoned one decides the result, so the
                // caller learns that its data may be inconsistent.
                for (size_t j = 0; j < taken.size(); ++j) {
                    if (taken[j] == WaitStatus::Abandoned)
                        return WAIT_ABANDONED_0 + static_cast<DWORD>(j);
                }
                return WAIT_OBJECT_0;
            }
        } else {
            // When several objects are ready, the lowest index wins and the later ones are left
            // untouched. A failure also ends the wait.
            for (DWORD i = 0; i < nCount; ++i) {
                WaitStatus status = objects[i]->TryAcquire();
                if (status != WaitStatus::NotReady)
                    return WaitResult(status, i);
            }
        }
        // Checked after a full pass, so a timeout of 0 still tests every object that matters once.
        if (deadline.Passed())
            return WAIT_TIMEOUT;
        PollPause(round);
    }
}

extern "C" void WINAPI Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    // As a plain number INFINITE would end after about 49.7 days, so it gets a loop that never
    // returns.
    if (dwMilliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
