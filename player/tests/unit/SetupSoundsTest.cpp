// The show's sounds on the real (dummy-driver) sound device: two engine
// loops per main airplane with their "Sounds." records, their retuning, and
// the music track list from the built-in track or the user's play list.
#include "SetupFixtures.h"
#include "ShowSounds.h"

#include <Engine/MusicPlayer.h>
#include <Engine/SoundObject.h>
#include <Engine/SoundServices.h>
#include <Engine/WinHelpers.h>

#include <kernel/files_internal.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using setup_test::Kind;
using setup_test::LogMark;
using setup_test::ShowSetup;

// ---- which way a track is played ------------------------------------------------

struct KindCase {
    const char* name;
    const char* file;
    int kind;
};

std::ostream& operator<<(std::ostream& out, const KindCase& c)
{
    return out << c.name;
}

const KindCase kKinds[] = {
    { "LowerCaseOgg", "a.ogg", MusicTrackOggStream },
    { "Mp3", "b.mp3", MusicTrackDirectShow },
    { "MixedCaseOgg", "c.Ogg", MusicTrackDirectShow },
    { "UpperCaseOgg", "D.OGG", MusicTrackDirectShow },
    { "OnlyTheEndingCounts", "ogg", MusicTrackOggStream },
    { "OggInTheMiddle", "x.ogg.wav", MusicTrackDirectShow },
    { "ShorterThanThree", "gg", MusicTrackDirectShow },
    { "Empty", "", MusicTrackDirectShow },
};

class TrackKind : public testing::TestWithParam<KindCase> { };

TEST_P(TrackKind, ByTheLastThreeCharactersExactly)
{
    EXPECT_EQ(MusicTrackKind(GetParam().file), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(MusicTracks, TrackKind, testing::ValuesIn(kKinds),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Copies a baked content file to a new name.
std::string CopyContent(const std::string& contentName, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(fs::path(AEROLUME_CONTENT_DIR) / contentName, to, fs::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << contentName << ": " << error.message();
    return to.string();
}

fs::path TestFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path folder = fs::path(tmp ? tmp : "/tmp") / "music";
    fs::create_directories(folder);
    return folder;
}

// The names come in order with their kinds, as they are: the music player
// checks each track, so a name is not looked up here first (a list of names
// slow to look up held the start twice over).
TEST(PlaylistTracks, NamesInOrderWithTheirKindsNotLookedUp)
{
    const fs::path folder = TestFolder();
    for (const char* name : { "a.ogg", "b.mp3", "c.Ogg" })
        std::ofstream(folder / name) << "x";
    const std::string text = (folder / "a.ogg").string() + "\n# " + (folder / "b.mp3").string() + "\n\n"
        + (folder / "missing.ogg").string() + "\n" + (folder / "b.mp3").string() + "\n" + (folder / "c.Ogg").string();
    const uint64_t before = platform::kernel::testing::PathsResolved();
    const std::vector<MusicTrackChoice> tracks = PlaylistMusicTracks(text);
    EXPECT_EQ(platform::kernel::testing::PathsResolved() - before, 0u);
    const std::pair<const char*, int> expected[] = { { "a.ogg", MusicTrackOggStream },
        { "missing.ogg", MusicTrackOggStream }, { "b.mp3", MusicTrackDirectShow }, { "c.Ogg", MusicTrackDirectShow } };
    ASSERT_EQ(tracks.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(tracks[i].name, (folder / expected[i].first).string());
        EXPECT_EQ(tracks[i].kind, expected[i].second);
        EXPECT_EQ(tracks[i].resourceId, 0);
    }
    EXPECT_TRUE(PlaylistMusicTracks("").empty());
}

// ---- the application's sound set-up ---------------------------------------------

// The show with the sound subsystem registered as the program registers it,
// on SDL's dummy audio driver; the engine loops and the built-in track lie
// in the working folder, where the loaders look for them when the program's
// resources are not there.
class ShowSounds : public ShowSetup {
protected:
    void SetUp() override
    {
        previous = RegisterSoundServices(GetSoundSubsystemServices());
        ShowSetup::SetUp();
        for (const char* name : { "outside_loop.ogg", "inside_loop.ogg", BuiltInMusicTrackName })
            CopyContent(name, fs::current_path() / name);
        app->m_Settings.GetValue("SoundsVolumePercentage") = Node::Value(80);
    }
    void TearDown() override
    {
        app->ReleaseSounds();
        ScreensaverSeams::ReleaseDirectSound();
        RegistryCleanUp();
        ShowSetup::TearDown();
        RegisterSoundServices(previous);
    }
    void AddMainAirplanes(int count)
    {
        for (int n = 1; n <= count; ++n)
            app->m_AirplaneManager.AddMainAirplane(
                "Main" + std::to_string(n), airplanes.Add("Body" + std::to_string(n)));
    }
    void SetSoundsTuning()
    {
        int i = 0;
        for (const char* side : { "Airplane", "Cockpit" })
            for (const char* key : { "MinRPM", "MinFreq", "MaxRPM", "MaxFreq", "FreqNoiseStrenght",
                     "FreqNoiseFrequency", "Radius", "DampingDist" })
                SetTuning(std::string("Sounds.") + side + key, float(100 + i++));
        SetTuning("Sounds.AirplaneMinDist", 15);
        SetTuning("Sounds.AirplaneMaxDist", 400000);
        SetTuning("Sounds.CockpitMinDist", 11);
        SetTuning("Sounds.CockpitMaxDist", 300000);
    }
    void WritePlaylist(const std::string& text)
    {
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, app->GetProductKey(), "PlayList", text, true), S_OK);
    }
    void RegistryCleanUp() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, app->GetProductKey().c_str()); }
    // The record as the "Sounds." values under the side's prefix made it.
    static void ExpectRecord(const EngineSoundParams& r, int first)
    {
        const float values[8] = { r.minRPM, r.minFreq, r.maxRPM, r.maxFreq, r.freqNoiseStrength, r.freqNoiseFrequency,
            r.radius, r.dampingDist };
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(values[k], float(first + k)) << k;
    }

    CSoundServices* previous = nullptr;
};

