// Shadow volumes: building, the ".shv" cache, the vertex shader and drawing.
#include "ShadowVolume.h"

#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Mesh.h>
#include <Engine/Storage.h>
#include <Engine/TangentSpace.h>
#include <Engine/WholeFile.h>

#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace {

// Turns an object's meshes into a shadow volume: reversed caps on copies with negated normals,
// plus zero-area quads along shared edges that open once a vertex shader moves the copies. Init
// gathers the geometry and tries the cache file first; if that is refused, it welds the indices,
// builds the mesh, fills the GPU buffers and saves a new cache. A cached volume is used by Init
// only after its size, indices, positions, caps and facing have been checked against the object.
// Render creates the shader on first need and draws from the buffers. The shift and the count of
// saved caches are shared by all volumes in the run.
float g_fShadowVolumeShift = -0.0001f;
// The caches this run has saved, or tried to.
size_t g_uCachesSaved = 0;

// Positions closer than a step of this grid share their corners.
constexpr float kWeldGrid = 1000.0f;

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    // A zero-length vector comes back as zero instead of being divided by zero, so a triangle with
    // two corners in one place gets a zero normal and not NaNs.
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first, whatever the host's byte order: 258 becomes 2, 1, 0, 0. GetU32 reads it
    // back the same way.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(v >> shift));
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A failure that a per-frame path would report again and again is logged
// the first time only.
void LogOnce(const std::string& line)
{
    // The set lives as long as the program and is keyed by the whole text, so the same failure
    // with a different error string is logged again.
    static std::set<std::string> logged;
    if (logged.insert(line).second)
        LogMessage(&g_Log, "%s", line.c_str());
}

} // namespace

void SetShadowVolumeShift(float shift)
{
    g_fShadowVolumeShift = shift;
}

float GetShadowVolumeShift()
{
    return g_fShadowVolumeShift;
}

void ResetShadowVolumeCachesSaved()
{
    g_uCachesSaved = 0;
}

// Points each index at the first position that falls on the same grid point. Vertices that a mesh
// splits, for example for different texture coordinates, then count as one corner, and
// BuildShadowVolumeMesh can recognise the edge two triangles share there; without this no quad
// would join them. Positions are neither moved nor removed, and an index past the positions is
// left as it is for the build to refuse.
void WeldShadowVolumeIndices(const std::vector<D3DXVECTOR3>& positions, std::vector<uint32_t>& indices)
{
    std::map<QuantizedPoint, uint32_t> first;
    std::vector<uint32_t> mapped(positions.size());
    // emplace leaves an existing entry alone and returns it, so the lowest index on a grid point
    // wins: if positions 0, 4 and 9 coincide, all three map to 0.
    for (size_t i = 0; i < positions.size(); ++i)
        mapped[i] = first.emplace(QuantizedPoint(positions[i], kWeldGrid), uint32_t(i)).first->second;
    for (uint32_t& index : indices)
        if (index < mapped.size())
            index = mapped[index];
}

namespace {

std::string PastRoom(uint64_t vertices, size_t room)
{
    return "the volume needs " + std::to_string(vertices) + " vertices, more than the " + std::to_string(room)
        + " left of the " + std::to_string(kMaxShadowVolumeVerticesInAll) + " all shadow volumes may hold";
}

} // namespace

// A quick refusal from counts alone, before any geometry is copied. The count is a lower bound, so
// true does not promise that the built volume fits; Build checks the real number against the room
// afterwards.
bool ShadowVolumeCanFit(size_t positionCount, size_t triangleCount, std::string* error, size_t room)
{
    // A build keeps every position and adds a negated copy for each triangle corner. A box with 24
    // positions and 12 triangles needs at least 24 + 36 = 60 vertices. Corners used by several
    // triangles add more.
    const uint64_t least = uint64_t(positionCount) + 3 * uint64_t(triangleCount);
    if (least > kMaxShadowVolumeVertices) {
        *error = "the volume needs " + std::to_string(least) + " vertices or more, more than 16-bit indices reach";
        return false;
    }
    if (least > room) {
        *error = PastRoom(least, room);
        return false;
    }
    return true;
}

