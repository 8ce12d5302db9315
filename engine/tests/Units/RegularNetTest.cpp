/*
 * Builds small grids of nodes, some with holes, and checks how RegularNet links them, finds and
 * thins paths, picks near or random nodes and tests lines against the surface. Most tests go
 * through FillGrid, which sets up the net, adds the nodes and links them last. Nodes are addressed
 * by row and then column, while positions give x and then y, so the two orders are swapped
 * throughout. Failures that are only logged are read back with LogSince.
 */
#include <Engine/Log.h>
#include <Engine/RegularNet.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A grid of (columns - 1) x (rows - 1) cells of size 1 at the origin, with a
// node at every place except the listed ones, linked.
void FillGrid(
    RegularNet& net, int columns, int rows, const std::vector<std::pair<int, int>>& holes = {}, float cell = 1.0f)
{
    // The extent is one cell less than the node count, so neighbours lie exactly one cell apart:
    // five columns with cell 2 span 8.
    net.Init(0, 0, cell * float(columns - 1), cell * float(rows - 1), columns, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            bool hole = false;
            // A hole is a pair of row and column, in that order.
            for (const auto& h : holes)
                hole = hole || (h.first == r && h.second == c);
            if (!hole)
                net.AddNode(r, c, 0.0f);
        }
    // Linking has to wait until all nodes are in place, because a diagonal link depends on the
    // nodes on both sides of it.
    net.LinkNeighbours();
}

// Returns the whole text if the log is now shorter than start, where substr would throw.
std::string LogSince(size_t start)
{
    const std::string all = g_Log.GetText();
    return start <= all.size() ? all.substr(start) : all;
}

TEST(RegularNetTest, LinksNeedBothOrthogonalNeighboursForADiagonal)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> holes;
        int row, column;
        size_t links;
    } cases[] = {
        { "centre of a full 2x2-cell grid", {}, 1, 1, 8 },
        { "corner of a full grid", {}, 0, 0, 3 },
        { "edge of a full grid", {}, 0, 1, 5 },
        { "corner next to a missing (1,0)", { { 1, 0 } }, 0, 0, 1 },
        { "centre next to a missing (1,0)", { { 1, 0 } }, 1, 1, 5 },
    };
    // The full centre has 4 straight and 4 diagonal links, the corner 2 and 1, the edge 3 and 2.
    // Without (1, 0), the corner loses that link and also the diagonal to (1, 1), leaving 1. The
    // centre keeps 3 straight links and the diagonals to (0, 2) and (2, 2), which makes 5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegularNet net;
        FillGrid(net, 3, 3, c.holes);
        ASSERT_NE(net.GetNode(c.row, c.column), nullptr);
        EXPECT_EQ(net.GetNode(c.row, c.column)->links.size(), c.links);
    }
    RegularNet net;
    FillGrid(net, 3, 3, { { 1, 0 } });
    EXPECT_EQ(net.GetNode(0, 0)->links[0].node, net.GetNode(0, 1));
}

TEST(RegularNetTest, FindPathRunsFromStartToTarget)
{
    RegularNet net;
    FillGrid(net, 5, 5);
    std::vector<RegularNet::Node*> path;
    // Equal ends and a null start are both refused, and nothing is added to the output.
    EXPECT_FALSE(net.FindPath(net.GetNode(0, 0), net.GetNode(0, 0), path, false));
    EXPECT_FALSE(net.FindPath(nullptr, net.GetNode(0, 0), path, false));
    EXPECT_TRUE(path.empty());

    ASSERT_TRUE(net.FindPath(net.GetNode(0, 0), net.GetNode(0, 1), path, false));
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], net.GetNode(0, 0));
    EXPECT_EQ(path[1], net.GetNode(0, 1));

    // The output is appended to; a diagonal walk takes the diagonal links.
    ASSERT_TRUE(net.FindPath(net.GetNode(0, 0), net.GetNode(4, 4), path, false));
    // The two nodes of the first search are still there, followed by the five from (0, 0) to (4,
    // 4).
    ASSERT_EQ(path.size(), 2u + 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(path[2 + size_t(i)], net.GetNode(i, i));
}