// Two loops per main airplane, outside before cockpit, airplanes in list
// order; each loop a 3-D sound whose distances and record come from its own
// side's values.
TEST_F(ShowSounds, TwoLoopsPerMainAirplaneWithTheirRecords)
{
    AddMainAirplanes(3);
    SetSoundsTuning();
    app->InitSounds();
    ASSERT_TRUE(app->m_bSoundReady);

    ASSERT_EQ(app->m_Sounds.size(), 6u);
    const auto& mains = app->m_AirplaneManager.GetMainAirplanes();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SoundObject* outside = app->m_Sounds[2 * i];
        SoundObject* cockpit = app->m_Sounds[2 * i + 1];
        EXPECT_EQ(outside->GetName(), "outside_loop.ogg");
        EXPECT_EQ(cockpit->GetName(), "inside_loop.ogg");
        EXPECT_EQ(mains[i]->outsideEngineSound.sound, outside);
        EXPECT_EQ(mains[i]->cockpitEngineSound.sound, cockpit);
        ASSERT_NE(outside->GetBuffer(), nullptr);
        EXPECT_TRUE(outside->Is3D());
        EXPECT_TRUE(cockpit->Is3D());
        EXPECT_EQ(outside->SetFrequency(28000), S_OK) << "frequency control";
        float minimum = 0, maximum = 0;
        outside->GetDistances(minimum, maximum);
        EXPECT_EQ(minimum, 15.0f);
        EXPECT_EQ(maximum, 400000.0f);
        cockpit->GetDistances(minimum, maximum);
        EXPECT_EQ(minimum, 11.0f);
        EXPECT_EQ(maximum, 300000.0f);
        ExpectRecord(mains[i]->outsideEngineSound, 100);
        ExpectRecord(mains[i]->cockpitEngineSound, 108);
    }
}

// The seeds are three fresh numbers of the C library generator per record,
// outside record first.
TEST_F(ShowSounds, SeedsAreTheGeneratorsNextNumbers)
{
    AddMainAirplanes(1);
    srand(99);
    app->InitSounds();
    srand(99);
    // Loading the loops draws nothing; the seeds follow each other.
    const float expected[6]
        = { float(rand()), float(rand()), float(rand()), float(rand()), float(rand()), float(rand()) };
    const MainAirplane* a = app->m_AirplaneManager.GetMainAirplane(0);
    const float seeds[6] = { a->outsideEngineSound.seedX, a->outsideEngineSound.seedY, a->outsideEngineSound.seedZ,
        a->cockpitEngineSound.seedX, a->cockpitEngineSound.seedY, a->cockpitEngineSound.seedZ };
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(seeds[k], expected[k]) << k;
}

TEST_F(ShowSounds, SoundOffLoadsNoLoopsButBuildsTheMusicList)
{
    AddMainAirplanes(3);
    app->m_Settings.GetValue("DisableSound") = Node::Value(1);
    app->InitSounds();
    EXPECT_FALSE(app->m_bSoundReady);
    EXPECT_TRUE(app->m_Sounds.empty());
    for (MainAirplane* a : app->m_AirplaneManager.GetMainAirplanes()) {
        EXPECT_EQ(a->outsideEngineSound.sound, nullptr);
        EXPECT_EQ(a->cockpitEngineSound.sound, nullptr);
    }
    ASSERT_NE(app->m_pMusicPlayer, nullptr);
    EXPECT_EQ(app->m_pMusicPlayer->GetTrackCount(), 1);
}

