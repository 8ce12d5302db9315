#include "SceneTestSupport.h"

#include <names_of_one_hash.h>

#include <Engine/AnimationController.h>
#include <Engine/Camera.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DebugInfo.h>
#include <Engine/GeomObject.h>
#include <Engine/Light.h>
#include <Engine/Material.h>
#include <Engine/ObjectInformation.h>
#include <Engine/Scene.h>

#include "Scene/ScenePackIO.h"

#include <tga_files.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <set>

namespace {

using namespace scene_test;

class GeomObjectTest : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        ObjectInformationPage::ResetForTests();
    }
    void TearDown() override
    {
        ObjectInformationPage::ResetForTests();
        SceneTest::TearDown();
    }
    // Loads a pack into `scene` with boxes at the given positions (half size 1).
    void LoadBoxes(Scene& scene, const std::vector<std::pair<std::string, float>>& boxesAtY, int frames = 1)
    {
        ScenePack::Scene pack;
        SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
        for (const auto& [name, y] : boxesAtY) {
            AddGeomObject(&pack, name, "", 0, y, 0, 1, "Paint");
            for (int f = 1; f < frames; ++f) {
                auto* frame = pack.mutable_geomobject(pack.geomobject_size() - 1)->add_meshframe();
                *frame = pack.geomobject(pack.geomobject_size() - 1).meshframe(0);
                frame->set_time(f * 100);
                BoxMesh(frame->mutable_mesh(0), 1.0f + float(f), "Paint");
            }
        }
        AddCamera(&pack, "Cam", 0, 0, 0);
        storage.files["boxes.SSS"] = Serialize(pack);
        scene.Load("boxes.SSS", nullptr);
        scene.GetCamera()->Apply(device);
    }
};

TEST_F(GeomObjectTest, PickingStepsThroughTheObjectsUnderTheCursorNearestFirst)
{
    Scene scene(device);
    LoadBoxes(scene, { { "Far", 20 }, { "Near", 5 }, { "Middle", 9 }, { "Behind", -6 } });
    ObjectInformationPage* page = ObjectInformationPage::GetInstance();
    // The centre of the 320 x 240 viewport looks along +Y through all three.
    std::vector<std::string> picked;
    for (int i = 0; i < 4; ++i) {
        page->OnMouse(0, 160, 120);
        picked.push_back(page->GetSelected() ? page->GetSelected()->GetName() : "-");
    }
    EXPECT_EQ(picked, (std::vector<std::string> { "Near", "Middle", "Far", "Near" }));
    EXPECT_EQ(page->GetSelected()->GetDebugFlags(), 0x3F);
    float distance = 0;
    EXPECT_TRUE(scene.FindGeomObject("Behind")->HitTest(160, 120, &distance));
    EXPECT_LT(distance, 0.0f);
    page->Select(nullptr);
    EXPECT_EQ(scene.FindGeomObject("Near")->GetDebugFlags(), 0);
}

TEST_F(GeomObjectTest, ThePageHoldsExactlyTheObjectsAliveWhicheverOrderTheyLeave)
{
    ObjectInformationPage* page = ObjectInformationPage::GetInstance();
    const size_t before = page->GetEntries().size();
    std::vector<std::unique_ptr<GeomObject>> objects;
    for (int i = 0; i < 9; ++i)
        objects.push_back(std::make_unique<GeomObject>("Part" + std::to_string(i)));
    GeomObject copy(*objects[4], "Copy");
    // The last, the first, then two from the middle leave; the copy stays.
    for (size_t gone : { 8u, 0u, 4u, 5u }) {
        objects[gone].reset();
        std::multiset<const CObjectInformation*> held(
            page->GetEntries().begin() + ptrdiff_t(before), page->GetEntries().end());
        std::multiset<const CObjectInformation*> alive { &copy };
        for (const auto& object : objects)
            if (object)
                alive.insert(object.get());
        EXPECT_EQ(held, alive) << "after part " << gone << " left";
    }
}

TEST_F(GeomObjectTest, SecondClickOnTheOnlyObjectClearsThePick)
{
    Scene scene(device);
    LoadBoxes(scene, { { "Solo", 10 } });
    ObjectInformationPage* page = ObjectInformationPage::GetInstance();
    page->OnMouse(0, 160, 120);
    ASSERT_EQ(page->GetSelected(), scene.FindGeomObject("Solo"));
    page->OnMouse(0, 160, 120);
    EXPECT_EQ(page->GetSelected(), nullptr);
    EXPECT_EQ(scene.FindGeomObject("Solo")->GetDebugFlags(), 0);
}

TEST_F(GeomObjectTest, PageDescribesVertexFormatsAndColours)
{
    Scene scene(device);
    LoadBoxes(scene, { { "Crate", 10 } });
    EXPECT_EQ(ObjectInformationPage::DescribeVertexFormat(scene.FindGeomObject("Crate")->GetMesh(0)),
        "S: POSITION NORMAL TEXCOORD0(2) ");
    EXPECT_EQ(ObjectInformationPage::FormatColor({ 1, 0.5f, 0.25f, 0 }), "1.00 0.50 0.25 0.00");
    ObjectInformationPage::GetInstance()->Select(scene.FindGeomObject("Crate"));
    ObjectInformationPage::GetInstance()->Update(); // prints into the overlay
}

// A pack's metadata can nest as deep as the pack is long: the page shows its
// text only when it is small and shallow, its size otherwise.
TEST_F(GeomObjectTest, PageShowsDeepOrLargePropertiesByTheirSize)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::vector<std::pair<std::string, std::string>> cases = {
        { R"({"diffuseMixMode":"screen","list":[1,[2]]})", R"({"diffuseMixMode":"screen","list":[1,[2]]})" },
        { deep, "100000 values, 100000 levels deep, not shown" },
        { "\"" + std::string(5000, 'x') + "\"", "1 values, 1 levels deep, not shown" },
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(ObjectInformationPage::DescribeProperties(nlohmann::json::parse(text)), shown);

    Scene scene(device);
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Deep", 1, 0, 0);
    pack.mutable_material(0)->set_metadata(deep);
    AddGeomObject(&pack, "Crate", "", 0, 10, 0, 1, "Deep");
    AddCamera(&pack, "Cam", 0, 0, 0);
    storage.files["deep.SSS"] = Serialize(pack);
    scene.Load("deep.SSS", nullptr);
    CDebugInfo::DestroyInstance();
    ObjectInformationPage::GetInstance()->Select(scene.FindGeomObject("Crate"));
    ObjectInformationPage::GetInstance()->Update();
    bool found = false;
    for (const std::string& line : CDebugInfo::GetInstance()->GetPrintfLines())
        found = found || line.find("metadata: 100000 values, 100000 levels deep, not shown") != std::string::npos;
    EXPECT_TRUE(found);
    ObjectInformationPage::GetInstance()->Select(nullptr);
    CDebugInfo::DestroyInstance();
}

