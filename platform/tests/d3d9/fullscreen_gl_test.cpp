// Full-screen devices on virtual monitors: the monitor takes the back
// buffer's mode while the device holds it, so the display mode, the window
// layer's answers and the front buffer are all the back buffer's size, and the
// desktop mode comes back when the device goes windowed, is lost or released.
#include <d3d9.h>

#include "d3d9/test_hooks.h"
#include "user/test_hooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace userhooks = platform::user::testing;

// What the system says the primary display is.
struct Seen {
    // The zero defaults match no mode the tests expect, so a query that fails and fills nothing in
    // shows up later as a mismatch in ExpectMode.
    UINT adapterWidth = 0, adapterHeight = 0;
    D3DFORMAT adapterFormat = D3DFMT_UNKNOWN;
    DWORD enumWidth = 0, enumHeight = 0, enumBpp = 0;
    int metricsWidth = 0, metricsHeight = 0;
    LONG monitorWidth = 0, monitorHeight = 0;
};

// Asks four routes for the same fact: the Direct3D adapter, the display settings, the system
// metrics and the monitor rectangle. The checks are EXPECT because a function that returns a value
// can't use ASSERT; a failed query is recorded and the remaining ones still run.
Seen Look(IDirect3D9* d3d)
{
    Seen s;
    D3DDISPLAYMODE mode {};
    EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    s.adapterWidth = mode.Width;
    s.adapterHeight = mode.Height;
    s.adapterFormat = mode.Format;
    DEVMODEA dm {};
    // The caller states the structure's size before the call, as the Windows interface requires.
    dm.dmSize = sizeof(dm);
    EXPECT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    s.enumWidth = dm.dmPelsWidth;
    s.enumHeight = dm.dmPelsHeight;
    s.enumBpp = dm.dmBitsPerPel;
    s.metricsWidth = GetSystemMetrics(SM_CXSCREEN);
    s.metricsHeight = GetSystemMetrics(SM_CYSCREEN);
    MONITORINFO mi {};
    // GetMonitorInfoA rejects a structure whose cbSize isn't set.
    mi.cbSize = sizeof(mi);
    EXPECT_TRUE(GetMonitorInfoA(d3d->GetAdapterMonitor(0), &mi));
    // The right and bottom edges are exclusive, so a plain difference gives the size: 0 to 1920 is
    // 1920 pixels.
    s.monitorWidth = mi.rcMonitor.right - mi.rcMonitor.left;
    s.monitorHeight = mi.rcMonitor.bottom - mi.rcMonitor.top;
    return s;
}

// Holds the four answers gathered by Look to one mode, so a route that still reports the previous
// mode fails by itself.
void ExpectMode(const Seen& s, UINT w, UINT h, D3DFORMAT f, const std::string& when)
{
    // The trace puts the step's name into each failure below, since one test calls this helper at
    // several stages.
    SCOPED_TRACE(when);
    EXPECT_EQ(s.adapterWidth, w);
    EXPECT_EQ(s.adapterHeight, h);
    EXPECT_EQ(s.adapterFormat, f);
    EXPECT_EQ(s.enumWidth, w);
    EXPECT_EQ(s.enumHeight, h);
    // R5G6B5 means 16 bits per pixel and any other format is taken as 32, which covers X8R8G8B8,
    // where the unused byte counts too.
    EXPECT_EQ(s.enumBpp, f == D3DFMT_R5G6B5 ? 16u : 32u);
    EXPECT_EQ(s.metricsWidth, int(w));
    EXPECT_EQ(s.metricsHeight, int(h));
    EXPECT_EQ(s.monitorWidth, LONG(w));
    EXPECT_EQ(s.monitorHeight, LONG(h));
}

