// Full-screen devices on virtual monitors: the monitor takes the back
// buffer's mode while the device holds it, so the display mode, the window
// layer's answers and the front buffer are all the back buffer's size, and the
// desktop mode comes back when the device goes windowed, is lost or released.
#include <d3d9.h>

#include "d3d9/test_hooks.h"
#include "user/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace userhooks = platform::user::testing;

// What the system says the primary display is.
struct Seen {
    // These defaults match no mode the tests expect, so a query that fills nothing also shows up
    // as a mismatch in ExpectMode.
    UINT adapterWidth = 0, adapterHeight = 0;
    D3DFORMAT adapterFormat = D3DFMT_UNKNOWN;
    DWORD enumWidth = 0, enumHeight = 0, enumBpp = 0;
    int metricsWidth = 0, metricsHeight = 0;
    LONG monitorWidth = 0, monitorHeight = 0;
};

// Asks four separate sources for the primary display's size: the Direct3D adapter, the current
// display settings, the system metrics and the monitor's rectangle. It takes the IDirect3D9 object
// and not a device, so the tests can call it before a device exists and after it has been
// released. A failed query is recorded and the remaining ones still run.
Seen Look(IDirect3D9* d3d)
{
    Seen s;
    D3DDISPLAYMODE mode {};
    EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    s.adapterWidth = mode.Width;
    s.adapterHeight = mode.Height;
    s.adapterFormat = mode.Format;
    DEVMODEA dm {};
    // Win32 reads the structure's size before filling it in, so this has to be set ahead of the
    // call, as cbSize is below.
    dm.dmSize = sizeof(dm);
    EXPECT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    s.enumWidth = dm.dmPelsWidth;
    s.enumHeight = dm.dmPelsHeight;
    s.enumBpp = dm.dmBitsPerPel;
    s.metricsWidth = GetSystemMetrics(SM_CXSCREEN);
    s.metricsHeight = GetSystemMetrics(SM_CYSCREEN);
    MONITORINFO mi {};
    mi.cbSize = sizeof(mi);
    EXPECT_TRUE(GetMonitorInfoA(d3d->GetAdapterMonitor(0), &mi));
    // The right and bottom edges are exclusive, so the plain difference is the size: edges 0 and
    // 1024 give 1024.
    s.monitorWidth = mi.rcMonitor.right - mi.rcMonitor.left;
    s.monitorHeight = mi.rcMonitor.bottom - mi.rcMonitor.top;
    return s;
}

// Requires all the sources gathered by Look to agree on one mode. The tests call it at several
// points, so the label in the trace is what tells a reader which step a failed comparison belongs
// to.
void ExpectMode(const Seen& s, UINT w, UINT h, D3DFORMAT f, const std::string& when)
{
    SCOPED_TRACE(when);
    EXPECT_EQ(s.adapterWidth, w);
    EXPECT_EQ(s.adapterHeight, h);
    EXPECT_EQ(s.adapterFormat, f);
    EXPECT_EQ(s.enumWidth, w);
    EXPECT_EQ(s.enumHeight, h);
    // Only the 16-bit format is told apart. X8R8G8B8 counts as 32 bits because its unused byte
    // still takes up room in the pixel.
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
    // A failed ASSERT leaves this helper only; the calling test carries on with its next line.
    ASSERT_TRUE(GetWindowRect(window, &rc));
    EXPECT_EQ(rc.left, want.left);
    EXPECT_EQ(rc.top, want.top);
    EXPECT_EQ(rc.right, want.right);
    EXPECT_EQ(rc.bottom, want.bottom);
    RECT client {};
    ASSERT_TRUE(GetClientRect(window, &client));
    // The test window is a bare popup with no border or caption, so its client area is expected to
    // be as large as the window itself.
    EXPECT_EQ(client.right - client.left, want.right - want.left);
    EXPECT_EQ(client.bottom - client.top, want.bottom - want.top);
}

// The test window's own place on the desktop.
constexpr RECT kWindowPlace { 200, 100, 520, 340 };

