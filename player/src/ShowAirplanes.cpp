// The airplanes of the show: set-up from the scene, the "Airplanes." tuning
// and the object noise that keeps everything from moving too smoothly.
#include "AerolumeAircraftApp.h"
#include "MainAirplane.h"
#include "TruncateToInt.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/NoiseModifier.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- the scene content's names ----------------------------------------------

const char* const MainAirplaneNames[3] = { "Main", "Main2", "Main3" };

// The pilots and joysticks are crossed between the first two airplanes: the
// ones listed for an airplane are those hidden in its cockpit view.
const char* const CockpitCrewPrefixes[3] = { "SC2", "SC1", "SC3" };

// The first field is the name that AddFighter hands to the airplane manager and that the escort
// look-up asks for again. The second is the object searched for in the airship scene.
struct BackgroundAirplaneName {
    const char* name;
    const char* object;
};

// An entry whose object is not in the airship scene costs a log line and that one fighter; the
// rest are still added. The four names in EscortNames must match entries here, because the bombers
// ask the manager for their escorts by name.
const BackgroundAirplaneName Fighters[] = {
    { "Fighter_ger_1", "dummy_fokker_dr1_01" },
    { "Fighter_ger_2", "dummy_albatros_dv_01" },
    { "Fighter_ger_3", "dummy_fokker_dr1_02" },
    { "Fighter_ger_4", "dummy_albatros_dv_02" },
    { "Fighter_eng_1", "dummy_raf_be2_01" },
    { "Fighter_eng_2", "dummy_spad_VII_01" },
    { "Fighter_eng_3", "dummy_nieuport27_01" },
    { "Fighter_eng_4", "dummy_raf_be2_02" },
    { "Fighter_eng_5", "dummy_spad_VII_02" },
    { "Fighter_eng_6", "dummy_nieuport27_02" },
};

// The German fighters fly as the bombers' escorts, two each.
const char* const EscortNames[4] = { "Fighter_ger_1", "Fighter_ger_2", "Fighter_ger_3", "Fighter_ger_4" };

// Together with the secondary positions below, these are the same eleven landmarks, in the same
// order, as TrackingLandmarks in ShowCameras.cpp. The lists are separate, so a landmark renamed in
// the main scene has to be changed in both.
const char* const MainControlPositions[] = { "Church_06", "Church_005", "Church_003" };
const char* const SecondaryControlPositions[] = { "Bridge_001", "Bridge_002", "Village_03_01", "Village_01_08",
    "Village_02_02", "Village_03_03", "Village_02_03", "Village_01_02" };

// The noise names ("Backgroun" without the d is the name the tuning uses).
const char* const EngineNoise = "fokker_dr1_0";
// These names are not objects but the last part of a tuning group, as in
// "ObjectNoise.Rotation.BackgrounFighter.FreqX". Changing a spelling here without changing the
// tuning would make the look-up ask for another key.
const char* const FighterNoise = "BackgrounFighter";
const char* const BomberNoise = "BackgrounBomber";
const char* const WheelNoise = "AirplaneWheel";
const char* const PilotNoise = "PilotNoise";
const char* const CameraNoise = "Camera";
const char* const PropellerNoise = "BackgroundPropeller";

// The same three objects that InitAirplanes passes to SetEngineDummy, so this noise acts on the
// engine dummies and not on the "_01" bodies that the manager is given.
const char* const EngineDummies[] = { "Dummy_SC1_02", "Dummy_SC2_02", "Dummy_SC3_02" };
// These are the objects of the Fighters table without their "dummy_" prefix. The manager gets the
// dummy and the noise goes to the body, so the wobble is a modifier on a different object from the
// one registered as the airplane.
const char* const FighterBodies[] = { "fokker_dr1_01", "albatros_dv_01", "fokker_dr1_02", "albatros_dv_02",
    "raf_be2_01", "spad_VII_01", "nieuport27_01", "raf_be2_02", "spad_VII_02", "nieuport27_02" };
