#include "AerolumeAircraftApp.h"

#include "AirplaneRoundControlledCamera.h"
#include "BumpEffectVariables.h"
#include "CameraDirector.h"
#include "CameraSelector.h"
#include "CloudParticleSystem.h"
#include "CloudPositionGenerator.h"
#include "FogController.h"
#include "ShowLoadingProgress.h"
#include "StaticControlledCamera.h"
#include "StencilShadows.h"

#include <Engine/Camera.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/DirectInputMouse.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/MusicPlayer.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/UnitController.h>

#include <d3dx9tex.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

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

ShowQuality DecideShowQuality(int graphicsQuality, int pixelShaderVersion)
{
    ShowQuality q;
    const bool shaders = pixelShaderVersion >= 20;
    q.highQualityTextures = graphicsQuality >= 2;
    q.clouds = graphicsQuality == 4;
    q.bump = graphicsQuality >= 2 && shaders;
    q.water = graphicsQuality >= 2 && shaders;
    q.shadows = graphicsQuality >= 3 && shaders;
    return q;
}

int PixelShaderNumber(DWORD d3dVersion)
{
    return int((d3dVersion >> 8) & 0xFF) * 10 + int(d3dVersion & 0xFF);
}

BYTE AmbientChannel(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f || std::isnan(value))
        return 0;
    return BYTE(int(value * 255.0f + 0.5f));
}

BYTE ClearColourChannel(float value)
{
    const float scaled = std::trunc(value * 255.0f);
    // Out of the int range (or not a number) there is no low byte to keep.
    if (!(std::fabs(scaled) < 2147483648.0f))
        return 0;
    return BYTE(unsigned(int(scaled)) & 0xFFu);
}

TuningDispatch DispatchOfTuningPath(const std::string& path)
{
    static const struct {
        const char* prefix;
        TuningDispatch part;
    } table[] = {
        { "Debug", TuningDispatch::Debug },
        { "Airplanes", TuningDispatch::Airplanes },
        { "ObjectNoise", TuningDispatch::ObjectNoise },
        { "CameraSelector", TuningDispatch::CameraSelector },
        { "Sounds.", TuningDispatch::Sounds },
        { "Units", TuningDispatch::Units },
    };
    for (const auto& entry : table)
        if (path.size() >= std::strlen(entry.prefix) && path.compare(0, std::strlen(entry.prefix), entry.prefix) == 0)
            return entry.part;
    return TuningDispatch::None;
}

CAerolumeAircraftApp::CAerolumeAircraftApp(std::string commandLine)
    : CScreensaverApp(commandLine.c_str())
    , m_pSceneLoadingProgress(std::make_unique<ShowLoadingProgress>(this))
    , m_pCameraDirector(std::make_unique<CameraSelector>())
    , m_pFogController(std::make_unique<FogController>())
    , m_pClouds(std::make_unique<CCloudParticleSystem>())
    , m_pCloudPosGenerator(std::make_unique<CCloudAirplanePosGenerator>())
{
    m_strProductName = "Aerolume Aircraft";
    m_strScreensaverTitle = m_strProductName + " 3D Screensaver";
    m_strWallpaperTitle = m_strProductName + " 3D Animated Wallpaper";
    m_strLowerCaseName = "aerolumeaircraft";
    m_strVersion = "1.2";
    // The stencil shadows need a stencil buffer.
    m_nMinStencilBits = 2;
}

CAerolumeAircraftApp::~CAerolumeAircraftApp()
{
    // The units run on the airplanes scene: they go before it.
    m_pUnitController.reset();
    m_BumpVariables.clear();
    ReleaseRenderResources();
    if (m_pParticleTexture)
        m_pParticleTexture->Release();
    m_pParticleTexture = nullptr;
    m_pClouds.reset();
    m_pCloudPosGenerator.reset();
    m_pFogController.reset();
    m_ShadowCasters.clear();
    m_ShadowDepthObjects.clear();
    // The landscape scene owns the light list the other two share; the
    // framework deletes it with the device objects, so it normally goes
    // first. Without a device clean-up (a start that failed half-way) the
    // show's scenes are released here, the sharing ones first.
    delete m_pAirshipScene;
    m_pAirshipScene = nullptr;
    delete m_pAirplanesScene;
    m_pAirplanesScene = nullptr;
    delete m_pMainScene;
    m_pMainScene = nullptr;
    for (IDirect3DTexture9*& texture : m_pHintTextures) {
        if (texture)
            texture->Release();
        texture = nullptr;
    }
    if (m_pEnvironmentTexture)
        m_pEnvironmentTexture->Release();
    m_pEnvironmentTexture = nullptr;
    m_pCameraDirector.reset();
    // The mouse reader and its DirectInput device end with the show.
    DirectInputMouse::SetInstance(nullptr);
}

