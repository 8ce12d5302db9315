// DirectDraw 7 as far as this platform has it: the display drivers of the
// monitors and the adapter's video memory. Drawing through DirectDraw is not
// provided; those methods report DDERR_UNSUPPORTED, and callers fall back.
#include "kernel/com_object.h"
#include "system/adapters.h"

#include <ddraw.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <limits>

namespace platform::system {

namespace {

// The driver GUID of monitor `index` (never the primary's, which has none):
// stable for the session, distinct per monitor.
GUID DriverGuid(size_t index)
{
    // The index fills the last two bytes, high byte first: monitor 1 ends in 00 01, monitor 258 in
    // 01 02. Enumeration hands this value out and DirectDrawCreateEx computes it again to find the
    // monitor, so both must count positions in the same ListDisplayMonitors order.
    return GUID { 0x4145524FUL, 0x4C55, 0x4D45, { 0x9D, 0x44, 0x52, 0x56, 0x00, 0x00, BYTE(index >> 8), BYTE(index) } };
}

// DirectDraw reports memory in 32 bits. A plain cast of 16 GiB (17179869184) would keep only the
// low bits and give 0; this gives 4294967295 instead.
DWORD Clamp32(uint64_t v)
{
    return v > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : DWORD(v);
}

// Keeps its own copy of the adapter, so the object does not depend on the list it was picked from.
// The memory figures are those of the moment of creation; a caller that wants a fresh usage figure
// has to create a new object.
class DirectDraw7 final : public ComObject<Answers<IDirectDraw7, IID_IDirectDraw7>> {
public:
    explicit DirectDraw7(DisplayAdapter adapter)
        : adapter_(std::move(adapter))
    {
    }

