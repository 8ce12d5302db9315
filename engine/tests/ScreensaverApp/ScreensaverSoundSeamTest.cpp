// The application's sound and scene decisions through the seams, with fake
// sound and scene objects defined here: these definitions take the place of
// the library's weak ones, as the sound and scene subsystems' will.
#include "TestScreensaverApp.h"

#include <map>

// The fakes' state, reset by every test.
namespace fake {
struct State {
    bool directSound = true;
    int directSoundStarts = 0;
    bool distanceKnown = true;
    float distance = 4.0f;
    std::vector<float> distanceFactors;
    int soundMuteToggles = 0;
    int musicMuteToggles = 0;
    std::vector<int> musicVolumes;
    std::map<int, std::vector<int>> soundVolumes;
    std::vector<int> deletedSounds;
    int musicPlayersDeleted = 0;
    int musicStops = 0;
    std::vector<float> cameraAspects;
    int listenerUpdates = 0;
};
State state;
} // namespace fake

// Stand-ins: a sound object is its number, the music player and the scene
// are addresses that are never read.
class SoundObject {
public:
    int id;
    bool has3D;
};
static int g_MusicPlayerObject;
static int g_SceneObject;

namespace ScreensaverSeams {

bool StartDirectSound(HWND)
{
    ++fake::state.directSoundStarts;
    return fake::state.directSound;
}
bool SetListenerDistanceFactor(float factor)
{
    fake::state.distanceFactors.push_back(factor);
    return true;
}
bool GetObjectDistance(Scene*, const char* first, const char* second, float* distance)
{
    EXPECT_STREQ(first, "Dummy_meter01");
    EXPECT_STREQ(second, "Dummy_meter02");
    *distance = fake::state.distance;
    return fake::state.distanceKnown;
}
CMusicPlayer* CreateMusicPlayer()
{
    return reinterpret_cast<CMusicPlayer*>(&g_MusicPlayerObject);
}
void DeleteMusicPlayer(CMusicPlayer*)
{
    ++fake::state.musicPlayersDeleted;
}
void StopMusicPlayer(CMusicPlayer*)
{
    ++fake::state.musicStops;
}
void ToggleMusicMute(CMusicPlayer*)
{
    ++fake::state.musicMuteToggles;
}
void SetMusicVolume(CMusicPlayer*, int percent)
{
    fake::state.musicVolumes.push_back(percent);
}
void ToggleSoundObjectsMute()
{
    ++fake::state.soundMuteToggles;
}
void StopAndDeleteSound(SoundObject* sound)
{
    fake::state.deletedSounds.push_back(sound->id);
}
void SetSoundVolume(SoundObject* sound, int percent)
{
    fake::state.soundVolumes[sound->id].push_back(percent);
}
bool HasSound3DBuffer(SoundObject* sound)
{
    return sound->has3D;
}
void SetCamerasAspectRatio(Scene*, float aspectRatio)
{
    fake::state.cameraAspects.push_back(aspectRatio);
}
void UpdateListener(Scene*)
{
    ++fake::state.listenerUpdates;
}

} // namespace ScreensaverSeams

namespace {

class SoundSeams : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        fake::state = fake::State();
        app.ReadSettings();
        app.m_pMainScene = reinterpret_cast<Scene*>(&g_SceneObject);
    }
    void TearDown() override
    {
        app.m_pMainScene = nullptr;
        RegistryTest::TearDown();
    }
    TestScreensaverApp app;
};

TEST_F(SoundSeams, DirectSoundUpSetsTheListenerDistanceFromTheMeterMarkers)
{
    LogMark mark;
    app.InitSounds();
    EXPECT_TRUE(app.m_bSoundReady);
    EXPECT_TRUE(app.m_bMusicReady);
    EXPECT_EQ(fake::state.directSoundStarts, 1) << "music uses the device the sounds started";
    EXPECT_EQ(fake::state.distanceFactors, std::vector<float> { 0.25f });
    EXPECT_NE(mark.Text().find(" SetDistanceFactor: 0.250000\n"), std::string::npos);
    EXPECT_NE(app.m_pMusicPlayer, nullptr);
}

TEST_F(SoundSeams, MissingMarkersLeaveTheDistanceFactor)
{
    fake::state.distanceKnown = false;
    app.InitSounds();
    EXPECT_TRUE(app.m_bSoundReady);
    EXPECT_TRUE(fake::state.distanceFactors.empty());
}

