// Object noise: the modifiers attached to the shaking objects, their random
// seeds, their tuning under "ObjectNoise." and which objects of the three
// scenes get them under which name.
#include "SetupFixtures.h"

#include <Engine/MathUtils.h>
#include <Engine/NoiseModifier.h>

#include <cstdlib>
#include <utility>

namespace {

using setup_test::Kind;
using setup_test::LogMark;
using setup_test::ShowSetup;

using NoiseTest = ShowSetup;

TEST_F(NoiseTest, AnObjectGetsRotationThenTranslationBothRegisteredUnderItsName)
{
    Object* wheel = airplanes.Add("SC1_whee_cs01");
    app->AddNoiseObject(wheel, "AirplaneWheel");

    ASSERT_EQ(wheel->GetModifierCount(), 2);
    EXPECT_EQ(wheel->GetModifier(0)->GetName(), "NoiseRotation");
    EXPECT_EQ(wheel->GetModifier(1)->GetName(), "NoiseTranslation");
    ASSERT_EQ(app->m_NoiseRotations.size(), 1u);
    ASSERT_EQ(app->m_NoiseTranslations.size(), 1u);
    const auto& rotation = app->m_NoiseRotations[0];
    const auto& translation = app->m_NoiseTranslations[0];
    EXPECT_EQ(dynamic_cast<CNoiseCoord*>(wheel->GetModifier(0)), rotation.modifier.get());
    EXPECT_EQ(dynamic_cast<CNoiseCoord*>(wheel->GetModifier(1)), translation.modifier.get());
    EXPECT_EQ(rotation.object, wheel);
    EXPECT_EQ(translation.object, wheel);
    EXPECT_EQ(rotation.name, "AirplaneWheel");
    EXPECT_EQ(translation.name, "AirplaneWheel");
}

TEST_F(NoiseTest, ANullObjectIsReportedAndGetsNothing)
{
    LogMark mark;
    app->AddNoiseObject(nullptr, "Camera");
    EXPECT_TRUE(mark.Contains("Error at CAerolumeAircraftApp::AddNoiseObject bad object passed.\n")) << mark.Text();
    EXPECT_TRUE(app->m_NoiseRotations.empty());
    EXPECT_TRUE(app->m_NoiseTranslations.empty());
}

// The noise of a channel at time 0 with nothing else feeding it is the
// gradient noise at the channel's seed: x reads (0, 0, seed x), y reads
// (0, seed y, 0), z reads (seed z, 0, 0).
D3DXVECTOR3 NoiseAtSeeds(float x, float y, float z)
{
    return D3DXVECTOR3(PerlinNoise3(0, 0, x), PerlinNoise3(0, y, 0), PerlinNoise3(z, 0, 0));
}

// Six seeds from 10 to 1000 are drawn from the C library generator: the
// translation's first, each drawn z, y, x.
TEST_F(NoiseTest, SeedsAreDrawnZYXTranslationFirst)
{
    srand(4711);
    float drawn[6];
    for (float& d : drawn)
        d = float(rand()) / 32767.0f * 990.0f + 10.0f;

    srand(4711);
    app->AddNoiseObject(airplanes.Add("Bip01 Head"), "PilotNoise");
    for (const char* path : { "ObjectNoise.Translation.PilotNoise", "ObjectNoise.Rotation.PilotNoise" })
        for (const char* axis : { ".StrengthX", ".StrengthY", ".StrengthZ" })
            SetTuning(std::string(path) + axis, 1.0f);
    app->ApplyObjectNoiseSettings();

    const std::pair<CNoiseCoord*, const float*> cases[] = {
        { app->m_NoiseTranslations[0].modifier.get(), drawn },
        { app->m_NoiseRotations[0].modifier.get(), drawn + 3 },
    };
    for (const auto& [noise, seeds] : cases) {
        for (int axis = 0; axis < 3; ++axis)
            noise->GetClock(axis).SetTime(0.0f);
        const D3DXVECTOR3 n = noise->GetNoise();
        const D3DXVECTOR3 expected = NoiseAtSeeds(seeds[2], seeds[1], seeds[0]);
        EXPECT_FLOAT_EQ(n.x, expected.x);
        EXPECT_FLOAT_EQ(n.y, expected.y);
        EXPECT_FLOAT_EQ(n.z, expected.z);
    }
    for (float d : drawn) {
        EXPECT_GE(d, 10.0f);
        EXPECT_LE(d, 1000.0f);
    }
}

// What one modifier receives from its nine keys; the channels switch on only
// above a strength of 1e-6.
struct NoiseKeysCase {
    const char* name;
    float frequency[3], scale[3], strength[3];
    bool channelOn[3];
};

std::ostream& operator<<(std::ostream& out, const NoiseKeysCase& c)
{
    return out << c.name;
}

const NoiseKeysCase kNoiseKeys[] = {
    { "DistinctAxes", { 0.5f, 0.4f, 0.3f }, { 1, 2, 3 }, { 10, 20, 15 }, { true, true, true } },
    { "OnlyZStrength", { 0, 0, 0 }, { 0, 0.01f, 0 }, { 0, 0, 1.2f }, { false, false, true } },
    { "ThresholdIsNotEnough", { 1, 1, 1 }, { 1, 1, 1 }, { 1e-6f, 2e-6f, -1e-6f }, { false, true, false } },
    { "NegativeStrengthCounts", { 1, 1, 1 }, { 1, 1, 1 }, { -4, 0, 0 }, { true, false, false } },
};

class NoiseKeys : public ShowSetup, public testing::WithParamInterface<NoiseKeysCase> { };

TEST_P(NoiseKeys, NineKeysSetFrequencyScaleAndStrength)
{
    const NoiseKeysCase& c = GetParam();
    const char* axes[3] = { "X", "Y", "Z" };
    const std::string prefix = "ObjectNoise.Rotation.Test";
    for (int a = 0; a < 3; ++a) {
        SetTuning(prefix + ".Freq" + axes[a], c.frequency[a]);
        SetTuning(prefix + ".Scale" + axes[a], c.scale[a]);
        SetTuning(prefix + ".Strength" + axes[a], c.strength[a]);
    }
    CNoiseRotation noise;
    app->ApplyNoiseSettings(&noise, prefix);
    const D3DXVECTOR3 frequency = noise.GetFrequency();
    EXPECT_FLOAT_EQ(frequency.x, c.frequency[0]);
    EXPECT_FLOAT_EQ(frequency.y, c.frequency[1]);
    EXPECT_FLOAT_EQ(frequency.z, c.frequency[2]);
    EXPECT_EQ(noise.GetScale(), D3DXVECTOR3(c.scale[0], c.scale[1], c.scale[2]));
    EXPECT_EQ(noise.GetStrength(), D3DXVECTOR3(c.strength[0], c.strength[1], c.strength[2]));
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(noise.IsChannelOn(a), c.channelOn[a]) << axes[a];
}

INSTANTIATE_TEST_SUITE_P(ObjectNoise, NoiseKeys, testing::ValuesIn(kNoiseKeys),
    [](const testing::TestParamInfo<NoiseKeysCase>& info) { return std::string(info.param.name); });

TEST_F(NoiseTest, ObjectsSharingANameShareTheirKeysButNotTheirSeeds)
{
    Object* left = airship.Add("fokker_dr1_01");
    Object* right = airship.Add("albatros_dv_01");
    app->AddNoiseObject(left, "BackgrounFighter");
    app->AddNoiseObject(right, "BackgrounFighter");
    SetTuning("ObjectNoise.Translation.BackgrounFighter.FreqX", 0.5f);
    SetTuning("ObjectNoise.Translation.BackgrounFighter.StrengthX", 10.0f);
    SetTuning("ObjectNoise.Translation.BackgrounFighter.ScaleX", 1.0f);
    app->ApplyObjectNoiseSettings();

    CNoiseCoord* a = app->m_NoiseTranslations[0].modifier.get();
    CNoiseCoord* b = app->m_NoiseTranslations[1].modifier.get();
    EXPECT_EQ(a->GetFrequency(), b->GetFrequency());
    EXPECT_EQ(a->GetScale(), b->GetScale());
    EXPECT_EQ(a->GetStrength(), b->GetStrength());
    EXPECT_FLOAT_EQ(a->GetFrequency().x, 0.5f);
    for (CNoiseCoord* n : { a, b })
        n->GetClock(0).SetTime(0.0f);
    // The noise comes back in a buffer all modifiers share: copy it first.
    const float noiseA = a->GetNoise().x;
    const float noiseB = b->GetNoise().x;
    EXPECT_NE(noiseA, noiseB) << "different seeds";
}

// One call re-reads the keys of every registered modifier, translations and
// rotations alike, each under its own group.
TEST_F(NoiseTest, ApplyReadsEveryModifierUnderItsOwnGroup)
{
    app->AddNoiseObject(airplanes.Add("Bip01 Spine2"), "PilotNoise");
    app->AddNoiseObject(airplanes.Add("SC1_wheel_cs02"), "AirplaneWheel");
    app->ApplyObjectNoiseSettings();
    SetTuning("ObjectNoise.Rotation.PilotNoise.StrengthY", 0.2f);
    SetTuning("ObjectNoise.Translation.PilotNoise.StrengthY", 0.5f);
    SetTuning("ObjectNoise.Rotation.AirplaneWheel.StrengthZ", 1.2f);
    SetTuning("ObjectNoise.Translation.AirplaneWheel.FreqX", 3.0f);
    app->OnValueChanged("ObjectNoise.Translation.AirplaneWheel.FreqX", 3.0f); // the change of one key

    EXPECT_FLOAT_EQ(app->m_NoiseRotations[0].modifier->GetStrength().y, 0.2f);
    EXPECT_FLOAT_EQ(app->m_NoiseTranslations[0].modifier->GetStrength().y, 0.5f);
    EXPECT_FLOAT_EQ(app->m_NoiseRotations[1].modifier->GetStrength().z, 1.2f);
    EXPECT_FLOAT_EQ(app->m_NoiseTranslations[1].modifier->GetFrequency().x, 3.0f);
    EXPECT_FLOAT_EQ(app->m_NoiseRotations[1].modifier->GetFrequency().x, 0.0f);
}

// The attachments of the set-up, on scenes where some objects are missing
// and some have names that almost qualify.
TEST_F(NoiseTest, InitAttachesTheTableInOrderAndSkipsWhatIsMissing)
{
    airplanes.Add("Dummy_SC1_02");
    airplanes.Add("Dummy_SC1_03");
    airplanes.Add("Dummy_SC3_02");
    airplanes.Add("Dummy_SC2_02");
    airplanes.Add("SC2_wheel_cs02");
    airplanes.Add("Bip03 Head");
    // Cameras: riding the first airplane's engine or yaw dummy, except the
    // cockpit's; not those of other parents, not objects that only look like
    // cameras by name.
    airplanes.Add("Camera1_1", Kind::Camera, "Dummy_SC1_03");
    airplanes.Add("Camera_SC1_cockpit01", Kind::Camera, "Dummy_SC1_02");
    airplanes.Add("Camera2_1", Kind::Camera, "Dummy_SC2_02");
    airplanes.Add("Camera0_engine", Kind::Camera, "Dummy_SC1_02");
    airplanes.Add("Camera_free", Kind::Camera);
    airplanes.Add("CameraMount", Kind::Plain, "Dummy_SC1_02");
    airship.Add("gotha_gIV_02", Kind::Geometry);
    airship.Add("spad_VII_01");
    // Propellers: geometry whose whole name has "propeller" in it.
    airship.Add("gotha_propeller_01", Kind::Geometry);
    airship.Add("propeller", Kind::Geometry);
    airship.Add("dummy_propeller_02", Kind::Plain);
    airship.Add("Propeller_03", Kind::Geometry);

    LogMark mark;
    app->InitAirplaneNoise();
    EXPECT_EQ(mark.Text(), "") << "missing objects are skipped silently";

    std::vector<std::pair<std::string, std::string>> attached;
    for (const auto& r : app->m_NoiseTranslations)
        attached.emplace_back(r.object->GetName(), r.name);
    const std::vector<std::pair<std::string, std::string>> expected = {
        { "Dummy_SC1_02", "fokker_dr1_0" },
        { "Dummy_SC2_02", "fokker_dr1_0" },
        { "Dummy_SC3_02", "fokker_dr1_0" },
        { "spad_VII_01", "BackgrounFighter" },
        { "gotha_gIV_02", "BackgrounBomber" },
        { "SC2_wheel_cs02", "AirplaneWheel" },
        { "Bip03 Head", "PilotNoise" },
        { "Camera0_engine", "Camera" },
        { "Camera1_1", "Camera" },
        { "gotha_propeller_01", "BackgroundPropeller" },
        { "propeller", "BackgroundPropeller" },
    };
    EXPECT_EQ(attached, expected);
    ASSERT_EQ(app->m_NoiseRotations.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(app->m_NoiseRotations[i].object, app->m_NoiseTranslations[i].object);
}

// The set-up ends by applying the tuning to everything it attached.
TEST_F(NoiseTest, InitAppliesTheTuning)
{
    airplanes.Add("Dummy_SC2_02");
    SetTuning("ObjectNoise.Translation.fokker_dr1_0.StrengthX", 3.0f);
    SetTuning("ObjectNoise.Rotation.fokker_dr1_0.FreqZ", 1.0f);
    app->InitAirplaneNoise();
    ASSERT_EQ(app->m_NoiseTranslations.size(), 1u);
    EXPECT_FLOAT_EQ(app->m_NoiseTranslations[0].modifier->GetStrength().x, 3.0f);
    EXPECT_TRUE(app->m_NoiseTranslations[0].modifier->IsChannelOn(0));
    EXPECT_FLOAT_EQ(app->m_NoiseRotations[0].modifier->GetFrequency().z, 1.0f);
}

// The modifiers move their objects at the scene's update, and stay valid as
// long as the application that made them.
TEST_F(NoiseTest, AttachedNoiseMovesTheObject)
{
    Object* engine = airplanes.Add("Dummy_SC1_02");
    SetTuning("ObjectNoise.Translation.fokker_dr1_0.StrengthX", 3.0f);
    SetTuning("ObjectNoise.Translation.fokker_dr1_0.StrengthY", 3.0f);
    SetTuning("ObjectNoise.Translation.fokker_dr1_0.StrengthZ", 3.0f);
    app->InitAirplaneNoise();
    airplanes.Get()->GetRoot()->Update();
    const float* p = engine->GetPosition();
    EXPECT_GT(std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]), 0.0f);
    EXPECT_LE(std::fabs(p[0]), 3.0f);
}

} // namespace
