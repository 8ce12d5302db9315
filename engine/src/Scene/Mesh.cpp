/*
 * Builds drawable meshes from scene pack messages and renders them through D3D9, with optional
 * smoothed normals and hardware skinning. The constructor checks the message, splits the bone
 * weights off the vertices, creates the buffers, then picks a material and measures the bounds; a
 * rejected message leaves the mesh without its valid mark, and Render skips such a mesh. For
 * skinning, weights and bone indices go into a second vertex stream and the bone matrices into an
 * effect variable, recomputed for each pass. Clones share vertex and index data with their source.
 * The counters and the optimise switch are globals shared by all meshes.
 */
#include <Engine/DeviceStateDump.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/FrustumClipping.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/Technique.h>

#include "ScenePackIO.h"

#include <d3dx9mesh.h>
#include <dxerr.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

namespace {

bool g_OptimizeMeshes = true;
// Render raises both counters once per pass: a mesh of 100 faces drawn in 3 passes adds 300
// triangles and 3 draws.
unsigned g_TriangleCount = 0;
unsigned g_DrawCount = 0;

// D3DFVF_XYZB4 (0x00C) together with D3DFVF_LASTBETA_UBYTE4 (0x1000). A test for any of these bits
// also catches the other blended position formats, which CheckMessage then refuses.
constexpr DWORD kBlendBits = 0x100C;

int QuantizeCoordinate(float value, float factor)
{
    // Truncation goes toward zero, so with factor 10000 both 0.00019 and 0.00012 become 1, while
    // everything between -0.0001 and 0.0001 becomes 0.
    const double scaled = std::trunc(double(value * factor));
    // Converting NaN or an out-of-range double to int is undefined in C++, so NaN becomes 0 and
    // large values stick to the int limits.
    if (std::isnan(scaled))
        return 0;
    if (scaled <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (scaled >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(scaled);
}

// Reads the position by memcpy because the vertices are raw bytes with no alignment promise. The
// caller must keep i below the vertex count and the stride at 12 or more.
D3DXVECTOR3 PositionAt(const uint8_t* data, UINT stride, size_t i)
{
    D3DXVECTOR3 p;
    std::memcpy(&p, data + i * stride, 12);
    return p;
}

} // namespace

QuantizedPoint::QuantizedPoint(const D3DXVECTOR3& point, float factor)
    : x(QuantizeCoordinate(point.x, factor))
    , y(QuantizeCoordinate(point.y, factor))
    , z(QuantizeCoordinate(point.z, factor))
{
}

// Orders by x, then y, then z, which lets points serve as std::map keys; comparing integers gives
// a strict order that raw floats with NaN would not.
bool QuantizedPoint::operator<(const QuantizedPoint& other) const
{
    return std::tie(x, y, z) < std::tie(other.x, other.y, other.z);
}

bool QuantizedPoint::operator==(const QuantizedPoint& other) const
{
    return x == other.x && y == other.y && z == other.z;
}

// Keeps the first 24 bytes of each vertex, whatever the format puts there. The vertex list stays
// empty when the stride is shorter than that or the data hold too few vertices.
SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& message)
{
    const UINT stride = D3DXGetFVFVertexSize(DWORD(message.vertexformat()));
    const std::string& bytes = message.vertices();
    const size_t n = size_t(std::max(0, message.numvertices()));
    // The stride test comes first, so a stride of 0 never reaches the division.
    if (stride < 24 || bytes.size() / stride < n)
        return; // checked by the owner before; nothing to read
    vertices.resize(n);
    for (size_t i = 0; i < n; ++i)
        std::memcpy(&vertices[i], bytes.data() + i * stride, 24);
}

// Tests everything the constructor later relies on when it copies and indexes raw bytes. Returns
// false at the first problem, with the reason in why; on success why is left untouched.
bool Mesh::CheckMessage(const ScenePack::Mesh& message, std::string* why)
{
    const DWORD fvf = DWORD(message.vertexformat());
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    if (message.numvertices() < 0 || message.numindices() < 0) {
        *why = "a negative count";
        return false;
    }
    // A vertex names its bones by a byte: more than 256 of them only make
    // the bone tables and every frame's palette longer.
    if (message.bone_size() > 256) {
        *why = FormatString("%d bones, more than the 256 a vertex can name", message.bone_size());
        return false;
    }
    if (stride < 12 || !(fvf & D3DFVF_POSITION_MASK)) {
        *why = FormatString("vertex format 0x%X has no position", unsigned(fvf));
        return false;
    }
    // The only blended layout accepted is 12 bytes of position, three float weights and four index
    // bytes, 28 bytes before any normal or texture coordinates. The constructor's split uses these
    // offsets as constants.
    if ((fvf & kBlendBits)
        && ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZB4 || !(fvf & D3DFVF_LASTBETA_UBYTE4) || stride < 28)) {
        *why = FormatString("blend data of vertex format 0x%X are not three weights and four indices", unsigned(fvf));
        return false;
    }
    // Computed in 64 bits, because count times stride can exceed 32 bits and a wrapped product
    // would let short data pass.
    const uint64_t vertexBytes = uint64_t(message.numvertices()) * stride;
    if (message.vertices().size() < vertexBytes) {
        *why = FormatString("%u vertices of %u bytes need %llu bytes, the data hold %zu",
            unsigned(message.numvertices()), unsigned(stride), static_cast<unsigned long long>(vertexBytes),
            message.vertices().size());
        return false;
    }
    // Indices beyond the last whole triangle are ignored: 8 indices count as 6, matching the
    // constructor's faceCount.
    const uint64_t indexCount = uint64_t(message.numindices() / 3) * 3;
    if (message.indices().size() / 2 < indexCount) {
        *why = FormatString(
            "%u indices, the data hold %zu", unsigned(message.numindices()), message.indices().size() / 2);
        return false;
    }
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(message.indices().data());
    for (uint64_t i = 0; i < indexCount; ++i) {
        // Each index is two bytes, low byte first; 0x34 0x12 reads as 0x1234.
        const unsigned v = unsigned(raw[2 * i]) | (unsigned(raw[2 * i + 1]) << 8);
        if (v >= unsigned(message.numvertices())) {
            *why = FormatString("index %u is past the %u vertices", v, unsigned(message.numvertices()));
            return false;
        }
    }
    if (fvf & kBlendBits) {
        const int bones = message.bone_size();
        if (bones > 0) {
            for (const ScenePack::Bone& b : message.bone())
                if (int(b.index() & 0xFF) >= bones) {
                    *why = FormatString(
                        "bone %s has index %d past the %d bones", b.name().c_str(), int(b.index() & 0xFF), bones);
                    return false;
                }
            const uint8_t* v = reinterpret_cast<const uint8_t*>(message.vertices().data());
            for (int i = 0; i < message.numvertices(); ++i)
                for (int k = 0; k < 4; ++k) {
                    const uint8_t index = v[size_t(i) * stride + 24 + size_t(k)];
                    // 255 marks an unused influence and is let through; CreateBoneInfoBuffer gives
                    // it weight 0.
                    if (index != 255 && index >= bones) {
                        *why = FormatString("vertex %d uses bone %u past the %d bones", i, unsigned(index), bones);
                        return false;
                    }
                }
        }
    }
    return true;
}

