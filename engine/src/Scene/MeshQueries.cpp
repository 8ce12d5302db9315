/*
 * Answers questions about a mesh's geometry on the CPU, such as whether it is in view or hidden
 * and where a line meets it, and copies, blends, sorts and debug-draws its data. Line tests go
 * through an octree once BuildBoundingTree has filled treeRoot and treePoints; otherwise they scan
 * the vertex and index buffers. IsVisible and IsOccluded keep their results in the mesh and read
 * the world transform from the device state manager, so it has to be set before they run.
 */
#include <Engine/Camera.h>
#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/FrustumClipping.h>
#include <Engine/GeomObject.h>
#include <Engine/MathUtils.h>
#include <Engine/Mesh.h>
#include <Engine/Octree.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/TangentSpace.h>

#include <d3dx9mesh.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// A vertex starts with its position, three floats in 12 bytes. Copying them needs no float
// alignment of the address. The index is unchecked, so callers keep it below the vertex count.
D3DXVECTOR3 PositionAt(const uint8_t* data, UINT stride, size_t i)
{
    D3DXVECTOR3 p;
    std::memcpy(&p, data + i * stride, 12);
    return p;
}

// One plane with no corner on its side 1 proves the box is outside. The test errs towards visible:
// a box beyond a frustum edge can satisfy each plane with a different corner.
bool CornersInside(const std::vector<D3DXVECTOR3>& corners, const float planes[6][4])
{
    for (int p = 0; p < 6; ++p) {
        bool any = false;
        for (const D3DXVECTOR3& c : corners)
            if (PointPlaneSide(planes[p], c) == 1) {
                any = true;
                break;
            }
        if (!any)
            return false;
    }
    return true;
}

// Finds the barycentric weights u and v and the line parameter t by cross products. The sign of t
// is not tested, so a hit behind o counts too. For A (0, 0, 0), B (1, 0, 0), C (0, 1, 0), o (0.25,
// 0.25, 1) and d (0, 0, -1), det is 1, u and v are 0.25, t is 1 and the point is (0.25, 0.25, 0).
bool IntersectLineTriangle(D3DXVECTOR3* point, const D3DXVECTOR3& A, const D3DXVECTOR3& B, const D3DXVECTOR3& C,
    const D3DXVECTOR3& o, const D3DXVECTOR3& d)
{
    const D3DXVECTOR3 e1 = B - A, e2 = C - A;
    D3DXVECTOR3 p, q;
    D3DXVec3Cross(&p, &d, &e2);
    const float det = D3DXVec3Dot(&e1, &p);
    // det nears zero when the line runs parallel to the triangle or the triangle has no area, and
    // it is a divisor below. Its sign tells the facing, which the absolute value ignores.
    if (std::fabs(det) < 1.1920929e-7f)
        return false;
    const D3DXVECTOR3 s = o - A;
    const float u = D3DXVec3Dot(&s, &p) / det;
    if (u < 0.0f || u > 1.0f)
        return false;
    D3DXVec3Cross(&q, &s, &e1);
    const float v = D3DXVec3Dot(&d, &q) / det;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    const float t = D3DXVec3Dot(&e2, &q) / det;
    *point = o + t * d;
    return true;
}

