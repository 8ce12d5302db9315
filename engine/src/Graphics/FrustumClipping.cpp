/*
 * Cuts an indexed triangle mesh against a camera's view volume on the CPU and leaves the visible
 * triangles in buffers of its own. Init sizes those buffers and copies the indices, SetCamera
 * supplies the matrices, and both must come before Clip does any work. Clip turns the matrices
 * into six planes, keeps triangles that lie wholly inside, and passes the others to ClipTriangle,
 * which appends new vertices behind the copied ones. The planes, the mapped vertex pointer and the
 * running counts are members shared by these steps.
 */
#include <Engine/Camera.h>
#include <Engine/FrustumClipping.h>

#include <Engine/MathUtils.h>

#include <cstring>

// Assumes a 12-byte position first. With normal, diffuse and one texture set, the normal is at 12,
// the colour at 24 and the texture coordinates at 28. normalOffset is 12 even without a normal, so
// test hasNormal before using it.
TFvfOffsets DecodeFvf(DWORD fvf)
{
    TFvfOffsets o {};
    o.hasNormal = (fvf & D3DFVF_NORMAL) ? 1 : 0;
    o.normalOffset = 12;
    o.diffuseOffset = o.hasNormal ? 24 : 12;
    uint8_t texture = o.diffuseOffset;
    o.textureSetCount = uint8_t((fvf / 256) % 16);
    o.hasDiffuse = (fvf & D3DFVF_DIFFUSE) ? 1 : 0;
    if (o.hasDiffuse)
        texture += 4;
    if (fvf & D3DFVF_SPECULAR)
        texture += 4;
    o.textureOffset = texture;
    return o;
}

// A row vector times m gives clip x, y, z and w from the columns, so w + x >= 0 becomes column 4
// plus column 1. Direct3D depth runs from 0 to w, which is why the near plane is column 3 alone.
// The planes are not normalised; the code below needs just signs and ratios.
void ExtractFrustumPlanes(float planes[6][4], const D3DXMATRIX& m)
{
    for (int i = 0; i < 4; ++i) {
        const float c1 = m.m[i][0], c2 = m.m[i][1], c3 = m.m[i][2], c4 = m.m[i][3];
        planes[0][i] = c4 + c1;
        planes[1][i] = c4 - c1;
        planes[2][i] = c4 - c2;
        planes[3][i] = c4 + c2;
        planes[4][i] = c3;
        planes[5][i] = c4 - c3;
    }
}

// Keeps addresses, not copies: Clip reads the matrices as they are when it runs, so they must
// outlive their use here. A null camera makes Clip return at once.
void FrustumClipping::SetCamera(const Camera* camera)
{
    cameraView = camera ? &camera->GetViewMatrix() : nullptr;
    cameraProjection = camera ? &camera->GetProjectionMatrix() : nullptr;
}

