#include "Landscape.h"

#include "Textures.h"
#include "encoders.h"
#include "textures_dds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace content::landscape {

namespace {

using pack::Matrix;
using pack::MeshData;

constexpr float kPi = 3.14159265358979f;

// Front faces are clockwise seen from the front (Direct3D culls the others):
// puts a triangle in that order for the given outward normal.
void AddFace(MeshData& mesh, Float3 a, Float3 b, Float3 c, Float2 ta, Float2 tb, Float2 tc, Float3 normal)
{
    if (pack::Dot(pack::Cross(b - a, c - a), normal) > 0) {
        std::swap(b, c);
        std::swap(tb, tc);
    }
    const auto i = mesh.AddVertex(a, normal, ta);
    const auto j = mesh.AddVertex(b, normal, tb);
    const auto k = mesh.AddVertex(c, normal, tc);
    mesh.AddTriangle(i, j, k);
}

// A flat quad a-b-c-d (in order around it) whose front looks toward
// `outward`; its normal is the plane's, turned to that side.
void AddQuadFacing(
    MeshData& mesh, Float3 a, Float3 b, Float3 c, Float3 d, Float2 ta, Float2 tb, Float2 tc, Float2 td, Float3 outward)
{
    Float3 n = pack::Normalize(pack::Cross(c - a, d - b));
    if (pack::Dot(n, outward) < 0)
        n = n * -1.0f;
    const auto ia = mesh.AddVertex(a, n, ta), ib = mesh.AddVertex(b, n, tb), ic = mesh.AddVertex(c, n, tc),
               id = mesh.AddVertex(d, n, td);
    if (pack::Dot(pack::Cross(b - a, c - a), n) < 0) {
        mesh.AddTriangle(ia, ib, ic);
        mesh.AddTriangle(ia, ic, id);
    } else {
        mesh.AddTriangle(ia, ic, ib);
        mesh.AddTriangle(ia, id, ic);
    }
}

// An axis-aligned box from lo to hi, textured at `metresPerRepeat`.
void AddBox(MeshData& mesh, Float3 lo, Float3 hi, float metresPerRepeat, bool withBottom = false)
{
    const float k = 1.0f / metresPerRepeat;
    const float sx = (hi.x - lo.x) * k, sy = (hi.y - lo.y) * k, sz = (hi.z - lo.z) * k;
    // Sides: v runs down from the top.
    AddQuadFacing(mesh, { lo.x, lo.y, hi.z }, { hi.x, lo.y, hi.z }, { hi.x, lo.y, lo.z }, { lo.x, lo.y, lo.z },
        { 0, 0 }, { sx, 0 }, { sx, sz }, { 0, sz }, { 0, -1, 0 });
    AddQuadFacing(mesh, { hi.x, hi.y, hi.z }, { lo.x, hi.y, hi.z }, { lo.x, hi.y, lo.z }, { hi.x, hi.y, lo.z },
        { 0, 0 }, { sx, 0 }, { sx, sz }, { 0, sz }, { 0, 1, 0 });
    AddQuadFacing(mesh, { lo.x, hi.y, hi.z }, { lo.x, lo.y, hi.z }, { lo.x, lo.y, lo.z }, { lo.x, hi.y, lo.z },
        { 0, 0 }, { sy, 0 }, { sy, sz }, { 0, sz }, { -1, 0, 0 });
    AddQuadFacing(mesh, { hi.x, lo.y, hi.z }, { hi.x, hi.y, hi.z }, { hi.x, hi.y, lo.z }, { hi.x, lo.y, lo.z },
        { 0, 0 }, { sy, 0 }, { sy, sz }, { 0, sz }, { 1, 0, 0 });
    AddQuadFacing(mesh, { lo.x, lo.y, hi.z }, { lo.x, hi.y, hi.z }, { hi.x, hi.y, hi.z }, { hi.x, lo.y, hi.z },
        { 0, 0 }, { 0, sy }, { sx, sy }, { sx, 0 }, { 0, 0, 1 });
    if (withBottom)
        AddQuadFacing(mesh, { lo.x, lo.y, lo.z }, { hi.x, lo.y, lo.z }, { hi.x, hi.y, lo.z }, { lo.x, hi.y, lo.z },
            { 0, 0 }, { sx, 0 }, { sx, sy }, { 0, sy }, { 0, 0, -1 });
}

// A gabled house in its own frame: ridge along X, centred at the origin,
// walls from z0 (below the ground) to z1.
void AddHouse(MeshData& walls, MeshData& roof, float length, float width, float z0, float z1, float roofHeight)
{
    const float hl = length / 2, hw = width / 2, wallV = 1.0f / 5.5f;
    const float metres = 8.0f;
    auto wallQuad = [&](Float3 a, Float3 b, Float3 outward) {
        const float len = std::hypot(b.x - a.x, b.y - a.y) / metres;
        AddQuadFacing(walls, { a.x, a.y, z1 }, { b.x, b.y, z1 }, { b.x, b.y, z0 }, { a.x, a.y, z0 }, { 0, 0 },
            { len, 0 }, { len, (z1 - z0) * wallV }, { 0, (z1 - z0) * wallV }, outward);
    };
    wallQuad({ -hl, -hw, 0 }, { hl, -hw, 0 }, { 0, -1, 0 });
    wallQuad({ hl, hw, 0 }, { -hl, hw, 0 }, { 0, 1, 0 });
    wallQuad({ -hl, hw, 0 }, { -hl, -hw, 0 }, { -1, 0, 0 });
    wallQuad({ hl, -hw, 0 }, { hl, hw, 0 }, { 1, 0, 0 });
    // Gable triangles.
    const float top = z1 + roofHeight;
    for (float x : { -hl, hl })
        AddFace(walls, { x, -hw, z1 }, { x, hw, z1 }, { x, 0, top }, { 0, 0.3f }, { width / metres, 0.3f },
            { width / metres / 2, 0 }, { x < 0 ? -1.0f : 1.0f, 0, 0 });
    // Two roof slopes with a small overhang.
    const float o = 0.5f;
    const float slope = std::hypot(hw + o, roofHeight + 0.25f) / 4.0f;
    for (float side : { -1.0f, 1.0f }) {
        const Float3 ridgeA { -hl - o, 0, top }, ridgeB { hl + o, 0, top };
        const Float3 eaveA { -hl - o, side * (hw + o), z1 - 0.25f }, eaveB { hl + o, side * (hw + o), z1 - 0.25f };
        const Float3 outward = pack::Normalize({ 0, side * roofHeight, hw + o });
        AddQuadFacing(roof, ridgeA, ridgeB, eaveB, eaveA, { 0, 0 }, { length / 4, 0 }, { length / 4, slope },
            { 0, slope }, outward);
    }
}

// A four-sided pyramid (spire or tower cap) on the square of half size h at z.
void AddPyramid(MeshData& mesh, Float3 centre, float h, float height)
{
    const Float3 apex { centre.x, centre.y, centre.z + height };
    const Float3 c[4] = { { centre.x - h, centre.y - h, centre.z }, { centre.x + h, centre.y - h, centre.z },
        { centre.x + h, centre.y + h, centre.z }, { centre.x - h, centre.y + h, centre.z } };
    for (int i = 0; i < 4; ++i) {
        const Float3 a = c[i], b = c[(i + 1) % 4];
        const Float3 mid { (a.x + b.x) / 2 - centre.x, (a.y + b.y) / 2 - centre.y, 0 };
        Float3 n = pack::Normalize(pack::Cross(b - a, apex - a));
        if (pack::Dot(n, mid) < 0)
            n = n * -1.0f;
        AddFace(mesh, a, b, apex, { 0, 2 }, { 1, 2 }, { 0.5f, 0 }, n);
    }
}

std::string Numbered(const char* prefix, int n, int digits = 2)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s%0*d", prefix, digits, n);
    return buffer;
}

