// Per-thread message queues: posting, sending across threads, retrieval in
// Windows' order (sent, posted and input, quit, paint, timers), and timers.
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

// The map is allocated once and never freed, so a QueueReaper that runs while the process is
// exiting still finds it alive. An entry appears when a thread first calls CurrentQueue and goes
// when that thread ends.
std::map<DWORD, std::shared_ptr<ThreadQueue>>& Queues()
{
    static auto* q = new std::map<DWORD, std::shared_ptr<ThreadQueue>>;
    return *q;
}

// The queue goes with its thread; window objects stay until destroyed.
struct QueueReaper {
    // Zero means this thread has not created a queue, so the destructor has nothing to erase.
    // CurrentQueue fills it in when it makes the queue.
    DWORD tid = 0;
    ~QueueReaper()
    {
        if (!tid)
            return;
        Lock lk(Mutex());
        // This drops only the map's reference. A sender that still holds the shared_ptr from
        // QueueOf can go on using the queue object after its thread has ended.
        Queues().erase(tid);
    }
};

// Decides whether a message passes the caller's window and number filter. A window filter also
// lets messages for that window's children through, and lo and hi both zero mean no limit on the
// message number.
bool MatchesFilter(const MSG& m, HWND filter, UINT lo, UINT hi)
{
    // The special handle -1 asks for thread messages, the ones with no window, so a message that
    // names a window is refused.
    if (filter == reinterpret_cast<HWND>(-1)) {
        if (m.hwnd)
            return false;
    } else if (filter) {
        if (m.hwnd != filter && !IsChild(filter, m.hwnd))
            return false;
    }
    if (lo == 0 && hi == 0)
        return true;
    return m.message >= lo && m.message <= hi;
}

bool RangeHas(UINT msg, UINT lo, UINT hi)
{
    return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

uint32_t QsBitFor(UINT msg)
{
    if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST)
        return QS_KEY;
    // This test must come before the mouse range below: WM_MOUSEMOVE is the first number in that
    // range and would otherwise be reported as a button message.
    if (msg == WM_MOUSEMOVE)
        return QS_MOUSEMOVE;
    if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST)
        return QS_MOUSEBUTTON;
    return QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

// Runs the messages other threads have sent to this one, oldest first, until the list is empty. It
// must run on the thread that owns the queue, because the window procedures are called here.
void ProcessSentMessages(ThreadQueue& q)
{
    for (;;) {
        std::shared_ptr<SentMessage> sm;
        {
            // The lock covers only taking the entry. The window procedure runs without it, since
            // it may take long, send messages of its own or lead back into this function.
            Lock lk(Mutex());
            if (q.sent.empty())
                return;
            sm = q.sent.front();
            q.sent.pop_front();
        }
        ++q.inSend;
        LRESULT r = CallProc(sm->hwnd, sm->message, sm->wParam, sm->lParam);
        --q.inSend;
        Lock lk(Mutex());
        // The result is stored before done is set, both under the lock, so a sender that sees done
        // also sees the result. A notify message has no waiting sender, so nobody is woken for it.
        sm->result = r;
        sm->done = true;
        if (!sm->notify)
            if (auto sender = QueueOf(sm->senderThread))
                sender->wake.notify_all();
    }
}

// Returns the due timer with the earliest due time, or end() when none is due. With now at 120 and
// timers due at 100, 90 and 130, it picks the one due at 90; on a tie the earlier entry wins. The
// iterator holds only while the caller keeps the lock and leaves the list unchanged.
std::vector<Timer>::iterator DueTimer(ThreadQueue& q, HWND filter, uint64_t now)
{
    auto best = q.timers.end();
    for (auto it = q.timers.begin(); it != q.timers.end(); ++it) {
        if (it->due > now)
            continue;
        // A stand-alone WM_TIMER message is built just so that the same window filter rules apply
        // to timers as to posted messages.
        MSG m {};
        m.hwnd = it->hwnd;
        m.message = WM_TIMER;
        if (!MatchesFilter(m, filter, 0, 0))
            continue;
        if (best == q.timers.end() || it->due < best->due)
            best = it;
    }
    return best;
}