// Where the device window is, and its client area's size.
void ExpectWindow(HWND window, RECT want, const std::string& when)
{
    SCOPED_TRACE(when);
    RECT rc {};
    // ASSERT in a void helper leaves the helper but not the test that called it.
    ASSERT_TRUE(GetWindowRect(window, &rc));
    EXPECT_EQ(rc.left, want.left);
    EXPECT_EQ(rc.top, want.top);
    EXPECT_EQ(rc.right, want.right);
    EXPECT_EQ(rc.bottom, want.bottom);
    RECT client {};
    ASSERT_TRUE(GetClientRect(window, &client));
    // The client area is expected to be as large as the window itself. That holds because the test
    // window is a borderless popup; a frame or caption would break this check.
    EXPECT_EQ(client.right - client.left, want.right - want.left);
    EXPECT_EQ(client.bottom - client.top, want.bottom - want.top);
}

// The test window's own place on the desktop.
constexpr RECT kWindowPlace { 200, 100, 520, 340 };

// One entry per WM_DISPLAYCHANGE, in order of arrival. The first value is the new depth in bits
// per pixel, the second packs the width in the low word and the height in the high word.
struct DisplayChanges {
    std::vector<std::pair<WPARAM, LPARAM>> seen;
};
// A window procedure is a plain function with no link to the fixture, so the running test's record
// is reached through this pointer. It is null outside a test's active part, and messages are then
// not recorded.
DisplayChanges* g_changes = nullptr;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_DISPLAYCHANGE && g_changes)
        g_changes->seen.emplace_back(wParam, lParam);
    // The message is recorded and still passed on, so the default handling is unchanged by the
    // counting.
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Each test gets a new window, Direct3D object and change record on a virtual 1920x1080 desktop.
// Tests create the device themselves, because the parameters are what they vary.
class GlFullScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The virtual monitor goes in before the window and the Direct3D object are made, so both
        // start out on the 1920x1080 desktop.
        userhooks::SetVirtualMonitors("1920x1080");
        // A class name can be registered once per process, while SetUp runs for each test. The
        // static initialiser registers it the first time and later tests reuse the atom.
        static ATOM atom = [] {
            WNDCLASSA wc {};
            wc.lpfnWndProc = CountingProc;
            wc.lpszClassName = "GlFullScreenTest";
            return RegisterClassA(&wc);
        }();
        ASSERT_NE(atom, 0);
        // Position 200,100 and size 320x240 give the rectangle 200,100 to 520,340, which is
        // kWindowPlace. Change both together.
        window = CreateWindowExA(0, "GlFullScreenTest", "device", WS_POPUP | WS_VISIBLE, 200, 100, 320, 240, nullptr,
            nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Recording starts after the window exists, so messages from its creation don't count as
        // mode changes.
        g_changes = &changes;
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr) << "no OpenGL 4.5 driver";
    }
    // Undoes SetUp in reverse: the device goes before the Direct3D object and the window it draws
    // to, and the virtual monitor is removed last.
    void TearDown() override
    {
        if (device) {
            // A count of zero shows that nothing the test obtained still holds the device. A test
            // that releases the device itself must set the pointer to null, or it would be
            // released twice here.
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d)
            d3d->Release();
        g_changes = nullptr;
        if (window)
            DestroyWindow(window);
        userhooks::SetVirtualMonitors(nullptr);
    }

    // Fills in what the tests share and leaves size and format to the caller. Tests that need
    // more, such as a lockable back buffer, change the returned copy before creating the device.
    D3DPRESENT_PARAMETERS FullScreen(UINT w, UINT h, D3DFORMAT f) const
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.BackBufferFormat = f;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = FALSE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        // Immediate presentation doesn't wait for the vertical retrace, so the tests aren't tied
        // to a refresh rate.
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }
    D3DPRESENT_PARAMETERS Windowed(UINT w, UINT h) const
    {
        // D3DFMT_UNKNOWN asks for the display's current format, which Direct3D 9 accepts for
        // windowed devices. That is why Windowed must be set to TRUE right after.
        D3DPRESENT_PARAMETERS pp = FullScreen(w, h, D3DFMT_UNKNOWN);
        pp.Windowed = TRUE;
        return pp;
    }

    // Takes the parameters by value because CreateDevice receives a non-const pointer and may
    // write to them; the caller's structure stays as it was. The result is returned unchecked, so
    // a test can also expect a refusal.
    HRESULT Create(D3DPRESENT_PARAMETERS pp)
    {
        return d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    }

    // Presents one colour and captures the front buffer the way the
    // screenshot code does: a surface the size of the adapter's display mode.
    std::vector<uint32_t> Capture(D3DCOLOR colour, UINT* width, UINT* height)
    {
        std::vector<uint32_t> out;
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // The size comes from the adapter, not from the back buffer. A windowed 320x240 device on
        // this desktop therefore yields a 1920x1080 picture.
        D3DDISPLAYMODE mode {};
        EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
        IDirect3DSurface9* shot = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(
                      mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr),
            D3D_OK);
        // On this path width and height are left untouched. Callers start them at 0, so their size
        // checks fail before any pixel is indexed.
        if (!shot)
            return out;
        EXPECT_EQ(device->GetFrontBufferData(0, shot), D3D_OK);
        D3DLOCKED_RECT lr {};
        EXPECT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        out.resize(size_t(mode.Width) * mode.Height);
        // Copied row by row because the surface's pitch may be larger than width times 4, while
        // the result is packed with no gaps.
        for (UINT y = 0; y < mode.Height; ++y)
            std::memcpy(
                &out[size_t(y) * mode.Width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, mode.Width * 4);
        shot->UnlockRect();
        shot->Release();
        *width = mode.Width;
        *height = mode.Height;
        return out;
    }

    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    // Stays null until Create succeeds, and goes back to null when a test releases the device
    // early.
    IDirect3DDevice9* device = nullptr;
    DisplayChanges changes;
};

