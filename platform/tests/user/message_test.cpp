// Message queues: order and filters, quitting, sending within and across
// threads, timers with and without a window, painting.
#include "recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace usertest;

namespace {

// Runs the message calls on the test's own thread and against windows on other threads. The
// fixture makes one popup whose procedure writes what it receives into rec, then empties both
// queue and log, so a test starts from nothing. Tests post or send, take messages out with
// PeekMessage or GetMessage, dispatch them and compare rec with what was expected. WorkerWindow
// supplies a window on a second thread, with or without a message loop. Timer tests count calls in
// g_timerCalls, and two of them drive the loop through PumpUntil, which needs the fixture's window
// to be alive.
class MessageTest : public ::testing::Test {
protected:
    Recorder rec;
    HWND hwnd = nullptr;
    void SetUp() override
    {
        // The window procedure finds its recorder through this process-wide pointer, so it has to
        // be set before any message that a test wants to see.
        CurrentRecorder() = &rec;
        hwnd = CreateWindowExA(0, RecordingClass(), "Q", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        // Creating the window already sends messages to the procedure. Emptying the queue and then
        // the log lets a test count on exact numbers, such as one entry after one SendMessage.
        Drain();
        rec.Clear();
    }
    void TearDown() override
    {
        // A test may have destroyed the window itself, as the window timer test does.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        // What is still queued gets dispatched while rec is in place. The pointer is cleared after
        // that, because rec dies with the fixture and a later message would be written to freed
        // memory.
        Drain();
        CurrentRecorder() = nullptr;
    }
};

TEST_F(MessageTest, PostedMessagesComeInOrderAndFiltersApply)
{
    // The wParam values 1 to 4 give the order of posting. The third message goes to the thread and
    // not to a window, but it waits in the same queue.
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 1, 1, 10));
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 2, 2, 20));
    ASSERT_TRUE(PostThreadMessageA(GetWindowThreadProcessId(hwnd, nullptr), WM_USER + 3, 3, 30));
    ASSERT_TRUE(PostMessageA(hwnd, WM_APP, 4, 40));

    MSG m;
    // Peeking without removing leaves the message first.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));

    // A range filter skips earlier messages without losing them.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
    // The value 4 marks the message posted last, so the filter passed over the three before it.
    EXPECT_EQ(m.wParam, 4u);
    // Thread messages only.
    ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));
    EXPECT_EQ(m.hwnd, nullptr);

    ASSERT_TRUE(PeekMessageA(&m, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(m.lParam, 10);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
    // The range from WM_USER to WM_APP covers all four numbers posted above, so finding nothing
    // shows that each was taken out once and none was duplicated.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER, WM_APP, PM_REMOVE));
}

TEST_F(MessageTest, QuitEndsGetMessageAfterPostedMessages)
{
    PostMessageA(hwnd, WM_USER, 0, 0);
    // Quitting does not take a place in the queue: it is reported once no posted message is left.
    // So WM_USER + 1, posted after it, still arrives before it.
    PostQuitMessage(5);
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    MSG m;
    std::vector<UINT> got;
    BOOL r;
    // GetMessage gives 0 for WM_QUIT and -1 for an error, and this condition stops on both. The
    // check of r after the loop tells them apart.
    while ((r = GetMessageA(&m, nullptr, 0, 0)) > 0) {
        got.push_back(m.message);
        DispatchMessageA(&m);
    }
    EXPECT_EQ(r, FALSE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    // The quit message carries the exit code given to PostQuitMessage in wParam.
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(got, (std::vector<UINT> { WM_USER, WM_USER + 1 }));
    // The quit message is taken once.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(MessageTest, BadArgumentsFailClearly)
{
    MSG m;
    HWND bogus = reinterpret_cast<HWND>(0x5554);
    // The error result is -1 and not 0, so a loop that only tests for nonzero would keep running
    // on a bad handle.
    EXPECT_EQ(GetMessageA(&m, bogus, 0, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostMessageA(bogus, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // A result of 0 could also be a procedure's real answer, so it does not by itself show a
    // failure.
    EXPECT_EQ(SendMessageA(bogus, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(MessageTest, SendMessageCallsTheProcedureDirectly)
{
    // The handler adds its two arguments, so 40 and 2 must come back as 42, and 1 and 1 below as
    // 2.
    rec.handlers[WM_USER + 9] = [](HWND, WPARAM w, LPARAM l) -> LRESULT { return static_cast<LRESULT>(w) + l; };
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 9, 40, 2), 42);
    ASSERT_EQ(rec.seen.size(), 1u); // delivered before SendMessage returned, no queue involved
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER, WM_USER + 100, PM_NOREMOVE));
    DWORD_PTR result = 0;
    // Here the return value only says whether the message was answered in time. The procedure's
    // own answer arrives through the last argument.
    EXPECT_TRUE(SendMessageTimeoutA(hwnd, WM_USER + 9, 1, 1, SMTO_NORMAL, 1000, &result));
    EXPECT_EQ(result, 2u);
}

// A window that lives on its own thread with its own message loop.
struct WorkerWindow {
    std::thread thread;
    // Set by the worker once its window can be used; Start waits for it to become non-null.
    std::atomic<HWND> hwnd { nullptr };
    std::atomic<DWORD> procThread { 0 };
    // Read only by a worker without a loop. Setting it to false lets that thread destroy its
    // window and end.
    std::atomic<bool> pump { true };

    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        // Messages sent during creation arrive before Start has stored the pointer, so self is
        // null for them and has to be tested.
        auto* self = reinterpret_cast<WorkerWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        if (m == WM_USER + 1 && self) {
            self->procThread = GetWindowThreadProcessId(h, nullptr);
            return static_cast<LRESULT>(w * 2);
        }
        if (m == WM_CLOSE) {
            // Only the thread that owns a window can destroy it, so a test posts WM_CLOSE instead
            // of calling DestroyWindow. The quit message then ends that thread's loop.
            DestroyWindow(h);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(h, m, w, l);
    }

    // Starts the thread and returns once its window exists. With runLoop the thread serves
    // messages until it is told to quit; without it the thread just sleeps and leaves sent
    // messages unanswered. The thread and the window both keep a pointer to this object, so the
    // caller must join the thread before the object goes away.
    void Start(bool runLoop)
    {
        thread = std::thread([this, runLoop] {
            // A class name can be registered only once in a process. A static initialiser runs
            // once even when several threads reach it, so later workers reuse the class.
            static bool reg = [] {
                WNDCLASSA wc {};
                wc.lpfnWndProc = Proc;
                wc.lpszClassName = "WorkerWindow";
                return RegisterClassA(&wc) != 0;
            }();
            (void)reg;
            HWND h = CreateWindowExA(
                0, "WorkerWindow", "W", WS_POPUP, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
            // The pointer goes in before hwnd is published. In the other order a caller could send
            // WM_USER + 1 while Proc still finds no object and falls through to the default
            // answer.
            SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            hwnd = h;
            if (runLoop) {
                MSG m;
                while (GetMessageA(&m, nullptr, 0, 0) > 0)
                    DispatchMessageA(&m);
            } else {
                // No message function is called in this loop, which is what makes a send from
                // another thread time out.
                while (pump)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                DestroyWindow(h);
            }
        });
        while (!hwnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(MessageTest, CrossThreadSendRunsOnTheOwningThread)
{
    WorkerWindow worker;
    worker.Start(true);
    // The worker's procedure doubles wParam, so 21 comes back as 42 while this thread waits for
    // the answer.
    EXPECT_EQ(SendMessageA(worker.hwnd, WM_USER + 1, 21, 0), 42);
    EXPECT_EQ(worker.procThread.load(), GetWindowThreadProcessId(worker.hwnd, nullptr));
    EXPECT_NE(worker.procThread.load(), GetWindowThreadProcessId(hwnd, nullptr));
    EXPECT_TRUE(SendNotifyMessageA(worker.hwnd, WM_USER + 1, 1, 0));
    PostMessageA(worker.hwnd, WM_CLOSE, 0, 0);
    // The join returns once WM_CLOSE has ended the worker's loop; without that post it would wait
    // forever.
    worker.thread.join();
}

TEST_F(MessageTest, SendMessageTimeoutGivesUpOnAThreadThatDoesNotPump)
{
    WorkerWindow worker;
    worker.Start(false);
    DWORD_PTR result = 99;
    // After 50 ms without an answer the call returns 0, and the last error tells a timeout from
    // other failures.
    EXPECT_EQ(SendMessageTimeoutA(worker.hwnd, WM_USER + 1, 1, 0, SMTO_NORMAL, 50, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // The flag has to be cleared before the join, or the worker would never leave its sleep loop.
    worker.pump = false;
    worker.thread.join();
    EXPECT_FALSE(IsWindow(worker.hwnd));
}

// A timer procedure receives no pointer to user data, so its results go into globals. Tests set
// the counter to 0 before they start their timers.
std::atomic<int> g_timerCalls;
std::atomic<UINT_PTR> g_lastTimerId;
void CALLBACK CountingTimer(HWND, UINT msg, UINT_PTR id, DWORD)
{
    if (msg == WM_TIMER) {
        ++g_timerCalls;
        g_lastTimerId = id;
    }
}

// Runs the loop until pred holds or a generous limit passes. GetMessage
// sleeps until a timer falls due; a watchdog ends a loop that would hang.
template <class Pred> bool PumpUntil(Pred pred, int limitMs = 5000)
{
    // The watchdog must post to the thread that runs the loop, which is found through the
    // fixture's window titled "Q".
    DWORD tid = GetWindowThreadProcessId(FindWindowA(RecordingClass(), "Q"), nullptr);
    std::atomic<bool> done { false };
    std::thread watchdog([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done)
            PostThreadMessageA(tid, WM_USER + 999, 0, 0);
    });
    MSG m;
    while (!pred()) {
        // The loop also ends on a quit message, on an error and on the watchdog's own message,
        // none of which gets dispatched.
        if (GetMessageA(&m, nullptr, 0, 0) <= 0 || m.message == WM_USER + 999)
            break;
        DispatchMessageA(&m);
    }
    // Set before the join, so that the watchdog leaves at its next 5 ms check and does not use up
    // the whole limit.
    done = true;
    watchdog.join();
    // Asked once more, so that a loop ended by the watchdog reports failure unless the condition
    // holds after all.
    return pred();
}

TEST_F(MessageTest, ThreadTimerWithoutAWindowCallsItsProcedureThroughTheLoop)
{
    g_timerCalls = 0;
    // Without a window the system picks the identifier, so the returned value is the only way to
    // stop the timer later.
    UINT_PTR a = SetTimer(nullptr, 0, 20, CountingTimer);
    UINT_PTR b = SetTimer(nullptr, 0, 20, CountingTimer);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(g_timerCalls, 0); // nothing runs outside the loop
    ASSERT_TRUE(PumpUntil([] { return g_timerCalls >= 4; }));
    EXPECT_TRUE(KillTimer(nullptr, a));
    EXPECT_TRUE(KillTimer(nullptr, b));
    EXPECT_FALSE(KillTimer(nullptr, b));
}

TEST_F(MessageTest, WindowTimerPostsWmTimerWithItsId)
{
    // With a window the caller's identifier is kept, and it comes back in the wParam of WM_TIMER.
    ASSERT_EQ(SetTimer(hwnd, 77, 10, nullptr), 77u);
    ASSERT_TRUE(PumpUntil([&] { return rec.Has(WM_TIMER); }));
    auto t = rec.Only(WM_TIMER);
    EXPECT_EQ(t[0].wParam, 77u);
    EXPECT_EQ(t[0].hwnd, hwnd);
    KillTimer(hwnd, 77);

    // With a procedure, DispatchMessage calls it instead of the window.
    g_timerCalls = 0;
    SetTimer(hwnd, 78, 10, CountingTimer);
    ASSERT_TRUE(PumpUntil([] { return g_timerCalls > 0; }));
    EXPECT_EQ(g_lastTimerId.load(), 78u);
    // Destroying the window ends its timers.
    DestroyWindow(hwnd);
    EXPECT_FALSE(KillTimer(hwnd, 78));
}

TEST_F(MessageTest, TimerMessagesComeAfterPostedMessages)
{
    SetTimer(hwnd, 1, 10, nullptr);
    // The wait lets the 10 ms timer fall due before the post, yet the posted message must still
    // come out first.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostMessageA(hwnd, WM_USER, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    // One WM_TIMER per period, however long nobody looked.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    KillTimer(hwnd, 1);
}

TEST_F(MessageTest, ForgedTimerMessageDoesNotCallAnArbitraryAddress)
{
    MSG m {};
    m.hwnd = hwnd;
    m.message = WM_TIMER;
    m.wParam = 3;
    // A nonzero lParam in WM_TIMER names a procedure to call. Calling this address would end the
    // program, so dispatching has to compare it with the timers that really exist.
    m.lParam = 0x1234; // not a timer procedure of this thread
    DispatchMessageA(&m);
    ASSERT_TRUE(rec.Has(WM_TIMER)); // the window got it as a plain message
}

TEST_F(MessageTest, PaintComesWhenTheQueueIsEmptyAndStopsOnceValidated)
{
    PostMessageA(hwnd, WM_USER, 0, 0);
    ShowWindow(hwnd, SW_SHOWNA);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
    DispatchMessageA(&m); // DefWindowProc paints and validates
    EXPECT_TRUE(rec.Has(WM_ERASEBKGND));
    // A window that stayed invalid would produce WM_PAINT again on every look at the queue.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));

    RECT part { 5, 6, 20, 30 };
    RECT seen {};
    BOOL fErase = TRUE;
    // BeginPaint reports the invalid area and validates it. The handler holds references to
    // locals, so it may run only while this test body does.
    rec.handlers[WM_PAINT] = [&](HWND h, WPARAM, LPARAM) -> LRESULT {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        EXPECT_NE(dc, nullptr);
        seen = ps.rcPaint;
        fErase = ps.fErase;
        EndPaint(h, &ps);
        return 0;
    };
    InvalidateRect(hwnd, &part, FALSE);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    DispatchMessageA(&m);
    EXPECT_TRUE(EqualRect(&seen, &part));
    // The flag started as TRUE, so FALSE must come from the InvalidateRect call that asked for no
    // erasing.
    EXPECT_FALSE(fErase);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));

    // ValidateRect alone also stops it; UpdateWindow paints at once.
    InvalidateRect(hwnd, nullptr, TRUE);
    ValidateRect(hwnd, nullptr);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    rec.Clear();
    InvalidateRect(hwnd, nullptr, TRUE);
    // Nothing is dispatched after this call, so a recorded WM_PAINT must have reached the
    // procedure directly.
    UpdateWindow(hwnd);
    EXPECT_TRUE(rec.Has(WM_PAINT));
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));

    // Hidden windows are not painted.
    ShowWindow(hwnd, SW_HIDE);
    InvalidateRect(hwnd, nullptr, TRUE);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(MessageTest, RedrawWindowUpdateNowPaintsChildrenToo)
{
    ShowWindow(hwnd, SW_SHOWNA);
    HWND child = CreateWindowExA(
        0, RecordingClass(), "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd, nullptr, nullptr, nullptr);
    // Showing the windows has already made them due for painting. That is worked off and
    // forgotten, so only paints caused by RedrawWindow are counted.
    Drain();
    rec.Clear();
    RedrawWindow(hwnd, nullptr, nullptr, 0x587);
    std::vector<HWND> painted;
    for (auto& s : rec.seen)
        if (s.msg == WM_PAINT)
            painted.push_back(s.hwnd);
    // Comparing whole vectors also checks the order, parent before child, and that each was
    // painted once.
    EXPECT_EQ(painted, (std::vector<HWND> { hwnd, child }));
}

TEST_F(MessageTest, RegisteredMessagesAreStable)
{
    UINT a = RegisterWindowMessageA("TaskbarCreated");
    // Registered names get numbers from 0xC000 to 0xFFFF, so 0 is free to report failure for an
    // empty or null name. Upper and lower case count as the same name.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageA("taskbarcreated"), a);
    UINT b = RegisterWindowMessageA("Something else");
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

TEST_F(MessageTest, BroadcastReachesEveryTopLevelWindow)
{
    HWND other = CreateWindowExA(0, RecordingClass(), "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    Drain();
    rec.Clear();
    PostMessageA(HWND_BROADCAST, WM_USER + 50, 0, 0);
    Drain();
    auto got = rec.Only(WM_USER + 50);
    // Both windows share one procedure and one recorder, so two entries mean one delivery for each
    // window.
    ASSERT_EQ(got.size(), 2u);
    rec.Clear();
    SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    // No Drain is needed here: for windows of the calling thread the procedure runs before the
    // call returns.
    EXPECT_EQ(rec.Only(WM_SYSCOMMAND).size(), 2u);
    DestroyWindow(other);
}

TEST_F(MessageTest, QueueStatusAndMessageTime)
{
    PostMessageA(hwnd, WM_USER, 0, 0);
    // The high word tells what is in the queue now, the low word what has arrived since the last
    // call. The second call therefore finds the low bit clear although the message is still
    // waiting.
    DWORD st = GetQueueStatus(QS_ALLINPUT);
    EXPECT_TRUE(HIWORD(st) & QS_POSTMESSAGE);
    EXPECT_TRUE(LOWORD(st) & QS_POSTMESSAGE);
    EXPECT_FALSE(LOWORD(GetQueueStatus(QS_ALLINPUT)) & QS_POSTMESSAGE); // reported as new only once
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), m.time);
}

} // namespace
