// A texture that survives device loss by being made again on request, and
// software conversion of texels between uncompressed formats.
#pragma once

#include <Engine/DeviceStateManager.h>
#include <Engine/MathUtils.h>

#include <d3d9.h>
#include <d3dx9math.h>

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
