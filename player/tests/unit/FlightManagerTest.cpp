// The airplane manager: the waypoint sequence the main airplanes share, the
// choice of landmarks, flight levels, and the launches of the background
// airplanes at each cut.
#include "FlightTestSupport.h"

#include <Engine/DebugInfo.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace flight_test;

// The base fixture supplies the scene and the AddDummy helper. The manager is given scene objects
// by pointer or looks them up by name, so a test fills the scene first and then registers with the
// manager.
class FlightManagerTest : public FlightTest {
protected:
    void TearDown() override
    {
        // The manager goes before the base class cleans up, so it does not outlive scene objects
        // whose pointers it was handed.
        manager.reset();
        FlightTest::TearDown();
    }

    // Three landmarks on a triangle with sides of about `side` units.
    std::vector<Object*> Triangle(const std::string& prefix, float side, const D3DXVECTOR3& at = { 0, 0, 0 })
    {
        // The objects come back in corner order and are named prefix0, prefix1 and prefix2. Two
        // triangles in one scene need different prefixes, because the manager is later told only
        // the names.
        std::vector<Object*> objects;
        // The factor is the sine of 60 degrees, which makes the triangle equilateral. A side of
        // 5000 gives a height of about 4330, so the third corner (2500, 4330, 0) is 5000 from both
        // others.
        const float h = side * 0.8660254f;
        const D3DXVECTOR3 corners[3] = { { 0, 0, 0 }, { side, 0, 0 }, { side / 2, h, 0 } };
        for (int i = 0; i < 3; ++i)
            objects.push_back(AddDummy(prefix + std::to_string(i), at + corners[i]));
        return objects;
    }

    // Registration goes by name through the scene, so this also exercises the lookup. An object
    // that is not in the scene would be logged and left out instead of becoming a landmark.
    void AddMainPositions(const std::vector<Object*>& objects)
    {
        for (Object* o : objects)
            manager->AddMainControlPosition(scene.get(), o->GetName());
    }
    void AddSecondaryPositions(const std::vector<Object*>& objects)
    {
        for (Object* o : objects)
            manager->AddSecondaryControlPosition(scene.get(), o->GetName());
    }

    // The show's thirteen background airplanes: ten fighters, the airship and
    // two bombers, each bomber escorted by two of the German fighters.
    void AddBackgroundFleet()
    {
        // The four German names are looked up again below to make escorts, so a name changed here
        // must change there too.
        const char* fighters[] = { "Fighter_ger_1", "Fighter_ger_2", "Fighter_ger_3", "Fighter_ger_4", "Fighter_eng_1",
            "Fighter_eng_2", "Fighter_eng_3", "Fighter_eng_4", "Fighter_eng_5", "Fighter_eng_6" };
        for (const char* name : fighters)
            manager->AddFighter(name, AddDummy(std::string("dummy_") + name, { 0, 0, 0 }));
        manager->AddDirigible("Dirigible", AddDummy("dummy_sl2", { 0, 0, 0 }));
        Airplane* bomber1 = manager->AddBomber("Bomber1", AddDummy("dummy_gotha_gIV_01", { 0, 0, 0 }));
        Airplane* bomber2 = manager->AddBomber("Bomber2", AddDummy("dummy_gotha_gIV_02", { 0, 0, 0 }));
        // FindAirplane works on what has been added so far, which is why the fighters are added
        // before the bombers take followers. Four of the thirteen become followers, leaving nine
        // airplanes that need a flight level of their own.
        bomber1->AddFollower(manager->FindAirplane("Fighter_ger_1"));
        bomber1->AddFollower(manager->FindAirplane("Fighter_ger_3"));
        bomber2->AddFollower(manager->FindAirplane("Fighter_ger_2"));
        bomber2->AddFollower(manager->FindAirplane("Fighter_ger_4"));
        for (Airplane* a : manager->GetBackgroundAirplanes()) {
            a->SetMinSpeed(90.0f);
            a->SetMaxSpeed(120.0f);
            a->SetRollOffset(0.0f);
            a->SetRollFactor(0.0f);
        }
        manager->SetAreaPosition({ 1000, 0, 400 });
        manager->SetAreaRadius(6000.0f);
        // A level's altitude is the base height plus the level times the spacing: level 0 flies at
        // 295 and level 8 at 295 + 8 * 50 = 695.
        manager->SetBackgroundLevelSpacing(50.0f);
        manager->SetBackgroundBaseHeight(295.0f);
    }

