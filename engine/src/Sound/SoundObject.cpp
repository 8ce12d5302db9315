// Sound objects in static DirectSound buffers, and their registry.
#include <Engine/SoundObject.h>

#include <Engine/Log.h>
#include <Engine/Object.h>
#include <Engine/Sound.h>
#include <Engine/SoundReaders.h>

#include <dxerr.h>
#include <mmsystem.h>
#include <synchapi.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The registry lists the existing sound objects in order of creation, each adding itself when
// constructed and removing itself when destroyed. It holds plain pointers and owns nothing. Being
// a local static, it is built at first use, so a sound object constructed during static
// initialization finds it ready.
std::vector<SoundObject*>& Registry()
{
    static std::vector<SoundObject*> registry;
    return registry;
}

// Taken over by a sound when its 3-D interface is attached. Sounds keep using it in Update, so the
// curve must live as long as they do.
SoundDistanceCurve* g_pDefaultDistanceCurve = nullptr;
float g_fSoundPositionScale = 1.0f;
// Whether the sound objects are muted: the mute key may come while the
// scene's sounds still load, and a sound made after it starts muted.
bool g_bSoundObjectsMuted = false;

// Bytes locked and decoded at a time by FillBuffer. The progress handler is called after each
// piece, so a smaller value reports more often.
constexpr unsigned kFillChunk = 100000;
// Raises a zero or negative minimum distance to a tiny positive one.
constexpr float kMinimumDistance = 1.1920929e-7f;
// The tenth failure gives up, so a buffer that stays lost holds the caller for nine waits of 10
// ms, about 90 ms.
constexpr int kMaxRestoreAttempts = 10;
// A sound held whole decodes to at most this many times its OGG's bytes, or
// kMaxHeldSoundFloor bytes whatever its size: music compresses ten to
// forty times, and only long silences compress more. A 47 KB file of tiny
// silent packets decoded to 218 MB, 4.7 s of the show's start.
constexpr unsigned kMaxHeldSoundRatio = 256;
// Decides for files under 65536 bytes, where 256 times the size is less than these 16 MB.
constexpr unsigned kMaxHeldSoundFloor = 16u << 20;

const char* Name(HRESULT hr)
{
    return DXGetErrorStringA(hr);
}

} // namespace

// The one handler of sound loading is the one the application registers.
void SoundObject::SetLoadingProgressHandler(CLoadingProgressHandler* handler)
{
    // FillBuffer calls it after each piece it reads; null turns the reports off.
    g_pSoundLoadingProgressHandler = handler;
}

// Affects sounds whose 3-D interface is attached afterwards; earlier ones keep the curve they
// have.
void SoundObject::SetDefaultDistanceCurve(SoundDistanceCurve* curve)
{
    g_pDefaultDistanceCurve = curve;
}

// Registers the object before it has any buffer, so the registry-wide calls must cope with sounds
// that are not loaded.
SoundObject::SoundObject()
{
    m_3DParams.dwSize = sizeof(DS3DBUFFER);
    m_bMuted = g_bSoundObjectsMuted;
    Registry().push_back(this);
}

SoundObject::~SoundObject()
{
    // Registry-wide calls must never reach a deleted object.
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    delete m_pReader;
    // The 3-D interface and the buffer each hold their own reference, so both are released.
    if (m_p3DBuffer)
        m_p3DBuffer->Release();
    if (m_pDSBuffer)
        m_pDSBuffer->Release();
}