const char* const BomberBodies[] = { "gotha_gIV_01", "gotha_gIV_02" };
const char* const Wheels[]
    = { "SC1_whee_cs01", "SC1_wheel_cs02", "SC2_whee_cs01", "SC2_wheel_cs02", "SC3_whee_cs01", "SC3_wheel_cs02" };
// Spine and head each get a modifier pair with seeds of their own, while all six bones read the
// same "PilotNoise" tuning.
const char* const PilotBones[]
    = { "Bip01 Spine2", "Bip02 Spine2", "Bip03 Spine2", "Bip01 Head", "Bip02 Head", "Bip03 Head" };

// Degrees of the tuning to the radians the airplanes keep.
constexpr float DegreesToRadians = D3DX_PI / 180.0f;

// Accepting a null scene lets callers treat an absent scene and an absent object alike, with one
// test of the result.
Object* FindAnyObject(Scene* scene, const std::string& name)
{
    return scene ? scene->FindObject(name, OBJECT_TYPE_PLAIN) : nullptr;
}

// A uniform shuffle on the C library generator, which every random choice
// of the show draws from.
template <typename T> void ShuffleWithRand(std::vector<T>& items)
{
    // Walks from the end and swaps each place with a random one at or before it. Four items take
    // three draws, for i = 4, 3 and 2; an empty or single-item list draws nothing. The unsigned i
    // stays above 1 inside the loop, so i - 1 and the modulo are always valid.
    for (size_t i = items.size(); i > 1; --i)
        std::swap(items[i - 1], items[size_t(rand()) % i]);
}

// A noise seed: the offset of the noise input, 10 to 1000.
float DrawNoiseSeed()
{
    // 32767 is the RAND_MAX of the Microsoft C runtime: a draw of 0 gives 10 and a draw of 32767
    // gives 1000. With a library whose rand() goes higher, the seeds would pass 1000.
    return float(rand()) / 32767.0f * 990.0f + 10.0f;
}

} // namespace

// ---- object noise -------------------------------------------------------------

void CAerolumeAircraftApp::AddNoiseObject(Object* object, const std::string& noiseName)
{
    // The loops in InitAirplaneNoise hand over only objects they have found, so this message
    // points to some other caller.
    if (!object) {
        LogMessage(&g_Log, "Error at CAerolumeAircraftApp::AddNoiseObject bad object passed.\n");
        return;
    }
    // The object receives plain pointers, while the shared pointers go into the two record lists
    // below. Those records keep the modifiers alive, so they have to stay as long as the object
    // may still run its modifiers.
    auto translation = std::make_shared<CNoiseTranslation>();
    auto rotation = std::make_shared<CNoiseRotation>();
    // Applied in list order during the object's update: turn, then shift.
    object->AddModifier(rotation.get());
    object->AddModifier(translation.get());
    m_NoiseRotations.push_back({ rotation, object, noiseName });
    m_NoiseTranslations.push_back({ translation, object, noiseName });

    // Random seeds, so that objects sharing a name still wobble apart. The
    // values are drawn z first.
    for (CNoiseCoord* noise :
        { static_cast<CNoiseCoord*>(translation.get()), static_cast<CNoiseCoord*>(rotation.get()) }) {
        // Three separate statements fix the order of the draws; as arguments of one call, their
        // order would be up to the compiler. Each object takes six values from rand(), translation
        // first and rotation second, so adding or removing a noise object shifts every later
        // random choice that uses the same generator.
        const float z = DrawNoiseSeed();
        const float y = DrawNoiseSeed();
        const float x = DrawNoiseSeed();
        noise->SetPhase(x, y, z);
    }
}

