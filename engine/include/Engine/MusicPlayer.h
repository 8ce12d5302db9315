// The music player: an ordered list of tracks played one after another or
// one looped, driven by a queue of small commands that Update carries out
// frame by frame, with fades on the frame clock. Each track plays through
// the BASS library when it is present, else through its kind's player.
#pragma once

#include <Engine/Timer.h>

#include <minwindef.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class SoundObject;
class DirectShowObject;
class COggStream;

class CMusicTrack {
public:
    CMusicTrack() = default;
    ~CMusicTrack() { Release(); }
    CMusicTrack(const CMusicTrack&) = delete;
    CMusicTrack& operator=(const CMusicTrack&) = delete;

    void Play(bool loop);
    void Stop();
    void SetVolume(unsigned percent);
    unsigned GetVolume() const { return m_uVolume; }
    void SetVolumeRange(unsigned minimum, unsigned maximum)
    {
        m_uVolumeMin = minimum;
        m_uVolumeMax = maximum;
    }
    bool IsPlaying();
    void ToggleMute();
    float GetPosition();
    float GetLength();
    void Release();

    // A file track: its player (kind 1 an OGG stream, 2 DirectShow) is made
    // when it plays and released when it stops, so that an idle track of a
    // long play list holds only its name. An OGG file past the OGG reader's
    // bound plays through DirectShow, whatever its kind.
    void SetFile(std::string name, int resourceId, int kind);
    const std::string& GetFile() const { return m_sFile; }
    // The kind of a file track; -1 for a track whose player the caller set.
    int GetKind() const { return m_iKind; }
    // Makes a file track's player (logged and false when its file no longer
    // plays); releases it.
    bool MakePlayer();
    void ReleasePlayer();
    // True while a file track's player is being made and started on a
    // thread of its own (Play returns at once: opening a file may take
    // seconds); IsPlaying counts such a track as playing.
    bool IsOpening();
    // True when the file track's last opening ended without a player (its
    // file no longer plays).
    bool OpeningFailed() const { return m_bOpeningFailed; }
    // The next failure of its opening is named in the log even when one was
    // before (the user or the show asked for the track).
    void NameNextFailure() { m_bFailureLogged = false; }

    void SetSoundObject(SoundObject* sound) { m_pSound = sound; }
    void SetDirectShowObject(DirectShowObject* player) { m_pDirectShow = player; }
    void SetOggStream(COggStream* stream) { m_pOggStream = stream; }
    void SetBassStream(DWORD stream) { m_dwBassStream = stream; }
    SoundObject* GetSoundObject() const { return m_pSound; }
    DirectShowObject* GetDirectShowObject() const { return m_pDirectShow; }
    COggStream* GetOggStream() const { return m_pOggStream; }
    DWORD GetBassStream() const { return m_dwBassStream; }
    // The mute mark of a BASS track (the other players keep their own; a
    // file track keeps it for its next player).
    bool IsBassMuted() const { return m_bMuted; }

private:
    struct Opening;
    void BeginOpening(bool loop);
    // Takes over what a finished opening made; with `wait`, waits for it to
    // finish. False while it runs on.
    bool CollectOpening(bool wait);

    std::shared_ptr<Opening> m_pOpening;
    std::string m_sFile;
    int m_iResourceId = 0;
    int m_iKind = -1;
    SoundObject* m_pSound = nullptr;
    DirectShowObject* m_pDirectShow = nullptr;
    COggStream* m_pOggStream = nullptr;
    DWORD m_dwBassStream = 0;
    bool m_bMuted = false;
    bool m_bOpeningFailed = false;
    // A file whose opening failed is named in the log once: a list of such
    // files is opened again round after round for as long as the show runs,
    // and their lines (three of a long name each) filled the log within the
    // hour.
    bool m_bFailureLogged = false;
    unsigned m_uVolumeMin = 0;
    unsigned m_uVolumeMax = 100;
    unsigned m_uVolume = 100;
};

enum PlayerCommand {
    PlayerCommandStopTrack = 0,
    PlayerCommandPlayOnce = 1,
    PlayerCommandPlayLooped = 2,
    PlayerCommandMinimumVolume = 4,
    PlayerCommandPlayerVolume = 5,
    PlayerCommandFadeOut = 6,
    PlayerCommandFadeIn = 7,
    PlayerCommandNextTrack = 8,
    PlayerCommandWaitForEnd = 9,
    PlayerCommandWaitForFadePoint = 10,
    PlayerCommandIdle = 11,
};

class PlayerCommandQueue {
public:
    void Push(int command, int flag = 0);
    void PushBack(std::pair<int, int> entry) { Push(entry.first, entry.second); }
    int PopFront();
    bool IsNotEmpty() const { return !m_Entries.empty(); }
    bool IsUrgent() const { return m_bUrgent; }
    size_t GetSize() const { return m_Entries.size(); }

private:
    std::vector<std::pair<int, int>> m_Entries;
    bool m_bUrgent = false;
};

class CMusicPlayer {
public:
    // The fade timers run on `clock` (the global frame clock by default).
    explicit CMusicPlayer(CTimer* clock = nullptr);
    ~CMusicPlayer();
    CMusicPlayer(const CMusicPlayer&) = delete;
    CMusicPlayer& operator=(const CMusicPlayer&) = delete;

