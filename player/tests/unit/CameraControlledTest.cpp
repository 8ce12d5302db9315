// The orbit camera around an airplane, the cockpit look-around camera and the
// DirectInput mouse reader they share.
#include "CameraTestSupport.h"

#include "AerolumeAircraftApp.h"

#include <Engine/Camera.h>

#include <cmath>

namespace {

using namespace camera_test;

constexpr float kHalfPi = 1.5707964f;

// Takes a pointer to three floats that lie one after another, so a position array, &w._41 (the
// translation row of a matrix) and &forward.x can all be compared with a vector by the same
// helper.
void ExpectNear(const float* got, const D3DXVECTOR3& want, float tolerance = 1e-3f)
{
    EXPECT_NEAR(got[0], want.x, tolerance);
    EXPECT_NEAR(got[1], want.y, tolerance);
    EXPECT_NEAR(got[2], want.z, tolerance);
}

// ClockFirst is a base class, so it is constructed before the reader member and destroyed after
// it. The order matters when something is added: bases come first, then members.
class ControlledCameraTest : public ::testing::Test, protected ClockFirst {
protected:
    // Runs before the fixture's members are destroyed, so the camera singletons are dropped while
    // the scripted reader still exists.
    void TearDown() override { ForgetCameraSingletons(); }
    ScriptedMouseReader reader;
};

// ---- The mouse reader ----------------------------------------------------------

TEST_F(ControlledCameraTest, TheMouseReaderSumsTheRelativeMotion)
{
    // Poll returns running totals and not the motion since the last call: x is 3 - 1 = 2, y is -4
    // + 10 = 6, and the wheel stays at 120 + 0. The fourth value was never moved.
    DirectInputMouse* mouse = DirectInputMouse::GetInstance();
    reader.mouse->Move(3, -4, 120);
    mouse->Poll();
    reader.mouse->Move(-1, 10, 0);
    const int32_t* totals = mouse->Poll();
    EXPECT_EQ(totals[0], 2);
    EXPECT_EQ(totals[1], 6);
    EXPECT_EQ(totals[2], 120);
    EXPECT_EQ(totals[3], 0);
}

TEST_F(ControlledCameraTest, AFailedReadLeavesTheTotals)
{
    // The first poll brings the totals to (5, 5). The second motion is queued but its read fails,
    // so Poll must hand back the old totals, neither (12, 12) nor zeros.
    DirectInputMouse* mouse = DirectInputMouse::GetInstance();
    reader.mouse->Move(5, 5);
    mouse->Poll();
    reader.mouse->Move(7, 7);
    reader.mouse->failing = true;
    const int32_t* totals = mouse->Poll();
    EXPECT_EQ(totals[0], 5);
    EXPECT_EQ(totals[1], 5);
}

TEST_F(ControlledCameraTest, AReaderWithoutADeviceReadsZeros)
{
    DirectInputMouse::SetInstance(new DirectInputMouse(nullptr));
    const int32_t* totals = DirectInputMouse::GetInstance()->Poll();
    // The bitwise OR of the four totals is zero only when each of them is zero, so one check
    // covers them all.
    EXPECT_EQ(totals[0] | totals[1] | totals[2] | totals[3], 0);
}

TEST_F(ControlledCameraTest, ReplacingTheReaderReleasesItsDevice)
{
    // The reader holds one reference on the device, so dropping the reader must lower the count by
    // exactly one. Comparing with a count taken beforehand keeps the test independent of how many
    // references the test's own objects hold.
    const ULONG before = reader.mouse->refs;
    DirectInputMouse::SetInstance(nullptr);
    EXPECT_EQ(reader.mouse->refs, before - 1);
}

TEST_F(ControlledCameraTest, TheShowReleasesTheReaderWhenItEnds)
{
    const ULONG before = reader.mouse->refs;
    {
        // The inner block ends the application's life before the count is read. Polling inside it
        // makes sure that the reader is in use while the application exists.
        CAerolumeAircraftApp app("");
        DirectInputMouse::GetInstance()->Poll();
    }
    EXPECT_EQ(reader.mouse->refs, before - 1);
}

// ---- The orbit camera --------------------------------------------------------------

struct OrbitCase {
    const char* name;
    D3DXVECTOR3 turn; // yaw (about y), pitch (about x) of the controlled orientation
    D3DXVECTOR3 position; // with the airplane at (100, 0, 50) and offset 30
};

// The controlled orientation works in the y-up frame: its third row is the
// viewing direction with y and z exchanged.
const OrbitCase kOrbitCases[] = {
    { "LookingAlongX", { kHalfPi, 0.0f, 0.0f }, { 70.0f, 0.0f, 50.0f } },
    { "LookingAlongMinusY", { 3.1415927f, 0.0f, 0.0f }, { 100.0f, 30.0f, 50.0f } },
    { "LookingDown", { 0.0f, kHalfPi, 0.0f }, { 100.0f, 0.0f, 80.0f } },
};

class OrbitCamera : public ControlledCameraTest, public ::testing::WithParamInterface<OrbitCase> { };

// The camera stands at the airplane's position minus 30 times the viewing direction. A yaw of half
// a turn gives the third row (0, 0, -1), which is (0, -1, 0) once y and z are exchanged, so the
// camera stands at y = 0 + 30. A quarter turn of pitch looks along -z and puts it at z = 50 + 30 =
// 80.
TEST_P(OrbitCamera, StandsTheOffsetBackAlongItsViewingDirection)
{
    const OrbitCase& c = GetParam();
    PlacedAirplane airplane("Dummy_SC1_01", 100, 0, 50, 0);
    AirplaneRoundControlledCamera* orbit = AirplaneRoundControlledCamera::Instance();
    orbit->SetAirplane(airplane.airplane.get());
    orbit->SetOffset(30.0f);
    D3DXMATRIX turn;
    D3DXMatrixRotationYawPitchRoll(&turn, c.turn.x, c.turn.y, 0.0f);
    orbit->SetOrientation(turn); // the view follows the new orientation
    orbit->UpdateView(); // placed along the new view
    ExpectNear(orbit->GetPosition(), c.position);
    // It looks at the airplane.
    D3DXVECTOR3 forward(orbit->GetViewMatrix()._13, orbit->GetViewMatrix()._23, orbit->GetViewMatrix()._33);
    // The camera is 30 away from the airplane, so dividing by the offset gives a unit vector that
    // can be compared with the view matrix's forward axis directly.
    const D3DXVECTOR3 toAirplane = (D3DXVECTOR3(100, 0, 50) - D3DXVECTOR3(orbit->GetPosition())) / 30.0f;
    ExpectNear(&forward.x, toAirplane);
}

INSTANTIATE_TEST_SUITE_P(Directions, OrbitCamera, ::testing::ValuesIn(kOrbitCases),
    [](const ::testing::TestParamInfo<OrbitCase>& info) { return std::string(info.param.name); });

TEST_F(ControlledCameraTest, TheOrbitCameraFollowsItsAirplaneAndStaysPutWithoutOne)
{
    PlacedAirplane airplane("Dummy_SC1_01", 100, 0, 50, 0);
    AirplaneRoundControlledCamera* orbit = AirplaneRoundControlledCamera::Instance();
    D3DXMATRIX turn;
    D3DXMatrixRotationY(&turn, kHalfPi);
    orbit->SetOrientation(turn);
    orbit->SetOffset(30.0f);
    orbit->SetAirplane(airplane.airplane.get());
    orbit->UpdateView();
    airplane.MoveTo(200, 10, 60);
    orbit->UpdateView();
    // The quarter turn of yaw looks along +x, so the camera trails by 30 on x alone: 200 - 30 =
    // 170, with y and z those of the airplane.
    ExpectNear(orbit->GetPosition(), D3DXVECTOR3(170, 10, 60));
    // Without an airplane UpdateView must keep the last position. The airplane still moves
    // afterwards, so a camera that went on following it would show up at x = 870.
    orbit->SetAirplane(nullptr);
    airplane.MoveTo(900, 900, 900);
    orbit->UpdateView();
    ExpectNear(orbit->GetPosition(), D3DXVECTOR3(170, 10, 60));
}

// The wheel moves a controlled camera along its view; a disabled orbit
// camera's control ticks change nothing.
TEST_F(ControlledCameraTest, ADisabledOrbitCameraIgnoresItsControlTicks)
{
    AirplaneRoundControlledCamera* orbit = AirplaneRoundControlledCamera::Instance();
    orbit->SetSpeeds(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    orbit->UpdateControl(); // takes the totals as they are
    const D3DXVECTOR3 start = orbit->GetControlPosition();
    reader.mouse->Move(0, 0, 120);
    orbit->UpdateControl();
    const D3DXVECTOR3 moved = orbit->GetControlPosition();
    // Shows that the same wheel motion does move an enabled camera. Without this the check after
    // SetEnabled(false) would also pass if the wheel had no effect at all.
    ASSERT_NE(moved, start) << "an enabled camera moves with the wheel";

    orbit->SetEnabled(false);
    reader.mouse->Move(0, 0, 120);
    orbit->UpdateControl();
    EXPECT_EQ(orbit->GetControlPosition(), moved);
}

struct KeyCase {
    const char* name;
    int key;
    bool arrows; // a control key with the arrow keys
    bool letters; // a control key with the letter keys
};

// PageDown (0x22) and Delete (0x2E) are the neighbours just outside the arrow set's End (0x23) and
// Insert (0x2D), so a range test that is off by one at either end fails here. The digits, Control
// and the left button belong to both sets.
const KeyCase kKeyCases[] = {
    { "Digit0", '0', true, true },
    { "Digit9", '9', true, true },
    { "LeftButton", 1, true, true },
    { "RightButton", 2, false, false },
    { "MiddleButton", 4, false, false },
    { "Shift", 0x10, false, false },
    { "Control", 0x11, true, true },
    { "CapsLock", 0x14, true, true },
    { "Key0xFF", 0xFF, true, true },
    { "End", 0x23, true, false },
    { "Left", 0x25, true, false },
    { "Down", 0x28, true, false },
    { "Insert", 0x2D, true, false },
    { "PageDown", 0x22, false, false },
    { "Delete", 0x2E, false, false },
    { "W", 'W', false, true },
    { "F", 'F', false, true },
    { "Q", 'Q', false, false },
    { "Enter", 0x0D, false, false },
};

class ShowCameraKeys : public ControlledCameraTest, public ::testing::WithParamInterface<KeyCase> { };

TEST_P(ShowCameraKeys, OrbitAndCockpitCamerasSteerWithTheSameKeys)
{
    const KeyCase& c = GetParam();
    AirplaneRoundControlledCamera orbit;
    StaticControlledCamera cockpit;
    EXPECT_EQ(orbit.IsControlKey(c.key), c.arrows);
    EXPECT_EQ(cockpit.IsControlKey(c.key), c.arrows);
    // The letter keys replace the arrow keys and are not added to them: End and Left steer before
    // this call and no longer do after it.
    orbit.SetWasdKeys(true);
    cockpit.SetWasdKeys(true);
    EXPECT_EQ(orbit.IsControlKey(c.key), c.letters);
    EXPECT_EQ(cockpit.IsControlKey(c.key), c.letters);
}

INSTANTIATE_TEST_SUITE_P(Keys, ShowCameraKeys, ::testing::ValuesIn(kKeyCases),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// ---- The cockpit camera ------------------------------------------------------------

class CockpitCamera : public ControlledCameraTest {
protected:
    // Each limit is 90 degrees less the cone's angle: the bottom cone of 60 lets the view go 30
    // degrees below level (0.5236 radians), the top cone of 40 lets it go 50 degrees above
    // (0.8727).
    void SetUp() override
    {
        cockpit.SetBottomConeAngle(60.0f);
        cockpit.SetTopConeAngle(40.0f);
    }
    StaticControlledCamera cockpit;
};

struct LookCase {
    const char* name;
    LONG dx, dy;
    float yaw, pitch; // after the control tick
    float viewPitch; // after the view's cone limits
};

// One mouse count turns the view by 0.002 radians, so 100 counts give 0.2. The yaw isn't wrapped:
// 4000 counts give 8.0, more than a full circle of about 6.28.
const LookCase kLookCases[] = {
    { "Right", 100, 0, 0.2f, 0.0f, 0.0f },
    { "FullCircleAndMore", 4000, 0, 8.0f, 0.0f, 0.0f },
    { "SlightlyDown", 0, 100, 0.0f, 0.2f, 0.2f },
    // 1.57 would be straight down: the tick keeps a hundredth short of it,
    // the view then stops 30 degrees below level.
    { "FarDown", 0, 785, 0.0f, 1.5607964f, 0.52359879f },
    { "FarUp", 0, -785, 0.0f, -1.5607964f, -0.87266463f },
};

class CockpitLook : public CockpitCamera, public ::testing::WithParamInterface<LookCase> { };

TEST_P(CockpitLook, TheMouseTurnsTheViewWithinTheCone)
{
    const LookCase& c = GetParam();
    cockpit.UpdateControl();
    reader.mouse->Move(c.dx, c.dy);
    cockpit.UpdateControl();
    EXPECT_NEAR(cockpit.GetYaw(), c.yaw, 1e-5f);
    EXPECT_NEAR(cockpit.GetPitch(), c.pitch, 1e-5f);
    // The pitch is limited twice. The control tick stops it at a quarter turn less 0.01, and
    // UpdateView then writes the narrower cone limit back, so GetPitch gives a different value
    // after this call.
    cockpit.UpdateView();
    EXPECT_NEAR(cockpit.GetPitch(), c.viewPitch, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Motions, CockpitLook, ::testing::ValuesIn(kLookCases),
    [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

TEST_F(CockpitCamera, TheWheelTurnsNothing)
{
    cockpit.UpdateControl();
    reader.mouse->Move(0, 0, 360);
    cockpit.UpdateControl();
    // The total shows that the wheel motion reached the reader, so the unchanged angles below
    // don't come from lost input.
    EXPECT_EQ(DirectInputMouse::GetInstance()->Poll()[2], 360);
    EXPECT_FLOAT_EQ(cockpit.GetYaw(), 0.0f);
    EXPECT_FLOAT_EQ(cockpit.GetPitch(), 0.0f);
}

// Reading must not use the motion up. The second camera ticks later and still turns by the full 50
// x 0.002 = 0.1, and by 25 x 0.002 = 0.05 in pitch.
TEST_F(CockpitCamera, TwoReadersInOneTickSeeTheSameMotion)
{
    StaticControlledCamera other;
    reader.mouse->Move(50, 25);
    cockpit.UpdateControl();
    other.UpdateControl();
    EXPECT_FLOAT_EQ(cockpit.GetYaw(), 0.1f);
    EXPECT_FLOAT_EQ(other.GetYaw(), 0.1f);
    EXPECT_FLOAT_EQ(other.GetPitch(), 0.05f);
}

TEST_F(CockpitCamera, ADisabledCameraDoesNotTurn)
{
    cockpit.SetEnabled(false);
    reader.mouse->Move(50, 25);
    cockpit.UpdateControl();
    EXPECT_FLOAT_EQ(cockpit.GetYaw(), 0.0f);
    // A disabled camera must not even read the device, which is stricter than ignoring what it
    // read.
    EXPECT_EQ(reader.mouse->reads, 0);
}

// The turn happens in the reference camera's frame, around its position:
// scene cameras look down their local -z with +y up.
TEST_F(CockpitCamera, TheViewTurnsAroundTheReferenceCamera)
{
    Camera reference("Camera_SC1_cockpit01");
    D3DXMATRIX place, tilt;
    D3DXMatrixRotationZ(&tilt, 0.4f); // any orientation of the airplane
    D3DXMatrixTranslation(&place, 5, 6, 7);
    // With row vectors the tilt applies first and the translation after it, so the camera's
    // position stays exactly (5, 6, 7) whatever the tilt.
    reference.SetWorldMatrix(tilt * place);
    cockpit.SetReferenceCamera(&reference);
    ExpectNear(cockpit.GetPosition(), D3DXVECTOR3(5, 6, 7));

    struct Turn {
        float yaw, pitch;
        D3DXVECTOR3 local; // the viewing direction in the reference camera's frame
    };
    const Turn turns[] = {
        { 0.0f, 0.0f, { 0.0f, 0.0f, -1.0f } },
        { 0.5f, 0.0f, { std::sin(0.5f), 0.0f, -std::cos(0.5f) } }, // mouse right: to the right
        { 0.0f, 0.3f, { 0.0f, -std::sin(0.3f), -std::cos(0.3f) } }, // mouse down: downward
    };
    for (const Turn& t : turns) {
        // Starts each turn from zero, so that no case depends on the one before it.
        cockpit.ResetAngles();
        cockpit.SetAngles(t.yaw, t.pitch);
        cockpit.UpdateView();
        const D3DXMATRIX& w = cockpit.GetWorldMatrix();
        ExpectNear(&w._41, D3DXVECTOR3(5, 6, 7));
        D3DXVECTOR3 expected;
        // TransformNormal leaves the translation out, as a direction needs. The forward vector is
        // then the negated third row of the world matrix, because the camera looks down its local
        // -z.
        D3DXVec3TransformNormal(&expected, &t.local, &reference.GetWorldMatrix());
        const D3DXVECTOR3 forward(-w._31, -w._32, -w._33);
        ExpectNear(&forward.x, expected);
    }
}

// Not turned, the cockpit view is the cockpit camera's own, on the content's
// camera of the first airplane.
TEST_F(CockpitCamera, UnturnedItSeesWhatTheReferenceCameraSees)
{
    auto scene = LoadPack("SC_flight.SSS");
    Camera* reference = scene->FindCamera("Camera_SC1_cockpit01");
    ASSERT_NE(reference, nullptr);
    cockpit.SetReferenceCamera(reference);
    // The reference camera's view is brought up to date first, since its matrix is what all 16
    // elements of the cockpit view are compared with.
    reference->UpdateView();
    cockpit.UpdateView();
    const D3DXMATRIX& want = reference->GetViewMatrix();
    const D3DXMATRIX& got = cockpit.GetViewMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR((&got._11)[i], (&want._11)[i], 1e-3f) << i;
}

TEST_F(ControlledCameraTest, TheCockpitCameraIsOneAndLeavesItsParentWhenReplaced)
{
    StaticControlledCamera* cockpit = StaticControlledCamera::Instance();
    EXPECT_EQ(StaticControlledCamera::Instance(), cockpit);
    auto engine = ObjectAt("Dummy_SC1_02", 0, 0, 0);
    engine->AddChild(cockpit);
    // The cockpit camera is a child of the engine object when it is replaced. It must take itself
    // off the parent's list, or the parent would keep a pointer to a camera that is gone.
    // Instance() then makes a new one on demand.
    StaticControlledCamera::SetInstance(nullptr);
    EXPECT_TRUE(engine->GetChildren().empty());
    EXPECT_FALSE(engine->HasChildren());
    EXPECT_NE(StaticControlledCamera::Instance(), nullptr);
}

// Without a window the 20 ms timer is dispatched by the thread's message loop.
TEST_F(ControlledCameraTest, TheCockpitCameraIsPolledByTheMessageLoop)
{
    StaticControlledCamera* cockpit = StaticControlledCamera::Instance();
    reader.mouse->Move(50, 0);
    // Waits for at most 200 rounds of 5 ms, about a second, and stops as soon as the yaw changes.
    // The inner loop empties the queue each round, because the timer's work is done only when its
    // message is dispatched.
    for (int i = 0; i < 200 && cockpit->GetYaw() == 0.0f; ++i) {
        Sleep(5);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    EXPECT_FLOAT_EQ(cockpit->GetYaw(), 0.1f);
}

} // namespace
