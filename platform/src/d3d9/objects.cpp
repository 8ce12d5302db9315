/*
 * Implements the Direct3D 9 objects an application holds: surfaces, textures, buffers, vertex
 * declarations, shaders, swap chains and queries. They keep the API's state and the CPU bytes, and
 * hand the GL work to the DeviceBase they point to. A lock gives out memory, filled from the
 * device when the GL copy is the master, and the last unlock uploads what was written and may give
 * the memory back. Objects register with the device when built and unregister when destroyed, and
 * a null device pointer means there is no device to tell. Textures own their level surfaces, which
 * pass their reference counts on to them.
 */
#include "d3d9/objects.h"

#include "d3d9/device_base.h"
#include "system/heap.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace platform::d3d9 {

namespace {

// The common body of the GetDevice methods. The caller gets a reference of its own to release;
// without a device the call fails and leaves null in *out.
template <class T> HRESULT GiveDevice(DeviceBase* device, IDirect3DDevice9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = device;
    if (!device)
        return D3DERR_INVALIDCALL;
    device->AddRef();
    return D3D_OK;
}

// The raw bytes of a GUID as a vector, which compares by content, so that equal GUIDs find the
// same private entry.
std::vector<uint8_t> GuidKey(REFGUID g)
{
    std::vector<uint8_t> k(sizeof(GUID));
    std::memcpy(k.data(), &g, sizeof(GUID));
    return k;
}

} // namespace

// ---- ResourceData ----

ResourceData::ResourceData(DeviceBase* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage)
    : device_(device)
    , type_(type)
    , pool_(pool)
    , usage_(usage)
{
    // A null device registers nothing, which Surface uses to keep level surfaces and back buffers
    // out of the device's list.
    if (device_)
        device_->RegisterResource(this);
}

ResourceData::~ResourceData()
{
    // Gives back the references that SetPrivate took on stored interfaces.
    for (auto& [key, p] : private_)
        if (p.unknown)
            p.unknown->Release();
    if (device_)
        device_->UnregisterResource(this);
}

