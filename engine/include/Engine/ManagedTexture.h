// A texture that survives device loss by being made again on request, and
// software conversion of texels between uncompressed formats.
#pragma once

#include <Engine/DeviceStateManager.h>
#include <Engine/MathUtils.h>

#include <d3d9.h>
#include <d3dx9math.h>

#include <array>
#include <functional>
#include <vector>

class CManagedTexture : public CDeviceObject, public RefCounter {
public:
    CManagedTexture(UINT width, UINT height, bool keepOnDeviceLoss = false);
    ~CManagedTexture() override;

    IDirect3DTexture9* GetTexture();
    void OnLostDevice() override;
    // The reference count of the RefCounter side.
    void AddRef() { RefCounter::AddRef(); }
    void Release();
    HRESULT GetCreateResult() const { return lastResult; }

private:
    IDirect3DTexture9* texture = nullptr;
    UINT width, height;
    UINT levels = 1;
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    DWORD usage = D3DUSAGE_RENDERTARGET;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    bool keepOnDeviceLoss;
    HRESULT lastResult = S_OK;
};

// One texel of a row in the format's layout; false for formats outside the
// supported set (the colour or the row is then left as it was).
bool ReadTexel(const void* row, D3DFORMAT format, UINT column, D3DXCOLOR* colour);
bool WriteTexel(void* row, D3DFORMAT format, UINT column, const D3DXCOLOR& colour);
bool ConvertSurface(IDirect3DSurface9* destination, IDirect3DSurface9* source);
bool ConvertTexture(IDirect3DTexture9* destination, IDirect3DTexture9* source);

// Writes the alpha field of one texel (the X field of the X formats); false
// for formats without one.
bool WriteTexelAlpha(void* row, D3DFORMAT format, UINT column, float alpha);

// Float colours by column: columns[x][y] is the (r, g, b) of texel (x, y).
class FloatImage {
public:
    using Rgb = std::array<float, 3>;
    FloatImage() = default;
    FloatImage(UINT width, UINT height)
        : columns(width, std::vector<Rgb>(height, Rgb { 0, 0, 0 }))
    {
    }
    UINT Width() const { return UINT(columns.size()); }
    UINT Height() const { return columns.empty() ? 0 : UINT(columns[0].size()); }
    // Null outside the image.
    const Rgb* At(UINT x, UINT y) const
    {
        return x < columns.size() && y < columns[x].size() ? &columns[x][y] : nullptr;
    }
    Rgb& operator()(UINT x, UINT y) { return columns[x][y]; }

    std::vector<std::vector<Rgb>> columns;
};

// Colour from a function of (colour out, level, x, y), for every level with
// its own size. The alpha field, where the format has one, gets the mean of
// red, green and blue. An empty function throws std::bad_function_call
// before anything is locked.
using TexelFunction = std::function<void(float* rgb, UINT level, UINT x, UINT y)>;
void FillTextureFromFunction(IDirect3DTexture9* texture, const TexelFunction& function);
// Every level from the image (each level reads the image's top-left region
// of its own size; texels the image does not cover are left as they were);
// alpha the mean of red, green and blue.
void FillTextureFromImage(IDirect3DTexture9* texture, const FloatImage& image);
// One surface likewise; the lock's result.
HRESULT FillSurfaceFromImage(IDirect3DSurface9* surface, const FloatImage& image);
// Every texel the colour, alpha included; the lock's result.
HRESULT FillSurfaceWithColor(IDirect3DSurface9* surface, const D3DXCOLOR& colour);
// Alpha = the mean of each texel's own red, green and blue, where the format
// has an alpha (or X) field.
void SetSurfaceAlphaFromColor(IDirect3DSurface9* surface);
void SetTextureAlphaFromColor(IDirect3DTexture9* texture);
