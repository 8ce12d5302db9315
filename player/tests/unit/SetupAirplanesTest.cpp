// The airplane set-up: the main airplanes and their objects found in the
// airplanes scene, the background traffic of the airship scene, the escorts,
// the landmarks, and every "Airplanes." tuning value read into the airplane
// it belongs to.
#include "SetupFixtures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace {

using setup_test::AirplaneFields;
using setup_test::Kind;
using setup_test::LogMark;
using setup_test::MainAirplaneFields;
using setup_test::ShowSetup;

using AirplaneSetup = ShowSetup;

// Each main airplane gets its own dummies, cockpit camera and side
// billboard, and the crew hidden in its cockpit: the first two airplanes
// take each other's.
TEST_F(AirplaneSetup, MainAirplanesGetTheirObjectsWithTheCrewCrossed)
{
    // The scene has to be complete before InitAirplanes runs, because the lookups by name happen
    // during that call. For n = 1 this adds, among others, Dummy_SC1_01 as the body, SC1_Pilot01
    // and the two SC1 joysticks.
    for (int n = 1; n <= 3; ++n)
        setup_test::AddMainAirplaneObjects(airplanes, n);
    app->InitAirplanes();

    AirplaneManager& manager = app->m_AirplaneManager;
    // An ASSERT, since the loop below indexes the manager up to 2 and dereferences what it gets.
    ASSERT_EQ(manager.GetMainAirplaneCount(), 3u);
    const char* names[3] = { "Main", "Main2", "Main3" };
    // Prefix of the crew each airplane must hold, by position: airplane 1 gets SC2_Pilot01 with
    // the SC2 joysticks, airplane 2 those of SC1, and airplane 3 keeps its own.
    const char* crew[3] = { "SC2", "SC1", "SC3" };
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        MainAirplane* a = manager.GetMainAirplane(size_t(n - 1));
        const std::string sc = "SC" + std::to_string(n);
        EXPECT_EQ(a->GetName(), names[n - 1]);
        // The checks compare pointers, so the airplane must hold the very object of the scene and
        // not one that merely has the same name. Two nulls would compare equal too, so the checks
        // rely on AddMainAirplaneObjects having added every name looked up here.
        EXPECT_EQ(a->GetObject(), airplanes.Find("Dummy_" + sc + "_01"));
        EXPECT_EQ(a->GetEngineDummy(), airplanes.Find("Dummy_" + sc + "_02"));
        EXPECT_EQ(a->GetYawDummy(), airplanes.Find("Dummy_" + sc + "_03"));
        EXPECT_EQ(a->GetCockpitCamera(), airplanes.Find("Camera_" + sc + "_cockpit01"));
        EXPECT_EQ(a->GetSideBillboard(), airplanes.Find("bb_" + sc + "_screw_side01"));
        EXPECT_EQ(a->GetPilot(), airplanes.Find(std::string(crew[n - 1]) + "_Pilot01"));
        EXPECT_EQ(MainAirplaneFields::Joystick1(*a), airplanes.Find(std::string(crew[n - 1]) + "_Joystick01"));
        EXPECT_EQ(MainAirplaneFields::Joystick2(*a), airplanes.Find(std::string(crew[n - 1]) + "_Joystick02"));
    }
}

// Lookups by kind: a camera or billboard of the wrong kind is not taken,
// the body and dummies may be of any kind.
TEST_F(AirplaneSetup, ObjectsOfTheWrongKindAreNotTaken)
{
    // Body and engine dummy are given kinds other than Plain on purpose: both must still be found.
    airplanes.Add("Dummy_SC1_01", Kind::Geometry);
    airplanes.Add("Dummy_SC1_02", Kind::Camera);
    airplanes.Add("Camera_SC1_cockpit01", Kind::Plain);
    airplanes.Add("bb_SC1_screw_side01", Kind::Plain);
    // Named SC2 because the crew is crossed: this is the pilot the first airplane looks for. It is
    // a camera where geometry is wanted, so the lookup must come back empty.
    airplanes.Add("SC2_Pilot01", Kind::Camera);
    app->InitAirplanes();
    // Only the body of airplane 1 is in the scene, so airplanes 2 and 3 are not made.
    ASSERT_EQ(app->m_AirplaneManager.GetMainAirplaneCount(), 1u);
    MainAirplane* a = app->m_AirplaneManager.GetMainAirplane(0);
    EXPECT_EQ(a->GetObject(), airplanes.Find("Dummy_SC1_01"));
    EXPECT_EQ(a->GetEngineDummy(), airplanes.Find("Dummy_SC1_02"));
    // Null for another reason than the three checks after it: Dummy_SC1_03 was never added, while
    // their objects exist with the wrong kind.
    EXPECT_EQ(a->GetYawDummy(), nullptr);
    EXPECT_EQ(a->GetCockpitCamera(), nullptr);
    EXPECT_EQ(a->GetSideBillboard(), nullptr);
    EXPECT_EQ(a->GetPilot(), nullptr);
}

