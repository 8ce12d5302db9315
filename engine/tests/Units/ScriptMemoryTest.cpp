// What a units script can make the program hold or do in one call: every
// container it grows counts against its state's memory limit, a unit or a
// tuning value past it is refused with a log line and a Lua error, the
// once-only log stays small, searches over the surface are charged to the
// instruction budget, and a Render cut at its budget is said once.
#include "UnitsTestSupport.h"
#include "peak_memory.h"
#include "../support/HeapInUse.h"

#include <Engine/DebugInfo.h>
#include <Engine/LuaHeldMemory.h>
#include <Engine/LuaLibraries.h>
#include <Engine/LuaObjects.h>
#include <Engine/LuaProxy.h>

#include "../../src/Units/ObjectWalk.h"
#include "../../src/Units/UnitsLog.h"
#include "Scene/ScenePackIO.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace {

using namespace units_test;

class ScriptMemoryTest : public UnitsSceneTest {
protected:
    void Start(const std::string& body = "", int cells = 20)
    {
        StartController(FloorScript(R"(
function Unit:Idle() while true do coroutine.yield() end end
function UnitManager:Init()
  self:AddUnit('A', 'AMesh', 'A', 'Idle')
end
)" + body,
            cells));
        ASSERT_TRUE(controller->IsInitialized());
    }

    // The state's own memory and what its scripts make the program hold.
    size_t StateTotal()
    {
        lua_State* L = controller->GetLuaState();
        return size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + LuaHeldMemory::HeldByState(L);
    }

    // Loads the floor, the unit's model "A" (without meshes), what `add` puts
    // into the pack and a camera, as the scene of a controller started later.
    void LoadPack(const std::function<void(ScenePack::Scene&)>& add)
    {
        ScenePack::Scene pack = PackWithFloor();
        AddGeomObject(&pack, "A", "", 0, 0, 0, 0, "Paint");
        add(pack);
        AddCamera(&pack, "Cam", 0, -200, 20);
        storage.files["units.SSS"] = Serialize(pack);
        controller.reset();
        scene = std::make_unique<Scene>(device);
        scene->Load("units.SSS", nullptr);
    }

    // A geometry object at (0, 0, z) whose one frame, at time 0, has no
    // meshes yet: the frame, for the test's own meshes.
    static ScenePack::MeshFrame* AddMeshFrameObject(
        ScenePack::Scene& pack, const std::string& name, const std::string& parent, float z = 0.0f)
    {
        auto* object = pack.add_geomobject();
        SetObject(object->mutable_object(), name, parent, 0, 0, z);
        auto* frame = object->add_meshframe();
        frame->set_time(0);
        return frame;
    }

    // The floor, unit "A" and a geometry object "G" of that many meshes, each
    // with a material of its own or all with one.
    void LoadSceneWithManyMeshes(int meshes, bool materialEach)
    {
        LoadPack([&](ScenePack::Scene& pack) {
            AddGeomObject(&pack, "AMesh", "A", 0, 0, 1, 1, "Paint");
            ScenePack::MeshFrame* frame = AddMeshFrameObject(pack, "G", "");
            for (int i = 0; i < meshes; ++i) {
                const std::string material = "M" + std::to_string(materialEach ? i : 0);
                if (materialEach || i == 0)
                    SetMaterial(pack.add_material(), material, 1, 0, 0);
                FloorMesh(frame->add_mesh(), 1.0f, float(i), material);
            }
        });
        ASSERT_EQ(scene->GetMaterialCount(), size_t(materialEach ? meshes + 1 : 2));
        ASSERT_EQ(scene->FindGeomObject("G")->GetMeshCount(), size_t(meshes));
    }

    // Runs a chunk as a behaviour's resume runs: within the instruction budget.
    std::string RunLimited(const std::string& text)
    {
        lua_State* L = controller->GetLuaState();
        if (LoadLuaText(L, text.data(), text.size(), "chunk") != 0
            || CallLuaLimited(L, 0, 0, UnitsResumeInstructionLimit) != 0) {
            std::string error = LuaErrorText(L, -1);
            lua_pop(L, 1);
            return error.empty() ? "error" : error;
        }
        return "";
    }
};

// Each case grows one container from a script with 8 MiB texts (coroutines,
// whose names take their unit's 256-character name, 2,000 a call): 200
// calls would make the program hold more than the state's limit. The call
// past it is refused with a Lua error and one log line, and the container
// keeps what it had.
struct GrowCase {
    const char* name;
    const char* grow; // the body of `for i = 1, 200 do ... end`, Big being 8 MiB
    const char* refused; // the log line's start
    std::function<size_t(UnitController&)> count; // what the container holds
};

void PrintTo(const GrowCase& c, std::ostream* out)
{
    *out << c.name;
}

CUnit* UnitA(UnitController& c)
{
    return c.GetUnitManager()->FindUnit("A");
}

const GrowCase kGrowCases[] = {
    { "SetVariable", "A:SetVariable('k' .. i, Big)", "Units Error: Unit:SetVariable refused",
        [](UnitController& c) { return UnitA(c)->GetVariables().size(); } },
    { "SetVariableGrowingOneValue", "A:SetVariable('k', string.rep(Big, i))", "Units Error: Unit:SetVariable refused",
        [](UnitController& c) { return UnitA(c)->GetVariables().at("k").size() >> 23; } },
    { "AddCoroutine", "for j = 1, 2000 do Long:AddCoroutine('Idle') end", "Units Error: Unit:AddCoroutine refused",
        [](UnitController& c) {
            return c.GetUnitManager()->FindUnit(std::string(255, 'x') + 'n')->GetCoroutineNames().size() / 2000;
        } },
    { "CustomPaths",
        "for p = 1, 4 do Manager:AddCustomPathPoint(p, p * p, 0) end Manager:BuildCustomPath(Big .. i, 'Points')",
        "Units Error: UnitManager:BuildCustomPath refused",
        [](UnitController& c) { return c.GetUnitManager()->GetCustomPathCount(); } },
    { "FilletRectOfManyPoints",
        "Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(10, 0, 0)"
        "Manager:AddCustomPathPoint(2, 4096, 0) Manager:BuildCustomPath(Big .. i, 'FilletRect')",
        "Units Error: UnitManager:BuildCustomPath refused",
        [](UnitController& c) { return c.GetUnitManager()->GetCustomPathCount(); } },
    { "UnitAnimations", "for j = 1, 4000 do A:AddMatrixAnimation(string.rep('x', 240) .. i .. '.' .. j, 0, 10) end",
        "Units Error: Unit:AddMatrixAnimation refused",
        [](UnitController& c) { return UnitA(c)->GetHeldBytes() >> 23; } },
    { "AnimationSetSpeeds", "A:AddSetAnimationParameters(Big .. i, 1, 2)",
        "Units Error: Unit:AddSetAnimationParameters refused",
        [](UnitController& c) { return UnitA(c)->GetHeldBytes() >> 23; } },
    { "ObjectAnimations", "MainScene:GetObject('Plain'):AddAnimation(Big .. i, 0, 10)",
        "Units Error: lua_Object:AddAnimation refused", nullptr },
    { "NodeCollections", "Manager:AddNodesToCollectionByPosition(Big .. i, 0, 0, 0, 1e9)",
        "Units Error: UnitManager:AddNodesToCollectionByPosition refused",
        [](UnitController& c) { return c.GetUnitManager()->GetHeldBytes() >> 23; } },
};

class ScriptGrowTest : public ScriptMemoryTest, public testing::WithParamInterface<GrowCase> { };

TEST_P(ScriptGrowTest, ContainersGrownByAScriptStopAtTheStateLimit)
{
    const GrowCase& c = GetParam();
    LoadScene({ { "A", 0, 0 }, { "Plain", -10, -10 } });
    const size_t limit = LuaStateMemoryLimit(LuaStateKind::Units);
    Start();
    ASSERT_EQ(Run("Big = string.rep('x', 2 ^ 23)\n"
                  "Manager:AddUnit('A', 'AMesh', string.rep('x', 255) .. 'n', 'Idle')\n"
                  "Long = Manager:GetUnit(string.rep('x', 255) .. 'n')"),
        "");
    scene_test::LogCapture log;
    const std::string error = Run(std::string("for i = 1, 200 do ") + c.grow + " end");
    // The holder refuses the bytes, or, where the state's own allocation
    // comes first (or the refusal's own error text finds no room), the
    // state finds its room taken by what is held.
    const bool refused = error.find("the units script's memory limit is reached") != std::string::npos;
    EXPECT_TRUE(refused || error == "not enough memory") << error;
    const std::string text = log.Text();
    const size_t at = text.find(c.refused);
    if (refused) {
        EXPECT_NE(at, std::string::npos) << text.substr(0, 2000);
    }
    // Refused again: no second line.
    EXPECT_NE(Run(std::string("for i = 201, 400 do ") + c.grow + " end"), "");
    if (at != std::string::npos) {
        EXPECT_EQ(log.Text().find(c.refused, at + 1), std::string::npos);
    }
    // What the program holds and the state's live memory stay within the
    // limit (collected from here: a chunk may find no room to load).
    lua_gc(controller->GetLuaState(), LUA_GCCOLLECT, 0);
    EXPECT_LE(StateTotal(), limit);
    if (c.count) {
        EXPECT_LT(c.count(*controller), 200u);
    }
}

INSTANTIATE_TEST_SUITE_P(Units, ScriptGrowTest, testing::ValuesIn(kGrowCases),
    [](const testing::TestParamInfo<GrowCase>& info) { return std::string(info.param.name); });

// Every tuning change publishes each registered value again under its
// global's name and runs its handler, outside the script's own budget: the
// registrations are held to 1024 and their global's and handler's names to
// the length a pack's names have, refused past them with one log line naming
// the script (260,000 registrations made one change take some 70 ms, 81
// named with 1 MiB 0.2 to 1.3 s).
TEST_F(ScriptMemoryTest, TuningRegistrationsAreHeldToTheirBounds)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    lua_Proxy* proxy = controller->GetProxy();
    const char* refused = "Units Error: lua_Proxy:RegisterInCtrl of \"Units.lua\" refused the global";
    struct Case {
        const char* name;
        const char* call;
        bool made;
    } cases[] = {
        { "a global's name past the bound", "Proxy:RegisterInCtrl(string.rep('g', 257), 'T', true, 'H')", false },
        { "a handler's name past the bound", "Proxy:RegisterInCtrl('G', 'T', true, string.rep('h', 257))", false },
        { "a handler's long name not run", "Proxy:RegisterInCtrl('G', 'T', false, string.rep('h', 2 ^ 20))", false },
        { "names at the bound", "Proxy:RegisterInCtrl(string.rep('g', 256), 'T', true, string.rep('h', 256))", true },
    };
    scene_test::LogCapture refusals;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t count = proxy->GetCtrlValueCount();
        const size_t held = proxy->GetHeldBytes();
        EXPECT_EQ(Run(c.call), "");
        EXPECT_EQ(proxy->GetCtrlValueCount(), count + (c.made ? 1 : 0));
        EXPECT_EQ(proxy->GetHeldBytes() > held, c.made);
    }
    // Each reason is said once.
    for (const char* why : { "its global's name is longer", "its handler's name is longer" }) {
        const std::string text = refusals.Text();
        const size_t at = text.find(why);
        EXPECT_NE(at, std::string::npos) << why << "\n" << text.substr(0, 2000);
        EXPECT_EQ(text.find(why, at + 1), std::string::npos) << why;
    }
    EXPECT_TRUE(refusals.Contains(refused));
    // Many registrations of one value: the first 1024 are made, the rest
    // refused with one line.
    scene_test::LogCapture log;
    EXPECT_EQ(Run("for i = 1, 3000 do Proxy:RegisterInCtrl('Many', 'Many', false, 'H') end"), "");
    EXPECT_EQ(proxy->GetCtrlValueCount(), 1024u);
    const std::string text = log.Text();
    const size_t at = text.find(refused);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find(refused, at + 1), std::string::npos);
    EXPECT_NE(text.find("the most registrations it may"), std::string::npos);
    // What was made still follows the tuning changes.
    EXPECT_EQ(Run("Many = nil"), "");
    controller->NotifyValueChanged("LuaVariables.Many");
    EXPECT_EQ(GlobalText("Many"), "0");
}

