// Monitors, display modes, system metrics and system parameters. Real SDL
// displays where they report modes; otherwise (the offscreen driver) virtual
// monitors side by side, one 1920x1080 desktop unless AEROLUME_VIRTUAL_MONITORS
// ("1920x1080,1280x1024") says otherwise.
#include "user/display_modes.h"
#include "user/sdl_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include "kernel/handles.h"
#include "system/adapters.h"
#include "system/monitor_ids.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <strings.h>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

bool X11ScreenSaverSettings(int* timeoutSeconds); // dwm.cpp

namespace {

struct Mode {
    DWORD width = 0, height = 0, bpp = 32, hz = 60;
    // All four fields count, so the same size at another refresh rate or colour depth is a
    // different mode.
    bool operator==(const Mode& o) const
    {
        return width == o.width && height == o.height && bpp == o.bpp && hz == o.hz;
    }
};

struct Monitor {
    RECT rect {};
    RECT work {};
    std::string name;
    std::vector<Mode> modes;
    Mode current;
    bool isVirtual = false;
};

// A monitor a full-screen owner switched: what to give back when it lets go.
struct FullScreenHold {
    // Used only as an identity to compare with; it is never dereferenced here.
    const void* owner = nullptr;
    Mode mode;
    // The mode, rectangle and work area that LeaveFullScreenMode puts back. Monitors() reads them
    // afresh when it rebuilds the list under a running hold.
    Mode saved;
    RECT savedRect {};
    RECT savedWork {};
    // The owner's window, moved over the monitor, and where it was before.
    HWND window = nullptr;
    RECT savedWindowRect {};
};

struct MonitorState {
    // Clearing this makes the next call to Monitors() build the list again.
    bool built = false;
    std::vector<Monitor> monitors;
    std::map<size_t, FullScreenHold> holds; // by monitor index
    // When set, it takes the place of both the SDL displays and the environment variable.
    std::optional<std::string> overrideSpec;
    // System parameters kept for the process.
    bool screenSaverRunning = false;
    // An empty value means the program has not set it, so what X11 reports, or else the default,
    // is used. The same goes for the active flag below.
    std::optional<int> screenSaveTimeout;
    std::optional<bool> screenSaveActive;
    std::string wallpaper;
};

MonitorState& MS()
{
    static auto* s = new MonitorState;
    return *s;
}

// Lists the common sizes that fit within the given one, plus that size itself, all at 32 bits and
// 60 Hz. For 1000x700 this gives 640x480, 800x600 and 1000x700.
std::vector<Mode> StandardModes(DWORD maxW, DWORD maxH)
{
    static const DWORD sizes[][2]
        = { { 640, 480 }, { 800, 600 }, { 1024, 768 }, { 1152, 864 }, { 1280, 720 }, { 1280, 768 }, { 1280, 800 },
              { 1280, 960 }, { 1280, 1024 }, { 1360, 768 }, { 1366, 768 }, { 1440, 900 }, { 1600, 900 }, { 1600, 1200 },
              { 1680, 1050 }, { 1920, 1080 }, { 1920, 1200 }, { 2560, 1440 }, { 2560, 1600 }, { 3840, 2160 } };
    std::vector<Mode> r;
    for (auto& s : sizes)
        if (s[0] <= maxW && s[1] <= maxH)
            r.push_back(Mode { s[0], s[1], 32, 60 });
    Mode own { maxW, maxH, 32, 60 };
    if (std::find(r.begin(), r.end(), own) == r.end())
        r.push_back(own);
    // The monitor's own size may have been added at the end, so the list is sorted to keep the
    // numbering that callers enumerate in rising order.
    std::sort(r.begin(), r.end(),
        [](const Mode& a, const Mode& b) { return a.width != b.width ? a.width < b.width : a.height < b.height; });
    return r;
}

// Parses "WxH[,WxH...]"; bad entries are reported and skipped.
std::vector<std::pair<DWORD, DWORD>> ParseSpec(const std::string& spec)
{
    std::vector<std::pair<DWORD, DWORD>> r;
    size_t pos = 0;
    // The test uses <= so that the text after a final comma is visited too. That item is empty and
    // passes silently, as does the gap in "1920x1080,,1280x1024".
    while (pos <= spec.size()) {
        size_t end = spec.find(',', pos);
        if (end == std::string::npos)
            end = spec.size();
        std::string item = spec.substr(pos, end - pos);
        unsigned w = 0, h = 0;
        char tail = 0;
        // The third field catches leftover text: "1920x1080" reads two values and passes, while
        // "1920x1080x" reads three and is refused. Sizes must lie between 320x200 and 16384x16384.
        if (std::sscanf(item.c_str(), " %ux%u %c", &w, &h, &tail) == 2 && w >= 320 && h >= 200 && w <= 16384
            && h <= 16384)
            r.emplace_back(w, h);
        else if (!item.empty())
            std::fprintf(stderr, "AEROLUME_VIRTUAL_MONITORS: ignoring \"%s\" (expected WIDTHxHEIGHT)\n", item.c_str());
        pos = end + 1;
    }
    return r;
}

void LayoutVirtual(std::vector<Monitor>& mons)
{
    // Monitors are placed left to right with their tops at 0. For 1920x1080 and 1280x1024 the
    // second spans x from 1920 to 3200. This has to run again after any size change, because the
    // monitors to the right shift.
    LONG x = 0;
    for (auto& m : mons) {
        m.rect = RECT { x, 0, x + static_cast<LONG>(m.current.width), static_cast<LONG>(m.current.height) };
        m.work = m.rect;
        x = m.rect.right;
    }
}

std::vector<Monitor> VirtualMonitors()
{
    std::string spec = "1920x1080";
    if (MS().overrideSpec)
        spec = *MS().overrideSpec;
    else if (const char* env = std::getenv("AEROLUME_VIRTUAL_MONITORS"))
        spec = env;
    auto sizes = ParseSpec(spec);
    // If no entry was usable, one default monitor is added. The list is thus never empty, which
    // the many uses of Monitors()[0] depend on.
    if (sizes.empty())
        sizes.emplace_back(1920, 1080);
    std::vector<Monitor> mons;
    int i = 0;
    for (auto [w, h] : sizes) {
        Monitor m;
        m.name = "Aerolume Virtual Display " + std::to_string(++i);
        m.modes = StandardModes(w, h);
        m.current = Mode { w, h, 32, 60 };
        m.isVirtual = true;
        mons.push_back(std::move(m));
    }
    LayoutVirtual(mons);
    return mons;
}

std::vector<Monitor> SdlMonitors()
{
    std::vector<Monitor> mons;
    // An empty result tells Monitors() to use virtual monitors instead.
    if (!EnsureVideo() || IsHeadless())
        return mons;
    int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        Monitor m;
        SDL_Rect b, u;
        // A display without bounds is left out, as is one without modes further down. The index in
        // our list can therefore be lower than SDL's display number.
        if (SDL_GetDisplayBounds(i, &b) != 0)
            continue;
        if (SDL_GetDisplayUsableBounds(i, &u) != 0)
            u = b;
        m.rect = RECT { b.x, b.y, b.x + b.w, b.y + b.h };
        m.work = RECT { u.x, u.y, u.x + u.w, u.y + u.h };
        const char* name = SDL_GetDisplayName(i);
        m.name = name ? name : "Display";
        auto toMode = [](const SDL_DisplayMode& dm) {
            DWORD bpp = SDL_BITSPERPIXEL(dm.format);
            if (bpp == 24)
                bpp = 32; // 24-bit colour in 32-bit pixels
            return Mode { static_cast<DWORD>(dm.w), static_cast<DWORD>(dm.h), bpp,
                static_cast<DWORD>(dm.refresh_rate > 0 ? dm.refresh_rate : 60) };
        };
        int nm = SDL_GetNumDisplayModes(i);
        for (int j = 0; j < nm; ++j) {
            SDL_DisplayMode dm;
            if (SDL_GetDisplayMode(i, j, &dm) == 0 && dm.w > 0 && dm.h > 0) {
                Mode md = toMode(dm);
                // Modes that differed only in pixel format can become equal once 24 bits is turned
                // into 32, so duplicates are dropped.
                if (std::find(m.modes.begin(), m.modes.end(), md) == m.modes.end())
                    m.modes.push_back(md);
            }
        }
        SDL_DisplayMode cur;
        // The desktop mode is asked for, not the current one, which may be that of a full-screen
        // window SDL has switched to. If it cannot be read, the display's bounds stand in for it.
        if (SDL_GetDesktopDisplayMode(i, &cur) == 0 && cur.w > 0)
            m.current = toMode(cur);
        else
            m.current = Mode { static_cast<DWORD>(b.w), static_cast<DWORD>(b.h), 32, 60 };
        if (m.modes.empty())
            continue;
        // This order fixes the mode numbers that EnumDisplaySettingsExA hands out: by depth first,
        // then width, height and refresh rate.
        std::sort(m.modes.begin(), m.modes.end(), [](const Mode& a, const Mode& c) {
            if (a.bpp != c.bpp)
                return a.bpp < c.bpp;
            if (a.width != c.width)
                return a.width < c.width;
            if (a.height != c.height)
                return a.height < c.height;
            return a.hz < c.hz;
        });
        mons.push_back(std::move(m));
    }
    return mons;
}