// The set-up applies the tuning to what it made.
TEST_F(AirplaneSetup, SetUpAppliesTheTuning)
{
    // Airplane 2 alone shows both sources of tuning: its speeds come from its own section, its
    // engine values from the section of "Main", even though no airplane of that name is made here.
    setup_test::AddMainAirplaneObjects(airplanes, 2);
    // SetTuning only writes the stored value and notifies nobody. The values can therefore reach
    // the airplane only if InitAirplanes applies the settings itself.
    SetTuning("Airplanes.All.Main2.MaxSpeed", 150);
    SetTuning("Airplanes.All.Main.WorkingRPM", 4100);
    SetTuning("Airplanes.AreaRadius", 6000);
    app->InitAirplanes();
    ASSERT_EQ(app->m_AirplaneManager.GetMainAirplaneCount(), 1u);
    // Index 0 is the first airplane that was made, not airplane number 1; here that is Main2.
    MainAirplane* a = app->m_AirplaneManager.GetMainAirplane(0);
    EXPECT_EQ(a->GetName(), "Main2");
    EXPECT_EQ(a->GetMaxSpeed(), 150.0f);
    EXPECT_EQ(a->GetRPM(), 4100.0f);
    EXPECT_EQ(app->m_AirplaneManager.GetAreaRadius(), 6000.0f);
}

// A missing body skips that airplane with a message; the others are still
// made, in their order.
TEST_F(AirplaneSetup, AMissingBodySkipsOnlyThatAirplane)
{
    setup_test::AddMainAirplaneObjects(airplanes, 1);
    setup_test::AddMainAirplaneObjects(airplanes, 3);
    // The mark is set just before the call, so the text searched below holds only what came after
    // it.
    LogMark mark;
    app->InitAirplanes();
    EXPECT_TRUE(mark.Contains("Error no main airplane object 2.\n")) << mark.Text();
    EXPECT_FALSE(mark.Contains("Error no main airplane object 1.\n"));
    ASSERT_EQ(app->m_AirplaneManager.GetMainAirplaneCount(), 2u);
    EXPECT_EQ(app->m_AirplaneManager.GetMainAirplane(0)->GetName(), "Main");
    // The list closes up over the skipped airplane: Main3 moves to index 1, so an index cannot be
    // turned into an airplane number without looking at the name.
    EXPECT_EQ(app->m_AirplaneManager.GetMainAirplane(1)->GetName(), "Main3");
}

// Everything of the background is missing: each gives its message and the
// set-up goes on to the end.
TEST_F(AirplaneSetup, MissingBackgroundAirplanesAreReported)
{
    // The fixture has handed over all three scenes, but nothing was added to them. This is the
    // case of empty scenes, not of scenes that are absent.
    LogMark mark;
    app->InitAirplanes();
    // The ten fighter dummies. Each must be reported by its own name, which also shows that a
    // failed lookup does not end the series early.
    for (const char* dummy : { "dummy_fokker_dr1_01", "dummy_albatros_dv_01", "dummy_fokker_dr1_02",
             "dummy_albatros_dv_02", "dummy_raf_be2_01", "dummy_spad_VII_01", "dummy_nieuport27_01", "dummy_raf_be2_02",
             "dummy_spad_VII_02", "dummy_nieuport27_02" })
        EXPECT_TRUE(mark.Contains("Error no fighter object " + std::string(dummy) + ".\n")) << dummy;
    EXPECT_TRUE(mark.Contains("Error no dirigible object.\n"));
    EXPECT_TRUE(mark.Contains("Error no bomber object dummy_gotha_gIV_01.\n"));
    EXPECT_TRUE(mark.Contains("Error no bomber object dummy_gotha_gIV_02.\n"));
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(mark.Contains("Error no main airplane object " + std::to_string(n) + ".\n"));
    EXPECT_EQ(app->m_AirplaneManager.GetAirplaneCount(), 0u);
}

