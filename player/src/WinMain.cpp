// saver_player's entry: one application object on the stack, created, run
// and torn down.
#include "AerolumeAircraftApp.h"

#include <Engine/CrashHandler.h>
#include <Engine/DesktopRendering.h>
#include <Engine/EffectManager.h>
#include <Engine/GoogleAnalytics4.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/SoundServices.h>

#include <windows.h>

#include <string>

// Registers the engine's services, then builds the application from the command line and runs it.
// Registration comes first, so the constructor can already use the services; RunApplication's
// result becomes the exit code.
extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int)
{
    RegisterSceneServices(GetSceneGraphServices());
    RegisterSoundServices(GetSoundSubsystemServices());
    RegisterEffectServices(GetEffectManagerServices());
    RegisterCrashHandlerServices(GetCrashHandlerServices());
    RegisterDesktopServices(GetWallpaperDesktopServices());
    RegisterAnalyticsServices(GetAnalyticsSessionServices());
    // A null command line becomes an empty one, because std::string must not be built from a null
    // pointer.
    CAerolumeAircraftApp app(std::string(lpCmdLine ? lpCmdLine : ""));
    return RunApplication(app, hInstance);
}