// First looks for a loaded sound with the same label, reader kind and flags and duplicates its
// buffer, without opening the file. If none matches or duplication fails, it opens the file, makes
// a buffer and fills it. On success the sound is ready for PlayBuffer.
HRESULT SoundObject::Create(int resourceId, const char* name, int readerKind, bool is3D, bool ctrlFrequency)
{
    m_sName = SoundLabel(resourceId, name);
    if (!g_pDS) {
        LogMessage(&g_Log, "  SoundObject error: No DirectSound interface for %s\n", m_sName.c_str());
        return E_FAIL;
    }
    // Objects made alike from one file share its samples: the engines of
    // several airplanes play one sound, held once.
    for (SoundObject* twin : Registry())
        if (twin != this && twin->m_pDSBuffer && twin->m_bLoaded && twin->m_iReaderKind == readerKind
            && twin->m_bLoaded3D == is3D && twin->m_bLoadedCtrlFrequency == ctrlFrequency && twin->m_sName == m_sName
            && SUCCEEDED(ShareBuffer(*twin, is3D, ctrlFrequency)))
            return 0;
    HRESULT hr = CreateStaticBuffer(resourceId, name, readerKind, is3D, ctrlFrequency);
    if (FAILED(hr)) {
        // A refused sound keeps nothing of its file: the object may live
        // as long as the show.
        if (m_pReader)
            m_pReader->Close();
        return hr;
    }
    HRESULT fill = FillBuffer();
    // Closed before the result is examined, so the file is let go in both cases. The reader exists
    // here, since CreateStaticBuffer succeeds only after opening one.
    m_pReader->Close();
    // A sound whose samples could not be read is reported, not kept as
    // loaded, and holds no buffer.
    if (FAILED(fill)) {
        if (m_p3DBuffer)
            m_p3DBuffer->Release();
        m_p3DBuffer = nullptr;
        m_pDSBuffer->Release();
        // With the pointer null, the playing calls return E_FAIL instead of sounding a half-filled
        // buffer.
        m_pDSBuffer = nullptr;
        m_uBufferSize = 0;
        return fill;
    }
    // Set last, because the search for twins trusts this flag: a buffer still without samples must
    // not be duplicated.
    m_bLoaded = true;
    m_iReaderKind = readerKind;
    m_bLoaded3D = is3D;
    m_bLoadedCtrlFrequency = ctrlFrequency;
    return 0;
}

// Replaces whatever this object held with a duplicate of the twin's buffer: the sample memory is
// common, while play position, volume and 3-D settings are separate. A duplicate has the control
// flags of its original, which is why Create accepts only a twin with equal is3D and
// ctrlFrequency. No reader is kept, as nothing has to be decoded.
HRESULT SoundObject::ShareBuffer(SoundObject& twin, bool is3D, bool ctrlFrequency)
{
    delete m_pReader;
    m_pReader = nullptr;
    if (m_p3DBuffer)
        m_p3DBuffer->Release();
    m_p3DBuffer = nullptr;
    if (m_pDSBuffer)
        m_pDSBuffer->Release();
    m_pDSBuffer = nullptr;
    HRESULT hr = g_pDS->DuplicateSoundBuffer(twin.m_pDSBuffer, &m_pDSBuffer);
    if (FAILED(hr)) {
        m_pDSBuffer = nullptr;
        return hr;
    }
    // Length, size and native rate belong to the shared samples, so they are copied instead of
    // being worked out again.
    m_uBufferSize = twin.m_uBufferSize;
    m_fLength = twin.m_fLength;
    m_uFrequency = twin.m_uFrequency;
    // A duplicate takes its original's settings: it starts at full level
    // (silent while muted) and the file's own rate, as a buffer made for it
    // would.
    m_pDSBuffer->SetVolume(m_bMuted ? DSBVOLUME_MIN : DSBVOLUME_MAX);
    if (ctrlFrequency)
        m_pDSBuffer->SetFrequency(m_uFrequency);
    if (is3D && FAILED(hr = Attach3DBuffer())) {
        m_pDSBuffer->Release();
        m_pDSBuffer = nullptr;
        return hr;
    }
    m_bLoaded = true;
    m_iReaderKind = twin.m_iReaderKind;
    m_bLoaded3D = is3D;
    m_bLoadedCtrlFrequency = ctrlFrequency;
    return 0;
}

