/*
 * Maps HANDLE values to shared kernel objects in one process-wide table guarded by a single mutex.
 * Inserting stores a reference under the next value; looking up copies that reference out, so a
 * caller's object outlives a concurrent close. CloseHandle goes through RemoveHandle, which drops
 * the entry under the lock and runs the object's close hook after releasing it.
 */
#include "kernel/handles.h"

#include <mutex>
#include <unordered_map>

namespace platform::kernel {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Starts well above the pseudo-handles (-1, -2, ...) and small integers.
    uintptr_t next = 0x1000;
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable; // never destroyed: handles may be closed at exit
    return *table;
}

} // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    if (!object)
        return nullptr;
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    // The counter only moves forward: 0x1000, then 0x1004, whatever is removed meanwhile.
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle)
{
    std::shared_ptr<KernelObject> object;
    {
        HandleTable& t = Table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end())
            return false;
        // Moving the reference out keeps the object alive past erase, so the hook below runs on a
        // live object.
        object = std::move(it->second);
        t.objects.erase(it);
    }
    // Outside the lock: closing may block briefly or close other handles.
    object->OnHandleClosed();
    return true;
}

} // namespace platform::kernel

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject)
{
    if (!platform::kernel::RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
