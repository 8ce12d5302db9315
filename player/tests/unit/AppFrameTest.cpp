// The per-frame update and drawing: clears, device states, the clear
// colour, the clipping distances, the fade-in of picture, sounds and music.
#include "AppShowSupport.h"
#include "CameraSelector.h"
#include "CloudParticleRender.h"
#include "MainAirplane.h"
#include "WalkCounter.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Mesh.h>
#include <Engine/MusicPlayer.h>
#include <Engine/Scene.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using apptest::ShowTest;
using platform::d3d9::CallLog;

// ---------------------------------------------------------------------------
// Colour channels

struct ChannelCase {
    const char* name;
    float value;
    int ambient;
    int clear;
};

std::ostream& operator<<(std::ostream& out, const ChannelCase& c)
{
    return out << c.name;
}

// Ambient rounds and clamps; the clear colour truncates and wraps.
const ChannelCase kChannelCases[] = {
    { "Zero", 0.0f, 0, 0 },
    { "Half", 0.5f, 128, 127 },
    { "One", 1.0f, 255, 255 },
    { "AboveOne", 1.2f, 255, 50 }, // trunc(306) = 0x132
    { "Negative", -0.1f, 0, 0xE7 }, // trunc(-25.5) = -25
    { "TuningFileAmbientBlue", 0.670001f, 171, 170 },
};

class ColourChannels : public testing::TestWithParam<ChannelCase> { };

TEST_P(ColourChannels, AmbientRoundsClearColourTruncates)
{
    const ChannelCase& c = GetParam();
    EXPECT_EQ(AmbientChannel(c.value), c.ambient);
    EXPECT_EQ(ClearColourChannel(c.value), c.clear);
}

INSTANTIATE_TEST_SUITE_P(Cases, ColourChannels, testing::ValuesIn(kChannelCases),
    [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

TEST(ColourChannels, ValuesWithoutALowByteGiveZero)
{
    EXPECT_EQ(ClearColourChannel(NAN), 0);
    EXPECT_EQ(ClearColourChannel(1e30f), 0);
    EXPECT_EQ(AmbientChannel(NAN), 0);
}

// ---------------------------------------------------------------------------
// UpdateScene on the recording device

class ShowFrame : public ShowTest {
protected:
    void SetUp() override
    {
        ShowTest::SetUp();
        log = Attach(800, 600, D3DPS_VERSION(2, 0));
        LoadScenes();
        log->Clear();
    }
    float& Tuning(const char* path) { return *app->m_TuningControl.GetValuePointer(path); }

    CallLog* log = nullptr;
};

TEST_F(ShowFrame, AmbientColourFromTheTuningValues)
{
    Tuning("Ambient.r") = 1.2f;
    Tuning("Ambient.g") = -0.1f;
    Tuning("Ambient.b") = 0.5f;
    app->UpdateScene();
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetRenderState(D3DRS_AMBIENT), 0xFFFF0080u);
}

TEST_F(ShowFrame, ClearColourOfTheNextFrame)
{
    Tuning("Fog.Underwater.ColorR") = 0.5f;
    Tuning("Fog.Underwater.ColorG") = 1.0f;
    Tuning("Fog.Underwater.ColorB") = 0.0f;
    app->UpdateScene();
    EXPECT_EQ(app->m_dwClearColor, 0xFF7FFF00u);
}

TEST_F(ShowFrame, MipMapBiasOnTheFirstTwoSamplers)
{
    Tuning("MipMapLODBias") = -0.5f;
    app->UpdateScene();
    DWORD bits = 0;
    const float bias = -0.5f;
    std::memcpy(&bits, &bias, sizeof bits);
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    EXPECT_EQ(states->GetSamplerState(0, D3DSAMP_MIPMAPLODBIAS), bits);
    EXPECT_EQ(states->GetSamplerState(1, D3DSAMP_MIPMAPLODBIAS), bits);
    EXPECT_EQ(states->GetSamplerState(2, D3DSAMP_MIPMAPLODBIAS), 0u);
}

// One full clear, then a depth clear for the airplanes; with shadows on,
// another depth clear after the shadows.
TEST_F(ShowFrame, ClearsPerFrameWithShadowsOffAndOn)
{
    for (const bool shadows : { false, true }) {
        SCOPED_TRACE(shadows ? "shadows on" : "shadows off");
        app->m_bShadows = shadows;
        log->Clear();
        app->UpdateScene();
        const std::vector<platform::d3d9::RecordedCall> clears = log->Find("Clear");
        ASSERT_EQ(clears.size(), shadows ? 3u : 2u);
        EXPECT_EQ(clears[0].Arg(2), uint64_t(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
        EXPECT_EQ(clears[0].Arg(3), 0xFF9999FFu);
        for (size_t i = 1; i < clears.size(); ++i)
            EXPECT_EQ(clears[i].Arg(2), uint64_t(D3DCLEAR_ZBUFFER)) << i;
    }
}

// The scene camera ends the frame with the airplanes' clipping distances;
// the registered defaults hold while the tuning file has none.
TEST_F(ShowFrame, CameraGetsTheAirplanesClipPlanesLast)
{
    app->UpdateScene();
    // The camera the frame chose for the scenes.
    Camera* camera = app->m_pMainScene->GetCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->GetNearPlane(), 0.1f);
    EXPECT_FLOAT_EQ(camera->GetFarPlane(), 7000.0f);
    Tuning("Camera.AirplanesScene.NearPlane") = 0.5f;
    Tuning("Camera.AirplanesScene.FarPlane") = 1000.0f;
    app->UpdateScene();
    camera = app->m_pMainScene->GetCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->GetNearPlane(), 0.5f);
    EXPECT_FLOAT_EQ(camera->GetFarPlane(), 1000.0f);
}

// The airplanes draw without fog, whatever the landscape left on.
TEST_F(ShowFrame, AirplanesDrawWithoutFog)
{
    CDeviceStateManager::GetInstance()->SetRenderState(D3DRS_FOGENABLE, TRUE);
    app->UpdateScene();
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetRenderState(D3DRS_FOGENABLE), DWORD(FALSE));
}

