// The product's application: the screen saver with the aircraft show. The
// show's pieces hang off this class; the hooks below are where the framework
// reaches them.
#pragma once

#include "HardwareDefaults.h"

#include <Engine/ScreensaverApp.h>

#include <string>

class Scene;

// The show fades in from the loading screen over its first seconds.
constexpr float FadeInSeconds = 3.0f;
// Picture brightness at a time of the show: a quarter sine from 0 to 1.
float ShowBrightness(float seconds);

// The program's run of an application object: Create, Run when that
// succeeded, then the display clean-up (also after a failed Create). Returns
// the exit code: Run's result, 0 when Create failed.
int RunApplication(CScreensaverApp& app, HINSTANCE instance);

class CAerolumeAircraftApp : public CScreensaverApp {
public:
    explicit CAerolumeAircraftApp(std::string commandLine);
    ~CAerolumeAircraftApp() override;

    // Hooks of the screensaver application.
    HRESULT UpdateFrame() override;
    void ReservedHook33() override;
    void DrawOverlayText() override;
    void InitScene() override;
    void InitSounds() override;
    void SetDefaultSettings() override;
    void ReservedHook56() override;
    void UpdateScene() override;

    // Tuning changes.
    void OnValueChanged(const std::string& path, float value) override;

    // The figures the hardware-dependent defaults are chosen from, as the
    // framework knows them when the settings are read.
    HardwareFigures GetHardwareFigures();

    // Idle time of the cockpit view and its full value.
    float m_fCockpitIdleTime = 60.0f;
    float m_fCockpitIdleTimeFull = 60.0f;

    // Scenes besides the landscape (the framework's main scene); created once
    // by the scene set-up and kept for the whole run.
    Scene* m_pAirplanesScene = nullptr;
    Scene* m_pAirshipScene = nullptr;

    // Quality switches, all on until the scene set-up decides.
    BYTE m_bShadows = 1;
    BYTE m_bClouds = 1;
    BYTE m_bWater = 1;
    BYTE m_bBump = 1;
    int m_nGraphicsQuality = 0;

    bool m_bCloudsWarmedUp = false;

    int m_nSkyboxLevel = 0;
    Scene* m_pSkyboxScene = nullptr;

    BYTE m_bUnitsEnabled = 1;
};
