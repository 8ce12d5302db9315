// The application's camera side on the baked packs: the set-up that connects
// the camera machinery to the content, the per-frame camera choice, the
// selector's settings and the propeller-plane side test.
#include "CameraTestSupport.h"

#include "AerolumeAircraftApp.h"
#include "CameraSelector.h"

#include <Engine/ControlledCamera.h>
#include <Engine/GeomObject.h>
#include <Engine/TuningControl.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>

namespace {

using namespace camera_test;

// The tuning file the program embeds, from the source tree: this file's
// path is relative to the build folder (the baked content's parent) unless
// the compiler was given an absolute one.
std::string ControlFilePath()
{
    // With a relative __FILE__ such as "../player/tests/unit/X.cpp" and the content in
    // "/src/build/content", the joined path becomes "/src/build/../player/tests/unit/X.cpp". An
    // absolute __FILE__ skips the join.
    std::string path = __FILE__;
    if (path.empty() || path[0] != '/') {
        const std::string content = AEROLUME_CONTENT_DIR;
        path = content.substr(0, content.find_last_of('/')) + "/" + path;
    }
    // Each pass cuts one component from the end: the file name, unit, tests, then player. What
    // remains is the root of the source tree. In the relative case it may still end in "..", which
    // the file system resolves when the file is opened.
    for (int up = 0; up < 4; ++up) // player/tests/unit/<file>
        path = path.substr(0, path.find_last_of('/'));
    return path + "/content/source/ControlFile.txt";
}

// The order matters as well as the names: the set-up test compares the selector's tracking objects
// with this array index by index. The missing-content test expects one logged error for each
// entry.
const char* const kLandmarks[] = { "Church_06", "Church_005", "Church_003", "Bridge_001", "Bridge_002", "Village_03_01",
    "Village_01_08", "Village_02_02", "Village_03_03", "Village_02_03", "Village_01_02" };

// Shared fixture of the tests below. It keeps the scenes and the application object but loads no
// pack by itself: a test calls LoadShow for the baked content, or makes empty scenes and calls
// UseScenes. ClockFirst is a base class so that it is constructed before the app member and
// destroyed after it.
class CameraSetUp : public ::testing::Test, protected ClockFirst {
protected:
    void SetUp() override
    {
        // The first-shot state is static and would carry over from an earlier test in the same
        // process. Seeding rand makes the random choices that draw on it repeat from run to run.
        AirplaneCameraDirector::ResetFirstShot();
        std::srand(1);
        // A fatal failure in SetUp keeps the test body from running, so no test works on an empty
        // set of tuning values. The path is printed because it is derived from __FILE__ and
        // depends on the build layout.
        ASSERT_TRUE(app.m_TuningControl.LoadFromFile(ControlFilePath(), TuningControl::KeepDisabled))
            << ControlFilePath();
    }
    void TearDown() override
    {
        // The camera singletons outlive a single fixture, so they are dropped here while the
        // scenes and the app still exist.
        ForgetCameraSingletons();
        // The app holds plain pointers to scenes that the unique_ptrs below own. Clearing them
        // here means that no scene pointer is left in the app when its destructor runs.
        app.m_pMainScene = nullptr;
        app.m_pAirplanesScene = nullptr;
        app.m_pAirshipScene = nullptr;
        app.m_pSkyboxScene = nullptr;
    }

    // The three packs, the three main airplanes as the airplane set-up makes
    // them, and an empty skybox scene.
    void LoadShow()
    {
        landscape = LoadPack("aerolumeairplane.SSS");
        airplanes = LoadPack("SC_flight.SSS");
        airship = LoadPack("all_airship.SSS");
        skybox = std::make_unique<Scene>(nullptr);
        UseScenes();
        // The first airplane is named "Main" although its dummies carry SC1; the others are named
        // "SC2" and "SC3". The flight levels run from 0 to 2. GetMainAirplane(0) in the tests is
        // therefore the airplane built on Dummy_SC1_01.
        for (int n = 1; n <= 3; ++n) {
            const std::string sc = "SC" + std::to_string(n);
            MainAirplane* a = app.m_AirplaneManager.AddMainAirplane(
                n == 1 ? "Main" : sc, airplanes->FindObject("Dummy_" + sc + "_01", OBJECT_TYPE_PLAIN));
            // Checked before the setters below use the pointer.
            ASSERT_NE(a, nullptr) << sc;
            a->SetEngineDummy(airplanes->FindObject("Dummy_" + sc + "_02", OBJECT_TYPE_PLAIN));
            a->SetYawDummy(airplanes->FindObject("Dummy_" + sc + "_03", OBJECT_TYPE_PLAIN));
            a->SetCockpitCamera(airplanes->FindCamera("Camera_" + sc + "_cockpit01"));
            a->SetFlightLevel(n - 1);
        }
    }
    // Lends the scenes to the app without giving up ownership. It has to run before InitCameras or
    // UpdateCamera. Tests that make only three empty scenes leave skybox null, so the app gets a
    // null skybox scene there.
    void UseScenes()
    {
        app.m_pMainScene = landscape.get();
        app.m_pAirplanesScene = airplanes.get();
        app.m_pAirshipScene = airship.get();
        app.m_pSkyboxScene = skybox.get();
    }
    // Gives direct access to the stored value. Writing through the reference does not call
    // OnValueChanged, so the new value takes effect only when the app next reads the key. The
    // result is dereferenced unchecked, so the path must name an existing key.
    float& Tuning(const std::string& path) { return *app.m_TuningControl.GetValuePointer(path); }
    CameraSelector* Selector() { return app.GetCameraSelector(); }
    // Finds the first help line bound to key code 13, or null if none is registered. The pointer
    // refers into the app's own list, so it should not be kept across changes to that list.
    const HelpLine* EnterKey() const
    {
        for (const HelpLine& line : app.m_HelpLines)
            if (line.key == 13)
                return &line;
        return nullptr;
    }
    // Runs one frame: the timer advances first, so the camera update sees the new time. A test
    // that calls UpdateCamera directly works at the current time without advancing it.
    void Frame()
    {
        GetGlobalTimer()->Tick();
        app.UpdateCamera();
    }

