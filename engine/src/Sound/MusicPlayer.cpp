// The music player, its tracks and its command queue; the BASS library is
// tried first for every track when it can be loaded.
#include <Engine/MusicPlayer.h>

#include <Engine/Log.h>
#include <Engine/MusicStreams.h>
#include <Engine/Playlist.h>
#include <Engine/SoundObject.h>
#include <Engine/SoundReaders.h>
#include <Engine/Storage.h>

#include <fileapi.h>
#include <handleapi.h>
#include <libloaderapi.h>
#include <sysinfoapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The BASS library's entry points and the values the player passes.
typedef unsigned long long QWORD;
constexpr DWORD BASS_SAMPLE_LOOP = 4;
constexpr DWORD BASS_CONFIG_GVOL_STREAM = 5;
constexpr DWORD BASS_POS_BYTE = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;

struct BassApi {
    BOOL (*Init)(int, DWORD, DWORD, HWND, const GUID*) = nullptr;
    BOOL (*Free)() = nullptr;
    BOOL (*SetConfig)(DWORD, DWORD) = nullptr;
    DWORD (*GetConfig)(DWORD) = nullptr;
    DWORD (*GetVersion)() = nullptr;
    DWORD (*StreamCreateFile)(BOOL, const void*, QWORD, QWORD, DWORD) = nullptr;
    BOOL (*StreamFree)(DWORD) = nullptr;
    BOOL (*ChannelPlay)(DWORD, BOOL) = nullptr;
    BOOL (*ChannelStop)(DWORD) = nullptr;
    int (*ErrorGetCode)() = nullptr;
    DWORD (*ChannelIsActive)(DWORD) = nullptr;
    DWORD (*ChannelFlags)(DWORD, DWORD, DWORD) = nullptr;
    DWORD (*PluginLoad)(const char*, DWORD) = nullptr;
    QWORD (*ChannelGetPosition)(DWORD, DWORD) = nullptr;
    double (*ChannelBytes2Seconds)(DWORD, QWORD) = nullptr;
    QWORD (*ChannelGetLength)(DWORD, DWORD) = nullptr;
};

BassApi g_Bass;

// BASS has one stream volume for all its tracks: it is muted once, and the
// level the user had is kept here until the mute ends, however many tracks
// take part in the mute.
struct BassMute {
    bool muted = false;
    DWORD savedVolume = 0;
};
BassMute g_BassMute;

// BASS's error code; -1 (its unknown error) when the library lacks the call.
int BassError()
{
    return g_Bass.ErrorGetCode ? g_Bass.ErrorGetCode() : -1;
}

template <class F> void Resolve(HMODULE module, const char* name, F& function)
{
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A thread log filter that leaves every line out.
bool DropLogLine(void*, size_t)
{
    return false;
}

float BassSeconds(DWORD stream, QWORD bytes)
{
    if (bytes == QWORD(-1) || !g_Bass.ChannelBytes2Seconds)
        return 0.0f;
    double seconds = g_Bass.ChannelBytes2Seconds(stream, bytes);
    return seconds > 0.0 ? float(seconds) : 0.0f;
}

} // namespace

// ---- tracks ----

void CMusicTrack::SetFile(std::string name, int resourceId, int kind)
{
    m_sFile = std::move(name);
    m_iResourceId = resourceId;
    m_iKind = kind;
}

namespace {

// Renders a DirectShow player's file at the level and mute given; false
// (logged by the player) when the file does not play.
bool RenderAt(DirectShowObject& player, const std::string& file, unsigned volume, bool muted)
{
    if (!player.RenderFile(file))
        return false;
    player.SetVolume(volume);
    if (muted)
        player.ToggleMute();
    return true;
}

// The bytes of 16-bit samples the plain Vorbis stream of the OGG file
// `name` decodes to, as its pages give it: the channels of its first page's
// header, the position in samples of its last page of the same stream; 0
// when the file gives no such pages (a chain of streams ends in another).
uint64_t OggDecodedBytes(const char* name)
{
    uint64_t size = 0;
    HANDLE file = Storage::OpenRegularFile(name, Storage::kMaxSoundFileBytes, "music", &size);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    // The first page holds the header alone: "OggS", a version, flags, a
    // position in eight bytes, the stream's number, a sequence number and a
    // check in four bytes each, one segment's size, then "\1vorbis", the
    // version in four bytes and the channels.
    BYTE head[40] = {};
    DWORD got = 0;
    const bool headRead = ReadFile(file, head, sizeof(head), &got, nullptr) && got == sizeof(head)
        && std::memcmp(head, "OggS", 4) == 0 && head[26] == 1 && std::memcmp(head + 28, "\1vorbis", 7) == 0;
    // A page is at most 65,307 bytes: the last one begins within as many of
    // the end.
    std::vector<BYTE> tail(size_t(std::min<uint64_t>(size, 65307 + 27)));
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size - tail.size());
    const bool tailRead = headRead && SetFilePointerEx(file, at, nullptr, FILE_BEGIN)
        && ReadFile(file, tail.data(), DWORD(tail.size()), &got, nullptr) && got == tail.size();
    CloseHandle(file);
    if (!tailRead)
        return 0;
    const auto le = [](const BYTE* p, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    };
    for (size_t i = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; i-- > 0;) {
        const BYTE* page = tail.data() + i;
        if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0 || le(page + 14, 4) != le(head + 14, 4))
            continue;
        const uint64_t position = le(page + 6, 8);
        if (position == ~uint64_t(0))
            continue; // no packet ends on this page
        return position * head[39] * 2;
    }
    return 0;
}

