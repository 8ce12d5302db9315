#include <Engine/BufferManager.h>

#include <Engine/Log.h>

#include <dxerr.h>

#include <algorithm>
#include <cstring>

namespace {

// What differs between the vertex and the index instance.
UINT ElementSize(DWORD fvf)
{
    return GetFVFVertexSize(fvf);
}
UINT ElementSize(D3DFORMAT format)
{
    return format == D3DFMT_INDEX16 ? 2 : 4;
}

HRESULT CreateDeviceBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer)
{
    return CDeviceStateManager::GetInstance()->CreateTrackedVertexBuffer(length, usage, fvf, pool, buffer);
}
HRESULT CreateDeviceBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer)
{
    return CDeviceStateManager::GetInstance()->CreateTrackedIndexBuffer(length, usage, format, pool, buffer);
}

// The state manager may be gone when a manager is deleted at program exit.
void ReleaseMemory(IDirect3DVertexBuffer9*, UINT bytes)
{
    if (CDeviceStateManager* manager = CDeviceStateManager::GetInstanceIfCreated())
        manager->ReleaseVertexBufferMemory(bytes);
}
void ReleaseMemory(IDirect3DIndexBuffer9*, UINT bytes)
{
    if (CDeviceStateManager* manager = CDeviceStateManager::GetInstanceIfCreated())
        manager->ReleaseIndexBufferMemory(bytes);
}

const char* UpdateName(IDirect3DVertexBuffer9*)
{
    return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
           "UpdateManagedBuffers";
}
const char* UpdateName(IDirect3DIndexBuffer9*)
{
    return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
           "UpdateManagedBuffers";
}

// The most bytes the handles sharing one device buffer hold together; a handle that would take a buffer past it
// starts one of its own. Counts in 32 bits stay exact with it: handles adding up past 4 GiB wrapped the count, and
// the buffer made for it was written past its end.
constexpr uint64_t kSharedBufferByteLimit = uint64_t(256) << 20;

// The bytes the device buffers of one manager hold together. While they stay within kBlockRoomBytes a buffer grows
// by whole blocks; past it by a quarter of what it holds at most. A block is 5,000 vertices whatever the handles
// hold, and every vertex format starts a buffer of its own, so a pack of one-vertex meshes of distinct formats made
// thousands of times their bytes (a 12-byte vertex a 60,000-byte buffer).
constexpr uint64_t kBlockRoomBytes = uint64_t(64) << 20;
template <typename B> uint64_t& HeldBytes()
{
    static uint64_t bytes = 0;
    return bytes;
}

template <typename T> T*& InstanceSlot()
{
    static T* instance = nullptr;
    return instance;
}

} // namespace

// ---------------------------------------------------------------------------
// CManagedBuffer

namespace {

// Users write vertices straight into a handle's copy, so keep it aligned.
uint8_t* NewCopy(UINT size)
{
    return static_cast<uint8_t*>(::operator new[](size ? size : 1, std::align_val_t(16)));
}

} // namespace

template <typename B, typename K, unsigned L, unsigned G>
CManagedBuffer<B, K, L, G>::CManagedBuffer(
    UINT size, K format, DWORD usage, D3DPOOL pool, bool separate, std::string name, Source source)
    : source(std::move(source))
    , separate(separate)
    , format(format)
    , usage(usage)
    , pool(pool)
    , elementSize(ElementSize(format))
    , size(size)
    , name(std::move(name))
{
    count = elementSize ? size / elementSize : 0;
    if (!this->source) {
        data = NewCopy(size);
        std::memset(data, 0, size);
    }
}

template <typename B, typename K, unsigned L, unsigned G> CManagedBuffer<B, K, L, G>::~CManagedBuffer()
{
    ::operator delete[](data, std::align_val_t(16));
    // The last handle of a record gives its buffer back: a record no handle uses kept its buffer for the rest of
    // the session, so every scene, text or clipping buffer made and dropped left its room behind.
    if (std::shared_ptr<TBufferInfo> info = bufferInfo.lock()) {
        // The record counts live handles only; the next upload packs the live ones over the room this one held. A
        // dead handle's bytes counted until then placed the scene loaded next beside the one dropped, so a record
        // one long-lived user kept grew to twice the scene.
        info->totalBytes -= std::min(info->totalBytes, size);
        info->totalElements -= std::min(info->totalElements, count);
        if (info->liveHandles && --info->liveHandles == 0)
            if (CBufferManager<B, K, L, G>* manager = InstanceSlot<CBufferManager<B, K, L, G>>())
                manager->DropRecord(info);
    }
}

template <typename B, typename K, unsigned L, unsigned G> void CManagedBuffer<B, K, L, G>::TakeOwnCopy()
{
    uint8_t* copy = NewCopy(size);
    CopyTo(copy);
    data = copy;
    source = nullptr;
}

