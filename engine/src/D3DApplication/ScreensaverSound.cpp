// Sound set-up of the screensaver application: DirectSound and the music
// player by the user's settings, the sound objects with the user's volume,
// the listener, and the wallpaper's sound switches.
#include <Engine/ScreensaverApp.h>

#include <Engine/Log.h>
#include <Engine/Sound.h>
#include <Engine/SoundObject.h>
#include <Engine/WinHelpers.h>

#include <dxerr.h>

#include <algorithm>

void CScreensaverApp::InitSounds()
{
    if (m_bSoundInitPending) {
        m_bSoundInitPending = false;
        if (GetIntSetting("DisableSound") == 0) {
            if (ScreensaverSeams::StartDirectSound(m_hMainWnd)) {
                m_bSoundReady = true;
                float distance = 0.0f;
                if (m_pMainScene
                    && ScreensaverSeams::GetObjectDistance(m_pMainScene, "Dummy_meter01", "Dummy_meter02", &distance)
                    && distance > 0.0f) {
                    const float factor = 1.0f / distance;
                    if (ScreensaverSeams::SetListenerDistanceFactor(factor))
                        LogMessage(&g_Log, " SetDistanceFactor: %f\n", double(factor));
                    else
                        LogMessage(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
                }
            } else {
                LogMessage(&g_Log, "Warning: DirectSound init failed!\n");
                m_Settings.GetValue("DisableSound") = Node::Value(1);
            }
        }
    }

    if (m_bMusicInitPending) {
        m_bMusicInitPending = false;
        m_pMusicPlayer = ScreensaverSeams::CreateMusicPlayer();
        // The mute key may have come while the scene loaded.
        if (m_pMusicPlayer && m_bSoundsMuted)
            ScreensaverSeams::ToggleMusicMute(m_pMusicPlayer);
        if (GetIntSetting("DisableMusic") != 0)
            return;
        if (m_bSoundReady || ScreensaverSeams::StartDirectSound(m_hMainWnd))
            m_bMusicReady = true;
        else if (GetIntSetting("DisableMusic") == 0) {
            LogMessage(&g_Log, "Warning: DirectSound init failed!\n");
            m_Settings.GetValue("DisableMusic") = Node::Value(1);
        }
    }
}

SoundObject* CScreensaverApp::LoadSound(int resourceId, const std::string& name, bool flagA, bool flagB)
{
    auto* sound = new SoundObject;
    if (m_bSoundReady) {
        // WAVE for names ending in ".wav" or ".WAV", OGG for everything else.
        int readerKind = 1;
        if (!name.empty()) {
            LogMessage(&g_Log, "Loading sound %s\n", name.c_str());
            if (name.size() > 4) {
                const std::string ending = name.substr(name.size() - 4);
                if (ending == ".wav" || ending == ".WAV")
                    readerKind = 0;
            }
        }
        if (FAILED(sound->Create(resourceId, name.c_str(), readerKind, flagA, flagB)))
            LogMessage(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
        else if (FAILED(sound->SetVolume(unsigned(std::max(0, GetIntSetting("SoundsVolumePercentage"))))))
            LogMessage(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
    }
    if (m_Sounds.empty()) {
        // The first sound plays once silently, so that the device is warm
        // before anything is heard.
        long volume = 0;
        if (IDirectSoundBuffer* buffer = sound->GetBuffer()) {
            LONG read = 0;
            HRESULT hr = buffer->GetVolume(&read);
            if (FAILED(hr))
                LogMessage(&g_Log, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n",
                    sound->GetName().c_str(), DXGetErrorStringA(hr));
            else
                volume = read;
        }
        // A sound loaded after the mute key is silent in its buffer: the
        // level it keeps for the unmute is its own.
        const unsigned percent = sound->IsMuted() ? sound->GetStoredVolume() : DirectSoundVolumeToPercent(volume);
        sound->SetVolume(0);
        sound->PlayBuffer(false);
        sound->Stop();
        sound->SetVolume(percent);
    }
    m_Sounds.push_back(sound);
    return sound;
}

SoundObject* CScreensaverApp::LoadSound(const std::string& name, bool flagA, bool flagB)
{
    return LoadSound(0, name, flagA, flagB);
}

void CScreensaverApp::ApplySoundsVolume(float percent, bool only3DSounds)
{
    const int volume = int(percent / 100.0f * float(GetIntSetting("SoundsVolumePercentage")));
    for (SoundObject* sound : m_Sounds) {
        if (!sound || (only3DSounds && !ScreensaverSeams::HasSound3DBuffer(sound)))
            continue;
        ScreensaverSeams::SetSoundVolume(sound, volume);
    }
}

void CScreensaverApp::ReleaseSounds()
{
    for (SoundObject*& sound : m_Sounds) {
        if (sound)
            ScreensaverSeams::StopAndDeleteSound(sound);
        sound = nullptr;
    }
    if (m_pMusicPlayer) {
        ScreensaverSeams::DeleteMusicPlayer(m_pMusicPlayer);
        m_pMusicPlayer = nullptr;
    }
}

void CScreensaverApp::UpdateSoundListener()
{
    // The sounds follow their objects also while there is no scene; the
    // listener follows the main scene's camera when there is one.
    ScreensaverSeams::UpdateListener(m_pMainScene);
}

bool CScreensaverApp::IsSoundsInWallpaper()
{
    return GetIntSetting("SoundsInWallpaper") > 0;
}
bool CScreensaverApp::IsMusicInWallpaper()
{
    return GetIntSetting("MusicInWallpaper") > 0;
}

void CScreensaverApp::ToggleSoundsInWallpaper()
{
    const int value = IsSoundsInWallpaper() ? 0 : 1;
    m_Settings.GetValue("SoundsInWallpaper") = Node::Value(value);
    // Sounds the load has not made yet get their mute from the setting then.
    if (m_bAppActive) {
        if (m_bSoundReady)
            ScreensaverSeams::ToggleSoundObjectsMute();
    } else
        m_bSoundsMutedByWallpaper = value != 0;
    WriteRegistryString(
        HKEY_LOCAL_MACHINE, GetProductKey(), "SoundsInWallpaper", FormatString("2: %u", unsigned(value)), true);
}

void CScreensaverApp::ToggleMusicInWallpaper()
{
    const int value = IsMusicInWallpaper() ? 0 : 1;
    m_Settings.GetValue("MusicInWallpaper") = Node::Value(value);
    if (m_bAppActive) {
        if (m_pMusicPlayer)
            ScreensaverSeams::ToggleMusicMute(m_pMusicPlayer);
    } else
        m_bMusicMutedByWallpaper = value != 0;
    WriteRegistryString(
        HKEY_LOCAL_MACHINE, GetProductKey(), "MusicInWallpaper", FormatString("2: %u", unsigned(value)), true);
}