// Expects welded indices. Each triangle gets its own corner copies so that they can carry its face
// normal; the caps use the negated copies and the edge quads use the plain ones. On failure the
// output volume is left untouched, since it is first written after the last check.
bool BuildShadowVolumeMesh(const std::vector<D3DXVECTOR3>& positions, const std::vector<uint32_t>& indices,
    bool mirrored, ShadowVolumeMesh* volume, std::string* error)
{
    if (!ShadowVolumeCanFit(positions.size(), indices.size() / 3, error))
        return false;
    // One output vertex: the position it repeats, the triangle whose normal it carries (-1 while
    // no triangle has claimed it) and whether that normal is negated.
    struct Copy {
        uint32_t source;
        int32_t owner;
        bool negated;
    };
    // One triangle: its welded corners, its plain copies (first), its negated copies (second) and
    // its face normal, which is filled in after all triangles have been walked.
    struct Record {
        uint32_t source[3], first[3], second[3];
        D3DXVECTOR3 normal;
    };
    // Checked up front because the loops below use the indices as subscripts into copies and
    // positions without looking again.
    for (uint32_t index : indices)
        if (index >= positions.size()) {
            *error = "index " + std::to_string(index) + " past the " + std::to_string(positions.size()) + " vertices";
            return false;
        }
    std::vector<Copy> copies;
    copies.reserve(positions.size() * 2);
    // Copy i stands for position i, which lets the loop below use a source index as a copy index.
    // Positions that no triangle uses keep their vertex too, and ShadowVolumeStandsOn relies on
    // that.
    for (size_t i = 0; i < positions.size(); ++i)
        copies.push_back({ uint32_t(i), -1, false });
    std::vector<Record> records;
    std::vector<uint32_t> out;
    // The first earlier triangle's edge with the same two corners, in the
    // order triangles and their edges come: the partner of a new edge.
    std::map<std::pair<uint32_t, uint32_t>, std::pair<size_t, int>> firstEdge;
    const size_t triangleCount = indices.size() / 3;
    records.reserve(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        Record r {};
        for (int k = 0; k < 3; ++k) {
            const uint32_t s = indices[3 * t + size_t(k)];
            r.source[k] = s;
            // The first triangle to use a position claims its original copy and later ones append
            // their own. The box with 24 positions, welded to 8 corners, has 36 triangle corners:
            // 8 claim originals and 28 append, so with the 36 negated copies it ends at 24 + 28 +
            // 36 = 88 vertices.
            if (copies[s].owner < 0) {
                r.first[k] = s;
            } else {
                r.first[k] = uint32_t(copies.size());
                copies.push_back({ s, -1, false });
            }
            copies[r.first[k]].owner = int32_t(t);
            r.second[k] = uint32_t(copies.size());
            copies.push_back({ s, int32_t(t), true });
        }
        // The cap: the triangle reversed on its negated-normal copies.
        out.insert(out.end(), { r.second[0], r.second[2], r.second[1] });
        // Edges are looked up before this triangle's own are added, so a triangle with a repeated
        // corner cannot become its own partner, and the record found is already stored in records.
        for (int m = 0; m < 3; ++m) {
            const auto key = std::minmax(r.source[m], r.source[(m + 1) % 3]);
            auto found = firstEdge.find({ key.first, key.second });
            if (found == firstEdge.end())
                continue;
            const Record& u = records[found->second.first];
            const int i = found->second.second;
            // Two triangles join the plain copies of both faces across the edge. If this triangle
            // runs A to B and its partner B to A, they are (B, A, B') and (A', B', A), primes
            // marking the partner's copies. Both ends coincide in the stored mesh, so the quad has
            // no area until the copies of one face are moved away from the other's.
            out.insert(out.end(), { r.first[(m + 1) % 3], r.first[m], u.first[i] });
            out.insert(out.end(), { u.first[(i + 1) % 3], u.first[i], r.first[m] });
        }
        for (int m = 0; m < 3; ++m) {
            const auto key = std::minmax(r.source[m], r.source[(m + 1) % 3]);
            // emplace keeps the earliest edge, so where three triangles share an edge, the second
            // and the third are both joined to the first.
            firstEdge.emplace(std::pair { key.first, key.second }, std::pair { t, m });
        }
        records.push_back(r);
    }
    // Must come before the indices are narrowed to 16 bits at the end, where a larger value would
    // wrap without a sign.
    if (copies.size() > kMaxShadowVolumeVertices) {
        *error = "the volume needs " + std::to_string(copies.size()) + " vertices, more than 16-bit indices reach";
        return false;
    }
    for (Record& r : records) {
        const D3DXVECTOR3 e1 = Normalized(positions[r.source[1]] - positions[r.source[0]]);
        const D3DXVECTOR3 e2 = Normalized(positions[r.source[2]] - positions[r.source[1]]);
        // The order of the product is swapped for a mirrored object, because mirroring reverses
        // the winding. The result is not normalised again: its length is the sine of the angle
        // between the edges. For (0,0,0), (1,0,0), (0,1,0) unmirrored it is (0, 0, -0.707).
        r.normal = mirrored ? Cross(e1, e2) : Cross(e2, e1);
    }
    volume->vertices.clear();
    volume->vertices.reserve(copies.size());
    for (const Copy& c : copies) {
        const D3DXVECTOR3& p = positions[c.source];
        // The normal given to positions that no triangle claimed. No index refers to them, so the
        // value is never drawn.
        D3DXVECTOR3 n(0.0f, 0.0f, 1.0f);
        if (c.owner >= 0)
            n = c.negated ? -records[size_t(c.owner)].normal : records[size_t(c.owner)].normal;
        volume->vertices.push_back({ p.x, p.y, p.z, n.x, n.y, n.z });
    }
    volume->indices.assign(out.begin(), out.end());
    return true;
}