void AddMeshIfAny(pack::PackBuilder& pack, ScenePack::GeomObject& object, const MeshData& mesh)
{
    if (!mesh.indices.empty())
        pack.AddMesh(object, mesh);
}

// The ground of the detailed area: every tile in 2 x 2 pieces the octree can
// cull, 100 m between vertices.
void AddGround(pack::PackBuilder& pack, const World& world)
{
    const int pieces = 2, cells = 20;
    const float piece = kTileSize / pieces, step = piece / cells;
    for (int tj = 0; tj < kTiles; ++tj)
        for (int ti = 0; ti < kTiles; ++ti) {
            const float tx = kDetailMinX + float(ti) * kTileSize, ty = kDetailMinY + float(tj) * kTileSize;
            const std::string material = "Ground_" + std::to_string(ti) + "_" + std::to_string(tj);
            for (int pj = 0; pj < pieces; ++pj)
                for (int pi = 0; pi < pieces; ++pi) {
                    const float px = tx + float(pi) * piece, py = ty + float(pj) * piece;
                    const float cx = px + piece / 2, cy = py + piece / 2;
                    MeshData mesh;
                    mesh.material = material;
                    for (int j = 0; j <= cells; ++j)
                        for (int i = 0; i <= cells; ++i) {
                            const float x = px + float(i) * step, y = py + float(j) * step;
                            mesh.AddVertex({ x - cx, y - cy, world.Height(x, y) }, world.Normal(x, y),
                                { (x - tx) / kTileSize, 1.0f - (y - ty) / kTileSize });
                        }
                    for (int j = 0; j < cells; ++j)
                        for (int i = 0; i < cells; ++i) {
                            const auto a = std::uint16_t(j * (cells + 1) + i), b = std::uint16_t(a + 1),
                                       c = std::uint16_t(a + cells + 1), d = std::uint16_t(c + 1);
                            // (x, y), (x, y + 1), (x + 1, y + 1): clockwise seen from above.
                            mesh.AddTriangle(a, c, d);
                            mesh.AddTriangle(a, d, b);
                        }
                    auto& object = pack.AddObject(
                        material + "_" + std::to_string(pj * pieces + pi), "", Matrix::Translation(cx, cy, 0));
                    pack.AddMesh(object, mesh);
                }
        }
}