TEST_F(GeomObjectTest, VisibilityRecursionSkipsOtherKinds)
{
    GeomObject parent("Parent"), child("Child"), grandchild("Grandchild"), underLight("UnderLight");
    Light light("Lamp");
    parent.AddChild(&child);
    child.AddChild(&grandchild);
    parent.AddChild(&light);
    light.AddChild(&underLight);
    parent.SetVisible(false, true);
    EXPECT_FALSE(grandchild.IsVisible());
    EXPECT_TRUE(underLight.IsVisible());
    EXPECT_TRUE(parent.IsSkinning()); // no meshes
}

TEST_F(GeomObjectTest, ClonesShareOneMaterialCopyPerPostfix)
{
    Scene scene(device);
    LoadBoxes(scene, { { "A", 5 }, { "B", 8 } });
    GeomObject* a = scene.FindGeomObject("A")->Clone("_2", &scene, nullptr);
    GeomObject* b = scene.FindGeomObject("B")->Clone("_2", &scene, nullptr);
    EXPECT_EQ(scene.FindGeomObject("A_2"), a);
    Material* copy = scene.FindMaterial("Paint_2");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(a->GetMesh(0)->GetMaterial(), copy);
    EXPECT_EQ(b->GetMesh(0)->GetMaterial(), copy);
    EXPECT_NE(a->GetMesh(0)->GetManagedVertexBuffer(), scene.FindGeomObject("A")->GetMesh(0)->GetManagedVertexBuffer());
    EXPECT_EQ(a->GetParent(), scene.GetRoot());
    EXPECT_EQ(scene.GetRenderQueue().GetSize(), 4u);
}

// The copy of each child joins its source's parent first, so the loop over
// the children must not walk the vector that grows under it.
TEST_F(GeomObjectTest, CloneCopiesEveryGeometryChildWhateverTheirNumber)
{
    for (int count = 1; count <= 5; ++count) {
        SCOPED_TRACE(count);
        Scene scene(device);
        ScenePack::Scene pack;
        SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
        AddGeomObject(&pack, "Parent", "", 0, 5, 0, 1, "Paint");
        for (int i = 0; i < count; ++i)
            AddGeomObject(&pack, "Child" + std::to_string(i), "Parent", float(i), 0, 0, 0.5f, "Paint");
        AddCamera(&pack, "Cam", 0, 0, 0);
        storage.files["family.SSS"] = Serialize(pack);
        scene.Load("family.SSS", nullptr);
        GeomObject* parent = scene.FindGeomObject("Parent");
        ASSERT_NE(parent, nullptr);
        ASSERT_EQ(parent->GetChildren().size(), size_t(count));
        GeomObject* copy = parent->Clone("_c", &scene, scene.GetRoot());
        EXPECT_EQ(parent->GetChildren().size(), size_t(count));
        ASSERT_EQ(copy->GetChildren().size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            GeomObject* child = scene.FindGeomObject("Child" + std::to_string(i) + "_c");
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->GetParent(), copy);
            EXPECT_EQ(scene.FindGeomObject("Child" + std::to_string(i))->GetParent(), parent);
        }
    }
}

// A clone's copy names are kept in an ordered set: children whose names share
// one hash (as a pack can make them) would each cost a step for every copy
// before them (32,767 such children took 27 s in one call).
TEST_F(GeomObjectTest, CloneOfChildrenWhoseNamesShareOneHashTakesLinearSteps)
{
    const std::vector<std::string> names = testsupport::NamesOfOneHash(32767, 15); // 240 bytes each
    Scene scene(device);
    ScenePack::Scene pack;
    AddGeomObject(&pack, "Parent", "", 0, 5, 0, 0, "");
    for (const std::string& name : names)
        AddGeomObject(&pack, name, "Parent", 0, 0, 0, 0, "");
    storage.files["onehash.SSS"] = Serialize(pack);
    scene.Load("onehash.SSS", nullptr);
    GeomObject* parent = scene.FindGeomObject("Parent");
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(parent->GetChildren().size(), names.size());
    GeomObject* copy = parent->Clone("_c", &scene, scene.GetRoot());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetChildren().size(), names.size());
    EXPECT_NE(scene.FindGeomObject(names[32766] + "_c"), nullptr);
}

// A copy placed inside its own source's subtree holds that subtree as it was
// before the call: never the copy itself, copied again and again.
TEST_F(GeomObjectTest, CloneIntoItsOwnSubtreeCopiesTheSubtreeAsItWas)
{
    for (const char* target : { "A", "B", "C" }) {
        SCOPED_TRACE(target);
        Scene scene(device);
        ScenePack::Scene pack;
        SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
        AddGeomObject(&pack, "A", "", 0, 5, 0, 1, "Paint");
        AddGeomObject(&pack, "B", "A", 1, 0, 0, 0.5f, "Paint");
        AddGeomObject(&pack, "C", "B", 1, 0, 0, 0.25f, "Paint");
        storage.files["family.SSS"] = Serialize(pack);
        scene.Load("family.SSS", nullptr);
        const size_t before = scene.GetObjects().size();
        GeomObject* copy = scene.FindGeomObject("A")->Clone("_c", &scene, scene.FindGeomObject(target));
        EXPECT_EQ(scene.GetObjects().size(), before + 3);
        EXPECT_EQ(copy->GetParent(), scene.FindGeomObject(target));
        ASSERT_EQ(copy->GetChildren().size(), 1u);
        EXPECT_EQ(copy->GetChildren()[0], scene.FindGeomObject("B_c"));
        ASSERT_EQ(scene.FindGeomObject("B_c")->GetChildren().size(), 1u);
        EXPECT_EQ(scene.FindGeomObject("B_c")->GetChildren()[0], scene.FindGeomObject("C_c"));
        EXPECT_TRUE(scene.FindGeomObject("C_c")->GetChildren().empty());
        EXPECT_EQ(scene.FindGeomObject("B")->GetParent(), scene.FindGeomObject("A"));
        EXPECT_EQ(scene.FindGeomObject("C")->GetParent(), scene.FindGeomObject("B"));
    }
}

// A (B (C)) cloned into the deepest object of its own copies: the subtree
// doubles its depth each time, until its copies would pass the depth bound.
TEST_F(GeomObjectTest, ClonesStopAtTheDepthBound)
{
    Scene scene(device);
    ScenePack::Scene pack;
    AddGeomObject(&pack, "A", "", 0, 0, 0, 0, "");
    AddGeomObject(&pack, "B", "A", 0, 0, 0, 0, "");
    AddGeomObject(&pack, "C", "B", 0, 0, 0, 0, "");
    storage.files["chain.SSS"] = Serialize(pack);
    scene.Load("chain.SSS", nullptr);
    LogCapture capture;
    Object* leaf = scene.FindGeomObject("C");
    int made = 0;
    for (int i = 1; i <= 10; ++i) {
        GeomObject* copy = scene.FindGeomObject("A")->Clone("_" + std::to_string(i), &scene, leaf);
        if (!copy)
            break;
        ++made;
        for (leaf = copy; !leaf->GetChildren().empty();)
            leaf = leaf->GetChildren().front();
    }
    EXPECT_EQ(made, 6); // 192 levels; the next would make 384
    EXPECT_EQ(leaf->GetDepth(), 192u);
    EXPECT_TRUE(capture.Contains("object \"A\" is not cloned: its copies would lie more than 256 levels below the "
                                 "scene root"));
    EXPECT_EQ(scene.GetObjects().size(), 3u << 6);
    EXPECT_EQ(scene.FindGeomObject("A_7"), nullptr);
    scene.Render();
}

