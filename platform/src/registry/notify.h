// Change notification for registry keys, by inotify on the key folders, so a
// change made by any process is seen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::registry {

using ChangeCallback = std::function<void()>;

// Arms a one-shot watch of a key folder: `callback` runs once, on the
// watcher's thread, at the first change that `filter` (REG_NOTIFY_CHANGE_*)
// covers in the key (or, with `subtree`, in any key below it), when the key is
// deleted, or when its owner ends the watch. `owner` names the key handle.
LONG WatchKeyFolder(uintptr_t owner, const std::string& folder, bool subtree, DWORD filter, ChangeCallback callback);

// Ends every watch of `owner` (its key handle was closed), running the
// callbacks, as a closed key signals its pending notifications.
void EndWatches(uintptr_t owner);

} // namespace platform::registry