    bool AddTrack(std::string name, int resourceId, int kind, unsigned volumeMinimum, unsigned volumeMaximum);
    bool AddTracksFromList(std::string listFile, unsigned volumeMinimum, unsigned volumeMaximum);
    // Adds a track that the caller made (its player already set).
    void AddTrack(CMusicTrack* track);
    void PlayCurrentTrack(bool loop, bool fade);
    void NextTrack(bool loop, bool fade);
    void Stop(bool fade);
    void StopImmediately();
    void Update();
    void SetVolume(unsigned percent);
    void ToggleMute();
    void SetFadeInDuration(float seconds) { m_fFadeInDuration = seconds; }
    void SetFadeOutDuration(float seconds) { m_fFadeOutDuration = seconds; }
    void SetCurrentTrackIndex(int index) { m_iCurrentTrack = index; }
    int GetTrackCount() const { return int(m_Tracks.size()); }
    CMusicTrack* GetFirstTrack() const { return m_Tracks.empty() ? nullptr : m_Tracks.front(); }
    CMusicTrack* GetTrack(int index) const { return m_Tracks[size_t(index)]; }

    int GetCurrentCommand() const { return m_iCommand; }
    int GetCurrentTrackIndex() const { return m_iCurrentTrack; }
    int GetPlayingTrackIndex() const { return m_iPlayingTrack; }
    const PlayerCommandQueue& GetQueue() const { return m_Queue; }
    bool IsBassUsable() const { return m_bBassUsable; }

    // The tracks whose checks fail that are logged in full; the player
    // counts those after them and names how many in one line when the list
    // starts playing (or the player goes). A list of thousands of files that
    // are no music would otherwise fill the log at the start.
    static constexpr int kMaxTracksRefusedByName = 64;

private:
    bool AddCheckedTrack(std::string name, int resourceId, int kind, unsigned volumeMinimum, unsigned volumeMaximum);
    // The line that counts the refused tracks not named, once there are any.
    void LogTracksRefusedUnnamed();
    void Execute(int command);
    // The next track starts after `seconds` on the clock (or a command of
    // the user's); this Update goes no further.
    void PauseBeforeNextTrack(float seconds);
    // Takes the end of the playing track's opening, if it came since the
    // last look: its play is counted from there.
    void NoteOpeningEnd();
    CMusicTrack* PlayingTrack() const;
    // Brings a track the list takes to the player's mute.
    void MuteAsThePlayer(CMusicTrack& track) const;
    // Everything of PlayCurrentTrack but the Update that runs the sequence.
    void QueueCurrentTrack(bool loop, bool fade);

    HMODULE m_hBass = nullptr;
    bool m_bBassUsable = false;
    PlayerCommandQueue m_Queue;
    int m_iCommand = 0;
    std::vector<CMusicTrack*> m_Tracks;
    int m_iCurrentTrack = -1;
    int m_iPlayingTrack = -1;
    bool m_bLoop = false;
    bool m_bFade = false;
    CAdjustableLocalTimer m_FadeInTimer;
    CAdjustableLocalTimer m_FadeOutTimer;
    float m_fFadeInDuration = 1.0f;
    float m_fFadeOutDuration = 2.0f;
    unsigned m_uVolume = 100;
    unsigned m_uMinimumVolume = 0;
    // One Update starts each track of the list at most once: a list whose
    // tracks never report playing goes on at the next Update instead of
    // going round and round within one.
    int m_iUpdateDepth = 0;
    // The time AddTrack has spent checking file tracks; past the bound it
    // leaves the check to their opening.
    static constexpr unsigned long long kMaxCheckMilliseconds = 4000;
    unsigned long long m_uCheckMilliseconds = 0;
    int m_nRefusedTracks = 0; // by AddTrack, named or not
    int m_nRefusedUnnamed = 0; // since the last line that counted them
    std::string m_sLastRefusedUnnamed;
    int m_nChainedStarts = 0;
    bool m_bLeaveUpdate = false;
    // File tracks that did not play one after another: a list of tracks
    // that all fail would otherwise be opened again a frame at a time for as
    // long as the show runs. A track whose opening failed counts, and so does
    // one that ended within kMinPlaySeconds of show after it started short of
    // its length (a file whose packets fail after the first opens as well as
    // any), and one whose opening took more than kEndSlackSeconds longer
    // than its play (a file may take seconds to open, on a thread of its own
    // while the show goes on; a track's play is counted from the end of its
    // opening; both times are noted at Updates, so a frame may fall in
    // either). After
    // kMaxFailuresInARow of them (or the whole list, when shorter) the next
    // track waits kRetrySeconds on the clock; a command of the user's ends
    // the wait. A track that played its whole length, and longer than it
    // took to open, ends the count however short it is (a jingle), and the
    // next starts no sooner than kMinPlaySeconds after it started, so that a
    // file of a few milliseconds of sound is not opened again a frame at a
    // time either.
    static constexpr int kMaxFailuresInARow = 16;
    static constexpr float kRetrySeconds = 30.0f;
    static constexpr float kMinPlaySeconds = 2.0f;
    // How far short of its length a track may end and count as played
    // whole, and how much longer than its play its opening may take.
    static constexpr float kEndSlackSeconds = 0.25f;
    int m_nFailedInARow = 0;
    bool m_bRetryPause = false;
    float m_fRetryWait = kRetrySeconds; // of the pause under way
    CAdjustableLocalTimer m_RetryTimer;
    CAdjustableLocalTimer m_PlayTimer; // since the playing track's sound started
    bool m_bAwaitingOpening = false; // the playing track's opening not taken yet
    float m_fOpeningSeconds = 0.0f; // of show the playing track took to open
    bool m_bPlayedWhole = false; // the last track stopped played its length
    // The user's command came after the last start: the user's choice of
    // the next track counts neither way.
    bool m_bUsersCommand = false;
    // The track the caller asked for names its failure even when it failed
    // before.
    bool m_bNameNextFailure = false;
    bool m_bMuted = false;
};
