#include <Engine/TangentSpace.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float Tiny = 1.1920929e-7f;

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    float length = D3DXVec3Length(&v);
    return length > Tiny ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

// Whether a normalized vector has a direction: not zero, every part a number.
bool Directed(const D3DXVECTOR3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && D3DXVec3LengthSq(&v) > 0.5f;
}

// The largest weight of a face: far past any real face's area, and a sum of
// 1e8 of them stays finite.
constexpr float MaxWeight = 1e30f;

// Any unit vector perpendicular to n.
D3DXVECTOR3 Perpendicular(const D3DXVECTOR3& n)
{
    D3DXVECTOR3 axis = std::fabs(n.x) < 0.9f ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0);
    D3DXVECTOR3 p = axis - n * D3DXVec3Dot(&n, &axis);
    return Normalized(p);
}

struct Group {
    D3DXVECTOR3 tangent { 0.0f, 0.0f, 0.0f }; // area-weighted sums
    D3DXVECTOR3 binormal { 0.0f, 0.0f, 0.0f };
    uint32_t output = 0;
};

uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

bool GenerateTangentSpace(std::vector<TangentVertex>& vertices, std::vector<uint32_t>& indices,
    std::vector<uint32_t>& newToOld, size_t maxVertices)
{
    const size_t inputCount = vertices.size();
    const size_t triangleCount = indices.size() / 3;
    for (size_t i = 0; i < triangleCount * 3; ++i)
        if (indices[i] >= inputCount)
            return false;

    // Corners of each vertex grouped by agreeing tangent frames, face by
    // face: a face's frame is needed only by its own three corners. Each
    // group past a vertex's first is one more vertex out, so the grouping
    // stops as soon as the output would pass its bound.
    std::vector<std::vector<Group>> groups(inputCount);
    std::vector<uint32_t> cornerGroup(triangleCount * 3);
    size_t outputCount = inputCount;
    if (outputCount > maxVertices)
        return false;
    for (size_t f = 0; f < triangleCount; ++f) {
        // The face's directions of s and t, weighted by its area.
        const TangentVertex& a = vertices[indices[3 * f]];
        const TangentVertex& b = vertices[indices[3 * f + 1]];
        const TangentVertex& c = vertices[indices[3 * f + 2]];
        D3DXVECTOR3 e1 = b.position - a.position, e2 = c.position - a.position;
        float s1 = b.s - a.s, s2 = c.s - a.s, t1 = b.t - a.t, t2 = c.t - a.t;
        D3DXVECTOR3 cross;
        D3DXVec3Cross(&cross, &e1, &e2);
        float area = 0.5f * D3DXVec3Length(&cross);
        float det = s1 * t2 - s2 * t1;
        D3DXVECTOR3 T(0, 0, 0), B(0, 0, 0);
        // A face whose tangent or binormal has no direction (also no number)
        // agrees with every frame; were it to agree with none, each such
        // corner would split its vertex again. Weights stay small enough for
        // their sums over every corner a pack can hold to stay finite.
        if (std::fabs(det) > Tiny && area > Tiny) {
            const D3DXVECTOR3 faceT = Normalized((e1 * t2 - e2 * t1) / det);
            const D3DXVECTOR3 faceB = Normalized((e2 * s1 - e1 * s2) / det);
            if (Directed(faceT) && Directed(faceB)) {
                const float weight = std::min(area, MaxWeight);
                T = faceT * weight;
                B = faceB * weight;
            }
        }
        const bool degenerate = D3DXVec3LengthSq(&T) == 0.0f;
        for (size_t corner = 3 * f; corner < 3 * f + 3; ++corner) {
            std::vector<Group>& list = groups[indices[corner]];
            size_t chosen = list.size();
            for (size_t g = 0; g < list.size(); ++g) {
                bool emptyGroup = D3DXVec3LengthSq(&list[g].tangent) == 0.0f;
                if (degenerate || emptyGroup
                    || (D3DXVec3Dot(&list[g].tangent, &T) > 0.0f && D3DXVec3Dot(&list[g].binormal, &B) > 0.0f)) {
                    chosen = g;
                    break;
                }
            }
            if (chosen == list.size()) {
                if (!list.empty() && ++outputCount > maxVertices)
                    return false;
                list.emplace_back();
            }
            list[chosen].tangent += T;
            list[chosen].binormal += B;
            cornerGroup[corner] = uint32_t(chosen);
        }
    }

    // Output numbering: first group keeps the vertex's index, the others follow.
    std::vector<uint32_t> mapping(outputCount);
    for (size_t v = 0; v < inputCount; ++v)
        mapping[v] = uint32_t(v);
    size_t next = inputCount;
    for (size_t v = 0; v < inputCount; ++v)
        for (size_t g = 0; g < groups[v].size(); ++g) {
            groups[v][g].output = g == 0 ? uint32_t(v) : uint32_t(next);
            if (g > 0)
                mapping[next++] = uint32_t(v);
        }

    std::vector<TangentVertex> output(outputCount);
    for (size_t i = 0; i < outputCount; ++i)
        output[i] = vertices[mapping[i]];
    for (size_t v = 0; v < inputCount; ++v) {
        if (groups[v].empty())
            groups[v].emplace_back(); // unused vertex: a frame all the same
        for (const Group& g : groups[v]) {
            TangentVertex& out = output[g.output];
            D3DXVECTOR3 n = Normalized(out.normal);
            if (D3DXVec3LengthSq(&n) == 0.0f)
                n = D3DXVECTOR3(0, 0, 1);
            D3DXVECTOR3 t = Normalized(g.tangent - n * D3DXVec3Dot(&n, &g.tangent));
            if (D3DXVec3LengthSq(&t) == 0.0f)
                t = Perpendicular(n);
            D3DXVECTOR3 b = g.binormal - n * D3DXVec3Dot(&n, &g.binormal) - t * D3DXVec3Dot(&t, &g.binormal);
            b = Normalized(b);
            if (D3DXVec3LengthSq(&b) == 0.0f)
                D3DXVec3Cross(&b, &n, &t);
            out.tangent = t;
            out.binormal = b;
            out.binormalW = 1.0f;
        }
    }
    for (size_t corner = 0; corner < triangleCount * 3; ++corner)
        indices[corner] = groups[indices[corner]][cornerGroup[corner]].output;
    vertices = std::move(output);
    newToOld = std::move(mapping);
    return true;
}