// Drops the previous reader and buffers, opens the file with the reader for its kind (0 wave, 1
// OGG, others refused), checks the announced size and creates an empty buffer. The samples come
// later from FillBuffer. On failure the reader may still be open; Create closes it.
HRESULT SoundObject::CreateStaticBuffer(int resourceId, const char* name, int readerKind, bool is3D, bool ctrlFrequency)
{
    m_sName = SoundLabel(resourceId, name);
    const char* label = m_sName.c_str();
    // Create tests the device alone; the listener is required here, even for sounds that are not
    // 3-D.
    if (!g_pDS || !g_pDSListener) {
        LogMessage(&g_Log, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface for %s\n", label);
        return E_FAIL;
    }
    delete m_pReader;
    m_pReader = nullptr;
    if (m_p3DBuffer) {
        m_p3DBuffer->Release();
        m_p3DBuffer = nullptr;
    }
    if (m_pDSBuffer) {
        m_pDSBuffer->Release();
        m_pDSBuffer = nullptr;
    }
    if (readerKind == 0)
        m_pReader = new CWaveSoundRead;
    else if (readerKind == 1)
        m_pReader = new COggSoundRead;
    else
        return E_FAIL;
    HRESULT hr = m_pReader->Open(resourceId, name);
    if (FAILED(hr))
        return hr;

    WAVEFORMATEX format = m_pReader->GetFormat();
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSBUFFERDESC);
    // Volume control is always asked for, since muting and distance gain depend on it. Global
    // focus keeps the sound audible when another window is in front.
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    if (is3D)
        desc.dwFlags |= DSBCAPS_CTRL3D;
    if (ctrlFrequency)
        desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
    // Samples that no sound buffer could hold are not read at all: a few
    // kilobytes of OGG can decode to gigabytes. The buffer is made for what
    // the reader announces; its memory is taken as the samples come in, so a
    // header announcing more than its file holds costs what the file holds.
    const unsigned size = m_pReader->GetSize();
    if (size > DSBSIZE_MAX) {
        LogMessage(&g_Log,
            "  SoundObject::FillBuffer error: the %u bytes of samples of %s are more than a sound buffer holds\n", size,
            label);
        return E_FAIL;
    }
    if (readerKind == 1) {
        // In 64 bits, so the product below cannot wrap: an OGG of 20,000,000 bytes gives
        // 5,120,000,000, more than 32 bits hold.
        const uint64_t encoded = static_cast<COggSoundRead*>(m_pReader)->GetEncodedSize();
        // An OGG of 100,000 bytes may decode to 25,600,000 bytes. For one of 47,000 the product is
        // 12,032,000, so the floor of 16,777,216 applies.
        const uint64_t bound = std::max<uint64_t>(kMaxHeldSoundFloor, encoded * kMaxHeldSoundRatio);
        if (size > bound) {
            LogMessage(&g_Log,
                "  SoundObject::FillBuffer error: the %u bytes of samples of %s are more than %u times its %u "
                "bytes\n",
                size, label, kMaxHeldSoundRatio, unsigned(encoded));
            return E_FAIL;
        }
    }
    desc.dwBufferBytes = size;
    desc.lpwfxFormat = &format;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
            label, Name(hr));
        return hr;
    }
    // The buffer holds whole frames, which may be fewer bytes than asked for.
    DSBCAPS caps = {};
    caps.dwSize = sizeof(DSBCAPS);
    // The real size is what FillBuffer fills up to and what positions are computed from; the
    // requested size stands in if GetCaps fails.
    m_uBufferSize = SUCCEEDED(m_pDSBuffer->GetCaps(&caps)) ? caps.dwBufferBytes : desc.dwBufferBytes;
    // Seconds of sound: 1,764,000 bytes at 176,400 bytes a second last 10. A format with a zero
    // rate gets length 0 instead of a division by zero.
    m_fLength = format.nAvgBytesPerSec ? float(m_uBufferSize) / float(format.nAvgBytesPerSec) : 0.0f;
    DWORD frequency = 0;
    m_pDSBuffer->GetFrequency(&frequency);
    // The file's own rate, which ShareBuffer gives back to a duplicate whose original may have
    // been shifted.
    m_uFrequency = frequency;
    // A buffer starts at full level: a sound muted before its buffer was
    // made stays silent until it is unmuted.
    if (m_bMuted)
        m_pDSBuffer->SetVolume(DSBVOLUME_MIN);

    if (is3D) {
        // DS_NO_VIRTUALIZATION is a success code, so it passes the FAILED test above. This works
        // because hr still holds the result of CreateSoundBuffer.
        if (hr == DS_NO_VIRTUALIZATION)
            LogMessage(
                &g_Log, "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
        hr = Attach3DBuffer();
        if (FAILED(hr))
            return hr;
    }
    return 0;
}