    // Keyed by name and not by pointer, so that the levels of two separately built fleets can be
    // compared. Followers and idle airplanes appear with -1.
    std::map<std::string, int> Levels() const
    {
        std::map<std::string, int> levels;
        for (Airplane* a : manager->GetBackgroundAirplanes())
            levels[a->GetName()] = a->GetFlightLevel();
        return levels;
    }

    std::unique_ptr<AirplaneManager> manager = std::make_unique<AirplaneManager>();
};

TEST_F(FlightManagerTest, FirstRequestCreatesWaypointZero)
{
    AddMainPositions(Triangle("Church", 5000.0f));
    unsigned number = 0;
    // The number is passed by reference: it names the waypoint wanted and is moved on to the next
    // one when the request succeeds. The null caller stands outside the list of main airplanes.
    Object* first = manager->GetWaypoint(nullptr, number);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(number, 1u);
    ASSERT_EQ(manager->GetWaypoints().size(), 1u);
    EXPECT_EQ(manager->GetWaypoints().front().number, 0u);
    EXPECT_EQ(manager->GetWaypoints().front().controlPosition, first);
}

TEST_F(FlightManagerTest, EveryAirplaneGetsTheSameSequence)
{
    AddMainPositions(Triangle("Church", 5000.0f));
    AddSecondaryPositions(Triangle("Village", 4000.0f, { 300, 9000, 0 }));
    // Three callers asking at their own pace, in different interleavings.
    unsigned a = 0, b = 0, c = 0;
    // After 30 rounds the callers have made 30, 15 and 10 requests. The slower ones therefore ask
    // for numbers created earlier for the first caller and must be given the stored landmarks, not
    // fresh random ones. No main airplane is registered, so nothing has been trimmed from under
    // them.
    std::vector<Object*> seenA, seenB, seenC;
    for (int round = 0; round < 30; ++round) {
        seenA.push_back(manager->GetWaypoint(nullptr, a));
        if (round % 2 == 0)
            seenB.push_back(manager->GetWaypoint(nullptr, b));
        if (round % 3 == 0)
            seenC.push_back(manager->GetWaypoint(nullptr, c));
    }
    for (size_t i = 0; i < seenB.size(); ++i)
        EXPECT_EQ(seenB[i], seenA[i]) << "waypoint " << i;
    for (size_t i = 0; i < seenC.size(); ++i)
        EXPECT_EQ(seenC[i], seenA[i]) << "waypoint " << i;
    // Consecutive landmarks lie more than four turn radii apart.
    for (size_t i = 1; i < seenA.size(); ++i) {
        ASSERT_NE(seenA[i], nullptr);
        const D3DXVECTOR3 step = PositionOf(seenA[i]) - PositionOf(seenA[i - 1]);
        // Any two of these six landmarks are about 4000 or more apart, so with this layout the
        // check fails only when the same landmark comes twice in a row.
        EXPECT_GT(D3DXVec3Length(&step), 4 * 700.0f);
    }
}

// Each waypoint comes from either list with even odds: over 400 waypoints
// each list gives about half (a binomial spread of 10; 50 is five of them).
TEST_F(FlightManagerTest, WaypointsComeFromBothListsEvenly)
{
    const std::vector<Object*> main = Triangle("Church", 5000.0f);
    // From any landmark at least two others of its own list and all three of the other list are
    // far enough away. Neither list is ever without a candidate, so a fallback cannot skew the
    // even odds.
    const std::vector<Object*> secondary = Triangle("Village", 4000.0f, { 300, 9000, 0 });
    AddMainPositions(main);
    AddSecondaryPositions(secondary);
    const std::set<Object*> secondarySet(secondary.begin(), secondary.end());
    const std::set<Object*> mainSet(main.begin(), main.end());
    unsigned number = 0;
    int fromMain = 0, fromSecondary = 0;
    std::set<Object*> seen;
    for (int i = 0; i < 400; ++i) {
        Object* waypoint = manager->GetWaypoint(nullptr, number);
        ASSERT_NE(waypoint, nullptr);
        seen.insert(waypoint);
        fromMain += mainSet.count(waypoint) != 0;
        fromSecondary += secondarySet.count(waypoint) != 0;
    }
    // The two sets share no object, so a sum of 400 means that each waypoint belongs to exactly
    // one of the lists.
    EXPECT_EQ(fromMain + fromSecondary, 400);
    EXPECT_NEAR(fromSecondary, 200, 50);
    EXPECT_NEAR(fromMain, 200, 50);
    EXPECT_EQ(seen.size(), main.size() + secondary.size()) << "every landmark of both lists is visited";
}