// Triangle against the unit cube around the origin: separating axes of the
// box, the triangle's normal and the nine edge products.
// `budget` counts the triangle entries the nodes may still hold: a triangle
// that crosses many cells is held by each, and a node that would pass the
// budget by splitting stays a leaf.
void BuildNode(MeshTreeNode& node, float size, const D3DXVECTOR3& centre,
    const std::vector<std::array<uint32_t, 3>>& triangles, const std::vector<D3DXVECTOR3>& points, int depth,
    size_t& budget)
{
    node.size = size;
    node.centre = centre;
    std::vector<std::array<uint32_t, 3>> kept;
    for (const auto& t : triangles) {
        float v[9];
        for (int k = 0; k < 3; ++k) {
            // Maps the cell to a cube of edge 1 around the origin: in a cell of size 4 centred at
            // 2, a coordinate of 3 becomes 0.25. Size 0 would divide by zero, so the points
            // collapse to the origin.
            const D3DXVECTOR3 p = size > 0.0f ? (points[t[size_t(k)]] - centre) / size : D3DXVECTOR3(0, 0, 0);
            v[k * 3] = p.x;
            v[k * 3 + 1] = p.y;
            v[k * 3 + 2] = p.z;
        }
        if (TriangleCubeIntersect(v))
            kept.push_back(t);
    }
    // One counter serves the whole recursion. It is unsigned, so the subtraction stops at zero
    // instead of wrapping to a huge budget.
    budget -= std::min(budget, kept.size());
    // Splitting assumes the worst case, eight children that each hold all kept triangles. A mesh
    // of 100 triangles starts with a budget of 5696; a root that keeps them all leaves 5596, 800
    // fits, and it splits. At depth 6 a cell's edge is 1/64 of the root's.
    if (kept.size() <= 1 || depth >= 6 || kept.size() * 8 > budget) {
        // Triangles are stored in leaves alone: QueryNode takes a node with triangles for a leaf
        // and does not look at its children.
        node.triangles = std::move(kept);
        return;
    }
    static const float signs[8][3] = { { 1, 1, 1 }, { 1, 1, -1 }, { -1, 1, -1 }, { -1, 1, 1 }, { 1, -1, 1 },
        { 1, -1, -1 }, { -1, -1, -1 }, { -1, -1, 1 } };
    node.children.resize(8);
    for (int i = 0; i < 8; ++i)
        BuildNode(node.children[size_t(i)], size / 2,
            centre + D3DXVECTOR3(signs[i][0] * size / 4, signs[i][1] * size / 4, signs[i][2] * size / 4), kept, points,
            depth + 1, budget);
}

// Skips a cell the line misses together with everything below it, and stops at the first hit. A
// leaf answers with the first triangle of its list that the line meets. The point has meaning only
// when the result is true.
bool QueryNode(const MeshTreeNode& node, const D3DXVECTOR3& o, const D3DXVECTOR3& d,
    const std::vector<D3DXVECTOR3>& points, D3DXVECTOR3* hit)
{
    const D3DXVECTOR3 half(node.size / 2, node.size / 2, node.size / 2);
    if (!RayIntersectsBox(node.centre - half, node.centre + half, o, d))
        return false;
    if (!node.triangles.empty()) {
        for (const auto& t : node.triangles)
            if (IntersectLineTriangle(hit, points[t[0]], points[t[1]], points[t[2]], o, d))
                return true;
        return false;
    }
    if (node.children.empty())
        return false;
    std::vector<size_t> order(node.children.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<float> distance(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const D3DXVECTOR3 delta = node.children[i].centre - o;
        distance[i] = D3DXVec3Length(&delta);
    }
    // Cells whose centres are nearer to o go first, because the search ends with the first child
    // that reports a hit.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distance[a] < distance[b]; });
    for (size_t i : order)
        if (QueryNode(node.children[i], o, d, points, hit))
            return true;
    return false;
}

// Distance to the eye per vertex, filled by SortFaces and read by its comparison. Meshes share it
// to reuse its memory, so two sorts must not run at the same time.
std::vector<float> g_SortDistances;

} // namespace

// Even with recompute set, the test runs again only if the frustum planes or the device's world
// matrix differ in their bytes from those of the last test.
bool Mesh::IsVisible(bool recompute)
{
    if (!recompute)
        return visible;
    const float(*planes)[4] = Camera::GetCurrentFrustumPlanes();
    const D3DXMATRIX* world = CDeviceStateManager::GetInstance()->GetTransform(D3DTS_WORLD);
    if (std::memcmp(planes, visibilityPlanes, sizeof(visibilityPlanes)) == 0
        && std::memcmp(world, &visibilityWorld, sizeof(D3DXMATRIX)) == 0)
        return visible;
    // Stored before the test, because IsInFrustum reads visibilityWorld when the mesh has no
    // owner.
    std::memcpy(visibilityPlanes, planes, sizeof(visibilityPlanes));
    visibilityWorld = *world;
    visible = IsInFrustum(planes);
    return visible;
}

bool Mesh::IsInFrustum(const float planes[6][4]) const
{
    if (corners.empty())
        return false;
    const D3DXMATRIX& world = owner ? owner->GetWorldMatrix() : visibilityWorld;
    std::vector<D3DXVECTOR3> transformed(corners.size());
    for (size_t i = 0; i < corners.size(); ++i)
        D3DXVec3TransformCoord(&transformed[i], &corners[i], &world);
    return CornersInside(transformed, planes);
}