// The 3-D interface of the buffer, in normal mode with the default distance
// curve.
HRESULT SoundObject::Attach3DBuffer()
{
    const char* label = m_sName.c_str();
    HRESULT hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_p3DBuffer));
    if (FAILED(hr)) {
        LogMessage(
            &g_Log, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n", label, Name(hr));
        return hr;
    }
    m_3DParams.dwSize = sizeof(DS3DBUFFER);
    // The current block is read first so that only the mode changes below. A failure here or in
    // the write is logged and the sound is kept; only a missing interface fails the call.
    hr = m_p3DBuffer->GetAllParameters(&m_3DParams);
    if (FAILED(hr))
        LogMessage(
            &g_Log, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n", label, Name(hr));
    m_3DParams.dwMode = DS3DMODE_NORMAL;
    hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogMessage(
            &g_Log, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n", label, Name(hr));
    // With no default set, the sound keeps the curve it already has.
    if (g_pDefaultDistanceCurve)
        m_pDistanceCurve = g_pDefaultDistanceCurve;
    return 0;
}

// Fills the buffer from its start to m_uBufferSize, then rewinds the reader. Create uses it for
// the first load and RestoreBuffers after a loss. Anything short of a full buffer is a failure, so
// leftover memory is never taken for sound.
HRESULT SoundObject::FillBuffer()
{
    if (!m_pReader || !m_pDSBuffer)
        return E_FAIL;
    // The samples are decoded into the buffer a piece at a time: a sound is
    // held once, not also in a copy read before the buffer or in a lock of
    // the whole buffer.
    unsigned done = 0;
    while (done < m_uBufferSize) {
        // A buffer of 250,000 bytes is locked as 100,000, 100,000 and 50,000 when the reader fills
        // each piece.
        const unsigned want = std::min(kFillChunk, m_uBufferSize - done);
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        // The range ends at or before the end of the buffer, so the lock does not wrap round and
        // the second part stays empty; only p1 is written.
        HRESULT hr = m_pDSBuffer->Lock(done, want, &p1, &n1, &p2, &n2, 0);
        if (FAILED(hr)) {
            LogMessage(&g_Log, "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n",
                m_sName.c_str(), Name(hr));
            return hr;
        }
        unsigned n = 0;
        hr = m_pReader->Read(std::min<unsigned>(want, n1), static_cast<BYTE*>(p1), &n);
        // Unlocked before the result is checked, so a failed read does not leave the buffer
        // locked.
        m_pDSBuffer->Unlock(p1, n1, p2, n2);
        if (g_pSoundLoadingProgressHandler)
            g_pSoundLoadingProgressHandler->OnLoadingProgress(0, 0);
        if (FAILED(hr))
            return hr;
        // A reader that has nothing more to give ends the fill.
        if (n == 0) {
            LogMessage(&g_Log, "  SoundObject::FillBuffer error: %s ends after %u of its %u bytes\n", m_sName.c_str(),
                done, m_pReader->GetSize());
            return E_FAIL;
        }
        // Counts what was read, not what was asked for: after 60,000 of 100,000 bytes the next
        // lock starts at 60,000, leaving no gap.
        done += n;
    }
    m_pReader->Reset();
    return 0;
}

// Called before each start, because DirectSound can take a buffer's memory away. Having no buffer,
// or one that is not lost, counts as success.
HRESULT SoundObject::RestoreBuffers()
{
    if (!m_pDSBuffer)
        return 0;
    DWORD status = 0;
    HRESULT hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
            m_sName.c_str(), Name(hr));
        return hr;
    }
    if (status & DSBSTATUS_BUFFERLOST) {
        int attempts = 0;
        // Restore may fail for as long as the device is unavailable, so it is tried again after a
        // short wait; other errors are retried without waiting.
        while (FAILED(hr = m_pDSBuffer->Restore())) {
            if (++attempts >= kMaxRestoreAttempts)
                return hr;
            if (hr == DSERR_BUFFERLOST)
                Sleep(10);
        }
        // Restore returns the memory but not its contents, so the samples must be written again
        // before the sound may play.
        hr = FillBuffer();
        return FAILED(hr) ? hr : 0;
    }
    return 0;
}

// Starts the sound, or sends it back to its beginning if it already runs.
HRESULT SoundObject::PlayBuffer(bool loop)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    HRESULT hr = RestoreBuffers();
    if (FAILED(hr))
        return hr;
    DWORD status = 0;
    hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
            m_sName.c_str(), Name(hr));
        return hr;
    }
    // A virtual sound counts as running though its device buffer is stopped. Only its position is
    // reset; Update starts the buffer once the sound can be heard, looping or not as m_bLooping
    // says.
    if (m_bVirtual || (status & DSBSTATUS_PLAYING))
        SetPlayPosition(0.0f);
    else {
        hr = m_pDSBuffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0);
        if (FAILED(hr))
            return hr;
    }
    // One pass: when the sound ends, Update counts this down to 0 and starts nothing more.
    m_iRepeat = 1;
    m_bLooping = loop;
    m_bPlaying = 1;
    return 0;
}

