// The main airplane's flight model: routes around landmarks, keeping
// formation, flight-level swaps and climbs, pitch and engine RPM.
#include "FlightTestSupport.h"

#include <algorithm>
#include <vector>

namespace {

using namespace flight_test;

class FlightMainAirplaneTest : public FlightTest {
protected:
    void SetUp() override
    {
        FlightTest::SetUp();
        // Held by pointer so that a test can replace the manager, and so that TearDown can destroy
        // it at a chosen moment.
        manager = std::make_unique<AirplaneManager>();
        // A level's altitude is 750 + 30 x level, so level 2 lies at 810.
        manager->SetBaseAltitude(750.0f);
        manager->SetLevelSpacing(30.0f);
    }
    void TearDown() override
    {
        // The airplanes refer to scene objects made through the base fixture, so they go before it
        // is torn down.
        manager.reset();
        FlightTest::TearDown();
    }

    MainAirplane* AddPlane(const std::string& name)
    {
        // The counter keeps the dummy names apart when a test adds airplanes of the same name
        // repeatedly: "Dummy_Main1" in one round, "Dummy_Main3" in the next.
        MainAirplane* p
            = manager->AddMainAirplane(name, AddDummy("Dummy_" + name + std::to_string(++bodies), { 0, 0, 0 }));
        p->SetMinSpeed(90.0f);
        p->SetMaxSpeed(150.0f);
        p->SetCruisingSpeed(120.0f);
        // Replaces the initial speed of 80, so tests start at cruising speed.
        p->SetSpeed(120.0f);
        p->SetAcceleration(10.0f);
        p->SetMaxDistanceToAirplane(120.0f);
        p->SetTurnRadius(800.0f);
        p->SetAltitudeSpeed(10.0f);
        // The setter also loads the cooldown, so 0 allows a level change at once. Tests about the
        // waiting time set their own interval.
        p->SetChangeAltitudeInterval(0.0f);
        p->SetRollOffset(70.0f);
        return p;
    }

    // The route's point at a distance.
    static D3DXVECTOR3 At(CPath& route, float d)
    {
        D3DXVECTOR3 p(0, 0, 0);
        route.GetPosition(d, p);
        return p;
    }

    // How far the route turns around a point, counting clockwise (seen from
    // above) as positive, over the stretch within `radius` of it.
    static float SweepAround(CPath& route, const D3DXVECTOR3& centre, float radius)
    {
        const float length = route.GetLength();
        float swept = 0.0f;
        bool have = false;
        float previous = 0.0f;
        // The route is sampled at 2001 points, close enough together that the angle changes little
        // from one to the next.
        for (int k = 0; k <= 2000; ++k) {
            const D3DXVECTOR3 p = At(route, length * float(k) / 2000.0f);
            // Leaving the radius forgets the previous angle. Otherwise the jump between the point
            // of leaving and a later point of entry would be counted as a turn.
            if (HorizontalDistance(p, centre) > radius) {
                have = false;
                continue;
            }
            const float angle = std::atan2(p.y - centre.y, p.x - centre.x);
            if (have) {
                // atan2 grows counterclockwise, so subtracting the new angle from the old makes
                // clockwise positive. The loops below repair the jump at 180 degrees: from -179 to
                // 179 gives -358, which becomes 2.
                float delta = previous - angle;
                while (delta > kPi)
                    delta -= 2 * kPi;
                while (delta < -kPi)
                    delta += 2 * kPi;
                swept += delta;
            }
            previous = angle;
            have = true;
        }
        return swept;
    }