TEST_F(FlightManagerTest, WaypointsEveryMainAirplaneHasPassedAreTrimmed)
{
    AddMainPositions(Triangle("Church", 5000.0f));
    MainAirplane* planes[3];
    for (int i = 0; i < 3; ++i)
        planes[i] = manager->AddMainAirplane("Main" + std::to_string(i), AddDummy("Body" + std::to_string(i), {}));
    // An outside counter creates waypoints 0 to 4 without moving any airplane's own number, so all
    // five are still held before the trimming request.
    unsigned counter = 0;
    for (int i = 0; i < 5; ++i)
        manager->GetWaypoint(nullptr, counter);
    ASSERT_EQ(manager->GetWaypoints().size(), 5u);

    // The slowest airplane decides what is kept. With 5, 3 and 4 as the next numbers wanted,
    // waypoints 0 to 2 are behind all three, while 3 is still needed by the second airplane.
    MainAirplaneAccess::WaypointNumber(*planes[0]) = 5;
    MainAirplaneAccess::WaypointNumber(*planes[1]) = 3;
    MainAirplaneAccess::WaypointNumber(*planes[2]) = 4;
    // The airplane's own number is handed in by reference, so this one request creates waypoint 5,
    // advances the airplane to 6 and trims the front of the list.
    Object* fifth = manager->GetWaypoint(planes[0], MainAirplaneAccess::WaypointNumber(*planes[0]));
    EXPECT_EQ(MainAirplaneAccess::WaypointNumber(*planes[0]), 6u);
    std::vector<unsigned> numbers;
    for (const auto& w : manager->GetWaypoints())
        numbers.push_back(w.number);
    EXPECT_EQ(numbers, (std::vector<unsigned> { 3, 4, 5 }));
    EXPECT_EQ(manager->GetWaypoints().back().controlPosition, fifth);
    // A number already trimmed away is gone for a caller outside the list.
    unsigned old = 1;
    // The null result comes with an unchanged number, so a failed request does not skip a
    // waypoint.
    EXPECT_EQ(manager->GetWaypoint(nullptr, old), nullptr);
    EXPECT_EQ(old, 1u);
}

TEST_F(FlightManagerTest, PickChoosesAmongLandmarksFarEnoughAway)
{
    const std::vector<Object*> abc = Triangle("Church", 3000.0f); // all sides above 2800
    manager->SetTurnRadius(700.0f);
    std::map<Object*, int> counts;
    // Indexing the map creates an entry for whatever was picked, a null pointer included, which is
    // how the count checks below can notice a pick that must not happen.
    for (int i = 0; i < 2000; ++i)
        ++counts[manager->PickControlPosition(abc, abc[0])];
    EXPECT_EQ(counts.count(abc[0]), 0u);
    EXPECT_EQ(counts.count(nullptr), 0u);
    // Two landmarks qualify, so each expects half of 2000 picks. The binomial spread is about 22,
    // so the allowance of 100 is more than four spreads.
    EXPECT_NEAR(counts[abc[1]], 1000, 100);
    EXPECT_NEAR(counts[abc[2]], 1000, 100);
    // Without a previous landmark the whole list is open.
    std::set<Object*> any;
    // With three equally open landmarks, the chance that 200 picks miss one of them is negligible.
    for (int i = 0; i < 200; ++i)
        any.insert(manager->PickControlPosition(abc, nullptr));
    EXPECT_EQ(any.size(), 3u);

    manager->SetTurnRadius(1000.0f); // four radii: 4000, beyond every side
    // PickControlPosition itself reports that nothing qualifies by returning null. Staying at the
    // previous landmark is decided in GetWaypoint, as the next test shows.
    EXPECT_EQ(manager->PickControlPosition(abc, abc[0]), nullptr);
    EXPECT_EQ(manager->PickControlPosition({}, nullptr), nullptr);
}