// Calls AddFighter directly, without InitAirplanes, to pin down its contract: it returns null and
// logs when the dummy is not in the airship scene, and otherwise returns an airplane that the
// manager can find by the given name.
TEST_F(AirplaneSetup, AddFighterFindsTheDummyOfAnyKindInTheAirshipScene)
{
    // The right name in the wrong scene: a lookup that also searched the airplanes scene would
    // find this one and fail the next check.
    airplanes.Add("dummy_raf_be2_01");
    LogMark mark;
    EXPECT_EQ(app->AddFighter("Fighter_eng_1", "dummy_raf_be2_01"), nullptr) << "not in the airship scene";
    EXPECT_TRUE(mark.Contains("Error no fighter object dummy_raf_be2_01.\n"));

    // The skip stands here and not at the top so that the failing lookup above is checked in any
    // case; only the part below needs the manager to create a background airplane.
    SKIP_WITHOUT_AIRPLANE_CLASSES();
    // Geometry instead of a plain dummy, to show that the kind does not matter for a fighter's
    // body.
    Object* dummy = airship.Add("dummy_raf_be2_01", Kind::Geometry);
    Airplane* fighter = app->AddFighter("Fighter_eng_1", "dummy_raf_be2_01");
    ASSERT_NE(fighter, nullptr);
    EXPECT_EQ(fighter->GetName(), "Fighter_eng_1");
    EXPECT_EQ(fighter->GetObject(), dummy);
    EXPECT_EQ(app->m_AirplaneManager.FindAirplane("Fighter_eng_1"), fighter);
}

// The whole background: ten fighters, the airship and two bombers, each
// bomber escorted by two of the German fighters, the four escorts all
// different.
TEST_F(AirplaneSetup, BackgroundTrafficWithTwoEscortsPerBomber)
{
    SKIP_WITHOUT_AIRPLANE_CLASSES();
    // Thirteen dummies: ten for fighters, dummy_sl2 for the airship and two for the bombers. The
    // counts below depend on this list being complete.
    for (const char* dummy : { "dummy_fokker_dr1_01", "dummy_albatros_dv_01", "dummy_fokker_dr1_02",
             "dummy_albatros_dv_02", "dummy_raf_be2_01", "dummy_spad_VII_01", "dummy_nieuport27_01", "dummy_raf_be2_02",
             "dummy_spad_VII_02", "dummy_nieuport27_02", "dummy_sl2", "dummy_gotha_gIV_01", "dummy_gotha_gIV_02" })
        airship.Add(dummy);
    for (int n = 1; n <= 3; ++n)
        setup_test::AddMainAirplaneObjects(airplanes, n);
    app->InitAirplanes();

    AirplaneManager& manager = app->m_AirplaneManager;
    EXPECT_EQ(manager.GetMainAirplaneCount(), 3u);
    // 10 fighters + 1 airship + 2 bombers = 13; with the 3 main airplanes the manager holds 16 in
    // total.
    EXPECT_EQ(manager.GetBackgroundAirplanes().size(), 13u);
    EXPECT_EQ(manager.GetAirplaneCount(), 16u);
    EXPECT_EQ(manager.FindAirplane("Fighter_eng_6")->GetObject(), airship.Find("dummy_nieuport27_02"));
    EXPECT_EQ(manager.FindAirplane("Dirigible")->GetObject(), airship.Find("dummy_sl2"));
    // Collects the escorts of both bombers. A set drops repeats, so a fighter assigned twice would
    // leave fewer than four names at the end.
    std::set<std::string> escorts;
    for (const char* bomberName : { "Bomber1", "Bomber2" }) {
        Airplane* bomber = manager.FindAirplane(bomberName);
        ASSERT_NE(bomber, nullptr) << bomberName;
        ASSERT_EQ(bomber->GetFollowerCount(), 2u) << bomberName;
        for (size_t i = 0; i < 2; ++i) {
            const std::string name = bomber->GetFollower(i)->GetName();
            // With a start position of 0, rfind can match only at the very beginning, so this
            // tests for the prefix: "Fighter_ger_3" gives 0, a name without the prefix gives npos.
            EXPECT_EQ(name.rfind("Fighter_ger_", 0), 0u) << name;
            escorts.insert(name);
        }
    }
    EXPECT_EQ(escorts.size(), 4u);
}

