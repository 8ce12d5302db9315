// Where a frame of the show goes. With AEROLUME_FRAME_PARTS naming a file,
// every part of each frame (the show's own update, the sky, the landscape
// with the river, the airship, the stencil shadows, the clouds, the
// airplanes, the on-screen hints) is timed between two waits for the device
// to finish its work, and each frame becomes one line of the file: the
// parts' times in milliseconds, in the order of the first line's names. The
// waits take the overlap of drawing and rendering away, so a profiled run is
// somewhat slower than a plain one; without the variable nothing is timed.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdio>

// Returns once the device has carried out every command given before the
// call (an event query, flushed until it is done).
void WaitForDevice(IDirect3DDevice9* device);

class CShowFrameProfile {
public:
    enum Part { Update, Sky, Landscape, Airship, Shadows, Clouds, Aircraft, Hints, PartCount };

    CShowFrameProfile();
    ~CShowFrameProfile();
    CShowFrameProfile(const CShowFrameProfile&) = delete;
    CShowFrameProfile& operator=(const CShowFrameProfile&) = delete;

    bool IsOn() const { return file_ != nullptr; }
    // Ends the previous frame's line and starts the clock once the device
    // has caught up.
    void BeginFrame(IDirect3DDevice9* device);
    // Adds the time since the last mark, once the device has caught up, to
    // the part.
    void EndPart(Part part);

    static const char* PartName(Part part);

private:
    void WaitForDevice();
    void WriteFrame();

    std::FILE* file_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    LARGE_INTEGER frequency_ {};
    LARGE_INTEGER last_ {};
    double frame_[PartCount] {};
    bool inFrame_ = false;
};
