// Test hooks of the shell calls.
#pragma once

#include <string>

namespace platform::kernel {

// The program ShellExecute hands URLs and documents to (default: xdg-open
// from PATH). Tests point it at a recorder.
void SetDesktopOpenerForTesting(const std::string& program);

} // namespace platform::kernel