TEST_F(FlightManagerTest, WithoutAQualifyingLandmarkThePreviousOneStays)
{
    const std::vector<Object*> main = Triangle("Church", 3000.0f);
    AddMainPositions(main);
    // Four radii are now 20000 against sides of 3000. The first request still succeeds because
    // there is no previous landmark to measure from.
    manager->SetTurnRadius(5000.0f);
    unsigned number = 0;
    Object* first = manager->GetWaypoint(nullptr, number);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(manager->GetWaypoint(nullptr, number), first);
    // Repeated landmarks are still separate waypoints: one first request and ten repeats leave the
    // number at 11.
    EXPECT_EQ(number, 11u);
}

TEST_F(FlightManagerTest, AnEmptyListFallsBackToTheOther)
{
    AddSecondaryPositions(Triangle("Village", 4000.0f));
    unsigned number = 0;
    // Each draw picks the empty main list with even odds, so the chance that 20 requests never
    // need the fallback is about one in a million.
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(manager->GetWaypoint(nullptr, number), nullptr) << "waypoint " << i;
}

TEST_F(FlightManagerTest, NoLandmarksAtAllGiveNoWaypoint)
{
    unsigned number = 0;
    EXPECT_EQ(manager->GetWaypoint(nullptr, number), nullptr);
    // The number stays at 0 and no empty entry is stored, so the same waypoint can be asked for
    // again once landmarks exist.
    EXPECT_EQ(number, 0u);
    EXPECT_TRUE(manager->GetWaypoints().empty());
    // A main airplane then waits where it is.
    MainAirplane* plane = manager->AddMainAirplane("Main", AddDummy("Body", {}));
    plane->SetPosition({ 10, 20, 30 });
    for (int i = 0; i < 3; ++i)
        plane->Update(kStep, scene.get());
    EXPECT_EQ(plane->GetPosition(), D3DXVECTOR3(10, 20, 30));
    EXPECT_EQ(plane->GetCurrentTarget(), nullptr);

    // An airplane at the end of its route without a next waypoint waits there.
    MainAirplaneAccess::CurrentTarget(*plane) = AddDummy("Church", { 5000, 0, 0 });
    plane->GetRoute().BuildCustomPath({ { 0, 0, 300 }, { 100, 0, 300 } });
    plane->SetDistance(95.0f);
    plane->SetPosition({ 95, 0, 300 });
    plane->SetSpeed(100.0f);
    // One second at speed 100 would carry the distance from 95 to 195, past the route's length of
    // 100. Without a next waypoint the step is dropped whole: the airplane neither moves to the
    // end at 100 nor rebuilds its route.
    plane->Update(1.0f, scene.get());
    EXPECT_EQ(plane->GetPosition(), D3DXVECTOR3(95, 0, 300));
    EXPECT_EQ(plane->GetDistance(), 95.0f);
    EXPECT_EQ(plane->GetRoute().GetLength(), 100.0f);
}

TEST_F(FlightManagerTest, MissingObjectsAreLoggedAndLeftOut)
{
    LogCapture log;
    EXPECT_EQ(manager->AddMainAirplane("Main", nullptr), nullptr);
    EXPECT_EQ(manager->AddFighter("F", nullptr), nullptr);
    EXPECT_EQ(manager->AddBomber("B", nullptr), nullptr);
    EXPECT_EQ(manager->AddDirigible("D", nullptr), nullptr);
    manager->AddMainControlPosition(scene.get(), "Church_404");
    manager->AddSecondaryControlPosition(scene.get(), "Bridge_404");
    EXPECT_TRUE(log.Contains("Error failed to add main airplane.\n"));
    EXPECT_TRUE(log.Contains("Error failed to add fighter.\n"));
    EXPECT_TRUE(log.Contains("Error failed to add bomber.\n"));
    EXPECT_TRUE(log.Contains("Error failed to add dirigible.\n"));
    EXPECT_TRUE(
        log.Contains("Error at function AirplaneManager::AddMainControlPosition no object with name Church_404.\n"));
    EXPECT_TRUE(log.Contains(
        "Error at function AirplaneManager::AddSecondaryControlPosition no object with name Bridge_404.\n"));
    // The failed calls leave no null entries behind, so code that walks the lists does not meet
    // them.
    EXPECT_EQ(manager->GetAirplaneCount(), 0u);
    unsigned number = 0;
    EXPECT_EQ(manager->GetWaypoint(nullptr, number), nullptr);
}

