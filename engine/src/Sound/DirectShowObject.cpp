// The user's media files through a DirectShow filter graph, with a
// completion thread that rewinds at the end and loops or stops.
#include <Engine/MusicStreams.h>

#include <Engine/Log.h>
#include <Engine/Sound.h>

#include <dshow.h>

#include <vector>

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// The completion wait returns this often to see whether the thread is to
// pause or end.
constexpr long kCompletionPollMs = 50;

} // namespace

DirectShowObject::~DirectShowObject()
{
    if (m_iState == 2)
        Stop();
    Release();
}

// m_iState is 0 without a graph, 1 when stopped, 2 when playing and 3 when paused. The graph is
// built only from state 0, so a repeated call changes nothing. Only the graph builder is required:
// the other interfaces may stay null, and the code tests for that before using one.
bool DirectShowObject::Init()
{
    if (m_iState != 0)
        return true;
    Guard guard(m_Lock);
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
        reinterpret_cast<void**>(&m_pGraphBuilder));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", unsigned(hr));
        m_pGraphBuilder = nullptr;
        return false;
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n", unsigned(hr));
        m_pMediaControl = nullptr;
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n", unsigned(hr));
        m_pMediaEvent = nullptr;
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n", unsigned(hr));
        m_pMediaPosition = nullptr;
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n", unsigned(hr));
        m_pBasicAudio = nullptr;
    }
    m_iState = 1;
    return true;
}

// Opens the path into the graph built by Init, and fails without one. m_sName changes only on
// success. The lock is held for the whole opening, so other locking calls wait until it ends or
// Abort cuts it short.
bool DirectShowObject::RenderFile(std::string path)
{
    Guard guard(m_Lock);
    if (!m_pGraphBuilder)
        return false;
    // Converted into a buffer sized to the path, so that no path is cut.
    int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return false;
    std::vector<WCHAR> wide(size_t(length) + 1, 0);
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    HRESULT hr = m_pGraphBuilder->RenderFile(wide.data(), nullptr);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pGraphBuilder->RenderFile FAILED: %x in %s\n", unsigned(hr), path.c_str());
        return false;
    }
    m_sName = std::move(path);
    // A file with video would otherwise open its own window when the graph runs. The interface is
    // needed just for this setting, so its reference goes back at once.
    IVideoWindow* window = nullptr;
    if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window))) && window) {
        window->put_AutoShow(OAFALSE);
        window->Release();
    }
    return true;
}

void DirectShowObject::Abort()
{
    // Without the lock, which the opening holds: the graph is set by Init
    // and stays until Release.
    if (m_pGraphBuilder)
        m_pGraphBuilder->Abort();
}

// From state 2 the track is stopped and rewound first, so it starts anew; from a pause it goes on
// where it was. The loop flag and state are set before the completion thread wakes, since that
// thread acts on both.
bool DirectShowObject::Play(bool loop)
{
    Guard guard(m_Lock);
    if (!m_pMediaControl)
        return false;
    if (m_iState == 2)
        StopGraph();
    HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pMediaControl->Run FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    m_bLooping = loop;
    m_iState = 2;
    // The base class is named because this class has a Resume of its own, which restarts the
    // graph.
    if (CThreadImpl::Resume() == DWORD(-1)) {
        // Without its completion thread the track would never end: it does
        // not play.
        LogMessage(&g_Log, "DirectShowObject::Play FAILED: no thread to wait for the end in %s\n", m_sName.c_str());
        StopGraph();
        return false;
    }
    return true;
}

bool DirectShowObject::Stop()
{
    {
        Guard guard(m_Lock);
        if (!m_pMediaControl)
            return false;
        // State 1 skips the graph but still goes on to end the thread, which may be parked after a
        // track that ran out. If the graph refuses to stop, the thread is kept.
        if (m_iState != 1 && !StopGraph())
            return false;
    }
    // The completion thread ends (outside the lock it may wait for); the
    // next Play starts another.
    CThreadImpl::Finish();
    return true;
}

// Callers must have checked m_pMediaControl, and they already hold m_Lock, which works because the
// mutex is recursive. A failure leaves state and thread as they were. On success the thread is
// suspended rather than ended, so that Run, on that very thread, can call this too.
bool DirectShowObject::StopGraph()
{
    Guard guard(m_Lock);
    HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pMediaControl->Stop FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    Rewind();
    m_iState = 1;
    CThreadImpl::Suspend();
    return true;
}

bool DirectShowObject::Pause()
{
    Guard guard(m_Lock);
    if (!m_pMediaControl)
        return false;
    HRESULT hr = m_pMediaControl->Pause();
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pMediaControl->Pause FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    m_iState = 3;
    return true;
}

bool DirectShowObject::Resume()
{
    Guard guard(m_Lock);
    if (!m_pMediaControl)
        return false;
    HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pMediaControl->Run FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    m_iState = 2;
    return true;
}