// Holds the parameters of each WM_DISPLAYCHANGE in order of arrival: first the bits per pixel,
// then the width and height packed into one value.
struct DisplayChanges {
    std::vector<std::pair<WPARAM, LPARAM>> seen;
};
// A window procedure is a plain function and cannot reach the fixture, so the fixture lends it the
// record through this pointer. Null means that messages are not recorded.
DisplayChanges* g_changes = nullptr;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_DISPLAYCHANGE && g_changes)
        g_changes->seen.emplace_back(wParam, lParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class GlFullScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The monitor layout is set before the window and the Direct3D object are made, so both
        // start out on a 1920x1080 desktop.
        userhooks::SetVirtualMonitors("1920x1080");
        // SetUp runs for every test, but a class name can be registered only once in a process.
        // The static initializer runs the first time and later tests reuse its atom.
        static ATOM atom = [] {
            WNDCLASSA wc {};
            wc.lpfnWndProc = CountingProc;
            wc.lpszClassName = "GlFullScreenTest";
            return RegisterClassA(&wc);
        }();
        ASSERT_NE(atom, 0);
        // Position and size must agree with kWindowPlace: 200 + 320 = 520 and 100 + 240 = 340. The
        // tests compare against that rectangle whenever the desktop mode is back.
        window = CreateWindowExA(0, "GlFullScreenTest", "device", WS_POPUP | WS_VISIBLE, 200, 100, 320, 240, nullptr,
            nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Recording starts once the window exists, so messages sent during its creation are not
        // counted.
        g_changes = &changes;
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr) << "no OpenGL 4.5 driver";
    }
    void TearDown() override
    {
        // A count of zero shows that nothing still holds a reference to the device. Tests that
        // release it themselves set the pointer to null, which skips this step.
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d)
            d3d->Release();
        // The record is a member of the fixture and dies with it, while the window procedure can
        // still be called during DestroyWindow, so the pointer is cleared first.
        g_changes = nullptr;
        if (window)
            DestroyWindow(window);
        userhooks::SetVirtualMonitors(nullptr);
    }

    // Fields not named here stay zero, which leaves multisampling off and the refresh rate at its
    // default. The window is the fixture's own, so SetUp must have made it.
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
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }
    D3DPRESENT_PARAMETERS Windowed(UINT w, UINT h) const
    {
        // An unknown back buffer format is allowed for windowed devices only, where it stands for
        // the display's current format.
        D3DPRESENT_PARAMETERS pp = FullScreen(w, h, D3DFMT_UNKNOWN);
        pp.Windowed = TRUE;
        return pp;
    }

    // The parameters are taken by value because CreateDevice may write the values it settled on
    // back into the structure; the caller's copy stays as it was.
    HRESULT Create(D3DPRESENT_PARAMETERS pp)
    {
        return d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    }

    // Presents one colour and captures the front buffer the way the
    // screenshot code does: a surface the size of the adapter's display mode.
    std::vector<uint32_t> Capture(D3DCOLOR colour, UINT* width, UINT* height)
    {
        // Needs a created device. If the surface cannot be made, the result is empty and width and
        // height are not written, so callers start them at zero and see the failure in their size
        // checks.
        std::vector<uint32_t> out;
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        D3DDISPLAYMODE mode {};
        EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
        IDirect3DSurface9* shot = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(
                      mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr),
            D3D_OK);
        if (!shot)
            return out;
        EXPECT_EQ(device->GetFrontBufferData(0, shot), D3D_OK);
        D3DLOCKED_RECT lr {};
        EXPECT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        out.resize(size_t(mode.Width) * mode.Height);
        // Rows are copied one at a time because the locked surface's pitch may be larger than
        // width times four, while the result is tightly packed.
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
    IDirect3DDevice9* device = nullptr;
    DisplayChanges changes;
};

struct ModeCase {
    const char* name;
    UINT width, height;
    D3DFORMAT format;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of the
// structure's raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class GlFullScreenModeTest : public GlFullScreenTest, public ::testing::WithParamInterface<ModeCase> { };

TEST_P(GlFullScreenModeTest, TheDisplayTakesTheBackBuffersModeUntilRelease)
{
    const ModeCase& c = GetParam();
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "before");
    ASSERT_EQ(Create(FullScreen(c.width, c.height, c.format)), D3D_OK);
    ExpectMode(Look(d3d), c.width, c.height, c.format, "full screen");
    // Layout by the window's rectangles sees the mode, as on Windows.
    ExpectWindow(window, RECT { 0, 0, LONG(c.width), LONG(c.height) }, "full screen");
    D3DDISPLAYMODE chainMode {};
    ASSERT_EQ(device->GetDisplayMode(0, &chainMode), D3D_OK);
    EXPECT_EQ(chainMode.Width, c.width);

    // The front buffer is the whole display, every pixel the presented frame.
    UINT w = 0, h = 0;
    const std::vector<uint32_t> shot = Capture(0xFF2060A0, &w, &h);
    // The sizes must hold before the pixel indices built from them are used. For 1024x768 the
    // centre is 1024 * 768 / 2 + 512 = 393728, which is row 384, column 512. The tolerance of 8
    // covers the 16-bit case: blue 0xA0 (160) becomes 19 of 31 and reads back as about 156.
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    // Corners and centre; a 16-bit back buffer loses the low bits.
    for (size_t at : { size_t(0), size_t(w - 1), size_t(w) * h / 2 + w / 2, size_t(w) * (h - 1), shot.size() - 1 })
        for (int shift : { 0, 8, 16, 24 })
            EXPECT_NEAR(double((shot[at] >> shift) & 0xFF), double((0xFF2060A0u >> shift) & 0xFF), 8.0)
                << "pixel " << at << " channel at bit " << shift;

