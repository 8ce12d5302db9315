// The camera selector: when cuts happen, the fades around them, the key-frame
// animation stretched over the shot, and the hand-over to the cockpit view.
#include "CameraTestSupport.h"

#include "CameraSelector.h"
#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>

namespace {

using namespace camera_test;

// Both bases are built before the selector member and destroyed after it, so whatever ClockFirst
// sets up is in place for the selector's whole life. Keep the selector a member of this class
// rather than of a base listed ahead of ClockFirst.
class CameraSelectorTest : public ::testing::Test, protected ClockFirst {
protected:
    void SetUp() override
    {
        // This and the fixed seed make each test begin from the same director state and the same
        // rand() sequence, whatever tests ran before it in the process.
        AirplaneCameraDirector::ResetFirstShot();
        std::srand(1);
    }
    // Runs while the selector and the fixtures' cameras still exist, because gtest destroys the
    // fixture after TearDown.
    void TearDown() override { ForgetCameraSingletons(); }

    // Sets the clock outright instead of advancing it. The timer restarts at each cut, so the
    // value counts seconds since the last Update that switched, not since the start of the test.
    void At(float seconds) { selector.GetTimer().SetTime(seconds); }

    CameraSelector selector;
};

// ---- Cuts and fades -------------------------------------------------------------

class CameraSelectorOneShot : public CameraSelectorTest {
protected:
    void SetUp() override
    {
        // The base SetUp has to be called by hand, or the reset and the fixed seed would be lost
        // for the derived fixtures.
        CameraSelectorTest::SetUp();
        // The selector is given a raw pointer; the fixture keeps ownership of the camera. The shot
        // lasts 10 seconds and belongs to group 1.
        selector.AddShot({ shot.get(), 10.0f, 1 });
    }
    std::unique_ptr<Camera> shot = std::make_unique<Camera>("Camera1_10");
};

TEST_F(CameraSelectorOneShot, TheFirstUpdateCutsAndTheShotLastsItsDuration)
{
    EXPECT_EQ(selector.GetCurrentShot().camera, nullptr);
    EXPECT_EQ(selector.Update(), shot.get());
    EXPECT_TRUE(selector.IsSwitched());
    EXPECT_EQ(selector.GetSwitchCount(), 1);
    EXPECT_FLOAT_EQ(selector.GetSwitchTime(), 10.0f);

    // Just short of the end: the same camera comes back, but no switch is reported and the count
    // stays at 1.
    At(9.99f);
    EXPECT_EQ(selector.Update(), shot.get());
    EXPECT_FALSE(selector.IsSwitched());
    EXPECT_EQ(selector.GetSwitchCount(), 1);

    // The end is inclusive, so exactly 10.0 already cuts. With a single shot the cut goes back to
    // the same camera, which is why the flag and the count are checked and not just the pointer.
    At(10.0f);
    EXPECT_EQ(selector.Update(), shot.get());
    EXPECT_TRUE(selector.IsSwitched());
    EXPECT_EQ(selector.GetSwitchCount(), 2);
    EXPECT_FLOAT_EQ(float(selector.GetTimer().GetTime()), 0.0f) << "the timer restarts at every cut";
}

struct FadeCase {
    const char* name;
    // Length in seconds of the fade-in after a cut and, equally, of the fade-out before the next.
    float blackTime;
    float seconds; // after the cut of a 10-second shot
    // 0 is black and 1 is the full picture.
    float brightness;
};

// The ease is a half cosine, (1 - cos(pi * t)) / 2, with t the part of the fade done. Half a
// second into a 2-second fade t is 0.25, giving 0.1464 where a straight line would give 0.25. At t
// = 0.5 both curves give 0.5, so LongFadeEased is the row that tells them apart.
const FadeCase kFadeCases[] = {
    { "AtTheCut", 1.0f, 0.0f, 0.0f },
    { "FadingIn", 1.0f, 0.5f, 0.5f },
    { "FadedIn", 1.0f, 1.0f, 1.0f },
    { "MidShot", 1.0f, 5.0f, 1.0f },
    { "BeforeTheFadeOut", 1.0f, 9.0f, 1.0f },
    { "FadingOut", 1.0f, 9.5f, 0.5f },
    { "AtTheNextCut", 1.0f, 10.0f, 0.0f },
    { "LongFadeEased", 2.0f, 0.5f, 0.14644661f },
    { "LongFadeHalf", 2.0f, 9.0f, 0.5f },
};

class CameraSelectorFade : public CameraSelectorOneShot, public ::testing::WithParamInterface<FadeCase> { };

TEST_P(CameraSelectorFade, BrightnessEasesToBlackAroundEachCut)
{
    const FadeCase& c = GetParam();
    selector.SetBlackTime(c.blackTime);
    // Makes the first cut, which starts the timer at 0 and puts the next cut at 10. No Update
    // follows the clock change, so the 10.0 row reads the brightness at the end of the old shot,
    // before a new one begins.
    selector.Update();
    At(c.seconds);
    EXPECT_NEAR(selector.GetBrightness(), c.brightness, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Times, CameraSelectorFade, ::testing::ValuesIn(kFadeCases),
    [](const ::testing::TestParamInfo<FadeCase>& info) { return std::string(info.param.name); });

// An empty selector still performs a cut: it reports a switch and schedules the next one 10
// seconds later, but returns null in place of a camera.
TEST_F(CameraSelectorTest, WithoutAnyShotCameraTheScenesKeepTheirs)
{
    EXPECT_EQ(selector.Update(), nullptr);
    EXPECT_TRUE(selector.IsSwitched());
    EXPECT_FLOAT_EQ(selector.GetSwitchTime(), 10.0f);
}

// ---- The cockpit view ---------------------------------------------------------------

struct RequestCase {
    const char* name;
    float askedAt; // seconds after the cut of a 10-second shot
    // Follows min(10, max(askedAt, 1) + 1) with a black time of 1 second. Asked at 0.3, the
    // fade-in first ends at 1 and the cut comes at 2; asked at 4, it comes at 5; asked at 9.5, the
    // sum 10.5 is past the planned end, so the cut stays at 10.
    float cutAt;
};

// The picture fades out over at most one black time before the hand-over,
// and not before it has faded in.
const RequestCase kRequestCases[] = {
    { "WhileFadingIn", 0.3f, 2.0f },
    { "MidShot", 4.0f, 5.0f },
    { "DuringTheFadeOut", 9.5f, 10.0f },
};

class CameraSelectorCockpitRequest : public CameraSelectorOneShot,
                                     public ::testing::WithParamInterface<RequestCase> { };

TEST_P(CameraSelectorCockpitRequest, BringsTheNextCutForward)
{
    const RequestCase& c = GetParam();
    StaticControlledCamera cockpit;
    selector.Update();
    At(c.askedAt);
    selector.SetCockpitCamera(&cockpit);
    EXPECT_FLOAT_EQ(selector.GetSwitchTime(), c.cutAt);
    // The request is visible at once, although the picture changes hands later, at the cut.
    EXPECT_EQ(selector.GetCockpitCamera(), &cockpit);
    // Asking again changes nothing more.
    selector.SetCockpitCamera(&cockpit);
    EXPECT_FLOAT_EQ(selector.GetSwitchTime(), c.cutAt);
}

INSTANTIATE_TEST_SUITE_P(Times, CameraSelectorCockpitRequest, ::testing::ValuesIn(kRequestCases),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// Two main airplanes, each with its cockpit camera and its pilot.
class CameraSelectorCockpit : public CameraSelectorOneShot {
protected:
    void SetUp() override
    {
        CameraSelectorOneShot::SetUp();
        for (auto* p : { &first, &second }) {
            // With two airplanes followed, the director may film either, so the tests ask the
            // selector which one it picked instead of assuming the first.
            selector.AddFollowedAirplane(p->airplane.get());
            p->airplane->SetCockpitCamera(p == &first ? firstCockpit.get() : secondCockpit.get());
        }
    }

    PlacedAirplane first { "Dummy_SC1_01", 0, 0, 500, 1 };
    PlacedAirplane second { "Dummy_SC2_01", 50, 0, 500, 0 };
    std::unique_ptr<Camera> firstCockpit = std::make_unique<Camera>("Camera_SC1_cockpit01");
    std::unique_ptr<Camera> secondCockpit = std::make_unique<Camera>("Camera_SC2_cockpit01");
    // The view handed to the selector. It is separate from the two cockpit cameras above, one of
    // which becomes its reference at the cut.
    StaticControlledCamera cockpit;
};

TEST_F(CameraSelectorCockpit, TheCutHandsThePictureToTheFilmedAirplanesCockpit)
{
    selector.Update();
    MainAirplane* filmed = selector.GetAirplane();
    ASSERT_NE(filmed, nullptr);
    // Angles other than zero, so that the zero checks after the cut show that the hand-over resets
    // the view.
    cockpit.SetAngles(0.7f, 0.2f);
    At(4.0f);
    selector.SetCockpitCamera(&cockpit);
    // Asked at 4 with a 1-second fade, the cut is due at 5.
    At(5.0f);
    EXPECT_EQ(selector.Update(), &cockpit);
    EXPECT_TRUE(selector.IsSwitched());
    EXPECT_EQ(cockpit.GetReferenceCamera(), filmed->GetCockpitCamera());
    EXPECT_EQ(AirplaneRoundControlledCamera::Instance()->GetAirplane(), filmed);
    EXPECT_FLOAT_EQ(cockpit.GetYaw(), 0.0f);
    EXPECT_FLOAT_EQ(cockpit.GetPitch(), 0.0f);
    // The cockpit view is not one of the added shots: the fixture's shot has group 1, while this
    // state reports group 0.
    EXPECT_EQ(selector.GetCurrentShot().group, 0);
    EXPECT_EQ(selector.GetAirplane(), filmed) << "the director keeps its airplane";

    // It fades in, then stays: no cut comes by itself.
    At(0.5f);
    EXPECT_NEAR(selector.GetBrightness(), 0.5f, 1e-5f);
    // An hour later, far past the 10-second shot length, the view is still bright and Update does
    // not switch.
    At(3600.0f);
    EXPECT_FLOAT_EQ(selector.GetBrightness(), 1.0f);
    EXPECT_EQ(selector.Update(), &cockpit);
    EXPECT_FALSE(selector.IsSwitched());

    // Leaving fades out over one black time and cuts to a director shot.
    selector.SetCockpitCamera(nullptr);
    EXPECT_FLOAT_EQ(selector.GetSwitchTime(), 3601.0f);
    At(3600.5f);
    EXPECT_NEAR(selector.GetBrightness(), 0.5f, 1e-5f);
    // Halfway through the fade-out the cockpit is still on screen; the camera changes at 3601,
    // when the picture is black.
    EXPECT_EQ(selector.Update(), &cockpit);
    At(3601.0f);
    EXPECT_EQ(selector.Update(), shot.get());
    EXPECT_TRUE(selector.IsSwitched());
}

// The flight model's bodies: pilots hide only once they exist.
bool PilotsCanHide()
{
    // A throwaway airplane, so the probe leaves the fixture's two airplanes untouched. The result
    // is true if hiding the pilot through the airplane really changes the object's visibility.
    PlacedAirplane probe("Dummy_SC9_01", 0, 0, 0, 0);
    GeomObject pilot("Pilot"), stick1("Stick1"), stick2("Stick2");
    probe.airplane->SetPilotObjects(&pilot, &stick1, &stick2);
    probe.airplane->SetPilotVisible(false);
    return !pilot.IsVisible();
}

TEST_F(CameraSelectorCockpit, TheFilmedAirplanesPilotHidesInTheCockpitViewAndReturnsAfter)
{
    if (!PilotsCanHide())
        GTEST_SKIP() << "the airplanes do not hide their pilots yet";
    GeomObject pilot1("Pilot1"), stickA("StickA"), stickB("StickB");
    GeomObject pilot2("Pilot2"), stickC("StickC"), stickD("StickD");
    first.airplane->SetPilotObjects(&pilot1, &stickA, &stickB);
    second.airplane->SetPilotObjects(&pilot2, &stickC, &stickD);
    selector.Update();
    MainAirplane* filmed = selector.GetAirplane();
    GeomObject* filmedPilot = filmed == first.airplane.get() ? &pilot1 : &pilot2;
    GeomObject* otherPilot = filmed == first.airplane.get() ? &pilot2 : &pilot1;
    // Asked right at the cut, so the fade-in runs to 1 second and the fade-out to 2, which is when
    // the hand-over happens.
    selector.SetCockpitCamera(&cockpit);
    At(2.0f);
    selector.Update();
    EXPECT_FALSE(filmedPilot->IsVisible());
    EXPECT_TRUE(otherPilot->IsVisible());
    selector.SetCockpitCamera(nullptr);
    // The timer restarted at the hand-over, so this is 2 seconds into the cockpit view, late
    // enough for the cut back to the shot.
    At(2.0f);
    selector.Update();
    EXPECT_TRUE(filmedPilot->IsVisible());
}

// ---- Key-frame animation over the shot ---------------------------------------------------

TEST_F(CameraSelectorTest, EachGroupCameraPlaysItsAnimationOverExactlyItsShot)
{
    auto scene = LoadPack("SC_flight.SSS");
    std::vector<Camera*> groupCameras;
    for (const auto& [name, object] : scene->GetObjects()) {
        int g = 0, s = 0;
        // Both numbers must parse, so "Camera1_10" gives group 1 and 10 seconds, while a name such
        // as "Camera_SC1_cockpit01" is passed over. The type is tested first, which makes the
        // casts below valid.
        if (object->GetType() == OBJECT_TYPE_CAMERA && std::sscanf(name.c_str(), "Camera%d_%d", &g, &s) == 2) {
            selector.AddShot({ static_cast<Camera*>(object), float(s), g });
            groupCameras.push_back(static_cast<Camera*>(object));
        }
    }
    ASSERT_GE(groupCameras.size(), 4u);
    Camera* previous = nullptr;
    for (int cut = 0; cut < 8; ++cut) {
        Camera* camera = selector.Update();
        ASSERT_NE(camera, nullptr);
        const float duration = selector.GetCurrentShot().duration;
        // The content's cameras run from 0 to 6000 ms.
        ASSERT_EQ(camera->GetAnimTimeEnd() - camera->GetAnimTimeStart(), 6000);
        EXPECT_TRUE(camera->IsAnimationStarted(true)) << camera->GetName();
        // 6 seconds of animation spread over the shot: a 10-second shot plays at speed 0.6. The
        // duration was read after Update, so it belongs to the camera just returned.
        EXPECT_NEAR(camera->GetAnimationSpeed(), 6.0f / duration, 1e-6f) << camera->GetName();
        // The same camera can be chosen twice running; it is then playing the new shot and must
        // not be checked for standing still.
        if (previous && previous != camera) {
            // The camera that went off screen stands still.
            EXPECT_FLOAT_EQ(previous->GetAnimationSpeed(), 0.0001f) << previous->GetName();
        }
        previous = camera;
        // Moves the clock to the end of this shot, so the next pass of the loop cuts again.
        At(duration);
    }
}

// A camera whose key frames run from 1000 to 6000 ms, shown for 10 s, plays
// its 5 s of animation at half speed: the span counts, not the end time.
TEST_F(CameraSelectorTest, AnAnimationThatStartsLaterPlaysItsSpanOverTheShot)
{
    ScenePack::Scene pack;
    scene_test::AddCamera(&pack, "Camera1_10", 0.0f, -20.0f, 2.0f);
    auto* object = pack.mutable_camera(0)->mutable_object();
    object->set_animtimestart(1000);
    object->set_animtimeend(6000);
    // A copy, since the loop below appends to the same repeated field. All the frames share this
    // matrix: the test is about timing, not movement.
    const ScenePack::Matrix first = object->matrixframe(0).matrix();
    object->mutable_matrixframe(0)->set_time(1000);
    for (int time : { 3500, 6000 }) {
        auto* frame = object->add_matrixframe();
        frame->set_time(time);
        *frame->mutable_matrix() = first;
    }
    scene_test::MemoryStorage storage;
    storage.files["late.SSS"] = scene_test::Serialize(pack);
    GetMainStorage()->AddStorage(&storage, true);
    Scene scene(nullptr);
    scene.Load("late.SSS", nullptr);
    // The storage is a local object, so it is taken out of the main storage as soon as the scene
    // has loaded.
    GetMainStorage()->RemoveStorage(&storage);
    Camera* camera = scene.FindCamera("Camera1_10");
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->HasKeyFrameAnimation());
    ASSERT_EQ(camera->GetAnimTimeStart(), 1000);

    selector.AddShot({ camera, 10.0f, 1 });
    EXPECT_EQ(selector.Update(), camera);
    EXPECT_TRUE(camera->IsAnimationStarted(true));
    // 6000 - 1000 = 5000 ms over 10 seconds gives 0.5; dividing the end time alone would give 0.6.
    EXPECT_FLOAT_EQ(camera->GetAnimationSpeed(), 0.5f);
}

// A pack may give a camera any 32-bit start and end times: a span past 32
// bits plays forward over the shot, as any other span does, instead of
// wrapping to a backward crawl.
TEST_F(CameraSelectorTest, AnAnimationSpanPastThirtyTwoBitsPlaysForwardOverTheShot)
{
    ScenePack::Scene pack;
    scene_test::AddCamera(&pack, "Camera1_10", 0.0f, -20.0f, 2.0f);
    auto* object = pack.mutable_camera(0)->mutable_object();
    // The span is 4294967295 ms. Subtracted in 32 bits it would wrap to -1, giving a speed of
    // -0.0001.
    object->set_animtimestart(INT32_MIN);
    object->set_animtimeend(INT32_MAX);
    const ScenePack::Matrix first = object->matrixframe(0).matrix();
    auto* frame = object->add_matrixframe();
    frame->set_time(1000);
    *frame->mutable_matrix() = first;
    scene_test::MemoryStorage storage;
    storage.files["wide.SSS"] = scene_test::Serialize(pack);
    GetMainStorage()->AddStorage(&storage, true);
    Scene scene(nullptr);
    scene.Load("wide.SSS", nullptr);
    GetMainStorage()->RemoveStorage(&storage);
    Camera* camera = scene.FindCamera("Camera1_10");
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->HasKeyFrameAnimation());
    ASSERT_EQ(camera->GetAnimTimeStart(), INT32_MIN);

    selector.AddShot({ camera, 10.0f, 1 });
    EXPECT_EQ(selector.Update(), camera);
    EXPECT_TRUE(camera->IsAnimationStarted(true));
    // Milliseconds over seconds, times 0.001, or about 429497. The literal rounds to the nearest
    // float, which the tolerance of EXPECT_FLOAT_EQ allows for.
    EXPECT_FLOAT_EQ(camera->GetAnimationSpeed(), 4294967295.0f / 10.0f * 0.001f);
}

TEST_F(CameraSelectorTest, ACameraWithoutKeyFramesIsNotAnimated)
{
    Camera still("Camera1_7");
    // Read before the selector sees the camera, so the last check compares with the camera's own
    // starting speed rather than a fixed number.
    const float speed = still.GetAnimationSpeed();
    selector.AddShot({ &still, 7.0f, 1 });
    EXPECT_EQ(selector.Update(), &still);
    EXPECT_FALSE(still.IsAnimationStarted(true));
    EXPECT_FLOAT_EQ(still.GetAnimationSpeed(), speed);
}

} // namespace
