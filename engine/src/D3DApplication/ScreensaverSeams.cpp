// The application's registrations, the subsystems' registered services and
// the seams that dispatch to them. With nothing registered a seam does what
// a program without that facility does: nothing to delete, no cameras, no
// sound, no desktop rendering, no analytics.
#include <Engine/D3DApplication.h>
#include <Engine/ScreensaverServices.h>

#include <utility>

CTextureSizeModifier* g_pTextureSizeModifier = nullptr;
CSoundLoadingProgressHandler* g_pSoundLoadingProgressHandler = nullptr;
MapMipLevels g_MapMipLevels;
float g_fDebugVectorsLength = 0.01f;
float g_fMultipassDepthBias = -0.00001f;

namespace {
// One pointer per subsystem, null until its Register function is called. The seams below test the
// pointer on each call, so services can be registered or withdrawn at run time. The pointers do
// not own their objects: nothing here deletes them, so an object must outlive its registration.
CSceneServices* g_pSceneServices = nullptr;
CEffectServices* g_pEffectServices = nullptr;
CCrashHandlerServices* g_pCrashHandlerServices = nullptr;
CSoundServices* g_pSoundServices = nullptr;
CDesktopServices* g_pDesktopServices = nullptr;
CAnalyticsServices* g_pAnalyticsServices = nullptr;
} // namespace

// Returns the previous registration, so a caller can put it back later. Passing null withdraws the
// services. The other Register functions work the same way.
CSceneServices* RegisterSceneServices(CSceneServices* services)
{
    return std::exchange(g_pSceneServices, services);
}
CEffectServices* RegisterEffectServices(CEffectServices* services)
{
    return std::exchange(g_pEffectServices, services);
}
CCrashHandlerServices* RegisterCrashHandlerServices(CCrashHandlerServices* services)
{
    return std::exchange(g_pCrashHandlerServices, services);
}
CSoundServices* RegisterSoundServices(CSoundServices* services)
{
    return std::exchange(g_pSoundServices, services);
}
CDesktopServices* RegisterDesktopServices(CDesktopServices* services)
{
    return std::exchange(g_pDesktopServices, services);
}
CAnalyticsServices* RegisterAnalyticsServices(CAnalyticsServices* services)
{
    return std::exchange(g_pAnalyticsServices, services);
}