HWND WindowNeedingPaint(DWORD tid, HWND filter)
{
    Lock lk(Mutex());
    for (HWND h : WindowsOfThread(tid)) {
        auto w = GetWindowObject(h);
        if (!w || !NeedsPaint(*w))
            continue;
        if (filter && filter != reinterpret_cast<HWND>(-1) && h != filter && !IsChild(filter, h))
            continue;
        // A paint message belongs to a window, so a request for windowless messages never gets
        // one.
        if (filter == reinterpret_cast<HWND>(-1))
            continue;
        return h;
    }
    return nullptr;
}

// Gives time and cursor position to the messages PeekOnce makes up itself. Posted messages got
// theirs when they were queued.
void Stamp(ThreadQueue& q, MSG& m)
{
    m.time = TickCount();
    m.pt = CursorPosNoLock();
    (void)q;
}

// One non-blocking look at the queue, in Windows' order.
bool PeekOnce(ThreadQueue& q, MSG* out, HWND filter, UINT lo, UINT hi, UINT flags)
{
    if (IsSdlThread())
        PumpSdlEvents();
    // Sent messages come first and are run right here; they are never returned to the caller. This
    // has to happen before the lock below is taken, because it calls window procedures.
    ProcessSentMessages(q);

    Lock lk(Mutex());
    const bool remove = flags & PM_REMOVE;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        // A message for a window that no longer exists is passed over here and not erased, which
        // would invalidate the iterator in mid-loop. The sweep after the loop removes such entries
        // when no posted message was returned.
        if (it->msg.hwnd && !GetWindowObject(it->msg.hwnd)) {
            continue;
        }
        if (!MatchesFilter(it->msg, filter, lo, hi))
            continue;
        *out = it->msg;
        // The message, its text, time and position are remembered for LastRetrievedText,
        // PostFront, GetMessageTime and GetMessagePos. This must be done before the erase below,
        // which destroys the entry. It also happens when the caller only looks and does not
        // remove.
        q.lastRetrieved = it->msg;
        q.lastText = it->text;
        q.lastTime = it->msg.time;
        q.lastPos = it->msg.pt;
        UpdateKeyStateFromMessage(q, it->msg);
        if (remove)
            q.posted.erase(it);
        return true;
    }
    // Messages for windows that died in the meantime are dropped.
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                       [](const QueuedMessage& m) { return m.msg.hwnd && !GetWindowObject(m.msg.hwnd); }),
        q.posted.end());

    // Quit is a flag, looked at only once no posted message matches. After posting a message and
    // calling PostQuitMessage(3), the thread gets the posted message first and then WM_QUIT with
    // wParam 3. The window filter is not applied, only the number range.
    if (q.quit && RangeHas(WM_QUIT, lo, hi)) {
        MSG m {};
        m.message = WM_QUIT;
        m.wParam = static_cast<WPARAM>(q.quitCode);
        Stamp(q, m);
        *out = m;
        if (remove)
            q.quit = false;
        return true;
    }
    if (RangeHas(WM_PAINT, lo, hi)) {
        // The paint message is made from the window's state and is not stored in the queue, so
        // PM_REMOVE removes nothing. It comes back on each look until NeedsPaint no longer holds
        // for the window.
        if (HWND h = WindowNeedingPaint(q.tid, filter)) {
            MSG m {};
            m.hwnd = h;
            m.message = WM_PAINT;
            Stamp(q, m);
            *out = m;
            return true;
        }
    }
    if (RangeHas(WM_TIMER, lo, hi)) {
        uint64_t now = NowMs();
        auto t = DueTimer(q, filter, now);
        if (t != q.timers.end()) {
            MSG m {};
            m.hwnd = t->hwnd;
            m.message = WM_TIMER;
            m.wParam = t->id;
            m.lParam = reinterpret_cast<LPARAM>(t->proc);
            Stamp(q, m);
            *out = m;
            // The next due time counts from now, not from the old due time, so missed ticks are
            // not made up. A 10 ms timer due at 100 but fetched at 135 is next due at 145 and
            // gives one message for the gap. Without removal the timer stays due.
            if (remove)
                t->due = now + t->elapse;
            return true;
        }
    }
    return false;
}

// How long the thread may sleep before a timer falls due.
long long WaitBudgetMs(ThreadQueue& q)
{
    // The SDL thread wakes at least every 5 ms because its events arrive only when PeekOnce pumps
    // them; other threads sleep up to a second. A timer due in 3 ms lowers the budget to 3, and an
    // overdue one makes it 0.
    long long budget = IsSdlThread() ? 5 : 1000;
    uint64_t now = NowMs();
    for (auto& t : q.timers)
        budget = std::min<long long>(budget, t.due > now ? static_cast<long long>(t.due - now) : 0);
    return budget;
}