HRESULT ResourceData::SetPrivate(REFGUID guid, const void* data, DWORD size, DWORD flags)
{
    // Null data is accepted only with size 0, which stores an empty entry when D3DSPD_IUNKNOWN is
    // not set.
    if (!data && size)
        return D3DERR_INVALIDCALL;
    // The old value goes first, so that an interface being replaced gives its reference back. A
    // GUID not stored yet makes this fail, which is ignored.
    FreePrivate(guid);
    Private p;
    if (flags & D3DSPD_IUNKNOWN) {
        if (size != sizeof(IUnknown*))
            return D3DERR_INVALIDCALL;
        // With D3DSPD_IUNKNOWN, data points at an interface pointer. The pointer itself is stored,
        // with a reference held until FreePrivate or the destructor.
        std::memcpy(&p.unknown, data, sizeof(IUnknown*));
        if (p.unknown)
            p.unknown->AddRef();
    } else {
        p.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    private_[GuidKey(guid)] = std::move(p);
    return D3D_OK;
}

HRESULT ResourceData::GetPrivate(REFGUID guid, void* data, DWORD* size)
{
    if (!size)
        return D3DERR_INVALIDCALL;
    auto it = private_.find(GuidKey(guid));
    if (it == private_.end())
        return D3DERR_NOTFOUND;
    // An interface entry is the size of a pointer. A call with null data only asks for this size.
    const DWORD needed = it->second.unknown ? DWORD(sizeof(IUnknown*)) : DWORD(it->second.bytes.size());
    if (!data) {
        *size = needed;
        return D3D_OK;
    }
    if (*size < needed) {
        *size = needed;
        return D3DERR_MOREDATA;
    }
    if (it->second.unknown) {
        std::memcpy(data, &it->second.unknown, sizeof(IUnknown*));
        // The caller's copy of the pointer carries its own reference, apart from the one the entry
        // holds.
        it->second.unknown->AddRef();
    } else if (needed) {
        std::memcpy(data, it->second.bytes.data(), needed);
    }
    *size = needed;
    return D3D_OK;
}

HRESULT ResourceData::FreePrivate(REFGUID guid)
{
    auto it = private_.find(GuidKey(guid));
    if (it == private_.end())
        return D3DERR_NOTFOUND;
    if (it->second.unknown)
        it->second.unknown->Release();
    private_.erase(it);
    return D3D_OK;
}

#define RESOURCE_GET_DEVICE(Class)                                                                                     \
    HRESULT STDMETHODCALLTYPE Class::GetDevice(IDirect3DDevice9** ppDevice)                                            \
    {                                                                                                                  \
        return GiveDevice<Class>(device_, ppDevice);                                                                   \
    }

RESOURCE_GET_DEVICE(Surface)
RESOURCE_GET_DEVICE(Texture)
RESOURCE_GET_DEVICE(CubeTexture)
RESOURCE_GET_DEVICE(VertexBuffer)
RESOURCE_GET_DEVICE(IndexBuffer)

// ---- Surface ----

Surface::Surface(
    DeviceBase* device, const D3DSURFACE_DESC& d, TextureCommon* container, UINT face, UINT level, IUnknown* owner)
    : ResourceData(container || owner ? nullptr : device, D3DRTYPE_SURFACE, d.Pool, d.Usage)
    , desc(d)
    , format(FindFormat(d.Format))
    , container(container)
    , face(face)
    , level(level)
    , owner(owner)
{
    // Level surfaces and back buffers are not in the device's list
    // themselves; keep the device pointer for their hooks.
    device_ = device;
    // An unknown format leaves pitch_ unset here; LockRect refuses such a surface before it would
    // use it.
    if (format)
        pitch_ = RowPitch(*format, d.Width);
    // A level surface or back buffer is left out, because its texture or swap chain carries this
    // flag itself.
    countsForReset = !container && !owner && d.Pool == D3DPOOL_DEFAULT;
}

Surface::~Surface()
{
    // Runs before device_ is cleared below, as the hook is reached through it. Only a surface with
    // GL storage of its own has anything to report.
    if (device_ && (glRenderbuffer || glTexture))
        device_->ResourceDestroyed(this);
    if (container || owner) {
        // Not registered: keep the base destructor from unregistering.
        device_ = nullptr;
    }
}

ULONG STDMETHODCALLTYPE Surface::AddRef()
{
    // A level surface counts on its texture and a back buffer on its swap chain, so holding either
    // one keeps the whole owner alive. Only a standalone surface uses its own count. Release must
    // follow the same choice.
    if (container)
        return container->AddRefBase();
    if (owner)
        return owner->AddRef();
    return ComObject::AddRef();
}

ULONG STDMETHODCALLTYPE Surface::Release()
{
    if (container)
        return container->ReleaseBase();
    if (owner)
        return owner->Release();
    return ComObject::Release();
}

HRESULT STDMETHODCALLTYPE Surface::GetContainer(REFIID riid, void** ppContainer)
{
    if (!ppContainer)
        return D3DERR_INVALIDCALL;
    // The first parent present answers for the interface: the texture, then the swap chain, then
    // the device for a standalone surface.
    if (container)
        return container->AsBase()->QueryInterface(riid, ppContainer);
    if (owner)
        return owner->QueryInterface(riid, ppContainer);
    if (device_)
        return device_->QueryInterface(riid, ppContainer);
    *ppContainer = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Surface::GetDesc(D3DSURFACE_DESC* pDesc)
{
    if (!pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = desc;
    return D3D_OK;
}

uint8_t* Surface::Memory()
{
    // Allocated as zeros at first use, so a surface that is never locked takes no CPU memory. An
    // unknown format allocates nothing.
    if (mem_.empty() && format)
        mem_.assign(size_t(LevelSize(*format, desc.Width, desc.Height)), 0);
    return mem_.data();
}

HRESULT STDMETHODCALLTYPE Surface::LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD flags)
{
    // A surface takes one lock at a time, and depth-stencil surfaces take none.
    if (!out || !format || locked_ || IsDepthStencil())
        return D3DERR_INVALIDCALL;
    RECT r = rect ? *rect : RECT { 0, 0, LONG(desc.Width), LONG(desc.Height) };
    // The rectangle must lie inside the surface and hold at least one texel; right and bottom are
    // exclusive.
    if (r.left < 0 || r.top < 0 || r.right > LONG(desc.Width) || r.bottom > LONG(desc.Height) || r.left >= r.right
        || r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    // Compressed blocks are 4 texels square, so left and top must both be multiples of 4. Left 8
    // with top 4 gives 12, whose low two bits are clear; left 6 with top 0 leaves 2 and is
    // refused.
    if (format->compressed && ((r.left | r.top) & 3))
        return D3DERR_INVALIDCALL;
    if (desc.MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    // Asked before Memory() allocates, since afterwards the fresh zeros could not be told from
    // contents kept since the last lock.
    const bool hadMemory = HasMemory();
    uint8_t* base = Memory();
    // DEFAULT pool: the GL copy is the master; so is it for a surface whose
    // memory went back after its last upload. Bring it into memory unless
    // the caller discards the contents.
    if (device_ && !(flags & D3DLOCK_DISCARD) && (!CpuIsMaster() || (!hadMemory && device_->DropsCpuCopy(this))))
        device_->ReadBackSurface(this);
    // For compressed formats rows and columns count blocks. With 16-byte blocks, a lock at left 8,
    // top 4 starts in block row 1, 8 / 4 * 16 = 32 bytes in.
    const UINT row = format->compressed ? UINT(r.top) / 4 : UINT(r.top);
    const UINT col
        = format->compressed ? UINT(r.left) / 4 * format->bytesPerBlock : UINT(r.left) * format->bytesPerBlock;
    out->pBits = base + size_t(row) * pitch_ + col;
    out->Pitch = INT(pitch_);
    locked_ = true;
    // Kept for UnlockRect, which is given neither: it uploads this rectangle, and skips the upload
    // when the flags say read-only.
    lockRect_ = r;
    lockFlags_ = flags;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE Surface::UnlockRect()
{
    if (!locked_)
        return D3DERR_INVALIDCALL;
    locked_ = false;
    if (!(lockFlags_ & D3DLOCK_READONLY) && device_) {
        ++writes_;
        device_->UploadSurface(this, lockRect_);
        // Writing the top level leaves the generated levels out of date. The flag marks that until
        // GenerateMipSubLevels clears it.
        if (container && level == 0 && (container->usage() & D3DUSAGE_AUTOGENMIPMAP))
            container->mipsDirty = true;
    }
    // Must follow the upload, whose source this memory is. The next lock that does not discard
    // reads the contents back from the device.
    if (device_ && device_->DropsCpuCopy(this))
        ReleaseMemory();
    return D3D_OK;
}

// ---- textures ----

TextureCommon::TextureCommon(
    DeviceBase* device, D3DRESOURCETYPE type, UINT w, UINT h, UINT lv, DWORD usage, D3DFORMAT fmt, D3DPOOL pool)
    : ResourceData(device, type, pool, usage)
    , width(w)
    , height(h)
    , levels(lv)
    , d3dFormat(fmt)
    , format(FindFormat(fmt))
{
    countsForReset = pool == D3DPOOL_DEFAULT;
    if (format) {
        uint64_t bytes = 0;
        // Adds up one face's mip chain, halving each side per level but not below 1: 256x64 goes
        // on to 4x1 at level 6 and 2x1 at level 7. The sum is then multiplied by the number of
        // faces.
        for (UINT l = 0; l < levels; ++l)
            bytes += LevelSize(*format, std::max(1u, width >> l), std::max(1u, height >> l));
        platform::system::CountResourceBytes(bytes * faces());
    }
}

TextureCommon::~TextureCommon()
{
    // Tells the device while the members are still there; the base destructor unregisters the
    // texture afterwards.
    if (device_)
        device_->ResourceDestroyed(this);
    // Level surfaces must not call back into the device for a texture that is gone.
    for (auto& s : surfaces_)
        s->Detach();
}

void TextureCommon::Detach()
{
    // Each surface holds its own copy of the device pointer, so detaching the texture alone would
    // leave those copies behind.
    ResourceData::Detach();
    for (auto& s : surfaces_)
        s->Detach();
}

void TextureCommon::MakeSurfaces(IUnknown*)
{
    // Surfaces are stored face by face, with the levels in order inside each, so level l of face f
    // is at f * levels + l. With 9 levels, face 2 level 3 is element 21.
    for (UINT f = 0; f < faces(); ++f) {
        for (UINT l = 0; l < levels; ++l) {
            D3DSURFACE_DESC d {};
            d.Format = d3dFormat;
            d.Type = D3DRTYPE_SURFACE;
            d.Usage = usage();
            d.Pool = pool();
            d.MultiSampleType = D3DMULTISAMPLE_NONE;
            d.Width = std::max(1u, width >> l);
            d.Height = std::max(1u, height >> l);
            // The surface gets this texture as its container, so it is not registered with the
            // device and counts its references here.
            surfaces_.push_back(std::make_unique<Surface>(device_, d, this, f, l));
        }
    }
}

IDirect3DBaseTexture9* TextureCommon::AsBase()
{
    // The COM interface belongs to the concrete class, so the resource type given at construction
    // picks which downcast is valid.
    if (resourceType() == D3DRTYPE_CUBETEXTURE)
        return static_cast<CubeTexture*>(this);
    return static_cast<Texture*>(this);
}

ULONG TextureCommon::AddRefBase()
{
    // Level surfaces count through here, on the texture's own COM count.
    return AsBase()->AddRef();
}
ULONG TextureCommon::ReleaseBase()
{
    return AsBase()->Release();
}

TextureCommon* ToTexture(IDirect3DBaseTexture9* t)
{
    // Checked first because typeid on a dereferenced null pointer throws.
    if (!t)
        return nullptr;
    // Every draw and SetTexture asks: the exact type first (a cross-cast
    // costs hundreds of instructions), the cast for anything else.
    const std::type_info& type = typeid(*t);
    if (type == typeid(Texture))
        return static_cast<Texture*>(t);
    if (type == typeid(CubeTexture))
        return static_cast<CubeTexture*>(t);
    return dynamic_cast<TextureCommon*>(t);
}

Texture::Texture(DeviceBase* device, UINT w, UINT h, UINT lv, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureCommon(device, D3DRTYPE_TEXTURE, w, h, lv, usage, format, pool)
{
    MakeSurfaces(static_cast<IDirect3DTexture9*>(this));
}

DWORD STDMETHODCALLTYPE Texture::SetLOD(DWORD v)
{
    DWORD old = lod;
    // Only managed textures take a new value; for the others the call just returns the current
    // one. The value stops at the last level: with 5 levels, a request for 9 stores 4.
    if (pool() == D3DPOOL_MANAGED)
        lod = std::min(v, levels - 1);
    return old;
}

DWORD STDMETHODCALLTYPE Texture::GetLevelCount()
{
    // With generated mipmaps the application is told of one level only, while levels keeps the
    // full count used for storage and range checks.
    return (usage() & D3DUSAGE_AUTOGENMIPMAP) ? 1 : levels;
}

HRESULT STDMETHODCALLTYPE Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f)
{
    // Only point and linear are accepted; any other filter leaves the current one in place.
    if (f != D3DTEXF_POINT && f != D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    autoGenFilter = f;
    return D3D_OK;
}

void STDMETHODCALLTYPE Texture::GenerateMipSubLevels()
{
    // Regenerates whether or not mipsDirty is set, and does nothing for a texture without
    // D3DUSAGE_AUTOGENMIPMAP.
    if (device_ && (usage() & D3DUSAGE_AUTOGENMIPMAP)) {
        device_->GenerateMips(this);
        mipsDirty = false;
    }
}

HRESULT STDMETHODCALLTYPE Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* pDesc)
{
    if (level >= levels || !pDesc)
        return D3DERR_INVALIDCALL;
    return Level(0, level)->GetDesc(pDesc);
}

HRESULT STDMETHODCALLTYPE Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** out)
{
    // The reference added below lands on the texture, as level surfaces forward their counts, so
    // the texture lives until the caller releases the surface.
    if (level >= levels || !out)
        return D3DERR_INVALIDCALL;
    *out = Level(0, level);
    (*out)->AddRef();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE Texture::LockRect(UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags)
{
    if (level >= levels)
        return D3DERR_INVALIDCALL;
    // The level's surface checks the rectangle and keeps the lock state, so different levels can
    // be locked at the same time.
    return Level(0, level)->LockRect(out, rect, flags);
}

HRESULT STDMETHODCALLTYPE Texture::UnlockRect(UINT level)
{
    if (level >= levels)
        return D3DERR_INVALIDCALL;
    return Level(0, level)->UnlockRect();
}

CubeTexture::CubeTexture(DeviceBase* device, UINT edge, UINT lv, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureCommon(device, D3DRTYPE_CUBETEXTURE, edge, edge, lv, usage, format, pool)
{
    MakeSurfaces(static_cast<IDirect3DCubeTexture9*>(this));
}

DWORD STDMETHODCALLTYPE CubeTexture::SetLOD(DWORD v)
{
    DWORD old = lod;
    // The same rule as for a plain texture: only the managed pool takes a value, up to the last
    // level.
    if (pool() == D3DPOOL_MANAGED)
        lod = std::min(v, levels - 1);
    return old;
}

DWORD STDMETHODCALLTYPE CubeTexture::GetLevelCount()
{
    return (usage() & D3DUSAGE_AUTOGENMIPMAP) ? 1 : levels;
}

HRESULT STDMETHODCALLTYPE CubeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f)
{
    if (f != D3DTEXF_POINT && f != D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    autoGenFilter = f;
    return D3D_OK;
}

void STDMETHODCALLTYPE CubeTexture::GenerateMipSubLevels()
{
    if (device_ && (usage() & D3DUSAGE_AUTOGENMIPMAP)) {
        device_->GenerateMips(this);
        mipsDirty = false;
    }
}

HRESULT STDMETHODCALLTYPE CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* pDesc)
{
    if (level >= levels || !pDesc)
        return D3DERR_INVALIDCALL;
    return Level(0, level)->GetDesc(pDesc);
}

HRESULT STDMETHODCALLTYPE CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** out)
{
    // The cast to unsigned makes a negative face fail the same test as one past the sixth.
    if (UINT(face) >= 6 || level >= levels || !out)
        return D3DERR_INVALIDCALL;
    *out = Level(face, level);
    (*out)->AddRef();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CubeTexture::LockRect(
    D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags)
{
    if (UINT(face) >= 6 || level >= levels)
        return D3DERR_INVALIDCALL;
    // Each face and level has a surface with its own lock state, so UnlockRect must name the same
    // pair.
    return Level(face, level)->LockRect(out, rect, flags);
}

HRESULT STDMETHODCALLTYPE CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    if (UINT(face) >= 6 || level >= levels)
        return D3DERR_INVALIDCALL;
    return Level(face, level)->UnlockRect();
}

// ---- buffers ----

BufferCommon::BufferCommon(DeviceBase* device, D3DRESOURCETYPE type, UINT size, DWORD usage, D3DPOOL pool)
    : ResourceData(device, type, pool, usage)
    , mem_(size, 0)
    , size_(size)
{
    // Buffers in the default pool are flagged like the textures and standalone surfaces of that
    // pool.
    countsForReset = pool == D3DPOOL_DEFAULT;
    platform::system::CountResourceBytes(size);
}

BufferCommon::~BufferCommon()
{
    if (device_)
        device_->ResourceDestroyed(this);
}

size_t BufferCommon::LockedBlockBytes() const
{
    // Zero when nothing is locked through blocks, since the last unlock clears the list.
    size_t n = 0;
    for (const Block& b : blocks_)
        n += b.size;
    return n;
}

// A lock while others are open reuses a block that covers its bytes, so
// that the pointers of nested locks see one another's writes. A new block
// takes the device's bytes (nothing when they are discarded or were never
// written: a new buffer is zeros) and then the bytes of the open blocks it
// overlaps; the last unlock sends the blocks in the order they were made.
uint8_t* BufferCommon::LockBlock(UINT offset, UINT count, bool write, bool discard)
{
    // The whole range must fit in one block. A block at 100 of 50 bytes covers 20 bytes asked for
    // at 120 and gives its pointer plus 20. The sums are made in 64 bits so that they cannot wrap.
    for (Block& b : blocks_)
        if (offset >= b.offset && uint64_t(offset) + count <= uint64_t(b.offset) + b.size) {
            // Once a writing lock has used the block it stays marked, so a read-only lock on the
            // same bytes cannot cancel the upload.
            b.written = b.written || write;
            return b.bytes.get() + (offset - b.offset);
        }
    Block block;
    block.offset = offset;
    block.size = count;
    block.written = write;
    block.bytes = std::make_unique_for_overwrite<uint8_t[]>(std::max<UINT>(count, 1));
    // Discarded contents are the caller's to write; bytes never written are
    // zeros, read back from nowhere.
    if (!discard) {
        // With writtenEnd_ at 100, a lock of 60 bytes at offset 80 reads 20 back and zeroes the
        // other 40.
        const UINT stored = offset < writtenEnd_ ? std::min(count, writtenEnd_ - offset) : 0;
        if (stored)
            device_->ReadBackBuffer(this, offset, stored, block.bytes.get());
        std::memset(block.bytes.get() + stored, 0, count - stored);
    }
    // Writes in open blocks have not reached the device yet, so they are copied over what was read
    // back. With a block open on 0 to 100, a new one on 80 to 140 takes its first 20 bytes from
    // it. Going in order lets the latest block win where several overlap.
    for (const Block& open : blocks_) {
        const UINT from = std::max(offset, open.offset);
        const UINT to = UINT(std::min(uint64_t(offset) + count, uint64_t(open.offset) + open.size));
        if (from < to)
            std::memcpy(block.bytes.get() + (from - offset), open.bytes.get() + (from - open.offset), to - from);
    }
    // Moving a block moves only its owning pointer, so addresses given out earlier stay valid
    // while the list grows.
    blocks_.push_back(std::move(block));
    return blocks_.back().bytes.get();
}

// Gives the caller one of three places: the mapped GL buffer, a separate block, or mem_. The first
// two serve a buffer whose CPU copy the device drops. Every successful lock raises locks_, and
// DoUnlock finishes the work when the count is back at zero.
HRESULT BufferCommon::DoLock(UINT offset, UINT size, void** data, DWORD flags)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    // The sum is made in 64 bits so that a large offset plus size cannot wrap past the test. An
    // offset equal to the buffer's size passes with size 0 and locks an empty range.
    if (offset > size_ || (size && uint64_t(offset) + size > size_))
        return D3DERR_INVALIDCALL;
    // Size 0 locks the rest of the buffer (the whole buffer from offset 0).
    const UINT count = size ? size : size_ - offset;
    // DISCARD and NOOVERWRITE are meaningful on dynamic buffers only.
    const bool write = !(flags & D3DLOCK_READONLY);
    const bool discard = write && (flags & D3DLOCK_DISCARD) && (usage() & D3DUSAGE_DYNAMIC);
    // Kept until the last unlock, so one discarding lock among nested ones marks the whole group.
    discard_ = discard_ || discard;
    if (mem_.empty() && size_ > 0 && device_ && device_->DropsCpuCopy(this)) {
        // A static buffer's contents are worked on where they are: Direct3D
        // draws nothing from a buffer while it is locked.
        if (!(usage() & D3DUSAGE_DYNAMIC) && blocks_.empty()) {
            // Nested locks share one mapping. When mapping fails, the lock falls through to a
            // block instead.
            if (!mapped_)
                mapped_ = device_->MapBuffer(this);
            if (mapped_) {
                if (write) {
                    mappedWrites_ = true;
                    // Recorded at the lock, because DoUnlock only unmaps a mapped buffer and does
                    // not go through its ranges.
                    Written(offset, count);
                }
                *data = mapped_ + offset;
                ++locks_;
                return D3D_OK;
            }
        }
        *data = LockBlock(offset, count, write, discard);
        ++locks_;
        return D3D_OK;
    }
    if (write) {
        // The first writing lock starts the range and nested ones widen it to cover both. Locks on
        // 0 to 16 and 64 to 80 leave 0 to 80, which is uploaded as one piece.
        if (locks_ == 0 || dirtyEnd_ == dirtyBegin_) {
            dirtyBegin_ = offset;
            dirtyEnd_ = offset + count;
        } else {
            dirtyBegin_ = std::min(dirtyBegin_, offset);
            dirtyEnd_ = std::max(dirtyEnd_, offset + count);
        }
    }
    if (mem_.empty() && size_ > 0) {
        // A device that gave the contents back but keeps none now: the
        // whole buffer comes back for good.
        mem_.assign(size_, 0);
        // Only the bytes up to writtenEnd_ are read back; the rest are the zeros just assigned.
        if (device_ && writtenEnd_ > 0)
            device_->ReadBackBuffer(this, 0, writtenEnd_, mem_.data());
    }
    ++locks_;
    *data = mem_.data() + offset;
    return D3D_OK;
}

HRESULT BufferCommon::DoUnlock()
{
    if (locks_ == 0)
        return D3DERR_INVALIDCALL;
    // Inner unlocks only count down. Uploads wait for the last one, so until then the pointers of
    // the other locks stay good.
    if (--locks_ > 0)
        return D3D_OK;
    // Taken and cleared before the three paths part, so that the next group of locks starts
    // without it.
    bool discard = discard_;
    discard_ = false;
    if (mapped_) {
        if (device_)
            device_->UnmapBuffer(this);
        mapped_ = nullptr;
        // Counts one write for the whole group of locks, and none when all of them were read-only.
        if (mappedWrites_)
            ++writes_;
        mappedWrites_ = false;
        return D3D_OK;
    }
    if (!blocks_.empty()) {
        bool wrote = false;
        for (const Block& b : blocks_) {
            // Blocks that were only read have nothing to send, and without a device there is
            // nowhere to send the others.
            if (!b.written || !device_)
                continue;
            if (discard)
                writtenEnd_ = 0; // what the buffer held before is gone (and undefined)
            device_->UploadBuffer(this, b.offset, b.size, b.bytes.get(), discard);
            Written(b.offset, b.size);
            discard = false; // the rest of the blocks go on top of the first
            wrote = true;
        }
        // Frees the bytes, so the pointers that the locks gave out end here.
        blocks_.clear();
        if (wrote)
            ++writes_;
        return D3D_OK;
    }
    // The range is empty when every lock in the group was read-only, and nothing is uploaded then.
    if (dirtyEnd_ > dirtyBegin_) {
        ++writes_;
        // The old mark no longer holds once the contents are discarded, so it is reset before the
        // new range is recorded.
        if (discard)
            writtenEnd_ = 0;
        Written(dirtyBegin_, dirtyEnd_ - dirtyBegin_);
        if (device_)
            device_->UploadBuffer(this, dirtyBegin_, dirtyEnd_ - dirtyBegin_, mem_.data() + dirtyBegin_, discard);
        dirtyBegin_ = dirtyEnd_ = 0;
    }
    // Also reached after read-only locks, so that they do not leave the CPU copy behind. It must
    // follow the upload, which reads from mem_.
    if (device_ && device_->DropsCpuCopy(this))
        ReleaseMemory();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* d)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    d->Format = D3DFMT_VERTEXDATA;
    d->Type = D3DRTYPE_VERTEXBUFFER;
    d->Usage = usage();
    d->Pool = pool();
    d->Size = size();
    d->FVF = fvf_;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* d)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    d->Format = format;
    d->Type = D3DRTYPE_INDEXBUFFER;
    d->Usage = usage();
    d->Pool = pool();
    d->Size = size();
    return D3D_OK;
}

// ---- vertex declarations ----

VertexDeclaration::VertexDeclaration(DeviceBase* dev, const D3DVERTEXELEMENT9* e, int count, DWORD fvf)
    : device(dev)
    , elements(e, e + count)
    , fvf(fvf)
{
    // The device is given the address of this member, not its value, so the object must stay where
    // it is until the destructor unregisters the same address.
    if (device)
        device->RegisterChild(&device);
    for (const auto& el : elements) {
        // One bit a stream: elements on streams 0 and 2 give a mask of 5.
        streamMask |= 1u << el.Stream;
        switch (el.Usage) {
        case D3DDECLUSAGE_POSITIONT:
            // A transformed position is also a position, so both flags are set. Only usage index 0
            // counts here, as for the plain position and the normal.
            if (el.UsageIndex == 0)
                layout.positionT = layout.hasPosition = true;
            break;
        case D3DDECLUSAGE_POSITION:
            if (el.UsageIndex == 0)
                layout.hasPosition = true;
            break;
        case D3DDECLUSAGE_NORMAL:
            if (el.UsageIndex == 0)
                layout.hasNormal = true;
            break;
        case D3DDECLUSAGE_PSIZE:
            layout.hasPSize = true;
            break;
        case D3DDECLUSAGE_COLOR:
            if (el.UsageIndex == 0)
                layout.hasColor0 = true;
            else if (el.UsageIndex == 1)
                layout.hasColor1 = true;
            break;
        case D3DDECLUSAGE_TEXCOORD:
            if (el.UsageIndex < 8) {
                layout.texCoordMask |= uint8_t(1u << el.UsageIndex);
                // Two components is the answer for every type not listed below.
                UINT floats = 2;
                switch (el.Type) {
                case D3DDECLTYPE_FLOAT1:
                    floats = 1;
                    break;
                case D3DDECLTYPE_FLOAT3:
                    floats = 3;
                    break;
                case D3DDECLTYPE_FLOAT4:
                case D3DDECLTYPE_SHORT4:
                case D3DDECLTYPE_SHORT4N:
                case D3DDECLTYPE_USHORT4N:
                case D3DDECLTYPE_FLOAT16_4:
                case D3DDECLTYPE_UBYTE4:
                case D3DDECLTYPE_UBYTE4N:
                case D3DDECLTYPE_D3DCOLOR:
                    floats = 4;
                    break;
                default:
                    break;
                }
                layout.texCoordSize[el.UsageIndex] = uint8_t(floats);
                // The highest set plus one, not how many there are: sets 0 and 3 give a count of 4
                // and a mask of 9.
                layout.texCoordCount = uint8_t(std::max<int>(layout.texCoordCount, el.UsageIndex + 1));
            }
            break;
        default:
            break;
        }
    }
}

VertexDeclaration::~VertexDeclaration()
{
    if (device) {
        // The device hears of the end while it can still be reached; the pointer's address is
        // withdrawn last.
        device->DeclarationDestroyed(this);
        device->UnregisterChild(&device);
    }
}

HRESULT STDMETHODCALLTYPE VertexDeclaration::GetDevice(IDirect3DDevice9** ppDevice)
{
    return GiveDevice<VertexDeclaration>(device, ppDevice);
}

HRESULT STDMETHODCALLTYPE VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count)
{
    if (!count)
        return D3DERR_INVALIDCALL;
    // The stored elements do not include the end marker, so three of them report 4. Since *count
    // is only written, a caller learns the size with a null array first and must then provide room
    // for that many.
    const UINT n = UINT(elements.size()) + 1; // with the end marker
    if (out) {
        std::copy(elements.begin(), elements.end(), out);
        out[n - 1] = D3DDECL_END();
    }
    *count = n;
    return D3D_OK;
}

