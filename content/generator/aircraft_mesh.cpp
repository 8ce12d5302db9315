/*
 * Generates triangle meshes for simple solids, joins and remaps them, and turns finished meshes
 * into shadow-volume data. Tube, Strut, Box, Ellipsoid and Lathe only work out rings of points and
 * texture coordinates; Loft then decides winding, normals and caps for them, while Card builds its
 * two faces directly. Triangles are wound so that their cross product points into the solid, yet
 * the stored normals point out of it, and SignedVolume and ShadowVolumeCache count on that.
 * IsClosed and ShadowVolumeCache round positions to the same thousandths, so both see the same
 * corners as shared. Nothing is kept between calls.
 */
#include "aircraft_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

namespace content::aircraft {

namespace {

constexpr float kPi = 3.14159265358979f;

// The result is left unnormalised: its length is twice the triangle's area, so sums of these
// vectors weight large faces more than small ones.
Float3 FaceCross(Float3 a, Float3 b, Float3 c)
{
    return pack::Cross(b - a, c - a);
}

} // namespace

// Point 0 lies at centre + a * ra and the points advance toward b; with 4 sides they are +a, +b,
// -a and -b. The first point is not repeated at the end, because Loft closes the ring itself. For
// a true ellipse a and b must be unit length and perpendicular.
std::vector<Float3> Ring(Float3 centre, Float3 a, Float3 b, float ra, float rb, int sides)
{
    std::vector<Float3> ring;
    ring.reserve(size_t(sides));
    for (int j = 0; j < sides; ++j) {
        const float t = 2 * kPi * float(j) / float(sides);
        ring.push_back(centre + a * (ra * std::cos(t)) + b * (rb * std::sin(t)));
    }
    return ring;
}

// Joins point j of each ring to point j of the next, so the rings must start at matching angles
// and run the same way round, or the skin twists. The order of the rings and their sense of
// rotation are free, since the winding is corrected from the measured volume.
MeshData Loft(const std::vector<std::vector<Float3>>& rings, const LoftOptions& options)
{
    const int n = int(rings.size());
    if (n < 2)
        throw std::invalid_argument("Loft: needs at least two rings");
    const int m = int(rings[0].size());
    for (const auto& r : rings)
        if (int(r.size()) != m || m < 3)
            throw std::invalid_argument("Loft: rings of different or too small sizes");

    // Orientation: the side quads (a, b, c), (a, c, d) with a = ring i point
    // j, b = point j + 1, c = ring i + 1 point j + 1, d = ring i + 1 point j;
    // caps close them. The signed volume of that solid says whether to flip.
    auto centroid = [&](int i) {
        Float3 c;
        for (const Float3& p : rings[size_t(i)])
            c = c + p;
        return c * (1.0f / float(m));
    };
    // Volumes are measured from c0, so the start cap, a fan around c0, would add exactly zero and
    // is left out. Only the sides and the end cap are summed. Measuring from a point of the solid
    // also keeps the terms small when it stands far from the origin.
    const Float3 c0 = centroid(0), c1 = centroid(n - 1);
    double volume = 0;
    // Each term is six times a tetrahedron's volume. The factor is never divided out, because only
    // the sign of the sum is used.
    auto addVolume = [&](Float3 a, Float3 b, Float3 c) { volume += pack::Dot(a - c0, pack::Cross(b - c0, c - c0)); };
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j < m; ++j) {
            const Float3 &a = rings[size_t(i)][size_t(j)], &b = rings[size_t(i)][size_t((j + 1) % m)],
                         &c = rings[size_t(i + 1)][size_t((j + 1) % m)], &d = rings[size_t(i + 1)][size_t(j)];
            addVolume(a, b, c);
            addVolume(a, c, d);
        }
    for (int j = 0; j < m; ++j) {
        addVolume(c1, rings[size_t(n - 1)][size_t(j)], rings[size_t(n - 1)][size_t((j + 1) % m)]);
    }
    // The engine's cameras mirror the view (they look along their local -Z),
    // so front faces are those whose cross product points into the solid.
    const bool flip = volume > 0;