Mesh::Mesh(const ScenePack::Mesh& message, Scene* meshScene, GeomObject* meshOwner, unsigned index, bool optimize)
    : vertexData(std::make_shared<std::vector<uint8_t>>())
    , indexData(std::make_shared<std::vector<uint16_t>>())
    , owner(meshOwner)
    , meshIndex(index)
    , scene(meshScene)
{
    std::string why;
    // Returning here leaves valid unset and no buffers created, which is why Render tests valid
    // before touching them.
    if (!CheckMessage(message, &why)) {
        LogMessage(&g_Log, "ERROR: mesh %u of object %s is rejected: %s\n", index, OwnerName().c_str(), why.c_str());
        return;
    }
    smoothNormals = scene && scene->IsSmoothNormalsObject(OwnerName());
    fvf = DWORD(message.vertexformat());
    if (fvf & D3DFVF_DIFFUSE)
        LogMessage(&g_Log, "Object %s[%u] have vertex color.\n", OwnerName().c_str(), index);
    stride = D3DXGetFVFVertexSize(fvf);
    if (message.numvertices() > 65535)
        LogMessage(&g_Log, "ERROR: Object %s contain more than 65535 vertices\n", OwnerName().c_str());
    vertexCount = uint32_t(message.numvertices());
    // Takes exactly count times stride bytes, so surplus bytes in the message are dropped.
    vertexData->assign(
        message.vertices().begin(), message.vertices().begin() + ptrdiff_t(size_t(vertexCount) * stride));

    // Moves the 16 bytes of weights and indices out of each vertex into blendData, leaving a plain
    // position format. A vertex with position, blend data, normal and one 2D texture coordinate
    // shrinks from 48 to 32 bytes. After this the normal sits at offset 12, where
    // ComputeSmoothNormals writes it.
    if (fvf & kBlendBits) {
        const DWORD newFvf = (fvf & ~kBlendBits) | D3DFVF_XYZ;
        const UINT newStride = D3DXGetFVFVertexSize(newFvf);
        std::vector<uint8_t> split(size_t(vertexCount) * newStride);
        blendData.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
            const uint8_t* src = vertexData->data() + i * stride;
            uint8_t* dst = split.data() + i * newStride;
            std::memcpy(dst, src, 12);
            // Skips the old 28-byte head and copies whatever follows it right behind the position.
            std::memcpy(dst + 12, src + 28, stride - 28);
            std::memcpy(&blendData[i], src + 12, 16);
        }
        fvf = newFvf;
        stride = newStride;
        *vertexData = std::move(split);
    }

    // Only the indices the count names were checked; bytes past them are
    // left in the pack.
    faceCount = uint32_t(message.numindices() / 3);
    // Holds whole triangles only, so its size is always faceCount times 3.
    indexData->resize(size_t(faceCount) * 3);
    if (!indexData->empty())
        std::memcpy(indexData->data(), message.indices().data(), indexData->size() * 2);

    // Meshes with blend data are never reordered: blendData runs parallel to the vertices, and
    // CreateBuffers would move the vertices without it, giving them each other's bones.
    CreateBuffers(blendData.empty() && optimize && g_OptimizeMeshes);
    UploadVertices(smoothNormals);

    Material* found = scene ? scene->FindMaterial(message.materialname()) : nullptr;
    if (found) {
        // With a single texture coordinate set only set 0 exists, so the light map is pointed at
        // it. This changes the scene's material itself, not a private copy.
        if (found->IsMapUsed(MAP_LIGHT) && DecodeFvf(fvf).textureSetCount == 1)
            found->GetMap(MAP_LIGHT)->SetTexCoordIndex(0);
    } else {
        // The mesh holds this material in ownMaterial because the material member set below is a
        // plain pointer and keeps nothing alive.
        ownMaterial = scene ? scene->MakeMeshMaterial(message.materialname())
                            : std::make_shared<Material>(Material(), message.materialname());
        found = ownMaterial.get();
    }
    SetMaterial(found);

    if (!blendData.empty())
        for (const ScenePack::Bone& b : message.bone())
            bones.push_back({ b.name(), uint8_t(b.index() & 0xFF) });

    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Bounds are taken with an identity matrix, so they are in the mesh's own space and describe
    // the undeformed vertices. A mesh with no vertices gets a minimum above its maximum.
    boundsMin = GetBoundingBoxMin(identity);
    boundsMax = GetBoundingBoxMax(identity);
    const D3DXVECTOR3 n = boundsMin, x = boundsMax;
    // The first two entries are the opposite corners, minimum and maximum; the other six follow.
    corners = { { n.x, n.y, n.z }, { x.x, x.y, x.z }, { n.x, x.y, x.z }, { n.x, n.y, x.z }, { x.x, n.y, x.z },
        { x.x, n.y, n.z }, { x.x, x.y, n.z }, { n.x, x.y, n.z } };
    valid = true;
}

