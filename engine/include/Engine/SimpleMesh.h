// Geometry rebuilt on the CPU every frame and drawn with one indexed call:
// the caller appends vertices and 32-bit indices and sets the render states.
#pragma once

#include <Engine/BufferManager.h>

#include <cstring>
#include <vector>

// Collects vertices and indices in CPU-side vectors and hands them to Direct3D 9 as one indexed
// draw. Callers add vertices, use the returned numbers as indices, then call Draw, which copies
// both lists into dynamic buffers before binding them. The lists survive a draw, so geometry
// rebuilt each frame needs Clear first.
struct SimpleWorldVertex {
    float x, y, z;
    DWORD color;
    static constexpr DWORD FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
};
// XYZRHW marks positions as already transformed, so x and y are in pixels and the world, view and
// projection matrices don't apply.
struct SimpleScreenVertex {
    float x, y, z, rhw;
    DWORD color;
    static constexpr DWORD FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
};
// Vertices are copied as raw bytes with sizeof as the stride, so padding would break the match
// with the FVF layout: 3 floats plus a colour are 16 bytes, 4 plus a colour 20.
static_assert(sizeof(SimpleWorldVertex) == 16 && sizeof(SimpleScreenVertex) == 20);

template <typename TVertex, D3DPRIMITIVETYPE Primitive> class SimpleMesh {
public:
    SimpleMesh() = default;
    SimpleMesh(const SimpleMesh&) = delete;
    SimpleMesh& operator=(const SimpleMesh&) = delete;

    UINT AddVertex(const TVertex& vertex)
    {
        vertices.push_back(vertex);
        // The index stays valid until Clear, which restarts numbering at 0.
        return UINT(vertices.size() - 1);
    }
    void AddIndex(UINT index) { indices.push_back(index); }
    void Clear()
    {
        // Capacities stay as they are, so the next frame can reuse the buffers.
        vertices.clear();
        indices.clear();
    }

    void EnsureCapacity(int vertexCount, int indexCount)
    {
        if (!stateManager)
            stateManager = CDeviceStateManager::GetInstance();
        if (vertexCapacity < vertexCount) {
            // A fifth of headroom avoids a new buffer at each small growth: 100 vertices reserve
            // 120, so 110 later still fit. Capacity never shrinks.
            vertexCapacity = int(float(vertexCount) * 1.2f);
            vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(UINT(vertexCapacity) * sizeof(TVertex),
                TVertex::FVF, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true, "SimpleMesh");
        }
        if (indexCapacity < indexCount) {
            indexCapacity = int(float(indexCount) * 1.2f);
            indexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(UINT(indexCapacity) * 4, D3DFMT_INDEX32,
                D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false, "SimpleMesh");
        }
    }

    void Update()
    {
        if (vertices.empty() || indices.empty())
            return;
        EnsureCapacity(int(vertices.size()), int(indices.size()));
        std::memcpy(vertexBuffer->GetData(true), vertices.data(), vertices.size() * sizeof(TVertex));
        std::memcpy(indexBuffer->GetData(true), indices.data(), indices.size() * sizeof(UINT));
    }

    void Draw()
    {
        if (vertices.empty() || indices.empty())
            return;
        if (!device)
            device = CDeviceStateManager::GetInstance()->GetDevice();
        if (!device)
            return;
        Update();
        // Fetched only after Update, which may have replaced the buffers.
        IDirect3DVertexBuffer9* vb = vertexBuffer->GetBuffer();
        device->SetStreamSource(0, vb, vertexBuffer->GetOffset(), sizeof(TVertex));
        IDirect3DIndexBuffer9* ib = indexBuffer->GetBuffer();
        device->SetIndices(ib);
        device->SetVertexShader(nullptr);
        device->SetFVF(TVertex::FVF);
        const UINT perPrimitive = Primitive == D3DPT_LINELIST ? 2 : 3;
        // Leftover indices are dropped: 7 in a triangle list draw 2 triangles.
        const UINT primitives = UINT(indices.size()) / perPrimitive;
        if (vb && ib && primitives > 0)
            device->DrawIndexedPrimitive(
                Primitive, 0, 0, UINT(vertices.size()), indexBuffer->GetStartIndex(), primitives);
    }

    const std::vector<TVertex>& GetVertices() const { return vertices; }
    const std::vector<UINT>& GetIndices() const { return indices; }
    int GetVertexCapacity() const { return vertexCapacity; }
    int GetIndexCapacity() const { return indexCapacity; }

private:
    std::vector<TVertex> vertices;
    std::vector<UINT> indices;
    IDirect3DDevice9* device = nullptr;
    VertexBufferPtr vertexBuffer;
    IndexBufferPtr indexBuffer;
    CDeviceStateManager* stateManager = nullptr;
    int vertexCapacity = 0;
    int indexCapacity = 0;
};