// The plain around the detailed area, flat, in 4 km cells of four kinds of
// distant fields, turned in steps of 90 degrees.
void AddPlain(pack::PackBuilder& pack)
{
    const int cellsPerSide = int(2 * kFarExtent / kTileSize); // 32
    const float x0 = kCentreX - kFarExtent, y0 = kCentreY - kFarExtent;
    const int blocks = 4, perBlock = cellsPerSide / blocks;
    for (int bj = 0; bj < blocks; ++bj)
        for (int bi = 0; bi < blocks; ++bi) {
            const float bx = x0 + float(bi * perBlock) * kTileSize, by = y0 + float(bj * perBlock) * kTileSize;
            const float cx = bx + perBlock * kTileSize / 2, cy = by + perBlock * kTileSize / 2;
            MeshData meshes[4];
            for (int k = 0; k < 4; ++k)
                meshes[k].material = "Plain_" + std::to_string(k);
            for (int j = 0; j < perBlock; ++j)
                for (int i = 0; i < perBlock; ++i) {
                    const float x = bx + float(i) * kTileSize, y = by + float(j) * kTileSize;
                    if (x >= kDetailMinX - 1 && x < kDetailMinX + kDetailSize - 1 && y >= kDetailMinY - 1
                        && y < kDetailMinY + kDetailSize - 1)
                        continue; // the detailed ground
                    const int gi = bi * perBlock + i, gj = bj * perBlock + j;
                    const int kind = int(Hash01(gi, gj, 31) * 4) & 3, turn = int(Hash01(gi, gj, 32) * 4) & 3;
                    Float2 uv[4] = { { 0, 1 }, { 0, 0 }, { 1, 0 }, { 1, 1 } };
                    std::rotate(uv, uv + turn, uv + 4);
                    AddQuadFacing(meshes[kind], { x - cx, y - cy, 0 }, { x - cx, y + kTileSize - cy, 0 },
                        { x + kTileSize - cx, y + kTileSize - cy, 0 }, { x + kTileSize - cx, y - cy, 0 }, uv[0], uv[1],
                        uv[2], uv[3], { 0, 0, 1 });
                }
            auto& object
                = pack.AddObject("Plain_" + std::to_string(bj * blocks + bi), "", Matrix::Translation(cx, cy, 0));
            for (const MeshData& m : meshes)
                AddMeshIfAny(pack, object, m);
        }
}