void FrustumClipping::Init(const VertexBufferPtr& vertices, const IndexBufferPtr& indices)
{
    if (!vertices || !indices)
        return;
    layout = DecodeFvf(vertices->GetFormat());
    vertexSize = vertices->GetStride();
    sourceVertexCount = vertices->GetCount();
    sourceIndexCount = indices->GetCount();
    // Room for new vertices is half the source count, rounded down: 100 vertices give 150 places,
    // 3 give 4.
    vertexCapacity = UINT(float(sourceVertexCount) * 1.5f);
    indexCapacity = UINT(float(sourceIndexCount) * 1.5f);
    sourceVertices = vertices;
    clipVertices = CVertexBufferManager::GetInstance()->CreateBuffer(vertexCapacity * vertexSize, vertices->GetFormat(),
        D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
    clipIndices = CIndexBufferManager::GetInstance()->CreateBuffer(
        indexCapacity * 2, D3DFMT_INDEX16, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
    // Indices are copied once, so later changes to the index buffer need another Init; vertices
    // are fetched again by each Clip.
    sourceIndices.resize(sourceIndexCount);
    if (sourceIndexCount && indices->GetStride() == 2)
        std::memcpy(sourceIndices.data(), indices->GetData(false), sourceIndexCount * 2);
}

// Reads the clip buffer, so it serves source and added vertices alike, but just while Clip has set
// vertexData.
D3DXVECTOR3 FrustumClipping::Position(uint16_t index) const
{
    D3DXVECTOR3 p;
    std::memcpy(&p, vertexData + size_t(index) * vertexSize, sizeof(p));
    return p;
}

namespace {

float PlaneDot(const float plane[4], const D3DXVECTOR3& p)
{
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
}

} // namespace

// Cuts the polygon by one plane after another, each pass reading the last one's output. False
// means no room was left, and polygon is then unchanged.
bool FrustumClipping::ClipTriangle(uint16_t i0, uint16_t i1, uint16_t i2, std::vector<uint16_t>& polygon)
{
    // Static to reuse the memory between calls; all instances share it, so calls must not overlap.
    static std::vector<uint16_t> scratch[2];
    scratch[0].assign({ i0, i1, i2 });
    int in = 0;
    for (int p = 0; p < 6; ++p) {
        std::vector<uint16_t>& input = scratch[in];
        std::vector<uint16_t>& output = scratch[1 - in];
        output.clear();
        const size_t n = input.size();
        for (size_t k = 0; k < n; ++k) {
            const uint16_t b = input[k], a = input[(k + 1) % n];
            const D3DXVECTOR3 pb = Position(b), pa = Position(a);
            const bool bInside = PointPlaneSide(planes[p], pb) == 1;
            const bool aInside = PointPlaneSide(planes[p], pa) == 1;
            if (bInside)
                output.push_back(b);
            if (bInside == aInside)
                continue;
            // The clip buffer and 16-bit indices bound the new vertices.
            if (vertexCount >= vertexCapacity || vertexCount > 0xFFFF)
                return false;
            const float dB = PlaneDot(planes[p], pb), dA = PlaneDot(planes[p], pa);
            // The crossing's share of the way from B to A: distances 3 and -1 give 1 / (1/3 + 1) =
            // 0.75.
            const float w = 1.0f / (std::fabs(dA / dB) + 1.0f);
            const uint8_t* vb = vertexData + size_t(b) * vertexSize;
            const uint8_t* va = vertexData + size_t(a) * vertexSize;
            uint8_t* vn = vertexData + size_t(vertexCount) * vertexSize;
            std::memcpy(vn, vb, vertexSize); // colours are taken from B
            auto lerp = [&](size_t offset, int floats) {
                for (int f = 0; f < floats; ++f) {
                    float x, y;
                    std::memcpy(&x, vb + offset + 4 * f, 4);
                    std::memcpy(&y, va + offset + 4 * f, 4);
                    const float r = x + (y - x) * w;
                    std::memcpy(vn + offset + 4 * f, &r, 4);
                }
            };
            lerp(0, 3);
            if (layout.hasNormal)
                lerp(layout.normalOffset, 3);
            // The stride check keeps a set from spilling into the next vertex.
            for (int set = 0; set < std::min<int>(layout.textureSetCount, 3); ++set)
                if (size_t(layout.textureOffset) + 8 * set + 8 <= vertexSize)
                    lerp(size_t(layout.textureOffset) + 8 * set, 2);
            output.push_back(uint16_t(vertexCount));
            ++vertexCount;
        }
        in = 1 - in;
    }
    polygon = scratch[in];
    return true;
}

void FrustumClipping::Clip(const D3DXMATRIX& world)
{
    if (!cameraView || !cameraProjection || !sourceVertices)
        return;
    // With world included, the planes are in the mesh's own space and vertices need no transform.
    D3DXMATRIX m = world * *cameraView * *cameraProjection;
    ExtractFrustumPlanes(planes, m);
    // Reset before the buffers are fetched, so a failure there leaves no indices from the previous
    // call.
    vertexCount = sourceVertexCount;
    indexCount = 0;
    const void* source = sourceVertices->GetData(false);
    if (!source)
        return;
    uint16_t* indices = clipIndices ? static_cast<uint16_t*>(clipIndices->GetData(true)) : nullptr;
    vertexData = clipVertices ? static_cast<uint8_t*>(clipVertices->GetData(true)) : nullptr;
    if (!indices || !vertexData)
        return;
    // Source vertices keep their positions, so their old indices stay valid.
    std::memcpy(vertexData, source, size_t(sourceVertexCount) * vertexSize);
    std::vector<uint16_t> polygon;
    for (size_t t = 0; t + 2 < sourceIndices.size(); t += 3) {
        const uint16_t i0 = sourceIndices[t], i1 = sourceIndices[t + 1], i2 = sourceIndices[t + 2];
        if (i0 >= sourceVertexCount || i1 >= sourceVertexCount || i2 >= sourceVertexCount)
            continue;
        bool inside = true;
        for (uint16_t i : { i0, i1, i2 })
            for (int p = 0; p < 6 && inside; ++p)
                if (PlaneDot(planes[p], Position(i)) < 0.0f)
                    inside = false;
        if (inside) {
            if (indexCount + 3 > indexCapacity)
                break;
            indices[indexCount++] = i0;
            indices[indexCount++] = i1;
            indices[indexCount++] = i2;
            continue;
        }
        // Past the buffers' capacity the rest of the object is not drawn
        // this frame.
        if (!ClipTriangle(i0, i1, i2, polygon))
            break;
        if (polygon.size() < 3)
            continue;
        // Checked for the whole fan, so no polygon is written in part.
        if (indexCount + 3 * (polygon.size() - 2) > indexCapacity)
            break;
        // A convex polygon of 5 corners becomes triangles 0-1-2, 0-2-3 and 0-3-4.
        for (size_t k = 0; k + 2 < polygon.size(); ++k) {
            indices[indexCount++] = polygon[0];
            indices[indexCount++] = polygon[k + 1];
            indices[indexCount++] = polygon[k + 2];
        }
    }
}