// Copies the state of a built mesh. Vertex and index data and the index buffer are shared through
// their pointers, while vectors such as blendData and bones are duplicated. The reference count
// starts afresh, and the cached palette variable is left out, so the copy looks it up for itself.
// A new member has to be added to this list by hand, or copies will start without it.
Mesh::Mesh(const Mesh& s)
    : RefCounter()
    , tangentsBuilt(s.tangentsBuilt)
    , tangentBuffer { s.tangentBuffer[0], s.tangentBuffer[1] }
    , vertexMapping(s.vertexMapping)
    , indices32(s.indices32)
    , vertexData(s.vertexData)
    , smoothedVertexData(s.smoothedVertexData)
    , smoothedReady(s.smoothedReady)
    , vertexCount(s.vertexCount)
    , indexData(s.indexData)
    , faceCount(s.faceCount)
    , material(s.material)
    , lastTechnique(s.lastTechnique)
    , omniPassTechnique(s.omniPassTechnique)
    , fvf(s.fvf)
    , blendData(s.blendData)
    , transparent(s.transparent)
    , vertexBuffer(s.vertexBuffer)
    , stride(s.stride)
    , indexBuffer(s.indexBuffer)
    , cullModeOverride(s.cullModeOverride)
    , boundsMin(s.boundsMin)
    , boundsMax(s.boundsMax)
    , corners(s.corners)
    , visible(s.visible)
    , visibilityWorld(s.visibilityWorld)
    , cullingEnabled(s.cullingEnabled)
    , setFvfPerPass(s.setFvfPerPass)
    , useMaterial(s.useMaterial)
    , bones(s.bones)
    , dumpRenderInfo(s.dumpRenderInfo)
    , owner(s.owner)
    , meshIndex(s.meshIndex)
    , uploadedVariant(s.uploadedVariant)
    , occluders(s.occluders)
    , occluded(s.occluded)
    , customUsage(s.customUsage)
    , usage(s.usage)
    , treePoints(s.treePoints)
    , treeRoot(s.treeRoot)
    , scene(s.scene)
    , boneInfoBuffer(s.boneInfoBuffer)
    , boneOffsets(s.boneOffsets)
    , boneObjects(s.boneObjects)
    , bonePalette(s.bonePalette)
    , boneOffsetsReady(s.boneOffsetsReady)
    , hardwareSkinning(s.hardwareSkinning)
    , smoothNormals(s.smoothNormals)
    , valid(s.valid)
    , ownMaterial(s.ownMaterial)
{
    std::memcpy(visibilityPlanes, s.visibilityPlanes, sizeof(visibilityPlanes));
}

