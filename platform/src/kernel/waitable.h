// Objects that WaitForSingleObject and WaitForMultipleObjects accept: events,
// mutexes, threads and processes.
#pragma once

#include "kernel/handles.h"

#include <cstdint>
#include <optional>

namespace platform::kernel {

enum class WaitStatus {
    Acquired, // signalled (and, for a mutex or an auto-reset event, taken)
    Abandoned, // a mutex whose owner ended without releasing it, now ours
    NotReady,
    Failed,
};

// A point on the monotonic clock, or none for INFINITE.
struct Deadline {
    std::optional<int64_t> ns;
    static Deadline After(DWORD milliseconds);
    bool Passed() const;
};

int64_t MonotonicNanoseconds();

class Waitable : public KernelObject {
public:
    // Takes the object without blocking when it is signalled.
    virtual WaitStatus TryAcquire() = 0;
    // Blocks until the object is taken or the deadline passes (NotReady).
    // The default polls TryAcquire.
    virtual WaitStatus Acquire(const Deadline& deadline);
    // Gives back what TryAcquire took, when a wait for all objects fails
    // half-way.
    virtual void Undo() { }
};

// The waitable a handle names, including the pseudo-handles of the current
// process and thread; nullptr (and ERROR_INVALID_HANDLE) for anything else.
std::shared_ptr<Waitable> LookupWaitable(HANDLE handle);

// A short sleep that grows with the number of rounds a poll has taken.
void PollPause(int round);

} // namespace platform::kernel

namespace platform::kernel {
// The objects behind GetCurrentThread and GetCurrentProcess for the calling
// thread (created on first use for threads that CreateThread did not start).
std::shared_ptr<KernelObject> CurrentThreadObject();
std::shared_ptr<KernelObject> CurrentProcessObject();
} // namespace platform::kernel