// Which German fighters escort which bomber changes from run to run.
TEST_F(AirplaneSetup, EscortPairsVaryWithTheGenerator)
{
    SKIP_WITHOUT_AIRPLANE_CLASSES();
    // Just what the escorts need: the four dummies of the German fighters and the two bombers. The
    // other airplanes are reported as missing, which does not matter here.
    for (const char* dummy : { "dummy_fokker_dr1_01", "dummy_albatros_dv_01", "dummy_fokker_dr1_02",
             "dummy_albatros_dv_02", "dummy_gotha_gIV_01", "dummy_gotha_gIV_02" })
        airship.Add(dummy);
    // The inner set ignores which follower comes first, so {1, 2} and {2, 1} count as one pair.
    // Four fighters give 4 * 3 / 2 = 6 possible pairs.
    std::set<std::set<std::string>> firstPairs;
    // Fixed seeds make the outcome repeatable with a given C library. If pairs were drawn evenly,
    // one particular pair would stay away from all 40 rounds with a chance of (5/6)^40, about 0.07
    // percent.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // A new application for each seed, so that each round starts with an empty manager and
        // Bomber1 has only the escorts of this round.
        CAerolumeAircraftApp fresh("");
        fresh.m_pAirshipScene = airship.Get();
        // Seeded after the application is constructed and right before the set-up, so that random
        // numbers drawn during construction cannot shift the sequence.
        srand(seed);
        fresh.InitAirplanes();
        // The scene belongs to the fixture and is used again in the next round, so the application
        // must forget it before it is destroyed. This comes before the ASSERTs because they leave
        // the test at once when they fail.
        fresh.m_pAirshipScene = nullptr;
        Airplane* bomber = fresh.m_AirplaneManager.FindAirplane("Bomber1");
        ASSERT_NE(bomber, nullptr);
        ASSERT_EQ(bomber->GetFollowerCount(), 2u);
        firstPairs.insert({ bomber->GetFollower(0)->GetName(), bomber->GetFollower(1)->GetName() });
    }
    EXPECT_EQ(firstPairs.size(), 6u) << "every pair of the four comes up";
}

// Fills the landscape with all but one church and one village, so that one landmark of the main
// kind and one of the secondary kind are missing. Each must be reported under the function that
// adds its kind.
TEST_F(AirplaneSetup, MissingLandmarksAreLoggedByTheManager)
{
    SKIP_WITHOUT_AIRPLANE_CLASSES();
    // Church_005 and Village_01_02 are left out on purpose; they are the two names expected in the
    // log.
    for (const char* name : { "Church_06", "Church_003", "Bridge_001", "Bridge_002", "Village_03_01", "Village_01_08",
             "Village_02_02", "Village_03_03", "Village_02_03" })
        landscape.Add(name);
    LogMark mark;
    app->InitAirplanes();
    EXPECT_TRUE(
        mark.Contains("Error at function AirplaneManager::AddMainControlPosition no object with name Church_005.\n"))
        << mark.Text();
    EXPECT_TRUE(mark.Contains(
        "Error at function AirplaneManager::AddSecondaryControlPosition no object with name Village_01_02.\n"));
    // The counterpart: a landmark that is present must not be reported. The closing dot belongs to
    // the message and marks the end of the name.
    EXPECT_FALSE(mark.Contains("no object with name Church_06."));
}

// The blades of each propeller set, in blade order; blades that are missing
// or not geometry are left out.
TEST_F(AirplaneSetup, PropellerSetsHoldTheFoundBlades)
{
    SKIP_WITHOUT_AIRPLANE_CLASSES();
    // The body is enough to have the airplane made; everything else it looks for may be missing.
    airplanes.Add("Dummy_SC1_01");
    // Blade 6 is added first and blade 4 not at all. The expected list 1, 2, 3, 5, 6 therefore
    // shows that the order follows the blade number and not the scene, and that a gap does not end
    // the search.
    for (int blade : { 6, 1, 2, 3, 5 })
        airplanes.Add("SC1_screw0" + std::to_string(blade) + "_01", Kind::Geometry);
    // In these names the first number is the blade and the last one the set. Blade 1 of set 2
    // exists but is not geometry, so set 2 must hold blade 2 alone.
    airplanes.Add("SC1_screw01_02", Kind::Plain);
    airplanes.Add("SC1_screw02_02", Kind::Geometry);
    app->InitAirplanes();
    // The blades are looked at through PropellerSet, which counts the sets from 1 as the object
    // names do and subtracts 1 for the index.
    MainAirplane* a = app->m_AirplaneManager.GetMainAirplane(0);
    std::vector<std::string> set1, set2;
    for (GeomObject* g : MainAirplaneFields::PropellerSet(*a, 1))
        set1.push_back(g->GetName());
    for (GeomObject* g : MainAirplaneFields::PropellerSet(*a, 2))
        set2.push_back(g->GetName());
    EXPECT_EQ(set1,
        (std::vector<std::string> {
            "SC1_screw01_01", "SC1_screw02_01", "SC1_screw03_01", "SC1_screw05_01", "SC1_screw06_01" }));
    EXPECT_EQ(set2, (std::vector<std::string> { "SC1_screw02_02" }));
    // No blade of set 3 was added: the set stays empty and holds no null entries.
    EXPECT_TRUE(MainAirplaneFields::PropellerSet(*a, 3).empty());
}