// Layout: vertex count and index count as 32-bit numbers, then six floats a vertex, then 16-bit
// indices, all lowest byte first. The box with 88 vertices and 144 indices takes 8 + 88 * 24 + 144
// * 2 = 2408 bytes. ReadShadowVolumeCache expects exactly this.
std::vector<uint8_t> WriteShadowVolumeCache(const ShadowVolumeMesh& volume)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(8 + volume.vertices.size() * sizeof(ShadowVolumeVertex) + volume.indices.size() * 2);
    PutU32(bytes, uint32_t(volume.vertices.size()));
    PutU32(bytes, uint32_t(volume.indices.size()));
    for (const ShadowVolumeVertex& v : volume.vertices)
        for (float f : { v.x, v.y, v.z, v.nx, v.ny, v.nz }) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            PutU32(bytes, u);
        }
    for (uint16_t i : volume.indices) {
        bytes.push_back(uint8_t(i));
        bytes.push_back(uint8_t(i >> 8));
    }
    return bytes;
}

// Checks the header's counts before allocating from them, and the exact file size before copying.
// The result is gathered in a local mesh and moved out last, so a refused file leaves the caller's
// volume as it was.
bool ReadShadowVolumeCache(const void* data, size_t size, ShadowVolumeMesh* volume, std::string* error)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || size < 8) {
        *error = "shorter than its 8-byte header";
        return false;
    }
    const uint32_t vertexCount = GetU32(bytes);
    const uint32_t indexCount = GetU32(bytes + 4);
    if (vertexCount > kMaxShadowVolumeVertices) {
        *error = std::to_string(vertexCount) + " vertices, more than 16-bit indices reach";
        return false;
    }
    if (indexCount % 3 != 0) {
        *error = std::to_string(indexCount) + " indices do not make whole triangles";
        return false;
    }
    if (indexCount > MostShadowVolumeIndices(vertexCount)) {
        *error = std::to_string(indexCount) + " indices, more than the "
            + std::to_string(MostShadowVolumeIndices(vertexCount)) + " a volume of " + std::to_string(vertexCount)
            + " vertices has";
        return false;
    }
    // Computed in 64 bits so that large counts cannot wrap to a matching size. Too many bytes are
    // refused as well as too few.
    const uint64_t expected = 8 + uint64_t(vertexCount) * sizeof(ShadowVolumeVertex) + uint64_t(indexCount) * 2;
    if (expected != size) {
        *error = "the header gives " + std::to_string(vertexCount) + " vertices and " + std::to_string(indexCount)
            + " indices (" + std::to_string(expected) + " bytes) but the file has " + std::to_string(size) + " bytes";
        return false;
    }
    ShadowVolumeMesh read;
    read.vertices.resize(vertexCount);
    if (vertexCount)
        std::memcpy(read.vertices.data(), bytes + 8, size_t(vertexCount) * sizeof(ShadowVolumeVertex));
    read.indices.resize(indexCount);
    const uint8_t* in = bytes + 8 + size_t(vertexCount) * sizeof(ShadowVolumeVertex);
    for (uint32_t i = 0; i < indexCount; ++i) {
        read.indices[i] = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
        // The caps check uses these indices as subscripts into the vertices, and the GPU fetches
        // vertices by them, so one out of range refuses the whole file.
        if (read.indices[i] >= vertexCount) {
            *error
                = "index " + std::to_string(read.indices[i]) + " past the " + std::to_string(vertexCount) + " vertices";
            return false;
        }
    }
    *volume = std::move(read);
    return true;
}

namespace {

using PositionBits = std::array<uint32_t, 3>;

// Comparing bits instead of floats makes equality exact and gives a strict order for sorting even
// with NaNs. It also means that 0.0 and -0.0 count as different places.
PositionBits BitsOf(float x, float y, float z)
{
    PositionBits bits;
    std::memcpy(&bits[0], &x, 4);
    std::memcpy(&bits[1], &y, 4);
    std::memcpy(&bits[2], &z, 4);
    return bits;
}

std::string Shown(const PositionBits& bits)
{
    float f[3];
    std::memcpy(f, bits.data(), sizeof f);
    return FormatString("(%g, %g, %g)", double(f[0]), double(f[1]), double(f[2]));
}

} // namespace