// Plays one pass without looping and leaves the rest to Update, which starts the next when it
// finds the sound ended. With a count of 3 it restarts with 2, then 1, then stops at 0: three
// passes. It therefore needs Update to be called regularly.
HRESULT SoundObject::PlayBufferRepeated(int count)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    HRESULT hr = RestoreBuffers();
    if (FAILED(hr))
        return hr;
    DWORD status = 0;
    hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
            m_sName.c_str(), Name(hr));
        return hr;
    }
    if (m_bVirtual || (status & DSBSTATUS_PLAYING))
        SetPlayPosition(0.0f);
    else {
        hr = m_pDSBuffer->Play(0, 0, 0);
        if (FAILED(hr))
            return hr;
    }
    m_iRepeat = count;
    m_bLooping = 0;
    m_bPlaying = 1;
    return 0;
}

// Ends the sound and rewinds it. The buffer of a virtual sound is already stopped, so clearing the
// flags is enough, and it keeps Update from resuming it.
HRESULT SoundObject::Stop()
{
    if (!m_pDSBuffer)
        return E_FAIL;
    if (!m_bVirtual) {
        HRESULT hr = m_pDSBuffer->Stop();
        if (FAILED(hr))
            return hr;
    }
    m_bPlaying = 0;
    m_bVirtual = 0;
    return m_pDSBuffer->SetCurrentPosition(0);
}

bool SoundObject::IsPlaying()
{
    if (!m_pDSBuffer)
        return false;
    // A sound silenced by distance is still running for its callers. Without this, Update would
    // take the silence for an end and count off a repeat.
    if (m_bPlaying && m_bVirtual)
        return true;
    DWORD status = 0;
    m_pDSBuffer->GetStatus(&status);
    return (status & DSBSTATUS_PLAYING) != 0;
}

HRESULT SoundObject::SetPlayPosition(float seconds)
{
    // Written as a negated comparison so that a NaN is refused as well. In a sound of length 0,
    // position 0 is refused too, before the division.
    if (!m_p3DBuffer || !(seconds < m_fLength))
        return E_FAIL;
    // In a sound of 10 s and 1,764,000 bytes, 2.5 s becomes byte 441,000.
    DWORD byte = DWORD(seconds / m_fLength * float(m_uBufferSize));
    HRESULT hr = m_pDSBuffer->SetCurrentPosition(byte);
    if (m_bVirtual) {
        // A virtual sound runs by the clock, so the new position becomes its starting point and
        // the clock starts again.
        m_fVirtualPosition = seconds;
        m_dwVirtualStart = timeGetTime();
    }
    return hr;
}

// Position in seconds from the device's play cursor, or -1 when there is none. For a virtual sound
// this is where the buffer was left, not where the clock has got to.
float SoundObject::GetPlayPosition()
{
    if (!m_p3DBuffer)
        return -1.0f;
    DWORD play = 0, write = 0;
    if (FAILED(m_pDSBuffer->GetCurrentPosition(&play, &write)) || m_uBufferSize == 0)
        return -1.0f;
    return float(play) / float(m_uBufferSize) * m_fLength;
}

// Turns the requested percent into a device level: first fitted to the volume range, then
// multiplied by the distance gain. The request itself is stored unchanged, even without a buffer
// or while muted, so that Update and ToggleMute can work the level out again.
HRESULT SoundObject::SetVolume(unsigned percent)
{
    m_uVolume = percent;
    if (!m_pDSBuffer)
        return E_FAIL;
    unsigned v = percent;
    // With a range of 20 to 80, a request of 25 gives 0.25 * 60 + 20 = 35; a gain of 0.5 then
    // makes it 17, fractions being cut off. The difference is taken in signed numbers, so a
    // maximum below the minimum reverses the scale instead of wrapping.
    if (m_uVolumeMin != 0 || m_uVolumeMax != 100)
        v = unsigned(float(percent) * 0.01f * float(int(m_uVolumeMax) - int(m_uVolumeMin)) + float(m_uVolumeMin));
    if (m_pDistanceCurve)
        v = unsigned(float(v) * m_fDistanceGain);
    // Update comes through here on its regular calls, so this test is what keeps a muted sound
    // silent. E_FAIL then means not applied; the request is already stored.
    if (m_bMuted)
        return E_FAIL;
    HRESULT hr = m_pDSBuffer->SetVolume(PercentToDirectSoundVolume(v));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_sName.c_str(), Name(hr));
        return hr;
    }
    return 0;
}

