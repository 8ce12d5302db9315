// The background airplane: banking into turns, the transform it writes,
// launches across the flight area with escorts on offset routes, and the end
// of a flight.
#include "FlightTestSupport.h"

#include <algorithm>
#include <set>

namespace {

using namespace flight_test;

// Fixture for tests that fly one Airplane on a plain dummy object. Tests either steer it by hand
// through AimAtTurn or a custom path, or call StartFlight and let it build its own route from the
// manager's area.
class FlightAirplaneTest : public FlightTest {
protected:
    void SetUp() override
    {
        FlightTest::SetUp();
        body = AddDummy("Dummy_body", { 0, 0, 0 });
        airplane = std::make_unique<Airplane>("Fighter", body, &manager);
    }
    void TearDown() override
    {
        // The airplane holds a pointer to the body made through the base fixture, so it goes
        // first, before the base class tears down.
        airplane.reset();
        FlightTest::TearDown();
    }

    // A straight route along +x from the origin, the airplane at its start
    // with its heading turned by `angle` from the route, looking ahead 100
    // units: the turn angle is `angle` and, with roll factor 1, so is the
    // roll target. `fromLeft` puts the previous heading on the left.
    void AimAtTurn(float angle, bool fromLeft)
    {
        airplane->GetRoute().BuildCustomPath({ { 0, 0, 0 }, { 10000, 0, 0 } });
        // Distance, position and heading are all put back on each call, so a test can repeat the
        // same turn for many frames without the airplane drifting along the route.
        airplane->SetDistance(0.0f);
        airplane->SetPosition({ 0, 0, 0 });
        airplane->SetDirection({ std::cos(angle), std::sin(angle), 0 });
        const D3DXVECTOR3& d = airplane->GetDirection();
        // Left of the heading is (-d.y, d.x).
        AirplaneAccess::PreviousDirection(*airplane)
            = fromLeft ? D3DXVECTOR3(-d.y, d.x, 0.0f) : D3DXVECTOR3(d.y, -d.x, 0.0f);
    }

