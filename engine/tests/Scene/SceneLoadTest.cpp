#include "SceneTestSupport.h"

#include <names_of_one_hash.h>

#include <Engine/Octree.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>

#include "Scene/ScenePackIO.h"
#include <google/protobuf/stubs/logging.h>
#include "private_folder.h"
#include <tga_files.h>

#include <nlohmann/json.hpp>

#include <Engine/Material.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

namespace {

using namespace scene_test;

class SceneLoadTest : public SceneTest {
protected:
    // The material "Wood" and a white point light "Sun" of range 1000, 100
    // above the origin; the light, for what a test adds to it.
    static ScenePack::Light* AddWoodAndSun(ScenePack::Scene* pack)
    {
        SetMaterial(pack->add_material(), "Wood", 0.6f, 0.4f, 0.2f);
        auto* light = pack->add_light();
        SetObject(light->mutable_object(), "Sun", "", 0, 0, 100);
        light->set_type(ScenePack::Light::POINT);
        SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
        SetColor(light->mutable_specular(), 1, 1, 1, 1);
        SetColor(light->mutable_ambient(), 0, 0, 0, 1);
        light->set_range(1000);
        return light;
    }
    // Of a pack whose light "Sun" and ambient leave out objects by name:
    // `leftOut` is left out by both, "Open" by neither.
    static void ExpectLeftOutAndOpen(const Scene& scene, const std::string& leftOut)
    {
        GeomObject* left = scene.FindGeomObject(leftOut);
        GeomObject* open = scene.FindGeomObject("Open");
        ASSERT_NE(left, nullptr);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(left->GetExcludedLights(), std::vector<Light*> { scene.FindLight("Sun") });
        EXPECT_TRUE(open->GetExcludedLights().empty());
        EXPECT_FALSE(left->HasAmbientOverride());
        EXPECT_TRUE(open->HasAmbientOverride());
    }
    // A pack with a material, a light that excludes "Shed", a hierarchy of
    // boxes, a billboard, an occluder, an environment and two cameras.
    static ScenePack::Scene Pack()
    {
        ScenePack::Scene pack;
        auto* light = AddWoodAndSun(&pack);
        light->add_excludedobject("Shed");
        AddGeomObject(&pack, "House", "", 0, 50, 0, 2, "Wood");
        AddGeomObject(&pack, "Chimney", "House", 0, 0, 3, 0.5f, "Wood");
        AddGeomObject(&pack, "Shed", "Nowhere", 10, 50, 0, 1, "Wood");
        AddGeomObject(&pack, "bb2_tree", "", -10, 50, 0, 1, "Wood");
        AddGeomObject(&pack, "Wall_Occluder_1", "", 0, 40, 0, 1, "Wood");
        AddGeomObject(&pack, "Dummy_helper", "", 0, 0, 0, 0, "");
        AddCamera(&pack, "Cam", 0, 0, 0);
        AddCamera(&pack, "Cam2", 0, -10, 0);
        SetColor(pack.mutable_environment()->mutable_ambient(), 0.5f, 0.25f, 2.0f, 0.0f);
        pack.mutable_environment()->add_ambientexcludedobject("Chimney");
        return pack;
    }
};

struct Progress final : Scene::CLoadingProgressHandler {
    std::vector<int> indices;
    unsigned total = 0;
    void OnLoadingProgress(int index, unsigned t) override
    {
        indices.push_back(index);
        total = t;
    }
};

TEST_F(SceneLoadTest, PackBecomesANamedHierarchy)
{
    storage.files["village.SSS"] = Serialize(Pack());
    Scene scene(device);
    Progress progress;
    std::vector<std::pair<std::string, bool>> hooks;
    scene.SetLoadingHook("Ho.*", [&](bool before) { hooks.push_back({ "Ho", before }); });
    scene.Load("village.SSS", &progress);

    EXPECT_EQ(progress.total, 10u); // 1 material, 1 light, 6 objects, 2 cameras
    EXPECT_EQ(progress.indices, std::vector<int>({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ(hooks, (std::vector<std::pair<std::string, bool>> { { "Ho", true }, { "Ho", false } }));
    EXPECT_EQ(scene.GetName(), "village.SSS");

    GeomObject* house = scene.FindGeomObject("House");
    GeomObject* chimney = scene.FindGeomObject("Chimney");
    GeomObject* shed = scene.FindGeomObject("Shed");
    ASSERT_TRUE(house && chimney && shed);
    EXPECT_EQ(chimney->GetParent(), house);
    EXPECT_EQ(shed->GetParent(), scene.GetRoot());
    EXPECT_EQ(shed->GetParentName(), "SceneRoot");
    EXPECT_NEAR(chimney->GetWorldMatrix()._42, 50.0f, 1e-5); // updated once after loading
    EXPECT_NEAR(chimney->GetWorldMatrix()._43, 3.0f, 1e-5);
    EXPECT_EQ(scene.FindCamera("House"), nullptr);
    EXPECT_EQ(scene.GetCamera(), scene.FindCamera("Cam"));
    EXPECT_EQ(house->GetMesh(0)->GetMaterial(), scene.FindMaterial("Wood"));

    EXPECT_TRUE(scene.FindObject("bb2_tree", OBJECT_TYPE_PLAIN)->IsBillboard());
    EXPECT_FALSE(scene.FindObject("bb2_tree", OBJECT_TYPE_PLAIN)->IsBillboardAroundZ());
    GeomObject* occluder = scene.FindGeomObject("Wall_Occluder_1");
    EXPECT_FALSE(occluder->IsVisible());
    EXPECT_FALSE(occluder->GetOccluderTest());

    // Ambient: alpha 1, channels clamped; the excluded object keeps none.
    EXPECT_TRUE(house->HasAmbientOverride());
    EXPECT_EQ(house->GetAmbientOverride(), D3DCOLOR(0xFF8040FF));
    EXPECT_FALSE(chimney->HasAmbientOverride());
    ASSERT_EQ(shed->GetExcludedLights().size(), 1u);
    EXPECT_EQ(shed->GetExcludedLights()[0], scene.FindLight("Sun"));
    EXPECT_TRUE(scene.FindLight("Sun")->IsEnabled());
    EXPECT_EQ(scene.GetRenderQueue().GetSize(), 5u); // the dummy has no mesh
    EXPECT_FALSE(scene.HasCachedPack("village.SSS"));
}

TEST_F(SceneLoadTest, ParsedOnceAndNamesStayUniqueAcrossPacks)
{
    storage.files["a.SSS"] = Serialize(Pack());
    ScenePack::Scene second;
    AddGeomObject(&second, "House", "", 0, 0, 0, 1, "Wood"); // taken
    AddGeomObject(&second, "Annex", "House", 5, 0, 0, 1, "Wood");
    AddCamera(&second, "Other", 0, 0, 0);
    storage.files["b.SSS"] = Serialize(second);
    Scene scene(device);
    EXPECT_EQ(scene.LoadScenePack("a.SSS"), 10u);
    EXPECT_TRUE(scene.HasCachedPack("a.SSS"));
    scene.Load("a.SSS", nullptr);
    LogCapture capture;
    scene.Load("b.SSS", nullptr);
    EXPECT_TRUE(capture.Contains("ERROR: object \"House\" already exists in the scene!"));
    GeomObject* annex = scene.FindGeomObject("Annex");
    ASSERT_NE(annex, nullptr);
    EXPECT_EQ(annex->GetParent()->GetName(), "House"); // the new one of its own pack
    EXPECT_NE(annex->GetParent(), scene.FindGeomObject("House"));
    EXPECT_EQ(scene.GetCamera(), scene.FindCamera("Cam")); // the first pack's first camera
    EXPECT_EQ(scene.GetName(), "a.SSS");
}

// Parent names that go round in a circle: each circle is cut at one object,
// which hangs under the root, so the recursive walks end.
TEST_F(SceneLoadTest, ParentLoopsAreCutAtTheRoot)
{
    const std::vector<std::vector<std::pair<std::string, std::string>>> packs = {
        { { "Self", "Self" } },
        { { "A", "B" }, { "B", "A" } },
        { { "P", "Q" }, { "Q", "R" }, { "R", "P" }, { "Leaf", "Q" } },
    };
    for (const auto& objects : packs) {
        SCOPED_TRACE(objects.front().first);
        ScenePack::Scene pack;
        SetMaterial(pack.add_material(), "Wood", 0.6f, 0.4f, 0.2f);
        for (const auto& [name, parent] : objects)
            AddGeomObject(&pack, name, parent, 0, 0, 0, 1, "Wood");
        storage.files["loop.SSS"] = Serialize(pack);
        Scene scene(device);
        LogCapture capture;
        scene.Load("loop.SSS", nullptr);
        size_t reached = 0;
        scene.GetRoot()->ForEachDescendant([&](Object*) { ++reached; });
        EXPECT_EQ(reached, objects.size());
        for (const auto& entry : objects) {
            int depth = 0;
            Object* up = scene.FindGeomObject(entry.first);
            ASSERT_NE(up, nullptr);
            while (up && up != scene.GetRoot() && depth < 10) {
                up = up->GetParent();
                ++depth;
            }
            EXPECT_EQ(up, scene.GetRoot());
        }
        EXPECT_EQ(capture.Count("would descend from itself"), 1u) << capture.Text();
        scene.GetRoot()->SetVisible(false, true);
        EXPECT_FALSE(scene.FindGeomObject(objects.front().first)->IsVisible());
    }
}

// Which object of a loop goes to the root: the one linked last, by name.
TEST_F(SceneLoadTest, ALoopIsCutAtItsLastNameWhateverTheOrderGiven)
{
    for (bool reversed : { false, true }) {
        SCOPED_TRACE(reversed);
        std::vector<std::pair<std::string, std::string>> objects
            = { { "P", "Q" }, { "Q", "R" }, { "R", "P" }, { "Leaf", "Q" }, { "Tail", "Leaf" } };
        if (reversed)
            std::reverse(objects.begin(), objects.end());
        ScenePack::Scene pack;
        for (const auto& [name, parent] : objects)
            AddGeomObject(&pack, name, parent, 0, 0, 0, 0, "");
        storage.files["loop.SSS"] = Serialize(pack);
        Scene scene(device);
        LogCapture capture;
        scene.Load("loop.SSS", nullptr);
        EXPECT_TRUE(capture.Contains("object \"R\" would descend from itself through its parent \"P\""));
        EXPECT_EQ(scene.FindGeomObject("R")->GetParent(), scene.GetRoot());
        EXPECT_EQ(scene.FindGeomObject("Q")->GetParent(), scene.FindGeomObject("R"));
        EXPECT_EQ(scene.FindGeomObject("P")->GetParent(), scene.FindGeomObject("Q"));
        EXPECT_EQ(scene.FindGeomObject("Tail")->GetDepth(), 4u);
    }
}

// 100,000 objects, each the parent of the next: the scene takes them down to
// the depth bound, whether the names rise or fall down the chain.
TEST_F(SceneLoadTest, ParentChainsStopAtTheDepthBound)
{
    constexpr int kLength = 100000;
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "o%06d", i);
        return std::string(text);
    };
    for (bool rising : { true, false }) {
        SCOPED_TRACE(rising ? "names rise" : "names fall");
        // Link k of the chain, counted from the top.
        auto link = [&](int k) { return rising ? name(k) : name(kLength - 1 - k); };
        ScenePack::Scene pack;
        for (int k = 0; k < kLength; ++k) {
            auto* g = pack.add_geomobject();
            SetObject(g->mutable_object(), link(k), k > 0 ? link(k - 1) : "", 1, 0, 0);
        }
        storage.files["chain.SSS"] = Serialize(pack);
        Scene scene(device);
        LogCapture capture;
        scene.Load("chain.SSS", nullptr);
        EXPECT_EQ(scene.GetObjects().size(), 256u);
        Object* deepest = scene.FindObject(link(255), OBJECT_TYPE_PLAIN);
        ASSERT_NE(deepest, nullptr);
        EXPECT_EQ(deepest->GetDepth(), 256u);
        EXPECT_EQ(deepest->GetWorldMatrix()._41, 256.0f);
        EXPECT_EQ(scene.FindObject(link(256), OBJECT_TYPE_PLAIN), nullptr);
        EXPECT_EQ(capture.Count("is skipped with everything below it"), 1u);
        EXPECT_TRUE(capture.Contains("object \"" + link(256)
            + "\" of chain.SSS is skipped with everything below it: it would lie 257 levels below the scene root, "
              "more than 256"));
    }
}

// A scene holds 65,536 objects: a pack past that is taken as far as there is
// room, and a clone that would pass it is not made.
TEST_F(SceneLoadTest, ObjectsStopAtTheSceneBound)
{
    constexpr int kBound = 65536;
    ScenePack::Scene first, second;
    for (int i = 0; i < kBound - 10; ++i)
        AddGeomObject(&first, "f" + std::to_string(i), "", 0, 0, 0, 0, "");
    for (int i = 0; i < 20; ++i)
        AddGeomObject(&second, "s" + std::to_string(i), "", 0, 0, 0, 0, "");
    storage.files["first.SSS"] = Serialize(first);
    storage.files["second.SSS"] = Serialize(second);
    Scene scene(device);
    scene.Load("first.SSS", nullptr);
    LogCapture capture;
    scene.Load("second.SSS", nullptr);
    EXPECT_TRUE(capture.Contains("ERROR: 10 objects of second.SSS are skipped: a scene holds at most 65536 objects"));
    EXPECT_EQ(scene.GetObjects().size(), size_t(kBound));
    EXPECT_NE(scene.FindObject("s9", OBJECT_TYPE_PLAIN), nullptr);
    EXPECT_EQ(scene.FindObject("s10", OBJECT_TYPE_PLAIN), nullptr);
    EXPECT_EQ(scene.FindGeomObject("s0")->Clone("_c", &scene, nullptr), nullptr);
    EXPECT_TRUE(capture.Contains("object \"s0\" is not cloned: its copies would take the scene past 65536 objects"));
    EXPECT_EQ(scene.GetHeldObjectCount(), size_t(kBound));
}

// An empty mesh takes some 10 KB from 8 bytes of a pack: a scene holds
// 32,768 meshes, and an object whose meshes would pass that is skipped.
TEST_F(SceneLoadTest, MeshesStopAtTheSceneBound)
{
    ScenePack::Scene pack;
    for (int meshes : { 2, 40000, 3 }) {
        auto* g = pack.add_geomobject();
        SetObject(g->mutable_object(), "m" + std::to_string(meshes), "", 0, 0, 0);
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        for (int i = 0; i < meshes; ++i) {
            auto* m = frame->add_mesh();
            m->set_vertexformat(D3DFVF_XYZ);
            m->set_numvertices(0);
            m->set_vertices("");
        }
    }
    storage.files["meshes.SSS"] = Serialize(pack);
    Scene scene(device);
    LogCapture capture;
    scene.Load("meshes.SSS", nullptr);
    EXPECT_TRUE(capture.Contains("ERROR: 1 objects of meshes.SSS are skipped: a scene holds at most 32768 meshes"));
    EXPECT_EQ(scene.FindGeomObject("m40000"), nullptr);
    ASSERT_NE(scene.FindGeomObject("m3"), nullptr);
    EXPECT_EQ(scene.FindGeomObject("m3")->GetMeshCount(), 3u);
    EXPECT_EQ(scene.GetHeldMeshCount(), 5u);
    ASSERT_NE(scene.FindGeomObject("m2")->Clone("_c", &scene, nullptr), nullptr);
    EXPECT_EQ(scene.GetHeldMeshCount(), 7u);
}

// A mesh naming no material of the scene gets one of its own, some 7 KB: as
// many as a scene holds materials, the meshes past them sharing one.
TEST_F(SceneLoadTest, MeshesOwnMaterialsStopAtTheSceneBound)
{
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Wood", 0.6f, 0.4f, 0.2f);
    auto* g = pack.add_geomobject();
    SetObject(g->mutable_object(), "many", "", 0, 0, 0);
    auto* frame = g->add_meshframe();
    frame->set_time(0);
    const int named = 3, unnamed = 4096 + 900;
    for (int i = 0; i < named + unnamed; ++i) {
        auto* m = frame->add_mesh();
        m->set_vertexformat(D3DFVF_XYZ);
        m->set_numvertices(0);
        m->set_materialname(i < named ? "Wood" : "none" + std::to_string(i));
    }
    storage.files["own.SSS"] = Serialize(pack);
    Scene scene(device);
    LogCapture capture;
    scene.Load("own.SSS", nullptr);
    const GeomObject* many = scene.FindGeomObject("many");
    ASSERT_NE(many, nullptr);
    ASSERT_EQ(many->GetMeshCount(), size_t(named + unnamed));
    std::set<const Material*> own;
    for (size_t i = 0; i < many->GetMeshCount(); ++i) {
        const Material* material = many->GetMesh(i)->GetMaterial();
        ASSERT_NE(material, nullptr);
        if (i < size_t(named))
            EXPECT_EQ(material, scene.FindMaterial("Wood"));
        else
            own.insert(material);
    }
    EXPECT_EQ(own.size(), 4096u + 1u);
    EXPECT_EQ(many->GetMesh(named)->GetMaterial()->GetName(), "none3");
    EXPECT_EQ(many->GetMesh(named + 4096)->GetMaterial(), many->GetMesh(named + unnamed - 1)->GetMaterial());
    EXPECT_TRUE(capture.Contains("ERROR: mesh material \"none4099\" of own.SSS is not made"));
    EXPECT_TRUE(capture.Contains("ERROR: 900 meshes of own.SSS naming no material of the scene share one material"));
}

// Every mesh drawn with light culling looks at every light, and each light
// added counts the slots of all: a scene holds 256 lights.
TEST_F(SceneLoadTest, LightsStopAtTheSceneBound)
{
    ScenePack::Scene pack;
    for (int i = 0; i < 300; ++i) {
        auto* light = pack.add_light();
        SetObject(light->mutable_object(), "Lamp" + std::to_string(i), "", float(i), 0, 10);
        light->set_type(ScenePack::Light::POINT);
        SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
        SetColor(light->mutable_specular(), 1, 1, 1, 1);
        SetColor(light->mutable_ambient(), 0, 0, 0, 1);
    }
    AddGeomObject(&pack, "Box", "", 0, 0, 0, 1, "");
    storage.files["lamps.SSS"] = Serialize(pack);
    Scene scene(device);
    LogCapture capture;
    scene.Load("lamps.SSS", nullptr);
    EXPECT_TRUE(capture.Contains("ERROR: 44 lights of lamps.SSS are skipped: a scene holds at most 256 lights"));
    EXPECT_EQ(scene.GetLights().size(), 256u);
    EXPECT_NE(scene.FindLight("Lamp255"), nullptr);
    EXPECT_EQ(scene.FindLight("Lamp256"), nullptr);
    EXPECT_NE(scene.FindGeomObject("Box"), nullptr);
}

// Every mesh drawn is tested against every occluder in view: a scene keeps
// 256 of them; the others stay hidden and hide nothing.
TEST_F(SceneLoadTest, OccludersStopAtTheirBound)
{
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Wood", 0.6f, 0.4f, 0.2f);
    for (int i = 0; i < 300; ++i)
        AddGeomObject(&pack, "Wall_Occluder_" + std::to_string(i), "", float(i), 0, 0, 1, "Wood");
    storage.files["walls.SSS"] = Serialize(pack);
    Scene scene(device);
    LogCapture capture;
    scene.Load("walls.SSS", nullptr);
    EXPECT_EQ(scene.GetOccluderSet()->GetOccluders().size(), 256u);
    EXPECT_EQ(capture.Count("hides nothing: a scene has at most 256 occluders"), 44u);
    EXPECT_FALSE(scene.FindGeomObject("Wall_Occluder_299")->IsVisible());
}

// Keys at 0, 1 and 2,000,000,000 ms make a table of ten million entries each:
// the tables hold what their keys need, and a pack's tables take 33,554,432
// entries together at most; the objects past that keep their first key.
TEST_F(SceneLoadTest, FarApartKeysTakeBoundedMemoryAndWork)
{
    ScenePack::Scene pack;
    for (int i = 0; i < 10; ++i) {
        auto* g = pack.add_geomobject();
        SetObject(g->mutable_object(), "k" + std::to_string(i), "", 0, 0, 0);
        g->mutable_object()->set_animtimeend(2000000000);
        for (int t : { 1, 2000000000 }) {
            auto* frame = g->mutable_object()->add_matrixframe();
            frame->set_time(t);
            SetTranslation(frame->mutable_matrix(), float(t), 0, 0);
        }
    }
    storage.files["far.SSS"] = Serialize(pack);
    Scene scene(device);
    LogCapture capture;
    const size_t before = HeapInUse();
    scene.Load("far.SSS", nullptr);
    EXPECT_LT(HeapInUse() - before, size_t(16) << 20);
    for (int i = 0; i < 10; ++i) {
        const Object* o = scene.FindObject("k" + std::to_string(i), OBJECT_TYPE_PLAIN);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->GetKeyFrameCount(), i < 3 ? 3u : 1u) << i;
    }
    EXPECT_EQ(capture.Count("keeps only its first key frame: the key frames of the pack would make more than 33554432 "
                            "time slots"),
        7u);
}

// The names a light and the environment leave out are kept in ordered sets:
// a pack's names made to share one hash put them all in one bucket of a hash
// table, a step for each name before them (32,768 such names, 16 MB of pack,
// took 27 s in each of the two tables). What they leave out still holds.
TEST_F(SceneLoadTest, ExcludedNamesSharingOneHashAreKeptInLinearTime)
{
    const std::vector<std::string> names = testsupport::NamesOfOneHash(32768, 15); // 240 bytes each
    ASSERT_EQ(names.size(), 32768u);
    EXPECT_EQ(std::hash<std::string>()(names[0]), std::hash<std::string>()(names[12345]));
    ScenePack::Scene pack;
    auto* light = AddWoodAndSun(&pack);
    SetColor(pack.mutable_environment()->mutable_ambient(), 0.5f, 0.5f, 0.5f, 1.0f);
    for (const std::string& name : names) {
        light->add_excludedobject(name);
        pack.mutable_environment()->add_ambientexcludedobject(name);
    }
    AddGeomObject(&pack, names[20000], "", 0, 50, 0, 1, "Wood");
    AddGeomObject(&pack, "Open", "", 5, 50, 0, 1, "Wood");
    storage.files["onehash.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("onehash.SSS", nullptr);
    ExpectLeftOutAndOpen(scene, names[20000]);
}

// Names a light and the environment leave out that name no object of the
// pack are not kept: a million of 4 bytes each, given to both (a pack of
// 12 MB), held 337 MB in the light's list and the tables matching them,
// more than twice the pack's heap limit. What the names of the pack's objects leave out still holds, once
// for a name given again.
TEST_F(SceneLoadTest, ExcludedNamesOfNoObjectAreNotKept)
{
    ScenePack::Scene pack;
    auto* light = AddWoodAndSun(&pack);
    SetColor(pack.mutable_environment()->mutable_ambient(), 0.5f, 0.5f, 0.5f, 1.0f);
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 1000000; ++i) {
        std::string name;
        for (int v = i, k = 0; k < 4; ++k, v /= 62)
            name += digits[v % 62];
        light->add_excludedobject(name);
        pack.mutable_environment()->add_ambientexcludedobject(name);
        if (i % 250000 == 0) {
            light->add_excludedobject("Shed");
            pack.mutable_environment()->add_ambientexcludedobject("Shed");
        }
    }
    AddGeomObject(&pack, "Shed", "", 0, 50, 0, 1, "Wood");
    AddGeomObject(&pack, "Open", "", 5, 50, 0, 1, "Wood");
    storage.files["names.SSS"] = Serialize(pack);
    pack.Clear();
    const uint64_t packBytes = storage.files["names.SSS"].size();
    Scene scene(device);
    // The tables matching the names to objects are held while the objects are made.
    const size_t before = HeapInUse();
    size_t held = 0;
    scene.SetLoadingHook("Open", [&](bool) { held = std::max(held, HeapInUse() - std::min(HeapInUse(), before)); });
    scene.Load("names.SSS", nullptr);
    EXPECT_LT(held, ScenePackHeapLimit(packBytes)) << "for a pack of " << packBytes << " bytes";
    EXPECT_LT(HeapInUse() - std::min(HeapInUse(), before), size_t(8) << 20);
    ExpectLeftOutAndOpen(scene, "Shed");
}

// Names that do name the pack's objects: every light of a full scene leaving
// out thousands of objects (a name of 16 bytes for each light and object).
// The scene keeps a light for each pair, not the names: copied into every
// light they took some 64 bytes a pair for as long as the scene lived.
TEST_F(SceneLoadTest, LightsLeavingOutManyObjectsKeepNoCopyOfTheirNames)
{
    constexpr int kObjects = 4000;
    auto objectName = [](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "object%010d", i);
        return std::string(name);
    };
    {
        ScenePack::Scene pack;
        AddWoodAndSun(&pack);
        for (size_t l = 1; l < kMaxSceneLights; ++l) {
            auto* light = pack.add_light();
            *light = pack.light(0);
            light->mutable_object()->set_name("Lamp" + std::to_string(l));
        }
        for (auto& light : *pack.mutable_light())
            for (int i = 1; i < kObjects; ++i)
                light.add_excludedobject(objectName(i));
        for (int i = 0; i < kObjects; ++i)
            AddGeomObject(&pack, objectName(i), "", 0, 50, 0, 0, "");
        storage.files["lamps.SSS"] = Serialize(pack);
    }
    const uint64_t packBytes = storage.files["lamps.SSS"].size();
    Scene scene(device);
    const size_t before = HeapInUse();
    // Nor are the names held while the objects are made: each list is read
    // once, into the objects' places, before any object is made (this pack
    // held over 100 MB then; one of 118 MB of 200 lights each leaving out
    // 32,768 objects held 209 MB more at its peak and spent 1.2 s more
    // looking each name up a second time).
    size_t heldMaking = 0;
    scene.SetLoadingHook(objectName(0), [&](bool starting) {
        if (starting)
            heldMaking = HeapInUse() - std::min(HeapInUse(), before);
    });
    scene.Load("lamps.SSS", nullptr);
    ASSERT_EQ(scene.GetLights().size(), kMaxSceneLights);
    EXPECT_LT(HeapInUse() - std::min(HeapInUse(), before), packBytes) << "for a pack of " << packBytes << " bytes";
    EXPECT_GT(heldMaking, 0u);
    EXPECT_LT(heldMaking, packBytes) << "for a pack of " << packBytes << " bytes";
    // Each light leaves an object out once, in the lights' address order.
    std::vector<Light*> all { scene.FindLight("Sun") };
    for (size_t l = 1; l < kMaxSceneLights; ++l)
        all.push_back(scene.FindLight("Lamp" + std::to_string(l)));
    std::sort(all.begin(), all.end(), std::less<>());
    EXPECT_EQ(scene.FindGeomObject(objectName(kObjects - 1))->GetExcludedLights(), all);
    EXPECT_EQ(scene.FindGeomObject(objectName(1))->GetExcludedLights(), all);
    EXPECT_TRUE(scene.FindGeomObject(objectName(0))->GetExcludedLights().empty());
}

