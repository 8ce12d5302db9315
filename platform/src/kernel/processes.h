// Starting programs, shared by CreateProcess and ShellExecute.
#pragma once

#include <minwindef.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::kernel {

// The folder of the running program.
std::string OwnExecutableFolder();

// Finds a program as CreateProcess does, without the current folder: a name
// with a folder or a drive is taken as the path it is (backslashes read as
// slashes), a bare name is looked up in the program's folder and then in the
// absolute folders of PATH; a Windows program extension (.exe, .scr, .com) is
// dropped when only the bare name exists. Empty when there is no such
// executable. The current folder is never searched (nor an empty or relative
// entry of PATH, which stands for it): files from outside lie there.
// `systemProgram`: a program of the system rather than one the caller named
// (the desktop opener), looked up on PATH alone, never in the program's
// folder either, where files from outside may lie under its name.
std::string ResolveProgram(const std::string& name, bool systemProgram = false);

// The absolute folders of PATH, in order: an empty or relative entry, which
// stands for the current folder or one below it, is left out.
std::vector<std::string> ProgramSearchFolders();

// True when the name's last part is a program's: without an extension (as
// Linux programs are) or with a Windows program extension. Any other name
// (help.html) is a document, opened and never run, whatever its mode says.
bool HasProgramName(const std::string& name);

// posix_spawn of the program with the arguments (argv[0] first), in the
// folder when one is given. envp null: this process's environment.
bool SpawnProgram(const std::string& path, const std::vector<std::string>& args, const char* workingFolder,
    char* const* envp, pid_t& pid, DWORD& error);

// The namespace of named objects and of the process list: the value of
// AEROLUME_NAMESPACE, empty when unset. Named mutexes and events of one
// namespace are apart from those of every other, and the process list shows
// only the processes started in this process's namespace, with this process
// and its ancestors. Unset everywhere, it changes nothing; the tests give each
// test process its own, so that the players they start neither see nor end
// players outside the test, nor are seen by them.
std::string ObjectNamespace();

} // namespace platform::kernel
