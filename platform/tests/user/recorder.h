// A window class whose procedure records every message, for the user tests.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace usertest {

// Provides a window class that logs its traffic. RecordingProc looks up the recorder in
// CurrentRecorder, appends a Seen and then answers through a matching handler or DefWindowProc. A
// test must point CurrentRecorder at a live Recorder first and reset it before that object dies.
// Drain delivers whatever is still queued.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

struct Recorder {
    std::vector<Seen> seen;
    // Optional per-message answers; the default is DefWindowProc.
    std::map<UINT, std::function<LRESULT(HWND, WPARAM, LPARAM)>> handlers;

    std::vector<UINT> Messages() const
    {
        std::vector<UINT> r;
        for (auto& s : seen)
            r.push_back(s.msg);
        return r;
    }
    // Returns copies, so a result stays valid after Clear.
    std::vector<Seen> Only(UINT msg) const
    {
        std::vector<Seen> r;
        for (auto& s : seen)
            if (s.msg == msg)
                r.push_back(s);
        return r;
    }
    bool Has(UINT msg) const { return !Only(msg).empty(); }
    void Clear() { seen.clear(); }
};

// Returns a reference so that tests can assign the pointer.
inline Recorder*& CurrentRecorder()
{
    static Recorder* r = nullptr;
    return r;
}

inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Recorder* r = CurrentRecorder();
    if (r) {
        // Logged before the handler runs, so messages it sends in turn come later in the log.
        r->seen.push_back(Seen { hwnd, msg, wParam, lParam });
        auto it = r->handlers.find(msg);
        if (it != r->handlers.end())
            return it->second(hwnd, wParam, lParam);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline const char* RecordingClass()
{
    // The class is registered on the first call only, since a second registration would fail.
    static bool done = [] {
        WNDCLASSA wc {};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "RecordingWindow";
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.cbWndExtra = 16;
        return RegisterClassA(&wc) != 0;
    }();
    (void)done;
    return "RecordingWindow";
}

// Runs the thread's queue until it is empty (dispatching everything).
inline int Drain()
{
    MSG m;
    int n = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        // The quit message is removed but neither dispatched nor counted.
        if (m.message == WM_QUIT)
            break;
        TranslateMessage(&m);
        DispatchMessageA(&m);
        ++n;
    }
    return n;
}

} // namespace usertest
