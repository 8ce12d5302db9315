// DirectDraw 7: the display drivers of the monitors and the adapter's video
// memory. Surfaces, clippers and palettes are not provided: their methods
// report DDERR_UNSUPPORTED. The surface interface and its records are
// declared for callers that drive an overlay (and for their tests' stand-ins).
#pragma once

#include "minwindef.h"
#include "windef.h"
#include "winerror.h"
#include "unknwn.h"

#ifndef _FACDD
// Declares the binary interface between callers and DirectDraw 7: result codes, flag bits,
// fixed-layout records and two COM interfaces. A caller enumerates drivers, passes a chosen GUID
// to DirectDrawCreateEx, and then works through the returned IDirectDraw7 pointer, for example to
// query video memory. Surface records travel through IDirectDrawSurface7, where flag words say
// which fields or operations count. Numeric values, field order and method order are all part of
// the contract, so a change here needs both sides rebuilt together.
#define _FACDD 0x876
#endif
#ifndef MAKE_DDHRESULT
// Sets the failure bit, puts the facility in the upper half and the code in the lower half. Code
// 130 gives 0x88760082, so FAILED() is true for any code built this way.
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#endif

#define DD_OK S_OK
// S_FALSE is a success code, so SUCCEEDED() cannot tell it from DD_OK; compare the value itself
// where the difference matters.
#define DD_FALSE S_FALSE
#define DDERR_GENERIC E_FAIL
// The plain COM codes are reused here, so a switch that lists both DDERR_UNSUPPORTED and E_NOTIMPL
// has duplicate case labels and does not compile.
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
// These two values travel in the GUID pointer argument itself, cast to GUID*. An implementation
// has to compare the pointer with them before it reads a GUID through it, because address 1 or 2
// holds no GUID.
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
// The local and non-local bits narrow DDSCAPS_VIDEOMEMORY to memory on the adapter or to system
// memory the adapter can reach. GetAvailableVidMem reads such bits from DDSCAPS2::dwCaps to choose
// which pool to report.
#define DDSCAPS_NONLOCALVIDMEM 0x20000000L

// Four DWORDs, 16 bytes. It is embedded by value in DDSURFACEDESC2 and DDCAPS_DX7, so growing it
// would shift or enlarge both records.
typedef struct _DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    union {
        DWORD dwCaps4;
        DWORD dwVolumeDepth;
    };
} DDSCAPS2, *LPDDSCAPS2;

#ifndef MAKEFOURCC
// The first character lands in the lowest byte, so the code reads in order in little-endian
// memory: 'Y','U','Y','2' gives 0x32595559. The BYTE cast stops a negative char from spreading
// sign bits over the other characters, and the DWORD cast keeps the shift by 24 out of signed
// arithmetic.
#define MAKEFOURCC(a, b, c, d) \
    (DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24))
#endif

// DDSURFACEDESC2::dwFlags
#define DDSD_CAPS 0x00000001L
// Each DDSD bit vouches for a field of the record. A reader should ignore a field whose bit is
// clear, and a writer must set the bit along with the value: a width and height need DDSD_WIDTH |
// DDSD_HEIGHT, which is 0x6.
#define DDSD_HEIGHT 0x00000002L
#define DDSD_WIDTH 0x00000004L
#define DDSD_PITCH 0x00000008L
#define DDSD_BACKBUFFERCOUNT 0x00000020L
#define DDSD_LPSURFACE 0x00000800L
#define DDSD_PIXELFORMAT 0x00001000L

// DDPIXELFORMAT::dwFlags
#define DDPF_ALPHAPIXELS 0x00000001L
// With this bit the format is identified by dwFourCC, as for packed or planar YUV; with DDPF_RGB
// it is described by the bit count and the channel masks.
#define DDPF_FOURCC 0x00000004L
#define DDPF_RGB 0x00000040L