// Checks both ways: each vertex must lie on one of the positions, and each position must have a
// vertex. A build copies positions without changing them, so a cache made from the same meshes
// matches bit for bit, while a moved vertex is enough to refuse it.
bool ShadowVolumeStandsOn(const ShadowVolumeMesh& volume, const std::vector<D3DXVECTOR3>& positions, std::string* error)
{
    std::vector<PositionBits> places;
    places.reserve(positions.size());
    for (const D3DXVECTOR3& p : positions)
        places.push_back(BitsOf(p.x, p.y, p.z));
    // Sorted for the binary search below, and reduced to distinct places because several mesh
    // vertices may share one; a single volume vertex then meets them all.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::vector<bool> met(places.size(), false);
    for (size_t i = 0; i < volume.vertices.size(); ++i) {
        const ShadowVolumeVertex& v = volume.vertices[i];
        const PositionBits bits = BitsOf(v.x, v.y, v.z);
        const auto found = std::lower_bound(places.begin(), places.end(), bits);
        if (found == places.end() || *found != bits) {
            *error = "it was made from other meshes: its vertex " + std::to_string(i) + " at " + Shown(bits)
                + " stands on no position of the object's meshes";
            return false;
        }
        met[size_t(found - places.begin())] = true;
    }
    for (size_t k = 0; k < places.size(); ++k)
        if (!met[k]) {
            *error = "it was made from other meshes: the position " + Shown(places[k])
                + " of the object's meshes has no vertex in it";
            return false;
        }
    return true;
}

namespace {

using CornerKey = std::array<int, 3>;
using CapKey = std::array<CornerKey, 3>;

// Has to use the same grid as WeldShadowVolumeIndices. With another one, corners that the build
// took for one could look distinct here and its quads would be counted as caps.
CornerKey CornerOf(float x, float y, float z)
{
    const QuantizedPoint q(D3DXVECTOR3(x, y, z), kWeldGrid);
    return { q.x, q.y, q.z };
}

// A triangle of three distinct welded corners, turned round so its least
// corner comes first: the same key whichever corner it starts at, another
// for its mirror image. False for a triangle of fewer corners.
bool CapOf(const CornerKey& a, const CornerKey& b, const CornerKey& c, CapKey* cap)
{
    if (a == b || b == c || a == c)
        return false;
    // With corners numbered by their order, 3, 1, 2 becomes 1, 2, 3, while the mirror image 3, 2,
    // 1 becomes 1, 3, 2.
    if (b < a && b < c)
        *cap = { b, c, a };
    else if (c < a && c < b)
        *cap = { c, a, b };
    else
        *cap = { a, b, c };
    return true;
}

} // namespace

// Matching positions do not prove matching triangles, so this compares the caps themselves as
// sorted lists, in which repeated triangles count as often as they occur. The volume's indices
// must already be known to lie within its vertices, as ReadShadowVolumeCache ensures.
bool ShadowVolumeCapsMatch(const ShadowVolumeMesh& volume, const std::vector<D3DXVECTOR3>& positions,
    const std::vector<uint32_t>& indices, bool mirrored, std::string* error)
{
    // A build caps every triangle of three distinct welded corners with the
    // triangle reversed; its quads join two corners only. So the caps are
    // the volume's triangles of three corners, one for each such triangle of
    // the meshes.
    std::vector<CapKey> expected, found;
    expected.reserve(indices.size() / 3);
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        if (indices[t] >= positions.size() || indices[t + 1] >= positions.size() || indices[t + 2] >= positions.size())
            continue;
        const D3DXVECTOR3 &p0 = positions[indices[t]], &p1 = positions[indices[t + 1]], &p2 = positions[indices[t + 2]];
        CapKey cap;
        // The second and third corners are swapped here just as the build swaps them when it
        // writes a cap, so both lists hold the same winding.
        if (CapOf(CornerOf(p0.x, p0.y, p0.z), CornerOf(p2.x, p2.y, p2.z), CornerOf(p1.x, p1.y, p1.z), &cap))
            expected.push_back(cap);
    }
    found.reserve(expected.size());
    size_t turned = 0;
    for (size_t t = 0; t + 2 < volume.indices.size(); t += 3) {
        const ShadowVolumeVertex& a = volume.vertices[volume.indices[t]];
        const ShadowVolumeVertex& b = volume.vertices[volume.indices[t + 1]];
        const ShadowVolumeVertex& c = volume.vertices[volume.indices[t + 2]];
        CapKey cap;
        // An edge quad's triangles touch two distinct corners, so CapOf turns them away and caps
        // remain.
        if (!CapOf(CornerOf(a.x, a.y, a.z), CornerOf(b.x, b.y, b.z), CornerOf(c.x, c.y, c.z), &cap))
            continue;
        found.push_back(cap);
        // The cap (a, b, c) reverses the meshes' (a, c, b), whose normal its
        // corners carry negated: along the face's winding normal, against it
        // for a mirrored object.
        const D3DXVECTOR3 pa(a.x, a.y, a.z), pb(b.x, b.y, b.z), pc(c.x, c.y, c.z);
        const D3DXVECTOR3 face = Cross(pc - pa, pb - pa);
        const float along = face.x * a.nx + face.y * a.ny + face.z * a.nz;
        // The tolerance grows with the face's size, so scale does not matter. For the triangle
        // (0,0,0), (1,0,0), (0,1,0) built unmirrored, face is (0, 0, 1) and the cap's normal (0,
        // 0, 0.707): along is 0.707 against a bound of 0.001. Slivers whose normal is nearly zero
        // fall inside the bound and are not counted as turned.
        const float bound = 1e-3f * std::sqrt(face.x * face.x + face.y * face.y + face.z * face.z);
        if (mirrored ? along > bound : along < -bound)
            ++turned;
    }
    if (found.size() != expected.size()) {
        *error = "it was made from other meshes: it caps " + std::to_string(found.size())
            + " triangles where the object's meshes have " + std::to_string(expected.size());
        return false;
    }
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    if (found != expected) {
        *error = "it was made from other meshes: its caps are not the triangles of the object's meshes";
        return false;
    }
    // Reported after the lists have matched, since the facing says something about mirroring only
    // when the triangles are the same.
    if (turned > 0) {
        *error = std::string("it was made for the object ") + (mirrored ? "unmirrored" : "mirrored") + ": "
            + std::to_string(turned) + " of its caps face the other way";
        return false;
    }
    return true;
}