// Whatever prevents the test counts as not occluded: no occluders, an owner that opts out, or a
// corner count other than eight, which the fixed array below relies on. Resetting the member first
// keeps an early return from giving an old answer.
bool Mesh::IsOccluded(IDirect3DDevice9*)
{
    occluded = false;
    if (!occluders || (owner && !owner->GetOccluderTest()) || occluders->GetActiveOccluders().empty()
        || corners.size() != 8)
        return occluded;
    const D3DXMATRIX* world = CDeviceStateManager::GetInstance()->GetTransform(D3DTS_WORLD);
    D3DXVECTOR3 transformed[8];
    for (size_t i = 0; i < 8; ++i)
        D3DXVec3TransformCoord(&transformed[i], &corners[i], world);
    occluded = occluders->Hides(transformed);
    return occluded;
}

bool Mesh::IsOccludedNow()
{
    return IsOccluded(CDeviceStateManager::GetInstance()->GetDevice());
}

// Takes the line and returns the hit in world space. With a tree, the line is moved into mesh
// space; without one, the triangles are moved to world space and the hit nearest to origin wins.
// The tree holds copied positions, while the scan sees what the buffers hold now.
bool Mesh::IntersectRay(D3DXVECTOR3* point, int* triangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
    const D3DXMATRIX& world) const
{
    if (!treeRoot.triangles.empty() || !treeRoot.children.empty()) {
        D3DXMATRIX inverse, transpose;
        D3DXMatrixInverse(&inverse, nullptr, &world);
        D3DXMatrixTranspose(&transpose, &world);
        D3DXVECTOR3 o, d, hit;
        D3DXVec3TransformCoord(&o, &origin, &inverse);
        // For a rotation the transpose equals the inverse, and uniform scale changes only the
        // length of the result. The translation plays no part in a direction.
        D3DXVec3TransformNormal(&d, &direction, &transpose);
        if (!QueryNode(treeRoot, o, d, treePoints, &hit))
            return false;
        D3DXVec3TransformCoord(point, &hit, &world);
        return true;
    }
    const uint8_t* vertices = vertexBuffer ? static_cast<const uint8_t*>(vertexBuffer->GetData(false)) : nullptr;
    const uint16_t* indices = indexBuffer ? static_cast<const uint16_t*>(indexBuffer->GetData(false)) : nullptr;
    if (!vertices || !indices)
        return false;
    float best = 3.4028235e38f;
    bool found = false;
    const size_t triangles = indexData->size() / 3;
    for (size_t k = 0; k < triangles; ++k) {
        D3DXVECTOR3 v[3];
        bool inside = true;
        for (int j = 0; j < 3; ++j) {
            const uint16_t i = indices[k * 3 + size_t(j)];
            // An index past the vertices would read outside them, so its triangle is passed over.
            if (i >= vertexCount) {
                inside = false;
                break;
            }
            v[j] = PositionAt(vertices, stride, i);
            D3DXVec3TransformCoord(&v[j], &v[j], &world);
        }
        D3DXVECTOR3 hit;
        if (!inside || !IntersectLineTriangle(&hit, v[0], v[1], v[2], origin, direction))
            continue;
        const D3DXVECTOR3 delta = hit - origin;
        const float distance = D3DXVec3Length(&delta);
        if (distance < best) {
            best = distance;
            *point = hit;
            if (triangle)
                *triangle = int(k);
            found = true;
        }
    }
    return found;
}

// Works on copies of the positions, so later vertex changes need a new build. Indices are not
// checked here and have to be below vertexCount.
void Mesh::BuildBoundingTree()
{
    treePoints.resize(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i)
        treePoints[i] = PositionAt(vertexData->data(), stride, i);
    std::vector<std::array<uint32_t, 3>> triangles;
    for (size_t k = 0; k + 2 < indexData->size(); k += 3)
        triangles.push_back({ (*indexData)[k], (*indexData)[k + 1], (*indexData)[k + 2] });
    // Half the edge of a cube around the origin that encloses the corners. Corners from (-1, 0, 0)
    // to (3, 2, 1) give c = 3 and a root from -3 to 3 on each axis.
    float c = 0.0f;
    for (const D3DXVECTOR3& corner : corners)
        c = std::max({ c, std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z) });
    // BuildNode does not clear a node, so without this a rebuilt node could split and still hold
    // old triangles.
    treeRoot = MeshTreeNode();
    // Entries in all the nodes together: 16 per triangle and some room.
    size_t budget = 16 * triangles.size() + 4096;
    BuildNode(treeRoot, 2 * c, D3DXVECTOR3(0, 0, 0), triangles, treePoints, 0, budget);
}

