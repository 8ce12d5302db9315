// The product's application: the screen saver with the aircraft show. The
// show's pieces hang off this class; the hooks below are where the framework
// reaches them. Each block of members belongs to one part of the show and is
// implemented in that part's own source file.
#pragma once

#include "AirplaneManager.h"
#include "ControlRods.h"
#include "HardwareDefaults.h"
#include "ShowFrameProfile.h"

#include <Engine/ScreensaverApp.h>

#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

class AirplaneCameraDirector;
class CameraSelector;
class Camera;
class CBumpEffectVariables;
class CCloudAirplanePosGenerator;
class CCloudParticleSystem;
struct TCloudDepthBox;
class CNoiseCoord;
class CStencilShadowMask;
class FogController;
class GeomObject;
class MainAirplane;
class Material;
class Object;
class Scene;
class ShowLoadingProgress;
class UnitController;

// The show fades in from the loading screen over its first seconds.
constexpr float FadeInSeconds = 3.0f;
// Picture brightness at a time of the show: a quarter sine from 0 to 1.
float ShowBrightness(float seconds);

// The effects the show can afford, decided once by the scene set-up from the
// integer setting "GraphicsQuality" and the device's pixel-shader version as
// major * 10 + minor.
struct ShowQuality {
    bool highQualityTextures = false;
    bool shadows = false;
    bool clouds = false;
    bool water = false;
    bool bump = false;
};
ShowQuality DecideShowQuality(int graphicsQuality, int pixelShaderVersion);
// D3DCAPS9::PixelShaderVersion as major * 10 + minor (2.0 gives 20).
int PixelShaderNumber(DWORD d3dVersion);

// A channel of the global ambient colour: 0..1 clamped, then rounded.
BYTE AmbientChannel(float value);
// A channel of the clear colour: the low byte of trunc(value * 255), not
// clamped, so values above 1 or below 0 wrap.
BYTE ClearColourChannel(float value);

// The part of the show a changed tuning path belongs to: the first prefix of
// the dispatch table that the path starts with.
enum class TuningDispatch { None, Debug, Airplanes, ObjectNoise, CameraSelector, Sounds, Units };
TuningDispatch DispatchOfTuningPath(const std::string& path);

