// Windows command lines: splitting the way the C runtime builds argv, and
// joining an argument vector back with the quoting that splitting undoes.
#pragma once

#include <string>
#include <vector>

namespace platform::kernel {

// The first token (the program) ends at the next blank, or if it starts with
// a quote at the next quote, with no escapes. Later arguments follow the
// backslash rules: 2n backslashes before a quote give n backslashes and the
// quote toggles quoting; 2n+1 give n backslashes and a literal quote; inside
// quotes, two quotes give one literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// The program's own arguments, recorded by the program entry (otherwise
// read from /proc/self/cmdline on first use).
void SetProcessArguments(int argc, char** argv);
const std::vector<std::string>& ProcessArguments();

} // namespace platform::kernel