// A (B (D), C) cloned while "B_x" is taken: B's copy is not made, nor D's,
// and every copy that is made belongs to the scene.
TEST_F(GeomObjectTest, CloneLeavesOutCopiesWhoseNamesAreTaken)
{
    Scene scene(device);
    ScenePack::Scene pack;
    AddGeomObject(&pack, "A", "", 0, 0, 0, 0, "");
    AddGeomObject(&pack, "B", "A", 0, 0, 0, 0, "");
    AddGeomObject(&pack, "C", "A", 0, 0, 0, 0, "");
    AddGeomObject(&pack, "D", "B", 0, 0, 0, 0, "");
    AddGeomObject(&pack, "B_x", "", 0, 0, 0, 0, "");
    storage.files["family.SSS"] = Serialize(pack);
    scene.Load("family.SSS", nullptr);
    GeomObject* taken = scene.FindGeomObject("B_x");
    LogCapture capture;
    GeomObject* copy = scene.FindGeomObject("A")->Clone("_x", &scene, scene.GetRoot());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(capture.Contains("object \"B\" of the clone of \"A\" is not copied, nor anything below it"));
    ASSERT_EQ(copy->GetChildren().size(), 1u);
    EXPECT_EQ(copy->GetChildren()[0], scene.FindGeomObject("C_x"));
    EXPECT_EQ(scene.FindGeomObject("D_x"), nullptr);
    EXPECT_EQ(scene.FindGeomObject("B_x"), taken);
    EXPECT_EQ(taken->GetParent(), scene.GetRoot());
    size_t below = 0;
    copy->ForEachDescendant([&](Object* o) {
        ++below;
        EXPECT_EQ(scene.FindObject(o->GetName(), OBJECT_TYPE_PLAIN), o) << o->GetName();
    });
    EXPECT_EQ(below, 1u);
    EXPECT_EQ(scene.GetHeldObjectCount(), 7u);
    // The copy's own name taken: nothing is made.
    EXPECT_EQ(scene.FindGeomObject("A")->Clone("_x", &scene, scene.GetRoot()), nullptr);
    EXPECT_EQ(scene.GetHeldObjectCount(), 7u);
}

// Copies share what they do not change (vertex data, indices, mesh-frame
// tables) and together hold at most the scene's copy budget of their own: a
// large mesh cloned again and again is refused past it, through both ways
// scripts copy. The indices a copy shares are charged to it too, as every
// copy draws all of them each frame: 65,000 copies of a pack's mesh of three
// vertices and 500,000 faces made each frame draw 32 billion faces.
TEST_F(GeomObjectTest, CopiesShareTheirDataAndStayWithinTheCopyBudget)
{
    struct Case {
        const char* name;
        int vertices;
        int faces;
        int frames;
        bool refused; // the copies reach the budget
    };
    const Case cases[] = {
        { "a mesh of 65,535 vertices", 65535, 1, 1, true },
        { "a mesh of 3 vertices and 400,000 faces", 3, 400000, 1, true },
        { "200,000 mesh frames", 24, 1, 200000, false },
    };
    for (const Case& c : cases)
        for (const bool scriptCopy : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (scriptCopy ? ", copied by a script" : ", cloned"));
            Scene scene(device);
            {
                ScenePack::Scene pack;
                auto* object = pack.add_geomobject();
                SetObject(object->mutable_object(), "Big");
                std::vector<PNT> vertices(size_t(c.vertices), PNT { 0, 0, 0, 0, 0, 1, 0, 0 });
                vertices[1].x = 1;
                vertices[2].y = 1;
                auto* first = object->add_meshframe();
                first->set_time(0);
                std::vector<uint16_t> indices;
                for (int f = 0; f < c.faces; ++f)
                    indices.insert(indices.end(), { 0, 1, 2 });
                SetMeshData(first->add_mesh(), vertices, indices, "");
                for (int f = 1; f < c.frames; ++f)
                    object->add_meshframe()->set_time(f);
                storage.files["big.SSS"] = Serialize(pack);
            }
            scene.Load("big.SSS", nullptr);
            GeomObject* source = scene.FindGeomObject("Big");
            ASSERT_NE(source, nullptr);
            ASSERT_EQ(source->GetMeshFrameCount(), c.frames > 1 ? size_t(c.frames) : 0u);
            LogCapture capture;
            const size_t heapBefore = HeapInUse();
            constexpr int kTries = 200;
            int made = 0;
            for (int i = 0; i < kTries; ++i) {
                const std::string postfix = "_" + std::to_string(i);
                const bool taken = scriptCopy ? scene.AddObject(new GeomObject(*source, "Big" + postfix))
                                              : source->Clone(postfix, &scene, scene.GetRoot()) != nullptr;
                made += taken ? 1 : 0;
            }
            const size_t grown = HeapInUse() - std::min(HeapInUse(), heapBefore);
            EXPECT_LT(grown, size_t(64) << 20) << made << " copies";
            EXPECT_LE(scene.GetCopyBytes(), size_t(256) << 20);
            // The faces the copies draw each frame stay within what the
            // budget's bytes hold as indices.
            ASSERT_EQ(source->GetMesh(0)->GetFaceCount(), uint32_t(c.faces));
            EXPECT_LE(size_t(made) * size_t(c.faces) * 3 * sizeof(uint16_t), size_t(256) << 20) << made << " copies";
            if (c.refused) {
                EXPECT_GT(made, 16);
                EXPECT_LT(made, kTries);
                EXPECT_TRUE(capture.Contains(scriptCopy
                        ? "is not added to the scene: as a copy it would take what the scene's copies hold past "
                          "256 MiB"
                        : "object \"Big\" is not cloned: its copies would take what the scene's copies hold past "
                          "256 MiB"));
            } else
                EXPECT_EQ(made, kTries);
            // A copy reads its source's vertices and frames until it writes its own.
            GeomObject* copy = scene.FindGeomObject("Big_0");
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->GetMeshFrameCount(), source->GetMeshFrameCount());
            EXPECT_EQ(copy->GetMesh(0)->GetVertexData().data(), source->GetMesh(0)->GetVertexData().data());
            scene.Render();
        }
}

