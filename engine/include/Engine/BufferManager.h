// Pooled vertex and index buffers. A user asks a manager for a buffer and
// gets a shared handle with its own copy of the data in system memory; the
// manager packs the handles of one format, usage and pool into one device
// buffer, grows and repacks it, and rebuilds it from the copies after a
// device loss. All device work happens when a handle's buffer is asked for.
//
// A user that keeps the data itself anyway (a mesh keeps its vertices and
// indices) can hand the manager that data instead of filling a copy: such a
// shared handle reads the user's bytes at every upload, so the data lives in
// system memory once. The first GetData gives the handle its own copy, made
// from the user's bytes, and from then on it is an ordinary handle.
#pragma once

#include <Engine/DeviceStateManager.h>

#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

template <typename TBuffer, typename TKey, unsigned ElementLimit, unsigned GrowthBlock> class CBufferManager;
template <typename TBuffer, typename TKey, unsigned ElementLimit, unsigned GrowthBlock> class CManagedBuffer;

// One shared device buffer and the handles placed in it.
template <typename TBuffer, typename TKey, unsigned ElementLimit, unsigned GrowthBlock> struct CBufferInfo {
    using Handle = CManagedBuffer<TBuffer, TKey, ElementLimit, GrowthBlock>;

    ~CBufferInfo();
    void UpdateManagedBuffers();
    // Gives the device buffer back; the handles learn they have none.
    void ReleaseBuffer();

    UINT totalBytes = 0;
    UINT capacity = 0;
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    TKey format {};
    TBuffer buffer = nullptr;
    UINT elementSize = 0;
    UINT totalElements = 0;
    std::vector<std::weak_ptr<Handle>> handles;
    // Handles of the list still alive; the last one to go gives the buffer back and the record leaves its manager's
    // lists.
    UINT liveHandles = 0;
};

template <typename TBuffer, typename TKey, unsigned ElementLimit, unsigned GrowthBlock> class CManagedBuffer {
public:
    using TBufferInfo = CBufferInfo<TBuffer, TKey, ElementLimit, GrowthBlock>;
    // The bytes of a shared handle's user: where they are and how many.
    using Source = std::function<std::pair<const void*, size_t>()>;

    // Without a source the handle gets its own zero-filled copy.
    CManagedBuffer(
        UINT size, TKey format, DWORD usage, D3DPOOL pool, bool separate, std::string name, Source source = {});
    ~CManagedBuffer();
    CManagedBuffer(const CManagedBuffer&) = delete;
    CManagedBuffer& operator=(const CManagedBuffer&) = delete;

    // The data in system memory; with markDirty the next Update copies it.
    // A shared handle first takes its own copy of its user's bytes: what the
    // caller writes must not reach the user's data.
    void* GetData(bool markDirty)
    {
        if (!data)
            TakeOwnCopy();
        if (markDirty)
            uploaded = false;
        return data;
    }
    // The next Update uploads the handle again, a shared one from its user's
    // bytes as they are then.
    void MarkChanged() { uploaded = false; }
    void Update();
    TBuffer GetBuffer()
    {
        Update();
        return buffer;
    }
    UINT GetOffset()
    {
        Update();
        return offset;
    }
    UINT GetStartIndex()
    {
        Update();
        return elementSize ? offset / elementSize : 0;
    }
    UINT GetSize() const { return size; }
    UINT GetCount() const { return count; }
    UINT GetStride() const { return elementSize; }
    TKey GetFormat() const { return format; }
    DWORD GetUsage() const { return usage; }
    D3DPOOL GetPool() const { return pool; }
    bool IsSeparate() const { return separate; }
    bool IsUploaded() const { return uploaded; }
    const std::string& GetName() const { return name; }
    // False while a shared handle still reads its user's bytes.
    bool HasOwnCopy() const { return data != nullptr; }

private:
    friend struct CBufferInfo<TBuffer, TKey, ElementLimit, GrowthBlock>;
    friend class CBufferManager<TBuffer, TKey, ElementLimit, GrowthBlock>;

    void TakeOwnCopy();
    // Writes the handle's size in bytes: its copy, or its user's bytes with
    // zeros past their end.
    void CopyTo(uint8_t* target) const;

    uint8_t* data = nullptr; // null while the handle reads its source
    Source source;
    std::weak_ptr<TBufferInfo> bufferInfo;
    TBuffer buffer = nullptr;
    UINT offset = 0;
    bool uploaded = false;
    bool separate = false;
    TKey format {};
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    UINT elementSize = 0;
    UINT count = 0;
    UINT size = 0;
    std::string name;
};