// The control hints' places on a W x H back buffer at an aspect ratio: the
// picture rectangles (before any offset) and the three text lines.
struct ControlHintsLayout {
    RECT enter;
    RECT mouse;
    bool texts = false; // the texts need 800 pixels of width
    float textX = 0.0f;
    float textY[3] = {};
    float fontScale = 1.0f;
};
RECT EnterHintRect(UINT width, UINT height, float aspectRatio);
RECT MouseHintRect(UINT width, UINT height, float aspectRatio);
// offset: in 600-unit screen coordinates; negative moves the hints up.
ControlHintsLayout LayOutControlHints(
    RECT enter, RECT mouse, UINT width, UINT height, int offset, const float fontScaleSteps[4]);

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

    // Tuning changes, dispatched by path prefix.
    void OnValueChanged(const std::string& path, float value) override;
    static void ShowSceneLabels(Scene* scene);
    static void HideSceneLabels(Scene* scene);

    // The figures the hardware-dependent defaults are chosen from, as the
    // framework knows them when the settings are read.
    HardwareFigures GetHardwareFigures();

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

    // The sky cube shared by the river and the reflective aircraft materials.
    IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;

    // Loads the three scene packs and decides the quality switches: the
    // first steps of InitScene, apart so that tests can stop there.
    void LoadShowScenes();
    // Reads "Environment.dds" into m_pEnvironmentTexture (null when missing
    // or unreadable).
    void LoadEnvironmentTexture();
    // The object walks at the end of the set-up: the airplanes and airship
    // objects lose their own ambient colour, the "_hide" objects go.
    void PrepareShowObjects();
    // Clears, device states and the clear colour at the start of each frame
    // (the first five steps of UpdateScene).
    void BeginShowFrame();
    // The camera of this frame's scenes: the camera choice, or while there
    // is none, the landscape scene's own camera.
    Camera* ChooseSceneCamera();

    // Draws the show ahead during loading (ShowWarmUp.cpp): every scene from
    // the six views of a cube around the landscape's middle, each airplane
    // and the airship, nothing updated, never presented; the scenes keep
    // their cameras. The loading screen's steps still open go out as the
    // views are drawn.
    void WarmUpShowDrawing();
    // One frame's passes from the camera with the given planes, into the
    // current viewport.
    void DrawShowFrameAhead(Camera* camera, float nearPlane, float farPlane);
    // Gives the loading screen the warm-up's steps due after `done` of
    // `views` views.
    void ReportWarmUpProgress(unsigned done, unsigned views);
    // The loading steps the warm-up has to give, and those it has given.
    unsigned m_nWarmUpSteps = 0;
    unsigned m_nWarmUpStepsReported = 0;

    // Reports the scene packs' loading steps to the loading screen (every
    // Scene::Load of the show passes it; ShowLoadingProgress.h).
    std::unique_ptr<ShowLoadingProgress> m_pSceneLoadingProgress;

    // Starts the music player's current track, silent (tests watch the loop
    // flag here).
    virtual void StartMusic(bool loop);

    // One-shot flags of the per-frame update.
    bool m_bFirstUpdate = true;
    bool m_bMusicNotStarted = true;
    // The aspect ratio the airplanes scene's cameras were last given and the
    // scene's object count then: the frame update gives it again only when
    // either changed.
    bool m_bAirplaneCamerasShaped = false;
    float m_fAirplaneCamerasAspect = 0.0f;
    size_t m_nAirplaneCamerasObjects = 0;

    // --- Airplanes: set-up, tuning, noise and engine sounds -----------------
    AirplaneManager m_AirplaneManager;
    // One noise modifier attached to a scene object and the tuning name its
    // keys are read under. The record owns the modifier (the object's
    // modifier list only points at it); several objects may share a name.
    struct NoiseObjectRecord {
        std::shared_ptr<CNoiseCoord> modifier;
        Object* object = nullptr;
        std::string name;
    };
    std::vector<NoiseObjectRecord> m_NoiseTranslations;
    std::vector<NoiseObjectRecord> m_NoiseRotations;
    void InitAirplaneNoise();
    void InitAirplanes();
    void ApplyAirplaneSettings();
    Airplane* AddFighter(const std::string& name, const std::string& objectName);
    void AddNoiseObject(Object* object, const std::string& noiseName);
    void ApplyNoiseSettings(CNoiseCoord* noise, const std::string& prefix);
    void ApplyObjectNoiseSettings();
    // Re-reads the "Sounds." values into every main airplane's two records.
    void ApplyEngineSoundSettings();
    // --- end of airplanes ----------------------------------------------------

    // --- Control rods ----------------------------------------------------------
    // Twelve rods per main airplane, filled once by InitControlRods.
    std::vector<AirplaneRodInfo> m_ControlRods;
    void InitControlRods();
    void AddControlRods(const std::string& prefix);
    void UpdateControlRods();
    // The world matrices of the frame's new local matrices, the rods aimed,
    // and the world matrices again with the rods in place.
    static void UpdateControlRods(Scene* scene, std::vector<AirplaneRodInfo>& rods);
    // --- end of control rods ---------------------------------------------------

    // --- Cameras -----------------------------------------------------------------
    // The camera selector (the director with the clock of the cuts), made on
    // first use by GetCameraSelector.
    std::unique_ptr<AirplaneCameraDirector> m_pCameraDirector;
    // Idle time of the cockpit view and its full value.
    float m_fCockpitIdleTime = 60.0f;
    float m_fCockpitIdleTimeFull = 60.0f;
    // The mouse totals when the idle countdown of the cockpit view started.
    int32_t m_CockpitIdleMouseTotals[4] = {};
    CameraSelector* GetCameraSelector();
    // The Enter key: into the cockpit view or out of it, at the next cut.
    bool ToggleCockpitView();
    void InitCameras();
    // Gives the scenes their camera for this frame and returns it.
    Camera* UpdateCamera();
    void ApplyCameraSelectorSettings();
    void AddSecondaryTrackingObject(Scene* scene, const std::string& objectName);
    // The airplane being filmed, null when the director films none.
    MainAirplane* GetFilmedAirplane();
    bool IsCameraInFrontOfScrewPlane(MainAirplane* airplane, Camera* camera, Scene* scene);
    // --- end of cameras ----------------------------------------------------------

    // --- Fog and clouds ------------------------------------------------------------
    // The fog controller exists from construction (the scene set-up binds
    // it); the cloud system and its generator are made by InitClouds. The
    // deleter keeps FogController's definition out of this header; it also
    // accepts a std::make_unique<FogController>() assignment.
    struct FogControllerDeleter {
        FogControllerDeleter() = default;
        FogControllerDeleter(const std::default_delete<FogController>&) { }
        void operator()(FogController* controller) const;
    };
    static std::unique_ptr<FogController, FogControllerDeleter> NewFogController();
    std::unique_ptr<FogController, FogControllerDeleter> m_pFogController = NewFogController();
    std::unique_ptr<CCloudParticleSystem> m_pClouds;
    std::vector<TCloudDepthBox> m_CloudDepthBoxes; // reused from frame to frame
    std::unique_ptr<CCloudAirplanePosGenerator> m_pCloudPosGenerator;
    bool m_bCloudsWarmedUp = false;
    CShowFrameProfile m_FrameProfile;
    IDirect3DTexture9* m_pParticleTexture = nullptr;
    void UpdateFogColor();
    void ApplyFog(const std::string& prefix);
    void InitClouds();
    void WarmUpClouds();
    void UpdateClouds();
    // --- end of fog and clouds -----------------------------------------------------

    // --- River, sky, aircraft materials and shadows ----------------------------------
    IDirect3DTexture9* m_pWaterBumpTexture = nullptr;
    Material* m_pRiverMaterial = nullptr;
    int m_nSkyboxLevel = 0;
    Scene* m_pSkyboxScene = nullptr;
    Object* m_pSkyboxObject = nullptr;
    std::vector<std::shared_ptr<CBumpEffectVariables>> m_BumpVariables;
    std::vector<GeomObject*> m_ShadowCasters;
    std::vector<GeomObject*> m_ShadowDepthObjects;
    std::unique_ptr<CStencilShadowMask> m_pStencilShadowMask;
    void InitRiver();
    void UpdateRiverWater(const std::string& prefix);
    void InitSkybox();
    void RenderSkybox();
    void InitAircraftMaterials();
    // Switches the bump and reflection-alpha maps off on the object's meshes.
    static void DisableBumpMaps(Object* object);
    void InitShadowObjectLists();
    void InitStencilShadows();
    void RenderStencilShadows();
    void CollectShadowDepthObjects(std::vector<GeomObject*>& list, Scene* scene);
    // Gives back what this block created (shadow volumes, skybox scene, water
    // bump texture) and the textures the propellers read while the device
    // still exists; the owners below do it at the latest when the
    // application goes.
    void ReleaseRenderResources();
    // The skybox level of a graphics quality (0: 512, 1: 1024, 2: 2048) and
    // the pack of a level.
    static int SkyboxLevelForQuality(int quality);
    static const char* SkyboxPackForLevel(int level);
    struct CSkyboxSceneDeleter {
        void operator()(Scene* scene) const;
    };
    struct CTextureReleaser {
        void operator()(IDirect3DTexture9* texture) const { texture->Release(); }
    };
    std::unique_ptr<Scene, CSkyboxSceneDeleter> m_SkyboxSceneOwner;
    std::unique_ptr<IDirect3DTexture9, CTextureReleaser> m_WaterBumpTextureOwner;
    // --- end of river, sky, aircraft materials and shadows ---------------------------

    // --- Control hints and units ---------------------------------------------------------
    IDirect3DTexture9* m_pHintTextures[4] = {};
    RECT m_HintRects[2] = {};
    std::unique_ptr<UnitController> m_pUnitController;
    BYTE m_bUnitsEnabled = 1;
    void InitControlHintSprites();
    void DrawControlHints(int alpha, bool banner, int offset);
    // Index of each picture in m_pHintTextures, in loading order.
    enum HintPicture { HintEnterHelp = 0, HintEnterBanner = 1, HintMouseHelp = 2, HintMouseBanner = 3 };
    void InitUnits();
    void ApplyUnitsSettings(const std::string& path);
    // --- end of control hints and units --------------------------------------------------
};
