// The application's sound and scene decisions through the seams, with fake
// sound and scene services registered as the sound and scene subsystems
// register theirs; and what the seams do with nothing registered.
#include "TestScreensaverApp.h"

#include <map>

// The fakes' state, reset by every test.
namespace fake {
// The starting values are the case where everything works: DirectSound starts and the markers are
// 4.0 apart. A test changes a field before calling the application to get a failing case. The
// vectors keep call order, so a test can check the sequence as well as the last value.
struct State {
    bool directSound = true;
    int directSoundStarts = 0;
    bool distanceKnown = true;
    float distance = 4.0f;
    std::vector<float> distanceFactors;
    int soundMuteToggles = 0;
    int musicMuteToggles = 0;
    std::vector<int> musicVolumes;
    // Keyed by the sound's id. A sound that got no call has a shorter list, which shows which
    // sounds a volume change left out.
    std::map<int, std::vector<int>> soundVolumes;
    std::vector<int> deletedSounds;
    int musicPlayersDeleted = 0;
    int musicStops = 0;
    std::vector<float> cameraAspects;
    int listenerUpdates = 0;
};
// Both fakes write here, and they live as long as the program does. Counts would therefore carry
// over from test to test if SetUp did not assign a fresh State.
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

namespace {

// The fake scene graph: cameras and object distances.
class FakeScene : public CSceneServices {
public:
    void DeleteScene(Scene*) override { }
    void SetCamerasAspectRatio(Scene*, float aspectRatio) override { fake::state.cameraAspects.push_back(aspectRatio); }
    bool IsFreeCameraControlKey(Scene*, int) override { return false; }
    bool SelectCamera(Scene*, const char*) override { return false; }
    void SelectFreeCamera(Scene*) override { }
    // The distance is written even when the result is false, so a caller that ignored the result
    // would work with 4.0 and record a factor. MissingMarkersLeaveTheDistanceFactor relies on
    // this.
    bool GetObjectDistance(Scene*, const char* first, const char* second, float* distance) override
    {
        EXPECT_STREQ(first, "Dummy_meter01");
        EXPECT_STREQ(second, "Dummy_meter02");
        *distance = fake::state.distance;
        return fake::state.distanceKnown;
    }
};

// The fake sound device, music player and sound objects.
class FakeSound : public CSoundServices {
public:
    bool StartDirectSound(HWND) override
    {
        ++fake::state.directSoundStarts;
        return fake::state.directSound;
    }
    bool SetListenerDistanceFactor(float factor) override
    {
        fake::state.distanceFactors.push_back(factor);
        return true;
    }
    void ReleaseDirectSound() override { }
    // The address only has to be non-null and stable, so that the application takes it for a
    // player. Nothing may read through it.
    CMusicPlayer* CreateMusicPlayer() override { return reinterpret_cast<CMusicPlayer*>(&g_MusicPlayerObject); }
    void DeleteMusicPlayer(CMusicPlayer*) override { ++fake::state.musicPlayersDeleted; }
    void StopMusicPlayer(CMusicPlayer*) override { ++fake::state.musicStops; }
    void ToggleMusicMute(CMusicPlayer*) override { ++fake::state.musicMuteToggles; }
    void SetMusicVolume(CMusicPlayer*, int percent) override { fake::state.musicVolumes.push_back(percent); }
    void ToggleSoundObjectsMute() override { ++fake::state.soundMuteToggles; }
    // Records the id and frees nothing, because the tests keep their sounds on the stack. The
    // object must still be alive when this is called.
    void StopAndDeleteSound(SoundObject* sound) override { fake::state.deletedSounds.push_back(sound->id); }
    void SetSoundVolume(SoundObject* sound, int percent) override
    {
        fake::state.soundVolumes[sound->id].push_back(percent);
    }
    bool HasSound3DBuffer(SoundObject* sound) override { return sound->has3D; }
    void UpdateListener(Scene*) override { ++fake::state.listenerUpdates; }
};

FakeScene g_FakeScene;
FakeSound g_FakeSound;

} // namespace

namespace {

// Registers both fakes around each test. The application is a member, so it is built before SetUp
// and destroyed after TearDown, when no fake is registered any longer. Whatever a test lends it,
// such as the scene address or sounds on the stack, has to be taken back before then.
class SoundSeams : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        fake::state = fake::State();
        RegisterSceneServices(&g_FakeScene);
        RegisterSoundServices(&g_FakeSound);
        app.ReadSettings();
        // A non-null scene is needed for the scene calls to have something to pass on. This one is
        // the address of an int, so TearDown clears it before the application is destroyed.
        app.m_pMainScene = reinterpret_cast<Scene*>(&g_SceneObject);
    }
    void TearDown() override
    {
        app.m_pMainScene = nullptr;
        RegisterSoundServices(nullptr);
        RegisterSceneServices(nullptr);
        RegistryTest::TearDown();
    }
    TestScreensaverApp app;
};

