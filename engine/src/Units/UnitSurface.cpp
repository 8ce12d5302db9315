/*
 * Builds a net of nodes by casting rays down onto an object, takes out nodes where a registered
 * obstacle is hit, and answers height, node and path queries from what remains. The net is filled
 * by Generate or by Load, and both end in Finish, which sets the active flag that the queries test
 * first. Before that, node and path queries give null or false, while GetHeight and IsOnSurface
 * return true. Obstacles count only if added before Generate, as Load does not look at them.
 */
#include <Engine/UnitSurface.h>

#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Spline.h>

#include <algorithm>
#include <cmath>

namespace {

// Whether a node of the net lies within that distance of the point. Only the
// rows and columns that the distance spans around the point's cell are
// looked at (a cell more each way, as the cell is the truncated one), so
// that a point far off the surface costs a few probes instead of a search
// for the nearest node, which walked every node of the net (0.36 s for the
// ten tries of a random placement over the largest net) or rings of cells out
// to the point.
bool HasNodeWithin(const RegularNet& net, const D3DXVECTOR3& point, float distance)
{
    // Written as a negated comparison so that a NaN distance is turned away along with the
    // negative ones.
    if (!(distance >= 0))
        return false;
    int row, column;
    net.GridCoordinates(point.x, point.y, row, column);
    const auto span = [distance](float cell, int cells) {
        // With a distance of 5 and cells of 2, 2.5 rounds up to 3 and the spare cell makes 4. A
        // cell size of zero gives infinity or NaN, which fails the test below and falls back to
        // the whole net, so the cast never sees a value it cannot hold.
        const double cellsSpanned = std::ceil(double(distance) / std::fabs(double(cell)));
        return cellsSpanned == cellsSpanned && cellsSpanned < double(cells) ? (long long)(cellsSpanned) + 1
                                                                            : (long long)(cells) + 1;
    };
    const long long rowSpan = span(net.GetCellSizeY(), net.GetHeightCells());
    const long long columnSpan = span(net.GetCellSizeX(), net.GetWidthCells());
    // Clamping keeps the probes inside the net. For a point at row 500 with a span of 4 over 100
    // cells, r0 is 496 and r1 is 100, so the loop does not run at all.
    const long long r0 = std::max(0LL, row - rowSpan), r1 = std::min<long long>(net.GetHeightCells(), row + rowSpan);
    const long long c0 = std::max(0LL, column - columnSpan);
    const long long c1 = std::min<long long>(net.GetWidthCells(), column + columnSpan);
    for (long long r = r0; r <= r1; ++r)
        for (long long c = c0; c <= c1; ++c)
            if (const RegularNet::Node* node = net.GetNode(int(r), int(c))) {
                // The distance is three-dimensional, so a node straight below the point still
                // fails when the height gap alone exceeds the limit.
                const D3DXVECTOR3 d = node->Position() - point;
                if (D3DXVec3Length(&d) <= distance)
                    return true;
            }
    return false;
}

} // namespace

// Estimates the cost of Generate from one ray per node, each dearer with the object's mesh count.
// A grid of 10 by 20 cells has 11 * 21 = 231 nodes. Rays against obstacles are not counted, and a
// null object counts as having no meshes.
size_t CUnitSurface::GenerateWork(const GeomObject* object, int widthCells, int heightCells)
{
    const size_t nodes = size_t(widthCells + 1) * size_t(heightCells + 1);
    const size_t meshes = object ? object->GetMeshCount() : 0;
    return nodes * (kGenerateInstructionsPerNode + meshes * kGenerateInstructionsPerNodeAndMesh);
}

bool CUnitSurface::Generate(GeomObject* object, int widthCells, int heightCells)
{
    if (!object) {
        LogMessage(&g_Log, "Error while generating surface. Object to generate surface does not exist.\n");
        return false;
    }
    const int columns = widthCells + 1, rows = heightCells + 1;
    const D3DXVECTOR3 max = object->GetBoundingBoxMax(false);
    const D3DXVECTOR3 min = object->GetBoundingBoxMin(false);
    sourceObject = object;
    net.Init(min.x, min.y, max.x - min.x, max.y - min.y, columns, rows);
    const D3DXVECTOR3 down(0, 0, -1);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            // Starts one unit above the top of the bounding box so that the ray begins outside the
            // object. Where it hits nothing no node is added, which leaves a hole in the net.
            const D3DXVECTOR3 origin(
                min.x + float(j) * net.GetCellSizeX(), min.y + float(i) * net.GetCellSizeY(), max.z + 1.0f);
            D3DXVECTOR3 hit;
            if (object->IntersectRay(&hit, origin, down))
                net.AddNode(i, j, hit.z);
        }
    // Must come before Finish, so that neighbours are linked only among the nodes that are left.
    RemoveObstructedNodes();
    Finish();
    return true;
}

void CUnitSurface::Finish()
{
    net.LinkNeighbours();
    net.GetRandomNode();
    net.ResetCosts();
    active = true;
}

void CUnitSurface::RemoveObstructedNodes()
{
    const D3DXVECTOR3 down(0, 0, -1);
    for (GeomObject* obstacle : obstacles) {
        // The ray starts from the obstacle's own top, not from the node, so the node's height
        // plays no part in the test.
        const float top = obstacle->GetBoundingBoxMax(false).z + 1.0f;
        for (int r = 0; r < net.GetHeightCells(); ++r)
            for (int c = 0; c < net.GetWidthCells(); ++c) {
                const Node* node = net.GetNode(r, c);
                if (!node)
                    continue;
                D3DXVECTOR3 hit;
                if (obstacle->IntersectRay(&hit, D3DXVECTOR3(node->x, node->y, top), down))
                    net.RemoveNode(r, c);
            }
    }
}

