/*
 * Spreads a CPU renderer's work over timed flushes and puts a fence behind each flush and swap
 * while switched on, so that recording waits once more than kAhead of them are queued.
 */
#include "d3d9/gl_flush_cadence.h"

#include "d3d9/gl_context.h"
#include "system/adapters.h"

namespace platform::d3d9 {

bool FlushesWhileDrawing(const char* renderer)
{
    return renderer && platform::system::IsSoftwareRenderer(renderer) && WorkaroundActive("flush-while-drawing");
}

void GLFlushCadence::ChooseForCurrentContext()
{
    SetEnabled(FlushesWhileDrawing(reinterpret_cast<const char*>(gl.GetString(GL_RENDERER))));
}

void GLFlushCadence::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled)
        Forget();
}

void GLFlushCadence::FlushIfDue(Clock::time_point now)
{
    if (!enabled_ || now - last_ < kInterval)
        return;
    // The fence goes in before the flush, which therefore sends it along.
    Pace();
    gl.Flush();
    last_ = now;
    ++flushes_;
}

void GLFlushCadence::AfterSwap()
{
    if (enabled_)
        Pace();
    last_ = Clock::now();
}

void GLFlushCadence::Pace()
{
    if (GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
        fences_.push_back(fence);
    // A ninth fence waits for the oldest, five seconds at most, then drops it either way.
    while (fences_.size() > kAhead) {
        gl.ClientWaitSync(fences_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, 5'000'000'000ull);
        gl.DeleteSync(fences_.front());
        fences_.pop_front();
    }
}

void GLFlushCadence::Forget()
{
    for (GLsync fence : fences_)
        gl.DeleteSync(fence);
    fences_.clear();
}

} // namespace platform::d3d9