// Builds nine keys from the prefix: "ObjectNoise.Translation.Camera" leads to
// "ObjectNoise.Translation.Camera.FreqZ" and so on. The phase is left alone, so settings can be
// applied again while the show runs without losing the random seeds that AddNoiseObject drew.
void CAerolumeAircraftApp::ApplyNoiseSettings(CNoiseCoord* noise, const std::string& prefix)
{
    if (!noise)
        return;
    auto read = [&](const char* key) { return m_TuningControl.GetValue(prefix + key); };
    const float frequencyZ = read(".FreqZ");
    const float frequencyY = read(".FreqY");
    const float frequencyX = read(".FreqX");
    noise->SetFrequency(frequencyX, frequencyY, frequencyZ);
    const float scaleZ = read(".ScaleZ");
    const float scaleY = read(".ScaleY");
    const float scaleX = read(".ScaleX");
    noise->SetScale(D3DXVECTOR3(scaleX, scaleY, scaleZ));
    const float strengthZ = read(".StrengthZ");
    const float strengthY = read(".StrengthY");
    const float strengthX = read(".StrengthX");
    noise->SetStrength(strengthX, strengthY, strengthZ);
}

// Goes through the records and not the scene, so it reaches exactly the objects that
// AddNoiseObject has registered. Objects with the same noise name get equal frequency, scale and
// strength and differ only in their phase.
void CAerolumeAircraftApp::ApplyObjectNoiseSettings()
{
    for (const NoiseObjectRecord& record : m_NoiseTranslations)
        ApplyNoiseSettings(record.modifier.get(), "ObjectNoise.Translation." + record.name);
    for (const NoiseObjectRecord& record : m_NoiseRotations)
        ApplyNoiseSettings(record.modifier.get(), "ObjectNoise.Rotation." + record.name);
}

// Meant to run once: AddNoiseObject does not look for an earlier record, so a second run would
// give each object another pair of modifiers on top of the first.
void CAerolumeAircraftApp::InitAirplaneNoise()
{
    // A missing object gets no noise and no message.
    auto attach = [&](Scene* scene, const char* const* names, size_t count, const char* noiseName) {
        for (size_t i = 0; i < count; ++i)
            if (Object* object = FindAnyObject(scene, names[i]))
                AddNoiseObject(object, noiseName);
    };
    attach(m_pAirplanesScene, EngineDummies, std::size(EngineDummies), EngineNoise);
    attach(m_pAirshipScene, FighterBodies, std::size(FighterBodies), FighterNoise);
    attach(m_pAirshipScene, BomberBodies, std::size(BomberBodies), BomberNoise);
    attach(m_pAirplanesScene, Wheels, std::size(Wheels), WheelNoise);
    attach(m_pAirplanesScene, PilotBones, std::size(PilotBones), PilotNoise);

    // The cameras that ride on the first airplane's engine or yaw dummy
    // shake a little; the cockpit camera stays steady.
    if (m_pAirplanesScene) {
        // The walk only gathers the cameras; the modifiers are added and the seeds drawn after it
        // has ended. The cockpit camera is left out by name because it may hang on the same
        // dummies; InitCameras also uses it as the reference of the cockpit view.
        std::vector<Object*> cameras;
        m_pAirplanesScene->ForEachObjectMatching(".*", [&](Object* object) {
            if (object->GetType() != OBJECT_TYPE_CAMERA || object->GetName() == "Camera_SC1_cockpit01")
                return;
            const std::string& parent = object->GetParentName();
            if (parent == "Dummy_SC1_02" || parent == "Dummy_SC1_03")
                cameras.push_back(object);
        });
        for (Object* camera : cameras)
            AddNoiseObject(camera, CameraNoise);
    }
    if (m_pAirshipScene) {
        std::vector<Object*> propellers;
        // The name pattern alone could also match dummies or other helpers, so the type check
        // keeps just the geometry.
        m_pAirshipScene->ForEachObjectMatching(".*propeller.*", [&](Object* object) {
            if (object->GetType() == OBJECT_TYPE_GEOMETRY)
                propellers.push_back(object);
        });
        for (Object* propeller : propellers)
            AddNoiseObject(propeller, PropellerNoise);
    }

    // AddNoiseObject sets nothing but the phases. Frequency, scale and strength come from this
    // call, which therefore has to follow all the additions above.
    ApplyObjectNoiseSettings();
}