    // Declared before the app on purpose: members are destroyed in reverse order, so the app goes
    // first and the scenes it points to go after it.
    std::unique_ptr<Scene> landscape, airplanes, airship, skybox;
    CAerolumeAircraftApp app { "" };
    // Source of the scripted mouse input; the idle tests move its mouse between frames.
    ScriptedMouseReader reader;
};

// ---- The set-up ----------------------------------------------------------------------

TEST_F(CameraSetUp, InitCamerasConnectsTheDirectorToTheContent)
{
    LoadShow();
    // Has to exist before InitCameras runs, since the test looks at what that call logs.
    LogCapture log;
    app.InitCameras();
    EXPECT_FALSE(log.Contains("Error")) << log.Text();

    StaticControlledCamera* cockpit = StaticControlledCamera::GetInstance();
    ASSERT_NE(cockpit, nullptr);
    // These are the same two objects that LoadShow gave to the first airplane as engine dummy and
    // cockpit camera, so the cockpit view starts on airplane 0.
    EXPECT_EQ(cockpit->GetParent(), airplanes->FindObject("Dummy_SC1_02", OBJECT_TYPE_PLAIN));
    EXPECT_EQ(cockpit->GetReferenceCamera(), airplanes->FindCamera("Camera_SC1_cockpit01"));
    EXPECT_EQ(AirplaneRoundControlledCamera::Instance()->GetAirplane(), app.m_AirplaneManager.GetMainAirplane(0));

    CameraSelector* selector = Selector();
    EXPECT_EQ(selector->GetFollowedAirplanes(), app.m_AirplaneManager.GetMainAirplanes());
    EXPECT_EQ(selector->GetAirplane(), app.m_AirplaneManager.GetMainAirplane(0));
    ASSERT_EQ(selector->GetTrackingObjects().size(), std::size(kLandmarks));
    for (size_t i = 0; i < std::size(kLandmarks); ++i)
        EXPECT_EQ(selector->GetTrackingObjects()[i]->GetName(), kLandmarks[i]);

    // The tracking camera's planes come from the settings read last.
    Camera* tracking = airplanes->FindCamera("tracking_camera01");
    EXPECT_EQ(selector->GetTrackingCamera(), tracking);
    // Group -1 marks a shot that belongs to no numbered group; group shots carry their number from
    // 1 up.
    EXPECT_EQ(selector->GetTrackingShot().group, -1);
    EXPECT_FLOAT_EQ(selector->GetTrackingShot().duration, 20.0f);
    EXPECT_FLOAT_EQ(tracking->GetNearPlane(), 10.0f);
    EXPECT_FLOAT_EQ(tracking->GetFarPlane(), 40000.0f);

    // The group cameras by the numbers in their names, in name order.
    const std::map<int, std::vector<std::pair<std::string, float>>> expected = {
        { 1, { { "Camera1_10", 10.0f }, { "Camera1_8", 8.0f } } },
        { 2, { { "Camera2_12", 12.0f }, { "Camera2_8", 8.0f } } },
        { 3, { { "Camera3_7", 7.0f }, { "Camera3_9", 9.0f } } },
        { 4, { { "Camera4_10", 10.0f } } },
    };
    // Group n sits at index n - 1, so four groups numbered 1 to 4 fill the list without gaps.
    ASSERT_EQ(selector->GetGroups().size(), expected.size());
    for (const auto& [number, shots] : expected) {
        const ShotGroup* group = selector->GetGroups()[size_t(number - 1)];
        ASSERT_NE(group, nullptr) << number;
        ASSERT_EQ(group->shots.size(), shots.size()) << number;
        // Name order is text order, not numeric order: "Camera1_10" comes before "Camera1_8"
        // because '1' sorts before '8'.
        for (size_t i = 0; i < shots.size(); ++i) {
            EXPECT_EQ(group->shots[i].camera->GetName(), shots[i].first);
            EXPECT_FLOAT_EQ(group->shots[i].duration, shots[i].second);
            EXPECT_EQ(group->shots[i].group, number);
        }
    }

    // Every other camera of the airplanes scene gets the lens.
    for (const auto& [name, object] : airplanes->GetObjects()) {
        // The tracking camera is left out because it has planes of its own, 10 and 40000, checked
        // above; the others get 1 and 43000.
        if (object->GetType() != OBJECT_TYPE_CAMERA || object == tracking)
            continue;
        auto* camera = static_cast<Camera*>(object);
        EXPECT_FLOAT_EQ(camera->GetAspectRatio(), app.m_fAspectRatio) << name;
        EXPECT_FLOAT_EQ(camera->GetNearPlane(), 1.0f) << name;
        EXPECT_FLOAT_EQ(camera->GetFarPlane(), 43000.0f) << name;
    }
}

TEST_F(CameraSetUp, TheEnterKeyTogglesTheCockpitView)
{
    LoadShow();
    app.InitCameras();
    const HelpLine* enter = EnterKey();
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(enter->message, 256);
    EXPECT_TRUE(enter->label.empty());
    EXPECT_TRUE(enter->text.empty());
    // The handler is called directly, without a key message. The first call puts the static
    // controlled camera in the selector's cockpit slot and the second empties the slot again.
    EXPECT_TRUE(enter->handler(0));
    EXPECT_EQ(Selector()->GetCockpitCamera(), StaticControlledCamera::GetInstance());
    EXPECT_TRUE(enter->handler(0));
    EXPECT_EQ(Selector()->GetCockpitCamera(), nullptr);
}

TEST_F(CameraSetUp, MissingContentIsLoggedAndSkipped)
{
    // Empty scenes rather than null ones: every lookup by name fails, while the scenes themselves
    // can still be used. The skybox stays null, so this also runs the set-up and one frame without
    // a skybox scene.
    landscape = std::make_unique<Scene>(nullptr);
    airplanes = std::make_unique<Scene>(nullptr);
    airship = std::make_unique<Scene>(nullptr);
    UseScenes();
    LogCapture log;
    app.InitCameras();
    EXPECT_TRUE(log.Contains("Error, no tracking camera.\n"));
    for (const char* name : kLandmarks)
        EXPECT_TRUE(
            log.Contains(std::string("Error at CAerolumeAircraftApp::AddSecondaryTrackingObject no object with name ")
                + name + "\n"))
            << name;
    // The singleton cameras exist even without content; only their links to scene objects and to
    // an airplane stay null.
    EXPECT_EQ(StaticControlledCamera::GetInstance()->GetParent(), nullptr);
    EXPECT_EQ(StaticControlledCamera::GetInstance()->GetReferenceCamera(), nullptr);
    EXPECT_EQ(AirplaneRoundControlledCamera::Instance()->GetAirplane(), nullptr);
    EXPECT_TRUE(Selector()->GetGroups().empty());
    EXPECT_TRUE(Selector()->GetTrackingObjects().empty());
    EXPECT_EQ(Selector()->GetTrackingCamera(), nullptr);
    // The show still runs: the frames keep the scenes' cameras.
    Frame();
    EXPECT_EQ(airplanes->GetCamera(), nullptr);
}

// One camera name and the group shot expected from it. Where the group is 0 the seconds are 0 too
// and are not compared, because no shot should exist.
struct GroupNameCase {
    const char* name;
    int group; // 0: no group shot
    float seconds;
};

// The accepted form is "Camera", a group from 1 to 1000, an underscore and a positive number of
// seconds; leading zeros are allowed. 4294967298 is 2^32 + 2, which cut to 32 bits would become
// group 2, so the number has to be rejected rather than wrapped.
const GroupNameCase kGroupNames[] = {
    { "Camera2_7", 2, 7.0f },
    { "Camera02_07", 2, 7.0f },
    { "Camera3_12", 3, 12.0f },
    { "Camera2", 0, 0.0f },
    { "CameraTop_5", 0, 0.0f },
    { "Camera0_5", 0, 0.0f },
    { "Camera1000_5", 1000, 5.0f },
    // A group past the round's places, or a number that would wrap into one.
    { "Camera1001_5", 0, 0.0f },
    { "Camera4294967298_5", 0, 0.0f },
    { "Camera99999999999999999999_5", 0, 0.0f },
    // A shot of no time would cut every frame.
    { "Camera2_0", 0, 0.0f },
    { "Camera2_", 0, 0.0f },
    { "Camera2_-4", 0, 0.0f },
    { "Camera_SC1_cockpit01", 0, 0.0f },
    { "tracking_camera01", 0, 0.0f },
};

class CameraSetUpGroupNames : public CameraSetUp, public ::testing::WithParamInterface<GroupNameCase> { };

TEST_P(CameraSetUpGroupNames, OnlyCameraGroupSecondsNamesAreGroupShots)
{
    const GroupNameCase& c = GetParam();
    landscape = std::make_unique<Scene>(nullptr);
    airplanes = std::make_unique<Scene>(nullptr);
    airship = std::make_unique<Scene>(nullptr);
    // The only camera in any of the scenes, so whatever shot turns up below must come from this
    // name.
    auto* camera = new Camera(c.name);
    airplanes->AddObject(camera);
    UseScenes();
    app.InitCameras();
    // The near plane shows which path the camera took: 10 comes from the tracking camera's
    // settings, 1 from the lens given to the other cameras. A name rejected as a group shot still
    // gets that lens.
    EXPECT_FLOAT_EQ(camera->GetNearPlane(), c.name == std::string("tracking_camera01") ? 10.0f : 1.0f);
    int shots = 0;
    // The list may hold null entries for group numbers no camera uses. "Camera1000_5" should
    // appear at index 999, and the null check skips the unused places before it.
    for (size_t g = 0; g < Selector()->GetGroups().size(); ++g)
        if (const ShotGroup* group = Selector()->GetGroups()[g]) {
            for (const CameraShot& shot : group->shots) {
                ++shots;
                EXPECT_EQ(shot.camera, camera);
                EXPECT_EQ(shot.group, c.group);
                EXPECT_EQ(int(g) + 1, c.group);
                EXPECT_FLOAT_EQ(shot.duration, c.seconds);
            }
        }
    // Counting catches both a valid name that gave no shot and a name that was registered twice;
    // the checks inside the loop would pass without running if there were no shots.
    EXPECT_EQ(shots, c.group ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Names, CameraSetUpGroupNames, ::testing::ValuesIn(kGroupNames),
    [](const ::testing::TestParamInfo<GroupNameCase>& info) {
        // GoogleTest does not accept '-' in a parameter name, so "Camera2_-4" is listed as
        // "Camera2_m4".
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-')
                c = 'm';
        return name;
    });

// ---- The selector's settings -------------------------------------------------------------

// One key under "CameraSelector.", its value in the embedded tuning file, and
// where it lands (in the destination's own unit).
struct SettingCase {
    const char* key;
    float embedded;
    // Reads the setting back from where it is used. Some readers go through the app's selector;
    // others ignore the argument and ask a singleton camera.
    std::function<float(CAerolumeAircraftApp&)> read;
    float scale; // destination = value x scale
};

// Converts degrees to radians; 57.295776 is 180 / pi in float precision. Degrees(60) gives about
// 1.0472. Degrees(1) serves as the scale of the angle settings.
float Degrees(float d)
{
    return d / 57.295776f;
}

// The selector converts to its director base here, so this is the same object and not a copy.
AirplaneCameraDirector& DirectorOf(CAerolumeAircraftApp& app)
{
    return *app.GetCameraSelector();
}

const std::vector<SettingCase>& SettingCases()
{
    // Built once and shared by the tests. The two plane readers for all cameras dereference the
    // selector's tracking camera, so one must be set before they run.
    static const std::vector<SettingCase> cases = {
        { "TrackingHighOffset", 30, [](auto& a) { return DirectorOf(a).GetHighOffset(); }, 1 },
        { "TrackingHighUpOffset", 8, [](auto& a) { return DirectorOf(a).GetHighUpOffset(); }, 1 },
        { "TrackingLowOffset", 40, [](auto& a) { return DirectorOf(a).GetLowOffset(); }, 1 },
        { "TrackingLowDownOffset", -10, [](auto& a) { return DirectorOf(a).GetLowDownOffset(); }, 1 },
        { "TrackingCameraHighShowTime", 20, [](auto& a) { return DirectorOf(a).GetHighShowTime(); }, 1 },
        { "TrackingCameraLowShowTime", 10, [](auto& a) { return DirectorOf(a).GetLowShowTime(); }, 1 },
        { "StaticCameraHighDirOffset", 100, [](auto& a) { return DirectorOf(a).GetStaticHighDirOffset(); }, 1 },
        { "StaticCameraHighUpOffset", 10, [](auto& a) { return DirectorOf(a).GetStaticHighUpOffset(); }, 1 },
        { "StaticCameraLowDirOffset", 100, [](auto& a) { return DirectorOf(a).GetStaticLowDirOffset(); }, 1 },
        { "StaticCameraLowDownOffset", -20, [](auto& a) { return DirectorOf(a).GetStaticLowDownOffset(); }, 1 },
        { "StaticCameraShowTime", 10, [](auto& a) { return DirectorOf(a).GetStaticShowTime(); }, 1 },
        { "TrackingHighMinAngle", 60, [](auto& a) { return DirectorOf(a).GetHighMinAngle(); }, Degrees(1) },
        { "TrackingLowMinAngle", 75, [](auto& a) { return DirectorOf(a).GetLowMinAngle(); }, Degrees(1) },
        { "TrackingTargetNoiseStrength.x", 2, [](auto& a) { return DirectorOf(a).GetTrackingNoiseStrength().x; }, 1 },
        { "TrackingTargetNoiseStrength.y", 2, [](auto& a) { return DirectorOf(a).GetTrackingNoiseStrength().y; }, 1 },
        { "TrackingTargetNoiseStrength.z", 2, [](auto& a) { return DirectorOf(a).GetTrackingNoiseStrength().z; }, 1 },
        { "TrackingTargetNoiseFrequency.x", 0.5f, [](auto& a) { return DirectorOf(a).GetTrackingNoiseFrequency().x; },
            1 },
        { "TrackingTargetNoiseFrequency.y", 0.4f, [](auto& a) { return DirectorOf(a).GetTrackingNoiseFrequency().y; },
            1 },
        { "TrackingTargetNoiseFrequency.z", 0.3f, [](auto& a) { return DirectorOf(a).GetTrackingNoiseFrequency().z; },
            1 },
        { "StaticTargetNoiseStrength.x", 2, [](auto& a) { return DirectorOf(a).GetStaticNoiseStrength().x; }, 1 },
        { "StaticTargetNoiseStrength.y", 2, [](auto& a) { return DirectorOf(a).GetStaticNoiseStrength().y; }, 1 },
        { "StaticTargetNoiseStrength.z", 2, [](auto& a) { return DirectorOf(a).GetStaticNoiseStrength().z; }, 1 },
        { "StaticTargetNoiseFrequency.x", 0.4f, [](auto& a) { return DirectorOf(a).GetStaticNoiseFrequency().x; }, 1 },
        { "StaticTargetNoiseFrequency.y", 0.3f, [](auto& a) { return DirectorOf(a).GetStaticNoiseFrequency().y; }, 1 },
        { "StaticTargetNoiseFrequency.z", 0.5f, [](auto& a) { return DirectorOf(a).GetStaticNoiseFrequency().z; }, 1 },
        { "NearPlaneForAllCameras", 10, [](auto& a) { return DirectorOf(a).GetTrackingCamera()->GetNearPlane(); }, 1 },
        { "FarPlaneForAllCameras", 40000, [](auto& a) { return DirectorOf(a).GetTrackingCamera()->GetFarPlane(); }, 1 },
        { "Focus.MaxDistanceToNewFocusTarget", 5000, [](auto& a) { return DirectorOf(a).GetFocusMaxDistance(); }, 1 },
        { "Focus.MaxAngleDistanceToNewFocusTarget", 40, [](auto& a) { return DirectorOf(a).GetFocusMaxAngle(); },
            3.1415927f / 180.0f },
        { "Focus.FocusTime", 5, [](auto& a) { return DirectorOf(a).GetFocusTime(); }, 1 },
        { "Focus.ChangeFocusTime", 2, [](auto& a) { return DirectorOf(a).GetChangeFocusTime(); }, 1 },
        { "ControlledCamera.BottomConeAngle", 60,
            [](auto&) { return StaticControlledCamera::Instance()->GetBottomConeAngle(); }, Degrees(1) },
        { "ControlledCamera.TopConeAngle", 40,
            [](auto&) { return StaticControlledCamera::Instance()->GetTopConeAngle(); }, Degrees(1) },
        { "ControlledCamera.FOV", 1, [](auto&) { return StaticControlledCamera::Instance()->GetFOV(); }, 1 },
        { "ControlledCamera.FarPlane", 14000, [](auto&) { return StaticControlledCamera::Instance()->GetFarPlane(); },
            1 },
        { "ControlledCamera.NearPlane", 2, [](auto&) { return StaticControlledCamera::Instance()->GetNearPlane(); },
            1 },
        { "RoundControlledCamera.Offset", 30,
            [](auto&) { return AirplaneRoundControlledCamera::Instance()->GetOffset(); }, 1 },
        { "RoundControlledCamera.FOV", 1, [](auto&) { return AirplaneRoundControlledCamera::Instance()->GetFOV(); },
            1 },
        { "RoundControlledCamera.FarPlane", 12000,
            [](auto&) { return AirplaneRoundControlledCamera::Instance()->GetFarPlane(); }, 1 },
        { "RoundControlledCamera.NearPlane", 1,
            [](auto&) { return AirplaneRoundControlledCamera::Instance()->GetNearPlane(); }, 1 },
    };
    return cases;
}

// Tests the settings without loading a pack. A bare camera stands in as the tracking camera,
// giving the near and far plane keys somewhere to land.
class CameraSettings : public CameraSetUp {
protected:
    void SetUp() override
    {
        CameraSetUp::SetUp();
        Selector()->SetTrackingCamera(&tracking);
    }
    Camera tracking { "tracking_camera01" };
};

TEST_F(CameraSettings, TheFortyKeysOfTheTuningFileReachTheirCameras)
{
    // Guards the table itself: a row dropped by mistake would otherwise just go untested.
    ASSERT_EQ(SettingCases().size(), 40u);
    app.m_fAspectRatio = 1.6f;
    app.ApplyCameraSelectorSettings();
    // The tolerance grows with the value: FarPlaneForAllCameras at 40000 may differ by 4, while a
    // frequency of 0.3 may differ by 0.0001.
    for (const SettingCase& c : SettingCases())
        EXPECT_NEAR(c.read(app), c.embedded * c.scale, 1e-4f * std::max(1.0f, std::fabs(c.embedded))) << c.key;
    EXPECT_FLOAT_EQ(StaticControlledCamera::Instance()->GetAspectRatio(), 1.6f);
    EXPECT_FLOAT_EQ(AirplaneRoundControlledCamera::Instance()->GetAspectRatio(), 1.6f);
}

TEST_F(CameraSettings, AChangedKeyTakesEffectWhenTheSettingsAreReadAgain)
{
    // Puts the file's values in place first, so the check after the edits can tell old values from
    // new ones.
    app.ApplyCameraSelectorSettings();
    float value = 3.0f;
    // Each row gets its own number, from 4 for the first to 43 for the last, so two keys wired to
    // each other's destinations would show up.
    for (const SettingCase& c : SettingCases())
        Tuning(std::string("CameraSelector.") + c.key) = value += 1.0f;
    for (const SettingCase& c : SettingCases())
        EXPECT_NEAR(c.read(app), c.embedded * c.scale, 1e-4f * std::max(1.0f, std::fabs(c.embedded)))
            << c.key << " changed before the settings were read";
    app.OnValueChanged("CameraSelector.BlackTime", 4.0f); // the change of one key reads them all
    value = 3.0f;
    // Counts up in the same row order as the writes, so each row meets its own number again.
    // TrackingHighMinAngle is the twelfth row: it was set to 15 and should read 15 / 57.295776,
    // about 0.2618 radians.
    for (const SettingCase& c : SettingCases()) {
        value += 1.0f;
        EXPECT_NEAR(c.read(app), value * c.scale, 1e-4f * value) << c.key;
    }
}

// ---- The per-frame camera choice -------------------------------------------------------------

TEST_F(CameraSetUp, WithTheSelectorOffCameraNoPicksAnAirplaneSceneCamera)
{
    LoadShow();
    app.InitCameras();
    // Zero turns the selector off, which hands the choice to CameraNo. That number counts from
    // zero, so 2 means the third camera.
    Tuning("CameraSelector.Enable") = 0.0f;
    Tuning("CameraNo") = 2.0f;
    Camera* third = airplanes->FindCamera("Camera2_12"); // in name order: Camera1_10, Camera1_8, Camera2_12
    EXPECT_EQ(app.UpdateCamera(), third);
    for (Scene* scene : { landscape.get(), airplanes.get(), airship.get(), skybox.get() })
        EXPECT_EQ(scene->GetCamera(), third);
    EXPECT_EQ(Camera::GetCurrentCamera(), third);

    // Values past the list, also beyond the int range (their conversion
    // saturates), leave the camera as it is.
    for (float past : { 11.0f, 99.0f, -1.0f, 3e9f, -3e9f, 1e30f, -INFINITY }) {
        Tuning("CameraNo") = past;
        EXPECT_EQ(app.UpdateCamera(), third) << past;
        EXPECT_EQ(airship->GetCamera(), third) << past;
    }
}

TEST_F(CameraSetUp, TheSelectorGivesAllScenesItsCameraAndFadesTheFrame)
{
    LoadShow();
    app.InitCameras();
    // Checked before the first update, so that the request seen afterwards must come from the cut.
    EXPECT_FALSE(app.m_AirplaneManager.IsLaunchRequested());
    // Called without a timer tick, so no time has passed since the cut and the fade level is still
    // zero.
    Camera* first = app.UpdateCamera();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Selector()->GetCurrentShot().camera, first);
    EXPECT_GE(Selector()->GetCurrentShot().group, 1) << "the first shot is a group shot";
    for (Scene* scene : { landscape.get(), airplanes.get(), airship.get(), skybox.get() })
        EXPECT_EQ(scene->GetCamera(), first);
    EXPECT_FLOAT_EQ(app.m_fFadeLevel, 0.0f) << "black at the cut";
    EXPECT_TRUE(app.m_AirplaneManager.IsLaunchRequested()) << "each cut launches the background traffic";

    // The level reaches 0.5 after 25 frames and 1 after 50, an average of 0.02 per frame. The
    // camera must not change while the picture fades in.
    for (int frame = 0; frame < 25; ++frame)
        Frame();
    EXPECT_NEAR(app.m_fFadeLevel, 0.5f, 1e-3f) << "half way through the fade in";
    for (int frame = 0; frame < 25; ++frame)
        Frame();
    EXPECT_FLOAT_EQ(app.m_fFadeLevel, 1.0f);
    EXPECT_EQ(airplanes->GetCamera(), first);

    // The black time is read every frame.
    Tuning("CameraSelector.BlackTime") = 2.0f;
    // The value was written straight into the tuning storage, so a frame has to run before the
    // selector can have it.
    Frame();
    EXPECT_FLOAT_EQ(Selector()->GetBlackTime(), 2.0f);
}

TEST_F(CameraSetUp, TheFreeCameraReplacesEveryOtherWhenEnabled)
{
    LoadShow();
    app.InitCameras();
    Tuning("ControlledCamera.Enable") = 1.0f;
    Camera* camera = app.UpdateCamera();
    CControlledCamera* free = CControlledCamera::GetInstance();
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(camera, free);
    for (Scene* scene : { landscape.get(), airplanes.get(), airship.get(), skybox.get() })
        EXPECT_EQ(scene->GetCamera(), free);
    EXPECT_FLOAT_EQ(free->GetFOV(), 1.051221f);
    EXPECT_FLOAT_EQ(free->GetAspectRatio(), 1.33f);
    EXPECT_FLOAT_EQ(free->GetNearPlane(), 0.55f);
    EXPECT_FLOAT_EQ(free->GetFarPlane(), 43000.0f);
    EXPECT_FLOAT_EQ(free->GetMoveSpeed(0), 1.0f);
    EXPECT_FLOAT_EQ(free->GetMoveSpeed(2), 0.2f);
    // Holds only because InitCameras itself makes no switch and the update goes to the free camera
    // instead of the selector.
    EXPECT_EQ(Selector()->GetSwitchCount(), 0) << "the selector rests meanwhile";
}

// ---- The cockpit view's idle time ------------------------------------------------------------

// The countdown runs from the frame after Enter asked for the cockpit view.
class CockpitIdle : public CameraSetUp {
protected:
    // Leaves the fixture with the cockpit view requested but no frame run since. The one update
    // before the request lets the director take its first shot, so the cockpit view replaces a
    // running shot.
    void SetUp() override
    {
        CameraSetUp::SetUp();
        LoadShow();
        app.InitCameras();
        GetGlobalTimer()->SetSpeed(0.5f); // half-second frames
        app.UpdateCamera();
        ASSERT_TRUE(EnterKey()->handler(0));
    }
    // Seconds of frames until the view is left (at most `seconds`); `each`
    // runs before every frame with the time since the request.
    float SecondsUntilLeft(float seconds, const std::function<void(float)>& each = nullptr)
    {
        // Half-second steps are exact in float, so callers may compare t with ==. The value
        // returned is the end of the frame that left the view: leaving in the very first frame
        // gives 0.5. A result of -1 means the view was still held when the limit ran out.
        for (float t = 0.0f; t < seconds; t += 0.5f) {
            if (each)
                each(t);
            Frame();
            // The selector's cockpit slot only shows that the view was asked for; this records
            // that the scene was really filmed through the cockpit camera at some point.
            sawCockpit = sawCockpit || airplanes->GetCamera() == StaticControlledCamera::GetInstance();
            if (!Selector()->GetCockpitCamera())
                return t + 0.5f;
        }
        return -1.0f;
    }
    bool sawCockpit = false;
};

TEST_F(CockpitIdle, AMinuteWithoutMouseMovementLeavesTheCockpit)
{
    // Sixty seconds are 120 frames. The limit is twice that, so a countdown that never ends fails
    // with -1 instead of looping on.
    EXPECT_FLOAT_EQ(SecondsUntilLeft(120.0f), 60.0f);
    EXPECT_TRUE(sawCockpit);
    // The countdown is back at its full value, ready for the next request.
    EXPECT_FLOAT_EQ(app.m_fCockpitIdleTime, app.m_fCockpitIdleTimeFull);
    // The cut to a director shot follows one black time later.
    Frame();
    Frame();
    EXPECT_NE(airplanes->GetCamera(), StaticControlledCamera::GetInstance());
    EXPECT_EQ(airplanes->GetCamera(), Selector()->GetCurrentShot().camera);
}

// One mouse movement and the time at which the cockpit view should then be left.
struct IdleCase {
    const char* name;
    LONG dx, dy, wheel; // 40 seconds after the request
    float left; // seconds after the request
};

// A movement restarts the minute from there; the wheel is no movement.
const IdleCase kIdleCases[] = {
    { "Sideways", 3, 0, 0, 100.5f },
    { "UpAndDown", 0, -2, 0, 100.5f },
    { "WheelOnly", 0, 0, 120, 60.0f },
};

class CockpitIdleMotion : public CockpitIdle, public ::testing::WithParamInterface<IdleCase> { };

TEST_P(CockpitIdleMotion, MouseMovementRestartsTheCountdown)
{
    const IdleCase& c = GetParam();
    // The movement comes just before the frame that runs from 40 to 40.5. That frame refills the
    // countdown, and 120 more frames of half a second bring the end to 100.5. The wheel leaves the
    // count alone, so that case still ends at 60. The limit of 200 lies beyond both.
    const float left = SecondsUntilLeft(200.0f, [&](float t) {
        if (t == 40.0f)
            reader.mouse->Move(c.dx, c.dy, c.wheel);
    });
    EXPECT_FLOAT_EQ(left, c.left);
}

INSTANTIATE_TEST_SUITE_P(Motions, CockpitIdleMotion, ::testing::ValuesIn(kIdleCases),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

// ---- The propeller-plane side -------------------------------------------------------------

struct ScrewCase {
    const char* name;
    float yaw; // of the airplane about z
    D3DXVECTOR3 camera; // the airplane's propeller disc sits 3.45 ahead of it, at (0, 0, 750) unturned
    // Only the distance along the nose direction counts. Unturned, the disc is at x = -3.45: a
    // camera at x = -1 is ahead of the airplane's centre but still behind the disc, while x = -4
    // is in front even 150 units above it.
    bool inFront;
};

// The airplane's nose points along its local -x.
const ScrewCase kScrewCases[] = {
    { "AheadOfTheNose", 0.0f, { -50.0f, 0.0f, 750.0f }, true },
    { "BehindTheTail", 0.0f, { 50.0f, 0.0f, 750.0f }, false },
    { "BetweenDiscAndBody", 0.0f, { -1.0f, 0.0f, 750.0f }, false },
    { "AboveTheDisc", 0.0f, { -4.0f, 0.0f, 900.0f }, true },
    { "TurnedAroundAhead", 3.1415927f, { 50.0f, 0.0f, 750.0f }, true },
    { "TurnedAroundBehind", 3.1415927f, { -50.0f, 0.0f, 750.0f }, false },
    { "TurnedLeftAhead", 1.5707964f, { 0.0f, -50.0f, 750.0f }, true },
    { "TurnedLeftBehind", 1.5707964f, { 0.0f, 50.0f, 750.0f }, false },
    { "TurnedLeftBeside", 1.5707964f, { -50.0f, 0.0f, 750.0f }, false },
};

class ScrewPlane : public CameraSetUp, public ::testing::WithParamInterface<ScrewCase> { };

TEST_P(ScrewPlane, TheCameraIsInFrontOnTheNoseSide)
{
    const ScrewCase& c = GetParam();
    // InitCameras is not needed: the side test works from the airplane, the camera and the scene
    // passed to it.
    LoadShow();
    MainAirplane* main = app.m_AirplaneManager.GetMainAirplane(0);
    D3DXMATRIX turn, place;
    // Matrices apply from left to right, so the airplane turns about its own origin and is then
    // lifted to 750. A yaw of pi / 2 takes the nose from -x to -y: a camera at (0, -50) is ahead,
    // and one at (-50, 0) is level with the body and so behind the disc.
    D3DXMatrixRotationZ(&turn, c.yaw);
    D3DXMatrixTranslation(&place, 0, 0, 750);
    main->GetObject()->SetLocalMatrix(turn * place);
    // The local matrix has just changed, so the tree is updated before the side test reads the
    // positions of its objects.
    airplanes->GetRoot()->Update();
    // A loose camera outside any scene, so its world matrix is set directly.
    Camera camera("Viewer");
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, c.camera.x, c.camera.y, c.camera.z);
    camera.SetWorldMatrix(at);
    EXPECT_EQ(app.IsCameraInFrontOfScrewPlane(main, &camera, airplanes.get()), c.inFront);
}

INSTANTIATE_TEST_SUITE_P(Sides, ScrewPlane, ::testing::ValuesIn(kScrewCases),
    [](const ::testing::TestParamInfo<ScrewCase>& info) { return std::string(info.param.name); });

TEST_F(CameraSetUp, ACameraOnThePropellerPlaneIsNotInFront)
{
    LoadShow();
    MainAirplane* main = app.m_AirplaneManager.GetMainAirplane(0);
    // Airplane 0 is unturned here, so its propeller plane is the plane of constant x through this
    // point.
    const float* disc = airplanes->FindGeomObject("SC1_screw01_03i")->GetPosition();
    Camera camera("Viewer");
    D3DXMATRIX at;
    // Moving by 7 in y and -3 in z stays within that plane. The distance along the nose is zero,
    // and zero does not count as in front.
    D3DXMatrixTranslation(&at, disc[0], disc[1] + 7.0f, disc[2] - 3.0f);
    camera.SetWorldMatrix(at);
    EXPECT_FALSE(app.IsCameraInFrontOfScrewPlane(main, &camera, airplanes.get()));
    // A hundredth of a unit toward the nose is enough to change the answer.
    D3DXMatrixTranslation(&at, disc[0] - 0.01f, disc[1], disc[2]);
    camera.SetWorldMatrix(at);
    EXPECT_TRUE(app.IsCameraInFrontOfScrewPlane(main, &camera, airplanes.get()));
}

TEST_F(CameraSetUp, AnAirplaneWithoutAScrewObjectIsNeverInFront)
{
    LoadShow();
    Camera camera("Viewer");
    D3DXMATRIX at;
    // Far ahead on the nose side, where an airplane with a screw would give true. A false below
    // therefore comes from the missing screw object and not from the camera's place.
    D3DXMatrixTranslation(&at, -500.0f, 0.0f, 750.0f);
    camera.SetWorldMatrix(at);
    // None of these names leads to a screw object in the pack, either because the airplane number
    // is missing or because there is no such airplane.
    for (const char* name : { "Main", "Dummy_SC", "Dummy_SC9_01", "Dummy" }) {
        auto body = ObjectAt(name, 0, 0, 750);
        MainAirplane airplane(name, body.get(), nullptr);
        EXPECT_FALSE(app.IsCameraInFrontOfScrewPlane(&airplane, &camera, airplanes.get())) << name;
    }
    // A null airplane or a null scene also counts as not in front.
    EXPECT_FALSE(app.IsCameraInFrontOfScrewPlane(nullptr, &camera, airplanes.get()));
    EXPECT_FALSE(app.IsCameraInFrontOfScrewPlane(app.m_AirplaneManager.GetMainAirplane(0), &camera, nullptr));
}

TEST_F(CameraSetUp, TheFilmedAirplaneIsTheDirectors)
{
    // Before the set-up there is no airplane to film, and the answer is null.
    EXPECT_EQ(app.GetFilmedAirplane(), nullptr);
    LoadShow();
    app.InitCameras();
    EXPECT_EQ(app.GetFilmedAirplane(), app.m_AirplaneManager.GetMainAirplane(0));
    app.UpdateCamera();
    // Compared with the selector rather than with airplane 0, since the update may have chosen a
    // shot of another airplane.
    EXPECT_EQ(app.GetFilmedAirplane(), Selector()->GetAirplane());
}

} // namespace