HRESULT CAerolumeAircraftApp::UpdateFrame()
{
    // Every camera of the airplanes scene follows the picture's shape.
    // A plain walk of the scene's objects: a name pattern run over every name
    // each frame cost a pack of long names several times the walk itself.
    // The walk is made again only when the shape changed or the scene gained
    // objects since the last one: a pack of 32,768 cameras spent most of a
    // frame recomputing projections that had not changed.
    if (m_pAirplanesScene) {
        const size_t objects = m_pAirplanesScene->GetObjects().size();
        if (!m_bAirplaneCamerasShaped || m_fAirplaneCamerasAspect != m_fAspectRatio
            || m_nAirplaneCamerasObjects != objects) {
            for (const auto& [name, object] : m_pAirplanesScene->GetObjects())
                if (object && object->GetType() == OBJECT_TYPE_CAMERA)
                    static_cast<Camera*>(object)->SetAspectRatio(m_fAspectRatio);
            m_bAirplaneCamerasShaped = true;
            m_fAirplaneCamerasAspect = m_fAspectRatio;
            m_nAirplaneCamerasObjects = objects;
        }
    }
    StaticControlledCamera::Instance()->SetAspectRatio(m_fAspectRatio);
    AirplaneRoundControlledCamera::Instance()->SetAspectRatio(m_fAspectRatio);

    try {
        // Over the first seconds the picture comes up from the loading
        // screen along a quarter sine, the sounds linearly and the music
        // along the same sine; the music starts silent on the first frame.
        const float t = float(m_AppTimer.GetTime());
        if (t < FadeInSeconds) {
            const float x = t > 0.0f ? t / FadeInSeconds : 0.0f;
            const float brightness = ShowBrightness(t);
            m_fFadeLevel = brightness;
            if (m_bSoundReady)
                ApplySoundsVolume(float(int(x * 100.0f)), false);
            if (m_bMusicReady && m_pMusicPlayer) {
                const int volume = int(float(GetIntSetting("MusicVolumePercentage")) * brightness);
                m_pMusicPlayer->SetVolume(unsigned(volume > 0 ? volume : 0));
                if (m_bMusicNotStarted) {
                    // The built-in track loops; a play list goes on by itself.
                    StartMusic(GetIntSetting("UsePlaylist") == 0);
                    m_bMusicNotStarted = false;
                }
            }
        } else
            ApplySoundsVolume(100.0f, false);
        ReservedHook33();
        if (m_pMusicPlayer)
            m_pMusicPlayer->Update();
    } catch (...) {
        m_bSoundReady = false;
        m_bMusicReady = false;
        LogMessage(&g_Log, "EXCEPTION: Update sounds failed\n");
    }
    return S_OK;
}

void CAerolumeAircraftApp::StartMusic(bool loop)
{
    m_pMusicPlayer->SetVolume(0);
    m_pMusicPlayer->PlayCurrentTrack(loop, false);
}

void CAerolumeAircraftApp::ReservedHook33() { }

void CAerolumeAircraftApp::DrawOverlayText()
{
    DrawControlHints(255, false, 0);
}

