// Vertex sizes of flexible vertex formats, and vertex-cache ordering of indexed meshes.
#include "d3dx9mesh.h"

#include <algorithm>
#include <cmath>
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

// ---- vertex-cache ordering ----

namespace {

constexpr int kCacheSize = 32;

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

// How much emitting a face that uses the vertex helps: recently used vertices and vertices with few faces
// left score high.
float VertexScore(int cachePosition, int facesLeft)
{
    if (facesLeft == 0)
        return -1.0f;
    float score = 0.0f;
    if (cachePosition >= 0) {
        if (cachePosition < 3)
            score = 0.75f;
        else
            score = std::pow(1.0f - float(cachePosition - 3) / float(kCacheSize - 3), 1.5f);
    }
    return score + 2.0f / std::sqrt(float(facesLeft));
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

    std::vector<std::vector<uint32_t>> facesOf(cVertices);
    for (uint32_t f = 0; f < cFaces; ++f)
        for (int k = 0; k < 3; ++k)
            facesOf[indices[f * 3 + k]].push_back(f);
    std::vector<int> facesLeft(cVertices), cachePos(cVertices, -1);
    std::vector<float> vertexScore(cVertices);
    for (uint32_t v = 0; v < cVertices; ++v) {
        facesLeft[v] = int(facesOf[v].size());
        vertexScore[v] = VertexScore(-1, facesLeft[v]);
    }
    std::vector<float> faceScore(cFaces);
    std::vector<bool> emitted(cFaces, false);
    for (uint32_t f = 0; f < cFaces; ++f)
        faceScore[f] = vertexScore[indices[f * 3]] + vertexScore[indices[f * 3 + 1]] + vertexScore[indices[f * 3 + 2]];

    std::vector<uint32_t> cache;
    uint32_t scanFrom = 0;
    for (uint32_t out = 0; out < cFaces; ++out) {
        // The best face touching the cache; otherwise the first face not yet emitted.
        int64_t best = -1;
        float bestScore = -1e30f;
        for (uint32_t v : cache)
            for (uint32_t f : facesOf[v])
                if (!emitted[f] && faceScore[f] > bestScore) {
                    bestScore = faceScore[f];
                    best = f;
                }
        if (best < 0) {
            while (emitted[scanFrom])
                ++scanFrom;
            best = scanFrom;
        }
        const uint32_t face = uint32_t(best);
        emitted[face] = true;
        pFaceRemap[out] = face;

        // Its vertices go to the front of the cache; the rest move back.
        std::vector<uint32_t> next;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = indices[face * 3 + k];
            if (std::find(next.begin(), next.end(), v) == next.end())
                next.push_back(v);
            --facesLeft[v];
            auto& list = facesOf[v];
            list.erase(std::find(list.begin(), list.end(), face));
        }
        for (uint32_t v : cache)
            if (std::find(next.begin(), next.end(), v) == next.end())
                next.push_back(v);
        for (size_t i = kCacheSize; i < next.size(); ++i)
            cachePos[next[i]] = -1;
        if (next.size() > size_t(kCacheSize))
            next.resize(kCacheSize);
        cache = std::move(next);
        for (size_t i = 0; i < cache.size(); ++i)
            cachePos[cache[i]] = int(i);
        for (uint32_t v : cache) {
            vertexScore[v] = VertexScore(cachePos[v], facesLeft[v]);
            for (uint32_t f : facesOf[v])
                faceScore[f]
                    = vertexScore[indices[f * 3]] + vertexScore[indices[f * 3 + 1]] + vertexScore[indices[f * 3 + 2]];
        }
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
    constexpr DWORD kUnset = 0xFFFFFFFFu;
    std::fill(pVertexRemap, pVertexRemap + cVertices, kUnset);
    DWORD next = 0;
    for (uint32_t v : indices)
        if (pVertexRemap[v] == kUnset)
            pVertexRemap[v] = next++;
    for (UINT v = 0; v < cVertices; ++v)
        if (pVertexRemap[v] == kUnset)
            pVertexRemap[v] = next++;
    return S_OK;
}
