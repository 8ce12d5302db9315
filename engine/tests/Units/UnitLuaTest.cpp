#include "UnitsTestSupport.h"

#include <Engine/GeomObject.h>
#include <Engine/LuaObjects.h>
#include <Engine/LuaProxy.h>
#include <Engine/Mesh.h>

#include <Engine/Storage.h>

#include "private_folder.h"
#include <names_of_one_hash.h>

#include <cmath>
#include <filesystem>

namespace {

using namespace units_test;

class UnitLuaTest : public UnitsSceneTest {
protected:
    void SetUp() override
    {
        UnitsSceneTest::SetUp();
        LoadScene({ { "A", 0, 0 }, { "B", 10, 0 }, { "Plain", -10, -10 } });
        StartController(FloorScript(R"(
Frames = 0
function Unit:Idle() while true do coroutine.yield() end end
function Unit:Counter() while true do Frames = Frames + 1; self:Continue() end end
function UnitManager:Init()
  self:AddUnit('A', 'AMesh', 'A', 'Counter')
  self:AddUnit('B', 'BMesh', 'B', 'Idle')
end
)"));
        ASSERT_TRUE(controller->IsInitialized());
    }
};

// ---------------------------------------------------------------- argument checks

struct ArgumentCase {
    const char* name;
    const char* call; // a chunk; its results go to the global R
    const char* message; // a line the call must log ("" for none)
    const char* result; // the text of R afterwards
};

class UnitArgumentTest : public UnitLuaTest, public testing::WithParamInterface<ArgumentCase> { };

TEST_P(UnitArgumentTest, WrongKindsLogAndReturnTheFallback)
{
    const ArgumentCase& c = GetParam();
    lua_State* L = controller->GetLuaState();
    const int top = lua_gettop(L);
    scene_test::LogCapture log;
    EXPECT_EQ(Run(std::string("R = ") + c.call), "");
    if (*c.message) {
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    }
    EXPECT_FALSE(log.Contains("Stack size error")) << log.Text();
    EXPECT_EQ(GlobalText("R"), c.result);
    EXPECT_EQ(lua_gettop(L), top);
}

const ArgumentCase kArgumentCases[] = {
    { "SetPositionMissingZ", "A:SetPosition(1, 2)", "Units Error: bad parameters at function Unit::SetPosition\n",
        "nil" },
    { "SetRandomPositionBadRadius", "A:SetRandomPosition(1, 2, 3, 'x')",
        "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n", "false" },
    { "SetRandomPositionBadX", "A:SetRandomPosition({}, 2, 3, 4)",
        "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n", "false" },
    { "NumericStringsCountAsNumbers", "A:SetRandomPosition('-20', '-20', '0', '2')", "", "true" },
    { "GetAnimationLengthNoName", "A:GetAnimationLength({})",
        "Units Error: bad parameters at function AnimationController::GetAnimationLength\n", "0" },
    { "IsAnimationStartedNoName", "A:IsAnimationStarted(nil)",
        "Units Error: bad parameter(1) at function Unit::IsAnimationStarted. expected string\n", "false" },
    { "BlendingBadLast", "A:StartUnblockedAnimationBlending('Walk', 1, 0.5, true, 1)",
        "Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n", "nil" },
    { "FollowRoundPathNumber", "A:FollowRoundPath(1, 2)",
        "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n", "nil" },
    { "FollowRoundPathPosBadFourth", "A:FollowRoundPathPos(1, 2, 3, true, 5, 6)",
        "Units Error: bad parameter(4) at function Unit::FollowRoundPathPos expected number\n", "nil" },
    { "TurnToObjectNumber", "A:TurnToObject(3)",
        "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n", "false" },
    { "TurnToPositionMissing", "A:TurnToPosition(1, 2)",
        "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n", "nil" },
    { "TurnToPositionAtOnceBadY", "A:TurnToPositionAtOnce(1, 'y', 3)",
        "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n", "nil" },
    { "GetDistanceToObjectNumber", "A:GetDistanceToObject(5)",
        "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n", "false" },
    { "GetDistanceToUnit", "A:GetDistanceToUnit(B)", "", "10" },
    { "SetZPosChangeSpeedNegative", "A:SetZPosChangeSpeed(-1)",
        "Units Error: Unable to set ZPosChangeSpeed as negative value. \n", "nil" },
    { "SetAccelerationTypeLowerCase", "A:SetAccelerationType('automatic')",
        "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
        "Manual).\n",
        "nil" },
    { "SetUseAccelerationNil", "A:SetUseAcceleration(nil)",
        "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n", "nil" },
    { "IsValidSurfacePositionOff", "A:IsValidSurfacePosition(500, 500, 0)", "", "false" },
    { "IsValidSurfacePositionOn", "A:IsValidSurfacePosition(5, 5, 0)", "", "true" },
    { "IsValidSurfacePositionBad", "A:IsValidSurfacePosition(5, 5)",
        "Units Error: bad parameter(1) at function Unit::IsValidSurfacePosition\n", "false" },
    { "SetPositionOnPathBeyondEnd", "(function() A:MoveTo(0, 5, 0); A:SetPositionOnPath(100) end)()",
        "Warning unable to set new path position, failed to get position from path.\n", "nil" },
    // A looping path wraps the distance into its length.
    { "SetPositionOnPathLooping",
        "(function() A:MoveTo(0, 5, 0); A:SetPathLoop(true); local l = A:GetPathLength(); "
        "A:SetPositionOnPath(2.5 * l); return l > 1 and math.abs(A:GetPositionOnPath() - 0.5 * l) < 1e-3 end)()",
        "", "true" },
    { "BuildIntermediatePathUnknown", "A:BuildIntermediatePath('Nowhere', 0)",
        "Error at function CUnit::BuildIntermediatePath, no path with name Nowhere.\n", "nil" },
    { "AddSpeedDependentAnimationZero", "A:AddSpeedDependentAnimation('Walk', 0)",
        "Failed to add speed dependent animation, unit speed must be > 0.\n", "nil" },
    { "IsInFOVNumber", "A:IsInFOV(1)", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n",
        "false" },
    { "GetVariableUnset", "A:GetVariable('Mood')", "", "nil" },
    { "GetVariableSet", "(function() A:SetVariable('Mood', 'calm'); return A:GetVariable('Mood') end)()", "", "calm" },
    { "SetVariableBadValue", "A:SetVariable('Mood', nil)",
        "Error at function CUnit::SetVariable bad parameter 2, expected string.\n", "nil" },
    { "GetRandomSurfacePositionCollectionUnknown",
        "(function() local p = A:GetRandomSurfacePositionCollection('None'); return p[1] + p[2] + p[3] end)()", "",
        "0" },
    { "SetCollisionExternalAnimationBad", "A:SetCollisionExternalAnimation('Hit', 1, 0, true, 'no')",
        "Units Error: bad parameter 5 at function Unit::SetCollisionExternalAnimation\n", "nil" },
    { "AddAnimationToSetUnknown", "A:AddAnimationToSet('Nope')",
        "Error at CUnit::AddAnimationToSet failed to add animation Nope to set,\n", "nil" },
    { "GetUnitState", "A:GetUnitState()", "", "Moving" },
    { "WasCollisionDetected", "A:WasCollisionDetected()", "", "false" },
    { "RotationSpeedInDegrees", "(function() A:SetRotationSpeed(90); return A:GetRotationSpeed() end)()", "", "90" },
    { "GetPositionDropsArguments", "(function() local p = A:GetPosition(7, 8, 9); return p[1] end)()", "", "0" },
    { "GetNearestUnit", "A:GetNearestUnit():GetName()", "", "B" },
    { "ManagerGetUnitUnknown", "Manager:GetUnit('Z')", "Error at function UnitManager::GetUnit no unit with name Z.\n",
        "nil" },
    { "ManagerCloneBadPostfix", "Manager:Clone('A', nil, 'Idle')",
        "Error at function UnitManager::Clone() bad parameter 2 string expected.\n", "false" },
    { "ManagerCloneExisting", "Manager:Clone('A', '', 'Idle')",
        "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n", "false" },
    { "ManagerAddCustomPathPointBad", "Manager:AddCustomPathPoint(1, 2, {})",
        "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n", "nil" },
    { "ProxyCtrlValueBad", "Proxy:GetCtrlValue({})",
        "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n", "nil" },
    { "ProxyValueChangedBad", "Proxy:ValueChanged(false)",
        "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n", "nil" },
    { "ProxyRegisterBadRunFlag", "Proxy:RegisterInCtrl('V', 'V', 1, 'H')",
        "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n", "nil" },
    { "SceneGetObjectBad", "MainScene:GetObject({})", "Error in function Scene:GetObject bad parameters\n", "nil" },
    { "SceneGetObjectMissing", "MainScene:GetObject('Nothing')",
        "Error in function Scene:GetObject() no object with name \"Nothing\"\n", "nil" },
    { "SceneGetGeomObjectOfPlain", "MainScene:GetGeomObject('Cam')",
        "Error in function Scene:GetGeomObject() no object with name \"Cam\"\n", "nil" },
    { "ObjectSetPositionBad", "MainScene:GetObject('Plain'):SetPosition(1, 2)",
        "Object Error: bad parameters at function Object::SetPosition\n", "nil" },
    { "ObjectRotateBad", "MainScene:GetObject('Plain'):RotateZ('left')",
        "Object Error: bad parameter (1) at function lua_Object::RotateZ expected number\n", "nil" },
    { "ObjectDistanceToUnitBad", "MainScene:GetObject('Plain'):GetDistanceToUnit(3)",
        "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n", "0" },
    { "GeomSetMaterialRange", "MainScene:GetGeomObject('AMesh'):SetMaterial('Paint', 1)",
        "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n", "nil" },
    { "GeomSetMaterialUnknown", "MainScene:GetGeomObject('AMesh'):SetMaterial('Gold', 0)",
        "Error at function lua_GeomObject::SetMaterial, no material with name Gold.\n", "nil" },
    // Each method's own message for each argument, with the unit's name line
    // where the method gives one.
    { "SetPositionBadX", "A:SetPosition({}, 2, 3)", "Units Error: bad parameters at function Unit::SetPosition\n",
        "nil" },
    { "ExtraArgumentsGoFirst",
        "(function() A:ForceSetPosition({}, 3, 4, 0); local p = A:GetPosition(); return p[1] + p[2] end)()", "", "7" },
    { "BlendingMissingBlend", "A:StartUnblockedAnimationBlending(true, false)",
        "Units Error: bad parameter 3 at function Unit::StartUnblockedAnimationBlending\n", "nil" },
    { "AddSetAnimationParametersBadStart", "A:AddSetAnimationParameters('Walk', 'x', 1)",
        "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n", "nil" },
    { "AddSpeedDependentAnimationBadName", "A:AddSpeedDependentAnimation({}, 1)",
        "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n", "nil" },
    { "FollowRoundPathBadCentre", "A:FollowRoundPath(1, MainScene:GetObject('Plain'))",
        "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n", "nil" },
    { "TurnToObjectEmptyWrapper", "A:TurnToObject(lua_Object())",
        "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n", "false" },
    { "FollowRoundPathEmptyEnd", "A:FollowRoundPath(MainScene:GetObject('Plain'), lua_Object())",
        "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n", "nil" },
    { "TurnToPositionAtOnceBadZ", "A:TurnToPositionAtOnce(1, 2, false)",
        "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n", "nil" },
    { "GetRandomSurfacePositionExBadRing", "A:GetRandomSurfacePositionEx(0, 0, 0, 1, 'far')",
        "Units Error: bad parameter(5) at function Unit::GetRandomSurfacePositionEx expected number \n", "nil" },
    { "SetAnimationSpeedBadName", "A:SetAnimationSpeed(true, 2)",
        "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n", "nil" },
    { "SetUseSmoothPathNumber", "A:SetUseSmoothPath(1)",
        "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n", "nil" },
    { "ManagerBuildCustomPathBadType", "Manager:BuildCustomPath('P', {})",
        "Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n", "nil" },
    { "ManagerCloneBadName", "Manager:Clone(false, 'x', 'Idle')",
        "Error at function UnitManager::Clone() bad parameter 1 string expected.\n", "false" },
    { "ProxyRegisterBadName", "Proxy:RegisterInCtrl({}, 'V', true, 'H')",
        "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n", "nil" },
    { "ObjectStartFromParentBadFirst", "MainScene:GetObject('Plain'):SetStartAnimationFromParent(1, true)",
        "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n", "nil" },
    { "ObjectSetAnimationSpeedBadSpeed", "MainScene:GetObject('Plain'):SetAnimationSpeed('Walk', {})",
        "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n", "nil" },
    { "GeomSetMaterialBadName", "MainScene:GetGeomObject('AMesh'):SetMaterial(nil, 0)",
        "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n", "nil" },
};

INSTANTIATE_TEST_SUITE_P(Units, UnitArgumentTest, testing::ValuesIn(kArgumentCases),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST_F(UnitLuaTest, ObjectArgumentsOfAnotherClassRaiseTheArgumentError)
{
    // A geometry wrapper where a "lua_Object" is required, and a wrapper as a unit.
    EXPECT_NE(Run("A:TurnToObject(MainScene:GetGeomObject('BMesh'))").find("lua_Object expected"), std::string::npos);
    EXPECT_NE(Run("A:GetDistanceToUnit(MainScene:GetObject('Plain'))").find("Unit expected"), std::string::npos);
    EXPECT_NE(Run("Unit.GetName(Manager)").find("Unit expected"), std::string::npos);
    Frame(2);
    EXPECT_EQ(Run("assert(A:GetName() == 'A')"), "");
}

// Every method of every class, called with every kind of argument, only logs
// or raises a Lua error: nothing crashes and the state stays usable.
TEST_F(UnitLuaTest, EveryMethodSurvivesEveryArgumentKind)
{
    const char* script = R"(
local kinds = { {}, {nil}, {1}, {-1e30}, {'text'}, {'3'}, {true}, {{}}, {function() end},
  {A}, {MainScene:GetObject('Plain')}, {MainScene:GetGeomObject('BMesh')}, {Manager},
  {1, 2, 3, 4, 5, 6, 7}, {'x', 'y', 'z', 'w', 'v'}, {true, false, true, false, true},
  {'Walk', 1, 0.5, true, false}, {0/0, 1/0, -1/0} }
local skip = { Destroy = true, Init = true, Render = true, Counter = true, Idle = true, Continue = true,
  Wait = true, WalkTo = true, GoTo = true, WalkPath = true, TurnTo = true, TurnToUnit = true, PlayAnimation = true }
local targets = { { Unit, B }, { UnitManager, Manager }, { lua_Proxy, Proxy }, { lua_Scene, MainScene },
  { lua_Object, MainScene:GetObject('Plain') }, { lua_GeomObject, MainScene:GetGeomObject('BMesh') } }
Calls = 0
for _, target in ipairs(targets) do
  local names = {}
  for name, f in pairs(target[1]) do
    if type(f) == 'function' and not skip[name] then names[#names + 1] = name end
  end
  table.sort(names)
  for _, name in ipairs(names) do
    for _, args in ipairs(kinds) do
      pcall(target[1][name], target[2], unpack(args, 1, 7))
      Calls = Calls + 1
    end
  end
  -- The constructors with no, wrong and extra arguments, also in a coroutine.
  local call = getmetatable(target[1]).__call
  Failed = (Failed or 0) + (pcall(target[1].new) and 0 or 1) + (pcall(call) and 0 or 1)
  for _, args in ipairs(kinds) do
    pcall(target[1].new, unpack(args, 1, 7))
    pcall(target[1], unpack(args, 1, 7))
    pcall(call, unpack(args, 1, 7))
    coroutine.resume(coroutine.create(target[1].new), unpack(args, 1, 7))
    Calls = Calls + 4
  end
  coroutine.resume(coroutine.create(target[1].new))
  collectgarbage()
end
)";
    EXPECT_EQ(Run(script), "");
    EXPECT_GT(std::stoi(GlobalText("Calls")), 150 * 18 / 2);
    EXPECT_EQ(GlobalText("Failed"), "12"); // `new` and `__call` without arguments raise an error
    Frame(3);
    EXPECT_EQ(Run("assert(B:GetName() == 'B'); assert(Manager:GetUnit('A'))"), "");
}

// ---------------------------------------------------------------- coroutines

TEST_F(UnitLuaTest, BehavioursRunOncePerFrame)
{
    EXPECT_EQ(GlobalText("Frames"), "0"); // created, not yet resumed
    Frame(10);
    EXPECT_EQ(GlobalText("Frames"), "10"); // one pass per frame
    EXPECT_EQ(Run("function Unit:Extra() while true do Extra = (Extra or 0) + 1; coroutine.yield() end end\n"
                  "A:AddCoroutine('Extra')"),
        "");
    EXPECT_EQ(GlobalText("A_coroutine2"), "thread");
    Frame(4);
    EXPECT_EQ(GlobalText("Extra"), "4");
    EXPECT_EQ(GlobalText("Frames"), "14");
}

// A behaviour that starts a short coroutine now and then, for a long show:
// each one leaves its unit when it ends, with its global and what its unit
// counted for it, and so does one that could not be made (its function
// missing). Kept, the ended ones were called every frame, so that some 8,000
// of them spent the whole frame's budget and the other units waited, and
// their globals (or the error texts of the failed ones) filled the globals
// table, so that after some 16,000 the behaviour failed with "not enough
// memory". A coroutine added in a pass is first resumed in the next.
TEST_F(UnitLuaTest, EndedCoroutinesLeaveTheirUnit)
{
    constexpr int kFrames = 40, kEachFrame = 500; // 20,000 coroutines in all
    struct Case {
        const char* function;
        int blinks; // Blink runs twice over two frames; Missing is never made
        size_t left; // the behaviour and the coroutines not yet ended
    } cases[] = {
        { "Blink", 2 * (kFrames - 2) * kEachFrame + kEachFrame, size_t(2 * kEachFrame + 1) },
        { "Missing", 0, size_t(kEachFrame + 1) },
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const std::string unit = std::string("C") + c.function;
        const std::string made0 = std::to_string(made);
        EXPECT_EQ(Run(R"(
Blinks = 0
Spawned = 0
Stop = false
function Unit:Blink() Blinks = Blinks + 1 coroutine.yield() Blinks = Blinks + 1 end
function Unit:Spawner()
  while not Stop do
    for i = 1, )" + std::to_string(kEachFrame)
                      + " do self:AddCoroutine('" + c.function + R"(') end
    Spawned = Spawned + )"
                      + std::to_string(kEachFrame) + R"(
    coroutine.yield()
  end
end
Manager:AddUnit('Plain', 'PlainMesh', ')"
                      + unit + "', 'Spawner')"),
            "");
        ++made;
        lua_State* L = controller->GetLuaState();
        const size_t heldBefore = LuaHeldMemory::HeldByState(L);
        EXPECT_EQ(Run("Frames = 0"), "");
        scene_test::LogCapture log;
        Frame(kFrames);
        // Every frame ran every unit and every coroutine once.
        EXPECT_EQ(GlobalText("Frames"), std::to_string(kFrames));
        EXPECT_EQ(GlobalText("Spawned"), std::to_string(kFrames * kEachFrame));
        EXPECT_EQ(GlobalText("Blinks"), std::to_string(c.blinks));
        EXPECT_FALSE(log.Contains("not enough memory")) << log.Text().substr(0, 2000);
        EXPECT_EQ(Unit(unit)->GetCoroutineNames().size(), c.left);
        EXPECT_EQ(GlobalText((unit + "_coroutine2").c_str()), "nil");
        EXPECT_LE(LuaHeldMemory::HeldByState(L), heldBefore + c.left * (unit.size() + 24 + LuaHeldEntryBytes));
        // A behaviour that returns leaves its unit too; a new coroutine takes
        // a number no other has had.
        const std::string once = unit + "_coroutine" + std::to_string(kFrames * kEachFrame + 2);
        EXPECT_EQ(Run("function Unit:Once() end " + unit + ":AddCoroutine('Once') Stop = true"), "");
        EXPECT_EQ(GlobalText(once.c_str()), "thread");
        Frame(2);
        EXPECT_EQ(Unit(unit)->GetCoroutineNames().size(), size_t(0));
        EXPECT_EQ(GlobalText((unit + "_coroutine").c_str()), "nil");
        EXPECT_EQ(GlobalText(once.c_str()), "nil");
        EXPECT_EQ(Unit(unit)->GetHeldBytes(), unit.size() + LuaHeldEntryBytes)
            << "only the unit's name is left counted";
    }
}

// A behaviour whose coroutines each start the next one as they end: each
// frame's pass resumes the coroutines its unit held when it began, so that
// the chain takes one step a frame and the other units run every frame.
// When a pass came to the coroutines added in it, it never ended: the unit
// spent every frame's budget (some 70 ms) and went first in the next, and
// the other units ran once in 60 frames.
TEST_F(UnitLuaTest, CoroutinesAddedInAPassWaitForTheNext)
{
    EXPECT_EQ(Run(R"(
Links = 0
function Unit:Link() Links = Links + 1 self:AddCoroutine('Link') end
function Unit:Chain() self:AddCoroutine('Link') while true do coroutine.yield() end end
Manager:AddUnit('Plain', 'PlainMesh', 'C', 'Chain'))"),
        "");
    EXPECT_EQ(Run("Frames = 0"), "");
    Frame(30);
    EXPECT_EQ(GlobalText("Frames"), "30");
    EXPECT_EQ(GlobalText("Links"), "29"); // the first was added in the first frame
    EXPECT_EQ(Unit("C")->GetCoroutineNames().size(), size_t(2)); // the behaviour and the next link
}

TEST_F(UnitLuaTest, ABehaviourThatFailsEndsSilently)
{
    EXPECT_EQ(Run("function Unit:Broken() coroutine.yield(); error('boom') end\n"
                  "Manager:AddUnit('Plain', 'PlainMesh', 'C', 'Broken')"),
        "");
    scene_test::LogCapture log;
    Frame(5);
    EXPECT_FALSE(log.Contains("boom"));
    EXPECT_EQ(GlobalText("Frames"), "5");
}

TEST_F(UnitLuaTest, AMissingBehaviourIsReportedOnce)
{
    scene_test::LogCapture log;
    EXPECT_EQ(Run("Manager:AddUnit('Plain', 'PlainMesh', 'C', 'NoSuchBehaviour')"), "");
    EXPECT_TRUE(log.Contains("LUA: "));
    EXPECT_EQ(GlobalText("C_coroutine"), "nil"); // no coroutine was made
    Frame(20);
    const std::string text = log.Text();
    const std::string line = "Error while updating units (coroutine C_coroutine).\n";
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(line, first + 1), std::string::npos); // once, not every frame
    EXPECT_EQ(GlobalText("Frames"), "20"); // the others go on
}

class UnitAnimationTest : public UnitsSceneTest {
protected:
    void SetUp() override
    {
        UnitsSceneTest::SetUp();
        LoadScene({ { "A", 0, 0, true } });
        StartController(FloorScript(R"(
function Unit:Idle() while true do coroutine.yield() end end
function UnitManager:Init()
  self:AddUnit('A', 'AMesh', 'A', 'Idle')
  A:SetGetPositionFromSurface(false)
  A:AddMatrixAnimation('First', 0, 30)
  A:AddMatrixAnimation('Second', 30, 60)
end
)"));
        ASSERT_TRUE(controller->IsInitialized());
    }
};

TEST_F(UnitAnimationTest, SpeedDependentAnimationsFollowTheWalkingSpeed)
{
    EXPECT_EQ(Run("A:StartUnblockedAnimation('First', -1, true, false); A:AddSpeedDependentAnimation('First', 2);"
                  "A:SetSpeed(4)"),
        "");
    Frame();
    EXPECT_EQ(Run("s = A:GetAnimationSpeed('First')"), "");
    EXPECT_EQ(GlobalText("s"), "2");
    EXPECT_FLOAT_EQ(Unit("A")->GetModel()->GetAnimationSpeed(), 2.0f);
    EXPECT_EQ(Run("A:SetScale(2)"), "");
    Frame();
    EXPECT_FLOAT_EQ(Unit("A")->GetModel()->GetAnimationSpeed(), 1.0f); // the scale slows it down
    scene_test::LogCapture log;
    EXPECT_EQ(Run("A:AddSpeedDependentAnimation('Nope', 1)"), "");
    EXPECT_TRUE(log.Contains("Failed to add speed dependent animation, no animation with name Nope.\n"));
    // A reference speed that is not a number is refused as one of zero is.
    const size_t held = Unit("A")->GetHeldBytes();
    EXPECT_EQ(Run("A:AddSpeedDependentAnimation('Second', 0/0) A:StartUnblockedAnimation('Second', -1, true, false)"),
        "");
    Frame();
    EXPECT_TRUE(log.Contains("Failed to add speed dependent animation, unit speed must be > 0.\n"));
    EXPECT_EQ(Unit("A")->GetHeldBytes(), held);
    EXPECT_EQ(Run("s = A:GetAnimationSpeed('Second')"), "");
    EXPECT_EQ(GlobalText("s"), "1");
}

// A look-up by name costs the same however many animations a unit has: a
// resume of a thousand of them over 200,000 animations ends within its
// budget, where each compared every name (some 2 ms a call) and the resume
// was stopped after a few dozen. Of two animations of one name the first
// answers, as before.
TEST_F(UnitAnimationTest, LookUpsByNameDoNotGrowWithTheAnimationCount)
{
    EXPECT_EQ(Run("A:AddMatrixAnimation('First', 0, 60) for i = 1, 200000 do A:AddMatrixAnimation('Many' .. i, 0, 10) end"),
        "");
    EXPECT_EQ(Run("function Unit:Look() for i = 1, 1000 do self:IsAnimationStarted('Many200000') "
                  "self:GetAnimationSpeed('Many' .. i) end Looked = true while true do coroutine.yield() end end "
                  "A:AddCoroutine('Look')"),
        "");
    scene_test::LogCapture log;
    Frame();
    EXPECT_EQ(GlobalText("Looked"), "true") << log.Text().substr(0, 2000);
    EXPECT_FALSE(log.Contains("instruction limit")) << log.Text().substr(0, 2000);
    EXPECT_EQ(Run("L = A:GetAnimationLength('First') / A:GetAnimationLength('Second')"), "");
    EXPECT_EQ(GlobalText("L"), "1");
    EXPECT_EQ(Run("S = tostring(A:IsAnimationStarted('Many200001'))"), "");
    EXPECT_EQ(GlobalText("S"), "false");
}

// An animation's name a unit's frame looks up, copies and compares is held
// to the length of a pack's names: one past it is refused with a log line
// naming the method and the unit, and nothing is kept (a looping set of one
// animation named with 32 MiB cost its unit 0.1 s a frame); one at it is kept.
struct AnimationNameCase {
    const char* method;
    const char* call; // with the name in N
};

void PrintTo(const AnimationNameCase& c, std::ostream* out)
{
    *out << c.method;
}

class AnimationNameTest : public UnitAnimationTest, public testing::WithParamInterface<AnimationNameCase> { };

TEST_P(AnimationNameTest, NamesPastAPackNamesLengthAreRefused)
{
    const AnimationNameCase& c = GetParam();
    const std::string refused = std::string("Units Error: Unit:") + c.method + " refused the animation";
    CUnit* unit = Unit("A");
    const size_t held = unit->GetHeldBytes();
    scene_test::LogCapture log;
    EXPECT_EQ(Run(std::string("N = string.rep('n', 257) ") + c.call), "");
    EXPECT_TRUE(log.Contains(refused + " \"nnn")) << log.Text().substr(0, 2000);
    EXPECT_TRUE(log.Contains("has 257 characters, at most 256.\n")) << log.Text().substr(0, 2000);
    EXPECT_TRUE(log.Contains("\tUnit name: \"A\"\n")) << log.Text().substr(0, 2000);
    EXPECT_EQ(unit->GetHeldBytes(), held);
    EXPECT_EQ(Run("S = A:GetAnimationSpeed(N)"), "");
    EXPECT_EQ(GlobalText("S"), "0");

    EXPECT_EQ(Run(std::string("N = string.rep('n', 256) ") + c.call), "");
    EXPECT_EQ(log.Text().find(refused), log.Text().rfind(refused)) << "the name at the bound is kept";
    EXPECT_GT(unit->GetHeldBytes(), held + 255);
}

INSTANTIATE_TEST_SUITE_P(Units, AnimationNameTest,
    testing::Values(AnimationNameCase { "AddMatrixAnimation", "A:AddMatrixAnimation(N, 0, 10)" },
        AnimationNameCase { "AddMeshAnimation", "A:AddMeshAnimation(N, 0, 10)" },
        AnimationNameCase { "AddSkeletalAnimation", "A:AddSkeletalAnimation(N, 'A', 'AMesh', 0, 10)" },
        AnimationNameCase { "SetCollisionExternalAnimation", "A:SetCollisionExternalAnimation(N, 1, 0, true, false)" }),
    [](const testing::TestParamInfo<AnimationNameCase>& info) { return std::string(info.param.method); });

// 32,768 names of 240 bytes whose std::hash is one and the same; a script's
// strings hold any byte, but none here is zero.
std::vector<std::string> NamesOfOneHash()
{
    return testsupport::NamesOfOneHash(32768, 15, [](unsigned char c) { return c != 0; });
}

// A look-up by name costs a few comparisons also when the script chose names
// that share one hash: over 32,768 such animations a resume of 3,000
// look-ups ends within its budget, where each walked every name of the hash
// (0.2 ms a call; 65,536 of them took 35 s to add) and the resume was stopped.
// Each name still finds its own animation.
TEST_F(UnitAnimationTest, LookUpsByNamesThatShareAHashDoNotGrow)
{
    const std::vector<std::string> names = NamesOfOneHash();
    ASSERT_EQ(std::hash<std::string_view>()(names.front()), std::hash<std::string_view>()(names.back()));
    lua_State* L = controller->GetLuaState();
    lua_createtable(L, int(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        lua_pushlstring(L, names[i].data(), names[i].size());
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_setglobal(L, "Names");
    EXPECT_EQ(Run("for i, name in ipairs(Names) do A:AddMatrixAnimation(name, 0, i % 50 + 1) end"), "");
    EXPECT_EQ(Run("function Unit:Look() Wrong = 0 local one = self:GetAnimationLength(Names[50]) "
                  "for k = 1, 3000 do "
                  "local d = self:GetAnimationLength(Names[k]) - (k % 50 + 1) * one "
                  "if one <= 0 or math.abs(d) > 1e-3 * one then Wrong = Wrong + 1 end end "
                  "Looked = true while true do coroutine.yield() end end A:AddCoroutine('Look')"),
        "");
    scene_test::LogCapture log;
    Frame();
    EXPECT_EQ(GlobalText("Looked"), "true") << log.Text().substr(0, 2000);
    EXPECT_FALSE(log.Contains("instruction limit")) << log.Text().substr(0, 2000);
    EXPECT_EQ(GlobalText("Wrong"), "0");
}

// The run of one name at the front of a set is counted entry by entry: the
// walk counts against the resume's budget, so that a resume asking again and
// again over a set of 500,000 entries of one name stops after the few walks
// its budget buys, where it ran 125 of them (some 1.6 ms each) until only the
// time they took stopped it. The count itself is as before.
TEST_F(UnitAnimationTest, CountingARunOfOneNameCountsAgainstTheBudget)
{
    constexpr int kEntries = 500000;
    EXPECT_EQ(Run("for i = 1, " + std::to_string(kEntries) + " do A:AddAnimationToSet('First') end "
                  "A:AddAnimationToSet('Second') N = A:GetNumAnimationsInSetName('First')"),
        "");
    EXPECT_EQ(GlobalText("N"), std::to_string(kEntries));
    EXPECT_EQ(Run("Asked = 0 function Unit:Ask() while true do self:GetNumAnimationsInSetName('First') "
                  "Asked = Asked + 1 end end A:AddCoroutine('Ask')"),
        "");
    Frame();
    EXPECT_GE(std::stoi(GlobalText("Asked")), 1);
    EXPECT_LE(std::stoi(GlobalText("Asked")), UnitsResumeInstructionLimit / kEntries + 1);
}

TEST_F(UnitAnimationTest, AnAnimationSetWithoutLoopPlaysEachEntryOnce)
{
    EXPECT_EQ(Run("A:AddAnimationToSet('First'); A:AddAnimationToSet('Second'); A:SetUseAnimationSet(true);"
                  "A:SetSpeed(5)"),
        "");
    Frame();
    EXPECT_EQ(Run("c = A:GetCurrentSetAnimation(); n = A:GetNumAnimationsInSet()"), "");
    EXPECT_EQ(GlobalText("c"), "First");
    EXPECT_EQ(GlobalText("n"), "2");
    EXPECT_FLOAT_EQ(Unit("A")->GetSpeed(), 0.0f); // no set speeds: the unit stands
    Frame(int(1.2f / kStep));
    EXPECT_EQ(Run("c = A:GetCurrentSetAnimation()"), "");
    EXPECT_EQ(GlobalText("c"), "Second");
    Frame(int(1.2f / kStep));
    EXPECT_EQ(Run("c = A:GetCurrentSetAnimation(); n = A:GetNumAnimationsInSet()"), "");
    EXPECT_EQ(GlobalText("c"), "");
    EXPECT_EQ(GlobalText("n"), "0");
}

// A long set without loop runs down from the front in order, and what is
// left reads the same through every call while entries leave: the current
// entry, the count, the run of one name; a loop turned on midway cycles
// through what is left, with entries added after it.
TEST_F(UnitAnimationTest, ASetWithoutLoopRunsDownInOrder)
{
    CUnit* a = Unit("A");
    ASSERT_NE(a, nullptr);
    auto add = [&](const std::vector<std::string>& names) {
        for (const std::string& name : names)
            ASSERT_EQ(Run("A:AddAnimationToSet('" + name + "')"), "");
    };
    auto read = [&](std::string& current, std::string& count, std::string& run) {
        ASSERT_EQ(Run("c = A:GetCurrentSetAnimation() n = A:GetNumAnimationsInSet() "
                      "r = A:GetNumAnimationsInSetName(c)"),
            "");
        current = GlobalText("c");
        count = GlobalText("n");
        run = GlobalText("r");
    };
    const std::vector<std::string> names
        = { "First", "Second", "Second", "First", "First", "First", "Second", "First", "Second" };
    add(names);
    for (size_t k = 0; k <= names.size(); ++k) {
        SCOPED_TRACE(k);
        std::string current, count, run;
        read(current, count, run);
        EXPECT_EQ(current, k < names.size() ? names[k] : "");
        EXPECT_EQ(count, std::to_string(names.size() - k));
        size_t same = 0;
        while (k < names.size() && k + same < names.size() && names[k + same] == names[k])
            ++same;
        EXPECT_EQ(run, std::to_string(same));
        if (k < names.size()) {
            EXPECT_EQ(a->AdvanceAnimationSet(), k + 1 < names.size() ? names[k + 1] : "");
        }
    }
    EXPECT_EQ(a->AdvanceAnimationSet(), ""); // an empty set stays empty

    add({ "First", "Second", "First", "Second", "Second" });
    a->AdvanceAnimationSet();
    a->AdvanceAnimationSet();
    ASSERT_EQ(Run("A:SetAnimationSetLoop(true)"), "");
    add({ "First" });
    std::vector<std::string> cycled;
    for (int i = 0; i < 8; ++i) {
        std::string current, count, run;
        read(current, count, run);
        EXPECT_EQ(count, "4");
        cycled.push_back(current);
        a->AdvanceAnimationSet();
    }
    EXPECT_EQ(cycled,
        std::vector<std::string>({ "First", "Second", "Second", "First", "First", "Second", "Second", "First" }));
}

TEST_F(UnitAnimationTest, ALoopingSetCyclesAndDrivesTheSpeed)
{
    EXPECT_EQ(Run("A:AddAnimationToSet('First'); A:AddAnimationToSet('Second'); A:SetAnimationSetLoop(true);"
                  "A:AddSetAnimationParameters('First', 0, 10); A:AddSetAnimationParameters('Second', 10, 10);"
                  "A:SetUseAnimationSet(true)"),
        "");
    std::vector<std::string> seen;
    float fastest = 0;
    for (int i = 0; i < int(5.0f / kStep); ++i) {
        Frame();
        EXPECT_EQ(Run("c = A:GetCurrentSetAnimation()"), "");
        const std::string current = GlobalText("c");
        if (seen.empty() || seen.back() != current)
            seen.push_back(current);
        fastest = std::max(fastest, Unit("A")->GetSpeed());
    }
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "First");
    EXPECT_EQ(seen[1], "Second");
    EXPECT_EQ(seen[2], "First");
    EXPECT_NEAR(fastest, 10.0f, 0.01f);
}

// ---------------------------------------------------------------- manager

TEST_F(UnitLuaTest, ManagerRefusesDuplicatesAndKeepsNumberOrder)
{
    scene_test::LogCapture log;
    EXPECT_EQ(Run("Manager:AddUnit('Plain', 'PlainMesh', 'A', 'Idle')"), "");
    EXPECT_TRUE(log.Contains("Error while adding unit. Unit with name \"A\" already exist.\n"));
    EXPECT_EQ(Run("Manager:AddUnit('Nope', 'PlainMesh', 'C', 'Idle')"), "");
    EXPECT_TRUE(log.Contains("Error while adding unit. Unit Model name \"Nope\" is incorrect\n"));
    EXPECT_EQ(Run("Manager:AddUnit('Plain', 'Nope', 'C', 'Idle')"), "");
    EXPECT_TRUE(log.Contains("Error while adding unit. Unit mesh name \"Nope\" is incorrect\n"));
    EXPECT_EQ(Run("Manager:AddUnit('Plain', 'PlainMesh', 'C', 'Idle')"), "");
    const auto& units = controller->GetUnitManager()->GetUnits();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0]->GetName(), "A");
    EXPECT_EQ(units[2]->GetName(), "C");
    EXPECT_EQ(units[2]->GetUnitNumber(), 3); // failed adds use no number
    EXPECT_FLOAT_EQ(Unit("A")->GetPosition().x, 0.0f); // the first A is untouched
}

TEST_F(UnitLuaTest, CustomPaths)
{
    scene_test::LogCapture log;
    UnitManager* manager = controller->GetUnitManager();
    EXPECT_EQ(Run("Manager:AddCustomPathPoint(0, 0, 0); Manager:BuildCustomPath('One', 'Points')"), "");
    EXPECT_TRUE(log.Contains("Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n"));
    EXPECT_EQ(manager->GetCustomPath("One"), nullptr);
    EXPECT_TRUE(manager->GetPendingPoints().empty());

    EXPECT_EQ(Run("Manager:AddCustomPathPoint(0, 0, 0); Manager:AddCustomPathPoint(10, 0, 0);"
                  "Manager:BuildCustomPath('Two', 'Zigzag')"),
        "");
    EXPECT_TRUE(log.Contains("failed to build new path, bad path type.\n"));
    EXPECT_EQ(manager->GetPendingPoints().size(), 2u);
    EXPECT_EQ(Run("Manager:BuildCustomPath('Two', 'Points'); Manager:SetPathLoop('Two', true)"), "");
    ASSERT_NE(manager->GetCustomPath("Two"), nullptr);
    EXPECT_TRUE(manager->GetCustomPath("Two")->IsLooping());
    EXPECT_EQ(Run("A:SetCustomPath('Two'); L = A:GetPathLength()"), "");
    EXPECT_EQ(GlobalText("L"), "10");

    // A rounded rectangle around the axis (0,0)-(20,0) of radius 5 and 8 steps.
    EXPECT_EQ(Run("Manager:AddCustomPathPoint(0, 0, 0); Manager:AddCustomPathPoint(20, 0, 0);"
                  "Manager:AddCustomPathPoint(5, 8.9, 0); Manager:BuildCustomPath('Loop', 'FilletRect')"),
        "");
    CPath* loop = manager->GetCustomPath("Loop");
    ASSERT_NE(loop, nullptr);
    // 4 + 9 + 9 + 10 + 3 points and the closing one: a curve about the
    // perimeter 2 * 20 + 2 pi 5 long.
    EXPECT_EQ(loop->GetCurve().GetControlPoints().size(), 5u + 9u + 9u + 10u + 3u + 1u);
    EXPECT_NEAR(loop->GetLength(), 40 + 2 * 3.14159f * 5, 6.0f);
    for (const auto& p : loop->GetCurve().GetControlPoints()) {
        const float dx = p.x < 0 ? p.x : p.x > 20 ? p.x - 20 : 0.0f;
        EXPECT_NEAR(std::sqrt(dx * dx + p.y * p.y), 5.0f, 1e-3f);
    }

    EXPECT_EQ(Run("Manager:AddNodesToCollectionByPosition('Spot', 0, 0, 0, 6);"
                  "Manager:AddNodesToCollectionByPosition('Spot', 0, 0, 0, 6)"),
        "");
    const NodeCollection* spot = controller->GetUnitSurface().GetNet().FindCollection("Spot");
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(spot->GetNodes().size(), 2u * 5u); // the centre and its four neighbours 5 away, twice
}

TEST_F(UnitLuaTest, CloneCopiesTheModelSubtreeAndTheSettings)
{
    EXPECT_EQ(Run("A:SetMaxSpeed(17); A:SetFOV(0.5); R = Manager:Clone('A', '_copy', 'Idle')"), "");
    EXPECT_EQ(GlobalText("R"), "true");
    CUnit* copy = Unit("A_copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetModel()->GetName(), "A_copy");
    EXPECT_EQ(copy->GetMesh()->GetName(), "AMesh_copy");
    EXPECT_EQ(copy->GetMesh()->GetParent(), copy->GetModel());
    EXPECT_FLOAT_EQ(copy->GetMaxSpeed(), 17);
    EXPECT_FLOAT_EQ(copy->GetFOV(), 1.5707964f); // not copied
    scene_test::LogCapture log;
    EXPECT_EQ(Run("R = Manager:Clone('A', '_copy', 'Idle')"), "");
    EXPECT_EQ(GlobalText("R"), "false");
    EXPECT_TRUE(log.Contains("(unit with name A_copy already exist)"));
}

// A unit whose model's copy would not be its clone's model, or would not hold
// its clone's mesh, is not cloned: its clones are refused before anything is
// copied, or a loop of them would leave copies in the scene until it is full.
// A mesh whose copy the scene already holds serves the clone.
TEST_F(UnitLuaTest, ACloneThatCannotBeAUnitCopiesNothing)
{
    struct Case {
        const char* name;
        const char* setUp; // makes the unit X
        const char* message; // what a refused clone logs ("" when it is made)
    };
    const Case cases[] = {
        { "mesh outside the model", "Manager:AddUnit('A', 'BMesh', 'X', 'Idle')",
            "Error at function UnitManager::Clone unit \"X\" is not cloned: its mesh \"BMesh\" lies outside its "
            "model \"A\".\n" },
        { "model a camera",
            "MainScene:GetObject('Cam'):Link(MainScene:GetObject('PlainMesh'));"
            "Manager:AddUnit('Cam', 'PlainMesh', 'X', 'Idle')",
            "Error at function UnitManager::Clone unit \"X\" is not cloned: its model \"Cam\" is not copied.\n" },
        { "mesh below a camera of the model",
            "local a, cam = MainScene:GetObject('A'), MainScene:GetObject('Cam') a:Link(cam) "
            "cam:Link(MainScene:GetObject('PlainMesh')) Manager:AddUnit('A', 'PlainMesh', 'X', 'Idle')",
            "Error at function UnitManager::Clone unit \"X\" is not cloned: its mesh \"PlainMesh\" lies below an "
            "object of its model \"A\" that is not copied.\n" },
        { "mesh copied before",
            "Manager:AddUnit('A', 'BMesh', 'X', 'Idle');"
            "for i = 1, 20 do MainScene:GetObject('BMesh'):Clone('_' .. i) end",
            "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) { // each case in a scene of its own
            TearDown();
            SetUp();
        }
        ASSERT_EQ(Run(c.setUp), "");
        const size_t held = scene->GetHeldObjectCount();
        scene_test::LogCapture log;
        ASSERT_EQ(
            Run("Made = 0 for i = 1, 20 do if Manager:Clone('X', '_' .. i, 'Idle') then Made = Made + 1 end end"), "");
        if (*c.message) {
            EXPECT_EQ(GlobalText("Made"), "0");
            EXPECT_EQ(scene->GetHeldObjectCount(), held);
            EXPECT_EQ(log.Count(c.message), 20u);
        } else {
            EXPECT_EQ(GlobalText("Made"), "20");
            ASSERT_NE(Unit("X_20"), nullptr);
            EXPECT_EQ(Unit("X_20")->GetMesh()->GetName(), "BMesh_20");
        }
        Frame(1);
    }
}

// An object of a unit's model that a clone does not copy (a light or a
// camera) is not copied with what lies below it: the copies of those were
// linked below the source's own object, so each clone copied the ones before
// it too and the source's model doubled every clone (20 clones made some
// 32,000 objects, then every clone was refused).
TEST_F(UnitLuaTest, ACloneLeavesOutWhatLiesBelowAnObjectItDoesNotCopy)
{
    ASSERT_EQ(Run("local a, cam = MainScene:GetObject('A'), MainScene:GetObject('Cam') a:Link(cam) "
                  "cam:Link(MainScene:GetObject('PlainMesh')) Manager:AddUnit('A', 'AMesh', 'X', 'Idle')"),
        "");
    Object* model = scene->FindObject("A", OBJECT_TYPE_PLAIN);
    ASSERT_NE(model, nullptr);
    const auto below = [model] {
        size_t count = 0;
        model->ForEachDescendant([&count](Object*) { ++count; });
        return count;
    };
    ASSERT_EQ(below(), 3u); // A, AMesh, Cam and PlainMesh
    const size_t held = scene->GetHeldObjectCount();
    ASSERT_EQ(
        Run("Made = 0 for i = 1, 20 do if Manager:Clone('X', '_' .. i, 'Idle') then Made = Made + 1 end end"), "");
    EXPECT_EQ(GlobalText("Made"), "20");
    EXPECT_EQ(below(), 3u);
    EXPECT_EQ(scene->GetHeldObjectCount(), held + 2 * 20); // each clone's model and mesh
    EXPECT_EQ(scene->FindObject("PlainMesh_1", OBJECT_TYPE_PLAIN), nullptr);
    ASSERT_NE(Unit("X_20"), nullptr);
    EXPECT_EQ(Unit("X_20")->GetMesh()->GetParent(), Unit("X_20")->GetModel());
    Frame(1);
}

// ---------------------------------------------------------------- scene objects

TEST_F(UnitLuaTest, SceneWrappersAreSharedAndReplacedByKind)
{
    EXPECT_EQ(Run("o1 = MainScene:GetObject('Plain'); o2 = MainScene:GetObject('Plain'); same = rawequal(o1, o2)"), "");
    EXPECT_EQ(GlobalText("same"), "true");
    scene_test::LogCapture log;
    EXPECT_EQ(Run("g = MainScene:GetGeomObject('Plain'); kind = rawequal(g, Plain)"), "");
    EXPECT_TRUE(log.Contains("Warning. There is object and GeomObject in scene with name \"Plain\"\n"));
    EXPECT_EQ(GlobalText("kind"), "true");
    // The first wrapper, no longer a global, survives collection and drawing.
    EXPECT_EQ(Run("o1 = nil; o2 = nil; collectgarbage(); collectgarbage()"), "");
    Frame(2);
    EXPECT_EQ(controller->GetProxy()->GetSceneWrapper()->GetWrappers().size(), 2u);
}

TEST_F(UnitLuaTest, ObjectTransformsKeepTheirMeaning)
{
    Object* plain = scene->FindObject("Plain", OBJECT_TYPE_PLAIN);
    EXPECT_EQ(Run("p = MainScene:GetObject('Plain'); p:RotateZ(90); p:RotateZ(-90)"), "");
    EXPECT_NEAR(plain->GetLocalMatrix()._11, 1.0f, 1e-5f);
    EXPECT_NEAR(plain->GetLocalMatrix()._12, 0.0f, 1e-5f);
    EXPECT_NEAR(plain->GetLocalMatrix()._41, -10.0f, 1e-4f);
    EXPECT_EQ(Run("p:RotateZ(30); p:SetPosition(3, 4, 5)"), "");
    EXPECT_NEAR(plain->GetLocalMatrix()._11, 1.0f, 1e-6f); // the rotation is gone
    EXPECT_FLOAT_EQ(plain->GetPosition()[0], 3.0f);

    // Link and unlink keep the world placement.
    Object* mesh = scene->FindObject("BMesh", OBJECT_TYPE_PLAIN);
    const float before[3] = { mesh->GetPosition()[0], mesh->GetPosition()[1], mesh->GetPosition()[2] };
    EXPECT_EQ(Run("b = MainScene:GetObject('BMesh'); p:Link(b)"), "");
    EXPECT_EQ(mesh->GetParent(), plain);
    scene->GetRoot()->UpdateWorldMatrix(scene->GetRoot()->GetLocalMatrix());
    plain->Update();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(mesh->GetPosition()[i], before[i], 1e-4f);
    EXPECT_EQ(Run("p:Unlink(b)"), "");
    EXPECT_EQ(mesh->GetParent(), scene->GetRoot());
    scene->GetRoot()->Update();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(mesh->GetPosition()[i], before[i], 1e-4f);
}

// Copies linked one below the other stop at the depth bound, and copies
// stop at the scene's object bound.
TEST_F(UnitLuaTest, ScriptCopiesAndLinksStayWithinTheSceneBounds)
{
    scene_test::LogCapture log;
    EXPECT_EQ(Run("p = MainScene:GetObject('Plain'); prev = p\n"
                  "for i = 1, 300 do p:Clone('_' .. i); o = MainScene:GetObject('Plain_' .. i); prev:Link(o);"
                  " prev = o end"),
        "");
    EXPECT_EQ(scene->FindObject("Plain_255", OBJECT_TYPE_PLAIN)->GetDepth(), 256u);
    EXPECT_EQ(scene->FindObject("Plain_256", OBJECT_TYPE_PLAIN)->GetParent(), scene->GetRoot());
    EXPECT_EQ(scene->FindObject("Plain_300", OBJECT_TYPE_PLAIN)->GetDepth(), 45u);
    EXPECT_EQ(log.Count("is not linked to"), 1u);
    EXPECT_TRUE(log.Contains("ERROR: object \"Plain_256\" is not linked to \"Plain_255\": the hierarchy would be "
                             "more than 256 levels deep\n"));

    EXPECT_EQ(Run("for i = 1, 66000 do p:Clone('_x' .. i) end"), "");
    EXPECT_EQ(scene->GetHeldObjectCount(), 65536u);
    EXPECT_NE(scene->FindObject("Plain_x1", OBJECT_TYPE_PLAIN), nullptr);
    EXPECT_EQ(scene->FindObject("Plain_x66000", OBJECT_TYPE_PLAIN), nullptr);
    // Each clone past the bound is refused with a line, as far as the
    // script's room a frame for its lines lasts.
    EXPECT_TRUE(log.Contains("\" is not added to the scene: the scene holds 65536 objects")) << log.Text();
    Frame(1);
}

// ---------------------------------------------------------------- proxy

TEST_F(UnitLuaTest, ProxyTuningValuesAndChanges)
{
    EXPECT_EQ(Run("s1 = Proxy:GetScene(); s2 = Proxy:GetScene(); same = rawequal(s1, s2)"), "");
    EXPECT_EQ(GlobalText("same"), "true");
    *tuning.GetValuePointer("Units.WaitMax") = 4.5f;
    EXPECT_EQ(Run("w = Proxy:GetCtrlValue('Units.WaitMax'); n = Proxy:GetCtrlValue('Units.Brand.New')"), "");
    EXPECT_EQ(GlobalText("w"), "4.5");
    EXPECT_EQ(GlobalText("n"), "0");
    EXPECT_TRUE(tuning.HasLeaf("Units.Brand.New"));

    EXPECT_EQ(Run("Handled = 0\nfunction OnSpeed(v) Handled = Handled + 1; LastValue = v end\n"
                  "Proxy:RegisterInCtrl('Speed', 'Speed', true, 'OnSpeed')"),
        "");
    EXPECT_EQ(GlobalText("Handled"), "1"); // at once, with the current value
    EXPECT_EQ(GlobalText("Speed"), "0");
    *tuning.GetValuePointer("LuaVariables.Speed") = 3;
    controller->NotifyValueChanged("Units.Anything");
    EXPECT_EQ(GlobalText("Handled"), "2");
    EXPECT_EQ(GlobalText("Speed"), "3");
    EXPECT_EQ(GlobalText("LastValue"), "3");

    // A change is seen in the frame that follows it, and only then.
    EXPECT_EQ(Run("function lua_Proxy:Render() Seen = Proxy:ValueChanged('Units.WaitMax') end"), "");
    Frame();
    EXPECT_EQ(GlobalText("Seen"), "false");
    controller->NotifyValueChanged("Units.WaitMax");
    Frame();
    EXPECT_EQ(GlobalText("Seen"), "true");
    Frame();
    EXPECT_EQ(GlobalText("Seen"), "false");

    for (int i = 0; i < 101; ++i)
        controller->GetProxy()->AddChangedName("Path" + std::to_string(i));
    EXPECT_EQ(controller->GetProxy()->GetChangedNames().size(), 100u);
    EXPECT_FALSE(controller->GetProxy()->IsChanged("Path100"));
}

// The tuning values a script adds are saved with the user's in the tuning
// file: names the file cannot hold (a line break in one writes a line of the
// script's choosing; a space, a part of its own) are refused, and so are
// values past the script's share, so that the saved file reads back whole at
// the next start (a file past the tuning reader's size is refused there).
TEST_F(UnitLuaTest, TuningValuesOfTheScriptReadBackFromTheSavedFile)
{
    *tuning.GetValuePointer("User.Kept") = 0.5f;
    scene_test::LogCapture log;
    const char* const badNames[] = {
        "'x\\nEnableControl'",
        "'a b'",
        "''",
        "'a..b'",
        "'.a'",
        "'a.'",
        "'a/b'",
        "string.rep('a', 257)",
        "string.rep('a.', 64) .. 'a'",
    };
    for (const char* name : badNames) {
        SCOPED_TRACE(name);
        const std::string call = std::string("R = Proxy:GetCtrlValue(") + name + ") Proxy:RegisterInCtrl('G', " + name
            + ", true, 'Handler')";
        EXPECT_EQ(Run("R = 1 G = 1 " + call), "");
        EXPECT_EQ(GlobalText("R"), "nil");
        EXPECT_EQ(GlobalText("G"), "1");
    }
    EXPECT_EQ(controller->GetProxy()->GetCtrlValueCount(), 0u);
    EXPECT_TRUE(log.Contains(
        "Units Error: lua_Proxy:GetCtrlValue of \"Units.lua\" refused the tuning value \"x?EnableControl\": "
        "it is not a name the tuning file can hold"))
        << log.Text();
    EXPECT_TRUE(log.Contains("Units Error: lua_Proxy:RegisterInCtrl of \"Units.lua\" refused the tuning value "
                             "\"LuaVariables.x?EnableControl\""))
        << log.Text();
    // Names as long and as deep as the file takes, up to the script's share.
    EXPECT_EQ(
        Run("R = Proxy:GetCtrlValue(string.rep('a', 256)) .. Proxy:GetCtrlValue(string.rep('a.', 63) .. 'a')"), "");
    EXPECT_EQ(GlobalText("R"), "00");
    EXPECT_EQ(Run("for i = 1, 2000 do Proxy:GetCtrlValue('Many' .. i .. string.rep('x', 200)) "
                  "Proxy:RegisterInCtrl('V' .. i, 'Reg' .. i, false, '') end"),
        "");
    // Two made above, then two a turn: the 512th turn's are the first refused.
    EXPECT_TRUE(log.Contains("refused the tuning value \"Many512x")) << log.Text().substr(0, 4000);
    EXPECT_EQ(controller->GetProxy()->GetCtrlValueCount(), 511u);
    EXPECT_EQ(Run("R = Proxy:GetCtrlValue('User.Kept') .. tostring(Proxy:GetCtrlValue('Another'))"), "");
    EXPECT_EQ(GlobalText("R"), "0.5nil");

    const std::filesystem::path folder = testsupport::MakePrivateFolder("unit_tuning");
    const std::string file = (folder / "values.txt").string();
    ASSERT_TRUE(tuning.SaveToFile(file));
    EXPECT_LT(std::filesystem::file_size(file), Storage::kMaxTextFileBytes / 4);
    TuningControl reread;
    EXPECT_TRUE(reread.LoadFromFile(file, TuningControl::KeepDisabled));
    EXPECT_FLOAT_EQ(*reread.GetValuePointer("User.Kept"), 0.5f);
    EXPECT_FALSE(reread.HasLeaf("EnableControl"));
    EXPECT_TRUE(reread.HasLeaf("Many1" + std::string(200, 'x')));
}

TEST_F(UnitLuaTest, AMissingRenderIsReportedOnce)
{
    EXPECT_EQ(Run("lua_Proxy.Render = nil"), "");
    scene_test::LogCapture log;
    Frame(10);
    const std::string text = log.Text();
    const size_t first = text.find("LUA: ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("LUA: ", first + 1), std::string::npos);
}

TEST_F(UnitLuaTest, ScriptTimeRunsWithTheFrameClock)
{
    EXPECT_EQ(Run("t0 = Proxy:GetTime()"), "");
    Frame(50);
    EXPECT_EQ(Run("dt = Proxy:GetTime() - t0; e = Proxy:GetElapsedTime()"), "");
    EXPECT_NEAR(std::stod(GlobalText("dt")), 1.0, 1e-3);
    EXPECT_NEAR(std::stod(GlobalText("e")), kStep, 1e-6);
}

} // namespace

namespace {

// A script's clone of a subtree whose names share one hash (a pack's, a
// postfix keeps them so) checks its copies' names in a few comparisons each:
// the set-up's clone of 32,000 such objects ends within the set-up's budget,
// where it walked every name of the hash for each (9 s in one call over
// 32,768) and the start was refused.
TEST_F(UnitsSceneTest, AScriptsCloneOfNamesThatShareAHashStaysWithinItsBudget)
{
    std::vector<std::string> names = NamesOfOneHash();
    names.resize(32000); // the copies within the scene's objects
    ScenePack::Scene pack = PackWithFloor();
    AddGeomObject(&pack, "Top", "", 0, 0, 0, 0, "Paint");
    AddGeomObject(&pack, "G", "Top", 0, 0, 0, 0, "Paint");
    for (const std::string& name : names)
        AddGeomObject(&pack, name, "G", 0, 0, 0, 0, "Paint");
    AddCamera(&pack, "Cam", 0, -200, 20);
    storage.files["units.SSS"] = Serialize(pack);
    scene = std::make_unique<Scene>(device);
    scene->Load("units.SSS", nullptr);
    const size_t objects = scene->GetHeldObjectCount();
    ASSERT_GT(objects, names.size());
    scene_test::LogCapture log;
    // The loop after it lets the budget see what the clone's one call took.
    StartController(FloorScript("function UnitManager:Init() MainScene:GetGeomObject('G'):Clone('_c', '') "
                                "for i = 1, 1e6 do end end"));
    EXPECT_TRUE(controller->IsInitialized()) << log.Text().substr(0, 2000);
    EXPECT_EQ(scene->GetHeldObjectCount(), objects + names.size() + 1);
    EXPECT_NE(scene->FindObject(names.back() + "_c", OBJECT_TYPE_GEOMETRY), nullptr);
}

} // namespace