// The river: "River01" carries the colour of the water a metre below the
// surface "River02"; both follow the water level from the plain to the valley.
void AddRiver(pack::PackBuilder& pack, const World& world)
{
    const float originX = kCentreX, originY = world.RiverY(kCentreX);
    MeshData surface, colour;
    surface.material = "RiverWater";
    colour.material = "RiverColour";
    float along = 0;
    Float2 previous {};
    int row = 0;
    for (float x = World::kRiverMinX; x <= World::kRiverMaxX;) {
        const float y = world.RiverY(x);
        const float e = 0.5f;
        Float2 dir { 2 * e, world.RiverY(x + e) - world.RiverY(x - e) };
        const float len = std::hypot(dir.u, dir.v);
        const Float2 across { -dir.v / len, dir.u / len };
        if (row > 0)
            along += std::hypot(x - previous.u, y - previous.v);
        previous = { x, y };
        const float half = World::kRiverHalfWidth + 2.0f;
        const float level = world.WaterLevel(x, y);
        for (int s = 0; s < 2; ++s) {
            const float side = s == 0 ? -1.0f : 1.0f;
            const Float3 p { x + across.u * half * side - originX, y + across.v * half * side - originY, level };
            const Float2 uv { float(s), along / 60.0f };
            surface.AddVertex(p, { 0, 0, 1 }, uv);
            colour.AddVertex({ p.x, p.y, p.z - 1.0f }, { 0, 0, 1 }, uv);
        }
        if (row > 0) {
            const auto a = std::uint16_t(2 * row - 2), b = std::uint16_t(a + 1), c = std::uint16_t(a + 2),
                       d = std::uint16_t(a + 3);
            // a, b across at the previous row; c, d at this one. Keep the
            // faces clockwise seen from above.
            const Float3 pa = surface.positions[a], pb = surface.positions[b], pc = surface.positions[c];
            if (pack::Cross(pb - pa, pc - pa).z < 0) {
                surface.AddTriangle(a, b, c);
                surface.AddTriangle(b, d, c);
            } else {
                surface.AddTriangle(a, c, b);
                surface.AddTriangle(b, c, d);
            }
        }
        ++row;
        const bool detail = x > kDetailMinX - 500 && x < kDetailMinX + kDetailSize + 500;
        x += detail ? 12.0f : 250.0f;
    }
    colour.indices = surface.indices;
    auto& river01 = pack.AddObject("River01", "", Matrix::Translation(originX, originY, 0));
    pack.AddMesh(river01, colour);
    auto& river02 = pack.AddObject("River02", "", Matrix::Translation(originX, originY, 0));
    pack.AddMesh(river02, surface);
}

void AddVillages(pack::PackBuilder& pack, const World& world)
{
    for (const Village& v : world.Villages()) {
        MeshData walls, tiles, thatch;
        walls.material = "HouseWalls";
        tiles.material = "RoofTiles";
        thatch.material = "RoofThatch";
        const float baseZ = world.Height(v.centre.u, v.centre.v);
        for (const House& h : v.houses) {
            float lo = 1e9f, hi = -1e9f;
            for (float sx : { -1.0f, 1.0f })
                for (float sy : { -1.0f, 1.0f }) {
                    const float c = std::cos(h.angle), s = std::sin(h.angle);
                    const float x = h.position.u + c * sx * h.length / 2 - s * sy * h.width / 2;
                    const float y = h.position.v + s * sx * h.length / 2 + c * sy * h.width / 2;
                    lo = std::min(lo, world.Height(x, y));
                    hi = std::max(hi, world.Height(x, y));
                }
            MeshData w, r;
            AddHouse(w, r, h.length, h.width, lo - 1.5f - hi, h.wallHeight, h.roofHeight);
            const Matrix place = Matrix::RotationZ(h.angle)
                * Matrix::Translation(h.position.u - v.centre.u, h.position.v - v.centre.v, hi - baseZ);
            walls.Append(w, place);
            (h.thatched ? thatch : tiles).Append(r, place);
        }
        auto& object = pack.AddObject(v.name, "", Matrix::Translation(v.centre.u, v.centre.v, baseZ));
        AddMeshIfAny(pack, object, walls);
        AddMeshIfAny(pack, object, tiles);
        AddMeshIfAny(pack, object, thatch);
    }
}