TEST_F(SoundSeams, MusicAloneStartsDirectSoundItself)
{
    app.m_Settings.GetValue("DisableSound") = Node::Value(1);
    app.InitSounds();
    EXPECT_FALSE(app.m_bSoundReady);
    EXPECT_TRUE(app.m_bMusicReady);
    EXPECT_EQ(fake::state.directSoundStarts, 1);
}

TEST_F(SoundSeams, DisabledMusicStillGetsAPlayer)
{
    app.m_Settings.GetValue("DisableMusic") = Node::Value(1);
    app.InitSounds();
    EXPECT_NE(app.m_pMusicPlayer, nullptr);
    EXPECT_FALSE(app.m_bMusicReady);
}

TEST_F(SoundSeams, VolumesScaleByTheUsersSoundVolume)
{
    SoundObject flat { 1, false }, spatial { 2, true };
    app.m_Sounds = { &flat, &spatial };
    app.m_Settings.GetValue("SoundsVolumePercentage") = Node::Value(80);
    app.ApplySoundsVolume(50.0f, false);
    app.ApplySoundsVolume(33.0f, true);
    EXPECT_EQ(fake::state.soundVolumes[1], std::vector<int> { 40 });
    EXPECT_EQ(fake::state.soundVolumes[2], (std::vector<int> { 40, 26 })) << "truncated, 3-D sounds only";
    app.m_Sounds.clear();
}

TEST_F(SoundSeams, MonitorPowerMutesAndRestoresSoundAndMusic)
{
    SoundObject sound { 1, true };
    app.m_Sounds = { &sound };
    app.InitSounds();
    app.m_Settings.GetValue("MusicVolumePercentage") = Node::Value(70);
    app.OnMuteMessage(nullptr, WM_USER, 1, 0);
    app.OnMuteMessage(nullptr, WM_USER, 0, 0);
    EXPECT_EQ(fake::state.soundVolumes[1], (std::vector<int> { 0, 100 }));
    EXPECT_EQ(fake::state.musicVolumes, (std::vector<int> { 0, 70 }));
    app.m_Sounds.clear();
}

TEST_F(SoundSeams, MuteKeyTogglesSoundsAndMusic)
{
    app.InitSounds();
    EXPECT_TRUE(app.OnHotKey('M'));
    EXPECT_EQ(fake::state.soundMuteToggles, 1);
    EXPECT_EQ(fake::state.musicMuteToggles, 1);
}

TEST_F(SoundSeams, ReleaseDeletesEverySoundAndKeepsTheSlots)
{
    SoundObject a { 1, false }, b { 2, false };
    app.m_Sounds = { &a, &b };
    app.InitSounds();
    app.DeleteDeviceObjects();
    EXPECT_EQ(fake::state.musicStops, 1) << "stopped first, without fade";
    EXPECT_EQ(fake::state.deletedSounds, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(app.m_Sounds, (std::vector<SoundObject*> { nullptr, nullptr }));
    EXPECT_EQ(fake::state.musicPlayersDeleted, 1);
    EXPECT_EQ(app.m_pMusicPlayer, nullptr);
}

TEST_F(SoundSeams, WidescreenKeyGivesEveryCameraTheNewRatio)
{
    app.m_Settings.GetValue("MonitorAspectRatio") = Node::Value(1);
    app.OnHotKey('W');
    app.OnHotKey('W');
    ASSERT_EQ(fake::state.cameraAspects.size(), 2u);
    EXPECT_FLOAT_EQ(fake::state.cameraAspects[0], 1.6f);
    EXPECT_FLOAT_EQ(fake::state.cameraAspects[1], 4.0f / 3.0f);
}

TEST_F(SoundSeams, WallpaperStopAndStartMuteAndUnmuteWhatPlaysInWallpaper)
{
    app.InitSounds();
    app.m_Settings.GetValue("SoundsInWallpaper") = Node::Value(1);
    app.m_Settings.GetValue("MusicInWallpaper") = Node::Value(1);
    app.m_bAppActive = 1;
    app.StopWallpaper();
    EXPECT_TRUE(app.IsWallpaperStopped());
    EXPECT_TRUE(app.m_bSoundsMutedByWallpaper);
    EXPECT_TRUE(app.m_bMusicMutedByWallpaper);
    app.StartWallpaper();
    EXPECT_FALSE(app.IsWallpaperStopped());
    EXPECT_FALSE(app.m_bSoundsMutedByWallpaper);
    EXPECT_EQ(fake::state.soundMuteToggles, 2);
    EXPECT_EQ(fake::state.musicMuteToggles, 2);
}

} // namespace
