// GTK 3 beside SDL in one process: dialogs, message boxes, file choosers and
// popup menus run on GTK, the other windows on SDL.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace platform::user {

// Initialises GTK once on the calling thread. False without a display, and
// when the window layer runs headless (SDL's offscreen or dummy driver).
bool GtkAvailable();

std::string AnsiToUtf8(const char* text);
std::string Utf8ToAnsi(const std::string& text);
std::string Utf16ToUtf8(const WCHAR* text);

// The window procedures of the standard controls and of dialog boxes.
WNDPROC ControlClassProc();
WNDPROC DialogClassProc();

// The GTK window of a dialog box, or null.
GtkWidget* DialogGtkWindow(HWND hwnd);

// Runs the message box on GTK; texts in UTF-8.
int GtkMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

} // namespace platform::user