// A unit's name, by which each of its coroutines is resumed every frame, is
// held to the length a pack's names have: past it AddUnit and Clone refuse
// the unit with a log line naming the method before anything is made (thirty
// idle units named with 2 MiB cost some 85 ms a frame outside every budget,
// and 200 units of 8 MiB names held 3.2 GB). A unit named at the bound is
// made and counts its name and its coroutine's, which the script's globals
// of those names need not keep alive.
TEST_F(ScriptMemoryTest, UnitNamesAreHeldToAPacksLengthAndCounted)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    ASSERT_EQ(Run("S = string.rep('s', 250) Manager:AddUnit('A', 'AMesh', S, 'Idle')"), "");
    struct Case {
        const char* method;
        const char* call; // names a unit of 257 characters
        const char* atTheBound; // names one of 256
        const char* name; // of the unit at the bound
    } cases[] = {
        { "UnitManager:AddUnit", "Manager:AddUnit('A', 'AMesh', string.rep('n', 257), 'Idle')",
            "Manager:AddUnit('A', 'AMesh', string.rep('n', 256), 'Idle')", "n" },
        { "UnitManager:Clone", "Manager:Clone(S, '_copy12', 'Idle')", "Manager:Clone(S, '_copy1', 'Idle')", "s" },
    };
    UnitManager* manager = controller->GetUnitManager();
    const size_t heldByA = manager->FindUnit("A")->GetHeldBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const size_t units = manager->GetUnits().size();
        const size_t objects = scene->GetHeldObjectCount();
        scene_test::LogCapture log;
        EXPECT_EQ(RunLimited(c.call), "");
        EXPECT_TRUE(log.Contains(std::string("Units Error: ") + c.method + " refused the unit \""))
            << log.Text().substr(0, 2000);
        EXPECT_TRUE(log.Contains("has 257 characters, at most 256.\n")) << log.Text().substr(0, 2000);
        EXPECT_EQ(manager->GetUnits().size(), units);
        EXPECT_EQ(scene->GetHeldObjectCount(), objects);

        EXPECT_EQ(RunLimited(std::string(c.atTheBound) + " _G[string.rep('" + c.name + "', 256)] = nil"), "");
        ASSERT_EQ(manager->GetUnits().size(), units + 1) << log.Text().substr(0, 2000);
        const CUnit* made = manager->GetUnits().back();
        EXPECT_EQ(made->GetName().size(), 256u);
        EXPECT_GE(made->GetHeldBytes(), heldByA + 2 * 255);
    }
}

// A unit's collision animation is kept by name, whether or not an animation
// of that name exists yet (one may come later), and counted: forty units each
// given a name of 8 MiB, which held 320 MiB beside the state's limit, are
// refused it as longer than an animation's name may be, and hold nothing.
TEST_F(ScriptMemoryTest, CollisionAnimationNamesCountAgainstTheLimit)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    scene_test::LogCapture log;
    EXPECT_EQ(Run("Manager:AddUnit('A', 'AMesh', 'C1', 'Idle')"), "");
    CUnit* unit = controller->GetUnitManager()->FindUnit("C1");
    ASSERT_NE(unit, nullptr);
    const size_t before = unit->GetHeldBytes();
    EXPECT_EQ(Run("Big = string.rep('x', 2 ^ 23)\n"
                  "for i = 2, 40 do Manager:AddUnit('A', 'AMesh', 'C' .. i, 'Idle') end "
                  "for i = 1, 40 do _G['C' .. i]:SetCollisionExternalAnimation(Big .. i, 1, 0, true, false) end"),
        "");
    EXPECT_TRUE(log.Contains("Units Error: Unit:SetCollisionExternalAnimation refused the animation"))
        << log.Text().substr(0, 2000);
    EXPECT_EQ(unit->GetHeldBytes(), before);
    EXPECT_EQ(Run("Big = nil collectgarbage()"), "");
    EXPECT_LE(StateTotal(), LuaStateMemoryLimit(LuaStateKind::Units));
    // A name is counted; a shorter one gives back the difference; the same
    // name again holds no more.
    EXPECT_EQ(Run("C1:SetCollisionExternalAnimation(string.rep('x', 256), 1, 0, true, false)"), "");
    const size_t held = unit->GetHeldBytes();
    EXPECT_EQ(held - before, 256u);
    EXPECT_EQ(Run("C1:SetCollisionExternalAnimation('Walk', 1, 0, true, false)"), "");
    EXPECT_EQ(held - unit->GetHeldBytes(), size_t(256 - 4));
    EXPECT_EQ(Run("C1:SetCollisionExternalAnimation('Walk', 1, 0, true, false)"), "");
    EXPECT_EQ(held - unit->GetHeldBytes(), size_t(256 - 4));
}

// Every clone entry point holds the copies' names to the length a pack's
// names have (256), counting the longest name of the subtree copied ("AMesh"
// below "A"): a postfix that would pass it is refused with a log line before
// anything is made, as each copy held the script's text with no limit
// counting it (ten resumes that each cloned "A" with a 16 MiB postfix took
// the process from 40 MB to 1 GB).
TEST_F(ScriptMemoryTest, ClonesKeepTheirNamesToAPacksLength)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    struct Case {
        const char* name;
        const char* clone; // a call with the postfix P
    } cases[] = {
        // The copies of the first two go below the scene root, the last one's
        // below "A".
        { "geometry subtree", "MainScene:GetGeomObject('A'):Clone(P, '')" },
        { "unit", "Manager:Clone('A', P, 'Idle')" },
        { "object", "MainScene:GetObject('AMesh'):Clone(P)" },
    };
    char mark = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int length : { 252, 251 }) {
            const size_t before = scene->GetHeldObjectCount();
            scene_test::LogCapture log;
            EXPECT_EQ(RunLimited("P = string.rep('" + std::string(1, mark++) + "', " + std::to_string(length) + ") "
                          + c.clone),
                "");
            const bool fits = length == 251;
            EXPECT_EQ(scene->GetHeldObjectCount() > before, fits) << log.Text().substr(0, 2000);
            EXPECT_EQ(log.Contains("is not cloned: with a postfix of 252 characters its copies' names would be longer "
                                   "than 256 characters.\n"),
                !fits);
        }
    }
}

// A unit's copy names its mesh's bones with the postfix, and the scene charges
// the copy for those names: a copy charged before its bones took the postfix
// held up to 256 bones times the postfix uncounted.
TEST_F(ScriptMemoryTest, AClonedUnitIsChargedForItsBonesNamesWithThePostfix)
{
    std::vector<std::string> bones;
    for (int b = 0; b < 256; ++b)
        bones.push_back("B" + std::to_string(b));
    LoadPack([&](ScenePack::Scene& pack) {
        SkinnedTriangleMesh(AddMeshFrameObject(pack, "AMesh", "A", 1.0f)->add_mesh(), bones, "Paint");
    });
    ASSERT_NE(scene->FindGeomObject("AMesh"), nullptr);
    ASSERT_EQ(scene->FindGeomObject("AMesh")->GetMeshCount(), 1u);
    ASSERT_EQ(scene->FindGeomObject("AMesh")->GetMesh(0)->GetBoneCount(), 256u);
    Start();
    const std::string postfix(240, 'p');
    const size_t before = scene->GetCopyBytes();
    EXPECT_EQ(RunLimited("Manager:Clone('A', '" + postfix + "', 'Idle')"), "");
    GeomObject* copy = scene->FindGeomObject("AMesh" + postfix);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetMesh(0)->GetBone(0).name, "B0" + postfix);
    size_t held = copy->GetCopyBytes();
    if (GeomObject* model = scene->FindGeomObject("A" + postfix))
        held += model->GetCopyBytes();
    EXPECT_EQ(scene->GetCopyBytes() - before, held);
}

// A geometry subtree's clone copies each material of its meshes under the
// postfix, and nothing counted those copies (some 7 KB each beside the
// effect's techniques): 500 clones of an object of 64 materials made 32,000
// of them, 271 MB for the 39 MB counted among the copies' bytes. The scene's
// materials keep within the bound a pack's have; a clone that would pass it
// is refused with a line naming the object, and clones that copy fewer
// materials are made as before.
TEST_F(ScriptMemoryTest, ClonesKeepTheScenesMaterialsWithinAPacksBound)
{
    constexpr int kMeshes = 64, kClones = 100;
    struct Case {
        const char* name;
        bool materialEach; // a material of its own for each mesh, or one for all
        int made; // clones made of the kClones asked
    } cases[] = {
        { "a material for each mesh", true, int(kMaxSceneMaterials - kMeshes - 1) / kMeshes },
        { "one material for all meshes", false, kClones },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadSceneWithManyMeshes(kMeshes, c.materialEach);
        Start();
        scene_test::LogCapture log;
        for (int i = 1; i <= kClones; ++i)
            ASSERT_EQ(RunLimited("MainScene:GetGeomObject('G'):Clone('_" + std::to_string(i) + "', '')"), "");
        EXPECT_LE(scene->GetMaterialCount(), kMaxSceneMaterials);
        int made = 0;
        for (int i = 1; i <= kClones; ++i)
            made += scene->FindGeomObject("G_" + std::to_string(i)) != nullptr;
        EXPECT_EQ(made, c.made);
        const bool refused = made < kClones;
        EXPECT_EQ(log.Contains("the 64 copies of its materials would take the scene past 4096 materials.\n"), refused)
            << log.Text().substr(0, 2000);
        EXPECT_EQ(log.Contains("\tObject name: \"G\"\n"), refused);
    }
}

// A copy of an object copies each of its meshes (some 1.8 us each), and a
// clone was charged for its objects alone: a resume of clones of an object
// of 8,000 meshes ran 0.45 s, 18 to 24 calls, where the meshes it copied
// cost it a hundred times what it was charged. Each mesh is charged before it
// is copied, so that a resume stops at its budget after the copies it pays
// for.
TEST_F(ScriptMemoryTest, ClonesAreChargedForTheMeshesTheyCopy)
{
    // Each clone of "G" takes half a resume's budget (the other half is left
    // for what a busy machine adds by time).
    constexpr int kMeshes = int(UnitsResumeInstructionLimit / 2 / 1000);
    LoadSceneWithManyMeshes(kMeshes, false);
    Start("function UnitManager:AddG() self:AddUnit('G', 'G', 'UG', 'Idle') end");
    ASSERT_EQ(Run("Manager:AddG()"), "");
    struct Case {
        const char* name;
        const char* clone; // a call with the postfix P
    } cases[] = {
        { "unit", "Manager:Clone('UG', P, 'Idle')" },
        { "object", "MainScene:GetObject('G'):Clone(P)" },
        { "geometry subtree", "MainScene:GetGeomObject('G'):Clone(P, '')" },
    };
    char mark = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string postfix = std::string("_") + mark++;
        const std::string error
            = RunLimited(std::string("for i = 1, 1000 do Calls = i P = '") + postfix + "' .. i " + c.clone + " end");
        EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
        EXPECT_LE(std::stoi(GlobalText("Calls")), 3);
        EXPECT_NE(scene->FindGeomObject("G" + postfix + "1"), nullptr);
    }
}

// Objects that a script makes with a class's constructor count against the
// state's memory once, as large as they are: the heap that a script fills
// with them grows by the state's limit, not by twice as much.
TEST_F(ScriptMemoryTest, ConstructedObjectsCountOnceAgainstTheLimit)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    const size_t limit = LuaStateMemoryLimit(LuaStateKind::Units);
    const size_t lines = LogMessagesLogged();
    for (const char* constructor : { "Unit()", "lua_Object()", "UnitManager()", "lua_Proxy()" }) {
        SCOPED_TRACE(constructor);
        const size_t before = HeapInUse();
        const std::string error
            = Run(std::string("T = {} local ok, e = pcall(function() for i = 1, 1e7 do T[i] = ") + constructor
                + " end end) Error = e for k = #T, #T - 10000, -1 do T[k] = nil end "
                  "collectgarbage() collectgarbage()");
        EXPECT_NE(GlobalText("Error").find("not enough memory"), std::string::npos) << error << GlobalText("Error");
        const size_t grown = HeapInUse() - before;
        EXPECT_LE(grown, limit + limit / 8) << grown / (1 << 20) << " MiB for a " << (limit >> 20) << " MiB state";
        EXPECT_GE(grown, limit / 2);
        EXPECT_EQ(Run("T = nil Error = nil collectgarbage() collectgarbage()"), "");
    }
    // Their ends write nothing to the log.
    EXPECT_LT(LogMessagesLogged() - lines, 100u);
}