Mesh::~Mesh() = default;

const std::string& Mesh::OwnerName() const
{
    static const std::string none;
    return owner ? owner->GetName() : none;
}

std::string Mesh::BufferTag(const char* suffix) const
{
    return OwnerName() + FormatString("_mesh%02u", meshIndex) + suffix;
}

// A usage set explicitly replaces the default, which is dynamic for meshes with blend data and 0
// for others. Write-only is added in both cases.
DWORD Mesh::DefaultUsage() const
{
    return (customUsage ? usage : (blendData.empty() ? 0 : D3DUSAGE_DYNAMIC)) | D3DUSAGE_WRITEONLY;
}

// The buffers read the mesh's own vertices and indices, which it keeps for
// its queries anyway: the data is in memory once, and a device loss rebuilds
// the buffers from it. Reordering for the vertex cache happens in place, in
// the same vectors, before anything is uploaded.
void Mesh::CreateBuffers(bool optimise)
{
    const std::string tag = BufferTag("");
    indexBuffer = CIndexBufferManager::GetInstance()->CreateSharedBuffer(
        UINT(indexData->size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, tag, indexData);
    vertexBuffer = CVertexBufferManager::GetInstance()->CreateSharedBuffer(
        stride * vertexCount, fvf, DefaultUsage(), D3DPOOL_DEFAULT, false, tag, vertexData);
    if (!optimise || faceCount == 0 || faceCount > kMaxOptimisedMeshFaces)
        return;
    std::vector<DWORD> faceRemap(faceCount);
    // Failure here is harmless to the mesh: the faces simply keep their order, as nothing has been
    // changed yet.
    HRESULT hr = D3DXOptimizeFaces(indexData->data(), faceCount, vertexCount, FALSE, faceRemap.data());
    if (FAILED(hr)) {
        LogMessage(&g_Log, "FAILED to optimize mesh (parent object %s) index buffer: %s\n", OwnerName().c_str(),
            DXGetErrorStringA(hr));
        return;
    }
    std::vector<uint16_t> orderedFaces(indexData->size());
    // faceRemap is read as new to old: if faceRemap[0] is 5, old face 5 is now drawn first. Each
    // face is three 16-bit indices, 6 bytes.
    for (uint32_t k = 0; k < faceCount; ++k)
        std::memcpy(&orderedFaces[size_t(k) * 3], &(*indexData)[size_t(faceRemap[k]) * 3], 6);
    std::copy(indexData->begin() + ptrdiff_t(faceCount) * 3, indexData->end(),
        orderedFaces.begin() + ptrdiff_t(faceCount) * 3);
    *indexData = std::move(orderedFaces);

    if (vertexCount == 0)
        return;
    std::vector<DWORD> vertexRemap(vertexCount);
    hr = D3DXOptimizeVertices(indexData->data(), faceCount, vertexCount, FALSE, vertexRemap.data());
    // The new face order stays in place on failure; it still refers to the unmoved vertices.
    if (FAILED(hr)) {
        LogMessage(&g_Log, "FAILED to optimize mesh (parent object %s) vertex buffer: %s\n", OwnerName().c_str(),
            DXGetErrorStringA(hr));
        return;
    }
    std::vector<uint8_t> orderedVertices(vertexData->size());
    // vertexRemap is read the other way, old to new. With {2, 0, 1}, old vertex 0 moves to place
    // 2, and the loop below turns every index 0 into 2. Both steps must happen together, or the
    // faces would point at the wrong vertices.
    for (uint32_t i = 0; i < vertexCount; ++i)
        std::memcpy(&orderedVertices[size_t(vertexRemap[i]) * stride], &(*vertexData)[size_t(i) * stride], stride);
    for (uint16_t& v : *indexData)
        if (v < vertexCount)
            v = uint16_t(vertexRemap[v]);
    *vertexData = std::move(orderedVertices);
}

void Mesh::UploadVertices(bool variant)
{
    // uploadedVariant remembers the last successful request, so repeating it costs nothing. It is
    // not updated when the buffer gives no pointer, and the next call tries again.
    if (variant == uploadedVariant)
        return;
    uint8_t* destination = vertexBuffer ? static_cast<uint8_t*>(vertexBuffer->GetData(false)) : nullptr;
    if (!destination)
        return;
    const std::vector<uint8_t>* source = vertexData.get();
    if (smoothNormals) {
        if (!smoothedReady)
            ComputeSmoothNormals();
        source = &smoothedVertexData;
    }
    vertexBuffer->GetData(true);
    std::memcpy(destination, source->data(), std::min(source->size(), size_t(vertexCount) * stride));
    uploadedVariant = variant;
}

// Gives all vertices at one position the average normal of the faces around it, which hides seams
// where vertices were doubled for texture coordinates. Positions are matched on a grid of 1/10000
// unit. The result goes into a separate copy and vertexData stays as it was.
void Mesh::ComputeSmoothNormals()
{
    smoothedVertexData = *vertexData;
    // Set before the format test, so a mesh without normals keeps a plain copy and is not examined
    // again.
    smoothedReady = true;
    if (!(fvf & D3DFVF_NORMAL) || stride < 24)
        return;
    const uint8_t* data = vertexData->data();
    std::map<QuantizedPoint, std::vector<uint32_t>> vertices;
    for (uint32_t i = 0; i < vertexCount; ++i)
        vertices[QuantizedPoint(PositionAt(data, stride, i), 10000.0f)].push_back(i);
    std::map<QuantizedPoint, std::vector<D3DXVECTOR3>> normals;
    for (uint32_t f = 0; f < faceCount && size_t(f) * 3 + 2 < indexData->size(); ++f) {
        const uint16_t a = (*indexData)[f * 3], b = (*indexData)[f * 3 + 1], c = (*indexData)[f * 3 + 2];
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount)
            continue;
        const D3DXVECTOR3 pa = PositionAt(data, stride, a), pb = PositionAt(data, stride, b),
                          pc = PositionAt(data, stride, c);
        D3DXVECTOR3 e1 = pc - pa, e2 = pb - pa, n;
        // The order of the edges decides which way the normal points: corners (0,0,0), (1,0,0),
        // (0,1,0) give (0, 0, -1). Swapping e1 and e2 would flip the lighting.
        D3DXVec3Cross(&n, &e1, &e2);
        // Normalising first makes each face count equally in the sum, whatever its area.
        D3DXVec3Normalize(&n, &n);
        for (const D3DXVECTOR3* p : { &pa, &pb, &pc })
            normals[QuantizedPoint(*p, 10000.0f)].push_back(n);
    }
    for (const auto& [key, list] : normals) {
        D3DXVECTOR3 s(0, 0, 0);
        for (const D3DXVECTOR3& n : list)
            s += n;
        D3DXVec3Normalize(&s, &s);
        auto it = vertices.find(key);
        if (it == vertices.end())
            continue;
        // Writes the 12 bytes after the position, where the normal lies. Vertices that no face
        // uses never get here and keep their own normal.
        for (uint32_t v : it->second)
            std::memcpy(&smoothedVertexData[size_t(v) * stride + 12], &s, 12);
    }
}