// The factor is one over the distance between the two markers: 1 / 4.0 = 0.25, logged with six
// decimals. One start for both sounds and music shows that music does not start the device a
// second time.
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

// Without a distance there is nothing to invert, so no factor is set at all, and sounds count as
// ready all the same.
TEST_F(SoundSeams, MissingMarkersLeaveTheDistanceFactor)
{
    fake::state.distanceKnown = false;
    app.InitSounds();
    EXPECT_TRUE(app.m_bSoundReady);
    EXPECT_TRUE(fake::state.distanceFactors.empty());
}

// With sounds disabled nobody has started the device before music needs it, so the single start
// counted here comes from the music side.
TEST_F(SoundSeams, MusicAloneStartsDirectSoundItself)
{
    app.m_Settings.GetValue("DisableSound") = Node::Value(1);
    app.InitSounds();
    EXPECT_FALSE(app.m_bSoundReady);
    EXPECT_TRUE(app.m_bMusicReady);
    EXPECT_EQ(fake::state.directSoundStarts, 1);
}

// The player is made whatever the setting says. Code that wants to know whether music can play
// must ask m_bMusicReady, as a non-null player does not tell.
TEST_F(SoundSeams, DisabledMusicStillGetsAPlayer)
{
    app.m_Settings.GetValue("DisableMusic") = Node::Value(1);
    app.InitSounds();
    EXPECT_NE(app.m_pMusicPlayer, nullptr);
    EXPECT_FALSE(app.m_bMusicReady);
}

// The requested percentage is taken of the user's percentage: 50 % of 80 is 40, and 33 % of 80 is
// 26.4, cut to 26. The second argument limits the change to sounds with a 3-D buffer, so the flat
// sound sees only the first call.
TEST_F(SoundSeams, VolumesScaleByTheUsersSoundVolume)
{
    SoundObject flat { 1, false }, spatial { 2, true };
    app.m_Sounds = { &flat, &spatial };
    app.m_Settings.GetValue("SoundsVolumePercentage") = Node::Value(80);
    app.ApplySoundsVolume(50.0f, false);
    app.ApplySoundsVolume(33.0f, true);
    EXPECT_EQ(fake::state.soundVolumes[1], std::vector<int> { 40 });
    EXPECT_EQ(fake::state.soundVolumes[2], (std::vector<int> { 40, 26 })) << "truncated, 3-D sounds only";
    // The sounds are locals and die before the application does, so their pointers must not stay
    // in its list.
    app.m_Sounds.clear();
}

// A first message parameter of 1 sets every volume to 0, and 0 brings them back. Music returns to
// its own setting of 70, separately from the sounds, which return to 100.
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

// The mute key may come while the scene loads, before the music player is
// made: the player then starts muted, and the next press unmutes it.
TEST_F(SoundSeams, MuteKeyBeforeTheMusicPlayerMutesItWhenItComes)
{
    // The sounds are toggled at once, but there is no player yet to toggle. The press is
    // remembered and passed on by InitSounds, so the music count goes 0, 1, 2 while the sound
    // count reaches 2 with the second press.
    EXPECT_TRUE(app.OnHotKey('M'));
    EXPECT_EQ(fake::state.musicMuteToggles, 0);
    app.InitSounds();
    EXPECT_EQ(fake::state.musicMuteToggles, 1);
    EXPECT_TRUE(app.OnHotKey('M'));
    EXPECT_EQ(fake::state.soundMuteToggles, 2);
    EXPECT_EQ(fake::state.musicMuteToggles, 2);
}

// The slots are set to null but not removed, so the list keeps its size and a sound's index stays
// valid. It also means that no pointer to the local sounds is left behind here.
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

// From setting 1 the first press gives 1.6 and the second goes back to 4:3. Each press makes one
// call for the whole scene.
TEST_F(SoundSeams, WidescreenKeyGivesEveryCameraTheNewRatio)
{
    app.m_Settings.GetValue("MonitorAspectRatio") = Node::Value(1);
    app.OnHotKey('W');
    app.OnHotKey('W');
    ASSERT_EQ(fake::state.cameraAspects.size(), 2u);
    EXPECT_FLOAT_EQ(fake::state.cameraAspects[0], 1.6f);
    EXPECT_FLOAT_EQ(fake::state.cameraAspects[1], 4.0f / 3.0f);
}

// Both wallpaper settings must be on, or there would be nothing to mute. Stopping toggles each
// mute once and starting toggles it back, hence two toggles each; the two flags remember that it
// was the wallpaper that muted.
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