// The OGG reader holds a file whole, within a sound's bound; an OGG file of
// music past it (an hour at 320 kbit/s is 144 MB) plays through DirectShow,
// which streams it, instead of being refused. So does one that decodes to
// more than the reader's 2 GB of samples (three hours and 23 minutes of
// stereo at 44.1 kHz, which a low rate holds in some tens of megabytes).
bool OggFilePastTheReadersBound(int resourceId, const std::string& name)
{
    HGLOBAL handle = nullptr;
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (FindSoundResource(resourceId, name.c_str(), &handle, &data, &size)) {
        if (handle)
            FreeResource(handle);
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA file = {};
    if (resourceId != 0 || !GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &file))
        return false;
    return (uint64_t(file.nFileSizeHigh) << 32 | file.nFileSizeLow) > Storage::kMaxSoundFileBytes
        || OggDecodedBytes(name.c_str()) > 0x7FFFFFFF;
}

// The player a file track of `kind` takes: an OGG file past the reader's
// bound plays through DirectShow.
int FilePlayerKind(int kind, int resourceId, const std::string& name)
{
    return kind == 1 && OggFilePastTheReadersBound(resourceId, name) ? 2 : kind;
}

// The player of a file track (kind 1 an OGG stream, 2 DirectShow), at the
// level and mute given; false (logged by the player) when the file does not
// play.
bool MakeFilePlayer(int kind, int resourceId, const std::string& file, unsigned volume, bool muted,
    DirectShowObject** show, COggStream** ogg)
{
    if (kind == 2) {
        auto player = std::make_unique<DirectShowObject>();
        if (!player->Init() || !RenderAt(*player, file, volume, muted))
            return false;
        *show = player.release();
    } else if (kind == 1) {
        auto stream = std::make_unique<COggStream>();
        if (!stream->Init() || !stream->Open(resourceId, file))
            return false;
        stream->SetVolume(volume);
        if (muted)
            stream->ToggleMute();
        *ogg = stream.release();
    } else
        return false;
    return true;
}

} // namespace

bool CMusicTrack::MakePlayer()
{
    if (m_pDirectShow || m_pOggStream)
        return true;
    return MakeFilePlayer(m_iKind, m_iResourceId, m_sFile, m_uVolume, m_bMuted, &m_pDirectShow, &m_pOggStream);
}

void CMusicTrack::ReleasePlayer()
{
    if (m_iKind < 0)
        return;
    delete m_pDirectShow;
    delete m_pOggStream;
    m_pDirectShow = nullptr;
    m_pOggStream = nullptr;
}

// A file track's player is made and started on a thread of its own: opening
// a file (and opening it again to play) may take a step of seconds each, and
// a play list of files that fail slowly held the frame for that long per
// file. The frame only looks whether the opening is done. A track that goes
// while its player opens aborts the opening (a DirectShow player's graph, an
// OGG stream's decoder), so that the show is not held at its end (the window
// stays on the screen until the music player is gone).
struct CMusicTrack::Opening {
    std::mutex lock;
    std::thread thread;
    // Under the lock:
    bool wanted = true; // false once the track stopped meanwhile
    bool cancelled = false; // the track goes: the opening ends soon
    DirectShowObject* opening = nullptr; // the player being opened, to abort
    COggStream* oggOpening = nullptr; // the same for an OGG track
    bool loop = false;
    unsigned volume = 100;
    bool muted = false;
    bool done = false;
    // Handed over when done and still wanted:
    DirectShowObject* show = nullptr;
    COggStream* ogg = nullptr;
    bool played = false; // Play was called
    bool failed = false; // no player was made
    bool mutedApplied = false;
};

