// The device's objects: surfaces, textures, buffers, declarations, shaders,
// swap chains and queries. Every object keeps its data in memory where
// Direct3D lets the CPU see it; the OpenGL device adds its GL names beside
// (the fields named gl*), the recording device leaves them zero.
#pragma once

#include <d3d9.h>

#include "d3d9/formats.h"
#include "kernel/com_object.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace platform::d3d9 {

class DeviceBase;
class TextureCommon;

// What every resource has: its device, pool and usage, private data and the
// membership in the device's list of live objects.
class ResourceData {
public:
    ResourceData(DeviceBase* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage);
    virtual ~ResourceData();
    ResourceData(const ResourceData&) = delete;
    ResourceData& operator=(const ResourceData&) = delete;

    DeviceBase* device() const { return device_; }
    // The device went away first: nothing reaches it from here on.
    virtual void Detach() { device_ = nullptr; }
    D3DRESOURCETYPE resourceType() const { return type_; }
    D3DPOOL pool() const { return pool_; }
    DWORD usage() const { return usage_; }
    // Objects that block Reset while they live (D3DPOOL_DEFAULT resources and
    // additional swap chains). Level surfaces count through their texture.
    bool countsForReset = false;

    HRESULT SetPrivate(REFGUID guid, const void* data, DWORD size, DWORD flags);
    HRESULT GetPrivate(REFGUID guid, void* data, DWORD* size);
    HRESULT FreePrivate(REFGUID guid);
    DWORD SetPriorityValue(DWORD p)
    {
        DWORD old = priority_;
        priority_ = p;
        return old;
    }
    DWORD priority() const { return priority_; }

protected:
    DeviceBase* device_;

private:
    D3DRESOURCETYPE type_;
    D3DPOOL pool_;
    DWORD usage_;
    DWORD priority_ = 0;
    struct Private {
        std::vector<uint8_t> bytes;
        IUnknown* unknown = nullptr;
    };
    std::map<std::vector<uint8_t>, Private> private_;
};

#define AEROLUME_RESOURCE_METHODS                                                                                      \
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;                                         \
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override                      \
    {                                                                                                                  \
        return SetPrivate(g, d, s, f);                                                                                 \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, void* d, DWORD* s) override                                    \
    {                                                                                                                  \
        return GetPrivate(g, d, s);                                                                                    \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID g) override                                                      \
    {                                                                                                                  \
        return FreePrivate(g);                                                                                         \
    }                                                                                                                  \
    DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override                                                              \
    {                                                                                                                  \
        return SetPriorityValue(p);                                                                                    \
    }                                                                                                                  \
    DWORD STDMETHODCALLTYPE GetPriority() override                                                                     \
    {                                                                                                                  \
        return priority();                                                                                             \
    }                                                                                                                  \
    void STDMETHODCALLTYPE PreLoad() override { }                                                                      \
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override                                                               \
    {                                                                                                                  \
        return resourceType();                                                                                         \
    }

// ---- surfaces ----
// A default-pool surface of the format and usage given, the size and
// multisampling of the back buffers that `p` describes.
D3DSURFACE_DESC BackBufferSizedDesc(const D3DPRESENT_PARAMETERS& p, D3DFORMAT format, DWORD usage);

