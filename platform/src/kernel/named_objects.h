// Named mutexes and events shared between the processes of one user.
//
// Each named object is a POSIX shared-memory segment (mode 0600, its name
// carrying the uid) holding process-shared robust pthread objects. The
// segment lists the processes that hold it open; it is removed when the last
// one closes it, and a segment left behind by processes that died is treated
// as gone. A mutex is a robust recursive pthread mutex held for as long as
// the Windows mutex is owned, so the death of its owning thread makes the
// next wait report WAIT_ABANDONED.
#pragma once

#include "kernel/waitable.h"

#include <pthread.h>

#include <string>

namespace platform::kernel {

enum class SyncKind : uint32_t { Mutex = 1, Event = 2 };

// The state of one mutex or event; lives in a segment or, unnamed, on the heap.
struct SyncState {
    static constexpr uint32_t kMagic = 0x41654c53; // set last, when usable
    static constexpr int kMaxUsers = 64;
    uint32_t magic;
    uint32_t kind;
    uint32_t dead; // unlinked: openers must start over
    uint32_t pad;
    pthread_mutex_t lock; // robust; guards everything below and the users
    pthread_cond_t changed; // monotonic clock
    struct User {
        int32_t pid;
        uint32_t refs; // open mappings in that process
        uint64_t startTime; // tells a reused pid apart
    } users[kMaxUsers];
    // event
    uint32_t signaled;
    uint32_t manualReset;
    uint32_t waiters;
    uint32_t pulse; // PulseEvent count: waiters that saw it change may go
    uint32_t pulseTokens; // how many more waiters a pulse releases
    uint32_t pad2;
    // mutex
    pthread_mutex_t owner; // robust, recursive
};

// Initialises a state in place for the kind.
void InitSyncState(SyncState* state, SyncKind kind, bool processShared, bool manualReset, bool initialState);

// Locks state->lock, repairing it when a holder died.
void LockState(SyncState* state);

// True while some thread owns the mutex. Its memory must then stay: a
// locked robust mutex sits on its owner's robust list, which the C library
// and the kernel walk (at the next lock and at thread exit). A Windows
// program may close the last handle of a mutex it still owns.
bool MutexOwned(const SyncState* state);

class SharedSegment;

struct NamedOpenResult {
    std::shared_ptr<SharedSegment> segment;
    bool created = false;
    DWORD error = ERROR_SUCCESS;
};

// Opens (create: or creates) the named object of the kind. A name in use by
// the other kind gives ERROR_INVALID_HANDLE, a missing one on open
// ERROR_FILE_NOT_FOUND, a segment owned by someone else ERROR_ACCESS_DENIED.
NamedOpenResult OpenNamedObject(
    const std::string& name, SyncKind kind, bool create, bool manualReset, bool initialState);

SyncState* SegmentState(const SharedSegment& segment);

// Gives up every named object this process holds, as the end of a process
// closes its handles on Windows: the objects no other process holds go with
// their files. Called on the ways out of the process (exit, ExitProcess,
// the end by a signal); the memory stays mapped for threads still running.
void ReleaseNamedObjectsOfProcess();

// Removes the segments of this user that only processes which have ended
// (killed, crashed) still list. Runs once per process, before its first open,
// over /dev/shm (a test names a folder of its own). Looks at a bounded number
// of entries and names; gives the number of this user's names looked at.
size_t SweepAbandonedNamedObjects(const char* folder = "/dev/shm");
// What one sweep looks at. /dev/shm is shared by every user: another can
// fill it with names of this user's prefix (300,000 made each start spend
// 5 s opening them), and a sweep only tidies up, since an open judges a name
// left behind by itself. Past these, the rest waits for a later sweep.
constexpr size_t kMaxSweptEntries = size_t(1) << 16; // entries of the folder read
constexpr size_t kMaxSweptNames = 1024; // names of this user's prefix looked at

// The shared-memory name for an object name (for tests and diagnostics).
std::string SegmentNameFor(const std::string& name);

} // namespace platform::kernel