void CMusicTrack::BeginOpening(bool loop)
{
    m_bOpeningFailed = true; // until a player is made
    auto opening = std::make_shared<Opening>();
    opening->loop = loop;
    opening->volume = m_uVolume;
    opening->muted = m_bMuted;
    const int kind = m_iKind;
    const int resourceId = m_iResourceId;
    const bool quiet = m_bFailureLogged;
    std::string file = m_sFile;
    try {
        opening->thread = std::thread([opening, kind, resourceId, file, quiet] {
            if (quiet)
                SetThreadLogFilter({ DropLogLine, nullptr });
            Opening& o = *opening;
            unsigned volume;
            bool muted;
            {
                std::lock_guard<std::mutex> guard(o.lock);
                volume = o.volume;
                muted = o.muted;
            }
            std::unique_ptr<DirectShowObject> show;
            std::unique_ptr<COggStream> ogg;
            bool played = false;
            bool made = false;
            // A track left unchecked when the list loaded finds its player
            // now.
            const int player = FilePlayerKind(kind, resourceId, file);
            if (player == 2) {
                show = std::make_unique<DirectShowObject>();
                made = show->Init() && [&] {
                    std::lock_guard<std::mutex> guard(o.lock);
                    o.opening = show.get();
                    return !o.cancelled;
                }() && RenderAt(*show, file, volume, muted);
            } else if (player == 1) {
                ogg = std::make_unique<COggStream>();
                made = ogg->Init() && [&] {
                    std::lock_guard<std::mutex> guard(o.lock);
                    o.oggOpening = ogg.get();
                    return !o.cancelled;
                }() && ogg->Open(resourceId, file);
                if (made) {
                    ogg->SetVolume(volume);
                    if (muted)
                        ogg->ToggleMute();
                }
            }
            if (made) {
                bool play;
                bool loop;
                {
                    std::lock_guard<std::mutex> guard(o.lock);
                    play = o.wanted;
                    loop = o.loop;
                }
                if (play) {
                    if (show)
                        show->Play(loop);
                    else
                        ogg->Play(loop);
                    played = true;
                }
            }
            {
                std::lock_guard<std::mutex> guard(o.lock);
                o.opening = nullptr;
                o.oggOpening = nullptr;
                if (o.wanted && made) {
                    o.show = show.release();
                    o.ogg = ogg.release();
                    o.played = played;
                    o.mutedApplied = muted;
                }
                o.failed = !made;
                o.done = true;
            }
            // Stopped meanwhile: what was made goes with the thread.
            show.reset();
            ogg.reset();
        });
    } catch (const std::system_error&) {
        LogMessage(&g_Log, "CMusicTrack::Play FAILED: no thread to open %s\n", m_sFile.c_str());
        return;
    }
    m_pOpening = std::move(opening);
}

bool CMusicTrack::CollectOpening(bool wait)
{
    if (!m_pOpening)
        return true;
    Opening& o = *m_pOpening;
    bool wanted;
    bool loop;
    {
        std::lock_guard<std::mutex> guard(o.lock);
        if (!o.done && !wait)
            return false;
        if (wait) {
            // The track goes: nothing is handed over, and the opening under
            // way is cut short.
            o.wanted = false;
            o.cancelled = true;
            if (o.opening)
                o.opening->Abort();
            if (o.oggOpening)
                o.oggOpening->Abort();
        }
        wanted = o.wanted;
        loop = o.loop;
    }
    o.thread.join();
    m_pDirectShow = o.show;
    m_pOggStream = o.ogg;
    const bool played = o.played;
    const bool mutedApplied = o.mutedApplied;
    m_bOpeningFailed = o.failed && !o.cancelled;
    m_bFailureLogged = m_bFailureLogged || m_bOpeningFailed;
    m_pOpening.reset();
    if (!m_pDirectShow && !m_pOggStream)
        return true;
    // The level and mute may have changed while it opened.
    if (m_pDirectShow)
        m_pDirectShow->SetVolume(m_uVolume);
    else
        m_pOggStream->SetVolume(m_uVolume);
    if (mutedApplied != m_bMuted) {
        if (m_pDirectShow)
            m_pDirectShow->ToggleMute();
        else
            m_pOggStream->ToggleMute();
    }
    if (wanted && !played) {
        if (m_pDirectShow)
            m_pDirectShow->Play(loop);
        else
            m_pOggStream->Play(loop);
    }
    return true;
}

bool CMusicTrack::IsOpening()
{
    if (!m_pOpening || CollectOpening(false))
        return false;
    std::lock_guard<std::mutex> guard(m_pOpening->lock);
    return m_pOpening->wanted;
}

void CMusicTrack::Play(bool loop)
{
    // A file track without its player opens on its thread; one whose file
    // no longer plays stays silent, and the player goes on when it finds
    // the track not playing.
    if (m_iKind >= 0) {
        if (m_pOpening && !CollectOpening(false)) {
            std::lock_guard<std::mutex> guard(m_pOpening->lock);
            m_pOpening->wanted = true;
            m_pOpening->loop = loop;
            return;
        }
        if (!m_pDirectShow && !m_pOggStream) {
            BeginOpening(loop);
            return;
        }
    }
    if (m_dwBassStream) {
        g_Bass.ChannelFlags(m_dwBassStream, loop ? BASS_SAMPLE_LOOP : 0, BASS_SAMPLE_LOOP);
        g_Bass.ChannelPlay(m_dwBassStream, TRUE);
    } else if (m_pSound)
        m_pSound->PlayBuffer(loop);
    else if (m_pDirectShow)
        m_pDirectShow->Play(loop);
    else if (m_pOggStream)
        m_pOggStream->Play(loop);
}

void CMusicTrack::Stop()
{
    // An opening under way runs on and lets its player go.
    if (m_pOpening && !CollectOpening(false)) {
        std::lock_guard<std::mutex> guard(m_pOpening->lock);
        m_pOpening->wanted = false;
    }
    if (m_dwBassStream)
        g_Bass.ChannelStop(m_dwBassStream);
    else if (m_pSound)
        m_pSound->Stop();
    else if (m_pDirectShow)
        m_pDirectShow->Stop();
    else if (m_pOggStream)
        m_pOggStream->Stop();
    // A file track keeps no player while it does not play.
    ReleasePlayer();
}

