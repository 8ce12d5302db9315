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
// message-only windows). The window returned supports OpenGL: without a
// display the layer makes windows without it and, on this call, replaces the
// SDL window by one with it (same place, size, title and visibility; a new SDL
// window id). Call it again rather than keeping the pointer across calls that
// may create or destroy windows.
SDL_Window* GetSDLWindow(HWND hwnd);

// The SDL window as it is, without asking for OpenGL (message boxes, tests).
SDL_Window* PeekSdlWindow(HWND hwnd);

// The client-area size of any window of this process (child windows too);
// false for an unknown handle.
bool GetWindowClientSize(HWND hwnd, int* width, int* height);

// True when the layer runs on SDL's offscreen driver (no display: windows
// exist, input does not come).
bool IsHeadless();

} // namespace platform::user