// Reads the level at the device, which includes range, distance gain and mute: a muted sound
// reports 0, whatever was requested.
unsigned SoundObject::GetVolume()
{
    if (!m_pDSBuffer)
        return 0;
    LONG volume = 0;
    HRESULT hr = m_pDSBuffer->GetVolume(&volume);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_sName.c_str(), Name(hr));
        return 0;
    }
    return DirectSoundVolumeToPercent(volume);
}

// Takes effect at the next SetVolume; SetMaxVolume, by contrast, applies its limit at once.
void SoundObject::SetVolumeRange(unsigned minimum, unsigned maximum)
{
    m_uVolumeMin = minimum;
    m_uVolumeMax = maximum;
}

void SoundObject::SetMaxVolume(unsigned maximum)
{
    m_uVolumeMin = 0;
    m_uVolumeMax = maximum;
    SetVolume(m_uVolume);
}

void SoundObject::ToggleMute()
{
    if (m_bMuted) {
        // Cleared first, because SetVolume refuses to touch the device while the flag is set.
        m_bMuted = 0;
        SetVolume(m_uVolume);
    } else {
        if (m_pDSBuffer)
            m_pDSBuffer->SetVolume(-10000);
        m_bMuted = 1;
    }
}

unsigned SoundObject::GetFrequency()
{
    if (!m_pDSBuffer)
        return 0;
    DWORD f = 0;
    m_pDSBuffer->GetFrequency(&f);
    return f;
}

// Clamps the rate to the device's range: if that is 100 to 200000 Hz, a request of 50 becomes 100.
// The buffer must have been created with ctrlFrequency, or DirectSound refuses the change. Without
// a buffer nothing happens and 0 is returned.
HRESULT SoundObject::SetFrequency(unsigned hz)
{
    if (!m_pDSBuffer)
        return 0;
    const DSCAPS& caps = GetSoundDeviceCaps();
    hz = std::max<unsigned>(hz, caps.dwMinSecondarySampleRate);
    hz = std::min<unsigned>(hz, caps.dwMaxSecondarySampleRate);
    return m_pDSBuffer->SetFrequency(hz);
}

// Sends the position, velocity and distances in one call, with y and z exchanged for DirectSound.
// The distances asked for are also kept in m_fMinDistance and m_fMaxDistance, for the curve.
HRESULT SoundObject::SetObjectProperties(
    float minimumDistance, const D3DXVECTOR3& position, const D3DXVECTOR3& velocity, float maximumDistance)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    m_vPosition = position;
    m_3DParams.vPosition = SwapYZ(position);
    m_3DParams.vVelocity = SwapYZ(velocity);
    m_3DParams.flMinDistance = std::max(minimumDistance, kMinimumDistance);
    m_fMinDistance = m_3DParams.flMinDistance;
    m_3DParams.flMaxDistance = maximumDistance;
    m_fMaxDistance = maximumDistance;
    // With a curve the loudness over distance is computed in Update. A minimum distance of FLT_MAX
    // keeps the listener inside it, so DirectSound adds no falloff of its own.
    if (m_pDistanceCurve)
        m_3DParams.flMinDistance = m_3DParams.flMaxDistance = FLT_MAX;
    HRESULT hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogMessage(&g_Log, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
            m_sName.c_str(), Name(hr));
    return hr;
}

HRESULT SoundObject::SetDistances(float minimumDistance, float maximumDistance)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    // SetPosition and SetVelocity write to the device without updating m_3DParams, so the current
    // values are fetched first; otherwise the whole send below would move the sound back.
    m_p3DBuffer->GetPosition(&m_3DParams.vPosition);
    m_p3DBuffer->GetVelocity(&m_3DParams.vVelocity);
    m_3DParams.flMinDistance = std::max(minimumDistance, kMinimumDistance);
    m_fMinDistance = m_3DParams.flMinDistance;
    m_3DParams.flMaxDistance = maximumDistance;
    m_fMaxDistance = maximumDistance;
    if (m_pDistanceCurve)
        m_3DParams.flMinDistance = m_3DParams.flMaxDistance = FLT_MAX;
    HRESULT hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogMessage(&g_Log, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
            m_sName.c_str(), Name(hr));
    return hr;
}

