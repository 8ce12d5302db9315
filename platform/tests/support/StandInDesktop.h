// A stand-in desktop program on the X server of a test: a desktop-type window
// below everything (blue, 0x0000FF) holding one icon window (red, 0xFF0000,
// 32 x 32 at 60, 50), and the compositing manager's selection. Kept apart
// from the engine's headers, whose names the X11 headers also define.
#pragma once

#include <memory>

class StandInDesktop {
public:
    StandInDesktop();
    ~StandInDesktop();
    bool IsOpen() const;
    // The screen's colour at a point, 0xRRGGBB.
    unsigned long Pixel(int x, int y);
    // How many points of a grid (every `step` pixels) show something other
    // than black, the desktop's blue or the icon's red: what a program drew.
    int CountDrawnPixels(int step);
    // The whole screen as a binary PPM file (for looking at a failure).
    bool SaveScreen(const char* path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
