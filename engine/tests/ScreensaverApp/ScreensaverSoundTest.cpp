// The application's sound objects on a real (offline) sound device: loading
// with the user's volume, the silent first play, and the wallpaper's
// sound switches.
#include "TestScreensaverApp.h"
#include "audio_files.h"
#include "dsound/mixer.h"

#include <Engine/Sound.h>
#include <Engine/SoundObject.h>
#include <Engine/SoundServices.h>

namespace {

// Gives each test a started device, the settings as read, and a small wave file in a temporary
// folder. It does not call InitSounds, so a test that wants real buffers sets m_bSoundReady
// itself.
class ScreensaverSounds : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // Goes offline before the device starts, so the tests need no sound hardware.
        platform::audio::Mixer::Instance().SetOffline(true);
        ASSERT_EQ(InitDirectSound(nullptr), 0);
        app.ReadSettings();
        folder = audio_test::MakeTempFolder();
        wave = folder + "/engine.wav";
        audio_test::WriteFile(wave, audio_test::WaveFile(audio_test::Tone(300.0, 0.5, 0.3, 22050, 1), 22050, 1));
    }
    void TearDown() override
    {
        // The sounds own buffers of the device, so they go before it is released. The loop
        // variable is a reference so that the slot itself becomes null; the application outlives
        // TearDown and must not find deleted sounds.
        for (SoundObject*& s : app.m_Sounds) {
            delete s;
            s = nullptr;
        }
        ReleaseDirectSound();
        platform::audio::Mixer::Instance().SetOffline(false);
        RegistryTest::TearDown();
    }
    // The value is in DirectSound's hundredths of a decibel, where 0 is full volume and
    // DSBVOLUME_MIN is silence. The sound must have a buffer.
    static LONG BufferVolume(SoundObject* s)
    {
        LONG v = 0;
        s->GetBuffer()->GetVolume(&v);
        return v;
    }
    TestScreensaverApp app;
    std::string folder, wave;
};

// The volume is read after loading, so it would show if the silent first play had left the buffer
// silent. The position must be back at 0 for the first real play to begin at the start.
TEST_F(ScreensaverSounds, LoadedWithTheUsersVolumeAfterASilentFirstPlay)
{
    app.m_bSoundReady = true;
    app.m_Settings.GetValue("SoundsVolumePercentage") = Node::Value(80);
    LogMark mark;
    SoundObject* first = app.LoadSound(wave, true, true);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(mark.Text().find("Loading sound " + wave + "\n"), std::string::npos);
    ASSERT_NE(first->GetBuffer(), nullptr);
    EXPECT_TRUE(first->Is3D());
    EXPECT_FALSE(first->IsPlaying()) << "played once silently and stopped";
    EXPECT_EQ(BufferVolume(first), PercentToDirectSoundVolume(80));
    EXPECT_EQ(first->GetPlayPosition(), 0.0f);

    SoundObject* second = app.LoadSound(wave, false, false);
    EXPECT_EQ(BufferVolume(second), PercentToDirectSoundVolume(80));
    EXPECT_EQ(app.m_Sounds.size(), 2u);
}

// The mute key may come before the first sound loads: the sounds load
// muted, the silent first play keeps the user's volume, and the unmute
// brings them back at it.
TEST_F(ScreensaverSounds, LoadedAfterTheMuteKeyMutedAtTheUsersVolume)
{
    // The mute key reaches the sounds through the registered service, so the real one is needed
    // here. Registration is global, which is why the previous one is put back at the end.
    CSoundServices* before = RegisterSoundServices(GetSoundSubsystemServices());
    app.m_bSoundReady = true;
    app.m_Settings.GetValue("SoundsVolumePercentage") = Node::Value(80);
    EXPECT_TRUE(app.OnHotKey('M'));
    SoundObject* first = app.LoadSound(wave, true, true);
    SoundObject* second = app.LoadSound(wave, false, false);
    for (SoundObject* s : { first, second }) {
        ASSERT_NE(s->GetBuffer(), nullptr);
        EXPECT_TRUE(s->IsMuted());
        EXPECT_EQ(BufferVolume(s), DSBVOLUME_MIN);
    }
    EXPECT_TRUE(app.OnHotKey('M'));
    for (SoundObject* s : { first, second }) {
        EXPECT_FALSE(s->IsMuted());
        EXPECT_EQ(BufferVolume(s), PercentToDirectSoundVolume(80));
    }
    RegisterSoundServices(before);
}

