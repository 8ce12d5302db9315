// The instructions that all the units' scripts run in one frame: behaviours,
// Render and tuning handlers share one budget a frame; once it is spent the
// rest wait for the next frame, where they go first, and none is stopped for
// what the others ran.
#include "UnitsTestSupport.h"

#include <Engine/LuaProxy.h>

#include <algorithm>
#include <map>

namespace {

using namespace units_test;

// Each busy call runs a loop of this many instructions: within its own
// budget, so that a frame of many such calls passes the frame's budget.
// (Three quarters of the budget are left for what a busy machine adds by
// time: on a machine whose every core is taken, a quarter was seen spent,
// and with four jobs a core more than half.)
constexpr int kBusyInstructions = UnitsResumeInstructionLimit / 4;
// The most busy calls that one frame's budget lets run: the call that spends
// it runs to its end.
constexpr int kBusyCallsAFrame = int(UnitsFrameInstructionLimit / kBusyInstructions) + 1;

const std::string kBusy = "for i = 1, " + std::to_string(kBusyInstructions) + " do end ";

class FrameBudgetTest : public UnitsSceneTest {
protected:
    // `units` units whose behaviour counts its resumes in Resumes[<unit
    // name>] and in Total, running a busy loop each time.
    void StartBusyUnits(int units, const std::string& body = "")
    {
        LoadScene({ { "A", 0, 0 } });
        StartController(
            FloorScript(R"(
Resumes = {}
Total = 0
Renders = 0
function Unit:Busy()
  local name = self:GetName()
  while true do
    Resumes[name] = (Resumes[name] or 0) + 1
    Total = Total + 1
    )" + kBusy + R"(
    coroutine.yield()
  end
end
function UnitManager:Init()
  for i = 1, )" + std::to_string(units)
                + R"( do self:AddUnit('A', 'AMesh', 'U' .. i, 'Busy') end
end
)" + body));
        ASSERT_TRUE(controller->IsInitialized());
        ASSERT_EQ(controller->GetUnitManager()->GetUnits().size(), size_t(units));
    }

    int Global(const char* name) { return std::stoi(GlobalText(name)); }

    // `handlers` tuning handlers (the script's `Handler`), turned busy and
    // left waiting by one change of a value they watch.
    void RegisterBusyHandlers(int handlers)
    {
        for (int i = 1; i <= handlers; ++i)
            ASSERT_EQ(Run("Proxy:RegisterInCtrl('V" + std::to_string(i) + "', 'Busy" + std::to_string(i)
                          + "', true, 'Handler')"),
                "");
        Frame();
        EXPECT_EQ(Run("Busy = true Handled = 0"), "");
        controller->NotifyValueChanged("LuaVariables.Busy1");
    }

