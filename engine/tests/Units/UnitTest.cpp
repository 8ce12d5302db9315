/*
 * Puts units into small in-memory scenes and checks how they stand, turn, walk, avoid each other
 * and are deleted. A test calls AddUnits first, which loads the floor and figures and then starts
 * a controller over a generated Lua script; after that it fetches units by name and sets them up.
 * Movement tests tick the shared timer and call a step method themselves, without
 * controller->Update, so no script runs in between. Tests that need scripts or culling use Frame,
 * which ticks the timer and updates the controller.
 */
#include "UnitsTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/UnitSurface.h>

#include <cfloat>
#include <cmath>

namespace {

using namespace units_test;

constexpr float kPi = 3.14159265f;

// Leaves z out, so the height a unit takes from the surface does not count in how close two units
// come.
float Distance2D(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// A behaviour that yields forever: its coroutine never ends and gives the unit no orders, which
// leaves the moving to the test.
const char* kIdle = "function Unit:Idle() while true do coroutine.yield() end end\n";

class UnitTest : public UnitsSceneTest {
protected:
    // Figures "A", "B", ... at the given places, each added as a unit of the
    // same name with the "Idle" behaviour.
    void AddUnits(const std::vector<Figure>& figures, const std::string& extra = "")
    {
        // The scene has to be loaded before StartController, because the controller's Init is
        // handed scene.get().
        LoadScene(figures);
        std::string init = "function UnitManager:Init()\n";
        // For figure "A" this writes self:AddUnit('A', 'AMesh', 'A', 'Idle'), where AMesh is the
        // child box LoadScene makes. Names go between single quotes unescaped, so they must hold
        // no quote or backslash. List order matters: the pusher test counts on its second figure
        // getting number 2.
        for (const auto& f : figures)
            init += "  self:AddUnit('" + f.name + "', '" + f.name + "Mesh', '" + f.name + "', 'Idle')\n";
        init += "end\n";
        StartController(FloorScript(std::string(kIdle) + extra + init));
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
        ASSERT_TRUE(controller->IsInitialized());
    }
};

TEST_F(UnitTest, AddedUnitTakesTheModelPlacementAndTheMeshSize)
{
    AddUnits({ { "A", 10, 20 } });
    CUnit* unit = Unit("A");
    ASSERT_NE(unit, nullptr);
    EXPECT_FLOAT_EQ(unit->GetPosition().x, 10);
    EXPECT_FLOAT_EQ(unit->GetPosition().y, 20);
    EXPECT_FLOAT_EQ(unit->GetRadius(), 1.0f);
    EXPECT_STREQ(unit->GetStateText(), "Moving");
    EXPECT_EQ(unit->GetUnitNumber(), 1);
    // The height-change speed is the mean cell size: 100 / 20.
    EXPECT_FLOAT_EQ(unit->GetZPosChangeSpeed(), 5.0f);
    // GlobalText gives the type name for values it cannot spell out, so "thread" means that the
    // global holds a Lua coroutine.
    EXPECT_EQ(GlobalText("A_coroutine"), "thread");
}

TEST_F(UnitTest, BoundingBoxScaleGrowsTheBoxAboutItsCentre)
{
    AddUnits({ { "A", 0, 0 } });
    CUnit* unit = Unit("A");
    // Corners 0 and 6 are the ends of a diagonal. They are not world positions: the box stands on
    // the floor, yet its lowest corner has z -1.
    const D3DXVECTOR3 lo = unit->GetBoxCorners()[0], hi = unit->GetBoxCorners()[6];
    EXPECT_EQ(lo, D3DXVECTOR3(-1, -1, -1));
    EXPECT_EQ(hi, D3DXVECTOR3(1, 1, 1));
    unit->SetBoundingBoxScale(2);
    EXPECT_EQ(unit->GetBoxCorners()[0], D3DXVECTOR3(-2, -2, -2));
    EXPECT_EQ(unit->GetBoxCorners()[6], D3DXVECTOR3(2, 2, 2));
    EXPECT_EQ(unit->GetBoxCorners()[3], D3DXVECTOR3(-2, 2, -2));
}

TEST_F(UnitTest, SmoothRotationTurnsAQuarterInOneSecond)
{
    AddUnits({ { "A", 0, 0 } });
    CUnit* unit = Unit("A");
    unit->SetDirection(D3DXVECTOR3(1, 0, 0));
    unit->SetHeadingAngle(FLT_MAX);
    unit->TurnToPointAtOnce(D3DXVECTOR3(10, 0, 0));
    const float start = unit->GetHeadingAngle();
    // Headings count counterclockwise from -y: facing +x is pi/2, +y is pi and -y is 0, as the
    // checks below show.
    EXPECT_NEAR(start, kPi / 2, 1e-5f);
    int frames = 0;
    // TurnToPoint turns by one frame's share and returns true once the unit faces the point. The
    // cap ends the loop should that never happen.
    while (!unit->TurnToPoint(D3DXVECTOR3(0, 10, 0)) && frames < 500) {
        GetGlobalTimer()->Tick();
        ++frames;
    }
    EXPECT_NEAR(frames, 50, 1); // 90 degrees at 90 degrees per second, 0.02 s frames
    EXPECT_NEAR(unit->GetHeadingAngle(), kPi, 1e-5f);

    unit->SetUseSmoothRotation(false);
    // Without smooth rotation the half turn is done within one call, with no tick of the timer.
    EXPECT_TRUE(unit->TurnToPoint(D3DXVECTOR3(0, -10, 0)));
    EXPECT_NEAR(unit->GetHeadingAngle(), 0.0f, 1e-5f);
}

TEST_F(UnitTest, RotationAccelerationRampsAHalfTurn)
{
    AddUnits({ { "A", 0, 0 } });
    CUnit* unit = Unit("A");
    unit->SetUseRotAcceleration(true);
    unit->SetDirection(D3DXVECTOR3(1, 0, 0));
    unit->TurnToPointAtOnce(D3DXVECTOR3(10, 0, 0));
    // In radians per frame: 9 degrees per second gives 0.00314, 90 degrees per second gives
    // 0.0314.
    const float minStep = 0.15707964f * kStep, maxStep = 1.5707964f * kStep;
    // first starts at -1 to mark "no step seen yet", so frames without any turning do not pass for
    // the slow start.
    float previous = unit->GetHeadingAngle(), turned = 0, first = -1, fastest = 0, fastestAt = 0;
    int frames = 0;
    while (!unit->TurnToPoint(D3DXVECTOR3(-10, 0, 0)) && frames < 2000) {
        GetGlobalTimer()->Tick();
        float step = std::fabs(unit->GetHeadingAngle() - previous);
        // The heading can jump across the end of the circle. From 6.27 to 0.01 the difference is
        // 6.26, which becomes 2 * pi - 6.26, about 0.02.
        if (step > kPi)
            step = 2 * kPi - step;
        previous = unit->GetHeadingAngle();
        if (first < 0 && step > 0)
            first = step;
        if (step > fastest) {
            fastest = step;
            fastestAt = turned;
        }
        turned += step;
        ++frames;
    }
    EXPECT_LT(frames, 2000);
    // The call that returns true ends the loop before its step is added, so the sum may miss the
    // last one; 0.05 is wider than a top step of 0.0314.
    EXPECT_NEAR(turned, kPi, 0.05f);
    EXPECT_NEAR(first, minStep, minStep * 0.2f); // starts slow ...
    EXPECT_NEAR(fastest, maxStep, maxStep * 0.05f); // ... reaches the top speed ...
    EXPECT_GE(fastestAt, kPi / 4 - 0.05f); // ... between 45 and 135 degrees
    EXPECT_LE(fastestAt, 3 * kPi / 4 + 0.05f);
}

TEST_F(UnitTest, FollowPathWalksToTheTargetOverTheSurface)
{
    AddUnits({ { "A", -30, -30 } });
    CUnit* unit = Unit("A");
    unit->SetSpeed(20);
    int frames = 0;
    // The step comes before the question, because FollowPathStep is what gives the unit its
    // target.
    do {
        GetGlobalTimer()->Tick();
        unit->FollowPathStep(D3DXVECTOR3(30, 25, 0));
        ++frames;
    } while (!unit->IsOnPosition() && frames < 1000);
    EXPECT_TRUE(unit->IsOnPosition());
    EXPECT_LT(Distance2D(unit->GetPosition(), D3DXVECTOR3(30, 25, 0)), 0.01f);
    EXPECT_NEAR(unit->GetPosition().z, 0.0f, 1e-4f);
    // About 84 units at 20 per second.
    EXPECT_GT(frames, 150);
    // 84 / 20 is 4.2 s, or 210 frames. The wide limits catch a wrong speed or clock without tying
    // the test to the exact path.
    EXPECT_LT(frames, 400);
    // The model follows the unit.
    EXPECT_NEAR(unit->GetModel()->GetLocalMatrix()._41, unit->GetPosition().x, 1e-4f);
}

TEST_F(UnitTest, TargetsOffTheSurfaceAreForgottenAndTheUnitStays)
{
    AddUnits({ { "A", 0, 0 } });
    CUnit* unit = Unit("A");
    const D3DXVECTOR3 start = unit->GetPosition();
    for (int i = 0; i < 10; ++i) {
        GetGlobalTimer()->Tick();
        // The floor reaches from -50 to 50, so there is no surface under this point. An x of
        // FLT_MAX stands for "no target", and it must be back within the same call that gave the
        // point.
        unit->FollowPathStep(D3DXVECTOR3(500, 500, 0));
        EXPECT_EQ(unit->GetTarget().x, FLT_MAX);
        EXPECT_EQ(unit->GetPosition(), start);
    }
    // MoveTo the point it stands on does nothing, not even the speed update.
    unit->SetUseAcceleration(true);
    unit->SetSpeed(3.5f);
    // The z of 99 is far from the unit's height, yet the unit counts as already there: x and y
    // alone decide.
    unit->MoveToStep(D3DXVECTOR3(start.x, start.y, 99));
    EXPECT_EQ(unit->GetSpeed(), 3.5f);
    EXPECT_EQ(unit->GetPosition(), start);
}

TEST_F(UnitTest, AutomaticAccelerationOnAShortPathStaysBelowMaxSpeed)
{
    AddUnits({ { "A", 0, 0 } });
    CUnit* unit = Unit("A");
    unit->SetUseAcceleration(true);
    float fastest = 0, slowest = 1e9f;
    for (int i = 0; i < 300 && (i == 0 || !unit->IsOnPosition()); ++i) {
        GetGlobalTimer()->Tick();
        unit->MoveToStep(D3DXVECTOR3(15, 0, 0)); // 15 < 10 + 10
        if (i == 0)
            continue; // the first call still measures the old, empty path
        fastest = std::max(fastest, unit->GetSpeed());
        slowest = std::min(slowest, unit->GetSpeed());
    }
    EXPECT_TRUE(unit->IsOnPosition());
    // Speeding up and braking take 10 units each; on a path of 15 the unit has to brake before it
    // reaches full speed.
    EXPECT_LT(fastest, unit->GetMaxSpeed());
    EXPECT_GT(fastest, 5.0f);
    EXPECT_GE(slowest, unit->GetMinSpeed() - 1e-4f);
}

TEST_F(UnitTest, AUnitWalkingIntoAnotherResolvesAroundIt)
{
    // B stands right on A's straight way from -10 to 10, so A cannot arrive without going round
    // it.
    AddUnits({ { "A", -10, 0 }, { "B", 0, 0 } });
    CUnit* a = Unit("A");
    CUnit* b = Unit("B");
    bool resolved = false;
    float closest = 1e9f;
    for (int i = 0; i < 600 && (i == 0 || !a->IsOnPosition()); ++i) {
        GetGlobalTimer()->Tick();
        a->MoveToStep(D3DXVECTOR3(10, 0, 0));
        resolved = resolved || a->GetState() == UnitResolve;
        closest = std::min(closest, Distance2D(a->GetPosition(), b->GetPosition()));
    }
    EXPECT_TRUE(resolved);
    // The walker never stands inside the other unit.
    EXPECT_GE(closest, a->GetRadius() + b->GetRadius() - 0.05f);
    EXPECT_EQ(b->GetPosition(), D3DXVECTOR3(0, 0, 0));
}

TEST_F(UnitTest, APusherMovesALowerNumberedUnitBesideItsWay)
{
    // B's way passes 0.5 beside A's centre, less than the 2 their radii add up to, so A blocks it.
    AddUnits({ { "A", 0, 0 }, { "B", -10, 0.5f } });
    CUnit* a = Unit("A");
    CUnit* b = Unit("B"); // number 2: higher priority
    b->SetPushLowerPriorityFromPath(true);
    bool pushed = false;
    for (int i = 0; i < 200 && !pushed; ++i) {
        GetGlobalTimer()->Tick();
        b->MoveToStep(D3DXVECTOR3(10, 0.5f, 0));
        // A is not stepped in this loop, so a change of its place comes from B's push. The loop
        // stops there, while B still stands where it pushed from.
        pushed = a->GetPosition().x != 0 || a->GetPosition().y != 0;
    }
    ASSERT_TRUE(pushed);
    // The pushed unit ends 1 percent beyond touching: 1.01 * (1 + 1) = 2.02 between the centres.
    EXPECT_NEAR(Distance2D(a->GetPosition(), b->GetPosition()), 1.01f * 2, 1e-3f);
    EXPECT_EQ(a->GetTarget().x, FLT_MAX);
    // It waits half a second before moving again.
    const D3DXVECTOR3 parked = a->GetPosition();
    // 20 frames are 0.4 s, still inside the wait of 25 frames. B is no longer stepped, so it
    // cannot push A again.
    for (int i = 0; i < 20; ++i) {
        GetGlobalTimer()->Tick();
        a->MoveToStep(D3DXVECTOR3(0, -20, 0));
        EXPECT_EQ(a->GetPosition(), parked) << i;
    }
    // Ten more frames make 0.6 s, which is past the wait.
    for (int i = 0; i < 10; ++i) {
        GetGlobalTimer()->Tick();
        a->MoveToStep(D3DXVECTOR3(0, -20, 0));
    }
    EXPECT_NE(a->GetPosition(), parked);
}

TEST_F(UnitTest, HeadOnUnitsAvoidEachOtherToTheSameSide)
{
    AddUnits({ { "A", -8, 0 }, { "B", 8, 0 } });
    CUnit* a = Unit("A");
    CUnit* b = Unit("B");
    a->SetAllowAvoidingCollisions(true);
    b->SetAllowAvoidingCollisions(true);
    a->SetDirection(D3DXVECTOR3(1, 0, 0));
    b->SetDirection(D3DXVECTOR3(-1, 0, 0));
    bool avoided = false;
    int avoidFrames = 0;
    float closest = 1e9f;
    // Runs the full 8 s with no early end, so closest and avoidFrames cover the whole meeting.
    for (int i = 0; i < 400; ++i) {
        GetGlobalTimer()->Tick();
        a->FollowPathStep(D3DXVECTOR3(20, 0, 0));
        b->FollowPathStep(D3DXVECTOR3(-20, 0, 0));
        if (a->GetState() == UnitAvoid) {
            avoided = true;
            ++avoidFrames;
        }
        closest = std::min(closest, Distance2D(a->GetPosition(), b->GetPosition()));
    }
    EXPECT_TRUE(avoided);
    EXPECT_LE(avoidFrames, 151); // Avoid ends after 3 s at the latest
    // The units face opposite ways, so equal side values take them to different sides of the line
    // they share.
    EXPECT_EQ(a->GetAvoidSideValue(), b->GetAvoidSideValue());
    EXPECT_GE(closest, 2.0f - 0.05f);
}

TEST_F(UnitTest, PlacementChecksOccupancyAndTheSurface)
{
    AddUnits({ { "A", 0, 0 }, { "B", 10, 0 } });
    CUnit* a = Unit("A");
    const D3DXVECTOR3 start = a->GetPosition();
    scene_test::LogCapture log;
    // B is at 10, so the centres would be 0.5 apart where the two radii need 2.
    EXPECT_FALSE(a->SetPositionChecked(D3DXVECTOR3(10.5f, 0, 0)));
    EXPECT_TRUE(
        log.Contains("Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n"));
    EXPECT_TRUE(log.Contains("\tUnit name: \"A\"\n"));
    EXPECT_FALSE(a->SetPositionChecked(D3DXVECTOR3(300, 0, 0)));
    EXPECT_TRUE(log.Contains("Position must be on surface\n"));
    EXPECT_EQ(a->GetPosition(), start);
    EXPECT_TRUE(a->SetPositionChecked(D3DXVECTOR3(5, 5, 7)));
    EXPECT_NEAR(a->GetPosition().z, 0.0f, 1e-4f); // the surface height

    // Radius 0 around an occupied centre: ten tries, all refused.
    EXPECT_FALSE(a->SetRandomPosition(D3DXVECTOR3(10, 0, 0), 0));
    EXPECT_TRUE(a->SetRandomPosition(D3DXVECTOR3(-20, -20, 0), 3));
    // The distance has to be 3, not at most 3: the random place is picked on the circle, not
    // inside it.
    EXPECT_NEAR(Distance2D(a->GetPosition(), D3DXVECTOR3(-20, -20, 0)), 3.0f, 1e-3f);
}

TEST_F(UnitTest, FieldOfViewIsHalfTheAngleEachSide)
{
    AddUnits({ { "A", 0, 0 }, { "B", 10, 0 }, { "C", 0, 10 } });
    CUnit* a = Unit("A");
    CUnit* b = Unit("B");
    a->SetDirection(D3DXVECTOR3(1, 0, 0));
    struct Case {
        float degrees;
        bool inside;
    } cases[] = { { 0, true }, { 44, true }, { -44, true }, { 46, false }, { 180, false } };
    // 44 degrees inside and 46 outside put the edge at 45, half of a 90 degree field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        const float r = c.degrees * kPi / 180;
        b->SetPositionDirect(D3DXVECTOR3(10 * std::cos(r), 10 * std::sin(r), 0));
        EXPECT_EQ(a->IsInFOV(b), c.inside);
    }
    EXPECT_FALSE(a->IsInFOV(a));
    EXPECT_FALSE(a->IsInFOV(nullptr));
    // Nearest: C at 10 (B moved to 10 too, behind): the first of equals wins.
    EXPECT_EQ(a->GetNearestUnit(), b);
}

TEST_F(UnitTest, FrustumCullingHidesUnitsOutsideTheView)
{
    AddUnits({ { "A", 0, 0 } });
    CUnit* unit = Unit("A");
    unit->SetUsageFrustumCulling(true);
    Frame();
    EXPECT_TRUE(unit->IsInFrustum());
    EXPECT_TRUE(unit->GetMesh()->IsVisible());
    unit->ForceSetPosition(D3DXVECTOR3(0, -400, 0)); // behind the camera
    Frame();
    EXPECT_FALSE(unit->IsInFrustum());
    EXPECT_FALSE(unit->GetMesh()->IsVisible());
    // No Frame follows: switching culling off must show the mesh at once, though the unit still
    // stands behind the camera.
    unit->SetUsageFrustumCulling(false);
    EXPECT_TRUE(unit->GetMesh()->IsVisible());
}

TEST_F(UnitTest, HeightFollowsTheSurfaceAtTheChangeSpeed)
{
    AddUnits({ { "A", 1, 1 } });
    // A surface of 4 x 4 cells of size 2 whose columns from 2 on are 10 higher.
    CUnitSurface& surface = controller->GetUnitSurface();
    // Replaces the surface made from the floor. Five nodes over 8 units put the columns at x = 0,
    // 2, 4, 6 and 8, so the ground rises from 0 to 10 between x = 2 and x = 4.
    RegularNet& net = surface.GetNet();
    net.Init(0, 0, 8, 8, 5, 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            net.AddNode(r, c, c >= 2 ? 10.0f : 0.0f);
    surface.Finish();
    CUnit* unit = Unit("A");
    unit->SetZPosChangeSpeed(2.0f); // the mean cell size
    unit->SetSpeed(1.0f);
    unit->ForceSetPosition(D3DXVECTOR3(1, 1, 0));
    float previous = unit->GetPosition().z;
    // At speed 1 the slope is crossed in 2 s, but climbing 10 at 2 per second takes 5 s, so the
    // height has to lag behind the surface. 400 frames are 8 s, longer than the walk of 6 s.
    for (int i = 0; i < 400; ++i) {
        GetGlobalTimer()->Tick();
        unit->MoveToStep(D3DXVECTOR3(7, 1, 0));
        EXPECT_LE(unit->GetPosition().z - previous, 2.0f * kStep + 1e-4f) << i;
        previous = unit->GetPosition().z;
    }
    EXPECT_NEAR(unit->GetPosition().z, 10.0f, 1e-3f);
}

TEST_F(UnitTest, DeletingAUnitDetachesItsGlobalAndLogsWithDebugOutput)
{
    AddUnits({ { "A", 0, 0 }, { "B", 10, 0 } });
    CUnit* unit = Unit("A");
    unit->SetOutputDebugInfo(true);
    scene_test::LogCapture log;
    controller->GetUnitManager()->DeleteUnitByName("A");
    EXPECT_TRUE(log.Contains("\tUnit \"A\" deleted.\n"));
    EXPECT_EQ(Unit("A"), nullptr);
    // Run returns "" on success, so a text here means that the call through the global A raised an
    // error.
    EXPECT_NE(Run("A:GetName()"), "");
    controller->GetUnitManager()->DeleteUnitByName("A");
    EXPECT_TRUE(log.Contains("Error while deleting unit. No unit with name. \"A\"\n"));
    Frame(3); // B still runs
    EXPECT_EQ(Run("assert(B:GetName() == 'B')"), "");
}

TEST_F(UnitTest, AUnitWhoseGlobalIsReplacedStaysAlive)
{
    AddUnits({ { "A", 0, 0 } });
    // Two collections, since Lua finalizes an unreachable userdata in one cycle and frees it in a
    // later one.
    EXPECT_EQ(Run("A = nil; collectgarbage(); collectgarbage()"), "");
    ASSERT_NE(Unit("A"), nullptr);
    Frame(5);
    EXPECT_EQ(Unit("A")->GetName(), "A");
    EXPECT_EQ(Run("u = Manager:GetUnit('A'); assert(u:GetName() == 'A')"), "");
}

} // namespace