// Takes only the two distances out of the block and ignores its other fields.
void SoundObject::SetDistances(const DS3DBUFFER& block)
{
    if (!m_p3DBuffer)
        return;
    m_3DParams.flMinDistance = std::max(block.flMinDistance, kMinimumDistance);
    m_fMinDistance = m_3DParams.flMinDistance;
    m_3DParams.flMaxDistance = block.flMaxDistance;
    m_fMaxDistance = block.flMaxDistance;
    if (m_pDistanceCurve)
        m_3DParams.flMinDistance = m_3DParams.flMaxDistance = FLT_MAX;
    m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
}

// Gives the distances as they were set, not the FLT_MAX that the device holds when a curve is in
// use.
void SoundObject::GetDistances(float& minimum, float& maximum) const
{
    minimum = m_fMinDistance;
    maximum = m_fMaxDistance;
}

// Returns the device's block as it stands: y and z are in DirectSound's order, and the distances
// are FLT_MAX under a curve.
HRESULT SoundObject::GetObjectProperties(DS3DBUFFER& out)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    out.dwSize = sizeof(DS3DBUFFER);
    return m_p3DBuffer->GetAllParameters(&out);
}

// The position is remembered even without a 3-D buffer. An attached object overrides it at the
// next Update.
void SoundObject::SetPosition(const D3DXVECTOR3& p)
{
    m_vPosition = p;
    if (m_p3DBuffer)
        m_p3DBuffer->SetPosition(p.x, p.z, p.y, DS3D_IMMEDIATE);
}

// Asks the device and swaps the axes back. Without a 3-D buffer the result is the origin, not the
// remembered position.
D3DXVECTOR3 SoundObject::GetPosition()
{
    D3DVECTOR v = {};
    if (!m_p3DBuffer || FAILED(m_p3DBuffer->GetPosition(&v)))
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return SwapYZ(v);
}

void SoundObject::SetVelocity(D3DXVECTOR3 v)
{
    if (m_p3DBuffer)
        m_p3DBuffer->SetVelocity(v.x, v.z, v.y, DS3D_IMMEDIATE);
}

D3DXVECTOR3 SoundObject::GetVelocity()
{
    D3DVECTOR v = {};
    if (!m_p3DBuffer || FAILED(m_p3DBuffer->GetVelocity(&v)))
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return SwapYZ(v);
}

void SoundObject::SetConeAngles(DWORD insideDegrees, DWORD outsideDegrees)
{
    if (m_p3DBuffer)
        m_p3DBuffer->SetConeAngles(insideDegrees, outsideDegrees, DS3D_IMMEDIATE);
}

// The attached object, if there is one, decides the position, so it must stay alive while it is
// attached.
D3DXVECTOR3 SoundObject::CurrentPosition() const
{
    if (m_pAttachedObject) {
        const float* p = m_pAttachedObject->GetPosition();
        return D3DXVECTOR3(p[0], p[1], p[2]);
    }
    return m_vPosition;
}

// Null is ignored, so this call cannot detach a sound. The update at once moves the sound to its
// object without waiting for the next round.
void SoundObject::AttachToObject(Object* object)
{
    if (!object)
        return;
    m_pAttachedObject = object;
    Update();
}

// Moves the sound but leaves its distance gain alone; that changes in Update.
void SoundObject::UpdatePosition()
{
    m_vPosition = CurrentPosition();
    if (m_p3DBuffer)
        m_p3DBuffer->SetPosition(m_vPosition.x, m_vPosition.z, m_vPosition.y, DS3D_IMMEDIATE);
}

bool SoundObject::IsSoftware()
{
    if (!m_pDSBuffer)
        return false;
    DSBCAPS caps = {};
    caps.dwSize = sizeof(DSBCAPS);
    m_pDSBuffer->GetCaps(&caps);
    return !(caps.dwFlags & DSBCAPS_LOCHARDWARE);
}

HRESULT SoundObject::GetCaps(DSBCAPS& caps)
{
    caps.dwSize = sizeof(DSBCAPS);
    return m_pDSBuffer ? m_pDSBuffer->GetCaps(&caps) : E_FAIL;
}

