// The DirectSound device, primary buffer and listener of the process.
#include <Engine/Sound.h>

#include <Engine/Log.h>

#include <dxerr.h>
#include <objbase.h>

#include <cmath>
#include <utility>

// Opens the default DirectSound device, sets the format of its primary buffer and keeps the
// listener that 3-D sounds are heard from. InitDirectSound has to succeed before sounds are made,
// because SoundObject creates its buffers through g_pDS and refuses without it. The listener's
// position and velocity are put into the two vectors below, and SetListenerParameters turns them
// to DirectSound's axes and sends them. ReleaseDirectSound gives the interfaces back and sets the
// pointers to null, which the other functions test before they touch the device.
IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener* g_pDSListener = nullptr;
D3DXVECTOR3 g_vListenerPos(0.0f, 0.0f, 0.0f);
D3DXVECTOR3 g_vListenerVel(0.0f, 0.0f, 0.0f);

namespace {

// Filled once by InitDirectSound. SoundObject::SetFrequency clamps to the sample rate range found
// here.
DSCAPS g_DeviceCaps = {};
// The listener block as it is sent whole by SetListenerParameters. A factor set on its own must be
// stored here too, or the next whole send would put the old one back.
DS3DLISTENER g_ListenerParams = {};
// Level of the primary buffer as InitDirectSound found it, put back when a mute ends. It keeps its
// value if the buffer was made without volume control and GetVolume fails.
long g_lSavedPrimaryVolume = 0;
int g_bPrimaryMuted = 0;
// Listener position with y and z unswapped, kept apart because SetListenerParameters swaps
// g_vListenerPos in place. SoundObject::Update measures distances from it.
D3DXVECTOR3 g_vCurveListenerPos(0.0f, 0.0f, 0.0f);

BOOL CALLBACK EnumDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID)
{
    LogMessage(&g_Log, " Sound device: %s\n", description ? description : "");
    LogMessage(&g_Log, " Device module: %s\n", module ? module : "");
    // TRUE asks DirectSound for the next device; FALSE would end the listing early.
    return TRUE;
}

} // namespace

// Maps percent to hundredths of a decibel on a logarithmic curve, rounded to the nearest: 100
// gives 0, 50 gives -1505, 10 gives -5000. Percent should not exceed 100, as larger values come
// out above 0, DirectSound's full level.
long PercentToDirectSoundVolume(unsigned percent)
{
    // The logarithm of zero has no finite value, so silence is given directly as DSBVOLUME_MIN.
    if (percent == 0)
        return -10000;
    return long(std::floor(5000.0f * std::log10(float(percent) * 0.01f) + 0.5f));
}

// Inverse of PercentToDirectSoundVolume; the factor 0.0002 is 1/5000. For -1505 the power is about
// 0.5, which rounds to 50.
unsigned DirectSoundVolumeToPercent(long hundredths)
{
    // The formula would turn -10000 into 1 percent, so silence is matched first. As 1 percent also
    // converts to -10000, it reads back as 0.
    if (hundredths == -10000)
        return 0;
    return unsigned(std::floor(100.0f * std::pow(10.0f, float(hundredths) * 0.0002f) + 0.5f));
}

IDirectSound8* GetDirectSound()
{
    return g_pDS;
}

const DSCAPS& GetSoundDeviceCaps()
{
    return g_DeviceCaps;
}

const D3DXVECTOR3& GetCurveListenerPosition()
{
    return g_vCurveListenerPos;
}

// Asks the device afresh, unlike GetSoundDeviceCaps, so counts of free buffers are current.
// Without a device only dwSize is changed, and the other fields keep what the caller had in them.
DSCAPS& GetSoundDeviceBufferCaps(DSCAPS& caps)
{
    // DirectSound checks dwSize to learn which structure it was given and refuses the call if it
    // is wrong.
    caps.dwSize = sizeof(DSCAPS);
    if (g_pDS) {
        HRESULT hr = g_pDS->GetCaps(&caps);
        if (FAILED(hr))
            LogMessage(&g_Log, "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", DXGetErrorStringA(hr));
    }
    return caps;
}

