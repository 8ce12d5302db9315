// Children of another program's X window (a screen-saver manager's preview
// area): painted only where they can show, so a window far larger than the
// screen costs no more memory than the screen; never made when the X server
// refuses their X window; closed when the other program's window goes.
#include <windows.h>
#include <olectl.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Before Xlib, whose macros (None, Bool) clash with GoogleTest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Puts child windows of this process inside X windows made over a separate Xlib connection, then
// checks the screen's pixels and the messages that arrive. The fixture owns the connection, the X
// windows and the picture, while Painter's window procedure draws that picture and records each
// paint in static fields. Messages are dispatched on the test's own thread, so a test sees a paint
// or a close only after PumpUntil has run. A test that destroys an X window itself must also empty
// m_windows, or TearDown destroys it a second time.
constexpr COLORREF kPictureColour = RGB(0x20, 0xC0, 0x40);
// The same colour in X pixel order. COLORREF keeps red in its low byte, so kPictureColour is
// 0x0040C020 while the pixel reads 0x20C040; change the two together.
constexpr unsigned long kPictureRgb = 0x20C040;
// Differs from the picture's colour, so a spot the child left unpainted fails the pixel check.
constexpr unsigned long kAreaBackground = 0xFF00FF;

// A one-colour BMP picture, loaded as the preview loads its own.
IPicture* OneColourPicture()
{
    const int side = 4;
    // 54 bytes are the 14-byte file header plus the 40-byte info header. With 4 x 4 pixels of 4
    // bytes the file is 118 bytes, and rows of 32-bit pixels need no padding.
    std::vector<unsigned char> file(54 + side * side * 4, 0);
    // Copied bytewise because header fields sit at offsets such as 2 and 10, which are not aligned
    // for a 32-bit store.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, side);
    put32(22, side);
    put16(26, 1);
    put16(28, 32);
    for (int i = 0; i < side * side; ++i) {
        unsigned char* p = &file[54 + size_t(i) * 4];
        // BMP pixels are stored blue first; the fourth byte stays zero.
        p[0] = GetBValue(kPictureColour);
        p[1] = GetGValue(kPictureColour);
        p[2] = GetRValue(kPictureColour);
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, file.size());
    std::memcpy(GlobalLock(block), file.data(), file.size());
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, so releasing the stream frees it and no GlobalFree
    // follows.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)))
        return nullptr;
    IPicture* picture = nullptr;
    OleLoadPicture(stream, static_cast<LONG>(file.size()), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
    stream->Release();
    return picture;
}

// The preview's way of painting: the picture stretched over the client area.
struct Painter {
    // Static because the window procedure has no object to reach; SetUp sets these anew for each
    // test.
    static inline IPicture* picture = nullptr;
    static inline int paints = 0;
    static inline HRESULT result = E_FAIL;
    static inline int closes = 0;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rc {};
            GetClientRect(hwnd, &rc);
            OLE_XSIZE_HIMETRIC width = 0;
            OLE_YSIZE_HIMETRIC height = 0;
            picture->get_Width(&width);
            picture->get_Height(&height);
            // Picture coordinates run upwards from the bottom, so the source starts at its full
            // height and extends by minus that height, which draws it upright.
            result = picture->Render(dc, 0, 0, rc.right, rc.bottom, 0, height, width, -height, &rc);
            // Counted after Render, so whoever sees a paint also sees its result.
            ++paints;
            EndPaint(hwnd, &ps);
            return 0;
        }
        // Only counted here; DefWindowProcA below then destroys the window.
        if (message == WM_CLOSE)
            ++closes;
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
};

// Another program on the X server: it makes the windows the children go in.
class ForeignParent : public testing::Test {
protected:
    void SetUp() override
    {
        m_display = XOpenDisplay(nullptr);
        // The skip leaves SetUp before the picture is loaded, which is why TearDown tests both
        // pointers.
        if (!m_display)
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        WNDCLASSA wc {};
        wc.lpfnWndProc = Painter::Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ForeignChildPainter";
        RegisterClassA(&wc);
        Painter::picture = OneColourPicture();
        ASSERT_NE(Painter::picture, nullptr);
        Painter::paints = 0;
        Painter::closes = 0;
        Painter::result = E_FAIL;
    }
    void TearDown() override
    {
        if (Painter::picture)
            Painter::picture->Release();
        Painter::picture = nullptr;
        if (m_display) {
            // The ids must still exist: destroying a dead one raises an X error, and Xlib's
            // default handler ends the process.
            for (::Window w : m_windows)
                XDestroyWindow(m_display, w);
            XCloseDisplay(m_display);
        }
    }

