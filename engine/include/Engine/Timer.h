// Clocks: the global frame clock, its time sources, the deterministic testing
// clock and local timers that run at their own speed over a parent.
#pragma once

#include <cstdint>

#include <minwindef.h>
#include <minwinbase.h>

// Only GetTime has to be supplied by a clock. The other calls default to doing nothing or
// returning 0.0, so one that a clock does not override is silently ignored: Pause has no effect on
// CGlobalDebugTimer, and its GetSpeed gives 0.0.
class CTimer {
public:
    virtual void SetSpeed(float) { }
    virtual double GetSpeed() { return 0.0; }
    virtual void Tick() { }
    virtual double GetTime() = 0;
    virtual void SetTime(float) { }
    virtual double GetFrameDelta() { return 0.0; }
    virtual double GetAverageFrameTime() { return 0.0; }
    virtual void SetFrameDelta(float) { }
    virtual void Pause() { }
    virtual void Resume() { }
    virtual ~CTimer() = default;
};

// Time source over the high-resolution performance counter.
class CQueryPerformanceTimer : public CTimer {
public:
    CQueryPerformanceTimer();
    double GetTime() override;
    void SetTime(float t) override;

private:
    int64_t Count() const;
    int64_t m_iStart = 0;
    int64_t m_iFrequency = 1;
    double m_dInvFrequency = 1.0;
    double m_dOffset = 0.0;
};

// Time source over the multimedia timer, for machines without the counter.
class CMultimediaTimer : public CTimer {
public:
    CMultimediaTimer();
    void SetSpeed(float s) override;
    double GetTime() override;
    void SetTime(float t) override;

private:
    DWORD Milliseconds() const;
    DWORD m_dwStart = 0;
    UINT m_uPeriod = 1;
    float m_fOffset = 0.0f;
    float m_fSpeed = 1.0f;
};

// The global frame clock over a time source.
template <class Source> class CGlobalRealTimer : public CTimer {
public:
    CGlobalRealTimer()
        : m_dLastSourceTime(m_Source.GetTime())
    {
    }

    void SetSpeed(float s) override { m_dSpeed = s; }
    double GetSpeed() override { return m_dSpeed; }
    // Scales the source time passed since the last tick by the current speed, so a speed change
    // also covers the interval already running. With speed 0.5 and the source going from 2.0 to
    // 2.1, the delta is 0.05.
    void Tick() override
    {
        if (m_bPaused)
            return;
        double now = m_Source.GetTime();
        ++m_uTicks;
        m_dFrameDelta = (now - m_dLastSourceTime) * m_dSpeed;
        m_dLastSourceTime = now;
        m_dTime += m_dFrameDelta;
    }
    double GetTime() override { return m_dTime; }
    // Restarts the average from t and moves the source baseline to now, so the next Tick does not
    // add time that passed before this call. A paused clock stays paused.
    void SetTime(float t) override
    {
        m_dTime = t;
        m_dAverageBase = t;
        m_dFrameDelta = 0.0;
        m_dLastSourceTime = m_Source.GetTime();
        m_uTicks = 0;
        m_dPauseSourceTime = 0.0;
    }
    double GetFrameDelta() override { return m_dFrameDelta; }
    // Mean scaled delta since the last SetTime, or 0.0 before the first tick. After SetTime(5) and
    // four ticks that bring the time to 5.2, it is 0.05.
    double GetAverageFrameTime() override { return m_uTicks ? (m_dTime - m_dAverageBase) / m_uTicks : 0.0; }
    // Leaves m_dTime alone and lasts until the next unpaused Tick overwrites it.
    void SetFrameDelta(float d) override { m_dFrameDelta = d; }
    void Pause() override
    {
        m_bPaused = true;
        m_dFrameDelta = 0.0;
        m_dPauseSourceTime = m_Source.GetTime();
    }
    void Resume() override
    {
        // The time already leaves the paused interval out; the average is
        // not charged for it a second time.
        m_bPaused = false;
        // Without this new baseline the next Tick would add the whole pause to the time.
        m_dLastSourceTime = m_Source.GetTime();
    }

    Source& GetSource() { return m_Source; }

private:
    double m_dSpeed = 1.0;
    double m_dTime = 0.0;
    // Must stay declared before m_dLastSourceTime: members are initialised in declaration order,
    // and the constructor reads this source to set that field.
    Source m_Source;
    double m_dLastSourceTime;
    double m_dFrameDelta = 0.0;
    double m_dPauseSourceTime = 0.0;
    bool m_bPaused = false;
    uint32_t m_uTicks = 0;
    double m_dAverageBase = 0.0;
};

// The deterministic clock of the testing mode: a fixed step per tick.
class CGlobalDebugTimer : public CTimer {
public:
    // Replaces the step itself instead of scaling it: after SetSpeed(1.0f) each Tick adds 1.0.
    void SetSpeed(float s) override { m_dStep = s; }
    void Tick() override { m_dTime += m_dStep; }
    double GetTime() override { return m_dTime; }
    void SetTime(float t) override { m_dTime = t; }
    double GetFrameDelta() override { return m_dStep; }

private:
    // Widened from float, so the step is about 0.0099999998 and not the double nearest 0.01.
    double m_dStep = static_cast<double>(0.01f);
    double m_dTime = 0.0;
};

class CLocalTimer : public CTimer {
public:
    CLocalTimer(float speed, float startTime, CTimer* parent);
    void SetSpeed(float s) override;
    double GetSpeed() override { return m_fSpeed; }
    double GetTime() override;
    void SetTime(float t) override;
    double GetFrameDelta() override { return m_pParent->GetFrameDelta() * m_fSpeed; }
    double GetAverageFrameTime() override { return m_pParent->GetAverageFrameTime() * m_fSpeed; }

protected:
    float m_fSpeed;
    double m_dLocalTime;
    double m_dLastParentTime;
    CTimer* m_pParent;
};

// Also needs a non-null parent that outlives it. GetAverageFrameTime is not overridden and gives
// 0.0.
class CAdjustableLocalTimer : public CTimer {
public:
    explicit CAdjustableLocalTimer(CTimer* parent);
    void SetSpeed(float s) override { m_fSpeed = s; }
    double GetSpeed() override { return m_fSpeed; }
    double GetTime() override;
    void SetTime(float t) override;
    double GetFrameDelta() override { return m_pParent->GetFrameDelta() * m_fSpeed; }
    // Shifts the local time only; GetFrameDelta does not show the jump. A negative dt moves the
    // time back.
    void AddTime(float dt) { m_dLocalTime += dt; }

private:
    float m_fSpeed = 1.0f;
    double m_dLocalTime = 0.0;
    double m_dLastParentTime;
    CTimer* m_pParent;
};

CTimer* GetGlobalTimer();
void SetDeterministicTimeMode();
int IsDeterministicTimeMode();

void ClockGetLocalTime(SYSTEMTIME* time);
DWORD ClockTimeGetTime();
