// The fog colour around the horizon and toward the bands above and below it,
// with the shipped tuning values, and the device fog the show sets from the
// "Fog." values.
#include "FogCloudSupport.h"

#include "AerolumeAircraftApp.h"
#include "FogController.h"

#include <Engine/Camera.h>
#include <Engine/Scene.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace fog_cloud_test;

// Degrees to radians. The tables here give angles in degrees, while FogController takes and
// returns radians.
constexpr float kDeg = 0.017453292f;

// The shipped point colours by point index (point i sits i x 45 degrees
// after the start angle), and the two bands.
const D3DXCOLOR kPoint[8] = {
    { 0.8509804010f, 0.7450980544f, 0.6039215922f, 1 },
    { 0.6745098233f, 0.5862745047f, 0.4921568632f, 1 },
    { 0.4980392158f, 0.4274509847f, 0.3803921640f, 1 },
    { 0.3745098114f, 0.3686274588f, 0.3549019694f, 1 },
    { 0.2509804070f, 0.3098039329f, 0.3294117749f, 1 },
    { 0.3745098114f, 0.3686274588f, 0.3549019694f, 1 },
    { 0.4980392158f, 0.4274509847f, 0.3803921640f, 1 },
    { 0.6745098233f, 0.5862745047f, 0.4921568632f, 1 },
};
const D3DXCOLOR kHigh(0.3529411852f, 0.4470588267f, 0.5254902244f, 1);
// The same colour as points 2 and 6, so the straight-down case looks along heading 120, where the
// horizon colour is a different one and only the band can give this result.
const D3DXCOLOR kLow(0.4980392158f, 0.4274509847f, 0.3803921640f, 1);

