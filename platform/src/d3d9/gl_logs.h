// What the device writes when an environment variable asks for it: the
// time of every swap, one line a linked program, and the debug checks
// around every draw.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>
#include <cstdio>

namespace platform::d3d9 {

// A file named by an environment variable, open for writing while it lives;
// null when the variable is unset or empty or the file cannot be made.
class EnvironmentFile {
public:
    explicit EnvironmentFile(const char* variable);
    ~EnvironmentFile();
    EnvironmentFile(const EnvironmentFile&) = delete;
    EnvironmentFile& operator=(const EnvironmentFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_ = nullptr;
};

// The frame clock: with AEROLUME_FRAME_CLOCK naming a file, every swap
// appends the steady clock's time in nanoseconds as one line, so a tool
// outside the program measures frame times where the frame reaches the
// window.
class FrameClock {
public:
    void Swapped();
    // Swaps so far, counted whether or not a file is written.
    uint64_t Swaps() const { return swaps_; }

private:
    EnvironmentFile file_ { "AEROLUME_FRAME_CLOCK" };
    uint64_t swaps_ = 0;
};
FrameClock& TheFrameClock();

// The program log: with AEROLUME_PROGRAM_LOG naming a file, every program
// the device links appends one line: the swaps before it (the frame it was
// built in, 0 while loading before the first present), the milliseconds the
// compile and link took, what it is ("fixed", "shader" or "device") and the
// steady clock's time in nanoseconds when it was done (the frame clock's
// clock), so that long frames can be lined up with the programs built in
// them.
class ProgramLog {
public:
    void Linked(double ms, const char* kind);

private:
    EnvironmentFile file_ { "AEROLUME_PROGRAM_LOG" };
};
ProgramLog& TheProgramLog();

// AEROLUME_D3D9_DEBUG=1 checks the framebuffer and GL errors around every
// draw: what is wrong goes to the log, naming `where`.
bool DebugChecks();
void CheckGLNow(const char* where, GLuint fbo);
inline void CheckGL(const char* where, GLuint fbo)
{
    if (DebugChecks())
        CheckGLNow(where, fbo);
}

} // namespace platform::d3d9
