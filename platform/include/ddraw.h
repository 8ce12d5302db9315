// DirectDraw 7: the display drivers of the monitors and the adapter's video
// memory. Surfaces, clippers and palettes are not provided: their methods
// report DDERR_UNSUPPORTED.
#pragma once

#include "minwindef.h"
#include "windef.h"
#include "winerror.h"
#include "unknwn.h"

#ifndef _FACDD
#define _FACDD 0x876
#endif
#ifndef MAKE_DDHRESULT
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#endif

#define DD_OK S_OK
#define DD_FALSE S_FALSE
#define DDERR_GENERIC E_FAIL
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_WASSTILLDRAWING MAKE_DDHRESULT(540)
#define DDERR_NODIRECTDRAWHW MAKE_DDHRESULT(565)

// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
DEFINE_GUID(IID_IDirectDraw7, 0x15E65EC0, 0x3B9C, 0x11D2, 0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B);

// DirectDrawEnumerateEx flags
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001L
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002L
#define DDENUM_NONDISPLAYDEVICES 0x00000004L

// Special driver "GUIDs" of DirectDrawCreateEx
#define DDCREATE_HARDWAREONLY 0x00000001L
#define DDCREATE_EMULATIONONLY 0x00000002L

// SetCooperativeLevel
#define DDSCL_FULLSCREEN 0x00000001L
#define DDSCL_ALLOWREBOOT 0x00000002L
#define DDSCL_NOWINDOWCHANGES 0x00000004L
#define DDSCL_NORMAL 0x00000008L
#define DDSCL_EXCLUSIVE 0x00000010L

// Surface capabilities (DDSCAPS2::dwCaps)
#define DDSCAPS_BACKBUFFER 0x00000004L
#define DDSCAPS_COMPLEX 0x00000008L
#define DDSCAPS_FLIP 0x00000010L
#define DDSCAPS_FRONTBUFFER 0x00000020L
#define DDSCAPS_OFFSCREENPLAIN 0x00000040L
#define DDSCAPS_OVERLAY 0x00000080L
#define DDSCAPS_PRIMARYSURFACE 0x00000200L
#define DDSCAPS_SYSTEMMEMORY 0x00000800L
#define DDSCAPS_TEXTURE 0x00001000L
#define DDSCAPS_3DDEVICE 0x00002000L
#define DDSCAPS_VIDEOMEMORY 0x00004000L
#define DDSCAPS_ZBUFFER 0x00020000L
#define DDSCAPS_MIPMAP 0x00400000L
#define DDSCAPS_LOCALVIDMEM 0x10000000L
#define DDSCAPS_NONLOCALVIDMEM 0x20000000L

typedef struct _DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    union {
        DWORD dwCaps4;
        DWORD dwVolumeDepth;
    };
} DDSCAPS2, *LPDDSCAPS2;

// Described where the overlay needs them; not provided by this platform.
typedef struct _DDSURFACEDESC2 DDSURFACEDESC2, *LPDDSURFACEDESC2;
typedef struct _DDCAPS_DX7 DDCAPS, *LPDDCAPS;
typedef struct tagDDDEVICEIDENTIFIER2 DDDEVICEIDENTIFIER2, *LPDDDEVICEIDENTIFIER2;
typedef struct IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;
typedef struct IDirectDrawClipper* LPDIRECTDRAWCLIPPER;
typedef struct IDirectDrawPalette* LPDIRECTDRAWPALETTE;
typedef struct tagPALETTEENTRY* LPPALETTEENTRY_DD;

typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(
    GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName, LPVOID lpContext, HMONITOR hm);
typedef HRESULT(WINAPI* LPDDENUMMODESCALLBACK2)(LPDDSURFACEDESC2, LPVOID);
typedef HRESULT(WINAPI* LPDDENUMSURFACESCALLBACK7)(LPDIRECTDRAWSURFACE7, LPDDSURFACEDESC2, LPVOID);

