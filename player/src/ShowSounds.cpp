// The show's sounds: engine loops for every main airplane and the music list.
#include "ShowSounds.h"

#include "AerolumeAircraftApp.h"
#include "MainAirplane.h"

#include <Engine/MusicPlayer.h>
#include <Engine/Playlist.h>
#include <Engine/SoundObject.h>
#include <Engine/TuningControl.h>
#include <Engine/WinHelpers.h>

#include <windows.h>

#include <cstdlib>

int MusicTrackKind(const std::string& name)
{
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "ogg") == 0)
        return MusicTrackOggStream;
    return MusicTrackDirectShow;
}

std::vector<MusicTrackChoice> PlaylistMusicTracks(const std::string& playlistText)
{
    // The music player checks each track as it comes (within a time of its
    // own) and those past that time when they play: the names are taken as
    // they are, not looked up here first. Looked up here too, a list of
    // names slow to look up (through folders of many thousands of files,
    // written in another case) held the start 2 s longer, each name found
    // in that time looked up again by the check.
    CPlaylist list;
    CPlaylist::Budget checkedByThePlayer;
    checkedByThePlayer.spent = true;
    list.Parse("", playlistText, &checkedByThePlayer);
    std::vector<MusicTrackChoice> tracks;
    for (int i = 0; i < list.GetCount(); ++i) {
        std::string entry = list.GetItem(i);
        const int kind = MusicTrackKind(entry);
        tracks.push_back({ std::move(entry), 0, kind });
    }
    return tracks;
}

void ReadEngineSoundParams(
    EngineSoundParams& record, SoundObject* sound, TuningControl& tuning, const std::string& prefix)
{
    record.sound = sound;
    record.minRPM = tuning.GetValue(prefix + "MinRPM");
    record.minFreq = tuning.GetValue(prefix + "MinFreq");
    record.maxRPM = tuning.GetValue(prefix + "MaxRPM");
    record.maxFreq = tuning.GetValue(prefix + "MaxFreq");
    record.freqNoiseStrength = tuning.GetValue(prefix + "FreqNoiseStrenght");
    record.freqNoiseFrequency = tuning.GetValue(prefix + "FreqNoiseFrequency");
    record.radius = tuning.GetValue(prefix + "Radius");
    record.dampingDist = tuning.GetValue(prefix + "DampingDist");
    // New seeds every time, so that a retuned engine does not repeat the
    // frequency wobble it had.
    record.seedX = float(rand());
    record.seedY = float(rand());
    record.seedZ = float(rand());
}

void ApplyEngineSoundDistances(SoundObject* sound, TuningControl& tuning, const std::string& prefix)
{
    if (!sound)
        return;
    const float maximum = tuning.GetValue(prefix + "MaxDist");
    const float minimum = tuning.GetValue(prefix + "MinDist");
    const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
    sound->SetObjectProperties(minimum, origin, origin, maximum);
}

void CAerolumeAircraftApp::InitSounds()
{
    CScreensaverApp::InitSounds();

    if (m_bSoundReady) {
        for (MainAirplane* airplane : m_AirplaneManager.GetMainAirplanes()) {
            SoundObject* outside = LoadSound("outside_loop.ogg", true, true);
            SoundObject* cockpit = LoadSound("inside_loop.ogg", true, true);
            ApplyEngineSoundDistances(outside, m_TuningControl, "Sounds.Airplane");
            ApplyEngineSoundDistances(cockpit, m_TuningControl, "Sounds.Cockpit");
            ReadEngineSoundParams(airplane->outsideEngineSound, outside, m_TuningControl, "Sounds.Airplane");
            ReadEngineSoundParams(airplane->cockpitEngineSound, cockpit, m_TuningControl, "Sounds.Cockpit");
        }
    }

    // The track list is built whatever the sound switch says: the music has
    // its own.
    if (!m_pMusicPlayer)
        return;
    if (GetIntSetting("UsePlaylist") == 0) {
        m_pMusicPlayer->AddTrack(BuiltInMusicTrackName, BuiltInMusicTrackResource, MusicTrackOggStream, 0, 100);
        if (CMusicTrack* first = m_pMusicPlayer->GetFirstTrack())
            first->SetVolumeRange(0, 100);
        return;
    }
    std::string playlist;
    ReadRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "PlayList", playlist, true);
    std::vector<MusicTrackChoice> tracks = PlaylistMusicTracks(playlist);
    // A music library's list holds a hundred thousand names: the text goes
    // before the tracks come, and each name moves into its track.
    std::string().swap(playlist);
    for (MusicTrackChoice& track : tracks)
        m_pMusicPlayer->AddTrack(std::move(track.name), track.resourceId, track.kind, 0, 100);
}

void CAerolumeAircraftApp::ApplyEngineSoundSettings()
{
    for (MainAirplane* airplane : m_AirplaneManager.GetMainAirplanes()) {
        struct {
            EngineSoundParams& record;
            const char* prefix;
        } records[] = { { airplane->outsideEngineSound, "Sounds.Airplane" },
            { airplane->cockpitEngineSound, "Sounds.Cockpit" } };
        for (auto& r : records) {
            // Without sound (switched off or no device) the record keeps
            // no sound object and is left as it is.
            if (!r.record.sound)
                continue;
            ApplyEngineSoundDistances(r.record.sound, m_TuningControl, r.prefix);
            ReadEngineSoundParams(r.record, r.record.sound, m_TuningControl, r.prefix);
        }
    }
}