// A script that keeps its state's memory full: the frames, tuning changes
// and the teardown, whose own pushes then fail, are cut with a log line
// (one for all the frames, one for all the changes) instead of ending the
// program, and once the script lets go of its memory the units run again.
TEST_F(ScriptMemoryTest, AStateKeptFullCutsFramesInsteadOfEndingTheProgram)
{
    LoadScene({ { "A", 0, 0 } });
    Start("Resumes = 0\nfunction Unit:Counted() while true do Resumes = Resumes + 1 coroutine.yield() end end\n");
    EXPECT_EQ(Run("Proxy:RegisterInCtrl('V', 'Full', true, 'Handler') function Handler() end "
                  "Manager:AddUnit('A', 'AMesh', 'B', 'Counted')"),
        "");
    // Whether the chunk's own last steps still find room depends on the
    // state's last few bytes: either way the state is full.
    const std::string filled
        = Run("T = {} pcall(function() for i = 1, 1e9 do T[i] = string.rep('x', 4000) .. i end end) "
              "pcall(function() for i = #T + 1, 1e9 do T[i] = {} end end) "
              "pcall(function() for i = 1, 1e9 do T[#T + 1] = i end end)");
    EXPECT_TRUE(filled.empty() || filled == "not enough memory") << filled;
    EXPECT_GT(StateTotal(), LuaStateMemoryLimit(LuaStateKind::Units) - (size_t(1) << 20));
    scene_test::LogCapture log;
    for (int i = 0; i < 20; ++i) {
        Frame(5);
        controller->NotifyValueChanged("LuaVariables.Full");
    }
    const auto count = [&](const std::string& text) {
        size_t found = 0;
        for (size_t at = log.Text().find(text); at != std::string::npos; at = log.Text().find(text, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("a frame of the units of \"Units.lua\" skipped"), 1u) << log.Text().substr(0, 2000);
    EXPECT_EQ(count("a tuning change of \"Units.lua\" skipped"), 1u) << log.Text().substr(0, 2000);
    EXPECT_LT(log.Text().size(), 1000u) << log.Text().substr(0, 2000);
    // Let go of, the memory is the units' again.
    lua_State* L = controller->GetLuaState();
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "T");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Run("Resumes = 0"), "");
    Frame(3);
    EXPECT_EQ(GlobalText("Resumes"), "3");
    controller.reset();
    EXPECT_TRUE(log.Contains("Unit controller deleted.")) << log.Text();
}

// The state's allocator counts what its scripts make the program hold, so
// that the state cannot grow past the limit after them: a script that held
// 232 MB through SetVariable and then grew the state to 248 MB held 480 MB
// against the 256 MiB limit. Given back, the room is the state's again.
TEST_F(ScriptMemoryTest, HeldBytesLeaveTheStateOnlyTheRest)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    const size_t limit = LuaStateMemoryLimit(LuaStateKind::Units);
    lua_State* L = controller->GetLuaState();
    // 224 MiB in 8 MiB values, then 64 MiB in the state.
    ASSERT_EQ(Run("local big = string.rep('x', 2 ^ 23) for i = 1, 28 do A:SetVariable('k' .. i, big) end"), "");
    EXPECT_GE(LuaHeldMemory::HeldByState(L), size_t(28) << 23);
    const std::string grow = "T = {} for i = 1, 64 do T[i] = string.rep('y', 2 ^ 20) .. i end";
    EXPECT_EQ(Run(grow), "not enough memory");
    EXPECT_LE(StateTotal(), limit);
    EXPECT_EQ(Run("T = nil collectgarbage() for i = 1, 28 do A:SetVariable('k' .. i, '') end"), "");
    EXPECT_LT(LuaHeldMemory::HeldByState(L), size_t(1) << 20);
    EXPECT_EQ(Run(grow), "");
    EXPECT_LE(StateTotal(), limit);
}

// The program makes its own instances with the constructor itself, never
// through the globals of the class names, which a script may have replaced
// with a function that calls the same method again (a recursion through C
// per level).
TEST_F(ScriptMemoryTest, InstancesAreMadeWithoutTheClassGlobals)
{
    LoadScene({ { "A", 0, 0 }, { "Plain", -10, -10 } });
    Start();
    for (const char* call :
        { "Manager:AddUnit('A', 'AMesh', 'Again', 'Idle')", "Manager:Clone('A', '_copy', 'Idle')" }) {
        SCOPED_TRACE(call);
        EXPECT_EQ(RunLimited(std::string("Calls = 0 local saved = Unit Unit = function() Calls = Calls + 1 ") + call
                      + " end " + call + " Unit = saved"),
            "");
        EXPECT_EQ(GlobalText("Calls"), "0");
    }
    EXPECT_NE(controller->GetUnitManager()->FindUnit("Again"), nullptr);
    EXPECT_NE(controller->GetUnitManager()->FindUnit("A_copy"), nullptr);
}

TEST_F(ScriptMemoryTest, TheManagerRunsAtMostItsUnits)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    scene_test::LogCapture log;
    const std::string error = Run("for i = 1, 2000 do Manager:AddUnit('A', 'AMesh', 'U' .. i, 'Idle') end");
    EXPECT_NE(error.find("no more than 1024 units"), std::string::npos) << error;
    EXPECT_EQ(controller->GetUnitManager()->GetUnits().size(), UnitManager::MaxUnits);
    EXPECT_TRUE(log.Contains("The manager already runs 1024 units, the most it may.")) << log.Text().substr(0, 2000);
    EXPECT_NE(Run("Manager:Clone('A', '_copy', 'Idle')"), "");
    Frame();
}