    std::unique_ptr<AirplaneManager> manager;
    int bodies = 0;
};

// Both cases circle a landmark at the origin and differ in how sharply the route bends there,
// which shows in the angle swept around it.
struct RouteCase {
    const char* name;
    D3DXVECTOR3 start;
    D3DXVECTOR3 next; // the landmark after A, which is at the origin
    float minSweepDegrees, maxSweepDegrees;
};

class FlightRoute : public FlightMainAirplaneTest, public ::testing::WithParamInterface<RouteCase> { };

TEST_P(FlightRoute, CirclesTheLandmarkAndLeavesForTheMidpoint)
{
    const RouteCase& c = GetParam();
    MainAirplane* plane = AddPlane("Main");
    // Clears the random offset drawn at construction, so that the route circles the landmark
    // itself and the key points can be compared exactly.
    MainAirplaneAccess::TargetOffset(*plane) = D3DXVECTOR3(0, 0, 0);
    const D3DXVECTOR3 a(0, 0, 0);
    const D3DXVECTOR3 m = (a + c.next) * 0.5f;
    // BuildRoute reads this argument as the next landmark and writes the new offset back into it,
    // so it has to be a copy that can be changed.
    D3DXVECTOR3 b = c.next;
    plane->BuildRoute(c.start, a, m, b);

    // B comes back as the offset drawn for the new target.
    EXPECT_LE(std::fabs(b.x), 200.0f);
    EXPECT_LE(std::fabs(b.y), 200.0f);
    EXPECT_EQ(b.z, 0.0f);
    // Routes are laid at a fixed height of 300 whatever the landmarks' own height is, and the
    // offset is added to the landmark to get the target.
    const D3DXVECTOR3 target(c.next.x + b.x, c.next.y + b.y, 300.0f);
    const std::vector<D3DXVECTOR3> keys = { { c.start.x, c.start.y, 300 }, { 0, 0, 300 }, { m.x, m.y, 300 }, target };
    EXPECT_EQ(plane->GetKeyPoints(), keys);

    CPath& route = plane->GetRoute();
    const float length = route.GetLength();
    ASSERT_GT(length, 0.0f);
    EXPECT_LT(HorizontalDistance(At(route, 0.0f), c.start), 1.0f);
    const D3DXVECTOR3 end = At(route, length);
    EXPECT_LT(HorizontalDistance(end, m), 1.0f) << "ends at the midpoint";
    // The heading over the last stretch (the curve may hook by a unit at
    // its very end).
    D3DXVECTOR3 heading = end - At(route, length - 50.0f), toTarget = target - end;
    // Height is dropped to compare ground directions. A dot product above 0.99 means that the two
    // differ by less than about 8 degrees.
    heading.z = toTarget.z = 0;
    D3DXVec3Normalize(&heading, &heading);
    D3DXVec3Normalize(&toTarget, &toTarget);
    EXPECT_GT(D3DXVec3Dot(&heading, &toTarget), 0.99f) << "heading for the new target";

    float nearest = 1e9f;
    for (int k = 0; k <= 400; ++k) {
        const D3DXVECTOR3 p = At(route, length * float(k) / 400.0f);
        EXPECT_NEAR(p.z, 300.0f, 1e-2f);
        nearest = std::min(nearest, HorizontalDistance(p, a));
    }
    // The circle's points lie at two thirds of the turn radius around the
    // landmark; the smooth curve through them cuts a little inside.
    EXPECT_LE(nearest, 800.0f / 1.5f + 1.0f);
    // The circle has a radius of 800 / 1.5 = 533.3 units, so the nearest sampled point must lie
    // between 400 and 534.3.
    EXPECT_GE(nearest, 800.0f / 1.5f * 0.75f);
    // A radius of 700 takes in the circle at 533 but leaves out the long approach and the
    // departure, whose bearings would add to the sweep.
    const float swept = Degrees(SweepAround(route, a, 700.0f));
    EXPECT_GE(swept, c.minSweepDegrees);
    EXPECT_LE(swept, c.maxSweepDegrees);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlightRoute,
    ::testing::Values(
        // From the south toward the east: a gentle turn takes at least half a circle.
        RouteCase { "GentleTurnTakesHalfACircle", { 0, -5000, 0 }, { 5000, 0, 0 }, 175.0f, 290.0f },
        // From the west on to the east: past 108 degrees the half circle is skipped.
        RouteCase { "SharpTurnSkipsTheHalfCircle", { -5000, 0, 0 }, { 5000, 0, 0 }, 60.0f, 175.0f }),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// The constructor's random draws: the target offset takes the first two (y
// first), the engine sounds' noise seeds the six after them.
TEST_F(FlightMainAirplaneTest, TheTargetOffsetTakesTheFirstTwoDraws)
{
    // Created before the seeding, so that nothing but the constructor draws between the second
    // srand and the checks.
    Object* body = AddDummy("Dummy_Solo", { 0, 0, 0 });
    srand(4321);
    int draws[8];
    for (int& draw : draws)
        draw = rand();
    // The same seed again, so the constructor receives exactly the numbers recorded in `draws`.
    srand(4321);
    MainAirplane plane("Solo", body, nullptr);
    const D3DXVECTOR3 offset = MainAirplaneAccess::TargetOffset(plane);
    // Maps a draw onto -300..300: 0 becomes -300 and 32767 becomes 300.
    EXPECT_FLOAT_EQ(offset.y, float(draws[0]) / 32767.0f * 600.0f - 300.0f);
    EXPECT_FLOAT_EQ(offset.x, float(draws[1]) / 32767.0f * 600.0f - 300.0f);
    EXPECT_EQ(offset.z, 0.0f);
    const float seeds[] = { plane.outsideEngineSound.seedX, plane.outsideEngineSound.seedY,
        plane.outsideEngineSound.seedZ, plane.cockpitEngineSound.seedX, plane.cockpitEngineSound.seedY,
        plane.cockpitEngineSound.seedZ };
    // Draws 0 and 1 went into the offset, so the seeds start at index 2. An additional draw in the
    // constructor would shift them all.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(seeds[i], float(draws[2 + i])) << i;
}

TEST_F(FlightMainAirplaneTest, ARouteOfLengthZeroEndsInsteadOfHanging)
{
    MainAirplane* plane = AddPlane("Main");
    // Zero radius, zero offsets and landmarks at the origin put the whole route on one spot, so no
    // two distinct points are left to build a path from.
    plane->SetTurnRadius(0.0f);
    MainAirplaneAccess::TargetOffset(*plane) = D3DXVECTOR3(0, 0, 0);
    MainAirplaneAccess::OffsetRadius(*plane) = 0.0f;
    LogCapture log;
    D3DXVECTOR3 b(0, 0, 0);
    plane->BuildRoute({ 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, b);
    // The failure is visible in two ways, an empty route kind and a log line. The call must also
    // return, which a search along a route without length could fail to do.
    EXPECT_EQ(plane->GetRoute().GetKind(), CPath::None);
    EXPECT_TRUE(log.Contains("Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n"));
}

class FlightMainWithLandmarks : public FlightMainAirplaneTest {
protected:
    void SetUp() override
    {
        FlightMainAirplaneTest::SetUp();
        // The landmarks are spread so that some pairs are far enough apart to follow each other
        // and others are not: Church_0 to Church_1 is about 5009 units, Church_0 to Village_2
        // about 2202.
        const D3DXVECTOR3 spots[] = { { -1300, 2600, 0 }, { 3700, 2300, 0 }, { 1300, -3100, 0 } };
        for (int i = 0; i < 3; ++i) {
            AddDummy("Church_" + std::to_string(i), spots[i]);
            manager->AddMainControlPosition(scene.get(), "Church_" + std::to_string(i));
        }
        const D3DXVECTOR3 villages[] = { { -2600, -2000, 0 }, { 4700, -1300, 0 }, { -2700, 900, 0 } };
        for (int i = 0; i < 3; ++i) {
            AddDummy("Village_" + std::to_string(i), villages[i]);
            manager->AddSecondaryControlPosition(scene.get(), "Village_" + std::to_string(i));
        }
        manager->SetTurnRadius(800.0f);
    }
};

TEST_F(FlightMainWithLandmarks, FirstUpdateTakesTwoWaypoints)
{
    MainAirplane* plane = AddPlane("Main");
    plane->InitFlightLevel(0);
    plane->Update(kStep, scene.get());
    // The first update takes number 0 to circle and number 1 as the target, so the next number is
    // 2.
    EXPECT_EQ(plane->GetWaypointNumber(), 2u);
    // Waypoint 0 is already behind the only main airplane: trimmed.
    ASSERT_EQ(manager->GetWaypoints().size(), 1u);
    EXPECT_EQ(manager->GetWaypoints()[0].number, 1u);
    EXPECT_EQ(plane->GetCurrentTarget(), manager->GetWaypoints()[0].controlPosition);
    const D3DXVECTOR3 b = PositionOf(plane->GetCurrentTarget());
    ASSERT_EQ(plane->GetKeyPoints().size(), 4u);
    // The circled landmark is the one nearest the circled point.
    D3DXVECTOR3 a(0, 0, 0);
    // Waypoint 0 is no longer in the manager's list, so the circled landmark has to be found again
    // from the second key point. The offset is small against the gaps between landmarks, so the
    // nearest one is the right one.
    float best = 1e9f;
    for (const std::string name : { "Church_0", "Church_1", "Church_2", "Village_0", "Village_1", "Village_2" }) {
        const D3DXVECTOR3 p = PositionOf(scene->FindObject(name, OBJECT_TYPE_PLAIN));
        if (HorizontalDistance(p, plane->GetKeyPoints()[1]) < best) {
            best = HorizontalDistance(p, plane->GetKeyPoints()[1]);
            a = p;
        }
    }
    // Four turn radii of 800 are the least distance between consecutive waypoints.
    EXPECT_GT(HorizontalDistance(a, b), 3200.0f);
    // The first landmark is circled (with the offset drawn at construction),
    // the route leaves for the midpoint toward the second.
    EXPECT_LE(HorizontalDistance(plane->GetKeyPoints()[1], a), 300.0f * 1.4143f);
    EXPECT_LT(HorizontalDistance(plane->GetKeyPoints()[2], (a + b) * 0.5f), 1e-2f);
    // The offset is up to 200 on each axis, so its length is at most 200 x 1.4143, about 283. For
    // the circled landmark the same holds with 300.
    EXPECT_LE(HorizontalDistance(plane->GetKeyPoints()[3], b), 200.0f * 1.4143f);
    // The airplane's height is its flight level's altitude and not the 300 of the route's key
    // points.
    EXPECT_FLOAT_EQ(plane->GetPosition().z, 750.0f);
}

TEST_F(FlightMainWithLandmarks, TheYawDummyFollowsWithoutBankOrPitch)
{
    MainAirplane* plane = AddPlane("Main");
    Object* yaw = AddDummy("Dummy_SC1_03", { 0, 0, 0 });
    plane->SetYawDummy(yaw);
    plane->SetMaxRoll(30.0f);
    plane->SetRollFactor(40.0f);
    plane->SetRollChangeSpeed(7.0f);
    plane->SetMaxPitch(7.0f);
    plane->SetPitchSpeed(7.0f);
    plane->InitFlightLevel(0);
    // Remembered so that the test can prove the body really banked. Without that, an upright dummy
    // would show nothing.
    float largestBank = 0.0f;
    for (int frame = 0; frame < 1500; ++frame) {
        Tick();
        plane->Update(kStep, scene.get());
        const D3DXMATRIX& m = yaw->GetLocalMatrix();
        const D3DXMATRIX& b = plane->GetObject()->GetLocalMatrix();
        // The fourth row of the matrix holds the translation.
        ASSERT_NEAR(m._41, plane->GetPosition().x, 1e-3f);
        ASSERT_NEAR(m._42, plane->GetPosition().y, 1e-3f);
        ASSERT_NEAR(m._43, plane->GetAltitude(), 1e-3f);
        ASSERT_EQ(plane->GetPosition().z, plane->GetAltitude());
        // This element is the vertical part of the dummy's up axis, and it is 1 only when there is
        // neither bank nor pitch.
        ASSERT_NEAR(m._33, 1.0f, 1e-6f) << "upright";
        // Same heading as the body: the body's nose (-x) projected on the ground.
        D3DXVECTOR2 nose(-b._11, -b._12), yawNose(-m._11, -m._12);
        // Pitch shortens the projection of the body's nose on the ground, so it is normalised. The
        // dummy is upright and its projection already has unit length.
        D3DXVec2Normalize(&nose, &nose);
        ASSERT_GT(D3DXVec2Dot(&nose, &yawNose), 0.999f) << "frame " << frame;
        largestBank = std::max(largestBank, std::fabs(AirplaneAccess::Roll(*plane)));
    }
    EXPECT_GT(largestBank, 0.1f) << "the body banked meanwhile";
}

TEST_F(FlightMainWithLandmarks, PassingTheRouteEndCarriesTheRestOfTheStep)
{
    MainAirplane* plane = AddPlane("Main");
    plane->InitFlightLevel(0);
    plane->Update(kStep, scene.get());
    CPath& route = plane->GetRoute();
    const float length = route.GetLength();
    // Placed 10 units before the end so that the next full step crosses it.
    plane->SetDistance(length - 10.0f);
    plane->SetSpeed(120.0f);
    // A step of no time moves the airplane to the distance just set, so `before` is the true
    // starting position of the step under test.
    plane->Update(0.0f, scene.get());
    const D3DXVECTOR3 before = plane->GetPosition();
    const unsigned number = plane->GetWaypointNumber();
    plane->Update(1.0f, scene.get()); // a step of 120 units, 10 on the old route
    EXPECT_EQ(plane->GetWaypointNumber(), number + 1);
    // 120 - 10 = 110 units must be travelled on the new route. If the rest of the step were
    // dropped, the airplane would have moved only 10.
    EXPECT_GE(plane->GetDistance(), 110.0f - 1e-3f);
    // The straight line is a little shorter than the travelled path when the route bends, hence 95
    // percent.
    EXPECT_GE(HorizontalDistance(plane->GetPosition(), before), 120.0f * 0.95f);
}

struct SpeedCase {
    const char* name;
    float gap; // distance to the first airplane
    float mine; // this airplane's remaining route
    float theirs; // the first airplane's remaining route
    bool sameTarget;
    float expected; // target speed
};

class FlightFormation : public FlightMainAirplaneTest, public ::testing::WithParamInterface<SpeedCase> { };

TEST_P(FlightFormation, TargetSpeedKeepsTheFirstAirplaneInSight)
{
    // The limit set in AddPlane is 120 units. At a gap of 100 the second airplane cruises. At 500
    // it slows to 90 if it is ahead on the same leg, with 300 left against 500, and otherwise
    // speeds up to 150.
    const SpeedCase& c = GetParam();
    MainAirplane* first = AddPlane("Main");
    MainAirplane* second = AddPlane("Main2");
    Object* here = AddDummy("Here", { 0, 0, 0 });
    Object* there = AddDummy("There", { 5000, 0, 0 });
    first->GetRoute().BuildCustomPath({ { 0, 0, 0 }, { 1000, 0, 0 } });
    second->GetRoute().BuildCustomPath({ { 0, 0, 0 }, { 1000, 0, 0 } });
    // Both routes are 1000 units long, so the distance flown is 1000 minus the wanted rest. The
    // positions are set separately, which lets the gap and the remaining routes vary
    // independently.
    first->SetDistance(1000.0f - c.theirs);
    second->SetDistance(1000.0f - c.mine);
    first->SetPosition({ 0, 0, 0 });
    second->SetPosition({ 0, c.gap, 0 });
    MainAirplaneAccess::CurrentTarget(*first) = here;
    MainAirplaneAccess::CurrentTarget(*second) = c.sameTarget ? here : there;

    second->UpdateSpeed(1.0f);
    EXPECT_EQ(second->GetTargetSpeed(), c.expected);
    // Speed approaches its target by at most 10 in this one-second step: from 120 to 110 when
    // waiting, to 130 when catching up.
    EXPECT_EQ(second->GetSpeed(), 120.0f + std::clamp(c.expected - 120.0f, -10.0f, 10.0f)) << "acceleration 10";
    first->UpdateSpeed(1.0f);
    EXPECT_EQ(first->GetTargetSpeed(), 120.0f) << "the first airplane keeps cruising";
}

INSTANTIATE_TEST_SUITE_P(Cases, FlightFormation,
    ::testing::Values(SpeedCase { "CloseEnoughCruises", 100.0f, 300.0f, 500.0f, true, 120.0f },
        SpeedCase { "AheadOnTheSameLegWaits", 500.0f, 300.0f, 500.0f, true, 90.0f },
        SpeedCase { "BehindCatchesUp", 500.0f, 500.0f, 300.0f, true, 150.0f },
        SpeedCase { "OnAnotherLegCatchesUp", 500.0f, 300.0f, 500.0f, false, 150.0f }),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

// Two main airplanes on long parallel routes `apart` units apart.
class FlightLevelSwap : public FlightMainAirplaneTest {
protected:
    void Place(float apart, int levelA, int levelB)
    {
        a = AddPlane("Main");
        b = AddPlane("Main2");
        a->GetRoute().BuildCustomPath({ { 0, 0, 300 }, { 20000, 0, 300 } });
        b->GetRoute().BuildCustomPath({ { 0, apart, 300 }, { 20000, apart, 300 } });
        // InitFlightLevel sets the altitude as well as the target, so both airplanes start level,
        // which a swap requires.
        a->InitFlightLevel(levelA);
        b->InitFlightLevel(levelB);
    }
    MainAirplane* a = nullptr;
    MainAirplane* b = nullptr;
};

TEST_F(FlightLevelSwap, NeighboursSwapWhenTheirRoutesStayApart)
{
    Place(1000.0f, 1, 2);
    EXPECT_TRUE(a->CanSwapLevelWith(b));
    a->SetChangeAltitudeInterval(15.0f);
    b->SetChangeAltitudeInterval(15.0f);
    // Setting the interval has loaded both cooldowns with 15. Clearing the one of `a` is enough,
    // because the airplane that starts the swap is the one whose cooldown counts.
    MainAirplaneAccess::Cooldown(*a) = 0.0f;
    // One update of `a` changes both airplanes: levels, target altitudes and cooldowns are
    // exchanged or restarted for `b` too, without an update of its own.
    a->UpdateAltitude(kStep);
    EXPECT_EQ(a->GetFlightLevel(), 2);
    EXPECT_EQ(b->GetFlightLevel(), 1);
    EXPECT_EQ(a->GetPreviousFlightLevel(), 1);
    EXPECT_FLOAT_EQ(a->GetTargetAltitude(), 810.0f);
    EXPECT_FLOAT_EQ(b->GetTargetAltitude(), 780.0f);
    EXPECT_EQ(a->GetAltitudeChangeCooldown(), 15.0f);
    EXPECT_EQ(b->GetAltitudeChangeCooldown(), 15.0f);
    EXPECT_GT(a->GetAltitude(), 780.0f) << "the climb starts at once";
}

TEST_F(FlightLevelSwap, NoSwapUnlessEveryConditionHolds)
{
    // Each row after the first differs from it in a single condition, so a wrong result points to
    // the condition at fault.
    struct Case {
        const char* name;
        float apart;
        int levelB;
        float cooldown;
        bool filmed;
        bool otherClimbing;
        float routeLength;
    } cases[] = {
        { "all hold", 1000, 2, 0, false, false, 20000 },
        { "levels two apart", 1000, 3, 0, false, false, 20000 },
        { "cooldown running", 1000, 2, 0.5f, false, false, 20000 },
        { "one is filmed", 1000, 2, 0, true, false, 20000 },
        { "the other is not level", 1000, 2, 0, false, true, 20000 },
        { "routes too close", 60, 2, 0, false, false, 20000 },
        // 0.6 x (30 / 10) x 150 = 270 units of look-ahead
        { "route too short", 1000, 2, 0, false, false, 250 },
    };
    for (const Case& c : cases) {
        // A new manager for each row drops the airplanes of the previous one along with their
        // levels and routes.
        manager = std::make_unique<AirplaneManager>();
        manager->SetBaseAltitude(750.0f);
        manager->SetLevelSpacing(30.0f);
        Place(c.apart, 1, c.levelB);
        if (c.routeLength < 20000)
            b->GetRoute().BuildCustomPath({ { 0, c.apart, 300 }, { c.routeLength, c.apart, 300 } });
        MainAirplaneAccess::Cooldown(*a) = c.cooldown;
        // The flag is stored as "not filmed", so the column is inverted.
        b->SetNotFilmed(!c.filmed);
        if (c.otherClimbing)
            MainAirplaneAccess::TargetAltitude(*b) += 5.0f;
        EXPECT_EQ(a->CanSwapLevelWith(b), std::string(c.name) == "all hold") << c.name;
        EXPECT_FALSE(a->CanSwapLevelWith(a)) << "never with itself";
    }
}

TEST_F(FlightMainAirplaneTest, ClimbRampsUpAndDownOverAFifthOfTheSpacing)
{
    MainAirplane* plane = AddPlane("Main");
    plane->SetMaxPitch(7.0f);
    // Ten times the usual pitch speed lets the pitch keep up with the vertical speed, so its peak
    // can be compared with the maximum.
    plane->SetPitchSpeed(70.0f);
    plane->InitFlightLevel(0);
    // Unlike InitFlightLevel, this moves the target altitude to 780 and leaves the airplane at
    // 750, so it has to climb.
    plane->SetFlightLevel(1);
    const float dt = 0.005f;
    float largestPitch = 0.0f;
    struct Sample {
        float height, speed;
    };
    std::vector<Sample> samples;
    // The exact comparison needs the last step to land on the target and not beyond it. The frame
    // limit ends the loop if that does not happen.
    for (int frame = 0; frame < 20000 && plane->GetAltitude() != plane->GetTargetAltitude(); ++frame) {
        // Taken before the update because the step's speed follows from the height at its start.
        const float height = plane->GetAltitude() - 750.0f;
        plane->UpdateAltitude(dt);
        plane->UpdatePitch(dt);
        samples.push_back({ height, plane->GetVerticalSpeed() });
        largestPitch = std::max(largestPitch, AirplaneAccess::Pitch(*plane));
    }
    EXPECT_EQ(plane->GetAltitude(), 780.0f);
    ASSERT_GT(samples.size(), 100u);
    EXPECT_FLOAT_EQ(samples.front().speed, 2.5f) << "starts at a quarter";
    for (const Sample& s : samples) {
        // The ramps cover a fifth of the spacing, 30 / 5 = 6 units at both ends. At a height of 3
        // the speed is 2.5 + 7.5 x 3 / 6 = 6.25, and between 6 and 24 it is the full 10.
        float expected = 10.0f;
        if (s.height < 6.0f)
            expected = 2.5f + 7.5f * s.height / 6.0f;
        if (s.height > 24.0f)
            expected = 2.5f + 7.5f * (30.0f - s.height) / 6.0f;
        EXPECT_NEAR(s.speed, expected, 1e-3f) << "at " << s.height;
    }
    EXPECT_LT(samples.back().speed, 2.6f) << "arrives at a quarter";
    EXPECT_NEAR(largestPitch, 7.0f * kPi / 180.0f, 1e-4f) << "pitch follows, at most max pitch";

    // Level again: the pitch returns to 0; a descent pitches down.
    for (int frame = 0; frame < 1000; ++frame)
        plane->UpdatePitch(dt);
    EXPECT_EQ(AirplaneAccess::Pitch(*plane), 0.0f);
    plane->SetFlightLevel(0);
    float lowestPitch = 0.0f;
    // 2000 steps make 10 seconds. The descent takes about 4, so the later steps also check that
    // the airplane stays at 750.
    for (int frame = 0; frame < 2000; ++frame) {
        plane->UpdateAltitude(dt);
        plane->UpdatePitch(dt);
        lowestPitch = std::min(lowestPitch, AirplaneAccess::Pitch(*plane));
    }
    EXPECT_NEAR(lowestPitch, -7.0f * kPi / 180.0f, 1e-4f);
    EXPECT_EQ(plane->GetAltitude(), 750.0f);
}

TEST_F(FlightMainAirplaneTest, RPMSettlesOnItsTarget)
{
    MainAirplane* plane = AddPlane("Main");
    plane->SetMinRPM(1800.0f);
    plane->SetMaxRPM(6200.0f);
    plane->SetRPMAcceleration(800.0f);
    plane->SetRPMDeceleration(1200.0f);
    plane->SetMaxRPMDecreaseSpeed(800.0f);
    plane->SetMaxRPMIncreaseSpeed(1200.0f);
    plane->SetWorkingRPM(4100.0f);
    plane->InitFlightLevel(0);
    // Put at cruising speed explicitly, because the RPM target depends on how the target speed
    // compares with it.
    MainAirplaneAccess::TargetSpeed(*plane) = 120.0f; // cruising

    // A difference in altitude decides first: climbing asks for the maximum and descending for the
    // minimum. Only in level flight does the speed count, with 150 giving 6200, 90 giving 1800 and
    // 120 the working RPM of 4100.
    struct Case {
        const char* name;
        float start;
        float targetSpeed;
        float climb; // target altitude above the altitude
        float expected;
    } cases[] = {
        { "cruising from idle", 1800.0f, 120.0f, 0.0f, 4100.0f },
        { "cruising from full", 6200.0f, 120.0f, 0.0f, 4100.0f },
        { "catching up", 4100.0f, 150.0f, 0.0f, 6200.0f },
        { "waiting", 4100.0f, 90.0f, 0.0f, 1800.0f },
        { "climbing wins over waiting", 4100.0f, 90.0f, 30.0f, 6200.0f },
        { "descending wins over catching up", 4100.0f, 150.0f, -30.0f, 1800.0f },
    };
    for (const Case& c : cases) {
        MainAirplaneAccess::RPM(*plane) = c.start;
        MainAirplaneAccess::TargetSpeed(*plane) = c.targetSpeed;
        // Altitude is not updated in this loop, so the climb or descent lasts for the whole case.
        MainAirplaneAccess::TargetAltitude(*plane) = plane->GetAltitude() + c.climb;
        float lowest = c.start;
        for (int frame = 0; frame < 3000; ++frame) {
            plane->UpdateRPM(kStep);
            lowest = std::min(lowest, plane->GetRPM());
            ASSERT_FALSE(std::isnan(plane->GetRPM())) << c.name;
        }
        EXPECT_EQ(plane->GetTargetRPM(), c.expected) << c.name;
        // The RPM may swing around its target, so 3 percent is allowed, which is 123 at 4100.
        EXPECT_NEAR(plane->GetRPM(), c.expected, c.expected * 0.03f) << c.name;
        // Bounds the undershoot: on the way the RPM may fall below the minimum of 1800, but not
        // below 450.
        EXPECT_GE(lowest, 1800.0f * 0.25f) << c.name;
    }
}

TEST_F(FlightMainAirplaneTest, SettersConvertDegrees)
{
    MainAirplane* plane = AddPlane("Main");
    plane->SetMaxPitch(14.0f);
    plane->SetChangeAltitudeInterval(15.0f);
    // The setter loads the cooldown as well as storing the interval, so a newly configured
    // airplane waits before its first change of level.
    EXPECT_EQ(plane->GetAltitudeChangeCooldown(), 15.0f);
    plane->SetWorkingRPM(4100.0f);
    EXPECT_EQ(plane->GetRPM(), 4100.0f);
    // The pitch target of a full-speed climb is max pitch: 14 degrees.
    plane->InitFlightLevel(0);
    plane->SetFlightLevel(1);
    // 10 is the altitude speed given in AddPlane, so this is a climb at full speed and asks for
    // the whole maximum pitch.
    MainAirplaneAccess::VerticalSpeed(*plane) = 10.0f;
    // High enough for the pitch to reach its target within a single step, so the result is the
    // converted angle itself: 14 x pi / 180 = 0.2443461.
    plane->SetPitchSpeed(1e6f);
    plane->UpdatePitch(kStep);
    EXPECT_NEAR(AirplaneAccess::Pitch(*plane), 0.2443461f, 1e-6f);
}

} // namespace
