/*
 * Gives a mesh the stream of tangents and binormals its material asks for, from a cache on disk or
 * by computing it. PrepareDraw and PrepareTangents decide whether it is needed, EnsureTangents
 * tries the cache, and BuildTangents does the rest. Splitting vertices changes their number, so
 * BuildTangents also rewrites the vertices, blend records and index buffer through vertexMapping.
 * WriteTangentCache can then save vertexMapping, indices32 and the stream for ReadTangentCache to
 * load.
 */
#include <Engine/BufferManager.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/TangentSpace.h>
#include <Engine/TexMap.h>
#include <Engine/WholeFile.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Reading the tangent cache starts off and nothing turns it on.
bool s_TangentCacheEnabled = false;

// The folder "Tangents" of the working folder, mounted at the front of the
// main storage the first time a cache is read, for the rest of the process.
void MountTangentFolder()
{
    // The main storage is handed the address of this object, so it has to outlive the call. Static
    // initialisation runs once, which keeps the folder from being added twice.
    static Storage::CDiskStorage folder("Tangents");
    static const bool mounted = [] {
        GetMainStorage()->AddStorage(&folder, true);
        return true;
    }();
    (void)mounted;
}

} // namespace

void Mesh::DisableTangentCache()
{
    s_TangentCacheEnabled = false;
}
bool Mesh::IsTangentCacheEnabled()
{
    return s_TangentCacheEnabled;
}
// Switches reading for all meshes at once; WriteTangentCache does not consult the flag.
void Mesh::SetTangentCacheEnabled(bool on)
{
    s_TangentCacheEnabled = on;
}

// Needs the mapping and indices that BuildTangents leaves behind, and does nothing without them.
// The first file holds a 32-bit count and the mapping, then a count and the indices: 4 vertices
// and 6 indices make 4 + 16 + 4 + 24 = 48 bytes. The second is the raw tangent stream.
void Mesh::WriteTangentCache(bool smooth)
{
    if (indices32.empty() || vertexMapping.empty())
        return;
    // The result is not looked at: the folder may exist already, and if it cannot be made, a
    // failed save is logged below.
    CreateDirectoryA("Tangents", nullptr);
    const std::string folder = "Tangents\\";
    // Each file is written beside its name and put in its place: a link
    // planted under the name is replaced, never written through.
    auto save = [&](bool tangentFile, const std::function<bool(FILE*)>& write) {
        const std::string name = folder + TangentCacheFileName(OwnerName(), meshIndex, smooth, tangentFile);
        if (WholeFile::WriteReplacing(name.c_str(), false, write) != WholeFile::Outcome::Written)
            LogMessage(&g_Log, "Tangent cache not saved: \"%s\" cannot be written.\n", name.c_str());
    };
    save(false, [&](FILE* file) {
        const uint32_t n = uint32_t(vertexMapping.size()), m = uint32_t(indices32.size());
        return std::fwrite(&n, 4, 1, file) == 1 && std::fwrite(vertexMapping.data(), 4, n, file) == n
            && std::fwrite(&m, 4, 1, file) == 1 && std::fwrite(indices32.data(), 4, m, file) == m;
    });
    const VertexBufferPtr& stream = tangentBuffer[smooth ? 1 : 0];
    const size_t bytes = size_t(vertexCount) * TangentStreamStride;
    const void* tangents = stream && stream->GetSize() >= bytes ? stream->GetData(false) : nullptr;
    if (tangents)
        save(true, [&](FILE* file) { return std::fwrite(tangents, 1, bytes, file) == bytes; });
}

void Mesh::PrepareTangents()
{
    if (tangentBuffer[0] || tangentBuffer[1])
        return;
    if (material && material->RequiresTangents())
        EnsureTangents();
}

void Mesh::PrepareDraw()
{
    if (!valid || !material || !useMaterial)
        return;
    // Called for its effect, as the returned value is dropped, and ahead of the question about
    // tangents.
    material->GetTechnique();
    if (material->RequiresTangents() && TangentsMissing())
        EnsureTangents();
}

void Mesh::EnsureTangents()
{
    bool loaded = s_TangentCacheEnabled && ReadTangentCache(smoothNormals);
    BuildTangents(smoothNormals, loaded);
}

