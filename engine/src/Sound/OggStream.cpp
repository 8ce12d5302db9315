// OGG music streamed into the ring buffer by a refill thread. Opening a track
// only checks it (it opens and its stream is one the decoder takes) and keeps
// its name and length; its decoder, ring buffer and thread exist only while
// it plays or is paused, so that an idle track of a long play list costs
// little.
#include <Engine/MusicStreams.h>

#include <Engine/Log.h>
#include <Engine/Sound.h>

#include <winbase.h>

#include <algorithm>
#include <thread>

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {
// The frames one hold of the lock asks of the decoder: no more than the
// fewest a packet of samples gives (two blocks of 64 samples, the smallest
// Vorbis allows, overlap in 32), so that a hold decodes at most one packet
// and goes through at most one run of pages and packets without samples.
constexpr unsigned kFramesPerHold = 32;
}

std::unique_lock<std::recursive_mutex> COggStream::LockForCall()
{
    m_iCallsWaiting.fetch_add(1);
    std::unique_lock<std::recursive_mutex> lock(m_Lock);
    m_iCallsWaiting.fetch_sub(1);
    return lock;
}

void COggStream::LetCallersIn() const
{
    // Only while a call waits; it takes the lock within microseconds of its
    // release, or waits for another caller's hold.
    while (m_iCallsWaiting.load() > 0)
        std::this_thread::yield();
}

