/*
 * Draws into a texture in place of the back buffer. Initialize measures the current back buffer,
 * creates the target texture and, if asked, a depth buffer; Begin then saves the device's target,
 * depth buffer and viewport, binds its own and clears them, and End puts the saved ones back.
 * Depth surfaces come from one cache shared by all objects and matched by size and format.
 * OnLostDevice drops the surfaces but keeps their sizes, from which Begin and the getters make
 * them again. The valid flag is set by a finished Initialize and cleared by Fail, and Begin and
 * End refuse to work without it.
 */
#include <Engine/RenderToTexture.h>

#include <Engine/Log.h>

#include <d3dx9tex.h>
#include <dxerr.h>

#include <cmath>
#include <vector>

namespace {

// The cache holds its own reference to every surface, so a surface is never
// handed out after its last user let it go; it is emptied before a reset.
std::vector<IDirect3DSurface9*>& DepthCache()
{
    static std::vector<IDirect3DSurface9*> cache;
    return cache;
}

void EmptyDepthCache()
{
    for (IDirect3DSurface9* surface : DepthCache())
        surface->Release();
    DepthCache().clear();
}

float Log2(UINT n)
{
    // The factor is 1 / ln 2, so 8 gives about 3. The argument must be above 0: the logarithm of 0
    // is minus infinity, which the callers' integer casts cannot represent.
    return std::log(float(n)) * 1.442695f;
}

template <typename T> void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

const char* ErrorName(HRESULT hr)
{
    const char* name = DXGetErrorStringA(hr);
    return name ? name : "";
}

DWORD ClearColorByte(float c)
{
    if (c >= 1.0f)
        return 255;
    // The negated test sends NaN here as well, giving 0. In between, values are rounded: 0.5
    // becomes 127.5 + 0.5 = 128.
    if (!(c > 0.0f))
        return 0;
    return DWORD(255.0f * c + 0.5f);
}

} // namespace

bool IsPowerOfTwo(UINT n)
{
    const float l = Log2(n);
    return l - std::floor(l) < 1e-6f;
}

UINT NearestPowerOfTwo(UINT n)
{
    // Nearest is meant on the logarithmic scale, so the switch comes at about 1.41 times the lower
    // power, not 1.5 times: 90 (6.49) goes to 64 and 100 (6.64) to 128.
    const float l = Log2(n);
    const float f = std::floor(l);
    return UINT(1) << UINT(l - f >= 0.5f ? f + 1 : f);
}

UINT PreviousPowerOfTwo(UINT n)
{
    return UINT(1) << UINT(std::floor(Log2(n)));
}

std::string GetD3DFormatName(D3DFORMAT format)
{
    switch (DWORD(format)) {
#define NAME(x)                                                                                                        \
    case DWORD(D3DFMT_##x):                                                                                            \
        return "D3DFMT_" #x;
        NAME(UNKNOWN)
        NAME(R8G8B8)
        NAME(A8R8G8B8)
        NAME(X8R8G8B8)
        NAME(R5G6B5)
        NAME(X1R5G5B5)
        NAME(A1R5G5B5)
        NAME(A4R4G4B4)
        NAME(R3G3B2)
        NAME(A8)
        NAME(A8R3G3B2)
        NAME(X4R4G4B4)
        NAME(A8P8)
        NAME(P8)
        NAME(L8)
        NAME(A8L8)
        NAME(A4L4)
        NAME(V8U8)
        NAME(L6V5U5)
        NAME(X8L8V8U8)
        NAME(Q8W8V8U8)
        NAME(V16U16)
        NAME(D16_LOCKABLE)
        NAME(D32)
        NAME(D15S1)
        NAME(D24S8)
        NAME(D24X8)
        NAME(D24X4S4)
        NAME(D16)
        NAME(L16)
        NAME(D32_LOCKABLE)
        NAME(S8_LOCKABLE)
        NAME(VERTEXDATA)
        NAME(INDEX16)
        NAME(INDEX32)
        NAME(Q16W16V16U16)
        NAME(R16F)
        NAME(G16R16F)
        NAME(A16B16G16R16F)
        NAME(R32F)
        NAME(G32R32F)
        NAME(A32B32G32R32F)
        NAME(CxV8U8)
        NAME(MULTI2_ARGB8)
        NAME(DXT1)
        NAME(DXT2)
        NAME(DXT3)
        NAME(DXT4)
        NAME(DXT5)
        NAME(UYVY)
        NAME(YUY2)
#undef NAME
    default:
        return "UNKNOWN FORMAT";
    }
}

bool IsRenderTargetFormatSupported(IDirect3D9* d3d, D3DFORMAT adapterFormat, D3DFORMAT format)
{
    return d3d
        && SUCCEEDED(
            d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format));
}