void Mesh::SetMaterial(Material* value)
{
    material = value;
    if (material)
        transparent = material->HasAlphaMap();
}

IDirect3DVertexBuffer9* Mesh::GetVertexBuffer()
{
    return vertexBuffer ? vertexBuffer->GetBuffer() : nullptr;
}

DWORD Mesh::GetVertexBufferUsage() const
{
    return vertexBuffer ? vertexBuffer->GetUsage() : 0;
}

// Goes through every vertex on each call, so the cost grows with the mesh. Transforming the
// vertices, not the corners of a stored box, keeps the result tight under rotation. With no
// vertices the huge starting value is returned.
D3DXVECTOR3 Mesh::GetBoundingBoxMin(const D3DXMATRIX& matrix) const
{
    D3DXVECTOR3 result(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        D3DXVECTOR3 p = PositionAt(vertexData->data(), stride, i);
        D3DXVec3TransformCoord(&p, &p, &matrix);
        D3DXVec3Minimize(&result, &result, &p);
    }
    return result;
}

D3DXVECTOR3 Mesh::GetBoundingBoxMax(const D3DXMATRIX& matrix) const
{
    D3DXVECTOR3 result(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        D3DXVECTOR3 p = PositionAt(vertexData->data(), stride, i);
        D3DXVec3TransformCoord(&p, &p, &matrix);
        D3DXVec3Maximize(&result, &result, &p);
    }
    return result;
}

