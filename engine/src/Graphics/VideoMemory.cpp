// Video-memory accounting: estimates of what the program placed in video
// memory, the creation wrappers that feed the counters, and the queries that
// ask the system how much video memory the adapter has.
#include <Engine/AdapterMemory.h>
#include <Engine/DeviceStateManager.h>

#include <Engine/Log.h>

#include <ddraw.h>
#include <dxdiag.h>
#include <oleauto.h>
#include <wbemcli.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>

// Size estimates build up from bytes per pixel to one level, then to whole textures, cubes and
// surfaces. The creation wrappers call Direct3D or D3DX first and, only on success with a non-null
// result, add the estimate or the requested buffer length to a category counter and to
// totalMemory. CResourceManager keeps a texture total of its own. The WMI and DxDiag queries share
// one start that turns a monitor into a device id, then search the reported adapters for that id,
// while the DirectDraw query takes no monitor. The counters and the queries do not use each
// other's figures.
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
        // A format not listed counts as 0 bytes, so its resource adds nothing to the estimate
        // instead of raising an error.
        return 0;
    }
}

// Compressed formats are sized here because they have no whole number of bytes per pixel in
// general: DXT2 to DXT5 take one byte per pixel, DXT1 half a byte. A 256x256 level is 65536 bytes
// in DXT5 and 32768 in DXT1.
UINT GetSurfaceLevelMemorySize(UINT width, UINT height, D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return width * height;
    case D3DFMT_DXT1:
        // Eight bytes for each block of 16 pixels: 64x64 is 256 blocks, 2048 bytes.
        return (width * height / 16) * 8;
    default:
        return width * height * GetBytesPerPixel(format);
    }
}

// Sums the levels the texture really has, not those asked for. A 4x4 texture in A8R8G8B8 with
// three levels gives 64 + 16 + 4 = 84 bytes. A null texture gives 0, and a level whose description
// fails is left out.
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

// Measures the levels of one face and multiplies by six, since the faces of a cube share size,
// format and level count.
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

// A null surface or a failed description gives 0, which callers can add without a test.
UINT GetSurfaceMemorySize(IDirect3DSurface9* surface)
{
    if (!surface)
        return 0;
    D3DSURFACE_DESC desc {};
    if (FAILED(surface->GetDesc(&desc)))
        return 0;
    return GetSurfaceLevelMemorySize(desc.Width, desc.Height, desc.Format);
}