// ---- the "Airplanes." tuning ---------------------------------------------------

// One key, the value it is given, and where that value must arrive: each
// check returns the stored value of one airplane, or of the manager.
struct TuningKeyCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters and digits, as GoogleTest demands.
    const char* name;
    const char* path;
    // The raw number as it stands in the tuning, in degrees for the angles; it is both stored and
    // passed to the dispatch.
    float value;
    // What must be stored after conversion: 9.9 levels become 9, a roll of -30 degrees becomes 30
    // * kPi / 180, about 0.5236, without its sign.
    float expected;
    // Which airplane the check reads: "Main", "Main2", "Main3" or "" (the
    // manager).
    const char* airplane;
    // Gets the manager and one airplane in every case and uses the one it needs; rows for the
    // manager ignore the airplane.
    std::function<float(AirplaneManager&, MainAirplane&)> read;
    // Stored by a setter of the airplane classes (not by the set-up itself).
    bool bySetter = false;
};

// Lets GoogleTest print a case by its name in messages; without it, it would print the bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const TuningKeyCase& c)
{
    return out << c.name;
}

constexpr float kPi = 3.14159265358979f;

using M = AirplaneManager;
using A = MainAirplane;
const TuningKeyCase kTuningKeys[] = {
    { "AreaPositionX", "Airplanes.AreaPosition.x", 1000, 1000, "", [](M& m, A&) { return m.GetAreaPosition().x; } },
    { "AreaPositionY", "Airplanes.AreaPosition.y", -20, -20, "", [](M& m, A&) { return m.GetAreaPosition().y; } },
    { "AreaPositionZ", "Airplanes.AreaPosition.z", 400, 400, "", [](M& m, A&) { return m.GetAreaPosition().z; } },
    { "AreaDimensionX", "Airplanes.AreaDimension.x", 8000, 8000, "", [](M& m, A&) { return m.GetAreaDimension().x; } },
    { "AreaDimensionZ", "Airplanes.AreaDimension.z", 1000, 1000, "", [](M& m, A&) { return m.GetAreaDimension().z; } },
    { "AreaRadius", "Airplanes.AreaRadius", 6000, 6000, "", [](M& m, A&) { return m.GetAreaRadius(); } },
    { "TurnRadiusOfTheManager", "Airplanes.TurnRadius", 800, 800, "", [](M& m, A&) { return m.GetTurnRadius(); } },
    { "TurnRadiusOfMain3", "Airplanes.TurnRadius", 800, 800, "Main3", [](M&, A& a) { return a.GetTurnRadius(); },
        true },
    { "BaseAltitude", "Airplanes.BaseAltitude", 750, 750, "", [](M& m, A&) { return m.GetBaseAltitude(); } },
    { "FlightLevelHeight", "Airplanes.FlightLevelHeight", 30, 30, "", [](M& m, A&) { return m.GetLevelSpacing(); } },
    { "ChangeAltitudeInterval", "Airplanes.ChangeAltitudeInterval", 15, 15, "Main2",
        [](M&, A& a) { return MainAirplaneFields::AltitudeChangeInterval(a); }, true },
    { "ChangeAltitudeCooldown", "Airplanes.ChangeAltitudeInterval", 15, 15, "Main",
        [](M&, A& a) { return MainAirplaneFields::AltitudeChangeCooldown(a); }, true },
    { "NumBackgroundLevelsTruncated", "Airplanes.NumBackgroundFlightLevels", 9.9f, 9, "",
        [](M& m, A&) { return float(m.GetFreeBackgroundLevels().size()); }, true },
    // Far outside the int range: no count at all rather than a wrapped one.
    { "NumBackgroundLevelsFarBelowZero", "Airplanes.NumBackgroundFlightLevels", -3e9f, 0, "",
        [](M& m, A&) { return float(m.GetFreeBackgroundLevels().size()); }, true },
    { "BackgroundFlightLevelHeight", "Airplanes.BackgroundFlightLevelHeight", 50, 50, "",
        [](M& m, A&) { return m.GetBackgroundLevelSpacing(); } },
    { "BackgroundBaseFlightHeight", "Airplanes.BackgroundBaseFlightHeight", 295, 295, "",
        [](M& m, A&) { return m.GetBackgroundBaseHeight(); } },
    // Per airplane, under its own name.
    { "MaxRollInRadians", "Airplanes.All.Main2.MaxRoll", -30, 30 * kPi / 180, "Main2",
        [](M&, A& a) { return AirplaneFields::MaxRoll(a); }, true },
    { "RollFactor", "Airplanes.All.Main.RollFactor", 40, 40, "Main",
        [](M&, A& a) { return AirplaneFields::RollFactor(a); } },
    { "RollChangerSpeed", "Airplanes.All.Main3.RollChangerSpeed", 7, 7 * kPi / 180, "Main3",
        [](M&, A& a) { return AirplaneFields::RollChangeSpeed(a); }, true },
    { "RollOffset", "Airplanes.All.Main3.RollOffset", 70, 70, "Main3",
        [](M&, A& a) { return AirplaneFields::RollOffset(a); } },
    { "MinSpeed", "Airplanes.All.Main2.MinSpeed", 91, 91, "Main2", [](M&, A& a) { return a.GetMinSpeed(); } },
    { "MaxSpeed", "Airplanes.All.Main.MaxSpeed", 150, 150, "Main", [](M&, A& a) { return a.GetMaxSpeed(); } },
    { "Acceleration", "Airplanes.All.Main3.Acceleration", 10, 10, "Main3",
        [](M&, A& a) { return AirplaneFields::Acceleration(a); } },
    { "CruisingSpeed", "Airplanes.All.Main2.CruisingSpeed", 120, 120, "Main2",
        [](M&, A& a) { return a.GetCruisingSpeed(); } },
    { "MaxDistanceToAirplane", "Airplanes.All.Main.MaxDistanceToAirplane", 120, 120, "Main",
        [](M&, A& a) { return AirplaneFields::MaxDistanceToAirplane(a); } },
    { "RollNoiseFreq", "Airplanes.All.Main3.RollNoiseFreq", 0.5f, 0.5f, "Main3",
        [](M&, A& a) { return AirplaneFields::RollNoiseFrequency(a); } },
    { "RollNoiseStrength", "Airplanes.All.Main2.RollNoiseStrength", 0.2f, 0.2f, "Main2",
        [](M&, A& a) { return AirplaneFields::RollNoiseStrength(a); } },
    { "OwnSectionOnlyForItsAirplane", "Airplanes.All.Main2.MinSpeed", 91, 0, "Main3",
        [](M&, A& a) { return a.GetMinSpeed(); } },
    // The parts and engine of every main airplane come from "Main".
    { "AltitudeSpeed", "Airplanes.All.Main.AltitudeSpeed", 10, 10, "Main3",
        [](M&, A& a) { return a.GetAltitudeSpeed(); } },
    { "AileronRotationSpeed", "Airplanes.All.Main.AileronRotationSpeed", 50, 50 * kPi / 180, "Main2",
        [](M&, A& a) { return a.aileronRotationSpeed; } },
    { "AileronMaxRotation", "Airplanes.All.Main.AileronMaxRotation", 9, 9 * kPi / 180, "Main",
        [](M&, A& a) { return a.aileronMaxRotation; } },
    { "FlapsRotationSpeed", "Airplanes.All.Main.FlapsRotationSpeed", 50, 50 * kPi / 180, "Main3",
        [](M&, A& a) { return a.elevatorRotationSpeed; } },
    { "FlapsRotationMaxUp", "Airplanes.All.Main.FlapsRotationMaxUp", 5, 5 * kPi / 180, "Main2",
        [](M&, A& a) { return a.elevatorMaxUp; } },
    { "FlapsRotationMaxDown", "Airplanes.All.Main.FlapsRotationMaxDown", 2, 2 * kPi / 180, "Main3",
        [](M&, A& a) { return a.elevatorMaxDown; } },
    { "MaxPitch", "Airplanes.All.Main.MaxPitch", 14, 0.2443461f, "Main3",
        [](M&, A& a) { return MainAirplaneFields::MaxPitch(a); }, true },
    { "MaxPitchOfMain2IsNotRead", "Airplanes.All.Main2.MaxPitch", 14, 0, "Main2",
        [](M&, A& a) { return MainAirplaneFields::MaxPitch(a); } },
    { "PitchSpeed", "Airplanes.All.Main.PitchSpeed", 7, 7 * kPi / 180, "Main",
        [](M&, A& a) { return MainAirplaneFields::PitchSpeed(a); }, true },
    { "AileronNoiseTimeOffset", "Airplanes.All.Main.AileronNoiseTimeOffset", 0.05f, 0.05f, "Main2",
        [](M&, A& a) { return a.aileronNoise.timeOffset; } },
    { "AileronNoiseFactor", "Airplanes.All.Main.AileronNoiseFactor", 0.5f, 0.5f, "Main3",
        [](M&, A& a) { return a.aileronNoise.factor; } },
    { "TailNoiseFactor", "Airplanes.All.Main.TailNoiseFactor", 0.45f, 0.45f, "Main",
        [](M&, A& a) { return a.tailNoise.factor; } },
    { "FlapsNoiseFactor", "Airplanes.All.Main.FlapsNoiseFactor", 0.4f, 0.4f, "Main2",
        [](M&, A& a) { return a.flapsNoise.factor; } },
    { "TailNoiseTimeOffset", "Airplanes.All.Main.TailNoiseTimeOffset", 0.000001f, 0.000001f, "Main3",
        [](M&, A& a) { return a.tailNoise.timeOffset; } },
    { "FlapsNoiseTimeOffset", "Airplanes.All.Main.FlapsNoiseTimeOffset", 0.3f, 0.3f, "Main",
        [](M&, A& a) { return a.flapsNoise.timeOffset; } },
    { "MaxRPM", "Airplanes.All.Main.MaxRPM", 6200, 6200, "Main2", [](M&, A& a) { return a.GetMaxRPM(); } },
    { "MinRPM", "Airplanes.All.Main.MinRPM", 1800, 1800, "Main3", [](M&, A& a) { return a.GetMinRPM(); } },
    { "WorkingRPM", "Airplanes.All.Main.WorkingRPM", 4100, 4100, "Main", [](M&, A& a) { return a.GetWorkingRPM(); } },
    { "WorkingRPMIsTheCurrentRPM", "Airplanes.All.Main.WorkingRPM", 4100, 4100, "Main3",
        [](M&, A& a) { return a.GetRPM(); } },
    { "RPMAcceleration", "Airplanes.All.Main.RPMAcceleration", 800, 800, "Main",
        [](M&, A& a) { return a.GetRPMAcceleration(); } },
    { "RPMDeceleration", "Airplanes.All.Main.RPMDeceleration", 1200, 1200, "Main2",
        [](M&, A& a) { return a.GetRPMDeceleration(); } },
    { "MaxRPMDecreaseSpeed", "Airplanes.All.Main.MaxRPMDecreaseSpeed", 800, 800, "Main3",
        [](M&, A& a) { return a.GetMaxRPMDecreaseSpeed(); } },
    { "MaxRPMIncreaseSpeed", "Airplanes.All.Main.MaxRPMIncreaseSpeed", 1200, 1200, "Main",
        [](M&, A& a) { return a.GetMaxRPMIncreaseSpeed(); } },
    { "ScrewStartDisappearAngle", "Airplanes.ScrewStartDisappearAngle", 6, 6 * 0.017453292f, "Main2",
        [](M&, A& a) { return MainAirplaneFields::ScrewStartDisappearAngle(a); }, true },
    { "ScrewDisappearAngle", "Airplanes.ScrewDisappearAngle", 3, 3 * 0.017453292f, "Main3",
        [](M&, A& a) { return MainAirplaneFields::ScrewDisappearAngle(a); }, true },
    { "BBStartAppearAngle", "Airplanes.BBStartAppearAngle", 6, 6 * 0.017453292f, "Main",
        [](M&, A& a) { return MainAirplaneFields::BBStartAppearAngle(a); }, true },
    { "BBAppearAngle", "Airplanes.BBAppearAngle", 3, 3 * 0.017453292f, "Main2",
        [](M&, A& a) { return MainAirplaneFields::BBAppearAngle(a); }, true },
};

