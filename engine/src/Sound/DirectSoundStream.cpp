// The streaming ring buffer of the music and its watch thread.
#include <Engine/MusicStreams.h>

#include <Engine/Log.h>
#include <Engine/Sound.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <vector>

using Guard = std::lock_guard<std::recursive_mutex>;

// Plays sound through a looping DirectSound ring of three seconds that the caller keeps filled
// while a thread watches for the end. Create must succeed first; data and silence then pass
// through Write, which advances m_uWriteCursor and, for counted bytes, m_uBytesQueued. Play starts
// the loop and resumes the thread, whose Run compares the time played with the bytes queued and
// calls Stop once they are used up. The caller and the thread share the cursor, count and state
// under m_Lock, which is recursive because locked methods call one another.
DirectSoundStream::~DirectSoundStream()
{
    // Comes before the lock is taken: Run takes the same lock in every pass, so a wait for the
    // thread with the lock held could not end.
    Terminate();
    Guard guard(m_Lock);
    if (m_pSoundBuffer)
        m_pSoundBuffer->Release();
    m_pSoundBuffer = nullptr;
}

bool DirectSoundStream::Create(IDirectSound8* device, WAVEFORMATEX format)
{
    if (!device)
        return false;
    Guard guard(m_Lock);
    m_Format = format;
    m_Desc = {};
    m_Desc.dwSize = sizeof(DSBUFFERDESC);
    m_Desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC;
    // Three seconds of sound: 16-bit stereo at 44.1 kHz is 176,400 bytes a second, so 529,200
    // bytes.
    m_Desc.dwBufferBytes = 3 * format.nAvgBytesPerSec;
    // Points at the member, not the parameter, because Run tests this pointer long after Create
    // has returned.
    m_Desc.lpwfxFormat = &m_Format;
    m_Desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    HRESULT hr = device->CreateSoundBuffer(&m_Desc, &m_pSoundBuffer, nullptr);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "pDirectSound->CreateSoundBuffer FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        m_pSoundBuffer = nullptr;
        return false;
    }
    m_Caps = {};
    m_Caps.dwSize = sizeof(DSBCAPS);
    hr = m_pSoundBuffer->GetCaps(&m_Caps);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->GetCaps FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    m_iState = 1;
    return true;
}

unsigned DirectSoundStream::GetAvailableSize()
{
    Guard guard(m_Lock);
    if (!m_pSoundBuffer)
        return 0;
    DWORD play = 0, write = 0;
    HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, &write);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->GetCurrentPosition FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return 0;
    }
    // The room runs from the write cursor round to the play cursor. In a ring of 529,200 bytes,
    // write 400,000 and play 100,000 leave 229,200; write 100,000 and play 400,000 leave 300,000.
    // Equal cursors count as an empty ring.
    const unsigned ring = m_Caps.dwBufferBytes;
    if (play < m_uWriteCursor)
        return ring - m_uWriteCursor + play;
    if (m_uWriteCursor < play)
        return play - m_uWriteCursor;
    return ring;
}

bool DirectSoundStream::AddSoundData(const BYTE* data, unsigned size)
{
    return Write(data, size, true);
}