// One full-screen mode to try; the name becomes the last part of the test's name.
struct ModeCase {
    const char* name;
    UINT width, height;
    D3DFORMAT format;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class GlFullScreenModeTest : public GlFullScreenTest, public ::testing::WithParamInterface<ModeCase> { };

TEST_P(GlFullScreenModeTest, TheDisplayTakesTheBackBuffersModeUntilRelease)
{
    const ModeCase& c = GetParam();
    // Checks the starting desktop first, so the later return to 1920x1080 is known to be a return
    // and not a mode left over from an earlier test.
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "before");
    ASSERT_EQ(Create(FullScreen(c.width, c.height, c.format)), D3D_OK);
    ExpectMode(Look(d3d), c.width, c.height, c.format, "full screen");
    // Layout by the window's rectangles sees the mode, as on Windows.
    ExpectWindow(window, RECT { 0, 0, LONG(c.width), LONG(c.height) }, "full screen");
    // Asks the device's own swap chain as well, which is a separate route from the adapter query
    // in Look.
    D3DDISPLAYMODE chainMode {};
    ASSERT_EQ(device->GetDisplayMode(0, &chainMode), D3D_OK);
    EXPECT_EQ(chainMode.Width, c.width);

    // The front buffer is the whole display, every pixel the presented frame.
    UINT w = 0, h = 0;
    // Pixels are picked by index in the packed picture. For 640x480 they are 0, 639, 153920,
    // 306560 and 307199: two top corners, the centre and two bottom corners. The tolerance of 8 is
    // about one step of a 5-bit channel, 255 / 31.
    const std::vector<uint32_t> shot = Capture(0xFF2060A0, &w, &h);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    // Corners and centre; a 16-bit back buffer loses the low bits.
    for (size_t at : { size_t(0), size_t(w - 1), size_t(w) * h / 2 + w / 2, size_t(w) * (h - 1), shot.size() - 1 })
        for (int shift : { 0, 8, 16, 24 })
            EXPECT_NEAR(double((shot[at] >> shift) & 0xFF), double((0xFF2060A0u >> shift) & 0xFF), 8.0)
                << "pixel " << at << " channel at bit " << shift;