D3DFORMAT ChooseRenderTargetFormat(IDirect3DDevice9* device)
{
    if (!device)
        return D3DFMT_UNKNOWN;
    IDirect3D9* d3d = nullptr;
    D3DDISPLAYMODE mode {};
    D3DFORMAT result = D3DFMT_UNKNOWN;
    // The formats are tried in order against the current display mode, and the first that can be a
    // render target wins. D3DFMT_UNKNOWN comes back when the queries or the whole list fail.
    if (SUCCEEDED(device->GetDirect3D(&d3d)) && d3d && SUCCEEDED(device->GetDisplayMode(0, &mode))) {
        for (D3DFORMAT f : { D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5 }) {
            if (IsRenderTargetFormatSupported(d3d, mode.Format, f)) {
                result = f;
                break;
            }
        }
    }
    SafeRelease(d3d);
    return result;
}

size_t CRenderToTexture::GetDepthCacheSize()
{
    return DepthCache().size();
}

CRenderToTexture::CRenderToTexture() = default;

CRenderToTexture::~CRenderToTexture()
{
    ReleaseResources();
    SafeRelease(savedRenderTarget);
    SafeRelease(savedDepth);
    // The reference taken at Initialize goes back, so the device can die.
    SafeRelease(device);
}

HRESULT CRenderToTexture::Fail(HRESULT hr, int line)
{
    LogMessage(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(line));
    // Clearing valid shuts Begin, End and Clear until Initialize succeeds again.
    valid = false;
    return hr;
}

HRESULT CRenderToTexture::Initialize(
    IDirect3DDevice9* newDevice, bool depth, UINT w, UINT h, DWORD, DWORD, DWORD, DWORD, DWORD)
{
    // valid stays false until the last step, so an early return leaves an object that refuses
    // Begin. The unnamed DWORD parameters are ignored.
    valid = false;
    capsRead = capsPow2 = capsSquareOnly = capsNonPow2Conditional = false;
    createdNonPow2 = false;
    allowNonPow2 = false;
    noDepthClear = false;
    if (!newDevice)
        return E_FAIL;
    D3DCAPS9 caps {};
    if (SUCCEEDED(newDevice->GetDeviceCaps(&caps))) {
        capsRead = true;
        capsPow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
        capsSquareOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
        capsNonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    }
    useDepth = depth;
    // The old texture and depth surface belong to the old device, so they go before its reference
    // does.
    ReleaseResources();
    if (device != newDevice) {
        SafeRelease(device);
        device = newDevice;
        device->AddRef();
    }

    device->GetViewport(&savedViewport);
    IDirect3DSurface9* backBuffer = nullptr;
    HRESULT hr = device->GetRenderTarget(0, &backBuffer);
    if (FAILED(hr) || !backBuffer)
        return FAILED(hr) ? hr : E_FAIL;
    hr = backBuffer->GetDesc(&backBufferDesc);
    backBuffer->Release();
    if (FAILED(hr))
        return hr;
    format = backBufferDesc.Format;
    IDirect3DSurface9* deviceDepth = nullptr;
    device->GetDepthStencilSurface(&deviceDepth); // none is fine without depth

    // Zero asks for the back buffer's size in that dimension. CreateRenderTarget may change both
    // values, so the depth buffer and the viewport are set up after it.
    width = w ? w : backBufferDesc.Width;
    height = h ? h : backBufferDesc.Height;

    hr = CreateRenderTarget();
    if (FAILED(hr)) {
        SafeRelease(deviceDepth);
        return hr;
    }
    if (useDepth) {
        D3DSURFACE_DESC depthDesc {};
        D3DFORMAT wanted = D3DFMT_D16;
        if (deviceDepth && SUCCEEDED(deviceDepth->GetDesc(&depthDesc)))
            wanted = depthDesc.Format;
        // The device's own depth format is preferred, with D3DFMT_D16 as the fallback. The size is
        // the final one, since a depth buffer may not be smaller than its target.
        hr = AcquireDepthBuffer(width, height, wanted, &depthSurface);
        if (FAILED(hr))
            hr = AcquireDepthBuffer(width, height, D3DFMT_D16, &depthSurface);
        if (FAILED(hr)) {
            SafeRelease(deviceDepth);
            ReleaseResources();
            return Fail(hr, __LINE__);
        }
        D3DSURFACE_DESC desc {};
        depthSurface->GetDesc(&desc);
        // Begin takes its stencil flag from this, since asking to clear stencil on a format
        // without it makes the Clear call fail.
        depthHasStencil = desc.Format == D3DFMT_D24S8 || desc.Format == D3DFMT_D24X4S4 || desc.Format == D3DFMT_D24FS8;
    }
    SafeRelease(deviceDepth);
    targetViewport = { 0, 0, width, height, 0.0f, 1.0f };
    valid = true;
    return S_OK;
}