    MeshData mesh;
    // The side and cap code lists its corners in the order used for the volume sum; swapping the
    // last two here is the one place where the flip reaches the indices.
    auto tri = [&](std::uint16_t a, std::uint16_t b, std::uint16_t c) {
        if (flip)
            mesh.AddTriangle(a, c, b);
        else
            mesh.AddTriangle(a, b, c);
    };
    auto uvOf = [&](int i, int j) {
        if (options.uv)
            return options.uv(i, n, j, m);
        // Without a callback u runs once around the ring and v from 0 at the first ring to 1 at
        // the last. The seam column j = m gets u = 1, not 0, which is why it needs its own
        // vertices.
        return Float2 { float(j) / float(m), float(i) / float(n - 1) };
    };

    // Side: (m + 1) points per ring, the last a copy of the first (the seam).
    std::vector<Float3> normals(size_t(n * (m + 1)));
    // Wraps the column, so j = m returns point 0 again and the seam lies exactly on the first
    // column.
    auto at = [&](int i, int j) { return rings[size_t(i)][size_t(j % m)]; };
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j < m; ++j) {
            Float3 f = FaceCross(at(i, j), at(i, j + 1), at(i + 1, j + 1))
                + FaceCross(at(i, j), at(i + 1, j + 1), at(i + 1, j));
            // When flip is set the unflipped cross product already points outward; otherwise it
            // points inward and is negated. Either way the normals end up facing out of the solid.
            if (!flip)
                f = f * -1.0f;
            for (auto [ii, jj] : { std::pair { i, j }, { i, j + 1 }, { i + 1, j + 1 }, { i + 1, j } }) {
                normals[size_t(ii * (m + 1) + jj)] = normals[size_t(ii * (m + 1) + jj)] + f;
                // Columns 0 and m are the same points, so what one receives is also added to the
                // other. Without this the two would hold different normals and a shading crease
                // would show along the seam.
                if (jj == 0)
                    normals[size_t(ii * (m + 1) + m)] = normals[size_t(ii * (m + 1) + m)] + f;
                if (jj == m)
                    normals[size_t(ii * (m + 1))] = normals[size_t(ii * (m + 1))] + f;
            }
        }
    if (options.smooth) {
        const std::uint16_t base = std::uint16_t(mesh.VertexCount());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= m; ++j)
                mesh.AddVertex(at(i, j), pack::Normalize(normals[size_t(i * (m + 1) + j)]), uvOf(i, j));
        for (int i = 0; i + 1 < n; ++i)
            for (int j = 0; j < m; ++j) {
                auto v = [&](int ii, int jj) { return std::uint16_t(base + ii * (m + 1) + jj); };
                tri(v(i, j), v(i, j + 1), v(i + 1, j + 1));
                tri(v(i, j), v(i + 1, j + 1), v(i + 1, j));
            }
    } else {
        // Flat shading gives each quad four vertices of its own, as neighbouring quads need
        // different normals at the same position.
        for (int i = 0; i + 1 < n; ++i)
            for (int j = 0; j < m; ++j) {
                Float3 f = FaceCross(at(i, j), at(i, j + 1), at(i + 1, j + 1))
                    + FaceCross(at(i, j), at(i + 1, j + 1), at(i + 1, j));
                f = pack::Normalize(flip ? f : f * -1.0f);
                const std::uint16_t a = mesh.AddVertex(at(i, j), f, uvOf(i, j));
                const std::uint16_t b = mesh.AddVertex(at(i, j + 1), f, uvOf(i, j + 1));
                const std::uint16_t c = mesh.AddVertex(at(i + 1, j + 1), f, uvOf(i + 1, j + 1));
                const std::uint16_t d = mesh.AddVertex(at(i + 1, j), f, uvOf(i + 1, j));
                tri(a, b, c);
                tri(a, c, d);
            }
    }

    // Caps: a fan around the ring's centroid, with a flat normal.
    auto cap = [&](int i, bool start) {
        // The cap has its own rim vertices instead of sharing those of the side, so its flat
        // normal does not bend the side's shading and the edge stays sharp. The fan covers the
        // ring properly only if the ring is visible in full from its centroid, as a convex one is.
        const Float3 c = centroid(i);
        Float3 nrm;
        for (int j = 0; j < m; ++j)
            nrm = nrm + (start ? FaceCross(c, at(i, j + 1), at(i, j)) : FaceCross(c, at(i, j), at(i, j + 1)));
        nrm = pack::Normalize(flip ? nrm : nrm * -1.0f);
        const std::uint16_t centre = mesh.AddVertex(c, nrm, options.capUv);
        const std::uint16_t first = std::uint16_t(mesh.VertexCount());
        for (int j = 0; j < m; ++j)
            mesh.AddVertex(at(i, j), nrm, options.capUv);
        for (int j = 0; j < m; ++j) {
            const std::uint16_t p = std::uint16_t(first + j), q = std::uint16_t(first + (j + 1) % m);
            // The two ends face opposite ways, so the start fan runs backwards. Each rim edge is
            // then used in opposite directions by cap and side, which is what IsClosed checks.
            if (start)
                tri(centre, q, p);
            else
                tri(centre, p, q);
        }
    };
    if (options.capStart)
        cap(0, true);
    if (options.capEnd)
        cap(n - 1, false);
    return mesh;
}