void CAerolumeAircraftApp::InitScene()
{
    InitControlHintSprites();
    LoadShowScenes();

    if (m_bBump || m_bWater)
        LoadEnvironmentTexture();

    if (m_bShadows) {
        LogMessage(&g_Log, "Init shadow object lists.\n");
        InitShadowObjectLists();
        LogMessage(&g_Log, "Init stencil shadows.\n");
        InitStencilShadows();
    }

    LogMessage(&g_Log, "Init noise\n");
    InitAirplaneNoise();
    LogMessage(&g_Log, "Init airplanes\n");
    InitAirplanes();
    LogMessage(&g_Log, "Init cameras\n");
    InitCameras();
    LogMessage(&g_Log, "Init sounds\n");
    InitSounds();

    if (m_pFogController)
        m_pFogController->Init(&m_TuningControl, "Fog.Controller");
    if (m_bClouds)
        InitClouds();
    InitSkybox();
    InitUnits();

    if (m_bBump)
        InitAircraftMaterials();
    else {
        for (Scene* scene : { m_pMainScene, m_pAirplanesScene, m_pAirshipScene })
            if (scene)
                scene->ForEachObjectMatching(".*", [](Object* object) { DisableBumpMaps(object); });
    }

    if (m_bWater) {
        LogMessage(&g_Log, "Init water.\n");
        InitRiver();
    }

    PrepareShowObjects();
    UpdateCamera();
    WarmUpShowDrawing();
}

void CAerolumeAircraftApp::LoadShowScenes()
{
    // Textures of the packs load at full size from quality 2 on.
    m_bHighQualityTextures = GetIntSetting("GraphicsQuality") >= 2 ? 1 : 0;

    m_pMainScene = new Scene(m_pd3dDevice);
    m_pAirplanesScene = new Scene(m_pd3dDevice);
    m_pAirshipScene = new Scene(m_pd3dDevice);
    // The landscape's light "Omni01" lights all three.
    m_pAirshipScene->ShareLightList(m_pMainScene->GetLightSlotManager());
    m_pAirplanesScene->ShareLightList(m_pMainScene->GetLightSlotManager());

    LogMessage(&g_Log, "Loading scene...\n");
    // Each scene parses its own pack once here for the count; its Load
    // takes the parsed pack from there.
    unsigned total = m_pMainScene->LoadScenePack("aerolumeairplane.SSS");
    total += m_pAirshipScene->LoadScenePack("all_airship.SSS");
    total += m_pAirplanesScene->LoadScenePack("SC_flight.SSS");
    if (GetIntSetting("DisableSound") == 0)
        total += 145; // the engine-sound loads
    m_nLoadingTotal = total;

    m_pMainScene->Load("aerolumeairplane.SSS", m_pSceneLoadingProgress.get());
    m_pMainScene->GetRoot()->Update();
    m_pMainScene->BuildOctree();

    m_pAirplanesScene->Load("SC_flight.SSS", m_pSceneLoadingProgress.get());
    m_pAirplanesScene->GetRoot()->Update();

    m_pAirshipScene->Load("all_airship.SSS", m_pSceneLoadingProgress.get());
    m_pAirshipScene->GetRoot()->Update();

    m_nGraphicsQuality = GetIntSetting("GraphicsQuality");
    const ShowQuality quality
        = DecideShowQuality(m_nGraphicsQuality, PixelShaderNumber(m_DeviceCaps.PixelShaderVersion));
    m_bShadows = quality.shadows;
    m_bClouds = quality.clouds;
    m_bWater = quality.water;
    m_bBump = quality.bump;
}

void CAerolumeAircraftApp::LoadEnvironmentTexture()
{
    std::vector<uint8_t> bytes;
    if (!Storage::ReadStorageFile(GetMainStorage(), "Environment.dds", Storage::kMaxImageFileBytes, "image", bytes)
        || bytes.empty())
        return;
    D3DXIMAGE_INFO picture {};
    if (FAILED(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &picture)))
        return;
    // Six faces: half the side of a loose picture.
    UINT side = 0, unused = 0;
    LoosePictureSize(picture.Width, picture.Width, kMaxLoosePictureSide / 2, "Environment.dds", &side, &unused);
    IDirect3DCubeTexture9* texture = nullptr;
    if (SUCCEEDED(
            D3DXCreateCubeTextureFromFileInMemoryEx(m_pd3dDevice, bytes.data(), UINT(bytes.size()), side, D3DX_DEFAULT,
                0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture))
        && texture) {
        CDeviceStateManager::GetInstance()->AddLoadedTextureMemory(GetCubeTextureMemorySize(texture));
        m_pEnvironmentTexture = texture;
    }
}