void CMusicTrack::SetVolume(unsigned percent)
{
    unsigned v = percent;
    if (m_uVolumeMin != 0 || m_uVolumeMax != 100)
        v = unsigned(float(int(m_uVolumeMax) - int(m_uVolumeMin)) * (float(percent) * 0.01f) + float(m_uVolumeMin));
    m_uVolume = v;
    if (m_dwBassStream) {
        if (g_BassMute.muted)
            g_BassMute.savedVolume = v * 100;
        else
            g_Bass.SetConfig(BASS_CONFIG_GVOL_STREAM, v * 100);
    } else if (m_pSound)
        m_pSound->SetVolume(v);
    else if (m_pDirectShow)
        m_pDirectShow->SetVolume(v);
    else if (m_pOggStream)
        m_pOggStream->SetVolume(v);
}

bool CMusicTrack::IsPlaying()
{
    if (m_pOpening && !CollectOpening(false)) {
        std::lock_guard<std::mutex> guard(m_pOpening->lock);
        return m_pOpening->wanted;
    }
    if (m_dwBassStream)
        return g_Bass.ChannelIsActive(m_dwBassStream) == BASS_ACTIVE_PLAYING;
    if (m_pSound)
        return m_pSound->IsPlaying();
    if (m_pDirectShow)
        return m_pDirectShow->IsPlaying();
    if (m_pOggStream)
        return m_pOggStream->IsPlaying();
    return false;
}

void CMusicTrack::ToggleMute()
{
    if (m_dwBassStream) {
        // The track's own mark says which way it goes; the shared volume
        // changes only when it is not that way already.
        m_bMuted = !m_bMuted;
        if (m_bMuted && !g_BassMute.muted) {
            g_BassMute.savedVolume = g_Bass.GetConfig(BASS_CONFIG_GVOL_STREAM);
            g_Bass.SetConfig(BASS_CONFIG_GVOL_STREAM, 0);
            g_BassMute.muted = true;
        } else if (!m_bMuted && g_BassMute.muted) {
            g_Bass.SetConfig(BASS_CONFIG_GVOL_STREAM, g_BassMute.savedVolume);
            g_BassMute.muted = false;
        }
    } else if (m_pSound)
        m_pSound->ToggleMute();
    else {
        // A file track keeps the mark for the player it makes when it plays.
        if (m_iKind >= 0)
            m_bMuted = !m_bMuted;
        if (m_pDirectShow)
            m_pDirectShow->ToggleMute();
        else if (m_pOggStream)
            m_pOggStream->ToggleMute();
    }
}

float CMusicTrack::GetPosition()
{
    if (m_dwBassStream)
        return BassSeconds(m_dwBassStream, g_Bass.ChannelGetPosition(m_dwBassStream, BASS_POS_BYTE));
    if (m_pSound)
        return 0.0f;
    if (m_pDirectShow)
        return m_pDirectShow->GetPosition();
    if (m_pOggStream)
        return m_pOggStream->GetPosition();
    return 0.0f;
}

float CMusicTrack::GetLength()
{
    if (m_dwBassStream)
        return BassSeconds(m_dwBassStream, g_Bass.ChannelGetLength(m_dwBassStream, BASS_POS_BYTE));
    if (m_pSound)
        return m_pSound->GetLength();
    if (m_pDirectShow)
        return m_pDirectShow->GetDuration();
    if (m_pOggStream)
        return m_pOggStream->GetLength();
    return 0.0f;
}

void CMusicTrack::Release()
{
    CollectOpening(true);
    Stop();
    delete m_pSound;
    delete m_pDirectShow;
    delete m_pOggStream;
    if (m_dwBassStream && g_Bass.StreamFree)
        g_Bass.StreamFree(m_dwBassStream);
    m_pSound = nullptr;
    m_pDirectShow = nullptr;
    m_pOggStream = nullptr;
    m_dwBassStream = 0;
}

// ---- command queue ----

void PlayerCommandQueue::Push(int command, int flag)
{
    m_Entries.emplace_back(command, flag);
    if (flag == 1) {
        while (!m_Entries.empty() && m_Entries.front().second == 0)
            m_Entries.erase(m_Entries.begin());
        m_bUrgent = true;
    }
}

int PlayerCommandQueue::PopFront()
{
    if (m_Entries.empty()) {
        m_bUrgent = false;
        return 0;
    }
    int command = m_Entries.front().first;
    m_Entries.erase(m_Entries.begin());
    m_bUrgent = !m_Entries.empty() && m_Entries.front().second == 1;
    return command;
}

// ---- player ----