    // Each unit's resumes so far.
    std::vector<int> ResumesOfEachUnit(int units)
    {
        std::vector<int> counts;
        for (int i = 1; i <= units; ++i) {
            EXPECT_EQ(Run("N = Resumes['U" + std::to_string(i) + "'] or 0"), "");
            counts.push_back(Global("N"));
        }
        return counts;
    }
};

// 60 units that each run a million instructions a resume would make one
// frame run 60 million: the frame stops at its budget, the units it left
// out go first in the next one, and every unit takes its turn in order.
TEST_F(FrameBudgetTest, BusyUnitsShareOneBudgetAFrameAndTakeTurns)
{
    constexpr int kUnits = 60;
    scene_test::LogCapture log;
    StartBusyUnits(kUnits);
    Frame();
    const int first = Global("Total");
    EXPECT_GE(first, 1);
    EXPECT_LE(first, kBusyCallsAFrame);
    // Frames enough for every unit to run twice.
    const int frames = 2 * (kUnits / std::max(first, 1) + 1);
    Frame(frames - 1);
    const std::vector<int> counts = ResumesOfEachUnit(kUnits);
    const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_GE(*fewest, 2);
    EXPECT_LE(*most - *fewest, 1) << "units take their turns in order";
    EXPECT_LE(Global("Total"), frames * kBusyCallsAFrame);
    // Nobody was stopped for what the others ran.
    EXPECT_FALSE(log.Contains("instruction limit reached")) << log.Text().substr(0, 2000);
    EXPECT_FALSE(log.Contains("Error while updating units")) << log.Text().substr(0, 2000);
}

// One unit with many busy coroutines: the frame's budget cuts between its
// coroutines too, and the next frame goes on with the ones left out, to the
// end of the unit's list; then the other units take their turn. A unit's
// pass that went round again to the coroutines it had resumed already never
// ended while they needed more than a frame's budget together, so that the
// other units never ran again.
TEST_F(FrameBudgetTest, ManyCoroutinesOfOneUnitTakeTurnsToo)
{
    scene_test::LogCapture log;
    StartBusyUnits(2,
        R"(
Extra = {}
function Unit:Extra() local k = #Extra + 1 Extra[k] = 0 while true do Extra[k] = Extra[k] + 1 )"
            + kBusy + R"( coroutine.yield() end end
)");
    EXPECT_EQ(Run("for i = 1, 60 do U1:AddCoroutine('Extra') end Total = 0"), "");
    Frame();
    EXPECT_EQ(Run("Sum = Total for k = 1, #Extra do Sum = Sum + Extra[k] end"), "");
    EXPECT_GE(Global("Sum"), 1);
    EXPECT_LE(Global("Sum"), kBusyCallsAFrame);
    // Frames enough for the unit's 61 coroutines to run once each, and more.
    Frame(2 * (62 / kBusyCallsAFrame + 1));
    const std::string spread = "Fewest, Most = math.huge, 0 for k = 1, #Extra do Fewest = math.min(Fewest, Extra[k]) "
                               "Most = math.max(Most, Extra[k]) end Count = #Extra";
    EXPECT_EQ(Run(spread), "");
    EXPECT_EQ(Global("Count"), 60);
    EXPECT_GE(Global("Fewest"), 1);
    EXPECT_LE(Global("Most") - Global("Fewest"), 1);
    // The other unit runs once each time the first one's pass ends.
    for (int frame = 0; frame < 100 && Global("Fewest") < 4; ++frame) {
        Frame();
        EXPECT_EQ(Run(spread), "");
    }
    EXPECT_GE(Global("Fewest"), 4);
    EXPECT_GE(ResumesOfEachUnit(2)[1], 3);
    EXPECT_FALSE(log.Contains("instruction limit reached")) << log.Text().substr(0, 2000);
}

// Many coroutines of one unit that each start the next as they end, busy
// together past a frame's budget: a cut pass ends where the list ended when
// the pass began, and the other units take their turn. A cut pass that went
// on to the coroutines added since it began never ended, so that the other
// unit ran in none of 100 frames.
TEST_F(FrameBudgetTest, CoroutinesThatRenewThemselvesTakeTurnsToo)
{
    StartBusyUnits(
        2, "Renewed = 0\nfunction Unit:Renew() Renewed = Renewed + 1 " + kBusy + " self:AddCoroutine('Renew') end\n");
    constexpr int kRenewing = 4 * kBusyCallsAFrame;
    EXPECT_EQ(Run("for i = 1, " + std::to_string(kRenewing) + " do U1:AddCoroutine('Renew') end"), "");
    Frame(3);
    const int before = ResumesOfEachUnit(2)[1];
    EXPECT_EQ(Run("Renewed = 0"), "");
    Frame(40);
    // The other unit runs once each time the first one's pass ends.
    const int renewed = Global("Renewed");
    EXPECT_GE(renewed, 2 * kRenewing);
    EXPECT_GE(ResumesOfEachUnit(2)[1] - before, renewed / (kRenewing + 1) - 1) << renewed << " renewed";
}

// A call charged past its own budget (a method's text, work or time found
// only as it ends) counts in full against the frame: each such resume was
// taken as its budget alone, so a frame ran twice as many of them.
TEST_F(FrameBudgetTest, AResumePastItsBudgetCountsInFullAgainstTheFrame)
{
    LoadScene({ { "A", 0, 0 } });
    StartController(FloorScript(R"(
Total = 0
Big = string.rep('x', 2^26)
function Unit:Heavy() while true do Total = Total + 1 table.concat(Big) coroutine.yield() end end
function UnitManager:Init() for i = 1, 20 do self:AddUnit('A', 'AMesh', 'U' .. i, 'Heavy') end end
)"));
    ASSERT_TRUE(controller->IsInitialized());
    // Each resume is charged a line of 64 MiB: twice its own budget.
    const long long charged = (1LL << 26) / kLuaTextBytesPerInstruction;
    ASSERT_GT(charged, 2LL * UnitsResumeInstructionLimit);
    Frame();
    EXPECT_GE(Global("Total"), 1);
    EXPECT_LE(Global("Total"), int(UnitsFrameInstructionLimit / charged) + 1);
}

// A unit's model is walked every frame, its mesh too when frustum culling
// is on, an animation set starts its animations over their objects, and the
// unit's speed is given to the objects of a speed-dependent animation; any
// object may be a unit's, and any number of units may share it: the walks
// count against the frame's budget, so that a thousand units over a subtree
// of 10,000 objects no longer walk it a thousand times a frame (a model of
// 60,000 took 17 s a frame, a mesh of as many with frustum culling 2 s more,
// an animation set over it 2.3 s more, a speed-dependent animation playing
// over it 5.3 s); the units the budget left out go first in the next frame.
TEST_F(FrameBudgetTest, ModelAndMeshWalksShareTheFrameBudget)
{
    constexpr int kFigures = 5000, kUnits = 1000;
    constexpr long long kSubtree = 2LL * kFigures + 2; // the figures under the box or its model
    struct Case {
        const char* name;
        const char* top; // the object the figures are linked under
        const char* units; // how the units are made
        long long walk; // what one unit's walks cost
    } cases[] = {
        { "a model", "A", "Manager:AddUnit('A', 'AMesh', 'U' .. i, 'Counted')", kSubtree * 3 },
        { "a mesh with frustum culling", "AMesh",
            "Manager:AddUnit('B', 'AMesh', 'U' .. i, 'Counted') _G['U' .. i]:SetUsageFrustumCulling(true)",
            kSubtree - 1 + 2 * 3 },
        // An entry of no length: the set starts the next each frame. The
        // model is not walked, its box hidden.
        { "an animation set over a model", "A",
            "MainScene:GetGeomObject('AMesh'):SetVisible(false) Manager:AddUnit('A', 'AMesh', 'U' .. i, 'Counted') "
            "local u = _G['U' .. i] u:AddMatrixAnimation('z', 0, 0) u:AddAnimationToSet('z') u:AddAnimationToSet('z') "
            "u:SetUseAnimationSet(true) u:SetAnimationSetLoop(true)",
            2 * kSubtree },
        // Its speed given each frame to the animation playing over the
        // model, the model hidden: the entry, and the walk of the subtree.
        { "a speed-dependent animation playing over a model", "A",
            "MainScene:GetGeomObject('AMesh'):SetVisible(false) Manager:AddUnit('A', 'AMesh', 'U' .. i, 'Counted') "
            "local u = _G['U' .. i] u:AddMatrixAnimation('m', 0, 2000) u:AddSpeedDependentAnimation('m', 1) "
            "u:StartUnblockedAnimation('m', -1, false, false)",
            kSubtree + 1 },
    };
    // The model's key frames let its animation play.
    std::vector<Figure> figures = { { "A", 0, 0, true }, { "B", 5, 0 } };
    for (int i = 0; i < kFigures; ++i)
        figures.push_back({ "F" + std::to_string(i), float(i % 50) - 25.0f, float(i / 50) - 25.0f });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        LoadScene(figures);
        StartController(FloorScript(R"(
Resumes = {}
Total = 0
function Unit:Counted()
  local name = self:GetName()
  while true do Resumes[name] = (Resumes[name] or 0) + 1 Total = Total + 1 coroutine.yield() end
end
function UnitManager:Init() end
)"));
        ASSERT_TRUE(controller->IsInitialized());
        ASSERT_EQ(Run(std::string("local top = MainScene:GetObject('") + c.top + "') for i = 0, "
                      + std::to_string(kFigures - 1) + " do top:Link(MainScene:GetObject('F' .. i)) end for i = 1, "
                      + std::to_string(kUnits) + " do " + c.units + " end"),
            "");
        ASSERT_EQ(controller->GetUnitManager()->GetUnits().size(), size_t(kUnits));
        // The frame's budget buys this many units' walks (and its last).
        const int walks = int(UnitsFrameInstructionLimit / c.walk) + 1;
        ASSERT_LT(walks, kUnits);
        Frame();
        const int first = Global("Total");
        EXPECT_GE(first, 1);
        EXPECT_LE(first, walks);
        // The first unit left out goes first in the next frame.
        Frame();
        EXPECT_EQ(Run("N = Resumes['U" + std::to_string(first + 1) + "'] or 0"), "");
        EXPECT_EQ(Global("N"), 1);
    }
}

// Render waits when the units spent the frame, and goes first in the next.
TEST_F(FrameBudgetTest, RenderWaitsForTheNextFrameAndGoesFirstThere)
{
    StartBusyUnits(60, "function lua_Proxy:Render() Renders = Renders + 1 end\n");
    Frame(6);
    EXPECT_GE(Global("Renders"), 3);
    EXPECT_LE(Global("Total"), 6 * kBusyCallsAFrame);
}

// A tuning change runs every registered handler: many busy handlers run
// within the frame's budget, and those left out run first in the next frame
// with the value as it is then.
TEST_F(FrameBudgetTest, TuningHandlersShareTheFrameBudget)
{
    constexpr int kHandlers = 60;
    StartBusyUnits(1, "Handled = 0\nLast = {}\nfunction Handler(v) Handled = Handled + 1 " + kBusy + " end\n");
    // Registering runs each handler once, on its own.
    for (int i = 1; i <= kHandlers; ++i)
        ASSERT_EQ(
            Run("Proxy:RegisterInCtrl('V" + std::to_string(i) + "', 'Busy" + std::to_string(i) + "', true, 'Handler')"),
            "");
    EXPECT_EQ(Global("Handled"), kHandlers);
    EXPECT_EQ(Run("Handled = 0"), "");
    Frame();
    controller->NotifyValueChanged("LuaVariables.Busy1");
    EXPECT_LE(Global("Handled"), kBusyCallsAFrame);
    Frame(kHandlers / 2);
    EXPECT_EQ(Global("Handled"), kHandlers) << "each waiting handler runs once";
}

// Handlers left waiting by a tuning change take turns with the units and
// Render: handlers that always went first took every frame's budget while
// they waited, so that neither the units nor Render ran until the last one
// had (1024 busy handlers: 169 frames).
TEST_F(FrameBudgetTest, WaitingTuningHandlersTakeTurnsWithUnitsAndRender)
{
    constexpr int kHandlers = 12 * kBusyCallsAFrame;
    StartBusyUnits(1,
        "function lua_Proxy:Render() Renders = Renders + 1 end\n"
        "Handled = 0\nfunction Handler(v) Handled = Handled + 1 if Busy then "
            + kBusy + " end end\n");
    ASSERT_NO_FATAL_FAILURE(RegisterBusyHandlers(kHandlers));
    // The frames that end with handlers still waiting, and what else ran in them.
    int waited = 0, resumes = 0, renders = 0;
    for (int frame = 0; frame < 4 * kHandlers && Global("Handled") < kHandlers; ++frame) {
        EXPECT_EQ(Run("Total, Renders = 0, 0"), "");
        Frame();
        if (Global("Handled") == kHandlers)
            break;
        ++waited;
        resumes += Global("Total");
        renders += Global("Renders");
    }
    EXPECT_EQ(Global("Handled"), kHandlers);
    ASSERT_GE(waited, 6);
    EXPECT_GE(resumes, waited / 2 - 1) << "in " << waited << " frames";
    EXPECT_GE(renders, waited / 2 - 1) << "in " << waited << " frames";
}

// A Render and tuning handlers that each spend a whole frame's budget (a
// join charged past its own budget) leave the units their turn: with
// Render going first after a frame that left it out, and the handlers
// first in the others, the units ran in none of the frames until the last
// handler had (1024 handlers: 2,047 frames).
TEST_F(FrameBudgetTest, UnitsTakeTheirTurnBesideARenderAndHandlersThatEachSpendAFrame)
{
    constexpr int kHandlers = 12;
    // A join of 128 MiB is charged 8 million instructions before it runs.
    // The unit does little: with the 64 MiB pieces held its instructions are
    // taken at their time.
    LoadScene({ { "A", 0, 0 } });
    StartController(FloorScript(R"(
Half = string.rep('x', 2^26) Whole = { Half, Half }
Total, Renders, Handled = 0, 0, 0
function Unit:Counted() while true do Total = Total + 1 coroutine.yield() end end
function UnitManager:Init() self:AddUnit('A', 'AMesh', 'U1', 'Counted') end
function lua_Proxy:Render() Renders = Renders + 1 if Busy then table.concat(Whole) end end
function Handler(v) Handled = Handled + 1 if Busy then table.concat(Whole) end end
)"));
    ASSERT_TRUE(controller->IsInitialized());
    ASSERT_GE((2LL << 26) / kLuaTextBytesPerInstruction, UnitsFrameInstructionLimit);
    ASSERT_NO_FATAL_FAILURE(RegisterBusyHandlers(kHandlers));
    int waited = 0, resumes = 0, renders = 0;
    for (int frame = 0; frame < 4 * kHandlers && Global("Handled") < kHandlers; ++frame) {
        EXPECT_EQ(Run("Total, Renders = 0, 0"), "");
        Frame();
        ++waited;
        resumes += Global("Total");
        renders += Global("Renders");
    }
    EXPECT_EQ(Global("Handled"), kHandlers);
    EXPECT_GE(resumes, waited / 3) << "in " << waited << " frames";
    EXPECT_GE(renders, waited / 3) << "in " << waited << " frames";
}

} // namespace