template <typename B, typename K, unsigned L, unsigned G> void CManagedBuffer<B, K, L, G>::CopyTo(uint8_t* target) const
{
    if (data) {
        if (size)
            std::memcpy(target, data, size);
        return;
    }
    const auto [bytes, length] = source ? source() : std::pair<const void*, size_t>(nullptr, 0);
    const size_t n = bytes ? std::min<size_t>(length, size) : 0;
    if (n)
        std::memcpy(target, bytes, n);
    std::memset(target + n, 0, size - n);
}

template <typename B, typename K, unsigned L, unsigned G> void CManagedBuffer<B, K, L, G>::Update()
{
    if (uploaded)
        return;
    if (std::shared_ptr<TBufferInfo> info = bufferInfo.lock())
        info->UpdateManagedBuffers();
}

// ---------------------------------------------------------------------------
// CBufferInfo

template <typename B, typename K, unsigned L, unsigned G> CBufferInfo<B, K, L, G>::~CBufferInfo()
{
    // Handles may outlive their manager; none of them keeps the buffer.
    ReleaseBuffer();
}

template <typename B, typename K, unsigned L, unsigned G> void CBufferInfo<B, K, L, G>::ReleaseBuffer()
{
    if (buffer) {
        ReleaseMemory(buffer, capacity);
        HeldBytes<B>() -= capacity;
        buffer->Release();
        buffer = nullptr;
    }
    // Counted once: capacity 0 until a new buffer exists, so a failed
    // re-creation cannot take the same bytes off the counters twice.
    capacity = 0;
    for (const std::weak_ptr<Handle>& weak : handles) {
        if (std::shared_ptr<Handle> handle = weak.lock()) {
            handle->uploaded = false;
            handle->buffer = nullptr;
        }
    }
}

