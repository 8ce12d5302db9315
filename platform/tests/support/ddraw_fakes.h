// A recording stand-in for DirectDraw 7, for tests of code that drives an
// overlay: the display's answers are the test's to choose (capabilities,
// refused FourCC codes, lost surfaces, failing calls), and every surface
// keeps what was asked of it (creation records, overlay updates, locks,
// flips) and the bytes written into its memory. Methods nobody here needs
// answer DDERR_UNSUPPORTED. Objects delete themselves at their last Release.
#pragma once

#include <ddraw.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ddraw_fakes {

// Carries the reference count for both fakes. An object must come from new, because its last
// Release deletes it. Whoever calls new holds the first reference and passes it on through the out
// pointer.
template <typename Interface> class Unknown : public Interface {
public:
    // Release deletes through this base class, so the destructor has to be virtual for the derived
    // one to run and mark its record as released.
    virtual ~Unknown() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        // Each interface request is refused, and the caller's pointer is cleared first so that no
        // stale value can pass for an object.
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because refs no longer exists once the object has
        // deleted itself.
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    // Starts at one for the creator, so a single Release without any AddRef destroys the object.
    ULONG refs = 1;
};

// What the test reads back after the object is gone.
struct SurfaceRecord {
    // The descriptor the surface was created from. Lock copies it out and then fills in the pitch
    // and the memory pointer.
    DDSURFACEDESC2 desc {};
    int restores = 0;
    // Counts attempts, including those that fail, so after a refused Lock it can rightly be higher
    // than unlocks.
    int locks = 0;
    int unlocks = 0;
    int flips = 0;
    int colourFills = 0;
    // Runs parallel to overlayFlags: entry i of both vectors comes from the same UpdateOverlay
    // call.
    std::vector<DDOVERLAYFX> overlayUpdates;
    std::vector<DWORD> overlayFlags;
    // Holds pitch times height bytes for the overlay and its back buffer. It stays empty for the
    // primary surface, which gets no pixels.
    std::vector<BYTE> memory;
    LONG pitch = 0;
    bool released = false;
};

// One surface whose results are set through its public fields and whose calls are logged in a
// SurfaceRecord. The log lies outside the object so that it can still be read after the last
// Release.
class Surface final : public Unknown<IDirectDrawSurface7> {
public:
    Surface(SurfaceRecord* record, const DDPIXELFORMAT& format)
        : record(record)
        , format(format)
    {
    }
    ~Surface() override
    {
        // Written during destruction, so the record must still exist when the last reference goes.
        record->released = true;
        // Gives up the chain's reference to the back buffer. Without other references the back
        // buffer dies here too, and its own record is marked as well.
        if (backBuffer)
            backBuffer->Release();
    }

    // Not owned. A surface only writes to it and never frees it.
    SurfaceRecord* record;
    DDPIXELFORMAT format;
    Surface* backBuffer = nullptr; // the flip chain's second surface, owned
    // Affects only what IsLost reports. Lock, Flip, Blt and UpdateOverlay don't look at it, so a
    // test that wants Lock to fail as well must set lockResult.
    bool lost = false;
    HRESULT restoreResult = DD_OK;
    HRESULT lockResult = DD_OK;