CMusicPlayer::CMusicPlayer(CTimer* clock)
    : m_FadeInTimer(clock ? clock : GetGlobalTimer())
    , m_FadeOutTimer(clock ? clock : GetGlobalTimer())
    , m_RetryTimer(clock ? clock : GetGlobalTimer())
    , m_PlayTimer(clock ? clock : GetGlobalTimer())
{
    m_FadeInTimer.SetTime(0.0f);
    m_FadeOutTimer.SetTime(0.0f);
    m_hBass = LoadLibraryA("bass.dll");
    if (!m_hBass) {
        LogMessage(&g_Log, "Loading bass library FAILED!\n");
        return;
    }
    Resolve(m_hBass, "BASS_Init", g_Bass.Init);
    Resolve(m_hBass, "BASS_Free", g_Bass.Free);
    Resolve(m_hBass, "BASS_SetConfig", g_Bass.SetConfig);
    Resolve(m_hBass, "BASS_GetConfig", g_Bass.GetConfig);
    Resolve(m_hBass, "BASS_GetVersion", g_Bass.GetVersion);
    Resolve(m_hBass, "BASS_StreamCreateFile", g_Bass.StreamCreateFile);
    Resolve(m_hBass, "BASS_StreamFree", g_Bass.StreamFree);
    Resolve(m_hBass, "BASS_ChannelPlay", g_Bass.ChannelPlay);
    Resolve(m_hBass, "BASS_ChannelStop", g_Bass.ChannelStop);
    Resolve(m_hBass, "BASS_ErrorGetCode", g_Bass.ErrorGetCode);
    Resolve(m_hBass, "BASS_ChannelIsActive", g_Bass.ChannelIsActive);
    Resolve(m_hBass, "BASS_ChannelFlags", g_Bass.ChannelFlags);
    Resolve(m_hBass, "BASS_PluginLoad", g_Bass.PluginLoad);
    Resolve(m_hBass, "BASS_ChannelGetPosition", g_Bass.ChannelGetPosition);
    Resolve(m_hBass, "BASS_ChannelBytes2Seconds", g_Bass.ChannelBytes2Seconds);
    Resolve(m_hBass, "BASS_ChannelGetLength", g_Bass.ChannelGetLength);
    const bool complete = g_Bass.Init && g_Bass.Free && g_Bass.SetConfig && g_Bass.GetConfig && g_Bass.GetVersion
        && g_Bass.StreamCreateFile && g_Bass.StreamFree && g_Bass.ChannelPlay && g_Bass.ChannelStop
        && g_Bass.ChannelIsActive && g_Bass.ChannelFlags && g_Bass.ChannelGetPosition && g_Bass.ChannelBytes2Seconds
        && g_Bass.ChannelGetLength;
    if (!complete) {
        if (g_Bass.GetVersion)
            LogMessage(&g_Log, "Can't use bass library %x\n", unsigned(g_Bass.GetVersion()));
        return;
    }
    LogMessage(&g_Log, "Using bass library %x\n", unsigned(g_Bass.GetVersion()));
    if (!g_Bass.Init(-1, 44100, 0, nullptr, nullptr)) {
        LogMessage(&g_Log, "Bass init FAILED with error: %d!\n", BassError());
        return;
    }
    m_bBassUsable = true;
    if (!g_Bass.PluginLoad) {
        LogMessage(&g_Log, "Bass: no BASS_PluginLoad function found!\n");
        return;
    }
    const char* plugins[] = { "basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll" };
    for (const char* plugin : plugins)
        if (!g_Bass.PluginLoad(plugin, 0))
            LogMessage(&g_Log, "Bass: FAILED to load %s with error: %d!\n", plugin, BassError());
}

CMusicPlayer::~CMusicPlayer()
{
    LogTracksRefusedUnnamed();
    Stop(false);
    for (CMusicTrack* track : m_Tracks)
        delete track;
    m_Tracks.clear();
    if (m_bBassUsable) {
        g_Bass.Free();
        g_BassMute = {};
    }
    if (m_hBass) {
        g_Bass = {};
        FreeLibrary(m_hBass);
    }
}

bool CMusicPlayer::AddTrack(std::string name, int resourceId, int kind, unsigned volumeMinimum, unsigned volumeMaximum)
{
    // Past the tracks named in full, a refused track's lines (its readers',
    // the player's) are left out and the track counted.
    const bool quiet = m_nRefusedTracks >= kMaxTracksRefusedByName;
    std::string label = quiet ? SoundLabel(resourceId, name.c_str()) : std::string();
    const LogMessageFilter outer = quiet ? SetThreadLogFilter({ DropLogLine, nullptr }) : LogMessageFilter();
    const bool added = AddCheckedTrack(std::move(name), resourceId, kind, volumeMinimum, volumeMaximum);
    if (quiet)
        SetThreadLogFilter(outer);
    if (added)
        return true;
    if (quiet) {
        ++m_nRefusedUnnamed;
        m_sLastRefusedUnnamed = std::move(label);
    } else if (m_nRefusedTracks + 1 == kMaxTracksRefusedByName)
        LogMessage(&g_Log,
            "Music: %d tracks did not play when they were checked; those after that do not play are counted, "
            "not named\n",
            kMaxTracksRefusedByName);
    ++m_nRefusedTracks;
    return false;
}

void CMusicPlayer::LogTracksRefusedUnnamed()
{
    if (m_nRefusedUnnamed == 0)
        return;
    LogMessage(&g_Log, "Music: %d more tracks did not play when they were checked and are left out; the last was %s\n",
        m_nRefusedUnnamed, m_sLastRefusedUnnamed.c_str());
    m_nRefusedUnnamed = 0;
    std::string().swap(m_sLastRefusedUnnamed);
}