// A pack's pictures are found by name through the pack's own records: a
// table with a copy of every name held 8 million pictures no map names
// (480 MB) 700 MB past what reading the pack allows, while the objects were
// made.
TEST_F(SceneLoadTest, PicturesNoMapNamesHoldNoCopyOfTheirNames)
{
    constexpr int kPictures = 200000;
    {
        ScenePack::Scene pack;
        AddWoodAndSun(&pack);
        AddGeomObject(&pack, "Box", "", 0, 50, 0, 0, "");
        for (int i = 0; i < kPictures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "unused%08d.png", i);
            auto* image = pack.add_textureimage();
            image->set_name(name);
            image->set_data(std::string(48, 'x'));
        }
        storage.files["pictures.SSS"] = Serialize(pack);
    }
    const std::string& bytes = storage.files["pictures.SSS"];
    // What the pack's records take once read, whoever reads them.
    size_t records = 0;
    {
        const size_t before = HeapInUse();
        ScenePack::Scene read;
        ASSERT_TRUE(read.ParseFromString(bytes));
        records = HeapInUse() - std::min(HeapInUse(), before);
    }
    Scene scene(device);
    const size_t before = HeapInUse();
    size_t heldMaking = 0;
    scene.SetLoadingHook("Box", [&](bool starting) {
        if (starting)
            heldMaking = HeapInUse() - std::min(HeapInUse(), before);
    });
    LogCapture capture;
    scene.Load("pictures.SSS", nullptr);
    ASSERT_NE(scene.FindGeomObject("Box"), nullptr) << capture.Text();
    EXPECT_GT(heldMaking, 0u);
    // Beyond the records: some bytes a picture, not a table node and a name.
    EXPECT_LT(heldMaking, records + size_t(kPictures) * 24)
        << "records " << records << ", pack " << bytes.size() << " bytes";
}

