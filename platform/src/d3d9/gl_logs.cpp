/*
 * Writes the logs and checks that environment variables switch on. The frame clock and the program
 * log are single objects made on first use, and a program's line carries the clock's swap count,
 * which runs even without a clock file.
 */
#include "d3d9/gl_logs.h"

#include "d3d9/gl_context.h"

#include <chrono>
#include <cstdlib>

namespace platform::d3d9 {

EnvironmentFile::EnvironmentFile(const char* variable)
{
    if (const char* path = std::getenv(variable); path && *path)
        file_ = std::fopen(path, "w");
}

EnvironmentFile::~EnvironmentFile()
{
    if (file_)
        std::fclose(file_);
}

void FrameClock::Swapped()
{
    ++swaps_;
    if (!file_.get())
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(file_.get(), "%lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
}

FrameClock& TheFrameClock()
{
    static FrameClock clock;
    return clock;
}

void ProgramLog::Linked(double ms, const char* kind)
{
    std::FILE* file = file_.get();
    if (!file)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(file, "%llu %.2f %s %lld\n", static_cast<unsigned long long>(TheFrameClock().Swaps()), ms, kind,
        static_cast<long long>(std::chrono::nanoseconds(now).count()));
    // Pushes every line out at once, so the file is complete up to the last program even if the
    // process dies.
    std::fflush(file);
}

ProgramLog& TheProgramLog()
{
    static ProgramLog log;
    return log;
}

bool DebugChecks()
{
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool on = [] {
        const char* e = std::getenv("AEROLUME_D3D9_DEBUG");
        return e && e[0] == '1';
    }();
    return on;
}

void CheckGLNow(const char* where, GLuint fbo)
{
    const GLenum status = gl.CheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        std::fprintf(stderr, "d3d9: %s: framebuffer incomplete 0x%x\n", where, status);
    // GetError returns one flag and clears it, so the loop drains them.
    for (GLenum e = gl.GetError(); e != GL_NO_ERROR; e = gl.GetError())
        std::fprintf(stderr, "d3d9: %s: GL error 0x%x\n", where, e);
}

} // namespace platform::d3d9
