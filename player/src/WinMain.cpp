// saver_player's entry: one application object on the stack, created, run
// and torn down.
#include "AerolumeAircraftApp.h"

#include <windows.h>

#include <string>

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int)
{
    int exitCode = 0;
    {
        CAerolumeAircraftApp app(std::string(lpCmdLine ? lpCmdLine : ""));
        if (SUCCEEDED(app.Create(hInstance)))
            exitCode = app.Run();
        // The display clean-up: reset for the settings window, hide, let the
        // desktop redraw its wallpaper, release device and Direct3D, destroy
        // the window.
        app.Shutdown();
    }
    return exitCode;
}
