// Internal state of the window layer: classes, windows, per-thread queues.
// Everything here is guarded by one recursive mutex; window procedures are
// always called with it released.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;

#define ERROR_TLW_WITH_WSCHILD_VALUE 1406L
#define ERROR_CONTROL_ID_NOT_FOUND_VALUE 1421L

namespace platform::user {

using Lock = std::unique_lock<std::recursive_mutex>;
std::recursive_mutex& Mutex();

DWORD CurrentThreadId();
DWORD TickCount();
uint64_t NowMs();

// ---- classes ----
struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
    int windowCount = 0;
    bool system = false;
    bool gtk = false; // its windows are GTK windows (dialog boxes), not SDL ones
};

std::shared_ptr<WindowClass> FindClass(LPCSTR nameOrAtom);

// ---- windows ----
struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;
    HWND parent = nullptr; // the parent of a child window, else null
    HWND owner = nullptr;
    std::vector<HWND> children; // Z order, top first
    RECT rect {}; // window rectangle in the parent's client coordinates (screen for top level)
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    DWORD threadId = 0;
    bool messageOnly = false;
    bool destroying = false;
    bool desktop = false;
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
    bool sdlGl = false; // created with OpenGL support
    // Pending painting: the bounding rectangle of what is invalid (client coordinates).
    bool invalid = false;
    RECT invalidRect {};
    bool erase = false;
    bool internalPaint = false;
    std::vector<unsigned char> extra;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
    BYTE alpha = 255;
    // The X window behind a window of another program (`foreign`), or the
    // X window this layer made for a child of such a window.
    unsigned long xWindow = 0;
    bool foreign = false;
    // One of the desktop's own windows ("Progman", "WorkerW", ...): messages
    // sent to it are answered by this layer on the sender's thread.
    bool shell = false;
    // This program's SDL window moved into a desktop window.
    bool desktopChild = false;
};

using WindowPtr = std::shared_ptr<Window>;

WindowPtr GetWindowObject(HWND hwnd); // null for unknown or destroyed handles
WindowPtr GetWindowOrFail(HWND hwnd); // same, and sets ERROR_INVALID_WINDOW_HANDLE
HWND DesktopHandle();
std::vector<HWND> TopLevelWindows(); // Z order, top first; without the desktop and message-only windows
std::vector<HWND> WindowsOfThread(DWORD tid);
HWND WindowFromSdlId(uint32_t id);

// Non-client thickness of a style: left, top, right, bottom.
RECT NonClientInsets(DWORD style, DWORD exStyle, bool menu);
// Screen position of a window's client origin, and its client size (under the lock).
POINT ClientOriginOnScreen(const Window& w);
SIZE ClientSize(const Window& w);
// The deepest visible, enabled child of hwnd under a client point (or hwnd itself).
HWND ChildFromClientPoint(HWND hwnd, POINT clientPt, POINT* childPt);
bool IsVisibleChain(const Window& w);

// Calls the window procedure on this thread. For a window of another thread,
// the message is delivered through that thread's queue without waiting.
LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Called when the SDL window of a top-level window changed size or place.
void OnSdlWindowMoved(HWND hwnd, int x, int y);
void OnSdlWindowResized(HWND hwnd, int w, int h);
void OnSdlWindowState(HWND hwnd, UINT sizeKind);

// ---- activation, focus, capture ----
void ActivateWindow(HWND hwnd, int how);
HWND ActiveWindowNoLock();
HWND FocusWindowNoLock();
HWND CaptureWindowNoLock();
void ForgetWindowInput(HWND hwnd);

// ---- painting ----
void InvalidateClient(Window& w, const RECT* rc, bool erase);
bool NeedsPaint(const Window& w);

// ---- queues ----
struct QueuedMessage {
    MSG msg {};
    std::string text; // characters SDL produced for this key press, UTF-8
};

struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    bool notify = false; // nobody waits
    DWORD senderThread = 0;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    uint64_t due = 0;
};