// ---- shaders ----

template <class Iface>
Shader<Iface>::Shader(DeviceBase* device_, std::vector<DWORD> code_)
    : device(device_)
    , code(std::move(code_))
{
    if (device)
        device->RegisterChild(&device);
}

template <class Iface> Shader<Iface>::~Shader()
{
    if (device) {
        // The GL shader is handed to the device here, as this object makes no GL call itself.
        device->ShaderDestroyed(glShader);
        device->UnregisterChild(&device);
    }
}

template <class Iface> HRESULT STDMETHODCALLTYPE Shader<Iface>::GetDevice(IDirect3DDevice9** ppDevice)
{
    return GiveDevice<Shader>(device, ppDevice);
}

template <class Iface> HRESULT STDMETHODCALLTYPE Shader<Iface>::GetFunction(void* data, UINT* size)
{
    if (!size)
        return D3DERR_INVALIDCALL;
    const UINT bytes = UINT(code.size() * sizeof(DWORD));
    // Null data only asks for the size in bytes. A buffer that is too small fails and leaves *size
    // as it was.
    if (data) {
        if (*size < bytes)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, code.data(), bytes);
    }
    *size = bytes;
    return D3D_OK;
}

// The member templates are defined in this source file, so both interfaces are instantiated here
// for other files to link against.
template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

