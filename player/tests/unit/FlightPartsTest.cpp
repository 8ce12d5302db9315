// A main airplane's moving parts: control surfaces, the spinning engine,
// the propeller blur, the pilot objects, and the cockpit control rods.
#include "FlightTestSupport.h"
#include "WalkCounter.h"

#include "AerolumeAircraftApp.h"
#include "ControlRods.h"

#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/TexMap.h>

#include <algorithm>

namespace {

using namespace flight_test;

// The order is that of the arguments of SetParts, and the tests index parts by it: 0 and 1 are the
// left ailerons, 2 and 3 the right ones, 4 the elevator, 5 the rudder and 6 the engine.
const char* const kPartNames[7] = { "SC1_eleron_left01", "SC1_eleron_left02", "SC1_eleron_right01",
    "SC1_eleron_right02", "SC1_elevator_cs01", "SC1_rudder_cs01", "SC1_engine01" };

// D3DX writes its result through a pointer. These three wrappers return it instead, so that an
// expected matrix can be written as one product. Angles are in radians.
D3DXMATRIX RotationX(float a)
{
    D3DXMATRIX m;
    D3DXMatrixRotationX(&m, a);
    return m;
}

D3DXMATRIX RotationY(float a)
{
    D3DXMATRIX m;
    D3DXMatrixRotationY(&m, a);
    return m;
}

D3DXMATRIX RotationZ(float a)
{
    D3DXMATRIX m;
    D3DXMatrixRotationZ(&m, a);
    return m;
}

// A main airplane whose seven parts are plain objects at distinct places
// below its body, without noise on the surfaces.
class FlightPartsTest : public FlightTest {
protected:
    void SetUp() override
    {
        FlightTest::SetUp();
        body = AddDummy("Dummy_SC1_01", { 0, 0, 0 });
        // Each part gets its own offset, for instance (6, 10, 0.5) for the rudder at index 5. A
        // matrix written to the wrong part, or one that loses the rest translation, therefore
        // shows.
        for (int i = 0; i < 7; ++i)
            parts[i] = AddDummy(kPartNames[i], { float(i + 1), 2.0f * float(i), 0.5f }, body);
        plane = manager.AddMainAirplane("Main", body);
        plane->SetParts(scene.get(), kPartNames[0], kPartNames[1], kPartNames[2], kPartNames[3], kPartNames[4],
            kPartNames[5], kPartNames[6]);
        // The noise is turned off because the tests compare angles with exact expected values.
        plane->aileronNoise.factor = 0.0f;
        plane->tailNoise.factor = 0.0f;
        plane->flapsNoise.factor = 0.0f;
        // The ailerons are only moved while the maximum roll is above zero, so the fixture has to
        // set one.
        plane->SetMaxRoll(30.0f);
    }
    // This repeats the offsets used in SetUp and must be kept equal to them. With row vectors, a
    // rotation multiplied by this matrix turns the part about its own origin first and then puts
    // it in its place.
    D3DXMATRIX Rest(int i) const { return Translation({ float(i + 1), 2.0f * float(i), 0.5f }); }