template <typename TBuffer, typename TKey, unsigned ElementLimit, unsigned GrowthBlock>
class CBufferManager : public CDeviceObject {
public:
    using TBufferInfo = CBufferInfo<TBuffer, TKey, ElementLimit, GrowthBlock>;
    using Handle = CManagedBuffer<TBuffer, TKey, ElementLimit, GrowthBlock>;

    static CBufferManager* GetInstance();
    static void DestroyInstance();

    std::shared_ptr<Handle> CreateBuffer(
        UINT size, TKey format, DWORD usage, D3DPOOL pool, bool separate, const std::string& name);
    // A shared handle of size bytes over the user's vector, which it keeps
    // alive. Every upload (the first, a repack, the rebuild after a device
    // loss) reads the vector as it is then, so the user keeps in it what the
    // device should get, and does not write to it once it has been uploaded
    // unless it marks the handle changed.
    template <typename Vector>
    std::shared_ptr<Handle> CreateSharedBuffer(UINT size, TKey format, DWORD usage, D3DPOOL pool, bool separate,
        const std::string& name, std::shared_ptr<Vector> source)
    {
        typename Handle::Source read;
        if (source)
            read = [source = std::shared_ptr<const Vector>(std::move(source))] {
                return std::pair<const void*, size_t>(
                    source->data(), source->size() * sizeof(typename Vector::value_type));
            };
        return CreateHandle(size, format, usage, pool, separate, name, std::move(read));
    }
    void OnLostDevice() override;

    // For tests and statistics: the shared buffers in creation order. A record whose handles all died has no
    // buffer and leaves the list when a later handle is attached.
    const std::vector<std::shared_ptr<TBufferInfo>>& GetBufferInfos() const { return infos; }

    ~CBufferManager() override;

private:
    friend class CManagedBuffer<TBuffer, TKey, ElementLimit, GrowthBlock>;
    using Key = std::tuple<TKey, DWORD, D3DPOOL>;

    CBufferManager() = default;
    std::shared_ptr<Handle> CreateHandle(UINT size, TKey format, DWORD usage, D3DPOOL pool, bool separate,
        const std::string& name, typename Handle::Source source);
    void AttachBuffer(const std::shared_ptr<Handle>& handle);
    // A record whose last handle died gives its buffer back; no handle joins it, and it leaves the lists later.
    void DropRecord(const std::shared_ptr<TBufferInfo>& info);

    std::vector<std::shared_ptr<TBufferInfo>> infos;
    // The records of each key in creation order, so a handle looks only at those it may join.
    std::map<Key, std::vector<std::shared_ptr<TBufferInfo>>> byKey;
    // Records dropped but not yet taken out of the lists.
    size_t dropped = 0;
};

using CVertexBufferManager = CBufferManager<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
using CIndexBufferManager = CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
using CManagedVertexBuffer = CVertexBufferManager::Handle;
using CManagedIndexBuffer = CIndexBufferManager::Handle;
using VertexBufferPtr = std::shared_ptr<CManagedVertexBuffer>;
using IndexBufferPtr = std::shared_ptr<CManagedIndexBuffer>;

extern template class CBufferManager<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
extern template class CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
extern template class CManagedBuffer<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
extern template class CManagedBuffer<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
extern template struct CBufferInfo<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
extern template struct CBufferInfo<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