// Counts the tokens of a shader, from the version to the end token, both included. Returns 0 for
// null code, for a first token that is neither a vertex nor a pixel shader version, and when no
// end token comes within maxTokens.
size_t ShaderCodeLength(const DWORD* code, size_t maxTokens)
{
    if (!code)
        return 0;
    const DWORD version = code[0];
    const DWORD kind = version & 0xFFFF0000u;
    if (kind != 0xFFFE0000u && kind != 0xFFFF0000u)
        return 0;
    for (size_t i = 1; i < maxTokens;) {
        const DWORD token = code[i];
        if (token == D3DSIO_END)
            return i + 1;
        if ((token & 0xFFFF) == D3DSIO_COMMENT) {
            // A comment is skipped whole, so that its data cannot be taken for an end token. With
            // a length of 5 the index moves by 6, the comment token included.
            i += 1 + ((token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT);
            continue;
        }
        ++i;
    }
    return 0;
}

D3DSURFACE_DESC BackBufferSizedDesc(const D3DPRESENT_PARAMETERS& p, D3DFORMAT format, DWORD usage)
{
    D3DSURFACE_DESC d {};
    d.Format = format;
    d.Type = D3DRTYPE_SURFACE;
    d.Usage = usage;
    d.Pool = D3DPOOL_DEFAULT;
    d.MultiSampleType = p.MultiSampleType;
    d.MultiSampleQuality = p.MultiSampleQuality;
    d.Width = p.BackBufferWidth;
    d.Height = p.BackBufferHeight;
    return d;
}

// ---- swap chains ----

SwapChain::SwapChain(DeviceBase* dev, UINT i, const D3DPRESENT_PARAMETERS& p, bool imp)
    : device(dev)
    , index(i)
    , implicit(imp)
    , params(p)
{
    // Passing this chain as the owner makes the back buffer count its references here and keeps it
    // out of the device's resource list.
    backBuffer = std::make_unique<Surface>(
        dev, BackBufferSizedDesc(p, p.BackBufferFormat, D3DUSAGE_RENDERTARGET), nullptr, 0, 0, this);
    // The identity ramp, with 8 bits spread over 16: 255 * 257 is 65535 and 128 * 257 is 32896.
    for (int k = 0; k < 256; ++k)
        gamma.red[k] = gamma.green[k] = gamma.blue[k] = WORD(k * 257);
    countsForReset = !implicit;
}

SwapChain::~SwapChain()
{
    // The device frees the chain's storage while the back buffer object still exists; only then
    // does the surface go.
    if (device)
        device->DestroySwapChainStorage(this);
    backBuffer.reset();
}

void SwapChain::Detach()
{
    device = nullptr;
    // The back buffer has its own copy of the device pointer, which must go as well.
    if (backBuffer)
        backBuffer->Detach();
}

HRESULT STDMETHODCALLTYPE SwapChain::Present(const RECT* src, const RECT* dst, HWND wnd, const RGNDATA*, DWORD flags)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    return device->PresentSwapChain(this, src, dst, wnd, flags);
}