// Clouds warm up on the first frame only.
TEST_F(ShowFrame, CloudsWarmUpOnce)
{
    app->m_bClouds = 1;
    app->UpdateScene();
    EXPECT_TRUE(app->m_bCloudsWarmedUp);
    app->m_bClouds = 0;
    app->m_bCloudsWarmedUp = false;
    app->UpdateScene();
    EXPECT_FALSE(app->m_bCloudsWarmedUp) << "no clouds, no warm-up";
}

// Every camera of the airplanes scene takes the picture's aspect ratio; the
// cameras are given it again only when it changes or the scene gains
// objects. A camera given another ratio by hand shows whether a frame
// walked them.
TEST_F(ShowFrame, UpdateFrameGivesTheAirplaneCamerasTheAspectRatioWhenItOrTheSceneChanges)
{
    Scene* scene = app->m_pAirplanesScene;
    Camera* camera = scene->FindCamera("Camera1_1");
    ASSERT_NE(camera, nullptr);
    app->m_AppTimer.SetTime(10.0);
    app->m_fAspectRatio = 1.6f;
    app->UpdateFrame();
    EXPECT_FLOAT_EQ(camera->GetAspectRatio(), 1.6f) << "first frame";

    camera->SetAspectRatio(1.0f);
    for (int frame = 0; frame < 3; ++frame)
        app->UpdateFrame();
    EXPECT_FLOAT_EQ(camera->GetAspectRatio(), 1.0f) << "nothing changed: the cameras are not walked";

    app->m_fAspectRatio = 1.25f;
    app->UpdateFrame();
    EXPECT_FLOAT_EQ(camera->GetAspectRatio(), 1.25f) << "new aspect ratio";

    camera->SetAspectRatio(1.0f);
    auto* added = new Camera("CameraAdded");
    ASSERT_TRUE(scene->AddObject(added));
    app->UpdateFrame();
    EXPECT_FLOAT_EQ(added->GetAspectRatio(), 1.25f) << "a camera added";
    EXPECT_FLOAT_EQ(camera->GetAspectRatio(), 1.25f) << "a camera added";
}

