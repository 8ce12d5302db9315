// The sound subsystem's side of the screensaver application's sound set-up.
#include <Engine/SoundServices.h>

#include <Engine/MusicPlayer.h>
#include <Engine/Sound.h>
#include <Engine/SoundObject.h>

namespace SoundServices {

bool StartDirectSound(HWND window)
{
    return SUCCEEDED(InitDirectSound(window));
}

bool SetListenerDistanceFactor(float factor)
{
    return SUCCEEDED(SetDistanceFactor(factor));
}

void ReleaseDirectSound()
{
    ::ReleaseDirectSound();
}

CMusicPlayer* CreateMusicPlayer()
{
    return new CMusicPlayer;
}

void DeleteMusicPlayer(CMusicPlayer* player)
{
    delete player;
}

void StopMusicPlayer(CMusicPlayer* player)
{
    if (player)
        player->StopImmediately();
}

void ToggleMusicMute(CMusicPlayer* player)
{
    if (player)
        player->ToggleMute();
}

void SetMusicVolume(CMusicPlayer* player, int percent)
{
    if (player)
        player->SetVolume(unsigned(percent < 0 ? 0 : percent));
}

void ToggleSoundObjectsMute()
{
    ::ToggleSoundObjectsMute();
}

void StopAndDeleteSound(SoundObject* sound)
{
    if (!sound)
        return;
    if (sound->GetBuffer())
        sound->Stop();
    delete sound;
}

void SetSoundVolume(SoundObject* sound, int percent)
{
    if (sound)
        sound->SetVolume(unsigned(percent < 0 ? 0 : percent));
}

bool HasSound3DBuffer(SoundObject* sound)
{
    return sound && sound->Is3D();
}

void UpdateSounds()
{
    UpdateAllSoundObjects();
}

void SetListenerFromCamera(const D3DXVECTOR3& position, const D3DXVECTOR3& front, const D3DXVECTOR3& top)
{
    g_vListenerPos = position;
    D3DXVECTOR3 f = front, t = top;
    SetListenerParameters(f, t, 0.0f);
}

} // namespace SoundServices