// Puts a monitor in a mode. Virtual monitors move their neighbours; a real
// display (SDL switched it for the full-screen window) keeps its origin.
void ApplyMode(std::vector<Monitor>& mons, size_t i, const Mode& mode)
{
    Monitor& m = mons[i];
    m.current = mode;
    if (m.isVirtual) {
        LayoutVirtual(mons);
        return;
    }
    m.rect.right = m.rect.left + static_cast<LONG>(mode.width);
    m.rect.bottom = m.rect.top + static_cast<LONG>(mode.height);
    // The old work area does not fit the new size, so the whole monitor counts as work area until
    // LeaveFullScreenMode restores the saved one.
    m.work = m.rect;
}

// Gives the monitor list, building it on first use or after built was cleared. It always holds at
// least one monitor, and index 0 is treated as the primary. References to single monitors do not
// survive a rebuild.
std::vector<Monitor>& Monitors()
{
    auto& s = MS();
    if (!s.built) {
        // Set before the work starts, so a nested call during the build does not start a second
        // one.
        s.built = true;
        s.monitors = s.overrideSpec ? std::vector<Monitor> {} : SdlMonitors();
        if (s.monitors.empty())
            s.monitors = VirtualMonitors();
        // Rebuilt monitors stay in the modes full-screen owners hold.
        for (auto it = s.holds.begin(); it != s.holds.end();) {
            // The monitor this hold was for no longer exists, so there is nothing left to restore
            // and the hold is dropped.
            if (it->first >= s.monitors.size()) {
                it = s.holds.erase(it);
                continue;
            }
            Monitor& m = s.monitors[it->first];
            // The fresh desktop values must be saved before ApplyMode overwrites them with the
            // held mode.
            it->second.saved = m.current;
            it->second.savedRect = m.rect;
            it->second.savedWork = m.work;
            ApplyMode(s.monitors, it->first, it->second.mode);
            ++it;
        }
    }
    return s.monitors;
}