void CAerolumeAircraftApp::PrepareShowObjects()
{
    // Airplanes and airship are lit by the global ambient colour that the
    // frame update sets.
    for (Scene* scene : { m_pAirplanesScene, m_pAirshipScene }) {
        if (!scene)
            continue;
        for (const auto& [name, object] : scene->GetObjects())
            if (object->GetType() == OBJECT_TYPE_GEOMETRY)
                static_cast<GeomObject*>(object)->ClearAmbientOverride();
    }
    if (!m_pAirplanesScene)
        return;
    for (const auto& [name, object] : m_pAirplanesScene->GetObjects())
        if (object->GetType() == OBJECT_TYPE_GEOMETRY && name.find("_hide") != std::string::npos)
            static_cast<GeomObject*>(object)->SetVisible(false, true);
}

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

// The framework's resource clean-up, before it deletes the landscape scene:
// the sky, the water's bump map and the shadow volumes go with the device.
void CAerolumeAircraftApp::ReservedHook56()
{
    ReleaseRenderResources();
}

Camera* CAerolumeAircraftApp::ChooseSceneCamera()
{
    if (Camera* camera = UpdateCamera())
        return camera;
    return m_pMainScene ? m_pMainScene->GetCamera() : nullptr;
}

void CAerolumeAircraftApp::BeginShowFrame()
{
    CDebugInfo::GetInstance()->Clear();
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF9999FF, 1.0f, 0);

    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const float bias = *m_TuningControl.GetValuePointer("MipMapLODBias");
    DWORD biasBits = 0;
    std::memcpy(&biasBits, &bias, sizeof biasBits);
    states->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
    states->SetSamplerState(1, D3DSAMP_MIPMAPLODBIAS, biasBits);

    const BYTE b = AmbientChannel(*m_TuningControl.GetValuePointer("Ambient.b"));
    const BYTE g = AmbientChannel(*m_TuningControl.GetValuePointer("Ambient.g"));
    const BYTE r = AmbientChannel(*m_TuningControl.GetValuePointer("Ambient.r"));
    states->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, r, g, b));

    // The next frame's clear colour.
    const BYTE clearR = ClearColourChannel(*m_TuningControl.GetValuePointer("Fog.Underwater.ColorR"));
    const BYTE clearG = ClearColourChannel(*m_TuningControl.GetValuePointer("Fog.Underwater.ColorG"));
    const BYTE clearB = ClearColourChannel(*m_TuningControl.GetValuePointer("Fog.Underwater.ColorB"));
    m_dwClearColor = D3DCOLOR_ARGB(255, clearR, clearG, clearB);
}

