/*
 * Drives the noise code through clocks set by hand, so results depend on chosen times and not on
 * real time. The first tests sample CNoiseCoord and check ranges, phase, input and fading; the
 * next ones apply the rotation and translation modifiers to an Object and compare world matrices.
 * The last group applies two vertex modifiers to a box and reads the positions back from its
 * vertex buffer. Two pieces of state outlive a single test there: the static clock of
 * VertexJitterModifier and the static render camera of Object.
 */
#include <Engine/NoiseModifier.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Samples the noise over many clock times and returns per-channel extremes.
struct Extremes {
    // Inverted start values, so the first sample replaces both. With a count of 0 they would come
    // back unchanged.
    D3DXVECTOR3 low { 1e9f, 1e9f, 1e9f };
    D3DXVECTOR3 high { -1e9f, -1e9f, -1e9f };
};

// All three channels get the same time, from 0 to 399 * 0.173 = 69.027 by default. The caller's
// clocks are left at the last time.
Extremes Sample(CNoiseCoord& noise, int count = 400)
{
    Extremes e;
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c)
            noise.GetClock(c).SetTime(float(i) * 0.173f);
        D3DXVECTOR3 n = noise.GetNoise();
        e.low = D3DXVECTOR3(std::fmin(e.low.x, n.x), std::fmin(e.low.y, n.y), std::fmin(e.low.z, n.z));
        e.high = D3DXVECTOR3(std::fmax(e.high.x, n.x), std::fmax(e.high.y, n.y), std::fmax(e.high.z, n.z));
    }
    return e;
}

struct RangeCase {
    const char* name;
    void (*configure)(CNoiseCoord&);
    D3DXVECTOR3 low, high; // every sample lies in low..high
    bool spans[3]; // the channel actually varies
};

class NoiseRanges : public testing::TestWithParam<RangeCase> { };

TEST_P(NoiseRanges, SamplesStayInRange)
{
    const RangeCase& c = GetParam();
    CNoiseCoord noise;
    c.configure(noise);
    Extremes e = Sample(noise);
    const float lo[3] = { c.low.x, c.low.y, c.low.z }, hi[3] = { c.high.x, c.high.y, c.high.z };
    const float elo[3] = { e.low.x, e.low.y, e.low.z }, ehi[3] = { e.high.x, e.high.y, e.high.z };
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(elo[k], lo[k] - 1e-5f) << "channel " << k;
        EXPECT_LE(ehi[k], hi[k] + 1e-5f) << "channel " << k;
        // A varying channel must cover more than a fifth of its range: for -2..2 the spread has to
        // exceed 0.8. A constant one must return exactly the same value in all samples, with no
        // tolerance.
        if (c.spans[k])
            EXPECT_GT(ehi[k] - elo[k], 0.2f * (hi[k] - lo[k])) << "channel " << k;
        else
            EXPECT_EQ(ehi[k], elo[k]) << "channel " << k;
    }
}

