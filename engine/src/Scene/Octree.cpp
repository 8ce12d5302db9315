/*
 * Culls static objects against the view frustum through a tree of boxes, and tests boxes against
 * the volumes hidden behind occluder quads. A build collects the objects, computes their world
 * boxes and sorts them into the tree; a cull then sets each object's occluded flag from it. The
 * manager owns the records, nodes only point to them, and each record knows its places, so it can
 * leave without a search. The occluder set works apart from the tree and has to be updated with
 * the viewer before boxes are tested.
 */
#include <Engine/Camera.h>
#include <Engine/DebugInfo.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Mesh.h>
#include <Engine/Octree.h>
#include <Engine/Scene.h>

#include "ScenePackIO.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

// ---------------------------------------------------------------------------
// Triangle against the unit cube centred at the origin: the classic outcode
// test over the six face planes, the twelve edge bevels and the eight corner
// bevels, then the triangle's edges against the faces and the cube's
// diagonals against the triangle.
namespace {

constexpr float Tolerance = 1e-4f;
constexpr long Inside = 0;
constexpr long Outside = 1;

struct Point3 {
    float x, y, z;
};

Point3 Sub(const Point3& a, const Point3& b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}
Point3 Cross(const Point3& a, const Point3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
float Dot(const Point3& a, const Point3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// One bit per face the point lies beyond, and 0 inside the cube; a point exactly on a face counts
// as inside. (0.7, 0, -0.6) gives 0x01 | 0x20 = 0x21.
long FacePlane(const Point3& p)
{
    long outcode = 0;
    if (p.x > 0.5f)
        outcode |= 0x01;
    if (p.x < -0.5f)
        outcode |= 0x02;
    if (p.y > 0.5f)
        outcode |= 0x04;
    if (p.y < -0.5f)
        outcode |= 0x08;
    if (p.z > 0.5f)
        outcode |= 0x10;
    if (p.z < -0.5f)
        outcode |= 0x20;
    return outcode;
}

// One bit per plane that touches an edge of the cube at 45 degrees. (0.6, 0.6, 0) lies beyond x +
// y = 1 and gets 0x001, while the edge at (0.5, 0.5) only touches that plane.
long Bevel2d(const Point3& p)
{
    long outcode = 0;
    if (p.x + p.y > 1.0f)
        outcode |= 0x001;
    if (p.x - p.y > 1.0f)
        outcode |= 0x002;
    if (-p.x + p.y > 1.0f)
        outcode |= 0x004;
    if (-p.x - p.y > 1.0f)
        outcode |= 0x008;
    if (p.x + p.z > 1.0f)
        outcode |= 0x010;
    if (p.x - p.z > 1.0f)
        outcode |= 0x020;
    if (-p.x + p.z > 1.0f)
        outcode |= 0x040;
    if (-p.x - p.z > 1.0f)
        outcode |= 0x080;
    if (p.y + p.z > 1.0f)
        outcode |= 0x100;
    if (p.y - p.z > 1.0f)
        outcode |= 0x200;
    if (-p.y + p.z > 1.0f)
        outcode |= 0x400;
    if (-p.y - p.z > 1.0f)
        outcode |= 0x800;
    return outcode;
}

// These planes touch the cube at its corners: (0.5, 0.5, 0.5) sums to exactly 1.5 and is not
// beyond.
long Bevel3d(const Point3& p)
{
    long outcode = 0;
    if (p.x + p.y + p.z > 1.5f)
        outcode |= 0x01;
    if (p.x + p.y - p.z > 1.5f)
        outcode |= 0x02;
    if (p.x - p.y + p.z > 1.5f)
        outcode |= 0x04;
    if (p.x - p.y - p.z > 1.5f)
        outcode |= 0x08;
    if (-p.x + p.y + p.z > 1.5f)
        outcode |= 0x10;
    if (-p.x + p.y - p.z > 1.5f)
        outcode |= 0x20;
    if (-p.x - p.y + p.z > 1.5f)
        outcode |= 0x40;
    if (-p.x - p.y - p.z > 1.5f)
        outcode |= 0x80;
    return outcode;
}

// The mask leaves out the face on which the point was computed to lie, since rounding could put it
// a hair beyond that one.
long CheckPoint(const Point3& p1, const Point3& p2, float alpha, long mask)
{
    Point3 p { p1.x + alpha * (p2.x - p1.x), p1.y + alpha * (p2.y - p1.y), p1.z + alpha * (p2.z - p1.z) };
    return FacePlane(p) & mask;
}

// Finds where the segment crosses each face plane named in outcodeDiff and asks whether that point
// lies within the other faces. The ends must share no bit: then a set bit means that one end is
// beyond the face and the other is not, so the divisor is not zero. From x = 0 to x = 2, the face
// at 0.5 is met at alpha 0.25.
long CheckLine(const Point3& p1, const Point3& p2, long outcodeDiff)
{
    if ((0x01 & outcodeDiff) && CheckPoint(p1, p2, (0.5f - p1.x) / (p2.x - p1.x), 0x3e) == Inside)
        return Inside;
    if ((0x02 & outcodeDiff) && CheckPoint(p1, p2, (-0.5f - p1.x) / (p2.x - p1.x), 0x3d) == Inside)
        return Inside;
    if ((0x04 & outcodeDiff) && CheckPoint(p1, p2, (0.5f - p1.y) / (p2.y - p1.y), 0x3b) == Inside)
        return Inside;
    if ((0x08 & outcodeDiff) && CheckPoint(p1, p2, (-0.5f - p1.y) / (p2.y - p1.y), 0x37) == Inside)
        return Inside;
    if ((0x10 & outcodeDiff) && CheckPoint(p1, p2, (0.5f - p1.z) / (p2.z - p1.z), 0x2f) == Inside)
        return Inside;
    if ((0x20 & outcodeDiff) && CheckPoint(p1, p2, (-0.5f - p1.z) / (p2.z - p1.z), 0x1f) == Inside)
        return Inside;
    return Outside;
}

// Two bits per axis, one for each sign. A component within the tolerance of zero sets both.
long Sign3(const Point3& a)
{
    return ((a.x < Tolerance) ? 4 : 0) | ((a.x > -Tolerance) ? 32 : 0) | ((a.y < Tolerance) ? 2 : 0)
        | ((a.y > -Tolerance) ? 16 : 0) | ((a.z < Tolerance) ? 1 : 0) | ((a.z > -Tolerance) ? 8 : 0);
}

long PointTriangleIntersection(const Point3& p, const Point3* t)
{
    if (p.x > std::max({ t[0].x, t[1].x, t[2].x }) || p.y > std::max({ t[0].y, t[1].y, t[2].y })
        || p.z > std::max({ t[0].z, t[1].z, t[2].z }))
        return Outside;
    if (p.x < std::min({ t[0].x, t[1].x, t[2].x }) || p.y < std::min({ t[0].y, t[1].y, t[2].y })
        || p.z < std::min({ t[0].z, t[1].z, t[2].z }))
        return Outside;
    long sign12 = Sign3(Cross(Sub(t[0], t[1]), Sub(t[0], p)));
    long sign23 = Sign3(Cross(Sub(t[1], t[2]), Sub(t[1], p)));
    long sign31 = Sign3(Cross(Sub(t[2], t[0]), Sub(t[2], p)));
    return (sign12 & sign23 & sign31) == 0 ? Outside : Inside;
}

} // namespace

// Expects coordinates in which the cube spans -0.5 to 0.5 on each axis. Cheap answers come first:
// a vertex inside accepts, and three vertices beyond one same plane reject. Edges and the cube's
// diagonals follow; the diagonals are there for a triangle that cuts the cube without a vertex or
// edge touching it.
bool TriangleCubeIntersect(const float v[9])
{
    const Point3 t[3] = { { v[0], v[1], v[2] }, { v[3], v[4], v[5] }, { v[6], v[7], v[8] } };
    long v1 = FacePlane(t[0]), v2 = FacePlane(t[1]), v3 = FacePlane(t[2]);
    if (v1 == Inside || v2 == Inside || v3 == Inside)
        return true;
    if ((v1 & v2 & v3) != 0)
        return false;
    // Faces keep bits 0 to 5, edge bevels start at bit 8 and corner bevels at bit 24, so one AND
    // tests all planes gathered so far.
    v1 |= Bevel2d(t[0]) << 8;
    v2 |= Bevel2d(t[1]) << 8;
    v3 |= Bevel2d(t[2]) << 8;
    if ((v1 & v2 & v3) != 0)
        return false;
    v1 |= Bevel3d(t[0]) << 24;
    v2 |= Bevel3d(t[1]) << 24;
    v3 |= Bevel3d(t[2]) << 24;
    if ((v1 & v2 & v3) != 0)
        return false;
    // An edge whose ends share a bit lies wholly beyond that plane and cannot meet the cube.
    if ((v1 & v2) == 0 && CheckLine(t[0], t[1], v1 | v2) == Inside)
        return true;
    if ((v1 & v3) == 0 && CheckLine(t[0], t[2], v1 | v3) == Inside)
        return true;
    if ((v2 & v3) == 0 && CheckLine(t[1], t[2], v2 | v3) == Inside)
        return true;
    // The four diagonals of the cube against the triangle's plane.
    Point3 norm = Cross(Sub(t[0], t[1]), Sub(t[1], t[2]));
    float d = Dot(norm, t[0]);
    const float signs[4][3] = { { 1, 1, 1 }, { 1, 1, -1 }, { 1, -1, 1 }, { 1, -1, -1 } };
    for (const auto& s : signs) {
        float denom = s[0] * norm.x + s[1] * norm.y + s[2] * norm.z;
        if (std::fabs(denom) > Tolerance) {
            float h = d / denom;
            Point3 hit { s[0] * h, s[1] * h, s[2] * h };
            // The three coordinates all have the magnitude of h, so checking x is enough. The
            // plane x + y + z = 0.6 meets the first diagonal at h = 0.6 / 3 = 0.2.
            if (std::fabs(hit.x) <= 0.5f && PointTriangleIntersection(hit, t) == Inside)
                return true;
        }
    }
    return false;
}

// Maps the box onto the unit cube and the triangle with it. For a box from 2 to 6 on x, centre and
// size are both 4, so a vertex at x = 6 becomes 0.5, right on the face. The size is a divisor, so
// the box needs some extent on each axis.
bool TriangleBoxIntersect(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXVECTOR3& v0,
    const D3DXVECTOR3& v1, const D3DXVECTOR3& v2)
{
    D3DXVECTOR3 centre = (boxMin + boxMax) * 0.5f;
    D3DXVECTOR3 size = boxMax - boxMin;
    const D3DXVECTOR3* in[3] = { &v0, &v1, &v2 };
    float v[9];
    for (int i = 0; i < 3; ++i) {
        v[3 * i] = (in[i]->x - centre.x) / size.x;
        v[3 * i + 1] = (in[i]->y - centre.y) / size.y;
        v[3 * i + 2] = (in[i]->z - centre.z) / size.z;
    }
    return TriangleCubeIntersect(v);
}

// ---------------------------------------------------------------------------

void COctreeStaticObject::UpdateBoundingPoints()
{
    if (object->GetMeshCount() == 0) {
        LogMessage(&g_Log,
            "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
            object->GetName().c_str());
        maxCorner = minCorner = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
        return;
    }
    // Starts inverted so that the first mesh sets both corners. If no mesh has vertices the box
    // stays inverted; it then widens no other box and passes the containment test of the child
    // nodes.
    maxCorner = D3DXVECTOR3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    minCorner = D3DXVECTOR3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    const D3DXMATRIX& world = object->GetWorldMatrix();
    for (size_t m = 0; m < object->GetMeshCount(); ++m) {
        Mesh* mesh = object->GetMesh(m);
        if (!mesh || mesh->GetVertexCount32() == 0)
            continue;
        D3DXVECTOR3 lo = mesh->GetBoundingBoxMin(world), hi = mesh->GetBoundingBoxMax(world);
        D3DXVec3Minimize(&minCorner, &minCorner, &lo);
        D3DXVec3Maximize(&maxCorner, &maxCorner, &hi);
    }
}

// Deletes the subtree but not the records in objects, which belong to the manager.
COctreeNode::~COctreeNode()
{
    for (COctreeNode* child : children)
        delete child;
}

int COctreeNode::CountNodes() const
{
    int n = 1;
    for (const COctreeNode* child : children)
        n += child->CountNodes();
    return n;
}

// Halves the box in x and y and keeps the whole z range. For a parent from 0 to 8 on both axes,
// quadrant 0 spans x 0 to 4 and y 4 to 8.
void COctreeNode::GetChildBox(int quadrant, D3DXVECTOR3& outMax, D3DXVECTOR3& outMin) const
{
    float hx = (maxCorner.x - minCorner.x) * 0.5f;
    float hy = (maxCorner.y - minCorner.y) * 0.5f;
    outMax = maxCorner;
    outMin = minCorner;
    switch (quadrant) {
    case 0:
        outMax.x -= hx;
        outMin.y += hy;
        break;
    case 1:
        outMin.x += hx;
        outMin.y += hy;
        break;
    case 2:
        outMax.x -= hx;
        outMax.y -= hy;
        break;
    default:
        outMin.x += hx;
        outMax.y -= hy;
        break;
    }
}

// The root takes the whole list and grows its box round it. A child has its box set beforehand and
// keeps the objects that fit in it entirely, so an object across a split stays in the ancestors
// alone. Objects are not moved down but listed again at each level they fit.
void COctreeNode::Build(const std::vector<COctreeStaticObject*>& given, bool fromParent, int depth)
{
    if (fromParent) {
        for (COctreeStaticObject* o : given)
            if (maxCorner.x >= o->maxCorner.x && maxCorner.y >= o->maxCorner.y && maxCorner.z >= o->maxCorner.z
                && o->minCorner.x >= minCorner.x && o->minCorner.y >= minCorner.y && o->minCorner.z >= minCorner.z)
                objects.push_back(o);
    } else {
        objects = given;
        maxCorner = D3DXVECTOR3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
        minCorner = D3DXVECTOR3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
        for (COctreeStaticObject* o : objects) {
            D3DXVec3Maximize(&maxCorner, &maxCorner, &o->maxCorner);
            D3DXVec3Minimize(&minCorner, &minCorner, &o->minCorner);
        }
    }
    // Each record notes its index in this node, by which it can later be dropped; DropAt keeps
    // these numbers current.
    for (size_t i = 0; i < objects.size(); ++i)
        objects[i]->places.emplace_back(this, i);
    for (int i = 0; i < 8; ++i)
        corners[i] = D3DXVECTOR3((i & 1) ? maxCorner.x : minCorner.x, (i & 2) ? maxCorner.y : minCorner.y,
            (i & 4) ? maxCorner.z : minCorner.z);
    if (depth <= 0)
        return;
    // Children are made even when nothing fits them, so a node has four children or none, and
    // DrawEmptyLeaves counts on that. Depth 3 at the root gives 1 + 4 + 16 + 64 = 85 nodes.
    for (int q = 0; q < 4; ++q) {
        auto* child = new COctreeNode();
        GetChildBox(q, child->maxCorner, child->minCorner);
        children.push_back(child);
        child->Build(objects, true, depth - 1);
    }
}

// Counts box corners on the positive side of the planes. If one plane has none, the box is out of
// view; 8 corners inside all 6 planes make 48, fully in view. A corner exactly on a plane does not
// count as inside.
int COctreeNode::TestVisibility(const float planes[6][4])
{
    visible = true;
    fullyInside = false;
    int insideCount = 0;
    for (int p = 0; p < 6; ++p) {
        int inside = 0;
        for (const D3DXVECTOR3& c : corners)
            if (planes[p][0] * c.x + planes[p][1] * c.y + planes[p][2] * c.z + planes[p][3] > 0.0f)
                ++inside;
        insideCount += inside;
        if (inside == 0) {
            visible = false;
            break;
        }
    }
    fullyInside = insideCount == 48;
    return insideCount;
}

// A node wholly in or out of view settles the flag for its whole list, and one cut by the frustum
// leaves that to its children. Objects that fit no child, and those in a cut leaf, keep the flag
// the manager cleared beforehand. An empty list ends the descent, since children hold nothing
// their parent lacks.
void COctreeNode::Cull(const float planes[6][4])
{
    if (objects.empty())
        return;
    TestVisibility(planes);
    if (visible && !fullyInside) {
        for (COctreeNode* child : children)
            child->Cull(planes);
    } else {
        for (COctreeStaticObject* o : objects)
            o->object->SetOccluded(!fullyInside);
    }
}

void COctreeNode::DropAt(size_t index)
{
    // The order within a node does not matter: all its entries get the same
    // verdict.
    COctreeStaticObject* moved = objects.back();
    objects.pop_back();
    // The dropped object was the last, so nothing moved. Its own places stay untouched, which
    // matters because RemoveStaticObject is looping over them.
    if (index == objects.size())
        return;
    objects[index] = moved;
    for (auto& [node, slot] : moved->places)
        if (node == this) {
            slot = index;
            break;
        }
}

COctreeManager::COctreeManager(Scene* owningScene)
    : scene(owningScene)
{
}

COctreeManager::~COctreeManager()
{
    Clear();
}

// Gaps in the list are null, which delete accepts. The exclusions are kept, because Build calls
// this first and needs them afterwards.
void COctreeManager::Clear()
{
    delete root;
    root = nullptr;
    for (COctreeStaticObject* o : staticObjects)
        delete o;
    staticObjects.clear();
    gaps = 0;
    records.clear();
}

// Bones are gathered in the loop but made dynamic only after it: a bone met later among the
// scene's objects would otherwise be marked static and listed after all. An object with bones in
// its meshes is left out, even if the bones' names find no object.
void COctreeManager::CollectStaticObjects()
{
    // The bones' objects in the order met, each once: meshes of many bones
    // over many objects asked the list for each bone.
    std::vector<GeomObject*> boneObjects;
    std::unordered_set<GeomObject*> boneObjectsMet;
    for (const auto& [name, object] : scene->GetObjects()) {
        if (object->GetType() != OBJECT_TYPE_GEOMETRY)
            continue;
        auto* geometry = static_cast<GeomObject*>(object);
        geometry->SetOctreeEntry(this);
        if (geometry->GetMeshCount() == 0 || geometry->IsBillboard())
            continue;
        bool hasBones = false;
        for (size_t m = 0; m < geometry->GetMeshCount(); ++m) {
            Mesh* mesh = geometry->GetMesh(m);
            if (!mesh)
                continue;
            for (size_t b = 0; b < mesh->GetBoneCount(); ++b) {
                hasBones = true;
                GeomObject* bone = scene->FindGeomObject(mesh->GetBone(b).name);
                if (bone && boneObjectsMet.insert(bone).second)
                    boneObjects.push_back(bone);
            }
        }
        if (hasBones || std::find(excluded.begin(), excluded.end(), geometry) != excluded.end())
            continue;
        geometry->SetStatic(true);
        auto* record = new COctreeStaticObject();
        record->object = geometry;
        record->listIndex = staticObjects.size();
        staticObjects.push_back(record);
        records.emplace(geometry, record);
    }
    // Whatever is made dynamic here (every bone, whole subtrees without
    // meshes) leaves the list.
    for (GeomObject* bone : boneObjects)
        bone->MakeDynamic();
    if (Object* sceneRoot = scene->GetRoot())
        for (Object* child : sceneRoot->GetChildren())
            if (!child->IsStatic())
                child->MakeDynamic();
    // Build goes through the list next without testing for null, so no gap may remain.
    CloseGaps();
}

void COctreeManager::Build()
{
    // A second build starts from scratch instead of duplicating records.
    Clear();
    CollectStaticObjects();
    // Nodes sort objects by these boxes, so they must be ready before the tree is built.
    for (COctreeStaticObject* o : staticObjects)
        o->UpdateBoundingPoints();
    root = new COctreeNode();
    root->Build(staticObjects, false, 3);
}

void COctreeManager::Cull()
{
    Cull(Camera::GetCurrentFrustumPlanes());
}

void COctreeManager::Cull(const float planes[6][4])
{
    // The frame walks the list anyway: the gaps left since the last frame
    // close here.
    CloseGaps();
    if (staticObjects.empty() || !enabled || !root)
        return;
    // The tree sets flags just for nodes wholly in or out of view, so the rest must start the
    // frame as not culled.
    ClearCulledFlags();
    root->Cull(planes);
}

// While off, Cull returns before touching any flag, so those of the last frame would keep objects
// hidden if they stayed.
void COctreeManager::SetEnabled(bool on)
{
    enabled = on;
    if (!on)
        ClearCulledFlags();
}

// Takes effect at the next Build, which reads the exclusions while collecting; an object already
// listed stays listed.
void COctreeManager::AddExcludedStaticObject(const std::string& name)
{
    GeomObject* object = scene ? scene->FindGeomObject(name) : nullptr;
    if (!object) {
        LogMessage(
            &g_Log, "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n", name.c_str());
        return;
    }
    excluded.push_back(object);
}

// Leaves the nodes by stored slot and the list by stored index. The list entry becomes null
// instead of being erased, so that the listIndex of the other records stays right until CloseGaps
// renumbers them.
void COctreeManager::RemoveStaticObject(GeomObject* object)
{
    // Each object leaves by its own call (a script may start thousands of
    // animations in one resume): a search of the list and every node per
    // call took 9 s for 32,000 objects.
    auto it = records.find(object);
    if (it == records.end())
        return;
    COctreeStaticObject* record = it->second;
    records.erase(it);
    for (const auto& [node, slot] : record->places)
        node->DropAt(slot);
    staticObjects[record->listIndex] = nullptr;
    ++gaps;
    removalVisits += 1 + record->places.size();
    // No later cull reaches this object, so a flag left set here would not be cleared by one.
    record->object->SetOccluded(false);
    delete record;
}

// Compacts in place, keeping the order: a, null, b, null, c becomes a, b, c with indexes 0, 1 and
// 2. The write position never passes the read position, so no unread entry is overwritten.
void COctreeManager::CloseGaps()
{
    if (gaps == 0)
        return;
    removalVisits += staticObjects.size();
    size_t kept = 0;
    for (COctreeStaticObject* o : staticObjects)
        if (o) {
            o->listIndex = kept;
            staticObjects[kept++] = o;
        }
    staticObjects.resize(kept);
    gaps = 0;
}

// The reference is to the live list: a removal made while the caller holds it puts a null back in.
const std::vector<COctreeStaticObject*>& COctreeManager::GetStaticObjects()
{
    CloseGaps();
    return staticObjects;
}

void COctreeManager::RemoveStaticObject(Object* object)
{
    if (object && object->GetType() == OBJECT_TYPE_GEOMETRY)
        RemoveStaticObject(static_cast<GeomObject*>(object));
}

int COctreeManager::GetCulledCount() const
{
    int n = 0;
    for (const COctreeStaticObject* o : staticObjects)
        n += o && o->object->IsOccluded() ? 1 : 0;
    return n;
}

void COctreeManager::ClearCulledFlags()
{
    for (COctreeStaticObject* o : staticObjects)
        if (o)
            o->object->SetOccluded(false);
}

// Reaches the objects listed at the time of the call, so it has to come after a Build to have an
// effect.
void COctreeManager::SetStaticMeshCulling(bool on)
{
    for (COctreeStaticObject* o : staticObjects) {
        if (!o)
            continue;
        for (size_t m = 0; m < o->object->GetMeshCount(); ++m)
            if (Mesh* mesh = o->object->GetMesh(m))
                mesh->SetCullingEnabled(on);
    }
}

void COctreeManager::PrintStaticObjects() const
{
    LogMessage(&g_Log, "==================================================\n");
    LogMessage(&g_Log, "= Scene static objects (%d)\n", int(staticObjects.size() - gaps));
    int n = 0;
    for (const COctreeStaticObject* o : staticObjects)
        if (o)
            LogMessage(&g_Log, "(% 4i) Static object: \"%s\"\n", ++n, o->object->GetName().c_str());
    LogMessage(&g_Log, "==================================================\n");
}

void COctreeManager::DrawStatistics() const
{
    CDebugInfo* debug = CDebugInfo::GetInstance();
    std::string total = FormatString("Total object count: %zu", staticObjects.size() - gaps);
    std::string culled = FormatString("Cctree occluded count: %d", GetCulledCount());
    debug->AddText(200, 100, total.c_str(), 1, 1, 1, 1, 1.0f, false);
    debug->AddText(200, 120, culled.c_str(), 1, 1, 1, 1, 1.0f, false);
}

namespace {

void DrawDebugBox(CDebugInfo* debug, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, float r, float g, float b)
{
    D3DXVECTOR3 c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = D3DXVECTOR3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    // The two corners of a pair differ in one bit of their index, so each edge runs along one
    // axis: 0 to 1 along x, 2 to 6 along z.
    static const int edges[12][2] = { { 0, 1 }, { 2, 3 }, { 4, 5 }, { 6, 7 }, { 0, 2 }, { 1, 3 }, { 4, 6 }, { 5, 7 },
        { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 } };
    for (const auto& e : edges)
        debug->AddLine(c[e[0]], c[e[1]], r, g, b, 1.0f);
}

void DrawEmptyLeaves(CDebugInfo* debug, const COctreeNode* node)
{
    if (node->GetChildCount() == 0) {
        if (node->GetObjects().empty())
            DrawDebugBox(debug, node->GetMinCorner(), node->GetMaxCorner(), 1, 0, 0);
        return;
    }
    for (int i = 0; i < 4; ++i)
        DrawEmptyLeaves(debug, node->GetChild(i));
}

} // namespace

void COctreeManager::DrawDebug() const
{
    DrawStatistics();
    CDebugInfo* debug = CDebugInfo::GetInstance();
    if (root)
        DrawEmptyLeaves(debug, root);
    for (const COctreeStaticObject* o : staticObjects)
        if (o)
            DrawDebugBox(debug, o->minCorner, o->maxCorner, 1, 1, 1);
}

// ---------------------------------------------------------------------------

namespace {

// Every mesh drawn is tested against every volume of the frame, at up to
// forty plane tests each: 32,000 meshes against 256 volumes in view took
// 0.35 s a frame where the same scene draws in 0.08 s. The occluders in view
// past this many, in their order, give no volume that frame; what they would
// hide is drawn.
constexpr size_t kMaxActiveOccluders = 32;

} // namespace

// The first mesh alone gives the quad. Its box is taken under the identity matrix, so the corners
// stay in the object's own space and Update can place them by the current world matrix. Adding an
// occluder also switches the set on, even after Disable.
void OccluderSet::AddOccluder(GeomObject* object)
{
    if (!object || object->GetMeshCount() == 0 || !object->GetMesh(0))
        return;
    // Every mesh drawn is tested against every occluder in view.
    if (occluders.size() >= kMaxOccluders) {
        LogMessage(&g_Log, "ERROR: object \"%s\" hides nothing: a scene has at most %zu occluders\n",
            ShownObjectName(object->GetName()).c_str(), kMaxOccluders);
        return;
    }
    // Tested for equality so that the message comes with the 33rd occluder and is not repeated for
    // those after it.
    if (occluders.size() == kMaxActiveOccluders)
        LogMessage(&g_Log,
            "ERROR: object \"%s\" and the occluders after it hide nothing while %zu occluders before them are in "
            "view\n",
            ShownObjectName(object->GetName()).c_str(), kMaxActiveOccluders);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 hi = object->GetMesh(0)->GetBoundingBoxMax(identity);
    D3DXVECTOR3 lo = object->GetMesh(0)->GetBoundingBoxMin(identity);
    OccluderQuad quad;
    quad.corners[0] = D3DXVECTOR3(lo.x, lo.y, lo.z);
    quad.corners[1] = D3DXVECTOR3(lo.x, hi.y, hi.z);
    quad.corners[2] = D3DXVECTOR3(hi.x, hi.y, hi.z);
    quad.corners[3] = D3DXVECTOR3(hi.x, lo.y, hi.z);
    quad.object = object;
    occluders.push_back(quad);
    enabled = true;
}

void OccluderSet::Disable()
{
    enabled = false;
    // Stale volumes would keep hiding meshes while the set is off.
    activeOccluders.clear();
}

void OccluderSet::Update(Camera* viewer)
{
    Update(viewer, Camera::GetCurrentFrustumPlanes());
}

// Turns each occluder in view into five planes: the quad's own, and one through the eye and each
// of its four edges. Hides reads nothing but these, so this must run again whenever the viewer or
// an occluder has moved.
void OccluderSet::Update(Camera* viewer, const float planes[6][4])
{
    if (!enabled)
        return;
    activeOccluders.clear();
    camera = viewer;
    frustumPlanes = planes;
    if (!viewer)
        return; // no eye: no volumes this frame
    const float* position = viewer->GetPosition();
    eye = D3DXVECTOR3(position[0], position[1], position[2]);
    for (const OccluderQuad& quad : occluders) {
        // Occluders out of view are skipped below without being stored, so they use up none of the
        // limit.
        if (activeOccluders.size() >= kMaxActiveOccluders)
            break;
        OccluderQuad active;
        active.object = quad.object;
        const D3DXMATRIX& world = quad.object->GetWorldMatrix();
        for (int i = 0; i < 4; ++i)
            D3DXVec3TransformCoord(&active.corners[i], &quad.corners[i], &world);
        bool outOfView = false;
        // Out of view means that one single plane has all four corners on its non-positive side.
        for (int p = 0; p < 6 && !outOfView; ++p) {
            bool allOutside = true;
            for (const D3DXVECTOR3& c : active.corners)
                if (planes[p][0] * c.x + planes[p][1] * c.y + planes[p][2] * c.z + planes[p][3] > 0.0f)
                    allOutside = false;
            outOfView = allOutside;
        }
        if (outOfView)
            continue;
        const D3DXVECTOR3* W = active.corners;
        D3DXPLANE q;
        D3DXPlaneFromPoints(&q, &W[0], &W[3], &W[1]);
        // The eye may be on either side of the quad, and the point order is chosen so that the
        // normals point out of the hidden volume. For a quad from (0, 0, 0) to (1, 1, 0) and the
        // eye at (0.5, 0.5, 1), planes[0] faces the eye along z, and planes[1], through the edge x
        // = 0, faces along (-1, 0, 0.5), away from the quad.
        if (q.a * eye.x + q.b * eye.y + q.c * eye.z + q.d > 0.0f) {
            D3DXPlaneFromPoints(&active.planes[0], &W[0], &W[3], &W[1]);
            D3DXPlaneFromPoints(&active.planes[1], &eye, &W[1], &W[0]);
            D3DXPlaneFromPoints(&active.planes[2], &eye, &W[3], &W[2]);
            D3DXPlaneFromPoints(&active.planes[3], &eye, &W[2], &W[1]);
            D3DXPlaneFromPoints(&active.planes[4], &eye, &W[0], &W[3]);
        } else {
            D3DXPlaneFromPoints(&active.planes[0], &W[0], &W[1], &W[3]);
            D3DXPlaneFromPoints(&active.planes[1], &eye, &W[2], &W[3]);
            D3DXPlaneFromPoints(&active.planes[2], &eye, &W[0], &W[1]);
            D3DXPlaneFromPoints(&active.planes[3], &eye, &W[1], &W[2]);
            D3DXPlaneFromPoints(&active.planes[4], &eye, &W[3], &W[0]);
        }
        activeOccluders.push_back(active);
    }
}

// Signed distance of a point from a plane (a, b, c, d).
static float PlaneDistance(const D3DXPLANE& plane, const D3DXVECTOR3& point)
{
    return plane.a * point.x + plane.b * point.y + plane.c * point.z + plane.d;
}

// All eight corners must be on the inner side of all five planes of one occluder, a corner on a
// plane included. The volume is convex, so the corners answer for the whole box. Two occluders
// that cover half of it each do not hide it together, and with no active occluder nothing is
// hidden.
bool OccluderSet::Hides(const D3DXVECTOR3 corners[8]) const
{
    for (const OccluderQuad& quad : activeOccluders) {
        bool hidden = true;
        for (int p = 0; p < 5 && hidden; ++p)
            for (int i = 0; i < 8 && hidden; ++i)
                if (PlaneDistance(quad.planes[p], corners[i]) > 0.0f)
                    hidden = false;
        if (hidden)
            return true;
    }
    return false;
}