// A Render whose error text changes every frame is logged a few times, not
// every frame, and what the log remembers stays small.
TEST_F(ScriptMemoryTest, TheOnceOnlyLogRemembersFewTextsPerPlace)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    EXPECT_EQ(Run("N = 0\nProxy = setmetatable({}, { __index = function() N = N + 1 error('frame ' .. N) end })"), "");
    const size_t before = UnitsLogRemembered();
    scene_test::LogCapture log;
    Frame(200);
    EXPECT_EQ(GlobalText("N"), "200");
    const std::string text = log.Text();
    size_t lines = 0;
    for (size_t at = text.find("LUA: "); at != std::string::npos; at = text.find("LUA: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, UnitsLogTextsPerPlace);
    EXPECT_LE(UnitsLogRemembered(), before + UnitsLogTextsPerPlace);
}

TEST_F(ScriptMemoryTest, ARenderCutAtItsBudgetIsLoggedOnce)
{
    LoadScene({ { "A", 0, 0 } });
    Start("function lua_Proxy:Render() Renders = (Renders or 0) + 1 while true do end end\n");
    scene_test::LogCapture log;
    Frame(5);
    EXPECT_EQ(GlobalText("Renders"), "5");
    const std::string text = log.Text();
    const std::string line = "Units Error: lua_Proxy:Render of \"Units.lua\" ran past its instruction budget";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
    EXPECT_NE(text.find("instruction limit reached", at), std::string::npos) << text;
    EXPECT_NE(text.find("\tUnit name: \"Proxy\"\n", at), std::string::npos) << text;
}

// Searches over a large surface count as work of the call that asked for
// them: a loop of them stops at the budget.
TEST_F(ScriptMemoryTest, SurfaceSearchesAreChargedToTheBudget)
{
    LoadScene({ { "A", 0, 0 } });
    Start("", 128);
    EXPECT_EQ(Run("A:SetGetPositionFromSurface(false) A:ForceSetPosition(-45, -45, 0) Calls = 0"), "");
    const std::string error
        = RunLimited("for i = 1, 3000 do Calls = i A:FollowPath(i % 2 == 0 and 45 or 40, 45, 0) end");
    EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
    EXPECT_LT(std::stoi(GlobalText("Calls")), 3000);
    // A large ring, asked for again and again.
    EXPECT_NE(RunLimited("for i = 1, 100000 do Calls = i A:GetRandomSurfacePositionEx(0, 0, 0, 0, 1e6) end")
                  .find("instruction limit reached"),
        std::string::npos);
    EXPECT_LT(std::stoi(GlobalText("Calls")), 100000);
}

// Whether a place off the surface's cells is near enough to a node is asked
// of the few cells around it, not answered by a search for the nearest node:
// such a search walked every node of the net (ten times for a random
// placement, 0.36 s in one call over the largest net) or rings of cells
// out to the place, so that a loop of placements far off stopped at once.
TEST_F(ScriptMemoryTest, PlacementsOffTheSurfaceLookOnlyNearby)
{
    LoadScene({ { "A", 0, 0 } });
    Start("", 128);
    ASSERT_EQ(controller->GetUnitSurface().GetNet().GetNodeList().size(), 129u * 129u);
    struct Case {
        const char* name;
        const char* call;
    } cases[] = {
        { "a random placement far off", "A:SetRandomPosition(1e9, 1e9, 0, 1)" },
        { "a random placement at no number", "A:SetRandomPosition(0 / 0, 0, 0, 1)" },
        { "a placement far off", "A:SetPosition(1e6, -1e6, 0)" },
        { "a placement a hundred cells off", "A:SetPosition(128, 0, 0)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run("A:ForceSetPosition(0, 0, 0)"), "");
        EXPECT_EQ(RunLimited(std::string("for i = 1, 200 do ") + c.call + " end"), "");
    }
    // Beside the surface's edge, within a cell and a half of its nodes, and
    // beyond it.
    EXPECT_EQ(Run("A:ForceSetPosition(0, 0, 0) A:SetPosition(50.6, 0, 0) X1 = A:GetPosition()[1] "
                  "A:SetPosition(52, 0, 0) X2 = A:GetPosition()[1]"),
        "");
    EXPECT_EQ(GlobalText("X1"), GlobalText("X2"));
    EXPECT_NEAR(std::stod(GlobalText("X1")), 50.6, 1e-4);
}

// Methods whose work grows with what the script made before (collections,
// wrapped objects), gave (a path's points) or names (an object whose subtree
// they walk) charge that work as they go: a loop of them, or one call over
// many points, stops at the budget.
TEST_F(ScriptMemoryTest, WorkThatGrowsWithTheScriptsDataIsCharged)
{
    std::vector<Figure> figures = { { "A", 0, 0 } };
    for (int i = 0; i < 2500; ++i)
        figures.push_back({ "F" + std::to_string(i), float(i % 50) - 25.0f, float(i / 50) - 25.0f });
    LoadScene(figures);
    // Unit A's model with the figures below it.
    const std::string kLargeModel
        = "local a = MainScene:GetObject('A') for i = 0, 2499 do a:Link(MainScene:GetObject('F' .. i)) end";
    // A chain of the figures F0 to F99 below A, the other figures below F99.
    const std::string kSkinnedChain
        = "local p = MainScene:GetObject('A') for i = 0, 99 do local f = MainScene:GetObject('F' .. i) "
          "p:Link(f) p = f end for i = 100, 2499 do p:Link(MainScene:GetObject('F' .. i)) end";
    struct Case {
        const char* name;
        std::string made; // run without a budget first
        std::string loop; // within one resume's budget; sets Calls
        int calls; // what the loop asks for
    } cases[] = {
        // A call or a construction takes about a microsecond however little
        // it does: thirty thousand of them are more than one resume.
        { "plain method calls", "", "for i = 1, 30000 do Calls = i A:SetVariable('k', 'v') end", 30000 },
        { "constructions", "T = {}", "for i = 1, 30000 do Calls = i T[i] = Unit() end", 30000 },
        { "collection look-ups", "for i = 1, 5000 do Manager:AddNodesToCollectionByPosition('C' .. i, 0, 0, 0, -1) end",
            "for i = 1, 20000 do Calls = i A:GetRandomSurfacePositionCollection('None') end", 20000 },
        { "scene look-ups", "for i = 0, 2499 do MainScene:GetObject('F' .. i) end",
            "for i = 1, 20000 do Calls = i MainScene:GetObject('F2499') end", 20000 },
        { "a surface path over many points",
            "for i = 1, 3000 do local s = i % 2 == 0 and 45 or -45 Manager:AddCustomPathPoint(s, s, 0) end",
            "Calls = 0 Manager:BuildCustomPath('P', 'PointsSurface') Calls = 1", 1 },
        { "clones of a large model",
            "local a = MainScene:GetObject('A') for i = 0, 2499 do a:Link(MainScene:GetObject('F' .. i)) end",
            "for i = 1, 20 do Calls = i Manager:Clone('A', '_' .. i, 'Idle') end", 3 },
        { "copies of a large subtree",
            "local a = MainScene:GetObject('A') for i = 0, 2499 do a:Link(MainScene:GetObject('F' .. i)) end",
            "local a = MainScene:GetGeomObject('A') for i = 1, 20 do Calls = i a:Clone('_c' .. i, '') end", 3 },
        // Clones refused once their subtree or model is looked at (a copy's
        // name taken, too long) ran for a call's flat charge, as often as
        // the resume's time allowed.
        { "refused copies of a large subtree", kLargeModel,
            "local a = MainScene:GetGeomObject('A') for i = 1, 400 do Calls = i a:Clone('', '') end", 400 },
        { "refused clones of a large model", kLargeModel,
            "local p = string.rep('x', 250) for i = 1, 200 do Calls = i Manager:Clone('A', p, 'Idle') end", 200 },
        // Calls that walk an object's subtree (here 5,002 objects) for a flat
        // charge ran a thousand times within one resume.
        { "animation starts over a large subtree", kLargeModel + " a:AddAnimation('an', 0, 2)",
            "local a = MainScene:GetObject('A') for i = 1, 1000 do Calls = i a:StartAnimation('an', -1, true, false) "
            "end",
            1000 },
        { "animation speeds and start flags over a large subtree", kLargeModel + " a:AddAnimation('an', 0, 2)",
            "local a = MainScene:GetObject('A') for i = 1, 500 do Calls = i a:SetAnimationSpeed('an', 2) "
            "a:SetStartAnimationFromParent(true, true) end",
            500 },
        { "a unit's animation starts and stops over a large model",
            kLargeModel + " Manager:GetUnit('A'):AddMatrixAnimation('ua', 0, 2)",
            "local u = Manager:GetUnit('A') for i = 1, 500 do Calls = i "
            "u:StartUnblockedAnimationBlending('ua', -1, 0.5, true, false) u:StopAnimation('ua', true) end",
            500 },
        // Skinning an object walks its subtree three times (showing its
        // geometry, making it move, placing it), the first time a controller
        // skins it: a call for each object of a chain above 2,400 objects
        // ran as often as the resume's time allowed.
        { "a unit's skinnings of objects over a large subtree", kSkinnedChain,
            "local u = Manager:GetUnit('A') for i = 0, 99 do Calls = i + 1 "
            "u:AddSkeletalAnimation('s', 'F0', 'F' .. i, 0, 1) end",
            100 },
        { "objects' skinnings of themselves over a large subtree", kSkinnedChain,
            "for i = 0, 99 do Calls = i + 1 MainScene:GetGeomObject('F' .. i):AddSkeletalAnimation('s', 'F0', 0, 1) "
            "end",
            100 },
        // A collection is looked for by comparing its name with each of the
        // same length, whose bytes a script chooses.
        { "look-ups among collections of long names",
            "P = string.rep('c', 16378) for i = 1, 1000 do "
            "Manager:AddNodesToCollectionByPosition(P .. string.format('%06d', i), 0, 0, 0, -1) end",
            "local n, u = P .. '001000', Manager:GetUnit('A') for i = 1, 40 do Calls = i "
            "u:GetRandomSurfacePositionCollection(n) end",
            40 },
        // Setting a unit's custom path copies it, and reversing the waiting
        // path points moves each of them.
        { "copies of a long custom path",
            "for i = 1, 32768 do Manager:AddCustomPathPoint(i, i % 7, 0) end Manager:BuildCustomPath('P', 'Points')",
            "local u = Manager:GetUnit('A') for i = 1, 1000 do Calls = i u:SetCustomPath('P') end", 1000 },
        // A custom path makes its curve the first time a unit joins it:
        // joining four long paths in turn made four curves in one resume.
        { "joins of long custom paths",
            "for p = 1, 4 do for i = 1, 32768 do Manager:AddCustomPathPoint(i, (i * 7919) % 1000, 0) end "
            "Manager:BuildCustomPath('P' .. p, 'Points') end Manager:AddCustomPathPoint(0, 0, 0) "
            "Manager:AddCustomPathPoint(10, 0, 0) Manager:BuildCustomPath('S', 'Points')",
            "local u = Manager:GetUnit('A') for p = 1, 4 do u:SetCustomPath('S') "
            "Calls = p u:BuildIntermediatePath('P' .. p, 1) end",
            4 },
        { "reversals of many waiting path points", "for i = 1, 300000 do Manager:AddCustomPathPoint(i, 0, 0) end",
            "for i = 1, 200 do Calls = i Manager:ReversePathPoints() end", 200 },
        { "visibility of a large subtree", kLargeModel,
            "local g = MainScene:GetGeomObject('A') for i = 1, 1000 do Calls = i g:SetVisible(true) end", 1000 },
        { "links of a large subtree", kLargeModel,
            "local f, a = MainScene:GetObject('Floor'), MainScene:GetObject('A') for i = 1, 500 do Calls = i "
            "f:Link(a) f:Unlink(a) end",
            500 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        ASSERT_EQ(Run(c.made), "");
        const size_t paths = controller->GetUnitManager()->GetCustomPathCount();
        const std::string error = RunLimited(c.loop);
        EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
        EXPECT_LT(std::stoi(GlobalText("Calls")), c.calls);
        EXPECT_EQ(controller->GetUnitManager()->GetCustomPathCount(), paths);
        controller.reset();
    }
}

// A unit's copy of a custom path makes its curve when the unit first moves
// along it: that call is charged for each sample of the curve and the spline
// segment it becomes, so a loop that copies a long path and moves stops at
// the budget after a move or two (it ran some fourteen, a second of
// processor time for a resume of a fifth of one).
TEST_F(ScriptMemoryTest, ACurvesMakingIsChargedToTheCallThatMakesIt)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    ASSERT_EQ(Run("for i = 1, 32768 do Manager:AddCustomPathPoint(i, i % 7, 0) end "
                  "Manager:BuildCustomPath('P', 'Points')"),
        "");
    const std::string error = RunLimited("Calls = 0 while true do A:SetCustomPath('P') A:Move() Calls = Calls + 1 end");
    EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
    EXPECT_GE(std::stoi(GlobalText("Calls")), 1); // a unit may still take such a path
    EXPECT_LE(std::stoi(GlobalText("Calls")), 2);
}

// A rounded-rectangle path is built from at most so many steps (past them
// it is refused with a log line), and its points count against the budget.
TEST_F(ScriptMemoryTest, FilletRectPathsAreBoundedAndCharged)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    const std::string fillet
        = "Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(10, 0, 0) "
          "Manager:AddCustomPathPoint(2, Steps, 0) Manager:BuildCustomPath('F' .. i, 'FilletRect') ";
    scene_test::LogCapture log;
    EXPECT_EQ(RunLimited("Steps = 2 ^ 31 i = 0 " + fillet), "");
    EXPECT_TRUE(log.Contains("failed to build path \"F0\": 2147483647 steps asked for, at most 4096.")) << log.Text();
    EXPECT_EQ(controller->GetUnitManager()->GetCustomPathCount(), 0u);
    EXPECT_EQ(RunLimited("Steps = 20 i = 1 " + fillet), "");
    EXPECT_EQ(controller->GetUnitManager()->GetCustomPathCount(), 1u);
    // A loop of the largest stops at the budget.
    const std::string error = RunLimited("Steps = 4096 for n = 2, 300 do i = n " + fillet + " end");
    EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
    EXPECT_LT(controller->GetUnitManager()->GetCustomPathCount(), 10u);
}

// Each line a method, or the script's own _ToLog, writes to the program's
// log counts against the budget, once: a loop of calls that each log a line
// stops long before a million lines (a loop of _ToLog wrote 91,000 lines a
// resume), and near the lines the budget buys (a hierarchy's lines were
// charged twice, half as many). A unit that outputs its debug information
// pays for the line it logs when collected (1,825 lines a resume were paid
// as method calls).
TEST_F(ScriptMemoryTest, LogLinesOfMethodsAreChargedToTheBudget)
{
    std::vector<Figure> figures = { { "A", 0, 0 }, { "B", 0, 0 } };
    for (int i = 0; i < 3000; ++i)
        figures.push_back({ "F" + std::to_string(i), float(i % 50) - 25.0f, float(i / 50) - 25.0f });
    LoadScene(figures);
    Start();
    // Hierarchies of 5,961 objects (one call logs a line for each: 20,000 a
    // resume before its lines cost as others do) and of 41.
    ASSERT_EQ(Run("Top = MainScene:GetObject('A') for i = 40, 2999 do Top:Link(MainScene:GetObject('F' .. i)) end "
                  "Small = MainScene:GetObject('B') for i = 0, 39 do Small:Link(MainScene:GetObject('F' .. i)) end"),
        "");
    const size_t bought = size_t(UnitsResumeInstructionLimit) / kLuaInstructionsPerLogLine;
    for (const char* loop : { "Manager:AddCustomPathPoint(i, nil, 0)", "_ToLog('line')", "Top:PrintHierarchyToLog()",
             "Small:PrintHierarchyToLog()", "local u = Unit() u:OutputDebugInfo(true)" }) {
        SCOPED_TRACE(loop);
        const size_t before = LogMessagesLogged();
        const std::string error = RunLimited(std::string("for i = 1, 1000000 do Calls = i ") + loop + " end");
        EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
        // With the lines of what the loop made, written when it is collected.
        ASSERT_EQ(Run("collectgarbage()"), "");
        const size_t lines = LogMessagesLogged() - before;
        EXPECT_LE(lines, bought + 10);
        // The calls' bases and the loop's instructions take the rest.
        EXPECT_GE(lines, bought * 3 / 5);
        EXPECT_LT(std::stoi(GlobalText("Calls")), 1000000);
    }
}

// A method called on an instance that the script holds nowhere else keeps
// it while it runs, even when it runs Lua that collects the garbage.
TEST_F(ScriptMemoryTest, AnInstanceLivesWhileItsMethodRuns)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    scene_test::LogCapture log;
    EXPECT_EQ(Run("local saved = coroutine\n"
                  "coroutine = nil\n"
                  "setmetatable(_G, { __index = function(_, k) collectgarbage() _ToLog('inside') end })\n"
                  "local function Make() local u = Unit() u:OutputDebugInfo(true) return u end\n"
                  "Make():AddCoroutine('Nothing')\n"
                  "setmetatable(_G, nil) coroutine = saved collectgarbage() _ToLog('after')"),
        "");
    const std::string text = log.Text();
    const size_t inside = text.find("inside"), deleted = text.find("\tUnit \"\" deleted."), after = text.find("after");
    ASSERT_NE(inside, std::string::npos) << text;
    ASSERT_NE(deleted, std::string::npos) << text;
    EXPECT_LT(inside, deleted) << text;
    EXPECT_LT(deleted, after) << text;
}

} // namespace

namespace {

// The joining functions copy into a buffer that grows as it goes, in one C
// call: what they would join is charged before they start, so that a resume
// joining a quarter of a gigabyte (seconds of copying until the memory ran
// out) stops at its budget before copying, while a join of ordinary size runs.
TEST_F(ScriptMemoryTest, JoinsAreChargedBeforeTheyCopy)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    ASSERT_EQ(Run("S = string.rep('x', 2^20) T = {} for i = 1, 250 do T[i] = S end SEP = string.rep(S, 64)"), "");
    const char* const joins[] = {
        "R = table.concat(T)",
        "R = table.concat(T, '', 1, 200)",
        "R = table.concat(T, 'x', 100, 2^40)",
        "R = table.concat({ 'a', 'b' }, SEP, 1, 2)",
        "R = string.format(string.rep('%s', 250), unpack(T))",
    };
    for (const char* join : joins) {
        SCOPED_TRACE(join);
        ASSERT_EQ(Run("R = nil collectgarbage()"), "");
        const size_t before = StateTotal();
        const std::string error = RunLimited(join);
        EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error.substr(0, 200);
        EXPECT_EQ(GlobalText("R"), "nil");
        EXPECT_LT(StateTotal(), before + (size_t(16) << 20));
    }
    // Joins of ordinary size run, with positions anywhere in the number range.
    const std::string error = RunLimited("R = #table.concat(T, ',', 1, 4) .. ' ' .. #string.format('%s%s', S, S)"
                                         " .. ' ' .. table.concat({ 1, 'b', 2.5 }, '', 1, 3)"
                                         " .. select(2, pcall(table.concat, { 'a' }, '', -1 / 0, 1))");
    EXPECT_EQ(error, "");
    EXPECT_EQ(GlobalText("R"), "4194307 2097152 1b2.5invalid value (nil) at index -2147483648 in table for 'concat'");
}

} // namespace

