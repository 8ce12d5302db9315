// The camera director: which shot a cut brings (mode, group, camera, airplane,
// target), and how a running tracking or static shot moves its camera.
#include "CameraTestSupport.h"
#include "WalkCounter.h"

#include "CameraDirector.h"

#include <Engine/Camera.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace {

using namespace camera_test;

// The first `count` values rand() gives after srand(seed).
std::vector<int> RandsAfter(unsigned seed, int count)
{
    // Reseeds the one generator that the whole process shares and leaves it advanced, so a test
    // must call srand again with the seed it found before the cut it wants to steer. CutFrom does
    // this.
    std::srand(seed);
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(std::rand());
    return values;
}

// A seed whose first values satisfy the predicate.
unsigned FindSeed(int count, const std::function<bool(const std::vector<int>&)>& predicate)
{
    // Takes the first seed that fits, counting up from 1, so the same generator gives the same
    // seed on each run. When none fits, the test is marked failed but goes on with seed 1.
    for (unsigned seed = 1; seed < 100000; ++seed)
        if (predicate(RandsAfter(seed, count)))
            return seed;
    ADD_FAILURE() << "no seed found";
    return 1;
}

float Fraction(int r)
{
    // Maps a draw of 0 to 32767 onto 0 to 1. The limit of 0.7 used below falls between 22936
    // (about 0.69997) and 22937 (about 0.700003).
    return float(r) / 32767.0f;
}

// The seed after which a cut from a group shot chooses `mode`.
unsigned SeedForMode(int mode, const std::function<bool(const std::vector<int>&)>& more = nullptr)
{
    // Mirrors the order in which a cut draws its random numbers: the first decides between a
    // camera shot and a group shot, the second picks the mode. With 30000 and 6 the fraction is
    // 0.92 and the mode 6 % 4 + 1 = 3. The predicate `more` can look at the third and fourth
    // draws. If the director draws in another order or once more, the seeds found here no longer
    // lead to the intended shots.
    return FindSeed(4, [&](const std::vector<int>& r) {
        const int chosen = Fraction(r[0]) > 0.7f ? r[1] % 4 + 1 : 5;
        return chosen == mode && (!more || more(r));
    });
}