TEST_F(FlightManagerTest, ListsAndLookups)
{
    MainAirplane* main = manager->AddMainAirplane("Main", AddDummy("Body", {}));
    Airplane* fighter = manager->AddFighter("Fighter_ger_1", AddDummy("F1", {}));
    Airplane* ship = manager->AddDirigible("Dirigible", AddDummy("Ship", {}));
    EXPECT_EQ(manager->GetAirplaneCount(), 3u);
    EXPECT_EQ(manager->GetMainAirplaneCount(), 1u);
    EXPECT_EQ(manager->GetFirstMainAirplane(), main);
    // The background list leaves out the main airplane and keeps the order in which the others
    // were added.
    EXPECT_EQ(manager->GetBackgroundAirplanes(), (std::vector<Airplane*> { fighter, ship }));
    EXPECT_EQ(manager->FindAirplane("Dirigible"), ship);
    // The name given is only the beginning of an existing one, so this shows that the whole name
    // has to match.
    EXPECT_EQ(manager->FindAirplane("Fighter_ger"), nullptr);
    EXPECT_TRUE(main->IsFlying());
    EXPECT_TRUE(main->IsVisible());
    // A background airplane starts grounded and hidden, with -1 for no level, until a launch gives
    // it one. A main airplane flies from the moment it is added.
    EXPECT_FALSE(fighter->IsFlying());
    EXPECT_FALSE(fighter->IsVisible());
    EXPECT_EQ(fighter->GetFlightLevel(), -1);

    // Both setters reach airplanes that were added earlier, not just later ones. The interval also
    // becomes the running cooldown at once.
    manager->SetTurnRadius(800.0f);
    EXPECT_EQ(main->GetTurnRadius(), 800.0f);
    manager->SetChangeAltitudeInterval(15.0f);
    EXPECT_EQ(main->GetAltitudeChangeCooldown(), 15.0f);
}

TEST_F(FlightManagerTest, MainFlightLevelsAreAShuffledPermutation)
{
    manager->SetBaseAltitude(750.0f);
    manager->SetLevelSpacing(30.0f);
    std::set<std::vector<int>> orders;
    for (int run = 0; run < 10; ++run) {
        AirplaneManager fresh;
        fresh.SetBaseAltitude(750.0f);
        fresh.SetLevelSpacing(30.0f);
        std::vector<int> levels;
        for (int i = 0; i < 3; ++i) {
            // The run number is part of the body's name because all ten runs add their objects to
            // the same scene.
            MainAirplane* p = fresh.AddMainAirplane(
                "Main" + std::to_string(i), AddDummy("Body" + std::to_string(run) + std::to_string(i), {}));
            p->SetChangeAltitudeInterval(15.0f);
        }
        fresh.AssignMainFlightLevels();
        for (MainAirplane* p : fresh.GetMainAirplanes()) {
            levels.push_back(p->GetFlightLevel());
            // Previous and current level agree, and so do altitude and target, so no climb or
            // descent is pending at the start. Level 2, for example, begins at 750 + 2 * 30 = 810.
            EXPECT_EQ(p->GetPreviousFlightLevel(), p->GetFlightLevel());
            EXPECT_FLOAT_EQ(p->GetAltitude(), 750.0f + 30.0f * float(p->GetFlightLevel()));
            EXPECT_EQ(p->GetTargetAltitude(), p->GetAltitude());
            EXPECT_EQ(p->GetAltitudeChangeCooldown(), 15.0f);
        }
        // A copy is sorted to check that the levels are 0, 1 and 2, while the unsorted order is
        // kept to compare the runs.
        std::vector<int> sorted = levels;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int> { 0, 1, 2 }));
        orders.insert(levels);
    }
    // There are six possible orders, so ten runs of a real shuffle all agree about once in ten
    // million times.
    EXPECT_GT(orders.size(), 1u);
}