namespace {

// Longest owner part of a cache file name: with the mesh index and the
// extension the whole name stays well inside the 255 bytes file systems take.
constexpr size_t MaxCacheOwnerLength = 200;

bool IsSafeCacheNameByte(unsigned char c)
{
    return c >= 0x20 && c != 0x7F && !std::strchr("/\\:*?\"<>|", c);
}

uint64_t CacheNameHash(const std::string& text)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Windows takes these as devices whatever extension follows ("NUL.shv"),
// and "COM" or "LPT" followed by a mesh index as well.
bool IsDeviceName(const std::string& owner)
{
    if (owner.size() < 3 || owner.size() > 4)
        return false;
    std::string lower = owner;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string stem = lower.substr(0, 3);
    if (owner.size() == 4)
        return (stem == "com" || stem == "lpt") && lower[3] >= '0' && lower[3] <= '9';
    return stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "com" || stem == "lpt";
}

} // namespace

std::string CacheFileOwnerName(const std::string& owner)
{
    // Object names come from scene packs, which are outside input: a name
    // must never lead the cache outside its folder (separators, a drive or a
    // stream colon, "." or ".." as the whole name, a device) nor past the
    // length a file name may have. Names that are already safe stay as they
    // are, so caches written before keep their names.
    bool safe = owner.size() <= MaxCacheOwnerLength && owner != "." && owner != ".." && !IsDeviceName(owner);
    for (size_t i = 0; safe && i < owner.size(); ++i)
        safe = IsSafeCacheNameByte(static_cast<unsigned char>(owner[i]));
    if (safe)
        return owner;
    // Anything else: unsafe bytes become '_', the name is shortened, and a
    // hash of the whole original keeps different names apart.
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(CacheNameHash(owner)));
    std::string cleaned = owner.substr(0, MaxCacheOwnerLength - std::strlen(tail));
    for (char& c : cleaned)
        if (!IsSafeCacheNameByte(static_cast<unsigned char>(c)) || c == '.')
            c = '_';
    return cleaned + tail;
}

std::string TangentCacheFileName(const std::string& owner, unsigned meshIndex, bool smooth, bool tangentFile)
{
    return CacheFileOwnerName(owner) + std::to_string(meshIndex) + (tangentFile ? ".tbn" : ".mend")
        + (smooth ? "s" : "");
}

bool ParseTangentCache(const uint8_t* mapping, size_t mappingSize, const uint8_t* tangents, size_t tangentsSize,
    uint32_t loadedVertexCount, std::vector<uint32_t>& newToOld, std::vector<uint32_t>& indices32,
    std::vector<uint8_t>& tangentStream)
{
    if (!mapping || mappingSize < 8)
        return false;
    uint64_t n = ReadU32(mapping);
    if (n == 0 || n > 65535 || n < loadedVertexCount || 8 + 4 * n > mappingSize)
        return false;
    uint64_t m = ReadU32(mapping + 4 + 4 * n);
    if (m == 0 || m % 3 != 0 || 8 + 4 * n + 4 * m != mappingSize)
        return false;
    if (!tangents || tangentsSize < n * TangentStreamStride)
        return false;
    std::vector<uint32_t> map(n), idx(m);
    for (uint64_t i = 0; i < n; ++i) {
        map[i] = ReadU32(mapping + 4 + 4 * i);
        if (map[i] >= loadedVertexCount)
            return false;
    }
    for (uint64_t i = 0; i < m; ++i) {
        idx[i] = ReadU32(mapping + 8 + 4 * n + 4 * i);
        if (idx[i] >= n)
            return false;
    }
    newToOld = std::move(map);
    indices32 = std::move(idx);
    tangentStream.assign(tangents, tangents + n * TangentStreamStride);
    return true;
}
