// A small program the kernel tests start as a second process. Its first
// argument names what to do; with AEROLUME_HELPER_RECORD set it first writes
// its arguments there, one a line.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/cmdline.h"

namespace {

void WriteLines(const char* path, const std::vector<std::string>& lines)
{
    FILE* f = std::fopen(path, "w");
    if (!f)
        return;
    for (const std::string& line : lines)
        std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

void AppendLine(const char* path, const char* line)
{
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

const char* g_MessageLog = "";
// Set while a message box is up; a timer of the window sets it then.
HANDLE g_BoxUp = nullptr;

// Writes down the messages of the end; closes as a program's window does.
LRESULT CALLBACK LoggingWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        AppendLine(g_MessageLog, "WM_CLOSE");
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        AppendLine(g_MessageLog, "WM_DESTROY");
        PostQuitMessage(0);
        return 0;
    case WM_TIMER:
        if (g_BoxUp) {
            SetEvent(g_BoxUp);
            KillTimer(hwnd, wParam);
        }
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// Holds a named mutex and event, as the programs do, then tells the starter
// through its event (without one, the caller tells it later).
bool HoldNamedObjects(const char* mutexName, const char* readyName)
{
    HANDLE mutex = CreateMutexA(nullptr, TRUE, mutexName);
    const std::string eventName = std::string(mutexName) + " event";
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    if (!mutex || !event)
        return false;
    if (!readyName)
        return true;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyName);
    if (!ready)
        return false;
    SetEvent(ready);
    CloseHandle(ready);
    return true; // the mutex and event stay open to the end
}

HWND MakeLoggingWindow()
{
    WNDCLASSA wc {};
    wc.lpfnWndProc = LoggingWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KernelHelperWindow";
    RegisterClassA(&wc);
    return CreateWindowExA(
        0, wc.lpszClassName, "helper", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr, wc.hInstance, nullptr);
}

// Runs the thread's messages until WM_QUIT, then logs "end".
void RunMessagesToTheEnd()
{
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    AppendLine(g_MessageLog, "end");
}

} // namespace

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nShowCmd)
{
    const std::vector<std::string>& argv = platform::kernel::ProcessArguments();
    if (const char* record = std::getenv("AEROLUME_HELPER_RECORD"))
        WriteLines(record, argv);
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (args.empty())
        return 100;
    const std::string& mode = args[0];
    auto arg = [&](size_t i) { return i < args.size() ? args[i].c_str() : ""; };

    if (mode == "exit")
        return std::atoi(arg(1));
    if (mode == "exit-process") { // ends at once, with buffered output written
        std::printf("flushed\n");
        ExitProcess(static_cast<UINT>(std::atoi(arg(1))));
    }
    if (mode == "sleep") {
        Sleep(static_cast<DWORD>(std::atoi(arg(1))));
        return 0;
    }
    if (mode == "entry") { // what WinMain received
        std::vector<std::string> lines { lpCmdLine, std::to_string(nShowCmd), hInstance ? "instance" : "null",
            GetCommandLineA() };
        WriteLines(arg(1), lines);
        return 0;
    }
    if (mode == "pwd") {
        char folder[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, folder);
        WriteLines(arg(1), { folder });
        return 0;
    }
    if (mode == "set-event") {
        HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, arg(1));
        if (!event)
            return 2;
        SetEvent(event);
        CloseHandle(event);
        return 0;
    }
    if (mode == "create-mutex") { // 183 when it existed; exits without closing it (by return, or as arg 2 says)
        HANDLE mutex = CreateMutexA(nullptr, TRUE, arg(1));
        if (!mutex)
            return 2;
        const int code = GetLastError() == ERROR_ALREADY_EXISTS ? 183 : 0;
        if (std::string(arg(2)) == "exit-process")
            ExitProcess(static_cast<UINT>(code));
        if (std::string(arg(2)) == "terminate-process")
            TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
        return code;
    }
    if (mode == "create-event") { // 2 when it could not be made
        return CreateEventA(nullptr, TRUE, FALSE, arg(1)) ? 0 : 2;
    }
    if (mode == "hold-mutex") { // name, ready event, quit event: dies owning the mutex
        HANDLE mutex = CreateMutexA(nullptr, FALSE, arg(1));
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, arg(2));
        HANDLE quit = OpenEventA(SYNCHRONIZE, FALSE, arg(3));
        if (!mutex || !ready || !quit)
            return 2;
        if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0)
            return 3;
        SetEvent(ready);
        WaitForSingleObject(quit, 10000);
        ExitProcess(0);
    }
    if (mode == "window-loop") { // log, mutex name, ready event: runs a message loop until its window closes
        g_MessageLog = arg(1);
        if (!MakeLoggingWindow() || !HoldNamedObjects(arg(2), arg(3)))
            return 2;
        RunMessagesToTheEnd();
        return 0;
    }
    // log, mutex name, ready event, "owned" or not: a message box, owned by
    // the window or by nobody, is up when the starter is told; then the
    // thread runs its messages until its window closes
    if (mode == "box-window") {
        g_MessageLog = arg(1);
        HWND hwnd = MakeLoggingWindow();
        if (!hwnd || !HoldNamedObjects(arg(2), nullptr) || !SetTimer(hwnd, 1, 20, nullptr))
            return 2;
        g_BoxUp = OpenEventA(EVENT_MODIFY_STATE, FALSE, arg(3));
        if (!g_BoxUp)
            return 2;
        const int answer = MessageBoxA(
            std::string(arg(4)) == "owned" ? hwnd : nullptr, "Failed to setup wallpaper", "Error", MB_ICONHAND);
        g_BoxUp = nullptr;
        AppendLine(g_MessageLog, ("box " + std::to_string(answer)).c_str());
        RunMessagesToTheEnd();
        return 0;
    }
    // mutex name, ready event, asked event: a window whose thread never takes
    // its messages; it only sets the event once WM_CLOSE waits in its queue
    if (mode == "stuck-window") {
        HANDLE asked = OpenEventA(EVENT_MODIFY_STATE, FALSE, arg(3));
        if (!asked || !MakeLoggingWindow() || !HoldNamedObjects(arg(1), arg(2)))
            return 2;
        for (;;) {
            MSG msg;
            if (PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_NOREMOVE))
                SetEvent(asked);
            Sleep(10);
        }
    }
    if (mode == "hold-named") { // mutex name, ready event: no window at all
        if (!HoldNamedObjects(arg(1), arg(2)))
            return 2;
        for (;;)
            Sleep(1000);
    }
    if (mode == "killed") { // mutex name: dies by SIGKILL holding it
        if (!CreateMutexA(nullptr, TRUE, arg(1)))
            return 2;
        raise(SIGKILL);
    }
    return 101;
}