// Follows the attached object, counts off repeats, then computes the distance gain and applies it.
// With a curve, a sound whose gain falls to nothing becomes virtual: its buffer stops while its
// position runs on by the clock, until it can be heard again. Without a curve the work ends after
// the repeats.
void SoundObject::Update()
{
    if (m_pAttachedObject) {
        m_vPosition = CurrentPosition();
        if (m_p3DBuffer)
            m_p3DBuffer->SetPosition(m_vPosition.x, m_vPosition.z, m_vPosition.y, DS3D_IMMEDIATE);
    }
    if (m_iRepeat != 0 && !IsPlaying()) {
        --m_iRepeat;
        if (m_iRepeat != 0)
            PlayBufferRepeated(m_iRepeat);
    }
    if (!m_pDistanceCurve)
        return;
    // Both positions have y and z unswapped, which is why the separate curve position of the
    // listener is used.
    D3DXVECTOR3 d = m_vPosition - GetCurveListenerPosition();
    float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    m_fDistanceGain = m_pDistanceCurve->GetGain(distance, m_fMinDistance, m_fMaxDistance);
    if (m_fDistanceGain > FLT_MIN) {
        if (m_bVirtual && m_pDSBuffer) {
            m_bVirtual = 0;
            // Milliseconds to seconds. The unsigned subtraction stays right when timeGetTime wraps
            // to zero after about 49.7 days.
            float elapsed = float(timeGetTime() - m_dwVirtualStart) * 0.001f;
            float position = 0.0f;
            bool ended = false;
            // Take a sound of 10 s that went virtual at 7 s, 5.5 s ago. Looping, it resumes at
            // 12.5 modulo 10, so 2.5 s; otherwise its remaining 3 s have run out and it has ended.
            if (m_bLooping)
                position = std::fmod(m_fVirtualPosition + elapsed, m_fLength);
            else if (elapsed > m_fLength - m_fVirtualPosition) {
                // With both flags clear, IsPlaying reports the stopped buffer, so the next Update
                // can count off a repeat.
                m_bPlaying = 0;
                m_pDSBuffer->SetCurrentPosition(m_uBufferSize ? m_uBufferSize - 1 : 0);
                ended = true;
            } else
                position = m_fVirtualPosition + elapsed;
            if (!ended) {
                SetPlayPosition(position);
                // Starts silent, because the buffer still has the level from before; the SetVolume
                // at the end brings in the new gain.
                m_pDSBuffer->SetVolume(-10000);
                m_pDSBuffer->Play(0, 0, m_bLooping ? DSBPLAY_LOOPING : 0);
            }
        }
    } else if (!m_bVirtual && m_bPlaying && m_pDSBuffer) {
        m_bVirtual = 1;
        // Position and time are noted together, so that the elapsed time can later be added to the
        // place where the buffer stopped.
        m_fVirtualPosition = GetPlayPosition();
        m_dwVirtualStart = timeGetTime();
        m_pDSBuffer->Stop();
    }
    // Applies the new gain to the unchanged request, so repeated updates do not lower the volume
    // step by step.
    SetVolume(m_uVolume);
}

// Needs calling regularly, since repeats and distance gain advance only here. Called after
// SetListenerParameters, it measures from the current listener position.
void UpdateAllSoundObjects()
{
    auto registry = Registry(); // a copy: an update may create or delete sounds
    for (SoundObject* s : registry)
        s->Update();
}

// A sound muted on its own while the others play stays muted through the first call and is unmuted
// with the rest by the second. Sounds created in between take the state from the flag.
void ToggleSoundObjectsMute()
{
    // Every sound is brought to the new state, also one that left it.
    g_bSoundObjectsMuted = !g_bSoundObjectsMuted;
    for (SoundObject* s : Registry())
        if (s->IsMuted() != g_bSoundObjectsMuted)
            s->ToggleMute();
}

void SetSoundPositionScale(float scale)
{
    g_fSoundPositionScale = scale;
    for (SoundObject* s : Registry())
        if (s->Is3D())
            s->UpdatePosition();
}

// With a scale of 0.5, (2, 4, 6) becomes (1, 2, 3); the initial scale of 1 changes nothing.
D3DXVECTOR3 ScaleSoundPosition(const D3DXVECTOR3& v)
{
    return v * g_fSoundPositionScale;
}

// Searches in order of creation, so of several sounds on one object the oldest is returned; null
// means none was found.
SoundObject* FindSoundObjectByObject(Object* object)
{
    for (SoundObject* s : Registry())
        if (s->GetAttachedObject() == object)
            return s;
    return nullptr;
}

// Counts the existing objects, including those that hold no buffer.
size_t GetSoundObjectCount()
{
    return Registry().size();
}
