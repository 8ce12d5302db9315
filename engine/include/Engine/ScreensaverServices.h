// What the screensaver application hands to the scene graph, the materials
// and the sound objects, and what it asks of them and of the program's other
// subsystems.
//
// How a subsystem plugs in: it implements one of the service interfaces
// below (CSceneServices, CEffectServices, CCrashHandlerServices,
// CSoundServices, CDesktopServices, CAnalyticsServices) in an object that
// lives as long as the program, and the program registers that object at
// start, before the application is created:
//
//     static CMySoundServices soundServices;
//     RegisterSoundServices(&soundServices);
//
// Registering null (the state at start) switches the facility off: the
// ScreensaverSeams operations then do nothing and report "no" (no scene to
// delete, no camera, no sound device, no desktop rendering, no analytics).
// Registering again replaces the previous object; the registration functions
// return the one they replace, so a test can put it back. Registration
// happens on the application's thread; the operations are called there too.
#pragma once

#include <windef.h>

class Scene;
class Map;
class SoundObject;
class CMusicPlayer;
class CD3DApplication;

// Told of every loading step of a scene (the scene loader's progress handler).
class CSceneLoadingProgressHandler {
public:
    virtual void OnLoadingProgress(unsigned done, unsigned total) = 0;

protected:
    ~CSceneLoadingProgressHandler() = default;
};

// Told of every loading step of a sound object.
class CSoundLoadingProgressHandler {
public:
    virtual void OnLoadingProgress(unsigned done, unsigned total) = 0;

protected:
    ~CSoundLoadingProgressHandler() = default;
};

// Asked for the size at which a texture map creates its texture.
class CTextureSizeModifier {
public:
    virtual void ModifyTextureSize(Map* map, UINT* width, UINT* height) = 0;

protected:
    ~CTextureSizeModifier() = default;
};

// The one texture-size modifier the maps ask, and the one handler that sound
// loading reports to; null when none is registered.
extern CTextureSizeModifier* g_pTextureSizeModifier;
extern CSoundLoadingProgressHandler* g_pSoundLoadingProgressHandler;

// Mip levels with which the texture maps load their textures, per map kind.
struct MapMipLevels {
    int diffuse = 1;
    int diffuseAlpha = 1;
    int alpha = 1;
    int light = 1;
};
extern MapMipLevels g_MapMipLevels;

// Program-wide values the tuning tree drives through the application.
extern float g_fDebugVectorsLength;
extern float g_fMultipassDepthBias;

// The scene graph: deletes scenes and answers the application's questions
// about cameras and objects.
class CSceneServices {
public:
    virtual void DeleteScene(Scene* scene) = 0;
    // Every camera of the scene gets the aspect ratio.
    virtual void SetCamerasAspectRatio(Scene* scene, float aspectRatio) = 0;
    // True when the scene's current camera is the free camera
    // ("ControlledCamera") and that camera uses the key.
    virtual bool IsFreeCameraControlKey(Scene* scene, int key) = 0;
    // Makes the camera of that name the current one; false when there is none.
    virtual bool SelectCamera(Scene* scene, const char* name) = 0;
    // Makes the free camera (created from the current camera's view) current.
    virtual void SelectFreeCamera(Scene* scene) = 0;
    // Distance between the world positions of two named objects; false when
    // either is missing.
    virtual bool GetObjectDistance(Scene* scene, const char* first, const char* second, float* distance) = 0;

protected:
    ~CSceneServices() = default;
};

// Materials and effects.
class CEffectServices {
public:
    virtual void DestroyEffectManager() = 0;

protected:
    ~CEffectServices() = default;
};

// The crash handler: the application name that names the product key, and
// the hook that remembers an accepted report together with the filter of
// fatal faults.
class CCrashHandlerServices {
public:
    virtual void SetCrashHandlerApplication(const char* screensaverTitle) = 0;
    virtual void InstallCrashHandler() = 0;

protected:
    ~CCrashHandlerServices() = default;
};