// The control rods' walk leaves the airplanes scene current for the frame's
// camera choice: a frame of a tracking shot walks the scene twice, for the
// rods and for drawing, not a third time to place its camera.
TEST_F(ShowFrame, ATrackingShotFrameWalksTheAirplanesSceneForTheRodsAndTheDrawingAlone)
{
    Scene* scene = app->m_pAirplanesScene;
    Camera* camera = scene->FindCamera("Camera1_1");
    Object* body = scene->FindObject("Fuselage_SC1", OBJECT_TYPE_GEOMETRY);
    Object* counted = scene->FindObject("Hide01", OBJECT_TYPE_GEOMETRY);
    ASSERT_TRUE(camera && body && counted);
    MainAirplane* airplane = app->m_AirplaneManager.AddMainAirplane("Main", body);
    ASSERT_NE(airplane, nullptr);
    Tuning("CameraSelector.Enable") = 1.0f;
    AirplaneCameraDirector::ResetFirstShot();
    CameraSelector* selector = app->GetCameraSelector();
    selector->SetScenes(app->m_pMainScene, scene, app->m_pAirshipScene);
    selector->SetTrackingCamera(camera);
    // The first cut brings a long group shot; the frames after it run the
    // tracking shot set by hand.
    selector->AddShot({ camera, 1000.0f, 1 });
    app->UpdateScene();
    selector->SetMode(ShotModeTrackingHigh);
    selector->SetAirplane(airplane);
    WalkCounter counter;
    counted->AddModifier(&counter);
    app->UpdateScene();
    EXPECT_EQ(selector->GetMode(), ShotModeTrackingHigh);
    EXPECT_EQ(counter.walks, 2);
    // The camera was placed, and walked, this frame.
    const D3DXMATRIX& local = camera->GetLocalMatrix();
    const D3DXMATRIX& world = camera->GetWorldMatrix();
    EXPECT_FLOAT_EQ(world._41, local._41);
    EXPECT_FLOAT_EQ(world._42, local._42);
    EXPECT_FLOAT_EQ(world._43, local._43);
    counted->RemoveModifier(&counter);
}

// ---------------------------------------------------------------------------
// The fade-in of sounds and music

class ShowFade : public ShowTest {
protected:
    void SetUp() override
    {
        ShowTest::SetUp();
        app->m_Settings.GetValue("MusicVolumePercentage") = Node::Value(40);
    }
    void TearDown() override
    {
        delete app->m_pMusicPlayer;
        app->m_pMusicPlayer = nullptr;
        ShowTest::TearDown();
    }
    // A music player with one silent track, as the music set-up leaves it.
    CMusicTrack* StartMusicPlayer()
    {
        app->m_pMusicPlayer = new CMusicPlayer();
        auto* track = new CMusicTrack();
        app->m_pMusicPlayer->AddTrack(track);
        app->m_bMusicReady = true;
        return track;
    }
    void FrameAt(double seconds)
    {
        app->m_AppTimer.SetTime(seconds);
        EXPECT_EQ(app->UpdateFrame(), S_OK);
    }
};

TEST_F(ShowFade, SoundsFollowTheFadeAndStayFullAfterwards)
{
    app->m_bSoundReady = true;
    FrameAt(1.5);
    FrameAt(2.99);
    FrameAt(3.0);
    EXPECT_EQ(app->soundVolumes, (std::vector<float> { 50.0f, 99.0f, 100.0f }));
    EXPECT_NEAR(app->m_fFadeLevel, 0.99998f, 1e-3f) << "the fade ends at the last frame before 3 s";
}

TEST_F(ShowFade, SoundOffIsNotFaded)
{
    FrameAt(1.5);
    EXPECT_TRUE(app->soundVolumes.empty());
    EXPECT_NEAR(app->m_fFadeLevel, 0.70710678f, 1e-4f);
}

// The music starts silent on the first frame and rises along the picture's
// sine: 40 % configured, 28 % at 1.5 s.
TEST_F(ShowFade, MusicStartsSilentAndFollowsTheSine)
{
    CMusicTrack* track = StartMusicPlayer();
    FrameAt(0.0);
    EXPECT_FALSE(app->m_bMusicNotStarted);
    EXPECT_EQ(app->m_pMusicPlayer->GetPlayingTrackIndex(), 0);
    EXPECT_EQ(track->GetVolume(), 0u);
    FrameAt(1.5);
    EXPECT_EQ(track->GetVolume(), 28u);
    // From the third second on the music keeps its volume.
    FrameAt(3.5);
    EXPECT_EQ(track->GetVolume(), 28u);
}

struct LoopCase {
    const char* name;
    Node::Value usePlaylist;
    bool loops;
};

std::ostream& operator<<(std::ostream& out, const LoopCase& c)
{
    return out << c.name;
}

// Records how the music is started instead of starting it.
class MusicStartApp : public apptest::ShowApp {
public:
    void StartMusic(bool loop) override { starts.push_back(loop); }
    std::vector<bool> starts;
};