COggStream::~COggStream()
{
    m_iState = 0;
    {
        const auto guard = LockForCall();
        ++m_uRewinds;
        if (m_pStream)
            m_pStream->Stop();
        // (An aborted stream's decoder reads nothing more.)
        if (m_pOggStream && !m_bAborted.load(std::memory_order_relaxed)) {
            HRESULT hr = m_pOggStream->Reset();
            if (FAILED(hr))
                LogMessage(&g_Log, "m_pOggStream->Reset FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        }
        m_iState = 1;
    }
    // The refill thread ends before anything it uses goes.
    Terminate();
    Guard guard(m_Lock);
    Unload();
}

bool COggStream::Init()
{
    m_iState = 1;
    return true;
}

bool COggStream::Open(int resourceId, std::string name)
{
    const auto guard = LockForCall();
    m_iResourceId = resourceId;
    m_sFile = name;
    m_sName = SoundLabel(resourceId, name.c_str());
    COggSoundRead reader;
    reader.SetAbortMark(&m_bAborted);
    HRESULT hr = reader.Open(resourceId, name.c_str());
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pOggStream->Open %u %s FAILED: %x\n", unsigned(resourceId), name.c_str(), unsigned(hr));
        return false;
    }
    m_fLength = reader.GetLengthSeconds();
    if (!g_pDS) {
        LogMessage(&g_Log, "COggStream::Open FAILED: no sound device for %s\n", m_sName.c_str());
        return false;
    }
    return true;
}

bool COggStream::Load()
{
    if (m_pOggStream)
        return true;
    if (!m_hChunk) {
        m_hChunk = LocalAlloc(LMEM_FIXED, kChunk);
        if (!m_hChunk) {
            LogMessage(&g_Log, "COggStream::Load FAILED, LocalAlloc returned NULL in %s\n", m_sName.c_str());
            return false;
        }
        m_pChunk = static_cast<BYTE*>(LocalLock(m_hChunk));
        if (!m_pChunk) {
            LogMessage(&g_Log, "COggStream::Load FAILED, LocalLock returned NULL in %s\n", m_sName.c_str());
            Unload();
            return false;
        }
    }
    m_pOggStream = new COggSoundRead;
    m_pOggStream->SetAbortMark(&m_bAborted);
    HRESULT hr = m_pOggStream->Open(m_iResourceId, m_sFile.c_str());
    if (FAILED(hr)) {
        LogMessage(
            &g_Log, "m_pOggStream->Open %u %s FAILED: %x\n", unsigned(m_iResourceId), m_sFile.c_str(), unsigned(hr));
        Unload();
        return false;
    }
    m_pStream = new DirectSoundStream;
    m_pStream->SetName(m_sName);
    if (!g_pDS || !m_pStream->Create(g_pDS, m_pOggStream->GetFormat())) {
        LogMessage(&g_Log, "COggStream::Load FAILED: no sound buffer for %s\n", m_sName.c_str());
        Unload();
        return false;
    }
    m_uPiece = std::min(kChunk, m_pStream->GetBufferSize() / 4);
    m_pStream->SetVolume(m_uVolume);
    if (m_bMuted)
        m_pStream->ToggleMute();
    return true;
}

void COggStream::Unload()
{
    if (m_pOggStream) {
        m_pOggStream->Close();
        delete m_pOggStream;
        m_pOggStream = nullptr;
    }
    delete m_pStream;
    m_pStream = nullptr;
    if (m_hChunk) {
        LocalUnlock(m_hChunk);
        LocalFree(m_hChunk);
    }
    m_hChunk = nullptr;
    m_pChunk = nullptr;
}

bool COggStream::ResetReader()
{
    const auto guard = LockForCall();
    if (!m_pOggStream)
        return false;
    ++m_uRewinds;
    HRESULT hr = m_pOggStream->Reset();
    if (FAILED(hr))
        LogMessage(&g_Log, "m_pOggStream->Reset FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
    return true;
}

bool COggStream::Refill(bool letCallersIn)
{
    unsigned piece = 0;
    unsigned frame = 0;
    unsigned rewinds = 0;
    {
        Guard guard(m_Lock);
        piece = m_uPiece;
        if (!m_pOggStream || !m_pStream || !m_pChunk || m_pStream->GetAvailableSize() < piece)
            return false;
        if (m_pOggStream->GetRemaining() == 0) {
            if (m_iState != 4) {
                m_pStream->AddSilence();
                m_iState = 3;
                return true;
            }
            m_pOggStream->Reset();
        }
        frame = std::max<unsigned>(m_pOggStream->GetFormat().nBlockAlign, 1);
        rewinds = m_uRewinds;
    }
    // One packet of samples a hold: a packet may follow a run of pages and
    // packets without samples that takes milliseconds to go through, and a
    // piece may be made of hundreds of such packets. Between two holds a
    // call of the owner takes the lock; a stop or pause of its ends the
    // piece with what was decoded, a rewind leaves it out.
    unsigned filled = 0;
    for (;;) {
        if (letCallersIn)
            LetCallersIn();
        Guard guard(m_Lock);
        if (!m_pOggStream || !m_pStream || !m_pChunk || m_uRewinds != rewinds)
            return true;
        const int state = m_iState;
        bool done = filled + frame > piece || (state != 2 && state != 4);
        if (!done) {
            unsigned n = 0;
            HRESULT hr = m_pOggStream->Read(std::min(piece - filled, kFramesPerHold * frame), m_pChunk + filled, &n);
            if (FAILED(hr)) {
                LogMessage(&g_Log, "m_pOggStream->Read FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
                return false;
            }
            filled += n;
            done = n == 0 || filled + frame > piece;
        }
        if (done)
            return filled > 0 && m_pStream->AddSoundData(m_pChunk, filled);
    }
}

DWORD COggStream::Run()
{
    if (!m_pOggStream)
        return 1;
    // Room for two pieces.
    const auto refillAt = [this] { return 2 * m_uPiece.load(); };
    int fails = 0;
    while (fails < 10) {
        int state = m_iState;
        if (state == 0 || state == 1 || state == 5 || state == 6) {
            {
                Guard guard(m_Lock);
                state = m_iState;
                if (state == 0 || state == 1 || state == 5 || state == 6)
                    CThreadImpl::Suspend(); // under the lock: a Play in between resumes it
            }
            if (!WaitWhileSuspended())
                return 0;
            continue;
        }
        if (state == 3) {
            // Drained: the ring plays on until its watch stops it, over
            // silence written ahead as it plays.
            {
                Guard guard(m_Lock);
                const unsigned room = m_pStream->GetAvailableSize();
                if (m_iState == 3 && m_pStream->IsPlaying() && room > refillAt())
                    m_pStream->PadWithSilence(room - refillAt());
            }
            if (!CThreadImpl::Sleep(10))
                return 0;
        } else if (m_pStream->GetAvailableSize() <= refillAt()) {
            if (!CThreadImpl::Sleep(10))
                return 0;
        } else {
            while (m_pStream->GetAvailableSize() > refillAt() && fails < 10) {
                if (IsStopRequested())
                    return 0;
                if (!Refill(true))
                    ++fails;
                // Once the last samples and the silence are in, the ring drains.
                int now = m_iState;
                if (now != 2 && now != 4)
                    break;
            }
            Guard guard(m_Lock);
            if (m_pStream->HasEnded() && !m_pStream->IsPlaying()
                && m_pStream->GetBufferSize() - m_pStream->GetAvailableSize() > refillAt())
                m_pStream->Play();
        }
        Guard guard(m_Lock);
        state = m_iState;
        if ((state == 2 || state == 3 || state == 4) && !m_pStream->IsPlaying()) {
            if (m_pOggStream->GetRemaining() == 0 || !m_pStream->HasEnded())
                m_iState = 1;
        }
    }
    LogMessage(&g_Log, "OggStream::Run NumFails >= 10 in %s\n", m_sName.c_str());
    Guard guard(m_Lock);
    m_pStream->Stop();
    HRESULT hr = m_pOggStream->Reset();
    if (FAILED(hr))
        LogMessage(&g_Log, "m_pOggStream->Reset FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
    m_iState = 1;
    return 0;
}

bool COggStream::Play(bool loop)
{
    const auto guard = LockForCall();
    if (m_iState == 0 || !Load())
        return false;
    int state = m_iState;
    if (state == 2 || state == 3 || state == 4) {
        m_pStream->Stop();
        HRESULT hr = m_pOggStream->Reset();
        if (FAILED(hr))
            LogMessage(&g_Log, "m_pOggStream->Reset FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        m_iState = 1;
    }
    ++m_uRewinds;
    HRESULT hr = m_pOggStream->Reset();
    if (FAILED(hr))
        LogMessage(&g_Log, "m_pOggStream->Reset FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
    m_iState = loop ? 4 : 2; // so that the refills below know whether to loop
    Refill();
    if (m_iState == 2 || m_iState == 4)
        Refill();
    if (m_iState != 3)
        m_iState = loop ? 4 : 2;
    m_pStream->Play();
    if (CThreadImpl::Resume() == DWORD(-1)) {
        LogMessage(&g_Log, "COggStream::Play FAILED: no thread to stream %s\n", m_sName.c_str());
        m_pStream->Stop();
        m_iState = 1;
        Unload();
        return false;
    }
    return true;
}

bool COggStream::Stop()
{
    {
        const auto guard = LockForCall();
        ++m_uRewinds;
        if (m_pStream)
            m_pStream->Stop();
        m_iState = 1;
    }
    // The refill thread ends (outside the lock it takes), then the decoder
    // and the ring go; the next Play opens the file again.
    CThreadImpl::Finish();
    Guard guard(m_Lock);
    Unload();
    return true;
}

bool COggStream::Pause()
{
    const auto guard = LockForCall();
    if (m_pStream)
        m_pStream->Stop();
    m_iState = m_iState == 4 ? 6 : 5;
    return true;
}

bool COggStream::Resume()
{
    const auto guard = LockForCall();
    if (!m_pStream)
        return false;
    if (CThreadImpl::Resume() == DWORD(-1)) {
        LogMessage(&g_Log, "COggStream::Resume FAILED: no thread to stream %s\n", m_sName.c_str());
        return false;
    }
    m_pStream->Play();
    m_iState = m_iState == 6 ? 4 : 2;
    return true;
}

float COggStream::GetLength()
{
    return m_fLength;
}

float COggStream::GetPosition()
{
    const auto guard = LockForCall();
    return m_pOggStream ? m_pOggStream->GetPositionSeconds() : 0.0f;
}

unsigned COggStream::GetVolume()
{
    const auto guard = LockForCall();
    if (m_pStream)
        return m_pStream->GetVolume();
    return m_bMuted ? 0 : m_uVolume;
}

bool COggStream::SetVolume(unsigned percent)
{
    const auto guard = LockForCall();
    m_uVolume = percent;
    if (m_pStream)
        m_pStream->SetVolume(percent);
    return true;
}

void COggStream::ToggleMute()
{
    const auto guard = LockForCall();
    m_bMuted = !m_bMuted;
    if (m_pStream)
        m_pStream->ToggleMute();
}
