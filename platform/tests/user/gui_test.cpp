// A real window on an X server (Xvfb): keys typed and mouse clicks made with
// xdotool arrive as Windows messages. Needs DISPLAY (the gui test command
// starts Xvfb) and SDL_VIDEO_X11_XINPUT2=0 so XTest clicks reach SDL.
#include "recorder.h"
#include "user/sdl_bridge.h"

#include <dwmapi.h>
#include <gtest/gtest.h>

// After GoogleTest: the X11 headers behind SDL_syswm.h define None and Bool.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace usertest;

namespace {

class GuiTest : public ::testing::Test {
protected:
    Recorder rec;
    HWND hwnd = nullptr;
    unsigned long xid = 0;

    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        CurrentRecorder() = &rec;
        hwnd = CreateWindowExA(0, RecordingClass(), "Aerolume GUI test", WS_POPUP | WS_VISIBLE, 40, 30, 320, 240,
            nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        ASSERT_FALSE(platform::user::IsHeadless());
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(platform::user::PeekSdlWindow(hwnd), &info));
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        xid = static_cast<unsigned long>(info.info.x11.window);
        PumpFor(300);
        Run("xdotool windowfocus --sync " + std::to_string(xid));
        PumpFor(200);
        rec.Clear();
    }
    void TearDown() override
    {
        if (hwnd && IsWindow(hwnd))
            DestroyWindow(hwnd);
        Drain();
        CurrentRecorder() = nullptr;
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