    EXPECT_EQ(device->Release(), 0u);
    // Cleared so that TearDown does not release the device a second time.
    device = nullptr;
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "after release");
    ExpectWindow(window, kWindowPlace, "after release");
}

// SVGA16 changes the colour depth as well as the size, and Desktop asks for the mode the monitor
// already has. The last argument turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Modes, GlFullScreenModeTest,
    ::testing::Values(ModeCase { "XGA", 1024, 768, D3DFMT_X8R8G8B8 }, ModeCase { "VGA", 640, 480, D3DFMT_X8R8G8B8 },
        ModeCase { "SVGA16", 800, 600, D3DFMT_R5G6B5 }, ModeCase { "Desktop", 1920, 1080, D3DFMT_X8R8G8B8 }),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// Walks one device through full screen, windowed, full screen at 16 bits, and then straight to
// another full-screen mode with no windowed step between the last two.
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
    pp = FullScreen(640, 480, D3DFMT_X8R8G8B8);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    ExpectMode(Look(d3d), 640, 480, D3DFMT_X8R8G8B8, "another mode");
    ExpectWindow(window, RECT { 0, 0, 640, 480 }, "another mode");
    // Each switch tells the top-level windows, with the new mode.
    ASSERT_FALSE(changes.seen.empty());
    EXPECT_EQ(changes.seen.back().first, 32u);
    // The width is in the low word and the height in the high word, so 640x480 arrives as
    // 0x01E00280.
    EXPECT_EQ(changes.seen.back().second, MAKELPARAM(640, 480));
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    // The window's place must be the one it had before the device went full screen. Had the switch
    // from 800x600 to 640x480 saved the place anew, the window would return to the 800x600
    // rectangle.
    ExpectWindow(window, kWindowPlace, "released after two modes");
}

TEST_F(GlFullScreenTest, ALostDeviceGivesTheModeBackUntilItIsReset)
{
    ASSERT_EQ(Create(FullScreen(1024, 768, D3DFMT_X8R8G8B8)), D3D_OK);
    ExpectWindow(window, RECT { 0, 0, 1024, 768 }, "created");
    platform::d3d9::testing::ForceDeviceLoss(device);
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "lost");
    ExpectWindow(window, kWindowPlace, "lost");
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // The same call is expected to answer differently the second time: first that the device is
    // lost, then that it may be reset. The order of these two checks matters.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS pp = FullScreen(1024, 768, D3DFMT_X8R8G8B8);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    ExpectMode(Look(d3d), 1024, 768, D3DFMT_X8R8G8B8, "reset");
    ExpectWindow(window, RECT { 0, 0, 1024, 768 }, "reset");
    UINT w = 0, h = 0;
    // Presenting and reading back after the reset shows that the device works again, besides
    // holding the mode.
    Capture(0xFF808080, &w, &h);
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 768u);
}

TEST_F(GlFullScreenTest, AFailedCreationLeavesTheDesktopAlone)
{
    // No display mode has this size, so creation is expected to be refused.
    D3DPRESENT_PARAMETERS pp = FullScreen(1234, 567, D3DFMT_X8R8G8B8);
    EXPECT_EQ(Create(pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
    ExpectMode(Look(d3d), 1920, 1080, D3DFMT_X8R8G8B8, "refused");
    ExpectWindow(window, kWindowPlace, "refused");
    // An empty record means the mode was never switched at all, not that it was switched and then
    // put back.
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
    POINT origin {};
    // Turns the client area's top-left corner into desktop coordinates, which are what the
    // full-desktop capture is indexed by.
    ASSERT_TRUE(ClientToScreen(window, &origin));
    UINT w = 0, h = 0;
    const std::vector<uint32_t> shot = Capture(0xFF40C020, &w, &h);
    ASSERT_EQ(w, 1920u);
    ASSERT_EQ(h, 1080u);
    auto at = [&](LONG x, LONG y) { return shot[size_t(y) * w + size_t(x)]; };
    EXPECT_EQ(at(origin.x + 10, origin.y + 10), 0xFF40C020u);
    // The client area is 320x240, so offsets 319 and 239 are its last column and row, while offset
    // 320 below is the first column outside it. Pixels the window does not cover are expected to
    // be opaque black.
    EXPECT_EQ(at(origin.x + 319, origin.y + 239), 0xFF40C020u);
    EXPECT_EQ(at(origin.x - 1, origin.y), 0xFF000000u) << "left of the window";
    EXPECT_EQ(at(origin.x + 320, origin.y + 10), 0xFF000000u) << "right of the window";
    EXPECT_EQ(at(0, 0), 0xFF000000u);
    EXPECT_EQ(at(1919, 1079), 0xFF000000u);
}

} // namespace