void CAerolumeAircraftApp::UpdateScene()
{
    m_FrameProfile.BeginFrame(m_pd3dDevice);
    BeginShowFrame();

    if (m_bUnitsEnabled && m_pUnitController && m_pUnitController->IsInitialized())
        m_pUnitController->Update();

    m_AirplaneManager.Update(m_pMainScene);
    if (m_bFirstUpdate) {
        for (Scene* scene : { m_pAirplanesScene, m_pAirshipScene })
            if (scene)
                scene->GetRoot()->Update();
        m_bFirstUpdate = false;
    }
    UpdateControlRods();

    // The rods' walk left the airplanes scene current: the camera choice
    // needs no walk of its own.
    if (m_pCameraDirector)
        m_pCameraDirector->SetAirplanesSceneCurrent(m_pAirplanesScene != nullptr);
    Camera* camera = ChooseSceneCamera();
    if (m_pCameraDirector)
        m_pCameraDirector->SetAirplanesSceneCurrent(false);

    UpdateFogColor();
    ApplyFog("Fog.");
    m_FrameProfile.EndPart(CShowFrameProfile::Update);
    RenderSkybox();
    m_FrameProfile.EndPart(CShowFrameProfile::Sky);
    UpdateRiverWater("RiverWater");

    const float landscapeNear = *m_TuningControl.RegisterValue("Camera.LandscapeScene.NearPlane", 50.0f);
    const float landscapeFar = *m_TuningControl.RegisterValue("Camera.LandscapeScene.FarPlane", 50000.0f);
    if (camera) {
        camera->SetNearPlane(landscapeNear);
        camera->SetFarPlane(landscapeFar);
    }
    if (m_pMainScene)
        m_pMainScene->Render();
    m_FrameProfile.EndPart(CShowFrameProfile::Landscape);
    if (m_pAirshipScene)
        m_pAirshipScene->Render();
    m_FrameProfile.EndPart(CShowFrameProfile::Airship);

    if (m_bClouds && !m_bCloudsWarmedUp) {
        WarmUpClouds();
        m_bCloudsWarmedUp = true;
        m_FrameProfile.EndPart(CShowFrameProfile::Clouds);
    }

    const float airplanesNear = *m_TuningControl.RegisterValue("Camera.AirplanesScene.NearPlane", 0.1f);
    const float airplanesFar = *m_TuningControl.RegisterValue("Camera.AirplanesScene.FarPlane", 7000.0f);
    if (camera) {
        camera->SetNearPlane(airplanesNear);
        camera->SetFarPlane(airplanesFar);
        camera->Apply(m_pd3dDevice);
    }

    // The airplanes go over the finished landscape against a fresh depth
    // buffer.
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    if (m_bShadows) {
        RenderStencilShadows();
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    }
    m_FrameProfile.EndPart(CShowFrameProfile::Shadows);

    // Clouds behind the airplanes unless the camera is in front of the
    // filmed airplane's propeller plane.
    bool inside = true;
    if (MainAirplane* filmed = GetFilmedAirplane())
        inside = IsCameraInFrontOfScrewPlane(filmed, camera, m_pAirplanesScene);
    // Drawn before the airplanes the clouds meet a cleared depth buffer.
    if (m_pClouds)
        m_pClouds->renderer.SetDepthInUse(inside);
    if (m_bClouds && !inside) {
        UpdateClouds();
        m_FrameProfile.EndPart(CShowFrameProfile::Clouds);
    }
    CDeviceStateManager::GetInstance()->SetRenderState(D3DRS_FOGENABLE, FALSE);
    if (m_pAirplanesScene)
        m_pAirplanesScene->Render();
    m_FrameProfile.EndPart(CShowFrameProfile::Aircraft);
    if (m_bClouds && inside) {
        // The depth buffer holds the airplanes alone: large particles clear
        // of them may still be drawn at half size.
        if (m_pClouds && m_pAirplanesScene) {
            m_CloudDepthBoxes.clear();
            if (CollectDepthBoxes(*m_pAirplanesScene, m_CloudDepthBoxes))
                m_pClouds->renderer.SetDepthInUse(m_CloudDepthBoxes);
        }
        UpdateClouds();
        m_FrameProfile.EndPart(CShowFrameProfile::Clouds);
    }

    const int banner = GetHelpAlpha();
    if (banner != 0)
        DrawControlHints(banner, true, -380);
    m_FrameProfile.EndPart(CShowFrameProfile::Hints);
}

void CAerolumeAircraftApp::OnValueChanged(const std::string& path, float)
{
    switch (DispatchOfTuningPath(path)) {
    case TuningDispatch::Debug: {
        const bool show = *m_TuningControl.GetValuePointer("Debug.DrawLabels") > 0.0f;
        for (Scene* scene : { m_pMainScene, m_pAirplanesScene, m_pAirshipScene }) {
            if (show)
                ShowSceneLabels(scene);
            else
                HideSceneLabels(scene);
        }
        break;
    }
    case TuningDispatch::Airplanes:
        ApplyAirplaneSettings();
        break;
    case TuningDispatch::ObjectNoise:
        ApplyObjectNoiseSettings();
        break;
    case TuningDispatch::CameraSelector:
        ApplyCameraSelectorSettings();
        break;
    case TuningDispatch::Sounds:
        ApplyEngineSoundSettings();
        break;
    case TuningDispatch::Units:
        ApplyUnitsSettings(path);
        break;
    case TuningDispatch::None:
        break;
    }
}

namespace {

// The label bits of a geometry object's debug drawing.
constexpr int LabelDebugBits = 1 | 8;

void ForEachGeomObject(Scene* scene, void (*apply)(GeomObject*))
{
    if (!scene)
        return;
    for (const auto& [name, object] : scene->GetObjects())
        if (object->GetType() == OBJECT_TYPE_GEOMETRY)
            apply(static_cast<GeomObject*>(object));
}

} // namespace

void CAerolumeAircraftApp::ShowSceneLabels(Scene* scene)
{
    ForEachGeomObject(scene, [](GeomObject* object) { object->SetDebugFlags(LabelDebugBits); });
}

void CAerolumeAircraftApp::HideSceneLabels(Scene* scene)
{
    ForEachGeomObject(scene, [](GeomObject* object) { object->ClearDebugFlags(LabelDebugBits); });
}