TEST(RegularNetTest, FindPathGoesAroundAWallAndFailsWhenCut)
{
    RegularNet walled;
    // A wall in column 2 with a gap at row 4.
    FillGrid(walled, 5, 5, { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 2 } });
    std::vector<RegularNet::Node*> path;
    // The gap can only be entered straight along row 4: the diagonal from (3, 1) to (4, 2) would
    // need (3, 2), which is a hole.
    ASSERT_TRUE(walled.FindPath(walled.GetNode(0, 0), walled.GetNode(0, 4), path, false));
    EXPECT_EQ(path.front(), walled.GetNode(0, 0));
    EXPECT_EQ(path.back(), walled.GetNode(0, 4));
    bool throughGap = false;
    for (auto* node : path) {
        // With cells of size 1, x is the column and y the row, so y below 3.5 covers the wall's
        // rows 0 to 3.
        EXPECT_FALSE(node->x == 2.0f && node->y < 3.5f); // never on the wall
        throughGap = throughGap || (node->x == 2.0f && node->y == 4.0f);
    }
    EXPECT_TRUE(throughGap);
    // Each step is one link.
    for (size_t i = 1; i < path.size(); ++i) {
        bool linked = false;
        for (const auto& link : path[i - 1]->links)
            linked = linked || link.node == path[i];
        EXPECT_TRUE(linked) << i;
    }

    RegularNet cut;
    FillGrid(cut, 5, 5, { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 2 }, { 4, 2 } });
    // FindPath appends, so the list is emptied first; that it stays empty shows that a failed
    // search adds nothing.
    path.clear();
    EXPECT_FALSE(cut.FindPath(cut.GetNode(0, 0), cut.GetNode(0, 4), path, false));
    EXPECT_TRUE(path.empty());
    const size_t start = g_Log.GetText().size();
    EXPECT_FALSE(cut.AllNodeReachable());
    EXPECT_NE(LogSince(start).find("Warning not all nodes are reachable.\n"), std::string::npos);
    EXPECT_TRUE(walled.AllNodeReachable());
}