// Of the objects sharing a name only the first given joins the scene; the
// others are refused as taken names and never drawn. Every light leaving out
// that one name was given to each of them: 256 lights and 65,000 objects of
// one name (a pack of 6 MB) kept 128 MB of excluded lights more than the
// same pack without the names.
TEST_F(SceneLoadTest, LightsLeaveOutOnlyTheObjectThatTakesTheName)
{
    constexpr int kObjects = 16000;
    auto load = [&](bool leaveOut, size_t* held) {
        ScenePack::Scene pack;
        AddWoodAndSun(&pack);
        for (size_t l = 1; l < kMaxSceneLights; ++l) {
            auto* light = pack.add_light();
            *light = pack.light(0);
            light->mutable_object()->set_name("Lamp" + std::to_string(l));
        }
        if (leaveOut)
            for (auto& light : *pack.mutable_light())
                light.add_excludedobject("Twin");
        AddGeomObject(&pack, "Twin", "", 0, 50, 0, 1, "Wood");
        for (int i = 1; i < kObjects; ++i)
            AddGeomObject(&pack, "Twin", "", float(i), 50, 0, 0, "");
        storage.files["twins.SSS"] = Serialize(pack);
        pack.Clear();
        auto scene = std::make_unique<Scene>(device);
        const size_t before = HeapInUse();
        scene->Load("twins.SSS", nullptr);
        *held = HeapInUse() - std::min(HeapInUse(), before);
        storage.files.erase("twins.SSS");
        return scene;
    };
    size_t heldWithout = 0, heldWith = 0;
    load(false, &heldWithout);
    const auto scene = load(true, &heldWith);
    EXPECT_LT(heldWith, heldWithout + (size_t(1) << 20)) << "without the names " << heldWithout;
    // The object in the scene, the first given, is left out by every light.
    GeomObject* twin = scene->FindGeomObject("Twin");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->GetMeshCount(), 1u);
    EXPECT_EQ(twin->GetExcludedLights().size(), kMaxSceneLights);
}

