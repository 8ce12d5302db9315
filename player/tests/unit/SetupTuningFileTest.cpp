// The shipped tuning file against what the airplane set-up, the object noise
// and the engine sounds read from it: every path they read is in the file
// (a misspelt path would silently read 0), and the file holds the values
// the show is tuned with.
#include "SetupFixtures.h"
#include "ShowSounds.h"

#include <Engine/TuningControl.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using setup_test::Kind;
using setup_test::ShowSetup;

// The source tree's tuning file. The baked content lies in the build folder,
// and this file's name is given relative to that folder (or absolute).
fs::path ControlFilePath()
{
    const fs::path buildFolder = fs::path(AEROLUME_CONTENT_DIR).parent_path();
    // Joining onto an absolute path discards the left side, so the build folder counts only when
    // __FILE__ is relative. Dropping the file name leaves player/tests/unit, and the three ".."
    // steps climb from there to the folder that holds both player and content. Moving this test to
    // another depth means changing the number of steps.
    return (buildFolder / __FILE__).parent_path() / ".." / ".." / ".." / "content" / "source" / "ControlFile.txt";
}

// Walks the tree depth first and gathers the full dotted path of each leaf below the branch. The
// path argument must be empty or end with a dot, because names are appended to it directly: from
// the root, "" becomes "Airplanes.", then "Airplanes.AreaPosition.", and the leaf x is stored as
// "Airplanes.AreaPosition.x".
void CollectLeaves(TuningControl::CBranch& branch, const std::string& path, std::set<std::string>& out)
{
    for (auto& [name, leaf] : branch.m_Leaves)
        out.insert(path + name);
    for (auto& [name, child] : branch.m_Branches)
        CollectLeaves(child, path + name + ".", out);
}

class ShippedTuning : public ShowSetup {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, as the lines below load the file into the app's own
        // tuning control. A failed ASSERT here keeps the test body from running, so no test
        // compares values against a file that was not loaded.
        ShowSetup::SetUp();
        ASSERT_TRUE(fs::exists(ControlFilePath())) << ControlFilePath();
        ASSERT_TRUE(app->m_TuningControl.LoadFromFile(ControlFilePath().string(), TuningControl::KeepDisabled));
    }
    std::set<std::string> Leaves()
    {
        std::set<std::string> leaves;
        CollectLeaves(app->m_TuningControl.GetRoot(), "", leaves);
        return leaves;
    }
    // Presence is checked before the read, since a missing path would read as 0 and pass wherever
    // the tables expect 0. The check does not stop the read, so a missing path is reported by name
    // and the caller's comparison still runs.
    float Value(const std::string& path)
    {
        EXPECT_TRUE(app->m_TuningControl.HasLeaf(path)) << path;
        return app->m_TuningControl.GetValue(path);
    }
};

// The whole set-up on scenes that hold every object it looks for: no path
// it reads is missing from the file.
TEST_F(ShippedTuning, EveryPathTheSetUpReadsIsInTheFile)
{
    // The numbered objects run from 1 to 3; for n = 2 the names are "SC2_whee_cs01",
    // "SC2_wheel_cs02", "Bip02 Spine2" and "Bip02 Head".
    for (int n = 1; n <= 3; ++n) {
        setup_test::AddMainAirplaneObjects(airplanes, n);
        airplanes.Add("SC" + std::to_string(n) + "_whee_cs01");
        airplanes.Add("SC" + std::to_string(n) + "_wheel_cs02");
        airplanes.Add("Bip0" + std::to_string(n) + " Spine2");
        airplanes.Add("Bip0" + std::to_string(n) + " Head");
    }
    airplanes.Add("Camera1_1", Kind::Camera, "Dummy_SC1_02");
    for (const char* name : { "dummy_fokker_dr1_01", "dummy_albatros_dv_01", "dummy_fokker_dr1_02",
             "dummy_albatros_dv_02", "dummy_raf_be2_01", "dummy_spad_VII_01", "dummy_nieuport27_01", "dummy_raf_be2_02",
             "dummy_spad_VII_02", "dummy_nieuport27_02", "dummy_sl2", "dummy_gotha_gIV_01", "dummy_gotha_gIV_02",
             "fokker_dr1_01", "gotha_gIV_01" })
        airship.Add(name);
    airship.Add("gotha_propeller01", Kind::Geometry);
    // Taken after the file is loaded and before anything below reads from it. The test relies on a
    // read of an absent path leaving a new leaf in the tree, so a later snapshot would hide the
    // very paths it looks for.
    const std::set<std::string> before = Leaves();

    app->InitAirplaneNoise();
    app->InitAirplanes();
    // A scratch record: the second read overwrites the first and its contents are not checked.
    // Only the paths touched under the two prefixes matter, so no sound is passed.
    EngineSoundParams record;
    ReadEngineSoundParams(record, nullptr, app->m_TuningControl, "Sounds.Airplane");
    ReadEngineSoundParams(record, nullptr, app->m_TuningControl, "Sounds.Cockpit");

    std::set<std::string> added;
    for (const std::string& path : Leaves())
        if (!before.count(path))
            added.insert(path);
    // The message is built only when the check fails, and then the set has at least one element,
    // so dereferencing begin() is valid.
    EXPECT_TRUE(added.empty()) << "first of " << added.size() << ": " << *added.begin();
}