// Straight linear blend of all four channels: t = 0 gives a, t = 1 gives b. t is not clamped, so
// callers keep it within 0 and 1.
D3DXCOLOR Mix(const D3DXCOLOR& a, const D3DXCOLOR& b, float t)
{
    return D3DXCOLOR(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

void ExpectColor(const D3DXCOLOR& actual, const D3DXCOLOR& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

// The controller keeps following the tuning control after Init, so tuning is declared before fog:
// members are destroyed in reverse order, and the control outlives the controller that was given
// its address.
class ShippedFog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The values are loaded before Init because the tests expect the shipped points right
        // after it, without sending any change notification themselves.
        LoadShippedTuning(tuning);
        fog.Init(&tuning, "Fog.Controller");
    }
    TuningControl tuning;
    FogController fog;
};

TEST_F(ShippedFog, PointsLieEvery45DegreesFromTheStartAngle)
{
    // The start angle is 149 and the sums wrap at 360: point 5 is 149 + 225 = 374, kept as 14.
    const float expected[8] = { 149, 194, 239, 284, 329, 14, 59, 104 };
    // Fatal on purpose, since the loop below indexes eight points.
    ASSERT_EQ(fog.GetPoints().size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(fog.GetPoints()[i].angle, expected[i] * kDeg, 1e-5f) << "point " << i;
        ExpectColor(fog.GetPoints()[i].color, kPoint[i]);
        EXPECT_EQ(fog.GetPoints()[i].density, 0.0f);
    }
}

// ---- views: heading and pitch in degrees ----

struct FogView {
    const char* name;
    // Degrees. Negative pitch looks up: -90 must give the upper band's colour. The heading may
    // exceed 360, as the test wraps it first.
    float heading, pitch;
    D3DXCOLOR expected;
};

// The blend shares are the distance from the pair's first point over 45 degrees: 120 - 104 = 16,
// 350 - 329 = 21, and 5 + 360 - 329 = 36. In the band cases the horizon colour comes first and is
// then blended toward the band's colour by pitch, with no share yet at 24 degrees and half at
// 37.5.
const FogView kViews[] = {
    { "OnPointZero", 149, 0, kPoint[0] },
    // A heading on a point's angle gives exactly that point (arc ends count).
    { "OnPointFive", 14, 0, kPoint[5] },
    // 120 lies in no consecutive pair: the closing pair from 104 to 149.
    { "ClosingPair", 120, 0, Mix(kPoint[7], kPoint[0], 16.0f / 45.0f) },
    // The pair from 329 to 14 crosses 360.
    { "AcrossZeroAt350", 350, 0, Mix(kPoint[4], kPoint[5], 21.0f / 45.0f) },
    { "AcrossZeroAt5", 5, 0, Mix(kPoint[4], kPoint[5], 36.0f / 45.0f) },
    { "StraightUp", 120, -90, kHigh },
    { "StraightDown", 120, 90, kLow },
    { "HalfwayIntoTheUpperBand", 149, -37.5f, Mix(kPoint[0], kHigh, 0.5f) },
    { "HalfwayIntoTheLowerBand", 149, 37.5f, Mix(kPoint[0], kLow, 0.5f) },
    { "BelowTheUpperBand", 149, -24, kPoint[0] },
    { "AboveTheLowerBand", 149, 24, kPoint[0] },
    { "HeadingBeyond360", 149 + 360, 0, kPoint[0] },
};

// ShippedFog already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FogViews : public ShippedFog, public ::testing::WithParamInterface<FogView> { };

TEST_P(FogViews, ColourAtTheView)
{
    const FogView& v = GetParam();
    // Wrap turns 149 + 360 back into 149 before the lookup, so this test also covers a heading
    // beyond a full turn.
    fog.Evaluate(FogController::Wrap(v.heading * kDeg), v.pitch * kDeg);
    ExpectColor(fog.GetLastColor(), v.expected);
    // The shipped points have density 0, so whatever the blend does between them may leave only
    // rounding.
    EXPECT_NEAR(fog.GetLastDensity(), 0.0f, 1e-7f);
}

// gtest needs the generated names to be unique and made of letters, digits and underscores, hence
// the run-together names in the tables.
INSTANTIATE_TEST_SUITE_P(Fog, FogViews, ::testing::ValuesIn(kViews),
    [](const ::testing::TestParamInfo<FogView>& info) { return std::string(info.param.name); });

// ---- the camera's view direction as heading and pitch ----

struct CameraView {
    const char* name;
    D3DXVECTOR3 direction;
    // Degrees. Heading grows from +X through -Y, so +Y is 270 and not 90. Pitch is positive
    // downward: direction (-1, 0, 3) rises by atan(3) = 71.565 degrees and is listed as -71.565.
    float heading, pitch;
};

const CameraView kCameraViews[] = {
    { "AlongX", { 1, 0, 0 }, 0, 0 },
    { "AlongMinusY", { 0, -1, 0 }, 90, 0 },
    { "AlongMinusX", { -1, 0, 0 }, 180, 0 },
    { "AlongY", { 0, 1, 0 }, 270, 0 },
    { "UpAlongX", { 1, 0, 1 }, 0, -45 },
    { "DownAlongMinusY", { 0, -1, -1 }, 90, 45 },
    { "SteeplyUpAlongMinusX", { -1, 0, 3 }, 180, -71.565f },
};

class FogCameraViews : public ShippedFog, public ::testing::WithParamInterface<CameraView> { };

TEST_P(FogCameraViews, GetColorEvaluatesTheCameraView)
{
    const CameraView& v = GetParam();
    Camera camera("Camera01");
    // An eye away from the origin shows that the direction of view decides the colour and not the
    // camera's position or its target. For UpAlongX the target is (110, -50, 310).
    const D3DXVECTOR3 eye(100, -50, 300);
    PlaceCamera(camera, eye, eye + v.direction * 10.0f);
    fog.SetCamera(&camera);
    const D3DXCOLOR atCamera = fog.GetColor();

    // A second controller works out the expected colour, so the last colour kept by the first one
    // cannot make the comparison pass by itself.
    FogController reference;
    reference.Init(&tuning, "Fog.Controller");
    reference.Evaluate(v.heading * kDeg, v.pitch * kDeg);
    // The tolerance is twice the usual one, because the heading and pitch are recovered from the
    // camera instead of being given directly.
    ExpectColor(atCamera, reference.GetLastColor(), 2e-4f);
}

INSTANTIATE_TEST_SUITE_P(Fog, FogCameraViews, ::testing::ValuesIn(kCameraViews),
    [](const ::testing::TestParamInfo<CameraView>& info) { return std::string(info.param.name); });

TEST_F(ShippedFog, WithoutACameraTheLastColourStands)
{
    // Leaves point 0's colour as the last one. With a null camera GetColor has no view to evaluate
    // and must return this colour unchanged.
    fog.Evaluate(149 * kDeg, 0);
    fog.SetCamera(nullptr);
    ExpectColor(fog.GetColor(), kPoint[0]);
}

// ---- tuning changes ----

TEST_F(ShippedFog, ANewStartAngleMovesAllPointsAndKeepsTheirColours)
{
    *tuning.GetValuePointer("Fog.Controller.StartAngle") = 10;
    // Writing through the value pointer is a plain store that the controller does not hear of; the
    // notification is what makes it take the new angle.
    tuning.NotifyValueChanged("Fog.Controller.StartAngle", 10);
    for (size_t i = 0; i < 8; ++i) {
        // The last point lands on 10 + 315 = 325, so no angle here needs wrapping.
        EXPECT_NEAR(fog.GetPoints()[i].angle, (10 + 45 * float(i)) * kDeg, 1e-5f) << "point " << i;
        ExpectColor(fog.GetPoints()[i].color, kPoint[i]);
    }
    fog.Evaluate(10 * kDeg, 0);
    ExpectColor(fog.GetLastColor(), kPoint[0]);
}

TEST_F(ShippedFog, APointChangeTakesAllFourValues)
{
    *tuning.GetValuePointer("Fog.Controller.Points.90.G") = 1.0f;
    *tuning.GetValuePointer("Fog.Controller.Points.90.Density") = 0.5f;
    // Only G is announced, yet the density written above must arrive too: a notification for one
    // value makes the controller read the whole point again. The 90 in the path counts from the
    // start angle, so this is point 90 / 45 = 2, at 149 + 90 = 239 degrees.
    tuning.NotifyValueChanged("Fog.Controller.Points.90.G", 1.0f);
    const FogPoint& p = fog.GetPoints()[2];
    EXPECT_NEAR(p.angle, 239 * kDeg, 1e-5f);
    ExpectColor(p.color, D3DXCOLOR(kPoint[2].r, 1.0f, kPoint[2].b, 1));
    EXPECT_EQ(p.density, 0.5f);
    fog.Evaluate(239 * kDeg, 0);
    EXPECT_NEAR(fog.GetLastDensity(), 0.5f, 1e-5f);
}

TEST_F(ShippedFog, ABandDensityIsBlendedLikeItsColour)
{
    *tuning.GetValuePointer("Fog.Controller.HorizHiAngle.Density") = 0.25f;
    tuning.NotifyValueChanged("Fog.Controller.HorizHiAngle.Density", 0.25f);
    // Half way into the upper band above a point of density 0: 0 + (0.25 - 0) x 0.5 = 0.125.
    fog.Evaluate(149 * kDeg, -37.5f * kDeg);
    EXPECT_NEAR(fog.GetLastDensity(), 0.125f, 1e-5f);
}

// A band whose two angles are equal switches to its full colour as soon as
// the view passes the angle.
TEST(FogController, ABandWithoutWidthSwitchesAtItsAngle)
{
    FogController fog;
    // With no tuning control the setters below supply the start angle, points and bands.
    fog.Init(nullptr, "");
    fog.SetStartAngle(0);
    // Every point is the same blue, so the heading passed to Evaluate does not matter and only the
    // pitch can change the colour.
    for (unsigned i = 0; i < 8; ++i)
        fog.SetPoint(i, float(i) * 45 * kDeg, D3DXCOLOR(0, 0, 1, 1), 0);
    // Both angles are 0.5 radians, a width of zero, so a share computed as distance over width
    // would divide by zero. The band angles are given as positive amounts, though the upper band
    // is reached with negative pitch.
    fog.SetHorizHiAngle(0.5f, 0.5f, D3DXCOLOR(1, 0, 0, 1));
    fog.SetHorizLowAngle(0.5f, 0.5f, D3DXCOLOR(0, 1, 0, 1));
    fog.Evaluate(1.0f, -0.49f);
    ExpectColor(fog.GetLastColor(), D3DXCOLOR(0, 0, 1, 1));
    fog.Evaluate(1.0f, -0.51f);
    ExpectColor(fog.GetLastColor(), D3DXCOLOR(1, 0, 0, 1));
    fog.Evaluate(1.0f, 0.51f);
    ExpectColor(fog.GetLastColor(), D3DXCOLOR(0, 1, 0, 1));
}

// ---- angles on the circle ----

struct AngleCase {
    const char* name;
    float x, a, b; // degrees
    bool inArc;
    // Measured forward from a to x, in the direction of growing angles: from 90 to 80 it is 350,
    // not -10. In these cases x is in the arc exactly when this distance is at most the 45 degrees
    // from a to b; 20 lies 51 past 329 and is outside.
    float arcFromAToX; // degrees
};

const AngleCase kAngles[] = {
    { "Inside", 100, 90, 135, true, 10 },
    { "OnTheStart", 90, 90, 135, true, 0 },
    { "OnTheEnd", 135, 90, 135, true, 45 },
    { "Outside", 80, 90, 135, false, 350 },
    { "AcrossZeroBeforeIt", 350, 329, 14, true, 21 },
    { "AcrossZeroAfterIt", 5, 329, 14, true, 36 },
    { "AcrossZeroOutside", 20, 329, 14, false, 51 },
};

class FogAngles : public ::testing::TestWithParam<AngleCase> { };

TEST_P(FogAngles, ArcAndMembership)
{
    const AngleCase& c = GetParam();
    // For the two end cases x and the end go through the same multiplication and give the same
    // float, so the inclusive ends are tested without rounding in the inputs. Note the argument
    // order: InArc takes x first, Arc takes the start first.
    EXPECT_EQ(FogController::InArc(c.x * kDeg, c.a * kDeg, c.b * kDeg), c.inArc);
    EXPECT_NEAR(FogController::Arc(c.a * kDeg, c.x * kDeg), c.arcFromAToX * kDeg, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Fog, FogAngles, ::testing::ValuesIn(kAngles),
    [](const ::testing::TestParamInfo<AngleCase>& info) { return std::string(info.param.name); });

TEST(FogController, WrapKeepsAnglesOnTheCircle)
{
    EXPECT_NEAR(FogController::Wrap(-0.5f), FogController::TwoPi - 0.5f, 1e-6f);
    EXPECT_NEAR(FogController::Wrap(7.0f), 7.0f - FogController::TwoPi, 1e-6f);
    // -20 needs four full turns to reach about 5.13, so a Wrap that adds 2 pi just once would not
    // pass.
    EXPECT_NEAR(FogController::Wrap(-20.0f), -20.0f + 4 * FogController::TwoPi, 1e-5f);
    EXPECT_EQ(FogController::Wrap(0.0f), 0.0f);
    // Angles given to the points are kept in [0, 2 pi].
    FogController fog;
    fog.Init(nullptr, "");
    fog.SetStartAngle(-1.0f);
    fog.SetPoint(3, 100.0f, D3DXCOLOR(1, 1, 1, 1), 0);
    for (const FogPoint& p : fog.GetPoints()) {
        EXPECT_GE(p.angle, 0.0f);
        // The upper end is allowed because a tiny negative angle plus 2 pi rounds to 2 pi itself
        // in a float.
        EXPECT_LE(p.angle, FogController::TwoPi);
    }
}

// ---- the application's device fog ----

class FogApplication : public RecordingDeviceTest {
protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        LoadShippedTuning(app.m_TuningControl);
    }
    // Stores the value without running change handlers; ApplyFog picks it up when it is called.
    void Set(const std::string& path, float value) { *app.m_TuningControl.GetValuePointer(path) = value; }
    CAerolumeAircraftApp app { "" };
};

struct FogMode {
    const char* name;
    float mode, r, g, b;
    BOOL enabled;
    // 0xFFRRGGBB with truncated channels: 0.525043 x 255 = 133.88 gives 133 = 0x85, where rounding
    // would give 0x86. Above one, 1.5 x 255 = 382 = 0x17E keeps only 0x7E.
    D3DCOLOR colour;
    bool linear;
};

const FogMode kModes[] = {
    { "Exponential", 1, 0.726436f, 0.633008f, 0.525043f, TRUE, 0xFFB9A185, false },
    { "ExponentialSquared", 2, 0, 0.5f, 1, TRUE, 0xFF007FFF, false },
    { "Linear", 3, 0.726436f, 0.633008f, 0.525043f, TRUE, 0xFFB9A185, true },
    // Fog off still writes the colour, the vertex mode and the density.
    { "Off", 0, 0.1f, 0.2f, 0.3f, FALSE, 0xFF19334C, false },
    // Only the low 8 bits of trunc(value x 255) reach the device.
    { "ChannelsAboveOneWrap", 1, 1.5f, 1.0f, 2.0f, TRUE, 0xFF7EFFFE, false },
};

class FogModes : public FogApplication, public ::testing::WithParamInterface<FogMode> { };

TEST_P(FogModes, DeviceFogFromTheTuningValues)
{
    const FogMode& m = GetParam();
    Set("Fog.Mode", m.mode);
    Set("Fog.ColorR", m.r);
    Set("Fog.ColorG", m.g);
    Set("Fog.ColorB", m.b);
    // A marker that none of the expected fog values equals, so a state still holding it was not
    // written by ApplyFog. Direct3D takes float render states as their raw bits in a DWORD.
    const DWORD untouched = FloatBits(-7.0f);
    states->SetRenderState(D3DRS_FOGDENSITY, untouched);
    states->SetRenderState(D3DRS_FOGSTART, untouched);
    states->SetRenderState(D3DRS_FOGEND, untouched);
    states->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP2);

    app.ApplyFog("Fog.");

    EXPECT_EQ(DeviceRenderState(D3DRS_FOGENABLE), DWORD(m.enabled));
    EXPECT_EQ(DeviceRenderState(D3DRS_FOGCOLOR), m.colour);
    EXPECT_EQ(DeviceRenderState(D3DRS_FOGVERTEXMODE), DWORD(m.mode));
    EXPECT_EQ(DeviceRenderState(D3DRS_FOGTABLEMODE), DWORD(D3DFOG_EXP2)) << "the table mode is left alone";
    // Linear fog uses start and end; the other modes, off included, write the density. The
    // parameters of the other kind must keep the marker.
    if (m.linear) {
        EXPECT_EQ(DeviceRenderState(D3DRS_FOGSTART), FloatBits(853.0f));
        EXPECT_EQ(DeviceRenderState(D3DRS_FOGEND), FloatBits(1054.0f));
        EXPECT_EQ(DeviceRenderState(D3DRS_FOGDENSITY), untouched);
    } else {
        EXPECT_EQ(DeviceRenderState(D3DRS_FOGDENSITY), FloatBits(0.00009f));
        EXPECT_EQ(DeviceRenderState(D3DRS_FOGSTART), untouched);
        EXPECT_EQ(DeviceRenderState(D3DRS_FOGEND), untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Fog, FogModes, ::testing::ValuesIn(kModes),
    [](const ::testing::TestParamInfo<FogMode>& info) { return std::string(info.param.name); });

// Missing values are created (as 0: fog off) rather than failing.
TEST_F(FogApplication, MissingValuesReadAsZero)
{
    app.ApplyFog("NoSuchFog.");
    EXPECT_TRUE(app.m_TuningControl.HasLeaf("NoSuchFog.Mode"));
    EXPECT_EQ(DeviceRenderState(D3DRS_FOGENABLE), DWORD(FALSE));
    // The alpha byte is 0xFF even when the three channels are read as 0.
    EXPECT_EQ(DeviceRenderState(D3DRS_FOGCOLOR), 0xFF000000u);
}

// The frame's fog colour goes straight into "Fog.ColorR/G/B" from the
// landscape camera's view; no change handler of those values runs.
TEST_F(FogApplication, UpdateFogColorWritesTheViewColourIntoTheTuningValues)
{
    app.m_pFogController->Init(&app.m_TuningControl, "Fog.Controller");
    int handlerCalls = 0;
    app.m_TuningControl.AddChangeHandler("Fog.ColorR", [&](float) { ++handlerCalls; });
    // Adding a handler calls it once straight away, so the count starts at 1 and must still be 1
    // after the update.
    ASSERT_EQ(handlerCalls, 1);

    Scene* scene = new Scene(device);
    Camera camera("Camera01");
    // The direction (1, 0, 200) has a pitch of about -89.7 degrees. The small x part keeps the
    // heading defined, and the upper band must already be at its full colour there.
    PlaceCamera(camera, D3DXVECTOR3(0, 0, 100), D3DXVECTOR3(1, 0, 300)); // nearly straight up
    scene->SetCamera(&camera);
    app.m_pMainScene = scene;

    app.UpdateFogColor();
    EXPECT_NEAR(app.m_TuningControl.GetValue("Fog.ColorR"), kHigh.r, 1e-4f);
    EXPECT_NEAR(app.m_TuningControl.GetValue("Fog.ColorG"), kHigh.g, 1e-4f);
    EXPECT_NEAR(app.m_TuningControl.GetValue("Fog.ColorB"), kHigh.b, 1e-4f);
    EXPECT_EQ(handlerCalls, 1);

    app.ApplyFog("Fog.");
    // The channels written by UpdateFogColor reach the device on the next ApplyFog: 90, 114 and
    // 134 are 0x5A, 0x72 and 0x86.
    EXPECT_EQ(DeviceRenderState(D3DRS_FOGCOLOR), 0xFF5A7286u);

    // The camera is a local and the application outlives this test body, so both links are cut
    // before the scene is deleted.
    scene->SetCamera(nullptr);
    app.m_pMainScene = nullptr;
    delete scene;
}

} // namespace
