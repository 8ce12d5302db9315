// What the show plays: the engine-sound records of the main airplanes, read
// from the "Sounds." tuning values, and the music track list, the built-in
// track or the user's play list.
#pragma once

#include <string>
#include <vector>

class SoundObject;
class TuningControl;
struct EngineSoundParams;

// Kinds of music track the player streams.
constexpr int MusicTrackOggStream = 1;
constexpr int MusicTrackDirectShow = 2;

// The built-in track: a resource of the program, the name its file fallback.
constexpr const char* BuiltInMusicTrackName = "agriculturial airplane_007.ogg";
constexpr int BuiltInMusicTrackResource = 200;

struct MusicTrackChoice {
    std::string name;
    int resourceId = 0;
    int kind = MusicTrackOggStream;
};

// Names whose last three characters are exactly "ogg" stream as OGG; any
// other name (".OGG" and ".Ogg" too) goes through DirectShow.
int MusicTrackKind(const std::string& name);

// The tracks of the "PlayList" text: its names in order, each with its kind,
// as they are (the music player checks them).
std::vector<MusicTrackChoice> PlaylistMusicTracks(const std::string& playlistText);

// Fills an engine-sound record from the tuning values under the prefix
// ("Sounds.Airplane" or "Sounds.Cockpit") and draws its three noise seeds.
void ReadEngineSoundParams(
    EngineSoundParams& record, SoundObject* sound, TuningControl& tuning, const std::string& prefix);

// Sets the sound's 3-D distances from "<prefix>MinDist" and "<prefix>MaxDist"
// (the maximum read first), at the origin and without velocity.
void ApplyEngineSoundDistances(SoundObject* sound, TuningControl& tuning, const std::string& prefix);