// The noise groups as the show is tuned: frequency, scale and strength, each
// x y z.
struct NoiseGroup {
    const char* group;
    // Indexes 0 to 2 are the frequency, 3 to 5 the scale and 6 to 8 the strength, in step with the
    // key names in the test below.
    float values[9];
};

// Group names must match the file letter for letter, odd spellings included. The 0.100001 in
// Translation.fokker_dr1_2 is deliberately distinct from 0.1: the float comparison allows only 4
// units in the last place, and these two lie over a hundred apart.
const NoiseGroup kNoiseGroups[] = {
    { "Translation.fokker_dr1_0", { 0.1f, 0.1f, 0.1f, 1, 1, 1, 3, 3, 3 } },
    { "Translation.fokker_dr1_1", { 0.1f, 0.1f, 0.1f, 1, 1, 1, 3, 3, 3 } },
    { "Translation.fokker_dr1_2", { 0.100001f, 0.1f, 0.1f, 1, 1, 1, 3, 3, 3 } },
    { "Translation.BackgrounFighter", { 0.5f, 0.4f, 0.3f, 1, 1, 1, 10, 10, 3 } },
    { "Translation.BackgrounBomber", { 0.4f, 0.3f, 0.2f, 1, 1, 1, 20, 20, 15 } },
    { "Translation.AirplaneWheel", { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { "Translation.Camera", { 1, 1, 1, 2, 2, 2, 0.2f, 0.2f, 0.2f } },
    { "Translation.BackgroundPropeller", { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { "Translation.PilotNoise", { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { "Rotation.fokker_dr1_0", { 1, 1, 1, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f } },
    { "Rotation.fokker_dr1_1", { 1, 1, 1, 0, 0, 0, 0, 0, 0 } },
    { "Rotation.fokker_dr1_2", { 1, 1, 1, 0, 0, 0, 0, 0, 0 } },
    { "Rotation.BackgrounFighter", { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { "Rotation.BackgrounBomber", { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { "Rotation.AirplaneWheel", { 0, 0, 0, 0, 0.01f, 0, 0, 0, 1.2f } },
    { "Rotation.Camera", { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { "Rotation.BackgroundPropeller", { 1, 1, 1, 1, 1, 1, 4, 0, 0 } },
    { "Rotation.PilotNoise", { 0.7f, 0.7f, 0.7f, 0, 0, 0, 0.1f, 0.2f, 0.1f } },
};

TEST_F(ShippedTuning, ObjectNoiseGroups)
{
    // The order ties each key to its column in the table, so neither can be reordered alone.
    const char* keys[9]
        = { "FreqX", "FreqY", "FreqZ", "ScaleX", "ScaleY", "ScaleZ", "StrengthX", "StrengthY", "StrengthZ" };
    for (const NoiseGroup& g : kNoiseGroups)
        for (int k = 0; k < 9; ++k) {
            // For Translation.Camera and k = 6 this gives
            // "ObjectNoise.Translation.Camera.StrengthX", which is compared with 0.2.
            const std::string path = std::string("ObjectNoise.") + g.group + "." + keys[k];
            EXPECT_FLOAT_EQ(Value(path), g.values[k]) << path;
        }
}

struct TunedValue {
    const char* path;
    float value;
};

// These paths are complete, unlike the noise groups, which get their prefix in the test. The roll
// and speed values of Main are checked by role further down.
const TunedValue kAirplaneValues[] = {
    { "Airplanes.AreaPosition.x", 1000 },
    { "Airplanes.AreaPosition.y", 0 },
    { "Airplanes.AreaPosition.z", 400 },
    { "Airplanes.AreaDimension.x", 8000 },
    { "Airplanes.AreaDimension.y", 8000 },
    { "Airplanes.AreaDimension.z", 1000 },
    { "Airplanes.AreaRadius", 6000 },
    { "Airplanes.TurnRadius", 800 },
    { "Airplanes.BaseAltitude", 750 },
    { "Airplanes.FlightLevelHeight", 30 },
    { "Airplanes.ChangeAltitudeInterval", 15 },
    { "Airplanes.NumBackgroundFlightLevels", 9 },
    { "Airplanes.BackgroundFlightLevelHeight", 50 },
    { "Airplanes.BackgroundBaseFlightHeight", 295 },
    { "Airplanes.All.Main.AltitudeSpeed", 10 },
    { "Airplanes.All.Main.AileronRotationSpeed", 50 },
    { "Airplanes.All.Main.AileronMaxRotation", 9 },
    { "Airplanes.All.Main.FlapsRotationSpeed", 50 },
    { "Airplanes.All.Main.FlapsRotationMaxUp", 5 },
    { "Airplanes.All.Main.FlapsRotationMaxDown", 2 },
    { "Airplanes.All.Main.MaxPitch", 7 },
    { "Airplanes.All.Main.PitchSpeed", 7 },
    { "Airplanes.All.Main.AileronNoiseTimeOffset", 0.05f },
    { "Airplanes.All.Main.AileronNoiseFactor", 0.5f },
    { "Airplanes.All.Main.TailNoiseFactor", 0.45f },
    { "Airplanes.All.Main.FlapsNoiseFactor", 0.45f },
    { "Airplanes.All.Main.TailNoiseTimeOffset", 0.000001f },
    { "Airplanes.All.Main.FlapsNoiseTimeOffset", 0 },
    { "Airplanes.All.Main.MaxRPM", 6200 },
    { "Airplanes.All.Main.MinRPM", 1800 },
    { "Airplanes.All.Main.WorkingRPM", 4100 },
    { "Airplanes.All.Main.RPMAcceleration", 800 },
    { "Airplanes.All.Main.RPMDeceleration", 1200 },
    { "Airplanes.All.Main.MaxRPMDecreaseSpeed", 800 },
    { "Airplanes.All.Main.MaxRPMIncreaseSpeed", 1200 },
    { "Airplanes.ScrewStartDisappearAngle", 6 },
    { "Airplanes.ScrewDisappearAngle", 3 },
    { "Airplanes.BBStartAppearAngle", 6 },
    { "Airplanes.BBAppearAngle", 3 },
};

TEST_F(ShippedTuning, AirplaneValues)
{
    for (const TunedValue& v : kAirplaneValues)
        EXPECT_FLOAT_EQ(Value(v.path), v.value) << v.path;
}

// Per airplane: main airplanes, fighters, bombers, airship.
TEST_F(ShippedTuning, PerAirplaneValuesByRole)
{
    // Filled by position, so the order of the eleven floats must match the rows below. One row
    // serves all the names it lists.
    struct Role {
        std::vector<std::string> names;
        float maxRoll, rollFactor, rollChangerSpeed, rollOffset, minSpeed, maxSpeed, acceleration, cruisingSpeed,
            maxDistanceToAirplane, rollNoiseFreq, rollNoiseStrength;
    };
    // Builds ten names, Fighter_ger_1 to 4 and Fighter_eng_1 to 6, which share one row of values.
    std::vector<std::string> fighters;
    for (int i = 1; i <= 4; ++i)
        fighters.push_back("Fighter_ger_" + std::to_string(i));
    for (int i = 1; i <= 6; ++i)
        fighters.push_back("Fighter_eng_" + std::to_string(i));
    // For the fighters, four zeros for the roll values are followed by a minimum speed of 90 and a
    // maximum of 120. The zeros are expectations too: those leaves must be present in the file.
    const Role roles[] = {
        { { "Main", "Main2", "Main3" }, 30, 40, 7, 70, 90, 150, 10, 120, 120, 0.5f, 0.2f },
        { fighters, 0, 0, 0, 0, 90, 120, 0, 0, 0, 0, 0 },
        { { "Bomber1", "Bomber2" }, 0, 0, 0, 0, 70, 90, 0, 0, 0, 0, 0 },
        { { "Dirigible" }, 0, 0, 0, 0, 10, 15, 0, 0, 0, 0, 0 },
    };
    for (const Role& role : roles)
        for (const std::string& name : role.names) {
            // The trailing dot lets the keys be appended directly, as in
            // "Airplanes.All.Bomber1.MaxSpeed", expected to be 90.
            const std::string p = "Airplanes.All." + name + ".";
            EXPECT_FLOAT_EQ(Value(p + "MaxRoll"), role.maxRoll) << name;
            EXPECT_FLOAT_EQ(Value(p + "RollFactor"), role.rollFactor) << name;
            EXPECT_FLOAT_EQ(Value(p + "RollChangerSpeed"), role.rollChangerSpeed) << name;
            EXPECT_FLOAT_EQ(Value(p + "RollOffset"), role.rollOffset) << name;
            EXPECT_FLOAT_EQ(Value(p + "MinSpeed"), role.minSpeed) << name;
            EXPECT_FLOAT_EQ(Value(p + "MaxSpeed"), role.maxSpeed) << name;
            EXPECT_FLOAT_EQ(Value(p + "Acceleration"), role.acceleration) << name;
            EXPECT_FLOAT_EQ(Value(p + "CruisingSpeed"), role.cruisingSpeed) << name;
            EXPECT_FLOAT_EQ(Value(p + "MaxDistanceToAirplane"), role.maxDistanceToAirplane) << name;
            EXPECT_FLOAT_EQ(Value(p + "RollNoiseFreq"), role.rollNoiseFreq) << name;
            EXPECT_FLOAT_EQ(Value(p + "RollNoiseStrength"), role.rollNoiseStrength) << name;
        }
}

} // namespace