// Sound: DirectSound, the music player and the scene's sound objects.
class CSoundServices {
public:
    // Starts DirectSound for the window; false when there is no sound device.
    virtual bool StartDirectSound(HWND window) = 0;
    virtual bool SetListenerDistanceFactor(float factor) = 0;
    // Releases the primary buffer, the listener and DirectSound.
    virtual void ReleaseDirectSound() = 0;
    virtual CMusicPlayer* CreateMusicPlayer() = 0;
    virtual void DeleteMusicPlayer(CMusicPlayer* player) = 0;
    virtual void StopMusicPlayer(CMusicPlayer* player) = 0;
    virtual void ToggleMusicMute(CMusicPlayer* player) = 0;
    virtual void SetMusicVolume(CMusicPlayer* player, int percent) = 0;
    virtual void ToggleSoundObjectsMute() = 0;
    virtual void StopAndDeleteSound(SoundObject* sound) = 0;
    virtual void SetSoundVolume(SoundObject* sound, int percent) = 0;
    virtual bool HasSound3DBuffer(SoundObject* sound) = 0;
    // Updates the 3-D listener from the scene's current camera and the sound
    // positions from their objects.
    virtual void UpdateListener(Scene* scene) = 0;

protected:
    ~CSoundServices() = default;
};

// Rendering on the desktop (the wallpaper modes).
class CDesktopServices {
public:
    // Sets the application's m_hWallpaperParent to the desktop window that
    // the wallpaper window becomes a child of (null when there is none).
    virtual void FindDesktopWorkerWindow(CD3DApplication* app) = 0;
    // Prepares copying the frames onto the desktop; sets the application's
    // m_bRenderToDesktop.
    virtual HRESULT SetupDesktopRendering(CD3DApplication* app) = 0;
    virtual void CopyFrameToDesktop(CD3DApplication* app) = 0;

protected:
    ~CDesktopServices() = default;
};

// Usage analytics.
class CAnalyticsServices {
public:
    virtual void StartAnalyticsSession(CD3DApplication* app) = 0;

protected:
    ~CAnalyticsServices() = default;
};

// Registration: each returns the object it replaces (null when none).
CSceneServices* RegisterSceneServices(CSceneServices* services);
CEffectServices* RegisterEffectServices(CEffectServices* services);
CCrashHandlerServices* RegisterCrashHandlerServices(CCrashHandlerServices* services);
CSoundServices* RegisterSoundServices(CSoundServices* services);
CDesktopServices* RegisterDesktopServices(CDesktopServices* services);
CAnalyticsServices* RegisterAnalyticsServices(CAnalyticsServices* services);

// The application's side: each operation goes to the registered subsystem,
// or does nothing and reports "no" when that facility is off.
namespace ScreensaverSeams {

// Scene graph.
void DeleteScene(Scene* scene);
void SetCamerasAspectRatio(Scene* scene, float aspectRatio);
bool IsFreeCameraControlKey(Scene* scene, int key);
bool SelectCamera(Scene* scene, const char* name);
void SelectFreeCamera(Scene* scene);
bool GetObjectDistance(Scene* scene, const char* first, const char* second, float* distance);

// Materials and effects.
void DestroyEffectManager();

// Crash handler.
void SetCrashHandlerApplication(const char* screensaverTitle);
void InstallCrashHandler();

// Sound.
bool StartDirectSound(HWND window);
bool SetListenerDistanceFactor(float factor);
void ReleaseDirectSound();
CMusicPlayer* CreateMusicPlayer();
void DeleteMusicPlayer(CMusicPlayer* player);
void StopMusicPlayer(CMusicPlayer* player);
void ToggleMusicMute(CMusicPlayer* player);
void SetMusicVolume(CMusicPlayer* player, int percent);
void ToggleSoundObjectsMute();
void StopAndDeleteSound(SoundObject* sound);
void SetSoundVolume(SoundObject* sound, int percent);
bool HasSound3DBuffer(SoundObject* sound);
void UpdateListener(Scene* scene);

} // namespace ScreensaverSeams
