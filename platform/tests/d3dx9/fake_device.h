// A small Direct3D 9 device for the D3DX tests (calls it does not model fail
// with E_NOTIMPL): caps and format support set by the test, textures, cube
// textures and surfaces kept in memory with a row pitch wider than a row (so
// code that ignores the pitch shows up), and the creation calls counted.
#pragma once

#include <d3d9_fakes.h>

#include "d3dx9/image.h"

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace d3dx9_test {

using platform::d3dx9::LevelDim;
using platform::d3dx9::RowCount;
using platform::d3dx9::RowPitch;

// One level of texels in memory.
struct LevelMemory {
    UINT width = 0, height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    // Bytes from one row to the next, padding included; step by this, not by the width.
    INT pitch = 0;
    UINT rows = 0;
    std::vector<uint8_t> bytes;
    // Either 0 or 1, since Lock refuses a level that is already locked.
    int locks = 0;

    LevelMemory(UINT w, UINT h, D3DFORMAT f)
        : width(w)
        , height(h)
        , format(f)
    {
        // The 12 extra bytes are the padding: a row of 16 bytes gets a pitch of 28.
        pitch = INT(RowPitch(uint32_t(f), w) + 12);
        rows = RowCount(uint32_t(f), h);
        // The nonzero fill lets a test tell bytes that were never written, padding included, from
        // texels written as zero.
        bytes.assign(size_t(pitch) * rows, 0xCD);
    }
    HRESULT Lock(D3DLOCKED_RECT* rect)
    {
        // A null rect or a second lock before Unlock fails, so code that forgets to unlock is
        // caught at its next lock of this level.
        if (!rect || locks)
            return D3DERR_INVALIDCALL;
        ++locks;
        rect->Pitch = pitch;
        rect->pBits = bytes.data();
        return S_OK;
    }
    HRESULT Unlock()
    {
        // An unlock without a matching lock is an error too, which keeps the count from going
        // negative.
        if (!locks)
            return D3DERR_INVALIDCALL;
        --locks;
        return S_OK;
    }
    void Describe(D3DSURFACE_DESC* d, D3DRESOURCETYPE type, DWORD usage, D3DPOOL pool) const
    {
        std::memset(d, 0, sizeof(*d));
        d->Format = format;
        d->Type = type;
        d->Usage = usage;
        d->Pool = pool;
        d->Width = width;
        d->Height = height;
    }
    // Texel (x, y) of an uncompressed level, its bytes as a little-endian number.
    uint32_t Texel(UINT x, UINT y) const
    {
        // For uncompressed formats of at most 4 bytes per texel, as the result is 32 bits wide.
        // Coordinates are not range-checked.
        const uint32_t bpp = platform::d3dx9::BytesPerTexel(uint32_t(format));
        uint32_t v = 0;
        // The row offset uses the pitch: with a pitch of 28 and 4 bytes per texel, texel (1, 2)
        // starts at byte 2 * 28 + 1 * 4 = 60. Narrower texels leave the upper bytes of v zero, so
        // the bytes 34 12 read as 0x1234.
        std::memcpy(&v, bytes.data() + size_t(y) * pitch + size_t(x) * bpp, bpp);
        return v;
    }
};

class FakeSurface : public d3d9_fakes::Surface {
public:
    // The device pointer is borrowed without taking a reference, so the device has to outlive the
    // surface. Without a device, GetDevice fails.
    FakeSurface(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool, IDirect3DDevice9* device = nullptr)
        : Surface(E_NOTIMPL)
        , memory_(w, h, f)
        , pool_(pool)
        , device_(device)
    {
    }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* d) override
    {
        // Usage is not stored but derived from the pool: default pool reports a render target, any
        // other pool reports 0.
        memory_.Describe(d, D3DRTYPE_SURFACE, pool_ == D3DPOOL_DEFAULT ? D3DUSAGE_RENDERTARGET : 0, pool_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** out) override
    {
        if (!device_)
            return D3DERR_INVALIDCALL;
        // The caller receives its own reference and must release it.
        device_->AddRef();
        *out = device_;
        return S_OK;
    }
    // Default-pool surfaces are render targets: the CPU cannot lock them.
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* r, const RECT*, DWORD) override
    {
        return pool_ == D3DPOOL_DEFAULT ? D3DERR_INVALIDCALL : memory_.Lock(r);
    }
    HRESULT STDMETHODCALLTYPE UnlockRect() override { return memory_.Unlock(); }
    // Gives tests the bytes directly, past the lock rules, so they can fill or inspect a
    // default-pool surface.
    LevelMemory& memory() { return memory_; }

private:
    LevelMemory memory_;
    D3DPOOL pool_;
    IDirect3DDevice9* device_;
};