namespace ScreensaverSeams {

void DeleteScene(Scene* scene)
{
    if (g_pSceneServices)
        g_pSceneServices->DeleteScene(scene);
}
void SetCamerasAspectRatio(Scene* scene, float aspectRatio)
{
    if (g_pSceneServices)
        g_pSceneServices->SetCamerasAspectRatio(scene, aspectRatio);
}
bool IsFreeCameraControlKey(Scene* scene, int key)
{
    // Without scene services the answer is false, which OnKeyDown() takes as a key the camera does
    // not want, and it goes on to its remaining checks.
    return g_pSceneServices && g_pSceneServices->IsFreeCameraControlKey(scene, key);
}
bool SelectCamera(Scene* scene, const char* name)
{
    return g_pSceneServices && g_pSceneServices->SelectCamera(scene, name);
}
void SelectFreeCamera(Scene* scene)
{
    if (g_pSceneServices)
        g_pSceneServices->SelectFreeCamera(scene);
}
bool GetObjectDistance(Scene* scene, const char* first, const char* second, float* distance)
{
    // Without scene services *distance is left untouched, so the result must be checked before the
    // value is read.
    return g_pSceneServices && g_pSceneServices->GetObjectDistance(scene, first, second, distance);
}

void DestroyEffectManager()
{
    if (g_pEffectServices)
        g_pEffectServices->DestroyEffectManager();
}

void SetCrashHandlerApplication(const char* screensaverTitle)
{
    if (g_pCrashHandlerServices)
        g_pCrashHandlerServices->SetCrashHandlerApplication(screensaverTitle);
}
void InstallCrashHandler()
{
    if (g_pCrashHandlerServices)
        g_pCrashHandlerServices->InstallCrashHandler();
}

bool StartDirectSound(HWND window)
{
    // False covers both a program without sound services and a false from the services themselves;
    // the caller cannot tell them apart.
    return g_pSoundServices && g_pSoundServices->StartDirectSound(window);
}
bool SetListenerDistanceFactor(float factor)
{
    return g_pSoundServices && g_pSoundServices->SetListenerDistanceFactor(factor);
}
void ReleaseDirectSound()
{
    if (g_pSoundServices)
        g_pSoundServices->ReleaseDirectSound();
}
CMusicPlayer* CreateMusicPlayer()
{
    // Null is a normal result here, which is why the hot key and mute code test the player before
    // using it.
    return g_pSoundServices ? g_pSoundServices->CreateMusicPlayer() : nullptr;
}
void DeleteMusicPlayer(CMusicPlayer* player)
{
    // The player goes back to whichever services are registered now. Replacing them between
    // creation and deletion would hand it to an object that did not create it.
    if (g_pSoundServices)
        g_pSoundServices->DeleteMusicPlayer(player);
}
void StopMusicPlayer(CMusicPlayer* player)
{
    if (g_pSoundServices)
        g_pSoundServices->StopMusicPlayer(player);
}
void ToggleMusicMute(CMusicPlayer* player)
{
    if (g_pSoundServices)
        g_pSoundServices->ToggleMusicMute(player);
}
void SetMusicVolume(CMusicPlayer* player, int percent)
{
    // OnMuteMessage() passes 0 to silence the music and the MusicVolumePercentage setting to bring
    // it back.
    if (g_pSoundServices)
        g_pSoundServices->SetMusicVolume(player, percent);
}
void ToggleSoundObjectsMute()
{
    // This flips the state instead of setting it, so the caller's own mute flag stays right only
    // if both change together, as the M key does.
    if (g_pSoundServices)
        g_pSoundServices->ToggleSoundObjectsMute();
}
void StopAndDeleteSound(SoundObject* sound)
{
    if (g_pSoundServices)
        g_pSoundServices->StopAndDeleteSound(sound);
}
void SetSoundVolume(SoundObject* sound, int percent)
{
    if (g_pSoundServices)
        g_pSoundServices->SetSoundVolume(sound, percent);
}
bool HasSound3DBuffer(SoundObject* sound)
{
    return g_pSoundServices && g_pSoundServices->HasSound3DBuffer(sound);
}
void UpdateListener(Scene* scene)
{
    if (g_pSoundServices)
        g_pSoundServices->UpdateListener(scene);
}

} // namespace ScreensaverSeams

// The framework's calls into the screensaver application's services.
void StartAnalyticsSession(CD3DApplication* app)
{
    if (g_pAnalyticsServices)
        g_pAnalyticsServices->StartAnalyticsSession(app);
}
void FindDesktopWorkerWindow(CD3DApplication* app)
{
    // Without desktop services the parent window is cleared explicitly, so no earlier handle stays
    // in the application.
    if (g_pDesktopServices)
        g_pDesktopServices->FindDesktopWorkerWindow(app);
    else
        app->m_hWallpaperParent = nullptr;
}
HRESULT SetupDesktopRendering(CD3DApplication* app)
{
    if (g_pDesktopServices)
        return g_pDesktopServices->SetupDesktopRendering(app);
    // Clearing the flag matters as much as the error code: MsgProc(), OnKeyDown() and
    // OnMouseActivity() read it to decide whether the program is a desktop wallpaper. With
    // services registered, the flag and the result are left to them.
    app->m_bRenderToDesktop = false;
    return E_NOTIMPL;
}
void CopyFrameToDesktop(CD3DApplication* app)
{
    // Without desktop services the frame is simply not copied, and the caller gets no sign of it.
    if (g_pDesktopServices)
        g_pDesktopServices->CopyFrameToDesktop(app);
}
