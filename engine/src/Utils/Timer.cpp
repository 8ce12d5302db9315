/*
 * Supplies the program's clocks. Two time sources turn a platform counter into seconds since a
 * start point, local timers scale the progress of a parent timer, and a global clock is built on
 * first request. A process-wide flag switches the sources and the wall-clock functions from the
 * platform to that global clock. The flag has to be set before the clock is first asked for,
 * because its kind is decided then and kept until ResetGlobalClock.
 */
#include "Engine/Timer.h"

#include "Utils/PlatformServices.h"
#include "Utils/TimerHooks.h"

namespace {
int g_DeterministicTimeMode = 0;
CTimer* g_pGlobalTimer = nullptr;

// In the deterministic mode the sources read the global clock: its time in
// milliseconds, truncated.
int64_t DeterministicMilliseconds()
{
    return static_cast<int64_t>(GetGlobalTimer()->GetTime() * 1000.0);
}
} // namespace

void SetDeterministicTimeMode()
{
    g_DeterministicTimeMode = 1;
}

int IsDeterministicTimeMode()
{
    return g_DeterministicTimeMode;
}

// ---------------------------------------------------------------------------
// Time sources

CQueryPerformanceTimer::CQueryPerformanceTimer()
{
    if (IsDeterministicTimeMode()) {
        // Count returns milliseconds in this mode, so a second is 1000 counts.
        m_iFrequency = 1000;
    } else {
        int64_t frequency = 0;
        if (Platform::QueryPerformanceFrequency(&frequency) && frequency > 0)
            m_iFrequency = frequency;
    }
    m_dInvFrequency = 1.0 / static_cast<double>(m_iFrequency);
    m_iStart = Count();
}

int64_t CQueryPerformanceTimer::Count() const
{
    if (IsDeterministicTimeMode())
        return DeterministicMilliseconds();
    int64_t count = 0;
    Platform::QueryPerformanceCounter(&count);
    return count;
}

double CQueryPerformanceTimer::GetTime()
{
    return static_cast<double>(Count() - m_iStart) * m_dInvFrequency + m_dOffset;
}

void CQueryPerformanceTimer::SetTime(float t)
{
    m_iStart = Count();
    m_dOffset = t;
}

CMultimediaTimer::CMultimediaTimer()
    : m_uPeriod(Platform::TimerMinimumPeriod())
{
    m_dwStart = Milliseconds();
}

DWORD CMultimediaTimer::Milliseconds() const
{
    if (IsDeterministicTimeMode())
        return static_cast<DWORD>(DeterministicMilliseconds());
    Platform::TimeBeginPeriod(m_uPeriod);
    DWORD now = Platform::TimeGetTime();
    Platform::TimeEndPeriod(m_uPeriod);
    return now;
}

double CMultimediaTimer::GetTime()
{
    // The speed scales the milliseconds since the start, and the offset is added unscaled: 3000 ms
    // at speed 2 with offset 5 gives 11 s.
    return static_cast<double>(Milliseconds() - m_dwStart) * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float t)
{
    m_dwStart = Milliseconds();
    m_fOffset = t;
}

void CMultimediaTimer::SetSpeed(float s)
{
    // Bring the offset up to date at the old speed so the time runs on
    // without a jump.
    SetTime(static_cast<float>(GetTime()));
    m_fSpeed = s;
}

// ---------------------------------------------------------------------------
// Local timers

CLocalTimer::CLocalTimer(float speed, float startTime, CTimer* parent)
    : m_fSpeed(speed)
    , m_dLocalTime(startTime)
    , m_dLastParentTime(parent->GetTime())
    , m_pParent(parent)
{
}

double CLocalTimer::GetTime()
{
    double parentTime = m_pParent->GetTime();
    // Just the parent's progress since the last read is scaled. At speed 0.5, a parent going from
    // 10 to 14 adds 2.
    m_dLocalTime += (parentTime - m_dLastParentTime) * m_fSpeed;
    m_dLastParentTime = parentTime;
    return m_dLocalTime;
}

void CLocalTimer::SetTime(float t)
{
    m_dLocalTime = t;
    m_dLastParentTime = m_pParent->GetTime();
}

void CLocalTimer::SetSpeed(float s)
{
    // Called for its side effect: it books the parent's time so far at the old speed, which would
    // otherwise be counted at the new one.
    GetTime();
    m_fSpeed = s;
}

CAdjustableLocalTimer::CAdjustableLocalTimer(CTimer* parent)
    : m_dLastParentTime(parent->GetTime())
    , m_pParent(parent)
{
}

double CAdjustableLocalTimer::GetTime()
{
    double parentTime = m_pParent->GetTime();
    m_dLocalTime += (parentTime - m_dLastParentTime) * m_fSpeed;
    m_dLastParentTime = parentTime;
    return m_dLocalTime;
}

void CAdjustableLocalTimer::SetTime(float t)
{
    m_dLocalTime = t;
    m_dLastParentTime = m_pParent->GetTime();
}

// ---------------------------------------------------------------------------
// The global clock and the testing-aware time functions

CTimer* GetGlobalTimer()
{
    CTimer*& timer = g_pGlobalTimer;
    if (!timer) {
        if (IsDeterministicTimeMode()) {
            // The time sources read the global clock in this mode, so building the clock on one of
            // them would make GetGlobalTimer call itself without end.
            timer = new CGlobalDebugTimer();
        } else {
            int64_t frequency = 0;
            if (Platform::QueryPerformanceFrequency(&frequency) && frequency > 0)
                timer = new CGlobalRealTimer<CQueryPerformanceTimer>();
            else
                timer = new CGlobalRealTimer<CMultimediaTimer>();
        }
    }
    return timer;
}

void TimerHooks::ResetGlobalClock()
{
    // A timer that still has the old clock as its parent would be left with a dangling pointer.
    delete g_pGlobalTimer;
    g_pGlobalTimer = nullptr;
    g_DeterministicTimeMode = 0;
}

void ClockGetLocalTime(SYSTEMTIME* time)
{
    if (!IsDeterministicTimeMode()) {
        Platform::GetLocalTime(time);
        return;
    }
    SYSTEMTIME base {};
    base.wYear = 2022;
    base.wMonth = 8;
    base.wDayOfWeek = 1;
    base.wDay = 1;
    base.wHour = 1;
    base.wMinute = 35;
    base.wSecond = 25;
    FILETIME fileTime {};
    Platform::SystemTimeToFileTime(&base, &fileTime);
    uint64_t ticks = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    double clock = GetGlobalTimer()->GetTime();
    // File times count units of 100 ns, 10,000,000 to a second, so a clock of 1.5 s adds
    // 15,000,000. A clock at or below zero adds nothing, since converting a negative double to an
    // unsigned integer is undefined.
    ticks += clock > 0 ? static_cast<uint64_t>(clock * 10000000.0) : 0;
    fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    Platform::FileTimeToSystemTime(&fileTime, time);
}

DWORD ClockTimeGetTime()
{
    if (!IsDeterministicTimeMode())
        return Platform::TimeGetTime();
    return static_cast<DWORD>(GetGlobalTimer()->GetTime() * 1000.0);
}
