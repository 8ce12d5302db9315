// The OpenGL window the Direct3D layer asks for: headless windows get OpenGL
// support on request, keeping their place, size, title and visibility.
#include "recorder.h"
#include "user/sdl_bridge.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

using namespace usertest;

namespace {

TEST(GlWindowTest, GetSDLWindowGivesAnOpenGLWindowInPlace)
{
    Recorder rec;
    CurrentRecorder() = &rec;
    HWND h = CreateWindowExA(WS_EX_TOPMOST, RecordingClass(), "Device window", WS_POPUP | WS_VISIBLE, 20, 30, 320, 200,
        nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    SDL_Window* gl = platform::user::GetSDLWindow(h);
    ASSERT_NE(gl, nullptr);
    const Uint32 flags = SDL_GetWindowFlags(gl);
    EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
    int w = 0, hh = 0;
    SDL_GetWindowSize(gl, &w, &hh);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(hh, 200);
    EXPECT_STREQ(SDL_GetWindowTitle(gl), "Device window");
    EXPECT_EQ(platform::user::GetSDLWindow(h), gl); // made once
    EXPECT_EQ(platform::user::PeekSdlWindow(h), gl);

    SDL_GLContext ctx = SDL_GL_CreateContext(gl);
    ASSERT_NE(ctx, nullptr) << SDL_GetError();
    SDL_GL_DeleteContext(ctx);

    // Events of the new SDL window reach the same HWND.
    SDL_Event e {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.windowID = SDL_GetWindowID(gl);
    e.window.data1 = 400;
    e.window.data2 = 300;
    SDL_PushEvent(&e);
    rec.Clear();
    Drain();
    auto sizes = rec.Only(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().lParam, MAKELPARAM(400, 300));
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

} // namespace