bool CMusicPlayer::AddCheckedTrack(
    std::string name, int resourceId, int kind, unsigned volumeMinimum, unsigned volumeMaximum)
{
    auto track = std::make_unique<CMusicTrack>();
    bool ready = false;
    if (m_bBassUsable) {
        DWORD stream = 0;
        HGLOBAL handle = nullptr;
        const BYTE* data = nullptr;
        DWORD size = 0;
        if (FindSoundResource(resourceId, name.c_str(), &handle, &data, &size)) {
            if (!data) {
                LogMessage(&g_Log, "  CMusicPlayer::AddTrack::LockResource error: returned NULL in %s\n",
                    SoundLabel(resourceId, name.c_str()).c_str());
                return false;
            }
            stream = g_Bass.StreamCreateFile(TRUE, data, 0, size, 0);
        }
        if (!stream)
            stream = g_Bass.StreamCreateFile(FALSE, name.c_str(), 0, 0, 0);
        if (stream) {
            track->SetBassStream(stream);
            ready = true;
        } else
            LogMessage(&g_Log, "BASS_StreamCreateFile FAILED with error: %d in %s!\n", BassError(),
                SoundLabel(resourceId, name.c_str()).c_str());
    }
    if (!ready) {
        if (kind == 1 || kind == 2) {
            // Checked now, its player made again when it plays: a long play
            // list holds names, not players. Checking a file may take a
            // step of seconds, and the list loads on the show's thread:
            // once the checks have taken kMaxCheckMilliseconds in all, the
            // tracks after are checked when they play, on their opening's
            // thread, and passed over then if they do not play. Which
            // player an OGG file takes is part of its check (a look at its
            // last 64 KB): done for every entry, it held the show 10 s past
            // the checks' time for a list of 131,072 names.
            if (m_uCheckMilliseconds < kMaxCheckMilliseconds) {
                const ULONGLONG start = GetTickCount64();
                kind = FilePlayerKind(kind, resourceId, name);
                track->SetFile(std::move(name), resourceId, kind);
                const bool plays = track->MakePlayer();
                track->ReleasePlayer();
                m_uCheckMilliseconds += GetTickCount64() - start;
                if (m_uCheckMilliseconds >= kMaxCheckMilliseconds) {
                    // Said even while a refused track's lines are left out.
                    const LogMessageFilter quiet = SetThreadLogFilter({});
                    LogMessage(&g_Log,
                        "Music: checking the tracks took %u ms; the tracks after %s are checked when they play\n",
                        unsigned(m_uCheckMilliseconds), SoundLabel(resourceId, track->GetFile().c_str()).c_str());
                    SetThreadLogFilter(quiet);
                }
                if (!plays)
                    return false;
            } else
                track->SetFile(std::move(name), resourceId, kind);
        } else {
            auto sound = std::make_unique<SoundObject>();
            if (FAILED(sound->Create(resourceId, name.c_str(), kind, false, false)))
                return false;
            track->SetSoundObject(sound.release());
        }
    }
    track->SetVolumeRange(volumeMinimum, volumeMaximum);
    track->SetVolume(0);
    MuteAsThePlayer(*track);
    m_Tracks.push_back(track.release());
    return true;
}

void CMusicPlayer::AddTrack(CMusicTrack* track)
{
    MuteAsThePlayer(*track);
    m_Tracks.push_back(track);
}

// The mute key may come while the list still loads: a track added after it
// plays muted, as the others do.
void CMusicPlayer::MuteAsThePlayer(CMusicTrack& track) const
{
    const SoundObject* sound = track.GetSoundObject();
    if ((sound ? sound->IsMuted() : track.IsBassMuted()) != m_bMuted)
        track.ToggleMute();
}

bool CMusicPlayer::AddTracksFromList(std::string listFile, unsigned volumeMinimum, unsigned volumeMaximum)
{
    CPlaylist list;
    if (!list.Load(listFile))
        return false;
    for (int i = 0; i < list.GetCount(); ++i) {
        std::string entry = list.GetItem(i);
        int kind = entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "ogg") == 0 ? 1 : 2;
        AddTrack(entry, 0, kind, volumeMinimum, volumeMaximum);
    }
    return true;
}

CMusicTrack* CMusicPlayer::PlayingTrack() const
{
    if (m_iPlayingTrack < 0 || m_iPlayingTrack >= int(m_Tracks.size()))
        return nullptr;
    return m_Tracks[size_t(m_iPlayingTrack)];
}

void CMusicPlayer::PlayCurrentTrack(bool loop, bool fade)
{
    m_bNameNextFailure = true;
    QueueCurrentTrack(loop, fade);
    Update();
}