std::string GetSoundDeviceSpeakerConfig()
{
    const std::string unknown = "unknown speaker config";
    if (!g_pDS)
        return unknown;
    DWORD config = 0;
    HRESULT hr = g_pDS->GetSpeakerConfig(&config);
    if (FAILED(hr)) {
        LogMessage(
            &g_Log, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n", DXGetErrorStringA(hr));
        return unknown;
    }
    // The value packs the speaker layout in its low byte and the stereo angle in a higher one, so
    // each is taken out with its own macro.
    switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
        return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
        return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
        return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
        return "The audio is played through quadraphonic speakers.";
    // The angle has a meaning for stereo only; one that matches no named geometry leaves the first
    // sentence alone.
    case DSSPEAKER_STEREO: {
        std::string text = "The audio is played through stereo speakers.\n";
        switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_MIN:
            return text + "The speakers are directed over an arc of 5 degrees.";
        case DSSPEAKER_GEOMETRY_NARROW:
            return text + "The speakers are directed over an arc of 10 degrees.";
        case DSSPEAKER_GEOMETRY_WIDE:
            return text + "The speakers are directed over an arc of 20 degrees.";
        case DSSPEAKER_GEOMETRY_MAX:
            return text + "The speakers are directed over an arc of 180 degrees.";
        default:
            return text;
        }
    }
    case DSSPEAKER_SURROUND:
        return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
        return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
        return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
        return unknown;
    }
}

// Brings up COM, the device, the primary buffer and the listener in that order, each step needing
// the one before. A failing step returns its code at once and leaves what was already created in
// the globals, where ReleaseDirectSound finds it. Failing to read the caps or the volume is not
// fatal.
HRESULT InitDirectSound(HWND window)
{
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  InitDirectSound error: CoInitialize returned %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    // The listing serves the log alone; the null device in the next call picks the default one
    // whatever was listed.
    DirectSoundEnumerateA(EnumDevice, nullptr);
    hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    g_DeviceCaps.dwSize = sizeof(DSCAPS);
    hr = g_pDS->GetCaps(&g_DeviceCaps);
    if (FAILED(hr))
        LogMessage(&g_Log, "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", DXGetErrorStringA(hr));

    LogMessage(&g_Log, " Sound device parameters:\n");
    const std::pair<DWORD, const char*> flags[] = {
        { DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n" },
        { DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n" },
        { DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n" },
        { DSCAPS_SECONDARY16BIT, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n" },
        { DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n" },
    };
    for (const auto& f : flags)
        if (g_DeviceCaps.dwFlags & f.first)
            LogMessage(&g_Log, "%s", f.second);
    LogMessage(&g_Log, "  supports sample rates from %u Hz to %u Hz\n", unsigned(g_DeviceCaps.dwMinSecondarySampleRate),
        unsigned(g_DeviceCaps.dwMaxSecondarySampleRate));
    LogMessage(
        &g_Log, "  number of unallocated static buffers %u\n", unsigned(g_DeviceCaps.dwFreeHwMixingStaticBuffers));
    LogMessage(&g_Log, "  maximum number of static buffers %u\n", unsigned(g_DeviceCaps.dwMaxHwMixingStaticBuffers));
    LogMessage(&g_Log, "  number of unallocated 3-D buffers %u\n", unsigned(g_DeviceCaps.dwFreeHw3DStaticBuffers));
    LogMessage(&g_Log, "  maximum number of static 3-D buffers %u\n", unsigned(g_DeviceCaps.dwMaxHw3DStaticBuffers));
    LogMessage(&g_Log, "%s\n", GetSoundDeviceSpeakerConfig().c_str());

    // Priority level is needed for the SetFormat call on the primary buffer below; at the normal
    // level DirectSound refuses it.
    hr = g_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  InitDirectSound error: SetCooperativeLevel returned %s\n", DXGetErrorStringA(hr));
        return hr;
    }

    // A primary buffer must be described with zero bytes and no format, which the zeroed structure
    // provides; the format is set afterwards.
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSBUFFERDESC);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
            DXGetErrorStringA(hr));
        // A second try without volume control: sound still plays, but SetVolume on the primary
        // buffer then fails.
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
        if (FAILED(hr)) {
            LogMessage(&g_Log, "  InitDirectSound error: CreateSoundBuffer returned %s\n", DXGetErrorStringA(hr));
            return hr;
        }
    }

    // The listener is an interface of the primary buffer, available because it was created with
    // DSBCAPS_CTRL3D.
    hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&g_pDSListener));
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
            DXGetErrorStringA(hr));
        return hr;
    }
    g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
    // Starts the block from the device's own values, so fields that nobody sets are later sent
    // back unchanged.
    g_pDSListener->GetAllParameters(&g_ListenerParams);
    g_vCurveListenerPos = D3DXVECTOR3(0.0f, 0.0f, 0.0f);

    // The derived fields must agree: 2 channels of 16 bits make 4 bytes a frame, and 44100 frames
    // of 4 bytes make 176400 bytes a second.
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    hr = g_pDSBPrimary->SetFormat(&format);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  InitDirectSound error: SetFormat returned %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    LONG volume = 0;
    if (SUCCEEDED(g_pDSBPrimary->GetVolume(&volume)))
        g_lSavedPrimaryVolume = volume;
    return 0;
}