// A change under "Sounds." rebuilds both records of every airplane from the
// current values, with new seeds and new 3-D distances, keeping the loops.
TEST_F(ShowSounds, RetuningRewritesBothRecordsOfEveryAirplane)
{
    AddMainAirplanes(2);
    app->InitSounds();
    std::vector<EngineSoundParams> before;
    for (MainAirplane* a : app->m_AirplaneManager.GetMainAirplanes())
        before.insert(before.end(), { a->outsideEngineSound, a->cockpitEngineSound });

    SetSoundsTuning();
    SetTuning("Sounds.CockpitMinDist", 3);
    app->OnValueChanged("Sounds.CockpitRadius", 0.0f); // any "Sounds." key rewrites every record
    size_t i = 0;
    for (MainAirplane* a : app->m_AirplaneManager.GetMainAirplanes()) {
        for (const EngineSoundParams* r : { &a->outsideEngineSound, &a->cockpitEngineSound }) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r->sound, before[i].sound);
            EXPECT_FALSE(r->seedX == before[i].seedX && r->seedY == before[i].seedY && r->seedZ == before[i].seedZ);
            ExpectRecord(*r, r == &a->outsideEngineSound ? 100 : 108);
            ++i;
        }
        float minimum = 0, maximum = 0;
        a->cockpitEngineSound.sound->GetDistances(minimum, maximum);
        EXPECT_EQ(minimum, 3.0f);
        EXPECT_EQ(maximum, 300000.0f);
    }
}

TEST_F(ShowSounds, RetuningLeavesRecordsWithoutSoundAlone)
{
    AddMainAirplanes(1);
    MainAirplane* a = app->m_AirplaneManager.GetMainAirplane(0);
    a->outsideEngineSound.minRPM = 7;
    a->cockpitEngineSound.seedX = 3;
    SetSoundsTuning();
    app->ApplyEngineSoundSettings();
    EXPECT_EQ(a->outsideEngineSound.minRPM, 7.0f);
    EXPECT_EQ(a->cockpitEngineSound.seedX, 3.0f);
    EXPECT_EQ(a->cockpitEngineSound.radius, 0.0f);
}

TEST_F(ShowSounds, WithoutAPlaylistTheBuiltInTrackStreams)
{
    app->InitSounds();
    ASSERT_NE(app->m_pMusicPlayer, nullptr);
    ASSERT_EQ(app->m_pMusicPlayer->GetTrackCount(), 1);
    EXPECT_EQ(app->m_pMusicPlayer->GetTrack(0)->GetKind(), MusicTrackOggStream);
}

// The play list's files in order, each played the way its ending says; a
// listed file that does not exist is dropped by the music player's check,
// which names it in the log.
TEST_F(ShowSounds, PlaylistTracksInOrderByTheirEnding)
{
    const fs::path folder = TestFolder();
    const std::string a = CopyContent(BuiltInMusicTrackName, folder / "a.ogg");
    const std::string b = CopyContent(BuiltInMusicTrackName, folder / "b.mp3");
    const std::string c = CopyContent(BuiltInMusicTrackName, folder / "c.Ogg");
    WritePlaylist(a + "\n" + (folder / "gone.ogg").string() + "\n" + b + "\n" + c + "\n");
    app->m_Settings.GetValue("UsePlaylist") = Node::Value(1);
    const LogMark log;
    app->InitSounds();
    EXPECT_TRUE(log.Contains((folder / "gone.ogg").string())) << log.Text();
    ASSERT_NE(app->m_pMusicPlayer, nullptr);
    ASSERT_EQ(app->m_pMusicPlayer->GetTrackCount(), 3);
    EXPECT_EQ(app->m_pMusicPlayer->GetTrack(0)->GetKind(), MusicTrackOggStream);
    EXPECT_EQ(app->m_pMusicPlayer->GetTrack(1)->GetKind(), MusicTrackDirectShow);
    EXPECT_EQ(app->m_pMusicPlayer->GetTrack(2)->GetKind(), MusicTrackDirectShow);
}

TEST_F(ShowSounds, PlaylistChosenButNoPlayListValueGivesNoTrack)
{
    app->m_Settings.GetValue("UsePlaylist") = Node::Value(1);
    app->InitSounds();
    ASSERT_NE(app->m_pMusicPlayer, nullptr);
    EXPECT_EQ(app->m_pMusicPlayer->GetTrackCount(), 0);
}

// The play list lives under the product key of the screen saver's title.
TEST_F(ShowSounds, PlaylistIsReadFromTheProductKey)
{
    EXPECT_EQ(app->GetProductKey(), "Software\\Quorvex\\Aerolume Aircraft 3D Screensaver");
    const fs::path folder = TestFolder();
    const std::string a = CopyContent(BuiltInMusicTrackName, folder / "only.ogg");
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "PlayList", a, true), S_OK);
    app->m_Settings.GetValue("UsePlaylist") = Node::Value(1);
    app->InitSounds();
    EXPECT_EQ(app->m_pMusicPlayer->GetTrackCount(), 0) << "a value elsewhere is not the play list";
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
}

} // namespace