HRESULT STDMETHODCALLTYPE SwapChain::GetFrontBufferData(IDirect3DSurface9* dest)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    return device->FrontBufferData(this, dest);
}

HRESULT STDMETHODCALLTYPE SwapChain::GetBackBuffer(UINT i, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // A count of 0 is taken as 1. Every index below the count gives the same surface, as the chain
    // keeps just one.
    if (i >= std::max(1u, params.BackBufferCount) || type != D3DBACKBUFFER_TYPE_MONO)
        return D3DERR_INVALIDCALL;
    *out = backBuffer.get();
    (*out)->AddRef();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE SwapChain::GetRasterStatus(D3DRASTER_STATUS* s)
{
    if (!s)
        return D3DERR_INVALIDCALL;
    return D3DERR_INVALIDCALL; // no scan-line information (D3DCAPS_READ_SCANLINE is not reported)
}

HRESULT STDMETHODCALLTYPE SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode)
{
    if (!mode || !device)
        return D3DERR_INVALIDCALL;
    IDirect3D9* d3d = nullptr;
    device->GetDirect3D(&d3d);
    // The implicit chains of an adapter-group device are its heads, one adapter each.
    HRESULT hr = d3d->GetAdapterDisplayMode(device->adapter() + (implicit ? index : 0), mode);
    // GetDirect3D hands out a reference, which is returned here whether or not the mode was found.
    d3d->Release();
    // In full screen the chain's own size and format replace the adapter's, and the refresh rate
    // stays as the adapter gave it. A windowed chain reports the adapter's mode unchanged.
    if (SUCCEEDED(hr) && !params.Windowed) {
        mode->Width = params.BackBufferWidth;
        mode->Height = params.BackBufferHeight;
        mode->Format = params.BackBufferFormat;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE SwapChain::GetDevice(IDirect3DDevice9** ppDevice)
{
    return GiveDevice<SwapChain>(device, ppDevice);
}

HRESULT STDMETHODCALLTYPE SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* p)
{
    if (!p)
        return D3DERR_INVALIDCALL;
    *p = params;
    return D3D_OK;
}

// ---- queries ----

Query::Query(DeviceBase* device_, D3DQUERYTYPE type_)
    : device(device_)
    , type(type_)
{
    if (device)
        device->RegisterChild(&device);
}

Query::~Query()
{
    if (device)
        device->UnregisterChild(&device);
}

HRESULT STDMETHODCALLTYPE Query::GetDevice(IDirect3DDevice9** ppDevice)
{
    return GiveDevice<Query>(device, ppDevice);
}

HRESULT STDMETHODCALLTYPE Query::Issue(DWORD flags)
{
    if (flags & D3DISSUE_BEGIN)
        return D3DERR_INVALIDCALL; // event queries have no begin
    issued = true;
    // Issuing again makes the query pending once more, so the next GetData finishes the commands
    // anew.
    finished = false;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE Query::GetData(void* data, DWORD size, DWORD)
{
    if (!device)
        return D3DERR_DEVICELOST;
    // A query that was never issued stays at "not ready" and does not make the device wait.
    if (!issued)
        return S_FALSE;
    // The answer is "done", so the commands before the Issue are made done:
    // a caller that times the work between two queries measures it whole.
    if (!finished) {
        // Done once for each Issue, so later polls return at once.
        device->DoFinish();
        finished = true;
    }
    // The answer is written only when there is room for a BOOL. A call with null data still
    // finishes the commands and returns S_OK.
    if (data && size >= sizeof(BOOL)) {
        BOOL done = TRUE;
        std::memcpy(data, &done, sizeof(BOOL));
    }
    return S_OK;
}

} // namespace platform::d3d9