// Only the vertex buffer is new; the index buffer and the data behind both stay shared. The
// returned object comes from a plain new, with a reference count of its own.
Mesh* Mesh::Clone()
{
    // The copy reads the same vertices: nothing writes them in place once
    // the mesh is built (a rebuild makes new ones), and its own buffer takes
    // a copy of them only when something writes to it.
    Mesh* clone = new Mesh(*this);
    clone->vertexBuffer = CVertexBufferManager::GetInstance()->CreateSharedBuffer(
        stride * vertexCount, fvf, DefaultUsage(), D3DPOOL_DEFAULT, false, BufferTag("_clone"), clone->vertexData);
    return clone;
}

size_t Mesh::GetCopyBytes() const
{
    // The vertex buffer twice: the device's, and the copy a frame animation
    // or skinning writes to.
    size_t bytes = sizeof(Mesh) + 2 * size_t(stride) * vertexCount;
    // The indices once: a copy shares them with its source, but draws all
    // of its faces every frame, so they bound the faces the copies make a
    // frame draw as the vertices bound what the copies hold.
    bytes += indexData ? indexData->size() * sizeof(uint16_t) : 0;
    bytes += smoothedVertexData.size() + blendData.size() * sizeof(BlendRecord)
        + (vertexMapping.size() + indices32.size()) * sizeof(uint32_t) + corners.size() * sizeof(D3DXVECTOR3)
        + treePoints.size() * sizeof(D3DXVECTOR3) + boneOffsets.size() * sizeof(D3DXMATRIX)
        + (boneObjects.size() + bones.size()) * sizeof(MeshBone) + bonePalette.size() * sizeof(D3DXVECTOR4);
    // A copy holds its bones' names of its own, as long as a pack gave them.
    for (const MeshBone& b : bones)
        bytes += b.name.size();
    // Walks the triangle tree with its own stack instead of recursion, so depth costs heap memory
    // and not call stack. The root node is counted too.
    std::vector<const MeshTreeNode*> open { &treeRoot };
    while (!open.empty()) {
        const MeshTreeNode* node = open.back();
        open.pop_back();
        bytes += sizeof(MeshTreeNode) + node->triangles.size() * sizeof(node->triangles[0]);
        for (const MeshTreeNode& child : node->children)
            open.push_back(&child);
    }
    return bytes;
}

// Draws the mesh once per material pass, or once in all when there is no material in use. Vertex
// streams are bound first, then the pass is applied, then mesh overrides, then the draw.
void Mesh::Render(IDirect3DDevice9* device)
{
    if (!valid)
        return;
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    const bool withMaterial = material && useMaterial;
    int passes = 1;
    if (withMaterial)
        passes = material->GetPassCount();
    if (passes <= 0)
        return;
    if (withMaterial) {
        const void* technique = material->GetTechnique();
        // Whether the technique uses advanced lighting is asked again only when the technique
        // pointer changes.
        if (technique && technique != lastTechnique) {
            lastTechnique = technique;
            omniPassTechnique = material->IsAdvancedLighting();
        }
    }
    // The tangent stream goes to techniques that read the "Tangent" input.
    const bool needsTangents = withMaterial && material->RequiresTangents();
    // Done before the loop so that tangents exist when the first pass binds stream 1.
    if (needsTangents && TangentsMissing())
        EnsureTangents();
    UploadVertices(smoothNormals && omniPassTechnique);
    for (int p = 0; p < passes; ++p) {
        m->PushStates();
        const VertexBufferPtr& tangents = tangentBuffer[smoothNormals ? 1 : 0];
        // Optional streams are packed without gaps: bone data use stream 2 when tangents are bound
        // and stream 1 otherwise. The unused stream is set to null so that a buffer from an
        // earlier draw does not stay bound.
        UINT nextStream = 1;
        if (needsTangents && tangents) {
            device->SetStreamSource(1, tangents->GetBuffer(), tangents->GetOffset(), 32);
            ++nextStream;
        } else
            device->SetStreamSource(1, nullptr, 0, 0);
        if (hardwareSkinning && boneInfoBuffer)
            nextStream = BindBonePalette(device, nextStream);
        else
            device->SetStreamSource(nextStream, nullptr, 0, 0);
        // Comes before ApplyPass, so clearing the vertex shader cannot undo one that the pass
        // sets.
        if (setFvfPerPass) {
            device->SetFVF(fvf);
            device->SetVertexShader(nullptr);
        }
        if (withMaterial)
            material->ApplyPass(device, p);
        // Comes after ApplyPass so that it wins over a cull mode set by the pass; PopStates closes
        // the scope opened for this pass.
        if (cullModeOverride != 0)
            m->SetRenderState(D3DRS_CULLMODE, DWORD(cullModeOverride));
        if (dumpRenderInfo) {
            LogMessage(&g_Log, "Out render information %u mesh of %s object\n", meshIndex, OwnerName().c_str());
            const std::string directory
                = FormatString("%s_Mesh%02u_Pass%02u", OwnerName().c_str(), meshIndex, unsigned(p));
            DumpDeviceState(directory.c_str());
            WriteMeshInfo(directory);
        }
        device->SetIndices(indexBuffer->GetBuffer());
        device->SetStreamSource(0, vertexBuffer->GetBuffer(), vertexBuffer->GetOffset(), stride);
        // The buffers may begin partway into a larger one. The vertex side is handled by the byte
        // offset in SetStreamSource, the index side by a start position counted in indices, so the
        // base vertex stays 0.
        const UINT startIndex = indexBuffer->GetStartIndex();
        if (faceCount > 0) {
            // When UpdateClipPlane returns true, a single triangle is drawn and the call repeated
            // before the full draw. That extra triangle is left out of the counters.
            if (m->UpdateClipPlane()) {
                device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount, startIndex, 1);
                m->UpdateClipPlane();
            }
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount, startIndex, faceCount);
        }
        g_TriangleCount += faceCount;
        ++g_DrawCount;
        m->PopStates();
    }
}