namespace {

// A unit surface read from its file counts against the state's memory limit
// as a generated one does: the file's 21 MB of nodes make about 200 MB of
// grid, which was held beside the state's own 256 MiB.
TEST_F(ScriptMemoryTest, ASurfaceReadFromItsFileCountsAgainstTheStatesMemory)
{
    LoadScene({ { "A", 0, 0 } });
    const int cells = RegularNet::MaxCells;
    std::string file;
    const auto put = [&file](const void* value) { file.append(static_cast<const char*>(value), 4); };
    const float extent = 100.0f, one = 1.0f, origin = -50.0f, zero = 0.0f;
    for (const float* f : { &extent, &extent, &one, &one, &origin, &origin })
        put(f);
    put(&cells);
    put(&cells);
    for (int32_t c = 0; c <= cells; ++c)
        for (int32_t r = 0; r <= cells; ++r) {
            put(&r);
            put(&c);
            for (int k = 0; k < 3; ++k)
                put(&zero);
        }
    storage.files["UnitSurface.bin"] = file;
    const size_t grid = size_t(cells + 1) * size_t(cells + 1) * RegularNet::NodeBytes;
    struct Case {
        const char* name;
        const char* before; // run at the script's load, before the surface is read
        bool read;
    };
    const Case cases[] = {
        { "room for the grid", "", true },
        { "a state too full for it", "Held = string.rep('x', 96 * 2^20)", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene_test::LogCapture log;
        Start(std::string("LoadSurface = true\n") + c.before);
        lua_State* L = controller->GetLuaState();
        EXPECT_LE(StateTotal(), LuaStateMemoryLimit(LuaStateKind::Units));
        if (c.read) {
            EXPECT_EQ(
                controller->GetUnitSurface().GetNet().GetNodeList().size(), size_t(cells + 1) * size_t(cells + 1));
            EXPECT_GE(LuaHeldMemory::HeldByState(L), grid);
        } else {
            EXPECT_TRUE(log.Contains("Error while loading surface \"UnitSurface.bin\": a grid of 1024 x 1024 cells "
                                     "takes more than the memory the units script may hold (256 MiB)."))
                << log.Text().substr(0, 2000);
            // The grid generated from the scene instead, within the limit.
            EXPECT_LT(controller->GetUnitSurface().GetNet().GetNodeList().size(), 1000u);
        }
        controller.reset();
    }
}

} // namespace

namespace {

// What the units draw on the debug overlay in a frame is bounded, whatever
// the script holds: 2,000 paths of four points drew 4.2 million line
// vertices a frame (half a second), a unit's set of 2,000 animations listed
// every one (each looked up among the unit's animations: seconds a frame),
// one curve marked every point of its spline.
TEST_F(ScriptMemoryTest, TheUnitsDebugOverlayIsBoundedWhateverTheScriptHolds)
{
    LoadScene({ { "A", 0, 0 } });
    struct Case {
        const char* name;
        const char* made;
        size_t mostLineVertices;
        size_t texts; // on the overlay once the frame is drawn
    };
    // A unit's own lines (name, heading, state, speed), the set's count and progress.
    const size_t kUnitTexts = 4 + 2;
    const Case cases[] = {
        { "many paths",
            "for i = 1, 2000 do for k = 1, 4 do Manager:AddCustomPathPoint(k, k * k, 0) end "
            "Manager:BuildCustomPath('p' .. i, 'Points') end Manager:OutputDebugInfo(true)",
            UnitsOverlayMostLineVertices + 16384, 0 },
        // Its curve's spline has three points a control point, each marked
        // with 24 line vertices: 1.4 million before, 19 million at the most
        // points a path may hold.
        { "one long curve",
            "for k = 1, 20000 do Manager:AddCustomPathPoint(k, k % 7, 0) end "
            "Manager:BuildCustomPath('long', 'Points') Manager:OutputDebugInfo(true)",
            UnitsOverlayMostLineVertices + 16384, 0 },
        { "a large animation set",
            "A = Manager:GetUnit('A') for i = 1, 10 do A:AddMatrixAnimation('a' .. i, 0, 10) end "
            "for i = 1, 2000 do A:AddAnimationToSet('a' .. i % 10 + 1) end "
            "A:SetAnimationSetLoop(true) A:SetUseAnimationSet(true) A:OutputDebugInfo(true)",
            SIZE_MAX, kUnitTexts + UnitsOverlayMostSetLines + 1 },
        { "a small animation set, listed whole",
            "A = Manager:GetUnit('A') for i = 1, 3 do A:AddMatrixAnimation('a' .. i, 0, 10) A:AddAnimationToSet('a' .. "
            "i) end "
            "A:SetAnimationSetLoop(true) A:SetUseAnimationSet(true) A:OutputDebugInfo(true)",
            SIZE_MAX, kUnitTexts + 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        ASSERT_EQ(Run(c.made), "");
        CDebugInfo* overlay = CDebugInfo::GetInstance();
        for (int frame = 0; frame < 2; ++frame) {
            overlay->Clear();
            Frame();
            EXPECT_LE(overlay->GetWorldLines().GetVertices().size(), c.mostLineVertices);
            if (c.texts) {
                EXPECT_EQ(overlay->GetMainText().GetEntries().size(), c.texts);
            }
        }
        overlay->Clear();
        controller.reset();
    }
}

} // namespace

namespace {

// A surface whose nodes make one winding way: full rows on even rows, joined
// at alternate ends by a node on the odd row between them. A path from one
// end to the other passes every row.
std::string WindingSurface(int width, int height)
{
    std::string bytes;
    auto put = [&bytes](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto putFloat = [&put](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        put(v);
    };
    for (const float value : { float(width), float(height), 1.0f, 1.0f, 0.0f, 0.0f })
        putFloat(value);
    put(uint32_t(width));
    put(uint32_t(height));
    auto node = [&](int row, int column) {
        put(uint32_t(row));
        put(uint32_t(column));
        putFloat(float(column));
        putFloat(float(row));
        putFloat(0);
    };
    for (int r = 0; r <= height; ++r)
        if (r % 2 == 0)
            for (int c = 0; c <= width; ++c)
                node(r, c);
        else
            node(r, r % 4 == 1 ? width : 0);
    return bytes;
}

// A unit's path over the surface (thousands of points on a winding surface,
// and a surface file from an older run may be any) counts against the
// state's memory as a custom path does: none of it was counted, so each of
// up to 1,024 units following a path of 4,900 points over a 200 x 100
// winding surface held it outside the limit. A path that would not fit is
// refused before it is made, with a log line naming the unit and a Lua
// error, and the unit keeps no path.
TEST_F(ScriptMemoryTest, APathOverTheSurfaceCountsAgainstTheStatesMemory)
{
    LoadScene({ { "A", 0, 0 }, { "B", 200, 0 } });
    storage.files["UnitSurface.bin"] = WindingSurface(200, 100);
    Start("LoadSurface = true\n");
    lua_State* L = controller->GetLuaState();
    ASSERT_EQ(Run("A = Manager:GetUnit('A') A:SetSpeed(1)"), "");
    const size_t before = LuaHeldMemory::HeldByState(L);
    ASSERT_EQ(Run("A:FollowPath(0, 100, 0)"), "");
    const size_t path = LuaHeldMemory::HeldByState(L) - before;
    EXPECT_GE(path, 1000 * LuaHeldPathPointBytes);
    // The next path takes the place of the last in the count.
    ASSERT_EQ(Run("A:FollowPath(200, 100, 0)"), "");
    EXPECT_LT(LuaHeldMemory::HeldByState(L) - before, path + path / 2);

    // With less memory left than a path takes, it is refused.
    ASSERT_EQ(Run("Manager:AddUnit('B', 'BMesh', 'B', 'Idle') B:SetSpeed(1)"), "");
    const size_t limit = LuaStateMemoryLimit(LuaStateKind::Units);
    const size_t blocks = (limit - StateTotal() - path / 2) / 65536;
    ASSERT_EQ(Run("Pad = {} local block = string.rep('x', 65000) for i = 1, " + std::to_string(blocks)
                  + " do Pad[i] = block .. i end"),
        "");
    ASSERT_LT(limit - StateTotal(), path);
    scene_test::LogCapture log;
    const std::string error = Run("B:FollowPath(0, 100, 0)");
    EXPECT_NE(error.find("memory limit"), std::string::npos) << error;
    EXPECT_TRUE(log.Contains("Unit name: \"B\"")) << log.Text();
    EXPECT_LE(StateTotal(), limit);
    EXPECT_EQ(Unit("B")->GetPath().HeldBytes(), 0u);
    ASSERT_EQ(Run("Pad = nil collectgarbage()"), "");
}

} // namespace

namespace {

// A unit whose path would be refused (its copy of a custom path larger than
// the room left) gave up the count of the path it held but kept the path:
// held with nothing counted until its next method call, so that the units of
// a script taking turns could each keep a path outside the limit. Refused,
// the unit now holds no path.
TEST_F(ScriptMemoryTest, APathRefusedToAUnitLeavesNothingHeldUncounted)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    ASSERT_EQ(Run("A = Manager:GetUnit('A')\n"
                  "for _, p in ipairs({ { 'Small', 8000 }, { 'Large', 16000 } }) do\n"
                  "  for i = 1, p[2] do Manager:AddCustomPathPoint(i, i % 7, 0) end\n"
                  "  Manager:BuildCustomPath(p[1], 'Points')\n"
                  "end\n"),
        "");
    CUnit* a = Unit("A");
    const size_t own = a->GetHeldBytes(); // its names
    ASSERT_EQ(Run("A:SetCustomPath('Small')"), "");
    ASSERT_GE(a->GetPath().HeldBytes(), 8000 * LuaHeldPathPointBytes);
    ASSERT_EQ(a->GetHeldBytes(), own + a->GetPath().HeldBytes());
    // Less room than the large path takes beyond what the small one gives back.
    const size_t limit = LuaStateMemoryLimit(LuaStateKind::Units);
    const size_t blocks = (limit - StateTotal() - (size_t(4) << 20)) / 65536;
    ASSERT_EQ(Run("Pad = {} local block = string.rep('x', 65000) for i = 1, " + std::to_string(blocks)
                  + " do Pad[i] = block .. i end"),
        "");
    scene_test::LogCapture log;
    const std::string error = Run("A:SetCustomPath('Large')");
    EXPECT_NE(error.find("memory limit"), std::string::npos) << error;
    EXPECT_TRUE(log.Contains("Unit name: \"A\"")) << log.Text();
    EXPECT_LE(a->GetPath().HeldBytes(), a->GetHeldBytes());
    EXPECT_LE(StateTotal(), limit);
    ASSERT_EQ(Run("Pad = nil collectgarbage()"), "");
}

// A path over the surface was bounded by the room left alone: on a winding
// surface read from a file, a unit's path without smoothing passes every
// node (36,500 here; 130,000 fit within the state's memory, a second to
// resample in the call that first asks a position of it). Past the most
// points a path may have, it is not made, with a line.
TEST_F(ScriptMemoryTest, APathOverTheSurfaceOfTooManyNodesIsNotMade)
{
    LoadScene({ { "A", 0, 0 } });
    storage.files["UnitSurface.bin"] = WindingSurface(400, 180);
    Start("LoadSurface = true\n");
    ASSERT_EQ(Run("A = Manager:GetUnit('A') A:SetSpeed(1) A:SetUseSmoothPath(false)"), "");
    scene_test::LogCapture log;
    ASSERT_EQ(Run("A:FollowPath(400, 180, 0)"), "");
    EXPECT_EQ(Unit("A")->GetPath().HeldBytes(), 0u);
    EXPECT_TRUE(log.Contains("Error: a path over the surface of ")) << log.Text().substr(0, 2000);
    // A path within the bound is made.
    ASSERT_EQ(Run("A:FollowPath(400, 20, 0)"), "");
    EXPECT_GT(Unit("A")->GetPath().GetCurve().GetControlPoints().size(), 2000u);
}

} // namespace

namespace {

using testsupport::PeakMegabytesSinceLastCall;

// A waiting point of a custom path counts its 12 bytes, a point of the path
// far more, and a curve's spline is made in the one call that first asks a
// position of it: a path was made whole and only then refused past the
// state's limit (3 million points: 2.5 s and 224 MB; 22 million, as many as
// a state holds, 1.5 GB), and one within it took seconds to resample (250,000
// points: 1.2 s in one call). A path of more points than a path may have is
// refused before it is made, with a line.
TEST_F(ScriptMemoryTest, ACustomPathOfTooManyPointsIsRefusedBeforeItIsMade)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    const auto add = [this](size_t points) {
        return Run("for i = 1, " + std::to_string(points) + " do Manager:AddCustomPathPoint(i, i % 7, 0) end");
    };
    ASSERT_EQ(add(1000000), "");
    scene_test::LogCapture log;
    PeakMegabytesSinceLastCall();
    const long before = PeakMegabytesSinceLastCall();
    EXPECT_EQ(Run("Manager:BuildCustomPath('Long', 'Points')"), "");
    const long grown = PeakMegabytesSinceLastCall() - before;
    EXPECT_TRUE(log.Contains("failed to build path \"Long\": it would have 1000000 points, at most 32768"))
        << log.Text();
    EXPECT_EQ(controller->GetUnitManager()->GetCustomPath("Long"), nullptr);
    // Its points alone took 12 MB before the call (the path made of them
    // took 70 to 100 MB more).
    EXPECT_LT(grown, 32) << grown << " MB";

