/*
 * Keeps a grid of walkable nodes with holes where nothing can stand, finds paths over it and
 * stores it in a binary file. Init sizes the grid, AddNode and RemoveNode shape it, and
 * LinkNeighbours then joins the nodes; path searches follow those links, so it has to run first.
 * The net owns its nodes, while the cached node list, the links and the named collections only
 * point to them. Searches write their wave numbers into the nodes, so one search replaces the
 * marks of the last. Searches and look-ups add what they examine to work.
 */
#include <Engine/RegularNet.h>

#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/LuaBinding.h>
#include <Engine/Storage.h>

#include <Engine/WholeFile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

float Distance(const RegularNet::Node* a, const RegularNet::Node* b)
{
    const float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float Distance(const RegularNet::Node* a, const D3DXVECTOR3& p)
{
    const float dx = a->x - p.x, dy = a->y - p.y, dz = a->z - p.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Puts the value together from its lowest byte up, so files read the same on any machine and data
// needs no alignment. The memcpy keeps the bits of negative numbers.
int32_t ReadInt(const unsigned char* p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    int32_t r;
    std::memcpy(&r, &v, 4);
    return r;
}

float ReadFloat(const unsigned char* p)
{
    const int32_t v = ReadInt(p);
    float r;
    std::memcpy(&r, &v, 4);
    return r;
}

// Mirror of ReadInt, lowest byte first. The result of fwrite is not looked at here; Save asks
// ferror once at the end.
void WriteInt(FILE* file, int32_t value)
{
    uint32_t v;
    std::memcpy(&v, &value, 4);
    const unsigned char b[4] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
    fwrite(b, 1, 4, file);
}

void WriteFloat(FILE* file, float value)
{
    int32_t v;
    std::memcpy(&v, &value, 4);
    WriteInt(file, v);
}

} // namespace

// ---------------------------------------------------------------- collections

void NodeCollection::AddNodes(const D3DXVECTOR3& point, float radius)
{
    for (RegularNet::Node* node : owner->GetNodeList())
        if (Distance(node, point) <= radius)
            nodes.push_back(node);
}

void NodeCollection::AddNodes(GeomObject*)
{
    LogMessage(&g_Log, "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
}

RegularNetNode* NodeCollection::GetRandomNode() const
{
    if (nodes.empty())
        return nullptr;
    return nodes[size_t(rand()) % nodes.size()];
}

// ---------------------------------------------------------------- the grid

RegularNet::~RegularNet()
{
    Clear();
}

// Deletes the nodes and drops everything that points to them: collections, the cached list and the
// wave lists. Node pointers kept elsewhere are invalid afterwards.
void RegularNet::Clear()
{
    collections.clear();
    for (auto& row : rows)
        for (Node* node : row)
            delete node;
    rows.clear();
    nodeList.clear();
    nodeListBuilt = false;
    currentWave.clear();
    nextWave.clear();
}

// Takes counts of nodes, not cells: 11 columns over an extent of 100 make 10 cells of 10. Places
// start out empty. With fewer than two columns or rows no places are made, and GetNode then
// answers null everywhere.
void RegularNet::Init(float ox, float oy, float ex, float ey, int columns, int rowCount)
{
    Clear();
    widthCells = columns - 1;
    heightCells = rowCount - 1;
    extentX = ex;
    extentY = ey;
    originX = ox;
    originY = oy;
    cellSizeX = ex / float(columns - 1);
    cellSizeY = ey / float(rowCount - 1);
    // Starts the range inside out, so the first node added sets both the lowest and the highest
    // height.
    lowestHeight = 3.4028235e38f;
    highestHeight = -3.4028235e38f;
    if (columns < 2 || rowCount < 2)
        return;
    rows.assign(size_t(rowCount), std::vector<Node*>(size_t(columns), nullptr));
}

// Places outside the grid are ignored, which LoadFromMemory relies on. A node already there is
// deleted and replaced, so nodes have to be placed before links and the node list are built. The
// height range only ever widens, even when a replaced node held its extreme.
void RegularNet::AddNode(int row, int column, float height)
{
    if (row < 0 || column < 0 || size_t(row) >= rows.size() || size_t(column) >= rows[size_t(row)].size())
        return;
    Node*& place = rows[size_t(row)][size_t(column)];
    delete place;
    place = new Node();
    place->x = float(column) * cellSizeX + originX;
    place->y = float(row) * cellSizeY + originY;
    place->z = height;
    place->wave = 0;
    // A node has at most eight neighbours, so linking once needs no further allocation.
    place->links.reserve(8);
    lowestHeight = std::min(lowestHeight, height);
    highestHeight = std::max(highestHeight, height);
}

// Leaves a hole. Neither links nor the cached list are updated, so this too belongs before both
// are built.
void RegularNet::RemoveNode(int row, int column)
{
    if (row < 0 || column < 0 || size_t(row) >= rows.size() || size_t(column) >= rows[size_t(row)].size())
        return;
    delete rows[size_t(row)][size_t(column)];
    rows[size_t(row)][size_t(column)] = nullptr;
}

// Answers null both outside the grid and for a hole, so callers can ask for neighbours without
// checking bounds.
RegularNet::Node* RegularNet::GetNode(int row, int column) const
{
    if (row < 0 || column < 0 || size_t(row) >= rows.size() || size_t(column) >= rows[size_t(row)].size())
        return nullptr;
    return rows[size_t(row)][size_t(column)];
}

// Appends links, so it must run just once per set of nodes. Straight neighbours come first, then
// diagonals.
void RegularNet::LinkNeighbours()
{
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < int(rows[size_t(r)].size()); ++c) {
            Node* node = rows[size_t(r)][size_t(c)];
            if (!node)
                continue;
            auto link = [&](Node* other) {
                if (other)
                    node->links.push_back({ Distance(node, other), other });
            };
            Node* up = GetNode(r - 1, c);
            Node* right = GetNode(r, c + 1);
            Node* down = GetNode(r + 1, c);
            Node* left = GetNode(r, c - 1);
            link(up);
            link(right);
            link(down);
            link(left);
            // A diagonal is linked only if both straight neighbours beside it exist, so no path
            // cuts across the corner of a hole. The node at the other end tests the same two
            // places, so links always come in pairs, which FindPath needs to walk back.
            if (up) {
                if (left)
                    link(GetNode(r - 1, c - 1));
                if (right)
                    link(GetNode(r - 1, c + 1));
            }
            if (down) {
                if (left)
                    link(GetNode(r + 1, c - 1));
                if (right)
                    link(GetNode(r + 1, c + 1));
            }
        }
}

// Collects the nodes row by row, leaving out holes. The list is kept until Clear, so nodes added
// after the first call would not appear in it.
void RegularNet::BuildNodeList()
{
    if (nodeListBuilt)
        return;
    nodeList.clear();
    for (auto& row : rows)
        for (Node* node : row)
            if (node)
                nodeList.push_back(node);
    nodeListBuilt = true;
}

const std::vector<RegularNet::Node*>& RegularNet::GetNodeList()
{
    BuildNodeList();
    return nodeList;
}

RegularNet::Node* RegularNet::GetRandomNode()
{
    BuildNodeList();
    if (nodeList.empty())
        return nullptr;
    return nodeList[size_t(rand()) % nodeList.size()];
}

void RegularNet::ResetCosts()
{
    BuildNodeList();
    for (Node* node : nodeList)
        node->cost = 0.0f;
}

// Gives the cell that holds a position. With the origin at 0 and cells of 10, x = 25 gives column
// 2. The fraction is dropped towards zero, so x = -4 gives column 0.
void RegularNet::GridCoordinates(float x, float y, int& row, int& column) const
{
    const double r = double((y - originY) / cellSizeY);
    const double c = double((x - originX) / cellSizeX);
    // Positions far off the grid (or a grid without cells) clamp to a large
    // index instead of overflowing the conversion.
    auto clampIndex = [](double v) {
        // Only NaN differs from itself; it goes to the large index, which is off the grid. An
        // index of 2^30 also leaves room for callers to add 1 or a ring width without overflow.
        if (!(v == v))
            return 1 << 30;
        if (v > double(1 << 30))
            return 1 << 30;
        if (v < -double(1 << 30))
            return -(1 << 30);
        return int(v);
    };
    row = clampIndex(r);
    column = clampIndex(c);
}

// Spreads out from start in waves, one link further each time, until target is met, then walks
// back along falling wave numbers. The path therefore has the fewest links, not always the
// shortest length, and node costs are not read. Nodes are appended to output, and a target that
// cannot be reached adds none.
bool RegularNet::FindPath(Node* start, Node* target, std::vector<Node*>& output, bool thin)
{
    if (!start || !target || start == target)
        return false;
    targetFound = false;
    for (auto& row : rows) {
        work += row.size();
        for (Node* node : row)
            if (node)
                node->wave = Unvisited;
    }
    currentWave.clear();
    nextWave.clear();
    currentWave.push_back(start);
    // Marks start as visited with a number no later wave uses. Its direct neighbours get wave 1.
    start->wave = -1;
    int wave = 0;
    while (!currentWave.empty() && !targetFound) {
        ++wave;
        work += currentWave.size();
        for (size_t i = 0; i < currentWave.size() && !targetFound; ++i) {
            for (const Link& link : currentWave[i]->links) {
                if (link.node->wave != Unvisited)
                    continue;
                link.node->wave = wave;
                nextWave.push_back(link.node);
                if (link.node == target) {
                    currentWave.clear();
                    nextWave.clear();
                    targetFound = true;
                    break;
                }
            }
        }
        if (targetFound)
            break;
        std::swap(currentWave, nextWave);
        nextWave.clear();
    }
    if (!targetFound)
        return false;

    // Only the part added from here on is reversed and thinned, so what the caller already had in
    // output stays.
    const size_t first = output.size();
    Node* node = target;
    while (true) {
        output.push_back(node);
        if (node == start)
            break;
        Node* next = nullptr;
        float best = 3.4028235e38f;
        for (const Link& link : node->links) {
            // Start is looked for by pointer, since its wave of -1 does not fit the falling count:
            // from wave 1 the test below would look for 0.
            if (link.node == start) {
                next = start;
                break;
            }
            // Among neighbours one wave closer to start the nearest is taken, which prefers
            // straight links to diagonal ones on level ground.
            if (link.node->wave == node->wave - 1 && link.distance < best) {
                best = link.distance;
                next = link.node;
            }
        }
        if (!next) // cannot happen on a symmetric net; guards a broken one
            return false;
        node = next;
    }
    std::reverse(output.begin() + std::ptrdiff_t(first), output.end());

    if (thin && output.size() - first >= 3) {
        // A node is left out while the one after it is still near the last
        // kept node; in one pass, as a path may cross a whole surface.
        const float threshold = 1.5f * (cellSizeY + cellSizeX);
        // With cells of 10 the threshold is 30. Nodes in a line at 0, 10, 20, 30, 40, 50 and 60
        // become 0, 20, 40 and 60. The place at candidate is overwritten until its node is kept,
        // so the last node always survives, and candidate stays behind next, so no unread node is
        // lost.
        size_t anchor = first, candidate = first + 1;
        for (size_t next = first + 2; next < output.size(); ++next) {
            if (Distance(output[anchor], output[next]) >= threshold)
                anchor = candidate++;
            output[candidate] = output[next];
        }
        output.resize(candidate + 1);
    }
    return true;
}

// Picks, among the corners of the cell around p, the one lying most nearly in the direction of
// target, so that a unit does not first step backwards. In a cell of 10 with p at (4, 4) and the
// target level and due +x, corner (10, 0) wins with a cosine of 0.83 against 0.71 for (10, 10).
RegularNet::Node* RegularNet::FindStartNodeTowards(const D3DXVECTOR3& p, Node* target)
{
    int r, c;
    GridCoordinates(p.x, p.y, r, c);
    Node* candidates[4] = { GetNode(r, c), GetNode(r, c + 1), GetNode(r + 1, c + 1), GetNode(r + 1, c) };
    if (!target)
        return nullptr;
    const D3DXVECTOR3 t(target->x - p.x, target->y - p.y, target->z - p.z);
    // A target exactly at p gives no direction, so there is no start node, and FindPathFromPoint
    // reports no path.
    if (t.x == 0 && t.y == 0 && t.z == 0)
        return nullptr;
    const float tLength = D3DXVec3Length(&t);
    Node* best = nullptr;
    float bestCosine = 0.0f;
    for (int i = 0; i < 4; ++i) {
        Node* k = candidates[i];
        if (!k)
            continue;
        // p lies on this corner; returning it here also avoids dividing by a zero length.
        if (k->x == p.x && k->y == p.y && k->z == p.z)
            return k;
        const D3DXVECTOR3 v(k->x - p.x, k->y - p.y, k->z - p.z);
        const float cosine = D3DXVec3Dot(&t, &v) / (tLength * D3DXVec3Length(&v));
        // Starting from 0 shuts out corners more than 90 degrees off the target's direction. If
        // none remains, the nearest node is used.
        if (cosine >= bestCosine) {
            best = k;
            bestCosine = cosine;
            if (i == 3)
                return k;
        }
    }
    if (best)
        return best;
    return FindNearestNode(p);
}

// FindPath refuses equal ends, so when the start corner already is the target, the path is that
// single node.
bool RegularNet::FindPathFromPoint(const D3DXVECTOR3& p, Node* target, std::vector<Node*>& output, bool thin)
{
    Node* start = FindStartNodeTowards(p, target);
    if (!start)
        return false;
    if (start != target)
        return FindPath(start, target, output, thin);
    output.push_back(start);
    return true;
}

// Looks at the cell's own corner first, then at ever wider square rings around it. The first node
// met is returned, so within the grid the answer is near in cells but not always the closest by
// distance.
RegularNet::Node* RegularNet::FindNearestNode(const D3DXVECTOR3& p)
{
    int r, c;
    GridCoordinates(p.x, p.y, r, c);
    // Works out how many cells p lies outside the grid, widened to long long before the sign is
    // changed or the size subtracted.
    if (r < 0 || r >= heightCells || c < 0 || c >= widthCells) {
        const long long dr = r < 0 ? -(long long)r : (long long)r - heightCells;
        const long long dc = c < 0 ? -(long long)c : (long long)c - widthCells;
        const long long d = std::max(std::max(dr, dc), 0LL);
        BuildNodeList();
        // A ring search that far out costs more than a look at every node. The
        // distance in cells can pass 3e9 (a point far off a net whose counts
        // are negative), so it is compared before it is squared.
        const long long count = (long long)nodeList.size();
        // A net of 10,000 nodes is scanned in full from 100 cells outside. Unlike the ring search,
        // the scan compares true distances. An empty net also comes here when p is off the grid,
        // and gives null.
        if (d >= 3037000499LL || d * d >= count) {
            work += nodeList.size();
            Node* best = nullptr;
            float bestDistance = 0;
            for (Node* node : nodeList) {
                const float distance = Distance(node, p);
                if (!best || distance < bestDistance) {
                    best = node;
                    bestDistance = distance;
                }
            }
            return best;
        }
    }
    if (Node* node = GetNode(r, c))
        return node;
    const int limit = std::max(heightCells, widthCells);
    for (int k = 1;; ++k) {
        // Ring k has 8 * k places. For k = 1 the first loop looks at three columns in two rows,
        // corners included, and the second at the two places left at the sides.
        work += size_t(8) * size_t(k);
        for (int col = c - k; col <= c + k; ++col) {
            if (Node* node = GetNode(r - k, col))
                return node;
            if (Node* node = GetNode(r + k, col))
                return node;
        }
        for (int row = r - k + 1; row <= r + k - 1; ++row) {
            if (Node* node = GetNode(row, c - k))
                return node;
            if (Node* node = GetNode(row, c + k))
                return node;
        }
        // Past the longer side of the grid the search gives up, which ends the loop when there are
        // no nodes to find.
        if (k > limit)
            return nullptr;
    }
}

// Picks evenly among nodes whose flat distance lies from minimum to maximum, both included. The
// distance runs from the grid place of p, not from p itself, and heights are ignored.
RegularNet::Node* RegularNet::GetRandomNodeInRing(const D3DXVECTOR3& p, float minimum, float maximum)
{
    if (rows.empty())
        return nullptr;
    int r, c;
    GridCoordinates(p.x, p.y, r, c);
    // Converting a float beyond the range of int is undefined, so NaN becomes 0 and large values
    // are cut to a billion before the limits of the grid are applied.
    auto truncated = [](float v) { return v != v ? 0 : v > 1e9f ? 1000000000 : v < -1e9f ? -1000000000 : int(v); };
    // The box may be slightly too wide: from column 5 with cells of 10 and a maximum of 25 it
    // starts at column 2, which is 30 away. The distance test below drops such nodes.
    const int c0 = std::max(0, truncated(float(c) - maximum / cellSizeX));
    const int c1 = std::min(truncated(float(c) + maximum / cellSizeX), widthCells - 1);
    const int r0 = std::max(0, truncated(float(r) - maximum / cellSizeY));
    const int r1 = std::min(truncated(float(r) + maximum / cellSizeY), heightCells - 1);
    std::vector<Node*> candidates;
    if (c1 >= c0 && r1 >= r0)
        work += size_t(c1 - c0 + 1) * size_t(r1 - r0 + 1);
    for (int col = c0; col <= c1; ++col)
        for (int row = r0; row <= r1; ++row) {
            Node* node = GetNode(row, col);
            if (!node)
                continue;
            const float dy = float(r - row) * cellSizeY, dx = float(c - col) * cellSizeX;
            const float distance = std::sqrt(dy * dy + dx * dx);
            if (distance >= minimum && distance <= maximum)
                candidates.push_back(node);
        }
    if (candidates.empty())
        return nullptr;
    return candidates[size_t(rand()) % candidates.size()];
}

// A place counts as on the surface only if all four corners of its cell exist, so cells beside a
// hole are out as well.
bool RegularNet::IsCellQuadComplete(float x, float y) const
{
    int r, c;
    GridCoordinates(x, y, r, c);
    return GetNode(r, c) && GetNode(r, c + 1) && GetNode(r + 1, c + 1) && GetNode(r + 1, c);
}

// Tests steps + 1 places, both ends included: 4 steps test at 0, 0.25, 0.5, 0.75 and 1. A hole
// between two places goes unseen, so long lines need more steps. With fewer than one step nothing
// is tested and the answer is true.
bool RegularNet::IsLineOnSurface(float fromX, float fromY, float toX, float toY, int steps) const
{
    if (steps < 1)
        return true;
    for (int i = 0; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        if (!IsCellQuadComplete(fromX + (toX - fromX) * t, fromY + (toY - fromY) * t))
            return false;
    }
    return true;
}

// Links run both ways, so reaching every node from the first one proves that all of them reach
// each other. It runs one search per node, which is slow on large nets, and replaces all wave
// numbers.
bool RegularNet::AllNodeReachable()
{
    BuildNodeList();
    if (nodeList.empty()) {
        LogMessage(&g_Log, "Error at RegularNet::AllNodeReachable nodes list is empty.\n");
        return false;
    }
    std::vector<Node*> scratch;
    for (size_t i = 1; i < nodeList.size(); ++i) {
        scratch.clear();
        if (!FindPath(nodeList[0], nodeList[i], scratch, false)) {
            LogMessage(&g_Log, "Warning not all nodes are reachable.\n");
            return false;
        }
    }
    return true;
}

NodeCollection* RegularNet::FindCollection(const std::string& name) const
{
    // Each name of the same length is compared byte by byte, counted as
    // compared text is: a script names its collections, and a look-up among
    // 1,000 names of 64 KiB that differ at their ends took 4 ms, counted as
    // a look at each.
    work += collections.size();
    for (const auto& collection : collections) {
        if (collection->GetName().size() != name.size())
            continue;
        // Only names of equal length are compared, so only these add their text to work.
        work += name.size() / kLuaTextBytesPerInstruction;
        if (collection->GetName() == name)
            return collection.get();
    }
    return nullptr;
}

// Does not look for an existing name; callers ask FindCollection first, which would keep finding
// the older of two. The pointer stays valid while the vector grows, as each collection is
// allocated on its own, but not past Clear.
NodeCollection* RegularNet::CreateCollection(const std::string& name)
{
    collections.push_back(std::make_unique<NodeCollection>(this, name));
    return collections.back().get();
}

// Uses the same test as NodeCollection::AddNodes with a radius, so it tells beforehand how many
// nodes that call would add.
size_t RegularNet::CountNodesWithin(const D3DXVECTOR3& point, float radius)
{
    const std::vector<Node*>& list = GetNodeList();
    return size_t(
        std::count_if(list.begin(), list.end(), [&](const Node* node) { return Distance(node, point) <= radius; }));
}

// Creates the collection on first use, so scripts need not declare a name.
void RegularNet::AddNodeToCollection(const std::string& name, Node* node)
{
    NodeCollection* collection = FindCollection(name);
    if (!collection)
        collection = CreateCollection(name);
    collection->AddNode(node);
}

void RegularNet::AddNodesByPosition(const std::string& name, const D3DXVECTOR3& point, float radius)
{
    NodeCollection* collection = FindCollection(name);
    if (!collection)
        collection = CreateCollection(name);
    collection->AddNodes(point, radius);
}

void RegularNet::AddNodesByBoundingBox(const std::string& name, GeomObject* object)
{
    NodeCollection* collection = FindCollection(name);
    if (!collection)
        collection = CreateCollection(name);
    collection->AddNodes(object);
}

// Unlike the methods that add, this does not create a collection: an unknown name gives null, as
// an empty collection does.
RegularNet::Node* RegularNet::GetRandomCollectionNode(const std::string& name)
{
    NodeCollection* collection = FindCollection(name);
    return collection ? collection->GetRandomNode() : nullptr;
}

// Draws each link as a line and, if asked, the wave or cost of each node as text at its place on
// the screen. Wave numbers are those the last FindPath left behind.
void RegularNet::DebugDraw(bool showWaves, bool showCosts)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    CDebugInfo* overlay = CDebugInfo::GetInstance();
    D3DXMATRIX viewProjection;
    D3DXMatrixIdentity(&viewProjection);
    if (states->GetTransform(D3DTS_VIEW) && states->GetTransform(D3DTS_PROJECTION))
        D3DXMatrixMultiply(&viewProjection, states->GetTransform(D3DTS_VIEW), states->GetTransform(D3DTS_PROJECTION));
    D3DVIEWPORT9 viewport {};
    if (IDirect3DDevice9* device = states->GetDevice())
        device->GetViewport(&viewport);
    BuildNodeList();
    for (Node* node : nodeList) {
        const D3DXVECTOR3 from = node->Position();
        for (const Link& link : node->links) {
            const D3DXVECTOR3 to = link.node->Position();
            overlay->AddLine(from, to, 255, 255, 255, 255);
        }
        if (!showWaves && !showCosts)
            continue;
        D3DXVECTOR4 projected;
        D3DXVec3Transform(&projected, &from, &viewProjection);
        // The division by w below needs it not to be zero.
        if (projected.w == 0)
            continue;
        // Maps -1 to 1 onto the viewport: x = 0.5 on a width of 800 gives 600. For y the sign is
        // turned, as screen rows count downwards.
        const float sx = ((projected.x / projected.w) * 0.5f + 0.5f) * float(viewport.Width);
        const float sy = (0.5f - (projected.y / projected.w) * 0.5f) * float(viewport.Height);
        if (sx < 0 || sy < 0 || sx > float(viewport.Width) || sy > float(viewport.Height) || projected.z <= 0)
            continue;
        if (showWaves && node->wave != Unvisited)
            overlay->AddText(int(sx), int(sy), FormatString("%d", node->wave).c_str(), 255, 0, 0, 255, 1.0f, false);
        if (showCosts)
            overlay->AddText(
                int(sx), int(sy), FormatString("%d", node->cost >= 2147483647.0f ? 2147483647 : int(node->cost)).c_str(), 255, 0, 0, 255, 1.0f, false);
    }
}