    // The restored desktop is checked after the last reference is gone, while the window and the
    // Direct3D object are still alive.
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "after release");
    ExpectWindow(window, kWindowPlace, "after release");
}

// SVGA16 changes size and depth together, and Desktop takes a mode equal to the current one. The
// names end up in test names, so they must be letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Modes, GlFullScreenModeTest,
    ::testing::Values(ModeCase { "XGA", 1024, 768, D3DFMT_X8R8G8B8 }, ModeCase { "VGA", 640, 480, D3DFMT_X8R8G8B8 },
        ModeCase { "SVGA16", 800, 600, D3DFMT_R5G6B5 }, ModeCase { "Desktop", 1920, 1080, D3DFMT_X8R8G8B8 }),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// Walks one device through full screen, windowed, 16-bit full screen and another full-screen mode
// using Reset, then releases it. Display and window are checked after each change.
TEST_F(GlFullScreenTest, ResetToWindowedGivesTheDesktopBackAndFullScreenTakesItAgain)
{
    ASSERT_EQ(Create(FullScreen(1024, 768, D3DFMT_X8R8G8B8)), D3D_OK);
    ExpectMode(Look(d3d), 1024, 768, D3DFMT_X8R8G8B8, "created");
    D3DPRESENT_PARAMETERS pp = Windowed(320, 240);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "windowed");
    ExpectWindow(window, kWindowPlace, "windowed");
    pp = FullScreen(800, 600, D3DFMT_R5G6B5);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    ExpectMode(Look(d3d), 800, 600, D3DFMT_R5G6B5, "full screen again");
    ExpectWindow(window, RECT { 0, 0, 800, 600 }, "full screen again");
    // Goes from one full-screen mode straight to another. The window already covers the display
    // here, so its saved place must not be replaced by 0,0 to 800,600.
    pp = FullScreen(640, 480, D3DFMT_X8R8G8B8);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    ExpectMode(Look(d3d), 640, 480, D3DFMT_X8R8G8B8, "another mode");
    ExpectWindow(window, RECT { 0, 0, 640, 480 }, "another mode");
    // Each switch tells the top-level windows, with the new mode.
    ASSERT_FALSE(changes.seen.empty());
    // Looks at the last message and not at how many came, so the number of messages per switch is
    // left open. The last switch was to 640x480 at 32 bits.
    EXPECT_EQ(changes.seen.back().first, 32u);
    EXPECT_EQ(changes.seen.back().second, MAKELPARAM(640, 480));
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    // The window must return to where it stood before the first full-screen mode, even though two
    // modes followed each other without a windowed step between them.
    ExpectWindow(window, kWindowPlace, "released after two modes");
}

// Follows a device from loss to recovery: the desktop must be back as soon as the device is lost,
// before the program reacts, and the mode is taken again by a successful Reset.
TEST_F(GlFullScreenTest, ALostDeviceGivesTheModeBackUntilItIsReset)
{
    ASSERT_EQ(Create(FullScreen(1024, 768, D3DFMT_X8R8G8B8)), D3D_OK);
    ExpectWindow(window, RECT { 0, 0, 1024, 768 }, "created");
    platform::d3d9::testing::ForceDeviceLoss(device);
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "lost");
    ExpectWindow(window, kWindowPlace, "lost");
    // Two identical calls with different expected answers: the first reports the device as lost,
    // the next says it can be reset. An extra call before or between them would upset the
    // sequence.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS pp = FullScreen(1024, 768, D3DFMT_X8R8G8B8);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    ExpectMode(Look(d3d), 1024, 768, D3DFMT_X8R8G8B8, "reset");
    ExpectWindow(window, RECT { 0, 0, 1024, 768 }, "reset");
    UINT w = 0, h = 0;
    // Clears, presents and captures once more, to show that the device works after the reset and
    // that the capture follows the retaken mode.
    Capture(0xFF808080, &w, &h);
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 768u);
}