// A pack of many small messages would take many times its size to parse: it
// is measured first and refused before the parser takes any of it, while a
// pack of many key frames, which takes a few times its size, is read.
// Unknown fields count at what the parser keeps of them: light types the
// enumeration does not name (10 MB of them held 134 MB) and empty unknown
// texts, alone or in a group (5-6 MB held 187-211 MB), passed the measure.
TEST_F(SceneLoadTest, PacksOfManySmallMessagesAreRefusedBeforeParsing)
{
    auto varint = [](uint64_t v) {
        std::string out;
        for (; v >= 0x80; v >>= 7)
            out += char(v | 0x80);
        return out + char(v);
    };
    auto field = [&](int number, const std::string& body) {
        return varint(uint64_t(number) << 3 | 2) + varint(body.size()) + body;
    };
    auto repeat = [](const std::string& piece, int times) {
        std::string out;
        out.reserve(piece.size() * size_t(times));
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    ScenePack::Scene keys;
    {
        auto* g = keys.add_geomobject();
        SetObject(g->mutable_object(), "Keyed");
        for (int t = 1; t < 20000; ++t) {
            auto* frame = g->mutable_object()->add_matrixframe();
            frame->set_time(t);
            SetTranslation(frame->mutable_matrix(), float(t), 0, 0);
        }
    }
    struct Case {
        const char* name;
        std::string bytes;
        const char* heaviest; // empty when the pack is read
    };
    const Case cases[] = {
        // GeomObject { MeshFrame { a million empty Mesh } }
        { "empty meshes", field(3, field(3, repeat(field(2, ""), 1000000))), "Mesh" },
        // Environment { two million empty excluded names }
        { "empty names", field(6, repeat(field(2, ""), 2000000)), "Environment" },
        // five million unknown whole-number fields
        { "unknown fields", repeat(std::string("\x78\x01", 2), 5000000), "Scene" },
        // Light { five million light types the enumeration does not name },
        // each kept as an unknown field
        { "unknown light types", field(4, repeat(std::string("\x10\x05", 2), 5000000)), "Light" },
        // two and a half million unknown empty texts, each a text of its own
        { "unknown empty texts", repeat(field(15, ""), 2500000), "Scene" },
        // a group of three million unknown empty texts
        { "texts in a group", "\x7b" + repeat(field(15, ""), 3000000) + "\x7c", "Scene" },
        { "key frames", Serialize(keys), "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".SSS";
        storage.files[file] = c.bytes;
        Scene scene(device);
        LogCapture capture;
        const size_t before = HeapInUse();
        const unsigned items = scene.LoadScenePack(file);
        const size_t grown = HeapInUse() - std::min(HeapInUse(), before);
        if (*c.heaviest) {
            EXPECT_EQ(items, 0u);
            EXPECT_LT(grown, size_t(16) << 20);
            EXPECT_TRUE(capture.Contains("ERROR: scene file " + file + " is not read: its "));
            EXPECT_TRUE(capture.Contains(std::string("(most for ") + c.heaviest + " messages), for "
                + std::to_string(c.bytes.size()) + " bytes\n"));
            scene.Load(file, nullptr);
            EXPECT_TRUE(capture.Contains("FAILED to load scene file: " + file));
        } else {
            EXPECT_EQ(items, 1u);
            scene.Load(file, nullptr);
            ASSERT_NE(scene.FindObject("Keyed", OBJECT_TYPE_PLAIN), nullptr);
            EXPECT_EQ(scene.FindObject("Keyed", OBJECT_TYPE_PLAIN)->GetKeyFrameCount(), 20000u);
        }
        storage.files.erase(file);
    }
}

// Mesh frames after the first make a frame entry and a vertex frame for each
// of their meshes: a pack's objects make 262,144 entries together at most,
// and an object past that keeps its first mesh frame.
TEST_F(SceneLoadTest, LaterMeshFramesStopAtThePackBound)
{
    ScenePack::Scene pack;
    for (const char* name : { "A", "B" }) {
        auto* g = pack.add_geomobject();
        SetObject(g->mutable_object(), name);
        auto* first = g->add_meshframe();
        first->set_time(0);
        BoxMesh(first->add_mesh(), 1, "");
        for (int f = 1; f <= 10; ++f) {
            auto* frame = g->add_meshframe();
            frame->set_time(f * 100);
            for (int m = 0; m < 16384; ++m)
                frame->add_mesh();
        }
    }
    storage.files["frames.SSS"] = Serialize(pack);
    Scene scene(device);
    LogCapture capture;
    scene.Load("frames.SSS", nullptr);
    ASSERT_NE(scene.FindGeomObject("A"), nullptr);
    ASSERT_NE(scene.FindGeomObject("B"), nullptr);
    EXPECT_EQ(scene.FindGeomObject("A")->GetMeshFrameCount(), 11u);
    EXPECT_EQ(scene.FindGeomObject("B")->GetMeshFrameCount(), 0u);
    EXPECT_EQ(scene.FindGeomObject("B")->GetMeshCount(), 1u);
    EXPECT_TRUE(capture.Contains("ERROR: object \"B\" of frames.SSS keeps only its first mesh frame: the meshes of the "
                                 "pack's later mesh frames would make more than 262144 frame entries\n"));
}

// A material takes some 6 KB and its effect's choice: a pack's materials
// stop at 4,096 a scene, those replaced by a later one of the same name
// counted too (the scene keeps them for the meshes that still draw with them).
TEST_F(SceneLoadTest, MaterialsStopAtTheSceneBound)
{
    for (const bool sameName : { false, true }) {
        SCOPED_TRACE(sameName ? "one name" : "distinct names");
        ScenePack::Scene pack;
        for (int i = 0; i < 4100; ++i)
            SetMaterial(pack.add_material(), sameName ? "M" : "M" + std::to_string(i), 1, 0, 0);
        storage.files["materials.SSS"] = Serialize(pack);
        Scene scene(device);
        LogCapture capture;
        scene.Load("materials.SSS", nullptr);
        EXPECT_EQ(scene.GetMaterialCount(), sameName ? 1u : 4096u);
        EXPECT_TRUE(capture.Contains(
            "ERROR: 4 materials of materials.SSS are skipped: a scene holds at most 4096 materials\n"));
        scene.Load("materials.SSS", nullptr);
        EXPECT_TRUE(capture.Contains(
            "ERROR: 4100 materials of materials.SSS are skipped: a scene holds at most 4096 materials\n"));
        EXPECT_EQ(scene.FindMaterial("M4095") != nullptr, !sameName);
        EXPECT_EQ(scene.FindMaterial("M4096"), nullptr);
    }
}

// A scene's maps make textures of at most so many texels together: one
// picture decoded again under every material's diffuse name (4 MB a material
// of 110 bytes before), or many pictures each a texture of their own.
TEST_F(SceneLoadTest, TexturesStopAtTheScenesTexelBound)
{
    struct Case {
        const char* name;
        bool onePicture;
        const char* firstRefused;
        const char* refused;
    };
    // The small picture takes a texel of the bound in the first.
    const Case cases[]
        = { { "one picture under many names", true, "big.tga", "113" }, { "many pictures", false, "p16.tga", "112" } };
    g_MapMipLevels = { 1, 1, 1, 1 };
    constexpr int kMaterials = 128, kSide = 256;
    constexpr uint64_t kBound = uint64_t(1) << 20; // 16 pictures
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenePack::Scene pack;
        auto addImage = [&](const std::string& name, unsigned side) {
            auto* image = pack.add_textureimage();
            image->set_name(name);
            image->set_data(testsupport::SolidTga32(side, side, 0xFF808080u));
        };
        addImage("dot.tga", 1);
        if (c.onePicture)
            addImage("big.tga", kSide);
        for (int i = 0; i < kMaterials; ++i) {
            const std::string n = std::to_string(i);
            auto* material = pack.add_material();
            SetMaterial(material, "M" + n, 1, 1, 1);
            auto* diffuse = material->add_texturemap();
            diffuse->set_typename_("Diffuse");
            diffuse->set_texcoordchannel(0);
            if (c.onePicture) {
                // Named by its first texture, loaded from the second; the
                // alpha map is combined with it under that name.
                diffuse->set_addressmodes(2);
                diffuse->add_texture("unnamed" + n);
                diffuse->add_texture("dot.tga");
                auto* alpha = material->add_texturemap();
                alpha->set_typename_("Alpha");
                alpha->set_texcoordchannel(0);
                alpha->add_texture("big.tga");
            } else {
                addImage("p" + n + ".tga", kSide);
                diffuse->add_texture("p" + n + ".tga");
            }
        }
        storage.files["textures.SSS"] = Serialize(pack);
        const size_t before = HeapInUse();
        {
            Scene scene(device);
            scene.SetTextureTexelBound(kBound);
            LogCapture capture;
            scene.Load("textures.SSS", nullptr);
            EXPECT_LE(scene.GetTextureTexels(), kBound);
            EXPECT_GE(scene.GetTextureCount(), 16u);
            EXPECT_LT(HeapInUse() - before, size_t(12) << 20); // 4 MB of texels, 32 MB before
            EXPECT_TRUE(capture.Contains(std::string("ERROR: texture ") + c.firstRefused
                + " of textures.SSS (256x256) is not loaded: the scene's textures would hold more than 1 million "
                  "texels\n"))
                << capture.Text();
            EXPECT_TRUE(
                capture.Contains(std::string("ERROR: ") + c.refused + " textures of textures.SSS are not loaded"));
            // The materials are all there, those past the bound without the texture.
            EXPECT_EQ(scene.GetMaterialCount(), size_t(kMaterials));
        }
        storage.files.erase("textures.SSS");
    }
}

// Every frame of a map looks its picture up by name, in every storage when
// it is missing (5 million frames of a missing picture, a pack of 70 MB, took
// 8.7 s to load with one folder mounted): a pack's maps name at most so many
// frames together, in whatever maps and materials they come, those past it
// left out with a line.
TEST_F(SceneLoadTest, MapFramesStopAtThePacksBound)
{
    struct Case {
        const char* name;
        int materials, maps, frames; // maps a material, frames a map
    };
    const int over = int(kScenePackMapFrameLimit) + 4000;
    const Case cases[] = {
        { "one map of many frames", 1, 1, over },
        { "many maps of a frame", 1, over, 1 },
        { "many materials", 64, 2, over / 128 + 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenePack::Scene pack;
        auto* image = pack.add_textureimage();
        image->set_name("dot.tga");
        image->set_data(testsupport::SolidTga32(1, 1, 0xFF808080u));
        for (int m = 0; m < c.materials; ++m) {
            auto* material = pack.add_material();
            SetMaterial(material, "M" + std::to_string(m), 1, 1, 1);
            for (int k = 0; k < c.maps; ++k) {
                auto* map = material->add_texturemap();
                map->set_typename_("Diffuse");
                map->set_texcoordchannel(0);
                for (int f = 0; f < c.frames; ++f)
                    map->add_texture("dot.tga");
            }
        }
        storage.files["frames.SSS"] = Serialize(pack);
        Scene scene(device);
        for (int load = 0; load < 2; ++load) {
            // The second load replaces the first one's materials.
            LogCapture capture;
            scene.Load("frames.SSS", nullptr);
            size_t frames = 0;
            for (int m = 0; m < c.materials; ++m)
                frames += scene.FindMaterial("M" + std::to_string(m))->GetMap(MAP_DIFFUSE)->GetFrameCount();
            EXPECT_EQ(frames, kScenePackMapFrameLimit) << "load " << load;
            EXPECT_EQ(scene.GetMaterialCount(), size_t(c.materials));
            EXPECT_TRUE(capture.Contains("of frames.SSS loses frames: the pack's maps would name more than "
                + std::to_string(kScenePackMapFrameLimit) + " frames\n"))
                << capture.Text().substr(0, 2000);
        }
        storage.files.erase("frames.SSS");
    }
}

// An alpha map combined with the diffuse map looks each of its frames up
// under the diffuse map's first name joined to its own: a first name of
// 10 MB (a pack of 10 MB) made every frame copy and compare 10 MB (2,000
// frames of one picture, 4.9 s) and kept a copy for every picture it loaded
// (100 pictures of a texel, 982 MB). A texture name is no longer than a
// file's path; longer ones are left out of their maps with a line.
TEST_F(SceneLoadTest, TextureNamesLongerThanAPathAreLeftOut)
{
    struct Case {
        const char* name;
        size_t length; // of the diffuse map's first name
        bool kept;
    };
    const Case cases[] = {
        { "as long as a path", kMaxTextureNameLength, true },
        { "one longer", kMaxTextureNameLength + 1, false },
        { "4 MB", size_t(4) << 20, false },
    };
    constexpr int kPictures = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string longName(c.length, 'n');
        {
            ScenePack::Scene pack;
            auto addImage = [&](const std::string& name) {
                auto* image = pack.add_textureimage();
                image->set_name(name);
                image->set_data(testsupport::SolidTga32(1, 1, 0xFF808080u));
            };
            addImage("dot.tga");
            auto* material = pack.add_material();
            SetMaterial(material, "M", 1, 1, 1);
            // Named by its first texture, loaded from the second; the alpha
            // map is combined with it under that name.
            auto* diffuse = material->add_texturemap();
            diffuse->set_typename_("Diffuse");
            diffuse->set_texcoordchannel(0);
            diffuse->set_addressmodes(2);
            diffuse->add_texture(longName);
            diffuse->add_texture("dot.tga");
            auto* alpha = material->add_texturemap();
            alpha->set_typename_("Alpha");
            alpha->set_texcoordchannel(0);
            for (int p = 0; p < kPictures; ++p) {
                addImage("p" + std::to_string(p) + ".tga");
                alpha->add_texture("p" + std::to_string(p) + ".tga");
            }
            storage.files["long.SSS"] = Serialize(pack);
        }
        const size_t before = HeapInUse();
        {
            Scene scene(device);
            LogCapture capture;
            scene.Load("long.SSS", nullptr);
            EXPECT_LT(HeapInUse() - std::min(HeapInUse(), before), size_t(24) << 20);
            Material* material = scene.FindMaterial("M");
            ASSERT_NE(material, nullptr);
            const std::string& name = material->GetMap(MAP_DIFFUSE)->GetName();
            EXPECT_TRUE(name == (c.kept ? longName : "dot.tga")) << "a name of " << name.size() << " characters";
            EXPECT_EQ(capture.Contains("ERROR: map Diffuse of material \"M\" of long.SSS leaves out a texture name of "
                          + std::to_string(c.length) + " characters, longer than "
                          + std::to_string(kMaxTextureNameLength) + "\n"),
                !c.kept)
                << capture.Text().substr(0, 2000);
            // The rest of the material is there: every picture of the alpha map.
            EXPECT_EQ(scene.GetTextureCount(), size_t(1 + kPictures));
        }
        storage.files.erase("long.SSS");
    }
}

// The parser's own message for a pack missing required fields names every
// one of them: 2 million maps without their texture channel (a pack of 58 MB)
// made a message of 97 MB and held 400 MB more at its peak. A pack missing
// them is still read as far as it goes and said to be incomplete in one line.
size_t g_parserLogBytes = 0;

TEST_F(SceneLoadTest, PacksMissingRequiredFieldsAreSaidSoInALine)
{
    constexpr int kMaps = 20000;
    ScenePack::Scene pack;
    auto* material = pack.add_material();
    SetMaterial(material, "M", 1, 1, 1);
    for (int k = 0; k < kMaps; ++k)
        material->add_texturemap()->set_typename_("Diffuse");
    const std::string bytes = pack.SerializePartialAsString();
    g_parserLogBytes = 0;
    google::protobuf::LogHandler* before = google::protobuf::SetLogHandler(
        [](google::protobuf::LogLevel, const char*, int, const std::string& message) {
            g_parserLogBytes += message.size();
        });
    ScenePack::Scene parsed;
    EXPECT_FALSE(ParseScenePack(bytes.data(), int(bytes.size()), &parsed));
    EXPECT_EQ(parsed.material(0).texturemap_size(), kMaps);
    storage.files["partial.SSS"] = bytes;
    Scene scene(device);
    LogCapture capture;
    scene.Load("partial.SSS", nullptr);
    google::protobuf::SetLogHandler(before);
    EXPECT_LT(g_parserLogBytes, 4096u);
    EXPECT_TRUE(capture.Contains("FAILED to parse scene file: partial.SSS\n")) << capture.Text().substr(0, 2000);
    EXPECT_NE(scene.FindMaterial("M"), nullptr);
    storage.files.erase("partial.SSS");
}

// Metadata read as JSON take some 30 times their bytes (a 4 MB pack of
// nested arrays took 122 MB, 1.5 s): a pack's texts are read up to 1 MiB
// together, in the order given, the rest left out with a line.
TEST_F(SceneLoadTest, MetadataStopAtThePacksBound)
{
    struct Case {
        const char* name;
        std::string (*text)(size_t values);
    };
    const Case cases[] = {
        { "nested arrays", [](size_t n) { return std::string(n, '[') + std::string(n, ']'); } },
        { "empty objects",
            [](size_t n) {
                std::string t = "[";
                for (size_t i = 0; i < n; ++i)
                    t += "{},";
                return t + "0]";
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenePack::Scene pack;
        SetMaterial(pack.add_material(), "Small", 1, 1, 1);
        pack.mutable_material(0)->set_metadata(R"({"diffuseMixMode": "MULTIPLY"})");
        SetMaterial(pack.add_material(), "Large", 1, 1, 1);
        pack.mutable_material(1)->set_metadata(c.text(2000000));
        AddGeomObject(&pack, "Box", "", 0, 0, 0, 1, "Small");
        pack.mutable_geomobject(0)->mutable_object()->set_metadata(c.text(600000));
        AddGeomObject(&pack, "Tagged", "", 0, 0, 0, 1, "Small");
        pack.mutable_geomobject(1)->mutable_object()->set_metadata(R"({"tag": 1})");
        storage.files["metadata.SSS"] = Serialize(pack);
        const size_t before = HeapInUse();
        {
            Scene scene(device);
            LogCapture capture;
            scene.Load("metadata.SSS", nullptr);
            EXPECT_LT(HeapInUse() - before, size_t(16) << 20);
            ASSERT_NE(scene.FindMaterial("Small"), nullptr);
            ASSERT_NE(scene.FindMaterial("Small")->GetProperties(), nullptr);
            EXPECT_EQ(scene.FindMaterial("Large")->GetProperties(), nullptr);
            ASSERT_NE(scene.FindGeomObject("Box"), nullptr);
            EXPECT_EQ(scene.FindGeomObject("Box")->GetProperties(), nullptr);
            ASSERT_NE(scene.FindGeomObject("Tagged")->GetProperties(), nullptr);
            EXPECT_EQ(scene.FindGeomObject("Tagged")->GetProperties()->at("tag"), 1);
            EXPECT_TRUE(capture.Contains("ERROR: the metadata of material \"Large\" of metadata.SSS ("))
                << capture.Text();
            EXPECT_TRUE(capture.Contains("is left out: the pack's metadata would take more than 1048576 bytes\n"));
            EXPECT_TRUE(
                capture.Contains("ERROR: the metadata of 2 materials and objects of metadata.SSS is left out\n"));
        }
        storage.files.erase("metadata.SSS");
    }
}

// A mesh without a known material chooses the default material's effect
// while the pack's side folder is mounted: the effect list it reads then
// must not hold files of that folder once the load took it away.
TEST_F(SceneLoadTest, EffectsReadFromTheSideFolderOutliveIt)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("side-folder");
    std::filesystem::create_directory(folder / "pack.textures");
    {
        std::ofstream side(folder / "pack.textures" / "Side.xml", std::ios::binary);
        side << R"~(<Effect><Name>SideEffect</Name><Condition></Condition>
<Technique><Name>T</Name><Pass><RenderState State="TextureFactor" Value="7"/></Pass></Technique></Effect>)~";
    }
    ScenePack::Scene pack;
    AddGeomObject(&pack, "Crate", "", 0, 5, 0, 1, "Nowhere");
    const std::string fileName = (folder / "pack.SSS").string();
    storage.files[fileName] = Serialize(pack);
    {
        Scene scene(device);
        scene.Load(fileName, nullptr);
        ASSERT_NE(scene.FindGeomObject("Crate"), nullptr);
    }
    std::filesystem::remove_all(folder);
    Material material;
    material.SetEffectName("Side.*");
    ASSERT_EQ(material.GetPassCount(), 1);
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    EXPECT_EQ(manager->GetRenderState(D3DRS_TEXTUREFACTOR), 7u);
    storage.files.erase(fileName);
}

// The matcher of std::regex recurses once per character: no name or pattern
// longer than a pack may give reaches it, whoever made it.
TEST_F(SceneLoadTest, NamesTooLongForThePatternsAreSkipped)
{
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Wood", 0.6f, 0.4f, 0.2f);
    const std::string longName(100000, 'n');
    SetMaterial(pack.add_material(), longName, 0.6f, 0.4f, 0.2f);
    AddGeomObject(&pack, longName, "", 0, 0, 0, 1, "Wood");
    AddGeomObject(&pack, "Short", "", 0, 0, 0, 1, "Wood");
    storage.files["names.SSS"] = Serialize(pack);
    Scene scene(device);
    bool hooked = false;
    scene.SetLoadingHook(".*", [&](bool) { hooked = true; });
    LogCapture capture;
    scene.Load("names.SSS", nullptr);
    EXPECT_TRUE(hooked);
    EXPECT_TRUE(capture.Contains("is skipped: its name is longer than 256 characters"));
    EXPECT_TRUE(capture.Contains("a material of names.SSS is skipped: its name of 100000 characters"));
    EXPECT_EQ(scene.FindGeomObject(longName), nullptr);
    EXPECT_EQ(scene.FindMaterial(longName), nullptr);
    // Nor does a script make one, by a clone's postfix.
    EXPECT_EQ(scene.FindGeomObject("Short")->Clone(longName, &scene, nullptr), nullptr);
    EXPECT_TRUE(capture.Contains("\"Short\" is not cloned: the name of its copy would be longer than 256 characters"));
    EXPECT_EQ(scene.FindMaterial("Wood" + longName), nullptr);
    size_t objects = 0, materials = 0;
    scene.ForEachObjectMatching(".*", [&](Object*) { ++objects; });
    scene.ForEachMaterialMatching(
        ".*", [](Material*, void* count) { ++*static_cast<size_t*>(count); }, &materials);
    EXPECT_EQ(objects, 1u);
    EXPECT_EQ(materials, 1u);
    EXPECT_EQ(scene.FindObjects(".*", OBJECT_TYPE_GEOMETRY).size(), 1u);
    EXPECT_TRUE(scene.FindObjects("Short" + longName, OBJECT_TYPE_GEOMETRY).empty());
    EXPECT_TRUE(capture.Contains("a name pattern of 100005 characters, more than 256, matches no name"));
}

// A pack's colours can hold any float: each channel saturates, NaN to 0.
TEST_F(SceneLoadTest, PackColoursSaturateWhateverTheirFloats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        DWORD channel;
    } rows[] = { { nan, 0 }, { -nan, 0 }, { inf, 255 }, { -inf, 0 }, { 1e30f, 255 }, { -1e30f, 0 }, { -0.0f, 0 },
        { 1e-40f, 0 }, { 0.5f, 128 }, { 1.0f, 255 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(PackColor(D3DXCOLOR(row.value, 0, 0, 1)), 0xFF000000u | (row.channel << 16));
        EXPECT_EQ(PackColor(D3DXCOLOR(0, 0, row.value, row.value)), (row.channel << 24) | row.channel);
    }
    ScenePack::Scene pack = Pack();
    SetColor(pack.mutable_environment()->mutable_ambient(), nan, inf, -nan, nan);
    storage.files["nan.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("nan.SSS", nullptr);
    ASSERT_NE(scene.FindGeomObject("House"), nullptr);
    EXPECT_EQ(scene.FindGeomObject("House")->GetAmbientOverride(), D3DCOLOR(0xFF00FF00));
}

// Objects by a pattern and a kind, in name order.
TEST_F(SceneLoadTest, FindObjectsByPatternAndKind)
{
    storage.files["village.SSS"] = Serialize(Pack());
    Scene scene(device);
    scene.Load("village.SSS", nullptr);
    auto names = [](const std::vector<Object*>& objects) {
        std::vector<std::string> list;
        for (Object* o : objects)
            list.push_back(o->GetName());
        return list;
    };
    EXPECT_EQ(names(scene.FindObjects("[HS].*", OBJECT_TYPE_GEOMETRY)), (std::vector<std::string> { "House", "Shed" }));
    EXPECT_EQ(names(scene.FindObjects("Cam.*", OBJECT_TYPE_CAMERA)), (std::vector<std::string> { "Cam", "Cam2" }));
    EXPECT_TRUE(scene.FindObjects("Cam.*", OBJECT_TYPE_GEOMETRY).empty());
    EXPECT_TRUE(scene.FindObjects("ouse", OBJECT_TYPE_GEOMETRY).empty()); // the whole name
    LogCapture capture;
    EXPECT_TRUE(scene.FindObjects("(", OBJECT_TYPE_GEOMETRY).empty());
    EXPECT_TRUE(capture.Contains("ERROR: the name pattern \"(\" is no expression taken here"));
}

TEST_F(SceneLoadTest, MissingFileFailsOnceAndForAll)
{
    Scene scene(device);
    LogCapture capture;
    scene.Load("nothing.SSS", nullptr);
    EXPECT_TRUE(capture.Contains("FAILED to load scene file: nothing.SSS"));
    EXPECT_TRUE(scene.GetObjects().empty());
    storage.files["nothing.SSS"] = Serialize(Pack());
    scene.Load("nothing.SSS", nullptr); // the empty entry stays
    EXPECT_TRUE(scene.GetObjects().empty());
}

// Bad packs: a clear line, no crash, and whatever the rules keep.
struct BadPackCase {
    const char* name;
    std::function<std::string()> bytes;
    const char* line;
    std::vector<std::string> loaded;
};

class BadPack : public SceneLoadTest, public ::testing::WithParamInterface<BadPackCase> { };

TEST_P(BadPack, GivesAClearLineAndNoCrash)
{
    storage.files["bad.SSS"] = GetParam().bytes();
    Scene scene(device);
    LogCapture capture;
    scene.Load("bad.SSS", nullptr);
    EXPECT_TRUE(capture.Contains(GetParam().line)) << capture.Text();
    for (const std::string& name : GetParam().loaded)
        EXPECT_NE(scene.FindObject(name, OBJECT_TYPE_PLAIN), nullptr) << name;
    scene.Render(); // what was loaded draws
}

std::string Varint(uint64_t v)
{
    std::string s;
    do {
        uint8_t b = uint8_t(v & 0x7F);
        v >>= 7;
        s.push_back(char(v ? b | 0x80 : b));
    } while (v);
    return s;
}

std::string GoodPrefix()
{
    ScenePack::Scene pack;
    AddGeomObject(&pack, "Good", "", 0, 10, 0, 1, "");
    return Serialize(pack);
}

ScenePack::Scene WithBadMesh(const std::function<void(ScenePack::Mesh&)>& spoil)
{
    ScenePack::Scene pack;
    AddGeomObject(&pack, "Good", "", 0, 10, 0, 1, "");
    auto* frame = pack.mutable_geomobject(0)->mutable_meshframe(0);
    BoxMesh(frame->add_mesh(), 2, "");
    spoil(*frame->mutable_mesh(1));
    return pack;
}

INSTANTIATE_TEST_SUITE_P(Packs, BadPack,
    ::testing::Values(BadPackCase { "Truncated",
                          [] {
                              std::string s = GoodPrefix() + GoodPrefix();
                              return s.substr(0, s.size() - 7);
                          },
                          "FAILED to parse scene file: bad.SSS", { "Good" } },
        // A geometry object whose properties come as a number: they are
        // missing, the parse fails its check and the object is skipped.
        BadPackCase { "WrongWireType", [] { return GoodPrefix() + std::string("\x1A\x02\x08\x05", 4); },
            "FAILED to parse scene file: bad.SSS", { "Good" } },
        BadPackCase { "HugeLengthClaim",
            [] { return GoodPrefix() + std::string("\x1A", 1) + Varint(700u << 20) + "short"; },
            "FAILED to parse scene file: bad.SSS", { "Good" } },
        BadPackCase { "CountsPastTheData",
            [] { return Serialize(WithBadMesh([](ScenePack::Mesh& m) { m.set_numvertices(100000); })); },
            "mesh 1 of object Good is rejected", { "Good" } },
        BadPackCase { "IndexPastTheVertices",
            [] { return Serialize(WithBadMesh([](ScenePack::Mesh& m) { (*m.mutable_indices())[0] = char(77); })); },
            "is past the 24 vertices", { "Good" } },
        BadPackCase { "RepeatedNames",
            [] {
                ScenePack::Scene pack;
                AddGeomObject(&pack, "Twin", "", 0, 0, 0, 1, "");
                AddGeomObject(&pack, "Twin", "", 5, 0, 0, 1, "");
                return Serialize(pack);
            },
            "ERROR: object \"Twin\" already exists in the scene!", { "Twin" } },
        BadPackCase { "ObjectWithoutKeyFrames",
            [] {
                ScenePack::Scene pack;
                AddGeomObject(&pack, "Good", "", 0, 0, 0, 1, "");
                AddGeomObject(&pack, "Bare", "", 0, 0, 0, 1, "");
                pack.mutable_geomobject(1)->mutable_object()->clear_matrixframe();
                AddGeomObject(&pack, "Orphan", "Bare", 0, 0, 0, 1, "");
                return Serialize(pack);
            },
            "ERROR: object \"Bare\" is skipped: it has no key frame", { "Good", "Orphan" } },
        BadPackCase { "ShortMatrix",
            [] {
                ScenePack::Scene pack;
                AddCamera(&pack, "Cam", 0, 0, 0);
                pack.mutable_camera(0)
                    ->mutable_object()
                    ->mutable_matrixframe(0)
                    ->mutable_matrix()
                    ->mutable_values()
                    ->RemoveLast();
                AddGeomObject(&pack, "Good", "", 0, 0, 0, 1, "");
                return Serialize(pack);
            },
            "ERROR: camera \"Cam\" is skipped", { "Good" } },
        BadPackCase { "BadMetadata",
            [] {
                ScenePack::Scene pack;
                AddGeomObject(&pack, "Good", "", 0, 0, 0, 1, "");
                pack.mutable_geomobject(0)->mutable_object()->set_metadata("{not json");
                return Serialize(pack);
            },
            "has metadata that is not JSON", { "Good" } }),
    [](const auto& info) { return std::string(info.param.name); });

class ScenePass : public SceneLoadTest { };

TEST_F(ScenePass, UpdatesCullsLightsAndDrawsEachVisibleMesh)
{
    storage.files["village.SSS"] = Serialize(Pack());
    Scene scene(device);
    scene.Load("village.SSS", nullptr);
    log->Clear();
    scene.Render();
    // In view of "Cam" (looking along +Y): House, Chimney, Shed, bb2_tree; the
    // occluder is never drawn.
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 4u);
    EXPECT_EQ(log->Count("SetLight"), 1u);
    EXPECT_EQ(Camera::GetCurrentCamera(), scene.FindCamera("Cam"));

    // Turned around, nothing is in view.
    Camera* cam = scene.FindCamera("Cam");
    D3DXMATRIX local = cam->GetLocalMatrix();
    local._31 = -local._31;
    local._32 = -local._32;
    local._33 = -local._33;
    cam->SetLocalMatrix(local);
    log->Clear();
    scene.Render();
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);

    // A hidden object draws nothing either.
    cam->SetLocalMatrix(scene.FindCamera("Cam2")->GetLocalMatrix());
    scene.FindGeomObject("House")->SetVisible(false, true);
    log->Clear();
    scene.Render();
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 2u);
}

