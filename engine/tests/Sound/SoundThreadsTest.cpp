// The music workers' thread template: started by the first resume, paused
// and ended cooperatively.
#include "thread_refusal.h"

#include <Engine/SoundThreads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Counter : public CThreadImpl<Counter> {
public:
    ~Counter() { Terminate(); }
    DWORD Run()
    {
        runs++;
        while (WaitWhileSuspended()) {
            ticks++;
            if (endAfter && ticks >= endAfter)
                return 7;
            if (!Sleep(1))
                break;
        }
        return 0;
    }
    std::atomic<int> runs { 0 };
    std::atomic<int> ticks { 0 };
    int endAfter = 0;
};

// Waits for the condition; false after a generous deadline.
template <class F> bool Eventually(F condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SoundThreads, NeverResumedOwnerNeverRuns)
{
    auto counter = std::make_unique<Counter>();
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(counter->IsStarted());
    EXPECT_EQ(counter->runs, 0);
    counter.reset(); // destroys without a thread to end
}

TEST(SoundThreads, PauseResumeAndCooperativeEnd)
{
    Counter counter;
    EXPECT_EQ(counter.Resume(), 1u);
    ASSERT_TRUE(Eventually([&] { return counter.ticks > 5; }));
    EXPECT_EQ(counter.Resume(), 0u); // resuming a running loop changes nothing
    counter.Suspend();
    // The loop pauses at its next wait: at most one more tick. A second loop
    // that keeps running measures the time in ticks, so that a loaded
    // machine gives the paused one as many chances as an idle one.
    int paused = counter.ticks;
    Counter clock;
    clock.Resume();
    ASSERT_TRUE(Eventually([&] { return clock.ticks >= 30; }));
    EXPECT_LE(counter.ticks, paused + 1);
    paused = counter.ticks;
    counter.Resume();
    ASSERT_TRUE(Eventually([&] { return counter.ticks > paused + 3; }));
    counter.Suspend();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(counter.Terminate()); // ends a paused loop too
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(counter.runs, 1);
}

TEST(SoundThreads, LoopThatReturnsEndsAndLaterResumesDoNothing)
{
    Counter counter;
    counter.endAfter = 3;
    counter.Resume();
    ASSERT_TRUE(Eventually([&] { return counter.ticks == 3; }));
    std::this_thread::sleep_for(10ms);
    counter.Resume();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(counter.runs, 1);
    EXPECT_EQ(counter.ticks, 3);
    EXPECT_TRUE(counter.Terminate());
}

// A thread that cannot be had: Resume says so (as a failed ResumeThread
// does) instead of throwing, the loop does not run, and the next Resume,
// with threads to be had again, starts it.
TEST(SoundThreads, ResumeWithoutAThreadFailsAndTheNextOneStarts)
{
    Counter counter;
    {
        audio_test::RefuseThreads refuse;
        EXPECT_EQ(counter.Resume(), DWORD(-1));
    }
    EXPECT_FALSE(counter.IsStarted());
    EXPECT_EQ(counter.Resume(), 1u);
    ASSERT_TRUE(Eventually([&] { return counter.ticks > 2; }));
    EXPECT_EQ(counter.runs, 1);
}

// A finished loop leaves no thread, and the next Resume starts it again.
TEST(SoundThreads, FinishedLoopStartsAgain)
{
    Counter counter;
    counter.Resume();
    ASSERT_TRUE(Eventually([&] { return counter.ticks > 2; }));
    counter.Finish();
    EXPECT_FALSE(counter.IsStarted());
    counter.Resume();
    ASSERT_TRUE(Eventually([&] { return counter.runs == 2; }));
    EXPECT_TRUE(counter.IsStarted());
}

} // namespace