// ---- airplanes ------------------------------------------------------------------

Airplane* CAerolumeAircraftApp::AddFighter(const std::string& name, const std::string& objectName)
{
    // Fighters are looked up in the airship scene, unlike the three main airplanes, which come
    // from the airplanes scene. InitAirplanes ignores the null result, so one absent fighter does
    // not stop the set-up.
    Object* object = FindAnyObject(m_pAirshipScene, objectName);
    if (!object) {
        LogMessage(&g_Log, "Error no fighter object %s.\n", objectName.c_str());
        return nullptr;
    }
    return m_AirplaneManager.AddFighter(name, object);
}

// The order matters. Fighters are added before the bombers, which look up their escorts by name.
// The tuning is applied once all airplanes are in the manager, because it loops over the manager's
// list, and flight levels are assigned after the tuning has set base altitude and level spacing.
// InitCameras takes its airplanes from the manager, so it has to run later than this.
void CAerolumeAircraftApp::InitAirplanes()
{
    Scene* scene = m_pAirplanesScene;

    // The three airplanes the show films, with their animated parts.
    for (int n = 1; n <= 3; ++n) {
        const std::string sc = "SC" + std::to_string(n);
        // FindAnyObject returns null for a null scene, so getting past the check below also proves
        // that scene is not null. The direct scene-> calls further down rely on that.
        Object* body = FindAnyObject(scene, "Dummy_" + sc + "_01");
        if (!body) {
            LogMessage(&g_Log, "Error no main airplane object %d.\n", n);
            continue;
        }
        MainAirplane* airplane = m_AirplaneManager.AddMainAirplane(MainAirplaneNames[n - 1], body);
        if (!airplane)
            continue;
        airplane->SetEngineDummy(FindAnyObject(scene, "Dummy_" + sc + "_02"));
        airplane->SetYawDummy(FindAnyObject(scene, "Dummy_" + sc + "_03"));
        airplane->SetCockpitCamera(scene->FindCamera("Camera_" + sc + "_cockpit01"));
        airplane->SetSideBillboard(scene->FindGeomObject("bb_" + sc + "_screw_side01"));
        // For n = 1 the airplane "Main" has its parts under "SC1" but its crew under "SC2", so
        // "SC2_Pilot01" is the pilot it is given; the third airplane uses "SC3" for both.
        const std::string crew = CockpitCrewPrefixes[n - 1];
        airplane->SetPilotObjects(scene->FindGeomObject(crew + "_Pilot01"), scene->FindGeomObject(crew + "_Joystick01"),
            scene->FindGeomObject(crew + "_Joystick02"));
        airplane->SetParts(scene, sc + "_eleron_left01", sc + "_eleron_left02", sc + "_eleron_right01",
            sc + "_eleron_right02", sc + "_elevator_cs01", sc + "_rudder_cs01", sc + "_engine01");
        // Slow, middle and fast propeller, six blades each; a blade that is
        // not there is left out of its set.
        for (int set = 1; set <= 3; ++set) {
            // The blade number comes first and the set number second: "SC1_screw03_02" is blade 3
            // of the middle set. The set is passed on even when none of its blades was found, as
            // an empty list.
            std::vector<GeomObject*> blades;
            for (int blade = 1; blade <= 6; ++blade) {
                const std::string bladeName = sc + "_screw0" + std::to_string(blade) + "_0" + std::to_string(set);
                if (GeomObject* object = scene->FindGeomObject(bladeName))
                    blades.push_back(object);
            }
            airplane->SetPropellerSet(set, blades);
        }
        airplane->SetDrawingScene(scene);
    }

    // The background traffic.
    for (const BackgroundAirplaneName& fighter : Fighters)
        AddFighter(fighter.name, fighter.object);
    // The airship itself is optional, like the fighters: without its dummy the show goes on with a
    // log line.
    if (Object* airship = FindAnyObject(m_pAirshipScene, "dummy_sl2"))
        m_AirplaneManager.AddDirigible("Dirigible", airship);
    else
        LogMessage(&g_Log, "Error no dirigible object.\n");

    // Shuffling the names and then dealing them out in pairs changes the escorts from one random
    // sequence to the next, yet no fighter can follow both bombers.
    std::vector<std::string> escorts(std::begin(EscortNames), std::end(EscortNames));
    ShuffleWithRand(escorts);
    const struct {
        const char* name;
        const char* object;
    } bombers[2] = { { "Bomber1", "dummy_gotha_gIV_01" }, { "Bomber2", "dummy_gotha_gIV_02" } };
    for (size_t b = 0; b < 2; ++b) {
        Object* object = FindAnyObject(m_pAirshipScene, bombers[b].object);
        if (!object) {
            LogMessage(&g_Log, "Error no bomber object %s.\n", bombers[b].object);
            continue;
        }
        if (Airplane* bomber = m_AirplaneManager.AddBomber(bombers[b].name, object)) {
            // Bomber b takes entries 2b and 2b + 1: the first gets places 0 and 1, the second
            // places 2 and 3. If a bomber's object is absent, its pair is not passed on to the
            // other.
            bomber->AddFollower(m_AirplaneManager.FindAirplane(escorts[2 * b]));
            bomber->AddFollower(m_AirplaneManager.FindAirplane(escorts[2 * b + 1]));
        }
    }

    // The landmarks the main airplanes fly around.
    if (m_pMainScene) {
        for (const char* name : MainControlPositions)
            m_AirplaneManager.AddMainControlPosition(m_pMainScene, name);
        for (const char* name : SecondaryControlPositions)
            m_AirplaneManager.AddSecondaryControlPosition(m_pMainScene, name);
    }

    ApplyAirplaneSettings();
    m_AirplaneManager.AssignMainFlightLevels();
    InitControlRods();
}