    // Picks one of the adapter's memory figures by the requested caps. Either result pointer may
    // be null, but not both.
    HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD freeBytes) override
    {
        if (!caps || (!total && !freeBytes))
            return DDERR_INVALIDPARAMS;
        std::optional<uint64_t> size, used;
        // Tested first, so a request that names non-local memory together with a texture or
        // surface cap gets the shared figure. `used` stays empty on this path, and free then
        // equals total.
        if (caps->dwCaps & DDSCAPS_NONLOCALVIDMEM)
            size = adapter_.sharedMemory;
        else if (caps->dwCaps
                & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_TEXTURE | DDSCAPS_OFFSCREENPLAIN
                    | DDSCAPS_ZBUFFER | DDSCAPS_3DDEVICE | DDSCAPS_PRIMARYSURFACE)
            || caps->dwCaps == 0) {
            // Caps of 0 also land here and count as a question about dedicated video memory. Caps
            // with none of the listed bits are refused below.
            size = adapter_.videoMemory;
            used = adapter_.videoMemoryUsed;
        } else
            return DDERR_INVALIDCAPS_LOCAL;
        // A driver that reports no figure is a display without DirectDraw
        // hardware support.
        if (!size)
            return DDERR_NODIRECTDRAWHW;
        if (total)
            *total = Clamp32(*size);
        // The subtraction runs in 64 bits and only its result is clamped. With 8 GiB of which 5
        // GiB are in use, the total reads 4294967295 and free 3221225472; clamping both operands
        // first would leave 0 free.
        if (freeBytes)
            *freeBytes = Clamp32(used && *used < *size ? *size - *used : *size);
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Compact() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE CreateClipper(DWORD, LPDIRECTDRAWCLIPPER* out, IUnknown*) override
    {
        return Unsupported(out);
    }
    HRESULT STDMETHODCALLTYPE CreatePalette(DWORD, LPPALETTEENTRY_DD, LPDIRECTDRAWPALETTE* out, IUnknown*) override
    {
        return Unsupported(out);
    }
    HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2, LPDIRECTDRAWSURFACE7* out, IUnknown*) override
    {
        return Unsupported(out);
    }
    HRESULT STDMETHODCALLTYPE DuplicateSurface(LPDIRECTDRAWSURFACE7, LPDIRECTDRAWSURFACE7* out) override
    {
        return Unsupported(out);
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
    HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS, LPDDCAPS) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(LPDDSURFACEDESC2) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetFourCCCodes(LPDWORD, LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetGDISurface(LPDIRECTDRAWSURFACE7* out) override { return Unsupported(out); }
    HRESULT STDMETHODCALLTYPE GetMonitorFrequency(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetScanLine(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetVerticalBlankStatus(LPBOOL) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Initialize(GUID*) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE RestoreDisplayMode() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE WaitForVerticalBlank(DWORD, HANDLE) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetSurfaceFromDC(HDC, LPDIRECTDRAWSURFACE7* out) override { return Unsupported(out); }
    HRESULT STDMETHODCALLTYPE RestoreAllSurfaces() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE StartModeTest(LPSIZE, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EvaluateMode(DWORD, DWORD*) override { return DDERR_UNSUPPORTED; }

private:
    static constexpr HRESULT DDERR_INVALIDCAPS_LOCAL = MAKE_DDHRESULT(100); // DDERR_INVALIDCAPS

    // Clears the result pointer before failing, so that a caller that looks at the pointer instead
    // of the HRESULT finds null and not an old value. A null `out` is tolerated.
    template <class T> static HRESULT Unsupported(T* out)
    {
        if (out)
            *out = nullptr;
        return DDERR_UNSUPPORTED;
    }

    // Private, so the object cannot live on the stack or be deleted directly from outside; it goes
    // through the base's virtual destructor.
    ~DirectDraw7() override = default;

    DisplayAdapter adapter_;
};

} // namespace

} // namespace platform::system

using namespace platform::system;

// Calls back once per monitor in list order. The primary is always offered, with a null GUID; the
// others only when the caller asks for attached secondary devices.
extern "C" HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags)
{
    if (!callback)
        return DDERR_INVALIDPARAMS;
    const auto adapters = ListDisplayAdapters();
    const auto monitors = ListDisplayMonitors(adapters);
    for (size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        if (!m.primary && !(flags & DDENUM_ATTACHEDSECONDARYDEVICES))
            continue;
        // `i` also counts the monitors skipped above, since DirectDrawCreateEx looks the GUID up
        // by position in the whole list.
        GUID guid = DriverGuid(i);
        // The callback takes writable strings, hence the local copies. They and the GUID live only
        // until the callback returns, so it must copy what it wants to keep.
        std::string description = adapters[m.adapter].description;
        std::string name = m.deviceName;
        // A callback that returns FALSE ends the enumeration early; that is no error, and the
        // result is still DD_OK.
        if (!callback(
                m.primary ? nullptr : &guid, description.data(), name.data(), context, static_cast<HMONITOR>(m.handle)))
            break;
    }
    return DD_OK;
}

extern "C" HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* out, REFIID iid, IUnknown* outer)
{
    if (!out)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (iid != IID_IDirectDraw7)
        return DDERR_INVALIDPARAMS;
    // The GUID pointer may be one of two small constants instead of an address. They are compared
    // as integers, and this has to come before anything reads *guid.
    const auto special = reinterpret_cast<uintptr_t>(guid);
    if (special == DDCREATE_EMULATIONONLY)
        return DDERR_UNSUPPORTED; // no software DirectDraw
    const auto adapters = ListDisplayAdapters();
    const auto monitors = ListDisplayMonitors(adapters);
    // Null and DDCREATE_HARDWAREONLY both mean the primary monitor's adapter. Index 0 remains when
    // no monitor is marked primary.
    size_t adapter = 0;
    for (const auto& m : monitors)
        if (m.primary)
            adapter = m.adapter;
    if (guid && special != DDCREATE_HARDWAREONLY) {
        bool found = false;
        // Only secondary monitors can match, as the primary is never given a GUID. A GUID whose
        // position no longer holds a secondary monitor fails with DDERR_INVALIDPARAMS instead of
        // falling back to the primary.
        for (size_t i = 0; i < monitors.size() && !found; ++i)
            if (!monitors[i].primary && *guid == DriverGuid(i)) {
                adapter = monitors[i].adapter;
                found = true;
            }
        if (!found)
            return DDERR_INVALIDPARAMS;
    }
    *out = static_cast<IDirectDraw7*>(new DirectDraw7(adapters[adapter]));
    return DD_OK;
}
