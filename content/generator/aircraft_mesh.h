// Solid-modelling helpers of the aircraft models: lofts through rings of
// points (fuselages, wings, struts, wheels, heads), every one a closed surface
// with outward faces, and the shadow-volume cache the show ships for each
// shadow-casting part.
//
// Front faces: the engine's cameras look along their local -Z, which mirrors
// the view, so a face is drawn when cross(b - a, c - a) points into the solid
// (its corners run counter-clockwise seen from outside); normals point out.
#pragma once

#include "ScenePackKit.h"
#include "files.h"

#include <functional>
#include <vector>

namespace content::aircraft {

using pack::Float2;
using pack::Float3;
using pack::Matrix;
using pack::MeshData;

// Texture coordinates of a loft vertex: ring i of n rings, point j of the m
// points of a ring (j = m is the seam again).
using LoftUv = std::function<Float2(int i, int n, int j, int m)>;

struct LoftOptions {
    bool capStart = true;
    bool capEnd = true;
    bool smooth = true; // smooth normals across the side; else flat per face
    LoftUv uv; // empty: u = j / m, v = i / (n - 1)
    Float2 capUv { 0.5f, 0.5f }; // the caps' (single) texture coordinate
};

// A surface through rings of equal point counts (each ring a closed loop, all
// running the same way round), closed by flat caps. Its faces are turned
// outward by its signed volume, so a ring may run either way.
MeshData Loft(const std::vector<std::vector<Float3>>& rings, const LoftOptions& options = {});

// A ring of `sides` points around `centre` in the plane spanned by the unit
// vectors a and b, radii ra along a and rb along b, starting on +a.
std::vector<Float3> Ring(Float3 centre, Float3 a, Float3 b, float ra, float rb, int sides);

// A round tube (closed) from p to q.
MeshData Tube(Float3 p, Float3 q, float radius, int sides, Float2 uv = { 0.5f, 0.5f });
// A streamlined strut from p to q: an elliptic section `width` across and
// `depth` along `flow`.
MeshData Strut(Float3 p, Float3 q, float width, float depth, Float3 flow, int sides);
// An axis-aligned box (closed).
MeshData Box(Float3 lo, Float3 hi, Float2 uv = { 0.5f, 0.5f });
// An ellipsoid around `centre` with radii r (closed).
MeshData Ellipsoid(Float3 centre, Float3 r, int sides, int rings, Float2 uvLo = { 0, 0 }, Float2 uvHi = { 1, 1 });
// A lathe about the axis through `centre` along unit `axis`: profile points
// (distance along the axis, radius), closed by caps.
MeshData Lathe(Float3 centre, Float3 axis, const std::vector<Float2>& profile, int sides);
// A flat two-sided card (two quads back to back; not closed).
MeshData Card(Float3 centre, Float3 a, Float3 b, Float2 uvLo = { 0, 0 }, Float2 uvHi = { 1, 1 });

// Moves every vertex of the mesh by the matrix (normals turned with it).
MeshData Transformed(const MeshData& mesh, const Matrix& m);
// The mesh with every UV moved into the rectangle lo..hi of the atlas.
MeshData AtlasUv(MeshData mesh, Float2 lo, Float2 hi);

// Appends `part` to `into` (which may be empty).
void Merge(MeshData& into, const MeshData& part);

// Positions welded as the show's shadow volumes weld them (grid of 1/1000).
std::vector<std::uint16_t> WeldedIndices(const MeshData& mesh);
// True when every welded edge a->b is matched by as many edges b->a: the
// surface encloses a volume without holes.
bool IsClosed(const MeshData& mesh);
// Signed volume of a closed mesh (positive when its faces are front faces
// seen from outside).
double SignedVolume(const MeshData& mesh);

// The ".shv" cache the show builds for a shadow caster made of the given
// meshes (their positions and triangles in order): u32 vertex count, u32
// index count, 24-byte vertices (position, normal) and 16-bit indices.
// Throws std::length_error when the volume needs more than 65 536 vertices.
Bytes ShadowVolumeCache(const std::vector<const MeshData*>& meshes, bool mirrored = false);

} // namespace content::aircraft