class FakeTexture : public d3d9_fakes::Texture {
public:
    FakeTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool)
        : Texture(E_NOTIMPL)
        , usage_(usage)
        , pool_(pool)
    {
        // Expects the final level count: a 0 here would build a texture with no levels, so
        // CreateTexture resolves it first.
        for (UINT l = 0; l < levels; ++l)
            levels_.emplace_back(LevelDim(w, l), LevelDim(h, l), f);
    }
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return DWORD(levels_.size()); }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* d) override
    {
        if (level >= levels_.size() || !d)
            return D3DERR_INVALIDCALL;
        levels_[level].Describe(d, D3DRTYPE_SURFACE, usage_, pool_);
        return S_OK;
    }
    // The rectangle and flags are ignored; pBits is the start of the whole level.
    HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* r, const RECT*, DWORD) override
    {
        // Default-pool textures cannot be locked, as on a real device.
        if (level >= levels_.size() || (pool_ == D3DPOOL_DEFAULT && !(usage_ & D3DUSAGE_DYNAMIC)))
            return D3DERR_INVALIDCALL;
        // Each level keeps its own lock count, so different levels may be locked at the same time.
        return levels_[level].Lock(r);
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override
    {
        return level < levels_.size() ? levels_[level].Unlock() : D3DERR_INVALIDCALL;
    }
    // Ignores pool and locks; a level out of range throws instead of returning an error code.
    LevelMemory& level(UINT l) { return levels_.at(l); }
    D3DPOOL pool() const { return pool_; }

private:
    std::vector<LevelMemory> levels_;
    DWORD usage_;
    D3DPOOL pool_;
};

