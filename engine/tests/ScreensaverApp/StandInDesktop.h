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

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