    // The waiting points went with the refusal; at the bound a path is made.
    for (const size_t points : { MostPathPoints + 1, MostPathPoints }) {
        SCOPED_TRACE(points);
        ASSERT_EQ(add(points), "");
        const std::string name = "P" + std::to_string(points);
        EXPECT_EQ(Run("Manager:BuildCustomPath('" + name + "', 'Points')"), "");
        CPath* path = controller->GetUnitManager()->GetCustomPath(name);
        EXPECT_EQ(path != nullptr, points <= MostPathPoints);
        if (path) {
            EXPECT_EQ(path->GetCurve().GetControlPoints().size(), points);
        }
    }
}

} // namespace

namespace {

// The manager's waiting points are counted as the room their list holds:
// the list grows by doubling and kept its room when it was emptied, so a
// script that added 20 million points and had them refused left 384 MB held
// with nothing counted, and could fill its state's limit again beside it.
// A rounded rectangle counted a third more points than it makes, for good.
TEST_F(ScriptMemoryTest, WaitingPathPointsAreCountedAsTheRoomTheyHold)
{
    LoadScene({ { "A", 0, 0 } });
    struct Case {
        const char* name;
        const char* run;
        const char* path; // made by the run, or null
    };
    const Case cases[] = {
        { "points refused as too many",
            "for i = 1, 100000 do Manager:AddCustomPathPoint(i, i % 7, 0) end Manager:BuildCustomPath('L', 'Points')",
            nullptr },
        { "points made into a path",
            "for i = 1, 30000 do Manager:AddCustomPathPoint(i, i % 7, 0) end Manager:BuildCustomPath('L', 'Points')",
            "L" },
        { "points left waiting", "for i = 1, 30000 do Manager:AddCustomPathPoint(i, i % 7, 0) end", nullptr },
        { "a rounded rectangle",
            "Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(10, 0, 0) "
            "Manager:AddCustomPathPoint(2, 4096, 0) Manager:BuildCustomPath('F', 'FilletRect')",
            "F" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        ASSERT_EQ(Run(c.run), "");
        const UnitManager& manager = *controller->GetUnitManager();
        size_t paths = 0;
        if (c.path) {
            const CPath* path = manager.GetCustomPath(c.path);
            ASSERT_NE(path, nullptr);
            paths = path->HeldBytes() + std::strlen(c.path) + LuaHeldEntryBytes;
        }
        const size_t room = manager.GetPendingPoints().capacity() * sizeof(D3DXVECTOR3);
        EXPECT_EQ(manager.GetHeldBytes(), paths + room);
        if (manager.GetPendingPoints().empty()) {
            EXPECT_EQ(room, 0u);
        }
        controller.reset();
    }
}

} // namespace

namespace {

// A node collection is counted before it is made or grows: a call refused
// at the state's limit kept the collection it had made (its name uncounted,
// 8 MiB a call here) or the nodes it had added (every node of the surface
// again, a call), so a script that called it again under pcall made the
// program hold without bound.
TEST_F(ScriptMemoryTest, ARefusedNodeCollectionKeepsNothing)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    ASSERT_EQ(Run("Big = string.rep('x', 2 ^ 23) Manager:AddNodesToCollectionByPosition('N', 0, 0, 0, 1e9)"), "");
    // Up to the limit with collections of long names.
    ASSERT_EQ(Run("for i = 10, 99 do collectgarbage() "
                  "if not pcall(Manager.AddNodesToCollectionByPosition, Manager, Big .. i, 0, 0, 0, -1) then break end "
                  "end"),
        "");
    const RegularNet& net = controller->GetUnitSurface().GetNet();
    const size_t made = net.GetCollections().size();
    const auto uncounted = [&]() -> size_t {
        size_t held = 0;
        for (const auto& collection : net.GetCollections())
            held += collection->GetName().size() + collection->GetNodes().capacity() * sizeof(void*);
        const size_t counted = controller->GetUnitManager()->GetHeldBytes();
        return held > counted ? held - counted : 0;
    };
    EXPECT_EQ(uncounted(), 0u);
    const auto addEveryNode = [&](int calls) {
        EXPECT_EQ(Run("Added, Refused = 0, 0 for i = 1, " + std::to_string(calls)
                      + " do if pcall(Manager.AddNodesToCollectionByPosition, Manager, 'N', 0, 0, 0, 1e9) then "
                        "Added = Added + 1 else Refused = Refused + 1 end end collectgarbage()"),
            "");
        EXPECT_EQ(net.GetCollections().size(), made);
        EXPECT_EQ(uncounted(), 0u);
        EXPECT_LE(StateTotal(), LuaStateMemoryLimit(LuaStateKind::Units));
    };
    {
        SCOPED_TRACE("new collections");
        EXPECT_EQ(Run("for i = 1, 20 do collectgarbage() "
                      "pcall(Manager.AddNodesToCollectionByPosition, Manager, Big .. (100 + i), 0, 0, 0, -1) end "
                      "collectgarbage()"),
            "");
        EXPECT_EQ(net.GetCollections().size(), made);
        EXPECT_EQ(uncounted(), 0u);
        EXPECT_LE(StateTotal(), LuaStateMemoryLimit(LuaStateKind::Units));
    }
    {
        SCOPED_TRACE("every node again into one, its list doubling");
        addEveryNode(20);
        EXPECT_EQ(GlobalText("Refused"), "0");
    }
    // The state filled to within a few KiB of its limit, then 64 KiB let go
    // of: less than the list's doubling, more than a few calls' nodes. The
    // pieces are cut from Big, so that no buffer that the state keeps for
    // building strings takes room; collections shrink the one kept from the
    // names made above.
    ASSERT_EQ(Run("for i = 1, 30 do collectgarbage() end Spare = Big:sub(1, 2 ^ 16) Pad, Size = {}, 2 ^ 22 "
                  "local function add() Pad[#Pad + 1] = Big:sub(1, Size - #Pad) end "
                  "while Size >= 2 ^ 12 do if not pcall(add) then Size = Size / 2 end end "
                  "Spare = nil collectgarbage()"),
        "");
    const NodeCollection* list = net.FindCollection("N");
    ASSERT_NE(list, nullptr);
    const size_t capacity = list->GetNodes().capacity();
    {
        SCOPED_TRACE("every node again into one, up to the limit and past it");
        addEveryNode(100);
        EXPECT_GE(std::stoi(GlobalText("Refused")), 20);
        EXPECT_GT(list->GetNodes().capacity(), capacity) << "grew by what the calls added";
        EXPECT_LT(list->GetNodes().capacity(), 2 * capacity) << "grew by what the calls added";
    }
}

} // namespace

namespace {

// A units script's print writes its line to the standard output as Lua's
// does, charged to the budget as a line of the log is, and the state prints
// at most UnitsPrintLimit bytes in all: past them its lines are dropped, said
// once in the log with the script's name. Each print was charged as a plain
// call (a loop of them wrote some 200,000 lines a resume, and a 64 KiB text
// over and over some gigabytes).
TEST_F(ScriptMemoryTest, PrintIsChargedAndBoundedOverTheSession)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    scene_test::LogCapture log;
    // Lua's own line: each argument as tostring makes it, tabs between.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunLimited("print('a', 1.5, true, nil, setmetatable({}, { __tostring = function() return 'T' end })) "
                         "print()"),
        "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\t1.5\ttrue\tnil\tT\n\n");
    // A loop of short lines stops at the budget, near the lines it buys.
    const size_t bought = size_t(UnitsResumeInstructionLimit) / kLuaInstructionsPerLogLine;
    testing::internal::CaptureStdout();
    const std::string error = RunLimited("for i = 1, 1000000 do print('') end");
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
    EXPECT_LE(lines.size(), bought + 10);
    EXPECT_GE(lines.size(), bought * 3 / 5);
    // Long lines, resume after resume: the state's lines stop at the bound.
    ASSERT_EQ(Run("Line = string.rep('x', 2^16)"), "");
    testing::internal::CaptureStdout();
    for (int resume = 0; resume < 8; ++resume)
        EXPECT_EQ(RunLimited("for i = 1, 50 do print(Line) end"), "");
    const size_t printed = testing::internal::GetCapturedStdout().size();
    EXPECT_LE(printed, UnitsPrintLimit);
    EXPECT_GE(printed, UnitsPrintLimit - (size_t(1) << 16) - 1 - lines.size() - 16);
    const std::string text = log.Text();
    const std::string said = "Units.lua";
    const size_t first = text.find("print");
    ASSERT_NE(first, std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find(said, text.rfind('\n', first) + 1), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find("print", text.find('\n', first)), std::string::npos) << "said once";
}

// The script's own texts in the program log (its _ToLog lines, the error
// texts its failing coroutine creations and tuning handlers raise, which it
// makes as long as it likes) are held to a room a frame, past which the log
// says once that the rest are left out: one resume of long _ToLog lines wrote
// 2.6 MB, one of failing creations 3.9 MB, and 1024 failing handlers 3.8 MB
// at set-up, each filling the whole log. The room is whole again next frame.
TEST_F(ScriptMemoryTest, TheScriptsOwnTextsInTheLogAreHeldToARoomAFrame)
{
    LoadScene({ { "A", 0, 0 } });
    // Errors of 64 KB, each of a text of its own.
    const char* longError
        = "E = string.rep('e', 2 ^ 16) N = 0 coroutine = { create = function() N = N + 1 error(N .. E, 0) end } ";
    struct Case {
        const char* name;
        std::string chunk;
        bool tuningChange;
    } cases[] = {
        { "_ToLog lines", "for i = 1, 1e6 do _ToLog(string.rep('x', 1e5)) end", false },
        { "failing coroutine creations", std::string(longError) + "for i = 1, 1e6 do A:AddCoroutine('Idle') end",
            false },
        { "failing handlers",
            std::string(longError)
                + "for i = 1, 1024 do Proxy:RegisterInCtrl('G' .. i, 'T', true, 'H' .. i .. string.rep('h', 200)) end",
            true },
    };
    const std::string said = "Units Error: the units script \"Units.lua\" logged the";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        scene_test::LogCapture log;
        RunLimited(c.chunk);
        if (c.tuningChange)
            controller->NotifyValueChanged("LuaVariables.T");
        EXPECT_LE(log.Text().size(), UnitsScriptLogPerFrame + 4096);
        EXPECT_EQ(log.Count(said), 1u) << log.Text().substr(0, 300);
        // The next frame's room is whole again.
        controller->Update();
        scene_test::LogCapture next;
        EXPECT_EQ(RunLimited("_ToLog('next frame')"), "");
        EXPECT_TRUE(next.Contains("next frame"));
        EXPECT_EQ(next.Count(said), 0u);
    }
}

// A handler that fails, run again for each registration on every tuning
// change, is said once for its text over all of the script's registrations.
TEST_F(ScriptMemoryTest, AFailingTuningHandlerIsSaidOnce)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    scene_test::LogCapture log;
    EXPECT_EQ(Run("for i = 1, 1024 do Proxy:RegisterInCtrl('G' .. i, 'T', true, 'NoSuch') end"), "");
    for (int change = 0; change < 3; ++change)
        controller->NotifyValueChanged("LuaVariables.T");
    EXPECT_EQ(log.Count("LUA: "), 1u) << log.Text().substr(0, 600);
    EXPECT_EQ(GlobalText("G1024"), "0");
}

} // namespace

