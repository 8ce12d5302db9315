// The three main airplanes over the real landscape for a few simulated
// minutes, with the tuning file's values: they stay over the detailed
// landscape, never produce NaN, keep their flight levels distinct and visit
// the landmarks in the one shared order.
#include "FlightTestSupport.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace flight_test;

// The names must match objects in the pack. A name that is not found is logged, and the log check
// after the registration turns that into a failure.
const char* const kMainLandmarks[] = { "Church_06", "Church_005", "Church_003" };
const char* const kSecondaryLandmarks[] = { "Bridge_001", "Bridge_002", "Village_03_01", "Village_01_08",
    "Village_02_02", "Village_03_03", "Village_02_03", "Village_01_02" };

// The embedded tuning file's "Airplanes" values for a main airplane.
void Tune(MainAirplane* p)
{
    // Angles are passed in degrees, while GetRoll and GetPitch return radians: the 30 here becomes
    // the bound 0.5235988 in the flight loop.
    p->SetMaxRoll(30.0f);
    p->SetRollFactor(40.0f);
    p->SetRollChangeSpeed(7.0f);
    p->SetRollOffset(70.0f);
    p->SetMinSpeed(90.0f);
    p->SetMaxSpeed(150.0f);
    p->SetAcceleration(10.0f);
    p->SetCruisingSpeed(120.0f);
    p->SetMaxDistanceToAirplane(120.0f);
    p->SetRollNoiseFreq(0.5f);
    p->SetRollNoiseStrength(0.2f);
    p->SetAltitudeSpeed(10.0f);
    p->SetMaxPitch(7.0f);
    p->SetPitchSpeed(7.0f);
    p->SetMaxRPM(6200.0f);
    p->SetMinRPM(1800.0f);
    p->SetWorkingRPM(4100.0f);
    p->SetRPMAcceleration(800.0f);
    p->SetRPMDeceleration(1200.0f);
    p->SetMaxRPMDecreaseSpeed(800.0f);
    p->SetMaxRPMIncreaseSpeed(1200.0f);
}