// ---------------------------------------------------------------- the file

size_t RegularNet::GridBytes(int widthCells, int heightCells)
{
    if (widthCells < 1 || heightCells < 1)
        return 0;
    return size_t(widthCells + 1) * size_t(heightCells + 1) * NodeBytes;
}

bool RegularNet::Load(const char* fileName, const Admit& admit)
{
    std::vector<uint8_t> buffer;
    if (!Storage::ReadStorageFile(GetMainStorage(), fileName, Storage::kMaxCacheFileBytes, "unit surface", buffer))
        return false;
    bool admitted = true;
    // Remembers whether it was the caller's check that refused the size. In that case no message
    // about a bad file is logged. An empty admit accepts any size.
    const Admit check = [&](int w, int h) { return admitted = !admit || admit(w, h); };
    if (!LoadFromMemory(buffer.data(), buffer.size(), check)) {
        if (admitted)
            LogMessage(&g_Log,
                "Error while loading surface \"%s\": the file is not a unit surface (or one of no cells or no "
                "nodes).\n",
                fileName);
        return false;
    }
    return true;
}

// Reads a header of 32 bytes and then 20 bytes per node, the layout Save writes. Everything up to
// admit is checked before Init, so a file refused there leaves the current net as it was. Links
// are not stored and not built here.
bool RegularNet::LoadFromMemory(const unsigned char* data, size_t size, const Admit& admit)
{
    if (size < 32)
        return false;
    // The cell sizes at offsets 8 and 12 are passed over, because Init works them out from the
    // extents and counts.
    const float ex = ReadFloat(data), ey = ReadFloat(data + 4);
    const float ox = ReadFloat(data + 16), oy = ReadFloat(data + 20);
    const int32_t w = ReadInt(data + 24), h = ReadInt(data + 28);
    // A grid of no cells, or none whose nodes the file gives, places no unit:
    // refused as no surface, the script's settings make one instead.
    if (w > MaxCells || h > MaxCells || w < 1 || h < 1)
        return false;
    // An extent past a float's range made every cell span the whole grid, so
    // that asking whether a place lies near a node looked at every cell of it
    // (a million, 1.6 ms a call that no budget counted).
    if (!std::isfinite(ex) || !std::isfinite(ey) || !std::isfinite(ox) || !std::isfinite(oy))
        return false;
    // Asked before Init allocates the grid, so a caller can turn down a size by its memory, for
    // example with GridBytes.
    if (admit && !admit(w, h))
        return false;
    Init(ox, oy, ex, ey, w + 1, h + 1);
    extentX = ex;
    extentY = ey;
    bool anyNode = false;
    // Bytes too few for a whole record at the end are ignored. The stored x and y are not read,
    // since AddNode derives them from row and column; only the height at offset 16 counts.
    for (size_t offset = 32; offset + 20 <= size; offset += 20) {
        const int32_t row = ReadInt(data + offset), column = ReadInt(data + offset + 4);
        AddNode(row, column, ReadFloat(data + offset + 16));
        // AddNode drops places outside the grid, so GetNode tells whether the record really gave a
        // node.
        anyNode = anyNode || GetNode(row, column);
    }
    if (!anyNode)
        Clear();
    return anyNode;
}

