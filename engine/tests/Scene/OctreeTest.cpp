#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Octree.h>
#include <Engine/Scene.h>

#include <cstdio>
#include <set>

namespace {

using namespace scene_test;

struct TriangleCase {
    const char* name;
    float v[9];
    bool touches;
};

class TriangleCube : public testing::TestWithParam<TriangleCase> { };

TEST_P(TriangleCube, Intersects)
{
    const TriangleCase& c = GetParam();
    EXPECT_EQ(TriangleCubeIntersect(c.v), c.touches);
    // The box wrapper maps a box onto the cube: a box of size 4 at (10, 0, 0).
    D3DXVECTOR3 lo(8, -2, -2), hi(12, 2, 2);
    D3DXVECTOR3 p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = D3DXVECTOR3(10 + 4 * c.v[3 * i], 4 * c.v[3 * i + 1], 4 * c.v[3 * i + 2]);
    EXPECT_EQ(TriangleBoxIntersect(lo, hi, p[0], p[1], p[2]), c.touches);
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangleCube,
    testing::Values(TriangleCase { "WhollyInside", { -0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0, 0.1f, 0 }, true },
        TriangleCase { "OneVertexInside", { 0, 0, 0, 5, 0, 0, 0, 5, 0 }, true },
        TriangleCase { "FarAwayOnOneSide", { 2, 0, 0, 3, 0, 0, 2, 1, 0 }, false },
        // All vertices outside, the triangle's interior cuts the cube.
        TriangleCase { "SpansTheCube", { -5, -5, 0, 5, -5, 0, 0, 5, 0 }, true },
        // An edge passes through the cube, the vertices outside on opposite faces.
        TriangleCase { "EdgeThroughTheCube", { -2, 0, 0, 2, 0, 0, 0, 3, 3 }, true },
        // Beyond an edge bevel: near the edge x = y = 0.5 but outside.
        TriangleCase { "OutsideAnEdgeBevel", { 0.9f, 0.3f, -0.2f, 0.3f, 0.9f, -0.2f, 0.9f, 0.9f, 0.2f }, false },
        // Beyond a corner bevel.
        TriangleCase { "OutsideACornerBevel", { 1.2f, 0.4f, 0.4f, 0.4f, 1.2f, 0.4f, 0.4f, 0.4f, 1.2f }, false },
        // A large triangle whose plane passes the cube beside it.
        TriangleCase { "PlaneMissesTheCube", { -5, -5, 2, 5, -5, 2, 0, 5, 2 }, false }),
    [](const testing::TestParamInfo<TriangleCase>& info) { return std::string(info.param.name); });

// Six planes that keep the box [lo, hi] inside (a x + b y + c z + d > 0).
struct Region {
    float planes[6][4];
    Region(D3DXVECTOR3 lo, D3DXVECTOR3 hi)
        : planes { { 1, 0, 0, -lo.x }, { -1, 0, 0, hi.x }, { 0, 1, 0, -lo.y }, { 0, -1, 0, hi.y }, { 0, 0, 1, -lo.z },
            { 0, 0, -1, hi.z } }
    {
    }
};

class OctreeTest : public SceneTest {
protected:
    void LoadScene(const ScenePack::Scene& pack)
    {
        storage.files["octree.SSS"] = Serialize(pack);
        scene = std::make_unique<Scene>(device);
        scene->Load("octree.SSS", nullptr);
    }
    static ScenePack::Scene Field()
    {
        ScenePack::Scene pack;
        AddGeomObject(&pack, "NorthEast", "", 100, 100, 0, 5, "Missing");
        AddGeomObject(&pack, "NorthWest", "", -100, 100, 0, 5, "Missing");
        AddGeomObject(&pack, "SouthEast", "", 100, -100, 0, 5, "Missing");
        AddGeomObject(&pack, "SouthWest", "", -100, -100, 0, 5, "Missing");
        AddGeomObject(&pack, "Middle", "", 0, 0, 0, 5, "Missing"); // straddles both centre lines
        AddGeomObject(&pack, "Chimney", "NorthEast", 0, 0, 6, 1, "Missing");
        return pack;
    }
    std::set<std::string> Culled(COctreeManager& octree)
    {
        std::set<std::string> names;
        for (COctreeStaticObject* o : octree.GetStaticObjects())
            if (o->object->IsOccluded())
                names.insert(o->object->GetName());
        return names;
    }
    std::unique_ptr<Scene> scene;
};

TEST_F(OctreeTest, BuildsAQuadtreeOfDepthThree)
{
    LoadScene(Field());
    COctreeManager octree(scene.get());
    octree.Build();
    EXPECT_EQ(octree.GetStaticObjects().size(), 6u);
    EXPECT_EQ(octree.GetRoot()->CountNodes(), 85);
    // The middle object straddles every quadrant border: it stays in the root.
    for (int q = 0; q < 4; ++q)
        for (COctreeStaticObject* o : octree.GetRoot()->GetChild(q)->GetObjects())
            EXPECT_NE(o->object->GetName(), "Middle");
    // A second build starts afresh.
    octree.Build();
    EXPECT_EQ(octree.GetStaticObjects().size(), 6u);
    EXPECT_EQ(octree.GetRoot()->GetObjects().size(), 6u);
}

struct CullCase {
    const char* name;
    D3DXVECTOR3 lo, hi;
    std::set<std::string> culled;
};

class OctreeCull : public OctreeTest, public testing::WithParamInterface<CullCase> { };

TEST_P(OctreeCull, MarksTheObjectsOutsideTheView)
{
    const CullCase& c = GetParam();
    LoadScene(Field());
    COctreeManager octree(scene.get());
    octree.Build();
    Region region(c.lo, c.hi);
    octree.Cull(region.planes);
    EXPECT_EQ(Culled(octree), c.culled);
    EXPECT_EQ(octree.GetCulledCount(), int(c.culled.size()));
    octree.SetEnabled(false);
    EXPECT_EQ(octree.GetCulledCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OctreeCull,
    testing::Values(CullCase { "AllInside", { -1000, -1000, -1000 }, { 1000, 1000, 1000 }, {} },
        CullCase { "EastHalf", { 50, -1000, -1000 }, { 1000, 1000, 1000 }, { "NorthWest", "SouthWest" } },
        CullCase {
            "NorthEastCorner", { 50, 50, -1000 }, { 1000, 1000, 1000 }, { "NorthWest", "SouthWest", "SouthEast" } },
        CullCase { "NothingInView", { 5000, 5000, 5000 }, { 6000, 6000, 6000 },
            { "NorthEast", "NorthWest", "SouthEast", "SouthWest", "Middle", "Chimney" } }),
    [](const testing::TestParamInfo<CullCase>& info) { return std::string(info.param.name); });

TEST_F(OctreeTest, RootFullyInsideVisitsNoChild)
{
    LoadScene(Field());
    COctreeManager octree(scene.get());
    octree.Build();
    Region region({ -1000, -1000, -1000 }, { 1000, 1000, 1000 });
    EXPECT_EQ(octree.GetRoot()->TestVisibility(region.planes), 48);
    EXPECT_TRUE(octree.GetRoot()->IsFullyInside());
    // A corner exactly on a plane is not inside.
    Region touching({ -105, -1000, -1000 }, { 1000, 1000, 1000 });
    EXPECT_EQ(octree.GetRoot()->TestVisibility(touching.planes), 44);
}

TEST_F(OctreeTest, MovingObjectsLeaveTheTree)
{
    LoadScene(Field());
    COctreeManager octree(scene.get());
    octree.Build();
    GeomObject* ne = scene->FindGeomObject("NorthEast");
    Region west({ -1000, -1000, -1000 }, { -50, 1000, 1000 });
    octree.Cull(west.planes);
    EXPECT_TRUE(ne->IsOccluded());
    ne->MakeDynamic(); // takes its child along
    EXPECT_FALSE(ne->IsOccluded());
    EXPECT_EQ(octree.GetStaticObjects().size(), 4u);
    octree.Cull(west.planes);
    // The middle object straddles the root's quadrants and stays drawn.
    EXPECT_EQ(Culled(octree), (std::set<std::string> { "SouthEast" }));
}

TEST_F(OctreeTest, ExclusionsAndBonesStayDynamic)
{
    ScenePack::Scene pack = Field();
    LoadScene(pack);
    COctreeManager octree(scene.get());
    LogCapture log;
    octree.AddExcludedStaticObject("Nobody");
    EXPECT_TRUE(log.Contains("Error at function COctreeManager::AddExcludedStaticObject no object with name Nobody\n"));
    octree.AddExcludedStaticObject("SouthWest");
    octree.Build();
    EXPECT_FALSE(scene->FindGeomObject("SouthWest")->IsStatic());
    EXPECT_TRUE(scene->FindGeomObject("Chimney")->IsStatic());
    EXPECT_EQ(octree.GetStaticObjects().size(), 5u);
    octree.PrintStaticObjects();
    EXPECT_TRUE(log.Contains("= Scene static objects (5)\n"));
    EXPECT_TRUE(log.Contains("(   1) Static object: \"Chimney\"\n"));
}

// The scene's own tree, culled by its render pass against the camera of the
// frame. Mesh culling is switched off so that the draws show the tree's verdict.
TEST_F(OctreeTest, TheRenderPassCullsStaticObjectsByItsCamera)
{
    ScenePack::Scene pack = Field();
    AddCamera(&pack, "LooksNorthFromTheEast", 100, 0, 0); // sees the north-east quadrant only
    AddCamera(&pack, "SeesEverything", 0, -400, 0);
    LoadScene(pack);
    scene->SetCamera(scene->FindCamera("LooksNorthFromTheEast"));
    scene->BuildOctree();
    ASSERT_EQ(scene->GetOctree()->GetStaticObjects().size(), 6u);
    scene->GetOctree()->SetStaticMeshCulling(false);

    struct Frame {
        const char* camera;
        bool octreeOn;
        std::set<std::string> culled;
        size_t draws;
    };
    const Frame frames[] = {
        // The middle object straddles the root's quadrants: only the root holds it.
        { "LooksNorthFromTheEast", true, { "NorthWest", "SouthEast", "SouthWest" }, 3 },
        // Turning back clears the flags before the next cull.
        { "SeesEverything", true, {}, 6 },
        { "LooksNorthFromTheEast", true, { "NorthWest", "SouthEast", "SouthWest" }, 3 },
        { "LooksNorthFromTheEast", false, {}, 6 },
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(std::string(frame.camera) + (frame.octreeOn ? "" : ", tree off"));
        scene->SetCamera(scene->FindCamera(frame.camera));
        scene->SetOctreeEnabled(frame.octreeOn);
        log->Clear();
        scene->Render();
        EXPECT_EQ(Culled(*scene->GetOctree()), frame.culled);
        EXPECT_EQ(scene->GetCulledStaticObjectCount(), int(frame.culled.size()));
        EXPECT_EQ(log->Count("DrawIndexedPrimitive"), frame.draws);
    }
}

TEST_F(OctreeTest, AChildOfADynamicParentStaysDynamic)
{
    ScenePack::Scene pack = Field();
    // A parent without meshes never becomes static, so its subtree moves with it.
    AddGeomObject(&pack, "Mover", "", 0, 50, 0, 0, "Missing");
    AddGeomObject(&pack, "Rider", "Mover", 0, 0, 2, 1, "Missing");
    LoadScene(pack);
    scene->BuildOctree();
    EXPECT_FALSE(scene->FindGeomObject("Rider")->IsStatic());
    for (COctreeStaticObject* o : scene->GetOctree()->GetStaticObjects())
        EXPECT_NE(o->object->GetName(), "Rider");
    // Every geometry object visited knows its tree, so leaving it later works.
    EXPECT_EQ(scene->FindGeomObject("Rider")->GetOctreeEntry(), scene->GetOctree());
    scene->RemoveStaticObject(static_cast<Object*>(scene->FindGeomObject("NorthEast")));
    EXPECT_EQ(scene->GetOctree()->GetStaticObjects().size(), 5u);
}

// A holder of many static boxes that moves, that never was static (no
// meshes), or that starts their animations: all its boxes leave the list and
// the tree in one call, which must look at each entry a bounded number of
// times, not once per box that leaves.
struct HolderCase {
    const char* name;
    bool holderHasMeshes; // static until moved; without meshes it leaves at the build
    bool startsAnimation; // placed anew (it alone stops being static), then started
};

class OctreeHolder : public OctreeTest, public testing::WithParamInterface<HolderCase> { };

TEST_P(OctreeHolder, ItsBoxesLeaveTheListAndTheTreeInOnePass)
{
    constexpr int kBoxes = 512;
    ScenePack::Scene pack = Field();
    AddGeomObject(&pack, "Holder", "", 0, -50, 0, GetParam().holderHasMeshes ? 1.0f : 0.0f, "Missing");
    auto boxName = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "Zone%03d", i);
        return std::string(name);
    };
    for (int i = 0; i < kBoxes; ++i)
        AddGeomObject(&pack, boxName(i), "Holder", float(i % 32) * 6 - 96, float(i / 32) * 6, 0, 1, "Missing");
    LoadScene(pack);
    COctreeManager& octree = *scene->GetOctree();
    scene->BuildOctree();
    GeomObject* holder = scene->FindGeomObject("Holder");
    const size_t entriesAtBuild = octree.GetStaticObjects().size();
    if (GetParam().holderHasMeshes) {
        ASSERT_EQ(entriesAtBuild, size_t(6 + 1 + kBoxes));
        Region nowhere({ 5000, 5000, 5000 }, { 6000, 6000, 6000 });
        octree.Cull(nowhere.planes);
        ASSERT_TRUE(scene->FindGeomObject(boxName(7))->IsOccluded());
        const size_t before = octree.GetRemovalVisits();
        if (GetParam().startsAnimation) {
            holder->SetLocalPosition(1, 0, 0);
            holder->StartAnimation(0, 0, 1000, 1, 1, true, false);
        } else {
            D3DXMATRIX moved;
            D3DXMatrixTranslation(&moved, 1, 0, 0);
            holder->SetLocalMatrix(moved);
        }
        // One look at each entry of the list and of the tree's nodes (a box
        // sits in at most four levels): before, each box that left searched
        // the list, closed its gap and searched every node.
        EXPECT_LE(octree.GetRemovalVisits() - before, 5 * entriesAtBuild);
    } else {
        EXPECT_LE(octree.GetRemovalVisits(), size_t(5 * (6 + kBoxes)));
    }
    // What the culling and the listing see: the field alone, in its order.
    std::vector<std::string> listed;
    for (COctreeStaticObject* o : octree.GetStaticObjects())
        listed.push_back(o->object->GetName());
    std::vector<std::string> field { "Chimney", "Middle", "NorthEast", "NorthWest", "SouthEast", "SouthWest" };
    if (GetParam().startsAnimation)
        field.insert(field.begin() + 1, "Holder"); // placed, it stays listed as before
    EXPECT_EQ(listed, field);
    std::vector<const COctreeNode*> nodes { octree.GetRoot() };
    size_t inTree = 0;
    while (!nodes.empty()) {
        const COctreeNode* node = nodes.back();
        nodes.pop_back();
        for (COctreeStaticObject* o : node->GetObjects()) {
            EXPECT_EQ(o->object->GetName().rfind("Zone", 0), std::string::npos) << o->object->GetName();
            ++inTree;
        }
        for (int q = 0; q < node->GetChildCount(); ++q)
            nodes.push_back(node->GetChild(q));
    }
    EXPECT_GE(inTree, 6u);
    for (int i = 0; i < kBoxes; i += 97) {
        GeomObject* box = scene->FindGeomObject(boxName(i));
        EXPECT_FALSE(box->IsStatic());
        EXPECT_FALSE(box->IsOccluded());
    }
    Region west({ -1000, -1000, -1000 }, { -50, 1000, 1000 });
    octree.Cull(west.planes);
    // The holder, where listed, straddles the root's quadrants and stays drawn.
    EXPECT_EQ(Culled(octree), (std::set<std::string> { "NorthEast", "Chimney", "SouthEast" }));
}