// The "Range" case passes the upper bound 1 before the lower bound 0.5, and the samples must still
// lie in 0.5..1.
INSTANTIATE_TEST_SUITE_P(Cases, NoiseRanges,
    testing::Values(RangeCase { "StrengthYOnly", [](CNoiseCoord& n) { n.SetStrength(0.0f, 2.0f, 0.0f); }, { 0, -2, 0 },
                        { 0, 2, 0 }, { false, true, false } },
        RangeCase { "StrengthAll", [](CNoiseCoord& n) { n.SetStrength(0.5f); }, { -0.5f, -0.5f, -0.5f },
            { 0.5f, 0.5f, 0.5f }, { true, true, true } },
        RangeCase { "Range", [](CNoiseCoord& n) { n.SetRange(D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(0.5f, 0.5f, 0.5f)); },
            { 0.5f, 0.5f, 0.5f }, { 1, 1, 1 }, { true, true, true } },
        RangeCase { "ChannelsStayOnAfterZeroStrength",
            [](CNoiseCoord& n) {
                n.SetStrength(1.0f, 0.0f, 0.0f);
                // Replaces all three strengths: x falls back to a constant 0 although the first
                // call gave it 1, and z now swings in -3..3.
                n.SetStrength(0.0f, 0.0f, 3.0f);
            },
            { 0, 0, -3 }, { 0, 0, 3 }, { false, false, true } }),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST(NoiseCoord, StrengthSwitchesOnlyItsChannelsOn)
{
    CNoiseCoord noise;
    noise.SetStrength(0.0f, 2.0f, 0.0f);
    EXPECT_FALSE(noise.IsChannelOn(0));
    EXPECT_TRUE(noise.IsChannelOn(1));
    EXPECT_FALSE(noise.IsChannelOn(2));
}

TEST(NoiseCoord, InputHasNoEffectWithTheDefaultScale)
{
    CNoiseCoord a, b;
    a.SetStrength(1.0f);
    b.SetStrength(1.0f);
    b.SetInput(D3DXVECTOR3(12.3f, -4.0f, 7.7f));
    for (int c = 0; c < 3; ++c) {
        // Both objects need equal clocks, otherwise a difference in time would hide what the input
        // does.
        a.GetClock(c).SetTime(1.37f);
        b.GetClock(c).SetTime(1.37f);
    }
    D3DXVECTOR3 na = a.GetNoise();
    D3DXVECTOR3 nb = b.GetNoise();
    EXPECT_EQ(na, nb);
    // With a scale the input moves the sample point.
    b.SetScale(1.0f);
    // The clocks of b still stand at 1.37, so the new scale alone separates this sample from na.
    EXPECT_NE(b.GetNoise(), na);
}

TEST(NoiseCoord, PhaseIsTakenAtTheFirstEvaluationOnly)
{
    CNoiseCoord a, b;
    a.SetStrength(1.0f);
    b.SetStrength(1.0f);
    b.SetPhase(0.37f);
    for (int c = 0; c < 3; ++c) {
        a.GetClock(c).SetTime(0.37f);
        b.GetClock(c).SetTime(0.0f);
    }
    D3DXVECTOR3 na = a.GetNoise();
    EXPECT_EQ(b.GetNoise(), na);
    b.SetPhase(5.0f); // too late: the phase in use is already set
    EXPECT_EQ(b.GetNoise(), na);
}

TEST(NoiseCoord, FadeRunsLinearlyAndStops)
{
    CNoiseCoord noise;
    noise.SetStrength(1.0f);
    noise.FadeTo(0.0f, 2.0f);
    // The fade clock holds the finished fraction of the fade: 1 + (0 - 1) * 0.25 = 0.75. The
    // factor is brought up to date by GetNoise, so that call must come before reading it.
    noise.GetFadeClock().SetTime(0.25f); // the fade clock runs at 1 / duration
    noise.GetNoise();
    EXPECT_FLOAT_EQ(noise.GetFadeFactor(), 0.75f);
    // Past the end of the fade the factor stops at the target instead of running on to -0.5.
    noise.GetFadeClock().SetTime(1.5f);
    noise.GetNoise();
    EXPECT_FLOAT_EQ(noise.GetFadeFactor(), 0.0f);
    // Stopped: the clock no longer moves the factor.
    noise.GetFadeClock().SetTime(0.5f);
    noise.GetNoise();
    EXPECT_FLOAT_EQ(noise.GetFadeFactor(), 0.0f);
    // A duration of 0 sets the factor at once, with no GetNoise in between, and must not divide by
    // the duration.
    noise.FadeTo(0.4f, 0.0f);
    EXPECT_FLOAT_EQ(noise.GetFadeFactor(), 0.4f);
    EXPECT_EQ(noise.GetNoise(), D3DXVECTOR3(0, 0, 0) + noise.GetNoise());
}

TEST(NoiseModifiers, ZeroRotationLeavesTheWorldMatrixAlone)
{
    Object object("noisy");
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 3, 4, 5);
    // A scale on one axis would show up as a change if Apply rebuilt the matrix from angles and
    // position alone.
    world._11 = 2.0f;
    object.SetWorldMatrix(world);
    CNoiseRotation rotation; // no channel on: all angles 0
    rotation.Apply(&object);
    EXPECT_EQ(object.GetWorldMatrix(), world);
    EXPECT_EQ(rotation.GetName(), "NoiseRotation");
}

TEST(NoiseModifiers, TranslationShiftsInWorldAxes)
{
    Object object("noisy");
    D3DXMATRIX world;
    D3DXMatrixRotationZ(&world, 1.0f);
    world._41 = 10.0f;
    object.SetWorldMatrix(world);
    CNoiseTranslation translation;
    translation.SetStrength(0.0f, 0.0f, 4.0f);
    for (int c = 0; c < 3; ++c)
        translation.GetClock(c).SetTime(0.61f);
    // Sampled before Apply with the clocks already set, so Apply works with the same value and n.z
    // can be compared directly.
    D3DXVECTOR3 n = translation.GetNoise();
    // With a sample of 0 the check of _43 below would pass without any shift.
    ASSERT_NE(n.z, 0.0f);
    translation.Apply(&object);
    const D3DXMATRIX& after = object.GetWorldMatrix();
    EXPECT_FLOAT_EQ(after._41, 10.0f);
    EXPECT_FLOAT_EQ(after._42, 0.0f);
    EXPECT_FLOAT_EQ(after._43, n.z);
    EXPECT_FLOAT_EQ(after._11, world._11);
    EXPECT_EQ(translation.GetName(), "NoiseTranslation");
}

} // namespace

