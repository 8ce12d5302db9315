// What a shell command printed, for tests that ask a tool (xdotool, xprop)
// about the X server they run on.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// The command's standard output with trailing new lines and spaces taken
// off; empty when it could not start or ended with a non-zero status.
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (pclose(pipe) != 0)
        return std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

} // namespace testsupport