void AddChurches(pack::PackBuilder& pack, const World& world)
{
    for (const Church& church : world.Churches()) {
        const float ground = world.Height(church.position.u, church.position.v);
        MeshData stone, slate, w, r;
        stone.material = "ChurchStone";
        slate.material = "RoofSlate";
        // Nave, with the tower at its west end.
        AddHouse(w, r, 22, 10, -3, 8, 5.5f);
        stone.Append(w);
        slate.Append(r);
        AddBox(stone, { -17, -3.2f, -3 }, { -10.6f, 3.2f, 22 }, 4.0f);
        AddBox(stone, { -17.4f, -3.6f, 21 }, { -10.2f, 3.6f, 22.6f }, 4.0f); // the belfry's cornice
        AddPyramid(slate, { -13.8f, 0, 22.6f }, 3.6f, 11.0f);
        // A chancel at the east end, lower than the nave.
        MeshData cw, cr;
        AddHouse(cw, cr, 7, 7, -3, 6, 4.0f);
        const Matrix chancel = Matrix::Translation(14.5f, 0, 0);
        stone.Append(cw, chancel);
        slate.Append(cr, chancel);
        auto& object = pack.AddObject(church.name, "",
            Matrix::RotationZ(church.angle) * Matrix::Translation(church.position.u, church.position.v, ground));
        pack.AddMesh(object, stone);
        pack.AddMesh(object, slate);
    }
}

void AddBridges(pack::PackBuilder& pack, const World& world)
{
    for (const Bridge& b : world.Bridges()) {
        const float water = world.WaterLevel(b.position.u, b.position.v);
        const float half = b.length / 2, ramp = 18.0f, deck = water + 5.5f, width = 6.0f;
        auto groundAt = [&](float s) {
            return world.Height(b.position.u + b.across.u * s, b.position.v + b.across.v * s) - water;
        };
        // Profile along local X (across the river): ramp, arch span, ramp.
        const float xs[4] = { -half - ramp, -half, half, half + ramp };
        const float zs[4] = { groundAt(-half - ramp) - 0.4f, deck - water, deck - water, groundAt(half + ramp) - 0.4f };
        MeshData mesh;
        mesh.material = "BridgeStone";
        for (int k = 0; k < 3; ++k) {
            const float xa = xs[k], xb = xs[k + 1], za = zs[k], zb = zs[k + 1];
            const float u = (xb - xa) / 4;
            const Float3 up = pack::Normalize({ -(zb - za), 0, xb - xa });
            AddQuadFacing(mesh, { xa, -width / 2, za }, { xb, -width / 2, zb }, { xb, width / 2, zb },
                { xa, width / 2, za }, { 0, 0 }, { u, 0 }, { u, 1.5f }, { 0, 1.5f }, up);
            for (float side : { -1.0f, 1.0f }) {
                // Side walls with the parapet, 1 m above the deck, 2 m below.
                const float y = side * width / 2;
                AddQuadFacing(mesh, { xa, y, za + 1.0f }, { xb, y, zb + 1.0f }, { xb, y, zb - 2.0f },
                    { xa, y, za - 2.0f }, { 0, 0 }, { u, 0 }, { u, 0.75f }, { 0, 0.75f }, { 0, side, 0 });
                const float yi = side * (width / 2 - 0.5f);
                AddQuadFacing(mesh, { xa, yi, za + 1.0f }, { xb, yi, zb + 1.0f }, { xb, yi, zb }, { xa, yi, za },
                    { 0, 0 }, { u, 0 }, { u, 0.25f }, { 0, 0.25f }, { 0, -side, 0 });
                AddQuadFacing(mesh, { xa, y, za + 1.0f }, { xb, y, zb + 1.0f }, { xb, yi, zb + 1.0f },
                    { xa, yi, za + 1.0f }, { 0, 0 }, { u, 0 }, { u, 0.1f }, { 0, 0.1f }, { 0, 0, 1 });
            }
            // Underside of the span.
            if (k == 1)
                AddQuadFacing(mesh, { xa, -width / 2, za - 2.0f }, { xb, -width / 2, zb - 2.0f },
                    { xb, width / 2, zb - 2.0f }, { xa, width / 2, za - 2.0f }, { 0, 0 }, { u, 0 }, { u, 1.5f },
                    { 0, 1.5f }, { 0, 0, -1 });
        }
        // Two piers in the water.
        for (float x : { -half / 3, half / 3 })
            AddBox(mesh, { x - 1.6f, -width / 2 - 0.3f, -4.0f }, { x + 1.6f, width / 2 + 0.3f, deck - water - 2.0f },
                4.0f);
        // Local X runs across the river.
        const float angle = std::atan2(b.across.v, b.across.u);
        auto& object = pack.AddObject(
            b.name, "", Matrix::RotationZ(angle) * Matrix::Translation(b.position.u, b.position.v, water));
        pack.AddMesh(object, mesh);
    }
}

