// A shown window of the recording class on a real X server (Xvfb), and its X
// window. Needs DISPLAY (the gui test command starts Xvfb).
#pragma once

#include "recorder.h"
#include "user/sdl_bridge.h"

#include <gtest/gtest.h>

// After GoogleTest: the X11 headers behind SDL_syswm.h define None and Bool.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cstdlib>

namespace usertest {

class XWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        CurrentRecorder() = &rec;
        hwnd = CreateWindowExA(0, RecordingClass(), "Aerolume X window test", WS_POPUP | WS_VISIBLE, 40, 30, 320, 240,
            nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        ASSERT_FALSE(platform::user::IsHeadless());
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(platform::user::PeekSdlWindow(hwnd), &info));
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        xid = static_cast<unsigned long>(info.info.x11.window);
    }
    void TearDown() override
    {
        if (hwnd && IsWindow(hwnd))
            DestroyWindow(hwnd);
        Drain();
        CurrentRecorder() = nullptr;
    }

    Recorder rec;
    HWND hwnd = nullptr;
    unsigned long xid = 0;
};

} // namespace usertest