// ---- CShadowVolume ----

void CShadowVolume::Init(GeomObject* object, size_t room)
{
    m_pObject = object;
    if (!object)
        return;
    const D3DXMATRIX& w = object->GetWorldMatrix();
    const D3DXVECTOR3 row0(w._11, w._12, w._13), row1(w._21, w._22, w._23), row2(w._31, w._32, w._33);
    const D3DXVECTOR3 normal = Cross(row0, row1);
    // This is the determinant of the upper 3x3 part, negative when the object is mirrored: a scale
    // of (-1, 1, 1) gives -1. It must be known before the cache is checked or a volume built, as
    // both depend on it.
    m_bMirrored = D3DXVec3Dot(&normal, &row2) < 0.0f;

    // The cache is named after the object, whose name comes from a pack:
    // never a path that leads out of the working folder.
    const std::string name = CacheFileOwnerName(object->GetName()) + ".shv";

    // What the meshes hold is counted before anything is gathered: a part
    // whose volume cannot fit is refused from its counts alone, and its cache
    // may hold no more than a build from them makes.
    size_t positionCount = 0, indexCount = 0;
    for (size_t m = 0; m < object->GetMeshCount(); ++m) {
        const Mesh* mesh = object->GetMesh(m);
        if (!mesh || !mesh->IsValid())
            continue;
        // Both passes over the meshes must skip the same ones and clamp the index count the same
        // way, or the limits given to LoadCache would not describe the geometry gathered below.
        positionCount += mesh->GetVertexCount32();
        indexCount += std::min(mesh->GetIndices().size(), size_t(mesh->GetIndexCount()));
    }
    // A part whose volume cannot fit has no cache a build could have made.
    std::string error;
    if (!ShadowVolumeCanFit(positionCount, indexCount / 3, &error, room)) {
        LogMessage(&g_Log, "No shadow volume for %s: %s\n", object->GetName().c_str(), error.c_str());
        return;
    }

    // The geometry of all meshes in order, each mesh's indices moved past the
    // vertices of the meshes before it.
    std::vector<D3DXVECTOR3> positions;
    std::vector<uint32_t> indices;
    positions.reserve(positionCount);
    indices.reserve(indexCount);
    for (size_t m = 0; m < object->GetMeshCount(); ++m) {
        const Mesh* mesh = object->GetMesh(m);
        if (!mesh || !mesh->IsValid())
            continue;
        // If the meshes before this one brought 100 vertices, its index 5 becomes 105.
        const uint32_t base = uint32_t(positions.size());
        const uint32_t count = mesh->GetVertexCount32();
        positions.resize(size_t(base) + count);
        mesh->CopyVertices(positions.data() + base, UINT(count * sizeof(D3DXVECTOR3)), D3DFVF_XYZ);
        const std::vector<uint16_t>& source = mesh->GetIndices();
        const size_t used = std::min(source.size(), size_t(mesh->GetIndexCount()));
        for (size_t i = 0; i < used; ++i)
            indices.push_back(base + source[i]);
    }
    // Drops a last incomplete triangle, so the list holds whole triangles as the build and the
    // caps check read them.
    indices.resize(indices.size() - indices.size() % 3);
    // The cache is used only when it stands on these positions.
    if (LoadCache(name, room, positionCount, indexCount / 3, &positions, &indices))
        return;
    // Done after the cache has been refused, because the caps check welds corners by itself and
    // needs no welded indices.
    WeldShadowVolumeIndices(positions, indices);
    Build(positions, indices, room);
}