namespace {

using testsupport::PeakMegabytesSinceLastCall;

// An error a script raises is as long as it likes (up to its state's
// memory); what the program takes of it for the log, for saying it once and
// for finding the instruction limit's is held to what a log line shows. Each
// failing resume, creation, Render or handler copied the whole text two or
// three times over and hashed it outside every budget: with one 96 MiB text
// a call held some 200 MB beside the state's limit, and a tuning change over
// 1024 failing handlers ran 105 s.
TEST_F(ScriptMemoryTest, AScriptsLongErrorTextIsTakenOnlyAsFarAsTheLogShowsIt)
{
    LoadScene({ { "A", 0, 0 } });
    struct Case {
        const char* name;
        const char* setUp;
        std::function<void()> run;
    } cases[] = {
        { "a behaviour's resume", "coroutine.resume = function() error(E, 0) end", [this] { controller->Update(); } },
        { "failing coroutine creations", "coroutine.create = function() error(E, 0) end",
            [this] { EXPECT_EQ(RunLimited("A:AddCoroutine('Idle')"), ""); } },
        { "Render", "function lua_Proxy:Render() end coroutine.create = function() error(E, 0) end",
            [this] { controller->Update(); } },
        { "tuning handlers",
            "for i = 1, 8 do Proxy:RegisterInCtrl('G' .. i, 'T', true, 'H') end "
            "coroutine.create = function() error(E, 0) end",
            [this] { controller->NotifyValueChanged("LuaVariables.T"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        scene_test::LogCapture log;
        ASSERT_EQ(Run("E = string.rep('e', 96 * 2 ^ 20)"), "");
        ASSERT_EQ(Run(c.setUp), "");
        // The buffer string.rep built E in shrinks by half each collection:
        // shrunk now, not inside the weighed call.
        for (int cycle = 0; cycle < 32; ++cycle)
            lua_gc(controller->GetLuaState(), LUA_GCCOLLECT, 0);
        PeakMegabytesSinceLastCall();
        const long before = PeakMegabytesSinceLastCall();
        c.run();
        const long grown = PeakMegabytesSinceLastCall() - before;
        EXPECT_LT(grown, 32) << "MB held beside the state";
        // The log still says the error, cut.
        EXPECT_TRUE(log.Contains("LUA: eeee")) << log.Text().substr(0, 600);
        EXPECT_TRUE(log.Contains("more characters left out]")) << log.Text().substr(0, 600);
        EXPECT_LE(log.Text().size(), UnitsScriptLogPerFrame + 4096);
        controller.reset();
    }
}

} // namespace

namespace {

// A method's error line quotes the name a script gave it as far as a log
// line shows a pack's object names: each quoted the whole text, up to the
// line's 15,000 characters, so that one resume of look-ups by a long name
// wrote 8.3 MB, the whole log at once, where its _ToLog lines are held to a
// room a frame.
TEST_F(ScriptMemoryTest, AMethodsErrorLineQuotesAScriptsNameShort)
{
    LoadScene({ { "A", 0, 0 } });
    const char* calls[] = {
        "Manager:GetUnit(N)",
        "Manager:Clone(N, 'x', 'Idle')",
        "Manager:AddUnit(N, 'AMesh', 'Z', 'Idle')",
        "Manager:AddUnit('A', N, 'Z', 'Idle')",
        "Manager:AddNodesToCollectionByBoundingBox('c', N)",
        "MainScene:GetObject(N)",
        "MainScene:GetGeomObject(N)",
        "A:BuildIntermediatePath(N, 1)",
    };
    Start();
    ASSERT_EQ(Run("N = string.rep('n', 15000)"), "");
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        scene_test::LogCapture log;
        EXPECT_EQ(RunLimited(call), "");
        const std::string text = log.Text();
        EXPECT_NE(text.find("nnnnnnnn..."), std::string::npos) << text.substr(0, 300);
        EXPECT_LE(text.size(), 400u) << text.substr(0, 300);
    }
    // A resume of them writes what its budget buys of short lines.
    scene_test::LogCapture log;
    RunLimited("for i = 1, 1e6 do Manager:GetUnit(N) end");
    EXPECT_LE(log.Text().size(), size_t(256) << 10);
}

} // namespace

namespace {

// The lines a script's method calls make the program log, each of them an
// error the script can repeat at will, share the room a frame that its own
// texts have: a resume of failing look-ups by a 250-character name wrote
// some 330 KB, and a frame four times that, the whole 4 MiB log in a few
// frames. Past the room they are left out, which the log says once; each is
// still charged to the budget, and the room is whole again next frame.
TEST_F(ScriptMemoryTest, TheLinesOfAScriptsMethodCallsShareItsRoomAFrame)
{
    std::vector<Figure> figures = { { "A", 0, 0 }, { "B", 0, 0 } };
    for (int i = 0; i < 200; ++i)
        figures.push_back({ "F" + std::to_string(i), float(i % 20) - 10.0f, float(i / 20) - 10.0f });
    LoadScene(figures);
    const char* loops[] = {
        "Manager:GetUnit(N)",
        "MainScene:GetObject(N)",
        "A:BuildIntermediatePath(N, 1)",
        "A:AddAnimationToSet(N)",
        "Top:PrintHierarchyToLog()",
        "Manager:AddCustomPathPoint(i, nil, 0)",
    };
    const std::string said = "Units Error: the units script \"Units.lua\" logged the";
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        Start();
        ASSERT_EQ(Run("N = string.rep('n', 250) Top = MainScene:GetObject('B') "
                      "for i = 0, 199 do Top:Link(MainScene:GetObject('F' .. i)) end"),
            "");
        controller->Update();
        scene_test::LogCapture log;
        const size_t before = LogMessagesLogged();
        // A frame's worth of resumes.
        for (int resume = 0; resume < 4; ++resume)
            EXPECT_NE(RunLimited(std::string("for i = 1, 1e6 do ") + loop + " end").find("instruction limit"),
                std::string::npos);
        EXPECT_LE(log.Text().size(), UnitsScriptLogPerFrame + 4096);
        EXPECT_EQ(log.Count(said), 1u) << log.Text().substr(0, 300);
        // Every line the methods gave was charged, written or not.
        EXPECT_GE(
            LogMessagesLogged() - before, 4 * size_t(UnitsResumeInstructionLimit) / kLuaInstructionsPerLogLine / 2);
        // The next frame's room is whole again.
        controller->Update();
        scene_test::LogCapture next;
        EXPECT_EQ(RunLimited(std::string("local i = 1 ") + loop), "");
        EXPECT_GT(next.Text().size(), 0u);
        EXPECT_EQ(next.Count(said), 0u);
    }
}

// The lines that say a behaviour's resume failed share that room too: a
// script makes each unit's resume fail with a text of its own every frame,
// and 200 units of long names wrote some 120 KB in one frame, whatever the
// room had left.
TEST_F(ScriptMemoryTest, TheLinesOfFailingBehavioursShareTheScriptsRoomAFrame)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    const std::string said = "Units Error: the units script \"Units.lua\" logged the";
    ASSERT_EQ(Run("for i = 1, 200 do Manager:AddUnit('A', 'AMesh', string.rep('u', 250) .. i, 'Idle') end "
                  "coroutine.resume = function() error(string.rep('e', 200) .. math.random(), 0) end"),
        "");
    ASSERT_EQ(controller->GetUnitManager()->GetUnits().size(), 201u);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        scene_test::LogCapture log;
        Frame();
        EXPECT_LE(log.Text().size(), UnitsScriptLogPerFrame + 4096);
        EXPECT_TRUE(log.Contains("Error while updating units (coroutine uuuu")) << log.Text().substr(0, 300);
        // Said once over the state's life; the next frame's room is whole.
        EXPECT_EQ(log.Count(said), frame == 0 ? 1u : 0u);
    }
}

} // namespace

