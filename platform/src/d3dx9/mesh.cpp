// Vertex sizes of flexible vertex formats, and vertex-cache ordering of indexed meshes.
#include "d3dx9mesh.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

extern "C" UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF)
{
    UINT size = 0;
    switch (FVF & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        size = 12;
        break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
        size = 16;
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
        // Three floats of position and one per blend weight (the last may hold packed indices).
        size = 12 + 4 * (((FVF & D3DFVF_POSITION_MASK) - D3DFVF_XYZRHW) / 2);
        break;
    default:
        break;
    }
    if (FVF & D3DFVF_NORMAL)
        size += 12;
    if (FVF & D3DFVF_PSIZE)
        size += 4;
    if (FVF & D3DFVF_DIFFUSE)
        size += 4;
    if (FVF & D3DFVF_SPECULAR)
        size += 4;
    UINT sets = (FVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets > 8)
        sets = 8;
    static constexpr UINT kFloatsByFormat[4] = { 2, 3, 4, 1 };
    for (UINT i = 0; i < sets; ++i)
        size += 4 * kFloatsByFormat[(FVF >> (16 + 2 * i)) & 3];
    return size;
}

// ---- vertex-cache ordering (meshoptimizer) ----

namespace {

HRESULT ReadIndices(LPCVOID indices, UINT faces, UINT vertices, BOOL wide, std::vector<uint32_t>* out)
{
    if (!indices || (!wide && vertices > 0x10000u))
        return D3DERR_INVALIDCALL;
    out->resize(size_t(faces) * 3);
    for (size_t i = 0; i < out->size(); ++i) {
        const uint32_t v = wide ? static_cast<const uint32_t*>(indices)[i] : static_cast<const uint16_t*>(indices)[i];
        if (v >= vertices)
            return D3DERR_INVALIDCALL;
        (*out)[i] = v;
    }
    return S_OK;
}

} // namespace

extern "C" HRESULT WINAPI D3DXOptimizeFaces(
    LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices, DWORD* pFaceRemap)
{
    if (!pFaceRemap)
        return D3DERR_INVALIDCALL;
    std::vector<uint32_t> indices;
    HRESULT hr = ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, &indices);
    if (FAILED(hr))
        return hr;
    if (cFaces == 0)
        return S_OK;

    // The ordering updates every triangle around a vertex each time one of
    // them is placed: its work grows with the square of how many triangles
    // share a vertex. Real meshes share a vertex among a few; one shared by
    // tens of thousands (a fan, a triangle repeated) took minutes, so such
    // faces keep their order.
    std::vector<uint32_t> valence(cVertices, 0);
    for (uint32_t v : indices)
        ++valence[v];
    uint64_t work = 0;
    for (uint32_t count : valence)
        work += uint64_t(count) * count;
    if (work > 16 * uint64_t(indices.size()) + (uint64_t(1) << 20)) {
        for (UINT f = 0; f < cFaces; ++f)
            pFaceRemap[f] = f;
        return S_OK;
    }

    std::vector<uint32_t> ordered(indices.size());
    meshopt_optimizeVertexCache(ordered.data(), indices.data(), indices.size(), cVertices);

    // meshoptimizer hands back the triangles themselves (corners in their own order); the
    // remap names, for each new position, the face that went there. Equal triangles are
    // handed out in their old order. The faces are looked up in a list sorted by their
    // corners: a hash map of them had a hash a mesh's indices can aim, and faces put in one
    // bucket cost a step for every face before them (60,000 faces took 16 s).
    const auto corners = [&](const uint32_t* at) { return std::array<uint32_t, 3> { at[0], at[1], at[2] }; };
    std::vector<uint32_t> byCorners(cFaces);
    for (uint32_t f = 0; f < cFaces; ++f)
        byCorners[f] = f;
    std::sort(byCorners.begin(), byCorners.end(), [&](uint32_t a, uint32_t b) {
        const auto ca = corners(&indices[size_t(a) * 3]), cb = corners(&indices[size_t(b) * 3]);
        return ca != cb ? ca < cb : a < b;
    });
    // For the first face of each run of equal triangles, how many of the run were handed out.
    std::vector<uint32_t> handedOut(cFaces, 0);
    for (UINT out = 0; out < cFaces; ++out) {
        const auto wanted = corners(&ordered[size_t(out) * 3]);
        const auto first = std::lower_bound(byCorners.begin(), byCorners.end(), wanted,
            [&](uint32_t f, const std::array<uint32_t, 3>& key) { return corners(&indices[size_t(f) * 3]) < key; });
        const size_t run = size_t(first - byCorners.begin());
        const size_t next = run < cFaces ? run + handedOut[run] : cFaces;
        if (next >= cFaces || corners(&indices[size_t(byCorners[next]) * 3]) != wanted) {
            // Not a permutation of the input: keep the order as it was.
            for (UINT f = 0; f < cFaces; ++f)
                pFaceRemap[f] = f;
            return S_OK;
        }
        pFaceRemap[out] = byCorners[next];
        ++handedOut[run];
    }
    return S_OK;
}

extern "C" HRESULT WINAPI D3DXOptimizeVertices(
    LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices, DWORD* pVertexRemap)
{
    if (!pVertexRemap)
        return D3DERR_INVALIDCALL;
    std::vector<uint32_t> indices;
    HRESULT hr = ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, &indices);
    if (FAILED(hr))
        return hr;
    if (cVertices == 0)
        return S_OK;
    // Vertices in the order of their first use; the unused ones follow in their old order.
    std::vector<unsigned int> remap(cVertices);
    const size_t used = meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), indices.size(), cVertices);
    DWORD next = DWORD(used);
    for (UINT v = 0; v < cVertices; ++v)
        pVertexRemap[v] = remap[v] == ~0u ? next++ : DWORD(remap[v]);
    return S_OK;
}