// Starts each test with all three main airplanes made and no tuning value set. The TEST_F cases
// further down use the same class without a parameter, so SetUp must not call GetParam, which
// works only inside a TEST_P.
class AirplaneTuning : public ShowSetup, public testing::WithParamInterface<TuningKeyCase> {
protected:
    void SetUp() override
    {
        // Has to come first: it creates the application and hands it the scenes that the lines
        // below fill and search.
        ShowSetup::SetUp();
        for (int n = 1; n <= 3; ++n)
            setup_test::AddMainAirplaneObjects(airplanes, n);
        app->InitAirplanes();
        // A failed ASSERT in SetUp keeps GoogleTest from running the test body, so the bodies can
        // count on Main, Main2 and Main3 being there.
        ASSERT_EQ(app->m_AirplaneManager.GetMainAirplaneCount(), 3u);
    }
    // Finds an airplane by name, as the tuning paths do, so the tests do not depend on its index.
    // The name must be one of the three made in SetUp.
    MainAirplane& Named(const std::string& name)
    {
        MainAirplane* found = nullptr;
        for (MainAirplane* a : app->m_AirplaneManager.GetMainAirplanes())
            if (a->GetName() == name)
                found = a;
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
};

// Every key arrives, converted where it must be, at the airplane it names:
// the value is set, its change goes through the application's dispatch
// (which applies all "Airplanes" settings again), and the stored value is
// read back.
TEST_P(AirplaneTuning, KeyReachesItsAirplane)
{
    const TuningKeyCase& c = GetParam();
    // Skips only the rows that depend on the airplane classes' setters; values the set-up stores
    // itself are checked in any case.
    if (c.bySetter)
        SKIP_WITHOUT_AIRPLANE_CLASSES();
    // Both steps are needed: this one stores the value, and the dispatch after it makes the
    // application read the stored values again.
    SetTuning(c.path, c.value);
    app->OnValueChanged(c.path, c.value);
    // An empty name starts with its terminating zero, so the condition is false and "Main" is
    // taken. For the manager's rows it only supplies a valid reference.
    MainAirplane& airplane = Named(*c.airplane ? c.airplane : "Main");
    // The tolerance is absolute up to a size of 1 and relative above: 1e-6 for an angle of 0.5236,
    // but 0.008 for 8000, where float steps are coarser.
    EXPECT_NEAR(c.read(app->m_AirplaneManager, airplane), c.expected, 1e-6f * std::max(1.0f, std::fabs(c.expected)));
}

// The generated names read like Airplanes/AirplaneTuning.KeyReachesItsAirplane/MaxSpeed, so a
// single key can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Airplanes, AirplaneTuning, testing::ValuesIn(kTuningKeys),
    [](const testing::TestParamInfo<TuningKeyCase>& info) { return std::string(info.param.name); });