void Mesh::CopyVertices(void* destination, UINT size, DWORD destinationFvf) const
{
    if (destinationFvf == 0 || destinationFvf == fvf) {
        std::memcpy(destination, vertexData->data(), std::min<size_t>(size, vertexData->size()));
        return;
    }
    const TFvfOffsets from = DecodeFvf(fvf), to = DecodeFvf(destinationFvf);
    const UINT toStride = D3DXGetFVFVertexSize(destinationFvf);
    // Fields that the source format lacks, and bytes after the last whole vertex, stay zero.
    std::memset(destination, 0, size);
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* in = vertexData->data();
    // Writes whole vertices alone: with size 100 and a target stride of 32, three fit and 4 bytes
    // are left over.
    for (uint32_t i = 0; i < vertexCount && toStride && size_t(i + 1) * toStride <= size; ++i) {
        uint8_t* o = out + size_t(i) * toStride;
        const uint8_t* s = in + size_t(i) * stride;
        std::memcpy(o, s, 12);
        if (from.hasNormal && to.hasNormal)
            std::memcpy(o + to.normalOffset, s + from.normalOffset, 12);
        if (from.hasDiffuse && to.hasDiffuse)
            std::memcpy(o + to.diffuseOffset, s + from.diffuseOffset, 4);
        const int sets = std::min({ 3, int(from.textureSetCount), int(to.textureSetCount) });
        for (int t = 0; t < sets; ++t)
            std::memcpy(o + to.textureOffset + t * 8, s + from.textureOffset + t * 8, 8);
    }
}

// The buffer's own description picks size and format, so CopyVertices converts when the FVF
// differs. After a failed Lock there is nothing to unlock.
HRESULT Mesh::CopyVerticesTo(IDirect3DVertexBuffer9* buffer) const
{
    void* data = nullptr;
    HRESULT hr = buffer->Lock(0, 0, &data, 0);
    if (FAILED(hr))
        return hr;
    D3DVERTEXBUFFER_DESC desc {};
    buffer->GetDesc(&desc);
    CopyVertices(data, desc.Size, desc.FVF);
    return buffer->Unlock();
}

HRESULT Mesh::CopyIndicesTo(IDirect3DIndexBuffer9* buffer) const
{
    void* data = nullptr;
    HRESULT hr = buffer->Lock(0, 0, &data, 0);
    if (FAILED(hr))
        return hr;
    D3DINDEXBUFFER_DESC desc {};
    buffer->GetDesc(&desc);
    std::memcpy(data, indexData->data(), std::min<size_t>(desc.Size, indexData->size() * 2));
    return buffer->Unlock();
}

void Mesh::CopyIndices(void* destination, UINT maximumBytes) const
{
    std::memcpy(destination, indexData->data(), std::min<size_t>(maximumBytes, indexData->size() * 2));
}

// Blends linearly into the vertex buffer: t = 0 gives a, t = 1 gives b, and 0.25 between 0 and 8
// gives 2. Normals are not brought back to unit length.
void Mesh::InterpolateFrames(float t, const SoftwareMesh& a, const SoftwareMesh& b)
{
    uint8_t* data = vertexBuffer ? static_cast<uint8_t*>(vertexBuffer->GetData(true)) : nullptr;
    if (!data)
        return;
    const size_t n = std::min({ size_t(vertexCount), a.vertices.size(), b.vertices.size() });
    for (size_t i = 0; i < n; ++i) {
        const D3DXVECTOR3 p = (1.0f - t) * a.vertices[i].position + t * b.vertices[i].position;
        const D3DXVECTOR3 nrm = (1.0f - t) * a.vertices[i].normal + t * b.vertices[i].normal;
        std::memcpy(data + i * stride, &p, 12);
        if (stride >= 24)
            std::memcpy(data + i * stride + 12, &nrm, 12);
    }
}

