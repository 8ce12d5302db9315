// Direct3D helper routines: screen quads, the display gamma ramp, textures
// loaded through the main storage and world points projected to pixels.
#pragma once

#include <d3d9.h>

// A screen rectangle with a texture; the texel's colour, its alpha scaled by
// `alpha` (0-255). States are restored afterwards.
void DrawTexturedQuad(IDirect3DDevice9* device, RECT rect, IDirect3DTexture9* texture, DWORD alpha, D3DBLEND srcBlend,
    D3DBLEND destBlend, bool alphaBlend, DWORD color);
void DrawTexturedQuadAlpha(
    IDirect3DDevice9* device, RECT rect, IDirect3DTexture9* texture, DWORD alpha, bool alphaBlend, DWORD color);

using GammaCurve = int (*)(WORD entry, double factor);
int GammaCurveLinear(WORD entry, double factor);
int GammaCurvePower(WORD entry, double factor);
// Sets the gamma ramp of swap chain 0 from the ramp read at the first call,
// passed through the curve.
void ApplyGammaRamp(IDirect3DDevice9* device, GammaCurve curve, double factor);

// The longest side, in texels, of a texture made from a loose picture: a file
// of the working folder or of the storage's folders that takes the place of
// one of the program's own. Each is made no larger than it is drawn or
// sampled: a picture of 16384 x 4096 texels from a run-length file of 2.6 MB
// made a 341 MB texture with its levels, and each of the eight names such a
// picture can take held as much. The program's own pictures are smaller (the
// logo is 1024 x 512 and drawn at most a screen wide, the control hints are
// 180 texels high and drawn in a sixth of the screen's height, the particle,
// water bump and environment pictures are 256 texels a side or less).
constexpr UINT kMaxLoosePictureSide = 1024;
constexpr UINT kMaxLogoPictureSide = 2048;
constexpr UINT kMaxHintPictureSide = 512;

// The width and height to make a texture of from a loose picture of the given
// size: the picture's own sides rounded up to powers of two (what D3DX_DEFAULT
// asks), both halved while the longer is past maxSide, with a log line naming
// the file then.
void LoosePictureSize(
    UINT pictureWidth, UINT pictureHeight, UINT maxSide, const char* fileName, UINT* width, UINT* height);

// A texture from a file of the main storage, its sides at most maxSide; null
// on any failure.
IDirect3DTexture9* LoadTextureFromStorage(const char* fileName, UINT maxSide = kMaxLoosePictureSide);

// A world point in pixels of the current viewport (z undivided).
D3DVECTOR ProjectToScreen(const D3DVECTOR& point);

// Gives the device the image and hot spot of an icon or cursor; S_OK, the
// failing device call's result, or E_FAIL when the image cannot be read.
HRESULT SetDeviceCursor(IDirect3DDevice9* device, HICON icon);

namespace DXUtil {
// The whole texture over a width x height rectangle at the top left of the
// target (or at x, y), with the caller's pixel shader, if any. The blend and
// stage states it sets stay set.
void DrwaRect(IDirect3DDevice9* device, int width, int height, IDirect3DBaseTexture9* texture);
void DrwaRect(IDirect3DDevice9* device, int x, int y, int width, int height, IDirect3DBaseTexture9* texture);
} // namespace DXUtil
