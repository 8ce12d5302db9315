// Where the normal, diffuse colour and texture coordinates lie in a vertex of
// an FVF code; the six planes of a view frustum; and a copy of a mesh's
// triangles clipped against a camera's frustum.
#pragma once

#include <Engine/BufferManager.h>

#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

#pragma pack(push, 1)
struct TFvfOffsets {
    uint8_t hasNormal;
    uint8_t normalOffset;
    uint8_t hasDiffuse;
    uint8_t diffuseOffset;
    uint8_t textureSetCount;
    uint8_t textureOffset;
};
#pragma pack(pop)
static_assert(sizeof(TFvfOffsets) == 6);

class Camera;

TFvfOffsets DecodeFvf(DWORD fvf);
// Left, right, top, bottom, near, far; pointing inwards, not normalised.
void ExtractFrustumPlanes(float planes[6][4], const D3DXMATRIX& viewProjection);

class FrustumClipping {
public:
    FrustumClipping() = default;
    ~FrustumClipping() = default;

    void Init(const VertexBufferPtr& sourceVertices, const IndexBufferPtr& sourceIndices);
    // The camera's view and projection matrices, read at every Clip (the
    // two fields of a camera the clipping needs).
    void SetCamera(const D3DXMATRIX* view, const D3DXMATRIX* projection)
    {
        cameraView = view;
        cameraProjection = projection;
    }
    // Clips against the view and projection of the camera (kept as it moves).
    void SetCamera(const Camera* camera);
    void Clip(const D3DXMATRIX& world);

    VertexBufferPtr GetVertexBuffer() const { return clipVertices; }
    IndexBufferPtr GetIndexBuffer() const { return clipIndices; }
    UINT GetVertexCount() const { return vertexCount; }
    UINT GetIndexCount() const { return indexCount; }
    UINT GetVertexCapacity() const { return vertexCapacity; }
    UINT GetIndexCapacity() const { return indexCapacity; }

private:
    // Clips one triangle; false when the clip vertex buffer is full.
    bool ClipTriangle(uint16_t i0, uint16_t i1, uint16_t i2, std::vector<uint16_t>& polygon);
    D3DXVECTOR3 Position(uint16_t index) const;

    const D3DXMATRIX* cameraView = nullptr;
    const D3DXMATRIX* cameraProjection = nullptr;
    UINT indexCapacity = 0;
    UINT vertexCapacity = 0;
    UINT sourceVertexCount = 0, sourceIndexCount = 0;
    VertexBufferPtr sourceVertices;
    std::vector<uint16_t> sourceIndices;
    UINT vertexCount = 0;
    UINT indexCount = 0;
    IndexBufferPtr clipIndices;
    VertexBufferPtr clipVertices;
    TFvfOffsets layout {};
    UINT vertexSize = 0;
    float planes[6][4] = {};
    uint8_t* vertexData = nullptr;
};
