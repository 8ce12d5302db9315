// The flush cadence of renderers that draw on the CPU: which renderers get
// it, when draws flush, and how many flushes may be undrawn at once.
#include "d3d9/gl_context.h"
#include "d3d9/gl_workarounds.h"
#include "user/sdl_bridge.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using platform::d3d9::GLFlushCadence;
using namespace std::chrono_literals;

// Switches a workaround off while it lives.
class WorkaroundOff {
public:
    // Keeps a pointer into the workaround list, so the list must outlive this object. The old
    // state is saved before it is cleared, and an unknown name leaves item_ null and changes
    // nothing.
    explicit WorkaroundOff(const char* name)
    {
        for (auto& w : platform::d3d9::Workarounds())
            if (std::strcmp(w.name, name) == 0)
                item_ = &w, was_ = w.active, w.active = false;
    }
    // Puts back the saved state rather than true, so a workaround that was already off stays off.
    ~WorkaroundOff()
    {
        if (item_)
            item_->active = was_;
    }
    // A copy would restore the same entry a second time, possibly after someone else had changed
    // it.
    WorkaroundOff(const WorkaroundOff&) = delete;
    WorkaroundOff& operator=(const WorkaroundOff&) = delete;

private:
    platform::d3d9::Workaround* item_ = nullptr;
    bool was_ = false;
};

class GLFlushCadenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each step needs the one before: video, then a window with its context, then the
        // functions loaded for it. A failed assertion leaves early with the later members still
        // null, which TearDown allows for.
        ASSERT_TRUE(platform::user::EnsureVideo());
        std::string error;
        ASSERT_TRUE(platform::d3d9::CreateHiddenGLWindow(16, 16, &window_, &context_, &error)) << error;
        ASSERT_TRUE(platform::d3d9::LoadGLFunctions(&error)) << error;
    }
    void TearDown() override
    {
        // Comes before the context is deleted, because the flushes being tracked were issued in
        // it.
        cadence_.Forget();
        if (context_)
            SDL_GL_DeleteContext(context_);
        if (window_)
            SDL_DestroyWindow(window_);
    }

    GLFlushCadence cadence_;
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
};

TEST_F(GLFlushCadenceTest, FollowsTheContextsRenderer)
{
    const char* renderer = reinterpret_cast<const char*>(platform::d3d9::gl.GetString(GL_RENDERER));
    ASSERT_NE(renderer, nullptr);
    cadence_.ChooseForCurrentContext();
    // The expected value comes from the workaround table, so the test holds on CPU and hardware
    // renderers alike.
    EXPECT_EQ(cadence_.Enabled(), platform::d3d9::WorkaroundsFor(renderer).flushWhileDrawing) << renderer;
    {
        WorkaroundOff off("flush-while-drawing");
        // The choice is made when this is called, so it has to be repeated after the workaround
        // changes.
        cadence_.ChooseForCurrentContext();
        EXPECT_FALSE(cadence_.Enabled());
    }
}

// Draws flush once the interval has passed since the last flush or swap,
// and never more than kAhead flushes are left undrawn; switched off, the
// undrawn ones are forgotten.
TEST_F(GLFlushCadenceTest, FlushesEveryIntervalAndKeepsAtMostEightUndrawn)
{
    cadence_.SetEnabled(true);
    cadence_.AfterSwap();
    // Times are passed in from here on, so the test never sleeps. This one is read just after the
    // cadence saw the swap, and the 100 microsecond margins absorb the difference.
    const auto swap = GLFlushCadence::Clock::now();
    EXPECT_EQ(cadence_.Undrawn(), 1u) << "a swap is a flush to wait for";
    cadence_.FlushIfDue(swap + 1900us);
    EXPECT_EQ(cadence_.Flushes(), 0u) << "too soon after the swap";
    cadence_.FlushIfDue(swap + 2100us);
    EXPECT_EQ(cadence_.Flushes(), 1u);
    cadence_.FlushIfDue(swap + 4000us);
    EXPECT_EQ(cadence_.Flushes(), 1u) << "too soon after the last flush";
    cadence_.FlushIfDue(swap + 4100us);
    EXPECT_EQ(cadence_.Flushes(), 2u);
    // The swap and the two flushes.
    EXPECT_EQ(cadence_.Undrawn(), 3u);
    for (int i = 1; i <= 20; ++i)
        cadence_.FlushIfDue(swap + 4100us + i * GLFlushCadence::kInterval);
    // Each step of the loop is exactly one interval after the last and already counts as due, so
    // 20 more flushes join the first 2. The undrawn count stops at kAhead meanwhile.
    EXPECT_EQ(cadence_.Flushes(), 22u);
    EXPECT_EQ(cadence_.Undrawn(), GLFlushCadence::kAhead);
    cadence_.AfterSwap();
    EXPECT_EQ(cadence_.Undrawn(), GLFlushCadence::kAhead);
    cadence_.SetEnabled(false);
    EXPECT_EQ(cadence_.Undrawn(), 0u);
}

TEST_F(GLFlushCadenceTest, SwitchedOffNeverFlushes)
{
    cadence_.SetEnabled(false);
    const auto now = GLFlushCadence::Clock::now();
    // Steps of 10 ms are far beyond the interval, so only the switch can be holding the flushes
    // back. The swaps must not be counted as undrawn either.
    for (int i = 0; i < 10; ++i) {
        cadence_.AfterDraw();
        cadence_.FlushIfDue(now + i * 10ms);
        cadence_.AfterSwap();
    }
    EXPECT_EQ(cadence_.Flushes(), 0u);
    EXPECT_EQ(cadence_.Undrawn(), 0u);
}

} // namespace