// Adds up the parts an FVF code declares. Position, normal, diffuse and one two-float texture set
// give 12 + 12 + 4 + 8 = 36 bytes.
UINT GetFVFVertexSize(DWORD fvf)
{
    UINT size = 0;
    // The position bits form one coded field, not independent flags, so they are masked and
    // compared as a whole. The blend forms add 4 bytes per weight to the 12 of x, y and z.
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
    // Stops at 8 sets because each has two bits starting at bit 16: set 7 uses bits 30 and 31, and
    // a ninth would shift past the end of the 32-bit code.
    for (UINT i = 0; i < texCount && i < 8; ++i) {
        switch ((fvf >> (16 + 2 * i)) & 3) {
        case D3DFVF_TEXTUREFORMAT1:
            size += 4;
            break;
        // This format's code is 0, so a set with no format bits given is two floats, 8 bytes.
        case D3DFVF_TEXTUREFORMAT2:
            size += 8;
            break;
        case D3DFVF_TEXTUREFORMAT3:
            size += 12;
            break;
        // The one remaining code is four floats.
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
    // Category and total move together in each of these functions; changing one alone would make
    // the total disagree with its parts.
    vertexBufferMemory += bytes;
    totalMemory += bytes;
}

void CDeviceStateManager::AddIndexBufferMemory(DWORD bytes)
{
    indexBufferMemory += bytes;
    totalMemory += bytes;
}

// Nothing here remembers which buffer a count came from, so the caller must pass the same length
// that was added at creation.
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

// Receives textures whose content comes from a file, a memory image or a resource.
void CDeviceStateManager::AddLoadedTextureMemory(DWORD bytes)
{
    loadedTextureMemory += bytes;
    totalMemory += bytes;
}

// Receives resources created without content: render targets, empty cubes and depth surfaces.
void CDeviceStateManager::AddCreatedTextureMemory(DWORD bytes)
{
    createdTextureMemory += bytes;
    totalMemory += bytes;
}

// Counts the requested length whatever the pool. Releasing the buffer itself does not touch the
// counter, so its owner must also report the length to ReleaseVertexBufferMemory.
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

// The length is in bytes, so the index format does not enter the count. As with vertex buffers,
// the owner reports the release separately.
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

// Makes a single level in the default pool, as render targets require; such textures must be
// released before the device can be reset. 256x256 in A8R8G8B8 adds 262144 bytes.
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

// A level count of 0 asks Direct3D for the full chain, so the size is taken from the finished cube
// rather than from the arguments.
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

// Made without multisampling and with discard on, so the depth contents need not survive a switch
// to another depth surface. It has no counter of its own and is booked with the created textures.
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

// D3DX may adjust the size or format to what the device supports, which is why the result is
// measured and not the request.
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

// One level in the managed pool, so the cube survives a device reset without being made again.
HRESULT CDeviceStateManager::CreateCubeTextureD3DX(UINT size, D3DFORMAT format, IDirect3DCubeTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateCubeTexture(device, size, 1, 0, format, D3DPOOL_MANAGED, texture);
    if (SUCCEEDED(hr) && *texture)
        AddCreatedTextureMemory(GetCubeTextureMemorySize(*texture));
    return hr;
}

// Fixes what the longer file loader leaves to its caller: managed pool, no usage flags, no
// palette. The image behind data must hold at least size bytes.
HRESULT CDeviceStateManager::CreateTextureFromFileInMemoryEx(const void* data, UINT size, UINT width, UINT height,
    UINT mipLevels, D3DFORMAT format, DWORD filter, DWORD mipFilter, D3DXIMAGE_INFO* sourceInfo,
    IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    // The 0 after the filters is the colour key and switches keying off.
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, data, size, width, height, mipLevels, 0, format,
        D3DPOOL_MANAGED, filter, mipFilter, 0, sourceInfo, nullptr, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

// D3DX picks size, format and level count from the image, so only the finished texture can tell
// what to count.
HRESULT CDeviceStateManager::CreateTextureFromFileInMemory(const void* data, UINT size, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3DXCreateTextureFromFileInMemory(device, data, size, texture);
    if (SUCCEEDED(hr) && *texture)
        AddLoadedTextureMemory(GetTextureMemorySize(*texture));
    return hr;
}

// The caller chooses pool and usage, and the texture is counted whichever pool it ends up in.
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

// The resource is looked up in the module of the running executable, so one stored in a DLL is not
// found.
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

// Booked as loaded, unlike the empty cubes above, because its faces come from an image.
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
    // Built on the first call and kept until the program ends; callers share the pointer and must
    // not delete it.
    static CResourceManager instance;
    return &instance;
}

// Only adds to the total: no reference is taken and the name is ignored, so passing the same
// texture twice counts it twice.
void CResourceManager::AddTexture(const char*, IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return;
    // The type decides which cast is valid, so it must be asked before either interface is used.
    // Other types are logged and not counted.
    const D3DRESOURCETYPE type = texture->GetType();
    if (type == D3DRTYPE_TEXTURE)
        textureMemory += GetTextureMemorySize(static_cast<IDirect3DTexture9*>(texture));
    else if (type == D3DRTYPE_CUBETEXTURE)
        textureMemory += GetCubeTextureMemorySize(static_cast<IDirect3DCubeTexture9*>(texture));
    else
        LogMessage(&g_Log, "CResourceManager: unknown texture type: %u\n", unsigned(type));
}

// ---------------------------------------------------------------------------
// Adapter memory queries

namespace {

// Functions looked up by name are cast through the generic function type.
template <class F> F ProcAs(FARPROC proc)
{
    // F must match the exported function's signature and calling convention, as nothing checks it.
    // A null address stays null, so callers can test the result.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

// Carries the wanted monitor into the enumeration callback and the driver found back out.
struct AdapterEnumContext {
    GUID driverGuid;
    HMONITOR monitor;
    char driverName[512];
    // Kept apart from the name, because a matching driver may come without one.
    bool found;
};

BOOL WINAPI FindDriverOfMonitor(GUID* guid, LPSTR, LPSTR driverName, LPVOID context, HMONITOR monitor)
{
    auto* ctx = static_cast<AdapterEnumContext*>(context);
    if (monitor == ctx->monitor) {
        // The last matching driver wins.
        ctx->found = true;
        // A longer name is cut to fit and a null one becomes an empty string, so the field is
        // terminated either way.
        std::snprintf(ctx->driverName, sizeof ctx->driverName, "%s", driverName ? driverName : "");
        if (guid)
            ctx->driverGuid = *guid;
    }
    // TRUE keeps the enumeration going, which is what lets a later match replace an earlier one.
    return TRUE;
}

// Folds only A to Z, so the result does not depend on the locale.
bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y)
            return false;
    }
    // One string has ended here; they are equal only if both have. "ab" against "abc" compares the
    // terminator with 'c' and fails.
    return *a == *b;
}

// COM for the calling thread, given back only when this query started it.
class ComScope {
public:
    ComScope()
        : hr_(CoInitialize(nullptr))
    {
    }
    ~ComScope()
    {
        // CoInitialize also succeeds when COM was already running on the thread, and that call
        // must be balanced too. When it fails because of a different threading mode, there is
        // nothing to give back.
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    // A copy would call CoUninitialize a second time for one CoInitialize.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// Takes the pointer by reference and clears it, so a second call does nothing.
template <class T> void SafeRelease(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// The type is checked before the string is touched. The id is looked for inside the text, since
// the system's identifier may continue after it; the comparison is case-sensitive.
bool ReadString(const VARIANT& v, const WCHAR* deviceId)
{
    return v.vt == VT_BSTR && v.bstrVal && std::wcsstr(v.bstrVal, deviceId);
}

// The leading decimal number of a memory text ("1024 MB") as bytes, at most
// 0xFFFFFFFF; false when the text does not start with a number.
bool MegabytesTextToBytes(const WCHAR* text, DWORD* bytes)
{
    const WCHAR* p = text;
    while (*p == L' ' || *p == L'\t')
        ++p;
    // Returns before the output is written, so a text such as "n/a" leaves the caller's figure
    // alone.
    if (*p < L'0' || *p > L'9')
        return false;
    unsigned long long megabytes = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        megabytes = megabytes * 10 + unsigned(*p - L'0');
        // Holding the value just above 32 bits keeps any further digit, and the multiplication
        // below, well inside 64 bits.
        if (megabytes > 0xFFFFFFFFull)
            megabytes = 0xFFFFFFFFull + 1; // saturated: far beyond any 32-bit figure
    }
    // "1024 MB" gives 1073741824; "4096 MB" gives 4294967296, one more than fits, and is stored as
    // 0xFFFFFFFF.
    const unsigned long long total = megabytes * 1048576ull;
    *bytes = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(total);
    return true;
}

} // namespace

// Goes from the monitor to its DirectDraw driver name, and from that name to the display device
// with the id. deviceId must have room for AdapterDeviceIdLength wide characters.
HRESULT FindAdapterDeviceId(HMONITOR monitor, WCHAR* deviceId)
{
    HMODULE ddraw = LoadLibraryA("ddraw.dll");
    if (!ddraw)
        return E_FAIL;
    // Starts zeroed, so found stays false if the export is missing and nothing is enumerated.
    AdapterEnumContext context {};
    context.monitor = monitor;
    using EnumerateFunction = HRESULT(WINAPI*)(LPDDENUMCALLBACKEXA, LPVOID, DWORD);
    // The flag includes the devices of secondary monitors; without it they would not be reported.
    if (auto enumerate = ProcAs<EnumerateFunction>(GetProcAddress(ddraw, "DirectDrawEnumerateExA")))
        enumerate(FindDriverOfMonitor, &context, DDENUM_ATTACHEDSECONDARYDEVICES);
    HRESULT hr = E_FAIL;
    if (context.found && deviceId) {
        DISPLAY_DEVICEA device {};
        for (DWORD i = 0;; ++i) {
            device = {};
            // Windows requires the size to be set before the call, and the structure is cleared on
            // each turn.
            device.cb = sizeof device;
            if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
                break;
            // Mirroring drivers are not real adapters, and one that is not part of the desktop
            // cannot be showing the monitor.
            if ((device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
                || !(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)
                || !EqualNoCase(device.DeviceName, context.driverName))
                continue;
            // The length of -1 converts the terminator as well. A text that does not fit returns
            // 0, which leaves the result at E_FAIL.
            if (MultiByteToWideChar(CP_ACP, 0, device.DeviceID, -1, deviceId, int(AdapterDeviceIdLength)) > 0) {
                deviceId[AdapterDeviceIdLength - 1] = 0;
                hr = S_OK;
            }
            // The first device with the right name decides, even if its id could not be converted.
            break;
        }
    }
    FreeLibrary(ddraw);
    return hr;
}

namespace {

// The start both memory queries share: the output is 0 from here on, and
// the adapter's device id must be known. Without an id every controller
// would match, so there is nothing to look up.
HRESULT BeginAdapterMemoryQuery(HMONITOR monitor, DWORD* bytes, WCHAR* deviceId)
{
    // Tested first, because the output is written below even when the lookup fails.
    if (!bytes)
        return E_POINTER;
    const HRESULT found = FindAdapterDeviceId(monitor, deviceId);
    *bytes = 0;
    return FAILED(found) || !deviceId[0] ? E_FAIL : S_OK;
}

} // namespace

// Finds the first Win32_VideoController whose PNPDeviceID contains the adapter's id and returns
// its AdapterRAM. That property has 32 bits, so it cannot express 4 GB or more. S_OK means a
// figure was written; on other failures after the start the output stays 0.
HRESULT QueryAdapterMemoryWmi(HMONITOR monitor, DWORD* bytes)
{
    WCHAR deviceId[AdapterDeviceIdLength] = {};
    if (const HRESULT begun = BeginAdapterMemoryQuery(monitor, bytes, deviceId); FAILED(begun))
        return begun;

    // Declared before the interface pointers and destroyed on return, after they are released; COM
    // must not be shut down while they are still held.
    ComScope com;
    IWbemLocator* locator = nullptr;
    if (FAILED(CoCreateInstance(
            CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, reinterpret_cast<void**>(&locator)))
        || !locator)
        return E_FAIL;

    bool written = false;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* enumerator = nullptr;
    // WMI expects BSTRs, which carry their length, so plain literals will not do. SysFreeString
    // accepts null, so the cleanup needs no test.
    BSTR nameSpace = SysAllocString(L"\\\\.\\root\\cimv2");
    BSTR className = SysAllocString(L"Win32_VideoController");
    if (nameSpace && className
        && SUCCEEDED(locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))
        && services) {
        if (HMODULE ole32 = LoadLibraryW(L"ole32.dll")) {
            using BlanketFunction = HRESULT(WINAPI*)(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD);
            // Lets WMI act with the caller's identity on this connection. The result is not
            // examined: if the call fails, the enumeration is still tried.
            if (auto blanket = ProcAs<BlanketFunction>(GetProcAddress(ole32, "CoSetProxyBlanket")))
                blanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
            FreeLibrary(ole32);
        }
        if (SUCCEEDED(services->CreateInstanceEnum(className, 0, nullptr, &enumerator)) && enumerator) {
            enumerator->Reset();
            IWbemClassObject* objects[10] = {};
            ULONG returned = 0;
            // Waits at most five seconds for up to ten controllers. Getting fewer is normal, so
            // the loop goes by the returned count and not by the status.
            enumerator->Next(5000, 10, objects, &returned);
            if (returned > 10)
                returned = 10;
            for (ULONG i = 0; i < returned; ++i) {
                if (!objects[i])
                    continue;
                VARIANT pnp;
                // Must come before Get, so that VariantClear is valid even if Get fails and writes
                // nothing.
                VariantInit(&pnp);
                const bool match = SUCCEEDED(objects[i]->Get(L"PNPDeviceID", 0, &pnp, nullptr, nullptr))
                    && ReadString(pnp, deviceId);
                // Cleared before the match is tested, so the skipping path frees the string too.
                VariantClear(&pnp);
                if (!match)
                    continue;
                VARIANT ram;
                VariantInit(&ram);
                // WMI can deliver an unsigned 32-bit property as a signed VT_I4. Reading ulVal
                // keeps the bits, so -2147483648 comes out as 2147483648.
                if (SUCCEEDED(objects[i]->Get(L"AdapterRAM", 0, &ram, nullptr, nullptr))
                    && (ram.vt == VT_I4 || ram.vt == VT_UI4 || ram.vt == VT_INT || ram.vt == VT_UINT)) {
                    *bytes = DWORD(ram.ulVal);
                    written = true;
                }
                VariantClear(&ram);
                // The first match ends the search even when its memory figure could not be read.
                break;
            }
            // A separate pass, because the search above may leave early and the remaining objects
            // must still be released.
            for (ULONG i = 0; i < returned; ++i)
                SafeRelease(objects[i]);
        }
    }
    SafeRelease(enumerator);
    SafeRelease(services);
    SafeRelease(locator);
    SysFreeString(nameSpace);
    SysFreeString(className);
    return written ? S_OK : E_FAIL;
}

// Same contract as the WMI query, but DxDiag gives the memory as text, so the figure is in whole
// megabytes and capped at 0xFFFFFFFF.
HRESULT QueryAdapterMemoryDxDiag(HMONITOR monitor, DWORD* bytes)
{
    WCHAR deviceId[AdapterDeviceIdLength] = {};
    if (const HRESULT begun = BeginAdapterMemoryQuery(monitor, bytes, deviceId); FAILED(begun))
        return begun;

    ComScope com;
    IDxDiagProvider* provider = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
            reinterpret_cast<void**>(&provider)))
        || !provider)
        return E_FAIL;

    bool written = false;
    IDxDiagContainer* root = nullptr;
    IDxDiagContainer* devices = nullptr;
    DXDIAG_INIT_PARAMS params {};
    // DxDiag checks the size and header version in Initialize, so both must be filled in first.
    params.dwSize = sizeof params;
    params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
    params.bAllowWHQLChecks = FALSE;
    params.pReserved = nullptr;
    DWORD count = 0;
    // The chain stops at the first failure. Containers not reached stay null, which SafeRelease
    // skips below.
    if (SUCCEEDED(provider->Initialize(&params)) && SUCCEEDED(provider->GetRootContainer(&root)) && root
        && SUCCEEDED(root->GetChildContainer(L"DxDiag_DisplayDevices", &devices)) && devices
        && SUCCEEDED(devices->GetNumberOfChildContainers(&count))) {
        // Every device is visited: the last match wins.
        for (DWORD i = 0; i < count; ++i) {
            WCHAR name[256] = {};
            IDxDiagContainer* device = nullptr;
            // Children are opened by name, so each index is first turned into its name. A device
            // that fails either step is passed over and the others are still tried.
            if (FAILED(devices->EnumChildContainerNames(i, name, 256))
                || FAILED(devices->GetChildContainer(name, &device)) || !device)
                continue;
            VARIANT key;
            VariantInit(&key);
            if (SUCCEEDED(device->GetProp(L"szKeyDeviceID", &key)) && ReadString(key, deviceId)) {
                VARIANT memory;
                VariantInit(&memory);
                if (SUCCEEDED(device->GetProp(L"szDisplayMemoryEnglish", &memory)) && memory.vt == VT_BSTR
                    && memory.bstrVal) {
                    WCHAR text[256] = {};
                    // Copies at most 255 characters into a zeroed buffer of 256, so the text is
                    // terminated even when cut.
                    std::wcsncpy(text, memory.bstrVal, 255);
                    DWORD figure = 0;
                    // Only a text that starts with a number replaces the figure; otherwise one
                    // from an earlier match stays.
                    if (MegabytesTextToBytes(text, &figure)) {
                        *bytes = figure;
                        written = true;
                    }
                }
                VariantClear(&memory);
            }
            VariantClear(&key);
            device->Release();
        }
    }
    SafeRelease(devices);
    SafeRelease(root);
    SafeRelease(provider);
    return written ? S_OK : E_FAIL;
}

// Asks the default display driver, so the figure is not tied to a given monitor. It returns the
// total for video memory, and 0 when any step fails.
DWORD QueryDirectDrawVideoMemory()
{
    HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
    if (!ddraw)
        return 0;
    DWORD total = 0;
    using CreateFunction = HRESULT(WINAPI*)(GUID*, LPVOID*, REFIID, IUnknown*);
    if (auto create = ProcAs<CreateFunction>(GetProcAddress(ddraw, "DirectDrawCreateEx"))) {
        IDirectDraw7* directDraw = nullptr;
        if (SUCCEEDED(create(nullptr, reinterpret_cast<LPVOID*>(&directDraw), IID_IDirectDraw7, nullptr))
            && directDraw) {
            DDSCAPS2 caps {};
            caps.dwCaps = DDSCAPS_VIDEOMEMORY;
            DWORD available = 0, unused = 0;
            // The second figure is the memory currently free; it is requested but plays no part in
            // the result.
            if (SUCCEEDED(directDraw->GetAvailableVidMem(&caps, &available, &unused)))
                total = available;
            // Must precede FreeLibrary, because the object's code lives in the DLL.
            directDraw->Release();
        }
    }
    FreeLibrary(ddraw);
    return total;
}
