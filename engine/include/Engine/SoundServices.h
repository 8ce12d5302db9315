// What the sound subsystem does for the screensaver application: the
// operations the application asks of its sound objects, music player and
// DirectSound device, each by the sound subsystem's own calls.
#pragma once

#include <d3dx9math.h>
#include <minwindef.h>

class CMusicPlayer;
class SoundObject;

namespace SoundServices {

// Starts DirectSound for the window; false when there is no sound device.
bool StartDirectSound(HWND window);
bool SetListenerDistanceFactor(float factor);
void ReleaseDirectSound();
CMusicPlayer* CreateMusicPlayer();
// Stops the music at once, releases every track and frees the player.
void DeleteMusicPlayer(CMusicPlayer* player);
void StopMusicPlayer(CMusicPlayer* player);
void ToggleMusicMute(CMusicPlayer* player);
void SetMusicVolume(CMusicPlayer* player, int percent);
void ToggleSoundObjectsMute();
// Stops and rewinds the sound (when it has a buffer), then deletes it.
void StopAndDeleteSound(SoundObject* sound);
void SetSoundVolume(SoundObject* sound, int percent);
bool HasSound3DBuffer(SoundObject* sound);
// Every registered sound object's per-frame update.
void UpdateSounds();
// The listener at a camera: its world position, viewing direction and up
// vector, in engine axes.
void SetListenerFromCamera(const D3DXVECTOR3& position, const D3DXVECTOR3& front, const D3DXVECTOR3& top);

} // namespace SoundServices
