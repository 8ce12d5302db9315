// What the screensaver application hands to the scene graph, the materials
// and the sound objects, and what it asks of them. The interfaces here are
// the application's side; the scene, material and sound code registers with
// them and, once it exists, gives the ScreensaverSeams operations their real
// bodies (the library's own bodies are the "nothing there yet" behaviour).
#pragma once

#include <minwindef.h>

class Scene;
class Map;
class SoundObject;
class CMusicPlayer;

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
    int diffuse = 0;
    int diffuseAlpha = 0;
    int alpha = 0;
    int light = 0;
};
extern MapMipLevels g_MapMipLevels;

// Program-wide values the tuning tree drives through the application.
extern float g_fDebugVectorsLength;
extern float g_fMultipassDepthBias;

// Operations on objects that the application owns but does not define. The
// library's bodies are weak: with no scene graph or sound device linked they
// do nothing (and report "no"); the subsystem that brings the real objects
// defines them again.
namespace ScreensaverSeams {

// Scene graph.
void DeleteScene(Scene* scene);
// Every camera of the scene gets the aspect ratio.
void SetCamerasAspectRatio(Scene* scene, float aspectRatio);
// True when the scene's current camera is the free camera ("ControlledCamera")
// and that camera uses the key.
bool IsFreeCameraControlKey(Scene* scene, int key);
// Makes the camera of that name the current one; false when there is none.
bool SelectCamera(Scene* scene, const char* name);
// Makes the free camera (created from the current camera's view) current.
void SelectFreeCamera(Scene* scene);
// Distance between the world positions of two named objects; false when
// either is missing.
bool GetObjectDistance(Scene* scene, const char* first, const char* second, float* distance);

// Materials and effects.
void DestroyEffectManager();

// Crash handler: the application name that names the product key, the hook
// that remembers an accepted report, and the filter of fatal faults.
void SetCrashHandlerApplication(const char* screensaverTitle);
void InstallCrashHandler();

// Sound.
// Starts DirectSound for the window; false when there is no sound device.
bool StartDirectSound(HWND window);
bool SetListenerDistanceFactor(float factor);
// Releases the primary buffer, the listener and DirectSound.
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
// Updates the 3-D listener from the scene's current camera and the sound
// positions from their objects.
void UpdateListener(Scene* scene);

} // namespace ScreensaverSeams