class FakeCubeTexture : public d3d9_fakes::CubeTexture {
public:
    FakeCubeTexture(UINT edge, UINT levels, D3DFORMAT f, D3DPOOL pool)
        : CubeTexture(E_NOTIMPL)
        , pool_(pool)
    {
        // Levels are stored face by face in one vector, at index face * count_ + level. With 3
        // levels per face, face 2 level 1 is element 7. Every accessor relies on this order.
        for (int face = 0; face < 6; ++face)
            for (UINT l = 0; l < levels; ++l)
                levels_.emplace_back(LevelDim(edge, l), LevelDim(edge, l), f);
        count_ = levels;
    }
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return count_; }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* d) override
    {
        if (level >= count_ || !d)
            return D3DERR_INVALIDCALL;
        // Reads the entry of face 0, which stands for all six because the faces share size and
        // format.
        levels_[level].Describe(d, D3DRTYPE_SURFACE, 0, pool_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockRect(
        D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* r, const RECT*, DWORD) override
    {
        // The cast to UINT turns a negative face into a large number, so one comparison rejects
        // both ends.
        if (UINT(face) >= 6 || level >= count_)
            return D3DERR_INVALIDCALL;
        return levels_[face * count_ + level].Lock(r);
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES face, UINT level) override
    {
        if (UINT(face) >= 6 || level >= count_)
            return D3DERR_INVALIDCALL;
        return levels_[face * count_ + level].Unlock();
    }
    // Pass l below the level count: at() checks just the combined index, and a larger l can land
    // in the next face.
    LevelMemory& level(UINT face, UINT l) { return levels_.at(face * count_ + l); }

private:
    std::vector<LevelMemory> levels_;
    UINT count_;
    D3DPOOL pool_;
};

class FakeDirect3D : public d3d9_fakes::Direct3D {
public:
    FakeDirect3D()
        : Direct3D(nullptr, E_NOTIMPL)
    {
    }
    std::set<D3DFORMAT> formats;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(
        UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT check) override
    {
        // Only the checked format decides; adapter, usage and resource type play no part.
        return formats.count(check) ? S_OK : D3DERR_NOTAVAILABLE;
    }
};

struct FakeOptions {
    DWORD textureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    // Reported in the caps as both width and height limit, and enforced by CreateTexture: 4096
    // passes, 4097 fails.
    DWORD maxTextureSize = 4096;
    // Refuse every texture and cube texture (after noting what was asked), so large requests cost nothing.
    bool refuseTextures = false;
    // Feeds both CheckDeviceFormat and the texture creation checks, so what the device reports and
    // what it accepts agree. Remove a format to test how code copes without it.
    std::set<D3DFORMAT> formats = { D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5,
        D3DFMT_X1R5G5B5, D3DFMT_A8, D3DFMT_L8, D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5 };
};

// Stands in for the device in the tests: the options fix what it reports and accepts, and the
// public counters and last request show afterwards what the code under test asked for. Objects it
// creates are handed to the caller, who releases them.
class FakeDevice : public d3d9_fakes::Device {
public:
    // The options are copied, so changing the caller's struct later has no effect on this device.
    explicit FakeDevice(const FakeOptions& options = {})
        : Device(E_NOTIMPL)
        , options_(options)
    {
    }

    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* caps) override
    {
        std::memset(caps, 0, sizeof(*caps));
        caps->DeviceType = D3DDEVTYPE_HAL;
        caps->TextureCaps = options_.textureCaps;
        caps->MaxTextureWidth = options_.maxTextureSize;
        caps->MaxTextureHeight = options_.maxTextureSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** out) override
    {
        // Each call makes a new object with its own copy of the format list, to be released by the
        // caller.
        auto* d3d = new FakeDirect3D();
        d3d->formats = options_.formats;
        *out = d3d;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT, D3DDISPLAYMODE* mode) override
    {
        std::memset(mode, 0, sizeof(*mode));
        mode->Width = 1024;
        mode->Height = 768;
        mode->Format = D3DFMT_X8R8G8B8;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) override
    {
        std::memset(p, 0, sizeof(*p));
        p->DeviceType = D3DDEVTYPE_HAL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateTexture(
        UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool, IDirect3DTexture9** out, HANDLE*) override
    {
        // Counted and recorded before any check, so refused attempts show up as well; a caller
        // that fails once and retries counts 2.
        ++textureCreations;
        lastRequest = { w, h, levels };
        if (options_.refuseTextures)
            return E_OUTOFMEMORY;
        if (!out || w == 0 || h == 0 || !options_.formats.count(f) || w > options_.maxTextureSize
            || h > options_.maxTextureSize)
            return D3DERR_INVALIDCALL;
        // Zero asks for the full mip chain, as in Direct3D; an 8x4 texture then has 8x4, 4x2, 2x1
        // and 1x1. lastRequest still holds the 0 that was passed.
        if (levels == 0)
            levels = platform::d3dx9::FullMipCount(w, h);
        auto* t = new FakeTexture(w, h, levels, usage, f, pool);
        // Set on success only, so after a refusal it still names the earlier texture.
        lastTexture = t;
        *out = t;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(
        UINT edge, UINT levels, DWORD, D3DFORMAT f, D3DPOOL pool, IDirect3DCubeTexture9** out, HANDLE*) override
    {
        lastRequest = { edge, edge, levels };
        if (options_.refuseTextures)
            return E_OUTOFMEMORY;
        if (!out || edge == 0 || !options_.formats.count(f))
            return D3DERR_INVALIDCALL;
        if (levels == 0)
            levels = platform::d3dx9::FullMipCount(edge, edge);
        auto* c = new FakeCubeTexture(edge, levels, f, pool);
        *out = c;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override
    {
        ++updates;
        // The casts are unchecked: both arguments must be 2D textures made by this fake. Going
        // through IDirect3DTexture9 first follows the inheritance chain down.
        auto* s = static_cast<FakeTexture*>(static_cast<IDirect3DTexture9*>(src));
        auto* d = static_cast<FakeTexture*>(static_cast<IDirect3DTexture9*>(dst));
        // The source must be in system memory and the level counts must match. Sizes and formats
        // are not compared, so the caller has to keep them equal.
        if (s->pool() != D3DPOOL_SYSTEMMEM || s->GetLevelCount() != d->GetLevelCount())
            return D3DERR_INVALIDCALL;
        // Copies whole levels, padding included, without Lock, which is how data reaches a
        // default-pool texture that cannot be locked.
        for (UINT l = 0; l < s->GetLevelCount(); ++l)
            d->level(l).bytes = s->level(l).bytes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(
        UINT w, UINT h, D3DFORMAT f, D3DPOOL pool, IDirect3DSurface9** out, HANDLE*) override
    {
        *out = new FakeSurface(w, h, f, pool, this);
        return S_OK;
    }
    // The default pool makes LockRect refuse the surface, so its contents have to be fetched with
    // GetRenderTargetData.
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(
        UINT w, UINT h, D3DFORMAT f, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9** out, HANDLE*) override
    {
        *out = new FakeSurface(w, h, f, D3DPOOL_DEFAULT, this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) override
    {
        ++readBacks;
        auto* from = static_cast<FakeSurface*>(target);
        auto* to = static_cast<FakeSurface*>(dest);
        // Only the bytes move, not pitch or format, so both surfaces need the same size and
        // format.
        to->memory().bytes = from->memory().bytes;
        return S_OK;
    }

    int textureCreations = 0;
    struct Request {
        UINT width = 0, height = 0, levels = 0;
    } lastRequest; // of the last texture or cube texture creation
    int updates = 0;
    int readBacks = 0;
    // Not an owning reference: valid only while the code under test still holds the texture.
    FakeTexture* lastTexture = nullptr;

private:
    FakeOptions options_;
};

} // namespace d3dx9_test