TEST_F(GlFullScreenTest, AFailedCreationLeavesTheDesktopAlone)
{
    // A size that is expected to be refused as a display mode.
    D3DPRESENT_PARAMETERS pp = FullScreen(1234, 567, D3DFMT_X8R8G8B8);
    EXPECT_EQ(Create(pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "refused");
    ExpectWindow(window, kWindowPlace, "refused");
    // No message may have arrived at all, which also rules out a switch that was made and then
    // undone.
    EXPECT_TRUE(changes.seen.empty());
}

TEST_F(GlFullScreenTest, AWindowedDeviceKeepsTheDesktopAndCapturesItsWindowsArea)
{
    ASSERT_EQ(Create(Windowed(320, 240)), D3D_OK);
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "windowed");
    ExpectWindow(window, kWindowPlace, "windowed");
    EXPECT_TRUE(changes.seen.empty());
    RECT rc {};
    ASSERT_TRUE(GetClientRect(window, &rc));
    // A zero point in client coordinates becomes the client area's top left on the desktop, here
    // 200,100.
    POINT origin {};
    ASSERT_TRUE(ClientToScreen(window, &origin));
    UINT w = 0, h = 0;
    const std::vector<uint32_t> shot = Capture(0xFF40C020, &w, &h);
    ASSERT_EQ(w, 1920u);
    ASSERT_EQ(h, 1080u);
    // Turns a desktop position into an index in the packed capture, so y is multiplied by the
    // desktop width of 1920 and not by the window's 320.
    auto at = [&](LONG x, LONG y) { return shot[size_t(y) * w + size_t(x)]; };
    // The points lie on both sides of the window's edges. With the origin at 200,100, the last
    // pixel inside is 519,339, while 199,100 and 520,110 are just outside and must be opaque
    // black.
    EXPECT_EQ(at(origin.x + 10, origin.y + 10), 0xFF40C020u);
    EXPECT_EQ(at(origin.x + 319, origin.y + 239), 0xFF40C020u);
    EXPECT_EQ(at(origin.x - 1, origin.y), 0xFF000000u) << "left of the window";
    EXPECT_EQ(at(origin.x + 320, origin.y + 10), 0xFF000000u) << "right of the window";
    EXPECT_EQ(at(0, 0), 0xFF000000u);
    EXPECT_EQ(at(1919, 1079), 0xFF000000u);
}