// Can be called again at any time after the airplanes exist; it adds nothing and only overwrites
// values in the manager and in each airplane.
void CAerolumeAircraftApp::ApplyAirplaneSettings()
{
    // Every value is read again on every call, so a change of any of them
    // also brings the engines back to their working RPM.
    auto read = [&](const std::string& path) { return m_TuningControl.GetValue(path); };
    AirplaneManager& manager = m_AirplaneManager;

    const float areaX = read("Airplanes.AreaPosition.x");
    const float areaY = read("Airplanes.AreaPosition.y");
    const float areaZ = read("Airplanes.AreaPosition.z");
    manager.SetAreaPosition(D3DXVECTOR3(areaX, areaY, areaZ));
    const float sizeX = read("Airplanes.AreaDimension.x");
    const float sizeY = read("Airplanes.AreaDimension.y");
    const float sizeZ = read("Airplanes.AreaDimension.z");
    manager.SetAreaDimension(D3DXVECTOR3(sizeX, sizeY, sizeZ));
    manager.SetAreaRadius(read("Airplanes.AreaRadius"));
    manager.SetTurnRadius(read("Airplanes.TurnRadius"));
    manager.SetBaseAltitude(read("Airplanes.BaseAltitude"));
    manager.SetLevelSpacing(read("Airplanes.FlightLevelHeight"));
    manager.SetChangeAltitudeInterval(read("Airplanes.ChangeAltitudeInterval"));
    manager.SetNumBackgroundLevels(TruncateToInt(read("Airplanes.NumBackgroundFlightLevels")));
    manager.SetBackgroundLevelSpacing(read("Airplanes.BackgroundFlightLevelHeight"));
    manager.SetBackgroundBaseHeight(read("Airplanes.BackgroundBaseFlightHeight"));

    // Each airplane reads a group under its own name, for example
    // "Airplanes.All.Fighter_ger_1.MaxRoll". An airplane added to the tables above therefore needs
    // a group of its own in the tuning.
    for (size_t i = 0; i < manager.GetAirplaneCount(); ++i) {
        Airplane* airplane = manager.GetAirplane(i);
        const std::string prefix = "Airplanes.All." + airplane->GetName();
        airplane->SetMaxRoll(read(prefix + ".MaxRoll"));
        airplane->SetRollFactor(read(prefix + ".RollFactor"));
        airplane->SetRollChangeSpeed(read(prefix + ".RollChangerSpeed"));
        airplane->SetRollOffset(read(prefix + ".RollOffset"));
        airplane->SetMinSpeed(read(prefix + ".MinSpeed"));
        airplane->SetMaxSpeed(read(prefix + ".MaxSpeed"));
        airplane->SetAcceleration(read(prefix + ".Acceleration"));
        airplane->SetCruisingSpeed(read(prefix + ".CruisingSpeed"));
        airplane->SetMaxDistanceToAirplane(read(prefix + ".MaxDistanceToAirplane"));
        airplane->SetRollNoiseFreq(read(prefix + ".RollNoiseFreq"));
        airplane->SetRollNoiseStrength(read(prefix + ".RollNoiseStrength"));
    }

    // All three main airplanes fly with the parts and engine of "Main".
    for (MainAirplane* airplane : manager.GetMainAirplanes()) {
        const std::string prefix = "Airplanes.All.Main.";
        airplane->SetAltitudeSpeed(read(prefix + "AltitudeSpeed"));
        // These angles and angular speeds are written straight into the airplane's fields and must
        // be radians: 90 in the tuning is stored as about 1.571. The pitch, roll and propeller
        // angles go through setters with the tuning's value unchanged, so the factor must not be
        // added there.
        airplane->aileronRotationSpeed = read(prefix + "AileronRotationSpeed") * DegreesToRadians;
        airplane->aileronMaxRotation = read(prefix + "AileronMaxRotation") * DegreesToRadians;
        // The elevator is tuned under the "Flaps" keys; up and down have separate limits.
        airplane->elevatorRotationSpeed = read(prefix + "FlapsRotationSpeed") * DegreesToRadians;
        airplane->elevatorMaxUp = read(prefix + "FlapsRotationMaxUp") * DegreesToRadians;
        airplane->elevatorMaxDown = read(prefix + "FlapsRotationMaxDown") * DegreesToRadians;
        airplane->SetMaxPitch(read(prefix + "MaxPitch"));
        airplane->SetPitchSpeed(read(prefix + "PitchSpeed"));
        airplane->aileronNoise.timeOffset = read(prefix + "AileronNoiseTimeOffset");
        airplane->aileronNoise.factor = read(prefix + "AileronNoiseFactor");
        airplane->tailNoise.factor = read(prefix + "TailNoiseFactor");
        airplane->flapsNoise.factor = read(prefix + "FlapsNoiseFactor");
        airplane->tailNoise.timeOffset = read(prefix + "TailNoiseTimeOffset");
        airplane->flapsNoise.timeOffset = read(prefix + "FlapsNoiseTimeOffset");
        airplane->SetMaxRPM(read(prefix + "MaxRPM"));
        airplane->SetMinRPM(read(prefix + "MinRPM"));
        airplane->SetWorkingRPM(read(prefix + "WorkingRPM"));
        airplane->SetRPMAcceleration(read(prefix + "RPMAcceleration"));
        airplane->SetRPMDeceleration(read(prefix + "RPMDeceleration"));
        airplane->SetMaxRPMDecreaseSpeed(read(prefix + "MaxRPMDecreaseSpeed"));
        airplane->SetMaxRPMIncreaseSpeed(read(prefix + "MaxRPMIncreaseSpeed"));
        // The four angles at which propeller blades and side billboard fade are shared by the
        // show, so their keys lie directly under "Airplanes." and not in the "Main" group.
        airplane->SetScrewStartDisappearAngle(read("Airplanes.ScrewStartDisappearAngle"));
        airplane->SetScrewDisappearAngle(read("Airplanes.ScrewDisappearAngle"));
        airplane->SetBBStartAppearAngle(read("Airplanes.BBStartAppearAngle"));
        airplane->SetBBAppearAngle(read("Airplanes.BBAppearAngle"));
    }
}