// Succeeds with both files or leaves the mesh as it was: members are replaced after
// ParseTangentCache has accepted the data against vertexCount, here still the count before
// splitting.
bool Mesh::ReadTangentCache(bool smooth)
{
    MountTangentFolder();
    std::vector<uint8_t> mapping, tangents;
    for (const bool tangentFile : { false, true })
        if (!Storage::ReadStorageFile(GetMainStorage(),
                TangentCacheFileName(OwnerName(), meshIndex, smooth, tangentFile).c_str(), Storage::kMaxCacheFileBytes,
                "tangent cache", tangentFile ? tangents : mapping))
            return false;
    std::vector<uint32_t> map, idx;
    std::vector<uint8_t> stream;
    if (!ParseTangentCache(
            mapping.data(), mapping.size(), tangents.data(), tangents.size(), vertexCount, map, idx, stream)) {
        LogMessage(&g_Log, "Tangent cache of mesh %u of object %s is ignored: its files do not fit the mesh\n",
            meshIndex, OwnerName().c_str());
        return false;
    }
    vertexMapping = std::move(map);
    indices32 = std::move(idx);
    VertexBufferPtr buffer = CVertexBufferManager::GetInstance()->CreateBuffer(
        UINT(stream.size()), TangentStreamFvf, DefaultUsage(), D3DPOOL_DEFAULT, false, BufferTag(""));
    if (void* d = buffer ? buffer->GetData(true) : nullptr)
        std::memcpy(d, stream.data(), stream.size());
    tangentBuffer[smooth ? 1 : 0] = buffer;
    return true;
}

// Assigning new vectors gives up the old memory, which clear() would keep. BuildTangents calls
// this before it replaces vertices or buffers, so a refused mesh keeps its old ones.
void Mesh::DropTangentFrames(bool smooth)
{
    indices32 = std::vector<uint32_t>();
    vertexMapping = std::vector<uint32_t>();
    tangentBuffer[smooth ? 1 : 0] = nullptr;
}