// A tree card: a vertical quad of the given height in the local XZ plane,
// facing local +Y, base at the origin.
void AddTreeCard(MeshData& mesh, const Matrix& place, float height, int variant)
{
    const Float2 cell = TreeCell(variant);
    const float w = height * 0.85f;
    MeshData card;
    const Float3 normal = pack::Normalize({ 0, 0.35f, 1 });
    const auto a = card.AddVertex({ -w / 2, 0, height }, normal, { cell.u + 0.01f, cell.v + 0.01f });
    const auto b = card.AddVertex({ w / 2, 0, height }, normal, { cell.u + 0.49f, cell.v + 0.01f });
    const auto c = card.AddVertex({ w / 2, 0, 0 }, normal, { cell.u + 0.49f, cell.v + 0.49f });
    const auto d = card.AddVertex({ -w / 2, 0, 0 }, normal, { cell.u + 0.01f, cell.v + 0.49f });
    // Clockwise seen from +Y.
    card.AddTriangle(a, c, b);
    card.AddTriangle(a, d, c);
    mesh.Append(card, place);
}

// Woods: crossed cards on a jittered grid inside each wood's outline, one
// static mesh per wood.
void AddWoods(pack::PackBuilder& pack, const World& world)
{
    int index = 0;
    for (const Wood& wood : world.Woods()) {
        MeshData mesh;
        mesh.material = "Trees";
        const float spacing = 23.0f;
        const int n = int(wood.radius * 1.3f / spacing) + 1;
        for (int j = -n; j <= n; ++j)
            for (int i = -n; i <= n; ++i) {
                const std::uint32_t seed = wood.seed;
                const float jx = Hash01(i, j, seed) - 0.5f, jy = Hash01(i, j, seed + 1) - 0.5f;
                const Float2 p { wood.centre.u + (float(i) + 0.8f * jx) * spacing,
                    wood.centre.v + (float(j) + 0.8f * jy) * spacing };
                if (wood.EdgeDistance(p) < 2)
                    continue;
                if (mesh.VertexCount() + 8 > 65535)
                    continue;
                const float height = 14.0f + 6.0f * Hash01(i, j, seed + 2);
                const int variant = int(Hash01(i, j, seed + 3) * 3) % 3;
                const float turn = Hash01(i, j, seed + 4) * kPi;
                const float z = world.Height(p.u, p.v) - 0.5f;
                for (float extra : { 0.0f, kPi / 2 })
                    AddTreeCard(mesh,
                        Matrix::RotationZ(turn + extra)
                            * Matrix::Translation(p.u - wood.centre.u, p.v - wood.centre.v, z),
                        height, variant);
            }
        auto& object
            = pack.AddObject(Numbered("Wood_", ++index), "", Matrix::Translation(wood.centre.u, wood.centre.v, 0));
        pack.AddMesh(object, mesh);
    }
}

// Lone trees in the hedgerows and on the banks: billboards that turn about
// their vertical axis toward the camera.
void AddLoneTrees(pack::PackBuilder& pack, const World& world)
{
    int index = 0;
    for (const LoneTree& tree : world.LoneTrees()) {
        MeshData mesh;
        mesh.material = "Trees";
        AddTreeCard(mesh, Matrix(), tree.height, tree.variant);
        auto& object = pack.AddObject(Numbered("bb_Tree_", ++index, 3), "",
            Matrix::Translation(
                tree.position.u, tree.position.v, world.Height(tree.position.u, tree.position.v) - 0.5f));
        pack.AddMesh(object, mesh);
    }
}

pack::MaterialSpec Textured(const std::string& name, const std::string& texture, int size,
    pack::Address u = pack::Address::Wrap, pack::Address v = pack::Address::Wrap)
{
    pack::MaterialSpec m = pack::TexturedMaterial(name, texture, size);
    m.maps[0].addressModes = pack::AddressModes(u, v);
    return m;
}

MipEdges EdgesOf(pack::Address address)
{
    return address == pack::Address::Wrap ? MipEdges::Wrap : MipEdges::Clamp;
}

