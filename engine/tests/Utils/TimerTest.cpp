// Clock arithmetic: the global frame clock over a hand-driven source, local
// timers, and the deterministic testing clock. (Each test runs in its own
// process, so switching the deterministic mode on stays within one test.)
#include <gtest/gtest.h>

#include "Engine/Timer.h"
#include "Utils/TimerHooks.h"

namespace {

// A time source the test moves by hand.
struct ManualSource {
    // Static because the clock under test is given no source object: this is how a test reaches
    // the time. All clocks over this source share it, so each test sets it before building its
    // clock.
    static inline double now = 0.0;
    double GetTime() { return now; }
    void SetTime(float) { }
};

// A parent for local timers. Its fixed frame figures make the scaling by speed visible, and its
// start at 10 shows that a local timer counts from the parent's time at creation, not from zero.
class ManualClock : public CTimer {
public:
    double GetTime() override { return now; }
    double GetFrameDelta() override { return 0.5; }
    double GetAverageFrameTime() override { return 0.25; }
    double now = 10.0;
};

TEST(GlobalRealTimer, TicksAddSourceTimeTimesSpeed)
{
    // The source starts at 5 while the new clock reads 0: time counts from construction.
    ManualSource::now = 5.0;
    CGlobalRealTimer<ManualSource> clock;
    EXPECT_EQ(clock.GetTime(), 0.0);
    ManualSource::now = 5.5;
    clock.Tick();
    EXPECT_DOUBLE_EQ(clock.GetFrameDelta(), 0.5);
    // The next half second counts double, so the delta is 1.0, the time 0.5 + 1.0 = 1.5 and the
    // average over two ticks 0.75.
    clock.SetSpeed(2.0f);
    ManualSource::now = 6.0;
    clock.Tick();
    EXPECT_DOUBLE_EQ(clock.GetFrameDelta(), 1.0);
    EXPECT_DOUBLE_EQ(clock.GetTime(), 1.5);
    EXPECT_DOUBLE_EQ(clock.GetAverageFrameTime(), 0.75);
}

TEST(GlobalRealTimer, PauseLeavesTheIntervalOut)
{
    ManualSource::now = 0.0;
    CGlobalRealTimer<ManualSource> clock;
    ManualSource::now = 1.0;
    clock.Tick();
    clock.Pause();
    EXPECT_EQ(clock.GetFrameDelta(), 0.0);
    // Nine seconds pass while paused and the tick adds none of them. After Resume, the step to
    // 10.25 counts 0.25 from here, not 9.25 from the last running tick.
    ManualSource::now = 10.0;
    clock.Tick();
    EXPECT_DOUBLE_EQ(clock.GetTime(), 1.0);
    EXPECT_EQ(clock.GetFrameDelta(), 0.0);
    clock.Resume();
    ManualSource::now = 10.25;
    clock.Tick();
    EXPECT_DOUBLE_EQ(clock.GetFrameDelta(), 0.25);
    EXPECT_DOUBLE_EQ(clock.GetTime(), 1.25);
}

TEST(GlobalRealTimer, SetTimeRestartsTheAverage)
{
    ManualSource::now = 0.0;
    CGlobalRealTimer<ManualSource> clock;
    ManualSource::now = 2.0;
    clock.Tick();
    // Setting the time also clears the delta and the average. The next tick gives 7 + 1 = 8 and an
    // average of 1.0; had the earlier 2 second tick still counted, it would be 1.5.
    clock.SetTime(7.0f);
    EXPECT_EQ(clock.GetAverageFrameTime(), 0.0);
    EXPECT_EQ(clock.GetFrameDelta(), 0.0);
    ManualSource::now = 3.0;
    clock.Tick();
    EXPECT_DOUBLE_EQ(clock.GetTime(), 8.0);
    EXPECT_DOUBLE_EQ(clock.GetAverageFrameTime(), 1.0);
    clock.SetFrameDelta(4.0f);
    EXPECT_DOUBLE_EQ(clock.GetTime(), 8.0) << "changing the frame delta does not change the time";
}

TEST(LocalTimer, RunsAtItsSpeedAndFreezesAtZero)
{
    ManualClock parent;
    // Speed 2 and start time 1: after 1.5 parent seconds the timer reads 1 + 1.5 * 2 = 4. The
    // parent's delta and average are doubled as well.
    CLocalTimer timer(2.0f, 1.0f, &parent);
    parent.now += 1.5;
    EXPECT_DOUBLE_EQ(timer.GetTime(), 4.0);
    EXPECT_DOUBLE_EQ(timer.GetFrameDelta(), 1.0);
    EXPECT_DOUBLE_EQ(timer.GetAverageFrameTime(), 0.5);
    parent.now += 1.0;
    timer.SetSpeed(0.0f); // brings the time up to date at speed 2 first
    parent.now += 100.0;
    EXPECT_DOUBLE_EQ(timer.GetTime(), 6.0);
    // Starts again from -1, so two parent seconds at speed -1 end at -3.
    timer.SetTime(-1.0f);
    timer.SetSpeed(-1.0f);
    parent.now += 2.0;
    EXPECT_DOUBLE_EQ(timer.GetTime(), -3.0) << "a negative speed runs backwards";
}

TEST(LocalTimer, AdjustableSpeedAppliesSinceLastReading)
{
    ManualClock parent;
    CAdjustableLocalTimer timer(&parent);
    EXPECT_EQ(timer.GetTime(), 0.0);
    parent.now += 1.0;
    // Unlike CLocalTimer, this timer does not settle the elapsed time at the old speed. The second
    // that passed before the call counts at speed 3 on the next reading, which gives 3.0.
    timer.SetSpeed(3.0f);
    EXPECT_DOUBLE_EQ(timer.GetTime(), 3.0);
    // Added time is not scaled by the speed: 3.0 + 0.5, not + 1.5.
    timer.AddTime(0.5f);
    EXPECT_DOUBLE_EQ(timer.GetTime(), 3.5);
    EXPECT_EQ(timer.GetAverageFrameTime(), 0.0);
}

TEST(DeterministicClock, HundredTicksAndTheTimeFunctions)
{
    SetDeterministicTimeMode();
    ASSERT_EQ(IsDeterministicTimeMode(), 1);
    CTimer* clock = GetGlobalTimer();
    EXPECT_EQ(clock, GetGlobalTimer());
    double expected = 0.0;
    for (int i = 0; i < 100; ++i) {
        clock->Tick();
        // The step is 0.01f widened to double. It is summed one tick at a time because the exact
        // comparison below needs the same rounding as the clock's own additions; a product could
        // differ in the last bits.
        expected += 0.009999999776482582;
    }
    EXPECT_EQ(clock->GetTime(), expected);
    EXPECT_DOUBLE_EQ(clock->GetTime(), 0.9999999776482582);
    // Just under one second, cut to whole milliseconds, gives 999 and not 1000.
    EXPECT_EQ(ClockTimeGetTime(), 999u);
    SYSTEMTIME now {};
    // The calendar time moves with the clock: the same 999 milliseconds show up here, with the
    // seconds not yet carried over. Day of week 1 is Monday.
    ClockGetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2022);
    EXPECT_EQ(now.wMonth, 8);
    EXPECT_EQ(now.wDay, 1);
    EXPECT_EQ(now.wDayOfWeek, 1);
    EXPECT_EQ(now.wHour, 1);
    EXPECT_EQ(now.wMinute, 35);
    EXPECT_EQ(now.wSecond, 25);
    EXPECT_EQ(now.wMilliseconds, 999);
}