TEST(RegularNetTest, ThinningKeepsEveryOtherNodeOfAStraightRun)
{
    RegularNet net;
    FillGrid(net, 7, 1 + 1); // 6 x 1 cells: two rows of seven nodes
    std::vector<RegularNet::Node*> path;
    // The last argument asks for thinning. The run has nodes at x = 0 to 6, and 0, 2, 4 and 6
    // remain, both ends included.
    ASSERT_TRUE(net.FindPath(net.GetNode(0, 0), net.GetNode(0, 6), path, true));
    ASSERT_EQ(path.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(path[size_t(i)], net.GetNode(0, 2 * i));
}

// A winding path across the largest grid (a corridor of half a million
// nodes) is thinned as a short one is: same ends, a subsequence of the full
// path, each kept step short, about every other node left out.
TEST(RegularNetTest, ThinningAWindingPathAcrossTheLargestGrid)
{
    // MaxCells counts cells, and a side has one node more than it has cells.
    constexpr int kSide = RegularNet::MaxCells + 1;
    RegularNet net;
    net.Init(0, 0, float(kSide - 1), float(kSide - 1), kSide, kSide);
    // Even rows are full and odd rows hold one node, alternately at the right and left end, which
    // gives a single winding corridor. Corners cannot be cut, because a diagonal into an odd row
    // would need a neighbour that is missing there.
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            if (r % 2 == 0 || c == ((r / 2) % 2 == 0 ? kSide - 1 : 0))
                net.AddNode(r, c, 0.0f);
    net.LinkNeighbours();
    RegularNet::Node* start = net.GetNode(0, 0);
    // The chosen end of the last row carries a node for any kSide. If kSide is odd, that row is
    // full; if it is even, the row has one node, and the formula matches its column: for 4, row 3
    // has its node at column 0.
    RegularNet::Node* target = net.GetNode(kSide - 1, (kSide / 2) % 2 == 0 ? 0 : kSide - 1);
    ASSERT_NE(target, nullptr);
    std::vector<RegularNet::Node*> full, thinned;
    ASSERT_TRUE(net.FindPath(start, target, full, false));
    // Without shortcuts the walk covers more than half of all places: a side of 5 would give 13
    // nodes against a bound of 12. A wrong link across rows would make it shorter.
    ASSERT_GT(full.size(), size_t(kSide) * size_t(kSide) / 2);
    ASSERT_TRUE(net.FindPath(start, target, thinned, true));
    EXPECT_EQ(thinned.front(), start);
    EXPECT_EQ(thinned.back(), target);
    // The extra kSide leaves room for nodes kept at the turns, and the lower bound catches
    // thinning that drops too many.
    EXPECT_LT(thinned.size(), full.size() / 2 + size_t(kSide));
    EXPECT_GT(thinned.size(), full.size() / 3);
    // at only moves forward, so one pass over the full path proves that the kept nodes appear in
    // it in the same order.
    size_t at = 0;
    for (size_t i = 0; i < thinned.size(); ++i) {
        while (at < full.size() && full[at] != thinned[i])
            ++at;
        ASSERT_LT(at, full.size()) << "node " << i << " is not on the full path in order";
        if (i > 0) {
            const float dx = thinned[i]->x - thinned[i - 1]->x, dy = thinned[i]->y - thinned[i - 1]->y;
            // The limit is the squared length of two diagonal steps, 2 * 2 + 2 * 2 = 8. Leaving
            // out two nodes in a row on a straight run would give 9 and fail.
            EXPECT_LE(dx * dx + dy * dy, 8.0f) << i;
        }
    }
}

TEST(RegularNetTest, NearestAndStartNodes)
{
    RegularNet net;
    // From (1.2, 1.2), node (0, 0) is about 1.70 away and the node at row 1, column 2 about 0.82.
    // The expected answer for a point inside the grid is thus the first node found, not the
    // closest.
    FillGrid(net, 3, 3, { { 1, 1 } });
    net.GetRandomNode();
    // Inside the grid on an empty place: the ring order finds (0, 0) first.
    EXPECT_EQ(net.FindNearestNode(D3DXVECTOR3(1.2f, 1.2f, 0)), net.GetNode(0, 0));
    // Far outside: a scan of the node list gives the truly nearest node.
    EXPECT_EQ(net.FindNearestNode(D3DXVECTOR3(100, 100, 0)), net.GetNode(2, 2));
    // The point has y = 1, hence row 1, column 0.
    EXPECT_EQ(net.FindNearestNode(D3DXVECTOR3(-50, 1, 0)), net.GetNode(1, 0));

    RegularNet::Node* target = net.GetNode(2, 2);
    // A point already on the target has no start node, so callers must be ready for null.
    EXPECT_EQ(net.FindStartNodeTowards(target->Position(), target), nullptr);
    // From the middle of cell (0, 0) toward (2, 2): the corner (1, 1) is a
    // hole, so the best of the remaining corners wins.
    RegularNet::Node* start = net.FindStartNodeTowards(D3DXVECTOR3(0.5f, 0.5f, 0), target);
    ASSERT_NE(start, nullptr);
    // Both corners are equally far from the target, about 2.24, and nearer than (0, 0) at 2.83, so
    // either may be returned.
    EXPECT_TRUE(start == net.GetNode(0, 1) || start == net.GetNode(1, 0));

    std::vector<RegularNet::Node*> path;
    ASSERT_TRUE(net.FindPathFromPoint(D3DXVECTOR3(0.5f, 0.5f, 0), target, path, false));
    EXPECT_EQ(path.back(), target);
}

TEST(RegularNetTest, RandomNodesAndCollections)
{
    RegularNet net;
    FillGrid(net, 5, 5, {}, 2.0f);
    // The inner radius is larger than the outer one, so no node can match.
    EXPECT_EQ(net.GetRandomNodeInRing(D3DXVECTOR3(4, 4, 0), 5, 1), nullptr);
    srand(7);
    for (int i = 0; i < 50; ++i) {
        // The point is node (2, 2) itself. It lies at distance 0 and its diagonal neighbours at
        // about 2.83, so the ring from 1.5 to 2.5 leaves only those at 2.
        RegularNet::Node* node = net.GetRandomNodeInRing(D3DXVECTOR3(4, 4, 0), 1.5f, 2.5f);
        ASSERT_NE(node, nullptr);
        const float dx = node->x - 4, dy = node->y - 4;
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 2.0f, 0.01f); // the four orthogonal neighbours
    }

    // The radius includes its edge: (0, 0) and the nodes 2 away in x and in y make three. Adding
    // them again under the same name appends without looking for duplicates.
    net.AddNodesByPosition("Near", D3DXVECTOR3(0, 0, 0), 2.0f);
    net.AddNodesByPosition("Near", D3DXVECTOR3(0, 0, 0), 2.0f);
    ASSERT_NE(net.FindCollection("Near"), nullptr);
    EXPECT_EQ(net.FindCollection("Near")->GetNodes().size(), 6u); // three nodes, twice
    // Collection names are case-sensitive.
    EXPECT_EQ(net.FindCollection("near"), nullptr);
    EXPECT_EQ(net.GetRandomCollectionNode("Missing"), nullptr);
    for (int i = 0; i < 10; ++i) {
        RegularNet::Node* node = net.GetRandomCollectionNode("Near");
        ASSERT_NE(node, nullptr);
        // Just the three collected nodes meet this bound; the next ones have a sum of 4.
        EXPECT_LE(node->x + node->y, 2.0f);
    }
    const size_t start = g_Log.GetText().size();
    net.AddNodesByBoundingBox("Box", nullptr);
    EXPECT_NE(LogSince(start).find("NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n"),
        std::string::npos);
    // The call only logs a message, yet the named collection exists afterwards.
    EXPECT_NE(net.FindCollection("Box"), nullptr);
}