struct ThreadQueue {
    DWORD tid = 0;
    std::deque<QueuedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::condition_variable_any wake;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    UINT_PTR nextTimerId = 1;
    BYTE keys[256] {};
    DWORD lastTime = 0;
    POINT lastPos {};
    MSG lastRetrieved {};
    std::string lastText;
    int inSend = 0;
    uint32_t changeBits = 0; // QS_* bits that arrived since the last GetQueueStatus
};

std::shared_ptr<ThreadQueue> QueueOf(DWORD tid); // null when the thread has none
std::shared_ptr<ThreadQueue> CurrentQueue(); // creates it
void WakeQueue(ThreadQueue& q);
// Wakes a thread waiting in RunModalMessages (or for its messages); nothing
// when the thread has no queue.
void WakeThread(DWORD tid);
// The modal loop of something that runs elsewhere (a message box on the GTK
// thread): retrieves and dispatches the calling thread's messages, as
// Windows' modal loops do, until `ended` says so. `ended` is asked with the
// layer's lock held, so it only looks at state; whoever changes that state
// calls WakeThread. WM_QUIT ends the loop too and is posted again for the
// loop outside: false then.
bool RunModalMessages(const std::function<bool()>& ended);

// Posts a message (input included) to the queue of hwnd's thread.
bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::string text = {});
// Puts a character made by TranslateMessage in front of the calling thread's queue.
void PostFront(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The text SDL attached to a key message this thread retrieved last.
std::string LastRetrievedText(const MSG& m);
// Drops a window's timers and posted messages.
void PurgeWindowFromQueues(HWND hwnd, DWORD tid);

// ---- SDL ----
bool EnsureSdlThread(); // video initialised; records the thread that pumps SDL
bool IsSdlThread();
void PumpSdlEvents();
SDL_Window* CreateSdlWindowFor(Window& w);
// From the first X11 window on, the events other clients send to our windows
// are dropped as SDL's connection reads them, but for those that legitimately
// come sent (sent_events.cpp).
void DropSentEvents(SDL_Window* window);
// The same for GTK's connection, once GTK is initialised, on the GTK thread.
void DropSentEventsOnGtk();
// Has the X server ask us before another client resizes the window (after
// DropSentEvents), and gives the sizes asked that lie within maxWidth x
// maxHeight (on SDL's thread, after SDL has read the events).
void RedirectResizes(SDL_Window* window);
bool HasAskedSizes();
void GiveAskedSizes(int maxWidth, int maxHeight);
// Resizes the X window itself (a full-screen SDL window keeps its size
// through SDL's calls).
void ResizeXWindow(SDL_Window* window, int width, int height);
void DestroySdlWindow(Window& w);
void SyncSdlGeometry(Window& w);
void RaiseSdlWindow(Window& w);
void ApplySdlMouseClip(Window& w, const RECT* screenRect);
void UpdateKeyStateFromMessage(ThreadQueue& q, const MSG& m);
void UpdateLastInput();
POINT CursorPosNoLock();

// ---- monitors ----
RECT VirtualScreenRect();
RECT PrimaryMonitorRect();
RECT PrimaryWorkArea();
RECT MonitorRectNearest(const RECT& rc, bool work);
// Re-reads the displays and tells the windows when they changed.
void RefreshMonitorsForDisplayChange();

// ---- icons ----
HICON StockIcon(LPCSTR name); // IDI_* or null
bool IsStockImage(HANDLE h);
// The pixels of an icon (top row first, 0xAARRGGBB), when its image could be read.
bool IconPixels(HICON icon, int* width, int* height, std::vector<uint32_t>* argb);

// ---- bitmaps and icons made of bitmaps (bitmap.cpp) ----
// 1 when the handle was a bitmap and is now gone (a stock bitmap stays),
// -1 for a bitmap selected into a DC (kept), 0 when it was no bitmap.
int DeleteBitmapObject(HGDIOBJ h);
bool DestroyIndirectIcon(HICON h);

// ---- GDI device contexts ----
HDC CreateDcFor(HWND hwnd, bool paint);
// A memory DC with the 1 x 1 monochrome bitmap selected.
HDC CreateMemoryDc();
void ReleaseDcObject(HDC dc);
HWND WindowOfDc(HDC dc);
struct DcDescription {
    HWND hwnd = nullptr; // a window's DC; null with memory false: the screen
    bool memory = false;
    HBITMAP bitmap = nullptr; // memory DCs: the selected bitmap
    POINT origin {};
};
bool DescribeDc(HDC dc, DcDescription* out);
bool SetDcBitmap(HDC dc, HBITMAP bitmap); // memory DCs only
// Moves what is drawn on a DC by `origin`; returns the one before.
POINT SetDcOrigin(HDC dc, POINT origin);
// The colour of a brush (false for the null brush and unknown handles).
bool BrushColor(HBRUSH brush, COLORREF* colour);
// Brushes, pens, fonts, palettes: the one of its kind it replaces, or null.
HGDIOBJ SelectDrawingObject(HDC dc, HGDIOBJ h);

// ---- pixels of DCs (bitmap.cpp) ----
HBITMAP StockMonoBitmap();
void ForgetBitmapSelection(HBITMAP bitmap);
void FillMemoryDc(HDC dc, const RECT& rect, COLORREF colour);

// ---- windows of other programs (foreign.cpp) ----
// A window of another program named by its X window id, wrapped as an HWND
// of the same number; null when no such X window exists.
WindowPtr AdoptForeignWindow(HWND hwnd);
// Registers the wrapper (window.cpp) and drops it when the X window went.
WindowPtr RegisterForeignWindow(HWND hwnd, unsigned long xWindow, const RECT& rect);
// An X child window for a child of a foreign window, watched until it or
// the foreign window goes (the child then gets WM_CLOSE); false when the X
// server refuses it.
bool CreateForeignChild(Window& w, unsigned long parentXWindow);
void DestroyForeignChild(HWND hwnd, unsigned long xWindow);
// Writes `count` pixels (0x??RRGGBB) of a rectangle's row, from the column
// (both counted in the rectangle) on, to `out`.
using PixelRows = std::function<void(int row, int column, int count, uint32_t* out)>;
// The rectangle x, y, width, height of the X window behind hwnd, made row by
// row; only the part that can show is asked for.
bool PutRowsToWindow(HWND hwnd, int x, int y, int width, int height, const PixelRows& rows);
// The same into an X window (0: the root window); true when nothing of the
// rectangle shows, false when the X server refuses (a window that is gone, a
// visual that is not 24-bit RGB).
bool PutRowsToXWindow(unsigned long xWindow, int x, int y, int width, int height, const PixelRows& rows);
// Pixels (0x00RRGGBB rows, width a row) into or out of an X window (0: the
// root window), at x, y of it; the writing side as above.
bool PutPixelsToXWindow(unsigned long xWindow, int x, int y, int width, int height, const uint32_t* rgb);
// The part of an X window (0: the root window) that can show, in its own
// coordinates: within the windows holding it and the screen; empty when it is
// unmapped or gone.
RECT VisibleRectOfXWindow(unsigned long xWindow);
// An X window's parent and children (bottom to top), all of them however
// many; false when it is gone or the X server cannot be reached.
bool QueryXWindowTree(unsigned long window, unsigned long* parent, std::vector<unsigned long>* children);
bool GetPixelsFromXWindow(unsigned long xWindow, int x, int y, int width, int height, uint32_t* rgb);
bool BrushIsValid(HBRUSH brush);

// ---- the desktop's windows (desktop_shell.cpp) ----
// A window of the desktop, linked at the bottom of its siblings; hwnd null
// gives it a new handle.
WindowPtr RegisterShellWindow(HWND hwnd, const char* className, const char* title, unsigned long xWindow,
    const RECT& rect, HWND parent, WNDPROC proc);
bool IsDesktopShellClass(const std::string& className);
// Finds the X11 desktop window (or makes one) and registers it as "Progman".
void DiscoverDesktopShell();
// The window of this program inside a desktop window: an SDL window (so that
// it can be drawn on with OpenGL) moved into the desktop's X window, below
// the desktop's other children.
void CreateDesktopChild(Window& w, unsigned long parentXWindow);
// Puts such a window below the desktop's children again (after it was shown).
void LowerDesktopChild(Window& w);

} // namespace platform::user