// A window partly off the desktop: the capture holds the part on it, each
// pixel at its desktop place (four quadrants of different colours show a
// frame read from the wrong place).
TEST_F(GlFullScreenTest, AWindowedCaptureKeepsEachPixelAtItsDesktopPlace)
{
    struct Place {
        const char* name;
        int x, y;
    };
    // At -100,-60 the desktop shows the window's right 220 columns and bottom 180 rows; at
    // 1800,1000 it shows the left 120 columns and top 80 rows.
    const Place places[]
        = { { "inside", 200, 100 }, { "off the left and top", -100, -60 }, { "off the right and bottom", 1800, 1000 } };
    const D3DCOLOR colours[4] = { 0xFFC02010, 0xFF20C010, 0xFF1020C0, 0xFFC0C020 };
    ASSERT_EQ(Create(Windowed(320, 240)), D3D_OK);
    // One desktop-sized surface serves the three places. Pixels left over from the previous place
    // would therefore show up in the checks outside the window.
    IDirect3DSurface9* shot = nullptr;
    ASSERT_EQ(
        device->CreateOffscreenPlainSurface(1920, 1080, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr), D3D_OK);
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_TRUE(SetWindowPos(window, nullptr, place.x, place.y, 320, 240, SWP_NOZORDER | SWP_NOACTIVATE));
        POINT origin {};
        ASSERT_TRUE(ClientToScreen(window, &origin));
        for (int q = 0; q < 4; ++q) {
            // The low bit of q picks the column and the high bit the row. For q = 3 the rectangle
            // runs from 160,120 to 320,240.
            const D3DRECT r { (q % 2) * 160, (q / 2) * 120, (q % 2) * 160 + 160, (q / 2) * 120 + 120 };
            ASSERT_EQ(device->Clear(1, &r, D3DCLEAR_TARGET, colours[q], 1.0f, 0), D3D_OK);
        }
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(device->GetFrontBufferData(0, shot), D3D_OK);
        D3DLOCKED_RECT lr {};
        ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Reads straight from the locked memory, stepping by the pitch in bytes, so it is valid up
        // to UnlockRect at the end of the loop body.
        auto at = [&](LONG x, LONG y) {
            return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch)[x];
        };
        int seen = 0;
        for (int q = 0; q < 4; ++q)
            for (const POINT inside : { POINT { 3, 3 }, POINT { 156, 116 } }) {
                // Two samples per quadrant, near opposite corners. At place -100,-60 the first
                // sample of quadrant 0 falls at -97,-57 and is skipped; the second falls at 56,56
                // and is checked.
                const LONG x = origin.x + (q % 2) * 160 + inside.x, y = origin.y + (q / 2) * 120 + inside.y;
                if (x < 0 || y < 0 || x >= 1920 || y >= 1080)
                    continue;
                EXPECT_EQ(at(x, y), colours[q]) << "quadrant " << q << " at " << x << "," << y;
                ++seen;
            }
        // Without this, a place where each sample was skipped would pass with nothing compared.
        EXPECT_GT(seen, 0);
        // Just left, right and below the window. Points off the desktop are skipped, as there is
        // no captured pixel for them.
        for (const POINT outside : { POINT { origin.x - 1, origin.y + 5 }, POINT { origin.x + 320, origin.y + 5 },
                 POINT { origin.x + 5, origin.y + 240 } })
            if (outside.x >= 0 && outside.y >= 0 && outside.x < 1920 && outside.y < 1080) {
                EXPECT_EQ(at(outside.x, outside.y), 0xFF000000u) << outside.x << "," << outside.y;
            }
        shot->UnlockRect();
    }
    shot->Release();
}

// ---- a 16-bit mode blends at the display's depth ----

// A full-screen quad in screen space.
void FillQuad(IDirect3DDevice9* device, UINT w, UINT h, D3DCOLOR c)
{
    // The field order has to match the vertex format set below: a transformed position with rhw,
    // then the diffuse colour.
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    // Direct3D 9 puts pixel centres at whole coordinates, so the edges are moved by half a pixel.
    // For a width of 640 the quad runs from -0.5 to 639.5 and covers columns 0 to 639.
    const float r = float(w) - 0.5f, b = float(h) - 0.5f;
    const Vertex v[4] = { { -0.5f, -0.5f, 0.5f, 1.0f, c }, { r, -0.5f, 0.5f, 1.0f, c }, { -0.5f, b, 0.5f, 1.0f, c },
        { r, b, 0.5f, 1.0f, c } };
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
}

