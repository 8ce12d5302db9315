/*
 * Lets tests reach into a Direct3D device through its public interface pointer. Hooks that take a
 * device first cast it to DeviceBase and forward the call; when the cast fails, setters do nothing
 * and queries return a neutral value. The limit setters take no device: they hand a number to a
 * ForTesting function, swapping a reserved value for the built-in constant, so a test can restore
 * the default afterwards.
 */
#include "d3d9/test_hooks.h"

#include "d3d9/device_base.h"
#include "d3d9/gl_programs.h"

namespace platform::d3d9::testing {

namespace {
// Gives null for a null pointer or another implementation of the interface, so callers check the
// result before using it.
DeviceBase* Base(IDirect3DDevice9* d)
{
    return dynamic_cast<DeviceBase*>(d);
}
} // namespace

void ForceDeviceLoss(IDirect3DDevice9* device)
{
    if (DeviceBase* d = Base(device))
        d->ForceLoss();
}

bool ReadPresentedFrame(
    IDirect3DDevice9* device, UINT swapChain, std::vector<uint32_t>* argb, UINT* width, UINT* height)
{
    DeviceBase* d = Base(device);
    SwapChain* c = d ? d->Chain(swapChain) : nullptr;
    // c is non-null only if d is, so this one test covers both pointers.
    return c && d->ReadPresentedFrame(c, argb, width, height);
}

bool ReadDeviceCursor(IDirect3DDevice9* device, std::vector<uint32_t>* argb, UINT* width, UINT* height, POINT* hotSpot)
{
    DeviceBase* d = Base(device);
    if (!d)
        return false;
    d->ReadCursor(argb, width, height, hotSpot);
    // ReadCursor's result is not used here, so a zero width is what signals no image; width must
    // point to a valid UINT.
    return *width > 0;
}

void SetStateFiltering(IDirect3DDevice9* device, bool enabled)
{
    if (DeviceBase* d = Base(device))
        d->SetStateFiltering(enabled);
}

int ResetBlockers(IDirect3DDevice9* device)
{
    DeviceBase* d = Base(device);
    // -1 keeps a failed cast distinct from a count of zero blockers.
    return d ? d->LiveResetBlockers() : -1;
}

void Finish(IDirect3DDevice9* device)
{
    if (DeviceBase* d = Base(device))
        d->Finish();
}

uint64_t ProgramsLinked(IDirect3DDevice9* device)
{
    DeviceBase* d = Base(device);
    return d ? d->ProgramsLinked() : 0;
}

size_t ProgramsHeld(IDirect3DDevice9* device)
{
    DeviceBase* d = Base(device);
    return d ? d->ProgramsHeld() : 0;
}

void SetProgramBound(size_t keys)
{
    SetProgramBoundForTesting(keys ? keys : kProgramBound);
}

void SetShaderLinkSeconds(double seconds)
{
    // Zero is passed on as a real limit; only negative values select the default.
    SetShaderLinkSecondsForTesting(seconds < 0 ? kShaderLinkSeconds : seconds);
}

void SetFrameLinkBound(double seconds, uint64_t linksAlways, double processorSeconds)
{
    // The sign of seconds decides for all three: (-1, 5, 2.0) discards the 5 and 2.0.
    if (seconds < 0)
        SetFrameLinkBoundForTesting(kFrameLinkSeconds, kFrameLinksAlways, kFrameLinkProcessorSeconds);
    else
        SetFrameLinkBoundForTesting(seconds, linksAlways, processorSeconds);
}

void SetDeviceLinkProcessorSeconds(double seconds)
{
    SetDeviceLinkProcessorSecondsForTesting(seconds < 0 ? kDeviceLinkProcessorSeconds : seconds);
}

void SetHeldShaderOperations(size_t operations)
{
    // The count is unsigned, so zero is the reset value and cannot be set as a limit.
    SetHeldShaderOperationsForTesting(operations ? operations : kHeldShaderOperations);
}

std::string PresentedState(IDirect3DDevice9* device)
{
    DeviceBase* d = Base(device);
    return d ? d->PresentedState() : std::string();
}

void SetFlushWhileDrawing(IDirect3DDevice9* device, bool enabled)
{
    if (DeviceBase* d = Base(device))
        d->SetFlushWhileDrawing(enabled);
}

uint64_t FlushesWhileDrawing(IDirect3DDevice9* device)
{
    DeviceBase* d = Base(device);
    return d ? d->FlushesWhileDrawing() : 0;
}

void SetDecodeAlphaBlocks(IDirect3DDevice9* device, bool enabled)
{
    if (DeviceBase* d = Base(device))
        d->SetDecodeAlphaBlocks(enabled);
}

size_t FlushesUndrawn(IDirect3DDevice9* device)
{
    DeviceBase* d = Base(device);
    // Zero can also mean the cast failed.
    return d ? d->FlushesUndrawn() : 0;
}

} // namespace platform::d3d9::testing
