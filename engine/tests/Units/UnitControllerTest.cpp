#include "UnitsTestSupport.h"

#include <Engine/GeomObject.h>
#include <Engine/LuaProxy.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

namespace {

using namespace units_test;

class UnitControllerTest : public UnitsSceneTest { };

// The shipped scripts drive three pilots over a scene that has their figures
// and the surface object: 60 simulated seconds of frames.
TEST_F(UnitControllerTest, ShippedScriptsRunThreePilotsForAMinute)
{
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
    auto* floor = pack.add_geomobject();
    SetObject(floor->mutable_object(), "Units_ground_hide01");
    auto* frame = floor->add_meshframe();
    frame->set_time(0);
    FloorMesh(frame->add_mesh(), 10, 0, "Paint");
    // As in the airplanes pack: a unit dummy per cockpit, the biped root and
    // the figure sitting there (crossed between the first two airplanes).
    const char* figures[] = { "SC2_Pilot01", "SC1_Pilot01", "SC3_Pilot01" };
    for (int n = 1; n <= 3; ++n) {
        const std::string model = "SC" + std::to_string(n) + "_PilotUnit01";
        const std::string root = "Bip0" + std::to_string(n);
        AddGeomObject(&pack, model, "", float(n) * 5, 0, 0, 0, "Paint");
        AddGeomObject(&pack, root, model, 0, 0, 0, 0, "Paint");
        AddGeomObject(&pack, figures[n - 1], model, 0, 0, 1, 1, "Paint");
    }
    storage.files["pilots.SSS"] = Serialize(pack);
    scene = std::make_unique<Scene>(device);
    scene->Load("pilots.SSS", nullptr);
    *tuning.GetValuePointer("Units.AnimationsAtOnceMin") = 1;
    *tuning.GetValuePointer("Units.AnimationAtOnceMax") = 3;
    *tuning.GetValuePointer("Units.AnimationSpeed") = 1;
    *tuning.GetValuePointer("Units.WaitAnimationsAtOnceMin") = 1;
    *tuning.GetValuePointer("Units.WaitAnimationAtOnceMax") = 2;
    *tuning.GetValuePointer("Units.WaitMin") = 0.5f;
    *tuning.GetValuePointer("Units.WaitMax") = 2;

    scene_test::LogCapture log;
    StartController(ReadSourceFile("Units.lua"));
    ASSERT_TRUE(controller->IsInitialized()) << log.Text();
    ASSERT_TRUE(controller->GetUnitSurface().IsActive());
    ASSERT_EQ(controller->GetUnitManager()->GetUnits().size(), 3u);
    EXPECT_FALSE(log.Contains("LUA:")) << log.Text();
    const D3DXVECTOR3 start = Unit("Pilot2")->GetPosition();
    // The frame's shared budget is far beyond what the shipped behaviours
    // run in a frame (with each call's own cost). The processor time a call
    // takes beyond its count is charged too, and a loaded machine now and
    // then makes one call's take milliseconds (the largest frame, some
    // 12,000 instructions alone, was charged 12,000 to 70,000 with four busy
    // loops on its processor, and 102,000 once on a loaded machine), while
    // the median frame stays at 5,600: the median frame is held to a
    // hundredth of the budget, the largest to a tenth.
    std::vector<long long> frames;
    for (int i = 0; i < int(60.0f / kStep); ++i) {
        Frame();
        frames.push_back(controller->GetFrameBudget().Used());
    }
    const long long largestFrame = *std::max_element(frames.begin(), frames.end());
    std::nth_element(frames.begin(), frames.begin() + frames.size() / 2, frames.end());
    const long long medianFrame = frames[frames.size() / 2];
    RecordProperty("LargestFrameInstructions", std::to_string(largestFrame));
    RecordProperty("MedianFrameInstructions", std::to_string(medianFrame));
    EXPECT_GT(medianFrame, 0);
    EXPECT_LT(medianFrame, UnitsFrameInstructionLimit / 100);
    EXPECT_LT(largestFrame, UnitsFrameInstructionLimit / 10);
    for (const char* name : { "Pilot1", "Pilot2", "Pilot3" }) {
        CUnit* unit = Unit(name);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->GetVariables().at("Kind"), "Pilot");
        EXPECT_EQ(GlobalText((std::string(name) + "_coroutine").c_str()), "thread");
    }
    // Pilots do not walk: they stay in their seats.
    EXPECT_EQ(Unit("Pilot2")->GetPosition(), start);
    // The behaviour is still alive after a minute (it loops forever).
    EXPECT_EQ(Run("assert(coroutine.status(Pilot1_coroutine) == 'suspended')"), "");
    EXPECT_FALSE(log.Contains("Error while updating units")) << log.Text();
    EXPECT_FALSE(log.Contains("Stack size error")) << log.Text();
    EXPECT_FALSE(log.Contains("stack size error")) << log.Text();
}

