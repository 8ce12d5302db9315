// DirectSound 8: the device, its primary buffer with the 3-D listener, and
// secondary buffers (static or streaming, optionally 3-D) mixed in software.
#pragma once

#include "minwindef.h"
#include "windef.h"
#include "mmsystem.h"
#include "unknwn.h"
#include "winerror.h"

#ifndef D3DVECTOR_DEFINED
#define D3DVECTOR_DEFINED
// Declares the DirectSound 8 contract: identifiers, result codes, limits, records and COM
// interfaces. A caller creates the device, sets a cooperative level, describes a buffer in
// DSBUFFERDESC, then fills it through Lock and Unlock and starts it with Play. The 3-D listener
// and 3-D buffer interfaces are obtained by QueryInterface from a buffer created with
// DSBCAPS_CTRL3D, the listener from the primary one. Their setters either act at once or wait for
// the listener's commit. The vector type is guarded because Direct3D headers define the same one.
typedef struct _D3DVECTOR {
    float x;
    float y;
    float z;
} D3DVECTOR;
#endif
typedef float D3DVALUE;
typedef D3DVECTOR* LPD3DVECTOR;

// ---- identifiers ----
DEFINE_GUID(IID_IDirectSound, 0x279AFA83, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSound8, 0xC50A7E93, 0xF395, 0x4834, 0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66);
DEFINE_GUID(IID_IDirectSoundBuffer, 0x279AFA85, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSound3DListener, 0x279AFA84, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSound3DBuffer, 0x279AFA86, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
// The version 8 names are plain aliases, so a QueryInterface that handles the base identifier also
// answers requests made with these.
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer
DEFINE_GUID(DS3DALG_DEFAULT, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

// ---- result codes ----
#define _FACDS 0x878
// Builds a failure code: 10 becomes 0x8878000A.
#define MAKE_DSHRESULT(code) MAKE_HRESULT(1, _FACDS, code)
#define DS_OK S_OK
// Severity 0 makes this a success, 0x0878000A, although it shares code 10 with DSERR_ALLOCATED.
// SUCCEEDED() accepts it, while a comparison with DS_OK does not.
#define DS_NO_VIRTUALIZATION MAKE_HRESULT(0, _FACDS, 10)
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_ALREADYINITIALIZED MAKE_DSHRESULT(130)
#define DSERR_NOAGGREGATION CLASS_E_NOAGGREGATION
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_OTHERAPPHASPRIO MAKE_DSHRESULT(160)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)
#define DSERR_NOINTERFACE E_NOINTERFACE

// ---- flags and limits ----
#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
// The levels are numbers, not bits: 3 equals DSSCL_NORMAL | DSSCL_PRIORITY. Compare for equality,
// since a bit test for normal would also match exclusive.
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_CERTIFIED 0x00000040
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
// The CTRL bits are chosen when the buffer is created and cannot be added later. Calling a setter
// whose control was not requested is what DSERR_CONTROLUNAVAIL reports, so ask for frequency, pan
// and volume up front where they will be used.
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000

#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
// Status bits combine: a looping buffer that is playing reports 0x5. The looping bit here is 4,
// while the Play flag DSBPLAY_LOOPING is 1, so the two must not be swapped.
#define DSBSTATUS_LOOPING 0x00000004
// Locks from the write cursor, so the dwOffset argument is not used.
#define DSBLOCK_FROMWRITECURSOR 0x00000001
// Locks the whole buffer, so the dwBytes argument is not used.
#define DSBLOCK_ENTIREBUFFER 0x00000002

// Zero lies outside the minimum and maximum below and acts as a request to return to the rate of
// the buffer's format. A range check has to let it through first.
#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
// Pan is in hundredths of a decibel. The sign picks the side and the magnitude is how far the
// opposite channel is lowered, so -10000 lowers the right channel by 100 dB.
#define DSBPAN_LEFT -10000
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000
// Volume is also in hundredths of a decibel and can only attenuate, because the maximum is 0. Half
// amplitude is about -602, so a linear slider needs a logarithm, with zero mapped to
// DSBVOLUME_MIN.
#define DSBVOLUME_MIN -10000
#define DSBVOLUME_MAX 0
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

#define DS3D_IMMEDIATE 0x00000000
// Passed as dwApply to the 3-D setters. Deferred values are held until CommitDeferredSettings,
// which lets several changes take effect together and saves repeated recalculation.
#define DS3D_DEFERRED 0x00000001
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
// The smallest normalised positive float, so zero falls below the allowed range.
#define DS3D_MINDISTANCEFACTOR 1.175494351e-38f
#define DS3D_MAXDISTANCEFACTOR 3.402823466e+38f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_MINDOPPLERFACTOR 0.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360
// A full 360-degree cone surrounds the source, so by default no listener is outside it and the
// outside volume plays no part.
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

#define DSSPEAKER_DIRECTOUT 0x00000000
#define DSSPEAKER_HEADPHONE 0x00000001
#define DSSPEAKER_MONO 0x00000002
#define DSSPEAKER_QUAD 0x00000003
#define DSSPEAKER_STEREO 0x00000004
#define DSSPEAKER_SURROUND 0x00000005
#define DSSPEAKER_5POINT1 0x00000006
#define DSSPEAKER_7POINT1 0x00000007
#define DSSPEAKER_GEOMETRY_MIN 0x00000005
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000A
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4
// Packs the configuration into bits 0 to 7 and the geometry into bits 16 to 23. Stereo with the
// wide geometry, 4 and 0x14, gives 0x00140004. The shift binds tighter than the OR, and the BYTE
// casts drop higher bits of either argument.
#define DSSPEAKER_COMBINED(c, g) ((DWORD)(((BYTE)(c)) | ((DWORD)((BYTE)(g))) << 16))
#define DSSPEAKER_CONFIG(a) ((BYTE)(a))
// Undoes the packing: 0x00140004 >> 16 leaves 0x14, while DSSPEAKER_CONFIG keeps the low byte, 4.
#define DSSPEAKER_GEOMETRY(a) ((BYTE)(((DWORD)(a) >> 16) & 0x00FF))

// ---- structures ----
typedef struct _DSCAPS {
    // Set to sizeof(DSCAPS), 96 bytes, before calling GetCaps; the callee can then tell which
    // layout it was handed.
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMinSecondarySampleRate;
    DWORD dwMaxSecondarySampleRate;
    DWORD dwPrimaryBuffers;
    DWORD dwMaxHwMixingAllBuffers;
    DWORD dwMaxHwMixingStaticBuffers;
    DWORD dwMaxHwMixingStreamingBuffers;
    DWORD dwFreeHwMixingAllBuffers;
    DWORD dwFreeHwMixingStaticBuffers;
    DWORD dwFreeHwMixingStreamingBuffers;
    DWORD dwMaxHw3DAllBuffers;
    DWORD dwMaxHw3DStaticBuffers;
    DWORD dwMaxHw3DStreamingBuffers;
    DWORD dwFreeHw3DAllBuffers;
    DWORD dwFreeHw3DStaticBuffers;
    DWORD dwFreeHw3DStreamingBuffers;
    DWORD dwTotalHwMemBytes;
    DWORD dwFreeHwMemBytes;
    DWORD dwMaxContigFreeHwMemBytes;
    DWORD dwUnlockTransferRateHwBuffers;
    DWORD dwPlayCpuOverheadSwBuffers;
    DWORD dwReserved1;
    DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
typedef const DSCAPS* LPCDSCAPS;

typedef struct _DSBCAPS {
    // Set before IDirectSoundBuffer::GetCaps, as with DSCAPS; this record is 20 bytes.
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;
typedef const DSBCAPS* LPCDSBCAPS;

// Clear it and set dwSize with sizeof. The format pointer makes the record 36 bytes in a 32-bit
// build and 40 in a 64-bit one.
typedef struct _DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    // For a secondary buffer this is the length in bytes, within DSBSIZE_MIN and DSBSIZE_MAX. One
    // second of 16-bit stereo at 44100 Hz is 44100 * 4 = 176400. A primary buffer uses 0 here and
    // a null lpwfxFormat, and its format is set through SetFormat.
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

// The complete 3-D state of one source, 64 bytes, used to read or set it in a single call.
// DS3DLISTENER is also 64 bytes, so the size field cannot reveal that the wrong record was passed.
typedef struct _DS3DBUFFER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    DWORD dwInsideConeAngle;
    DWORD dwOutsideConeAngle;
    D3DVECTOR vConeOrientation;
    LONG lConeOutsideVolume;
    // Inside this distance the source gets no louder. Beyond it the level falls by about 6 dB per
    // doubling at rolloff 1: with a minimum of 1, distance 2 plays at half amplitude and distance
    // 4 at a quarter.
    D3DVALUE flMinDistance;
    D3DVALUE flMaxDistance;
    DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;

typedef struct _DS3DLISTENER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    // Front and top define the listener's axes and should be perpendicular; neither may be a zero
    // vector, which has no direction.
    D3DVECTOR vOrientFront;
    D3DVECTOR vOrientTop;
    D3DVALUE flDistanceFactor;
    D3DVALUE flRolloffFactor;
    D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;

// ---- interfaces ----
struct IDirectSound;
// Declared ahead because the device and buffer interfaces name each other in their methods.
struct IDirectSoundBuffer;
typedef struct IDirectSound* LPDIRECTSOUND;
typedef struct IDirectSound8* LPDIRECTSOUND8;
typedef struct IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef struct IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef struct IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;

// Method order is the vtable layout, so do not insert or reorder. SetCooperativeLevel comes before
// playing sound, and buffers come from CreateSoundBuffer or from duplicating an existing one.
struct IDirectSound : public IUnknown {
    STDMETHOD(CreateSoundBuffer)
    (LPCDSBUFFERDESC pcDSBufferDesc, LPDIRECTSOUNDBUFFER* ppDSBuffer, LPUNKNOWN pUnkOuter) PURE;
    STDMETHOD(GetCaps)(LPDSCAPS pDSCaps) PURE;
    // The duplicate shares the original's sample memory but has its own play position and
    // settings, so writing through one changes what both play.
    STDMETHOD(DuplicateSoundBuffer)
    (LPDIRECTSOUNDBUFFER pDSBufferOriginal, LPDIRECTSOUNDBUFFER* ppDSBufferDuplicate) PURE;
    STDMETHOD(SetCooperativeLevel)(HWND hwnd, DWORD dwLevel) PURE;
    STDMETHOD(Compact)() PURE;
    STDMETHOD(GetSpeakerConfig)(LPDWORD pdwSpeakerConfig) PURE;
    STDMETHOD(SetSpeakerConfig)(DWORD dwSpeakerConfig) PURE;
    STDMETHOD(Initialize)(LPCGUID pcGuidDevice) PURE;
};

// Appends one method after the eleven inherited slots, so a pointer to this interface also works
// where IDirectSound is expected.
struct IDirectSound8 : public IDirectSound {
    STDMETHOD(VerifyCertification)(LPDWORD pdwCertified) PURE;
};

struct IDirectSoundBuffer : public IUnknown {
    STDMETHOD(GetCaps)(LPDSBCAPS pDSBufferCaps) PURE;
    // Data between the play and write cursors is already committed to output. A streaming writer
    // must stay out of that span and add new data from the write cursor on.
    STDMETHOD(GetCurrentPosition)(LPDWORD pdwCurrentPlayCursor, LPDWORD pdwCurrentWriteCursor) PURE;
    STDMETHOD(GetFormat)(LPWAVEFORMATEX pwfxFormat, DWORD dwSizeAllocated, LPDWORD pdwSizeWritten) PURE;
    STDMETHOD(GetVolume)(LPLONG plVolume) PURE;
    STDMETHOD(GetPan)(LPLONG plPan) PURE;
    STDMETHOD(GetFrequency)(LPDWORD pdwFrequency) PURE;
    STDMETHOD(GetStatus)(LPDWORD pdwStatus) PURE;
    STDMETHOD(Initialize)(LPDIRECTSOUND pDirectSound, LPCDSBUFFERDESC pcDSBufferDesc) PURE;
    // The buffer is circular, so a range that passes the end comes back in two pieces. In a
    // 1000-byte buffer, offset 800 with 400 bytes gives 200 bytes at 800 and 200 at 0. Without a
    // wrap the second pointer is null and its size 0, so fill both pieces but test the second.
    STDMETHOD(Lock)
    (DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1, LPVOID* ppvAudioPtr2,
        LPDWORD pdwAudioBytes2, DWORD dwFlags) PURE;
    STDMETHOD(Play)(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) PURE;
    STDMETHOD(SetCurrentPosition)(DWORD dwNewPosition) PURE;
    STDMETHOD(SetFormat)(LPCWAVEFORMATEX pcfxFormat) PURE;
    STDMETHOD(SetVolume)(LONG lVolume) PURE;
    STDMETHOD(SetPan)(LONG lPan) PURE;
    STDMETHOD(SetFrequency)(DWORD dwFrequency) PURE;
    STDMETHOD(Stop)() PURE;
    // Pass back the two pointers from Lock with the byte counts actually written, which may be
    // smaller than those locked.
    STDMETHOD(Unlock)(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2, DWORD dwAudioBytes2) PURE;
    // Recovers the memory after DSERR_BUFFERLOST, not the samples, so the caller must write the
    // sound data again before playing.
    STDMETHOD(Restore)() PURE;
};

struct IDirectSound3DListener : public IUnknown {
    STDMETHOD(GetAllParameters)(LPDS3DLISTENER pListener) PURE;
    STDMETHOD(GetDistanceFactor)(D3DVALUE* pflDistanceFactor) PURE;
    STDMETHOD(GetDopplerFactor)(D3DVALUE* pflDopplerFactor) PURE;
    STDMETHOD(GetOrientation)(D3DVECTOR* pvOrientFront, D3DVECTOR* pvOrientTop) PURE;
    STDMETHOD(GetPosition)(D3DVECTOR* pvPosition) PURE;
    STDMETHOD(GetRolloffFactor)(D3DVALUE* pflRolloffFactor) PURE;
    STDMETHOD(GetVelocity)(D3DVECTOR* pvVelocity) PURE;
    STDMETHOD(SetAllParameters)(LPCDS3DLISTENER pcListener, DWORD dwApply) PURE;
    STDMETHOD(SetDistanceFactor)(D3DVALUE flDistanceFactor, DWORD dwApply) PURE;
    STDMETHOD(SetDopplerFactor)(D3DVALUE flDopplerFactor, DWORD dwApply) PURE;
    STDMETHOD(SetOrientation)
    (D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop, D3DVALUE yTop, D3DVALUE zTop,
        DWORD dwApply) PURE;
    STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
    STDMETHOD(SetRolloffFactor)(D3DVALUE flRolloffFactor, DWORD dwApply) PURE;
    STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
    // Applies the settings made with DS3D_DEFERRED, on the listener and on the 3-D buffers alike.
    // Without this call those changes stay unheard.
    STDMETHOD(CommitDeferredSettings)() PURE;
};

struct IDirectSound3DBuffer : public IUnknown {
    STDMETHOD(GetAllParameters)(LPDS3DBUFFER pDs3dBuffer) PURE;
    STDMETHOD(GetConeAngles)(LPDWORD pdwInsideConeAngle, LPDWORD pdwOutsideConeAngle) PURE;
    STDMETHOD(GetConeOrientation)(D3DVECTOR* pvOrientation) PURE;
    STDMETHOD(GetConeOutsideVolume)(LPLONG plConeOutsideVolume) PURE;
    STDMETHOD(GetMaxDistance)(D3DVALUE* pflMaxDistance) PURE;
    STDMETHOD(GetMinDistance)(D3DVALUE* pflMinDistance) PURE;
    STDMETHOD(GetMode)(LPDWORD pdwMode) PURE;
    STDMETHOD(GetPosition)(D3DVECTOR* pvPosition) PURE;
    STDMETHOD(GetVelocity)(D3DVECTOR* pvVelocity) PURE;
    STDMETHOD(SetAllParameters)(LPCDS3DBUFFER pcDs3dBuffer, DWORD dwApply) PURE;
    STDMETHOD(SetConeAngles)(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle, DWORD dwApply) PURE;
    STDMETHOD(SetConeOrientation)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
    STDMETHOD(SetConeOutsideVolume)(LONG lConeOutsideVolume, DWORD dwApply) PURE;
    STDMETHOD(SetMaxDistance)(D3DVALUE flMaxDistance, DWORD dwApply) PURE;
    STDMETHOD(SetMinDistance)(D3DVALUE flMinDistance, DWORD dwApply) PURE;
    // Head-relative mode reads the position relative to the listener, so the sound moves along
    // with it; disabled mode skips 3-D processing and plays the source as plain sound.
    STDMETHOD(SetMode)(DWORD dwMode, DWORD dwApply) PURE;
    STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
    STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
};

// Return TRUE to continue and FALSE to stop. A null lpGuid stands for the default device, so test
// it before copying the identifier.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(
    LPGUID lpGuid, LPCSTR lpcstrDescription, LPCSTR lpcstrModule, LPVOID lpContext);

extern "C" {
// The default output device (pcGuidDevice null). DSERR_NODRIVER when the
// system has no audio output.
HRESULT WINAPI DirectSoundCreate8(LPCGUID pcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter);
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext);
}
// A textual alias: any later identifier spelled DirectSoundEnumerate, even a class member, is
// renamed too.
#define DirectSoundEnumerate DirectSoundEnumerateA
