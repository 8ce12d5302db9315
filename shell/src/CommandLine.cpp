#include "CommandLine.h"

#include <cctype>
#include <cstdlib>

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
        result.window = *digits ? static_cast<DWORD>(std::atol(digits)) : 0;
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