// DDCAPS::dwCaps
#define DDCAPS_ALIGNBOUNDARYDEST 0x00000002L
// The four alignment bits say whether the matching dwAlign fields of DDCAPS_DX7 hold a
// restriction. Test the bit before rounding a position or size by the field.
#define DDCAPS_ALIGNSIZEDEST 0x00000004L
#define DDCAPS_ALIGNBOUNDARYSRC 0x00000008L
#define DDCAPS_ALIGNSIZESRC 0x00000010L
#define DDCAPS_OVERLAY 0x00000800L
#define DDCAPS_OVERLAYSTRETCH 0x00004000L
// DDCAPS::dwCaps2
#define DDCAPS2_COLORCONTROLOVERLAY 0x00000040L
#define DDCAPS2_COPYFOURCC 0x00008000L
// DDCAPS::dwCKeyCaps
#define DDCKEYCAPS_DESTOVERLAY 0x00000010L
#define DDCKEYCAPS_SRCOVERLAY 0x00002000L

// Lock, Flip, Blt and UpdateOverlay flags
#define DDLOCK_WAIT 0x00000001L
#define DDLOCK_WRITEONLY 0x00000020L
#define DDFLIP_WAIT 0x00000001L
#define DDBLT_COLORFILL 0x00000400L
// The wait flag differs between calls: bit 0 for Lock and Flip, but 0x01000000 for Blt. The flag
// sets are therefore not interchangeable, even where two names share a value.
#define DDBLT_WAIT 0x01000000L
#define DDOVER_HIDE 0x00000200L
// Takes the destination key from DDOVERLAYFX::dckDestColorkey instead of the one attached to the
// destination surface, so that record must accompany the flag.
#define DDOVER_KEYDESTOVERRIDE 0x00000800L
#define DDOVER_SHOW 0x00004000L

// An inclusive range of pixel values in the surface's own format. To match a single colour, set
// low and high to the same value.
typedef struct _DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

// Eight DWORDs, 32 bytes; dwSize has to hold that size. Each union gives one slot several names,
// and dwFlags decides which name applies. For 5-6-5 RGB the bit count is 16 and the masks are
// 0xF800, 0x07E0 and 0x001F.
typedef struct _DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
        DWORD dwZBufferBitDepth;
        DWORD dwAlphaBitDepth;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwYUVAlphaBitMask;
    };
} DDPIXELFORMAT, *LPDDPIXELFORMAT;

// Fill dwSize with sizeof and clear the rest before use. With default packing the record takes 124
// bytes when pointers are 4 bytes and 136 when they are 8, because lpSurface grows and is aligned,
// so a literal size would fit one build and fail in the other.
typedef struct _DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    union {
        // Byte distance between the starts of neighbouring rows, so row y begins at lpSurface + y
        // * lPitch. It can exceed the width in bytes: a 100-pixel, 32-bit row uses 400 bytes yet
        // may have a pitch of 512. Stepping by 400 would then shear the picture.
        LONG lPitch;
        DWORD dwLinearSize;
    };
    union {
        DWORD dwBackBufferCount;
        DWORD dwDepth;
    };
    union {
        DWORD dwMipMapCount;
        DWORD dwRefreshRate;
    };
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    // Filled in by a successful Lock and valid until the matching Unlock; do not keep the pointer
    // beyond that.
    LPVOID lpSurface;
    union {
        DDCOLORKEY ddckCKDestOverlay;
        DWORD dwEmptyFaceColor;
    };
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    union {
        // Shares its storage with dwFVF, so writing the vertex format overwrites the pixel
        // format's dwSize.
        DDPIXELFORMAT ddpfPixelFormat;
        DWORD dwFVF;
    };
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;

// The older one-DWORD form. DDCAPS_DX7 keeps it as ddsOldCaps in the middle of the record and
// carries the longer DDSCAPS2 at its end, so the two are not interchangeable.
typedef struct _DDSCAPS {
    DWORD dwCaps;
} DDSCAPS;

