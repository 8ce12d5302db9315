// The screen-saver switches on saver_shell's command line.
#pragma once

#include <windows.h>

enum ScreenSaverMode : int {
    ScreenSaverModeSettings = 0,
    ScreenSaverModePreview = 1,
    ScreenSaverModeRun = 2,
    ScreenSaverModeNone = 3,
    ScreenSaverModePassword = 4,
};

struct ScreenSaverCommandLine {
    ScreenSaverMode mode = ScreenSaverModeSettings;
    DWORD window = 0;
};

// Reads the whole command line (program name included) as Windows passes it.
ScreenSaverCommandLine ParseScreenSaverCommandLine(const char* commandLine);
