// Test hooks of the Direct3D layer: what tests may do that applications
// cannot (force a device loss, read what was presented, switch the state
// filter off).
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3d9::testing {

// The device reports D3DERR_DEVICELOST once, then D3DERR_DEVICENOTRESET
// until a Reset succeeds, as after a focus loss on Windows.
void ForceDeviceLoss(IDirect3DDevice9* device);

// The last frame presented by a swap chain, as A8R8G8B8 rows from the top.
// False when nothing was presented yet.
bool ReadPresentedFrame(
    IDirect3DDevice9* device, UINT swapChain, std::vector<uint32_t>* argb, UINT* width, UINT* height);

// The image and hot spot the last SetCursorProperties gave the device, as
// A8R8G8B8 rows from the top. False before any.
bool ReadDeviceCursor(IDirect3DDevice9* device, std::vector<uint32_t>* argb, UINT* width, UINT* height, POINT* hotSpot);

// With filtering off the device sends every state to OpenGL before every
// draw instead of only the states that changed.
void SetStateFiltering(IDirect3DDevice9* device, bool enabled);

// Objects that would make Reset fail (D3DPOOL_DEFAULT resources, additional
// swap chains, held references to the implicit back and depth buffers).
int ResetBlockers(IDirect3DDevice9* device);

// Waits until the device has executed every command (for benchmarks).
void Finish(IDirect3DDevice9* device);

// How many shader programs the device has compiled and linked since its
// creation (its own blit programs included); 0 for a device without programs.
uint64_t ProgramsLinked(IDirect3DDevice9* device);
// How many programs the device holds now, and how many fixed-function keys
// of each kind the devices keep before they start over (the default when 0).
size_t ProgramsHeld(IDirect3DDevice9* device);
void SetProgramBound(size_t keys);
// The seconds the programs of one shader may take to link (the default when
// negative).
void SetShaderLinkSeconds(double seconds);
// The seconds of link work the draws of one frame may do, how many links of
// a frame pass however long they took, and while the frame's link work took
// how many seconds of processor time (all the defaults when `seconds` is
// negative).
void SetFrameLinkBound(double seconds, uint64_t linksAlways = 0, double processorSeconds = 1e9);
// The processor seconds of link work a device may do in all (the default
// when negative).
void SetDeviceLinkProcessorSeconds(double seconds);
// The GLSL operations of the shaders in the programs a device may hold at a
// time (the default when 0).
void SetHeldShaderOperations(size_t operations);

// The OpenGL pipeline state the device has given the driver (blending,
// depth, stencil, masks, the texture and sampler of every unit), as read
// back from the driver; empty for a device without OpenGL. Two draws whose
// texts are the same reached the driver as the same state.
std::string PresentedState(IDirect3DDevice9* device);

// Whether draws flush the recorded commands now and then (on renderers that
// draw on the CPU by default), how many times they have done so, and how
// many of those flushes are not yet known to be drawn.
void SetFlushWhileDrawing(IDirect3DDevice9* device, bool enabled);
uint64_t FlushesWhileDrawing(IDirect3DDevice9* device);
size_t FlushesUndrawn(IDirect3DDevice9* device);

// Whether textures of the block formats with alpha blocks (DXT2 to DXT5)
// made from now on keep their texels decoded in GL (on renderers that
// sample on the CPU by default).
void SetDecodeAlphaBlocks(IDirect3DDevice9* device, bool enabled);

} // namespace platform::d3d9::testing