HRESULT CRenderToTexture::CreateRenderTarget()
{
    if (!device)
        return E_FAIL;
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    const UINT pw = NearestPowerOfTwo(width), ph = NearestPowerOfTwo(height);
    SafeRelease(texture);
    bool created = false;
    const bool nonPow2 = !IsPowerOfTwo(width) || !IsPowerOfTwo(height);
    // Keeps the exact size when odd sizes have been allowed and the caps show no power-of-two
    // limit. createdNonPow2 then makes ApplySamplerStates set the states such textures need. A
    // failure falls through to the general path below.
    if (allowNonPow2 && capsRead && !capsPow2 && nonPow2) {
        HRESULT hr = device->CreateTexture(
            width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture, nullptr);
        if (SUCCEEDED(hr) && texture) {
            manager->AddCreatedTextureMemory(GetTextureMemorySize(texture));
            createdNonPow2 = true;
            LogMessage(&g_Log, " RenderToTexture: Creating render target (NONPOW2CONDITIONAL) %u x %u x %s... ", width,
                height, GetD3DFormatName(format).c_str());
            created = true;
        }
    }
    if (!created) {
        if (!(allowNonPow2 && !capsRead) && capsRead && capsPow2 && nonPow2) {
            width = pw;
            height = ph;
        }
        LogMessage(&g_Log, " RenderToTexture: Creating render target %u x %u x %s... ", width, height,
            GetD3DFormatName(format).c_str());
        HRESULT hr
            = D3DXCreateTexture(device, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture);
        if (FAILED(hr) || !texture) {
            texture = nullptr;
            valid = false;
            LogMessage(&g_Log, "error %x - %s\n", unsigned(hr), ErrorName(hr));
            return Fail(FAILED(hr) ? hr : E_FAIL, __LINE__);
        }
        manager->AddCreatedTextureMemory(GetTextureMemorySize(texture));
    }
    D3DSURFACE_DESC desc {};
    texture->GetLevelDesc(0, &desc);
    LogMessage(&g_Log, "real params %u x %u\n", desc.Width, desc.Height);
    // D3DXCreateTexture may adjust the size, so in each dimension either the wanted value or its
    // rounded power is accepted. If 800 x 600 came back as 1024 x 1024, the height would match
    // neither 600 nor 512, and the texture would be made again at 1024 x 512.
    const bool accepted = (desc.Width == width || desc.Width == pw) && (desc.Height == height || desc.Height == ph);
    if (!accepted) {
        width = pw;
        height = ph;
        SafeRelease(texture);
        LogMessage(&g_Log, " RenderToTexture:  adjusting params to %u x %u x %s... ", width, height,
            GetD3DFormatName(format).c_str());
        HRESULT hr
            = D3DXCreateTexture(device, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture);
        if (FAILED(hr) || !texture) {
            texture = nullptr;
            LogMessage(&g_Log, "error %x\n", unsigned(hr));
            return Fail(FAILED(hr) ? hr : E_FAIL, __LINE__);
        }
        manager->AddCreatedTextureMemory(GetTextureMemorySize(texture));
        texture->GetLevelDesc(0, &desc);
        LogMessage(&g_Log, "real params %u x %u\n", desc.Width, desc.Height);
    }
    width = desc.Width;
    height = desc.Height;
    char name[64];
    std::snprintf(name, sizeof(name), "Render texture %ux%u", width, height);
    CResourceManager::GetInstance()->AddTexture(name, texture);
    return S_OK;
}