// An opaque map: baked as DXT1 with its mip chain ("<texture>.dds"), with
// the material of the same name unless one is given.
void AddOpaqueMap(pack::PackBuilder& pack, const std::string& texture, const Image& image,
    pack::Address u = pack::Address::Wrap, pack::Address v = pack::Address::Wrap, std::string material = {})
{
    pack.AddTexture(texture + ".dds", EncodeDdsDxt1(image, EdgesOf(u), EdgesOf(v)));
    pack.AddMaterial(Textured(material.empty() ? texture : material, texture + ".dds", image.Width(), u, v));
}

} // namespace

const std::vector<std::string>& MainLandmarks()
{
    static const std::vector<std::string> names = { "Church_06", "Church_005", "Church_003" };
    return names;
}

const std::vector<std::string>& SecondaryLandmarks()
{
    static const std::vector<std::string> names = { "Bridge_001", "Bridge_002", "Village_03_01", "Village_01_08",
        "Village_02_02", "Village_03_03", "Village_02_03", "Village_01_02" };
    return names;
}

Float3 SunDirection()
{
    // Toward the warm side of the haze: heading 149 degrees, measured from +X
    // toward -Y; 38 degrees above the horizon.
    const float heading = 149.0f * kPi / 180.0f, elevation = 38.0f * kPi / 180.0f;
    return { std::cos(elevation) * std::cos(heading), -std::cos(elevation) * std::sin(heading), std::sin(elevation) };
}

pack::PackBuilder BuildLandscapePack(const World& world)
{
    pack::PackBuilder pack;

    // Textures: the ground tiles first, then the small ones. The opaque maps
    // are DXT1 (a sixth of the memory of 32-bit texels once drawn); the
    // trees keep their alpha in a PNG.
    for (int tj = 0; tj < kTiles; ++tj)
        for (int ti = 0; ti < kTiles; ++ti) {
            const std::string name = "Ground_" + std::to_string(ti) + "_" + std::to_string(tj);
            const Image image = PaintGround(
                world, kDetailMinX + float(ti) * kTileSize, kDetailMinY + float(tj) * kTileSize, kTileSize, 1024, true);
            AddOpaqueMap(pack, name, image, pack::Address::Clamp, pack::Address::Clamp);
        }
    for (int k = 0; k < 4; ++k) {
        const std::string name = "Plain_" + std::to_string(k);
        // Far from the detailed area, where no village or wood was placed.
        const Image image = PaintGround(world, 40000.0f + float(k) * 9000.0f, -30000.0f, kTileSize, 512, false);
        AddOpaqueMap(pack, name, image, pack::Address::Clamp, pack::Address::Clamp);
    }
    AddOpaqueMap(pack, "RiverColour", PaintRiverColour(256), pack::Address::Clamp, pack::Address::Wrap);
    pack.AddTexture("RiverWater.dds",
        EncodeDdsDxt1(PaintRiverSurface(256), EdgesOf(pack::Address::Clamp), EdgesOf(pack::Address::Wrap)));
    pack::MaterialSpec water = Textured("RiverWater", "RiverWater.dds", 256, pack::Address::Clamp, pack::Address::Wrap);
    water.specular = { 0.6f, 0.6f, 0.55f, 1 };
    water.power = 30;
    pack.AddMaterial(water);
    AddOpaqueMap(pack, "HouseWall", PaintWall(256), pack::Address::Wrap, pack::Address::Wrap, "HouseWalls");
    AddOpaqueMap(pack, "RoofTiles", PaintRoofTiles(256));
    AddOpaqueMap(pack, "RoofThatch", PaintThatch(256));
    AddOpaqueMap(pack, "RoofSlate", PaintSlate(256));
    AddOpaqueMap(pack, "Stone", PaintStone(256), pack::Address::Wrap, pack::Address::Wrap, "ChurchStone");
    pack.AddMaterial(Textured("BridgeStone", "Stone.dds", 256));
    // Cut-out crowns: DXT5 keeps the alpha test's edge (0 and 255 exact in
    // a block) at a quarter of 32-bit texels.
    pack.AddTexture("Trees.dds", EncodeDdsDxt5(PaintTrees(512), MipEdges::Clamp, MipEdges::Clamp));
    pack::MaterialSpec trees;
    trees.name = "Trees";
    trees.twoSided = true;
    trees.alphaRef = 128;
    trees.maps.push_back({ "DiffuseAlpha", { "Trees.dds" }, 0, 512, 512,
        pack::AddressModes(pack::Address::Clamp, pack::Address::Clamp), "" });
    pack.AddMaterial(trees);

    // The sun, far away, and the ambient light of the landscape.
    pack::LightSpec sun;
    sun.diffuse = { 0.86f, 0.80f, 0.68f, 1 };
    sun.specular = { 0.9f, 0.85f, 0.75f, 1 };
    sun.range = 1.0e6f;
    sun.attenConst = 1;
    sun.attenLinear = 0;
    sun.attenQuad = 0;
    const Float3 sunAt = Float3 { kCentreX, kCentreY, 0 } + SunDirection() * 40000.0f;
    pack.AddLight("Omni01", "", Matrix::Translation(sunAt), sun);
    pack.SetAmbient({ 0.46f, 0.48f, 0.52f, 1 });

    AddGround(pack, world);
    AddPlain(pack);
    AddRiver(pack, world);
    AddVillages(pack, world);
    AddChurches(pack, world);
    AddBridges(pack, world);
    AddWoods(pack, world);
    AddLoneTrees(pack, world);

    // The sound scale: two markers one metre apart.
    pack.AddObject("Dummy_meter01", "", Matrix::Translation(1000, 0, 50));
    pack.AddObject("Dummy_meter02", "", Matrix::Translation(1001, 0, 50));

    // A view over the river and its first bridge toward the first church.
    const Float3 eye { -2500, -1900, world.Height(-2500, -1900) + 320 };
    const Float3 target { -1500, 1400, world.Height(-1500, 1400) };
    pack.AddCamera("Camera01", "", Matrix::LookAt(eye, target), Matrix::PerspectiveFov(0.9f, 16.0f / 9.0f, 50, 50000));
    return pack;
}

