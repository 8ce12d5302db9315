// Test hook of the process-wide clock: the clock's kind is chosen once, when
// it is first asked for, and stays for the process; a test that needs a fresh
// clock of the kind its own start chooses calls ResetGlobalClock first, while
// no application holds the clock.
#pragma once

namespace TimerHooks {
// Leaves the deterministic time mode and drops the global clock, as at
// process start.
void ResetGlobalClock();
}