MeshData Tube(Float3 p, Float3 q, float radius, int sides, Float2 uv)
{
    const Float3 axis = pack::Normalize(q - p);
    // The helper must not be nearly parallel to the axis, or the cross product shrinks toward
    // zero. An axis within about 26 degrees of Z (|z| of 0.9 or more) takes X instead. The points
    // p and q must differ for the axis to exist.
    Float3 helper = std::fabs(axis.z) < 0.9f ? Float3 { 0, 0, 1 } : Float3 { 1, 0, 0 };
    const Float3 a = pack::Normalize(pack::Cross(axis, helper)), b = pack::Cross(axis, a);
    LoftOptions options;
    options.uv = [uv](int, int, int, int) { return uv; };
    options.capUv = uv;
    return Loft({ Ring(p, a, b, radius, radius, sides), Ring(q, a, b, radius, radius, sides) }, options);
}

MeshData Strut(Float3 p, Float3 q, float width, float depth, Float3 flow, int sides)
{
    const Float3 axis = pack::Normalize(q - p);
    // Removes the part of flow that lies along the strut, leaving the direction in which the
    // section is deep. Flow must therefore not be parallel to the strut. The section is an ellipse
    // measuring depth along the flow and width across it.
    const Float3 along = pack::Normalize(flow - axis * pack::Dot(flow, axis));
    const Float3 across = pack::Normalize(pack::Cross(axis, along));
    LoftOptions options;
    options.uv = [](int i, int, int j, int m) { return Float2 { float(j) / float(m), float(i) }; };
    return Loft({ Ring(p, along, across, depth * 0.5f, width * 0.5f, sides),
                    Ring(q, along, across, depth * 0.5f, width * 0.5f, sides) },
        options);
}

MeshData Box(Float3 lo, Float3 hi, Float2 uv)
{
    // A loft of two square rings along Z, with flat faces.
    auto square = [&](float z) {
        return std::vector<Float3> { { lo.x, lo.y, z }, { hi.x, lo.y, z }, { hi.x, hi.y, z }, { lo.x, hi.y, z } };
    };
    LoftOptions options;
    options.smooth = false;
    options.uv = [uv](int, int, int, int) { return uv; };
    options.capUv = uv;
    return Loft({ square(lo.z), square(hi.z) }, options);
}

MeshData Ellipsoid(Float3 centre, Float3 r, int sides, int rings, Float2 uvLo, Float2 uvHi)
{
    std::vector<std::vector<Float3>> loft;
    for (int i = 0; i < rings; ++i) {
        // From near the bottom pole to near the top one; the caps close the poles.
        const float lat = -kPi / 2 + kPi * (float(i) + 0.5f) / float(rings);
        const float c = std::cos(lat), s = std::sin(lat);
        loft.push_back(Ring(centre + Float3 { 0, 0, r.z * s }, { 1, 0, 0 }, { 0, 1, 0 }, r.x * c, r.y * c, sides));
    }
    LoftOptions options;
    options.uv = [uvLo, uvHi](int i, int n, int j, int m) {
        return Float2 { uvLo.u + (uvHi.u - uvLo.u) * float(j) / float(m),
            uvHi.v - (uvHi.v - uvLo.v) * float(i) / float(n - 1) };
    };
    options.capUv = uvLo;
    return Loft(loft, options);
}

