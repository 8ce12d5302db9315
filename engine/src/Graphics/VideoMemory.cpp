// Video-memory accounting: estimates of what the program placed in video
// memory, and the creation wrappers that feed the counters.
#include <Engine/DeviceStateManager.h>

#include <Engine/Log.h>

#include <windows.h>

UINT GetBytesPerPixel(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F:
        return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F:
        return 2;
    default:
        return 0;
    }
}

UINT GetSurfaceLevelMemorySize(UINT width, UINT height, D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return width * height;
    case D3DFMT_DXT1:
        return (width * height / 16) * 8;
    default:
        return width * height * GetBytesPerPixel(format);
    }
}

UINT GetTextureMemorySize(IDirect3DTexture9* texture)
{
    if (!texture)
        return 0;
    UINT total = 0;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD i = 0; i < levels; ++i) {
        D3DSURFACE_DESC desc {};
        if (SUCCEEDED(texture->GetLevelDesc(i, &desc)))
            total += GetSurfaceLevelMemorySize(desc.Width, desc.Height, desc.Format);
    }
    return total;
}

UINT GetCubeTextureMemorySize(IDirect3DCubeTexture9* texture)
{
    if (!texture)
        return 0;
    UINT face = 0;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD i = 0; i < levels; ++i) {
        D3DSURFACE_DESC desc {};
        if (SUCCEEDED(texture->GetLevelDesc(i, &desc)))
            face += GetSurfaceLevelMemorySize(desc.Width, desc.Height, desc.Format);
    }
    return face * 6;
}

UINT GetSurfaceMemorySize(IDirect3DSurface9* surface)
{
    if (!surface)
        return 0;
    D3DSURFACE_DESC desc {};
    if (FAILED(surface->GetDesc(&desc)))
        return 0;
    return GetSurfaceLevelMemorySize(desc.Width, desc.Height, desc.Format);
}

UINT GetFVFVertexSize(DWORD fvf)
{
    UINT size = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        size = 12;
        break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
    case D3DFVF_XYZB1:
        size = 16;
        break;
    case D3DFVF_XYZB2:
        size = 20;
        break;
    case D3DFVF_XYZB3:
        size = 24;
        break;
    case D3DFVF_XYZB4:
        size = 28;
        break;
    case D3DFVF_XYZB5:
        size = 32;
        break;
    default:
        break;
    }
    if (fvf & D3DFVF_NORMAL)
        size += 12;
    if (fvf & D3DFVF_PSIZE)
        size += 4;
    if (fvf & D3DFVF_DIFFUSE)
        size += 4;
    if (fvf & D3DFVF_SPECULAR)
        size += 4;
    const UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT i = 0; i < texCount && i < 8; ++i) {
        switch ((fvf >> (16 + 2 * i)) & 3) {
        case D3DFVF_TEXTUREFORMAT1:
            size += 4;
            break;
        case D3DFVF_TEXTUREFORMAT2:
            size += 8;
            break;
        case D3DFVF_TEXTUREFORMAT3:
            size += 12;
            break;
        default:
            size += 16;
            break;
        }
    }
    return size;
}

// ---------------------------------------------------------------------------
// Counters of the state manager

void CDeviceStateManager::AddVertexBufferMemory(DWORD bytes)
{
    vertexBufferMemory += bytes;
    totalMemory += bytes;
}

void CDeviceStateManager::AddIndexBufferMemory(DWORD bytes)
{
    indexBufferMemory += bytes;
    totalMemory += bytes;
}

void CDeviceStateManager::ReleaseVertexBufferMemory(DWORD bytes)
{
    vertexBufferMemory -= bytes;
    totalMemory -= bytes;
}

void CDeviceStateManager::ReleaseIndexBufferMemory(DWORD bytes)
{
    indexBufferMemory -= bytes;
    totalMemory -= bytes;
}

void CDeviceStateManager::AddLoadedTextureMemory(DWORD bytes)
{
    loadedTextureMemory += bytes;
    totalMemory += bytes;
}

void CDeviceStateManager::AddCreatedTextureMemory(DWORD bytes)
{
    createdTextureMemory += bytes;
    totalMemory += bytes;
}