namespace {

// The wallpaper and analytics services, counting what reaches them.
class FakeDesktop : public CDesktopServices {
public:
    void FindDesktopWorkerWindow(CD3DApplication* app) override { app->m_hWallpaperParent = worker; }
    HRESULT SetupDesktopRendering(CD3DApplication* app) override
    {
        app->m_bRenderToDesktop = true;
        return S_OK;
    }
    void CopyFrameToDesktop(CD3DApplication*) override { ++copies; }
    // Any non-null value will do, as the handle is only compared and never used as a window.
    HWND worker = reinterpret_cast<HWND>(&g_SceneObject);
    int copies = 0;
};

class FakeAnalytics : public CAnalyticsServices {
public:
    void StartAnalyticsSession(CD3DApplication* app) override { started = app; }
    CD3DApplication* started = nullptr;
};

// Registers nothing and has no TearDown of its own. A test that registers a service has to
// unregister it before it ends, since the services there are locals.
class ServiceRegistration : public RegistryTest {
protected:
    TestScreensaverApp app;
};

// Each output starts with a value that the call must either leave or clear: the distance stays at
// -1, while the wallpaper parent and the render flag are set beforehand so that their reset shows.
// The last two calls return nothing and only have to come back.
TEST_F(ServiceRegistration, NothingRegisteredMeansTheFacilityIsOff)
{
    Scene* scene = reinterpret_cast<Scene*>(&g_SceneObject);
    SoundObject sound { 1, true };
    float distance = -1.0f;
    EXPECT_FALSE(ScreensaverSeams::GetObjectDistance(scene, "a", "b", &distance));
    EXPECT_EQ(distance, -1.0f);
    EXPECT_FALSE(ScreensaverSeams::SelectCamera(scene, "Camera01"));
    EXPECT_FALSE(ScreensaverSeams::IsFreeCameraControlKey(scene, 'A'));
    EXPECT_FALSE(ScreensaverSeams::StartDirectSound(nullptr));
    EXPECT_FALSE(ScreensaverSeams::HasSound3DBuffer(&sound));
    EXPECT_EQ(ScreensaverSeams::CreateMusicPlayer(), nullptr);

    app.m_hWallpaperParent = reinterpret_cast<HWND>(&g_SceneObject);
    FindDesktopWorkerWindow(&app);
    EXPECT_EQ(app.m_hWallpaperParent, nullptr);
    app.m_bRenderToDesktop = true;
    EXPECT_EQ(SetupDesktopRendering(&app), E_NOTIMPL);
    EXPECT_FALSE(app.m_bRenderToDesktop);
    CopyFrameToDesktop(&app);
    StartAnalyticsSession(&app);
}

// Registering returns the service that was there before, so null at first also proves that no
// earlier test left one behind.
TEST_F(ServiceRegistration, RegisteredDesktopAndAnalyticsServicesGetTheCalls)
{
    FakeDesktop desktop;
    FakeAnalytics analytics;
    EXPECT_EQ(RegisterDesktopServices(&desktop), nullptr);
    EXPECT_EQ(RegisterAnalyticsServices(&analytics), nullptr);

    FindDesktopWorkerWindow(&app);
    EXPECT_EQ(app.m_hWallpaperParent, desktop.worker);
    EXPECT_EQ(SetupDesktopRendering(&app), S_OK);
    EXPECT_TRUE(app.m_bRenderToDesktop);
    CopyFrameToDesktop(&app);
    CopyFrameToDesktop(&app);
    EXPECT_EQ(desktop.copies, 2);
    StartAnalyticsSession(&app);
    EXPECT_EQ(analytics.started, &app);

    EXPECT_EQ(RegisterDesktopServices(nullptr), &desktop) << "gives back the one it replaces";
    EXPECT_EQ(RegisterAnalyticsServices(nullptr), &analytics);
    // Set again to a non-null handle, otherwise the null below could be left over from before.
    app.m_hWallpaperParent = desktop.worker;
    FindDesktopWorkerWindow(&app);
    EXPECT_EQ(app.m_hWallpaperParent, nullptr) << "off again once unregistered";
}

// Both fakes count in the same state, so the count cannot tell them apart; the returned pointers
// show which one was registered. After the last one is removed the count stays at 1, so the call
// no longer reaches a fake.
TEST_F(ServiceRegistration, ASecondRegistrationReplacesTheFirst)
{
    FakeSound first, second;
    RegisterSoundServices(&first);
    EXPECT_EQ(RegisterSoundServices(&second), &first);
    fake::state = fake::State();
    EXPECT_TRUE(ScreensaverSeams::StartDirectSound(nullptr));
    EXPECT_EQ(fake::state.directSoundStarts, 1);
    EXPECT_EQ(RegisterSoundServices(nullptr), &second);
    EXPECT_FALSE(ScreensaverSeams::StartDirectSound(nullptr));
    EXPECT_EQ(fake::state.directSoundStarts, 1);
}

} // namespace