// Names are held to the length a pack's are, whoever makes them: a script's
// postfix of a megabyte made each copy hold its name several times over,
// outside any memory a script is charged for.
TEST_F(GeomObjectTest, CopiesAndObjectsWithNamesPastThePackBoundAreRefused)
{
    enum Way { Cloned, CopiedByAScript, MadeByAScript };
    const std::pair<Way, const char*> ways[]
        = { { Cloned, "cloned" }, { CopiedByAScript, "copied by a script" }, { MadeByAScript, "made by a script" } };
    for (const auto& [way, wayName] : ways) {
        SCOPED_TRACE(wayName);
        Scene scene(device);
        LoadBoxes(scene, { { "Big", 0.0f } });
        GeomObject* source = scene.FindGeomObject("Big");
        ASSERT_NE(source, nullptr);
        auto make = [&, way = way](const std::string& postfix) {
            switch (way) {
            case Cloned:
                return source->Clone(postfix, &scene, scene.GetRoot()) != nullptr;
            case CopiedByAScript:
                return scene.AddObject(new GeomObject(*source, "Big" + postfix));
            default:
                return scene.AddObject(new Object("Big" + postfix));
            }
        };
        const size_t held = scene.GetHeldObjectCount();
        LogCapture capture;
        // 256 characters are a name, 257 are not.
        EXPECT_TRUE(make(std::string(253, 'a')));
        EXPECT_FALSE(make(std::string(254, 'b')));
        EXPECT_TRUE(capture.Contains(way == Cloned
                ? "ERROR: object \"Big\" is not cloned: the name of its copy would be longer than 256 characters\n"
                : "is not added to the scene: its name is longer than 256 characters\n"));
        // Long postfixes, each its own: nothing of them stays.
        const std::string longPostfix(size_t(1) << 20, 'x');
        const size_t heapBefore = HeapInUse();
        for (int i = 0; i < 64; ++i)
            EXPECT_FALSE(make(longPostfix + std::to_string(i)));
        const size_t grown = HeapInUse() - std::min(HeapInUse(), heapBefore);
        EXPECT_LT(grown, size_t(8) << 20);
        EXPECT_EQ(scene.GetHeldObjectCount(), held + 1);
        for (const auto& [name, object] : scene.GetObjects())
            EXPECT_LE(name.size(), 256u);
        scene.Render();
    }
}

// A skinned mesh's copy holds its bones' names of its own: they are charged
// to the scene's copies as its vertices are. A pack's bone names of a
// thousand characters each made every copy hold a quarter megabyte the copy
// budget never saw, so a script's copies grew without bound.
TEST_F(GeomObjectTest, CopiesAreChargedForTheirBonesNames)
{
    constexpr size_t kNameLength = 4096;
    Scene scene(device);
    {
        ScenePack::Scene pack;
        auto* object = pack.add_geomobject();
        SetObject(object->mutable_object(), "Skin");
        auto* frame = object->add_meshframe();
        frame->set_time(0);
        std::vector<std::string> bones;
        for (int b = 0; b < 256; ++b)
            bones.push_back(std::string(kNameLength, char('A' + b % 26)) + std::to_string(b));
        SkinnedTriangleMesh(frame->add_mesh(), bones);
        storage.files["skin.SSS"] = Serialize(pack);
    }
    scene.Load("skin.SSS", nullptr);
    GeomObject* source = scene.FindGeomObject("Skin");
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->GetMeshCount(), 1u);
    ASSERT_EQ(source->GetMesh(0)->GetBoneCount(), 256u);
    for (const bool scriptCopy : { false, true }) {
        SCOPED_TRACE(scriptCopy ? "copied by a script" : "cloned");
        const size_t heapBefore = HeapInUse(), chargedBefore = scene.GetCopyBytes();
        constexpr int kCopies = 32;
        for (int i = 0; i < kCopies; ++i) {
            const std::string postfix = (scriptCopy ? "_s" : "_c") + std::to_string(i);
            ASSERT_TRUE(scriptCopy ? scene.AddObject(new GeomObject(*source, "Skin" + postfix))
                                   : source->Clone(postfix, &scene, scene.GetRoot()) != nullptr);
        }
        const size_t grown = HeapInUse() - std::min(HeapInUse(), heapBefore);
        const size_t charged = scene.GetCopyBytes() - chargedBefore;
        // Each copy holds a megabyte of names; what is not charged is the
        // scene's own records of an object.
        EXPECT_GT(grown, size_t(kCopies) * 256 * kNameLength);
        EXPECT_LE(grown, charged + (size_t(kCopies) << 14)) << "charged " << charged;
    }
    scene.Render();
}

// A clone's material is a copy of its own, with its maps' frame tables and
// names: it is charged to the scene's copies as the clone's meshes are. A
// pack's diffuse map naming one picture a million times made every clone
// hold 8 MB the copy budget never saw, so a script's clones took gigabytes
// (a pack's maps now name 65,536 frames at most: half a megabyte a copy,
// and no texture name longer than a path).
TEST_F(GeomObjectTest, ClonesAreChargedForTheirMaterialsCopies)
{
    struct Case {
        const char* name;
        int frames;
        size_t pictureNameLength;
        size_t copyHolds; // at least, per material copy
    };
    const Case cases[] = {
        { "a map of the most frames a pack names", 65536, 5, 8 * 65536 },
        { "a picture of the longest name", 1, kMaxTextureNameLength, kMaxTextureNameLength },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(device);
        {
            ScenePack::Scene pack;
            const std::string picture = std::string(c.pictureNameLength - 4, 'p') + ".tga";
            auto* image = pack.add_textureimage();
            image->set_name(picture);
            image->set_data(testsupport::Tga32(2, 2, { 0xFF303030, 0xFF000000, 0xFF030303, 0xFFFFFFFF }));
            auto* material = pack.add_material();
            SetMaterial(material, "Paint", 1, 1, 1);
            auto* map = material->add_texturemap();
            map->set_typename_("Diffuse");
            map->set_texcoordchannel(0);
            for (int i = 0; i < c.frames; ++i)
                map->add_texture(picture);
            AddGeomObject(&pack, "Box", "", 0, 0, 0, 1, "Paint");
            storage.files["paint.SSS"] = Serialize(pack);
        }
        scene.Load("paint.SSS", nullptr);
        GeomObject* source = scene.FindGeomObject("Box");
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->GetMesh(0)->GetMaterial()->GetMap(MAP_DIFFUSE)->GetFrameCount(), size_t(c.frames));
        const size_t heapBefore = HeapInUse(), chargedBefore = scene.GetCopyBytes();
        constexpr int kCopies = 8;
        for (int i = 0; i < kCopies; ++i)
            ASSERT_NE(source->Clone("_" + std::to_string(i), &scene, scene.GetRoot()), nullptr);
        const size_t grown = HeapInUse() - std::min(HeapInUse(), heapBefore);
        const size_t charged = scene.GetCopyBytes() - chargedBefore;
        EXPECT_GT(grown, kCopies * c.copyHolds);
        EXPECT_LE(grown, charged + (size_t(kCopies) << 14)) << "charged " << charged;
        // A second clone of the same postfix shares the material copy.
        GeomObject* child = scene.FindGeomObject("Box_0");
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->GetMesh(0)->GetMaterial(), scene.FindMaterial("Paint_0"));
        scene.Render();
    }
}

