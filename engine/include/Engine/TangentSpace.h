// Tangent space for bump-mapped meshes: per vertex a tangent and a binormal
// that follow the texture-coordinate directions. Vertices are split where
// the triangles around them disagree (texture seams, mirrored coordinates).
// Also the reader of the tangent cache files.
#pragma once
#include <d3dx9math.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One vertex as the generator takes and returns it.
struct TangentVertex {
    D3DXVECTOR3 position { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 normal { 0.0f, 0.0f, 0.0f };
    float s = 0.0f, t = 0.0f;
    D3DXVECTOR3 tangent { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 binormal { 0.0f, 0.0f, 0.0f };
    float binormalW = 0.0f; // 1 for every vertex produced
};

// Tangent stream vertex: tangent x, y, z, 1; binormal x, y, z, w.
constexpr uint32_t TangentStreamStride = 32;
constexpr uint32_t TangentStreamFvf = 0xA0200;

// Builds tangent space over the triangle list. On return `vertices` holds the
// output vertices (the input ones first, split copies after them), `indices`
// the same triangles over them and `newToOld` one entry per output vertex
// naming the input vertex it copies. Indices are 32-bit throughout; a result
// of more than maxVertices vertices is refused (false, nothing changed).
bool GenerateTangentSpace(std::vector<TangentVertex>& vertices, std::vector<uint32_t>& indices,
    std::vector<uint32_t>& newToOld, size_t maxVertices = 65535);

// An object's name as the first part of the name of a cache file (tangents,
// shadow volumes). A name that could reach outside the cache folder or is
// too long for a file name (separators, ':', wildcards, control bytes, "."
// or "..", a device such as "NUL" or "COM1", more than 200 bytes) has those
// bytes and its dots replaced by '_', is shortened and gets "~" and a hash
// of the whole name; safe names are used unchanged.
std::string CacheFileOwnerName(const std::string& owner);

// "Hull3.mends", "Hull12.tbn": the owner's name as above, the mesh index,
// then the extension of the mapping (".mend") or tangent (".tbn") file, with
// "s" for meshes with smoothed normals.
std::string TangentCacheFileName(const std::string& owner, unsigned meshIndex, bool smooth, bool tangentFile);

// Checks and reads a pair of cache files for a mesh of loadedVertexCount
// vertices: every size, count, mapping entry and index is verified before
// use. False (outputs untouched) when anything does not fit.
bool ParseTangentCache(const uint8_t* mapping, size_t mappingSize, const uint8_t* tangents, size_t tangentsSize,
    uint32_t loadedVertexCount, std::vector<uint32_t>& newToOld, std::vector<uint32_t>& indices32,
    std::vector<uint8_t>& tangentStream);