    AirplaneManager manager;
    Object* body = nullptr;
    Object* parts[7] = {};
    MainAirplane* plane = nullptr;
};

TEST_F(FlightPartsTest, MissingPartsAreLoggedAndStopTheAnimation)
{
    LogCapture log;
    MainAirplane* other = manager.AddMainAirplane("Main2", AddDummy("Dummy_SC2_01", { 0, 0, 0 }));
    // The names that do exist belong to the first airplane's parts, so those objects show whether
    // the second airplane moved anything.
    other->SetParts(scene.get(), kPartNames[0], "SC2_nothing", kPartNames[2], kPartNames[3], kPartNames[4],
        kPartNames[5], "SC2_engine_gone");
    EXPECT_EQ(log.Count("Error while adding airplane parts, no object with name"), 2u);
    EXPECT_TRUE(log.Contains("Error while adding airplane parts, no object with name SC2_nothing.\n"));
    EXPECT_TRUE(log.Contains("Error while adding airplane parts, no object with name SC2_engine_gone.\n"));
    // A bank of 0.4 would turn the rudder by 0.2 if the animation ran, so an unmoved rudder shows
    // that it is stopped for the parts that were found as well.
    AirplaneAccess::Roll(*other) = 0.4f;
    other->SetWorkingRPM(3000.0f);
    for (int frame = 0; frame < 10; ++frame)
        other->UpdateControlSurfaces(kStep);
    for (int i : { 0, 2, 5 })
        EXPECT_TRUE(NearMatrix(parts[i]->GetLocalMatrix(), Rest(i))) << kPartNames[i] << " stays at rest";
}

TEST_F(FlightPartsTest, RudderFollowsHalfTheBank)
{
    AirplaneAccess::Roll(*plane) = 0.4f;
    // A single frame is enough: the rudder takes half the bank, 0.4 / 2 = 0.2 radians about y,
    // directly and without a rotation speed.
    plane->UpdateControlSurfaces(kStep);
    EXPECT_TRUE(NearMatrix(parts[5]->GetLocalMatrix(), RotationY(0.2f) * Rest(5)));
}

TEST_F(FlightPartsTest, AileronsMoveWhileTheBankBuildsAndReturnWhenItIsSteady)
{
    plane->aileronMaxRotation = 9.0f * kPi / 180.0f;
    plane->aileronRotationSpeed = 50.0f * kPi / 180.0f;
    plane->SetRollChangeSpeed(7.0f);
    // At 50 degrees a second the full 9 degrees take 0.18 seconds. The expected angle grows by
    // this step each frame until the limit caps it.
    const float perFrame = plane->aileronRotationSpeed * kStep;
    // Building up to the right: toward +9 degrees at the rotation speed.
    AirplaneAccess::RollChange(*plane) = 0.01f;
    for (int frame = 1; frame <= 20; ++frame) {
        plane->UpdateControlSurfaces(kStep);
        EXPECT_NEAR(plane->aileronAngle, std::min(perFrame * float(frame), plane->aileronMaxRotation), 1e-6f);
    }
    const float a = plane->aileronAngle;
    // The two sides turn in opposite directions about z, with the left pair taking the negated
    // angle.
    EXPECT_TRUE(NearMatrix(parts[0]->GetLocalMatrix(), RotationZ(-a) * Rest(0)));
    EXPECT_TRUE(NearMatrix(parts[1]->GetLocalMatrix(), RotationZ(-a) * Rest(1)));
    EXPECT_TRUE(NearMatrix(parts[2]->GetLocalMatrix(), RotationZ(a) * Rest(2)));
    EXPECT_TRUE(NearMatrix(parts[3]->GetLocalMatrix(), RotationZ(a) * Rest(3)));
    // Steady: a change within half the roll speed's step counts as none.
    AirplaneAccess::RollChange(*plane) = 7.0f * kPi / 180.0f * 0.5f * kStep * 0.9f;
    for (int frame = 0; frame < 20; ++frame)
        plane->UpdateControlSurfaces(kStep);
    // The comparison is exact because the last step stops at zero instead of swinging past it.
    EXPECT_EQ(plane->aileronAngle, 0.0f);
    // Building to the left: toward -9 degrees.
    AirplaneAccess::RollChange(*plane) = -0.01f;
    for (int frame = 0; frame < 40; ++frame)
        plane->UpdateControlSurfaces(kStep);
    EXPECT_NEAR(plane->aileronAngle, -plane->aileronMaxRotation, 1e-6f);
    // Without max roll the ailerons keep their last matrices.
    const D3DXMATRIX last = parts[0]->GetLocalMatrix();
    plane->SetMaxRoll(0.0f);
    AirplaneAccess::RollChange(*plane) = 0.0f;
    for (int frame = 0; frame < 40; ++frame)
        plane->UpdateControlSurfaces(kStep);
    EXPECT_EQ(plane->aileronAngle, 0.0f);
    EXPECT_TRUE(NearMatrix(parts[0]->GetLocalMatrix(), last));
}

// The bank is in radians and the expected deflection in degrees. Altitude against previous
// altitude tells whether the airplane climbs or descends. The vertical speeds carry no sign for
// the direction: they are positive in the descending cases too.
struct ElevatorCase {
    const char* name;
    float roll;
    float altitude, previousAltitude, targetAltitude;
    float verticalSpeed, previousVerticalSpeed;
    float expectedDegrees;
};

class FlightElevator : public FlightPartsTest, public ::testing::WithParamInterface<ElevatorCase> { };

TEST_P(FlightElevator, DeflectsWhileTheClimbChangesSpeed)
{
    const ElevatorCase& c = GetParam();
    // The two limits differ so that a result shows which one was reached: 5 degrees for pulling up
    // and 2 for pushing down.
    plane->elevatorMaxUp = 5.0f * kPi / 180.0f;
    plane->elevatorMaxDown = 2.0f * kPi / 180.0f;
    plane->elevatorRotationSpeed = 50.0f * kPi / 180.0f;
    // This is the full vertical speed. The last case flies at exactly 10 to show that a climb at a
    // steady speed adds no deflection.
    plane->SetAltitudeSpeed(10.0f);
    AirplaneAccess::Roll(*plane) = c.roll;
    plane->SetAltitude(c.altitude);
    MainAirplaneAccess::PreviousAltitude(*plane) = c.previousAltitude;
    MainAirplaneAccess::TargetAltitude(*plane) = c.targetAltitude;
    MainAirplaneAccess::VerticalSpeed(*plane) = c.verticalSpeed;
    MainAirplaneAccess::PreviousVerticalSpeed(*plane) = c.previousVerticalSpeed;
    // The flight values stay fixed while the elevator moves at its own speed. The largest goal,
    // about 5.7 degrees at 50 degrees a second, is reached well before the loop ends.
    for (int frame = 0; frame < 100; ++frame)
        plane->UpdateControlSurfaces(kStep);
    EXPECT_NEAR(plane->elevatorAngle, c.expectedDegrees * kPi / 180.0f, 1e-6f);
    EXPECT_TRUE(NearMatrix(parts[4]->GetLocalMatrix(), RotationZ(plane->elevatorAngle) * Rest(4)));
}

// The turn value is half the size of the bank, whichever side it is on: -0.2 radians give 0.1, or
// 5.729578 degrees, and 0.1 gives 2.864789. The first case also shows that the 5 degree limit does
// not cap the turn value. In a descent the signs swap: gaining speed pushes down and losing it
// pulls up.
INSTANTIATE_TEST_SUITE_P(Cases, FlightElevator,
    ::testing::Values(ElevatorCase { "LevelTurnTakesHalfTheBank", -0.2f, 780, 780, 780, 2.5f, 2.5f, 5.729578f },
        ElevatorCase { "ClimbSpeedingUpPullsUp", 0.0f, 760, 759, 780, 6.0f, 5.0f, 5.0f },
        ElevatorCase { "ClimbSlowingDownPushesDown", 0.0f, 778, 777, 780, 3.0f, 4.0f, -2.0f },
        ElevatorCase { "DescentSpeedingUpPushesDown", 0.0f, 770, 771, 750, 6.0f, 5.0f, -2.0f },
        ElevatorCase { "DescentSlowingDownPullsUp", 0.0f, 752, 753, 750, 3.0f, 4.0f, 5.0f },
        ElevatorCase { "FullVerticalSpeedKeepsTheTurnValue", 0.1f, 770, 769, 780, 10.0f, 10.0f, 2.864789f }),
    [](const ::testing::TestParamInfo<ElevatorCase>& info) { return std::string(info.param.name); });

TEST_F(FlightPartsTest, EngineMatrixChangesAtMostTwentyFiveTimesASecond)
{
    plane->SetWorkingRPM(6000.0f);
    Object* engine = parts[6];
    std::vector<int> updates;
    D3DXMATRIX previous = engine->GetLocalMatrix();
    float spun = 0.0f;
    for (int frame = 0; frame < 100; ++frame) {
        plane->UpdateControlSurfaces(0.01f);
        // The angle grows by rpm / 60 a second, so 6000 rpm and a frame of 0.01 seconds add 1
        // radian a frame. It is summed in frames without a matrix update too, because the spin
        // goes on between updates.
        spun += 6000.0f / 60.0f * 0.01f;
        // With zero tolerance any difference counts as an update, so the frames recorded are those
        // in which the matrix was rewritten.
        if (!NearMatrix(engine->GetLocalMatrix(), previous, 0.0f)) {
            updates.push_back(frame);
            // The spin so far, about x, at the engine's rest translation.
            EXPECT_TRUE(NearMatrix(engine->GetLocalMatrix(), RotationX(std::fmod(spun, 2 * kPi)) * Rest(6), 1e-3f))
                << "frame " << frame;
        }
        previous = engine->GetLocalMatrix();
    }
    // The hundred frames make one second, so 25 updates are expected, with one to spare for where
    // the first falls.
    EXPECT_NEAR(double(updates.size()), 25.0, 1.0);
    // An update is due every 0.04 seconds, or four frames. A gap of three is accepted because the
    // summed floating-point times can cross the limit a frame early.
    for (size_t i = 1; i < updates.size(); ++i)
        EXPECT_GE(updates[i] - updates[i - 1], 3) << "between frames " << updates[i - 1] << " and " << updates[i];

    // After a long frame every following frame updates until the timer has
    // caught up.
    plane->UpdateControlSurfaces(0.2f);
    for (int frame = 0; frame < 5; ++frame) {
        previous = engine->GetLocalMatrix();
        plane->UpdateControlSurfaces(0.01f);
        EXPECT_FALSE(NearMatrix(engine->GetLocalMatrix(), previous, 0.0f)) << "frame " << frame << " after";
    }
}

TEST_F(FlightPartsTest, PilotObjectsHideOnlyAsAGroup)
{
    GeomObject* pilot = AddGeom("SC2_Pilot01", { 0, 0, 0 }, body);
    GeomObject* head = AddGeom("SC2_Pilot01_head", { 0, 0, 0 }, pilot);
    GeomObject* stick1 = AddGeom("SC2_Joystick01", { 0, 0, 0 }, body);
    GeomObject* stick2 = AddGeom("SC2_Joystick02", { 0, 0, 0 }, body);
    // With one of the three objects null the call does nothing at all, so the pilot stays visible
    // rather than leaving a half-hidden group.
    plane->SetPilotObjects(pilot, stick1, nullptr);
    plane->SetPilotVisible(false);
    EXPECT_TRUE(pilot->IsVisible());
    plane->SetPilotObjects(pilot, stick1, stick2);
    EXPECT_EQ(plane->GetPilot(), pilot);
    plane->SetPilotVisible(false);
    // The head was not handed over. It is hidden because it hangs below the pilot, so hiding
    // reaches the whole subtree.
    for (GeomObject* g : { pilot, head, stick1, stick2 })
        EXPECT_FALSE(g->IsVisible()) << g->GetName();
    plane->SetPilotVisible(true);
    for (GeomObject* g : { pilot, head, stick1, stick2 })
        EXPECT_TRUE(g->IsVisible()) << g->GetName();
}

TEST_F(FlightPartsTest, RodsAreAimedFromStartToEndAndMissingOnesSkipped)
{
    // The two dummies hang on different parts, an aileron and the elevator, so moving one part
    // changes both the direction and the length between them. The rod itself belongs to neither
    // part.
    Object* start = AddDummy("Dummy_SC1_rod_el_right_up03", { 1, 2, 3 }, parts[0]);
    Object* end = AddDummy("Dummy_SC1_rod_el_right_dwn03", { 1, 2, 5 }, parts[4]);
    GeomObject* rod = AddGeom("SC1_rod_el_right03", { 7, 7, 7 });
    LogCapture log;
    std::vector<AirplaneRodInfo> rods;
    rods.emplace_back(scene.get(), start->GetName(), end->GetName(), rod->GetName());
    // Nothing in this entry can be found. It stays in the list all the same, so the update further
    // down has to pass over it.
    rods.emplace_back(scene.get(), "Dummy_missing_start", "Dummy_missing_end", "missing_rod");
    const std::string text = log.Text();
    const size_t first = text.find("Error at AirplaneRodInfo::AirplaneRodInfo no object Dummy_missing_start\n");
    const size_t second = text.find("Error at AirplaneRodInfo::AirplaneRodInfo no object Dummy_missing_end\n");
    const size_t third = text.find("Error at AirplaneRodInfo::AirplaneRodInfo no object missing_rod\n");
    // The lookups are reported in the order start, end, rod. A first or second message that is
    // absent gives npos and fails these comparisons, but an absent third one would pass, hence the
    // separate check.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
    // Three messages in all means that the rod whose objects exist logged nothing.
    EXPECT_EQ(log.Count("Error at AirplaneRodInfo::AirplaneRodInfo no object"), 3u);
    EXPECT_TRUE(NearMatrix(rods[0].restRotation, Translation({ 0, 0, 0 }))) << "the rest keeps no translation";

    // Move the parts the dummies ride on; the rod follows within the frame.
    parts[4]->SetLocalMatrix(Translation({ 40, 0, 0 }));
    CAerolumeAircraftApp::UpdateControlRods(scene.get(), rods);
    const D3DXVECTOR3 from = PositionOf(start), to = PositionOf(end);
    const D3DXVECTOR3 offset = PositionOf(rod) - from;
    EXPECT_LT(D3DXVec3Length(&offset), 1e-3f) << "rooted at the start dummy";
    D3DXVECTOR3 along(-1, 0, 0), world, u = to - from;
    // Transforming as a normal leaves out the translation. The result is not normalized, so that
    // its length can show any scaling below.
    D3DXVec3TransformNormal(&world, &along, &rod->GetWorldMatrix());
    D3DXVec3Normalize(&u, &u);
    EXPECT_NEAR(D3DXVec3Dot(&world, &u), 1.0f, 1e-4f) << "its local -x points at the end dummy";
    EXPECT_NEAR(D3DXVec3Length(&world), 1.0f, 1e-4f) << "no scaling";
}

// After the aim only the rods' own subtrees are walked again: objects
// elsewhere are walked once a frame, a rod's children follow it, and a rod
// below another aimed rod is walked once, with it.
TEST_F(FlightPartsTest, AfterTheAimOnlyTheRodsSubtreesAreWalkedAgain)
{
    Object* start = AddDummy("Dummy_SC1_rod_el_right_up03", { 1, 2, 3 }, parts[0]);
    Object* end = AddDummy("Dummy_SC1_rod_el_right_dwn03", { 1, 2, 5 }, parts[4]);
    GeomObject* outer = AddGeom("SC1_rod_el_right03", { 7, 7, 7 });
    GeomObject* inner = AddGeom("SC1_rod_el_right01", { 0, 0, 0 }, outer);
    Object* tip = AddDummy("SC1_rod_tip", { 0, 0, 1 }, inner);
    Object* elsewhere = AddDummy("SC1_elsewhere", { 0, 0, 0 }, body);
    std::vector<AirplaneRodInfo> rods;
    // The inner rod is listed before the outer one, against the order of the hierarchy, so the
    // result may not depend on parents coming first in the list.
    rods.emplace_back(scene.get(), start->GetName(), end->GetName(), inner->GetName());
    rods.emplace_back(scene.get(), start->GetName(), end->GetName(), outer->GetName());
    WalkCounter counters[3];
    Object* counted[3] = { elsewhere, inner, tip };
    // The counters are local variables attached to scene objects by pointer, so they are removed
    // again at the end of the test, before they go out of scope.
    for (int i = 0; i < 3; ++i)
        counted[i]->AddModifier(&counters[i]);

    CAerolumeAircraftApp::UpdateControlRods(scene.get(), rods);
    EXPECT_EQ(counters[0].walks, 1) << "an object outside the rods";
    // A separate walk for each of the two aimed rods would give 3 here: the frame's walk, the
    // inner rod's own and the outer one's.
    EXPECT_EQ(counters[1].walks, 2) << "the inner rod: the frame's walk and its outer rod's";
    EXPECT_EQ(counters[2].walks, 2) << "below both rods";
    // The tip follows the inner rod, aimed within its outer one.
    D3DXVECTOR3 expected;
    const D3DXVECTOR3 local(0, 0, 1);
    // The tip sits at (0, 0, 1) below the inner rod, so sending that point through the rod's world
    // matrix gives the place where it must be after the second walk.
    D3DXVec3TransformCoord(&expected, &local, &inner->GetWorldMatrix());
    const D3DXVECTOR3 offset = PositionOf(tip) - expected;
    EXPECT_LT(D3DXVec3Length(&offset), 1e-4f);
    D3DXMATRIX innerWorld;
    // With row vectors an object's world matrix is its local matrix times its parent's world
    // matrix. Equality here shows that the inner rod was walked after the outer one had its final
    // aim.
    D3DXMatrixMultiply(&innerWorld, &inner->GetLocalMatrix(), &outer->GetWorldMatrix());
    EXPECT_TRUE(NearMatrix(inner->GetWorldMatrix(), innerWorld)) << "the inner rod follows the outer one's aim";
    for (int i = 0; i < 3; ++i)
        counted[i]->RemoveModifier(&counters[i]);
}

// The baked airplanes pack: the real blades, billboard and rods.
class FlightPackPartsTest : public FlightPackTest {
protected:
    void SetUp() override
    {
        FlightPackTest::SetUp();
        airplanes = LoadPack("SC_flight.SSS");
        // The camera lives in a scene of its own, apart from the airplanes. UpdatePropellerBlur is
        // given this scene to find the point of view.
        landscape = std::make_unique<Scene>(nullptr);
        plane = manager.AddMainAirplane("Main", airplanes->FindObject("Dummy_SC1_01", OBJECT_TYPE_PLAIN));
        ASSERT_NE(plane, nullptr);
        for (int set = 1; set <= 3; ++set) {
            std::vector<GeomObject*> blades;
            for (int blade = 1; blade <= 6; ++blade) {
                char name[32];
                // The blade number comes first and the set number last, so blade 3 of set 2 is
                // SC1_screw03_02.
                std::snprintf(name, sizeof name, "SC1_screw%02d_%02d", blade, set);
                // An object that is not found is left out of the list, so the count of six below
                // is what reports a pack with incomplete blades.
                if (GeomObject* g = airplanes->FindGeomObject(name))
                    blades.push_back(g);
            }
            EXPECT_EQ(blades.size(), 6u) << "set " << set;
            sets[set - 1] = blades;
            plane->SetPropellerSet(set, blades);
        }
        billboard = airplanes->FindGeomObject("bb_SC1_screw_side01");
        ASSERT_NE(billboard, nullptr);
        plane->SetSideBillboard(billboard);
        // The range from 1800 to 6200 rpm has its middle at 4000, which is where the second blade
        // set is at full strength.
        plane->SetMinRPM(1800.0f);
        plane->SetMaxRPM(6200.0f);
        // The blades fade out between 6 and 3 degrees from the propeller plane and the billboard
        // fades in over the same angles, so one replaces the other.
        plane->SetScrewStartDisappearAngle(6.0f);
        plane->SetScrewDisappearAngle(3.0f);
        plane->SetBBStartAppearAngle(6.0f);
        plane->SetBBAppearAngle(3.0f);
        camera = new Camera("Camera01");
        landscape->AddObject(camera);
        landscape->SetCamera(camera);
    }
    void TearDown() override
    {
        landscape.reset();
        FlightPackTest::TearDown();
    }

