// The ground the units walk on: a RegularNet laid over one geometry object by
// one vertical ray per grid node, or read back from "UnitSurface.bin". It
// answers heights (from the triangles of the grid cells), nodes under
// positions, and forwards path searches to its net.
#pragma once

#include <Engine/RegularNet.h>

#include <vector>

class CSpline;
class GeomObject;

class CUnitSurface {
public:
    using Node = RegularNet::Node;

    bool Generate(GeomObject* object, int widthCells, int heightCells);
    // What Generate does for a grid of that size over that object, in the
    // units' script instructions it takes as long as: a node's ray through
    // each mesh of the object, its links and its costs (about 0.8 us a node
    // and mesh for a flat floor, against 2 ns an instruction).
    static constexpr size_t kGenerateInstructionsPerNode = 512;
    static constexpr size_t kGenerateInstructionsPerNodeAndMesh = 512;
    static size_t GenerateWork(const GeomObject* object, int widthCells, int heightCells);
    bool Load(const char* fileName, const RegularNet::Admit& admit = nullptr);
    bool Save(const char* fileName) const;
    void AddObstacle(GeomObject* object);

    bool GetHeight(float x, float y, D3DXVECTOR3& output) const;
    Node* FindNodeAt(float x, float y) const;
    bool IsOnSurface(D3DXVECTOR3& position);
    Node* GetNode(int row, int column) const;
    Node* GetRandomNode();
    bool FindPath(Node* start, Node* target, std::vector<Node*>& output, bool thin);
    bool FindPathToSpline(Node* start, Node* target, CSpline& spline, bool thin);
    bool FindPathFromPoint(const D3DXVECTOR3& point, Node* target, std::vector<Node*>& output, bool thin);
    Node* GetRandomNodeInRing(const D3DXVECTOR3& position, float minimum, float maximum);
    void DebugDraw(bool showWaves, bool showCosts);

    bool IsActive() const { return active; }
    RegularNet& GetNet() { return net; }
    const RegularNet& GetNet() const { return net; }
    GeomObject* GetSourceObject() const { return sourceObject; }
    float GetFarX() const { return net.GetFarX(); }
    float GetFarY() const { return net.GetFarY(); }
    float GetLowestHeight() const { return active ? net.GetLowestHeight() : 0.0f; }
    float GetHighestHeight() const { return active ? net.GetHighestHeight() : 0.0f; }

    // The closing steps of a generation or a load: links, node list, costs.
    void Finish();

private:
    void RemoveObstructedNodes();

    GeomObject* sourceObject = nullptr;
    bool active = false;
    std::vector<GeomObject*> obstacles;
    RegularNet net;
};