// The result tells whether there is a position interface: a seek that fails is logged and still
// gives true. StopGraph goes on either way.
bool DirectShowObject::Rewind()
{
    Guard guard(m_Lock);
    if (!m_pMediaPosition)
        return false;
    HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
    if (FAILED(hr))
        LogMessage(&g_Log, "m_pMediaPosition->put_CurrentPosition FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
    return true;
}

float DirectShowObject::GetDuration()
{
    Guard guard(m_Lock);
    if (!m_pMediaPosition)
        return 0.0f;
    REFTIME value = 0.0;
    HRESULT hr = m_pMediaPosition->get_Duration(&value);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pMediaPosition->get_Duration FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        value = 0.0;
    }
    return float(value);
}

float DirectShowObject::GetPosition()
{
    Guard guard(m_Lock);
    if (!m_pMediaPosition)
        return 0.0f;
    REFTIME value = 0.0;
    HRESULT hr = m_pMediaPosition->get_CurrentPosition(&value);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pMediaPosition->get_CurrentPosition FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        value = 0.0;
    }
    return float(value);
}

unsigned DirectShowObject::GetVolume()
{
    Guard guard(m_Lock);
    if (!m_pBasicAudio)
        return 0;
    // DirectShow counts volume in hundredths of a decibel, from -10000 for silence to 0 for full,
    // hence the conversion. While muted, this reads the silenced level, not the saved one.
    long volume = 0;
    HRESULT hr = m_pBasicAudio->get_Volume(&volume);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pBasicAudio->get_Volume FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        volume = 0;
    }
    return DirectSoundVolumeToPercent(volume);
}

bool DirectShowObject::SetVolume(unsigned percent)
{
    Guard guard(m_Lock);
    if (!m_pBasicAudio)
        return false;
    // While muted the level is only kept for later: mute at 70, set 40, and the next ToggleMute
    // brings back 40.
    if (m_bMuted) {
        m_uSavedVolume = percent;
        return true;
    }
    HRESULT hr = m_pBasicAudio->put_Volume(PercentToDirectSoundVolume(percent));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "m_pBasicAudio->put_Volume FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        return false;
    }
    return true;
}

void DirectShowObject::ToggleMute()
{
    Guard guard(m_Lock);
    if (m_bMuted) {
        // Cleared before SetVolume, which would otherwise just store the level again and leave the
        // sound off.
        m_bMuted = false;
        SetVolume(m_uSavedVolume);
        return;
    }
    // Read before the graph is silenced, or the saved level would be that of silence.
    m_uSavedVolume = GetVolume();
    if (m_pBasicAudio) {
        HRESULT hr = m_pBasicAudio->put_Volume(-10000);
        if (FAILED(hr))
            LogMessage(&g_Log, "m_pBasicAudio->put_Volume FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
    }
    m_bMuted = true;
}

void DirectShowObject::Release()
{
    // The completion thread ends before the interfaces it waits on go.
    Terminate();
    Guard guard(m_Lock);
    // Each pointer holds its own reference, so each is released once. Clearing them and the state
    // leaves a second Release nothing to free and lets Init build a new graph.
    IUnknown* interfaces[] = { m_pBasicAudio, m_pMediaPosition, m_pMediaEvent, m_pMediaControl, m_pGraphBuilder };
    for (IUnknown* i : interfaces)
        if (i)
            i->Release();
    m_pBasicAudio = nullptr;
    m_pMediaPosition = nullptr;
    m_pMediaEvent = nullptr;
    m_pMediaControl = nullptr;
    m_pGraphBuilder = nullptr;
    m_iState = 0;
}

// Body of the completion thread. It polls in short waits without the lock, so that other calls are
// not held up, and takes the lock only once the end has come. It returns 1 on failure, and 0 when
// told to end or when playback was broken off.
DWORD DirectShowObject::Run()
{
    if (!m_pMediaEvent)
        return 1;
    for (;;) {
        if (!WaitWhileSuspended())
            return 0;
        long code = 0;
        HRESULT hr = m_pMediaEvent->WaitForCompletion(kCompletionPollMs, &code);
        if (hr == E_ABORT)
            continue; // nothing yet: look at the pause and end requests
        if (FAILED(hr)) {
            LogMessage(&g_Log, "m_pMediaEvent->WaitForCompletion FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
            return 1;
        }
        if (code != EC_COMPLETE)
            return 0;
        Guard guard(m_Lock);
        if (m_pMediaPosition) {
            hr = m_pMediaPosition->put_CurrentPosition(0.0);
            if (FAILED(hr))
                LogMessage(
                    &g_Log, "m_pMediaPosition->put_CurrentPosition FAILED: %x in %s\n", unsigned(hr), m_sName.c_str());
        }
        // A graph keeps running after EC_COMPLETE, so the rewind above is enough to play again.
        // The continue also frees the lock before the next wait.
        if (m_bLooping)
            continue;
        // A Stop may have come between the wait and the lock, so the state is looked at again.
        // StopGraph suspends this thread, and the loop then parks in WaitWhileSuspended until a
        // Play or an end request.
        if (m_pMediaControl && m_iState != 1)
            StopGraph();
    }
}
