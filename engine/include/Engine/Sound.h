// The sound module: the one DirectSound device of the process, its primary
// buffer and 3-D listener, and the volume conversions between percent and
// hundredths of a decibel.
#pragma once

#include <d3dx9math.h>
#include <dsound.h>

#include <string>

extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener* g_pDSListener;
// Listener position and velocity in engine axes (z up); the application
// writes them before every SetListenerParameters.
extern D3DXVECTOR3 g_vListenerPos;
extern D3DXVECTOR3 g_vListenerVel;

HRESULT InitDirectSound(HWND window);
HRESULT ReleaseDirectSound();
IDirectSound8* GetDirectSound();
DSCAPS& GetSoundDeviceBufferCaps(DSCAPS& caps);
// The device capabilities read at start-up.
const DSCAPS& GetSoundDeviceCaps();
std::string GetSoundDeviceSpeakerConfig();
HRESULT SetRolloffFactor(float factor);
HRESULT SetDistanceFactor(float factor);
float GetDistanceFactor();
// Sends the listener position, velocity and orientation (engine axes; front
// and top come back with y and z exchanged) with the doppler factor.
HRESULT SetListenerParameters(D3DXVECTOR3& front, D3DXVECTOR3& top, float doppler);
// The listener position (engine axes) that distance curves measure from.
const D3DXVECTOR3& GetCurveListenerPosition();
void TogglePrimaryBufferMute();

long PercentToDirectSoundVolume(unsigned percent);
unsigned DirectSoundVolumeToPercent(long hundredths);

// y and z exchanged: engine axes (z up) to DirectSound's (y up) and back.
inline D3DVECTOR SwapYZ(const D3DXVECTOR3& v)
{
    return D3DVECTOR { v.x, v.z, v.y };
}
inline D3DXVECTOR3 SwapYZ(const D3DVECTOR& v)
{
    return D3DXVECTOR3(v.x, v.z, v.y);
}
