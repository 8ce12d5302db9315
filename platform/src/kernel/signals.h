// The end of a program by SIGTERM (the end of the session, the system's
// shutdown), SIGHUP (its terminal gone) or SIGINT (Ctrl+C): the program
// closes the way it closes on Windows at the end of the session, through its
// own close, rather than vanishing with its settings half restored.
#pragma once

namespace platform::kernel {

// Asks the program to close for the signal; true when a window of the
// program took the request (it ends through its own close), false when
// there is nothing to ask.
using CloseRequest = bool (*)(int signal);

// The window layer's way to ask; set once, before the first signal.
void SetCloseRequest(CloseRequest request);

// Catches SIGTERM, SIGINT and SIGHUP. The handler only writes to a pipe; a
// thread of its own reads it and asks the program to close. A program that
// has no window to ask, a second signal, or a close that has not ended the
// process in kTerminationGraceMs ends the process at once with 128 + the
// signal, its named objects given up as every end of a process does.
void InstallTerminationSignals();

constexpr unsigned kTerminationGraceMs = 10000;

} // namespace platform::kernel