class ShowMusicLoop : public ShowFade, public testing::WithParamInterface<LoopCase> { };

// The built-in track loops; a play list plays its tracks one after another.
TEST_P(ShowMusicLoop, FirstTrackLoopsWithoutPlaylist)
{
    auto* recorder = new MusicStartApp();
    app.reset(recorder);
    app->m_Settings.GetValue("UsePlaylist") = Node::Value(GetParam().usePlaylist);
    StartMusicPlayer();
    FrameAt(0.5);
    FrameAt(1.0);
    EXPECT_EQ(recorder->starts, std::vector<bool> { GetParam().loops });
}

const LoopCase kLoopCases[] = {
    { "NoPlaylistLoops", Node::Value(0), true },
    { "PlaylistPlaysOnce", Node::Value(1), false },
    { "TextEntryCountsAsNoPlaylist", Node::Value("1"), true },
};

INSTANTIATE_TEST_SUITE_P(Cases, ShowMusicLoop, testing::ValuesIn(kLoopCases),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

TEST_F(ShowFade, MusicOffIsNeverStarted)
{
    StartMusicPlayer();
    app->m_bMusicReady = false;
    FrameAt(0.5);
    FrameAt(1.0);
    EXPECT_TRUE(app->m_bMusicNotStarted);
    EXPECT_EQ(app->m_pMusicPlayer->GetPlayingTrackIndex(), -1);
}

// A failing sound call silences the rest of the run; the frame goes on.
class ThrowingSoundsApp : public apptest::ShowApp {
public:
    void ApplySoundsVolume(float, bool) override { throw std::runtime_error("sound device gone"); }
};

TEST_F(ShowFade, FailingSoundSwitchesSoundAndMusicOff)
{
    app = std::make_unique<ThrowingSoundsApp>();
    app->m_bSoundReady = true;
    StartMusicPlayer();
    scene_test::LogCapture capture;
    FrameAt(1.0);
    EXPECT_TRUE(capture.Contains("EXCEPTION: Update sounds failed\n"));
    EXPECT_FALSE(app->m_bSoundReady);
    EXPECT_FALSE(app->m_bMusicReady);
    EXPECT_TRUE(app->m_bMusicNotStarted) << "the music was not reached";
}

} // namespace

namespace {

// The clouds' depth boxes of a mesh skinned on the CPU that no animation has
// blended yet are the bounds kept at load moved with its object, as an
// unskinned mesh's are: its vertices are not read again every frame.
class SkinnedDepthBoxes : public apptest::ShowTest { };

TEST_F(SkinnedDepthBoxes, AnUnblendedSkinnedMeshGivesItsLoadedBoundsMovedWithItsObject)
{
    ScenePack::Scene pack;
    scene_test::SetMaterial(pack.add_material(), "Wood", 0.6f, 0.5f, 0.4f);
    auto* bone = pack.add_geomobject();
    scene_test::SetObject(bone->mutable_object(), "Bone", "", 0.0f, 0.0f, 0.0f);
    auto* skin = pack.add_geomobject();
    scene_test::SetObject(skin->mutable_object(), "Skin", "", 10.0f, 0.0f, 0.0f);
    auto* frame = skin->add_meshframe();
    frame->set_time(0);
    scene_test::SkinnedTriangleMesh(frame->add_mesh(), { "Bone", "Bone", "Bone" }, "Wood");
    storage.files["SC_flight.SSS"] = scene_test::Serialize(pack);
    Attach();
    LoadScenes();
    GeomObject* object = app->m_pAirplanesScene->FindGeomObject("Skin");
    ASSERT_NE(object, nullptr);
    ASSERT_FALSE(object->GetMesh(0)->GetBlendData().empty());
    std::vector<TCloudDepthBox> boxes;
    ASSERT_TRUE(CollectDepthBoxes(*app->m_pAirplanesScene, boxes));
    ASSERT_EQ(boxes.size(), 1u);
    const auto xyz = [](const D3DXVECTOR3& v) { return std::vector<float> { v.x, v.y, v.z }; };
    EXPECT_EQ(xyz(boxes[0].min), (std::vector<float> { 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ(xyz(boxes[0].max), (std::vector<float> { 1.0f, 1.0f, 0.0f }));
    EXPECT_FLOAT_EQ(boxes[0].world._41, 10.0f);
}

} // namespace