    // Declared before the airplane, so it is also destroyed after it; the airplane is given this
    // manager's address.
    AirplaneManager manager;
    Object* body = nullptr;
    std::unique_ptr<Airplane> airplane;
};

// One turn and the roll it must give. Angles are in radians, and a positive roll belongs to a
// previous heading on the left.
struct RollCase {
    const char* name;
    float angle;
    bool fromLeft;
    float expected; // roll after one frame without a rate limit
};

class FlightRollTarget : public FlightAirplaneTest, public ::testing::WithParamInterface<RollCase> { };

TEST_P(FlightRollTarget, DeadBandSideAndSaturation)
{
    const RollCase& c = GetParam();
    airplane->SetRollFactor(1.0f);
    airplane->SetRollOffset(100.0f);
    airplane->SetMaxRoll(30.0f);
    // The limit is in degrees per second; this value is far beyond any target here, so one frame
    // reaches the target in full. That also requires that a history holding a single target is not
    // diluted by empty entries.
    airplane->SetRollChangeSpeed(100000.0f);
    AimAtTurn(c.angle, c.fromLeft);
    airplane->UpdateRoll(kStep);
    EXPECT_NEAR(airplane->GetRoll(), c.expected, 1e-5f);
    // The turn angle is stored without a side and folded at ninety degrees: 2.9 becomes pi - 2.9 =
    // 0.2416, which is also the roll expected in the last case.
    EXPECT_NEAR(AirplaneAccess::TurnAngle(*airplane), c.angle > kPi / 2 ? kPi - c.angle : c.angle, 1e-3f);
}

// Two degrees are 0.0349 rad, so 0.03 falls inside the dead band and 0.04 just outside it. The
// saturated cases expect 30 degrees, 0.5235988 rad, because 1.2 rad exceeds the maximum.
INSTANTIATE_TEST_SUITE_P(Cases, FlightRollTarget,
    ::testing::Values(RollCase { "BelowTwoDegreesIsLevel", 0.03f, true, 0.0f },
        RollCase { "AboveTwoDegreesStays", 0.04f, true, 0.04f },
        RollCase { "RightTurnFromTheRightBanksNegative", 0.2f, false, -0.2f },
        RollCase { "SaturatesAtMaxRollToTheLeft", 1.2f, true, 0.5235988f },
        RollCase { "SaturatesAtMaxRollToTheRight", 1.2f, false, -0.5235988f },
        RollCase { "TurnsBeyondNinetyDegreesFold", 2.9f, true, 0.2415927f }),
    [](const ::testing::TestParamInfo<RollCase>& info) { return std::string(info.param.name); });

TEST_F(FlightAirplaneTest, RollFollowsTheMeanOfTheLastTenTargets)
{
    airplane->SetRollFactor(1.0f);
    airplane->SetRollOffset(100.0f);
    airplane->SetMaxRoll(90.0f);
    airplane->SetRollChangeSpeed(100000.0f);
    // Ten equal targets fill the whole history, so the mean starts at exactly 0.3 whatever it held
    // before.
    for (int i = 0; i < 10; ++i) {
        AimAtTurn(0.3f, true);
        airplane->UpdateRoll(kStep);
    }
    EXPECT_NEAR(airplane->GetRoll(), 0.3f, 1e-5f);
    // A new target enters the mean one tenth at a time; the eleventh value
    // pushes the first out.
    for (int i = 1; i <= 10; ++i) {
        AimAtTurn(0.1f, true);
        airplane->UpdateRoll(kStep);
        // After the first new target the mean is (0.3 * 9 + 0.1) / 10 = 0.28, and after the tenth
        // it is 0.1. A history of another length would miss these values.
        EXPECT_NEAR(airplane->GetRoll(), (0.3f * float(10 - i) + 0.1f * float(i)) / 10.0f, 1e-5f) << "frame " << i;
    }
}

TEST_F(FlightAirplaneTest, RollChangesAtMostItsSpeedPerFrame)
{
    // With this factor a turn of 1 rad asks for 40 rad of roll, so the target is cut to the 30
    // degree maximum and only the rate limit shapes the climb.
    airplane->SetRollFactor(40.0f);
    airplane->SetRollOffset(100.0f);
    airplane->SetMaxRoll(30.0f);
    airplane->SetRollChangeSpeed(50.0f);
    // Degrees per second converted to radians per frame. Reaching 30 degrees at 50 degrees per
    // second takes 0.6 s, so the 100 frames of the turn suffice only if kStep is at least 0.006 s.
    const float limit = 50.0f / 180.0f * kPi * kStep;
    float previous = 0.0f;
    for (int frame = 0; frame < 200; ++frame) {
        AimAtTurn(frame < 100 ? 1.0f : 0.0f, true);
        airplane->UpdateRoll(kStep);
        const float change = airplane->GetRoll() - previous;
        EXPECT_LE(std::fabs(change), limit * 1.0001f) << "frame " << frame;
        // The stored roll change is the signed difference of this frame, not a rate per second.
        EXPECT_NEAR(AirplaneAccess::RollChange(*airplane), change, 1e-6f);
        previous = airplane->GetRoll();
        if (frame == 99) {
            EXPECT_NEAR(previous, 0.5235988f, 1e-5f) << "a sharp turn saturates at max roll";
        }
    }
    EXPECT_NEAR(previous, 0.0f, 1e-5f) << "back to level once the turn ends";
}

TEST_F(FlightAirplaneTest, WithoutLookAheadOnlyTheNoiseBanks)
{
    // The background airplanes' tuning: no roll offset, no roll factor.
    manager.SetAreaPosition({ 1000, 0, 400 });
    manager.SetAreaRadius(6000.0f);
    airplane->SetRollOffset(0.0f);
    airplane->SetRollFactor(0.0f);
    airplane->SetAltitude(295.0f);
    airplane->StartFlight();
    float largestBank = 0.0f;
    // The loop also stops when the flight ends, so a short route cannot leave it measuring a
    // parked airplane.
    for (int frame = 0; frame < 300 && airplane->IsFlying(); ++frame) {
        Tick();
        airplane->Update(kStep, nullptr);
        EXPECT_EQ(airplane->GetRoll(), 0.0f);
        // The model's y axis (second row) stays horizontal without bank.
        largestBank = std::max(largestBank, std::fabs(body->GetLocalMatrix()._23));
    }
    EXPECT_LT(largestBank, 1e-5f);

    // The noise is switched on during the same flight and largestBank carries over. It was below
    // 1e-5 until here, so a value above 0.01, a bank of roughly half a degree, can only come from
    // the noise.
    airplane->SetRollNoiseFreq(0.5f);
    airplane->SetRollNoiseStrength(0.2f);
    for (int frame = 0; frame < 300 && airplane->IsFlying(); ++frame) {
        Tick();
        airplane->Update(kStep, nullptr);
        largestBank = std::max(largestBank, std::fabs(body->GetLocalMatrix()._23));
    }
    EXPECT_GT(largestBank, 0.01f) << "the roll noise banks the model";
}

TEST_F(FlightAirplaneTest, TransformFacesTheHeadingAtTheAltitude)
{
    airplane->SetRollOffset(0.0f);
    airplane->GetRoute().BuildCustomPath({ { 0, 0, 100 }, { 0, 1000, 100 } });
    airplane->SetSpeed(100.0f);
    // One second at speed 100 puts the airplane 100 units along the route. The height comes from
    // the route's points, since no altitude is set here.
    airplane->Update(1.0f, nullptr);
    const D3DXMATRIX& m = body->GetLocalMatrix();
    EXPECT_NEAR(m._41, 0.0f, 1e-3f);
    EXPECT_NEAR(m._42, 100.0f, 1e-3f);
    EXPECT_NEAR(m._43, 100.0f, 1e-3f);
    EXPECT_NEAR(airplane->GetAltitude(), 100.0f, 1e-3f);
    // The nose is the model's -x: it points along the route (+y).
    EXPECT_NEAR(-m._11, 0.0f, 1e-5f);
    EXPECT_NEAR(-m._12, 1.0f, 1e-5f);
}

TEST_F(FlightAirplaneTest, RouteEndHidesTheAirplaneInTheSameFrameAndOnce)
{
    GeomObject* model = AddGeom("Model", { 0, 0, 0 }, body);
    // Shown first, so that the model being hidden later proves a change and not just its initial
    // state.
    airplane->SetVisible(true);
    airplane->GetRoute().BuildCustomPath({ { 0, 0, 50 }, { 100, 0, 50 } });
    // The custom path bypasses StartFlight, so the flying state that the route's end must clear is
    // set by hand.
    AirplaneAccess::Flying(*airplane) = true;
    airplane->SetSpeed(60.0f);
    airplane->Update(1.0f, nullptr);
    EXPECT_TRUE(airplane->IsFlying());
    EXPECT_TRUE(model->IsVisible());
    // The second step would reach 120 on a route of 100 units. The flight ends in this same
    // Update, and the position stays at the end point, not beyond it.
    airplane->Update(1.0f, nullptr);
    EXPECT_FALSE(airplane->IsFlying());
    EXPECT_FALSE(airplane->IsVisible());
    EXPECT_FALSE(model->IsVisible());
    // The transform of that frame is written, at the route's end point.
    EXPECT_NEAR(body->GetLocalMatrix()._41, 100.0f, 1e-3f);
    EXPECT_NEAR(body->GetLocalMatrix()._43, 50.0f, 1e-3f);
    // Waiting on the ground it is not hidden again every frame: a part shown
    // meanwhile by hand shows that no frame walked the parts.
    model->SetVisible(true, false);
    airplane->Update(1.0f, nullptr);
    EXPECT_FALSE(airplane->IsFlying());
    EXPECT_TRUE(model->IsVisible());
}

// The walk starts at the children of the body, itself a plain object, and goes down through
// geometry. Helper is a plain child, so the branch below it is left alone.
TEST_F(FlightAirplaneTest, VisibilityReachesGeometryBelowGeometryOnly)
{
    GeomObject* model = AddGeom("Model", { 0, 0, 0 }, body);
    GeomObject* propeller = AddGeom("Propeller", { 0, 0, 0 }, model);
    GeomObject* blade = AddGeom("Blade", { 0, 0, 0 }, propeller);
    Object* helper = AddDummy("Helper", { 0, 0, 0 }, body);
    GeomObject* belowHelper = AddGeom("BelowHelper", { 0, 0, 0 }, helper);
    airplane->SetVisible(true);
    for (GeomObject* g : { model, propeller, blade })
        EXPECT_TRUE(g->IsVisible()) << g->GetName();
    // Shown by hand so that it is visible before the airplane is hidden; staying visible
    // afterwards then proves that it was not reached.
    belowHelper->SetVisible(true, false);
    airplane->SetVisible(false);
    for (GeomObject* g : { model, propeller, blade })
        EXPECT_FALSE(g->IsVisible()) << g->GetName();
    EXPECT_TRUE(belowHelper->IsVisible()) << "objects below a plain object are not walked";
}

TEST_F(FlightAirplaneTest, FollowersNeedAFreeAirplane)
{
    Airplane other("Other", AddDummy("Dummy_other", { 0, 0, 0 }), &manager);
    Airplane third("Third", AddDummy("Dummy_third", { 0, 0, 0 }), &manager);
    // Null and the airplane itself are ignored: the follower count stays 0 and no leader is set.
    airplane->AddFollower(nullptr);
    airplane->AddFollower(airplane.get());
    EXPECT_EQ(airplane->GetFollowerCount(), 0u);
    EXPECT_EQ(airplane->GetLeader(), nullptr);
    airplane->AddFollower(&other);
    ASSERT_EQ(airplane->GetFollowerCount(), 1u);
    EXPECT_EQ(other.GetLeader(), airplane.get());
    third.AddFollower(&other);
    EXPECT_EQ(third.GetFollowerCount(), 0u) << "a follower has one leader";
    // Adding the same follower again must not list it twice.
    airplane->AddFollower(&other);
    EXPECT_EQ(airplane->GetFollowerCount(), 1u);
}

// The angle of a point around the area centre.
float AngleAround(const D3DXVECTOR3& p, const D3DXVECTOR3& centre)
{
    // The result lies between -pi and pi, so a difference of two such angles can be off by a full
    // turn and needs wrapping by the caller.
    return std::atan2(p.y - centre.y, p.x - centre.x);
}

TEST_F(FlightAirplaneTest, EntryRouteCrossesTheAreaPastItsCentre)
{
    const D3DXVECTOR3 centre(1000, 0, 400);
    manager.SetAreaPosition(centre);
    manager.SetAreaRadius(6000.0f);
    airplane->SetMinSpeed(90.0f);
    airplane->SetMaxSpeed(120.0f);
    airplane->SetAltitude(345.0f);
    // Entry point and speed may differ per launch, so the ranges are checked over several.
    // StartFlight is called again while the airplane is still flying and must set up a fresh
    // flight from distance 0.
    for (int launch = 0; launch < 20; ++launch) {
        airplane->StartFlight();
        EXPECT_TRUE(airplane->IsFlying());
        EXPECT_TRUE(airplane->IsVisible());
        EXPECT_EQ(airplane->GetDistance(), 0.0f);
        EXPECT_GE(airplane->GetSpeed(), 90.0f);
        EXPECT_LE(airplane->GetSpeed(), 120.0f);
        CPath& route = airplane->GetRoute();
        const float length = route.GetLength();
        D3DXVECTOR3 start, end, p;
        float zero = 0.0f, last = length;
        route.GetPosition(zero, start);
        route.GetPosition(last, end);
        EXPECT_NEAR(HorizontalDistance(start, centre), 6000.0f, 1.0f);
        EXPECT_NEAR(HorizontalDistance(end, centre), 6000.0f, 1.0f);
        float nearest = 1e9f, lowest = 1e9f, highest = -1e9f;
        // Samples 201 points, both ends included, to find the closest approach and the height
        // range; a flat route has lowest equal to highest.
        for (int k = 0; k <= 200; ++k) {
            float d = length * float(k) / 200.0f;
            route.GetPosition(d, p);
            nearest = std::min(nearest, HorizontalDistance(p, centre));
            lowest = std::min(lowest, p.z);
            highest = std::max(highest, p.z);
        }
        // The curve bends toward its inner control points at a third of the
        // radius: it passes a quarter to a third of the radius from the centre.
        EXPECT_LT(nearest, 6000.0f * 0.37f);
        EXPECT_GT(nearest, 6000.0f * 0.23f);
        EXPECT_NEAR(lowest, 345.0f, 1e-2f);
        EXPECT_NEAR(highest, 345.0f, 1e-2f);
        // Measured counterclockwise from start to end. A start at 170 degrees and an end at -100
        // give -270, which wraps to 90. A route running the other way round would give 240 to 270
        // and fail.
        float around = AngleAround(end, centre) - AngleAround(start, centre);
        while (around < 0)
            around += 2 * kPi;
        EXPECT_GE(Degrees(around), 90.0f - 0.1f);
        EXPECT_LE(Degrees(around), 120.0f + 0.1f);
    }
}

TEST_F(FlightAirplaneTest, EscortsFlyBesideTheirLeaderOnBothSides)
{
    manager.SetAreaPosition({ 1000, 0, 400 });
    manager.SetAreaRadius(6000.0f);
    airplane->SetAltitude(400.0f);
    Airplane first("Escort1", AddDummy("Dummy_e1", { 0, 0, 0 }), &manager);
    Airplane second("Escort2", AddDummy("Dummy_e2", { 0, 0, 0 }), &manager);
    airplane->AddFollower(&first);
    airplane->AddFollower(&second);
    std::set<int> sidesOfFirst;
    for (int launch = 0; launch < 12; ++launch) {
        airplane->StartFlight();
        CPath& route = airplane->GetRoute();
        float zero = 0.0f;
        D3DXVECTOR3 leaderStart;
        route.GetPosition(zero, leaderStart);
        // GetDirection takes no distance, so it is read right after the query at 0, before another
        // query on this route, to get the heading at the start.
        const D3DXVECTOR3 u = route.GetDirection();
        // Horizontal vector to the right of the heading: for u = (0, 1) it is (1, 0). Positive
        // side values below therefore mean right of the leader.
        const D3DXVECTOR3 right(u.y, -u.x, 0.0f);
        int sides = 0;
        for (Airplane* escort : { &first, &second }) {
            EXPECT_TRUE(escort->IsFlying());
            EXPECT_TRUE(escort->IsVisible());
            EXPECT_EQ(escort->GetDistance(), 0.0f);
            EXPECT_EQ(escort->GetSpeed(), airplane->GetSpeed());
            float z = 0.0f;
            D3DXVECTOR3 start;
            escort->GetRoute().GetPosition(z, start);
            const D3DXVECTOR3 offset = start - leaderStart;
            // Splits the offset along the leader's axes: 100 units to either side, 20 behind and
            // 20 above, whichever way the route points.
            const float side = D3DXVec3Dot(&offset, &right);
            EXPECT_NEAR(std::fabs(side), 100.0f, 0.5f);
            EXPECT_NEAR(D3DXVec3Dot(&offset, &u), -20.0f, 0.5f) << "behind";
            EXPECT_NEAR(offset.z, 20.0f, 1e-3f) << "above";
            sides += side > 0 ? 1 : -1;
            if (escort == &first)
                sidesOfFirst.insert(side > 0 ? 1 : -1);
            // The escort reaches its route's end about when the leader does.
            EXPECT_NEAR(escort->GetRoute().GetLength(), route.GetLength(), route.GetLength() * 0.05f);
        }
        // Each escort adds 1 or -1, so the sum is 0 only when they are on opposite sides.
        EXPECT_EQ(sides, 0) << "one escort on each side";
    }
    EXPECT_EQ(sidesOfFirst.size(), 2u) << "the sides change between launches";
}

TEST_F(FlightAirplaneTest, ZeroLengthRoutesEndTheFlightInsteadOfHanging)
{
    // An area of radius 0 makes every entry point the same.
    manager.SetAreaPosition({ 1000, 0, 400 });
    manager.SetAreaRadius(0.0f);
    Airplane escort("Escort", AddDummy("Dummy_escort", { 0, 0, 0 }), &manager);
    airplane->AddFollower(&escort);
    airplane->StartFlight();
    EXPECT_LE(escort.GetRoute().GetLength(), 1e-3f);
    // Leader and escort are updated separately; a few frames must be enough for both to notice
    // that their routes have no length left.
    for (int frame = 0; frame < 3; ++frame) {
        airplane->Update(kStep, nullptr);
        escort.Update(kStep, nullptr);
    }
    EXPECT_FALSE(escort.IsFlying());
    EXPECT_FALSE(escort.IsVisible());
    EXPECT_FALSE(airplane->IsFlying());
}

TEST_F(FlightAirplaneTest, RemainingDistanceNeverNegative)
{
    airplane->GetRoute().BuildCustomPath({ { 0, 0, 0 }, { 100, 0, 0 } });
    airplane->SetDistance(30.0f);
    EXPECT_FLOAT_EQ(airplane->GetRemainingDistance(), 70.0f);
    // Beyond the end of the 100 unit route the difference would be -30; it is held at exactly 0.
    airplane->SetDistance(130.0f);
    EXPECT_EQ(airplane->GetRemainingDistance(), 0.0f);
}

TEST_F(FlightAirplaneTest, AngleSettersStoreRadiansOfTheMagnitude)
{
    // The sign is dropped and degrees become radians: -30 is stored as 30 * pi / 180 = 0.5235988.
    // The limit can then serve for banks to both sides.
    airplane->SetMaxRoll(-30.0f);
    EXPECT_NEAR(AirplaneAccess::MaxRoll(*airplane), 0.5235988f, 1e-6f);
}

} // namespace