TEST(DeterministicClock, IgnoresPauseAndTakesStepFromSpeed)
{
    SetDeterministicTimeMode();
    CTimer* clock = GetGlobalTimer();
    clock->Pause();
    clock->Tick();
    EXPECT_GT(clock->GetTime(), 0.0);
    // In this mode the speed argument becomes the step of a tick, and GetSpeed still reads 0. The
    // step is kept as a float, hence the cast in the comparison.
    clock->SetSpeed(0.04f);
    EXPECT_DOUBLE_EQ(clock->GetFrameDelta(), static_cast<double>(0.04f));
    EXPECT_EQ(clock->GetSpeed(), 0.0);
    // A performance-counter source made now reads the global clock in ms.
    clock->SetTime(2.0f);
    // Must be made after SetTime and before Tick: it takes 2000 ms as its start, so the later 2039
    // ms reads as 0.039 s.
    CQueryPerformanceTimer source;
    clock->Tick();
    // 2 + 0.04f is 2.03999999910 s: 2039 whole milliseconds.
    EXPECT_NEAR(source.GetTime(), 0.039, 1e-9);
}

TEST(RealClock, GlobalClockAdvancesWithRealTime)
{
    // As at process start, whatever clock earlier cases of this process set.
    TimerHooks::ResetGlobalClock();
    ASSERT_EQ(IsDeterministicTimeMode(), 0);
    CTimer* clock = GetGlobalTimer();
    clock->Tick();
    double first = clock->GetTime();
    clock->Tick();
    // Equality is allowed, since two ticks in a row may read the same counter value.
    EXPECT_GE(clock->GetTime(), first);
    EXPECT_DOUBLE_EQ(clock->GetSpeed(), 1.0);
}

} // namespace