HRESULT CDeviceStateManager::CreateTrackedVertexBuffer(
    UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer)
{
    if (!device || !buffer)
        return D3DERR_INVALIDCALL;
    HRESULT hr = device->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr);
    if (SUCCEEDED(hr) && *buffer)
        AddVertexBufferMemory(length);
    return hr;
}

HRESULT CDeviceStateManager::CreateTrackedIndexBuffer(
    UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer)
{
    if (!device || !buffer)
        return D3DERR_INVALIDCALL;
    HRESULT hr = device->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr);
    if (SUCCEEDED(hr) && *buffer)
        AddIndexBufferMemory(length);
    return hr;
}

HRESULT CDeviceStateManager::CreateRenderTargetTexture(
    UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr
        = device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, texture, nullptr);
    if (SUCCEEDED(hr) && *texture)
        AddCreatedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateCubeTexture(
    UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = device->CreateCubeTexture(edgeLength, levels, usage, format, pool, texture, nullptr);
    if (SUCCEEDED(hr) && *texture)
        AddCreatedTextureMemory(GetCubeTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateDepthStencilSurface(
    UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** surface)
{
    if (!device || !surface)
        return D3DERR_INVALIDCALL;
    HRESULT hr
        = device->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, surface, nullptr);
    if (SUCCEEDED(hr) && *surface)
        AddCreatedTextureMemory(GetSurfaceMemorySize(*surface));
    return hr;
}

HRESULT CDeviceStateManager::CreateRenderTargetTextureD3DX(
    UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateTexture(device, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, texture);
    if (SUCCEEDED(hr) && *texture)
        AddCreatedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateCubeTextureD3DX(UINT size, D3DFORMAT format, IDirect3DCubeTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateCubeTexture(device, size, 1, 0, format, D3DPOOL_MANAGED, texture);
    if (SUCCEEDED(hr) && *texture)
        AddCreatedTextureMemory(GetCubeTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromFileInMemoryEx(const void* data, UINT size, UINT width, UINT height,
    UINT mipLevels, D3DFORMAT format, DWORD filter, DWORD mipFilter, D3DXIMAGE_INFO* sourceInfo,
    IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, data, size, width, height, mipLevels, 0, format,
        D3DPOOL_MANAGED, filter, mipFilter, 0, sourceInfo, nullptr, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromFileInMemory(const void* data, UINT size, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateTextureFromFileInMemory(device, data, size, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromFileEx(const char* fileName, UINT width, UINT height, UINT mipLevels,
    DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
    D3DXIMAGE_INFO* sourceInfo, PALETTEENTRY* palette, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateTextureFromFileExA(device, fileName, width, height, mipLevels, usage, format, pool, filter,
        mipFilter, colorKey, sourceInfo, palette, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromFile(const char* fileName, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateTextureFromFileA(device, fileName, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromResourceEx(const char* resourceName, UINT width, UINT height,
    UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
    D3DXIMAGE_INFO* sourceInfo, PALETTEENTRY* palette, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateTextureFromResourceExA(device, GetModuleHandleA(nullptr), resourceName, width, height,
        mipLevels, usage, format, pool, filter, mipFilter, colorKey, sourceInfo, palette, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromResource(const char* resourceName, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateTextureFromResourceA(device, GetModuleHandleA(nullptr), resourceName, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

HRESULT CDeviceStateManager::CreateCubeTextureFromFileInMemory(
    const void* data, UINT size, IDirect3DCubeTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateCubeTextureFromFileInMemory(device, data, size, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetCubeTextureMemorySize(*texture));
    return hr;
}

// ---------------------------------------------------------------------------
// CResourceManager

CResourceManager* CResourceManager::GetInstance()
{
    static CResourceManager instance;
    return &instance;
}

void CResourceManager::AddTexture(const char*, IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return;
    const D3DRESOURCETYPE type = texture->GetType();
    if (type == D3DRTYPE_TEXTURE)
        textureMemory += GetTextureMemorySize(static_cast<IDirect3DTexture9*>(texture));
    else if (type == D3DRTYPE_CUBETEXTURE)
        textureMemory += GetCubeTextureMemorySize(static_cast<IDirect3DCubeTexture9*>(texture));
    else
        LogMessage(&g_Log, "CResourceManager: unknown texture type: %u\n", unsigned(type));
}