TEST_F(UnitControllerTest, AMissingUnitsScriptIsSkippedSilently)
{
    LoadScene({});
    scene_test::LogCapture log;
    storage.files["UnitUtil.lua"] = ReadSourceFile("UnitUtil.lua");
    controller = std::make_unique<UnitController>();
    controller->Init(scene.get(), &tuning, "Missing.lua", "UnitSurface.bin");
    EXPECT_FALSE(log.Contains("Error in"));
    // Without the script's Init the start-up coroutine fails to start.
    EXPECT_FALSE(controller->IsInitialized());
}

TEST_F(UnitControllerTest, ScriptErrorsLeaveTheUnitsOff)
{
    LoadScene({ { "A", 0, 0 } });
    struct Case {
        const char* name;
        bool library;
        const char* script;
        const char* message;
    } cases[] = {
        { "syntax error", true, "function (", "Error in \"Units.lua\"\n" },
        { "run error", true, "error('broken')", "Error in \"Units.lua\"\n" },
        { "bytecode refused", true, "\x1bLJ\x02\x00", "Error in \"Units.lua\"\n" },
        { "endless script", true, "while true do end", "instruction limit reached" },
        { "endless Init", true, "function lua_Proxy:Init() while true do end end", "instruction limit reached" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene_test::LogCapture log;
        StartController(c.script, c.library);
        EXPECT_FALSE(controller->IsInitialized());
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_TRUE(log.Contains("LUA: ")) << log.Text();
        Frame(); // does nothing
        controller.reset();
    }
    scene_test::LogCapture log;
    storage.files["UnitUtil.lua"] = "local x = ";
    storage.files["Units.lua"] = FloorScript("");
    controller = std::make_unique<UnitController>();
    controller->Init(scene.get(), &tuning, "Units.lua", "UnitSurface.bin");
    EXPECT_TRUE(log.Contains("Error in \"UnitUtil.lua\".\n"));
    EXPECT_FALSE(controller->IsInitialized());
}

// A behaviour, a render or a handler that never yields is stopped at its
// budget with a log line naming the script and the unit; every other unit
// goes on, frame after frame.
TEST_F(UnitControllerTest, ScriptsThatNeverYieldAreStoppedAndTheShowGoesOn)
{
    LoadScene({ { "A", 0, 0 }, { "B", 10, 0 } });
    scene_test::LogCapture log;
    StartController(FloorScript(R"(
Frames = 0
Renders = 0
function Unit:Counter() while true do Frames = Frames + 1; coroutine.yield() end end
function Unit:Spin() local n = 0 while true do n = n + 1 end end
function lua_Proxy:Render() Renders = Renders + 1 if Renders > 2 then while true do end end end
function Handler() while true do end end
function UnitManager:Init()
  self:AddUnit('A', 'AMesh', 'A', 'Counter')
  self:AddUnit('B', 'BMesh', 'B', 'Spin')
end
)"));
    ASSERT_TRUE(controller->IsInitialized());
    Frame(5);
    EXPECT_EQ(GlobalText("Frames"), "5");
    EXPECT_EQ(GlobalText("Renders"), "5");
    const std::string text = log.Text();
    const std::string stopped = "Error while updating units (coroutine B_coroutine).\n";
    const size_t at = text.find(stopped);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(stopped, at + 1), std::string::npos) << text; // once: the coroutine has ended
    EXPECT_TRUE(log.Contains("LUA: [string \"Units.lua\"]:11: instruction limit reached\n")) << text;
    EXPECT_TRUE(log.Contains("\tUnit name: \"B\"\n")) << text;
    EXPECT_EQ(Run("Proxy:RegisterInCtrl('Value', 'Some/Path', true, 'Handler') Done = true"), "");
    EXPECT_EQ(GlobalText("Done"), "true");
    Frame(2);
    EXPECT_EQ(GlobalText("Frames"), "7");
}

// xpcall runs its handler where the error was raised, and the instruction
// limit's error is raised where the interpreter counts nothing: a handler,
// or a coroutine that it resumes, ran past every budget (for good when it
// looped, holding the frame). It is not run for that error, and the
// behaviour is stopped as any other is, with its log line.
TEST_F(UnitControllerTest, ErrorHandlersDoNotRunPastTheBudget)
{
    // Each handler would take four times a resume's budget.
    const std::string steps = std::to_string(2 * UnitsResumeInstructionLimit);
    const std::string handlers[] = {
        "function(e) for i = 1, " + steps + " do Steps = Steps + 1 end return e end",
        "coroutine.wrap(function(e) for i = 1, " + steps + " do Steps = Steps + 1 end return e end)",
        "function(e) for i = 1, " + steps + " do pcall(function() Steps = Steps + 1 end) end return e end",
    };
    LoadScene({ { "A", 0, 0 }, { "B", 10, 0 } });
    for (const std::string& handler : handlers) {
        SCOPED_TRACE(handler);
        scene_test::LogCapture log;
        StartController(FloorScript(R"(
Frames = 0
Steps = 0
function Unit:Counter() while true do Frames = Frames + 1; coroutine.yield() end end
function Unit:Spin() while true do xpcall(function() while true do end end, )"
            + handler + R"() end end
function UnitManager:Init()
  self:AddUnit('A', 'AMesh', 'A', 'Counter')
  self:AddUnit('B', 'BMesh', 'B', 'Spin')
end
)"));
        ASSERT_TRUE(controller->IsInitialized());
        Frame(3);
        EXPECT_EQ(GlobalText("Frames"), "3");
        EXPECT_EQ(GlobalText("Steps"), "0");
        EXPECT_TRUE(log.Contains("Error while updating units (coroutine B_coroutine).\n")) << log.Text();
        EXPECT_TRUE(log.Contains("instruction limit reached")) << log.Text();
        EXPECT_TRUE(log.Contains("\tUnit name: \"B\"\n")) << log.Text();
        controller.reset();
    }
}

// Other errors still reach the handler, within the budget; arguments pass,
// a handler that is no function is refused, and a behaviour may yield
// inside xpcall.
TEST_F(UnitControllerTest, ErrorHandlersKeepTheirMeaning)
{
    LoadScene({ { "A", 0, 0 } });
    StartController(FloorScript(R"(
Yields = 0
function Unit:Yielder()
  xpcall(function() while true do Yields = Yields + 1 coroutine.yield() end end, function(e) return e end)
end
function UnitManager:Init() self:AddUnit('A', 'AMesh', 'A', 'Yielder') end
)"));
    ASSERT_TRUE(controller->IsInitialized());
    Frame(3);
    EXPECT_EQ(GlobalText("Yields"), "3");
    EXPECT_EQ(Run("Ok, Text = xpcall(function() error('boom', 0) end, function(e) return 'handled ' .. e end)"), "");
    EXPECT_EQ(GlobalText("Ok"), "false");
    EXPECT_EQ(GlobalText("Text"), "handled boom");
    EXPECT_EQ(Run("Ok, Sum = xpcall(function(a, b) return a + b end, print, 2, 3)"), "");
    EXPECT_EQ(GlobalText("Ok"), "true");
    EXPECT_EQ(GlobalText("Sum"), "5");
    EXPECT_EQ(Run("Ok = pcall(xpcall, function() end, 'no function')"), "");
    EXPECT_EQ(GlobalText("Ok"), "false");
    // A handler that fails itself gives xpcall's own error.
    EXPECT_EQ(Run("Ok, Text = xpcall(function() error('boom', 0) end, function(e) error('again', 0) end)"), "");
    EXPECT_EQ(GlobalText("Ok"), "false");
}

// A blocked unit starts its collision animation every frame, outside any call
// of the script: one that cannot start (not added, or a mesh animation asked
// to blend) is said once for the unit, not in two lines a frame for as long
// as the unit stays blocked (a thousand such units filled the program's log
// in well under a second). Added later, it starts.
TEST_F(UnitControllerTest, ACollisionAnimationThatCannotStartIsSaidOnce)
{
    // Two units in one place: "A" moves and is blocked by "B"; its behaviour
    // runs `before` first.
    const auto blockedScript = [](const std::string& before) {
        return FloorScript("function Unit:Blocked()\n" + before + R"(
  while true do self:MoveTo(20, 0, 0) coroutine.yield() end
end
function Unit:Idle() while true do coroutine.yield() end end
function UnitManager:Init()
  self:AddUnit('A', 'AMesh', 'A', 'Blocked')
  self:AddUnit('B', 'BMesh', 'B', 'Idle')
end
)");
    };
    struct Case {
        const char* name;
        const char* setting;
        const char* message;
    } cases[] = {
        { "not added", "self:SetCollisionExternalAnimation('Hit', 1, 0, true, false)",
            "Units Error: the collision animation \"Hit\" is not among the unit's animations; it starts once "
            "added.\n" },
        { "mesh animation blended",
            "self:AddMeshAnimation('Hit', 0, 1) self:SetCollisionExternalAnimation('Hit', 1, 0.5, true, false)",
            "Units Error: the collision animation \"Hit\" is a mesh animation, which cannot start with a blend.\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadScene({ { "A", 0, 0 }, { "B", 0, 0 } });
        scene_test::LogCapture log;
        StartController(blockedScript(c.setting));
        ASSERT_TRUE(controller->IsInitialized()) << log.Text();
        Frame(10);
        ASSERT_TRUE(Unit("A")->IsBlocked());
        const size_t logged = log.Text().size();
        Frame(100);
        EXPECT_TRUE(Unit("A")->IsBlocked());
        EXPECT_EQ(log.Text().size(), logged) << log.Text().substr(logged, 2000);
        EXPECT_EQ(log.Count(c.message), 1u) << log.Text();
        EXPECT_TRUE(log.Contains("\tUnit name: \"A\"\n")) << log.Text();
        controller.reset();
    }
    // The animation added later starts on the next blocked frame.
    LoadScene({ { "A", 0, 0, true }, { "B", 0, 0 } });
    StartController(blockedScript("self:SetCollisionExternalAnimation('Hit', 1, 0, true, false)\n"
                                  "for i = 1, 5 do self:MoveTo(20, 0, 0) coroutine.yield() end\n"
                                  "self:AddMatrixAnimation('Hit', 0, 1)"));
    ASSERT_TRUE(controller->IsInitialized());
    Frame(10);
    EXPECT_EQ(Run("Started = A:IsAnimationStarted('Hit')"), "");
    EXPECT_EQ(GlobalText("Started"), "true");
}

TEST_F(UnitControllerTest, SurfaceSetUpFromTheScriptGlobals)
{
    LoadScene({});
    const std::string common = "function lua_Proxy:Init() end\nfunction lua_Proxy:Render() end\n"
                               "function UnitManager:Init() end\nfunction UnitManager:Destroy() end\n";
    struct Case {
        const char* name;
        std::string globals;
        bool active;
        const char* message;
    } cases[] = {
        { "no surface name", "WidthCells = 4\nHeightCells = 4\n", false,
            "Error while initializing units. \"UnitSurface\" was not set.\n" },
        { "zero width", "UnitSurface = 'Floor'\nWidthCells = 0\nHeightCells = 4\n", false, "\tWidthCells = 20;\n" },
        { "unknown object", "UnitSurface = 'Nothing'\nWidthCells = 4\nHeightCells = 4\n", false,
            "Object to generate surface does not exist.\n" },
        { "load falls back to generating",
            "LoadSurface = true\nUnitSurface = 'Floor'\nWidthCells = 4\nHeightCells = 4\n", true, "" },
        // The grid's making is held to a set-up call's instructions: a
        // million rays (seconds, and as many times more as the object has
        // meshes) are refused before any is cast.
        { "the largest grid", "UnitSurface = 'Floor'\nWidthCells = 1024\nHeightCells = 1024\n", false,
            "A grid of 1024 x 1024 cells over \"Floor\" takes more work than the units script \"Units.lua\" may ask "
            "at set-up (1075 million instructions, of 20 million).\n" },
        { "a long narrow grid", "UnitSurface = 'Floor'\nWidthCells = 1024\nHeightCells = 19\n", false,
            "(20 million instructions, of 20 million)" },
        { "a grid within the work", "UnitSurface = 'Floor'\nWidthCells = 128\nHeightCells = 128\n", true, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene_test::LogCapture log;
        StartController(c.globals + common);
        EXPECT_TRUE(controller->IsInitialized()); // the surface never stops the start-up
        EXPECT_EQ(controller->GetUnitSurface().IsActive(), c.active);
        if (!c.active) {
            EXPECT_EQ(controller->GetUnitSurface().GetNet().GetWidthCells(), 0); // nothing was cast
        }
        if (*c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        }
        controller.reset();
    }

    // Saving writes the file into the current folder; loading reads it back
    // through the storage.
    StartController("SaveSurface = true\nUnitSurface = 'Floor'\nWidthCells = 5\nHeightCells = 5\n" + common);
    controller.reset();
    std::ifstream file("UnitSurface.bin", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(bytes.size(), 32u + 36u * 20u);
    storage.files["UnitSurface.bin"] = bytes;
    StartController("LoadSurface = true\nUnitSurface = 'Nothing'\n" + common);
    EXPECT_TRUE(controller->GetUnitSurface().IsActive());
    EXPECT_EQ(controller->GetUnitSurface().GetNet().GetWidthCells(), 5);
}

TEST_F(UnitControllerTest, TeardownRunsDestroyAndDeletesEverything)
{
    LoadScene({ { "A", 0, 0 } });
    StartController(
        FloorScript("function Unit:Idle() while true do coroutine.yield() end end\n"
                    "function UnitManager:Init() self:AddUnit('A', 'AMesh', 'A', 'Idle') end\n"
                    "function UnitManager:Destroy() Destroyed = true end\n"
                    "function lua_Proxy:Init() MainScene = self:GetScene(); MainScene:GetObject('A') end\n"));
    ASSERT_TRUE(controller->IsInitialized());
    scene_test::LogCapture log;
    controller.reset();
    EXPECT_TRUE(log.Contains("Unit manager deleted. \n"));
    EXPECT_TRUE(log.Contains("Lua proxy deleted.\n"));
    EXPECT_TRUE(log.Contains("Unit controller deleted.\n"));
    EXPECT_FALSE(log.Contains("Stack size error")) << log.Text();
    // The scene objects stay.
    EXPECT_NE(scene->FindObject("A", OBJECT_TYPE_PLAIN), nullptr);
}

TEST_F(UnitControllerTest, ReplacedGlobalsDoNotFreeTheManagerOrTheProxy)
{
    LoadScene({ { "A", 0, 0 } });
    StartController(FloorScript("function Unit:Idle() while true do coroutine.yield() end end\n"
                                "function UnitManager:Init() self:AddUnit('A', 'AMesh', 'A', 'Idle') end\n"));
    ASSERT_TRUE(controller->IsInitialized());
    EXPECT_EQ(Run("Manager = nil; Proxy = 5; MainScene = nil; collectgarbage(); collectgarbage()"), "");
    Frame(3); // the proxy logs the Lua error of its missing global once, nothing else
    ASSERT_NE(Unit("A"), nullptr);
    scene_test::LogCapture log;
    controller.reset();
    EXPECT_TRUE(log.Contains("Unit manager deleted. \n"));
    EXPECT_TRUE(log.Contains("Lua proxy deleted.\n"));
}

// The teardown ends the proxy through its own reference, whatever the
// script did to the global "Proxy": the scene's wrappers go as one list, in
// the order they were made. Left to the collector, each wrapper was ended
// alone and searched for in the list (120,000 of them took 2.2 s at the
// program's end); the collector ends them last made first.
TEST_F(UnitControllerTest, TeardownEndsTheSceneWrappersAsOneListWhateverTheProxyGlobalHolds)
{
    const char* replacements[] = { "", "Proxy = nil", "Proxy = 5 MainScene = nil collectgarbage() collectgarbage()" };
    for (const char* replace : replacements) {
        SCOPED_TRACE(replace);
        controller.reset();
        LoadScene({ { "A", 0, 0 }, { "B", 5, 0 }, { "C", 10, 0 } });
        StartController(FloorScript("function UnitManager:Init() end\n"));
        ASSERT_TRUE(controller->IsInitialized());
        ASSERT_EQ(Run(std::string("for _, n in ipairs({ 'A', 'B', 'C', 'AMesh' }) do "
                                  "MainScene:GetObject(n):OutputDebugInfo(true) end ")
                      + replace),
            "");
        Frame();
        scene_test::LogCapture log;
        controller.reset();
        const std::string text = log.Text();
        const size_t a = text.find("\tLuaObject \"A\" deleted."), b = text.find("\tLuaObject \"B\" deleted."),
                     c = text.find("\tLuaObject \"C\" deleted."), mesh = text.find("\tLuaObject \"AMesh\" deleted."),
                     proxy = text.find("Lua proxy deleted.\n");
        ASSERT_NE(mesh, std::string::npos) << text;
        EXPECT_LT(a, b) << text;
        EXPECT_LT(b, c) << text;
        EXPECT_LT(c, mesh) << text;
        EXPECT_LT(mesh, proxy) << text;
        EXPECT_TRUE(log.Contains("Unit controller deleted.\n"));
    }
}

// The teardown finds "Destroy" on the class table and hands it the manager's
// global, whatever the script has done to that global.
TEST_F(UnitControllerTest, TeardownFindsDestroyOnTheClassTable)
{
    LoadScene({ { "A", 0, 0 } });
    struct Case {
        const char* name;
        const char* replace;
        const char* self; // what Destroy is given
    } cases[] = {
        { "global kept", "", "userdata" },
        { "global replaced by a table", "Manager = {}", "table" },
        { "global cleared", "Manager = nil", "nil" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartController("UnitSurface = 'Floor'\nWidthCells = 4\nHeightCells = 4\n"
                        "function Unit:Idle() while true do coroutine.yield() end end\n"
                        "function lua_Proxy:Init() end\nfunction lua_Proxy:Render() end\n"
                        "function UnitManager:Init() self:AddUnit('A', 'AMesh', 'A', 'Idle') end\n"
                        "function UnitManager:Destroy() _ToLog('Destroy ran with ' .. type(self)) end\n");
        ASSERT_TRUE(controller->IsInitialized());
        EXPECT_EQ(Run(c.replace), "");
        scene_test::LogCapture log;
        controller.reset();
        EXPECT_TRUE(log.Contains(std::string("Destroy ran with ") + c.self + "\n")) << log.Text();
        EXPECT_FALSE(log.Contains("LUA: ")) << log.Text();
        EXPECT_TRUE(log.Contains("Unit manager deleted. \n"));
    }
}

// The program reads the script's settings and writes its tuning values as the
// globals hold them, never through a metatable the script gave the globals
// table: its functions would run outside every instruction budget (a
// `while true do end` there hung the start, a tuning change or the program's
// end for good). Each case's trap runs longer than any budget and then logs.
TEST_F(UnitControllerTest, GlobalsMetamethodsRunNoScriptOutsideItsBudget)
{
    const std::string trap = "function Trap(t, k) for i = 1, 3e7 do end _ToLog('trap ran for ' .. tostring(k)) end\n";
    struct Case {
        const char* name;
        std::string scriptTail; // run when the script loads
        const char* afterStart; // run by the test once the units run
        enum { Nothing, TuningChange, Teardown } trigger;
    } cases[] = {
        // LoadSurface and SaveSurface are not set: the surface's set-up
        // looked them up through __index.
        { "the surface's settings", trap + "setmetatable(_G, { __index = Trap })\n", "", Case::Nothing },
        // A tuning change sets the registered global again; __newindex ran
        // when the script had taken it away.
        { "a tuning change", trap,
            "Proxy:RegisterInCtrl('Tuned', 'T', false, 'H') rawset(_G, 'Tuned', nil) "
            "setmetatable(_G, { __newindex = Trap })",
            Case::TuningChange },
        // The teardown looks for the proxy's global.
        { "the teardown", trap, "Proxy = nil setmetatable(_G, { __index = Trap })", Case::Teardown },
    };
    LoadScene({ { "A", 0, 0 } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene_test::LogCapture log;
        StartController(FloorScript("function UnitManager:Init() end\n" + c.scriptTail));
        ASSERT_TRUE(controller->IsInitialized());
        EXPECT_TRUE(controller->GetUnitSurface().IsActive());
        EXPECT_EQ(Run(c.afterStart), "");
        if (c.trigger == Case::TuningChange)
            controller->NotifyValueChanged("LuaVariables.T");
        controller.reset();
        EXPECT_FALSE(log.Contains("trap ran")) << log.Text().substr(0, 2000);
        EXPECT_TRUE(log.Contains("Unit controller deleted.\n"));
    }
}

// The methods read and write the globals raw too: a method that ran a
// metamethod of the globals table nested the interpreter on the C stack
// uncounted. Each case calls a method that reads or writes a global; the
// metamethods only count their calls.
TEST_F(UnitControllerTest, MethodsRunNoMetamethodOfTheGlobals)
{
    struct Case {
        const char* name;
        const char* before; // run before the globals get their metatable
        const char* call;
        const char* check; // true once the call did its work
    } cases[] = {
        { "a position returned as a vector", "Vector = nil", "rawset(_G, 'P', Manager:GetUnit('A'):GetPosition())",
            "rawget(_G, 'P')[3] ~= nil" },
        { "an object's position returned as a vector", "Vector = nil O = MainScene:GetObject('Floor')",
            "rawset(_G, 'P', O:GetPosition())", "rawget(_G, 'P')[3] ~= nil" },
        { "an object's wrapper made", "", "rawset(_G, 'W', MainScene:GetObject('Floor'))", "rawget(_G, 'Floor') == W" },
        { "an object's wrapper found again", "MainScene:GetGeomObject('Floor') Floor = nil",
            "rawset(_G, 'W', MainScene:GetGeomObject('Floor') or false)", "W == false" },
        { "the scene found again", "MainScene = nil", "rawset(_G, 'S', Proxy:GetScene() or false)", "S == false" },
        { "a unit added", "", "Manager:AddUnit('B', 'BMesh', 'B', 'Idle')", "rawget(_G, 'B') == Manager:GetUnit('B')" },
        { "a coroutine added", "", "Manager:GetUnit('A'):AddCoroutine('Idle')",
            "type(rawget(_G, 'A_coroutine2')) == 'thread'" },
    };
    LoadScene({ { "A", 0, 0 }, { "B", 5, 0 } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartController(FloorScript("function Unit:Idle() while true do coroutine.yield() end end\n"
                                    "function UnitManager:Init() self:AddUnit('A', 'AMesh', 'A', 'Idle') end\n"));
        ASSERT_TRUE(controller->IsInitialized());
        EXPECT_EQ(Run(c.before), "");
        EXPECT_EQ(Run("Ran = 0 setmetatable(_G, { __index = function() Ran = Ran + 1 end, "
                      "__newindex = function(t, k, v) Ran = Ran + 1 rawset(t, k, v) end })"),
            "");
        EXPECT_EQ(Run(c.call), "");
        EXPECT_EQ(Run(std::string("setmetatable(_G, nil) Done = ") + c.check), "");
        EXPECT_EQ(GlobalText("Ran"), "0");
        EXPECT_EQ(GlobalText("Done"), "true");
        controller.reset();
    }
}

// A script that makes a method's look-up of a global call the method again,
// hopping into a new coroutine every thousand calls (guarded resumes nest a
// hundred deep), ran within its set-up budget until the C stack overflowed.
TEST_F(UnitControllerTest, AMethodsGlobalsCannotRecurseThroughTheScript)
{
    LoadScene({ { "A", 0, 0 } });
    scene_test::LogCapture log;
    StartController(
        FloorScript("function UnitManager:Init() end\n"
                    "Depth = 0 local u = Unit() Vector = nil\n"
                    "setmetatable(_G, { __index = function() Depth = Depth + 1\n"
                    "  if Depth % 1000 == 0 then return coroutine.wrap(function() return u:GetPosition() end)() end\n"
                    "  return u:GetPosition() end })\n"
                    "u:GetPosition() setmetatable(_G, nil)\n"));
    EXPECT_TRUE(controller->IsInitialized()) << log.Text().substr(0, 2000);
    EXPECT_EQ(GlobalText("Depth"), "0");
}

// A second Init leaves the running units as they are.
TEST_F(UnitControllerTest, ASecondInitKeepsTheUnitsRunning)
{
    LoadScene({ { "A", 0, 0 } });
    StartController(FloorScript("Frames = 0\n"
                                "function Unit:Count() while true do Frames = Frames + 1; coroutine.yield() end end\n"
                                "function UnitManager:Init() self:AddUnit('A', 'AMesh', 'A', 'Count') end\n"));
    ASSERT_TRUE(controller->IsInitialized());
    Frame(2);
    controller->Init(scene.get(), &tuning, "Units.lua", "UnitSurface.bin");
    EXPECT_TRUE(controller->IsInitialized());
    Frame(3);
    EXPECT_EQ(GlobalText("Frames"), "5");
    EXPECT_NE(Unit("A"), nullptr);
}

TEST_F(UnitControllerTest, TeardownWithoutDestroyLeavesTheManagerToTheCollector)
{
    LoadScene({ { "A", 0, 0 } });
    StartController("UnitSurface = 'Floor'\nWidthCells = 4\nHeightCells = 4\n"
                    "function Unit:Idle() while true do coroutine.yield() end end\n"
                    "function lua_Proxy:Init() end\nfunction lua_Proxy:Render() end\n"
                    "function UnitManager:Init() self:AddUnit('A', 'AMesh', 'A', 'Idle') end\n");
    ASSERT_TRUE(controller->IsInitialized());
    scene_test::LogCapture log;
    controller.reset();
    EXPECT_TRUE(log.Contains("LUA: "));
    EXPECT_TRUE(log.Contains("Unit manager deleted. \n")); // by the collector
    EXPECT_TRUE(log.Contains("Unit controller deleted.\n"));
}

} // namespace