TEST_F(ScenePass, OpaquePartsByBufferThenNearestFirst)
{
    ResetVertexBufferOrdinals();
    storage.files["village.SSS"] = Serialize(Pack());
    Scene scene(device);
    scene.Load("village.SSS", nullptr);
    scene.Render();
    const auto& parts = scene.GetRenderQueue().GetParts();
    ASSERT_EQ(parts.size(), 5u);
    for (size_t i = 1; i < parts.size(); ++i)
        EXPECT_FALSE(CompareRenderQueueParts(parts[i], parts[i - 1])) << i;
    EXPECT_EQ(parts[0]->group, 100000); // one shared vertex buffer
    EXPECT_EQ(static_cast<GeomObjectPart*>(parts[0])->GetOwner()->GetName(), "Wall_Occluder_1"); // nearest (y = 40)
}

TEST_F(ScenePass, SceneWithoutCameraStillUpdatesAndAssignsLights)
{
    ScenePack::Scene pack = Pack();
    pack.clear_camera();
    storage.files["dark.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("dark.SSS", nullptr);
    EXPECT_EQ(scene.GetCamera(), nullptr);
    log->Clear();
    scene.Render();
    EXPECT_EQ(log->Count("SetLight"), 1u);
}

} // namespace

namespace {

using namespace scene_test;

class SceneServicesTest : public SceneTest { };

TEST_F(SceneServicesTest, CamerasDistancesAndDeletionThroughTheRegisteredServices)
{
    CSceneServices* previous = RegisterSceneServices(GetSceneGraphServices());
    ScenePack::Scene pack;
    AddCamera(&pack, "Front", 0, 0, 0);
    AddCamera(&pack, "Back", 0, 30, 40);
    storage.files["cams.SSS"] = Serialize(pack);
    Scene* scene = new Scene(device);
    scene->Load("cams.SSS", nullptr);
    ScreensaverSeams::SetCamerasAspectRatio(scene, 2.0f);
    EXPECT_EQ(scene->FindCamera("Back")->GetAspectRatio(), 2.0f);
    EXPECT_TRUE(ScreensaverSeams::SelectCamera(scene, "Back"));
    EXPECT_EQ(scene->GetCamera(), scene->FindCamera("Back"));
    EXPECT_FALSE(ScreensaverSeams::SelectCamera(scene, "Side"));
    float distance = 0;
    EXPECT_TRUE(ScreensaverSeams::GetObjectDistance(scene, "Front", "Back", &distance));
    EXPECT_FLOAT_EQ(distance, 50.0f);
    EXPECT_FALSE(ScreensaverSeams::GetObjectDistance(scene, "Front", "Nobody", &distance));
    ScreensaverSeams::DeleteScene(scene);
    RegisterSceneServices(previous);
}

} // namespace

