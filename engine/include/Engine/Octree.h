// Culling of static geometry: a tree of boxes over the ground plane (each
// node split into four quadrants in x and y), culled against the view frustum
// every frame, and the occlusion volumes of the quads named "Occluder".
#pragma once
#include <d3dx9math.h>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Camera;
class COctreeNode;
class GeomObject;
class Object;
class Scene;

// Whether the triangle touches the axis-aligned cube [-0.5, 0.5]^3.
bool TriangleCubeIntersect(const float vertices[9]);
// The same for the box [boxMin, boxMax]: the vertices are mapped into the cube.
bool TriangleBoxIntersect(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXVECTOR3& v0,
    const D3DXVECTOR3& v1, const D3DXVECTOR3& v2);

struct COctreeStaticObject {
    GeomObject* object = nullptr;
    D3DXVECTOR3 maxCorner { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 minCorner { 0.0f, 0.0f, 0.0f };
    void UpdateBoundingPoints();
    // Where the record sits, so that it leaves without a search: its slot in
    // the manager's list and, for each node that holds it, its slot there.
    size_t listIndex = 0;
    std::vector<std::pair<COctreeNode*, size_t>> places;
};

class COctreeNode {
public:
    COctreeNode() = default;
    ~COctreeNode();
    COctreeNode(const COctreeNode&) = delete;
    COctreeNode& operator=(const COctreeNode&) = delete;

    void Build(const std::vector<COctreeStaticObject*>& objects, bool fromParent, int depth);
    // Culls against six planes (a, b, c, d); returns the count of inside tests
    // of this node.
    void Cull(const float planes[6][4]);
    int TestVisibility(const float planes[6][4]);
    void GetChildBox(int quadrant, D3DXVECTOR3& outMax, D3DXVECTOR3& outMin) const;

    int GetChildCount() const { return children.empty() ? 0 : 4; }
    COctreeNode* GetChild(int i) const { return children[size_t(i)]; }
    const std::vector<COctreeStaticObject*>& GetObjects() const { return objects; }
    const D3DXVECTOR3& GetMaxCorner() const { return maxCorner; }
    const D3DXVECTOR3& GetMinCorner() const { return minCorner; }
    void SetMaxCorner(const D3DXVECTOR3& v) { maxCorner = v; }
    void SetMinCorner(const D3DXVECTOR3& v) { minCorner = v; }
    bool IsVisible() const { return visible; }
    bool IsFullyInside() const { return fullyInside; }
    int CountNodes() const;

private:
    // Drops the entry in the given slot: the last entry takes its place.
    void DropAt(size_t index);

    std::vector<COctreeNode*> children;
    std::vector<COctreeStaticObject*> objects;
    D3DXVECTOR3 corners[8];
    D3DXVECTOR3 maxCorner { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 minCorner { 0.0f, 0.0f, 0.0f };
    bool visible = true;
    bool fullyInside = false;
    friend class COctreeManager;
};

class COctreeManager {
public:
    explicit COctreeManager(Scene* scene);
    ~COctreeManager();
    COctreeManager(const COctreeManager&) = delete;
    COctreeManager& operator=(const COctreeManager&) = delete;

    void CollectStaticObjects();
    void Build();
    void Cull(); // against the current frustum planes
    void Cull(const float planes[6][4]);
    void SetEnabled(bool on);
    bool IsEnabled() const { return enabled; }
    void AddExcludedStaticObject(const std::string& name);
    void AddExcludedStaticObject(GeomObject* object) { excluded.push_back(object); }
    // An object leaves the list and the nodes that hold it, at the cost of
    // its own entries; one not listed changes nothing.
    void RemoveStaticObject(GeomObject* object);
    void RemoveStaticObject(Object* object);
    // Entries of the list and the tree looked at or moved by removals so far.
    size_t GetRemovalVisits() const { return removalVisits; }
    int GetCulledCount() const;
    void ClearCulledFlags();
    void SetStaticMeshCulling(bool on);
    void PrintStaticObjects() const;
    void DrawStatistics() const;
    void DrawDebug() const;

    // The static objects in the order of the build, without the gaps that
    // removals leave.
    const std::vector<COctreeStaticObject*>& GetStaticObjects();
    COctreeNode* GetRoot() const { return root; }

private:
    void Clear();
    void CloseGaps();

    Scene* scene;
    // Removals leave null gaps here, closed at the next cull, to keep the
    // order without moving the rest each time.
    std::vector<COctreeStaticObject*> staticObjects;
    size_t gaps = 0;
    std::unordered_map<GeomObject*, COctreeStaticObject*> records;
    std::vector<GeomObject*> excluded;
    COctreeNode* root = nullptr;
    bool enabled = true;
    size_t removalVisits = 0;
};

struct OccluderQuad {
    D3DXVECTOR3 corners[4];
    GeomObject* object = nullptr;
    D3DXPLANE planes[5] {};
};

class OccluderSet {
public:
    // The most occluders a set keeps; more are left out with a log line.
    static constexpr size_t kMaxOccluders = 256;
    void AddOccluder(GeomObject* object);
    // Rebuilds the volumes as seen from the camera against the current
    // frustum planes; the second form takes the planes.
    void Update(Camera* camera);
    void Update(Camera* camera, const float planes[6][4]);
    void Enable() { enabled = true; }
    void Disable();
    bool IsActive() const { return enabled && camera; }
    Camera* GetCamera() const { return camera; }
    const std::vector<OccluderQuad>& GetActiveOccluders() const { return activeOccluders; }
    const std::vector<OccluderQuad>& GetOccluders() const { return occluders; }
    // Whether all eight corners lie behind all five planes of one volume.
    bool Hides(const D3DXVECTOR3 corners[8]) const;

private:
    std::vector<OccluderQuad> occluders;
    std::vector<OccluderQuad> activeOccluders;
    bool enabled = false;
    const float (*frustumPlanes)[4] = nullptr;
    D3DXVECTOR3 eye { 0.0f, 0.0f, 0.0f };
    Camera* camera = nullptr;
};