INSTANTIATE_TEST_SUITE_P(Cases, OctreeHolder,
    testing::Values(HolderCase { "MovesAfterTheBuild", true, false }, HolderCase { "HasNoMeshes", false, false },
        HolderCase { "StartsItsBoxesAfterItsPlaceChanged", true, true }),
    [](const testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

// Objects that leave the tree one call at a time, as a unit script starting
// each one's animation separately: each removal looks at the entries of that
// object alone, and the list, the nodes and the culling keep the rest as built.
struct LeaveCase {
    const char* name;
    void (*leave)(Scene&, GeomObject*);
};

class OctreeSeparateLeave : public OctreeTest, public testing::WithParamInterface<LeaveCase> { };

TEST_P(OctreeSeparateLeave, EachRemovalCostsWhatItsObjectHolds)
{
    constexpr int kBoxes = 1024;
    ScenePack::Scene pack = Field();
    auto boxName = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "Zone%04d", i);
        return std::string(name);
    };
    // A grid over all four quadrants; some boxes lie on the centre lines.
    for (int i = 0; i < kBoxes; ++i)
        AddGeomObject(&pack, boxName(i), "", float(i % 32) * 6 - 96, float(i / 32) * 6 - 96, 0, 1, "Missing");
    LoadScene(pack);
    scene->BuildOctree();
    COctreeManager& octree = *scene->GetOctree();
    ASSERT_EQ(octree.GetStaticObjects().size(), size_t(6 + kBoxes));

    // What the build made: the list's order, each node's objects, the culling.
    std::vector<std::string> listedAtBuild;
    for (COctreeStaticObject* o : octree.GetStaticObjects())
        listedAtBuild.push_back(o->object->GetName());
    auto nodeContents = [&octree] {
        std::vector<std::multiset<std::string>> contents;
        std::vector<const COctreeNode*> nodes { octree.GetRoot() };
        while (!nodes.empty()) {
            const COctreeNode* node = nodes.back();
            nodes.pop_back();
            contents.emplace_back();
            for (COctreeStaticObject* o : node->GetObjects())
                contents.back().insert(o->object->GetName());
            for (int q = node->GetChildCount() - 1; q >= 0; --q)
                nodes.push_back(node->GetChild(q));
        }
        return contents;
    };
    std::vector<std::multiset<std::string>> nodesAtBuild = nodeContents();
    Region west({ -1000, -1000, -1000 }, { -50, 1000, 1000 });
    octree.Cull(west.planes);
    std::set<std::string> culledAtBuild = Culled(octree);
    ASSERT_GT(culledAtBuild.size(), size_t(kBoxes / 2));

    // Two boxes in three leave, in a scattered order, one call each.
    std::set<std::string> gone;
    const size_t before = octree.GetRemovalVisits();
    for (int k = 0; k < kBoxes; ++k) {
        const int i = int((size_t(k) * 7919) % kBoxes);
        if (i % 3 == 0)
            continue;
        GeomObject* box = scene->FindGeomObject(boxName(i));
        GetParam().leave(*scene, box);
        gone.insert(box->GetName());
        EXPECT_FALSE(box->IsStatic());
        EXPECT_FALSE(box->IsOccluded());
    }
    // A box sits in a few nodes here, and the list's gaps close at the next
    // cull: before, each box searched the whole list and every node (about
    // 3,200 entries a box).
    EXPECT_LE(octree.GetRemovalVisits() - before, 8 * gone.size());

    std::vector<std::string> listedNow;
    for (COctreeStaticObject* o : octree.GetStaticObjects())
        listedNow.push_back(o->object->GetName());
    std::vector<std::string> listedLeft;
    for (const std::string& name : listedAtBuild)
        if (!gone.count(name))
            listedLeft.push_back(name);
    EXPECT_EQ(listedNow, listedLeft);
    std::vector<std::multiset<std::string>> nodesNow = nodeContents();
    ASSERT_EQ(nodesNow.size(), nodesAtBuild.size());
    for (size_t n = 0; n < nodesNow.size(); ++n) {
        std::multiset<std::string> left;
        for (const std::string& name : nodesAtBuild[n])
            if (!gone.count(name))
                left.insert(name);
        EXPECT_EQ(nodesNow[n], left) << "node " << n;
    }
    octree.Cull(west.planes);
    std::set<std::string> culledLeft;
    for (const std::string& name : culledAtBuild)
        if (!gone.count(name))
            culledLeft.insert(name);
    EXPECT_EQ(Culled(octree), culledLeft);
    EXPECT_EQ(octree.GetCulledCount(), int(culledLeft.size()));

    // Leaving again changes nothing; the rest can leave too.
    const size_t listed = octree.GetStaticObjects().size();
    scene->RemoveStaticObject(scene->FindGeomObject(boxName(1)));
    EXPECT_EQ(octree.GetStaticObjects().size(), listed);
    for (const std::string& name : listedAtBuild)
        if (!gone.count(name))
            GetParam().leave(*scene, scene->FindGeomObject(name));
    EXPECT_TRUE(octree.GetStaticObjects().empty());
    for (size_t n = 0; n < nodesNow.size(); ++n)
        EXPECT_TRUE(nodeContents()[n].empty()) << "node " << n;
    octree.Cull(west.planes);
    EXPECT_EQ(octree.GetCulledCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OctreeSeparateLeave,
    testing::Values(LeaveCase { "StartsItsAnimation",
                        [](Scene&, GeomObject* o) { o->StartAnimation(0, 0, 1000, 1, 1, true, false); } },
        LeaveCase { "IsMadeDynamic", [](Scene&, GeomObject* o) { o->MakeDynamic(); } },
        LeaveCase { "IsPlacedAnew",
            [](Scene&, GeomObject* o) {
                D3DXMATRIX moved;
                D3DXMatrixTranslation(&moved, 1, 0, 0);
                o->SetLocalMatrix(moved);
            } },
        LeaveCase { "IsTakenOutByTheScene",
            [](Scene& scene, GeomObject* o) {
                scene.RemoveStaticObject(o);
                o->SetStatic(false);
            } }),
    [](const testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

class OccluderTest : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        ScenePack::Scene pack;
        auto* g = pack.add_geomobject();
        SetObject(g->mutable_object(), "WallOccluder");
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        // A 20 x 20 square flat in its local x-y plane.
        std::vector<PNT> v = { { -10, -10, 0, 0, 0, 1, 0, 0 }, { -10, 10, 0, 0, 0, 1, 0, 1 },
            { 10, 10, 0, 0, 0, 1, 1, 1 }, { 10, -10, 0, 0, 0, 1, 1, 0 } };
        SetMeshData(frame->add_mesh(), v, { 0, 1, 2, 0, 2, 3 }, "Missing");
        AddCamera(&pack, "Eye", 0, -100, 0);
        storage.files["occ.SSS"] = Serialize(pack);
        scene = std::make_unique<Scene>(device);
        scene->Load("occ.SSS", nullptr);
        wall = scene->FindGeomObject("WallOccluder");
        camera = scene->FindCamera("Eye");
        ASSERT_TRUE(wall && camera);
        // Stand the wall up across the y axis at y = 0.
        D3DXMATRIX standUp;
        D3DXMatrixRotationX(&standUp, D3DX_PI / 2);
        wall->SetWorldMatrix(standUp);
    }
    static void Box(D3DXVECTOR3 centre, float h, D3DXVECTOR3 out[8])
    {
        for (int i = 0; i < 8; ++i)
            out[i] = centre + D3DXVECTOR3((i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h);
    }
    void MoveEye(float y)
    {
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, 0, y, 0);
        camera->SetWorldMatrix(m);
    }
    std::unique_ptr<Scene> scene;
    GeomObject* wall = nullptr;
    Camera* camera = nullptr;
    Region everything { { -1e4f, -1e4f, -1e4f }, { 1e4f, 1e4f, 1e4f } };
};

struct VolumeCase {
    const char* name;
    float eyeY;
    D3DXVECTOR3 boxCentre;
    float boxHalf;
    bool hidden;
};

class OccluderVolume : public OccluderTest, public testing::WithParamInterface<VolumeCase> { };

TEST_P(OccluderVolume, HidesWhatLiesBehindTheQuad)
{
    const VolumeCase& c = GetParam();
    OccluderSet set;
    EXPECT_FALSE(set.IsActive());
    set.AddOccluder(wall);
    MoveEye(c.eyeY);
    set.Update(camera, everything.planes);
    EXPECT_TRUE(set.IsActive());
    ASSERT_EQ(set.GetActiveOccluders().size(), 1u);
    // The eye is on the positive side of the first plane.
    D3DXVECTOR3 eye(0, c.eyeY, 0);
    EXPECT_GT(D3DXPlaneDotCoord(&set.GetActiveOccluders()[0].planes[0], &eye), 0.0f);
    D3DXVECTOR3 corners[8];
    Box(c.boxCentre, c.boxHalf, corners);
    EXPECT_EQ(set.Hides(corners), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(Cases, OccluderVolume,
    testing::Values(VolumeCase { "SmallBoxBehind", -100, { 0, 50, 0 }, 2, true },
        VolumeCase { "BoxBeside", -100, { 40, 50, 0 }, 2, false },
        VolumeCase { "BoxInFront", -100, { 0, -50, 0 }, 2, false },
        VolumeCase { "TooBigToHide", -100, { 0, 50, 0 }, 20, false },
        VolumeCase { "SeenFromTheBack", 100, { 0, -50, 0 }, 2, true }),
    [](const testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

TEST_F(OccluderTest, OutOfViewGivesNoVolumeAndDisablingEmptiesTheSet)
{
    OccluderSet set;
    set.AddOccluder(wall);
    const auto& corners = set.GetOccluders()[0].corners;
    EXPECT_EQ(corners[0], D3DXVECTOR3(-10, -10, 0));
    EXPECT_EQ(corners[2], D3DXVECTOR3(10, 10, 0));
    MoveEye(-100);
    Region behind({ -1e4f, -1e4f, -1e4f }, { 1e4f, -60, 1e4f }); // the view ends before the wall
    set.Update(camera, behind.planes);
    EXPECT_TRUE(set.GetActiveOccluders().empty());
    set.Update(camera, everything.planes);
    EXPECT_EQ(set.GetActiveOccluders().size(), 1u);
    set.Disable();
    EXPECT_TRUE(set.GetActiveOccluders().empty());
    EXPECT_FALSE(set.IsActive());
}

// Every mesh drawn is tested against every volume of the frame: 32,000
// meshes against 256 volumes in view took four times the frame the scene
// draws in. The first 32 in view give volumes; those after them hide nothing
// that frame, with one line when the 33rd joins the set.
TEST_F(OccluderTest, AFrameHasAtMost32Volumes)
{
    OccluderSet set;
    LogCapture capture;
    for (int i = 0; i < 256; ++i)
        set.AddOccluder(wall);
    EXPECT_EQ(set.GetOccluders().size(), 256u);
    EXPECT_EQ(capture.Count("hide nothing while 32 occluders before them are in view"), 1u);
    MoveEye(-100);
    for (int frame = 0; frame < 3; ++frame) {
        set.Update(camera, everything.planes);
        EXPECT_EQ(set.GetActiveOccluders().size(), 32u);
    }
    D3DXVECTOR3 behind[8], beside[8];
    Box({ 0, 50, 0 }, 2, behind);
    Box({ 40, 50, 0 }, 2, beside);
    EXPECT_TRUE(set.Hides(behind));
    EXPECT_FALSE(set.Hides(beside));
    EXPECT_EQ(capture.Count("occluders before them are in view"), 1u);
}

// Occluders found by name in a loaded scene: never drawn themselves, and the
// meshes behind them from the scene's camera are not drawn either.
class SceneOccluderTest : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        ScenePack::Scene pack;
        auto* g = pack.add_geomobject();
        SetObject(g->mutable_object(), "Barn_Occluder");
        D3DXMATRIX standUp; // local x-y onto world x-z: a wall across the y axis
        D3DXMatrixRotationX(&standUp, D3DX_PI / 2);
        SetMatrix(g->mutable_object()->mutable_matrixframe(0)->mutable_matrix(), &standUp._11);
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        std::vector<PNT> v = { { -10, -10, 0, 0, 0, 1, 0, 0 }, { -10, 10, 0, 0, 0, 1, 0, 1 },
            { 10, 10, 0, 0, 0, 1, 1, 1 }, { 10, -10, 0, 0, 0, 1, 1, 0 } };
        SetMeshData(frame->add_mesh(), v, { 0, 1, 2, 0, 2, 3 }, "Missing");
        AddGeomObject(&pack, "Hidden", "", 0, 50, 0, 2, "Missing");
        AddGeomObject(&pack, "Beside", "", 40, 50, 0, 2, "Missing");
        AddCamera(&pack, "Eye", 0, -100, 0);
        storage.files["occluders.SSS"] = Serialize(pack);
        scene = std::make_unique<Scene>(device);
        scene->Load("occluders.SSS", nullptr);
    }
    size_t DrawFrame()
    {
        log->Clear();
        scene->Render();
        return log->Count("DrawIndexedPrimitive");
    }
    std::unique_ptr<Scene> scene;
};

TEST_F(SceneOccluderTest, HidesWhatLiesBehindTheWall)
{
    ASSERT_EQ(scene->GetOccluderSet()->GetOccluders().size(), 1u);
    GeomObject* wall = scene->FindGeomObject("Barn_Occluder");
    EXPECT_FALSE(wall->IsVisible());
    EXPECT_FALSE(wall->GetOccluderTest());
    EXPECT_EQ(DrawFrame(), 1u); // "Beside" alone
    // The mesh test reads the device's world transform, as when drawing.
    GeomObject* hidden = scene->FindGeomObject("Hidden");
    manager->SetTransform(D3DTS_WORLD, &hidden->GetWorldMatrix());
    EXPECT_TRUE(hidden->GetMesh(0)->IsOccludedNow());
    manager->SetTransform(D3DTS_WORLD, &scene->FindGeomObject("Beside")->GetWorldMatrix());
    EXPECT_FALSE(hidden->GetMesh(0)->IsOccludedNow());
    EXPECT_EQ(scene->GetOccluderSet()->GetCamera(), scene->FindCamera("Eye"));

    // Switched off, the volumes of the last frame go with it.
    scene->DisableOccluders();
    EXPECT_EQ(DrawFrame(), 2u);
    scene->EnableOccluders();
    EXPECT_EQ(DrawFrame(), 1u);

    // An object that opts out of the test is drawn behind the wall.
    scene->FindGeomObject("Hidden")->ClearOccluderTest();
    EXPECT_EQ(DrawFrame(), 2u);
}

TEST_F(SceneOccluderTest, WithoutACameraNoVolumeHidesAnything)
{
    EXPECT_EQ(DrawFrame(), 1u);
    scene->SetCamera(nullptr); // the planes of the camera applied last stay
    EXPECT_EQ(DrawFrame(), 2u);
    EXPECT_TRUE(scene->GetOccluderSet()->GetActiveOccluders().empty());
}

} // namespace
