// The workarounds for drivers, renderers that draw on the CPU (llvmpipe)
// above all: each has a name, a reason and a switch
// (AEROLUME_GL_WORKAROUNDS=-name disables one), and the list is logged once
// at start. What the device does for them lives here, behind a few hooks:
// the flush cadence while drawing, the rasterizing threads asked for, and
// the texture formats kept decoded.
#pragma once

#include <GL/glcorearb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace platform::d3d9 {

struct FormatInfo;

struct Workaround {
    const char* name;
    const char* reason;
    bool active;
};
std::vector<Workaround>& Workarounds();
bool WorkaroundActive(const char* name);
void LogWorkarounds();

// The rasterizing threads to ask a renderer that draws on the CPU for, on a
// machine where this process may run on `cpus` processors: one fewer than
// the processors from eight on, so that the program's own thread, recording
// the next draws, keeps a processor; none to ask (the driver's own choice,
// a thread a processor) with fewer, or when the user chose (`chosen`, the
// LP_NUM_THREADS already set, or null). The show at full quality, 1920x1080,
// on eight processors: 33.2 frames a second with seven threads, 32.5 with
// eight, whose frames vary more (a thread that loses its processor to the
// program's holds up every scene it has tiles of); on four, three threads
// gave 15.6 frames a second and four 17.4.
std::optional<int> SoftwareRasterizerThreads(int cpus, const char* chosen);
// Sets LP_NUM_THREADS from that, for the processors this process may run
// on, unless the workaround is off. Before the first window or context: the
// driver reads it when it starts.
void ChooseSoftwareRasterizerThreads();

// What a device's context gets of the workarounds, by its renderer.
struct RendererWorkarounds {
    bool flushWhileDrawing = false; // "flush-while-drawing"
    bool decodeAlphaBlocks = false; // "decode-alpha-blocks"
};
RendererWorkarounds WorkaroundsFor(const char* renderer);

// "decode-alpha-blocks": such a renderer decodes a block at every sample it
// takes of a compressed texture; with an alpha block besides the colour
// block (DXT2 to DXT5) that costs the most, and the show's textures of those
// formats are few: decoded, they take some 3 MB more (its DXT1 ones would
// take 110 MB more). Textures made while `decodeAlphaBlocks` is set keep
// their texels decoded in GL.
bool KeepsDecoded(bool decodeAlphaBlocks, const FormatInfo* f);

// "flush-while-drawing": a renderer that draws on the CPU (llvmpipe) rasterizes what was flushed in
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
// Shared by the device and by anything that draws through plain GL beside
// it (the benchmark's plain side), so that both flush alike. Works on the
// current GL context; Forget() before that context goes (the destructor
// makes no GL call).
class GLFlushCadence {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kInterval { 2000 };
    static constexpr size_t kAhead = 8;

    GLFlushCadence() = default;
    GLFlushCadence(const GLFlushCadence&) = delete;
    GLFlushCadence& operator=(const GLFlushCadence&) = delete;

    // On for the current context's renderer when WorkaroundsFor gives it
    // "flush-while-drawing".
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