// In the profile u is the distance from the centre along the axis and v the radius there. The
// points may run in either direction along the axis, as Loft corrects the winding, but there must
// be at least two.
MeshData Lathe(Float3 centre, Float3 axis, const std::vector<Float2>& profile, int sides)
{
    axis = pack::Normalize(axis);
    Float3 helper = std::fabs(axis.z) < 0.9f ? Float3 { 0, 0, 1 } : Float3 { 1, 0, 0 };
    const Float3 a = pack::Normalize(pack::Cross(axis, helper)), b = pack::Cross(axis, a);
    std::vector<std::vector<Float3>> rings;
    for (const Float2& p : profile)
        rings.push_back(Ring(centre + axis * p.u, a, b, p.v, p.v, sides));
    LoftOptions options;
    options.uv = [](int i, int n, int j, int m) { return Float2 { float(j) / float(m), float(i) / float(n - 1) }; };
    return Loft(rings, options);
}

// The vectors a and b are half extents, so the card measures twice their lengths. Texture v falls
// from uvHi.v to uvLo.v along +b. Each side has its own four vertices because the normals are
// opposite; welded, the two sides cancel edge by edge, so IsClosed accepts a card although its
// volume is zero.
MeshData Card(Float3 centre, Float3 a, Float3 b, Float2 uvLo, Float2 uvHi)
{
    MeshData mesh;
    const Float3 corners[4] = { centre - a - b, centre + a - b, centre + a + b, centre - a + b };
    const Float2 uvs[4] = { { uvLo.u, uvHi.v }, { uvHi.u, uvHi.v }, { uvHi.u, uvLo.v }, { uvLo.u, uvLo.v } };
    for (int side = 0; side < 2; ++side) {
        Float3 n = pack::Normalize(pack::Cross(a, b));
        if (side == 1)
            n = n * -1.0f;
        std::uint16_t v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = mesh.AddVertex(corners[k], n, uvs[k]);
        // Turn each face toward its own normal (its cross product away from it).
        if (pack::Dot(FaceCross(corners[0], corners[1], corners[2]), n) < 0) {
            mesh.AddTriangle(v[0], v[1], v[2]);
            mesh.AddTriangle(v[0], v[2], v[3]);
        } else {
            mesh.AddTriangle(v[0], v[2], v[1]);
            mesh.AddTriangle(v[0], v[3], v[2]);
        }
    }
    return mesh;
}

MeshData Transformed(const MeshData& mesh, const Matrix& m)
{
    MeshData out;
    out.material = mesh.material;
    out.Append(mesh, m);
    return out;
}

// Maps the unit square of the first texture set onto the cell from lo to hi: with lo.u = 0.5 and
// hi.u = 0.75, a u of 0.5 becomes 0.625. Nothing is clamped, so coordinates outside 0..1 land
// outside the cell.
MeshData AtlasUv(MeshData mesh, Float2 lo, Float2 hi)
{
    for (Float2& uv : mesh.uvSets.at(0))
        uv = { lo.u + (hi.u - lo.u) * uv.u, lo.v + (hi.v - lo.v) * uv.v };
    return mesh;
}

void Merge(MeshData& into, const MeshData& part)
{
    if (part.VertexCount() == 0)
        return;
    // An empty target takes over the whole part, including its texture sets, but a material name
    // already set on the target wins over the part's.
    if (into.VertexCount() == 0) {
        const std::string material = into.material;
        into = part;
        if (!material.empty())
            into.material = material;
        return;
    }
    into.Append(part);
}

