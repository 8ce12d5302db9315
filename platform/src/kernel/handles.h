// The process's handle table. Every kernel object that a HANDLE names (events,
// mutexes, threads, processes, files, find and snapshot handles, ...) derives
// from KernelObject and lives as long as a handle or another owner holds it.
#pragma once

#include <windows.h>

#include <memory>

namespace platform::kernel {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called by CloseHandle when this handle is closed (not when the object
    // dies): a find handle, for example, frees its listing here.
    virtual void OnHandleClosed() {}
};

// Adds the object to the table and returns a new handle value for it. Handle
// values are multiples of 4 and are not reused for a long time, so a stale
// handle fails with ERROR_INVALID_HANDLE instead of naming another object.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or nullptr for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes the handle; false when it names nothing.
bool RemoveHandle(HANDLE handle);

// Thread-local last error, without going through the exported call.
void SetLastErrorValue(DWORD error);
DWORD GetLastErrorValue();

// Maps an errno value to the closest Windows error code.
DWORD Win32ErrorFromErrno(int err);

} // namespace platform::kernel
