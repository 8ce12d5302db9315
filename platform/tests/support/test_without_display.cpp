// Linked into every test program without the gui label: the program runs as
// on a machine without a display (SDL's offscreen driver), even when it is
// started by hand from a desktop terminal, so that what it finds of a
// desktop, a window system or a GL driver is the same wherever it runs.
#include <cstdlib>

namespace {

__attribute__((constructor(101))) void LeaveTheCallersDisplay()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

} // namespace