HMONITOR HandleOf(size_t i)
{
    // Handles are made from the index: 0 gives 0x4D010 and 1 gives 0x4D020, so no monitor has a
    // null handle. They name a place in the list, not a particular display, and may mean another
    // monitor after a rebuild.
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x4D000 + (i + 1) * 16));
}

long IndexOf(HMONITOR h)
{
    auto v = reinterpret_cast<uintptr_t>(h);
    // Undoes HandleOf: 0x4D020 gives 0x20 / 16 - 1 = 1. Values that are too low or not a multiple
    // of 16 away from the base give -1, as does an index past the end of the list.
    if (v < 0x4D010 || (v - 0x4D000) % 16)
        return -1;
    size_t i = (v - 0x4D000) / 16 - 1;
    return i < Monitors().size() ? static_cast<long>(i) : -1;
}

std::string DeviceName(size_t i)
{
    return "\\\\.\\DISPLAY" + std::to_string(i + 1);
}

long IndexOfDeviceName(LPCSTR name)
{
    // No name means the primary monitor. Otherwise the name is compared without regard to case,
    // and -1 means that no monitor has it.
    if (!name)
        return 0;
    auto& mons = Monitors();
    for (size_t i = 0; i < mons.size(); ++i)
        if (strcasecmp(DeviceName(i).c_str(), name) == 0)
            return static_cast<long>(i);
    return -1;
}

long long Area(const RECT& r)
{
    // An empty or inverted rectangle counts as 0. The leading 1LL makes the product 64 bits wide,
    // so large rectangles do not overflow.
    return IsRectEmpty(&r) ? 0 : 1LL * (r.right - r.left) * (r.bottom - r.top);
}

