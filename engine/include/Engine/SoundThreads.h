// The worker-thread template of the music players. A worker is created
// paused with its owner, runs when the owner resumes it, and pauses when the
// owner or the loop itself asks. Pause requests and the end are cooperative:
// the loop checks them at its waits (WaitWhileSuspended, Sleep), so a thread
// never stops inside a lock, the heap or a decoder; Terminate asks the loop
// to end and joins it, Finish does the same but lets a later Resume start
// the loop again.
#pragma once

#include <minwindef.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

template <int N> class CThreadT;

template <> class CThreadT<1> {
public:
    CThreadT() = default;
    CThreadT(const CThreadT&) = delete;
    CThreadT& operator=(const CThreadT&) = delete;
    ~CThreadT() { Join(); }

    // True once the loop was started (by the first Resume).
    bool IsStarted() const
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_bStarted;
    }

protected:
    void Join()
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_bStop = true;
            m_Wake.notify_all();
        }
        if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
            m_Thread.join();
    }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::thread m_Thread;
    bool m_bStarted = false;
    bool m_bSuspended = true;
    bool m_bStop = false;
};

template <class T, class Base = CThreadT<1>> class CThreadImpl : public Base {
public:
    // Lets the loop run; the first call starts the thread. Returns the
    // previous suspend state (1 suspended, 0 running), or DWORD(-1) when no
    // thread could be started (the system's limit): the loop does not run
    // and a later call tries again.
    DWORD Resume()
    {
        std::lock_guard<std::mutex> guard(this->m_Mutex);
        DWORD previous = this->m_bSuspended ? 1 : 0;
        this->m_bSuspended = false;
        if (!this->m_bStarted && !this->m_bStop) {
            try {
                this->m_Thread = std::thread([this] { static_cast<T*>(this)->Run(); });
            } catch (const std::system_error&) {
                this->m_bSuspended = true;
                return DWORD(-1);
            }
            this->m_bStarted = true;
        }
        this->m_Wake.notify_all();
        return previous;
    }
    // Asks the loop to pause at its next wait.
    DWORD Suspend()
    {
        std::lock_guard<std::mutex> guard(this->m_Mutex);
        DWORD previous = this->m_bSuspended ? 1 : 0;
        this->m_bSuspended = true;
        return previous;
    }
    // Asks the loop to end and waits for it.
    BOOL Terminate()
    {
        this->Join();
        return TRUE;
    }
    // Ends the loop and waits for it as Terminate does, but the next Resume
    // starts it again: an owner that stops keeps no thread. Not for the
    // loop's own thread (it only pauses), nor under a lock the loop takes.
    void Finish()
    {
        if (this->m_Thread.get_id() == std::this_thread::get_id()) {
            Suspend();
            return;
        }
        this->Join();
        std::lock_guard<std::mutex> guard(this->m_Mutex);
        this->m_bStop = false;
        this->m_bStarted = false;
        this->m_bSuspended = true;
    }

protected:
    // The loop's pause point: waits while paused; false once the end is asked.
    bool WaitWhileSuspended()
    {
        std::unique_lock<std::mutex> lock(this->m_Mutex);
        this->m_Wake.wait(lock, [this] { return this->m_bStop || !this->m_bSuspended; });
        return !this->m_bStop;
    }
    // Sleeps up to `ms`; false once the end is asked.
    bool Sleep(DWORD ms)
    {
        std::unique_lock<std::mutex> lock(this->m_Mutex);
        this->m_Wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return this->m_bStop; });
        return !this->m_bStop;
    }
    // Pauses the own thread until the next Resume; false once the end is asked.
    bool SuspendSelf()
    {
        Suspend();
        return WaitWhileSuspended();
    }
    bool IsStopRequested() const
    {
        std::lock_guard<std::mutex> guard(this->m_Mutex);
        return this->m_bStop;
    }
};