    // The result is -1 when there is no diffuse map. The tests expect values from 0 to 255, so an
    // object without one fails instead of passing as transparent.
    static int Alpha(GeomObject* object)
    {
        Mesh* mesh = object->GetMesh(0);
        auto* diffuse = dynamic_cast<DiffuseMap*>(mesh->GetMaterial()->GetMap(MAP_DIFFUSE));
        return diffuse ? diffuse->GetAlphaFactor() : -1;
    }

    // The camera 50 units from the billboard at an angle from the propeller
    // plane (0: edge-on, 90: straight ahead).
    void ViewAt(float degrees)
    {
        const D3DXVECTOR3 b = PositionOf(billboard);
        const D3DXVECTOR3 d(1, 0, 0); // the airplane's heading
        plane->SetDirection(d);
        const float a = degrees * kPi / 180.0f;
        // The two directions are perpendicular, so the distance stays 50 at any angle. At 0
        // degrees the camera is offset by (0, 50, 0), within the propeller plane, and at 90
        // degrees by (50, 0, 0), straight ahead.
        const D3DXVECTOR3 c = b + 50.0f * (std::sin(a) * d + std::cos(a) * D3DXVECTOR3(0, 1, 0));
        camera->SetLocalMatrix(Translation(c));
        // The camera's world matrix has to be refreshed after its local one is set, or the blur
        // would be computed from the previous view.
        landscape->GetRoot()->Update();
    }