// Returns true once the cached volume has been taken over, and false, with nothing changed, when
// the caller has to build. Without positions the comparison with the meshes is skipped; without
// indices just the caps are.
bool CShadowVolume::LoadCache(const std::string& fileName, size_t room, size_t positionCount, size_t triangleCount,
    const std::vector<D3DXVECTOR3>* positions, const std::vector<uint32_t>* indices)
{
    // A build keeps every position and adds at most six copies (a first and a
    // second of each corner) and 21 indices a triangle.
    const uint64_t triangles = std::min<uint64_t>(triangleCount, kMaxShadowVolumeVertices / 3);
    const uint64_t mostVertices
        = std::min<uint64_t>({ room, kMaxShadowVolumeVertices, uint64_t(positionCount) + 6 * triangles });
    // 21 is 3 for the cap and 6 for each of three edges. The box of 24 positions and 12 triangles
    // allows at most 24 + 72 = 96 vertices and 252 indices, which caps the read at 8 + 2304 + 504
    // = 2816 bytes.
    const uint64_t mostIndices = std::min(21 * triangles, MostShadowVolumeIndices(mostVertices));
    const uint64_t mostBytes = 8 + mostVertices * sizeof(ShadowVolumeVertex) + 2 * mostIndices;
    std::vector<uint8_t> bytes;
    if (!Storage::ReadStorageFile(GetMainStorage(), fileName.c_str(), mostBytes, "shadow volume cache", bytes))
        return false;
    ShadowVolumeMesh volume;
    std::string error;
    if (!ReadShadowVolumeCache(bytes.data(), bytes.size(), &volume, &error)) {
        LogMessage(&g_Log, "Shadow volume cache %s is ignored: %s\n", fileName.c_str(), error.c_str());
        return false;
    }
    if (volume.vertices.size() > room) {
        LogMessage(&g_Log, "Shadow volume cache %s is ignored: %s\n", fileName.c_str(),
            PastRoom(volume.vertices.size(), room).c_str());
        return false;
    }
    if (volume.vertices.size() > mostVertices || volume.indices.size() > mostIndices) {
        LogMessage(&g_Log,
            "Shadow volume cache %s is ignored: its %zu vertices and %zu indices are more than the %llu and %llu a "
            "volume of its object's %zu positions and %zu triangles has\n",
            fileName.c_str(), volume.vertices.size(), volume.indices.size(),
            static_cast<unsigned long long>(mostVertices), static_cast<unsigned long long>(mostIndices), positionCount,
            triangleCount);
        return false;
    }
    if (positions
        && (!ShadowVolumeStandsOn(volume, *positions, &error)
            || (indices && !ShadowVolumeCapsMatch(volume, *positions, *indices, m_bMirrored, &error)))) {
        LogMessage(&g_Log, "Shadow volume cache %s is ignored: %s\n", fileName.c_str(), error.c_str());
        return false;
    }
    CreateBuffers(volume.vertices, volume.indices);
    return true;
}

// Expects indices already welded. The buffers have to be created before the save, because
// SaveCache reads the volume back from them.
void CShadowVolume::Build(const std::vector<D3DXVECTOR3>& positions, const std::vector<uint32_t>& indices, size_t room)
{
    const std::string name = m_pObject ? m_pObject->GetName() : std::string();
    ShadowVolumeMesh volume;
    std::string error;
    // BuildShadowVolumeMesh is not told the room, so the lower bound is tested against it first.
    // The real vertex count is known only after the build and is compared again below.
    bool built = ShadowVolumeCanFit(positions.size(), indices.size() / 3, &error, room)
        && BuildShadowVolumeMesh(positions, indices, m_bMirrored, &volume, &error);
    if (built && volume.vertices.size() > room) {
        error = PastRoom(volume.vertices.size(), room);
        built = false;
    }
    if (!built) {
        // The volume stays empty and is never drawn.
        LogMessage(&g_Log, "No shadow volume for %s: %s\n", name.c_str(), error.c_str());
        return;
    }
    CreateBuffers(volume.vertices, volume.indices);
    SaveCache(CacheFileOwnerName(name) + ".shv");
}