TEST(RegularNetTest, QuadAndLineTests)
{
    RegularNet net;
    FillGrid(net, 4, 4, { { 2, 2 } });
    EXPECT_TRUE(net.IsCellQuadComplete(0.5f, 0.5f));
    EXPECT_FALSE(net.IsCellQuadComplete(1.5f, 1.5f)); // corner (2, 2) missing
    // This line stays in the bottom row of cells, whose corners are all present, while the
    // diagonal below runs through cells that touch the hole at (2, 2).
    EXPECT_TRUE(net.IsLineOnSurface(0.1f, 0.1f, 2.9f, 0.1f, 10));
    EXPECT_FALSE(net.IsLineOnSurface(0.1f, 0.1f, 2.9f, 2.9f, 10));
    // The same diagonal is accepted when the last argument is 0, so a true result means little
    // without a positive count.
    EXPECT_TRUE(net.IsLineOnSurface(0.1f, 0.1f, 2.9f, 2.9f, 0));
}

TEST(RegularNetTest, EmptyAndDegenerateGridsAnswerNull)
{
    RegularNet net;
    net.Init(0, 0, 10, 10, 1, 1); // no cells
    // One row and one column enclose no cell, so the node is not stored, and the queries below
    // must answer null instead of reaching into an empty list.
    net.AddNode(0, 0, 1);
    EXPECT_EQ(net.GetNode(0, 0), nullptr);
    EXPECT_EQ(net.GetRandomNode(), nullptr);
    EXPECT_EQ(net.FindNearestNode(D3DXVECTOR3(1, 1, 0)), nullptr);
    EXPECT_EQ(net.GetRandomNodeInRing(D3DXVECTOR3(1, 1, 0), 0, 5), nullptr);
    const size_t start = g_Log.GetText().size();
    // An empty net counts as not reachable and logs its own message, not the warning used for a
    // divided net.
    EXPECT_FALSE(net.AllNodeReachable());
    EXPECT_NE(LogSince(start).find("Error at RegularNet::AllNodeReachable nodes list is empty.\n"), std::string::npos);
}

} // namespace