// Keeps the pointer, which each later Generate dereferences, so the object must still exist then.
// Null is ignored.
void CUnitSurface::AddObstacle(GeomObject* object)
{
    if (object)
        obstacles.push_back(object);
}

bool CUnitSurface::Load(const char* fileName, const RegularNet::Admit& admit)
{
    if (!net.Load(fileName, admit))
        return false;
    Finish();
    return true;
}

bool CUnitSurface::Save(const char* fileName) const
{
    if (!active) {
        LogMessage(&g_Log, "Error while saving surface. Trying to save uninitialized surface.\n");
        return false;
    }
    return net.Save(fileName);
}

bool CUnitSurface::GetHeight(float x, float y, D3DXVECTOR3& output) const
{
    if (!active)
        return true;
    int r, c;
    net.GridCoordinates(x, y, r, c);
    const Node* a = net.GetNode(r, c);
    const Node* b = net.GetNode(r, c + 1);
    const Node* cc = net.GetNode(r + 1, c + 1);
    const Node* d = net.GetNode(r + 1, c);
    // All four corners are required, although the height is worked out from only three of them.
    if (!a || !b || !cc || !d)
        return false;
    const D3DXVECTOR3 A = a->Position(), B = b->Position(), C = cc->Position(), D = d->Position();
    D3DXVECTOR3 base, n, e1, e2;
    // The cell is split along the diagonal from A to C, and the size ratio makes the offsets
    // comparable in cells that are not square. In a cell 2 wide and 4 high, an offset of (0.5, 3)
    // gives 3 * 0.5 = 1.5 > 0.5 and picks the triangle at D. Points on the diagonal go to B, with
    // the same height either way, as both triangles share that edge.
    if (std::fabs(A.y - y) * (net.GetCellSizeX() / net.GetCellSizeY()) > std::fabs(A.x - x)) {
        base = D;
        e1 = A - D;
        e2 = C - D;
    } else {
        base = B;
        e1 = A - B;
        e2 = C - B;
    }
    D3DXVec3Cross(&n, &e1, &e2);
    D3DXVec3Normalize(&n, &n);
    // A cell whose normal lies flat (a degenerate cell) gives an infinite or
    // undefined height, as the division gives it.
    const float z = (base.z * n.z - (x - base.x) * n.x - (y - base.y) * n.y) / n.z;
    output = D3DXVECTOR3(x, y, z);
    return true;
}

// Tries the point's own cell index first and then the eight around it, returning the first node
// found in that fixed order, which need not be the nearest.
CUnitSurface::Node* CUnitSurface::FindNodeAt(float x, float y) const
{
    if (!active)
        return nullptr;
    int r, c;
    net.GridCoordinates(x, y, r, c);
    const int probes[9][2] = { { r, c }, { r + 1, c }, { r + 1, c + 1 }, { r, c + 1 }, { r - 1, c + 1 }, { r - 1, c },
        { r - 1, c - 1 }, { r, c - 1 }, { r + 1, c - 1 } };
    for (const auto& probe : probes)
        if (Node* node = net.GetNode(probe[0], probe[1]))
            return node;
    return nullptr;
}

bool CUnitSurface::IsOnSurface(D3DXVECTOR3& position)
{
    if (!active)
        return true;
    // On success this also overwrites position.z with the surface height. On failure position is
    // untouched, so the fallback below measures from the caller's own z.
    if (GetHeight(position.x, position.y, position))
        return true;
    return HasNodeWithin(net, position, net.GetCellSizeY() + net.GetCellSizeX());
}

CUnitSurface::Node* CUnitSurface::GetNode(int row, int column) const
{
    return active ? net.GetNode(row, column) : nullptr;
}

CUnitSurface::Node* CUnitSurface::GetRandomNode()
{
    return active ? net.GetRandomNode() : nullptr;
}

bool CUnitSurface::FindPath(Node* start, Node* target, std::vector<Node*>& output, bool thin)
{
    // A path from a node to itself counts as a failure, and these early exits leave output as it
    // was.
    if (!active || !start || !target || start == target)
        return false;
    output.clear();
    return net.FindPath(start, target, output, thin);
}

bool CUnitSurface::FindPathToSpline(Node* start, Node* target, CSpline& spline, bool thin)
{
    std::vector<Node*> nodes;
    if (!FindPath(start, target, nodes, thin))
        return false;
    // Cleared only once a path is found, so a failed search keeps the spline's earlier points.
    spline.Clear();
    for (const Node* node : nodes)
        spline.AddPoint(node->Position());
    return true;
}

bool CUnitSurface::FindPathFromPoint(const D3DXVECTOR3& point, Node* target, std::vector<Node*>& output, bool thin)
{
    if (!active)
        return false;
    // Earlier contents are dropped before the search, so they are gone even if it fails.
    output.clear();
    return net.FindPathFromPoint(point, target, output, thin);
}

CUnitSurface::Node* CUnitSurface::GetRandomNodeInRing(const D3DXVECTOR3& position, float minimum, float maximum)
{
    return active ? net.GetRandomNodeInRing(position, minimum, maximum) : nullptr;
}

void CUnitSurface::DebugDraw(bool showWaves, bool showCosts)
{
    if (active)
        net.DebugDraw(showWaves, showCosts);
}
