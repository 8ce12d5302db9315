// The resident peak of the test process, for tests that weigh what one call holds at once.
#pragma once

#include <cstdio>

namespace testsupport {

// The resident peak since the last call, in megabytes (the kernel's peak mark is reset at each call, so earlier
// work does not hide a new peak).
inline long PeakMegabytesSinceLastCall()
{
    long kilobytes = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1)
                break;
        std::fclose(status);
    }
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    return kilobytes / 1024;
}

} // namespace testsupport