bool Finite(const D3DXVECTOR3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

class FlightLongRunTest : public FlightPackTest { };

TEST_F(FlightLongRunTest, ThreeMainAirplanesFlyTheLandmarksForMinutes)
{
    Scene* landscape = LoadPack("aerolumeairplane.SSS");
    AirplaneManager manager;
    // The capture has to exist before the landmarks are registered, and it stays alive so that
    // route errors from the whole flight can be looked up at the end.
    LogCapture log;
    for (const char* name : kMainLandmarks)
        manager.AddMainControlPosition(landscape, name);
    for (const char* name : kSecondaryLandmarks)
        manager.AddSecondaryControlPosition(landscape, name);
    EXPECT_FALSE(log.Contains("no object with name")) << log.Text();
    manager.SetAreaPosition({ 1000, 0, 400 });
    manager.SetAreaRadius(6000.0f);
    // With the spacing of 30, levels 0, 1 and 2 lie at 750, 780 and 810, which are also the
    // altitude bounds checked on each frame.
    manager.SetBaseAltitude(750.0f);
    manager.SetLevelSpacing(30.0f);
    std::vector<MainAirplane*> planes;
    for (const char* name : { "Main", "Main2", "Main3" }) {
        planes.push_back(manager.AddMainAirplane(name, AddDummy(std::string("Dummy_") + name, { 0, 0, 0 })));
        Tune(planes.back());
    }
    manager.SetTurnRadius(800.0f);
    manager.SetChangeAltitudeInterval(15.0f);
    // This needs the three airplanes in place and has to come before `levels` takes its copy, or
    // the first assignment would be counted as swaps.
    manager.AssignMainFlightLevels();

    // Every waypoint number with its landmark, as the manager hands them out.
    std::map<unsigned, Object*> sequence;
    // Holds the targets of each airplane in order, with a new entry made when the target changes
    // and not once per frame.
    std::vector<std::vector<Object*>> visited(planes.size());
    // Counts level changes per airplane, so one exchange between two airplanes adds 2.
    int swaps = 0;
    std::vector<int> levels;
    for (MainAirplane* p : planes)
        levels.push_back(p->GetFlightLevel());

    const float dt = 0.04f;
    // Manager.Update gets no time step, so the step is set on the global timer that Tick advances.
    // 240 / 0.04 gives 6000 frames.
    GetGlobalTimer()->SetSpeed(dt);
    for (int frame = 0; frame < int(240.0f / dt); ++frame) {
        Tick();
        manager.Update(landscape);
        for (const auto& w : manager.GetWaypoints()) {
            // emplace leaves an existing entry alone and returns it, so a number that later stands
            // for another landmark fails here. Collecting on each frame is necessary because the
            // manager drops waypoints that are behind the airplanes.
            const auto known = sequence.emplace(w.number, w.controlPosition);
            ASSERT_EQ(known.first->second, w.controlPosition) << "waypoint " << w.number << " changed";
        }
        std::set<int> distinct;
        for (size_t i = 0; i < planes.size(); ++i) {
            MainAirplane* p = planes[i];
            const D3DXVECTOR3& at = p->GetPosition();
            // Tested before the ranges so that a NaN is reported as such together with its frame.
            ASSERT_TRUE(Finite(at)) << p->GetName() << " at frame " << frame;
            ASSERT_TRUE(Finite(p->GetDirection())) << p->GetName() << " at frame " << frame;
            ASSERT_TRUE(std::isfinite(p->GetRoll()) && std::isfinite(p->GetPitch()) && std::isfinite(p->GetRPM()))
                << p->GetName() << " at frame " << frame;
            // The area's centre (1000, 0) and radius 6000 are widened by 2000 for the turns, which
            // gives x from -7000 to 9000 and y from -8000 to 8000.
            ASSERT_GE(at.x, -7000.0f) << p->GetName();
            ASSERT_LE(at.x, 9000.0f) << p->GetName();
            ASSERT_GE(at.y, -8000.0f) << p->GetName();
            ASSERT_LE(at.y, 8000.0f) << p->GetName();
            ASSERT_GE(p->GetAltitude(), 750.0f) << p->GetName();
            ASSERT_LE(p->GetAltitude(), 810.0f) << p->GetName();
            ASSERT_LE(std::fabs(p->GetRoll()), 0.5235988f + 1e-5f) << p->GetName();
            ASSERT_LE(std::fabs(p->GetPitch()), 7.0f * kPi / 180.0f + 1e-5f) << p->GetName();
            // A new airplane starts at 80, below its minimum speed of 90, and has to accelerate
            // first, so the lower bound is 80.
            ASSERT_GE(p->GetSpeed(), 80.0f - 1e-3f) << "from the initial 80 on";
            ASSERT_LE(p->GetSpeed(), 150.0f + 1e-3f);
            distinct.insert(p->GetFlightLevel());
            if (visited[i].empty() || visited[i].back() != p->GetCurrentTarget())
                visited[i].push_back(p->GetCurrentTarget());
            if (p->GetFlightLevel() != levels[i]) {
                ++swaps;
                levels[i] = p->GetFlightLevel();
            }
        }
        // An exchange must be complete within one update: if one airplane had changed level and
        // its partner had not, the set would hold two values.
        ASSERT_EQ(distinct, (std::set<int> { 0, 1, 2 })) << "frame " << frame;
    }

    // Every airplane went the shared way, several landmarks far.
    for (size_t i = 0; i < planes.size(); ++i) {
        EXPECT_GE(visited[i].size(), 3u) << planes[i]->GetName();
        // GetWaypointNumber is the number the airplane takes next, so its current target is the
        // one before: 2 after the first update means waypoint 1.
        const unsigned last = planes[i]->GetWaypointNumber() - 1;
        // Asserted first because operator[] would insert a null landmark for a number that is not
        // there.
        ASSERT_EQ(sequence.count(last), 1u);
        EXPECT_EQ(visited[i].back(), sequence[last]) << planes[i]->GetName();
        for (size_t k = 0; k < visited[i].size(); ++k) {
            // The k-th target is waypoint k + 1 (waypoint 0 is circled first).
            ASSERT_EQ(sequence.count(unsigned(k + 1)), 1u);
            EXPECT_EQ(visited[i][k], sequence[unsigned(k + 1)]) << planes[i]->GetName() << " target " << k;
        }
    }
    // Ends at the first number that was not handed out. Consecutive landmarks must be more than
    // four turn radii apart, 3200 units, to leave room for circling both.
    for (unsigned n = 1; sequence.count(n); ++n) {
        const D3DXVECTOR3 step = PositionOf(sequence[n]) - PositionOf(sequence[n - 1]);
        EXPECT_GT(D3DXVec3Length(&step), 4 * 800.0f) << "waypoints " << n - 1 << " and " << n;
    }
    // Swaps come in pairs.
    EXPECT_EQ(swaps % 2, 0);
    // This function name appears in the log when a route has fewer than two usable points.
    EXPECT_FALSE(log.Contains("BuildCustomPath")) << log.Text();
}

} // namespace