class Surface final : public ComObject<Answers<IDirect3DSurface9, IID_IDirect3DSurface9, IID_IDirect3DResource9>>,
                      public ResourceData {
public:
    // A standalone surface (container == nullptr) has its own reference
    // count; a level of a texture or a back buffer lends its owner's.
    Surface(DeviceBase* device, const D3DSURFACE_DESC& desc, TextureCommon* container, UINT face, UINT level,
        IUnknown* owner = nullptr);
    ~Surface() override;

    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    AEROLUME_RESOURCE_METHODS
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;
    HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return D3DERR_INVALIDCALL; }

    // CPU memory of the whole surface (allocated on first use, zeroed).
    uint8_t* Memory();
    bool HasMemory() const { return !mem_.empty(); }
    // Gives the CPU memory back once the GL copy holds the contents (see
    // DeviceBase::DropsCpuCopy); the next lock reads the GL copy again.
    void ReleaseMemory() { std::vector<uint8_t>().swap(mem_); }
    // Write locks so far: a surface written again and again (more than
    // kWritesBeforeKeeping times) keeps its CPU copy rather than read the
    // GL copy back at every lock.
    static constexpr unsigned kWritesBeforeKeeping = 2;
    unsigned writes() const { return writes_; }
    UINT pitch() const { return pitch_; }
    // The memory is the master copy (every pool but DEFAULT); otherwise the
    // GL object is, and locks read it back.
    bool CpuIsMaster() const { return pool() != D3DPOOL_DEFAULT || !device_; }
    bool IsRenderTarget() const { return (desc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
    bool IsDepthStencil() const { return (desc.Usage & D3DUSAGE_DEPTHSTENCIL) != 0; }
    bool IsLocked() const { return locked_; }

    D3DSURFACE_DESC desc;
    const FormatInfo* format;
    TextureCommon* container;
    UINT face;
    UINT level;
    IUnknown* owner; // swap chain of a back buffer
    bool lockable = true;

    uint32_t glRenderbuffer = 0; // standalone render targets and depth-stencil surfaces
    uint32_t glTexture = 0; // standalone colour surfaces in DEFAULT pool (non multisampled)

private:
    std::vector<uint8_t> mem_;
    unsigned writes_ = 0;
    UINT pitch_ = 0;
    bool locked_ = false;
    RECT lockRect_ {};
    DWORD lockFlags_ = 0;
};

// ---- textures ----
class TextureCommon : public ResourceData {
public:
    TextureCommon(DeviceBase* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT levels, DWORD usage,
        D3DFORMAT format, D3DPOOL pool);
    ~TextureCommon() override;

    Surface* Level(UINT face, UINT level) const { return surfaces_[face * levels + level].get(); }
    // The levels keep a device pointer of their own (for their locks): they
    // let go of the device with their texture.
    void Detach() override;
    UINT faces() const { return resourceType() == D3DRTYPE_CUBETEXTURE ? 6 : 1; }
    IDirect3DBaseTexture9* AsBase();
    ULONG AddRefBase();
    ULONG ReleaseBase();

    UINT width, height, levels;
    D3DFORMAT d3dFormat;
    const FormatInfo* format;
    D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;
    DWORD lod = 0;
    bool mipsDirty = false; // AUTOGENMIPMAP: level 0 changed since the last generation

    uint32_t glTexture = 0;
    // GL holds the texels decoded (8 bits a channel) rather than the
    // format's blocks; the levels keep their blocks in memory.
    bool glDecoded = false;

protected:
    void MakeSurfaces(IUnknown* self);

private:
    std::vector<std::unique_ptr<Surface>> surfaces_;
};

class Texture final
    : public ComObject<
          Answers<IDirect3DTexture9, IID_IDirect3DTexture9, IID_IDirect3DBaseTexture9, IID_IDirect3DResource9>>,
      public TextureCommon {
public:
    Texture(DeviceBase* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    AEROLUME_RESOURCE_METHODS
    DWORD STDMETHODCALLTYPE SetLOD(DWORD LODNew) override;
    DWORD STDMETHODCALLTYPE GetLOD() override { return lod; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override;
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) override;
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return autoGenFilter; }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override;
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT STDMETHODCALLTYPE LockRect(
        UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override { return D3D_OK; }
};

class CubeTexture final
    : public ComObject<
          Answers<IDirect3DCubeTexture9, IID_IDirect3DCubeTexture9, IID_IDirect3DBaseTexture9, IID_IDirect3DResource9>>,
      public TextureCommon {
public:
    CubeTexture(DeviceBase* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    AEROLUME_RESOURCE_METHODS
    DWORD STDMETHODCALLTYPE SetLOD(DWORD LODNew) override;
    DWORD STDMETHODCALLTYPE GetLOD() override { return lod; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override;
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) override;
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return autoGenFilter; }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override;
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetCubeMapSurface(
        D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) override;
    HRESULT STDMETHODCALLTYPE LockRect(
        D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }
};

// The texture behind a base-texture pointer, or nullptr for foreign objects.
TextureCommon* ToTexture(IDirect3DBaseTexture9* texture);

// ---- vertex and index buffers ----
// A buffer whose device keeps its contents (the GL copy) has no CPU copy of
// its own: each lock hands out a block of just the locked bytes, filled from
// the device unless the lock discards them, and the last unlock sends the
// written blocks back and frees them. Buffers of devices without a copy of
// their own (system memory, the recording device) keep the whole contents in
// memory.
class BufferCommon : public ResourceData {
public:
    BufferCommon(DeviceBase* device, D3DRESOURCETYPE type, UINT size, DWORD usage, D3DPOOL pool);
    ~BufferCommon() override;

    HRESULT DoLock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT DoUnlock();
    // The whole CPU copy; empty while the device alone holds the contents
    // (see DeviceBase::DropsCpuCopy).
    uint8_t* Memory() { return mem_.data(); }
    bool HasMemory() const { return !mem_.empty(); }
    void ReleaseMemory() { std::vector<uint8_t>().swap(mem_); }
    // Bytes handed out by the locks that are open now (0 when unlocked, when
    // the whole copy serves them or when they work on the GL copy mapped).
    size_t LockedBlockBytes() const;
    // Whether a lock is open on the buffer's GL copy itself (which no draw
    // may read until the last unlock).
    bool MappedForLock() const { return mapped_ != nullptr; }
    unsigned writes() const { return writes_; }
    UINT size() const { return size_; }

    uint32_t glBuffer = 0;

private:
    // The bytes of one lock, from `offset` of the buffer.
    struct Block {
        UINT offset = 0;
        UINT size = 0;
        bool written = false;
        std::unique_ptr<uint8_t[]> bytes;
    };
    uint8_t* LockBlock(UINT offset, UINT count, bool write, bool discard);

    std::vector<uint8_t> mem_;
    std::vector<Block> blocks_;
    // A static buffer's locks work on the GL copy mapped (no read-back, no
    // copy to upload): the mapping while any lock is open.
    uint8_t* mapped_ = nullptr;
    bool mappedWrites_ = false;
    UINT size_;
    int locks_ = 0;
    unsigned writes_ = 0;
    // Every byte from here on still holds the zeros the buffer was made
    // with (nothing was ever written there): a lock needs no read-back of them.
    UINT writtenEnd_ = 0;
    void Written(UINT offset, UINT count)
    {
        writtenEnd_ = std::max(writtenEnd_, UINT(std::min<uint64_t>(uint64_t(offset) + count, size_)));
    }
    UINT dirtyBegin_ = 0, dirtyEnd_ = 0;
    bool discard_ = false;
};

class VertexBuffer final
    : public ComObject<Answers<IDirect3DVertexBuffer9, IID_IDirect3DVertexBuffer9, IID_IDirect3DResource9>>,
      public BufferCommon {
public:
    VertexBuffer(DeviceBase* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
        : BufferCommon(device, D3DRTYPE_VERTEXBUFFER, length, usage, pool)
        , fvf_(fvf)
    {
    }
    AEROLUME_RESOURCE_METHODS
    HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override
    {
        return DoLock(OffsetToLock, SizeToLock, ppbData, Flags);
    }
    HRESULT STDMETHODCALLTYPE Unlock() override { return DoUnlock(); }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

private:
    DWORD fvf_;
};

class IndexBuffer final
    : public ComObject<Answers<IDirect3DIndexBuffer9, IID_IDirect3DIndexBuffer9, IID_IDirect3DResource9>>,
      public BufferCommon {
public:
    IndexBuffer(DeviceBase* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : BufferCommon(device, D3DRTYPE_INDEXBUFFER, length, usage, pool)
        , format(format)
    {
    }
    AEROLUME_RESOURCE_METHODS
    HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override
    {
        return DoLock(OffsetToLock, SizeToLock, ppbData, Flags);
    }
    HRESULT STDMETHODCALLTYPE Unlock() override { return DoUnlock(); }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;

    D3DFORMAT format;
};

// ---- vertex declarations ----
// What the fixed-function pipeline needs to know of a vertex layout.
struct VertexLayout {
    bool positionT = false; // pre-transformed (XYZRHW / POSITIONT)
    bool hasPosition = false;
    bool hasNormal = false;
    bool hasColor0 = false;
    bool hasColor1 = false;
    bool hasPSize = false;
    uint8_t texCoordCount = 0; // sets 0..count-1 present as a mask below
    uint8_t texCoordMask = 0;
    uint8_t texCoordSize[8] = {}; // floats per set (1..4)
};

class VertexDeclaration final
    : public ComObject<Answers<IDirect3DVertexDeclaration9, IID_IDirect3DVertexDeclaration9>> {
public:
    VertexDeclaration(DeviceBase* device, const D3DVERTEXELEMENT9* elements, int count, DWORD fvf);
    ~VertexDeclaration() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

    DeviceBase* device;
    std::vector<D3DVERTEXELEMENT9> elements; // without the end marker
    DWORD fvf; // the FVF it was made from, or 0
    VertexLayout layout;
    uint32_t streamMask = 0;

    uint32_t glVertexArray = 0;
    // What the vertex array has bound, so unchanged streams are not sent again.
    uint32_t glStreamBuffer[16] = {};
    uint32_t glStreamOffset[16] = {};
    uint32_t glStreamStride[16] = {};
    uint32_t glElementBuffer = 0;
    // The device's count of deleted buffers when those names were bound: a
    // deleted buffer's name may come back on another buffer, which the
    // vertex array must then be given although the name is the same.
    uint64_t glBufferDeletions = 0;
};

// ---- shaders ----
template <class Iface>
class Shader final
    : public ComObject<Answers<Iface,
          std::is_same_v<Iface, IDirect3DVertexShader9> ? IID_IDirect3DVertexShader9 : IID_IDirect3DPixelShader9>> {
public:
    Shader(DeviceBase* device, std::vector<DWORD> code);
    ~Shader() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) override;

    DeviceBase* device;
    std::vector<DWORD> code;
    std::string glsl; // translated source (OpenGL device)
    uint32_t glShader = 0;
};
using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

// Length in tokens of shader byte code up to and including the end token;
// 0 when the code is malformed (bad version token or no end).
size_t ShaderCodeLength(const DWORD* code, size_t maxTokens = 1u << 20);

// ---- swap chains ----
class SwapChain final : public ComObject<Answers<IDirect3DSwapChain9, IID_IDirect3DSwapChain9>> {
public:
    SwapChain(DeviceBase* device, UINT index, const D3DPRESENT_PARAMETERS& params, bool implicit);
    ~SwapChain() override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
        const RGNDATA* pDirtyRegion, DWORD dwFlags) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(
        UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
    HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
    HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    // The device went away first (an additional chain the application
    // still holds): neither the chain nor its back buffer reaches it.
    void Detach();

    DeviceBase* device;
    UINT index;
    bool implicit;
    D3DPRESENT_PARAMETERS params;
    std::unique_ptr<Surface> backBuffer; // shares this chain's reference count
    D3DGAMMARAMP gamma;
    bool gammaIdentity = true;
    std::vector<uint32_t> frontCopy; // recording device: the last presented frame (A8R8G8B8)
    UINT frontWidth = 0, frontHeight = 0;
    bool countsForReset = false;

    // OpenGL device: the window and the retained front buffer.
    void* window = nullptr; // SDL_Window*
    bool ownsWindow = false;
    uint32_t glFrontTexture = 0;
    uint32_t glFrontFramebuffer = 0;
    UINT glFrontWidth = 0, glFrontHeight = 0;
    bool presented = false;

private:
    // The implicit chain belongs to the device, which deletes it.
    void LastReleased() override
    {
        if (!implicit)
            delete this;
    }
};

// ---- queries ----
class Query final : public ComObject<Answers<IDirect3DQuery9, IID_IDirect3DQuery9>> {
public:
    // The device's children forget it when it goes (a query the
    // application holds past it answers without it).
    Query(DeviceBase* device, D3DQUERYTYPE type);
    ~Query() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return type; }
    DWORD STDMETHODCALLTYPE GetDataSize() override { return sizeof(BOOL); }
    HRESULT STDMETHODCALLTYPE Issue(DWORD dwIssueFlags) override;
    HRESULT STDMETHODCALLTYPE GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override;

    DeviceBase* device;
    D3DQUERYTYPE type;
    bool issued = false;
    bool finished = false;
};

} // namespace platform::d3d9
