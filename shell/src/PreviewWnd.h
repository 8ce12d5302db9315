// The preview: a window inside the screen-saver settings' preview area.
#pragma once

#include <windows.h>

class CPreviewWnd {
public:
    // Creates the window inside `parent` and runs its message loop until the
    // window goes. False when the window cannot be made.
    bool Run(HWND parent);

    HWND m_hWnd = nullptr;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};