// Each channel of a 16-bit pixel widened to 8 bits (the top bits repeated).
uint32_t Widen565(uint16_t p)
{
    // Red sits in the top 5 bits, green in the middle 6 and blue in the low 5.
    const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    // Repeating the top bits makes full scale reach 255: 31 becomes 248 | 7 = 255. In between, a
    // 5-bit 19 becomes 152 | 4 = 156 and a 6-bit 24 becomes 96 | 1 = 97.
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// A background and one translucent colour drawn over it count times.
struct LayerCase {
    const char* name;
    D3DCOLOR background;
    D3DCOLOR layer; // alpha in the top byte
    int count;
};

void PrintTo(const LayerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Draws the same layers in a 32-bit and a 16-bit mode and compares the centre pixel, with the
// 32-bit result as the reference.
class GlSixteenBitTest : public GlFullScreenTest, public ::testing::WithParamInterface<LayerCase> {
protected:
    static constexpr UINT kW = 640, kH = 480;

    // Clears to the background, blends the layers one over another as the
    // clouds are drawn, and reads the back buffer in its own format.
    void DrawLayers(const LayerCase& c)
    {
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c.background, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        // The quads share one depth, 0.5, so with the depth test off drawing order alone decides
        // the result.
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        // Gives layer * alpha + what is there * (1 - alpha). For WarmHazeOverSlate alpha is 24 /
        // 255, so the first layer takes red from 58 to about 58 + 159 * 0.094 = 73.
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // With no texture in use, stage 0 passes the vertex colour through instead of modulating
        // it.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        // The vertex alpha has to come through as well, because the blend above uses it as its
        // weight.
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        for (int i = 0; i < c.count; ++i)
            FillQuad(device, kW, kH, c.layer);
        ASSERT_EQ(device->EndScene(), D3D_OK);
    }

    // The back buffer's centre pixel through GetRenderTargetData, widened to 8 bits a channel.
    uint32_t CentrePixel(D3DFORMAT format)
    {
        IDirect3DSurface9* bb = nullptr;
        EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        if (!bb)
            return 0;
        D3DSURFACE_DESC d {};
        bb->GetDesc(&d);
        EXPECT_EQ(d.Format, format) << "the program sees the mode's format";
        IDirect3DSurface9* sys = nullptr;
        // GetRenderTargetData copies without converting, so the system-memory surface takes its
        // size and format from the back buffer's description.
        EXPECT_EQ(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(bb, sys), D3D_OK);
        // Surfaces obtained here are released before returning; the test later expects the
        // device's count to drop to zero.
        bb->Release();
        D3DLOCKED_RECT lr {};
        EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + size_t(kH / 2) * size_t(lr.Pitch);
        uint32_t out = 0;
        if (format == D3DFMT_R5G6B5) {
            uint16_t p = 0;
            // A 16-bit pixel takes 2 bytes, so column 320 begins 640 bytes into the row.
            std::memcpy(&p, row + (kW / 2) * 2, 2);
            out = Widen565(p);
        } else {
            std::memcpy(&out, row + (kW / 2) * 4, 4);
            // The top byte of X8R8G8B8 carries no defined value. Setting it makes the result
            // comparable with Widen565, which also returns opaque pixels.
            out |= 0xFF000000u;
        }
        sys->UnlockRect();
        sys->Release();
        return out;
    }
};

TEST_P(GlSixteenBitTest, ManyLowAlphaLayersGiveTheThirtyTwoBitColourWithinTheLastBit)
{
    const LayerCase& c = GetParam();
    ASSERT_EQ(Create(FullScreen(kW, kH, D3DFMT_X8R8G8B8)), D3D_OK);
    DrawLayers(c);
    const uint32_t full = CentrePixel(D3DFMT_X8R8G8B8);
    // The first device has to give up the display before the second takes it in the other format.
    ASSERT_EQ(device->Release(), 0u);
    device = nullptr;

    ASSERT_EQ(Create(FullScreen(kW, kH, D3DFMT_R5G6B5)), D3D_OK);
    DrawLayers(c);
    const uint32_t sixteen = CentrePixel(D3DFMT_R5G6B5);
    // Red and blue keep 5 bits, green 6: one step of each is the rounding allowed.
    const int bits[3] = { 5, 6, 5 };
    for (int ch = 0; ch < 3; ++ch) {
        // Channels 0, 1 and 2 are red, green and blue, at shifts 16, 8 and 0.
        const int shift = 16 - ch * 8;
        // The 32-bit value is scaled to the 16-bit channel's own steps and kept as a fraction. A
        // 5-bit channel with value 160 gives 160 / 255 * 31 = 19.45.
        const double want = double((full >> shift) & 0xFF) / 255.0 * double((1 << bits[ch]) - 1);
        // Dropping the low bits undoes the widening: 156 >> 3 is 19 again, 0.45 of a step from the
        // wanted value above.
        const double got = double(((sixteen >> shift) & 0xFF) >> (8 - bits[ch]));
        EXPECT_LE(std::abs(got - want), 1.0) << "channel " << ch << ": 32-bit " << std::hex << full << ", 16-bit "
                                             << sixteen;
    }

    // The screenshot of the mode is a 16-bit picture: every channel on the
    // mode's grid, the same pixels the back buffer gives.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* shot = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, shot), D3D_OK);
    D3DLOCKED_RECT lr {};
    ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t centre = 0;
    std::memcpy(&centre, static_cast<const uint8_t*>(lr.pBits) + size_t(kH / 2) * size_t(lr.Pitch) + (kW / 2) * 4, 4);
    shot->UnlockRect();
    shot->Release();
    // An exact match, alpha included: the capture must widen 5 and 6 bits the way Widen565 does
    // and return opaque pixels.
    EXPECT_EQ(centre, sixteen) << std::hex << centre;
}

TEST_F(GlFullScreenTest, ALockedSixteenBitBackBufferReadsAndWritesFiveSixFivePixels)
{
    D3DPRESENT_PARAMETERS pp = FullScreen(640, 480, D3DFMT_R5G6B5);
    // Direct3D 9 refuses to lock a back buffer that wasn't created with this flag.
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(Create(pp), D3D_OK);
    // These channels fall between 16-bit steps: 32 * 31 / 255 = 3.9, 96 * 63 / 255 = 23.7 and 160
    // * 31 / 255 = 19.45, which round to 4, 24 and 19.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF2060A0, 1.0f, 0), D3D_OK);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DLOCKED_RECT lr {};
    ASSERT_EQ(bb->LockRect(&lr, nullptr, 0), D3D_OK);
    EXPECT_GE(lr.Pitch, 640 * 2);
    auto* row = static_cast<uint16_t*>(lr.pBits);
    // 0x20, 0x60, 0xA0 rounded to 5, 6 and 5 bits.
    EXPECT_EQ(row[0], uint16_t((4 << 11) | (24 << 5) | 19)) << std::hex << row[0];
    // Two pixels are overwritten and their neighbour row[3] is left alone, so the second lock can
    // also show that the write-back didn't disturb it.
    row[1] = 0xF800; // pure red
    row[2] = 0x07E0; // pure green
    ASSERT_EQ(bb->UnlockRect(), D3D_OK);
    ASSERT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The pointer from the first lock ended with UnlockRect, so the address is taken again.
    row = static_cast<uint16_t*>(lr.pBits);
    EXPECT_EQ(row[1], 0xF800);
    EXPECT_EQ(row[2], 0x07E0);
    EXPECT_EQ(row[3], row[0]);
    ASSERT_EQ(bb->UnlockRect(), D3D_OK);
    bb->Release();
}

// In FaintVeil a layer first adds about (224 - 32) * 4 / 255 = 3 to red, while a 5-bit step is
// about 8. Blending that rounded to 16 bits after each layer would stay stuck at the background's
// red, and thirty layers make that difference visible.
INSTANTIATE_TEST_SUITE_P(Layers, GlSixteenBitTest,
    ::testing::Values(
        // Warm haze over a slate sky, the alpha of the cloud particles.
        LayerCase { "WarmHazeOverSlate", 0xFF3A4F54, 0x18D9BE9A, 8 },
        // A faint light veil: each layer alone moves no 16-bit channel.
        LayerCase { "FaintVeil", 0xFF202840, 0x04E0E0E0, 30 },
        // A cool colour blended over a warm one.
        LayerCase { "SlateOverBeige", 0xFFD9BE9A, 0x10404F54, 12 }),
    [](const ::testing::TestParamInfo<LayerCase>& i) { return std::string(i.param.name); });

} // namespace
