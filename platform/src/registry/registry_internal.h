// Registry services for the rest of the platform and its tests.
#pragma once

#include <windows.h>

#include "registry/notify.h"

namespace platform::registry {

// What RegNotifyChangeKeyValue arms, with a callback in place of an event:
// runs once, on the watcher's thread, at the first change `filter` covers
// (in any process), when the key is deleted or when the handle is closed.
LONG WatchKey(HKEY key, bool subtree, DWORD filter, ChangeCallback callback);

} // namespace platform::registry
