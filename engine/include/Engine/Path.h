// A path queried by travelled distance: the position reached after a distance
// and the heading there. Kinds: none, a smooth curve through control points,
// a polyline, a straight segment and an arc; paths over the unit surface turn
// a node path found by the surface search into a curve or polyline. z is up.
#pragma once

#include <Engine/BezierPath.h>
#include <Engine/RegularNet.h>

#include <d3dx9math.h>

#include <vector>

class CUnit;
class CUnitSurface;
class Object;
class UnitManager;

constexpr size_t LuaHeldPathPointBytes = 1024;
// The most points a path may have (a script's custom path, or one over the
// surface): a curve is resampled into three spline segments a point, each
// with its arc-length table, in the one call that first asks a position of
// it (250,000 points: 1.2 s).
constexpr size_t MostPathPoints = 32768;

class CPath {
public:
    struct PathPoint {
        float distance;
        D3DXVECTOR3 point;
    };
    enum Kind { None = 0, Curve = 1, Points = 2, Segment = 3, Round = 4 };

    bool GetPosition(float& distance, D3DXVECTOR3& output);
    float GetLength();
    void GetDirection(D3DXVECTOR3& output) const { output = direction; }
    const D3DXVECTOR3& GetDirection() const { return direction; }
    void Clear();
    bool BuildCustomPath(const std::vector<D3DXVECTOR3>& points);
    bool BuildSegment(const D3DXVECTOR3& start, const D3DXVECTOR3& end);
    bool BuildRoundPath(const D3DXVECTOR3& centre, const D3DXVECTOR3& start, int turn, float sweep);
    bool BuildArcPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
    bool BuildArcPathAroundObjects(const D3DXVECTOR3& start, Object* centre, Object* end);
    bool BuildPathBetweenNodes(RegularNet::Node* start, RegularNet::Node* target);
    bool BuildPathToNode(const D3DXVECTOR3& start, RegularNet::Node* target);
    bool BuildPathToPosition(const D3DXVECTOR3& start, const D3DXVECTOR3& target);
    bool BuildIntermediatePath(float current, CPath* other, float& otherDistance, float extraLength);
    bool FindNearestSample(const D3DXVECTOR3& point, D3DXVECTOR3& position, float& distance);
    bool IsPathBlocked(float lookAhead, CUnit* unit, UnitManager* manager, int samples);
    bool EndsWithin(float lookAhead, int samples);
    void DebugDraw();

    void SetSurface(CUnitSurface* value) { surface = value; }
    CUnitSurface* GetSurface() const { return surface; }
    void SetFollowSurface(bool value) { followSurface = value; }
    bool GetFollowSurface() const { return followSurface; }
    void SetLoop(bool value) { loop = value; }
    bool IsLooping() const { return loop; }
    void SetSmoothNodePath(bool value) { thinNodePaths = value; }
    bool GetSmoothNodePath() const { return thinNodePaths; }
    int GetKind() const { return kind; }
    const std::vector<PathPoint>& GetPoints() const { return points; }
    const std::vector<RegularNet::Node*>& GetNodePath() const { return nodePath; }
    CBezierPath& GetCurve() { return curve; }
    float GetRadius() const { return radius; }
    // The memory the path holds, counted generously (a curve point with its
    // segment and spline samples counts LuaHeldPathPointBytes).
    size_t HeldBytes() const;
    // The most a path over the surface may hold (HeldBytes); a longer one is
    // refused before its points are made, and TakeRefused says so once.
    void SetMostHeldBytes(size_t bytes) { mostHeldBytes = bytes; }
    bool TakeRefused()
    {
        const bool was = refused;
        refused = false;
        return was;
    }

private:
    // Whether the node path just found may be made into this path.
    bool NodePathFits();

    size_t mostHeldBytes = size_t(-1);
    bool refused = false;
    bool SampleNearest(CPath* path, const D3DXVECTOR3& point, D3DXVECTOR3& position, float& distance);
    void FillFromNodes(const D3DXVECTOR3* start, size_t curveFrom, bool curve);

    CUnitSurface* surface = nullptr;
    std::vector<RegularNet::Node*> nodePath;
    CBezierPath curve;
    std::vector<PathPoint> points;
    D3DXVECTOR3 segmentEnd { 0, 0, 0 };
    D3DXVECTOR3 segmentStart { 0, 0, 0 };
    D3DXVECTOR3 position { 0, 0, 0 };
    D3DXVECTOR3 direction { 0, 0, 0 };
    int kind = None;
    D3DXVECTOR3 centre { 0, 0, 0 };
    float radius = 0.0f;
    float startAngle = 0.0f;
    float sweep = 0.0f;
    int turn = 1;
    bool followSurface = true;
    bool loop = false;
    bool thinNodePaths = true;
};
