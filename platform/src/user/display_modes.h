// Display modes a full-screen owner (a Direct3D device) puts a monitor in.
// Like ChangeDisplaySettingsEx with CDS_FULLSCREEN the change is temporary:
// the monitor gets its previous mode back when the owner lets go, and every
// answer of the window layer (EnumDisplaySettings, GetSystemMetrics,
// GetMonitorInfo, ...) follows meanwhile. Top-level windows get
// WM_DISPLAYCHANGE for each switch.
#pragma once

#include <windows.h>

namespace platform::user {

// Switches the monitor `device` ("\\.\DISPLAYn", null for the primary) to
// width x height at bpp (16 or 32) bits for `owner`; hz 0, or a rate the
// monitor does not offer at that size, takes the size's own rate. A monitor
// another owner holds is taken over, its original mode still the one to
// restore. DISP_CHANGE_SUCCESSFUL, DISP_CHANGE_BADPARAM for an unknown
// monitor, DISP_CHANGE_BADMODE for a size or depth it does not offer.
// `window`, the owner's top-level window when it has one, is moved over the
// whole monitor at the new mode, as Windows moves a full-screen device's
// window, so that its window and client rectangles are the mode's size.
LONG EnterFullScreenMode(
    const void* owner, LPCSTR device, DWORD width, DWORD height, DWORD bpp, DWORD hz, HWND window = nullptr);

// Gives the monitor back the mode it had before `owner` took it, and the
// owner's window its place before the switch; nothing when `owner` does not
// hold it.
void LeaveFullScreenMode(const void* owner, LPCSTR device);

} // namespace platform::user