TEST_F(FlightManagerTest, ACutLaunchesEveryIdleAirplaneOnAFreeLevel)
{
    AddBackgroundFleet();
    // Nine levels are exactly enough for the thirteen airplanes less the four escorts, so one cut
    // can launch them all and use up the list.
    manager->SetNumBackgroundLevels(9);
    manager->Update(scene.get());
    for (Airplane* a : manager->GetBackgroundAirplanes())
        EXPECT_FALSE(a->IsFlying()) << "nothing starts before a cut";

    // The request only sets a flag. The next Update performs the launch and clears it, so one
    // request launches once.
    manager->RequestLaunch();
    manager->Update(scene.get());
    EXPECT_FALSE(manager->IsLaunchRequested());
    std::set<int> taken;
    int escorts = 0;
    for (Airplane* a : manager->GetBackgroundAirplanes()) {
        EXPECT_TRUE(a->IsFlying()) << a->GetName();
        EXPECT_TRUE(a->IsVisible()) << a->GetName();
        // An escort flies with its bomber and takes no level of its own. If it did, nine levels
        // would not be enough for the fleet.
        if (a->GetLeader()) {
            ++escorts;
            EXPECT_EQ(a->GetFlightLevel(), -1) << a->GetName();
            EXPECT_TRUE(a->GetLeader()->IsFlying());
            continue;
        }
        const int level = a->GetFlightLevel();
        EXPECT_TRUE(taken.insert(level).second) << "level " << level << " twice";
        EXPECT_FLOAT_EQ(a->GetAltitude(), 295.0f + 50.0f * float(level)) << a->GetName();
    }
    EXPECT_EQ(escorts, 4);
    EXPECT_EQ(taken, (std::set<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
    for (bool free : manager->GetFreeBackgroundLevels())
        EXPECT_FALSE(free);
    const auto first = Levels();

    // Another cut has nobody left to send.
    manager->RequestLaunch();
    manager->Update(scene.get());
    EXPECT_EQ(Levels(), first);

    // Which airplane takes which level changes with the generator.
    FlightManagerTest::TearDown();
    manager = std::make_unique<AirplaneManager>();
    scene = std::make_unique<Scene>(nullptr);
    srand(99);
    AddBackgroundFleet();
    manager->SetNumBackgroundLevels(9);
    manager->RequestLaunch();
    manager->Update(scene.get());
    EXPECT_NE(Levels(), first);
}

TEST_F(FlightManagerTest, AnEndedFlightFreesItsLevelForTheNextCut)
{
    AddBackgroundFleet();
    manager->SetNumBackgroundLevels(9);
    manager->RequestLaunch();
    manager->Update(scene.get());
    Airplane* ship = manager->FindAirplane("Dirigible");
    // The level is read before the flight ends, because ending it resets the airplane's level to
    // -1.
    const int level = ship->GetFlightLevel();
    // This distance is far past the end of the route, so the next Update ends the flight.
    ship->SetDistance(1e9f);
    manager->Update(scene.get());
    EXPECT_FALSE(ship->IsFlying());
    EXPECT_FALSE(ship->IsVisible());
    EXPECT_EQ(ship->GetFlightLevel(), -1);
    EXPECT_TRUE(manager->GetFreeBackgroundLevels()[size_t(level)]);

    manager->RequestLaunch();
    manager->Update(scene.get());
    EXPECT_TRUE(ship->IsFlying());
    // The other eight airplanes with levels are still flying, so the airship must get back the
    // level it gave up.
    EXPECT_EQ(ship->GetFlightLevel(), level) << "the one free level";
}

TEST_F(FlightManagerTest, ShrunkLevelsAreNoLongerHandedOut)
{
    AddBackgroundFleet();
    manager->SetNumBackgroundLevels(9);
    manager->SetNumBackgroundLevels(3);
    EXPECT_EQ(manager->GetFreeBackgroundLevels(), std::vector<bool>(3, true));
    manager->RequestLaunch();
    manager->Update(scene.get());
    int launched = 0;
    for (Airplane* a : manager->GetBackgroundAirplanes())
        if (a->IsFlying() && !a->GetLeader()) {
            // Escorts are skipped because they fly without a level whenever their bomber is
            // launched. Of the nine airplanes that need one, three get it and six stay on the
            // ground.
            ++launched;
            EXPECT_LT(a->GetFlightLevel(), 3);
        }
    EXPECT_EQ(launched, 3);
    // A negative count is ignored and the size stays 3.
    manager->SetNumBackgroundLevels(-1);
    EXPECT_EQ(manager->GetFreeBackgroundLevels().size(), 3u);
    manager->SetNumBackgroundLevels(5);
    // Growing the list keeps the three taken levels as taken and adds the new ones as free, so an
    // airborne airplane does not lose its level to another.
    EXPECT_EQ(manager->GetFreeBackgroundLevels(), (std::vector<bool> { false, false, false, true, true }));
}

TEST_F(FlightManagerTest, ReleasingALevelBeyondAShrunkListIsIgnored)
{
    AddBackgroundFleet();
    manager->SetNumBackgroundLevels(9);
    manager->RequestLaunch();
    manager->Update(scene.get());
    // All nine levels are in use after this launch, so one airplane is on level 8.
    Airplane* high = nullptr;
    for (Airplane* a : manager->GetBackgroundAirplanes())
        if (a->GetFlightLevel() == 8)
            high = a;
    ASSERT_NE(high, nullptr);
    // The list shrinks while level 8 is still being flown, so its holder later gives back an index
    // that the list of three no longer has.
    manager->SetNumBackgroundLevels(3);
    high->SetDistance(1e9f);
    manager->Update(scene.get());
    EXPECT_EQ(high->GetFlightLevel(), -1);
    // The airplanes on levels 0 to 2 are still up, so none of the three entries may turn free. The
    // returned level changes nothing.
    EXPECT_EQ(manager->GetFreeBackgroundLevels(), std::vector<bool>(3, false));
}

TEST_F(FlightManagerTest, TheAreaIsDrawnAsTheTwelveEdgesOfItsBox)
{
    manager->SetAreaPosition({ 1000, 0, 400 });
    // The area position is the centre of the box, so each side reaches half a dimension both ways:
    // x runs from 1000 - 4000 = -3000 to 5000, y from -3000 to 3000 and z from -100 to 900.
    manager->SetAreaDimension({ 8000, 6000, 1000 });
    CDebugInfo* debug = CDebugInfo::GetInstance();
    debug->GetWorldLines();
    // The line list is shared through the singleton and may already hold something, so only the
    // indices added by DrawArea are examined.
    const size_t before = debug->GetWorldLines().GetIndices().size();
    manager->DrawArea();
    const auto& vertices = debug->GetWorldLines().GetVertices();
    const auto& indices = debug->GetWorldLines().GetIndices();
    ASSERT_EQ(indices.size() - before, 24u);
    std::map<float, int> lengths;
    for (size_t i = before; i < indices.size(); i += 2) {
        const SimpleWorldVertex& a = vertices[indices[i]];
        const SimpleWorldVertex& b = vertices[indices[i + 1]];
        for (const SimpleWorldVertex* v : { &a, &b }) {
            EXPECT_TRUE(v->x == -3000 || v->x == 5000) << v->x;
            EXPECT_TRUE(v->y == -3000 || v->y == 3000) << v->y;
            EXPECT_TRUE(v->z == -100 || v->z == 900) << v->z;
        }
        // A box edge differs in one coordinate only, so this sum is its length. A diagonal would
        // add two or three dimensions, such as 8000 + 6000 = 14000, and show up as an unexpected
        // key.
        ++lengths[std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z)];
    }
    EXPECT_EQ(lengths, (std::map<float, int> { { 1000.0f, 4 }, { 6000.0f, 4 }, { 8000.0f, 4 } }));
    // Destroying the singleton keeps the drawn lines from being carried into a later test.
    CDebugInfo::DestroyInstance();
}

} // namespace