void Mesh::BuildTangents(bool smooth, bool loaded)
{
    if (tangentsBuilt)
        return;
    // Set before the checks, so a mesh that is refused is not tried again at its next draw.
    tangentsBuilt = true;
    DWORD channel = 0;
    if (material && material->GetMap(MAP_BUMP))
        channel = material->GetMap(MAP_BUMP)->GetTexCoordIndex();
    // Position and normal take 12 bytes each, so the first texture pair starts at 24 and the
    // second at 32. A bump map on channel 1 therefore needs a stride of at least 40.
    const UINT texOffset = channel == 0 ? 24 : 32;
    // Position, normal, then the texture pair of the bump channel must all be there.
    if (stride < texOffset + 8) {
        LogMessage(&g_Log, "Mesh %u of object %s gets no tangents: its vertices have no texture set %u\n", meshIndex,
            OwnerName().c_str(), unsigned(channel));
        return;
    }
    if (vertexCount == 0 || (loaded ? vertexMapping.empty() || indices32.empty() : indexData->empty())) {
        // Nothing to draw, so nothing to build: no empty buffers either.
        LogMessage(&g_Log, "Mesh %u of object %s gets no tangents: it has no triangles\n", meshIndex,
            OwnerName().c_str());
        return;
    }
    // The frames are charged to the scene before anything is built: what
    // the mesh's own indices and vertices make first, the vertices the
    // grouping splits off once it has made them.
    const size_t perVertex = TangentFrameBytes(0, 1, stride) - TangentFrameBytes(0, 0, stride);
    const size_t givenVertices = loaded ? vertexMapping.size() : vertexCount;
    if (scene
        && !scene->ChargeTangentFrames(
            TangentFrameBytes(loaded ? indices32.size() : indexData->size(), givenVertices, stride), OwnerName(),
            meshIndex)) {
        DropTangentFrames(smooth);
        return;
    }
    // May refer to the data that vertexData gives up further down, so fill has to run before that.
    const std::vector<uint8_t>& source = (smooth && !smoothedVertexData.empty()) ? smoothedVertexData : *vertexData;
    const size_t loadedCount = source.size() / stride;
    auto fill = [&](size_t count) {
        std::vector<TangentVertex> list(count);
        for (size_t j = 0; j < count; ++j) {
            // Without a mapping, vertex j is read as it stands; a loaded mapping names the old
            // vertex that each new one copies.
            size_t from = vertexMapping.empty() ? j : vertexMapping[j];
            if (from >= loadedCount)
                continue;
            const uint8_t* v = source.data() + from * stride;
            std::memcpy(&list[j].position, v, 12);
            std::memcpy(&list[j].normal, v + 12, 12);
            // A normal without length gives no direction to build a frame on, so a fixed one takes
            // its place.
            if (D3DXVec3Length(&list[j].normal) <= 1.1920929e-7f)
                list[j].normal = D3DXVECTOR3(0, 0, 1);
            std::memcpy(&list[j].s, v + texOffset, 4);
            std::memcpy(&list[j].t, v + texOffset + 4, 4);
        }
        return list;
    };

    std::vector<TangentVertex> list;
    if (!loaded) {
        list = fill(vertexCount);
        std::vector<uint32_t> indices(indexData->begin(), indexData->end()), mapping;
        if (!GenerateTangentSpace(list, indices, mapping, 65535)) {
            // Split vertices past 65535 could not be reached by 16-bit indices.
            LogMessage(&g_Log, "Mesh %u of object %s gets no tangents: too many vertices after splitting\n", meshIndex,
                OwnerName().c_str());
            DropTangentFrames(smooth);
            return;
        }
        // Charges just the added vertices: 100 given and 112 after splitting cost 12 times
        // perVertex.
        if (scene && mapping.size() > givenVertices
            && !scene->ChargeTangentFrames((mapping.size() - givenVertices) * perVertex, OwnerName(), meshIndex)) {
            DropTangentFrames(smooth);
            return;
        }
        indices32 = std::move(indices);
        vertexMapping = std::move(mapping);
    } else {
        list = fill(vertexMapping.size());
    }
    const uint32_t outputCount = uint32_t(vertexMapping.size());

    // Copies each new vertex from the old one it came from. With the mapping 0, 1, 2, 1 the fourth
    // vertex repeats the second. An entry past the source leaves zeros.
    auto remap = [&](const std::vector<uint8_t>& from) {
        std::vector<uint8_t> out(size_t(outputCount) * stride);
        for (uint32_t i = 0; i < outputCount; ++i)
            if (vertexMapping[i] < from.size() / stride)
                std::memcpy(&out[size_t(i) * stride], &from[size_t(vertexMapping[i]) * stride], stride);
        return out;
    };
    if (!blendData.empty()) {
        std::vector<BlendRecord> blend(outputCount);
        for (uint32_t i = 0; i < outputCount; ++i)
            blend[i] = blendData[vertexMapping[i] < blendData.size() ? vertexMapping[i] : 0];
        blendData = std::move(blend);
    }
    std::vector<uint8_t> newVertices = remap(*vertexData);
    std::vector<uint8_t> newSmoothed = smoothedVertexData.empty() ? std::vector<uint8_t>() : remap(smoothedVertexData);

    const std::string tag = BufferTag("");
    const UINT vertexBytes = UINT(newVertices.size());
    // A new block instead of a change in place, so whoever shares the old vector keeps its
    // vertices unchanged.
    vertexData = std::make_shared<std::vector<uint8_t>>(std::move(newVertices));
    if (smooth && !newSmoothed.empty()) {
        vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(
            vertexBytes, fvf, DefaultUsage(), D3DPOOL_DEFAULT, false, tag);
        if (void* d = vertexBuffer ? vertexBuffer->GetData(true) : nullptr)
            std::memcpy(d, newSmoothed.data(), std::min<size_t>(newSmoothed.size(), vertexBytes));
    } else {
        // The buffer reads the mesh's own vertices, as CreateBuffers sets it up.
        vertexBuffer = CVertexBufferManager::GetInstance()->CreateSharedBuffer(
            vertexBytes, fvf, DefaultUsage(), D3DPOOL_DEFAULT, false, tag, vertexData);
    }
    if (!blendData.empty())
        CreateBoneInfoBuffer();

    indexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
        UINT(indices32.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, tag);
    // Computed indices lose nothing by narrowing, as GenerateTangentSpace was given 65535 as its
    // limit.
    if (auto* d = indexBuffer ? static_cast<uint16_t*>(indexBuffer->GetData(true)) : nullptr)
        for (size_t i = 0; i < indices32.size(); ++i)
            d[i] = uint16_t(indices32[i]);

    // The counts change after the steps that still measure the old vertices with them.
    vertexCount = outputCount;
    faceCount = uint32_t(indices32.size() / 3);
    if (!newSmoothed.empty())
        smoothedVertexData = std::move(newSmoothed);

    // A loaded stream is in tangentBuffer already. A computed one gets eight floats per vertex,
    // the tangent with 1 and the binormal with its w, which DrawTangentSpace reads at floats 0 and
    // 4.
    if (!loaded) {
        VertexBufferPtr buffer = CVertexBufferManager::GetInstance()->CreateBuffer(
            outputCount * TangentStreamStride, TangentStreamFvf, DefaultUsage(), D3DPOOL_DEFAULT, false, tag);
        if (auto* d = buffer ? static_cast<float*>(buffer->GetData(true)) : nullptr)
            for (uint32_t i = 0; i < outputCount; ++i) {
                const TangentVertex& v = list[i];
                const float record[8] = { v.tangent.x, v.tangent.y, v.tangent.z, 1.0f, v.binormal.x, v.binormal.y,
                    v.binormal.z, v.binormalW };
                std::memcpy(d + size_t(i) * 8, record, 32);
            }
        tangentBuffer[smooth ? 1 : 0] = buffer;
    }
}