long long DistanceSq(const RECT& r, POINT p)
{
    // Right and bottom edges lie outside the rectangle. With right at 1920, x 1919 is inside and
    // gives 0, x 1920 gives 1 and x 1925 gives 6. The square is enough for comparing, so no root
    // is taken.
    long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

// Chooses the answer when nothing was hit: the primary monitor, the one nearest to the rectangle's
// centre, or null for any other flag value. Between equally near monitors the lower index wins.
HMONITOR Fallback(DWORD flags, const RECT& rc)
{
    auto& mons = Monitors();
    if (flags == MONITOR_DEFAULTTOPRIMARY)
        return HandleOf(0);
    if (flags == MONITOR_DEFAULTTONEAREST) {
        POINT c { (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2 };
        size_t best = 0;
        long long bestD = -1;
        for (size_t i = 0; i < mons.size(); ++i) {
            long long d = DistanceSq(mons[i].rect, c);
            if (bestD < 0 || d < bestD)
                best = i, bestD = d;
        }
        return HandleOf(best);
    }
    return nullptr;
}

void BroadcastDisplayChange()
{
    // The message reports the primary monitor's depth and size even if another monitor changed.
    // Windows of the calling thread are called directly from here, so callers release their lock
    // first.
    auto& m = Monitors()[0];
    for (HWND h : TopLevelWindows())
        SendNotifyMessageA(h, WM_DISPLAYCHANGE, m.current.bpp, MAKELPARAM(m.current.width, m.current.height));
}

void CopyString(char* dst, size_t cap, const std::string& s)
{
    // A string that is too long is cut to cap - 1 characters and still gets its terminator. cap
    // must be at least 1, or the subtraction wraps around.
    size_t n = std::min(cap - 1, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
}

} // namespace

RECT VirtualScreenRect()
{
    Lock lk(Mutex());
    auto& mons = Monitors();
    // Grows from the primary monitor to the smallest rectangle around all of them. Monitors of
    // 1920x1080 and 1280x1024 side by side give 3200x1080.
    RECT r = mons[0].rect;
    for (auto& m : mons)
        UnionRect(&r, &r, &m.rect);
    return r;
}

RECT PrimaryMonitorRect()
{
    Lock lk(Mutex());
    return Monitors()[0].rect;
}

RECT PrimaryWorkArea()
{
    Lock lk(Mutex());
    return Monitors()[0].work;
}

RECT MonitorRectNearest(const RECT& rc, bool work)
{
    // The lock is held over both steps, so the handle and the index taken from it refer to the
    // same list.
    Lock lk(Mutex());
    HMONITOR h = MonitorFromRect(&rc, MONITOR_DEFAULTTONEAREST);
    long i = IndexOf(h);
    auto& m = Monitors()[i < 0 ? 0 : static_cast<size_t>(i)];
    return work ? m.work : m.rect;
}

void RefreshMonitorsForDisplayChange()
{
    {
        Lock lk(Mutex());
        // The list is rebuilt at once and not on next use, so windows that ask about monitors
        // while handling the broadcast already get the new values. The broadcast itself waits
        // until the lock is released.
        MS().built = false;
        Monitors();
    }
    BroadcastDisplayChange();
}

namespace {

// A top-level window (a full-screen device's own) that can be moved.
bool MovableWindow(HWND window)
{
    return window && IsWindow(window) && !(GetWindowLongA(window, GWL_STYLE) & WS_CHILD);
}

// As Windows does with a full-screen device's window: it covers the whole
// monitor at the new mode, so that GetWindowRect and GetClientRect give the
// mode's size.
void CoverMonitor(HWND window, const RECT& monitor)
{
    // The flags leave stacking order and activation as they are; only place and size change.
    if (MovableWindow(window))
        SetWindowPos(window, nullptr, monitor.left, monitor.top, monitor.right - monitor.left,
            monitor.bottom - monitor.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void PutBack(HWND window, const RECT& rect)
{
    // The window may have been destroyed since its place was saved; MovableWindow then refuses it
    // and nothing happens.
    if (MovableWindow(window))
        SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
            SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

} // namespace

// Works in three steps: it reads the window's place, changes the monitor under the lock, then
// broadcasts and moves windows with the lock released. Bad input returns an error code before any
// state has changed.
LONG EnterFullScreenMode(const void* owner, LPCSTR device, DWORD width, DWORD height, DWORD bpp, DWORD hz, HWND window)
{
    // Where the window was, read before the lock: the window layer takes it.
    RECT windowRect {};
    const bool haveWindow = MovableWindow(window) && GetWindowRect(window, &windowRect);
    RECT monitorRect {};
    bool changed = false;
    HWND movedBefore = nullptr;
    RECT movedBeforeRect {};
    {
        Lock lk(Mutex());
        long i = IndexOfDeviceName(device);
        if (i < 0)
            return DISP_CHANGE_BADPARAM;
        if (bpp != 16 && bpp != 32)
            return DISP_CHANGE_BADMODE;
        auto& mons = Monitors();
        const size_t index = static_cast<size_t>(i);
        Monitor& m = mons[index];
        // Every size the monitor offers also works at 16 bits: the layer
        // renders into its own buffers.
        const Mode* sized = nullptr;
        for (const Mode& md : m.modes) {
            if (md.width != width || md.height != height)
                continue;
            // The first mode of the right size is taken, and one with the wanted refresh rate
            // replaces it. With 1024x768 at 60 and 75 Hz, asking for 75 gives 75, while asking for
            // 0 gives 60.
            if (!sized || md.hz == hz)
                sized = &md;
        }
        if (!sized)
            return DISP_CHANGE_BADMODE;
        const Mode want { width, height, bpp, sized->hz };
        auto& holds = MS().holds;
        // A second call on a held monitor takes the hold over but leaves the saved mode alone.
        // Going from a 1920x1080 desktop to 800x600 and then 1024x768 still returns to 1920x1080
        // at the end.
        auto it = holds.find(index);
        if (it == holds.end())
            it = holds.emplace(index, FullScreenHold { owner, want, m.current, m.rect, m.work }).first;
        else
            it->second.owner = owner, it->second.mode = want;
        FullScreenHold& hold = it->second;
        // The first time the window is moved its place is kept; a new mode
        // for the same window keeps the place it had on the desktop.
        if (hold.window != (haveWindow ? window : nullptr)) {
            // Another window held this monitor before. Its place is copied out so that it can be
            // moved back after the lock is released. For a new hold the handle is null and PutBack
            // ignores it.
            movedBefore = hold.window, movedBeforeRect = hold.savedWindowRect;
            hold.window = haveWindow ? window : nullptr;
            hold.savedWindowRect = windowRect;
        }
        if (!(m.current == want)) {
            ApplyMode(mons, index, want);
            changed = true;
        }
        // Read after ApplyMode, so the window is sized to the new mode.
        monitorRect = m.rect;
    }
    // Windows hear of the new mode first. Then the earlier window goes back, and the new one is
    // moved over the monitor last.
    if (changed)
        BroadcastDisplayChange();
    PutBack(movedBefore, movedBeforeRect);
    if (haveWindow)
        CoverMonitor(window, monitorRect);
    return DISP_CHANGE_SUCCESSFUL;
}

void LeaveFullScreenMode(const void* owner, LPCSTR device)
{
    FullScreenHold hold;
    bool changed = false;
    {
        Lock lk(Mutex());
        long i = IndexOfDeviceName(device);
        if (i < 0)
            return;
        auto& holds = MS().holds;
        auto it = holds.find(static_cast<size_t>(i));
        // Only the present owner can release the hold. An owner whose hold was taken over by a
        // later EnterFullScreenMode changes nothing here.
        if (it == holds.end() || it->second.owner != owner)
            return;
        // Copied before the erase, because the window's place is still needed after the lock is
        // released.
        hold = it->second;
        holds.erase(it);
        auto& mons = Monitors();
        Monitor& m = mons[static_cast<size_t>(i)];
        if (!(m.current == hold.saved)) {
            ApplyMode(mons, static_cast<size_t>(i), hold.saved);
            // ApplyMode made the work area of a real display as large as the display, so the saved
            // rectangles are put back over it. Virtual monitors were laid out anew and need no
            // such step.
            if (!m.isVirtual)
                m.rect = hold.savedRect, m.work = hold.savedWork;
            changed = true;
        }
    }
    if (changed)
        BroadcastDisplayChange();
    // The window goes back where it was on the desktop.
    PutBack(hold.window, hold.savedWindowRect);
}

namespace testing {

void SetVirtualMonitors(const char* spec)
{
    Lock lk(Mutex());
    // Holds refer to monitors by index in the old list, so they are dropped without restoring
    // modes or windows. A null spec removes the override, and the new list is built on next use.
    MS().holds.clear();
    if (spec)
        MS().overrideSpec = std::string(spec);
    else
        MS().overrideSpec.reset();
    MS().built = false;
}

} // namespace testing

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

BOOL WINAPI EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA dd, DWORD)
{
    if (!dd || dd->cb < sizeof(DISPLAY_DEVICEA)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lk(Mutex());
    auto& mons = Monitors();
    // The caller's size is kept aside because the memset clears it along with the rest of the
    // structure.
    DWORD cb = dd->cb;
    std::memset(dd, 0, sizeof(DISPLAY_DEVICEA));
    dd->cb = cb;
    if (!device) {
        // Callers count the index up from 0, so running past the last monitor is the normal end of
        // the list and sets no error.
        if (index >= mons.size())
            return FALSE;
        CopyString(dd->DeviceName, sizeof(dd->DeviceName), DeviceName(index));
        CopyString(dd->DeviceString, sizeof(dd->DeviceString), mons[index].name);
        dd->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (index == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
        // The id of the adapter driving this monitor, as DirectDraw, WMI and
        // DxDiag name it.
        const auto adapters = platform::system::ListDisplayAdapters();
        CopyString(dd->DeviceID, sizeof(dd->DeviceID),
            adapters[platform::system::AdapterIndexForMonitor(index, adapters)].pnpDeviceId);
        return TRUE;
    }
    long i = IndexOfDeviceName(device);
    // A named display has exactly one monitor below it, so only index 0 succeeds.
    if (i < 0 || index != 0)
        return FALSE;
    CopyString(dd->DeviceName, sizeof(dd->DeviceName), DeviceName(static_cast<size_t>(i)) + "\\Monitor0");
    CopyString(dd->DeviceString, sizeof(dd->DeviceString), "Generic PnP Monitor");
    dd->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
    // The monitor's hardware id as its EDID (or, without one, its output)
    // gives it; WMI's WmiMonitorID names its instance with the same id.
    const RECT& r = mons[static_cast<size_t>(i)].rect;
    platform::system::MonitorIdentity identity;
    const std::string hardwareId
        = platform::system::MonitorIdentityFor(r.left, r.top, r.right - r.left, r.bottom - r.top, &identity)
        ? identity.HardwareId()
        : std::string("Default_Monitor");
    char number[24];
    // The last part is the monitor's index in four digits, 0001 for the second monitor, which
    // keeps the ids of two equal monitors apart.
    std::snprintf(number, sizeof number, "%04ld", i);
    CopyString(dd->DeviceID, sizeof(dd->DeviceID),
        "MONITOR\\" + hardwareId + "\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\" + number);
    return TRUE;
}

BOOL WINAPI EnumDisplaySettingsExA(LPCSTR name, DWORD modeNum, DEVMODEA* dm, DWORD)
{
    if (!dm) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lk(Mutex());
    long i = IndexOfDeviceName(name);
    if (i < 0) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& m = Monitors()[static_cast<size_t>(i)];
    Mode md;
    // Both special numbers give the mode in use now, since no separate registry mode is kept.
    // Other numbers index the sorted mode list, and FALSE past its end finishes an enumeration.
    bool current = modeNum == ENUM_CURRENT_SETTINGS || modeNum == ENUM_REGISTRY_SETTINGS;
    if (current)
        md = m.current;
    else if (modeNum < m.modes.size())
        md = m.modes[modeNum];
    else
        return FALSE;
    std::memset(dm, 0, sizeof(DEVMODEA));
    CopyString(reinterpret_cast<char*>(dm->dmDeviceName), sizeof(dm->dmDeviceName), m.name);
    dm->dmSpecVersion = DM_SPECVERSION;
    dm->dmSize = sizeof(DEVMODEA);
    dm->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY | DM_DISPLAYFLAGS
        | DM_DISPLAYORIENTATION | DM_POSITION;
    dm->dmBitsPerPel = md.bpp;
    dm->dmPelsWidth = md.width;
    dm->dmPelsHeight = md.height;
    dm->dmDisplayFrequency = md.hz;
    // A position is filled in only for the mode in use; listed modes leave it at 0, 0.
    if (current)
        dm->dmPosition = POINTL { m.rect.left, m.rect.top };
    return TRUE;
}

BOOL WINAPI EnumDisplaySettingsA(LPCSTR name, DWORD modeNum, DEVMODEA* dm)
{
    return EnumDisplaySettingsExA(name, modeNum, dm, 0);
}

LONG WINAPI ChangeDisplaySettingsExA(LPCSTR name, DEVMODEA* dm, HWND, DWORD flags, LPVOID)
{
    if (!dm)
        return DISP_CHANGE_SUCCESSFUL; // back to the registry mode: nothing was changed
    bool changed = false;
    {
        Lock lk(Mutex());
        long i = IndexOfDeviceName(name);
        if (i < 0)
            return DISP_CHANGE_BADPARAM;
        auto& mons = Monitors();
        auto& m = mons[static_cast<size_t>(i)];
        // Starts from the current mode, so fields the caller did not mark stay as they are.
        // Marking only width and height as 800x600 on a 32-bit 60 Hz monitor asks for 800x600 at
        // 32 bits and 60 Hz.
        Mode want = m.current;
        if (dm->dmFields & DM_PELSWIDTH)
            want.width = dm->dmPelsWidth;
        if (dm->dmFields & DM_PELSHEIGHT)
            want.height = dm->dmPelsHeight;
        if (dm->dmFields & DM_BITSPERPEL)
            want.bpp = dm->dmBitsPerPel;
        // Refresh rates 0 and 1 ask for the default, so the current rate is kept.
        if ((dm->dmFields & DM_DISPLAYFREQUENCY) && dm->dmDisplayFrequency > 1)
            want.hz = dm->dmDisplayFrequency;
        if (want == m.current)
            return DISP_CHANGE_SUCCESSFUL;
        // Depth and refresh rate must match a listed mode as well. This is stricter than
        // EnterFullScreenMode, which accepts 16 bits for any listed size.
        if (std::find(m.modes.begin(), m.modes.end(), want) == m.modes.end())
            return DISP_CHANGE_BADMODE;
        // A test request ends here, after the mode has been checked and before anything changes.
        if (flags & CDS_TEST)
            return DISP_CHANGE_SUCCESSFUL;
        // The desktop mode of a real display belongs to the window system;
        // full-screen windows get their mode through SDL instead.
        if (!m.isVirtual)
            return DISP_CHANGE_FAILED;
        m.current = want;
        LayoutVirtual(mons);
        changed = true;
    }
    if (changed)
        BroadcastDisplayChange();
    return DISP_CHANGE_SUCCESSFUL;
}

LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* dm, DWORD flags)
{
    return ChangeDisplaySettingsExA(nullptr, dm, nullptr, flags, nullptr);
}

BOOL WINAPI EnumDisplayMonitors(HDC hdc, LPCRECT clip, MONITORENUMPROC fn, LPARAM data)
{
    if (!fn)
        return FALSE;
    // The monitors are collected first and the callback runs after the lock is released, so it may
    // call back into this layer or change modes without disturbing the loop.
    std::vector<std::pair<HMONITOR, RECT>> list;
    {
        Lock lk(Mutex());
        auto& mons = Monitors();
        for (size_t i = 0; i < mons.size(); ++i) {
            RECT r = mons[i].rect;
            // With a clip rectangle, monitors outside it are left out, and the callback gets only
            // the part of each monitor that lies inside.
            if (clip && !IntersectRect(&r, &r, clip))
                continue;
            list.emplace_back(HandleOf(i), r);
        }
    }
    for (auto& [h, r] : list)
        if (!fn(h, hdc, &r, data))
            break;
    return TRUE;
}

HMONITOR WINAPI MonitorFromRect(LPCRECT rc, DWORD flags)
{
    if (!rc)
        return nullptr;
    Lock lk(Mutex());
    auto& mons = Monitors();
    long long best = 0;
    HMONITOR h = nullptr;
    for (size_t i = 0; i < mons.size(); ++i) {
        RECT inter;
        // The monitor with the largest overlap wins. A rectangle from x 1800 to 2200 over two
        // 1920-wide monitors covers 120 columns of the first and 280 of the second, so the second
        // is chosen. On a tie the lower index stays.
        if (IntersectRect(&inter, rc, &mons[i].rect) && Area(inter) > best) {
            best = Area(inter);
            h = HandleOf(i);
        }
    }
    // An empty rectangle overlaps nothing, so its top left corner is looked up as a point before
    // the flags decide.
    if (!h && IsRectEmpty(rc)) {
        POINT p { rc->left, rc->top };
        for (size_t i = 0; i < mons.size(); ++i)
            if (PtInRect(&mons[i].rect, p))
                return HandleOf(i);
    }
    return h ? h : Fallback(flags, *rc);
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD flags)
{
    Lock lk(Mutex());
    auto& mons = Monitors();
    for (size_t i = 0; i < mons.size(); ++i)
        if (PtInRect(&mons[i].rect, pt))
            return HandleOf(i);
    // Fallback expects a rectangle, so the point is passed as one pixel.
    RECT r { pt.x, pt.y, pt.x + 1, pt.y + 1 };
    return Fallback(flags, r);
}

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD flags)
{
    RECT r;
    if (!GetWindowRect(hwnd, &r))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(POINT {}, MONITOR_DEFAULTTOPRIMARY);
    // A minimized window counts as being on the primary monitor, whatever its rectangle says.
    if (IsIconic(hwnd))
        return MonitorFromPoint(POINT {}, MONITOR_DEFAULTTOPRIMARY);
    return MonitorFromRect(&r, flags);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR hmon, LPMONITORINFO mi)
{
    // The size tells which of the two structures the caller passed. Only the larger one has room
    // for the device name, so it is written only in that case.
    if (!mi || (mi->cbSize != sizeof(MONITORINFO) && mi->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lk(Mutex());
    long i = IndexOf(hmon);
    if (i < 0) {
        SetLastErrorValue(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    auto& m = Monitors()[static_cast<size_t>(i)];
    mi->rcMonitor = m.rect;
    mi->rcWork = m.work;
    mi->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
    if (mi->cbSize == sizeof(MONITORINFOEXA))
        CopyString(reinterpret_cast<MONITORINFOEXA*>(mi)->szDevice, CCHDEVICENAME, DeviceName(static_cast<size_t>(i)));
    return TRUE;
}

int WINAPI GetSystemMetrics(int index)
{
    Lock lk(Mutex());
    auto& mons = Monitors();
    const RECT& p = mons[0].rect;
    const RECT& work = mons[0].work;
    // This takes the lock a second time on the same thread, which the mutex must allow.
    RECT v = VirtualScreenRect();
    switch (index) {
    case SM_CXSCREEN:
        return p.right - p.left;
    case SM_CYSCREEN:
        return p.bottom - p.top;
    case SM_CXFULLSCREEN:
        return work.right - work.left;
    case SM_CYFULLSCREEN:
        // Takes off the same 23 that SM_CYCAPTION returns, so a work area 1080 high gives 1057.
        return work.bottom - work.top - 23;
    case SM_CXMAXIMIZED:
        return work.right - work.left + 16;
    case SM_CYMAXIMIZED:
        return work.bottom - work.top + 16;
    case SM_XVIRTUALSCREEN:
        return v.left;
    case SM_YVIRTUALSCREEN:
        return v.top;
    case SM_CXVIRTUALSCREEN:
        return v.right - v.left;
    case SM_CYVIRTUALSCREEN:
        return v.bottom - v.top;
    case SM_CXMAXTRACK:
        return v.right - v.left + 24;
    case SM_CYMAXTRACK:
        return v.bottom - v.top + 24;
    case SM_CMONITORS:
        return static_cast<int>(mons.size());
    case SM_SAMEDISPLAYFORMAT:
        // Gives 1 only while all monitors run at 32 bits; a monitor held in a 16-bit full-screen
        // mode makes it 0.
        return std::all_of(mons.begin(), mons.end(), [&](const Monitor& m) { return m.current.bpp == 32; });
    // From here on the values are fixed and do not depend on the monitors or their modes.
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CYCAPTION:
        return 23;
    case SM_CYSMCAPTION:
        return 17;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
    case SM_CXPADDEDBORDER:
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG:
        return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CYMENU:
        return 20;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
        return 17;
    case SM_CXMIN:
    case SM_CXMINTRACK:
        return 136;
    case SM_CYMIN:
    case SM_CYMINTRACK:
        return 39;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
        return 1;
    case SM_CMOUSEBUTTONS:
        return 5;
    default:
        // An unknown index gives 0 and sets no error, so a caller cannot tell it from a metric
        // that is really 0.
        return 0;
    }
}

BOOL WINAPI SystemParametersInfoA(UINT action, UINT uiParam, PVOID pv, UINT winIni)
{
    auto& s = MS();
    // A case that breaks out of the switch ends in the common failure below with
    // ERROR_INVALID_PARAMETER; a case that succeeds returns from within.
    switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
    case SPI_GETSCREENSAVETIMEOUT: {
        if (!pv)
            break;
        int timeout = 600;
        bool active = true;
        {
            Lock lk(Mutex());
            int x11 = 0;
            // Values are layered: the defaults of 600 seconds and active, then what X11 reports,
            // then what the program set itself. If X11 gives 0, the saver counts as inactive
            // unless the program has switched it on.
            if (X11ScreenSaverSettings(&x11)) {
                timeout = x11;
                active = x11 > 0;
            }
            if (s.screenSaveTimeout)
                timeout = *s.screenSaveTimeout;
            if (s.screenSaveActive)
                active = *s.screenSaveActive;
        }
        if (action == SPI_GETSCREENSAVEACTIVE)
            *static_cast<BOOL*>(pv) = active ? TRUE : FALSE;
        else
            *static_cast<int*>(pv) = timeout;
        return TRUE;
    }
    case SPI_SETSCREENSAVEACTIVE: {
        Lock lk(Mutex());
        s.screenSaveActive = uiParam != 0;
        return TRUE;
    }
    case SPI_SETSCREENSAVETIMEOUT: {
        Lock lk(Mutex());
        s.screenSaveTimeout = static_cast<int>(uiParam);
        return TRUE;
    }
    case SPI_GETPOWEROFFTIMEOUT:
    case SPI_GETLOWPOWERTIMEOUT:
        if (!pv)
            break;
        // No display power management is configured through this layer.
        *static_cast<int*>(pv) = 0;
        return TRUE;
    case SPI_GETPOWEROFFACTIVE:
    case SPI_GETLOWPOWERACTIVE:
        if (!pv)
            break;
        *static_cast<BOOL*>(pv) = FALSE;
        return TRUE;
    case SPI_SETSCREENSAVERRUNNING: {
        Lock lk(Mutex());
        // The old state is handed back before the new one is stored, so the caller can restore it
        // later.
        if (pv)
            *static_cast<BOOL*>(pv) = s.screenSaverRunning ? TRUE : FALSE;
        s.screenSaverRunning = uiParam != 0;
        return TRUE;
    }
    case SPI_GETSCREENSAVERRUNNING: {
        if (!pv)
            break;
        Lock lk(Mutex());
        *static_cast<BOOL*>(pv) = s.screenSaverRunning ? TRUE : FALSE;
        return TRUE;
    }
    case SPI_GETDESKWALLPAPER: {
        if (!pv || uiParam == 0)
            break;
        Lock lk(Mutex());
        // The size does not count the terminator, hence >=: a path of 10 characters needs a buffer
        // of 11. This case returns directly, so that its own error code is not replaced by the
        // common one below.
        if (s.wallpaper.size() >= uiParam) {
            SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(pv, s.wallpaper.c_str(), s.wallpaper.size() + 1);
        return TRUE;
    }
    case SPI_SETDESKWALLPAPER: {
        // The layer keeps the wallpaper setting for the process; the user's
        // real desktop is left as it is.
        {
            Lock lk(Mutex());
            s.wallpaper = pv ? static_cast<const char*>(pv) : "";
        }
        // The lock has been released by now, because windows of this thread handle the message
        // during this loop and may ask for the new setting.
        if (winIni & SPIF_SENDCHANGE)
            for (HWND h : TopLevelWindows())
                SendNotifyMessageA(h, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
        return TRUE;
    }
    case SPI_GETWORKAREA:
        if (!pv)
            break;
        *static_cast<RECT*>(pv) = PrimaryWorkArea();
        return TRUE;
    default:
        break;
    }
    SetLastErrorValue(ERROR_INVALID_PARAMETER);
    return FALSE;
}

} // extern "C"