    AirplaneManager manager;
    Scene* airplanes = nullptr;
    std::unique_ptr<Scene> landscape;
    MainAirplane* plane = nullptr;
    std::vector<GeomObject*> sets[3];
    GeomObject* billboard = nullptr;
    Camera* camera = nullptr;
};

// The four integers are alpha factors from 0 to 255. The visibility of the billboard is listed
// separately, because at zero alpha it must be hidden and not merely transparent.
struct BlurCase {
    const char* name;
    float rpm;
    float viewDegrees;
    int set1, set2, set3, billboard;
    bool billboardShown;
};

class FlightPropellerBlur : public FlightPackPartsTest, public ::testing::WithParamInterface<BlurCase> { };

TEST_P(FlightPropellerBlur, BladesCrossFadeAndTheBillboardStandsInEdgeOn)
{
    const BlurCase& c = GetParam();
    plane->SetWorkingRPM(c.rpm);
    ViewAt(c.viewDegrees);
    // Speed and view are both set beforehand, and this single call derives all the alphas from
    // them without fading over time.
    plane->UpdatePropellerBlur(landscape.get());
    for (GeomObject* g : sets[0])
        EXPECT_EQ(Alpha(g), c.set1) << g->GetName();
    for (GeomObject* g : sets[1])
        EXPECT_EQ(Alpha(g), c.set2) << g->GetName();
    for (GeomObject* g : sets[2])
        EXPECT_EQ(Alpha(g), c.set3) << g->GetName();
    EXPECT_EQ(Alpha(billboard), c.billboard);
    EXPECT_EQ(billboard->IsVisible(), c.billboardShown);
}

// At 2900 rpm the speed is (2900 - 1800) / (4000 - 1800) = 0.5 of the way from set 1 to set 2, so
// each has half strength, 127.5 cut to 127. At 4.5 degrees, midway between 3 and 6, the third set
// and the billboard share the strength in the same way.
INSTANTIATE_TEST_SUITE_P(Cases, FlightPropellerBlur,
    ::testing::Values(BlurCase { "IdleSeenFromAhead", 1800, 90, 255, 0, 0, 0, false },
        BlurCase { "HalfwaySeenFromAhead", 4000, 90, 0, 255, 0, 0, false },
        BlurCase { "FullSeenFromAhead", 6200, 90, 0, 0, 255, 0, false },
        BlurCase { "QuarterWay", 2900, 90, 127, 127, 0, 0, false }, BlurCase { "EdgeOn", 6200, 0, 0, 0, 0, 255, true },
        BlurCase { "InsideTheInnerAngle", 6200, 2, 0, 0, 0, 255, true },
        BlurCase { "HalfwayBetweenTheAngles", 6200, 4.5f, 0, 0, 127, 127, true },
        BlurCase { "BeyondTheOuterAngle", 1800, 7, 255, 0, 0, 0, false }),
    [](const ::testing::TestParamInfo<BlurCase>& info) { return std::string(info.param.name); });

// The billboard is shown or hidden with everything below it only when the
// view turns across the appearing angle, or when something else changed the
// billboard itself: at a steady view nothing below it is walked (a pack may
// hang tens of thousands of objects there), so an object below it changed by
// hand stays as it is until then.
TEST_F(FlightPackPartsTest, TheBillboardIsShownOrHiddenOnlyWhenThatChanges)
{
    auto* below = new GeomObject("BelowTheBillboard");
    ASSERT_TRUE(airplanes->AddObject(below));
    ASSERT_TRUE(billboard->AddChild(below));
    plane->SetWorkingRPM(6200.0f);
    // The views alternate between shown and hidden, so each one turns across the appearing angle
    // and has to change the whole subtree.
    const struct {
        float viewDegrees;
        bool shown;
    } views[] = { { 0.0f, true }, { 90.0f, false }, { 2.0f, true } };
    for (const auto& view : views) {
        ViewAt(view.viewDegrees);
        plane->UpdatePropellerBlur(landscape.get());
        ASSERT_EQ(billboard->IsVisible(), view.shown) << view.viewDegrees;
        ASSERT_EQ(below->IsVisible(), view.shown) << view.viewDegrees;
        // The object below is set against the billboard on purpose. Any walk over the subtree in
        // the next three frames would set it back and give itself away.
        below->SetVisible(!view.shown, true);
        for (int frame = 0; frame < 3; ++frame)
            plane->UpdatePropellerBlur(landscape.get());
        EXPECT_EQ(below->IsVisible(), !view.shown) << "a steady view walks nothing below the billboard, "
                                                   << view.viewDegrees;
        // The object must agree with the billboard again before the next view. Left as it was, it
        // would already have the state the next view expects, and the check there would pass
        // without any change.
        below->SetVisible(view.shown, true);
    }

    // Shown by something else while seen from ahead: hidden again, all of it.
    ViewAt(90.0f);
    plane->UpdatePropellerBlur(landscape.get());
    // The view has not turned since the last call, so only the billboard's own state can tell the
    // next update that something has to be hidden again.
    billboard->SetVisible(true, true);
    plane->UpdatePropellerBlur(landscape.get());
    EXPECT_FALSE(billboard->IsVisible());
    EXPECT_FALSE(below->IsVisible());
}

TEST_F(FlightPackPartsTest, PartsAlphaIsClampedToTheByteRange)
{
    const struct {
        // The factor is the alpha times 255 with the fraction cut off, so 0.5 gives 127. A NaN
        // fails ordinary comparisons and has to end up at 0 explicitly rather than reach the
        // conversion to an integer.
        float alpha;
        int factor;
    } cases[] = { { -0.3f, 0 }, { 0.0f, 0 }, { 0.5f, 127 }, { 1.0f, 255 }, { 1.7f, 255 }, { std::nanf(""), 0 } };
    for (const auto& c : cases) {
        MainAirplane::SetPartsAlpha(sets[1], c.alpha);
        for (GeomObject* g : sets[1])
            EXPECT_EQ(Alpha(g), c.factor) << c.alpha;
    }
    // Objects without meshes are passed over.
    MainAirplane::SetPartsAlpha({ nullptr, airplanes->GetRoot() }, 0.5f);
}

TEST_F(FlightPackPartsTest, TheShowsThirtySixRodsFollowTheirDummies)
{
    CAerolumeAircraftApp app("");
    // The app only borrows the scene from the fixture. The pointer is cleared at the end of the
    // test so that the app is destroyed without it.
    app.m_pAirplanesScene = airplanes;
    LogCapture log;
    app.InitControlRods();
    EXPECT_FALSE(log.Contains("AirplaneRodInfo")) << log.Text();
    ASSERT_EQ(app.m_ControlRods.size(), 36u);
    // The first and last entries pin the order of the table as well as its length.
    EXPECT_EQ(app.m_ControlRods[0].rod->GetName(), "SC1_rod_el_right03");
    EXPECT_EQ(app.m_ControlRods[0].start->GetName(), "Dummy_SC1_rod_el_right_up03");
    EXPECT_EQ(app.m_ControlRods[35].rod->GetName(), "SC3_rod_rudd02");

    // Fly the body somewhere and deflect the ailerons and rudder.
    Object* body = airplanes->FindObject("Dummy_SC1_01", OBJECT_TYPE_PLAIN);
    D3DXMATRIX flight;
    D3DXMatrixRotationZ(&flight, 1.0f);
    // A turn and a large offset make sure that the aim works in world space. With the body at the
    // origin, local and world directions could be mixed up unnoticed.
    body->SetLocalMatrix(flight * Translation({ 2000, -300, 780 }));
    plane->SetParts(airplanes, kPartNames[0], kPartNames[1], kPartNames[2], kPartNames[3], kPartNames[4], kPartNames[5],
        kPartNames[6]);
    // The larger aileron limit and the bank below move the surfaces well away from rest, so the
    // rods' end dummies shift against their start dummies.
    plane->aileronMaxRotation = 0.3f;
    AirplaneAccess::RollChange(*plane) = 0.1f;
    AirplaneAccess::Roll(*plane) = 0.5f;
    for (int frame = 0; frame < 20; ++frame)
        plane->UpdateControlSurfaces(kStep);
    app.UpdateControlRods();
    for (const AirplaneRodInfo& r : app.m_ControlRods) {
        const D3DXVECTOR3 from = PositionOf(r.start);
        D3DXVECTOR3 u = PositionOf(r.end) - from;
        D3DXVec3Normalize(&u, &u);
        const D3DXVECTOR3 offset = PositionOf(r.rod) - from;
        // The tolerance is wider than for the single rod near the origin, because floats are
        // coarser at coordinates in the thousands.
        EXPECT_LT(D3DXVec3Length(&offset), 1e-2f) << r.rod->GetName();
        // The rod's own axis (local -x before its rest rotation) points at
        // the end dummy.
        D3DXMATRIX restInverse;
        D3DXMatrixInverse(&restInverse, nullptr, &r.restRotation);
        D3DXVECTOR3 axis(-1, 0, 0), model, world;
        // The real rods have a rest rotation, unlike the plain one tested above. Its inverse turns
        // local -x into the rod's own axis in model space, which the world matrix then carries to
        // the final direction.
        D3DXVec3TransformNormal(&model, &axis, &restInverse);
        D3DXVec3TransformNormal(&world, &model, &r.rod->GetWorldMatrix());
        D3DXVec3Normalize(&world, &world);
        // A cosine of 0.9999 allows less than one degree between the rod and the line to its end
        // dummy.
        EXPECT_GT(D3DXVec3Dot(&world, &u), 0.9999f) << r.rod->GetName();
    }
    app.m_pAirplanesScene = nullptr;
}

} // namespace