bool RegularNet::Save(const char* fileName) const
{
    // Written whole, then put in the file's place: a save cut short leaves the
    // last whole file, which the next start would otherwise read as a smaller
    // surface.
    const auto write = [this](FILE* file) {
        // The order and widths here are the file format and must match the offsets in
        // LoadFromMemory.
        WriteFloat(file, extentX);
        WriteFloat(file, extentY);
        WriteFloat(file, cellSizeX);
        WriteFloat(file, cellSizeY);
        WriteFloat(file, originX);
        WriteFloat(file, originY);
        WriteInt(file, widthCells);
        WriteInt(file, heightCells);
        // Holes are simply not written and come back as empty places on loading. Three nodes make
        // a file of 32 + 3 * 20 = 92 bytes.
        for (int c = 0; c <= widthCells; ++c)
            for (int r = 0; r <= heightCells; ++r)
                if (const Node* node = GetNode(r, c)) {
                    WriteInt(file, r);
                    WriteInt(file, c);
                    WriteFloat(file, node->x);
                    WriteFloat(file, node->y);
                    WriteFloat(file, node->z);
                }
        // One check covers all the writes above, as the stream keeps its error flag once a write
        // has failed.
        return !ferror(file);
    };
    if (WholeFile::WriteReplacing(fileName, false, write) != WholeFile::Outcome::Written) {
        LogMessage(&g_Log, "Error while saving surface \"%s\": the file cannot be written.\n", fileName);
        return false;
    }
    return true;
}