void Mesh::WriteMeshInfo(const std::string& directory)
{
    // The result is ignored because the directory may already exist; if it cannot be used, opening
    // the file fails and the method returns.
    CreateDirectoryA(directory.c_str(), nullptr);
    FILE* file = nullptr;
    if (fopen_s(&file, (directory + "\\MeshInfo.txt").c_str(), "wb") != 0 || !file)
        return;
    if (material && material->GetEffect().IsValid()) {
        MaterialEffect& effect = material->GetEffect();
        if (effect.IsAdvancedLighting()) {
            const Technique& ambient = effect.GetAmbientTechnique();
            std::fprintf(file, "Ambient effect: %s [%u]\n", ambient.GetTechniqueName().c_str(),
                unsigned(ambient.GetPassCount()));
        }
        const Technique* technique = effect.GetTechnique();
        std::fprintf(file, "Effect: %s; Technique: %s [%u]\n", effect.GetChosenEffectName().c_str(),
            technique ? technique->GetTechniqueName().c_str() : "",
            technique ? unsigned(technique->GetPassCount()) : 0u);
    }
    std::fclose(file);
}

// Switching on creates the bone stream the first time and reuses it later. Switching off keeps the
// buffer and does not turn culling back on.
void Mesh::SetHardwareSkinning(bool on)
{
    hardwareSkinning = on;
    if (!on)
        return;
    if (!blendData.empty() && !boneInfoBuffer) {
        CreateBoneInfoBuffer();
        boneOffsetsReady = false;
    }
    // The stored bounds fit the undeformed vertices, and a posed mesh can reach outside them, so
    // culling by them could drop a visible mesh.
    cullingEnabled = false;
}

// Packs each blend record into 16 bytes, three float weights and four index bytes, which is the
// size of the position plus diffuse format named here. BindBonePalette binds the stream with the
// same stride.
void Mesh::CreateBoneInfoBuffer()
{
    boneInfoBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(
        16 * vertexCount, D3DFVF_XYZ | D3DFVF_DIFFUSE, 0, D3DPOOL_DEFAULT, false, "BoneInfo");
    uint8_t* out = static_cast<uint8_t*>(boneInfoBuffer->GetData(true));
    if (!out)
        return;
    for (size_t i = 0; i < blendData.size() && i < vertexCount; ++i) {
        const BlendRecord& b = blendData[i];
        // An unused influence gets weight 0 and, below, index 0, because 255 could point past the
        // palette. Indices {3, 255, 255, 255} are stored as {3, 0, 0, 0} with weights (weight0, 0,
        // 0).
        const float w[3] = { b.index[0] == 255 ? 0.0f : b.weight0, b.index[1] == 255 ? 0.0f : b.weight1,
            b.index[2] == 255 ? 0.0f : b.weight2 };
        std::memcpy(out + i * 16, w, 12);
        for (int k = 0; k < 4; ++k)
            out[i * 16 + 12 + size_t(k)] = b.index[k] == 255 ? 0 : b.index[k];
    }
}

namespace {

// The first key-frame matrix of the object times those of its ancestors.
D3DXMATRIX BindWorld(const Object* object)
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    // D3DX uses row vectors, so each parent is multiplied on the right: object, then parent, then
    // grandparent. A null object gives identity.
    for (const Object* o = object; o; o = o->GetParent())
        D3DXMatrixMultiply(&m, &m, &o->GetFirstKeyFrame()->matrix);
    return m;
}

} // namespace

