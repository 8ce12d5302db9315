// The sound subsystem's side of the screensaver application's sound set-up.
#include <Engine/SoundServices.h>

#include <Engine/Camera.h>
#include <Engine/MusicPlayer.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Sound.h>
#include <Engine/SoundObject.h>

namespace {

class CSoundSubsystemServices final : public CSoundServices {
public:
    bool StartDirectSound(HWND window) override { return SUCCEEDED(InitDirectSound(window)); }
    bool SetListenerDistanceFactor(float factor) override { return SUCCEEDED(SetDistanceFactor(factor)); }
    void ReleaseDirectSound() override { ::ReleaseDirectSound(); }
    CMusicPlayer* CreateMusicPlayer() override { return new CMusicPlayer; }
    // The player's destructor stops the music at once and releases every track.
    void DeleteMusicPlayer(CMusicPlayer* player) override { delete player; }
    void StopMusicPlayer(CMusicPlayer* player) override
    {
        if (player)
            player->StopImmediately();
    }
    void ToggleMusicMute(CMusicPlayer* player) override
    {
        if (player)
            player->ToggleMute();
    }
    void SetMusicVolume(CMusicPlayer* player, int percent) override
    {
        if (player)
            player->SetVolume(unsigned(percent < 0 ? 0 : percent));
    }
    void ToggleSoundObjectsMute() override { ::ToggleSoundObjectsMute(); }
    // Stopped and rewound when it has a buffer, then deleted (which takes it
    // out of the registry).
    void StopAndDeleteSound(SoundObject* sound) override
    {
        if (!sound)
            return;
        if (sound->GetBuffer())
            sound->Stop();
        delete sound;
    }
    void SetSoundVolume(SoundObject* sound, int percent) override
    {
        if (sound)
            sound->SetVolume(unsigned(percent < 0 ? 0 : percent));
    }
    bool HasSound3DBuffer(SoundObject* sound) override { return sound && sound->Is3D(); }
    // Every sound follows its object; the listener follows the scene's
    // current camera: its world position, its viewing direction and its up
    // vector, with no doppler.
    void UpdateListener(Scene* scene) override
    {
        UpdateAllSoundObjects();
        Camera* camera = scene ? scene->GetCamera() : nullptr;
        if (!camera)
            return;
        const float* p = camera->GetPosition();
        g_vListenerPos = D3DXVECTOR3(p[0], p[1], p[2]);
        D3DXVECTOR3 front = camera->GetViewDirection();
        D3DXVECTOR3 top = camera->GetUpVector();
        SetListenerParameters(front, top, 0.0f);
    }
};

} // namespace

CSoundServices* GetSoundSubsystemServices()
{
    static CSoundSubsystemServices services;
    return &services;
}
