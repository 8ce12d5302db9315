#include "CommandLine.h"

#include <cctype>
#include <cstdint>

ScreenSaverCommandLine ParseScreenSaverCommandLine(const char* commandLine)
{
    ScreenSaverCommandLine result;
    const char* p = commandLine ? commandLine : "";

    // The program name: a quoted name is skipped whole, an unquoted one up to
    // the first blank and that one blank.
    if (*p == '"') {
        ++p;
        while (*p && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p && *p != ' ')
            ++p;
        if (*p == ' ')
            ++p;
    }
    if (!*p)
        return result;

    while (*p && *p != '/' && *p != '-')
        ++p;
    if (!*p)
        return result;

    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[1])));
    switch (letter) {
    case 'a':
    case 'c':
    case 'p': {
        result.mode = letter == 'a' ? ScreenSaverModePassword
            : letter == 'c'         ? ScreenSaverModeSettings
                                    : ScreenSaverModePreview;
        const char* digits = p + 2;
        while (*digits && !std::isdigit(static_cast<unsigned char>(*digits)))
            ++digits;
        // A number past a handle's 32 bits names no window (wrapped, it
        // could name another one).
        uint64_t window = 0;
        for (; std::isdigit(static_cast<unsigned char>(*digits)) && window <= 0xFFFFFFFFu; ++digits)
            window = window * 10 + static_cast<uint64_t>(*digits - '0');
        result.window = window <= 0xFFFFFFFFu ? static_cast<DWORD>(window) : 0;
        break;
    }
    case 't':
        result.mode = ScreenSaverModeNone;
        break;
    default:
        result.mode = ScreenSaverModeRun;
        break;
    }
    return result;
}
