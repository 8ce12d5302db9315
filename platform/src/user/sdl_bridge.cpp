// Placeholder until the window layer lands: no HWND has an SDL window yet.
#include "user/sdl_bridge.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace platform::user {

bool EnsureVideo()
{
    static bool ok = [] {
        const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        if (!hasDisplay && !std::getenv("SDL_VIDEODRIVER"))
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }();
    return ok;
}

SDL_Window* GetSDLWindow(HWND) { return nullptr; }

} // namespace platform::user