void CMusicPlayer::QueueCurrentTrack(bool loop, bool fade)
{
    if (m_Tracks.empty())
        return;
    if (m_iCurrentTrack == -1)
        m_iCurrentTrack = 0;
    m_bLoop = loop;
    m_bFade = fade;
    m_Queue.Push(PlayerCommandIdle, 1);
    static const std::vector<int> sequences[4] = {
        { 4, 1, 5, 9, 0, 8 },
        { 4, 2, 5 },
        { 4, 1, 7, 5, 10, 6, 4, 0, 8 },
        { 4, 2, 7, 5, 10 },
    };
    for (int command : sequences[(fade ? 2 : 0) + (loop ? 1 : 0)])
        m_Queue.Push(command, 0);
}

void CMusicPlayer::NextTrack(bool loop, bool fade)
{
    if (m_Tracks.empty()) {
        Update();
        return;
    }
    if (m_iCurrentTrack == -1)
        m_iCurrentTrack = 0;
    m_bLoop = loop;
    m_bFade = fade;
    m_bNameNextFailure = true;
    m_Queue.Push(PlayerCommandIdle, 1);
    CMusicTrack* current = m_Tracks[size_t(m_iCurrentTrack)];
    if (current->IsPlaying())
        Stop(fade);
    m_Queue.Push(PlayerCommandNextTrack, 0);
    Update();
}

void CMusicPlayer::Stop(bool fade)
{
    if (m_iCommand != PlayerCommandWaitForEnd && m_iCommand != PlayerCommandWaitForFadePoint)
        return;
    m_Queue.Push(PlayerCommandIdle, 1);
    if (fade) {
        m_Queue.Push(PlayerCommandFadeOut, 0);
        m_Queue.Push(PlayerCommandMinimumVolume, 0);
    }
    m_Queue.Push(PlayerCommandStopTrack, 0);
    Update();
}

void CMusicPlayer::StopImmediately()
{
    if (m_iCommand == PlayerCommandWaitForEnd || m_iCommand == PlayerCommandWaitForFadePoint) {
        m_Queue.Push(PlayerCommandIdle, 1);
        m_Queue.Push(PlayerCommandStopTrack, 0);
        Update();
    }
    m_FadeInTimer.SetTime(0.0f);
}

void CMusicPlayer::SetVolume(unsigned percent)
{
    m_uVolume = percent;
    if (CMusicTrack* track = PlayingTrack())
        track->SetVolume(percent);
}

void CMusicPlayer::ToggleMute()
{
    // BASS tracks share one volume: each is brought to the player's state,
    // so that a track added after a mute does not turn the next toggle round.
    m_bMuted = !m_bMuted;
    for (CMusicTrack* track : m_Tracks)
        if (!track->GetBassStream() || track->IsBassMuted() != m_bMuted)
            track->ToggleMute();
}

void CMusicPlayer::Execute(int command)
{
    CMusicTrack* playing = PlayingTrack();
    switch (command) {
    case PlayerCommandStopTrack:
        if (playing) {
            // (Its length goes with its player; a track without one played
            // nothing known.)
            const float length = playing->GetLength();
            m_bPlayedWhole = length > 0.0f && m_PlayTimer.GetTime() + double(kEndSlackSeconds) >= double(length);
            playing->Stop();
        }
        m_iPlayingTrack = -1;
        m_iCommand = PlayerCommandIdle;
        break;
    case PlayerCommandPlayOnce:
    case PlayerCommandPlayLooped:
        m_iPlayingTrack = m_iCurrentTrack;
        m_PlayTimer.SetTime(0.0f);
        m_bUsersCommand = false;
        m_bPlayedWhole = false;
        m_fOpeningSeconds = 0.0f;
        if (CMusicTrack* track = PlayingTrack()) {
            if (m_bNameNextFailure)
                track->NameNextFailure();
            track->Play(command == PlayerCommandPlayLooped);
            m_bAwaitingOpening = true;
        }
        m_bNameNextFailure = false;
        m_iCommand = PlayerCommandIdle;
        break;
    case PlayerCommandMinimumVolume:
        if (playing)
            playing->SetVolume(m_uMinimumVolume);
        m_iCommand = PlayerCommandIdle;
        break;
    case PlayerCommandPlayerVolume:
        if (playing)
            playing->SetVolume(m_uVolume);
        m_iCommand = PlayerCommandIdle;
        break;
    case PlayerCommandFadeOut:
        m_FadeOutTimer.SetTime(0.0f);
        break;
    case PlayerCommandFadeIn:
        m_FadeInTimer.SetTime(0.0f);
        break;
    case PlayerCommandNextTrack: {
        // A file track that ended soon after it started, short of its length
        // or not.
        bool brief = false;
        if (m_bUsersCommand)
            m_bUsersCommand = false;
        else if (m_iCurrentTrack >= 0 && m_iCurrentTrack < int(m_Tracks.size())) {
            CMusicTrack* current = m_Tracks[size_t(m_iCurrentTrack)];
            const double played = m_PlayTimer.GetTime();
            brief = current->GetKind() >= 0 && played < kMinPlaySeconds;
            // Both times are taken at Updates: an opening's end noted a
            // frame late adds that frame to the opening and takes it from the
            // play, so they are compared with the same slack as a length.
            const bool slow = current->GetKind() >= 0 && m_fOpeningSeconds > played + double(kEndSlackSeconds);
            if (current->OpeningFailed() || slow || (brief && !m_bPlayedWhole))
                ++m_nFailedInARow;
            else
                m_nFailedInARow = 0;
        } else
            m_nFailedInARow = 0;
        m_iCurrentTrack = m_Tracks.empty() ? -1 : (m_iCurrentTrack + 1) % int(m_Tracks.size());
        if (m_Queue.IsNotEmpty())
            m_iCommand = PlayerCommandIdle;
        else if (m_nFailedInARow >= std::min(int(m_Tracks.size()), kMaxFailuresInARow)) {
            LogMessage(&g_Log,
                "Music: %d tracks in a row did not play or ended within %.0f s; the next is tried in %.0f s\n",
                m_nFailedInARow, double(kMinPlaySeconds), double(kRetrySeconds));
            m_nFailedInARow = 0;
            PauseBeforeNextTrack(kRetrySeconds);
        } else if (brief && m_nFailedInARow == 0)
            PauseBeforeNextTrack(kMinPlaySeconds - float(m_PlayTimer.GetTime()));
        else if (++m_nChainedStarts > int(m_Tracks.size())) {
            // The whole list went by within this Update without a track
            // that plays: the next one starts at the next Update.
            QueueCurrentTrack(m_bLoop, m_bFade);
            m_iCommand = PlayerCommandIdle;
            m_bLeaveUpdate = true;
        } else {
            QueueCurrentTrack(m_bLoop, m_bFade);
            Update();
        }
        break;
    }
    default:
        break; // 9 and 10 wait; 11 is idle
    }
}