std::vector<std::uint16_t> WeldedIndices(const MeshData& mesh)
{
    std::map<std::tuple<int, int, int>, std::uint16_t> first;
    std::vector<std::uint16_t> map(mesh.VertexCount());
    for (size_t i = 0; i < mesh.VertexCount(); ++i) {
        const Float3& p = mesh.positions[i];
        // The conversion truncates toward zero: 0.0004 and -0.0004 share key 0, while 0.9996 gives
        // 999 and 1.0001 gives 1000 and stay apart. Points meant to weld should therefore have
        // equal coordinates, not just close ones.
        const auto key = std::make_tuple(int(p.x * 1000.0f), int(p.y * 1000.0f), int(p.z * 1000.0f));
        // The first vertex seen at a position stands for the later ones, so the triangle order is
        // unchanged and the indices still refer to the mesh's own vertices.
        map[i] = first.emplace(key, std::uint16_t(i)).first->second;
    }
    std::vector<std::uint16_t> out;
    out.reserve(mesh.indices.size());
    for (std::uint16_t i : mesh.indices)
        out.push_back(map[i]);
    return out;
}

bool IsClosed(const MeshData& mesh)
{
    const std::vector<std::uint16_t> w = WeldedIndices(mesh);
    // Counts each welded edge +1 in one direction and -1 in the other. A zero balance means it is
    // crossed equally often both ways; a hole leaves 1, and two neighbours wound the same way
    // leave 2 or -2. An empty mesh counts as closed.
    std::map<std::pair<int, int>, int> balance;
    for (size_t t = 0; t + 2 < w.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const int a = w[t + size_t(k)], b = w[t + size_t((k + 1) % 3)];
            // Welding can collapse an edge to a point; such an edge borders nothing and must not
            // upset the balance.
            if (a == b)
                continue;
            if (a < b)
                ++balance[{ a, b }];
            else
                --balance[{ b, a }];
        }
    return std::all_of(balance.begin(), balance.end(), [](const auto& e) { return e.second == 0; });
}

double SignedVolume(const MeshData& mesh)
{
    double v = 0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Float3 a = mesh.positions[mesh.indices[t]], b = mesh.positions[mesh.indices[t + 1]],
                     c = mesh.positions[mesh.indices[t + 2]];
        v += pack::Dot(a, pack::Cross(b, c));
    }
    // The minus sign makes solids with inward cross products come out positive. The sum is a true
    // volume only for a closed mesh; for an open one it depends on where the origin lies.
    return -v / 6.0;
}

