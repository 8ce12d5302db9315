// A stand-in status-area host on the X server of a test: a window that owns
// the system-tray selection (_NET_SYSTEM_TRAY_S<screen>) for as long as the
// object lives. It embeds nothing; icons that ask to dock just wait. Kept
// apart from the Windows headers, whose names the X11 headers also define.
#pragma once

#include <memory>

class StandInTray {
public:
    StandInTray();
    ~StandInTray();
    // Whether the selection is ours (false without an X display).
    bool IsOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