std::map<std::string, UINT>& RegisteredMessages()
{
    static auto* m = new std::map<std::string, UINT>;
    return *m;
}

// Window, id and procedure must all match one timer in the queue. The caller holds the lock, as
// DispatchMessageA does.
bool IsLiveTimerProc(ThreadQueue& q, HWND hwnd, UINT_PTR id, TIMERPROC proc)
{
    for (auto& t : q.timers)
        if (t.hwnd == hwnd && t.id == id && t.proc == proc)
            return true;
    return false;
}

// Queues a message for the window's thread and blocks until that thread has answered. A negative
// timeout waits without a limit. It returns 0 when the target thread has no queue, when the window
// or queue goes away during the wait, or on timeout, which alone sets timedOut.
LRESULT SendAcrossThreads(
    const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam, long long timeoutMs, bool* timedOut)
{
    auto target = QueueOf(w->threadId);
    if (!target)
        return 0;
    auto me = CurrentQueue();
    // The entry is shared by sender and receiver. If the sender gives up while the receiver is
    // already running it, the receiver can still write the result into a live object.
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = w->hwnd;
    sm->message = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->senderThread = me->tid;
    {
        Lock lk(Mutex());
        target->sent.push_back(sm);
        target->changeBits |= QS_SENDMESSAGE;
        target->wake.notify_all();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // While waiting, this thread still answers messages sent to it, so two
        // threads sending to each other do not deadlock.
        ProcessSentMessages(*me);
        Lock lk(Mutex());
        if (sm->done)
            return sm->result;
        // The entry is taken back out so that the receiver does not run it after the sender has
        // given up. If it was already taken from the list, the erase does nothing.
        if (!GetWindowObject(w->hwnd) || !QueueOf(w->threadId)) {
            auto& s = target->sent;
            s.erase(std::remove(s.begin(), s.end(), sm), s.end());
            return 0;
        }
        // A message may have arrived between ProcessSentMessages and taking the lock. Its wake-up
        // is already past, so sleeping now would leave that sender waiting longer.
        if (!me->sent.empty())
            continue;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
            auto& s = target->sent;
            s.erase(std::remove(s.begin(), s.end(), sm), s.end());
            if (timedOut)
                *timedOut = true;
            return 0;
        }
        // The wait is cut into 10 ms slices, so a destroyed window or a passed deadline is noticed
        // even when nobody notifies this queue.
        me->wake.wait_for(lk, std::chrono::milliseconds(10));
    }
}

} // namespace

// Looks a queue up without creating one, so a thread that has never called CurrentQueue gives
// null. The lock is taken again inside callers that already hold it, so the mutex must allow the
// same thread to lock it repeatedly.
std::shared_ptr<ThreadQueue> QueueOf(DWORD tid)
{
    Lock lk(Mutex());
    auto it = Queues().find(tid);
    return it == Queues().end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> CurrentQueue()
{
    // One reaper exists per thread, and its destructor runs at thread exit. It is armed below only
    // when this call creates the queue.
    thread_local QueueReaper reaper;
    DWORD tid = CurrentThreadId();
    Lock lk(Mutex());
    auto& q = Queues()[tid];
    if (!q) {
        q = std::make_shared<ThreadQueue>();
        q->tid = tid;
        reaper.tid = tid;
    }
    return q;
}

void WakeQueue(ThreadQueue& q)
{
    q.wake.notify_all();
}

void WakeThread(DWORD tid)
{
    Lock lk(Mutex());
    if (auto q = QueueOf(tid))
        q->wake.notify_all();
}

// Pumps messages until ended() says so, which gives true, or until WM_QUIT arrives, which gives
// false. ended() is called with the lock held, so it should be quick and must not wait for another
// thread that needs the lock.
bool RunModalMessages(const std::function<bool()>& ended)
{
    auto q = CurrentQueue();
    for (;;) {
        {
            Lock lk(Mutex());
            if (ended())
                return true;
        }
        MSG m;
        if (PeekOnce(*q, &m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                // PeekOnce has just cleared the quit flag. Setting it again with the same code
                // lets the outer message loop see the quit and end as well.
                PostQuitMessage(static_cast<int>(m.wParam));
                return false;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
            continue;
        }
        Lock lk(Mutex());
        // Both checks are repeated under the lock that the wait releases, so a change made since
        // PeekOnce is not slept through.
        if (ended())
            return true;
        if (!q->sent.empty() || !q->posted.empty() || q->quit)
            continue;
        q->wake.wait_for(lk, std::chrono::milliseconds(WaitBudgetMs(*q)));
    }
}

bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::string text)
{
    // The lock is held from the window lookup to the push, so the window cannot leave its thread's
    // queue half way through. False means that the window or its thread's queue is gone; the
    // caller sets the error code.
    Lock lk(Mutex());
    auto w = GetWindowObject(hwnd);
    if (!w)
        return false;
    auto q = QueueOf(w->threadId);
    if (!q)
        return false;
    QueuedMessage m;
    m.msg.hwnd = hwnd;
    m.msg.message = msg;
    m.msg.wParam = wParam;
    m.msg.lParam = lParam;
    m.msg.time = TickCount();
    m.msg.pt = CursorPosNoLock();
    m.text = std::move(text);
    q->posted.push_back(std::move(m));
    q->changeBits |= QsBitFor(msg);
    q->wake.notify_all();
    return true;
}

// Removes a window's timers and posted messages from its thread's queue. Entries in the sent list
// are left alone: a waiting sender finds out by itself in SendAcrossThreads that the window is
// gone.
void PurgeWindowFromQueues(HWND hwnd, DWORD tid)
{
    Lock lk(Mutex());
    auto q = QueueOf(tid);
    if (!q)
        return;
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
        q->timers.end());
    q->posted.erase(
        std::remove_if(q->posted.begin(), q->posted.end(), [&](const QueuedMessage& m) { return m.msg.hwnd == hwnd; }),
        q->posted.end());
}