// The driver's capabilities (the DirectX 7 record).
typedef struct _DDCAPS_DX7 {
    // The record is 95 DWORDs, 380 bytes, and holds no pointers, so its size is the same in 32-bit
    // and 64-bit builds. GetCaps takes two of them, one for the driver and one for the emulation
    // layer, and each needs its own dwSize.
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwFXAlphaCaps;
    DWORD dwPalCaps;
    DWORD dwSVCaps;
    DWORD dwAlphaBltConstBitDepths;
    DWORD dwAlphaBltPixelBitDepths;
    DWORD dwAlphaBltSurfaceBitDepths;
    DWORD dwAlphaOverlayConstBitDepths;
    DWORD dwAlphaOverlayPixelBitDepths;
    DWORD dwAlphaOverlaySurfaceBitDepths;
    DWORD dwZBufferBitDepths;
    // Byte counts in 32 bits, so an adapter with 4 GiB or more cannot be represented exactly.
    // GetAvailableVidMem has the same limit through its DWORD outputs.
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    // The number of codes GetFourCCCodes can deliver; use it or that method's own count to size
    // the array.
    DWORD dwNumFourCCCodes;
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwAlignStrideAlign;
    // A bitmap of the 256 raster operations, 32 to an element. Operation n is bit n % 32 of
    // element n / 32, so 0xCC (204) is bit 12 of dwRops[6].
    DWORD dwRops[8];
    DDSCAPS ddsOldCaps;
    // Stretch factors are scaled by 1000: 1000 means original size and 2000 means doubled. Compare
    // destination width * 1000 / source width with these limits.
    DWORD dwMinOverlayStretch;
    DWORD dwMaxOverlayStretch;
    DWORD dwMinLiveVideoStretch;
    DWORD dwMaxLiveVideoStretch;
    DWORD dwMinHwCodecStretch;
    DWORD dwMaxHwCodecStretch;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwReserved3;
    DWORD dwSVBCaps;
    DWORD dwSVBCKeyCaps;
    DWORD dwSVBFXCaps;
    DWORD dwSVBRops[8];
    DWORD dwVSBCaps;
    DWORD dwVSBCKeyCaps;
    DWORD dwVSBFXCaps;
    DWORD dwVSBRops[8];
    DWORD dwSSBCaps;
    DWORD dwSSBCKeyCaps;
    DWORD dwSSBFXCaps;
    DWORD dwSSBRops[8];
    DWORD dwMaxVideoPorts;
    DWORD dwCurrVideoPorts;
    DWORD dwSVBCaps2;
    DWORD dwNLVBCaps;
    DWORD dwNLVBCaps2;
    DWORD dwNLVBCKeyCaps;
    DWORD dwNLVBFXCaps;
    DWORD dwNLVBRops[8];
    DDSCAPS2 ddsCaps;
} DDCAPS_DX7, DDCAPS, *LPDDCAPS;

// Extra parameters for UpdateOverlay. Its flags argument selects which members are used, so a key
// stored here has no effect without the matching DDOVER bit.
typedef struct _DDOVERLAYFX {
    DWORD dwSize;
    DWORD dwAlphaEdgeBlendBitDepth;
    DWORD dwAlphaEdgeBlend;
    DWORD dwReserved;
    DWORD dwAlphaDestConstBitDepth;
    DWORD dwAlphaDestConst;
    DWORD dwAlphaSrcConstBitDepth;
    DWORD dwAlphaSrcConst;
    DDCOLORKEY dckDestColorkey;
    DDCOLORKEY dckSrcColorkey;
    DWORD dwDDFX;
    DWORD dwFlags;
} DDOVERLAYFX, *LPDDOVERLAYFX;