// A change of any "Airplanes" value reapplies everything, which brings the
// engines back to their working RPM.
TEST_F(AirplaneTuning, ReapplyingResetsTheEngineSpeed)
{
    SetTuning("Airplanes.All.Main.WorkingRPM", 4100);
    app->ApplyAirplaneSettings();
    // Writes the current speed straight into the field, past the settings. 5000 differs from the
    // working RPM, so the checks at the end can tell a reset from a value left alone.
    for (MainAirplane* a : app->m_AirplaneManager.GetMainAirplanes())
        MainAirplaneFields::RPM(*a) = 5000;
    // A key that has nothing to do with engines, to show that the reset comes from reapplying as a
    // whole.
    SetTuning("Airplanes.AreaRadius", 10);
    app->ApplyAirplaneSettings();
    // All three airplanes must return to 4100, since each takes its working RPM from the section
    // of "Main".
    for (MainAirplane* a : app->m_AirplaneManager.GetMainAirplanes())
        EXPECT_FLOAT_EQ(a->GetRPM(), 4100);
}

// Keys the tuning file lacks are created holding 0 and read as 0.
TEST_F(AirplaneTuning, MissingKeysReadAsZero)
{
    app->ApplyAirplaneSettings();
    // No test code has set these keys, so they can exist only because the settings were read.
    EXPECT_TRUE(app->m_TuningControl.HasLeaf("Airplanes.All.Main3.RollNoiseStrength"));
    EXPECT_TRUE(app->m_TuningControl.HasLeaf("Airplanes.BBAppearAngle"));
    // Pitch limits are read from the section of "Main" alone. That this key is absent also shows
    // that leaves come from reading and are not created for every airplane in advance.
    EXPECT_FALSE(app->m_TuningControl.HasLeaf("Airplanes.All.Main2.MaxPitch")) << "never read";
    EXPECT_EQ(app->m_AirplaneManager.GetAreaRadius(), 0.0f);
    EXPECT_EQ(Named("Main2").GetMaxSpeed(), 0.0f);
}

} // namespace