// Finds the bone objects by name and computes, for each, the matrix from the mesh's space to the
// bone's space in the first key frame. It runs again whenever boneOffsetsReady has been cleared.
void Mesh::PrepareBoneOffsets()
{
    boneObjects.assign(bones.size(), nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    boneOffsets.assign(bones.size(), identity);
    const D3DXMATRIX ownerBind = BindWorld(owner);
    for (const MeshBone& b : bones) {
        if (b.index >= bones.size())
            continue; // refused when the mesh was built
        Object* object = scene ? scene->FindObject(b.name, OBJECT_TYPE_PLAIN) : nullptr;
        // Both tables are addressed by the bone's index, the number stored in the vertices. A bone
        // whose object is not found keeps a null object and an identity offset.
        boneObjects[b.index] = object;
        if (!object)
            continue;
        D3DXMATRIX inverse;
        const D3DXMATRIX boneBind = BindWorld(object);
        D3DXMatrixInverse(&inverse, nullptr, &boneBind);
        // Owner bind times inverse bone bind. Once ComputeBonePalette multiplies by the bone's
        // current world matrix, a bone still in its first-frame pose cancels out and leaves the
        // owner's own placement.
        D3DXMatrixMultiply(&boneOffsets[b.index], &ownerBind, &inverse);
    }
    boneOffsetsReady = true;
}

// Returns a reference to the member, so the next call overwrites what the caller sees.
const std::vector<D3DXVECTOR4>& Mesh::ComputeBonePalette()
{
    if (!boneOffsetsReady)
        PrepareBoneOffsets();
    bonePalette.resize(boneObjects.size() * 3);
    for (size_t i = 0; i < boneObjects.size(); ++i) {
        D3DXMATRIX M = boneOffsets[i];
        if (boneObjects[i])
            D3DXMatrixMultiply(&M, &boneOffsets[i], &boneObjects[i]->GetWorldMatrix());
        // Each vector is a column of the matrix, so its dot product with (x, y, z, 1) yields one
        // coordinate. The fourth column is constant for affine matrices and is left out. Bone 2
        // fills entries 6 to 8, and 40 bones need 120.
        bonePalette[i * 3] = D3DXVECTOR4(M._11, M._21, M._31, M._41);
        bonePalette[i * 3 + 1] = D3DXVECTOR4(M._12, M._22, M._32, M._42);
        bonePalette[i * 3 + 2] = D3DXVECTOR4(M._13, M._23, M._33, M._43);
    }
    return bonePalette;
}

// Sends the palette to the effect and binds the bone stream. Returns the next free stream number,
// or the same number when the technique has no BoneMatrices variable or the buffer is missing.
UINT Mesh::BindBonePalette(IDirect3DDevice9* device, UINT stream)
{
    if (!boneOffsetsReady)
        PrepareBoneOffsets();
    // The lookup by name is cached per material and repeated when the material changes or the
    // variable it found no longer exists; the weak pointer reveals the latter.
    if (material != paletteMaterial || paletteVariable.expired()) {
        paletteMaterial = material;
        paletteVariable.reset();
        if (material)
            if (Technique* technique = material->GetTechnique())
                paletteVariable = technique->GetVariable("BoneMatrices");
    }
    const std::shared_ptr<EffectVariable> variable = paletteVariable.lock();
    if (!variable || !boneInfoBuffer)
        return stream;
    ComputeBonePalette();
    variable->SetVectorArray(bonePalette.data(), unsigned(bonePalette.size()));
    device->SetStreamSource(stream, boneInfoBuffer->GetBuffer(), boneInfoBuffer->GetOffset(), 16);
    return stream + 1;
}

void Mesh::AppendBoneNameSuffix(const std::string& suffix)
{
    for (MeshBone& b : bones)
        b.name += suffix;
    // The cached objects were found under the old names, so the next palette has to search again.
    boneOffsetsReady = false;
}

void Mesh::RenameBone(const std::string& oldName, const std::string& newName)
{
    for (MeshBone& b : bones)
        if (b.name == oldName) {
            b.name = newName;
            // Only the first bone with that name is renamed.
            break;
        }
    boneOffsetsReady = false;
}

// Affects meshes built from now on; existing ones keep their order.
void Mesh::SetOptimizeMeshes(bool on)
{
    g_OptimizeMeshes = on;
}
bool Mesh::GetOptimizeMeshes()
{
    return g_OptimizeMeshes;
}
unsigned Mesh::GetTriangleCount()
{
    return g_TriangleCount;
}
void Mesh::ResetTriangleCount()
{
    g_TriangleCount = 0;
}
// Adds to the triangle total only; the draw count does not move.
void Mesh::AddTriangles(unsigned n)
{
    g_TriangleCount += n;
}
unsigned Mesh::GetDrawCount()
{
    return g_DrawCount;
}
void Mesh::ResetDrawCount()
{
    g_DrawCount = 0;
}
