/*
 * Keeps a process-wide table of named driver workarounds and turns its switches into choices: a
 * thread count in the environment, flags for each renderer, and a flush cadence. The table is
 * built at first use, when AEROLUME_GL_WORKAROUNDS is read, and WorkaroundActive looks the
 * switches up by name. GLFlushCadence queues fences at flushes and swaps, and blocks on the oldest
 * when too many are undrawn. Its GL calls need the context that made those fences to be current.
 */
#include "d3d9/gl_workarounds.h"

#include "d3d9/formats.h"
#include "d3d9/gl_context.h"
#include "system/adapters.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::d3d9 {

std::vector<Workaround>& Workarounds()
{
    // Built once, at the first call, so a change to the environment variable after that has no
    // effect.
    static std::vector<Workaround> list = [] {
        std::vector<Workaround> w = {
            { "no-swap-interval", "swap intervals may be unsupported (GLX under Xvfb): a failed request is ignored",
                true },
            { "read-before-swap",
                "the presented frame is kept in a texture of our own, so read-backs never touch a swapped buffer",
                true },
            { "check-link-status",
                "Mesa's shader cache can report a bad shader as compiled: every program's link status is checked",
                true },
            { "flush-while-drawing",
                "a renderer that draws on the CPU rasterizes what was flushed while the next draws are recorded: "
                "draws flush every two milliseconds there, and wait while eight such flushes are not yet drawn",
                true },
            { "software-rasterizer-threads",
                "a renderer that draws on the CPU runs a rasterizing thread a processor beside the program's own: "
                "from eight processors on it is asked for one fewer (unless LP_NUM_THREADS is set), so the "
                "program's thread keeps a processor to record the next draws on",
                true },
            { "decode-alpha-blocks",
                "a renderer that samples on the CPU decodes a DXT2-5 block, colour and alpha, at every sample: "
                "textures of those formats are kept decoded there (their blocks stay in memory for locks)",
                true },
        };
        if (const char* env = std::getenv("AEROLUME_GL_WORKAROUNDS")) {
            for (auto& item : w) {
                const std::string off = std::string("-") + item.name;
                if (std::strstr(env, off.c_str()))
                    item.active = false;
            }
        }
        return w;
    }();
    return list;
}

bool WorkaroundActive(const char* name)
{
    for (const auto& w : Workarounds())
        if (std::strcmp(w.name, name) == 0)
            return w.active;
    // A name that is not in the table counts as off, so the names passed here must match the
    // table's exactly.
    return false;
}

void LogWorkarounds()
{
    static bool logged = false;
    if (logged)
        return;
    logged = true;
    for (const auto& w : Workarounds())
        std::fprintf(stderr, "d3d9: driver workaround %s: %s (%s)\n", w.name, w.active ? "on" : "off", w.reason);
}

std::optional<int> SoftwareRasterizerThreads(int cpus, const char* chosen)
{
    if (chosen || cpus < 8)
        return std::nullopt;
    return cpus - 1;
}

void ChooseSoftwareRasterizerThreads()
{
    if (!WorkaroundActive("software-rasterizer-threads"))
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed affinity query counts as 0 processors, which is below the threshold of eight, so
    // LP_NUM_THREADS is left alone.
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (const std::optional<int> threads = SoftwareRasterizerThreads(cpus, std::getenv("LP_NUM_THREADS")))
        setenv("LP_NUM_THREADS", std::to_string(*threads).c_str(), 0);
}

RendererWorkarounds WorkaroundsFor(const char* renderer)
{
    // Both flags start false, so a null renderer string gets no workaround.
    RendererWorkarounds w;
    if (!renderer)
        return w;
    const bool software = platform::system::IsSoftwareRenderer(renderer);
    w.flushWhileDrawing = WorkaroundActive("flush-while-drawing") && software;
    w.decodeAlphaBlocks = WorkaroundActive("decode-alpha-blocks") && software;
    return w;
}

bool KeepsDecoded(bool decodeAlphaBlocks, const FormatInfo* f)
{
    return decodeAlphaBlocks && f && f->compressed && f->format != D3DFMT_DXT1;
}

void GLFlushCadence::ChooseForCurrentContext()
{
    SetEnabled(WorkaroundsFor(reinterpret_cast<const char*>(gl.GetString(GL_RENDERER))).flushWhileDrawing);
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
    // The fence goes in before the flush, so that the flush sends it along with the draws it
    // marks.
    Pace();
    gl.Flush();
    last_ = now;
    ++flushes_;
}

void GLFlushCadence::AfterSwap()
{
    if (enabled_)
        Pace();
    // Restarts the interval even while the cadence is off, so that draws count their two
    // milliseconds from this swap.
    last_ = Clock::now();
}

void GLFlushCadence::Pace()
{
    if (GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
        fences_.push_back(fence);
    // With kAhead at 8, a ninth fence makes this wait for the oldest, for five seconds at most.
    // That fence is deleted whatever the wait returned, so the queue is back to eight afterwards.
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