// Reorders the index triples in place by the mean distance of their vertices; distances 3, 6 and 9
// give 6. Measuring each vertex once up front keeps the comparison cheap. The index buffer must
// hold faceCount whole triangles.
void Mesh::SortFaces(const D3DXVECTOR3& eye, const D3DXMATRIX& world, bool farthestFirst)
{
    uint16_t* indices = indexBuffer ? static_cast<uint16_t*>(indexBuffer->GetData(true)) : nullptr;
    const uint8_t* vertices = vertexBuffer ? static_cast<const uint8_t*>(vertexBuffer->GetData(false)) : nullptr;
    if (!indices || !vertices)
        return;
    g_SortDistances.resize(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        D3DXVECTOR3 p = PositionAt(vertices, stride, i);
        D3DXVec3TransformCoord(&p, &p, &world);
        const D3DXVECTOR3 delta = p - eye;
        g_SortDistances[i] = D3DXVec3Length(&delta);
    }
    struct Triangle {
        uint16_t v[3];
    };
    auto* triangles = reinterpret_cast<Triangle*>(indices);
    auto key = [](const Triangle& t) {
        auto d = [](uint16_t i) { return i < g_SortDistances.size() ? g_SortDistances[i] : 0.0f; };
        return (d(t.v[0]) + d(t.v[1]) + d(t.v[2])) * 0.33333334f;
    };
    std::sort(triangles, triangles + faceCount,
        [&](const Triangle& a, const Triangle& b) { return farthestFirst ? key(a) > key(b) : key(a) < key(b); });
}

// Replaces a buffer of another usage by a new one with the same contents. Pointers taken earlier
// from GetData belong to the old buffer, so fetch them after this call.
void Mesh::SetVertexBufferUsage(DWORD value)
{
    if (vertexBuffer && vertexBuffer->GetUsage() != value) {
        VertexBufferPtr replacement = CVertexBufferManager::GetInstance()->CreateBuffer(
            vertexBuffer->GetSize(), fvf, value, vertexBuffer->GetPool(), false, BufferTag(""));
        const void* old = vertexBuffer->GetData(false);
        if (void* d = replacement->GetData(true); d && old)
            std::memcpy(d, old, vertexBuffer->GetSize());
        vertexBuffer = replacement;
    }
    VertexBufferPtr& tangents = tangentBuffer[smoothNormals ? 1 : 0];
    if (tangents && tangents->GetUsage() != value) {
        VertexBufferPtr replacement = CVertexBufferManager::GetInstance()->CreateBuffer(
            tangents->GetSize(), TangentStreamFvf, value, tangents->GetPool(), false, BufferTag(""));
        const void* old = tangents->GetData(false);
        if (void* d = replacement->GetData(true); d && old)
            std::memcpy(d, old, tangents->GetSize());
        tangents = replacement;
    }
    customUsage = true;
    usage = value;
}

// Drops this mesh's hold on the two buffers; vertexData and indexData stay.
void Mesh::ReleaseBuffers()
{
    vertexBuffer.reset();
    indexBuffer.reset();
}

bool Mesh::CompareByVertexBuffer(Mesh* a, Mesh* b)
{
    return a->GetVertexBuffer() < b->GetVertexBuffer();
}

// ---------------------------------------------------------------------------
// Debug drawing.