    HRESULT STDMETHODCALLTYPE Blt(LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD flags, LPDDBLTFX fx) override
    {
        // Only a colour fill with effects has any effect here. Other blits succeed without a
        // trace, and the rectangles are ignored.
        if ((flags & DDBLT_COLORFILL) && fx) {
            ++record->colourFills;
            // Writes the low byte of the fill colour to every byte, the gaps at the row ends
            // included. A colour of 0x80108010 therefore fills the memory with 0x10, not with the
            // four-byte pattern.
            std::fill(record->memory.begin(), record->memory.end(), BYTE(fx->dwFillColor));
        }
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE Flip(LPDIRECTDRAWSURFACE7, DWORD) override
    {
        // Only counted: the two surfaces don't trade memory, so bytes written to the back buffer
        // stay in the back buffer's record after a flip.
        ++record->flips;
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* out) override
    {
        if (!out)
            return DDERR_INVALIDPARAMS;
        *out = nullptr;
        // Only the back buffer can be asked for, and only the overlay has one. The primary surface
        // and the back buffer itself end up here.
        if (!caps || !(caps->dwCaps & DDSCAPS_BACKBUFFER) || !backBuffer)
            return DDERR_UNSUPPORTED;
        *out = backBuffer; // as the chain's member, without a reference of its own
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(LPDDPIXELFORMAT out) override
    {
        if (!out)
            return DDERR_INVALIDPARAMS;
        *out = format;
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE IsLost() override { return lost ? DDERR_SURFACELOST : DD_OK; }
    HRESULT STDMETHODCALLTYPE Restore() override
    {
        // Counted before the result is known, so repeated failing attempts show up too.
        ++record->restores;
        // A failing restoreResult leaves the surface lost, which lets a test keep it lost over
        // several attempts. Success clears this surface's flag alone, not that of its back buffer.
        if (restoreResult == DD_OK)
            lost = false;
        return restoreResult;
    }
    HRESULT STDMETHODCALLTYPE Lock(LPRECT, LPDDSURFACEDESC2 desc, DWORD, HANDLE) override
    {
        ++record->locks;
        // The chosen failure comes before the argument check, and the caller's descriptor is then
        // left untouched.
        if (lockResult != DD_OK)
            return lockResult;
        if (!desc)
            return DDERR_INVALIDPARAMS;
        *desc = record->desc;
        // Must follow the copy of the whole descriptor, which would otherwise overwrite both
        // values with those from creation.
        desc->lPitch = record->pitch;
        // Points straight into the record, so what the caller writes is what the test reads. The
        // pointer holds until the record's memory is assigned again by the next overlay creation.
        desc->lpSurface = record->memory.data();
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock(LPRECT) override
    {
        ++record->unlocks;
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateOverlay(
        LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD flags, LPDDOVERLAYFX fx) override
    {
        record->overlayFlags.push_back(flags);
        // A call without effects is stored as a zeroed entry, which keeps both vectors the same
        // length. The rectangles are not recorded.
        record->overlayUpdates.push_back(fx ? *fx : DDOVERLAYFX {});
        return DD_OK;
    }

    // The rest is not needed by an overlay.
    HRESULT STDMETHODCALLTYPE AddAttachedSurface(LPDIRECTDRAWSURFACE7) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE AddOverlayDirtyRect(LPRECT) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE BltBatch(LPDDBLTBATCH, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE BltFast(DWORD, DWORD, LPDIRECTDRAWSURFACE7, LPRECT, DWORD) override
    {
        return DDERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteAttachedSurface(DWORD, LPDIRECTDRAWSURFACE7) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumAttachedSurfaces(LPVOID, LPDDENUMSURFACESCALLBACK7) override
    {
        return DDERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE EnumOverlayZOrders(DWORD, LPVOID, LPDDENUMSURFACESCALLBACK7) override
    {
        return DDERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetBltStatus(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDDSCAPS2) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetClipper(LPDIRECTDRAWCLIPPER*) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetColorKey(DWORD, LPDDCOLORKEY) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetFlipStatus(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetOverlayPosition(LPLONG, LPLONG) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPalette(LPDIRECTDRAWPALETTE*) override { return DDERR_UNSUPPORTED; }
    // Code under test has to take the pitch from Lock, since the descriptor can't be queried here.
    HRESULT STDMETHODCALLTYPE GetSurfaceDesc(LPDDSURFACEDESC2) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Initialize(IDirectDraw7*, LPDDSURFACEDESC2) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetClipper(LPDIRECTDRAWCLIPPER) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetColorKey(DWORD, LPDDCOLORKEY) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetOverlayPosition(LONG, LONG) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetPalette(LPDIRECTDRAWPALETTE) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE UpdateOverlayDisplay(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE UpdateOverlayZOrder(DWORD, LPDIRECTDRAWSURFACE7) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetDDInterface(LPVOID*) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE PageLock(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE PageUnlock(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetSurfaceDesc(LPDDSURFACEDESC2, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, LPVOID, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, LPVOID, LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetUniquenessValue(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE ChangeUniquenessValue() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetPriority(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPriority(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetLOD(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetLOD(LPDWORD) override { return DDERR_UNSUPPORTED; }
};

// The display: its capabilities, the overlay formats it refuses, and the
// records of the primary surface, the overlay and its back buffer (the
// surfaces point into the test's records, which outlive them).
class DirectDraw final : public Unknown<IDirectDraw7> {
public:
    // The primary, overlay and back buffer records are one each, so creating another surface of
    // the same kind overwrites the descriptor of the former one. Only creations keeps the whole
    // sequence.
    struct Records {
        SurfaceRecord primary, overlay, backBuffer;
        std::vector<DDSURFACEDESC2> creations;
        bool released = false;
    };
    explicit DirectDraw(Records* records)
        : records(records)
    {
        // GetCaps copies this structure over the caller's, size included, so the size must be
        // right here too.
        caps.dwSize = sizeof caps;
        // By default the display offers a stretching overlay with a destination colour key. A test
        // can clear bits in caps before the code under test asks for them.
        caps.dwCaps = DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH;
        caps.dwCKeyCaps = DDCKEYCAPS_DESTOVERLAY;
        primaryFormat.dwSize = sizeof primaryFormat;
        primaryFormat.dwFlags = DDPF_RGB;
        primaryFormat.dwRGBBitCount = 32;
        // Eight bits per channel with the top byte unused: 0x00FF8000 is full red, half green and
        // no blue.
        primaryFormat.dwRBitMask = 0x00FF0000;
        primaryFormat.dwGBitMask = 0x0000FF00;
        primaryFormat.dwBBitMask = 0x000000FF;
    }
    ~DirectDraw() override { records->released = true; }

    // Not owned, and written to by the destructor, so it must outlive this object as well as the
    // surfaces.
    Records* records;
    DDCAPS caps {};
    HRESULT capsResult = DD_OK;
    // Copied into the primary surface when that is created, so a later change doesn't reach an
    // existing one.
    DDPIXELFORMAT primaryFormat {};
    std::vector<DWORD> refusedFourCC;
    // Surfaces made, for a test to lose them; valid while alive.
    Surface* primary = nullptr;
    // Holds no reference: the caller of CreateSurface owns the surface, and this pointer isn't
    // cleared when the surface goes.
    Surface* overlay = nullptr;

    HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS driver, LPDDCAPS) override
    {
        if (capsResult != DD_OK)
            return capsResult;
        // The caller must set dwSize before the call, as DirectDraw requires. The second structure
        // is ignored.
        if (!driver || driver->dwSize != sizeof(DDCAPS))
            return DDERR_INVALIDPARAMS;
        *driver = caps;
        return DD_OK;
    }
    // Accepts any window and level and records neither. CreateSurface doesn't depend on it having
    // been called.
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD) override { return DD_OK; }
    HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* out, IUnknown*) override
    {
        if (!desc || !out)
            return DDERR_INVALIDPARAMS;
        *out = nullptr;
        // Logged before anything is refused, so a test can see each format that was tried. With
        // two refused codes followed by an accepted one, three entries are added.
        records->creations.push_back(*desc);
        // Checked first, so a descriptor that asks for both primary and overlay yields a primary
        // surface.
        if (desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) {
            records->primary.desc = *desc;
            primary = new Surface(&records->primary, primaryFormat);
            *out = primary;
            return DD_OK;
        }
        // An overlay must name its pixel format, because the refusal list below and the surface's
        // own format both come from it.
        if (!(desc->ddsCaps.dwCaps & DDSCAPS_OVERLAY) || !(desc->dwFlags & DDSD_PIXELFORMAT))
            return DDERR_UNSUPPORTED;
        for (DWORD refused : refusedFourCC)
            if (desc->ddpfPixelFormat.dwFourCC == refused)
                return DDERR_UNSUPPORTED;
        // Two bytes per pixel plus 16 spare bytes: a width of 320 gives a pitch of 656, not 640.
        // Code that takes the width for the row length puts its second row in the wrong place, and
        // the test can see it.
        const LONG pitch = LONG(desc->dwWidth * 2 + 16); // rows with a gap
        for (SurfaceRecord* r : { &records->overlay, &records->backBuffer }) {
            r->desc = *desc;
            r->pitch = pitch;
            // The filler makes untouched bytes recognisable, such as the row gaps. At 320 by 240
            // each surface gets 656 * 240 = 157440 bytes.
            r->memory.assign(size_t(pitch) * desc->dwHeight, BYTE(0xEE));
        }
        overlay = new Surface(&records->overlay, desc->ddpfPixelFormat);
        // The back buffer is made whatever back buffer count was asked for. The overlay takes over
        // its first reference and releases it in its destructor.
        overlay->backBuffer = new Surface(&records->backBuffer, desc->ddpfPixelFormat);
        *out = overlay;
        return DD_OK;
    }

    // The interface declares these methods as pure virtual, so each needs a body before the class
    // can be created. They leave their out parameters untouched.
    HRESULT STDMETHODCALLTYPE Compact() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE CreateClipper(DWORD, LPDIRECTDRAWCLIPPER*, IUnknown*) override
    {
        return DDERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreatePalette(DWORD, LPPALETTEENTRY_DD, LPDIRECTDRAWPALETTE*, IUnknown*) override
    {
        return DDERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DuplicateSurface(LPDIRECTDRAWSURFACE7, LPDIRECTDRAWSURFACE7*) override
    {
        return DDERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE EnumDisplayModes(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMMODESCALLBACK2) override
    {
        return DDERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE EnumSurfaces(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMSURFACESCALLBACK7) override
    {
        return DDERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE FlipToGDISurface() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(LPDDSURFACEDESC2) override { return DDERR_UNSUPPORTED; }
    // Supported formats can't be listed, so code under test finds them by trying CreateSurface
    // against refusedFourCC.
    HRESULT STDMETHODCALLTYPE GetFourCCCodes(LPDWORD, LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetGDISurface(LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetMonitorFrequency(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetScanLine(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetVerticalBlankStatus(LPBOOL) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Initialize(GUID*) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE RestoreDisplayMode() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    // Returns at once without waiting, so it can't pace a test.
    HRESULT STDMETHODCALLTYPE WaitForVerticalBlank(DWORD, HANDLE) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2, LPDWORD, LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetSurfaceFromDC(HDC, LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
    // Lost surfaces come back only through Restore on each of them.
    HRESULT STDMETHODCALLTYPE RestoreAllSurfaces() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE StartModeTest(LPSIZE, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EvaluateMode(DWORD, DWORD*) override { return DDERR_UNSUPPORTED; }
};

} // namespace ddraw_fakes