void CShadowVolume::CreateBuffers(const std::vector<ShadowVolumeVertex>& vertices, const std::vector<uint16_t>& indices)
{
    m_nVertexCount = int(vertices.size());
    m_nTriangleCount = int(indices.size() / 3);
    // The old buffers go before the early return, so an empty volume cannot leave earlier geometry
    // behind to be drawn.
    m_pVertexBuffer.reset();
    m_pIndexBuffer.reset();
    if (m_nVertexCount == 0 || m_nTriangleCount == 0)
        return;
    const UINT indexBytes = UINT(m_nTriangleCount) * 3 * sizeof(uint16_t);
    m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
        indexBytes, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "ShadowVolumeIB");
    // A buffer that could not be created or gives no memory is passed over; Render tests both
    // buffers for null before drawing.
    if (void* data = m_pIndexBuffer ? m_pIndexBuffer->GetData(true) : nullptr)
        std::memcpy(data, indices.data(), indexBytes);
    const UINT vertexBytes = UINT(m_nVertexCount) * sizeof(ShadowVolumeVertex);
    m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(
        vertexBytes, D3DFVF_XYZ | D3DFVF_NORMAL, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "ShadowVolumeVB");
    if (void* data = m_pVertexBuffer ? m_pVertexBuffer->GetData(true) : nullptr)
        std::memcpy(data, vertices.data(), vertexBytes);
}

void CShadowVolume::SaveCache(const std::string& fileName)
{
    if (g_uCachesSaved >= kMaxShadowVolumeCachesSaved) {
        // Said for the first cache left unsaved only.
        if (g_uCachesSaved++ == kMaxShadowVolumeCachesSaved)
            LogMessage(&g_Log,
                "Shadow volume cache %s is not saved: this run has saved %zu caches, as many as one run saves; the "
                "volumes built after it are used without saving theirs either\n",
                fileName.c_str(), kMaxShadowVolumeCachesSaved);
        return;
    }
    // Counted before the write, so a failed attempt uses up one of the run's saves too.
    ++g_uCachesSaved;
    ShadowVolumeMesh volume;
    // Without both buffers the mesh stays empty, and the file written is the 8-byte header with
    // two zero counts.
    if (m_pVertexBuffer && m_pIndexBuffer) {
        const auto* v = static_cast<const ShadowVolumeVertex*>(m_pVertexBuffer->GetData(false));
        const auto* i = static_cast<const uint16_t*>(m_pIndexBuffer->GetData(false));
        if (v)
            volume.vertices.assign(v, v + m_nVertexCount);
        if (i)
            volume.indices.assign(i, i + size_t(m_nTriangleCount) * 3);
    }
    const std::vector<uint8_t> bytes = WriteShadowVolumeCache(volume);
    // Written whole beside the cache, then put in its place: a write cut
    // short leaves the cache before it, and a link planted under the name is
    // replaced, never written through.
    const auto write
        = [&bytes](FILE* file) { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); };
    if (WholeFile::WriteReplacing(fileName.c_str(), false, write) != WholeFile::Outcome::Written)
        LogMessage(&g_Log, "FAILED to save shadow volume data to file: %s\n", fileName.c_str());
}