// A child's copy whose name would be too long is left out with what is
// below it, as one whose name is taken.
TEST_F(GeomObjectTest, CloneLeavesOutCopiesWhoseNamesWouldBeTooLong)
{
    Scene scene(device);
    ScenePack::Scene pack;
    const std::string longName(250, 'L');
    AddGeomObject(&pack, "A", "", 0, 0, 0, 0, "");
    AddGeomObject(&pack, longName, "A", 0, 0, 0, 0, "");
    AddGeomObject(&pack, "D", longName, 0, 0, 0, 0, "");
    AddGeomObject(&pack, "C", "A", 0, 0, 0, 0, "");
    storage.files["family.SSS"] = Serialize(pack);
    scene.Load("family.SSS", nullptr);
    LogCapture capture;
    GeomObject* copy = scene.FindGeomObject("A")->Clone("_postfix", &scene, scene.GetRoot());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(capture.Contains("of the clone of \"A\" is not copied, nor anything below it: the name of its copy "
                                 "would be longer than 256 characters"));
    ASSERT_EQ(copy->GetChildren().size(), 1u);
    EXPECT_EQ(copy->GetChildren()[0], scene.FindGeomObject("C_postfix"));
    EXPECT_EQ(scene.FindGeomObject("D_postfix"), nullptr);
    EXPECT_EQ(scene.GetHeldObjectCount(), 6u);
}

// An object that counts its deletion.
struct Counted : Object {
    Counted(const std::string& name, int* deletions)
        : Object(name)
        , deleted(deletions)
    {
    }
    ~Counted() override { ++*deleted; }
    int* deleted;
};

TEST_F(GeomObjectTest, SceneRefusesObjectsPastItsBoundsAndDeletesThem)
{
    Scene scene(device);
    int deleted = 0;
    auto* first = new Counted("A", &deleted);
    EXPECT_TRUE(scene.AddObject(first));
    EXPECT_TRUE(scene.AddObject(first)); // held already: taken again
    EXPECT_EQ(first->GetParent(), scene.GetRoot());
    LogCapture capture;
    EXPECT_FALSE(scene.AddObject(new Counted("A", &deleted)));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(scene.FindObject("A", OBJECT_TYPE_PLAIN), first);
    EXPECT_EQ(scene.GetRoot()->GetChildren().size(), 1u);
    EXPECT_TRUE(capture.Contains("ERROR: object \"A\" is not added to the scene: its name is taken\n"));

    // A copy attached to its source's parent leaves it when refused.
    auto* copy = new Object(*first, "A");
    EXPECT_EQ(scene.GetRoot()->GetChildren().size(), 2u);
    EXPECT_FALSE(scene.AddObject(copy));
    EXPECT_EQ(scene.GetRoot()->GetChildren().size(), 1u);

    for (size_t i = 0; i < 256; ++i)
        ASSERT_TRUE(scene.AddObject(new Light("L" + std::to_string(i))));
    EXPECT_FALSE(scene.AddObject(new Light("OneLightTooMany")));
    EXPECT_EQ(scene.GetLights().size(), 256u);
    EXPECT_TRUE(capture.Contains("\"OneLightTooMany\" is not added to the scene: the scene holds 256 lights"));

    for (size_t i = scene.GetHeldObjectCount(); i < 65536; ++i)
        ASSERT_TRUE(scene.AddObject(new Object("O" + std::to_string(i))));
    EXPECT_FALSE(scene.AddObject(new Counted("OneTooMany", &deleted)));
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(scene.GetHeldObjectCount(), 65536u);
    EXPECT_TRUE(capture.Contains("\"OneTooMany\" is not added to the scene: the scene holds 65536 objects"));
}

// An object without a parent whose own subtree is too tall for the root:
// refused, and what hangs below it goes to the root.
TEST_F(GeomObjectTest, SceneRefusesObjectsTooTallForItsRoot)
{
    Scene scene(device);
    std::vector<std::unique_ptr<Object>> below;
    int deleted = 0;
    auto* top = new Counted("Top", &deleted);
    for (size_t i = 0; i < 256; ++i) {
        below.push_back(std::make_unique<Object>("B" + std::to_string(i)));
        ASSERT_TRUE((i == 0 ? top : below[i - 1].get())->AddChild(below[i].get()));
    }
    LogCapture capture;
    EXPECT_FALSE(scene.AddObject(top));
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(capture.Contains("ERROR: object \"Top\" is not added to the scene: it does not fit below the scene "
                                 "root\n"));
    EXPECT_EQ(below.front()->GetParent(), scene.GetRoot());
    scene.GetRoot()->RemoveChild(below.front().get());
}

TEST_F(GeomObjectTest, RenderTimeRecordsAreMadeOncePerObjectAndKept)
{
    GeomObject object("Timed");
    EXPECT_EQ(object.GetRenderTimeEntity(), nullptr);
    const size_t before = GeomObject::GetRenderTimeEntityCount();
    CQueryRenderTimeEntity* record = object.CreateRenderTimeEntity();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(object.CreateRenderTimeEntity(), record);
    EXPECT_EQ(object.GetRenderTimeEntity(), record);
    EXPECT_EQ(GeomObject::GetRenderTimeEntityCount(), before + 1);
    EXPECT_EQ(
        std::vector<uint32_t>(record->counters, record->counters + 7), (std::vector<uint32_t> { 0, 0, 0, 0, 1, 0, 0 }));
    EXPECT_GE(record->lists[0].capacity(), 6u);
    EXPECT_GE(record->lists[3].capacity(), 1u);
    GeomObject copy(object, "Copy");
    EXPECT_EQ(copy.GetRenderTimeEntity(), nullptr);
    object.ClearRenderTimeEntity();
    EXPECT_EQ(object.GetRenderTimeEntity(), nullptr);
    record->counters[0] = 5; // still alive in the program-wide list
    EXPECT_NE(object.CreateRenderTimeEntity(), nullptr);
    EXPECT_EQ(GeomObject::GetRenderTimeEntityCount(), before + 2);
}