std::string SkyboxPackName(int size)
{
    return "Skybox" + std::to_string(size) + ".sss";
}

pack::PackBuilder BuildSkyboxPack(int size)
{
    pack::PackBuilder pack;
    // The show loads the sky with one level and only ever magnifies it. It
    // stays 32-bit on the device: a software rasteriser decodes a DXT1 block
    // for every texel it reads, which costs the sky's full-screen draw more
    // than a third of its time.
    const std::string texture = "Sky" + std::to_string(size) + ".jpg";
    pack.AddTexture(texture, EncodeJpeg(PaintSky(size, SunDirection()), { 90, false }));
    pack::MaterialSpec sky = pack::TexturedMaterial("Skybox", texture, size);
    sky.maps[0].addressModes = pack::AddressModes(pack::Address::Wrap, pack::Address::Clamp);
    sky.diffuse = { 0, 0, 0, 1 };
    sky.ambient = { 0, 0, 0, 1 };
    sky.emissive = { 1, 1, 1, 1 };
    pack.AddMaterial(sky);

    // A sphere around the flight area seen from inside, from the zenith to
    // below the horizon; u follows the azimuth, v the angle from the zenith.
    const float radius = 40000.0f;
    const int columns = 48, rows = 20;
    MeshData mesh;
    mesh.material = "Skybox";
    for (int r = 0; r <= rows; ++r) {
        const float v = float(r) / float(rows);
        const float elevation = kPi / 2 - v * (kPi / 2 - kSkyLowest);
        for (int c = 0; c <= columns; ++c) {
            const float u = float(c) / float(columns);
            const float azimuth = u * 2 * kPi;
            const Float3 d { std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                std::sin(elevation) };
            mesh.AddVertex(d * radius, d * -1.0f, { u, v });
        }
    }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const auto a = std::uint16_t(r * (columns + 1) + c), b = std::uint16_t(a + 1),
                       cc = std::uint16_t(a + columns + 1), d = std::uint16_t(cc + 1);
            // Clockwise seen from the centre; the top row meets at the zenith,
            // where a and b are one point.
            const Float3 pa = mesh.positions[a], pc = mesh.positions[cc], pd = mesh.positions[d];
            const Float3 inward = mesh.normals[d];
            if (pack::Dot(pack::Cross(pc - pa, pd - pa), inward) < 0) {
                mesh.AddTriangle(a, cc, d);
                if (r > 0)
                    mesh.AddTriangle(a, d, b);
            } else {
                mesh.AddTriangle(a, d, cc);
                if (r > 0)
                    mesh.AddTriangle(a, b, d);
            }
        }
    auto& object = pack.AddObject("Skybox01", "", Matrix::Translation(kCentreX, kCentreY, 0));
    pack.AddMesh(object, mesh);
    return pack;
}

} // namespace content::landscape