interface IDirectDraw7 : public IUnknown {
    STDMETHOD(Compact)() PURE;
    STDMETHOD(CreateClipper)(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper, IUnknown* pUnkOuter) PURE;
    STDMETHOD(CreatePalette)
    (DWORD dwFlags, LPPALETTEENTRY_DD lpDDColorArray, LPDIRECTDRAWPALETTE* lplpDDPalette, IUnknown* pUnkOuter) PURE;
    STDMETHOD(CreateSurface)
    (LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPDIRECTDRAWSURFACE7* lplpDDSurface, IUnknown* pUnkOuter) PURE;
    STDMETHOD(DuplicateSurface)(LPDIRECTDRAWSURFACE7 lpDDSurface, LPDIRECTDRAWSURFACE7* lplpDupDDSurface) PURE;
    STDMETHOD(EnumDisplayModes)
    (DWORD dwFlags, LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPVOID lpContext,
        LPDDENUMMODESCALLBACK2 lpEnumModesCallback) PURE;
    STDMETHOD(EnumSurfaces)
    (DWORD dwFlags, LPDDSURFACEDESC2 lpDDSD2, LPVOID lpContext, LPDDENUMSURFACESCALLBACK7 lpEnumSurfacesCallback) PURE;
    STDMETHOD(FlipToGDISurface)() PURE;
    STDMETHOD(GetCaps)(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) PURE;
    STDMETHOD(GetDisplayMode)(LPDDSURFACEDESC2 lpDDSurfaceDesc2) PURE;
    STDMETHOD(GetFourCCCodes)(LPDWORD lpNumCodes, LPDWORD lpCodes) PURE;
    STDMETHOD(GetGDISurface)(LPDIRECTDRAWSURFACE7* lplpGDIDDSSurface) PURE;
    STDMETHOD(GetMonitorFrequency)(LPDWORD lpdwFrequency) PURE;
    STDMETHOD(GetScanLine)(LPDWORD lpdwScanLine) PURE;
    STDMETHOD(GetVerticalBlankStatus)(LPBOOL lpbIsInVB) PURE;
    STDMETHOD(Initialize)(GUID* lpGUID) PURE;
    STDMETHOD(RestoreDisplayMode)() PURE;
    STDMETHOD(SetCooperativeLevel)(HWND hWnd, DWORD dwFlags) PURE;
    STDMETHOD(SetDisplayMode)(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP, DWORD dwRefreshRate, DWORD dwFlags) PURE;
    STDMETHOD(WaitForVerticalBlank)(DWORD dwFlags, HANDLE hEvent) PURE;
    // Total and free memory of the kind the capabilities name (video memory,
    // local or non-local); either output may be null.
    STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) PURE;
    STDMETHOD(GetSurfaceFromDC)(HDC hdc, LPDIRECTDRAWSURFACE7* lpDDS) PURE;
    STDMETHOD(RestoreAllSurfaces)() PURE;
    STDMETHOD(TestCooperativeLevel)() PURE;
    STDMETHOD(GetDeviceIdentifier)(LPDDDEVICEIDENTIFIER2 lpdddi, DWORD dwFlags) PURE;
    STDMETHOD(StartModeTest)(LPSIZE lpModesToTest, DWORD dwNumEntries, DWORD dwFlags) PURE;
    STDMETHOD(EvaluateMode)(DWORD dwFlags, DWORD* pSecondsUntilTimeout) PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

extern "C" {
// One entry per display driver: the primary display's first (it has no GUID),
// the other monitors' with DDENUM_ATTACHEDSECONDARYDEVICES. The callback
// returns FALSE to stop.
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
// lpGUID: null (or DDCREATE_HARDWAREONLY) for the primary display driver, or
// a GUID from the enumeration. iid must be IID_IDirectDraw7.
HRESULT WINAPI DirectDrawCreateEx(GUID* lpGUID, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);
}