// Gives each triangle its own corner copies, which carry the face normal, and bridges shared edges
// with quads that have no area until vertices are moved apart. A closed tetrahedron with 4
// vertices yields 24 vertices (4 originals, 8 extra, 12 negated) and 48 indices (12 for faces, 36
// for its 6 edges). Triangle order affects the output.
Bytes ShadowVolumeCache(const std::vector<const MeshData*>& meshes, bool mirrored)
{
    // Gather and weld as the show does.
    std::vector<Float3> positions;
    std::vector<std::uint32_t> indices;
    for (const MeshData* mesh : meshes) {
        const std::uint32_t base = std::uint32_t(positions.size());
        positions.insert(positions.end(), mesh->positions.begin(), mesh->positions.end());
        for (std::uint16_t i : mesh->indices)
            indices.push_back(base + i);
    }
    if (positions.size() > 65536)
        throw std::length_error("shadow caster with more than 65536 vertices");
    {
        std::map<std::tuple<int, int, int>, std::uint32_t> first;
        std::vector<std::uint32_t> map(positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            const Float3& p = positions[i];
            map[i] = first
                         .emplace(std::make_tuple(int(p.x * 1000.0f), int(p.y * 1000.0f), int(p.z * 1000.0f)),
                             std::uint32_t(i))
                         .first->second;
        }
        for (std::uint32_t& i : indices)
            i = map[i];
    }

    struct Copy {
        std::uint32_t source;
        std::int32_t owner;
        bool negated;
    };
    struct Record {
        std::uint32_t source[3], first[3], second[3];
        Float3 normal;
    };
    std::vector<Copy> copies;
    // One copy per gathered vertex comes first, in the same order, so a source index is also the
    // index of its first copy. Vertices welded away are still written, unreferenced and with the
    // normal (0, 0, 1).
    for (size_t i = 0; i < positions.size(); ++i)
        copies.push_back({ std::uint32_t(i), -1, false });
    std::vector<Record> records;
    std::vector<std::uint32_t> out;
    // Edge lookup: the first earlier triangle with the edge gives the quad.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<size_t, int>> firstEdge;
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        Record r {};
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t s = indices[3 * t + size_t(k)];
            r.source[k] = s;
            // The first triangle to use a corner claims the original copy; later ones append their
            // own, since a copy can hold the normal of one face only.
            if (copies[s].owner < 0) {
                r.first[k] = s;
            } else {
                r.first[k] = std::uint32_t(copies.size());
                copies.push_back({ s, -1, false });
            }
            copies[r.first[k]].owner = std::int32_t(t);
            r.second[k] = std::uint32_t(copies.size());
            copies.push_back({ s, std::int32_t(t), true });
        }
        // The face itself is emitted from the negated copies with reversed winding; the first
        // copies are used only by the edge quads.
        out.insert(out.end(), { r.second[0], r.second[2], r.second[1] });
        // Looks up all three edges before registering any of them below, so a triangle never pairs
        // with itself and the record found is already stored.
        for (int m = 0; m < 3; ++m) {
            const std::uint32_t a = r.source[m], b = r.source[(m + 1) % 3];
            const auto key = std::minmax(a, b);
            auto found = firstEdge.find({ key.first, key.second });
            if (found != firstEdge.end()) {
                const Record& u = records[found->second.first];
                const int i = found->second.second;
                // For neighbours wound alike, the other triangle runs along this edge backwards,
                // so its corner i matches this triangle's corner m + 1. The two triangles then
                // form a quad between both faces' copies of the edge.
                out.insert(out.end(), { r.first[(m + 1) % 3], r.first[m], u.first[i] });
                out.insert(out.end(), { u.first[(i + 1) % 3], u.first[i], r.first[m] });
            }
        }
        for (int m = 0; m < 3; ++m) {
            const auto key = std::minmax(r.source[m], r.source[(m + 1) % 3]);
            // Emplace leaves an existing entry alone, so a third triangle on an edge is also
            // joined to the first one, not to the second.
            firstEdge.emplace(std::pair { key.first, key.second }, std::pair { t, m });
        }
        records.push_back(r);
    }
    for (Record& r : records) {
        const Float3 e1 = pack::Normalize(positions[r.source[1]] - positions[r.source[0]]);
        const Float3 e2 = pack::Normalize(positions[r.source[2]] - positions[r.source[1]]);
        // The order e2, e1 reverses the inward winding and gives an outward normal; a mirrored
        // mesh has its winding turned over, so it takes the other order. Only the edges are
        // normalised, so the length is the sine of the angle between them: 1 at a right angle,
        // about 0.87 in an equilateral triangle.
        r.normal = mirrored ? pack::Cross(e1, e2) : pack::Cross(e2, e1);
    }
    // Indices are written in 16 bits, so the count is checked again here: the copies far outnumber
    // the gathered vertices.
    if (copies.size() > 65536)
        throw std::length_error("shadow volume with more than 65536 vertices");

    // Layout: vertex count, index count, then six floats per vertex (position, normal) and the
    // 16-bit indices. The tetrahedron above takes 8 + 24 * 24 + 48 * 2 = 680 bytes.
    Bytes bytes;
    PutU32(bytes, std::uint32_t(copies.size()));
    PutU32(bytes, std::uint32_t(out.size()));
    auto putFloat = [&](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        PutU32(bytes, u);
    };
    for (const Copy& c : copies) {
        const Float3 p = positions[c.source];
        Float3 n { 0, 0, 1 };
        if (c.owner >= 0)
            n = c.negated ? records[size_t(c.owner)].normal * -1.0f : records[size_t(c.owner)].normal;
        for (float f : { p.x, p.y, p.z, n.x, n.y, n.z })
            putFloat(f);
    }
    for (std::uint32_t i : out)
        PutU16(bytes, i);
    return bytes;
}

} // namespace content::aircraft
