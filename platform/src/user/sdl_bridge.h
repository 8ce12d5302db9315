// What the other platform areas (Direct3D on OpenGL, dialogs) need of the
// window layer: the SDL window behind an HWND, and SDL's video subsystem.
#pragma once

#include <windows.h>

struct SDL_Window;

namespace platform::user {

// Initialises SDL's video subsystem once (reference counted by SDL). Uses the
// offscreen driver when no display is available. False when SDL fails.
bool EnsureVideo();

// The SDL window that backs a top-level window, or nullptr when the handle is
// not a window of this process or has no SDL window of its own (child and
// message-only windows). Top-level SDL windows are created with OpenGL
// support when the driver offers it.
SDL_Window* GetSDLWindow(HWND hwnd);

// The client-area size of any window of this process (child windows too);
// false for an unknown handle.
bool GetWindowClientSize(HWND hwnd, int* width, int* height);

// True when the layer runs on SDL's offscreen driver (no display: windows
// exist, input does not come).
bool IsHeadless();

} // namespace platform::user
