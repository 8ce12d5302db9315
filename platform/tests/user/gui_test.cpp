// A real window on an X server (Xvfb): keys typed and mouse clicks made with
// xdotool arrive as Windows messages. Needs DISPLAY (the gui test command
// starts Xvfb) and SDL_VIDEO_X11_XINPUT2=0 so XTest clicks reach SDL.
#include "x_window_test.h"

#include <dwmapi.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace usertest;

namespace {

// Typed into and clicked on with xdotool, the window having the focus.
class GuiTest : public XWindowTest {
protected:
    void SetUp() override
    {
        XWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        PumpFor(300);
        Run("xdotool windowfocus --sync " + std::to_string(xid));
        PumpFor(200);
        rec.Clear();
    }
    static void Run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
    void PumpFor(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    template <class Pred> bool PumpUntil(Pred pred, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred() && std::chrono::steady_clock::now() < end) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
};

TEST_F(GuiTest, TypedKeysArriveWithTheirVirtualKeyCodes)
{
    Run("xdotool key --delay 30 a Escape F5 Return shift+b");
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& s : rec.Only(WM_KEYUP))
            if (s.wParam == 'B')
                return true;
        return false;
    }));
    std::vector<WPARAM> downs;
    for (auto& s : rec.Only(WM_KEYDOWN))
        downs.push_back(s.wParam);
    EXPECT_EQ(downs, (std::vector<WPARAM> { 'A', VK_ESCAPE, VK_F5, VK_RETURN, VK_SHIFT, 'B' }));
    auto first = rec.Only(WM_KEYDOWN).front();
    EXPECT_EQ((static_cast<DWORD>(first.lParam) >> 16) & 0xFF, 0x1Eu); // scan code of A
    std::string chars;
    for (auto& s : rec.Only(WM_CHAR))
        chars += static_cast<char>(s.wParam);
    EXPECT_EQ(chars, std::string("a\x1b\rB"));
}

TEST_F(GuiTest, ClicksArriveWithClientCoordinates)
{
    Run("xdotool mousemove --sync 140 130");
    Run("xdotool click 1");
    Run("xdotool click 3");
    ASSERT_TRUE(PumpUntil([&] { return rec.Has(WM_RBUTTONUP); }));
    auto downs = rec.Only(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].lParam, MAKELPARAM(100, 100));
    EXPECT_TRUE(rec.Has(WM_LBUTTONUP));
    EXPECT_TRUE(rec.Has(WM_RBUTTONDOWN));
    EXPECT_TRUE(rec.Has(WM_MOUSEMOVE));
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 140);
    EXPECT_EQ(p.y, 130);
}

TEST_F(GuiTest, RealDisplayAndNoCompositor)
{
    SDL_Rect b;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &b), 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), b.w);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), b.h);
    DEVMODEA dm {};
    dm.dmSize = sizeof(dm);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_EQ(dm.dmPelsWidth, static_cast<DWORD>(b.w));
    BOOL composited = TRUE;
    EXPECT_EQ(DwmIsCompositionEnabled(&composited), S_OK);
    EXPECT_FALSE(composited); // Xvfb runs no compositing manager
}

} // namespace

// Popup menus are GTK menus at the pointer: keys move through the enabled
// items and Return chooses, Escape dismisses.
// A child window has no X window of its own: what is drawn on its DC goes
// into its top-level window's X window at the child's place, which the
// screen's DC (the root window) then shows at the child's screen position.
TEST_F(GuiTest, BitBltIntoAChildWindowLandsAtItsPlaceOnTheScreen)
{
    HWND child = CreateWindowExA(
        0, RecordingClass(), "", WS_CHILD | WS_VISIBLE, 30, 20, 50, 40, hwnd, nullptr, nullptr, nullptr);
    ASSERT_TRUE(child);
    PumpFor(100);
    const COLORREF body = RGB(0x11, 0x22, 0x33), corner = RGB(0xC0, 0x80, 0x40);
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP picture = CreateBitmap(50, 40, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(memory, picture);
    HBRUSH bodyBrush = CreateSolidBrush(body), cornerBrush = CreateSolidBrush(corner);
    const RECT all { 0, 0, 50, 40 }, topLeft { 0, 0, 5, 5 };
    FillRect(memory, &all, bodyBrush);
    FillRect(memory, &topLeft, cornerBrush);
    HDC childDc = GetDC(child);
    ASSERT_TRUE(BitBlt(childDc, 0, 0, 50, 40, memory, 0, 0, SRCCOPY));
    ReleaseDC(child, childDc);

    // Read back 60 x 50 around the child's client area through the screen.
    POINT origin {};
    ClientToScreen(child, &origin);
    HDC screen = GetDC(nullptr);
    HDC back = CreateCompatibleDC(screen);
    HBITMAP readBitmap = CreateCompatibleBitmap(screen, 60, 50);
    HGDIOBJ oldRead = SelectObject(back, readBitmap);
    ASSERT_TRUE(BitBlt(back, 0, 0, 60, 50, screen, origin.x - 5, origin.y - 5, SRCCOPY));
    SelectObject(back, oldRead);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 60;
    info.bmiHeader.biHeight = -50;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(60 * 50);
    ASSERT_EQ(GetDIBits(back, readBitmap, 0, 50, pixels.data(), &info, DIB_RGB_COLORS), 50);
    auto at = [&](int x, int y) { return pixels[size_t(y) * 60 + size_t(x)] & 0xFFFFFF; };
    EXPECT_EQ(at(5, 5), 0xC08040u) << "the child's top left corner";
    EXPECT_EQ(at(9, 9), 0xC08040u);
    EXPECT_EQ(at(10, 10), 0x112233u);
    EXPECT_EQ(at(54, 44), 0x112233u) << "the child's bottom right corner";

    DeleteObject(readBitmap);
    DeleteDC(back);
    ReleaseDC(nullptr, screen);
    SelectObject(memory, old);
    DeleteObject(picture);
    DeleteObject(bodyBrush);
    DeleteObject(cornerBrush);
    DeleteDC(memory);
    DestroyWindow(child);
}

TEST_F(GuiTest, PopupMenuIsAGtkMenu)
{
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 101, "&First");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | MF_GRAYED, 102, "Grayed");
    AppendMenuA(menu, MF_STRING | MF_CHECKED, 103, "Third");
    Run("xdotool mousemove 100 100");
    struct Case {
        const char* keys;
        UINT chosen;
    };
    for (const Case& c : { Case { "Down Down Return", 103u }, Case { "Down Return", 101u }, Case { "Escape", 0u } }) {
        std::thread typist([&c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            std::system((std::string("xdotool key --delay 150 ") + c.keys).c_str());
        });
        const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, hwnd, nullptr));
        typist.join();
        EXPECT_EQ(chosen, c.chosen) << c.keys;
    }
    DestroyMenu(menu);
}