// Extra parameters for Blt: 25 DWORDs, 100 bytes, with no pointers. Clear it and set dwSize first,
// because the unused members are still part of what is passed.
typedef struct _DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwDDROP;
    DWORD dwRotationAngle;
    DWORD dwZBufferOpCode;
    DWORD dwZBufferLow;
    DWORD dwZBufferHigh;
    DWORD dwZBufferBaseDest;
    DWORD dwZDestConstBitDepth;
    DWORD dwZDestConst;
    DWORD dwZSrcConstBitDepth;
    DWORD dwZSrcConst;
    DWORD dwAlphaEdgeBlendBitDepth;
    DWORD dwAlphaEdgeBlend;
    DWORD dwReserved;
    DWORD dwAlphaDestConstBitDepth;
    DWORD dwAlphaDestConst;
    DWORD dwAlphaSrcConstBitDepth;
    DWORD dwAlphaSrcConst;
    union {
        // The fill value for DDBLT_COLORFILL is a raw pixel in the destination's format, not a
        // COLORREF. Pure red is 0xF800 on a 5-6-5 surface but 0x00FF0000 on an X8R8G8B8 one.
        DWORD dwFillColor;
        DWORD dwFillDepth;
        DWORD dwFillPixel;
    };
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

// These names are declared without a definition at this point, which is enough to pass pointers in
// the method signatures. Code that reads members or calls methods through one needs the full type.
typedef struct _DDBLTBATCH* LPDDBLTBATCH;
typedef struct tagDDDEVICEIDENTIFIER2 DDDEVICEIDENTIFIER2, *LPDDDEVICEIDENTIFIER2;
typedef struct IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;
typedef struct IDirectDrawClipper* LPDIRECTDRAWCLIPPER;
typedef struct IDirectDrawPalette* LPDIRECTDRAWPALETTE;
typedef struct tagPALETTEENTRY* LPPALETTEENTRY_DD;

// Returns BOOL, unlike the two callbacks below, which return HRESULT. The WINAPI convention
// belongs to the type: on 32-bit x86 a function with another convention would unbalance the stack,
// so do not silence a mismatch with a cast.
typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(
    GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName, LPVOID lpContext, HMONITOR hm);
typedef HRESULT(WINAPI* LPDDENUMMODESCALLBACK2)(LPDDSURFACEDESC2, LPVOID);
typedef HRESULT(WINAPI* LPDDENUMSURFACESCALLBACK7)(LPDIRECTDRAWSURFACE7, LPDDSURFACEDESC2, LPVOID);

// The declaration order fixes the vtable. The three IUnknown methods take slots 0 to 2, Compact is
// slot 3 and GetAvailableVidMem is slot 23. Inserting, removing or reordering a method would make
// callers built earlier invoke the wrong function, so unsupported methods must keep their slots.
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