// A volume the settings program never stores (1000 %) made every volume
// change of every sound fail, with a log line each time (every frame for
// every sound); volumes, gamma and quality are kept within the sliders'
// ranges when read, saying so once.
TEST_F(ScreensaverSounds, StoredNumbersOutsideTheirRangesAreKeptWithin)
{
    // One value lies below its range and the others above. 99999999999 does not fit in 32 bits, so
    // it must end at the upper limit and not wrap to some other number.
    const struct {
        const char* name;
        const char* stored;
        int kept;
    } cases[] = {
        { "SoundsVolumePercentage", "2: 1000", 100 },
        { "MusicVolumePercentage", "2: 99999999999", 100 },
        { "GammaControl", "2: -40", 0 },
        { "GraphicsQuality", "2: 99", 4 },
    };
    // SetUp has already read the settings, so these values take effect only with the second
    // ReadSettings below, which the log mark covers.
    for (const auto& c : cases)
        SetProductValue(c.name, c.stored);
    LogMark mark;
    app.ReadSettings();
    for (const auto& c : cases) {
        EXPECT_EQ(app.GetIntSetting(c.name), c.kept) << c.name;
        EXPECT_NE(mark.Text().find(std::string("stored ") + c.name), std::string::npos) << mark.Text();
    }

    app.m_bSoundReady = true;
    ASSERT_NE(app.LoadSound(wave, true, true), nullptr);
    SoundObject* second = app.LoadSound(wave, false, false);
    ASSERT_NE(second, nullptr);
    // 100 % of the kept 100 is a volume the buffer accepts. With the stored 1000 the request would
    // be out of range and leave the log lines checked for below.
    app.ApplySoundsVolume(100.0f, false);
    EXPECT_EQ(BufferVolume(second), PercentToDirectSoundVolume(100));
    EXPECT_EQ(mark.Text().find("SetVolume"), std::string::npos) << mark.Text();
    EXPECT_EQ(mark.Text().find("Error in"), std::string::npos) << mark.Text();
}

// All the files hold the same wave bytes, so only the name decides. The ending .WAV gets the wave
// reader, while the mixed .Wav falls to the Ogg reader, which cannot open wave data. The failed
// sound still takes its place in the list.
TEST_F(ScreensaverSounds, ReaderChosenByTheEnding)
{
    app.m_bSoundReady = true;
    std::string upper = folder + "/ENGINE.WAV", mixed = folder + "/engine.Wav";
    audio_test::WriteFile(upper, audio_test::ReadFile(wave));
    audio_test::WriteFile(mixed, audio_test::ReadFile(wave));
    EXPECT_NE(app.LoadSound(upper, false, false)->GetBuffer(), nullptr);
    LogMark mark;
    SoundObject* asOgg = app.LoadSound(mixed, false, false);
    ASSERT_NE(asOgg, nullptr) << "a sound that cannot be made stays as a silent object";
    EXPECT_EQ(asOgg->GetBuffer(), nullptr);
    EXPECT_NE(mark.Text().find("  CCOggSoundRead::Open error: ov_open returned"), std::string::npos);
    EXPECT_NE(mark.Text().find("Error in "), std::string::npos);
    EXPECT_EQ(app.m_Sounds.size(), 2u);
}

// m_bSoundReady is left false here. LoadSound then skips the file, and its log line too, but still
// returns and lists an object, so callers get a non-null pointer with no buffer behind it.
TEST_F(ScreensaverSounds, WithoutSoundAnObjectIsStillAdded)
{
    LogMark mark;
    SoundObject* s = app.LoadSound(wave, true, false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetBuffer(), nullptr);
    EXPECT_EQ(mark.Text().find("Loading sound"), std::string::npos);
    EXPECT_EQ(app.m_Sounds.size(), 1u);
}

// While paused, the muted flag follows the new setting. If sounds were off, switching them on sets
// the flag, so they wait muted for the wallpaper to start; switching them off clears it, as
// nothing is left to unmute. Music follows the same rule.
TEST_F(ScreensaverSounds, TraySwitchesWhileTheWallpaperIsPaused)
{
    app.m_bAppActive = 0;
    const bool before = app.IsSoundsInWallpaper();
    app.ToggleSoundsInWallpaper();
    EXPECT_EQ(app.m_bSoundsMutedByWallpaper, !before);
    app.ToggleSoundsInWallpaper();
    EXPECT_EQ(app.IsSoundsInWallpaper(), before);
    EXPECT_EQ(app.m_bSoundsMutedByWallpaper, before);
    app.ToggleMusicInWallpaper();
    EXPECT_EQ(app.m_bMusicMutedByWallpaper, app.IsMusicInWallpaper());
}

} // namespace
