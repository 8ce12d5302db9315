// The music players that run worker threads: the streaming ring buffer, the
// OGG stream that feeds it, and the DirectShow player of the user's files.
#pragma once

#include <Engine/SoundReaders.h>
#include <Engine/SoundThreads.h>

#include <control.h>
#include <dsound.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// A looping three-second DirectSound buffer that a producer fills ahead of
// the play cursor; its watch thread stops it once everything written has
// been played.
class DirectSoundStream : public CThreadImpl<DirectSoundStream> {
public:
    DirectSoundStream() = default;
    ~DirectSoundStream();

    bool Create(IDirectSound8* device, WAVEFORMATEX format);
    unsigned GetAvailableSize();
    bool AddSoundData(const BYTE* data, unsigned size);
    // A tenth of a second of silence that plays as part of the track.
    bool AddSilence();
    // Silence after the track's end that the watch does not wait for: the
    // looping ring plays it, not the music of a ring before, until the watch
    // stops it. At most `size` bytes and less than the ring's room.
    bool PadWithSilence(unsigned size);
    bool Play();
    bool Stop();
    bool SetVolume(unsigned percent);
    unsigned GetVolume();
    void ToggleMute();
    WAVEFORMATEX GetFormat();
    bool IsPlaying() const { return m_pSoundBuffer && m_iState == 2; }
    bool IsFinished();
    unsigned GetBufferSize() const { return m_Caps.dwBufferBytes; }
    uint64_t GetBytesQueued() const { return m_uBytesQueued; }
    bool HasEnded() const { return m_bEnded; }
    // The file whose samples it plays, for its log lines.
    void SetName(const std::string& name) { m_sName = name; }

    DWORD Run();

private:
    bool Write(const BYTE* data, unsigned size, bool counted);
    bool WriteSilence(unsigned size, bool counted);
    unsigned WholeFramesOfRoom(unsigned size);

    std::string m_sName;
    IDirectSoundBuffer* m_pSoundBuffer = nullptr;
    DSBCAPS m_Caps = {};
    DSBUFFERDESC m_Desc = {};
    WAVEFORMATEX m_Format = {};
    unsigned m_uWriteCursor = 0;
    unsigned m_uSavedVolume = 0;
    bool m_bMuted = false;
    std::atomic<bool> m_bEnded { false };
    // 64 bits: a looping track writes past 2^32 bytes within hours.
    std::atomic<uint64_t> m_uBytesQueued { 0 };
    std::atomic<DWORD> m_dwStartTime { 0 };
    std::atomic<int> m_iState { 0 };
    // Serialises the buffer calls and counters of the producer, the owner
    // and the watch thread.
    std::recursive_mutex m_Lock;
};

class COggStream : public CThreadImpl<COggStream> {
public:
    // The ring is refilled a piece at a time once room for two pieces is
    // free; a piece is at most kChunk bytes.
    static constexpr unsigned kChunk = 40960;

    COggStream() = default;
    ~COggStream();

    bool Init();
    bool Open(int resourceId, std::string name);
    // Callable from another thread while this one opens or starts the
    // track: the opening fails soon after, and the track opens nothing from
    // then on.
    void Abort() { m_bAborted.store(true, std::memory_order_relaxed); }
    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();
    // Adds a piece of the track to the ring, decoding it in holds of the
    // lock of a packet of samples at most each; `letCallersIn` (the refill
    // thread) lets a call waiting for the lock take it before each hold.
    bool Refill(bool letCallersIn = false);
    bool ResetReader();
    float GetLength();
    float GetPosition();
    unsigned GetVolume();
    bool SetVolume(unsigned percent);
    void ToggleMute();
    bool IsPlaying() const
    {
        int s = m_iState;
        return s == 2 || s == 3 || s == 4;
    }
    int GetState() const { return m_iState; }
    DirectSoundStream* GetStream() const { return m_pStream; }

    DWORD Run();

private:
    // The decoder, the ring and the chunk of a track that plays; false
    // (logged) when any cannot be had. Under the lock.
    bool Load();
    void Unload();
    // The lock as the calls of the track's owner take it: counted while they
    // wait, so that the refill thread lets them in between its holds.
    std::unique_lock<std::recursive_mutex> LockForCall();
    void LetCallersIn() const;

    int m_iResourceId = 0;
    std::string m_sFile;
    std::string m_sName;
    float m_fLength = 0.0f;
    unsigned m_uVolume = 100;
    bool m_bMuted = false;
    COggSoundRead* m_pOggStream = nullptr;
    DirectSoundStream* m_pStream = nullptr;
    BYTE* m_pChunk = nullptr;
    HLOCAL m_hChunk = nullptr;
    // The piece of this track's ring: a quarter of a ring smaller than four
    // chunks (three seconds of a mono track at 8 or 11 kHz are 48,000 and
    // 66,150 bytes), which the room for two chunks would never leave free.
    std::atomic<unsigned> m_uPiece { kChunk };
    std::recursive_mutex m_Lock;
    // Calls waiting for m_Lock (the lock is not fair: a thread that takes it
    // again at once may keep it from them for many holds).
    std::atomic<int> m_iCallsWaiting { 0 };
    // Counts the rewinds and stops of the owner, so that a piece the refill
    // thread was decoding from before one of them is left out.
    unsigned m_uRewinds = 0;
    std::atomic<int> m_iState { 0 };
    std::atomic<bool> m_bAborted { false };
};

class DirectShowObject : public CThreadImpl<DirectShowObject> {
public:
    DirectShowObject() = default;
    ~DirectShowObject();

    bool Init();
    bool RenderFile(std::string path);
    // Callable from another thread once Init has returned, while this one
    // renders or starts the file: the opening fails soon after, and the
    // graph opens nothing from then on.
    void Abort();
    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool Rewind();
    float GetDuration();
    float GetPosition();
    unsigned GetVolume();
    bool SetVolume(unsigned percent);
    void ToggleMute();
    bool IsPlaying() const { return m_iState == 2; }
    int GetState() const { return m_iState; }
    void Release();

    DWORD Run();

private:
    // Stops the graph where it is and rewinds it; the completion thread
    // pauses. Under the lock.
    bool StopGraph();

    // The file rendered, for the log lines.
    std::string m_sName;
    IGraphBuilder* m_pGraphBuilder = nullptr;
    IMediaControl* m_pMediaControl = nullptr;
    IMediaPosition* m_pMediaPosition = nullptr;
    IMediaEvent* m_pMediaEvent = nullptr;
    IBasicAudio* m_pBasicAudio = nullptr;
    unsigned m_uSavedVolume = 0;
    bool m_bMuted = false;
    std::atomic<bool> m_bLooping { false };
    std::atomic<int> m_iState { 0 };
    // Serialises the graph calls of the main thread and the completion thread.
    std::recursive_mutex m_Lock;
};
