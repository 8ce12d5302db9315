// How often draws flush on a renderer that draws on the CPU, and how far
// recording may run ahead of its rasterizing: shared by the device and by
// anything that draws through plain GL beside it (the benchmark's plain
// side), so that both flush alike.
#pragma once

#include <GL/glcorearb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace platform::d3d9 {

// Whether draws flush while drawing on the renderer named `renderer` (GL's
// GL_RENDERER string, or null): on one that draws on the CPU, unless the
// workaround "flush-while-drawing" is switched off.
bool FlushesWhileDrawing(const char* renderer);

// A renderer that draws on the CPU (llvmpipe) rasterizes what was flushed in
// its own threads while this one records the next draws; unflushed, a
// frame's draws wait for the swap and those threads sit idle until then.
// Draws flush what they recorded once kInterval has passed since the last
// flush (or swap). Every flush is a scene of its own to set up and bin, so
// more often leaves the threads less to do between scenes (at 1 ms the show
// at 1920x1080 ran 2 frames a second slower; at 4 ms its frames varied
// more).
//
// llvmpipe makes a new scene for every flush while the earlier ones are
// still being drawn, and a finished scene keeps its binned triangles until
// that scene is used again, so a burst of flushes far ahead (the frames in
// a cloud) leaves memory behind for good (scenes of two milliseconds hold
// some 15 MB more of the show's than scenes of one). A flush (and a swap)
// that would leave more than kAhead flushes undrawn waits for the oldest.
//
// Works on the current GL context; Forget() before that context goes (the
// destructor makes no GL call).
class GLFlushCadence {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kInterval { 2000 };
    static constexpr size_t kAhead = 8;

    GLFlushCadence() = default;
    GLFlushCadence(const GLFlushCadence&) = delete;
    GLFlushCadence& operator=(const GLFlushCadence&) = delete;

    // On for the current context's renderer when FlushesWhileDrawing says so.
    void ChooseForCurrentContext();
    // Off forgets the flushes still undrawn (their fences).
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    // After every draw call.
    void AfterDraw()
    {
        if (enabled_)
            FlushIfDue(Clock::now());
    }
    // After every swap (which flushes): waits while too many flushes are
    // undrawn and starts the next interval.
    void AfterSwap();

    // The draw-time half of AfterDraw, at a given time.
    void FlushIfDue(Clock::time_point now);
    // Deletes the fences of the flushes undrawn (the context is going).
    void Forget();

    uint64_t Flushes() const { return flushes_; } // made by draws, swaps not counted
    size_t Undrawn() const { return fences_.size(); } // flushes not known to be drawn

private:
    void Pace();

    bool enabled_ = false;
    Clock::time_point last_ {};
    uint64_t flushes_ = 0;
    std::deque<GLsync> fences_; // oldest first
};

} // namespace platform::d3d9