template <typename B, typename K, unsigned L, unsigned G> void CBufferInfo<B, K, L, G>::UpdateManagedBuffers()
{
    if (handles.empty()) {
        ReleaseBuffer();
        totalBytes = 0;
        totalElements = 0;
        return;
    }

    bool fresh = false;
    if (totalBytes > capacity) {
        ReleaseBuffer();
        // Whole blocks with room to grow, or the bytes alone where a block more would pass 4 GiB.
        const uint64_t block = uint64_t(std::max(elementSize, 1u)) * G;
        uint64_t grown = (totalBytes / block + 1) * block;
        if (HeldBytes<B>() + grown > kBlockRoomBytes)
            grown = std::min(grown, uint64_t(totalBytes) + totalBytes / 4);
        const UINT newCapacity = grown > UINT(-1) ? totalBytes : UINT(grown);
        B created = nullptr;
        HRESULT hr = CreateDeviceBuffer(newCapacity, usage, format, pool, &created);
        if (SUCCEEDED(hr) && created) {
            buffer = created;
            capacity = newCapacity;
            HeldBytes<B>() += capacity;
            fresh = true;
        } else {
            const char* error = DXGetErrorStringA(hr);
            LogMessage(&g_Log, "FAILED to create buffer: %s (%s)\n", UpdateName(B()), error ? error : "");
        }
    }
    if (!buffer)
        return;

    const DWORD lockFlags = (usage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;

    // The range to write: everything, everything from the first changed
    // handle on, or only the changed handles.
    bool full = fresh || (usage & D3DUSAGE_DYNAMIC);
    size_t first = 0;
    size_t last = handles.size(); // one past the last entry to write
    UINT start = 0;
    UINT end = totalBytes;
    if (!full) {
        UINT r = 0;
        bool firstFound = false;
        bool scanEnded = false;
        UINT changedStart = 0;
        UINT changedEnd = 0;
        size_t lastChanged = 0;
        for (size_t i = 0; i < handles.size(); ++i) {
            std::shared_ptr<Handle> handle = handles[i].lock();
            if (!handle) {
                full = true;
                scanEnded = true;
                break;
            }
            if (!handle->buffer) {
                if (!firstFound) {
                    firstFound = true;
                    first = i;
                    changedStart = r;
                }
                start = changedStart;
                end = totalBytes;
                scanEnded = true;
                break;
            }
            if (!handle->uploaded) {
                if (!firstFound) {
                    firstFound = true;
                    first = i;
                    changedStart = r;
                }
                changedEnd = r + handle->size;
                lastChanged = i;
            }
            r += handle->size;
        }
        if (full) {
            first = 0;
            start = 0;
            end = totalBytes;
        } else if (!scanEnded) {
            if (!firstFound)
                return; // nothing changed
            start = changedStart;
            end = changedEnd;
            last = lastChanged + 1;
        }
    }

    void* locked = nullptr;
    if (FAILED(buffer->Lock(start, end - start, &locked, lockFlags)) || !locked)
        return;
    uint8_t* target = static_cast<uint8_t*>(locked);
    // Dropped handles leave the list in one pass: the live ones move up over
    // them (erasing each in place moved the rest once per dropped handle).
    last = std::min(last, handles.size());
    size_t kept = first;
    UINT q = 0;
    for (size_t i = first; i < last; ++i) {
        std::shared_ptr<Handle> handle = handles[i].lock();
        if (!handle)
            continue;
        handle->offset = start + q;
        handle->buffer = buffer;
        handle->CopyTo(target + q);
        handle->uploaded = true;
        q += handle->size;
        if (kept != i)
            handles[kept] = std::move(handles[i]);
        ++kept;
    }
    const bool removed = kept != last;
    handles.erase(handles.begin() + std::ptrdiff_t(kept), handles.begin() + std::ptrdiff_t(last));
    buffer->Unlock();

    if (removed) {
        totalBytes = 0;
        totalElements = 0;
        for (const std::weak_ptr<Handle>& weak : handles) {
            if (std::shared_ptr<Handle> handle = weak.lock()) {
                totalBytes += handle->size;
                totalElements += handle->count;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// CBufferManager

template <typename B, typename K, unsigned L, unsigned G>
CBufferManager<B, K, L, G>* CBufferManager<B, K, L, G>::GetInstance()
{
    CBufferManager*& instance = InstanceSlot<CBufferManager>();
    if (!instance) {
        instance = new CBufferManager();
        // A manager still alive when the program ends is deleted then.
        static struct Deleter {
            ~Deleter() { DestroyInstance(); }
        } deleter;
    }
    return instance;
}

template <typename B, typename K, unsigned L, unsigned G> void CBufferManager<B, K, L, G>::DestroyInstance()
{
    CBufferManager*& instance = InstanceSlot<CBufferManager>();
    delete instance;
    instance = nullptr;
}

template <typename B, typename K, unsigned L, unsigned G> CBufferManager<B, K, L, G>::~CBufferManager() = default;

template <typename B, typename K, unsigned L, unsigned G>
std::shared_ptr<typename CBufferManager<B, K, L, G>::Handle> CBufferManager<B, K, L, G>::CreateBuffer(
    UINT size, K format, DWORD usage, D3DPOOL pool, bool separate, const std::string& name)
{
    return CreateHandle(size, format, usage, pool, separate, name, {});
}

template <typename B, typename K, unsigned L, unsigned G>
std::shared_ptr<typename CBufferManager<B, K, L, G>::Handle> CBufferManager<B, K, L, G>::CreateHandle(UINT size,
    K format, DWORD usage, D3DPOOL pool, bool separate, const std::string& name, typename Handle::Source source)
{
    const D3DCAPS9* caps = CDeviceStateManager::GetInstance()->GetCaps();
    if (!(caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET))
        separate = true;
    auto handle = std::make_shared<Handle>(size, format, usage, pool, separate, name, std::move(source));
    AttachBuffer(handle);
    return handle;
}

template <typename B, typename K, unsigned L, unsigned G>
void CBufferManager<B, K, L, G>::AttachBuffer(const std::shared_ptr<Handle>& handle)
{
    // Dropped records leave the lists once they are half of them, so taking them out costs a step a record.
    if (dropped * 2 > infos.size()) {
        const auto unused = [](const std::shared_ptr<TBufferInfo>& info) { return info->liveHandles == 0; };
        std::erase_if(infos, unused);
        for (auto key = byKey.begin(); key != byKey.end();) {
            std::erase_if(key->second, unused);
            key = key->second.empty() ? byKey.erase(key) : std::next(key);
        }
        dropped = 0;
    }
    std::vector<std::shared_ptr<TBufferInfo>>& ofKey = byKey[Key(handle->format, handle->usage, handle->pool)];
    if (!handle->separate) {
        for (const std::shared_ptr<TBufferInfo>& info : ofKey) {
            if (info->liveHandles == 0)
                continue;
            if (L != 0xFFFFFFFFu && uint64_t(info->totalElements) + handle->count > L)
                continue;
            if (uint64_t(info->totalBytes) + handle->size > kSharedBufferByteLimit)
                continue;
            info->totalBytes += handle->size;
            info->totalElements += handle->count;
            info->handles.push_back(handle);
            ++info->liveHandles;
            handle->bufferInfo = info;
            return;
        }
    }
    auto info = std::make_shared<TBufferInfo>();
    info->totalBytes = handle->size;
    info->totalElements = handle->count;
    info->format = handle->format;
    info->usage = handle->usage;
    info->pool = handle->pool;
    info->elementSize = handle->elementSize;
    info->handles.push_back(handle);
    info->liveHandles = 1;
    handle->bufferInfo = info;
    infos.push_back(info);
    ofKey.push_back(info);
}

template <typename B, typename K, unsigned L, unsigned G>
void CBufferManager<B, K, L, G>::DropRecord(const std::shared_ptr<TBufferInfo>& info)
{
    info->ReleaseBuffer();
    info->handles.clear();
    info->totalBytes = 0;
    info->totalElements = 0;
    ++dropped;
}

template <typename B, typename K, unsigned L, unsigned G> void CBufferManager<B, K, L, G>::OnLostDevice()
{
    for (const std::shared_ptr<TBufferInfo>& info : infos)
        info->ReleaseBuffer();
}

template class CBufferManager<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
template class CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
template class CManagedBuffer<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
template class CManagedBuffer<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
template struct CBufferInfo<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
template struct CBufferInfo<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