// Assembles the shader and creates the vertex declaration that goes with it. The result tells
// about the shader alone; Render tests the declaration separately.
bool CShadowVolume::CreateVertexShader()
{
    IDirect3DDevice9* device = CDeviceStateManager::GetInstance()->GetDevice();
    if (!device)
        return false;
    // Set after the device test, so a call without a device does not count as a try. From here on
    // a failure is remembered, and Render does not read and assemble the file again each frame.
    m_bShaderTried = true;
    std::vector<uint8_t> bytes;
    if (!Storage::ReadStorageFile(GetMainStorage(), "ShadowVolume.vsh", Storage::kMaxTextFileBytes, "shader", bytes)) {
        LogOnce("FAILED to load shadow volume vertex shader file: ShadowVolume.vsh\n");
        return false;
    }

    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT assembled = D3DXAssembleShader(
        reinterpret_cast<const char*>(bytes.data()), UINT(bytes.size()), nullptr, nullptr, 0, &code, &errors);
    // The assembler may fill this buffer even when it succeeds, so it is released in either case
    // but logged on failure only.
    if (errors) {
        const std::string text(static_cast<const char*>(errors->GetBufferPointer()), size_t(errors->GetBufferSize()));
        errors->Release();
        if (FAILED(assembled) && !text.empty()) {
            LogOnce(FormatString("%s (%s): %s\n", "CShadowVolume::CreateVertexShader", "ShadowVolume", text.c_str()));
        }
    }
    if (FAILED(assembled) || !code) {
        if (code)
            code->Release();
        return false;
    }

    // Must agree with ShadowVolumeVertex: three floats of position at byte 0 and three of normal
    // at byte 12, both in stream 0.
    const D3DVERTEXELEMENT9 elements[] = {
        { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
        { 0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0 },
        D3DDECL_END(),
    };
    IDirect3DVertexDeclaration9* declaration = nullptr;
    HRESULT hr = device->CreateVertexDeclaration(elements, &declaration);
    if (FAILED(hr))
        LogOnce(FormatString("FAILED to create particle vertex declaration: %s\n", DXGetErrorStringA(hr)));
    m_VertexDeclaration = ComReference<IDirect3DVertexDeclaration9>(declaration);
    // Gives up the reference that creation returned; the member keeps its own. The shader below is
    // handled the same way.
    if (declaration)
        declaration->Release();

    IDirect3DVertexShader9* shader = nullptr;
    hr = device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
    code->Release();
    if (FAILED(hr))
        LogOnce(FormatString("Can't create vertex shader: %s\n", DXGetErrorStringA(hr)));
    m_VertexShader = ComReference<IDirect3DVertexShader9>(shader);
    if (shader)
        shader->Release();
    return m_VertexShader.Get() != nullptr;
}

// Lets many volumes use one shader. The tried flag goes along, so a failed attempt is not repeated
// by each volume that copies from it.
void CShadowVolume::ShareShader(const CShadowVolume& from)
{
    m_VertexShader = from.m_VertexShader;
    m_VertexDeclaration = from.m_VertexDeclaration;
    m_bShaderTried = from.m_bShaderTried;
}

// Registers: c0 to c3 view-projection, c4 to c7 world, c8 light vector, c9 length, c10 fixed
// constants, c11 shift. ShadowVolume.vsh has to read them in the same places.
void CShadowVolume::SetShaderConstants()
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    IDirect3DDevice9* device = states->GetDevice();
    D3DXMATRIX world;
    if (m_pObject)
        world = m_pObject->GetWorldMatrix();
    else
        D3DXMatrixIdentity(&world);
    const D3DXMATRIX viewProjection = *states->GetTransform(D3DTS_VIEW) * *states->GetTransform(D3DTS_PROJECTION);
    D3DXMATRIX c0, c4;
    // D3DX matrices are meant for row vectors. Transposed, each register holds one column, so a
    // dot product with the position yields one output component.
    D3DXMatrixTranspose(&c0, &viewProjection);
    D3DXMatrixTranspose(&c4, &world);
    device->SetVertexShaderConstantF(0, c0, 4);
    device->SetVertexShaderConstantF(4, c4, 4);
    device->SetVertexShaderConstantF(8, m_LightVector, 1);
    const float length[4] = { m_fLength, m_fLength, m_fLength, m_fLength };
    device->SetVertexShaderConstantF(9, length, 1);
    // The shader's own constants: the comparison threshold and the 1 of w.
    const float constants[4] = { 0.0f, 1.0f, 0.0f, 0.0f };
    device->SetVertexShaderConstantF(10, constants, 1);
    // Read again for each draw, so a call to SetShadowVolumeShift takes effect at the next Render
    // without rebuilding anything.
    m_fShift = g_fShadowVolumeShift;
    const float shift[4] = { m_fShift, m_fShift, m_fShift, m_fShift };
    device->SetVertexShaderConstantF(11, shift, 1);
}

// Draws the volume with the caller's render states: culling, depth and stencil are not set here.
// Does nothing while the buffers, shader or declaration are missing.
void CShadowVolume::Render()
{
    if (m_nTriangleCount == 0 || m_nVertexCount == 0 || !m_pVertexBuffer || !m_pIndexBuffer)
        return;
    if (!m_VertexShader.Get() && !m_bShaderTried)
        CreateVertexShader();
    if (!m_VertexShader.Get() || !m_VertexDeclaration.Get())
        return;
    IDirect3DDevice9* device = CDeviceStateManager::GetInstance()->GetDevice();
    // The volume may start partway into its buffers: the stream offset covers the vertices and the
    // start index covers the indices, so the base vertex stays 0.
    device->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetOffset(), sizeof(ShadowVolumeVertex));
    device->SetIndices(m_pIndexBuffer->GetBuffer());
    device->SetVertexDeclaration(m_VertexDeclaration.Get());
    device->SetVertexShader(m_VertexShader.Get());
    device->SetPixelShader(nullptr);
    SetShaderConstants();
    device->DrawIndexedPrimitive(
        D3DPT_TRIANGLELIST, 0, 0, UINT(m_nVertexCount), m_pIndexBuffer->GetStartIndex(), UINT(m_nTriangleCount));
}

// Lets go of the device objects, which in the default pool must be gone before a device reset. The
// counts stay, but Render stops at the null buffers. Clearing the tried flag lets the shader be
// created again on demand, whereas the buffers come back only through Init, LoadCache or Build.
void CShadowVolume::Release()
{
    m_VertexShader = {};
    m_VertexDeclaration = {};
    m_bShaderTried = false;
    m_pVertexBuffer.reset();
    m_pIndexBuffer.reset();
}