#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Mesh.h>

#include <cstring>

namespace {

class VertexModifierTest : public scene_test::SceneTest {
protected:
    std::unique_ptr<GeomObject> Box()
    {
        ScenePack::GeomObject g;
        scene_test::SetObject(g.mutable_object(), "Flag");
        auto* frame = g.add_meshframe();
        frame->set_time(0);
        scene_test::BoxMesh(frame->add_mesh(), 1.0f, "Missing");
        return std::make_unique<GeomObject>(g, nullptr);
    }
    // Relies on the x position being the first float of a vertex. The copy through memcpy avoids
    // reading a float through a byte pointer; v is not checked against the vertex count.
    static float X(Mesh* mesh, size_t v)
    {
        float x;
        auto* data = static_cast<uint8_t*>(mesh->GetManagedVertexBuffer()->GetData(false));
        std::memcpy(&x, data + v * mesh->GetStride(), 4);
        return x;
    }
};

TEST_F(VertexModifierTest, JitterSwingsWithinTheAmplitude)
{
    auto object = Box();
    Mesh* mesh = object->GetMesh(0);
    // Rest positions must be read before the first Apply, because the modifier writes into the
    // same buffer.
    std::vector<float> restX;
    for (size_t v = 0; v < mesh->GetVertexCount32(); ++v)
        restX.push_back(X(mesh, v));
    VertexJitterModifier jitter;
    jitter.SetChannels(true, false, false);
    jitter.SetAmplitude(D3DXVECTOR3(0.2f, 0.2f, 0.2f), D3DXVECTOR3(0.5f, 0.5f, 0.5f));
    jitter.SetSpeed(D3DXVECTOR3(0.001f, 0.001f, 0.001f), D3DXVECTOR3(0.002f, 0.002f, 0.002f));
    // Guards against a modifier that does nothing, which would satisfy the amplitude limit at all
    // steps.
    bool moved = false;
    for (int step = 0; step < 400; ++step) {
        // The clock is reached through the class, not through jitter, so the last time set here
        // (7.98) remains after the test.
        VertexJitterModifier::GetClock().SetTime(float(step) * 0.02f);
        jitter.Apply(object.get());
        for (size_t v = 0; v < restX.size(); ++v) {
            // Every corner of the box lies at the largest distance: weight 1.
            ASSERT_LE(std::fabs(X(mesh, v) - restX[v]), 0.5f + 0.05f) << v;
            moved = moved || std::fabs(X(mesh, v) - restX[v]) > 0.05f;
        }
    }
    EXPECT_TRUE(moved);
}

TEST_F(VertexModifierTest, MaxNoiseFadesWithCameraDistance)
{
    // Camera fade on, near 0, far 100: at 150 units nothing moves, at 50 half the amplitude.
    Camera camera("Viewer");
    Object::SetRenderCamera(&camera);
    float shift[3];
    // Round 0 stands at 150 with the fade, round 1 at 50 with it, round 2 at 50 without it.
    // Parameters and clock are the same, so rounds 1 and 2 differ by the fade factor alone: 1 - 50
    // / 100 = 0.5.
    for (int i = 0; i < 3; ++i) {
        auto object = Box();
        D3DXMATRIX at;
        D3DXMatrixTranslation(&at, i == 0 ? 150.0f : 50.0f, 0, 0);
        object->SetWorldMatrix(at);
        Mesh* mesh = object->GetMesh(0);
        float before = X(mesh, 0);
        MaxNoiseModifier noise;
        noise.SetParameters(1.0f, 1.0f, 0.37f, D3DXVECTOR3(4, 0, 0), false);
        noise.SetCameraFade(i < 2, 0.0f, 100.0f);
        noise.GetClock().SetTime(0.5f);
        noise.Apply(object.get());
        shift[i] = X(mesh, 0) - before;
    }
    // The camera is a local, so the static pointer must be cleared before it goes out of scope.
    Object::SetRenderCamera(nullptr);
    EXPECT_EQ(shift[0], 0.0f);
    // Needed for the next check, which two zero shifts would also satisfy.
    EXPECT_NE(shift[1], 0.0f);
    EXPECT_NEAR(shift[1], 0.5f * shift[2], 1e-5f); // the third ran without the fade
}

} // namespace