// The same slot rule applies here: Lock is slot 25, and a test implementation must override each
// pure method before it can be instantiated. Overlay frames typically go through Lock, a write
// that follows lPitch, Unlock and Flip, while UpdateOverlay places or hides the picture. After
// DDERR_SURFACELOST, Restore brings back the memory but not the pixels, which must be drawn again.
interface IDirectDrawSurface7 : public IUnknown {
    STDMETHOD(AddAttachedSurface)(LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) PURE;
    STDMETHOD(AddOverlayDirtyRect)(LPRECT lpRect) PURE;
    STDMETHOD(Blt)
    (LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwFlags, LPDDBLTFX lpDDBltFx) PURE;
    STDMETHOD(BltBatch)(LPDDBLTBATCH lpDDBltBatch, DWORD dwCount, DWORD dwFlags) PURE;
    STDMETHOD(BltFast)
    (DWORD dwX, DWORD dwY, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwTrans) PURE;
    STDMETHOD(DeleteAttachedSurface)(DWORD dwFlags, LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) PURE;
    STDMETHOD(EnumAttachedSurfaces)(LPVOID lpContext, LPDDENUMSURFACESCALLBACK7 lpEnumSurfacesCallback) PURE;
    STDMETHOD(EnumOverlayZOrders)(DWORD dwFlags, LPVOID lpContext, LPDDENUMSURFACESCALLBACK7 lpfnCallback) PURE;
    STDMETHOD(Flip)(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD dwFlags) PURE;
    STDMETHOD(GetAttachedSurface)(LPDDSCAPS2 lpDDSCaps, LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) PURE;
    STDMETHOD(GetBltStatus)(DWORD dwFlags) PURE;
    STDMETHOD(GetCaps)(LPDDSCAPS2 lpDDSCaps) PURE;
    STDMETHOD(GetClipper)(LPDIRECTDRAWCLIPPER* lplpDDClipper) PURE;
    STDMETHOD(GetColorKey)(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) PURE;
    STDMETHOD(GetDC)(HDC* lphDC) PURE;
    STDMETHOD(GetFlipStatus)(DWORD dwFlags) PURE;
    STDMETHOD(GetOverlayPosition)(LPLONG lplX, LPLONG lplY) PURE;
    STDMETHOD(GetPalette)(LPDIRECTDRAWPALETTE* lplpDDPalette) PURE;
    STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT lpDDPixelFormat) PURE;
    STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC2 lpDDSurfaceDesc) PURE;
    STDMETHOD(Initialize)(IDirectDraw7* lpDD, LPDDSURFACEDESC2 lpDDSurfaceDesc) PURE;
    STDMETHOD(IsLost)() PURE;
    STDMETHOD(Lock)(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) PURE;
    STDMETHOD(ReleaseDC)(HDC hDC) PURE;
    STDMETHOD(Restore)() PURE;
    STDMETHOD(SetClipper)(LPDIRECTDRAWCLIPPER lpDDClipper) PURE;
    STDMETHOD(SetColorKey)(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) PURE;
    STDMETHOD(SetOverlayPosition)(LONG lX, LONG lY) PURE;
    STDMETHOD(SetPalette)(LPDIRECTDRAWPALETTE lpDDPalette) PURE;
    STDMETHOD(Unlock)(LPRECT lpRect) PURE;
    STDMETHOD(UpdateOverlay)
    (LPRECT lpSrcRect, LPDIRECTDRAWSURFACE7 lpDDDestSurface, LPRECT lpDestRect, DWORD dwFlags,
        LPDDOVERLAYFX lpDDOverlayFx) PURE;
    STDMETHOD(UpdateOverlayDisplay)(DWORD dwFlags) PURE;
    STDMETHOD(UpdateOverlayZOrder)(DWORD dwFlags, LPDIRECTDRAWSURFACE7 lpDDSReference) PURE;
    STDMETHOD(GetDDInterface)(LPVOID* lplpDD) PURE;
    STDMETHOD(PageLock)(DWORD dwFlags) PURE;
    STDMETHOD(PageUnlock)(DWORD dwFlags) PURE;
    STDMETHOD(SetSurfaceDesc)(LPDDSURFACEDESC2 lpDDSD, DWORD dwFlags) PURE;
    STDMETHOD(SetPrivateData)(REFGUID guidTag, LPVOID lpData, DWORD cbSize, DWORD dwFlags) PURE;
    STDMETHOD(GetPrivateData)(REFGUID guidTag, LPVOID lpBuffer, LPDWORD lpcbBufferSize) PURE;
    STDMETHOD(FreePrivateData)(REFGUID guidTag) PURE;
    STDMETHOD(GetUniquenessValue)(LPDWORD lpValue) PURE;
    STDMETHOD(ChangeUniquenessValue)() PURE;
    STDMETHOD(SetPriority)(DWORD dwPriority) PURE;
    STDMETHOD(GetPriority)(LPDWORD lpdwPriority) PURE;
    STDMETHOD(SetLOD)(DWORD dwMaxLOD) PURE;
    STDMETHOD(GetLOD)(LPDWORD lpdwMaxLOD) PURE;
};

extern "C" {
// One entry per display driver: the primary display's first (it has no GUID),
// the other monitors' with DDENUM_ATTACHEDSECONDARYDEVICES. The callback
// returns FALSE to stop.
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
// lpGUID: null (or DDCREATE_HARDWAREONLY) for the primary display driver, or
// a GUID from the enumeration. iid must be IID_IDirectDraw7.
HRESULT WINAPI DirectDrawCreateEx(GUID* lpGUID, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);
}