TEST_F(GeomObjectTest, MeshAnimationInterpolatesBetweenFrames)
{
    Scene scene(device);
    LoadBoxes(scene, { { "Morph", 10 } }, 3);
    GeomObject* morph = scene.FindGeomObject("Morph");
    ASSERT_EQ(morph->GetMeshFrameCount(), 3u);
    EXPECT_EQ(morph->GetMeshAnimationEndTime(), 200u);
    morph->StartMeshAnimation(100, 100, 0, 1, -1, false); // start >= end: nothing
    EXPECT_FALSE(morph->IsMeshAnimationPlaying());
    morph->StartMeshAnimation(0, 200, 50, 1, -1, false);
    EXPECT_TRUE(morph->IsMeshAnimationPlaying());
    EXPECT_TRUE(morph->GetMesh(0)->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
    morph->UpdateAnimation();
    // Half way between the boxes of half size 1 and 2.
    const float x = static_cast<float*>(morph->GetMesh(0)->GetManagedVertexBuffer()->GetData(false))[0];
    EXPECT_NEAR(std::fabs(x), 1.5f, 1e-4);
    EXPECT_NEAR(morph->GetMeshAnimationProgress(), 0.25f, 1e-4);
}

// A frame walks a scene more than once at one time: the meshes are blended
// at the first walk only, and again once the time or the animation changes.
TEST_F(GeomObjectTest, MeshAnimationBlendsOnceATime)
{
    Scene scene(device);
    LoadBoxes(scene, { { "Morph", 10 } }, 3);
    GeomObject* morph = scene.FindGeomObject("Morph");
    float* first = nullptr;
    const auto x = [&] {
        first = static_cast<float*>(morph->GetMesh(0)->GetManagedVertexBuffer()->GetData(false));
        return std::fabs(first[0]);
    };
    morph->StartMeshAnimation(0, 200, 50, 0, -1, false); // held at 50 ms
    morph->UpdateAnimation();
    EXPECT_NEAR(x(), 1.5f, 1e-4);
    first[0] = 9.0f; // what a second blend at the same time would write over
    morph->UpdateAnimation();
    EXPECT_NEAR(x(), 9.0f, 1e-4) << "blended again at the same time";
    morph->StartMeshAnimation(0, 200, 150, 0, -1, false);
    morph->UpdateAnimation();
    EXPECT_NEAR(x(), 2.5f, 1e-4);
    first[0] = 9.0f;
    morph->StartMeshAnimation(0, 200, 150, 0, -1, false); // started again at the same place
    morph->UpdateAnimation();
    EXPECT_NEAR(x(), 2.5f, 1e-4);
}

// Mesh frames at uneven times, frame f a box of half size 1 + f: the box
// drawn at a time is the blend of the two frames around it.
struct FrameCase {
    const char* name;
    std::vector<int> times; // of the frames, as the pack gives them
    uint32_t at; // ms
    float half; // of the box drawn then
    bool outOfOrder;
    uint32_t end = 100000; // of the played range, ms
};

class MeshFrameLookup : public GeomObjectTest, public testing::WithParamInterface<FrameCase> { };

TEST_P(MeshFrameLookup, BlendsTheFramesAroundTheTime)
{
    const FrameCase& c = GetParam();
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
    AddGeomObject(&pack, "Morph", "", 0, 0, 0, 1, "Paint");
    auto* object = pack.mutable_geomobject(0);
    object->mutable_meshframe(0)->set_time(c.times[0]);
    for (size_t f = 1; f < c.times.size(); ++f) {
        auto* frame = object->add_meshframe();
        *frame = object->meshframe(0);
        frame->set_time(c.times[f]);
        BoxMesh(frame->mutable_mesh(0), 1.0f + float(f), "Paint");
    }
    storage.files["morph.SSS"] = Serialize(pack);
    Scene scene(device);
    LogCapture capture;
    scene.Load("morph.SSS", nullptr);
    EXPECT_EQ(capture.Contains("ERROR: object \"Morph\" gives its mesh frames out of time order: they play in "
                               "time order\n"),
        c.outOfOrder);
    GeomObject* morph = scene.FindGeomObject("Morph");
    morph->StartMeshAnimation(0, c.end, c.at, 1, -1, false);
    morph->UpdateAnimation();
    const float x = static_cast<float*>(morph->GetMesh(0)->GetManagedVertexBuffer()->GetData(false))[0];
    EXPECT_NEAR(std::fabs(x), c.half, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Times, MeshFrameLookup,
    testing::Values(FrameCase { "Even", { 0, 100, 200, 300 }, 150, 2.5f, false },
        FrameCase { "GuessBelowTheSpan", { 0, 10, 20, 1000 }, 510, 3.5f, false },
        FrameCase { "GuessAboveTheSpan", { 0, 980, 990, 1000 }, 490, 1.5f, false },
        FrameCase { "OnARepeatedTime", { 0, 100, 100, 300 }, 100, 2.0f, false },
        FrameCase { "OnAFrame", { 0, 10, 20, 1000 }, 20, 3.0f, false },
        FrameCase { "ManyFramesBunchedAtTheStart",
            { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 100000 }, 50009, 19.5f, false },
        FrameCase { "OutOfOrderPlaysInTimeOrder", { 0, 300, 100, 200 }, 250, 3.0f, true },
        // A time far past frames a millisecond apart: the frame guess lies
        // past any integer's range, and the time is past the frames as any
        // later time is.
        FrameCase { "FarPastFramesCloseTogether", { 0, 1, 1, 1, 1 }, 3999999999u, 1.0f, false, 4000000000u }),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// A mesh animation started through its controller at a position a script's
// numbers made (a speed of no number or an infinite one gives such offsets
// in an animation set): no number starts it at its beginning, a position past
// the int range of milliseconds at the far end, as every script number is
// clamped.
struct MeshStartCase {
    const char* name;
    float seconds;
    bool playing;
    float progress; // while playing
};

class MeshStartPosition : public GeomObjectTest, public testing::WithParamInterface<MeshStartCase> { };

TEST_P(MeshStartPosition, IsClampedAsAScriptNumber)
{
    const MeshStartCase& c = GetParam();
    Scene scene(device);
    LoadBoxes(scene, { { "Morph", 10 } }, 3);
    GeomObject* morph = scene.FindGeomObject("Morph");
    AnimationController controller;
    controller.AddMeshAnimation("Flap", morph, 0, 6); // frames 0..6: 0..200 ms
    ASSERT_TRUE(controller.Start("Flap", c.seconds, 1, false, false));
    morph->UpdateAnimation();
    EXPECT_EQ(morph->IsMeshAnimationPlaying(), c.playing);
    if (c.playing) {
        EXPECT_NEAR(morph->GetMeshAnimationProgress(), c.progress, 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, MeshStartPosition,
    testing::Values(MeshStartCase { "NoNumber", std::nanf(""), true, 0.0f },
        MeshStartCase { "MinusZero", -0.0f, true, 0.0f }, MeshStartCase { "Infinite", INFINITY, false, 0.0f },
        MeshStartCase { "PastTheIntRange", 1e30f, false, 0.0f }, MeshStartCase { "WithinTheRange", 0.1f, true, 0.5f }),
    [](const testing::TestParamInfo<MeshStartCase>& info) { return std::string(info.param.name); });

TEST_F(GeomObjectTest, ExcludedLightsAreOffOnlyWhileTheObjectDraws)
{
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
    auto* light = pack.add_light();
    SetObject(light->mutable_object(), "Lamp");
    light->set_type(ScenePack::Light::POINT);
    SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
    SetColor(light->mutable_specular(), 1, 1, 1, 1);
    SetColor(light->mutable_ambient(), 0, 0, 0, 1);
    light->add_excludedobject("Dark");
    AddGeomObject(&pack, "Dark", "", 0, 10, 0, 1, "Paint");
    AddCamera(&pack, "Cam", 0, 0, 0);
    storage.files["lit.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("lit.SSS", nullptr);
    log->Clear();
    scene.Render();
    const auto enables = log->Find("LightEnable");
    ASSERT_EQ(enables.size(), 3u); // on for the frame, off around the draw, on again
    EXPECT_EQ(enables[1].Arg(1), 0u);
    EXPECT_EQ(enables[2].Arg(1), 1u);
    EXPECT_TRUE(manager->IsLightEnabled(0));
}

TEST_F(GeomObjectTest, RemovingAMeshRebuildsTheObjectsParts)
{
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
    AddGeomObject(&pack, "Pair", "", 0, 10, 0, 1, "Paint");
    BoxMesh(pack.mutable_geomobject(0)->mutable_meshframe(0)->add_mesh(), 2, "Paint");
    AddCamera(&pack, "Cam", 0, 0, 0);
    storage.files["pair.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("pair.SSS", nullptr);
    GeomObject* pair = scene.FindGeomObject("Pair");
    ASSERT_EQ(scene.GetRenderQueue().GetSize(), 2u);
    pair->RemoveMesh(pair->GetMesh(0), &scene);
    EXPECT_EQ(scene.GetRenderQueue().GetSize(), 1u);
    EXPECT_EQ(static_cast<GeomObjectPart*>(scene.GetRenderQueue().GetParts()[0])->GetMeshIndex(), 0);
    log->Clear();
    scene.Render();
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 1u);
}

class MaterialTest : public SceneTest { };

TEST_F(MaterialTest, StaticVariablesAndUsedFlagsMakeItDirty)
{
    Material material;
    material.UpdateEffect();
    EXPECT_FALSE(material.IsDirty());
    material.SetIntVariable("Plain", 3);
    EXPECT_FALSE(material.IsDirty());
    material.SetMapUsed(MAP_LIGHT, false); // unchanged
    EXPECT_FALSE(material.IsDirty());
    material.SetMapUsed(MAP_LIGHT, true);
    EXPECT_TRUE(material.IsDirty());
    material.SetMapUsed(MAP_DIFFUSE, true);
    EXPECT_EQ(material.GetUsedMapMask(), 0x41);
}

TEST_F(MaterialTest, ColourMixModesFromTheProperties)
{
    ScenePack::Material message;
    SetMaterial(&message, "Mixed", 1, 1, 1);
    message.set_metadata(R"({"diffuseMixMode":"screen","diffuseMixIndex":2.7})");
    storage.files["mix.xml"] = R"~(<Effect><Name>MatDiffMixPlain</Name><Condition></Condition>
<Technique><Name>Mix</Name><Pass><lua>
for i = Variable.MatDiffMixType, Variable.MatDiffMixIndex do print('<RenderState State="AlphaBlendEnable" Value="True"/>') end
</lua></Pass></Technique></Effect>)~";
    Material material(message, {}, nullptr);
    LogCapture capture;
    material.UpdateEffect();
    EXPECT_TRUE(capture.Contains("Error: Unknown color mix mode: screen in material Mixed."));
    EXPECT_EQ(material.GetIntVariables().at("MatDiffMixType").value, 1);
    EXPECT_TRUE(material.GetIntVariables().at("MatDiffMixType").isStatic);
    EXPECT_EQ(material.GetIntVariables().at("MatDiffMixIndex").value, 2);
    EXPECT_EQ(material.GetEffectName(), "MatDiffMix.*");

    message.set_metadata(R"({"diffuseMixMode":5})");
    Material wrongKind(message, {}, nullptr);
    LogCapture second;
    wrongKind.UpdateEffect(); // logged, not thrown
    EXPECT_TRUE(second.Contains("Mixed"));
}

TEST_F(MaterialTest, MixIndexPastTheIntRangeSaturates)
{
    const struct {
        const char* index;
        int expected;
    } rows[] = {
        { "1e30", 2147483647 },
        { "-1e30", -2147483647 - 1 },
        { "2147483647.9", 2147483647 },
        { "-3.5", -3 },
        { "3000000000", 2147483647 },
        { "18446744073709551615", 2147483647 },
        { "-3000000000", -2147483647 - 1 },
        { "12", 12 },
    };
    storage.files["mix.xml"] = R"~(<Effect><Name>MatDiffMixPlain</Name><Condition></Condition>
<Technique><Name>Mix</Name><Pass><lua>
local sum = Variable.MatDiffMixType + Variable.MatDiffMixIndex
</lua></Pass></Technique></Effect>)~";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        ScenePack::Material message;
        SetMaterial(&message, "Mixed", 1, 1, 1);
        message.set_metadata(std::string(R"({"diffuseMixMode":"ADD","diffuseMixIndex":)") + row.index + "}");
        Material material(message, {}, nullptr);
        material.UpdateEffect();
        EXPECT_EQ(material.GetIntVariables().at("MatDiffMixType").value, 3);
        EXPECT_EQ(material.GetIntVariables().at("MatDiffMixIndex").value, row.expected);
    }
}

TEST_F(MaterialTest, FixedFunctionPassSetsColourCullAndAlphaRef)
{
    ScenePack::Material message;
    SetMaterial(&message, "Plain", 0.5f, 0.5f, 0.5f);
    message.set_alpharef(77);
    Material material(message, {}, nullptr);
    EXPECT_EQ(material.GetPassCount(), 1);
    log->Clear();
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    EXPECT_EQ(log->Count("SetMaterial"), 1u);
    EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHAREF), 77u);
    EXPECT_EQ(manager->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(manager->GetTextureStageState(0, D3DTSS_COLORARG1), DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(manager->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    Material copy(material, "Copy");
    EXPECT_EQ(copy.GetName(), "Copy");
    EXPECT_EQ(copy.GetAlphaRef(), 77);
    EXPECT_TRUE(copy.IsDirty());
}

// The debug overlay of one object, bit by bit: lines on the overlay, the
// wireframe drawn on the device, and the name on screen or at its edge.
struct OverlayCase {
    const char* name;
    const char* object;
    int flags;
    size_t lineVertices;
    size_t draws;
    int texts;
    bool atTheEdge; // pink, at the right edge of the viewport
};

class DebugOverlay : public GeomObjectTest, public testing::WithParamInterface<OverlayCase> { };

TEST_P(DebugOverlay, DrawsWhatItsBitsAskFor)
{
    const OverlayCase& c = GetParam();
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
    AddGeomObject(&pack, "Ahead", "", 0, 10, 0, 1, "Paint");
    AddGeomObject(&pack, "Aside", "", 30, 10, 0, 1, "Paint"); // right of the view
    AddGeomObject(&pack, "Behind", "", 0, -10, 0, 1, "Paint");
    AddCamera(&pack, "Cam", 0, 0, 0);
    storage.files["overlay.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("overlay.SSS", nullptr);
    scene.GetCamera()->Apply(device);
    GeomObject* object = scene.FindGeomObject(c.object);
    CDebugInfo::DestroyInstance();
    CDebugInfo* debug = CDebugInfo::GetInstance();
    object->SetDebugFlags(c.flags);
    manager->SetTransform(D3DTS_WORLD, &object->GetWorldMatrix());
    log->Clear();
    object->DebugOverlay(0);
    EXPECT_EQ(debug->GetWorldLines().GetVertices().size(), c.lineVertices);
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), c.draws);
    const auto& texts = debug->GetMainText().GetEntries();
    ASSERT_EQ(int(texts.size()), c.texts);
    if (c.texts == 1) {
        EXPECT_EQ(texts[0].text, c.object);
        EXPECT_EQ(texts[0].g, c.atTheEdge ? 0.7f : 1.0f);
        if (c.atTheEdge) {
            const float width = float(debug->GetTextWidth(c.object));
            EXPECT_LE(texts[0].x + width, 321.0f);
            EXPECT_GE(texts[0].x + width, 319.0f);
        }
    }
    CDebugInfo::DestroyInstance();
}

// A position far out that a rolled, narrow view makes no number across the
// screen, though it lies ahead: it gets no label (converting it to a screen
// position had no defined result).
TEST_F(GeomObjectTest, DebugOverlayLabelsNoPositionThatIsNoNumber)
{
    Scene scene(device);
    LoadBoxes(scene, { { "Far", 10.0f } });
    GeomObject* object = scene.FindGeomObject("Far");
    ASSERT_NE(object, nullptr);
    D3DXMATRIX world, view, projection;
    D3DXMatrixTranslation(&world, 3e38f, 10.0f, -3e38f);
    // Rolled by a quarter turn's half around the line of sight (+Y).
    const float c = std::sqrt(0.5f);
    view = D3DXMATRIX(c, -c, 0, 0, 0, 0, 1, 0, c, c, 0, 0, 0, 0, 0, 1);
    projection = D3DXMATRIX(10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0);
    object->SetWorldMatrix(world);
    manager->SetTransform(D3DTS_VIEW, &view);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    ASSERT_TRUE(std::isnan(ProjectToScreen(D3DVECTOR { 3e38f, 10.0f, -3e38f }).x));
    CDebugInfo::DestroyInstance();
    object->SetDebugFlags(0x08 | 0x10);
    object->DebugOverlay(0);
    EXPECT_TRUE(CDebugInfo::GetInstance()->GetMainText().GetEntries().empty());
    CDebugInfo::DestroyInstance();
}

INSTANTIATE_TEST_SUITE_P(Bits, DebugOverlay,
    testing::Values(OverlayCase { "Axes", "Ahead", 0x01, 6, 0, 0, false },
        OverlayCase { "BoundingBox", "Ahead", 0x02, 24, 0, 0, false },
        // 24 normal lines; no tangent stream, so no tangent and binormal lines.
        OverlayCase { "TangentSpaceWireframe", "Ahead", 0x20, 48, 1, 0, false },
        OverlayCase { "NameOnScreen", "Ahead", 0x08, 0, 0, 1, false },
        OverlayCase { "EdgeBitAloneOnScreen", "Ahead", 0x10, 0, 0, 0, false },
        OverlayCase { "NameAtTheEdge", "Aside", 0x10, 0, 0, 1, true },
        OverlayCase { "NameBitAloneOffScreen", "Aside", 0x08, 0, 0, 0, false },
        OverlayCase { "NothingBehindTheCamera", "Behind", 0x18, 0, 0, 0, false }),
    [](const testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

// The name label of an object's debug drawing: white where it shows, pink
// at the side of the screen toward it, at the height of its direction.
TEST_F(GeomObjectTest, DebugDrawLabelsTheNameOnScreenOrAtTheEdge)
{
    ScenePack::Scene pack;
    AddGeomObject(&pack, "Ahead", "", 0, 10, 0, 0, "");
    AddGeomObject(&pack, "Right", "", 30, 10, 0, 0, "");
    AddGeomObject(&pack, "Left", "", -30, 10, 0, 0, "");
    AddGeomObject(&pack, "HighRight", "", 30, 10, 8, 0, "");
    AddCamera(&pack, "Cam", 0, 0, 0);
    storage.files["labels.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("labels.SSS", nullptr);
    scene.GetCamera()->Apply(device);
    const struct {
        const char* name;
        float g; // 1: white, 0.7: pink
        int side; // 0: where it shows, 1: right edge, -1: left edge
        bool above; // higher than the middle of the screen
    } rows[] = {
        { "Ahead", 1.0f, 0, false },
        { "Right", 0.7f, 1, false },
        { "Left", 0.7f, -1, false },
        { "HighRight", 0.7f, 1, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CDebugInfo::DestroyInstance();
        CDebugInfo* debug = CDebugInfo::GetInstance();
        scene.FindGeomObject(row.name)->DebugDraw();
        EXPECT_EQ(debug->GetWorldLines().GetVertices().size(), 6u); // the three axes
        const auto& texts = debug->GetMainText().GetEntries();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, row.name);
        EXPECT_EQ(texts[0].r, 1.0f);
        EXPECT_EQ(texts[0].g, row.g);
        const float width = float(debug->GetTextWidth(row.name));
        if (row.side == 0) {
            EXPECT_NEAR(texts[0].x, 160.0f, 1.0f);
            EXPECT_NEAR(texts[0].y, 120.0f, 1.0f);
        } else if (row.side > 0)
            EXPECT_NEAR(texts[0].x + width, 320.0f, 1.0f);
        else
            EXPECT_NEAR(texts[0].x, 0.0f, 1.0f);
        if (row.side != 0) {
            if (row.above)
                EXPECT_LT(texts[0].y, 110.0f);
            else
                EXPECT_NEAR(texts[0].y, 120.0f, 1.0f);
        }
    }
    CDebugInfo::DestroyInstance();
}

TEST_F(GeomObjectTest, TangentLinesFollowTheTangentStream)
{
    Scene scene(device);
    LoadBoxes(scene, { { "Crate", 10 } });
    Mesh* mesh = scene.FindGeomObject("Crate")->GetMesh(0);
    mesh->BuildTangents(false, false);
    const float before = Mesh::GetDebugNormalLength();
    Mesh::SetDebugNormalLength(2.0f);
    CDebugInfo::DestroyInstance();
    mesh->DrawTangentSpace();
    Mesh::SetDebugNormalLength(before);
    const auto& lines = CDebugInfo::GetInstance()->GetWorldLines().GetVertices();
    ASSERT_EQ(lines.size(), size_t(mesh->GetVertexCount32()) * 6);
    // Normal, tangent and binormal of each vertex, each two units long.
    for (size_t i = 0; i < 6; i += 2) {
        const D3DXVECTOR3 d(lines[i + 1].x - lines[i].x, lines[i + 1].y - lines[i].y, lines[i + 1].z - lines[i].z);
        EXPECT_NEAR(D3DXVec3Length(&d), 2.0f, 1e-4f) << i;
    }
    EXPECT_EQ(lines[0].color, 0xFFFF0000u);
    EXPECT_EQ(lines[2].color, 0xFF00FF00u);
    EXPECT_EQ(lines[4].color, 0xFF0000FFu);
    CDebugInfo::DestroyInstance();
}

} // namespace

