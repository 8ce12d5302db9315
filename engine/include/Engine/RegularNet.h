// The walkable grid of the units: nodes on a regular grid over the unit
// surface, each with its height and its links to up to eight neighbours, with
// a breadth-first path search, nearest-node and random-node queries and named
// node collections. The x-y plane is the ground; heights are z.
#pragma once

#include <d3dx9math.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class GeomObject;
class RegularNet;

class NodeCollection {
public:
    NodeCollection(RegularNet* owner, const std::string& name)
        : owner(owner)
        , name(name)
    {
    }
    const std::string& GetName() const { return name; }
    void AddNode(struct RegularNetNode* node) { nodes.push_back(node); }
    void AddNodes(const D3DXVECTOR3& point, float radius);
    void Reserve(size_t count) { nodes.reserve(count); }
    void AddNodes(GeomObject* areaBoundingBox);
    struct RegularNetNode* GetRandomNode() const;
    const std::vector<struct RegularNetNode*>& GetNodes() const { return nodes; }

private:
    RegularNet* owner;
    std::string name;
    std::vector<struct RegularNetNode*> nodes;
};

struct RegularNetLink {
    float distance;
    struct RegularNetNode* node;
};

struct RegularNetNode {
    float x = 0, y = 0, z = 0;
    int wave = 0;
    std::vector<RegularNetLink> links;
    float cost = 3.4028235e38f;
    D3DXVECTOR3 Position() const { return D3DXVECTOR3(x, y, z); }
};

class RegularNet {
public:
    using Node = RegularNetNode;
    using Link = RegularNetLink;
    static constexpr int Unvisited = 2147483647;
    // Cell counts above this are refused by the file reader.
    static constexpr int MaxCells = 1024;
    // What a node takes with its links to eight neighbours and its place in the grid.
    static constexpr size_t NodeBytes = sizeof(RegularNetNode) + 8 * sizeof(RegularNetLink) + 32;
    // What a grid of that many cells may take, all its nodes present (none
    // for counts that make no grid).
    static size_t GridBytes(int widthCells, int heightCells);
    // Whether a grid of that many cells, as a file's header gives them, may
    // be made.
    using Admit = std::function<bool(int widthCells, int heightCells)>;

    // The nodes (and collections) that searches looked at since the last
    // call; the Lua methods charge them to the running script's instruction
    // budget.
    size_t TakeWork()
    {
        const size_t done = work;
        work = 0;
        return done;
    }

    RegularNet() = default;
    ~RegularNet();
    RegularNet(const RegularNet&) = delete;
    RegularNet& operator=(const RegularNet&) = delete;

    void Init(float originX, float originY, float extentX, float extentY, int columns, int rows);
    void AddNode(int row, int column, float height);
    void RemoveNode(int row, int column);
    Node* GetNode(int row, int column) const;
    void LinkNeighbours();
    Node* GetRandomNode();
    void ResetCosts();
    bool FindPath(Node* start, Node* target, std::vector<Node*>& output, bool thin);
    bool FindPathFromPoint(const D3DXVECTOR3& point, Node* target, std::vector<Node*>& output, bool thin);
    Node* FindStartNodeTowards(const D3DXVECTOR3& point, Node* target);
    Node* FindNearestNode(const D3DXVECTOR3& position);
    Node* GetRandomNodeInRing(const D3DXVECTOR3& position, float minimum, float maximum);
    bool IsCellQuadComplete(float x, float y) const;
    bool IsLineOnSurface(float fromX, float fromY, float toX, float toY, int steps) const;
    bool AllNodeReachable();

    NodeCollection* FindCollection(const std::string& name) const;
    NodeCollection* CreateCollection(const std::string& name);
    // How many nodes lie within the radius of the point.
    size_t CountNodesWithin(const D3DXVECTOR3& point, float radius);
    const std::vector<std::unique_ptr<NodeCollection>>& GetCollections() const { return collections; }
    void AddNodeToCollection(const std::string& name, Node* node);
    void AddNodesByPosition(const std::string& name, const D3DXVECTOR3& point, float radius);
    void AddNodesByBoundingBox(const std::string& name, GeomObject* object);
    Node* GetRandomCollectionNode(const std::string& name);

    void DebugDraw(bool showWaves, bool showCosts);

    // The file "UnitSurface.bin": header and node records, little-endian.
    // A grid that admit refuses is not made (admit logs why).
    bool Load(const char* fileName, const Admit& admit = nullptr);
    // Reads the file's bytes; false for data that cannot be a surface file,
    // or a grid admit refuses.
    bool LoadFromMemory(const unsigned char* data, size_t size, const Admit& admit = nullptr);
    bool Save(const char* fileName) const;

    // Grid coordinates (truncated toward zero).
    void GridCoordinates(float x, float y, int& row, int& column) const;
    const std::vector<Node*>& GetNodeList();
    float GetExtentX() const { return extentX; }
    float GetExtentY() const { return extentY; }
    float GetOriginX() const { return originX; }
    float GetOriginY() const { return originY; }
    float GetCellSizeX() const { return cellSizeX; }
    float GetCellSizeY() const { return cellSizeY; }
    int GetWidthCells() const { return widthCells; }
    int GetHeightCells() const { return heightCells; }
    float GetFarX() const { return originX + extentX; }
    float GetFarY() const { return originY + extentY; }
    float GetLowestHeight() const { return lowestHeight; }
    float GetHighestHeight() const { return highestHeight; }

private:
    void Clear();
    void BuildNodeList();

    std::vector<std::vector<Node*>> rows;
    bool nodeListBuilt = false;
    mutable size_t work = 0;
    std::vector<Node*> nodeList;
    float extentX = 0, extentY = 0;
    float cellSizeY = 0, cellSizeX = 0;
    float originX = 0, originY = 0;
    int heightCells = 0, widthCells = 0;
    float lowestHeight = 3.4028235e38f, highestHeight = -3.4028235e38f;
    std::vector<Node*> currentWave, nextWave;
    bool targetFound = false;
    std::vector<std::unique_ptr<NodeCollection>> collections;
};