void ExpectNear(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-3f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

std::unique_ptr<Camera> MakeCamera(const std::string& name)
{
    return std::make_unique<Camera>(name);
}

class CameraDirectorTest : public ::testing::Test, protected ClockFirst {
protected:
    // The first-shot flag belongs to the class and not to one director, so it outlives each test.
    // Without the reset, a test's first cut would depend on which tests ran before it in the same
    // process.
    void SetUp() override { AirplaneCameraDirector::ResetFirstShot(); }

    // A cut whose mode choice is not the run's first one.
    CameraShot CutFrom(ShotMode from, unsigned seed)
    {
        // This cut uses up the forced group shot that opens a run. The mode and the seed are set
        // only afterwards, because this cut sets a mode itself and may draw random numbers.
        director.NextShot(); // the run's first cut
        director.SetMode(from);
        std::srand(seed);
        return director.NextShot();
    }

    AirplaneCameraDirector director;
};

// ---- Modes -------------------------------------------------------------------

TEST_F(CameraDirectorTest, TheFirstShotIsAGroupShotWhateverTheRandomNumbers)
{
    auto camera = MakeCamera("Camera1_5");
    PlacedAirplane a("A", 0, 0, 100, 1), b("B", 50, 0, 100, 0);
    director.AddFollowedAirplane(a.airplane.get());
    director.AddFollowedAirplane(b.airplane.get());
    director.AddShot({ camera.get(), 5.0f, 1 });
    // A seed that would make any later cut a tracking shot.
    std::srand(SeedForMode(1));
    const CameraShot shot = director.NextShot();
    EXPECT_EQ(director.GetMode(), ShotModeGroup);
    EXPECT_EQ(shot.camera, camera.get());
    EXPECT_FLOAT_EQ(shot.duration, 5.0f);
    EXPECT_EQ(shot.group, 1);
}

// A set-up in which every mode can be filmed: two main airplanes at
// different levels, landmarks and a background airplane well off to the
// side, a tracking camera and a group shot.
class CameraDirectorModes : public CameraDirectorTest {
protected:
    // High flies at level 2, which is 300 + 2 x 30 = 360, and Low at level 0, which is 300. Each
    // route is 1000 long and starts at its airplane, so distances along it can be read as x
    // offsets. Tests that need a mode to be impossible take away one of the conditions set up
    // here.
    void SetUp() override
    {
        CameraDirectorTest::SetUp();
        manager.SetLevelSpacing(30.0f);
        manager.SetBaseAltitude(300.0f);
        high = std::make_unique<PlacedAirplane>("High", 0, 0, 360, 2, &manager);
        low = std::make_unique<PlacedAirplane>("Low", 1000, 0, 300, 0, &manager);
        high->airplane->GetRoute().BuildSegment(D3DXVECTOR3(0, 0, 360), D3DXVECTOR3(1000, 0, 360));
        low->airplane->GetRoute().BuildSegment(D3DXVECTOR3(1000, 0, 300), D3DXVECTOR3(2000, 0, 300));
        director.AddFollowedAirplane(high->airplane.get());
        director.AddFollowedAirplane(low->airplane.get());
        director.AddTrackingObject(landmark.get());
        background.SetVisible(true);
        director.AddTargetAirplane(&background);
        director.SetTrackingCamera(tracking.get());
        director.AddShot({ group.get(), 8.0f, 1 });
        director.SetHighMinAngle(60.0f);
        director.SetLowMinAngle(75.0f);
        director.SetHighShowTime(20.0f);
        director.SetLowShowTime(11.0f);
        director.SetStaticShowTime(12.0f);
    }

    AirplaneManager manager;
    std::unique_ptr<PlacedAirplane> high, low;
    std::unique_ptr<Object> landmark = ObjectAt("Church_06", 2000, 0, 0);
    // Must stay declared before `background`: members are initialized in the order of declaration,
    // and that airplane is built with this object's pointer.
    std::unique_ptr<Object> backgroundBody = ObjectAt("Bomber", -2000, 500, 400);
    Airplane background { "Bomber", backgroundBody.get(), &manager };
    std::unique_ptr<Camera> tracking = MakeCamera("tracking_camera01");
    std::unique_ptr<Camera> group = MakeCamera("Camera1_8");
};

struct ModeCase {
    const char* name;
    int mode;
    float duration;
    // The name of the airplane that the shot must film. The high modes (1 and 3) film High, the
    // low modes (2 and 4) film Low.
    const char* filmed;
};

const ModeCase kModeCases[] = {
    { "TrackingHigh", 1, 20.0f, "High" },
    { "TrackingLow", 2, 11.0f, "Low" },
    { "StaticHigh", 3, 12.0f, "High" },
    { "StaticLow", 4, 12.0f, "Low" },
};

class CameraDirectorModeChoice : public CameraDirectorModes, public ::testing::WithParamInterface<ModeCase> { };

// From a group shot a fraction above 0.7 draws one of the four camera modes.
TEST_P(CameraDirectorModeChoice, AfterAGroupShotTheDrawPicksTheMode)
{
    const ModeCase& c = GetParam();
    const CameraShot shot = CutFrom(ShotModeGroup, SeedForMode(c.mode));
    EXPECT_EQ(director.GetMode(), c.mode);
    EXPECT_EQ(shot.camera, tracking.get());
    // A camera shot belongs to no group and reports -1. All four camera modes share the one
    // tracking camera, so the camera alone doesn't tell the modes apart.
    EXPECT_EQ(shot.group, -1);
    EXPECT_FLOAT_EQ(shot.duration, c.duration);
    ASSERT_NE(director.GetAirplane(), nullptr);
    EXPECT_EQ(director.GetAirplane()->GetName(), c.filmed);
}

// Any other shot is followed by a group shot, whatever the draw.
TEST_P(CameraDirectorModeChoice, AfterACameraShotComesAGroupShot)
{
    for (unsigned seed : { SeedForMode(1), SeedForMode(2), SeedForMode(3), SeedForMode(4), SeedForMode(5) }) {
        SCOPED_TRACE(seed);
        // CutFrom expects its first cut to be the run's opening one, so each pass of the loop has
        // to begin a new run.
        AirplaneCameraDirector::ResetFirstShot();
        const CameraShot shot = CutFrom(ShotMode(GetParam().mode), seed);
        EXPECT_EQ(director.GetMode(), ShotModeGroup);
        EXPECT_EQ(shot.camera, group.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CameraDirectorModeChoice, ::testing::ValuesIn(kModeCases),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(CameraDirectorModes, AFractionOfAtMostSevenTenthsKeepsGroupShots)
{
    // One draw is enough here: a fraction of at most 0.7 ends the choice before a mode would be
    // drawn.
    const unsigned seed = FindSeed(1, [](const std::vector<int>& r) { return Fraction(r[0]) <= 0.7f; });
    const CameraShot shot = CutFrom(ShotModeGroup, seed);
    EXPECT_EQ(director.GetMode(), ShotModeGroup);
    EXPECT_EQ(shot.camera, group.get());
}

TEST_F(CameraDirectorModes, TheFilmedAirplaneAloneIsMarkedFilmed)
{
    CutFrom(ShotModeGroup, SeedForMode(1));
    EXPECT_FALSE(high->airplane->IsNotFilmed());
    EXPECT_TRUE(low->airplane->IsNotFilmed());
    // The next cut lets it go before it chooses again.
    std::srand(1);
    // The cut before was a camera shot, so this one is a group shot whatever the seed, and no
    // airplane may stay marked as filmed.
    director.NextShot();
    EXPECT_EQ(director.GetMode(), ShotModeGroup);
    EXPECT_TRUE(high->airplane->IsNotFilmed());
}

// ---- Tracking targets ---------------------------------------------------------

// A mode-1 cut with the landmarks (fraction above 0.5) or the background
// airplanes (otherwise) as candidates.
unsigned SeedForHighTarget(bool landmarks)
{
    // The third draw chooses the kind of candidate for a high tracking shot. The mode is fixed to
    // 1 by the first two, so the three conditions together pin down the branch under test.
    return SeedForMode(1, [&](const std::vector<int>& r) { return (Fraction(r[2]) > 0.5f) == landmarks; });
}

struct TargetCase {
    const char* name;
    D3DXVECTOR3 candidate; // the airplane flies at (0, 0, 360)
    bool passes;
};

// With the minimum angle of 90 degrees a landmark must not lie below the
// airplane's level at all; exactly level passes.
const TargetCase kHighTargetCases[] = {
    { "Level", { 500.0f, 0.0f, 360.0f }, true },
    { "Above", { 500.0f, 0.0f, 900.0f }, true },
    { "SlightlyBelow", { 500.0f, 0.0f, 359.0f }, false },
    { "StraightBelow", { 0.0f, 0.0f, 0.0f }, false },
    { "SamePlace", { 0.0f, 0.0f, 360.0f }, false },
};

class CameraDirectorHighTarget : public CameraDirectorModes, public ::testing::WithParamInterface<TargetCase> { };

TEST_P(CameraDirectorHighTarget, TheMinimumAngleBelowTheAirplaneFiltersLandmarks)
{
    const TargetCase& c = GetParam();
    // The angle is measured from straight down at the airplane. A landmark 500 across and 1 below
    // lies at about 89.9 degrees and is refused, one at the same level lies at exactly 90 and
    // passes. A landmark at the airplane's own place has no direction and is refused too.
    director.SetHighMinAngle(90.0f);
    MoveObject(landmark.get(), c.candidate.x, c.candidate.y, c.candidate.z);
    const CameraShot shot = CutFrom(ShotModeGroup, SeedForHighTarget(true));
    if (c.passes) {
        EXPECT_EQ(director.GetMode(), ShotModeTrackingHigh);
        EXPECT_EQ(director.GetTarget(), landmark.get());
        EXPECT_EQ(director.GetFocusObject(), landmark.get());
        EXPECT_EQ(shot.camera, tracking.get());
    } else {
        // No target: a group shot instead, and the airplane is let go again.
        EXPECT_EQ(director.GetMode(), ShotModeGroup);
        EXPECT_EQ(shot.camera, group.get());
        EXPECT_TRUE(high->airplane->IsNotFilmed());
    }
}

INSTANTIATE_TEST_SUITE_P(Candidates, CameraDirectorHighTarget, ::testing::ValuesIn(kHighTargetCases),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST_F(CameraDirectorModes, AHighShotLooksAtAVisibleBackgroundAirplaneAndFocusesOnTheRest)
{
    auto second = ObjectAt("Bridge_001", -3000, 0, 0);
    director.AddTrackingObject(second.get());
    // High is the filmed airplane, so its own object must appear neither as the target nor among
    // the focus candidates, although it is on the list of tracking objects.
    director.AddTrackingObject(high->body.get()); // the airplane's own object never counts
    CutFrom(ShotModeGroup, SeedForHighTarget(false));
    ASSERT_EQ(director.GetMode(), ShotModeTrackingHigh);
    EXPECT_EQ(director.GetTarget(), backgroundBody.get());
    const std::vector<Object*> expected = { landmark.get(), second.get() };
    // The focus candidates are the landmarks, in the order they were added. The background
    // airplane is left out because it is the target already.
    EXPECT_EQ(director.GetFocusCandidates(), expected);
}

TEST_F(CameraDirectorModes, AHiddenBackgroundAirplaneIsNoTarget)
{
    background.SetVisible(false);
    // The draw has settled on background airplanes, so the landmark, which would qualify, isn't
    // tried in their place.
    CutFrom(ShotModeGroup, SeedForHighTarget(false));
    EXPECT_EQ(director.GetMode(), ShotModeGroup);
}

TEST_F(CameraDirectorModes, ALowShotLooksAtAnotherMainAirplaneNotTooSteeplyAbove)
{
    // From the low airplane the high one 60 up and 100 across lies about 59
    // degrees from straight up, less than the 75 allowed.
    high->MoveTo(900, 0, 360);
    CutFrom(ShotModeGroup, SeedForMode(2));
    EXPECT_EQ(director.GetMode(), ShotModeGroup);

    // 1000 across it lies about 87 degrees from straight up.
    high->MoveTo(0, 0, 360);
    // The first half of the test has used up the run's opening cut, and CutFrom needs it again.
    AirplaneCameraDirector::ResetFirstShot();
    CutFrom(ShotModeGroup, SeedForMode(2));
    EXPECT_EQ(director.GetMode(), ShotModeTrackingLow);
    EXPECT_EQ(director.GetAirplane(), low->airplane.get());
    EXPECT_EQ(director.GetTarget(), high->body.get());
    EXPECT_TRUE(director.GetFocusCandidates().empty());
}

TEST_F(CameraDirectorModes, WithoutFollowedAirplanesEveryCutIsAGroupShot)
{
    AirplaneCameraDirector lonely;
    lonely.SetTrackingCamera(tracking.get());
    lonely.AddShot({ group.get(), 8.0f, 1 });
    // Spends the opening group shot, so that the cuts in the loop go through the ordinary draw and
    // get their group shot from the missing airplanes.
    lonely.NextShot();
    for (int mode = 1; mode <= 4; ++mode) {
        lonely.SetMode(ShotModeGroup);
        std::srand(SeedForMode(mode));
        EXPECT_EQ(lonely.NextShot().camera, group.get()) << mode;
        EXPECT_EQ(lonely.GetMode(), ShotModeGroup);
        EXPECT_EQ(lonely.GetAirplane(), nullptr);
    }
}

// ---- Group shots ----------------------------------------------------------------

struct LeastUsedCase {
    const char* name;
    std::vector<int32_t> counts;
    // The index of the shot shown last, or -1 when none has been shown.
    int32_t current;
    std::vector<int32_t> expected;
};

// In SmallestCountWins shot 0 is left out as the last one shown, the smallest count among the rest
// is 2, and shots 1 and 3 have it. A group's only shot may repeat, because leaving it out would
// leave nothing to choose from.
const LeastUsedCase kLeastUsedCases[] = {
    { "NothingShownYet", { 0, 0, 0 }, -1, { 0, 1, 2 } },
    { "LastShownIsExcluded", { 1, 1, 0 }, 1, { 2 } },
    { "TiesAmongTheOthers", { 1, 0, 0 }, 0, { 1, 2 } },
    { "SmallestCountWins", { 3, 2, 5, 2 }, 0, { 1, 3 } },
    { "ASingleShotRepeats", { 4 }, 0, { 0 } },
};

class ShotGroupLeastUsed : public ::testing::TestWithParam<LeastUsedCase> { };

TEST_P(ShotGroupLeastUsed, ChoosesTheLeastShownOtherThanTheLast)
{
    const LeastUsedCase& c = GetParam();
    ShotGroup group;
    group.useCounts = c.counts;
    group.current = c.current;
    EXPECT_EQ(group.LeastUsedShots(), c.expected);
    // The list of excluded shots must be empty again after the choice, or this call's exclusion
    // would carry over into the next one.
    EXPECT_TRUE(group.excluded.empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, ShotGroupLeastUsed, ::testing::ValuesIn(kLeastUsedCases),
    [](const ::testing::TestParamInfo<LeastUsedCase>& info) { return std::string(info.param.name); });

TEST_F(CameraDirectorTest, GroupCamerasTakeTheirNumberAndDuration)
{
    auto a = MakeCamera("a"), b = MakeCamera("b"), c = MakeCamera("c");
    director.AddShot({ a.get(), 7.0f, 2 });
    director.AddShot({ b.get(), 9.0f, 2 });
    director.AddShot({ c.get(), 3.0f, 0 }); // no group
    ASSERT_EQ(director.GetGroups().size(), 2u);
    // Group numbers start at 1 and slots at 0, so group 2 fills slot 1 and leaves slot 0 null.
    // Code that walks the groups has to expect such gaps. The shot with group 0 is filed nowhere.
    EXPECT_EQ(director.GetGroups()[0], nullptr);
    ASSERT_NE(director.GetGroups()[1], nullptr);
    EXPECT_EQ(director.GetGroups()[1]->shots.size(), 2u);
    EXPECT_EQ(director.GetGroups()[1]->useCounts, (std::vector<int32_t> { 0, 0 }));
}

// Without followed airplanes and a tracking camera every cut is a group shot.
class CameraDirectorRounds : public CameraDirectorTest {
protected:
    std::vector<std::unique_ptr<Camera>> cameras;

    void AddGroupCamera(int group, float seconds)
    {
        cameras.push_back(MakeCamera("Camera" + std::to_string(group) + "_" + std::to_string(int(seconds))));
        // The director gets a plain pointer while the vector owns the camera. When the vector
        // grows it moves the owning pointers and not the cameras, so pointers handed out earlier
        // stay valid.
        director.AddShot({ cameras.back().get(), seconds, group });
    }
};

TEST_F(CameraDirectorRounds, EveryRoundVisitsEachGroupOnce)
{
    for (int g = 1; g <= 4; ++g)
        AddGroupCamera(g, 5.0f + float(g));
    std::srand(7);
    std::set<std::vector<int>> orders;
    for (int round = 0; round < 12; ++round) {
        std::vector<int> order;
        for (int i = 0; i < 4; ++i) {
            // Four cuts make up one round from the very first cut on, because each cut here is a
            // group shot and takes the next group in the shuffled order.
            const CameraShot shot = director.NextShot();
            ASSERT_EQ(director.GetMode(), ShotModeGroup);
            order.push_back(shot.group);
        }
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int> { 1, 2, 3, 4 })) << round;
        orders.insert(order);
    }
    // Twelve rounds of four groups must show at least two different orders. The fixed seed keeps
    // the outcome the same from run to run.
    EXPECT_GT(orders.size(), 1u) << "the order is shuffled again every round";
}

TEST_F(CameraDirectorRounds, AGroupShowsItsShotsEvenlyWithoutRepeating)
{
    for (int s : { 5, 6, 7 })
        AddGroupCamera(1, float(s));
    std::srand(3);
    std::map<Camera*, int> shown;
    Camera* previous = nullptr;
    for (int cut = 0; cut < 30; ++cut) {
        Camera* camera = director.NextShot().camera;
        ASSERT_NE(camera, nullptr);
        EXPECT_NE(camera, previous) << cut;
        previous = camera;
        ++shown[camera];
    }
    // The counts come out exactly equal: a shot that has been shown can't come again until the
    // other two have caught up, so 30 cuts fall into ten sets of three.
    for (const auto& [camera, count] : shown)
        EXPECT_EQ(count, 10) << camera->GetName();
}

TEST_F(CameraDirectorRounds, AGroupOfOneShotShowsItEveryTime)
{
    AddGroupCamera(1, 6.0f);
    for (int cut = 0; cut < 5; ++cut)
        EXPECT_EQ(director.NextShot().camera, cameras[0].get());
}

TEST_F(CameraDirectorRounds, AGapInTheGroupNumbersGivesNoShotWithoutACamera)
{
    AddGroupCamera(1, 6.0f);
    AddGroupCamera(3, 8.0f);
    std::srand(11);
    std::map<int, int> groups;
    for (int cut = 0; cut < 20; ++cut) {
        const CameraShot shot = director.NextShot();
        ASSERT_NE(shot.camera, nullptr) << cut;
        ++groups[shot.group];
    }
    // The empty slot of group 2 takes no turn of its own. If it did, the 20 cuts couldn't split
    // into 10 and 10 for the two real groups.
    EXPECT_EQ(groups[1], 10);
    EXPECT_EQ(groups[3], 10);
}

TEST_F(CameraDirectorRounds, NoGroupsGiveTheDefaultShot)
{
    const CameraShot shot = director.NextShot();
    // With nothing to show the shot has no camera, so a caller must be ready for a null one. The
    // duration and the group still hold usable defaults.
    EXPECT_EQ(shot.camera, nullptr);
    EXPECT_FLOAT_EQ(shot.duration, 10.0f);
    EXPECT_EQ(shot.group, 1);
}

// Group cameras belong to the airplane model: each shot moves its camera to
// the same attachment object of the airplane it films.
class CameraDirectorAirplanes : public CameraDirectorRounds {
protected:
    // Owns an airplane and the two objects that cameras can hang from. The airplane holds plain
    // pointers to them, which stay valid when Make returns the model, since only the owning
    // pointers move.
    struct Model {
        std::unique_ptr<PlacedAirplane> placed;
        std::unique_ptr<Object> engine, yaw;
    };
    Model Make(const std::string& n, float x)
    {
        Model m;
        m.placed = std::make_unique<PlacedAirplane>("Dummy_" + n + "_01", x, 0, 500, 0);
        m.engine = ObjectAt("Dummy_" + n + "_02", x, 0, 500);
        m.yaw = ObjectAt("Dummy_" + n + "_03", x, 0, 500);
        m.placed->airplane->SetEngineDummy(m.engine.get());
        m.placed->airplane->SetYawDummy(m.yaw.get());
        return m;
    }
};

TEST_F(CameraDirectorAirplanes, EachGroupShotFilmsTheOtherAirplaneAndTakesTheCameraAlong)
{
    Model a = Make("SC1", 0), b = Make("SC2", 50);
    director.AddFollowedAirplane(a.placed->airplane.get());
    director.AddFollowedAirplane(b.placed->airplane.get());
    // The first airplane added is the filmed one even before a cut, so the first cut in the loop
    // must already switch to the second.
    EXPECT_EQ(director.GetAirplane(), a.placed->airplane.get());
    AddGroupCamera(1, 6.0f);
    Camera* camera = cameras[0].get();
    a.engine->AddChild(camera);

    std::srand(5);
    MainAirplane* previous = director.GetAirplane();
    for (int cut = 0; cut < 6; ++cut) {
        // After any shot but a group shot the next one is a group shot.
        director.SetMode(ShotModeNone);
        director.NextShot();
        ASSERT_EQ(director.GetMode(), ShotModeGroup);
        MainAirplane* filmed = director.GetAirplane();
        EXPECT_NE(filmed, previous) << cut;
        previous = filmed;
        Object* engine = filmed == a.placed->airplane.get() ? a.engine.get() : b.engine.get();
        Object* other = filmed == a.placed->airplane.get() ? b.engine.get() : a.engine.get();
        EXPECT_EQ(camera->GetParent(), engine);
        EXPECT_EQ(camera->GetParentName(), engine->GetName());
        // The camera must be moved and not copied: it is exactly once in the new parent's list,
        // and the other airplane's engine object keeps no trace of it.
        EXPECT_EQ(std::count(engine->GetChildren().begin(), engine->GetChildren().end(), camera), 1);
        EXPECT_TRUE(other->GetChildren().empty());
        EXPECT_FALSE(other->HasChildren());
    }
}

TEST_F(CameraDirectorAirplanes, ASingleAirplaneKeepsBeingFilmed)
{
    Model a = Make("SC1", 0);
    director.AddFollowedAirplane(a.placed->airplane.get());
    AddGroupCamera(1, 6.0f);
    // The camera hangs from the yaw object this time. With one airplane there is nothing to switch
    // to, so it must come out of each cut under the same parent.
    a.yaw->AddChild(cameras[0].get());
    for (int cut = 0; cut < 3; ++cut) {
        director.NextShot();
        EXPECT_EQ(director.GetAirplane(), a.placed->airplane.get());
        EXPECT_EQ(cameras[0]->GetParent(), a.yaw.get());
    }
}

TEST_F(CameraDirectorAirplanes, ACameraUnderAnotherObjectStaysThere)
{
    Model a = Make("SC1", 0), b = Make("SC2", 50);
    director.AddFollowedAirplane(a.placed->airplane.get());
    director.AddFollowedAirplane(b.placed->airplane.get());
    AddGroupCamera(1, 6.0f);
    auto elsewhere = ObjectAt("Tower", 0, 0, 0);
    // The tower is neither airplane's engine nor yaw object, so there is no matching object on the
    // other airplane and the camera stays where it is.
    elsewhere->AddChild(cameras[0].get());
    director.NextShot();
    EXPECT_EQ(cameras[0]->GetParent(), elsewhere.get());
}

// ---- A running tracking shot ---------------------------------------------------------

TEST_F(CameraDirectorModes, TheTrackingCameraStandsBehindTheAirplaneAsSeenFromTheLookAtPoint)
{
    director.SetHighOffset(30.0f);
    director.SetHighUpOffset(8.0f);
    director.SetFocusTime(5.0f);
    CutFrom(ShotModeGroup, SeedForHighTarget(true));
    ASSERT_EQ(director.GetMode(), ShotModeTrackingHigh);
    director.UpdateShot(kStep);
    // The landmark at (2000, 0, 0), the airplane at (0, 0, 360).
    ExpectNear(director.GetLookAt(), D3DXVECTOR3(2000, 0, 0));
    D3DXVECTOR3 away = D3DXVECTOR3(0, 0, 360) - D3DXVECTOR3(2000, 0, 0);
    D3DXVec3Normalize(&away, &away);
    // The camera is set back along the line from the look-at point through the airplane. The unit
    // vector is about (-0.984, 0, 0.177), so 30 of it plus 8 up gives about (-29.5, 0, 373.3).
    const D3DXVECTOR3 expected = D3DXVECTOR3(0, 0, 360) + away * 30.0f + D3DXVECTOR3(0, 0, 8);
    const D3DXMATRIX& local = tracking->GetLocalMatrix();
    ExpectNear(D3DXVECTOR3(local._41, local._42, local._43), expected);
    // Without noise the camera looks at the point itself.
    ExpectNear(D3DXVECTOR3(tracking->GetTargetPosition()), D3DXVECTOR3(2000, 0, 0));
}

// A frame of a tracking shot walks the airplanes scene once, to find the
// airplane where it is, unless the frame has just walked it (each walk costs
// every object and every playing mesh animation again); the camera, placed
// after that, is walked alone, and what hangs below it follows it.
struct TrackingWalkCase {
    const char* name;
    bool sceneCurrent;
    int walks;
};

// GoogleTest finds this function by the type's namespace and prints the case by its name in place
// of its bytes.
void PrintTo(const TrackingWalkCase& c, std::ostream* out)
{
    *out << c.name;
}

class CameraDirectorTrackingWalks : public CameraDirectorModes,
                                    public ::testing::WithParamInterface<TrackingWalkCase> { };

TEST_P(CameraDirectorTrackingWalks, ATrackingShotWalksTheSceneAtMostOnceAFrame)
{
    const TrackingWalkCase& c = GetParam();
    Scene scene(nullptr);
    auto* camera = new Camera("tracking_camera02");
    ASSERT_TRUE(scene.AddObject(camera));
    auto* lens = new Object("Lens");
    camera->AddChild(lens);
    ASSERT_TRUE(scene.AddObject(lens));
    auto* elsewhere = new Object("Elsewhere");
    ASSERT_TRUE(scene.AddObject(elsewhere));
    WalkCounter counter;
    // The counter sits on an object that isn't below the camera, so walking the camera alone
    // doesn't count and only a walk of the whole scene does. It is attached before the cut, so the
    // total covers the cut as well.
    elsewhere->AddModifier(&counter);
    director.SetScenes(nullptr, &scene, nullptr);
    director.SetTrackingCamera(camera);
    CutFrom(ShotModeGroup, SeedForHighTarget(true));
    ASSERT_EQ(director.GetMode(), ShotModeTrackingHigh);
    // Set after the cut and just before the update, as a frame does that has already walked the
    // scene.
    director.SetAirplanesSceneCurrent(c.sceneCurrent);
    director.UpdateShot(kStep);
    EXPECT_EQ(counter.walks, c.walks);
    const D3DXMATRIX& local = camera->GetLocalMatrix();
    // The lens has no offset of its own, so it stands where the camera stands only if the camera's
    // subtree was walked after the camera had been placed.
    ExpectNear(D3DXVECTOR3(lens->GetPosition()), D3DXVECTOR3(local._41, local._42, local._43));
    // The counter is destroyed before the scene, so it has to be taken off the object while both
    // still exist.
    elsewhere->RemoveModifier(&counter);
}

INSTANTIATE_TEST_SUITE_P(Frames, CameraDirectorTrackingWalks,
    ::testing::Values(
        TrackingWalkCase { "SceneNotWalkedYet", false, 1 }, TrackingWalkCase { "SceneJustWalked", true, 0 }),
    [](const ::testing::TestParamInfo<TrackingWalkCase>& info) { return std::string(info.param.name); });

TEST_F(CameraDirectorModes, TheNoiseOnTheLookAtPointGrowsWithTheDistance)
{
    director.SetHighOffset(30.0f);
    director.SetTrackingNoiseStrength(D3DXVECTOR3(2, 2, 2));
    director.SetTrackingNoiseFrequency(D3DXVECTOR3(0.5f, 0.4f, 0.3f));
    CutFrom(ShotModeGroup, SeedForHighTarget(true));
    ASSERT_EQ(director.GetMode(), ShotModeTrackingHigh);
    float largest = 0.0f;
    for (int frame = 0; frame < 200; ++frame) {
        GetGlobalTimer()->Tick();
        director.UpdateShot(kStep);
        const D3DXVECTOR3 offset = D3DXVECTOR3(tracking->GetTargetPosition()) - director.GetLookAt();
        const D3DXMATRIX& local = tracking->GetLocalMatrix();
        const D3DXVECTOR3 span = D3DXVECTOR3(local._41, local._42, local._43) - director.GetLookAt();
        // The noise stays within strength x distance / 100 (noise in about -1..1).
        const float bound = 2.0f * D3DXVec3Length(&span) / 100.0f * 1.1f;
        EXPECT_LE(std::fabs(offset.x), bound);
        EXPECT_LE(std::fabs(offset.z), bound);
        largest = std::max(largest, D3DXVec3Length(&offset));
    }
    // Noise that stayed at zero would pass the bounds above, so at least one frame has to move the
    // point noticeably.
    EXPECT_GT(largest, 1.0f);
}

struct FocusCase {
    const char* name;
    float changeFocusTime;
    float elapsed; // seconds after the frame in which the change began
    float weight; // of the new focus object: (1 - cos(blend x pi)) / 2
};

// The blend is the time spent in the change divided by its length, and the frame that starts the
// change already counts for one second. QuarterWay is 1 / 4, giving (1 - cos 45°) / 2 = 0.146.
// HalfWayOfALongerChange is (1 + 1) / 4. Done would be 2.5 / 2 and is held at 1. A change time of
// zero goes straight to the new object.
const FocusCase kFocusCases[] = {
    { "QuarterWay", 4.0f, 0.0f, 0.14644661f },
    { "HalfWay", 2.0f, 0.0f, 0.5f },
    { "HalfWayOfALongerChange", 4.0f, 1.0f, 0.5f },
    { "Done", 2.0f, 1.5f, 1.0f },
    { "NoChangeTimeJumps", 0.0f, 0.0f, 1.0f },
};

class CameraDirectorFocus : public CameraDirectorModes, public ::testing::WithParamInterface<FocusCase> { };

// The look-at point rests on the landmark for the focus time, then eases
// over to another object within reach.
TEST_P(CameraDirectorFocus, TheLookAtPointEasesToTheNextObject)
{
    const FocusCase& c = GetParam();
    auto bridge = ObjectAt("Bridge_001", 2000, 400, 0);
    director.AddTrackingObject(bridge.get());
    director.SetHighOffset(30.0f);
    director.SetFocusTime(3.0f);
    director.SetChangeFocusTime(c.changeFocusTime);
    director.SetFocusMaxDistance(5000.0f);
    director.SetFocusMaxAngle(40.0f);
    // The landmark as the target (one of the two: a seed where it is).
    const unsigned seed
        = SeedForMode(1, [](const std::vector<int>& r) { return Fraction(r[2]) > 0.5f && r[3] % 2 == 0; });
    CutFrom(ShotModeGroup, seed);
    ASSERT_EQ(director.GetTarget(), landmark.get());
    // Two frames of a second stay below the focus time of 3, so no next object may be chosen yet.
    // The third frame reaches it.
    director.UpdateShot(1.0f);
    director.UpdateShot(1.0f);
    ExpectNear(director.GetLookAt(), D3DXVECTOR3(2000, 0, 0));
    EXPECT_EQ(director.GetNextFocusObject(), nullptr);
    // The focus time is over: the change begins and runs for this frame's second.
    director.UpdateShot(1.0f);
    ASSERT_EQ(director.GetNextFocusObject(), bridge.get());
    float left = c.elapsed;
    while (left > 0.0f) {
        const float t = std::min(left, 0.5f);
        director.UpdateShot(t);
        left -= t;
    }
    const D3DXVECTOR3 expected = D3DXVECTOR3(2000, 0, 0) * (1.0f - c.weight) + D3DXVECTOR3(2000, 400, 0) * c.weight;
    ExpectNear(director.GetLookAt(), expected, 0.05f);
    // The weight comes straight from the table, so the exact comparison picks out the finished
    // changes, where the new object must have taken over as the focus.
    if (c.weight == 1.0f) {
        EXPECT_EQ(director.GetFocusObject(), bridge.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, CameraDirectorFocus, ::testing::ValuesIn(kFocusCases),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

TEST_F(CameraDirectorModes, AnObjectOutOfReachIsNoNextFocus)
{
    auto far = ObjectAt("Village_01_02", 9000, 0, 0); // beyond 5000 from the camera
    auto wide = ObjectAt("Village_02_02", 0, 3000, 360); // more than 40 degrees off the view
    director.AddTrackingObject(far.get());
    director.AddTrackingObject(wide.get());
    director.SetHighOffset(30.0f);
    director.SetFocusTime(1.0f);
    director.SetChangeFocusTime(1.0f);
    director.SetFocusMaxDistance(5000.0f);
    director.SetFocusMaxAngle(40.0f);
    const unsigned seed
        = SeedForMode(1, [](const std::vector<int>& r) { return Fraction(r[2]) > 0.5f && r[3] % 3 == 0; });
    // All three tracking objects pass the angle test at the cut, so the fourth draw must leave
    // remainder 0 of 3 to make the landmark, the first one added, the target.
    CutFrom(ShotModeGroup, seed);
    ASSERT_EQ(director.GetTarget(), landmark.get());
    // Five seconds go by, several times the focus time of 1, so the director has repeated reason
    // to look for a next object and must find none.
    for (int frame = 0; frame < 10; ++frame)
        director.UpdateShot(0.5f);
    EXPECT_EQ(director.GetNextFocusObject(), nullptr);
    EXPECT_EQ(director.GetFocusObject(), landmark.get());
}

// ---- A running static shot --------------------------------------------------------------

struct StaticCase {
    const char* name;
    int mode;
    float height; // level 2 x 30 + 300 + 10, or 300 - 20
    float directionOffset;
};

const StaticCase kStaticCases[] = {
    { "High", 3, 370.0f, 100.0f },
    { "Low", 4, 280.0f, 60.0f },
};

class CameraDirectorStatic : public CameraDirectorModes, public ::testing::WithParamInterface<StaticCase> {
protected:
    void SetUp() override
    {
        CameraDirectorModes::SetUp();
        director.SetStaticHighUpOffset(10.0f);
        director.SetStaticHighDirOffset(100.0f);
        // The offset is added to the airplane's level height, so a negative value puts the camera
        // below it: 300 - 20 = 280.
        director.SetStaticLowDownOffset(-20.0f);
        director.SetStaticLowDirOffset(60.0f);
        for (auto* p : { high.get(), low.get() }) {
            // The direction climbs on purpose. The look-at point must stay at the camera's height
            // and lie the full offset ahead, so the climb has to be dropped before the direction
            // is brought to unit length; otherwise 100 ahead would come out as about 98.
            p->airplane->SetDirection(D3DXVECTOR3(1, 0, 0.2f));
            p->airplane->SetSpeed(90.0f);
            p->airplane->SetDistance(50.0f);
        }
    }
};

TEST_P(CameraDirectorStatic, TheCameraWaitsOnTheRouteAndLooksAheadOfTheAirplane)
{
    const StaticCase& c = GetParam();
    CutFrom(ShotModeGroup, SeedForMode(c.mode));
    ASSERT_EQ(director.GetMode(), c.mode);
    PlacedAirplane& filmed = c.mode == 3 ? *high : *low;
    const float startX = filmed.airplane->GetPosition().x;
    EXPECT_FLOAT_EQ(director.GetHeight(), c.height);
    // This is a reference into the camera, so the check after UpdateShot sees the new place
    // without fetching the matrix again.
    const D3DXMATRIX& local = tracking->GetLocalMatrix();
    // 50 along the route, which starts at the airplane.
    ExpectNear(D3DXVECTOR3(local._41, local._42, local._43), D3DXVECTOR3(startX + 50.0f, 0, c.height));
    ExpectNear(D3DXVECTOR3(tracking->GetTargetPosition()), D3DXVECTOR3(startX + c.directionOffset, 0, c.height));

    // Each frame the camera moves on at two thirds of the airplane's speed.
    director.UpdateShot(0.5f);
    // The camera moves at 90 / 1.5 = 60 a second, so half a second takes it from 50 to 80 along
    // the route.
    EXPECT_FLOAT_EQ(director.GetRouteDistance(), 50.0f + 90.0f / 1.5f * 0.5f);
    ExpectNear(D3DXVECTOR3(local._41, local._42, local._43), D3DXVECTOR3(startX + 80.0f, 0, c.height));
}

INSTANTIATE_TEST_SUITE_P(Heights, CameraDirectorStatic, ::testing::ValuesIn(kStaticCases),
    [](const ::testing::TestParamInfo<StaticCase>& info) { return std::string(info.param.name); });

TEST_F(CameraDirectorModes, AStaticCameraPastTheRouteEndGoesOnAlongTheNewRoute)
{
    CutFrom(ShotModeGroup, SeedForMode(3));
    ASSERT_EQ(director.GetMode(), ShotModeStaticHigh);
    high->airplane->SetSpeed(150.0f); // 100 per second for the camera
    // The route is 1000 long; the airplane has flown on to a new route that
    // starts where the old one ended.
    for (int i = 0; i < 9; ++i)
        director.UpdateShot(1.0f);
    EXPECT_FLOAT_EQ(director.GetRouteDistance(), 900.0f);
    // The route is replaced while the camera is still at 900 on the old one. The director
    // therefore has to go by the old route until its end at 1000, and only the part beyond that,
    // 900 + 150 - 1000 = 50, counts on the new route.
    high->airplane->GetRoute().BuildSegment(D3DXVECTOR3(1000, 0, 360), D3DXVECTOR3(1000, 2000, 360));
    director.UpdateShot(1.5f); // 1050 on the old route: 50 along the new one
    EXPECT_NEAR(director.GetRouteDistance(), 50.0f, 1e-3f);
    const D3DXMATRIX& local = tracking->GetLocalMatrix();
    ExpectNear(D3DXVECTOR3(local._41, local._42, local._43), D3DXVECTOR3(1000, 50, 360));
}

} // namespace