// Takes all of the data or refuses it. Bytes that are not counted reach the ring but do not
// lengthen the time Run lets it play.
bool DirectSoundStream::Write(const BYTE* data, unsigned size, bool counted)
{
    Guard guard(m_Lock);
    if (!m_pSoundBuffer || !data || size == 0)
        return false;
    if (GetAvailableSize() < size) {
        LogMessage(&g_Log, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize in %s\n", m_sName.c_str());
        return false;
    }
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = m_pSoundBuffer->Lock(m_uWriteCursor, size, &p1, &n1, &p2, &n2, 0);
    if (hr == DSERR_BUFFERLOST) {
        m_pSoundBuffer->Restore();
        hr = m_pSoundBuffer->Lock(0, size, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR);
    }
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->Lock FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    // A range that passes the ring's end comes back in two parts. With 529,200 bytes, 20,000
    // written at 520,000 split into 9,200 and 10,800, and the cursor wraps to 10,800.
    std::memcpy(p1, data, n1);
    if (p2 && n2)
        std::memcpy(p2, data + n1, n2);
    hr = m_pSoundBuffer->Unlock(p1, n1, p2, n2);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->Unlock FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    m_uWriteCursor = (m_uWriteCursor + size) % m_Caps.dwBufferBytes;
    if (counted)
        m_uBytesQueued += size;
    return true;
}

bool DirectSoundStream::WriteSilence(unsigned size, bool counted)
{
    std::vector<BYTE> silence;
    try {
        // Samples of 8 bits are unsigned with their middle at 0x80; wider ones are signed and rest
        // at 0.
        silence.assign(size, m_Format.wBitsPerSample == 8 ? 0x80 : 0);
    } catch (const std::bad_alloc&) {
        LogMessage(&g_Log, "AddSilence::malloc FAILED in %s\n", m_sName.c_str());
        return false;
    }
    return Write(silence.data(), size, counted);
}

unsigned DirectSoundStream::WholeFramesOfRoom(unsigned size)
{
    // Less than the whole room: a ring written full reads as empty.
    const unsigned frame = m_Format.nBlockAlign ? m_Format.nBlockAlign : 1;
    const unsigned room = GetAvailableSize();
    // With frames of 4 bytes and room for 1,002, a larger request gives 998 / 4 * 4 = 996 bytes.
    // Room of one frame or less gives 0, which the callers take as success with nothing to write.
    return std::min(size, room > frame ? room - frame : 0) / frame * frame;
}

bool DirectSoundStream::AddSilence()
{
    // A tenth of a second of whole frames, so that the write cursor stays on
    // a frame; at most what the ring has room for (a tenth of a second of
    // 192 kHz in 8 channels is more than the room a refill leaves).
    Guard guard(m_Lock);
    const unsigned n = WholeFramesOfRoom(unsigned(float(m_Format.nAvgBytesPerSec) * 0.1f));
    return n == 0 || WriteSilence(n, true);
}

// The padding is not counted, so the stream still ends with its real data and the silence only
// covers what the ring plays after it.
bool DirectSoundStream::PadWithSilence(unsigned size)
{
    Guard guard(m_Lock);
    const unsigned n = WholeFramesOfRoom(size);
    return n == 0 || WriteSilence(n, false);
}

bool DirectSoundStream::Play()
{
    Guard guard(m_Lock);
    if (!m_pSoundBuffer) {
        LogMessage(&g_Log, "DirectSoundStream == Can't play %s!\n", m_sName.c_str());
        return false;
    }
    // Looping keeps the ring going round while it is refilled; DirectSound therefore never ends it
    // by itself.
    HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->Play FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    m_bEnded = false;
    m_dwStartTime = timeGetTime();
    // Set before the thread is resumed: Run suspends itself again in any other state, and the Stop
    // below acts only in state 2.
    m_iState = 2;
    if (CThreadImpl::Resume() == DWORD(-1)) {
        // Without its watch the buffer would loop for ever: it does not play.
        LogMessage(&g_Log, "DirectSoundStream::Play FAILED: no thread to watch the end in %s\n", m_sName.c_str());
        Stop();
        return false;
    }
    return true;
}

// Leaves m_bEnded alone, so a stream stopped by its caller does not count as finished. The queue
// is forgotten: sound must be added again before the next Play.
bool DirectSoundStream::Stop()
{
    Guard guard(m_Lock);
    if (!m_pSoundBuffer || m_iState != 2)
        return false;
    HRESULT hr = m_pSoundBuffer->Stop();
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->Stop FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    hr = m_pSoundBuffer->SetCurrentPosition(0);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->SetCurrentPosition FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    // Matches the play position just set to 0, so the whole ring reads as free.
    m_uWriteCursor = 0;
    m_uBytesQueued = 0;
    m_iState = 1;
    return true;
}

bool DirectSoundStream::SetVolume(unsigned percent)
{
    Guard guard(m_Lock);
    if (!m_pSoundBuffer)
        return false;
    // A muted stream stays silent and keeps the new level for ToggleMute to apply.
    if (m_bMuted) {
        m_uSavedVolume = percent;
        return true;
    }
    HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDirectSoundVolume(percent));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->SetVolume FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    return true;
}

// Reads the buffer itself, so while muted it gives the muted level, not m_uSavedVolume.
unsigned DirectSoundStream::GetVolume()
{
    Guard guard(m_Lock);
    if (!m_pSoundBuffer)
        return 0;
    LONG volume = 0;
    HRESULT hr = m_pSoundBuffer->GetVolume(&volume);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pSoundBuffer->GetVolume FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return 0;
    }
    return DirectSoundVolumeToPercent(volume);
}

void DirectSoundStream::ToggleMute()
{
    Guard guard(m_Lock);
    if (m_bMuted) {
        // Cleared first, or SetVolume would only save the level again.
        m_bMuted = false;
        SetVolume(m_uSavedVolume);
        return;
    }
    m_uSavedVolume = GetVolume();
    if (m_pSoundBuffer) {
        // DirectSound's lowest level, in hundredths of a decibel.
        HRESULT hr = m_pSoundBuffer->SetVolume(-10000);
        if (FAILED(hr))
            LogMessage(&g_Log, "m_pSoundBuffer->SetVolume FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
    }
    m_bMuted = true;
}

WAVEFORMATEX DirectSoundStream::GetFormat()
{
    Guard guard(m_Lock);
    WAVEFORMATEX format = {};
    if (m_pSoundBuffer) {
        HRESULT hr = m_pSoundBuffer->GetFormat(&format, sizeof(format), nullptr);
        if (FAILED(hr))
            LogMessage(&g_Log, "m_pSoundBuffer->GetFormat FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
    }
    return format;
}

bool DirectSoundStream::IsFinished()
{
    return m_bEnded && !IsPlaying();
}

DWORD DirectSoundStream::Run()
{
    if (!m_pSoundBuffer)
        return 1;
    while (m_Desc.lpwfxFormat) {
        bool playing;
        {
            Guard guard(m_Lock);
            playing = m_pSoundBuffer && m_iState == 2;
            if (playing) {
                // Reckoned by the clock because the play cursor starts over with each round of the
                // ring. At 176,400 bytes a second, 2,500 ms make 441,000 bytes. The DWORD
                // difference stays right when timeGetTime wraps to 0.
                const uint64_t played
                    = uint64_t(double(m_Format.nAvgBytesPerSec) * double(DWORD(timeGetTime() - m_dwStartTime)) * 0.001);
                // Also true when refills fall behind the clock, or at once when nothing was queued
                // before Play.
                if (!m_bEnded && played >= m_uBytesQueued) {
                    m_bEnded = true;
                    Stop();
                }
            } else
                CThreadImpl::Suspend(); // under the lock, so that a Play in between resumes it
        }
        // Waits with the lock released, so that Play can take it and resume the thread.
        if (!playing && !WaitWhileSuspended())
            return 0;
        // The end is noticed up to about 50 ms late, and the ring plays on meanwhile.
        if (!CThreadImpl::Sleep(50))
            return 0;
        if (!m_pSoundBuffer)
            return 0;
    }
    return 0;
}
