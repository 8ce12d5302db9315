#include "AerolumeAircraftApp.h"

#include "BumpEffectVariables.h"
#include "CameraDirector.h"
#include "CloudParticleSystem.h"
#include "CloudPositionGenerator.h"
#include "FogController.h"
#include "StencilShadows.h"

#include <Engine/UnitController.h>

#include <cmath>
#include <numbers>

float ShowBrightness(float seconds)
{
    if (seconds >= FadeInSeconds)
        return 1.0f;
    const float x = seconds > 0.0f ? seconds / FadeInSeconds : 0.0f;
    return std::sin(x * std::numbers::pi_v<float> / 2.0f);
}

int RunApplication(CScreensaverApp& app, HINSTANCE instance)
{
    // A start that failed (no usable Direct3D, no desktop window, a refused
    // single-instance handshake) ends with the failure code, not success.
    int exitCode = 1;
    if (SUCCEEDED(app.Create(instance)))
        exitCode = app.Run();
    // Reset for the settings window when asked, hide, let the desktop redraw
    // its wallpaper, release device and Direct3D, destroy the window.
    app.Shutdown();
    return exitCode;
}

CAerolumeAircraftApp::CAerolumeAircraftApp(std::string commandLine)
    : CScreensaverApp(commandLine.c_str())
{
    m_strProductName = "Aerolume Aircraft";
    m_strScreensaverTitle = m_strProductName + " 3D Screensaver";
    m_strWallpaperTitle = m_strProductName + " 3D Animated Wallpaper";
    m_strLowerCaseName = "aerolumeaircraft";
    m_strVersion = "1.2";
    // The stencil shadows need a stencil buffer.
    m_nMinStencilBits = 2;
}

CAerolumeAircraftApp::~CAerolumeAircraftApp() = default;

HRESULT CAerolumeAircraftApp::UpdateFrame()
{
    // Over the first seconds the picture comes up from the loading screen
    // along a quarter sine; the framework blends the loading screen over the
    // frame by 1 - brightness.
    const float t = float(m_AppTimer.GetTime());
    if (t < FadeInSeconds)
        m_fFadeLevel = ShowBrightness(t);
    ReservedHook33();
    return S_OK;
}

void CAerolumeAircraftApp::ReservedHook33() { }

void CAerolumeAircraftApp::DrawOverlayText() { }

void CAerolumeAircraftApp::InitScene() { }

HardwareFigures CAerolumeAircraftApp::GetHardwareFigures()
{
    HardwareFigures figures;
    figures.videoMemoryBytes = GetVideoMemorySize();
    figures.pixelShaderVersion = m_DeviceCaps.PixelShaderVersion;
    figures.vendorId
        = m_Adapters[m_dwCurrentAdapter < m_dwNumAdapters ? m_dwCurrentAdapter : 0].d3dAdapterIdentifier.VendorId;
    return figures;
}

void CAerolumeAircraftApp::SetDefaultSettings()
{
    CScreensaverApp::SetDefaultSettings();
    const HardwareDefaults d = ChooseHardwareDefaults(GetHardwareFigures());
    m_Settings.GetValue("GraphicsQuality") = d.GraphicsQuality;
    m_Settings.GetValue("UseDesktopRes") = d.UseDesktopRes;
    m_Settings.GetValue("ModeWidth") = d.ModeWidth;
    m_Settings.GetValue("ModeHeight") = d.ModeHeight;
    m_Settings.GetValue("ModeFormat") = d.ModeFormat;
    m_Settings.GetValue("MusicVolumePercentage") = d.MusicVolumePercentage;
    m_Settings.GetValue("SoundsVolumePercentage") = d.SoundsVolumePercentage;
}

void CAerolumeAircraftApp::ReservedHook56() { }

void CAerolumeAircraftApp::UpdateScene() { }

void CAerolumeAircraftApp::OnValueChanged(const std::string&, float) { }

void CAerolumeAircraftApp::ShowSceneLabels(Scene*) { }

void CAerolumeAircraftApp::HideSceneLabels(Scene*) { }