namespace {

// A call stopped at its instruction budget is said with the lines naming
// the script and the unit even when the script's own texts have spent its
// room that frame: such a call spends a whole resume's budget, so a frame
// holds a few of them at most, and a unit stopped in silence looks like a
// frozen show. Unit "A" logs past the room every frame; a behaviour or a
// tuning handler then runs past its budget.
TEST_F(ScriptMemoryTest, ACallStoppedAtItsBudgetIsSaidWhenTheRoomIsSpent)
{
    struct Case {
        const char* name;
        const char* behaviour; // unit B's
        bool changeTuning;
        std::vector<std::string> lines;
    } cases[] = {
        { "behaviour", "coroutine.yield() coroutine.yield() while true do end", false,
            { "Error while updating units (coroutine B_coroutine).\n",
                "LUA: [string \"Units.lua\"]:9: instruction limit reached\n", "\tUnit name: \"B\"\n" } },
        { "tuning handler", "while true do coroutine.yield() end", true,
            { "LUA: [string \"Units.lua\"]:10: instruction limit reached\n" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadScene({ { "A", 0, 0 }, { "B", 5, 5 } });
        StartController(FloorScript(std::string(R"(
function Unit:Fill() while true do for i = 1, 40 do _ToLog(string.rep('t', 4000)) end coroutine.yield() end end
function Unit:Other() )")
            + c.behaviour + R"( end
Calls = 0 function Handler() Calls = Calls + 1 if Calls > 1 then while true do end end end
function UnitManager:Init()
  self:AddUnit('A', 'AMesh', 'A', 'Fill')
  self:AddUnit('B', 'BMesh', 'B', 'Other')
  Proxy:RegisterInCtrl('Value', 'Value', true, 'Handler')
end
)"));
        ASSERT_TRUE(controller->IsInitialized());
        scene_test::LogCapture log;
        Frame(4);
        if (c.changeTuning)
            controller->NotifyValueChanged("LuaVariables.Value");
        for (const std::string& line : c.lines)
            EXPECT_EQ(log.Count(line), 1u) << line;
        // The script's own lines stay within the room.
        EXPECT_LE(log.Text().size(), 4 * (UnitsScriptLogPerFrame + 4096));
        controller.reset();
    }
    // What those lines write outside the room stays small: 200 units of long
    // names that never yield stop a few a frame.
    LoadScene({ { "A", 0, 0 } });
    Start();
    ASSERT_EQ(Run("function Unit:Spin() while true do end end "
                  "for i = 1, 200 do Manager:AddUnit('A', 'AMesh', string.rep('u', 250) .. i, 'Spin') end"),
        "");
    for (int frame = 0; frame < 3; ++frame) {
        scene_test::LogCapture log;
        Frame();
        const size_t stops = log.Count("Error while updating units (coroutine uuuu");
        EXPECT_GE(stops, 1u);
        EXPECT_LE(stops, size_t(UnitsFrameInstructionLimit / UnitsResumeInstructionLimit) + 1);
        EXPECT_LE(log.Text().size(), 5 * 1024 * stops);
    }
}

} // namespace

namespace {

// A skeletal animation a script adds makes each controller hold an entry for
// a skinned object it meets first, with the object's name: 63 units over
// 2,000 objects of 251-character names made the program hold 62 MB where
// 23 MB were counted. What they hold is counted now; the same objects again
// hold only the animations' entries.
TEST_F(ScriptMemoryTest, SkinnedObjectsAControllerMeetsAreCounted)
{
    constexpr int kObjects = 500;
    LoadPack([&](ScenePack::Scene& pack) {
        AddGeomObject(&pack, "AMesh", "A", 0, 0, 1, 1, "Paint");
        AddGeomObject(&pack, "Plain", "", 0, 0, 0, 0, "Paint");
        for (int i = 0; i < kObjects; ++i)
            AddGeomObject(&pack, std::string(250, 'x') + std::to_string(i), "", 0, 0, 0, 0, "Paint");
    });
    Start();
    const std::string each = "for i = 0, " + std::to_string(kObjects - 1)
        + " do U:AddSkeletalAnimation('', 'Plain', string.rep('x', 250) .. i, 0, 1) end";
    // A first pass makes what the objects share whoever skins them.
    ASSERT_EQ(Run("for u = 1, 16 do Manager:AddUnit('A', 'AMesh', 'U' .. u, 'Idle') end U = U1 " + each), "");
    ASSERT_EQ(Run("collectgarbage()"), "");
    lua_State* L = controller->GetLuaState();
    size_t counted = LuaHeldMemory::HeldByState(L);
    size_t heap = HeapInUse();
    ASSERT_EQ(Run("for u = 2, 16 do U = _G['U' .. u] " + each + " end collectgarbage()"), "");
    const size_t held = HeapInUse() - std::min(heap, HeapInUse());
    EXPECT_GE(LuaHeldMemory::HeldByState(L) - counted, held);
    // Met again, the objects add no entries, and only the animations count.
    counted = LuaHeldMemory::HeldByState(L);
    ASSERT_EQ(Run("U = U2 " + each), "");
    EXPECT_EQ(LuaHeldMemory::HeldByState(L) - counted,
        size_t(kObjects) * (sizeof(AnimationController::AnimationEntry) + LuaHeldEntryBytes));
    // A wrapped object's own skinned entry counts with its first animation.
    counted = LuaHeldMemory::HeldByState(L);
    ASSERT_EQ(Run("MainScene:GetGeomObject('AMesh'):AddSkeletalAnimation('', 'Plain', 0, 1)"), "");
    EXPECT_EQ(LuaHeldMemory::HeldByState(L) - counted,
        sizeof(AnimationController::AnimationEntry) + LuaHeldEntryBytes + SkinnedEntryBytes("AMesh")
            + SkinDataBytes(scene->FindGeomObject("AMesh")));
    counted = LuaHeldMemory::HeldByState(L);
    ASSERT_EQ(Run("MainScene:GetGeomObject('AMesh'):AddSkeletalAnimation('', 'Plain', 0, 1)"), "");
    EXPECT_EQ(LuaHeldMemory::HeldByState(L) - counted, sizeof(AnimationController::AnimationEntry) + LuaHeldEntryBytes);
}

// Skinning an object makes the program hold, beside the object, a record
// and more for each vertex of its meshes, and a script may skin any object
// and each of its copies, which share the object's vertices: 55 copies of an
// object of 60,000 vertices skinned made the program hold 206 MB that no
// limit counted. What the skinning holds is counted with the skinned entry,
// through either method.
TEST_F(ScriptMemoryTest, TheSkinningOfTheObjectsAScriptSkinsIsCounted)
{
    constexpr int kVertices = 20000, kCopies = 8;
    struct Skinned {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz, u, v;
    };
    std::vector<Skinned> vertices(kVertices, Skinned { 0, 0, 0, 1, 0, 0, { 0, 255, 255, 255 }, 0, 0, 1, 0, 0 });
    for (int i = 0; i < kVertices; ++i)
        vertices[size_t(i)].x = float(i % 100) * 0.01f, vertices[size_t(i)].y = float(i / 100) * 0.01f;
    const uint16_t indices[3] = { 0, 1, 2 };
    LoadPack([&](ScenePack::Scene& pack) {
        AddGeomObject(&pack, "AMesh", "A", 0, 0, 1, 1, "Paint");
        auto* mesh = AddMeshFrameObject(pack, "Body", "")->add_mesh();
        mesh->set_materialname("Paint");
        mesh->set_vertexformat(0x111C);
        mesh->set_numvertices(kVertices);
        mesh->set_vertices(
            std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Skinned)));
        mesh->set_numindices(3);
        mesh->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
        mesh->add_bone()->set_name("Arm");
        mesh->mutable_bone(0)->set_index(0);
        AddGeomObject(&pack, "Arm", "", 5, 0, 0, 0, "Paint");
    });
    Start();
    struct Case {
        const char* name;
        std::string postfix; // of the case's own copies
        const char* skin; // skins the copy named N
    } cases[] = {
        { "a unit's method", "_u", "A:AddSkeletalAnimation('s', 'Arm', N, 0, 1)" },
        { "an object's method", "_o", "MainScene:GetGeomObject(N):AddSkeletalAnimation('s', 'Arm', 0, 1)" },
    };
    lua_State* L = controller->GetLuaState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& postfix = c.postfix;
        ASSERT_EQ(Run("for i = 1, " + std::to_string(kCopies) + " do MainScene:GetGeomObject('Body'):Clone('" + postfix
                      + "' .. i, '') end collectgarbage()"),
            "");
        ASSERT_NE(scene->FindGeomObject("Body" + postfix + std::to_string(kCopies)), nullptr);
        const size_t counted = LuaHeldMemory::HeldByState(L);
        const size_t heap = HeapInUse();
        ASSERT_EQ(Run("for i = 1, " + std::to_string(kCopies) + " do N = 'Body" + postfix + "' .. i " + c.skin
                      + " end collectgarbage()"),
            "");
        const size_t held = HeapInUse() - std::min(heap, HeapInUse());
        EXPECT_GE(held, size_t(kCopies) * kVertices * 64) << "the copies are skinned";
        EXPECT_GE(LuaHeldMemory::HeldByState(L) - counted, held);
    }
}

// An object whose meshes name bones has, once skinned, a bone table and a
// palette of a slot for each bone index, and every frame multiplies a matrix
// for each of its bones: 10,000 objects whose meshes name 256 bones each,
// skinned by a loop of a line, made the program hold 427 MB where 6 MB were
// counted and took 45-52 ms of every frame. The tables are counted with the
// skinned entry, through either method, which bounds that work too.
TEST_F(ScriptMemoryTest, TheBoneTablesOfTheObjectsAScriptSkinsAreCounted)
{
    constexpr int kObjects = 150;
    std::vector<std::string> bones;
    for (int b = 0; b < 256; ++b)
        bones.push_back("B" + std::to_string(b));
    LoadPack([&](ScenePack::Scene& pack) {
        AddGeomObject(&pack, "AMesh", "A", 0, 0, 1, 1, "Paint");
        for (const std::string& bone : bones)
            SetObject(pack.add_geomobject()->mutable_object(), bone);
        for (const char* postfix : { "_u", "_o" })
            for (int i = 0; i < kObjects; ++i)
                SkinnedTriangleMesh(
                    AddMeshFrameObject(pack, "S" + std::string(postfix) + std::to_string(i), "")->add_mesh(), bones,
                    "Paint");
    });
    Start();
    struct Case {
        const char* name;
        std::string postfix; // of the case's own objects
        const char* skin; // skins the object named N
    } cases[] = {
        { "a unit's method", "_u", "A:AddSkeletalAnimation('s', 'B0', N, 0, 1)" },
        { "an object's method", "_o", "MainScene:GetGeomObject(N):AddSkeletalAnimation('s', 'B0', 0, 1)" },
    };
    lua_State* L = controller->GetLuaState();
    ASSERT_EQ(Run("A = Manager:GetUnit('A')"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t counted = LuaHeldMemory::HeldByState(L);
        const size_t heap = HeapInUse();
        ASSERT_EQ(Run("for i = 0, " + std::to_string(kObjects - 1) + " do N = 'S" + c.postfix + "' .. i " + c.skin
                      + " end collectgarbage()"),
            "");
        const size_t held = HeapInUse() - std::min(heap, HeapInUse());
        EXPECT_GE(held, size_t(kObjects) * 256 * 64) << "the objects are skinned";
        EXPECT_GE(LuaHeldMemory::HeldByState(L) - counted, held);
    }
}

// Skinning an object whose meshes name bones sets up its bone table, finding
// each bone by its name, in the call: charged, so a loop of such calls stops
// at the budget (it ran 1,800 calls of 256 bones in a resume, until the
// resume's clock stopped it).
TEST_F(ScriptMemoryTest, SkinningObjectsThatNameManyBonesIsCharged)
{
    constexpr int kObjects = 1200;
    std::vector<std::string> bones;
    for (int b = 0; b < 256; ++b)
        bones.push_back("B" + std::to_string(b));
    LoadPack([&](ScenePack::Scene& pack) {
        AddGeomObject(&pack, "AMesh", "A", 0, 0, 1, 1, "Paint");
        for (const std::string& bone : bones)
            SetObject(pack.add_geomobject()->mutable_object(), bone);
        for (int i = 0; i < kObjects; ++i)
            SkinnedTriangleMesh(AddMeshFrameObject(pack, "S" + std::to_string(i), "")->add_mesh(), bones, "Paint");
    });
    Start();
    ASSERT_EQ(Run("A = Manager:GetUnit('A') Calls = 0"), "");
    const std::string error = RunLimited("for i = 0, " + std::to_string(kObjects - 1)
        + " do Calls = i + 1 A:AddSkeletalAnimation('s', 'B0', 'S' .. i, 0, 1) end");
    EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
    EXPECT_LT(std::stoi(GlobalText("Calls")), kObjects);
    // The skinnings made are kept.
    EXPECT_NE(scene->FindGeomObject("S0")->GetModifierCount(), 0);
}

// A copy of a mesh builds its tangent frames for itself at its first draw
// with a material that reads them (unless its source had them when it was
// copied), and a script may give it such a material at any time: its
// triangles' indices twice and its vertices again, where the copy shares the
// source's. 40 copies of a mesh of 4 vertices and 1.2 million indices (a
// pack of 2.4 MB) made the program hold 398 MB at their first draw, with
// 2 KB each counted. What they may build is counted when they are made,
// through each method that copies.
TEST_F(ScriptMemoryTest, WhatCopiesBuildForTheirTangentFramesIsCounted)
{
    constexpr int kTriangles = 50000, kCopies = 6;
    std::vector<PNT> vertices = { { 0, 0, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 0, 1, 1, 0 }, { 1, 1, 0, 0, 0, 1, 1, 1 },
        { 0, 1, 0, 0, 0, 1, 0, 1 } };
    std::vector<uint16_t> indices;
    for (int i = 0; i < kTriangles / 2; ++i)
        indices.insert(indices.end(), { 0, 1, 2, 0, 2, 3 });
    LoadPack([&](ScenePack::Scene& pack) {
        SetMeshData(AddMeshFrameObject(pack, "AMesh", "A")->add_mesh(), vertices, indices, "Paint");
    });
    Start();
    struct Case {
        const char* name;
        std::string postfix; // of the case's own copies
        const char* copy; // copies the unit's mesh with the postfix P
    } cases[] = {
        // First: the object's wrapper is a plain one only until a geometry one is made.
        { "an object's method", "_o", "MainScene:GetObject('AMesh'):Clone(P)" },
        { "a geometry object's method", "_g", "MainScene:GetGeomObject('AMesh'):Clone(P, '')" },
        { "the manager's clone of a unit", "_u", "Manager:Clone('A', P, 'Idle')" },
    };
    lua_State* L = controller->GetLuaState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t counted = LuaHeldMemory::HeldByState(L);
        ASSERT_EQ(
            Run("for i = 1, " + std::to_string(kCopies) + " do P = '" + c.postfix + "' .. i " + c.copy + " end"), "");
        const size_t heap = HeapInUse();
        for (int i = 1; i <= kCopies; ++i) {
            GeomObject* copy = scene->FindGeomObject("AMesh" + c.postfix + std::to_string(i));
            ASSERT_NE(copy, nullptr);
            copy->GetMesh(0)->BuildTangents(false, false); // as its first draw with such a material does
            ASSERT_TRUE(copy->GetMesh(0)->AreTangentsBuilt());
        }
        const size_t held = HeapInUse() - std::min(heap, HeapInUse());
        EXPECT_GE(held, size_t(kCopies) * kTriangles * 3 * 6) << "each copy holds its own indices";
        EXPECT_GE(LuaHeldMemory::HeldByState(L) - counted, held);
    }
    // Past the state's limit the copy is refused, with one line.
    {
        scene_test::LogCapture log;
        const std::string error = Run("for i = 1, 4000 do MainScene:GetGeomObject('AMesh'):Clone('_m' .. i, '') end");
        EXPECT_NE(error.find("the units script's memory limit is reached"), std::string::npos) << error;
        EXPECT_TRUE(log.Contains("Units Error: lua_GeomObject:Clone refused")) << log.Text().substr(0, 2000);
        EXPECT_EQ(scene->FindGeomObject("AMesh_m4000"), nullptr);
        lua_gc(L, LUA_GCCOLLECT, 0);
        EXPECT_LE(size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + LuaHeldMemory::HeldByState(L),
            LuaStateMemoryLimit(LuaStateKind::Units));
    }
    // A copy of a mesh that has its tangent frames shares them.
    scene->FindGeomObject("AMesh")->GetMesh(0)->BuildTangents(false, false);
    const size_t counted = LuaHeldMemory::HeldByState(L);
    ASSERT_EQ(Run("MainScene:GetGeomObject('AMesh'):Clone('_built', '')"), "");
    ASSERT_NE(scene->FindGeomObject("AMesh_built"), nullptr);
    EXPECT_EQ(LuaHeldMemory::HeldByState(L), counted);
}

// A unit's speed-dependent animations are found by their entry: a resume
// that names animations of a long list again and again stops at its budget
// within a few comparisons each, where each call walked the whole list
// (4,000 calls over 100,000 entries took 0.15 s in one resume, ten times that
// over the million entries the memory limit allows). A new one is counted.
TEST_F(ScriptMemoryTest, SpeedDependentAnimationsAreFoundWithoutAWalk)
{
    LoadScene({ { "A", 0, 0 } });
    Start();
    ASSERT_EQ(Run("for i = 1, 20000 do A:AddMatrixAnimation('a' .. i, 0, 1) end "
                  "for i = 1, 20000 do A:AddSpeedDependentAnimation('a' .. i, 1) end"),
        "");
    CUnit* unit = Unit("A");
    const size_t held = unit->GetHeldBytes();
    EXPECT_EQ(Run("A:AddMatrixAnimation('b', 0, 1) A:AddSpeedDependentAnimation('b', 2)"), "");
    EXPECT_EQ(unit->GetHeldBytes() - held,
        sizeof(AnimationController::AnimationEntry) + 1 + LuaHeldEntryBytes + LuaHeldEntryBytes);
    // Named again, an animation changes its speed and holds nothing more.
    EXPECT_EQ(Run("for i = 1, 20000 do A:AddSpeedDependentAnimation('a' .. i, 3) end "
                  "A:AddSpeedDependentAnimation('b', 3)"),
        "");
    EXPECT_EQ(unit->GetHeldBytes() - held,
        sizeof(AnimationController::AnimationEntry) + 1 + LuaHeldEntryBytes + LuaHeldEntryBytes);
}

} // namespace

namespace {

// A unit's copy holds a copy of every object of its model, each below its
// parent's copy and in its parent's order, the model's copy beside the
// model; the model keeps its own objects as they were. Each copy is linked
// as it is made: a flat model of 32,000 objects took 0.35 s to clone while
// every move of a copy searched the model's children for it, now 0.1 s.
TEST_F(ScriptMemoryTest, AClonedUnitsCopiesKeepTheirModelsShape)
{
    constexpr int kFlat = 300, kBelow = 3;
    LoadPack([&](ScenePack::Scene& pack) {
        AddGeomObject(&pack, "AMesh", "A", 0, 0, 1, 1, "Paint");
        for (int i = 0; i < kFlat; ++i) {
            const std::string name = "F" + std::to_string(i);
            AddGeomObject(&pack, name, "A", 0, 0, 0, 0, "Paint");
            for (int k = 0; k < kBelow; ++k)
                AddGeomObject(&pack, name + "." + std::to_string(k), name, 0, 0, 0, 0, "Paint");
        }
    });
    Start();
    const size_t objects = scene->GetHeldObjectCount();
    ASSERT_EQ(RunLimited("assert(Manager:Clone('A', '_c', 'Idle'))"), "");
    const size_t copied = 2 + size_t(kFlat) * (1 + kBelow);
    EXPECT_EQ(scene->GetHeldObjectCount(), objects + copied);
    Object* model = scene->FindObject("A", OBJECT_TYPE_PLAIN);
    Object* copy = scene->FindObject("A_c", OBJECT_TYPE_PLAIN);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetParent(), model->GetParent());
    // The same children in the same order, named with the postfix.
    const auto names = [](const Object* object, const std::string& postfix) {
        std::vector<std::string> out;
        for (const Object* child : object->GetChildren())
            out.push_back(child->GetName().substr(0, child->GetName().size() - postfix.size()));
        return out;
    };
    ASSERT_EQ(model->GetChildren().size(), size_t(kFlat) + 1);
    EXPECT_EQ(names(copy, "_c"), names(model, ""));
    for (int i = 0; i < kFlat; i += 97) {
        const std::string name = "F" + std::to_string(i);
        const Object* source = scene->FindObject(name, OBJECT_TYPE_PLAIN);
        const Object* child = scene->FindObject(name + "_c", OBJECT_TYPE_PLAIN);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->GetParent(), copy);
        EXPECT_EQ(source->GetParent(), model);
        EXPECT_EQ(names(child, "_c"), names(source, ""));
    }
    ASSERT_NE(Unit("A_c"), nullptr);
}

} // namespace