HRESULT ReleaseDirectSound()
{
    // The level has to be put back while the buffer still exists.
    if (g_bPrimaryMuted && g_pDSBPrimary) {
        g_pDSBPrimary->SetVolume(g_lSavedPrimaryVolume);
        g_bPrimaryMuted = 0;
    }
    if (g_pDSBPrimary) {
        LogMessage(&g_Log, " Release g_pDSBPrimary\n");
        g_pDSBPrimary->Release();
    }
    if (g_pDSListener) {
        LogMessage(&g_Log, " Release g_pDSListener\n");
        g_pDSListener->Release();
    }
    if (g_pDS) {
        LogMessage(&g_Log, " Release g_pDS\n");
        g_pDS->Release();
    }
    // Cleared so that later calls see no device and a second release does not reach freed
    // interfaces.
    g_pDSBPrimary = nullptr;
    g_pDSListener = nullptr;
    g_pDS = nullptr;
    // Comes after the last Release, since COM must outlive the interfaces, and balances the
    // CoInitialize of InitDirectSound.
    CoUninitialize();
    return 0;
}

HRESULT SetRolloffFactor(float factor)
{
    if (!g_pDSListener)
        return E_FAIL;
    HRESULT hr = g_pDSListener->SetRolloffFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogMessage(&g_Log, "  SetRolloffFactor error: SetRolloffFactor returned %s\n", DXGetErrorStringA(hr));
    g_ListenerParams.flRolloffFactor = factor;
    return hr;
}

HRESULT SetDistanceFactor(float factor)
{
    if (!g_pDSListener)
        return E_FAIL;
    HRESULT hr = g_pDSListener->SetDistanceFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogMessage(&g_Log, "  SetDistanceFactor error: SetDistanceFactor returned %s\n", DXGetErrorStringA(hr));
    g_ListenerParams.flDistanceFactor = factor;
    return hr;
}

// Reads the value from the device, not from the stored block. A result of 0 stands for no listener
// or a failed call.
float GetDistanceFactor()
{
    if (!g_pDSListener)
        return 0.0f;
    float factor = 0.0f;
    HRESULT hr = g_pDSListener->GetDistanceFactor(&factor);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "  GetDistanceFactor error: GetDistanceFactor returned %s\n", DXGetErrorStringA(hr));
        return 0.0f;
    }
    return factor;
}

// Sends position, velocity, orientation and Doppler factor in one call, together with the stored
// rolloff and distance factors. The swaps are made in place, in the two globals and in the
// caller's front and top, so fresh values must be written before each call.
HRESULT SetListenerParameters(D3DXVECTOR3& front, D3DXVECTOR3& top, float doppler)
{
    if (!g_pDSListener)
        return E_FAIL;
    // Has to come before the swaps: (1, 2, 3) is kept here as it is, while the device gets (1, 3,
    // 2).
    g_vCurveListenerPos = g_vListenerPos;
    std::swap(g_vListenerPos.y, g_vListenerPos.z);
    std::swap(g_vListenerVel.y, g_vListenerVel.z);
    std::swap(front.y, front.z);
    std::swap(top.y, top.z);
    g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
    g_ListenerParams.vPosition = D3DVECTOR { g_vListenerPos.x, g_vListenerPos.y, g_vListenerPos.z };
    g_ListenerParams.vVelocity = D3DVECTOR { g_vListenerVel.x, g_vListenerVel.y, g_vListenerVel.z };
    g_ListenerParams.vOrientFront = D3DVECTOR { front.x, front.y, front.z };
    g_ListenerParams.vOrientTop = D3DVECTOR { top.x, top.y, top.z };
    g_ListenerParams.flDopplerFactor = doppler;
    return g_pDSListener->SetAllParameters(&g_ListenerParams, DS3D_IMMEDIATE);
}

// Silences the whole mix at the primary buffer; the volumes and mute flags of the sound objects
// are untouched.
void TogglePrimaryBufferMute()
{
    if (!g_pDSBPrimary)
        return;
    if (!g_bPrimaryMuted) {
        g_pDSBPrimary->SetVolume(-10000);
        g_bPrimaryMuted = 1;
    } else {
        g_pDSBPrimary->SetVolume(g_lSavedPrimaryVolume);
        g_bPrimaryMuted = 0;
    }
}