void CMusicPlayer::NoteOpeningEnd()
{
    CMusicTrack* playing = PlayingTrack();
    if (!m_bAwaitingOpening || !playing || playing->IsOpening())
        return;
    m_bAwaitingOpening = false;
    m_fOpeningSeconds = float(m_PlayTimer.GetTime());
    m_PlayTimer.SetTime(0.0f);
}

void CMusicPlayer::PauseBeforeNextTrack(float seconds)
{
    m_bRetryPause = true;
    m_fRetryWait = seconds;
    m_RetryTimer.SetTime(0.0f);
    m_iCommand = PlayerCommandIdle;
    m_bLeaveUpdate = true;
}

void CMusicPlayer::Update()
{
    if (m_iCurrentTrack == -1)
        return;
    LogTracksRefusedUnnamed();
    if (m_iUpdateDepth == 0) {
        m_nChainedStarts = 0;
        m_bLeaveUpdate = false;
    }
    ++m_iUpdateDepth;
    for (;;) {
        NoteOpeningEnd();
        if (m_bLeaveUpdate)
            break;
        int command;
        if (m_Queue.IsUrgent()) {
            m_bRetryPause = false;
            m_bUsersCommand = true;
            command = m_Queue.PopFront();
        } else if (m_iCommand != PlayerCommandIdle) {
            if (m_iCommand == PlayerCommandWaitForEnd) {
                CMusicTrack* playing = PlayingTrack();
                if (!playing || !playing->IsPlaying())
                    m_iCommand = PlayerCommandIdle;
            }
            break;
        } else if (m_bRetryPause) {
            if (m_RetryTimer.GetTime() < double(m_fRetryWait))
                break;
            m_bRetryPause = false;
            QueueCurrentTrack(m_bLoop, m_bFade);
            continue;
        } else if (!m_Queue.IsNotEmpty())
            break;
        else
            command = m_Queue.PopFront();
        m_iCommand = command;
        Execute(command);
    }
    --m_iUpdateDepth;
    NoteOpeningEnd();

    CMusicTrack* playing = PlayingTrack();
    const bool plays = playing && playing->IsPlaying();
    // A track still opening has no length yet, and its fade-in waits for it.
    const bool opening = plays && playing->IsOpening();
    if (m_iCommand == PlayerCommandWaitForFadePoint && !opening) {
        if (!plays || playing->GetPosition() > playing->GetLength() - m_fFadeOutDuration)
            m_iCommand = PlayerCommandIdle;
    }
    // A fade ends when its track no longer plays, as the waits do.
    if ((m_iCommand == PlayerCommandFadeIn || m_iCommand == PlayerCommandFadeOut) && !plays)
        m_iCommand = PlayerCommandIdle;
    if (m_iCommand == PlayerCommandFadeIn && opening)
        m_FadeInTimer.SetTime(0.0f);
    if (m_iCommand == PlayerCommandFadeIn) {
        float t = float(m_FadeInTimer.GetTime());
        float f = t / m_fFadeInDuration;
        if (t < m_fFadeInDuration)
            playing->SetVolume(unsigned((1.0f - f) * float(m_uMinimumVolume) + f * float(m_uVolume)));
        else
            m_iCommand = PlayerCommandIdle;
    }
    if (m_iCommand == PlayerCommandFadeOut) {
        float t = float(m_FadeOutTimer.GetTime());
        float f = 1.0f - t / m_fFadeOutDuration;
        if (t < m_fFadeOutDuration)
            playing->SetVolume(unsigned(float(m_uMinimumVolume) * (1.0f - f) + float(m_uVolume) * f));
        else
            m_iCommand = PlayerCommandIdle;
    }
}