HRESULT CRenderToTexture::AcquireDepthBuffer(UINT w, UINT h, D3DFORMAT f, IDirect3DSurface9** surface)
{
    LogMessage(&g_Log, " RenderToTexture:  creating depth buffer %u x %u x %s... ", w, h, GetD3DFormatName(f).c_str());
    // The request is noted before it is tried, so GetDepthBuffer and Begin can repeat it after the
    // surface has been released.
    depthSet = true;
    depthWidth = w;
    depthHeight = h;
    depthFormat = f;
    for (IDirect3DSurface9* cached : DepthCache()) {
        D3DSURFACE_DESC desc {};
        // Objects with equal requests share one surface and overwrite each other's depth, so depth
        // values do not last from one object's pass to the next.
        if (SUCCEEDED(cached->GetDesc(&desc)) && desc.Width == w && desc.Height == h && desc.Format == f) {
            LogMessage(&g_Log, "found in cache\n");
            cached->AddRef();
            *surface = cached;
            return S_OK;
        }
    }
    if (!device)
        return E_FAIL;
    IDirect3DSurface9* created = nullptr;
    HRESULT hr = device->CreateDepthStencilSurface(w, h, f, D3DMULTISAMPLE_NONE, 0, TRUE, &created, nullptr);
    if (FAILED(hr) || !created) {
        LogMessage(&g_Log, "error %x\n", unsigned(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    CDeviceStateManager::GetInstance()->AddCreatedTextureMemory(GetSurfaceMemorySize(created));
    D3DSURFACE_DESC desc {};
    created->GetDesc(&desc);
    LogMessage(&g_Log, "real params %u x %u\n", desc.Width, desc.Height);
    // The reference from creation passes to the caller, so a new surface starts with a count of
    // two.
    created->AddRef(); // the cache's own reference
    DepthCache().push_back(created);
    *surface = created;
    return S_OK;
}

IDirect3DTexture9* CRenderToTexture::GetTexture()
{
    if (!texture)
        CreateRenderTarget();
    return texture;
}

IDirect3DSurface9* CRenderToTexture::GetDepthBuffer()
{
    if (!depthSurface && depthSet)
        AcquireDepthBuffer(depthWidth, depthHeight, depthFormat, &depthSurface);
    return depthSurface;
}

HRESULT CRenderToTexture::Begin()
{
    if (!valid)
        return Fail(E_FAIL, __LINE__);
    if (!texture) {
        HRESULT hr = CreateRenderTarget();
        if (FAILED(hr))
            return hr;
    }
    // The viewport is saved before SetRenderTarget, which resets it to the full size of the new
    // target.
    HRESULT hr = device->GetViewport(&savedViewport);
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    // Surfaces left from a Begin without an End are released before the pointers are overwritten,
    // or their references would leak.
    SafeRelease(savedRenderTarget);
    SafeRelease(savedDepth);
    hr = device->GetRenderTarget(0, &savedRenderTarget);
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    device->GetDepthStencilSurface(&savedDepth);
    IDirect3DSurface9* surface = nullptr;
    hr = texture->GetSurfaceLevel(0, &surface);
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    if (useDepth && !depthSurface) {
        // The borrowed depth buffer gets a reference of its own, because End releases savedDepth
        // separately. It stays in depthSurface for later calls until ReleaseResources.
        if (usePrimaryDepth) {
            depthSurface = savedDepth;
            if (depthSurface)
                depthSurface->AddRef();
        } else if (depthSet) {
            AcquireDepthBuffer(depthWidth, depthHeight, depthFormat, &depthSurface);
        }
    }
    hr = device->SetRenderTarget(0, surface);
    surface->Release();
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    hr = device->SetDepthStencilSurface(useDepth ? depthSurface : nullptr);
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    hr = device->SetViewport(&targetViewport);
    if (FAILED(hr)) {
        // Target and depth buffer are already switched here, so both go back, with the viewport
        // last because SetRenderTarget has reset it.
        device->SetRenderTarget(0, savedRenderTarget);
        device->SetDepthStencilSurface(savedDepth);
        device->SetViewport(&savedViewport);
        return Fail(hr, __LINE__);
    }
    DWORD flags = D3DCLEAR_TARGET;
    if (useDepth && !noDepthClear)
        flags |= D3DCLEAR_ZBUFFER;
    if (depthHasStencil)
        flags |= D3DCLEAR_STENCIL;
    // clearColor is ordered red, green, blue, alpha, while D3DCOLOR has alpha on top: { 1, 0.5, 0,
    // 1 } becomes 0xFFFF8000.
    const D3DCOLOR color = (ClearColorByte(clearColor[3]) << 24) | (ClearColorByte(clearColor[0]) << 16)
        | (ClearColorByte(clearColor[1]) << 8) | ClearColorByte(clearColor[2]);
    device->Clear(0, nullptr, flags, color, 1.0f, 0);
    return hr;
}

HRESULT CRenderToTexture::End()
{
    if (!valid)
        return E_FAIL;
    // The three restoring calls are made before a result is looked at, so one failure does not
    // hold back the others. A null savedDepth unbinds the depth buffer.
    HRESULT hr = device->SetRenderTarget(0, savedRenderTarget);
    HRESULT hr2 = device->SetDepthStencilSurface(savedDepth);
    SafeRelease(savedRenderTarget);
    SafeRelease(savedDepth);
    HRESULT hr3 = device->SetViewport(&savedViewport);
    for (HRESULT r : { hr, hr2, hr3 })
        if (FAILED(r))
            return Fail(r, __LINE__);
    return S_OK;
}

HRESULT CRenderToTexture::Clear()
{
    if (!valid || !device)
        return E_FAIL;
    DWORD flags = D3DCLEAR_TARGET;
    if (useDepth && !noDepthClear)
        flags |= D3DCLEAR_ZBUFFER;
    // Clears to transparent black, not to clearColor, and leaves stencil alone. It acts on
    // whatever target is bound at the time.
    return device->Clear(0, nullptr, flags, 0, 1.0f, 0);
}

void CRenderToTexture::ApplySamplerStates(DWORD sampler)
{
    // Conditional support for sizes that are no power of two excludes wrapping and mipmaps, hence
    // the states below.
    if (!createdNonPow2)
        return;
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    m->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    m->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    m->SetSamplerState(sampler, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
    m->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_NONE);
    m->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    // D3DRS_WRAP0 to D3DRS_WRAP7 are consecutive, so the sum is right for samplers 0 to 7.
    m->SetRenderState(D3DRENDERSTATETYPE(D3DRS_WRAP0 + sampler), 0);
}

void CRenderToTexture::ReleaseResources()
{
    // depthSet and the sizes stay, which lets Begin and the getters make both again later.
    SafeRelease(depthSurface);
    SafeRelease(texture);
}

void CRenderToTexture::OnLostDevice()
{
    // Default-pool surfaces and references to the back buffer must be gone before a reset.
    // Emptying the cache frees a depth surface once the objects using it have also let go, so each
    // of them has to be told of the loss.
    ReleaseResources();
    SafeRelease(savedRenderTarget);
    SafeRelease(savedDepth);
    EmptyDepthCache();
}