namespace {

void DrawTreeNode(CDebugInfo* debug, const MeshTreeNode& node, const D3DXMATRIX& matrix)
{
    if (!node.triangles.empty()) {
        const float h = node.size * 0.5f;
        D3DXVECTOR3 corners[8];
        for (int i = 0; i < 8; ++i) {
            // The bits of i choose the sides: corner 5 is +x, -y, +z. The edges below join corners
            // that differ in one bit.
            const D3DXVECTOR3 local = node.centre + D3DXVECTOR3((i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h);
            D3DXVec3TransformCoord(&corners[i], &local, &matrix);
        }
        static const int edges[12][2] = { { 0, 1 }, { 2, 3 }, { 4, 5 }, { 6, 7 }, { 0, 2 }, { 1, 3 }, { 4, 6 },
            { 5, 7 }, { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 } };
        for (const auto& e : edges)
            debug->AddLine(corners[e[0]], corners[e[1]], 1, 1, 1, 1);
    }
    for (const MeshTreeNode& child : node.children)
        DrawTreeNode(debug, child, matrix);
}

} // namespace

// The one program-wide length, which the "Debug.VectorsLength" tuning value
// drives through the application.
void Mesh::SetDebugNormalLength(float length)
{
    g_fDebugVectorsLength = length;
}

float Mesh::GetDebugNormalLength()
{
    return g_fDebugVectorsLength;
}

// Draws the mesh as a white wireframe, then lines from the vertices: normals red, tangents green,
// binormals blue. Without a tangent stream that covers the vertices, the last two are left out.
void Mesh::DrawTangentSpace()
{
    if (!valid || !vertexBuffer || !indexBuffer)
        return;
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    IDirect3DDevice9* device = m->GetDevice();
    m->PushStates();
    device->SetIndices(indexBuffer->GetBuffer());
    device->SetStreamSource(0, vertexBuffer->GetBuffer(), 0, stride);
    device->SetFVF(fvf);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    m->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    m->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    m->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // The mesh may start inside a larger buffer. An offset of 640 bytes with stride 32 adds 20 to
    // each index.
    const INT baseVertex = stride ? INT(vertexBuffer->GetOffset() / stride) : 0;
    device->DrawIndexedPrimitive(
        D3DPT_TRIANGLELIST, baseVertex, 0, vertexCount, indexBuffer->GetStartIndex(), faceCount);
    AddTriangles(faceCount);

    const auto* vertices = static_cast<const uint8_t*>(vertexBuffer->GetData(false));
    const VertexBufferPtr& tangentStream = tangentBuffer[smoothNormals ? 1 : 0];
    const auto* tangents = tangentStream && tangentStream->GetSize() >= vertexCount * TangentStreamStride
        ? static_cast<const float*>(tangentStream->GetData(false))
        : nullptr;
    if (vertices && vertexBuffer->GetSize() >= vertexCount * stride && stride >= 24) {
        // The inverse transpose keeps normals perpendicular to the surface under uneven scaling.
        D3DXMATRIX W = owner ? owner->GetWorldMatrix() : visibilityWorld, inverse, N;
        D3DXMatrixInverse(&inverse, nullptr, &W);
        D3DXMatrixTranspose(&N, &inverse);
        const float L = g_fDebugVectorsLength;
        CDebugInfo* debug = CDebugInfo::GetInstance();
        auto line = [&](const D3DXVECTOR3& p, const float* direction, float r, float g, float b) {
            D3DXVECTOR3 d(direction[0], direction[1], direction[2]), turned;
            D3DXVec3TransformNormal(&turned, &d, &N);
            debug->AddLine(p, p + L * turned, r, g, b, 1);
        };
        for (uint32_t i = 0; i < vertexCount; ++i) {
            const uint8_t* v = vertices + size_t(i) * stride;
            D3DXVECTOR3 position, p;
            std::memcpy(&position, v, 12);
            D3DXVec3TransformCoord(&p, &position, &W);
            float normal[3];
            std::memcpy(normal, v + 12, 12);
            line(p, normal, 1, 0, 0);
            if (tangents) {
                line(p, tangents + size_t(i) * 8, 0, 1, 0);
                line(p, tangents + size_t(i) * 8 + 4, 0, 0, 1);
            }
        }
    }
    m->PopStates();
}

void Mesh::DrawBoundingTree(const D3DXMATRIX& matrix) const
{
    DrawTreeNode(CDebugInfo::GetInstance(), treeRoot, matrix);
}

// Draws a box per bone that reaches from the bone to its children, in the bone's own axes. With s
// = 0.2 and one child at (1, 0, 0), the box measures 1.1 by 0.2 by 0.2 and its middle is at (0.45,
// 0, 0).
void Mesh::DrawBones()
{
    if (!boneOffsetsReady)
        PrepareBoneOffsets();
    const D3DXVECTOR3 extent = boundsMax - boundsMin;
    const float s = 0.1f * std::min(extent.x, std::min(extent.y, extent.z));
    CDebugInfo* debug = CDebugInfo::GetInstance();
    for (Object* bone : boneObjects) {
        if (!bone)
            continue;
        D3DXVECTOR3 lo(-s / 2, -s / 2, -s / 2), hi(s / 2, s / 2, s / 2);
        for (Object* child : bone->GetChildren()) {
            const D3DXMATRIX& local = child->GetLocalMatrix();
            const D3DXVECTOR3 p(local._41, local._42, local._43);
            D3DXVec3Minimize(&lo, &lo, &p);
            D3DXVec3Maximize(&hi, &hi, &p);
        }
        D3DXMATRIX orientation = bone->GetWorldMatrix();
        // Read before the translation is cleared, since the box gets its place and its orientation
        // separately.
        const D3DXVECTOR3 position(orientation._41, orientation._42, orientation._43);
        orientation._41 = orientation._42 = orientation._43 = 0.0f;
        const D3DXVECTOR3 middle = (lo + hi) * 0.5f;
        D3DXVECTOR3 turned;
        D3DXVec3TransformNormal(&turned, &middle, &orientation);
        debug->AddBox(position + turned, hi - lo, orientation, 1, 1, 1, 1);
    }
}