// Appends (or, for characters made by TranslateMessage, prepends) a message.
void PostFront(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Lock lk(Mutex());
    auto q = CurrentQueue();
    QueuedMessage m;
    m.msg.hwnd = hwnd;
    m.msg.message = msg;
    m.msg.wParam = wParam;
    m.msg.lParam = lParam;
    // The new message takes the time and position of the last retrieved one, so a character
    // carries the stamp of the key message it came from. Going to the front, it is fetched before
    // input that was already waiting.
    m.msg.time = q->lastTime;
    m.msg.pt = q->lastPos;
    q->posted.push_front(std::move(m));
    q->changeBits |= QS_KEY;
}

std::string LastRetrievedText(const MSG& m)
{
    Lock lk(Mutex());
    auto q = CurrentQueue();
    const MSG& l = q->lastRetrieved;
    // The text is handed out only if the caller's message is still the one last retrieved. The
    // time is compared too, which tells apart repeated messages with equal parameters.
    if (l.hwnd == m.hwnd && l.message == m.message && l.wParam == m.wParam && l.lParam == m.lParam && l.time == m.time)
        return q->lastText;
    return {};
}

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT flags)
{
    if (!msg) {
        SetLastErrorValue(ERROR_NOACCESS);
        return FALSE;
    }
    if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !GetWindowOrFail(hwnd))
        return FALSE;
    auto q = CurrentQueue();
    return PeekOnce(*q, msg, hwnd, lo, hi, flags) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi)
{
    if (!msg) {
        SetLastErrorValue(ERROR_NOACCESS);
        return -1;
    }
    if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !GetWindowOrFail(hwnd))
        return -1;
    auto q = CurrentQueue();
    for (;;) {
        if (PeekOnce(*q, msg, hwnd, lo, hi, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        Lock lk(Mutex());
        // Sent messages that came in after PeekOnce are handled at once by another round, since
        // their wake-up has already been spent.
        if (!q->sent.empty())
            continue;
        q->wake.wait_for(lk, std::chrono::milliseconds(WaitBudgetMs(*q)));
    }
}

BOOL WINAPI WaitMessage(void)
{
    auto q = CurrentQueue();
    for (;;) {
        MSG m;
        if (PeekOnce(*q, &m, nullptr, 0, 0, PM_NOREMOVE))
            return TRUE;
        Lock lk(Mutex());
        if (!q->sent.empty())
            continue;
        q->wake.wait_for(lk, std::chrono::milliseconds(WaitBudgetMs(*q)));
    }
}

LRESULT WINAPI DispatchMessageA(const MSG* msg)
{
    if (!msg) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a procedure that a live timer of this thread registered is
        // called: a posted WM_TIMER must not make us jump to any address.
        auto q = CurrentQueue();
        TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        bool ok;
        {
            Lock lk(Mutex());
            ok = IsLiveTimerProc(*q, msg->hwnd, msg->wParam, proc);
        }
        // The procedure is called after the lock is released, because it may set or kill timers or
        // send messages. If no live timer matches, a message with a window goes on to the window
        // procedure instead.
        if (ok) {
            proc(msg->hwnd, WM_TIMER, msg->wParam, TickCount());
            return 0;
        }
        if (!msg->hwnd)
            return 0;
    }
    if (!msg->hwnd)
        return 0;
    auto w = GetWindowOrFail(msg->hwnd);
    if (!w)
        return 0;
    // Window procedures run on the thread that owns the window, so a message for another thread's
    // window is refused here and not forwarded.
    if (w->threadId != CurrentThreadId()) {
        SetLastErrorValue(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI PostThreadMessageA(DWORD tid, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Lock lk(Mutex());
    // The target must already have a queue, which it gets on its first call to CurrentQueue.
    // Posting does not create one for it.
    auto q = QueueOf(tid);
    if (!q) {
        SetLastErrorValue(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    QueuedMessage m;
    m.msg.message = msg;
    m.msg.wParam = wParam;
    m.msg.lParam = lParam;
    m.msg.time = TickCount();
    m.msg.pt = CursorPosNoLock();
    q->posted.push_back(std::move(m));
    q->changeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    q->wake.notify_all();
    return TRUE;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd)
        return PostThreadMessageA(CurrentQueue()->tid, msg, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows())
            PostToWindow(h, msg, wParam, lParam);
        return TRUE;
    }
    if (!GetWindowOrFail(hwnd))
        return FALSE;
    // The window was there a moment ago, but it or its queue may have gone before PostToWindow
    // took the lock, so the result is checked again.
    if (!PostToWindow(hwnd, msg, wParam, lParam)) {
        SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LRESULT WINAPI SendMessageTimeoutA(
    HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout, PDWORD_PTR result)
{
    (void)flags;
    if (hwnd == HWND_BROADCAST) {
        // Each window gets the full timeout in turn, so three windows that do not answer within
        // 100 ms take about 300 ms together. Single results are dropped and the call reports
        // success.
        for (HWND h : TopLevelWindows())
            SendMessageTimeoutA(h, msg, wParam, lParam, flags, timeout, nullptr);
        if (result)
            *result = 0;
        return TRUE;
    }
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    LRESULT r;
    if (w->threadId == CurrentThreadId() || w->shell) {
        r = CallProc(hwnd, msg, wParam, lParam);
    } else {
        bool timedOut = false;
        r = SendAcrossThreads(w, msg, wParam, lParam, timeout, &timedOut);
        if (timedOut) {
            SetLastErrorValue(ERROR_TIMEOUT);
            return 0;
        }
    }
    if (result)
        *result = static_cast<DWORD_PTR>(r);
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows())
            SendMessageA(h, msg, wParam, lParam);
        return 0;
    }
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return 0;
    // A window of this thread is called directly, without touching the queue. Windows marked shell
    // are also called on the sender's thread.
    if (w->threadId == CurrentThreadId() || w->shell)
        return CallProc(hwnd, msg, wParam, lParam);
    return SendAcrossThreads(w, msg, wParam, lParam, -1, nullptr);
}

BOOL WINAPI SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows())
            SendNotifyMessageA(h, msg, wParam, lParam);
        return TRUE;
    }
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    // For a window of this thread the procedure has finished when the call returns. For another
    // thread the entry is only queued, with notify set, so nobody waits and the result is dropped.
    if (w->threadId == CurrentThreadId()) {
        CallProc(hwnd, msg, wParam, lParam);
        return TRUE;
    }
    Lock lk(Mutex());
    auto target = QueueOf(w->threadId);
    if (!target) {
        SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->message = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->notify = true;
    target->sent.push_back(sm);
    target->changeBits |= QS_SENDMESSAGE;
    target->wake.notify_all();
    return TRUE;
}

BOOL WINAPI InSendMessage(void)
{
    // The counter is above zero while ProcessSentMessages is inside a window procedure. A direct
    // call within one thread does not raise it.
    return CurrentQueue()->inSend > 0;
}

void WINAPI PostQuitMessage(int code)
{
    auto q = CurrentQueue();
    Lock lk(Mutex());
    // Only a flag and a code are kept, so a second call before the quit is fetched replaces the
    // code and does not add a second WM_QUIT.
    q->quit = true;
    q->quitCode = code;
    q->wake.notify_all();
}

UINT WINAPI RegisterWindowMessageA(LPCSTR name)
{
    if (!name || !*name) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string key(name);
    // Names are compared without regard to case, so "MyMsg" and "MYMSG" get the same number.
    for (auto& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Lock lk(Mutex());
    auto& m = RegisteredMessages();
    auto it = m.find(key);
    if (it != m.end())
        return it->second;
    // The map never shrinks, so its size gives the next free number: the first name gets 0xC000,
    // the second 0xC001. After 16384 names the next would be 0x10000, which is out of range and
    // refused.
    UINT id = 0xC000 + static_cast<UINT>(m.size());
    if (id > 0xFFFF) {
        SetLastErrorValue(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    m[key] = id;
    return id;
}

LONG WINAPI GetMessageTime(void)
{
    auto q = CurrentQueue();
    Lock lk(Mutex());
    return static_cast<LONG>(q->lastTime);
}

DWORD WINAPI GetMessagePos(void)
{
    auto q = CurrentQueue();
    Lock lk(Mutex());
    // The casts to SHORT keep the sign of coordinates left of or above the primary monitor. A
    // position of x -5, y 10 is returned as 0x000AFFFB.
    return static_cast<DWORD>(MAKELONG(static_cast<SHORT>(q->lastPos.x), static_cast<SHORT>(q->lastPos.y)));
}

DWORD WINAPI GetQueueStatus(UINT flags)
{
    auto q = CurrentQueue();
    if (IsSdlThread())
        PumpSdlEvents();
    Lock lk(Mutex());
    uint32_t now = 0;
    for (auto& m : q->posted)
        now |= QsBitFor(m.msg.message);
    if (!q->sent.empty())
        now |= QS_SENDMESSAGE;
    if (WindowNeedingPaint(q->tid, nullptr))
        now |= QS_PAINT;
    if (DueTimer(*q, nullptr, NowMs()) != q->timers.end())
        now |= QS_TIMER;
    // The high word says what is waiting now, the low word what has arrived since the last query.
    // Only the bits asked for are cleared: a query for QS_KEY leaves a pending QS_POSTMESSAGE
    // change for a later call.
    uint32_t changed = q->changeBits & flags;
    q->changeBits &= ~flags;
    return (static_cast<DWORD>(now & flags) << 16) | changed;
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    DWORD tid = CurrentThreadId();
    if (hwnd) {
        auto w = GetWindowOrFail(hwnd);
        if (!w)
            return 0;
        // Timers are stored in the calling thread's queue, so a timer for another thread's window
        // would never be found by the thread that has to handle it.
        if (w->threadId != tid) {
            SetLastErrorValue(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    auto q = CurrentQueue();
    Lock lk(Mutex());
    Timer* existing = nullptr;
    // Setting a timer again with the same window and id changes the old entry and adds no second
    // one. With neither window nor id there is nothing to match, so a new timer is made each time.
    for (auto& t : q->timers)
        if (t.hwnd == hwnd && t.id == id && (hwnd || id))
            existing = &t;
    if (!existing) {
        Timer t;
        t.hwnd = hwnd;
        if (hwnd) {
            t.id = id;
        } else {
            // Thread timers get identifiers of their own.
            do {
                t.id = q->nextTimerId++;
                if (q->nextTimerId > 0x7FFF)
                    q->nextTimerId = 1;
            } while (std::any_of(
                q->timers.begin(), q->timers.end(), [&](const Timer& o) { return !o.hwnd && o.id == t.id; }));
        }
        q->timers.push_back(t);
        // The pointer is taken after push_back, which may move the whole vector.
        existing = &q->timers.back();
    }
    existing->elapse = elapse;
    existing->proc = proc;
    existing->due = NowMs() + elapse;
    q->wake.notify_all();
    // Zero means failure to the caller, so a window timer whose id is 0 is reported as 1. Its
    // stored id stays 0, and that is the id to give to KillTimer.
    return existing->id ? existing->id : 1;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id)
{
    auto q = CurrentQueue();
    Lock lk(Mutex());
    // Only the calling thread's timers are searched, so a thread cannot kill a timer that another
    // thread set.
    auto it = std::find_if(
        q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    q->timers.erase(it);
    return TRUE;
}

} // extern "C"
