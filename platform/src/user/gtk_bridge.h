// GTK 3 beside SDL in one process: dialogs, message boxes, file choosers,
// popup menus and status icons run on GTK, the other windows on SDL.
//
// GTK is not thread-safe, and the programs call these from several threads
// (the player's main thread updates its status icon while the tray menu's
// thread shows a popup menu). So GTK lives on one thread of its own, started
// with the first use: it initialises GTK and runs its main loop, and every
// call into GTK of this layer runs there through RunOnGtkThread. That thread
// never waits for another one: what GTK reports (a click, a chosen item, a
// dialog closed) goes back to the window it belongs to as a message, so any
// thread may wait for the GTK thread without a deadlock.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace platform::user {

// Starts the GTK thread once and initialises GTK on it. False without a
// display, when the window layer runs headless (SDL's offscreen or dummy
// driver), and once the GTK thread has stopped at exit.
bool GtkAvailable();

// Whether the calling thread is the GTK thread.
bool IsGtkThread();

// Runs work on the GTK thread and waits for it; on the GTK thread itself it
// runs at once. Messages that GTK's signals deliver while the work runs
// (DeliverFromGtk) are sent afterwards on the calling thread, so a control
// message that clicks a button notifies the dialog before it returns, as on
// Windows. False (work not run) when GTK is not available. The caller must
// not hold the window layer's lock: GTK's callbacks post messages.
bool RunOnGtkThread(const std::function<void()>& work);

// Queues work for the GTK thread without waiting for it. It runs before any
// work queued after it, by either call; whatever its signals deliver is
// posted. False (work dropped) when GTK is not available.
bool PostToGtkThread(std::function<void()> work);

// From a GTK callback on the GTK thread: a message for a window of this
// layer. Sent by the waiting caller when the signal came from its own call,
// else posted to the window's queue. Never waits for the window's thread.
void DeliverFromGtk(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The end of something modal on GTK (a menu, a message box, a file chooser):
// the GTK thread finishes it, the thread that opened it waits for it.
class GtkModalEnd {
public:
    void Finish(int result);
    // Whether Finish came.
    bool Done();
    // The result; fallback when the GTK thread stopped before the end.
    int Wait(int fallback);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Done = false;
    int m_Result = 0;
};

// Text of the A functions for GTK, and back. The ANSI code page is UTF-8, so
// both keep the bytes; only bytes that are not UTF-8 (a name written in a
// single-byte code page, a text of such a page handed to an A function) are
// shown as the Windows-1252 characters they would be there, since GTK shows
// nothing but UTF-8.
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
