// The application's registrations and the bodies of the seams for a program
// that links no scene graph and no sound device: nothing to delete, no
// cameras, no sound. The subsystems that bring those objects define the
// seams again; their definitions take the place of these weak ones.
#include <Engine/ScreensaverServices.h>

CTextureSizeModifier* g_pTextureSizeModifier = nullptr;
CSoundLoadingProgressHandler* g_pSoundLoadingProgressHandler = nullptr;
MapMipLevels g_MapMipLevels;
float g_fDebugVectorsLength = 0.0f;
float g_fMultipassDepthBias = -0.00001f;

#define SEAM __attribute__((weak))

namespace ScreensaverSeams {

SEAM void DeleteScene(Scene*) { }
SEAM void SetCamerasAspectRatio(Scene*, float) { }
SEAM bool IsFreeCameraControlKey(Scene*, int)
{
    return false;
}
SEAM bool SelectCamera(Scene*, const char*)
{
    return false;
}
SEAM void SelectFreeCamera(Scene*) { }
SEAM bool GetObjectDistance(Scene*, const char*, const char*, float*)
{
    return false;
}

SEAM void DestroyEffectManager() { }
SEAM void SetCrashHandlerApplication(const char*) { }
SEAM void InstallCrashHandler() { }

SEAM bool StartDirectSound(HWND)
{
    return false;
}
SEAM bool SetListenerDistanceFactor(float)
{
    return false;
}
SEAM void ReleaseDirectSound() { }
SEAM CMusicPlayer* CreateMusicPlayer()
{
    return nullptr;
}
SEAM void DeleteMusicPlayer(CMusicPlayer*) { }
SEAM void StopMusicPlayer(CMusicPlayer*) { }
SEAM void ToggleMusicMute(CMusicPlayer*) { }
SEAM void SetMusicVolume(CMusicPlayer*, int) { }
SEAM void ToggleSoundObjectsMute() { }
SEAM void StopAndDeleteSound(SoundObject*) { }
SEAM void SetSoundVolume(SoundObject*, int) { }
SEAM bool HasSound3DBuffer(SoundObject*)
{
    return false;
}
SEAM void UpdateListener(Scene*) { }

} // namespace ScreensaverSeams
