// Render targets: drawing into a texture between Begin and End, with depth
// surfaces of equal size and format shared through a module-wide cache.
#pragma once

#include <Engine/DeviceStateManager.h>

#include <d3d9.h>

#include <string>

UINT NearestPowerOfTwo(UINT n);
UINT PreviousPowerOfTwo(UINT n);
bool IsPowerOfTwo(UINT n);
std::string GetD3DFormatName(D3DFORMAT format);
bool IsRenderTargetFormatSupported(IDirect3D9* d3d, D3DFORMAT adapterFormat, D3DFORMAT format);
D3DFORMAT ChooseRenderTargetFormat(IDirect3DDevice9* device);

// Direct3D 9 render targets live in the default memory pool, which must be released before the
// device can be reset; hence the device object base and the OnLostDevice override.
class CRenderToTexture : public CDeviceObject {
public:
    CRenderToTexture();
    ~CRenderToTexture() override;

    HRESULT Initialize(IDirect3DDevice9* device, bool useDepth, UINT width, UINT height, DWORD = 0, DWORD = 0,
        DWORD = 0, DWORD = 0, DWORD = 0);
    HRESULT CreateRenderTarget();
    HRESULT Begin();
    HRESULT End();
    HRESULT Clear();
    // The texture, made when missing.
    IDirect3DTexture9* GetTexture();
    // Whether the texture exists now (a device loss or ReleaseResources gives
    // it back); makes nothing.
    bool HasTexture() const { return texture != nullptr; }
    IDirect3DSurface9* GetDepthBuffer();
    // Since surfaces of equal size and format are shared, another target may draw over the same
    // depth values, so they cannot be relied on from one pass to a later one.
    HRESULT AcquireDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** surface);
    void SetViewport(const D3DVIEWPORT9& viewport) { targetViewport = viewport; }
    const D3DVIEWPORT9& GetViewport() const { return targetViewport; }
    // Keeps the four values as given, without clamping, and does not touch the device.
    void SetClearColor(float r, float g, float b, float a)
    {
        clearColor[0] = r;
        clearColor[1] = g;
        clearColor[2] = b;
        clearColor[3] = a;
    }
    bool IsValid() const { return valid; }
    // Answers from createdNonPow2, the state of this target, not from the device capability in
    // capsNonPow2Conditional.
    bool IsNonPow2Conditional() const { return createdNonPow2; }
    bool UsesPrimaryDepth() const { return usePrimaryDepth; }
    void SetUsePrimaryDepth(bool use) { usePrimaryDepth = use; }
    // Only records the choice; a texture that already exists is not remade here.
    void SetAllowNonPow2(bool allow) { allowNonPow2 = allow; }
    void SetNoDepthClear(bool on) { noDepthClear = on; }
    void ApplySamplerStates(DWORD sampler);
    void ReleaseResources();
    void OnLostDevice() override;

    UINT GetWidth() const { return width; }
    UINT GetHeight() const { return height; }
    D3DFORMAT GetFormat() const { return format; }

    // Surfaces in the depth cache (for tests).
    static size_t GetDepthCacheSize();

private:
    HRESULT Fail(HRESULT hr, int line);

    bool valid = false;
    bool useDepth = false;
    bool depthHasStencil = false;
    // In Direct3D 9 the power-of-two limit together with the conditional flag still permits other
    // sizes, but only with clamped addressing and without mipmaps.
    bool capsRead = false, capsPow2 = false, capsSquareOnly = false, capsNonPow2Conditional = false;
    bool createdNonPow2 = false;
    bool allowNonPow2 = false;
    UINT width = 0, height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    D3DSURFACE_DESC backBufferDesc {};
    bool noDepthClear = false;
    IDirect3DTexture9* texture = nullptr;
    IDirect3DSurface9* savedRenderTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    IDirect3DSurface9* depthSurface = nullptr;
    IDirect3DDevice9* device = nullptr;
    bool depthSet = false;
    UINT depthWidth = 0, depthHeight = 0;
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
    // Setting a render target in Direct3D 9 resets the viewport to the whole target, so putting
    // the old surface back does not bring its viewport back.
    D3DVIEWPORT9 savedViewport {};
    D3DVIEWPORT9 targetViewport {};
    bool usePrimaryDepth = false;
    // Red, green, blue, alpha: opaque black until SetClearColor is called.
    float clearColor[4] = { 0, 0, 0, 1 };
};