    ::Window MakeWindow(unsigned width, unsigned height, bool inputOnly = false)
    {
        XSetWindowAttributes attributes {};
        attributes.background_pixel = kAreaBackground;
        // X requires depth 0 for an InputOnly window and allows it no background, hence the empty
        // value mask.
        const ::Window w = inputOnly ? XCreateWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0, 0,
                               InputOnly, CopyFromParent, 0, &attributes)
                                     : XCreateWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0,
                                         CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
        XMapWindow(m_display, w);
        // Xlib buffers requests, so the window must have reached the server before its id is used
        // from outside this connection.
        XSync(m_display, False);
        m_windows.push_back(w);
        return w;
    }

    static HWND ChildOf(::Window parent, int width, int height)
    {
        // The X window id itself travels as the parent handle, widened to pointer size; it points
        // to nothing in this process.
        return CreateWindowExA(0, "ForeignChildPainter", "", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
            reinterpret_cast<HWND>(static_cast<uintptr_t>(parent)), nullptr, GetModuleHandleA(nullptr), nullptr);
    }

    // Runs this thread's messages until the condition holds or 20 s pass.
    template <typename F> static bool PumpUntil(F&& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Asked once more, so a condition met in the last round before the deadline still counts.
        return done();
    }

    unsigned long RootPixel(int x, int y)
    {
        // Reading the root window includes the windows shown on top of it, so this is what the
        // screen displays at that point.
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xFFFFFFFF;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    Display* m_display = nullptr;
    std::vector<::Window> m_windows;
};

// The private, writable memory the process has mapped (what RLIMIT_DATA counts).
long DataBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The line holds a number in kB after the 7-character label; stol skips the blanks and
        // stops at the unit.
        if (line.rfind("VmData:", 0) == 0)
            return std::stol(line.substr(7)) * 1024;
    }
    return -1;
}

TEST_F(ForeignParent, PaintingAWindowFarLargerThanTheScreenTakesTheScreensMemory)
{
    // 32767 square at 4 bytes a pixel is 4 GB; the screen is 5 MB.
    const int side = 32767;
    const ::Window area = MakeWindow(side, side);
    const long before = DataBytes();
    ASSERT_GT(before, 0);
    rlimit saved {};
    getrlimit(RLIMIT_DATA, &saved);
    rlimit capped = saved;
    // Allows 256 MB of growth: ample for a buffer of the screen's size, far too little for one of
    // the window's 4 GB. Only the soft limit moves, so it can be raised again.
    capped.rlim_cur = static_cast<rlim_t>(before) + (256l << 20);
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &capped), 0);
    HWND child = ChildOf(area, side, side);
    const bool painted = child && PumpUntil([] { return Painter::paints > 0; });
    // Restored ahead of the assertions, because a failing ASSERT returns at once and would leave
    // the cap on later tests.
    setrlimit(RLIMIT_DATA, &saved);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(painted);
    EXPECT_EQ(Painter::result, S_OK);
    const int screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
    const int screenHeight = DisplayHeight(m_display, DefaultScreen(m_display));
    // Two opposite corners and the middle show that the visible part is covered right up to its
    // edges.
    for (auto [x, y] :
        { std::pair { 0, 0 }, { screenWidth / 2, screenHeight / 2 }, { screenWidth - 1, screenHeight - 1 } })
        EXPECT_EQ(RootPixel(x, y), kPictureRgb) << x << "," << y;
    DestroyWindow(child);
}

TEST_F(ForeignParent, ChildOfAnInputOnlyWindowIsNotMade)
{
    const ::Window inputOnly = MakeWindow(200, 100, true);
    // Cleared first, so a non-zero value afterwards comes from the refused creation.
    SetLastError(0);
    EXPECT_EQ(ChildOf(inputOnly, 200, 100), nullptr);
    EXPECT_NE(GetLastError(), 0u);
}

TEST_F(ForeignParent, ChildOfAWindowThatIsGoneIsNotMade)
{
    const ::Window area = MakeWindow(200, 100);
    const HWND parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(area));
    ASSERT_TRUE(IsWindow(parent)); // wrapped while it exists
    XDestroyWindow(m_display, area);
    XSync(m_display, False);
    // The window is already destroyed, so TearDown must not see its id.
    m_windows.clear();
    EXPECT_EQ(ChildOf(area, 200, 100), nullptr);
}

TEST_F(ForeignParent, TheParentsEndClosesTheChild)
{
    const ::Window area = MakeWindow(200, 100);
    HWND child = ChildOf(area, 200, 100);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(PumpUntil([] { return Painter::paints > 0; }));
    EXPECT_EQ(RootPixel(100, 50), kPictureRgb);
    XDestroyWindow(m_display, area);
    XSync(m_display, False);
    m_windows.clear();
    // Waits for the handle to die rather than for the close count, which rises before the window
    // is destroyed.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(child); }));
    // Exactly one WM_CLOSE is expected, so a repeated notice of the parent's end fails too.
    EXPECT_EQ(Painter::closes, 1);
}

} // namespace
